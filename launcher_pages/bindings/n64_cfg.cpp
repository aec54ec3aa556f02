/*
 * Keeps the N64 bindings in one table that is filled with defaults, overlaid with the lines of the
 * file on first use and written back as a whole. Reads and resets go through n64_ensure, so the
 * path given to the first call decides which file is loaded; later paths matter only for writing
 * until the table is forgotten. The same kind numbers index the field names of the file and select
 * the display labels.
 */
#include "launcher_pages/bindings/n64_cfg.h"

#include <SDL.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "launcher_pages/formats/ini_lines.h"

#include "base/input_file.h"

const char *const kN64InputNames[kN64Inputs] = {
    "A", "B", "Z", "START", "DPAD_UP", "DPAD_DOWN", "DPAD_LEFT", "DPAD_RIGHT", "L",
    "R", "C_UP", "C_DOWN", "C_LEFT", "C_RIGHT", "STICK_UP", "STICK_DOWN", "STICK_LEFT", "STICK_RIGHT"};

struct N64Bind {
  int32_t kind;
  int32_t value;
};
// Indexed by device (0 keyboard, 1 gamepad), input and binding slot. An unbound slot is {0, -1}.
static N64Bind n64_table[kN64Devices][kN64Inputs][2];
static bool n64_loaded;

// The position is the N64BindKind value, so the order must follow the enum. Entry 0 only fills the
// place of "none", and the parser starts at 1.
static const char *const kN64FieldNames[8] = {"", "key", "button", "axis+", "axis-", "joybtn", "joyaxis+", "joyaxis-"};

// Rows follow kN64InputNames; row 2, "Z", has two bindings on both devices. The two tables have
// the same type, so the size of one serves for either copy.
static void n64_device_defaults(int device) {
  static const N64Bind kKb[kN64Inputs][2] = {
      {{1, 27}, {0, -1}}, {{1, 29}, {0, -1}}, {{1, 225}, {1, 44}}, {{1, 40}, {1, 88}}, {{1, 82}, {0, -1}},
      {{1, 81}, {0, -1}}, {{1, 80}, {0, -1}}, {{1, 79}, {0, -1}},  {{1, 20}, {0, -1}}, {{1, 8}, {0, -1}},
      {{1, 12}, {0, -1}}, {{1, 14}, {0, -1}}, {{1, 13}, {0, -1}},  {{1, 15}, {0, -1}}, {{1, 26}, {0, -1}},
      {{1, 22}, {0, -1}}, {{1, 4}, {0, -1}},  {{1, 7}, {0, -1}}};
  static const N64Bind kPad[kN64Inputs][2] = {
      {{2, 0}, {0, -1}},  {{2, 1}, {0, -1}},  {{3, 4}, {3, 5}},   {{2, 6}, {0, -1}},  {{2, 11}, {0, -1}},
      {{2, 12}, {0, -1}}, {{2, 13}, {0, -1}}, {{2, 14}, {0, -1}}, {{2, 9}, {0, -1}},  {{2, 10}, {0, -1}},
      {{4, 3}, {0, -1}},  {{3, 3}, {0, -1}},  {{4, 2}, {0, -1}},  {{3, 2}, {0, -1}},  {{4, 1}, {0, -1}},
      {{3, 1}, {0, -1}},  {{4, 0}, {0, -1}},  {{3, 0}, {0, -1}}};
  memcpy(n64_table[device], device == 0 ? kKb : kPad, sizeof kKb);
}

static const char *n64_path(const char *path) { return path && *path ? path : "input.cfg"; }

