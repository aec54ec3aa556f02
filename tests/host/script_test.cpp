// Input scripts: parsing with the exact messages, step timing, "until"
// timeouts, pokes and the host actions.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/cpu_state.h"
#include "host/script.h"
#include "host/script_buttons.h"
#include "support/test_support.h"

namespace {

std::string g_dir;

struct Recorder {
  std::vector<std::string> events;
} g_rec;

void rec_turbo(bool on) { g_rec.events.push_back(on ? "turbo on" : "turbo off"); }
bool rec_renderer() {
  g_rec.events.push_back("renderer");
  return true;
}
void rec_load(int slot) { g_rec.events.push_back("load " + std::to_string(slot)); }
void rec_reset() { g_rec.events.push_back("reset"); }

class ScriptTest : public ::testing::Test {
 protected:
  void SetUp() override {
    script_reset();
    g_rec.events.clear();
    std::memset(g_ram, 0, kWramSize);
    frame_counter = 0;
    ScriptHostOps ops{};
    ops.set_turbo = rec_turbo;
    ops.toggle_renderer = rec_renderer;
    ops.load_slot = rec_load;
    ops.console_reset = rec_reset;
    script_set_host_ops(&ops);
    if (g_dir.empty()) g_dir = qmtest::make_temp_dir("script");
  }
  void TearDown() override {
    script_reset();
    script_set_host_ops(nullptr);
  }
  // Loads the text as a script; returns what it printed to stderr.
  std::string load(const std::string &text, bool *ok = nullptr) {
    std::string path = g_dir + "/s" + std::to_string(counter_++) + ".txt";
    qmtest::write_file(path, text.data(), text.size());
    ::testing::internal::CaptureStderr();
    bool r = script_load(path.c_str());
    std::string err = ::testing::internal::GetCapturedStderr();
    if (ok) *ok = r;
    return err;
  }
  // Steps n frames; the pad bits of each.
  std::vector<uint32_t> steps(int n) {
    std::vector<uint32_t> out;
    for (int i = 0; i < n && !script_finished(); i++) {
      out.push_back(script_step());
      frame_counter++;
    }
    return out;
  }
  int counter_ = 0;
};

TEST_F(ScriptTest, PressTimingLeavesOneEmptyFrameBetweenPresses) {
  load("press a 3\npress b\n");
  auto pads = steps(6);
  std::vector<uint32_t> want = {0x100, 0x100, 0x100, 0, 0x1, 0};
  EXPECT_EQ(pads, want);
  EXPECT_EQ(script_connection_bits(), 1u);
}

TEST_F(ScriptTest, WaitThenQuitEndsOnTheEleventhStep) {
  std::string err = load("wait 10\nquit\n");
  EXPECT_NE(err.find("script: loaded 1 entries from '"), std::string::npos) << err;
  for (int i = 0; i < 10; i++) {
    EXPECT_EQ(script_step(), 0u);
    EXPECT_FALSE(script_finished()) << "step " << i + 1;
    frame_counter++;
  }
  ::testing::internal::CaptureStderr();
  script_step();
  std::string out = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(script_finished());
  EXPECT_FALSE(script_timed_out());
  EXPECT_EQ(out, "script f=10 quit\n");
}

TEST_F(ScriptTest, UntilTimesOutOnTheThirdMismatchingFrame) {
  load("until 100 == 5 2\nquit\n");
  ::testing::internal::CaptureStderr();
  script_step();
  script_step();
  EXPECT_FALSE(script_finished());
  script_step();
  std::string out = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(script_finished());
  EXPECT_TRUE(script_timed_out());
  EXPECT_EQ(out, "script f=0 until 00100 timed out after 2 frames\n");
}

TEST_F(ScriptTest, UntilSucceedsAndGoesOnInTheSameStep) {
  load("until16 200 != 0\npress start\n");
  EXPECT_EQ(script_step(), 0u);
  frame_counter = 7;
  g_ram[0x201] = 0x12;
  ::testing::internal::CaptureStderr();
  uint32_t pad = script_step();
  std::string out = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(out, "script f=7 until 00200 ok after 1 frames\n");
  EXPECT_EQ(pad, 0x8u);
}

TEST_F(ScriptTest, ParsingMessagesAndBadLines) {
  struct Case {
    const char *line;
    const char *message;  // exact stderr of the line alone ("" = silent)
    int entries;
  } cases[] = {
      {"until 7e0100 == 5", "script: bad until line: until 7e0100 == 5\n", 0},
      {"until16 1FFFF == 0", "script: bad until16 line: until16 1FFFF == 0\n", 0},
      {"until 100 <> 5", "script: bad until line: until 100 <> 5\n", 0},
      {"until 100 ==", "script: bad until line: until 100 ==\n", 0},
      {"until 1FFFF == 0", "script: loaded 1 entries from '", 1},
      {"poke 10 abc", "", 0},
      {"poke 1FFFF 0102", "", 0},
      {"poke 10 zz", "", 0},
      {"frobnicate 1 2", "script: unknown command 'frobnicate'\n", 0},
      {"press q", "script: unknown button 'q'\n", -1},
      {"# only a comment", "", 0},
      {"   ", "", 0},
  };
  for (const Case &c : cases) {
    script_reset();
    std::string err = load(std::string(c.line) + "\n");
    if (c.entries == 1) {
      EXPECT_EQ(err.rfind(c.message, 0), 0u) << c.line << ": " << err;
      EXPECT_EQ(script_entry_count(), 1) << c.line;
    } else if (c.entries == 0) {
      EXPECT_EQ(err, c.message) << c.line;
      EXPECT_EQ(script_entry_count(), 0) << c.line;
    } else {
      EXPECT_EQ(err.rfind(c.message, 0), 0u) << c.line << ": " << err;
    }
  }
}

TEST_F(ScriptTest, MalformedTurboOrRendererEndsAsTimedOut) {
  std::string err = load("press a\nturbo maybe\n");
  EXPECT_EQ(err.rfind("script: expected 'turbo on' or 'turbo off': turbo maybe\n", 0), 0u) << err;
  EXPECT_TRUE(script_finished());
  EXPECT_TRUE(script_timed_out());
  EXPECT_EQ(script_step(), 0u);

  script_reset();
  err = load("renderer flip\n");
  EXPECT_EQ(err, "script: expected 'renderer toggle': renderer flip\n");
  EXPECT_TRUE(script_timed_out());
}

TEST_F(ScriptTest, ButtonsPlayerTwoAndLoadstateSlot) {
  load("press p2:start\nloadstate 18\n");
  const ScriptEntry *e = script_entry(0);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->kind, 0x8000u);
  EXPECT_EQ(script_connection_bits(), 2u);
  EXPECT_EQ(script_entry(1)->kind, kScriptLoadState | 2u);
  EXPECT_EQ(script_parse_buttons("a+b"), 0x101u);
  EXPECT_EQ(script_parse_buttons("a++b"), 0u);
  EXPECT_EQ(script_parse_buttons("l,r|x"), 0xE00u);
  EXPECT_EQ(script_parse_buttons("a+"), 0x100u);
  steps(3);
  std::vector<std::string> want = {"load 2"};
  EXPECT_EQ(g_rec.events, want);
}

