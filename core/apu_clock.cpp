/*
 * Keeps the audio processor in step with the CPU. Once the frame clock has started, the CPU's
 * master cycles are turned into a target cycle count; a sync runs the APU up to it, and a port
 * write is queued for that time. Before that, the APU gets credit for port touches and, while the
 * audio ring stands still, for wall time. Cycles can also be owed in chunks, and the port, sync
 * and ring calls settle these first. The audio lock is let go between the slices of a long run.
 */
#include "core/apu_clock.h"

#include <cmath>
#include <cstdlib>
#include <ctime>

#include "chips/apu/apu_journal.h"
#include "chips/apu/audio_producer.h"
#include "chips/apu/audio_stats.h"
#include "core/apu_clock_internal.h"
#include "core/apu_owed.h"
#include "core/machine_services.h"
#include "core/machine_switches.h"
#include "core/snes.h"
#include "chips/apu/audio_lock.h"

bool apu_guest_clock_continuous_flag;
bool apu_frame_clock_started_flag;
uint64_t frame_start_master;
uint64_t frame_origin_master;
uint64_t apu_target_at_frame_start;
uint64_t apu_target_at_frame_end;
uint64_t apu_cycles_granted;
bool speculative_frame;

uint64_t io_touch_count;
uint64_t apu_touch_count;
// The part of apu_touch_count already turned into credit. The difference is what the next
// apu_credit_outside_frame pays, so a touch earns credit once.
uint64_t apu_touch_credited;
uint64_t apu_reference_master;
uint32_t apu_owed_chunks;
uint64_t apu_owed_runs;
ApuOwedChunk apu_owed_chunk[kApuOwedChunks];
uint64_t apu_owed_cycles;
uint64_t apu_last_run_cycles;
uint32_t apu_last_run_releases;

namespace {

AudioDeferredFn g_deferred;
// Set while the callback runs on this thread, because a lock released inside it would otherwise
// call it again.
thread_local bool t_in_deferred;

ApuClockTickFn g_tick_fn;

// Wall-credit state.
bool g_ring_seen;
uint32_t g_ring_last_index;
uint64_t g_ring_change_tick;
bool g_have_credit_tick;
uint64_t g_last_credit_tick;

int g_owed_forced = -1;  // the test seam
// During an owed run: the owed cycles run before the current call, the
// cycle counter at its start, and the chunk the latest lookup found.
uint64_t g_owed_run_done;
uint32_t g_owed_run_counter;
uint32_t g_owed_cursor;
ApuJournalPositionFn g_owed_source;

void owed_position(int16_t *line, int16_t *h) {
  const Apu &a = g_snes->apu;
  const uint64_t now = g_owed_run_done + (uint32_t)(a.step_counter - g_owed_run_counter);
  // The search can go on from the last chunk found because the position moves forward during a
  // run. A chunk covers the cycles before its end: with ends 100 and 250, cycle 100 belongs to the
  // second.
  uint32_t i = g_owed_cursor;
  while (i + 1 < apu_owed_chunks && apu_owed_chunk[i].end <= now) i++;
  g_owed_cursor = i;
  *line = apu_owed_chunk[i].line;
  *h = apu_owed_chunk[i].h;
}

double touch_factor() { return machine_switches().apu_touch_factor; }

// The credit of `fresh` touches (256 for each port access): the touch factor
// x 2/7 cycles each, in units (exact for the default factor and for any whole
// count of touch cycles; the nearest unit otherwise).
uint64_t touch_credit_units(uint64_t fresh) {
  if (fresh == 0) return 0;
  const double f = touch_factor();
  if (f == 1.0) {
    // 2/7 cycles a touch: 2 x 357,368 units.
    constexpr uint64_t kPerTouch = 2ull * kFrameMaster;
    constexpr uint64_t kMost = kApuCreditUnitsLimit / kPerTouch;
    // Capped before multiplying, so the product cannot overflow or pass the limit. One port access
    // gives 256 x 714,736 = 182,972,416 units, about 73.1 cycles.
    return (fresh < kMost ? fresh : kMost) * kPerTouch;
  }
  const double units = (double)fresh * f * 2.0 * (double)kFrameMaster;
  return units >= (double)kApuCreditUnitsLimit ? kApuCreditUnitsLimit : (uint64_t)std::llround(units);
}

uint64_t real_tick() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (uint64_t)ts.tv_sec * 1000u + (uint64_t)ts.tv_nsec / 1000000u;
}

