// Name call stack, return contexts, DRAM refresh accounting and the frame
// watchdog.
#include <csetjmp>
#include <cstdlib>
#include <string>

#include "core/cpu_state.h"
#include "core/runtime.h"
#include "core/machine_switches.h"
#include "support/test_support.h"

namespace {

// Resets the runtime's global state before and after each test, so that neither names on the call
// stack nor a fake clock reach the next one.
class RuntimeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    runtime_reset_for_tests();
    cpu_state_init(&g_cpu, g_ram);
    runtime_set_watchdog_clock(nullptr);
  }
  void TearDown() override {
    runtime_set_watchdog_clock(nullptr);
    runtime_reset_for_tests();
  }
};

const char *kNames[70] = {};
// Builds each name once, in static storage, so the pointers handed to the call stack stay valid
// after the test. k must be from 0 to 69.
const char *name_at(int k) {
  static std::string store[70];
  if (!kNames[k]) {
    store[k] = "body_" + std::to_string(k);
    kNames[k] = store[k].c_str();
  }
  return kNames[k];
}

TEST_F(RuntimeTest, PowerOnValues) {
  g_cpu.A = 0x1234;
  cpu_state_init(&g_cpu, g_ram);
  EXPECT_EQ(g_cpu.A, 0);
  EXPECT_EQ(g_cpu.S, 0x01FF);
  // 0x34 is the m, x and i bits. The e flag has no bit in P, so the sum below counts it separately
  // to reach 4.
  EXPECT_EQ(g_cpu.P, 0x34);
  EXPECT_EQ(g_cpu.m + g_cpu.x + g_cpu.e + g_cpu.i, 4);
  EXPECT_EQ(g_cpu.n + g_cpu.v + g_cpu.z + g_cpu.c + g_cpu.d, 0);
  EXPECT_EQ(g_cpu.ram, g_ram);
  EXPECT_EQ(g_cpu.master_cycles, 0u);
}

// 0xD3 is 1101 0011 in binary: n, v, x, z and c set, m, d and i clear. With x set the index
// registers are 8 bits wide, so unpacking also cuts X and Y to their low bytes; with x clear, X
// keeps all 16 bits.
TEST_F(RuntimeTest, UnpackAndPackP) {
  g_cpu.X = 0x1234;
  g_cpu.Y = 0xABCD;
  g_cpu.P = 0xD3;  // n v x z c
  cpu_unpack_p(&g_cpu);
  EXPECT_EQ(g_cpu.n, 1);
  EXPECT_EQ(g_cpu.v, 1);
  EXPECT_EQ(g_cpu.m, 0);
  EXPECT_EQ(g_cpu.x, 1);
  EXPECT_EQ(g_cpu.z, 1);
  EXPECT_EQ(g_cpu.c, 1);
  EXPECT_EQ(g_cpu.X, 0x34);
  EXPECT_EQ(g_cpu.Y, 0xCD);
  EXPECT_EQ(cpu_pack_p(&g_cpu), 0xD3);
  g_cpu.X = 0x1234;
  g_cpu.P = 0x00;
  cpu_unpack_p(&g_cpu);
  EXPECT_EQ(g_cpu.X, 0x1234);
}

TEST_F(RuntimeTest, SixtyFifthPushIsDroppedAndPopsEmptyTheStack) {
  for (int k = 0; k < 65; k++) callstack_enter(name_at(k));
  EXPECT_EQ(recomp_stack_depth, 64);
  EXPECT_STREQ(last_func, name_at(64));  // last_func follows even a dropped name
  EXPECT_STREQ(recomp_stack[63], name_at(63));
  // The dropped name never took a slot, so this pop removes name 63 and last_func goes back to
  // name 62. The 63 pops that follow then empty the stack exactly.
  callstack_leave();
  EXPECT_STREQ(last_func, name_at(62));
  for (int k = 0; k < 63; k++) callstack_abandon();
  EXPECT_EQ(recomp_stack_depth, 0);
  EXPECT_STREQ(last_func, "(none)");
}

