// Bridge speed: the fixture ROM bridge_bench's main loop run in scheduled
// slices of eight scan lines through the interpreter bridge on the whole
// machine (bus, machine catch-up, APU batches, detectors, rings). Reports
// guest instructions and master cycles per second and the speed against the
// console (21,477,272 master cycles per second). The second form switches
// the APU off to show the bridge's own cost.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/bench_rom.h"
#include "chips/apu/apu.h"
#include "core/aot.h"
#include "core/apu_clock.h"
#include "core/bridge.h"
#include "core/bus.h"
#include "core/cart.h"
#include "core/cpu_state.h"
#include "core/interp_cpu.h"
#include "core/runtime.h"
#include "core/snes.h"

namespace {

Snes *build_machine(benchmark::State &state) { return bench_bridge_machine(state); }
void free_machine(Snes *s) { bench_free_bridge_machine(s); }

// 2000 scheduled slices of 8 lines from `pc` per iteration, with the
// figures: steps (for instruction counts per step under callgrind), rates.
void run_slices(benchmark::State &state, uint32_t pc) {
  constexpr uint64_t kSlice = 8 * 1364;
  constexpr int kSlices = 2000;
  uint64_t steps = 0, master = 0;
  for (auto _ : state) {
    const uint64_t s0 = interp_step_total, m0 = g_cpu.master_cycles;
    for (int i = 0; i < kSlices; i++) {
      interp_set_deadline(g_cpu.master_cycles + kSlice);
      interp_run_scheduled(&g_cpu, pc);
      interp_set_deadline(0);
      pc = interp_resume_pc();
    }
    steps += interp_step_total - s0;
    master += g_cpu.master_cycles - m0;
  }
  state.SetItemsProcessed((int64_t)steps);
  state.counters["insn/s"] = benchmark::Counter((double)steps, benchmark::Counter::kIsRate);
  state.counters["master/s"] = benchmark::Counter((double)master, benchmark::Counter::kIsRate);
  state.counters["x_console"] = benchmark::Counter((double)master / 21477272.0, benchmark::Counter::kIsRate);
  state.counters["steps"] = (double)steps;  // for instruction counts per step under callgrind
}

void run(benchmark::State &state, bool apu) {
  if (apu)
    unsetenv("QUILLMOOR_INTERP_NOAPU");
  else
    setenv("QUILLMOOR_INTERP_NOAPU", "1", 1);
  Snes *s = build_machine(state);
  if (!s) return;
  aot_set_module(nullptr);
  run_slices(state, 0x008000);
  free_machine(s);
  unsetenv("QUILLMOOR_INTERP_NOAPU");
}

// The same loop on the bare interpreter core with the machine's bus as its
// callbacks and no clock or catch-up: the floor the bridge adds to.
uint8_t bare_read8(void *, uint32_t a) { return cpu_read8(&g_cpu, (uint8_t)(a >> 16), (uint16_t)a); }
void bare_write8(void *, uint32_t a, uint8_t v) { cpu_write8(&g_cpu, (uint8_t)(a >> 16), (uint16_t)a, v); }

void BM_BareInterpOnMachineBus(benchmark::State &state) {
  Snes *s = build_machine(state);
  if (!s) return;
  InterpCpu cpu{};
  cpu.context = nullptr;
  cpu.read8 = bare_read8;
  cpu.write8 = bare_write8;
  interp_reset(&cpu);
  constexpr int kSteps = 1 << 20;
  uint64_t steps = 0;
  for (auto _ : state) {
    for (int i = 0; i < kSteps; i++) interp_step(&cpu);
    steps += kSteps;
  }
  state.SetItemsProcessed((int64_t)steps);
  state.counters["insn/s"] = benchmark::Counter((double)steps, benchmark::Counter::kIsRate);
  state.counters["steps"] = (double)steps;
  free_machine(s);
}

// The two above in one process, alternately, so that both see the same
// machine load: the bridge without the APU (its own cost) against the bare
// core, on the same program and bus. Reports bridge/bare speed.
void BM_BridgeAgainstBareCore(benchmark::State &state) {
  setenv("QUILLMOOR_INTERP_NOAPU", "1", 1);
  Snes *s = build_machine(state);
  if (!s) return;
  aot_set_module(nullptr);
  InterpCpu bare{};
  bare.read8 = bare_read8;
  bare.write8 = bare_write8;
  interp_reset(&bare);
  uint32_t pc = 0x008000;
  constexpr uint64_t kSlice = 8 * 1364;
  double bridge_s = 0, bare_s = 0;
  uint64_t bridge_steps = 0, bare_steps = 0;
  for (auto _ : state) {
    const uint64_t s0 = interp_step_total;
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < 500; i++) {
      interp_set_deadline(g_cpu.master_cycles + kSlice);
      interp_run_scheduled(&g_cpu, pc);
      interp_set_deadline(0);
      pc = interp_resume_pc();
    }
    auto t1 = std::chrono::steady_clock::now();
    const uint64_t n = interp_step_total - s0;
    for (uint64_t i = 0; i < n; i++) interp_step(&bare);
    auto t2 = std::chrono::steady_clock::now();
    bridge_s += std::chrono::duration<double>(t1 - t0).count();
    bare_s += std::chrono::duration<double>(t2 - t1).count();
    bridge_steps += n;
    bare_steps += n;
  }
  const double bridge_rate = bridge_steps / bridge_s, bare_rate = bare_steps / bare_s;
  state.counters["bridge_insn/s"] = bridge_rate;
  state.counters["bare_insn/s"] = bare_rate;
  state.counters["bridge/bare"] = bridge_rate / bare_rate;
  free_machine(s);
  unsetenv("QUILLMOOR_INTERP_NOAPU");
}