inline uint64_t tick() { return g_tick_fn ? g_tick_fn() : real_tick(); }

inline uint64_t guest_clock_target() {
  const uint64_t m = g_cpu.master_cycles;
  if (apu_guest_clock_continuous_flag) {
    // Before the frame start the offset counts as 0. It has no upper clamp, so a long frame
    // carries the target on past one frame's worth.
    uint64_t d = m > frame_start_master ? m - frame_start_master : 0;
    return apu_target_at_frame_start + (uint64_t)kApuCyclesPerFrame * d / kFrameMaster;
  }
  uint64_t d = m - frame_origin_master;  // unsigned on purpose
  // A master count below the origin wraps to a huge value and is clamped here like a late one, so
  // the target stays below the next frame's base. Half a frame, 178,684 master cycles, gives half
  // of kApuCyclesPerFrame.
  if (d > kFrameMaster - 1) d = kFrameMaster - 1;
  return (uint64_t)frame_counter * kApuCyclesPerFrame + (uint64_t)kApuCyclesPerFrame * d / kFrameMaster;
}

// The slices after the first of a run that did not reach its target.
__attribute__((noinline)) bool run_more_slices(Snes *s, uint64_t target) {
  // The caller must hold the audio lock, which is dropped and retaken before each slice. The
  // result is false when the extra budget runs out short of the target.
  bool ok = false;
  uint32_t left = kApuRunExtraBudget;
  while (!ok && left > 0) {
    // Let the audio thread drain the ring between slices.
    audio_unlock();
    apu_last_run_releases++;
    audio_lock();
    uint32_t slice = left < kApuRunSlice ? left : kApuRunSlice;
    ok = apu_run_until(&s->apu, target, slice);
    left -= slice;
  }
  return ok;
}

// apu_run_to on the machine, the statistics cleared by the caller.
inline bool run_to(Snes *s, uint64_t target) {
  const uint64_t start = s->apu.total_cycles;
  bool ok = apu_run_until(&s->apu, target, kApuRunSlice);
  if (!ok) ok = run_more_slices(s, target);
  apu_last_run_cycles = s->apu.total_cycles - start;
  return ok;
}

void sync_on(Snes *s) {
  // Owed cycles are earlier time, so they have to run before the APU is moved on to the target.
  apu_owed_settle();
  if (!apu_frame_clock_started_flag) {
    apu_credit_outside_frame();
    snes_apu_catch_up(s);
    return;
  }
  apu_last_run_releases = 0;
  // Without an anchor no run happens whatever the target, which is then not
  // worked out.
  const uint64_t target = s->apu.anchor_valid ? guest_clock_target() : 0;
  if (!s->apu.anchor_valid || apu_run_would_idle(&s->apu, target)) {
    // The APU is already at the CPU (a sync right after another with no
    // time between): the run, its statistics and the journal's producer
    // marks come down to this.
    apu_last_run_cycles = 0;
    apu_journal_set_producer(0);
    return;
  }
  apu_journal_set_producer(1);
  bool ok = run_to(s, target);
  audio_stats_add_sync_cycles(false, apu_last_run_cycles);
  apu_journal_set_producer(0);
  if (!ok) fprintf(stderr, "[apu] CPU-port guest-clock sync timed out\n");
}

