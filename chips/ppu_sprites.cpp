// Sprite evaluation and fetch per line, and the per-frame tracking of sprite
// movement kept for the widescreen edge clip.
#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define QM_PPU_WIDE 1
#endif

#include "chips/ppu.h"
#include "chips/ppu_internal.h"
#include "chips/ppu_vram_cache.h"

namespace {

// (width, height) of the small and the large sprite for each OBSEL size.
const uint8_t kSpriteDims[8][2][2] = {
    {{8, 8}, {16, 16}},   {{8, 8}, {32, 32}},   {{8, 8}, {64, 64}},   {{16, 16}, {32, 32}},
    {{16, 16}, {64, 64}}, {{32, 32}, {64, 64}}, {{16, 32}, {32, 64}}, {{16, 32}, {32, 32}},
};

}  // namespace

void ppu_sprite_dims(int obsel_size, bool large, int *width, int *height) {
  const uint8_t *d = kSpriteDims[obsel_size & 7][large ? 1 : 0];
  *width = d[0];
  *height = d[1];
}

namespace {

inline void sprite_dims(const Ppu *p, int k, int *w, int *h) {
  const bool large = (p->oam_high_table[k >> 2] >> ((k & 3) * 2 + 1)) & 1;
  ppu_sprite_dims(p->regs.obsel >> 5, large, w, h);
}

// The eight pixels of a sliver (pixel bytes, left one lowest, 0 =
// see-through) over eight line entries: every pixel that shows replaces its
// entry with tag + pixel, the rest are kept. One blend for the whole sliver,
// no branch per pixel.
inline void merge_sliver(uint16_t *dst, uint64_t pixels, uint16_t tag) {
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  const __m128i px = _mm_unpacklo_epi8(_mm_cvtsi64_si128(static_cast<long long>(pixels)), zero);
  const __m128i clear = _mm_cmpeq_epi16(px, zero);
  const __m128i drawn = _mm_add_epi16(px, _mm_set1_epi16(static_cast<short>(tag)));
  const __m128i kept = _mm_loadu_si128(reinterpret_cast<const __m128i *>(dst));
  const __m128i out = _mm_or_si128(_mm_and_si128(clear, kept), _mm_andnot_si128(clear, drawn));
  _mm_storeu_si128(reinterpret_cast<__m128i *>(dst), out);
#else
  for (int i = 0; i < 8; i++) {
    const uint16_t v = static_cast<uint16_t>((pixels >> (8 * i)) & 0xFF);
    if (v) dst[i] = static_cast<uint16_t>(tag + v);
  }
#endif
}

// A sliver at line entry `at`, which may hang over either end of the line:
// whole slivers merge at once, the ones at an edge pixel by pixel.
inline void place_sliver(uint16_t *line, int at, uint64_t pixels, uint16_t tag) {
  if (at >= 0 && at + 8 <= kPpuLineEntries) {
    merge_sliver(line + at, pixels, tag);
    return;
  }
  if (!pixels) return;
  for (int j = 0; j < 8; j++) {
    const int v = int(pixels >> (8 * j)) & 0xFF;
    if (!v) continue;
    const int idx = at + j;
    if (idx < 0 || idx >= kPpuLineEntries) continue;
    line[idx] = static_cast<uint16_t>(tag + v);
  }
}

// A sliver's pixel bytes from its tile row's two plane words (t: the plane
// table for its flip).
inline uint64_t sliver_pixels(const uint64_t *t, uint16_t w0, uint16_t w1) {
  return t[w0 & 0xFF] | (t[w0 >> 8] << 1) | (t[w1 & 0xFF] << 2) | (t[w1 >> 8] << 3);
}

// The same from the tile row's first word in VRAM, its planes read as bytes
// (a word's low byte first), one load each.
static_assert(std::endian::native == std::endian::little, "the plane reads take a VRAM word's low byte first");
inline uint64_t sliver_pixels_at(const uint64_t *t, const uint16_t *row) {
  const uint8_t *b = reinterpret_cast<const uint8_t *>(row);
  return t[b[0]] | (t[b[1]] << 1) | (t[b[16]] << 2) | (t[b[17]] << 3);
}

// The line entry base of a sprite by its attribute bits 9-13 (palette and
// priority): the priority class, the layer (4, or 6 for the palettes that
// never take colour math) and the palette's first CGRAM index.
struct SpriteTags {
  uint16_t tag[32];
  constexpr SpriteTags() : tag{} {
    for (int i = 0; i < 32; i++) {
      const int pal = i & 7, prio = i >> 3;
      tag[i] = static_cast<uint16_t>(((prio * 4 + 2) << 12) | ((pal < 4 ? 6 : 4) << 8) | (128 + 16 * pal));
    }
  }
};
constexpr SpriteTags kSpriteTags;

inline int sprite_x(const Ppu *p, int k) {
  int x = (p->oam_low[2 * k] & 0xFF) | (((p->oam_high_table[k >> 2] >> ((k & 3) * 2)) & 1) << 8);
  if (x >= 256 + p->margin_right) x -= 512;
  return x;
}

// Entry k's plan from the OAM (bank: the decoded rows of each name table's
// first tile row); returns whether the entry is listed on its lines
// (entries wholly left of the picture are never taken, on any line).
[[gnu::always_inline]] inline bool plan_entry(Ppu *p, int k, const int *bank) {
  const int left = p->margin_left, right = p->margin_right;
  int w, h;
  sprite_dims(p, k, &w, &h);
  const int x = sprite_x(p, k);
  const uint16_t attr = p->oam_low[2 * k + 1];
  const bool hflip = (attr & 0x4000) != 0;
  const bool listed = x + w > -left;
  PpuObjPlan &e = p->obj_table_plan[k];
  e.h = static_cast<uint8_t>(h);
  e.sy = static_cast<uint8_t>(p->oam_low[2 * k] >> 8);
  // Only the columns of the sprite inside -left - 8 < col < 256 + right.
  int c0 = 0, c1 = w;
  if (x <= -left - 8) c0 = ((-left - 8 - x) / 8 + 1) * 8;
  if (x + w > 256 + right) c1 = std::max(0, 256 + right - x);
  e.slivers = static_cast<uint8_t>(c0 < c1 ? (c1 - c0 + 7) >> 3 : 0);
  e.at = static_cast<int16_t>(x + c0 + kPpuLineOrigin);
  e.tcol = static_cast<int16_t>((attr & 0xFF) + (hflip ? (w - 1 - c0) >> 3 : c0 >> 3));
  e.tag = kSpriteTags.tag[(attr >> 9) & 31];
  e.tile = static_cast<uint8_t>(attr & 0xFF);
  e.flags = static_cast<uint8_t>((listed ? kPpuObjPlanListed : 0) | (hflip ? kPpuObjPlanHFlip : 0) |
                                 ((attr & 0x8000) ? kPpuObjPlanVFlip : 0) | ((attr & 0x100) ? kPpuObjPlanSecond : 0));
  const int n = e.slivers, tc = e.tcol & 15;
  const int first = hflip ? tc - n + 1 : tc;
  const bool whole = (n == 1 || n == 2 || n == 4 || n == 8) && first >= 0 && first + n <= 16 && e.at >= 0 &&
                     e.at + 8 * n <= kPpuLineEntries && ((attr & 0xFF) >> 4) + ((h - 1) >> 3) <= 15;
  e.row0 = bank[(attr >> 8) & 1] + ((attr & 0xFF) >> 4) * 128 + (whole ? first : 0);
  e.first = static_cast<uint8_t>(whole ? first : 0);
  int kind = n == 1 ? kPpuObjKindOne : n == 2 ? kPpuObjKindTwo : n == 4 ? kPpuObjKindFour : kPpuObjKindEight;
  if (hflip) kind |= kPpuObjKindFlip;
  e.kind = static_cast<uint8_t>(whole ? kind : int(kPpuObjKindEach));
  e.lane = static_cast<uint8_t>(whole && n <= 2 && e.at + 32 <= kPpuLineEntries ? kind : 0);
  const bool vflip = (attr & 0x8000) != 0;
  e.vmask = static_cast<int8_t>(vflip ? -1 : 0);
  e.vadd = static_cast<uint8_t>(vflip ? h : 0);
  e.row0 += 16 * e.vadd;
  return listed;
}

// The decoded rows of each name table's first tile row, for plan_entry.
inline void plan_banks(const Ppu *p, int *bank) {
  const int name_base = (p->regs.obsel & 7) * 8192;
  const int name_second = name_base + (((p->regs.obsel >> 3) & 3) + 1) * 4096;
  bank[0] = ((name_base >> 8) & 0x70) * 128;
  bank[1] = ((name_second >> 8) & 0x70) * 128;
}

// The lines a listed entry's plan covers: sy .. sy + h - 1 round line 255
// to 0 (half the height with object interlace).
inline int plan_lines(const Ppu *p, const PpuObjPlan &e) { return p->obj_table_interlace ? e.h / 2 : e.h; }

// Sets (on) or clears entry k's bit on the lines of its plan.
void mark_entry(Ppu *p, int k, bool on) {
  const PpuObjPlan &e = p->obj_table_plan[k];
  const uint64_t bit = uint64_t(1) << (k & 63);
  const int half = k >> 6, h = plan_lines(p, e);
  for (int i = 0, y = e.sy; i < h; i++, y = (y + 1) & 255) {
    uint64_t &v = p->obj_table_lines[y][half];
    v = on ? (v | bit) : (v & ~bit);
  }
}

// The entries whose OAM words or high bits differ from the table's copy, as
// 128 bits; returns their number, or a number above `most` once it is
// passed (the bits then incomplete).
int changed_entries(const Ppu *p, uint64_t *changed, int most) {
  changed[0] = changed[1] = 0;
  int n = 0;
  // Four entries at a time (16 bytes of the low table, one of the high).
  for (int q = 0; q < 32; q++) {
    uint64_t was[2], now[2];
    std::memcpy(was, p->obj_table_oam_low + 8 * q, 16);
    std::memcpy(now, p->oam_low + 8 * q, 16);
    const uint32_t high = uint32_t(p->obj_table_oam_high[q] ^ p->oam_high_table[q]);
    if (!((was[0] ^ now[0]) | (was[1] ^ now[1]) | high)) continue;
    for (int j = 0; j < 4; j++) {
      const uint32_t low = uint32_t((was[j >> 1] ^ now[j >> 1]) >> (32 * (j & 1)));
      if (!low && !((high >> (2 * j)) & 3)) continue;
      const int k = 4 * q + j;
      changed[k >> 6] |= uint64_t(1) << (k & 63);
      n++;
    }
    if (n > most) return n;
  }
  return n;
}

// Brings the sprite line table up to date with the OAM, the size select and
// the margins; most lines find it current after one compare. With only the
// OAM changed, and in few entries, only those entries are planned again.
[[gnu::noinline]] void refresh_sprite_table_slow(Ppu *p, uint32_t frame) {
  const uint8_t size = static_cast<uint8_t>(p->regs.obsel >> 5);
  const uint8_t interlace = (p->regs.setini & 2) ? 1 : 0;
  const uint8_t names = static_cast<uint8_t>(p->regs.obsel & 0x1F);
  if (p->obj_table_valid && p->obj_table_size == size && p->obj_table_names == names &&
      p->obj_table_interlace == interlace &&
      p->obj_table_left == p->margin_left && p->obj_table_right == p->margin_right) {
    // The OAM as it was when last compared: no write since in this frame.
    if ((ppu_cache_switches() & kPpuCacheObjLists) && p->obj_table_changes == p->oam_changes &&
        p->obj_table_frame == frame)
      return;
    p->obj_table_changes = p->oam_changes;
    p->obj_table_frame = frame;
    uint64_t changed[2];
    // (with more than kPatchMost changed the table is made afresh)
    constexpr int kPatchMost = 32;
    const int n = changed_entries(p, changed, kPatchMost);
    if (!n) return;
    if (n <= kPatchMost && (ppu_cache_switches() & kPpuCacheObjPatch)) {
      ppu_cache_counts_mut().obj_patches++;
      int bank[2];
      plan_banks(p, bank);
      for (int h = 0; h < 2; h++)
        for (uint64_t m = changed[h]; m; m &= m - 1) {
          const int k = 64 * h + __builtin_ctzll(m);
          if (p->obj_table_plan[k].flags & kPpuObjPlanListed) mark_entry(p, k, false);
          if (plan_entry(p, k, bank)) mark_entry(p, k, true);
        }
      std::memcpy(p->obj_table_oam_low, p->oam_low, sizeof p->oam_low);
      std::memcpy(p->obj_table_oam_high, p->oam_high_table, sizeof p->oam_high_table);
      return;
    }
  }
  ppu_cache_counts_mut().obj_builds++;
  p->obj_table_valid = 1;
  p->obj_table_changes = p->oam_changes;
  p->obj_table_frame = frame;
  p->obj_table_size = size;
  p->obj_table_names = names;
  p->obj_table_interlace = interlace;
  p->obj_table_left = p->margin_left;
  p->obj_table_right = p->margin_right;
  std::memcpy(p->obj_table_oam_low, p->oam_low, sizeof p->oam_low);
  std::memcpy(p->obj_table_oam_high, p->oam_high_table, sizeof p->oam_high_table);
  std::memset(p->obj_table_lines, 0, sizeof p->obj_table_lines);
  int bank[2];
  plan_banks(p, bank);
  for (int k = 0; k < 128; k++) {
    if (!plan_entry(p, k, bank)) continue;
    const PpuObjPlan &e = p->obj_table_plan[k];
    // The entry's lines as the lines where its bit flips on and off; the
    // running flips below make the sets.
    const uint64_t bit = uint64_t(1) << (k & 63);
    const int end = e.sy + plan_lines(p, e);
    p->obj_table_lines[e.sy][k >> 6] ^= bit;
    if (end > 256) {
      p->obj_table_lines[0][k >> 6] ^= bit;
      p->obj_table_lines[end - 256][k >> 6] ^= bit;
    } else if (end < 256) {
      p->obj_table_lines[end][k >> 6] ^= bit;
    }
  }
  for (int y = 1; y < 256; y++) {
    p->obj_table_lines[y][0] ^= p->obj_table_lines[y - 1][0];
    p->obj_table_lines[y][1] ^= p->obj_table_lines[y - 1][1];
  }
}

// The table found current (the usual line) without a call: nothing it was
// made from moved since it was last found current in this frame.
inline void refresh_sprite_table(Ppu *p) {
  const uint32_t frame = ppu_cache_frame(p);
  if (p->obj_table_valid && p->obj_table_frame == frame && p->obj_table_changes == p->oam_changes &&
      (ppu_cache_switches() & kPpuCacheObjLists) && p->obj_table_size == (p->regs.obsel >> 5) &&
      p->obj_table_names == (p->regs.obsel & 0x1F) && p->obj_table_interlace == ((p->regs.setini >> 1) & 1) &&
      p->obj_table_left == p->margin_left && p->obj_table_right == p->margin_right)
    return;
  refresh_sprite_table_slow(p, frame);
}

// The decoded sprite rows, asked of the cache only when something it goes
// by moved since the last ask (its syncs count any bringing up to date, for
// whatever PPU).
struct RowsAsked {
  const Ppu *ppu = nullptr;
  uint32_t changes = 0, frame = 0, syncs = 0;
  int base = -1, second = -1;
  const uint64_t *rows = nullptr;
};
RowsAsked g_rows_asked;

inline const uint64_t *sprite_rows(const Ppu *p, int base, int second) {
  RowsAsked &m = g_rows_asked;
  const uint32_t frame = ppu_cache_frame(p);
  if (m.ppu == p && m.changes == p->vram_changes && m.frame == frame && m.syncs == ppu_sprite_rows_syncs() &&
      m.base == base && m.second == second)
    return m.rows;
  m.rows = ppu_sprite_rows(p, base, second);
  m.ppu = p;
  m.changes = p->vram_changes;
  m.frame = frame;
  m.syncs = ppu_sprite_rows_syncs();
  m.base = base;
  m.second = second;
  return m.rows;
}

// One listed sprite's row as drawn from the decoded rows: where its
// slivers' pixels are, which line entries they cover, and how many of them
// the time budget leaves.
struct RowDraw {
  const uint64_t *rr;  // the decoded row r of the sprite's 16-tile table row
  int tcol, n, at;
  bool hflip, over;
  uint16_t tag;
};

// Sets d up for sprite e on line y; false when it draws nothing.
[[gnu::always_inline]] inline bool row_draw(const Ppu *p, const PpuObjPlan &e, int y, const uint64_t *rows,
                                            int name_base, int name_second, bool obj_interlace, bool no_limits,
                                            int *slivers, RowDraw *d) {
  if (!e.slivers) return false;
  int r = (y - e.sy) & 255;
  if (obj_interlace) r = p->interlace_field == 0 ? r * 2 + 1 : r * 2;
  if (e.flags & kPpuObjPlanVFlip) r = e.h - 1 - r;
  const int base = (e.flags & kPpuObjPlanSecond) ? name_second : name_base;
  const int row_addr = base + 16 * ((e.tile + 16 * (r >> 3)) & 0xF0) + (r & 7);
  d->rr = rows + ((row_addr >> 8) & 127) * 128 + (row_addr & 7) * 16;
  d->hflip = (e.flags & kPpuObjPlanHFlip) != 0;
  d->tag = e.tag;
  d->tcol = e.tcol;
  d->at = e.at;
  int n = e.slivers;
  d->over = false;
  if (!no_limits && *slivers + n > 34) {
    n = 34 - *slivers;
    d->over = true;
  }
  *slivers += n;
  d->n = n;
  return true;
}

// The slivers of d one at a time.
[[gnu::always_inline]] inline void draw_row_slivers(uint16_t *line, const RowDraw &d) {
  int tcol = d.tcol, at = d.at;
  const int tstep = d.hflip ? -1 : 1;
  if (at >= 0 && at + 8 * d.n <= kPpuLineEntries) {
    for (int i = 0; i < d.n; i++, tcol += tstep, at += 8) {
      uint64_t pixels = d.rr[tcol & 15];
      if (!pixels) continue;  // a see-through sliver leaves the line as it is
      if (d.hflip) pixels = __builtin_bswap64(pixels);
      merge_sliver(line + at, pixels, d.tag);
    }
    return;
  }
  for (int i = 0; i < d.n; i++, tcol += tstep, at += 8) {
    uint64_t pixels = d.rr[tcol & 15];
    if (d.hflip) pixels = __builtin_bswap64(pixels);
    place_sliver(line, at, pixels, d.tag);
  }
}

// The listed sprites li = count - 1 .. 0 from the decoded rows; returns
// whether a sliver was drawn (time over set where the budget ran out).
int draw_listed(Ppu *p, int y, const uint8_t *list, int count, const uint64_t *rows, int name_base, int name_second,
                bool no_limits) {
  const bool obj_interlace = p->obj_table_interlace != 0;
  int slivers = 0, drawn = 0;
  for (int li = count - 1; li >= 0; li--) {
    RowDraw d;
    if (!row_draw(p, p->obj_table_plan[list[li]], y, rows, name_base, name_second, obj_interlace, no_limits, &slivers,
                  &d))
      continue;
    if (d.n > 0) drawn = 1;
    draw_row_slivers(p->obj_line, d);
    if (d.over) {
      p->time_over = 1;
      break;
    }
  }
  return drawn;
}

#if defined(QM_PPU_WIDE)
// Sixteen pixel bytes over sixteen line entries, as merge_sliver does eight.
[[gnu::target("avx2"), gnu::always_inline]] inline void merge16(uint16_t *dst, __m128i pixels, __m256i tag) {
  const __m256i px = _mm256_cvtepu8_epi16(pixels);
  const __m256i clear = _mm256_cmpeq_epi16(px, _mm256_setzero_si256());
  const __m256i kept = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(dst));
  _mm256_storeu_si256(reinterpret_cast<__m256i *>(dst),
                      _mm256_blendv_epi8(_mm256_add_epi16(px, tag), kept, clear));
}

