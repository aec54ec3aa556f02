// The sound module as one record: audio RAM, the IPL boot ROM, the SPC700,
// the S-DSP, the $F0-$FF I/O registers with three timers, and the four CPU
// ports with a time-stamped queue for CPU writes made during a frame.
//
// Every function here runs on the emulation thread with the audio lock held
// by the caller (chips/apu/audio_lock.h).
//
// An Apu holds pointers into itself (Spc -> Apu, Dsp -> RAM): it is not
// copyable. A record embedded by value is set up in place with apu_init.
#pragma once
#include <cstdint>

#include "chips/apu/dsp.h"
#include "chips/apu/spc.h"

struct StateStream;

constexpr uint32_t APU_QUEUE_SIZE = 1024;
constexpr uint32_t APU_CYCLES_PER_FRAME = 17088;  // 534 samples of 32 cycles
constexpr uint32_t APU_BLOCK_SIZE = 65576;        // RAM + registers
constexpr uint32_t APU_STATE_SIZE = 99255;        // whole sound block

// One queued CPU write: 16 bytes, as stored in the rollback snapshot.
struct ApuPortWrite {
  uint64_t cycle;  // APU cycle at which it takes effect
  uint8_t port;    // 0-3
  uint8_t value;
  uint8_t reserved[6];
};
static_assert(sizeof(ApuPortWrite) == 16, "ApuPortWrite layout");

struct ApuTimer {
  uint8_t countdown;  // prescaler countdown
  uint8_t counter;
  uint8_t target;     // $FA-$FC
  uint8_t output;     // 4 bits, $FD-$FF
  uint8_t enabled;    // $F1 bits 0-2
};

// The queue and clock state for rollback: 16,440 bytes.
struct ApuPortQueueSnapshot {
  ApuPortWrite entries[APU_QUEUE_SIZE];
  uint32_t read_index;
  uint32_t write_index;
  uint64_t total_cycles;
  uint64_t anchor_guest;
  uint64_t anchor_apu;
  uint64_t last_guest;
  uint64_t last_stamp;
  uint8_t anchor_valid;
  uint8_t unused[7];
};
static_assert(sizeof(ApuPortQueueSnapshot) == 16440, "ApuPortQueueSnapshot layout");

struct Apu {
  Spc spc;
  Dsp dsp;
  uint8_t ram[65536];
  uint8_t ipl_readable;   // boot ROM overlays $FFC0-$FFFF for reads
  uint8_t dsp_addr;       // $F2 latch
  uint32_t cycle_counter; // low 5 bits: phase in the 32-cycle sample period
  uint8_t in_ports[4];    // CPU -> APU ($F4-$F7 reads)
  uint8_t aux[2];         // $F8, $F9
  uint8_t out_ports[4];   // APU -> CPU ($2140-$2143 reads)
  ApuTimer timers[3];
  uint8_t cycles_left;    // of the current SPC700 instruction

  ApuPortWrite queue[APU_QUEUE_SIZE];
  uint32_t q_read, q_write;  // free-running
  uint64_t total_cycles;     // APU time since reset
  uint64_t anchor_guest;     // APU time = guest time + anchor_apu - anchor_guest
  uint64_t anchor_apu;
  uint64_t last_guest;       // guest time of the most recent queued write
  uint64_t last_stamp;       // its stamp
  uint8_t anchor_valid;
  // Not state: the cycle counter's value where the SPC700 began its latest
  // instruction (a run keeps the counter in a local; a run's caller can map
  // this back onto APU time).
  uint32_t step_counter;
  // Not state either: inside a run, the cycle counter's value up to which
  // the timers are brought (their state is that of this point, a run brings
  // them up only where a tick of a running one falls due), and whether a
  // run is going on.
  uint32_t timer_mark;
  uint8_t in_run;
};

extern const uint8_t apu_ipl_rom[64];

