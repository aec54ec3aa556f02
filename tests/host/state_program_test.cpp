// Save states through the real program: autosave at exit and at start-up,
// the script's "loadstate", and --resume-state, each putting the guest back
// where the saving run left it (the state trace of the continued run matches
// a run that never stopped, the frame number goes on from the state's). A save into a folder that cannot be written
// reports it and leaves the old slot file alone.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "support/program_run.h"
#include "support/test_support.h"

namespace {

using qmtest::RunResult;
using qmtest::run_program;
using qmtest::put_text;
using qmtest::text_of;

// The state trace's lines without their frame number: work-RAM CRC and the
// CPU registers after each frame.
std::vector<std::string> trace_rows(const std::string &path) {
  std::vector<std::string> rows;
  std::istringstream in(text_of(path));
  std::string line;
  while (std::getline(in, line)) {
    size_t comma = line.find(',');
    if (comma != std::string::npos) rows.push_back(line.substr(comma + 1));
  }
  return rows;
}

const char *kRom = "sched_irq";

// A run that never stops: the reference for the continued runs.
std::vector<std::string> reference_rows(int frames) {
  std::string dir = qmtest::make_temp_dir("state_prog_ref");
  std::string script = qmtest::write_script(dir, "wait " + std::to_string(frames) + "\nquit\n");
  RunResult r = run_program(dir, {"--script", script, qmtest::fixture_rom(kRom)},
                            {"QUILLMOOR_STATE_TRACE=" + dir + "/trace.csv"});
  EXPECT_EQ(r.status, 0) << r.out;
  return trace_rows(dir + "/trace.csv");
}

// The rows from frame `from` on match the reference's rows `ref_from` on.
void expect_continues(const std::vector<std::string> &rows, size_t from, const std::vector<std::string> &ref,
                      size_t ref_from, size_t count) {
  ASSERT_GE(rows.size(), from + count);
  ASSERT_GE(ref.size(), ref_from + count);
  for (size_t k = 0; k < count; k++) {
    std::string near;
    for (size_t j = ref_from > 2 ? ref_from - 2 : 0; j < ref_from + 3 && j < ref.size(); j++)
      near += "\n  ref " + std::to_string(j) + ": " + ref[j];
    for (size_t j = from > 2 ? from - 2 : 0; j < from + 3 && j < rows.size(); j++)
      near += "\n  run " + std::to_string(j) + ": " + rows[j];
    ASSERT_EQ(rows[from + k], ref[ref_from + k]) << "continued frame " << k << near;
  }
}

}  // namespace

