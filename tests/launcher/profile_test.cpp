// Console names, the setup's console block and the static profiles.
#include <cstring>

#include "launcher/launcher.h"
#include "support/test_support.h"

namespace {

// Checks what a console name yields in two places: launcher_setup_for_console fills the caption,
// id and media noun of a LauncherSetup, and console_profile_find returns a static ConsoleProfile.
// Both are run over local tables of expected values, one row per name, with SCOPED-free messages
// that print the name of a failing row. The alias predicates are tried on their own between the
// two. The tests share no state and can run in any order.
TEST(ConsoleProfile, NamesGiveTheConsoleBlock) {
  // A null id in a row is an expectation too: the setup's console_id must come out null. The row
  // "snes " with its trailing space is unknown, so names are not trimmed, while "SFC" and
  // "SuperNintendo" show that upper and mixed case are accepted.
  struct Case {
    const char *name;
    int known;
    const char *caption, *id, *noun;
  } cases[] = {
      {"snes", 1, "SUPER NINTENDO", nullptr, "ROM"},
      {"SFC", 1, "SUPER NINTENDO", nullptr, "ROM"},
      {"SuperNintendo", 1, "SUPER NINTENDO", nullptr, "ROM"},
      {"PS1", 1, "PLAYSTATION", "psx", "Disc"},
      {"megadrive", 1, "SEGA GENESIS", "genesis", "ROM"},
      {"CGB", 1, "GAME BOY COLOR", "gbc", "ROM"},
      {"dmg", 1, "GAME BOY", "gb", "ROM"},
      {"famicom", 1, "NINTENDO ENTERTAINMENT SYSTEM", "nes", "ROM"},
      {"gg", 1, "MASTER SYSTEM", nullptr, "ROM"},
      {"VirtualBoy", 1, "VIRTUAL BOY", nullptr, "ROM"},
      {"nintendo64", 1, "NINTENDO 64", "n64", "ROM"},
      {"ds", 1, "NINTENDO DS", "nds", "ROM"},
      {"gameboyadvance", 1, "GAME BOY ADVANCE", "gba", "ROM"},
      {"snes ", 0, "kept", nullptr, "ROM"},
      {"atari", 0, "kept", nullptr, "ROM"},
      {nullptr, 0, "kept", nullptr, "ROM"},
  };
  for (const Case &c : cases) {
    LauncherSetup u{};
    // These starting values tell a written field from an untouched one. For "atari" the call
    // returns 0 and the caption still reads "kept", yet the stale id must become null and the noun
    // must change from "Disc" to "ROM".
    u.console_caption = "kept";
    u.console_id = "stale";
    u.media_noun = "Disc";
    EXPECT_EQ(launcher_setup_for_console(c.name, &u), c.known) << (c.name ? c.name : "(null)");
    EXPECT_STREQ(u.console_caption, c.caption);
    if (c.id)
      EXPECT_STREQ(u.console_id, c.id);
    else
      EXPECT_EQ(u.console_id, nullptr);
    EXPECT_STREQ(u.media_noun, c.noun);
  }
  // Without a setup to fill, even a known name reports 0.
  EXPECT_EQ(launcher_setup_for_console("snes", nullptr), 0);
}

TEST(ConsoleProfile, AliasTests) {
  EXPECT_EQ(console_alias_is_snes("SNES"), 1);
  // One extra letter is enough to fail, so the whole name has to match and not just its start.
  EXPECT_EQ(console_alias_is_snes("snesx"), 0);
  EXPECT_EQ(console_alias_is_psx("PlayStation"), 1);
  EXPECT_EQ(console_alias_is_gb("gbc"), 0);
  EXPECT_EQ(console_alias_is_gbc("gbc"), 1);
  EXPECT_EQ(console_alias_is_genesis("MD"), 1);
  EXPECT_EQ(console_alias_is_nes("NintendoEntertainmentSystem"), 1);
  EXPECT_EQ(console_alias_is_nds("nds"), 1);
  EXPECT_EQ(console_alias_is_nds(nullptr), 0);
}

TEST(ConsoleProfile, ProfileTables) {
  // The buttons value does double duty: it is the expected count and, less one, the position of
  // the last label. The hotkeys value is compared as a whole mask; 0x3F5 for "gba", for instance,
  // has bits 1 and 3 clear among its low ten.
  struct Case {
    const char *name;
    int buttons, players, key_columns, pad_bindings, save_mode, slots, media_kind;
    uint32_t hotkeys;
    int patterns, fixed_rate, fixed_ports;
    const char *first, *last, *picture;
  } cases[] = {
      {"snes", 12, 2, 1, 1, 1, 1, 0, 0xC7FF, 4, 0, 0, "Up", "Select", "pad.tga"},
      {"psx", 24, 8, 2, 0, 2, 2, 1, 0x2C391, 5, 1, 0, "Up", "R-Stick Right", "pad.tga"},
      {"gba", 10, 1, 0, 0, 1, 1, 0, 0x3F5, 3, 0, 0, "Up", "Select", "pad_gba.tga"},
      {"n64", 18, 4, 1, 1, 1, 1, 0, 0, 3, 0, 1, "A", "Stick Right", "pad_n64.tga"},
      {"nes", 8, 4, 0, 0, 1, 1, 0, 0, 1, 1, 0, "Up", "Select", "pad_nes.tga"},
      {"genesis", 12, 4, 1, 1, 1, 1, 0, 0, 4, 0, 0, "Up", "Mode", "pad_genesis.tga"},
      {"gb", 8, 1, 2, 0, 1, 1, 0, 0, 3, 0, 0, "Up", "Select", "pad_gb.tga"},
      {"gbc", 8, 1, 2, 0, 1, 1, 0, 0, 3, 0, 0, "Up", "Select", "pad_gbc.tga"},
      {"nds", 12, 1, 0, 0, 0, 0, 0, 0, 2, 1, 0, "Up", "Select", "pad_nds.tga"},
      {"vb", 14, 4, 1, 1, 1, 1, 0, 0x7FF, 3, 0, 0, "Left Up", "Select", "pad.tga"},
      {"smsgg", 12, 2, 0, 0, 0, 0, 0, 0x7FF, 0, 0, 0, "Up", "Select", "pad.tga"},
  };
  for (const Case &c : cases) {
    const ConsoleProfile *p = console_profile_find(c.name);
    // Stops the test here on a missing profile, since the lines below read through the pointer.
    ASSERT_NE(p, nullptr) << c.name;
    EXPECT_STREQ(p->id, c.name);
    EXPECT_EQ(p->button_count, c.buttons) << c.name;
    EXPECT_EQ(p->max_players, c.players) << c.name;
    EXPECT_EQ(p->key_columns, c.key_columns) << c.name;
    EXPECT_EQ(p->pad_bindings, c.pad_bindings) << c.name;
    EXPECT_EQ(p->save_mode, c.save_mode) << c.name;
    EXPECT_EQ(p->memcard_slots, c.slots) << c.name;
    EXPECT_EQ(p->media_kind, c.media_kind) << c.name;
    EXPECT_EQ(p->hotkey_mask, c.hotkeys) << c.name;
    EXPECT_EQ(p->file_pattern_count, c.patterns) << c.name;
    EXPECT_EQ(p->fixed_audio_rate, c.fixed_rate) << c.name;
    EXPECT_EQ(p->fixed_ports, c.fixed_ports) << c.name;
    EXPECT_STREQ(p->buttons[0].label, c.first) << c.name;
    EXPECT_STREQ(p->buttons[c.buttons - 1].label, c.last) << c.name;
    EXPECT_STREQ(p->pad_picture, c.picture) << c.name;
    // A button's index equals its position, which lets a button_order entry be used directly as a
    // subscript into buttons.
    for (int i = 0; i < p->button_count; i++) EXPECT_EQ(p->buttons[i].index, i) << c.name;
    if (p->grid_columns > 0 && p->grid_rows > 0) {
      // The grid lists every button once.
      ASSERT_EQ(p->grid_columns * p->grid_rows, p->button_count) << c.name;
      // Counts how often the grid names each button. With as many cells as buttons, a repeated
      // button would show as a 2 and leave another at 0.
      std::vector<int> seen(p->button_count, 0);
      for (int i = 0; i < p->button_count; i++) seen[p->button_order[i]]++;
      for (int n : seen) EXPECT_EQ(n, 1) << c.name;
    }
  }
  const ConsoleProfile *g = console_profile_find("genesis");
  ASSERT_EQ(g->pad_mode_count, 2);
  EXPECT_STREQ(g->pad_modes[1].label, "6-Button");
  EXPECT_EQ(g->pad_modes[1].button_count, 12);
  EXPECT_EQ(g->pad_modes[0].button_count, 8);
  EXPECT_STREQ(console_profile_find("psx")->pad_picture_analog, "pad_analog.tga");
  EXPECT_EQ(console_profile_find("gb")->screen_model_count, 7);
  EXPECT_STREQ(console_profile_find("gba")->screen_models[4], "Classic");
  EXPECT_STREQ(console_profile_find("nes")->renderer_names[1], "Software");
  // Goes through button_order, so this is the button in the seventh grid cell, not the seventh
  // entry of the buttons table.
  EXPECT_STREQ(console_profile_find("n64")->buttons[console_profile_find("n64")->button_order[6]].label, "Z");
  EXPECT_EQ(console_profile_find("snes")->core_id, nullptr);
  EXPECT_EQ(console_profile_find("dreamcast"), nullptr);
}

}  // namespace
