/*
 * Turns a numeric binding code into text a user can read. pad_binding_text picks the form by the
 * range of the code and takes each button word from pad_button_name, which asks SDL first and then
 * swaps in the launcher's word from a small table. Neither function keeps state between calls.
 */
#include "launcher_pages/bindings/pad_binding_text.h"

#include <SDL.h>

#include <cstdio>
#include <cstring>

namespace {

struct Rename {
  const char *sdl, *ours;
};
const Rename kRenames[] = {{"back", "select"},   {"leftstick", "l3"},     {"rightstick", "r3"},
                           {"leftshoulder", "l1"}, {"rightshoulder", "r1"}};

// Counts only what fitted, not the length snprintf reports, so *len stays at most size - 1 and the
// next call still has room for the terminator.
void append(char *buf, size_t size, size_t *len, const char *text) {
  int n = snprintf(buf + *len, size - *len, "%s", text);
  if (n < 0) return;
  *len += size_t(n) < size - *len ? size_t(n) : size - *len - 1;
}

}  // namespace

const char *pad_button_name(int button) {
  if (button < 0 || button >= SDL_CONTROLLER_BUTTON_MAX) return "button";
  const char *name = SDL_GameControllerGetStringForButton(SDL_GameControllerButton(button));
  if (!name || !*name) return "button";
  for (const Rename &r : kRenames)
    if (strcmp(name, r.sdl) == 0) return r.ours;
  return name;
}

void pad_binding_text(int32_t code, char *out, size_t size) {
  if (!out || size == 0) return;
  char text[96];
  if (code < 1) {
    snprintf(text, sizeof text, "(unbound)");
  } else if (code < 100) {
    snprintf(text, sizeof text, "%s", pad_button_name(code - 1));
  } else if (code < 1000) {
    // 102 and 103 both give axis 1; the even code is "-", the odd one "+".
    int axis = (code - 100) / 2;
    const char *name = axis < SDL_CONTROLLER_AXIS_MAX ? SDL_GameControllerGetStringForAxis(SDL_GameControllerAxis(axis))
                                                      : nullptr;
    snprintf(text, sizeof text, "%s%s", name && *name ? name : "axis", (code & 1) ? "+" : "-");
  } else {
    // 1,003 leaves 3, so bits 0 and 1 name two buttons joined by " + ".
    const uint32_t bits = uint32_t(code - 1000);
    size_t len = 0;
    text[0] = 0;
    for (int i = 0; i < 32; ++i) {
      if (!(bits & (1u << i))) continue;
      if (len) append(text, sizeof text, &len, " + ");
      append(text, sizeof text, &len, pad_button_name(i));
    }
    if (!len) snprintf(text, sizeof text, "(unbound)");
  }
  snprintf(out, size, "%s", text);
}
