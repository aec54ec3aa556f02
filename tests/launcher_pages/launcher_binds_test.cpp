/*
 * Exercises key and gamepad bindings for several console profiles through a zeroed launcher state
 * and real files. The fixture points the global path buffers into a temporary folder and drops the
 * cached stores; a test then picks a profile with use(), puts a pad in a slot with gamepad(),
 * calls the binds_ functions and reads back the labels in the state or the files on disk. Slots in
 * the state count from 0, while the label, key, save, rename and reset calls take a player number
 * from 1, so player 1 is index 0.
 */
#include "launcher_pages/bindings/launcher_binds.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "files_support.h"
#include "launcher_pages/bindings/binds.h"
#include "launcher_pages/bindings/gb_prefs.h"
#include "launcher_pages/bindings/generic_keys.h"
#include "launcher_pages/bindings/genesis_settings.h"
#include "launcher_pages/formats/ini_lines.h"
#include "launcher_pages/settings/launcher_options.h"
#include "launcher_pages/bindings/n64_cfg.h"
#include "launcher_pages/bindings/nes_keys.h"
#include "launcher_pages/bindings/pad_binds.h"
#include "launcher_pages/bindings/psx_keys.h"
#include "state_support.h"

using lptest::slurp;
using lptest::spit;
using lptest::zero_state;

namespace {

class LauncherBinds : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = qmtest::make_temp_dir("launcher_binds");
    // The caches go before the paths change, so nothing loaded from an earlier test's folder can
    // be used with the new files.
    forget();
    snprintf(binds_config_path, sizeof binds_config_path, "%s", (dir + "/config.ini").c_str());
    snprintf(binds_keys_path, sizeof binds_keys_path, "%s", (dir + "/keys.ini").c_str());
    snprintf(generic_keys_path, sizeof generic_keys_path, "%s", (dir + "/generic.ini").c_str());
    s = zero_state();
  }
  void TearDown() override {
    forget();
    binds_config_path[0] = 0;
    binds_keys_path[0] = 0;
  }
  // The stores live outside the fixture and outlast a test, so each has to be dropped by hand. A
  // new store that keeps a cache belongs in this list too, or its content would leak into the next
  // test.
  static void forget() {
    pad_binds_forget_all();
    psx_keys_forget();
    nes_keys_forget();
    genesis_settings_forget();
    gb_prefs_forget();
    generic_keys_forget();
    n64_cfg_forget();
  }
  // The state points at the fixture's own profile, so calling this again within a test switches
  // the console in place. Labels already in the state stay until something refreshes or clears
  // them.
  void use(const char *id) {
    profile = ConsoleProfile{};
    profile.id = id;
    profile.button_count = 24;
    s->profile = &profile;
  }
  // The index counts from 0. Source 2 is the gamepad, against 1 for the keyboard, and index + 10
  // gives each slot a different number.
  void gamepad(int index, const char *guid, const char *name) {
    launcher_set_controller_slot(s.get(), index, 2, index + 10, name, guid);
  }
  std::string dir;
  lptest::StatePtr s;
  ConsoleProfile profile{};
};

// Expectations go through SDL's own names, so a test can state the scancode that is bound: 82 is
// the up arrow and 4 the A key.
std::string key_name(int scancode) { return SDL_GetScancodeName(static_cast<SDL_Scancode>(scancode)); }

}  // namespace

TEST_F(LauncherBinds, PsxKeysAndLabels) {
  use("psx");
  binds_refresh_labels(s.get(), 1);
  EXPECT_EQ(std::string(s->key_labels[0][0]), key_name(kPsxKeyDefaults[0]));
  EXPECT_STREQ(s->key2_labels[0][0], "(unbound)");
  EXPECT_STRNE(s->pad_labels[0][0], "") << "the default mapping's source";
  // The arguments are player, row, column and code, where column 0 is the key and 1 its alternate.
  // Code 513 lies beyond SDL's 512 scancodes and stands for a mouse button, hence the label
  // "Mouse1".
  binds_set_key(s.get(), 1, 0, 1, 513);
  EXPECT_STREQ(s->key2_labels[0][0], "Mouse1");
  // Code 0 removes the binding. The reset at the end of the test must bring this row back to its
  // default.
  binds_set_key(s.get(), 1, 3, 0, 0);
  EXPECT_STREQ(s->key_labels[0][3], "(unbound)");
  binds_set_key(s.get(), 9, 0, 0, 4);  // out of range: nothing
  binds_save_keys_psx(s.get(), 1);
  EXPECT_NE(slurp(dir + "/keys.ini").find("Mouse1"), std::string::npos);

  // Reset without a gamepad: the keys and their alternates.
  binds_reset_player(s.get(), 1);
  EXPECT_EQ(std::string(s->key_labels[0][3]), key_name(kPsxKeyDefaults[3]));
  EXPECT_STREQ(s->key2_labels[0][0], "(unbound)");
}

