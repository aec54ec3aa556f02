// Services of the snapshot subsystem used by the core and the desktop host:
// save states, battery RAM, run-ahead, rewind, the state browser, the
// on-screen display and dumps: battery RAM (saves_sram.cpp), save states
// (state_file.cpp), their slots and thumbnails (state_slots.cpp), rollback
// snapshots and run-ahead (rollback.cpp, runahead.cpp), the rewind ring and
// its filmstrip (rewind.cpp, rewind_filmstrip.cpp), the dumps (dumps.cpp),
// the overlay drawing and OSD (overlay_draw.cpp, osd.cpp) and the state
// browser (state_browser.cpp).
#pragma once
#include <cstddef>
#include <cstdint>

struct Ppu;

void saves_load_sram();
int saves_store_sram();  // 1 when stored (or there is no SRAM)
void saves_make_dirs();
// Atomic replace: the new contents are written to "<path>.tmp" and committed
// to disk, the old file optionally gets the second name "<path>.bak", and one
// rename puts the new file in place; `path` always names a whole file.
bool saves_publish(const char *path, const void *bytes, size_t length, bool keep_backup);
bool saves_publish_file(const char *path, const void *bytes, size_t length);  // with ".bak"
// Test seam: called before each file operation of a publish with its step
// name ("write", "sync", "unlink-backup", "link-backup", "rename",
// "sync-folder"); 0 goes on, 1 fails the step, 2 stops the publish there as a
// killed process would. Null for none.
using SavesFaultHook = int (*)(const char *step);
void saves_set_fault_hook(SavesFaultHook hook);
// The hook's answer for a step (0 without a hook); the state-file writer
// asks it too ("write", "sync", "rename").
int saves_fault(const char *step);
// The cartridge's identity (CRC-32 of the ROM without a copier header), set
// before saves_load_sram. Without one the save is always "saves/save.srm".
// `may_adopt`: a "save.srm" without a recorded cartridge may become this
// one's (false when the title's own dump is known and this is another).
void saves_set_cartridge(uint32_t crc32, bool may_adopt = true);
const char *saves_sram_path();  // the file settled by saves_load_sram
// True when this cartridge does not own the plain slot names (another one
// owns "save.srm"): its slots are "saves/<CRC-32>.saveN.sav". `crc32` gets
// the cartridge's CRC-32.
bool saves_slots_foreign(uint32_t *crc32);
// Before a slot save under the plain names: records this cartridge as their
// owner when none is recorded yet, so that no other cartridge shares them.
void saves_claim_slots();
// Before a state load that changes the battery RAM: the RAM as it is now goes
// to "<save>.before-load" at the run's first such load (the older copies
// moving on to ".1" to ".3"), to "<save>.before-last-load" at a later one;
// RAM that an earlier load of this run put there is not copied again. False,
// with the errno in `err`, when the copy could not be written: the load must
// not go on.
bool saves_keep_before_load(int *err = nullptr);
// After a load that changed the battery RAM: remembers the RAM it put there.
void saves_note_state_loaded();
// True when this instance holds the save folder (no other running copy
// does): only then are slot files and Autosave written.
bool saves_folder_held();
// The modification time of the battery file, when there is one.
bool saves_sram_file_time(long long *mtime_ns);
bool saves_sram_enabled();      // false: battery saves are off for this run
// Gives up the save folder's lock (before a relaunch).
void saves_release_lock();
// Once per guest frame: writes the save kSramSettleMs after the game last
// changed its SRAM, and at least every kSramMaxDelayMs while it keeps
// changing it.
constexpr uint64_t kSramSettleMs = 3000;
constexpr uint64_t kSramMaxDelayMs = 10000;
void saves_sram_tick(uint64_t now_ms);
// Writes save.srm now when it is behind the SRAM (the window lost focus).
void saves_sram_flush();
bool saves_sram_pending();
uint32_t saves_sram_write_count();
void saves_sram_reset_for_tests();
// Save states and their slots (state_file.h, state_slots.h).
bool snes_state_load_file(const char *path);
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
uint64_t snes_state_change_count();
void snes_state_change_bump();  // raised by machine resets and state loads

// Starts the per-frame dump into the folder (made when missing); false after
// a message when the folder cannot be made or written.
bool framedump_start(const char *folder);
void framedump_bmp(uint32_t frame, const uint32_t *pixels, int pitch_bytes, int width, int height);
void framedump_video(uint32_t frame, const Ppu *ppu);
void frame_bmp_copy(uint32_t *dst, int dst_pitch_bytes, const uint32_t *frame, int width, int height);
int state_dump(const char *folder, const char *name, const uint32_t *pixels, int pitch_bytes,
               int margin, int height, uint32_t frame);

bool runahead_active();
void runahead_init_from_env();
void runahead_set_frames(int frames);
typedef void (*RunaheadCaptureFn)(void *context, int final_frame);
void runahead_set_frame_capture(RunaheadCaptureFn fn, void *context);
int runahead_run_frame(uint32_t input);
void runahead_free();

int state_menu_check_gesture(uint32_t pad);
int state_menu_is_open();
void state_menu_on_pad(uint32_t pad, uint32_t ms);
void state_menu_close();
uint32_t state_menu_filter_pad(uint32_t pad);
// The frame just shown, for the pending thumbnail. Only noted: the picture is
// read when the pending thumbnail is first wanted (the browser, a save), so
// it must stay as it is until the next frame's capture (the host's frame
// buffer does).
void state_menu_capture_frame(const uint32_t *pixels, int width, int height);
typedef bool (*ThumbProviderFn)(uint32_t *pixels, int capacity, int *out_w, int *out_h);
void state_menu_set_thumb_provider(ThumbProviderFn fn);
bool state_menu_save_slot(int slot);  // the browser's save with thumbnail

void osd_fps_tick();
void osd_set_fps_visible(int flag);
void osd_toggle_fps();
void osd_set_turbo(int flag);
void osd_show_volume(int volume);
// The widest OSD picture (in its own pixels) the host can show inside the
// game picture; longer messages wrap onto more lines. 0 or less: no limit.
void osd_set_room(int width);
int osd_image(const uint32_t **pixels, int *w, int *h);
int osd_volume_image(const uint32_t **pixels, int *w, int *h);
void osd_mark_presented();
void overlay_blit_scaled(uint32_t *dst, int pitch_bytes, int dst_w, int dst_h, const uint32_t *img,
                         int img_w, int img_h, int x, int y, int draw_w, int draw_h);
typedef void (*OverlayKeyFn)(int key, int repeat);
void overlay_pump_events(bool *running, OverlayKeyFn on_key);
void overlay_present();
void overlay_selftest_pad_pump(int pump_count);
void overlay_selftest_pad_release();

void snes_rewind_set_host_config(int enabled, int depth, int interval);
void snes_rewind_configure();
void snes_rewind_free();
int snes_rewind_is_browsing();
int snes_rewind_begin();
void snes_rewind_capture();
// The frame just shown, for the next snapshot's thumbnail. Only noted: the
// capture that keeps a snapshot makes the thumbnail from the last frame
// noted, so the picture must stay as it is until the next frame's note or
// capture (the host's frame buffer does).
void snes_rewind_store_thumb(const uint32_t *pixels, int width, int height);
void rewind_filmstrip_session(bool *running);
// The filmstrip's picture while it is open; false with null and 0 otherwise.
bool snes_rewind_filmstrip(const uint32_t **pixels, int *w, int *h);
void snes_rewind_step(int direction);  // negative: older
void snes_rewind_commit();
void snes_rewind_cancel();
void rewind_filmstrip_on_key(int key);
