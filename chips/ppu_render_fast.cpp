// The fast line renderer: every layer is drawn by whole tile groups and
// window spans into ordered line entries (priority class, layer, colour
// index), then colour math and brightness run over the line once.
#include <bit>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "chips/ppu.h"
#include "chips/ppu_internal.h"
#include "chips/ppu_layers.h"
#include "chips/ppu_vram_cache.h"
#include "chips/ws_world.h"
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define QM_PPU_WIDE 1
#endif

using namespace ppu_layers;

static_assert(std::endian::native == std::endian::little, "the plane and mode-7 reads take a VRAM word's low byte first");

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
  uint8_t m7[2][kPpuLineEntries];  // mode-7 pixels of BG1 and BG2 (EXTBG)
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

void window_layer_spans(const Ppu *p, const FastLine &c, int layer, int line, PpuSpanList *s);

// Window spans of the last line by layer, with what they were worked out
// from (windows set once or changed every few lines are the common case).
struct SpanMemo {
  uint32_t edges = 0;
  uint64_t rest = ~0ull;
  PpuSpanList spans;
};
SpanMemo g_span_memo[6];

// Spans of a layer on the line; a layer without its window enabled is one
// span over the drawn columns (BG3 over the picture only).
void layer_spans(const Ppu *p, const FastLine &c, int layer, int line, bool windowed, PpuSpanList *s) {
  if (windowed) {
    const PpuRegs &r = p->regs;
    uint32_t edges;
    std::memcpy(&edges, r.window, 4);
    const uint64_t rest = uint64_t((r.windowsel >> (4 * layer)) & 15) | uint64_t((r.wbgobjlog >> (2 * layer)) & 3) << 4 |
                          uint64_t(c.pixel_windows) << 6 | uint64_t(uint16_t(c.left)) << 8 |
                          uint64_t(uint16_t(c.right)) << 24;
    SpanMemo &m = g_span_memo[layer];
    if (m.edges != edges || m.rest != rest) {
      window_layer_spans(p, c, layer, line, &m.spans);
      m.edges = edges;
      m.rest = rest;
    }
    *s = m.spans;
    return;
  }
  int l = layer == 2 ? 0 : c.left;
  int r = layer == 2 ? 0 : c.right;
  s->count = 1;
  s->mask = 0;
  s->bound[0] = static_cast<int16_t>(-l);
  s->bound[1] = static_cast<int16_t>(256 + r);
}

void window_layer_spans(const Ppu *p, const FastLine &c, int layer, int line, PpuSpanList *s) {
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


// A plain layer's ordering values by tile priority and the first value of
// every palette at either priority (sel: the entry's bits 10-13), as words
// and, for the blends, as eight lanes each. Made when the layer's values
// change, which they seldom do.
struct PlainValues {
  uint32_t key = ~0u;
  int mul = -1;  // the palette step (4, 16, or 0 for 8-bit layers)
  uint16_t val[2];
  uint16_t first[16];
#if defined(__SSE2__)
  __m128i first_v[16];
#endif
};
PlainValues g_plain_values[4];

// What a plain layer's groups on one line have in common.
struct PlainRow {
  const uint16_t *vram;
  // The row's map entries by map column (a map one wide twice), then the
  // first eight again, so that eight entries from any column are in a row.
  uint16_t map[72];
  const uint64_t *bg_rows;  // the decoded tile rows for the wide kernel (else null)
  int row_at[2];     // word of the tile row in tile 0, plain and vertically flipped
  int tile_add[2];   // 16 x 16 tiles: the step to the tile's lower half, the same two ways
  int odd;           // hi-res: the layer pixel a screen column shows of its two (0 or 1)
  const PlainValues *v;
};

// The kinds of plain layer: 8 x 8 tiles, 16 x 16 tiles, and the hi-res
// modes' 16-wide tiles 8 or 16 tall.
enum PlainKind { kPlain8, kPlain16, kHires8, kHires16 };

// Eight line entries under eight pixel bytes (left one lowest): where the
// pixel is not 0 and the entry orders below the group's ordering value, the
// entry becomes the palette's first value + pixel; the rest are kept.
// Every layer's ordering values and the values it draws share their high
// byte, which no other layer, sprite or backdrop entry has; so an entry
// below the ordering value is below the drawn value and one at or above it
// is above the drawn value too, and the blend is the larger of the entry and
// the drawn value (0 where the pixel is 0): no compare with the ordering
// value and no select.
[[gnu::always_inline]] inline void merge_plain(uint16_t *dst, uint64_t pixels, const PlainValues &v, int sel) {
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  const __m128i px = _mm_unpacklo_epi8(_mm_cvtsi64_si128(static_cast<long long>(pixels)), zero);
  const __m128i drawn = _mm_andnot_si128(_mm_cmpeq_epi16(px, zero), _mm_add_epi16(px, v.first_v[sel]));
  const __m128i kept = _mm_loadu_si128(reinterpret_cast<const __m128i *>(dst));
  // The unsigned maximum: kept + (drawn - kept, or 0 where drawn is not above).
  _mm_storeu_si128(reinterpret_cast<__m128i *>(dst), _mm_add_epi16(kept, _mm_subs_epu16(drawn, kept)));
#else
  const uint16_t val = v.val[sel >> 3];
  for (int i = 0; i < 8; i++) {
    const int p = int(pixels >> (8 * i)) & 0xFF;
    if (p && dst[i] < val) dst[i] = static_cast<uint16_t>(v.first[sel] + p);
  }
#endif
}

// merge_plain one entry at a time, for the first `count` entries (a cut
// group whose eight entries would reach past an end of the line).
inline void merge_plain_each(uint16_t *dst, uint64_t pixels, int count, const PlainValues &v, int sel) {
  const uint16_t val = v.val[sel >> 3];
  for (int i = 0; i < count; i++) {
    const int p = int(pixels >> (8 * i)) & 0xFF;
    if (p && dst[i] < val) dst[i] = static_cast<uint16_t>(v.first[sel] + p);
  }
}

// The eight pixels (screen order, pixel i in byte i) of the tile row of map
// entry `entry` for the 8-pixel group of layer column hx. Big: 16 x 16
// tiles. The choices by the entry's flip bits are selects, not branches: a
// game's maps mix them freely. A see-through tile row (half the groups of a
// game-like picture) needs no decode.
template <int Bpp, bool Big>
[[gnu::always_inline]] inline uint64_t plain_pixels(const uint16_t *vram, const int *row_at, const int *tile_add,
                                                    uint16_t entry, int hx) {
  const int hflip = (entry >> 14) & 1, vflip = entry >> 15;
  int tile = entry & 0x3FF;
  if (Big) tile = (tile + (((hx >> 3) ^ hflip) & 1) + tile_add[vflip]) & 1023;
  // The tile row's words lie in one block of 4 * Bpp words: one wrap for all.
  const uint16_t *at = vram + ((row_at[vflip] + tile * 4 * Bpp) & 0x7FFF);
  const uint32_t w0 = at[0];
  const uint32_t w1 = Bpp >= 4 ? at[8] : 0;
  const uint32_t w2 = Bpp == 8 ? at[16] : 0;
  const uint32_t w3 = Bpp == 8 ? at[24] : 0;
  if (!(w0 | w1 | w2 | w3)) return 0;
  // The planes are read as bytes (a word's low byte first), one load each.
  const uint8_t *pb = reinterpret_cast<const uint8_t *>(at);
  const uint64_t *t = hflip ? ppu_planes.flipped : ppu_planes.normal;
  uint64_t v = t[pb[0]] | (t[pb[1]] << 1);
  if (Bpp >= 4) v |= (t[pb[16]] << 2) | (t[pb[17]] << 3);
  if (Bpp == 8) v |= (t[pb[32]] << 4) | (t[pb[33]] << 5) | (t[pb[48]] << 6) | (t[pb[49]] << 7);
  return v;
}

// Hi-res: a screen column shows one of the two layer pixels under it, so a
// half tile's plane byte gives four columns. By flip and shown pixel (odd),
// the byte's bits of pixels odd, odd + 2, odd + 4 and odd + 6 (screen order
// within the half) spread to one byte each.
struct HiresPlaneTables {
  uint32_t t[2][2][256];
  HiresPlaneTables() {
    for (int flip = 0; flip < 2; flip++)
      for (int odd = 0; odd < 2; odd++)
        for (int b = 0; b < 256; b++) {
          uint32_t v = 0;
          for (int j = 0; j < 4; j++) {
            const int i = 2 * j + odd;
            v |= uint32_t((b >> (flip ? i : 7 - i)) & 1) << (8 * j);
          }
          t[flip][odd][b] = v;
        }
  }
};
const HiresPlaneTables kHiresPlanes;

// The eight screen columns (pixel i in byte i) of the hi-res group of map
// entry `entry`: the left four from the tile's left half, the right four
// from its right half (the halves swap when the tile is flipped).
template <int Bpp, bool Tall>
[[gnu::always_inline]] inline uint64_t hires_pixels(const uint16_t *vram, const int *row_at, const int *tile_add,
                                                    uint16_t entry, int odd) {
  const int hflip = (entry >> 14) & 1, vflip = entry >> 15;
  int tile = entry & 0x3FF;
  if (Tall) tile += tile_add[vflip];
  const int row = row_at[vflip];
  const uint16_t *l = vram + ((row + ((tile + hflip) & 1023) * 4 * Bpp) & 0x7FFF);
  const uint16_t *r = vram + ((row + ((tile + (hflip ^ 1)) & 1023) * 4 * Bpp) & 0x7FFF);
  uint32_t any = uint32_t(l[0]) | r[0];
  if (Bpp >= 4) any |= uint32_t(l[8]) | r[8];
  if (!any) return 0;
  const uint32_t *t = kHiresPlanes.t[hflip][odd];
  const uint8_t *lb = reinterpret_cast<const uint8_t *>(l), *rb = reinterpret_cast<const uint8_t *>(r);
  uint32_t vl = t[lb[0]] | (t[lb[1]] << 1), vr = t[rb[0]] | (t[rb[1]] << 1);
  if (Bpp >= 4) {
    vl |= (t[lb[16]] << 2) | (t[lb[17]] << 3);
    vr |= (t[rb[16]] << 2) | (t[rb[17]] << 3);
  }
  return vl | (uint64_t(vr) << 32);
}

// The group's pixels for the layer's kind (hx: the group's layer column,
// used by 16 x 16 tiles).
template <int Bpp, int Kind>
[[gnu::always_inline]] inline uint64_t kind_pixels(const uint16_t *vram, const int *row_at, const int *tile_add,
                                                   uint16_t entry, int hx, int odd) {
  if (Kind == kHires8 || Kind == kHires16)
    return hires_pixels<Bpp, Kind == kHires16>(vram, row_at, tile_add, entry, odd);
  return plain_pixels<Bpp, Kind == kPlain16>(vram, row_at, tile_add, entry, hx);
}

#if defined(QM_PPU_WIDE)
// Groups of a plain 8 x 8 layer eight at a time from the decoded tile rows
// (`groups` whole groups from layer column hx, a multiple of 8, onto the
// entries at dst): the eight map entries give eight row addresses, two
// gathers fetch the rows, and each pair of groups merges as merge_plain
// does one. Returns the groups done (a multiple of eight).
// Byte shuffles that spread the first values of groups 2q and 2q + 1 (words
// 2q and 2q + 1 of both lanes) over the low and the high eight entries.
struct SpreadFirsts {
  alignas(32) int8_t m[4][32];
  constexpr SpreadFirsts() : m{} {
    for (int q = 0; q < 4; q++)
      for (int i = 0; i < 16; i++) {
        m[q][i] = static_cast<int8_t>(4 * q + (i & 1));
        m[q][16 + i] = static_cast<int8_t>(4 * q + 2 + (i & 1));
      }
  }
};
constexpr SpreadFirsts kSpreadFirsts;

// Sixteen entries under sixteen pixel bytes, as merge_plain does eight
// (first: each entry's first value).
[[gnu::target("avx2"), gnu::always_inline]] inline void merge_plain16(uint16_t *at, __m128i pixels, __m256i first) {
  const __m256i px = _mm256_cvtepu8_epi16(pixels);
  const __m256i drawn =
      _mm256_andnot_si256(_mm256_cmpeq_epi16(px, _mm256_setzero_si256()), _mm256_add_epi16(px, first));
  const __m256i kept = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(at));
  _mm256_storeu_si256(reinterpret_cast<__m256i *>(at), _mm256_add_epi16(kept, _mm256_subs_epu16(drawn, kept)));
}

