// The fast line renderer against the per-pixel renderer: same frame for every
// BG mode over a table of register set-ups (and with margins for modes 4-7).
#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <tuple>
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

// A reset PPU with random memories (from `seed`), the display on at full
// brightness and the setup's register writes.
void prepare(Ppu *p, const RegSetup &s, uint32_t seed) {
  ppu_reset(p);
  fill_random(p, seed);
  ppu_write(p, 0x00, 0x0F);
  for (auto [reg, val] : s.writes) ppu_write(p, uint8_t(reg), uint8_t(val));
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
    {"mode1 clip inside add sub screen half", {{0x05, 0x01}, {0x2C, 0x17}, {0x2D, 0x06}, {0x26, 0x30}, {0x27, 0xA0},
                                               {0x25, 0x20}, {0x30, 0x82}, {0x31, 0x7F}}},
    {"mode1 clip outside add fixed half", {{0x05, 0x01}, {0x2C, 0x17}, {0x28, 0x20}, {0x29, 0xC0}, {0x25, 0x80}, {0x30, 0x40},
                                           {0x31, 0x7F}, {0x32, 0x2C}, {0x32, 0x53}, {0x32, 0x8A}}},
    {"mode1 mosaic", {{0x05, 0x01}, {0x2C, 0x17}, {0x06, 0x33}, {0x0D, 0x03}, {0x0D, 0x00}}},
    {"mode1 mosaic 16x16", {{0x05, 0x31}, {0x2C, 0x17}, {0x06, 0xF7}}},
    {"mode1 sprite sizes rotation", {{0x05, 0x01}, {0x2C, 0x17}, {0x01, 0xA3}, {0x03, 0x80}, {0x02, 0x31}}},
    {"mode1 sprite sizes 16x32 and 32x64", {{0x05, 0x01}, {0x2C, 0x17}, {0x01, 0xC2}}},
    {"mode1 sprite sizes 16x32 and 32x32", {{0x05, 0x01}, {0x2C, 0x17}, {0x01, 0xE9}}},
    {"mode1 sprite window", {{0x05, 0x01}, {0x2C, 0x17}, {0x2E, 0x10}, {0x26, 0x40}, {0x27, 0xC0}, {0x25, 0x03}}},
    {"mode1 colour math on the backdrop only", {{0x05, 0x01}, {0x2C, 0x17}, {0x31, 0x20}, {0x32, 0xE7}}},
    {"mode1 colour math on sprites only halved", {{0x05, 0x01}, {0x2C, 0x17}, {0x31, 0x50}, {0x32, 0x3C}}},
    {"mode1 brightness 9", {{0x00, 0x09}, {0x05, 0x01}, {0x2C, 0x17}, {0x30, 0x02}, {0x31, 0x41}, {0x2D, 0x02}}},
    {"mode2 offset per tile", {{0x05, 0x02}, {0x2C, 0x13}, {0x09, 0x40}, {0x0D, 0x13}, {0x0D, 0x00}, {0x0E, 0x07}, {0x0E, 0x00},
                               {0x11, 0x21}, {0x11, 0x00}, {0x12, 0x05}, {0x12, 0x00}}},
    {"mode2 sprites and math", {{0x05, 0x02}, {0x2C, 0x13}, {0x2D, 0x02}, {0x30, 0x02}, {0x31, 0x51}}},
    {"mode2 mosaic", {{0x05, 0x02}, {0x2C, 0x13}, {0x06, 0x23}}},
    {"mode3 plain", {{0x05, 0x03}, {0x2C, 0x13}, {0x0B, 0x40}}},
    {"mode3 16x16 BG2 and math", {{0x05, 0x23}, {0x2C, 0x13}, {0x2D, 0x01}, {0x30, 0x02}, {0x31, 0x42}}},
    {"mode3 direct colour", {{0x05, 0x03}, {0x2C, 0x01}, {0x30, 0x01}}},
    {"mode3 direct colour math mosaic", {{0x05, 0x03}, {0x2C, 0x11}, {0x2D, 0x03}, {0x30, 0x03}, {0x31, 0x41}, {0x06, 0x21}}},
    {"mode4 offset per tile", {{0x05, 0x04}, {0x2C, 0x13}, {0x09, 0x40}, {0x0D, 0x13}, {0x0D, 0x00}, {0x11, 0x05}, {0x11, 0x00}}},
    {"mode4 direct colour windows", {{0x05, 0x04}, {0x2C, 0x13}, {0x2E, 0x11}, {0x26, 0x18}, {0x27, 0xC8}, {0x23, 0x03},
                                     {0x25, 0x03}, {0x30, 0x01}}},
    {"mode4 mosaic and math", {{0x05, 0x04}, {0x2C, 0x13}, {0x2D, 0x02}, {0x06, 0x53}, {0x30, 0x02}, {0x31, 0x43}}},
    {"mode5 hi-res", {{0x05, 0x05}, {0x2C, 0x13}, {0x0D, 0x05}, {0x0D, 0x00}, {0x0F, 0x13}, {0x0F, 0x01}}},
    {"mode5 hi-res sub screen math", {{0x05, 0x35}, {0x2C, 0x11}, {0x2D, 0x12}, {0x30, 0x02}, {0x31, 0x51}}},
    {"mode5 interlace mosaic windows", {{0x05, 0x05}, {0x33, 0x01}, {0x2C, 0x13}, {0x06, 0x32}, {0x2E, 0x02},
                                        {0x26, 0x40}, {0x27, 0xA0}, {0x23, 0x20}}},
    {"mode6 offset per tile", {{0x05, 0x06}, {0x2C, 0x11}, {0x09, 0x40}, {0x0D, 0x09}, {0x0D, 0x00}}},
    {"mode6 math fixed colour", {{0x05, 0x06}, {0x2C, 0x11}, {0x30, 0x00}, {0x31, 0xC1}, {0x32, 0x3F}}},
    {"mode5 16x16 both scrolled wide and tall maps", {{0x05, 0x35}, {0x2C, 0x03}, {0x2D, 0x03}, {0x07, 0x03}, {0x08, 0x0A},
                                                       {0x0D, 0xF3}, {0x0D, 0x01}, {0x0E, 0xB5}, {0x0E, 0x00}, {0x0F, 0x07},
                                                       {0x0F, 0x00}, {0x10, 0xFD}, {0x10, 0x03}}},
    {"mode5 windows on both layers and screens", {{0x05, 0x05}, {0x2C, 0x03}, {0x2D, 0x03}, {0x2E, 0x03}, {0x2F, 0x03},
                                                  {0x23, 0x3B}, {0x26, 0x21}, {0x27, 0x9E}, {0x28, 0x57}, {0x29, 0xF1},
                                                  {0x2A, 0x06}, {0x0D, 0x03}, {0x0D, 0x00}, {0x0F, 0xFE}, {0x0F, 0x00}}},
    {"mode5 interlace 16x16 scrolled", {{0x05, 0x15}, {0x33, 0x01}, {0x2C, 0x03}, {0x2D, 0x02}, {0x0D, 0x0B}, {0x0D, 0x00},
                                        {0x0E, 0x11}, {0x0E, 0x00}, {0x10, 0x07}, {0x10, 0x00}}},
    {"mode5 mosaic bit with a block of one", {{0x05, 0x05}, {0x2C, 0x03}, {0x2D, 0x03}, {0x06, 0x01}, {0x0D, 0x05}, {0x0D, 0x00},
                                              {0x0F, 0x02}, {0x0F, 0x00}}},
    {"mode5 mosaic on BG2 only", {{0x05, 0x25}, {0x2C, 0x03}, {0x2D, 0x03}, {0x06, 0x42}, {0x0D, 0x09}, {0x0D, 0x00},
                                  {0x0F, 0x0D}, {0x0F, 0x00}}},
    {"mode6 16x16 offset per tile scrolled", {{0x05, 0x16}, {0x2C, 0x01}, {0x2D, 0x01}, {0x09, 0x40}, {0x0D, 0x1D}, {0x0D, 0x01},
                                              {0x0E, 0x23}, {0x0E, 0x00}, {0x11, 0x0C}, {0x11, 0x00}, {0x12, 0x05}, {0x12, 0x00}}},
    {"mode6 interlace windows offset per tile", {{0x05, 0x06}, {0x33, 0x01}, {0x2C, 0x01}, {0x2D, 0x01}, {0x2E, 0x01}, {0x2F, 0x01},
                                                 {0x23, 0x03}, {0x26, 0x30}, {0x27, 0xC4}, {0x09, 0x48}, {0x0D, 0x0E}, {0x0D, 0x00}}},
    {"mode6 mosaic", {{0x05, 0x06}, {0x2C, 0x11}, {0x06, 0x21}, {0x09, 0x40}, {0x0D, 0x07}, {0x0D, 0x00}}},
    {"mode7", {{0x05, 0x07}, {0x2C, 0x11}, {0x1B, 0x80}, {0x1B, 0x00}, {0x1C, 0x20}, {0x1C, 0x00},
               {0x1D, 0xE0}, {0x1D, 0xFF}, {0x1E, 0x00}, {0x1E, 0x01}, {0x1A, 0x00}}},
    {"mode7 rotated flipped", {{0x05, 0x07}, {0x2C, 0x11}, {0x1B, 0x6A}, {0x1B, 0x00}, {0x1C, 0x9A}, {0x1C, 0xFF},
                               {0x1D, 0x66}, {0x1D, 0x00}, {0x1E, 0x6A}, {0x1E, 0x00}, {0x1F, 0x80}, {0x1F, 0x00},
                               {0x20, 0x70}, {0x20, 0x00}, {0x0D, 0x40}, {0x0D, 0x00}, {0x0E, 0xF0}, {0x0E, 0x1F},
                               {0x1A, 0x03}}},
    {"mode7 outside transparent", {{0x05, 0x07}, {0x2C, 0x11}, {0x1B, 0x00}, {0x1B, 0x02}, {0x1E, 0x00}, {0x1E, 0x02},
                                   {0x0D, 0x00}, {0x0D, 0x1F}, {0x1A, 0x80}}},
    {"mode7 extbg fill", {{0x05, 0x07}, {0x33, 0x40}, {0x2C, 0x13}, {0x1B, 0x00}, {0x1B, 0x02},
                          {0x1E, 0x00}, {0x1E, 0x02}, {0x1A, 0xC0}, {0x0D, 0x00}, {0x0D, 0x1F}}},
    {"mode7 extbg mosaic math", {{0x05, 0x07}, {0x33, 0x40}, {0x2C, 0x12}, {0x2D, 0x11}, {0x06, 0x31}, {0x1B, 0x40},
                                 {0x1B, 0x01}, {0x1E, 0x40}, {0x1E, 0x01}, {0x30, 0x02}, {0x31, 0x53}}},
    {"mode7 direct colour window", {{0x05, 0x07}, {0x2C, 0x11}, {0x2E, 0x01}, {0x26, 0x30}, {0x27, 0x90}, {0x23, 0x02},
                                    {0x25, 0x20}, {0x30, 0x51}, {0x31, 0x21}, {0x1B, 0x00}, {0x1B, 0x01},
                                    {0x1E, 0x00}, {0x1E, 0x01}}},
    {"mode7 colour window math on plane sprites backdrop", {{0x05, 0x07}, {0x2C, 0x11}, {0x1B, 0xD4}, {0x1B, 0x00},
                                                           {0x1C, 0x8E}, {0x1C, 0x00}, {0x1D, 0x72}, {0x1D, 0xFF},
                                                           {0x1E, 0xD4}, {0x1E, 0x00}, {0x25, 0x20}, {0x26, 0x30},
                                                           {0x27, 0xD0}, {0x30, 0x10}, {0x31, 0x31}, {0x32, 0x4C}}},
    {"mode7 rotated both flips outside tile 0", {{0x05, 0x07}, {0x2C, 0x11}, {0x1B, 0x40}, {0x1B, 0x01}, {0x1C, 0xB0},
                                                {0x1C, 0x00}, {0x1D, 0x50}, {0x1D, 0xFF}, {0x1E, 0x40}, {0x1E, 0x01},
                                                {0x0D, 0x80}, {0x0D, 0x1F}, {0x0E, 0x40}, {0x0E, 0x00}, {0x1A, 0xC3}}},
    {"mode7 horizontal flip outside transparent mosaic", {{0x05, 0x07}, {0x2C, 0x11}, {0x06, 0x31}, {0x1B, 0x00},
                                                          {0x1B, 0x02}, {0x1C, 0x60}, {0x1C, 0x00}, {0x1E, 0x00},
                                                          {0x1E, 0x02}, {0x0D, 0x00}, {0x0D, 0x1F}, {0x1A, 0x81}}},
    {"mode7 subtract half fixed colour", {{0x05, 0x07}, {0x2C, 0x11}, {0x1B, 0x20}, {0x1B, 0x01}, {0x1E, 0x20},
                                          {0x1E, 0x01}, {0x30, 0x00}, {0x31, 0xD1}, {0x32, 0x2A}, {0x32, 0x51},
                                          {0x32, 0x8C}}},
    {"mode7 plane and sprite windows", {{0x05, 0x07}, {0x2C, 0x11}, {0x2E, 0x11}, {0x26, 0x28}, {0x27, 0xB0},
                                        {0x28, 0x60}, {0x29, 0xF0}, {0x23, 0x0B}, {0x24, 0x00}, {0x25, 0x02},
                                        {0x2A, 0x02}, {0x2B, 0x01}, {0x1B, 0xC0}, {0x1B, 0x00}, {0x1E, 0xC0},
                                        {0x1E, 0x00}, {0x1A, 0x80}}},
    {"mode7 extbg windows flipped", {{0x05, 0x07}, {0x33, 0x40}, {0x2C, 0x13}, {0x2E, 0x02}, {0x26, 0x50},
                                     {0x27, 0xA0}, {0x23, 0x20}, {0x1B, 0x90}, {0x1B, 0x00}, {0x1E, 0x90},
                                     {0x1E, 0x00}, {0x1A, 0x01}, {0x30, 0x00}, {0x31, 0x03}, {0x32, 0xE6}}},
    {"forced blank", {{0x00, 0x80}, {0x05, 0x01}, {0x2C, 0x17}}},
};

