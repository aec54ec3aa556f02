/*
 * Keeps two lookup tables, keyboard codes and gamepad chords, that turn input into the command ids
 * laid out in kCommandTable, and separately holds the per-player scancodes of keybinds.ini, which
 * become a pad bit mask. Configuration lines enter through the bind_line functions, are split into
 * items and end in keymap_add or padmap_add; the lookup functions then walk the buckets. The
 * player's lines have to be bound before the defaults are filled in, because the defaults consult
 * the flags those lines set and must not displace a key already taken. The tables, flags and
 * default keys are file-level state without locking.
 */
#include "host/keybinds.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <SDL.h>

#include "base/output_file.h"
#include "host/config.h"
#include "host/host_log.h"
#include "host/text.h"
#include "host/workdir.h"
#include "platform/fs.h"

// Each row owns the ids from first to first + count - 1, and list items map onto them in order:
// the third item of Load is 25 + 2 = 27. The functions below also use these ids as plain numbers,
// so renumbering a row means changing them too. The order of the rows decides which default gets a
// contested key first.
const CommandRow kCommandTable[kCommandRows] = {
    {"Null", 0, 65535},         {"Controls", 1, 12},       {"ControlsP2", 13, 12},
    {"ControlsP3", 81, 12},     {"ControlsP4", 93, 12},    {"ControlsP5", 105, 12},
    {"ControlsP6", 117, 12},    {"ControlsP7", 129, 12},   {"ControlsP8", 141, 12},
    {"Load", 25, 20},           {"Save", 45, 20},          {"Fullscreen", 65, 1},
    {"Reset", 66, 1},           {"Pause", 67, 1},          {"PauseDimmed", 68, 1},
    {"Turbo", 69, 1},           {"WindowBigger", 70, 1},   {"WindowSmaller", 71, 1},
    {"VolumeUp", 75, 1},        {"VolumeDown", 76, 1},     {"DisplayPerf", 72, 1},
    {"ToggleRenderer", 73, 1},  {"ToggleWidescreen", 74, 1}, {"SaveStateMenu", 77, 1},
    {"Rewind", 78, 1},          {"Screenshot", 79, 1},     {"OpenLauncher", 80, 1},
    {"ToggleVSync", 153, 1},    {"ToggleFrameBlend", 154, 1}, {"ToggleRunAhead", 155, 1},
};

int command_row_find(const char *name) {
  for (int i = 0; i < kCommandRows; i++)
    if (text_equal_nocase(name, kCommandTable[i].name)) return i;
  return -1;
}

// Packs an SDL key into 16 bits. SDLK_F1 is 0x4000003A, so it becomes 0x3A plus the scancode flag
// 0x200, giving 0x23A; with Shift it is 0xA3A. Without the flag, scancode keys would collide with
// character keys that have the same low bits. Higher bits are lost here, so callers with arbitrary
// keys must check the range first.
uint16_t key_code_from_sdl(int32_t sdl_key, uint16_t mods) {
  return uint16_t((uint32_t(sdl_key) & 0x1FF) | ((sdl_key & SDLK_SCANCODE_MASK) ? 0x200 : 0) |
                  mods);
}