TEST(StateProgram, AutosaveAndLoadstateContinueTheGuest) {
  const std::vector<std::string> ref = reference_rows(70);
  ASSERT_GE(ref.size(), 60u);

  // 1. Autosave: slot 0 written at exit after 30 frames.
  std::string dir = qmtest::make_temp_dir("state_prog_auto");
  put_text(dir + "/config.ini", "[General]\nAutosave = 1\n");
  std::string script = qmtest::write_script(dir, "wait 30\nquit\n");
  RunResult r = run_program(dir, {"--script", script, qmtest::fixture_rom(kRom)},
                            {"QUILLMOOR_STATE_TRACE=" + dir + "/trace1.csv"});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("*** Saving Slot 01: saves/save0.sav"), std::string::npos) << r.out;
  const std::vector<std::string> first = trace_rows(dir + "/trace1.csv");
  ASSERT_FALSE(first.empty());
  const size_t saved_after = first.size();  // frames the saving run ran
  struct stat st;
  ASSERT_EQ(stat((dir + "/saves/save0.sav").c_str(), &st), 0);
  EXPECT_NE(stat((dir + "/saves/save0.sav.tmp").c_str(), &st), 0) << "no temporary file stays behind";
  const std::vector<uint8_t> state = qmtest::read_file(dir + "/saves/save0.sav");

  // 2. Autosave at start-up: the run continues where the first one stopped.
  script = qmtest::write_script(dir, "wait 20\nquit\n");
  r = run_program(dir, {"--script", script, qmtest::fixture_rom(kRom)},
                  {"QUILLMOOR_STATE_TRACE=" + dir + "/trace2.csv"});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("*** Loading Slot 01: saves/save0.sav"), std::string::npos) << r.out;
  expect_continues(trace_rows(dir + "/trace2.csv"), 0, ref, saved_after, 15);

  // 3. The script's loadstate, a few frames into a run without autosave.
  std::string dir3 = qmtest::make_temp_dir("state_prog_script");
  mkdir((dir3 + "/saves").c_str(), 0755);
  qmtest::write_file(dir3 + "/saves/save5.sav", state.data(), state.size());
  script = qmtest::write_script(dir3, "wait 6\nloadstate 5\nwait 20\nquit\n");
  r = run_program(dir3, {"--script", script, qmtest::fixture_rom(kRom)},
                  {"QUILLMOOR_STATE_TRACE=" + dir3 + "/trace.csv"});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("*** Loading Slot 06: saves/save5.sav"), std::string::npos) << r.out;
  const std::vector<std::string> rows = trace_rows(dir3 + "/trace.csv");
  // The load happens before the frame after the wait: frame 6 on is the
  // continued guest.
  expect_continues(rows, 6, ref, saved_after, 15);

  // 4. --resume-state: loaded before the first frame and deleted after.
  std::string dir4 = qmtest::make_temp_dir("state_prog_resume");
  const std::string resume = dir4 + "/resume.sav";
  qmtest::write_file(resume, state.data(), state.size());
  script = qmtest::write_script(dir4, "wait 20\nquit\n");
  r = run_program(dir4, {"--script", script, "--resume-state", resume, qmtest::fixture_rom(kRom)},
                  {"QUILLMOOR_STATE_TRACE=" + dir4 + "/trace.csv"});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("resume state loaded: " + resume), std::string::npos) << r.out;
  EXPECT_NE(stat(resume.c_str(), &st), 0) << "the resume file is deleted after its load";
  expect_continues(trace_rows(dir4 + "/trace.csv"), 0, ref, saved_after, 15);

  // A damaged resume file is kept and the run starts afresh.
  std::vector<uint8_t> damaged(state.begin(), state.begin() + 1000);
  qmtest::write_file(resume, damaged.data(), damaged.size());
  r = run_program(dir4, {"--script", script, "--resume-state", resume, qmtest::fixture_rom(kRom)});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("resume state FAILED to load (kept): " + resume), std::string::npos) << r.out;
  EXPECT_EQ(stat(resume.c_str(), &st), 0);
}

