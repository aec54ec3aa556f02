#include "base/output_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/input_file.h"

namespace {

thread_local OutputFault t_fault = OutputFault::kNone;
thread_local int t_errno = 0;
thread_local char t_error[kOutputPathMax + 200];
thread_local char t_path[kOutputPathMax + 8];
thread_local const char *t_reason = "";
OutputFileNotice g_notice = nullptr;

// Links followed at most from a name to its file.
constexpr int kMaxLinks = 40;

// Copies `text` after `*at` in `dst` (of `cap` bytes), always NUL-ended.
void append(char *dst, size_t cap, size_t *at, const char *text) {
  while (*text && *at + 1 < cap) dst[(*at)++] = *text++;
  dst[*at] = 0;
}

void copy(char *dst, size_t cap, const char *text) {
  size_t at = 0;
  dst[0] = 0;
  append(dst, cap, &at, text);
}

bool fail(OutputFault fault, const char *path, const char *reason, int err) {
  t_fault = fault;
  t_errno = err ? err : EIO;
  copy(t_path, sizeof t_path, path && path[0] ? path : "(no file name)");
  size_t at = 0;
  t_error[0] = 0;
  append(t_error, sizeof t_error, &at, t_path);
  append(t_error, sizeof t_error, &at, ": ");
  const size_t reason_at = at;
  append(t_error, sizeof t_error, &at, reason);
  t_reason = t_error + reason_at;
  return false;
}

bool fail_errno(const char *path, int err) {
  if (err == 0) err = EIO;
  return fail(OutputFault::kFailed, path, std::strerror(err), err);
}

void clear_fault() {
  t_fault = OutputFault::kNone;
  t_errno = 0;
  t_error[0] = 0;
  t_path[0] = 0;
  t_reason = "";
}


bool not_regular(const char *path, mode_t mode) { return fail(OutputFault::kNotRegular, path, input_file_kind_reason(mode), EEXIST); }

// The folder part of `path` with its slash ("saves/"), "" for none.
size_t folder_length(const char *path) {
  const char *slash = std::strrchr(path, '/');
  return slash ? size_t(slash - path) + 1 : 0;
}

// Follows the links at `path` to the file they end at, into `out.target`.
// A name with nothing at it is its own target (a new file).
bool resolve(OutputFile &out) {
  char current[kOutputPathMax];
  copy(current, sizeof current, out.path);
  if (std::strlen(out.path) + 1 >= sizeof current)
    return fail(OutputFault::kFailed, out.path, "name too long", ENAMETOOLONG);
  for (int hop = 0; hop <= kMaxLinks; hop++) {
    struct stat st;
    if (::lstat(current, &st) != 0) {
      const int err = errno;
      if (err == ENOENT && hop > 0) return fail(OutputFault::kLinkToNothing, out.path, "a link to nothing", ENOENT);
      if (err != ENOENT) return fail_errno(current, err);
      copy(out.target, sizeof out.target, current);
      out.target_exists = false;
      return true;
    }
    if (S_ISLNK(st.st_mode)) {
      char link[kOutputPathMax];
      const ssize_t n = ::readlink(current, link, sizeof link - 1);
      if (n < 0) return fail_errno(current, errno);
      if ((size_t)n >= sizeof link - 1) return fail(OutputFault::kFailed, current, "link too long", ENAMETOOLONG);
      link[n] = 0;
      char next[kOutputPathMax];
      size_t at = 0;
      next[0] = 0;
      if (link[0] != '/') {
        const size_t folder = folder_length(current);
        if (folder + 1 >= sizeof next) return fail(OutputFault::kFailed, current, "name too long", ENAMETOOLONG);
        std::memcpy(next, current, folder);
        next[folder] = 0;
        at = folder;
      }
      append(next, sizeof next, &at, link);
      if (at + 1 >= sizeof next) return fail(OutputFault::kFailed, current, "name too long", ENAMETOOLONG);
      copy(current, sizeof current, next);
      continue;
    }
    if (!S_ISREG(st.st_mode)) return not_regular(hop > 0 ? out.path : current, st.st_mode);
    copy(out.target, sizeof out.target, current);
    out.target_exists = true;
    out.mode = st.st_mode & 07777;
    return true;
  }
  return fail(OutputFault::kFailed, out.path, "too many levels of links", ELOOP);
}

// Clears the way for a new file at `name`: a regular file or a link there
// is removed; anything else is left and fails.
bool clear_name(const char *name) {
  struct stat st;
  if (::lstat(name, &st) != 0) return errno == ENOENT ? true : fail_errno(name, errno);
  if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) return not_regular(name, st.st_mode);
  if (::unlink(name) != 0 && errno != ENOENT) return fail_errno(name, errno);
  if (S_ISLNK(st.st_mode) && g_notice) g_notice(name, "a link, taken away unfollowed before the write");
  return true;
}

