// Key and pad bindings, their conflict rules, and keybinds.ini.
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include <SDL.h>

#include "host/config.h"
#include "host/keybinds.h"
#include "support/test_support.h"

namespace {

using qmtest::put_text;
using qmtest::text_of;

// Checks how key names, button names and command numbers get from ini text into the key map, the
// pad map and the keybinds table, and who wins when two rows want the same key. Most map tests
// write ini text through load(), compare what reached stderr, then query the maps; others add
// entries directly. The maps and g_config are global, so the fixture resets them on both sides of
// a test. Switches such as the player count are set before the load they should affect. The
// keybinds tests work on a separate global table and clear its keys themselves.
class Bindings : public testing::Test {
 protected:
  void SetUp() override {
    config_reset_for_tests();
    dir_ = qmtest::make_temp_dir("host_keybinds");
  }
  void TearDown() override { config_reset_for_tests(); }
  // Loads a config file made of `text`; returns stderr.
  std::string load(const std::string &text) {
    put_text(dir_ + "/c.ini", text);
    // Capturing starts after the file is written, so the returned text holds just what
    // config_load() printed.
    testing::internal::CaptureStderr();
    config_load((dir_ + "/c.ini").c_str());
    return testing::internal::GetCapturedStderr();
  }
  std::string dir_;
};

TEST_F(Bindings, LoadRowWithTwoKeysBindsTwoSlotsOnly) {
  // A row numbers its items from a base command: Load starts at 25, so F7 gets 25 and F8 gets 26.
  // Naming fewer keys than the row has slots is no error, hence the empty stderr.
  EXPECT_EQ(load("[KeyMap]\nLoad = F7, F8\n"), "");
  EXPECT_EQ(keymap_lookup(SDLK_F7, 0), 25);
  EXPECT_EQ(keymap_lookup(SDLK_F8, 0), 26);
  EXPECT_EQ(keymap_lookup(SDLK_F1, 0), 0);  // the row was named: no defaults
  EXPECT_EQ(keymap_lookup(SDLK_F3, 0), 0);
  EXPECT_EQ(keymap_lookup(SDLK_F1, KMOD_LSHIFT), 45);  // Save row untouched
}

TEST_F(Bindings, ItemCountsPerRow) {
  // A count-1 row takes every key; a 12-button row at most 12.
  load("[KeyMap]\nFullscreen = F9, Alt+Return\nControls = q,w,e,r,t,y,u,i,o,p,j,k,l,m\n"
       "[GamepadMap]\nFullscreen = Guide, Start\n");
  // Fullscreen is a single command, so its position in the list does not count: F9 and Alt+Return
  // both give 65.
  EXPECT_EQ(keymap_lookup(SDLK_F9, 0), 65);
  EXPECT_EQ(keymap_lookup(SDLK_RETURN, KMOD_RALT), 65);
  EXPECT_EQ(keymap_lookup(SDLK_q, 0), 1);
  // In the Controls row k is the twelfth key and gets the last command, 12; l and m come after it
  // and are dropped.
  EXPECT_EQ(keymap_lookup(SDLK_k, 0), 12);
  EXPECT_EQ(keymap_lookup(SDLK_l, 0), 0);
  // A pad code is player index * 17 + button, with Guide as 5 and Start as 6. Unlike the key row,
  // a count-1 pad row takes just its first item, so Guide is bound and Start is not.
  EXPECT_EQ(padmap_lookup(0 * 17 + 5, 0), 65);  // Guide
  EXPECT_EQ(padmap_lookup(0 * 17 + 6, 0), 6);   // Start keeps player 1's Start default
}

TEST_F(Bindings, StateKeysWinOverSlotKeysEitherOrder) {
  // Commands 77 and 78 are the state keys here, while 27, 50 and 30 are load and save slots. A
  // state key replaces a slot that already has the key.
  EXPECT_TRUE(keymap_add(key_code_from_sdl(SDLK_F3, 0), 27));
  EXPECT_TRUE(keymap_add(key_code_from_sdl(SDLK_F3, 0), 77));
  EXPECT_EQ(keymap_lookup(SDLK_F3, 0), 77);
  EXPECT_TRUE(keymap_add(key_code_from_sdl(SDLK_F4, 0), 78));
  // In the other order the add still reports success, though the slot command is dropped and F4
  // keeps 78.
  EXPECT_TRUE(keymap_add(key_code_from_sdl(SDLK_F4, 0), 50));
  EXPECT_EQ(keymap_lookup(SDLK_F4, 0), 78);
  EXPECT_TRUE(keymap_add(key_code_from_sdl(SDLK_F6, 0), 30));
  // 67 (Pause) is not a state key, so the ordinary rule holds: the first binding stays and the
  // second add is refused.
  EXPECT_FALSE(keymap_add(key_code_from_sdl(SDLK_F6, 0), 67));
  EXPECT_EQ(keymap_lookup(SDLK_F6, 0), 30);
  // Key code 0 stands for no key and cannot be bound.
  EXPECT_FALSE(keymap_add(0, 5));
  // Seven adds leave three entries, one each for F3, F4 and F6: a conflict replaces or drops a
  // command and does not add a second entry.
  EXPECT_EQ(keymap_count(), 3);

  // Through a file: silent for slot/state, a message for slot/Pause.
  config_reset_for_tests();
  // SaveStateMenu takes F1 from load slot 1 without a word. Pause is refused Shift+F2, and the
  // message names the key without its modifier.
  EXPECT_EQ(load("[KeyMap]\nLoad = F1\nSaveStateMenu = F1\nSave = Shift+F2\nPause = Shift+F2\n"),
            "Duplicate key: 'F2'\n");
  EXPECT_EQ(keymap_lookup(SDLK_F1, 0), 77);
  EXPECT_EQ(keymap_lookup(SDLK_F2, KMOD_SHIFT), 45);
}

TEST_F(Bindings, NullKeepsDefaultOff) {
  load("[KeyMap]\nNull = F5\n");
  // Naming a key under Null claims it, so the default that would land on F5 is not added.
  EXPECT_EQ(keymap_lookup(SDLK_F5, 0), 0);
  EXPECT_EQ(keymap_lookup(SDLK_F4, 0), 28);  // other defaults apply
}

TEST_F(Bindings, ModifierLookup) {
  load("[KeyMap]\nReset = Right Shift\nToggleRenderer = Ctrl+Shift+Alt+z, ctrl+y\n");
  EXPECT_EQ(keymap_lookup(SDLK_RSHIFT, KMOD_RSHIFT), 66);  // its own Shift is left out
  EXPECT_EQ(keymap_lookup(SDLK_p, KMOD_LSHIFT), 67);       // Shift+p: Pause
  EXPECT_EQ(keymap_lookup(SDLK_p, 0), 68);                 // PauseDimmed
  // The row does not tell left from right: left Ctrl, right Shift and left Alt together satisfy
  // Ctrl+Shift+Alt.
  EXPECT_EQ(keymap_lookup(SDLK_z, KMOD_LCTRL | KMOD_RSHIFT | KMOD_LALT), 73);
  // The modifiers must match as a set. Without Alt this is another key code, and nothing is bound
  // to it.
  EXPECT_EQ(keymap_lookup(SDLK_z, KMOD_LCTRL | KMOD_RSHIFT), 0);
  // Both items of the row give 73, since ToggleRenderer is one command; the lower-case "ctrl" is
  // accepted too.
  EXPECT_EQ(keymap_lookup(SDLK_y, KMOD_RCTRL), 73);
  EXPECT_EQ(keymap_lookup(SDLK_LCTRL, KMOD_LCTRL), 0);
  EXPECT_EQ(keymap_lookup(0x12345, 0), 0);  // outside the key-code space
  EXPECT_EQ(keymap_lookup(SDLK_KP_PLUS, 0), 75);
}

TEST_F(Bindings, UnknownAndEmptyItems) {
  // Empty items, None and (UNBOUND) are silent, unknown names warn, and all of them still use up a
  // position. F9 is item six, so it gets 25 + 5 = 30.
  std::string err = load("[KeyMap]\nLoad = , None, (UNBOUND), NoSuchKey, Shift+Bogus, F9\n");
  EXPECT_EQ(err, "Unknown key: 'NoSuchKey'\nUnknown key: 'Bogus'\n");
  EXPECT_EQ(keymap_lookup(SDLK_F9, 0), 30);  // sixth position: load slot 6
}

TEST_F(Bindings, MigrationsOfLegacyAndVolumeKeys) {
  // This has to come before load(), because the old key layout is converted while the file is
  // read.
  config_use_legacy_state_keys();
  load("[KeyMap]\nLoad = F1,F2,F3,F4,F5,F6,F7,F8\nVolumeUp = Shift+=\n");
  // Items seven and eight would put 31 and 32 on F7 and F8. The conversion moves them to F11 and
  // F12, which leaves F7 free for 77.
  EXPECT_EQ(keymap_lookup(SDLK_F11, 0), 31);
  EXPECT_EQ(keymap_lookup(SDLK_F12, 0), 32);
  EXPECT_EQ(keymap_lookup(SDLK_F7, 0), 77);  // SaveStateMenu default moved to F7
  // Shift+= is given up in favour of keypad plus, so 75 is found there and the old combination
  // finds nothing. The flag checked below records that this happened.
  EXPECT_EQ(keymap_lookup(SDLK_KP_PLUS, 0), 75);
  EXPECT_EQ(keymap_lookup(SDLK_EQUALS, KMOD_SHIFT), 0);
  EXPECT_TRUE(config_volume_keys_migrated());
  config_reset_for_tests();
  config_enable_open_launcher_key();
  load("");
  EXPECT_EQ(keymap_lookup(SDLK_l, KMOD_LCTRL), 80);
}

TEST_F(Bindings, PadChords) {
  // "B + A" means A pressed while B is held. The messages quote the whole chord, as in 'B+Q', and
  // a name must match completely, so "Backx" is not taken as Back. The empty item in Rewind is
  // silent.
  std::string err = load("[GamepadMap]\nControls = DpadUp\nPause = B + A\nReset = A\nTurbo = None, X\nRewind = ,Y\n"
                         "Screenshot = B+Q\nPauseDimmed = Backx\n");
  EXPECT_EQ(err,
            "Unknown gamepad button: 'None'\nUnknown gamepad button: 'B+Q'\n"
            "Unknown gamepad button: 'Backx'\n");
  // The held mask has one bit per button, numbered like the button part of the pad code: B is 1,
  // so bit 1.
  const uint32_t held_b = 1u << 1;
  EXPECT_EQ(padmap_lookup(0, held_b), 67);  // A while B is held
  EXPECT_EQ(padmap_lookup(0, 0), 66);       // plain A
  EXPECT_EQ(padmap_lookup(2, 0), 0);        // Turbo = None, X: count 1 takes only "None"
  EXPECT_EQ(padmap_lookup(3, 0), 0);        // Rewind's first item is empty
  EXPECT_EQ(pad_players_explicit(), 1);     // only the Controls row set a bit
  EXPECT_EQ(padmap_lookup(11, 0), 1);
  // A Controls row switches off all default controls of its player, not just those for the buttons
  // it names.
  EXPECT_EQ(padmap_lookup(1, 0), 0);        // player 1 has no default controls now
  // Player 2 has no row and keeps the defaults. Those commands start at 13, so SNES A, 7 for
  // player 1, is 12 + 7 = 19.
  EXPECT_EQ(padmap_lookup(17 + 1, 0), 19);  // player 2's pad B is SNES A
}

TEST_F(Bindings, DefaultPadControlsAddedLastWin) {
  load("[GamepadMap]\nReset = A\n");
  // The pad map keeps both entries for one button and finds the newest first, so the default hides
  // the 66 from the file. In the key map the earlier binding would have stayed.
  EXPECT_EQ(padmap_lookup(0, 0), 8);  // pad A is SNES B, added after the file
}

TEST_F(Bindings, PadControlsPerPlayer) {
  config_set_players(4);
  load("[GamepadMap]\nControlsP3 = A, B\nControlsP2 = Lb,Rb\nControls = Dpadup\n");
  // One bit per player with a Controls row: players 1, 2 and 3 give 0x01 + 0x02 + 0x04.
  EXPECT_EQ(pad_players_explicit(), 0x07);
  // Players 3 and 4 do not follow on from player 2's 13 to 24; their commands start at 81 and 93.
  EXPECT_EQ(padmap_lookup(2 * 17 + 0, 0), 81);
  EXPECT_EQ(padmap_lookup(2 * 17 + 1, 0), 82);
  EXPECT_EQ(padmap_lookup(2 * 17 + 11, 0), 0);  // explicit: no defaults
  EXPECT_EQ(padmap_lookup(1 * 17 + 9, 0), 13);
  EXPECT_EQ(padmap_lookup(0 * 17 + 11, 0), 1);
  EXPECT_EQ(padmap_lookup(0 * 17 + 12, 0), 0);
  EXPECT_EQ(padmap_lookup(3 * 17 + 11, 0), 93);  // player 4's defaults
  // Button 10 carries the last of the twelve controls, so player 4 gets 93 + 11 = 104.
  EXPECT_EQ(padmap_lookup(3 * 17 + 10, 0), 104);
  EXPECT_EQ(padmap_lookup(4 * 17 + 11, 0), 0);  // beyond config_players
}

TEST_F(Bindings, PadOrderByModifierCount) {
  padmap_add(5, 0, 10);
  padmap_add(5, 0x3, 11);
  padmap_add(5, 0x1, 12);
  padmap_add(5, 0x2, 13);  // same count as 0x1: added later, tried first
  // Entries are tried with the most modifiers first, and an entry fits when all its modifiers are
  // held. With 0x3 held all four fit, and the two-modifier one is tried first.
  EXPECT_EQ(padmap_lookup(5, 0x3), 11);
  EXPECT_EQ(padmap_lookup(5, 0x1), 12);
  // Further held buttons do not matter: 0x7 still contains 0x3.
  EXPECT_EQ(padmap_lookup(5, 0x7), 11);
  // 0x6 lacks bit 0, which rules out 11 and 12, so 13 is the first that fits.
  EXPECT_EQ(padmap_lookup(5, 0x6), 13);
  EXPECT_EQ(padmap_lookup(5, 0x8), 10);
  // Eight players * 17 buttons give codes 0 to 135; 136 is the first one outside the table.
  EXPECT_EQ(padmap_lookup(136, 0), 0);
}

TEST_F(Bindings, ReloadRebuildsFromBothFiles) {
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  // With a null path the reload looks for config.ini and config.local.ini in the working
  // directory, so the test moves there and must move back at the end for the tests after it.
  ASSERT_EQ(chdir(dir_.c_str()), 0);
  put_text("config.ini", "[KeyMap]\nPause = q\n[GamepadMap]\nEnableGamepad2 = false\nEnableGamepad3 = yes\n"
                    "ControlsP2 = A\n");
  put_text("config.local.ini", "[KeyMap]\nTurbo = w\n[Sound]\nVolume = 3\n");
  load("[KeyMap]\nLoad = F1\n");
  // Set to 1 so that the "false" for EnableGamepad2 in config.ini would show if the reload applied
  // it.
  g_config.enable_gamepad[1] = 1;
  config_reload_key_map(nullptr);
  config_reload_gamepad_map(nullptr);
  EXPECT_EQ(keymap_lookup(SDLK_q, 0), 67);
  EXPECT_EQ(keymap_lookup(SDLK_w, 0), 69);
  EXPECT_EQ(keymap_lookup(SDLK_F1, 0), 25);  // Load no longer named: defaults again
  EXPECT_EQ(keymap_lookup(SDLK_TAB, 0), 0);  // Turbo was named
  EXPECT_EQ(g_config.enable_gamepad[1], 1);  // EnableGamepad2 is skipped on reload
  EXPECT_EQ(g_config.enable_gamepad[2], 1);
  EXPECT_EQ(padmap_lookup(17 + 0, 0), 13);
  EXPECT_EQ(pad_players_explicit(), 0x02);
  ASSERT_EQ(chdir(cwd), 0);
}

TEST(BindingsDeathTest, TooManyKeys) {
  // The block runs in a child process, since the full key map ends the program with code 1. Codes
  // 3, 4 and 5 tell the other ways out apart: a refused add, a wrong count, and an extra key that
  // was accepted.
  EXPECT_EXIT(
      {
        config_reset_for_tests();
        unsetenv("DISPLAY");
        for (int i = 1; i <= 10240; i++)
          if (!keymap_add(uint16_t(i), 1)) _exit(3);
        if (keymap_count() != 10240) _exit(4);
        keymap_add(10241, 1);
        _exit(5);
      },
      testing::ExitedWithCode(1), "Error: Too many keys");
}

TEST_F(Bindings, OverlongPadLineWarnsAndTheRestOfTheFileLoads) {
  std::string chords;
  for (int i = 0; i < 2000; i++) chords += i ? ", A" : "A";
  std::string err = load("[GamepadMap]\nNull = " + chords + "\nTurbo = B\n[Graphics]\nWindowScale = 5\n");
  // The table holds 1024 entries, so 2000 - 1024 = 976 chords of this line find no room.
  EXPECT_NE(err.find("Warning: Too many joypad keys: 976 bindings of 'Null' skipped"), std::string::npos)
      << err.substr(0, 400);
  EXPECT_EQ(padmap_count(), 1024);
  // The setting stands after the overfull lines, so it shows that reading went on.
  EXPECT_EQ(g_config.window_scale, 5);
  // The next pad line warns for itself.
  EXPECT_NE(err.find("of 'Turbo' skipped"), std::string::npos) << err.substr(0, 400);
}

TEST_F(Bindings, FullPadTableRefusesFurtherRows) {
  // Codes repeat after 136 adds, yet each add takes an entry of its own: the pad map does not
  // merge equal bindings.
  for (int i = 0; i < 1024; i++) ASSERT_TRUE(padmap_add(i % 136, 0, 1)) << i;
  EXPECT_EQ(padmap_count(), 1024);
  EXPECT_FALSE(padmap_add(0, 0, 2));
  EXPECT_EQ(padmap_count(), 1024);
  // Had command 2 been stored, the newest-first order would return it here.
  EXPECT_EQ(padmap_lookup(0, 0), 1);
}

// ---- keybinds.ini ----

TEST_F(Bindings, KeybindsCreatedByteForByteAndReadBack) {
  std::string path = dir_ + "/keybinds.ini";
  keybinds_locate((dir_ + "/quillmoor").c_str(), keybinds.path, sizeof keybinds.path);
  EXPECT_EQ(std::string(keybinds.path), path);
  // Defaults then save, as the start-up does for a missing file.
  memset(&keybinds.keys, 0, sizeof keybinds.keys);
  // A missing file must not clear or fill the table.
  keybinds_load("/nonexistent/keybinds.ini");  // leaves the table alone
  keybinds_defaults();  // what keybinds_init() writes when the file is missing
  testing::internal::CaptureStdout();
  keybinds_save(path.c_str());
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "[Keybinds] Wrote " + path + "\n");
  EXPECT_EQ(text_of(path), text_of(std::string(QM_SOURCE_DIR) + "/tests/host/golden/keybinds_default.ini"));
  EXPECT_EQ(access((path + ".tmp").c_str(), F_OK), -1);