// Splits at the first colon and compares the whole kind name, length included, so "axis+" does not
// match "joyaxis+". "axis-:4" gives kind 4 and value 4. The outputs are written only on success.
bool n64_field_parse(const char *text, int32_t *kind, int32_t *value) {
  if (!text) return false;
  const char *colon = strchr(text, ':');
  if (!colon) return false;
  const size_t n = size_t(colon - text);
  int k = 0;
  for (int i = 1; i < 8; i++)
    if (strlen(kN64FieldNames[i]) == n && memcmp(text, kN64FieldNames[i], n) == 0) k = i;
  if (!k) return false;
  const char *num = colon + 1;
  char *end = nullptr;
  // strtol reports overflow only through errno, which it never clears itself. An empty number, as
  // in "key:", and trailing text, as in "key:27x", fail the test below.
  errno = 0;
  const long v = strtol(num, &end, 10);
  if (end == num || *end != 0 || errno == ERANGE || v < INT32_MIN || v > INT32_MAX) return false;
  *kind = k;
  *value = int32_t(v);
  return true;
}

// Both devices start from their defaults, so a file that cannot be opened or a line that is
// skipped leaves the default binding. The loaded flag is not set here but in n64_ensure.
void n64_cfg_read(const char *path) {
  n64_device_defaults(0);
  n64_device_defaults(1);
  FILE *f = input_file_fopen(n64_path(path), kInputTextCap);
  if (!f) return;
  char buf[256];
  while (fgets(buf, sizeof buf, f)) {
    size_t n = strlen(buf);
    while (n > 0 && (buf[n - 1] == '\r' || buf[n - 1] == '\n')) buf[--n] = 0;
    if (!n || buf[0] == '#') continue;
    char *eq = strchr(buf, '=');
    if (!eq) continue;
    *eq = 0;
    const char *value = eq + 1;
    // The outer dots split "pad.C_UP.0" into "pad", "C_UP" and "0". A key with a single dot has
    // first equal to last and is skipped.
    char *first = strchr(buf, '.');
    char *last = strrchr(buf, '.');
    if (!first || first == last) continue;
    *first = 0;
    *last = 0;
    int device = strcmp(buf, "kb") == 0 ? 0 : strcmp(buf, "pad") == 0 ? 1 : -1;
    if (device < 0) continue;
    int input = -1;
    for (int i = 0; i < kN64Inputs; i++)
      if (strcmp(first + 1, kN64InputNames[i]) == 0) input = i;
    if (input < 0) continue;
    const char *idx = last + 1;
    if (!((idx[0] == '0' || idx[0] == '1') && idx[1] == 0)) continue;
    const int index = idx[0] - '0';
    int32_t kind = 0, v = -1;
    // "none" keeps the preset {0, -1} and is stored as unbound; any other text that does not parse
    // leaves the table entry alone.
    if (strcmp(value, "none") != 0 && !n64_field_parse(value, &kind, &v)) continue;
    n64_table[device][input][index] = {kind, v};
    // Slot 0 clears slot 1, so a default second binding does not survive a changed first one. A
    // ".1" line therefore has to follow its ".0" line: "kb.Z.0=key:29" alone leaves Z with one
    // key.
    if (index == 0) n64_table[device][input][1] = {0, -1};
  }
  fclose(f);
}

static void n64_ensure(const char *path) {
  if (n64_loaded) return;
  n64_cfg_read(path);
  n64_loaded = true;
}

// Writes both devices from the table, so anything else in the file, such as a user's own comments,
// is replaced.
void n64_cfg_write(const char *path) {
  std::string out =
      "# Fernhollow input bindings - managed by the launcher's\n"
      "# per-controller rebinding menu. Format: <dev>.<input>.<idx>=<field>\n"
      "#   dev:   kb (keyboard) | pad (controller, shared by all gamepads)\n"
      "#   field: key:<scancode> | button:<n> | axis+:<n> | axis-:<n> | none\n";
  char line[96];
  for (int d = 0; d < kN64Devices; d++)
    for (int i = 0; i < kN64Inputs; i++)
      for (int x = 0; x < 2; x++) {
        const N64Bind b = n64_table[d][i][x];
        // Slot 0 always gets a line, "none" if need be, because a missing one would bring the
        // default back on the next read. An empty slot 1 can be left out, as reading slot 0 clears
        // it.
        if (b.kind >= 1 && b.kind <= 7)
          snprintf(line, sizeof line, "%s.%s.%d=%s:%d\n", d ? "pad" : "kb", kN64InputNames[i], x,
                   kN64FieldNames[b.kind], int(b.value));
        else if (x == 0)
          snprintf(line, sizeof line, "%s.%s.%d=none\n", d ? "pad" : "kb", kN64InputNames[i], x);
        else
          continue;
        out += line;
      }
  launcher_file_replace(n64_path(path), out.data(), out.size());
}

