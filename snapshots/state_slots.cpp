// Slot files, the slot command of the host's keys, scripts and autosave, and
// the slot thumbnails ("STHB", 128 x 112 pixels 0xAARRGGBB). A cartridge
// that does not own the save folder's battery save keeps its slots under
// names of its own ("saves/<CRC-32>.save1.sav"), so two cartridges never
// share a slot. Every save writes the slot's thumbnail or removes a stale one.
// An instance that does not hold the save folder (another copy of the
// program runs in it) writes no slot file. Autosave's exit save never
// writes over a slot file this run refused to load.
#include "snapshots/state_slots.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/frame.h"
#include "base/input_file.h"
#include "base/output_file.h"
#include "snapshots/osd.h"
#include "snapshots/saves_sram.h"
#include "snapshots/state_browser.h"
#include "snapshots/state_file.h"
#include "title/title.h"

namespace {

const char *const kSaveDir = "saves";

int log_to_stderr(const char *format, ...) __attribute__((format(printf, 1, 2)));
int log_to_stderr(const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  std::fputs("[snapshots] ", stderr);
  const int n = std::vfprintf(stderr, format, ap);
  va_end(ap);
  std::fputc('\n', stderr);
  return n;
}
SnapshotLogHook g_log = log_to_stderr;

struct ThumbnailSet {
  uint32_t pixels[kSlotCount + 1][kThumbPixels];  // the slots, then the pending picture
  bool valid[kSlotCount + 1];
  bool loaded;
  bool redraw;
};
ThumbnailSet g_thumbs;
// The last frame's picture, not yet made into the pending thumbnail: it is
// made when something reads the pending one (the browser, a save).
struct PendingFrame {
  const uint32_t *pixels;
  int width, height;
  bool stale;
};
PendingFrame g_pending_frame;
uint32_t g_scratch[kThumbScratchPixels];
ThumbProviderFn g_provider;
uint32_t g_refused_slots;  // bit per slot: this run refused (or could not read) the file

void put_le32(uint8_t *p, uint32_t v) {
  for (int k = 0; k < 4; k++) p[k] = (uint8_t)(v >> (8 * k));
}

uint32_t le32(const uint8_t *p) {
  return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}

void thumb_path(int slot, char *thumb, size_t size) {
  char path[128];
  snes_state_slot_path(slot, path, sizeof path);
  std::snprintf(thumb, size, "%s.thumb", path);
}

// An old picture would show another moment: a thumbnail the program wrote
// goes (a regular file); anything else at its name is not the program's and
// stays.
void drop_thumb(const char *thumb) {
  struct stat st;
  if (lstat(thumb, &st) == 0 && S_ISREG(st.st_mode)) unlink(thumb);
}

void write_thumb(int slot) {
  char thumb[160];
  thumb_path(slot, thumb, sizeof thumb);
  static uint8_t bytes[kThumbFileSize];
  put_le32(bytes, kThumbMagic);
  put_le32(bytes + 4, kThumbWidth);
  put_le32(bytes + 8, kThumbHeight);
  const uint32_t *src = g_thumbs.pixels[kPendingThumbnail];
  for (int k = 0; k < kThumbPixels; k++) put_le32(bytes + 12 + 4 * k, src[k]);
  if (output_file_write_whole(thumb, bytes, sizeof bytes)) return;
  char name[32], path[128];
  state_slot_name(slot, name, sizeof name);
  snes_state_slot_path(slot, path, sizeof path);
  std::fprintf(stderr, "[savestate] %s (%s): the thumbnail is not written: %s\n", name, path, output_file_error());
  drop_thumb(thumb);
}

bool read_thumb(int slot, uint32_t *out) {
  char thumb[160];
  thumb_path(slot, thumb, sizeof thumb);
  FILE *f = input_file_fopen(thumb, kThumbFileSize);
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
  // Another cartridge's slots: the same names after its CRC-32.
  char dir[32];
  uint32_t crc = 0;
  if (saves_slots_foreign(&crc))
    std::snprintf(dir, sizeof dir, "%s/%08X.", kSaveDir, (unsigned)crc);
  else
    std::snprintf(dir, sizeof dir, "%s/", kSaveDir);
  if (prefix && prefix[0]) {
    if (quick)
      std::snprintf(out, size, "%s%squick.sav", dir, prefix);
    else
      std::snprintf(out, size, "%s%s%d.sav", dir, prefix, slot);
  } else if (id && id[0]) {
    if (quick)
      std::snprintf(out, size, "%s%s_quick.sav", dir, id);
    else
      std::snprintf(out, size, "%s%s_save%d.sav", dir, id, slot);
  } else if (quick) {
    std::snprintf(out, size, "%squick.sav", dir);
  } else {
    std::snprintf(out, size, "%ssave%d.sav", dir, slot);
  }
}

void state_slot_name(int slot, char *out, size_t size) {
  if (slot == kQuickSlot)
    std::snprintf(out, size, "Quick state");
  else
    std::snprintf(out, size, "Slot %02d", slot + 1);
}

void state_slot_toast(int slot, SlotOutcome outcome, const char *why) {
  char name[24], text[kOsdTextMax + 1];
  state_slot_name(slot, name, sizeof name);
  switch (outcome) {
    case kSlotSaved: std::snprintf(text, sizeof text, "%s saved", name); break;
    case kSlotLoaded: std::snprintf(text, sizeof text, "%s loaded", name); break;
    case kSlotEmpty: std::snprintf(text, sizeof text, "%s empty", slot == kQuickSlot ? "Quick slot is" : name); break;
    case kSlotRefused: std::snprintf(text, sizeof text, "%s refused: %s", name, why ? why : ""); break;
    case kSlotFailed: std::snprintf(text, sizeof text, "%s failed: %s", name, why ? why : ""); break;
  }
  osd_toast(text, outcome == kSlotRefused || outcome == kSlotFailed ? 4000 : kToastDefaultMs);
}

void state_slot_note_outcome(int slot, bool save, SlotOutcome outcome) {
  if (slot < 0 || slot >= 32) return;
  const uint32_t bit = 1u << slot;
  if (!save && (outcome == kSlotRefused || outcome == kSlotFailed)) g_refused_slots |= bit;
  if (outcome == kSlotSaved || outcome == kSlotLoaded) g_refused_slots &= ~bit;
}

SlotOutcome snes_state_slot_run(int action, int slot, bool show) {
  saves_make_dirs();
  char path[128];
  snes_state_slot_path(slot, path, sizeof path);
  const bool save = action == 1;
  // Named as the screen names it, with its file.
  char name[24];
  state_slot_name(slot, name, sizeof name);
  std::printf("*** %s %s: %s\n", save ? "Saving" : "Loading", name, path);
  std::fflush(stdout);
  g_log("savestate %s: %s", save ? "save" : "load", path);
  SlotOutcome outcome;
  if (save) {
    outcome = state_menu_save_slot(slot) ? kSlotSaved : kSlotFailed;
  } else if (!state_slot_exists(slot)) {
    outcome = kSlotEmpty;
  } else if (snes_state_load_file(path)) {
    outcome = kSlotLoaded;
  } else {
    outcome = snes_state_refusal_is_io() ? kSlotFailed : kSlotRefused;
  }
  state_slot_note_outcome(slot, save, outcome);
  if (outcome == kSlotEmpty) {
    // The line above said a load began: this one says it found nothing.
    std::printf("*** %s is empty: nothing to load\n", name);
    std::fflush(stdout);
  }
  if (outcome == kSlotRefused || outcome == kSlotFailed) {
    std::fprintf(stderr, "[savestate] %s (%s) %s %s: %s\n", name, path, save ? "not saved" : "not loaded",
                 outcome == kSlotRefused ? "(refused)" : "(failed)", snes_state_refusal());
    g_log("savestate %s %s: %s", save ? "save" : "load", outcome == kSlotRefused ? "refused" : "failed",
          snes_state_refusal());
  }
  if (show) state_slot_toast(slot, outcome, snes_state_refusal());
  return outcome;
}

void snes_state_slot_command(int action, int slot) { snes_state_slot_run(action, slot, true); }

void snapshots_set_log_hook(SnapshotLogHook hook) { g_log = hook ? hook : log_to_stderr; }

SlotOutcome snes_state_autosave_load() {
  char path[128];
  snes_state_slot_path(0, path, sizeof path);
  struct stat st;
  long long battery_time = 0;
  if (stat(path, &st) == 0 && st.st_size > 0 && saves_sram_file_time(&battery_time)) {
    const long long slot_time = (long long)st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec;
    size_t length = 0;
    uint8_t *bytes = snes_state_read_file(path, &length);
    const int differs = bytes ? snes_state_battery_differs(bytes, length) : -1;
    std::free(bytes);
    if (differs == 1 && battery_time >= slot_time) {
      // The slot was written before the last battery save (the last run did
      // not end cleanly, or Autosave was off then): loading it would put the
      // older battery RAM back.
      std::fprintf(stderr, "[saves] Autosave: %s is older than the battery save %s and holds other battery RAM; "
                   "it is not loaded\n", path, saves_sram_path());
      g_log("autosave: %s not loaded (older than the battery save)", path);
      osd_toast("Autosave skipped: the battery save is newer", 4000);
      return kSlotRefused;
    }
    if (differs == 1) {
      // A clean Autosave exit writes the battery save right after slot 0,
      // with the same RAM: this slot was written by something else (another
      // copy of the program, an older version) or the battery write after
      // it failed. Which RAM is newer cannot be told: the battery save stays,
      // and so does the slot (Autosave does not write over it in this run;
      // a load of it by hand, or a save to it, settles it).
      g_refused_slots |= 1u;
      std::fprintf(stderr, "[saves] Autosave: %s holds other battery RAM than the battery save %s and was not "
                   "written with it; it is not loaded, and Autosave will not write over it in this run\n", path,
                   saves_sram_path());
      g_log("autosave: %s not loaded (other battery RAM than the battery save)", path);
      osd_toast("Autosave skipped: slot 01 has other battery RAM", 5000);
      return kSlotRefused;
    }
  }
  const SlotOutcome outcome = snes_state_slot_run(2, 0, false);
  // An empty slot 0 is the usual first start: only a refusal is shown.
  if (outcome == kSlotRefused || outcome == kSlotFailed) {
    state_slot_toast(0, outcome, snes_state_refusal());
    std::fprintf(stderr, "[saves] Autosave: %s is kept as it is; Autosave will not write over it in this run\n", path);
  }
  return outcome;
}

SlotOutcome snes_state_autosave_store() {
  char path[128];
  snes_state_slot_path(0, path, sizeof path);
  if (!saves_folder_held()) {
    std::fprintf(stderr, "[saves] Autosave: %s not written (another copy of the program holds the save folder)\n",
                 path);
    g_log("autosave: %s not written (another copy holds the save folder)", path);
    return kSlotRefused;
  }
  if (g_refused_slots & 1u) {
    // Its owner may still want it: another cartridge's state, or one from an
    // older version.
    std::fprintf(stderr, "[saves] Autosave: %s not written; this run refused to load it, so it is kept as it is\n",
                 path);
    g_log("autosave: %s not written (refused at load, kept)", path);
    osd_toast("Autosave not written: slot 01 is kept", 3000);
    return kSlotRefused;
  }
  return snes_state_slot_run(1, 0, false);
}

bool state_slot_exists(int slot) {
  char path[128];
  snes_state_slot_path(slot, path, sizeof path);
  // Not opened: a FIFO or a device there would block or never end. A FIFO,
  // a device or a link to nothing counts, so that the load names the
  // refusal; a folder is no slot file.
  struct stat st;
  if (stat(path, &st) != 0) return lstat(path, &st) == 0;
  return S_ISREG(st.st_mode) ? st.st_size > 0 : !S_ISDIR(st.st_mode);
}

// ---- thumbnails ----------------------------------------------------------------

void state_menu_set_thumb_provider(ThumbProviderFn fn) { g_provider = fn; }

void state_menu_store_thumb(const uint32_t *pixels, int width, int height) {
  if (!pixels || width <= 0 || height <= 0) return;
  g_pending_frame.stale = false;  // this picture replaces the frame's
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
  g_pending_frame = {pixels, width, height, true};
}

namespace {
// The pending thumbnail from the last captured frame, if it is not made yet.
void make_pending_thumb() {
  if (g_pending_frame.stale)
    state_menu_store_thumb(g_pending_frame.pixels, g_pending_frame.width, g_pending_frame.height);
}
}  // namespace

void state_menu_load_thumbs() {
  for (int k = 0; k < kSlotCount; k++) g_thumbs.valid[k] = read_thumb(k, g_thumbs.pixels[k]);
  g_thumbs.loaded = true;
  g_thumbs.redraw = true;
}

bool state_menu_save_slot(int slot) {
  if (!saves_folder_held()) {
    snes_state_set_refusal("another running copy holds the save folder", false);
    return false;
  }
  saves_make_dirs();
  saves_claim_slots();
  char path[128];
  snes_state_slot_path(slot, path, sizeof path);
  if (!snes_state_save_file(path)) return false;
  if (g_provider) {
    int w = 0, h = 0;
    if (g_provider(g_scratch, kThumbScratchPixels, &w, &h) && w > 0 && h > 0 &&
        (int64_t)w * h <= kThumbScratchPixels)
      state_menu_store_thumb(g_scratch, w, h);
  }
  make_pending_thumb();
  if (slot > kQuickSlot || slot < 0) return true;
  if (g_thumbs.valid[kPendingThumbnail]) {
    write_thumb(slot);
  } else {
    char thumb[160];
    thumb_path(slot, thumb, sizeof thumb);
    drop_thumb(thumb);
  }
  state_menu_load_thumbs();
  return true;
}

const uint32_t *state_menu_thumb(int index) {
  if (index == kPendingThumbnail) make_pending_thumb();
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
  g_refused_slots = 0;
  std::memset(g_thumbs.valid, 0, sizeof g_thumbs.valid);
  g_pending_frame = {};
  g_thumbs.loaded = false;
  g_thumbs.redraw = false;
  g_provider = nullptr;
}
