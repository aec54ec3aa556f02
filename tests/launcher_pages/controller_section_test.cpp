// The controller section, the player cards with their tabs, source lists and
// accessory paks, and the controller configuration page, drawn through the
// headless ImGui harness.
#include "launcher_pages/sections/sections_controllers.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "launcher/launcher.h"
#include "files_support.h"
#include "launcher_pages/bindings/binds.h"
#include "launcher_pages/sections/section_frame.h"
#include "launcher_pages/settings/launcher_saves.h"
#include "launcher_pages/bindings/pad_binds.h"
#include "launcher_pages/bindings/psx_keys.h"
#include "mods/provider.h"
#include "state_support.h"
#include "support/imgui_harness.h"

using qmtest::ImguiHarness;

namespace {

// The pages read the config paths, player tab, auto-map pair and pak icons from globals, which
// outlive a test. SetUp therefore resets them before building a zeroed state and a theme, and
// TearDown resets most of them again, so that one test's bindings, tab or icons do not show up in
// the next.
class ControllerPages : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = qmtest::make_temp_dir("ctlpages");
    // Both ini paths point into a new temporary folder, so bindings saved or loaded while a page
    // is drawn stay apart from other tests.
    snprintf(binds_config_path, sizeof binds_config_path, "%s", (dir + "/config.ini").c_str());
    snprintf(binds_keys_path, sizeof binds_keys_path, "%s", (dir + "/keybinds.ini").c_str());
    pad_binds_forget_all();
    psx_keys_forget();
    launcher_player_tab = 0;
    launcher_auto_map = {-1, -1};
    for (auto &icon : launcher_tpak_icons) icon = {};
    state = lptest::zero_state();
    theme = launcher_theme_create();
  }
  void TearDown() override {
    binds_config_path[0] = 0;
    binds_keys_path[0] = 0;
    pad_binds_forget_all();
    psx_keys_forget();
    for (auto &icon : launcher_tpak_icons) icon = {};
  }
  // Wraps a page function as the frame callback the harness wants. The lambda holds the fixture
  // and calls state.get() on each draw, so a state replaced after the callback was made is the one
  // drawn next.
  std::function<void()> page(void (*draw)(LauncherState *, const LauncherTheme *)) {
    return [this, draw] { draw(state.get(), &theme); };
  }
  // Counts exact matches only. A player's name can be drawn both on a tab and as a card's title,
  // so the number of copies tells which card is open.
  int count_text(const ImguiHarness &h, const std::string &t) {
    int n = 0;
    for (const auto &d : h.texts()) n += d.text == t;
    return n;
  }
  static ImU32 col(const ImVec4 &c) { return ImGui::ColorConvertFloat4ToU32(c); }
  // The centre of a drawn text's first line.
  static void centre_of(const qmtest::DrawnText *t, float *x, float *y) {
    *x = t->x + 3.0f;
    *y = t->y + 6.0f;
  }
  // The place of a drawn text; false when it was not drawn.
  static bool at(const ImguiHarness &h, const std::string &text, float *x, float *y) {
    const qmtest::DrawnText *t = h.find_text(text);
    if (!t) return false;
    centre_of(t, x, y);
    return true;
  }

  std::string dir;
  lptest::StatePtr state;
  LauncherTheme theme;
};

// ---- controller section and player cards ----

TEST_F(ControllerPages, ZeroAndPopulatedStatesDrawCleanly) {
  // The first pass draws a fully zeroed state, with no profile, no pads and no players. The second
  // fills in nearly every optional panel. Neither may leave ImGui unbalanced.
  for (int populated = 0; populated < 2; ++populated) {
    state = lptest::zero_state();
    LauncherState *s = state.get();
    // The state keeps a pointer to these rows and lives on in the fixture after the test body
    // ends, so the rows are static.
    static LauncherGamepadRow pads[2] = {{3, "Pad A", "guid-a", 1, 0.5f}, {4, "Pad B", "guid-b", 0, 0.0f}};
    if (populated) {
      s->profile = console_profile_find("n64");
      s->player_count = 4;
      s->host_port_count = 4;
      s->pad_modes_analog = s->pad_modes_digital = 1;
      s->keyboard_mouse_supported = s->motion_supported = s->zapper_supported = 1;
      s->gamepads = pads;
      s->gamepad_count = 2;
      // In settings.source, 1 is the keyboard and 2 a gamepad, which is then named by pad_guid.
      // The zeroed value 0 shows as not assigned.
      s->settings.source[0] = 2;
      snprintf(s->settings.pad_guid[0], 40, "guid-a");
      s->pad_instance_id[0] = 3;
      s->settings.tpak_mode[0] = 1;
      s->settings.gyro_sensitivity = 1.0f;
    }
    // Three pages are drawn under each other in one window, so it is made tall: ImGui skips text
    // that falls outside the visible area, and skipped text cannot be found.
    ImguiHarness h(1280, 2400);
    h.run(3, [&] {
      launcher_page_controller(s, &theme);
      launcher_page_tpak(s, &theme);
      launcher_page_controller_config(s, &theme);
    });
    EXPECT_TRUE(h.errors().empty());
    EXPECT_TRUE(h.has_text("Configure")) << h.all_text();
    EXPECT_TRUE(h.has_text("CONTROLLER - PLAYER 1")) << h.all_text();
  }
}

