// Battery RAM: "save.srm" in the save folder, read once before the first
// frame and replaced atomically. Besides the write at exit the host calls
// saves_sram_tick once per frame, which writes the file a few seconds after
// the game last changed its SRAM (and at least every kSramMaxDelayMs while it
// keeps changing it), and saves_sram_flush when the window loses focus, so a
// crash or a kill keeps the in-game saves.
//
// A save belongs to the cartridge that wrote it: "save.srm.id" beside it holds
// that cartridge's CRC-32. Another cartridge keeps its RAM in
// "saves/<CRC-32>.srm"; a file whose size is not the cartridge's RAM size is
// never read into RAM nor written over. Save-state slots follow the same
// owner: the cartridge that owns "save.srm" keeps "saves/saveN.sav", any
// other gets "saves/<CRC-32>.saveN.sav". The save folder is locked by one
// running instance; any other runs with battery saves, slot saves and
// Autosave off and says so on screen. A save folder that cannot be written is
// reported at start, and a battery write that fails says why on screen (once
// for each kind of failure, again after a write went through).
//
// A state load that changes the battery RAM first keeps the RAM it replaces:
// the first such load of a run in "<save>.before-load" (the copies of earlier
// runs moving on to "<save>.before-load.1" to ".3"), each later one in
// "<save>.before-last-load". RAM that an earlier load of this run put there
// (the game has not changed it since) is not copied again. So the battery
// save from before a run's first load stays whole however many loads follow.
// A load whose copy cannot be written does not happen.
#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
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
#include "snapshots/state_file.h"
#include "title/title.h"

