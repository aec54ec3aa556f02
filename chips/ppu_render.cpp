// Line rendering: the layer rules shared by both renderers (layer positions,
// mode 7, windows), the per-pixel reference renderer with its layer order,
// colour math and master brightness, and the per-line step. The fast
// renderer (chips/ppu_render_fast.cpp) draws the same pixels by whole tile
// groups and window spans.
#include <cstring>

#include "chips/ppu.h"
#include "chips/ppu_internal.h"
#include "chips/ppu_vram_cache.h"
#include "chips/ppu_layers.h"

using namespace ppu_layers;

namespace {

// --------------------------------------------------------------------------
// Mode tables.

struct OrderEntry {
  uint8_t layer;  // 0-3 BG, 4 sprites
  // Sprite rows use 0 to 3 here, the sprite priority that resolve matches against the top bits of
  // a sprite line entry; 2 means "any" for a background only.
  uint8_t prio;   // 0/1, 2 = any (mode-7 BG1)
};

// The order tables run front to back, and resolve stops at the first opaque pixel that qualifies.
// A background that splits by priority is listed twice, once for each value of its priority bit.
const OrderEntry kOrder0[] = {{4, 3}, {0, 1}, {1, 1}, {4, 2}, {0, 0}, {1, 0}, {4, 1}, {2, 1}, {3, 1}, {4, 0}, {2, 0}, {3, 0}};
const OrderEntry kOrder1[] = {{4, 3}, {0, 1}, {1, 1}, {4, 2}, {0, 0}, {1, 0}, {4, 1}, {2, 1}, {4, 0}, {2, 0}};
const OrderEntry kOrder2[] = {{4, 3}, {0, 1}, {4, 2}, {1, 1}, {4, 1}, {0, 0}, {4, 0}, {1, 0}};
const OrderEntry kOrder6[] = {{4, 3}, {0, 1}, {4, 2}, {4, 1}, {0, 0}, {4, 0}};
const OrderEntry kOrder7[] = {{4, 3}, {4, 2}, {4, 1}, {0, 2}, {4, 0}};
// Mode 1 with bit 3 of bgmode set: BG3's priority 1 tiles move from behind the sprites of priority
// 1 to the very front; the other places stay as in kOrder1.
const OrderEntry kOrder8[] = {{2, 1}, {4, 3}, {0, 1}, {1, 1}, {4, 2}, {0, 0}, {1, 0}, {4, 1}, {4, 0}, {2, 0}};
const OrderEntry kOrder9[] = {{4, 3}, {4, 2}, {1, 1}, {4, 1}, {0, 2}, {4, 0}, {1, 0}};

struct OrderTable {
  const OrderEntry *e;
  int n;
};
// Indexed by variant_of: 0-7 are the modes, 8 is mode 1 with the BG3 priority bit, 9 is mode 7
// with setini bit 6. The counts are written by hand and must match the arrays' lengths.
const OrderTable kOrders[10] = {{kOrder0, 12}, {kOrder1, 10}, {kOrder2, 8}, {kOrder2, 8}, {kOrder2, 8},
                                {kOrder2, 8},  {kOrder6, 6},  {kOrder7, 5}, {kOrder8, 10}, {kOrder9, 7}};

// Bits per pixel by variant and layer, 0 where the mode lacks the layer. The 7 is a marker, not a
// tile depth: that layer takes its pixels from the mode-7 plane, with bit 7 as priority, so tile
// decoding must be kept away from it.
const uint8_t kBpp[10][4] = {{2, 2, 2, 2}, {4, 4, 2, 0}, {4, 4, 0, 0}, {8, 4, 0, 0}, {8, 2, 0, 0},
                             {4, 2, 0, 0}, {4, 0, 0, 0}, {8, 0, 0, 0}, {4, 4, 2, 0}, {8, 7, 0, 0}};

}  // namespace