// A fresh regular file at `name` for writing, never through a link and
// never blocking; -1 with the fault set.
int create_fresh(const char *name, unsigned mode, bool keep_mode) {
  for (int attempt = 0; attempt < 4; attempt++) {
    if (!clear_name(name)) return -1;
    int fd;
    do fd = ::open(name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, mode);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) {
      if (errno == EEXIST) continue;  // something came back at the name: look again
      fail_errno(name, errno);
      return -1;
    }
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      const int err = errno;
      ::close(fd);
      fail_errno(name, err);
      return -1;
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    // A new file gets the mode the umask leaves; a replaced one keeps its own.
    if (keep_mode) ::fchmod(fd, mode);
    return fd;
  }
  fail(OutputFault::kFailed, name, "the name keeps being taken", EEXIST);
  return -1;
}

bool write_fd(int fd, const uint8_t *p, size_t n, int *err) {
  while (n > 0) {
    const ssize_t w = ::write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      *err = w < 0 ? errno : ENOSPC;
      return false;
    }
    p += w;
    n -= (size_t)w;
  }
  return true;
}

void close_quietly(OutputFile &out) {
  if (out.stream) {
    std::fclose(out.stream);
    out.stream = nullptr;
    out.fd = -1;
  } else if (out.fd >= 0) {
    ::close(out.fd);
    out.fd = -1;
  }
}

// Copies the regular file `from` into the open descriptor `to` and syncs it
// (the backup where the file system has no hard links).
bool copy_into(const char *from, int to, const char *to_name) {
  int in;
  do in = ::open(from, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW);
  while (in < 0 && errno == EINTR);
  if (in < 0) return fail_errno(from, errno);
  struct stat st;
  if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(in);
    return fail(OutputFault::kNotRegular, from, "not a regular file", EEXIST);
  }
  uint8_t block[4096];
  bool ok = true;
  while (ok) {
    const ssize_t n = ::read(in, block, sizeof block);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ok = fail_errno(from, errno);
      break;
    }
    if (n == 0) break;
    int err = 0;
    if (!write_fd(to, block, (size_t)n, &err)) ok = fail_errno(to_name, err);
  }
  ::close(in);
  if (ok && ::fsync(to) != 0) ok = fail_errno(to_name, errno);
  return ok;
}

// A number in decimal, async-signal-safe.
void append_number(char *dst, size_t cap, size_t *at, unsigned long value) {
  char digits[24];
  int n = 0;
  do digits[n++] = (char)('0' + value % 10);
  while ((value /= 10) != 0 && n < (int)sizeof digits);
  char text[24];
  for (int k = 0; k < n; k++) text[k] = digits[n - 1 - k];
  text[n] = 0;
  append(dst, cap, at, text);
}

// The temporary names of `base` in the order they are tried: "<base>.tmp",
// then (for a write that may take a fresh one) "<base>.<pid>-<n>.tmp".
constexpr int kFreshNames = 16;
void temp_name(char *dst, size_t cap, const char *base, int index) {
  size_t at = 0;
  dst[0] = 0;
  append(dst, cap, &at, base);
  if (index > 0) {
    append(dst, cap, &at, ".");
    append_number(dst, cap, &at, (unsigned long)::getpid());
    append(dst, cap, &at, "-");
    append_number(dst, cap, &at, (unsigned long)index);
  }
  append(dst, cap, &at, ".tmp");
}

// What the notice says of a special file passed by.
thread_local char t_notice[kOutputPathMax + 200];

// Tells that the special file at `blocked` (for `why`) was left and the
// write went through `fresh`.
void tell_passed_by(const char *blocked, const char *why, const char *fresh) {
  if (!g_notice) return;
  size_t at = 0;
  t_notice[0] = 0;
  append(t_notice, sizeof t_notice, &at, why);
  append(t_notice, sizeof t_notice, &at, ", left as it is; written through ");
  append(t_notice, sizeof t_notice, &at, fresh);
  append(t_notice, sizeof t_notice, &at, " instead");
  g_notice(blocked, t_notice);
}

// A fresh temporary file for `base` open for writing in `name` (of `cap`
// bytes); with `fresh`, a special file at the usual name is passed by for a
// name of this process's own. -1 with the fault set (naming the usual name
// when every name was taken by something that is not a file).
int open_temp(char *name, size_t cap, const char *base, unsigned mode, bool keep_mode, bool fresh) {
  temp_name(name, cap, base, 0);
  int fd = create_fresh(name, mode, keep_mode);
  if (fd >= 0 || !fresh || t_fault != OutputFault::kNotRegular) return fd;
  char blocked[kOutputPathMax + 8], why[64];
  copy(blocked, sizeof blocked, name);
  copy(why, sizeof why, t_reason);
  for (int index = 1; index <= kFreshNames; index++) {
    temp_name(name, cap, base, index);
    fd = create_fresh(name, mode, keep_mode);
    if (fd >= 0) {
      tell_passed_by(blocked, why, name);
      return fd;
    }
    if (t_fault != OutputFault::kNotRegular) return -1;  // the folder's own failure
  }
  fail(OutputFault::kNotRegular, blocked, why, EEXIST);
  return -1;
}

}  // namespace

