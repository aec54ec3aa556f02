// A file descriptor that is closed when it goes, and the system's words for
// an errno: the archive reader and the installer work on folders and files
// by descriptor, never by a path a link could redirect.
#pragma once
#include <unistd.h>

#include <string>
#include <system_error>

struct ModDescriptor {
  int fd = -1;
  ModDescriptor() = default;
  explicit ModDescriptor(int f) : fd(f) {}
  ModDescriptor(const ModDescriptor &) = delete;
  ModDescriptor &operator=(const ModDescriptor &) = delete;
  ~ModDescriptor() { reset(); }
  // Closes the descriptor held and takes `f` (none by default).
  void reset(int f = -1) {
    if (fd >= 0) close(fd);
    fd = f;
  }
};

inline std::string mod_errno_text(int err) { return std::error_code(err, std::generic_category()).message(); }
