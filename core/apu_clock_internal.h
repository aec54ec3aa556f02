// The APU clock's own record of owed hand-overs (see core/apu_clock.h for
// what owed cycles are), shared by core/apu_clock.cpp and the inline
// hand-over of core/apu_owed.h.
#pragma once
#include <cstdint>

#include "core/apu_clock.h"

extern uint64_t apu_owed_runs;    // owed runs made so far (diagnostics)
// The owed hand-overs: the owed cycles counted up to the end of each one and
// the journal position it had when it was made (core/apu_owed.h makes them).
struct ApuOwedChunk {
  uint64_t end;
  int16_t line, h;
};
constexpr uint32_t kApuOwedChunks = 128;
extern ApuOwedChunk apu_owed_chunk[kApuOwedChunks];
extern uint64_t apu_owed_cycles;  // all owed cycles
// What the latest apu_run_to (or the port sync) ran and released.
extern uint64_t apu_last_run_cycles;
extern uint32_t apu_last_run_releases;