  Keybinds before = keybinds;
  // Cleared so that the comparison below can succeed only through what the file holds.
  memset(&keybinds.keys, 0, sizeof keybinds.keys);
  testing::internal::CaptureStdout();
  keybinds_load(path.c_str());
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "[Keybinds] Loaded " + path + "\n");
  EXPECT_EQ(memcmp(before.keys, keybinds.keys, sizeof keybinds.keys), 0);
}

TEST_F(Bindings, KeybindsSectionsAndNames) {
  std::string path = dir_ + "/kb.ini";
  // Section and button names ignore case, blanks around names and values are cut, and a repeated
  // button takes the later value, so W replaces Q. The line without "=" and the [player9] section
  // bring no message.
  put_text(path,
      "  # comment\n; another\n[Player1]\na = Q\n[player1]\n  A  =  W  \nSTART = enter\n"
      "select = nonsense\nturbo = T\nno equals\n[player3]\nup = Keypad 8\n[player9]\nb = B\n"
      "[player2]\nright = rshift\n");
  memset(&keybinds, 0, sizeof keybinds);
  keybinds.keys[0][7] = SDL_SCANCODE_Q;
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  keybinds_load(path.c_str());
  std::string err = testing::internal::GetCapturedStderr();
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(keybinds.keys[0][0], SDL_SCANCODE_W);
  EXPECT_EQ(keybinds.keys[0][6], SDL_SCANCODE_RETURN);
  EXPECT_EQ(keybinds.keys[0][7], SDL_SCANCODE_Q);  // an unknown key name keeps the binding
  EXPECT_EQ(err, path + ":8: unknown key 'nonsense' for select; the binding stays as it was\n" + path +
                     ":9: unknown button 'turbo' (a, b, x, y, l, r, start, select, up, down, left, right); "
                     "line ignored\n");
  EXPECT_EQ(keybinds.keys[2][8], SDL_SCANCODE_KP_8);
  // The bits start at player 3: sections for players 1 and 2 were read as well and set none.
  EXPECT_EQ(keybinds.present, 0x01);
  EXPECT_EQ(keybinds.keys[1][11], SDL_SCANCODE_RSHIFT);
  // A section of player 3 is written because it was present.
  keybinds_save(path.c_str());
  std::string out = text_of(path);
  // A section is written with unbound buttons too, as None, and the names are padded so that the
  // equals signs line up.
  EXPECT_NE(out.find("[player3]\na       = None\n"), std::string::npos);
  EXPECT_NE(out.find("up      = Keypad 8\n"), std::string::npos);
  EXPECT_EQ(out.find("[player4]"), std::string::npos);
  EXPECT_NE(out.find("select  = Q\n"), std::string::npos);
}