TEST_F(ControllerPages, PlayerTabsFollowTheSlotCount) {
  // The counts run from one below to one above the supported range of 1 to 8.
  for (int players = 0; players <= 9; ++players) {
    state = lptest::zero_state();
    state->player_count = players;
    launcher_player_tab = 5;  // outside a small count: back to the first tab
    ImguiHarness h;
    h.run(3, page(launcher_page_controller));
    // The expected number of slots is clamped at both ends: 0 players still give one slot, and 9
    // give eight.
    int slots = players < 1 ? 1 : (players > 8 ? 8 : players);
    for (int k = 1; k <= 8; ++k) {
      std::string t = "PLAYER " + std::to_string(k);
      // A single slot has no tabs, so its name appears once, as the card's title. With more slots
      // each name is on a tab and the open player's name is also the title. With 3 players the tab
      // falls back to 0, so PLAYER 1 is expected twice, PLAYER 2 and 3 once, and PLAYER 4 to 8 not
      // at all.
      int want = k > slots ? 0 : (slots == 1 ? 1 : (k == launcher_player_tab + 1 ? 2 : 1));
      EXPECT_EQ(count_text(h, t), want) << players << " players, " << t << "\n" << h.all_text();
    }
    // Tab 5 is the sixth player, so it is out of range for every count below 6. From 6 players on
    // it is a valid tab, and the counts above follow whatever value it has.
    if (players < 6) {
      EXPECT_EQ(launcher_player_tab, 0);
    }
    EXPECT_TRUE(h.has_text("not assigned"));
  }
}

TEST_F(ControllerPages, TabClickSelectsThePlayerAndConnectedState) {
  state->player_count = 3;
  // Only player 2, index 1, has a source. Finding "connected" without "not assigned" after the
  // click therefore shows that the open card changed, and that the other players' cards are not
  // drawn along with it.
  state->settings.source[1] = 1;
  ImguiHarness h;
  auto draw = page(launcher_page_controller);
  h.run(2, draw);
  const qmtest::DrawnText *tab = nullptr;
  // This keeps the last match, but while player 1 is open the text PLAYER 2 is drawn only on its
  // tab.
  for (const auto &t : h.texts())
    if (t.text == "PLAYER 2") tab = &t;
  ASSERT_NE(tab, nullptr) << h.all_text();
  float x = 0, y = 0;
  centre_of(tab, &x, &y);
  h.click(x, y, draw);
  // The click is handled while a frame is being drawn, so further frames are run to have the whole
  // page reflect the new tab.
  h.run(2, draw);
  EXPECT_EQ(launcher_player_tab, 1);
  EXPECT_TRUE(h.has_text("connected")) << h.all_text();
  EXPECT_FALSE(h.has_text("not assigned"));
}

TEST_F(ControllerPages, AccessoryPakFlagKeepsThePlayerCards) {
  LauncherState *s = state.get();
  s->profile = console_profile_find("n64");
  s->player_count = 2;
  s->settings.tpak_mode[0] = 1;
  ImguiHarness h(1280, 1200);
  // Without the flag the pak card stands beside the player's card.
  h.run(3, page(launcher_page_controller));
  EXPECT_TRUE(h.has_text("PLAYER 1 - TRANSFER PAK")) << h.all_text();
  EXPECT_FALSE(launcher_page_tpak_visible(s));
  // With it the cards stay and the pak card moves to the "tpak" section.
  s->pak_supported = 1;
  h.run(3, page(launcher_page_controller));
  EXPECT_TRUE(h.has_text("Configure")) << h.all_text();
  EXPECT_FALSE(h.has_text("PLAYER 1 - TRANSFER PAK")) << h.all_text();
  EXPECT_TRUE(launcher_page_tpak_visible(s));
  h.run(3, page(launcher_page_tpak));
  EXPECT_TRUE(h.has_text("PLAYER 1 - TRANSFER PAK")) << h.all_text();
  EXPECT_TRUE(h.has_text("Insert cartridge..."));
  EXPECT_TRUE(h.has_text("No cartridge"));
  // No port with a body: the section is hidden and draws nothing.
  s->settings.tpak_mode[0] = -1;
  // Player 2's mode is still 0 and it has no cartridge path, so that port does not count as having
  // a pak either. The same state therefore checks both -1 and an untouched 0.
  EXPECT_FALSE(launcher_page_tpak_visible(s));
  h.run(2, page(launcher_page_tpak));
  EXPECT_FALSE(h.has_text_part("TRANSFER PAK"));
}

