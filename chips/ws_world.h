// Widescreen world tile cache: remembers BG1/BG2 tilemap entries by their
// position in the game's world so the margin columns can show them.
#pragma once
#include <cstdint>

struct Ppu;

struct WsWorldLayer {
  uint8_t configured;
  uint8_t active;
  uint8_t wide;
  uint8_t periodic;
  int32_t direction;
  uint8_t tile_shift;
  uint32_t origin_x;
  uint32_t origin_y;
  int32_t scroll_x;
  int32_t scroll_y;
  uint16_t map_base;
  uint16_t *world;     // 4096 x 512 entries
  uint8_t *valid;      // one bit per cell
  uint8_t *stale;      // one bit per cell
  uint8_t renderer_enabled;
  uint8_t *stamps;     // one byte per cell
};

enum : int { kWsWorldCols = 4096, kWsWorldRows = 512 };

void ws_world_configure_layer(int layer, uint32_t origin_x, uint32_t origin_y);
void ws_world_set_scroll(int layer, int32_t hscroll, int32_t vscroll);
void ws_world_set_layer_enabled(int layer, int flag);
void ws_world_update(Ppu *ppu);
void ws_world_clear();
void ws_world_note_vram_write(uint16_t word_address, uint16_t value);
// Whether a VRAM write to any word address in first .. last (inclusive)
// would reach a cell: some layer is active with its map inside that range.
bool ws_world_vram_range_watched(uint16_t first, uint16_t last);
uint16_t ws_world_lookup_tile(int layer, int x, int y, int hscroll, uint16_t live_addr, uint16_t live_entry);
bool ws_world_layer_usable(int layer);
uint32_t ws_world_origin_x(int layer);
int32_t ws_world_scroll_y(int layer);
uint32_t ws_world_origin_y(int layer, int column);
// The record of a layer (0 or 1), for diagnostics and tests; null otherwise.
const WsWorldLayer *ws_world_layer(int layer);
// Test hook: makes the next n map allocations fail.
void ws_world_fail_next_allocations(int n);
