#include "host/text.h"

#include <cstdarg>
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

static bool is_blank(char c) { return c == ' ' || c == '\t'; }

char *text_next_token(char **cursor, char separator) {
  if (!cursor || !*cursor) return nullptr;
  char *p = *cursor;
  while (is_blank(*p)) p++;
  char *start = p;
  char *sep = strchr(p, separator);
  if (sep) {
    *sep = 0;
    *cursor = sep + 1;
  } else {
    *cursor = nullptr;
  }
  return start;
}

char *text_next_line(char **cursor) {
  if (!cursor || !*cursor) return nullptr;
  char *line = *cursor;
  char *lf = strchr(line, '\n');
  if (lf) {
    *lf = 0;
    *cursor = lf + 1;
  } else {
    *cursor = nullptr;
  }
  char *hash = strchr(line, '#');
  if (hash) *hash = 0;
  size_t n = strlen(line);
  while (n > 0 && (line[n - 1] == ' ' || line[n - 1] == '\t' || line[n - 1] == '\r' ||
                   line[n - 1] == '\n'))
    line[--n] = 0;
  while (is_blank(*line)) line++;
  return line;
}

char *text_next_word(char **cursor) {
  char *p = *cursor;
  while (is_blank(*p)) p++;
  char *start;
  if (*p == '"') {
    start = ++p;
    while (*p && *p != '"') p++;
  } else {
    start = p;
    while (*p && !is_blank(*p)) p++;
  }
  if (*p) *p++ = 0;
  while (is_blank(*p)) p++;
  *cursor = p;
  return start;
}

static char fold(char c) { return (c >= 'A' && c <= 'Z') ? char(c + 32) : c; }

int text_equal_nocase(const char *a, const char *b) {
  for (;; a++, b++) {
    if (fold(*a) != fold(*b)) return 0;
    if (!*a) return 1;
  }
}

const char *text_has_prefix_nocase(const char *text, const char *prefix) {
  for (; *prefix; text++, prefix++)
    if (fold(*text) != fold(*prefix)) return nullptr;
  return text;
}

const char *text_skip_prefix(const char *text, const char *prefix) {
  size_t n = strlen(prefix);
  return strncmp(text, prefix, n) == 0 ? text + n : nullptr;
}

int text_parse_bool(const char *text, uint8_t *out) {
  static const char *const names[] = {"0", "1", "false", "no", "off", "on", "true", "yes"};
  static const uint8_t values[] = {0, 1, 0, 0, 0, 1, 1, 1};
  for (size_t i = 0; i < sizeof(values); i++) {
    if (text && text_equal_nocase(text, names[i])) {
      if (!out) return values[i];
      *out = values[i];
      return 1;
    }
  }
  return 0;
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
  const char *sep = a > b ? a : b;
  size_t dir = sep ? size_t(sep - path + 1) : 0;
  size_t n = strlen(name);
  char *out = static_cast<char *>(malloc(dir + n + 1));
  if (!out) host_fatal("memory allocation failed");
  memcpy(out, path, dir);
  memcpy(out + dir, name, n + 1);
  return out;
}

char *text_split_key_value(char *line) {
  char *eq = strchr(line, '=');
  if (!eq) return nullptr;
  char *k = eq;
  while (k > line && is_blank(k[-1])) k--;
  *k = 0;
  *eq = 0;
  char *v = eq + 1;
  while (is_blank(*v)) v++;
  return v;
}

void text_assign(char **owned, const char *text) {
  char *copy = text ? strdup(text) : nullptr;
  if (text && !copy) host_fatal("memory allocation failed");
  free(*owned);
  *owned = copy;
}

int text_appendf(char *text, size_t buffer_size, const char *format, ...) {
  size_t len = strnlen(text, buffer_size);
  if (len + 1 >= buffer_size) return int(len);
  va_list ap;
  va_start(ap, format);
  vsnprintf(text + len, buffer_size - len, format, ap);
  va_end(ap);
  return int(strlen(text));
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
  if (getrusage(RUSAGE_SELF, &ru) != 0) return -1.0;
  // Counted in 100-nanosecond units, like the rest of the timing reports.
  uint64_t units = (uint64_t(ru.ru_utime.tv_sec) + uint64_t(ru.ru_stime.tv_sec)) * 10000000ull +
                   (uint64_t(ru.ru_utime.tv_usec) + uint64_t(ru.ru_stime.tv_usec)) * 10ull;
  return double(units) / 10000000.0;
}
