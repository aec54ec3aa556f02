// The overlays' per-pump work: a full redraw of the state browser's canvas
// (what a key press costs), the composed overlay picture over the last frame
// at twice its size, and the OSD's per-frame status update and blit.
#include <benchmark/benchmark.h>

#include <vector>

#include "host/overlay_loop.h"
#include "snapshots/osd.h"
#include "snapshots/overlay_draw.h"
#include "snapshots/state_browser.h"

static void BM_BrowserRedraw(benchmark::State &state) {
  state_browser_reset();
  state_menu_check_gesture(kBrowserChord);
  for (auto _ : state) {
    state_menu_move(1);
    const uint32_t *p = nullptr;
    int w = 0, h = 0;
    state_menu_image(&p, &w, &h);
    benchmark::DoNotOptimize(p);
  }
  state_browser_reset();
}
BENCHMARK(BM_BrowserRedraw)->Unit(benchmark::kMicrosecond);

static void BM_OverlayCompose(benchmark::State &state) {
  std::vector<uint32_t> frame(256 * 224, 0x00336699u), canvas(512 * 448, 0xFF0F1118u), out(512 * 448);
  for (auto _ : state) {
    overlay_compose(out.data(), 512 * 4, 512, 448, frame.data(), 256, 224, canvas.data(), 512, 448, nullptr, 0, 0);
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_OverlayCompose)->Unit(benchmark::kMicrosecond);

static void BM_OsdFrame(benchmark::State &state) {
  osd_reset();
  osd_set_fps_visible(1);
  osd_toast("Slot 3 saved", 1000000);
  std::vector<uint32_t> frame(256 * 224, 0xFF000000u);
  for (auto _ : state) {
    osd_fps_tick();
    const uint32_t *p = nullptr;
    int w = 0, h = 0;
    if (osd_image(&p, &w, &h)) overlay_blit_scaled(frame.data(), 256 * 4, 256, 224, p, w, h, 2, 2, w / 2, h / 2);
    benchmark::DoNotOptimize(frame.data());
  }
  osd_reset();
}
BENCHMARK(BM_OsdFrame)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