namespace {

const char *const kSaveDir = "saves";
const char *const kLockName = "saves/.lock";

struct SramWatch {
  uint8_t *shadow = nullptr;  // SRAM as last seen
  int32_t size = 0;
  bool dirty = false;         // the file is behind the SRAM
  uint64_t first_change_ms = 0;  // first change the file does not hold yet
  uint64_t last_change_ms = 0;
  uint32_t writes = 0;
};
SramWatch g_watch;

struct SaveTarget {
  bool have_crc = false;
  uint32_t crc = 0;
  bool chosen = false;       // saves_load_sram settled the file
  bool enabled = true;       // battery saves are written
  bool write_id = false;     // the identity file is still to be written
  bool may_adopt = true;     // a save without a recorded cartridge may become this one's
  bool default_recovered = false;  // choosing the file already tried to recover save.srm
  char path[256] = "";
};
SaveTarget g_target;

// How long a start-up notice of the save folder stays on screen.
constexpr int kStartNoticeMs = 8000;

int g_lock_fd = -1;
bool g_lock_refused = false;

// The errno of the last failed publish (EIO for an injected failure), and
// its words, naming the file that failed.
int g_publish_errno = 0;
char g_publish_error[kOutputPathMax + 200];
// A backup that cannot be kept (a folder at its name) is said once a run.
bool g_backup_refusal_said = false;
// Why the save folder could not be made (0: it was, or it is there).
int g_folder_errno = 0;
// The kind of battery-write failure last shown on screen (0: none since the
// last write that went through).
int g_failure_shown = 0;

// The battery RAM the last battery-changing state load of this run put in.
struct LoadedRam {
  bool valid = false;
  uint64_t hash = 0;
};
LoadedRam g_loaded;
constexpr int kBeforeLoadCopies = 4;  // "<save>.before-load" and ".1" to ".3"

SavesFaultHook g_fault = nullptr;

// 0 go on, 1 fail the step, 2 stop here as if the process had been killed.
int fault(const char *step) { return g_fault ? g_fault(step) : 0; }

uint64_t sram_hash() {
  uint64_t h = 1469598103934665603ull;  // FNV-1a
  for (int32_t k = 0; k < g_sram_size; k++) h = (h ^ g_sram[k]) * 1099511628211ull;
  return h;
}

// The reason of a failed write, for the player: "the disk is full", ...
int failure_kind(int err) {
  if (err == ENOSPC || err == EDQUOT || err == EFBIG) return 1;
  if (err == EROFS || err == EACCES || err == EPERM) return 2;
  return 3;
}

bool have_sram() { return g_sram && g_sram_size > 0; }

// A write into a save folder that could not be made fails for want of the
// folder: the reason is why the folder is missing (a read-only parent).
int folder_reason(int err) { return err == ENOENT && g_folder_errno != 0 ? g_folder_errno : err; }

// A failed write of the one file writer: a system call's failure is told by
// its errno (the folder's reason where the folder is missing); what is not
// a file at a name the write uses is told naming that file.
void note_output_failure() {
  g_publish_errno = folder_reason(output_file_errno());
  g_publish_error[0] = 0;
  if (output_file_fault() != OutputFault::kFailed)
    std::snprintf(g_publish_error, sizeof g_publish_error, "%s", output_file_error());
}

const char *publish_error() {
  return g_publish_error[0] ? g_publish_error : std::strerror(g_publish_errno ? g_publish_errno : EIO);
}

// Takes the current SRAM as the seen state (allocates on a size change).
void watch_baseline() {
  if (!have_sram()) return;
  if (g_watch.size != g_sram_size) {
    std::free(g_watch.shadow);
    g_watch.shadow = (uint8_t *)std::malloc((size_t)g_sram_size);
    g_watch.size = g_watch.shadow ? g_sram_size : 0;
  }
  if (g_watch.shadow) std::memcpy(g_watch.shadow, g_sram, (size_t)g_sram_size);
}

const char *const kDefaultSave = "saves/save.srm";
// Far above any cartridge's battery RAM: a file of another size is kept as it
// is, never read whole.
constexpr uint64_t kBatteryFileCap = 64u << 20;
const char *const kDefaultSaveId = "saves/save.srm.id";

bool file_size(const char *path, long long *size, long long *mtime_ns = nullptr) {
  struct stat st;
  if (stat(path, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  *size = (long long)st.st_size;
  if (mtime_ns) *mtime_ns = (long long)st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec;
  return true;
}

bool path_present(const char *path) {
  struct stat st;
  return lstat(path, &st) == 0;
}

// What is at `path`, in the player's words ("a FIFO", "a folder"...), the
// file a link points to for a link; null for nothing there.
const char *kind_at(const char *path) {
  struct stat st;
  if (stat(path, &st) != 0) return lstat(path, &st) == 0 ? "a link to nothing" : nullptr;
  if (S_ISREG(st.st_mode)) return "a plain file";
  if (S_ISDIR(st.st_mode)) return "a folder";
  if (S_ISFIFO(st.st_mode)) return "a FIFO";
  if (S_ISSOCK(st.st_mode)) return "a socket";
  return "a device";
}

// Says on screen, at start, what the run goes without (a notice: a later
// message does not take it away).
void start_notice(const char *format, ...) __attribute__((format(printf, 1, 2)));
void start_notice(const char *format, ...) {
  char text[kOsdTextMax + 1];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(text, sizeof text, format, ap);
  va_end(ap);
  osd_notice(text, kStartNoticeMs);
}

bool read_whole(const char *path, uint8_t *out, size_t size) {
  FILE *f = input_file_fopen(path, kBatteryFileCap);
  if (!f) return false;
  bool ok = std::fread(out, 1, size, f) == size;
  std::fclose(f);
  return ok;
}

// Copies `from` to `to` through a ".tmp" of `to` (used for the backup where
// the file system has no hard links).
bool copy_file(const char *from, const char *to) {
  long long size = 0;
  if (!file_size(from, &size) || size < 0 || size > (long long)kBatteryFileCap) return false;
  uint8_t *buf = (uint8_t *)std::malloc((size_t)size + 1);
  if (!buf) return false;
  bool ok = read_whole(from, buf, (size_t)size) && saves_publish(to, buf, (size_t)size, false);
  std::free(buf);
  return ok;
}

// ---- identity ---------------------------------------------------------------------

enum class SaveId { kNone, kRecorded, kUnreadable };
// Why the identity file could not be read (kUnreadable).
char g_id_reason[kOutputPathMax + 200];

// The CRC-32 recorded for "save.srm". An identity file that is there but
// cannot be read (a FIFO, a folder, a link to nothing, no CRC-32 in it) is
// not "no owner": the save may be another cartridge's.
SaveId read_save_id(uint32_t *crc) {
  struct stat st;
  if (lstat(kDefaultSaveId, &st) != 0 && errno == ENOENT) return SaveId::kNone;
  FILE *f = input_file_fopen(kDefaultSaveId, 4096);
  if (!f) {
    std::snprintf(g_id_reason, sizeof g_id_reason, "%s", input_file_error());
    return SaveId::kUnreadable;
  }
  char line[32] = "";
  bool ok = std::fgets(line, sizeof line, f) != nullptr;
  std::fclose(f);
  char *end = nullptr;
  line[std::strcspn(line, "\r\n")] = 0;
  unsigned long v = 0;
  if (ok && std::strlen(line) == 8) v = std::strtoul(line, &end, 16);
  if (!ok || std::strlen(line) != 8 || !end || *end) {
    std::snprintf(g_id_reason, sizeof g_id_reason, "%s: it holds no cartridge's CRC-32", kDefaultSaveId);
    return SaveId::kUnreadable;
  }
  *crc = (uint32_t)v;
  return SaveId::kRecorded;
}

bool write_save_id(uint32_t crc) {
  char line[16];
  int n = std::snprintf(line, sizeof line, "%08X\n", (unsigned)crc);
  return saves_publish(kDefaultSaveId, line, (size_t)n, false);
}

// ---- recovery -----------------------------------------------------------------------

// `path` is missing: takes the newest whole one of its ".tmp" and ".bak"
// (whole: exactly `size` bytes) as the save. True when one was taken.
bool recover_missing(const char *path, int32_t size) {
  if (path_present(path)) return false;
  char tmp[300], bak[300];
  std::snprintf(tmp, sizeof tmp, "%s.tmp", path);
  std::snprintf(bak, sizeof bak, "%s.bak", path);
  long long tmp_size = -1, bak_size = -1, tmp_time = 0, bak_time = 0;
  bool tmp_whole = file_size(tmp, &tmp_size, &tmp_time) && tmp_size == size;
  bool bak_whole = file_size(bak, &bak_size, &bak_time) && bak_size == size;
  if (!tmp_whole && !bak_whole) {
    if (tmp_size >= 0 || bak_size >= 0) {
      std::fprintf(stderr, "[saves] %s is missing and neither %s nor %s holds a whole save of %d bytes; starting "
                   "without one (both are left as they are)\n", path, tmp, bak, (int)size);
      start_notice("Battery save not found: %s is missing and neither its .tmp nor its .bak is whole", path);
    }
    return false;
  }
  const bool use_tmp = tmp_whole && (!bak_whole || tmp_time >= bak_time);
  const char *from = use_tmp ? tmp : bak;
  // The backup stays: a copy is published, never the only whole file moved.
  bool ok = copy_file(from, path);
  if (ok)
    std::fprintf(stderr, "[saves] %s was missing; recovered it from %s\n", path, from);
  else
    std::fprintf(stderr, "[saves] %s is missing and could not be recovered from %s\n", path, from);
  return ok;
}

// ---- the file of this cartridge --------------------------------------------------

void choose_target() {
  SaveTarget &t = g_target;
  t.chosen = true;
  t.write_id = false;
  t.default_recovered = false;
  std::snprintf(t.path, sizeof t.path, "%s", kDefaultSave);
  if (!t.have_crc) return;
  char own[64];
  std::snprintf(own, sizeof own, "%s/%08X.srm", kSaveDir, (unsigned)t.crc);
  uint32_t owner = 0;
  const SaveId id = read_save_id(&owner);
  if (id == SaveId::kRecorded) {
    if (owner == t.crc) return;
    std::snprintf(t.path, sizeof t.path, "%s", own);
    std::fprintf(stderr, "[saves] %s belongs to another cartridge (CRC-32 %08X); this one (%08X) keeps its battery "
                 "RAM in %s\n", kDefaultSave, (unsigned)owner, (unsigned)t.crc, own);
    start_notice("Battery save kept apart: %s belongs to another cartridge; this game uses %s", kDefaultSave, own);
    return;
  }
  if (id == SaveId::kUnreadable) {
    std::snprintf(t.path, sizeof t.path, "%s", own);
    std::fprintf(stderr, "[saves] the cartridge of %s cannot be told (%s); it is left as it is and this cartridge "
                 "keeps its battery RAM in %s\n", kDefaultSave, g_id_reason, own);
    start_notice("Battery save kept apart: %s belongs to an unknown cartridge; this game uses %s", kDefaultSave, own);
    return;
  }

  recover_missing(kDefaultSave, g_sram_size);
  t.default_recovered = true;
  long long size = 0;
  if (!file_size(kDefaultSave, &size)) {
    if (path_present(kDefaultSave)) {
      // Something that is not a file holds the name: leave it alone.
      std::snprintf(t.path, sizeof t.path, "%s", own);
      const char *kind = kind_at(kDefaultSave);
      std::fprintf(stderr, "[saves] %s is %s, not a regular file; it is left as it is and this cartridge keeps its "
                   "battery RAM in %s\n", kDefaultSave, kind, own);
      start_notice("Battery save kept apart: %s is %s; this game uses %s", kDefaultSave, kind, own);
      return;
    }
    // A cartridge that kept its RAM in its own file (its identity could not
    // be recorded for "save.srm") goes on with it.
    long long own_size = 0;
    if (file_size(own, &own_size)) {
      std::snprintf(t.path, sizeof t.path, "%s", own);
      return;
    }
    t.write_id = true;  // a new save: recorded for this cartridge before its first write
    return;
  }
  if (!t.may_adopt) {
    std::snprintf(t.path, sizeof t.path, "%s", own);
    std::fprintf(stderr, "[saves] %s has no recorded cartridge and this one (CRC-32 %08X) is not the title's own "
                 "dump; it is left as it is and this cartridge keeps its battery RAM in %s\n", kDefaultSave,
                 (unsigned)t.crc, own);
    start_notice("Battery save kept apart: %s may be another cartridge's; this game uses %s", kDefaultSave, own);
    return;
  }
  if (size == (long long)g_sram_size) {
    // A save from before identities were recorded: this cartridge adopts it.
    t.write_id = true;
    std::fprintf(stderr, "[saves] %s has no recorded cartridge; adopting it for this one (CRC-32 %08X)\n",
                 kDefaultSave, (unsigned)t.crc);
    return;
  }
  std::snprintf(t.path, sizeof t.path, "%s", own);
  std::fprintf(stderr, "[saves] %s holds %lld bytes but this cartridge has %d bytes of battery RAM; it is left as it "
               "is and this cartridge keeps its battery RAM in %s\n", kDefaultSave, size, (int)g_sram_size, own);
  start_notice("Battery save kept apart: %s holds %lld bytes, not this game's %d; this game uses %s", kDefaultSave,
               size, (int)g_sram_size, own);
}

bool g_folder_checked = false;
// What is at the save folder's name when it is no folder ("a FIFO"...):
// nothing of this run is kept, and nothing in it is looked for.
const char *g_folder_kind = nullptr;

// Once a run: a save folder this run cannot write is said at start, in the
// log and on screen, before the player relies on it.
void check_folder_writable() {
  if (g_folder_checked) return;
  g_folder_checked = true;
  saves_make_dirs();
  const char *kind = kind_at(kSaveDir);
  if (kind && std::strcmp(kind, "a folder") != 0) {
    g_folder_kind = kind;
    std::fprintf(stderr, "[saves] the save folder \"%s\" is %s, not a folder; it is left as it is, and battery saves "
                 "and save states of this run will not be kept\n", kSaveDir, kind);
    start_notice("Nothing will be saved: %s is %s, not a folder", kSaveDir, kind);
    return;
  }
  if (access(kSaveDir, W_OK) == 0) return;
  const int err = folder_reason(errno);
  std::fprintf(stderr, "[saves] the save folder \"%s\" cannot be written (%s); battery saves and save states of this "
               "run will not be kept\n", kSaveDir, std::strerror(err));
  osd_notice(failure_kind(err) == 2 ? "Save folder is read-only: nothing will be saved"
                                    : "Save folder cannot be written: nothing will be saved",
             kStartNoticeMs);
}

bool take_lock() {
  if (g_lock_fd >= 0) return true;
  if (g_lock_refused) return false;
  saves_make_dirs();
  // The lock is a regular file of the program's own: never a link followed,
  // never a FIFO waited on. One left by an earlier run in a folder that is
  // read-only now is still taken (a lock needs no write).
  const int flags = O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY;
  int fd = open(kLockName, O_RDWR | O_CREAT | flags, 0644);
  if (fd < 0 && (errno == EACCES || errno == EROFS || errno == EPERM)) fd = open(kLockName, O_RDONLY | flags);
  const char *refusal = nullptr;
  if (fd < 0) {
    struct stat st;
    if (lstat(kLockName, &st) != 0)
      return true;  // an unwritable folder: said at start, and the writes report their own failure
    refusal = S_ISLNK(st.st_mode) ? "a link, not a regular file"
              : S_ISDIR(st.st_mode) ? "a folder, not a regular file"
                                    : std::strerror(errno);
  } else {
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      refusal = S_ISFIFO(st.st_mode) ? "a FIFO, not a regular file"
                : S_ISSOCK(st.st_mode) ? "a socket, not a regular file"
                                       : "a device, not a regular file";
      close(fd);
      fd = -1;
    }
  }
  int lock_error = 0;
  if (!refusal && flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int err = errno;
    close(fd);
    if (err == EWOULDBLOCK) {
      g_lock_refused = true;
      std::fprintf(stderr, "[saves] another instance of the program is using the folder \"%s\"; battery saves are off "
                   "for this run, and so are slot saves and Autosave\n", kSaveDir);
      osd_notice(have_sram() ? "Battery and state saves off: another copy is running"
                             : "State saves off: another copy is running",
                 kStartNoticeMs);
      return false;
    }
    lock_error = err;
  }
  if (lock_error) refusal = std::strerror(lock_error);
  if (refusal) {
    // Running unguarded could let two copies write the same saves: this one
    // behaves as the second copy.
    g_lock_refused = true;
    std::fprintf(stderr, "[saves] the lock of the save folder cannot be taken (%s: %s); battery saves are off for "
                 "this run, and so are slot saves and Autosave\n", kLockName, refusal);
    osd_notice(have_sram() ? "Battery and state saves off: the save folder's lock cannot be taken"
                           : "State saves off: the save folder's lock cannot be taken",
               kStartNoticeMs);
    return false;
  }
  g_lock_fd = fd;
  return true;
}

// A battery write that failed: the log always, the screen once for each
// kind of failure until a write goes through.
void report_write_failure(int err) {
  if (err == 0) err = EIO;
  const bool special = g_publish_error[0] != 0;
  std::fprintf(stderr, "[saves] could not write the battery save %s (%s); the game's progress since the last battery "
               "save is only in memory\n", g_target.path, special ? g_publish_error : std::strerror(err));
  const int kind = special ? 4 : failure_kind(err);
  if (kind == g_failure_shown) return;
  g_failure_shown = kind;
  char text[kOsdTextMax + 1];
  if (kind == 1)
    std::snprintf(text, sizeof text, "Battery save failed: the disk is full");
  else if (kind == 2)
    std::snprintf(text, sizeof text, "Battery save failed: the save folder is read-only");
  else if (kind == 4)
    std::snprintf(text, sizeof text, "Battery save failed: %s", output_file_reason());
  else
    std::snprintf(text, sizeof text, "Battery save failed: %s", std::strerror(err));
  osd_toast(text, 6000);
}

}  // namespace

void saves_make_dirs() {
  if (std::strncmp(kSaveDir, "saves/", 6) == 0 || std::strncmp(kSaveDir, "saves\\", 6) == 0)
    mkdir("saves", 0777);
  g_folder_errno = mkdir(kSaveDir, 0777) == 0 || errno == EEXIST ? 0 : errno;
}

void saves_set_fault_hook(SavesFaultHook hook) { g_fault = hook; }
int saves_fault(const char *step) { return fault(step); }

namespace {

// `fresh`: a special file at the temporary name is passed by for a fresh
// name (a copy that must not fail for a stale name).
bool publish(const char *path, const void *bytes, size_t length, bool keep_backup, bool fresh) {
  if (!path || !*path || (!bytes && length != 0)) return false;
  g_publish_errno = 0;
  g_publish_error[0] = 0;
  // 1. The new contents, whole and on disk, under a fresh ".tmp" name beside
  // the file (or the file a link at its name points to).
  static OutputFile out;  // one publish at a time; long names kept off the stack
  if (!(fresh ? output_file_begin_fresh(out, path) : output_file_begin(out, path))) {
    note_output_failure();
    std::fprintf(stderr, "Unable to write %s (%s)\n", path, publish_error());
    return false;
  }
  int f = fault("write");
  bool ok = f == 0 && output_file_write(out, bytes, length);
  if (ok) f = fault("sync");
  if (f == 2) {
    // Killed here: the partial ".tmp" stays, the old file is whole.
    close(out.fd);
    out.fd = -1;
    return g_publish_errno = EIO, false;
  }
  if (ok && f == 0) ok = output_file_finish(out);
  if (!ok || f != 0) {
    if (f != 0) {
      g_publish_errno = EIO;
    } else {
      note_output_failure();
    }
    std::fprintf(stderr, "Unable to write %s (%s)\n", path, publish_error());
    output_file_abort(out);
    return false;
  }
  // 2. The backup: a second name for the old file, so that the name itself
  // never goes missing. Something that is not a file at the backup's name
  // is no reason to lose the new save: it is said, and left alone.
  if (keep_backup && out.target_exists) {
    f = fault("backup");
    if (f == 2) return g_publish_errno = EIO, false;
    if (f != 0) {
      g_publish_errno = EIO;
      std::fprintf(stderr, "Unable to rotate %s to %s.bak\n", path, path);
      output_file_abort(out);
      return false;
    }
    if (!output_file_keep_backup(out, ".bak")) {
      if (output_file_fault() != OutputFault::kNotRegular) {
        note_output_failure();
        std::fprintf(stderr, "Unable to rotate %s to %s.bak (%s)\n", path, path, publish_error());
        output_file_abort(out);
        return false;
      }
      if (!g_backup_refusal_said) {
        g_backup_refusal_said = true;
        std::fprintf(stderr, "[saves] no backup of %s is kept: %s (it is left as it is)\n", path, output_file_error());
      }
    }
  }
  // 3. One rename puts the new file in place of the old one.
  f = fault("rename");
  if (f == 2) return g_publish_errno = EIO, false;
  if (f != 0 || !output_file_publish(out)) {
    if (f != 0) {
      g_publish_errno = EIO;
      output_file_abort(out);
    } else {
      note_output_failure();
    }
    std::fprintf(stderr, "Unable to publish %s (%s)\n", path, publish_error());
    return false;
  }
  if (fault("sync-folder") == 2) return true;
  output_file_sync_folder(out);
  return true;
}

}  // namespace

bool saves_publish(const char *path, const void *bytes, size_t length, bool keep_backup) {
  return publish(path, bytes, length, keep_backup, false);
}

bool saves_publish_file(const char *path, const void *bytes, size_t length) {
  return saves_publish(path, bytes, length, true);
}

void saves_set_cartridge(uint32_t crc32, bool may_adopt) {
  snes_state_set_cartridge_crc(crc32);
  g_target.have_crc = true;
  g_target.crc = crc32;
  g_target.may_adopt = may_adopt;
  g_target.chosen = false;
}

const char *saves_sram_path() { return g_target.path; }
bool saves_sram_enabled() { return g_target.enabled; }

void saves_load_sram() {
  // The folder is settled for every cartridge: a second instance writes no
  // slot either, and an unwritable folder is said before the first frame.
  check_folder_writable();
  const bool held = take_lock();
  if (!have_sram()) return;
  g_target.enabled = held;
  if (g_folder_kind) {
    // No folder to look in: the cartridge starts from its own RAM, and
    // nothing is written.
    g_target.chosen = true;
    g_target.enabled = false;
    g_target.write_id = false;
    std::snprintf(g_target.path, sizeof g_target.path, "%s", kDefaultSave);
    watch_baseline();
    g_watch.dirty = false;
    return;
  }
  const char *id = (g_game_info && g_game_info->id) ? g_game_info->id : "";
  if (id[0] && std::strcmp(kSaveDir, "saves") == 0 && !path_present(kDefaultSave)) {
    char legacy[64];
    std::snprintf(legacy, sizeof legacy, "saves/%s.srm", id);
    if (std::strcmp(legacy, kDefaultSave) != 0 && g_target.enabled) {
      if (FILE *in = input_file_fopen(legacy, kBatteryFileCap)) {
        saves_make_dirs();
        OutputFile out;
        if (FILE *to = output_file_begin(out, kDefaultSave) ? output_file_stream(out) : nullptr) {
          char buf[4096];
          size_t n;
          while ((n = std::fread(buf, 1, sizeof buf, in)) > 0) std::fwrite(buf, 1, n, to);
          if (output_file_commit(out))
            std::fprintf(stderr, "[saves] migrated legacy %s -> %s\n", legacy, kDefaultSave);
          else
            std::fprintf(stderr, "[saves] could not migrate legacy %s -> %s (%s)\n", legacy, kDefaultSave,
                         output_file_error());
        } else {
          output_file_abort(out);
        }
        std::fclose(in);
      }
    }
  }
  choose_target();
  const char *path = g_target.path;
  // Tried once: a save that could not be recovered is reported once.
  if (g_target.enabled && !(g_target.default_recovered && std::strcmp(path, kDefaultSave) == 0))
    recover_missing(path, g_sram_size);
  long long size = 0;
  if (file_size(path, &size)) {
    if (FILE *f = input_file_fopen(path, kBatteryFileCap)) {
      size_t got = std::fread(g_sram, 1, (size_t)g_sram_size, f);
      if (got != (size_t)g_sram_size) std::fprintf(stderr, "Error reading %s\n", path);
      std::fclose(f);
    }
    if (size != (long long)g_sram_size) {
      // Written back it would be cut or padded: the file stays as it is.
      std::fprintf(stderr, "[saves] %s holds %lld bytes but this cartridge has %d bytes of battery RAM; it is left as "
                   "it is and battery saves are off for this run\n", path, size, (int)g_sram_size);
      start_notice("Battery save off: %s holds %lld bytes, not this game's %d", path, size, (int)g_sram_size);
      g_target.enabled = false;
    }
  } else if (path_present(path)) {
    const char *kind = kind_at(path);
    std::fprintf(stderr, "[saves] %s is %s, not a regular file; it is left as it is and battery saves are off for this "
                 "run\n", path, kind);
    start_notice("Battery save off: %s is %s", path, kind);
    g_target.enabled = false;
  }
  if (g_target.enabled && g_target.write_id && path_present(path)) {
    // An adopted save is recorded for this cartridge at once.
    if (write_save_id(g_target.crc)) g_target.write_id = false;
  }
  watch_baseline();
  g_watch.dirty = false;
}

int saves_store_sram() {
  if (!have_sram()) return 1;
  if (!g_target.chosen) choose_target();
  watch_baseline();
  if (!g_target.enabled) {
    g_watch.dirty = false;
    return 1;
  }
  saves_make_dirs();
  if (g_target.write_id) {
    if (!write_save_id(g_target.crc)) {
      // Never a save without its owner. A folder that cannot be written
      // takes no other file either: the failure is said and tried again.
      if (!g_publish_error[0]) {
        report_write_failure(g_publish_errno);
        return 0;
      }
      // Something that is not a file at the identity's names: "save.srm"
      // stays as it is, and this cartridge keeps its RAM in a file of its
      // own instead.
      g_target.write_id = false;
      std::snprintf(g_target.path, sizeof g_target.path, "%s/%08X.srm", kSaveDir, (unsigned)g_target.crc);
      std::fprintf(stderr, "[saves] the cartridge of %s cannot be recorded (%s); this cartridge keeps its battery RAM "
                   "in %s\n", kDefaultSave, publish_error(), g_target.path);
    }
  }
  bool ok = saves_publish_file(g_target.path, g_sram, (size_t)g_sram_size);
  if (ok) {
    g_watch.dirty = false;
    g_watch.writes++;
    g_failure_shown = 0;  // the next failure is shown again
  } else {
    report_write_failure(g_publish_errno);
  }
  return ok ? 1 : 0;
}

void saves_sram_tick(uint64_t now_ms) {
  if (!have_sram()) return;
  if (g_watch.size != g_sram_size || !g_watch.shadow) {
    watch_baseline();
    return;
  }
  if (std::memcmp(g_watch.shadow, g_sram, (size_t)g_sram_size) != 0) {
    std::memcpy(g_watch.shadow, g_sram, (size_t)g_sram_size);
    if (!g_watch.dirty) g_watch.first_change_ms = now_ms;
    g_watch.dirty = true;
    g_watch.last_change_ms = now_ms;
    // A game that never stops writing its RAM still gets it saved.
    if (now_ms - g_watch.first_change_ms < kSramMaxDelayMs) return;
  } else if (!g_watch.dirty || now_ms - g_watch.last_change_ms < kSramSettleMs) {
    return;
  }
  if (!saves_store_sram()) {
    // Try again later.
    g_watch.first_change_ms = now_ms;
    g_watch.last_change_ms = now_ms;
  }
}

void saves_sram_flush() {
  if (!have_sram() || !g_watch.shadow) return;
  if (std::memcmp(g_watch.shadow, g_sram, (size_t)g_sram_size) != 0) g_watch.dirty = true;
  if (g_watch.dirty) saves_store_sram();
}

bool saves_sram_pending() { return g_watch.dirty; }
uint32_t saves_sram_write_count() { return g_watch.writes; }

void saves_release_lock() {
  if (g_lock_fd >= 0) {
    close(g_lock_fd);
    g_lock_fd = -1;
  }
}

void saves_sram_reset_for_tests() {
  std::free(g_watch.shadow);
  g_watch = SramWatch{};
  g_target = SaveTarget{};
  saves_release_lock();
  g_lock_refused = false;
  g_folder_checked = false;
  g_folder_kind = nullptr;
  g_failure_shown = 0;
  g_backup_refusal_said = false;
  g_folder_errno = 0;
  g_publish_error[0] = 0;
  g_loaded = LoadedRam{};
  g_fault = nullptr;
  snes_state_forget_cartridge();
}

bool saves_slots_foreign(uint32_t *crc32) {
  const SaveTarget &t = g_target;
  if (!t.have_crc) return false;
  if (crc32) *crc32 = t.crc;
  if (t.chosen) return std::strcmp(t.path, kDefaultSave) != 0;
  // A cartridge without battery RAM: the recorded owner decides; a save
  // without one is another cartridge's unless this one may adopt it.
  uint32_t owner = 0;
  const SaveId id = read_save_id(&owner);
  if (id == SaveId::kRecorded) return owner != t.crc;
  if (id == SaveId::kUnreadable) return true;
  if (path_present(kDefaultSave)) return !t.may_adopt;
  return false;
}

void saves_claim_slots() {
  SaveTarget &t = g_target;
  if (!t.have_crc || saves_slots_foreign(nullptr)) return;
  uint32_t owner = 0;
  if (read_save_id(&owner) != SaveId::kNone || !take_lock()) return;
  // The first cartridge to save a state under the plain names owns them
  // (and "save.srm" with them) from now on.
  saves_make_dirs();
  if (write_save_id(t.crc)) t.write_id = false;
}

bool saves_keep_before_load(int *err, const char **why) {
  if (err) *err = 0;
  if (why) *why = "";
  // Battery saves off: the file the load would change is never written.
  if (!have_sram() || !g_target.enabled) return true;
  if (!g_target.chosen) choose_target();
  char first[300], path[320];
  std::snprintf(first, sizeof first, "%s.before-load", g_target.path);
  if (g_loaded.valid && g_loaded.hash == sram_hash()) {
    // An earlier load of this run put this RAM there: the copies already
    // hold what the player had before it.
    std::fprintf(stderr, "[saves] the battery RAM this state load replaces came from an earlier load; the copies "
                 "beside %s stay as they are\n", g_target.path);
    return true;
  }
  saves_make_dirs();
  if (!g_loaded.valid) {
    // The first load of this run: the copies of earlier runs move on by one
    // name, the oldest goes. Only files and links (names) move, and never
    // over what is neither.
    char from[320], to[320];
    for (int k = kBeforeLoadCopies - 1; k >= 1; k--) {
      std::snprintf(to, sizeof to, "%s.%d", first, k);
      if (k == 1)
        std::snprintf(from, sizeof from, "%s", first);
      else
        std::snprintf(from, sizeof from, "%s.%d", first, k - 1);
      struct stat st;
      if (lstat(from, &st) != 0) continue;
      const char *blocked = !S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode) ? from : nullptr;
      if (!blocked && lstat(to, &st) == 0 && !S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) blocked = to;
      if (blocked == from) {
        std::fprintf(stderr, "[saves] %s is %s, not a regular file; it is left where it is\n", from, kind_at(from));
        continue;
      }
      if (blocked) {
        std::fprintf(stderr, "[saves] %s is %s, not a regular file; it is left as it is and %s is not moved onto "
                     "it\n", to, kind_at(to), from);
        continue;
      }
      std::rename(from, to);
    }
    std::snprintf(path, sizeof path, "%s", first);
  } else {
    // A later load: the RAM the game made since the last one (an in-game
    // save, perhaps) gets a copy of its own; the first one's stays.
    std::snprintf(path, sizeof path, "%s.before-last-load", g_target.path);
  }
  // A stale special file at the copy's temporary name does not stop it.
  if (publish(path, g_sram, (size_t)g_sram_size, false, true)) {
    std::fprintf(stderr, "[saves] the battery RAM from before this state load is kept in %s\n", path);
    return true;
  }
  if (!g_publish_errno) g_publish_errno = EIO;
  const int e = g_publish_errno;
  std::fprintf(stderr, "[saves] could not keep the battery RAM from before this state load in %s (%s); the state is "
               "not loaded\n", path, publish_error());
  if (err) *err = e;
  if (why) *why = publish_error();
  return false;
}

void saves_note_state_loaded() {
  if (!have_sram()) return;
  g_loaded.valid = true;
  g_loaded.hash = sram_hash();
}

bool saves_folder_held() { return take_lock(); }

bool saves_sram_file_time(long long *mtime_ns) {
  if (!have_sram() || !g_target.chosen) return false;
  long long size = 0;
  return file_size(g_target.path, &size, mtime_ns);
}
