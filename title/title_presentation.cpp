// Presentation hooks: frame size and viewport by DisplayAspect, and the
// widescreen hook that sets the PPU's margins from the game's camera and map
// variables and drives the world tile cache.
#include <algorithm>

#include "chips/ppu.h"
#include "chips/ws_world.h"
#include "core/cpu_state.h"
#include "title/title.h"

namespace {

TitleWsMemory g_ws_memory;  // the map seen by the last call, from zero

// The host's display settings (title_set_display_settings).
const uint8_t kSettingOff = 0;
// Both pointers stay non-null, so the hooks dereference them without a check. The host's bytes are
// read again at each call and must outlive the hooks' use.
const uint8_t *g_display_aspect = &kSettingOff;
const uint8_t *g_ignore_aspect_ratio = &kSettingOff;

uint16_t rd16(const uint8_t *ram, uint32_t a) { return (uint16_t)(ram[a] | (ram[a + 1] << 8)); }

}  // namespace

void title_set_display_settings(const uint8_t *display_aspect, const uint8_t *ignore_aspect_ratio) {
  g_display_aspect = display_aspect ? display_aspect : &kSettingOff;
  g_ignore_aspect_ratio = ignore_aspect_ratio ? ignore_aspect_ratio : &kSettingOff;
}

TitleRect aspect_fit(double ratio, int w, int h) {
  TitleRect r = {0, 0, 0, 0};
  // Written as !(ratio > 0) so that a NaN ratio is turned away too; the result is then an empty
  // rectangle.
  if (w <= 0 || h <= 0 || !(ratio > 0)) return r;
  int fw, fh;
  // A ratio narrower than the output takes the full height, else the full width. 4:3 in 1920x1080
  // gives 1440x1080 at x = 240.
  if (ratio < (double)w / (double)h) {
    fw = (int)(h * ratio + 0.5);
    fh = h;
  } else {
    fw = w;
    fh = (int)(w / ratio + 0.5);
  }
  // Rounding can reach 0 for an extreme ratio: 0.1 at height 4 gives 0.
  if (fw < 1) fw = 1;
  if (fh < 1) fh = 1;
  r.x = (w - fw) / 2;
  r.y = (h - fh) / 2;
  r.w = fw;
  r.h = fh;
  return r;
}

void title_frame_size(int, int, int *frame_w, int *frame_h) {
  int aspect = *g_display_aspect;
  if (frame_w) *frame_w = aspect == 1 ? 384 : aspect == 2 ? 352 : 256;
  if (frame_h) *frame_h = 224;
}

void title_viewport(int, int, int out_w, int out_h, TitleRect *rect) {
  if (!rect) return;
  switch (*g_display_aspect) {
    case 0: *rect = aspect_fit(4.0 / 3.0, out_w, out_h); break;
    case 1: *rect = aspect_fit(16.0 / 9.0, out_w, out_h); break;
    case 2: *rect = aspect_fit(1.6, out_w, out_h); break;
    default: *rect = {0, 0, std::max(out_w, 1), std::max(out_h, 1)}; break;
  }
}

void title_ws_plan(const uint8_t *ram, int display_aspect, bool ignore_aspect, uint8_t bg_mode,
                   TitleWsMemory *memory, TitleWsPlan *plan) {
  *plan = {};
  plan->symmetric = -1;
  // -1 means "not set", since 0 is a real margin that title_widescreen_hook must apply.
  plan->limit = -1;
  if (ignore_aspect || (display_aspect != 1 && display_aspect != 2)) {
    plan->symmetric = 0;
    return;
  }
  // Half the width title_frame_size adds to 256: (384 - 256) / 2 = 64 and (352 - 256) / 2 = 48.
  const int m = display_aspect == 1 ? 64 : 48;
  plan->limit = m;
  const int mode = bg_mode & 7;
  if (mode == 5 || mode == 6) {
    plan->margins = true;
    plan->clear_world = true;
    return;
  }
  if (mode == 7) {
    plan->symmetric = m;
    return;
  }
  const uint16_t cam_x = rd16(ram, kTitleCameraX);
  const uint16_t cam_y = rd16(ram, kTitleCameraY);
  const uint16_t map_w = rd16(ram, kTitleMapWidth);
  const uint16_t map_h = rd16(ram, kTitleMapHeight);
  plan->margins = true;
  // A map no wider than the 256-pixel view has nothing to show at the sides; left and right stay 0
  // from the reset above.
  if (map_w <= 256 || map_h == 0) {
    plan->clear_world = true;
    return;
  }
  const int left = std::min<int>(cam_x, m);
  // Signed arithmetic lets a camera past the map's end go negative and clamp to 0. With width 512,
  // camera 240 and m = 64, left is 64 and right is 16.
  const int right = std::max(0, std::min<int>((int)map_w - (int)cam_x - 256, m));
  if (left == 0 && right == 0) {
    plan->clear_world = true;
    return;
  }
  plan->left = left;
  plan->right = right;
  const uint32_t map_id =
      (uint32_t)ram[kTitleMapId] | ((uint32_t)ram[kTitleMapId + 1] << 8) |
      ((uint32_t)ram[kTitleMapId + 2] << 16);
  // Zeroed memory can't match here, as map_w is above 256, so the first tracked frame clears the
  // cache. The early returns leave the memory untouched.
  if (map_id != memory->map_id || map_w != memory->map_width || map_h != memory->map_height) {
    plan->clear_world = true;
    memory->map_id = map_id;
    memory->map_width = map_w;
    memory->map_height = map_h;
  }
  plan->track = true;
  plan->camera_x = cam_x;
  plan->camera_y = cam_y;
}

void title_ws_reset_memory() { g_ws_memory = {}; }

void title_widescreen_hook(uint32_t) {
  Ppu *ppu = g_ppu;
  if (!ppu) return;
  ppu_set_pal(ppu, 1);
  TitleWsPlan plan;
  title_ws_plan(g_ram, *g_display_aspect, *g_ignore_aspect_ratio != 0,
                ppu->regs.bgmode, &g_ws_memory, &plan);
  if (plan.limit >= 0) ppu_set_ws_limit(ppu, (uint16_t)plan.limit);
  if (plan.symmetric >= 0) {
    ppu_set_ws_symmetric(ppu, (uint16_t)plan.symmetric);
    return;
  }
  if (plan.margins) ppu_set_ws_margins(ppu, plan.left, plan.right, 0);
  // Clearing comes before the update, so tiles kept from the previous map are gone when the new
  // one is tracked.
  if (plan.clear_world) ws_world_clear();
  if (!plan.track) return;
  for (int layer = 0; layer < 2; layer++) {
    ws_world_configure_layer(layer, plan.camera_x, plan.camera_y);
    // Both layers share the camera position, but each has its own scroll registers.
    ws_world_set_scroll(layer, ppu->regs.hscroll[layer], ppu->regs.vscroll[layer]);
    ws_world_set_layer_enabled(layer, 1);
  }
  ws_world_update(ppu);
}
