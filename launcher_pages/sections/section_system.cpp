// The SYSTEM section: the BIOS file, the required-BIOS row and status, and
// the PlayStation's OpenBIOS and FMV optimisation buttons.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <imgui.h>

#include "launcher_pages/settings/launcher_bios.h"
#include "launcher_pages/settings/launcher_options.h"
#include "launcher_pages/settings/launcher_picker.h"
#include "launcher_pages/sections/launcher_theme.h"
#include "launcher_pages/sections/launcher_widgets.h"
#include "launcher_pages/sections/section_frame.h"
#include "launcher_pages/sections/section_rows.h"
#include "launcher_pages/sections/sections_settings.h"

namespace {

// The BIOS path (text colour) or the stand-in text (muted), fitted to `room`.
void bios_value(const LauncherState *s, const LauncherTheme *theme, const char *missing, float room) {
  // An empty path decides both the wording and the colour, so the two cannot disagree.
  const char *path = s->settings.bios_path;
  char shown[512];
  ui_fit_text(path[0] ? path : missing, room, shown, sizeof shown);
  ImGui::TextColored(path[0] ? theme->text : theme->muted, "%s", shown);
}

// Clearing is a selection of the empty path, so it takes the same route as a picked file.
void clear_bios(LauncherState *s) { launcher_select_bios(s, ""); }

}  // namespace

// Builds one open-file request and hands it to the picker. The result comes back through
// `on_done`, not as a return value, so callers cannot expect a new path when this returns.
void pick_bios_file(LauncherState *s, const char *title, int request) {
  (void)request;
  PickerRequest req = picker_request_create(kPickerOpenFile);
  req.title = title && title[0] ? title : "Select BIOS file";
  // The host's patterns need both a pointer and a positive count; otherwise the two default
  // patterns apply. A missing description falls back separately, so host patterns can appear under
  // "BIOS image".
  if (s->bios_patterns && s->bios_pattern_count > 0) {
    req.patterns = picker_patterns(s->bios_patterns, s->bios_pattern_count);
    req.filter_description = s->bios_filter && s->bios_filter[0] ? s->bios_filter : "BIOS image";
  } else {
    req.patterns = {"*.bin", "*.rom"};
    req.filter_description = "BIOS image (.bin .rom)";
  }
  // With no BIOS chosen the default path is left as the request was created.
  if (s->settings.bios_path[0]) req.default_path = s->settings.bios_path;
  // The callback holds only the state pointer, so the state must still exist when the picker
  // answers. A null path leaves the current selection alone.
  req.on_done = [s](const char *path) {
    if (path) launcher_select_bios(s, path);
  };
  picker_run(s, &req);
  picker_request_reset(&req);
}

// Draws the row for a BIOS the host names in `bios_label`: the value, the picker button, a status
// line and, for a chosen file, "Clear". The name is reused in the picker title, the status and the
// tooltip.
void launcher_draw_bios_row(LauncherState *s, const LauncherTheme *theme) {
  const float spacing = theme->spacing;
  const char *name = ui_text(s->bios_label);
  float width = ImGui::GetContentRegionAvail().x;
  ImGui::AlignTextToFramePadding();
  ImGui::TextColored(theme->muted, "%s", "BIOS");
  ImGui::SameLine(0.0f, theme->label_gap);
  bios_value(s, theme, s->bios_ok ? "Found automatically" : "Not selected", std::max(50.0f, width - 120.0f - spacing));
  section_right_edge(120.0f);
  if (ImGui::Button("Select BIOS...", ImVec2(120, 34))) {
    char title[160];
    std::snprintf(title, sizeof title, "Select %s", name);
    pick_bios_file(s, title, 1);
  }
  // Both flags count: a BIOS that is present but rejected is shown in the warning colour.
  const bool good = s->bios_ok && !s->bios_rejected;
  char status[320];
  // A message from the state replaces the generic status. The precision caps it at 255 bytes,
  // which fits the 320-byte buffer.
  if (s->bios_message[0])
    std::snprintf(status, sizeof status, "%.255s", s->bios_message);
  else
    std::snprintf(status, sizeof status, "%s %s", name, s->bios_ok ? "OK" : "required");
  ImGui::PushStyleColor(ImGuiCol_Text, good ? theme->good : theme->warning);
  ImGui::TextWrapped("%s", status);
  ImGui::PopStyleColor();
  // A BIOS found automatically has no stored path, so there is nothing to clear and the button is
  // left out.
  if (s->settings.bios_path[0]) {
    if (ImGui::Button("Clear", ImVec2(0, 34))) clear_bios(s);
    char tip[256];
    std::snprintf(tip, sizeof tip, "Forget this file and look for %s automatically (beside the game, then in bios/).",
                  name);
    section_tooltip(tip);
  }
}