TEST_F(ScriptTest, PokesForcepokesAndActions) {
  load("poke 10 abcd\npokefor 20 01 2\nforcepoke 1FFFE 5566\nturbo on\nrenderer toggle\nreset\n"
       "turbo off\n");
  ::testing::internal::CaptureStderr();
  steps(12);
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(g_ram[0x10], 0xAB);
  EXPECT_EQ(g_ram[0x11], 0xCD);
  EXPECT_EQ(g_ram[0x20], 0x01);
  EXPECT_EQ(g_ram[0x1FFFE], 0x55);
  EXPECT_EQ(g_ram[0x1FFFF], 0x66);
  // The pin holds: clobbered bytes come back at the next step.
  g_ram[0x1FFFE] = 0;
  script_apply_forcepokes();
  EXPECT_EQ(g_ram[0x1FFFE], 0x55);
  std::vector<std::string> want = {"turbo on", "renderer", "reset", "turbo off"};
  EXPECT_EQ(g_rec.events, want);
  EXPECT_NE(err.find("turbo on\n"), std::string::npos);
  EXPECT_NE(err.find("renderer=new\n"), std::string::npos);
  EXPECT_FALSE(script_finished());
}

TEST_F(ScriptTest, PokeForRepeatsOnEachOfItsFrames) {
  load("pokefor 30 07 3\n");
  for (int i = 0; i < 3; i++) {
    g_ram[0x30] = 0;
    script_step();
    EXPECT_EQ(g_ram[0x30], 7) << "frame " << i;
  }
  g_ram[0x30] = 0;
  script_step();
  EXPECT_EQ(g_ram[0x30], 0);
}

TEST_F(ScriptTest, MissingFileIsReported) {
  ::testing::internal::CaptureStderr();
  bool ok = script_load("/nonexistent/dir/script.txt");
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_FALSE(ok);
  EXPECT_EQ(err, "script: cannot open '/nonexistent/dir/script.txt'\n");
  EXPECT_FALSE(script_active());
  EXPECT_EQ(script_step(), 0u);
}

TEST_F(ScriptTest, WaitsAfterTheLastEntryDoNothing) {
  load("press x\nwait 100\n");
  EXPECT_EQ(script_entry_count(), 1);
  EXPECT_EQ(script_step(), 0x200u);
  for (int i = 0; i < 5; i++) EXPECT_EQ(script_step(), 0u);
  EXPECT_FALSE(script_finished());
}

}  // namespace
