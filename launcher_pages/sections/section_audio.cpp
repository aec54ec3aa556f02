// The AUDIO section with its LOCALIZATION block: sample rate, volume, output
// device, the high-quality SPU switch, MSU-1 music and the language.
#include <algorithm>
#include <cfloat>
#include <cstdio>
#include <cstring>

#include <imgui.h>

#include "launcher_pages/settings/launcher_options.h"
#include "launcher_pages/settings/launcher_picker.h"
#include "launcher_pages/sections/launcher_theme.h"
#include "launcher_pages/sections/launcher_widgets.h"
#include "launcher_pages/sections/section_frame.h"
#include "launcher_pages/sections/section_rows.h"
#include "launcher_pages/sections/sections_settings.h"

namespace {

// The row is placed by hand to fill the 150 pixels promised to the label: a 32 wide "-", a gap of
// 6, a 74 wide slot for the value, another 6 and a 32 wide "+". Changing one of these numbers
// means changing the 150 and the offset 80 (74 + 6) as well.
void audio_volume_row(LauncherState *s, const LauncherTheme *theme) {
  ImGui::PushID("vol");
  ui_row_label_tip("Volume", theme, 150.0f);
  if (ImGui::Button("-", ImVec2(32, 30))) launcher_adjust_volume(s, -5);
  ImGui::SameLine(0.0f, 6.0f);
  ImVec2 slot = ImGui::GetCursorScreenPos();
  char value[24];
  std::snprintf(value, sizeof value, "%d%s", s->settings.volume, "%");
  float text_w = ImGui::CalcTextSize(value).x;
  float text_y = slot.y + std::max(0.0f, (30.0f - ImGui::GetTextLineHeight()) * 0.5f);
  // Centres the text in the 74 wide slot: a value 30 wide starts 22 pixels in. The lower bound of
  // 0 makes a wider text start at the slot's left edge rather than run back over the "-" button.
  ImGui::SetCursorScreenPos(ImVec2(slot.x + std::max(0.0f, (74.0f - text_w) * 0.5f), text_y));
  ImGui::TextUnformatted(value);
  ImGui::SameLine();
  ImGui::SetCursorScreenPos(ImVec2(slot.x + 80.0f, slot.y));
  if (ImGui::Button("+", ImVec2(32, 30))) launcher_adjust_volume(s, 5);
  section_tooltip("Adjust the game's output volume.");
  ImGui::PopID();
}

// An empty stored name stands for the system default, which is chosen by passing null. Choosing a
// listed device passes its name, not its index.
void audio_device_row(LauncherState *s, const LauncherTheme *theme) {
  ui_row_label("Output device", theme, 0.0f);
  ImGui::SetNextItemWidth(-FLT_MIN);
  const char *stored = s->settings.audio_device;
  if (ImGui::BeginCombo("##audiodev", launcher_audio_device_label(s))) {
    if (ImGui::Selectable("(system default)", stored[0] == '\0')) launcher_set_audio_device(s, nullptr);
    for (int i = 0; i < s->audio_device_count; ++i) {
      const char *name = s->audio_devices ? s->audio_devices[i] : nullptr;
      // An empty name would look the same as the stored default, so such entries are left out. The
      // index pushed as id keeps two devices with equal names apart.
      if (!name || !name[0]) continue;
      ImGui::PushID(i);
      if (ImGui::Selectable(name, std::strcmp(name, stored) == 0)) launcher_set_audio_device(s, name);
      ImGui::PopID();
    }
    ImGui::EndCombo();
  }
}

void audio_msu1_row(LauncherState *s, const LauncherTheme *theme) {
  bool on = s->settings.msu1_enabled != 0;
  if (ImGui::Checkbox("Enable MSU-1 music", &on)) launcher_toggle_msu1(s);
  if (s->msu1_note && s->msu1_note[0]) {
    ImGui::SameLine(0.0f, 6.0f);
    ImGui::TextColored(theme->highlight, "(?)");
    section_tooltip(s->msu1_note, false, false, 360.0f);
  }
  ImGui::SameLine(0.0f, 14.0f);
  const float spacing = theme->spacing;
  // Room for the folder text once the 78 wide Browse button and one spacing are taken off, at
  // least 50. With 400 left and a spacing of 8 the path gets 314.
  float fit = std::max(50.0f, ImGui::GetContentRegionAvail().x - 78.0f - spacing);
  char shown[192];
  ui_fit_text(s->settings.msu1_dir[0] ? s->settings.msu1_dir : "(not set)", fit, shown, sizeof shown);
  ImGui::TextColored(theme->muted, "%s", shown);
  section_right_edge(78.0f);
  // The callback keeps its own copy of the pointer `s`, so the state must live until the request
  // is answered. A null path leaves the stored folder alone.
  if (ImGui::Button("Browse##msu1", ImVec2(78, 30)))
    picker_choose_folder_request(s, "Select MSU-1 music folder", [s](const char *path) {
      if (path) launcher_set_msu1_dir(s, path);
    });
}

}  // namespace

void launcher_draw_audio(LauncherState *s, const LauncherTheme *theme) {
  ui_section_header("AUDIO");
  if (!(s->profile && s->profile->fixed_audio_rate)) {
    section_cycle_row(s, theme, "Sample rate", "sample_rate", launcher_cycle_sample_rate, launcher_sample_rate_label);
    section_tooltip("Choose the host audio output sample rate. Game and music speed stay unchanged.");
  }
  audio_volume_row(s, theme);
  if (s->audio_device_count >= 1) audio_device_row(s, theme);
  if (s->hq_spu_supported) {
    // A checkbox square is one frame height wide, so this width puts it at the right edge.
    ui_row_label_tip("High-quality SPU", theme, ImGui::GetFrameHeight());
    bool on = s->settings.hq_spu != 0;
    if (ImGui::Checkbox("##spuhq", &on)) launcher_toggle_hq_spu(s);
    section_tooltip(
        "Enhance supported SPU voices after verification. CD/XA movie audio immediately uses the full original mix; "
        "other unsupported mixes fall back after verification. No extra delay is added.");
  }
  if (s->msu1_offered) audio_msu1_row(s, theme);
  if (s->language_count >= 1) {
    ImGui::Dummy(ImVec2(0.0f, 6.0f));
    ui_section_header("LOCALIZATION");
    section_cycle_row(s, theme, "Language", "language", launcher_cycle_language, launcher_language_label);
  }
}

void launcher_page_audio(LauncherState *s, const LauncherTheme *theme) {
  // The frame grows when an optional row can appear or the cards are not fixed; otherwise the
  // opposite flag is passed. The frame is ended even if begin returned false and nothing was
  // drawn.
  bool grows = s->hq_spu_supported || s->language_count >= 1 || s->audio_device_count >= 1 || launcher_cards_fixed == 0;
  if (section_frame_begin("audio", grows, !grows)) launcher_draw_audio(s, theme);
  section_frame_end();
}