// A row of 1, 2, 4 or 8 slivers side by side in the decoded rows and inside
// the line (its plan's `kind`, `n` slivers of it drawn) merged by whole
// registers; false for a row of another kind.
[[gnu::target("avx2"), gnu::always_inline]] inline bool merge_row_kind(uint16_t *dst, const uint64_t *src, int kind,
                                                                      int n, uint16_t t) {
  const __m256i tag = _mm256_set1_epi16(static_cast<short>(t));
  const __m128i rev16 = _mm_setr_epi8(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
  const __m256i rev32 = _mm256_setr_epi8(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10,
                                         9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
  switch (kind) {
    case kPpuObjKindOne:
      if (src[0]) merge_sliver(dst, src[0], t);
      return true;
    case kPpuObjKindOne | kPpuObjKindFlip:
      if (src[0]) merge_sliver(dst, __builtin_bswap64(src[0]), t);
      return true;
    case kPpuObjKindTwo:
      merge16(dst, _mm_loadu_si128(reinterpret_cast<const __m128i *>(src)), tag);
      return true;
    case kPpuObjKindTwo | kPpuObjKindFlip:
      merge16(dst, _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(src)), rev16), tag);
      return true;
    case kPpuObjKindFour:
    case kPpuObjKindEight:
      for (int part = 0; part < n; part += 4, src += 4, dst += 32) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(src));
        if (_mm256_testz_si256(v, v)) continue;
        merge16(dst, _mm256_castsi256_si128(v), tag);
        merge16(dst + 16, _mm256_extracti128_si256(v, 1), tag);
      }
      return true;
    case kPpuObjKindFour | kPpuObjKindFlip:
    case kPpuObjKindEight | kPpuObjKindFlip:
      // Flipped, the row's first 32 pixels are its last 32 bytes reversed.
      src += n - 4;
      for (int part = 0; part < n; part += 4, src -= 4, dst += 32) {
        __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(src));
        if (_mm256_testz_si256(v, v)) continue;
        v = _mm256_permute4x64_epi64(_mm256_shuffle_epi8(v, rev32), 0x4E);
        merge16(dst, _mm256_castsi256_si128(v), tag);
        merge16(dst + 16, _mm256_extracti128_si256(v, 1), tag);
      }
      return true;
    default:
      return false;
  }
}

