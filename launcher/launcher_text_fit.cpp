// Text that fits a width: lines broken at blanks (a word wider than a line
// between two characters), a last line cut with "..." when text remains.
// UTF-8 sequences are never split.
#include <cstring>

#include "launcher/launcher.h"

namespace {

// The start of the character after the one at p (a UTF-8 lead byte and its
// continuation bytes stay together).
const char *next_char(const char *p, const char *end) {
  if (p >= end) return end;
  ++p;
  while (p < end && (static_cast<unsigned char>(*p) & 0xC0) == 0x80) ++p;
  return p;
}

const char *skip_blanks(const char *p, const char *end) {
  while (p < end && *p == ' ') ++p;
  return p;
}

const char *trim_blanks(const char *begin, const char *end) {
  while (end > begin && end[-1] == ' ') --end;
  return end;
}

}  // namespace

const char *launcher_text_cut_point(const char *begin, const char *end, float max_width, LauncherTextWidth width,
                                    void *user, bool *cut) {
  if (cut) *cut = false;
  if (!begin || begin >= end) return begin;
  if (width(begin, end, user) <= max_width) return end;
  if (cut) *cut = true;
  static const char kDots[] = "...";
  const float room = max_width - width(kDots, kDots + 3, user);
  const char *q = begin;
  for (;;) {
    const char *n = next_char(q, end);
    if (n >= end || width(begin, n, user) > room) break;
    q = n;
  }
  return trim_blanks(begin, q);
}

int launcher_text_fit(const char *text, float max_width, int max_lines, LauncherTextWidth width, void *user,
                      LauncherTextLine *lines) {
  if (!text || !width || !lines || max_lines < 1) return 0;
  const char *p = text, *end = text + std::strlen(text);
  int n = 0;
  while (p < end && n < max_lines) {
    if (n) p = skip_blanks(p, end);
    if (p >= end) break;
    LauncherTextLine &line = lines[n++];
    line.begin = p;
    line.ellipsis = false;
    if (n == max_lines) {
      // The last line room: the rest, cut with the dots when it is wider.
      line.end = launcher_text_cut_point(p, end, max_width, width, user, &line.ellipsis);
      p = end;
      break;
    }
    const char *q = p, *last_break = nullptr;
    while (q < end) {
      const char *nx = next_char(q, end);
      if (width(p, nx, user) > max_width) break;
      q = nx;
      if (q == end || *q == ' ') last_break = q;
    }
    if (q >= end) {
      line.end = end;
    } else if (last_break && last_break > p) {
      line.end = trim_blanks(p, last_break);
    } else {
      line.end = q > p ? q : next_char(p, end);  // at least one character a line
    }
    p = q >= end ? end : (last_break && last_break > p ? last_break : line.end);
  }
  return n;
}
