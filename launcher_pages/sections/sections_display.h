// The DISPLAY section: every picture setting the host offers (window size or
// scale, renderer, internal resolution, filters, frame blending, VSync,
// rewind, run-ahead, shaders and HD textures), and the list of shader presets
// found under "assets/shaders" that its "Shader" row offers.
#pragma once
#include <string>
#include <vector>

#include "launcher_pages/settings/launcher_state.h"

struct LauncherTheme;

void launcher_draw_display(LauncherState *s, const LauncherTheme *theme);
void launcher_draw_fullscreen_row(LauncherState *s, const LauncherTheme *theme);
void launcher_draw_aspect_row(LauncherState *s, const LauncherTheme *theme);
// Draws the disabled VSync row when an enabled mod forces VSync off; false
// (nothing drawn) otherwise.
bool launcher_draw_vsync_override(LauncherState *s, const LauncherTheme *theme);
// The "Shader" row; `label_column` > 0 starts the control that many pixels
// after the row start, 0 one label gap after the label.
void launcher_draw_shader_row(LauncherState *s, const LauncherTheme *theme, float label_column);
// True when the DISPLAY frame sizes itself to its content rather than
// filling the column.
bool launcher_display_frame_auto(const LauncherState *s);

struct ShaderPreset {
  std::string label;  // "Crt Crt Geom" for crt/crt-geom.glslp
  std::string path;   // the file as found under the shader root, UTF-8
};

// The presets of the last scan, sorted by label.
extern std::vector<ShaderPreset> launcher_shader_presets;
// The folder the presets are looked for in (resolved once, on first use).
const std::string &shader_root();
// Rebuilds the preset list from the shader root.
void shader_preset_scan();
// Scans again only when the shader root or one of its folders changed since
// the last scan (or no scan ran yet); true when it scanned.
bool shader_preset_refresh();
// Number of scans so far.
int shader_preset_scan_count();

// Asks the desktop to open a folder; the host installs it (null: the
// "Folder" button only creates the folder).
extern void (*launcher_shell_open)(const char *path);
// Looks for the presets in `path` instead (null or empty: the folder beside
// the program again); the next refresh scans.
void shader_root_override(const char *path);
