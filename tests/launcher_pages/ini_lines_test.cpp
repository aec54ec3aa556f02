/*
 * Runs the INI line editor and its helpers against real files. A table of before and after texts
 * drives ini_set_value: each row writes the old text, sets one key and compares the whole file.
 * The other tests cover path joining, trimming, key comparison, whole-file reading and replacing a
 * file through a "<path>.tmp" neighbour. Tests that store files each make their own folder, so
 * none depends on another.
 */
#include "launcher_pages/formats/ini_lines.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "files_support.h"

using lptest::slurp;
using lptest::spit;

namespace {

// One edit and the complete file expected after it. The comparison is byte for byte, so line
// endings, empty lines and untouched comments are part of every expectation.
struct SetCase {
  const char *what;
  const char *before;  // nullptr: no file
  const char *section, *key, *value;
  const char *after;
};

// The rows fix the order of choices: the first matching section, an active assignment in it, then
// a commented one, then an insert after the section's last non-empty line. A replaced line is
// rewritten whole with the caller's key spelling, so indentation and hashes go, while a matched
// header keeps its own. In the last row CR and LF each become a blank, so "[Evil]" cannot begin a
// line and pass for a section.
const SetCase kSetCases[] = {
    {"missing file", nullptr, "GamepadMap", "Controls", "A, B", "[GamepadMap]\nControls = A, B\n"},
    {"null value is empty", nullptr, "S", "k", nullptr, "[S]\nk = \n"},
    {"new section after an empty line", "[A]\nx = 1\n", "B", "y", "2", "[A]\nx = 1\n\n[B]\ny = 2\n"},
    {"new section after a trailing empty line", "[A]\nx = 1\n\n", "B", "y", "2", "[A]\nx = 1\n\n[B]\ny = 2\n"},
    {"replace keeps others", "[A]\nx = 1\ny = 2\n", "A", "y", "3", "[A]\nx = 1\ny = 3\n"},
    {"section and key without case", "[gamepadmap]\ncontrols=1\n", "GamepadMap", "Controls", "2",
     "[gamepadmap]\nControls = 2\n"},
    {"blanks before the equals sign", "[A]\n  x \t = 1\n", "A", "x", "9", "[A]\nx = 9\n"},
    {"commented assignment activated", "[A]\n# x = 1\n", "A", "x", "5", "[A]\nx = 5\n"},
    {"several hashes and blanks", "[A]\n ## # x=1\n", "A", "x", "5", "[A]\nx = 5\n"},
    {"active line wins over commented", "[A]\n# x = 1\nx = 2\n", "A", "x", "7", "[A]\n# x = 1\nx = 7\n"},
    {"prefix key does not match", "[GamepadMap]\nControlsP2 = a\n", "GamepadMap", "Controls", "b",
     "[GamepadMap]\nControlsP2 = a\nControls = b\n"},
    {"insert before trailing empty lines", "[A]\nx = 1\n\n\n[B]\nz = 1\n", "A", "y", "2",
     "[A]\nx = 1\ny = 2\n\n\n[B]\nz = 1\n"},
    {"blank body inserts after header", "[A]\n\n[B]\n", "A", "y", "2", "[A]\ny = 2\n\n[B]\n"},
    {"only the first matching section", "[A]\nx = 1\n[a]\nx = 2\n", "A", "x", "3", "[A]\nx = 3\n[a]\nx = 2\n"},
    {"key in another section untouched", "[B]\nx = 1\n[A]\n", "A", "x", "3", "[B]\nx = 1\n[A]\nx = 3\n"},
    {"CRLF in, LF out, foreign lines kept", "; top\r\n[A]\r\nx = 1\r\nfoo bar\r\n", "A", "x", "2",
     "; top\n[A]\nx = 2\nfoo bar\n"},
    {"last line without LF", "[A]\nx = 1", "A", "y", "2", "[A]\nx = 1\ny = 2\n"},
    {"header without closing bracket", "[A\nx = 1\n", "A", "x", "2", "[A\nx = 2\n"},
    {"indented header", "  [A]\nx = 1\n", "A", "x", "2", "  [A]\nx = 2\n"},
    {"duplicate keys: first replaced", "[A]\nx = 1\nx = 2\n", "A", "x", "3", "[A]\nx = 3\nx = 2\n"},
    {"value made single-line", "[A]\n", "A", "Name", "Pad\r\n[Evil]", "[A]\nName = Pad  [Evil]\n"},
};

}  // namespace

