// Breadcrumbs, environment lookup, the fatal path and the post-mortem report.
#include <dirent.h>
#include <sys/stat.h>
#include <csignal>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/cpu_state.h"
#include "core/interp_cpu.h"
#include "host/crash.h"
#include "host/host_log.h"
#include "host/host_switches.h"
#include "host/lower_hooks.h"
#include "support/json_value.h"
#include "support/test_support.h"

namespace {

using qmtest::JsonValue;
using qmtest::text_of;

// Passing nullptr as the output asks only whether the text parses; tests that need the values call
// parse_json with a JsonValue instead.
bool valid_json(const std::string &s) { return qmtest::parse_json(s, nullptr); }

// Names only, without the folder. A folder that can't be opened gives an empty list, the same as
// an empty folder. Entries starting with a dot are left out, so "." and ".." never count as files
// left behind by a child.
std::vector<std::string> list_dir(const std::string &dir) {
  std::vector<std::string> out;
  DIR *d = opendir(dir.c_str());
  if (!d) return out;
  while (dirent *e = readdir(d))
    if (e->d_name[0] != '.') out.push_back(e->d_name);
  closedir(d);
  return out;
}

// Returns the path of the first entry whose name starts with crash_report_, or an empty string if
// there is none. readdir promises no order, so with several copies it could be whichever came
// first.
std::string find_copy(const std::string &dir) {
  for (const std::string &n : list_dir(dir))
    if (n.rfind("crash_report_", 0) == 0) return dir + "/" + n;
  return "";
}

size_t count_of(const std::string &s, const std::string &what) {
  size_t n = 0;
  // The search restarts one character after each match, so overlapping matches count too: "aa" is
  // found twice in "aaa".
  for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) n++;
  return n;
}

TEST(HostLog, RingKeepsLast160) {
  host_log_reset_for_tests();
  for (int i = 1; i <= 200; i++) host_log("crumb %d", i);
  // The write index counts all messages since the reset and does not wrap, so callers reduce it
  // modulo kBreadcrumbCount to get a slot.
  EXPECT_EQ(host_breadcrumb_write_idx(), 200u);
  const Breadcrumb *ring = host_breadcrumb_ring();
  // The oldest kept one is the 41st.
  EXPECT_STREQ(ring[200 % kBreadcrumbCount].msg, "crumb 41");
  // The newest message sits just before the next slot to be written. With 160 slots, 199 % 160 =
  // 39 holds message 200, while slot 40 still holds message 41, the next to be overwritten.
  EXPECT_STREQ(ring[199 % kBreadcrumbCount].msg, "crumb 200");
}

TEST(HostLog, LongMessageCutTo191AndPrinted) {
  host_log_reset_for_tests();
  std::string long_msg(300, 'q');
  testing::internal::CaptureStderr();
  host_log("%s", long_msg.c_str());
  std::string err = testing::internal::GetCapturedStderr();
  // The stored text is 191 characters, with the terminating zero after them.
  EXPECT_EQ(strlen(host_breadcrumb_ring()[0].msg), 191u);
  EXPECT_NE(err.find("[host +0."), std::string::npos) << err;
  EXPECT_NE(err.find("s] " + std::string(191, 'q') + "\n"), std::string::npos);
  // Finding 191 q's and a newline is not enough by itself to fix where the run starts, so this
  // also rules out a run of 192: the printed line is cut at the same length as the stored one.
  EXPECT_EQ(err.find(std::string(192, 'q')), std::string::npos);
}

// The product's own variable wins over the one with the title's prefix, and an empty value counts
// as unset at both levels. Both variables and the prefix are process-wide, so the test clears them
// first and again at the end to keep other tests unaffected.
TEST(HostGetenv, PrecedenceAndEmptyFallThrough) {
  unsetenv("QUILLMOOR_HGX");
  unsetenv("TITLEP_HGX");
  host_set_env_prefix(nullptr);
  EXPECT_EQ(host_getenv("HGX"), nullptr);
  setenv("TITLEP_HGX", "title", 1);
  EXPECT_EQ(host_getenv("HGX"), nullptr);  // no prefix known yet
  host_set_env_prefix("TITLEP");
  EXPECT_STREQ(host_getenv("HGX"), "title");
  setenv("QUILLMOOR_HGX", "", 1);
  EXPECT_STREQ(host_getenv("HGX"), "title");  // empty falls through
  setenv("QUILLMOOR_HGX", "product", 1);
  EXPECT_STREQ(host_getenv("HGX"), "product");
  // Now the only variable left is the empty title one, so there is nothing to fall through to and
  // the lookup gives nullptr.
  setenv("TITLEP_HGX", "", 1);
  unsetenv("QUILLMOOR_HGX");
  EXPECT_EQ(host_getenv("HGX"), nullptr);
  host_set_env_prefix(nullptr);
  unsetenv("TITLEP_HGX");
}