// Bit-plane bytes spread to one byte per pixel, left pixel first, and the
// same mirrored for horizontally flipped tiles.
PpuPlaneTables::PpuPlaneTables() {
  // Each output byte is 0 or 1, so a table word can be shifted left by its plane number (up to 7)
  // and ORed with the others without spilling into the next pixel. For b = 0x80, normal has a 1 in
  // byte 0 and flipped has it in byte 7.
  for (int b = 0; b < 256; b++) {
    uint64_t n = 0, f = 0;
    for (int i = 0; i < 8; i++) {
      if ((b >> (7 - i)) & 1) n |= uint64_t(1) << (8 * i);
      if ((b >> i) & 1) f |= uint64_t(1) << (8 * i);
    }
    normal[b] = n;
    flipped[b] = f;
  }
}
// The extern declaration in ppu_internal.h gives this const object external linkage; without it
// the other source files could not link to it.
const PpuPlaneTables ppu_planes;

namespace {

// Reads BG3's map as data for offset per tile: x and y are BG3 layer positions, and the raw map
// word comes back for bg_position to interpret.
uint16_t bg3_entry_at(const Ppu *p, int x, int y) {
  int tw, th;
  tile_dims(p, 2, &tw, &th);
  return p->vram[map_addr(p, 2, x, y, tw, th)];
}

}  // namespace

// Turns a screen column and line into a position in layer n, in order: mosaic picks the sampled
// column and line, hi-res and interlace scale them, scroll is added, and offset per tile may then
// replace the scroll. Both results are wrapped to 0-1023.
void ppu_layers::bg_position(const Ppu *p, int n, int x, int y, int screen, int *hx_out, int *vy_out) {
  const PpuRegs &r = p->regs;
  int hs = r.hscroll[n], vs = r.vscroll[n];
  int k = mosaic_size(p, n);
  int mx = x, my = y;
  if (k) {
    // The remainder truncates towards zero, so with k = 4 columns -3 to 3 all sample column 0. The
    // fast renderer uses the same expression, and the two must stay alike.
    mx = x - (x % k);
    my = y - ((y - p->mosaic_restart_line) % k);
  }
  int mode = r.bgmode & 7;
  int hx, yy = my;
  if (mode == 5 || mode == 6) {
    // This tests the layer's mosaic bit, not k, so the bit still picks the even pixel and the even
    // row when the mosaic size is 0. Otherwise x = 10 with scroll 3 gives layer pixel 27 on the
    // main screen and 26 on the sub screen.
    bool mos = (r.mosaic >> n) & 1;
    hx = (mx + hs) * 2 + ((screen == 0 && !mos) ? 1 : 0);
    if (r.setini & 1) yy = (!mos && p->interlace_field == 0) ? my * 2 + 1 : my * 2;
  } else {
    hx = mx + hs;
  }
  int vy = yy + vs;
  if ((mode == 2 || mode == 4 || mode == 6) && n < 2) {
    // c counts tile columns from the left edge of the screen. The first, possibly cut, column has
    // c = 0 and keeps its normal scroll; column c takes its offsets from BG3 column c - 1. With hs
    // = 5, x = 2 gives c = 0 and x = 3 gives c = 1.
    int c = mode == 6 ? (hx - ((hs * 2) & ~15) - (hx & 15)) >> 4 : (hx - (hs & ~7)) >> 3;
    if (c > 0) {
      int bx = (c - 1) * 8 + r.hscroll[2];
      uint16_t he = bg3_entry_at(p, bx, r.vscroll[2]);
      uint16_t bit = n == 0 ? 0x2000 : 0x4000;
      // Mode 4 has a single offset word per column, whose bit 15 chooses vertical or horizontal.
      // Modes 2 and 6 read a second word 8 lines further down for the vertical offset.
      if (mode == 4) {
        if (he & bit) {
          if (he & 0x8000)
            vy = yy + he;
          else
            hx = c * 8 + (he & 0x3F8) + (hx & 7);
        }
      } else {
        uint16_t ve = bg3_entry_at(p, bx, 8 + r.vscroll[2]);
        if (he & bit) hx = mode == 6 ? (c * 8 + (he & 0x3F8)) * 2 + (hx & 15) : c * 8 + (he & 0x3F8) + (hx & 7);
        // The flag bits still in the word are multiples of 1024, so the final mask by 1023 removes
        // them.
        if (ve & bit) vy = yy + ve;
      }
    }
  }
  *hx_out = hx & 1023;
  *vy_out = vy & 1023;
}

// --------------------------------------------------------------------------
// Mode 7.

