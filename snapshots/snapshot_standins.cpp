// Stand-ins for the snapshot services: everything answers "off" or "nothing
// done". Replaced part by part as the snapshot subsystem is built.
#include "snapshots/snapshot_services.h"

#include <cstddef>

bool runahead_active() { return false; }
void runahead_init_from_env() {}
void runahead_set_frames(int) {}
void runahead_set_frame_capture(RunaheadCaptureFn, void *) {}
int runahead_run_frame(uint32_t) { return 0; }
void runahead_free() {}


void snes_rewind_set_host_config(int, int, int) {}
void snes_rewind_configure() {}
void snes_rewind_free() {}
int snes_rewind_is_browsing() { return 0; }
int snes_rewind_begin() { return 0; }
void snes_rewind_capture() {}
void snes_rewind_store_thumb(const uint32_t *, int, int) {}
bool snes_rewind_filmstrip(const uint32_t **p, int *w, int *h) {
  if (p) *p = nullptr;
  if (w) *w = 0;
  if (h) *h = 0;
  return false;
}
void snes_rewind_step(int) {}
void snes_rewind_commit() {}
void snes_rewind_cancel() {}
