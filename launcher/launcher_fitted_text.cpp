// Text the launcher window draws fitted to its card, panel or button: the
// lines launcher_text_fit breaks in the font's own widths, drawn straight
// into a draw list or laid out as panel text, each box noted in the box log.
#include <imgui.h>

#include <cstdarg>
#include <cstdio>

#include "launcher/launcher_window_internal.h"

namespace launcher_window {

namespace {

struct FontSize {
  ImFont *font;
  float size;
};
float font_width(const char *begin, const char *end, void *user) {
  const FontSize *f = static_cast<const FontSize *>(user);
  return f->font->CalcTextSizeA(f->size, 1e9f, 0.0f, begin, end).x;
}

}  // namespace

// The lines of `text` in `font` at `size` within max_width; each line ready
// to draw (with its "..." when cut) in lines_out.
int fit_lines(ImFont *font, float size, const char *text, float max_width, int max_lines,
              char (*lines_out)[kFitLine]) {
  LauncherTextLine lines[8];
  FontSize fs{font, size};
  if (max_lines > 8) max_lines = 8;
  const int n = launcher_text_fit(text, max_width, max_lines, font_width, &fs, lines);
  for (int i = 0; i < n; i++)
    std::snprintf(lines_out[i], sizeof lines_out[i], "%.*s%s", int(lines[i].end - lines[i].begin), lines[i].begin,
                  lines[i].ellipsis ? "..." : "");
  return n;
}

// Draws text with the draw list at (x, y) in at most max_lines lines no
// wider than max_width; the height used.
float draw_fitted(ImDrawList *dl, ImFont *f, float px, float s, ImVec2 at, ImU32 col, const char *text,
                  float max_width, int max_lines) {
  ImFont *font = f ? f : ImGui::GetFont();
  const float fs = f ? px * s : ImGui::GetFontSize();
  static char lines[8][kFitLine];
  const int n = fit_lines(font, fs, text, max_width, max_lines, lines);
  for (int i = 0; i < n; i++) {
    const ImVec2 p(at.x, at.y + (float)i * fs);
    dl->AddText(font, fs, p, col, lines[i]);
    note_text("drawn text", font, fs, p, lines[i]);
  }
  return (float)n * fs;
}

// A panel text: wrapped to the room left on this line of the current
// window (keeping a small margin from its edge), at most max_lines lines.
void panel_text(const ImVec4 *colour, const char *text, int max_lines, bool disabled) {
  const float room = ImGui::GetContentRegionAvail().x - 8.0f;
  static char lines[8][kFitLine];
  const int n = fit_lines(ImGui::GetFont(), ImGui::GetFontSize(), text, room > 20 ? room : 20, max_lines, lines);
  if (colour) ImGui::PushStyleColor(ImGuiCol_Text, *colour);
  if (disabled) ImGui::PushStyleColor(ImGuiCol_Text, ImGui::GetStyle().Colors[ImGuiCol_TextDisabled]);
  ImGui::BeginGroup();
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, 2.0f));
  for (int i = 0; i < n; i++) ImGui::TextUnformatted(lines[i]);
  ImGui::PopStyleVar();
  ImGui::EndGroup();
  note("text");
  if (disabled) ImGui::PopStyleColor();
  if (colour) ImGui::PopStyleColor();
}

void panel_textf(const ImVec4 *colour, int max_lines, bool disabled, const char *format, ...) {
  char text[2048];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(text, sizeof text, format, ap);
  va_end(ap);
  panel_text(colour, text, max_lines, disabled);
}

// A button at least `width` wide and as wide as its label needs.
float button_width(const char *label, float width) {
  const float need = ImGui::CalcTextSize(label, nullptr, true).x + 2 * ImGui::GetStyle().FramePadding.x;
  return need > width ? need : width;
}

}  // namespace launcher_window
