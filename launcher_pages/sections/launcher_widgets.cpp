/*
 * Draws the labelled rows, combos, badges and image buttons of the launcher sections with ImGui
 * and works out their widths. For a combo row, ui_labeled_combo measures its choices,
 * ui_control_width turns the widest into a control width, and ui_row_label_tip draws the label and
 * moves the cursor to where the control starts. The width has to be known before the label is
 * drawn, since both steps read the room left at the cursor. Choices are returned, not stored, so
 * the caller applies them.
 */
#include "launcher_pages/sections/launcher_widgets.h"

#include <imgui.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace {

// A null theme falls back to the default one, built once on first use.
const LauncherTheme &theme_of(const LauncherTheme *theme) {
  static const LauncherTheme fallback = launcher_theme_create();
  return theme ? *theme : fallback;
}

struct LabelTip {
  const char *label, *tip;
};
const LabelTip kLabelTips[] = {
    {"Volume", "Adjust output volume without changing game speed."},
    {"Sample rate", "Choose the host audio output sample rate; game speed is unchanged."},
    {"High-quality SPU", "Enhanced audio processing where supported; audible differences can be subtle."},
    {"VSync",
     "Synchronize presentation with the display to reduce tearing. This does not increase game simulation speed."},
    {"Renderer", "Choose the graphics backend. OpenGL is needed for external texture replacements."},
    {"Internal resolution", "Choose the resolution used to draw the game; higher settings require more GPU work."},
    {"Dynamic resolution", "Allow internal resolution to decrease when the GPU cannot keep up."},
    {"Lowest resolution", "Lowest resolution permitted by dynamic resolution."},
    {"Antialiasing", "Smooth polygon edges; higher quality can require more GPU work."},
    {"FMV filtering", "Choose how original video frames are scaled. This does not add video detail."},
    {"Language", "Select the launcher interface language. The game's own language may be selected separately."},
};

void muted_text(const char *label, const LauncherTheme &t) {
  ImGui::PushStyleColor(ImGuiCol_Text, t.muted);
  ImGui::TextUnformatted(ui_text(label));
  ImGui::PopStyleColor();
}

}  // namespace

const char *ui_text(const char *text) { return text ? text : ""; }

// The match is exact, case included, so rewording a row's label without its table entry loses the
// tooltip.
const char *ui_label_tooltip(const char *label) {
  if (!label) return nullptr;
  for (const LabelTip &row : kLabelTips)
    if (strcmp(row.label, label) == 0) return row.tip;
  return nullptr;
}

void ui_row_label(const char *label, const LauncherTheme *theme, float column) {
  const LauncherTheme &t = theme_of(theme);
  // Taken before the label moves the cursor, so controls given the same column line up whatever
  // their label's length.
  const float start = ImGui::GetCursorPosX();
  muted_text(label, t);
  if (column > 0) {
    ImGui::SameLine();
    ImGui::SetCursorPosX(start + column);
  } else {
    ImGui::SameLine(0, t.label_gap);
  }
}

void ui_row_label_tip(const char *label, const LauncherTheme *theme, float control_width) {
  const LauncherTheme &t = theme_of(theme);
  // Read before the label is drawn, while the cursor is still at the start of the row.
  const float avail = ImGui::GetContentRegionAvail().x;
  muted_text(label, t);
  // This asks about the last item drawn, so it must directly follow the label.
  if (ImGui::IsItemHovered()) {
    const char *tip = ui_label_tooltip(label);
    if (tip) ImGui::SetTooltip("%s", tip);
  }
  const float remaining = avail - ImGui::GetItemRectSize().x;
  // Pushes the control to the right edge: with 400 available, a label of 80 and a control of 150,
  // the gap is 170. When they do not fit, the label gap remains as the least distance.
  ImGui::SameLine(0, std::max(t.label_gap, remaining - control_width));
}

float ui_control_width(const char *label, const LauncherTheme *theme, float content_width, bool arrow) {
  const LauncherTheme &t = theme_of(theme);
  const ImGuiStyle &style = ImGui::GetStyle();
  float c = 2 * style.FramePadding.x + content_width + (arrow ? ImGui::GetFrameHeight() : 0.0f);
  c = std::max(c, 150.0f);
  const float room = ImGui::GetContentRegionAvail().x - ImGui::CalcTextSize(ui_text(label)).x - t.label_gap;
  // With 300 available, a label of 100 and a gap of 12, the room is 188, so a control wanting 200
  // gets 188. The floor of 150 holds even when the room is smaller.
  return c <= room ? c : std::max(room, 150.0f);
}

