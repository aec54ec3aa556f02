// The binding layer of `LauncherState`: each console profile's key and
// gamepad stores behind the display texts, key changes, resets and the
// remembered gamepads.
#include "launcher_pages/bindings/launcher_binds.h"

#include <SDL.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "launcher_pages/bindings/binds.h"
#include "launcher_pages/bindings/gb_prefs.h"
#include "launcher_pages/bindings/generic_keys.h"
#include "launcher_pages/bindings/genesis_settings.h"
#include "launcher_pages/formats/ini_lines.h"
#include "launcher_pages/settings/launcher_options.h"
#include "launcher_pages/bindings/n64_cfg.h"
#include "launcher_pages/bindings/nes_keys.h"
#include "launcher_pages/bindings/psx_keys.h"

namespace {

// A missing profile or id gives empty text, so is() can compare without a null check; no console
// branch matches then and the code falls through to the generic keys.
const char *profile_id(const LauncherState *s) { return s->profile && s->profile->id ? s->profile->id : ""; }
bool is(const LauncherState *s, const char *id) { return strcmp(profile_id(s), id) == 0; }
bool is_gb(const LauncherState *s) { return is(s, "gb") || is(s, "gbc"); }

// Player numbers are 1-based here while the arrays are 0-based, so this check has to come before
// any player - 1 index.
bool player_ok(int player) { return player >= 1 && player <= kLauncherPlayers; }

// The player must already have passed player_ok; nothing is checked here.
const char *guid_of(const LauncherState *s, int player) { return s->settings.pad_guid[player - 1]; }

// An empty name and the bare word "Gamepad" both count as having no name, so a stored or fallback
// name may replace them.
bool is_plain_gamepad_name(const char *name) { return !name[0] || strcmp(name, "Gamepad") == 0; }

// The length is fixed at 32, so each label buffer passed in must hold at least 32 bytes.
void key_text(int32_t key, char *out) { binds_key_text(key, out, 32); }

// Rows of the generic key table shown for players 1 and 2.
const int kGenericRowsGba[10] = {8, 9, 10, 11, 0, 1, 4, 5, 6, 7};
// Entry i is the row of the generic table shown on page row i. Page row 6 shows table row 2 here
// but table row 4 on the GBA, whose list leaves out rows 2 and 3.
const int kGenericRows[12] = {8, 9, 10, 11, 0, 1, 2, 3, 4, 5, 6, 7};

// Kind 1 shows SDL's button name and kind 2 its axis name with the direction's sign, so axis 0
// with direction -1 reads "leftx-". A number SDL has no name for becomes "(unbound)" for a button,
// but "axis" plus the sign for an axis.
void genesis_pad_text(const char *path, int player, int row, char *out) {
  int32_t kind = 0, number = 0, direction = 0;
  genesis_pad_get(path, player, row, &kind, &number, &direction);
  if (kind == 1) {
    const char *n = SDL_GameControllerGetStringForButton(static_cast<SDL_GameControllerButton>(number));
    snprintf(out, 32, "%s", n && n[0] ? n : "(unbound)");
  } else if (kind == 2) {
    const char *n = SDL_GameControllerGetStringForAxis(static_cast<SDL_GameControllerAxis>(number));
    snprintf(out, 32, "%s%c", n && n[0] ? n : "axis", direction < 0 ? '-' : '+');
  } else {
    snprintf(out, 32, "(unbound)");
  }
}

}  // namespace