void port_write_on(Snes *s, uint16_t addr, uint8_t value) {
  audio_lock();
  apu_owed_settle();
  if (!apu_frame_clock_started_flag) {
    apu_credit_outside_frame();
    snes_apu_catch_up(s);
  }
  const uint8_t port = addr & 3;
  apu_journal_cpu_write(port, value);
  if (apu_frame_clock_started_flag) {
    // The write is given the CPU's present time rather than applied at once. While the queue
    // refuses it, the APU is run a cycle at a time until it is accepted.
    const uint64_t t = guest_clock_target();
    while (!apu_queue_port_write(&s->apu, port, value, t)) apu_cycle(&s->apu);
  } else {
    apu_set_port(&s->apu, port, value);
  }
  audio_unlock();
}

}  // namespace

void apu_port_write(uint16_t addr, uint8_t value) {
  if (g_snes) port_write_on(g_snes, addr, value);
}

void apu_cpu_port_write(uint16_t addr, uint8_t value) {
  apu_owed_settle();
  if (machine_filter_apu_write(addr, value)) return;
  if (g_snes) port_write_on(g_snes, addr, value);
}

void apu_sync_for_port() {
  if (g_snes) sync_on(g_snes);
}

uint64_t apu_guest_clock_target() { return guest_clock_target(); }

bool apu_run_to(uint64_t target) {
  apu_owed_settle();
  apu_last_run_cycles = 0;
  apu_last_run_releases = 0;
  return g_snes ? run_to(g_snes, target) : true;
}

uint64_t apu_run_to_last_cycles() { return apu_last_run_cycles; }
uint32_t apu_run_to_last_releases() { return apu_last_run_releases; }

void apu_credit_outside_frame() {
  Snes *s = g_snes;
  if (!s || bridge_interp_depth > 0) return;
  apu_owed_settle();
  const uint64_t fresh = apu_touch_count - apu_touch_credited;
  apu_touch_credited = apu_touch_count;
  snes_apu_credit_add(s, touch_credit_units(fresh));
  apu_reference_master = g_cpu.master_cycles;
  const uint64_t now = tick();
  bool moving = false;
  uint64_t wall = 0;
  if (!machine_runahead_active()) {
    const uint32_t ri = s->apu.dsp.ring_read;
    if (ri != g_ring_last_index) {
      g_ring_last_index = ri;
      g_ring_change_tick = now;
      g_ring_seen = true;  // the ring has moved at least once
    }
    // A ring that never moved since start-up counts as stalled.
    const bool stalled = !g_ring_seen || now - g_ring_change_tick >= 250;
    if (stalled && g_have_credit_tick) {
      uint64_t ms = now - g_last_credit_tick;
      // Wall time earns 1,024 cycles a millisecond, for at most 32 ms at a time: after a pause of
      // 50 ms the credit is 32,768 cycles.
      if (ms > 32) ms = 32;
      wall = 1024 * ms;
      snes_apu_credit_add(s, wall * kApuCreditUnitsPerCycle);
    }
    moving = !stalled;
  }
  // Updated during run-ahead and while the ring moves as well, so that such time is not paid for
  // later.
  g_last_credit_tick = now;
  g_have_credit_tick = true;
  audio_stats_wall_credit(moving, wall);
}

uint8_t apu_port_read_hooks(uint16_t, uint8_t value) { return value; }

void timing_reset() {
  frame_counter = 0;
  apu_frame_clock_started_flag = false;
  frame_start_master = 0;
  apu_target_at_frame_start = apu_target_at_frame_end = 0;
  apu_cycles_granted = 0;
  frame_origin_master = g_cpu.master_cycles;
  // Cleared together, because a credited count left above the total would wrap the difference
  // between them. The continuous clock flag is not touched by this reset.
  io_touch_count = apu_touch_count = apu_touch_credited = 0;
  apu_reference_master = g_cpu.master_cycles;
  audio_voice_reset();
  dram_refresh_set(0, g_cpu.master_cycles);
}

void apu_enable_guest_clock() { apu_guest_clock_continuous_flag = true; }

double emulation_speed_ratio() {
  if (apu_guest_clock_continuous_flag && apu_cycles_granted != 0)
    return (double)apu_cycles_granted / (double)kApuCyclesPerFrame;
  return 1.0;
}

