/*
 * Drives the gamepad binding store through its public calls and compares the results with the INI
 * file it keeps. The first call for a spec and path loads the file, creating or rewriting it when
 * needed, and later calls work on the copy in memory and write changes back. Tests that must prove
 * something reached the disk therefore drop the stores with pad_binds_forget_all and ask again.
 * The PSX and N64 specs share this code but differ in action names, default deadzone and file
 * header.
 */
#include "launcher_pages/bindings/pad_binds.h"

#include <gtest/gtest.h>

#include <string>

#include "files_support.h"

using lptest::slurp;
using lptest::spit;

namespace {

// The stores outlive a single test, so they are dropped both before and after each one; otherwise
// a test could see devices from an earlier file or find the store slots taken. Each test also gets
// its own folder, in which input.ini does not exist yet.
class PadBinds : public ::testing::Test {
 protected:
  void SetUp() override {
    pad_binds_forget_all();
    dir = qmtest::make_temp_dir("pad_binds");
    path = dir + "/input.ini";
  }
  void TearDown() override { pad_binds_forget_all(); }
  // An empty GUID reads the common [mapping] section. The action is an index into the spec's names
  // in file order, so for PSX 0 is up, 2 left, 3 right, 6 cross and 7 square.
  std::string label(const PadBindSpec *spec, const char *guid, int action) {
    char out[64];
    pad_binds_binding_label(spec, path.c_str(), guid, action, out, sizeof out);
    return out;
  }
  std::string dir, path;
};

}  // namespace

// Asking for the device count is enough to create the file. The whole text is compared, so the
// order of the sections, the padding of the keys and the final blank line are all part of the
// contract.
TEST_F(PadBinds, FreshPlayStationFile) {
  EXPECT_EQ(pad_binds_device_count(&psx_pad_spec, path.c_str()), 0);
  const std::string want =
      "; Dunmarrow input mapping. PSX buttons are active when any listed\n"
      "; source is pressed. Per-device overrides live in [mapping.<guid>].\n"
      "; [gamepads] lists previously used pads (guid = display name).\n"
      "\n"
      "[controller]\n"
      "enabled = true\n"
      "device = 0\n"
      "deadzone = 3277\n"
      "\n"
      "[mapping]\n"
      "up        = dpup\ndown      = dpdown\nleft      = dpleft\nright     = dpright\n"
      "triangle  = y\ncircle    = b\ncross     = a\nsquare    = x\n"
      "l1        = leftshoulder\nl2        = lefttrigger\nr1        = rightshoulder\nr2        = righttrigger\n"
      "l3        = leftstick\nr3        = rightstick\nstart     = start\nselect    = back\n"
      "ls_up     = lefty-\nls_down   = lefty+\nls_left   = leftx-\nls_right  = leftx+\n"
      "rs_up     = righty-\nrs_down   = righty+\nrs_left   = rightx-\nrs_right  = rightx+\n"
      "\n";
  EXPECT_EQ(slurp(path), want);
}

// Keys are padded to the longest action name: stick_right has 11 characters, so a is followed by
// 11 spaces before its equals sign. A result of 0 from rfind with position 0 means the text starts
// with that header.
TEST_F(PadBinds, FreshN64FileWidthIsComputed) {
  pad_binds_device_count(&n64_pad_spec, path.c_str());
  const std::string text = slurp(path);
  EXPECT_EQ(text.rfind("; Fernhollow N64 input mapping.", 0), 0u);
  EXPECT_NE(text.find("; Keyboard binds are NOT here \xE2\x80\x94 they stay in the runners' own input.cfg.\n\n[mapping]\n"
                      "a           = a\n"),
            std::string::npos);
  EXPECT_NE(text.find("\nstick_right = leftx+\n\n"), std::string::npos);
  // The [controller] section belongs to the PSX file and must not leak into this one.
  EXPECT_EQ(text.find("[controller]"), std::string::npos);
}

