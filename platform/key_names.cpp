/*
 * Asks SDL for the name first and only then searches a short alias table with a lowercased copy,
 * so a name SDL knows never reaches the aliases.
 */
#include "platform/key_names.h"

#include <cstddef>
#include <cstring>

#include <SDL.h>

int key_name_to_scancode(const char *name) {
  if (!name || !*name) return 0;
  int sc = SDL_GetScancodeFromName(name);
  if (sc != 0) return sc;
  // Names are cut to 31 characters; the longest alias has 9, so a cut name matches none.
  char low[32];
  size_t i = 0;
  for (; name[i] && i < 31; i++)
    low[i] = (name[i] >= 'A' && name[i] <= 'Z') ? char(name[i] + 32) : name[i];
  low[i] = 0;
  static const struct {
    const char *n;
    int sc;
  } kAliases[] = {{"enter", 40},  {"return", 40},    {"tab", 43},       {"space", 44},
                  {"lshift", 225}, {"rshift", 229},  {"lctrl", 224},    {"rctrl", 228},
                  {"backslash", 49}, {"escape", 41}, {"esc", 41},       {"backspace", 42}};
  for (const auto &a : kAliases)
    if (strcmp(low, a.n) == 0) return a.sc;
  return 0;
}
