// The fast line renderer: every layer is drawn by whole tile groups and
// window spans into ordered line entries (priority class, layer, colour
// index), then colour math and brightness run over the line once.
#include <cstring>

#include "chips/ppu.h"
#include "chips/ppu_internal.h"
#include "chips/ppu_layers.h"
#include "chips/ws_world.h"

using namespace ppu_layers;

namespace {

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

// What one line's drawing needs besides the registers.
struct FastLine {
  int left, right;      // margin columns drawn on each side (none in the hi-res modes)
  bool pixel_windows;   // modes 4-7: margin columns are outside every window, as the
                        // per-pixel renderer has them; modes 0-3 stretch windows that
                        // touch a picture edge over the margin
  uint8_t *dpal;        // direct colour: BG1's palette bits per entry, else null
  int16_t m7[2][kPpuLineEntries];  // mode-7 pixels of BG1 and BG2 (EXTBG)
  bool m7_ok[2];
  bool m7_once;  // the mode-7 layers are drawn on one screen only
};

void start_line(const Ppu *p, FastLine &c, uint8_t *dpal) {
  const int mode = p->regs.bgmode & 7;
  const bool hires = mode == 5 || mode == 6;
  c.left = hires ? 0 : p->margin_left;
  c.right = hires ? 0 : p->margin_right;
  c.pixel_windows = mode >= 4;
  c.dpal = dpal;
  c.m7_ok[0] = c.m7_ok[1] = false;
  c.m7_once = false;
}

// Spans of a layer on the line; a layer without its window enabled is one
// span over the drawn columns (BG3 over the picture only).
void layer_spans(const Ppu *p, const FastLine &c, int layer, int line, bool windowed, PpuSpanList *s) {
  if (!windowed) {
    int l = layer == 2 ? 0 : c.left;
    int r = layer == 2 ? 0 : c.right;
    s->count = 1;
    s->mask = 0;
    s->bound[0] = static_cast<int16_t>(-l);
    s->bound[1] = static_cast<int16_t>(256 + r);
    return;
  }
  if (!c.pixel_windows) {
    ppu_window_spans(p, layer, line, c.left, c.right, s);
    return;
  }
  PpuSpanList in;
  ppu_window_spans(p, layer, line, 0, 0, &in);
  int m = 0;
  s->mask = 0;
  if (c.left) s->bound[m++] = static_cast<int16_t>(-c.left);
  for (int i = 0; i < in.count; i++) {
    if ((in.mask >> i) & 1) s->mask = static_cast<uint8_t>(s->mask | (1u << m));
    s->bound[m++] = in.bound[i];
  }
  if (c.right) s->bound[m++] = 256;
  s->bound[m] = static_cast<int16_t>(256 + c.right);
  s->count = static_cast<uint8_t>(m);
}

inline void put(uint16_t *buf, int x, uint16_t val, int idx) {
  uint16_t &e = buf[x + kPpuLineOrigin];
  if (e < val) e = static_cast<uint16_t>(val + idx);
}

void draw_layer_range(Ppu *p, const FastLine &c, uint16_t *buf, int n, int line, int screen, int bpp,
                      const FastLayer &fl, int a, int b) {
  if (a >= b) return;
  uint8_t *dpal = bpp == 8 ? c.dpal : nullptr;
  const PpuRegs &r = p->regs;
  int tw, th;
  tile_dims(p, n, &tw, &th);
  int mode = r.bgmode & 7;
  int pal_mul = bpp == 2 ? 4 : (bpp == 4 ? 16 : 0);
  bool cache = n < 2 && mode <= 1 && (bpp == 4 || tw == 16) && ws_world_layer_usable(n);
  if (mode == 5 || mode == 6) {
    // Hi-res: every column samples its own layer position (every other
    // pixel of the 16-wide tiles); a tile row is decoded once per group.
    int last_key = -1;
    uint16_t entry = 0;
    uint8_t px[8] = {};
    for (int x = a; x < b; x++) {
      int hx, vy;
      bg_position(p, n, x, line, screen, &hx, &vy);
      int key = (hx >> 3) | (vy << 7);
      if (key != last_key) {
        last_key = key;
        entry = p->vram[map_addr(p, n, hx, vy, tw, th)];
        decode_group(p, n, entry, hx, vy, tw, th, bpp, px);
      }
      int v = px[hx & 7];
      if (v) put(buf, x, (entry & 0x2000) ? fl.val_h : fl.val_l, ((entry >> 10) & 7) * pal_mul + v);
    }
    return;
  }
  int k = mosaic_size(p, n);
  if (k) {
    // Mosaic: one pixel per block, taken at the block's first column.
    int last_src = 1 << 30, idx = 0, pr = 0, pal = 0;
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
        if (idx && bpp == 8) {
          if (dpal) pal = idx >> 8;
          idx &= 0xFF;
        }
      }
      if (idx) {
        put(buf, x, pr ? fl.val_h : fl.val_l, idx);
        if (dpal) dpal[x + kPpuLineOrigin] = static_cast<uint8_t>(pal);
      }
    }
    return;
  }
  const bool opt = (mode == 2 || mode == 4) && n < 2;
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
        if (dpal) std::memset(dpal + x + kPpuLineOrigin, (entry >> 10) & 7, size_t(count));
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
    if (dpal) std::memset(dpal + x + kPpuLineOrigin, pal, size_t(count));
    x += count;
  }
}