TEST_F(RuntimeTest, PopOnEmptyStackOnlyResetsLastFunc) {
  // Set by hand, so that the "(none)" below must come from the pop itself.
  last_func = "something";
  callstack_leave();
  EXPECT_EQ(recomp_stack_depth, 0);
  EXPECT_STREQ(last_func, "(none)");
}

// A null name takes a slot like any other and becomes last_func. The dump numbers from the newest
// entry, so the null comes first, and interpreter entries share the same stack.
TEST_F(RuntimeTest, NullNamesAndDump) {
  callstack_enter("outer");
  callstack_enter_interp("interp@$008000");
  callstack_enter(nullptr);
  EXPECT_EQ(last_func, nullptr);
  testing::internal::CaptureStderr();
  callstack_dump();
  std::string out = testing::internal::GetCapturedStderr();
  EXPECT_EQ(out, "Recomp call stack (3 deep):\n  [0] (null)\n  [1] interp@$008000\n  [2] outer\n");
}

TEST_F(RuntimeTest, StackCapAbortWithEmptyValue) {
  // This style runs the statement in a freshly started child process, so the environment change
  // and the loaded switches do not affect the tests that follow.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // An empty value still turns the switch on. The first 64 pushes fit; the one with k at 64 is
  // refused and aborts, naming itself and the depth.
  EXPECT_DEATH(
      {
        setenv("QUILLMOOR_STACK_CAP_ABORT", "", 1);
        machine_switches_load();
        for (int k = 0; k < 65; k++) callstack_enter(k == 64 ? "the_deep_one" : "body");
      },
      "\\[recomp-stack-cap\\] next=the_deep_one depth=64\nRecomp call stack \\(64 deep\\):\n  \\[0\\] body");
  unsetenv("QUILLMOOR_STACK_CAP_ABORT");
}

TEST_F(RuntimeTest, ReturnContextIsTakenOnce) {
  uint16_t s = 0;
  uint8_t k = 0;
  EXPECT_FALSE(callstack_take_return_context(&s, &k));
  callstack_set_return_context(0x1FF0, 3);
  callstack_set_return_context(0x1FEC, 2);  // at most one pending: the latest
  EXPECT_TRUE(callstack_take_return_context(&s, &k));
  EXPECT_EQ(s, 0x1FEC);
  EXPECT_EQ(k, 2);
  EXPECT_FALSE(callstack_take_return_context(&s, &k));
  callstack_set_return_context(0x1000, 3);
  // Null outputs are allowed, and the context is used up all the same.
  EXPECT_TRUE(callstack_take_return_context(nullptr, nullptr));
  EXPECT_FALSE(callstack_take_return_context(nullptr, nullptr));
}

TEST_F(RuntimeTest, ArmingEmptiesStackAndDropsReturnContext) {
  callstack_enter("a");
  callstack_enter("b");
  callstack_set_return_context(0x1234, 2);
  // Names left behind by an abandoned frame are cleared at arming, so each armed frame starts with
  // an empty stack.
  watchdog_arm();
  EXPECT_EQ(recomp_stack_depth, 0);
  EXPECT_TRUE(watchdog_armed());
  EXPECT_FALSE(callstack_take_return_context(nullptr, nullptr));
  EXPECT_STREQ(last_func, "b");  // kept for crash reports
}

// One step of the refresh accounting: cycles elapsed since the reference, cycles added for them,
// and the remainder kept. Each full 1364-cycle line costs 40, so 1364 * 3 + 5 elapsed cycles add
// 120 and leave 5.
struct RefreshCase {
  uint64_t advance;
  uint64_t charged;
  uint64_t acc_after;
};

