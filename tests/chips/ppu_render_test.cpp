// Direct tests of line rendering: tiles and maps, mode 7, direct colour,
// sprites, windows, colour math, brightness and widescreen margins.
#include <cstring>
#include <memory>
#include <vector>

#include "chips/ppu.h"
#include "support/test_support.h"

namespace {

constexpr int kPitch = 800;

class Render : public ::testing::Test {
 protected:
  void SetUp() override {
    p = ppu_create();
    ppu_reset(p);
    fb.assign(kPitch * 240, 0xFFFFFFFFu);
    w(0x00, 0x0F);
  }
  void TearDown() override { ppu_destroy(p); }

  void w(int reg, int v) { ppu_write(p, uint8_t(reg), uint8_t(v)); }
  void w16(int reg, int v) { w(reg, v & 0xFF); w(reg, (v >> 8) & 0xFF); }
  void colour(int idx, int r, int g, int b) { p->cgram[idx] = uint16_t(r | (g << 5) | (b << 10)); }
  static uint32_t rgb(int r, int g, int b, int bright = 15) {
    auto s = [bright](int c) { return uint32_t(((c << 3) | (c >> 2)) * bright / 15); };
    return (s(r) << 16) | (s(g) << 8) | s(b);
  }
  // Draws `line` after the frame-start step with the given renderer flags.
  void draw(int line, uint32_t flags) {
    ppu_set_output(p, fb.data(), kPitch * 4, flags);
    ppu_run_line(p, 0);
    ppu_run_line(p, line);
  }
  uint32_t px(int line, int x) const { return fb[size_t(line - 1) * kPitch + p->margin_max + x]; }

  // A tile whose every pixel has value v, at word address base + tile * 4 * bpp.
  void solid_tile(int base, int tile, int bpp, int v) {
    int start = base + tile * 4 * bpp;
    for (int r = 0; r < 8; r++)
      for (int q = 0; q < bpp / 2; q++) {
        uint16_t word = uint16_t(((v >> (2 * q)) & 1 ? 0x00FF : 0) | ((v >> (2 * q + 1)) & 1 ? 0xFF00 : 0));
        p->vram[(start + r + 8 * q) & 0x7FFF] = word;
      }
  }
  // A 4bpp tile whose pixel at column c has value c + 1.
  void ramp_tile(int base, int tile) {
    int start = base + tile * 16;
    for (int r = 0; r < 8; r++)
      for (int q = 0; q < 2; q++) {
        uint16_t word = 0;
        for (int c = 0; c < 8; c++) {
          int v = c + 1;
          if ((v >> (2 * q)) & 1) word |= uint16_t(1 << (7 - c));
          if ((v >> (2 * q + 1)) & 1) word |= uint16_t(0x100 << (7 - c));
        }
        p->vram[start + r + 8 * q] = word;
      }
  }
  void fill_map(int base_word, uint16_t entry, int words = 1024) {
    for (int i = 0; i < words; i++) p->vram[(base_word + i) & 0x7FFF] = entry;
  }
  // Sprite k at (x, y) with tile, palette, priority and the large size.
  void sprite(int k, int x, int y, int tile, int pal, int prio, bool large = false, int flags = 0) {
    p->oam_low[2 * k] = uint16_t((x & 0xFF) | ((y & 0xFF) << 8));
    p->oam_low[2 * k + 1] = uint16_t(tile | (pal << 9) | (prio << 12) | flags);
    uint8_t &h = p->oam_high_table[k >> 2];
    int sh = (k & 3) * 2;
    h = uint8_t((h & ~(3 << sh)) | (((x >> 8) & 1) << sh) | ((large ? 1 : 0) << (sh + 1)));
  }
  // Y = 224 keeps even a 32-line small sprite (OBSEL 6 and 7) below line 223.
  void hide_all_sprites() {
    for (int k = 0; k < 128; k++) sprite(k, 0, 224, 0, 0, 0);
  }

