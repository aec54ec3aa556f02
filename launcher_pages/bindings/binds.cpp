/*
 * Binds the shared gamepad store functions to a console by passing each one a spec and a store
 * path, and reads and writes the SNES sections of the config file. The PlayStation and N64
 * forwarders keep no state of their own: they work out the store path again on each call from
 * binds_keys_path. The SNES functions likewise reopen the config file each time, so a changed path
 * or an edited file takes effect at the next call. gamepadmap_read_controls and
 * gamepadmap_write_controls share one button order, while the profile pages take a reordered copy.
 */
#include "launcher_pages/bindings/binds.h"

#include <SDL.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "launcher_pages/formats/ini_lines.h"
#include "launcher_pages/bindings/pad_binds.h"
#include "launcher_pages/bindings/psx_keys.h"

char binds_config_path[1024];
char binds_keys_path[1024];
// One buffer per console, so fetching the N64 path does not overwrite a PlayStation path that a
// caller still holds. A second call for the same console rewrites its buffer in place.
static char binds_psx_store_buf[1024];
static char binds_n64_store_buf[1024];

const char *binds_config_file() { return binds_config_path[0] ? binds_config_path : "config.ini"; }

const char *binds_keys_file(const char *default_name) { return binds_keys_path[0] ? binds_keys_path : default_name; }

// Once binds_keys_path is set, this and binds_n64_store_path pass sibling_path the same arguments,
// so both consoles then use one input.ini and only the spec tells their entries apart.
const char *binds_psx_store_path() {
  sibling_path(binds_keys_file("keybinds.ini"), "input.ini", binds_psx_store_buf, sizeof binds_psx_store_buf);
  return binds_psx_store_buf;
}

const char *binds_n64_store_path() {
  sibling_path(binds_keys_file("input.cfg"), "input.ini", binds_n64_store_buf, sizeof binds_n64_store_buf);
  return binds_n64_store_buf;
}

// An empty name from launcher_key_code_name is what triggers the fallback text, so callers get
// something to show for a key without a name.
void binds_key_text(int32_t key, char *out, size_t size) {
  if (!out || !size) return;
  launcher_key_code_name(key, out, size);
  if (!out[0]) snprintf(out, size, "%s", "(unbound)");
}

int binds_psx_pad_deadzone(const char *guid) { return pad_binds_deadzone(&psx_pad_spec, binds_psx_store_path(), guid); }
void binds_psx_pad_forget(const char *guid) { pad_binds_forget(&psx_pad_spec, binds_psx_store_path(), guid); }
int binds_psx_pad_at(int n, char *guid, size_t guid_size, char *name, size_t name_size) {
  return pad_binds_device_at(&psx_pad_spec, binds_psx_store_path(), n, guid, guid_size, name, name_size);
}
int binds_psx_pad_count() { return pad_binds_device_count(&psx_pad_spec, binds_psx_store_path()); }
void binds_psx_pad_label(const char *guid, int action, char *out, size_t size) {
  pad_binds_binding_label(&psx_pad_spec, binds_psx_store_path(), guid, action, out, size);
}
void binds_psx_pad_name(const char *guid, char *out, size_t size) {
  pad_binds_name(&psx_pad_spec, binds_psx_store_path(), guid, out, size);
}
int binds_psx_pad_name_is_custom(const char *guid) {
  return pad_binds_name_is_custom(&psx_pad_spec, binds_psx_store_path(), guid);
}
void binds_psx_pad_rename(const char *guid, const char *name) {
  pad_binds_rename(&psx_pad_spec, binds_psx_store_path(), guid, name);
}
void binds_psx_pad_reset(const char *guid) { pad_binds_reset_device(&psx_pad_spec, binds_psx_store_path(), guid); }
void binds_psx_pad_save(const char *guid, const char *name, int custom, int deadzone) {
  pad_binds_save_device(&psx_pad_spec, binds_psx_store_path(), guid, name, custom, deadzone);
}

