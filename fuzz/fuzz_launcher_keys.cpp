// The other consoles' key files read from arbitrary text: the generic table
// ("keybinds.ini"), the Genesis settings, the NES key file and the Game Boy
// preferences, each read, every value asked for, written back and read again
// (the same values where the file keeps them); and the SNES [GamepadMap] and
// [Controller.<guid>] sections of the config file, read, written and read.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "fuzz/fuzz_support.h"
#include "fuzz/launcher_scratch.h"
#include "launcher_pages/bindings/binds.h"
#include "launcher_pages/bindings/gb_prefs.h"
#include "launcher_pages/bindings/generic_keys.h"
#include "launcher_pages/bindings/genesis_settings.h"
#include "launcher_pages/bindings/nes_keys.h"

namespace {

// Everything passes through one shared table, so the forget between write and read matters:
// without it the second comparison could pass on values still in memory and not on what the file
// holds.
void generic(const std::string &path) {
  static int32_t first[2][kGenericKeyRows];
  generic_keys_forget();
  generic_keys_read(path.c_str());
  for (int p = 0; p < 2; p++)
    for (int r = 0; r < kGenericKeyRows; r++) {
      // Players count from 1 in the call and from 0 in the array, so first[0] holds player 1.
      const int32_t k = generic_key_get(p + 1, r);
      // Whatever number the text gives, a key must come out within 0 to 511; 512 already traps.
      if (k < 0 || k >= 512) __builtin_trap();
      first[p][r] = k;
    }
  generic_keys_write(path.c_str());
  generic_keys_forget();
  generic_keys_read(path.c_str());
  for (int p = 0; p < 2; p++)
    for (int r = 0; r < kGenericKeyRows; r++)
      if (generic_key_get(p + 1, r) != first[p][r]) __builtin_trap();
  generic_keys_forget();
}

// Asks for every action of every player, then writes player 0 and resets player 3. Nothing is
// compared after the write.
void genesis(const std::string &path) {
  genesis_settings_forget();
  for (int p = 0; p < kGenesisPlayers; p++)
    for (int a = 0; a < kGenesisActions; a++) {
      // Starting at -1 makes a getter that leaves kind unset fail the 0 to 2 check below.
      int32_t kind = -1, number = 0, direction = 0;
      genesis_key_get(path.c_str(), p, a);
      genesis_pad_get(path.c_str(), p, a, &kind, &number, &direction);
      if (kind < 0 || kind > 2) __builtin_trap();
    }
  genesis_settings_write_player(path.c_str(), 0);
  genesis_reset_player(path.c_str(), 3);
  genesis_settings_forget();
}

// The values read are dropped, so this covers only the reading and the reset of player 1.
void nes(const std::string &path) {
  nes_keys_forget();
  for (int p = 0; p < kNesPlayers; p++)
    for (int b = 0; b < kNesButtons; b++) nes_keys_get(path.c_str(), p, b);
  for (int c = 0; c < kNesCameraKeys; c++) nes_camera_key_get(path.c_str(), c);
  nes_zapper_mouse(path.c_str());
  nes_keys_reset_player(path.c_str(), 1);
  nes_keys_forget();
}

// Both slots of each action must survive a write and a fresh read; the values themselves have no
// range check.
void gb(const std::string &path) {
  static int32_t first[kGbActions][2];
  gb_prefs_forget();
  for (int a = 0; a < kGbActions; a++)
    for (int s = 0; s < 2; s++) first[a][s] = gb_prefs_get(path.c_str(), a, s);
  gb_prefs_write(path.c_str());
  gb_prefs_forget();
  for (int a = 0; a < kGbActions; a++)
    for (int s = 0; s < 2; s++)
      if (gb_prefs_get(path.c_str(), a, s) != first[a][s]) __builtin_trap();
  gb_prefs_forget();
}

void snes_map(const std::string &path) {
  // The gamepad map calls take no path, so this global has to be set before them; it is emptied
  // again at the end.
  snprintf(binds_config_path, sizeof binds_config_path, "%s", path.c_str());
  char names[kGamepadMapButtons][48];
  for (int index = 0; index < 2; index++) {
    gamepadmap_read_controls(index, names);
    // Each name needs its NUL within its own 48 bytes, or later string use would run into the next
    // row.
    for (auto &n : names)
      if (!memchr(n, 0, sizeof n)) __builtin_trap();
    gamepadmap_controls_in_profile_order(index, names);
    gamepadmap_write_controls(index, names);
    gamepadmap_read_controls(index, names);
  }
  char value[64];
  controller_section_get("03000000de280000ff11000001000000", "deadzone", value, sizeof value);
  controller_section_get("", "", value, sizeof value);
  binds_config_path[0] = 0;
}

}  // namespace

// Every reader gets its own file holding the same input bytes, so what one writes back does not
// alter what the next one reads.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzz::quiet_stdio();
  LauncherScratch scratch("keys");
  generic(scratch.put("keybinds.ini", data, size));
  genesis(scratch.put("settings.ini", data, size));
  nes(scratch.put("nes_keybinds.ini", data, size));
  gb(scratch.put("runtime_prefs.ini", data, size));
  snes_map(scratch.put("config.ini", data, size));
  return 0;
}