TEST_F(ControllerPages, NetplaySeatInPlayerOneTitle) {
  // A fake netplay host. The ops table takes plain function pointers, hence the static functions,
  // and its first member is the context handed back to each call, here the address of the refresh
  // counter.
  struct Host {
    static int32_t seat(void *, LauncherNetplaySeat *out) {
      out->running = 1;
      // Seats count from zero, so seat 2 is expected in the title as PLAYER 3.
      out->seat = 2;
      return 1;
    }
    static int32_t no_seat(void *, LauncherNetplaySeat *) { return 0; }
    static const char *nick(void *) { return "bob"; }
    static int32_t peers(void *) { return 2; }
    static int32_t peer(void *, int32_t i, LauncherNetplayPeer *out) {
      // Entry 1 carries the local nickname but has no seat yet (-1), so the title must fall back
      // on its place in the list: index 1 gives PLAYER 2. Taking amy's entry by mistake would give
      // PLAYER 6 from her seat 5.
      out->seat = i == 1 ? -1 : 5;
      snprintf(out->name, sizeof out->name, "%s", i == 1 ? "bob" : "amy");
      return 1;
    }
    static void refresh(void *ctx) { ++*static_cast<int *>(ctx); }
  };
  int refreshes = 0;
  // The cases step down through the sources for the player number. A running seat wins, then the
  // local nickname looked up among the peers, and with neither of them the title stays at PLAYER
  // 1. Only that last case is expected to ask the host for a refresh.
  const struct {
    LauncherNetplayOps ops;
    const char *title;
    int refreshes;
  } cases[] = {
      {{&refreshes, Host::seat, nullptr, nullptr, nullptr, Host::refresh}, "PLAYER 3 / NETPLAY", 0},
      {{&refreshes, Host::no_seat, Host::nick, Host::peers, Host::peer, Host::refresh}, "PLAYER 2 / NETPLAY", 0},
      {{&refreshes, Host::no_seat, nullptr, nullptr, nullptr, Host::refresh}, "PLAYER 1 / NETPLAY", 1},
  };
  for (const auto &c : cases) {
    refreshes = 0;
    state->netplay_seat_supported = 1;
    state->netplay = &c.ops;
    ImguiHarness h;
    // Just one frame is drawn, so the expected count of 1 means one refresh within that frame.
    h.run(1, page(launcher_page_controller));
    EXPECT_TRUE(h.has_text(c.title)) << h.all_text();
    EXPECT_EQ(refreshes, c.refreshes) << c.title;
  }
}

TEST_F(ControllerPages, KeyboardPlayerWithoutPadModeRowsHasADisabledAnalog) {
  LauncherState *s = state.get();
  // Both modes are offered, so both choices are drawn. That Analog is disabled then comes from the
  // keyboard source and not from a missing mode.
  s->pad_modes_analog = s->pad_modes_digital = 1;
  s->settings.source[0] = 1;
  s->settings.pad_mode[0] = 1;
  ImguiHarness h;
  auto draw = page(launcher_page_controller);
  h.run(2, draw);
  const qmtest::DrawnText *analog = h.find_text("Analog");
  const qmtest::DrawnText *dpad = h.find_text("D-Pad");
  ASSERT_NE(analog, nullptr) << h.all_text();
  ASSERT_NE(dpad, nullptr);
  EXPECT_LT(analog->colour >> IM_COL32_A_SHIFT, 255u);  // drawn disabled
  float x = 0, y = 0;
  centre_of(analog, &x, &y);
  h.click(x, y, draw);
  EXPECT_EQ(s->settings.pad_mode[0], 1);
  // The click has drawn new frames since the first lookup, so the text is looked up again to get
  // its place in the latest one.
  dpad = h.find_text("D-Pad");
  centre_of(dpad, &x, &y);
  h.click(x, y, draw);
  // The D-Pad choice still works for the same player and stores 2, so the unchanged value before
  // it was not caused by clicks failing to arrive.
  EXPECT_EQ(s->settings.pad_mode[0], 2);
}

