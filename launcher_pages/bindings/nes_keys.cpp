/*
 * Holds the NES keys, camera keys and Zapper switches in static tables that nes_keys_load fills
 * once, defaults first and then the file's values. If the file cannot be opened, a complete one is
 * written; if it exists, only absent camera keys are added. Getters and setters load first, so the
 * first path used decides what is read until the tables are forgotten. Later changes go to the
 * file one key at a time through ini_set_value, not by writing it anew.
 */
#include "launcher_pages/bindings/nes_keys.h"

#include <SDL.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "base/input_file.h"
#include "launcher_pages/formats/ini_lines.h"
#include "platform/key_names.h"

const char *const kNesButtonNames[kNesButtons] = {"up", "down", "left", "right", "a", "b", "start", "select"};
const char *const kNesCameraNames[kNesCameraKeys] = {"look_up",  "look_down", "look_left",      "look_right",
                                                     "roll_left", "roll_right", "zoom_in",      "zoom_out",
                                                     "sprite_smaller", "sprite_larger", "reset", "toggle"};
// Backslash is both player 1's Select and player 2's Start: that is the NES
// runtime's own default layout and is kept as it is.
static const int32_t kNesDefaults[2][kNesButtons] = {{82, 81, 80, 79, 29, 27, 40, 49}, {26, 22, 4, 7, 14, 15, 49, 229}};
static const int32_t kNesCameraDefaults[kNesCameraKeys] = {96, 90, 92, 94, 95, 97, 87, 86, 89, 91, 93, 98};

static int32_t nes_keys[kNesPlayers][kNesButtons];
static int32_t nes_camera[kNesCameraKeys];
// Marks the camera keys found in the file, so that nes_keys_load adds only the absent ones.
static bool nes_camera_given[kNesCameraKeys];
static bool nes_mouse = true, nes_crosshair = true;
static bool nes_loaded;

// Players beyond the second have no default layout and get 0 for each button, which is written as
// "None".
static void nes_player_defaults(int p) {
  if (p < 2)
    memcpy(nes_keys[p], kNesDefaults[p], sizeof kNesDefaults[p]);
  else
    memset(nes_keys[p], 0, sizeof nes_keys[p]);
}

static std::string nes_key_name(int32_t key) {
  const char *n = key > 0 && key < SDL_NUM_SCANCODES ? SDL_GetScancodeName(SDL_Scancode(key)) : "";
  return n && *n ? n : "None";
}

// Trims in place and returns a pointer inside the same buffer, so callers must go on with the
// result. This also removes the line ending left by fgets.
static char *nes_cut(char *s) {
  while (*s && isspace(static_cast<unsigned char>(*s))) s++;
  size_t n = strlen(s);
  while (n > 0 && isspace(static_cast<unsigned char>(s[n - 1]))) s[--n] = 0;
  return s;
}

