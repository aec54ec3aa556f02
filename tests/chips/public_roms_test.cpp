// The public PPU, bank and HelloWorld test ROMs run headless through the real
// boot and frame driver, and their settled screen (lines 1-224, 4:3 picture,
// no margin) is compared with the reference screenshot, up to 8 per channel,
// with both line renderers: the per-pixel one and the fast one (render flag
// bit 0, which the desktop's default config.ini selects).
//
// The CPU test ROMs' screens are compared with the per-pixel renderer by
// core_sched_public_cpu_test; here they run once more with the fast renderer,
// for fewer frames (every one of them settles within 60 frames).
//
// Some screenshots show a state the user reached with the pad. Where the
// state is reached by holding buttons until the ROM clamps (WindowMultiHDMA)
// or until a register shows it (MosaicMode3) the test does the same; where it
// is not reachable by any sequence we can reproduce, the case is skipped
// with its reason below.
#include <dirent.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "chips/ppu.h"
#include "core/frame.h"
#include "core/snes.h"
#include "support/headless.h"
#include "support/test_support.h"

namespace {

// Pad word bits (serial order).
constexpr int32_t kPadDown = 1 << 5;
constexpr int32_t kPadRight = 1 << 7;
constexpr int32_t kPadR = 1 << 11;

enum class Drive {
  Plain,            // no input: run `frames` frames
  HoldRightDown,    // hold Right+Down: BG1 scroll runs to its clamp at 255,255
  MosaicToSize16,   // hold R until MOSAIC reads $F1 (size 16, BG1), then let go
  FindInWindow,     // animated: the screenshot is one frame in [frames, last_frame]
};

struct RomCase {
  const char *name;  // path below roms/ without extension
  int frames;
  Drive drive = Drive::Plain;
  int last_frame = 0;
  const char *skip = nullptr;  // reason, when the screen cannot be compared
};

const RomCase kCases[] = {
    {"HelloWorld/HelloWorld", 30},
    {"BANK/HiROMFastROM/BANKHiROMFastROM", 30},
    {"BANK/HiROMSlowROM/BANKHiROMSlowROM", 30},
    {"BANK/LoROMFastROM/BANKLoROMFastROM", 30},
    {"BANK/LoROMSlowROM/BANKLoROMSlowROM", 30},
    {"BANK/WRAM/BANKWRAM", 30},
    {"PPU/BGMAP/8x8/2BPP/8x8BG1Map2BPP32x328PAL/8x8BG1Map2BPP32x328PAL", 30},
    {"PPU/BGMAP/8x8/2BPP/8x8BG2Map2BPP32x328PAL/8x8BG2Map2BPP32x328PAL", 30},
    {"PPU/BGMAP/8x8/2BPP/8x8BG3Map2BPP32x328PAL/8x8BG3Map2BPP32x328PAL", 30},
    {"PPU/BGMAP/8x8/2BPP/8x8BG4Map2BPP32x328PAL/8x8BG4Map2BPP32x328PAL", 30},
    {"PPU/BGMAP/8x8/4BPP/8x8BGMap4BPP32x328PAL/8x8BGMap4BPP32x328PAL", 30},
    {"PPU/BGMAP/8x8/8BPP/TileFlip/8x8BGMapTileFlip", 30},
    // This screenshot is 256 x 225: its first row is line 0, so lines 1-224
    // are its rows 1-224.
    {"PPU/Blend/HiColor/HiColor1241DLair/HiColor1241DLair", 30},
    {"PPU/Blend/HiColor/HiColor3840/HiColor3840", 30},
    {"PPU/Blend/HiColor/HiColor575Myst/HiColor575Myst", 30},
    {"PPU/Mode7/Perspective/Perspective", 30},
    // The text scrolls away for ever (the loop repeats every 2,705 frames);
    // the screenshot is the picture of frame 262 here. A window of frames
    // keeps the check from hanging on one frame of boot timing.
    {"PPU/Mode7/StarWars/StarWars", 250, Drive::FindInWindow, 275},
    {"PPU/Window/WindowHDMA/WindowHDMA", 30},
    {"PPU/Window/WindowMultiHDMA/WindowMultiHDMA", 20, Drive::HoldRightDown},
    {"PPU/Mosaic/Mode3/MosaicMode3", 20, Drive::MosaicToSize16},
    {"PPU/Mosaic/Mode5/MosaicMode5", 30, Drive::Plain, 0,
     "the screenshot is 512 x 448: true hi-res and interlaced output, which this PPU does not produce "
     "(it draws 256 columns)"},
    {"PPU/Mode7/RotZoom/RotZoom", 30, Drive::Plain, 0,
     "the screenshot shows a rotation, zoom and scroll set with the pad (L/R turn, A/B zoom, the "
     "pad scrolls, none of them clamped); no input sequence we can reproduce leads to it"},
};

void PrintTo(const RomCase &c, std::ostream *os) { *os << c.name; }

// PPU ROM screenshots the table must name, so a new one is not missed.
void collect_pngs(const std::string &dir, const std::string &rel, std::vector<std::string> *out) {
  DIR *d = opendir(dir.c_str());
  if (!d) return;
  while (dirent *e = readdir(d)) {
    const std::string n = e->d_name;
    if (n[0] == '.') continue;
    const std::string path = dir + "/" + n, r = rel.empty() ? n : rel + "/" + n;
    if (n.size() > 4 && n.compare(n.size() - 4, 4, ".png") == 0) out->push_back(r.substr(0, r.size() - 4));
    else collect_pngs(path, r, out);
  }
  closedir(d);
}

// Where the pictures differ: the bounding box and the rows with the most
// differing pixels.
std::string where(const uint32_t *frame, const qmtest::Image &ref, int y0) {
  const qmtest::FrameDiff d = qmtest::compare_frame(frame, qmtest::kHeadlessWidth, ref, y0, 224);
  std::string s = d.describe();
  int shown = 0;
  for (int y = 0; y < 224 && shown < 8; y++) {
    const qmtest::FrameDiff r =
        qmtest::compare_frame(frame + (size_t)y * qmtest::kHeadlessWidth, qmtest::kHeadlessWidth, ref, y0 + y, 1);
    if (r.differing == 0) continue;
    char buf[96];
    snprintf(buf, sizeof buf, "\n  line %d: %ld pixels, x %d..%d (ours %06X, screenshot %06X at x %d)", y + 1,
             r.differing, r.min_x, r.max_x, frame[(size_t)y * 256 + r.min_x],
             ref.pixels[(size_t)(y0 + y) * ref.width + r.min_x], r.min_x);
    s += buf;
    shown++;
  }
  return s;
}

void dump_if_asked(const std::string &name, const char *renderer, const uint32_t *pixels) {
  const char *dir = getenv("QM_REGRESS_DUMP");
  if (!dir || !*dir) return;
  std::string file = name;
  std::replace(file.begin(), file.end(), '/', '_');
  qmtest::write_bmp(std::string(dir) + "/" + file + "." + renderer + ".bmp", pixels, 256, 224, 256);
}

constexpr uint32_t kRenderers[2] = {0, kPpuRenderFast};
const char *const kRendererNames[2] = {"per-pixel", "fast"};

// Renders the current frame with both renderers; true when both match.
bool both_renderers_match(const std::string &name, const qmtest::Image &ref, int y0, bool report) {
  bool ok = true;
  for (int r = 0; r < 2; r++) {
    qmtest::headless_set_render_flags(kRenderers[r]);
    const uint32_t *px = qmtest::headless_render();
    const qmtest::FrameDiff d = qmtest::compare_frame(px, qmtest::kHeadlessWidth, ref, y0, 224);
    if (d.differing != 0) {
      ok = false;
      if (report) {
        dump_if_asked(name, kRendererNames[r], px);
        ADD_FAILURE() << name << " (" << kRendererNames[r] << " renderer, frame " << frame_counter
                      << "): " << where(px, ref, y0);
      }
    }
  }
  qmtest::headless_set_render_flags(0);
  return ok;
}

class PublicPpuRom : public testing::TestWithParam<RomCase> {};

TEST_P(PublicPpuRom, SettledScreenMatchesScreenshot) {
  QM_REQUIRE_SHARED(shared);
  const RomCase &c = GetParam();
  if (c.skip) GTEST_SKIP() << c.name << ": " << c.skip;
  const std::string base = shared + "/testdata/roms/" + c.name;
  qmtest::Image ref;
  ASSERT_TRUE(qmtest::read_image(base + ".png", &ref)) << base;
  ASSERT_EQ(ref.width, 256) << c.name;
  ASSERT_GE(ref.height, 224) << c.name;
  const int y0 = ref.height - 224;  // a 225-row screenshot starts at line 0
  std::string error;
  ASSERT_TRUE(qmtest::headless_boot_file(base + ".sfc", {}, &error)) << c.name << ": " << error;
  switch (c.drive) {
    case Drive::Plain:
      qmtest::headless_run(c.frames);
      break;
    case Drive::HoldRightDown:
      qmtest::headless_run(c.frames);
      qmtest::headless_run(260, kPadRight | kPadDown);
      ASSERT_EQ(g_snes->ppu.regs.hscroll[0], 255);
      ASSERT_EQ(g_snes->ppu.regs.vscroll[0], 255);
      break;
    case Drive::MosaicToSize16: {
      qmtest::headless_run(c.frames);
      // The ROM adds $10 to MOSAIC once per 8 frames while R is held.
      int held = 0;
      while (g_snes->ppu.regs.mosaic != 0xF1 && held < 200) {
        qmtest::headless_run(1, kPadR);
        held++;
      }
      ASSERT_EQ(g_snes->ppu.regs.mosaic, 0xF1) << "MOSAIC after holding R for " << held << " frames";
      qmtest::headless_run(10);
      ASSERT_EQ(g_snes->ppu.regs.mosaic, 0xF1);
      break;
    }
    case Drive::FindInWindow: {
      qmtest::headless_run(c.frames - 1);
      for (int f = c.frames; f <= c.last_frame; f++) {
        qmtest::headless_run(1);
        if (both_renderers_match(c.name, ref, y0, false)) {
          printf("[ info ] %s matches at frame %d\n", c.name, f);
          return;
        }
      }
      break;  // report the last frame's differences below
    }
  }
  both_renderers_match(c.name, ref, y0, true);
}

INSTANTIATE_TEST_SUITE_P(Roms, PublicPpuRom, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<RomCase> &info) {
                           std::string n = info.param.name;
                           n = n.substr(n.rfind('/') + 1);
                           for (char &ch : n)
                             if (!isalnum((unsigned char)ch)) ch = '_';
                           return n;
                         });

