// Whole guest frames per second of a CPU-heavy fixture ROM (a busy loop that
// keeps changing work RAM, with NMI every frame) through the real boot and
// frame driver, the scheduler and the interpreter bridge. The picture pass
// is off in the main figure; a second figure adds it. Also reports the speed
// against the console (60.0988 frames a second) and the heap allocations
// made while frames run (there should be none), and the guest instructions
// interpreted per second.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "chips/ppu.h"
#include "core/aot.h"
#include "core/apu_clock.h"
#include "core/bridge.h"
#include "core/frame.h"
#include "core/sched.h"
#include "core/snes.h"
#include "title/title.h"

#include "bench/bench_machine.h"

namespace {

const GameInfo kInfo = bench_plain_info("frame_bench");
uint32_t g_pixels[256 * 224];

bool boot(benchmark::State &state, const char *path = QM_FIXTURE_ROM_DIR "/sched_native.sfc",
          int render_flags = 0) {
  if (!bench_boot(state, path, &kInfo)) return false;
  ppu_set_output(&g_snes->ppu, g_pixels, 256 * 4, render_flags);
  for (int i = 0; i < 10; i++) snes_run_frame(0);  // past the boot
  return true;
}

void run(benchmark::State &state, bool picture, const char *path = QM_FIXTURE_ROM_DIR "/sched_native.sfc",
         int render_flags = 0) {
  if (!boot(state, path, render_flags)) return;
  const uint64_t alloc_before = g_allocations.load();
  const uint64_t steps_before = interp_step_total;
  int64_t frames = 0;
  for (auto _ : state) {
    snes_run_frame(0);
    if (picture) snes_render_frame_only();
    frames++;
  }
  state.counters["frames_per_s"] = benchmark::Counter((double)frames, benchmark::Counter::kIsRate);
  state.counters["x_console"] =
      benchmark::Counter((double)frames / kConsoleFps, benchmark::Counter::kIsRate);
  state.counters["guest_insn_per_s"] =
      benchmark::Counter((double)(interp_step_total - steps_before), benchmark::Counter::kIsRate);
  state.counters["allocs_per_frame"] =
      frames ? (double)(g_allocations.load() - alloc_before) / (double)frames : 0.0;
}

void BM_FrameCpuPass(benchmark::State &state) { run(state, false); }
void BM_FrameWithPicturePass(benchmark::State &state) { run(state, true); }
// The whole machine on a public PPU test ROM (HDMA-driven windows), with the
// picture made every frame.
void BM_PublicPpuRomWithPicturePass(benchmark::State &state) {
  const std::string path = shared_rom("PPU/Window/WindowHDMA/WindowHDMA.sfc");
  run(state, true, path.c_str());
}
// The same with the fast line renderer, which the default config.ini selects.
void BM_PublicPpuRomWithPicturePassFastRenderer(benchmark::State &state) {
  const std::string path = shared_rom("PPU/Window/WindowHDMA/WindowHDMA.sfc");
  run(state, true, path.c_str(), 1);
}

}  // namespace

BENCHMARK(BM_FrameCpuPass)->Unit(benchmark::kMicrosecond)->MinTime(2.0);
BENCHMARK(BM_FrameWithPicturePass)->Unit(benchmark::kMicrosecond)->MinTime(2.0);
BENCHMARK(BM_PublicPpuRomWithPicturePass)->Unit(benchmark::kMicrosecond)->MinTime(2.0);
BENCHMARK(BM_PublicPpuRomWithPicturePassFastRenderer)->Unit(benchmark::kMicrosecond)->MinTime(2.0);
BENCHMARK_MAIN();