// Copies the bindings from the profile's own store into the label arrays of one player. Each
// console branch returns, so the generic key table at the end serves only the profiles not named
// before it. A player or profile that a branch skips keeps its old texts.
void binds_refresh_labels(LauncherState *s, int player) {
  if (!s) return;
  if (!player_ok(player)) return;
  int p = player - 1;
  if (is(s, "psx")) {
    const char *path = binds_keys_file("keybinds.ini");
    for (int row = 0; row < kLauncherRows; ++row) {
      key_text(psx_keys_get(path, p, row, 0), s->key_labels[p][row]);
      key_text(psx_keys_get(path, p, row, 1), s->key2_labels[p][row]);
      binds_psx_pad_label(guid_of(s, player), row, s->pad_labels[p][row], sizeof s->pad_labels[p][row]);
    }
    return;
  }
  if (is(s, "nes")) {
    // With per-game input the key file is not the source of the bindings on show, so the labels
    // stay untouched.
    if (s->per_game_input) return;
    const char *path = binds_keys_file("keybinds.ini");
    for (int row = 0; row < kNesButtons; ++row) key_text(nes_keys_get(path, p, row), s->key_labels[p][row]);
    return;
  }
  if (is(s, "genesis")) {
    const char *path = binds_keys_file("settings.ini");
    for (int row = 0; row < kGenesisActions; ++row) {
      key_text(genesis_key_get(path, p, row), s->key_labels[p][row]);
      genesis_pad_text(path, p, row, s->pad_labels[p][row]);
    }
    return;
  }
  if (is_gb(s)) {
    // Only player 1 has bindings in this store; the labels of the others are left as they are.
    if (player != 1) return;
    const char *path = binds_keys_file("runtime_prefs.ini");
    for (int row = 0; row < kGbActions; ++row) {
      key_text(gb_prefs_get(path, row, 0), s->key_labels[0][row]);
      key_text(gb_prefs_get(path, row, 1), s->key2_labels[0][row]);
    }
    return;
  }
  if (is(s, "n64")) {
    const char *path = binds_keys_file("input.cfg");
    for (int row = 0; row < kN64Inputs; ++row) {
      int32_t kind = 0, value = 0;
      // Device 0 is the one keyboard of the file and has no player, so every player's row shows
      // the same key, and only its first binding. The gamepad text below differs by player through
      // the GUID.
      n64_cfg_get(path, 0, row, 0, &kind, &value);
      n64_binding_label(kind, value, s->key_labels[p][row], sizeof s->key_labels[p][row]);
      binds_n64_pad_label(guid_of(s, player), row, s->pad_labels[p][row], sizeof s->pad_labels[p][row]);
    }
    return;
  }
  // The generic key table is shown for players 1 and 2 only.
  if (player > 2) return;
  bool gba = is(s, "gba");
  const int *rows = gba ? kGenericRowsGba : kGenericRows;
  int count = gba ? 10 : 12;
  // generic_key_get takes the 1-based player, whereas the label arrays take p.
  for (int i = 0; i < count; ++i) key_text(generic_key_get(player, rows[i]), s->key_labels[p][i]);
  if (is(s, "snes")) {
    char names[kGamepadMapButtons][48];
    // The names must come in profile order here, because names[i] is written to page row i.
    // binds_save_pad_snes reads them through gamepadmap_read_controls instead, as that list goes
    // to the file and not to the page.
    gamepadmap_controls_in_profile_order(p, names);
    for (int i = 0; i < kGamepadMapButtons; ++i)
      snes_pad_button_label(names[i], s->pad_labels[p][i], sizeof s->pad_labels[p][i]);
  }
}

// Needed after changes to a store that several players share, such as the N64 file or a gamepad
// used by more than one player.
void binds_refresh_all_labels(LauncherState *s) {
  if (!s) return;
  for (int player = 1; player <= kLauncherPlayers; ++player) binds_refresh_labels(s, player);
}

void binds_refresh_camera_labels(LauncherState *s) {
  if (!s) return;
  if (!is(s, "nes") || s->per_game_input) return;
  const char *path = binds_keys_file("keybinds.ini");
  for (int i = 0; i < kLauncherCameraActions; ++i) key_text(nes_camera_key_get(path, i), s->camera_labels[i]);
}