TEST(HostGetenv, NumericSwitchesAutoBase) {
  struct Case {
    const char *value;
    // The base follows the C prefixes: 0x10 is hexadecimal 16, and a leading zero makes 010 octal
    // 8. Text that is no number and empty text both give the caller's default, here -99, which
    // none of the valid cases produce.
    long want;
  } cases[] = {{"42", 42}, {"0x10", 16}, {"010", 8}, {"-3", -3}, {"abc", -99}, {"", -99}};
  for (const Case &c : cases) {
    setenv("QUILLMOOR_HGNUM", c.value, 1);
    EXPECT_EQ(host_getenv_long("HGNUM", -99), c.want) << c.value;
  }
  unsetenv("QUILLMOOR_HGNUM");
  // With the variable gone the default passed in comes back, here 5 rather than -99, so it is the
  // argument of this call that counts.
  EXPECT_EQ(host_getenv_long("HGNUM", 5), 5);
}

// Runs without child_start, so the message and exit code are checked with no crash handlers or
// report sections installed by the test.
TEST(HostFatalDeathTest, PrintsErrorAndExits1) {
  EXPECT_EXIT(
      {
        unsetenv("DISPLAY");
        unsetenv("WAYLAND_DISPLAY");
        host_fatal("x");
      },
      testing::ExitedWithCode(1), "Error: x\n");
}

// Each crash case runs in a child process whose working folder is a fresh
// temporary folder; the parent then looks at what was left there.
class CrashReport : public testing::Test {
 protected:
  // googletest builds a new fixture object for each test, so no test sees a report or copy left by
  // another.
  void SetUp() override {
    dir_ = qmtest::make_temp_dir("host_crash");
  }
  std::string report() { return text_of(dir_ + "/last_run_report.json"); }
  std::string dir_;
};

// Must be called first inside the child's block. It changes the working folder, the environment
// and the process's handlers, none of which may leak into the parent that runs the other tests.
void child_start(const std::string &dir) {
  // Code 90 matches no exit code expected in these tests, so a failed chdir shows up as a failed
  // test rather than a report written in the wrong folder.
  if (chdir(dir.c_str()) != 0) _exit(90);
  // Without the display variables the child behaves the same whether or not the tests are run from
  // a desktop session.
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
  // The log is emptied before host_report, whose single breadcrumb then becomes number 0. The
  // count of 201 in OrdinaryExitLeavesOnlyTheReport depends on this order.
  host_log_reset_for_tests();
  crash_install();
  host_install_report_sections();
  host_report("Tides Test", "9.9");
}

// Machine figures whose "execution_share" line is known: a third of the
// CPU's cycles interpreted.
void set_machine_figures() {
  frame_counter = 12;
  g_interp_total_instructions = 7;
  g_interp_total_cycles = 1;
  // One interpreted cycle out of three gives interp_cycle_pct 33.3333, and the remaining two give
  // aot_cycle_pct 66.6667, the figures spelled out in kShareLine.
  g_cpu.cpu_cycles = 3;
  g_cpu.master_cycles = 4000;
}
const char kShareLine[] =
    "  \"execution_share\": {\"frame\": 12, \"interp_insns\": 7, \"interp_cycles\": 1, \"cpu_cycles\": 3, "
    "\"master_cycles\": 4000, \"interp_cycle_pct\": 33.3333, \"aot_cycle_pct\": 66.6667},\n";

// Accepts digits, one dot and exactly four digits after it: for "33.3333" the size is 7 and the
// dot is at 2, so 7 - 2 - 1 = 4. A sign, an exponent or a missing whole part is refused.
bool four_decimals(const std::string &t) {
  size_t dot = t.find('.');
  if (dot == std::string::npos || dot == 0 || t.size() - dot - 1 != 4) return false;
  for (size_t k = 0; k < t.size(); k++)
    if (k != dot && !isdigit((unsigned char)t[k])) return false;
  return true;
}

