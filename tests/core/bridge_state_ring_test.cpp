// The state ring of a plain slice (the step loop without traces, hooks or a
// poll-address list, which also keeps no recent-step ring) finds the
// quiescent exits the general loop finds, at the same steps: every fixture
// ROM and every public test ROM runs the same frames once with plain slices
// and once with the general step loop (QUILLMOOR_WLOG_STATE keeps slices out
// of the plain loop), and both runs end with the same count of quiescent
// exits, the same count of steps and the same machine state.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "chips/apu/apu_journal.h"
#include "chips/apu/audio_stats.h"
#include "core/apu_clock.h"
#include "core/bridge.h"
#include "core/bridge_internal.h"
#include "core/snes.h"
#include "snapshots/state_file.h"
#include "support/headless.h"
#include "support/test_support.h"

namespace {

uint64_t fixed_tick() { return 5000; }

struct Outcome {
  bool booted = false;
  uint64_t quiescent = 0;
  uint64_t steps = 0;
  std::vector<uint8_t> state;
};

Outcome run(const std::string &rom, int frames, bool general) {
  Outcome out;
  qmtest::EnvKeep keep("QUILLMOOR_WLOG_STATE");
  if (general)
    setenv("QUILLMOOR_WLOG_STATE", "1", 1);
  else
    unsetenv("QUILLMOOR_WLOG_STATE");
  interp_bridge_reset_for_tests();  // the bridge reads its switches again
  apu_clock_reset_for_tests();
  apu_clock_set_tick_source(fixed_tick);
  audio_stats_set_clock(fixed_tick);
  audio_stats_reset_for_test();
  apu_journal_reset_for_test();
  std::string error;
  out.booted = qmtest::headless_boot_file(rom, {}, &error) && g_snes != nullptr;
  if (out.booted) {
    const uint64_t q0 = interp_quiescent_count(), s0 = interp_step_total;
    qmtest::headless_run(frames);
    out.quiescent = interp_quiescent_count() - q0;
    out.steps = interp_step_total - s0;
    out.state.resize(snes_state_save_mem(nullptr, 0));
    out.state.resize(snes_state_save_mem(out.state.data(), out.state.size()));
  }
  apu_clock_set_tick_source(nullptr);
  audio_stats_set_clock(nullptr);
  return out;
}

std::vector<std::string> roms_under(const std::string &dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(dir, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    const std::string ext = it->path().extension().string();
    if (it->is_regular_file() && (ext == ".sfc" || ext == ".smc")) out.push_back(it->path().string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

// Both loops over a list of ROMs; the totals go to the test's output.
void expect_same_detections(const std::vector<std::string> &roms, int frames) {
  uint64_t total_plain = 0, total_general = 0;
  int compared = 0;
  for (const std::string &rom : roms) {
    SCOPED_TRACE(rom);
    const Outcome plain = run(rom, frames, false);
    const Outcome general = run(rom, frames, true);
    ASSERT_EQ(plain.booted, general.booted);
    if (!plain.booted) continue;
    compared++;
    EXPECT_EQ(plain.quiescent, general.quiescent);
    EXPECT_EQ(plain.steps, general.steps);
    EXPECT_TRUE(plain.state == general.state) << "the machine state differs";
    total_plain += plain.quiescent;
    total_general += general.quiescent;
  }
  std::printf("[state ring] %d ROMs, %d frames each: quiescent exits plain %llu, general %llu\n", compared, frames,
              (unsigned long long)total_plain, (unsigned long long)total_general);
  EXPECT_GT(compared, 0);
}

TEST(BridgeStateRing, PlainSlicesDetectAsTheGeneralLoopOnTheFixtures) {
  expect_same_detections(roms_under(QM_FIXTURE_ROM_DIR), 120);
}

TEST(BridgeStateRing, PlainSlicesDetectAsTheGeneralLoopOnThePublicRoms) {
  QM_REQUIRE_SHARED(shared);
  expect_same_detections(roms_under(shared + "/testdata/roms"), 60);
}

// The recent-step ring (what the bad-program-bank trap and the write log's
// halt dump) is filled only while one of them is on: one entry a step.
TEST(BridgeRecentRing, KeptOnlyForTheDiagnosticsThatDumpIt) {
  const std::string rom = std::string(QM_FIXTURE_ROM_DIR) + "/game_mode7.sfc";
  struct Case {
    const char *name, *value;
    bool kept;
  } cases[] = {
      {nullptr, nullptr, false},
      {"QUILLMOOR_WLOG_ADDR_HALT", "1F00:FF", true},
      {"QUILLMOOR_TRAP_BADPB", "1", true},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name ? k.name : "no diagnostic");
    qmtest::EnvKeep halt("QUILLMOOR_WLOG_ADDR_HALT"), trap("QUILLMOOR_TRAP_BADPB");
    unsetenv("QUILLMOOR_WLOG_ADDR_HALT");
    unsetenv("QUILLMOOR_TRAP_BADPB");
    if (k.name) setenv(k.name, k.value, 1);
    interp_bridge_reset_for_tests();
    std::string error;
    ASSERT_TRUE(qmtest::headless_boot_file(rom, {}, &error)) << error;
    const uint64_t r0 = interp_recent_count(), s0 = interp_step_total;
    qmtest::headless_run(30);
    const uint64_t steps = interp_step_total - s0;
    ASSERT_GT(steps, 1000u);
    EXPECT_EQ(interp_recent_count() - r0, k.kept ? steps : 0u);
  }
  interp_bridge_reset_for_tests();
}

}  // namespace