// Line numbers count physical lines, also after a line longer than the
// reader's buffer; "None" unbinds without a message.
TEST_F(Bindings, KeybindsWarningsNameTheirLines) {
  std::string path = dir_ + "/kb2.ini";
  put_text(path, "[player1]\n# " + std::string(600, 'c') + "\na = None\nb = Bogus Key\n\n[player2]\nstrat = S\n");
  memset(&keybinds, 0, sizeof keybinds);
  keybinds.keys[0][0] = SDL_SCANCODE_X;
  keybinds.keys[0][1] = SDL_SCANCODE_Z;
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  keybinds_load(path.c_str());
  std::string err = testing::internal::GetCapturedStderr();
  testing::internal::GetCapturedStdout();
  // None is a valid value that clears the binding to 0, unlike the unknown name on the next line,
  // which leaves Z in place.
  EXPECT_EQ(keybinds.keys[0][0], 0);
  EXPECT_EQ(keybinds.keys[0][1], SDL_SCANCODE_Z);
  EXPECT_EQ(err, path + ":4: unknown key 'Bogus Key' for b; the binding stays as it was\n" + path +
                     ":7: unknown button 'strat' (a, b, x, y, l, r, start, select, up, down, left, right); "
                     "line ignored\n");
}

TEST(Keybinds, NameToScancode) {
  struct Case {
    const char *name;
    int sc;
  } cases[] = {{"X", SDL_SCANCODE_X},    {"x", SDL_SCANCODE_X},        {"Left Shift", 225},
               {"enter", 40},           {"ENTER", 40},                {"esc", 41},
               {"Escape", 41},          {"lctrl", 224},               {"rctrl", 228},
               {"backslash", 49},       {"space", 44},                {"tab", 43},
               {"backspace", 42},       {"nonsense", 0},              {"", 0},
               {nullptr, 0}};
  // Unknown, empty and null names all give 0. The failure text replaces null, because a null char
  // pointer must not be streamed.
  for (const Case &c : cases) EXPECT_EQ(key_name_to_scancode(c.name), c.sc) << (c.name ? c.name : "null");
}