// Allocates and sets up a new Apu (null when memory cannot be had).
Apu *apu_create();
void apu_destroy(Apu *apu);
// Sets up an Apu in place (zeroed, Spc and Dsp bound to it).
void apu_init(Apu *apu);
void apu_reset(Apu *apu);

uint8_t apu_spc_read(Apu *apu, uint16_t addr);
void apu_spc_write(Apu *apu, uint16_t addr, uint8_t value);
// A write to the I/O page ($00F0-$00FF) as apu_spc_write makes it; true when
// it turned a timer on inside a run (the instruction tells the run, which
// looks at the timers afresh).
bool apu_io_write(Apu *apu, uint16_t addr, uint8_t value);

// One APU cycle.
void apu_cycle(Apu *apu);
// n cycles, batched; the result equals n calls of apu_cycle.
void apu_step_cycles(Apu *apu, uint32_t n);
inline void apu_run_cycles(Apu *apu, uint32_t n) { apu_step_cycles(apu, n); }
// Runs to the APU time matching guest time `target`, applying every queued
// write due by then, spending at most `budget` cycles. False when the budget
// ran out first.
bool apu_run_until(Apu *apu, uint64_t target, uint32_t budget);
// The APU time apu_run_until runs to for guest time `target_guest`; false
// when it runs nothing at all (no anchor yet, a target before the anchor).
inline bool apu_run_target(const Apu *apu, uint64_t target_guest, uint64_t *target) {
  if (!apu->anchor_valid || target_guest < apu->anchor_guest) return false;
  uint64_t t = target_guest + apu->anchor_apu - apu->anchor_guest;
  if (t < apu->last_stamp) t = apu->last_stamp;
  *target = t;
  return true;
}
// True when apu_run_until towards `target_guest` would run nothing: no
// anchor, a target before it, or the APU already there with no queued write
// due.
inline bool apu_run_would_idle(const Apu *apu, uint64_t target_guest) {
  uint64_t t;
  if (!apu_run_target(apu, target_guest, &t)) return true;
  if (apu->total_cycles < t) return false;
  return apu->q_write == apu->q_read || apu->queue[apu->q_read % APU_QUEUE_SIZE].cycle > t;
}

// The plain path, for the comparisons that check the batched one: while
// on, apu_step_cycles runs single cycles (apu_cycle) and every sample takes
// the S-DSP's reference path (dsp_cycle_reference). Off at start.
void apu_set_plain_path(bool on);
bool apu_plain_path();
// The samples the batched path has made since start (the plain path adds
// nothing here).
extern uint64_t apu_batched_samples;
// Counts of the batched path's ways (since start): instructions it ran
// through the careful fetch (outside plain RAM, or while tracing), and the
// sample periods in which a long run (a sample period or more) chained
// instructions.
extern uint64_t apu_careful_steps;
extern uint64_t apu_direct_spans;
// The wait loops the batched path has passed over as one (each time it did,
// since start).
extern uint64_t apu_wait_spans;

// CPU side of the ports.
bool apu_queue_port_write(Apu *apu, uint8_t port, uint8_t value, uint64_t guest_time);
void apu_set_port(Apu *apu, uint8_t port, uint8_t value);
inline uint8_t apu_read_port(const Apu *apu, uint8_t port) { return apu->out_ports[port & 3]; }
void apu_drain_port_queue(Apu *apu);
inline uint32_t apu_queue_pending(const Apu *apu) { return apu->q_write - apu->q_read; }

// Maps guest time `guest_time` onto the APU's current cycle, so that a
// following run starts from now (used after a reset or a state load, when
// the guest clock jumped).
void apu_rebase(Apu *apu, uint64_t guest_time);

void apu_save_port_queue(const Apu *apu, ApuPortQueueSnapshot *snap);
void apu_restore_port_queue(Apu *apu, const ApuPortQueueSnapshot *snap);

// Save-state walk: 65,576 bytes of APU, the Dsp block, the Spc block.
// Loading invalidates the guest-time anchor (see apu_rebase).
void apu_serialize(Apu *apu, StateStream *s);
