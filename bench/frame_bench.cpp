// Whole guest frames per second of a CPU-heavy fixture ROM (a busy loop that
// keeps changing work RAM, with NMI every frame) through the real boot and
// frame driver, the scheduler and the interpreter bridge. The picture pass
// is off in the main figure; a second figure adds it. Also reports the speed
// against the console (60.0988 frames a second) and the heap allocations
// made while frames run (there should be none), and the guest instructions
// interpreted per second.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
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
#include "mods/coverage/coverage.h"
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
  // Read before the counters below, whose names are allocated.
  const uint64_t alloc_after = g_allocations.load();
  state.counters["frames_per_s"] = benchmark::Counter((double)frames, benchmark::Counter::kIsRate);
  state.counters["x_console"] =
      benchmark::Counter((double)frames / kConsoleFps, benchmark::Counter::kIsRate);
  state.counters["guest_insn_per_s"] =
      benchmark::Counter((double)(interp_step_total - steps_before), benchmark::Counter::kIsRate);
  state.counters["allocs_per_frame"] =
      frames ? (double)(alloc_after - alloc_before) / (double)frames : 0.0;
}

void BM_FrameCpuPass(benchmark::State &state) { run(state, false); }
// The CPU pass with coverage capture switched off and on (the launch value
// decides), so the two figures show what capture costs the whole machine.
// Checkpoints and the journal go to a temporary folder.
void coverage_run(benchmark::State &state, int on, bool picture = false,
                  const char *path = QM_FIXTURE_ROM_DIR "/sched_native.sfc") {
  char dir[] = "/tmp/qm_coverage_bench_XXXXXX";
  if (!mkdtemp(dir)) {
    state.SkipWithError("no temporary folder");
    return;
  }
  setenv("QUILLMOOR_COVERAGE_DIR", dir, 1);
  coverage_configure(0, -1, on);
  run(state, picture, path);
  state.counters["capture"] = coverage_enabled() ? 1 : 0;
  coverage_configure(0, -1, 0);
  coverage_reset_for_tests();
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}
void BM_FrameCpuPassCoverageOff(benchmark::State &state) { coverage_run(state, 0); }
void BM_FrameCpuPassCoverageOn(benchmark::State &state) { coverage_run(state, 1); }
// The whole machine on a public CPU test ROM (many instruction forms), with
// the picture made every frame.
void BM_PublicCpuRomCoverageOff(benchmark::State &state) {
  coverage_run(state, 0, true, shared_rom("CPUTest/CPU/ADC/CPUADC.sfc").c_str());
}
void BM_PublicCpuRomCoverageOn(benchmark::State &state) {
  coverage_run(state, 1, true, shared_rom("CPUTest/CPU/ADC/CPUADC.sfc").c_str());
}
void BM_FrameWithPicturePass(benchmark::State &state) { run(state, true); }

double thread_seconds() {
  timespec t;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return (double)t.tv_sec + (double)t.tv_nsec * 1e-9;
}

// What capture costs, measured so that a busy machine disturbs both sides
// alike: blocks of frames with capture off and on follow each other in one
// process (the switch-over, with its checkpoint, is not timed), each timed
// in the thread's CPU time; the figure is the median of the blocks' ratios.
void coverage_interleaved(benchmark::State &state, bool picture, const std::string &path) {
  char dir[] = "/tmp/qm_coverage_bench_XXXXXX";
  if (!mkdtemp(dir)) {
    state.SkipWithError("no temporary folder");
    return;
  }
  setenv("QUILLMOOR_COVERAGE_DIR", dir, 1);
  coverage_configure(0, -1, 1);
  if (boot(state, path.c_str())) {
    constexpr int kBlock = 20;
    std::vector<double> ratios;
    double off_total = 0, on_total = 0;
    int64_t frames = 0;
    for (auto _ : state) {
      double spent[2];
      for (int on = 0; on < 2; on++) {
        coverage_configure(0, -1, on);
        const double t0 = thread_seconds();
        for (int i = 0; i < kBlock; i++) {
          snes_run_frame(0);
          if (picture) snes_render_frame_only();
        }
        spent[on] = thread_seconds() - t0;
      }
      off_total += spent[0];
      on_total += spent[1];
      frames += kBlock;
      if (spent[0] > 0) ratios.push_back(spent[1] / spent[0]);
    }
    std::sort(ratios.begin(), ratios.end());
    const double median = ratios.empty() ? 0 : ratios[ratios.size() / 2];
    state.counters["off_us_per_frame"] = frames ? off_total * 1e6 / (double)frames : 0;
    state.counters["on_us_per_frame"] = frames ? on_total * 1e6 / (double)frames : 0;
    state.counters["median_slowdown_pct"] = (median - 1.0) * 100.0;
  }
  coverage_configure(0, -1, 0);
  coverage_reset_for_tests();
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}
void BM_CoverageCostCpuPass(benchmark::State &state) {
  coverage_interleaved(state, false, QM_FIXTURE_ROM_DIR "/sched_native.sfc");
}
void BM_CoverageCostPublicCpuRom(benchmark::State &state) {
  coverage_interleaved(state, true, shared_rom("CPUTest/CPU/ADC/CPUADC.sfc"));
}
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

