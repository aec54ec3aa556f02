// The wait skip's move over a wait for a flag the SA-1 sets in BW-RAM
// (core/bridge_wait_flag.cpp) changes nothing but the time it takes: the
// SA-1 flag fixture and variants of it run frame by frame stepped, with the
// skip but without the move, and with the move, the SA-1's fast paths off
// and on, in one binary; every frame's whole state, picture, sound, the
// bridge's counters and its edge and resume rings must be the same, and the
// move must have made the share of the steps each case gives. The variants
// end the wait in the ways the move must stop for or run through: a job
// that never ends (the SA-1 counts on past every frame's deadline), a job
// whose end writes the byte beside the flag, and a job whose end raises the
// SA-1's interrupt to the CPU instead of setting the flag (I clear, the
// interrupt enabled: the CPU then takes it).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "coprocessors/sa1.h"
#include "core/bridge.h"
#include "core/bridge_internal.h"
#include "core/fast_path_counts.h"
#include "core/snes.h"
#include "support/frame_record.h"
#include "support/headless.h"
#include "support/test_support.h"

namespace {

using qmtest::FrameRecord;


std::vector<uint64_t> *g_rings;
void rings_before_frame(int frame) {
  if (frame > 0) g_rings->push_back(qmtest::bridge_rings_digest());
}

struct Ran {
  std::vector<FrameRecord> frames;
  std::vector<uint64_t> rings;
  FastPathCounts counts{};
  uint64_t irqs_taken = 0;
};

enum class Way { Stepped, NoMove, Move };

bool run(const std::string &path, int frames, Way way, bool sa1_fast, Ran *out) {
  std::string error;
  const bool ok = qmtest::headless_boot_file_quietly(path, &error);
  if (!ok || !g_snes || g_snes->cart.type != kCartSa1) return false;
  bridge_switches();
  g_bridge_sw.wait_skip = way != Way::Stepped;
  g_wait_flag_move_on = way == Way::Move;
  sa1_set_fast_paths(sa1_fast, sa1_fast);
  qmtest::take_sound_crc();
  fast_path_counts_reset();
  qmtest::FrameRecordPlan plan;
  g_rings = &out->rings;
  plan.before_frame = rings_before_frame;
  qmtest::record_frames(frames, &out->frames, plan);
  out->rings.push_back(qmtest::bridge_rings_digest());
  out->counts = fast_path_counts();
  g_bridge_sw.wait_skip = true;
  g_wait_flag_move_on = true;
  sa1_set_fast_paths(true, true);
  return true;
}

long find(const std::vector<uint8_t> &image, const std::vector<uint8_t> &code) {
  for (size_t i = 0; i + code.size() <= image.size(); i++)
    if (memcmp(image.data() + i, code.data(), code.size()) == 0) return (long)i;
  return -1;
}

// One patch of the fixture's code: the bytes found, replaced by as many.
struct Patch {
  std::vector<uint8_t> from, to;
};
// A case: the fixture's patches, its frames, the share (per cent) of the
// replayed steps the move must make, and whether the CPU takes the SA-1's
// interrupt.
struct Case {
  const char *name;
  std::vector<Patch> patches;
  int frames;
  int moved_share;
};

const std::vector<Case> &cases() {
  static const std::vector<Case> k = {
      {"jobs as written", {}, 60, 25},  // (the beam wait after the flag is most of the rest)
      // cpx #1200 -> cpx #$FFFF: the first job outlasts the run.
      {"a job that never ends", {{{0xE0, 0xB0, 0x04, 0xD0}, {0xE0, 0xFF, 0xFF, 0xD0}}}, 30, 70},
      // The SA-1's `sta $6000` at the job's end -> `sta $6001`.
      {"the job's end beside the flag",
       {{{0xAD, 0x00, 0x30, 0x8D, 0x00, 0x60}, {0xAD, 0x00, 0x30, 0x8D, 0x01, 0x60}}},
       30,
       70},
      // The job's end raises the SA-1's interrupt to the CPU (lda #$80 /
      // sta SCNT) instead of the flag; the CPU enables it (stz $212C ->
      // sta SIE, A being $80 there) and clears I (stz $212D -> cli).
      {"the job's end interrupts the CPU",
       {{{0xAD, 0x00, 0x30, 0x8D, 0x00, 0x60}, {0xA9, 0x80, 0xEA, 0x8D, 0x09, 0x22}},
        {{0x9C, 0x2C, 0x21}, {0x8D, 0x01, 0x22}},
        {{0x9C, 0x2D, 0x21}, {0x58, 0xEA, 0xEA}}},
       20,
       50},
  };
  return k;
}

std::string patched_rom(const Case &c) {
  const std::string rom = qmtest::fixture_rom("sa1_flag_wait");
  if (c.patches.empty()) return rom;
  std::vector<uint8_t> image = qmtest::read_file(rom);
  for (const Patch &p : c.patches) {
    const long at = find(image, p.from);
    EXPECT_GE(at, 0) << "the fixture's code to patch is not there";
    if (at < 0) return rom;
    memcpy(image.data() + at, p.to.data(), p.to.size());
  }
  static const std::string dir = qmtest::make_temp_dir("wait_flag_move");
  std::string path = dir + "/case" + std::to_string(&c - cases().data()) + ".sfc";
  EXPECT_TRUE(qmtest::write_file(path, image.data(), image.size()));
  return path;
}

void expect_same(const Ran &a, const Ran &b) {
  qmtest::expect_same_frames(a.frames, b.frames, qmtest::kFrameCounters);
  for (size_t f = 0; f < a.rings.size() && f < b.rings.size(); f++)
    if (a.rings[f] != b.rings[f]) {
      ADD_FAILURE() << "frame " << f + 1 << ": the bridge's edge or resume rings differ";
      break;
    }
}

TEST(WaitFlagMove, FlagWaitsBesideSa1RunAsStepped) {
  for (const Case &c : cases()) {
    SCOPED_TRACE(c.name);
    const std::string rom = patched_rom(c);
    for (const bool sa1_fast : {false, true}) {
      SCOPED_TRACE(sa1_fast ? "SA-1 fast paths on" : "SA-1 fast paths off");
      Ran stepped, no_move, moved;
      ASSERT_TRUE(run(rom, c.frames, Way::Stepped, sa1_fast, &stepped)) << "the fixture does not boot with its SA-1";
      ASSERT_TRUE(run(rom, c.frames, Way::NoMove, sa1_fast, &no_move));
      ASSERT_TRUE(run(rom, c.frames, Way::Move, sa1_fast, &moved));
      EXPECT_EQ(stepped.counts.wait_replayed, 0u) << "the skip ran while off";
      EXPECT_EQ(no_move.counts.wait_flag_moved, 0u) << "the move ran while off";
      {
        SCOPED_TRACE("skip without the move");
        expect_same(stepped, no_move);
      }
      {
        SCOPED_TRACE("skip with the move");
        expect_same(stepped, moved);
      }
      const FastPathCounts &k = moved.counts;
      EXPECT_LE(k.wait_flag_moved, k.wait_replayed) << "moved steps the skip did not replay";
      EXPECT_GE(k.wait_flag_moved * 100, k.wait_replayed * (uint64_t)c.moved_share) << "the move made too few steps";
      std::printf("%s, SA-1 fast paths %s: %llu steps, replayed %llu, moved %llu\n", c.name, sa1_fast ? "on" : "off",
                  (unsigned long long)moved.frames.back().counters[0], (unsigned long long)k.wait_replayed,
                  (unsigned long long)k.wait_flag_moved);
    }
  }
}

}  // namespace
