/*
 * Opens regular files under a size cap and reads them whole, recording why a file was refused. The
 * stream and buffer readers go through input_file_open, which clears the thread's last fault and
 * then checks the descriptor it got; the vector reader wraps the buffer reader. Refusals pass
 * through fail, which fills the thread-local kind, message and reason, so these describe the
 * thread's latest attempt. The quit flag is shared by all threads and is polled between system
 * calls.
 */
#include "base/input_file.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

thread_local InputFault t_fault = InputFault::kNone;
thread_local char t_error[1200];
// After a refusal this points into t_error, so the text lasts only until the thread's next open or
// refusal.
thread_local const char *t_reason = "";
// Not owned: the flag has to outlive its use here, or be unset with null first.
const volatile sig_atomic_t *g_quit_flag = nullptr;

// Bytes read per call: a quit signal is seen between two of them.
constexpr size_t kChunk = 1u << 20;

// The result is false in every case, so a caller can record the fault and clear its own ok in one
// statement.
bool fail(InputFault fault, const char *path, const char *reason) {
  t_fault = fault;
  std::snprintf(t_error, sizeof t_error, "%s: %s", path ? path : "(no file name)", reason);
  t_reason = t_error + std::strlen(t_error) - std::strlen(reason);
  return false;
}

bool quitting() { return g_quit_flag && *g_quit_flag; }


// The local buffer may go at the return because fail copies its text into t_error.
bool too_large(const char *path, uint64_t cap) {
  char reason[64];
  std::snprintf(reason, sizeof reason, "larger than %llu bytes", (unsigned long long)cap);
  return fail(InputFault::kTooLarge, path, reason);
}

}  // namespace

int input_file_open(const char *path, uint64_t cap, uint64_t *size) {
  t_fault = InputFault::kNone;
  t_error[0] = 0;
  t_reason = "";
  if (size) *size = 0;
  if (!path || !path[0]) return fail(InputFault::kMissing, path, "no file name"), -1;
  int fd;
  do fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  while (fd < 0 && errno == EINTR && !quitting());
  if (fd < 0) {
    // Kept before lstat runs, which may overwrite errno.
    const int err = errno;
    struct stat ls;
    // The open follows links, so a dangling one also reports ENOENT; lstat looks at the name
    // itself and tells the two apart.
    if (err == ENOENT && ::lstat(path, &ls) == 0 && S_ISLNK(ls.st_mode))
      return fail(InputFault::kMissing, path, "a link to nothing"), -1;
    if (err == ENOENT || err == ENOTDIR) return fail(InputFault::kMissing, path, "no such file"), -1;
    if (err == EINTR) return fail(InputFault::kInterrupted, path, "interrupted"), -1;
    return fail(InputFault::kUnreadable, path, std::strerror(err)), -1;
  }
  struct stat st;
  // Asking the descriptor rather than the path checks the very file that was opened, even if the
  // name has been given to another since.
  if (::fstat(fd, &st) != 0) {
    const int err = errno;
    ::close(fd);
    return fail(InputFault::kUnreadable, path, std::strerror(err)), -1;
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return fail(InputFault::kNotRegular, path, input_file_kind_reason(st.st_mode)), -1;
  }
  // The cap is inclusive: a file of exactly cap bytes is taken.
  if (st.st_size < 0 || (uint64_t)st.st_size > cap) {
    ::close(fd);
    return too_large(path, cap), -1;
  }
  // A regular file reads the same either way; the flag goes so that stdio
  // and the readers see an ordinary descriptor.
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  if (size) *size = (uint64_t)st.st_size;
  return fd;
}

std::FILE *input_file_fopen(const char *path, uint64_t cap) {
  const int fd = input_file_open(path, cap);
  if (fd < 0) return nullptr;
  std::FILE *f = ::fdopen(fd, "rb");
  // The stream owns the descriptor only when fdopen succeeds, so on failure it is closed here.
  if (!f) {
    const int err = errno;
    ::close(fd);
    fail(InputFault::kUnreadable, path, std::strerror(err));
  }
  return f;
}

