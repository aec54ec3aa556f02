// The main loop (see main_loop.h).
#include "host/main_loop.h"

#include <SDL.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "core/apu_clock.h"
#include "core/cpu_state.h"
#include "base/digest.h"
#include "core/frame.h"
#include "base/input_file.h"
#include "base/output_file.h"
#include "core/snes.h"
#include "chips/apu/audio_lock.h"
#include "host/audio_out.h"
#include "host/commands.h"
#include "host/config.h"
#include "host/crash.h"
#include "host/desktop_main.h"
#include "host/gamepad.h"
#include "host/host_log.h"
#include "host/host_switches.h"
#include "host/ingame_launcher.h"
#include "host/keybinds.h"
#include "host/overlay_loop.h"
#include "host/script.h"
#include "host/start_notice.h"
#include "host/text.h"
#include "host/video.h"
#include "launcher/launcher.h"
#include "host/rewind_session.h"
#include "snapshots/osd.h"
#include "snapshots/rewind.h"
#include "snapshots/runahead.h"
#include "snapshots/saves_sram.h"
#include "snapshots/state_file.h"
#include "snapshots/state_slots.h"
#include "snapshots/state_browser.h"
#include "title/title.h"

// present_profile_hook gets no loop pointer and writes to this instance, so the profiled loop has
// to be this one.
MainLoop g_loop;

// Indexed by the stage constants, so the order must follow theirs. The hook reaches
// surface-acquire, compose and upload-present as kStageSurfaceAcquire + 0, 1 and 2, which needs
// those three to stay adjacent.
const char *const kProfileStageNames[kStageCount] = {
    "guest",        "raster-capture", "surface-acquire", "compose",       "upload-present",
    "state-trace",  "game-hook",      "event-pump",      "deadline-wait",
};