void binds_n64_pad_forget(const char *guid) { pad_binds_forget(&n64_pad_spec, binds_n64_store_path(), guid); }
void binds_n64_pad_label(const char *guid, int action, char *out, size_t size) {
  pad_binds_binding_label(&n64_pad_spec, binds_n64_store_path(), guid, action, out, size);
}
int binds_n64_pad_name_is_custom(const char *guid) {
  return pad_binds_name_is_custom(&n64_pad_spec, binds_n64_store_path(), guid);
}
void binds_n64_pad_rename(const char *guid, const char *name) {
  pad_binds_rename(&n64_pad_spec, binds_n64_store_path(), guid, name);
}
void binds_n64_pad_reset(const char *guid) { pad_binds_reset_device(&n64_pad_spec, binds_n64_store_path(), guid); }
void binds_n64_pad_save(const char *guid, const char *name, int custom, int deadzone) {
  pad_binds_save_device(&n64_pad_spec, binds_n64_store_path(), guid, name, custom, deadzone);
}

// File order of the comma-separated list. The position in this array is the index that the read,
// write and reorder functions share, so moving an entry changes the meaning of saved files.
static const char *const kGamepadMapDefaults[kGamepadMapButtons] = {
    "DpadUp", "DpadDown", "DpadLeft", "DpadRight", "Back", "Start", "B", "A", "Y", "X", "Lb", "Rb"};

// Trims in place and returns the same pointer. The cast matters because isspace is undefined for
// negative char values, which bytes above 127 can be.
static char *cut_trailing_space(char *s) {
  size_t n = strlen(s);
  while (n > 0 && isspace(static_cast<unsigned char>(s[n - 1]))) s[--n] = 0;
  return s;
}

// The names start as the defaults, so a missing file, section or key leaves a complete list. A
// short list overrides only its own positions: "Controls = A, B" sets names[0] and names[1] and
// leaves the other ten at their defaults. An empty entry between two commas is stored as an empty
// name, not as the default. Any index other than 1 reads the first player's list.
void gamepadmap_read_controls(int index, char names[kGamepadMapButtons][48]) {
  for (int i = 0; i < kGamepadMapButtons; i++) snprintf(names[i], 48, "%s", kGamepadMapDefaults[i]);
  size_t n = 0;
  char *text = read_file_all(binds_config_file(), &n);
  if (!text) return;
  const char *want = index == 1 ? "ControlsP2" : "Controls";
  bool in_map = false;
  char *cursor = text;
  while (cursor && *cursor) {
    char *line = cursor;
    char *nl = strchr(cursor, '\n');
    if (nl) {
      *nl = 0;
      cursor = nl + 1;
    } else {
      cursor = nullptr;
    }
    while (*line == ' ' || *line == '\t') line++;
    cut_trailing_space(line);
    if (!*line || *line == '#') continue;
    if (*line == '[') {
      char *close = strchr(line, ']');
      // Without a closing bracket the rest of the line counts as the section name. For
      // "[GamepadMap]" the bracket is 11 characters in, which gives a name length of 10.
      const size_t len = close ? size_t(close - line - 1) : strlen(line + 1);
      in_map = ini_key_equals(line + 1, len, "GamepadMap");
      continue;
    }
    if (!in_map) continue;
    char *eq = strchr(line, '=');
    if (!eq) continue;
    size_t klen = size_t(eq - line);
    while (klen > 0 && (line[klen - 1] == ' ' || line[klen - 1] == '\t')) klen--;
    if (!ini_key_equals(line, klen, want)) continue;
    char *value = eq + 1;
    // The trailing comment has to go before the split, or commas inside it would yield extra
    // button names.
    if (char *hash = strchr(value, '#')) *hash = 0;
    for (int i = 0; i < kGamepadMapButtons && value; i++) {
      char *comma = strchr(value, ',');
      if (comma) *comma = 0;
      char *name = value;
      while (*name == ' ' || *name == '\t') name++;
      cut_trailing_space(name);
      snprintf(names[i], 48, "%s", name);
      value = comma ? comma + 1 : nullptr;
    }
    // The first matching line decides; later duplicates are not looked at.
    break;
  }
  free(text);
}

// Entry i comes from file position kOrder[i]. With the defaults the result is the four D-pad
// names, then B, A, Y, X, Lb, Rb, Start, Back. gamepadmap_write_controls expects file order, so
// this result must be put back in that order before it is saved.
void gamepadmap_controls_in_profile_order(int index, char names[kGamepadMapButtons][48]) {
  static const int kOrder[kGamepadMapButtons] = {0, 1, 2, 3, 6, 7, 8, 9, 10, 11, 5, 4};
  char read[kGamepadMapButtons][48];
  gamepadmap_read_controls(index, read);
  for (int i = 0; i < kGamepadMapButtons; i++) memcpy(names[i], read[kOrder[i]], 48);
}

