// Save-state slots: twelve numbered slots and the quick slot in the save
// folder, each with an optional ".thumb" picture beside it.
#pragma once
#include <cstddef>
#include <cstdint>

void snes_state_slot_command(int action, int slot);  // action 1 save, 2 load
// The slot command's outcome, with the on-screen message when `show` is set:
// "Slot 03 saved", "... loaded", "... empty", "... refused: <why>",
// "... failed: <why>" (the slot as the browser's cards number it).
enum SlotOutcome { kSlotSaved, kSlotLoaded, kSlotEmpty, kSlotRefused, kSlotFailed };
SlotOutcome snes_state_slot_run(int action, int slot, bool show);
// Autosave's start-up load of slot 0; skipped, with a message, when the
// slot would replace a battery save newer than it.
SlotOutcome snes_state_autosave_load();
// Autosave's exit save of slot 0: not written (with a message) by an
// instance that does not hold the save folder, nor over a slot 0 that this
// run refused to load.
SlotOutcome snes_state_autosave_store();
// The log the slot commands and autosave report to ("savestate save:
// <path>", ...), one line a call: the host sets its own. Null (and the
// start) writes "[snapshots] <line>" to standard error.
typedef int (*SnapshotLogHook)(const char *format, ...) __attribute__((format(printf, 1, 2)));
void snapshots_set_log_hook(SnapshotLogHook hook);

// The frame just shown, for the pending thumbnail. Only noted: the picture is
// read when the pending thumbnail is first wanted (the browser, a save), so
// it must stay as it is until the next frame's capture (the host's frame
// buffer does).
void state_menu_capture_frame(const uint32_t *pixels, int width, int height);
typedef bool (*ThumbProviderFn)(uint32_t *pixels, int capacity, int *out_w, int *out_h);
void state_menu_set_thumb_provider(ThumbProviderFn fn);

constexpr int kQuickSlot = 12;
constexpr int kSlotCount = 13;  // 0 to 11 and the quick slot
constexpr int kThumbWidth = 128;
constexpr int kThumbHeight = 112;
constexpr int kThumbPixels = kThumbWidth * kThumbHeight;
constexpr uint32_t kThumbMagic = 0x42485453u;  // "STHB"
constexpr size_t kThumbFileSize = 12 + 4 * (size_t)kThumbPixels;
constexpr int kThumbScratchPixels = 262144;  // largest picture a provider may hand back
constexpr int kPendingThumbnail = kSlotCount;  // index of the picture for the next save

// "saves/save3.sav", "saves/savequick.sav", ... by the title's prefix or id;
// truncated to the buffer.
void snes_state_slot_path(int slot, char *out, size_t size);
// "Slot 04" (the file save3.sav), "Quick state": the slot as the screen and
// the browser's cards name it; every message a person reads uses it.
void state_slot_name(int slot, char *out, size_t size);
bool state_slot_exists(int slot);  // the slot file exists and is not empty
// The on-screen message of a slot command's outcome (see snes_state_slot_run).
void state_slot_toast(int slot, SlotOutcome outcome, const char *why);
// Notes what a save or load of the slot came to, by any path (the slot
// command, the browser): a load refused or failed keeps the slot from
// Autosave's exit save; a load or save that went through frees it again.
void state_slot_note_outcome(int slot, bool save, SlotOutcome outcome);
// The browser's save: the state, then the slot's ".thumb" from the host's
// picture (or the one taken from the last frames).
bool state_menu_save_slot(int slot);
void state_menu_store_thumb(const uint32_t *pixels, int width, int height);
void state_menu_load_thumbs();
// A slot's thumbnail (0-12) or the pending one (kPendingThumbnail); null when
// it is not valid.
const uint32_t *state_menu_thumb(int index);
bool state_menu_thumbs_loaded();
// Clears the loaded flag: the set is read again before it is next shown.
void state_menu_unload_thumbs();
// Set by a slot save and the thumbnail reload; reading clears it.
bool state_menu_take_redraw();
void state_menu_reset_thumbs_for_tests();  // also forgets the slots this run refused
