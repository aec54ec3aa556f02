// Temporary definitions until the renderers land.
#include "chips/ppu.h"
#include "chips/ppu_internal.h"

void ppu_run_line(Ppu *, int line) { ppu_wlog_mark_line(ppu_machine_frame_counter(), line + 1); }
void ppu_render_line_fast(Ppu *, int) {}
void ppu_render_line_pixels(Ppu *, int) {}
int ppu_window_state(const Ppu *, int, int) { return 0; }
void ppu_window_spans(const Ppu *, int, int, int, int, PpuSpanList *) {}
void ppu_render_bg_by_mode(Ppu *, int, int) {}
int ppu_pixel_layer(Ppu *, int, int, int, int *, int *, int *) { return 5; }
int ppu_bg_pixel(const Ppu *, int, int, int, int) { return 0; }
int ppu_evaluate_sprites(Ppu *, int) { return 0; }
void ppu_track_sprite_motion(Ppu *, int) {}

bool ppu_obj_edge_clip_enabled() { return true; }
