// The binding panel of the controller configuration page: the PlayStation
// keyboard and gamepad tables, the general grid and its "Auto Map All"
// sequence, and one rebind from a click to the key file on disk.
#include "launcher_pages/sections/sections_controllers.h"

#include <gtest/gtest.h>

#include <SDL.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "launcher/launcher.h"
#include "files_support.h"
#include "launcher_pages/bindings/binds.h"
#include "launcher_pages/bindings/launcher_binds.h"
#include "launcher_pages/settings/launcher_options.h"
#include "launcher_pages/bindings/pad_binds.h"
#include "launcher_pages/bindings/psx_keys.h"
#include "state_support.h"
#include "support/imgui_harness.h"

using qmtest::ImguiHarness;

namespace {

// Gives each test its own files and a zeroed launcher state. The path buffers, the key and pad
// stores and launcher_auto_map are global, so they are reset on both sides of a test.
class BindsPanel : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = qmtest::make_temp_dir("bindspanel");
    keys = dir + "/keybinds.ini";
    snprintf(binds_config_path, sizeof binds_config_path, "%s", (dir + "/config.ini").c_str());
    snprintf(binds_keys_path, sizeof binds_keys_path, "%s", keys.c_str());
    pad_binds_forget_all();
    psx_keys_forget();
    // The first number is the position in the auto map sequence, the second the player index it
    // runs for. A position of -1 means that no sequence is running.
    launcher_auto_map = {-1, -1};
    state = lptest::zero_state();
    theme = launcher_theme_create();
  }
  void TearDown() override {
    binds_config_path[0] = 0;
    binds_keys_path[0] = 0;
    pad_binds_forget_all();
    psx_keys_forget();
    launcher_auto_map = {-1, -1};
  }
  // The lambda captures the fixture and looks up the state on every frame, so a test may replace
  // the state and ask for the panel again. It must not outlive the fixture.
  std::function<void()> panel() {
    return [this] { launcher_draw_binds_panel(state.get(), &theme); };
  }
  static ImU32 col(const ImVec4 &c) { return ImGui::ColorConvertFloat4ToU32(c); }
  // Turns a drawn text into a click point slightly inside it, as its own corner could fall on an
  // edge. A null text gives false and leaves x and y alone, so callers wrap it in ASSERT_TRUE.
  static bool at(const qmtest::DrawnText *t, float *x, float *y) {
    if (!t) return false;
    *x = t->x + 3.0f;
    *y = t->y + 6.0f;
    return true;
  }
  // The pointers lead into the harness's own list of texts, so they hold only while that list is
  // unchanged. Use them before drawing another frame.
  std::vector<const qmtest::DrawnText *> all(const ImguiHarness &h, const std::string &text) {
    std::vector<const qmtest::DrawnText *> out;
    for (const auto &t : h.texts())
      if (t.text == text) out.push_back(&t);
    return out;
  }
  void psx_keyboard() {
    state->profile = console_profile_find("psx");
    state->player_count = 2;
    // Source 1 selects the keyboard and 2 a gamepad. The labels are refreshed last, once the
    // profile and source they depend on are in place.
    state->settings.source[0] = 1;
    binds_refresh_all_labels(state.get());
  }

  std::string dir, keys;
  lptest::StatePtr state;
  LauncherTheme theme;
};

TEST_F(BindsPanel, PlayStationKeysBoundTwiceAreMarked) {
  psx_keyboard();
  LauncherState *s = state.get();
  // binds_set_key counts players from 1, whereas psx_keys_get and the state's arrays count from 0.
  // Here player 1 gets row 6 (cross), column 1 (alternate).
  binds_set_key(s, 1, 6, 1, SDL_SCANCODE_RETURN);  // cross's alternate = start's primary
  ImguiHarness h(1400, 1000);
  auto draw = panel();
  h.run(2, draw);
  ASSERT_TRUE(h.has_text("KEYBOARD BINDINGS - PLAYER 1")) << h.all_text();
  auto returns = all(h, "Return");
  ASSERT_EQ(returns.size(), 2u) << h.all_text();
  for (auto *t : returns) EXPECT_EQ(t->colour, col(theme.warning));
  // Unbound alternates read "-" in the muted colour; an unbound primary
  // reads "(unbound)".
  auto dashes = all(h, "-");
  // One alternate now holds Return, so the 23 dashes are the remaining alternates.
  EXPECT_EQ(dashes.size(), 23u);
  for (auto *t : dashes) EXPECT_EQ(t->colour, col(theme.muted));
  EXPECT_EQ(all(h, "(unbound)").size(), 4u) << "the right stick has no default keys";
  // The tooltip of start's primary names the other action.
  const qmtest::DrawnText *start = nullptr;
  for (auto *t : returns)
    if (!start || t->x > start->x) start = t;  // start stands in the third column
  float x = 0, y = 0;
  ASSERT_TRUE(at(start, &x, &y));
  h.mouse_move(x, y);
  // The pointer has to rest on the button while frames are drawn before its tooltip can be read
  // back.
  h.run(3, draw);
  EXPECT_TRUE(h.has_text("Primary bind: Return\nAlso bound to: Cross\nClick to rebind (key or mouse button), "
                         "right-click to clear"))
      << h.all_text();
}

