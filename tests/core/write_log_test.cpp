/*
 * Drives two write logs through environment switches and checks the text they leave: one line per
 * write inside an address range, and one block per function call that writes something. The
 * fixture clears the switches and resets the shared machine state, then a case sets what it needs,
 * makes its writes and reads the file back. The address log also has to be opened by its init call
 * once the switches are set, while the per-call log needs only its switch.
 */
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/cpu_state.h"
#include "core/machine_switches.h"
#include "core/runtime.h"
#include "core/write_log.h"
#include "support/test_support.h"

namespace {

using qmtest::text_of;

// Cleared before and after each case. A case that sets a further switch needs it listed here, or
// the value stays in the environment for later cases.
const char *kSwitches[] = {"QUILLMOOR_WLOG_ADDR",     "QUILLMOOR_WLOG_ADDR_CAP",
                           "QUILLMOOR_WLOG_STATE",    "QUILLMOOR_WLOG_ADDR_HALT",
                           "QUILLMOOR_WLOG",          "QUILLMOOR_WLOG_MAXCALLS",
                           "QUILLMOOR_WLOG_FUNC_PREFIX"};

class WriteLog : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char *s : kSwitches) unsetenv(s);
    machine_switches_load();
    wlog_reset_for_tests();
    runtime_reset_for_tests();
    cpu_state_init(&g_cpu, g_ram);
    memset(g_ram, 0, kWramSize);
    dir_ = qmtest::make_temp_dir("wlog");
    path_ = dir_ + "/addr.log";
  }
  void TearDown() override {
    for (const char *s : kSwitches) unsetenv(s);
    machine_switches_load();
    wlog_reset_for_tests();
  }
  // Sets a switch and reads the machine's switch record again.
  static void set(const char *name, const char *value) {
    setenv(name, value, 1);
    machine_switches_load();
  }
  // Joins bounds and path with a colon into one switch value. Cases set the cap, halt and state
  // switches before this call. A failed ASSERT returns from this helper only, so the case itself
  // goes on.
  void open_addr(const char *bounds) {
    std::string v = std::string(bounds) + ":" + path_;
    set("QUILLMOOR_WLOG_ADDR", v.c_str());
    wlog_addr_init();
    ASSERT_TRUE(wlog_addr_is_open());
  }
  std::string dir_, path_;
};

TEST_F(WriteLog, AddressLogLineFormatAndBounds) {
  open_addr("0100:01FF");
  wlog_addr_write(0x7E, 0x01FE, 0x1234, 2, nullptr);
  wlog_addr_write(0x7E, 0x0200, 0x55, 1, nullptr);  // outside the range
  wlog_addr_write(0x7E, 0x00FF, 0x55, 1, nullptr);  // outside the range
  // The frame is padded to six characters, so a seven-digit number moves the rest of its line one
  // column right instead of being cut.
  frame_counter = 1234567;
  last_func = "I_IRQ_M1X1";
  wlog_addr_write(0x00, 0x0100, 0xBEEF, 1, "snes_write_mirror");  // width 1: low byte only
  EXPECT_EQ(text_of(path_),
            "f0      7E:01FE=1234 w2 (none)\n"
            "f1234567 00:0100=EF w1 I_IRQ_M1X1 via=snes_write_mirror\n");
}

TEST_F(WriteLog, MachineWatchForwardsBankAndTag) {
  open_addr("0100:01FF");
  // The watch takes a flat work RAM offset. Bit 16 picks the bank, so 0x001F5 prints as 7E:01F5
  // and 0x101F6 as 7F:01F6, and the bounds are compared with the low 16 bits.
  wlog_addr_watch(0x001F5, 0xAB, "wmdata");
  wlog_addr_watch(0x101F6, 0xCD, "snes_write");
  wlog_addr_watch(0x10300, 0xCD, "snes_write");  // address $0300 outside
  last_func = nullptr;
  wlog_addr_watch(0x00100, 0x01, "wmdata");
  EXPECT_EQ(text_of(path_),
            "f0      7E:01F5=AB w1 (none) via=wmdata\n"
            "f0      7F:01F6=CD w1 (none) via=snes_write\n"
            "f0      7E:0100=01 w1 ? via=wmdata\n");
}

TEST_F(WriteLog, UnopenableOrMalformedSwitchLeavesLogOff) {
  set("QUILLMOOR_WLOG_ADDR", "0100:01FF:/nonexistent-dir/x.log");
  wlog_addr_init();
  EXPECT_FALSE(wlog_addr_is_open());
  set("QUILLMOOR_WLOG_ADDR", "0100:01FF:");  // empty path
  wlog_addr_init();
  EXPECT_FALSE(wlog_addr_is_open());
  set("QUILLMOOR_WLOG_ADDR", "zz");
  wlog_addr_init();
  EXPECT_FALSE(wlog_addr_is_open());
  wlog_addr_write(0x7E, 0x0150, 1, 1, nullptr);  // harmless while off
}

