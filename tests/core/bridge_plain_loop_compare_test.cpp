// The plain step loop (the bridge's fast path for ordinary runs: the quiet
// window, owed APU cycles, the direct timing-register reads, the state ring
// without a poll-address list) changes nothing but the time it takes: every
// fixture ROM and every public ROM run frame by frame once with every run on
// the general step loop and once as usual, in one binary, and every frame's
// whole state, picture and sound and the bridge's counters must be the same;
// with coverage capture on, so must every record the interpreter feeds it.
// The wait skip is off in both, so that the plain loop steps every
// instruction itself. Each comparison shows that the two loops ran: no run
// on the plain loop in the first, nine tenths of the steps at least in the
// second (every fixture must boot).
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/bridge.h"
#include "core/bridge_internal.h"
#include "core/fast_path_counts.h"
#include "core/frame.h"
#include "core/snes.h"
#include "support/frame_record.h"
#include "support/headless.h"
#include "support/test_support.h"

namespace {

using qmtest::FrameRecord;

void set_loop(bool general) {
  bridge_switches();
  g_bridge_sw.plain_loop = !general;
  g_bridge_sw.wait_skip = false;
}

// A run of a ROM: its frames and what the fast paths took in them.
struct Ran {
  std::vector<FrameRecord> frames;
  FastPathCounts counts{};
  bool lacks_firmware = false;
};

// Boots the ROM and runs `frames` frames on the loop given; with `coverage`,
// capture on from the boot's end. False when the ROM does not boot.
bool run(const std::string &path, int frames, bool general, bool coverage, Ran *out) {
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
  out->lacks_firmware = qmtest::headless_chip_lacks_firmware();
  std::optional<qmtest::CoverageFeedScope> capture;
  if (coverage) capture.emplace();
  qmtest::take_sound_crc();
  fast_path_counts_reset();
  qmtest::record_frames(frames, &out->frames);
  out->counts = fast_path_counts();
  interp_bridge_reset_for_tests();  // the switches as the environment has them
  return true;
}

// What the comparison of one ROM found.
struct Compared {
  bool booted = false, lacks_firmware = false;
};

// The general loop against the plain one. The general run takes no plain
// run; the usual one takes nine tenths of its steps (at least) on the
// plain loop.
Compared compare(const std::string &path, int frames, bool coverage = false) {
  SCOPED_TRACE(path);
  Compared out;
  Ran general, plain;
  if (!run(path, frames, true, coverage, &general)) return out;
  out.booted = true;
  out.lacks_firmware = general.lacks_firmware;
  EXPECT_TRUE(run(path, frames, false, coverage, &plain));
  qmtest::expect_same_frames(general.frames, plain.frames, qmtest::kFrameCounters);
  if (coverage && !general.frames.empty()) {
    EXPECT_GT(general.frames.back().feed_records, 0u) << "coverage capture was never fed";
  }
  EXPECT_EQ(general.counts.plain_runs, 0u) << "plain runs with the plain loop off";
  EXPECT_GT(general.counts.general_runs, 0u);
  const uint64_t steps = plain.frames.empty() ? 0 : plain.frames.back().counters[0];
  EXPECT_GT(plain.counts.plain_runs, 0u) << "no plain run";
  EXPECT_GE(plain.counts.plain_steps * 10, steps * 9)
      << "the plain loop made " << plain.counts.plain_steps << " of the " << steps << " steps";
  return out;
}

TEST(BridgePlainLoop, FixtureRomsRunAsOnTheGeneralLoop) {
  const std::vector<std::string> roms = qmtest::fixture_roms();
  ASSERT_FALSE(roms.empty());
  for (const std::string &p : roms) EXPECT_TRUE(compare(p, 240).booted) << p << ": does not boot";
}

// The plain loop's form with coverage capture feeds it what the general
// loop does, record for record.
TEST(BridgePlainLoop, FixtureRomsFeedCoverageAsOnTheGeneralLoop) {
  const std::vector<std::string> roms = qmtest::fixture_roms();
  ASSERT_FALSE(roms.empty());
  for (const std::string &p : roms) EXPECT_TRUE(compare(p, 120, true).booted) << p << ": does not boot";
}

// Every public ROM must boot; one whose chip lacks its firmware runs
// without it and is counted, and three quarters at least must run whole.
TEST(BridgePlainLoop, PublicRomsRunAsOnTheGeneralLoop) {
  const std::string dir = qmtest::shared_dir();
  if (dir.empty()) GTEST_SKIP() << "no shared test material (QUILLMOOR_SHARED_DIR)";
  std::vector<std::string> roms;
  qmtest::collect_roms(dir + "/testdata/roms", &roms);
  if (roms.empty()) GTEST_SKIP() << "no public ROMs under " << dir << "/testdata/roms";
  size_t whole = 0, lacking = 0;
  for (const std::string &p : roms) {
    const Compared c = compare(p, 120);
    EXPECT_TRUE(c.booted) << p << ": does not boot";
    if (!c.booted) continue;
    if (c.lacks_firmware) {
      lacking++;
      std::printf("[ counted ] %s: its chip has no firmware\n", p.c_str());
    } else {
      whole++;
    }
  }
  std::printf("%zu of %zu public ROMs ran whole, %zu without their chip's firmware\n", whole, roms.size(), lacking);
  EXPECT_GE(whole * 4, roms.size() * 3) << "too few public ROMs ran whole";
}

}  // namespace
