// The main loop through the real program: Turbo presentation and the frames
// after it, RUN_FRAMES, the state trace and the frame-timing report; the
// input word on its own.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "host/main_loop.h"
#include "support/nonregular_files.h"
#include "support/program_run.h"
#include "support/test_support.h"

namespace {

using qmtest::RunResult;
using qmtest::run_program;
using qmtest::text_of;
using qmtest::write_script;

// Frame numbers of a present log ("present,frame,alpha,crc32,luma").
std::vector<int> presented_frames(const std::string &path) {
  std::vector<int> frames;
  std::istringstream in(text_of(path));
  std::string line;
  std::getline(in, line);  // header
  while (std::getline(in, line)) {
    int present = 0, frame = 0;
    if (std::sscanf(line.c_str(), "%d,%d", &present, &frame) == 2) frames.push_back(frame);
  }
  return frames;
}

TEST(MainLoop, SkipRenderUnderTurbo) {
  EXPECT_FALSE(main_loop_skip_render(true, 16));
  EXPECT_FALSE(main_loop_skip_render(true, 32));
  for (uint32_t f = 17; f < 32; f++) EXPECT_TRUE(main_loop_skip_render(true, f)) << f;
  EXPECT_FALSE(main_loop_skip_render(false, 17));
}

TEST(MainLoop, InputWordCarriesPortsScriptAndConnections) {
  // Player 1 A, player 2's stick Up, the script's player-2 Start.
  uint32_t w = main_loop_input_word(0x100, 0x10, 0x8000, 0, false, false);
  EXPECT_EQ(w, 0x100u | (0x10u << 12) | 0x8000u);
  EXPECT_EQ(main_loop_input_word(0, 0, 0, 0, true, false), 1u << 30);
  EXPECT_EQ(main_loop_input_word(0, 0, 0, 2, false, false), 1u << 31);
  EXPECT_EQ(main_loop_input_word(0, 0, 0, 1, false, true), (1u << 30) | (1u << 31));
  // Bits above the two pads never leak in from the pad words.
  EXPECT_EQ(main_loop_input_word(0xFF000000u, 0, 0x0F000000u, 0, false, false), 0u);
}

TEST(MainLoop, TurboPresentsEverySixteenthFrame) {
  std::string dir = qmtest::make_temp_dir("loop_turbo");
  std::string script = dir + "/turbo.txt";
  qmtest::write_file(script, "turbo on\n", 9);
  std::string log = dir + "/presents.csv";
  RunResult r = run_program(dir, {"--script", script, qmtest::fixture_rom("hello_lorom")},
                            {"QUILLMOOR_RUN_FRAMES=40", "QUILLMOOR_PRESENT_LOG=" + log});
  EXPECT_EQ(r.status, 0) << r.out;
  std::vector<int> want = {16, 32};
  EXPECT_EQ(presented_frames(log), want);
  EXPECT_NE(r.out.find("video totals: simulations=40 presentations=2"), std::string::npos) << r.out;
}

TEST(MainLoop, RunFramesOneEndsAfterTheFirstFrame) {
  std::string dir = qmtest::make_temp_dir("loop_one");
  std::string log = dir + "/presents.csv";
  RunResult r = run_program(dir, {"--no-launcher", qmtest::fixture_rom("hello_lorom")},
                            {"QUILLMOOR_RUN_FRAMES=1", "QUILLMOOR_PRESENT_LOG=" + log});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("exit: RUN_FRAMES reached after 1 frames"), std::string::npos) << r.out;
  std::vector<int> want = {1};
  EXPECT_EQ(presented_frames(log), want);
}

TEST(MainLoop, StateTraceIsTheSameOnEveryRunOfAScript) {
  std::string trace[2];
  for (int i = 0; i < 2; i++) {
    std::string dir = qmtest::make_temp_dir("loop_trace");
    std::string script = dir + "/s.txt";
    std::string text = "press start 3\nwait 5\npress a+b 4\npoke 20 beef\nwait 30\nquit\n";
    qmtest::write_file(script, text.data(), text.size());
    std::string path = dir + "/trace.csv";
    RunResult r = run_program(dir, {"--script", script, qmtest::fixture_rom("hello_lorom")},
                              {"QUILLMOOR_STATE_TRACE=" + path, "QUILLMOOR_STATE_TRACE_START_FRAME=2"});
    EXPECT_EQ(r.status, 0) << r.out;
    trace[i] = text_of(path);
  }
  ASSERT_FALSE(trace[0].empty());
  EXPECT_EQ(trace[0], trace[1]);
  // One line per frame from frame 2: frame, work-RAM CRC and the registers.
  EXPECT_EQ(trace[0].rfind("2,", 0), 0u) << trace[0].substr(0, 80);
  unsigned frame, crc, a, x, y, s, d, db, pb, p;
  ASSERT_EQ(std::sscanf(trace[0].c_str(), "%u,%8x,%4x,%4x,%4x,%4x,%4x,%2x,%2x,%2x", &frame, &crc, &a, &x, &y, &s,
                        &d, &db, &pb, &p),
            10);
  size_t lines = 0;
  for (char c : trace[0]) lines += c == '\n';
  EXPECT_GE(lines, 40u);
}

