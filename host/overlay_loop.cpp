// The modal overlays' presenter, event pump and self-test steps (see
// overlay_loop.h).
#include "host/overlay_loop.h"

#include <SDL.h>

#include <cstdio>

#include "base/output_file.h"
#include "host/commands.h"
#include "host/gamepad.h"
#include "host/host_log.h"
#include "host/host_switches.h"
#include "host/keybinds.h"
#include "host/main_loop.h"
#include "host/video.h"
#include "snapshots/overlay_draw.h"
#include "snapshots/rewind.h"
#include "snapshots/state_browser.h"

namespace {

bool g_dumped[2];  // 0 browser, 1 filmstrip
bool g_dump_refusal_said;  // a dump that cannot be begun is said once
int g_selftest_mode = kSelftestNone;

// Large enough for twice the widest frame the layout allows.
constexpr int kOverlayMaxPixels = 2 * 1024 * 2 * 240;
alignas(64) uint32_t g_compose[kOverlayMaxPixels];

void write_dump(const char *path, const uint32_t *pixels, int w, int h, const char *kind, int index) {
  static OutputFile out;  // long names kept off the stack
  FILE *f = output_file_begin(out, path) ? output_file_stream(out) : nullptr;
  if (!f) {
    output_file_abort(out);
    if (!g_dump_refusal_said)
      std::fprintf(stderr, "[overlay_dump] could not write %s (%s); tried again\n", path, output_file_error());
    g_dump_refusal_said = true;
    return;  // tried again on the next present
  }
  std::fprintf(f, "P6\n%d %d\n255\n", w, h);
  uint8_t row[3 * 2048];
  for (int y = 0; y < h; y++) {
    const uint32_t *in = pixels + (size_t)y * (size_t)w;
    for (int x = 0; x < w; x++) {
      row[3 * x] = (uint8_t)(in[x] >> 16);
      row[3 * x + 1] = (uint8_t)(in[x] >> 8);
      row[3 * x + 2] = (uint8_t)in[x];
    }
    std::fwrite(row, 1, (size_t)3 * (size_t)w, f);
  }
  if (!output_file_commit(out)) {
    std::fprintf(stderr, "[overlay_dump] could not write %s (%s)\n", path, output_file_error());
    return;  // tried again on the next present
  }
  g_dumped[index] = true;
  std::fprintf(stderr, "[overlay_dump] wrote %s (%dx%d, %s)\n", path, w, h, kind);
}

}  // namespace

void overlay_selftest_set_mode(int mode) { g_selftest_mode = mode; }
void overlay_present_reset_for_tests() {
  g_dumped[0] = g_dumped[1] = false;
  g_dump_refusal_said = false;
}

void overlay_output_size(int last_w, int last_h, int *out_w, int *out_h) {
  if (last_w <= 0 || last_h <= 0) {
    last_w = 256;
    last_h = 224;
  }
  *out_w = 2 * last_w;
  *out_h = 2 * last_h;
}

void overlay_compose(uint32_t *out, int pitch_bytes, int out_w, int out_h, const uint32_t *frame, int frame_w,
                     int frame_h, const uint32_t *browser, int browser_w, int browser_h,
                     const uint32_t *filmstrip, int strip_w, int strip_h) {
  if (frame && frame_w > 0 && frame_h > 0) {
    overlay_copy_scaled(out, pitch_bytes, out_w, out_h, frame, frame_w * 4, frame_w, frame_h);
  } else {
    for (int y = 0; y < out_h; y++) {
      uint32_t *row = reinterpret_cast<uint32_t *>(reinterpret_cast<uint8_t *>(out) + (ptrdiff_t)y * pitch_bytes);
      for (int x = 0; x < out_w; x++) row[x] = 0;
    }
  }
  if (browser) {
    overlay_blit_fit(out, pitch_bytes, out_w, out_h, browser, browser_w, browser_h);
  } else if (filmstrip) {
    const int game_h = frame && frame_h > 0 ? frame_h : out_h / 2;
    const int h = 176 <= game_h ? 176 : out_h / 3;
    overlay_blit_scaled(out, pitch_bytes, out_w, out_h, filmstrip, strip_w, strip_h, 0, out_h - h, out_w, h);
  }
}