// The 32-entry merge of a plan's lane (kinds One and Two, flipped or not;
// the tables, indexed by kind, hold Four too): the row's 32 bytes from its
// first sliver in memory order are put in screen order by a dword
// permutation (the slivers' order) and a byte shuffle within each sliver
// (the pixels' order), and the bytes past the row's slivers are cleared, so
// that they keep their entries.
struct LaneTables {
  alignas(32) int32_t perm[16][8];
  alignas(32) int8_t shuf[16][32];
  alignas(32) int8_t mask[16][32];
  constexpr LaneTables() : perm{}, shuf{}, mask{} {
    for (int kind = 0; kind < 16; kind++) {
      const int base = kind & 7, flip = (kind & 8) != 0;
      const int n = base == kPpuObjKindOne ? 1 : base == kPpuObjKindTwo ? 2 : 4;
      for (int j = 0; j < 4; j++) {
        const int from = flip && j < n ? n - 1 - j : j;
        perm[kind][2 * j] = 2 * from;
        perm[kind][2 * j + 1] = 2 * from + 1;
      }
      for (int i = 0; i < 32; i++) {
        shuf[kind][i] = static_cast<int8_t>(flip ? (i & ~7) + 7 - (i & 7) : i) & 15;
        mask[kind][i] = static_cast<int8_t>(i < 8 * n ? -1 : 0);
      }
    }
  }
};
constexpr LaneTables kLanes;