// Chooses between two layouts. A host that sets `bios_label` gets only the required-BIOS row;
// otherwise the profile decides the wording and the extra buttons. Both exits must pop the item
// spacing pushed here.
void launcher_draw_system(LauncherState *s, const LauncherTheme *theme) {
  ui_section_header("SYSTEM");
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(14.0f, 8.0f));
  if (s->bios_label && s->bios_label[0]) {
    launcher_draw_bios_row(s, theme);
    ImGui::PopStyleVar();
    return;
  }
  const bool gba = launcher_profile_is(s, "gba");
  const bool psx = launcher_profile_is(s, "psx");
  // Taken before the buttons are drawn, so the rest of this frame uses one answer even if a click
  // changes the path.
  const bool has_path = s->settings.bios_path[0] != '\0';
  const float spacing = theme->spacing;
  float width = ImGui::GetContentRegionAvail().x;
  ImGui::AlignTextToFramePadding();
  ImGui::TextColored(theme->muted, "%s", "BIOS");
  ImGui::SameLine(0.0f, theme->label_gap);
  bios_value(s, theme, gba ? "Retail GBA BIOS required" : "OpenBIOS", std::max(50.0f, width - 96.0f - spacing));
  section_right_edge(96.0f);
  if (ImGui::Button("Browse", ImVec2(96, 34)))
    pick_bios_file(s, gba ? "Select Game Boy Advance BIOS (gba_bios.bin)" : "Select BIOS file", 1);

  // The PlayStation profile gets this block even without a path, for its OpenBIOS and FMV buttons;
  // other profiles need a path to clear.
  if (psx || has_path) {
    // The label's width plus the gap after it places the buttons under the BIOS value instead of
    // under the label.
    const float indent = theme->label_gap + ImGui::CalcTextSize("BIOS").x;
    ImGui::SetCursorPosX(ImGui::GetCursorPosX() + indent);
    // The group takes the indented position as its line start, so the later rows keep the indent
    // without setting it again.
    ImGui::BeginGroup();
    if (psx) {
      // Begin and end are called in both cases; passing false simply leaves the button enabled.
      ImGui::BeginDisabled(!has_path);
      if (ImGui::Button("Use OpenBIOS", ImVec2(0, 34))) clear_bios(s);
      ImGui::EndDisabled();
      section_tooltip(has_path ? "Switch to bundled OpenBIOS (no rebuild)." : "OpenBIOS is already selected.", false,
                      true);
      if (s->fmv_optimize_supported) {
        ImGui::Dummy(ImVec2(0.0f, 14.0f));
        ImGui::PushStyleColor(ImGuiCol_Text, theme->muted);
        ImGui::TextWrapped(
            "Train this PC on the intro FMV, then rebuild with profile-guided optimization. Safe for rollback netplay "
            "\xE2\x80\x94 each peer may optimize independently.");
        ImGui::PopStyleColor();
        ImGui::Dummy(ImVec2(0.0f, 8.0f));
        // A size text of "--" counts as no disc even when a ROM is marked as selected.
        const bool no_disc = !s->rom_selected || std::strcmp(s->size_text, "--") == 0;
        const bool disabled = no_disc || s->build_job_running;
        ImGui::BeginDisabled(disabled);
        if (ImGui::Button("Optimize FMV Playback", ImVec2(0, 34))) launcher_request_fmv_optimize(s);
        ImGui::EndDisabled();
        const char *tip = "Instrument \xE2\x86\x92 play intro (~3 min) \xE2\x86\x92 rebuild with PGO. Uses existing "
                          "generated C (no setup wizard).";
        // A running job is named first, even if the disc is missing too, so the tooltip gives one
        // reason at a time.
        if (disabled) tip = s->build_job_running ? "A build job is already running." : "Select a disc image first.";
        section_tooltip(tip, false, true);
      }
    } else {
      if (ImGui::Button("Clear", ImVec2(0, 34))) clear_bios(s);
      section_tooltip(gba ? "Remove this selection. A retail GBA BIOS is required before the game can launch."
                          : "Stop using this BIOS and go back to the one included with this build.");
    }
    ImGui::EndGroup();
  }
  ImGui::PopStyleVar();
}

void launcher_page_system(LauncherState *s, const LauncherTheme *theme) {
  // The frame is ended below even when its content is skipped.
  if (section_frame_begin("system", true)) launcher_draw_system(s, theme);
  section_frame_end();
}
