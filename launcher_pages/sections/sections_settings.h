// The settings sections of the launcher's registry: AUDIO with LOCALIZATION,
// INPUT, HOTKEYS, the host shortcut table with FAST FORWARD (drawn by the
// controller configuration page), the save section (memory-card grid or the
// SAVES frame with the password and battery-save rows), SYSTEM (the BIOS) and
// SOLAR SENSOR. Every entry draws one frame and reads and changes
// `LauncherState` through its accessors; nothing is saved here.
#pragma once
#include <cstdint>

#include "launcher_pages/settings/launcher_state.h"

struct LauncherTheme;

// ---- audio, input, hotkeys and shortcuts ----
void launcher_page_audio(LauncherState *s, const LauncherTheme *theme);
void launcher_page_input(LauncherState *s, const LauncherTheme *theme);
void launcher_page_hotkeys(LauncherState *s, const LauncherTheme *theme);
void launcher_draw_audio(LauncherState *s, const LauncherTheme *theme);
void launcher_draw_input(LauncherState *s, const LauncherTheme *theme);
void launcher_draw_hotkeys(LauncherState *s, const LauncherTheme *theme);
void launcher_draw_shortcuts(LauncherState *s, const LauncherTheme *theme);
void launcher_draw_fast_forward(LauncherState *s);
void launcher_draw_assist_hint(LauncherState *s, const LauncherTheme *theme);
// The hotkeys the HOTKEYS section offers, one bit per command (bits 0..17).
uint32_t launcher_hotkeys_offered(const LauncherState *s);
// Columns of the HOTKEYS table for a content width: width / 280, 1..3.
int launcher_hotkey_columns(float content_width);

// ---- save, system and solar ----
void launcher_page_save(LauncherState *s, const LauncherTheme *theme);
void launcher_draw_memory_card(LauncherState *s, const LauncherTheme *theme, int slot);
void launcher_draw_password_and_save(LauncherState *s, const LauncherTheme *theme);
void launcher_page_system(LauncherState *s, const LauncherTheme *theme);
void launcher_draw_system(LauncherState *s, const LauncherTheme *theme);
void launcher_draw_bios_row(LauncherState *s, const LauncherTheme *theme);
// Opens the BIOS file picker (title "Select BIOS file" when null), starting
// from the current BIOS; the chosen file goes to launcher_select_bios, a
// cancelled pick changes nothing. The `request` flag is accepted and unused.
void pick_bios_file(LauncherState *s, const char *title, int request);
void launcher_page_solar(LauncherState *s, const LauncherTheme *theme);
void launcher_draw_solar(LauncherState *s, const LauncherTheme *theme);

// The memory-card grid's layout for a content width and spacing: card width
// and cards per row for `cards` cards.
struct LauncherCardGrid {
  float card_width;
  int per_row;
};
LauncherCardGrid launcher_memcard_grid(float content_width, float spacing, int cards);
// Number of cards the save section draws in memory-card mode (slots, plus
// the Quick Mods card when the host asks for it).
int launcher_memcard_card_count(const LauncherState *s);

// ---- process-wide view state ----
// Set by the host before drawing to stretch the memory cards over the column;
// the save section clears it after every grid.
extern uint8_t launcher_memcards_tall;
// The memory-card picture the host loaded (texture 0: none).
extern LauncherTexture launcher_memcard_picture;