void ppu_layers::mode7_line_setup(Ppu *p, int y) {
  // Works out the part of the mode-7 transform that is constant along a line, in 1/256 pixels.
  // mode7_pixel adds only the terms that depend on the column, so this has to run for a line
  // before its pixels are read.
  const PpuRegs &r = p->regs;
  int a = r.m7matrix[0], b = r.m7matrix[1], c = r.m7matrix[2], d = r.m7matrix[3];
  int x0 = sext13(r.m7matrix[4]), y0 = sext13(r.m7matrix[5]);
  int h = sext13(r.m7matrix[6]), v = sext13(r.m7matrix[7]);
  // The difference of two 13-bit signed values has bit 13 set exactly when it is negative. The
  // result keeps the low ten bits and the sign: 1030 becomes 6 and -1030 becomes -6.
  auto clip = [](int t) { return (t & 0x2000) ? (t | ~0x3FF) : (t & 0x3FF); };
  int dx = clip(h - x0), dy = clip(v - y0);
  int yy = y;
  int k = mosaic_size(p, 0);
  if (k) yy = y - ((y - p->mosaic_restart_line) % k);
  if (r.m7sel & 2) yy = 255 - yy;
  // Each product loses its low six bits before the sum. Adding first and masking once could carry
  // differently and shift the picture.
  p->m7_start_x = ((dx * a) & ~63) + ((yy * b) & ~63) + ((dy * b) & ~63) + x0 * 256;
  p->m7_start_y = ((dx * c) & ~63) + ((yy * d) & ~63) + ((dy * d) & ~63) + y0 * 256;
}

