// The SA-1's fast paths in the whole machine: each SA-1 fixture runs frame
// by frame with the paths off, with the inline bus alone, with the loop
// skip too, and with both but the inline registers, in one binary, and
// every frame's whole state, picture, sound
// and the bridge's counters must be the same; the paths must have taken
// their share of the SA-1's steps. With coverage capture on, the SA-1 steps
// the general way and feeds it the same records.
#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "coprocessors/sa1.h"
#include "core/bridge.h"
#include "core/snes.h"
#include "support/frame_record.h"
#include "support/headless.h"
#include "support/test_support.h"

namespace {

using qmtest::FrameRecord;

struct Ran {
  std::vector<FrameRecord> frames;
  Sa1FastCounts counts{};
  uint64_t sa1_steps = 0;
};

bool run(const std::string &path, int frames, bool direct, bool idle_skip, bool io, bool coverage, Ran *out) {
  std::string error;
  const bool ok = qmtest::headless_boot_file_quietly(path, &error);
  if (!ok || !g_snes || g_snes->cart.type != kCartSa1 || !g_snes->cart.coproc) return false;
  std::optional<qmtest::CoverageFeedScope> capture;
  if (coverage) capture.emplace();
  sa1_set_fast_paths(direct, idle_skip, io);
  qmtest::take_sound_crc();
  sa1_fast_counts_reset();
  const Sa1 *sa = (const Sa1 *)g_snes->cart.coproc;
  const uint64_t steps0 = sa->steps;
  qmtest::record_frames(frames, &out->frames);
  out->counts = g_sa1_fast_counts;
  out->sa1_steps = sa->steps - steps0;
  sa1_set_fast_paths(true, true);
  return true;
}

// A fixture and the share of the SA-1's steps (per cent) the loop skip
// must take in it.
struct Fixture {
  const char *name;
  int skipped;
  bool runs;  // the SA-1 is released
  bool io;    // the inline bus serves its arithmetic unit or BW-RAM
};
constexpr Fixture kFixtures[] = {
    {"sa1_flag_wait", 40, true, true},  // the message poll between jobs; products into BW-RAM
    {"sa1_beam_wait", 95, true, false},  // NOP / BRA for good
    {"coproc_sa1", 0, false, false},     // the SA-1 stays in reset
    {"sa1_busy", 0, true, true},
    {"sa1_check", 0, true, true},
};

void compare(const Fixture &f, int frames, bool coverage) {
  const std::string rom = qmtest::fixture_rom(f.name);
  SCOPED_TRACE(f.name);
  Ran ref, direct, full, plain_io;
  ASSERT_TRUE(run(rom, frames, false, false, false, coverage, &ref)) << "the fixture does not boot with its SA-1";
  ASSERT_TRUE(run(rom, frames, true, false, true, coverage, &direct));
  ASSERT_TRUE(run(rom, frames, true, true, true, coverage, &full));
  ASSERT_TRUE(run(rom, frames, true, true, false, coverage, &plain_io));
  EXPECT_EQ(ref.counts.direct_steps + ref.counts.idle_skips + ref.counts.io_accesses, 0u) << "a fast path ran while off";
  EXPECT_EQ(direct.counts.idle_skips, 0u) << "the loop skip ran while off";
  EXPECT_EQ(plain_io.counts.io_accesses, 0u) << "the inline registers ran while off";
  if (f.runs) {
    EXPECT_GT(ref.sa1_steps, 0u) << "the SA-1 never ran";
  }
  {
    SCOPED_TRACE("inline bus");
    qmtest::expect_same_frames(ref.frames, direct.frames, qmtest::kFrameCounters);
  }
  {
    SCOPED_TRACE("loop skip");
    qmtest::expect_same_frames(ref.frames, full.frames, qmtest::kFrameCounters);
  }
  {
    SCOPED_TRACE("without the inline registers");
    qmtest::expect_same_frames(ref.frames, plain_io.frames, qmtest::kFrameCounters);
  }
  EXPECT_EQ(ref.sa1_steps, full.sa1_steps);
  if (coverage) {
    EXPECT_EQ(full.counts.direct_steps + full.counts.idle_skips + full.counts.io_accesses, 0u)
        << "a fast path ran with coverage capture on";
    EXPECT_EQ(ref.frames.back().feed_digest, full.frames.back().feed_digest);
    return;
  }
  EXPECT_GE(direct.counts.direct_steps * 10, ref.sa1_steps * 9) << "the inline bus took too few steps";
  EXPECT_GE(full.counts.idle_steps * 100, full.sa1_steps * f.skipped) << "the loop skip took too few steps";
  if (f.io) {
    EXPECT_GT(full.counts.io_accesses, 0u) << "the inline registers never served the fixture";
  }
  std::printf("%s: %llu SA-1 steps, %llu inline, %llu skipped in %llu skips, %llu accesses inline\n", f.name,
              (unsigned long long)full.sa1_steps, (unsigned long long)full.counts.direct_steps,
              (unsigned long long)full.counts.idle_steps, (unsigned long long)full.counts.idle_skips,
              (unsigned long long)full.counts.io_accesses);
}

TEST(Sa1FastCompare, FixturesRunAsTheReferenceStep) {
  for (const Fixture &f : kFixtures) compare(f, 150, false);
}

TEST(Sa1FastCompare, FixturesFeedCoverageAsTheReferenceStep) {
  for (const Fixture &f : kFixtures) compare(f, 40, true);
}

}  // namespace
