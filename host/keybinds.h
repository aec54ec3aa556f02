// Host command bindings ([KeyMap] keys and [GamepadMap] pad chords) and the
// SNES pad keys of keybinds.ini.
#pragma once
#include <cstdint>

#include "platform/key_names.h"  // key_name_to_scancode, which keybinds.ini is read with

struct CommandRow {
  const char *name;
  uint16_t first;
  uint16_t count;
};
constexpr int kCommandRows = 30;
extern const CommandRow kCommandTable[kCommandRows];
// Index of the row named `name` (whole, without case), or -1.
int command_row_find(const char *name);

// Key codes: low 9 bits of the SDL key code, 0x200 scancode flag, modifiers.
constexpr uint16_t kKeyMod_Alt = 0x400;
constexpr uint16_t kKeyMod_Shift = 0x800;
constexpr uint16_t kKeyMod_Ctrl = 0x1000;
uint16_t key_code_from_sdl(int32_t sdl_key, uint16_t mods);

bool keymap_add(uint16_t key_code, uint16_t command);
int keymap_lookup(int32_t sdl_key, uint16_t sdl_mod);
void keymap_parse_list(char *value, int command, int count);
void keymap_clear();
int keymap_count();

// False (nothing added) for a bucket out of range or a full table (1,024
// rows); [GamepadMap] lines warn once for the bindings a full table drops.
bool padmap_add(int bucket, uint32_t modifier_mask, uint16_t command);
int padmap_lookup(int bucket, uint32_t held_mask);
void padmap_clear();
int padmap_count();

// [KeyMap] and [GamepadMap] command lines handed over by the config reader;
// false when the key is not a command name.
bool keymap_bind_line(const char *key, char *value);
bool padmap_bind_line(const char *key, char *value);

void config_default_keys();          // default keys of rows [KeyMap] did not name
void config_default_pad_bindings();  // default pad controls of players without explicit ones
void config_reload_key_map(const char *path);
void config_reload_gamepad_map(const char *path);
void config_use_legacy_state_keys();
void config_enable_open_launcher_key();
// Forgets every binding, named flag and default-key edit (tests and reloads).
void bindings_reset();
uint8_t pad_players_explicit();

// ---- keybinds.ini -----------------------------------------------------
constexpr int kKeybindPlayers = 8;
constexpr int kKeybindButtons = 12;  // a b x y l r start select up down left right
struct Keybinds {
  int32_t keys[kKeybindPlayers][kKeybindButtons];
  uint8_t present;  // bit p-3 for players 3..8 whose section was read
  char path[512];
};
extern Keybinds keybinds;

// Location rule: the folder of `program_path` + "keybinds.ini" when it fits in
// 511 characters, else "keybinds.ini" in the working folder.
void keybinds_locate(const char *program_path, char *out, int out_size);
// Locates (from the executable's own folder when it can be read, else from
// `program_path`), then creates or loads keybinds.ini.
void keybinds_init(const char *program_path);
// The default keys of players 1 and 2 (what a missing keybinds.ini is
// written with); no player section marked present.
void keybinds_defaults();
void keybinds_load(const char *path);
void keybinds_save(const char *path);
char *keybinds_trim(char *text);
uint16_t keybinds_pad_mask(const uint8_t *keyboard_state, int player);
