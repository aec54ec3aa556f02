// The run-ahead row of the launcher pages: a labelled combo of the depths
// offered, with a tooltip that says what each frame of depth costs.
#include <imgui.h>

#include "launcher_pages/settings/launcher_state.h"
#include "launcher_pages/sections/launcher_widgets.h"

const char kUiRunAheadTip[] =
    "Emulate ahead and show a frame from the future, so\n"
    "the game's own input lag is hidden. Each frame of depth\n"
    "costs one extra emulated frame -- start at 1.\n"
    "\n"
    "Local only: the runtime turns it off during netplay,\n"
    "where a peer's input cannot be predicted.";

void ui_run_ahead_row(LauncherState *state, const LauncherTheme *theme) {
  if (!state) return;
  const int current = state->settings.run_ahead;
  const int chosen = ui_labeled_combo("Run-ahead", theme, "##run_ahead", launcher_run_ahead_frames,
                                      int(sizeof launcher_run_ahead_frames / sizeof launcher_run_ahead_frames[0]),
                                      current);
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", kUiRunAheadTip);
  if (chosen != current) launcher_set_run_ahead(state, chosen);
}
