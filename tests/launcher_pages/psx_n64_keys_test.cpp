/*
 * Checks how keyboard bindings for five players and N64 bindings for a keyboard and a pad are
 * loaded, defaulted, changed and written back. Each test takes a path in a fresh directory from a
 * helper that first drops what the module has loaded, may put a file there, and then goes through
 * the get, set and reset functions, comparing codes and file text. The two stores differ: reading
 * a missing keybinds.ini creates it, while reading a missing input.cfg does not. Players, actions,
 * devices and slots are counted from 0, and keys are scancodes.
 */
#include <gtest/gtest.h>

#include <string>

#include "files_support.h"
#include "launcher_pages/bindings/n64_cfg.h"
#include "launcher_pages/bindings/psx_keys.h"

using lptest::slurp;
using lptest::spit;

namespace {

// The bindings stay loaded between calls, so they must be forgotten before a new file is used.
// Calling this a second time with the same directory acts as a restart that reads the file again.
std::string psx_file(const std::string &dir) {
  psx_keys_forget();
  return dir + "/keybinds.ini";
}

std::string n64_file(const std::string &dir) {
  n64_cfg_forget();
  return dir + "/input.cfg";
}

}  // namespace

TEST(PsxKeys, FreshFileHasDefaults) {
  const std::string path = psx_file(qmtest::make_temp_dir("psx_fresh"));
  EXPECT_EQ(psx_keys_get(path.c_str(), 0, 6, 0), 27);  // cross = X
  EXPECT_EQ(psx_keys_get(path.c_str(), 4, 11, 0), 21);  // r2 = R
  EXPECT_EQ(psx_keys_get(path.c_str(), 4, 11, 1), 0);
  // There are five players and 24 actions, so player 5 and action 23 + 1 are the first values out
  // of range. Both read as 0, the same as unbound.
  EXPECT_EQ(psx_keys_get(path.c_str(), 5, 0, 0), 0);   // out of range
  EXPECT_EQ(psx_keys_get(path.c_str(), 0, 24, 0), 0);
  const std::string text = slurp(path);
  // A search limited to position 0 can match only at the very start, so this tests for a prefix.
  EXPECT_EQ(text.rfind("# Dunmarrow Keyboard Keybinds (keyboard -> DualShock).\n", 0), 0u);
  EXPECT_NE(text.find("\n\n[player1]\nup        = Up\ndown      = Down\n"), std::string::npos);
  EXPECT_NE(text.find("select    = Right Shift\nls_up     = Up\n"), std::string::npos);
  EXPECT_NE(text.find("rs_right  = None\n\n[player5]\n"), std::string::npos);
  const std::string tail = "rs_right  = None\n\n";
  EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
}

TEST(PsxKeys, ForeignLayoutIsRegenerated) {
  const std::string dir = qmtest::make_temp_dir("psx_foreign");
  const std::string path = psx_file(dir);
  spit(path, "[player1]\nup = W\ndown = S\nstart = Space\nselect = Tab\n");
  // 82 is the default Up and not the W in the file, and 40 is Return and not Space. None of the
  // old values is carried over.
  EXPECT_EQ(psx_keys_get(path.c_str(), 0, 0, 0), 82);
  EXPECT_EQ(psx_keys_get(path.c_str(), 0, 14, 0), 40);
  EXPECT_NE(slurp(path).find("triangle  = A\n"), std::string::npos);
}

TEST(PsxKeys, ReadRulesAndEmptyPlayers) {
  const std::string dir = qmtest::make_temp_dir("psx_read");
  const std::string path = psx_file(dir);
  // Action and key names ignore case, blanks around them are trimmed, a CR at the line end is
  // harmless, and a comma separates the primary key from the alternate.
  const std::string text =
      "; comment\n"
      "[player1]\n"
      "  CROSS =  space , Mouse2  \r\n"
      "circle = lshift\n"
      "triangle = NoSuchKey\n"
      "[player2]\n"
      "up = None\n"
      "[player9]\n"
      "cross = Z\n"
      "[player03]\n"
      "l1 = rmb\n";
  spit(path, text);
  EXPECT_EQ(psx_keys_get(path.c_str(), 0, 6, 0), 44);
  // Mouse buttons are stored as 512 plus their number, so Mouse2 is 514.
  EXPECT_EQ(psx_keys_get(path.c_str(), 0, 6, 1), 514);
  EXPECT_EQ(psx_keys_get(path.c_str(), 0, 5, 0), 225);
  // An unknown key name unbinds the action instead of leaving its default.
  EXPECT_EQ(psx_keys_get(path.c_str(), 0, 4, 0), 0);
  // A player with some keys read keeps its unbound ones.
  EXPECT_EQ(psx_keys_get(path.c_str(), 1, 0, 0), 0);
  EXPECT_EQ(psx_keys_get(path.c_str(), 1, 1, 0), 81);
  // "player03" is read as a number, so the leading zero still leads to the third player, index 2.
  EXPECT_EQ(psx_keys_get(path.c_str(), 2, 8, 0), 515);
  // A file of the current layout is not rewritten at load.
  EXPECT_EQ(slurp(path), text);
}

