// APU clocking glue: guest-clock targets, apu_run_to's budget and lock
// releases, the touch and wall credits, timing_reset, the deferred callback.
#include <cstdlib>
#include <string>

#include "core/apu_clock.h"
#include "core/bus.h"
#include "core/runtime.h"
#include "core/snes.h"
#include "chips/apu/audio_lock.h"
#include "core/machine_switches.h"
#include "support/test_support.h"

namespace {

// Time for the wall-credit tests, in milliseconds. It is a global because the tick source is a
// plain function pointer, which can't capture a test's state.
uint64_t g_tick;
uint64_t fake_tick() { return g_tick; }

// Gives each test a new Snes installed as g_snes and a clock that moves only when the test sets
// g_tick, so credits come out as exact numbers.
class ApuClockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    cpu_state_init(&g_cpu, g_ram);
    snes = snes_create(g_ram);
    ASSERT_NE(snes, nullptr);
    g_snes = snes;
    snes_reset(snes, true);
    snes_take_reset_vector(nullptr);
    apu_clock_reset_for_tests();
    g_tick = 1;
    apu_clock_set_tick_source(fake_tick);
    apu_guest_clock_continuous_flag = false;
    // Comes after the CPU set-up because it copies g_cpu.master_cycles into the frame origin and
    // the APU reference while zeroing the counters.
    timing_reset();
  }
  // The clock flags and counters are process globals that outlive the fixture, so what a test
  // switched on is put back here.
  void TearDown() override {
    apu_clock_set_tick_source(nullptr);
    apu_guest_clock_continuous_flag = false;
    apu_frame_clock_started_flag = false;
    speculative_frame = false;
    frame_counter = 0;
    snes_destroy(snes);
  }
  Snes *snes = nullptr;
};

TEST_F(ApuClockTest, GuestClockTargets) {
  // Continuous mode: halfway through a frame is the frame-start target + 8,544.
  apu_enable_guest_clock();
  EXPECT_TRUE(apu_guest_clock_continuous());
  frame_start_master = 1000000;
  apu_target_at_frame_start = 50000;
  // 357,368 / 2 = 178,684 master cycles, and 178,684 x 17,088 / 357,368 = 8,544 APU cycles.
  g_cpu.master_cycles = frame_start_master + kFrameMaster / 2;
  EXPECT_EQ(apu_guest_clock_target(), 50000u + 8544);
  g_cpu.master_cycles = frame_start_master - 5;  // behind the frame start: D is 0
  EXPECT_EQ(apu_guest_clock_target(), 50000u);
  // Continuous mode has no cap: two frames past the start give two full frames of APU cycles.
  g_cpu.master_cycles = frame_start_master + 2 * kFrameMaster;
  EXPECT_EQ(apu_guest_clock_target(), 50000u + 2 * 17088);

  // Per-frame mode: frame_counter x 17,088 + the share of the frame, capped.
  apu_guest_clock_continuous_flag = false;
  frame_counter = 3;
  frame_origin_master = 2000000;
  g_cpu.master_cycles = frame_origin_master + kFrameMaster / 2;
  EXPECT_EQ(apu_guest_clock_target(), 3u * 17088 + 8544);
  // The share stops at 357,367 master cycles, one short of a frame. That is 17,087.95, cut to
  // 17,087, so the target stays below the next frame's first cycle.
  g_cpu.master_cycles = frame_origin_master + 10 * kFrameMaster;
  EXPECT_EQ(apu_guest_clock_target(), 3u * 17088 + 17088ull * 357367 / 357368);
  // The difference wraps to the largest 64-bit value and meets the same cap, where continuous mode
  // would have taken it as 0.
  g_cpu.master_cycles = frame_origin_master - 1;  // unsigned: far ahead, capped
  EXPECT_EQ(apu_guest_clock_target(), 3u * 17088 + 17087);
}