// The machine's sections stand between the call stack and the disabled
// sections, in their order and forms, with the figures set_machine_figures
// gave.
void expect_machine_sections(const std::string &r) {
  // The ASSERT macros return from this helper only, which is why it returns void; the calling test
  // carries on with its own checks.
  JsonValue doc;
  ASSERT_TRUE(qmtest::parse_json(r, &doc)) << r;
  const std::vector<std::string> keys = doc.keys();
  const std::vector<std::string> want = {"recomp_stack",        "stack_balance", "stack_balance_disabled",
                                         "unresolved_abandons", "dispatch_log",  "ppu_frames",
                                         "wram_probes",         "dma_events",    "execution_share",
                                         "trace_recent"};
  auto at = std::find(keys.begin(), keys.end(), want[0]);
  // If recomp_stack is missing, the distance is 0 and the test stops here. This check has to come
  // before the next line, which builds a vector from ten entries starting at that position.
  ASSERT_GE(keys.end() - at, long(want.size())) << r;
  ASSERT_EQ(std::vector<std::string>(at, at + long(want.size())), want) << r;

  const JsonValue *balance = doc.get("stack_balance");
  ASSERT_NE(balance, nullptr);
  EXPECT_EQ(balance->kind, JsonValue::kArray);
  EXPECT_TRUE(balance->items.empty());
  // Using get() here without a null check relies on the key comparison above, which has already
  // shown that all the wanted sections exist.
  EXPECT_EQ(doc.get("stack_balance_disabled")->text, "true");

  const JsonValue *abandons = doc.get("unresolved_abandons");
  EXPECT_EQ(abandons->keys(), (std::vector<std::string>{"total_hits", "distinct_sites", "overflowed_hits", "sites"}));
  for (const char *k : {"total_hits", "distinct_sites", "overflowed_hits"}) {
    ASSERT_NE(abandons->get(k), nullptr) << k;
    EXPECT_EQ(abandons->get(k)->kind, JsonValue::kNumber) << k;
    EXPECT_EQ(abandons->get(k)->text, "0") << k;
  }
  ASSERT_NE(abandons->get("sites"), nullptr);
  EXPECT_EQ(abandons->get("sites")->kind, JsonValue::kArray);
  EXPECT_TRUE(abandons->get("sites")->items.empty());

  const JsonValue *dispatch = doc.get("dispatch_log");
  EXPECT_EQ(dispatch->keys(), (std::vector<std::string>{"disabled", "total", "shown", "events"}));

  const JsonValue *share = doc.get("execution_share");
  EXPECT_EQ(share->keys(), (std::vector<std::string>{"frame", "interp_insns", "interp_cycles", "cpu_cycles",
                                                     "master_cycles", "interp_cycle_pct", "aot_cycle_pct"}));
  // All the figures must be bare JSON numbers; a quoted "12" would parse as a string and fail.
  for (const auto &m : share->members) EXPECT_EQ(m.second.kind, JsonValue::kNumber) << m.first;
  for (const char *k : {"interp_cycle_pct", "aot_cycle_pct"}) {
    ASSERT_NE(share->get(k), nullptr) << k;
    EXPECT_TRUE(four_decimals(share->get(k)->text)) << k << " " << share->get(k)->text;
  }

  // The exact text, line by line.
  EXPECT_NE(r.find("]\n  },\n"
                   "  \"stack_balance\": [],\n"
                   "  \"stack_balance_disabled\": true,\n"
                   "  \"unresolved_abandons\": {\n"
                   "    \"total_hits\": 0,\n"
                   "    \"distinct_sites\": 0,\n"
                   "    \"overflowed_hits\": 0,\n"
                   "    \"sites\": []\n"
                   "  },\n"
                   "  \"dispatch_log\": {\"disabled\":true,\"total\":0,\"shown\":0,\"events\":[]},\n"
                   "  \"ppu_frames\": {\"disabled\":true,\"snaps\":[]},\n"
                   "  \"wram_probes\": {\"disabled\":true},\n"
                   "  \"dma_events\": {\"disabled\":true,\"events\":[]},\n" +
                   std::string(kShareLine) + "  \"trace_recent\": {\"disabled\": true},\n"),
            std::string::npos)
      << r;
}