// 32 decoded pixel bytes merged onto the 32 entries at dst: each byte that
// is not 0 becomes the entry, with the row's tag added.
[[gnu::target("avx2"), gnu::always_inline]] inline void merge_row32(uint16_t *dst, __m256i v, uint16_t t) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i tag = _mm256_set1_epi16(static_cast<short>(t));
  const __m256i lo = _mm256_cvtepu8_epi16(_mm256_castsi256_si128(v));
  const __m256i hi = _mm256_cvtepu8_epi16(_mm256_extracti128_si256(v, 1));
  const __m256i keep_lo = _mm256_cmpeq_epi16(lo, zero), keep_hi = _mm256_cmpeq_epi16(hi, zero);
  __m256i *const d = reinterpret_cast<__m256i *>(dst);
  _mm256_storeu_si256(d, _mm256_blendv_epi8(_mm256_add_epi16(lo, tag), _mm256_loadu_si256(d), keep_lo));
  _mm256_storeu_si256(d + 1, _mm256_blendv_epi8(_mm256_add_epi16(hi, tag), _mm256_loadu_si256(d + 1), keep_hi));
}

// A row with a lane merged onto the 32 entries at dst from the decoded
// bytes at src.
[[gnu::target("avx2"), gnu::always_inline]] inline void merge_lane(uint16_t *dst, const uint64_t *src, int lane,
                                                                  uint16_t t) {
  __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(src));
  v = _mm256_permutevar8x32_epi32(v, _mm256_load_si256(reinterpret_cast<const __m256i *>(kLanes.perm[lane])));
  v = _mm256_shuffle_epi8(v, _mm256_load_si256(reinterpret_cast<const __m256i *>(kLanes.shuf[lane])));
  v = _mm256_and_si256(v, _mm256_load_si256(reinterpret_cast<const __m256i *>(kLanes.mask[lane])));
  if (_mm256_testz_si256(v, v)) return;
  merge_row32(dst, v, t);
}

