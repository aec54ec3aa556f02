// Small drawing helpers of the controller, player-card and Quick Mods
// sections: the row label, the letter-spaced section and player headers, the
// fitted image, front-shortened text, gamepad binding text and a child frame
// that sizes its height to what it held on the previous frame (this ImGui has
// no auto-height children of its own).
#pragma once
#include <cstddef>
#include <cstdint>

#include <imgui.h>

#include "launcher/launcher.h"
#include "launcher_pages/launcher_theme.h"

struct ProviderOps;
struct ProviderFeatureInfo;

namespace cw {

inline const char *ui_text(const char *t) { return t ? t : ""; }

// The label in the muted colour; the control follows on the same line,
// `column` pixels from the row start when positive, else after the label gap.
void ui_row_label(const char *label, const LauncherTheme *theme, float column);
// A 3 px accent bar and the title drawn one character at a time, 2.2 px apart.
void ui_section_header(const char *title, const LauncherTheme *theme);
// "PLAYER %d - NAME" in capitals, drawn like the section header.
void ui_player_header(int index, const char *name, const LauncherTheme *theme);
// The image scaled to fit width by height; without one the box is reserved.
void ui_image_fit(const LauncherTexture *image, float width, float height);
// The text, or "…" followed by its end when it is wider than `width`; never
// splits a UTF-8 character.
char *ui_fit_text(const char *text, float width, char *out, size_t size);
// The text of a gamepad binding code: buttons, axes and chords.
void pad_binding_text(int32_t code, char *out, size_t size);
// Whether a feature belongs on the Quick Mods list.
bool quick_mod_listed(const ProviderOps *provider, const ProviderFeatureInfo *feature);

// A child frame `width` wide whose height is what its content took on the
// previous frame (the available height on the first one).
bool begin_auto_child(const char *id, float width, bool border, ImGuiWindowFlags flags = 0);
void end_auto_child();

// A vertical gap of `px` pixels.
void gap(float px);

}  // namespace cw