// Handles the PlayStation and Game Boy profiles; for any other profile the call does nothing. The
// slot is handed to the store unchecked by this layer, while player and row are checked first.
void binds_set_key(LauncherState *s, int player, int row, int slot, int32_t key) {
  if (!s) return;
  if (is(s, "psx")) {
    if (!player_ok(player) || row < 0 || row >= kLauncherRows) return;
    const char *path = binds_keys_file("keybinds.ini");
    int p = player - 1;
    psx_keys_set(path, p, row, slot, key);
    // All rows are read back, so the page shows what the store now holds and not just the key that
    // was asked for.
    for (int r = 0; r < kLauncherRows; ++r) {
      key_text(psx_keys_get(path, p, r, 0), s->key_labels[p][r]);
      key_text(psx_keys_get(path, p, r, 1), s->key2_labels[p][r]);
    }
    return;
  }
  if (is_gb(s)) {
    if (player != 1 || row < 0 || row >= kGbActions) return;
    gb_prefs_set(binds_keys_file("runtime_prefs.ini"), row, slot, key);
    binds_refresh_labels(s, 1);
  }
}

// Separate from binds_set_key, which changes a PlayStation key without calling psx_keys_save
// itself.
void binds_save_keys_psx(LauncherState *s, int player) {
  if (!s) return;
  if (!is(s, "psx") || !player_ok(player)) return;
  psx_keys_save(binds_keys_file("keybinds.ini"));
  binds_refresh_labels(s, player);
}

// What is reset depends on the console and, for the N64 and PlayStation, on the player's gamepad.
// Each path changes the store first and refreshes the labels last, since the labels are read back
// from the store.
void binds_reset_player(LauncherState *s, int player) {
  if (!s) return;
  if (!player_ok(player)) return;
  int p = player - 1;
  const char *guid = guid_of(s, player);
  if (is(s, "n64")) {
    const char *path = binds_keys_file("input.cfg");
    // Source 2 is the gamepad choice. Device 1 is shared by all gamepads and device 0 by all
    // keyboard players, so either reset reaches beyond this player, which is why all labels are
    // refreshed.
    if (s->settings.source[p] == 2 && guid[0]) {
      binds_n64_pad_reset(guid);
      n64_cfg_reset_device(path, 1);
    } else {
      n64_cfg_reset_device(path, 0);
    }
    binds_refresh_all_labels(s);
    return;
  }
  if (is(s, "psx")) {
    if (guid[0]) binds_psx_pad_reset(guid);
    else psx_keys_reset_player(binds_keys_file("keybinds.ini"), p);
    binds_refresh_labels(s, player);
    return;
  }
  if (is(s, "nes")) {
    nes_keys_reset_player(binds_keys_file("keybinds.ini"), p);
    binds_refresh_labels(s, player);
    return;
  }
  if (player > 2) return;
  if (is(s, "genesis")) {
    genesis_reset_player(binds_keys_file("settings.ini"), p);
    binds_refresh_labels(s, player);
    return;
  }
  if (is_gb(s)) {
    if (player != 1) return;
    gb_prefs_reset(binds_keys_file("runtime_prefs.ini"));
    binds_refresh_labels(s, 1);
    return;
  }
  // The generic keys are reset in their table and then saved by a second call. The SNES gamepad
  // map is a separate store and needs its own reset, before the labels are read again.
  generic_keys_reset(player);
  generic_keys_save();
  if (is(s, "snes")) gamepadmap_reset_controls(p);
  binds_refresh_labels(s, player);
}

void binds_reset_camera(LauncherState *s) {
  if (!s) return;
  if (!is(s, "nes") || s->per_game_input) return;
  nes_camera_keys_reset(binds_keys_file("keybinds.ini"));
  binds_refresh_camera_labels(s);
}

// ---- PlayStation and N64 gamepads ----

void binds_fallback_pad_name(const char *guid, char *out, size_t size) {
  // A null GUID counts as length 0 and leaves just "Controller ". With 32 characters the copy
  // starts at guid + 24, giving the last 8 after the ellipsis.
  size_t n = guid ? strlen(guid) : 0;
  if (n < 8) snprintf(out, size, "Controller %s", guid ? guid : "");
  else snprintf(out, size, "Controller \xE2\x80\xA6%s", guid + n - 8);
}