TEST_F(ControllerPages, SourceListDisablesTakenAndListsDisconnectedPads) {
  LauncherState *s = state.get();
  s->profile = console_profile_find("snes");
  s->player_count = 2;
  static LauncherGamepadRow pads[2] = {{3, "Pad A", "guid-a", 0, 0}, {4, "Gamepad", "guid-b", 0, 0}};
  s->gamepads = pads;
  s->gamepad_count = 2;
  // Player 1 holds Pad A, which makes it taken in player 2's list. Player 2 has a stored guid that
  // matches neither plugged-in pad, so its entry must come from the saved pad_name with
  // "(disconnected)" added.
  s->settings.source[0] = 2;
  snprintf(s->settings.pad_guid[0], 40, "guid-a");
  s->settings.source[1] = 2;
  snprintf(s->settings.pad_guid[1], 40, "guid-old");
  snprintf(s->pad_name[1], 64, "Old Pad");
  ImguiHarness h;
  // The player argument counts from zero, so this is player 2's list.
  auto draw = [&] { launcher_draw_source_list(s, 1); };
  h.run(2, draw);
  const qmtest::DrawnText *taken = h.find_text("Pad A");
  const qmtest::DrawnText *gone = h.find_text("Old Pad (disconnected)");
  ASSERT_NE(taken, nullptr) << h.all_text();
  ASSERT_NE(gone, nullptr) << h.all_text();
  EXPECT_TRUE(h.has_text("Controller")) << "a pad named Gamepad shows as Controller";
  // ImGui dims disabled widgets by lowering the alpha of their colours, so an alpha below 255
  // marks a row as disabled. The disconnected pad must keep its full 255 because it remains a
  // valid choice.
  EXPECT_LT(taken->colour >> IM_COL32_A_SHIFT, 255u);
  EXPECT_EQ(gone->colour >> IM_COL32_A_SHIFT, 255u);
  float x = 0, y = 0;
  centre_of(taken, &x, &y);
  h.click(x, y, draw);
  EXPECT_STREQ(s->settings.pad_guid[1], "guid-old") << "a taken pad cannot be chosen";
  ASSERT_TRUE(at(h, "Controller", &x, &y)) << h.all_text();
  h.click(x, y, draw);
  EXPECT_EQ(s->settings.source[1], 2);
  EXPECT_STREQ(s->settings.pad_guid[1], "guid-b");
  // Choosing a pad stores its guid and also the instance id of the live row, here 4 from the
  // second entry.
  EXPECT_EQ(s->pad_instance_id[1], 4);
  // The stored pad that is not plugged in can still be chosen back.
  snprintf(s->settings.pad_guid[1], 40, "guid-old");
  snprintf(s->pad_name[1], 64, "Old Pad");
  h.run(1, draw);
  ASSERT_TRUE(at(h, "Old Pad (disconnected)", &x, &y)) << h.all_text();
  h.click(x, y, draw);
  // The guid was already "guid-old" before this click. The check is that choosing a pad that is
  // not plugged in neither blanks it nor changes the source.
  EXPECT_STREQ(s->settings.pad_guid[1], "guid-old");
  EXPECT_EQ(s->settings.source[1], 2);
}

TEST_F(ControllerPages, SourceListWithoutGamepads) {
  for (const char *console : {"nes", "snes"}) {
    state = lptest::zero_state();
    state->profile = console_profile_find(console);
    ImguiHarness h;
    h.run(2, [&] { launcher_draw_source_list(state.get(), 0); });
    const qmtest::DrawnText *none = h.find_text("(no gamepad connected)");
    ASSERT_NE(none, nullptr) << console << "\n" << h.all_text();
    // The placeholder is drawn dimmed, as a notice and not a choice, while None and Keyboard are
    // still listed.
    EXPECT_LT(none->colour >> IM_COL32_A_SHIFT, 255u);
    EXPECT_TRUE(h.has_text("None"));
    EXPECT_TRUE(h.has_text("Keyboard"));
  }
}

TEST_F(ControllerPages, FourTransferPaksOnASevenHundredColumnStandTwoToARow) {
  LauncherState *s = state.get();
  s->profile = console_profile_find("n64");
  s->player_count = 4;
  s->pak_supported = 1;
  for (int i = 0; i < 4; ++i) s->settings.tpak_mode[i] = 1;
  theme.label_gap = 8.0f;
  ImguiHarness h(716, 1200);  // the harness window's padding leaves 700
  h.run(3, page(launcher_page_tpak));
  const qmtest::DrawnText *p[4];
  for (int i = 0; i < 4; ++i) {
    p[i] = h.find_text("PLAYER " + std::to_string(i + 1) + " - TRANSFER PAK");
    ASSERT_NE(p[i], nullptr) << i << "\n" << h.all_text();
  }
  EXPECT_FLOAT_EQ(p[0]->y, p[1]->y);
  // Two columns in 700 pixels put the second card about 350 to the right of the first. Three
  // columns would put it only about 233 away, so the limit of 300 tells the two layouts apart.
  EXPECT_GT(p[1]->x, p[0]->x + 300.0f);
  EXPECT_GT(p[2]->y, p[0]->y);
  // The third card starts again at the left edge, below the first, and the fourth shares its row.
  // That makes two rows of two, not a row of three with one left over.
  EXPECT_FLOAT_EQ(p[2]->x, p[0]->x);
  EXPECT_FLOAT_EQ(p[2]->y, p[3]->y);
}