// Sixteen entries as sixteen pixel bytes draw them (first: each entry's
// first value; 0 where the pixel is 0), whatever was there.
[[gnu::target("avx2"), gnu::always_inline]] inline void store_plain16(uint16_t *at, __m128i pixels, __m256i first) {
  const __m256i px = _mm256_cvtepu8_epi16(pixels);
  const __m256i drawn =
      _mm256_andnot_si256(_mm256_cmpeq_epi16(px, _mm256_setzero_si256()), _mm256_add_epi16(px, first));
  _mm256_storeu_si256(reinterpret_cast<__m256i *>(at), drawn);
}

// Eight groups from layer column hx onto the entries at dst (see below);
// with Store the 64 entries become what the groups draw (0 where they
// are see-through) instead.
template <int Bpp, bool Store = false>
[[gnu::target("avx2"), gnu::always_inline]] inline void plain_block_wide(const uint16_t *map, const long long *rows,
                                                                       int row_at0, int row_at1, uint16_t val0,
                                                                       uint16_t val1, uint16_t *dst, int hx) {
  const __m256i row_a = _mm256_set1_epi32(row_at0);
  const __m256i row_d = _mm256_set1_epi32(row_at1 - row_at0);
  const __m256i k3ff = _mm256_set1_epi32(0x3FF), k7fff = _mm256_set1_epi32(0x7FFF);
  constexpr int kPalShift = Bpp == 2 ? 2 : 4;  // the palette step, 4 or 16
  const __m128i val_l = _mm_set1_epi16(static_cast<short>(val0));
  const __m128i val_d = _mm_set1_epi16(static_cast<short>(val1 - val0));
  const __m128i pal_bits = _mm_set1_epi16(7 << kPalShift), one = _mm_set1_epi16(1);
  // Each group's eight bytes reversed (a flipped tile row).
  const __m256i rev = _mm256_setr_epi8(7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0,
                                       15, 14, 13, 12, 11, 10, 9, 8);
  // Group 2q's first value over the low eight entries, group 2q + 1's over
  // the high eight.
  const __m256i *spread = reinterpret_cast<const __m256i *>(kSpreadFirsts.m);
  const __m128i e16 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(map + ((hx >> 3) & 63)));
  const __m256i e = _mm256_cvtepu16_epi32(e16);
  const __m256i vflip = _mm256_srai_epi32(_mm256_slli_epi32(e, 16), 31);
  __m256i a = _mm256_add_epi32(_mm256_add_epi32(row_a, _mm256_and_si256(vflip, row_d)),
                               _mm256_slli_epi32(_mm256_and_si256(e, k3ff), Bpp == 2 ? 3 : 4));
  a = _mm256_and_si256(a, k7fff);
  __m256i p0 = _mm256_i32gather_epi64(rows, _mm256_castsi256_si128(a), 8);
  __m256i p1 = _mm256_i32gather_epi64(rows, _mm256_extracti128_si256(a, 1), 8);
  const __m256i any = _mm256_or_si256(p0, p1);
  if (_mm256_testz_si256(any, any)) {  // eight see-through groups
    if (Store) {
      __m256i *const d = reinterpret_cast<__m256i *>(dst);
      for (int q = 0; q < 4; q++) _mm256_storeu_si256(d + q, _mm256_setzero_si256());
    }
    return;
  }
  const __m256i hflip = _mm256_srai_epi32(_mm256_slli_epi32(e, 17), 31);
  p0 = _mm256_blendv_epi8(p0, _mm256_shuffle_epi8(p0, rev), _mm256_cvtepi32_epi64(_mm256_castsi256_si128(hflip)));
  p1 = _mm256_blendv_epi8(p1, _mm256_shuffle_epi8(p1, rev), _mm256_cvtepi32_epi64(_mm256_extracti128_si256(hflip, 1)));
  // Each group's first value: its priority's ordering value plus its palette's start.
  const __m128i prio = _mm_and_si128(_mm_srli_epi16(e16, 13), one);
  const __m128i first = _mm_add_epi16(_mm_add_epi16(val_l, _mm_mullo_epi16(prio, val_d)),
                                      _mm_and_si128(_mm_srli_epi16(e16, 10 - kPalShift), pal_bits));
  const __m256i firsts = _mm256_broadcastsi128_si256(first);
  if (Store) {
    store_plain16(dst, _mm256_castsi256_si128(p0), _mm256_shuffle_epi8(firsts, spread[0]));
    store_plain16(dst + 16, _mm256_extracti128_si256(p0, 1), _mm256_shuffle_epi8(firsts, spread[1]));
    store_plain16(dst + 32, _mm256_castsi256_si128(p1), _mm256_shuffle_epi8(firsts, spread[2]));
    store_plain16(dst + 48, _mm256_extracti128_si256(p1, 1), _mm256_shuffle_epi8(firsts, spread[3]));
    return;
  }
  merge_plain16(dst, _mm256_castsi256_si128(p0), _mm256_shuffle_epi8(firsts, spread[0]));
  merge_plain16(dst + 16, _mm256_extracti128_si256(p0, 1), _mm256_shuffle_epi8(firsts, spread[1]));
  merge_plain16(dst + 32, _mm256_castsi256_si128(p1), _mm256_shuffle_epi8(firsts, spread[2]));
  merge_plain16(dst + 48, _mm256_extracti128_si256(p1, 1), _mm256_shuffle_epi8(firsts, spread[3]));
}

// Whole groups of a plain 8 x 8 layer eight at a time from the decoded tile
// rows (`groups` groups, at least eight, from layer column hx, a multiple of
// 8, onto the entries at dst): the eight map entries give eight row
// addresses, two gathers fetch the rows, and each pair of groups merges as
// merge_plain does one. A merge is the larger of entry and drawn value, so
// merging a group twice leaves what merging it once does: the groups past
// the last eight are drawn by a block that ends with the last group.
template <int Bpp>
[[gnu::target("avx2")]] void plain_groups_wide(const PlainRow &w, uint16_t *dst, int hx, int groups) {
  // What the blocks read of the row, in locals (the stores may alias anything).
  const long long *const rows = reinterpret_cast<const long long *>(w.bg_rows);
  const uint16_t *const map = w.map;
  const int row_at0 = w.row_at[0], row_at1 = w.row_at[1];
  const uint16_t val0 = w.v->val[0], val1 = w.v->val[1];
  int g = 0;
  for (; g + 8 <= groups; g += 8) plain_block_wide<Bpp>(map, rows, row_at0, row_at1, val0, val1, dst + 8 * g, hx + 8 * g);
  if (g < groups)
    plain_block_wide<Bpp>(map, rows, row_at0, row_at1, val0, val1, dst + 8 * (groups - 8), hx + 8 * (groups - 8));
  ppu_cache_counts_mut().bg_groups += uint64_t(groups);
}
#endif

// Columns a..b-1 of a plain layer (one map row, no offset per tile, no
// mosaic, no world cache). Every group goes onto the line as one blend of
// eight entries at a column of the layer's group grid, so no blend reads
// entries an unfinished store of the one before wrote only in part; a
// group the range cuts keeps the entries outside it. What the loop reads
// of the row is held in locals: the line's stores may alias anything.
// hx is the layer column of a; on a hi-res layer it is the half layer
// column (a + scroll), whose groups of eight are whole 16-wide tiles.
template <int Bpp, int Kind>
void plain_layer_run(const PlainRow &w, uint16_t *buf, uint8_t *dpal, int hx, int a, int b) {
  const uint16_t *const vram = w.vram;
  const uint16_t *const map = w.map;
  const int row_at[2] = {w.row_at[0], w.row_at[1]};
  const int tile_add[2] = {w.tile_add[0], w.tile_add[1]};
  const PlainValues &v = *w.v;
  constexpr int kColShift = Kind == kPlain16 ? 4 : 3;
  const int odd = w.odd;
  int x = a;
  const int fine = hx & 7;
  if (fine) {
    // The first group, cut at its left (and perhaps its right) end.
    const uint16_t entry = map[(hx >> kColShift) & 63];
    const uint64_t px = kind_pixels<Bpp, Kind>(vram, row_at, tile_add, entry, hx, odd);
    const int sel = (entry >> 10) & 15;
    int count = 8 - fine;
    if (count > b - x) count = b - x;
    uint64_t shown = px & (~uint64_t(0) << (8 * fine));
    if (fine + count < 8) shown &= (uint64_t(1) << (8 * (fine + count))) - 1;
    const int at = x - fine + kPpuLineOrigin;
    if (at >= 0 && at + 8 <= kPpuLineEntries) {
      merge_plain(buf + at, shown, v, sel);
    } else {
      merge_plain_each(buf + x + kPpuLineOrigin, shown >> (8 * fine), count, v, sel);
    }
    if (Bpp == 8 && dpal && px) std::memset(dpal + x + kPpuLineOrigin, sel & 7, size_t(count));
    x += count;
    hx = (hx + count) & 1023;
  }
  uint16_t *dst = buf + x + kPpuLineOrigin;
  // Whole groups, up to layer column hx_end. Map columns are taken from bits
  // of hx below 10: no wrap needed here.
  const int hx_end = hx + ((b - x) & ~7);
  const int dpal_at = x + kPpuLineOrigin - hx;  // dpal index of a group = hx + dpal_at
#if defined(QM_PPU_WIDE)
  if (Kind == kPlain8 && (Bpp == 2 || Bpp == 4) && w.bg_rows && hx_end - hx >= 64) {
    const int groups = (hx_end - hx) >> 3;
    plain_groups_wide<Bpp>(w, dst, hx, groups);
    hx += 8 * groups;
    dst += 8 * groups;
  }
#endif
  for (; hx != hx_end; hx += 8, dst += 8) {
    const uint16_t entry = map[(hx >> kColShift) & 63];
    const uint64_t px = kind_pixels<Bpp, Kind>(vram, row_at, tile_add, entry, hx, odd);
    // A see-through group leaves the line as it is (a game's layers have
    // runs of them); skipping its blend saves a read and a write of the line.
    if (!px) {
      // The empty parts of a map repeat one entry, and on one line the same
      // entry of 8 x 8 tiles (or of a hi-res layer, whose group is a whole
      // tile) is the same tile row: the groups after this one with its
      // entry are see-through too.
      if (Kind != kPlain16)
        while (hx + 8 != hx_end && map[((hx + 8) >> 3) & 63] == entry) {
          hx += 8;
          dst += 8;
        }
      continue;
    }
    merge_plain(dst, px, v, (entry >> 10) & 15);
    if (Bpp == 8 && dpal) std::memset(dpal + hx + dpal_at, (entry >> 10) & 7, 8);
  }
  x = hx_end + dpal_at - kPpuLineOrigin;
  if (x < b) {
    // The last group, cut at its right end.
    const uint16_t entry = map[(hx >> kColShift) & 63];
    const uint64_t px = kind_pixels<Bpp, Kind>(vram, row_at, tile_add, entry, hx, odd);
    const int sel = (entry >> 10) & 15;
    const int count = b - x;
    const uint64_t shown = px & ((uint64_t(1) << (8 * count)) - 1);
    if (x + kPpuLineOrigin + 8 <= kPpuLineEntries) {
      merge_plain(dst, shown, v, sel);
    } else {
      merge_plain_each(dst, shown, count, v, sel);
    }
    if (Bpp == 8 && dpal && px) std::memset(dpal + x + kPpuLineOrigin, sel & 7, size_t(count));
  }
}

