// Small drawing helpers of the controller, player-card and Quick Mods
// sections: the letter-spaced section and player headers, the fitted image,
// front-shortened text and a child frame
// that sizes its height to what it held on the previous frame (this ImGui has
// no auto-height children of its own).
#pragma once
#include <cstddef>
#include <cstdint>

#include <imgui.h>

#include "launcher/launcher.h"
#include "launcher_pages/launcher_theme.h"

namespace cw {

// A 3 px accent bar and the title drawn one character at a time, 2.2 px apart.
void ui_section_header(const char *title, const LauncherTheme *theme);
// "PLAYER %d - NAME" in capitals, drawn like the section header.
void ui_player_header(int index, const char *name, const LauncherTheme *theme);
// The image scaled to fit width by height; without one the box is reserved.
void ui_image_fit(const LauncherTexture &image, float width, float height);
// The text, or "…" followed by its end when it is wider than `width`; never
// splits a UTF-8 character.
char *ui_fit_text(const char *text, float width, char *out, size_t size);
// A child frame `width` wide whose height is what its content took on the
// previous frame (the available height on the first one).
bool begin_auto_child(const char *id, float width, bool border, ImGuiWindowFlags flags = 0);
void end_auto_child();

// A vertical gap of `px` pixels.
void gap(float px);

}  // namespace cw
