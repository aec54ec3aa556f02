// The in-game launcher: the launcher window over the frozen game, then either
// the new settings applied to the running game or a restart of the program
// (from a resume state where possible) for a setting a running game cannot
// take.
#include "host/ingame_launcher.h"

#include <SDL.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/cart_image.h"
#include "chips/apu/audio_lock.h"
#include "host/audio_out.h"
#include "host/commands.h"
#include "host/config.h"
#include "host/desktop_main.h"
#include "host/gamepad.h"
#include "host/gl_out.h"
#include "host/host_log.h"
#include "host/host_switches.h"
#include "host/keybinds.h"
#include "host/launcher_settings.h"
#include "host/main_loop.h"
#include "host/rom_choose.h"
#include "host/text.h"
#include "host/video.h"
#include "host/workdir.h"
#include "launcher/launcher.h"
#include "snapshots/rewind.h"
#include "snapshots/runahead.h"
#include "title/title.h"

// The save-state writer of the snapshot subsystem; absent in a build without
// save states, where a restart cannot carry the game over.
bool snes_state_save_file(const char *path) __attribute__((weak));

namespace {

RestartRequest g_restart;

// Whole-file snapshot; `present` false for a file that cannot be read.
struct FileBytes {
  bool present = false;
  std::string bytes;
};

FileBytes read_whole(const char *path) {
  FileBytes f;
  if (!path || !path[0]) return f;
  size_t n = 0;
  // ROM images as well as the mods state: the cap of a cartridge file.
  char *text = text_read_file(path, &n, (uint64_t)kCartMaxRomFile);
  if (!text) return f;
  f.present = true;
  f.bytes.assign(text, n);
  std::free(text);
  return f;
}

bool same_file_bytes(const char *a, const char *b) {
  FileBytes x = read_whole(a), y = read_whole(b);
  return x.present && y.present && x.bytes == y.bytes;
}

bool different_rom(const char *chosen, const char *current) {
  return chosen[0] && current[0] && std::strcmp(chosen, current) != 0 && !same_file_bytes(chosen, current);
}

void copy_text(char *dst, size_t size, const char *src) { std::snprintf(dst, size, "%s", src ? src : ""); }

void clear_selftest_switches() {
  for (const char *name : {"INGAME_LAUNCHER_SELFTEST", "INGAME_LAUNCHER_SELFTEST_RESTART"}) {
    char key[160];
    std::snprintf(key, sizeof key, "QUILLMOOR_%s", name);
    setenv(key, "", 1);
    const TitleDescriptor *d = g_host.descriptor;
    if (d && d->env_prefix && d->env_prefix[0]) {
      std::snprintf(key, sizeof key, "%s_%s", d->env_prefix, name);
      setenv(key, "", 1);
    }
  }
  host_switches_load();  // the next run reads them cleared
}

void show_cursor_for_window() {
  const bool fullscreen = g_host.window && (SDL_GetWindowFlags(g_host.window) & SDL_WINDOW_FULLSCREEN);
  SDL_ShowCursor(fullscreen ? SDL_DISABLE : SDL_ENABLE);
  g_host_flags.cursor_visible = fullscreen ? 0 : 1;
}

}  // namespace

RestartRequest *restart_request() { return &g_restart; }

void launcher_settings_apply_live(const HostConfig *before) {
  if (!before) return;
  const HostConfig &c = g_config;
  const TitleDescriptor *d = g_host.descriptor;
  // 1. Fullscreen switched: the window follows, with the cursor.
  if (c.fullscreen != before->fullscreen && g_host.window) {
    SDL_SetWindowFullscreen(g_host.window, c.fullscreen == 1   ? SDL_WINDOW_FULLSCREEN_DESKTOP
                                           : c.fullscreen == 2 ? SDL_WINDOW_FULLSCREEN
                                                               : 0);
    if (c.fullscreen)
      g_host_flags.window_flags |= SDL_WINDOW_FULLSCREEN;
    else
      g_host_flags.window_flags &= ~(uint32_t)SDL_WINDOW_FULLSCREEN;
    show_cursor_for_window();
  }
  // 2. A new scale or aspect resizes a window of no fixed size.
  const bool fixed_size = c.window_width && c.window_height;
  if (!fixed_size && !c.fullscreen &&
      (c.window_scale != before->window_scale || c.display_aspect != before->display_aspect ||
       c.fullscreen != before->fullscreen)) {
    if (c.window_scale) g_effective_window_scale = c.window_scale > 10 ? 10 : c.window_scale;
    video_window_scale_step(0);
  }
  // 3. The swap interval and the renderer's own settings.
  gl_set_swap_interval(video_swap_interval());
  if (g_video_ops.apply_settings) g_video_ops.apply_settings(video_swap_interval());
  // 4. Frame blending and run-ahead.
  if (c.frame_blend != before->frame_blend) frame_blend_apply_setting();
  if (c.run_ahead != before->run_ahead) runahead_set_frames(c.run_ahead);
  // 5. The rewind ring, rebuilt when its settings changed.
  if (d && d->rewind_capable &&
      (c.rewind_enabled != before->rewind_enabled || c.rewind_depth != before->rewind_depth ||
       c.rewind_interval != before->rewind_interval)) {
    snes_rewind_set_host_config(c.rewind_enabled, c.rewind_depth, c.rewind_interval);
    snes_rewind_free();
    snes_rewind_configure();
  }
  // 6. The key map, read again.
  keybinds_init(g_host.program_path);
  // 7. The gamepads, rescanned when a player's source changed.
  bool pads_changed = false;
  for (int p = 0; p < 8; p++)
    pads_changed = pads_changed || c.source[p] != before->source[p] || c.enable_gamepad[p] != before->enable_gamepad[p];
  if (pads_changed) input_rescan_gamepads();
}

