// Small predicates of the launcher pages: the display section's full layout,
// player 1's PlayStation pad, and which features the Quick Mods list shows.
#pragma once
#include "launcher_pages/settings/launcher_state.h"
#include "mods/provider.h"

// True when any of the display section's extended rows is offered (window
// size, renderer combo, internal resolution, antialiasing, texture filter,
// screen model, scanlines, FMV filtering, frame interpolation, skip FMVs,
// rewind).
bool launcher_display_extended(const LauncherState *s);
// True unless the profile is "psx"; there, true only when player 1 uses a
// gamepad that the host's live gamepad table holds (by instance id or GUID).
bool psx_player1_pad_connected(const LauncherState *s);
// False without a feature; an unlocked feature is listed; a locked one only
// when the provider has no strict locks and the feature is enabled.
bool quick_mod_listed(const ProviderOps *provider, const ProviderFeatureInfo *feature);
