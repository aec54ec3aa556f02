/*
 * Checks the launcher's input settings on a zero-filled LauncherState: port and slot counts,
 * multitap, controller assignment, pad modes, capture starters and binding resets. The tests set
 * fields directly, call launcher functions and read back what changed, and state usually carries
 * over from one step to the next, so the order of statements within a test matters. The last two
 * tests use a fixture that attaches an SDL virtual game controller and enters its handle in the
 * global launcher_pad_slots table, so slot lookup and the at-rest check work on input that SDL
 * itself reports.
 */
#include <SDL.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "launcher_pages/settings/launcher_options.h"
#include "state_support.h"

using lptest::zero_state;

namespace {

// Everything except the id and the button count stays zero, so a test that needs pad mode rows
// adds them itself.
ConsoleProfile psx_profile(int buttons) {
  ConsoleProfile p{};
  p.id = "psx";
  p.button_count = buttons;
  return p;
}

}  // namespace

TEST(LauncherPorts, PortCountsAndSlots) {
  ConsoleProfile psx = psx_profile(24);
  ConsoleProfile fixed{};
  fixed.id = "n64";
  fixed.fixed_ports = 1;
  // Without a profile, ports are the smallest of the player count (at least 1), the host ports and
  // 4, while slots follow the player count alone up to 8. So 4 players on 2 host ports give 2
  // ports but 4 slots.
  struct {
    const ConsoleProfile *profile;
    int players, host_ports, multitap;
    int ports, slots;
  } cases[] = {
      {nullptr, 0, 0, 0, 0, 1},   // zero state: no host ports
      {nullptr, 0, 2, 0, 1, 1},   // no players counts as one
      {nullptr, 2, 4, 0, 2, 2},
      {nullptr, 12, 8, 0, 4, 8},  // ports stop at 4, slots at 8
      {nullptr, 4, 2, 0, 2, 4},   // host drives two ports
      {&psx, 4, 4, 0, 2, 2},      // psx without multitap: two
      {&psx, 4, 4, 1, 4, 4},
      {&psx, 2, 4, 0, 2, 2},
      {&fixed, 6, 1, 0, 4, 6},    // fixed ports ignore the host's count
      {&fixed, 3, 0, 0, 3, 3},
  };
  for (auto &c : cases) {
    // A fresh state for each row keeps the profile or multitap setting of one row out of the next.
    auto s = zero_state();
    s->profile = c.profile;
    s->player_count = c.players;
    s->host_port_count = c.host_ports;
    s->settings.multitap = c.multitap;
    EXPECT_EQ(launcher_port_count(s.get()), c.ports) << c.players << " players, " << c.host_ports << " ports";
    EXPECT_EQ(launcher_player_slots(s.get()), c.slots) << c.players << " players";
  }
}

TEST(LauncherPorts, Multitap) {
  ConsoleProfile psx = psx_profile(24);
  auto s = zero_state();
  s->player_count = 4;
  EXPECT_FALSE(launcher_multitap_offered(s.get())) << "no profile";
  s->profile = &psx;
  EXPECT_TRUE(launcher_multitap_offered(s.get()));
  EXPECT_TRUE(launcher_multitap_analog_offered(s.get()));
  // Policy 2 alone withdraws the analog option; setting pad_modes_digital brings it back, so both
  // fields must be considered together.
  s->pad_mode_policy = 2;
  EXPECT_FALSE(launcher_multitap_analog_offered(s.get()));
  s->pad_modes_digital = 1;
  EXPECT_TRUE(launcher_multitap_analog_offered(s.get()));

  launcher_toggle_multitap(s.get());
  EXPECT_TRUE(launcher_multitap(s.get()));
  // Player indexes start at 0. Turning multitap off cuts the slots from 4 to 2, so index 3 would
  // point past the end and is pulled back to 1.
  s->selected_player = 3;
  launcher_toggle_multitap(s.get());
  EXPECT_FALSE(launcher_multitap(s.get()));
  EXPECT_EQ(s->selected_player, 1) << "player 4 moves to player 2";
  EXPECT_EQ(launcher_player_slots(s.get()), 2);

  // The analog choice can be switched on while multitap itself is off.
  launcher_toggle_multitap_analog(s.get());
  EXPECT_TRUE(launcher_multitap_analog(s.get()));
  // With two players multitap is no longer offered: the analog choice made above reads as off, and
  // a toggle leaves the setting at 0.
  s->player_count = 2;
  EXPECT_FALSE(launcher_multitap_offered(s.get()));
  EXPECT_FALSE(launcher_multitap_analog(s.get()));
  launcher_toggle_multitap(s.get());
  EXPECT_EQ(s->settings.multitap, 0);
}

