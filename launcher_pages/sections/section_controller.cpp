// The controller section (player tabs and the selected player's card) and the
// controller configuration page of one player.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>

#include <imgui.h>

#include "launcher_pages/sections/section_frame.h"
#include "launcher_pages/sections/launcher_widgets.h"
#include "launcher_pages/bindings/launcher_binds.h"
#include "launcher_pages/settings/launcher_options.h"
#include "launcher_pages/settings/launcher_saves.h"
#include "launcher_pages/sections/section_rows.h"
#include "launcher_pages/sections/sections_controllers.h"
#include "launcher_pages/sections/sections_settings.h"
#include "mods/provider.h"

namespace {

// The rename popups: SNES "Rename Controller", N64 and PlayStation "Rename
// Gamepad" (one buffer and open flag each).
struct RenamePopup {
  // The name being edited, as zero-terminated bytes; at most 63 bytes of it are kept.
  char buffer[64];
  // Set when the popup is requested, cleared on Cancel, on a successful rename and whenever ImGui
  // no longer shows the popup. A rename is accepted only while it is set.
  bool open;
};
RenamePopup g_rename_snes = {};
RenamePopup g_rename_n64 = {};
RenamePopup g_rename_psx = {};
// ImGui time until which the N64 "Input Profile Saved!" line is shown.
double g_n64_saved_until = 0.0;

const char *const kSaveProfileTip =
    "Store this controller's mapping, name and deadzone so it comes back next time it is selected";

struct CameraRow {
  const char *label;
  // Display text only; nothing is bound from it.
  const char *pad_default;
};
// The row number is the camera action number: the same index reads `camera_labels` and is passed
// to the capture, so entries may not be reordered on their own.
const CameraRow kCameraRows[kLauncherCameraActions] = {
    {"Look up", "Right stick up"},
    {"Look down", "Right stick down"},
    {"Look left", "Right stick left"},
    {"Look right", "Right stick right"},
    {"Roll left", "-"},
    {"Roll right", "-"},
    {"Zoom in", "-"},
    {"Zoom out", "-"},
    {"Sprites smaller", "-"},
    {"Sprites larger", "-"},
    {"Reset view", "-"},
    {"Toggle Varod 3D", "-"},
};

int clamp_player(int p) { return p < 0 ? 0 : (p > kLauncherPlayers - 1 ? kLauncherPlayers - 1 : p); }

// Unlike the binding panel's function of this name, an unknown index gives null. The mouse panel,
// which calls it, therefore checks the index against the button count first.
const char *button_name(const LauncherState *s, int index) {
  if (!s->profile || !s->profile->buttons || index < 0 || index >= s->profile->button_count) return nullptr;
  return ui_text(s->profile->buttons[index].label);
}

// Refers to the item drawn last, so it must directly follow its button. The text goes through
// "%s", which keeps a percent sign in a tip literal.
void tooltip_if(bool enabled, const char *tip) {
  if (enabled && tip && ImGui::IsItemHovered()) ImGui::SetTooltip("%s", tip);
}

// A disabled button is still drawn, which keeps the row's layout steady, but it never reports a
// press and shows no tooltip.
bool profile_button(const char *label, bool enabled, const char *tip, float width = 0.0f) {
  if (!enabled) ImGui::BeginDisabled();
  bool pressed = ImGui::Button(label, ImVec2(width, 0.0f));
  if (!enabled) ImGui::EndDisabled();
  tooltip_if(enabled, tip);
  return pressed && enabled;
}

// A 130 px button at the content width - 130 when that lies right of the
// cursor, else directly after the previous button.
bool right_button(const char *label, bool enabled, const char *tip) {
  section_right_edge(130.0f);
  return profile_button(label, enabled, tip, 130.0f);
}

// Copies the current name into the buffer (null gives an empty one, a long name is cut) and asks
// ImGui to open the popup. It has to be called under the same id stack as `draw_rename_popup`,
// because ImGui derives the popup's identity from that stack and the name.
void open_rename(RenamePopup &popup, const char *name, const char *popup_id) {
  std::snprintf(popup.buffer, sizeof popup.buffer, "%s", ui_text(name));
  popup.open = true;
  ImGui::OpenPopup(popup_id);
}

using RenameFn = void (*)(LauncherState *s, int player, const char *name);

// Runs on each frame, also while the popup is closed, since that is how ImGui notices that it was
// opened. `rename` receives the player counted from 1 and the edited buffer.
void draw_rename_popup(LauncherState *s, int p, RenamePopup &popup, const char *popup_id, const char *prompt,
                       const char *input_id, RenameFn rename) {
  ImGuiViewport *vp = ImGui::GetMainViewport();
  ImGui::SetNextWindowPos(vp->GetCenter(), ImGuiCond_Appearing, ImVec2(0.5f, 0.5f));
  if (!ImGui::BeginPopupModal(popup_id, nullptr, ImGuiWindowFlags_AlwaysAutoResize)) {
    // Covers a popup closed by ImGui itself, so the flag cannot stay set. EndPopup belongs only to
    // a begin that returned true, hence the return.
    popup.open = false;
    return;
  }
  ImGui::TextUnformatted(prompt);
  ImGui::SetNextItemWidth(320.0f);
  // With this flag the call returns true on Enter only, while edits still reach the buffer. The 64
  // has to match the buffer's size.
  bool enter = ImGui::InputText(input_id, popup.buffer, 64, ImGuiInputTextFlags_EnterReturnsTrue);
  ImGui::Spacing();
  if (ImGui::Button("Cancel", ImVec2(120.0f, 0.0f))) {
    popup.open = false;
    ImGui::CloseCurrentPopup();
  }
  ImGui::SameLine();
  // Taken after the text field, so it reflects what was typed in this frame.
  bool empty = popup.buffer[0] == 0;
  if (empty) ImGui::BeginDisabled();
  bool ok = ImGui::Button("OK", ImVec2(120.0f, 0.0f));
  if (empty) ImGui::EndDisabled();
  // Enter skips the disabled OK button, so emptiness is checked again here. Testing `open` keeps a
  // Cancel from the same frame in force.
  if ((ok || enter) && !empty && popup.open) {
    rename(s, p + 1, popup.buffer);
    popup.open = false;
    ImGui::CloseCurrentPopup();
  }
  ImGui::EndPopup();
}

// Chooses the buttons by console; a console other than these three gets none. Each branch opens
// and draws its popup at the same id level, and its own RenamePopup keeps the edited texts apart,
// even though N64 and PlayStation use the same popup title.
void draw_profile_buttons(LauncherState *s, int p, const LauncherTheme *theme) {
  // There is a profile to work on only when the source is a gamepad and its GUID is known;
  // otherwise the buttons are greyed out.
  bool enabled = s->settings.source[p] == 2 && s->settings.pad_guid[p][0] != 0;
  if (launcher_profile_is(s, "snes")) {
    if (profile_button("Save Profile", enabled, kSaveProfileTip)) binds_save_pad_snes(s, p + 1);
    ImGui::SameLine();
    if (profile_button("Rename", enabled, nullptr)) open_rename(g_rename_snes, s->pad_name[p], "Rename Controller");
    if (right_button("Delete Profile", enabled,
                     "Forget this controller's saved profile. The mapping in use is not changed."))
      binds_forget_pad_snes(s, p + 1);
    draw_rename_popup(s, p, g_rename_snes, "Rename Controller", "Display name for this controller:",
                      "##snes_rename_pad", binds_rename_pad_snes);
  } else if (launcher_profile_is(s, "n64")) {
    if (profile_button("Save Profile", enabled, kSaveProfileTip)) {
      binds_save_pad_n64(s, p + 1);
      g_n64_saved_until = ImGui::GetTime() + 2.5;
    }
    ImGui::SameLine();
    if (profile_button("Rename Gamepad", enabled, nullptr)) open_rename(g_rename_n64, s->pad_name[p], "Rename Gamepad");
    if (right_button("Delete Gamepad", enabled, "Forget this controller's saved mapping, name and deadzone."))
      binds_forget_pad_n64(s, p + 1);
    if (ImGui::GetTime() < g_n64_saved_until) ImGui::TextColored(theme->accent, "%s", "Input Profile Saved!");
    draw_rename_popup(s, p, g_rename_n64, "Rename Gamepad", "Display name for this gamepad:", "##n64_rename_pad",
                      binds_rename_pad_n64);
  } else if (launcher_profile_is(s, "psx")) {
    if (profile_button("Rename Gamepad", enabled, nullptr)) open_rename(g_rename_psx, s->pad_name[p], "Rename Gamepad");
    if (right_button("Delete Gamepad", enabled, nullptr)) binds_forget_pad_psx(s, p + 1);
    draw_rename_popup(s, p, g_rename_psx, "Rename Gamepad", "Display name for this gamepad:", "##rename_pad",
                      binds_rename_pad_psx);
  }
}

void draw_source_panel(LauncherState *s, int p, const LauncherTheme *theme) {
  section_frame_begin("cfg_src", true, false, 0.0f, 0.0f, true);
  ImGui::TextColored(theme->accent, "%s %d", "CONTROLLER - PLAYER", p + 1);
  ImGui::Spacing();
  ui_row_label("Input source", theme, 0.0f);
  ImGui::SetNextItemWidth(200.0f);
  if (ImGui::BeginCombo("##csrc", ui_text(launcher_controller_label(s, p)))) {
    launcher_draw_source_list(s, p);
    ImGui::EndCombo();
  }
  draw_profile_buttons(s, p, theme);

  ui_row_label("Deadzone", theme, 0.0f);
  int dz = s->settings.deadzone[p];
  // The slider normally ends at 50, but a stored value above that widens it to 100 so the setting
  // is not cut. A stored 70 gives 0..100; once it is dragged to 40, the next frame shows 0..50
  // again.
  int top = dz <= 50 ? 50 : 100;
  // Limits the displayed copy only: a stored 120 shows as 100 and is not written back until the
  // slider is moved. AlwaysClamp holds typed values to the range too.
  int v = std::max(0, std::min(dz, top));
  ImGui::SetNextItemWidth(240.0f);
  if (ImGui::SliderInt("##dz", &v, 0, top, "%d%%", ImGuiSliderFlags_AlwaysClamp)) launcher_set_pad_deadzone(s, p, v);
  section_frame_end();
}

void draw_pak_panel(LauncherState *s, int p, const LauncherTheme *theme) {
  section_frame_begin("cfg_pak", true, false, 0.0f, 0.0f, true);
  ui_section_header("CONTROLLER PAK");
  // The player's number becomes part of the ids, so the widgets of one port do not share ImGui
  // state with those of another.
  ImGui::PushID(p);
  launcher_draw_pak_combo(s, p, ImGui::GetContentRegionAvail().x);
  // Null means that the chosen pak has nothing more to show, and the panel ends with the combo.
  LauncherPakBodyFn body = launcher_pak_body(s, p);
  if (body) {
    ImGui::Dummy(ImVec2(0.0f, 8.0f));
    body(s, theme, p);
  }
  ImGui::PopID();
  section_frame_end();
}

// Each control edits a local copy and reports a change through a launcher_ call; the settings are
// not written here directly.
void draw_mouse_panel(LauncherState *s, const LauncherTheme *theme) {
  section_frame_begin("cfg_mouse", true, false, 0.0f, 0.0f, true);
  ui_section_header("MOUSE");
  ui_row_label("Sensitivity", theme, 0.0f);
  float sens = s->settings.mouse_sensitivity;
  ImGui::SetNextItemWidth(200.0f);
  if (ImGui::SliderFloat("##msens", &sens, 0.01f, 0.5f, "%.2f")) launcher_set_mouse_sensitivity(s, sens);
  bool ix = s->settings.invert_x != 0;
  if (ImGui::Checkbox("Invert X", &ix)) launcher_toggle_invert_x(s);
  bool iy = s->settings.invert_y != 0;
  if (ImGui::Checkbox("Invert Y", &iy)) launcher_toggle_invert_y(s);
  static const char *const kClicks[3] = {"Left click", "Right click", "Middle click"};
  // Without a button table the count is 0, which makes "None" the only choice.
  int count = s->profile && s->profile->buttons ? s->profile->button_count : 0;
  for (int i = 0; i < 3; ++i) {
    ImGui::PushID(i);
    ui_row_label(kClicks[i], theme, 0.0f);
    int mapped = s->settings.mouse_buttons[i];
    // A stored number outside the table shows as "None" and also marks that entry as selected. It
    // stays stored until the player picks something, and picking "None" stores -1.
    const char *preview = (mapped < 0 || mapped >= count) ? "None" : button_name(s, mapped);
    ImGui::SetNextItemWidth(200.0f);
    if (ImGui::BeginCombo("##mbtn", preview)) {
      if (ImGui::Selectable("None", mapped < 0 || mapped >= count)) launcher_set_mouse_button(s, i, -1);
      for (int b = 0; b < count; ++b) {
        ImGui::PushID(b);
        if (ImGui::Selectable(button_name(s, b), mapped == b)) launcher_set_mouse_button(s, i, b);
        ImGui::PopID();
      }
      ImGui::EndCombo();
    }
    ImGui::PopID();
  }
  section_frame_end();
}

// Works on player index 0 throughout, which is why the page shows it for the first player only. It
// finds the row of that player's gamepad, turns its gyro reading into an output value and draws
// that as a bar around a centre line.
void draw_motion_panel(LauncherState *s, const LauncherTheme *theme) {
  section_frame_begin("cfg_motion", true, false, 0.0f, 0.0f, true);
  ui_section_header("MOTION");
  ui_row_label("Gyro sensitivity", theme, 0.0f);
  float gs = s->settings.gyro_sensitivity;
  ImGui::SetNextItemWidth(200.0f);
  if (ImGui::SliderFloat("##gyrosens", &gs, 0.25f, 4.0f, "%.2fx")) launcher_set_gyro_sensitivity(s, gs);

  const LauncherGamepadRow *row = nullptr;
  if (s->settings.source[0] == 2 && s->gamepads && s->gamepad_count > 0) {
    char guid[41];
    std::snprintf(guid, sizeof guid, "%s", s->settings.pad_guid[0]);
    // The search ends at the first row that matches by instance id or by GUID. An id of 0 and an
    // empty GUID are ruled out, so an unset value cannot match a row that has none either.
    for (int i = 0; i < s->gamepad_count && !row; ++i) {
      const LauncherGamepadRow &g = s->gamepads[i];
      if (s->pad_instance_id[0] != 0 && g.instance_id == s->pad_instance_id[0]) row = &g;
      if (guid[0] && g.guid[0] && std::strncmp(g.guid, guid, sizeof g.guid) == 0) row = &g;
    }
  }
  bool gyro = row && row->has_gyro;
  float r = gyro ? row->gyro : 0.0f;
  // The sign is turned round and the result scaled: 1.5 rad/s at a sensitivity of 2 gives -1.5 *
  // 128 * 2 = -384. At a sensitivity of 1 the limit of 1536 is reached at 12 rad/s.
  float o = -r * 128.0f * s->settings.gyro_sensitivity;
  o = std::max(-1536.0f, std::min(1536.0f, o));
  if (o == 0.0f) o = 0.0f;  // no "-0" in the output line

  ImGui::Spacing();
  if (row && gyro) {
    char name[65];
    std::snprintf(name, sizeof name, "%s", row->name);
    ImGui::TextUnformatted(name);
  } else if (row) {
    ImGui::TextUnformatted("Selected controller has no gyro sensor");
  } else {
    ImGui::TextUnformatted("No gyro controller detected");
  }

  float m = std::min(ImGui::GetContentRegionAvail().x, 360.0f);
  // ImGui does not accept an invisible button of zero width, so a very narrow panel still gets 1
  // pixel. The button only reserves the rectangle that the meter is painted into.
  if (m < 1.0f) m = 1.0f;
  ImGui::InvisibleButton("##gyro_meter", ImVec2(m, 26.0f));
  ImVec2 a = ImGui::GetItemRectMin();
  ImVec2 b = ImGui::GetItemRectMax();
  ImDrawList *dl = ImGui::GetWindowDrawList();
  ImU32 border = ImGui::GetColorU32(theme->border);
  dl->AddRectFilled(a, b, ImGui::GetColorU32(theme->button), theme->frame_rounding);
  dl->AddRect(a, b, border, theme->frame_rounding, 0, 1.0f);
  float centre = (a.x + b.x) * 0.5f;
  for (int i = -2; i <= 2; ++i) {
    // Five marks, a fifth of the width apart: on a 360 wide meter they lie at -144, -72, 0, 72 and
    // 144 from the centre.
    float x = centre + float(i) * m * 0.2f;
    if (i == 0)
      dl->AddLine(ImVec2(x, a.y + 7.0f), ImVec2(x, b.y - 7.0f), ImGui::GetColorU32(theme->muted), 2.0f);
    else
      dl->AddLine(ImVec2(x, a.y + 7.0f), ImVec2(x, b.y - 7.0f), border, 1.0f);
  }
  if (o != 0.0f) {
    // The full output reaches half the width: with 360 pixels an output of -384 ends 45 pixels
    // left of the centre. The bar may run either way, so its corners are sorted with min and max.
    float end = centre + m * (o / 1536.0f) * 0.5f;
    dl->AddRectFilled(ImVec2(std::min(centre, end), a.y + 9.0f), ImVec2(std::max(centre, end), b.y - 9.0f),
                      ImGui::GetColorU32(theme->highlight), 3.0f);
    dl->AddLine(ImVec2(end, a.y + 3.0f), ImVec2(end, b.y - 3.0f),
                ImGui::GetColorU32(gyro ? theme->good : theme->warning), 3.0f);
  }
  ImGui::Text("Output %+.0f / 1536   Sensor %+.2f rad/s", o, r);
  ImGui::PushStyleColor(ImGuiCol_Text, theme->muted);
  ImGui::TextWrapped("%s",
                     "A compatible controller motion sensor is used automatically. Mouse drag remains available as "
                     "a fallback.");
  ImGui::PopStyleColor();
  section_frame_end();
}

// True as soon as one feature is both enabled and marked as having camera controls. A missing
// provider or missing functions count as no such feature, so the page leaves the panel out.
bool camera_feature_enabled(const LauncherState *s) {
  const ProviderOps *ops = s->provider;
  if (!ops || !ops->feature_count || !ops->feature_get) return false;
  int count = ops->feature_count(ops->context);
  for (int i = 0; i < count; ++i) {
    ProviderFeatureInfo info;
    // Cleared before each query, so a field the provider does not fill reads as off and nothing
    // carries over from the feature before.
    std::memset(&info, 0, sizeof info);
    if (!ops->feature_get(ops->context, i, &info)) continue;
    if (info.enabled && info.camera_controls) return true;
  }
  return false;
}

void draw_camera_panel(LauncherState *s, const LauncherTheme *theme) {
  // Comes first because the cells read `camera_labels` directly.
  binds_refresh_camera_labels(s);
  section_frame_begin("cfg_camera", true, false, 0.0f, 0.0f, true);
  ui_section_header("3D CAMERA");
  ImGui::PushStyleColor(ImGuiCol_Text, theme->muted);
  ImGui::TextWrapped("%s",
                     "Active while the enabled Varod mod is running. Right-stick look is the gamepad default; "
                     "keyboard actions use the numpad.");
  ImGui::PopStyleColor();
  ImGui::Spacing();
  if (ImGui::BeginTable("camera_binds", 3, ImGuiTableFlags_RowBg | ImGuiTableFlags_SizingStretchProp)) {
    ImGui::TableSetupColumn("Action", ImGuiTableColumnFlags_WidthStretch, 1.2f);
    ImGui::TableSetupColumn("Keyboard", ImGuiTableColumnFlags_WidthStretch, 1.0f);
    ImGui::TableSetupColumn("Gamepad default", ImGuiTableColumnFlags_WidthStretch, 1.0f);
    ImGui::TableHeadersRow();
    for (int a = 0; a < kLauncherCameraActions; ++a) {
      ImGui::PushID(a);
      ImGui::TableNextRow();
      ImGui::TableSetColumnIndex(0);
      ImGui::AlignTextToFramePadding();
      ImGui::TextUnformatted(kCameraRows[a].label);
      ImGui::TableSetColumnIndex(1);
      // Read once before the button, so the colour push and pop match even when the click itself
      // starts the capture.
      bool listening = s->capture.camera && s->capture.camera_action == a;
      char label[48];
      std::snprintf(label, sizeof label, "%s##key", listening ? "[ press a key... ]" : s->camera_labels[a]);
      if (listening) ImGui::PushStyleColor(ImGuiCol_Button, theme->highlight);
      // A width of -FLT_MIN stretches the button to the right edge of its cell. The id pushed for
      // the row keeps equal captions apart.
      if (ImGui::Button(label, ImVec2(-FLT_MIN, 0.0f))) launcher_capture_camera(s, a);
      if (listening) ImGui::PopStyleColor();
      ImGui::TableSetColumnIndex(2);
      ImGui::TextColored(theme->muted, "%s", kCameraRows[a].pad_default);
      ImGui::PopID();
    }
    ImGui::EndTable();
  }
  ImGui::Spacing();
  if (ImGui::Button("Reset Camera Bindings")) binds_reset_camera(s);
  if (s->capture.camera) ImGui::TextColored(theme->warning, "%s", "Listening... (Esc cancels, Backspace unbinds)");
  section_frame_end();
}

// The checkboxes work on copies; the toggle calls change the state, and the next frame reads it
// back.
void draw_zapper_panel(LauncherState *s, const LauncherTheme *theme) {
  section_frame_begin("cfg_zapper", true, false, 0.0f, 0.0f, true);
  ImGui::TextColored(theme->highlight, "%s", "ZAPPER (LIGHT GUN)");
  ImGui::Spacing();
  ImGui::TextColored(theme->muted, "%s", "The mouse is the Zapper: move to aim, left-click to fire.");
  ImGui::Dummy(ImVec2(0.0f, 4.0f));
  bool mouse = s->zapper_mouse != 0;
  if (ImGui::Checkbox("Mouse acts as the Zapper", &mouse)) launcher_toggle_zapper_mouse(s);
  bool cross = s->zapper_crosshair != 0;
  if (ImGui::Checkbox("Show crosshair (hides the OS cursor)", &cross)) launcher_toggle_zapper_crosshair(s);
  section_frame_end();
}

}  // namespace