TEST_F(LauncherBinds, PsxResetWithGamepadLeavesKeys) {
  use("psx");
  gamepad(0, "0300aaaa", "Pad");
  binds_set_key(s.get(), 1, 2, 0, 0);
  // Remember the gamepad with a changed binding in the store.
  PadBindStore *store = pad_binds_load(&psx_pad_spec, binds_psx_store_path());
  PadBindDevice *dev = pad_binds_find_or_add(store, "0300aaaa");
  pad_binds_copy_defaults(&psx_pad_spec, dev->bindings);
  // Only row 6 is overwritten after the defaults are copied, and its label is the one followed
  // through the reset.
  snprintf(dev->bindings[6], sizeof dev->bindings[6], "%s", "leftshoulder");
  snprintf(dev->name, sizeof dev->name, "%s", "Pad");
  pad_binds_write(store, binds_psx_store_path());
  char before[32];
  binds_psx_pad_label("0300aaaa", 6, before, sizeof before);
  binds_reset_player(s.get(), 1);
  char after[32], fresh[32];
  binds_psx_pad_label("0300aaaa", 6, after, sizeof after);
  // An empty GUID matches no remembered pad, so this yields the default label to compare with.
  binds_psx_pad_label("", 6, fresh, sizeof fresh);
  EXPECT_STREQ(after, fresh) << "the gamepad's mapping is back to the defaults (was " << before << ")";
  EXPECT_STREQ(s->key_labels[0][2], "(unbound)") << "the keys stay";
}

TEST_F(LauncherBinds, PsxGamepadNamesSaveRenameForget) {
  use("psx");
  // A name that says nothing, "Gamepad" or an empty one, is replaced by one made from the GUID.
  // Seven characters are shown whole; from eight on, an ellipsis and the last eight are shown. The
  // literals are split because the hex escape would otherwise swallow following characters such as
  // "abcdef" or "89".
  struct {
    const char *guid, *name, *saved;
  } cases[] = {
      {"abcdefgh", "Gamepad", "Controller \xE2\x80\xA6" "abcdefgh"},
      {"abcdefg", "", "Controller abcdefg"},
      {"0123456789abcdef", "Gamepad", "Controller \xE2\x80\xA6" "89abcdef"},
      {"feedbeef01", "My Pad", "My Pad"},
  };
  for (auto &c : cases) {
    gamepad(0, c.guid, c.name);
    // Blanks the slot directly, so the save starts without a name whatever the slot setter stored.
    if (!c.name[0]) s->pad_name[0][0] = 0;
    binds_save_pad_psx(s.get(), 1);
    EXPECT_STREQ(s->pad_name[0], c.saved) << c.guid;
    char stored[64];
    binds_psx_pad_name(c.guid, stored, sizeof stored);
    EXPECT_STREQ(stored, c.saved) << c.guid;
  }
  EXPECT_EQ(binds_psx_pad_count(), 4);

  // Applying a remembered pad takes its name and deadzone.
  s->settings.deadzone[0] = 33;
  binds_save_pad_psx(s.get(), 1);
  gamepad(0, "feedbeef01", "Gamepad");
  // Cleared first, so the 33 below can only come from the store.
  s->settings.deadzone[0] = 0;
  // This call takes the slot index 0, unlike the save and rename calls around it, which take
  // player number 1. The SNES counterpart further down takes the player number as well.
  binds_apply_saved_pad_psx(s.get(), 0);
  EXPECT_STREQ(s->pad_name[0], "My Pad");
  EXPECT_EQ(s->settings.deadzone[0], 33);
  // An empty new name is ignored and the old one stays.
  binds_rename_pad_psx(s.get(), 1, "");
  EXPECT_STREQ(s->pad_name[0], "My Pad");
  binds_rename_pad_psx(s.get(), 1, "Renamed");
  EXPECT_STREQ(s->pad_name[0], "Renamed");
  EXPECT_TRUE(binds_psx_pad_name_is_custom("feedbeef01"));

  // Naming pads that show no name.
  gamepad(1, "abcdefg", "Gamepad");
  binds_name_pads_psx(s.get());
  EXPECT_STREQ(s->pad_name[1], "Controller abcdefg");
  // This GUID was never saved, so the name is made from its last eight characters, "knows-me". The
  // count of 3 at the end shows that naming a pad does not store it.
  gamepad(2, "nobody-knows-me", "");
  s->pad_name[2][0] = 0;
  binds_name_pads_psx(s.get());
  EXPECT_STREQ(s->pad_name[2], "Controller \xE2\x80\xA6" "knows-me");

  // Two players sharing one GUID are both switched to the keyboard.
  gamepad(3, "feedbeef01", "Twin");
  // Forgetting goes by GUID, not by slot: player 4 asks, and slot 0 loses its pad as well. The
  // store held four GUIDs and keeps three.
  binds_forget_pad_psx(s.get(), 4);
  EXPECT_EQ(s->settings.source[0], 1);
  EXPECT_EQ(s->settings.source[3], 1);
  EXPECT_STREQ(s->settings.pad_guid[0], "");
  EXPECT_EQ(s->settings.source[1], 2) << "another pad stays";
  EXPECT_EQ(binds_psx_pad_count(), 3);
}

