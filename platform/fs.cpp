/*
 * Answers path questions through POSIX calls and /proc, writing into buffers the caller owns. A
 * result too long for the buffer is refused. On failure the executable and current-folder calls
 * empty a usable buffer, while platform_absolute_path leaves it untouched.
 */
#include "platform/fs.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

bool platform_exe_path(char *buf, size_t size) {
  if (!buf || size == 0) return false;
  char tmp[PATH_MAX + 1];
  ssize_t n = readlink("/proc/self/exe", tmp, PATH_MAX);
  // readlink adds no terminator, so n must stay below size to leave room for the zero.
  if (n <= 0 || size_t(n) >= size) {
    buf[0] = 0;
    return false;
  }
  memcpy(buf, tmp, size_t(n));
  buf[n] = 0;
  return true;
}

bool platform_getcwd(char *buf, size_t size) {
  if (!buf || size == 0) return false;
  if (!getcwd(buf, size)) {
    buf[0] = 0;
    return false;
  }
  return true;
}

bool platform_chdir(const char *path) { return path && chdir(path) == 0; }

bool platform_absolute_path(const char *path, char *buf, size_t size) {
  if (!path || !*path || !buf || size == 0) return false;
  char out[PATH_MAX * 2];
  if (path[0] == '/') {
    snprintf(out, sizeof out, "%s", path);
  } else {
    char cwd[PATH_MAX];
    if (!getcwd(cwd, sizeof cwd)) return false;
    snprintf(out, sizeof out, "%s/%s", cwd, path);
  }
  // Fold "." and ".." components and doubled separators, like the C
  // runtime's full-path function (the file need not exist).
  char norm[PATH_MAX * 2];
  size_t len = 0;
  const char *p = out;
  while (*p) {
    while (*p == '/') p++;
    if (!*p) break;
    const char *e = p;
    while (*e && *e != '/') e++;
    size_t n = size_t(e - p);
    if (n == 1 && p[0] == '.') {
    } else if (n == 2 && p[0] == '.' && p[1] == '.') {
      while (len > 0 && norm[len - 1] != '/') len--;
      // Drops the slash as well: for "/a/b" len goes from 4 to 3, then 2, leaving "/a". At the
      // root it stays 0.
      if (len > 0) len--;
    } else {
      // Counts the slash, the component and the final zero.
      if (len + 1 + n + 1 > sizeof norm) return false;
      norm[len++] = '/';
      memcpy(norm + len, p, n);
      len += n;
    }
    p = e;
  }
  // A path folded away entirely, such as "/a/..", is the root.
  if (len == 0) norm[len++] = '/';
  norm[len] = 0;
  if (len >= size) return false;
  memcpy(buf, norm, len + 1);
  return true;
}
