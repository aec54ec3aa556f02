// The HOTKEYS section: one cell per host command the console offers, with the
// command's name and a button that shows its binding and starts a capture.
#include <algorithm>
#include <cstdio>

#include <imgui.h>

#include "launcher_pages/settings/launcher_options.h"
#include "launcher_pages/sections/launcher_theme.h"
#include "launcher_pages/sections/launcher_widgets.h"
#include "launcher_pages/sections/section_frame.h"
#include "launcher_pages/sections/section_rows.h"
#include "launcher_pages/sections/sections_settings.h"

// Turns the console's abilities into a bit mask of host commands and draws one table cell for each
// set bit. The draw function fetches the mask once, measures the widest offered name, picks a
// column count from the free width, then walks the bits in order. A click passes the bit to
// launcher_capture_hotkey, and s->capture decides which button shows the prompt. A null state
// yields an empty mask, so no cell is drawn.
uint32_t launcher_hotkeys_offered(const LauncherState *s) {
  if (!s) return 0;
  uint32_t mask = s->profile ? s->profile->hotkey_mask : 0x7FFu;  // bits 0..10 without a profile
  if (s->solar_supported) mask |= (1u << 11) | (1u << 12) | (1u << 13);
  if (s->launcher_hotkey_supported) mask |= 1u << 16;
  // Drops bits at or above kLauncherHotkeys, because each remaining bit is later used as an index
  // into hotkey_labels.
  return mask & ((1u << kLauncherHotkeys) - 1);
}

// Gives one column per full 280 pixels, held to 1..3: 600 gives 2, 200 gives 1, 1000 gives 3. The
// negated test also catches NaN before the cast.
int launcher_hotkey_columns(float content_width) {
  if (!(content_width > 0.0f)) return 1;
  int columns = static_cast<int>(content_width / 280.0f);
  return std::clamp(columns, 1, 3);
}

void launcher_draw_hotkeys(LauncherState *s, const LauncherTheme *theme) {
  ui_section_header("HOTKEYS");
  uint32_t offered = launcher_hotkeys_offered(s);
  float widest = 0.0f;
  for (int bit = 0; bit < kLauncherHotkeys; ++bit)
    if (offered & (1u << bit)) widest = std::max(widest, ImGui::CalcTextSize(launcher_hotkey_name(bit)).x);
  int columns = launcher_hotkey_columns(ImGui::GetContentRegionAvail().x);
  if (!ImGui::BeginTable("hk", columns)) return;
  for (int bit = 0; bit < kLauncherHotkeys; ++bit) {
    if (!(offered & (1u << bit))) continue;
    ImGui::TableNextColumn();
    ImGui::PushID(bit);
    float cell_x = ImGui::GetCursorScreenPos().x;
    ImGui::AlignTextToFramePadding();
    ImGui::TextColored(theme->muted, "%s", launcher_hotkey_name(bit));
    ImGui::SameLine();
    // Every button starts at the widest name plus 16, so buttons line up whatever the length of
    // their own name.
    ImGui::SetCursorScreenPos(ImVec2(cell_x + widest + 16.0f, ImGui::GetCursorScreenPos().y));
    bool listening = s->capture.hotkey && s->capture.hotkey_action == bit;
    const char *label = s->hotkey_labels[bit][0] ? s->hotkey_labels[bit] : "(unbound)";
    char text[48];
    // At most 31 label characters plus the 8-character suffix and terminator fit in 48 bytes, so
    // the suffix is never cut.
    std::snprintf(text, sizeof text, "%.31s##hotkey", listening ? "[ press... ]" : label);
    if (listening) ImGui::PushStyleColor(ImGuiCol_Button, theme->highlight);
    if (ImGui::Button(text, ImVec2(130.0f, 0.0f))) launcher_capture_hotkey(s, bit);
    // Tests the value taken before the click, so a capture started by this button cannot unbalance
    // the colour stack.
    if (listening) ImGui::PopStyleColor();
    ImGui::PopID();
  }
  ImGui::EndTable();
}

void launcher_page_hotkeys(LauncherState *s, const LauncherTheme *theme) {
  if (section_frame_begin("hotkeys", true)) launcher_draw_hotkeys(s, theme);
  section_frame_end();
}
