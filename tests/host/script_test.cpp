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

// Runs the input script engine through its public calls and checks the text it prints, the pad
// bits each step returns and its effect on work RAM and the host. A typical test writes a script
// to a file, loads it, steps it frame by frame and compares the results. The script engine, work
// RAM and frame counter are process-wide, so the fixture resets them before each test and detaches
// the host afterwards. Host actions go to a recorder that keeps their order. The scratch folder
// below is made by the first test and shared by the later ones.
std::string g_dir;

// Stands in for the host. The callbacks append to one list, so a test can check the order of
// different actions as well as their number. It is global because the host ops are plain function
// pointers without a context argument.
struct Recorder {
  std::vector<std::string> events;
  bool load_ok = true;  // what the host's slot load answers
} g_rec;

void rec_turbo(bool on) { g_rec.events.push_back(on ? "turbo on" : "turbo off"); }
// The returned true is what the script log later shows as "renderer=new".
bool rec_renderer() {
  g_rec.events.push_back("renderer");
  return true;
}
bool rec_load(int slot) {
  g_rec.events.push_back("load " + std::to_string(slot));
  return g_rec.load_ok;
}
void rec_reset() { g_rec.events.push_back("reset"); }

class ScriptTest : public ::testing::Test {
 protected:
  // Leaves nothing of the previous test behind: a leftover script, recorded event or failing
  // load_ok would change the next result. Tests rely on the zeroed RAM, for example to make an
  // "until" comparison fail, and on frame_counter starting at 0, because messages print it as
  // "f=".
  void SetUp() override {
    script_reset();
    g_rec.events.clear();
    g_rec.load_ok = true;
    std::memset(g_ram, 0, kWramSize);
    frame_counter = 0;
    ScriptHostOps ops{};
    ops.set_turbo = rec_turbo;
    ops.toggle_renderer = rec_renderer;
    ops.load_slot = rec_load;
    ops.console_reset = rec_reset;
    script_set_host_ops(&ops);
    // Made once per process. Each test gets a new fixture whose counter_ restarts at 0, so later
    // tests write s0.txt, s1.txt and so on over the earlier ones.
    if (g_dir.empty()) g_dir = qmtest::make_temp_dir("script");
  }
  void TearDown() override {
    script_reset();
    script_set_host_ops(nullptr);
  }
  // Loads the text as a script; returns what it printed to stderr.
  std::string load(const std::string &text, bool *ok = nullptr) {
    std::string path = g_dir + "/s" + std::to_string(counter_++) + ".txt";
    // Written before the capture starts, so the returned text holds just what script_load prints.
    // GoogleTest allows one stderr capture at a time, so a test must not call load() while its own
    // capture is open.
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
    // Stops early once the script has finished, so the result can be shorter than n. Comparing the
    // whole vector therefore also checks that the script did not end too soon.
    for (int i = 0; i < n && !script_finished(); i++) {
      out.push_back(script_step());
      // Advanced after the step, so the first step runs as frame 0, the second as frame 1.
      frame_counter++;
    }
    return out;
  }
  int counter_ = 0;
};

TEST_F(ScriptTest, PressTimingLeavesOneEmptyFrameBetweenPresses) {
  load("press a 3\npress b\n");
  auto pads = steps(6);
  // Three frames of a (0x100), one empty frame, one frame of b (0x1), then empty again. Without
  // the gap, two presses of the same button in a row would look like one long press. A press
  // without a count lasts one frame.
  std::vector<uint32_t> want = {0x100, 0x100, 0x100, 0, 0x1, 0};
  EXPECT_EQ(pads, want);
  EXPECT_EQ(script_connection_bits(), 1u);
}

TEST_F(ScriptTest, WaitThenQuitEndsOnTheEleventhStep) {
  std::string err = load("wait 10\nquit\n");
  // The wait is no entry of its own: it becomes the delay of the quit after it, so two lines load
  // as one entry.
  EXPECT_NE(err.find("script: loaded 1 entries from '"), std::string::npos) << err;
  for (int i = 0; i < 10; i++) {
    EXPECT_EQ(script_step(), 0u);
    EXPECT_FALSE(script_finished()) << "step " << i + 1;
    frame_counter++;
  }
  ::testing::internal::CaptureStderr();
  // Ten steps used up the delay and moved frame_counter from 0 to 10, so quit runs on the eleventh
  // step and reports f=10.
  script_step();
  std::string out = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(script_finished());
  EXPECT_FALSE(script_timed_out());
  EXPECT_EQ(out, "script f=10 quit\n");
}

