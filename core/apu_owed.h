// The owed hand-over in a form the interpreter bridge's loop inlines: the
// caller works out the journal position, which it may know without bringing
// the beam up to date (see core/apu_clock.h for what owed cycles are).
#pragma once
#include <cstdint>

#include "chips/apu/audio_stats.h"
#include "core/apu_clock.h"
#include "core/apu_clock_internal.h"
#include "core/snes.h"

// The credit of the catch-up for `pending` master cycles, with its whole
// cycles owed instead of run; `position(&line, &h)` fills the journal
// position of the moment, asked only when a chunk is recorded.
template <class Position>
inline void apu_owe_hand_over_with(Snes *s, uint64_t pending, Position position) {
  if (const uint32_t k = snes_apu_credit_hand_over(s, pending)) {
    apu_owed_cycles += k;
    ApuOwedChunk &c = apu_owed_chunk[apu_owed_chunks++];
    c.end = apu_owed_cycles;
    c.line = c.h = 0;
    position(&c.line, &c.h);
    if (__builtin_expect(apu_owed_chunks == kApuOwedChunks, 0)) apu_owed_settle_slow();
  }
  apu_journal_set_producer(0);
  if (apu_frame_clock_started_flag) {
    // What the port sync after the hand-over leaves without an anchor.
    apu_last_run_releases = 0;
    apu_last_run_cycles = 0;
  }
}