// The game-like fixture (rotating mode 7, 96 sprites, HDMA, colour math,
// music) with the picture made every frame, with each renderer.
void BM_GameFixtureWithPicturePass(benchmark::State &state) {
  run(state, true, QM_FIXTURE_ROM_DIR "/game_mode7.sfc", 0);
}
void BM_GameFixtureWithPicturePassFastRenderer(benchmark::State &state) {
  run(state, true, QM_FIXTURE_ROM_DIR "/game_mode7.sfc", 1);
}
// The heavy game-like fixture (three scrolling mode-1 layers with HDMA, 128
// large sprites moving every frame, music) and the VRAM-streaming one (a
// 24 KB frame of 4-bit tiles by DMA every frame), with the picture made
// every frame by the fast renderer the default config.ini selects.
void BM_HeavyGameFixtureWithPicturePassFastRenderer(benchmark::State &state) {
  run(state, true, QM_FIXTURE_ROM_DIR "/game_sprites.sfc", 1);
}
void BM_VramStreamFixtureWithPicturePassFastRenderer(benchmark::State &state) {
  run(state, true, QM_FIXTURE_ROM_DIR "/vram_stream.sfc", 1);
}
// The fixtures that stand for real material, with the picture made every
// frame by the fast renderer: a game frame idling on the NMI flag, a SuperFX
// frame that waits for a beam line and sends its 24 KB bitmap from the
// coprocessor's RAM by DMA, a "press A" screen that waits on the automatic
// read's busy bit and on the pad bits (no button held), an SA-1 frame that
// waits for the chip's job by a flag in BW-RAM and then for a beam line, a
// hi-res title (modes 5 and 6) and a program that never waits.
void BM_IdleRdnmiFixture(benchmark::State &state) { run(state, true, QM_FIXTURE_ROM_DIR "/idle_rdnmi.sfc", 1); }
void BM_BeamGsuFixture(benchmark::State &state) { run(state, true, QM_FIXTURE_ROM_DIR "/beam_gsu.sfc", 1); }
void BM_JoypadWaitFixture(benchmark::State &state) { run(state, true, QM_FIXTURE_ROM_DIR "/joypad_wait.sfc", 1); }
void BM_Sa1FlagWaitFixture(benchmark::State &state) {
  run(state, true, QM_FIXTURE_ROM_DIR "/sa1_flag_wait.sfc", 1);
}
void BM_TitleHiresFixture(benchmark::State &state) { run(state, true, QM_FIXTURE_ROM_DIR "/title_hires.sfc", 1); }
void BM_CpuBoundFixture(benchmark::State &state) { run(state, true, QM_FIXTURE_ROM_DIR "/cpu_bound.sfc", 1); }
// A full-screen mode-7 plane turning and drifting every frame under 128
// moving sprites, as a mode-7 game's scene stands, by the fast renderer.
void BM_Mode7SpritesFixture(benchmark::State &state) { run(state, true, QM_FIXTURE_ROM_DIR "/mode7_sprites.sfc", 1); }
// The two side by side: blocks of frames with each renderer alternate in one
// process, each timed in the thread's CPU time; the figure is the median of
// the blocks' ratios (per-pixel time over fast time).
void BM_GameFixtureRendererRatio(benchmark::State &state) {
  if (!boot(state, QM_FIXTURE_ROM_DIR "/game_mode7.sfc")) return;
  constexpr int kBlock = 10;
  std::vector<double> ratios;
  double total[2] = {0, 0};
  int64_t frames = 0;
  for (auto _ : state) {
    double spent[2];
    for (int r = 0; r < 2; r++) {
      ppu_set_output(&g_snes->ppu, g_pixels, 256 * 4, r ? (int)kPpuRenderFast : 0);
      const double t0 = thread_seconds();
      for (int i = 0; i < kBlock; i++) {
        snes_run_frame(0);
        snes_render_frame_only();
      }
      spent[r] = thread_seconds() - t0;
      total[r] += spent[r];
    }
    frames += kBlock;
    if (spent[1] > 0) ratios.push_back(spent[0] / spent[1]);
  }
  std::sort(ratios.begin(), ratios.end());
  state.counters["fast_x_per_pixel"] = ratios.empty() ? 0 : ratios[ratios.size() / 2];
  state.counters["per_pixel_x_console"] = total[0] > 0 ? (double)frames / total[0] / kConsoleFps : 0;
  state.counters["fast_x_console"] = total[1] > 0 ? (double)frames / total[1] / kConsoleFps : 0;
}

}  // namespace