// This file binds no stick direction such as ls_up, so loading it writes the full list back.
// Comments and foreign sections survive, missing actions get their defaults, a list such as "b, a"
// keeps its first source, and disabled is stored as none.
TEST_F(PadBinds, FileWithoutMarkersIsRewritten) {
  spit(path, "; mine\n[other]\nx = 1\n\n[mapping]\nup = dpup\ncross = b, a\nsquare = disabled\n");
  EXPECT_EQ(label(&psx_pad_spec, "", 6), "b");
  EXPECT_EQ(label(&psx_pad_spec, "", 7), "x");  // empty mapping: the store's default
  const std::string text = slurp(path);
  EXPECT_EQ(text.rfind("; mine\n[other]\nx = 1\n[mapping]\n", 0), 0u);
  EXPECT_NE(text.find("cross     = b\nsquare    = none\n"), std::string::npos);
  EXPECT_NE(text.find("rs_right  = rightx+\n"), std::string::npos);
}

// An ls_up line, even an indented one, marks the file as current. The other actions are missing
// here, yet loading must not touch a byte of it.
TEST_F(PadBinds, FileWithMarkersIsLeftAlone) {
  const std::string text = "[mapping]\n  ls_up = lefty-\n";
  spit(path, text);
  EXPECT_EQ(pad_binds_device_count(&psx_pad_spec, path.c_str()), 0);
  EXPECT_EQ(slurp(path), text);
}

TEST_F(PadBinds, DpadRepairAtLoad) {
  // Both sections hold an up that took dpdown. The device section also swaps left and right, and
  // its upper-case GUID checks that section names are matched and written back in lower case.
  spit(path,
       "[mapping]\nup = dpdown\nls_up = lefty-\n"
       "[mapping.ABC123]\nleft = dpright\nright = dpleft\nup = dpdown\n");
  // up took dpdown while down still has it: up goes back to dpup.
  EXPECT_EQ(label(&psx_pad_spec, "", 0), "dpup");
  EXPECT_EQ(label(&psx_pad_spec, "abc123", 0), "dpup");
  // A swap of left and right is the user's own layout and stays.
  EXPECT_EQ(label(&psx_pad_spec, "abc123", 2), "dpright");
  EXPECT_EQ(label(&psx_pad_spec, "abc123", 3), "dpleft");
  const std::string text = slurp(path);
  EXPECT_NE(text.find("[mapping]\nup        = dpup\n"), std::string::npos);
  // The repair is saved although ls_up is present, and the device section gains its default
  // deadzone and name flag on the way.
  EXPECT_NE(text.find("[mapping.abc123]\ndeadzone  = 10\nname_custom = 0\nup        = dpup\n"), std::string::npos);
}

// The list and the section spell the first GUID in different case but describe one device, so two
// devices are counted, not three.
TEST_F(PadBinds, NamesDevicesAndFallbacks) {
  spit(path,
       "[gamepads]\n0300ABCD = Pad One\nshort = Gamepad\n"
       "[mapping.0300abcd]\nname = Section Name\ndeadzone = 250\nname_custom = 1\ncross = none\nls_up = lefty-\n"
       "[mapping.short]\n");
  EXPECT_EQ(pad_binds_device_count(&psx_pad_spec, path.c_str()), 2);
  char name[64], guid[40];
  pad_binds_name(&psx_pad_spec, path.c_str(), "0300abcd", name, sizeof name);
  EXPECT_STREQ(name, "Pad One");  // [gamepads] wins over the section's name
  // The stored 250 is above the range and is clamped to 100; an unknown or empty GUID gets the PSX
  // default of 10.
  EXPECT_EQ(pad_binds_deadzone(&psx_pad_spec, path.c_str(), "0300abcd"), 100);
  EXPECT_EQ(pad_binds_deadzone(&psx_pad_spec, path.c_str(), "unknown"), 10);
  EXPECT_EQ(pad_binds_deadzone(&psx_pad_spec, path.c_str(), ""), 10);
  EXPECT_EQ(pad_binds_name_is_custom(&psx_pad_spec, path.c_str(), "0300abcd"), 1);
  EXPECT_EQ(label(&psx_pad_spec, "0300abcd", 6), "a");  // unbound: default mapping
  // PSX has 24 actions, numbered 0 to 23, so 24 is just past the end.
  EXPECT_EQ(label(&psx_pad_spec, "0300abcd", 24), "(unbound)");
  ASSERT_EQ(pad_binds_device_at(&psx_pad_spec, path.c_str(), 1, guid, sizeof guid, name, sizeof name), 1);
  EXPECT_STREQ(guid, "short");
  // The listed name Gamepad is too generic to keep, so the fallback name is shown instead.
  EXPECT_STREQ(name, "Controller");
  EXPECT_EQ(pad_binds_device_at(&psx_pad_spec, path.c_str(), 2, guid, sizeof guid, name, sizeof name), 0);
  // An empty name and a deadzone of -1 ask for the fallback name and the default deadzone.
  pad_binds_save_device(&psx_pad_spec, path.c_str(), "0123456789", "", 0, -1);
  pad_binds_device_at(&psx_pad_spec, path.c_str(), 2, guid, sizeof guid, name, sizeof name);
  // A long GUID adds its last eight characters to the fallback name, so 0123456789 ends in
  // 23456789. The literal is split because the digits would otherwise be read as part of the hex
  // escape.
  EXPECT_STREQ(name, "Controller \xE2\x80\xA6" "23456789");
  EXPECT_EQ(pad_binds_deadzone(&psx_pad_spec, path.c_str(), "0123456789"), 10);
}