TEST_F(WriteLog, StateFieldsReadWorkRamOnly) {
  set("QUILLMOOR_WLOG_STATE", "");  // present, any value
  open_addr("0000:FFFF");
  g_cpu.A = 0x1111;
  g_cpu.X = 0x0022;
  g_cpu.Y = 0x0033;
  g_cpu.S = 0x1FF0;
  g_cpu.D = 0x0100;
  g_cpu.DB = 0x7E;
  g_cpu.m = 1;
  g_cpu.x = 0;
  // Each byte is 0x80 plus its offset in the direct page, so the output shows where it was read.
  // With D=$0100, p34 takes B4, B5 and B6 from $0134 to $0136 and prints them high byte first.
  for (int i = 0; i < 0x60; i++) g_ram[0x100 + i] = (uint8_t)(0x80 + i);
  wlog_addr_write(0x7E, 0x0010, 0x12, 1, nullptr);
  // Direct page in the I/O area: nothing is read through the bus; zeros.
  g_cpu.D = 0x2100;
  wlog_addr_write(0x7E, 0x0011, 0x34, 1, nullptr);
  std::string text = text_of(path_);
  EXPECT_EQ(text,
            "f0      7E:0010=12 w1 (none) A=1111 X=0022 Y=0033 S=1FF0 D=0100 DB=7E M=1 Xf=0 "
            "IPC=000000 p34=B6B5B4 p38=B9B8 p3C=BDBC p3E=BFBE p42=C2 p46=C6 p4A=CA p4E=CE "
            "p52=D2 p53=D3 p54=D5D4 p56=D6 p57=D7\n"
            "f0      7E:0011=34 w1 (none) A=1111 X=0022 Y=0033 S=1FF0 D=2100 DB=7E M=1 Xf=0 "
            "IPC=000000 p34=000000 p38=0000 p3C=0000 p3E=0000 p42=00 p46=00 p4A=00 p4E=00 "
            "p52=00 p53=00 p54=0000 p56=00 p57=00\n");
}

TEST_F(WriteLog, CapCountsLinesInRangeAndStopsTheHaltTest) {
  set("QUILLMOOR_WLOG_ADDR_CAP", "0x2");
  set("QUILLMOOR_WLOG_ADDR_HALT", "01F0:80");
  open_addr("0100:01FF");
  wlog_addr_write(0x7E, 0x0300, 1, 1, nullptr);  // outside: not counted
  wlog_addr_write(0x7E, 0x0101, 1, 1, nullptr);
  wlog_addr_write(0x7E, 0x0102, 2, 1, nullptr);
  wlog_addr_write(0x7E, 0x0103, 3, 1, nullptr);  // over the cap: not written
  // A halt here would end the whole test program with status 42, so reaching the text check is
  // part of the test.
  wlog_addr_write(0x7E, 0x01F0, 0xFF, 1, nullptr);  // would halt, but the cap has passed
  EXPECT_EQ(text_of(path_),
            "f0      7E:0101=01 w1 (none)\n"
            "f0      7E:0102=02 w1 (none)\n");
}

// The halt switch gives a g_ram index and the lowest byte value that halts, here $01F0 and $80.
// Each write below misses on one of the two and must still be logged.
TEST_F(WriteLog, HaltBelowMinimumOrOtherByteDoesNotStop) {
  set("QUILLMOOR_WLOG_ADDR_HALT", "01F0:80");
  open_addr("0100:01FF");
  wlog_addr_write(0x7E, 0x01F0, 0x7F, 1, nullptr);
  // The low byte $FF goes to $01EF. A halt test that looked at it instead of the high byte would
  // stop here.
  wlog_addr_write(0x7E, 0x01EF, 0x7FFF, 2, nullptr);  // high byte $7F lands on $01F0
  wlog_addr_write(0x7E, 0x01EF, 0x00FF, 1, nullptr);  // width 1 does not reach $01F0
  wlog_addr_write(0x7F, 0x01F0, 0xFF, 1, nullptr);    // g_ram $101F0, not the halt index
  EXPECT_EQ(text_of(path_),
            "f0      7E:01F0=7F w1 (none)\n"
            "f0      7E:01EF=7FFF w2 (none)\n"
            "f0      7E:01EF=FF w1 (none)\n"
            "f0      7F:01F0=FF w1 (none)\n");
}

int g_dump_calls = 0;
// Echoes the count to the stream it is given. The death test matches the child's stderr, so
// finding n=512 there checks both arguments.
void fake_dump(int n, FILE *out) {
  g_dump_calls++;
  fprintf(out, "recent dump n=%d\n", n);
}

