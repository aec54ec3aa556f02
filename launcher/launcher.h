// The launcher: the description of one launcher run (whose settings the host
// fills from its configuration), the launcher window with the services it
// asks of the host, its file helpers (configuration template, ROM picker, ROM
// locator) and the console profiles.
#pragma once
#include <cstddef>
#include <cstdint>

#include "launcher/rebuild/launcher_setup.h"
#include "launcher_pages/settings/launcher_types.h"
#include "platform/gl_texture.h"  // the window's textures

struct SDL_Window;

// ---- the settings model ----

// LauncherSetup and RebuildProgress: launcher/rebuild/launcher_setup.h.

// (The host fills both records from its configuration and writes them back:
// host/launcher_settings.h.)

// The pending relaunch target the rebuild keeps: launcher/rebuild/rebuild.h.

// ---- console profiles (their record: launcher_pages/settings/launcher_types.h) ----

int console_alias_is_gb(const char *name);
int console_alias_is_gbc(const char *name);
int console_alias_is_genesis(const char *name);
int console_alias_is_nds(const char *name);
int console_alias_is_nes(const char *name);
int console_alias_is_psx(const char *name);
int console_alias_is_snes(const char *name);
int launcher_setup_for_console(const char *name, LauncherSetup *setup);
// The static profile of a console name (its aliases included), null when
// unknown.
const ConsoleProfile *console_profile_find(const char *name);

// ---- the launcher window ----

// What the window asks of the program that opens it. The host fills the
// table before it opens the window; an entry left empty means the default
// named beside it.
struct LauncherServices {
  // True once the program was asked to end (a quit signal): the window then
  // closes as a quit. None: never.
  bool (*quit_requested)();
  // The file the box of every widget drawn is written to, for the tests that
  // check the layout. None: no boxes are written.
  const char *box_log_path;
};
// Takes a copy of the table (null: every default).
void launcher_set_services(const LauncherServices *services);

int launcher_run(const char *window_title, LauncherSettings *settings, LauncherSetup *setup, const char *base_folder,
                 const char *rom_in, char *rom_out, int rom_out_size);
int launcher_window_run(const char *window_title, LauncherSettings *settings, LauncherSetup *setup,
                        const char *rom_in, char *rom_out, int rom_out_size);

// The working values the window starts from (settings, then config.ini).
struct LauncherWindowValues {
  int scale;       // 1..10
  int aspect;      // 0 4:3, 1 16:9, 2 16:10, 3 stretched
  int volume;      // 0..100
  int fullscreen;  // 0/1
  int widescreen;  // 0/1
  int vsync;       // 0 off, 1 on, 2 adaptive
  int filter;      // 0 sharp, 1 smooth, 2 CRT scanlines
};
void launcher_window_initial_values(const LauncherSettings *settings, const char *config_path,
                                    LauncherWindowValues *out);
// The preset a set of values starts on: 0 Recomendado, 1 Steam Deck,
// 2 Original 1994, 3 Personalizado.
int launcher_initial_preset(const LauncherWindowValues *v);
// 1 when the path names a regular file that can be read (the only kind of
// file the window plays).
int launcher_rom_usable(const char *path);
// The title's ROM candidate names (ended by null).
const char *const *launcher_rom_candidates(const char *title);
// The window's hint when no ROM is found: the game's folder (`folder`, the
// working folder, by its path; left out when null or empty) and the names it
// looks for, each as ".sfc" (the ".smc" forms are found too), in the
// candidates' order.
void launcher_rom_hint(const char *title, const char *folder, char *out, size_t size);

// ---- text that fits ----

// The width of the text from begin to end, in the caller's units.
using LauncherTextWidth = float (*)(const char *begin, const char *end, void *user);
struct LauncherTextLine {
  const char *begin, *end;  // a range of the text
  bool ellipsis;            // "..." follows (the text was cut after end)
};
// Where the text from begin to end must stop so that it, followed by "...",
// is at most max_width wide; end when the whole text fits (then *cut is
// false). Whole UTF-8 characters only; blanks before the cut are dropped.
const char *launcher_text_cut_point(const char *begin, const char *end, float max_width, LauncherTextWidth width,
                                    void *user, bool *cut);
// Lays the text out in at most max_lines lines no wider than max_width:
// broken at blanks, a word wider than a line broken between characters,
// the last line cut with "..." when text remains. The number of lines.
int launcher_text_fit(const char *text, float max_width, int max_lines, LauncherTextWidth width, void *user,
                      LauncherTextLine *lines);

// ---- configuration template, ROM picker and ROM locator ----

void launcher_write_config(const char *path, int fullscreen, int window_scale, int aspect, int widescreen, int filter,
                           int vsync, int volume, const char *shader_path, int integer_scaling, int colour_mode);
bool launcher_pick_rom_file(SDL_Window *window, char *buf, int size);
// The same with the picker's answer: 1 chosen, 0 cancelled, -1 when no
// picker could be shown (no zenity or kdialog, or no desktop session).
int launcher_pick_rom_file_result(SDL_Window *window, char *buf, int size);
bool launcher_resolve_rom_path(const char *name, char *out, int size);