TEST_F(CrashReport, OrdinaryExitLeavesOnlyTheReport) {
  EXPECT_EXIT(
      {
        child_start(dir_);
        set_machine_figures();
        host_log("quote \" and\ttab");
        for (int i = 0; i < 199; i++) host_log("n%d", i);
        exit(0);
      },
      testing::ExitedWithCode(0), "");
  std::vector<std::string> files = list_dir(dir_);
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0], "last_run_report.json");
  std::string r = report();
  EXPECT_TRUE(valid_json(r)) << r;
  // rfind with position 0 can only match at the very start, so this checks that the report opens
  // with these lines in this order.
  EXPECT_EQ(r.rfind("{\n  \"reason\": \"atexit\",\n  \"timestamp\": \"", 0), 0u);
  EXPECT_NE(r.find("\"build\": {\"game\": \"Tides Test\", \"version\": \"9.9\""), std::string::npos);
  EXPECT_NE(r.find("\"platform\": \"linux\""), std::string::npos);
  EXPECT_NE(r.find("\"seh\": null,"), std::string::npos);
  EXPECT_EQ(r.find("\"fatal\""), std::string::npos);
  // 201 breadcrumbs written (host_report, the quote one, 199 more): 160 kept.
  EXPECT_NE(r.find("\"write_idx\": 201"), std::string::npos);
  EXPECT_EQ(count_of(r, "{\"t_ms\": "), 160u);
  EXPECT_EQ(r.find("quote"), std::string::npos);  // too old by now
  // Breadcrumb 0 comes from host_report, 1 is the quote line, and n0 is number 2. With 201 written
  // and 160 kept, numbers 0 to 40 are gone; number 41 is n39, so n38 must be missing.
  EXPECT_NE(r.find("\"msg\": \"n39\"}"), std::string::npos);  // oldest kept
  EXPECT_EQ(r.find("\"msg\": \"n38\"}"), std::string::npos);
  EXPECT_NE(r.find("\"threads\": [\n    {\"tid\":"), std::string::npos);
  EXPECT_NE(r.find("\"modules\": [\n    {\"base\": "), std::string::npos);
  // The last seven characters show that the file was finished: the last array and the outer object
  // are both closed.
  EXPECT_EQ(r.substr(r.size() - 7), "\n  ]\n}\n");
  expect_machine_sections(r);
}

TEST_F(CrashReport, EscapesQuoteAndTab) {
  EXPECT_EXIT(
      {
        child_start(dir_);
        host_log("quote \" and\ttab\x01");
        exit(0);
      },
      testing::ExitedWithCode(0), "");
  std::string r = report();
  EXPECT_TRUE(valid_json(r));
  EXPECT_NE(r.find("quote \\\" and\\ttab\\u0001"), std::string::npos) << r;
}

TEST_F(CrashReport, FatalLeavesFatalSectionAndCopy) {
  EXPECT_EXIT(
      {
        child_start(dir_);
        host_fatal("disk \"full\"");
      },
      testing::ExitedWithCode(1), "Error: disk \"full\"");
  std::string r = report();
  EXPECT_TRUE(valid_json(r)) << r;
  // host_fatal ends through a normal exit with code 1, so the reason is still atexit; what sets
  // the report apart from an ordinary one is the fatal section and the preserved copy.
  EXPECT_NE(r.find("\"reason\": \"atexit\""), std::string::npos);
  EXPECT_NE(r.find("  \"fatal\": \"disk \\\"full\\\"\",\n"), std::string::npos);
  std::string copy = find_copy(dir_);
  ASSERT_FALSE(copy.empty());
  EXPECT_EQ(text_of(copy), r);
}