TEST_F(ApuClockTest, RunToStopsAfterItsBudgetReleasingTheLockBetweenSlices) {
  audio_lock();
  // A queued write gives the APU its guest-time anchor.
  ASSERT_TRUE(apu_queue_port_write(&snes->apu, 0, 0x00, 0));
  const uint64_t before = snes->apu.total_cycles;
  EXPECT_FALSE(apu_run_to(50000000));
  EXPECT_EQ(snes->apu.total_cycles - before, 1048576u);
  EXPECT_EQ(apu_run_to_last_cycles(), 1048576u);
  // 61 full slices make 1,042,368 cycles and a last one of 6,208 fills the budget, which leaves 61
  // gaps between slices.
  EXPECT_EQ(apu_run_to_last_releases(), 61u);  // 1,031,488 in slices of 17,088
  EXPECT_EQ(audio_lock_depth(), 1) << "the caller keeps the level it held";
  // A reachable target returns true at once, within the first slice.
  const uint64_t now_guest = snes->apu.total_cycles - snes->apu.anchor_apu + snes->apu.anchor_guest;
  // now_guest is the APU's own cycle count shifted into guest time by the anchor pair, so a target
  // 100 above it costs exactly 100 cycles.
  EXPECT_TRUE(apu_run_to(now_guest + 100));
  EXPECT_EQ(apu_run_to_last_releases(), 0u);
  EXPECT_EQ(apu_run_to_last_cycles(), 100u);
  audio_unlock();
}

TEST_F(ApuClockTest, TouchCreditPerAccess) {
  // Bookkeeping alone: seven accesses are worth 512 APU cycles.
  apu_touch_count += 7 * 256;
  apu_credit_outside_frame();
  EXPECT_DOUBLE_EQ(snes_apu_credit_cycles(snes), 512.0);
  // The credited mark catches up with the count, which is what keeps the same touches from being
  // paid for twice.
  EXPECT_EQ(apu_touch_credited, apu_touch_count);
  EXPECT_EQ(apu_reference_master, g_cpu.master_cycles);
  apu_credit_outside_frame();
  EXPECT_DOUBLE_EQ(snes_apu_credit_cycles(snes), 512.0) << "no new touches, no new credit";
  // Emptied so that the read below runs on its own credit alone.
  snes->apu_credit_units = 0;

  // A CPU read of a port outside the frame runs the APU on that credit.
  uint64_t before = snes->apu.total_cycles;
  cpu_read8(&g_cpu, 0x00, 0x2140);
  EXPECT_EQ(snes->apu.total_cycles - before, 73u);  // 256 * 2 / 7 = 73.14
  // Only whole cycles run; the remaining 0.14 stays in the credit.
  EXPECT_NEAR(snes_apu_credit_cycles(snes), 256.0 * 2 / 7 - 73, 1e-9);

  // While the bridge runs, nothing is credited.
  bridge_interp_depth = 1;
  apu_touch_count += 256;
  apu_credit_outside_frame();
  // The touches stay outstanding: the credited mark has not moved past them.
  EXPECT_NE(apu_touch_credited, apu_touch_count);
  // TearDown does not reset this depth, so it has to be put back here.
  bridge_interp_depth = 0;
}

TEST_F(ApuClockTest, TouchFactorFromEnvironment) {
  setenv("QUILLMOOR_APU_TOUCH_CYCLES", "512", 1);
  machine_switches_load();
  apu_clock_reset_for_tests();
  apu_touch_count += 7 * 256;
  apu_credit_outside_frame();
  // 1,792 touches earn 1,024 cycles at a factor of 512, twice the default result, so the default
  // factor is 256.
  EXPECT_DOUBLE_EQ(snes_apu_credit_cycles(snes), 1024.0);
  setenv("QUILLMOOR_APU_TOUCH_CYCLES", "-3", 1);
  machine_switches_load();
  apu_clock_reset_for_tests();
  // The credit is kept in the Snes; the 1,024 cycles from above would otherwise add to the second
  // result.
  snes->apu_credit_units = 0;
  apu_touch_count += 7 * 256;
  apu_credit_outside_frame();
  EXPECT_DOUBLE_EQ(snes_apu_credit_cycles(snes), 512.0) << "not above 0 counts as unset";
  // The loaded switches are a copy of the environment, so removing the variable needs another load
  // before later tests run.
  unsetenv("QUILLMOOR_APU_TOUCH_CYCLES");
  machine_switches_load();
}