TEST_F(RuntimeTest, DramRefreshTable) {
  const RefreshCase cases[] = {
      {2728, 80, 0},
      {1363, 0, 1363},
      {1364 * 4096ull, 163840, 0},
      {1364 * 4097ull, 0, 0},  // 5,588,308 cycles: too many lines, dropped
      {1364 * 3 + 5, 120, 5},
  };
  for (const RefreshCase &c : cases) {
    // The reference must not be zero here, since zero means that no reference has been taken and
    // nothing would be charged.
    dram_refresh_set(0, 1000);
    g_cpu.master_cycles = 1000 + c.advance;
    dram_refresh_account();
    uint64_t acc, ref;
    dram_refresh_get(&acc, &ref);
    EXPECT_EQ(g_cpu.master_cycles, 1000 + c.advance + c.charged) << c.advance;
    EXPECT_EQ(acc, c.acc_after) << c.advance;
    EXPECT_EQ(ref, g_cpu.master_cycles) << "the charge is not counted as elapsed time";
  }
}

// 1363 cycles are one short of a line and cost nothing, but they are kept: one more cycle
// completes the line and brings the charge of 40.
TEST_F(RuntimeTest, DramRefreshRemainderCarries) {
  dram_refresh_set(0, 500);
  g_cpu.master_cycles = 500 + 1363;
  dram_refresh_account();
  EXPECT_EQ(g_cpu.master_cycles, 500u + 1363);
  g_cpu.master_cycles += 1;
  WatchdogCheck();  // performs the same accounting first
  EXPECT_EQ(g_cpu.master_cycles, 500u + 1364 + 40);
  uint64_t acc;
  dram_refresh_get(&acc, nullptr);
  EXPECT_EQ(acc, 0u);
}

// With no reference yet, the ten lines on the clock are not charged; the clock is merely recorded
// as the starting point for the next call.
TEST_F(RuntimeTest, DramRefreshZeroReferenceOnlyRecords) {
  dram_refresh_set(0, 0);
  g_cpu.master_cycles = 1364 * 10;
  dram_refresh_account();
  EXPECT_EQ(g_cpu.master_cycles, 13640u);
  uint64_t ref;
  dram_refresh_get(nullptr, &ref);
  EXPECT_EQ(ref, 13640u);
  g_cpu.master_cycles = 1364 * 12;
  dram_refresh_sync();  // start of a frame: nothing charged
  dram_refresh_get(nullptr, &ref);
  EXPECT_EQ(ref, 1364u * 12);
  EXPECT_EQ(g_cpu.master_cycles, 1364u * 12);
}

// Milliseconds returned by fake_clock; tests move time by assigning to it.
uint64_t g_fake_ms;
uint64_t fake_clock() { return g_fake_ms; }

// Two conditions each hold the watchdog back although far more than five seconds have passed:
// frame 0, even with 20,000 calls, and a call count of 9,999, one short of the 10,000 at which it
// can fire.
TEST_F(RuntimeTest, WatchdogSilentInFirstFrameAndBelowTenThousandCalls) {
  runtime_set_watchdog_clock(fake_clock);
  g_fake_ms = 1000;
  frame_counter = 0;
  watchdog_arm();
  g_fake_ms = 100000;
  for (int k = 0; k < 20000; k++) WatchdogCheck();
  EXPECT_TRUE(watchdog_armed());
  frame_counter = 3;
  watchdog_arm();
  g_fake_ms = 200000;
  for (int k = 0; k < 9999; k++) WatchdogCheck();
  EXPECT_TRUE(watchdog_armed());
}