namespace {

// The name a gamepad is saved under: its own, else the fallback.
void save_name(const LauncherState *s, int p, char *out, size_t size) {
  if (!is_plain_gamepad_name(s->pad_name[p])) launcher_text_copy(out, size, s->pad_name[p]);
  else binds_fallback_pad_name(s->settings.pad_guid[p], out, size);
}

// Dead zones are kept within 0 to 100: -5 becomes 0 and 130 becomes 100.
int clamp_deadzone(int v) { return v < 0 ? 0 : (v > 100 ? 100 : v); }

// True for a valid player whose slot holds a GUID. The source is not looked at, so the save
// functions test for source 2 themselves.
bool pad_player(const LauncherState *s, int player) {
  return player_ok(player) && s->settings.pad_guid[player - 1][0];
}

// Releases each player slot that uses this gamepad. The callers pass a pointer into pad_guid,
// which is part of the slot being reset, so the GUID is copied first; otherwise resetting one slot
// could change the text the later players are compared with.
void forget_everywhere(LauncherState *s, const char *guid_in) {
  char guid[40];
  launcher_text_copy(guid, sizeof guid, guid_in);
  for (int i = 0; i < kLauncherPlayers; ++i)
    if (s->settings.source[i] == 2 && strcmp(s->settings.pad_guid[i], guid) == 0)
      launcher_set_controller_slot(s, i, 1, 0, nullptr, nullptr);
  binds_refresh_all_labels(s);
}

}  // namespace

// Takes a 0-based index, unlike its neighbours, and clamps it to 0 to 7, so -1 means the first
// player. The label refresh at the end therefore gets p + 1.
void binds_apply_saved_pad_psx(LauncherState *s, int player_index) {
  if (!s) return;
  int p = player_index < 0 ? 0 : (player_index > 7 ? 7 : player_index);
  const char *guid = s->settings.pad_guid[p];
  if (!guid[0] || s->settings.source[p] != 2) return;
  char name[64] = {0};
  binds_psx_pad_name(guid, name, sizeof name);
  // A placeholder in the store does not replace the name already shown; the dead zone below is
  // taken over in either case.
  if (!is_plain_gamepad_name(name)) launcher_text_copy(s->pad_name[p], sizeof s->pad_name[p], name);
  s->settings.deadzone[p] = binds_psx_pad_deadzone(guid);
  binds_refresh_labels(s, p + 1);
}

// Saves only for a player whose source is the gamepad and whose slot has a GUID. The name that was
// stored is copied back into the state, so a fallback name appears on the page as well.
void binds_save_pad_psx(LauncherState *s, int player) {
  if (!s) return;
  if (!pad_player(s, player) || s->settings.source[player - 1] != 2) return;
  int p = player - 1;
  const char *guid = s->settings.pad_guid[p];
  char name[64];
  save_name(s, p, name, sizeof name);
  // The custom mark is read from the store and passed back, so an ordinary save does not turn a
  // chosen name into an automatic one or the reverse.
  binds_psx_pad_save(guid, name, binds_psx_pad_name_is_custom(guid), clamp_deadzone(s->settings.deadzone[p]));
  launcher_text_copy(s->pad_name[p], sizeof s->pad_name[p], name);
  binds_refresh_labels(s, player);
}

// Same steps as for the PlayStation, except that the labels of all players are refreshed at the
// end.
void binds_save_pad_n64(LauncherState *s, int player) {
  if (!s) return;
  if (!pad_player(s, player) || s->settings.source[player - 1] != 2) return;
  int p = player - 1;
  const char *guid = s->settings.pad_guid[p];
  char name[64];
  save_name(s, p, name, sizeof name);
  binds_n64_pad_save(guid, name, binds_n64_pad_name_is_custom(guid), clamp_deadzone(s->settings.deadzone[p]));
  launcher_text_copy(s->pad_name[p], sizeof s->pad_name[p], name);
  binds_refresh_all_labels(s);
}