namespace {

// One more than the highest id in kCommandTable, 155, so that an id can index the default-key
// array directly. A new row with higher ids needs a larger value.
constexpr int kCommandIds = 156;
uint16_t g_default_keys[kCommandIds];
bool g_defaults_ready = false;

// Fills the built-in keys once. The early return protects edits made afterwards by the legacy and
// launcher-key functions; bindings_reset drops the flag to force a refill. An id left at 0 has no
// built-in key.
void init_default_keys() {
  if (g_defaults_ready) return;
  g_defaults_ready = true;
  memset(g_default_keys, 0, sizeof g_default_keys);
  const int32_t p1[12] = {SDLK_UP, SDLK_DOWN, SDLK_LEFT, SDLK_RIGHT, SDLK_RSHIFT, SDLK_RETURN,
                          SDLK_x,  SDLK_z,    SDLK_s,    SDLK_a,     SDLK_c,      SDLK_v};
  for (int i = 0; i < 12; i++) g_default_keys[1 + i] = key_code_from_sdl(p1[i], 0);
  const int32_t fk[10] = {SDLK_F1, SDLK_F2, SDLK_F3, SDLK_F4, SDLK_F5,
                          SDLK_F6, SDLK_F7, SDLK_F8, SDLK_F9, SDLK_F10};
  for (int i = 0; i < 10; i++) {
    g_default_keys[25 + i] = key_code_from_sdl(fk[i], 0);
    // The same ten function keys serve both slot rows, plain for ids 25 to 34 and with Shift for
    // 45 to 54. The upper ten slots of each row get no built-in key.
    g_default_keys[45 + i] = key_code_from_sdl(fk[i], kKeyMod_Shift);
  }
  g_default_keys[65] = key_code_from_sdl(SDLK_RETURN, kKeyMod_Alt);
  g_default_keys[66] = key_code_from_sdl(SDLK_r, kKeyMod_Ctrl);
  g_default_keys[67] = key_code_from_sdl(SDLK_p, kKeyMod_Shift);
  g_default_keys[68] = key_code_from_sdl(SDLK_p, 0);
  g_default_keys[69] = key_code_from_sdl(SDLK_TAB, 0);
  g_default_keys[72] = key_code_from_sdl(SDLK_f, 0);
  g_default_keys[73] = key_code_from_sdl(SDLK_r, 0);
  g_default_keys[74] = key_code_from_sdl(SDLK_w, kKeyMod_Alt);
  g_default_keys[75] = key_code_from_sdl(SDLK_KP_PLUS, 0);
  g_default_keys[76] = key_code_from_sdl(SDLK_KP_MINUS, 0);
  g_default_keys[77] = key_code_from_sdl(SDLK_F11, 0);
  g_default_keys[78] = key_code_from_sdl(SDLK_F12, 0);
}

// ---- key table ----
struct KeyRow {
  // The link next holds a row index plus one, with 0 as the end of the chain. Indexes stay valid
  // when realloc moves the array, which pointers would not.
  uint16_t key, command, next;
};
uint16_t g_key_buckets[255];
KeyRow *g_key_rows = nullptr;
int g_key_count = 0, g_key_cap = 0;
// Set for a row as soon as a configuration line names it, even if the line binds nothing, so that
// an emptied command does not get its defaults back.
bool g_keymap_named[kCommandRows];

// ---- pad table ----
struct PadRow {
  // The buttons that must be held along with the bucket's own button; 0 means the button alone is
  // enough.
  uint32_t mask;
  uint16_t command, next;
};
// One bucket for each button of each player, at player * 17 + button: 8 players times 17 buttons
// make 136. Button 11 of the second player is in bucket 1 * 17 + 11 = 28.
uint16_t g_pad_buckets[136];
PadRow *g_pad_rows = nullptr;
int g_pad_count = 0, g_pad_cap = 0;
// Bit p is set once a line names the controls of player index p; such a player gets no default pad
// controls.
uint8_t g_pad_players_explicit = 0;

// Covers the ids of both the Load and Save rows: 25 to 44 and 45 to 64.
bool is_slot_command(int c) { return c >= 25 && c <= 64; }
bool is_state_command(int c) { return c == 77 || c == 78; }

}  // namespace

uint8_t pad_players_explicit() { return g_pad_players_explicit; }
int keymap_count() { return g_key_count; }
int padmap_count() { return g_pad_count; }

// Adds a binding at the end of its bucket's chain. The first command to take a key keeps it and a
// later one gets false, apart from the state-command rule below. Code 0 stands for no key and is
// refused.
bool keymap_add(uint16_t key_code, uint16_t command) {
  if (key_code == 0) return false;
  if (g_key_count == g_key_cap) {
    // Tested when the array is full. The capacity grows in steps of 256, so the last growth is
    // from 9984 to 10240 and the next attempt stops the program. This also keeps the row numbers
    // well within the 16-bit links.
    if (g_key_cap > 10000) host_fatal("Too many keys: more than 10240 host key bindings in the configuration's [KeyMap] lines");
    KeyRow *p = static_cast<KeyRow *>(realloc(g_key_rows, sizeof(KeyRow) * size_t(g_key_cap + 256)));
    if (!p) host_fatal("realloc failure");
    g_key_rows = p;
    g_key_cap += 256;
  }
  int idx = g_key_count++;
  g_key_rows[idx] = {key_code, command, 0};
  // Taken after the possible realloc, since link may go on to point into the row array. It
  // addresses the field to be patched, so an empty bucket and the end of a chain are handled
  // alike.
  uint16_t *link = &g_key_buckets[key_code % 255];
  while (*link) {
    KeyRow &r = g_key_rows[*link - 1];
    if (r.key == key_code) {
      g_key_count--;  // the new row is taken back
      // Commands 77 and 78 beat a save or load slot on the same key, whichever comes first: 31
      // then 77 leaves 77, and 77 then 31 also leaves 77. Both orders return true, so no duplicate
      // is reported.
      if (is_state_command(command) && is_slot_command(r.command)) {
        r.command = command;
        return true;
      }
      if (is_state_command(r.command) && is_slot_command(command)) return true;
      return false;
    }
    link = &r.next;
  }
  *link = uint16_t(idx + 1);
  return true;
}