// The loop offers 200 ticks, more than the drill needs. Reaching exit(0) would give code 0 instead
// of 1, so a drill that never fires fails the test.
TEST_F(CrashReport, DrillDieGoesThroughFatal) {
  EXPECT_EXIT(
      {
        child_start(dir_);
        setenv("QUILLMOOR_CRASH_TEST", "die", 1);
        host_switches_load();
        for (int i = 0; i < 200; i++) crash_test_tick();
        exit(0);
      },
      testing::ExitedWithCode(1),
      "QUILLMOOR_CRASH_TEST firing \\(mode=die\\).*Error: QUILLMOOR_CRASH_TEST=die drill");
  std::string r = report();
  EXPECT_TRUE(valid_json(r));
  EXPECT_NE(r.find("\"fatal\": \"QUILLMOOR_CRASH_TEST=die drill\""), std::string::npos);
  EXPECT_FALSE(find_copy(dir_).empty());
}

// The drill fires on tick 120. The breadcrumb is logged after 119 ticks and must appear in the
// report, which shows that none of the earlier ticks fired. ExitedWithCode also requires a real
// exit with 128 + 11 = 139, not a process killed by the signal.
TEST_F(CrashReport, DrillAccessViolationWritesCrashReport) {
  EXPECT_EXIT(
      {
        child_start(dir_);
        set_machine_figures();
        setenv("QUILLMOOR_CRASH_TEST", "1", 1);
        host_switches_load();
        for (int i = 0; i < 119; i++) crash_test_tick();
        host_log("before the 120th");
        crash_test_tick();
        exit(0);
      },
      testing::ExitedWithCode(128 + SIGSEGV),
      "\\*\\*\\* CRASH \\(signal 11\\) in recomp func: \\(unknown\\) \\*\\*\\*.*access violation: write "
      "at 0x10.*crash report preserved");
  std::string r = report();
  EXPECT_TRUE(valid_json(r)) << r;
  EXPECT_NE(r.find("\"reason\": \"signal\""), std::string::npos);
  EXPECT_NE(r.find("\"signal\": \"SIGSEGV\""), std::string::npos);
  EXPECT_NE(r.find("\"access\": \"write\""), std::string::npos);
  // Address 0x10 from the console message appears here in decimal, as 16.
  EXPECT_NE(r.find("\"fault_addr\": 16\n"), std::string::npos);
  EXPECT_NE(r.find("before the 120th"), std::string::npos);
  EXPECT_NE(r.find("\"frames\":[{\"i\":0,"), std::string::npos);
  // The build has symbols: the faulting function is named in the walk.
  EXPECT_NE(r.find("crash_test_tick"), std::string::npos) << r;
  expect_machine_sections(r);
  std::string copy = find_copy(dir_);
  ASSERT_FALSE(copy.empty());
  // The preserved copy must match the last report byte for byte, so either file can be read after
  // a crash.
  EXPECT_EQ(text_of(copy), r);
}

TEST_F(CrashReport, AbortGives134) {
  EXPECT_EXIT(
      {
        child_start(dir_);
        abort();
      },
      testing::ExitedWithCode(134), "\n\\*\\*\\* CRASH \\(signal 6\\) in recomp func: \\(unknown\\) \\*\\*\\*\n"
                                     "  CpuState: A=0000 X=0000");
  std::string r = report();
  EXPECT_TRUE(valid_json(r)) << r;
  EXPECT_NE(r.find("\"reason\": \"signal\""), std::string::npos);
  // The report names its signal; abort() sends it to the process itself.
  EXPECT_EQ(r.find("\"seh\": null,"), std::string::npos) << r;
  EXPECT_NE(r.find("  \"seh\": {\n    \"code\": 6,\n"), std::string::npos) << r;
  EXPECT_NE(r.find("\"signal\": \"SIGABRT\",\n    \"sent_by_pid\": "), std::string::npos) << r;
  // An abort is no memory access, so a fault address must not appear.
  EXPECT_EQ(r.find("\"fault_addr\""), std::string::npos) << r;
  EXPECT_FALSE(find_copy(dir_).empty());
}