TEST_F(ControllerPages, CartridgeWithInvalidInformation) {
  LauncherState *s = state.get();
  s->profile = console_profile_find("n64");
  s->player_count = 1;
  s->pak_supported = 1;
  // The pak mode stays 0 here, so the stored cartridge path alone is enough for the card to be
  // drawn.
  snprintf(s->settings.tpak_rom_path[0], 512, "/games/gb/Pocket Quest.gb");
  // While the information is marked invalid, the kind and the save name filled in below must be
  // ignored. The card then shows the file's own name without its folders, and "No save data"
  // although "ASH" is present.
  s->tpak_info_valid[0] = 0;
  s->tpak_info[0].kind = 2;
  snprintf(s->tpak_info[0].save_name, sizeof s->tpak_info[0].save_name, "ASH");
  // The icons are indexed by cartridge kind, with 0 as the unknown one. The texture ids 7 and 9
  // are arbitrary but different, so that each can be recognised in the draw data.
  launcher_tpak_icons[0] = {7, 16, 16};
  launcher_tpak_icons[2] = {9, 16, 16};
  ImguiHarness h;
  h.run(3, page(launcher_page_tpak));
  EXPECT_TRUE(h.has_text("Pocket Quest.gb")) << h.all_text();
  EXPECT_TRUE(h.has_text("No save data"));
  EXPECT_TRUE(h.has_text("Change cartridge..."));
  EXPECT_TRUE(h.has_text("Default (runtime chooses)"));
  bool unknown = false, kind2 = false;
  ImDrawData *dd = h.draw_data();
  // An image leaves no text to search for. ImGui keeps the texture in each draw command and starts
  // a new command when it changes, so walking every command shows which icons were drawn.
  for (int l = 0; l < dd->CmdListsCount; ++l)
    for (const ImDrawCmd &cmd : dd->CmdLists[l]->CmdBuffer) {
      unknown |= cmd.TextureId == (ImTextureID)(intptr_t)7;
      kind2 |= cmd.TextureId == (ImTextureID)(intptr_t)9;
    }
  EXPECT_TRUE(unknown);
  EXPECT_FALSE(kind2);
  // Valid information: the title, the save's name and id, the kind's icon.
  s->tpak_info_valid[0] = 1;
  snprintf(s->tpak_info[0].title, sizeof s->tpak_info[0].title, "POCKETQ");
  snprintf(s->tpak_info[0].save_id, sizeof s->tpak_info[0].save_id, "1234");
  h.run(2, page(launcher_page_tpak));
  EXPECT_TRUE(h.has_text("POCKETQ")) << h.all_text();
  EXPECT_TRUE(h.has_text("ASH  \xC2\xB7  ID 1234")) << h.all_text();
}

TEST_F(ControllerPages, TransferPakButtonsUseThePickers) {
  LauncherState *s = state.get();
  s->profile = console_profile_find("n64");
  s->player_count = 1;
  s->pak_supported = 1;
  s->settings.tpak_mode[0] = 1;
  // The picker lambda captures nothing, so the values it shares with the test are static. The
  // title is cleared because statics keep their contents when the test is repeated in one process.
  static std::string asked_title, answer;
  asked_title.clear();
  launcher_section_picker = [](LauncherState *, const SectionPickRequest &r,
                               const std::function<void(const char *)> &done) {
    asked_title = r.title;
    // The fake dialog answers at once, inside the click, and passes null when there is no answer.
    // A chosen path is therefore already stored when the click returns.
    done(answer.empty() ? nullptr : answer.c_str());
  };
  ImguiHarness h;
  auto draw = page(launcher_page_tpak);
  h.run(2, draw);
  // Neither the cartridge nor the save file is created. The checks are about which picker was
  // asked and where its path was stored.
  answer = dir + "/cart.gb";
  float x = 0, y = 0;
  ASSERT_TRUE(at(h, "Insert cartridge...", &x, &y)) << h.all_text();
  h.click(x, y, draw);
  EXPECT_EQ(asked_title, "Select Game Boy cartridge");
  EXPECT_EQ(std::string(s->settings.tpak_rom_path[0]), answer);
  h.run(2, draw);
  answer = dir + "/cart.srm";
  ASSERT_TRUE(at(h, "Browse save...", &x, &y)) << h.all_text();
  h.click(x, y, draw);
  EXPECT_EQ(asked_title, "Select battery save");
  EXPECT_EQ(std::string(s->settings.tpak_save_path[0]), answer);
  h.run(1, draw);
  EXPECT_TRUE(h.has_text("cart.srm")) << h.all_text();
  // "Remove" takes the cartridge out; the pak stays switched on.
  ASSERT_TRUE(at(h, "Remove", &x, &y)) << h.all_text();
  h.click(x, y, draw);
  EXPECT_EQ(s->settings.tpak_rom_path[0][0], 0);
  // The mode set at the start is still 1, and that keeps the pak in the port once the path is
  // empty.
  EXPECT_EQ(launcher_pak_kind(s, 0), 1);
  // The picker is a global, so it would otherwise keep answering for the tests that follow.
  launcher_section_picker = nullptr;
}

