#include "host/script_buttons.h"

#include <cstdio>
#include <cstring>

namespace {

// Bits of one name; false when the name is not a button.
bool one_button(const char *name, uint32_t *bits) {
  if (name[0] == 'p' && (name[1] == '1' || name[1] == '2') && name[2] == ':') {
    uint32_t v = 0;
    if (!one_button(name + 3, &v)) return false;
    v &= 0xFFF;
    *bits = name[1] == '2' ? v << 12 : v;
    return true;
  }
  static const struct {
    const char *name;
    uint32_t bit;
  } kNames[] = {{"start", 0x8}, {"select", 0x4}, {"up", 0x10},  {"down", 0x20},
                {"left", 0x40}, {"right", 0x80}, {"a", 0x100},  {"b", 0x1},
                {"x", 0x200},   {"y", 0x2},      {"l", 0x400},  {"r", 0x800}};
  for (const auto &e : kNames)
    if (!strcmp(name, e.name)) {
      *bits = e.bit;
      return true;
    }
  *bits = 0;
  return false;
}

void copy_bad(char *bad, size_t bad_size, const char *text, size_t len) {
  if (!bad || bad_size == 0) return;
  if (len >= bad_size) len = bad_size - 1;
  memcpy(bad, text, len);
  bad[len] = 0;
}

// Walks the list. With quiet off an unknown name is printed and contributes
// nothing (the list goes on); with quiet on the walk stops at it.
bool parse_list(const char *text, bool quiet, uint32_t *out, char *bad, size_t bad_size) {
  *out = 0;
  if (!text) return false;
  uint32_t bits = 0;
  const char *p = text;
  const bool single = !strpbrk(text, "+,|");
  for (;;) {
    const size_t len = single ? strlen(p) : strcspn(p, "+,|");
    if (!single && (len == 0 || len > 31)) {
      copy_bad(bad, bad_size, p, len);
      return false;
    }
    char piece[32];
    const char *name = p;
    if (!single) {
      memcpy(piece, p, len);
      piece[len] = 0;
      name = piece;
    }
    uint32_t v = 0;
    if (!one_button(name, &v)) {
      if (quiet) {
        copy_bad(bad, bad_size, name, strlen(name));
        return false;
      }
      fprintf(stderr, "script: unknown button '%s'\n", name);
    }
    bits |= v;
    if (single) break;
    p += len;
    if (!*p) break;
    p++;             // the separator
    if (!*p) break;  // a list may end right after a separator
  }
  *out = bits;
  return true;
}

}  // namespace

uint32_t script_parse_buttons(const char *text) {
  uint32_t bits = 0;
  parse_list(text, false, &bits, nullptr, 0);
  return bits;
}

bool script_parse_buttons_checked(const char *text, uint32_t *bits, char *bad, size_t bad_size) {
  uint32_t v = 0;
  const bool ok = parse_list(text, true, &v, bad, bad_size);
  if (bits) *bits = ok ? v : 0;
  return ok;
}