// Shows one player at a time: the tabs, the player's card and, if there is one, the pak card
// beside or below it.
void launcher_draw_controller(LauncherState *s, const LauncherTheme *theme) {
  // With accessory paks offered the "tpak" section shows each port's pak
  // card, so this section leaves it out; the player cards stay, or no
  // player could choose an input source.
  const bool paks_elsewhere = s->pak_supported != 0;
  int n = launcher_player_slots(s);
  n = n < 1 ? 1 : (n > kLauncherPlayers ? kLauncherPlayers : n);
  // The tab outlives the frame, and the number of players may have shrunk since, so a tab that no
  // longer exists goes back to the first.
  if (launcher_player_tab < 0 || launcher_player_tab >= n) launcher_player_tab = 0;
  // Taken before the tabs are drawn, so a change made there takes effect in the next frame and
  // both cards always belong to the same player.
  const int tab = launcher_player_tab;
  if (n > 1) {
    launcher_draw_player_tabs(s, theme, n);
    ImGui::Dummy(ImVec2(0.0f, theme->spacing));
  }
  float w = ImGui::GetContentRegionAvail().x;
  float gap = theme->label_gap;
  // Two columns need at least 300 pixels each besides the gap: with a gap of 12 a width of 912 is
  // halved into 450 and 450, while 611 stays in one column. Only the port and the width decide
  // this, not whether a pak card follows.
  bool halved = tab < launcher_port_count(s) && w >= gap + 600.0f;
  float width = halved ? (w - gap) * 0.5f : w;

  // Makes the child frame's background transparent; it is popped before the pak card, which keeps
  // its normal background.
  ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(0, 0, 0, 0));
  section_frame_begin("pc", true, false, 0.0f, width, false);
  launcher_draw_player_card(s, theme, tab, width);
  section_frame_end();
  ImGui::PopStyleColor();

  if (!paks_elsewhere && launcher_pak_body(s, tab)) {
    if (halved)
      ImGui::SameLine(0, gap);
    else
      ImGui::Dummy(ImVec2(0.0f, gap));
    launcher_draw_pak_card(s, theme, tab, width);
  }
}