TEST(StateProgram, AnUnwritableSaveFolderReportsAndKeepsTheOldSlot) {
  std::string dir = qmtest::make_temp_dir("state_prog_ro");
  put_text(dir + "/config.ini", "[General]\nAutosave = 1\n");
  std::string script = qmtest::write_script(dir, "wait 5\nquit\n");
  // An older slot 0 that loads (one this run refused is never written over
  // by Autosave at all).
  RunResult r = run_program(dir, {"--script", script, qmtest::fixture_rom(kRom)});
  ASSERT_EQ(r.status, 0) << r.out;
  const std::vector<uint8_t> old = qmtest::read_file(dir + "/saves/save0.sav");
  ASSERT_FALSE(old.empty()) << r.out;
  // The temporary name is taken by a folder, which no user can open as a
  // file; the autosave at exit must fail without touching save0.sav.
  mkdir((dir + "/saves/save0.sav.tmp").c_str(), 0755);
  r = run_program(dir, {"--script", script, qmtest::fixture_rom(kRom)});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("*** Loading Slot 01: saves/save0.sav"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Failed fopen for save: saves/save0.sav"), std::string::npos) << r.out;
  EXPECT_TRUE(qmtest::read_file(dir + "/saves/save0.sav") == old);
}

namespace {

// The state an Autosave run leaves after `frames` frames, resumed from
// `resume` when it is given.
std::vector<uint8_t> autosaved_after(const char *tag, const char *rom, int frames, const std::string &resume = "") {
  std::string dir = qmtest::make_temp_dir(tag);
  put_text(dir + "/config.ini", "[General]\nAutosave = 1\n");
  std::string script = qmtest::write_script(dir, "wait " + std::to_string(frames) + "\nquit\n");
  std::vector<std::string> args = {"--script", script};
  if (!resume.empty()) {
    const std::string path = dir + "/resume.sav";
    qmtest::write_file(path, resume.data(), resume.size());
    args.insert(args.end(), {"--resume-state", path});
  }
  args.push_back(qmtest::fixture_rom(rom));
  RunResult r = run_program(dir, args);
  EXPECT_EQ(r.status, 0) << r.out;
  return qmtest::read_file(dir + "/saves/save0.sav");
}

}  // namespace

// A state of a busy SA-1 resumed in a fresh process goes on as the run that
// never stopped: the SA-1 neither runs the time before the load in one burst
// nor loses any. Only the sound output's read position (the audio device's
// pace) may differ.
TEST(StateProgram, ResumedSa1StateGoesOnAsTheUnbrokenRun) {
  const std::vector<uint8_t> at100 = autosaved_after("state_prog_sa1_a", "sa1_busy", 100);
  const std::vector<uint8_t> at200 = autosaved_after("state_prog_sa1_b", "sa1_busy", 200);
  const std::vector<uint8_t> resumed =
      autosaved_after("state_prog_sa1_c", "sa1_busy", 100, std::string(at100.begin(), at100.end()));
  ASSERT_GT(at100.size(), 300000u);
  ASSERT_EQ(resumed.size(), at200.size());
  constexpr size_t kRingRead = 8 + 24 + 65576 + 33656;  // the S-DSP ring's read index
  size_t differing = 0, first = 0;
  for (size_t k = 0; k < at200.size(); k++) {
    if (k >= kRingRead && k < kRingRead + 4) continue;
    if (resumed[k] != at200[k] && differing++ == 0) first = k;
  }
  EXPECT_EQ(differing, 0u) << "first at byte " << first << " of " << at200.size();
}

// A load puts the frame number back where the state was saved: a state of
// frame F (an autosave after 30 frames) loaded after frame 6 goes on from F,
// so the script's "f=" log and the frame dump's file numbers follow the
// guest, not the run it replaced.
TEST(StateProgram, ALoadGoesOnFromTheStatesFrameNumber) {
  const std::vector<uint8_t> saved = autosaved_after("state_prog_frame_a", kRom, 30);
  // The frame number the state keeps, in its guest resume record.
  uint32_t at = 0;
  for (size_t k = saved.size() >= 48 ? saved.size() - 48 : 0; k > 0 && !at; k--)
    if (std::memcmp(&saved[k], "SCHD", 4) == 0) std::memcpy(&at, &saved[k + 44], 4);
  ASSERT_GE(at, 30u);
  std::string dir = qmtest::make_temp_dir("state_prog_frame_b");
  mkdir((dir + "/saves").c_str(), 0755);
  qmtest::write_file(dir + "/saves/save5.sav", saved.data(), saved.size());
  const std::string frames = dir + "/frames";
  std::string script = qmtest::write_script(dir, "wait 6\nloadstate 5\ndump a\nwait 20\ndump after\nquit\n");
  RunResult r = run_program(dir, {"--script", script, "--framedump", frames, qmtest::fixture_rom(kRom)},
                            {"QUILLMOOR_DUMP_DIR=" + dir});
  ASSERT_EQ(r.status, 0) << r.out;
  // The script's log right after the load and 20 frames on.
  unsigned after_load = 0, later = 0;
  const size_t a = r.out.find("script f="), b = r.out.find("script f=", a + 1);
  ASSERT_NE(b, std::string::npos) << r.out;
  ASSERT_EQ(std::sscanf(r.out.c_str() + a, "script f=%u dump a ok", &after_load), 1) << r.out;
  ASSERT_EQ(std::sscanf(r.out.c_str() + b, "script f=%u dump after ok", &later), 1) << r.out;
  EXPECT_GE(after_load, at) << "the frame number goes on from the state's";
  EXPECT_LE(after_load, at + 2) << "the frame number goes on from the state's";
  EXPECT_EQ(later, after_load + 20);
  auto dumped = [&](uint32_t f) {
    char name[64];
    std::snprintf(name, sizeof name, "/frame_%06u.json", f);
    return text_of(frames + name);
  };
  EXPECT_FALSE(dumped(5).empty()) << "the frames before the load keep their numbers";
  for (uint32_t f : {6u, at - 1})
    EXPECT_TRUE(dumped(f).empty()) << f << ": no frame of the replaced run after the load";
  for (uint32_t f : {at, at + 19})
    EXPECT_EQ(dumped(f).rfind("{\n  \"frame\": " + std::to_string(f) + ",\n", 0), 0u) << f;
}