// Indexes out of range give an unbound result without loading the file, and either output pointer
// may be null.
void n64_cfg_get(const char *path, int device, int input, int index, int32_t *kind, int32_t *value) {
  int32_t k = 0, v = -1;
  if (device >= 0 && device < kN64Devices && input >= 0 && input < kN64Inputs && (index == 0 || index == 1)) {
    n64_ensure(path);
    k = n64_table[device][input][index].kind;
    v = n64_table[device][input][index].value;
  }
  if (kind) *kind = k;
  if (value) *value = v;
}

// The table is loaded first so that the other device keeps its bindings from the file when both
// are written.
void n64_cfg_reset_device(const char *path, int device) {
  if (device < 0 || device >= kN64Devices) return;
  n64_ensure(path);
  n64_device_defaults(device);
  n64_cfg_write(path);
}

// Kind 4 with value 0 reads "L-Stick Left". Triggers have the same text in both axis tables, as
// their direction means nothing to the user. Numbers beyond the tables get a general word, and an
// unbound or unknown kind gets a dash.
void n64_binding_label(int32_t kind, int32_t value, char *out, size_t size) {
  if (!out || !size) return;
  static const char *const kButtons[15] = {"A",  "B",  "X",        "Y",          "Back",       "Guide",
                                           "Start", "L3", "R3",    "LB",         "RB",         "D-Pad Up",
                                           "D-Pad Down", "D-Pad Left", "D-Pad Right"};
  static const char *const kAxisPos[6] = {"L-Stick Right", "L-Stick Down", "R-Stick Right", "R-Stick Down", "LT", "RT"};
  static const char *const kAxisNeg[6] = {"L-Stick Left", "L-Stick Up", "R-Stick Left", "R-Stick Up", "LT", "RT"};
  switch (kind) {
    case N64_BIND_KEY: {
      const char *n = value > 0 && value < SDL_NUM_SCANCODES ? SDL_GetScancodeName(SDL_Scancode(value)) : "";
      if (n && *n)
        snprintf(out, size, "%s", n);
      else
        snprintf(out, size, "Key %d", int(value));
      break;
    }
    case N64_BIND_BUTTON: snprintf(out, size, "%s", value >= 0 && value < 15 ? kButtons[value] : "Button"); break;
    case N64_BIND_AXIS_POS: snprintf(out, size, "%s", value >= 0 && value < 6 ? kAxisPos[value] : "Axis+"); break;
    case N64_BIND_AXIS_NEG: snprintf(out, size, "%s", value >= 0 && value < 6 ? kAxisNeg[value] : "Axis-"); break;
    case N64_BIND_JOYBTN: snprintf(out, size, "Btn %d", int(value)); break;
    case N64_BIND_JOYAXIS_POS: snprintf(out, size, "Axis %d+", int(value)); break;
    case N64_BIND_JOYAXIS_NEG: snprintf(out, size, "Axis %d-", int(value)); break;
    default: snprintf(out, size, "%s", "\xE2\x80\x94"); break;
  }
}

void n64_store_path_for(const char *path, char *out, size_t size) { sibling_path(path, "input.ini", out, size); }

// Clears only the flag; the next read rebuilds the whole table from the defaults.
void n64_cfg_forget() { n64_loaded = false; }