void draw_fast_layer(Ppu *p, const FastLine &c, uint16_t *buf, int n, int line, int screen, int bpp,
                     const FastLayer &fl) {
  const PpuRegs &r = p->regs;
  uint8_t en = screen ? r.ts : r.tm;
  uint8_t wen = screen ? r.tsw : r.tmw;
  if (!((en >> n) & 1) || !((ppu_layer_mask >> n) & 1)) return;
  PpuSpanList s;
  layer_spans(p, c, n, line, (wen >> n) & 1, &s);
  if (n == 2) {
    // BG3 stays inside the picture.
    for (int i = 0; i < s.count; i++) {
      if ((s.mask >> i) & 1) continue;
      int a = s.bound[i] < 0 ? 0 : s.bound[i];
      int b = s.bound[i + 1] > 256 ? 256 : s.bound[i + 1];
      draw_layer_range(p, c, buf, n, line, screen, bpp, fl, a, b);
    }
    return;
  }
  for (int i = 0; i < s.count; i++)
    if (!((s.mask >> i) & 1)) draw_layer_range(p, c, buf, n, line, screen, bpp, fl, s.bound[i], s.bound[i + 1]);
}

// Mode-7 pixels of layer n (BG1, or BG2 in EXTBG, each with its own
// horizontal mosaic) over the drawn columns: the matrix position is stepped
// from column to column instead of multiplied out.
void fill_mode7(const Ppu *p, const FastLine &c, int n, int16_t *out) {
  const PpuRegs &r = p->regs;
  const int32_t A = r.m7matrix[0], C = r.m7matrix[2];
  const uint8_t sel = r.m7sel;
  const bool flip = sel & 1;
  const int k = mosaic_size(p, n);
  const uint16_t *vram = p->vram;
  const int a = -c.left, b = 256 + c.right;
  out += kPpuLineOrigin;
  auto sample = [vram, sel](int32_t u, int32_t v) -> int16_t {
    int fine = ((v >> 8) & 7) * 8 + ((u >> 8) & 7);
    if ((uint32_t(u) < 0x40000u && uint32_t(v) < 0x40000u) || !(sel & 0x80)) {
      int tile = vram[((v >> 11) & 127) * 128 + ((u >> 11) & 127)] & 0xFF;
      return int16_t(vram[(tile * 64 + fine) & 0x7FFF] >> 8);
    }
    if (sel & 0x40) return int16_t(vram[fine] >> 8);
    return 0;
  };
  if (!k) {
    const int mx = flip ? 255 - a : a;
    const int32_t du = flip ? -A : A, dv = flip ? -C : C;
    int32_t u = A * mx + p->m7_start_x, v = C * mx + p->m7_start_y;
    if (!(sel & 0x80)) {
      // The plane repeats: every position is inside.
      for (int x = a; x < b; x++, u += du, v += dv) {
        const int tile = vram[((v >> 4) & 0x3F80) | ((u >> 11) & 127)] & 0xFF;
        out[x] = int16_t(vram[(tile << 6) | ((v >> 5) & 0x38) | ((u >> 8) & 7)] >> 8);
      }
      return;
    }
    for (int x = a; x < b; x++, u += du, v += dv) out[x] = sample(u, v);
    return;
  }
  int last = 1 << 30;
  int16_t val = 0;
  for (int x = a; x < b; x++) {
    int src = x - (x % k);
    if (src != last) {
      last = src;
      int mx = flip ? 255 - src : src;
      val = sample(A * mx + p->m7_start_x, C * mx + p->m7_start_y);
    }
    out[x] = val;
  }
}

