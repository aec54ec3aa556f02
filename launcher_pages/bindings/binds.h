// The binding layer's files and helpers shared by every console profile: the
// two path settings, the gamepad store paths and thin forwarders of the
// PlayStation and N64 stores, the key text of the labels, and the SNES
// [GamepadMap] and [Controller.<guid>] sections of the config file.
#pragma once
#include <cstddef>
#include <cstdint>

// Empty by default: "config.ini" and each profile's own key file name.
extern char binds_config_path[1024];
extern char binds_keys_path[1024];
const char *binds_config_file();
// The key-binding file: binds_keys_path, else `default_name`.
const char *binds_keys_file(const char *default_name);
// sibling_path(key path or "keybinds.ini" / "input.cfg", "input.ini"), kept in
// a module buffer of 1,024 bytes.
const char *binds_psx_store_path();
const char *binds_n64_store_path();

// "(unbound)" for 0 and nameless codes, "Mouse1".."Mouse5" for 513..517, else
// SDL's scancode name.
void binds_key_text(int32_t key, char *out, size_t size);

// The PlayStation gamepad store, bound to its spec and file.
int binds_psx_pad_deadzone(const char *guid);
void binds_psx_pad_forget(const char *guid);
int binds_psx_pad_at(int n, char *guid, size_t guid_size, char *name, size_t name_size);
int binds_psx_pad_count();
void binds_psx_pad_label(const char *guid, int action, char *out, size_t size);
void binds_psx_pad_name(const char *guid, char *out, size_t size);
int binds_psx_pad_name_is_custom(const char *guid);
void binds_psx_pad_rename(const char *guid, const char *name);
void binds_psx_pad_reset(const char *guid);
void binds_psx_pad_save(const char *guid, const char *name, int custom, int deadzone);
// The N64 gamepad store, bound to its spec and file.
void binds_n64_pad_forget(const char *guid);
void binds_n64_pad_label(const char *guid, int action, char *out, size_t size);
int binds_n64_pad_name_is_custom(const char *guid);
void binds_n64_pad_rename(const char *guid, const char *name);
void binds_n64_pad_reset(const char *guid);
void binds_n64_pad_save(const char *guid, const char *name, int custom, int deadzone);

// SNES [GamepadMap] (player index 0 or 1: `Controls` or `ControlsP2`).
constexpr int kGamepadMapButtons = 12;
void gamepadmap_read_controls(int index, char names[kGamepadMapButtons][48]);
void gamepadmap_controls_in_profile_order(int index, char names[kGamepadMapButtons][48]);
void gamepadmap_write_controls(int index, const char names[kGamepadMapButtons][48]);
void gamepadmap_reset_controls(int index);
void snes_pad_button_label(const char *name, char *out, size_t size);
// 1 and the value when [Controller.<guid>] (without case) holds the key with a
// non-empty value; else 0 and an empty output.
int controller_section_get(const char *guid, const char *key, char *out, size_t size);
