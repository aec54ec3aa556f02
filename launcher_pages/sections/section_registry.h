// The launcher's settings sections as one static table: each row names a
// section, the tab and column it belongs to, an optional visibility test and
// the entry that draws it. A host walks the rows of the tab it shows in table
// order every frame, skips a row whose test says no and draws the rest top to
// bottom in their columns. Nothing in the launcher library walks it itself.
#pragma once
#include <cstdint>

#include "launcher_pages/settings/launcher_state.h"

struct LauncherTheme;

using LauncherVisibleFn = bool (*)(const LauncherState *s);
using LauncherDrawFn = void (*)(LauncherState *s, const LauncherTheme *theme);

struct LauncherSection {
  const char *id;  // also the id of the frame the section draws in
  int32_t tab;     // 0, 1 or 2
  int32_t column;  // 0, 1 or 2
  LauncherVisibleFn visible;  // null: always shown
  LauncherDrawFn draw;
};

constexpr int kLauncherSectionCount = 12;
// The rows followed by one all-zero row (no id) that ends the table.
extern const LauncherSection launcher_section_registry[kLauncherSectionCount + 1];

// True when the row is shown for this state (a row without a test always is).
bool launcher_section_shown(const LauncherSection *row, const LauncherState *s);

// ---- visibility tests ----
bool launcher_page_identity_visible(const LauncherState *s);
bool launcher_page_save_visible(const LauncherState *s);
bool launcher_page_tpak_visible(const LauncherState *s);
bool launcher_page_input_visible(const LauncherState *s);
bool launcher_page_system_visible(const LauncherState *s);
bool launcher_page_solar_visible(const LauncherState *s);

// ---- draw entries ----
void launcher_page_game(LauncherState *s, const LauncherTheme *theme);
void launcher_page_controller(LauncherState *s, const LauncherTheme *theme);
void launcher_page_identity(LauncherState *s, const LauncherTheme *theme);
void launcher_page_save(LauncherState *s, const LauncherTheme *theme);
void launcher_page_tpak(LauncherState *s, const LauncherTheme *theme);
void launcher_page_video(LauncherState *s, const LauncherTheme *theme);
void launcher_page_audio(LauncherState *s, const LauncherTheme *theme);
void launcher_page_input(LauncherState *s, const LauncherTheme *theme);
void launcher_page_system(LauncherState *s, const LauncherTheme *theme);
void launcher_page_solar(LauncherState *s, const LauncherTheme *theme);
void launcher_page_hotkeys(LauncherState *s, const LauncherTheme *theme);
void launcher_page_controller_config(LauncherState *s, const LauncherTheme *theme);