// ---- the controller configuration page ----

TEST_F(ControllerPages, ProfileButtonsOfAKeyboardPlayerAreDisabled) {
  // The label of the right-hand button depends on the console: "Delete Profile" for snes, but
  // "Delete Gamepad" for n64 and psx.
  const struct {
    const char *console;
    const char *right;
  } cases[] = {{"snes", "Delete Profile"}, {"n64", "Delete Gamepad"}, {"psx", "Delete Gamepad"}};
  for (const auto &c : cases) {
    for (int pad = 0; pad < 2; ++pad) {
      state = lptest::zero_state();
      LauncherState *s = state.get();
      s->profile = console_profile_find(c.console);
      s->player_count = 2;
      s->settings.source[0] = pad ? 2 : 1;
      // The pad is stored in the settings but the list of plugged-in gamepads stays empty, so the
      // button has to be enabled by the stored pad alone.
      if (pad) snprintf(s->settings.pad_guid[0], 40, "0300aabb");
      if (pad) snprintf(s->pad_name[0], 64, "Stick");
      ImguiHarness h(1280, 2000);
      auto draw = page(launcher_draw_controller_config);
      h.run(2, draw);
      const qmtest::DrawnText *del = h.find_text(c.right);
      ASSERT_NE(del, nullptr) << c.console << "\n" << h.all_text();
      // Both sides are yes or no: the label must be dimmed for the keyboard player (pad 0) and at
      // full alpha for the gamepad player (pad 1).
      EXPECT_EQ((del->colour >> IM_COL32_A_SHIFT) < 255u, pad == 0) << c.console;
      float x = 0, y = 0;
      centre_of(del, &x, &y);
      h.mouse_move(x, y);
      // A tooltip depends on the hover found while drawing, so a few frames are run with the mouse
      // resting on the button.
      h.run(3, draw);
      bool tip = h.has_text_part("Forget this controller");
      // The psx button has no such tooltip for either source. On the other two consoles it appears
      // only while the button is enabled.
      if (std::strcmp(c.console, "psx") == 0)
        EXPECT_FALSE(tip);
      else
        EXPECT_EQ(tip, pad == 1) << c.console << "\n" << h.all_text();
    }
  }
}

TEST_F(ControllerPages, DeadzoneSliderShowsTheClampedValue) {
  // Values from 0 to 100 are shown as stored, and a stored 250 must read 100%.
  const struct {
    int deadzone;
    const char *shown;
  } cases[] = {{0, "0%"}, {30, "30%"}, {60, "60%"}, {250, "100%"}};
  for (const auto &c : cases) {
    state->settings.deadzone[0] = c.deadzone;
    ImguiHarness h;
    h.run(2, page(launcher_draw_controller_config));
    EXPECT_TRUE(h.has_text(c.shown)) << c.deadzone << "\n" << h.all_text();
  }
}

TEST_F(ControllerPages, MotionPanelReadsThePlayersGyro) {
  static LauncherGamepadRow pads[2] = {{3, "Pad A", "guid-a", 0, 0}, {4, "Gyro Pad", "guid-g", 1, 5.0f}};
  // The pad is found by guid or by instance id. Id 0 matches neither row, so those cases rest on
  // the guid, while the empty guid with id 4 finds the second pad. The output has the opposite
  // sign to the sensor: 5 rad/s at sensitivity 1 gives -640, which is 128 per rad/s. At
  // sensitivity 4 that would be -2560, so it is limited to -1536.
  const struct {
    const char *guid;
    int32_t instance;
    float sensitivity;
    const char *name;
    const char *output;
  } cases[] = {
      {"guid-missing", 0, 1.0f, "No gyro controller detected", "Output +0 / 1536   Sensor +0.00 rad/s"},
      {"guid-a", 0, 1.0f, "Selected controller has no gyro sensor", "Output +0 / 1536   Sensor +0.00 rad/s"},
      {"", 4, 4.0f, "Gyro Pad", "Output -1536 / 1536   Sensor +5.00 rad/s"},
      {"guid-g", 0, 1.0f, "Gyro Pad", "Output -640 / 1536   Sensor +5.00 rad/s"},
  };
  for (const auto &c : cases) {
    state = lptest::zero_state();
    LauncherState *s = state.get();
    s->motion_supported = 1;
    s->gamepads = pads;
    s->gamepad_count = 2;
    s->settings.source[0] = 2;
    snprintf(s->settings.pad_guid[0], 40, "%s", c.guid);
    s->pad_instance_id[0] = c.instance;
    s->settings.gyro_sensitivity = c.sensitivity;
    ImguiHarness h(1280, 2000);
    h.run(3, page(launcher_draw_controller_config));
    EXPECT_TRUE(h.has_text("MOTION")) << h.all_text();
    EXPECT_TRUE(h.has_text(c.name)) << c.guid << "\n" << h.all_text();
    EXPECT_TRUE(h.has_text(c.output)) << c.guid << "\n" << h.all_text();
  }
  // Only player 1 has the panel.
  state->selected_player = 1;
  ImguiHarness h(1280, 2000);
  h.run(2, page(launcher_draw_controller_config));
  // The state is still that of the last case, with motion supported and a working gyro pad, so
  // only the change of selected player can have hidden the panel.
  EXPECT_FALSE(h.has_text("MOTION"));
}