namespace {

// Here x and y are layer positions with scroll already applied, and they wrap at 1024. The
// priority is written even when the pixel is transparent.
int bg_index(const Ppu *p, int n, int x, int y, int bpp, int *prio) {
  int tw, th;
  tile_dims(p, n, &tw, &th);
  uint16_t entry = p->vram[map_addr(p, n, x, y, tw, th)];
  *prio = (entry >> 13) & 1;
  return bg_fetch_entry(p, n, entry, x & 1023, y & 1023, bpp, tw, th);
}

int mode7_pixel(const Ppu *p, int x, int layer) {
  const PpuRegs &r = p->regs;
  int k = mosaic_size(p, layer);
  int mx = k ? x - (x % k) : x;
  if (r.m7sel & 1) mx = 255 - mx;
  // u and v are plane positions in 1/256 pixels: bits 8-10 are the pixel within a tile and bits
  // 11-17 the tile. For example u = 0x1234 is pixel 18, which is tile 2, column 2.
  int32_t u = int32_t(r.m7matrix[0]) * mx + p->m7_start_x;
  int32_t v = int32_t(r.m7matrix[2]) * mx + p->m7_start_y;
  // The plane is 1024 pixels, or 0x40000 units, on a side; the unsigned casts make negative
  // positions fail the same test.
  bool inside = uint32_t(u) < 0x40000u && uint32_t(v) < 0x40000u;
  int fine = ((v >> 8) & 7) * 8 + ((u >> 8) & 7);
  // With m7sel bit 7 clear the plane repeats, through the masks by 127. Otherwise bit 6 fills the
  // outside with tile 0, and with bit 6 clear it is transparent.
  if (inside || !(r.m7sel & 0x80)) {
    int tile = p->vram[((v >> 11) & 127) * 128 + ((u >> 11) & 127)] & 0xFF;
    return p->vram[(tile * 64 + fine) & 0x7FFF] >> 8;
  }
  if (r.m7sel & 0x40) return p->vram[fine] >> 8;
  return 0;
}

// --------------------------------------------------------------------------
// Layer resolution shared by ppu_pixel_layer and the per-pixel renderer.

// Index (0 = transparent) and priority of BG layer n's pixel at column x.
inline int layer_pixel(const Ppu *p, int variant, int n, int x, int y, int screen, int *prio) {
  // In variant 9 both layers read the same plane, but BG2 treats bit 7 of the pixel as priority
  // and only the low seven bits as colour.
  if (variant == 7 || variant == 9) {
    int v = mode7_pixel(p, x, n);
    if (n == 0) {
      *prio = 2;
      return v;
    }
    *prio = (v >> 7) & 1;
    return v & 0x7F;
  }
  int bpp = kBpp[variant][n];
  if (!bpp) {
    *prio = 0;
    return 0;
  }
  int hx, vy;
  bg_position(p, n, x, y, screen, &hx, &vy);
  return bg_index(p, n, hx, vy, bpp, prio);
}

// layer is 0-3 for a background, 4 for a sprite that may take colour math, 5 for the backdrop and
// 6 for a sprite that may not. Channels are 0-31.
struct PixelResult {
  int layer;
  int r, g, b;
};

inline void cgram_rgb(const Ppu *p, int idx, int *r, int *g, int *b) {
  uint16_t c = p->cgram[idx & 0xFF];
  *r = c & 31;
  *g = (c >> 5) & 31;
  *b = (c >> 10) & 31;
}

struct LiveWindows {
  const Ppu *p;
  int operator()(int layer, int x) const { return ppu_window_state(p, layer, x); }
};

// Finds the front pixel of one screen at column x. get supplies background pixels and win the
// window states, so the same rules serve both the single-pixel query and the line renderer with
// its cached rows.
template <class Get, class Win>
inline PixelResult resolve(const Ppu *p, int variant, int x, int screen, Get &&get, const Win &win) {
  const PpuRegs &r = p->regs;
  uint8_t en = screen ? r.ts : r.tm;
  uint8_t wen = screen ? r.tsw : r.tmw;
  const OrderTable &t = kOrders[variant];
  for (int i = 0; i < t.n; i++) {
    int L = t.e[i].layer;
    if (!((en >> L) & 1) || !((ppu_layer_mask >> L) & 1)) continue;
    if (((wen >> L) & 1) && win(L, x)) continue;
    if (L == 4) {
      int idx = x + kPpuLineOrigin;
      if (idx < 0 || idx >= kPpuLineEntries) continue;
      uint16_t e = p->obj_line[idx];
      // Sprite entries carry 4 * priority + 2 in their top four bits: 2, 6, 10 or 14. The backdrop
      // fill 0x0500 has 0 there and so matches no sprite row.
      if ((e >> 12) != 4 * t.e[i].prio + 2) continue;
      int ci = e & 0xFF;
      PixelResult res;
      // Sprite colours below index 192 get number 6, which the `m.layer < 6` test keeps out of
      // colour math.
      res.layer = ci < 192 ? 6 : 4;
      cgram_rgb(p, ci, &res.r, &res.g, &res.b);
      return res;
    }
    int pr;
    int v = get(L, &pr);
    if (!v) continue;
    // A pixel of the other priority is passed over here and picked up at the layer's other place
    // in the table.
    if (t.e[i].prio != 2 && pr != t.e[i].prio) continue;
    PixelResult res;
    res.layer = L;
    // Direct colour: the 8-bit pixel and the palette bits above it form the colour without CGRAM.
    // v = 0xFF gives red 28, green 28, blue 24.
    if ((r.cgwsel & 1) && kBpp[variant][L] == 8) {
      res.r = (v & 7) * 4 + ((v >> 8) & 1) * 2;
      res.g = ((v >> 3) & 7) * 4 + ((v >> 9) & 1) * 2;
      res.b = ((v >> 6) & 3) * 8 + ((v >> 10) & 1) * 4;
    } else {
      cgram_rgb(p, v, &res.r, &res.g, &res.b);
    }
    return res;
  }
  PixelResult res;
  res.layer = 5;
  cgram_rgb(p, 0, &res.r, &res.g, &res.b);
  return res;
}

// --------------------------------------------------------------------------
// Lookups.

void rebuild_brightness(Ppu *p, int bright) {
  // Five bits widen to eight by repeating the top bits, so 31 becomes 255, and are then scaled by
  // bright / 15: at brightness 7 that is 119.
  for (int i = 0; i < 32; i++) p->bright_table[i] = static_cast<uint8_t>(bright * ((i << 3) | (i >> 2)) / 15);
  // Two channels can add up to 62, so these entries hold the full value and a sum can be looked up
  // without clamping. half_table takes the same sum and halves it.
  for (int i = 32; i < 63; i++) p->bright_table[i] = p->bright_table[31];
  for (int k = 0; k < 64; k++) p->half_table[k] = p->bright_table[k >> 1];
  p->bright_built = static_cast<uint8_t>(bright);
}

// The divisor must not be 0; run_line passes the mosaic field plus one, which is 1 to 16.
void rebuild_mosaic(Ppu *p, int size_plus_one) {
  for (int x = 0; x < 256; x++) p->mosaic_table[x] = static_cast<uint8_t>(x - (x % size_plus_one));
  p->mosaic_built = static_cast<uint8_t>(size_plus_one);
}

// Uses the same arithmetic as rebuild_brightness, so that this renderer and the table-driven one
// give equal colours. The channels must already be within 0-31.
inline uint32_t scale_rgb(int r, int g, int b, int bright) {
  auto s = [bright](int c) { return uint32_t(((c << 3) | (c >> 2)) * bright / 15); };
  return (s(r) << 16) | (s(g) << 8) | s(b);
}

}  // namespace

