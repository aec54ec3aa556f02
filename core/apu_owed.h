// The owed hand-over in a form the interpreter bridge's loop inlines: the
// caller works out the journal position, which it may know without bringing
// the beam up to date (see core/apu_clock.h for what owed cycles are).
#pragma once
#include <cstdint>

#include "chips/apu/audio_stats.h"
#include "core/apu_clock.h"
#include "core/apu_clock_internal.h"
#include "core/snes.h"

// What every owed hand-over leaves besides its credit and its record: the
// producer kind and, in a frame, the port sync's statistics without an
// anchor (the same whatever the count, so a run of them leaves it once).
inline void apu_owe_hand_over_tail() {
  apu_journal_set_producer(0);
  if (apu_frame_clock_started_flag) {
    // What the port sync after the hand-over leaves without an anchor.
    apu_last_run_releases = 0;
    apu_last_run_cycles = 0;
  }
}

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
  apu_owe_hand_over_tail();
}

// A run of owed hand-overs one after another with nothing else between them
// that looks at the APU, its credit or the record (a move over many steps):
// the credit, the owed count and the record's length kept in locals, the
// tail made once at the end. Each hand-over records what
// apu_owe_hand_over_with would; a full record is run at once as there.
struct ApuOwedRun {
  Snes *s;
  uint64_t units;   // the machine's credit
  uint64_t owed;    // apu_owed_cycles
  uint32_t chunks;  // apu_owed_chunks
  bool any;         // a hand-over was made

  explicit ApuOwedRun(Snes *machine)
      : s(machine), units(machine->apu_credit_units), owed(apu_owed_cycles), chunks(apu_owed_chunks), any(false) {}

  // The hand-over of `pending` (non-zero) master cycles at journal position
  // (line, h); `before_full()` runs before a full record is run.
  template <class BeforeFull>
  __attribute__((always_inline)) inline void hand_over(uint64_t pending, int16_t line, int16_t h,
                                                       BeforeFull before_full) {
    const bool earlier = any;
    any = true;
    // snes_apu_credit_hand_over on the local credit.
    uint64_t credit = units + snes_apu_credit_of_master(pending);
    if (credit > kApuCreditCutUnits) credit = kApuCreditCutUnits;
    const uint32_t k = (uint32_t)(credit / kApuCreditUnitsPerCycle);
    units = credit - (uint64_t)k * kApuCreditUnitsPerCycle;
    if (k != 0) record(k, earlier, line, h, before_full);
  }
  // The same hand-over of many, each of the same master cycles, whose credit
  // is `whole` cycles and `part` units (below a cycle): with the local
  // credit below a cycle, and `whole` cycles and two more below the take's
  // cut, the credit is never cut and the division is a carry.
  bool splits(uint64_t whole) const { return units < kApuCreditUnitsPerCycle && whole + 2 <= kApuCreditCutCycles; }
  template <class BeforeFull>
  __attribute__((always_inline)) inline void hand_over_split(uint32_t whole, uint64_t part, int16_t line, int16_t h,
                                                             BeforeFull before_full) {
    const bool earlier = any;
    any = true;
    units += part;
    uint32_t k = whole;
    if (units >= kApuCreditUnitsPerCycle) {
      units -= kApuCreditUnitsPerCycle;
      k++;
    }
    if (k != 0) record(k, earlier, line, h, before_full);
  }
  // A hand-over of k cycles (non-zero) recorded at (line, h).
  template <class BeforeFull>
  __attribute__((always_inline)) inline void record(uint32_t k, bool earlier, int16_t line, int16_t h,
                                                    BeforeFull before_full) {
    owed += k;
    ApuOwedChunk &c = apu_owed_chunk[chunks++];
    c.end = owed;
    c.line = line;
    c.h = h;
    if (__builtin_expect(chunks == kApuOwedChunks, 0)) {
      // The record is run as the hand-overs one by one leave it: after the
      // tails of the earlier ones.
      before_full();
      if (earlier) apu_owe_hand_over_tail();
      s->apu_credit_units = units;
      owed = settle(owed);
      chunks = 0;
    }
  }
  // The full record run (the credit put back): gives the owed count after.
  __attribute__((noinline, cold)) static uint64_t settle(uint64_t owed_cycles) {
    apu_owed_cycles = owed_cycles;
    apu_owed_chunks = kApuOwedChunks;
    apu_owed_settle_slow();
    return apu_owed_cycles;
  }
  inline void put_back() {
    s->apu_credit_units = units;
    apu_owed_cycles = owed;
    apu_owed_chunks = chunks;
  }
  // Puts everything back and makes the tail once.
  inline void finish() {
    put_back();
    if (any) apu_owe_hand_over_tail();
  }
};