BENCHMARK(BM_FrameCpuPass)->Unit(benchmark::kMicrosecond)->MinTime(2.0);
BENCHMARK(BM_FrameCpuPassCoverageOff)->Unit(benchmark::kMicrosecond)->MinTime(2.0);
BENCHMARK(BM_FrameCpuPassCoverageOn)->Unit(benchmark::kMicrosecond)->MinTime(2.0);
BENCHMARK(BM_PublicCpuRomCoverageOff)->Unit(benchmark::kMicrosecond)->MinTime(2.0);
BENCHMARK(BM_PublicCpuRomCoverageOn)->Unit(benchmark::kMicrosecond)->MinTime(2.0);
BENCHMARK(BM_CoverageCostCpuPass)->Unit(benchmark::kMillisecond)->MinTime(6.0);
BENCHMARK(BM_CoverageCostPublicCpuRom)->Unit(benchmark::kMillisecond)->MinTime(6.0);
BENCHMARK(BM_FrameWithPicturePass)->Unit(benchmark::kMicrosecond)->MinTime(2.0);
BENCHMARK(BM_PublicPpuRomWithPicturePass)->Unit(benchmark::kMicrosecond)->MinTime(2.0);
BENCHMARK(BM_PublicPpuRomWithPicturePassFastRenderer)->Unit(benchmark::kMicrosecond)->MinTime(2.0);
BENCHMARK(BM_GameFixtureWithPicturePass)->Unit(benchmark::kMicrosecond)->MinTime(2.0);
BENCHMARK(BM_GameFixtureWithPicturePassFastRenderer)->Unit(benchmark::kMicrosecond)->MinTime(2.0);
BENCHMARK(BM_HeavyGameFixtureWithPicturePassFastRenderer)->Unit(benchmark::kMicrosecond)->MinTime(2.0);
BENCHMARK(BM_VramStreamFixtureWithPicturePassFastRenderer)->Unit(benchmark::kMicrosecond)->MinTime(2.0);
BENCHMARK(BM_IdleRdnmiFixture)->Unit(benchmark::kMicrosecond)->MinTime(2.0);
BENCHMARK(BM_JoypadWaitFixture)->Unit(benchmark::kMicrosecond)->MinTime(2.0);
BENCHMARK(BM_Sa1FlagWaitFixture)->Unit(benchmark::kMicrosecond)->MinTime(2.0);
BENCHMARK(BM_BeamGsuFixture)->Unit(benchmark::kMicrosecond)->MinTime(2.0);
BENCHMARK(BM_TitleHiresFixture)->Unit(benchmark::kMicrosecond)->MinTime(2.0);
BENCHMARK(BM_CpuBoundFixture)->Unit(benchmark::kMicrosecond)->MinTime(2.0);
BENCHMARK(BM_Mode7SpritesFixture)->Unit(benchmark::kMicrosecond)->MinTime(2.0);
BENCHMARK(BM_GameFixtureRendererRatio)->Unit(benchmark::kMillisecond)->MinTime(4.0);
BENCHMARK_MAIN();