void ingame_launcher_run(bool *running, const char **reason) {
  // 1. The guest is frozen from here (logged).
  host_log("in-game launcher OPEN - guest frozen until RESUME (or closing the launcher window)");
  // 2. What the settings and the mods were before, to see what changed.
  static HostConfig before;
  before = g_config;
  g_host_flags.turbo_held = 0;
  const char *state_path = g_host.mods_state_path[0] ? g_host.mods_state_path : nullptr;
  FileBytes mods_before = read_whole(state_path);
  // 3. The game window hides and its sound pauses while the launcher is open.
  g_host_flags.modal_overlay = 1;
  SDL_AudioDeviceID dev = audio_out_device();
  if (dev) audio_out_pause(true);
  if (g_host.window) SDL_HideWindow(g_host.window);
  // 4. The launcher runs on the settings as they are.
  static LauncherSettings settings;
  static LauncherSetup setup;
  launcher_settings_load(&settings, &setup, g_host.config_path, 1);
  static char chosen[1024];
  chosen[0] = 0;
  host_install_launcher_services();
  int action = launcher_run(g_host.launcher_title, &settings, &setup, ".", g_host.rom_path[0] ? g_host.rom_path : nullptr,
                            chosen, sizeof chosen);
  // 5. Its settings are written back (unless no window could be shown).
  host_log("in-game launcher: action=%d rom=%s", action, chosen[0] ? chosen : "(unchanged)");
  if (action != kLauncherNoWindow) launcher_settings_apply(&settings, g_host.config_path);
  // 6. The game window comes back, with the cursor and the video settings.
  if (g_host.window) {
    SDL_ShowWindow(g_host.window);
    SDL_RaiseWindow(g_host.window);
  }
  SDL_PumpEvents();
  SDL_FlushEvent(SDL_QUIT);
  show_cursor_for_window();
  if (g_video_ops.apply_settings) g_video_ops.apply_settings(video_swap_interval());
  // 7. Quit, or play: settings a running game takes apply now, others by a restart (from a resume
  //    state when the ROM stays).
  if (action == kLauncherQuit) {
    if (running) *running = false;
    if (reason) *reason = "player quit from the in-game launcher";
  } else if (action == kLauncherPlay) {
    const char *change = nullptr;
    const HostConfig &c = g_config;
    if (different_rom(chosen, g_host.rom_path)) change = "a different ROM";
    else if (c.enable_audio != before.enable_audio) change = "audio output";
    else if (c.output_method != before.output_method || std::strcmp(c.renderer, before.renderer) != 0)
      change = "the renderer";
    else if (c.audio_freq != before.audio_freq) change = "the audio rate";
    else if (state_path) {
      FileBytes now = read_whole(state_path);
      if (now.present != mods_before.present || now.bytes != mods_before.bytes) change = "the mods";
    }
    if (!change && host_switches().ingame_launcher_selftest_restart.set) {
      change = "the self-test";
      clear_selftest_switches();
    }
    if (!change) {
      launcher_settings_apply_live(&before);
      host_log("in-game launcher CLOSED - settings applied, guest resuming");
      if (host_switches().ingame_launcher_selftest.set) video_request_screenshot();
    } else {
      RestartRequest &r = g_restart;
      copy_text(r.rom_path, sizeof r.rom_path, chosen[0] ? chosen : g_host.rom_path);
      r.with_resume_state = 0;
      if (different_rom(chosen, g_host.rom_path)) {
        r.requested = 1;
        if (running) *running = false;
        if (reason) *reason = "in-game launcher: restarting to apply a setting";
        host_log("in-game launcher: %s changed, which a running game cannot take; restarting%s", change, "");
      } else {
        bool saved = false;
        if (path_make_absolute("saves/resume.sav", r.resume_state_path, sizeof r.resume_state_path)) {
          audio_lock();
          saved = snes_state_save_file && snes_state_save_file(r.resume_state_path);
          audio_unlock();
        }
        r.with_resume_state = saved ? 1 : 0;
        if (saved) {
          r.requested = 1;
          if (running) *running = false;
          if (reason) *reason = "in-game launcher: restarting to apply a setting";
          host_log("in-game launcher: %s changed, which a running game cannot take; restarting%s", change,
                   " from this moment");
        } else {
          host_log("in-game launcher: %s changed but the game could not be saved to restart; it applies next time "
                   "the game starts",
                   change);
          launcher_settings_apply_live(&before);
        }
      }
    }
  }
  // 8. The guest resumes: the overlay flag off, the sound flushed and unpaused, held pads kept from
  //    pressing, the pacer resynced.
  g_host_flags.modal_overlay = 0;
  audio_flush();
  if (dev) audio_out_pause(g_host_flags.paused != 0);
  g_loop.held_mask |= g_pad_slots[0].stick | g_host_pads.key12 | g_host_pads.pad12;
  g_host.pacer_resync = true;
}

