/*
 * Satisfies the tile cache interface without caching anything: the calls that feed it do nothing,
 * no layer is usable, ws_world_layer gives null, and a tile lookup hands back the live entry
 * unchanged.
 */
#include "chips/ws_world.h"
void ws_world_configure_layer(int, uint32_t, uint32_t) {}
void ws_world_set_scroll(int, int32_t, int32_t) {}
void ws_world_set_layer_enabled(int, int) {}
void ws_world_update(Ppu *) {}
void ws_world_clear() {}
void ws_world_note_vram_write(uint16_t, uint16_t) {}
uint16_t ws_world_lookup_tile(int, int, int, int, uint16_t, uint16_t e) { return e; }
bool ws_world_layer_usable(int) { return false; }
uint32_t ws_world_origin_x(int) { return 0; }
int32_t ws_world_scroll_y(int) { return 0; }
uint32_t ws_world_origin_y(int, int) { return 0; }
const WsWorldLayer *ws_world_layer(int) { return nullptr; }
void ws_world_fail_next_allocations(int) {}
