/*
 * Checks how the NES, Genesis and Game Boy key files are read, completed and rewritten, using
 * exact file text and literal SDL scancodes. Each test first drops what its module holds in memory
 * and works in its own temporary directory. Reads fill gaps with defaults and, for NES, also write
 * them to disk; writes have to keep lines they do not own. Players and actions are passed as
 * indices from 0, so index 1 is the section numbered 2.
 */
#include <gtest/gtest.h>

#include <string>

#include "files_support.h"
#include "launcher_pages/bindings/gb_prefs.h"
#include "launcher_pages/bindings/genesis_settings.h"
#include "launcher_pages/bindings/nes_keys.h"

using lptest::slurp;
using lptest::spit;

namespace {

// Used both for a file written from nothing and for a section added to an existing one. The order
// matters, as the text is compared whole and the camera index follows it: 0 is look_up, 11 is
// toggle.
const char kNesCameraDefaults[] =
    "look_up = Keypad 8\nlook_down = Keypad 2\nlook_left = Keypad 4\nlook_right = Keypad 6\n"
    "roll_left = Keypad 7\nroll_right = Keypad 9\nzoom_in = Keypad +\nzoom_out = Keypad -\n"
    "sprite_smaller = Keypad 1\nsprite_larger = Keypad 3\nreset = Keypad 5\ntoggle = Keypad 0\n";

}  // namespace

TEST(NesKeys, MissingFileIsWrittenWhole) {
  nes_keys_forget();
  const std::string path = qmtest::make_temp_dir("nes_whole") + "/keybinds.ini";
  // A read alone creates the missing file. Action indices run up, down, left, right, a, b, start,
  // select, unlike the order in the file, so 6 is start: player 2's backslash, scancode 49.
  EXPECT_EQ(nes_keys_get(path.c_str(), 1, 6), 49);
  const std::string want =
      std::string("# NES Controller Keybinds\n"
                  "# Edit key names to customize. Use SDL key names.\n"
                  "# Common keys: Z, X, Tab, Return, Up, Down, Left, Right\n"
                  "# A, B, C, ..., W, S, D, K, L, Space, Left Shift, Right Shift\n"
                  "\n"
                  "[player1]\na = Z\nb = X\nselect = \\\nstart = Return\nup = Up\ndown = Down\n"
                  "left = Left\nright = Right\n\n"
                  "[player2]\na = K\nb = L\nselect = Right Shift\nstart = \\\nup = W\ndown = S\n"
                  "left = A\nright = D\n\n"
                  "[zapper]\n"
                  "# Mouse as the Zapper light gun (default on for Zapper games):\n"
                  "# left click = trigger, mouse position = aim.  Set false to disable.\n"
                  "mouse = true\n"
                  "# Show a crosshair at the aim point (and hide the OS cursor).\n"
                  "crosshair = true\n\n"
                  "[camera]\n"
                  "# Optional Varod/3D camera keys. Gamepad look defaults to the right stick.\n") +
      kNesCameraDefaults +
      "\n"
      "# Gamepad bindings (SDL game-controller button names).\n"
      "# Values may list multiple buttons separated by commas, e.g. \"a, b\".\n"
      "# Valid names: a b x y back start guide leftshoulder rightshoulder\n"
      "#   leftstick rightstick dpup dpdown dpleft dpright (use \"none\" to unbind).\n"
      "# deadzone: left-stick threshold 0-32767.  analog: stick also moves the d-pad.\n"
      "# Names are positional (a=bottom, b=right, x=left, y=top on an Xbox pad).\n"
      "\n"
      "[gamepad1]\na = a,b\nb = x,y\nselect = back\nstart = start\nup = dpup\ndown = dpdown\n"
      "left = dpleft\nright = dpright\ndeadzone = 16000\nanalog = true\n\n"
      "[gamepad2]\na = a,b\nb = x,y\nselect = back\nstart = start\nup = dpup\ndown = dpdown\n"
      "left = dpleft\nright = dpright\ndeadzone = 16000\nanalog = true\n\n";
  EXPECT_EQ(slurp(path), want);
}