TEST_F(WriteLog, HaltExitsWithStatus42) {
  set("QUILLMOOR_WLOG_ADDR_HALT", "01F0:80");
  open_addr("0100:01FF");
  wlog_set_fatal_dump(fake_dump);
  frame_counter = 7;
  last_func = "bank_80_8013_M1X1";
  // The write runs in a child process, so the exit ends only the child. The hook above must
  // already be set for the child to have it.
  EXPECT_EXIT(wlog_addr_write(0x7E, 0x01F0, 0x80, 1, nullptr), ::testing::ExitedWithCode(42),
              "\\[wlog_addr\\] HALT: write of 80 to g_ram\\[01F0\\] at frame=7 "
              "func=bank_80_8013_M1X1 IPC=000000 -- exiting for post-mortem\n"
              "recent dump n=512");
  // A 16-bit write whose high byte lands on the halt address halts too.
  EXPECT_EXIT(wlog_addr_write(0x7E, 0x01EF, 0x8000, 2, nullptr), ::testing::ExitedWithCode(42),
              "HALT: write of 80 to g_ram\\[01F0\\]");
  // The low-RAM mirror reaches the same g_ram byte.
  EXPECT_EXIT(wlog_addr_write(0x80, 0x01F0, 0xC0, 1, nullptr), ::testing::ExitedWithCode(42),
              "HALT: write of C0 to g_ram\\[01F0\\]");
  wlog_set_fatal_dump(nullptr);
  // The log is unbuffered: the lines written just before each halt are in
  // the file the children shared with this process.
  std::string text = text_of(path_);
  EXPECT_NE(text.find("7E:01F0=80 w1"), std::string::npos);
  EXPECT_NE(text.find("7E:01EF=8000 w2"), std::string::npos);
}

TEST_F(WriteLog, PerCallLogFormatsAndMaxCalls) {
  std::string path = dir_ + "/calls.log";
  set("QUILLMOOR_WLOG", path.c_str());
  set("QUILLMOOR_WLOG_MAXCALLS", "1");
  ASSERT_TRUE(wlog_may_start());
  g_cpu.A = 0xABCD;
  g_cpu.X = 0x0012;
  g_cpu.Y = 0x0034;
  g_cpu.m = 0;
  g_cpu.x = 1;
  g_cpu.DB = 0x7E;
  g_cpu.PB = 0x80;

  // The empty call leaves no header in the file and uses up neither number 0 nor the limit of one
  // call: the next one is still CALL 0.
  wlog_begin_call("vram_payload_handler_M0");  // writes nothing: not counted
  EXPECT_TRUE(wlog_call_active());
  wlog_end_call();
  EXPECT_FALSE(wlog_call_active());
  EXPECT_TRUE(wlog_may_start());

  wlog_begin_call("vram_payload_handler_M1");
  wlog_call_write(0x7E, 0x2000, 0x1234, 2);
  wlog_call_write(0x00, 0x2118, 0x0056, 1);
  // Changed in mid-call so that the CALL and EXIT lines must show different values of A.
  g_cpu.A = 0x0001;
  wlog_end_call();
  EXPECT_FALSE(wlog_may_start());
  wlog_begin_call("vram_payload_handler_M2");
  EXPECT_FALSE(wlog_call_active());
  wlog_call_write(0x7E, 0x0000, 0x99, 1);
  wlog_end_call();

  EXPECT_EQ(text_of(path),
            "# CALL 0 vram_payload_handler_M1 A=ABCD X=0012 Y=0034 M=0 Xf=1 DB=7E PB=80\n"
            "7E:2000=1234 w2\n"
            "00:2118=56 w1\n"
            "# EXIT 0 A=0001 X=0012 Y=0034 M=0 Xf=1 DB=7E\n");
}

TEST_F(WriteLog, NameStackBeginsAndEndsCallsByPrefix) {
  std::string path = dir_ + "/calls.log";
  set("QUILLMOOR_WLOG", path.c_str());
  callstack_enter("other_function");
  EXPECT_FALSE(wlog_call_active());
  callstack_enter("vram_payload_handler_M1X1");
  EXPECT_TRUE(wlog_call_active());
  callstack_enter("vram_payload_handler_M0X0");  // nested: still the outer call
  wlog_call_write(0x7E, 0x0010, 0xAA, 1);
  // Leaves the inner function, whose name matches the prefix too. The outer call must stay open,
  // so a matching name alone cannot decide the end.
  callstack_leave();
  EXPECT_TRUE(wlog_call_active());
  callstack_leave();
  EXPECT_FALSE(wlog_call_active());
  callstack_leave();
  std::string text = text_of(path);
  // rfind with position 0 is a starts-with test; the registers after the name are left unchecked.
  EXPECT_EQ(text.rfind("# CALL 0 vram_payload_handler_M1X1 ", 0), 0u) << text;
  EXPECT_NE(text.find("7E:0010=AA w1\n# EXIT 0 "), std::string::npos) << text;
}

TEST_F(WriteLog, PerCallLogOffWithoutSwitch) {
  EXPECT_FALSE(wlog_may_start());
  wlog_begin_call("vram_payload_handler_M1");
  EXPECT_FALSE(wlog_call_active());
  wlog_end_call();
}

}  // namespace