TEST_F(LauncherBinds, N64PadsAndReset) {
  use("n64");
  binds_refresh_labels(s.get(), 3);
  EXPECT_STRNE(s->key_labels[2][0], "");
  EXPECT_STRNE(s->pad_labels[2][0], "");
  gamepad(0, "n64guid1", "Gamepad");
  binds_save_pad_n64(s.get(), 1);
  EXPECT_STREQ(s->pad_name[0], "Controller \xE2\x80\xA6" "n64guid1");
  binds_rename_pad_n64(s.get(), 1, "Stick");
  EXPECT_TRUE(binds_n64_pad_name_is_custom("n64guid1"));
  binds_reset_player(s.get(), 1);  // gamepad: store device and pad device reset
  binds_reset_player(s.get(), 2);  // keyboard device
  EXPECT_NE(slurp(dir + "/keys.ini"), "");
  // The same pad in a second slot; forgetting it for player 2 must reach player 1 too.
  gamepad(1, "n64guid1", "Gamepad");
  binds_forget_pad_n64(s.get(), 2);
  EXPECT_EQ(s->settings.source[0], 1);
  EXPECT_EQ(s->settings.source[1], 1);
}

TEST_F(LauncherBinds, SnesPadsAndGamepadMap) {
  use("snes");
  gamepad(0, "snesguid", "Pad");
  // The section name is in capitals while the pad's GUID is in small letters, so the lookup has to
  // ignore case. Its Controls line names only three buttons, which leaves the rest to the
  // defaults.
  spit(dir + "/config.ini",
       "[GamepadMap]\nControls = B, A, Y, X\n[Controller.SNESGUID]\nControls = DpadUp, lb, Rb\nName = Saved Pad\n");
  binds_apply_saved_pad_snes(s.get(), 1);
  EXPECT_EQ(s->settings.deadzone[0], 10) << "no Deadzone key";
  EXPECT_STREQ(s->pad_name[0], "Saved Pad");
  EXPECT_NE(slurp(dir + "/config.ini").find("Controls = DpadUp, lb, Rb"), std::string::npos);
  EXPECT_STREQ(s->pad_labels[0][0], "D-Pad Up");
  // The file says "lb", but the label shows the launcher's own name for that button.
  EXPECT_STREQ(s->pad_labels[0][1], "L1");

  // The next apply sees this edit without a forget(). The value 250 is brought down to 100 when
  // read, and below, 140 is brought down to 100 when written.
  ini_set_value((dir + "/config.ini").c_str(), "Controller.snesguid", "Deadzone", "250");
  binds_apply_saved_pad_snes(s.get(), 1);
  EXPECT_EQ(s->settings.deadzone[0], 100);

  s->settings.deadzone[0] = 140;
  binds_save_pad_snes(s.get(), 1);
  char value[768];
  ASSERT_TRUE(controller_section_get("snesguid", "Deadzone", value, sizeof value));
  EXPECT_STREQ(value, "100");
  ASSERT_TRUE(controller_section_get("snesguid", "Controls", value, sizeof value));
  // The three names given keep their spelling, and the list is filled from the default of each
  // later place, the fourth being DpadRight. Searching backwards from position 0 tests for a
  // prefix.
  EXPECT_EQ(std::string(value).rfind("DpadUp, lb, Rb, DpadRight", 0), 0u);

  binds_rename_pad_snes(s.get(), 1, "Couch Pad");
  ASSERT_TRUE(controller_section_get("snesguid", "NameCustom", value, sizeof value));
  EXPECT_STREQ(value, "1");
  EXPECT_STREQ(s->pad_name[0], "Couch Pad");
  // The pad's own Controls must be gone afterwards and its custom-name mark back at 0, while
  // [GamepadMap] is left alone.
  binds_forget_pad_snes(s.get(), 1);
  EXPECT_FALSE(controller_section_get("snesguid", "Controls", value, sizeof value));
  ASSERT_TRUE(controller_section_get("snesguid", "NameCustom", value, sizeof value));
  EXPECT_STREQ(value, "0");
  EXPECT_NE(slurp(dir + "/config.ini").find("Controls = DpadUp, lb, Rb"), std::string::npos)
      << "the mapping in use stays";

  // Reset: the generic keys and the [GamepadMap] defaults.
  binds_reset_player(s.get(), 1);
  EXPECT_NE(slurp(dir + "/config.ini").find("Controls = DpadUp, DpadDown"), std::string::npos);
  EXPECT_TRUE(lptest::exists(dir + "/generic.ini"));
}