TEST_F(ControllerPages, HiddenBindingsHideTheLightGunAndShortcutsToo) {
  LauncherState *s = state.get();
  s->profile = console_profile_find("nes");
  s->zapper_supported = 1;
  ImguiHarness h(1280, 2000);
  h.run(3, page(launcher_draw_controller_config));
  EXPECT_TRUE(h.has_text("ZAPPER (LIGHT GUN)")) << h.all_text();
  EXPECT_TRUE(h.has_text("KEYBOARD BINDINGS - PLAYER 1")) << h.all_text();
  // Only this flag changes, on the same state and harness, so the panels found above must have
  // disappeared because of it.
  s->bindings_hidden = 1;
  h.run(3, page(launcher_draw_controller_config));
  EXPECT_FALSE(h.has_text("ZAPPER (LIGHT GUN)"));
  EXPECT_FALSE(h.has_text_part("BINDINGS - PLAYER"));
  // The controller panel is still there, which rules out the texts being missing because the page
  // drew nothing.
  EXPECT_TRUE(h.has_text("CONTROLLER - PLAYER 1"));
}

// A provider with two features, used through the function pointers of ProviderOps. The rows are
// static because those functions have no object to work on, and the test rewrites them between
// frames.
struct FakeFeatures {
  static ProviderFeatureInfo rows[2];
  static int32_t count(void *) { return 2; }
  static int32_t get(void *, int32_t i, ProviderFeatureInfo *out) {
    // An index outside 0 to 1 returns 0 and leaves the output untouched.
    if (i < 0 || i > 1) return 0;
    *out = rows[i];
    return 1;
  }
};
ProviderFeatureInfo FakeFeatures::rows[2];

TEST_F(ControllerPages, CameraPanelOnlyForPlayerOneWithACameraFeature) {
  ProviderOps ops{};
  ops.feature_count = FakeFeatures::count;
  ops.feature_get = FakeFeatures::get;
  // The rows are static and keep their values when the test is repeated in one process, so they
  // are zeroed first.
  std::memset(FakeFeatures::rows, 0, sizeof FakeFeatures::rows);
  // This row is a decoy. In the first case one row is enabled and the other has the camera, and
  // the panel must stay hidden because no single row has both.
  FakeFeatures::rows[0].enabled = 1;  // enabled, no camera
  FakeFeatures::rows[1].camera_controls = 1;
  LauncherState *s = state.get();
  s->provider = &ops;
  s->player_count = 2;
  // The middle case is the only one with an enabled camera feature and player 1 selected. The
  // others each drop one of the two conditions.
  const struct {
    int enabled;
    int player;
    bool shown;
  } cases[] = {{0, 0, false}, {1, 0, true}, {1, 1, false}};
  for (const auto &c : cases) {
    FakeFeatures::rows[1].enabled = c.enabled;
    s->selected_player = c.player;
    ImguiHarness h(1280, 2400);
    h.run(3, page(launcher_draw_controller_config));
    EXPECT_EQ(h.has_text("3D CAMERA"), c.shown) << c.enabled << " " << c.player << "\n" << h.all_text();
    if (c.shown) {
      EXPECT_TRUE(h.has_text("Toggle Varod 3D"));
      EXPECT_TRUE(h.has_text("Right stick left"));
      EXPECT_TRUE(h.has_text("Reset Camera Bindings"));
    }
  }
  // The last case left the camera feature enabled, so going back to player 1 brings the panel
  // back. The capture fields then put action 3 into the state of waiting for a key.
  s->selected_player = 0;
  s->capture.camera = 1;
  s->capture.camera_action = 3;
  ImguiHarness h(1280, 2400);
  h.run(3, page(launcher_draw_controller_config));
  EXPECT_TRUE(h.has_text("[ press a key... ]")) << h.all_text();
  EXPECT_TRUE(h.has_text("Listening... (Esc cancels, Backspace unbinds)"));
}

