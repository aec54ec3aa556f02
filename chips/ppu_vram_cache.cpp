// The decoded mode-7 plane and sprite tile rows, kept in step with VRAM by
// the words that differ from each cache's own copy of the memory.
#include "chips/ppu_vram_cache.h"

#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include "chips/ppu_internal.h"

namespace ppu_cache_state {
uint32_t switches = kPpuCacheAll;
int wide = -1;
PpuCacheCounts counts;
// A cache made in an earlier frame compares its copy before it is used
// again. A cache asked outside a line of a picture pass (ppu_run_line)
// compares it every time.
uint32_t frame = 1;
const Ppu *line_ppu = nullptr;
uint32_t bg_syncs = 0;
uint32_t obj_syncs = 0;
}  // namespace ppu_cache_state

namespace {

PpuCacheCounts &g_counts = ppu_cache_state::counts;

uint32_t frame_of(const Ppu *p) { return ppu_cache_frame(p); }

bool cpu_has_avx2() {
#if defined(__x86_64__) || defined(__i386__)
  static const bool has = __builtin_cpu_supports("avx2");
  return has;
#else
  return false;
#endif
}

#if defined(__x86_64__) || defined(__i386__)
// The first 32-word block at or after w (a multiple of 32, below hi) where
// vram and copy differ, else hi.
[[gnu::target("avx2")]] int next_change_wide(const uint16_t *copy, const uint16_t *vram, int w, int hi) {
  for (; w < hi; w += 32) {
    const __m256i *a = reinterpret_cast<const __m256i *>(vram + w);
    const __m256i *b = reinterpret_cast<const __m256i *>(copy + w);
    const __m256i diff = _mm256_or_si256(_mm256_xor_si256(_mm256_loadu_si256(a), _mm256_loadu_si256(b)),
                                         _mm256_xor_si256(_mm256_loadu_si256(a + 1), _mm256_loadu_si256(b + 1)));
    if (!_mm256_testz_si256(diff, diff)) return w;
  }
  return hi;
}
#endif

// Calls changed(w, old word, new word) for every word w in lo..hi-1 where
// vram differs from copy, after setting the copy's word; returns the number
// of words.
template <typename Changed>
uint32_t scan(uint16_t *copy, const uint16_t *vram, int lo, int hi, Changed changed) {
  g_counts.vram_scans++;
  // Brings the copy's words w0..w1-1 up to VRAM, telling `changed` of each.
  auto sync_words = [&](int w0, int w1) {
    uint32_t k = 0;
    for (int i = w0; i < w1; i++) {
      const uint16_t was = copy[i], now = vram[i];
      if (was == now) continue;
      copy[i] = now;
      changed(i, was, now);
      k++;
    }
    return k;
  };
  uint32_t n = 0;
#if defined(__x86_64__) || defined(__i386__)
  if (ppu_cache_wide()) {
    // Blocks of 32 words; lo and hi are multiples of 4096.
    for (int w = next_change_wide(copy, vram, lo, hi); w < hi; w = next_change_wide(copy, vram, w + 32, hi)) {
      n += sync_words(w, w + 32);
    }
    return n;
  }
#endif
  for (int w = lo; w < hi; w += 16) {
#if defined(__SSE2__)
    const __m128i *a = reinterpret_cast<const __m128i *>(vram + w);
    const __m128i *b = reinterpret_cast<const __m128i *>(copy + w);
    const __m128i same = _mm_and_si128(_mm_cmpeq_epi8(_mm_loadu_si128(a), _mm_loadu_si128(b)),
                                       _mm_cmpeq_epi8(_mm_loadu_si128(a + 1), _mm_loadu_si128(b + 1)));
    if (_mm_movemask_epi8(same) == 0xFFFF) continue;
#else
    if (std::memcmp(vram + w, copy + w, 32) == 0) continue;
#endif
    n += sync_words(w, w + 16);
  }
  return n;
}

// ---------------------------------------------------------------------------
// Mode-7 plane: map bytes (low bytes of words 0-16383) pick each 8 x 8
// block's tile, whose pixel bytes are the high bytes of words tile * 64 ..
// tile * 64 + 63.

struct PlaneCache {
  const Ppu *owner = nullptr;
  uint32_t changes = 0;
  uint32_t frame = 0;
  uint16_t copy[16384] = {};
  uint8_t tile_px[256][64] = {};
  bool dirty[256] = {};
};
PlaneCache g_plane_cache;
alignas(64) uint8_t g_plane[kPpuPlaneTile0 + 64 + 64];

void draw_block(int e) {
  const PlaneCache &c = g_plane_cache;
  const uint8_t *t = c.tile_px[c.copy[e] & 0xFF];
  uint8_t *at = g_plane + size_t(e >> 7) * 8 * 1024 + size_t(e & 127) * 8;
  for (int r = 0; r < 8; r++) std::memcpy(at + r * 1024, t + r * 8, 8);
  g_counts.plane_blocks++;
}

void sync_plane(const Ppu *p) {
  PlaneCache &c = g_plane_cache;
  const uint32_t frame = frame_of(p);
  if (c.owner == p && c.changes == p->vram_changes && c.frame == frame) return;
  c.owner = p;
  c.changes = p->vram_changes;
  c.frame = frame;
  bool any_tile = false;
  scan(c.copy, p->vram, 0, 16384, [&](int w, uint16_t was, uint16_t now) {
    if ((was ^ now) & 0xFF00) {
      c.tile_px[w >> 6][w & 63] = uint8_t(now >> 8);
      c.dirty[w >> 6] = true;
      any_tile = true;
    }
    // A block whose tile changed is drawn below with the others of that tile.
    if ((was ^ now) & 0xFF) draw_block(w);
  });
  if (!any_tile) return;
  std::memcpy(g_plane + kPpuPlaneTile0, c.tile_px[0], 64);
  bool all = true;
  for (bool d : c.dirty) all = all && d;
  if (all) g_counts.plane_builds++;
  for (int e = 0; e < 16384; e++)
    if (c.dirty[c.copy[e] & 0xFF]) draw_block(e);
  std::memset(c.dirty, 0, sizeof c.dirty);
}

// ---------------------------------------------------------------------------
// Sprite rows.

struct RowCache {
  const Ppu *owner = nullptr;
  uint32_t changes = 0;
  uint32_t frame = 0;
  int base = -1, second = -1;
  uint16_t copy[32768] = {};
  uint64_t rows[16384 + 4] = {};  // (four more, never set: a 32-byte read at any entry stays inside)
};
RowCache g_rows;

inline uint64_t decode_row(uint16_t w0, uint16_t w1) {
  const uint64_t *t = ppu_planes.normal;
  return t[w0 & 0xFF] | (t[w0 >> 8] << 1) | (t[w1 & 0xFF] << 2) | (t[w1 >> 8] << 3);
}

void sync_region(const Ppu *p, int lo) {
  RowCache &c = g_rows;
  scan(c.copy, p->vram, lo, lo + 4096, [&](int w, uint16_t, uint16_t) {
    const int tile = w >> 4, r = w & 7;
    c.rows[(tile >> 4) * 128 + r * 16 + (tile & 15)] = decode_row(c.copy[tile * 16 + r], c.copy[tile * 16 + 8 + r]);
    g_counts.row_updates++;
  });
}

// ---------------------------------------------------------------------------
// Layer rows, by VRAM word address, in regions of 4096 words.

struct BgRowCache {
  const Ppu *owner[8] = {};
  uint32_t changes[8] = {};
  uint32_t frame[8] = {};
  uint16_t copy[32768] = {};
  uint64_t rows2[32768] = {};
  uint64_t rows4[32768] = {};
};
BgRowCache g_bg_rows;

// The layers found up to date at each depth (2 and 4 bits), one by each of
// the eight character bases (the layers of a line mostly have their own);
// forgotten whenever a region is brought up to date, which may be for
// another PPU.
struct BgRowsSeen {
  const Ppu *owner = nullptr;
  uint32_t changes = 0, frame = 0;
  int charbase = -1;
};
BgRowsSeen g_bg_seen[2][8];

PpuBgWordWatch g_bg_watch = nullptr;

void sync_bg_region(const Ppu *p, int region, uint32_t frame) {
  BgRowCache &c = g_bg_rows;
  if (c.owner[region] == p && c.changes[region] == p->vram_changes && c.frame[region] == frame) return;
  for (auto &depth : g_bg_seen)
    for (BgRowsSeen &seen : depth) seen = BgRowsSeen{};
  ppu_cache_state::bg_syncs++;
  c.owner[region] = p;
  c.changes[region] = p->vram_changes;
  c.frame[region] = frame;
  const uint64_t *t = ppu_planes.normal;
  scan(c.copy, p->vram, region * 4096, region * 4096 + 4096, [&](int w, uint16_t, uint16_t now) {
    c.rows2[w] = t[now & 0xFF] | (t[now >> 8] << 1);
    const int a = w & ~8;
    c.rows4[a] = decode_row(c.copy[a], c.copy[a + 8]);
    g_counts.bg_updates++;
    if (g_bg_watch) g_bg_watch(w, now);
  });
}

}  // namespace