// The sprites of the line straight from its set (rot: the set rotated so
// that bit 0 is the first sprite; the `skip` highest are past the range
// limit), drawn from the last to the first as draw_listed does; a row of 1,
// 2, 4 or 8 slivers side by side in the decoded rows and inside the line
// (its plan's kind) merges by whole registers, by its lane where it has one
// and the budget leaves it whole. With the sprite limits;
// draw_set_free draws the set without them.
template <bool Interlace>
[[gnu::target("avx2,popcnt")]] int draw_set_wide(Ppu *p, int y, const uint64_t *halves, int first,
                                                  const uint64_t *rows, int name_base, int name_second) {
  int count = __builtin_popcountll(halves[0]) + __builtin_popcountll(halves[1]);
  // The first 32 of them are taken; more is a range over.
  int skip = 0;
  if (count > 32) {
    p->range_over = 1;
    skip = count - 32;
    count = 32;
  }
  ppu_cache_counts_mut().row_slivers += uint64_t(count);
  // The decoded rows of each name table's first tile row.
  const uint64_t *const bank[2] = {rows + ((name_base >> 8) & 0x70) * 128, rows + ((name_second >> 8) & 0x70) * 128};
  const int iadd = (Interlace && p->interlace_field == 0) ? 1 : 0;
  uint16_t *const line = p->obj_line;
  const PpuObjPlan *const plans = p->obj_table_plan;
  const int lanes_on = (ppu_cache_switches() & kPpuCacheObjLanes) ? 15 : 0;
  int slivers = 0, drawn = 0, lanes = 0;
  for (int h = 1; h >= 0; h--) {
    for (uint64_t m = halves[h]; m;) {
      const int bit = 63 - __builtin_clzll(m);
      m ^= uint64_t(1) << bit;
      if (skip) {
        skip--;
        continue;
      }
      const PpuObjPlan &e = plans[(first + 64 * h + bit) & 127];
      int n = e.slivers;
      if (!n) continue;
      int r = (y - e.sy) & 255;
      if (Interlace) r = r * 2 + iadd;
      const int rm = r ^ e.vmask;
      r = rm + e.vadd;
      int kind = e.kind;
      bool over = false;
      if (slivers + n > 34) {
        n = 34 - slivers;
        over = true;
        kind = kPpuObjKindEach;
      }
      slivers += n;
      if (n > 0) drawn = 1;
      uint16_t *dst = line + e.at;
      const uint64_t *src = rows + e.row0 + 16 * rm;
      if (!over && (e.lane & lanes_on)) {
        lanes++;
        merge_lane(dst, src, e.lane, e.tag);
      } else if (!merge_row_kind(dst, src, kind, n, e.tag)) {
        RowDraw d;
        d.rr = bank[(e.flags >> 2) & 1] + (((e.tile >> 4) + (r >> 3)) & 15) * 128 + (r & 7) * 16;
        d.tcol = e.tcol;
        d.n = n;
        d.at = e.at;
        d.hflip = (e.flags & kPpuObjPlanHFlip) != 0;
        d.over = over;
        d.tag = e.tag;
        draw_row_slivers(line, d);
      }
      if (over) {
        p->time_over = 1;
        ppu_cache_counts_mut().row_lanes += uint64_t(lanes);
        return drawn;
      }
    }
  }
  ppu_cache_counts_mut().row_lanes += uint64_t(lanes);
  return drawn;
}

