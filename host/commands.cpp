/*
 * Carries out numbered commands from key and pad bindings. host_command sorts an id by range:
 * player buttons set or clear bits in the pad words, turbo follows the key, and everything else
 * acts on the press alone. Work belonging to the video output, snapshots or display goes through
 * the g_hooks table, whereas overlays are only requested by raising a flag in g_host_flags. Player
 * buttons are handled before the netplay filter, so it never holds them back.
 */
#include "host/commands.h"

#include <SDL.h>

#include <cstdio>

#include "host/audio_out.h"
#include "host/config.h"
#include "host/gl_out.h"
#include "host/video.h"
#include "snapshots/osd.h"
#include "snapshots/runahead.h"
#include "snapshots/state_slots.h"

// Indexed by position in a Controls row, so id 8 (B, index 7) gives 0x001. The bits are distinct
// and fit in 12 bits, which lets two players share one 32-bit word.
const uint16_t kControlsButtonBits[12] = {0x010, 0x020, 0x040, 0x080, 0x004, 0x008,
                                          0x100, 0x001, 0x200, 0x002, 0x400, 0x800};

// Filled by position; the single 1 is cursor_visible. host_commands_reset repeats these values, so
// a new field or start value must be changed in both places.
HostFlags g_host_flags = {0, 0, 0, 0, 0, 0, 0, 0, 1, 0};
HostPadWords g_host_pads;

namespace {

void default_show_cursor(int visible) { SDL_ShowCursor(visible ? SDL_ENABLE : SDL_DISABLE); }

void default_window_set_fullscreen(int on) {
  if (SDL_Window *w = video_window()) SDL_SetWindowFullscreen(w, on ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0);
}

// The paused picture stays on screen dimmed; only the SDL renderer output
// draws it (the OpenGL output leaves the picture as it is).
void default_dim_picture() {
  // The active output is recognised by comparing its init function with the SDL renderer's.
  if (g_video_ops.init != kSdlOutputOps.init) return;
  SDL_Window *w = video_window();
  SDL_Renderer *r = w ? SDL_GetRenderer(w) : nullptr;
  if (!r) return;
  SDL_SetRenderDrawBlendMode(r, SDL_BLENDMODE_BLEND);
  // Black at alpha 0x9f (159 of 255) leaves about 38% of the picture's brightness.
  SDL_SetRenderDrawColor(r, 0, 0, 0, 0x9f);
  SDL_RenderFillRect(r, nullptr);
  SDL_RenderPresent(r);
}

void default_output_apply_settings(int interval) {
  if (g_video_ops.apply_settings) g_video_ops.apply_settings(interval);
}

HostCommandHooks default_hooks() {
  // Zeroing leaves console_reset null, so the reset command does nothing until a hook is
  // installed, and host_commands_reset drops an installed one again.
  HostCommandHooks h = {};
  h.state_slot_command = snes_state_slot_command;
  h.state_loaded = host_state_loaded;
  h.window_set_fullscreen = default_window_set_fullscreen;
  h.dim_picture = default_dim_picture;
  h.window_scale_step = video_window_scale_step;
  h.toggle_fps = osd_toggle_fps;
  h.screenshot = video_request_screenshot;
  h.swap_interval = video_swap_interval;
  h.gl_swap_interval = gl_set_swap_interval;
  h.output_apply_settings = default_output_apply_settings;
  h.frame_blend_apply = frame_blend_apply_setting;
  h.runahead_set_frames = runahead_set_frames;
  h.show_cursor = default_show_cursor;
  return h;
}

HostCommandHooks g_hooks = default_hooks();

constexpr uint32_t kFullscreenFlags = SDL_WINDOW_FULLSCREEN_DESKTOP;

// This is an allow list: a new command is blocked during netplay until it is added here.
bool netplay_allows(int id) {
  switch (id) {
    case kCmdFullscreen:
    case kCmdWindowBigger:
    case kCmdWindowSmaller:
    case kCmdDisplayPerf:
    case kCmdVolumeUp:
    case kCmdVolumeDown:
    case kCmdScreenshot:
      return true;
    default:
      return false;
  }
}

void toggle_fullscreen() {
  // SDL's desktop-fullscreen value contains the plain fullscreen bit, so this test recognises both
  // modes, and clearing kFullscreenFlags removes either.
  const bool on = !(g_host_flags.window_flags & SDL_WINDOW_FULLSCREEN);
  if (on) g_host_flags.window_flags |= kFullscreenFlags;
  else g_host_flags.window_flags &= ~kFullscreenFlags;
  if (g_hooks.window_set_fullscreen) g_hooks.window_set_fullscreen(on ? 1 : 0);
  g_host_flags.cursor_visible = on ? 0 : 1;
  if (g_hooks.show_cursor) g_hooks.show_cursor(g_host_flags.cursor_visible);
  g_config.fullscreen = on ? 1 : 0;
  g_config.dirty = 1;
}

void toggle_vsync() {
  g_config.vsync = g_config.vsync == 0 ? 1 : 0;  // adaptive turns it off
  g_config.dirty = 1;
  // Asked only after g_config.vsync has changed, because the hook works out the interval from that
  // setting. Without the hook the setting itself, 0 or 1, serves as the interval.
  const int interval = g_hooks.swap_interval ? g_hooks.swap_interval() : g_config.vsync;
  if (g_hooks.gl_swap_interval) g_hooks.gl_swap_interval(interval);
  if (g_hooks.output_apply_settings) g_hooks.output_apply_settings(interval);
}

}  // namespace

// The table is replaced as a whole. Unlike in audio_out_set_source, a null entry is not filled
// from the defaults but turns that action off.
void host_commands_set_hooks(const HostCommandHooks *hooks) { g_hooks = hooks ? *hooks : default_hooks(); }
const HostCommandHooks &host_command_hooks() { return g_hooks; }

