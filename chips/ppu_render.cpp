// Line rendering: background layers and mode 7, layer order, windows, colour
// math, master brightness and the output row. Two renderers share the rules:
// the per-pixel renderer serves every mode; the fast renderer draws modes
// 0-3 by whole layers and window spans.
#include <cstring>

#include "chips/ppu.h"
#include "chips/ppu_internal.h"
#include "chips/ws_world.h"

namespace {

// --------------------------------------------------------------------------
// Mode tables.

struct OrderEntry {
  uint8_t layer;  // 0-3 BG, 4 sprites
  uint8_t prio;   // 0/1, 2 = any (mode-7 BG1)
};

const OrderEntry kOrder0[] = {{4, 3}, {0, 1}, {1, 1}, {4, 2}, {0, 0}, {1, 0}, {4, 1}, {2, 1}, {3, 1}, {4, 0}, {2, 0}, {3, 0}};
const OrderEntry kOrder1[] = {{4, 3}, {0, 1}, {1, 1}, {4, 2}, {0, 0}, {1, 0}, {4, 1}, {2, 1}, {4, 0}, {2, 0}};
const OrderEntry kOrder2[] = {{4, 3}, {0, 1}, {4, 2}, {1, 1}, {4, 1}, {0, 0}, {4, 0}, {1, 0}};
const OrderEntry kOrder6[] = {{4, 3}, {0, 1}, {4, 2}, {4, 1}, {0, 0}, {4, 0}};
const OrderEntry kOrder7[] = {{4, 3}, {4, 2}, {4, 1}, {0, 2}, {4, 0}};
const OrderEntry kOrder8[] = {{2, 1}, {4, 3}, {0, 1}, {1, 1}, {4, 2}, {0, 0}, {1, 0}, {4, 1}, {4, 0}, {2, 0}};
const OrderEntry kOrder9[] = {{4, 3}, {4, 2}, {1, 1}, {4, 1}, {0, 2}, {4, 0}, {1, 0}};

struct OrderTable {
  const OrderEntry *e;
  int n;
};
const OrderTable kOrders[10] = {{kOrder0, 12}, {kOrder1, 10}, {kOrder2, 8}, {kOrder2, 8}, {kOrder2, 8},
                                {kOrder2, 8},  {kOrder6, 6},  {kOrder7, 5}, {kOrder8, 10}, {kOrder9, 7}};

const uint8_t kBpp[10][4] = {{2, 2, 2, 2}, {4, 4, 2, 0}, {4, 4, 0, 0}, {8, 4, 0, 0}, {8, 2, 0, 0},
                             {4, 2, 0, 0}, {4, 0, 0, 0}, {8, 0, 0, 0}, {4, 4, 2, 0}, {8, 7, 0, 0}};

inline int variant_of(const Ppu *p) {
  int m = p->regs.bgmode & 7;
  if (m == 1 && (p->regs.bgmode & 8)) return 8;
  if (m == 7 && (p->regs.setini & 0x40)) return 9;
  return m;
}

inline int sext13(int v) {
  v &= 0x1FFF;
  return (v ^ 0x1000) - 0x1000;
}

inline int mosaic_size(const Ppu *p, int n) {
  if (!(p->regs.mosaic & (1 << n))) return 0;
  int f = p->regs.mosaic >> 4;
  return f ? f + 1 : 0;
}

inline uint32_t *row_of(const Ppu *p, int line) {
  if (!p->out_pixels || line < 1) return nullptr;
  return reinterpret_cast<uint32_t *>(reinterpret_cast<uint8_t *>(p->out_pixels) + size_t(line - 1) * p->out_pitch);
}

inline int row_width(const Ppu *p) { return 256 + 2 * p->margin_max; }

// --------------------------------------------------------------------------
// Background fetch.

inline void tile_dims(const Ppu *p, int n, int *tw, int *th) {
  bool big = (p->regs.bgmode >> (4 + n)) & 1;
  int m = p->regs.bgmode & 7;
  *th = big ? 16 : 8;
  *tw = (big || m == 5 || m == 6) ? 16 : 8;
}

inline uint16_t map_addr(const Ppu *p, int n, int x, int y, int tw, int th) {
  uint8_t sc = p->regs.bgsc[n];
  int wide = sc & 1, tall = (sc >> 1) & 1;
  int base = (sc & 0xFC) << 8;
  int ws = tw == 16 ? 4 : 3, hs = th == 16 ? 4 : 3;
  int col = (x & 1023) >> ws;  // the map width is a power of two: wrapping keeps the low column bits
  if (!wide) col &= 31;
  y &= 1023;
  int addr = base + ((y >> hs) & 31) * 32 + (col & 31);
  if (wide && (col & 32)) addr += 1024;
  if (tall && (y & (th == 8 ? 256 : 512))) addr += wide ? 2048 : 1024;
  return static_cast<uint16_t>(addr & 0x7FFF);
}

}  // namespace