TEST(PsxKeys, SetMovesBetweenSlotsAndWrites) {
  const std::string path = psx_file(qmtest::make_temp_dir("psx_set"));
  // A key sits in one slot of an action at most, so putting X in the alternate slot empties the
  // primary. The file then needs the word None to hold the first place.
  psx_keys_set(path.c_str(), 0, 6, 1, 27);  // alternate of cross = its primary X
  EXPECT_EQ(psx_keys_get(path.c_str(), 0, 6, 0), 0);
  EXPECT_EQ(psx_keys_get(path.c_str(), 0, 6, 1), 27);
  EXPECT_NE(slurp(path).find("cross     = None, X\n"), std::string::npos);
  psx_keys_set(path.c_str(), 0, 6, 0, 27);  // back to the primary
  EXPECT_EQ(psx_keys_get(path.c_str(), 0, 6, 1), 0);
  EXPECT_EQ(psx_keys_get(path.c_str(), 0, 6, 0), 27);
  psx_keys_set(path.c_str(), 0, 7, 1, 517);
  EXPECT_NE(slurp(path).find("square    = Z, Mouse5\n"), std::string::npos);
  psx_keys_reset_player(path.c_str(), 0);
  EXPECT_EQ(psx_keys_get(path.c_str(), 0, 7, 1), 0);
  EXPECT_EQ(slurp(path).find("Mouse5"), std::string::npos);
}

TEST(PsxKeys, AllNonePlayerComesBack) {
  const std::string dir = qmtest::make_temp_dir("psx_none");
  std::string path = psx_file(dir);
  for (int a = 0; a < kPsxActions; a++) psx_keys_set(path.c_str(), 1, a, 0, 0);
  EXPECT_NE(slurp(path).find("[player2]\nup        = None\n"), std::string::npos);
  // A player whose keys are all None is given the defaults at the next load, unlike one with at
  // least some keys bound, whose single None entries stay.
  path = psx_file(dir);  // next start
  EXPECT_EQ(psx_keys_get(path.c_str(), 1, 0, 0), 82);
}

TEST(PsxKeys, NameAliases) {
  // Only mouse1 to mouse5 exist. "mouse12" must give 0 and not be taken as mouse1 with a stray
  // digit.
  const struct {
    const char *name;
    int32_t code;
  } cases[] = {{"", 0},       {"X", 27},   {"return", 40}, {"Enter", 40}, {"ESC", 41},     {"rctrl", 228},
               {"ralt", 230}, {"lmb", 513}, {"MMB", 514},  {"mouse1", 513}, {"mouse5", 517}, {"mouse6", 0},
               {"mouse12", 0}, {"none", 0}, {"bogus", 0}};
  for (const auto &c : cases) EXPECT_EQ(psx_key_from_name(c.name), c.code) << c.name;
}

TEST(N64Cfg, MissingFileGivesDefaultsAndIsNotCreated) {
  const std::string path = n64_file(qmtest::make_temp_dir("n64_missing"));
  int32_t k = 0, v = 0;
  n64_cfg_get(path.c_str(), 0, 2, 1, &k, &v);  // Z: Space
  EXPECT_EQ(k, N64_BIND_KEY);
  EXPECT_EQ(v, 44);
  n64_cfg_get(path.c_str(), 1, 10, 0, &k, &v);  // pad C_UP: axis- 3
  EXPECT_EQ(k, N64_BIND_AXIS_NEG);
  EXPECT_EQ(v, 3);
  // There is no device 2. The outputs are still written, as kind 0 with value -1, so the values of
  // the call before do not remain.
  n64_cfg_get(path.c_str(), 2, 0, 0, &k, &v);
  EXPECT_EQ(k, 0);
  EXPECT_EQ(v, -1);
  EXPECT_FALSE(lptest::exists(path));
  // Resetting one device writes the whole file, so the keyboard lines appear as well although only
  // the pad was reset.
  n64_cfg_reset_device(path.c_str(), 1);
  const std::string text = slurp(path);
  EXPECT_EQ(text.rfind("# Fernhollow input bindings - managed by the launcher's\n"
                       "# per-controller rebinding menu. Format: <dev>.<input>.<idx>=<field>\n"
                       "#   dev:   kb (keyboard) | pad (controller, shared by all gamepads)\n"
                       "#   field: key:<scancode> | button:<n> | axis+:<n> | axis-:<n> | none\n"
                       "kb.A.0=key:27\nkb.B.0=key:29\nkb.Z.0=key:225\nkb.Z.1=key:44\n",
                       0),
            0u);
  EXPECT_NE(text.find("pad.Z.0=axis+:4\npad.Z.1=axis+:5\npad.START.0=button:6\n"), std::string::npos);
  const std::string tail = "\npad.STICK_RIGHT.0=axis+:0\n";
  EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
}