// --------------------------------------------------------------------------
// Public pieces.

int ppu_bg_pixel(const Ppu *p, int x, int y, int layer, int priority) {
  // Takes a layer position, not a screen column: scroll, windows and layer enables are not
  // applied. A result of 0 means either transparent or of the other priority.
  int variant = variant_of(p);
  int bpp = kBpp[variant][layer & 3];
  if (!bpp || bpp == 7) return 0;
  int pr;
  int v = bg_index(p, layer & 3, x, y, bpp, &pr);
  return pr == priority ? v : 0;
}

// Returns the front layer, numbered as in PixelResult, and its colour before colour math and
// brightness. Any colour pointer may be null. The sprite line and, in mode 7, the line start
// values must already be those of line y.
int ppu_pixel_layer(Ppu *p, int x, int y, int screen, int *r, int *g, int *b) {
  int variant = variant_of(p);
  auto get = [&](int n, int *pr) { return layer_pixel(p, variant, n, x, y, screen, pr); };
  PixelResult res = resolve(p, variant, x, screen, get, LiveWindows{p});
  if (r) *r = res.r;
  if (g) *g = res.g;
  if (b) *b = res.b;
  return res.layer;
}

int ppu_window_state(const Ppu *p, int layer, int x) {
  if (x < 0 || x > 255) return 0;
  // Four bits per layer, with layer 5 as the colour window: bits 1 and 3 enable windows 1 and 2,
  // bits 0 and 2 invert them. A window whose left edge lies beyond its right is empty, so inverted
  // it covers the whole picture.
  int sel = (p->regs.windowsel >> (4 * layer)) & 15;
  bool e1 = sel & 2, e2 = sel & 8;
  if (!e1 && !e2) return 0;
  bool s1 = (x >= p->regs.window[0] && x <= p->regs.window[1]) != ((sel & 1) != 0);
  bool s2 = (x >= p->regs.window[2] && x <= p->regs.window[3]) != ((sel & 4) != 0);
  if (e1 && !e2) return s1;
  if (e2 && !e1) return s2;
  switch ((p->regs.wbgobjlog >> (2 * layer)) & 3) {
    case 0: return s1 || s2;
    case 1: return s1 && s2;
    case 2: return s1 != s2;
    default: return s1 == s2;
  }
}

