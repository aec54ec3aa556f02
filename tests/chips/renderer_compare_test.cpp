// The two line renderers line for line over whole runs: every public PPU,
// bank and HelloWorld ROM and the fixture ROMs run headless, and at a set of
// frames the frame is drawn once with the per-pixel renderer and once with
// the fast one (from the same captured frame); every line must be the same.

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "chips/ppu.h"
#include "core/snes.h"
#include "support/headless.h"
#include "support/test_support.h"

namespace {

// Runs `frames` frames and compares the renderers every `every` frames.
// Returns the number of frames compared that were not all one colour.
int compare_run(const std::string &label, int frames, int every) {
  std::vector<uint32_t> ref(qmtest::kHeadlessWidth * qmtest::kHeadlessHeight);
  int busy = 0;
  for (int f = every; f <= frames; f += every) {
    qmtest::headless_run(every);
    qmtest::headless_set_render_flags(0);
    std::memcpy(ref.data(), qmtest::headless_render(), ref.size() * 4);
    qmtest::headless_set_render_flags(kPpuRenderFast);
    const uint32_t *fast = qmtest::headless_render();
    qmtest::headless_set_render_flags(0);
    bool varied = false;
    for (size_t i = 1; i < ref.size() && !varied; i++) varied = ref[i] != ref[0];
    busy += varied;
    for (int y = 0; y < qmtest::kHeadlessHeight; y++) {
      const uint32_t *a = ref.data() + y * qmtest::kHeadlessWidth, *b = fast + y * qmtest::kHeadlessWidth;
      if (std::memcmp(a, b, qmtest::kHeadlessWidth * 4) == 0) continue;
      int x = 0;
      while (a[x] == b[x]) x++;
      ADD_FAILURE() << label << ", frame " << f << ": line " << y + 1 << " differs first at column " << x
                    << " (per-pixel " << std::hex << a[x] << ", fast " << b[x] << ")";
      return busy;
    }
  }
  return busy;
}

TEST(RendererCompare, PublicRomsLineForLine) {
  QM_REQUIRE_SHARED(shared);
  std::vector<std::string> roms;
  for (const char *dir : {"PPU", "BANK", "HelloWorld", "CHIP/GSU"})
    qmtest::collect_roms(shared + "/testdata/roms/" + dir, &roms);
  ASSERT_GE(roms.size(), 20u) << "public ROMs in " << shared;
  int busy = 0;
  for (const std::string &path : roms) {
    std::string error;
    if (!qmtest::headless_boot_file(path, {}, &error)) {
      ADD_FAILURE() << path << ": " << error;
      continue;
    }
    busy += compare_run(path, 120, 20) > 0;
  }
  // Most of them draw something to compare.
  EXPECT_GE(busy, int(roms.size()) / 2);
}

TEST(RendererCompare, FixtureRomsLineForLine) {
  const char *const kFixtures[] = {"game_mode7", "raster_cgram", "color_math_half", "hello_lorom",
                                   "hello_hirom", "dma_vram",    "sched_hdma", "title_hires",
                                   "idle_rdnmi", "beam_gsu", "mode7_sprites", "game_sprites"};
  for (const char *name : kFixtures) {
    std::string error;
    ASSERT_TRUE(qmtest::headless_boot_file(qmtest::fixture_rom(name), {}, &error)) << name << ": " << error;
    compare_run(name, 90, 6);
  }
}

// The game-like fixture turns its mode-7 plane every frame: consecutive
// pictures differ, and the sprites and the colour gradient are on screen.
TEST(RendererCompare, GameFixtureMoves) {
  std::string error;
  ASSERT_TRUE(qmtest::headless_boot_file(qmtest::fixture_rom("game_mode7"), {}, &error)) << error;
  qmtest::headless_run(60);
  qmtest::headless_set_render_flags(kPpuRenderFast);
  std::vector<uint32_t> a(qmtest::headless_render(), qmtest::headless_render() + 256 * 224);
  qmtest::headless_run(1);
  const uint32_t *b = qmtest::headless_render();
  qmtest::headless_set_render_flags(0);
  long changed = 0;
  for (size_t i = 0; i < a.size(); i++) changed += a[i] != b[i];
  EXPECT_GT(changed, 256 * 224 / 8);
  EXPECT_EQ(g_snes->ppu.regs.bgmode & 7, 7);
  int on_screen = 0;
  for (int k = 0; k < 128; k++) on_screen += (g_snes->ppu.oam_low[2 * k] >> 8) < 224;
  EXPECT_GE(on_screen, 64);
}

}  // namespace
