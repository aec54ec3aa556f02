// Raster effects through the whole machine: fixture ROMs that change the
// picture from a per-line timer IRQ, run headless and drawn with both line
// renderers, against values worked out here from the console's rules.
#include <cstdint>
#include <string>

#include "chips/ppu.h"
#include "core/snes.h"
#include "support/fixture_run.h"
#include "support/headless.h"
#include "support/test_support.h"

namespace {

using qmtest::boot_fixture;
using qmtest::rgb_of;
using qmtest::wram16;

// The raster fixture's palette row for machine line v: colour c of the group
// the line's IRQ writes.
uint16_t raster_colour(int v, int c) {
  return (uint16_t)((v & 31) | (((v >> 5) * 4 + c) << 5) | ((c * 4 + 3) << 10));
}

TEST(RasterRom, PerLineHIrqPaletteReachesEveryLine) {
  boot_fixture("raster_cgram");
  qmtest::headless_run(40);

  // The H-IRQ fired on every drawn line of the last frame, each time at
  // HTIME or a little after (the handler's first instructions), and the
  // latched V counter gave the line it ran on. The NMI handler's palette
  // load holds the IRQ of line 225 off into line 226.
  const int taken = wram16(0x14);
  EXPECT_GE(taken, 260) << "IRQs in one frame";
  EXPECT_LE(taken, 262) << "IRQs in one frame";
  for (int v = 0; v < 225; v++) {
    ASSERT_TRUE(g_ram[0x500 + v] & 0x80) << "no IRQ seen on line " << v;
    const int h = g_ram[0x300 + v] | (g_ram[0x500 + v] & 1) << 8;
    EXPECT_GE(h, 190) << "line " << v;
    EXPECT_LT(h, 250) << "line " << v;
  }

  // Picture line n shows what the CPU wrote up to machine line n - 1: the
  // group (n - 1) & 7 written on line n - 1 below 216, else the last line
  // below 216 that wrote the same group.
  ASSERT_NO_FATAL_FAILURE(qmtest::expect_picture(
      [](int n, int x) {
        const int v = n - 1;
        const int from = v < 216 ? v : 208 + (v & 7);
        return rgb_of(raster_colour(from, x & 7));
      },
      {1, 8, true}));
  // The picture pass leaves CGRAM as the CPU pass ended it.
  for (int c = 0; c < 8; c++) EXPECT_EQ(g_snes->ppu.cgram[c], raster_colour(208, c));
}

// Colour math by the console's rule: the operand is the sub screen where it
// shows a layer (with CGWSEL bit 1), else the fixed colour; add or subtract;
// halve unless the fixed colour stands in for a transparent sub screen; clamp
// each component to 0..31.
struct Rgb5 {
  int r, g, b;
};

int math_component(int main, int operand, bool subtract, bool halve) {
  int c = subtract ? main - operand : main + operand;
  if (halve) c >>= 1;
  return c < 0 ? 0 : (c > 31 ? 31 : c);
}

TEST(ColorMathRom, HalvingAddAndSubtractWithFixedColourAndSubScreen) {
  boot_fixture("color_math_half");
  const Rgb5 backdrop{7, 30, 16}, bg1{20, 10, 31}, bg2{13, 25, 3}, fixed{9, 17, 28};
  const struct {
    uint8_t cgwsel, cgadsub;
  } cases[6] = {{0x00, 0x61}, {0x00, 0xE1}, {0x02, 0x61}, {0x02, 0xE1}, {0x00, 0x21}, {0x02, 0xA1}};
  for (int k = 0; k < 6; k++) {
    SCOPED_TRACE("case " + std::to_string(k));
    qmtest::run_frames_until([k] { return g_ram[0x30] == k && g_ram[0x12] >= 1 && wram16(0x10) >= 2; }, 100);
    ASSERT_EQ(g_ram[0x30], k);
    const bool sub_screen = cases[k].cgwsel & 2;
    const bool subtract = cases[k].cgadsub & 0x80;
    const bool half = cases[k].cgadsub & 0x40;
    ASSERT_NO_FATAL_FAILURE(qmtest::expect_picture(
        [&](int n, int x) {
          const Rgb5 m = n < 128 ? bg1 : backdrop;
          const bool sub_shows = sub_screen && x < 128;
          const Rgb5 op = sub_shows ? bg2 : fixed;
          const bool halve = half && (sub_shows || !sub_screen);
          const uint16_t want15 = (uint16_t)(math_component(m.r, op.r, subtract, halve) |
                                             math_component(m.g, op.g, subtract, halve) << 5 |
                                             math_component(m.b, op.b, subtract, halve) << 10);
          return rgb_of(want15);
        },
        {4, 6, false}));
  }
}

// The colour window clipping the main screen to black (CGWSEL bits 6-7):
// a clipped pixel is black before colour math, and the math there is never
// halved.
TEST(ColorMathRom, ClippedToBlackTakesTheOperandWhole) {
  boot_fixture("color_clip_half");
  const Rgb5 bars[8] = {{2, 4, 6},   {20, 10, 31}, {7, 30, 16}, {31, 0, 12},
                        {10, 10, 10}, {0, 22, 5},  {16, 16, 0}, {25, 3, 19}};
  const Rgb5 backdrop{5, 9, 14}, bg2{13, 25, 3}, fixed{9, 17, 28};
  const struct {
    uint8_t cgwsel, cgadsub;
  } cases[6] = {{0x82, 0x61}, {0x80, 0x61}, {0x42, 0x61}, {0xC2, 0x61}, {0x82, 0xE1}, {0x92, 0x61}};
  // Window settings select: 0 never, 1 outside the window, 2 inside, 3 always.
  auto selects = [](int sel, bool inside) { return sel == 3 || (sel == 1 && !inside) || (sel == 2 && inside); };
  for (int k = 0; k < 6; k++) {
    SCOPED_TRACE("case " + std::to_string(k));
    qmtest::run_frames_until([k] { return g_ram[0x30] == k && g_ram[0x12] >= 1 && wram16(0x10) >= 2; }, 100);
    ASSERT_EQ(g_ram[0x30], k);
    const int cgwsel = cases[k].cgwsel;
    const bool subtract = cases[k].cgadsub & 0x80;
    const bool half = cases[k].cgadsub & 0x40;
    ASSERT_NO_FATAL_FAILURE(qmtest::expect_picture(
        [&](int n, int x) {
          const bool inside = x >= 64 && x <= 191;
          Rgb5 m = n < 128 ? bars[x >> 5] : backdrop;
          const bool black = selects(cgwsel >> 6, inside);
          if (black) m = {0, 0, 0};
          if (selects((cgwsel >> 4) & 3, inside)) return rgb_of((uint16_t)(m.r | m.g << 5 | m.b << 10));
          const bool sub_add = cgwsel & 2, sub_shows = sub_add && x < 128;
          const Rgb5 op = sub_shows ? bg2 : fixed;
          const bool halve = half && !black && (sub_shows || !sub_add);
          const uint16_t want15 = (uint16_t)(math_component(m.r, op.r, subtract, halve) |
                                             math_component(m.g, op.g, subtract, halve) << 5 |
                                             math_component(m.b, op.b, subtract, halve) << 10);
          return rgb_of(want15);
        },
        {2, 6, false}));
  }
}

}  // namespace