// No port is touched here, so all credit comes from elapsed time: 1,024 APU cycles per millisecond
// while the ring stands still.
TEST_F(ApuClockTest, WallCreditOnlyAfterTheRingStalls) {
  // Never moved since start-up: stalled, credited from the second call on.
  g_tick = 1000;
  apu_credit_outside_frame();
  EXPECT_DOUBLE_EQ(snes_apu_credit_cycles(snes), 0.0) << "no previous credit time yet";
  g_tick = 1010;
  apu_credit_outside_frame();
  EXPECT_DOUBLE_EQ(snes_apu_credit_cycles(snes), 1024.0 * 10);
  snes->apu_credit_units = 0;

  // The ring moves: no wall credit until 250 ms pass without movement.
  snes->apu.dsp.ring_read = 5;
  // The call at 1020 is the first to see the new ring_read, so the 250 ms count from there: 1269
  // is one short and 1270 is enough.
  g_tick = 1020;
  apu_credit_outside_frame();
  g_tick = 1200;
  apu_credit_outside_frame();
  g_tick = 1269;
  apu_credit_outside_frame();
  EXPECT_DOUBLE_EQ(snes_apu_credit_cycles(snes), 0.0);
  g_tick = 1270;  // 250 ms since the ring last moved
  apu_credit_outside_frame();
  // Calls that grant nothing still move the last credit time. It stood at 1269, so this one pays
  // for 1 ms and not for the whole stall.
  EXPECT_DOUBLE_EQ(snes_apu_credit_cycles(snes), 1024.0 * 1);
  g_tick = 1400;
  apu_credit_outside_frame();
  // 130 ms have passed since 1270, cut to 32: 1,024 + 32,768 = 33,792 cycles.
  EXPECT_DOUBLE_EQ(snes_apu_credit_cycles(snes), 1024.0 * 1 + 1024.0 * 32) << "at most 32 ms per credit";
  snes->apu.dsp.ring_read = 6;  // moves again
  snes->apu_credit_units = 0;
  g_tick = 1500;
  // The stall was long over its limit, but this call sees the ring move and starts the wait again,
  // so the 100 ms since 1400 earn nothing.
  apu_credit_outside_frame();
  EXPECT_DOUBLE_EQ(snes_apu_credit_cycles(snes), 0.0);
}

TEST_F(ApuClockTest, PortWriteQueuesInsideTheFrame) {
  apu_frame_clock_started_flag = true;
  apu_guest_clock_continuous_flag = true;
  frame_start_master = g_cpu.master_cycles;
  apu_target_at_frame_start = 0;
  uint32_t pending = apu_queue_pending(&snes->apu);
  cpu_write8(&g_cpu, 0x00, 0x2141, 0x99);
  EXPECT_EQ(apu_queue_pending(&snes->apu), pending + 1);
  EXPECT_EQ(snes->apu.in_ports[1], 0) << "applied when the APU reaches it";
  // The machine-side path uses the same queue.
  apu_port_write(0x2142, 0x55);
  EXPECT_EQ(apu_queue_pending(&snes->apu), pending + 2);
  audio_lock();
  // 10,000 master cycles are about 478 APU cycles, enough to carry the sync's target past both
  // queued writes.
  g_cpu.master_cycles += 10000;
  apu_sync_for_port();
  audio_unlock();
  EXPECT_EQ(snes->apu.in_ports[1], 0x99);
  EXPECT_EQ(snes->apu.in_ports[2], 0x55);
}