// Returns the command for a key press, or 0 when nothing is bound. A key bound to the Null command
// also gives 0, but its row still keeps other commands off that key.
int keymap_lookup(int32_t sdl_key, uint16_t sdl_mod) {
  // Such a key would lose its high bits when packed and could match an unrelated binding: 0x20AC
  // would be looked up as 0xAC.
  if (uint32_t(sdl_key) & ~(uint32_t(SDLK_SCANCODE_MASK) | 0x1FFu)) return 0;
  uint16_t mods = 0;
  // A modifier key sets its own modifier state while it is down. Leaving that bit out lets a
  // binding on Left Shift alone match, while Ctrl held with Left Shift still counts as Ctrl.
  bool is_alt = sdl_key == SDLK_LALT || sdl_key == SDLK_RALT;
  bool is_ctrl = sdl_key == SDLK_LCTRL || sdl_key == SDLK_RCTRL;
  bool is_shift = sdl_key == SDLK_LSHIFT || sdl_key == SDLK_RSHIFT;
  if ((sdl_mod & KMOD_ALT) && !is_alt) mods |= kKeyMod_Alt;
  if ((sdl_mod & KMOD_CTRL) && !is_ctrl) mods |= kKeyMod_Ctrl;
  if ((sdl_mod & KMOD_SHIFT) && !is_shift) mods |= kKeyMod_Shift;
  uint16_t code = key_code_from_sdl(sdl_key, mods);
  for (uint16_t i = g_key_buckets[code % 255]; i; i = g_key_rows[i - 1].next)
    if (g_key_rows[i - 1].key == code) return g_key_rows[i - 1].command;
  return 0;
}

void keymap_clear() {
  memset(g_key_buckets, 0, sizeof g_key_buckets);
  free(g_key_rows);
  g_key_rows = nullptr;
  g_key_count = g_key_cap = 0;
}

namespace {
// Set while the template's binding lists are bound as defaults: a key the
// player's lines already took stays theirs, silently.
bool g_binding_defaults = false;
}  // namespace

// Binds a comma-separated list. With count 1 each item is another key for the same command;
// otherwise item n goes to command + n and items past count are ignored. For the Null row the
// command stays 0 throughout.
void keymap_parse_list(char *value, int command, int count) {
  int used = 0;
  char *cursor = value;
  char *item;
  while ((count == 1 || used < count) && (item = text_next_token(&cursor, ',')) != nullptr) {
    used++;
    // The id is fixed and the counter moved on before the item is examined, so an empty, None or
    // unknown item still uses up its position. In "F1,,F3" for Load, F3 goes to id 27, not 26.
    int c = command;
    if (command != 0 && count != 1) command++;
    if (*item == 0 || text_equal_nocase(item, "None") || text_equal_nocase(item, "(unbound)"))
      continue;
    uint16_t mods = 0;
    // Strips prefixes until none matches, so modifiers may come in any order and number:
    // "Ctrl+Shift+r" leaves "r" with both bits set.
    for (;;) {
      const char *rest;
      if ((rest = text_has_prefix_nocase(item, "Shift+"))) mods |= kKeyMod_Shift;
      else if ((rest = text_has_prefix_nocase(item, "Ctrl+"))) mods |= kKeyMod_Ctrl;
      else if ((rest = text_has_prefix_nocase(item, "Alt+"))) mods |= kKeyMod_Alt;
      else break;
      item = const_cast<char *>(rest);
    }
    SDL_Keycode key = SDL_GetKeyFromName(item);
    if (key == SDLK_UNKNOWN) {
      fprintf(stderr, "Unknown key: '%s'\n", item);
      continue;
    }
    // In legacy mode F7 and F8 belong to commands 77 and 78, so the seventh and eighth Load items,
    // ids 25 + 6 and 25 + 7, move to F11 and F12 when they hold those plain keys.
    if (get_legacy_state_keys() && mods == 0) {
      if (key == SDLK_F7 && c == 31) key = SDLK_F11;
      else if (key == SDLK_F8 && c == 32) key = SDLK_F12;
    }
    // Moves Shift+= on VolumeUp and Shift+- on VolumeDown to the keypad keys and notes that this
    // happened. The same keys on other commands are left alone.
    if (mods == kKeyMod_Shift) {
      if (key == SDLK_EQUALS && c == 75) {
        key = SDLK_KP_PLUS;
        mods = 0;
        config_note_volume_keys_migrated();
      } else if (key == SDLK_MINUS && c == 76) {
        key = SDLK_KP_MINUS;
        mods = 0;
        config_note_volume_keys_migrated();
      }
    }
    if (uint32_t(key) & ~(uint32_t(SDLK_SCANCODE_MASK) | 0x1FFu)) continue;  // never bound
    if (!keymap_add(key_code_from_sdl(key, mods), uint16_t(c)) && !g_binding_defaults)
      fprintf(stderr, "Duplicate key: '%s'\n", item);
  }
}