// One sprite row of any kind but four slivers, drawn whole (no time budget
// cuts it) and not by its lane: kept out of the line loop below so that the
// common rows stay short.
// (rm: the sprite's row before its vertical flip's vadd)
[[gnu::target("avx2"), gnu::noinline]] void draw_free_row(uint16_t *line, const PpuObjPlan &e, int rm,
                                                         const uint64_t *rows, const uint64_t *const *bank) {
  uint16_t *dst = line + e.at;
  const uint64_t *src = rows + e.row0 + 16 * rm;
  if (merge_row_kind(dst, src, e.kind, e.slivers, e.tag)) return;
  const int r = rm + e.vadd;
  RowDraw d;
  d.rr = bank[(e.flags >> 2) & 1] + (((e.tile >> 4) + (r >> 3)) & 15) * 128 + (r & 7) * 16;
  d.tcol = e.tcol;
  d.n = e.slivers;
  d.at = e.at;
  d.hflip = (e.flags & kPpuObjPlanHFlip) != 0;
  d.over = false;
  d.tag = e.tag;
  draw_row_slivers(line, d);
}

// draw_set_wide without the sprite limits: every sprite of the set is drawn
// whole, so there is no range, no time budget and no cut row; a row of four
// slivers side by side (the usual 32-pixel sprite) merges inline, and with
// Lanes (kPpuCacheObjLanes) so does a row with a lane; the others are drawn
// in draw_free_row.
template <bool Interlace, bool Lanes>
[[gnu::target("avx2,popcnt")]] int draw_set_free(Ppu *p, int y, const uint64_t *halves, int first,
                                                  const uint64_t *rows, int name_base, int name_second) {
  ppu_cache_counts_mut().row_slivers +=
      uint64_t(__builtin_popcountll(halves[0]) + __builtin_popcountll(halves[1]));
  const __m256i rev32 = _mm256_setr_epi8(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10,
                                         9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
  const uint64_t *const bank[2] = {rows + ((name_base >> 8) & 0x70) * 128, rows + ((name_second >> 8) & 0x70) * 128};
  const int iadd = (Interlace && p->interlace_field == 0) ? 1 : 0;
  uint16_t *const line = p->obj_line;
  const PpuObjPlan *const plans = p->obj_table_plan;
  int drawn = 0, lanes = 0;
  for (int h = 1; h >= 0; h--) {
    const int off = first + 64 * h;
    for (uint64_t m = halves[h]; m;) {
      const int bit = 63 - __builtin_clzll(m);
      m ^= uint64_t(1) << bit;
      const PpuObjPlan &e = plans[(off + bit) & 127];
      int r = (y - e.sy) & 255;
      if (Interlace) r = r * 2 + iadd;
      r ^= e.vmask;
      const int kind = e.kind;
      if ((kind & ~kPpuObjKindFlip) != kPpuObjKindFour) {
        // (an entry with no sliver in reach has the kind drawn sliver by
        // sliver, and draws nothing)
        if (!e.slivers) continue;
        drawn = 1;
        if (Lanes && e.lane) {
          lanes++;
          merge_lane(line + e.at, rows + e.row0 + 16 * r, e.lane, e.tag);
        } else {
          draw_free_row(line, e, r, rows, bank);
        }
        continue;
      }
      drawn = 1;
      __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(rows + e.row0 + 16 * r));
      if (_mm256_testz_si256(v, v)) continue;
      // Flipped, the row's 32 pixels are its 32 bytes reversed.
      if (kind & kPpuObjKindFlip) v = _mm256_permute4x64_epi64(_mm256_shuffle_epi8(v, rev32), 0x4E);
      merge_row32(line + e.at, v, e.tag);
    }
  }
  if (Lanes) ppu_cache_counts_mut().row_lanes += uint64_t(lanes);
  return drawn;
}
#endif

}  // namespace

