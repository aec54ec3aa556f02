// Host commands: player buttons into the pad words, Turbo on press and
// release, the other commands on the press only, slot numbers, vsync, frame
// blend, run-ahead, renderer, window and overlay requests, netplay filter.
#include <gtest/gtest.h>

#include <vector>

#include "host/audio_out.h"
#include "host/commands.h"
#include "host/config.h"
#include "host/keybinds.h"
#include "host/video.h"

namespace {

// Feeds command ids to host_command and checks the results on three routes: the pad words in
// g_host_pads, the state in g_host_flags and g_config, and the calls made through
// HostCommandHooks. The Commands fixture installs hooks that record into g, so a test can check
// how often a service was called and with which arguments. SetUp resets the settings, the command
// state and the record before it installs those hooks, so no test sees what an earlier one left.
// The last test stands outside the fixture and runs the same commands against the real services.
struct Calls {
  std::vector<std::pair<int, int>> slots;
  int state_loaded = 0, reset = 0, dim = 0, fps = 0, shot = 0, blend = 0;
  std::vector<int> scale_steps, fullscreen, cursor, gl_interval, apply_interval, runahead;
} g;

// The run-ahead service keeps at most 4 frames, as the snapshot side does.
int g_runahead_used;

// The lambdas capture nothing and reach only globals, which is why the record is a global rather
// than a fixture member. The table starts zeroed, so a hook that is not assigned here stays empty.
HostCommandHooks fake_hooks() {
  HostCommandHooks h = {};
  h.state_slot_command = [](int a, int s) { g.slots.push_back({a, s}); };
  h.state_loaded = [] { g.state_loaded++; };
  h.console_reset = [] { g.reset++; };
  h.window_set_fullscreen = [](int on) { g.fullscreen.push_back(on); };
  h.dim_picture = [] { g.dim++; };
  h.window_scale_step = [](int d) { g.scale_steps.push_back(d); };
  h.toggle_fps = [] { g.fps++; };
  h.screenshot = [] { g.shot++; };
  // Works out the interval from the current setting: 2 gives -1, SDL's value for adaptive vsync,
  // while 0 and 1 pass through. A command must therefore change g_config.vsync before it asks, or
  // the old interval is recorded.
  h.swap_interval = [] { return g_config.vsync == 2 ? -1 : (int)g_config.vsync; };
  h.gl_swap_interval = [](int i) { g.gl_interval.push_back(i); };
  h.output_apply_settings = [](int i) { g.apply_interval.push_back(i); };
  h.frame_blend_apply = [] { g.blend++; };
  h.runahead_set_frames = [](int f) {
    // The request is recorded before the clamp, so a test can tell the frames asked for from the
    // frames used.
    g.runahead.push_back(f);
    g_runahead_used = f < 0 ? 0 : f > 4 ? 4 : f;
  };
  h.show_cursor = [](int v) { g.cursor.push_back(v); };
  return h;
}

class Commands : public ::testing::Test {
 protected:
  void SetUp() override {
    config_reset_for_tests();
    host_commands_reset();
    g = Calls{};
    g_runahead_used = 0;
    HostCommandHooks h = fake_hooks();
    // The hooks go in last because host_commands_reset brings back the default ones.
    host_commands_set_hooks(&h);
  }
  void TearDown() override { host_commands_reset(); }
  // Sends a press and its release, as a real key does. A count of 1 after a tap therefore also
  // shows that the release did not run the command again.
  void tap(int id) {
    host_command(id, true);
    host_command(id, false);
  }
};

// Player ids lie in two stretches: 1 to 24 for players 1 and 2, and 81 to 152 for players 3 to 8,
// twelve ids each. In the second stretch the zero-based player is (id - 81) / 12 + 2, so 141 gives
// 60 / 12 + 2 = 7.
TEST_F(Commands, PlayerIndexOfEveryRange) {
  struct {
    int id, player;
  } cases[] = {{0, -1}, {1, 0},   {12, 0},  {13, 1},  {24, 1},   {25, -1}, {80, -1},
               {81, 2}, {92, 2},  {93, 3},  {141, 7}, {152, 7},  {153, -1}, {155, -1}};
  for (auto c : cases) EXPECT_EQ(command_player_index(c.id), c.player) << c.id;
}

// key12 packs two players into one word, player 1 in bits 0 to 11 and player 2 in bits 12 to 23.
// Players 3 to 8 have a word each in key_cmd, indexed from zero.
TEST_F(Commands, PlayerButtonsSetAndClearTheirBits) {
  // Controls order Up Down Left Right Select Start A B X Y L R.
  const uint16_t bits[12] = {0x10, 0x20, 0x40, 0x80, 0x4, 0x8, 0x100, 0x1, 0x200, 0x2, 0x400, 0x800};
  for (int i = 0; i < 12; i++) {
    host_command(kCmdControls + i, true);
    EXPECT_EQ(g_host_pads.key12, bits[i]) << i;
    host_command(kCmdControls + i, false);
    EXPECT_EQ(g_host_pads.key12, 0u);
    host_command(kCmdControlsP2 + i, true);
    EXPECT_EQ(g_host_pads.key12, (uint32_t)bits[i] << 12) << i;
    host_command(kCmdControlsP2 + i, false);
    for (int p = 3; p <= 8; p++) {
      // For player 5's A, p is 5 and i is 6, so the id is kCmdControlsP3 + 30 and the bit 0x100
      // must appear in key_cmd[4].
      const int id = kCmdControlsP3 + (p - 3) * 12 + i;
      host_command(id, true);
      EXPECT_EQ(g_host_pads.key_cmd[p - 1], bits[i]) << "player " << p;
      host_command(id, false);
      EXPECT_EQ(g_host_pads.key_cmd[p - 1], 0);
    }
  }
  host_command(kCmdControls + 6, true);   // P1 A
  host_command(kCmdControlsP2 + 7, true); // P2 B
  EXPECT_EQ(g_host_pads.key12, 0x100u | (0x1u << 12));
  EXPECT_EQ(g_host_pads.pad12, 0u) << "the gamepad word is not the keyboard's";
}

TEST_F(Commands, TurboFollowsPressAndRelease) {
  host_command(kCmdTurbo, true);
  EXPECT_EQ(g_host_flags.turbo_held, 1);
  // A second press without a release, as key repeat sends it. turbo_held has to stay a flag and
  // not become a count, because one release must end it.
  host_command(kCmdTurbo, true);
  EXPECT_EQ(g_host_flags.turbo_held, 1);
  host_command(kCmdTurbo, false);
  EXPECT_EQ(g_host_flags.turbo_held, 0);
}

TEST_F(Commands, OtherCommandsActOnThePressOnly) {
  host_command(kCmdPause, true);
  EXPECT_EQ(g_host_flags.paused, 1);
  host_command(kCmdPause, false);
  EXPECT_EQ(g_host_flags.paused, 1) << "release does nothing";
  host_command(kCmdPause, true);
  EXPECT_EQ(g_host_flags.paused, 0);

  tap(kCmdReset);
  tap(kCmdDisplayPerf);
  tap(kCmdScreenshot);
  tap(kCmdWindowBigger);
  tap(kCmdWindowSmaller);
  EXPECT_EQ(g.reset, 1);
  EXPECT_EQ(g.fps, 1);
  EXPECT_EQ(g.shot, 1);
  EXPECT_EQ(g.scale_steps, (std::vector<int>{1, -1}));
  // No expectation follows: the null command only has to return on both edges.
  host_command(kCmdNull, true);
  host_command(kCmdNull, false);
}

// The slot is the distance from the base id, and the first number of each recorded pair is the
// action, 1 for save and 2 for load. kCmdLoad + 12 therefore arrives as {2, 12}.
TEST_F(Commands, SaveAndLoadSlotNumbers) {
  tap(kCmdSave);        // slot 0
  tap(kCmdSave + 19);   // slot 19
  tap(kCmdLoad + 12);   // the quick slot
  tap(kCmdLoad + 19);
  EXPECT_EQ(g.slots, (std::vector<std::pair<int, int>>{{1, 0}, {1, 19}, {2, 12}, {2, 19}}));
  EXPECT_EQ(g.state_loaded, 2) << "each load is followed by the state-loaded steps";
}

TEST_F(Commands, PauseDimmedDimsOnlyWhenItPauses) {
  tap(kCmdPauseDimmed);
  EXPECT_EQ(g_host_flags.paused, 1);
  EXPECT_EQ(g.dim, 1);
  tap(kCmdPauseDimmed);
  EXPECT_EQ(g_host_flags.paused, 0);
  EXPECT_EQ(g.dim, 1);
}

TEST_F(Commands, VSyncToggle) {
  // Starting at 2 shows that the toggle does not cycle through three modes: 2 goes to 0, then 0
  // and 1 alternate, so these taps do not lead back to adaptive.
  g_config.vsync = 2;  // adaptive
  tap(kCmdToggleVSync);
  EXPECT_EQ(g_config.vsync, 0) << "adaptive turns vsync off";
  EXPECT_EQ(g_config.dirty, 1);
  tap(kCmdToggleVSync);
  EXPECT_EQ(g_config.vsync, 1);
  tap(kCmdToggleVSync);
  EXPECT_EQ(g_config.vsync, 0);
  // Both hooks must receive the interval that holds after the change, so the starting mode never
  // shows up as -1.
  EXPECT_EQ(g.gl_interval, (std::vector<int>{0, 1, 0}));
  EXPECT_EQ(g.apply_interval, (std::vector<int>{0, 1, 0}));

  // An output without an apply-settings operation only gets the swap interval.
  HostCommandHooks h = fake_hooks();
  // This hook is optional, so the command has to test it before the call; the fourth toggle
  // reaches gl_interval alone.
  h.output_apply_settings = nullptr;
  host_commands_set_hooks(&h);
  tap(kCmdToggleVSync);
  EXPECT_EQ(g.gl_interval.size(), 4u);
  EXPECT_EQ(g.apply_interval.size(), 3u);
}

TEST_F(Commands, RunAheadStepsKeepRaisingTheSetting) {
  g_config.run_ahead = 0;
  for (int i = 0; i < 5; i++) tap(kCmdToggleRunAhead);
  EXPECT_EQ(g_config.run_ahead, 5);
  // The command passes the raised setting on without a cap and leaves the limit to the service, so
  // setting and frames in use may differ.
  EXPECT_EQ(g.runahead, (std::vector<int>{1, 2, 3, 4, 5}));
  EXPECT_EQ(g_runahead_used, 4);
  EXPECT_EQ(g_config.dirty, 1);
  // One step from -3 gives -2, which is still negative and must be stored as 0.
  g_config.run_ahead = -3;
  tap(kCmdToggleRunAhead);
  EXPECT_EQ(g_config.run_ahead, 0) << "a negative result becomes 0";
}

TEST_F(Commands, FrameBlendAndRenderer) {
  g_config.frame_blend = 0;
  tap(kCmdToggleFrameBlend);
  EXPECT_EQ(g_config.frame_blend, 1);
  EXPECT_EQ(g_config.dirty, 1);
  EXPECT_EQ(g.blend, 1);

  // The frame-blend tap has just set this mark, so it is cleared to make the check after the
  // renderer toggle meaningful.
  g_config.dirty = 0;
  g_video_render_flags = 8;  // no sprite limits stays
  testing::internal::CaptureStdout();
  tap(kCmdToggleRenderer);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "New renderer = 1\n");
  // 8 becomes 9: the toggle turns on bit 0 and has to leave bit 3 alone.
  EXPECT_EQ(g_video_render_flags, 9u);
  EXPECT_EQ(g_config.new_renderer, 1);
  EXPECT_EQ(g_config.dirty, 0) << "the renderer toggle is not saved";
  testing::internal::CaptureStdout();
  tap(kCmdToggleWidescreen);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Widescreen is a per-title presentation setting; see the launcher's Mods page.\n");
}

