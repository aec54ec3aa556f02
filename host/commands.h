// Host commands: the command numbers shared by key and pad bindings, the host
// flags and pad words they change, and host_command, which carries one out.
#pragma once
#include <cstdint>

enum CommandId : uint16_t {
  kCmdNull = 0,
  kCmdControls = 1,     // player 1: Up Down Left Right Select Start A B X Y L R
  kCmdControlsP2 = 13,  // player 2, same order
  kCmdLoad = 25,        // 25-44: load slot id - 25
  kCmdSave = 45,        // 45-64: save slot id - 45
  kCmdFullscreen = 65,
  kCmdReset = 66,
  kCmdPause = 67,
  kCmdPauseDimmed = 68,
  kCmdTurbo = 69,
  kCmdWindowBigger = 70,
  kCmdWindowSmaller = 71,
  kCmdDisplayPerf = 72,
  kCmdToggleRenderer = 73,
  kCmdToggleWidescreen = 74,
  kCmdVolumeUp = 75,
  kCmdVolumeDown = 76,
  kCmdSaveStateMenu = 77,
  kCmdRewind = 78,
  kCmdScreenshot = 79,
  kCmdOpenLauncher = 80,
  kCmdControlsP3 = 81,  // players 3..8: 81, 93, 105, 117, 129, 141
  kCmdControlsP4 = 93,
  kCmdControlsP5 = 105,
  kCmdControlsP6 = 117,
  kCmdControlsP7 = 129,
  kCmdControlsP8 = 141,
  kCmdToggleVSync = 153,
  kCmdToggleFrameBlend = 154,
  kCmdToggleRunAhead = 155,
};
constexpr int kCommandCount = 156;

// Pad word bit of each button position of a Controls row (0 Up .. 11 R).
extern const uint16_t kControlsButtonBits[12];

// Flags shared by the desktop main, the main loop and the commands.
struct HostFlags {
  uint8_t paused;
  uint8_t turbo_held;
  uint8_t modal_overlay;        // state browser, rewind filmstrip or in-game launcher open
  uint8_t request_state_menu;   // overlay requests, served by the main loop
  uint8_t request_rewind;
  uint8_t request_launcher;
  uint8_t netplay;              // never set in this program
  uint8_t ingame_launcher;      // the title enables the in-game launcher
  uint8_t cursor_visible;       // 1 at start
  uint32_t window_flags;        // SDL window flags of the game window
};
extern HostFlags g_host_flags;

// Host pad words, merged by the main loop into each frame's input.
struct HostPadWords {
  uint32_t key12;       // keyboard word of players 1-2 (player 2 in bits 12-23)
  uint32_t pad12;       // gamepad word of players 1-2
  uint16_t key_cmd[8];  // key-command words of players 3-8 (elements 2..7)
  uint16_t pad[8];      // gamepad words of players 3-8 (elements 2..7)
};
extern HostPadWords g_host_pads;

// What the commands call in the rest of the host. By default these are the
// snapshot services, the on-screen display and the video output; the console
// reset belongs to the desktop main, which puts it in at start-up. Tests put
// fakes in. A null entry is skipped.
struct HostCommandHooks {
  void (*state_slot_command)(int action, int slot);  // 1 save, 2 load
  void (*state_loaded)();                 // after a slot load
  void (*console_reset)();
  void (*window_set_fullscreen)(int on);  // the game window's fullscreen state
  void (*dim_picture)();                  // PauseDimmed with the SDL renderer output
  void (*window_scale_step)(int direction);
  void (*toggle_fps)();
  void (*screenshot)();
  int (*swap_interval)();                 // from the current VSync setting
  void (*gl_swap_interval)(int interval);
  void (*output_apply_settings)(int interval);  // the current output's, when it has one
  void (*frame_blend_apply)();
  void (*runahead_set_frames)(int frames);
  void (*show_cursor)(int visible);
};
// Replaces the hooks (null: the defaults).
void host_commands_set_hooks(const HostCommandHooks *hooks);
const HostCommandHooks &host_command_hooks();
// The flags, pad words and hooks back to their start values (tests, rescans).
void host_commands_reset();

void host_command(int id, bool pressed);
// 0 for ids 1-12, 1 for 13-24, (id - 81) / 12 + 2 for 81-152, else -1.
int command_player_index(int id);
// The pad word bit of a player-button id within its player's word, 0 for others.
uint16_t command_button_bit(int id);
