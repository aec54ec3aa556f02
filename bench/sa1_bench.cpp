// Whole guest frames per second of an SA-1 cartridge that keeps both
// processors busy (the CPU counting in work RAM and reading I-RAM, the SA-1
// multiplying into BW-RAM), through the real boot and frame driver. Reports
// the speed against the console, SA-1 steps per second and the heap
// allocations made while frames run (there should be none).
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <vector>

#include "coprocessors/sa1.h"
#include "core/aot.h"
#include "core/apu_clock.h"
#include "core/frame.h"
#include "core/sched.h"
#include "core/snes.h"
#include "title/title.h"

#include "bench/bench_machine.h"

namespace {

const GameInfo kInfo = bench_plain_info("sa1_bench");

void BM_Sa1BothCpusBusy(benchmark::State &state) {
  if (!bench_boot(state, QM_FIXTURE_ROM_DIR "/sa1_busy.sfc", &kInfo)) return;
  if (g_snes->cart.type != kCartSa1 || !g_snes->cart.coproc) {
    state.SkipWithError("the SA-1 fixture carries no SA-1");
    return;
  }
  for (int i = 0; i < 10; i++) snes_run_frame(0);
  const Sa1 *sa = (const Sa1 *)g_snes->cart.coproc;
  const uint64_t alloc_before = g_allocations.load();
  const uint64_t sa1_before = sa->steps;
  int64_t frames = 0;
  for (auto _ : state) {
    snes_run_frame(0);
    frames++;
  }
  // Read before the counters below, whose names are allocated.
  const uint64_t allocs = g_allocations.load() - alloc_before;
  state.counters["frames_per_s"] = benchmark::Counter((double)frames, benchmark::Counter::kIsRate);
  state.counters["x_console"] = benchmark::Counter((double)frames / kConsoleFps, benchmark::Counter::kIsRate);
  state.counters["sa1_steps_per_s"] = benchmark::Counter((double)(sa->steps - sa1_before), benchmark::Counter::kIsRate);
  state.counters["allocs_per_frame"] =
      frames ? (double)allocs / (double)frames : 0.0;
}

}  // namespace

BENCHMARK(BM_Sa1BothCpusBusy)->Unit(benchmark::kMicrosecond)->MinTime(2.0);
BENCHMARK_MAIN();