TEST_F(Commands, FullscreenFlipsWindowCursorAndSetting) {
  tap(kCmdFullscreen);
  EXPECT_EQ(g_config.fullscreen, 1);
  EXPECT_EQ(g_config.dirty, 1);
  EXPECT_EQ(g_host_flags.cursor_visible, 0);
  tap(kCmdFullscreen);
  EXPECT_EQ(g_config.fullscreen, 0);
  EXPECT_EQ(g_host_flags.cursor_visible, 1);
  EXPECT_EQ(g.fullscreen, (std::vector<int>{1, 0}));
  EXPECT_EQ(g.cursor, (std::vector<int>{0, 1}));
}

TEST_F(Commands, VolumeCommandsStepTheVolume) {
  // A step is 5 and the lower end holds: 3 - 5 stops at 0, the second step stays there, and one
  // step up gives 5. The scale is rounded to the nearest of 128 parts: (640 + 50) / 100 = 6.
  g_config.volume = 3;
  tap(kCmdVolumeDown);
  tap(kCmdVolumeDown);
  EXPECT_EQ(g_config.volume, 0);
  tap(kCmdVolumeUp);
  EXPECT_EQ(g_config.volume, 5);
  EXPECT_EQ(audio_volume_scale(), (5 * 128 + 50) / 100);
}

