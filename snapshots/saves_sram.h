// Battery RAM (saves_sram.cpp): the save file of the cartridge, read before
// the first frame and replaced atomically, its ownership by the cartridge,
// the copies kept before a state load and the save folder's lock.
#pragma once
#include <cstddef>
#include <cstdint>

void saves_load_sram();
int saves_store_sram();  // 1 when stored (or there is no SRAM)
void saves_make_dirs();
// Atomic replace: the new contents are written to "<path>.tmp" and committed
// to disk, the old file optionally gets the second name "<path>.bak", and one
// rename puts the new file in place; `path` always names a whole file.
bool saves_publish(const char *path, const void *bytes, size_t length, bool keep_backup);
bool saves_publish_file(const char *path, const void *bytes, size_t length);  // with ".bak"
// Test seam: called before each file operation of a publish with its step
// name ("write", "sync", "backup", "rename", "sync-folder"); 0 goes on, 1 fails the step, 2 stops the publish there as a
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
// with the errno in `err` and its words in `why` (naming the file when it is
// one that is not a file), when the copy could not be written: the load
// must not go on.
bool saves_keep_before_load(int *err = nullptr, const char **why = nullptr);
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
