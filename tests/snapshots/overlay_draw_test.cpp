// The overlay drawing primitives and fonts: glyph bits at their pixels, the
// font tables against the published font file, letter folding and the '?'
// substitute, clipping, discs and outlines, alpha blits, fitting and scaled
// copies.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "snapshots/overlay_draw.h"
#include "support/test_support.h"

namespace {

constexpr uint32_t kBg = 0xFF000000u;
constexpr uint32_t kInk = 0xFFFFD24Du;

struct Pic {
  int w, h;
  std::vector<uint32_t> p;
  Pic(int w_, int h_, uint32_t fill = kBg) : w(w_), h(h_), p((size_t)w_ * h_, fill) {}
  uint32_t at(int x, int y) const { return p[(size_t)y * w + x]; }
};

// Every lit pixel of a glyph drawn at (x, y) and scale matches its bit.
void expect_glyph(const Pic &pic, int x, int y, const uint8_t *glyph, int scale, uint32_t ink, uint32_t bg) {
  for (int r = 0; r < 8 * scale; r++)
    for (int c = 0; c < 8 * scale; c++) {
      const bool on = glyph[r / scale] & (1u << (c / scale));
      ASSERT_EQ(pic.at(x + c, y + r), on ? ink : bg) << "glyph pixel " << c << "," << r;
    }
}

TEST(OverlayFont, GlyphsMatchThePublishedFontFile) {
  QM_REQUIRE_SHARED(shared);
  std::ifstream in(shared + "/reference/font8x8_basic.hex");
  if (!in) GTEST_SKIP() << "font8x8_basic.hex not found under the shared reference folder";
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 128u);
  for (int code = 32; code <= 126; code++) {
    uint8_t want[8];
    for (int i = 0; i < 8; i++) want[i] = (uint8_t)std::stoul(lines[code].substr(2 * i, 2), nullptr, 16);
    EXPECT_EQ(std::memcmp(OsdFont[code - 32], want, 8), 0) << "OsdFont code " << code;
    if (code <= 90) {
      EXPECT_EQ(std::memcmp(OverlayFont[code - 32], want, 8), 0) << "OverlayFont code " << code;
    }
  }
}

TEST(OverlayFont, KnownGlyphRows) {
  const uint8_t a[8] = {0x0C, 0x1E, 0x33, 0x33, 0x3F, 0x33, 0x33, 0x00};
  const uint8_t zero[8] = {0x3E, 0x63, 0x73, 0x7B, 0x6F, 0x67, 0x3E, 0x00};
  EXPECT_EQ(std::memcmp(OverlayFont['A' - 32], a, 8), 0);
  EXPECT_EQ(std::memcmp(OverlayFont['0' - 32], zero, 8), 0);
}

TEST(OverlayDraw, TextPixelsFoldingAndSubstitute) {
  Pic pic(64, 24);
  overlay_draw_text(pic.p.data(), pic.w, pic.h, 3, 2, "abc", kInk, 1);
  expect_glyph(pic, 3, 2, OverlayFont['A' - 32], 1, kInk, kBg);
  expect_glyph(pic, 11, 2, OverlayFont['B' - 32], 1, kInk, kBg);
  expect_glyph(pic, 19, 2, OverlayFont['C' - 32], 1, kInk, kBg);

  // Code 123 ('{') and a byte above 127 both draw '?'.
  Pic q(32, 8);
  overlay_draw_text(q.p.data(), q.w, q.h, 0, 0, "{\xC3", kInk, 1);
  expect_glyph(q, 0, 0, OverlayFont['?' - 32], 1, kInk, kBg);
  expect_glyph(q, 8, 0, OverlayFont['?' - 32], 1, kInk, kBg);

  // Scale 2: each bit is a 2 by 2 block, characters 16 pixels apart.
  Pic s(40, 20);
  overlay_draw_text(s.p.data(), s.w, s.h, 1, 1, "0A", kInk, 2);
  expect_glyph(s, 1, 1, OverlayFont['0' - 32], 2, kInk, kBg);
  expect_glyph(s, 17, 1, OverlayFont['A' - 32], 2, kInk, kBg);
}