TEST_F(Commands, OverlayRequests) {
  tap(kCmdSaveStateMenu);
  tap(kCmdRewind);
  tap(kCmdOpenLauncher);
  EXPECT_EQ(g_host_flags.request_state_menu, 1);
  EXPECT_EQ(g_host_flags.request_rewind, 1);
  // A refused request must leave no flag behind; only ingame_launcher, set next, lets the same
  // command through.
  EXPECT_EQ(g_host_flags.request_launcher, 0) << "this title has no in-game launcher";
  g_host_flags.ingame_launcher = 1;
  tap(kCmdOpenLauncher);
  EXPECT_EQ(g_host_flags.request_launcher, 1);
}

TEST_F(Commands, NetplayLetsOnlyLocalCommandsThrough) {
  g_host_flags.netplay = 1;
  tap(kCmdPause);
  tap(kCmdTurbo);
  // This press has no release on purpose. After a tap alone, turbo_held would be 0 even if Turbo
  // had passed the filter.
  host_command(kCmdTurbo, true);
  tap(kCmdSave);
  tap(kCmdReset);
  EXPECT_EQ(g_host_flags.paused, 0);
  EXPECT_EQ(g_host_flags.turbo_held, 0);
  EXPECT_TRUE(g.slots.empty());
  EXPECT_EQ(g.reset, 0);
  tap(kCmdDisplayPerf);
  tap(kCmdWindowBigger);
  tap(kCmdScreenshot);
  EXPECT_EQ(g.fps, 1);
  EXPECT_EQ(g.scale_steps.size(), 1u);
  EXPECT_EQ(g.shot, 1);
  host_command(kCmdControls, true);
  EXPECT_EQ(g_host_pads.key12, 0x10u) << "player buttons always work";
}

