// APU clocking glue: the S-SMP and S-DSP run behind the CPU and are brought
// up to a target derived from the CPU's master clock whenever the CPU touches
// an APU port and at the end of each frame.
#pragma once
#include <cstdint>

constexpr uint32_t kApuCyclesPerFrame = 17088;
// A master cycle handed over is credited 17,088 / 357,368 APU cycles, in the
// machine's whole credit units (core/snes.h).
constexpr uint32_t kApuRunSlice = 17088;
constexpr uint32_t kApuRunExtraBudget = 1031488;  // after the first slice; 1,048,576 in all

// Frame clock (the frame driver opens each frame on it).
extern bool apu_guest_clock_continuous_flag;
extern bool apu_frame_clock_started_flag;
extern uint64_t frame_start_master;
extern uint64_t frame_origin_master;
extern uint64_t apu_target_at_frame_start;
extern uint64_t apu_target_at_frame_end;
extern uint64_t apu_cycles_granted;
extern bool speculative_frame;

// Bus counters.
extern uint64_t io_touch_count;
extern uint64_t apu_touch_count;
extern uint64_t apu_touch_credited;
extern uint64_t apu_reference_master;

void apu_port_write(uint16_t addr, uint8_t value);  // machine-side bus
// CPU-side port write: the mod runtime's filter sees it first.
void apu_cpu_port_write(uint16_t addr, uint8_t value);
void apu_sync_for_port();
uint64_t apu_guest_clock_target();
bool apu_run_to(uint64_t target);
// Cycles the last apu_run_to ran (for the audio statistics).
uint64_t apu_run_to_last_cycles();
// Audio-lock releases the last apu_run_to made between its slices.
uint32_t apu_run_to_last_releases();
void apu_credit_outside_frame();
uint8_t apu_port_read_hooks(uint16_t addr, uint8_t value);
void timing_reset();
void apu_enable_guest_clock();
inline bool apu_guest_clock_continuous() { return apu_guest_clock_continuous_flag; }
inline bool apu_frame_clock_started() { return apu_frame_clock_started_flag; }
double emulation_speed_ratio();
double audio_output_rate();
uint32_t dsp_ring_write_index_get();
void dsp_ring_write_index_set(uint32_t index);
typedef void (*AudioDeferredFn)();
void audio_set_deferred_callback(AudioDeferredFn fn);
void audio_run_deferred_callback();

// Owed APU cycles. Until the CPU writes a port in a frame (no port anchor,
// no queued write), nothing the CPU does reaches the APU, so the bridge's
// hand-overs there work out the cycles due exactly as snes_apu_catch_up does
// but record them as owed instead of running a few at a time; the owed
// cycles run in one go before anything can observe the APU (every APU entry
// point, a state walk, a bounce into generated code, the end of a bridge
// run) or when the record of hand-overs fills. Each hand-over keeps the
// journal's position of the moment, and the owed run answers the journal
// with the position of the hand-over whose cycles it is running, so the run
// leaves the same APU, ring, statistics and journal as the hand-overs would.
// (The record of owed hand-overs is the APU clock's own:
// core/apu_clock_internal.h.)
struct Snes;
extern uint32_t apu_owed_chunks;  // hand-overs with cycles owed
void apu_owed_settle_slow();
inline void apu_owed_settle() {
  if (__builtin_expect(apu_owed_chunks != 0, 0)) apu_owed_settle_slow();
}
// The credit hand-over (snes_apu_catch_up after the credit for `pending`
// master cycles) with the cycles owed; only where the APU has no anchor and
// no queued write.
void apu_owe_hand_over(Snes *s, uint64_t pending);
// Whether hand-overs may owe cycles: QUILLMOOR_APU_OWED=0 turns it off (the
// machine's switch record; the test seams below may set it).
bool apu_owed_enabled();

// ---- test seams ----
// Host tick (milliseconds, monotonic) used by the outside-frame credit; tests
// install a fake, null restores the real one.
typedef uint64_t (*ApuClockTickFn)();
void apu_clock_set_tick_source(ApuClockTickFn fn);
// Clears the wall-credit state and the touch factor cache.
void apu_clock_reset_for_tests();
// Whether hand-overs may owe cycles: 1 on, 0 off, -1 back to the switch record.
void apu_owed_set_enabled_for_tests(int on);