void BM_BridgeMainLoop(benchmark::State &state) { run(state, true); }
void BM_BridgeMainLoopNoApu(benchmark::State &state) { run(state, false); }

// The main loop with the sound unit as a title's frames have it: reset (its
// boot ROM runs), the guest clock continuous, a frame begun and the port
// anchor set, so that the bridge hands it time in large batches. (The forms
// above never reset it: its SPC700 runs through zeroed RAM, and every
// restart of the step counter hands it its time.)
void BM_BridgeMainLoopInFrame(benchmark::State &state) {
  unsetenv("QUILLMOOR_INTERP_NOAPU");
  Snes *s = build_machine(state);
  if (!s) return;
  aot_set_module(nullptr);
  apu_reset(&s->apu);
  const bool continuous = apu_guest_clock_continuous_flag;
  apu_guest_clock_continuous_flag = true;
  frame_start_master = g_cpu.master_cycles;
  apu_target_at_frame_start = s->apu.total_cycles;
  apu_frame_clock_started_flag = true;
  apu_rebase(&s->apu, g_cpu.master_cycles);
  run_slices(state, 0x008000);
  apu_frame_clock_started_flag = false;
  apu_guest_clock_continuous_flag = continuous;
  free_machine(s);
}

// A polling loop that is stepped, from work RAM ($7E:2000), the wait skip
// off, in the same slices; reports the same counters as the main loop.
void run_poll_loop(benchmark::State &state, const uint8_t *code, size_t size) {
  setenv("QUILLMOOR_NO_WAIT_SKIP", "1", 1);
  Snes *s = build_machine(state);
  if (!s) return;
  aot_set_module(nullptr);
  memcpy(g_ram + 0x2000, code, size);
  run_slices(state, 0x7E2000);
  free_machine(s);
  unsetenv("QUILLMOOR_NO_WAIT_SKIP");
}

// The NMI-flag wait: `LDA $4212 / BIT $4210 / BPL / BRA` (HVBJOY is a
// volatile read, so the quiescent detector never ends the slices).
void BM_BridgeIoPoll(benchmark::State &state) {
  static const uint8_t kLoop[] = {0xAD, 0x12, 0x42,   // LDA $4212
                                  0x2C, 0x10, 0x42,   // BIT $4210
                                  0x10, 0xF8,         // BPL -8
                                  0x80, 0xF6};        // BRA -10
  run_poll_loop(state, kLoop, sizeof kLoop);
}

// The beam-line wait by the latched counter: `LDA $2137 / LDA $213D /
// CMP #$E0 / BNE`, then once more from the top.
void BM_BridgeBeamPoll(benchmark::State &state) {
  static const uint8_t kLoop[] = {0xAD, 0x37, 0x21,   // LDA $2137
                                  0xAD, 0x3D, 0x21,   // LDA $213D
                                  0xC9, 0xE0,         // CMP #$E0
                                  0xD0, 0xF6,         // BNE -10
                                  0x80, 0xF4};        // BRA -12
  run_poll_loop(state, kLoop, sizeof kLoop);
}

}  // namespace

BENCHMARK(BM_BareInterpOnMachineBus)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BridgeMainLoop)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BridgeMainLoopNoApu)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BridgeMainLoopInFrame)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BridgeIoPoll)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BridgeBeamPoll)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BridgeAgainstBareCore)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
