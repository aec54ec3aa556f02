// Save states in memory: one save (the whole machine written to a buffer)
// and one load (checks, the dry run and the real pass) of a fixture ROM with
// 8 KiB of battery RAM, after a few frames. Both should stay well under 2 ms.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/frame.h"
#include "core/sched.h"
#include "core/snes.h"
#include "snapshots/state_file.h"
#include "title/title.h"

namespace {

GameInfo plain_info() {
  GameInfo g{};
  g.id = "state_bench";
  g.run_frame = lle_run_frame;
  g.render_frame = snes_render_frame_only;
  g.reset_resume = lle_reset_resume;
  g.save_file_prefix = "save";
  return g;
}
const GameInfo kInfo = plain_info();

bool boot() {
  static bool done = false;
  if (done) return true;
  std::string path = std::string(QM_FIXTURE_ROM_DIR) + "/sram_counter.sfc";
  std::vector<uint8_t> rom;
  if (FILE *f = std::fopen(path.c_str(), "rb")) {
    uint8_t buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) rom.insert(rom.end(), buf, buf + n);
    std::fclose(f);
  }
  if (rom.empty()) return false;
  title_bind(&kInfo);
  if (!SnesInit(rom.data(), (int32_t)rom.size())) return false;
  for (int k = 0; k < 10; k++) snes_run_frame(0);
  done = true;
  return true;
}

void BM_StateSaveMem(benchmark::State &state) {
  if (!boot()) {
    state.SkipWithError("fixture ROM missing");
    return;
  }
  std::vector<uint8_t> buf(snes_state_save_mem(nullptr, 0));
  for (auto _ : state) benchmark::DoNotOptimize(snes_state_save_mem(buf.data(), buf.size()));
  state.counters["bytes"] = (double)buf.size();
}
BENCHMARK(BM_StateSaveMem)->Unit(benchmark::kMicrosecond);

void BM_StateLoadMem(benchmark::State &state) {
  if (!boot()) {
    state.SkipWithError("fixture ROM missing");
    return;
  }
  std::vector<uint8_t> buf(snes_state_save_mem(nullptr, 0));
  snes_state_save_mem(buf.data(), buf.size());
  for (auto _ : state)
    if (!snes_state_load_mem(buf.data(), buf.size())) state.SkipWithError("load refused");
}
BENCHMARK(BM_StateLoadMem)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