namespace {

// ---- profiling -----------------------------------------------------------

void stage_add(MainLoop *loop, int stage, double seconds) {
  // Time is dropped until main_loop_turn opens the profiling window, so the totals cover the
  // window alone.
  if (!loop->profile_open || stage < 0 || stage >= kStageCount) return;
  ProfileStageRecord &r = loop->stages[stage];
  r.total += seconds;
  r.count++;
  if (seconds > r.max) {
    r.max = seconds;
    // The guest stage is recorded before the frame counter moves, so with frame at 41 a new guest
    // peak is logged against frame 42.
    r.max_frame = loop->frame + 1;
  }
  // This second sum gathers the time since the last present, over several turns if need be; the
  // present hook copies it into a timing row and clears it.
  loop->frame_stage[stage] += seconds;
}

// The present pipeline's stages: 0 surface-acquire, 1 compose, 2
// upload-present; 3 marks the end of a present.
void present_profile_hook(int stage, double seconds) {
  MainLoop *loop = &g_loop;
  if (stage >= 0 && stage <= 2) {
    stage_add(loop, kStageSurfaceAcquire + stage, seconds);
    return;
  }
  if (stage != 3 || !loop->profile_open) return;
  const double now = host_seconds();
  loop->profile_presentations++;
  // Once the table is full, further rows are dropped while profile_presentations goes on counting.
  // The table is also null when frame timing was not asked for or its allocation failed.
  if (loop->timing && loop->timing_count < kFrameTimingRows) {
    FrameTimingRow &row = loop->timing[loop->timing_count++];
    row.frame = loop->frame;
    row.present_seconds = now - loop->profile_start_time;
    double since = loop->last_present_time > 0 ? now - loop->last_present_time : 0.0;
    // Time since the last present, measured in guest frames: 0.025 s at a rate of 60 gives 1.5.
    // The first present of the window has no predecessor and gives 0.
    row.guest_periods = since * loop->pacer.sim_rate;
    // Stage columns: guest, raster, acquire, compose, present, trace, hook,
    // events, wait.
    for (int i = 0; i < 9; i++) row.stage[i] = loop->frame_stage[i];
  }
  loop->last_present_time = now;
  for (double &s : loop->frame_stage) s = 0;
}

double now_s() { return host_seconds(); }

// ---- input ---------------------------------------------------------------

int player_count() {
  // Held between 2 and 8: the first two pads have their place in the input word, and the pad
  // arrays are walked up to eight. Without a descriptor the answer is 2.
  const TitleDescriptor *d = g_host.descriptor;
  int n = d ? d->player_count : 2;
  if (n < 2) n = 2;
  if (n > 8) n = 8;
  return n;
}

// Both button sets must be fully held together. An empty set counts as held, so a gesture may use
// the pad word alone or the raw pad buttons alone.
bool gesture_held(const PadGesture &g, uint32_t p1_bits) {
  if (!g.enabled) return false;
  if ((p1_bits & g.buttons) != g.buttons) return false;
  return (g_pad_slots[0].held & g.pad_buttons) == g.pad_buttons;
}

// Rising edge of a gesture.
bool gesture_edge(PadGesture *g, uint32_t p1_bits) {
  // The latch follows the current state on each call, so a gesture held over many turns fires once
  // and can fire again only after a call has seen it released.
  bool held = gesture_held(*g, p1_bits);
  bool edge = held && !g->latched;
  g->latched = held ? 1 : 0;
  return edge;
}

// key12 carries player 2's keys in bits 12 to 23, so this word can hold buttons of both pads, not
// just the first.
uint32_t p1_combined() { return g_pad_slots[0].stick | g_host_pads.key12 | g_host_pads.pad12; }

void read_keyboard_pads(MainLoop *loop) {
  const uint8_t *keys = SDL_GetKeyboardState(nullptr);
  for (int p = 0; p < 8; p++) {
    int src = g_config.source[p];
    // Player 1's keys stay live with source 1 and source 2, so choosing the gamepad does not
    // switch the keyboard off; the other players need source 1.
    bool on = p == 0 ? (src == 1 || src == 2) : src == 1;
    loop->key_pads[p] = on && keys ? keybinds_pad_mask(keys, p) : 0;
  }
  g_host_pads.key12 = (uint32_t)loop->key_pads[0] | ((uint32_t)loop->key_pads[1] << 12);
}

void pause_audio_for_overlay(bool pause) {
  if (audio_out_device()) audio_out_pause(pause);
}

// ---- state browser -------------------------------------------------------

void run_state_browser(MainLoop *loop) {
  // A nested loop that stands in for main_loop_turn while the browser is open: it pumps events,
  // feeds the pad and presents, but steps no guest frame. It ends when the menu closes or the
  // program is told to quit.
  host_log("save-state browser OPEN - guest frozen until it closes (pad B, or Escape/Backspace on the keyboard)");
  g_host_flags.modal_overlay = 1;
  pause_audio_for_overlay(true);
  uint32_t pumps = 0;
  while (state_menu_is_open() && loop->running) {
    overlay_pump_events(&loop->running, state_menu_on_key);
    if (!loop->running) {
      // On a quit the menu is still open, so it is closed here before the common clean-up below.
      state_menu_close();
      loop->exit_reason = "SDL_QUIT event";
      break;
    }
    overlay_selftest_pad_pump((int)pumps);
    state_menu_on_pad(p1_combined(), SDL_GetTicks());
    overlay_present();
    SDL_Delay(8);
    pumps++;
  }
  g_host_flags.modal_overlay = 0;
  audio_flush();
  // Audio resumes only if the game itself is not paused; a browser opened from pause leaves the
  // device paused.
  pause_audio_for_overlay(g_host_flags.paused != 0);
  // Buttons still down at closing, such as the one that picked a slot, are masked from the game
  // until released; main_loop_turn drops each bit from held_mask once it is up.
  loop->held_mask |= p1_combined();
  host_log("save-state browser CLOSED after %u pumps - guest resuming", pumps);
  host_state_loaded();
}

// ---- diagnostics ---------------------------------------------------------

long switch_frame(const HostSwitchValue &value) {
  // Base 0 lets the switch be decimal, hex or octal: "60" and "0x3C" both give 60. Unset or
  // non-numeric text gives -1, which the self-tests take as off.
  const char *v = value.get();
  if (!v) return -1;
  char *end = nullptr;
  long n = std::strtol(v, &end, 0);
  return end == v ? -1 : n;
}

void selftest_pad_tick(MainLoop *loop) {
  if (loop->selftest_pad_frame < 0 || !selftest_pad()) return;
  // Turns that only wait for the deadline see the same frame number again, so each step below runs
  // once per frame. The start value 0xFFFFFFFF lets frame 0 through.
  if (loop->frame == loop->selftest_last_frame) return;
  loop->selftest_last_frame = loop->frame;
  // With a start of 100, the browser gesture is pressed at frame 100, the rewind gesture at 160,
  // and the verdict is printed at 220.
  const long f = (long)loop->frame;
  const long start = loop->selftest_pad_frame;
  // A gesture stays held until its overlay has opened (the overlay's own
  // pumps then release it): a turn that only waits for the frame deadline
  // reads the pad's new state but not the gesture, so a press released on
  // the next frame could come and go between two turns that look.
  if (f == start) {
    std::fprintf(stderr, "[overlay_selftest_pad] frame %u: holding Select+R on the pad\n", loop->frame);
    overlay_selftest_set_mode(kSelftestBrowser);
    overlay_selftest_pad_release();
    selftest_pad_set_button(SDL_CONTROLLER_BUTTON_BACK, true);
    selftest_pad_set_button(SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, true);
  } else if (f == start + 60) {
    std::fprintf(stderr, "[overlay_selftest_pad] frame %u: holding Select+R3 on the pad\n", loop->frame);
    overlay_selftest_set_mode(kSelftestRewind);
    overlay_selftest_pad_release();
    selftest_pad_set_button(SDL_CONTROLLER_BUTTON_BACK, true);
    selftest_pad_set_button(SDL_CONTROLLER_BUTTON_RIGHTSTICK, true);
  } else if (f == start + 120) {
    // The verdict needs both overlays to have been seen; a failure noted earlier in
    // selftest_failed also counts.
    overlay_selftest_set_mode(kSelftestNone);
    overlay_selftest_pad_release();
    bool fail = loop->selftest_failed;
    if (!loop->selftest_saw_browser) {
      std::fprintf(stderr, "[overlay_selftest_pad] FAIL: %s never opened from the pad gesture\n",
                   "the save-state browser");
      fail = true;
    }
    if (!loop->selftest_saw_rewind) {
      std::fprintf(stderr, "[overlay_selftest_pad] FAIL: %s never opened from the pad gesture\n", "rewind");
      fail = true;
    }
    std::fprintf(stderr, "[overlay_selftest_pad] %s\n",
                 fail ? "FAIL" : "ok: browser and rewind both opened and closed from the pad");
  } else {
    // Each flag means the overlay for the current phase has not opened yet, which keeps its
    // buttons down. From frame start + 121 on both are false, so the pad is released.
    const bool browser_waits = f < start + 60 && !loop->selftest_saw_browser;
    const bool rewind_waits = f > start + 60 && f < start + 120 && !loop->selftest_saw_rewind;
    if (!browser_waits && !rewind_waits) overlay_selftest_pad_release();
  }
}

void volume_demo_tick(MainLoop *loop) {
  if (loop->volume_demo_frame < 0 || (long)loop->frame != loop->volume_demo_frame) return;
  // Disarmed before the step, because several turns can pass at this same frame number and each
  // would lower the volume again.
  loop->volume_demo_frame = -1;
  audio_volume_step(-1);
}

void overlay_selftests(MainLoop *loop) {
  const long f = (long)loop->frame;
  if (loop->selftest_loadat_frame >= 0 && f == loop->selftest_loadat_frame) {
    // Disarmed first: an overlay can end the turn before the frame counter moves, and the test
    // would then run again at the same frame.
    loop->selftest_loadat_frame = -1;
    std::fprintf(stderr, "[overlay_selftest] loading the state saved earlier, at frame %ld\n", f);
    // 0x804 is bits 2 and 11 of the pad word, Select and R, so the browser opens by the same check
    // a player's gesture goes through.
    state_menu_check_gesture(0x804);
    if (state_menu_is_open()) {
      state_menu_on_pad(0x100, SDL_GetTicks());
      // Each simulated press is followed by an empty pad word with a later time stamp, so the
      // browser sees a press and a release instead of a button that stays down.
      state_menu_on_pad(0, SDL_GetTicks() + 1);
    }
    state_menu_close();
    host_state_loaded();
    std::fprintf(stderr, "[overlay_selftest] load issued\n");
  }
  if (loop->selftest_frame >= 0 && f == loop->selftest_frame) {
    loop->selftest_frame = -1;
    std::fprintf(stderr, "[overlay_selftest] opening save-state browser at frame %ld\n", f);
    state_menu_check_gesture(0x804);
    if (state_menu_is_open()) {
      for (int i = 0; i < 30; i++) overlay_present();
      // The save-only switch wins if both are set; with neither, the browser is just opened, drawn
      // and closed.
      if (host_switches().overlay_selftest_saveonly.set) {
        std::fprintf(stderr, "[overlay_selftest] pad X (save) only\n");
        state_menu_on_pad(0x200, SDL_GetTicks());
        state_menu_on_pad(0, SDL_GetTicks() + 1);
      } else if (host_switches().overlay_selftest_saveload.set) {
        std::fprintf(stderr, "[overlay_selftest] pad X (save)...\n");
        state_menu_on_pad(0x200, SDL_GetTicks());
        state_menu_on_pad(0, SDL_GetTicks() + 1);
        overlay_present();
        std::fprintf(stderr, "[overlay_selftest] pad A (load)...\n");
        state_menu_on_pad(0x100, SDL_GetTicks() + 2);
        state_menu_on_pad(0, SDL_GetTicks() + 3);
        std::fprintf(stderr, "[overlay_selftest] after load, menu is %s\n",
                     state_menu_is_open() ? "open" : "closed");
      }
      state_menu_close();
      std::fprintf(stderr, "[overlay_selftest] pumped 30 present passes, closed: %s\n",
                   state_menu_is_open() ? "STILL OPEN" : "ok");
      host_state_loaded();
    } else {
      std::fprintf(stderr, "[overlay_selftest] FAILED: gesture did not open it\n");
    }
  }
  if (loop->ingame_selftest_frame >= 0 && f == loop->ingame_selftest_frame && g_host_flags.ingame_launcher) {
    loop->ingame_selftest_frame = -1;
    std::fprintf(stderr, "[ingame_launcher_selftest] opening the launcher at frame %ld\n", f);
    // The request is picked up later in this same turn, by the in-game launcher step of
    // main_loop_turn.
    g_host_flags.request_launcher = 1;
  }
}

// ---- presentation --------------------------------------------------------

void present(MainLoop *loop, double now) {
  // An alpha of 1.0 is used unless the title paces its own output at a rate other than the
  // guest's; only then does the pacer work out a blend for this moment.
  double alpha = 1.0;
  if (loop->title_paced && loop->target_rate != loop->pacer.sim_rate) alpha = pacer_blend_alpha(&loop->pacer, now);
  video_set_present_alpha(alpha);
  video_present();
  // The on-screen rate counts presented frames; the guest rate stays in the
  // timing report.
  osd_fps_tick();
  loop->presentations++;
  pacer_advance_present(&loop->pacer, now);
}

// Called when the next guest frame is not due yet. With a title-paced output it may present first,
// so a display faster than the guest gets pictures between guest frames. A present made here
// counts in the deadline-wait time too, since the clock starts before it.
void wait_for_deadline(MainLoop *loop, double now) {
  const double t0 = now;
  if (loop->title_paced && pacer_present_due(&loop->pacer, now)) present(loop, now);
  // A title-paced loop wakes at the time the pacer picks, so that it can present between guest
  // frames; otherwise the guest deadline is the only thing to wait for.
  const double wake = loop->title_paced ? pacer_next_wake(&loop->pacer) : loop->pacer.deadline;
  pacer_wait_until(wake, nullptr);
  stage_add(loop, kStageDeadlineWait, now_s() - t0);
}

// ---- events --------------------------------------------------------------

void quit_signal_handler(int sig) { g_host_quit_signal = sig; }

void handle_events(MainLoop *loop) {
  SDL_Event ev;
  bool quit = false;
  while (SDL_PollEvent(&ev)) {
    // Pad events are offered to the input code first, and those it takes never reach the switch.
    if (input_handle_pad_event(&ev)) continue;
    switch (ev.type) {
      case SDL_QUIT:
        quit = true;
        break;
      case SDL_KEYDOWN:
      case SDL_KEYUP: {
        if (ev.type == SDL_KEYDOWN && ev.key.repeat) break;  // held keys repeat nothing
        int cmd = keymap_lookup(ev.key.keysym.sym, ev.key.keysym.mod);
        // Releases are passed on as well as presses, so that a command that lasts while its key is
        // held can end.
        if (cmd) host_command(cmd, ev.type == SDL_KEYDOWN);
        break;
      }
      case SDL_MOUSEBUTTONDOWN:
        // Shift with a left double-click toggles the window border, but not in fullscreen. The
        // desktop kind of fullscreen is caught too, because its SDL flag contains the
        // SDL_WINDOW_FULLSCREEN bit.
        if (ev.button.button == SDL_BUTTON_LEFT && ev.button.clicks == 2 && (SDL_GetModState() & KMOD_SHIFT) &&
            g_host.window && !(SDL_GetWindowFlags(g_host.window) & SDL_WINDOW_FULLSCREEN)) {
          g_host_flags.window_flags ^= SDL_WINDOW_BORDERLESS;
          SDL_SetWindowBordered(g_host.window, (g_host_flags.window_flags & SDL_WINDOW_BORDERLESS) ? SDL_FALSE
                                                                                                : SDL_TRUE);
        }
        break;
      case SDL_MOUSEWHEEL:
        if ((SDL_GetModState() & KMOD_CTRL) && ev.wheel.y != 0) video_window_scale_step(ev.wheel.y > 0 ? 1 : -1);
        break;
      case SDL_WINDOWEVENT:
        // Battery RAM is written when the window loses focus, so a kill
        // afterwards keeps the in-game saves.
        if (ev.window.event == SDL_WINDOWEVENT_FOCUS_LOST) saves_sram_flush();
        // Moving the window may have held the loop up: the pacer starts
        // again from now rather than run off the time it lost.
        if (ev.window.event == SDL_WINDOWEVENT_MOVED) g_host.pacer_resync = true;
        break;
      default:
        break;
    }
  }
  if (quit) {
    loop->running = false;
    loop->exit_reason = "SDL_QUIT event";
  }
  // The signal handler only stores the number; the stop happens here, in ordinary code. Coming
  // after the SDL_QUIT check, a signal's name replaces that reason when both arrive.
  if (g_host_quit_signal) {
    loop->running = false;
    const int sig = g_host_quit_signal;
    loop->exit_reason = sig == SIGHUP ? "SIGHUP" : sig == SIGINT ? "SIGINT" : sig == SIGQUIT ? "SIGQUIT" : "SIGTERM";
  }
}

// ---- one guest frame -----------------------------------------------------

void guest_frame(MainLoop *loop, uint32_t effective12, uint32_t script_pad) {
  // Runs one guest step in a fixed order: pads, the title's pre-frame hook, the frame itself, then
  // counter, hooks, thumbnails, rewind capture and battery save. Each stretch is timed by moving t
  // forward.
  const TitleDescriptor *d = g_host.descriptor;
  const double step_start = now_s();
  double t = step_start;
  const bool turbo = g_host_flags.turbo_held != 0;

  int seats = snes_seat_count();
  if (seats < 2) seats = 2;
  int players = player_count();
  if (players > seats) players = seats;
  // Pads from the third on are set directly, each the union of stick, gamepad, keyboard and key
  // commands. The first two travel in the input word instead.
  for (int p = 2; p < players; p++)
    snes_set_pad(p, (uint16_t)(g_pad_slots[p].stick | g_host_pads.pad[p] | loop->key_pads[p] |
                               g_host_pads.key_cmd[p]));
  if (d && d->pre_frame_hook) d->pre_frame_hook(step_start);

  // Kept in a variable so that the matching call after the frame is made exactly when this one
  // was.
  const bool mark_guest = loop->pacing_on && audio_out_device() != 0;
  if (mark_guest) audio_set_guest_running(true);

  const bool p1 = g_pad_slots[0].instance != -1 || g_config.source[0] != 0;
  const bool p2 = g_pad_slots[1].instance != -1 || g_config.source[1] != 0;
  const uint32_t word = main_loop_input_word(effective12, g_pad_slots[1].stick, script_pad,
                                             script_connection_bits(), p1, p2);
  bool ran_ahead = false;
  // Turbo skips run-ahead altogether, since the test stops at its first half. A return of 0 from
  // run-ahead means the frame still has to be run in the plain way.
  if (turbo || runahead_run_frame(word) == 0)
    snes_run_frame((int32_t)word);
  else
    ran_ahead = true;
  script_apply_forcepokes();
  double t2 = now_s();
  stage_add(loop, kStageGuest, t2 - t);
  t = t2;

  // The counter moves only after the guest step, so the hooks, thumbnails and trace below see the
  // number of the frame just finished, and the first one is 1.
  loop->frame++;
  video_set_present_frame(loop->frame);
  if (d && d->frame_stats_hook) {
    TitleFrameStats stats{loop->frame, t - loop->start_time, t - step_start, (uint32_t)g_host.audio_rate};
    d->frame_stats_hook(&stats);
  }
  t2 = now_s();
  stage_add(loop, kStageGameHook, t2 - t);
  t = t2;
  if (loop->frame == 1) host_log("first frame simulated");
  if (loop->frame % 3600 == 0) host_log("heartbeat: frame=%u", loop->frame);

  const bool skip = main_loop_skip_render(turbo, loop->frame);
  // main_loop_turn reads this flag after the frame to decide whether there is a picture to
  // present.
  if (g_snes) g_snes->skip_render = skip ? 1 : 0;
  osd_set_turbo(turbo ? 1 : 0);
  start_notice_show();
  // The frames Turbo does not show run their picture pass undrawn (what it
  // leaves, the next shown frame reads); the title's own per-frame hook
  // still sees every frame.
  if (!ran_ahead) {
    // Reached only when run-ahead did not run the frame; run-ahead was given its own frame
    // callback in main_loop_setup.
    if (!skip) {
      host_post_frame_hooks(loop->frame);
    } else {
      if (d && d->post_frame_hook) d->post_frame_hook(loop->frame);
      if (d && d->game_info && d->game_info->render_frame) d->game_info->render_frame();
    }
  }
  // Thumbnails are taken only from drawn frames, because a skipped one leaves no new picture in
  // the buffer. The width is 256 unless the title can go widescreen.
  if (g_ppu && g_ppu->out_pixels && !skip) {
    int w = (d && d->widescreen_capable) ? g_host_frame_width : 256;
    state_menu_capture_frame(g_host_frame_buffer, w, g_host_frame_height);
    snes_rewind_store_thumb(g_host_frame_buffer, w, g_host_frame_height);
  }
  snes_rewind_capture();
  if (mark_guest) audio_set_guest_running(false);
  saves_sram_tick(SDL_GetTicks64());
  t2 = now_s();
  stage_add(loop, kStageRasterCapture, t2 - t);
  t = t2;

  // One line per frame: frame number, CRC-32 of work RAM, then A, X, Y, S, D, DB, PB and the
  // packed flags, so two runs can be compared to find the first frame where they differ.
  if (loop->state_trace && loop->frame >= loop->state_trace_start) {
    std::fprintf(loop->state_trace, "%u,%08x,%04x,%04x,%04x,%04x,%04x,%02x,%02x,%02x\n", loop->frame,
                 digest_crc32(g_ram, kWramSize), g_cpu.A, g_cpu.X, g_cpu.Y, g_cpu.S, g_cpu.D, g_cpu.DB, g_cpu.PB,
                 cpu_pack_p(&g_cpu));
    stage_add(loop, kStageStateTrace, now_s() - t);
  }
}

}  // namespace