TEST(LauncherControllers, SlotsLabelsAndPadModes) {
  auto s = zero_state();
  s->pad_modes_analog = 1;
  s->pad_modes_digital = 1;
  // Player 9 becomes 7, type 7 becomes 2, and the empty name becomes "Gamepad". The settings store
  // the instance id plus one, 41 as 42, which keeps a real id 0 apart from the 0 that means no
  // pad.
  launcher_set_controller_slot(s.get(), 9, 7, 41, "", "03000000aabb");
  EXPECT_EQ(s->settings.source[7], 2) << "player and type clamped";
  EXPECT_EQ(s->pad_instance_id[7], 41);
  EXPECT_EQ(s->settings.pad_instance[7], 42);
  EXPECT_STREQ(s->pad_name[7], "Gamepad");
  EXPECT_STREQ(s->settings.pad_guid[7], "03000000aabb");
  EXPECT_EQ(s->settings.pad_mode[7], 1) << "a gamepad player gets analog";
  // The fallback name says nothing about the device, so the label prefers the GUID; a real name
  // wins over it, and "Gamepad" is shown only when there is no GUID either.
  EXPECT_STREQ(launcher_controller_label(s.get(), 7), "03000000aabb");
  launcher_set_controller_slot(s.get(), 7, 2, 41, "Pad Pro", "g");
  EXPECT_STREQ(launcher_controller_label(s.get(), 7), "Pad Pro");
  std::string long_name(200, 'n');
  // The 200-character name is cut to 63 characters, and a null GUID is stored as an empty string.
  launcher_set_controller_slot(s.get(), 7, 2, 41, long_name.c_str(), nullptr);
  EXPECT_EQ(strlen(s->pad_name[7]), 63u);
  EXPECT_STREQ(s->settings.pad_guid[7], "");
  launcher_set_controller_slot(s.get(), 7, 2, 41, "Gamepad", nullptr);
  EXPECT_STREQ(launcher_controller_label(s.get(), 7), "Gamepad");
  // Type 1 is the keyboard, so the pad id, name and GUID are emptied even though this call passes
  // a name and a GUID.
  launcher_set_controller_slot(s.get(), 7, 1, 41, "X", "Y");
  EXPECT_EQ(s->pad_instance_id[7], 0);
  EXPECT_EQ(s->settings.pad_instance[7], 0);
  EXPECT_STREQ(s->pad_name[7], "");
  EXPECT_STREQ(s->settings.pad_guid[7], "");
  EXPECT_EQ(s->settings.pad_mode[7], 2) << "a keyboard player gets the d-pad";
  EXPECT_STREQ(launcher_controller_label(s.get(), 7), "Keyboard");
  launcher_set_controller_slot(s.get(), 7, -1, 0, nullptr, nullptr);
  EXPECT_STREQ(launcher_controller_label(s.get(), 7), "None");
  EXPECT_EQ(s->settings.pad_mode[7], 2) << "None leaves the mode";

  // Pad modes without profile rows.
  s->settings.source[0] = 1;
  launcher_set_pad_mode(s.get(), 0, 1);
  EXPECT_EQ(s->settings.pad_mode[0], 0) << "a keyboard player accepts only 2";
  launcher_set_pad_mode(s.get(), 0, 2);
  EXPECT_EQ(s->settings.pad_mode[0], 2);
  s->settings.source[1] = 2;
  // For a gamepad player without profile rows the mode is clamped to 1..2: -4 gives 1 and 9 gives
  // 2. Port 5 is clamped too, so the results land in pad_mode[1].
  for (auto [in, out] : std::vector<std::pair<int, int>>{{0, 1}, {-4, 1}, {2, 2}, {9, 2}, {1, 1}}) {
    launcher_set_pad_mode(s.get(), 5, in);
    EXPECT_EQ(s->settings.pad_mode[1], out) << "port clamped to 1, mode " << in;
  }
  // With profile rows only their ids count; the profile also stops the automatic mode.
  static const ConsolePadMode modes[] = {{5, "Digital", 14}, {7, "DualShock", 20}};
  ConsoleProfile p = psx_profile(16);
  p.pad_modes = modes;
  p.pad_mode_count = 2;
  s->profile = &p;
  launcher_set_pad_mode(s.get(), 1, 2);
  // The 1 is left over from the last pass of the loop above; mode 2 is neither 5 nor 7, so the
  // call changes nothing.
  EXPECT_EQ(s->settings.pad_mode[1], 1);
  launcher_set_pad_mode(s.get(), 1, 7);
  EXPECT_EQ(s->settings.pad_mode[1], 7);
  launcher_set_controller_slot(s.get(), 1, 1, 0, nullptr, nullptr);
  EXPECT_EQ(s->settings.pad_mode[1], 7);
  EXPECT_EQ(launcher_pad_mode_button_count(s.get(), 1), 20);
  // Mode 99 has no row, so the count falls back to the profile's 16 buttons, and to 12 once there
  // is no profile.
  s->settings.pad_mode[0] = 99;
  EXPECT_EQ(launcher_pad_mode_button_count(s.get(), 0), 16);
  s->pad_modes_digital = 0;
  // Mode 5 is a valid row id, so only the cleared pad_modes_digital flag can make this call fail.
  launcher_set_pad_mode(s.get(), 1, 5);
  EXPECT_EQ(s->settings.pad_mode[1], 7) << "needs both flags";
  s->profile = nullptr;
  EXPECT_EQ(launcher_pad_mode_button_count(s.get(), 0), 12);
}