TEST(NesKeys, CameraKeysAddedAndPlayersReset) {
  nes_keys_forget();
  const std::string dir = qmtest::make_temp_dir("nes_camera");
  const std::string path = dir + "/keybinds.ini";
  // The capital A and the mixed-case No and YES show that names and switches are read without
  // regard to case.
  spit(path, "[player1]\nA = Space\n[zapper]\nmouse = No\ncrosshair = YES\n");
  EXPECT_EQ(nes_keys_get(path.c_str(), 0, 4), 44);
  EXPECT_EQ(nes_keys_get(path.c_str(), 0, 5), 27);  // not named: default
  EXPECT_FALSE(nes_zapper_mouse(path.c_str()));
  EXPECT_TRUE(nes_zapper_crosshair(path.c_str()));
  // Reading also appended the absent camera section after a blank line, leaving the lines above as
  // they were written.
  EXPECT_EQ(slurp(path), std::string("[player1]\nA = Space\n[zapper]\nmouse = No\ncrosshair = YES\n\n[camera]\n") +
                             kNesCameraDefaults);
  // Index 2 is player 3, who has no default keys, so the reset writes None for every action.
  nes_keys_reset_player(path.c_str(), 2);
  EXPECT_NE(slurp(path).find("\n\n[player3]\nup = None\ndown = None\nleft = None\nright = None\na = None\n"
                             "b = None\nstart = None\nselect = None\n"),
            std::string::npos);
  nes_zapper_set(path.c_str(), true, false);
  EXPECT_NE(slurp(path).find("[zapper]\nmouse = true\ncrosshair = false\n"), std::string::npos);

  // Only the missing camera keys are added.
  nes_keys_forget();
  const std::string other = dir + "/other.ini";
  // "None" is a choice, not a gap: toggle must stay unbound and not be added again with its
  // default.
  spit(other, "[camera]\nlook_up = Q\ntoggle = None\n");
  EXPECT_EQ(nes_camera_key_get(other.c_str(), 0), 20);
  EXPECT_EQ(nes_camera_key_get(other.c_str(), 11), 0);
  const std::string text = slurp(other);
  // Searching backwards from position 0 can only match at the start, so this is a prefix test. The
  // added keys follow the two that were there.
  EXPECT_EQ(text.rfind("[camera]\nlook_up = Q\ntoggle = None\nlook_down = Keypad 2\n", 0), 0u);
  EXPECT_EQ(text.find("toggle = Keypad 0"), std::string::npos);
  nes_camera_keys_reset(other.c_str());
  EXPECT_EQ(nes_camera_key_get(other.c_str(), 0), 96);
  // The reset replaces values in place, so toggle still stands right after look_up.
  EXPECT_NE(slurp(other).find("look_up = Keypad 8\ntoggle = Keypad 0\n"), std::string::npos);
  nes_keys_forget();
}

TEST(GenesisSettings, ReadWriteAndAxisSign) {
  genesis_settings_forget();
  const std::string path = qmtest::make_temp_dir("genesis") + "/settings.ini";
  spit(path,
       "[video]\nscale = 3\n\n"
       "[input.p2]\n"
       "key.Up = 26\n"
       "pad.A = axis:2\n"
       "pad.B = axis:3:-\n"
       "pad.C = none\n"
       "pad.mode = button:1\n"
       "[input.p9\n"
       "key.Down = 99\n"
       "[other]\n"
       "key.Up = 1\n");
  EXPECT_EQ(genesis_key_get(path.c_str(), 1, 0), 26);
  // The header lacks its closing bracket, so the reader stays in player 2's section and takes 99
  // from the line below it.
  EXPECT_EQ(genesis_key_get(path.c_str(), 1, 1), 99);  // "[input.p9" changes nothing
  EXPECT_EQ(genesis_key_get(path.c_str(), 0, 0), 82);
  EXPECT_EQ(genesis_key_get(path.c_str(), 2, 0), 0);
  int32_t k, n, d;
  // k is the kind (0 none, 1 button, 2 axis), n the button or axis number and d the axis
  // direction. "axis:2" has no sign and reads as +1.
  genesis_pad_get(path.c_str(), 1, 4, &k, &n, &d);
  EXPECT_EQ(k, 2);
  EXPECT_EQ(n, 2);
  EXPECT_EQ(d, 1);
  genesis_pad_get(path.c_str(), 1, 5, &k, &n, &d);
  EXPECT_EQ(d, -1);
  genesis_pad_get(path.c_str(), 1, 6, &k, &n, &d);
  EXPECT_EQ(k, 0);
  genesis_pad_get(path.c_str(), 1, 11, &k, &n, &d);  // "mode" is not "Mode"
  EXPECT_EQ(k, 1);
  EXPECT_EQ(n, 4);
  // Known lines are rewritten in place, so "axis:2" gains its "+", and the unknown pad.mode is
  // kept. Missing actions go in before the "[input.p9" line, which puts the 99 read from below it
  // above it.
  genesis_settings_write_player(path.c_str(), 1);
  std::string text = slurp(path);
  EXPECT_NE(text.find("[input.p2]\nkey.Up = 26\npad.A = axis:2:+\npad.B = axis:3:-\npad.C = none\n"
                      "pad.mode = button:1\nkey.Down = 99\nkey.Left = 13\n"),
            std::string::npos);
  EXPECT_NE(text.find("pad.Mode = button:4\n[input.p9\n"), std::string::npos);
  // A player without a section gets one at the end.
  genesis_reset_player(path.c_str(), 3);
  text = slurp(path);
  EXPECT_NE(text.find("[other]\nkey.Up = 1\n\n[input.p4]\nkey.Up = 0\n"), std::string::npos);
  // The last line is 20 characters long with its newline, so this proves that nothing follows it.
  EXPECT_EQ(text.substr(text.size() - 20), "pad.Mode = button:4\n");
  EXPECT_EQ(genesis_action_index("Mode"), 11);
  EXPECT_EQ(genesis_action_index("mode"), -1);
  genesis_settings_forget();
}

