// One way to write a file the program keeps (battery saves, state slots and
// their thumbnails, settings, key files, the run report...), the writing
// side of base/input_file.h.
//
// The file's name is never opened for writing in place. The new contents go
// to a temporary file beside it ("<name>.tmp"), made fresh for this write:
// a stale file or link at that name is removed first (a link there is never
// followed), anything else there (a folder, a FIFO, a device, a socket) is
// left alone and the write fails naming it. The temporary file is created
// exclusively and without blocking, written, synced, and renamed over the
// name, so the name holds the old file or the new one, whole.
//
// A copy that must not fail for a stale name (the battery RAM kept before a
// state load) may ask for a fresh temporary name instead: when something
// that is not a file holds "<name>.tmp", the write goes through
// "<name>.<pid>-<n>.tmp" and leaves that thing alone (the notice says so).
//
// A name that is a link to a regular file (saves kept in a synced folder) is
// written through to that file: the temporary file and the rename are in
// the linked file's folder, and the link stays. A link to nothing, or to
// what is not a regular file, and a special file at the name itself, fail
// the write the way a full disk would, with one message naming the file.
//
// Every step is async-signal-safe (no allocation, no stdio except a stream
// the caller asks for), so the crash report uses it too.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>

enum class OutputFault : uint8_t {
  kNone,
  kNotRegular,   // a folder, a FIFO, a device, a socket at a name the write uses
  kLinkToNothing,  // the name is a link to nothing
  kFailed,       // a system call failed (its errno in output_file_errno)
};

constexpr size_t kOutputPathMax = 2048;

struct OutputFile {
  int fd = -1;
  std::FILE *stream = nullptr;  // when output_file_stream made one
  bool failed = false;          // a write through the descriptor or the stream failed
  int write_errno = 0;
  unsigned mode = 0644;         // given to the new file: the old file's, when there is one
  bool target_exists = false;
  char path[kOutputPathMax] = "";    // the name as given
  char target[kOutputPathMax] = "";  // the file replaced: the name, or the file its link points to
  char temp[kOutputPathMax + 40] = "";
};

// Starts a write of `path`: the temporary file is made and open in `out.fd`.
// False with the fault and message set (nothing was made).
bool output_file_begin(OutputFile &out, const char *path);
// As output_file_begin, but a folder, a FIFO or another special file at
// "<name>.tmp" costs the write nothing: a fresh temporary name beside it is
// taken. It fails (naming that file) only when no fresh name can be made
// either.
bool output_file_begin_fresh(OutputFile &out, const char *path);
// Writes the bytes to the temporary file (all of them, or false).
bool output_file_write(OutputFile &out, const void *bytes, size_t length);
// A stdio stream ("wb") on the temporary file, made once; commit and abort
// close it. Null with the fault set.
std::FILE *output_file_stream(OutputFile &out);
// Keeps the file being replaced under `<target><suffix>` (".bak"): a second
// name for it (a copy where the file system has no hard links), made beside
// the backup under a temporary name and renamed over it, so that the
// backup's name holds the old backup or the new one at every moment.
// Nothing to keep is no failure. A special file at the backup's name fails
// naming it, and is left alone; one at its temporary name is passed by (a
// fresh name). The new file is still to be committed.
bool output_file_keep_backup(OutputFile &out, const char *suffix);
// Syncs and closes the temporary file (and its stream), then renames it over
// the target and syncs the folder. On any failure the temporary file is
// removed, the target is left as it was, and the fault is set.
bool output_file_commit(OutputFile &out);
// The steps of output_file_commit, for a caller that checks between them.
bool output_file_finish(OutputFile &out);   // sync and close
bool output_file_publish(OutputFile &out);  // rename over the target
// Puts the finished file at the target only where nothing is there (a file
// made once and never replaced); anything that came to the name meanwhile
// fails naming it (EEXIST) and stays.
bool output_file_publish_new(OutputFile &out);
void output_file_sync_folder(const OutputFile &out);
// Drops the write: closes and removes the temporary file. The target stays.
void output_file_abort(OutputFile &out);

// Writes `length` bytes as the whole new contents of `path` (begin, write,
// commit); `backup_suffix` (may be null) keeps the old file as well.
bool output_file_write_whole(const char *path, const void *bytes, size_t length,
                             const char *backup_suffix = nullptr);

// The last failure of this thread: its kind, "<file>: <why>" naming the file
// that failed (the name, its target, the temporary file or the backup), the
// reason alone, the errno the failure stands for (ENOSPC-like callers can
// tell a full disk from a read-only folder; a special file gives EEXIST, a
// link to nothing ENOENT), and the file named.
// Told when a write took away a link it found at its temporary name (never
// followed: a stale or a planted one), or passed by a special file there for
// a fresh name, with the name and what was done; the host says it in its
// log. Null (the default) says nothing. Called where the write is, possibly
// in a signal handler: the function must be safe there.
using OutputFileNotice = void (*)(const char *path, const char *what);
void output_file_set_notice(OutputFileNotice notice);

OutputFault output_file_fault();
const char *output_file_error();
const char *output_file_reason();
int output_file_errno();
const char *output_file_failed_path();