TEST(LauncherControllers, KeyboardMouseAndConfigPage) {
  auto s = zero_state();
  s->pad_modes_analog = s->pad_modes_digital = 1;
  launcher_set_controller_slot(s.get(), 0, 2, 3, "Pad", "guid");
  launcher_set_keyboard_mouse(s.get(), 1);
  EXPECT_EQ(s->settings.source[0], 2) << "needs keyboard-and-mouse support";
  s->keyboard_mouse_supported = 1;
  // Once supported, the choice moves player 0 from the gamepad to the keyboard, which also drops
  // the GUID and selects d-pad mode 2.
  launcher_set_keyboard_mouse(s.get(), 1);
  EXPECT_EQ(s->settings.source[0], 1);
  EXPECT_EQ(s->settings.keyboard_mouse, 1);
  EXPECT_STREQ(s->settings.pad_guid[0], "");
  EXPECT_EQ(s->settings.pad_mode[0], 2);
  EXPECT_STREQ(launcher_controller_label(s.get(), 0), "Keyboard + Mouse");
  launcher_set_keyboard_mouse(s.get(), 0);
  EXPECT_STREQ(launcher_controller_label(s.get(), 0), "Keyboard");

  // Player 12 is clamped to the last slot, 7.
  launcher_open_controller_config(s.get(), 12);
  EXPECT_EQ(s->page_request, 2);
  EXPECT_EQ(s->selected_player, 7);
}

TEST(LauncherCaptures, Starters) {
  auto s = zero_state();
  // The same capture is used throughout, so flags left by one starter show whether the next one
  // clears them.
  LauncherCapture &c = s->capture;
  launcher_capture_key(s.get(), 12);
  EXPECT_FALSE(c.active) << "12 buttons without a profile";
  c.camera = c.hotkey = c.shortcut = c.from_pad = 1;
  launcher_capture_key_column(s.get(), 11, 1);
  EXPECT_TRUE(c.active && c.armed);
  EXPECT_FALSE(c.camera || c.hotkey || c.shortcut || c.from_pad);
  EXPECT_EQ(c.row, 11);
  EXPECT_EQ(c.column, 1);
  // Column 5 is out of range and falls back to 0 instead of refusing the capture.
  launcher_capture_key_column(s.get(), 3, 5);
  EXPECT_EQ(c.column, 0);
  launcher_capture_pad(s.get(), 2);
  EXPECT_TRUE(c.from_pad);
  EXPECT_EQ(c.row, 2);

  launcher_capture_shortcut(s.get(), 0, 1);
  EXPECT_EQ(c.row, 2) << "no shortcut rows";
  s->shortcut_count = 3;
  launcher_capture_shortcut(s.get(), 2, 0);
  EXPECT_TRUE(c.shortcut && c.active);
  EXPECT_FALSE(c.from_pad);
  EXPECT_EQ(c.row, 2);

  // Camera and hotkey captures use their own flags and leave active off, so starting either one
  // ends a key or pad capture.
  launcher_capture_camera(s.get(), 11);
  EXPECT_TRUE(c.camera);
  EXPECT_FALSE(c.active || c.from_pad || c.hotkey);
  EXPECT_EQ(c.camera_action, 11);
  // Action 12 is refused, and the action already being captured stays.
  launcher_capture_camera(s.get(), 12);
  EXPECT_EQ(c.camera_action, 11);

  launcher_capture_hotkey(s.get(), 17);
  EXPECT_TRUE(c.hotkey);
  EXPECT_FALSE(c.active || c.camera);
  EXPECT_EQ(c.hotkey_action, 17);

  // Larger profiles are capped at 24 rows.
  ConsoleProfile big = psx_profile(40);
  s->profile = &big;
  EXPECT_EQ(launcher_capture_button_count(s.get()), 24);
  // With the cap at 24 the last row is 23; asking for row 24 leaves the capture where it was.
  launcher_capture_key(s.get(), 23);
  EXPECT_EQ(c.row, 23);
  launcher_capture_key(s.get(), 24);
  EXPECT_EQ(c.row, 23);
}