// The layer's ordering values and palette starts, made again when they change.
const PlainValues &plain_values(int n, int bpp, const FastLayer &fl) {
  PlainValues &pv = g_plain_values[n & 3];
  const int mul = bpp == 2 ? 4 : (bpp == 4 ? 16 : 0);
  const uint32_t key = uint32_t(fl.val_l) | uint32_t(fl.val_h) << 16;
  if (pv.key != key || pv.mul != mul) {
    pv.key = key;
    pv.mul = mul;
    pv.val[0] = fl.val_l;
    pv.val[1] = fl.val_h;
    for (int i = 0; i < 16; i++) pv.first[i] = static_cast<uint16_t>(pv.val[i >> 3] + (i & 7) * mul);
#if defined(__SSE2__)
    for (int i = 0; i < 16; i++) pv.first_v[i] = _mm_set1_epi16(static_cast<short>(pv.first[i]));
#endif
  }
  return pv;
}

// The map entries of layer n's row at layer row vy (th: the tile height)
// by map column (a map one wide twice), as map_addr finds them.
[[gnu::always_inline]] inline void map_row(const Ppu *p, int n, int vy, int th, uint16_t *map) {
  const uint8_t sc = p->regs.bgsc[n];
  const bool wide = sc & 1;
  int row_base = ((sc & 0xFC) << 8) + ((vy >> (th == 16 ? 4 : 3)) & 31) * 32;
  if ((sc & 2) && (vy & (th == 8 ? 256 : 512))) row_base += wide ? 2048 : 1024;
  // A map row's 32 entries never straddle the wrap of VRAM.
  std::memcpy(map, p->vram + (row_base & 0x7FFF), 32 * sizeof(uint16_t));
  std::memcpy(map + 32, p->vram + ((row_base + (wide ? 1024 : 0)) & 0x7FFF), 32 * sizeof(uint16_t));
}

// Columns a..b-1 of a hi-res layer with offset per tile (mode 6, no mosaic)
// by groups of eight columns. A screen column samples one of the two pixels
// under it of the layer's 16-wide tiles, so one tile covers eight columns,
// and the groups meet the column grid where (x + scroll) is a multiple of 8;
// offset per tile moves whole tiles and keeps the position within the tile,
// so one layer position, map entry and decode serve a group.
template <int Bpp, bool Tall>
void hires_offset_range(Ppu *p, uint16_t *buf, int n, int line, int screen, const FastLayer &fl, int a, int b) {
  const PpuRegs &r = p->regs;
  const PlainValues &v = plain_values(n, Bpp, fl);
  const int charbase = ((r.bg_tile_adr >> (4 * n)) & 15) * 4096;
  const int th = Tall ? 16 : 8;
  // The layer position of a column as bg_position has it (no mosaic blocks,
  // though the layer's mosaic bit still picks the pixel and the field row).
  const int hs = r.hscroll[n];
  const bool mos = (r.mosaic >> n) & 1;
  const int odd = (screen == 0 && !mos) ? 1 : 0;
  int yy = line;
  if (r.setini & 1) yy = (!mos && p->interlace_field == 0) ? line * 2 + 1 : line * 2;
  const int first_tile = (hs * 2) & ~15;
  // BG3's two rows of offsets (its tiles are 16 wide in this mode).
  int tw3, th3;
  tile_dims(p, 2, &tw3, &th3);
  uint16_t offsets[2][64];
  map_row(p, 2, r.vscroll[2] & 1023, th3, offsets[0]);
  map_row(p, 2, (8 + r.vscroll[2]) & 1023, th3, offsets[1]);
  const uint16_t bit = n == 0 ? 0x2000 : 0x4000;
  int x = a;
  while (x < b) {
    int hx = (x + hs) * 2 + odd;
    int vy = yy + r.vscroll[n];
    // Offset per tile: BG3's entries for the group's tile column (the first
    // one on screen keeps its place).
    const int col = (hx - first_tile - (hx & 15)) >> 4;
    if (col > 0) {
      const int bx = (col - 1) * 8 + r.hscroll[2];
      const int at = ((bx & 1023) >> (tw3 == 16 ? 4 : 3)) & 63;
      const uint16_t he = offsets[0][at], ve = offsets[1][at];
      if (he & bit) hx = (col * 8 + (he & 0x3F8)) * 2 + (hx & 15);
      if (ve & bit) vy = yy + ve;
    }
    hx &= 1023;
    vy &= 1023;
    const int fine = (hx & 15) >> 1;
    int count = 8 - fine;
    if (count > b - x) count = b - x;
    const uint16_t entry = p->vram[map_addr(p, n, hx, vy, 16, th)];
    const int row_at[2] = {charbase + (vy & 7), charbase + ((vy & 7) ^ 7)};
    const int lower = (vy >> 3) & 1;
    const int tile_add[2] = {lower << 4, (lower ^ 1) << 4};
    uint64_t shown = hires_pixels<Bpp, Tall>(p->vram, row_at, tile_add, entry, odd);
    if (fine) shown &= ~uint64_t(0) << (8 * fine);
    if (fine + count < 8) shown &= (uint64_t(1) << (8 * (fine + count))) - 1;
    if (shown) {
      const int sel = (entry >> 10) & 15;
      const int at = x - fine + kPpuLineOrigin;
      if (at >= 0 && at + 8 <= kPpuLineEntries) {
        merge_plain(buf + at, shown, v, sel);
      } else {
        merge_plain_each(buf + x + kPpuLineOrigin, shown >> (8 * fine), count, v, sel);
      }
    }
    x += count;
  }
}

void hires_layer_range(Ppu *p, uint16_t *buf, int n, int line, int screen, int bpp, int th, const FastLayer &fl,
                       int a, int b) {
  switch ((bpp == 4 ? 2 : 0) + (th == 16 ? 1 : 0)) {
    case 0: hires_offset_range<2, false>(p, buf, n, line, screen, fl, a, b); break;
    case 1: hires_offset_range<2, true>(p, buf, n, line, screen, fl, a, b); break;
    case 2: hires_offset_range<4, false>(p, buf, n, line, screen, fl, a, b); break;
    default: hires_offset_range<4, true>(p, buf, n, line, screen, fl, a, b); break;
  }
}

// What the groups of a plain layer's line share: its map row and tile row
// at layer row vy, and its ordering values.
[[gnu::always_inline]] inline void plain_row(const Ppu *p, int n, int vy, int bpp, bool big, const FastLayer &fl,
                                             PlainRow &w) {
  const PpuRegs &r = p->regs;
  w.vram = p->vram;
  map_row(p, n, vy, big ? 16 : 8, w.map);
  std::memcpy(w.map + 64, w.map, 8 * sizeof(uint16_t));
  w.bg_rows = nullptr;
  const int charbase = ((r.bg_tile_adr >> (4 * n)) & 15) * 4096;
  if (!big && bpp <= 4 && (ppu_cache_switches() & kPpuCacheBgRows) && ppu_cache_wide())
    w.bg_rows = ppu_bg_rows(p, bpp, charbase);
  w.row_at[0] = charbase + (vy & 7);
  w.row_at[1] = charbase + ((vy & 7) ^ 7);
  const int lower = (vy >> 3) & 1;
  w.tile_add[0] = lower << 4;
  w.tile_add[1] = (lower ^ 1) << 4;
  w.v = &plain_values(n, bpp, fl);
}

// --------------------------------------------------------------------------
// Kept layer rows. A plain 2- or 4-bit layer of 8 x 8 tiles draws the same
// line entries for a layer row on every line and frame that shows it, at
// whatever scroll, until its map row, its characters or its ordering values
// change: so its rows are kept as line entries over the whole map width
// (0 where see-through), made group by group as lines first need them, and
// a line is then one merge of the kept entries (the larger of entry and
// kept value, as merge_plain has it). The rows follow VRAM through the
// layer rows' copy (ppu_bg_rows_sync): a changed map word drops its group
// from the rows of its tile row, a changed character word every row. A
// layer whose characters changed in this frame or the one before is drawn
// straight from VRAM instead (tiles streamed every frame would have its
// rows made and used once).

constexpr int kKeptSlots = 4;
constexpr int kKeptRows = 512;   // layer rows of a 64-tall map
constexpr int kKeptWidth = 512;  // line entries of a 64-wide map's row

struct KeptRows {
  uint64_t key = ~0ull;  // BGnSC, character base, depth and ordering values (~0: unused)
  uint32_t gen = 1;      // rows made under another generation are not kept
  uint32_t used = 0;     // the lookup clock at the last use
  uint32_t dropped = 0;  // the frame in which every row was last dropped
  bool drop_all = false; // every row dropped since the last use
  int width = 0;         // entries of a row: 256 or 512
  int rows = 0;          // rows: 256 or 512
  int map_base = 0, map_words = 0, char_base = 0, char_words = 0;
  bool wide_map = false, tall_map = false;
  uint32_t regions = 0;  // the VRAM regions the rows are made from
  const Ppu *owner = nullptr;  // the PPU, its VRAM change count, the frame and the
  uint32_t changes = 0, frame = 0, syncs = 0;  // copy's syncs at the last look
  uint32_t row_gen[kKeptRows];
  uint64_t valid[kKeptRows];   // bit g: group g of the row is kept
  // Row r at r * 2 * width, twice over: any run of up to a row's width
  // from a column of the first copy is in one piece.
  uint16_t px[kKeptRows * 2 * kKeptWidth];
};
KeptRows g_kept[kKeptSlots];
uint32_t g_kept_clock = 0;
int g_kept_of[4] = {0, 1, 2, 3};  // the slot each layer took last

void kept_drop_all(KeptRows &k) {
  if (!++k.gen) {
    std::memset(k.row_gen, 0, sizeof k.row_gen);
    k.gen = 1;
  }
  k.drop_all = true;
}

// A word of the copy changed: the rows made from it are dropped.
void kept_watch(int w, uint16_t) {
  for (KeptRows &k : g_kept) {
    if (!k.width) continue;
    if (((w - k.char_base) & 0x7FFF) < k.char_words) {
      kept_drop_all(k);
      continue;
    }
    const int d = (w - k.map_base) & 0x7FFF;
    if (d >= k.map_words) continue;
    // The map's screens of 32 x 32 entries: right of the first in a wide
    // map, below it (or below the right pair) in a tall one.
    int col = d & 31, row = (d >> 5) & 31;
    const int screen = d >> 10;
    if (k.wide_map) {
      col += (screen & 1) * 32;
      row += (screen >> 1) * 32;
    } else {
      row += screen * 32;
    }
    const uint64_t keep = ~(uint64_t(1) << col);
    for (int y = row * 8; y < row * 8 + 8; y++) k.valid[y] &= keep;
  }
}

struct KeptWatchOn {
  KeptWatchOn() { ppu_bg_rows_watch(kept_watch); }
};
const KeptWatchOn g_kept_watch_on;

