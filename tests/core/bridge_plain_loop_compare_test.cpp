// The plain step loop (the bridge's fast path for ordinary runs: the quiet
// window, owed APU cycles, the direct timing-register reads, the state ring
// without a poll-address list) changes nothing but the time it takes: every
// fixture ROM and every public ROM run frame by frame once with every run on
// the general step loop and once as usual, in one binary, and every frame's
// whole state, picture and sound and the bridge's counters must be the same;
// with coverage capture on, so must every record the interpreter feeds it.
// The wait skip is off in both, so that the plain loop steps every
// instruction itself.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/bridge.h"
#include "core/bridge_internal.h"
#include "core/frame.h"
#include "core/snes.h"
#include "support/frame_record.h"
#include "support/headless.h"
#include "support/test_support.h"

namespace {

using qmtest::FrameRecord;

void set_loop(bool general) {
  bridge_switches();
  g_bridge_sw.general_loop = general;
  g_bridge_sw.wait_skip = false;
}

// Boots the ROM and runs `frames` frames on the loop given; with `coverage`,
// capture on from the boot's end.
bool run(const std::string &path, int frames, bool general, bool coverage, std::vector<FrameRecord> *out) {
  std::string error;
  // The bridge's rings, cache and counts outlive a boot: both runs start
  // with them as a fresh process has them.
  interp_bridge_reset_for_tests();
  testing::internal::CaptureStderr();
  testing::internal::CaptureStdout();
  set_loop(general);
  const bool ok = qmtest::headless_boot_file(path, {}, &error);
  testing::internal::GetCapturedStdout();
  testing::internal::GetCapturedStderr();
  if (!ok || !g_snes) {
    interp_bridge_reset_for_tests();
    return false;
  }
  set_loop(general);
  std::optional<qmtest::CoverageFeedScope> capture;
  if (coverage) capture.emplace();
  qmtest::take_sound_crc();
  qmtest::record_frames(frames, out);
  interp_bridge_reset_for_tests();  // the switches as the environment has them
  return true;
}

void compare(const std::string &path, int frames, bool coverage = false) {
  SCOPED_TRACE(path);
  std::vector<FrameRecord> general, plain;
  if (!run(path, frames, true, coverage, &general)) {
    std::printf("[ skipped ] %s: does not boot\n", path.c_str());
    return;
  }
  ASSERT_TRUE(run(path, frames, false, coverage, &plain));
  qmtest::expect_same_frames(general, plain, qmtest::kFrameCounters);
  if (coverage && !general.empty()) {
    EXPECT_GT(general.back().feed_records, 0u) << "coverage capture was never fed";
  }
}

TEST(BridgePlainLoop, FixtureRomsRunAsOnTheGeneralLoop) {
  const std::vector<std::string> roms = qmtest::fixture_roms();
  ASSERT_FALSE(roms.empty());
  for (const std::string &p : roms) compare(p, 240);
}

// The plain loop's form with coverage capture feeds it what the general
// loop does, record for record.
TEST(BridgePlainLoop, FixtureRomsFeedCoverageAsOnTheGeneralLoop) {
  const std::vector<std::string> roms = qmtest::fixture_roms();
  ASSERT_FALSE(roms.empty());
  for (const std::string &p : roms) compare(p, 120, true);
}

TEST(BridgePlainLoop, PublicRomsRunAsOnTheGeneralLoop) {
  const std::string dir = qmtest::shared_dir();
  if (dir.empty()) GTEST_SKIP() << "no shared test material (QUILLMOOR_SHARED_DIR)";
  std::vector<std::string> roms;
  qmtest::collect_roms(dir + "/testdata/roms", &roms);
  if (roms.empty()) GTEST_SKIP() << "no public ROMs under " << dir << "/testdata/roms";
  for (const std::string &p : roms) compare(p, 120);
}

}  // namespace