TEST_F(LauncherBinds, GenericProfilesLeavePlayersThreeUp) {
  for (const char *id : {"snes", "gba", "other"}) {
    use(id);
    memset(s->key_labels, 0, sizeof s->key_labels);
    // A marker text instead of an empty label shows clearing as well as overwriting.
    strcpy(s->key_labels[2][0], "untouched");
    binds_refresh_all_labels(s.get());
    EXPECT_STREQ(s->key_labels[2][0], "untouched") << id;
    // Rows on the page and indexes in the generic key table differ: row 0 reads index 8, row 4
    // index 0, and the gba row 6 index 4.
    EXPECT_EQ(std::string(s->key_labels[0][0]), key_name(generic_key_get(1, 8))) << id << " row 0 is up";
    EXPECT_EQ(std::string(s->key_labels[1][4]), key_name(generic_key_get(2, 0))) << id << " row 4 is a";
  }
  use("gba");
  binds_refresh_labels(s.get(), 1);
  EXPECT_EQ(std::string(s->key_labels[0][6]), key_name(generic_key_get(1, 4))) << "gba row 6 is l";
  // A null profile must be accepted too; the reset then works on the generic keys.
  s->profile = nullptr;
  binds_reset_player(s.get(), 3);  // players above 2: nothing
  binds_reset_player(s.get(), 2);
  EXPECT_TRUE(lptest::exists(dir + "/generic.ini"));
}

TEST_F(LauncherBinds, NesGenesisAndGameBoy) {
  use("nes");
  binds_refresh_labels(s.get(), 1);
  EXPECT_EQ(std::string(s->key_labels[0][0]), key_name(82));
  binds_refresh_camera_labels(s.get());
  EXPECT_EQ(std::string(s->camera_labels[0]), key_name(96));
  binds_reset_camera(s.get());
  s->per_game_input = 1;
  memset(s->key_labels, 0, sizeof s->key_labels);
  binds_refresh_labels(s.get(), 1);
  EXPECT_STREQ(s->key_labels[0][0], "") << "per-game input keeps no NES file labels";

  // The light-gun switches go to the key file without per-game input.
  s->per_game_input = 0;
  s->zapper_supported = 1;
  s->zapper_mouse = 1;
  s->zapper_crosshair = 1;
  // The mouse switch goes from 1 to 0 and is stored; the crosshair must still read as on.
  launcher_toggle_zapper_mouse(s.get());
  EXPECT_FALSE(nes_zapper_mouse(binds_keys_path));
  EXPECT_TRUE(nes_zapper_crosshair(binds_keys_path));

  use("genesis");
  binds_refresh_labels(s.get(), 1);
  EXPECT_EQ(std::string(s->key_labels[0][0]), key_name(82));
  EXPECT_STREQ(s->pad_labels[0][0], SDL_GameControllerGetStringForButton(SDL_CONTROLLER_BUTTON_DPAD_UP));
  spit(dir + "/keys.ini", "[input.p1]\npad.Up = axis:1:-\npad.Down = axis:1:+\n");
  // The refresh above already loaded the settings, so without this the rewritten file would not be
  // read.
  genesis_settings_forget();
  binds_refresh_labels(s.get(), 1);
  // SDL calls axis 1 "lefty", and the direction from the file is added as a sign.
  EXPECT_STREQ(s->pad_labels[0][0], "lefty-");
  EXPECT_STREQ(s->pad_labels[0][1], "lefty+");
  binds_reset_player(s.get(), 1);
  EXPECT_STREQ(s->pad_labels[0][0], SDL_GameControllerGetStringForButton(SDL_CONTROLLER_BUTTON_DPAD_UP));

  use("gbc");
  // Labels of the profiles above may still be in the state; cleared, they show whether this
  // refresh writes anything for player 2.
  memset(s->key_labels, 0, sizeof s->key_labels);
  binds_refresh_labels(s.get(), 2);
  EXPECT_STREQ(s->key_labels[1][0], "") << "Game Boy: player 1 only";
  binds_set_key(s.get(), 1, 0, 1, 4);
  EXPECT_EQ(std::string(s->key2_labels[0][0]), key_name(4));
  binds_reset_player(s.get(), 1);
  // The alternate set to 4 above goes back to the default, 26, the W key.
  EXPECT_EQ(std::string(s->key2_labels[0][0]), key_name(26));
}