// Overlays the file on whatever the tables hold and sets no defaults, so nes_keys_load must
// prepare them first. Keys are matched in any case, section names only in lower case.
void nes_keys_read(const char *path) {
  FILE *f = path ? input_file_fopen(path, kInputTextCap) : nullptr;
  if (!f) return;
  char buf[256];
  enum { NONE, PLAYER, ZAPPER, CAMERA } section = NONE;
  int player = 0;
  while (fgets(buf, sizeof buf, f)) {
    char *line = nes_cut(buf);
    if (!*line || *line == '#' || *line == ';') continue;
    if (*line == '[') {
      char *close = strchr(line, ']');
      if (close) *close = 0;
      const char *name = line + 1;
      // Cleared at each header, so keys of an unknown section are ignored. Without this "a = a,b"
      // under [gamepad1] could overwrite a player's key.
      section = NONE;
      // Accepts exactly "player1" to "player4"; "player3" gives index 2, and "player12" fails
      // because of the end check.
      if (strncmp(name, "player", 6) == 0 && name[6] >= '1' && name[6] <= '4' && name[7] == 0) {
        section = PLAYER;
        player = name[6] - '1';
      } else if (strcmp(name, "zapper") == 0) {
        section = ZAPPER;
      } else if (strcmp(name, "camera") == 0) {
        section = CAMERA;
      }
      continue;
    }
    char *eq = strchr(line, '=');
    if (!eq) continue;
    *eq = 0;
    char *key = nes_cut(line);
    for (char *c = key; *c; c++) *c = char(tolower(static_cast<unsigned char>(*c)));
    char *value = nes_cut(eq + 1);
    if (section == PLAYER) {
      for (int b = 0; b < kNesButtons; b++)
        if (strcmp(key, kNesButtonNames[b]) == 0) nes_keys[player][b] = key_name_to_scancode(value);
    } else if (section == CAMERA) {
      for (int c = 0; c < kNesCameraKeys; c++)
        if (strcmp(key, kNesCameraNames[c]) == 0) {
          nes_camera[c] = key_name_to_scancode(value);
          nes_camera_given[c] = true;
        }
    } else if (section == ZAPPER) {
      char low[16];
      // Cutting the value to 15 characters cannot produce a false match, since the longest word
      // compared has 4. Anything but "true", "1" or "yes" switches the option off.
      snprintf(low, sizeof low, "%s", value);
      for (char *c = low; *c; c++) *c = char(tolower(static_cast<unsigned char>(*c)));
      const bool on = strcmp(low, "true") == 0 || strcmp(low, "1") == 0 || strcmp(low, "yes") == 0;
      if (strcmp(key, "mouse") == 0) nes_mouse = on;
      if (strcmp(key, "crosshair") == 0) nes_crosshair = on;
    }
  }
  fclose(f);
}

// Writes a full file from the tables, with sections for players 1 and 2. The gamepad sections are
// fixed text and do not come from any table here. A null or empty path writes nothing.
void nes_keys_write(const char *path) {
  if (!path || !*path) return;
  std::string out =
      "# NES Controller Keybinds\n"
      "# Edit key names to customize. Use SDL key names.\n"
      "# Common keys: Z, X, Tab, Return, Up, Down, Left, Right\n"
      "# A, B, C, ..., W, S, D, K, L, Space, Left Shift, Right Shift\n"
      "\n";
  // Gives the order of the lines as indexes into kNesButtonNames: a, b, select, start, then up,
  // down, left, right.
  static const int kOrder[kNesButtons] = {4, 5, 7, 6, 0, 1, 2, 3};
  for (int p = 0; p < 2; p++) {
    out += "[player" + std::to_string(p + 1) + "]\n";
    for (int b : kOrder) out += std::string(kNesButtonNames[b]) + " = " + nes_key_name(nes_keys[p][b]) + "\n";
    out += "\n";
  }
  out += "[zapper]\n";
  out += "# Mouse as the Zapper light gun (default on for Zapper games):\n";
  out += "# left click = trigger, mouse position = aim.  Set false to disable.\n";
  out += std::string("mouse = ") + (nes_mouse ? "true" : "false") + "\n";
  out += "# Show a crosshair at the aim point (and hide the OS cursor).\n";
  out += std::string("crosshair = ") + (nes_crosshair ? "true" : "false") + "\n\n";
  out += "[camera]\n";
  out += "# Optional Varod/3D camera keys. Gamepad look defaults to the right stick.\n";
  for (int c = 0; c < kNesCameraKeys; c++)
    out += std::string(kNesCameraNames[c]) + " = " + nes_key_name(nes_camera[c]) + "\n";
  out += "\n";
  out +=
      "# Gamepad bindings (SDL game-controller button names).\n"
      "# Values may list multiple buttons separated by commas, e.g. \"a, b\".\n"
      "# Valid names: a b x y back start guide leftshoulder rightshoulder\n"
      "#   leftstick rightstick dpup dpdown dpleft dpright (use \"none\" to unbind).\n"
      "# deadzone: left-stick threshold 0-32767.  analog: stick also moves the d-pad.\n"
      "# Names are positional (a=bottom, b=right, x=left, y=top on an Xbox pad).\n"
      "\n";
  for (int p = 1; p <= 2; p++)
    out += "[gamepad" + std::to_string(p) +
           "]\na = a,b\nb = x,y\nselect = back\nstart = start\nup = dpup\ndown = dpdown\nleft = dpleft\n"
           "right = dpright\ndeadzone = 16000\nanalog = true\n\n";
  launcher_file_replace(path, out.data(), out.size());
}