  Ppu *p = nullptr;
  std::vector<uint32_t> fb;
};

const uint32_t kRenderers[2] = {0, kPpuRenderFast};

TEST_F(Render, BrightnessAndForcedBlank) {
  hide_all_sprites();
  colour(0, 31, 0, 0);
  for (uint32_t f : kRenderers) {
    w(0x00, 0x0F);
    draw(1, f);
    EXPECT_EQ(px(1, 0), 0x00FF0000u) << f;
    w(0x00, 0x08);
    draw(1, f);
    EXPECT_EQ(px(1, 100), uint32_t(136) << 16) << f;
    w(0x00, 0x00);
    draw(1, f);
    EXPECT_EQ(px(1, 100), 0u) << f;
    // Forced blank: the whole row including both margins is black.
    ppu_set_ws_symmetric(p, 64);
    fb.assign(fb.size(), 0xFFFFFFFFu);
    w(0x00, 0x8F);
    draw(5, f);
    for (int x = -64; x < 256 + 64; x++) ASSERT_EQ(px(5, x), 0u) << f << " column " << x;
    ppu_set_ws_symmetric(p, 0);
  }
}

TEST_F(Render, TilemapAddressingPerMapSize) {
  // Mode 1 BG1, map base $1000, characters at 0; tile 1 solid, tile 0 empty.
  w(0x05, 0x01);
  solid_tile(0, 1, 4, 1);
  struct Case { int sc; bool big; int x, y; int word; } cases[] = {
      {0x10, false, 0, 0, 0},        {0x10, false, 256, 0, 0},       {0x10, false, 17, 9, 32 + 2},
      {0x11, false, 256, 0, 1024},   {0x11, false, 511, 0, 1024 + 31},
      {0x12, false, 0, 256, 1024},   {0x12, false, 8, 300, 1024 + 5 * 32 + 1},
      {0x13, false, 0, 256, 2048},   {0x13, false, 256, 256, 3072},  {0x13, false, 256, 0, 1024},
      {0x13, true, 512, 0, 1024},    {0x13, true, 0, 512, 2048},     {0x10, true, 16, 16, 33},
  };
  for (const auto &c : cases) {
    fill_map(0x1000, 0x0000, 4096);
    p->vram[0x1000 + c.word] = 0x0001;
    w(0x07, c.sc);
    w(0x05, c.big ? 0x11 : 0x01);
    EXPECT_EQ(ppu_bg_pixel(p, c.x, c.y, 0, 0), 1) << "sc " << c.sc << " big " << c.big << " at " << c.x << "," << c.y;
    p->vram[0x1000 + c.word] = 0x0000;
    EXPECT_EQ(ppu_bg_pixel(p, c.x, c.y, 0, 0), 0);
  }
}

TEST_F(Render, SixtyFourWideMapScrolledShowsSecondScreen) {
  hide_all_sprites();
  w(0x05, 0x01);
  w(0x07, 0x11);  // 64 x 32 at $1000
  w(0x2C, 0x01);
  solid_tile(0, 1, 4, 1);
  solid_tile(0, 2, 4, 2);
  fill_map(0x1000, 0x0001, 1024);
  fill_map(0x1400, 0x0002, 1024);
  colour(1, 31, 0, 0);
  colour(2, 0, 31, 0);
  w16(0x0D, 256);
  for (uint32_t f : kRenderers) {
    draw(10, f);
    EXPECT_EQ(px(10, 0), rgb(0, 31, 0)) << f;
    EXPECT_EQ(px(10, 255), rgb(0, 31, 0)) << f;
  }
}

TEST_F(Render, Mode0PaletteOffsets) {
  hide_all_sprites();
  w(0x05, 0x00);
  w(0x08, 0x08);   // BG2 map at $0800
  w(0x0B, 0x10);   // BG2 characters at $1000
  solid_tile(0x1000, 3, 2, 3);
  fill_map(0x0800, uint16_t(0x0003 | (2 << 10)));
  EXPECT_EQ(ppu_bg_pixel(p, 5, 5, 1, 0), 32 + 8 + 3);
  colour(43, 0, 0, 31);
  w(0x2C, 0x02);
  for (uint32_t f : kRenderers) {
    draw(3, f);
    EXPECT_EQ(px(3, 20), rgb(0, 0, 31)) << f;
  }
}

TEST_F(Render, Mode7OutsideMapFill) {
  hide_all_sprites();
  w(0x05, 0x07);
  w(0x2C, 0x01);
  w16(0x1B, 0x0100);
  w16(0x1C, 0x0000);
  w16(0x1D, 0x0000);
  w16(0x1E, 0x0100);
  w16(0x0D, 0x1FF0);  // horizontal scroll -16: columns 0..15 lie left of the map
  for (int i = 0; i < 32768; i++) {
    int map = i < 16384 ? 1 : 0;
    int pix = i < 64 ? 9 : (i < 128 ? 5 : 0);
    p->vram[i] = uint16_t((pix << 8) | map);
  }
  colour(0, 1, 1, 1);
  colour(5, 0, 31, 0);
  colour(9, 31, 0, 0);
  struct Case { int m7sel; uint32_t left; } cases[] = {
      {0x00, rgb(0, 31, 0)}, {0x80, rgb(1, 1, 1)}, {0xC0, rgb(31, 0, 0)}, {0x40, rgb(0, 31, 0)}};
  for (const auto &c : cases) {
    w(0x1A, c.m7sel);
    for (uint32_t f : kRenderers) {
      draw(50, f);
      EXPECT_EQ(px(50, 3), c.left) << "M7SEL " << c.m7sel;
      EXPECT_EQ(px(50, 20), rgb(0, 31, 0)) << "M7SEL " << c.m7sel;
    }
  }
}

TEST_F(Render, Mode7FlipsAndMatrix) {
  hide_all_sprites();
  w(0x05, 0x07);
  w(0x2C, 0x01);
  w16(0x1B, 0x0100);
  w16(0x1E, 0x0100);
  // Tilemap: tile 1 in map column 1, else tile 0; tile 1 all colour 5.
  for (int i = 0; i < 16384; i++) p->vram[i] = uint16_t(((i % 128) == 1) ? 1 : 0);
  for (int i = 64; i < 128; i++) p->vram[i] = uint16_t(p->vram[i] | (5 << 8));
  colour(5, 0, 31, 0);
  colour(0, 0, 0, 0);
  draw(10, 0);
  EXPECT_EQ(px(10, 7), 0u);
  EXPECT_EQ(px(10, 8), rgb(0, 31, 0));
  EXPECT_EQ(px(10, 15), rgb(0, 31, 0));
  w(0x1A, 0x01);  // horizontal flip: column x samples 255 - x
  draw(10, 0);
  EXPECT_EQ(px(10, 255 - 8), rgb(0, 31, 0));
  EXPECT_EQ(px(10, 8), 0u);
}

TEST_F(Render, DirectColourMode3) {
  hide_all_sprites();
  w(0x05, 0x03);
  w(0x07, 0x10);
  w(0x2C, 0x01);
  w(0x30, 0x01);
  solid_tile(0, 1, 8, 0xFF);
  fill_map(0x1000, uint16_t(0x0001 | (7 << 10)));
  int r, g, b;
  EXPECT_EQ(ppu_pixel_layer(p, 10, 10, 0, &r, &g, &b), 0);
  EXPECT_EQ(r, 30);
  EXPECT_EQ(g, 30);
  EXPECT_EQ(b, 28);
  draw(10, 0);
  EXPECT_EQ(px(10, 10), rgb(30, 30, 28));
}

TEST_F(Render, SpriteLinesAndYWrap) {
  hide_all_sprites();
  solid_tile(0, 0, 4, 1);
  solid_tile(0, 1, 4, 1);
  solid_tile(0, 16, 4, 1);
  solid_tile(0, 17, 4, 1);
  sprite(0, 40, 250, 0, 4, 0, true);  // 16 x 16 at Y 250: lines 1-10
  sprite(1, 100, 0, 0, 4, 0);          // Y 0: from line 1
  for (int n : {1, 5, 10}) {
    for (auto &e : p->obj_line) e = 0x0500;
    EXPECT_EQ(ppu_evaluate_sprites(p, n - 1), 1) << n;
    EXPECT_EQ(p->obj_line[40 + kPpuLineOrigin], 0x2000 | 0x0400 | (128 + 64 + 1)) << n;
  }
  for (auto &e : p->obj_line) e = 0x0500;
  ppu_evaluate_sprites(p, 10);  // line 11
  EXPECT_EQ(p->obj_line[40 + kPpuLineOrigin], 0x0500);
  for (auto &e : p->obj_line) e = 0x0500;
  ppu_evaluate_sprites(p, 7);  // line 8: the last line of the 8 x 8 sprite at Y 0
  EXPECT_NE(p->obj_line[100 + kPpuLineOrigin], 0x0500);
  for (auto &e : p->obj_line) e = 0x0500;
  ppu_evaluate_sprites(p, 8);
  EXPECT_EQ(p->obj_line[100 + kPpuLineOrigin], 0x0500);
  for (auto &e : p->obj_line) e = 0x0500;
  ppu_evaluate_sprites(p, 249);
  EXPECT_EQ(p->obj_line[40 + kPpuLineOrigin], 0x0500);
}

TEST_F(Render, SpriteEntriesAndPaletteLayer) {
  hide_all_sprites();
  solid_tile(0, 0, 4, 3);
  sprite(0, 10, 20, 0, 2, 3);
  sprite(1, 30, 20, 0, 5, 1);
  ppu_evaluate_sprites(p, 20);
  EXPECT_EQ(p->obj_line[10 + kPpuLineOrigin], (14 << 12) | (6 << 8) | (128 + 32 + 3));
  EXPECT_EQ(p->obj_line[30 + kPpuLineOrigin], (6 << 12) | (4 << 8) | (128 + 80 + 3));
}

TEST_F(Render, SpriteXBeyond256WithMargins) {
  hide_all_sprites();
  solid_tile(0, 0, 4, 1);
  solid_tile(0, 1, 4, 1);
  solid_tile(0, 16, 4, 1);
  solid_tile(0, 17, 4, 1);
  sprite(0, 300, 20, 0, 4, 0, true);
  ppu_set_ws_symmetric(p, 64);
  for (auto &e : p->obj_line) e = 0x0500;
  EXPECT_EQ(ppu_evaluate_sprites(p, 20), 1);
  EXPECT_NE(p->obj_line[300 + kPpuLineOrigin], 0x0500);
  EXPECT_NE(p->obj_line[315 + kPpuLineOrigin], 0x0500);
  // Without margins the sprite is taken as X = -212 and not drawn.
  ppu_set_ws_symmetric(p, 0);
  for (auto &e : p->obj_line) e = 0x0500;
  EXPECT_EQ(ppu_evaluate_sprites(p, 20), 0);
  for (int i = 0; i < kPpuLineEntries; i++) ASSERT_EQ(p->obj_line[i], 0x0500) << i;
  // A sprite left of the picture is drawn into the left margin.
  ppu_set_ws_symmetric(p, 64);
  sprite(0, 512 - 40, 20, 0, 4, 0, true);  // X = -40
  for (auto &e : p->obj_line) e = 0x0500;
  EXPECT_EQ(ppu_evaluate_sprites(p, 20), 1);
  EXPECT_NE(p->obj_line[-40 + kPpuLineOrigin], 0x0500);
  EXPECT_EQ(p->obj_line[-41 + kPpuLineOrigin], 0x0500);
}

TEST_F(Render, ThirtyThreeSpritesAndThirtyFiveSlivers) {
  hide_all_sprites();
  solid_tile(0, 0, 4, 1);
  for (int k = 0; k < 33; k++) sprite(k, k * 7, 50, 0, 4, 0);
  for (auto &e : p->obj_line) e = 0x0500;
  ppu_evaluate_sprites(p, 50);
  EXPECT_EQ(p->range_over, 1);
  EXPECT_EQ(p->time_over, 0);
  EXPECT_EQ(p->obj_line[32 * 7 + 7 + kPpuLineOrigin], 0x0500);  // sprite 33 not drawn
  EXPECT_NE(p->obj_line[31 * 7 + kPpuLineOrigin], 0x0500);
  EXPECT_EQ(ppu_read(p, 0x3E) & 0xC0, 0x40);

  p->range_over = 0;
  ppu_set_output(p, nullptr, 0, kPpuRenderNoSpriteLimits);
  for (auto &e : p->obj_line) e = 0x0500;
  ppu_evaluate_sprites(p, 50);
  EXPECT_EQ(p->range_over, 0);
  EXPECT_NE(p->obj_line[32 * 7 + 7 + kPpuLineOrigin], 0x0500);

  // 18 sprites of 16 x 16: 36 slivers; drawing runs from the last listed
  // sprite, so sprite 0's slivers (35th and 36th) are dropped.
  ppu_set_output(p, nullptr, 0, 0);
  hide_all_sprites();
  for (int k = 0; k < 18; k++) sprite(k, 8 + k * 13, 80, 0, 4, 0, true);
  for (auto &e : p->obj_line) e = 0x0500;
  ppu_evaluate_sprites(p, 80);
  EXPECT_EQ(p->time_over, 1);
  EXPECT_EQ(p->range_over, 0);
  EXPECT_EQ(p->obj_line[8 + kPpuLineOrigin], 0x0500);
  EXPECT_NE(p->obj_line[8 + 13 + kPpuLineOrigin], 0x0500);
  EXPECT_EQ(ppu_read(p, 0x3E) & 0xC0, 0x80);
  // The frame-start step clears both flags and toggles the interlace field.
  p->range_over = 1;
  int field = p->interlace_field;
  ppu_run_line(p, 0);
  EXPECT_EQ(p->time_over, 0);
  EXPECT_EQ(p->range_over, 0);
  EXPECT_EQ(p->interlace_field, field ^ 1);
}

TEST(SpriteDims, EveryObselSizeAndSelectBit) {
  // (width, height) of the small and the large sprite, by OBSEL bits 5-7.
  const int want[8][2][2] = {
      {{8, 8}, {16, 16}},   {{8, 8}, {32, 32}},   {{8, 8}, {64, 64}},   {{16, 16}, {32, 32}},
      {{16, 16}, {64, 64}}, {{32, 32}, {64, 64}}, {{16, 32}, {32, 64}}, {{16, 32}, {32, 32}},
  };
  for (int size = 0; size < 8; size++)
    for (int large = 0; large < 2; large++) {
      int wd = 0, ht = 0;
      ppu_sprite_dims(size, large != 0, &wd, &ht);
      EXPECT_EQ(wd, want[size][large][0]) << "size " << size << " large " << large;
      EXPECT_EQ(ht, want[size][large][1]) << "size " << size << " large " << large;
    }
}

TEST_F(Render, SpriteSizesAndPriorityRotation) {
  // The sprite covers columns 0 .. width - 1 of lines 0 .. height - 1.
  struct Case { int obsel; bool large; int width, height; } cases[] = {
      {0x00, false, 8, 8},   {0x00, true, 16, 16}, {0xA0, true, 64, 64}, {0xC0, false, 16, 32},
      {0xC0, true, 32, 64},  {0xE0, false, 16, 32}, {0xE0, true, 32, 32}};
  for (const auto &c : cases) {
    hide_all_sprites();
    w(0x01, c.obsel);
    sprite(0, 0, 0, 0, 0, 0, c.large);
    for (int t = 0; t < 256; t++) solid_tile(0, t, 4, 1);
    for (int y : {0, c.height - 1}) {
      for (auto &e : p->obj_line) e = 0x0500;
      ppu_evaluate_sprites(p, y);
      EXPECT_NE(p->obj_line[c.width - 1 + kPpuLineOrigin], 0x0500) << c.obsel << " line " << y;
      EXPECT_EQ(p->obj_line[c.width + kPpuLineOrigin], 0x0500) << c.obsel << " line " << y;
    }
    for (auto &e : p->obj_line) e = 0x0500;
    ppu_evaluate_sprites(p, c.height);
    EXPECT_EQ(p->obj_line[0 + kPpuLineOrigin], 0x0500) << c.obsel;
  }
  // Overlap: the lower index from the rotation start wins.
  w(0x01, 0x00);
  hide_all_sprites();
  solid_tile(0, 0, 4, 1);
  sprite(3, 10, 0, 0, 4, 0);
  sprite(5, 10, 0, 0, 6, 3);
  for (auto &e : p->obj_line) e = 0x0500;
  ppu_evaluate_sprites(p, 0);
  EXPECT_EQ(p->obj_line[10 + kPpuLineOrigin] & 0xFF, 128 + 64 + 1);
  w(0x02, 8);
  w(0x03, 0x80);  // rotation starts at sprite 4
  for (auto &e : p->obj_line) e = 0x0500;
  ppu_evaluate_sprites(p, 0);
  EXPECT_EQ(p->obj_line[10 + kPpuLineOrigin] & 0xFF, 128 + 96 + 1);
}


// Height decides the cell rows and the vertical flip of a tall sprite; the
// row step wraps within the sprite's 256-tile table.
TEST_F(Render, TallSpriteRowsFlipAndTileRowWrap) {
  // Tile t of the first table is solid in colour (t / 16) % 8 + 1; the second
  // table is left empty, so a row that ran past tile 255 would be invisible.
  for (int t = 0; t < 256; t++) solid_tile(0, t, 4, (t >> 4) % 8 + 1);
  for (int t = 0; t < 256; t++) solid_tile(4096, t, 4, 0);
  w(0x01, 0xC0);  // small 16x32, large 32x64
  struct Case { int tile; bool large; int flags; int rows; int first_group; int step; } cases[] = {
      {0x00, true, 0, 8, 0, 1},        // eight bands of eight lines
      {0x00, false, 0, 4, 0, 1},       // small: four bands
      {0x00, true, 0x8000, 8, 7, -1},  // V flip reverses all eight
      {0xE0, true, 0, 8, 14, 1},       // rows 2-7 wrap to tiles $00-$50
  };
  for (const auto &c : cases) {
    hide_all_sprites();
    sprite(0, 40, 0, c.tile, 0, 3, c.large, c.flags);
    const int width = c.large ? 32 : 16;
    for (int y = 0; y < 8 * c.rows + 1; y++) {
      for (auto &e : p->obj_line) e = 0x0500;
      ppu_evaluate_sprites(p, y);
      if (y == 8 * c.rows) {
        EXPECT_EQ(p->obj_line[40 + kPpuLineOrigin], 0x0500) << "tile " << c.tile << " line " << y;
        continue;
      }
      const int group = (c.first_group + c.step * (y / 8) + 16) % 16;
      const int want = 128 + group % 8 + 1;
      EXPECT_EQ(p->obj_line[40 + kPpuLineOrigin] & 0xFF, want) << "tile " << c.tile << " line " << y;
      EXPECT_EQ(p->obj_line[40 + width - 1 + kPpuLineOrigin] & 0xFF, want) << "tile " << c.tile << " line " << y;
      EXPECT_EQ(p->obj_line[40 + width + kPpuLineOrigin], 0x0500) << "tile " << c.tile << " line " << y;
    }
  }
}
TEST_F(Render, WindowStateCombinations) {
  struct Case { int wh0, wh1, wh2, wh3, sel, logic, x, expect; } cases[] = {
      {10, 20, 0, 0, 0x0, 0, 15, 0},   // no window enabled
      {10, 20, 0, 0, 0x2, 0, 15, 1},   {10, 20, 0, 0, 0x2, 0, 21, 0},  {10, 20, 0, 0, 0x3, 0, 15, 0},
      {10, 20, 0, 0, 0x3, 0, 5, 1},    {20, 10, 0, 0, 0x2, 0, 15, 0},  // WH0 > WH1: empty
      {0, 0, 30, 40, 0x8, 0, 35, 1},   {0, 0, 30, 40, 0xC, 0, 35, 0},
      {10, 20, 15, 30, 0xA, 0, 25, 1}, {10, 20, 15, 30, 0xA, 1, 25, 0}, {10, 20, 15, 30, 0xA, 1, 17, 1},
      {10, 20, 15, 30, 0xA, 2, 17, 0}, {10, 20, 15, 30, 0xA, 2, 12, 1}, {10, 20, 15, 30, 0xA, 3, 17, 1},
      {10, 20, 15, 30, 0xA, 3, 40, 1}, {10, 20, 15, 30, 0xA, 3, 12, 0}, {0, 255, 0, 0, 0x2, 0, -1, 0},
  };
  for (const auto &c : cases) {
    w(0x26, c.wh0); w(0x27, c.wh1); w(0x28, c.wh2); w(0x29, c.wh3);
    for (int layer = 0; layer < 6; layer++) {
      uint32_t ws = uint32_t(c.sel) << (4 * layer);
      w(0x23, ws & 0xFF); w(0x24, (ws >> 8) & 0xFF); w(0x25, (ws >> 16) & 0xFF);
      int lg = c.logic << (2 * layer);
      w(0x2A, lg & 0xFF); w(0x2B, lg >> 8);
      EXPECT_EQ(ppu_window_state(p, layer, c.x), c.expect)
          << "layer " << layer << " sel " << c.sel << " logic " << c.logic << " x " << c.x;
      // The span list agrees with the per-column state inside the picture.
      PpuSpanList s;
      ppu_window_spans(p, layer, 1, 0, 0, &s);
      if (c.x >= 0) {
        int in = 0;
        for (int i = 0; i < s.count; i++)
          if (c.x >= s.bound[i] && c.x < s.bound[i + 1]) in = (s.mask >> i) & 1;
        EXPECT_EQ(in, c.expect) << "spans, layer " << layer << " x " << c.x;
      }
    }
  }
}

class MathRender : public Render {
 protected:
  void SetUp() override {
    Render::SetUp();
    hide_all_sprites();
    w(0x05, 0x01);
    w(0x07, 0x10);  // BG1 map $1000, tile 1 = value 1, palette 0 -> colour 1
    w(0x08, 0x14);  // BG2 map $1400, tile 2 = value 2 -> colour 2
    solid_tile(0, 1, 4, 1);
    solid_tile(0, 2, 4, 2);
    fill_map(0x1000, 0x0000);
    for (int i = 0; i < 16; i++) p->vram[0x1000 + 32 + i] = 0x0001;  // BG1 on line 8-15, columns 0-127
    fill_map(0x1400, 0x0002);
    colour(0, 2, 2, 2);
    colour(1, 10, 12, 14);
    colour(2, 4, 6, 8);
  }
};

TEST_F(MathRender, AddFixedWithoutHalvingOverTransparentSub) {
  w(0x2C, 0x01);
  w(0x2D, 0x00);
  w(0x30, 0x02);
  w(0x31, 0x41);
  w(0x32, 0x23);  // red 3
  for (uint32_t f : kRenderers) {
    draw(10, f);
    EXPECT_EQ(px(10, 5), rgb(13, 12, 14)) << f;
    EXPECT_EQ(px(10, 200), rgb(2, 2, 2)) << f;  // backdrop: no math for it
  }
}

TEST_F(MathRender, HalvedSumWithSubScreen) {
  w(0x2C, 0x01);
  w(0x2D, 0x02);
  w(0x30, 0x02);
  w(0x31, 0x41);
  for (uint32_t f : kRenderers) {
    draw(10, f);
    EXPECT_EQ(px(10, 5), rgb(7, 9, 11)) << f;
  }
}

TEST_F(MathRender, SubtractFixedToBlackOnlyForEnabledLayers) {
  w(0x2C, 0x03);
  w(0x30, 0x00);
  w(0x31, 0x81);
  w(0x32, 0xFF);
  for (uint32_t f : kRenderers) {
    draw(10, f);
    EXPECT_EQ(px(10, 5), 0u) << f;                 // BG1
    EXPECT_EQ(px(10, 200), rgb(4, 6, 8)) << f;     // BG2 keeps its colour
  }
}

TEST_F(MathRender, ClipToBlackAndPreventWithColourWindow) {
  w(0x2C, 0x01);
  w(0x26, 0x00);
  w(0x27, 0x3F);
  w(0x25, 0x20);  // colour window = window 1
  w(0x31, 0x01);
  w(0x32, 0xE1);  // fixed 1,1,1
  w(0x30, 0x40);  // clip outside the window; math never prevented
  for (uint32_t f : kRenderers) {
    draw(10, f);
    EXPECT_EQ(px(10, 5), rgb(11, 13, 15)) << f;
    EXPECT_EQ(px(10, 100), rgb(1, 1, 1)) << f;  // clipped to black, then the fixed colour added
  }
  w(0x30, 0x20);  // prevent math inside the window
  for (uint32_t f : kRenderers) {
    draw(10, f);
    EXPECT_EQ(px(10, 5), rgb(10, 12, 14)) << f;
    EXPECT_EQ(px(10, 100), rgb(11, 13, 15)) << f;
  }
}

TEST_F(MathRender, LowPaletteSpritesNeverTakeColourMath) {
  solid_tile(0x0000, 0x80, 4, 1);  // sprite tile at name base 0, tile $80
  sprite(0, 20, 9, 0x80, 2, 3);    // palette 2: colour 128 + 32 + 1
  sprite(1, 60, 9, 0x80, 5, 3);    // palette 5: colour 128 + 80 + 1
  colour(161, 20, 20, 20);
  colour(209, 20, 20, 20);
  w(0x2C, 0x11);
  w(0x30, 0x00);
  w(0x31, 0xD0);  // subtract, half, sprites
  w(0x32, 0xE4);
  for (uint32_t f : kRenderers) {
    draw(10, f);
    EXPECT_EQ(px(10, 22), rgb(20, 20, 20)) << f;
    EXPECT_EQ(px(10, 62), rgb(8, 8, 8)) << f;
  }
}

TEST_F(Render, Mode0Bg4UsesItsOwnColourMathBit) {
  hide_all_sprites();
  w(0x05, 0x00);
  w(0x0A, 0x10);  // BG4 map $1000
  w(0x0C, 0x20);  // BG4 characters at $2000
  solid_tile(0x2000, 1, 2, 1);
  fill_map(0x1000, 0x0001);
  colour(96 + 1, 10, 10, 10);
  w(0x2C, 0x08);
  w(0x30, 0x00);
  w(0x32, 0xE5);
  for (uint32_t f : kRenderers) {
    w(0x31, 0x08);
    draw(10, f);
    EXPECT_EQ(px(10, 5), rgb(15, 15, 15)) << f;
    w(0x31, 0x02);
    draw(10, f);
    EXPECT_EQ(px(10, 5), rgb(10, 10, 10)) << f;
  }
}

TEST_F(Render, Mode1Bg3HighPriorityCoversTopSprites) {
  w(0x05, 0x09);
  w(0x09, 0x10);
  w(0x0C, 0x00);
  solid_tile(0x0000, 1, 2, 1);  // BG3 characters at 0 (2bpp tile 1 at word 8)
  fill_map(0x1000, 0x2001);     // priority 1
  hide_all_sprites();
  solid_tile(0x4000, 0, 4, 1);
  w(0x01, 0x02);                // sprite names at $4000
  sprite(0, 40, 9, 0, 4, 3);
  colour(1, 0, 31, 0);
  colour(193, 31, 0, 0);
  w(0x2C, 0x14);
  for (uint32_t f : kRenderers) {
    draw(10, f);
    EXPECT_EQ(px(10, 42), rgb(0, 31, 0)) << f;
  }
  w(0x05, 0x01);
  for (uint32_t f : kRenderers) {
    draw(10, f);
    EXPECT_EQ(px(10, 42), rgb(31, 0, 0)) << f;
  }
}

TEST_F(Render, Mode2LowPriorityTileBehindSprites) {
  w(0x05, 0x02);
  w(0x07, 0x10);
  w(0x09, 0x18);  // BG3 map for offsets: empty
  fill_map(0x1800, 0x0000);
  solid_tile(0, 1, 4, 1);
  fill_map(0x1000, 0x0001);
  hide_all_sprites();
  solid_tile(0x4000, 0, 4, 1);
  w(0x01, 0x02);
  sprite(0, 40, 9, 0, 4, 1);
  colour(1, 0, 31, 0);
  colour(193, 31, 0, 0);
  w(0x2C, 0x11);
  for (uint32_t f : kRenderers) {
    draw(10, f);
    EXPECT_EQ(px(10, 42), rgb(31, 0, 0)) << f;
  }
  fill_map(0x1000, 0x2001);
  for (uint32_t f : kRenderers) {
    draw(10, f);
    EXPECT_EQ(px(10, 42), rgb(0, 31, 0)) << f;
  }
}

TEST_F(Render, Mode2OffsetPerTile) {
  hide_all_sprites();
  w(0x05, 0x02);
  w(0x07, 0x10);  // BG1 map
  w(0x09, 0x18);  // BG3 map (offsets)
  solid_tile(0, 1, 4, 1);
  fill_map(0x1000, 0x0000);
  fill_map(0x1800, 0x0000);
  p->vram[0x1000 + 32 + 5] = 0x0001;  // map row 1, column 5
  p->vram[0x1800 + 0] = 0x2020;       // screen tile column 1: horizontal offset 32 for BG1
  colour(1, 0, 31, 0);
  w(0x2C, 0x01);
  for (uint32_t f : kRenderers) {
    draw(10, f);
    EXPECT_EQ(px(10, 44), rgb(0, 31, 0)) << f;
    EXPECT_EQ(px(10, 12), rgb(0, 31, 0)) << f;  // column 1 shows tile column 5
    EXPECT_EQ(px(10, 4), 0u) << f;
    EXPECT_EQ(px(10, 20), 0u) << f;
  }
  // A vertical offset entry (row 1 of BG3's map) moves the sampled row.
  p->vram[0x1800 + 32 + 2] = 0x2000 | 8;  // screen tile column 3: vertical position = line + 8
  p->vram[0x1000 + 32 * 2 + 3] = 0x0001;  // map row 2, column 3
  for (uint32_t f : kRenderers) {
    draw(10, f);
    EXPECT_EQ(px(10, 26), rgb(0, 31, 0)) << f;
  }
}

TEST_F(Render, HorizontalMosaicBlocks) {
  hide_all_sprites();
  w(0x05, 0x01);
  w(0x07, 0x10);
  ramp_tile(0, 1);
  fill_map(0x1000, 0x0001);
  for (int i = 1; i <= 8; i++) colour(i, i, 0, 0);
  w(0x2C, 0x01);
  w(0x06, 0x31);  // size 4 on BG1
  for (uint32_t f : kRenderers) {
    draw(10, f);
    for (int x = 0; x < 4; x++) EXPECT_EQ(px(10, x), rgb(1, 0, 0)) << f << " " << x;
    for (int x = 4; x < 8; x++) EXPECT_EQ(px(10, x), rgb(5, 0, 0)) << f << " " << x;
  }
}

TEST_F(Render, WindowHidesLayerIntoMarginsOnlyInFastRenderer) {
  hide_all_sprites();
  w(0x05, 0x01);
  w(0x07, 0x10);
  solid_tile(0, 1, 4, 1);
  fill_map(0x1000, 0x0001);
  colour(0, 0, 0, 9);
  colour(1, 31, 0, 0);
  w(0x2C, 0x01);
  w(0x2E, 0x01);
  w(0x23, 0x02);
  w(0x26, 0);
  w(0x27, 255);
  ppu_set_ws_symmetric(p, 64);
  draw(10, kPpuRenderFast);
  EXPECT_EQ(px(10, -30), rgb(0, 0, 9));
  EXPECT_EQ(px(10, 100), rgb(0, 0, 9));
  EXPECT_EQ(px(10, 300), rgb(0, 0, 9));
  draw(10, 0);
  EXPECT_EQ(px(10, -30), rgb(31, 0, 0));
  EXPECT_EQ(px(10, 100), rgb(0, 0, 9));
  EXPECT_EQ(px(10, 300), rgb(31, 0, 0));
}

TEST_F(Render, Bg3StaysOutOfMarginsInFastRenderer) {
  hide_all_sprites();
  w(0x05, 0x01);
  w(0x09, 0x10);
  solid_tile(0, 1, 2, 1);
  fill_map(0x1000, 0x0001);
  colour(0, 0, 0, 9);
  colour(1, 31, 0, 0);
  w(0x2C, 0x04);
  ppu_set_ws_symmetric(p, 32);
  ppu_set_ws_margins(p, 32, 16, 0);
  fb.assign(fb.size(), 0xFFFFFFFFu);
  draw(10, kPpuRenderFast);
  EXPECT_EQ(px(10, -5), rgb(0, 0, 9));
  EXPECT_EQ(px(10, 5), rgb(31, 0, 0));
  EXPECT_EQ(px(10, 260), rgb(0, 0, 9));
  EXPECT_EQ(px(10, 272), 0u);  // beyond the right margin drawn: black
  draw(10, 0);
  EXPECT_EQ(px(10, -5), rgb(31, 0, 0));
  EXPECT_EQ(px(10, 260), rgb(31, 0, 0));
  EXPECT_EQ(px(10, 271), rgb(31, 0, 0));
  EXPECT_EQ(px(10, 272), 0u);
  EXPECT_EQ(px(10, -32), rgb(31, 0, 0));
}

TEST_F(Render, LayerMaskAndLineRowPlacement) {
  hide_all_sprites();
  colour(0, 31, 31, 31);
  ppu_set_ws_symmetric(p, 16);
  draw(224, kPpuRenderFast);
  EXPECT_EQ(fb[size_t(223) * kPitch + 0], rgb(31, 31, 31));
  EXPECT_EQ(fb[size_t(223) * kPitch + 287], rgb(31, 31, 31));
  EXPECT_EQ(fb[size_t(223) * kPitch + 288], 0xFFFFFFFFu);  // row width is 256 + 2 x 16
}

}  // namespace
