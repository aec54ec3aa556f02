// Pad slots without devices: stick sectors and dead zone, trigger hysteresis,
// chords through the pad bindings, where each command lands, overlay rule.
#include <gtest/gtest.h>

#include "host/commands.h"
#include "host/config.h"
#include "host/gamepad.h"
#include "host/keybinds.h"

namespace {

// First in the file, so it runs before any fixture clears the slots.
TEST(PadSlots, FreeBeforeAnyClear) {
  for (int i = 0; i < kPadSlots; i++) {
    EXPECT_EQ(g_pad_slots[i].instance, -1) << i;
    EXPECT_EQ(g_pad_slots[i].player, i);
  }
  EXPECT_EQ(pad_slot_by_instance(0), nullptr) << "instance 0 is a real device";
}

class PadLogic : public ::testing::Test {
 protected:
  void SetUp() override {
    config_reset_for_tests();
    bindings_reset();
    host_commands_reset();
    input_slots_clear();
    g_config.gamepad_deadzone = 3277;
  }
  void TearDown() override {
    bindings_reset();
    host_commands_reset();
    input_slots_clear();
  }
  GamepadSlot *slot(int p) { return &g_pad_slots[p]; }
};

TEST_F(PadLogic, StickSectors) {
  struct {
    int x, y;
    uint8_t dir;
  } cases[] = {
      {0, -32768, 0x10},      {32767, 0, 0x80},       {0, 32767, 0x20},       {-32768, 0, 0x40},
      {23000, -23000, 0x90},  {23000, 23000, 0xA0},   {-23000, 23000, 0x60},  {-32768, -32768, 0x50},
      // 22.5 degrees either side of right stays right; just past it turns diagonal.
      {30000, -11000, 0x80},  {30000, 11000, 0x80},   {30000, -14000, 0x90},  {30000, 14000, 0xA0},
      {11000, -30000, 0x10},  {14000, -30000, 0x90},  {-11000, 30000, 0x20},  {-14000, 30000, 0x60},
      {-30000, 11000, 0x40},  {-30000, -14000, 0x50}, {-11000, -30000, 0x10},
  };
  for (auto c : cases) EXPECT_EQ(pad_stick_direction(c.x, c.y, 3277), c.dir) << c.x << "," << c.y;
}

TEST_F(PadLogic, DeadZoneIsACircle) {
  struct {
    int x, y, dz;
    uint8_t dir;
  } cases[] = {
      {3276, 0, 3277, 0},      {3277, 0, 3277, 0x80},   {0, -3277, 3277, 0x10},
      {2317, 2317, 3277, 0},   // inside the circle though each axis alone is not tiny
      {2318, 2318, 3277, 0xA0},
      {-32768, -32768, 32767, 0x50},  // no overflow at the corners
      {20000, 20000, 30000, 0},
      {0, 0, 0, 0},            // dead zone 0: the centred stick still points nowhere
      {1, 0, 0, 0x80},
      {0, 1, 0, 0x20},
  };
  for (auto c : cases) EXPECT_EQ(pad_stick_direction(c.x, c.y, c.dz), c.dir) << c.x << "," << c.y << " dz " << c.dz;
}

TEST_F(PadLogic, AxesUpdateTheStickAndIgnoreTheRightStick) {
  GamepadSlot *s = slot(0);
  pad_axis(s, 0, -32768);
  EXPECT_EQ(s->stick, 0x40);
  pad_axis(s, 1, -32768);
  EXPECT_EQ(s->stick, 0x50) << "full up and full left at once";
  pad_axis(s, 2, 32767);
  pad_axis(s, 3, 32767);
  EXPECT_EQ(s->stick, 0x50);
  pad_axis(s, 0, 0);
  pad_axis(s, 1, 100);
  EXPECT_EQ(s->stick, 0);
  EXPECT_EQ(s->axis_y, 100);
}

TEST_F(PadLogic, TriggerHysteresis) {
  GamepadSlot *s = slot(0);
  struct {
    int axis, value;
    bool held;
  } steps[] = {
      {4, 15999, false}, {4, 16000, true}, {4, 14000, true}, {4, 12000, true},
      {4, 11999, false}, {4, 14000, false}, {5, 32767, true}, {5, 0, false},
  };
  for (auto st : steps) {
    pad_axis(s, st.axis, st.value);
    const int button = st.axis == 4 ? kPadButtonL2 : kPadButtonR2;
    EXPECT_EQ((s->held >> button) & 1, st.held ? 1u : 0u) << "axis " << st.axis << " value " << st.value;
  }
}

TEST_F(PadLogic, ButtonsReachTheirPlayersWords) {
  config_set_players(8);
  config_default_pad_bindings();
  // Player 1: pad A (0) is SNES B; player 2: DpadUp (11); player 5: pad B (1) is SNES A.
  pad_button(slot(0), 0, true);
  EXPECT_EQ(g_host_pads.pad12, 0x001u);
  pad_button(slot(1), 11, true);
  EXPECT_EQ(g_host_pads.pad12, 0x001u | (0x010u << 12));
  pad_button(slot(4), 1, true);
  EXPECT_EQ(g_host_pads.pad[4], 0x100);
  EXPECT_EQ(g_host_pads.key12, 0u) << "the keyboard word is not the pad's";
  pad_button(slot(0), 0, false);
  pad_button(slot(1), 11, false);
  pad_button(slot(4), 1, false);
  EXPECT_EQ(g_host_pads.pad12, 0u);
  EXPECT_EQ(g_host_pads.pad[4], 0);
  // A repeated press or release changes nothing.
  pad_button(slot(0), 9, true);
  pad_button(slot(0), 9, true);
  EXPECT_EQ(g_host_pads.pad12, 0x400u);
  pad_button(slot(0), 9, false);
  pad_button(slot(0), 9, false);
  EXPECT_EQ(g_host_pads.pad12, 0u);
}

TEST_F(PadLogic, ChordReleasedInAnotherOrderEndsTheCommandChosenAtThePress) {
  padmap_add(0 * 17 + 0, 1u << 9, kCmdTurbo);     // L1 + A: Turbo
  padmap_add(0 * 17 + 0, 0, kCmdControls + 7);    // A alone: SNES B
  GamepadSlot *s = slot(0);
  pad_button(s, 9, true);  // L1: nothing bound
  pad_button(s, 0, true);
  EXPECT_EQ(g_host_flags.turbo_held, 1);
  EXPECT_EQ(g_host_pads.pad12, 0u);
  pad_button(s, 9, false);  // L1 released first
  EXPECT_EQ(g_host_flags.turbo_held, 1);
  pad_button(s, 0, false);
  EXPECT_EQ(g_host_flags.turbo_held, 0) << "A's release ends Turbo, chosen at the press";
  EXPECT_EQ(g_host_pads.pad12, 0u);

  pad_button(s, 0, true);  // A alone now
  EXPECT_EQ(g_host_pads.pad12, 0x001u);
  pad_button(s, 9, true);  // L1 pressed while A is held changes nothing for A
  pad_button(s, 0, false);
  EXPECT_EQ(g_host_pads.pad12, 0u);
  EXPECT_EQ(g_host_flags.turbo_held, 0);
}

TEST_F(PadLogic, HostCommandsFromThePadWaitWhileAnOverlayIsOpen) {
  padmap_add(0 * 17 + 4, 0, kCmdSaveStateMenu);  // Back
  padmap_add(0 * 17 + 6, 0, kCmdControls + 5);   // Start
  GamepadSlot *s = slot(0);
  g_host_flags.modal_overlay = 1;
  pad_button(s, 4, true);
  pad_button(s, 4, false);
  EXPECT_EQ(g_host_flags.request_state_menu, 0) << "the browser is open: nothing happens";
  pad_button(s, 6, true);
  EXPECT_EQ(g_host_pads.pad12, 0x008u) << "player buttons still reach the pad word";
  pad_button(s, 6, false);
  g_host_flags.modal_overlay = 0;
  pad_button(s, 4, true);
  EXPECT_EQ(g_host_flags.request_state_menu, 1);
}

TEST_F(PadLogic, TriggerButtonsUseTheirBindings) {
  padmap_add(2 * 17 + kPadButtonR2, 0, kCmdControlsP3 + 11);  // player 3's R on R2
  GamepadSlot *s = slot(2);
  pad_axis(s, 5, 20000);
  EXPECT_EQ(g_host_pads.pad[2], 0x800);
  pad_axis(s, 5, 13000);
  EXPECT_EQ(g_host_pads.pad[2], 0x800);
  pad_axis(s, 5, 0);
  EXPECT_EQ(g_host_pads.pad[2], 0);
}

TEST_F(PadLogic, EventsForUnknownDevicesAreConsumed) {
  SDL_Event e;
  SDL_zero(e);
  e.type = SDL_CONTROLLERBUTTONDOWN;
  e.cbutton.which = 1234;
  e.cbutton.button = 0;
  EXPECT_TRUE(input_handle_pad_event(&e));
  e.type = SDL_JOYAXISMOTION;
  e.jaxis.which = 1234;
  EXPECT_TRUE(input_handle_pad_event(&e));
  e.type = SDL_KEYDOWN;
  EXPECT_FALSE(input_handle_pad_event(&e));
  e.type = SDL_QUIT;
  EXPECT_FALSE(input_handle_pad_event(&e));
  EXPECT_EQ(g_host_pads.pad12, 0u);
}

}  // namespace