TEST_F(RuntimeTest, WatchdogFiresAndJumpsBack) {
  runtime_set_watchdog_clock(fake_clock);
  g_fake_ms = 50;
  frame_counter = 7;
  // This byte is what the banner prints as the game mode.
  g_ram[0x100] = 9;
  watchdog_arm();
  callstack_enter("outer_body");
  callstack_enter("inner_body");
  g_fake_ms = 50 + 5001;
  // Both locals change after setjmp and are read after the jump; without volatile their values
  // would be indeterminate by then.
  volatile int calls = 0;
  volatile bool jumped = false;
  testing::internal::CaptureStderr();
  // Returns 0 when the buffer is filled, and nonzero when WatchdogCheck jumps back here. The flag
  // is raised only after that first return, since the buffer is not valid earlier.
  if (setjmp(g_frame_jump) == 0) {
    g_frame_jump_set = 1;
    for (;;) {
      calls = calls + 1;
      WatchdogCheck();
      // Ends the loop if the watchdog fails to fire, so the test fails instead of hanging.
      if (calls > 20000) break;
    }
  } else {
    jumped = true;
    runtime_after_watchdog_jump();
  }
  // The buffer refers to this function's stack frame, so the flag has to be down before the
  // function returns.
  g_frame_jump_set = 0;
  std::string out = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(jumped);
  EXPECT_EQ(calls, 10000);
  EXPECT_FALSE(watchdog_armed());
  EXPECT_NE(out.find("\n=== WATCHDOG: Frame 7 exceeded 5.0s ===\nGame mode: 9 | WatchdogCheck calls: 10000\n"
                     "Call stack (most recent first):\n  [0] inner_body\n  [1] outer_body\n\n"
                     "=== stack-balance auditor: disabled ===\n"),
            std::string::npos)
      << out;
  EXPECT_EQ(recomp_stack_depth, 2) << "abandoned names stay until the next arming";
}

// The limit must be exceeded: 5000 ms at the 10,000th call leaves the watchdog armed. It is not
// armed again for the second round, so time still counts from 0 and 6000 ms fires it after another
// 10,000 calls.
TEST_F(RuntimeTest, WatchdogExactlyFiveSecondsDoesNotFireAndEmptyStackBanner) {
  runtime_set_watchdog_clock(fake_clock);
  g_fake_ms = 0;
  frame_counter = 1;
  watchdog_arm();
  g_fake_ms = 5000;
  for (int k = 0; k < 10000; k++) WatchdogCheck();
  EXPECT_TRUE(watchdog_armed());
  // Arming left the stack empty, so the banner falls back to this name.
  last_func = "gone_body";
  g_fake_ms = 6000;
  testing::internal::CaptureStderr();
  for (int k = 0; k < 10000; k++) WatchdogCheck();  // no jump buffer set: only disarms
  std::string out = testing::internal::GetCapturedStderr();
  EXPECT_FALSE(watchdog_armed());
  EXPECT_NE(out.find("exceeded 6.0s"), std::string::npos);
  EXPECT_NE(out.find("  (empty — last was gone_body)\n"), std::string::npos) << out;
}

// The sections are pieces of a larger JSON object, hence the indentation and the closing commas.
// After a reset they report zero hits, no sites and a disabled stack audit.
TEST_F(RuntimeTest, ReportSections) {
  std::string dir = qmtest::make_temp_dir("runtime_report");
  std::string path = dir + "/r.json";
  FILE *f = fopen(path.c_str(), "w");
  ASSERT_NE(f, nullptr);
  runtime_report_unresolved_abandons(f);
  runtime_report_stack_balance(f);
  fclose(f);
  std::vector<uint8_t> bytes = qmtest::read_file(path);
  std::string text(bytes.begin(), bytes.end());
  EXPECT_EQ(text,
            "  \"unresolved_abandons\": {\n"
            "    \"total_hits\": 0,\n"
            "    \"distinct_sites\": 0,\n"
            "    \"overflowed_hits\": 0,\n"
            "    \"sites\": []\n"
            "  },\n"
            "  \"stack_balance\": [],\n"
            "  \"stack_balance_disabled\": true,\n");
}

TEST_F(RuntimeTest, TitleIdFallsBackToUnknown) {
  runtime_set_title_id(nullptr);
  EXPECT_STREQ(title_id(), "unknown");
  runtime_set_title_id("tides");
  EXPECT_STREQ(title_id(), "tides");
  // Back to the fallback, so the id does not carry over to other tests.
  runtime_set_title_id(nullptr);
}

TEST_F(RuntimeTest, BeamPositionWithoutMachineIsZero) {
  // Starting from 5 shows that both zeros are really written by the call.
  int16_t line = 5, h = 5;
  snes_beam_position(&line, &h);
  EXPECT_EQ(line, 0);
  EXPECT_EQ(h, 0);
}

}  // namespace