// BG1 of mode 7 on a repeating plane without mosaic, straight into the
// entries (for a line that draws it on one screen only).
void put_mode7_bg1(const Ppu *p, uint16_t *buf, int a, int b) {
  const PpuRegs &r = p->regs;
  const int32_t A = r.m7matrix[0], C = r.m7matrix[2];
  const bool flip = r.m7sel & 1;
  const int mx = flip ? 255 - a : a;
  const int32_t du = flip ? -A : A, dv = flip ? -C : C;
  int32_t u = A * mx + p->m7_start_x, v = C * mx + p->m7_start_y;
  uint16_t *dst = buf + kPpuLineOrigin;
  const uint16_t *vram = p->vram;
  for (int x = a; x < b; x++, u += du, v += dv) {
    // A sprite of priority 2 or 3 already there hides the plane.
    if (dst[x] >= 0x4000) continue;
    const int tile = vram[((v >> 4) & 0x3F80) | ((u >> 11) & 127)] & 0xFF;
    const uint16_t px = uint16_t(vram[(tile << 6) | ((v >> 5) & 0x38) | ((u >> 8) & 7)] >> 8);
    if (px) dst[x] = uint16_t(0x4000 + px);
  }
}

void draw_mode7_layer(Ppu *p, FastLine &c, uint16_t *buf, int n, int line, int screen) {
  const PpuRegs &r = p->regs;
  uint8_t en = screen ? r.ts : r.tm;
  uint8_t wen = screen ? r.tsw : r.tmw;
  if (!((en >> n) & 1) || !((ppu_layer_mask >> n) & 1)) return;
  if (n == 0 && c.m7_once && !(r.m7sel & 0x80) && !mosaic_size(p, 0)) {
    PpuSpanList s;
    layer_spans(p, c, 0, line, (wen >> 0) & 1, &s);
    for (int i = 0; i < s.count; i++) {
      if ((s.mask >> i) & 1) continue;
      put_mode7_bg1(p, buf, s.bound[i], s.bound[i + 1]);
      if (c.dpal) std::memset(c.dpal + s.bound[i] + kPpuLineOrigin, 0, size_t(s.bound[i + 1] - s.bound[i]));
    }
    return;
  }
  if (!c.m7_ok[n]) {
    fill_mode7(p, c, n, c.m7[n]);
    c.m7_ok[n] = true;
  }
  const int16_t *px = c.m7[n] + kPpuLineOrigin;
  PpuSpanList s;
  layer_spans(p, c, n, line, (wen >> n) & 1, &s);
  for (int i = 0; i < s.count; i++) {
    if ((s.mask >> i) & 1) continue;
    const int a = s.bound[i], b = s.bound[i + 1];
    if (n == 0) {
      // BG1 sits between the sprites of priority 1 and 0 at either tile priority.
      uint16_t *dst = buf + kPpuLineOrigin;
      for (int x = a; x < b; x++) {
        const uint16_t v = uint16_t(px[x]), e = dst[x];
        dst[x] = (v && e < 0x4000) ? uint16_t(0x4000 + v) : e;
      }
      if (c.dpal) std::memset(c.dpal + a + kPpuLineOrigin, 0, size_t(b - a));
    } else {
      for (int x = a; x < b; x++) {
        int v = px[x];
        if (v & 0x7F) put(buf, x, (v & 0x80) ? 0x8100 : 0x1100, v & 0x7F);
      }
    }
  }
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

// One screen's entries of the line: sprites (already evaluated into the
// sprite line) and the mode's layers.
void render_screen(Ppu *p, FastLine &c, int line, int screen) {
  const PpuRegs &r = p->regs;
  uint16_t *buf = screen ? p->sub_line : p->main_line;
  uint8_t en = screen ? r.ts : r.tm;
  uint8_t wen = screen ? r.tsw : r.tmw;
  if (p->line_has_sprites && (en & 0x10) && (ppu_layer_mask & 0x10)) {
    PpuSpanList s;
    layer_spans(p, c, 4, line, wen & 0x10, &s);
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
      for (int n = 0; n < 4; n++) draw_fast_layer(p, c, buf, n, line, screen, 2, kFast0[n]);
      break;
    case 1: {
      draw_fast_layer(p, c, buf, 0, line, screen, 4, kFast1[0]);
      draw_fast_layer(p, c, buf, 1, line, screen, 4, kFast1[1]);
      FastLayer bg3 = kFast1[2];
      if (r.bgmode & 8) bg3.val_h = 0xF200;
      draw_fast_layer(p, c, buf, 2, line, screen, 2, bg3);
      break;
    }
    case 2:
    case 5:
      draw_fast_layer(p, c, buf, 0, line, screen, 4, kFast23[0]);
      draw_fast_layer(p, c, buf, 1, line, screen, (r.bgmode & 7) == 5 ? 2 : 4, kFast23[1]);
      break;
    case 3:
      draw_fast_layer(p, c, buf, 0, line, screen, 8, kFast23[0]);
      draw_fast_layer(p, c, buf, 1, line, screen, 4, kFast23[1]);
      break;
    case 4:
      draw_fast_layer(p, c, buf, 0, line, screen, 8, kFast23[0]);
      draw_fast_layer(p, c, buf, 1, line, screen, 2, kFast23[1]);
      break;
    case 6:
      draw_fast_layer(p, c, buf, 0, line, screen, 4, kFast23[0]);
      break;
    default:
      draw_mode7_layer(p, c, buf, 0, line, screen);
      if (r.setini & 0x40) draw_mode7_layer(p, c, buf, 1, line, screen);
      break;
  }
}

// Output colours remembered across lines: for each CGRAM index, the CGRAM
// word it was made from (bits 0-15) and the generation of the settings it was
// made with (bits 16-31, never 0); a change of settings starts a new one.
struct ColourMemo {
  uint32_t plain_key = ~0u, math_key = ~0u;
  uint32_t plain_gen = 0, math_gen = 0;
  uint32_t plain_tag[256] = {}, math_tag[256] = {};
  uint32_t plain[256], math[256];
  static void next(uint32_t *gen, uint32_t *tags) {
    *gen += 1u << 16;
    if (!*gen) {
      for (int i = 0; i < 256; i++) tags[i] = 0;
      *gen = 1u << 16;
    }
  }
  void select(uint32_t pk, uint32_t mk) {
    if (pk != plain_key) {
      plain_key = pk;
      next(&plain_gen, plain_tag);
    }
    if (mk != math_key) {
      math_key = mk;
      next(&math_gen, math_tag);
    }
  }
};
ColourMemo g_colour_memo;

// Colour math, the colour window and brightness over the drawn columns.
// Direct: BG1's 8-bit pixels are colours of their own (with the palette
// bits kept beside the entries).
template <bool Direct>
void compose_line(const Ppu *p, const FastLine &c, int line, uint32_t *out) {
  const PpuRegs &r = p->regs;
  const int left = c.left, right = c.right;
  PpuSpanList s;
  layer_spans(p, c, 5, line, true, &s);
  const uint8_t *bt = p->bright_table;
  const uint8_t *ht = p->half_table;
  const int mode = r.bgmode & 7;
  const bool sub_add = (r.cgwsel & 2) != 0;
  const bool subtract = (r.cgadsub & 0x80) != 0;
  const bool halve = (r.cgadsub & 0x40) != 0;
  const uint16_t fixed = r.fixed_color;
  const uint8_t *layers = mode == 0 ? kEntryLayers.mode0 : kEntryLayers.other;
  const uint16_t *main = p->main_line + kPpuLineOrigin;
  const uint16_t *sub = p->sub_line + kPpuLineOrigin;
  const uint8_t *dpal = Direct ? c.dpal + kPpuLineOrigin : nullptr;
  auto colour = [p, dpal](uint16_t e, int x) -> uint16_t {
    if (Direct && (e & 0x0F00) == 0 && e >= 0x1000) return direct_colour((e & 0xFF) | (dpal[x] << 8));
    return p->cgram[e & 0xFF];
  };
  bool math_on[16];
  for (int l = 0; l < 16; l++) math_on[l] = l < 6 && ((r.cgadsub >> l) & 1);
  const int fr = fixed & 31, fg = (fixed >> 5) & 31, fb = (fixed >> 10) & 31;
  // Output colours of plain and fixed-colour pixels are remembered by CGRAM
  // index together with the colour they were made from.
  ColourMemo &memo = g_colour_memo;
  const uint32_t plain_key = uint32_t(p->regs.inidisp & 15);
  const uint32_t math_key = plain_key | uint32_t(fixed & 0x7FFF) << 4 | (halve ? 1u << 19 : 0) | (subtract ? 1u << 20 : 0);
  memo.select(plain_key, math_key);
  const uint32_t pgen = memo.plain_gen, mgen = memo.math_gen;
  auto full = [&](int x, uint16_t e, bool keep, bool math) -> uint32_t {
    uint16_t col = keep ? colour(e, x) : 0;
    int cr = col & 31, cg = (col >> 5) & 31, cb = (col >> 10) & 31;
    if (!math) return (uint32_t(bt[cr]) << 16) | (uint32_t(bt[cg]) << 8) | bt[cb];
    int orr = fr, og = fg, ob = fb;
    const uint8_t *t = halve ? ht : bt;
    if (sub_add) {
      uint16_t se = sub[x];
      if (se & 0xFF) {
        uint16_t sc = colour(se, x);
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
    return (uint32_t(t[rr]) << 16) | (uint32_t(t[rg]) << 8) | t[rb];
  };
  for (int i = 0; i < s.count; i++) {
    int m = (s.mask >> i) & 1;
    bool keep = !window_selects(r.cgwsel >> 6, m);
    bool math = !window_selects(r.cgwsel >> 4, m);
    int a = s.bound[i], b = s.bound[i + 1];
    if (a < -left) a = -left;
    if (b > 256 + right) b = 256 + right;
    if (!keep) {
      for (int x = a; x < b; x++) out[x] = full(x, main[x], false, math && math_on[layers[main[x] >> 8]]);
      continue;
    }
    for (int x = a; x < b; x++) {
      const uint16_t e = main[x];
      const bool mx = math && math_on[layers[e >> 8]];
      if (Direct && (e & 0x0F00) == 0 && e >= 0x1000) {
        out[x] = full(x, e, true, mx);
        continue;
      }
      const int idx = e & 0xFF;
      const uint32_t tag = p->cgram[idx];
      if (!mx) {
        if (memo.plain_tag[idx] != (tag | pgen)) {
          memo.plain_tag[idx] = tag | pgen;
          memo.plain[idx] = full(x, e, true, false);
        }
        out[x] = memo.plain[idx];
      } else if (!sub_add) {
        if (memo.math_tag[idx] != (tag | mgen)) {
          memo.math_tag[idx] = tag | mgen;
          memo.math[idx] = full(x, e, true, true);
        }
        out[x] = memo.math[idx];
      } else {
        out[x] = full(x, e, true, true);
      }
    }
  }
}

// The line's own context (the mode-7 rows are large, so it lives outside the
// stack; lines are drawn one at a time).
FastLine g_fast_line;
uint8_t g_direct_pal[kPpuLineEntries];

}  // namespace

void ppu_render_bg_by_mode(Ppu *p, int line, int screen) {
  FastLine &c = g_fast_line;
  start_line(p, c, nullptr);
  if ((p->regs.bgmode & 7) == 7) mode7_line_setup(p, line);
  render_screen(p, c, line, screen);
}

void ppu_render_line_fast(Ppu *p, int line) {
  uint32_t *row = row_of(p, line);
  const PpuRegs &r = p->regs;
  const int maxm = p->margin_max;
  if (r.inidisp & 0x80) {
    if (row) std::memset(row, 0, size_t(row_width(p)) * 4);
    return;
  }
  const int mode = r.bgmode & 7;
  const bool direct = (r.cgwsel & 1) && (mode == 3 || mode == 4 || mode == 7);
  FastLine &c = g_fast_line;
  start_line(p, c, direct ? g_direct_pal : nullptr);
  if (mode == 7) mode7_line_setup(p, line);
  bool use_sub = ((r.cgwsel & 0x30) != 0x30) && (r.cgwsel & 2) && (r.cgadsub & 0x3F);
  c.m7_once = !(use_sub && r.ts);
  fill_entries(p->main_line, maxm, 0x0500);
  render_screen(p, c, line, 0);
  if (use_sub) {
    fill_entries(p->sub_line, maxm, 0x0500);
    if (r.ts) render_screen(p, c, line, 1);
  }
  if (!row) return;
  uint32_t *out = row + maxm;  // screen column 0
  for (int x = -maxm; x < -c.left; x++) out[x] = 0;
  for (int x = 256 + c.right; x < 256 + maxm; x++) out[x] = 0;
  if (direct)
    compose_line<true>(p, c, line, out);
  else
    compose_line<false>(p, c, line, out);
}