// With the default hooks the commands reach the real video output and
// snapshot services (no window exists here, so they only change state).
TEST(CommandsDefault, ReachTheVideoOutputAndSnapshotServices) {
  config_reset_for_tests();
  host_commands_reset();
  // Taking the mark also clears it. This call discards one left by earlier code, so that the check
  // after the load can succeed only through the load.
  video_take_pacer_resync();
  host_command(kCmdLoad + 3, true);
  host_command(kCmdLoad + 3, false);
  EXPECT_TRUE(video_take_pacer_resync()) << "a slot load runs the state-loaded steps";
  host_command(kCmdSave + 3, true);
  // The load's mark was taken above, so a mark found here could only come from the save, which
  // must not set one.
  EXPECT_FALSE(video_take_pacer_resync());

  g_config.frame_blend = 0;
  host_command(kCmdToggleFrameBlend, true);
  EXPECT_EQ(g_config.frame_blend, 1);
  EXPECT_NE(g_frame_blend, nullptr) << "turning blending on creates its state";

  g_config.vsync = 2;
  host_command(kCmdToggleVSync, true);
  EXPECT_EQ(g_config.vsync, 0);
  EXPECT_EQ(video_swap_interval(), 0);
  host_command(kCmdToggleVSync, true);
  EXPECT_EQ(video_swap_interval(), 1);

  g_config.run_ahead = 0;
  // Presses without releases are enough, since this command acts on each press.
  for (int i = 0; i < 5; i++) host_command(kCmdToggleRunAhead, true);
  EXPECT_EQ(g_config.run_ahead, 5);

  host_command(kCmdTurbo, true);
  EXPECT_EQ(g_host_flags.turbo_held, 1);
  host_command(kCmdTurbo, false);
  EXPECT_EQ(g_host_flags.turbo_held, 0);
  host_command(kCmdWindowBigger, true);  // no window: nothing happens
  host_command(kCmdScreenshot, true);
  host_command(kCmdPauseDimmed, true);   // no renderer: paused, nothing drawn
  EXPECT_EQ(g_host_flags.paused, 1);
  // No fixture cleans up after this test, and the paused flag would otherwise carry over into
  // later ones.
  host_commands_reset();
}

}  // namespace