// Bit-plane bytes spread to one byte per pixel, left pixel first, and the
// same mirrored for horizontally flipped tiles.
PpuPlaneTables::PpuPlaneTables() {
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
const PpuPlaneTables ppu_planes;

namespace {

// The 8 pixel values of one tile row (screen order) for an 8-pixel group of
// a tile: hx and vy are the layer positions of the group (any column in it).
inline void decode_group(const Ppu *p, int n, uint16_t entry, int hx, int vy, int tw, int th, int bpp, uint8_t out[8]) {
  bool hflip = entry & 0x4000, vflip = entry & 0x8000;
  int tile = entry & 0x3FF;
  if (tw == 16 && (((hx >> 3) ^ (hflip ? 1 : 0)) & 1)) tile += 1;
  if (th == 16 && (((vy >> 3) ^ (vflip ? 1 : 0)) & 1)) tile += 16;
  tile &= 1023;
  int r = vy & 7;
  if (vflip) r = 7 - r;
  int charbase = ((p->regs.bg_tile_adr >> (4 * n)) & 15) * 4096;
  int addr = charbase + tile * 4 * bpp + r;
  const uint64_t *t = hflip ? ppu_planes.flipped : ppu_planes.normal;
  uint16_t w0 = p->vram[addr & 0x7FFF];
  uint64_t v = t[w0 & 0xFF] | (t[w0 >> 8] << 1);
  if (bpp >= 4) {
    uint16_t w1 = p->vram[(addr + 8) & 0x7FFF];
    v |= (t[w1 & 0xFF] << 2) | (t[w1 >> 8] << 3);
    if (bpp == 8) {
      uint16_t w2 = p->vram[(addr + 16) & 0x7FFF];
      uint16_t w3 = p->vram[(addr + 24) & 0x7FFF];
      v |= (t[w2 & 0xFF] << 4) | (t[w2 >> 8] << 5) | (t[w3 & 0xFF] << 6) | (t[w3 >> 8] << 7);
    }
  }
  std::memcpy(out, &v, 8);
}

// Pixel value v and its entry at a layer position; returns the index (0 =
// transparent) and the entry's priority bit.
inline int bg_fetch_entry(const Ppu *p, int n, uint16_t entry, int x, int y, int bpp, int tw, int th) {
  bool hflip = entry & 0x4000, vflip = entry & 0x8000;
  int tile = entry & 0x3FF;
  if (tw == 16 && (((x >> 3) ^ (hflip ? 1 : 0)) & 1)) tile += 1;
  if (th == 16 && (((y >> 3) ^ (vflip ? 1 : 0)) & 1)) tile += 16;
  tile &= 1023;
  int r = y & 7;
  if (vflip) r = 7 - r;
  int bit = hflip ? (x & 7) : 7 - (x & 7);
  int charbase = ((p->regs.bg_tile_adr >> (4 * n)) & 15) * 4096;
  int addr = charbase + tile * 4 * bpp + r;
  int v = 0;
  for (int q = 0; q < bpp / 2; q++) {
    uint16_t w = p->vram[(addr + 8 * q) & 0x7FFF];
    v |= (((w >> bit) & 1) | (((w >> (8 + bit)) & 1) << 1)) << (2 * q);
  }
  if (!v) return 0;
  int pal = (entry >> 10) & 7;
  int mode = p->regs.bgmode & 7;
  if (bpp == 2) {
    if (mode == 0) pal += 8 * n;
    return v + pal * 4;
  }
  if (bpp == 4) return v + pal * 16;
  return v + (pal << 8);
}

int bg_index(const Ppu *p, int n, int x, int y, int bpp, int *prio) {
  int tw, th;
  tile_dims(p, n, &tw, &th);
  uint16_t entry = p->vram[map_addr(p, n, x, y, tw, th)];
  *prio = (entry >> 13) & 1;
  return bg_fetch_entry(p, n, entry, x & 1023, y & 1023, bpp, tw, th);
}

uint16_t bg3_entry_at(const Ppu *p, int x, int y) {
  int tw, th;
  tile_dims(p, 2, &tw, &th);
  return p->vram[map_addr(p, 2, x, y, tw, th)];
}

// Layer position of BG layer n at screen column x on line y (mosaic, hi-res
// sampling and offset per tile applied).
void bg_position(const Ppu *p, int n, int x, int y, int screen, int *hx_out, int *vy_out) {
  const PpuRegs &r = p->regs;
  int hs = r.hscroll[n], vs = r.vscroll[n];
  int k = mosaic_size(p, n);
  int mx = x, my = y;
  if (k) {
    mx = x - (x % k);
    my = y - ((y - p->mosaic_restart_line) % k);
  }
  int mode = r.bgmode & 7;
  int hx, yy = my;
  if (mode == 5 || mode == 6) {
    bool mos = (r.mosaic >> n) & 1;
    hx = (mx + hs) * 2 + ((screen == 0 && !mos) ? 1 : 0);
    if (r.setini & 1) yy = (!mos && p->interlace_field == 0) ? my * 2 + 1 : my * 2;
  } else {
    hx = mx + hs;
  }
  int vy = yy + vs;
  if ((mode == 2 || mode == 4 || mode == 6) && n < 2) {
    int c = mode == 6 ? (hx - ((hs * 2) & ~15) - (hx & 15)) >> 4 : (hx - (hs & ~7)) >> 3;
    if (c > 0) {
      int bx = (c - 1) * 8 + r.hscroll[2];
      uint16_t he = bg3_entry_at(p, bx, r.vscroll[2]);
      uint16_t bit = n == 0 ? 0x2000 : 0x4000;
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
        if (ve & bit) vy = yy + ve;
      }
    }
  }
  *hx_out = hx & 1023;
  *vy_out = vy & 1023;
}

// --------------------------------------------------------------------------
// Mode 7.

void mode7_line_setup(Ppu *p, int y) {
  const PpuRegs &r = p->regs;
  int a = r.m7matrix[0], b = r.m7matrix[1], c = r.m7matrix[2], d = r.m7matrix[3];
  int x0 = sext13(r.m7matrix[4]), y0 = sext13(r.m7matrix[5]);
  int h = sext13(r.m7matrix[6]), v = sext13(r.m7matrix[7]);
  auto clip = [](int t) { return (t & 0x2000) ? (t | ~0x3FF) : (t & 0x3FF); };
  int dx = clip(h - x0), dy = clip(v - y0);
  int yy = y;
  int k = mosaic_size(p, 0);
  if (k) yy = y - ((y - p->mosaic_restart_line) % k);
  if (r.m7sel & 2) yy = 255 - yy;
  p->m7_start_x = ((dx * a) & ~63) + ((yy * b) & ~63) + ((dy * b) & ~63) + x0 * 256;
  p->m7_start_y = ((dx * c) & ~63) + ((yy * d) & ~63) + ((dy * d) & ~63) + y0 * 256;
}

int mode7_pixel(const Ppu *p, int x, int layer) {
  const PpuRegs &r = p->regs;
  int k = mosaic_size(p, layer);
  int mx = k ? x - (x % k) : x;
  if (r.m7sel & 1) mx = 255 - mx;
  int32_t u = int32_t(r.m7matrix[0]) * mx + p->m7_start_x;
  int32_t v = int32_t(r.m7matrix[2]) * mx + p->m7_start_y;
  bool inside = uint32_t(u) < 0x40000u && uint32_t(v) < 0x40000u;
  int fine = ((v >> 8) & 7) * 8 + ((u >> 8) & 7);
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
      if ((e >> 12) != 4 * t.e[i].prio + 2) continue;
      int ci = e & 0xFF;
      PixelResult res;
      res.layer = ci < 192 ? 6 : 4;
      cgram_rgb(p, ci, &res.r, &res.g, &res.b);
      return res;
    }
    int pr;
    int v = get(L, &pr);
    if (!v) continue;
    if (t.e[i].prio != 2 && pr != t.e[i].prio) continue;
    PixelResult res;
    res.layer = L;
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
  for (int i = 0; i < 32; i++) p->bright_table[i] = static_cast<uint8_t>(bright * ((i << 3) | (i >> 2)) / 15);
  for (int i = 32; i < 63; i++) p->bright_table[i] = p->bright_table[31];
  for (int k = 0; k < 64; k++) p->half_table[k] = p->bright_table[k >> 1];
  p->bright_built = static_cast<uint8_t>(bright);
}

