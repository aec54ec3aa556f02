// Players, controller ports, input sources, pad modes and the starters of a
// binding capture.
#include <cstring>

#include "launcher_pages/settings/launcher_options.h"

namespace {

int clampi(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }

bool profile_has_pad_modes(const LauncherState *s) {
  return s->profile && s->profile->pad_modes && s->profile->pad_mode_count >= 1;
}

}  // namespace

bool launcher_profile_is_psx(const LauncherState *s) {
  if (!s) return false;
  return s->profile && s->profile->id && memcmp(s->profile->id, "psx", 4) == 0;
}

int launcher_port_count(const LauncherState *s) {
  if (!s) return 0;
  int b = s->player_count > 0 ? (s->player_count < 8 ? s->player_count : 8) : 1;
  if (launcher_profile_is_psx(s) && s->player_count > 2 && !s->settings.multitap && b > 2) b = 2;
  if (s->profile && s->profile->fixed_ports) return clampi(b, 0, 4);
  return clampi(b < s->host_port_count ? b : s->host_port_count, 0, 4);
}

int launcher_player_slots(const LauncherState *s) {
  if (!s) return 0;
  if (s->player_count <= 0) return 1;
  if (launcher_profile_is_psx(s) && s->player_count > 2 && !s->settings.multitap) return 2;
  return s->player_count < 8 ? s->player_count : 8;
}

bool launcher_multitap_offered(const LauncherState *s) {
  if (!s) return false;
  return launcher_profile_is_psx(s) && s->player_count >= 3;
}

bool launcher_multitap(const LauncherState *s) {
  if (!s) return false;
  return launcher_multitap_offered(s) && s->settings.multitap;
}

bool launcher_multitap_analog_offered(const LauncherState *s) {
  if (!s) return false;
  return launcher_multitap_offered(s) && !(!s->pad_modes_digital && s->pad_mode_policy == 2);
}

bool launcher_multitap_analog(const LauncherState *s) {
  if (!s) return false;
  return launcher_multitap_analog_offered(s) && s->settings.multitap_analog;
}

void launcher_toggle_multitap(LauncherState *s) {
  if (!s) return;
  if (!launcher_multitap_offered(s)) return;
  s->settings.multitap = s->settings.multitap ? 0 : 1;
  int slots = s->settings.multitap ? (s->player_count < 8 ? s->player_count : 8) : 2;
  if (s->selected_player >= slots) s->selected_player = slots - 1;
}

void launcher_toggle_multitap_analog(LauncherState *s) {
  if (!s) return;
  if (launcher_multitap_analog_offered(s)) s->settings.multitap_analog = s->settings.multitap_analog ? 0 : 1;
}

void launcher_set_controller_slot(LauncherState *s, int player, int type, int32_t instance_id, const char *name,
                                  const char *guid) {
  if (!s) return;
  int p = clampi(player, 0, 7);
  int t = clampi(type, 0, 2);
  s->settings.source[p] = t;
  if (t == 2) {
    s->pad_instance_id[p] = instance_id;
    s->settings.pad_instance[p] = instance_id + 1;
    launcher_text_copy(s->pad_name[p], sizeof s->pad_name[p], name && name[0] ? name : "Gamepad");
    launcher_text_copy(s->settings.pad_guid[p], sizeof s->settings.pad_guid[p], guid);
  } else {
    s->pad_instance_id[p] = 0;
    s->settings.pad_instance[p] = 0;
    s->pad_name[p][0] = 0;
    s->settings.pad_guid[p][0] = 0;
  }
  launcher_auto_pad_mode(s, p);
}

void launcher_auto_pad_mode(LauncherState *s, int player) {
  if (!s) return;
  if (!s->pad_modes_analog || !s->pad_modes_digital || profile_has_pad_modes(s)) return;
  int p = clampi(player, 0, 7);
  if (s->settings.source[p] == 1) s->settings.pad_mode[p] = 2;
  else if (s->settings.source[p] == 2) s->settings.pad_mode[p] = 1;
}

void launcher_set_pad_mode(LauncherState *s, int port, int mode) {
  if (!s) return;
  if (!s->pad_modes_analog || !s->pad_modes_digital) return;
  int p = clampi(port, 0, 1);
  if (profile_has_pad_modes(s)) {
    for (int i = 0; i < s->profile->pad_mode_count; ++i)
      if (s->profile->pad_modes[i].id == mode) {
        s->settings.pad_mode[p] = mode;
        return;
      }
    return;
  }
  if (s->settings.source[p] == 1 && mode != 2) return;
  s->settings.pad_mode[p] = mode <= 0 ? 1 : (mode > 2 ? 2 : mode);
}

