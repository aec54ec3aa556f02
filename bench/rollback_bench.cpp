// Rollback snapshots and run-ahead on the CPU-heavy scheduler fixture: one
// snapshot save, one snapshot load, the timing block's capture and apply, a
// plain frame, whole run-ahead turns with two speculative frames against
// the console's speed; on the animated fixture, run-ahead turns of four
// frames and a picture pass drawn and undrawn.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <vector>

#include "core/aot.h"
#include "core/apu_clock.h"
#include "core/frame.h"
#include "core/sched.h"
#include "core/snes.h"
#include "snapshots/rollback.h"
#include "snapshots/runahead.h"
#include "title/title.h"

#include "bench/bench_machine.h"

namespace {

const GameInfo kInfo = bench_plain_info("rollback_bench");
uint32_t g_pixels[256 * 224];
std::vector<uint8_t> g_snapshot;

bool boot(benchmark::State &state) {
  if (!bench_boot(state, QM_FIXTURE_ROM_DIR "/sched_native.sfc", &kInfo)) return false;
  ppu_set_output(&g_snes->ppu, g_pixels, 256 * 4, 0);
  for (int i = 0; i < 30; i++) snes_run_frame(0);
  g_snapshot.resize(snes_snapshot_size_bound());
  return true;
}

void BM_SnapshotSave(benchmark::State &state) {
  if (!boot(state)) return;
  size_t n = 0;
  for (auto _ : state) benchmark::DoNotOptimize(n = snes_snapshot_save(g_snapshot.data(), g_snapshot.size()));
  state.counters["bytes"] = (double)n;
}

void BM_SnapshotLoad(benchmark::State &state) {
  if (!boot(state)) return;
  const size_t n = snes_snapshot_save(g_snapshot.data(), g_snapshot.size());
  bool ok = false;
  for (auto _ : state) benchmark::DoNotOptimize(ok = snes_snapshot_load(g_snapshot.data(), n));
  state.counters["loaded"] = ok ? 1 : 0;
}

// The timing block alone, taken and put back after a busy frame.
RollbackBlock g_block;

void BM_RollbackCapture(benchmark::State &state) {
  if (!boot(state)) return;
  snes_run_frame(0);
  for (auto _ : state) {
    snes_rollback_capture(&g_block);
    benchmark::ClobberMemory();
  }
}

void BM_RollbackApply(benchmark::State &state) {
  if (!boot(state)) return;
  snes_run_frame(0);
  snes_rollback_capture(&g_block);
  for (auto _ : state) {
    snes_rollback_apply(&g_block);
    benchmark::ClobberMemory();
  }
}

// The console's frame on its own, for the run-ahead figure beside it.
void BM_PlainFrame(benchmark::State &state) {
  if (!boot(state)) return;
  int64_t frames = 0;
  for (auto _ : state) {
    snes_run_frame(0);
    snes_render_frame_only();
    frames++;
  }
  state.counters["x_console"] = benchmark::Counter((double)frames / kConsoleFps, benchmark::Counter::kIsRate);
}

void picture(void *, int final_frame) {
  if (final_frame) snes_render_frame_only();
}

// Whole run-ahead turns of `ahead` frames with `capture` as the picture
// callback, against the console's speed.
void runahead_turns(benchmark::State &state, RunaheadCaptureFn capture, int ahead) {
  runahead_set_frame_capture(capture, nullptr);
  runahead_set_frames(ahead);
  int64_t frames = 0;
  for (auto _ : state) {
    runahead_run_frame(0);
    frames++;
  }
  runahead_set_frames(0);
  state.counters["x_console"] = benchmark::Counter((double)frames / kConsoleFps, benchmark::Counter::kIsRate);
}

void BM_RunaheadTwoFrames(benchmark::State &state) {
  if (!boot(state)) return;
  runahead_turns(state, picture, 2);
}

// Run-ahead of four frames on the animated fixture with the host's picture
// callback: the real frame's pass before the look-ahead, the shown one's
// after it.
void host_picture(void *, int) { snes_render_frame_only(); }

void BM_RunaheadFourFramesAnimated(benchmark::State &state) {
  if (!bench_boot(state, QM_FIXTURE_ROM_DIR "/motion_frames.sfc", &kInfo)) return;
  ppu_set_output(&g_snes->ppu, g_pixels, 256 * 4, 0);
  for (int i = 0; i < 30; i++) snes_run_frame(0);
  runahead_turns(state, host_picture, 4);
}

// The picture pass of the animated fixture (HDMA, sprites, mid-frame
// writes) drawn, and undrawn as run-ahead and Turbo run it for the frames
// they do not show.
void picture_pass(benchmark::State &state, bool skip) {
  if (!bench_boot(state, QM_FIXTURE_ROM_DIR "/motion_frames.sfc", &kInfo)) return;
  ppu_set_output(&g_snes->ppu, g_pixels, 256 * 4, 0);
  for (int i = 0; i < 30; i++) snes_run_frame(0);
  g_snes->skip_render = skip ? 1 : 0;
  for (auto _ : state) {
    snes_render_frame_only();
    benchmark::ClobberMemory();
  }
  g_snes->skip_render = 0;
}
void BM_PictureDrawn(benchmark::State &state) { picture_pass(state, false); }
void BM_PictureUndrawn(benchmark::State &state) { picture_pass(state, true); }

}  // namespace

BENCHMARK(BM_RunaheadFourFramesAnimated)->Unit(benchmark::kMicrosecond)->MinTime(1.0);
BENCHMARK(BM_PictureDrawn)->Unit(benchmark::kMicrosecond)->MinTime(1.0);
BENCHMARK(BM_PictureUndrawn)->Unit(benchmark::kMicrosecond)->MinTime(1.0);
BENCHMARK(BM_SnapshotSave)->Unit(benchmark::kMicrosecond)->MinTime(1.0);
BENCHMARK(BM_SnapshotLoad)->Unit(benchmark::kMicrosecond)->MinTime(1.0);
BENCHMARK(BM_RollbackCapture)->Unit(benchmark::kMicrosecond)->MinTime(1.0);
BENCHMARK(BM_RollbackApply)->Unit(benchmark::kMicrosecond)->MinTime(1.0);
BENCHMARK(BM_PlainFrame)->Unit(benchmark::kMicrosecond)->MinTime(1.0);
BENCHMARK(BM_RunaheadTwoFrames)->Unit(benchmark::kMicrosecond)->MinTime(1.0);
BENCHMARK_MAIN();
