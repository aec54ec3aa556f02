// Slot files, the slot command of the host's keys, scripts and autosave, and
// the slot thumbnails ("STHB", 128 x 112 pixels 0xAARRGGBB).
#include "snapshots/state_slots.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/frame.h"
#include "host/host_log.h"
#include "snapshots/snapshot_services.h"
#include "snapshots/state_file.h"
#include "title/title.h"

namespace {

const char *const kSaveDir = "saves";

struct ThumbnailSet {
  uint32_t pixels[kSlotCount + 1][kThumbPixels];  // the slots, then the pending picture
  bool valid[kSlotCount + 1];
  bool loaded;
  bool redraw;
};
ThumbnailSet g_thumbs;
uint32_t g_scratch[kThumbScratchPixels];
ThumbProviderFn g_provider;

void put_le32(uint8_t *p, uint32_t v) {
  for (int k = 0; k < 4; k++) p[k] = (uint8_t)(v >> (8 * k));
}

uint32_t le32(const uint8_t *p) {
  return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}

void write_thumb(int slot) {
  char path[128], thumb[160];
  snes_state_slot_path(slot, path, sizeof path);
  std::snprintf(thumb, sizeof thumb, "%s.thumb", path);
  FILE *f = std::fopen(thumb, "wb");
  if (!f) return;
  static uint8_t bytes[kThumbFileSize];
  put_le32(bytes, kThumbMagic);
  put_le32(bytes + 4, kThumbWidth);
  put_le32(bytes + 8, kThumbHeight);
  const uint32_t *src = g_thumbs.pixels[kPendingThumbnail];
  for (int k = 0; k < kThumbPixels; k++) put_le32(bytes + 12 + 4 * k, src[k]);
  std::fwrite(bytes, 1, sizeof bytes, f);
  std::fclose(f);
}

bool read_thumb(int slot, uint32_t *out) {
  char path[128], thumb[160];
  snes_state_slot_path(slot, path, sizeof path);
  std::snprintf(thumb, sizeof thumb, "%s.thumb", path);
  FILE *f = std::fopen(thumb, "rb");
  if (!f) return false;
  static uint8_t bytes[kThumbFileSize];
  const bool ok = std::fread(bytes, 1, sizeof bytes, f) == sizeof bytes;
  std::fclose(f);
  if (!ok || le32(bytes) != kThumbMagic || le32(bytes + 4) != kThumbWidth || le32(bytes + 8) != kThumbHeight)
    return false;
  for (int k = 0; k < kThumbPixels; k++) out[k] = le32(bytes + 12 + 4 * k);
  return true;
}

}  // namespace

void snes_state_slot_path(int slot, char *out, size_t size) {
  if (!out || size == 0) return;
  const char *prefix = g_game_info ? g_game_info->save_file_prefix : nullptr;
  const char *id = g_game_info ? g_game_info->id : nullptr;
  const bool quick = slot == kQuickSlot;
  if (prefix && prefix[0]) {
    if (quick)
      std::snprintf(out, size, "%s/%squick.sav", kSaveDir, prefix);
    else
      std::snprintf(out, size, "%s/%s%d.sav", kSaveDir, prefix, slot);
  } else if (id && id[0]) {
    if (quick)
      std::snprintf(out, size, "%s/%s_quick.sav", kSaveDir, id);
    else
      std::snprintf(out, size, "%s/%s_save%d.sav", kSaveDir, id, slot);
  } else if (quick) {
    std::snprintf(out, size, "%s/quick.sav", kSaveDir);
  } else {
    std::snprintf(out, size, "%s/save%d.sav", kSaveDir, slot);
  }
}

void snes_state_slot_command(int action, int slot) {
  saves_make_dirs();
  char path[128];
  snes_state_slot_path(slot, path, sizeof path);
  const bool save = action == 1;
  std::printf("*** %s slot %d: %s\n", save ? "Saving" : "Loading", slot, path);
  std::fflush(stdout);
  host_log("savestate %s: %s", save ? "save" : "load", path);
  if (save) {
    snes_state_save_file(path);
    return;
  }
  // snes_state_load_file asks the title's gate and reads the file whole; a
  // missing file ends here without a word.
  snes_state_load_file(path);
}

bool state_slot_exists(int slot) {
  char path[128];
  snes_state_slot_path(slot, path, sizeof path);
  FILE *f = std::fopen(path, "rb");
  if (!f) return false;
  const bool any = std::fgetc(f) != EOF;
  std::fclose(f);
  return any;
}

// ---- thumbnails ----------------------------------------------------------------

void state_menu_set_thumb_provider(ThumbProviderFn fn) { g_provider = fn; }

void state_menu_store_thumb(const uint32_t *pixels, int width, int height) {
  if (!pixels || width <= 0 || height <= 0) return;
  uint32_t *dst = g_thumbs.pixels[kPendingThumbnail];
  int64_t col[kThumbWidth];  // source column of each thumbnail column
  for (int c = 0; c < kThumbWidth; c++) col[c] = (int64_t)width * c / kThumbWidth;
  for (int r = 0; r < kThumbHeight; r++) {
    const uint32_t *row = pixels + (size_t)((int64_t)height * r / kThumbHeight) * (size_t)width;
    for (int c = 0; c < kThumbWidth; c++) dst[r * kThumbWidth + c] = row[col[c]] | 0xFF000000u;
  }
  g_thumbs.valid[kPendingThumbnail] = true;
}

void state_menu_capture_frame(const uint32_t *pixels, int width, int height) {
  if (!pixels || width <= 0 || height <= 0 || state_menu_is_open()) return;
  state_menu_store_thumb(pixels, width, height);
}

void state_menu_load_thumbs() {
  for (int k = 0; k < kSlotCount; k++) g_thumbs.valid[k] = read_thumb(k, g_thumbs.pixels[k]);
  g_thumbs.loaded = true;
  g_thumbs.redraw = true;
}

bool state_menu_save_slot(int slot) {
  saves_make_dirs();
  char path[128];
  snes_state_slot_path(slot, path, sizeof path);
  if (!snes_state_save_file(path)) return false;
  if (g_provider) {
    int w = 0, h = 0;
    if (g_provider(g_scratch, kThumbScratchPixels, &w, &h) && w > 0 && h > 0 &&
        (int64_t)w * h <= kThumbScratchPixels)
      state_menu_store_thumb(g_scratch, w, h);
  }
  if (slot > kQuickSlot || slot < 0) return true;
  if (g_thumbs.valid[kPendingThumbnail]) write_thumb(slot);
  state_menu_load_thumbs();
  return true;
}

const uint32_t *state_menu_thumb(int index) {
  if (index < 0 || index > kPendingThumbnail || !g_thumbs.valid[index]) return nullptr;
  return g_thumbs.pixels[index];
}

bool state_menu_thumbs_loaded() { return g_thumbs.loaded; }

void state_menu_unload_thumbs() { g_thumbs.loaded = false; }

bool state_menu_take_redraw() {
  const bool r = g_thumbs.redraw;
  g_thumbs.redraw = false;
  return r;
}

void state_menu_reset_thumbs_for_tests() {
  std::memset(g_thumbs.valid, 0, sizeof g_thumbs.valid);
  g_thumbs.loaded = false;
  g_thumbs.redraw = false;
  g_provider = nullptr;
}