bool ppu_cache_state::work_out_wide() {
  wide = (switches & kPpuCacheWide) && cpu_has_avx2();
  return wide != 0;
}

void ppu_set_cache_switches(uint32_t switches) {
  ppu_cache_state::switches = switches & kPpuCacheAll;
  ppu_cache_state::wide = -1;
}

const PpuCacheCounts &ppu_cache_counts() { return g_counts; }
void ppu_reset_cache_counts() { g_counts = PpuCacheCounts{}; }

void ppu_cache_frame_start() {
  if (!++ppu_cache_state::frame) ppu_cache_state::frame = 1;
}

void ppu_cache_line(const Ppu *ppu) { ppu_cache_state::line_ppu = ppu; }

const uint8_t *ppu_mode7_plane(const Ppu *ppu) {
  sync_plane(ppu);
  return g_plane;
}

const uint64_t *ppu_sprite_rows(const Ppu *ppu, int base, int second) {
  RowCache &c = g_rows;
  base &= 0x7000;
  second &= 0x7000;
  const uint32_t frame = frame_of(ppu);
  if (c.owner == ppu && c.changes == ppu->vram_changes && c.frame == frame && c.base == base && c.second == second)
    return c.rows;
  ppu_cache_state::obj_syncs++;
  c.owner = ppu;
  c.changes = ppu->vram_changes;
  c.frame = frame;
  c.base = base;
  c.second = second;
  sync_region(ppu, base);
  if (second != base) sync_region(ppu, second);
  return c.rows;
}

