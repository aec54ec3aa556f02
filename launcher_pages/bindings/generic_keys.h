// The generic sixteen-button key table of players 1 and 2 ("keybinds.ini")
// used by consoles without a key-binding file of their own.
#pragma once
#include <cstdint>

constexpr int kGenericKeyRows = 16;
// Row names in file order: a b x y l r start select up down left right l2 r2 l3 r3.
extern const char *const kGenericKeyRowNames[kGenericKeyRows];
extern const int32_t kGenericKeyDefaults[kGenericKeyRows];

// The file path: empty until set or until the first use makes it "keybinds.ini".
extern char generic_keys_path[1024];

// The scancode of the row in player 2's table when the player is 2, else in
// player 1's; 0 for a row outside 0..15. The table is read from the file on
// first use.
int32_t generic_key_get(int player, int row);
void generic_keys_reset(int player);
void generic_keys_save();
// Replaces the file with both tables; "[Keybinds] Wrote %s\n" to standard output.
void generic_keys_write(const char *path);
// Both tables from the defaults and then from the file at `path` (the writer's
// format); marks the table loaded.
void generic_keys_read(const char *path);
// Forgets the loaded table and the path (tests).
void generic_keys_forget();
