// The public SuperFX test ROMs run headless through the real boot and frame
// driver (the GSU caught up by the bridge and the scheduler), and their
// settled screen matches the reference screenshot: every case shows PASS.
// The folder is listed at run time, so a new ROM is covered without a change.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "coprocessors/gsu.h"
#include "core/cpu_state.h"
#include "core/frame.h"
#include "core/sched.h"
#include "core/snes.h"
#include "snapshots/dumps.h"
#include "support/headless.h"
#include "support/test_support.h"

namespace {

constexpr int kFrames = 120;

// The 8x8 text cells (row, column) that hold a differing pixel.
std::string differing_cells(const uint32_t *pixels, const qmtest::Image &ref) {
  std::string s;
  int shown = 0;
  for (int row = 0; row < 28; row++) {
    for (int col = 0; col < 32; col++) {
      bool diff = false;
      for (int y = row * 8; y < row * 8 + 8 && !diff && y < ref.height; y++) {
        for (int x = col * 8; x < col * 8 + 8; x++) {
          const uint32_t a = pixels[(size_t)y * qmtest::kHeadlessWidth + x];
          const uint32_t b = ref.pixels[(size_t)y * ref.width + x];
          for (int sh = 0; sh < 24; sh += 8) {
            const int da = (int)((a >> sh) & 0xFF) - (int)((b >> sh) & 0xFF);
            if (da > 8 || da < -8) diff = true;
          }
        }
      }
      if (diff && shown++ < 40) {
        char buf[32];
        snprintf(buf, sizeof buf, " (%d,%d)", row, col);
        s += buf;
      }
    }
  }
  return shown ? "text cells (row,col) that differ:" + s : "no text cell differs";
}

TEST(GsuPublicRoms, EveryRomShowsItsReferenceScreen) {
  QM_REQUIRE_SHARED(shared);
  const std::string root = shared + "/testdata/roms/CHIP/GSU/GSUTest";
  const std::vector<std::string> names = qmtest::list_folder(root);
  ASSERT_GE(names.size(), 1u) << root;
  for (const std::string &name : names) {
    SCOPED_TRACE(name);
    const std::string base = root + "/" + name + "/GSU" + name;
    std::string error;
    ASSERT_TRUE(qmtest::headless_boot_file(base + ".sfc", {}, &error)) << error;
    ASSERT_EQ(g_snes->cart.type, kCartSuperFx);
    ASSERT_NE(g_snes->cart.coproc, nullptr);
    ASSERT_STREQ(g_snes->cart.roles->name, "superfx");
    const uint32_t gos = gsu_go_event_count();
    for (int n = 0; n < kFrames; n++) snes_run_frame(0);
    EXPECT_GT(gsu_go_event_count(), gos) << "the ROM never started the SuperFX";
    const uint32_t *pixels = qmtest::headless_render();
    qmtest::Image ref;
    ASSERT_TRUE(qmtest::read_image(base + ".png", &ref));
    ASSERT_EQ(ref.width, 256);
    const qmtest::FrameDiff diff =
        qmtest::compare_frame(pixels, qmtest::kHeadlessWidth, ref, 0, std::min(ref.height, 224));
    EXPECT_EQ(diff.differing, 0) << diff.describe() << "; " << differing_cells(pixels, ref);
    if (diff.differing != 0) {
      if (const char *dir = getenv("QM_REGRESS_DUMP"))
        qmtest::write_bmp(std::string(dir) + "/GSU" + name + ".bmp", pixels, 256, 224, 256);
    }
  }
}

// The state dump of a SuperFX cartridge lists the GO events with their
// length in master cycles; other cartridges write no such file.
TEST(GsuPublicRoms, StateDumpListsTheGoEvents) {
  QM_REQUIRE_SHARED(shared);
  const std::string rom = shared + "/testdata/roms/CHIP/GSU/GSUTest/ADD/GSUADD.sfc";
  std::string error;
  ASSERT_TRUE(qmtest::headless_boot_file(rom, {}, &error)) << error;
  for (int n = 0; n < 30; n++) snes_run_frame(0);
  const std::string dir = qmtest::make_temp_dir("gsu_dump");
  state_dump(dir.c_str(), "s", nullptr, 0, 0, 0, frame_counter);
  const std::vector<uint8_t> bytes = qmtest::read_file(dir + "/s.gsu.tsv");
  const std::string text(bytes.begin(), bytes.end());
  ASSERT_EQ(text.rfind("# start_master\tstop_master\tclocks\tpc24\n", 0), 0u) << text.substr(0, 200);
  const size_t row = text.find('\n') + 1;
  unsigned long long start = 0, stop = 0;
  long long clocks = 0;
  unsigned pc = 0;
  ASSERT_EQ(sscanf(text.c_str() + row, "%llu\t%llu\t%lld\t%06X", &start, &stop, &clocks, &pc), 4)
      << text.substr(0, 200);
  if (stop) EXPECT_EQ(clocks, (long long)(stop - start));
  else EXPECT_EQ(clocks, -1);

  ASSERT_TRUE(qmtest::headless_boot_file(qmtest::fixture_rom("hello_lorom"), {}, &error)) << error;
  state_dump(dir.c_str(), "plain", nullptr, 0, 0, 0, frame_counter);
  EXPECT_TRUE(qmtest::read_file(dir + "/plain.gsu.tsv").empty());
}

}  // namespace