void rebuild_mosaic(Ppu *p, int size_plus_one) {
  for (int x = 0; x < 256; x++) p->mosaic_table[x] = static_cast<uint8_t>(x - (x % size_plus_one));
  p->mosaic_built = static_cast<uint8_t>(size_plus_one);
}

inline void fill_entries(uint16_t *buf, int max_margin, uint16_t value) {
  int lo = (kPpuLineOrigin - max_margin) & ~3;
  int hi = (max_margin + 531) & ~3;
  if (max_margin > kPpuMaxMargin) {
    lo = 0;
    hi = kPpuLineEntries;
  }
  if (lo < 0) lo = 0;
  if (hi > kPpuLineEntries) hi = kPpuLineEntries;
  for (int i = lo; i < hi; i++) buf[i] = value;
}

inline bool window_selects(int sel, int m) {
  switch (sel & 3) {
    case 0: return false;
    case 1: return m == 0;
    case 2: return m != 0;
    default: return true;
  }
}

inline uint32_t scale_rgb(int r, int g, int b, int bright) {
  auto s = [bright](int c) { return uint32_t(((c << 3) | (c >> 2)) * bright / 15); };
  return (s(r) << 16) | (s(g) << 8) | s(b);
}

// --------------------------------------------------------------------------
// Fast renderer: layers into line buffers.

