// Widescreen world tile cache for BG1 and BG2.
#include "chips/ws_world.h"

#include <cstdlib>
#include <cstring>

#include "chips/ppu.h"

namespace {

// Keeps map entries of two layers by world position, so tiles reaching past the 256-pixel screen
// can be drawn from entries seen earlier. Configuring a layer gives its origin for one update;
// ws_world_update then copies the visible window out of VRAM, ws_world_note_vram_write files later
// writes to the map, and ws_world_lookup_tile reads the cells back. All of them share these two
// records.
WsWorldLayer g_layers[2];
int g_fail_allocations = 0;

constexpr size_t kCells = size_t(kWsWorldCols) * kWsWorldRows;

void *alloc_zeroed(size_t n) {
  if (g_fail_allocations > 0) {
    g_fail_allocations--;
    return nullptr;
  }
  return std::calloc(1, n);
}

// Also good for a half-allocated layer, since free takes null.
void free_maps(WsWorldLayer &l) {
  std::free(l.world);
  std::free(l.valid);
  std::free(l.stale);
  std::free(l.stamps);
  l.world = nullptr;
  l.valid = l.stale = l.stamps = nullptr;
}

// The shift is 0 until the first update sets it; 8-pixel tiles are assumed until then.
inline int shift_of(const WsWorldLayer &l) { return l.tile_shift ? l.tile_shift : 3; }

// Cells outside the world are dropped, so callers may pass negative positions. The bit maps hold
// one bit per cell: cell 10 is bit 2 of byte 1.
inline void write_cell(WsWorldLayer &l, int64_t col, int64_t row, uint16_t v) {
  if (col < 0 || row < 0 || col >= kWsWorldCols || row >= kWsWorldRows) return;
  size_t i = size_t(row) * kWsWorldCols + size_t(col);
  l.world[i] = v;
  l.valid[i >> 3] = static_cast<uint8_t>(l.valid[i >> 3] | (1u << (i & 7)));
  l.stale[i >> 3] = static_cast<uint8_t>(l.stale[i >> 3] & ~(1u << (i & 7)));
}

}  // namespace

void ws_world_fail_next_allocations(int n) { g_fail_allocations = n; }

const WsWorldLayer *ws_world_layer(int layer) {
  return (layer == 0 || layer == 1) ? &g_layers[layer] : nullptr;
}

void ws_world_configure_layer(int layer, uint32_t origin_x, uint32_t origin_y) {
  if (layer != 0 && layer != 1) return;
  WsWorldLayer &l = g_layers[layer];
  if (!l.world) {
    l.world = static_cast<uint16_t *>(alloc_zeroed(kCells * sizeof(uint16_t)));
    l.valid = static_cast<uint8_t *>(alloc_zeroed(kCells / 8));
    l.stale = static_cast<uint8_t *>(alloc_zeroed(kCells / 8));
    l.stamps = static_cast<uint8_t *>(alloc_zeroed(kCells));
    // All four maps or none: a failure zeroes the whole record, leaving the layer unconfigured,
    // and the next configure tries again.
    if (!l.world || !l.valid || !l.stale || !l.stamps) {
      free_maps(l);
      std::memset(&l, 0, sizeof l);
      return;
    }
  }
  l.configured = 1;
  // The signed difference gives the way the origin moved: 16 to 8 is -8, so -1. An unchanged
  // origin keeps the last direction.
  if (origin_x != l.origin_x) l.direction = int32_t(origin_x - l.origin_x) < 1 ? -1 : 1;
  l.origin_x = origin_x;
  l.origin_y = origin_y;
  // Scroll starts out equal to the origin, so a different one must be set after this call.
  l.scroll_x = int32_t(origin_x);
  l.scroll_y = int32_t(origin_y);
}

void ws_world_set_scroll(int layer, int32_t hscroll, int32_t vscroll) {
  if (layer != 0 && layer != 1) return;
  g_layers[layer].scroll_x = hscroll;
  g_layers[layer].scroll_y = vscroll;
}

void ws_world_set_layer_enabled(int layer, int flag) {
  if (layer != 0 && layer != 1) return;
  g_layers[layer].renderer_enabled = static_cast<uint8_t>(flag ? 1 : 0);
}

void ws_world_update(Ppu *ppu) {
  if (!ppu) return;
  for (int n = 0; n < 2; n++) {
    WsWorldLayer &l = g_layers[n];
    // A configure lasts for one update; a layer not configured again goes inactive.
    l.active = l.configured;
    l.configured = 0;
    if (!l.active) continue;
    uint8_t sc = ppu->regs.bgsc[n];
    l.wide = sc & 1;
    l.tile_shift = ((ppu->regs.bgmode >> (4 + n)) & 1) ? 4 : 3;
    l.map_base = static_cast<uint16_t>((sc & 0xFC) << 8);
    if (!l.world) continue;
    const int s = l.tile_shift;
    const uint32_t tile = 1u << s;
    // At most 32, as in a 32-column map a 33rd column would read the first one's entry again.
    int cols = int(256 / tile) + ((l.origin_x % tile) ? 1 : 0);
    if (cols > 32) cols = 32;
    const int rows = s == 4 ? 16 : 29;
    const uint32_t hs = uint32_t(l.scroll_x) >> s, vs = uint32_t(l.scroll_y) >> s;
    const uint32_t ox = l.origin_x >> s, oy = l.origin_y >> s;
    const uint32_t m = l.wide ? 63 : 31;
    for (int i = 0; i < cols; i++) {
      uint32_t c = (hs + uint32_t(i)) & m;
      for (int j = 0; j < rows; j++) {
        // Columns 32-63 lie in the second 1024 words: column 33, row 2 of a map at 0x5800 is word
        // 0x5C41.
        uint32_t addr = ((c >= 32 ? 1024u : 0u) + (c & 31) + ((vs + uint32_t(j)) & 31) * 32 + l.map_base) & 0x7FFF;
        write_cell(l, int64_t(ox) + i, int64_t(oy) + j, ppu->vram[addr]);
      }
    }
  }
}

