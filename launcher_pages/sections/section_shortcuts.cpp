// The host shortcut table of the controller configuration page with its
// FAST FORWARD block and the chord hint of the PlayStation.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include <SDL.h>
#include <imgui.h>

#include "launcher_pages/settings/launcher_options.h"
#include "launcher_pages/sections/launcher_theme.h"
#include "launcher_pages/settings/launcher_predicates.h"
#include "launcher_pages/sections/launcher_widgets.h"
#include "launcher_pages/bindings/pad_binding_text.h"
#include "launcher_pages/sections/section_rows.h"
#include "launcher_pages/sections/sections_settings.h"

namespace {

int shortcut_key(const LauncherState *s, int row) { return s->shortcut_keys ? s->shortcut_keys[row] : 0; }
int shortcut_pad(const LauncherState *s, int row) { return s->shortcut_pads ? s->shortcut_pads[row] : 0; }

// 0 and codes from 1000 up are not single buttons, so they get neither the select prefix nor the
// hint.
bool psx_single_button(int code) { return code >= 1 && code <= 999; }

// The platform name of a stored key code; empty when it names no key.
const char *shortcut_key_name(int code) {
  // Rejects codes outside SDL's range before the cast; the table shows an empty name as (unbound).
  if (code <= 0 || code >= SDL_NUM_SCANCODES) return "";
  const char *name = SDL_GetScancodeName(static_cast<SDL_Scancode>(code));
  return name ? name : "";
}

// Turns a speed back into stored units, within the limits. With a scale of 10 and limits of 10 and
// 50, 2.34 becomes 23, and 7.25 is cut to 5.0 and stored as 50. The division relies on
// launcher_draw_fast_forward having turned away scales below 2.
void fast_forward_store(LauncherState *s, float value) {
  // A NaN would pass through the clamp and give lround no valid result.
  if (!std::isfinite(value)) return;
  float scale = static_cast<float>(s->ff_scale);
  float lo = s->ff_min / scale, hi = s->ff_max / scale;
  // std::clamp is undefined when the upper limit is below the lower.
  if (hi < lo) hi = lo;
  value = std::clamp(value, lo, hi);
  s->ff_value = static_cast<int32_t>(std::lround(scale * value));
}

}  // namespace

void launcher_draw_fast_forward(LauncherState *s) {
  if (!s || s->ff_scale < 2) return;
  const float scale = static_cast<float>(s->ff_scale);
  section_separator_title("FAST FORWARD");
  // The slider and the number field edit this one copy, so a change from either is stored once,
  // after both have run.
  float value = s->ff_value / scale;
  bool changed = false;
  ImGui::SetNextItemWidth(220.0f);
  changed |= ImGui::SliderFloat("##ff_slider", &value, s->ff_min / scale, s->ff_max / scale, "%.1fx");
  section_tooltip(
      "Set fast-forward speed in 0.1 steps. Music and sound also speed up. Normal play remains at the original speed.");
  ImGui::SameLine();
  ImGui::SetNextItemWidth(120.0f);
  changed |= ImGui::InputFloat("Speed", &value, 0.1f, 1.0f, "%.1f");
  section_tooltip("Enter a target speed from 1.0x to 5.0x. Actual speed depends on your PC.");
  if (changed) fast_forward_store(s, value);
  static const char *const presets[] = {"2x", "3x", "4x", "5x"};
  for (int i = 0; i < 4; ++i) {
    if (i) ImGui::SameLine();
    // ff_value is in scaled units: with a scale of 10, the 4x button has i = 2 and stores 40.
    if (ImGui::Button(presets[i])) s->ff_value = s->ff_scale * (i + 2);
    section_tooltip("Select this fast-forward speed preset.");
  }
  static const char *const modes[] = {"Hold", "Toggle"};
  // Folds any nonzero value to 1 so that the combo index stays valid.
  int mode = s->ff_toggle ? 1 : 0;
  if (ImGui::Combo("Shortcut mode", &mode, modes, 2)) s->ff_toggle = mode;
  section_tooltip("Hold: fast-forward while pressed. Toggle: press once to start and again to stop.");
  ImGui::TextWrapped(
      "Target speed: 1.0x to 5.0x in 0.1 steps. Actual speed depends on hardware. Fast-forward Toggle always switches "
      "on/off independently.");
}