// Cuts the line where a window starts or ends and gives one mask bit per span, set when the span
// is inside. Window 1 alone at 10-20 without margins gives bounds 0, 10, 21, 256, count 3 and only
// mask bit 1 set.
void ppu_window_spans(const Ppu *p, int layer, int /*line*/, int left, int right, PpuSpanList *out) {
  int l = layer == 2 ? 0 : left;
  int r = layer == 2 ? 0 : right;
  int start = -l, end = 256 + r;
  int sel = (p->regs.windowsel >> (4 * layer)) & 15;
  bool en[2] = {(sel & 2) != 0, (sel & 8) != 0};
  bool inv[2] = {(sel & 1) != 0, (sel & 4) != 0};
  int wl[2], wr[2];
  for (int w = 0; w < 2; w++) {
    wl[w] = p->regs.window[2 * w];
    wr[w] = p->regs.window[2 * w + 1];
    // With margins, a window that touches a picture edge is stretched over the margin on that
    // side.
    if (l || r) {
      if (wl[w] == 0) wl[w] = -l;
      if (wr[w] == 255) wr[w] = 255 + r;
    }
  }
  // At most five are used: the start and two cuts for each window.
  int bounds[6];
  int nb = 0;
  bounds[nb++] = start;
  for (int w = 0; w < 2; w++) {
    if (!en[w] || wr[w] < wl[w]) continue;
    int cut[2] = {wl[w], wr[w] + 1};
    for (int c : cut)
      if (c > start && c < end) bounds[nb++] = c;
  }
  // Sort and drop duplicates.
  for (int i = 1; i < nb; i++)
    for (int j = i; j > 0 && bounds[j - 1] > bounds[j]; j--) {
      int t = bounds[j];
      bounds[j] = bounds[j - 1];
      bounds[j - 1] = t;
    }
  int m = 0;
  for (int i = 0; i < nb; i++)
    if (m == 0 || bounds[m - 1] != bounds[i]) bounds[m++] = bounds[i];
  out->count = static_cast<uint8_t>(m);
  out->mask = 0;
  int logic = (p->regs.wbgobjlog >> (2 * layer)) & 3;
  for (int i = 0; i < m; i++) {
    out->bound[i] = static_cast<int16_t>(bounds[i]);
    // No window edge falls inside a span, so its first column stands for the whole of it.
    int x = bounds[i];
    bool s[2];
    for (int w = 0; w < 2; w++) s[w] = (en[w] && wr[w] >= wl[w] && x >= wl[w] && x <= wr[w]) != inv[w];
    bool inside;
    if (en[0] && en[1]) {
      switch (logic) {
        case 0: inside = s[0] || s[1]; break;
        case 1: inside = s[0] && s[1]; break;
        case 2: inside = s[0] != s[1]; break;
        default: inside = s[0] == s[1]; break;
      }
    } else if (en[0]) {
      inside = s[0];
    } else if (en[1]) {
      inside = s[1];
    } else {
      inside = false;
    }
    if (inside) out->mask = static_cast<uint8_t>(out->mask | (1u << i));
  }
  // The closing bound is not counted, so span i always runs from bound[i] to bound[i + 1] - 1.
  out->bound[m] = static_cast<int16_t>(end);
}

