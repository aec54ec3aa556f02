// The PlayStation keyboard file "keybinds.ini": five players, 24 actions, a
// primary and an alternate key each. Key codes: 0 unbound, 1..511 SDL
// scancodes, 513..517 mouse buttons 1 to 5.
#pragma once
#include <cstddef>
#include <cstdint>

constexpr int kPsxKeyPlayers = 5;
constexpr int kPsxActions = 24;
extern const char *const kPsxActionNames[kPsxActions];
extern const int32_t kPsxKeyDefaults[kPsxActions];

int32_t psx_keys_get(const char *path, int player, int action, int slot);
void psx_keys_set(const char *path, int player, int action, int slot, int32_t key);
void psx_keys_reset_player(const char *path, int player);
void psx_keys_save(const char *path);
void psx_keys_load(const char *path);
// Count of recognised lines naming one of the 14 actions a current file has.
int psx_keys_read(const char *path);
void psx_keys_write(const char *path);
void psx_keys_defaults();
int32_t psx_key_from_name(const char *text);
// SDL's scancode name, "Mouse1".."Mouse5" for 513..517; empty when nameless.
void launcher_key_code_name(int32_t key, char *out, size_t size);
// Forgets the loaded table (tests).
void psx_keys_forget();