TEST(GbPrefs, ConflictsAndWrites) {
  gb_prefs_forget();
  const std::string path = qmtest::make_temp_dir("gb") + "/runtime_prefs.ini";
  spit(path,
       "volume=80\n"
       "  keyboard.select.1 = key:40 \r\n"
       "keyboard.up.1=none\n"
       "keyboard.down.0=bogus\n"
       "# keyboard.left.0=key:1\n"
       "scale=2\n");
  // Code 40 is Return, by default start's first key. A key may sit in one slot only, and the
  // file's entry for select wins over that default.
  EXPECT_EQ(gb_prefs_get(path.c_str(), 7, 1), 40);  // moved from its default place
  EXPECT_EQ(gb_prefs_get(path.c_str(), 6, 0), 0);   // start lost Return
  EXPECT_EQ(gb_prefs_get(path.c_str(), 0, 1), 0);
  // An unreadable value falls back to the default, as does the commented-out line for left. Index
  // 8 is past the last action and gives 0.
  EXPECT_EQ(gb_prefs_get(path.c_str(), 1, 0), 81);
  EXPECT_EQ(gb_prefs_get(path.c_str(), 2, 0), 80);
  EXPECT_EQ(gb_prefs_get(path.c_str(), 8, 0), 0);
  // Binding Z to b slot 0 removes it from a slot 0.
  gb_prefs_set(path.c_str(), 5, 0, 29);
  EXPECT_EQ(gb_prefs_get(path.c_str(), 4, 0), 0);
  EXPECT_EQ(gb_prefs_get(path.c_str(), 5, 0), 29);
  gb_prefs_set(path.c_str(), 5, 1, 0);
  EXPECT_EQ(gb_prefs_get(path.c_str(), 5, 1), 0);
  EXPECT_EQ(gb_prefs_get(path.c_str(), 5, 0), 29);
  // 512 is one past SDL's last scancode. It is refused and the slot keeps 29.
  gb_prefs_set(path.c_str(), 5, 0, 512);
  EXPECT_EQ(gb_prefs_get(path.c_str(), 5, 0), 29);
  // Lines already present keep their place and lose stray spaces, and foreign lines and the
  // comment survive. Absent slots follow in order of action, then slot, with the values in force:
  // the bogus entry became key:81.
  const std::string want =
      "volume=80\nkeyboard.select.1=key:40\nkeyboard.up.1=none\nkeyboard.down.0=key:81\n"
      "# keyboard.left.0=key:1\nscale=2\n"
      "keyboard.up.0=key:82\nkeyboard.down.1=key:22\nkeyboard.left.0=key:80\nkeyboard.left.1=key:4\n"
      "keyboard.right.0=key:79\nkeyboard.right.1=key:7\nkeyboard.a.0=none\nkeyboard.a.1=key:13\n"
      "keyboard.b.0=key:29\nkeyboard.b.1=none\nkeyboard.start.0=none\nkeyboard.start.1=none\n"
      "keyboard.select.0=key:42\n";
  EXPECT_EQ(slurp(path), want);
  gb_prefs_reset(path.c_str());
  // After the reset Return is back with start, so the file's earlier claim for select no longer
  // counts.
  EXPECT_EQ(gb_prefs_get(path.c_str(), 6, 0), 40);
  EXPECT_NE(slurp(path).find("keyboard.start.0=key:40\n"), std::string::npos);
  gb_prefs_forget();
}
