// What the sound unit costs the interpreter bridge, measured so that a busy
// machine disturbs both sides alike: blocks of scheduled slices of the
// fixture ROM bridge_bench run with the APU on and off in turn in one
// process, each block timed in the thread's CPU time; the figure is the
// median of the blocks' speed ratios (with the APU over without it). The
// first form keeps the machine as bridge_bench builds it (the sound unit
// never reset: the SPC700 runs through zeroed RAM and the S-DSP's voices
// are stopped); the second resets the sound unit first, so the SPC700 waits
// in the boot ROM for the CPU and the S-DSP is silent.
//
// BM_FramesFixed runs a fixed number of whole frames of a fixture ROM (short
// enough for callgrind) and reports frames per second.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "bench/bench_machine.h"
#include "bench/bench_rom.h"
#include "chips/apu/apu.h"
#include "chips/ppu.h"
#include "core/bridge.h"
#include "core/bridge_internal.h"
#include "core/bus.h"
#include "core/cart.h"
#include "core/cpu_state.h"
#include "core/runtime.h"

namespace {

double thread_seconds() {
  timespec t;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return (double)t.tv_sec + (double)t.tv_nsec * 1e-9;
}

Snes *build_bridge_machine(benchmark::State &state) {
  unsetenv("QUILLMOOR_INTERP_NOAPU");
  Snes *s = bench_bridge_machine(state);
  if (s) aot_set_module(nullptr);
  return s;
}

void bridge_share(benchmark::State &state, bool reset_apu) {
  Snes *s = build_bridge_machine(state);
  if (!s) return;
  if (reset_apu) apu_reset(&s->apu);
  uint32_t pc = 0x008000;
  constexpr uint64_t kSlice = 8 * 1364;
  constexpr int kBlock = 200;
  std::vector<double> ratios;
  double spent_total[2] = {0, 0};
  uint64_t steps_total[2] = {0, 0};
  for (auto _ : state) {
    double rate[2];
    for (int apu = 1; apu >= 0; apu--) {
      interp_step_cap();  // the switches are loaded
      g_bridge_sw.noapu = apu == 0;
      const uint64_t s0 = interp_step_total;
      const double t0 = thread_seconds();
      for (int i = 0; i < kBlock; i++) {
        interp_set_deadline(g_cpu.master_cycles + kSlice);
        interp_run_scheduled(&g_cpu, pc);
        interp_set_deadline(0);
        pc = interp_resume_pc();
      }
      const double spent = thread_seconds() - t0;
      const uint64_t steps = interp_step_total - s0;
      spent_total[apu] += spent;
      steps_total[apu] += steps;
      rate[apu] = spent > 0 ? (double)steps / spent : 0;
    }
    if (rate[0] > 0) ratios.push_back(rate[1] / rate[0]);
  }
  g_bridge_sw.noapu = false;
  std::sort(ratios.begin(), ratios.end());
  state.counters["apu_over_noapu"] = ratios.empty() ? 0 : ratios[ratios.size() / 2];
  state.counters["apu_insn/s"] = spent_total[1] > 0 ? steps_total[1] / spent_total[1] : 0;
  state.counters["noapu_insn/s"] = spent_total[0] > 0 ? steps_total[0] / spent_total[0] : 0;
  bench_free_bridge_machine(s);
}

void BM_BridgeApuShare(benchmark::State &state) { bridge_share(state, false); }
void BM_BridgeApuShareBootRom(benchmark::State &state) { bridge_share(state, true); }

const GameInfo kInfo = bench_plain_info("apu_share_bench");
uint32_t g_pixels[256 * 224];

void frames_fixed(benchmark::State &state, const char *rom, bool picture) {
  if (!bench_boot(state, std::string(QM_FIXTURE_ROM_DIR) + "/" + rom, &kInfo)) return;
  ppu_set_output(&g_snes->ppu, g_pixels, 256 * 4, kPpuRenderFast);
  for (int i = 0; i < 10; i++) snes_run_frame(0);
  constexpr int kFrames = 60;
  int64_t frames = 0;
  for (auto _ : state) {
    for (int i = 0; i < kFrames; i++) {
      snes_run_frame(0);
      if (picture) snes_render_frame_only();
    }
    frames += kFrames;
  }
  state.counters["frames_per_s"] = benchmark::Counter((double)frames, benchmark::Counter::kIsRate);
  state.counters["x_console"] = benchmark::Counter((double)frames / kConsoleFps, benchmark::Counter::kIsRate);
}

void BM_FramesFixedCpuPass(benchmark::State &state) { frames_fixed(state, "sched_native.sfc", false); }
void BM_FramesFixedGame(benchmark::State &state) { frames_fixed(state, "game_mode7.sfc", true); }

}  // namespace

BENCHMARK(BM_BridgeApuShare)->Unit(benchmark::kMillisecond)->MinTime(3.0);
BENCHMARK(BM_BridgeApuShareBootRom)->Unit(benchmark::kMillisecond)->MinTime(3.0);
BENCHMARK(BM_FramesFixedCpuPass)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FramesFixedGame)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