// Draws a line column by column: resolve finds the main pixel, the colour window may blacken it,
// colour math combines it with the sub screen or fixed colour, and brightness comes last.
void ppu_render_line_pixels(Ppu *p, int line) {
  uint32_t *row = row_of(p, line);
  const PpuRegs &r = p->regs;
  const int maxm = p->margin_max;
  if (forced_blank_row(p, row)) return;
  if (!row) return;
  const int variant = variant_of(p);
  const int mode = r.bgmode & 7;
  int x0 = -p->margin_left, x1 = 255 + p->margin_right;
  if (mode == 5 || mode == 6) {
    x0 = 0;
    x1 = 255;
  }
  if (variant == 7 || variant == 9) mode7_line_setup(p, line);
  // out points at screen column 0, so margin columns have negative indices down to -maxm.
  uint32_t *out = row + maxm;
  for (int x = -maxm; x < x0; x++) out[x] = 0;
  for (int x = x1 + 1; x < 256 + maxm; x++) out[x] = 0;

  // Each layer's pixel is computed once per column and screen.
  static int16_t cache_v[2][4][kPpuLineEntries];
  // The static buffers are shared by successive calls, so lines must be drawn one at a time; the
  // cache_ok flags are cleared for each line.
  static int8_t cache_p[2][4][kPpuLineEntries];
  static bool cache_ok[2][4];
  const bool hires = mode == 5 || mode == 6;
  for (int s = 0; s < 2; s++)
    for (int n = 0; n < 4; n++) cache_ok[s][n] = false;
  // Runs when resolve first asks for a layer, so a layer hidden on the whole line costs nothing.
  // The group path serves layers whose position moves one pixel per column; mosaic, hi-res, offset
  // per tile and mode 7 go through layer_pixel.
  auto fill_cache = [&](int s, int n) {
    int bpp = kBpp[variant][n];
    bool plain = variant != 7 && variant != 9 && bpp && bpp != 7 && !hires && !mosaic_size(p, n) &&
                 !((mode == 2 || mode == 4) && n < 2);
    if (plain) {
      // Same rule as layer_pixel, one tile group at a time.
      int tw, th;
      tile_dims(p, n, &tw, &th);
      const int vy = (line + r.vscroll[n]) & 1023;
      const int colours = bpp == 2 ? 4 : (bpp == 4 ? 16 : 256);
      int hx = (x0 + r.hscroll[n]) & 1023;
      uint8_t pxv[8];
      for (int x = x0; x <= x1;) {
        uint16_t entry = p->vram[map_addr(p, n, hx, vy, tw, th)];
        decode_group(p, n, entry, hx, vy, tw, th, bpp, pxv);
        int fine = hx & 7;
        int count = 8 - fine;
        if (count > x1 + 1 - x) count = x1 + 1 - x;
        int pal = (entry >> 10) & 7;
        if (bpp == 2 && mode == 0) pal += 8 * n;
        // For 8-bit layers the palette bits go above the pixel, where direct colour looks for
        // them; cgram_rgb masks them off otherwise.
        int base = bpp == 8 ? (pal << 8) : pal * colours;
        int8_t pr = static_cast<int8_t>((entry >> 13) & 1);
        for (int i = 0; i < count; i++) {
          int v = pxv[fine + i];
          cache_v[s][n][x + i + kPpuLineOrigin] = static_cast<int16_t>(v ? v + base : 0);
          cache_p[s][n][x + i + kPpuLineOrigin] = pr;
        }
        x += count;
        hx = (hx + count) & 1023;
      }
      cache_ok[s][n] = true;
      return;
    }
    for (int x = x0; x <= x1; x++) {
      int pr;
      int v = layer_pixel(p, variant, n, x, line, s, &pr);
      cache_v[s][n][x + kPpuLineOrigin] = static_cast<int16_t>(v);
      cache_p[s][n][x + kPpuLineOrigin] = static_cast<int8_t>(pr);
    }
    cache_ok[s][n] = true;
  };

  // Window states of the line, from the span lists (0 outside 0..255).
  static uint8_t win_rows[6][256];
  for (int layer = 0; layer < 6; layer++) {
    PpuSpanList sp;
    ppu_window_spans(p, layer, line, 0, 0, &sp);
    for (int i = 0; i < sp.count; i++)
      std::memset(win_rows[layer] + sp.bound[i], (sp.mask >> i) & 1, size_t(sp.bound[i + 1] - sp.bound[i]));
  }
  auto win = [](int layer, int x) { return (x < 0 || x > 255) ? 0 : int(win_rows[layer][x]); };

  const int bright = r.inidisp & 15;
  for (int x = x0; x <= x1; x++) {
    auto get_main = [&](int n, int *pr) {
      if (!cache_ok[0][n]) fill_cache(0, n);
      *pr = cache_p[0][n][x + kPpuLineOrigin];
      return int(cache_v[0][n][x + kPpuLineOrigin]);
    };
    PixelResult m = resolve(p, variant, x, 0, get_main, win);
    int w = win(5, x);
    // Bits 6-7 of cgwsel choose where the colour window blackens the main pixel, bits 4-5 where it
    // prevents colour math.
    const bool black = window_selects(r.cgwsel >> 6, w);
    if (black) m.r = m.g = m.b = 0;
    bool math = m.layer < 6 && ((r.cgadsub >> m.layer) & 1) && !window_selects(r.cgwsel >> 4, w);
    if (math) {
      int l2 = 5, r2 = 0, g2 = 0, b2 = 0;
      if ((r.cgwsel & 2) || (r.setini & 8) || hires) {
        // Outside the hi-res modes a layer's pixel is the same on both screens, so the sub screen
        // reuses the main screen's cache.
        int sv = hires ? 1 : 0;
        auto get_sub = [&](int n, int *pr) {
          if (!sv) {
            if (!cache_ok[0][n]) fill_cache(0, n);
            *pr = cache_p[0][n][x + kPpuLineOrigin];
            return int(cache_v[0][n][x + kPpuLineOrigin]);
          }
          if (!cache_ok[1][n]) fill_cache(1, n);
          *pr = cache_p[1][n][x + kPpuLineOrigin];
          return int(cache_v[1][n][x + kPpuLineOrigin]);
        };
        PixelResult sres = resolve(p, variant, x, 1, get_sub, win);
        l2 = sres.layer;
        r2 = sres.r;
        g2 = sres.g;
        b2 = sres.b;
      }
      int orr, og, ob;
      // Where the sub screen shows only its backdrop, the fixed colour takes its place, and the
      // halving below is skipped as well.
      if ((r.cgwsel & 2) && l2 != 5) {
        orr = r2; og = g2; ob = b2;
      } else {
        orr = r.fixed_color & 31;
        og = (r.fixed_color >> 5) & 31;
        ob = (r.fixed_color >> 10) & 31;
      }
      if (r.cgadsub & 0x80) {
        m.r -= orr; m.g -= og; m.b -= ob;
      } else {
        m.r += orr; m.g += og; m.b += ob;
      }
      // A pixel the colour window made black is never halved.
      if ((r.cgadsub & 0x40) && !black && (l2 != 5 || !(r.cgwsel & 2))) {
        m.r >>= 1; m.g >>= 1; m.b >>= 1;
      }
      // Clamping must follow halving: 20 + 20 halves to 20, while clamping to 31 first would give
      // 15.
      auto clamp = [](int c) { return c < 0 ? 0 : (c > 31 ? 31 : c); };
      m.r = clamp(m.r);
      m.g = clamp(m.g);
      m.b = clamp(m.b);
    }
    out[x] = scale_rgb(m.r, m.g, m.b, bright);
  }
}