TEST(OverlayDraw, OsdTextUsesItsOwnTableAtTwiceTheSize) {
  Pic pic(40, 20);
  osd_draw_text2x(pic.p.data(), pic.w, pic.h, 1, 1, "{a", 0xFFFFFFFFu);
  // Half-pixel units: character 0 starts at pixel 2, character 1 at 18.
  expect_glyph(pic, 2, 2, OsdFont['{' - 32], 2, 0xFFFFFFFFu, kBg);
  expect_glyph(pic, 18, 2, OsdFont['a' - 32], 2, 0xFFFFFFFFu, kBg);
  // Only the first 64 characters are drawn.
  Pic wide(2 * 8 * 66, 16);
  std::string text(66, 'W');
  osd_draw_text2x(wide.p.data(), wide.w, wide.h, 0, 0, text.c_str(), 0xFFFFFFFFu);
  for (int x = 2 * 8 * 64; x < wide.w; x++)
    for (int y = 0; y < 16; y++) ASSERT_EQ(wide.at(x, y), kBg);
}

TEST(OverlayDraw, ClippingAtEveryEdge) {
  // Text, rectangles and discs partly or wholly outside the picture touch
  // nothing outside it (the guard rows around the picture stay intact).
  const int w = 20, h = 10;
  std::vector<uint32_t> buf((size_t)w * (h + 2), 0x12345678u);
  uint32_t *pic = buf.data() + w;
  for (int i = 0; i < w * h; i++) pic[i] = kBg;
  overlay_draw_text(pic, w, h, -5, -3, "WW", kInk, 3);
  overlay_draw_text(pic, w, h, 15, 6, "MMMM", kInk, 1);
  overlay_fill_rect(pic, w, h, -10, 8, 100, 100, kInk);
  overlay_fill_disc(pic, w, h, 19, 0, 6, kInk);
  overlay_draw_frame(pic, w, h, -1, -1, 30, 30, kInk);
  overlay_draw_button(pic, w, h, 12, 3, 'x', kInk);
  for (int i = 0; i < w; i++) {
    EXPECT_EQ(buf[i], 0x12345678u);
    EXPECT_EQ(buf[(size_t)w * (h + 1) + i], 0x12345678u);
  }
  EXPECT_EQ(pic[9 * w + 0], kInk);  // the clipped rectangle's inside part
}

TEST(OverlayDraw, DiscFrameAndButton) {
  Pic pic(40, 40);
  overlay_fill_disc(pic.p.data(), pic.w, pic.h, 20, 20, 9, kInk);
  int lit = 0;
  for (uint32_t v : pic.p) lit += v == kInk;
  int want = 0;
  for (int dy = -9; dy <= 9; dy++)
    for (int dx = -9; dx <= 9; dx++) want += dx * dx + dy * dy <= 81;
  EXPECT_EQ(lit, want);
  EXPECT_EQ(pic.at(29, 20), kInk);
  EXPECT_EQ(pic.at(30, 20), kBg);

  Pic f(10, 8);
  overlay_draw_frame(f.p.data(), f.w, f.h, 1, 1, 6, 5, kInk);
  EXPECT_EQ(f.at(1, 1), kInk);
  EXPECT_EQ(f.at(6, 5), kInk);  // right column x + w - 1, bottom row y + h - 1
  EXPECT_EQ(f.at(7, 5), kBg);
  EXPECT_EQ(f.at(3, 3), kBg);

  // Badge: outer ring in the colour, inner disc dark, the letter in the colour.
  Pic b(20, 20);
  overlay_draw_button(b.p.data(), b.w, b.h, 0, 0, 'a', kInk);
  EXPECT_EQ(b.at(9, 0), kInk);
  EXPECT_EQ(b.at(1, 9), 0xFF171B25u);
  expect_glyph(b, 5, 5, OverlayFont['A' - 32], 1, kInk, 0xFF171B25u);
}

TEST(OverlayDraw, BlitAlphaRules) {
  // Alpha 128 over black: half the channels, opaque; alpha 0 skipped; 255 copied.
  uint32_t dst[3] = {0xFF000000u, 0xFF112233u, 0xFF445566u};
  const uint32_t src[3] = {0x80FF8040u, 0x00FFFFFFu, 0xFFABCDEFu};
  overlay_blit_scaled(dst, 12, 3, 1, src, 3, 1, 0, 0, 3, 1);
  EXPECT_EQ(dst[0], 0xFF804020u);
  EXPECT_EQ(dst[1], 0xFF112233u);
  EXPECT_EQ(dst[2], 0xFFABCDEFu);
}

