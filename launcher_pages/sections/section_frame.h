// The frame every launcher section draws in and the drawing steps more than
// one section uses: letter-spaced headers, text shortened from the front,
// cover art or a drawn cartridge, fitted images and checklist rows.
#pragma once
#include <cstddef>
#include <cstdint>

#include "launcher_pages/settings/launcher_types.h"

struct LauncherTheme;

// The theme the headers and the cartridge placeholder take their colours
// from. The host sets it; while it is null the default theme is used.
extern const LauncherTheme *launcher_current_theme;
// Style byte read by the video and audio entries: 1 (the start value) lets
// their frames fill the column when they have little to show.
extern uint8_t launcher_cards_fixed;
// Set by the host to give the game frame a fixed height (initially clear:
// it grows to fit its content).
extern uint8_t launcher_game_frame_fixed;

// The theme in use: `launcher_current_theme`, else the default one.
const LauncherTheme *launcher_theme_in_use();

// ---- section frames ----
// Opens the child `id`, `width` wide (0 fills the row) and bordered unless
// `border` is clear: with `auto_height` as tall as its content was on the
// previous frame (the height left before it has been measured; no scroll
// bar), else with `fill` filling the space left
// without scroll bar or mouse-wheel scrolling, else the fixed height `height`
// (0 fills). Returns whether the body should be drawn; the frame must be
// closed with section_frame_end whatever the result.
bool section_frame_begin(const char *id, bool auto_height, bool fill = false, float height = 0.0f,
                         float width = 0.0f, bool border = true);
void section_frame_end();

// ---- shared drawing ----
// Copies `text` when it fits `width`; otherwise "…" followed by the longest
// end of the text that fits (never starting inside a UTF-8 character), or
// "…" alone. Truncated to the buffer at a character boundary. Returns `out`.
char *ui_fit_text(const char *text, float width, char *out, size_t size);
// A 3 px accent bar and the title letter-spaced in the accent colour.
void ui_section_header(const char *title);
// "PLAYER <index+1> - <NAME>" drawn like ui_section_header.
void ui_player_header(int index, const char *name);
// The image scaled to the height (or to the width when it would be wider),
// centred and outlined; without one a drawn cartridge.
void ui_cover_art(const LauncherTexture &image, float height, float width);
// The image scaled to fit width by height; without one the space is reserved.
void ui_image_fit(const LauncherTexture &image, float width, float height);
// One row of a three-column table: muted label, value, optional badge.
void ui_checklist_row(const char *label, const char *value, const LauncherTheme *theme, bool show_badge,
                      bool badge_ok);