bool keymap_bind_line(const char *key, char *value) {
  int row = command_row_find(key);
  if (row < 0) return false;
  // Set before parsing, so a list of nothing but None still counts as the player's choice.
  g_keymap_named[row] = true;
  keymap_parse_list(value, kCommandTable[row].first, kCommandTable[row].count);
  return true;
}

static int popcount32(uint32_t v) { return __builtin_popcount(v); }

// Inserts the chord so that each chain runs from most modifiers to fewest, which is what lets
// padmap_lookup take the first match. Among equal counts the new row goes in front, so the later
// binding wins, unlike in the key table.
bool padmap_add(int bucket, uint32_t modifier_mask, uint16_t command) {
  if (bucket < 0 || bucket >= 136) return false;
  if (g_pad_count == g_pad_cap) {
    // The capacity grows by 64, so 1024 is the last size reached and a further chord is refused
    // rather than ending the program.
    if (g_pad_cap > 1000) return false;  // full: the caller warns
    PadRow *p = static_cast<PadRow *>(realloc(g_pad_rows, sizeof(PadRow) * size_t(g_pad_cap + 64)));
    if (!p) host_fatal("realloc failure");
    g_pad_rows = p;
    g_pad_cap += 64;
  }
  int idx = g_pad_count++;
  g_pad_rows[idx] = {modifier_mask, command, 0};
  int n = popcount32(modifier_mask);
  uint16_t *link = &g_pad_buckets[bucket];
  while (*link && popcount32(g_pad_rows[*link - 1].mask) > n) link = &g_pad_rows[*link - 1].next;
  g_pad_rows[idx].next = *link;
  *link = uint16_t(idx + 1);
  return true;
}

// Returns the first chord whose modifiers are all held; extra held buttons do not matter. With
// both "A" and "L1 + A" bound, holding L1 finds the longer chord because it sits earlier in the
// chain. The result is 0 when none matches.
int padmap_lookup(int bucket, uint32_t held_mask) {
  if (bucket < 0 || bucket >= 136) return 0;
  for (uint16_t i = g_pad_buckets[bucket]; i; i = g_pad_rows[i - 1].next) {
    const PadRow &r = g_pad_rows[i - 1];
    if ((r.mask & held_mask) == r.mask) return r.command;
  }
  return 0;
}

void padmap_clear() {
  memset(g_pad_buckets, 0, sizeof g_pad_buckets);
  free(g_pad_rows);
  g_pad_rows = nullptr;
  g_pad_count = g_pad_cap = 0;
}

namespace {

struct PadName {
  const char *name;
  int button;
};
// Matched as prefixes in this order, so a name must come before any shorter name it starts with.
// If B stood ahead of Back, "Back" would be read as B followed by junk and rejected.
const PadName kPadNames[] = {
    {"Back", 4},      {"Guide", 5},     {"Start", 6},     {"L3", 7},        {"R3", 8},
    {"L1", 9},        {"R1", 10},       {"DpadUp", 11},   {"DpadDown", 12}, {"DpadLeft", 13},
    {"DpadRight", 14}, {"L2", 15},      {"R2", 16},       {"Lb", 9},        {"Rb", 10},
    {"A", 0},         {"B", 1},         {"X", 2},         {"Y", 3},
};

// Parses a chord such as "B + A": the last name is the button, the others the
// modifier mask. False when a name is not known.
bool parse_chord(const char *item, int *button, uint32_t *mask) {
  const char *p = item;
  uint32_t m = 0;
  for (;;) {
    while (*p == ' ' || *p == '\t') p++;
    int b = -1;
    for (const PadName &n : kPadNames) {
      const char *rest = text_has_prefix_nocase(p, n.name);
      if (rest) {
        b = n.button;
        p = rest;
        break;
      }
    }
    if (b < 0) return false;
    while (*p == ' ' || *p == '\t') p++;
    if (*p == 0) {
      *button = b;
      *mask = m;
      return true;
    }
    if (*p != '+') return false;
    p++;
    m |= 1u << b;
  }
}

}  // namespace