TEST(OverlayDraw, BlitScaledNearestNeighbourWithPitchAndClip) {
  // A 2 by 2 source into a 4 by 4 rectangle at (-1, 1) of a 3-wide picture
  // with a pitch of 4 pixels.
  const uint32_t src[4] = {0xFF000001u, 0xFF000002u, 0xFF000003u, 0xFF000004u};
  std::vector<uint32_t> dst(4 * 6, 0);
  overlay_blit_scaled(dst.data(), 16, 3, 5, src, 2, 2, -1, 1, 4, 4);
  EXPECT_EQ(dst[0 * 4 + 0], 0u);
  EXPECT_EQ(dst[1 * 4 + 0], 0xFF000001u);  // k = 1 -> source column 0
  EXPECT_EQ(dst[1 * 4 + 1], 0xFF000002u);  // k = 2 -> source column 1
  EXPECT_EQ(dst[3 * 4 + 2], 0xFF000004u);
  EXPECT_EQ(dst[1 * 4 + 3], 0u);           // beyond the width: untouched
  EXPECT_EQ(dst[5 * 4 + 0], 0u);           // beyond the height
}

TEST(OverlayDraw, FitKeepsTheAspectAndCentres) {
  struct Case {
    int dw, dh, sw, sh;
    int x, y, w, h;
  } cases[] = {
      {512, 448, 512, 448, 0, 0, 512, 448},      // exact
      {768, 448, 512, 448, 128, 0, 512, 448},    // widescreen: pillar-boxed
      {1024, 448, 512, 448, 256, 0, 512, 448},
      {512, 600, 512, 448, 0, 76, 512, 448},     // taller: letter-boxed
      {256, 224, 512, 448, 0, 0, 256, 224},
  };
  for (const Case &c : cases) {
    std::vector<uint32_t> dst((size_t)c.dw * c.dh, 0);
    std::vector<uint32_t> src((size_t)c.sw * c.sh, 0xFFFFFFFFu);
    overlay_blit_fit(dst.data(), c.dw * 4, c.dw, c.dh, src.data(), c.sw, c.sh);
    int x0 = c.dw, y0 = c.dh, x1 = -1, y1 = -1;
    for (int y = 0; y < c.dh; y++)
      for (int x = 0; x < c.dw; x++)
        if (dst[(size_t)y * c.dw + x]) {
          x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
        }
    EXPECT_EQ(x0, c.x) << c.dw << "x" << c.dh;
    EXPECT_EQ(y0, c.y) << c.dw << "x" << c.dh;
    EXPECT_EQ(x1 - x0 + 1, c.w) << c.dw << "x" << c.dh;
    EXPECT_EQ(y1 - y0 + 1, c.h) << c.dw << "x" << c.dh;
  }
}

TEST(OverlayDraw, CopyScaledDoublesWithoutBlending) {
  // Source pitch wider than its width; alpha bits are copied as they are.
  const uint32_t src[2 * 3] = {0x00000001u, 0x80000002u, 0xDEADu, 0x00000003u, 0x00000004u, 0xDEADu};
  uint32_t dst[4 * 4];
  overlay_copy_scaled(dst, 16, 4, 4, src, 12, 2, 2);
  const uint32_t want[16] = {1, 1, 0x80000002u, 0x80000002u, 1, 1, 0x80000002u, 0x80000002u,
                             3, 3, 4, 4, 3, 3, 4, 4};
  for (int i = 0; i < 16; i++) EXPECT_EQ(dst[i], want[i]) << i;
}

TEST(OverlayDraw, ScaledSamplingMatchesTheFormulaForOddRatios) {
  // Destination (x + k, y + i) takes source (sw * k / w, sh * i / h), for
  // both the blit and the copy, whatever the ratio.
  const int sizes[][4] = {{7, 3, 13, 5}, {13, 5, 7, 3}, {512, 2, 597, 3}, {3, 1, 1, 1}, {256, 1, 512, 2}};
  for (const auto &z : sizes) {
    const int sw = z[0], sh = z[1], w = z[2], h = z[3];
    std::vector<uint32_t> src((size_t)sw * sh);
    for (size_t i = 0; i < src.size(); i++) src[i] = 0xFF000000u | (uint32_t)i;
    std::vector<uint32_t> blit((size_t)w * h, 0), copy((size_t)w * h, 0);
    overlay_blit_scaled(blit.data(), w * 4, w, h, src.data(), sw, sh, 0, 0, w, h);
    overlay_copy_scaled(copy.data(), w * 4, w, h, src.data(), sw * 4, sw, sh);
    for (int i = 0; i < h; i++)
      for (int k = 0; k < w; k++) {
        const uint32_t want = src[(size_t)(sh * i / h) * sw + (size_t)(sw * k / w)];
        ASSERT_EQ(blit[(size_t)i * w + k], want) << sw << "->" << w << " at " << k << "," << i;
        ASSERT_EQ(copy[(size_t)i * w + k], want) << sw << "->" << w << " at " << k << "," << i;
      }
  }
}

}  // namespace