namespace {
void run_line(Ppu *p, int line);
}  // namespace

// Brackets the line with ppu_cache_line calls. run_line returns early in several places, so the
// closing call is made here, where each of those paths reaches it.
void ppu_run_line(Ppu *p, int line) {
  if (!p || line < 0 || line > 239) return;
  ppu_cache_line(p);
  run_line(p, line);
  ppu_cache_line(nullptr);
}

namespace {
void run_line(Ppu *p, int line) {
  ppu_wlog_mark_line(ppu_machine_frame_counter(), line + 1);
  ppu_track_sprite_motion(p, line);
  if (line == 0) {
    int size = (p->regs.mosaic >> 4) + 1;
    if (size != p->mosaic_built) rebuild_mosaic(p, size);
    p->mosaic_restart_line = 1;
    p->time_over = 0;
    p->range_over = 0;
    p->interlace_field ^= 1;
    ppu_cache_frame_start();
    return;
  }
  // The brightness tables must match inidisp before the fast renderer reads them, and are rebuilt
  // only when the level changes.
  int bright = p->regs.inidisp & 15;
  if (bright != p->bright_built) rebuild_brightness(p, bright);
  // A line with no sprite drawn leaves the sprite line as it found it.
  if (p->obj_line_filled != p->margin_max + 1) {
    // 0x0500 is the backdrop entry: layer 5, colour 0, ordered below every sprite. obj_line_filled
    // holds margin_max + 1, so 0 can mean "sprites were drawn" and a changed margin also forces a
    // refill.
    fill_entries(p->obj_line, p->margin_max, 0x0500);
    p->obj_line_filled = static_cast<uint16_t>(p->margin_max + 1);
  }
  p->line_has_sprites = 0;
  if (!(p->regs.inidisp & 0x80)) {
    // Sprites are evaluated with a line number one lower than the picture line, and before the
    // no-draw test, so skipping the drawing does not skip them.
    p->line_has_sprites = static_cast<uint8_t>(ppu_evaluate_sprites(p, line - 1));
    if (p->line_has_sprites) p->obj_line_filled = 0;
  }
  if (p->render_flags & kPpuRenderNoDraw) {
    // Without drawing, the mode-7 start values are still brought up to date, as a drawn line would
    // have left them.
    if (!(p->regs.inidisp & 0x80) && (p->regs.bgmode & 7) == 7) mode7_line_setup(p, line);
    return;
  }
  if (p->render_flags & kPpuRenderFast)
    ppu_render_line_fast(p, line);
  else
    ppu_render_line_pixels(p, line);
}
}  // namespace
