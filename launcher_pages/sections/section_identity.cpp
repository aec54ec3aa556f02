// The ONLINE section: the player name other players see.
#include <imgui.h>

#include "launcher_pages/sections/launcher_theme.h"
#include "launcher_pages/sections/launcher_widgets.h"
#include "launcher_pages/sections/section_frame.h"
#include "launcher_pages/sections/section_registry.h"

// Draws the name field and an optional note inside one section frame, with the input editing
// s->nickname in place and no separate save step here. A null state draws an empty frame, a null
// theme falls back to the one in use, and the frame is ended in every case.
void launcher_page_identity(LauncherState *s, const LauncherTheme *theme) {
  if (section_frame_begin("identity", true) && s) {
    if (!theme) theme = launcher_theme_in_use();
    const float w = ImGui::GetContentRegionAvail().x;
    ui_section_header("ONLINE");
    ImGui::TextUnformatted("Player name");
    ImGui::SetNextItemWidth(w);
    ImGui::InputTextWithHint("##identity_name", "console default", s->nickname, sizeof s->nickname);
    if (ImGui::IsItemHovered())
      ImGui::SetTooltip("%s", "The name other players see online (the console nickname). Leave empty for the default.");
    if (s->identity_note && s->identity_note[0]) {
      ImGui::Dummy(ImVec2(0.0f, 4.0f));
      ImGui::PushStyleColor(ImGuiCol_Text, theme->muted);
      // Wrap position is window-local, so the cursor's X is added to the width measured earlier.
      ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + w);
      ImGui::TextUnformatted(s->identity_note);
      ImGui::PopTextWrapPos();
      ImGui::PopStyleColor();
    }
  }
  section_frame_end();
}
