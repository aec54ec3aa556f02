/*
 * Keeps a key table for each of two players and converts between scancodes in memory and SDL key
 * names in the file. The first get, reset or save loads both tables; reset then changes memory
 * only, and save is what puts it on disk. Saving builds the whole file anew from the fixed header
 * and the tables, so comments or extra lines a user added are not kept.
 */
#include "launcher_pages/bindings/generic_keys.h"

#include <SDL.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "base/input_file.h"
#include "launcher_pages/formats/ini_lines.h"

const char *const kGenericKeyRowNames[kGenericKeyRows] = {"a",  "b",    "x",    "y",     "l",  "r",
                                                          "start", "select", "up", "down", "left", "right",
                                                          "l2", "r2",   "l3",   "r3"};
// Same row order as kGenericKeyRowNames. The zeros for l3 and r3 mean unbound and are written as
// "None".
const int32_t kGenericKeyDefaults[kGenericKeyRows] = {27, 29, 22, 4, 6, 25, 40, 229, 82, 81, 80, 79, 20, 8, 0, 0};

char generic_keys_path[1024];
static int32_t generic_keys[2][kGenericKeyRows] = {
    {27, 29, 22, 4, 6, 25, 40, 229, 82, 81, 80, 79, 20, 8, 0, 0},
    {27, 29, 22, 4, 6, 25, 40, 229, 82, 81, 80, 79, 20, 8, 0, 0}};
static bool generic_keys_loaded;

static const char kGenericHeader[] =
    "# Controller Keybinds\n"
    "# Edit values to customize. Restart the game to apply.\n"
    "# Use SDL key names. Common: A B C ... Z, 0-9, F1-F12, Up Down Left Right,\n"
    "# Return, Tab, Space, Left Shift, Right Shift, Left Ctrl, Right Ctrl,\n"
    "# Backspace, Escape, Backslash. Use \"None\" to leave a button unbound.\n"
    "#\n"
    "# l2/r2/l3/r3 are only used by systems with a deeper button set than\n"
    "# SNES (e.g. PSX L2/R2 shoulders, L3/R3 stick clicks); harmless if unused.\n"
    "#\n"
    "# Both players default to the same keys. Only a player whose Input\n"
    "# source is Keyboard reads them, so this is not a conflict unless you\n"
    "# put BOTH players on the keyboard -- rebind one if you do.\n"
    "\n";

static const char *generic_path_or_default() {
  if (!generic_keys_path[0]) snprintf(generic_keys_path, sizeof generic_keys_path, "%s", "keybinds.ini");
  return generic_keys_path;
}

// generic_keys_read sets the loaded flag itself, even when the file is missing. Changing
// generic_keys_path after that affects where a save goes, not what is in the tables.
static void generic_keys_ensure() {
  if (!generic_keys_loaded) generic_keys_read(generic_path_or_default());
}

static char lower_ascii(char c) { return (c >= 'A' && c <= 'Z') ? char(c + 32) : c; }

void generic_keys_read(const char *path) {
  for (int p = 0; p < 2; p++) memcpy(generic_keys[p], kGenericKeyDefaults, sizeof kGenericKeyDefaults);
  generic_keys_loaded = true;
  FILE *f = path ? input_file_fopen(path, kInputTextCap) : nullptr;
  if (!f) return;
  char buf[256];
  int player = -1;
  while (fgets(buf, sizeof buf, f)) {
    char *line = ini_trim(buf);
    if (!*line || *line == '#' || *line == ';') continue;
    if (*line == '[') {
      char *close = strchr(line, ']');
      if (close) *close = 0;
      // Section names must match exactly. An unknown section gives -1, which makes the loop skip
      // its lines.
      player = strcmp(line + 1, "player1") == 0 ? 0 : strcmp(line + 1, "player2") == 0 ? 1 : -1;
      continue;
    }
    char *eq = strchr(line, '=');
    if (!eq || player < 0) continue;
    *eq = 0;
    char *key = ini_trim(line);
    char *value = ini_trim(eq + 1);
    // Row names are lower case, so "Start" in the file still finds "start".
    for (char *c = key; *c; c++) *c = lower_ascii(*c);
    for (int r = 0; r < kGenericKeyRows; r++) {
      if (strcmp(key, kGenericKeyRowNames[r]) != 0) continue;
      int sc = 0;
      // SDL returns 0 for a name it does not know, so a misspelt key leaves the row unbound
      // instead of restoring its default.
      if (strcmp(value, "None") != 0 && *value) sc = int(SDL_GetScancodeFromName(value));
      if (sc < 0 || sc >= SDL_NUM_SCANCODES) sc = 0;
      generic_keys[player][r] = sc;
    }
  }
  fclose(f);
}

int32_t generic_key_get(int player, int row) {
  if (row < 0 || row >= kGenericKeyRows) return 0;
  generic_keys_ensure();
  return generic_keys[player == 2 ? 1 : 0][row];
}

// Loading comes first; otherwise a later first use would read the file over the reset, and the
// other player's keys would not be there for the next save.
void generic_keys_reset(int player) {
  generic_keys_ensure();
  memcpy(generic_keys[player == 2 ? 1 : 0], kGenericKeyDefaults, sizeof kGenericKeyDefaults);
}

void generic_keys_save() {
  generic_keys_ensure();
  generic_keys_write(generic_path_or_default());
}

// Does not load the tables, unlike generic_keys_save; called before any load, it would write the
// defaults over the file.
void generic_keys_write(const char *path) {
  if (!path || !*path) return;
  std::string out = kGenericHeader;
  char line[160];
  for (int p = 0; p < 2; p++) {
    snprintf(line, sizeof line, "[%s]\n", p == 0 ? "player1" : "player2");
    out += line;
    for (int r = 0; r < kGenericKeyRows; r++) {
      const int32_t sc = generic_keys[p][r];
      // The range is checked before the cast to SDL_Scancode. A scancode SDL has no name for is
      // also written as "None", and so comes back as 0 on the next read.
      const char *name = sc > 0 && sc < SDL_NUM_SCANCODES ? SDL_GetScancodeName(SDL_Scancode(sc)) : "";
      snprintf(line, sizeof line, "%-7s = %s\n", kGenericKeyRowNames[r], name && *name ? name : "None");
      out += line;
    }
    out += "\n";
  }
  if (!launcher_file_replace(path, out.data(), out.size())) return;
  printf("[Keybinds] Wrote %s\n", path);
}

void generic_keys_forget() {
  generic_keys_loaded = false;
  generic_keys_path[0] = 0;
  for (int p = 0; p < 2; p++) memcpy(generic_keys[p], kGenericKeyDefaults, sizeof kGenericKeyDefaults);
}
