/*
 * Lays out the launcher's section table and answers which of its rows a given state shows.
 * launcher_section_shown is the gate: it rejects the closing row, then calls the row's test if
 * there is one. The tests take the state as const, so they suit being run each frame, and they
 * give false for a null state.
 */
#include "launcher_pages/sections/section_registry.h"

#include "launcher_pages/settings/launcher_bios.h"
#include "launcher_pages/settings/launcher_options.h"
#include "launcher_pages/settings/launcher_saves.h"
#include "launcher_pages/sections/sections_controllers.h"

// The array has room for the twelve sections and the end row, so a new section also needs
// kLauncherSectionCount raised; one row too many does not compile.
const LauncherSection launcher_section_registry[kLauncherSectionCount + 1] = {
    {"game", 0, 0, nullptr, launcher_page_game},
    {"controller", 0, 1, nullptr, launcher_page_controller},
    {"identity", 0, 1, launcher_page_identity_visible, launcher_page_identity},
    {"save", 0, 2, launcher_page_save_visible, launcher_page_save},
    {"tpak", 0, 1, launcher_page_tpak_visible, launcher_page_tpak},
    {"video", 1, 0, nullptr, launcher_page_video},
    {"audio", 1, 1, nullptr, launcher_page_audio},
    {"input", 1, 1, launcher_page_input_visible, launcher_page_input},
    {"system", 1, 1, launcher_page_system_visible, launcher_page_system},
    {"solar", 1, 1, launcher_page_solar_visible, launcher_page_solar},
    {"hotkeys", 1, 2, nullptr, launcher_page_hotkeys},
    {"controller_config", 2, 2, nullptr, launcher_page_controller_config},
    {nullptr, 0, 0, nullptr, nullptr},
};

bool launcher_section_shown(const LauncherSection *row, const LauncherState *s) {
  if (!row || !row->id) return false;
  return !row->visible || row->visible(s);
}

bool launcher_page_identity_visible(const LauncherState *s) { return s && s->identity_supported; }

// Mode 2 shows the page outright, mode 1 just when a battery save is supported, and other modes or
// a missing profile hide it.
bool launcher_page_save_visible(const LauncherState *s) {
  if (!s || !s->profile) return false;
  if (s->profile->save_mode == 2) return true;
  if (s->profile->save_mode == 1) return s->battery_save_supported != 0;
  return false;
}

// Pak support alone is not enough: with zero ports, the loop finds nothing and the section stays
// hidden.
bool launcher_page_tpak_visible(const LauncherState *s) {
  if (!s || !s->pak_supported) return false;
  const int ports = launcher_port_count(s);
  for (int p = 0; p < ports; p++) {
    // A port counts when its accessory kind has a card body to draw.
    if (launcher_pak_body(s, p)) return true;
  }
  return false;
}

bool launcher_page_input_visible(const LauncherState *s) {
  if (!s) return false;
  return launcher_multitap_offered(s) || launcher_multitap_analog_offered(s) || launcher_stylus_offered(s);
}

bool launcher_page_system_visible(const LauncherState *s) { return s && launcher_system_page_visible(s); }

bool launcher_page_solar_visible(const LauncherState *s) { return s && s->solar_supported; }
