#include "host/script_buttons.h"

#include <cstdio>
#include <cstring>

namespace {

uint32_t one_button(const char *name) {
  if (name[0] == 'p' && (name[1] == '1' || name[1] == '2') && name[2] == ':') {
    const uint32_t v = one_button(name + 3) & 0xFFF;
    return name[1] == '2' ? v << 12 : v;
  }
  static const struct {
    const char *name;
    uint32_t bit;
  } kNames[] = {{"start", 0x8}, {"select", 0x4}, {"up", 0x10},  {"down", 0x20},
                {"left", 0x40}, {"right", 0x80}, {"a", 0x100},  {"b", 0x1},
                {"x", 0x200},   {"y", 0x2},      {"l", 0x400},  {"r", 0x800}};
  for (const auto &e : kNames)
    if (!strcmp(name, e.name)) return e.bit;
  fprintf(stderr, "script: unknown button '%s'\n", name);
  return 0;
}

}  // namespace

uint32_t script_parse_buttons(const char *text) {
  if (!text) return 0;
  if (!strpbrk(text, "+,|")) return one_button(text);
  uint32_t bits = 0;
  const char *p = text;
  for (;;) {
    const size_t len = strcspn(p, "+,|");
    if (len == 0 || len > 31) return 0;
    char piece[32];
    memcpy(piece, p, len);
    piece[len] = 0;
    bits |= one_button(piece);
    p += len;
    if (!*p) break;
    p++;            // the separator
    if (!*p) break; // a list may end right after a separator
  }
  return bits;
}