bool padmap_bind_line(const char *key, char *value) {
  int row = command_row_find(key);
  if (row < 0) return false;
  int first = kCommandTable[row].first, count = kCommandTable[row].count;
  int player = 0;
  // Derives the player index from the first id: ControlsP4 starts at 93, so (93 - 81) / 12 + 2 =
  // 3. Commands that are not player controls get -1, which marks nobody as explicit and then binds
  // them to the first player's pad.
  if (first >= 1 && first <= 12) player = 0;
  else if (first >= 13 && first <= 24) player = 1;
  else if (first >= 81 && first <= 152) player = (first - 81) / 12 + 2;
  else player = -1;
  if (player >= 0) g_pad_players_explicit |= uint8_t(1u << player);
  else player = 0;
  int command = first, used = 0, dropped = 0;
  char *cursor = value, *item;
  // Unlike the key lists, a command with count 1 takes a single chord here. As there, an empty or
  // unknown item still uses up its position.
  while (used < count && (item = text_next_token(&cursor, ',')) != nullptr) {
    used++;
    int c = command;
    if (command != 0) command++;
    if (*item == 0) continue;
    int button;
    uint32_t mask;
    if (!parse_chord(item, &button, &mask)) {
      fprintf(stderr, "Unknown gamepad button: '%s'\n", item);
      continue;
    }
    if (!padmap_add(player * 17 + button, mask, uint16_t(c))) dropped++;
  }
  if (dropped)
    fprintf(stderr, "Warning: Too many joypad keys: %d binding%s of '%s' skipped\n", dropped,
            dropped == 1 ? "" : "s", key);
  return true;
}

// Fills in the rows that no configuration line named. It must run after those lines, since
// keymap_add gives a key to whoever asks first.
void config_default_keys() {
  init_default_keys();
  // Starts at 1 to pass over Null, which has no defaults and a count of 65535.
  for (int row = 1; row < kCommandRows; row++) {
    if (g_keymap_named[row]) continue;
    // The template's list when it names the command (what a fresh
    // config.ini binds), else the built-in keys.
    char list[600];
    if (config_template_value(kSectionKeyMap, kCommandTable[row].name, list, sizeof list)) {
      g_binding_defaults = true;
      keymap_parse_list(list, kCommandTable[row].first, kCommandTable[row].count);
      g_binding_defaults = false;
      continue;
    }
    for (int k = 0; k < kCommandTable[row].count; k++) {
      int id = kCommandTable[row].first + k;
      if (id < kCommandIds && g_default_keys[id]) keymap_add(g_default_keys[id], uint16_t(id));
    }
  }
}

// Gives the configured number of players, at most eight, their default controls, leaving out
// players whose controls were named. Run it after the [GamepadMap] lines have set those bits.
void config_default_pad_bindings() {
  // Pad buttons in the order of the twelve control ids, the same order as the built-in keys: the
  // four directions, Back, Start, B, A, Y, X, L1, R1.
  static const int kButtons[12] = {11, 12, 13, 14, 4, 6, 1, 0, 3, 2, 9, 10};
  int players = config_players();
  for (int p = 0; p < players && p < 8; p++) {
    if (g_pad_players_explicit & (1u << p)) continue;
    // The template's controls of the player when it names them.
    char name[16], list[600];
    if (p == 0) snprintf(name, sizeof name, "Controls");
    else snprintf(name, sizeof name, "ControlsP%d", p + 1);
    if (config_template_value(kSectionGamepadMap, name, list, sizeof list)) {
      // padmap_bind_line marks the player as explicit, which is meant for the player's own lines.
      // Restoring the bits keeps template defaults from counting as such.
      const uint8_t explicit_players = g_pad_players_explicit;
      padmap_bind_line(name, list);
      g_pad_players_explicit = explicit_players;
      continue;
    }
    // The ids of the first two players lie apart from the rest. From the third on they are evenly
    // spaced: p = 2 gives 24 + 57 = 81 and p = 7 gives 141, as in kCommandTable.
    int first = p == 0 ? 1 : p == 1 ? 13 : 12 * p + 57;
    for (int i = 0; i < 12; i++) padmap_add(p * 17 + kButtons[i], 0, uint16_t(first + i));
  }
}

