/*
 * Splits, compares and appends to text in the caller's own buffers. The in-place readers put NUL
 * bytes over separators and return pointers into the same buffer, so it must be writable and
 * outlive the pieces. The token and line readers set the cursor to null after the last piece and
 * return null on the next call.
 */
#include "platform/text.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }
char fold(char c) { return (c >= 'A' && c <= 'Z') ? char(c + 32) : c; }

}  // namespace

char *text_next_token(char **cursor, char separator) {
  if (!cursor || !*cursor) return nullptr;
  char *p = *cursor;
  while (is_blank(*p)) p++;
  // Only leading blanks go: "a , b" split at a comma gives "a " and then "b". "a," gives "a" and
  // then an empty token.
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
  // A "#" starts a comment anywhere in the line. A blank or comment line comes back as an empty
  // string, since null means the end.
  char *hash = strchr(line, '#');
  if (hash) *hash = 0;
  size_t n = strlen(line);
  while (n > 0 && (line[n - 1] == ' ' || line[n - 1] == '\t' || line[n - 1] == '\r' ||
                   line[n - 1] == '\n'))
    line[--n] = 0;
  while (is_blank(*line)) line++;
  return line;
}

// At the end of the text this returns an empty word, not null. Quotes keep blanks inside a word,
// and an unclosed quote runs to the end.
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
      // Without `out` the value itself is returned, so "off" and an unknown word both give 0; with
      // `out` the result says whether the word was known.
      if (!out) return values[i];
      *out = values[i];
      return 1;
    }
  }
  return 0;
}

// "name = a=b" leaves "name" in line and returns "a=b", since only the first "=" splits.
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

int text_appendf(char *text, size_t buffer_size, const char *format, ...) {
  size_t len = strnlen(text, buffer_size);
  // A full buffer is left as it is. Otherwise the addition is cut to fit: "xyz" after "abcde" in 8
  // bytes gives "abcdexy" and returns 7.
  if (len + 1 >= buffer_size) return int(len);
  va_list ap;
  va_start(ap, format);
  vsnprintf(text + len, buffer_size - len, format, ap);
  va_end(ap);
  return int(strlen(text));
}