namespace {

bool begin_write(OutputFile &out, const char *path, bool fresh) {
  clear_fault();
  out.fd = -1;
  out.stream = nullptr;
  out.failed = false;
  out.write_errno = 0;
  out.mode = 0644;
  out.target_exists = false;
  out.target[0] = 0;
  out.temp[0] = 0;
  if (!path || !path[0]) {
    out.path[0] = 0;
    return fail(OutputFault::kFailed, path, "no file name", ENOENT);
  }
  if (std::strlen(path) + 1 >= sizeof out.path) return fail(OutputFault::kFailed, path, "name too long", ENAMETOOLONG);
  copy(out.path, sizeof out.path, path);
  if (!resolve(out)) return false;
  out.fd = open_temp(out.temp, sizeof out.temp, out.target, out.mode, out.target_exists, fresh);
  if (out.fd < 0) {
    out.temp[0] = 0;  // nothing of ours there
    return false;
  }
  return true;
}

}  // namespace

bool output_file_begin(OutputFile &out, const char *path) { return begin_write(out, path, false); }
bool output_file_begin_fresh(OutputFile &out, const char *path) { return begin_write(out, path, true); }

bool output_file_write(OutputFile &out, const void *bytes, size_t length) {
  if (out.fd < 0) return fail(OutputFault::kFailed, out.path, "not open", EBADF);
  if (out.failed) return false;
  if (length == 0) return true;
  if (out.stream && std::fflush(out.stream) != 0) {
    out.failed = true;
    out.write_errno = errno ? errno : EIO;
    return fail_errno(out.temp, out.write_errno);
  }
  int err = 0;
  if (!write_fd(out.fd, static_cast<const uint8_t *>(bytes), length, &err)) {
    out.failed = true;
    out.write_errno = err;
    return fail_errno(out.temp, err);
  }
  return true;
}

std::FILE *output_file_stream(OutputFile &out) {
  if (out.stream) return out.stream;
  if (out.fd < 0) return fail(OutputFault::kFailed, out.path, "not open", EBADF), nullptr;
  out.stream = ::fdopen(out.fd, "wb");
  if (!out.stream) fail_errno(out.temp, errno);
  return out.stream;
}

bool output_file_keep_backup(OutputFile &out, const char *suffix) {
  if (!out.target_exists || !suffix || !suffix[0]) return true;
  char backup[kOutputPathMax + 16];
  size_t at = 0;
  backup[0] = 0;
  append(backup, sizeof backup, &at, out.target);
  append(backup, sizeof backup, &at, suffix);
  // What is not a file (or a link, only a name) at the backup's name is not
  // the program's: left alone.
  struct stat st;
  bool link_there = false;
  if (::lstat(backup, &st) == 0) {
    if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) return not_regular(backup, st.st_mode);
    link_there = S_ISLNK(st.st_mode);
  } else if (errno != ENOENT) {
    return fail_errno(backup, errno);
  }
  // The second name is made under a temporary name beside the backup, then
  // renamed over it: the old backup stays until the new one is in place.
  char second[kOutputPathMax + 56];
  bool made = false;
  for (int attempt = 0; attempt < 4 && !made; attempt++) {
    int index = 0;
    for (; index <= kFreshNames; index++) {
      temp_name(second, sizeof second, backup, index);
      if (clear_name(second)) break;
      if (t_fault != OutputFault::kNotRegular) return false;
    }
    if (index > kFreshNames) {
      temp_name(second, sizeof second, backup, 0);
      struct stat blocked;
      ::lstat(second, &blocked);
      return not_regular(second, blocked.st_mode);
    }
    if (index > 0) {
      char blocked[kOutputPathMax + 24];
      temp_name(blocked, sizeof blocked, backup, 0);
      struct stat taken;
      if (::lstat(blocked, &taken) == 0) tell_passed_by(blocked, input_file_kind_reason(taken.st_mode), second);
    }
    if (::link(out.target, second) == 0) {
      made = true;
      break;
    }
    const int err = errno;
    if (err == ENOENT) return true;  // the old file went meanwhile: nothing to keep
    if (err == EEXIST) continue;     // something came to the name: look again
    // No hard links here: a copy.
    const int fd = create_fresh(second, out.mode, true);
    if (fd < 0) return false;
    const bool copied = copy_into(out.target, fd, second);
    if (::close(fd) != 0 && copied) {
      fail_errno(second, errno);
      ::unlink(second);
      return false;
    }
    if (!copied) {
      ::unlink(second);
      return false;
    }
    made = true;
  }
  if (!made) return fail(OutputFault::kFailed, second, "the name keeps being taken", EEXIST);
  if (::rename(second, backup) != 0) {
    const int err = errno;
    ::unlink(second);
    if (::lstat(backup, &st) == 0 && !S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) return not_regular(backup, st.st_mode);
    return fail_errno(backup, err);
  }
  // A backup that already was the file itself (a write stopped after its
  // backup): the rename left both names; the spare one goes.
  ::unlink(second);
  if (link_there && g_notice) g_notice(backup, "a link, replaced unfollowed by the backup");
  return true;
}

