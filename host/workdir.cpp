#include "host/workdir.h"

#include <cstdio>
#include <cstring>
#include <unistd.h>

#include "host/config.h"
#include "platform/fs.h"

namespace {

// The module file name, or empty.
void module_name(char *buf, size_t size) {
  if (!platform_exe_path(buf, size)) buf[0] = 0;
}

const char *last_sep(const char *s) {
  const char *a = strrchr(s, '/'), *b = strrchr(s, '\\');
  return a > b ? a : b;
}

}  // namespace

void exe_dir(char *buf, size_t size) {
  if (!buf || size == 0) return;
  char name[1024];
  module_name(name, sizeof name);
  const char *sep = name[0] ? last_sep(name) : nullptr;
  size_t n = sep ? size_t(sep - name + 1) : 0;
  if (!sep || strlen(name) >= 1024 || n >= size) {
    snprintf(buf, size, "./");
    return;
  }
  memcpy(buf, name, n);
  buf[n] = 0;
}

int exe_path(char *buf, size_t size) { return platform_exe_path(buf, size) ? 1 : 0; }

int exe_base_name(char *buf, size_t size) {
  char name[1024];
  module_name(name, sizeof name);
  if (!name[0] || !buf || size == 0) return 0;
  const char *sep = last_sep(name);
  const char *base = sep ? sep + 1 : name;
  size_t n = strlen(base);
  if (n > 4 && strcasecmp(base + n - 4, ".exe") == 0) n -= 4;
  if (n == 0 || n >= size) return 0;
  memcpy(buf, base, n);
  buf[n] = 0;
  return 1;
}

int exe_relative_path(const char *relative, char *buf, size_t size) {
  char dir[1024];
  exe_dir(dir, sizeof dir);
  if (strcmp(dir, "./") == 0 || !buf) return 0;
  int n = snprintf(buf, size, "%s%s", dir, relative ? relative : "");
  return (n >= 0 && size_t(n) < size) ? 1 : 0;
}

int path_make_absolute(const char *path, char *buf, size_t size) {
  if (!path || !*path || !buf) return 0;
  char tmp[1024];
  if (!platform_absolute_path(path, tmp, sizeof tmp)) return 0;
  size_t n = strlen(tmp);
  if (n >= size) return 0;
  memcpy(buf, tmp, n + 1);
  return 1;
}