namespace {

// Feeds every "key = value" line of one section of a file to `bind`, without
// per-line messages.
void reload_section(const char *path, const char *header, bool skip_pad_settings,
                    bool (*bind)(const char *, char *)) {
  char *text = text_read_file(path, nullptr);
  if (!text) return;
  bool taken = false;
  const int wanted = config_header_section(header);
  char *cursor = text + input_text_bom(text, strlen(text)), *line;  // past a byte-order mark
  while ((line = text_next_line(&cursor)) != nullptr) {
    if (line[0] == '[') {
      taken = config_header_section(line) == wanted;
      continue;
    }
    if (!taken) continue;
    char *value = text_split_key_value(line);
    if (!value) continue;
    // These lines of the pad section are settings, not bindings; skipping them keeps a reload of
    // the bindings from handing their values to bind.
    if (skip_pad_settings &&
        (text_equal_nocase(line, "EnableGamepad1") || text_equal_nocase(line, "EnableGamepad2") ||
         text_equal_nocase(line, "GamepadDeadzone")))
      continue;
    bind(line, value);
  }
  free(text);
}

// Gives config_set_key the two-argument form that reload_section calls.
bool pad_section_line(const char *key, char *value) {
  return config_set_key(5, key, value);
}

}  // namespace

// Rebuilds the key table from nothing. The named flags are cleared along with it, or a row deleted
// from the files would stay without its defaults. The defaults come last so that they take only
// free keys.
void config_reload_key_map(const char *path) {
  keymap_clear();
  memset(g_keymap_named, 0, sizeof g_keymap_named);
  reload_section(path ? path : "config.ini", "[KeyMap]", false, keymap_bind_line);
  reload_section("config.local.ini", "[KeyMap]", false, keymap_bind_line);
  config_default_keys();
}

// Does the same for the pads: the explicit bits are cleared first and rebuilt by the lines read,
// and the defaults then serve the players still unmarked.
void config_reload_gamepad_map(const char *path) {
  padmap_clear();
  g_pad_players_explicit = 0;
  reload_section(path ? path : "config.ini", "[GamepadMap]", true, pad_section_line);
  reload_section("config.local.ini", "[GamepadMap]", true, pad_section_line);
  config_default_pad_bindings();
}

// Swaps F7 and F8 with F11 and F12 between two Load slots and commands 77 and 78. The table is
// filled first, because a later first fill would wipe these edits. Bindings already made do not
// change, so call it before the defaults are bound.
void config_use_legacy_state_keys() {
  init_default_keys();
  g_default_keys[31] = key_code_from_sdl(SDLK_F11, 0);
  g_default_keys[32] = key_code_from_sdl(SDLK_F12, 0);
  g_default_keys[77] = key_code_from_sdl(SDLK_F7, 0);
  g_default_keys[78] = key_code_from_sdl(SDLK_F8, 0);
  set_legacy_state_keys(true);
}

// Command 80 has no built-in key until this is called. It takes effect at the next
// config_default_keys, and only if neither a configuration line nor the template names the
// command.
void config_enable_open_launcher_key() {
  init_default_keys();
  g_default_keys[80] = key_code_from_sdl(SDLK_l, kKeyMod_Ctrl);
}

void bindings_reset() {
  keymap_clear();
  padmap_clear();
  memset(g_keymap_named, 0, sizeof g_keymap_named);
  g_pad_players_explicit = 0;
  // Without this, init_default_keys would return at once and keep the edited default keys.
  g_defaults_ready = false;
  init_default_keys();
  set_legacy_state_keys(false);
}

// ---- keybinds.ini -----------------------------------------------------

Keybinds keybinds;

namespace {

const char *const kButtonNames[kKeybindButtons] = {"a",  "b",    "x",    "y",    "l",    "r",
                                                   "start", "select", "up", "down", "left", "right"};
// Bit of each button in the pad mask, in the order of kButtonNames: a is bit 8, b is bit 0. The
// two arrays and the default scancodes must keep the same order.
const int kButtonBits[kKeybindButtons] = {8, 0, 9, 1, 10, 11, 3, 2, 4, 5, 6, 7};

}  // namespace

// Stores scancodes, which are key positions, not the key codes used by the key table. Players 3 to
// 8 are left at 0, meaning unbound. The path is not touched.
void keybinds_defaults() {
  memset(keybinds.keys, 0, sizeof keybinds.keys);
  const int32_t d[kKeybindButtons] = {SDL_SCANCODE_X,      SDL_SCANCODE_Z,      SDL_SCANCODE_S,
                                      SDL_SCANCODE_A,      SDL_SCANCODE_C,      SDL_SCANCODE_V,
                                      SDL_SCANCODE_RETURN, SDL_SCANCODE_RSHIFT, SDL_SCANCODE_UP,
                                      SDL_SCANCODE_DOWN,   SDL_SCANCODE_LEFT,   SDL_SCANCODE_RIGHT};
  for (int p = 0; p < 2; p++)
    for (int b = 0; b < kKeybindButtons; b++) keybinds.keys[p][b] = d[b];
  keybinds.present = 0;
}