uint8_t *input_file_read(const char *path, uint64_t cap, size_t *length) {
  if (length) *length = 0;
  uint64_t size = 0;
  const int fd = input_file_open(path, cap, &size);
  if (fd < 0) return nullptr;
  // The size seen at the open is a guess: the file may still change, and
  // some regular files tell no size at all. The read goes to the end, and
  // never past the cap.
  size_t capacity = (size_t)size + 1;
  uint8_t *data = (uint8_t *)std::malloc(capacity);
  size_t have = 0;
  bool ok = data != nullptr;
  if (!ok) fail(InputFault::kUnreadable, path, "out of memory");
  while (ok) {
    if (quitting()) {
      ok = fail(InputFault::kInterrupted, path, "interrupted");
      break;
    }
    // One byte of the buffer stays reserved for the final NUL. A 10-byte file gets capacity 11, so
    // after 10 bytes the probe runs and normally finds the end.
    if (have + 1 >= capacity) {
      // Full at the size the open saw: one byte more tells whether the file
      // goes on (it grew, or told no size), and past the cap it may not.
      uint8_t probe;
      ssize_t n;
      do n = ::read(fd, &probe, 1);
      while (n < 0 && errno == EINTR && !quitting());
      if (n == 0) break;
      if (n < 0) {
        ok = errno == EINTR ? fail(InputFault::kInterrupted, path, "interrupted")
                            : fail(InputFault::kUnreadable, path, std::strerror(errno));
        break;
      }
      // The probe has already read one byte beyond have, so reaching this with have at the cap
      // proves the file is too large.
      if ((uint64_t)have >= cap) {
        ok = too_large(path, cap);
        break;
      }
      // A file that told size 0 starts at capacity 1 and grows to 4096, or to cap + 1 if that is
      // less. Since have is below the cap here, the growth leaves room for the probed byte and the
      // NUL.
      uint64_t grown = (uint64_t)capacity * 2 < 4096 ? 4096 : (uint64_t)capacity * 2;
      if (grown > cap + 1) grown = cap + 1;
      // A failed realloc leaves the old block valid, so data keeps it for the free at the end.
      uint8_t *bigger = (uint8_t *)std::realloc(data, (size_t)grown);
      if (!bigger) {
        ok = fail(InputFault::kUnreadable, path, "out of memory");
        break;
      }
      data = bigger;
      capacity = (size_t)grown;
      data[have++] = probe;
      continue;
    }
    // At least 1 here, as the full buffer was handled above; a request for 0 bytes would return 0
    // and pass for the end of the file.
    size_t want = capacity - 1 - have;
    if (want > kChunk) want = kChunk;
    const ssize_t n = ::read(fd, data + have, want);
    if (n < 0 && errno == EINTR) continue;  // the loop's first check sees a quit
    if (n < 0) {
      ok = fail(InputFault::kUnreadable, path, std::strerror(errno));
      break;
    }
    if (n == 0) break;
    have += (size_t)n;
  }
  ::close(fd);
  if (!ok) {
    std::free(data);
    return nullptr;
  }
  data[have] = 0;
  // The count of bytes really read, which is below the size seen at the open if the file shrank.
  if (length) *length = have;
  return data;
}

bool input_file_read(const char *path, uint64_t cap, std::vector<uint8_t> &bytes, std::string &error) {
  bytes.clear();
  size_t length = 0;
  uint8_t *data = input_file_read(path, cap, &length);
  // Null means failure only: an empty file still returns a buffer, and so succeeds with an empty
  // vector.
  if (!data) {
    error = t_error;
    return false;
  }
  bytes.assign(data, data + length);
  std::free(data);
  return true;
}

InputFault input_file_fault() { return t_fault; }
const char *input_file_error() { return t_error; }
const char *input_file_reason() { return t_reason; }

size_t input_text_bom(const void *text, size_t length) {
  const unsigned char *p = static_cast<const unsigned char *>(text);
  // The length is tested first, so a shorter text is not read past its end.
  return length >= 3 && p[0] == 0xEF && p[1] == 0xBB && p[2] == 0xBF ? 3 : 0;
}

void input_text_drop_bom(char *text) {
  const size_t length = std::strlen(text);
  // Of a 5-byte text, the mark and "ab", 3 bytes move: both letters and the NUL. The ranges can
  // overlap, hence memmove.
  if (input_text_bom(text, length)) std::memmove(text, text + 3, length - 2);  // the NUL comes along
}

void input_file_set_quit_flag(const volatile sig_atomic_t *flag) { g_quit_flag = flag; }
bool input_file_quit_requested() { return quitting(); }

const char *input_file_kind_reason(unsigned mode) {
  if (S_ISDIR(mode)) return "a folder, not a regular file";
  if (S_ISFIFO(mode)) return "a FIFO, not a regular file";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device, not a regular file";
  if (S_ISSOCK(mode)) return "a socket, not a regular file";
  return "not a regular file";
}
