// The controller sections of the launcher: the player cards with their tabs,
// input-source lists and accessory paks ("controller" and "tpak"), the
// controller configuration page of one player with its binding panel
// ("controller_config"), and the Quick Mods card with the pickers of a mod
// feature's resources.
#pragma once
#include <cstdint>
#include <functional>

#include "launcher_pages/settings/launcher_types.h"
#include "launcher_pages/settings/launcher_state.h"
#include "launcher_pages/sections/launcher_theme.h"

struct ProviderFeatureInfo;
struct ProviderResourceInfo;

// ---- registry draw entries ----
void launcher_page_controller(LauncherState *s, const LauncherTheme *theme);
void launcher_page_controller_config(LauncherState *s, const LauncherTheme *theme);
void launcher_page_tpak(LauncherState *s, const LauncherTheme *theme);
bool launcher_page_tpak_visible(const LauncherState *s);

// ---- the controller section and the configuration page ----
void launcher_draw_controller(LauncherState *s, const LauncherTheme *theme);
void launcher_draw_controller_config(LauncherState *s, const LauncherTheme *theme);

// ---- player cards and accessory paks ----
void launcher_draw_player_card(LauncherState *s, const LauncherTheme *theme, int player, float width);
void launcher_draw_player_tabs(LauncherState *s, const LauncherTheme *theme, int count);
// The items of an input-source combo; the caller opens and closes the combo.
void launcher_draw_source_list(LauncherState *s, int player);
void launcher_draw_pad_modes(LauncherState *s, const LauncherTheme *theme, int player, float width);
void launcher_draw_pak_combo(LauncherState *s, int player, float width);
void launcher_draw_pak_card(LauncherState *s, const LauncherTheme *theme, int port, float width);
void launcher_draw_tpak(LauncherState *s, const LauncherTheme *theme, int port);

using LauncherPakBodyFn = void (*)(LauncherState *s, const LauncherTheme *theme, int port);
struct LauncherPakKind {
  int32_t kind;
  const char *name;
  LauncherPakBodyFn body;  // null: nothing to draw
};
constexpr int kLauncherPakKinds = 2;
extern const LauncherPakKind launcher_pak_kinds[kLauncherPakKinds];
// The body of a port's accessory kind; null when it has none.
LauncherPakBodyFn launcher_pak_body(const LauncherState *s, int port);

// Process-wide view state: the selected player tab, and the pictures the host
// sets (controller: plain, analog, analog in use; Transfer Pak icons by
// cartridge kind 1..4, 0 unknown; the cartridge).
extern int launcher_player_tab;
extern LauncherTexture launcher_pad_picture;
extern LauncherTexture launcher_pad_picture_analog;
extern LauncherTexture launcher_pad_picture_analog_used;
extern LauncherTexture launcher_tpak_icons[5];
extern LauncherTexture launcher_cart_picture;

// The binding panel's "Auto Map All" sequence: the next position and the
// player, both -1 when idle.
struct LauncherAutoMap {
  int32_t position;
  int32_t player;
};
extern LauncherAutoMap launcher_auto_map;
// Draws the panel "cfg_binds" of the configuration page (inside its child).
void launcher_draw_binds_panel(LauncherState *s, const LauncherTheme *theme);

// ---- Quick Mods and mod resource pickers ----
void launcher_draw_quick_mods(LauncherState *s, const LauncherTheme *theme);
struct QuickModRow {
  int32_t index;
  const ProviderFeatureInfo *info;
};
bool quick_mod_order(const QuickModRow &a, const QuickModRow &b);
// Asks, one picker at a time, for the feature's required resources that have
// no path yet, from resource index `first` on.
void pick_next_missing_resource(LauncherState *s, const char *package_id, const char *feature_id, int first);
// Switches a listed feature through the provider (when mods can be changed);
// a refusal puts the provider's error, or "The mod operation failed.", into
// `status_line`; switching on asks for the feature's first missing resource.
// The BIOS status is refreshed afterwards when a disc-aware verifier exists.
void launcher_toggle_quick_mod(LauncherState *s, const ProviderFeatureInfo *feature, bool on);
// The continuation gets the chosen path (null after a cancel) and whether it
// was stored.
using ModResourceContinuation = std::function<void(const char *path, bool stored)>;
void pick_mod_resource(LauncherState *s, const char *package_id, const char *feature_id,
                       const ProviderResourceInfo *resource, ModResourceContinuation continuation);
bool resource_is_folder(const ProviderResourceInfo *resource);

// How these sections ask for a path (the Transfer Pak files and the mod
// resources): kind 0 opens a file, 2 chooses a folder; `done` gets the chosen
// path or null. The default serves the request through the launcher's file
// pickers; tests put their own in its place.
struct SectionPickRequest {
  int32_t kind;
  const char *title;
  const char *const *patterns;
  int32_t pattern_count;
  const char *description;
};
using SectionPickerFn = void (*)(LauncherState *s, const SectionPickRequest &request,
                                 const std::function<void(const char *path)> &done);
extern SectionPickerFn launcher_section_picker;