// Packs pad 1 into bits 0-11, pad 2 into bits 12-23 and the connection flags into bits 30 and 31.
// For example, 0x800 from pad 1, 0x10 from the second stick and 0x100 from the script give
// 0x10900; with both pads connected the word is 0xC0010900. Script input is added to the player's,
// not put in its place.
uint32_t main_loop_input_word(uint32_t effective12, uint8_t p2_stick, uint32_t script_pad,
                              uint32_t script_connection, bool p1_connected, bool p2_connected) {
  uint32_t word = (effective12 & 0xFFFFFFu) | ((uint32_t)p2_stick << 12);
  word |= script_pad & 0xFFFFFFu;
  if (p1_connected || (script_connection & 1)) word |= 1u << 30;
  if (p2_connected || (script_connection & 2)) word |= 1u << 31;
  return word;
}

void main_loop_setup(MainLoop *loop) {
  // Clears the whole record, so the fields not set below start at zero: run_frames 0 means no
  // limit, and next_rate_check 0 makes the first turn that gets that far look up the display rate.
  std::memset(loop, 0, sizeof *loop);
  loop->running = true;
  loop->exit_reason = "loop ended";
  runahead_set_frame_capture(host_frame_callback, &loop->frame);
  const HostSwitches &sw = host_switches();
  if (const char *v = sw.run_frames.get()) loop->run_frames = (uint32_t)std::strtoul(v, nullptr, 10);
  if (const char *v = sw.state_trace.get()) {
    loop->state_trace = std::fopen(v, "w");
    // A trace file that cannot be opened is logged and the run goes on without a trace.
    if (!loop->state_trace) host_log("could not open state trace file: %s", v);
  }
  loop->state_trace_start = 1;
  if (const char *v = sw.state_trace_start_frame.get()) loop->state_trace_start = (uint32_t)std::strtoul(v, nullptr, 10);
  if (sw.frame_timing.set) {
    loop->timing = (FrameTimingRow *)std::calloc(kFrameTimingRows, sizeof(FrameTimingRow));
    loop->profiling = true;
  }
  if (sw.host_profile.number(0) != 0) loop->profiling = true;
  loop->profile_start_frame = 1;
  if (const char *v = sw.host_profile_start_frame.get()) {
    uint32_t n = (uint32_t)std::strtoul(v, nullptr, 10);
    // Frames count from 1, so a start of 0 or text without a number becomes 1.
    loop->profile_start_frame = n ? n : 1;
  }
  if (loop->profiling) video_set_profile_hook(present_profile_hook);
  loop->selftest_pad_frame = switch_frame(sw.overlay_selftest_pad);
  loop->volume_demo_frame = switch_frame(sw.volume_demo);
  loop->selftest_loadat_frame = switch_frame(sw.overlay_selftest_loadat);
  loop->selftest_frame = switch_frame(sw.overlay_selftest);
  loop->ingame_selftest_frame = switch_frame(sw.ingame_launcher_selftest);
  loop->selftest_last_frame = 0xFFFFFFFFu;
  loop->start_time = host_seconds();
  loop->start_cpu = host_cpu_seconds();
  double target = title_target_rate(video_display_hz());
  // Without a positive target rate for the title, pictures are paced at the guest's own rate.
  loop->target_rate = target > 0 ? target : g_host.sim_rate;
  pacer_reset(&loop->pacer, host_seconds(), g_host.sim_rate, loop->target_rate);
  snes_rewind_configure();
  if (sw.osd_fps.number(0) != 0 || g_config.display_perf_in_title) osd_set_fps_visible(1);
  // Taken as the baseline, so changes made during start-up do not make the first turn flush audio
  // and rebuild the rewind ring.
  loop->state_changes = snes_state_change_count();
  loop->last_paused = g_host_flags.paused != 0;
  state_menu_set_thumb_provider(video_render_thumbnail);
  start_notice_show();
  host_log("entering main loop");
  // Pumping first brings waiting events into the queue, so a quit request left from before the
  // loop is dropped here. A quit signal is kept in its own flag and still counts.
  SDL_PumpEvents();
  SDL_FlushEvent(SDL_QUIT);
}