struct FastLayer {
  uint16_t val_h, val_l;  // ordering values of priority 1 and 0
};

// Ordering values per mode and layer. Mode 0 carries its colour offset; BG4
// carries its own layer number (3) in bits 8-11 through the decode below.
const FastLayer kFast0[4] = {{0xC000, 0x8000}, {0xB120, 0x7120}, {0x3240, 0x1240}, {0x3160, 0x1160}};
const FastLayer kFast1[3] = {{0xC000, 0x8000}, {0xB100, 0x7100}, {0x3200, 0x1200}};
const FastLayer kFast23[2] = {{0xC000, 0x4000}, {0x8100, 0x1100}};

void full_span(const Ppu *p, int layer, PpuSpanList *s) {
  int l = layer == 2 ? 0 : p->margin_left;
  int r = layer == 2 ? 0 : p->margin_right;
  s->count = 1;
  s->mask = 0;
  s->bound[0] = static_cast<int16_t>(-l);
  s->bound[1] = static_cast<int16_t>(256 + r);
}

inline void put(uint16_t *buf, int x, uint16_t val, int idx) {
  uint16_t &e = buf[x + kPpuLineOrigin];
  if (e < val) e = static_cast<uint16_t>(val + idx);
}

void draw_layer_range(Ppu *p, uint16_t *buf, int n, int line, int screen, int bpp, const FastLayer &fl,
                      int a, int b) {
  if (a >= b) return;
  const PpuRegs &r = p->regs;
  int tw, th;
  tile_dims(p, n, &tw, &th);
  int mode = r.bgmode & 7;
  int pal_mul = bpp == 2 ? 4 : (bpp == 4 ? 16 : 0);
  bool cache = n < 2 && mode <= 1 && (bpp == 4 || tw == 16) && ws_world_layer_usable(n);
  int k = mosaic_size(p, n);
  if (k) {
    // Mosaic: one pixel per block, taken at the block's first column.
    int last_src = 1 << 30, idx = 0, pr = 0;
    for (int x = a; x < b; x++) {
      int src = x - (x % k);
      if (src != last_src) {
        last_src = src;
        int hx, vy;
        bg_position(p, n, src, line, screen, &hx, &vy);
        uint16_t addr = map_addr(p, n, hx, vy, tw, th);
        uint16_t entry = p->vram[addr];
        if (cache) {
          int tile_x = src - (hx & (tw - 1));
          entry = ws_world_lookup_tile(n, tile_x, (line + r.vscroll[n]), r.hscroll[n], addr, entry);
        }
        pr = (entry >> 13) & 1;
        idx = bg_fetch_entry(p, n, entry, hx, vy, bpp, tw, th);
        if (idx && bpp == 8) idx &= 0xFF;
      }
      if (idx) put(buf, x, pr ? fl.val_h : fl.val_l, idx);
    }
    return;
  }
  const bool opt = mode == 2 && n < 2;
  if (!cache && !opt) {
    // Plain layer: one map row, columns stepped tile group by tile group.
    const int vy = (line + r.vscroll[n]) & 1023;
    const uint8_t sc = r.bgsc[n];
    const bool wide = sc & 1;
    const int ws = tw == 16 ? 4 : 3, hsh = th == 16 ? 4 : 3;
    int row_base = ((sc & 0xFC) << 8) + ((vy >> hsh) & 31) * 32;
    if ((sc & 2) && (vy & (th == 8 ? 256 : 512))) row_base += wide ? 2048 : 1024;
    int hx = (a + r.hscroll[n]) & 1023;
    int x = a;
    uint8_t px[8];
    while (x < b) {
      int col = hx >> ws;
      int addr = row_base + (col & 31) + ((wide && (col & 32)) ? 1024 : 0);
      uint16_t entry = p->vram[addr & 0x7FFF];
      int fine = hx & 7;
      int count = 8 - fine;
      if (count > b - x) count = b - x;
      decode_group(p, n, entry, hx, vy, tw, th, bpp, px);
      uint64_t any;
      std::memcpy(&any, px, 8);
      if (any) {
        uint16_t val = (entry & 0x2000) ? fl.val_h : fl.val_l;
        int base = bpp == 8 ? 0 : ((entry >> 10) & 7) * pal_mul;
        uint16_t *dst = buf + x + kPpuLineOrigin;
        const uint8_t *src = px + fine;
        for (int i = 0; i < count; i++) {
          uint16_t e = dst[i];
          int v = src[i];
          dst[i] = (v && e < val) ? static_cast<uint16_t>(val + base + v) : e;
        }
      }
      x += count;
      hx = (hx + count) & 1023;
    }
    return;
  }
  uint8_t px[8];
  int x = a;
  while (x < b) {
    int hx, vy;
    bg_position(p, n, x, line, screen, &hx, &vy);
    int seg_end = b;
    int fhx = hx, fvy = vy;
    uint16_t addr = map_addr(p, n, hx, vy, tw, th);
    uint16_t entry = p->vram[addr];
    if (cache) {
      bool margin = x < 0 || x >= 256;
      if (margin && tw == 16) {
        // Margin columns of 16 x 16 tiles follow the world's tile grid.
        int64_t wx = int64_t(x) + ws_world_origin_x(n);
        if (wx >= 0) fhx = int(wx & 1023);
        int64_t wy = int64_t((line + r.vscroll[n] - ws_world_scroll_y(n)) & 0x3FF) + ws_world_origin_y(n, x);
        if (wy >= 0) fvy = int(wy & 1023);
      }
      if (x < 0 && seg_end > 0) seg_end = 0;
      if (x < 256 && seg_end > 256) seg_end = 256;
      int tile_x = x - (fhx & (tw - 1));
      entry = ws_world_lookup_tile(n, tile_x, line + r.vscroll[n], r.hscroll[n], addr, entry);
    }
    int fine = fhx & 7;
    int count = 8 - fine;
    if (count > seg_end - x) count = seg_end - x;
    decode_group(p, n, entry, fhx, fvy, tw, th, bpp, px);
    uint16_t val = (entry & 0x2000) ? fl.val_h : fl.val_l;
    int pal = (entry >> 10) & 7;
    int base = bpp == 8 ? 0 : pal * pal_mul;
    for (int i = 0; i < count; i++) {
      int v = px[fine + i];
      if (v) put(buf, x + i, val, base + v);
    }
    x += count;
  }
}

