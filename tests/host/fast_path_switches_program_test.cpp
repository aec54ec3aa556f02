// Each of the machine's fast paths can be switched off in the real program
// from the environment (QUILLMOOR_NO_WAIT_SKIP, QUILLMOOR_NO_BEAM_BATCH,
// QUILLMOOR_NO_PLAIN_LOOP, QUILLMOOR_NO_DMA_BLOCK, QUILLMOOR_NO_GSU_BATCH),
// and a run is the same whichever are: the Autosave state of a run with
// sound output off is byte for byte the one of the run with every fast path
// on, with each switch set alone and with all of them, for fixtures that
// wait (on the frame, on the latched beam counter, on the pad and the
// automatic read, on a flag the SA-1 sets), move DMA from ROM and work RAM
// and run a SuperFX or an SA-1 beside the CPU.
#include <string>
#include <vector>

#include "support/program_run.h"
#include "support/test_support.h"

namespace {

using Bytes = std::vector<uint8_t>;

const char *const kSwitches[] = {"QUILLMOOR_NO_WAIT_SKIP", "QUILLMOOR_NO_BEAM_BATCH", "QUILLMOOR_NO_PLAIN_LOOP",
                                 "QUILLMOOR_NO_DMA_BLOCK", "QUILLMOOR_NO_GSU_BATCH"};
constexpr int kSwitchCount = sizeof kSwitches / sizeof kSwitches[0];

// A run of the program: the switches it sets (bit n: kSwitches[n]), its
// folder and process.
struct SwitchedRun {
  unsigned off;
  std::string dir;
  pid_t pid = -1;
};

// The environment of a run: every switch named, "1" for those it sets and
// "0" (the path on) for the rest, so that none comes from the test's own
// environment.
std::vector<std::string> switch_env(unsigned off) {
  std::vector<std::string> env;
  for (int n = 0; n < kSwitchCount; n++) env.push_back(std::string(kSwitches[n]) + ((off >> n & 1) ? "=1" : "=0"));
  return env;
}

std::string describe(unsigned off) {
  if (off == 0) return "every fast path on";
  std::string out;
  for (int n = 0; n < kSwitchCount; n++)
    if (off >> n & 1) out += std::string(out.empty() ? "" : " ") + kSwitches[n];
  return out;
}

}  // namespace

TEST(FastPathSwitchesProgram, AutosaveIsTheSameWhicheverPathsAreOff) {
  std::vector<unsigned> sets = {0};
  for (int n = 0; n < kSwitchCount; n++) sets.push_back(1u << n);
  sets.push_back((1u << kSwitchCount) - 1);
  // Each fixture with its script (the pad-wait fixture sees presses of A).
  const struct {
    const char *fixture, *script;
  } kRuns[] = {
      {"wait_loops", "turbo on\nwait 90\nquit\n"},
      {"idle_rdnmi", "turbo on\nwait 90\nquit\n"},
      {"beam_gsu", "turbo on\nwait 90\nquit\n"},
      {"sa1_beam_wait", "turbo on\nwait 90\nquit\n"},
      {"sa1_flag_wait", "turbo on\nwait 90\nquit\n"},
      {"joypad_wait", "turbo on\nwait 20\npress a 3\nwait 30\npress a 1\nwait 36\nquit\n"},
  };
  for (const auto &[fixture, text] : kRuns) {
    SCOPED_TRACE(fixture);
    const std::string rom = qmtest::fixture_rom(fixture);
    // The runs side by side, each in a folder of its own (Autosave loads
    // its slot at the start, so no run may find another's).
    std::vector<SwitchedRun> runs;
    for (const unsigned off : sets) {
      SwitchedRun r{off, qmtest::make_temp_dir("fast_path_switches")};
      qmtest::put_text(r.dir + "/config.ini", "[General]\nAutosave = 1\n[Sound]\nEnableAudio = 0\n");
      const std::string script = qmtest::write_script(r.dir, text);
      r.pid = qmtest::spawn_program(r.dir, r.dir, {"--no-launcher", "--script", script, rom}, switch_env(off),
                                    r.dir + "/run.log");
      ASSERT_GT(r.pid, 0);
      runs.push_back(r);
    }
    std::vector<Bytes> states;
    for (const SwitchedRun &r : runs) {
      const int status = qmtest::finish_program(r.pid, 600);
      const std::string log = qmtest::text_of(r.dir + "/run.log");
      EXPECT_EQ(status, 0) << describe(r.off) << ":\n" << log;
      EXPECT_NE(log.find("*** Saving Slot 01: saves/save0.sav"), std::string::npos) << describe(r.off) << ":\n" << log;
      states.push_back(qmtest::read_file(r.dir + "/saves/save0.sav"));
    }
    ASSERT_FALSE(states[0].empty()) << "no Autosave state";
    for (size_t k = 1; k < runs.size(); k++) {
      EXPECT_TRUE(states[k] == states[0]) << describe(runs[k].off) << ": "
                                          << (states[k].size() == states[0].size()
                                                  ? qmtest::byte_differences(states[k], states[0])
                                                  : "of another size");
    }
  }
}