// A fault signal sent by another process is reported as sent, with the
// sender, not as a memory access at an address made of the sender's pid.
TEST_F(CrashReport, SignalSentByAnotherProcessNamesTheSender) {
  // Worked out before the child starts, so that the helper can write the file and the parent can
  // read it afterwards under the same path.
  const std::string pid_file = dir_ + "/helper.pid";
  EXPECT_EXIT(
      {
        child_start(dir_);
        const pid_t me = getpid();
        const pid_t helper = fork();
        if (helper == 0) {
          const std::string text = std::to_string(getpid());
          // The pid is written before the signal goes out. The target ends on receiving it, and
          // the parent may read the file straight away.
          qmtest::write_file(pid_file, text.data(), text.size());
          kill(me, SIGSEGV);
          // The helper is a fork and has inherited the exit handlers. _exit skips them, so it does
          // not write a report of its own into the same folder.
          _exit(0);
        }
        for (;;) pause();
      },
      testing::ExitedWithCode(128 + SIGSEGV),
      "\\*\\*\\* CRASH \\(signal 11\\).*sent by process [0-9]+ \\(uid [0-9]+\\), not a fault of this process");
  std::string helper = text_of(pid_file);
  ASSERT_FALSE(helper.empty());
  std::string r = report();
  EXPECT_TRUE(valid_json(r)) << r;
  // The helper runs under the same user as the test, so the parent's getuid() gives the expected
  // sender uid.
  EXPECT_NE(r.find("\"signal\": \"SIGSEGV\",\n    \"sent_by_pid\": " + helper + ",\n    \"sent_by_uid\": " +
                   std::to_string(getuid()) + "\n  },"),
            std::string::npos)
      << r;
  EXPECT_EQ(r.find("\"access\""), std::string::npos) << r;
  EXPECT_EQ(r.find("\"fault_addr\""), std::string::npos) << r;
}

// The guest probe feeds the CPU line, status, work RAM and call stack.
uint8_t g_test_wram[0x20000];
// Ordered from the outermost call to the innermost. The null entry stands for a frame without a
// name and must be reported as "?".
const char *const g_test_stack[] = {"outer_fn", nullptr, "inner_fn"};
// Sets only some of the fields. Y, S, D, DB, PB, x and e are left alone, and the test expects
// zeros for them.
void test_probe(CrashGuestInfo *g) {
  g->A = 0x1234;
  g->X = 0xBEEF;
  g->P = 0x30;
  g->m = 1;
  g->frame = 77;
  g->main_cycles = 5120;
  g->wram = g_test_wram;
  g->stack_top = 3;
  g->last_func = "inner_fn";
  g->stack = g_test_stack;
  g->stack_count = 3;
}

TEST_F(CrashReport, GuestProbeSections) {
  EXPECT_EXIT(
      {
        child_start(dir_);
        g_test_wram[0x100] = 9;
        g_test_wram[0x18000] = 0xAB;
        crash_set_guest_probe(test_probe);
        raise(SIGABRT);
      },
      testing::ExitedWithCode(134),
      "in recomp func: inner_fn \\*\\*\\*\n  CpuState: A=1234 X=BEEF Y=0000 S=0000 D=0000 DB=00 PB=00 "
      "P=30 m=1 x=0 e=0\n");
  std::string r = report();
  EXPECT_TRUE(valid_json(r)) << r;
  EXPECT_NE(r.find("    \"frame\": 77,\n    \"main_cycles\": 5120,"), std::string::npos);
  // The console line prints registers in hexadecimal, the report in decimal: 0x1234 is 4660 and
  // 0xBEEF is 48879.
  EXPECT_NE(r.find("\"A\": 4660, \"X\": 48879"), std::string::npos);
  EXPECT_NE(r.find("\"GameMode_0100\": [9,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0],"), std::string::npos);
  // Work RAM starts at 7E0000, so offset 0x18000 in the array is address 7F8000, and the 0xAB
  // stored there reads as 171.
  EXPECT_NE(r.find("\"init_sig_7F8000\": [171,0,0,0]\n  },"), std::string::npos);
  // The report lists frames innermost first, the reverse of g_test_stack.
  EXPECT_NE(r.find("\"top\": 3,\n    \"last_func\": \"inner_fn\",\n    \"frames\": "
                   "[\"inner_fn\",\"?\",\"outer_fn\"]\n  },"),
            std::string::npos);
}

// A folder with the report's name makes opening the file for writing fail, even for a user who may
// write anywhere. The failure goes to stderr and must not change the exit code.
TEST_F(CrashReport, UnwritableFolderReportsOnce) {
  EXPECT_EXIT(
      {
        child_start(dir_);
        mkdir("last_run_report.json", 0755);  // a folder in the report's place
        exit(0);
      },
      testing::ExitedWithCode(0), "\\[post_mortem\\] cannot write last_run_report.json: ");
}

}  // namespace