// A slot for a layer setting no slot holds: the one used longest ago.
[[gnu::noinline]] KeptRows *kept_take_slot(uint64_t key, uint8_t sc, int cnib, int bpp) {
  KeptRows *k = &g_kept[0];
  for (KeptRows &s : g_kept) {
    if (s.key == key) return &s;
    if (s.used < k->used) k = &s;
  }
  k->key = key;
  k->wide_map = sc & 1;
  k->tall_map = (sc >> 1) & 1;
  k->width = k->wide_map ? 512 : 256;
  k->rows = k->tall_map ? 512 : 256;
  k->map_base = ((sc & 0xFC) << 8) & 0x7FFF;
  k->map_words = 1024 << (int(k->wide_map) + int(k->tall_map));
  k->char_base = (cnib * 4096) & 0x7FFF;
  k->char_words = 4096 * bpp;
  uint32_t regions = 0;
  for (int w = 0; w < k->map_words; w += 1024) regions |= 1u << (((k->map_base + w) >> 12) & 7);
  for (int w = 0; w < k->char_words; w += 4096) regions |= 1u << (((k->char_base + w) >> 12) & 7);
  k->regions = regions;
  k->owner = nullptr;
  kept_drop_all(*k);
  return k;
}

// The slot's VRAM regions looked at again (what changed in them dropped).
[[gnu::noinline]] void kept_sync(KeptRows &k, const Ppu *p, uint32_t frame) {
  ppu_bg_rows_sync(p, k.regions);
  k.owner = p;
  k.changes = p->vram_changes;
  k.frame = frame;
  k.syncs = ppu_bg_rows_syncs();
  if (k.drop_all) {
    k.drop_all = false;
    k.dropped = frame;
  }
}

// The kept rows of layer n as the line has it, up to date with VRAM; null
// when the layer is to be drawn straight from VRAM on this line.
inline KeptRows *kept_rows(const Ppu *p, int n, int bpp, const FastLayer &fl) {
  const PpuRegs &r = p->regs;
  const uint8_t sc = r.bgsc[n];
  const int cnib = (r.bg_tile_adr >> (4 * n)) & 15;
  const uint64_t key = uint64_t(sc) | uint64_t(cnib) << 8 | uint64_t(bpp) << 12 | uint64_t(fl.val_l) << 16 |
                       uint64_t(fl.val_h) << 32;
  KeptRows *k = &g_kept[g_kept_of[n]];
  if (k->key != key) {
    k = kept_take_slot(key, sc, cnib, bpp);
    g_kept_of[n] = int(k - g_kept);
  }
  k->used = ++g_kept_clock;
  const uint32_t frame = ppu_cache_frame(p);
  if (k->owner != p || k->changes != p->vram_changes || k->frame != frame || k->syncs != ppu_bg_rows_syncs())
    kept_sync(*k, p, frame);
  if (frame - k->dropped <= 1) return nullptr;
  return k;
}

#if defined(QM_PPU_WIDE)
// kept_make by blocks of eight groups from the decoded tile rows (a block
// with a group missing made whole).
template <int Bpp>
[[gnu::target("avx2")]] void kept_make_wide(const uint16_t *map, const long long *rows, const int *row_at,
                                            const PlainValues &v, uint16_t *row, int blocks, uint64_t missing) {
  for (int bl = 0; bl < blocks; bl++)
    if ((missing >> (8 * bl)) & 0xFF)
      plain_block_wide<Bpp, true>(map, rows, row_at[0], row_at[1], v.val[0], v.val[1], row + 64 * bl, 64 * bl);
}
#endif

// The missing groups of a kept row (layer row vy) made.
template <int Bpp>
void kept_make(const Ppu *p, const KeptRows &k, int n, int vy, uint16_t *row, uint64_t missing, const FastLayer &fl) {
  uint16_t map[72];
  map_row(p, n, vy, 8, map);
  std::memcpy(map + 64, map, 8 * sizeof(uint16_t));
  const int charbase = ((p->regs.bg_tile_adr >> (4 * n)) & 15) * 4096;
  const int row_at[2] = {charbase + (vy & 7), charbase + ((vy & 7) ^ 7)};
  const int tile_add[2] = {0, 0};
  const PlainValues &v = plain_values(n, Bpp, fl);
  ppu_cache_counts_mut().line_groups += uint64_t(__builtin_popcountll(missing));
#if defined(QM_PPU_WIDE)
  if ((ppu_cache_switches() & kPpuCacheBgRows) && ppu_cache_wide()) {
    kept_make_wide<Bpp>(map, reinterpret_cast<const long long *>(ppu_bg_rows(p, Bpp, charbase)), row_at, v, row,
                        k.width / 64, missing);
    return;
  }
#endif
  for (uint64_t m = missing; m; m &= m - 1) {
    const int g = __builtin_ctzll(m);
    const uint16_t entry = map[g];
    const uint64_t px = plain_pixels<Bpp, false>(p->vram, row_at, tile_add, entry, 8 * g);
    const uint16_t first = v.first[(entry >> 10) & 15];
    for (int i = 0; i < 8; i++) {
      const int q = int(px >> (8 * i)) & 0xFF;
      row[8 * g + i] = q ? uint16_t(first + q) : uint16_t(0);
    }
  }
}

// The groups a kept row lacks made, in both its copies.
template <int Bpp>
[[gnu::noinline]] void kept_fill(const Ppu *p, KeptRows &k, int n, int vy, int kr, uint16_t *row, uint64_t missing,
                                 const FastLayer &fl) {
  kept_make<Bpp>(p, k, n, vy, row, missing, fl);
  for (uint64_t m = missing; m; m &= m - 1) {
    const int g = __builtin_ctzll(m);
    std::memcpy(row + k.width + 8 * g, row + 8 * g, 8 * sizeof(uint16_t));
  }
  k.valid[kr] |= missing;
}

#if defined(QM_PPU_WIDE)
[[gnu::target("avx2"), gnu::always_inline]] inline void kept_merge16(uint16_t *dst, const uint16_t *src) {
  __m256i *const d = reinterpret_cast<__m256i *>(dst);
  const __m256i kept = _mm256_loadu_si256(d);
  const __m256i drawn = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(src));
  _mm256_storeu_si256(d, _mm256_add_epi16(kept, _mm256_subs_epu16(drawn, kept)));
}

// kept_merge sixteen entries at a time (count at least 16; the last sixteen
// again where count is not a multiple: merging twice leaves what merging
// once does).
[[gnu::target("avx2")]] void kept_merge_wide(uint16_t *dst, const uint16_t *src, int count) {
  int i = 0;
  for (; i + 64 <= count; i += 64) {
    kept_merge16(dst + i, src + i);
    kept_merge16(dst + i + 16, src + i + 16);
    kept_merge16(dst + i + 32, src + i + 32);
    kept_merge16(dst + i + 48, src + i + 48);
  }
  for (; i + 16 <= count; i += 16) kept_merge16(dst + i, src + i);
  if (i < count) kept_merge16(dst + count - 16, src + count - 16);
}
#endif

// count entries at dst take the larger of theirs and the kept ones at src.
inline void kept_merge(uint16_t *dst, const uint16_t *src, int count) {
#if defined(QM_PPU_WIDE)
  if (count >= 16 && ppu_cache_wide()) {
    kept_merge_wide(dst, src, count);
    return;
  }
#endif
  int i = 0;
#if defined(__SSE2__)
  if (count >= 8) {
    for (;; i += 8) {
      if (i + 8 > count) i = count - 8;
      __m128i *const d = reinterpret_cast<__m128i *>(dst + i);
      const __m128i kept = _mm_loadu_si128(d);
      const __m128i drawn = _mm_loadu_si128(reinterpret_cast<const __m128i *>(src + i));
      _mm_storeu_si128(d, _mm_add_epi16(kept, _mm_subs_epu16(drawn, kept)));
      if (i + 8 == count) return;
    }
  }
#endif
  for (; i < count; i++)
    if (src[i] > dst[i]) dst[i] = src[i];
}

// Columns a..b-1 of layer n (layer row vy, layer column hx at a) from its
// kept rows, the groups they lack made first.
template <int Bpp>
void kept_layer_range(const Ppu *p, KeptRows &k, uint16_t *buf, int n, int vy, int hx, const FastLayer &fl, int a,
                      int b) {
  const int kr = vy & (k.rows - 1);
  if (k.row_gen[kr] != k.gen) {
    k.row_gen[kr] = k.gen;
    k.valid[kr] = 0;
  }
  const int groups = k.width >> 3;
  const uint64_t all = groups == 64 ? ~uint64_t(0) : (uint64_t(1) << groups) - 1;
  const int q0 = hx & (k.width - 1);
  const int count = b - a;
  // The groups the columns touch, round the row's end.
  const int touched = ((q0 & 7) + count + 7) >> 3;
  uint64_t need = all;
  if (touched < groups) {
    const int g0 = q0 >> 3;
    const uint64_t run = (uint64_t(1) << touched) - 1;
    need = ((run << g0) | (g0 ? run >> (groups - g0) : 0)) & all;
  }
  const int width = k.width;
  uint16_t *const row = k.px + size_t(kr) * size_t(2 * width);
  const uint64_t missing = need & ~k.valid[kr];
  if (missing) kept_fill<Bpp>(p, k, n, vy, kr, row, missing, fl);
  uint16_t *dst = buf + a + kPpuLineOrigin;
  for (int left = count; left > 0;) {
    const int run = left < width ? left : width;
    kept_merge(dst, row + q0, run);
    dst += run;
    left -= run;
  }
  ppu_cache_counts_mut().line_rows++;
}

// The plain layer path's set-up for the line, and the kernel for the
// layer's depth and tile size.
void plain_layer_range(Ppu *p, uint16_t *buf, int n, int line, int bpp, bool big, const FastLayer &fl, uint8_t *dpal,
                       int a, int b) {
  const PpuRegs &r = p->regs;
  const int vy = (line + r.vscroll[n]) & 1023;
  const int hx = (a + r.hscroll[n]) & 1023;
  PlainRow w;
  plain_row(p, n, vy, bpp, big, fl, w);
  w.odd = 0;
  switch (bpp * 2 + (big ? 1 : 0)) {
    case 4: plain_layer_run<2, kPlain8>(w, buf, dpal, hx, a, b); break;
    case 5: plain_layer_run<2, kPlain16>(w, buf, dpal, hx, a, b); break;
    case 8: plain_layer_run<4, kPlain8>(w, buf, dpal, hx, a, b); break;
    case 9: plain_layer_run<4, kPlain16>(w, buf, dpal, hx, a, b); break;
    case 16: plain_layer_run<8, kPlain8>(w, buf, dpal, hx, a, b); break;
    default: plain_layer_run<8, kPlain16>(w, buf, dpal, hx, a, b); break;
  }
}

