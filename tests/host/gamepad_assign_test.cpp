// Assignment of virtual pads to player slots: SDL's player index first, the
// launcher's pins, a third pad in a two-player title, hot-plug add and remove
// (held commands released), raw joysticks, and the rescan.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "host/commands.h"
#include "host/config.h"
#include "host/gamepad.h"
#include "host/keybinds.h"

namespace {

// Attaches SDL virtual joysticks, opens them by name and checks which player slot each one gets.
// open_captured assigns a device directly and returns the printed line, while pump hands SDL's
// queued events to input_handle_pad_event, the route by which arrivals, removals and button
// changes reach the slots. The slots, pins, bindings and settings are globals, so the PadAssign
// fixture clears them before each test and attaches pads A, B and C. Devices are looked up by name
// at each use because an index can shift when another device goes, whereas the instance id in a
// slot stays with its device.
void pump() {
  SDL_PumpEvents();
  SDL_Event e;
  while (SDL_PollEvent(&e)) input_handle_pad_event(&e);
}

// Returns the new device index, or -1 on failure, so callers check for at least 0. Fifteen buttons
// cover SDL's controller numbers 0 to 14, which end with the D-pad.
int attach(const char *name, int type = SDL_JOYSTICK_TYPE_GAMECONTROLLER) {
  SDL_VirtualJoystickDesc desc;
  SDL_zero(desc);
  desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
  desc.type = (Uint16)type;
  desc.naxes = 6;
  desc.nbuttons = 15;
  desc.name = name;
  return SDL_JoystickAttachVirtualEx(&desc);
}

int index_of(const char *name) {
  for (int i = 0; i < SDL_NumJoysticks(); i++) {
    const char *n = SDL_JoystickNameForIndex(i);
    // SDL can return a null name, and building a std::string from null is undefined, so the
    // pointer is tested first.
    if (n && std::string(n) == name) return i;
  }
  return -1;
}

SDL_JoystickID instance_of(const char *name) { return SDL_JoystickGetDeviceInstanceID(index_of(name)); }

// GoogleTest allows one capture of standard output at a time, so this must not be called inside
// another.
std::string open_captured(int index) {
  testing::internal::CaptureStdout();
  input_open_gamepad(index);
  return testing::internal::GetCapturedStdout();
}

class PadAssign : public ::testing::Test {
 protected:
  void SetUp() override {
    // The dummy driver lets video start without a display. SDL reads it during SDL_Init, so it has
    // to be set before that call.
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    input_set_hints();
    ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO | SDL_INIT_GAMECONTROLLER), 0) << SDL_GetError();
    config_reset_for_tests();
    config_set_players(2);
    bindings_reset();
    host_commands_reset();
    input_slots_clear();
    for (auto &p : pad_pins) p = 0;
    for (auto &e : g_config.enable_gamepad) e = 1;
    ASSERT_GE(attach("pad A"), 0);
    ASSERT_GE(attach("pad B"), 0);
    ASSERT_GE(attach("pad C"), 0);
    // Attaching queues device-added events. Dropping them keeps a later pump from assigning these
    // pads, so each test chooses its own order.
    SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
  }
  void TearDown() override {
    input_slots_clear();
    for (auto &p : pad_pins) p = 0;
    SDL_Quit();  // detaches the virtual devices
  }
};

TEST_F(PadAssign, SdlPlayerIndexFirstThenTheLowestFreePlayer) {
  // The test rests on SDL numbering the pads in attach order, so this is asserted before the
  // assignment is judged.
  ASSERT_EQ(SDL_JoystickGetDevicePlayerIndex(index_of("pad B")), 1);
  EXPECT_EQ(open_captured(index_of("pad B")), "Found controller 'pad B' assigning to player 2\n")
      << "SDL's player index 1 goes to player 2 though player 1 is free";
  EXPECT_EQ(open_captured(index_of("pad A")), "Found controller 'pad A' assigning to player 1\n");
  EXPECT_EQ(open_captured(index_of("pad C")), "") << "a third pad in a two-player title stays unassigned";
  EXPECT_EQ(g_pad_slots[0].instance, instance_of("pad A"));
  EXPECT_EQ(g_pad_slots[1].instance, instance_of("pad B"));
  EXPECT_EQ(pad_slot_by_instance(instance_of("pad C")), nullptr);
  EXPECT_EQ(open_captured(index_of("pad A")), "") << "a device already in a slot is not assigned twice";
}

