// Whole guest frames per second with a SuperFX cartridge, through the real
// boot and frame driver: a fixture whose GSU program keeps the chip busy the
// whole frame (plotting from the code cache while the CPU polls its status),
// one whose chip draws a band and then stops while the CPU waits for a beam
// line, and a public GSU test ROM's usual load. Reports the speed against the
// console, the GSU and CPU instructions per second and the heap allocations
// made while frames run.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "chips/ppu.h"
#include "coprocessors/gsu.h"
#include "core/aot.h"
#include "core/apu_clock.h"
#include "core/bridge.h"
#include "core/frame.h"
#include "core/sched.h"
#include "core/snes.h"
#include "title/title.h"

#include "bench/bench_machine.h"

namespace {

const GameInfo kInfo = bench_plain_info("gsu_bench");
uint32_t g_pixels[256 * 224];

bool boot(benchmark::State &state, const std::string &path, int render_flags) {
  if (!bench_boot(state, path, &kInfo)) return false;
  if (g_snes->cart.type != kCartSuperFx || !g_snes->cart.coproc) {
    state.SkipWithError("the ROM carries no SuperFX");
    return false;
  }
  ppu_set_output(&g_snes->ppu, g_pixels, 256 * 4, render_flags);
  return true;
}

void run(benchmark::State &state, const std::string &path, int warm_frames, bool picture = true,
         int render_flags = 1) {
  if (!boot(state, path, render_flags)) return;
  for (int i = 0; i < warm_frames; i++) snes_run_frame(0);
  const Gsu *gsu = (const Gsu *)g_snes->cart.coproc;
  const uint64_t alloc_before = g_allocations.load();
  const uint64_t steps_before = interp_step_total;
  const uint64_t gsu_before = gsu->steps;
  int64_t frames = 0;
  for (auto _ : state) {
    snes_run_frame(0);
    if (picture) snes_render_frame_only();
    frames++;
  }
  // Read before the counters below, whose names are allocated.
  const uint64_t allocs = g_allocations.load() - alloc_before;
  state.counters["frames_per_s"] = benchmark::Counter((double)frames, benchmark::Counter::kIsRate);
  state.counters["x_console"] = benchmark::Counter((double)frames / kConsoleFps, benchmark::Counter::kIsRate);
  state.counters["cpu_insn_per_s"] =
      benchmark::Counter((double)(interp_step_total - steps_before), benchmark::Counter::kIsRate);
  state.counters["gsu_insn_per_s"] = benchmark::Counter((double)(gsu->steps - gsu_before), benchmark::Counter::kIsRate);
  state.counters["allocs_per_frame"] = frames ? (double)allocs / (double)frames : 0.0;
}

// The picture made every frame with the fast line renderer (the default
// config.ini's choice); then the CPU pass alone and with the per-pixel one.
void BM_GsuBusyWholeFrame(benchmark::State &state) { run(state, QM_FIXTURE_ROM_DIR "/gsu_busy.sfc", 5); }
void BM_GsuBusyCpuPass(benchmark::State &state) { run(state, QM_FIXTURE_ROM_DIR "/gsu_busy.sfc", 5, false); }
void BM_GsuBusyPerPixelRenderer(benchmark::State &state) {
  run(state, QM_FIXTURE_ROM_DIR "/gsu_busy.sfc", 5, true, 0);
}
// A frame that has the chip draw a band, waits for it and for a beam line,
// then sends the bitmap by DMA: the chip stopped most of the frame and
// caught up at every CPU step.
void BM_BeamGsuWholeFrame(benchmark::State &state) { run(state, QM_FIXTURE_ROM_DIR "/beam_gsu.sfc", 5); }
// A public test ROM from power-on: its test programs, then its idle screen.
void BM_PublicGsuRom(benchmark::State &state) { run(state, shared_rom("CHIP/GSU/GSUTest/FMULT/GSUFMULT.sfc"), 0); }

}  // namespace

BENCHMARK(BM_GsuBusyWholeFrame)->Unit(benchmark::kMicrosecond)->MinTime(2.0);
BENCHMARK(BM_GsuBusyCpuPass)->Unit(benchmark::kMicrosecond)->MinTime(2.0);
BENCHMARK(BM_GsuBusyPerPixelRenderer)->Unit(benchmark::kMicrosecond)->MinTime(2.0);
BENCHMARK(BM_BeamGsuWholeFrame)->Unit(benchmark::kMicrosecond)->MinTime(2.0);
BENCHMARK(BM_PublicGsuRom)->Unit(benchmark::kMicrosecond)->MinTime(2.0);
BENCHMARK_MAIN();
