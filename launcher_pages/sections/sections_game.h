// The game section: the chosen game's cover (or, for disc consoles, a cover
// gallery and a disc card with its checklist), its verdict and facts, the
// button that chooses the game file with the built-in browser as fallback,
// and, when they apply, the MSU-1 patch offer, the required-BIOS note and the
// password and battery-save rows.
#pragma once
#include <string>
#include <vector>

#include "launcher_pages/settings/launcher_types.h"
#include "launcher_pages/settings/cover_images.h"
#include "launcher_pages/settings/launcher_picker.h"
#include "launcher_pages/settings/launcher_state.h"

struct LauncherTheme;

// ---- pictures and layout the host publishes ----
extern LauncherTexture launcher_box_art;
// Disc verdict icons: verified, verified with warnings, failed, unknown.
extern LauncherTexture launcher_disc_icons[4];
// Height of the launcher window; 0 means the display height.
extern float launcher_window_height;

// How the cover gallery turns cover files into textures (the window's
// texture loader and its release unless replaced).
using CoverTextureLoadFn = LauncherTexture (*)(const char *path);
using CoverTextureFreeFn = void (*)(LauncherTexture *texture);
extern CoverTextureLoadFn launcher_cover_texture_load;
extern CoverTextureFreeFn launcher_cover_texture_free;
// Sum of width x height of the covers kept loaded at once.
constexpr long long kCoverPixelBudget = 33554432;
// The gallery of the current disc serial.
extern CoverGallery launcher_cover_gallery;

// ---- drawing ----
void launcher_draw_game(LauncherState *s, const LauncherTheme *theme, bool fixed_frame);
void launcher_draw_cover_gallery(LauncherState *s, float height, float width);
void launcher_draw_disc_card(LauncherState *s, const LauncherTheme *theme, float width);
// The height the game section gives its picture in a window `window_height`
// tall with content width `width` (below 96 no picture is drawn).
float launcher_game_cover_height(const LauncherState *s, float window_height, float width);

// ---- the game file pickers ----
// An open-file request for the game file: title ("Select game file" when
// null), the non-empty patterns, the description, and the selected file (or
// $DOVETAIL_DISC_HINT) as the default path when it exists.
PickerRequest *game_file_request(PickerRequest *out, const LauncherState *s, const char *title,
                                 const char *const *patterns, int pattern_count, const char *filter_description);
// Asks for the game file; the chosen one is selected.
void pick_game_file(LauncherState *s, const char *title, const char *const *patterns, int pattern_count,
                    const char *filter_description);

// Writes the MSU-1 patched copy of the selected ROM beside it and selects it.
void launcher_apply_msu1_patch(LauncherState *s);