void launcher_draw_assist_hint(LauncherState *s, const LauncherTheme *theme) {
  if (!s || !launcher_profile_is_psx(s)) return;
  bool single = false;
  for (int row = 0; row < s->shortcut_count && !single; ++row) single = psx_single_button(shortcut_pad(s, row));
  if (!single) return;
  ImGui::PushStyleColor(ImGuiCol_Text, theme->muted);
  ImGui::TextWrapped(
      "Single-button shortcuts fire with Select held; capture two buttons together for a chord without Select.");
  ImGui::PopStyleColor();
}

void launcher_draw_shortcuts(LauncherState *s, const LauncherTheme *theme) {
  if (!s) return;
  ImGui::TextColored(theme->accent, "%s", s->assist_tools_mode ? "ASSIST SHORTCUTS" : "HOST SHORTCUTS");
  ImGui::SameLine();
  ImGui::TextColored(theme->muted, "%s",
                     s->assist_tools_mode ? "(global; requires Assist Tools)" : "(keyboard and controller)");
  launcher_draw_fast_forward(s);

  const bool psx = launcher_profile_is_psx(s);
  // The PlayStation alone hides the column, and just while player 1's pad is not connected.
  const bool pad_column = !psx || psx_player1_pad_connected(s);
  ImGuiTableFlags flags = ImGuiTableFlags_SizingStretchProp | ImGuiTableFlags_RowBg;
  // The column count has to match the setup calls and cells below, so all three depend on
  // pad_column. EndTable belongs to a successful BeginTable and stays inside the if.
  if (ImGui::BeginTable("controller_assist_binds", pad_column ? 3 : 2, flags)) {
    ImGui::TableSetupColumn("Action", ImGuiTableColumnFlags_WidthStretch, 1.1f);
    ImGui::TableSetupColumn("Keyboard", ImGuiTableColumnFlags_WidthStretch, 1.0f);
    if (pad_column) ImGui::TableSetupColumn("Controller", ImGuiTableColumnFlags_WidthStretch, 1.0f);
    ImGui::TableHeadersRow();
    const LauncherCapture &cap = s->capture;
    for (int row = 0; row < s->shortcut_count; ++row) {
      ImGui::TableNextRow();
      // The buttons use the same ###key and ###pad ids in each row, so the row number keeps them
      // apart.
      ImGui::PushID(row);
      ImGui::TableNextColumn();
      ImGui::AlignTextToFramePadding();
      ImGui::TextUnformatted(ui_text(s->shortcut_names ? s->shortcut_names[row] : nullptr));

      ImGui::TableNextColumn();
      // One capture is shared by the whole table; the row and the device must both match for a
      // cell to show its prompt.
      bool key_listening = cap.shortcut && cap.active && !cap.from_pad && cap.row == row;
      const char *key_name = shortcut_key_name(shortcut_key(s, row));
      char text[128];
      // With ### the id ignores the visible text, so the button stays the same item when its name
      // changes to the prompt.
      std::snprintf(text, sizeof text, "%s###key", key_listening ? "[ key... ]" : (key_name[0] ? key_name : "(unbound)"));
      if (ImGui::Button(text, ImVec2(-FLT_MIN, 0.0f))) launcher_capture_shortcut(s, row, 0);

      if (pad_column) {
        ImGui::TableNextColumn();
        bool pad_listening = cap.shortcut && cap.active && cap.from_pad && cap.row == row;
        int code = shortcut_pad(s, row);
        char binding[96];
        pad_binding_text(code, binding, sizeof binding);
        // The prompt wins over the binding. On the PlayStation code 5 gets the select prefix,
        // while code 1005 shows its text as it is.
        if (pad_listening)
          std::snprintf(text, sizeof text, "[ button... ]###pad");
        else if (psx && psx_single_button(code))
          std::snprintf(text, sizeof text, "select + %s###pad", binding);
        else
          std::snprintf(text, sizeof text, "%s###pad", binding);
        if (ImGui::Button(text, ImVec2(-FLT_MIN, 0.0f))) launcher_capture_shortcut(s, row, 1);
      }
      ImGui::PopID();
    }
    ImGui::EndTable();
  }
  if (pad_column) {
    launcher_draw_assist_hint(s, theme);
  } else {
    // With the column hidden, a reason takes the place of the hint, chosen by whether player 1's
    // source is already 2.
    ImGui::TextColored(theme->muted, "%s",
                       s->settings.source[0] == 2 ? "Controller shortcuts hidden: Player 1's gamepad is not connected."
                                                  : "Controller shortcuts hidden: set Player 1's input source to a gamepad.");
  }
  if (s->capture.shortcut && s->capture.active)
    ImGui::TextColored(theme->warning, "%s", "Listening... (Esc cancels, Backspace unbinds)");
}