TEST(Keybinds, PadMaskAndLocate) {
  memset(&keybinds, 0, sizeof keybinds);
  keybinds.keys[0][0] = SDL_SCANCODE_X;   // a -> bit 8
  keybinds.keys[0][7] = SDL_SCANCODE_Q;   // select -> bit 2
  keybinds.keys[1][11] = SDL_SCANCODE_D;  // right -> bit 7
  keybinds.keys[7][1] = SDL_SCANCODE_Z;   // b -> bit 0
  uint8_t state[SDL_NUM_SCANCODES] = {};
  state[SDL_SCANCODE_X] = state[SDL_SCANCODE_Q] = state[SDL_SCANCODE_D] = state[SDL_SCANCODE_Z] = 1;
  // X is a for player 1 (0x100) and Q is select (0x004), together 0x104. D and Z are held too but
  // belong to other players' rows.
  EXPECT_EQ(keybinds_pad_mask(state, 1), 0x104);
  EXPECT_EQ(keybinds_pad_mask(state, 2), 0x080);
  EXPECT_EQ(keybinds_pad_mask(state, 8), 0x001);
  EXPECT_EQ(keybinds_pad_mask(state, 9), 0x104);  // out of range reads player 1
  EXPECT_EQ(keybinds_pad_mask(state, 0), 0x104);

  char out[512];
  keybinds_locate("/opt/game/quillmoor", out, sizeof out);
  EXPECT_STREQ(out, "/opt/game/keybinds.ini");
  keybinds_locate("C:\\games\\q.exe", out, sizeof out);
  EXPECT_STREQ(out, "C:\\games\\keybinds.ini");
  keybinds_locate("quillmoor", out, sizeof out);
  EXPECT_STREQ(out, "keybinds.ini");
  // The folder part is 507 characters and "keybinds.ini" adds 12, which exceeds the 512-byte
  // buffer. The bare name is used instead of a cut path.
  std::string deep = "/" + std::string(505, 'd') + "/q";
  keybinds_locate(deep.c_str(), out, sizeof out);
  EXPECT_STREQ(out, "keybinds.ini");

  // Blanks, tabs and line ends go at both edges; the blank between x and y stays.
  char trimmed[] = " \t x y \r\n";
  EXPECT_STREQ(keybinds_trim(trimmed), "x y");
}

}  // namespace