namespace {
// The sprites of the line one listed entry at a time (without the wide
// kernels, or without the decoded rows).
[[gnu::noinline]] int evaluate_listed(Ppu *p, int y, const uint64_t *halves, int first, const uint64_t *rows,
                                      int name_base, int name_second, bool no_limits) {
  const bool obj_interlace = p->obj_table_interlace != 0;
  // The entries on the line, in the order from the first one round.
  uint8_t list[128];
  int count = 0;
  for (int h = 0; h < 2; h++)
    for (uint64_t m = halves[h]; m; m &= m - 1)
      list[count++] = static_cast<uint8_t>((first + 64 * h + __builtin_ctzll(m)) & 127);
  // The first 32 of them are taken (all without the limits); more is a
  // range over.
  if (count > 32 && !no_limits) {
    p->range_over = 1;
    count = 32;
  }
  if (rows) ppu_cache_counts_mut().row_slivers += uint64_t(count);
  if (rows) return draw_listed(p, y, list, count, rows, name_base, name_second, no_limits);
  int slivers = 0;
  int drawn = 0;
  uint16_t *line = p->obj_line;
  for (int li = count - 1; li >= 0; li--) {
    const PpuObjPlan &e = p->obj_table_plan[list[li]];
    if (!e.slivers) continue;
    int r = (y - e.sy) & 255;
    if (obj_interlace) r = p->interlace_field == 0 ? r * 2 + 1 : r * 2;
    if (e.flags & kPpuObjPlanVFlip) r = e.h - 1 - r;
    const bool hflip = (e.flags & kPpuObjPlanHFlip) != 0;
    const int base = (e.flags & kPpuObjPlanSecond) ? name_second : name_base;
    const uint16_t tag = e.tag;
    // The cell row steps through the rows of the sprite's 256-tile table and
    // wraps within it; the column wraps within the row of 16 tiles.
    const int row_tiles = ((e.tile + 16 * (r >> 3)) & 0xF0);
    const uint64_t *t = hflip ? ppu_planes.flipped : ppu_planes.normal;
    // Slivers of the row: the time budget cuts the row where it runs out.
    int n = e.slivers;
    bool over = false;
    if (!no_limits && slivers + n > 34) {
      n = 34 - slivers;
      over = true;
    }
    slivers += n;
    if (n > 0) drawn = 1;
    // Sprite tile column of the first sliver and its step, and the word of
    // the row's tile row in the cell row.
    const int row_addr = base + 16 * row_tiles + (r & 7);
    int tcol = e.tcol;
    const int tstep = hflip ? -1 : 1;
    int at = e.at;
    if (at >= 0 && at + 8 * n <= kPpuLineEntries) {
      for (int i = 0; i < n; i++, tcol += tstep, at += 8) {
        // The row's two words lie in one block of 16: one wrap for both.
        const uint16_t *row = p->vram + ((row_addr + 16 * (tcol & 15)) & 0x7FFF);
        if (!(row[0] | row[8])) continue;  // a see-through sliver leaves the line as it is
        merge_sliver(line + at, sliver_pixels_at(t, row), tag);
      }
    } else {
      for (int i = 0; i < n; i++, tcol += tstep, at += 8) {
        const int addr = row_addr + 16 * (tcol & 15);
        const uint16_t w0 = p->vram[addr & 0x7FFF];
        const uint16_t w1 = p->vram[(addr + 8) & 0x7FFF];
        const uint64_t pixels = sliver_pixels(t, w0, w1);
        place_sliver(line, at, pixels, tag);
      }
    }
    if (over) {
      p->time_over = 1;
      break;
    }
  }
  return drawn;
}
}  // namespace


int ppu_evaluate_sprites(Ppu *p, int y) {
  const bool no_limits = (p->render_flags & kPpuRenderNoSpriteLimits) != 0;
  const int first = (p->regs.oamadd & 0x8000) ? (p->regs.oamadd & 0xFF) / 2 : 0;
  refresh_sprite_table(p);
  const uint64_t *on_line = p->obj_table_lines[y & 255];
  if (!(on_line[0] | on_line[1])) return 0;
  const unsigned __int128 all = (static_cast<unsigned __int128>(on_line[1]) << 64) | on_line[0];
  const unsigned __int128 rot = first ? (all >> first) | (all << (128 - first)) : all;
  // The two halves of the rotated set: bit i is the entry i places after the first one.
  const uint64_t halves[2] = {static_cast<uint64_t>(rot), static_cast<uint64_t>(rot >> 64)};
  const int name_base = (p->regs.obsel & 7) * 8192;
  const int name_second = name_base + (((p->regs.obsel >> 3) & 3) + 1) * 4096;
  const bool obj_interlace = p->obj_table_interlace != 0;
  // The tile rows decoded (row r of the 16 tiles of a table row side by side).
  const uint64_t *rows =
      (ppu_cache_switches() & kPpuCacheObjRows) ? sprite_rows(p, name_base, name_second) : nullptr;
#if defined(QM_PPU_WIDE)
  if (rows && ppu_cache_wide()) {
    ppu_cache_counts_mut().row_wide++;
    if (no_limits) {
      if (ppu_cache_switches() & kPpuCacheObjLanes)
        return obj_interlace ? draw_set_free<true, true>(p, y, halves, first, rows, name_base, name_second)
                             : draw_set_free<false, true>(p, y, halves, first, rows, name_base, name_second);
      return obj_interlace ? draw_set_free<true, false>(p, y, halves, first, rows, name_base, name_second)
                           : draw_set_free<false, false>(p, y, halves, first, rows, name_base, name_second);
    }
    return obj_interlace ? draw_set_wide<true>(p, y, halves, first, rows, name_base, name_second)
                         : draw_set_wide<false>(p, y, halves, first, rows, name_base, name_second);
  }
#endif
  return evaluate_listed(p, y, halves, first, rows, name_base, name_second, no_limits);
}