// An empty or null name is ignored, so renaming cannot blank a stored name. The player's source
// does not matter, only the GUID.
void binds_rename_pad_psx(LauncherState *s, int player, const char *name) {
  if (!s) return;
  if (!pad_player(s, player) || !name || !name[0]) return;
  binds_psx_pad_rename(s->settings.pad_guid[player - 1], name);
  launcher_text_copy(s->pad_name[player - 1], sizeof s->pad_name[0], name);
}

void binds_rename_pad_n64(LauncherState *s, int player, const char *name) {
  if (!s) return;
  if (!pad_player(s, player) || !name || !name[0]) return;
  binds_n64_pad_rename(s->settings.pad_guid[player - 1], name);
  launcher_text_copy(s->pad_name[player - 1], sizeof s->pad_name[0], name);
}

// The store entry has to go first: forget_everywhere resets the slot that holds the GUID, and the
// text needed for the lookup could be gone afterwards.
void binds_forget_pad_psx(LauncherState *s, int player) {
  if (!s) return;
  if (!pad_player(s, player)) return;
  binds_psx_pad_forget(s->settings.pad_guid[player - 1]);
  forget_everywhere(s, s->settings.pad_guid[player - 1]);
}

void binds_forget_pad_n64(LauncherState *s, int player) {
  if (!s) return;
  if (!pad_player(s, player)) return;
  binds_n64_pad_forget(s->settings.pad_guid[player - 1]);
  forget_everywhere(s, s->settings.pad_guid[player - 1]);
}

// Fills in names only for gamepad players that still show a placeholder: first the stored name,
// then the fallback built from the GUID if that is a placeholder too.
void binds_name_pads_psx(LauncherState *s) {
  if (!s) return;
  if (!is(s, "psx")) return;
  for (int p = 0; p < kLauncherPlayers; ++p) {
    const char *guid = s->settings.pad_guid[p];
    if (s->settings.source[p] != 2 || !guid[0] || !is_plain_gamepad_name(s->pad_name[p])) continue;
    binds_psx_pad_name(guid, s->pad_name[p], sizeof s->pad_name[p]);
    if (is_plain_gamepad_name(s->pad_name[p])) binds_fallback_pad_name(guid, s->pad_name[p], sizeof s->pad_name[p]);
  }
}

// ---- SNES gamepads ----

namespace {

// The SNES has two gamepad players, so this is narrower than pad_player.
bool snes_player(const LauncherState *s, int player) {
  return (player == 1 || player == 2) && s->settings.pad_guid[player - 1][0];
}

// Saving, renaming and forgetting must all build the section name here, or they would address
// different sections for the same gamepad.
std::string controller_section(const char *guid) { return std::string("Controller.") + ini_safe_name(guid); }

}  // namespace

// Makes a remembered gamepad's settings the active ones. The saved controls are copied into the
// [GamepadMap] section of the config file, under "ControlsP2" for player 2, so this changes the
// file and not just the state. The labels are refreshed last, after the map has changed.
void binds_apply_saved_pad_snes(LauncherState *s, int player) {
  if (!s) return;
  if (!snes_player(s, player)) return;
  int p = player - 1;
  const char *guid = s->settings.pad_guid[p];
  char value[768];
  if (controller_section_get(guid, "Controls", value, sizeof value))
    ini_set_value(binds_config_file(), "GamepadMap", p == 1 ? "ControlsP2" : "Controls", value);
  // 10 stands when no dead zone is stored. Stored text goes through atoi, so "130" ends as 100 and
  // text without a number as 0.
  int deadzone = 10;
  if (controller_section_get(guid, "Deadzone", value, sizeof value)) deadzone = clamp_deadzone(atoi(value));
  s->settings.deadzone[p] = deadzone;
  if (controller_section_get(guid, "Name", value, sizeof value))
    launcher_text_copy(s->pad_name[p], sizeof s->pad_name[p], value);
  binds_refresh_labels(s, player);
}