// Address 100 holds 0, so the comparison with 5 fails on each step. A timeout of 2 tolerates two
// failing frames and the third ends the run. The steps are called directly, so frame_counter stays
// 0 and the message says f=0.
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
  // Sets the second byte of the 16-bit value at 200. A comparison of one byte would still see 0
  // and go on waiting.
  g_ram[0x201] = 0x12;
  ::testing::internal::CaptureStderr();
  uint32_t pad = script_step();
  std::string out = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(out, "script f=7 until 00200 ok after 1 frames\n");
  // The press of start (0x8) comes back from the very step in which the condition held; no frame
  // is lost between the two commands.
  EXPECT_EQ(pad, 0x8u);
}

TEST_F(ScriptTest, GoodLinesLoadWithOneLine) {
  struct Case {
    const char *line;
    int entries;
  } cases[] = {
      {"until 1FFFF == 0", 1},       {"until16 1FFFE != FFFF 0", 1}, {"# only a comment", 0},
      {"   ", 0},                    {"press a 0", 1},              {"wait 2147483647\nquit", 1},
      {"pokefor 10 01 -3", 1},       {"loadstate 19", 1},   {"poke 1FFFE 0102", 1},
      {"dump start_01", 1},          {"press a+b 3 # both", 1},     {"until 0x100 == 0x5", 1},
  };
  for (const Case &c : cases) {
    script_reset();
    bool ok = false;
    std::string err = load(std::string(c.line) + "\n", &ok);
    EXPECT_TRUE(ok) << c.line << ": " << err;
    EXPECT_EQ(script_entry_count(), c.entries) << c.line;
    // rfind with position 0 matches only at the start of the text, so nothing may be printed
    // before the "loaded" line.
    if (c.entries)
      EXPECT_EQ(err.rfind("script: loaded ", 0), 0u) << c.line << ": " << err;
    else  // said, so an empty script is not taken for a working one
      EXPECT_NE(err.find("holds no commands; the run goes on without a script\n"), std::string::npos) << c.line;
  }
  script_reset();
  load("pokefor 10 01 -3\n");
  // A pokefor count below 1 is accepted and raised to one frame, unlike the negative counts of
  // press and wait, which are refused.
  EXPECT_EQ(script_entry(0)->frames, 1);
}

// Every bad line stops the load with its line number, and nothing of the
// script is left to run.
TEST_F(ScriptTest, BadLinesStopTheLoadNamingTheLine) {
  struct Case {
    const char *text;
    const char *message;  // exact stderr
  } cases[] = {
      {"until 7e0100 == 5", "script: line 1: bad address '7e0100' (hexadecimal, 1 byte below 20000)\n"},
      {"quit\nuntil16 1FFFF == 0",
       "script: line 2: bad address '1FFFF' (hexadecimal, 2 bytes below 20000)\n"},
      {"until 100 <> 5", "script: line 1: bad operator '<>' (== or !=)\n"},
      {"until 100 ==",
       "script: line 1: missing argument (until ADDR ==|!= VALUE [TIMEOUT]): until 100 ==\n"},
      {"until 100 == 1FF", "script: line 1: bad value '1FF' (hexadecimal, 0 to FF)\n"},
      {"until 100 == 5 -1", "script: line 1: bad timeout '-1' (0 to 2147483647 frames)\n"},
      {"until 100 == 5 99999999999999999999",
       "script: line 1: bad timeout '99999999999999999999' (0 to 2147483647 frames)\n"},
      {"poke 10 abc", "script: line 1: bad bytes 'abc' (an even number of hexadecimal digits)\n"},
      {"poke 10 zz", "script: line 1: bad bytes 'zz' (an even number of hexadecimal digits)\n"},
      {"poke 1FFFF 0102", "script: line 1: 2 bytes at 1FFFF run past the end of work RAM (1FFFF)\n"},
      {"poke 20000 01", "script: line 1: bad address '20000' (hexadecimal, 0 to 1FFFF)\n"},
      {"poke 100000000 01", "script: line 1: bad address '100000000' (hexadecimal, 0 to 1FFFF)\n"},
      {"poke 10", "script: line 1: missing argument (poke ADDR HEX): poke 10\n"},
      {"pokefor 10 01 3x", "script: line 1: bad frame count '3x'\n"},
      {"frobnicate 1 2", "script: line 1: unknown command 'frobnicate'\n"},
      {"press a\n\n# c\npress q", "script: line 4: unknown button 'q'\n"},
      {"press a++b", "script: line 1: bad button list 'a++b'\n"},
      {"press p3:a", "script: line 1: unknown button 'p3:a'\n"},
      {"press", "script: line 1: missing argument (press BUTTONS [FRAMES]): press\n"},
      {"press a 3 5", "script: line 1: too many arguments (press BUTTONS [FRAMES]): press a 3 5\n"},
      {"press a -2", "script: line 1: bad frame count '-2' (0 to 2147483647)\n"},
      {"wait -5", "script: line 1: bad frame count '-5' (0 to 2147483647)\n"},
      {"wait 12345678901234567890",
       "script: line 1: bad frame count '12345678901234567890' (0 to 2147483647)\n"},
      {"wait 10x", "script: line 1: bad frame count '10x' (0 to 2147483647)\n"},
      {"wait", "script: line 1: missing argument (wait FRAMES): wait\n"},
      {"wait 2000000000\nwait 2000000000\nquit",
       "script: line 2: waits add up to more than 2147483647 frames\n"},
      {"loadstate -1", "script: line 1: bad slot '-1' (0 to 19)\n"},
      {"loadstate 20", "script: line 1: bad slot '20' (0 to 19)\n"},
      {"loadstate 2147483647", "script: line 1: bad slot '2147483647' (0 to 19)\n"},
      {"quit now", "script: line 1: too many arguments (quit): quit now\n"},
      {"dump ../x", "script: line 1: bad dump name '../x' (1 to 63 characters, no path separator, no '..')\n"},
      {"dump a/b", "script: line 1: bad dump name 'a/b' (1 to 63 characters, no path separator, no '..')\n"},
      {"dump a\\b", "script: line 1: bad dump name 'a\\b' (1 to 63 characters, no path separator, no '..')\n"},
      {"dump ..", "script: line 1: bad dump name '..' (1 to 63 characters, no path separator, no '..')\n"},
      {"dump", "script: line 1: missing argument (dump NAME): dump\n"},
  };
  for (const Case &c : cases) {
    script_reset();
    // Starts as true, so the check below passes only if load() stored a failure.
    bool ok = true;
    std::string err = load(std::string(c.text) + "\n", &ok);
    EXPECT_FALSE(ok) << c.text;
    EXPECT_EQ(err, c.message) << c.text;
    // Matters most for texts whose earlier lines are good, such as "quit" before a bad until16:
    // the entry already parsed must be dropped as well.
    EXPECT_FALSE(script_active()) << c.text;
    EXPECT_EQ(script_entry_count(), 0) << c.text;
  }
}