// The same for a mode 5 layer without mosaic (tiles 16 wide; big makes them
// 16 tall), whose row and shown pixels follow the screen and interlace as
// bg_position has them.
void hires_plain_range(Ppu *p, uint16_t *buf, int n, int line, int screen, int bpp, bool big, const FastLayer &fl,
                       int a, int b) {
  int hx, vy;
  bg_position(p, n, a, line, screen, &hx, &vy);
  PlainRow w;
  plain_row(p, n, vy, bpp, big, fl, w);
  w.odd = hx & 1;
  switch (bpp * 2 + (big ? 1 : 0)) {
    case 4: plain_layer_run<2, kHires8>(w, buf, nullptr, hx >> 1, a, b); break;
    case 5: plain_layer_run<2, kHires16>(w, buf, nullptr, hx >> 1, a, b); break;
    case 8: plain_layer_run<4, kHires8>(w, buf, nullptr, hx >> 1, a, b); break;
    default: plain_layer_run<4, kHires16>(w, buf, nullptr, hx >> 1, a, b); break;
  }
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
  if (mode == 5 && !mosaic_size(p, n)) {
    hires_plain_range(p, buf, n, line, screen, bpp, th == 16, fl, a, b);
    return;
  }
  if (mode == 6 && !mosaic_size(p, n)) {
    hires_layer_range(p, buf, n, line, screen, bpp, th, fl, a, b);
    return;
  }
  if (mode == 5 || mode == 6) {
    // Hi-res with mosaic: every column samples its own layer position; a
    // tile row is decoded once per group.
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
    plain_layer_range(p, buf, n, line, bpp, tw == 16, fl, dpal, a, b);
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
  // A plain 2- or 4-bit layer of 8 x 8 tiles (no mosaic, no offset per
  // tile, no world cache, not hi-res) from its kept rows.
  const int mode = r.bgmode & 7;
  if (bpp <= 4 && mode < 5 && !((r.bgmode >> (4 + n)) & 1) && !mosaic_size(p, n) &&
      !((mode == 2 || mode == 4) && n < 2) && (ppu_cache_switches() & kPpuCacheBgLines) &&
      !(n < 2 && mode <= 1 && bpp == 4 && ws_world_layer_usable(n))) {
    if (KeptRows *k = kept_rows(p, n, bpp, fl)) {
      const int vy = (line + r.vscroll[n]) & 1023, hs = r.hscroll[n];
      const int lo = n == 2 ? 0 : -1024, hi = n == 2 ? 256 : 1024;  // BG3 stays inside the picture
      for (int i = 0; i < s.count; i++) {
        if ((s.mask >> i) & 1) continue;
        const int a = s.bound[i] < lo ? lo : s.bound[i];
        const int b = s.bound[i + 1] > hi ? hi : s.bound[i + 1];
        if (a >= b) continue;
        if (bpp == 2)
          kept_layer_range<2>(p, *k, buf, n, vy, (a + hs) & 1023, fl, a, b);
        else
          kept_layer_range<4>(p, *k, buf, n, vy, (a + hs) & 1023, fl, a, b);
      }
      return;
    }
  }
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

// --------------------------------------------------------------------------
// Mode 7.
//
// The plane is read a byte at a time: the low byte of a VRAM word is the
// map (tile numbers), the high byte the pixels. With the plane position
// (u, v) in 1/256 pixels, the map byte of the position is at
//   ((v >> 11) & 127) * 256 + ((u >> 11) & 127) * 2
// and the pixel byte of tile t at
//   t * 128 + ((v >> 8) & 7) * 16 + ((u >> 8) & 7) * 2 + 1.

// What lies outside the 1024 x 1024 plane (M7SEL bits 6-7).
enum Mode7Over { kM7Repeat, kM7Tile0, kM7Clear };

inline uint32_t m7_map_byte(uint32_t u, uint32_t v) { return ((v >> 3) & 0x7F00) | ((u >> 10) & 0xFE); }
inline uint32_t m7_pixel_byte(uint32_t u, uint32_t v) { return ((v >> 4) & 0x70) | ((u >> 7) & 0xE); }

// One mode-7 pixel at plane position (u, v); px is the VRAM bytes plus one
// (pixel bytes at even offsets).
template <int Over>
inline uint8_t m7_at(const uint8_t *vb, const uint8_t *px, uint32_t u, uint32_t v) {
  const bool inside = ((u | v) >> 18) == 0;
  uint32_t tile = vb[m7_map_byte(u, v)];
  if (Over == kM7Tile0 && !inside) tile = 0;
  uint8_t c = px[(tile << 7) | m7_pixel_byte(u, v)];
  if (Over == kM7Clear && !inside) c = 0;
  return c;
}

// `count` pixels from plane position (u, v), stepped by (du, dv) per column.
// The byte offsets of eight columns are worked out together; the two reads
// of each column stay one at a time.
template <int Over>
void m7_run(const uint16_t *vram, uint32_t u, uint32_t v, uint32_t du, uint32_t dv, int count, uint8_t *out) {
  const uint8_t *vb = reinterpret_cast<const uint8_t *>(vram);
  const uint8_t *px = vb + 1;
  int i = 0;
#if defined(__SSE2__)
  if (count >= 8) {
    alignas(16) uint16_t map[8], fine[8];
    alignas(16) uint8_t in[16];
    // Of u >> 7 and v >> 3, the bits the two offsets are made of fit in 16
    // bits: the offsets of eight columns are then worked out in one register.
    const __m128i ku = _mm_set1_epi32(0x7FE), kv = _mm_set1_epi32(0x7FE0), zero = _mm_setzero_si128();
    const __m128i k7f00 = _mm_set1_epi16(0x7F00), kfe = _mm_set1_epi16(0xFE);
    const __m128i k70 = _mm_set1_epi16(0x70), ke = _mm_set1_epi16(0xE);
    __m128i ua = _mm_setr_epi32(int(u), int(u + du), int(u + 2 * du), int(u + 3 * du));
    __m128i va = _mm_setr_epi32(int(v), int(v + dv), int(v + 2 * dv), int(v + 3 * dv));
    const __m128i du4 = _mm_set1_epi32(int(4 * du)), dv4 = _mm_set1_epi32(int(4 * dv));
    const __m128i du8 = _mm_set1_epi32(int(8 * du)), dv8 = _mm_set1_epi32(int(8 * dv));
    __m128i ub = _mm_add_epi32(ua, du4), vb4 = _mm_add_epi32(va, dv4);
    for (; i + 8 <= count; i += 8) {
      const __m128i uu = _mm_packs_epi32(_mm_and_si128(_mm_srli_epi32(ua, 7), ku), _mm_and_si128(_mm_srli_epi32(ub, 7), ku));
      const __m128i vv = _mm_packs_epi32(_mm_and_si128(_mm_srli_epi32(va, 3), kv), _mm_and_si128(_mm_srli_epi32(vb4, 3), kv));
      _mm_store_si128(reinterpret_cast<__m128i *>(map),
                      _mm_or_si128(_mm_and_si128(vv, k7f00), _mm_and_si128(_mm_srli_epi16(uu, 3), kfe)));
      _mm_store_si128(reinterpret_cast<__m128i *>(fine),
                      _mm_or_si128(_mm_and_si128(_mm_srli_epi16(vv, 1), k70), _mm_and_si128(uu, ke)));
      if (Over != kM7Repeat) {
        const __m128i ia = _mm_cmpeq_epi32(_mm_srli_epi32(_mm_or_si128(ua, va), 18), zero);
        const __m128i ib = _mm_cmpeq_epi32(_mm_srli_epi32(_mm_or_si128(ub, vb4), 18), zero);
        const __m128i i16 = _mm_packs_epi32(ia, ib);
        _mm_store_si128(reinterpret_cast<__m128i *>(in), _mm_packs_epi16(i16, i16));
      }
#pragma GCC unroll 8
      for (int j = 0; j < 8; j++) {
        uint32_t tile = vb[map[j]];
        if (Over == kM7Tile0) tile &= in[j];
        uint8_t c = px[(tile << 7) + fine[j]];
        if (Over == kM7Clear) c &= in[j];
        out[i + j] = c;
      }
      ua = _mm_add_epi32(ua, du8);
      ub = _mm_add_epi32(ub, du8);
      va = _mm_add_epi32(va, dv8);
      vb4 = _mm_add_epi32(vb4, dv8);
    }
    u += uint32_t(i) * du;
    v += uint32_t(i) * dv;
  }
#endif
  for (; i < count; i++, u += du, v += dv) out[i] = m7_at<Over>(vb, px, u, v);
}

// The same from the decoded plane (one byte per pixel, 1024 x 1024, tile 0
// after it): the pixel of (u, v) is the byte at row (v >> 8) & 1023, column
// (u >> 8) & 1023.
inline uint32_t plane_at(uint32_t u, uint32_t v) { return ((v << 2) & 0xFFC00) | ((u >> 8) & 0x3FF); }
inline uint32_t plane_tile0_at(uint32_t u, uint32_t v) { return kPpuPlaneTile0 | ((v >> 5) & 0x38) | ((u >> 8) & 7); }

template <int Over>
void plane_run(const uint8_t *plane, uint32_t u, uint32_t v, uint32_t du, uint32_t dv, int count, uint8_t *out) {
  for (int i = 0; i < count; i++, u += du, v += dv) {
    const bool inside = ((u | v) >> 18) == 0;
    if (Over == kM7Repeat || inside) {
      out[i] = plane[plane_at(u, v)];
    } else {
      out[i] = Over == kM7Tile0 ? plane[plane_tile0_at(u, v)] : 0;
    }
  }
}

#if defined(QM_PPU_WIDE)
// The plane's bytes of eight columns at (ua, va), then a step of eight.
struct PlaneSteps {
  __m256i du8, dv8, krow, kcol, kbyte, k38, k7, ktile0;
};
template <int Over>
[[gnu::target("avx2"), gnu::always_inline]] inline __m256i plane_eight(const int *base, const PlaneSteps &k, __m256i &ua,
                                                                      __m256i &va) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i col = _mm256_srli_epi32(ua, 8);
  __m256i idx = _mm256_or_si256(_mm256_and_si256(_mm256_slli_epi32(va, 2), k.krow), _mm256_and_si256(col, k.kcol));
  __m256i inside = zero;
  if (Over != kM7Repeat) inside = _mm256_cmpeq_epi32(_mm256_srli_epi32(_mm256_or_si256(ua, va), 18), zero);
  if (Over == kM7Tile0) {
    const __m256i t0 = _mm256_or_si256(
        k.ktile0, _mm256_or_si256(_mm256_and_si256(_mm256_srli_epi32(va, 5), k.k38), _mm256_and_si256(col, k.k7)));
    idx = _mm256_blendv_epi8(t0, idx, inside);
  }
  __m256i g = _mm256_and_si256(_mm256_i32gather_epi32(base, idx, 1), k.kbyte);
  if (Over == kM7Clear) g = _mm256_and_si256(g, inside);
  ua = _mm256_add_epi32(ua, k.du8);
  va = _mm256_add_epi32(va, k.dv8);
  return g;
}

// Sixteen columns at a time by gathers of the plane's bytes (four bytes read
// at each pixel, the first kept); returns the columns done.
template <int Over>
[[gnu::target("avx2")]] int plane_run_wide(const uint8_t *plane, uint32_t u, uint32_t v, uint32_t du, uint32_t dv,
                                           int count, uint8_t *out) {
  if (count < 16) return 0;
  const __m256i step = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  __m256i ua = _mm256_add_epi32(_mm256_set1_epi32(int(u)), _mm256_mullo_epi32(step, _mm256_set1_epi32(int(du))));
  __m256i va = _mm256_add_epi32(_mm256_set1_epi32(int(v)), _mm256_mullo_epi32(step, _mm256_set1_epi32(int(dv))));
  PlaneSteps k;
  k.du8 = _mm256_set1_epi32(int(8 * du));
  k.dv8 = _mm256_set1_epi32(int(8 * dv));
  k.krow = _mm256_set1_epi32(0xFFC00);
  k.kcol = _mm256_set1_epi32(0x3FF);
  k.kbyte = _mm256_set1_epi32(0xFF);
  k.k38 = _mm256_set1_epi32(0x38);
  k.k7 = _mm256_set1_epi32(7);
  k.ktile0 = _mm256_set1_epi32(int(kPpuPlaneTile0));
  const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
  const int *base = reinterpret_cast<const int *>(plane);
  int i = 0;
  for (; i + 16 <= count; i += 16) {
    const __m256i a = plane_eight<Over>(base, k, ua, va);
    const __m256i b = plane_eight<Over>(base, k, ua, va);
    // Words a0-3 b0-3 | a4-7 b4-7, then their bytes twice per lane; the
    // dwords put in order a0-3 a4-7 b0-3 b4-7.
    const __m256i w = _mm256_packus_epi32(a, b);
    const __m256i by = _mm256_packus_epi16(w, w);
    const __m256i put = _mm256_permutevar8x32_epi32(by, order);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out + i), _mm256_castsi256_si128(put));
  }
  return i;
}
#endif