// One turn handles events and then does at most one thing: idle in pause, wait for the deadline,
// run an overlay, or step a guest frame. The early returns send control back to main_loop_run, so
// the next turn starts with fresh events and a fresh clock.
void main_loop_turn(MainLoop *loop) {
  const TitleDescriptor *d = g_host.descriptor;
  loop->ran_frame_this_turn = false;
  // The profiling window opens at its start frame.
  if (loop->profiling && !loop->profile_open && loop->frame + 1 >= loop->profile_start_frame) {
    // frame + 1 is the frame about to run, so a start frame of 1 opens the window while the
    // counter is still 0.
    loop->profile_open = true;
    loop->profile_start_time = host_seconds();
    loop->profile_first = loop->frame + 1;
  }
  if (loop->profile_open) loop->profile_last = loop->frame + 1;
  // A changed timeline (a state loaded, a rewind): the audio flushed, the
  // rewind ring made afresh.
  uint64_t changes = snes_state_change_count();
  if (changes != loop->state_changes) {
    audio_flush();
    snes_rewind_free();
    snes_rewind_configure();
    loop->state_changes = changes;
  }
  // The crash self-test, when it is due.
  crash_test_tick();
  // Events.
  const double ev0 = now_s();
  handle_events(loop);
  if (!loop->running) return;
  // The self-test pad and the volume demo.
  selftest_pad_tick(loop);
  volume_demo_tick(loop);
  // The event pump's time.
  stage_add(loop, kStageEventPump, now_s() - ev0);
  // The audio device paused and resumed with the game.
  const bool paused = g_host_flags.paused != 0;
  if (paused != loop->last_paused) {
    if (audio_out_device()) audio_out_pause(paused);
    loop->last_paused = paused;
  }
  // Paused with no overlay asked for: wait a little and come back.
  const bool requests = g_host_flags.request_state_menu || g_host_flags.request_rewind || g_host_flags.request_launcher;
  if (paused && !requests) {
    // The pacer is restarted on each paused turn, so the time spent in pause is not owed as guest
    // frames afterwards.
    pacer_reset(&loop->pacer, host_seconds(), g_host.sim_rate, loop->target_rate);
    SDL_Delay(16);
    return;
  }
  // Keyboard directions override the stick.
  if (g_host_pads.key12 & 0xF0u) g_pad_slots[0].stick = 0;
  // 0xF0 holds the four direction bits of pad 1; 0xF0000 is the same group 12 bits higher, for pad
  // 2.
  if (g_host_pads.key12 & 0xF0000u) g_pad_slots[1].stick = 0;
  // Pacing: off while turbo is held or the frame delay is disabled.
  loop->pacing_on = !g_host_flags.turbo_held && !g_config.disable_frame_delay;
  // The title paces presentation only if its hook gives a positive rate when asked with 0.0, and
  // not while turbo or a disabled frame delay has pacing off.
  loop->title_paced = d && d->target_rate_hook && d->target_rate_hook(0.0) > 0.0 && loop->pacing_on;
  // The display rate, looked at four times a second.
  double now = host_seconds();
  if (now >= loop->next_rate_check) {
    double refresh = video_display_hz();
    double target = title_target_rate(refresh);
    loop->target_rate = target > 0 ? target : g_host.sim_rate;
    loop->next_rate_check = now + 0.25;
  }
  // A pacer resync the video or the host asked for.
  bool resync = video_take_pacer_resync();
  if (g_host.pacer_resync) resync = true;
  if (resync) {
    pacer_reset(&loop->pacer, now, g_host.sim_rate, loop->target_rate);
    // Cleared only after the reset, so a request from a moved window, set in handle_events earlier
    // in the turn, is honoured once.
    g_host.pacer_resync = false;
  }
  // Not yet at the deadline: wait for it.
  if (loop->pacing_on && !pacer_deadline_due(&loop->pacer, now)) {
    wait_for_deadline(loop, now);
    return;
  }
  // The keyboard's pads.
  read_keyboard_pads(loop);
  // The overlay self-tests.
  overlay_selftests(loop);
  // The pad word, less the buttons still held from an overlay.
  uint32_t word = state_menu_filter_pad(p1_combined());
  // Drops buttons that have been released. If 0x100 was held when an overlay closed, the game sees
  // 0 while it stays down; one turn that reads it as up clears the bit, and the next press goes
  // through.
  loop->held_mask &= word;
  const uint32_t effective = word & ~loop->held_mask;
  // The in-game launcher, on its gesture or when asked for.
  if (d && d->ingame_launcher) {
    // Evaluated even when a request is already waiting, so that the latch keeps up with the
    // buttons and a held gesture does not fire later.
    bool edge = gesture_edge(&g_launcher_gesture, p1_combined());
    if ((g_host_flags.request_launcher || edge) && !snes_rewind_is_browsing() && !state_menu_is_open()) {
      g_host_flags.request_launcher = 0;
      const char *reason = nullptr;
      ingame_launcher_run(&loop->running, &reason);
      if (!loop->running) {
        loop->exit_reason = reason ? reason : "in-game launcher";
        return;
      }
      return;
    }
    // A request that could not be served because another overlay was active is dropped, not kept
    // for a later turn.
    g_host_flags.request_launcher = 0;
  }
  // The rewind filmstrip, on its gesture or when asked for.
  {
    bool edge = gesture_edge(&g_rewind_gesture, p1_combined());
    bool want = g_host_flags.request_rewind || edge;
    g_host_flags.request_rewind = 0;
    // snes_rewind_begin comes last so that it is tried only when no other overlay is active. If it
    // refuses, the turn carries on towards a guest frame.
    if (want && !snes_rewind_is_browsing() && !state_menu_is_open() && snes_rewind_begin()) {
      g_host_flags.modal_overlay = 1;
      loop->selftest_saw_rewind = true;
      rewind_filmstrip_session(&loop->running);
      g_host_flags.modal_overlay = 0;
      if (!loop->running) loop->exit_reason = "SDL_QUIT event";
      return;
    }
  }
  // The save-state browser.
  state_menu_check_gesture(effective);
  // A request from a key or menu is turned into the Select+R word, so it opens the browser by the
  // same route as the gesture.
  if (g_host_flags.request_state_menu && !state_menu_is_open()) state_menu_check_gesture(0x804);
  g_host_flags.request_state_menu = 0;
  if (state_menu_is_open()) {
    run_state_browser(loop);
    return;
  }
  // The script's step (none while paused); a finished script ends the loop.
  if (paused) return;
  const uint32_t script_pad = script_step();
  // Checked before the guest frame, so a script that has ended does not cause one more frame. Its
  // verdict is copied to g_host for use after the loop.
  if (script_finished()) {
    loop->running = false;
    g_host.script_timed_out = script_timed_out();
    g_host.script_failed = script_failed();
    loop->exit_reason = script_end_reason();
    return;
  }
  // The guest frame and the state trace.
  guest_frame(loop, effective, script_pad);
  loop->ran_frame_this_turn = true;
  // The next deadline, the picture, and the end at QUILLMOOR_RUN_FRAMES.
  now = host_seconds();
  if (loop->pacing_on) {
    bool idle = d && d->idle_predicate ? d->idle_predicate() : false;
    pacer_advance_deadline(&loop->pacer, now, idle, emulation_speed_ratio());
  } else {
    // With pacing off the schedule restarts from now on each frame, so leaving turbo does not
    // begin with a backlog or a long wait.
    pacer_reset(&loop->pacer, now, g_host.sim_rate, loop->target_rate);
  }
  const bool run_frames_reached = loop->run_frames != 0 && loop->frame >= loop->run_frames;
  if (!(g_snes && g_snes->skip_render)) {
    // A title-paced frame that is not due yet is left for wait_for_deadline to present. The last
    // frame of a limited run is presented at once, since no later turn would do it; a frame whose
    // drawing was skipped is not presented here.
    if (!(loop->title_paced && !pacer_present_due(&loop->pacer, now) && !run_frames_reached)) present(loop, now);
  }
  if (run_frames_reached) {
    loop->running = false;
    loop->exit_reason = "RUN_FRAMES reached";
  }
}