TEST_F(ControllerPages, RenamePopupRenamesThePad) {
  LauncherState *s = state.get();
  s->profile = console_profile_find("psx");
  s->settings.source[0] = 2;
  snprintf(s->settings.pad_guid[0], 40, "0300aabbccdd");
  snprintf(s->pad_name[0], 64, "Stick");
  ImguiHarness h(1280, 2000);
  auto draw = page(launcher_draw_controller_config);
  h.run(2, draw);
  float x = 0, y = 0;
  ASSERT_TRUE(at(h, "Rename Gamepad", &x, &y)) << h.all_text();
  h.click(x, y, draw);
  // An ImGui popup opened by a click is drawn from the following frames on.
  h.run(2, draw);
  ASSERT_TRUE(h.has_text("Display name for this gamepad:")) << h.all_text();
  // The field has the focus of a fresh popup only after a click into it.
  const qmtest::DrawnText *field = nullptr;  // the popup's field, drawn after the page
  // The page shows the pad's name as well, so the last match is kept and not the first.
  for (const auto &t : h.texts())
    if (t.text == "Stick") field = &t;
  ASSERT_NE(field, nullptr);
  // Two pixels into the text is still before the middle of the first letter, so the caret lands at
  // the start and Delete removes the letters after it.
  h.click(field->x + 2, field->y + 6, draw);
  // "Stick" has five letters, so five presses empty the field. Each press and release gets a frame
  // of its own, because ImGui has to see the key go up before it counts another press.
  for (int i = 0; i < 5; ++i) {
    h.key(ImGuiKey_Delete, true);
    h.run(1, draw);
    h.key(ImGuiKey_Delete, false);
    h.run(1, draw);
  }
  h.type("Blue");
  h.run(1, draw);
  ASSERT_TRUE(at(h, "OK", &x, &y)) << h.all_text();
  h.click(x, y, draw);
  // One more frame is drawn after OK so that the texts searched below no longer contain the popup.
  h.run(1, draw);
  EXPECT_STREQ(s->pad_name[0], "Blue");
  EXPECT_FALSE(h.has_text("Display name for this gamepad:"));
}

}  // namespace

namespace {

// Checks the byte structure of UTF-8: every lead byte must be followed by the right number of
// continuation bytes. A string cut in the middle of a character fails.
bool valid_utf8(const std::string &s) {
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    // The top bits of the lead byte give the length: 0xC3 >> 5 is 6, so two bytes, and 0xE2 >> 4
    // is 14, so three. A stray continuation byte such as 0xA9 matches none of these and gets 0,
    // which is rejected below.
    size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (n == 0 || i + n > s.size()) return false;
    for (size_t k = 1; k < n; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    i += n;
  }
  return true;
}

TEST(ControllerWidgets, FittedTextKeepsTheEndAndWholeCharacters) {
  ImguiHarness h;
  // The checks run inside a frame because measuring text needs ImGui's current font.
  h.run(1, [] {
    const char *name = "/carts/\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9 Pok\xC3\xA9mon \xE2\x80\x94 Edici\xC3\xB3n.gb";
    char out[160];
    // Wide enough: copied as it is.
    EXPECT_STREQ(ui_fit_text(name, 10000.0f, out, sizeof out), name);
    // Sweeping the width in steps of 3 pixels moves the cut through the name, past its two-byte
    // and three-byte characters.
    for (float w = 0.0f; w < 400.0f; w += 3.0f) {
      std::string fitted = ui_fit_text(name, w, out, sizeof out);
      EXPECT_TRUE(valid_utf8(fitted)) << w << " " << fitted;
      if (ImGui::CalcTextSize(name).x <= w) {
        EXPECT_EQ(fitted, name);
        continue;
      }
      EXPECT_EQ(fitted.rfind("\xE2\x80\xA6", 0), 0u) << w << " " << fitted;
      // The ellipsis takes 3 bytes. At the smallest widths it may be all that is left and can
      // itself be wider than w, so the width is checked only when some of the name follows it.
      if (fitted.size() > 3) {
        EXPECT_LE(ImGui::CalcTextSize(fitted.c_str()).x, w) << fitted;
        // What follows the ellipsis must be the exact end of the name. A result of 7 bytes leaves
        // 4 after the ellipsis, which have to be "n.gb".
        EXPECT_EQ(std::string(name).substr(std::strlen(name) - (fitted.size() - 3)), fitted.substr(3));
      }
    }
    // A buffer too small for the whole fitted text ends on a character.
    char tiny[6];
    // Six bytes hold five and the terminating zero. The three characters need six, and keeping
    // five would split the last one, so only two characters, four bytes, may remain.
    std::string cut = ui_fit_text("\xC3\xA9\xC3\xA9\xC3\xA9", 10000.0f, tiny, sizeof tiny);
    EXPECT_EQ(cut, "\xC3\xA9\xC3\xA9");
  });
}

}  // namespace
