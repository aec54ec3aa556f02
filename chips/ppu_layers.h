// Layer fetch helpers shared by the two line renderers (chips/ppu_render.cpp
// and chips/ppu_render_fast.cpp): tile dimensions, map addresses, tile-row
// decoding, layer positions and the mode-7 line start.
#pragma once
#include <cstdint>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include "chips/ppu.h"
#include "chips/ppu_internal.h"
#include "chips/ppu_vram_cache.h"

namespace ppu_layers {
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

// Forced blank: the whole row (margins too) is black and nothing else is
// drawn on the line; true when that is so.
inline bool forced_blank_row(const Ppu *p, uint32_t *row) {
  if (!(p->regs.inidisp & 0x80)) return false;
  if (row) std::memset(row, 0, size_t(row_width(p)) * 4);
  return true;
}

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

// The 8 pixel values of one tile row (screen order) for an 8-pixel group of
// a tile: hx and vy are the layer positions of the group (any column in it).
// As one word: pixel i in byte i.
[[gnu::always_inline]] inline uint64_t decode_group_bits(const Ppu *p, int n, uint16_t entry, int hx, int vy, int tw,
                                                         int th, int bpp) {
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
  return v;
}

inline void decode_group(const Ppu *p, int n, uint16_t entry, int hx, int vy, int tw, int th, int bpp, uint8_t out[8]) {
  const uint64_t v = decode_group_bits(p, n, entry, hx, vy, tw, th, bpp);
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

// The entries fill_entries sets: lo..hi-1, both multiples of 4.
inline void entries_range(int max_margin, int *lo_out, int *hi_out) {
  int lo = (kPpuLineOrigin - max_margin) & ~3;
  int hi = (max_margin + 531) & ~3;
  if (max_margin > kPpuMaxMargin) {
    lo = 0;
    hi = kPpuLineEntries;
  }
  if (lo < 0) lo = 0;
  if (hi > kPpuLineEntries) hi = kPpuLineEntries;
  *lo_out = lo;
  *hi_out = hi;
}

#if defined(__x86_64__) || defined(__i386__)
// Entries lo..hi-1 (multiples of 4, at least 16 apart) by sixteen at a
// time, the last sixteen again where they are not a multiple of sixteen.
[[gnu::target("avx2")]] inline void fill_entries_wide(uint16_t *buf, int lo, int hi, uint16_t value) {
  const __m256i v = _mm256_set1_epi16(static_cast<short>(value));
  int i = lo;
  for (; i + 32 <= hi; i += 32) {
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(buf + i), v);
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(buf + i + 16), v);
  }
  if (i + 16 <= hi) {
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(buf + i), v);
    i += 16;
  }
  if (i < hi) _mm256_storeu_si256(reinterpret_cast<__m256i *>(buf + hi - 16), v);
}
#endif

inline void fill_entries(uint16_t *buf, int max_margin, uint16_t value) {
  int lo, hi;
  entries_range(max_margin, &lo, &hi);
#if defined(__x86_64__) || defined(__i386__)
  if (hi - lo >= 16 && ppu_cache_wide()) {
    fill_entries_wide(buf, lo, hi, value);
    return;
  }
#endif
  // Eight entries per store, then four (both bounds are multiples of 4).
  int i = lo;
#if defined(__SSE2__)
  const __m128i eight = _mm_set1_epi16(static_cast<short>(value));
  for (; i + 8 <= hi; i += 8) _mm_storeu_si128(reinterpret_cast<__m128i *>(buf + i), eight);
#endif
  const uint64_t four = uint64_t(value) * 0x0001000100010001ull;
  for (; i < hi; i += 4) std::memcpy(buf + i, &four, 8);
}

inline bool window_selects(int sel, int m) {
  switch (sel & 3) {
    case 0: return false;
    case 1: return m == 0;
    case 2: return m != 0;
    default: return true;
  }
}

// Layer position of BG layer n at screen column x on line y (mosaic, hi-res
// sampling and offset per tile applied).
void bg_position(const Ppu *p, int n, int x, int y, int screen, int *hx_out, int *vy_out);
// Mode-7 start values of line y (m7_start_x / m7_start_y).
void mode7_line_setup(Ppu *p, int y);
// Direct-colour value (15-bit BGR) of an 8-bit pixel and its palette bits.
inline uint16_t direct_colour(int v) {
  int r = (v & 7) * 4 + ((v >> 8) & 1) * 2;
  int g = ((v >> 3) & 7) * 4 + ((v >> 9) & 1) * 2;
  int b = ((v >> 6) & 3) * 8 + ((v >> 10) & 1) * 4;
  return static_cast<uint16_t>(r | (g << 5) | (b << 10));
}

}  // namespace ppu_layers
