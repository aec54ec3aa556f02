// Texts from outside (ROM paths, gamepad names, titles) laid out to a width
// by the launcher window: every line lies within the text, in order, keeps
// to the width unless it holds a single character, and (for valid UTF-8)
// starts and ends on whole characters; the layout always ends.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "launcher/launcher.h"

namespace {

// Widths that differ by character (1..4 units), as a real font's do.
float widths(const char *begin, const char *end, void *) {
  float w = 0;
  for (const char *p = begin; p < end; p++)
    if (((unsigned char)*p & 0xC0) != 0x80) w += float(1 + ((unsigned char)*p & 3));
  return w;
}

bool starts_char(const char *p) { return ((unsigned char)*p & 0xC0) != 0x80; }

// Lead bytes followed by the continuation bytes they announce, nothing else.
bool valid_utf8(const std::string &t) {
  for (size_t i = 0; i < t.size();) {
    const unsigned char c = (unsigned char)t[i];
    const size_t n = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
    if (!n || i + n > t.size()) return false;
    for (size_t k = 1; k < n; k++)
      if (((unsigned char)t[i + k] & 0xC0) != 0x80) return false;
    i += n;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 2) return 0;
  const float width = float(data[0] % 64) + 0.5f;
  const int max_lines = 1 + data[1] % 8;
  const char *chars = reinterpret_cast<const char *>(data + 2);
  const std::string text(chars, strnlen(chars, size - 2));
  LauncherTextLine lines[8];
  const int n = launcher_text_fit(text.c_str(), width, max_lines, widths, nullptr, lines);
  if (n < 0 || n > max_lines) abort();
  const char *begin = text.c_str(), *end = begin + text.size();
  const char *prev = begin;
  const bool whole = valid_utf8(text);  // character bounds mean something only then
  for (int i = 0; i < n; i++) {
    const LauncherTextLine &l = lines[i];
    if (l.begin < prev || l.end < l.begin || l.end > end) abort();
    if (whole && l.begin < end && !starts_char(l.begin)) abort();
    if (whole && l.end < end && !starts_char(l.end)) abort();
    static const char kDots[] = "...";
    const float w = widths(l.begin, l.end, nullptr) + (l.ellipsis ? widths(kDots, kDots + 3, nullptr) : 0.0f);
    const char *second = l.begin < l.end ? l.begin + 1 : l.end;
    while (second < l.end && !starts_char(second)) second++;
    if (w > width && second < l.end && !l.ellipsis) abort();
    prev = l.end;
  }
  return 0;
}
