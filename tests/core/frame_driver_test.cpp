// Boot and frame driver: pads, the APU frame clock, console reset, the input
// filter, the machine clock, boot with and without a ROM, the watchdog jump
// and speculative frames.
#include <cstring>
#include <string>
#include <vector>

#include "core/apu_clock.h"
#include "core/bridge.h"
#include "core/bridge_internal.h"
#include "core/bus.h"
#include "core/cart.h"
#include "core/cpu_state.h"
#include "core/frame.h"
#include "core/input_ports.h"
#include "core/runtime.h"
#include "core/sched.h"
#include "core/snes.h"
#include "support/headless.h"
#include "support/test_support.h"
#include "title/title.h"

namespace {

// ---- a title binding whose hooks the tests steer ----

uint64_t g_advance = 0;  // master cycles the run-frame hook moves the clock by
int g_run_calls = 0, g_post_calls = 0, g_hook_calls = 0, g_reset_calls = 0;
bool g_filter_result = true;
int32_t g_filter_replace = -1;
uint32_t g_hook_frame = 0;
uint8_t *g_hook_ram = nullptr;
int g_watchdog_loops = 0;

uint32_t g_step_pc = 0;  // an interpreted instruction in progress when the watchdog fires

void test_run_frame() {
  g_run_calls++;
  if (g_watchdog_loops) {
    interp_set_deadline(g_cpu.master_cycles + 1000);
    interp_current_pc = g_step_pc;
    bridge_interp_depth = 2;
  }
  for (int k = 0; k < g_watchdog_loops; k++) WatchdogCheck();
  g_cpu.master_cycles += g_advance;
}
void test_post_frame() { g_post_calls++; }
void test_reset() { g_reset_calls++; }
bool test_filter(int32_t *pad) {
  if (g_filter_replace >= 0) *pad = g_filter_replace;
  return g_filter_result;
}
void test_post_frame_hook(uint32_t frame, uint8_t *ram) {
  g_hook_calls++;
  g_hook_frame = frame;
  g_hook_ram = ram;
}

GameInfo make_info() {
  GameInfo g{};
  g.id = "frametest";
  g.run_frame = test_run_frame;
  g.post_frame = test_post_frame;
  g.reset = test_reset;
  g.input_filter = test_filter;
  return g;
}
const GameInfo kTestInfo = make_info();

void reset_counters() {
  g_advance = 0;
  g_run_calls = g_post_calls = g_hook_calls = g_reset_calls = 0;
  g_filter_result = true;
  g_filter_replace = -1;
  g_watchdog_loops = 0;
}

void boot_with(const GameInfo *info, const char *rom = "sched_wai_idle") {
  reset_counters();
  qmtest::HeadlessOptions o;
  o.game_info = info;
  std::string error;
  ASSERT_TRUE(qmtest::headless_boot_file(qmtest::fixture_rom(rom), o, &error)) << error;
}

// ---- pads ----

TEST(FrameDriver, PadCleaningTable) {
  struct Case {
    uint32_t in, out;
  } cases[] = {
      {0x030, 0x000},             // Up + Down: neither
      {0x010, 0x010},             // Up alone
      {0x020, 0x020},             // Down alone
      {0x0C0, 0x000},             // Left + Right
      {0x040, 0x040},             // Left alone
      {0x0F0, 0x000},             // all four directions
      {0x0B1, 0x081},             // Up + Down with Right and B: Right and B stay
      {0xF0F, 0xF0F},             // buttons only
      {0x030000, 0x000000},       // second pad, Up + Down (bits 16 and 17)
      {0x0C0000, 0x000000},       // second pad, Left + Right
      {0x010000, 0x010000},       // second pad, Up alone
      {0x030030, 0x000000},       // both pads at once
      {0xFF000000u, 0x000000},    // higher bits are ignored
  };
  for (const Case &c : cases)
    EXPECT_EQ(snes_clean_pad_word(c.in), c.out) << std::hex << "pad word $" << c.in;
}

TEST(FrameDriver, PadsReachTheMachineAndPortsCleaned) {
  boot_with(&kTestInfo);
  snes_run_frame(0x010 | 0x030000 | (0x100 << 12));  // pad 1 Up; pad 2 Up+Down and A
  EXPECT_EQ(g_snes->pad1, 0x010);
  EXPECT_EQ(g_snes->pad2, 0x100);
  EXPECT_EQ(g_input_ports.pads[0], 0x010);
  EXPECT_EQ(g_input_ports.pads[1], 0x100);
  snes_set_pad(0, 0x0C8);  // Left + Right + Start
  EXPECT_EQ(g_snes->pad1, 0x008);
  EXPECT_EQ(g_input_ports.pads[0], 0x008);
  snes_set_pad(1, 0x020);
  EXPECT_EQ(g_snes->pad2, 0x020);
  snes_set_pad(4, 0x030 | 0x200);
  EXPECT_EQ(g_input_ports.pads[4], 0x200);
  EXPECT_EQ(g_snes->pad1, 0x008) << "seats above 1 leave the machine's pads alone";
  snes_set_pad(8, 0x001);  // no such seat: ignored
  snes_set_pad(-1, 0x001);
  EXPECT_EQ(snes_seat_count(), input_seat_count());
}

// ---- input filter and hooks ----

TEST(FrameDriver, InputFilterFalseRunsNoFrame) {
  boot_with(&kTestInfo);
  post_frame_hook = test_post_frame_hook;
  snes_run_frame(0);
  ASSERT_EQ(frame_counter, 1u);
  ASSERT_EQ(g_run_calls, 1);
  g_filter_result = false;
  const uint64_t m = g_cpu.master_cycles;
  EXPECT_FALSE(snes_run_frame(0x10));
  EXPECT_EQ(frame_counter, 1u);
  EXPECT_EQ(g_run_calls, 1);
  EXPECT_EQ(g_post_calls, 1);
  EXPECT_EQ(g_hook_calls, 1);
  EXPECT_EQ(g_cpu.master_cycles, m);
  EXPECT_EQ(g_snes->pad1, 0) << "the pads stay as they were";
  // The filter may change the pad word.
  g_filter_result = true;
  g_filter_replace = 0x080;
  snes_run_frame(0x010);
  EXPECT_EQ(g_snes->pad1, 0x080);
  EXPECT_EQ(g_hook_calls, 2);
  EXPECT_EQ(g_hook_frame, 1u) << "the hook sees the frame number before it advances";
  EXPECT_EQ(g_hook_ram, g_ram);
  post_frame_hook = nullptr;
}

// ---- the APU frame clock ----

TEST(FrameDriver, ApuGrantsPerFrameInContinuousMode) {
  boot_with(&kTestInfo);
  ASSERT_TRUE(apu_guest_clock_continuous());
  struct Case {
    uint64_t advance, grant;
  } cases[] = {
      {357368, 17088},      // exactly one frame
      {714736, 34176},      // a double-length frame
      {1000, 17088},        // a short frame still grants one frame
      {0, 17088},           // nothing ran
      {357368 * 3 / 2, 25632},
  };
  for (const Case &c : cases) {
    g_advance = c.advance;
    const uint64_t target_before = apu_target_at_frame_end;
    snes_run_frame(0);
    EXPECT_TRUE(apu_frame_clock_started());
    EXPECT_EQ(apu_cycles_granted, c.grant) << "advance " << c.advance;
    EXPECT_EQ(apu_target_at_frame_end - target_before, c.grant);
    EXPECT_EQ(apu_target_at_frame_start, target_before);
  }
}

TEST(FrameDriver, SpeculativeFramesSkipTheApuSyncAndMuteTheOutput) {
  boot_with(&kTestInfo);
  g_advance = 357368;
  snes_run_frame(0);
  const uint64_t target = apu_target_at_frame_end;
  snes_set_speculative(true);
  EXPECT_TRUE(speculative_frame);
  EXPECT_EQ(g_snes->apu.dsp.output_suppressed, 1);
  snes_run_frame(0);
  EXPECT_EQ(apu_target_at_frame_end, target) << "no frame-boundary sync";
  EXPECT_EQ(frame_counter, 2u);
  snes_set_speculative(false);
  EXPECT_EQ(g_snes->apu.dsp.output_suppressed, 0);
  snes_run_frame(0);
  EXPECT_GT(apu_target_at_frame_end, target);
}

// ---- the machine clock ----

TEST(FrameDriver, MachineClockAfterFramesOneAndTwo) {
  boot_with(nullptr);  // the scheduler's own binding
  ASSERT_EQ(g_snes->clock, 0u);
  snes_run_frame(0);
  // Frame 1 runs from line 0 to line 225; the guest waits in WAI, so the
  // clocks end exactly at the deadline.
  EXPECT_EQ(g_snes->clock, 225ull * 1364);
  EXPECT_EQ(g_cpu.master_cycles, 225ull * 1364);
  snes_run_frame(0);
  EXPECT_EQ(g_snes->clock, 225ull * 1364 + 262ull * 1364);
  EXPECT_EQ(g_snes->vpos, 225);
  EXPECT_EQ(frame_counter, 2u);
}

// ---- console reset ----

TEST(FrameDriver, ConsoleResetKeepsOrClearsSramAndRestartsTheGuest) {
  for (uint32_t flags : {1u, 0u}) {
    boot_with(nullptr, "sched_native");
    qmtest::headless_run(4);
    ASSERT_EQ(g_sram[0], 1);
    ASSERT_EQ(g_cpu.e, 0) << "the guest runs in native mode";
    g_sram[0x100] = 0xA7;  // a byte the guest never touches
    g_ram[0x1000] = 0x55;
    snes_console_reset(flags);
    EXPECT_EQ(frame_counter, 0u);
    EXPECT_EQ(g_ram[0x1000], 0) << "work RAM is cleared";
    EXPECT_EQ(g_cpu.e, 1) << "power-on flags";
    EXPECT_EQ(g_cpu.S, 0x01FF);
    EXPECT_EQ(g_snes->clock, g_cpu.master_cycles);
    EXPECT_EQ(g_sram[0x100], flags ? 0xA7 : 0x00) << "flags " << flags;
    snes_run_frame(0);
    EXPECT_EQ(g_sram[0], flags ? 2 : 1) << "the reset code ran again (flags " << flags << ")";
    EXPECT_EQ(g_sram[2], 1) << "entered in emulation mode";
    EXPECT_EQ(g_sram[4], 0x34);
    EXPECT_EQ(g_ram[0x12], 0) << "no NMI on the first frame after the reset";
    EXPECT_EQ(frame_counter, 1u);
    qmtest::headless_run(3);
    EXPECT_EQ(g_ram[0x12], 3);
  }
}

// MEMSEL ($420D) is 0 after a console reset and on a freshly booted
// machine: ROM in banks $80-$FF runs at the slow speed until the guest
// selects FastROM again. raster_cgram selects it during its start-up.
TEST(FrameDriver, ConsoleResetAndFreshBootSelectSlowRom) {
  auto speeds = [] {
    return std::vector<int>{cpu_access_cycles(0x808000), cpu_access_cycles(0xC00000), cpu_access_cycles(0x008000)};
  };
  const std::vector<int> slow = {8, 8, 8}, fast = {6, 6, 8};
  boot_with(nullptr, "raster_cgram");
  EXPECT_EQ(speeds(), slow) << "fresh boot";
  qmtest::headless_run(2);
  ASSERT_EQ(speeds(), fast) << "the guest selected FastROM";
  snes_console_reset(1);
  EXPECT_EQ(speeds(), slow) << "after the console reset";
  qmtest::headless_run(2);
  EXPECT_EQ(speeds(), fast) << "the restarted guest selected it again";

  // A new machine does not inherit the flag from the one before it.
  boot_with(nullptr, "sched_native");
  EXPECT_EQ(speeds(), slow) << "boot after a FastROM machine";
  qmtest::headless_run(2);
  EXPECT_EQ(speeds(), slow) << "a guest that never writes $420D stays on slow ROM";
}

TEST(FrameDriver, ConsoleResetRunsTheTitleHook) {
  boot_with(&kTestInfo);
  snes_console_reset(1);
  EXPECT_EQ(g_reset_calls, 1);
  EXPECT_FALSE(apu_frame_clock_started());
  EXPECT_EQ(apu_target_at_frame_end, 0u);
}

// ---- boot ----

TEST(FrameDriver, BootWithoutRomGivesTwoKilobytesOfSram) {
  reset_counters();
  title_bind(&kTestInfo);
  Snes *s = SnesInit(nullptr, 0);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(g_snes, s);
  EXPECT_EQ(g_sram_size, 2048);
  ASSERT_NE(g_sram, nullptr);
  for (int i = 0; i < 2048; i++) ASSERT_EQ(g_sram[i], 0);
  EXPECT_EQ(g_rom, nullptr);
  EXPECT_EQ(g_snes_ppu, &s->ppu);
  EXPECT_EQ(g_snes_dma, &s->dma);
  EXPECT_EQ(g_snes_cpu_block, &s->cpu_block);
}

TEST(FrameDriver, RefusedRomGivesNoMachine) {
  title_bind(&kTestInfo);
  std::vector<uint8_t> junk(100, 0xFF);
  EXPECT_EQ(SnesInit(junk.data(), (int32_t)junk.size()), nullptr);
  EXPECT_EQ(g_snes, nullptr);
  EXPECT_EQ(g_sram, nullptr);
}

TEST(FrameDriver, BootWithRomResetsAndTakesShortcuts) {
  boot_with(&kTestInfo, "sched_native");
  EXPECT_EQ(g_rom, g_snes->cart.rom);
  EXPECT_EQ(g_sram, g_snes->cart.sram);
  EXPECT_EQ(g_sram_size, 2048);
  EXPECT_EQ(g_snes->clock, g_cpu.master_cycles);
  EXPECT_EQ(g_cpu.e, 1);
  EXPECT_STREQ(title_id(), "frametest");
  title_bind(nullptr);
  EXPECT_STREQ(title_id(), "unknown");
}

// ---- watchdog ----

uint64_t g_fake_ms = 0;
uint64_t fake_clock() { return g_fake_ms += 6000; }

TEST(FrameDriver, WatchdogJumpStillCompletesTheFrame) {
  boot_with(&kTestInfo);
  snes_run_frame(0);  // the watchdog is silent in frame 0
  runtime_set_watchdog_clock(fake_clock);
  g_watchdog_loops = 20000;
  g_step_pc = 0x80A123;
  post_frame_hook = test_post_frame_hook;
  const uint64_t jumps = snes_watchdog_jumps();
  testing::internal::CaptureStderr();
  snes_run_frame(0);
  const std::string err = testing::internal::GetCapturedStderr();
  runtime_set_watchdog_clock(nullptr);
  post_frame_hook = nullptr;
  EXPECT_NE(err.find("=== WATCHDOG"), std::string::npos);
  EXPECT_EQ(snes_watchdog_jumps(), jumps + 1);
  EXPECT_EQ(frame_counter, 2u) << "the end-of-frame steps ran";
  EXPECT_EQ(g_post_calls, 2);
  EXPECT_EQ(g_hook_calls, 1);
  EXPECT_EQ(g_frame_jump_set, 0);
  EXPECT_EQ(bridge_interp_depth, 0);
  EXPECT_EQ(bridge_sched_depth, 0);
  EXPECT_EQ(bridge_deadline, 0u);
  EXPECT_EQ(interp_current_pc, 0u);
  EXPECT_EQ(sched_resume_pc, 0x80A123u) << "the guest goes on at the instruction it was in";
  // The next frame runs normally.
  g_watchdog_loops = 0;
  snes_run_frame(0);
  EXPECT_EQ(snes_watchdog_jumps(), jumps + 1);
  EXPECT_EQ(frame_counter, 3u);
}

}  // namespace
