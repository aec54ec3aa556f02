/*
 * Checks the path, text and INI helpers behind key and pad bindings against real files in a
 * temporary directory. The fixture points two global path buffers at that directory before each
 * test and empties them afterwards, so store paths resolve inside it and do not carry over to the
 * next test. Some tests write a small config by hand, then compare what a reader returns or what a
 * writer leaves on disk.
 */
#include "launcher_pages/bindings/binds.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "files_support.h"
#include "launcher_pages/bindings/pad_binds.h"

using lptest::slurp;
using lptest::spit;

namespace {

class BindsFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = qmtest::make_temp_dir("binds");
    config = dir + "/config.ini";
    snprintf(binds_config_path, sizeof binds_config_path, "%s", config.c_str());
    snprintf(binds_keys_path, sizeof binds_keys_path, "%s", (dir + "/keybinds.ini").c_str());
    // Pad data held in memory outlives a test, so it is dropped after the paths have changed.
    pad_binds_forget_all();
  }
  void TearDown() override {
    binds_config_path[0] = 0;
    binds_keys_path[0] = 0;
    pad_binds_forget_all();
  }
  std::string dir, config;
};

}  // namespace

TEST_F(BindsFiles, PathsAndKeyText) {
  EXPECT_EQ(std::string(binds_psx_store_path()), dir + "/input.ini");
  EXPECT_EQ(std::string(binds_n64_store_path()), dir + "/input.ini");
  // The config path is still set here, so a bare "input.ini" shows that the directory comes from
  // the key file's path alone.
  binds_keys_path[0] = 0;
  EXPECT_STREQ(binds_psx_store_path(), "input.ini");
  EXPECT_STREQ(binds_keys_file("settings.ini"), "settings.ini");
  binds_config_path[0] = 0;
  EXPECT_STREQ(binds_config_file(), "config.ini");
  char out[32];
  const struct {
    // Codes 513 to 517 are mouse buttons, numbered as code minus 512. 518 lies past them and reads
    // as unbound, like a negative code.
    int32_t key;
    const char *want;
  } cases[] = {{0, "(unbound)"}, {513, "Mouse1"}, {517, "Mouse5"}, {518, "(unbound)"}, {27, "X"}, {-3, "(unbound)"}};
  for (const auto &c : cases) {
    binds_key_text(c.key, out, sizeof out);
    EXPECT_STREQ(out, c.want) << c.key;
  }
}

TEST_F(BindsFiles, GamepadMapControls) {
  spit(config,
       "[KeyMap]\nControls = nope\n"
       "[gamepadmap]\n# Controls = commented\nControlsP2 = L1, R1\n"
       "  controls =  A , B,X ,Y # note\n");
  char names[12][48];
  // The four names in the file fill places 0 to 3, and the defaults fill the rest from place 4
  // (Back) on. Section and key names match in either case.
  gamepadmap_read_controls(0, names);
  const char *want0[12] = {"A", "B", "X", "Y", "Back", "Start", "B", "A", "Y", "X", "Lb", "Rb"};
  for (int i = 0; i < 12; i++) EXPECT_STREQ(names[i], want0[i]) << i;
  gamepadmap_read_controls(1, names);
  EXPECT_STREQ(names[0], "L1");
  EXPECT_STREQ(names[1], "R1");
  EXPECT_STREQ(names[2], "DpadLeft");
  // Profile order moves Back and Start to the end: places 4 to 9 take read places 6 to 11, then
  // come 5 and 4.
  gamepadmap_controls_in_profile_order(0, names);
  const char *order[12] = {"A", "B", "X", "Y", "B", "A", "Y", "X", "Lb", "Rb", "Start", "Back"};
  for (int i = 0; i < 12; i++) EXPECT_STREQ(names[i], order[i]) << i;

  gamepadmap_reset_controls(1);
  EXPECT_NE(slurp(config).find("ControlsP2 = DpadUp, DpadDown, DpadLeft, DpadRight, Back, Start, B, A, Y, X, Lb, Rb\n"
                               "  controls =  A , B,X ,Y # note\n"),
            std::string::npos);
}

TEST_F(BindsFiles, ButtonLabels) {
  const struct {
    const char *name, *want;
  } cases[] = {{"dpadup", "D-Pad Up"}, {"DPADRIGHT", "D-Pad Right"}, {"lb", "L1"}, {"R1", "R1"}, {"rb", "R1"},
               {"guide", "Guide"},     {"L3", "L3"},                 {"Paddle1", "Paddle1"}, {"", "(unbound)"},
               {nullptr, "(unbound)"}};
  char out[32];
  for (const auto &c : cases) {
    snes_pad_button_label(c.name, out, sizeof out);
    EXPECT_STREQ(out, c.want);
  }
  // Four bytes hold three characters and the terminator, so the label is cut rather than overrun.
  char tiny[4];
  snes_pad_button_label("DpadUp", tiny, sizeof tiny);
  EXPECT_STREQ(tiny, "D-P");
}

TEST_F(BindsFiles, ControllerSections) {
  spit(config,
       "[Controller.030000005e040000]\nName = \nDeadzone = 250\n"
       "[controller.ABCD]\nname = Stick\n");
  char out[64];
  EXPECT_EQ(controller_section_get("030000005e040000", "Deadzone", out, sizeof out), 1);
  EXPECT_STREQ(out, "250");
  // An empty value counts as absent: the result is 0 and the earlier "250" is cleared from the
  // buffer.
  EXPECT_EQ(controller_section_get("030000005e040000", "Name", out, sizeof out), 0);
  EXPECT_STREQ(out, "");
  EXPECT_EQ(controller_section_get("abcd", "NAME", out, sizeof out), 1);
  EXPECT_STREQ(out, "Stick");
  EXPECT_EQ(controller_section_get("other", "Name", out, sizeof out), 0);
}

TEST_F(BindsFiles, StoreForwardersUseTheSiblingFile) {
  binds_psx_pad_save("guid-a", "Pad A", 0, 30);
  binds_n64_pad_rename("guid-b", "Pad B");
  EXPECT_EQ(binds_psx_pad_count(), 1);
  EXPECT_EQ(binds_psx_pad_deadzone("guid-a"), 30);
  EXPECT_EQ(binds_n64_pad_name_is_custom("guid-b"), 1);
  char label[48];
  binds_n64_pad_label("guid-b", 2, label, sizeof label);
  EXPECT_STREQ(label, "lefttrigger+");
  EXPECT_TRUE(lptest::exists(dir + "/input.ini"));
}