TEST_F(PadAssign, DisabledPlayersAreSkipped) {
  g_config.enable_gamepad[1] = 0;
  // Pad B's SDL index points at the disabled player 2, so it drops to player 1, and pad A then
  // finds no player left.
  EXPECT_EQ(open_captured(index_of("pad B")), "Found controller 'pad B' assigning to player 1\n");
  EXPECT_EQ(open_captured(index_of("pad A")), "");
}

TEST_F(PadAssign, PinsComeFirstAndKeepOtherPadsAway) {
  const SDL_JoystickID c = instance_of("pad C");
  // A pin holds the instance id plus one, because 0 means no pin while instance 0 is a real
  // device.
  pad_pins[0] = c + 1;
  EXPECT_TRUE(pad_pinned_elsewhere(0, instance_of("pad A")));
  EXPECT_FALSE(pad_pinned_elsewhere(0, c));
  EXPECT_FALSE(pad_pinned_elsewhere(1, c)) << "no pin";
  EXPECT_EQ(open_captured(index_of("pad A")), "Found controller 'pad A' assigning to player 2\n")
      << "player 1 is pinned to a connected pad";
  EXPECT_EQ(open_captured(index_of("pad C")), "Found controller 'pad C' assigning to player 1\n");
  pad_pins[1] = 9999;  // a pad that is not connected does not hold a player
  EXPECT_FALSE(pad_pinned_elsewhere(1, c));
}

TEST_F(PadAssign, HotPlugAddAndRemove) {
  open_captured(index_of("pad A"));
  // The first argument is player * 17 + button, with the player counted from zero.
  padmap_add(0 * 17 + 0, 0, kCmdTurbo);
  padmap_add(0 * 17 + 1, 0, kCmdControls + 6);  // pad B button: SNES A
  GamepadSlot *s = &g_pad_slots[0];
  pad_button(s, 0, true);
  pad_button(s, 1, true);
  // Asserted, because the release checks below would prove nothing if the presses had not
  // registered.
  ASSERT_EQ(g_host_flags.turbo_held, 1);
  ASSERT_EQ(g_host_pads.pad12, 0x100u);

  SDL_JoystickDetachVirtual(index_of("pad A"));
  // Detaching only queues the removal; the slot is freed once the event is handled.
  pump();
  EXPECT_EQ(g_pad_slots[0].instance, -1);
  EXPECT_EQ(g_host_flags.turbo_held, 0) << "held commands are released on removal";
  EXPECT_EQ(g_host_pads.pad12, 0u);

  ASSERT_GE(attach("pad D"), 0);
  testing::internal::CaptureStdout();
  pump();
  const std::string out = testing::internal::GetCapturedStdout();
  // The player number is left open, as it depends on the player index SDL gives the new pad.
  EXPECT_NE(out.find("Found controller 'pad D' assigning to player"), std::string::npos) << out;
  EXPECT_NE(pad_slot_by_instance(instance_of("pad D")), nullptr);
}

TEST_F(PadAssign, RawJoysticksAndTheRescan) {
  const int raw = attach("plain stick", SDL_JOYSTICK_TYPE_UNKNOWN);
  ASSERT_GE(raw, 0);
  SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
  const int idx = index_of("plain stick");
  if (SDL_IsGameController(idx)) GTEST_SKIP() << "SDL maps every virtual device as a gamepad";
  testing::internal::CaptureStdout();
  input_open_gamepad(idx);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Found unmapped raw joystick 'plain stick' assigning to player 1\n");
  GamepadSlot *s = &g_pad_slots[0];
  EXPECT_EQ(s->raw, 1);
  EXPECT_NE(s->joystick, nullptr);
  config_set_players(8);
  config_default_pad_bindings();
  // SDL turns the new button state into an event at its next pump, so the pad word is checked only
  // after that.
  SDL_JoystickSetVirtualButton(s->joystick, 11, 1);  // DpadUp's number on a raw stick
  pump();
  EXPECT_EQ(g_host_pads.pad12, 0x010u);

  // Player 4 has no pad here, so this planted value shows that the rescan also clears words no
  // device drives.
  g_host_pads.pad[3] = 0x55;
  testing::internal::CaptureStdout();
  input_rescan_gamepads();
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("[Gamepad] SDL reports 4 joystick(s)."), std::string::npos) << out;
  // The raw stick held player 1 until now, so pad A can get it only if the rescan empties the
  // slots before assigning.
  EXPECT_NE(out.find("Found controller 'pad A' assigning to player 1"), std::string::npos) << out;
  EXPECT_EQ(g_host_pads.pad12, 0u);
  EXPECT_EQ(g_host_pads.pad[3], 0);
}

}  // namespace
