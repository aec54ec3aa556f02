// The INPUT section: the multitap, multitap-analog and virtual-stylus
// switches, each drawn only when the console offers it.
#include <imgui.h>

#include "launcher_pages/settings/launcher_options.h"
#include "launcher_pages/sections/launcher_theme.h"
#include "launcher_pages/sections/launcher_widgets.h"
#include "launcher_pages/sections/section_frame.h"
#include "launcher_pages/sections/section_rows.h"
#include "launcher_pages/sections/sections_settings.h"

// Draws up to three checkboxes, each behind its own launcher_*_offered test, so an unsupported
// switch takes no space. Each checkbox edits a local copy of the current value, and a click is
// passed on through a toggle function that changes the state. The page function wraps the drawing
// in a frame and ends it even when the body is skipped.
void launcher_draw_input(LauncherState *s, const LauncherTheme *theme) {
  ui_section_header("INPUT");
  bool drawn = false;
  // Adds spacing before each switch except the first one drawn, whichever that is, so hidden
  // switches leave no stray gap.
  auto gap = [&] {
    if (drawn) ImGui::Dummy(ImVec2(0.0f, theme->spacing));
    drawn = true;
  };
  if (launcher_multitap_offered(s)) {
    gap();
    bool on = launcher_multitap(s);
    // The toggle flips rather than sets, so it is called only while the checkbox and the stored
    // value differ.
    if (ImGui::Checkbox("Multitap", &on) && on != launcher_multitap(s)) launcher_toggle_multitap(s);
    section_tooltip(
        "Enable SCPH-1070 multitap for 3+ player seats. Off limits Play Local to two native controller ports. "
        "Netplay lobbies with 3 or more players always use multitap.",
        true, false, 320.0f);
  }
  if (launcher_multitap_analog_offered(s)) {
    gap();
    bool on = launcher_multitap_analog(s);
    if (ImGui::Checkbox("Multitap analog (hack)", &on) && on != launcher_multitap_analog(s))
      launcher_toggle_multitap_analog(s);
    section_tooltip(
        "Allow DualShock sticks on multitap tap seats (not faithful \xE2\x80\x94 many titles expect digital taps). "
        "Saved to game.toml / settings. Netplay hosts can enforce this for the lobby.",
        true, false, 320.0f);
  }
  if (launcher_stylus_offered(s)) {
    gap();
    bool on = launcher_stylus_on(s);
    if (ImGui::Checkbox("Virtual Stylus", &on) && on != launcher_stylus_on(s)) launcher_toggle_stylus(s);
  }
}

void launcher_page_input(LauncherState *s, const LauncherTheme *theme) {
  if (section_frame_begin("input", true)) launcher_draw_input(s, theme);
  section_frame_end();
}