TEST(MainLoop, FrameTimingReport) {
  std::string dir = qmtest::make_temp_dir("loop_timing");
  std::string path = dir + "/timing.csv";
  RunResult r = run_program(dir, {"--no-launcher", qmtest::fixture_rom("hello_lorom")},
                            {"QUILLMOOR_RUN_FRAMES=5", "QUILLMOOR_FRAME_TIMING=" + path});
  EXPECT_EQ(r.status, 0) << r.out;
  std::string t = text_of(path);
  EXPECT_EQ(t.rfind("frame,present_seconds,guest_periods,guest_ms,raster_ms,acquire_ms,compose_ms,present_ms,"
                    "trace_ms,hook_ms,events_ms,wait_ms\n",
                    0),
            0u)
      << t;
  size_t lines = 0;
  for (char c : t) lines += c == '\n';
  EXPECT_EQ(lines, 6u);
  EXPECT_NE(r.out.find("video profile: stage=deadline-wait count="), std::string::npos) << r.out;
}

// A FIFO, a folder or a link at the timing file's name or its temporary
// name: the run ends as asked, what is there stays (a link at the temporary
// name is only a name: taken away, the report written), the log names it.
TEST(MainLoop, ASpecialFileAtTheFrameTimingFilesNames) {
  for (const char *name : {"timing.csv", "timing.csv.tmp"}) {
    for (const qmtest::SpecialFile &special : qmtest::kSpecialFiles) {
      SCOPED_TRACE(std::string(name) + " as a " + special.kind);
      const std::string dir = qmtest::make_temp_dir("loop_timing_special");
      const std::string path = dir + "/timing.csv", at = dir + "/" + name;
      qmtest::make_special_file(special, at);
      const bool taken = std::strstr(name, ".tmp") && std::strstr(special.kind, "link");
      RunResult r = run_program(dir, {"--no-launcher", qmtest::fixture_rom("hello_lorom")},
                                {"QUILLMOOR_RUN_FRAMES=5", "QUILLMOOR_FRAME_TIMING=" + path});
      EXPECT_EQ(r.status, 0) << r.out;
      struct stat st;
      EXPECT_EQ(lstat(at.c_str(), &st) == 0, !taken);
      if (taken)
        EXPECT_EQ(text_of(path).rfind("frame,present_seconds,", 0), 0u);
      else
        EXPECT_NE(r.out.find("could not write frame timing file: " + path + " (" + at + ": " + special.reason + ")"),
                  std::string::npos)
            << r.out;
    }
  }
}

}  // namespace

// The frames Turbo does not show still run their picture pass, undrawn: on
// the animated fixture (HDMA colour ramp, sprites in time over, mid-frame
// writes) the first frames after Turbo is released show the pictures, and
// hold the memories, of a run without Turbo.
TEST(MainLoop, FramesAfterTurboAreThoseOfARunWithoutIt) {
  const struct {
    const char *name;
    const char *script;
  } runs[] = {
      {"plain", "wait 37\nwait 1\ndump a\nwait 1\ndump b\nquit\n"},
      {"turbo", "turbo on\nwait 37\nturbo off\nwait 1\ndump a\nwait 1\ndump b\nquit\n"},
  };
  std::string dumps[2];
  for (int i = 0; i < 2; i++) {
    SCOPED_TRACE(runs[i].name);
    std::string dir = qmtest::make_temp_dir(std::string("loop_turbo_") + runs[i].name);
    dumps[i] = dir + "/dumps";
    ASSERT_EQ(mkdir(dumps[i].c_str(), 0777), 0);
    RunResult r = run_program(
        dir, {"--script", write_script(dir, runs[i].script), qmtest::fixture_rom("motion_frames")},
        {"QUILLMOOR_DUMP_DIR=" + dumps[i]});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("script f=38 dump a ok\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("script f=39 dump b ok\n"), std::string::npos) << r.out;
  }
  for (const char *dump : {"a", "b"}) {
    for (const char *suffix : {".fb.bgrx", ".cgram.bin", ".wram.bin", ".oam.bin", ".vram.bin"}) {
      const auto plain = qmtest::read_file(dumps[0] + "/" + dump + suffix);
      ASSERT_FALSE(plain.empty()) << dump << suffix;
      EXPECT_TRUE(plain == qmtest::read_file(dumps[1] + "/" + dump + suffix)) << dump << suffix;
    }
  }
}