void ws_world_clear() {
  for (WsWorldLayer &l : g_layers) {
    // The entries themselves may stay, since a lookup reads none without its valid bit.
    if (l.valid) std::memset(l.valid, 0, kCells / 8);
    if (l.stale) std::memset(l.stale, 0, kCells / 8);
    if (l.stamps) std::memset(l.stamps, 0, kCells);
    l.configured = 0;
    l.active = 0;
    l.periodic = 0;
  }
}

void ws_world_note_vram_write(uint16_t a, uint16_t v) {
  for (WsWorldLayer &l : g_layers) {
    if (!l.active || !l.world) continue;
    // An address below the map wraps to a large offset and fails the size test too.
    uint16_t d = static_cast<uint16_t>(a - l.map_base);
    if (d >= (l.wide ? 2048 : 1024)) continue;
    const int s = shift_of(l);
    int64_t column;
    if (l.wide) {
      int screen = (d & 1024) ? 1 : 0;
      int64_t b = l.origin_x >> (s + 5);
      // The map repeats every two 32-column blocks, so a write to the other screen goes to the
      // neighbour block in the direction of travel. With the origin in block 9, offset 5 is column
      // 325 going right, 261 going left.
      if (screen != (b & 1)) b += l.direction < 0 ? -1 : 1;
      column = b * 32 + (d & 31);
    } else {
      int64_t g = (int64_t(d & 31) - int64_t(uint32_t(l.scroll_x) >> s)) & 31;
      column = int64_t(l.origin_x >> s) + g;
      // Moving left, the last eight columns of the wrap count as those just left of the origin: g
      // = 31 is one column before it.
      if (l.direction < 0 && g > 23) {
        column -= 32;
        if (column < 0) column = 0;
      }
    }
    int64_t r0 = l.origin_y >> s;
    // The first world row from the origin down that matches the map row modulo 32: origin row 40
    // and map row 3 give 67.
    int64_t row = r0 + ((int64_t(d >> 5) - r0) & 31);
    write_cell(l, column, row, v);
  }
}

bool ws_world_vram_range_watched(uint16_t first, uint16_t last) {
  for (const WsWorldLayer &l : g_layers) {
    if (!l.active || !l.world) continue;
    // The map's words map_base .. map_base + size - 1 (modulo 64 K, as
    // ws_world_note_vram_write takes them), in at most two pieces.
    const uint32_t lo = l.map_base, hi = lo + (l.wide ? 2048u : 1024u);  // hi exclusive
    if (first < hi && last >= lo) return true;
    // A 2048-word map at 0xFC00 ends at 0x10400, so words 0-0x3FF belong to it too.
    if (hi > 0x10000u && first < hi - 0x10000u) return true;
  }
  return false;
}

uint16_t ws_world_lookup_tile(int layer, int x, int y, int /*hscroll*/, uint16_t /*live_addr*/, uint16_t live_entry) {
  if (layer != 0 && layer != 1) return live_entry;
  const WsWorldLayer &l = g_layers[layer];
  if (!l.active) return live_entry;
  const int s = shift_of(l);
  const int t = 1 << s;
  // Tiles wholly on screen keep the live entry; one cut by an edge, such as x = -3, goes on to the
  // cache.
  if (x >= 0 && x + t <= 256) return live_entry;
  if (!l.world) return live_entry;
  int64_t wx = int64_t(x) + l.origin_x;
  // The distance below the scroll is taken modulo 1024: y = 4 with scroll 1020 is 8 pixels below
  // the origin.
  int64_t wy = int64_t(l.origin_y) + ((int64_t(y) - l.scroll_y) & 0x3FF);
  if (wx < 0 || wy < 0) return live_entry;
  int64_t col = wx >> s, row = wy >> s;
  if (col >= kWsWorldCols || row >= kWsWorldRows) return live_entry;
  size_t i = size_t(row) * kWsWorldCols + size_t(col);
  if (l.valid[i >> 3] & (1u << (i & 7))) return l.world[i];
  return live_entry;
}

bool ws_world_layer_usable(int layer) {
  if (layer != 0 && layer != 1) return false;
  const WsWorldLayer &l = g_layers[layer];
  return l.active && (l.world || l.periodic);
}

uint32_t ws_world_origin_x(int layer) { return (layer == 0 || layer == 1) ? g_layers[layer].origin_x : 0; }
int32_t ws_world_scroll_y(int layer) { return (layer == 0 || layer == 1) ? g_layers[layer].scroll_y : 0; }
uint32_t ws_world_origin_y(int layer, int /*column*/) {
  return (layer == 0 || layer == 1) ? g_layers[layer].origin_y : 0;
}