TEST(LauncherCaptures, MapAllAndDefaults) {
  auto s = zero_state();
  launcher_map_all_bindings(s.get());
  EXPECT_FALSE(s->capture.map_all) << "PlayStation only";
  ConsoleProfile psx = psx_profile(24);
  s->profile = &psx;
  // Values left from an earlier run: mapping all must start again at position 0 without waiting
  // for a release.
  s->capture.wait_release = 1;
  s->capture.map_all_pos = 9;
  launcher_map_all_bindings(s.get());
  EXPECT_TRUE(s->capture.map_all);
  EXPECT_EQ(s->capture.map_all_pos, 0);
  EXPECT_FALSE(s->capture.wait_release);
  EXPECT_TRUE(s->capture.active);
  EXPECT_FALSE(s->capture.from_pad);
  // Mapping reads from the pad only if the selected player has source 2 and a GUID. Player 0 had
  // neither, so the first run used the keyboard.
  s->selected_player = 2;
  s->settings.source[2] = 2;
  EXPECT_FALSE(launcher_binding_player_has_gamepad(s.get())) << "needs a GUID";
  strcpy(s->settings.pad_guid[2], "abc");
  EXPECT_TRUE(launcher_binding_player_has_gamepad(s.get()));
  launcher_map_all_bindings(s.get());
  EXPECT_TRUE(s->capture.from_pad);

  s->default_bindings_primary[4][5] = 77;
  s->default_bindings_secondary[4][6] = 88;
  launcher_reset_player_bindings(s.get(), 4);
  EXPECT_EQ(s->settings.bindings_primary[4][5], 0);
  // The reset above left zeros because both flags were off; with both set, the same call copies
  // the defaults for player 4 into the settings.
  s->per_game_input = 1;
  s->defaults_available = 1;
  launcher_reset_player_bindings(s.get(), 4);
  EXPECT_EQ(s->settings.bindings_primary[4][5], 77);
  EXPECT_EQ(s->settings.bindings_secondary[4][6], 88);
}

// ---- open gamepads against an SDL virtual game controller ----