// Trims in place and returns the same pointer, so the result starts where the buffer did. The
// ranges can overlap, hence memmove. Null is passed through.
char *keybinds_trim(char *text) {
  if (!text) return text;
  char *p = text;
  while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n' || *p == '\f' || *p == '\v') p++;
  size_t n = strlen(p);
  while (n > 0 && (p[n - 1] == ' ' || p[n - 1] == '\t' || p[n - 1] == '\r' || p[n - 1] == '\n' ||
                   p[n - 1] == '\f' || p[n - 1] == '\v'))
    n--;
  memmove(text, p, n);
  text[n] = 0;
  return text;
}

void keybinds_locate(const char *program_path, char *out, int out_size) {
  const char *a = program_path ? strrchr(program_path, '/') : nullptr;
  const char *b = program_path ? strrchr(program_path, '\\') : nullptr;
  // Takes the later of the two kinds of separator, so a path that mixes them still splits at its
  // last folder.
  const char *sep = a > b ? a : b;
  size_t cap = size_t(out_size) < 512 ? size_t(out_size) : 512;
  if (sep) {
    size_t dir = size_t(sep - program_path + 1);
    // The strict comparison leaves room for the terminating zero. "/opt/game/run" has a folder
    // part of 10 characters, and the 12 of the file name make 22, which needs a capacity of at
    // least 23.
    if (dir + strlen("keybinds.ini") < cap) {
      memcpy(out, program_path, dir);
      memcpy(out + dir, "keybinds.ini", strlen("keybinds.ini") + 1);
      return;
    }
  }
  snprintf(out, cap, "keybinds.ini");
}

void keybinds_init(const char *program_path) {
  // The executable's own path: argv[0] may be relative to a folder we have
  // since left.
  char self[1024];
  const char *base = platform_exe_path(self, sizeof self) ? self : program_path;
  // Beside the executable when its folder is writable, else in the working
  // folder with config.ini.
  if (exe_dir_writable())
    keybinds_locate(base, keybinds.path, sizeof keybinds.path);
  else
    snprintf(keybinds.path, sizeof keybinds.path, "keybinds.ini");
  // Set before the file is read, so buttons it does not mention keep their defaults, and a missing
  // file is written out with them.
  keybinds_defaults();
  FILE *f = input_file_fopen(keybinds.path, kInputTextCap);
  if (!f) {
    // Only a missing file is written anew; a folder, a FIFO or a device at
    // its name stays as it is, and the default keys serve this run.
    if (input_file_fault() == InputFault::kMissing)
      keybinds_save(keybinds.path);
    else
      fprintf(stderr, "[Keybinds] Unable to read %s; the default keys are used\n", input_file_error());
    return;
  }
  fclose(f);
  keybinds_load(keybinds.path);
}

// Lays the file over the bindings already in memory without resetting them, so call
// keybinds_defaults first for a fresh start. A file that cannot be opened changes nothing.
void keybinds_load(const char *path) {
  FILE *f = input_file_fopen(path, kInputTextCap);
  if (!f) return;
  char line[256];
  int player = -1;  // -1: outside a player section
  int line_no = 0;
  bool line_start = true;  // a longer line goes on in the next piece
  while (fgets(line, sizeof line, f)) {
    if (line_no == 0) input_text_drop_bom(line);
    // A line longer than the buffer arrives in pieces; counting only the first keeps the numbers
    // in the messages equal to those in the file.
    if (line_start) line_no++;
    line_start = strchr(line, '\n') != nullptr;
    keybinds_trim(line);
    if (!line[0] || line[0] == '#' || line[0] == ';') continue;
    if (line[0] == '[') {
      // A header that is not recognised leaves this at -1, so the lines under it are ignored
      // instead of going to the previous player.
      player = -1;
      char *end = strchr(line, ']');
      if (end) *end = 0;
      const char *name = line + 1;
      if (strcmp(name, "player1") == 0) player = 0;
      else if (strcmp(name, "player2") == 0) player = 1;
      else if (strncmp(name, "player", 6) == 0 && name[6] >= '3' && name[6] <= '8' && !name[7]) {
        // The digit gives a zero-based index: "player3" becomes 2 and sets bit 0 of present. That
        // bit makes keybinds_save keep the section even when all its buttons are unbound.
        player = name[6] - '1';
        keybinds.present |= uint8_t(1u << (player - 2));
      }
      continue;
    }
    char *eq = strchr(line, '=');
    if (!eq || player < 0) continue;
    *eq = 0;
    char *name = keybinds_trim(line);
    char *value = keybinds_trim(eq + 1);
    // Button names match in either case, but section names are compared exactly.
    for (char *p = name; *p; p++)
      if (*p >= 'A' && *p <= 'Z') *p = char(*p + 32);
    int button = -1;
    for (int b = 0; b < kKeybindButtons; b++)
      if (strcmp(name, kButtonNames[b]) == 0) button = b;
    if (button < 0) {
      fprintf(stderr,
              "%s:%d: unknown button '%s' (a, b, x, y, l, r, start, select, up, down, left, right); "
              "line ignored\n",
              path, line_no, name);
      continue;
    }
    // "None" (or nothing) leaves the button unbound on purpose; a key name
    // SDL does not know keeps the binding the button had.
    if (!*value || text_equal_nocase(value, "None")) {
      keybinds.keys[player][button] = 0;
      continue;
    }
    const int sc = key_name_to_scancode(value);
    if (sc == 0) {
      fprintf(stderr, "%s:%d: unknown key '%s' for %s; the binding stays as it was\n", path, line_no, value,
              kButtonNames[button]);
      continue;
    }
    keybinds.keys[player][button] = uint16_t(sc);
  }
  fclose(f);
  printf("[Keybinds] Loaded %s\n", path);
}