void main_loop_run(MainLoop *loop) {
  while (loop->running) main_loop_turn(loop);
}

// Closes the trace, writes the timing table and logs the totals. Both resources are set to null
// once released, so a second call would not release them twice.
void main_loop_reports(MainLoop *loop, double end_time, double end_cpu) {
  if (loop->state_trace) {
    std::fclose(loop->state_trace);
    loop->state_trace = nullptr;
  }
  if (loop->timing) {
    const char *path = host_switches().frame_timing.get();
    static OutputFile out;  // long names kept off the stack
    FILE *f = path && output_file_begin(out, path) ? output_file_stream(out) : nullptr;
    if (!f) {
      output_file_abort(out);
      host_log("could not write frame timing file: %s (%s)", path ? path : "(null)",
               path ? output_file_error() : "no file name");
    } else {
      std::fputs("frame,present_seconds,guest_periods,guest_ms,raster_ms,acquire_ms,compose_ms,present_ms,trace_ms,"
                 "hook_ms,events_ms,wait_ms\n",
                 f);
      for (int i = 0; i < loop->timing_count; i++) {
        const FrameTimingRow &r = loop->timing[i];
        std::fprintf(f, "%u,%.9f,%.6f", r.frame, r.present_seconds, r.guest_periods);
        // Column order: guest, raster, acquire, compose, present, trace, hook,
        // events, wait.
        for (int s = 0; s < 9; s++) std::fprintf(f, ",%.6f", r.stage[s] * 1000.0);
        std::fputc('\n', f);
      }
      // The rows go to the output stream first, and only a successful commit finishes the file; a
      // failed one is logged and the remaining reports still follow.
      if (!output_file_commit(out)) host_log("could not write frame timing file: %s", output_file_error());
    }
    std::free(loop->timing);
    loop->timing = nullptr;
  }
  const double seconds = end_time - loop->start_time;
  host_log("exit: %s after %u frames", loop->exit_reason, loop->frame);
  host_log("video totals: simulations=%u presentations=%llu seconds=%.3f", loop->frame,
           (unsigned long long)loop->presentations, seconds);
  // The CPU time is reported as -1 when either clock reading is negative, instead of a meaningless
  // difference.
  double cpu = (end_cpu >= 0 && loop->start_cpu >= 0) ? end_cpu - loop->start_cpu : -1.0;
  host_log("frame service: implementation=%s seconds=%.9f fps=%.3f cpu_seconds=%.9f", "HLE", seconds,
           seconds > 0 ? loop->frame / seconds : 0.0, cpu);
  if (loop->profile_open) {
    host_log("video profile window: first=%u last=%u seconds=%.6f presentations=%u", loop->profile_first,
             loop->profile_last, end_time - loop->profile_start_time, loop->profile_presentations);
    for (int s = 0; s < kStageCount; s++) {
      const ProfileStageRecord &r = loop->stages[s];
      host_log("video profile: stage=%s count=%u total_ms=%.3f mean_ms=%.3f max_ms=%.3f max_frame=%u",
               kProfileStageNames[s], r.count, r.total * 1000.0, r.count ? r.total * 1000.0 / r.count : 0.0,
               r.max * 1000.0, r.max_frame);
    }
  }
}

// volatile sig_atomic_t is the type a signal handler may write while ordinary code reads it. Zero
// means no signal; a later signal overwrites an earlier one.
volatile sig_atomic_t g_host_quit_signal = 0;

void host_install_quit_signals() {
  struct sigaction sa {};
  sa.sa_handler = quit_signal_handler;
  sigemptyset(&sa.sa_mask);
  // No SA_RESTART: a system call blocked when the signal comes returns
  // (EINTR) instead of being started again, so the loop sees the flag and
  // the program ends with its battery write. SIGQUIT (Ctrl+\) ends it the
  // same way rather than with a core dump and no save.
  sa.sa_flags = 0;
  const int kQuitSignals[] = {SIGHUP, SIGINT, SIGTERM, SIGQUIT};
  for (int s : kQuitSignals) sigaction(s, &sa, nullptr);
  // A file being read when the signal comes stops at its next piece, so the
  // exit (with its battery write) is not held up by a slow or endless file.
  input_file_set_quit_flag(&g_host_quit_signal);
}