void nes_keys_load(const char *path) {
  if (nes_loaded) return;
  for (int p = 0; p < kNesPlayers; p++) nes_player_defaults(p);
  memcpy(nes_camera, kNesCameraDefaults, sizeof nes_camera);
  memset(nes_camera_given, 0, sizeof nes_camera_given);
  nes_mouse = nes_crosshair = true;
  // Opened only to learn whether the file is there, then closed again, as nes_keys_read opens it
  // itself.
  FILE *f = path && *path ? input_file_fopen(path, kInputTextCap) : nullptr;
  if (f) {
    fclose(f);
    nes_keys_read(path);
    for (int c = 0; c < kNesCameraKeys; c++)
      if (!nes_camera_given[c]) ini_set_value(path, "camera", kNesCameraNames[c], nes_key_name(nes_camera[c]).c_str());
  } else {
    nes_keys_write(path);
  }
  // Set only once defaults, file and additions are done; from then on this function returns at
  // once, even for a different path.
  nes_loaded = true;
}

// The player is 0-based. Out-of-range arguments return 0, the value of an unbound key, without
// loading the file.
int32_t nes_keys_get(const char *path, int player, int button) {
  if (player < 0 || player >= kNesPlayers || button < 0 || button >= kNesButtons) return 0;
  nes_keys_load(path);
  return nes_keys[player][button];
}

int32_t nes_camera_key_get(const char *path, int action) {
  if (action < 0 || action >= kNesCameraKeys) return 0;
  nes_keys_load(path);
  return nes_camera[action];
}

// Loads first: a reset on unloaded tables would be followed by a full load on the next get. Only
// this player's section is written, so the other sections keep their values.
void nes_keys_reset_player(const char *path, int player) {
  if (player < 0 || player >= kNesPlayers) return;
  nes_keys_load(path);
  nes_player_defaults(player);
  const std::string section = "player" + std::to_string(player + 1);
  for (int b = 0; b < kNesButtons; b++)
    ini_set_value(path, section.c_str(), kNesButtonNames[b], nes_key_name(nes_keys[player][b]).c_str());
}

// Every camera key is written, so all of them are present in the file afterwards.
void nes_camera_keys_reset(const char *path) {
  nes_keys_load(path);
  memcpy(nes_camera, kNesCameraDefaults, sizeof nes_camera);
  for (int c = 0; c < kNesCameraKeys; c++)
    ini_set_value(path, "camera", kNesCameraNames[c], nes_key_name(nes_camera[c]).c_str());
}

// Both switches are stored on each call, so a caller changing one must pass the current value of
// the other.
void nes_zapper_set(const char *path, bool mouse, bool crosshair) {
  nes_keys_load(path);
  nes_mouse = mouse;
  nes_crosshair = crosshair;
  ini_set_value(path, "zapper", "mouse", mouse ? "true" : "false");
  ini_set_value(path, "zapper", "crosshair", crosshair ? "true" : "false");
}

bool nes_zapper_mouse(const char *path) {
  nes_keys_load(path);
  return nes_mouse;
}

bool nes_zapper_crosshair(const char *path) {
  nes_keys_load(path);
  return nes_crosshair;
}

// Clearing the flag is enough, because the next load sets every table to its defaults before
// reading.
void nes_keys_forget() { nes_loaded = false; }