void overlay_present() {
  const uint32_t *browser = nullptr, *strip = nullptr;
  int bw = 0, bh = 0, sw = 0, sh = 0;
  if (!state_menu_image(&browser, &bw, &bh)) {
    browser = nullptr;
    if (!snes_rewind_filmstrip(&strip, &sw, &sh)) strip = nullptr;
  }
  int fw = 0, fh = 0;
  const uint32_t *frame = video_last_frame(&fw, &fh);
  if (fw <= 0 || fh <= 0) frame = nullptr;
  int w = 0, h = 0;
  overlay_output_size(fw, fh, &w, &h);
  if ((long)w * h > kOverlayMaxPixels) return;
  uint32_t *surface = nullptr;
  int surface_pitch = 0;
  if (!g_video_ops.begin_frame) return;
  g_video_ops.begin_frame(w, h, &surface, &surface_pitch);
  if (!surface) {
    g_video_ops.end_frame();
    return;
  }
  // Composed in one packed picture, so the dump sees exactly what is shown.
  overlay_compose(g_compose, w * 4, w, h, frame, fw, fh, browser, bw, bh, strip, sw, sh);
  // Messages go over the browser's footer, below its three cards: the
  // cards' titles, dates and reasons stay in sight.
  const int osd_top = browser ? video_osd_top_below(w, h, bw, bh, kBrowserFooterTop) : -1;
  video_draw_osd_images_at(g_compose, w * 4, w, h, w < 512 ? 2 : 1, osd_top);
  const int kind = browser ? 0 : strip ? 1 : -1;
  if (kind >= 0 && !g_dumped[kind]) {
    const char *path = (kind == 0 ? host_switches().overlay_dump : host_switches().rewind_dump).get();
    if (path && *path && w <= 2048)
      write_dump(path, g_compose, w, h, kind == 0 ? "save-state browser" : "rewind filmstrip", kind);
  }
  for (int y = 0; y < h; y++) {
    uint32_t *row = reinterpret_cast<uint32_t *>(reinterpret_cast<uint8_t *>(surface) + (ptrdiff_t)y * surface_pitch);
    const uint32_t *in = g_compose + (size_t)y * (size_t)w;
    for (int x = 0; x < w; x++) row[x] = in[x];
  }
  g_video_ops.end_frame();
}

void overlay_pump_events(bool *running, OverlayKeyFn on_key) {
  // The overlay reads the pad word once per pump, after this drain: a pad
  // key pressed and let go within one drain (a quick tap, or a slow pump)
  // would never show in it. Such a release ends the drain and stays first
  // in the queue for the next one (or for the main loop once the overlay
  // has closed).
  uint32_t pressed_now = 0;  // pad commands 1 to 12 pressed in this drain
  SDL_PumpEvents();
  SDL_Event ev;
  bool closed = false;
  while (!closed && SDL_PeepEvents(&ev, 1, SDL_PEEKEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) == 1) {
    if (ev.type == SDL_KEYUP) {
      const int cmd = keymap_lookup(ev.key.keysym.sym, ev.key.keysym.mod);
      if (cmd >= 1 && cmd <= 12 && (pressed_now & (1u << cmd))) break;
    }
    if (SDL_PeepEvents(&ev, 1, SDL_GETEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) != 1) break;
    if (input_handle_pad_event(&ev)) continue;
    switch (ev.type) {
      case SDL_QUIT:
        if (running) *running = false;
        break;
      case SDL_KEYDOWN: {
        const int repeat = ev.key.repeat ? 1 : 0;
        if (on_key == state_menu_on_key) {
          // The browser is driven by the pad word; bound pad keys press it.
          const int cmd = keymap_lookup(ev.key.keysym.sym, ev.key.keysym.mod);
          if (cmd >= 1 && cmd <= 12) {
            host_command(cmd, true);
            pressed_now |= 1u << cmd;
          }
        }
        const bool open = state_menu_is_open() || snes_rewind_is_browsing();
        if (on_key) on_key((int)ev.key.keysym.sym, repeat);
        // A key that closed the overlay ends the drain: the keys typed after
        // it (another hotkey, a reopening) are the main loop's, which this
        // pump would take and drop.
        if (open && !state_menu_is_open() && !snes_rewind_is_browsing()) closed = true;
        break;
      }
      case SDL_KEYUP: {
        const int cmd = keymap_lookup(ev.key.keysym.sym, ev.key.keysym.mod);
        if (cmd) host_command(cmd, false);
        break;
      }
      default:
        break;
    }
  }
  // A quit signal ends a frozen program the way it ends a running one.
  if (g_host_quit_signal && running) *running = false;
}

void overlay_selftest_pad_pump(int pump) {
  if (!selftest_pad() || g_selftest_mode == kSelftestNone) return;
  const bool browser = g_selftest_mode == kSelftestBrowser;
  switch (pump) {
    case 0:
      if (browser)
        g_loop.selftest_saw_browser = true;
      else
        g_loop.selftest_saw_rewind = true;
      break;
    case 2:
      selftest_pad_release_all();
      break;
    case 6:
      selftest_pad_set_button(browser ? SDL_CONTROLLER_BUTTON_DPAD_DOWN : SDL_CONTROLLER_BUTTON_DPAD_LEFT, true);
      break;
    case 9:
      selftest_pad_set_button(browser ? SDL_CONTROLLER_BUTTON_DPAD_DOWN : SDL_CONTROLLER_BUTTON_DPAD_LEFT, false);
      break;
    case 14:
      selftest_pad_set_button(SDL_CONTROLLER_BUTTON_A, true);
      break;
    case 40:
      std::fprintf(stderr, "[overlay_selftest_pad] FAIL: %s did not close from the pad within 40 pumps\n",
                   browser ? "save-state browser" : "rewind");
      g_loop.selftest_failed = true;
      if (browser)
        state_menu_close();
      else
        snes_rewind_cancel();
      break;
    default:
      break;
  }
}

void overlay_selftest_pad_release() { selftest_pad_release_all(); }
