// The rewind filmstrip: the last six snapshots' pictures, a time label and a
// progress bar, drawn into one canvas while the ring is being browsed.
#include <cstdio>
#include <cstring>

#include "snapshots/overlay_draw.h"
#include "snapshots/rewind.h"

namespace {

// Paints the rewind browser into one static canvas and hands out a pointer to it, so a returned
// picture changes at the next call made while browsing. Every such call repaints the whole canvas
// from the ring's count, selection and slots, which it only reads. Outside browsing the caller
// gets false and the canvas is left alone.
uint32_t REWIND_CANVAS[kRewindCanvasWidth * kRewindCanvasHeight];

constexpr int kCells = 6;
constexpr int kCellW = 72, kCellH = 63;
constexpr int kCellStep = 78, kCellX = 12, kCellY = 42;

void draw_cell_picture(uint32_t *c, const RewindSlot *slot, int x0, int y0) {
  constexpr int W = kRewindCanvasWidth, H = kRewindCanvasHeight;
  if (!slot->has_thumb) {
    overlay_fill_rect(c, W, H, x0, y0, kCellW, kCellH, 0xFF202028u);
    return;
  }
  for (int y = 0; y < kCellH; y++) {
    const int dy = y0 + y;
    if (dy < 0 || dy >= H) continue;
    // Nearest-neighbour pick: the last cell row, 62, reads thumbnail row 112 * 62 / 63 = 110, so
    // the index stays below 112.
    const uint32_t *src = slot->thumb + (size_t)(kRewindThumbHeight * y / kCellH) * kRewindThumbWidth;
    uint32_t *dst = c + (size_t)dy * W;
    for (int x = 0; x < kCellW; x++) {
      const int dx = x0 + x;
      if (dx < 0 || dx >= W) continue;
      dst[dx] = src[kRewindThumbWidth * x / kCellW] | 0xFF000000u;
    }
  }
}

}  // namespace

void snes_rewind_draw_outline(uint32_t *pic, int width, int height, int x, int y, int w, int h, int thickness,
                              uint32_t colour) {
  // Each pass moves in one pixel and takes two off both sides, which keeps the rings concentric.
  for (int t = 0; t < thickness; t++)
    overlay_draw_frame(pic, width, height, x + t, y + t, w - 2 * t, h - 2 * t, colour);
}

void snes_rewind_time_label(int interval, int selection, char *out, size_t size) {
  const float seconds = (float)(interval * selection) / 60.0f;
  int whole = (int)seconds;
  // Rounding can reach ten tenths, which must carry: interval 7 and selection 17 give 119 / 60 =
  // 1.98 seconds, tenths 10, and so -2.0S.
  int tenths = (int)((seconds - (float)whole) * 10.0f + 0.5f);
  if (tenths >= 10) {
    whole++;
    tenths = 0;
  }
  std::snprintf(out, size, "-%d.%dS", whole, tenths);
}

bool snes_rewind_filmstrip(const uint32_t **pixels, int *w, int *h) {
  if (!snes_rewind_is_browsing()) {
    if (pixels) *pixels = nullptr;
    if (w) *w = 0;
    if (h) *h = 0;
    return false;
  }
  constexpr int W = kRewindCanvasWidth, H = kRewindCanvasHeight;
  uint32_t *c = REWIND_CANVAS;
  const int count = snes_rewind_count();
  const int selection = snes_rewind_selection();

  overlay_fill_rect(c, W, H, 0, 0, W, H, 0xE0101014u);
  overlay_draw_text(c, W, H, 12, 10, "REWIND", 0xFFFFD24Du, 2);

  char label[32];
  snes_rewind_time_label(snes_rewind_interval(), selection, label, sizeof label);
  // Right-aligned to x = 500, where the bar ends: doubled glyphs are 16 pixels wide, so five
  // characters start at 420.
  overlay_draw_text(c, W, H, 500 - 16 * (int)std::strlen(label), 10, label, 0xFFE2E5EBu, 2);

  overlay_fill_rect(c, W, H, 12, 30, 488, 4, 0xFF303030u);
  if (count > 1) {
    // Full at the newest snapshot, shrinking to a 2-pixel stub at the oldest. The count test keeps
    // the divisor above zero.
    int filled = 488 - selection * 488 / (count - 1);
    if (filled < 2) filled = 2;
    overlay_fill_rect(c, W, H, 12, 30, filled, 4, 0xFFE0E0E0u);
  }

  overlay_fill_rect(c, W, H, 0, 132, 512, 44, 0xFF171B25u);
  overlay_draw_button(c, W, H, 12, 145, 'A', 0xFF6BE06Bu);
  overlay_draw_text(c, W, H, 36, 150, "SELECT", 0xFFE2E5EBu, 1);
  overlay_draw_button(c, W, H, 120, 145, 'B', 0xFFFF6B6Bu);
  overlay_draw_text(c, W, H, 144, 150, "BACK", 0xFFE2E5EBu, 1);

  // The window holds up to three ages newer than the selection, then is held inside the ring: with
  // 60 snapshots and selection 10, first is 7 and the cells run from age 12 on the left to 7.
  int first = selection - 3;
  if (first < 0) first = 0;
  if (first + kCells > count) first = count - kCells;
  if (first < 0) first = 0;
  for (int j = 0; j < kCells; j++) {
    const int age = first + kCells - 1 - j;
    // With three snapshots, ages 5 to 3 have no slot, so the left cells stay blank.
    const RewindSlot *slot = age < count ? snes_rewind_slot(age) : nullptr;
    if (!slot) continue;
    draw_cell_picture(c, slot, kCellX + kCellStep * j, kCellY);
    const bool selected = age == selection;
    // Drawn after the picture because the selected cell's second ring covers its edge pixels.
    snes_rewind_draw_outline(c, W, H, kCellX - 1 + kCellStep * j, kCellY - 1, kCellW + 2, kCellH + 2,
                             selected ? 2 : 1, selected ? 0xFFFFFFFFu : 0xFF404048u);
  }

  if (pixels) *pixels = c;
  if (w) *w = W;
  if (h) *h = H;
  return true;
}
