// Dear ImGui building blocks the launcher pages share: the labelled settings
// row with its tooltips, the width rule of combos and cycle buttons, the
// labelled combo, the verified badge and the fitted image button. They keep
// no state; colours and gaps come from the theme handed in (the default
// theme when it is null).
#pragma once
#include "launcher_pages/settings/launcher_types.h"
#include "launcher_pages/settings/launcher_options.h"
#include "launcher_pages/sections/launcher_theme.h"

struct LauncherState;

// The text, or "" for null. Every visible text of the pages passes through it.
const char *ui_text(const char *text);

// The label in the muted colour; the control follows on the same line,
// `column` pixels from where the row started when positive, else after the
// theme's label gap.
void ui_row_label(const char *label, const LauncherTheme *theme, float column);
// The label in the muted colour with its tooltip (`ui_label_tooltip`) while
// hovered; the cursor then moves on by max(label gap, remaining width -
// control width), so a control that wide ends at the right edge.
void ui_row_label_tip(const char *label, const LauncherTheme *theme, float control_width);
// The tooltip of a row label (exact match); null when it has none.
const char *ui_label_tooltip(const char *label);

// The width of a row's control: 2 x frame padding + content (+ the frame
// height for an arrow), at least 150; when that is wider than the room after
// the label and its gap, max(room, 150).
float ui_control_width(const char *label, const LauncherTheme *theme, float content_width, bool arrow);
// A labelled combo over {value, text} items showing the item whose value is
// `current`; returns the chosen value, else `current`.
int ui_labeled_combo(const char *label, const LauncherTheme *theme, const char *id, const LauncherChoice *items,
                     int item_count, int current);
// Keeps in *(float *)widest the larger of it and the text's width (the
// measure callback of `launcher_measure_cycle`).
void ui_measure_text(const char *text, void *widest);
// `ui_control_width` of "VSync" over the widest of "Off", "On", "Adaptive".
float ui_vsync_combo_width(const LauncherTheme *theme);
// The "Run-ahead" combo (Off, 1..4 frames) into `launcher_set_run_ahead`.
void ui_run_ahead_row(LauncherState *state, const LauncherTheme *theme);
extern const char kUiRunAheadTip[];

// A font-size square with a check mark in the good colour (ok) or a cross in
// the warning colour, then the square reserved.
void ui_status_badge(bool ok, const LauncherTheme *theme);
// The image fitted into the box (aspect kept, centred horizontally) under an
// invisible button `id` of the drawn size; true when clicked. Nothing is
// drawn (false) when the image or the box has no positive size.
bool ui_image_button_fit(const LauncherTheme *theme, const LauncherTexture &image, float box_width,
                         float box_height, const char *id);