// Takes the names in file order and writes one comma-separated value for the chosen player.
// strnlen keeps the read inside the 48-byte entry even when it has no terminator. Twelve full
// entries and eleven separators make 12 * 48 + 11 * 2 = 598 characters, which fits below the 767
// limit.
void gamepadmap_write_controls(int index, const char names[kGamepadMapButtons][48]) {
  std::string text;
  for (int i = 0; i < kGamepadMapButtons; i++) {
    if (i) text += ", ";
    text.append(names[i], strnlen(names[i], 48));
  }
  if (text.size() > 767) text.resize(767);
  ini_set_value(binds_config_file(), "GamepadMap", index == 1 ? "ControlsP2" : "Controls", text.c_str());
}

// Stores the defaults as an explicit list under the player's key instead of removing that key.
void gamepadmap_reset_controls(int index) {
  char names[kGamepadMapButtons][48];
  for (int i = 0; i < kGamepadMapButtons; i++) snprintf(names[i], 48, "%s", kGamepadMapDefaults[i]);
  gamepadmap_write_controls(index, names);
}

// "Lb" and "L1" share a label, as do "Rb" and "R1", because either spelling may be used for a
// shoulder button. Names outside the table, such as the face buttons, are shown unchanged.
void snes_pad_button_label(const char *name, char *out, size_t size) {
  if (!out || !size) return;
  static const struct {
    const char *name;
    const char *label;
  } kLabels[] = {{"DpadUp", "D-Pad Up"}, {"DpadDown", "D-Pad Down"}, {"DpadLeft", "D-Pad Left"},
                 {"DpadRight", "D-Pad Right"}, {"Back", "Back"}, {"Guide", "Guide"}, {"Start", "Start"},
                 {"L1", "L1"}, {"Lb", "L1"}, {"R1", "R1"}, {"Rb", "R1"}, {"L2", "L2"}, {"R2", "R2"},
                 {"L3", "L3"}, {"R3", "R3"}};
  if (!name || !*name) {
    snprintf(out, size, "%s", "(unbound)");
    return;
  }
  for (const auto &l : kLabels)
    if (ini_key_equals(name, strlen(name), l.name)) {
      snprintf(out, size, "%s", l.label);
      return;
    }
  snprintf(out, size, "%s", name);
}

int controller_section_get(const char *guid, const char *key, char *out, size_t size) {
  // Cleared before any return, so each failing path leaves an empty string.
  if (out && size) out[0] = 0;
  if (!guid || !key) return 0;
  const std::string section = std::string("Controller.") + guid;
  size_t n = 0;
  char *text = read_file_all(binds_config_file(), &n);
  if (!text) return 0;
  bool inside = false;
  int found = 0;
  char *cursor = text;
  while (cursor && *cursor && !found) {
    char *line = cursor;
    char *nl = strchr(cursor, '\n');
    if (nl) {
      *nl = 0;
      cursor = nl + 1;
    } else {
      cursor = nullptr;
    }
    line = ini_trim(line);
    // A semicolon also starts a comment here, unlike in gamepadmap_read_controls.
    if (!*line || *line == '#' || *line == ';') continue;
    if (*line == '[') {
      char *close = strchr(line, ']');
      const size_t len = close ? size_t(close - line - 1) : strlen(line + 1);
      // Worked out again at each header, so a section that appears twice is searched in both
      // places.
      inside = ini_key_equals(line + 1, len, section.c_str());
      continue;
    }
    if (!inside) continue;
    char *eq = strchr(line, '=');
    if (!eq) continue;
    size_t klen = size_t(eq - line);
    while (klen > 0 && (line[klen - 1] == ' ' || line[klen - 1] == '\t')) klen--;
    if (!ini_key_equals(line, klen, key)) continue;
    char *value = ini_trim(eq + 1);
    // An empty value does not end the search; a later line with the same key can still supply one.
    if (!*value) continue;
    // The output is optional: with a null buffer the call still returns 1 and serves as a test for
    // the key. A value too long for the buffer is cut and still counts as found.
    if (out && size) snprintf(out, size, "%s", value);
    found = 1;
  }
  free(text);
  return found;
}