#if defined(QM_PPU_WIDE)
namespace {
// The frame's tracking step for eight sprites at a time: each lane works out
// what the loop below does for one sprite.
[[gnu::target("avx2")]] void track_motion_wide(Ppu *p) {
  const __m256i k_ff = _mm256_set1_epi32(0xFF), one = _mm256_set1_epi32(1), four = _mm256_set1_epi32(4);
  const __m256i wrap_at = _mm256_set1_epi32(255 + p->margin_right), k512 = _mm256_set1_epi32(512);
  const __m256i k32 = _mm256_set1_epi32(32), zero = _mm256_setzero_si256();
  const __m256i lane = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  const __m256i high_at = _mm256_add_epi32(lane, lane);  // X bit 8 of sprite j at bit 2j of the two high bytes
  for (int g = 0; g < 16; g++) {
    const __m256i w = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p->oam_low + 16 * g));
    const int hb = p->oam_high_table[2 * g] | p->oam_high_table[2 * g + 1] << 8;
    const __m256i h = _mm256_srlv_epi32(_mm256_set1_epi32(hb), high_at);
    __m256i x = _mm256_or_si256(_mm256_and_si256(w, k_ff), _mm256_slli_epi32(_mm256_and_si256(h, one), 8));
    x = _mm256_sub_epi32(x, _mm256_and_si256(_mm256_cmpgt_epi32(x, wrap_at), k512));
    const __m256i sig = _mm256_or_si256(
        _mm256_or_si256(_mm256_slli_epi32(_mm256_and_si256(_mm256_srli_epi32(h, 1), one), 24),
                        _mm256_slli_epi32(_mm256_srli_epi32(w, 16), 8)),
        _mm256_and_si256(_mm256_srli_epi32(w, 8), k_ff));
    const __m256i seen = _mm256_and_si256(_mm256_srlv_epi32(_mm256_set1_epi32(p->track_seen[g]), lane), one);
    uint32_t *const sig_at = p->track_sig + 8 * g;
    const __m256i was_sig = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(sig_at));
    const __m256i prev = _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p->track_prev_x + 8 * g)));
    int64_t cd8;
    std::memcpy(&cd8, p->track_countdown + 8 * g, 8);
    const __m256i cd = _mm256_cvtepu8_epi32(_mm_cvtsi64_si128(cd8));
    const __m256i same = _mm256_and_si256(_mm256_cmpeq_epi32(seen, one), _mm256_cmpeq_epi32(sig, was_sig));
    const __m256i dx = _mm256_abs_epi32(_mm256_sub_epi32(x, prev));
    const __m256i moving = _mm256_and_si256(_mm256_cmpgt_epi32(dx, zero), _mm256_cmpgt_epi32(k32, dx));
    const __m256i down = _mm256_max_epi32(_mm256_sub_epi32(cd, one), zero);
    const __m256i next = _mm256_and_si256(same, _mm256_blendv_epi8(down, four, moving));
    // Back to 16- and 8-bit lanes in order.
    const __m256i x16 = _mm256_permute4x64_epi64(_mm256_packs_epi32(x, x), 0x08);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(p->track_prev_x + 8 * g), _mm256_castsi256_si128(x16));
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(sig_at), sig);
    const __m256i n16 = _mm256_permute4x64_epi64(_mm256_packs_epi32(next, next), 0x08);
    const __m128i n8 = _mm_packus_epi16(_mm256_castsi256_si128(n16), _mm256_castsi256_si128(n16));
    const int64_t out = _mm_cvtsi128_si64(n8);
    std::memcpy(p->track_countdown + 8 * g, &out, 8);
    p->track_seen[g] = 0xFF;
  }
  ppu_cache_counts_mut().track_wide++;
}
}  // namespace
#endif

void ppu_track_sprite_motion(Ppu *p, int line) {
  int m = p->track_frame;
  if (m >= 0 && line >= m && (line != 0 || m == 0)) {
    p->track_frame = static_cast<int16_t>(line);
    return;
  }
  p->track_frame = static_cast<int16_t>(line);
#if defined(QM_PPU_WIDE)
  if (ppu_cache_wide()) {
    track_motion_wide(p);
    return;
  }
#endif
  for (int k = 0; k < 128; k++) {
    int x = sprite_x(p, k);
    uint32_t sel = (p->oam_high_table[k >> 2] >> ((k & 3) * 2 + 1)) & 1;
    uint32_t sig = (sel << 24) | (uint32_t(p->oam_low[2 * k + 1]) << 8) | (p->oam_low[2 * k] >> 8);
    uint8_t bit = static_cast<uint8_t>(1u << (k & 7));
    if ((p->track_seen[k >> 3] & bit) && p->track_sig[k] == sig) {
      int dx = std::abs(x - p->track_prev_x[k]);
      if (dx == 0 || dx > 31) {
        if (p->track_countdown[k]) p->track_countdown[k]--;
      } else {
        p->track_countdown[k] = 4;
      }
    } else {
      p->track_countdown[k] = 0;
      p->track_seen[k >> 3] |= bit;
    }
    p->track_prev_x[k] = static_cast<int16_t>(x);
    p->track_sig[k] = sig;
  }
}
