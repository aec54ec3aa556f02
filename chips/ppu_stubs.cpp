// Temporary definitions until the PPU sources land.
#include <cstdlib>
#include <cstring>

#include "chips/ppu.h"

uint8_t ppu_write_source = 0;
uint8_t ppu_layer_mask = 0xFF;
Ppu *g_ppu = nullptr;

void ppu_attach_machine(Ppu *ppu, const uint16_t *, const uint16_t *, const uint32_t *,
                        const uint8_t *, const uint8_t *) { g_ppu = ppu; }
Ppu *ppu_create() {
  Ppu *p = static_cast<Ppu *>(std::calloc(1, sizeof(Ppu)));
  if (p) ppu_init(p);
  return p;
}
void ppu_destroy(Ppu *ppu) { std::free(ppu); }
void ppu_init(Ppu *ppu) {
  std::memset(ppu, 0, sizeof(Ppu));
  ppu->vram_step = 1;
  ppu->track_enable = 1;
  ppu->track_frame = -1;
}
void ppu_reset(Ppu *) {}
void ppu_write(Ppu *, uint8_t, uint8_t) {}
uint8_t ppu_read(Ppu *, uint8_t) { return 0; }
uint16_t ppu_vram_remap(const Ppu *ppu) { return ppu->vram_addr; }
void ppu_latch_overscan(Ppu *) {}
void ppu_vblank_reload(Ppu *) {}
void ppu_set_output(Ppu *, uint32_t *, int32_t, uint32_t) {}
void ppu_set_ws_margins(Ppu *, int32_t, int32_t, int32_t) {}
void ppu_set_ws_symmetric(Ppu *, uint16_t) {}
void ppu_set_ws_limit(Ppu *, uint16_t) {}
void ppu_set_pal(Ppu *, uint8_t) {}
void ppu_clear_ws_zones(Ppu *) {}
void ppu_serialize(Ppu *, StateStream *) {}
void ppu_replay_capture(uint16_t, uint16_t, uint8_t) {}
void ppu_replay_arm(Ppu *) {}
void ppu_replay_snapshot() {}
void ppu_replay_begin(Ppu *) {}
void ppu_replay_line(Ppu *, int32_t) {}
int ppu_replay_take_hdmaen(uint8_t *) { return 0; }
void ppu_replay_end(Ppu *) {}
void ppu_replay_disable() {}
uint32_t ppu_replay_captured_count() { return 0; }
uint32_t ppu_replay_overflow_count() { return 0; }
void ppu_wlog_append(uint16_t, uint8_t) {}
int ppu_wlog_copy_frame(uint32_t, PpuWriteLogEntry *, int32_t, int *) { return 0; }
uint32_t ppu_wlog_total() { return 0; }
void ppu_save_sprite_tracking(const Ppu *, PpuSpriteTrackSnapshot *) {}
void ppu_restore_sprite_tracking(Ppu *, const PpuSpriteTrackSnapshot *) {}
void ppu_reset_sprite_tracking(Ppu *) {}
void ppu_run_line(Ppu *, int) {}
void ppu_render_line_fast(Ppu *, int) {}
void ppu_render_line_pixels(Ppu *, int) {}
int ppu_window_state(const Ppu *, int, int) { return 0; }
void ppu_window_spans(const Ppu *, int, int, int, int, PpuSpanList *) {}
void ppu_render_bg_by_mode(Ppu *, int, int) {}
int ppu_pixel_layer(Ppu *, int, int, int, int *, int *, int *) { return 5; }
int ppu_bg_pixel(const Ppu *, int, int, int, int) { return 0; }
int ppu_evaluate_sprites(Ppu *, int) { return 0; }
void ppu_track_sprite_motion(Ppu *, int) {}