// Columns from the plane: the wide kernel where it runs, the rest one at a time.
template <int Over>
void plane_columns(const uint8_t *plane, uint32_t u, uint32_t v, uint32_t du, uint32_t dv, int count, uint8_t *out) {
  int i = 0;
#if defined(QM_PPU_WIDE)
  if (ppu_cache_wide()) {
    i = plane_run_wide<Over>(plane, u, v, du, dv, count, out);
    if (i) ppu_cache_counts_mut().plane_wide++;
  }
#endif
  plane_run<Over>(plane, u + uint32_t(i) * du, v + uint32_t(i) * dv, du, dv, count - i, out + i);
}

// Mode-7 pixels of layer n (BG1, or BG2 in EXTBG, each with its own
// horizontal mosaic) of columns a..b-1 into row[a..b-1]: the matrix
// position is stepped from column to column instead of multiplied out.
void mode7_columns(const Ppu *p, int n, int a, int b, uint8_t *row) {
  if (a >= b) return;
  const PpuRegs &r = p->regs;
  const int32_t A = r.m7matrix[0], C = r.m7matrix[2];
  const uint8_t sel = r.m7sel;
  const bool flip = sel & 1;
  const int over = !(sel & 0x80) ? kM7Repeat : ((sel & 0x40) ? kM7Tile0 : kM7Clear);
  const int k = mosaic_size(p, n);
  if (!k) {
    const int mx = flip ? 255 - a : a;
    const uint32_t du = uint32_t(flip ? -A : A), dv = uint32_t(flip ? -C : C);
    const uint32_t u = uint32_t(A * mx + p->m7_start_x), v = uint32_t(C * mx + p->m7_start_y);
    if (ppu_cache_switches() & kPpuCacheMode7Plane) {
      const uint8_t *plane = ppu_mode7_plane(p);
      ppu_cache_counts_mut().plane_runs++;
      switch (over) {
        case kM7Repeat: plane_columns<kM7Repeat>(plane, u, v, du, dv, b - a, row + a); break;
        case kM7Tile0: plane_columns<kM7Tile0>(plane, u, v, du, dv, b - a, row + a); break;
        default: plane_columns<kM7Clear>(plane, u, v, du, dv, b - a, row + a); break;
      }
      return;
    }
    switch (over) {
      case kM7Repeat: m7_run<kM7Repeat>(p->vram, u, v, du, dv, b - a, row + a); break;
      case kM7Tile0: m7_run<kM7Tile0>(p->vram, u, v, du, dv, b - a, row + a); break;
      default: m7_run<kM7Clear>(p->vram, u, v, du, dv, b - a, row + a); break;
    }
    return;
  }
  // Mosaic: one pixel per block, taken at the block's first column.
  const uint8_t *vb = reinterpret_cast<const uint8_t *>(p->vram);
  int last = 1 << 30;
  uint8_t val = 0;
  for (int x = a; x < b; x++) {
    int src = x - (x % k);
    if (src != last) {
      last = src;
      const int mx = flip ? 255 - src : src;
      const uint32_t u = uint32_t(A * mx + p->m7_start_x), v = uint32_t(C * mx + p->m7_start_y);
      val = over == kM7Repeat ? m7_at<kM7Repeat>(vb, vb + 1, u, v)
                              : (over == kM7Tile0 ? m7_at<kM7Tile0>(vb, vb + 1, u, v) : m7_at<kM7Clear>(vb, vb + 1, u, v));
    }
    row[x] = val;
  }
}

// BG1 of mode 7 into the entries of columns a..b-1: it sits between the
// sprites of priority 1 and 0 at either tile priority, so an entry at or
// above 0x4000 (a sprite of priority 2 or 3) hides it.
#if defined(QM_PPU_WIDE)
// merge_mode7_bg1 sixteen entries at a time; returns the first column left.
[[gnu::target("avx2")]] int merge_mode7_bg1_wide(uint16_t *dst, const uint8_t *row, int x, int b) {
  const __m256i zero = _mm256_setzero_si256(), hi = _mm256_set1_epi16(int16_t(0xC000)),
                base = _mm256_set1_epi16(0x4000);
  for (; x + 16 <= b; x += 16) {
    const __m256i v = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i *>(row + x)));
    const __m256i e = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(dst + x));
    const __m256i open = _mm256_cmpeq_epi16(_mm256_and_si256(e, hi), zero);
    const __m256i take = _mm256_andnot_si256(_mm256_cmpeq_epi16(v, zero), open);
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(dst + x), _mm256_blendv_epi8(e, _mm256_or_si256(v, base), take));
  }
  return x;
}
#endif

void merge_mode7_bg1(uint16_t *dst, const uint8_t *row, int a, int b) {
  int x = a;
#if defined(QM_PPU_WIDE)
  if (ppu_cache_wide()) x = merge_mode7_bg1_wide(dst, row, x, b);
#endif
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128(), hi = _mm_set1_epi16(int16_t(0xC000)), base = _mm_set1_epi16(0x4000);
  for (; x + 8 <= b; x += 8) {
    const __m128i v = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(row + x)), zero);
    const __m128i e = _mm_loadu_si128(reinterpret_cast<const __m128i *>(dst + x));
    const __m128i open = _mm_cmpeq_epi16(_mm_and_si128(e, hi), zero);
    const __m128i take = _mm_andnot_si128(_mm_cmpeq_epi16(v, zero), open);
    const __m128i out = _mm_or_si128(_mm_and_si128(take, _mm_or_si128(v, base)), _mm_andnot_si128(take, e));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + x), out);
  }
#endif
  for (; x < b; x++) {
    const uint16_t v = row[x], e = dst[x];
    dst[x] = (v && e < 0x4000) ? uint16_t(0x4000 + v) : e;
  }
}

void draw_mode7_layer(Ppu *p, FastLine &c, uint16_t *buf, int n, int line, int screen) {
  const PpuRegs &r = p->regs;
  uint8_t en = screen ? r.ts : r.tm;
  uint8_t wen = screen ? r.tsw : r.tmw;
  if (!((en >> n) & 1) || !((ppu_layer_mask >> n) & 1)) return;
  uint8_t *row = c.m7[n] + kPpuLineOrigin;
  PpuSpanList s;
  layer_spans(p, c, n, line, (wen >> n) & 1, &s);
  // Drawn on one screen only, the plane is read over the window spans only;
  // else once over the line for both screens.
  if (!c.m7_once && !c.m7_ok[n]) {
    mode7_columns(p, n, -c.left, 256 + c.right, row);
    c.m7_ok[n] = true;
  }
  uint16_t *dst = buf + kPpuLineOrigin;
  for (int i = 0; i < s.count; i++) {
    if ((s.mask >> i) & 1) continue;
    const int a = s.bound[i], b = s.bound[i + 1];
    if (c.m7_once) mode7_columns(p, n, a, b, row);
    if (n == 0) {
      merge_mode7_bg1(dst, row, a, b);
      if (c.dpal) std::memset(c.dpal + a + kPpuLineOrigin, 0, size_t(b - a));
    } else {
      for (int x = a; x < b; x++) {
        int v = row[x];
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
// sprite line) and the mode's layers. Fill: the entries start as the
// backdrop (fill_entries), which the sprite line's copy makes unneeded when
// it covers them all.
void render_screen(Ppu *p, FastLine &c, int line, int screen, bool fill) {
  const PpuRegs &r = p->regs;
  uint16_t *buf = screen ? p->sub_line : p->main_line;
  uint8_t en = screen ? r.ts : r.tm;
  uint8_t wen = screen ? r.tsw : r.tmw;
  if (!(p->line_has_sprites && (en & 0x10) && (ppu_layer_mask & 0x10))) {
    if (fill) fill_entries(buf, p->margin_max, 0x0500);
  } else {
    PpuSpanList s;
    layer_spans(p, c, 4, line, wen & 0x10, &s);
    if (fill) {
      int lo, hi;
      entries_range(p->margin_max, &lo, &hi);
      if (!(s.count == 1 && !(s.mask & 1) && s.bound[0] + kPpuLineOrigin <= lo && s.bound[1] + kPpuLineOrigin >= hi))
        fill_entries(buf, p->margin_max, 0x0500);
    }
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

#if defined(QM_PPU_WIDE)
// A whole colour table from its channel tables by gathers: col[i] =
// tr[chan[0][i]] | tg[chan[1][i]] | tb[chan[2][i]].
[[gnu::target("avx2")]] void fill_table_wide(const uint8_t (*chan)[256], const uint32_t *tr, const uint32_t *tg,
                                             const uint32_t *tb, uint32_t *col) {
  const int *r = reinterpret_cast<const int *>(tr), *gr = reinterpret_cast<const int *>(tg),
            *b = reinterpret_cast<const int *>(tb);
  for (int i = 0; i < 256; i += 8) {
    const __m256i kr = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(chan[0] + i)));
    const __m256i kg = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(chan[1] + i)));
    const __m256i kb = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(chan[2] + i)));
    const __m256i c = _mm256_or_si256(_mm256_or_si256(_mm256_i32gather_epi32(r, kr, 4), _mm256_i32gather_epi32(gr, kg, 4)),
                                      _mm256_i32gather_epi32(b, kb, 4));
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(col + i), c);
  }
}

// One channel's 32 values src[0..31], each shifted to its place in a colour.
[[gnu::target("avx2")]] void channel_wide(const uint8_t *src, uint32_t *dst, int shift) {
  const __m128i count = _mm_cvtsi32_si128(shift);
  for (int q = 0; q < 32; q += 8) {
    const __m256i v = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(src + q)));
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(dst + q), _mm256_sll_epi32(v, count));
  }
}
#endif

// Output colours remembered across lines, by CGRAM index, in two tables side
// by side: plain colours (brightness only) at 0-255 and colours with the
// fixed colour added or subtracted at 256-511. An entry is good while its tag
// is its table's generation: a change of a table's settings starts a new
// generation, and a CGRAM word that changed since the last line (`seen`
// holds the words of the last line) drops its entries or, in a complete
// table, is made again at once. Lines read a complete table with no checks
// (its tags are not kept: an entry asked of it by tag is made again, the
// same).
// A table is made complete when its settings change if the settings before
// held for more than a line, else once the pixels read through it under its
// settings outnumber the entries still to make: a table whose settings
// change every line fills entry by entry as pixels need them.
struct ColourMemo {
  uint32_t key[2] = {~0u, ~0u};
  uint32_t gen[2] = {0, 0};  // 0 is never a good tag
  bool complete[2] = {false, false};
  int good[2] = {0, 0};      // good entries of an incomplete table
  uint32_t read[2] = {0, 0};  // pixels read through the table under its settings
  uint32_t lines[2] = {0, 0};  // lines drawn under the table's settings
  uint32_t held[2] = {0, 0};   // the same for its settings before
  const Ppu *owner = nullptr;  // the PPU, its colour count and frame when `seen` was compared
  uint32_t cgram_changes = 0, cgram_frame = 0;
  uint16_t seen[256] = {};
  uint8_t chan[3][256] = {};  // red, green and blue of `seen`
  uint32_t tag[512] = {};
  uint32_t colour[512];
  // Complete fixed-colour tables made before, by their settings (a few
  // fixed colours taking turns down the picture is common): good while no
  // CGRAM word seen has changed since (`epoch` counts the changes).
  static constexpr int kKept = 32;
  uint64_t epoch = 1;
  uint32_t kept_key[kKept] = {};
  uint64_t kept_epoch[kKept] = {};  // 0: never made
  uint32_t kept[kKept][256];
  static int kept_slot(uint32_t k) { return int((k * 2654435761u) >> 27); }
  // The line's settings the entries are made with.
  const uint8_t *bt = nullptr, *ht = nullptr;
  int fr = 0, fg = 0, fb = 0;
  bool halve = false, subtract = false;

