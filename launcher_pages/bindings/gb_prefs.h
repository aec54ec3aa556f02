// The Game Boy runtime's "runtime_prefs.ini": player 1's keys, two per button,
// as "keyboard.<action>.<slot>=key:<scancode>" lines among the runtime's other
// preferences.
#pragma once
#include <cstdint>

constexpr int kGbActions = 8;
extern const char *const kGbActionNames[kGbActions];

int32_t gb_prefs_get(const char *path, int action, int slot);
void gb_prefs_set(const char *path, int action, int slot, int32_t key);
void gb_prefs_reset(const char *path);
void gb_prefs_read(const char *path);
void gb_prefs_write(const char *path);
void gb_prefs_resolve_conflicts();
void gb_prefs_clear_key_except(int32_t key, int action, int slot);
// Forgets the loaded table (tests).
void gb_prefs_forget();