void host_commands_reset() {
  g_host_flags = HostFlags{0, 0, 0, 0, 0, 0, 0, 0, 1, 0};
  g_host_pads = HostPadWords{};
  g_hooks = default_hooks();
}

int command_player_index(int id) {
  if (id >= 1 && id <= 12) return 0;
  if (id >= 13 && id <= 24) return 1;
  // Ids 81 to 152 are six rows of twelve: 81 gives 2, 93 gives 3 and 152 gives 71 / 12 + 2 = 7.
  if (id >= 81 && id <= 152) return (id - 81) / 12 + 2;
  return -1;
}

uint16_t command_button_bit(int id) {
  if (id >= 1 && id <= 24) return kControlsButtonBits[(id - 1) % 12];
  if (id >= 81 && id <= 152) return kControlsButtonBits[(id - 81) % 12];
  return 0;
}

void host_command(int id, bool pressed) {
  if (id >= 1 && id <= 24) {
    // Player 2's buttons sit 12 bits higher: id 14 (Down) is 0x020 << 12 = 0x20000.
    const uint32_t bit = (uint32_t)command_button_bit(id) << (id >= 13 ? 12 : 0);
    if (pressed) g_host_pads.key12 |= bit;
    else g_host_pads.key12 &= ~bit;
    return;
  }
  if (id >= 81 && id <= 152) {
    // The range check guarantees 2..7 here, so the index is never -1. Id 100 gives player index 3
    // and bit 0x001.
    const int player = command_player_index(id);
    const uint16_t bit = command_button_bit(id);
    if (pressed) g_host_pads.key_cmd[player] |= bit;
    else g_host_pads.key_cmd[player] &= (uint16_t)~bit;
    return;
  }
  if (g_host_flags.netplay && !netplay_allows(id)) return;
  // Turbo must come before the press-only check below, since its release has to clear the flag.
  if (id == kCmdTurbo) {
    g_host_flags.turbo_held = pressed ? 1 : 0;
    return;
  }
  if (!pressed) return;
  // Twenty slots, so id 25 loads slot 0 and id 44 slot 19. The slot hook returns no result, so
  // state_loaded follows every load command, whether or not a state was loaded.
  if (id >= kCmdLoad && id < kCmdLoad + 20) {
    if (g_hooks.state_slot_command) g_hooks.state_slot_command(2, id - kCmdLoad);
    if (g_hooks.state_loaded) g_hooks.state_loaded();
    return;
  }
  if (id >= kCmdSave && id < kCmdSave + 20) {
    if (g_hooks.state_slot_command) g_hooks.state_slot_command(1, id - kCmdSave);
    return;
  }
  switch (id) {
    case kCmdFullscreen:
      toggle_fullscreen();
      break;
    case kCmdReset:
      if (g_hooks.console_reset) g_hooks.console_reset();
      break;
    case kCmdPause:
      g_host_flags.paused ^= 1;
      break;
    case kCmdPauseDimmed:
      g_host_flags.paused ^= 1;
      // The flag has already been flipped, so the picture is dimmed on entering the pause and not
      // on leaving it.
      if (g_host_flags.paused && g_hooks.dim_picture) g_hooks.dim_picture();
      break;
    case kCmdWindowBigger:
      if (g_hooks.window_scale_step) g_hooks.window_scale_step(+1);
      break;
    case kCmdWindowSmaller:
      if (g_hooks.window_scale_step) g_hooks.window_scale_step(-1);
      break;
    case kCmdDisplayPerf:
      if (g_hooks.toggle_fps) g_hooks.toggle_fps();
      break;
    case kCmdToggleRenderer:
      // Flips bit 0 alone, so the other render flags keep their values.
      g_video_render_flags ^= 1;  // reaches the PPU at the next layout
      g_config.new_renderer = (uint8_t)(g_video_render_flags & 1);
      printf("New renderer = %x\n", (unsigned)(g_video_render_flags & 1));
      fflush(stdout);
      break;
    case kCmdToggleWidescreen:
      printf("Widescreen is a per-title presentation setting; see the launcher's Mods page.\n");
      fflush(stdout);
      break;
    case kCmdVolumeUp:
      // audio_volume_step updates the setting, the mix scale and the on-screen bar itself, so no
      // hook is involved.
      audio_volume_step(+1);
      break;
    case kCmdVolumeDown:
      audio_volume_step(-1);
      break;
    case kCmdSaveStateMenu:
      g_host_flags.request_state_menu = 1;
      break;
    case kCmdRewind:
      g_host_flags.request_rewind = 1;
      break;
    case kCmdScreenshot:
      if (g_hooks.screenshot) g_hooks.screenshot();
      break;
    case kCmdOpenLauncher:
      // Ignored unless the title enables the in-game launcher.
      if (g_host_flags.ingame_launcher) g_host_flags.request_launcher = 1;
      break;
    case kCmdToggleVSync:
      toggle_vsync();
      break;
    case kCmdToggleFrameBlend:
      g_config.frame_blend ^= 1;
      g_config.dirty = 1;
      if (g_hooks.frame_blend_apply) g_hooks.frame_blend_apply();
      break;
    case kCmdToggleRunAhead: {
      const int next = g_config.run_ahead + 1;
      // Each press adds one frame; a setting still negative after that becomes 0, so both -1 and
      // -5 lead to 0.
      g_config.run_ahead = next < 0 ? 0 : next;
      g_config.dirty = 1;
      if (g_hooks.runahead_set_frames) g_hooks.runahead_set_frames(g_config.run_ahead);
      break;
    }
    default:
      break;
  }
}