void draw_fast_layer(Ppu *p, uint16_t *buf, int n, int line, int screen, int bpp, const FastLayer &fl) {
  const PpuRegs &r = p->regs;
  uint8_t en = screen ? r.ts : r.tm;
  uint8_t wen = screen ? r.tsw : r.tmw;
  if (!((en >> n) & 1) || !((ppu_layer_mask >> n) & 1)) return;
  PpuSpanList s;
  if ((wen >> n) & 1)
    ppu_window_spans(p, n, line, p->margin_left, p->margin_right, &s);
  else
    full_span(p, n, &s);
  if (n == 2) {
    // BG3 stays inside the picture.
    for (int i = 0; i < s.count; i++) {
      if ((s.mask >> i) & 1) continue;
      int a = s.bound[i] < 0 ? 0 : s.bound[i];
      int b = s.bound[i + 1] > 256 ? 256 : s.bound[i + 1];
      draw_layer_range(p, buf, n, line, screen, bpp, fl, a, b);
    }
    return;
  }
  for (int i = 0; i < s.count; i++)
    if (!((s.mask >> i) & 1)) draw_layer_range(p, buf, n, line, screen, bpp, fl, s.bound[i], s.bound[i + 1]);
}

// Layer number of a fast-renderer entry for colour math, by the entry's
// high byte: bits 8-11, except that mode 0's BG4 values carry BG2's number
// there and are told apart by their priority class (1 or 3).
struct EntryLayers {
  uint8_t mode0[256];
  uint8_t other[256];
  EntryLayers() {
    for (int h = 0; h < 256; h++) {
      int l = h & 15, cls = h >> 4;
      other[h] = static_cast<uint8_t>(l);
      mode0[h] = static_cast<uint8_t>((l == 1 && (cls == 1 || cls == 3)) ? 3 : l);
    }
  }
};
const EntryLayers kEntryLayers;

}  // namespace