namespace {

// Opens one virtual controller per test and enters it in row 3 of launcher_pad_slots. The fixture
// owns the handle; the table only borrows it.
class VirtualPad : public ::testing::Test {
 protected:
  void SetUp() override {
    // Lets SDL deliver joystick input even when the program has no focused window.
    SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER), 0) << SDL_GetError();
    SDL_VirtualJoystickDesc desc;
    memset(&desc, 0, sizeof desc);
    desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
    desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
    desc.naxes = SDL_CONTROLLER_AXIS_MAX;
    desc.nbuttons = SDL_CONTROLLER_BUTTON_MAX;
    desc.name = "Launcher test pad";
    device = SDL_JoystickAttachVirtualEx(&desc);
    ASSERT_GE(device, 0) << SDL_GetError();
    ASSERT_TRUE(SDL_IsGameController(device));
    pad = SDL_GameControllerOpen(device);
    ASSERT_NE(pad, nullptr) << SDL_GetError();
    joy = SDL_GameControllerGetJoystick(pad);
    id = SDL_JoystickInstanceID(joy);
    // The table is global, so leftovers must go before row 3 is filled.
    memset(launcher_pad_slots, 0, sizeof launcher_pad_slots);
    launcher_pad_slots[3].instance_id = id;
    launcher_pad_slots[3].handle = pad;
  }
  // GoogleTest calls this even after a fatal failure in SetUp, so the initial -1 and null values
  // guard each release. The table is cleared first so that no row points to a closed controller.
  void TearDown() override {
    memset(launcher_pad_slots, 0, sizeof launcher_pad_slots);
    if (pad) SDL_GameControllerClose(pad);
    if (device >= 0) SDL_JoystickDetachVirtual(device);
    SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
  }
  // A virtual axis value reaches the game controller functions only after an update, so every
  // change is followed by one.
  void axis(int a, int v) {
    SDL_JoystickSetVirtualAxis(joy, a, static_cast<Sint16>(v));
    SDL_GameControllerUpdate();
  }
  void button(int b, bool down) {
    SDL_JoystickSetVirtualButton(joy, b, down ? 1 : 0);
    SDL_GameControllerUpdate();
  }
  int device = -1;
  SDL_GameController *pad = nullptr;
  SDL_Joystick *joy = nullptr;
  SDL_JoystickID id = -1;
};

}  // namespace

TEST_F(VirtualPad, SlotFind) {
  EXPECT_EQ(gamepad_slot_find(id), &launcher_pad_slots[3]);
  EXPECT_EQ(gamepad_slot_find(id + 100), nullptr);
  // Row 1 comes before row 3, so a search by id alone would stop there; its handle is still null.
  launcher_pad_slots[1].instance_id = id;  // a free row with the same id is skipped
  EXPECT_EQ(gamepad_slot_find(id), &launcher_pad_slots[3]);
}

TEST_F(VirtualPad, AtRestThresholds) {
  SDL_GameControllerUpdate();
  EXPECT_EQ(gamepad_at_rest(id), 1);
  EXPECT_EQ(gamepad_at_rest(id + 100), 1) << "unknown ids are at rest";
  // A stick counts as moved from a magnitude of 8000 in either direction. The 0 row must stay
  // last: it centres the stick before the next axis is tried.
  const struct {
    int value;
    int rest;
  } cases[] = {{7999, 1}, {-7999, 1}, {8000, 0}, {-8000, 0}, {32767, 0}, {0, 1}};
  for (int a = SDL_CONTROLLER_AXIS_LEFTX; a <= SDL_CONTROLLER_AXIS_RIGHTY; ++a)
    for (auto c : cases) {
      axis(a, c.value);
      // Confirms that the virtual axis arrives unchanged on the controller axis of the same number
      // before the threshold is judged.
      ASSERT_EQ(SDL_GameControllerGetAxis(pad, static_cast<SDL_GameControllerAxis>(a)), c.value);
      EXPECT_EQ(gamepad_at_rest(id), c.rest) << "axis " << a << " at " << c.value;
    }
  // Triggers read 0..32767 from the whole joystick range.
  for (int a = SDL_CONTROLLER_AXIS_TRIGGERLEFT; a <= SDL_CONTROLLER_AXIS_TRIGGERRIGHT; ++a) {
    axis(a, 32767);
    EXPECT_EQ(gamepad_at_rest(id), 0) << "trigger " << a;
    // The raw minimum is a released trigger. Ending here also leaves it at rest for the next
    // trigger and for the button loop.
    axis(a, -32768);
    EXPECT_EQ(SDL_GameControllerGetAxis(pad, static_cast<SDL_GameControllerAxis>(a)), 0);
    EXPECT_EQ(gamepad_at_rest(id), 1) << "trigger " << a;
  }
  int mapped = 0;
  for (int b = 0; b < SDL_CONTROLLER_BUTTON_MAX; ++b) {
    // A button missing from the controller mapping cannot reach the at-rest check, so it is
    // skipped.
    if (!SDL_GameControllerHasButton(pad, static_cast<SDL_GameControllerButton>(b))) continue;
    ++mapped;
    button(b, true);
    EXPECT_EQ(gamepad_at_rest(id), 0) << "button " << b;
    button(b, false);
    EXPECT_EQ(gamepad_at_rest(id), 1) << "button " << b;
  }
  // Without this minimum the loop could skip every button and still pass.
  EXPECT_GE(mapped, 15);
}
