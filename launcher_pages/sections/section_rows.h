// Small drawing steps the settings sections share: tooltips after the hover
// delay, controls placed against the right edge, the 30 px cycle button of a
// settings row and a separator line with a title set into it.
#pragma once
#include "launcher_pages/settings/launcher_options.h"
#include "launcher_pages/settings/launcher_state.h"

struct LauncherTheme;

// Hover time before a delayed tooltip shows (the usual hover delay).
constexpr float kSectionTooltipDelay = 0.40f;

// Shows `text` (nothing when it is empty) as the tooltip of the last item
// while it is hovered: at once, or after the hover delay when `delayed`; over
// a disabled item too when `when_disabled`. A positive `wrap` wraps the text at that many pixels.
void section_tooltip(const char *text, bool delayed = false, bool when_disabled = false, float wrap = 0.0f);
// Continues on the same line so that an item `width` wide ends at the right
// edge of the content region (never moving left of the current position).
void section_right_edge(float width);
// Label (with its label tooltip) and a cycle button 30 px high sized to the
// cycler's widest label, showing `shown` when given, else the value; a press
// advances the value. A `disabled` button is greyed and cannot be pressed.
// Returns true on a press.
bool section_cycle_row(LauncherState *s, const LauncherTheme *theme, const char *label, const char *id,
                       LauncherCycleFn cycle, LauncherLabelFn label_of, bool disabled = false,
                       const char *shown = nullptr);
// A separator line with `title` set into it.
void section_separator_title(const char *title);