// --------------------------------------------------------------------------
// Public pieces.

int ppu_bg_pixel(const Ppu *p, int x, int y, int layer, int priority) {
  int variant = variant_of(p);
  int bpp = kBpp[variant][layer & 3];
  if (!bpp || bpp == 7) return 0;
  int pr;
  int v = bg_index(p, layer & 3, x, y, bpp, &pr);
  return pr == priority ? v : 0;
}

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
    if (l || r) {
      if (wl[w] == 0) wl[w] = -l;
      if (wr[w] == 255) wr[w] = 255 + r;
    }
  }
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
  out->bound[m] = static_cast<int16_t>(end);
}

void ppu_render_bg_by_mode(Ppu *p, int line, int screen) {
  const PpuRegs &r = p->regs;
  uint16_t *buf = screen ? p->sub_line : p->main_line;
  uint8_t en = screen ? r.ts : r.tm;
  uint8_t wen = screen ? r.tsw : r.tmw;
  if (p->line_has_sprites && (en & 0x10) && (ppu_layer_mask & 0x10)) {
    PpuSpanList s;
    if (wen & 0x10)
      ppu_window_spans(p, 4, line, p->margin_left, p->margin_right, &s);
    else
      full_span(p, 4, &s);
    for (int i = 0; i < s.count; i++) {
      if ((s.mask >> i) & 1) continue;
      int a = s.bound[i] + kPpuLineOrigin, b = s.bound[i + 1] + kPpuLineOrigin;
      if (a < 0) a = 0;
      if (b > kPpuLineEntries) b = kPpuLineEntries;
      if (a < b) std::memcpy(buf + a, p->obj_line + a, size_t(b - a) * sizeof(uint16_t));
    }
  }
  switch (r.bgmode & 7) {
    case 0:
      for (int n = 0; n < 4; n++) draw_fast_layer(p, buf, n, line, screen, 2, kFast0[n]);
      break;
    case 1: {
      draw_fast_layer(p, buf, 0, line, screen, 4, kFast1[0]);
      draw_fast_layer(p, buf, 1, line, screen, 4, kFast1[1]);
      FastLayer bg3 = kFast1[2];
      if (r.bgmode & 8) bg3.val_h = 0xF200;
      draw_fast_layer(p, buf, 2, line, screen, 2, bg3);
      break;
    }
    case 2:
      draw_fast_layer(p, buf, 0, line, screen, 4, kFast23[0]);
      draw_fast_layer(p, buf, 1, line, screen, 4, kFast23[1]);
      break;
    case 3:
      draw_fast_layer(p, buf, 0, line, screen, 8, kFast23[0]);
      draw_fast_layer(p, buf, 1, line, screen, 4, kFast23[1]);
      break;
    default:
      break;  // modes 4-7 are drawn by the per-pixel renderer
  }
}

