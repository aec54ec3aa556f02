/*
 * Checks the keyboard table for two players through its keybinds.ini file: the defaults it writes,
 * the lookup by player and row, and a round trip of edited keys. The table and its path are
 * global, so each test first forgets what was loaded and, in most cases, points the path at a
 * temporary folder. A later get or save then works on that file. Lookups return SDL scancodes,
 * with 0 for an unbound row.
 */
#include "launcher_pages/bindings/generic_keys.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "files_support.h"

using lptest::slurp;

namespace {

// Forgetting has to come before the path is set, because the last test relies on the path being
// empty after it.
std::string use_file(const std::string &dir) {
  generic_keys_forget();
  const std::string path = dir + "/keybinds.ini";
  snprintf(generic_keys_path, sizeof generic_keys_path, "%s", path.c_str());
  return path;
}

}  // namespace

TEST(GenericKeys, FreshTableFile) {
  const std::string path = use_file(qmtest::make_temp_dir("generic_fresh"));
  testing::internal::CaptureStdout();
  generic_keys_save();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "[Keybinds] Wrote " + path + "\n");
  // Both players start with the same keys, so one section serves for both.
  const std::string section =
      "a       = X\nb       = Z\nx       = S\ny       = A\nl       = C\nr       = V\n"
      "start   = Return\nselect  = Right Shift\nup      = Up\ndown    = Down\nleft    = Left\n"
      "right   = Right\nl2      = Q\nr2      = E\nl3      = None\nr3      = None\n\n";
  const std::string want =
      "# Controller Keybinds\n"
      "# Edit values to customize. Restart the game to apply.\n"
      "# Use SDL key names. Common: A B C ... Z, 0-9, F1-F12, Up Down Left Right,\n"
      "# Return, Tab, Space, Left Shift, Right Shift, Left Ctrl, Right Ctrl,\n"
      "# Backspace, Escape, Backslash. Use \"None\" to leave a button unbound.\n"
      "#\n"
      "# l2/r2/l3/r3 are only used by systems with a deeper button set than\n"
      "# SNES (e.g. PSX L2/R2 shoulders, L3/R3 stick clicks); harmless if unused.\n"
      "#\n"
      "# Both players default to the same keys. Only a player whose Input\n"
      "# source is Keyboard reads them, so this is not a conflict unless you\n"
      "# put BOTH players on the keyboard -- rebind one if you do.\n"
      "\n[player1]\n" +
      section + "[player2]\n" + section;
  EXPECT_EQ(slurp(path), want);
}

TEST(GenericKeys, PlayerNumbersAndRows) {
  use_file(qmtest::make_temp_dir("generic_rows"));
  EXPECT_EQ(generic_key_get(1, 0), 27);
  // Rows follow the order of the file, so row 6 is start, and 40 is Return. Player numbers 0 and 3
  // are outside 1 to 2 but still give a default key and not 0.
  EXPECT_EQ(generic_key_get(0, 6), 40);
  EXPECT_EQ(generic_key_get(3, 7), 229);
  EXPECT_EQ(generic_key_get(2, 13), 8);
  // There are 16 rows, 0 to 15, so 16 and -1 fall just outside and give 0.
  EXPECT_EQ(generic_key_get(1, 16), 0);
  EXPECT_EQ(generic_key_get(1, -1), 0);
}

TEST(GenericKeys, WhatIsWrittenComesBack) {
  const std::string dir = qmtest::make_temp_dir("generic_back");
  const std::string path = use_file(dir);
  // The text mixes in an upper-case button name, an explicit None and a key name that does not
  // exist. The name must match regardless of case, and both None and the unknown key must read as
  // 0.
  lptest::spit(path,
               "[player1]\na = K\nSTART = Space\nl3 = None\nr3 = F1\n\n"
               "[player2]\na = J\nb = Nonsense\n");
  EXPECT_EQ(generic_key_get(1, 0), 14);
  EXPECT_EQ(generic_key_get(1, 6), 44);
  EXPECT_EQ(generic_key_get(1, 15), 58);
  EXPECT_EQ(generic_key_get(2, 0), 13);
  EXPECT_EQ(generic_key_get(2, 1), 0);
  // Resetting player 1 rewrites player 1 only; player 2 keeps the user's keys.
  testing::internal::CaptureStdout();
  generic_keys_reset(1);
  generic_keys_save();
  testing::internal::GetCapturedStdout();
  // Forgetting the table again makes the values below come from the saved file and not from
  // memory.
  use_file(dir);
  EXPECT_EQ(generic_key_get(1, 0), 27);
  EXPECT_EQ(generic_key_get(2, 0), 13);
  // The unknown "Nonsense" was read as unbound, so saving writes it back as None.
  EXPECT_NE(slurp(path).find("[player2]\na       = J\nb       = None\n"), std::string::npos);
}

TEST(GenericKeys, EmptyPathBecomesKeybindsIni) {
  generic_keys_forget();
  // Reading only: nothing is written into the working folder.
  generic_key_get(1, 0);
  EXPECT_STREQ(generic_keys_path, "keybinds.ini");
  generic_keys_forget();
}