int ui_labeled_combo(const char *label, const LauncherTheme *theme, const char *id, const LauncherChoice *items,
                     int item_count, int current) {
  float widest = 0;
  // Stays empty when no choice has the current value; a null list counts as having no choices.
  const char *preview = "";
  for (int i = 0; items && i < item_count; ++i) {
    ui_measure_text(items[i].label, &widest);
    if (items[i].value == current) preview = ui_text(items[i].label);
  }
  const float width = ui_control_width(label, theme, widest, true);
  ui_row_label_tip(label, theme, width);
  int result = current;
  ImGui::SetNextItemWidth(width);
  // EndCombo may be called only when BeginCombo returned true.
  if (ImGui::BeginCombo(ui_text(id), preview)) {
    for (int i = 0; items && i < item_count; ++i) {
      const bool selected = items[i].value == current;
      // The index keeps choices with equal labels apart for ImGui.
      ImGui::PushID(i);
      if (ImGui::Selectable(ui_text(items[i].label), selected)) result = items[i].value;
      if (selected) ImGui::SetItemDefaultFocus();
      ImGui::PopID();
    }
    ImGui::EndCombo();
  }
  return result;
}

// Raises the float behind the pointer to this text's width if that is larger, so a caller starts
// at 0 and calls once per text.
void ui_measure_text(const char *text, void *widest) {
  if (!widest) return;
  float *w = static_cast<float *>(widest);
  *w = std::max(*w, ImGui::CalcTextSize(ui_text(text)).x);
}

float ui_vsync_combo_width(const LauncherTheme *theme) {
  float widest = 0;
  for (const char *text : {"Off", "On", "Adaptive"}) ui_measure_text(text, &widest);
  return ui_control_width("VSync", theme, widest, true);
}

void ui_status_badge(bool ok, const LauncherTheme *theme) {
  const LauncherTheme &t = theme_of(theme);
  const float s = ImGui::GetFontSize();
  const ImVec2 p = ImGui::GetCursorScreenPos();
  ImDrawList *dl = ImGui::GetWindowDrawList();
  const ImU32 col = ImGui::GetColorU32(ok ? t.good : t.warning);
  // Points are fractions of the font size: at size 20, (0.40, 0.76) lies 8 right and 15.2 down.
  auto at = [&](float x, float y) { return ImVec2(p.x + x * s, p.y + y * s); };
  if (ok) {
    dl->AddLine(at(0.16f, 0.50f), at(0.40f, 0.76f), col, 2.0f);
    dl->AddLine(at(0.40f, 0.76f), at(0.84f, 0.24f), col, 2.0f);
  } else {
    dl->AddLine(at(0.22f, 0.26f), at(0.78f, 0.74f), col, 2.0f);
    dl->AddLine(at(0.78f, 0.26f), at(0.22f, 0.74f), col, 2.0f);
  }
  // Drawing into the list does not move the cursor; this reserves the badge's square in the
  // layout.
  ImGui::Dummy(ImVec2(s, s));
}

bool ui_image_button_fit(const LauncherTheme *theme, const LauncherTexture &image, float box_width,
                         float box_height, const char *id) {
  (void)theme;
  // Written as a negation, the box tests also refuse NaN. Nothing is drawn and no item is added in
  // this case.
  if (image.width <= 0 || image.height <= 0 || !(box_width > 0) || !(box_height > 0)) return false;
  // The smaller ratio keeps the image's shape: 256 by 224 in a box of 200 by 112 is scaled by 0.5
  // to 128 by 112, then moved 36 right to centre it.
  const float scale = std::min(box_width / float(image.width), box_height / float(image.height));
  const ImVec2 size(float(image.width) * scale, float(image.height) * scale);
  ImGui::SetCursorPosX(ImGui::GetCursorPosX() + (box_width - size.x) * 0.5f);
  const ImVec2 p = ImGui::GetCursorScreenPos();
  ImGui::GetWindowDrawList()->AddImage((ImTextureID)(intptr_t)image.texture, p, ImVec2(p.x + size.x, p.y + size.y),
                                       ImVec2(0, 0), ImVec2(1, 1), IM_COL32_WHITE);
  // The button covers the drawn image only, so clicks in the box's empty margins do not count.
  return ImGui::InvisibleButton(ui_text(id), size);
}