TEST_F(ScriptTest, LinesLongerThanTheBufferAreErrors) {
  // 255 characters are the most a line holds; the comment makes it harmless.
  std::string longest = "quit #" + std::string(249, 'x');
  ASSERT_EQ(longest.size(), 255u);
  bool ok = false;
  load(longest + "\n", &ok);
  EXPECT_TRUE(ok);
  EXPECT_EQ(script_entry_count(), 1);
  // The extra "y" makes 256 characters, refused with either line ending. With the empty ending the
  // following "quit" joins the same line, which makes it 260 characters long.
  for (const char *end : {"\n", "\r\n", ""}) {
    script_reset();
    std::string err = load("press a\n" + longest + "y" + end + "quit\n", &ok);
    EXPECT_FALSE(ok);
    EXPECT_EQ(err, "script: line 2: line longer than 255 characters\n");
  }
  // A long line used to continue as the next read: its tail is no command.
  script_reset();
  std::string err = load("press a #" + std::string(300, 'x') + "quit\n", &ok);
  EXPECT_FALSE(ok);
  EXPECT_EQ(script_entry_count(), 0);
}

// A folder and a link to nothing are refused with what they are; a name
// with nothing at it is named alone.
TEST_F(ScriptTest, AFolderOrADanglingLinkIsRefusedWithItsReason) {
  const std::string dangling = g_dir + "/dangling.txt";
  // The target is never created, so the link dangles; the third case below names that same absent
  // path directly.
  ASSERT_EQ(symlink((g_dir + "/nowhere.txt").c_str(), dangling.c_str()), 0);
  const struct {
    std::string path, said;
  } cases[] = {
      {g_dir, "script: cannot open '" + g_dir + "': a folder, not a regular file\n"},
      {dangling, "script: cannot open '" + dangling + "': a link to nothing\n"},
      {g_dir + "/nowhere.txt", "script: cannot open '" + g_dir + "/nowhere.txt'\n"},
  };
  for (const auto &c : cases) {
    ::testing::internal::CaptureStderr();
    bool ok = script_load(c.path.c_str());
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_FALSE(ok) << c.path;
    EXPECT_EQ(err, c.said);
  }
  // The folder outlives this test, and symlink fails if the name exists, so a repeated run in the
  // same process needs the link gone.
  std::remove(dangling.c_str());
}