void ppu_render_line_fast(Ppu *p, int line) {
  uint32_t *row = row_of(p, line);
  const PpuRegs &r = p->regs;
  const int maxm = p->margin_max, left = p->margin_left, right = p->margin_right;
  if (r.inidisp & 0x80) {
    if (row) std::memset(row, 0, size_t(row_width(p)) * 4);
    return;
  }
  fill_entries(p->main_line, maxm, 0x0500);
  ppu_render_bg_by_mode(p, line, 0);
  bool use_sub = ((r.cgwsel & 0x30) != 0x30) && (r.cgwsel & 2) && (r.cgadsub & 0x3F);
  if (use_sub) {
    fill_entries(p->sub_line, maxm, 0x0500);
    if (r.ts) ppu_render_bg_by_mode(p, line, 1);
  }
  if (!row) return;
  uint32_t *out = row + maxm;  // screen column 0
  for (int x = -maxm; x < -left; x++) out[x] = 0;
  for (int x = 256 + right; x < 256 + maxm; x++) out[x] = 0;

  PpuSpanList s;
  ppu_window_spans(p, 5, line, left, right, &s);
  const uint8_t *bt = p->bright_table;
  const uint8_t *ht = p->half_table;
  const int mode = r.bgmode & 7;
  const bool sub_add = (r.cgwsel & 2) != 0;
  const bool subtract = (r.cgadsub & 0x80) != 0;
  const bool halve = (r.cgadsub & 0x40) != 0;
  const uint16_t fixed = r.fixed_color;
  const uint8_t *layers = mode == 0 ? kEntryLayers.mode0 : kEntryLayers.other;
  bool math_on[16];
  for (int l = 0; l < 16; l++) math_on[l] = l < 6 && ((r.cgadsub >> l) & 1);
  const int fr = fixed & 31, fg = (fixed >> 5) & 31, fb = (fixed >> 10) & 31;
  for (int i = 0; i < s.count; i++) {
    int m = (s.mask >> i) & 1;
    bool keep = !window_selects(r.cgwsel >> 6, m);
    bool math = !window_selects(r.cgwsel >> 4, m);
    int a = s.bound[i], b = s.bound[i + 1];
    if (a < -left) a = -left;
    if (b > 256 + right) b = 256 + right;
    const bool on = math;
    for (int x = a; x < b; x++) {
      uint16_t e = p->main_line[x + kPpuLineOrigin];
      uint16_t c = keep ? p->cgram[e & 0xFF] : 0;
      int cr = c & 31, cg = (c >> 5) & 31, cb = (c >> 10) & 31;
      if (on && math_on[layers[e >> 8]]) {
        int orr = fr, og = fg, ob = fb;
        const uint8_t *t = halve ? ht : bt;
        if (sub_add) {
          uint16_t se = p->sub_line[x + kPpuLineOrigin];
          if (se & 0xFF) {
            uint16_t sc = p->cgram[se & 0xFF];
            orr = sc & 31;
            og = (sc >> 5) & 31;
            ob = (sc >> 10) & 31;
          } else {
            t = bt;
          }
        }
        int rr, rg, rb;
        if (subtract) {
          rr = cr - orr; rg = cg - og; rb = cb - ob;
          rr &= ~(rr >> 31);
          rg &= ~(rg >> 31);
          rb &= ~(rb >> 31);
        } else {
          rr = cr + orr; rg = cg + og; rb = cb + ob;
        }
        out[x] = (uint32_t(t[rr]) << 16) | (uint32_t(t[rg]) << 8) | t[rb];
      } else {
        out[x] = (uint32_t(bt[cr]) << 16) | (uint32_t(bt[cg]) << 8) | bt[cb];
      }
    }
  }
}