// Stacks the panels that apply to the selected player, in a fixed order. The index is clamped
// first because it goes into the settings arrays here and in the panels.
void launcher_draw_controller_config(LauncherState *s, const LauncherTheme *theme) {
  const int p = clamp_player(s->selected_player);
  // Fills in names before the source panel is drawn, since that panel offers `pad_name` as the
  // starting text of a rename. It is asked for only while a selected pad has no name.
  if (launcher_profile_is(s, "psx") && s->settings.source[p] == 2 && s->settings.pad_guid[p][0] && !s->pad_name[p][0])
    binds_name_pads_psx(s);

  draw_source_panel(s, p, theme);
  // Players beyond the console's ports have nowhere to plug a pak in.
  if (p < launcher_port_count(s)) draw_pak_panel(s, p, theme);
  if (s->keyboard_mouse_supported && s->settings.source[p] == 1) draw_mouse_panel(s, theme);
  // Motion and camera are not kept per player, so both panels appear with the first player only.
  if (p == 0 && s->motion_supported) draw_motion_panel(s, theme);
  if (p == 0 && camera_feature_enabled(s)) draw_camera_panel(s, theme);
  // Ends the page here, so hidden bindings take the Zapper and shortcut panels with them, not just
  // the binding table.
  if (s->bindings_hidden) return;

  section_frame_begin("cfg_binds", true, false, 0.0f, 0.0f, true);
  launcher_draw_binds_panel(s, theme);
  section_frame_end();

  if (s->zapper_supported) draw_zapper_panel(s, theme);
  if (s->shortcut_count > 0 && s->shortcut_names) {
    section_frame_begin("cfg_assist_binds", true, false, 0.0f, 0.0f, true);
    launcher_draw_shortcuts(s, theme);
    section_frame_end();
  }
}

// The frame is ended whatever begin returned, as on the audio page; the sections inside open their
// own frames within it.
void launcher_page_controller(LauncherState *s, const LauncherTheme *theme) {
  section_frame_begin("controller", true, false, 0.0f, 0.0f, false);
  launcher_draw_controller(s, theme);
  section_frame_end();
}

void launcher_page_controller_config(LauncherState *s, const LauncherTheme *theme) {
  section_frame_begin("controller_config", true, false, 0.0f, 0.0f, false);
  launcher_draw_controller_config(s, theme);
  section_frame_end();
}