TEST(PublicPpuRoms, EveryScreenshotHasACase) {
  QM_REQUIRE_SHARED(shared);
  const std::string root = shared + "/testdata/roms";
  std::vector<std::string> pngs;
  collect_pngs(root + "/PPU", "PPU", &pngs);
  collect_pngs(root + "/BANK", "BANK", &pngs);
  collect_pngs(root + "/HelloWorld", "HelloWorld", &pngs);
  ASSERT_GE(pngs.size(), 20u);
  std::set<std::string> named;
  for (const RomCase &c : kCases) named.insert(c.name);
  for (const std::string &p : pngs) EXPECT_TRUE(named.count(p)) << p << " has a screenshot but no case";
}

// The CPU test screens with the fast renderer (the per-pixel renderer's check
// is core_sched_public_cpu_test's).
std::vector<std::string> cpu_test_names() {
  std::vector<std::string> names = qmtest::list_folder(qmtest::shared_dir() + "/testdata/roms/CPUTest/CPU");
  if (names.empty()) names.push_back("none");
  return names;
}

class PublicCpuRomFast : public testing::TestWithParam<std::string> {};

TEST_P(PublicCpuRomFast, ResultScreenMatchesWithTheFastRenderer) {
  QM_REQUIRE_SHARED(shared);
  const std::string name = GetParam();
  if (name == "none") FAIL() << "no CPU test ROMs in " << shared << "/testdata/roms/CPUTest/CPU";
  const std::string base = shared + "/testdata/roms/CPUTest/CPU/" + name + "/CPU" + name;
  qmtest::Image ref;
  ASSERT_TRUE(qmtest::read_image(base + ".png", &ref));
  ASSERT_EQ(ref.width, 256);
  std::string error;
  ASSERT_TRUE(qmtest::headless_boot_file(base + ".sfc", {}, &error)) << error;
  qmtest::headless_run(80);
  qmtest::headless_set_render_flags(kPpuRenderFast);
  const uint32_t *px = qmtest::headless_render();
  qmtest::headless_set_render_flags(0);
  const qmtest::FrameDiff d = qmtest::compare_frame(px, qmtest::kHeadlessWidth, ref, ref.height - 224, 224);
  if (d.differing) dump_if_asked("CPU" + name, "fast", px);
  EXPECT_EQ(d.differing, 0) << "CPU" << name << ": " << where(px, ref, ref.height - 224);
}

INSTANTIATE_TEST_SUITE_P(Roms, PublicCpuRomFast, testing::ValuesIn(cpu_test_names()),
                         [](const testing::TestParamInfo<std::string> &info) { return info.param; });

}  // namespace
