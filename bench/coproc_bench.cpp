// Whole guest frames per second of the DSP-1 and Cx4 fixture cartridges with
// their chips busy the whole frame, through the real boot and frame driver;
// the speed against the console (60.0988 frames a second) and the heap
// allocations made while frames run (there should be none). Also each chip
// on its own: instructions per second.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "coprocessors/cx4.h"
#include "coprocessors/dsp1.h"
#include "coprocessors/dsp1_asm.h"
#include "core/aot.h"
#include "core/apu_clock.h"
#include "core/frame.h"
#include "core/sched.h"
#include "core/snes.h"
#include "title/title.h"

#include "bench/bench_machine.h"

namespace {

const GameInfo kInfo = bench_plain_info("coproc_bench");

bool boot(benchmark::State &state, const char *name) {
  if (!bench_boot(state, std::string(QM_FIXTURE_ROM_DIR) + "/" + name + ".sfc", &kInfo)) return false;
  for (int i = 0; i < 30; i++) snes_run_frame(0);  // the fixture's own work is done by then
  return true;
}

void frames(benchmark::State &state) {
  const uint64_t alloc_before = g_allocations.load();
  int64_t n = 0;
  for (auto _ : state) {
    snes_run_frame(0);
    n++;
  }
  // Read before the counters below, whose names are allocated.
  const uint64_t allocs = g_allocations.load() - alloc_before;
  state.counters["frames_per_s"] = benchmark::Counter((double)n, benchmark::Counter::kIsRate);
  state.counters["x_console"] = benchmark::Counter((double)n / kConsoleFps, benchmark::Counter::kIsRate);
  state.counters["allocs_per_frame"] = n ? (double)allocs / (double)n : 0.0;
}

// The DSP-1 runs its firmware at 7.6 MHz whatever the game does (here it
// waits for the host's next request).
void BM_Dsp1CartridgeFrames(benchmark::State &state) {
  const std::string fw = "/tmp/qm_coproc_bench_dsp1.rom";
  std::vector<uint8_t> img = dsp1asm::image(dsp1asm::port_program(), dsp1asm::port_data(), false);
  if (FILE *f = fopen(fw.c_str(), "wb")) {
    fwrite(img.data(), 1, img.size(), f);
    fclose(f);
  }
  setenv("QUILLMOOR_DSP1_ROM", fw.c_str(), 1);
  const bool ok = boot(state, "dsp1_port");
  unsetenv("QUILLMOOR_DSP1_ROM");
  if (!ok) return;
  Dsp1 *d = (Dsp1 *)g_snes->cart.coproc;
  const uint64_t before = d ? d->instruction_count : 0;
  frames(state);
  if (d)
    state.counters["dsp_insn_per_s"] =
        benchmark::Counter((double)(d->instruction_count - before), benchmark::Counter::kIsRate);
}

// The Cx4 kept running an endless loop (JMP 0 in program bank 7).
void BM_Cx4CartridgeBusyFrames(benchmark::State &state) {
  if (!boot(state, "cx4_programs")) return;
  Cx4 *x = (Cx4 *)g_snes->cart.coproc;
  g_snes->cart.rom[0x0E00] = 0x00;
  g_snes->cart.rom[0x0E01] = 0x08;
  cx4_write(x, 0x7F4D, 7);
  cx4_write(x, 0x7F4F, 0);
  frames(state);
  if (x->halt) state.SkipWithError("the Cx4 stopped");
}

void BM_Dsp1ChipAlone(benchmark::State &state) {
  Dsp1 *d = dsp1_create();
  std::vector<uint8_t> img = dsp1asm::image(dsp1asm::port_program(), dsp1asm::port_data(), false);
  dsp1_convert_firmware(d, img.data());
  uint64_t t = 0;
  for (auto _ : state) {
    t += 357368;
    dsp1_run_until(d, t);
  }
  state.counters["insn_per_s"] = benchmark::Counter((double)d->instruction_count, benchmark::Counter::kIsRate);
  dsp1_destroy(d);
}

}  // namespace

BENCHMARK(BM_Dsp1CartridgeFrames)->Unit(benchmark::kMicrosecond)->MinTime(2.0);
BENCHMARK(BM_Cx4CartridgeBusyFrames)->Unit(benchmark::kMicrosecond)->MinTime(2.0);
BENCHMARK(BM_Dsp1ChipAlone)->Unit(benchmark::kMicrosecond)->MinTime(1.0);
BENCHMARK_MAIN();