double audio_output_rate() { return audio_resampler_output_rate(); }

uint32_t dsp_ring_write_index_get() {
  Snes *s = g_snes;
  if (!s) return 0;
  audio_lock();
  apu_owed_settle();
  uint32_t v = dsp_ring_write_index(&s->apu.dsp);
  audio_unlock();
  return v;
}

void dsp_ring_write_index_set(uint32_t index) {
  Snes *s = g_snes;
  if (!s) return;
  audio_lock();
  // Settled first, so that cycles owed from before cannot move the index after it has been set.
  apu_owed_settle();
  dsp_ring_set_write_index(&s->apu.dsp, index);
  audio_unlock();
}

void audio_set_deferred_callback(AudioDeferredFn fn) {
  g_deferred = fn;
  audio_lock_set_release_callback(fn ? audio_run_deferred_callback : nullptr);
}

void audio_run_deferred_callback() {
  if (!g_deferred || speculative_frame || t_in_deferred) return;
  t_in_deferred = true;
  g_deferred();
  t_in_deferred = false;
}

void apu_clock_set_tick_source(ApuClockTickFn fn) { g_tick_fn = fn; }

void apu_owed_settle_slow() {
  Snes *s = g_snes;
  const uint32_t n = apu_owed_chunks;
  // Cleared before the early return, so without a machine the owed time is dropped.
  apu_owed_chunks = 0;
  if (!s || n == 0) {
    apu_owed_cycles = 0;
    return;
  }
  audio_lock();
  apu_owed_runs++;
  Apu *a = &s->apu;
  g_owed_source = apu_journal_position_source();
  // What the journal records during this late run should carry the line and h noted for each
  // chunk, so owed_position replaces the source until the run ends. With no source installed, none
  // is put in.
  if (g_owed_source) apu_journal_set_position_source(owed_position);
  apu_owed_chunks = n;  // for the position lookup; nothing new is owed meanwhile
  g_owed_cursor = 0;
  apu_journal_set_producer(1);
  for (g_owed_run_done = 0; g_owed_run_done < apu_owed_cycles;) {
    const uint64_t left = apu_owed_cycles - g_owed_run_done;
    // The run is cut up because apu_run_cycles gets a 32-bit count and owed_position takes a
    // 32-bit counter difference: $50000000 owed cycles run as $40000000 and then $10000000.
    const uint32_t k = left > 0x40000000u ? 0x40000000u : (uint32_t)left;
    g_owed_run_counter = a->cycle_counter;
    apu_run_cycles(a, k);
    g_owed_run_done += k;
  }
  apu_owed_cycles = 0;
  apu_journal_set_producer(0);
  apu_owed_chunks = 0;
  if (g_owed_source) apu_journal_set_position_source(g_owed_source);
  audio_unlock();
}

void apu_owe_hand_over(Snes *s, uint64_t pending) {
  apu_owe_hand_over_with(s, pending, [](int16_t *line, int16_t *h) {
    // Without a source, line and h keep what the caller put there.
    if (ApuJournalPositionFn pos = apu_journal_position_source()) pos(line, h);
  });
}

bool apu_owed_enabled() {
  if (g_owed_forced >= 0) return g_owed_forced != 0;
  return machine_switches().apu_owed;
}

void apu_owed_set_enabled_for_tests(int on) {
  // Cycles owed under the old setting are settled before it changes.
  apu_owed_settle();
  g_owed_forced = on < 0 ? -1 : (on ? 1 : 0);
}

void apu_clock_reset_for_tests() {
  // Owed cycles are dropped here, not run. The tick source, the deferred callback and the forced
  // switch stay as they are.
  apu_owed_chunks = 0;
  apu_owed_cycles = 0;
  g_ring_seen = false;
  g_ring_last_index = 0;
  g_ring_change_tick = 0;
  g_have_credit_tick = false;
  g_last_credit_tick = 0;
  apu_last_run_cycles = 0;
}
