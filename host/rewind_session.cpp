// The rewind filmstrip's modal loop (see rewind_session.h).
#include "host/rewind_session.h"

#include <SDL.h>

#include "host/audio_out.h"
#include "host/commands.h"
#include "host/gamepad.h"
#include "host/host_log.h"
#include "host/main_loop.h"
#include "host/video.h"
#include "host/overlay_loop.h"
#include "snapshots/rewind.h"
#include "snapshots/state_file.h"

namespace {

constexpr uint32_t kPadB = 1u << 0, kPadLeft = 1u << 6, kPadRight = 1u << 7, kPadA = 1u << 8;
// Delay before a held direction starts repeating, then the least gap between repeats.
constexpr uint32_t kHoldFirstMs = 350, kHoldNextMs = 90;

// Player 1's buttons from stick, keyboard and pad, merged so that any of them can drive the
// filmstrip.
uint32_t p1_word() { return g_pad_slots[0].stick | g_host_pads.key12 | g_host_pads.pad12; }

}  // namespace

void filmstrip_pad_reset(FilmstripPad *pad, uint32_t word) {
  *pad = FilmstripPad{};
  // Buttons already down when the filmstrip opens count as old, so they cause no action until
  // released and pressed again.
  pad->previous = word;
}

FilmstripAction filmstrip_pad_step(FilmstripPad *pad, uint32_t word, uint32_t now) {
  // Bits set now but not at the last pump: 0x40 followed by 0x41 leaves 0x01, a fresh B. When
  // several rise together, cancel wins over commit, and commit over a step.
  const uint32_t rising = word & ~pad->previous;
  pad->previous = word;
  FilmstripAction action = kFilmstripNone;
  if (rising & kPadB)
    action = kFilmstripCancel;
  else if (rising & kPadA)
    action = kFilmstripCommit;
  else if ((rising & kPadLeft) && !(word & kPadRight))
    action = kFilmstripOlder;
  else if ((rising & kPadRight) && !(word & kPadLeft))
    action = kFilmstripNewer;
  const bool left = word & kPadLeft, right = word & kPadRight;
  // Both directions held at once count as none.
  const int dir = left == right ? 0 : left ? -1 : 1;
  if (dir == 0) {
    pad->held_dir = 0;
    return action;
  }
  // Also reached without an edge, when the opposite direction is let go; then the delay restarts
  // and no step is made.
  if (dir != pad->held_dir) {
    // The press itself is the rising-edge step.
    pad->held_dir = dir;
    pad->press_time = now;
    pad->last_step = now;
    return action;
  }
  // Unsigned subtraction stays right when the millisecond counter wraps. Pressed at 1000 and
  // polled every 8 ms, the first repeat comes at 1352 and the next at 1448.
  if (action == kFilmstripNone && now - pad->press_time >= kHoldFirstMs && now - pad->last_step >= kHoldNextMs) {
    pad->last_step = now;
    return dir < 0 ? kFilmstripOlder : kFilmstripNewer;
  }
  return action;
}

void filmstrip_apply(FilmstripAction action) {
  switch (action) {
    case kFilmstripOlder: snes_rewind_step(-1); break;
    case kFilmstripNewer: snes_rewind_step(1); break;
    case kFilmstripCommit: snes_rewind_commit(); break;
    case kFilmstripCancel: snes_rewind_cancel(); break;
    default: break;
  }
}

void rewind_filmstrip_on_key(int key) {
  switch (key) {
    case SDLK_RETURN:
    case SDLK_SPACE: snes_rewind_commit(); break;
    case SDLK_ESCAPE: snes_rewind_cancel(); break;
    case SDLK_RIGHT: snes_rewind_step(1); break;
    case SDLK_LEFT: snes_rewind_step(-1); break;
    default: break;
  }
}

namespace {
void filmstrip_key(int key, int repeat) {
  (void)repeat;
  // The repeat flag is ignored, so repeated key events from a held arrow go on scrubbing.
  rewind_filmstrip_on_key(key);
}
}  // namespace

void rewind_filmstrip_session(bool *running) {
  host_log("rewind filmstrip OPEN - guest frozen until it closes (pad B, or Escape; Left/Right scrub, A or Enter commits)");
  g_host_flags.modal_overlay = 1;
  if (audio_out_device()) audio_out_pause(true);
  FilmstripPad pad;
  filmstrip_pad_reset(&pad, p1_word());
  uint32_t pumps = 0;
  // A commit or cancel ends the browsing state, which in turn ends this loop.
  while (snes_rewind_is_browsing() && *running) {
    overlay_pump_events(running, filmstrip_key);
    // Quitting the program cancels, so the session does not end with browsing still open.
    if (!*running) {
      snes_rewind_cancel();
      break;
    }
    overlay_selftest_pad_pump((int)pumps);
    filmstrip_apply(filmstrip_pad_step(&pad, p1_word(), SDL_GetTicks()));
    overlay_present();
    SDL_Delay(8);
    pumps++;
  }
  g_host_flags.modal_overlay = 0;
  audio_flush();
  // Goes back to the user's own pause setting; a game paused before the filmstrip stays silent.
  if (audio_out_device()) audio_out_pause(g_host_flags.paused != 0);
  // A committed snapshot must not empty the ring it came from.
  g_loop.state_changes = snes_state_change_count();
  // Buttons still down at closing, such as the A that committed, are marked as held.
  g_loop.held_mask |= p1_word();
  host_log("rewind filmstrip CLOSED after %u pumps - guest resuming", pumps);
  // Runs after a cancel as well as after a commit.
  host_state_loaded();
}
