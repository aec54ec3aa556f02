// Battery-save import and reset, PlayStation memory cards, the N64 Transfer
// Pak of each player and the game's password, as kept in `LauncherState`.
#pragma once
#include <cstdint>

#include "launcher_pages/settings/launcher_state.h"

// Battery saves. Both keep the previous save as "<save>.bak" first and do
// nothing more when that copy fails; false when nothing was changed.
bool launcher_import_save(LauncherState *s, const char *path);
bool launcher_reset_save(LauncherState *s);
// The whole file copied in 8,192-byte pieces through the one file writer
// (base/output_file.h: a fresh "<to>.tmp" renamed over `to`, a link at `to`
// written through); false (and `to` untouched, the reason on standard
// error) on any failure or when both name the same file.
bool launcher_copy_file(const char *from, const char *to);

// Memory cards (slot 0 or 1).
void launcher_set_memory_card(LauncherState *s, int slot, const char *path);
void launcher_create_memory_card(LauncherState *s, int slot, const char *path);
void launcher_read_memcard_usage(LauncherState *s, int slot);
uint32_t launcher_memcard_usage(LauncherState *s, int slot);

// Transfer Pak (player 0..3 below the port count).
void launcher_set_tpak_rom(LauncherState *s, int player, const char *path);
void launcher_set_tpak_save(LauncherState *s, int player, const char *path);
void launcher_tpak_remove(LauncherState *s, int player);
void launcher_toggle_tpak(LauncherState *s, int player);
int launcher_pak_kind(const LauncherState *s, int player);
void launcher_refresh_tpak_info(LauncherState *s, int player);

// Passwords.
void launcher_password_save(LauncherState *s, const char *text);
void launcher_password_load(LauncherState *s);
