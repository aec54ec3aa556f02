// Renders a busy frame (four BG layers, 128 sprites, windows and colour
// math) with each renderer, and a busy mode-7 frame (rotated and scaled
// plane, 128 sprites, colour window and colour math). The interleaved figure
// renders the mode-7 frame with each renderer in turn, so a loaded machine
// disturbs both alike, and reports their speed ratio and whether the frames
// are the same.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <ctime>
#include <random>
#include <vector>

#include "chips/ppu.h"

namespace {

// Fills a PPU with repeatable random memory and fixed register values, then times whole frames
// drawn from it. The fixed seed gives each benchmark the same scene, so their figures can be
// compared. The mode-7 scene is this one with registers overwritten, and the renderer is chosen by
// the flags passed with the output buffer. Each benchmark creates its own PPU and destroys it at
// the end.
Ppu *busy_ppu(bool margins) {
  Ppu *p = ppu_create();
  ppu_reset(p);
  std::mt19937 rng(1234);
  for (auto &w : p->vram) w = uint16_t(rng());
  for (auto &c : p->cgram) c = uint16_t(rng() & 0x7FFF);
  // 128 sprites spread over the picture, mixed sizes and priorities.
  for (int k = 0; k < 128; k++) {
    // X runs from -16 to 271, but only its low eight bits are stored here: -16 becomes 0xF0. The
    // ninth bit and the size come from the random high table below, so some sprites land off the
    // picture.
    int x = int(rng() % 288) - 16, y = int(rng() % 224);
    p->oam_low[2 * k] = uint16_t((x & 0xFF) | (y << 8));
    p->oam_low[2 * k + 1] = uint16_t(rng());
  }
  for (auto &h : p->oam_high_table) h = uint8_t(rng());
  // Offsets from $2100, written in order. Scroll registers take two writes, low byte first: 0x27
  // then 0x01 sets 0x0127, so the pairs must keep their order.
  const uint8_t regs[][2] = {
      {0x00, 0x0F}, {0x01, 0x02}, {0x05, 0x00}, {0x07, 0x11}, {0x08, 0x21}, {0x09, 0x31}, {0x0A, 0x41},
      {0x0B, 0x00}, {0x0C, 0x44}, {0x0D, 0x13}, {0x0D, 0x00}, {0x0F, 0x27}, {0x0F, 0x01},
      {0x2C, 0x1F}, {0x2D, 0x06}, {0x2E, 0x11}, {0x2F, 0x02},
      {0x26, 0x20}, {0x27, 0xC0}, {0x28, 0x60}, {0x29, 0xF0}, {0x23, 0x23}, {0x24, 0x08}, {0x25, 0x32},
      {0x2A, 0x01}, {0x2B, 0x01}, {0x30, 0x12}, {0x31, 0x5F}, {0x32, 0xE4},
  };
  for (const auto &r : regs) ppu_write(p, r[0], r[1]);
  if (margins) ppu_set_ws_symmetric(p, 64);
  return p;
}

Ppu *busy_mode7_ppu() {
  Ppu *p = busy_ppu(false);
  // Matrix values are 8.8 fixed point: A and D are 0x00D4 (212/256), B is 0x008E (142/256) and C
  // is 0xFF72 (-142/256), a turn of about 34 degrees. The centre 384,384 less the scroll 256,272
  // puts the pivot at 128,112, the middle of the picture.
  const uint8_t regs[][2] = {
      {0x05, 0x07}, {0x1A, 0x00}, {0x1B, 0xD4}, {0x1B, 0x00}, {0x1C, 0x8E}, {0x1C, 0x00}, {0x1D, 0x72},
      {0x1D, 0xFF}, {0x1E, 0xD4}, {0x1E, 0x00}, {0x1F, 0x80}, {0x1F, 0x01}, {0x20, 0x80}, {0x20, 0x01},
      {0x0D, 0x00}, {0x0D, 0x01}, {0x0E, 0x10}, {0x0E, 0x01}, {0x2C, 0x11}, {0x2D, 0x00}, {0x2E, 0x00},
      {0x25, 0x20}, {0x26, 0x30}, {0x27, 0xD0}, {0x30, 0x10}, {0x31, 0x31}, {0x32, 0x4C}, {0x01, 0x03},
  };
  for (const auto &r : regs) ppu_write(p, r[0], r[1]);
  return p;
}

void render_frame(Ppu *p) {
  // Lines go in beam order; the console's picture lines are 1 to 224.
  ppu_run_line(p, 0);
  for (int n = 1; n <= 224; n++) ppu_run_line(p, n);
}

void run(benchmark::State &state, uint32_t flags, bool margins) {
  Ppu *p = busy_ppu(margins);
  // The pitch below follows `margin_max`, so 800 pixels a row leaves room for margins up to 272 on
  // each side.
  std::vector<uint32_t> fb(800 * 240);
  ppu_set_output(p, fb.data(), (256 + 2 * p->margin_max) * 4, flags);
  for (auto _ : state) {
    render_frame(p);
    benchmark::DoNotOptimize(fb.data());
  }
  state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
  ppu_destroy(p);
}

double thread_seconds() {
  timespec t;
  // CPU time of this thread alone, so time spent waiting for a processor is not counted.
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

void run_mode7(benchmark::State &state, uint32_t flags) {
  Ppu *p = busy_mode7_ppu();
  std::vector<uint32_t> fb(256 * 240);
  ppu_set_output(p, fb.data(), 256 * 4, flags);
  for (auto _ : state) {
    render_frame(p);
    benchmark::DoNotOptimize(fb.data());
  }
  state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
  ppu_destroy(p);
}

// Index 0 is the per-pixel renderer and 1 the fast one, both drawing from one PPU into separate
// buffers.
void BM_Mode7RendererRatio(benchmark::State &state) {
  Ppu *p = busy_mode7_ppu();
  std::vector<uint32_t> fb[2] = {std::vector<uint32_t>(256 * 240), std::vector<uint32_t>(256 * 240)};
  std::vector<double> ratios;
  double spent_total[2] = {0, 0};
  bool same = true;
  for (auto _ : state) {
    double spent[2];
    for (int r = 0; r < 2; r++) {
      ppu_set_output(p, fb[r].data(), 256 * 4, r ? (unsigned)kPpuRenderFast : 0u);
      const double t0 = thread_seconds();
      for (int i = 0; i < 4; i++) render_frame(p);
      spent[r] = thread_seconds() - t0;
      spent_total[r] += spent[r];
    }
    // One differing round keeps this false for the rest of the run.
    same = same && fb[0] == fb[1];
    // A ratio above 1 means the fast renderer won: 8 ms against 2 ms gives 4. A round too short
    // for the clock to move is left out.
    if (spent[1] > 0) ratios.push_back(spent[0] / spent[1]);
  }
  std::sort(ratios.begin(), ratios.end());
  // The median, so a few disturbed rounds hardly move it; with four ratios it is the third.
  state.counters["fast_x_per_pixel"] = ratios.empty() ? 0 : ratios[ratios.size() / 2];
  // Each iteration draws four frames per renderer.
  state.counters["per_pixel_us_per_frame"] = spent_total[0] * 1e6 / double(4 * state.iterations());
  state.counters["fast_us_per_frame"] = spent_total[1] * 1e6 / double(4 * state.iterations());
  state.counters["same_pixels"] = same ? 1 : 0;
  ppu_destroy(p);
}

void BM_FastRenderer(benchmark::State &state) { run(state, kPpuRenderFast, false); }
void BM_FastRendererMode7(benchmark::State &state) { run_mode7(state, kPpuRenderFast); }
void BM_PerPixelRendererMode7(benchmark::State &state) { run_mode7(state, 0); }
void BM_PerPixelRenderer(benchmark::State &state) { run(state, 0, false); }
void BM_FastRendererMargins64(benchmark::State &state) { run(state, kPpuRenderFast, true); }
void BM_PerPixelRendererMargins64(benchmark::State &state) { run(state, 0, true); }

}  // namespace

BENCHMARK(BM_FastRenderer)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PerPixelRenderer)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FastRendererMargins64)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PerPixelRendererMargins64)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FastRendererMode7)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PerPixelRendererMode7)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Mode7RendererRatio)->Unit(benchmark::kMillisecond)->MinTime(2.0);

BENCHMARK_MAIN();
