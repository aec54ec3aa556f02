// The launcher window's widget box log. With a box log file handed over by
// the host (QUILLMOOR_LAUNCHER_BOXES), the box of every widget of the picture
// last drawn (with the window it belongs to) is written there whenever the
// boxes change, so a test can tell that none lies outside its window;
// without it nothing is noted.
#include <imgui.h>
#include <imgui_internal.h>

#include <cstdio>
#include <cstring>

#include "launcher/launcher_window_internal.h"

namespace launcher_window {

namespace {

struct BoxLog {
  const char *path = nullptr;
  struct Box {
    const char *what;
    int window;  // index into `windows`
    float x0, y0, x1, y1;
  };
  struct Win {
    const char *name;
    float x0, y0, x1, y1;
  };
  static constexpr int kMaxBoxes = 320, kMaxWindows = 4;
  Box boxes[kMaxBoxes];
  Win windows[kMaxWindows];
  int n = 0, nw = 0, current = -1;
  char text[64 * 1024], written[64 * 1024];
};
BoxLog g_boxes;

bool boxes_on() { return g_boxes.path != nullptr; }

}  // namespace

void boxes_open(const char *path) {
  g_boxes.path = path;
  g_boxes.written[0] = 0;
}

void note_rect(const char *what, ImVec2 a, ImVec2 b) {
  if (!boxes_on() || g_boxes.n >= BoxLog::kMaxBoxes) return;
  g_boxes.boxes[g_boxes.n++] = {what, g_boxes.current, a.x, a.y, b.x, b.y};
}
void note(const char *what) {
  if (boxes_on()) note_rect(what, ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
}
void note_text(const char *what, ImFont *font, float size, ImVec2 at, const char *text) {
  if (!boxes_on()) return;
  const ImVec2 z = font->CalcTextSizeA(size, 1e9f, 0.0f, text);
  note_rect(what, at, ImVec2(at.x + z.x, at.y + z.y));
}
void note_window(const char *name) {
  if (!boxes_on() || g_boxes.nw >= BoxLog::kMaxWindows) return;
  const ImVec2 p = ImGui::GetWindowPos(), z = ImGui::GetWindowSize();
  g_boxes.windows[g_boxes.nw] = {name, p.x, p.y, p.x + z.x, p.y + z.y};
  g_boxes.current = g_boxes.nw++;
}
void note_content(const char *what) {
  if (!boxes_on()) return;
  const ImGuiWindow *win = ImGui::GetCurrentWindow();
  note_rect(what, win->DC.CursorStartPos, win->DC.CursorMaxPos);
}
void boxes_begin_frame() {
  g_boxes.n = g_boxes.nw = 0;
  g_boxes.current = -1;
}
void boxes_end_frame(int page, int width, int height) {
  if (!boxes_on()) return;
  static const char *const kPages[4] = {"play", "picture", "controls", "audio"};
  size_t at = 0;
  auto put = [&](const char *format, auto... args) {
    if (at < sizeof g_boxes.text) at += (size_t)std::snprintf(g_boxes.text + at, sizeof g_boxes.text - at, format, args...);
  };
  put("page %s %d %d\n", kPages[page & 3], width, height);
  for (int i = 0; i < g_boxes.nw; i++) {
    const BoxLog::Win &b = g_boxes.windows[i];
    put("window %s %.1f %.1f %.1f %.1f\n", b.name, b.x0, b.y0, b.x1, b.y1);
  }
  for (int i = 0; i < g_boxes.n; i++) {
    const BoxLog::Box &b = g_boxes.boxes[i];
    put("box %d %s %.1f %.1f %.1f %.1f\n", b.window, b.what, b.x0, b.y0, b.x1, b.y1);
  }
  if (at >= sizeof g_boxes.text) return;
  if (std::strcmp(g_boxes.text, g_boxes.written) == 0) return;
  char tmp[1100];
  std::snprintf(tmp, sizeof tmp, "%s.tmp", g_boxes.path);
  if (FILE *f = std::fopen(tmp, "w")) {
    const bool ok = std::fwrite(g_boxes.text, 1, at, f) == at;
    if (std::fclose(f) == 0 && ok && std::rename(tmp, g_boxes.path) == 0)
      std::memcpy(g_boxes.written, g_boxes.text, at + 1);
  }
}

}  // namespace launcher_window