bool output_file_finish(OutputFile &out) {
  if (out.fd < 0) return fail(OutputFault::kFailed, out.path, "not open", EBADF);
  bool ok = !out.failed;
  int err = out.write_errno;
  if (ok && out.stream && std::fflush(out.stream) != 0) ok = false, err = errno;
  if (ok && out.stream && std::ferror(out.stream)) ok = false, err = EIO;
  if (ok) {
    int rc;
    do rc = ::fsync(out.fd);
    while (rc != 0 && errno == EINTR);
    if (rc != 0) ok = false, err = errno;
  }
  int rc = 0;
  if (out.stream) {
    rc = std::fclose(out.stream);
    out.stream = nullptr;
  } else {
    rc = ::close(out.fd);
  }
  out.fd = -1;
  if (rc != 0 && ok && errno != EINTR) ok = false, err = errno;
  if (!ok) {
    fail_errno(out.temp, err ? err : EIO);
    ::unlink(out.temp);
    out.temp[0] = 0;
    return false;
  }
  return true;
}

namespace {
// A rename to the name refused with `err`: a folder (or other special file)
// that came to the name meanwhile is named as such; a new file's name that
// is taken says so. The temporary file goes.
bool publish_refused(OutputFile &out, int err, bool only_new) {
  struct stat st;
  if ((!only_new || err == EEXIST) && ::lstat(out.target, &st) == 0 && !S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode))
    not_regular(out.target, st.st_mode);
  else if (only_new && err == EEXIST)
    fail(OutputFault::kFailed, out.target, "already there", EEXIST);
  else
    fail_errno(out.target, err);
  ::unlink(out.temp);
  out.temp[0] = 0;
  return false;
}
}  // namespace

bool output_file_publish(OutputFile &out) {
  if (!out.temp[0]) return fail(OutputFault::kFailed, out.path, "not open", EBADF);
  if (::rename(out.temp, out.target) != 0) return publish_refused(out, errno, false);
  out.temp[0] = 0;
  return true;
}

bool output_file_publish_new(OutputFile &out) {
  if (!out.temp[0]) return fail(OutputFault::kFailed, out.path, "not open", EBADF);
  int rc = ::renameat2(AT_FDCWD, out.temp, AT_FDCWD, out.target, RENAME_NOREPLACE);
  if (rc != 0 && (errno == EINVAL || errno == ENOSYS)) {
    // A file system without the exclusive rename: a second name, then the
    // temporary one goes.
    rc = ::link(out.temp, out.target);
    if (rc == 0) ::unlink(out.temp);
  }
  if (rc != 0) return publish_refused(out, errno, true);
  out.temp[0] = 0;
  return true;
}

void output_file_sync_folder(const OutputFile &out) {
  char folder[kOutputPathMax];
  const size_t length = folder_length(out.target);
  if (length == 0) {
    copy(folder, sizeof folder, ".");
  } else {
    std::memcpy(folder, out.target, length);
    folder[length] = 0;
  }
  int fd;
  do fd = ::open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

bool output_file_commit(OutputFile &out) {
  if (!output_file_finish(out)) return false;
  if (!output_file_publish(out)) return false;
  output_file_sync_folder(out);
  return true;
}

void output_file_abort(OutputFile &out) {
  close_quietly(out);
  if (out.temp[0]) ::unlink(out.temp);
  out.temp[0] = 0;
}

bool output_file_write_whole(const char *path, const void *bytes, size_t length, const char *backup_suffix) {
  OutputFile out;
  if (!output_file_begin(out, path)) return false;
  if (!output_file_write(out, bytes, length) || (backup_suffix && !output_file_keep_backup(out, backup_suffix))) {
    output_file_abort(out);
    return false;
  }
  return output_file_commit(out);
}

void output_file_set_notice(OutputFileNotice notice) { g_notice = notice; }

OutputFault output_file_fault() { return t_fault; }
const char *output_file_error() { return t_error; }
const char *output_file_reason() { return t_reason; }
int output_file_errno() { return t_errno; }
const char *output_file_failed_path() { return t_path; }
