// Run-ahead: after the real frame the machine is snapshotted, runs up to
// four more frames on the same input to show their picture, and is rolled
// back. The speculative frames are muted and their samples dropped.
#include <cstdio>
#include <cstdlib>

#include "core/apu_clock.h"
#include "core/cpu_state.h"
#include "core/frame.h"
#include "core/snes.h"
#include "snapshots/snapshot_switches.h"
#include "snapshots/rollback.h"
#include "snapshots/runahead.h"
#include "title/title.h"

namespace {

int g_frames;
uint8_t *g_buffer;
size_t g_buffer_size;
RunaheadCaptureFn g_capture;
void *g_capture_context;
int g_refusals;
bool runahead_notice_shown;

int clamp_frames(int n) { return n < 0 ? 0 : n > RUNAHEAD_MAX_FRAMES ? RUNAHEAD_MAX_FRAMES : n; }

void set_frames(int n) {
  n = clamp_frames(n);
  if (n == g_frames) return;
  g_frames = n;
  std::fprintf(stderr, "[runahead] %d frame(s)%s\n", n, n == 0 ? " (off)" : "");
}

void capture(int final_frame) {
  if (g_capture) g_capture(g_capture_context, final_frame);
}

}  // namespace

int runahead_frames() { return g_frames; }

bool runahead_active() { return g_frames >= 1 && g_snes != nullptr; }

void runahead_init_from_env() {
  const char *v = snapshot_switches().runahead.get();
  if (v && *v) set_frames(std::atoi(v));
}

void runahead_set_frames(int frames) { set_frames(frames); }

void runahead_set_frame_capture(RunaheadCaptureFn fn, void *context) {
  g_capture = fn;
  g_capture_context = context;
}

int runahead_run_frame(uint32_t input) {
  if (g_frames == 0 || !g_snes) return 0;
  if (!g_capture) {
    if (!runahead_notice_shown) {
      std::fprintf(stderr, "[runahead] host provided no frame capture; disabling run-ahead\n");
      runahead_notice_shown = true;
    }
    g_frames = 0;
    return 0;
  }
  snes_run_frame((int32_t)input);
  if (g_game_info && g_game_info->snapshot_extra_size && g_game_info->snapshot_extra_size() == 0) {
    if (++g_refusals >= RUNAHEAD_REFUSAL_LIMIT) {
      std::fprintf(stderr,
                   "[runahead] this build cannot rewind the game's execution position; disabling run-ahead\n");
      g_frames = 0;
    }
    capture(1);
    return 1;
  }
  g_refusals = 0;
  const size_t bound = snes_snapshot_size_bound();
  if (bound == 0 || !g_buffer || g_buffer_size < bound) {
    uint8_t *grown = bound ? static_cast<uint8_t *>(std::realloc(g_buffer, bound)) : nullptr;
    if (!grown) {
      if (!runahead_notice_shown) {
        std::fprintf(stderr, "[runahead] no snapshot buffer; running normally\n");
        runahead_notice_shown = true;
      }
      capture(1);
      return 1;
    }
    g_buffer = grown;
    g_buffer_size = bound;
    std::fprintf(stderr, "[runahead] snapshot buffer is %zu bytes\n", bound);
  }
  // The real frame is not the one shown (the last look-ahead frame is): its
  // picture pass runs undrawn.
  const uint8_t skip_render = g_snes->skip_render;
  g_snes->skip_render = 1;
  capture(0);
  g_snes->skip_render = skip_render;
  const size_t n = snes_snapshot_save(g_buffer, g_buffer_size);
  if (n == 0) {
    capture(1);
    return 1;
  }
  const uint32_t frame = frame_counter;
  const uint32_t ring = dsp_ring_write_index_get();
  snes_set_speculative(true);
  for (int i = 1; i <= g_frames; i++) {
    g_snes->skip_render = i < g_frames ? 1 : 0;
    snes_run_frame((int32_t)input);
    // The frames before the shown one run their picture pass undrawn: the
    // shown frame reads what it leaves (the palette and registers HDMA
    // wrote, the sprite flags).
    if (i < g_frames && g_game_info && g_game_info->render_frame) g_game_info->render_frame();
  }
  g_snes->skip_render = skip_render;
  capture(1);
  dsp_ring_write_index_set(ring);
  if (!snes_snapshot_load(g_buffer, n)) {
    std::fprintf(stderr,
                 "[runahead] rollback load FAILED; disabling run-ahead (the guest has advanced %d extra "
                 "frame(s))\n",
                 g_frames);
    g_frames = 0;
  }
  frame_counter = frame;
  g_snes->skip_render = skip_render;
  snes_set_speculative(false);
  return 1;
}

void runahead_free() {
  std::free(g_buffer);
  g_buffer = nullptr;
  g_buffer_size = 0;
}

void runahead_reset_for_tests() {
  g_frames = 0;
  g_refusals = 0;
  runahead_notice_shown = false;
  g_capture = nullptr;
  g_capture_context = nullptr;
}