TEST_F(ApuClockTest, PortSyncThatRunsOutOfBudgetSaysSo) {
  apu_frame_clock_started_flag = true;
  apu_guest_clock_continuous_flag = true;
  frame_start_master = 0;
  apu_target_at_frame_start = 0;
  audio_lock();
  // The queued write anchors guest time at 0; without an anchor the sync would run nothing and
  // could not time out.
  ASSERT_TRUE(apu_queue_port_write(&snes->apu, 0, 0x00, 0));
  // 200 x 17,088 = 3,417,600 APU cycles are due against a budget of 1,048,576.
  g_cpu.master_cycles = 200ull * kFrameMaster;  // 200 frames behind: more than one budget
  testing::internal::CaptureStderr();
  apu_sync_for_port();
  std::string out = testing::internal::GetCapturedStderr();
  audio_unlock();
  EXPECT_EQ(out, "[apu] CPU-port guest-clock sync timed out\n");
  EXPECT_EQ(apu_run_to_last_cycles(), 1048576u);
}

TEST_F(ApuClockTest, TimingResetAndSpeedRatio) {
  EXPECT_DOUBLE_EQ(emulation_speed_ratio(), 1.0);
  apu_guest_clock_continuous_flag = true;
  // Two frames' worth of 17,088 cycles, hence the ratio of 2.
  apu_cycles_granted = 34176;
  EXPECT_DOUBLE_EQ(emulation_speed_ratio(), 2.0);
  frame_counter = 9;
  apu_frame_clock_started_flag = true;
  // Values other than zero, so that the checks below can tell a reset from fields that were zero
  // already.
  io_touch_count = apu_touch_count = apu_touch_credited = 77;
  apu_target_at_frame_start = apu_target_at_frame_end = 5;
  g_cpu.master_cycles = 123456;
  timing_reset();
  EXPECT_DOUBLE_EQ(emulation_speed_ratio(), 1.0);
  EXPECT_EQ(frame_counter, 0u);
  EXPECT_FALSE(apu_frame_clock_started());
  EXPECT_EQ(frame_origin_master, 123456u);
  // The two frame marks differ after a reset: the origin takes the CPU's current clock, while the
  // continuous-mode start goes to 0.
  EXPECT_EQ(frame_start_master, 0u);
  // These are unsigned and were set to small values, so the sum is 0 only if each of them was
  // cleared.
  EXPECT_EQ(apu_target_at_frame_start + apu_target_at_frame_end + apu_cycles_granted, 0u);
  EXPECT_EQ(io_touch_count + apu_touch_count + apu_touch_credited, 0u);
  EXPECT_EQ(apu_reference_master, 123456u);
  uint64_t acc, ref;
  dram_refresh_get(&acc, &ref);
  EXPECT_EQ(acc, 0u);
  EXPECT_EQ(ref, 123456u);
}

int g_deferred_runs;
// Calls the runner from inside itself; without a guard in the runner this would recurse without
// end.
void deferred_cb() {
  g_deferred_runs++;
  audio_run_deferred_callback();  // a callback that releases the lock itself
}

TEST_F(ApuClockTest, DeferredCallbackIsNeverReentered) {
  g_deferred_runs = 0;
  audio_run_deferred_callback();  // none installed
  audio_set_deferred_callback(deferred_cb);
  audio_run_deferred_callback();
  EXPECT_EQ(g_deferred_runs, 1);
  // A second run shows that the guard is lifted once the callback returns.
  audio_run_deferred_callback();
  EXPECT_EQ(g_deferred_runs, 2);
  // A speculative frame holds the callback back, so the count stays at 2.
  speculative_frame = true;
  audio_run_deferred_callback();
  EXPECT_EQ(g_deferred_runs, 2);
  speculative_frame = false;
  // The installed callback is global and TearDown leaves it alone, so it is removed here.
  audio_set_deferred_callback(nullptr);
}

TEST_F(ApuClockTest, RingIndexAccessors) {
  dsp_ring_write_index_set(100);
  EXPECT_EQ(dsp_ring_write_index_get(), dsp_ring_write_index(&snes->apu.dsp));
  // With no machine the getter answers 0 and the setter must return without touching one. The
  // pointer is put back afterwards for the rate check.
  g_snes = nullptr;
  EXPECT_EQ(dsp_ring_write_index_get(), 0u);
  dsp_ring_write_index_set(5);
  g_snes = snes;
  EXPECT_GT(audio_output_rate(), 0.0);
}

}  // namespace
