/*
 * Grows byte buffers, reads whole files, builds owned strings and answers small questions about
 * files and time. Returned strings are heap blocks that the caller frees. A failed allocation goes
 * to host_fatal, so callers here get no null for it; a null from text_read_file means the file was
 * not read.
 */
#include "host/text.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <SDL.h>

#include "host/host_log.h"

void text_buf_append(TextBuf *buf, const void *bytes, size_t length) {
  uint64_t need = buf->size + length;
  if (buf->capacity < need) {
    // Grows by half plus 8 to keep repeated small appends cheap: one byte added to a full buffer
    // of 100 makes it 158. No terminator is written.
    uint64_t grown = buf->capacity + buf->capacity / 2 + 8;
    uint64_t cap = need > grown ? need : grown;
    char *p = static_cast<char *>(realloc(buf->data, cap));
    if (!p) host_fatal("memory allocation failed");
    buf->data = p;
    buf->capacity = cap;
  }
  if (length) memcpy(buf->data + buf->size, bytes, length);
  buf->size = need;
}

void text_buf_free(char **data) {
  if (!data) return;
  free(*data);
  *data = nullptr;
}

char *text_read_file(const char *path, size_t *length, uint64_t cap) {
  size_t size = 0;
  char *data = reinterpret_cast<char *>(input_file_read(path, cap, &size));
  if (!data) {
    // Absence is the caller's to judge (most go on with defaults); any other
    // refusal is told here, once.
    if (input_file_fault() != InputFault::kMissing) fprintf(stderr, "Unable to read %s\n", input_file_error());
    return nullptr;
  }
  if (length) *length = size;
  return data;
}

char *text_sibling_path(const char *path, const char *name) {
  const char *a = strrchr(path, '/'), *b = strrchr(path, '\\');
  // The later separator wins; with none the result is `name` alone. "a/b.glslp" with "c.glsl"
  // gives "a/c.glsl".
  const char *sep = a > b ? a : b;
  size_t dir = sep ? size_t(sep - path + 1) : 0;
  size_t n = strlen(name);
  char *out = static_cast<char *>(malloc(dir + n + 1));
  if (!out) host_fatal("memory allocation failed");
  memcpy(out, path, dir);
  memcpy(out + dir, name, n + 1);
  return out;
}

void text_assign(char **owned, const char *text) {
  // Copied before the old string is freed, so `text` may point into it.
  char *copy = text ? strdup(text) : nullptr;
  if (text && !copy) host_fatal("memory allocation failed");
  free(*owned);
  *owned = copy;
}

int file_exists(const char *path) {
  // Asked, not opened: opening a FIFO waits for a writer.
  return path && access(path, R_OK) == 0 ? 1 : 0;
}

int host_mkdir(const char *path) { return mkdir(path, 0777); }

double host_seconds() {
  return double(SDL_GetPerformanceCounter()) / double(SDL_GetPerformanceFrequency());
}

double host_cpu_seconds() {
  struct rusage ru;
  // -1 marks a failed query, as a real time cannot be negative.
  if (getrusage(RUSAGE_SELF, &ru) != 0) return -1.0;
  // Counted in 100-nanosecond units, like the rest of the timing reports.
  uint64_t units = (uint64_t(ru.ru_utime.tv_sec) + uint64_t(ru.ru_stime.tv_sec)) * 10000000ull +
                   (uint64_t(ru.ru_utime.tv_usec) + uint64_t(ru.ru_stime.tv_usec)) * 10ull;
  return double(units) / 10000000.0;
}