TEST_F(BindsPanel, RightClickClearsOnlyABoundIdleKey) {
  psx_keyboard();
  LauncherState *s = state.get();
  ImguiHarness h(1400, 1000);
  auto draw = panel();
  h.run(2, draw);
  float x = 0, y = 0;
  // An unbound primary: nothing happens.
  const std::string before = lptest::exists(keys) ? lptest::slurp(keys) : std::string();
  ASSERT_TRUE(at(h.find_text("(unbound)"), &x, &y));
  // The last argument is the mouse button, where 1 is the right one in ImGui.
  h.click(x, y, draw, 1);
  EXPECT_EQ(lptest::exists(keys) ? lptest::slurp(keys) : std::string(), before);
  EXPECT_EQ(psx_keys_get(keys.c_str(), 0, 20, 0), 0);
  // While a capture runs a bound key is not cleared either.
  launcher_capture_key_column(s, 0, 0);
  h.run(1, draw);
  ASSERT_TRUE(at(h.find_text("X"), &x, &y)) << h.all_text();
  h.click(x, y, draw, 1);
  EXPECT_EQ(psx_keys_get(keys.c_str(), 0, 6, 0), SDL_SCANCODE_X);
  EXPECT_TRUE(h.has_text("[ press... ]"));
  EXPECT_TRUE(h.has_text("Map a key to Up (Esc cancels, Backspace unbinds)")) << h.all_text();
  // Idle: cross's X is cleared and the file written.
  s->capture.active = 0;
  h.run(1, draw);
  ASSERT_TRUE(at(h.find_text("X"), &x, &y));
  h.click(x, y, draw, 1);
  EXPECT_EQ(psx_keys_get(keys.c_str(), 0, 6, 0), 0);
  EXPECT_NE(lptest::slurp(keys).find("cross     = None"), std::string::npos) << lptest::slurp(keys);
}

TEST_F(BindsPanel, PlayStationGamepadTable) {
  LauncherState *s = state.get();
  s->profile = console_profile_find("psx");
  s->settings.source[0] = 2;
  snprintf(s->settings.pad_guid[0], 40, "0300aabbccdd");
  binds_refresh_all_labels(s);
  ImguiHarness h(1400, 1000);
  auto draw = panel();
  h.run(2, draw);
  ASSERT_TRUE(h.has_text("GAMEPAD BINDINGS - PLAYER 1")) << h.all_text();
  EXPECT_TRUE(h.has_text("Map All Bindings"));
  EXPECT_TRUE(h.has_text("Save Profile"));
  const qmtest::DrawnText *square = h.find_text("Square");
  ASSERT_NE(square, nullptr);
  // Square's button stands after its name; pressing it starts a pad capture.
  const qmtest::DrawnText *button = nullptr;
  // The button's text depends on the mapping, so it is found by position: the nearest text to the
  // right on exactly the same baseline as "Square".
  for (const auto &t : h.texts())
    if (t.y == square->y && t.x > square->x && (!button || t.x < button->x)) button = &t;
  float x = 0, y = 0;
  ASSERT_TRUE(at(button, &x, &y)) << h.all_text();
  h.click(x, y, draw);
  EXPECT_TRUE(s->capture.active);
  EXPECT_TRUE(s->capture.from_pad);
  EXPECT_EQ(s->capture.row, 7);
  h.run(1, draw);
  EXPECT_TRUE(h.has_text_part("[ press a butto")) << "clipped to its 140 px";
  EXPECT_TRUE(h.has_text("Map an input to Square (Esc cancels, Backspace unbinds)")) << h.all_text();
  // These two flags are set by hand to reach the other wordings: wait_release changes both the
  // button text and the prompt, and map_all adds the "Map All" suffix after a UTF-8 dash.
  s->capture.wait_release = 1;
  s->capture.map_all = 1;
  h.run(1, draw);
  EXPECT_TRUE(h.has_text_part("[ release butto")) << h.all_text();
  EXPECT_TRUE(h.has_text("Release Button (Esc cancels, Backspace unbinds) \xE2\x80\x94 Map All")) << h.all_text();
  // "Save Profile" shows its note.
  s->capture.active = 0;
  h.run(1, draw);
  ASSERT_TRUE(at(h.find_text("Save Profile"), &x, &y));
  h.click(x, y, draw);
  EXPECT_TRUE(h.has_text("Input Profile Saved!")) << h.all_text();
}