// Waits delay the command after them: a script of waits alone runs
// nothing, and says that it holds only waits.
TEST_F(ScriptTest, WaitsAloneAreSaidToBeWaitsAlone) {
  for (const char *text : {"wait 5\n", "wait 5\n# then nothing\nwait 0\n"}) {
    script_reset();
    bool ok = false;
    std::string err = load(text, &ok);
    EXPECT_TRUE(ok) << text;
    EXPECT_EQ(script_entry_count(), 0) << text;
    EXPECT_NE(err.find("holds only waits, with no command after them; the run goes on without a script\n"),
              std::string::npos)
        << text << err;
    EXPECT_EQ(err.find("holds no commands"), std::string::npos) << text << err;
  }
}

TEST_F(ScriptTest, LargeWaitsAddUpWithoutWrapping) {
  load("wait 2000000000\nwait 147483647\npress a\n");
  ASSERT_EQ(script_entry_count(), 1);
  // 2000000000 + 147483647 is exactly 2147483647, the largest 32-bit signed value and the largest
  // sum accepted. One frame more would be refused at load.
  EXPECT_EQ(script_entry(0)->delay, 2147483647);
  for (int i = 0; i < 1000; i++) ASSERT_EQ(script_step(), 0u);
}

TEST_F(ScriptTest, ButtonsPlayerTwoAndLoadstateSlot) {
  load("press p2:start\nloadstate 18\n");
  const ScriptEntry *e = script_entry(0);
  ASSERT_NE(e, nullptr);
  // For a press, kind holds the pad bits. Player two's buttons sit 12 bits above player one's:
  // start is 0x8, and 0x8 shifted left by 12 is 0x8000.
  EXPECT_EQ(e->kind, 0x8000u);
  EXPECT_EQ(script_connection_bits(), 2u);
  // For loadstate, kind combines the command's flag with the slot number in the low bits.
  EXPECT_EQ(script_entry(1)->kind, kScriptLoadState | 18u);
  EXPECT_EQ(script_parse_buttons("a+b"), 0x101u);
  EXPECT_EQ(script_parse_buttons("a++b"), 0u);
  EXPECT_EQ(script_parse_buttons("l,r|x"), 0xE00u);
  // A separator at the end is tolerated, while an empty name between two separators makes the
  // whole list 0.
  EXPECT_EQ(script_parse_buttons("a+"), 0x100u);
  // One frame for the press, one empty frame after it, and the load on the third.
  steps(3);
  std::vector<std::string> want = {"load 18"};
  EXPECT_EQ(g_rec.events, want);
  EXPECT_FALSE(script_failed());
}

// A slot that is empty or refused ends the run (with status 1): what follows
// was written for the loaded state.
TEST_F(ScriptTest, AStateThatDoesNotLoadEndsTheRun) {
  g_rec.load_ok = false;
  load("loadstate 3\npress a 5\nquit\n");
  ::testing::internal::CaptureStderr();
  // steps() returns as soon as the failed load finishes the script, so the press and the quit are
  // not reached.
  steps(3);
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(script_finished());
  EXPECT_TRUE(script_failed());
  EXPECT_FALSE(script_timed_out());
  // The message gives the slot as the script wrote it, counted from 0, and again as "Slot 04",
  // counted from 1.
  EXPECT_STREQ(script_end_reason(), "script loadstate 3 (Slot 04) failed");
  EXPECT_NE(err.find("loadstate 3 (Slot 04): the state was not loaded (missing or refused); stopping"),
            std::string::npos)
      << err;
  std::vector<std::string> want = {"load 3"};
  EXPECT_EQ(g_rec.events, want);
}

TEST_F(ScriptTest, PokesForcepokesAndActions) {
  load("poke 10 abcd\npokefor 20 01 2\nforcepoke 1FFFE 5566\nturbo on\nrenderer toggle\nreset\n"
       "turbo off\n");
  ::testing::internal::CaptureStderr();
  // More steps than the seven commands need; the surplus ones find nothing left to run.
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
  // Running out of commands does not finish a script; this one has no quit, timeout or failed load
  // to end it.
  EXPECT_FALSE(script_finished());
}

TEST_F(ScriptTest, PokeForRepeatsOnEachOfItsFrames) {
  load("pokefor 30 07 3\n");
  for (int i = 0; i < 3; i++) {
    // Cleared before each step, so a 7 afterwards proves that this step wrote it. The fourth step
    // leaves the 0 alone, because the count of 3 is used up.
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
  // Stepping is still allowed after a failed load and presses nothing.
  EXPECT_EQ(script_step(), 0u);
}

TEST_F(ScriptTest, WaitsAfterTheLastEntryDoNothing) {
  load("press x\nwait 100\n");
  // The trailing wait has no command to delay, so it adds no entry, and the script stays
  // unfinished after the press.
  EXPECT_EQ(script_entry_count(), 1);
  EXPECT_EQ(script_step(), 0x200u);
  for (int i = 0; i < 5; i++) EXPECT_EQ(script_step(), 0u);
  EXPECT_FALSE(script_finished());
}

}  // namespace