  uint32_t make(int k) const {
    const uint16_t col = seen[k & 255];
    const int cr = col & 31, cg = (col >> 5) & 31, cb = (col >> 10) & 31;
    if (k < 256) return (uint32_t(bt[cr]) << 16) | (uint32_t(bt[cg]) << 8) | bt[cb];
    const uint8_t *t = halve ? ht : bt;
    int rr, rg, rb;
    if (subtract) {
      rr = cr - fr; rg = cg - fg; rb = cb - fb;
      rr &= ~(rr >> 31);
      rg &= ~(rg >> 31);
      rb &= ~(rb >> 31);
    } else {
      rr = cr + fr; rg = cg + fg; rb = cb + fb;
    }
    return (uint32_t(t[rr]) << 16) | (uint32_t(t[rg]) << 8) | t[rb];
  }
  // Entry k of an incomplete table (g is the table's generation).
  uint32_t get(int k, uint32_t g) {
    if (tag[k] != g) {
      tag[k] = g;
      colour[k] = make(k);
      good[k >> 8]++;
    }
    return colour[k];
  }
  uint32_t get(int k) { return get(k, gen[k >> 8]); }
  // Every entry of table t, by colour channel: each channel's 32 values
  // are worked out once.
  void fill(int t) {
    uint32_t tr[32], tg[32], tb[32];
    const uint8_t *tab = (t == 1 && halve) ? ht : bt;
    // Each channel's 32 values for the table's kind, in a loop of its own
    // (plain and added colours are runs of the brightness table).
#if defined(QM_PPU_WIDE)
    const bool wide = ppu_cache_wide();
#else
    const bool wide = false;
#endif
    if (wide && (t == 0 || !subtract)) {
#if defined(QM_PPU_WIDE)
      const int f[3] = {t ? fr : 0, t ? fg : 0, t ? fb : 0};
      channel_wide(tab + f[0], tr, 16);
      channel_wide(tab + f[1], tg, 8);
      channel_wide(tab + f[2], tb, 0);
#endif
    } else if (t == 0) {
      for (int c = 0; c < 32; c++) {
        const uint32_t v = tab[c];
        tr[c] = v << 16;
        tg[c] = v << 8;
        tb[c] = v;
      }
    } else if (subtract) {
      for (int c = 0; c < 32; c++) {
        tr[c] = uint32_t(tab[c > fr ? c - fr : 0]) << 16;
        tg[c] = uint32_t(tab[c > fg ? c - fg : 0]) << 8;
        tb[c] = tab[c > fb ? c - fb : 0];
      }
    } else {
      for (int c = 0; c < 32; c++) {
        tr[c] = uint32_t(tab[c + fr]) << 16;
        tg[c] = uint32_t(tab[c + fg]) << 8;
        tb[c] = tab[c + fb];
      }
    }
    uint32_t *col = colour + 256 * t;
    complete[t] = true;
#if defined(QM_PPU_WIDE)
    if (wide) {
      fill_table_wide(chan, tr, tg, tb, col);
      ppu_cache_counts_mut().compose_wide++;
      return;
    }
#endif
#pragma GCC unroll 4
    for (int i = 0; i < 256; i++) col[i] = tr[chan[0][i]] | tg[chan[1][i]] | tb[chan[2][i]];
  }
  // At the start of a line, with the settings above filled in.
  void sync(const Ppu *p, uint32_t plain_key, uint32_t math_key) {
    const uint32_t keys[2] = {plain_key, math_key};
    for (int t = 0; t < 2; t++) {
      if (keys[t] == key[t]) {
        lines[t]++;
        continue;
      }
      held[t] = lines[t];
      lines[t] = 1;
      key[t] = keys[t];
      complete[t] = false;
      good[t] = 0;
      read[t] = 0;
      if (!++gen[t]) {
        for (int i = 0; i < 256; i++) tag[t * 256 + i] = 0;
        gen[t] = 1;
      }
    }
    // CGRAM as seen last: no colour written since in this frame.
    const uint32_t frame = ppu_cache_frame(p);
    const bool same = (ppu_cache_switches() & kPpuCacheColourCount) && owner == p &&
                      cgram_changes == p->cgram_changes && cgram_frame == frame;
    owner = p;
    cgram_changes = p->cgram_changes;
    cgram_frame = frame;
    if (same) ppu_cache_counts_mut().cgram_skips++;
    if (!same && std::memcmp(seen, p->cgram, sizeof seen) != 0) {
      for (int i = 0; i < 256; i += 4) {
        uint64_t was, now;
        std::memcpy(&was, seen + i, 8);
        std::memcpy(&now, p->cgram + i, 8);
        if (was == now) continue;
        for (int j = i; j < i + 4; j++) {
          if (seen[j] == p->cgram[j]) continue;
          const uint16_t w = p->cgram[j];
          seen[j] = w;
          epoch++;
          chan[0][j] = uint8_t(w & 31);
          chan[1][j] = uint8_t((w >> 5) & 31);
          chan[2][j] = uint8_t((w >> 10) & 31);
          for (int t = 0; t < 2; t++) {
            const int k = t * 256 + j;
            if (complete[t]) {
              colour[k] = make(k);
            } else if (tag[k] == gen[t]) {
              tag[k] = 0;
              good[t]--;
            }
          }
        }
      }
    }
    for (int t = 0; t < 2; t++)
      if (!complete[t] && (held[t] > 1 || uint32_t(256 - good[t]) <= read[t])) {
        if (t == 1) {
          fill_math();
        } else {
          fill(t);
        }
      }
  }
  // The fixed-colour table complete: as kept under its settings, else made
  // and kept.
  void fill_math() {
    const int k = kept_slot(key[1]);
    if (kept_key[k] != key[1] || kept_epoch[k] != epoch) {
      fill(1);
      std::memcpy(kept[k], colour + 256, sizeof kept[k]);
      kept_key[k] = key[1];
      kept_epoch[k] = epoch;
      return;
    }
    std::memcpy(colour + 256, kept[k], sizeof kept[k]);
    complete[1] = true;
#if defined(QM_PPU_WIDE)
    if (ppu_cache_wide()) ppu_cache_counts_mut().compose_wide++;
#endif
  }
};
ColourMemo g_colour_memo;

// For each high byte of an entry, 256 where colour math applies to its
// layer (CGADSUB bits 0-5) and 0 where not: an offset into the memo's tables.
struct MathSelect {
  int key = -1;
  uint16_t off[256];
  // By layer number (an entry's bits 8-11 outside mode 0): 1 where colour
  // math applies to the layer, else 0.
  alignas(16) uint8_t by_layer[16];
};
MathSelect g_math_select;

const uint16_t *math_select(int mode, uint8_t cgadsub) {
  MathSelect &m = g_math_select;
  const int key = (mode == 0 ? 0x40 : 0) | (cgadsub & 0x3F);
  if (key != m.key) {
    m.key = key;
    const uint8_t *layers = mode == 0 ? kEntryLayers.mode0 : kEntryLayers.other;
    for (int h = 0; h < 256; h++) {
      const int l = layers[h];
      m.off[h] = (l < 6 && ((cgadsub >> l) & 1)) ? 256 : 0;
    }
    for (int l = 0; l < 16; l++) m.by_layer[l] = uint8_t(l < 6 && ((cgadsub >> l) & 1));
  }
  return m.off;
}

#if defined(__SSE2__)
// Columns x.. of a span where every pixel is plain or takes colour math with
// the fixed colour, eight at a time while eight fit before b (returns the
// first column left): an entry takes the memo's second table where its layer
// (bits 8-11, outside mode 0) is one of the Layers in `with`.
template <int Layers>
int math_groups(const uint16_t *main, uint32_t *out, const uint32_t *col, const __m128i *with, int x, int b) {
  const __m128i layer_bits = _mm_set1_epi16(0x0F00), index = _mm_set1_epi16(0xFF);
  const __m128i second = _mm_set1_epi16(0x100);
  alignas(16) uint16_t k[8];
  for (; x + 8 <= b; x += 8) {
    const __m128i e = _mm_loadu_si128(reinterpret_cast<const __m128i *>(main + x));
    const __m128i l = _mm_and_si128(e, layer_bits);
    __m128i m = _mm_cmpeq_epi16(l, with[0]);
    for (int q = 1; q < Layers; q++) m = _mm_or_si128(m, _mm_cmpeq_epi16(l, with[q]));
    _mm_store_si128(reinterpret_cast<__m128i *>(k), _mm_or_si128(_mm_and_si128(e, index), _mm_and_si128(m, second)));
#pragma GCC unroll 8
    for (int j = 0; j < 8; j++) out[x + j] = col[k[j]];
  }
  return x;
}
#endif

#if defined(QM_PPU_WIDE)
// Colours of the entries e[0..n-1] from a complete table, eight at a time
// by gathers; returns the entries done.
[[gnu::target("avx2")]] int colours_wide(const uint16_t *e, uint32_t *o, int n, const uint32_t *col) {
  const __m256i index = _mm256_set1_epi32(0xFF), index16 = _mm256_set1_epi16(0xFF);
  const int *t = reinterpret_cast<const int *>(col);
  if (n < 8) return 0;
  // The last eight again where the count is not a multiple of eight: their
  // colours are the same however often they are made. Sixteen at a time
  // while they fit.
  int i = 0;
  for (; i + 16 <= n; i += 16) {
    const __m256i v = _mm256_and_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(e + i)), index16);
    const __m256i k0 = _mm256_cvtepu16_epi32(_mm256_castsi256_si128(v));
    const __m256i k1 = _mm256_cvtepu16_epi32(_mm256_extracti128_si256(v, 1));
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(o + i), _mm256_i32gather_epi32(t, k0, 4));
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(o + i + 8), _mm256_i32gather_epi32(t, k1, 4));
  }
  for (; i < n; i += 8) {
    if (i + 8 > n) i = n - 8;
    const __m256i k = _mm256_and_si256(_mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i *>(e + i))), index);
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(o + i), _mm256_i32gather_epi32(t, k, 4));
  }
  return n;
}

// The same where the entries whose layer (bits 8-11, outside mode 0) takes
// colour math (`by_layer`, 1 by layer number) take the second table: the
// index of sixteen entries at a time in 16-bit lanes, the layer looked up by
// a byte shuffle, then two gathers of eight.
[[gnu::target("avx2")]] int math_colours_wide(const uint16_t *e, uint32_t *o, int n, const uint32_t *col,
                                              const uint8_t *by_layer) {
  const __m256i layer_bits = _mm256_set1_epi16(0x0F00), low = _mm256_set1_epi16(0xFF);
  const __m256i second = _mm256_set1_epi16(0x100);
  const __m256i sel = _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i *>(by_layer)));
  const int *t = reinterpret_cast<const int *>(col);
  if (n < 16) return 0;
  for (int i = 0;; i += 16) {
    if (i + 16 > n) i = n - 16;  // the last sixteen again, as colours_wide does its last eight
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(e + i));
    // High byte of each lane: 1 where the layer takes colour math (the low
    // byte, looked up at 0, is dropped).
    const __m256i m = _mm256_shuffle_epi8(sel, _mm256_and_si256(v, layer_bits));
    const __m256i k = _mm256_or_si256(_mm256_and_si256(v, low), _mm256_and_si256(m, second));
    const __m256i k0 = _mm256_cvtepu16_epi32(_mm256_castsi256_si128(k));
    const __m256i k1 = _mm256_cvtepu16_epi32(_mm256_extracti128_si256(k, 1));
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(o + i), _mm256_i32gather_epi32(t, k0, 4));
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(o + i + 8), _mm256_i32gather_epi32(t, k1, 4));
    if (i + 16 == n) return n;
  }
}
#endif