void ppu_bg_rows_watch(PpuBgWordWatch watch) { g_bg_watch = watch; }

void ppu_bg_rows_sync(const Ppu *ppu, uint32_t regions) {
  const uint32_t frame = frame_of(ppu);
  for (uint32_t m = regions & 0xFF; m; m &= m - 1) sync_bg_region(ppu, __builtin_ctz(m), frame);
}

const uint64_t *ppu_bg_rows(const Ppu *ppu, int bpp, int charbase) {
  BgRowCache &c = g_bg_rows;
  // The layer's 1024 tiles: 8192 words at 2 bits, 16384 at 4 (wrapping).
  const int first = (charbase >> 12) & 7, regions = bpp == 4 ? 4 : 2;
  const uint32_t frame = frame_of(ppu);
  BgRowsSeen &seen = g_bg_seen[bpp == 4 ? 1 : 0][(charbase >> 12) & 7];
  if (seen.owner == ppu && seen.changes == ppu->vram_changes && seen.frame == frame && seen.charbase == charbase)
    return bpp == 4 ? c.rows4 : c.rows2;
  for (int i = 0; i < regions; i++) {
    const int k = (first + i) & 7;
    if (c.owner[k] != ppu || c.changes[k] != ppu->vram_changes || c.frame[k] != frame) sync_bg_region(ppu, k, frame);
  }
  seen.owner = ppu;
  seen.changes = ppu->vram_changes;
  seen.frame = frame;
  seen.charbase = charbase;
  return bpp == 4 ? c.rows4 : c.rows2;
}