// Writes the bindings in the form keybinds_load reads. Failure to open or commit gives a warning
// and leaves the bindings in memory as they are.
void keybinds_save(const char *path) {
  OutputFile out;
  FILE *f = output_file_begin(out, path) ? output_file_stream(out) : nullptr;
  if (!f) {
    output_file_abort(out);
    fprintf(stderr, "Warning: unable to write key file %s (%s)\n", path, output_file_error());
    return;
  }
  fputs("# SNES Controller Keybinds\n"
        "# Edit values to customize. Restart the game to apply.\n"
        "# Use SDL key names. Common: A B C ... Z, 0-9, F1-F12, Up Down Left Right,\n"
        "# Return, Tab, Space, Left Shift, Right Shift, Left Ctrl, Right Ctrl,\n"
        "# Backspace, Escape, Backslash. Use \"None\" to leave a button unbound.\n"
        "#\n"
        "# Both players default to the same keys. Only a player whose Input\n"
        "# source is Keyboard reads them, so this is not a conflict unless you\n"
        "# put BOTH players on the keyboard -- rebind one if you do.\n"
        "\n",
        f);
  for (int p = 0; p < kKeybindPlayers; p++) {
    if (p >= 2) {
      // Players 3 to 8 are written when their section was read or a button has a key, so unused
      // players do not fill the file.
      bool any = (keybinds.present >> (p - 2)) & 1;
      for (int b = 0; b < kKeybindButtons; b++) any = any || keybinds.keys[p][b] != 0;
      if (!any) continue;
    }
    fprintf(f, "[player%d]\n", p + 1);
    for (int b = 0; b < kKeybindButtons; b++) {
      int sc = keybinds.keys[p][b];
      const char *name = sc ? SDL_GetScancodeName(SDL_Scancode(sc)) : nullptr;
      // A scancode without an SDL name is written as None, since an empty value would also load as
      // unbound.
      fprintf(f, "%-7s = %s\n", kButtonNames[b], (name && *name) ? name : "None");
    }
    fputs("\n", f);
  }
  if (!output_file_commit(out)) {
    fprintf(stderr, "Warning: unable to write key file %s (%s)\n", path, output_file_error());
    return;
  }
  printf("[Keybinds] Wrote %s\n", path);
}

// Builds the pad bits of one player from an array indexed by SDL scancode. Player numbers start at
// 1, and a number outside 1 to 8 reads the first player's keys. With the default keys, X and
// Return held give bits 8 and 3, or 0x108.
uint16_t keybinds_pad_mask(const uint8_t *keyboard_state, int player) {
  if (!keyboard_state) return 0;
  int p = (player == 2 || (player >= 3 && player <= 8)) ? player - 1 : 0;
  uint16_t mask = 0;
  for (int b = 0; b < kKeybindButtons; b++) {
    int sc = keybinds.keys[p][b];
    // Scancode 0 means unbound, and the upper limit keeps a stored value from indexing past the
    // keyboard array.
    if (sc > 0 && sc < SDL_NUM_SCANCODES && keyboard_state[sc]) mask |= uint16_t(1u << kButtonBits[b]);
  }
  return mask;
}
