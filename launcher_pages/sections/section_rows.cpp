/*
 * Supplies drawing helpers that sections call in the middle of their own layout, so they act on
 * ImGui's current item or cursor. A tooltip must directly follow its item, and a right-edge call
 * must come just before the item it places. The helpers keep no state of their own between frames.
 */
#include "launcher_pages/sections/section_rows.h"

#include <cstdio>

#include <imgui.h>
#include <imgui_internal.h>

#include "launcher_pages/sections/launcher_theme.h"
#include "launcher_pages/sections/launcher_widgets.h"

void section_tooltip(const char *text, bool delayed, bool when_disabled, float wrap) {
  ImGuiHoveredFlags flags = when_disabled ? ImGuiHoveredFlags_AllowWhenDisabled : 0;
  if (!text || !text[0] || !ImGui::IsItemHovered(flags)) return;
  if (delayed && GImGui->HoveredIdTimer < kSectionTooltipDelay && GImGui->HoveredIdNotActiveTimer < kSectionTooltipDelay)
    return;
  ImGui::BeginTooltip();
  if (wrap > 0.0f) ImGui::PushTextWrapPos(wrap);
  ImGui::TextUnformatted(ui_text(text));
  if (wrap > 0.0f) ImGui::PopTextWrapPos();
  ImGui::EndTooltip();
}

void section_right_edge(float width) {
  ImGui::SameLine();
  float x = ImGui::GetWindowContentRegionMax().x - width;
  // With a right limit of 600 and a width of 84 the cursor goes to 516, but from 550 it stays put
  // so that items do not overlap.
  if (x > ImGui::GetCursorPosX()) ImGui::SetCursorPosX(x);
}

bool section_cycle_row(LauncherState *s, const LauncherTheme *theme, const char *label, const char *id,
                       LauncherCycleFn cycle, LauncherLabelFn label_of, bool disabled, const char *shown) {
  float widest = 0.0f;
  launcher_measure_cycle(
      s, cycle, label_of, [](const char *text, void *user) { ui_measure_text(text, static_cast<float *>(user)); },
      &widest);
  float width = ui_control_width(label, theme, widest, false);
  ui_row_label_tip(label, theme, width);
  char text[160];
  // The part after ## is not drawn but counts in the ImGui id, so rows that show the same value
  // stay distinct.
  std::snprintf(text, sizeof text, "%s##%s", shown ? shown : ui_text(label_of(s)), id);
  if (disabled) ImGui::BeginDisabled();
  bool pressed = ImGui::Button(text, ImVec2(width, 30.0f)) && !disabled;
  if (disabled) ImGui::EndDisabled();
  if (pressed) cycle(s);
  return pressed;
}

void section_separator_title(const char *title) {
  ImDrawList *draw = ImGui::GetWindowDrawList();
  ImVec2 pos = ImGui::GetCursorScreenPos();
  float full = ImGui::GetContentRegionAvail().x;
  ImVec2 size = ImGui::CalcTextSize(title);
  const float lead = 8.0f, pad = 6.0f;
  float mid = pos.y + size.y * 0.5f;
  ImU32 line = ImGui::GetColorU32(ImGuiCol_Separator);
  draw->AddLine(ImVec2(pos.x, mid), ImVec2(pos.x + lead, mid), line);
  draw->AddText(ImVec2(pos.x + lead + pad, pos.y), ImGui::GetColorU32(ImGuiCol_Text), title);
  float after = pos.x + lead + 2 * pad + size.x;
  if (after < pos.x + full) draw->AddLine(ImVec2(after, mid), ImVec2(pos.x + full, mid), line);
  // Draw-list calls do not move the layout cursor, so this reserves the line; the width stays at 1
  // px or more.
  ImGui::Dummy(ImVec2(full > 1.0f ? full : 1.0f, size.y));
}