// The first names of the grid's columns, top to bottom.
std::vector<std::string> column_at(const ImguiHarness &h, float x, const std::vector<std::string> &names) {
  // Only texts from the given names count, so key labels and headings at the same x are ignored.
  // The pairs hold y first, which makes the plain sort run from top to bottom.
  std::vector<std::pair<float, std::string>> hits;
  for (const auto &t : h.texts())
    for (const auto &n : names)
      if (t.text == n && std::fabs(t.x - x) < 0.5f) hits.emplace_back(t.y, t.text);
  std::sort(hits.begin(), hits.end());
  std::vector<std::string> out;
  for (auto &p : hits) out.push_back(p.second);
  return out;
}

TEST_F(BindsPanel, N64GridReadsColumnByColumnAndAutoMapFollowsIt) {
  LauncherState *s = state.get();
  s->profile = console_profile_find("n64");
  s->player_count = 1;
  s->settings.source[0] = 1;
  ImguiHarness h(1400, 1000);
  auto draw = panel();
  h.run(2, draw);
  ASSERT_TRUE(h.has_text("INPUT BINDINGS - PLAYER 1")) << h.all_text();
  const qmtest::DrawnText *up = h.find_text("D-Pad Up");
  ASSERT_NE(up, nullptr);
  std::vector<std::string> names;
  // The labels come from the profile, so the filter covers all of its buttons while the expected
  // column stays written out.
  for (int i = 0; i < s->profile->button_count; ++i) names.push_back(s->profile->buttons[i].label);
  EXPECT_EQ(column_at(h, up->x, names),
            (std::vector<std::string>{"D-Pad Up", "D-Pad Down", "D-Pad Left", "D-Pad Right", "A", "B"}));
  float x = 0, y = 0;
  ASSERT_TRUE(at(h.find_text("Auto Map All"), &x, &y));
  h.click(x, y, draw);
  h.run(1, draw);  // the sequence starts on the frame after the press
  // These are profile rows in the order the grid shows them. The D-pad is rows 4 to 7 and A and B
  // are rows 0 and 1, so following the first column gives 4, 5, 6, 7, 0, 1 and not 0, 1, 2.
  const int want[] = {4, 5, 6, 7, 0, 1};
  for (int step = 0; step < 6; ++step) {
    if (step > 0) {
      s->capture.active = 0;  // the host took the key
      h.run(1, draw);
    }
    EXPECT_TRUE(s->capture.active) << step;
    EXPECT_EQ(s->capture.row, want[step]) << step;
  }
  // The shown number is the position plus one: the loop ended at position 5, hence 6 of 18.
  EXPECT_TRUE(h.has_text("Auto Map 6/18 - press B")) << h.all_text();
  EXPECT_TRUE(h.has_text("Cancel Auto Map"));
  // Escape stops it without arming another capture.
  s->capture.active = 0;
  // The capture ends in the same frame in which Escape goes down. Without the key, an ended
  // capture means "advance", as in the loop above, so the panel has to see Escape in that frame to
  // stop instead.
  h.key(ImGuiKey_Escape, true);
  h.run(1, draw);
  h.key(ImGuiKey_Escape, false);
  h.run(1, draw);
  EXPECT_FALSE(s->capture.active);
  EXPECT_EQ(launcher_auto_map.position, -1);
  EXPECT_FALSE(h.has_text_part("Auto Map 7"));
  EXPECT_TRUE(h.has_text("Auto Map All"));
}

