// Pieces the launcher window's own source files share: the run's working
// record, the colour and font helpers, the widget box log
// (launcher_box_log.cpp), the text fitted to its card, panel or button
// (launcher_fitted_text.cpp) and the page drawing (launcher_window_pages.cpp)
// the window's life (launcher_window.cpp) runs every picture.
#pragma once
#include <sys/stat.h>

#include <SDL.h>
#include <imgui.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "launcher/launcher.h"

namespace launcher_window {

inline void copy_cut(char *out, size_t size, const char *text) {
  if (!out || size == 0) return;
  std::snprintf(out, size, "%s", text ? text : "");
}

inline bool path_exists(const char *path) {
  struct stat st;
  return path && path[0] && stat(path, &st) == 0;
}

// One row of the controls page's key table.
struct KeyHelpRow {
  const char *action, *keys, *pad;
};

// ---- the run's working state ----

enum Page { kPagePlay = 0, kPagePicture = 1, kPageControls = 2, kPageAudio = 3 };

struct WindowRun {
  SDL_Window *window = nullptr;
  SDL_GLContext gl = nullptr;
  SDL_Cursor *hand = nullptr, *arrow = nullptr;
  LauncherTexture banner{};
  ImFont *font40 = nullptr, *font28 = nullptr, *font22 = nullptr, *font19 = nullptr, *font15 = nullptr;
  float s = 1.0f;
  int width = 1280, height = 720;
  LauncherWindowValues v{};
  int integer_scaling = 0, colour_mode = 1, refresh = 0, preset = 0;
  int detected_hz = 60;
  int page = kPagePlay;
  char rom[kLauncherPathMax] = "";
  const char *title = "";
  char rom_hint[1600] = "";  // the folder and the names the ROM is looked for under
  const KeyHelpRow *help = nullptr;  // the title's key table (window_key_help)
  bool running = true;
  int action = kLauncherQuit;
  bool picker_missing = false;  // "Examinar..." found no file picker
};

inline ImVec4 rgba(float r, float g, float b, float a = 1.0f) { return ImVec4(r, g, b, a); }
inline ImU32 hex(uint32_t rgb, float a = 1.0f) {
  return ImGui::GetColorU32(ImVec4(((rgb >> 16) & 0xFF) / 255.0f, ((rgb >> 8) & 0xFF) / 255.0f, (rgb & 0xFF) / 255.0f, a));
}

inline void push_font(ImFont *f) { ImGui::PushFont(f ? f : ImGui::GetIO().Fonts->Fonts[0]); }

// ---- the widget box log (launcher_box_log.cpp) ----

// Starts the log on the file at `path` (null: nothing is noted) with nothing
// written yet.
void boxes_open(const char *path);
// The box of the item just drawn.
void note(const char *what);
void note_rect(const char *what, ImVec2 a, ImVec2 b);
// The box of one line of text drawn at `at` straight into a draw list.
void note_text(const char *what, ImFont *font, float size, ImVec2 at, const char *text);
// The window being drawn (its visible rectangle); later boxes belong to it.
void note_window(const char *name);
// Everything laid out in the current window so far, whatever drew it.
void note_content(const char *what);
void boxes_begin_frame();
// Writes the picture's boxes when they differ from those written last.
void boxes_end_frame(int page, int width, int height);

// ---- text that fits its card, panel or button (launcher_fitted_text.cpp) ----

// Room for one line of fitted text (a line never holds more than fits the
// window's width).
constexpr int kFitLine = 1024;

// The lines of `text` in `font` at `size` within max_width; each line ready
// to draw (with its "..." when cut) in lines_out.
int fit_lines(ImFont *font, float size, const char *text, float max_width, int max_lines,
              char (*lines_out)[kFitLine]);
// Draws text with the draw list at (x, y) in at most max_lines lines no
// wider than max_width; the height used.
float draw_fitted(ImDrawList *dl, ImFont *f, float px, float s, ImVec2 at, ImU32 col, const char *text,
                  float max_width, int max_lines);
// A panel text: wrapped to the room left on this line of the current
// window (keeping a small margin from its edge), at most max_lines lines.
void panel_text(const ImVec4 *colour, const char *text, int max_lines = 3, bool disabled = false);
void panel_textf(const ImVec4 *colour, int max_lines, bool disabled, const char *format, ...)
    __attribute__((format(printf, 4, 5)));
// A button at least `width` wide and as wide as its label needs.
float button_width(const char *label, float width);

// ---- the pages (launcher_window_pages.cpp) ----

// The key table shown for the title.
const KeyHelpRow *window_key_help(const char *title);
bool rom_ready(const WindowRun &w);
// Play with the ROM chosen, or the picker first when there is none.
void play_or_pick(WindowRun &w);
// One picture of the whole window: banner, panel, page, footer.
void draw_frame(WindowRun &w);

}  // namespace launcher_window
