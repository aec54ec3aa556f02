// The SuperFX's batched loop changes nothing but the time it takes: the
// SuperFX fixtures and every public SuperFX ROM run frame by frame once with
// the loop switched off through the environment (QUILLMOOR_NO_GSU_BATCH, the
// chip taking its plain step for every instruction) and once as usual, in
// one binary, and every frame's whole saved state, picture and sound and the
// bridge's counters must be the same. Off, the batched loop runs nothing; on,
// it runs all but a few of the chip's steps, and both runs step the chip
// alike.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "coprocessors/gsu.h"
#include "core/bridge.h"
#include "core/cart.h"
#include "core/machine_switches.h"
#include "core/snes.h"
#include "support/frame_record.h"
#include "support/headless.h"
#include "support/test_support.h"

namespace {

constexpr const char *kSwitch = "QUILLMOOR_NO_GSU_BATCH";

// The switch as the environment gives it, read again.
void set_switch(const char *value) {
  if (value)
    setenv(kSwitch, value, 1);
  else
    unsetenv(kSwitch);
  machine_switches_load();
}

class GsuBatchSwitch : public ::testing::Test {
 protected:
  void TearDown() override { set_switch(nullptr); }
};

TEST_F(GsuBatchSwitch, ValuesOfTheSwitch) {
  const struct {
    const char *value;  // null: unset
    bool batch;
  } cases[] = {{nullptr, true}, {"", true}, {"0", true}, {"01", true}, {"1", false}, {"yes", false}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.value ? c.value : "(unset)");
    set_switch(c.value);
    EXPECT_EQ(machine_switches().gsu_batch, c.batch);
  }
}

struct Run {
  std::vector<qmtest::FrameRecord> frames;
  uint64_t steps = 0, batched = 0, plot_loop = 0;
};

// Boots the ROM with the switch as given and runs `frames` frames; the
// chip's step and batch counts are those of the frames.
void run(const std::string &path, int frames, bool batch, Run *out) {
  set_switch(batch ? nullptr : "1");
  std::string error;
  const bool ok = qmtest::headless_boot_file_quietly(path, &error);
  ASSERT_TRUE(ok && g_snes) << "does not boot: " << error;
  ASSERT_EQ(g_snes->cart.type, kCartSuperFx);
  Gsu *g = (Gsu *)g_snes->cart.coproc;
  ASSERT_NE(g, nullptr);
  ASSERT_EQ(g->batch_off, batch ? 0 : 1) << "the chip was not handed the switch";
  qmtest::take_sound_crc();
  const uint64_t steps = g->steps, batched = g->batched_steps, plot_loop = g->plot_loop_steps;
  qmtest::record_frames(frames, &out->frames);
  ASSERT_EQ((Gsu *)g_snes->cart.coproc, g);
  out->steps = g->steps - steps;
  out->batched = g->batched_steps - batched;
  out->plot_loop = g->plot_loop_steps - plot_loop;
  interp_bridge_reset_for_tests();
}

// Plain step against the batched loop, the chip running at least
// `min_steps` steps, of them at least `min_plot_loop` as PLOT loops; gives
// the steps it ran.
uint64_t compare(const std::string &path, int frames, uint64_t min_steps, uint64_t min_plot_loop = 0) {
  SCOPED_TRACE(path);
  Run plain, batched;
  run(path, frames, false, &plain);
  if (testing::Test::HasFatalFailure()) return 0;
  run(path, frames, true, &batched);
  if (testing::Test::HasFatalFailure()) return 0;
  qmtest::expect_same_frames(plain.frames, batched.frames, qmtest::kFrameCounters);
  EXPECT_EQ(plain.batched, 0u) << "the batched loop ran while switched off";
  EXPECT_EQ(plain.steps, batched.steps) << "the chip ran other steps";
  EXPECT_GE(batched.steps, min_steps) << "the chip hardly ran";
  EXPECT_EQ(plain.plot_loop, 0u);
  EXPECT_GE(batched.plot_loop, min_plot_loop) << "the PLOT loops hardly ran";
  EXPECT_GE(batched.batched * 100, batched.steps * 99) << "the batched loop ran " << batched.batched << " of "
                                                        << batched.steps << " steps";
  std::printf("%s: %llu steps, %llu of them batched, %llu as PLOT loops\n", path.c_str(),
              (unsigned long long)batched.steps, (unsigned long long)batched.batched,
              (unsigned long long)batched.plot_loop);
  return batched.steps;
}

// The fixtures whose chip runs (coproc_superfx only boots the cartridge).
TEST_F(GsuBatchSwitch, FixturesRunAsOnThePlainStep) {
  compare(qmtest::fixture_rom("gsu_busy"), 120, 100000);
  // Its rows are PLOT, LOOP, NOP loops.
  compare(qmtest::fixture_rom("beam_gsu"), 120, 100000, 100000);
}

TEST_F(GsuBatchSwitch, PublicRomsRunAsOnThePlainStep) {
  QM_REQUIRE_SHARED(shared);
  const std::string root = shared + "/testdata/roms/CHIP/GSU/GSUTest";
  const std::vector<std::string> names = qmtest::list_folder(root);
  if (names.empty()) GTEST_SKIP() << "no public SuperFX ROMs under " << root;
  // Each runs its few short chip programs in the first frames.
  for (const std::string &name : names) compare(root + "/" + name + "/GSU" + name + ".sfc", 60, 10);
}

}  // namespace