TEST_F(BindsPanel, AutoMapEndsAfterItsLastButton) {
  LauncherState *s = state.get();
  s->profile = console_profile_find("snes");
  s->settings.source[0] = 1;
  // Starts at the last of the twelve SNES buttons for player index 0, which avoids stepping
  // through the first eleven. When that capture ends there is no next position, so it returns to
  // -1.
  launcher_auto_map = {11, 0};
  ImguiHarness h(1400, 1000);
  auto draw = panel();
  h.run(1, draw);
  EXPECT_EQ(s->capture.row, 11);
  EXPECT_TRUE(h.has_text("Auto Map 12/12 - press Select")) << h.all_text();
  s->capture.active = 0;
  h.run(1, draw);
  EXPECT_FALSE(s->capture.active);
  EXPECT_EQ(launcher_auto_map.position, -1);
  EXPECT_FALSE(h.has_text_part("Auto Map 1"));
  EXPECT_FALSE(h.has_text_part("Listening"));
  // Another player's auto map does not advance on this player's panel.
  launcher_auto_map = {3, 1};
  h.run(2, draw);
  EXPECT_EQ(launcher_auto_map.position, 3);
  EXPECT_FALSE(s->capture.active);
}

TEST_F(BindsPanel, GridThatDoesNotMatchFallsBackToTheNaturalOrder) {
  // A copy, so the changed row count does not reach the shared N64 profile. It is static because
  // the state keeps only a pointer to it.
  static ConsoleProfile odd = *console_profile_find("n64");
  // Fifteen cells cannot hold 18 buttons, so the column layout would leave three out. The panel
  // then uses four columns in profile order.
  odd.grid_rows = 5;  // 3 x 5 cells for 18 buttons
  LauncherState *s = state.get();
  s->profile = &odd;
  s->settings.source[0] = 1;
  ImguiHarness h(1400, 1000);
  h.run(2, panel());
  const qmtest::DrawnText *a = h.find_text("A");
  const qmtest::DrawnText *start = h.find_text("Start");
  const qmtest::DrawnText *up = h.find_text("D-Pad Up");
  ASSERT_TRUE(a && start && up) << h.all_text();
  EXPECT_FLOAT_EQ(a->y, start->y) << "A, B, Z and Start share the first row";
  EXPECT_GT(up->y, a->y);
  EXPECT_FLOAT_EQ(up->x, a->x) << "four columns: D-Pad Up opens the second row";
}

TEST_F(BindsPanel, KeyColumnsAndPadPlayersOfTheGeneralForm) {
  const struct {
    const char *console;
    int source;
    const char *heading;
  } cases[] = {
      {"gb", 1, "KEYBOARD BINDINGS - PLAYER 1"},   {"snes", 1, "INPUT BINDINGS - PLAYER 1"},
      {"snes", 2, "INPUT BINDINGS - PLAYER 1"},    {"nes", 1, "KEYBOARD BINDINGS - PLAYER 1"},
      {nullptr, 1, "KEYBOARD BINDINGS - PLAYER 1"},
  };
  for (const auto &c : cases) {
    // A fresh state for each case keeps an armed capture or a pad guid from reaching the next one.
    // The lambda from panel() is made again below and reads this new state.
    state = lptest::zero_state();
    LauncherState *s = state.get();
    s->profile = c.console ? console_profile_find(c.console) : nullptr;
    s->settings.source[0] = c.source;
    if (c.source == 2) snprintf(s->settings.pad_guid[0], 40, "03001234");
    ImguiHarness h(1400, 1000);
    auto draw = panel();
    h.run(2, draw);
    EXPECT_TRUE(h.has_text(c.heading)) << (c.console ? c.console : "none") << "\n" << h.all_text();
    EXPECT_TRUE(h.has_text("Up"));
    float x = 0, y = 0;
    const qmtest::DrawnText *up = h.find_text("Up");
    // The first binding button after "Up".
    const qmtest::DrawnText *first = nullptr;
    for (const auto &t : h.texts())
      if (t.y == up->y && t.x > up->x && (!first || t.x < first->x)) first = &t;
    ASSERT_TRUE(at(first, &x, &y)) << h.all_text();
    h.click(x, y, draw);
    EXPECT_TRUE(s->capture.active);
    EXPECT_EQ(s->capture.row, 0);
    // The source decides which device the click listens to: only source 2 arms a pad capture.
    EXPECT_EQ(s->capture.from_pad != 0, c.source == 2) << (c.console ? c.console : "none");
    h.run(1, draw);
    // (clipped to the button's width in the two-column form)
    EXPECT_TRUE(h.has_text_part(c.source == 2 ? "[ press a button" : "[ press a k")) << h.all_text();
    EXPECT_TRUE(h.has_text("Listening... (Esc cancels, Backspace unbinds)"));
  }
}