// Colour math, the colour window and brightness over the drawn columns by
// window spans (s; msel: math_select's offsets), with the colour tables
// brought up to date for the line. Direct: BG1's 8-bit pixels are colours
// of their own (with the palette bits kept beside the entries).
template <bool Direct>
[[gnu::noinline]] void compose_spans(const Ppu *p, const FastLine &c, const PpuSpanList &s, const uint16_t *msel,
                                    uint32_t *out) {
  const PpuRegs &r = p->regs;
  const int left = c.left, right = c.right;
  const uint8_t *bt = p->bright_table;
  const uint8_t *ht = p->half_table;
  const int mode = r.bgmode & 7;
  const bool sub_add = (r.cgwsel & 2) != 0;
  const bool subtract = (r.cgadsub & 0x80) != 0;
  const bool halve = (r.cgadsub & 0x40) != 0;
  const uint16_t fixed = r.fixed_color;
  const uint16_t *main = p->main_line + kPpuLineOrigin;
  const uint16_t *sub = p->sub_line + kPpuLineOrigin;
  const uint8_t *dpal = Direct ? c.dpal + kPpuLineOrigin : nullptr;
  auto colour = [p, dpal](uint16_t e, int x) -> uint16_t {
    if (Direct && (e & 0x0F00) == 0 && e >= 0x1000) return direct_colour((e & 0xFF) | (dpal[x] << 8));
    return p->cgram[e & 0xFF];
  };
  const int fr = fixed & 31, fg = (fixed >> 5) & 31, fb = (fixed >> 10) & 31;
  ColourMemo &memo = g_colour_memo;
  auto full = [&](int x, uint16_t e, bool keep, bool math) -> uint32_t {
    uint16_t col = keep ? colour(e, x) : 0;
    int cr = col & 31, cg = (col >> 5) & 31, cb = (col >> 10) & 31;
    if (!math) return (uint32_t(bt[cr]) << 16) | (uint32_t(bt[cg]) << 8) | bt[cb];
    int orr = fr, og = fg, ob = fb;
    // A pixel the colour window made black is never halved.
    const uint8_t *t = halve && keep ? ht : bt;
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
  // With no layer (nor the backdrop) taking colour math, no pixel takes it
  // anywhere: the spans are drawn as where colour math is prevented.
  const bool some_math = (r.cgadsub & 0x3F) != 0;
  const bool wide = ppu_cache_wide();
  uint32_t wide_spans = 0;
  for (int i = 0; i < s.count; i++) {
    int m = (s.mask >> i) & 1;
    bool keep = !window_selects(r.cgwsel >> 6, m);
    bool math = some_math && !window_selects(r.cgwsel >> 4, m);
    int a = s.bound[i], b = s.bound[i + 1];
    if (a < -left) a = -left;
    if (b > 256 + right) b = 256 + right;
    if (!keep) {
      if (!sub_add) {
        // Black, with the fixed colour where colour math applies.
        const uint32_t plain = full(0, 0, false, false), with_math = full(0, 0, false, true);
        if (!math) {
          for (int x = a; x < b; x++) out[x] = plain;
        } else {
          for (int x = a; x < b; x++) out[x] = msel[main[x] >> 8] ? with_math : plain;
        }
        continue;
      }
      for (int x = a; x < b; x++) out[x] = full(x, main[x], false, math && msel[main[x] >> 8]);
      continue;
    }
    if (Direct || (math && sub_add)) {
      for (int x = a; x < b; x++) {
        const uint16_t e = main[x];
        const bool mx = math && msel[e >> 8];
        if (Direct && (e & 0x0F00) == 0 && e >= 0x1000) {
          out[x] = full(x, e, true, mx);
          continue;
        }
        if (!mx)
          out[x] = memo.get(e & 0xFF);
        else if (!sub_add)
          out[x] = memo.get(256 + (e & 0xFF));
        else
          out[x] = full(x, e, true, true);
      }
      continue;
    }
    // Plain and fixed-colour pixels only: straight from the tables.
    memo.read[0] += uint32_t(b - a);
    if (math) memo.read[1] += uint32_t(b - a);
    if (!math) {
      if (memo.complete[0]) {
        const uint32_t *col = memo.colour;
        int done = 0;
#if defined(QM_PPU_WIDE)
        if (wide) {
          done = colours_wide(main + a, out + a, b - a, col);
          wide_spans++;
        }
#endif
        const uint16_t *e = main + a + done, *const e_end = main + b, *const e8 = e + ((b - a - done) & ~7);
        uint32_t *o = out + a + done;
        for (; e != e8; e += 8, o += 8) {
#pragma GCC unroll 8
          for (int j = 0; j < 8; j++) o[j] = col[e[j] & 0xFF];
        }
        for (; e < e_end; e++, o++) *o = col[*e & 0xFF];
      } else {
        const uint32_t g = memo.gen[0];
        for (int x = a; x < b; x++) out[x] = memo.get(main[x] & 0xFF, g);
      }
    } else if (memo.complete[0] && memo.complete[1]) {
      const uint32_t *col = memo.colour;
      int x = a;
#if defined(QM_PPU_WIDE)
      if (wide && mode != 0) {
        if (r.cgadsub & 0x3F) x += math_colours_wide(main + x, out + x, b - x, col, g_math_select.by_layer);
        wide_spans++;
      }
#endif
#if defined(__SSE2__)
      if (mode != 0 && x + 8 <= b) {
        // The layers colour math applies to, as layer << 8.
        int with[6];
        int layers = 0;
        for (unsigned bits = r.cgadsub & 0x3Fu; bits; bits &= bits - 1) with[layers++] = __builtin_ctz(bits) << 8;
        // Outside mode 0 an entry's layer is its bits 8-11: the table of
        // eight entries at a time is found by comparing those bits with the
        // layers colour math applies to (only those: most lines have one
        // or two).
        __m128i with8[6];
        for (int q = 0; q < layers; q++) with8[q] = _mm_set1_epi16(int16_t(with[q]));
        switch (layers) {
          case 0: break;
          case 1: x = math_groups<1>(main, out, col, with8, x, b); break;
          case 2: x = math_groups<2>(main, out, col, with8, x, b); break;
          case 3: x = math_groups<3>(main, out, col, with8, x, b); break;
          case 4: x = math_groups<4>(main, out, col, with8, x, b); break;
          case 5: x = math_groups<5>(main, out, col, with8, x, b); break;
          default: x = math_groups<6>(main, out, col, with8, x, b); break;
        }
      }
#endif
      for (; x < b; x++) {
        const uint32_t e = main[x];
        out[x] = col[size_t(msel[e >> 8]) + (e & 0xFF)];
      }
    } else {
      const uint32_t g0 = memo.gen[0], g1 = memo.gen[1];
      for (int x = a; x < b; x++) {
        const uint32_t e = main[x];
        const int k = msel[e >> 8] + int(e & 0xFF);
        out[x] = memo.get(k, k & 256 ? g1 : g0);
      }
    }
  }
  if (wide_spans) ppu_cache_counts_mut().compose_wide += wide_spans;
}

// The line's window spans and colour tables, then its columns: spans that
// all keep their colours and take colour math with the fixed colour or none,
// from complete tables outside mode 0, straight from the wide lookups;
// every other line by compose_spans.
template <bool Direct>
void compose_line(const Ppu *p, const FastLine &c, int line, uint32_t *out) {
  const PpuRegs &r = p->regs;
  PpuSpanList s;
  layer_spans(p, c, 5, line, true, &s);
  const bool subtract = (r.cgadsub & 0x80) != 0;
  const bool halve = (r.cgadsub & 0x40) != 0;
  const uint16_t fixed = r.fixed_color;
  const int mode = r.bgmode & 7;
  const uint16_t *msel = math_select(mode, r.cgadsub);
  // Output colours of plain and fixed-colour pixels are remembered by CGRAM
  // index.
  ColourMemo &memo = g_colour_memo;
  memo.bt = p->bright_table;
  memo.ht = p->half_table;
  memo.fr = fixed & 31;
  memo.fg = (fixed >> 5) & 31;
  memo.fb = (fixed >> 10) & 31;
  memo.halve = halve;
  memo.subtract = subtract;
  const uint32_t plain_key = uint32_t(r.inidisp & 15);
  const uint32_t math_key = plain_key | uint32_t(fixed & 0x7FFF) << 4 | (halve ? 1u << 19 : 0) | (subtract ? 1u << 20 : 0);
  memo.sync(p, plain_key, math_key);
#if defined(QM_PPU_WIDE)
  const bool some_math = (r.cgadsub & 0x3F) != 0;
  if (!Direct && mode != 0 && !(r.cgwsel & 0xC0) && !((r.cgwsel & 2) && some_math) && memo.complete[0] &&
      (memo.complete[1] || !some_math) && (ppu_cache_switches() & kPpuCacheComposeLean) && ppu_cache_wide()) {
    const int left = c.left, right = c.right;
    const int math_sel = (r.cgwsel >> 4) & 3;
    const uint16_t *main = p->main_line + kPpuLineOrigin;
    const uint32_t *col = memo.colour;
    uint32_t spans = 0;
    for (int i = 0; i < s.count; i++) {
      int a = s.bound[i], b = s.bound[i + 1];
      if (a < -left) a = -left;
      if (b > 256 + right) b = 256 + right;
      if (a >= b) continue;
      const bool math = some_math && !window_selects(math_sel, (s.mask >> i) & 1);
      const int n = b - a;
      memo.read[0] += uint32_t(n);
      spans++;
      if (math) {
        memo.read[1] += uint32_t(n);
        if (n >= 16) {
          math_colours_wide(main + a, out + a, n, col, g_math_select.by_layer);
        } else {
          for (int x = a; x < b; x++) out[x] = col[size_t(msel[main[x] >> 8]) + (main[x] & 0xFF)];
        }
      } else if (n >= 8) {
        colours_wide(main + a, out + a, n, col);
      } else {
        for (int x = a; x < b; x++) out[x] = col[main[x] & 0xFF];
      }
    }
    ppu_cache_counts_mut().compose_wide += spans;
    ppu_cache_counts_mut().compose_lean++;
    return;
  }
#endif
  compose_spans<Direct>(p, c, s, msel, out);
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
  render_screen(p, c, line, screen, false);
}

void ppu_render_line_fast(Ppu *p, int line) {
  uint32_t *row = row_of(p, line);
  const PpuRegs &r = p->regs;
  const int maxm = p->margin_max;
  if (forced_blank_row(p, row)) return;
  const int mode = r.bgmode & 7;
  const bool direct = (r.cgwsel & 1) && (mode == 3 || mode == 4 || mode == 7);
  FastLine &c = g_fast_line;
  start_line(p, c, direct ? g_direct_pal : nullptr);
  if (mode == 7) mode7_line_setup(p, line);
  bool use_sub = ((r.cgwsel & 0x30) != 0x30) && (r.cgwsel & 2) && (r.cgadsub & 0x3F);
  c.m7_once = !(use_sub && r.ts);
  render_screen(p, c, line, 0, true);
  if (use_sub) {
    if (r.ts)
      render_screen(p, c, line, 1, true);
    else
      fill_entries(p->sub_line, maxm, 0x0500);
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