// Renaming an unknown GUID creates its device with the N64 default deadzone of 15 and marks the
// name as custom, while a plain save with flag 0 does not. Both devices must appear in the list
// and in a section of their own, and forgetting one must remove it from both places.
TEST_F(PadBinds, ChangesAreWrittenThrough) {
  pad_binds_rename(&n64_pad_spec, path.c_str(), "guid1", "My Pad");
  pad_binds_save_device(&n64_pad_spec, path.c_str(), "guid2", "Second", 0, 40);
  std::string text = slurp(path);
  EXPECT_NE(text.find("[gamepads]\nguid1 = My Pad\nguid2 = Second\n\n[mapping]\n"), std::string::npos);
  EXPECT_NE(text.find("[mapping.guid2]\ndeadzone    = 40\nname_custom = 0\na           = a\n"), std::string::npos);
  EXPECT_NE(text.find("[mapping.guid1]\ndeadzone    = 15\nname_custom = 1\n"), std::string::npos);
  pad_binds_forget(&n64_pad_spec, path.c_str(), "guid1");
  text = slurp(path);
  EXPECT_EQ(text.find("guid1"), std::string::npos);
  // Reloading from another path reads the file anew.
  pad_binds_forget_all();
  EXPECT_EQ(pad_binds_device_count(&n64_pad_spec, path.c_str()), 1);
  EXPECT_EQ(pad_binds_deadzone(&n64_pad_spec, path.c_str(), "guid2"), 40);
  // Empty GUID or name does nothing.
  pad_binds_rename(&n64_pad_spec, path.c_str(), "", "x");
  pad_binds_rename(&n64_pad_spec, path.c_str(), "g", "");
  EXPECT_EQ(pad_binds_device_count(&n64_pad_spec, path.c_str()), 1);
}

// A line break in a name would start a new INI line, here one that rebinds up. It becomes a space,
// so after the reload the text is still one name and the common mapping is unchanged.
TEST_F(PadBinds, NamesCannotBreakTheFile) {
  pad_binds_rename(&psx_pad_spec, path.c_str(), "g1", "Evil\n[mapping]\nup = x");
  pad_binds_save_device(&psx_pad_spec, path.c_str(), "[g2", "Fine", 1, 5);
  pad_binds_forget_all();
  EXPECT_EQ(pad_binds_device_count(&psx_pad_spec, path.c_str()), 2);
  char name[64];
  pad_binds_name(&psx_pad_spec, path.c_str(), "g1", name, sizeof name);
  EXPECT_STREQ(name, "Evil [mapping] up = x");
  EXPECT_EQ(label(&psx_pad_spec, "", 0), "dpup");
  EXPECT_EQ(pad_binds_deadzone(&psx_pad_spec, path.c_str(), "[g2"), 5);
}