void launcher_set_keyboard_mouse(LauncherState *s, int on) {
  if (!s) return;
  if (!s->keyboard_mouse_supported) return;
  s->settings.source[0] = 1;
  s->pad_instance_id[0] = 0;
  s->settings.pad_instance[0] = 0;
  s->pad_name[0][0] = 0;
  s->settings.pad_guid[0][0] = 0;
  launcher_auto_pad_mode(s, 0);
  s->settings.keyboard_mouse = on ? 1 : 0;
}

void launcher_open_controller_config(LauncherState *s, int player) {
  if (!s) return;
  s->page_request = 2;
  s->selected_player = clampi(player, 0, 7);
}

const char *launcher_controller_label(const LauncherState *s, int player) {
  if (!s) return "";
  int p = clampi(player, 0, 7);
  int t = s->settings.source[p];
  if (t == 2) {
    const char *name = s->pad_name[p];
    if (name[0] && strcmp(name, "Gamepad") != 0) return name;
    if (s->settings.pad_guid[p][0]) return s->settings.pad_guid[p];
    return "Gamepad";
  }
  if (t == 1 && p == 0 && s->keyboard_mouse_supported)
    return s->settings.keyboard_mouse ? "Keyboard + Mouse" : "Keyboard";
  return t == 1 ? "Keyboard" : "None";
}

// ---- binding captures ----

int launcher_capture_button_count(const LauncherState *s) {
  if (!s) return 0;
  if (!s->profile) return 12;
  return clampi(s->profile->button_count, 0, kLauncherRows);
}

void launcher_capture_key(LauncherState *s, int row) {
  if (!s) return;
  launcher_capture_key_column(s, row, 0);
}

void launcher_capture_key_column(LauncherState *s, int row, int column) {
  if (!s) return;
  if (row < 0 || row >= launcher_capture_button_count(s)) return;
  LauncherCapture &c = s->capture;
  c.active = 1;
  c.armed = 1;
  c.camera = 0;
  c.shortcut = 0;
  c.hotkey = 0;
  c.from_pad = 0;
  c.row = row;
  c.column = column == 1 ? 1 : 0;
}

void launcher_capture_pad(LauncherState *s, int row) {
  if (!s) return;
  launcher_capture_key(s, row);
  if (s->capture.active) s->capture.from_pad = 1;
}

void launcher_capture_shortcut(LauncherState *s, int row, int from_pad) {
  if (!s) return;
  if (row < 0 || row >= s->shortcut_count) return;
  LauncherCapture &c = s->capture;
  c.shortcut = 1;
  c.active = 1;
  c.hotkey = 0;
  c.from_pad = from_pad ? 1 : 0;
  c.row = row;
  c.column = 0;
}

void launcher_capture_camera(LauncherState *s, int action) {
  if (!s) return;
  if (action < 0 || action >= kLauncherCameraActions) return;
  LauncherCapture &c = s->capture;
  c.active = 0;
  c.from_pad = 0;
  c.hotkey = 0;
  c.camera = 1;
  c.camera_action = action;
}

void launcher_capture_hotkey(LauncherState *s, int action) {
  if (!s) return;
  if (action < 0 || action >= kLauncherHotkeys) return;
  LauncherCapture &c = s->capture;
  c.active = 0;
  c.camera = 0;
  c.hotkey = 1;
  c.hotkey_action = action;
}

bool launcher_binding_player_has_gamepad(const LauncherState *s) {
  if (!s) return false;
  int p = clampi(s->selected_player, 0, 7);
  return s->settings.source[p] == 2 && s->settings.pad_guid[p][0];
}

void launcher_map_all_bindings(LauncherState *s) {
  if (!s) return;
  if (!launcher_profile_is_psx(s)) return;
  s->capture.map_all = 1;
  s->capture.map_all_pos = 0;
  s->capture.wait_release = 0;
  if (launcher_binding_player_has_gamepad(s)) launcher_capture_pad(s, 0);
  else if (s->profile->button_count >= 1) launcher_capture_key(s, 0);
}

void launcher_reset_player_bindings(LauncherState *s, int player) {
  if (!s) return;
  if (!s->per_game_input || !s->defaults_available) return;
  int p = clampi(player, 0, 7);
  memcpy(s->settings.bindings_primary[p], s->default_bindings_primary[p], sizeof s->settings.bindings_primary[p]);
  memcpy(s->settings.bindings_secondary[p], s->default_bindings_secondary[p],
         sizeof s->settings.bindings_secondary[p]);
}

int launcher_pad_mode_button_count(const LauncherState *s, int port) {
  if (!s) return 0;
  if (!s->profile) return 12;
  int p = clampi(port, 0, 1);
  int n = s->profile->button_count;
  if (profile_has_pad_modes(s))
    for (int i = 0; i < s->profile->pad_mode_count; ++i)
      if (s->profile->pad_modes[i].id == s->settings.pad_mode[p]) {
        n = s->profile->pad_modes[i].button_count;
        break;
      }
  return clampi(n, 0, kLauncherRows);
}
