// Stand-ins for the snapshot services: everything answers "off" or "nothing
// done". Replaced part by part as the snapshot subsystem is built.
#include "snapshots/snapshot_services.h"

#include <cstddef>

int state_menu_check_gesture(uint32_t) { return 0; }
int state_menu_is_open() { return 0; }
void state_menu_on_pad(uint32_t, uint32_t) {}
void state_menu_close() {}
uint32_t state_menu_filter_pad(uint32_t pad) { return pad; }

void osd_fps_tick() {}
void osd_set_fps_visible(int) {}
void osd_toggle_fps() {}
void osd_set_turbo(int) {}
void osd_show_volume(int) {}
int osd_image(const uint32_t **p, int *w, int *h) {
  if (p) *p = nullptr;
  if (w) *w = 0;
  if (h) *h = 0;
  return 0;
}
int osd_volume_image(const uint32_t **p, int *w, int *h) { return osd_image(p, w, h); }
void osd_mark_presented() {}
void overlay_blit_scaled(uint32_t *, int, int, int, const uint32_t *, int, int, int, int, int, int) {}
void overlay_pump_events(bool *, OverlayKeyFn) {}
void overlay_present() {}
void overlay_selftest_pad_pump(int) {}
void overlay_selftest_pad_release() {}

void rewind_filmstrip_session(bool *) {}
