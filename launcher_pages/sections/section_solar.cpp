// The SOLAR SENSOR section: the light source of a cartridge solar sensor,
// either a fixed level or the live sunlight at a postal code and country.
#include <algorithm>
#include <cstdio>

#include <imgui.h>

#include "launcher_pages/settings/launcher_options.h"
#include "launcher_pages/sections/launcher_theme.h"
#include "launcher_pages/sections/launcher_widgets.h"
#include "launcher_pages/sections/section_frame.h"
#include "launcher_pages/sections/section_rows.h"
#include "launcher_pages/sections/sections_settings.h"

namespace {

// Edit view state of the two location fields, kept until Save, Enter or Cancel.
bool zip_editing = false;
// Room for 15 bytes and the terminator, while `country_buffer` takes 7 and its terminator. A
// longer stored value is cut to fit when "Edit" copies it in.
char zip_buffer[16];
bool country_editing = false;
char country_buffer[8];

void row_label(const LauncherTheme *theme, const char *label) {
  ImGui::AlignTextToFramePadding();
  ImGui::TextColored(theme->muted, "%s", label);
}

// One location row: the stored text with "Edit", or the field with "Save"
// and "Cancel" while editing.
struct LocationRow {
  const char *label;
  const char *field_id;
  // ImGui derives a widget's ID from its label, so the two rows need different ones: "Save" and
  // "Save##cc" look alike on screen but stay separate buttons.
  const char *save_id, *cancel_id, *edit_id;
  const char *missing;
  float min_width;
  // `editing` and `buffer` point at the file-level state above, because the row itself is rebuilt
  // each frame and could not keep half-typed text.
  bool *editing;
  char *buffer;
  size_t buffer_size;
  const char *stored;
  void (*store)(LauncherState *, const char *);
};

// Draws one of two layouts, chosen by `*row.editing`. Typing changes only `row.buffer`; the
// setting changes when `row.store` runs. With 400 pixels left after the label and a spacing of 8,
// the field gets 400 - 156 - 16 = 228, where 156 is the two 78-pixel buttons.
void location_row(LauncherState *s, const LauncherTheme *theme, const LocationRow &row) {
  const float spacing = theme->spacing;
  row_label(theme, row.label);
  ImGui::SameLine(0.0f, theme->label_gap);
  if (*row.editing) {
    // The field takes what the label and the two buttons leave.
    ImGui::SetNextItemWidth(std::max(row.min_width, ImGui::GetContentRegionAvail().x - 156.0f - 2.0f * spacing));
    // With this flag InputText returns true when Enter is pressed, not on every edit, so a partly
    // typed value is not stored.
    bool enter = ImGui::InputText(row.field_id, row.buffer, row.buffer_size, ImGuiInputTextFlags_EnterReturnsTrue);
    ImGui::SameLine(0.0f, spacing);
    bool save = ImGui::Button(row.save_id, ImVec2(78, 28));
    ImGui::SameLine(0.0f, spacing);
    bool cancel = ImGui::Button(row.cancel_id, ImVec2(78, 28));
    if (enter || save) {
      // The text is passed on as typed, even when the field is empty.
      row.store(s, row.buffer);
      *row.editing = false;
    } else if (cancel) {
      *row.editing = false;
    }
    return;
  }
  if (row.stored[0])
    ImGui::TextColored(theme->text, "%s", row.stored);
  else
    ImGui::TextColored(theme->muted, "%s", row.missing);
  section_right_edge(78.0f);
  if (ImGui::Button(row.edit_id, ImVec2(78, 28))) {
    // Refilling from the stored value drops whatever a cancelled edit left in the buffer.
    std::snprintf(row.buffer, row.buffer_size, "%s", row.stored);
    *row.editing = true;
  }
}

// `selected` is a copy that a click cannot change during the call, so the two colours pushed are
// matched by the two popped.
void source_button(const LauncherTheme *theme, const char *label, bool selected, int fixed, LauncherState *s,
                   const char *tip) {
  if (selected) {
    ImGui::PushStyleColor(ImGuiCol_Button, theme->highlight);
    ImGui::PushStyleColor(ImGuiCol_Text, theme->highlight_text);
  }
  if (ImGui::Button(label, ImVec2(96, 28))) launcher_set_solar_fixed(s, fixed);
  if (selected) ImGui::PopStyleColor(2);
  section_tooltip(tip);
}

}  // namespace

void launcher_draw_solar(LauncherState *s, const LauncherTheme *theme) {
  ui_section_header("SOLAR SENSOR");
  // Read once per frame: a click on either source button changes the layout below from the next
  // frame on.
  const bool fixed = s->settings.solar_fixed != 0;
  row_label(theme, "Light source");
  section_right_edge(2.0f * 96.0f + ImGui::GetStyle().ItemSpacing.x);
  // Only the part from "###" on makes the ID, so the button keeps its identity when the check mark
  // comes or goes.
  source_button(theme, fixed ? "Live###solar_live" : "Live \xE2\x9C\x93###solar_live", !fixed, 0, s,
                "Read the current sunlight where you are.");
  ImGui::SameLine();
  source_button(theme, fixed ? "Fixed \xE2\x9C\x93###solar_fixed" : "Fixed###solar_fixed", fixed, 1, s,
                "Hold a chosen level. Makes no network request.");

  if (fixed) {
    ImGui::Dummy(ImVec2(0.0f, 4.0f));
    row_label(theme, "Level");
    section_right_edge(200.0f);
    ImGui::SetNextItemWidth(200.0f);
    // Clamps a local copy. A stored 12 shows as 8 and stays 12 until the slider is moved.
    int level = std::clamp(static_cast<int>(s->settings.solar_level), 0, 8);
    if (ImGui::SliderInt("##solarlevel", &level, 0, 8, "%d / 8")) launcher_set_solar_level(s, level);
    // The location rows are not drawn in fixed mode, but an edit left open keeps its flag and text
    // and reappears once Live is chosen.
    return;
  }

  ImGui::Dummy(ImVec2(0.0f, 4.0f));
  location_row(s, theme,
               {"Postal code", "##solarzip", "Save", "Cancel", "Edit", "(not set \xE2\x80\x94 sensor stays dark)", 80.0f,
                &zip_editing, zip_buffer, sizeof zip_buffer, s->settings.solar_postal_code,
                launcher_set_solar_postal_code});
  ImGui::Dummy(ImVec2(0.0f, 4.0f));
  location_row(s, theme,
               {"Country", "##solarcc", "Save##cc", "Cancel##cc", "Edit##cc", "us", 60.0f, &country_editing,
                country_buffer, sizeof country_buffer, s->settings.solar_country, launcher_set_solar_country});
  ImGui::Dummy(ImVec2(0.0f, 4.0f));
  row_label(theme, "Full sun");
  section_right_edge(200.0f);
  ImGui::SetNextItemWidth(200.0f);
  // Zero or a negative value means unset and shows as 900; nothing is stored until the slider
  // moves.
  int full = s->settings.solar_full_sun < 1 ? 900 : s->settings.solar_full_sun;
  if (ImGui::SliderInt("##solarfullsun", &full, 300, 1200, "%d W/m\xC2\xB2")) launcher_set_solar_full_sun(s, full);
  section_tooltip("Irradiance that reads as a full gauge. Lower it in winter or at high latitude.");
}

void launcher_page_solar(LauncherState *s, const LauncherTheme *theme) {
  // The end call below runs whether or not the frame's begin returned true.
  if (section_frame_begin("solar", true)) launcher_draw_solar(s, theme);
  section_frame_end();
}
