// The virtual self-test pad under the dummy video driver: it is found and
// assigned to player 1, each of its buttons reaches the pad word through the
// default pad bindings, its stick and triggers work, and no other device is
// assigned while it exists.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "host/commands.h"
#include "host/config.h"
#include "host/gamepad.h"
#include "host/keybinds.h"

namespace {

void pump() {
  SDL_PumpEvents();
  SDL_Event e;
  while (SDL_PollEvent(&e)) input_handle_pad_event(&e);
}

class SelftestPad : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    input_set_hints();
    ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO | SDL_INIT_GAMECONTROLLER), 0) << SDL_GetError();
  }
  static void TearDownTestSuite() { SDL_Quit(); }
  void SetUp() override {
    config_reset_for_tests();
    bindings_reset();
    host_commands_reset();
    input_slots_clear();
    config_default_pad_bindings();
    g_config.gamepad_deadzone = 3277;
    for (auto &e : g_config.enable_gamepad) e = 1;
  }
};

TEST_F(SelftestPad, AttachedAssignedAndEveryButtonReachesThePadWord) {
  testing::internal::CaptureStderr();
  ASSERT_TRUE(selftest_pad_attach());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[overlay_selftest_pad] virtual gamepad attached\n");

  testing::internal::CaptureStdout();
  input_open_gamepads();
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("[Gamepad] SDL reports 1 joystick(s). enable_gamepad=[1,1,"), std::string::npos) << out;
  EXPECT_NE(out.find("[Gamepad]   #0 name=quillmoor self-test pad is_game_controller=1\n"), std::string::npos)
      << out;
  EXPECT_NE(out.find("Found controller 'quillmoor self-test pad' assigning to player 1\n"), std::string::npos)
      << out;
  ASSERT_NE(g_pad_slots[0].instance, -1);
  testing::internal::CaptureStdout();
  pump();  // the added event of the pad: already assigned, nothing changes
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(pad_slot_by_instance(SDL_JoystickInstanceID(selftest_pad())), &g_pad_slots[0]);

  // Default pad controls: Dpad, Back, Start, B, A, Y, X, L1, R1 for
  // Up Down Left Right Select Start A B X Y L R.
  struct {
    int button;
    uint32_t bit;
  } cases[] = {{0, 0x001},  {1, 0x100},  {2, 0x002},  {3, 0x200},  {4, 0x004},
               {5, 0},      {6, 0x008},  {7, 0},      {8, 0},      {9, 0x400},
               {10, 0x800}, {11, 0x010}, {12, 0x020}, {13, 0x040}, {14, 0x080}};
  for (auto c : cases) {
    selftest_pad_set_button(c.button, true);
    pump();
    EXPECT_EQ(g_host_pads.pad12, c.bit) << "button " << c.button;
    EXPECT_EQ(g_pad_slots[0].held, 1u << c.button) << "button " << c.button;
    selftest_pad_set_button(c.button, false);
    if (c.button == 5) SDL_Delay(300);  // SDL holds back the guide button's release a moment
    pump();
    EXPECT_EQ(g_host_pads.pad12, 0u) << "button " << c.button;
    EXPECT_EQ(g_pad_slots[0].held, 0u);
  }

  SDL_Joystick *joy = selftest_pad();
  SDL_JoystickSetVirtualAxis(joy, 0, -32768);
  SDL_JoystickSetVirtualAxis(joy, 1, -32768);
  pump();
  EXPECT_EQ(g_pad_slots[0].stick, 0x50) << "Up+Left";
  SDL_JoystickSetVirtualAxis(joy, 0, 0);
  SDL_JoystickSetVirtualAxis(joy, 1, 0);
  SDL_JoystickSetVirtualAxis(joy, 5, 32767);
  pump();
  EXPECT_EQ(g_pad_slots[0].stick, 0);
  EXPECT_EQ(g_pad_slots[0].held, 1u << kPadButtonR2);
  SDL_JoystickSetVirtualAxis(joy, 5, -32768);  // SDL2 maps the whole axis range onto the trigger
  pump();
  EXPECT_EQ(g_pad_slots[0].held, 0u);

  // Another device is not assigned while the self-test pad exists.
  SDL_VirtualJoystickDesc desc;
  SDL_zero(desc);
  desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
  desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
  desc.naxes = 6;
  desc.nbuttons = 15;
  desc.name = "second pad";
  const int other = SDL_JoystickAttachVirtualEx(&desc);
  ASSERT_GE(other, 0);
  testing::internal::CaptureStdout();
  pump();  // the added event opens it
  const std::string out2 = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out2.find("Found controller"), std::string::npos) << out2;
  EXPECT_EQ(g_pad_slots[1].instance, -1);

  selftest_pad_release_all();
  selftest_pad_detach();
  EXPECT_EQ(selftest_pad(), nullptr);
}

}  // namespace