// The host's part of a capture, as a host would do it: the next key pressed
// is stored for the armed row and column; Escape cancels, Backspace unbinds.
void take_key(LauncherState *s) {
  if (!s->capture.active || s->capture.from_pad) return;
  static const struct {
    ImGuiKey key;
    SDL_Scancode code;
  } keys[] = {{ImGuiKey_Space, SDL_SCANCODE_SPACE}, {ImGuiKey_Z, SDL_SCANCODE_Z}, {ImGuiKey_Tab, SDL_SCANCODE_TAB}};
  const int player = s->selected_player + 1;
  // The false turns off key repeat, so a key held over several frames counts once. Escape and
  // Backspace are tested before the table because they end the capture without storing a key.
  if (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false)) {
    s->capture.active = 0;
    return;
  }
  if (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Backspace), false)) {
    // Code 0 means unbound. Only the armed column is passed, so the other key of the same action
    // stays.
    binds_set_key(s, player, s->capture.row, s->capture.column, 0);
    s->capture.active = 0;
    return;
  }
  // A key outside this table is ignored and the capture stays armed.
  for (const auto &k : keys) {
    if (!ImGui::IsKeyPressed(ImGui::GetKeyIndex(k.key), false)) continue;
    binds_set_key(s, player, s->capture.row, s->capture.column, k.code);
    s->capture.active = 0;
    return;
  }
}

TEST_F(BindsPanel, RebindFromAClickToTheKeyFile) {
  psx_keyboard();
  LauncherState *s = state.get();
  ImguiHarness h(1400, 1400);
  auto draw = [&] {
    // Keys are taken before the page is drawn, so a new binding shows in the same frame. A click
    // arms its capture during drawing, and the key is looked for from the next frame on.
    take_key(s);
    launcher_draw_controller_config(s, &theme);
  };
  h.run(3, draw);
  // Start's primary key (Return) in the third column.
  const qmtest::DrawnText *start = h.find_text("Return");
  float x = 0, y = 0;
  ASSERT_TRUE(at(start, &x, &y)) << h.all_text();
  h.click(x, y, draw);
  ASSERT_TRUE(s->capture.active);
  EXPECT_EQ(s->capture.row, 14);
  EXPECT_EQ(s->capture.column, 0);
  h.run(1, draw);
  EXPECT_TRUE(h.has_text("Map a key to Start (Esc cancels, Backspace unbinds)")) << h.all_text();
  h.key(ImGuiKey_Space, true);
  h.run(1, draw);
  h.key(ImGuiKey_Space, false);
  h.run(2, draw);
  EXPECT_FALSE(s->capture.active);
  std::string file = lptest::slurp(keys);
  EXPECT_NE(file.find("[player1]"), std::string::npos) << file;
  EXPECT_NE(file.find("start     = Space\n"), std::string::npos) << file;
  // Changing one key must leave the others as they were, so cross is checked beside start.
  EXPECT_NE(file.find("cross     = X\n"), std::string::npos) << file;
  EXPECT_STREQ(s->key_labels[0][14], "Space");
  EXPECT_TRUE(h.has_text("Space")) << h.all_text();
  EXPECT_FALSE(h.has_text("Return"));
  // The alternate column: Backspace unbinds what it held.
  binds_set_key(s, 1, 14, 1, SDL_SCANCODE_RETURN);
  h.run(2, draw);
  ASSERT_TRUE(at(h.find_text("Return"), &x, &y)) << h.all_text();
  h.click(x, y, draw);
  EXPECT_EQ(s->capture.column, 1);
  h.run(1, draw);
  EXPECT_TRUE(h.has_text("Map an alternate key / mouse button to Start (Esc cancels, Backspace unbinds)"));
  h.key(ImGuiKey_Backspace, true);
  h.run(1, draw);
  h.key(ImGuiKey_Backspace, false);
  h.run(2, draw);
  file = lptest::slurp(keys);
  EXPECT_NE(file.find("start     = Space\n"), std::string::npos) << file;
  // The alternate is gone from the store while the file still has Space as the primary, so
  // Backspace cleared one column and not the whole action.
  EXPECT_EQ(psx_keys_get(keys.c_str(), 0, 14, 1), 0);
}

}  // namespace
