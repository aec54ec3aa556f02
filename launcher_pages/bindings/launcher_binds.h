// The binding layer between `LauncherState` and each console's binding files:
// the display texts of the pages, key changes, "Reset to Defaults" and the
// remembered gamepads of the PlayStation, N64 and SNES.
#pragma once
#include <cstddef>
#include <cstdint>

#include "launcher_pages/settings/launcher_state.h"

// Player numbers are 1-based.
void binds_refresh_labels(LauncherState *s, int player);
void binds_refresh_all_labels(LauncherState *s);
void binds_refresh_camera_labels(LauncherState *s);
void binds_set_key(LauncherState *s, int player, int row, int slot, int32_t key);
void binds_save_keys_psx(LauncherState *s, int player);
void binds_reset_player(LauncherState *s, int player);
void binds_reset_camera(LauncherState *s);

// The NES Zapper's two switches (when the title offers the Zapper): per game
// into the settings' overrides, else into the key file.
void launcher_toggle_zapper_mouse(LauncherState *s);
void launcher_toggle_zapper_crosshair(LauncherState *s);

// PlayStation and N64 gamepads.
void binds_apply_saved_pad_psx(LauncherState *s, int player_index);
void binds_save_pad_psx(LauncherState *s, int player);
void binds_save_pad_n64(LauncherState *s, int player);
void binds_rename_pad_psx(LauncherState *s, int player, const char *name);
void binds_rename_pad_n64(LauncherState *s, int player, const char *name);
void binds_forget_pad_psx(LauncherState *s, int player);
void binds_forget_pad_n64(LauncherState *s, int player);
void binds_name_pads_psx(LauncherState *s);

// SNES gamepads (player 1 or 2).
void binds_apply_saved_pad_snes(LauncherState *s, int player);
void binds_save_pad_snes(LauncherState *s, int player);
void binds_rename_pad_snes(LauncherState *s, int player, const char *name);
void binds_forget_pad_snes(LauncherState *s, int player);

// The name a remembered gamepad is saved under when it has none of its own:
// "Controller <guid>", or "Controller …<last 8>" for a GUID of 8 or more.
void binds_fallback_pad_name(const char *guid, char *out, size_t size);
