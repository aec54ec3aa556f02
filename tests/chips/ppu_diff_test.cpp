// The fast line renderer against the per-pixel renderer: same frame for BG
// modes 0-3 without margins over a table of register set-ups.
#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "chips/ppu.h"
#include "support/test_support.h"

namespace {

struct PpuDeleter {
  void operator()(Ppu *p) const { ppu_destroy(p); }
};

struct RegSetup {
  const char *name;
  std::vector<std::pair<int, int>> writes;  // register, value
};

void fill_random(Ppu *p, uint32_t seed) {
  std::mt19937 rng(seed);
  for (auto &w : p->vram) w = uint16_t(rng());
  for (auto &c : p->cgram) c = uint16_t(rng() & 0x7FFF);
  for (auto &o : p->oam_low) o = uint16_t(rng());
  for (auto &h : p->oam_high_table) h = uint8_t(rng());
  // Keep part of the tilemaps sparse so transparent areas and the backdrop show.
  for (int i = 0; i < 32768; i += 7) p->vram[i] = 0;
}

std::vector<uint32_t> render(Ppu *p, uint32_t flags) {
  std::vector<uint32_t> frame(256 * 224, 0xDEADBEEF);
  ppu_set_output(p, frame.data(), 256 * 4, flags);
  ppu_run_line(p, 0);
  for (int n = 1; n <= 224; n++) ppu_run_line(p, n);
  return frame;
}

const RegSetup kSetups[] = {
    {"mode0 plain", {{0x05, 0x00}, {0x2C, 0x1F}, {0x07, 0x00}, {0x08, 0x04}, {0x09, 0x08}, {0x0A, 0x0C}, {0x0B, 0x21}, {0x0C, 0x43}}},
    {"mode0 scrolled 64x64", {{0x05, 0x00}, {0x2C, 0x1F}, {0x07, 0x03}, {0x08, 0x11}, {0x09, 0x22}, {0x0A, 0x30},
                              {0x0D, 0x37}, {0x0D, 0x01}, {0x0E, 0x81}, {0x0E, 0x00}, {0x0F, 0x05}, {0x0F, 0x02},
                              {0x13, 0xFF}, {0x13, 0x03}, {0x14, 0x10}, {0x14, 0x01}}},
    {"mode0 16x16 tiles", {{0x05, 0xF0}, {0x2C, 0x1F}, {0x07, 0x01}, {0x08, 0x06}, {0x0D, 0x09}, {0x0D, 0x00}, {0x10, 0x0B}, {0x10, 0x00}}},
    {"mode0 colour math BG4 and sprites", {{0x05, 0x00}, {0x2C, 0x1F}, {0x2D, 0x01}, {0x30, 0x02}, {0x31, 0x5C}, {0x32, 0xE7}}},
    {"mode1 plain", {{0x05, 0x01}, {0x2C, 0x17}, {0x07, 0x10}, {0x08, 0x20}, {0x09, 0x30}, {0x0B, 0x44}, {0x0C, 0x02}}},
    {"mode1 BG3 priority", {{0x05, 0x09}, {0x2C, 0x17}, {0x11, 0x33}, {0x11, 0x00}}},
    {"mode1 windows", {{0x05, 0x01}, {0x2C, 0x17}, {0x2E, 0x17}, {0x26, 0x20}, {0x27, 0x90}, {0x28, 0x70}, {0x29, 0xE0},
                       {0x23, 0x3A}, {0x24, 0x0B}, {0x25, 0x0E}, {0x2A, 0x1B}, {0x2B, 0x00}}},
    {"mode1 inverted windows xnor", {{0x05, 0x01}, {0x2C, 0x17}, {0x2E, 0x13}, {0x26, 0x00}, {0x27, 0xFF}, {0x28, 0x80}, {0x29, 0x40},
                                     {0x23, 0xAF}, {0x25, 0x0F}, {0x2A, 0xFF}, {0x2B, 0x0F}}},
    {"mode1 add sub screen half", {{0x05, 0x01}, {0x2C, 0x11}, {0x2D, 0x06}, {0x30, 0x02}, {0x31, 0x73}}},
    {"mode1 subtract fixed", {{0x05, 0x01}, {0x2C, 0x17}, {0x30, 0x00}, {0x31, 0xBF}, {0x32, 0x2F}, {0x32, 0x48}, {0x32, 0x83}}},
    {"mode1 subtract sub half", {{0x05, 0x01}, {0x2C, 0x13}, {0x2D, 0x14}, {0x30, 0x02}, {0x31, 0xD5}}},
    {"mode1 colour window clip and prevent", {{0x05, 0x01}, {0x2C, 0x17}, {0x2D, 0x04}, {0x26, 0x30}, {0x27, 0xA0}, {0x25, 0x20},
                                              {0x30, 0x52}, {0x31, 0x3F}}},
    {"mode1 clip inside prevent outside", {{0x05, 0x01}, {0x2C, 0x17}, {0x28, 0x10}, {0x29, 0x60}, {0x25, 0x80}, {0x30, 0x90}, {0x31, 0x3F}, {0x32, 0xFF}}},
    {"mode1 mosaic", {{0x05, 0x01}, {0x2C, 0x17}, {0x06, 0x33}, {0x0D, 0x03}, {0x0D, 0x00}}},
    {"mode1 mosaic 16x16", {{0x05, 0x31}, {0x2C, 0x17}, {0x06, 0xF7}}},
    {"mode1 sprite sizes rotation", {{0x05, 0x01}, {0x2C, 0x17}, {0x01, 0xA3}, {0x03, 0x80}, {0x02, 0x31}}},
    {"mode1 sprite sizes 16x32 and 32x64", {{0x05, 0x01}, {0x2C, 0x17}, {0x01, 0xC2}}},
    {"mode1 sprite sizes 16x32 and 32x32", {{0x05, 0x01}, {0x2C, 0x17}, {0x01, 0xE9}}},
    {"mode1 sprite window", {{0x05, 0x01}, {0x2C, 0x17}, {0x2E, 0x10}, {0x26, 0x40}, {0x27, 0xC0}, {0x25, 0x03}}},
    {"mode1 brightness 9", {{0x00, 0x09}, {0x05, 0x01}, {0x2C, 0x17}, {0x30, 0x02}, {0x31, 0x41}, {0x2D, 0x02}}},
    {"mode2 offset per tile", {{0x05, 0x02}, {0x2C, 0x13}, {0x09, 0x40}, {0x0D, 0x13}, {0x0D, 0x00}, {0x0E, 0x07}, {0x0E, 0x00},
                               {0x11, 0x21}, {0x11, 0x00}, {0x12, 0x05}, {0x12, 0x00}}},
    {"mode2 sprites and math", {{0x05, 0x02}, {0x2C, 0x13}, {0x2D, 0x02}, {0x30, 0x02}, {0x31, 0x51}}},
    {"mode2 mosaic", {{0x05, 0x02}, {0x2C, 0x13}, {0x06, 0x23}}},
    {"mode3 plain", {{0x05, 0x03}, {0x2C, 0x13}, {0x0B, 0x40}}},
    {"mode3 16x16 BG2 and math", {{0x05, 0x23}, {0x2C, 0x13}, {0x2D, 0x01}, {0x30, 0x02}, {0x31, 0x42}}},
    {"forced blank", {{0x00, 0x80}, {0x05, 0x01}, {0x2C, 0x17}}},
};

TEST(PpuDifferential, FastRendererMatchesPerPixelRenderer) {
  int seed = 1;
  for (const RegSetup &s : kSetups) {
    std::unique_ptr<Ppu, PpuDeleter> a(ppu_create()), b(ppu_create());
    ppu_reset(a.get());
    fill_random(a.get(), uint32_t(seed++));
    ppu_write(a.get(), 0x00, 0x0F);
    for (auto [reg, val] : s.writes) ppu_write(a.get(), uint8_t(reg), uint8_t(val));
    std::memcpy(b.get(), a.get(), sizeof(Ppu));
    auto ref = render(a.get(), 0);
    auto fast = render(b.get(), kPpuRenderFast);
    if (std::string(s.name) != "forced blank") {
      std::vector<uint32_t> colours(ref);
      std::sort(colours.begin(), colours.end());
      long distinct = std::unique(colours.begin(), colours.end()) - colours.begin();
      EXPECT_GT(distinct, 16) << s.name << ": the set-up draws too little to compare";
    }
    long diffs = 0;
    int first_x = -1, first_y = -1;
    for (int i = 0; i < 256 * 224; i++) {
      if (ref[i] != fast[i]) {
        if (!diffs) {
          first_x = i % 256;
          first_y = i / 256 + 1;
        }
        diffs++;
      }
    }
    EXPECT_EQ(diffs, 0) << s.name << ": " << diffs << " pixels differ, first at column " << first_x << " line "
                        << first_y << " (per-pixel " << std::hex << ref[(first_y - 1) * 256 + first_x] << ", fast "
                        << fast[(first_y - 1) * 256 + first_x] << ")";
  }
}

// The per-pixel renderer draws each line from per-layer rows; without colour
// math every pixel must be what ppu_pixel_layer reports for its column.
TEST(PpuDifferential, PerPixelRendererMatchesPixelLayer) {
  std::vector<RegSetup> setups(std::begin(kSetups), std::end(kSetups));
  setups.push_back({"mode4 offset per tile", {{0x05, 0x04}, {0x2C, 0x13}, {0x09, 0x40}, {0x0D, 0x13}, {0x0D, 0x00}}});
  setups.push_back({"mode5 hi-res", {{0x05, 0x05}, {0x2C, 0x13}, {0x0D, 0x05}, {0x0D, 0x00}}});
  setups.push_back({"mode6 offset per tile", {{0x05, 0x06}, {0x2C, 0x11}, {0x09, 0x40}}});
  setups.push_back({"mode7", {{0x05, 0x07}, {0x2C, 0x11}, {0x1B, 0x80}, {0x1B, 0x00}, {0x1C, 0x20}, {0x1C, 0x00},
                              {0x1D, 0xE0}, {0x1D, 0xFF}, {0x1E, 0x00}, {0x1E, 0x01}, {0x1A, 0x00}}});
  setups.push_back({"mode7 extbg fill", {{0x05, 0x07}, {0x33, 0x40}, {0x2C, 0x13}, {0x1B, 0x00}, {0x1B, 0x02},
                                         {0x1E, 0x00}, {0x1E, 0x02}, {0x1A, 0xC0}, {0x0D, 0x00}, {0x0D, 0x1F}}});
  setups.push_back({"mode3 direct colour", {{0x05, 0x03}, {0x2C, 0x01}, {0x30, 0x01}}});
  int seed = 500;
  for (const RegSetup &s : setups) {
    std::unique_ptr<Ppu, PpuDeleter> a(ppu_create());
    ppu_reset(a.get());
    fill_random(a.get(), uint32_t(seed++));
    ppu_write(a.get(), 0x00, 0x0F);
    for (auto [reg, val] : s.writes) ppu_write(a.get(), uint8_t(reg), uint8_t(val));
    if (a->regs.inidisp & 0x80) continue;
    ppu_write(a.get(), 0x31, 0x00);
    ppu_write(a.get(), 0x30, uint8_t(a->regs.cgwsel & 1));
    std::vector<uint32_t> frame(256 * 224, 0);
    ppu_set_output(a.get(), frame.data(), 256 * 4, 0);
    ppu_run_line(a.get(), 0);
    long diffs = 0;
    for (int n = 1; n <= 224; n++) {
      ppu_run_line(a.get(), n);
      for (int x = 0; x < 256; x++) {
        int r, g, b;
        ppu_pixel_layer(a.get(), x, n, 0, &r, &g, &b);
        int bright = a->regs.inidisp & 15;
        auto sc = [bright](int c) { return uint32_t(((c << 3) | (c >> 2)) * bright / 15); };
        uint32_t want = (sc(r) << 16) | (sc(g) << 8) | sc(b);
        if (frame[(n - 1) * 256 + x] != want && diffs++ == 0)
          ADD_FAILURE() << s.name << ": line " << n << " column " << x << " drawn " << std::hex
                        << frame[(n - 1) * 256 + x] << ", pixel layer " << want;
      }
    }
    EXPECT_EQ(diffs, 0) << s.name;
  }
}

// Direct colour is the one difference left at margin 0: the fast renderer
// takes 8-bit pixels through CGRAM.
TEST(PpuDifferential, DirectColourOnlyInThePerPixelRenderer) {
  std::unique_ptr<Ppu, PpuDeleter> a(ppu_create()), b(ppu_create());
  ppu_reset(a.get());
  fill_random(a.get(), 99);
  for (auto [reg, val] : std::vector<std::pair<int, int>>{{0x00, 0x0F}, {0x05, 0x03}, {0x2C, 0x01}, {0x30, 0x01}})
    ppu_write(a.get(), uint8_t(reg), uint8_t(val));
  std::memcpy(b.get(), a.get(), sizeof(Ppu));
  auto ref = render(a.get(), 0);
  auto fast = render(b.get(), kPpuRenderFast);
  EXPECT_NE(ref, fast);
}

}  // namespace