TEST(IniSetValue, TableOfCases) {
  const std::string dir = qmtest::make_temp_dir("ini_set_value");
  int n = 0;
  for (const auto &c : kSetCases) {
    SCOPED_TRACE(c.what);
    // The counter gives each row its own file, so a row with nullptr really starts without one.
    const std::string path = dir + "/f" + std::to_string(n++) + ".ini";
    if (c.before) spit(path, c.before);
    ini_set_value(path.c_str(), c.section, c.key, c.value);
    EXPECT_EQ(slurp(path), c.after);
    EXPECT_FALSE(lptest::exists(path + ".tmp"));
  }
}

TEST(IniSetValue, UnwritableFolderLeavesNothing) {
  ini_set_value("/nonexistent-folder/x.ini", "A", "x", "1");
  EXPECT_FALSE(lptest::exists("/nonexistent-folder/x.ini"));
}

TEST(IniLines, SiblingPath) {
  char out[64];
  // The last separator of either kind ends the folder part: in "a\\b/c\\input.cfg" it is the
  // second backslash. An empty name gives an empty result, not the bare folder.
  const struct {
    const char *base, *name, *want;
  } cases[] = {{"dir/keybinds.ini", "input.ini", "dir/input.ini"},
               {"a\\b/c\\input.cfg", "input.ini", "a\\b/c\\input.ini"},
               {"a/b\\c/keys", "x", "a/b\\c/x"},
               {"keybinds.ini", "input.ini", "input.ini"},
               {nullptr, "input.ini", "input.ini"},
               {"dir/keys", "", ""}};
  for (const auto &c : cases) {
    sibling_path(c.base, c.name, out, sizeof out);
    EXPECT_STREQ(out, c.want);
  }
  // Six bytes hold five characters and the NUL, so "folder/input.ini" is cut to "folde" and still
  // ends properly.
  char tiny[6];
  sibling_path("folder/x", "input.ini", tiny, sizeof tiny);
  EXPECT_STREQ(tiny, "folde");
}

TEST(IniLines, TrimAndKeyEquals) {
  char text[] = " \t key = v \t\r\n";
  EXPECT_STREQ(ini_trim(text), "key = v");
  // The lengths must agree as well as the letters, so a shared prefix fails in both directions: 8
  // characters against "ControlsP2" and 10 against "Controls".
  EXPECT_TRUE(ini_key_equals("CONTROLS", 8, "controls"));
  EXPECT_FALSE(ini_key_equals("Controls", 8, "ControlsP2"));
  EXPECT_FALSE(ini_key_equals("ControlsP2", 10, "Controls"));
}

TEST(IniLines, ReadFileAll) {
  const std::string dir = qmtest::make_temp_dir("read_file_all");
  // The explicit length keeps the NUL inside the data; a plain literal would end after "ab".
  spit(dir + "/a", std::string("ab\0c", 4));
  size_t n = 0;
  char *buf = read_file_all((dir + "/a").c_str(), &n);
  ASSERT_NE(buf, nullptr);
  EXPECT_EQ(n, 4u);
  // A NUL follows the four data bytes, so the buffer can also be read as C text. The caller frees
  // it.
  EXPECT_EQ(buf[4], 0);
  free(buf);
  EXPECT_EQ(read_file_all((dir + "/none").c_str(), &n), nullptr);
}

TEST(IniLines, ReplaceKeepsTheOldFileOnFailure) {
  const std::string dir = qmtest::make_temp_dir("file_replace");
  const std::string path = dir + "/keybinds.ini";
  spit(path, "[A]\nx = 1\n");
  // The temporary cannot be made (a folder stands in its place): the file
  // stays whole, whichever writer asked.
  ASSERT_EQ(mkdir((path + ".tmp").c_str(), 0700), 0);
  EXPECT_FALSE(launcher_file_replace(path.c_str(), "new", 3));
  ini_set_value(path.c_str(), "A", "x", "2");
  EXPECT_EQ(slurp(path), "[A]\nx = 1\n");
  // With the folder gone the same call succeeds, which shows that the blocked temporary caused the
  // refusal.
  rmdir((path + ".tmp").c_str());
  EXPECT_TRUE(launcher_file_replace(path.c_str(), "new", 3));
  EXPECT_EQ(slurp(path), "new");
  EXPECT_FALSE(lptest::exists(path + ".tmp"));
}