void binds_save_pad_snes(LauncherState *s, int player) {
  if (!s) return;
  if (!snes_player(s, player)) return;
  int p = player - 1;
  std::string section = controller_section(s->settings.pad_guid[p]);
  char names[kGamepadMapButtons][48];
  gamepadmap_read_controls(p, names);
  // Starts as an empty string because the loop finds its write position with strlen. Each pass may
  // use only the space that is left, and the separator is omitted before the first name.
  char joined[768] = {0};
  for (int i = 0; i < kGamepadMapButtons; ++i) {
    size_t len = strlen(joined);
    snprintf(joined + len, sizeof joined - len, "%s%s", i ? ", " : "", names[i]);
  }
  char deadzone[16];
  snprintf(deadzone, sizeof deadzone, "%d", clamp_deadzone(s->settings.deadzone[p]));
  const char *path = binds_config_file();
  ini_set_value(path, section.c_str(), "Controls", joined);
  ini_set_value(path, section.c_str(), "Deadzone", deadzone);
  // An empty name is not written, so a name stored earlier stays in the section.
  if (s->pad_name[p][0]) ini_set_value(path, section.c_str(), "Name", ini_single_line(s->pad_name[p]).c_str());
}

// Sets "NameCustom" along with the name to mark it as chosen by the user; binds_save_pad_snes
// writes the name without touching that mark.
void binds_rename_pad_snes(LauncherState *s, int player, const char *name) {
  if (!s) return;
  if (!snes_player(s, player) || !name || !name[0]) return;
  int p = player - 1;
  std::string section = controller_section(s->settings.pad_guid[p]);
  const char *path = binds_config_file();
  ini_set_value(path, section.c_str(), "Name", ini_single_line(name).c_str());
  ini_set_value(path, section.c_str(), "NameCustom", "1");
  launcher_text_copy(s->pad_name[p], sizeof s->pad_name[p], name);
}

// Blanks the values and clears the custom mark, leaving the section itself in place. The player's
// slot and the texts in the state are not changed here.
void binds_forget_pad_snes(LauncherState *s, int player) {
  if (!s) return;
  if (!snes_player(s, player)) return;
  std::string section = controller_section(s->settings.pad_guid[player - 1]);
  const char *path = binds_config_file();
  ini_set_value(path, section.c_str(), "Controls", "");
  ini_set_value(path, section.c_str(), "Name", "");
  ini_set_value(path, section.c_str(), "NameCustom", "0");
  ini_set_value(path, section.c_str(), "Deadzone", "");
}

namespace {

// Per game, only the switch that was changed gets an override, 1 for on and -1 for off, and the
// other override keeps its value. Otherwise both switches go to the key file, since nes_zapper_set
// writes the pair.
void store_zapper(LauncherState *s, bool mouse_changed) {
  if (s->per_game_input) {
    if (mouse_changed) s->settings.zapper_mouse_override = s->zapper_mouse ? 1 : -1;
    else s->settings.zapper_crosshair_override = s->zapper_crosshair ? 1 : -1;
    return;
  }
  nes_zapper_set(binds_keys_file("keybinds.ini"), s->zapper_mouse != 0, s->zapper_crosshair != 0);
}

}  // namespace

// The state is flipped before storing, because store_zapper reads the new value from it.
void launcher_toggle_zapper_mouse(LauncherState *s) {
  if (!s) return;
  if (!s->zapper_supported) return;
  s->zapper_mouse = s->zapper_mouse ? 0 : 1;
  store_zapper(s, true);
}

// Passes false so that per-game storage touches the crosshair override and not the mouse one.
void launcher_toggle_zapper_crosshair(LauncherState *s) {
  if (!s) return;
  if (!s->zapper_supported) return;
  s->zapper_crosshair = s->zapper_crosshair ? 0 : 1;
  store_zapper(s, false);
}