// Every GUID key comes back as the same device from both places the file
// names it: as a section header and as a key of the "[gamepads]" list.
TEST_F(PadBinds, OddGuidsReadBackAsTheSameDevices) {
  // The 3 + 33 + 2 characters before the blank make it the 39th, so a key cut after 39 characters
  // would end in a blank that trimming removes on the next load. The other GUIDs hold characters
  // with a meaning in INI lines: an equals sign, outer blanks, a hash and a bracket.
  const std::string cut_to_a_space = "ls_" + std::string(33, 'z') + "ue pl";
  spit(path, "[gamepads]\n" + cut_to_a_space + " = Pad One\n"
             "[mapping.a=b]\nup = dpdown\n"
             "[mapping. spaced ]\ndeadzone = 7\n"
             "[mapping.#hash]\n"
             "[mapping.[br]\n");
  const int count = pad_binds_device_count(&psx_pad_spec, path.c_str());
  EXPECT_EQ(count, 5);
  // Saving one more device writes the whole table out, so the reload below reads the odd GUIDs as
  // the store wrote them, not as the test did.
  pad_binds_save_device(&psx_pad_spec, path.c_str(), "fuzzguid", "Fuzz Pad", 1, 50);
  const int after = pad_binds_device_count(&psx_pad_spec, path.c_str());
  EXPECT_EQ(after, count + 1);
  pad_binds_forget_all();
  EXPECT_EQ(pad_binds_device_count(&psx_pad_spec, path.c_str()), after) << slurp(path);
  EXPECT_EQ(pad_binds_deadzone(&psx_pad_spec, path.c_str(), "spaced"), 7);
}

TEST_F(PadBinds, FullDeviceTable) {
  // Resetting an unknown GUID adds it, which fills the table without any names.
  for (int i = 0; i < kPadBindMaxDevices; i++)
    pad_binds_reset_device(&psx_pad_spec, path.c_str(), ("g" + std::to_string(i)).c_str());
  EXPECT_EQ(pad_binds_device_count(&psx_pad_spec, path.c_str()), 16);
  // With no free entry the rename is dropped, both in memory and in the file.
  pad_binds_rename(&psx_pad_spec, path.c_str(), "extra", "No Room");
  EXPECT_EQ(pad_binds_device_count(&psx_pad_spec, path.c_str()), 16);
  EXPECT_EQ(slurp(path).find("No Room"), std::string::npos);
}

TEST_F(PadBinds, FifthSpecGetsNoStore) {
  static const char *const names[] = {"x"};
  static const char *const sources[] = {"a"};
  // The specs have equal contents, yet each needs its own store, since a store belongs to the
  // spec's address. They are static so that those addresses stay valid until TearDown has dropped
  // the stores.
  static const PadBindSpec specs[3] = {{names, sources, 1, 0, 0, 5, 0, nullptr, nullptr},
                                       {names, sources, 1, 0, 0, 5, 0, nullptr, nullptr},
                                       {names, sources, 1, 0, 0, 5, 0, nullptr, nullptr}};
  pad_binds_device_count(&psx_pad_spec, path.c_str());
  // Together with the PSX spec this takes all four stores.
  for (const auto &s : specs) EXPECT_NE(pad_binds_store_for(&s), nullptr);
  static const PadBindSpec fifth = {names, sources, 1, 0, 0, 5, 0, nullptr, nullptr};
  testing::internal::CaptureStderr();
  EXPECT_EQ(pad_binds_load(&fifth, path.c_str()), nullptr);
  // Without a store the calls still give harmless answers: no devices, and a label that says
  // unbound.
  EXPECT_EQ(pad_binds_device_count(&fifth, path.c_str()), 0);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[pad_binds] no free store for spec "), std::string::npos);
  EXPECT_NE(err.find(" \xE2\x80\x94 raise DVT_PAD_MAX_STORES\n"), std::string::npos);
  char out[16];
  pad_binds_binding_label(&fifth, path.c_str(), "", 0, out, sizeof out);
  EXPECT_STREQ(out, "(unbound)");
}