TEST(PpuDifferential, FastRendererMatchesPerPixelRenderer) {
  int seed = 1;
  for (const RegSetup &s : kSetups) {
    std::unique_ptr<Ppu, PpuDeleter> a(ppu_create()), b(ppu_create());
    prepare(a.get(), s, uint32_t(seed++));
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

// Colour math by the console's rule, worked out here pixel by pixel from
// the layers each screen shows and the colour window: a main pixel the
// window clips to black (CGWSEL bits 6-7) takes the operand at full
// strength, halving or not; everywhere else the half bit halves, except
// where the fixed colour stands in for a transparent sub screen.
struct ClipCase {
  const char *name;
  int cgwsel, cgadsub;
};
const ClipCase kClipCases[] = {
    {"clip inside, sub screen, add half", 0x82, 0x7F},
    {"clip outside, sub screen, add half", 0x42, 0x7F},
    {"clip always, sub screen, add half", 0xC2, 0x7F},
    {"clip inside, fixed colour, add half", 0x80, 0x7F},
    {"clip inside, math prevented outside, sub screen, add half", 0x92, 0x7F},
    {"clip inside, sub screen, subtract half", 0x82, 0xFF},
    {"no clip, sub screen, add half", 0x02, 0x7F},
};

int math_component(int main, int operand, bool subtract, bool halve) {
  int c = subtract ? main - operand : main + operand;
  if (halve) c >>= 1;
  return c < 0 ? 0 : (c > 31 ? 31 : c);
}

// The pixel of column x on the line `p` drew last, by the rule above; `*clip_kept_whole`
// is set when the pixel was clipped to black and halving would have drawn
// it otherwise.
uint32_t colour_math_by_rule(Ppu *p, int x, int n, bool *clip_kept_whole) {
  const PpuRegs &r = p->regs;
  auto selects = [](int sel, int w) { return (sel & 3) == 3 || ((sel & 3) == 1 && !w) || ((sel & 3) == 2 && w); };
  int mr, mg, mb;
  const int layer = ppu_pixel_layer(p, x, n, 0, &mr, &mg, &mb);
  const int w = ppu_window_state(p, 5, x);
  const bool black = selects(r.cgwsel >> 6, w);
  if (black) mr = mg = mb = 0;
  *clip_kept_whole = false;
  if (layer < 6 && ((r.cgadsub >> layer) & 1) && !selects(r.cgwsel >> 4, w)) {
    int sr = r.fixed_color & 31, sg = (r.fixed_color >> 5) & 31, sb = (r.fixed_color >> 10) & 31;
    bool sub_shows = false;
    if (r.cgwsel & 2) {
      int lr, lg, lb;
      if (ppu_pixel_layer(p, x, n, 1, &lr, &lg, &lb) != 5) {
        sub_shows = true;
        sr = lr, sg = lg, sb = lb;
      }
    }
    const bool subtract = r.cgadsub & 0x80;
    const bool half = (r.cgadsub & 0x40) && (sub_shows || !(r.cgwsel & 2));
    const int rr = math_component(mr, sr, subtract, half && !black);
    const int rg = math_component(mg, sg, subtract, half && !black);
    const int rb = math_component(mb, sb, subtract, half && !black);
    *clip_kept_whole = black && half && (rr != math_component(mr, sr, subtract, true) ||
                                         rg != math_component(mg, sg, subtract, true) ||
                                         rb != math_component(mb, sb, subtract, true));
    mr = rr, mg = rg, mb = rb;
  }
  auto sc = [](int c) { return uint32_t((c << 3) | (c >> 2)); };
  return (sc(mr) << 16) | (sc(mg) << 8) | sc(mb);
}

TEST(PpuColourMath, ClipToBlackIsNeverHalved) {
  // Mode 1 over random memories: BG1-BG3 and sprites on the main screen,
  // BG2 and BG3 on the sub screen (transparent in places), the colour
  // window 1 over columns 48-160, the fixed colour red 12, green 19, blue 10.
  const RegSetup scene{"mode1", {{0x05, 0x01}, {0x2C, 0x17}, {0x2D, 0x06}, {0x26, 0x30}, {0x27, 0xA0}, {0x25, 0x20},
                                 {0x32, 0x2C}, {0x32, 0x53}, {0x32, 0x8A}}};
  int seed = 700;
  for (const ClipCase &c : kClipCases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<Ppu, PpuDeleter> a(ppu_create()), b(ppu_create());
    prepare(a.get(), scene, uint32_t(seed++));
    ppu_write(a.get(), 0x30, uint8_t(c.cgwsel));
    ppu_write(a.get(), 0x31, uint8_t(c.cgadsub));
    std::memcpy(b.get(), a.get(), sizeof(Ppu));
    // The rule's picture from the per-pixel PPU as it draws each line.
    std::vector<uint32_t> want(256 * 224), ref(256 * 224, 0xDEADBEEF);
    long whole = 0;
    ppu_set_output(a.get(), ref.data(), 256 * 4, 0);
    ppu_run_line(a.get(), 0);
    for (int n = 1; n <= 224; n++) {
      ppu_run_line(a.get(), n);
      for (int x = 0; x < 256; x++) {
        bool kept_whole;
        want[(n - 1) * 256 + x] = colour_math_by_rule(a.get(), x, n, &kept_whole);
        whole += kept_whole;
      }
    }
    const bool clips_with_add = (c.cgwsel & 0xC0) && !(c.cgadsub & 0x80);
    if (clips_with_add)
      EXPECT_GT(whole, 256 * 224 / 20) << "too few clipped pixels where halving would show";
    else
      EXPECT_EQ(whole, 0);
    auto fast = render(b.get(), kPpuRenderFast);
    for (auto [name, got] : {std::pair{"per-pixel", &ref}, std::pair{"fast", &fast}}) {
      long diffs = 0;
      for (int i = 0; i < 256 * 224; i++)
        if ((*got)[i] != want[i] && diffs++ == 0)
          ADD_FAILURE() << name << " renderer: line " << i / 256 + 1 << " column " << i % 256 << " drawn " << std::hex
                        << (*got)[i] << ", rule " << want[i];
      EXPECT_EQ(diffs, 0) << name << " renderer";
    }
  }
}

// Register and CGRAM writes between lines, as HDMA and raster effects make
// them: a CGRAM word every line, the fixed colour every line and then every
// eight lines, brightness held for one line and for three, the colour math
// layers, the window edges every five lines and the sub screen switched on
// and off.
void write_between_lines(Ppu *p, int n) {
  ppu_write(p, 0x21, uint8_t(n * 37));
  ppu_write(p, 0x22, uint8_t(n * 11));
  ppu_write(p, 0x22, uint8_t((n * 5) & 0x7F));
  if (n < 40 || (n < 100 && n % 8 == 0)) {
    ppu_write(p, 0x32, uint8_t(0x20 | (n & 31)));
    ppu_write(p, 0x32, uint8_t(0x80 | ((n * 3) & 31)));
  }
  if (n == 120) ppu_write(p, 0x00, 0x09);
  if (n == 121) ppu_write(p, 0x00, 0x0F);
  if (n == 130) ppu_write(p, 0x00, 0x05);
  if (n == 133) ppu_write(p, 0x00, 0x0F);
  if (n == 60) ppu_write(p, 0x31, 0x13);
  if (n == 90) ppu_write(p, 0x31, 0xB1);
  if (n == 150) ppu_write(p, 0x31, 0x71);
  if (n % 5 == 0) {
    ppu_write(p, 0x26, uint8_t(n));
    ppu_write(p, 0x27, uint8_t(n + 90));
  }
  if (n == 170) ppu_write(p, 0x30, uint8_t(p->regs.cgwsel | 0x02));
  if (n == 200) ppu_write(p, 0x30, uint8_t(p->regs.cgwsel & ~0x02));
}

std::vector<uint32_t> render_changing(Ppu *p, uint32_t flags, int width, int margin) {
  std::vector<uint32_t> frame(size_t(width) * 224, 0xDEADBEEF);
  ppu_set_output(p, frame.data(), width * 4, flags);
  if (margin) ppu_set_ws_symmetric(p, margin);
  ppu_run_line(p, 0);
  for (int n = 1; n <= 224; n++) {
    write_between_lines(p, n);
    ppu_run_line(p, n);
  }
  return frame;
}

long count_diffs(const std::vector<uint32_t> &a, const std::vector<uint32_t> &b) {
  long diffs = 0;
  for (size_t i = 0; i < a.size(); i++) diffs += a[i] != b[i];
  return diffs;
}

// What the fast renderer keeps from line to line (colours, window spans)
// must follow every change made between lines.
TEST(PpuDifferential, FastRendererFollowsChangesBetweenLines) {
  const std::vector<std::pair<int, int>> colour_window = {{0x25, 0x20}, {0x30, 0x10}, {0x31, 0x31}, {0x2D, 0x01}};
  const RegSetup setups[] = {
      {"mode7", {{0x05, 0x07}, {0x2C, 0x11}, {0x1B, 0xD4}, {0x1B, 0x00}, {0x1C, 0x8E}, {0x1C, 0x00},
                 {0x1D, 0x72}, {0x1D, 0xFF}, {0x1E, 0xD4}, {0x1E, 0x00}}},
      {"mode7 extbg", {{0x05, 0x07}, {0x33, 0x40}, {0x2C, 0x13}, {0x1B, 0x00}, {0x1B, 0x01}, {0x1E, 0x00}, {0x1E, 0x01}}},
      {"mode1", {{0x05, 0x01}, {0x2C, 0x17}, {0x07, 0x10}, {0x08, 0x20}, {0x09, 0x30}, {0x0B, 0x44}, {0x0C, 0x02}}},
      {"mode0", {{0x05, 0x00}, {0x2C, 0x1F}, {0x07, 0x00}, {0x08, 0x04}, {0x09, 0x08}, {0x0A, 0x0C}, {0x0B, 0x21}}},
  };
  int seed = 1300;
  for (const RegSetup &s : setups) {
    for (int margin : {0, 24}) {
      std::unique_ptr<Ppu, PpuDeleter> a(ppu_create()), b(ppu_create());
      prepare(a.get(), s, uint32_t(seed++));
      for (auto [reg, val] : colour_window) ppu_write(a.get(), uint8_t(reg), uint8_t(val));
      // Modes 0-3 stretch windows that touch a picture edge over the
      // margins, which the per-pixel renderer does not.
      if (margin && (a->regs.bgmode & 7) < 4) continue;
      std::memcpy(b.get(), a.get(), sizeof(Ppu));
      const int width = 256 + 2 * margin;
      auto ref = render_changing(a.get(), 0, width, margin);
      auto fast = render_changing(b.get(), kPpuRenderFast, width, margin);
      EXPECT_EQ(count_diffs(ref, fast), 0) << s.name << " with margins of " << margin;
    }
  }
}

// Two machines' PPUs drawn line by line in turn with the fast renderer
// (different palettes and settings) each draw what they draw alone.
TEST(PpuDifferential, FastRendererTwoPpusInTurn) {
  std::unique_ptr<Ppu, PpuDeleter> ref[2] = {std::unique_ptr<Ppu, PpuDeleter>(ppu_create()),
                                             std::unique_ptr<Ppu, PpuDeleter>(ppu_create())};
  std::unique_ptr<Ppu, PpuDeleter> fast[2] = {std::unique_ptr<Ppu, PpuDeleter>(ppu_create()),
                                              std::unique_ptr<Ppu, PpuDeleter>(ppu_create())};
  const std::vector<std::pair<int, int>> writes[2] = {
      {{0x05, 0x07}, {0x2C, 0x11}, {0x1B, 0xD4}, {0x1B, 0x00}, {0x1E, 0xD4}, {0x1E, 0x00}, {0x25, 0x20},
       {0x26, 0x30}, {0x27, 0xD0}, {0x30, 0x10}, {0x31, 0x31}, {0x32, 0x4C}},
      {{0x00, 0x0B}, {0x05, 0x07}, {0x2C, 0x11}, {0x1B, 0x00}, {0x1B, 0x01}, {0x1E, 0x00}, {0x1E, 0x01},
       {0x25, 0x20}, {0x26, 0x30}, {0x27, 0xD0}, {0x30, 0x10}, {0x31, 0x31}, {0x32, 0x8C}}};
  std::vector<uint32_t> want[2], got[2];
  for (int i = 0; i < 2; i++) {
    ppu_reset(ref[i].get());
    fill_random(ref[i].get(), uint32_t(1400 + i));
    ppu_write(ref[i].get(), 0x00, 0x0F);
    for (auto [reg, val] : writes[i]) ppu_write(ref[i].get(), uint8_t(reg), uint8_t(val));
    std::memcpy(fast[i].get(), ref[i].get(), sizeof(Ppu));
    want[i] = render(ref[i].get(), 0);
    got[i].assign(256 * 224, 0xDEADBEEF);
    ppu_set_output(fast[i].get(), got[i].data(), 256 * 4, kPpuRenderFast);
  }
  for (int n = 0; n <= 224; n++)
    for (int i = 0; i < 2; i++) ppu_run_line(fast[i].get(), n);
  for (int i = 0; i < 2; i++) EXPECT_EQ(count_diffs(want[i], got[i]), 0) << "PPU " << i;
}

// The per-pixel renderer draws each line from per-layer rows; without colour
// math every pixel must be what ppu_pixel_layer reports for its column.
TEST(PpuDifferential, PerPixelRendererMatchesPixelLayer) {
  std::vector<RegSetup> setups(std::begin(kSetups), std::end(kSetups));
  int seed = 500;
  for (const RegSetup &s : setups) {
    std::unique_ptr<Ppu, PpuDeleter> a(ppu_create());
    prepare(a.get(), s, uint32_t(seed++));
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

// With widescreen margins, modes 4-7 draw the margin columns by the per-pixel
// rule as well (the margins are outside every window; the hi-res modes keep
// them black).
TEST(PpuDifferential, FastRendererMatchesPerPixelRendererWithMargins) {
  const int margin = 32, width = 256 + 2 * margin;
  int seed = 900;
  for (const RegSetup &s : kSetups) {
    std::unique_ptr<Ppu, PpuDeleter> a(ppu_create()), b(ppu_create());
    prepare(a.get(), s, uint32_t(seed++));
    if ((a->regs.bgmode & 7) < 4) continue;
    ppu_set_ws_symmetric(a.get(), margin);
    std::memcpy(b.get(), a.get(), sizeof(Ppu));
    std::vector<uint32_t> ref(size_t(width) * 224, 0xDEADBEEF), fast(ref);
    for (auto [p, frame, flags] : {std::tuple{a.get(), &ref, 0u}, std::tuple{b.get(), &fast, uint32_t(kPpuRenderFast)}}) {
      ppu_set_output(p, frame->data(), width * 4, flags);
      ppu_set_ws_symmetric(p, margin);
      for (int n = 0; n <= 224; n++) ppu_run_line(p, n);
    }
    long diffs = 0;
    for (size_t i = 0; i < ref.size(); i++) diffs += ref[i] != fast[i];
    EXPECT_EQ(diffs, 0) << s.name;
  }
}

// Tile data with holes: whole tiles, half tiles of 8-bit layers and one row
// of every tile see-through, so the fast renderer's groups meet tile rows
// that are wholly transparent, transparent in some planes only, or drawn.
void sparse_tile_rows(Ppu *p) {
  for (int i = 0; i < 32768; i++)
    if ((i >> 4) % 3 == 0 || (i >> 5) % 5 == 0 || (i & 7) == 3) p->vram[i] = 0;
}

// Maps made of runs (1 to 6 columns) of a few entries per layer: one tile
// plain, flipped either way, at the other priority and with another palette,
// and a second tile. With one row of every tile see-through, a run is
// see-through on some lines and drawn on others, and the next run may be the
// same tile under other flips.
void runs_of_entries(Ppu *p, uint32_t seed) {
  std::mt19937 rng(seed);
  for (int n = 0; n < 4; n++) {
    const int base = (p->regs.bgsc[n] & 0xFC) << 8;
    const uint16_t e = uint16_t(rng() & 0x1FFF);
    const uint16_t pick[] = {e, uint16_t(e ^ 0x8000), uint16_t(e ^ 0x4000), uint16_t(e ^ 0xC000), uint16_t(e ^ 0x2000),
                             uint16_t(e ^ 0x0400), uint16_t(rng() & 0xFFFF)};
    for (int i = 0; i < 2048;) {
      const uint16_t entry = pick[rng() % 7];
      for (int len = 1 + int(rng() % 6); len > 0 && i < 2048; len--, i++) p->vram[(base + i) & 0x7FFF] = entry;
    }
  }
}

struct PlainCase {
  const char *name;
  int bgmode, tm;
  int ts = 0;      // sub screen layers, added to the main screen's (halved) where set
  int setini = 0;  // interlace
  int mosaic = 0;
};
const PlainCase kPlainCases[] = {
    {"mode0 2-bit", 0x00, 0x1F}, {"mode0 2-bit 16x16", 0xF0, 0x1F}, {"mode1 4-bit", 0x01, 0x17},
    {"mode1 4-bit 16x16", 0x71, 0x17}, {"mode1 BG3 first", 0x09, 0x17}, {"mode3 8-bit", 0x03, 0x13},
    {"mode3 8-bit 16x16", 0x33, 0x13},
    // Hi-res: 16-wide tiles, of which the main screen shows the odd and the
    // sub screen the even pixels; interlace draws every other row; a mosaic
    // bit with blocks of one shows the even pixels on both screens.
    {"mode5 4-bit and 2-bit", 0x05, 0x03}, {"mode5 16x16", 0x35, 0x03},
    {"mode5 with the sub screen", 0x05, 0x03, 0x03}, {"mode5 16x16 sub screen interlace", 0x35, 0x03, 0x03, 0x01},
    {"mode5 BG2 16x16 sub screen only", 0x25, 0x01, 0x02},
    {"mode5 mosaic bit with blocks of one", 0x15, 0x03, 0x03, 0x01, 0x03},
    // Mode 6: the same with offset per tile from BG3's map.
    {"mode6 with the sub screen", 0x06, 0x01, 0x01}, {"mode6 16x16 sub screen interlace", 0x16, 0x01, 0x01, 0x01},
    {"mode6 mosaic bit with blocks of one", 0x06, 0x01, 0x01, 0x00, 0x01},
};
struct PlainCut {
  const char *name;
  int margin;
  bool window;
};
const PlainCut kPlainCuts[] = {
    {"whole", 0, false}, {"windows", 0, true}, {"margins of 13", 13, false}, {"margins of 40", 40, false}};

// Pixels that differ between the two renderers for one plain-layer case at
// fine scroll `fine` (every layer's maps made of runs when `runs`).
long plain_layer_diffs(const PlainCase &c, int fine, const PlainCut &cut, uint32_t seed, bool runs) {
  const int coarse = 8 * (fine * 13 % 64), h = coarse + fine;  // every map column comes first somewhere
  // BG3 stays out of the margins in the fast renderer only.
  const int tm = cut.margin ? c.tm & ~0x04 : c.tm;
  RegSetup s{c.name,
             {{0x05, c.bgmode}, {0x2C, tm}, {0x07, 0x01 | (fine & 2)}, {0x08, 0x11 | (fine & 3)},
              {0x09, 0x22}, {0x0A, 0x31}, {0x0B, 0x21}, {0x0C, 0x43}}};
  for (int n = 0; n < 4; n++) {
    const int hn = (h + 56 * n) & 1023, vn = (fine * 3 + 40 * n) & 1023;
    s.writes.push_back({0x0D + 2 * n, hn & 0xFF});
    s.writes.push_back({0x0D + 2 * n, hn >> 8});
    s.writes.push_back({0x0E + 2 * n, vn & 0xFF});
    s.writes.push_back({0x0E + 2 * n, vn >> 8});
  }
  if (c.ts)
    for (auto w : {std::pair{0x2D, c.ts}, {0x30, 0x02}, {0x31, 0x43}}) s.writes.push_back(w);
  if (c.setini) s.writes.push_back({0x33, c.setini});
  if (c.mosaic) s.writes.push_back({0x06, c.mosaic});
  if (cut.window)
    for (auto w : {std::pair{0x26, 13 + fine}, {0x27, 201 - fine}, {0x28, 90 + 3 * fine}, {0x29, 140},
                   {0x23, 0x2B}, {0x24, 0xB2}, {0x2E, 0x0F}})
      s.writes.push_back(w);
  const int width = 256 + 2 * cut.margin;
  std::unique_ptr<Ppu, PpuDeleter> a(ppu_create()), b(ppu_create());
  prepare(a.get(), s, seed);
  sparse_tile_rows(a.get());
  if (runs) runs_of_entries(a.get(), seed);
  // Interlace draws the rows of the field the frame starts: both by fine scroll.
  a->interlace_field = uint8_t(fine & 1);
  std::memcpy(b.get(), a.get(), sizeof(Ppu));
  std::vector<uint32_t> frames[2];
  for (int k = 0; k < 2; k++) {
    Ppu *p = k ? b.get() : a.get();
    frames[k].assign(size_t(width) * 224, 0xDEADBEEF);
    ppu_set_output(p, frames[k].data(), width * 4, k ? uint32_t(kPpuRenderFast) : 0u);
    if (cut.margin) ppu_set_ws_symmetric(p, cut.margin);
    for (int n = 0; n <= 224; n++) ppu_run_line(p, n);
  }
  return count_diffs(frames[0], frames[1]);
}

// Plain layers (2, 4 and 8 bits, 8 x 8 and 16 x 16 tiles, hi-res layers on
// either screen and with offset per tile, random flips, priorities and palettes) at every fine scroll, over one and two map
// widths, against the per-pixel renderer: whole, cut by windows at odd
// columns, and with margins of odd widths (BG3 off there); over random maps
// and over maps of runs of one entry.
TEST(PpuDifferential, PlainLayersAtEveryFineScroll) {
  for (const bool runs : {false, true}) {
    int seed = runs ? 3000 : 2000;
    for (const PlainCase &c : kPlainCases)
      for (int fine = 0; fine < 8; fine++)
        for (const PlainCut &cut : kPlainCuts)
          EXPECT_EQ(plain_layer_diffs(c, fine, cut, uint32_t(seed++), runs), 0)
              << c.name << ", fine scroll " << fine << ", " << cut.name << (runs ? ", runs of one entry" : "");
  }
}

}  // namespace