void ppu_render_line_pixels(Ppu *p, int line) {
  uint32_t *row = row_of(p, line);
  const PpuRegs &r = p->regs;
  const int maxm = p->margin_max;
  if (r.inidisp & 0x80) {
    if (row) std::memset(row, 0, size_t(row_width(p)) * 4);
    return;
  }
  if (!row) return;
  const int variant = variant_of(p);
  const int mode = r.bgmode & 7;
  int x0 = -p->margin_left, x1 = 255 + p->margin_right;
  if (mode == 5 || mode == 6) {
    x0 = 0;
    x1 = 255;
  }
  if (variant == 7 || variant == 9) mode7_line_setup(p, line);
  uint32_t *out = row + maxm;
  for (int x = -maxm; x < x0; x++) out[x] = 0;
  for (int x = x1 + 1; x < 256 + maxm; x++) out[x] = 0;

  // Each layer's pixel is computed once per column and screen.
  static int16_t cache_v[2][4][kPpuLineEntries];
  static int8_t cache_p[2][4][kPpuLineEntries];
  static bool cache_ok[2][4];
  const bool hires = mode == 5 || mode == 6;
  for (int s = 0; s < 2; s++)
    for (int n = 0; n < 4; n++) cache_ok[s][n] = false;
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
    if (window_selects(r.cgwsel >> 6, w)) m.r = m.g = m.b = 0;
    bool math = m.layer < 6 && ((r.cgadsub >> m.layer) & 1) && !window_selects(r.cgwsel >> 4, w);
    if (math) {
      int l2 = 5, r2 = 0, g2 = 0, b2 = 0;
      if ((r.cgwsel & 2) || (r.setini & 8) || hires) {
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
      if ((r.cgadsub & 0x40) && (l2 != 5 || !(r.cgwsel & 2))) {
        m.r >>= 1; m.g >>= 1; m.b >>= 1;
      }
      auto clamp = [](int c) { return c < 0 ? 0 : (c > 31 ? 31 : c); };
      m.r = clamp(m.r);
      m.g = clamp(m.g);
      m.b = clamp(m.b);
    }
    out[x] = scale_rgb(m.r, m.g, m.b, bright);
  }
}

void ppu_run_line(Ppu *p, int line) {
  if (!p || line < 0 || line > 239) return;
  ppu_wlog_mark_line(ppu_machine_frame_counter(), line + 1);
  ppu_track_sprite_motion(p, line);
  if (line == 0) {
    int size = (p->regs.mosaic >> 4) + 1;
    if (size != p->mosaic_built) rebuild_mosaic(p, size);
    p->mosaic_restart_line = 1;
    p->time_over = 0;
    p->range_over = 0;
    p->interlace_field ^= 1;
    return;
  }
  int bright = p->regs.inidisp & 15;
  if (bright != p->bright_built) rebuild_brightness(p, bright);
  fill_entries(p->obj_line, p->margin_max, 0x0500);
  p->line_has_sprites = 0;
  if (!(p->regs.inidisp & 0x80)) p->line_has_sprites = static_cast<uint8_t>(ppu_evaluate_sprites(p, line - 1));
  if ((p->render_flags & kPpuRenderFast) && (p->regs.bgmode & 7) <= 3)
    ppu_render_line_fast(p, line);
  else
    ppu_render_line_pixels(p, line);
}