TEST(N64Cfg, ReadRules) {
  const std::string path = n64_file(qmtest::make_temp_dir("n64_read"));
  // A line for index 0 clears index 1 of the same input, so the order of lines matters: kb.A.1 is
  // lost, while kb.B.1 comes after its index 0 and stays.
  spit(path,
       "# comment\n"
       "kb.A.1=key:4\n"      // lost: the index-0 line follows
       "kb.A.0=key:5\n"
       "kb.B.0=key:6\n"
       "kb.B.1=joyaxis-:2\r\n"
       " kb.L.0=key:9\n"     // leading blank: not a device
       "pad.START.0=none\n"
       "pad.start.0=button:1\n"  // names are case-sensitive
       "kb.R.2=key:1\n"
       "kb.C_UP.0=keys:1\n"
       "kb.C_DOWN.0=key:1x\n"
       "joy.A.0=key:1\n"
       "kbA0=key:1\n");
  int32_t k, v;
  n64_cfg_get(path.c_str(), 0, 0, 0, &k, &v);
  EXPECT_EQ(v, 5);
  n64_cfg_get(path.c_str(), 0, 0, 1, &k, &v);
  EXPECT_EQ(k, 0);
  n64_cfg_get(path.c_str(), 0, 1, 1, &k, &v);
  EXPECT_EQ(k, N64_BIND_JOYAXIS_NEG);
  EXPECT_EQ(v, 2);
  // This and the later C_UP and C_DOWN checks expect defaults, because a line with a leading
  // blank, an unknown field word or trailing text after the number is ignored whole.
  n64_cfg_get(path.c_str(), 0, 8, 0, &k, &v);
  EXPECT_EQ(v, 20);
  n64_cfg_get(path.c_str(), 1, 3, 0, &k, &v);
  EXPECT_EQ(k, 0);
  EXPECT_EQ(v, -1);
  n64_cfg_get(path.c_str(), 0, 10, 0, &k, &v);
  EXPECT_EQ(v, 12);
  n64_cfg_get(path.c_str(), 0, 11, 0, &k, &v);
  EXPECT_EQ(v, 14);
  // Resetting the keyboard keeps the pad's "none" entry in the file.
  n64_cfg_reset_device(path.c_str(), 0);
  EXPECT_NE(slurp(path).find("\npad.START.0=none\n"), std::string::npos);
  EXPECT_NE(slurp(path).find("\nkb.A.0=key:27\n"), std::string::npos);
}

TEST(N64Cfg, Labels) {
  // Pad buttons have names up to 14 and pad axes up to 5. Beyond that, or for a negative value, a
  // general word is used. Kinds 5 to 7 show plain numbers, and kind 0 or an unknown kind gives a
  // dash of three UTF-8 bytes.
  const struct {
    int32_t kind, value;
    const char *want;
  } cases[] = {{1, 27, "X"},          {1, 0, "Key 0"},           {1, 600, "Key 600"},     {2, 0, "A"},
               {2, 14, "D-Pad Right"}, {2, 15, "Button"},         {3, 0, "L-Stick Right"}, {3, 5, "RT"},
               {3, 6, "Axis+"},       {4, 1, "L-Stick Up"},       {4, -1, "Axis-"},        {5, 3, "Btn 3"},
               {6, 2, "Axis 2+"},     {7, 2, "Axis 2-"},          {0, 0, "\xE2\x80\x94"},  {9, 0, "\xE2\x80\x94"}};
  char out[32];
  for (const auto &c : cases) {
    n64_binding_label(c.kind, c.value, out, sizeof out);
    EXPECT_STREQ(out, c.want) << c.kind << " " << c.value;
  }
  n64_store_path_for("cfg/input.cfg", out, sizeof out);
  EXPECT_STREQ(out, "cfg/input.ini");
}
