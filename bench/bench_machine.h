// What the whole-machine benchmarks share: the count of the heap
// allocations made while frames run (bench_alloc.h: each benchmark program
// includes this header from its one source file), the console's frame rate,
// a plain GameInfo that runs frames on the interpreter, and the public test
// ROMs beside the repository.
#pragma once
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <cstdio>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/bench_alloc.h"
#include "bench/bench_rom.h"
#include "core/aot.h"
#include "core/apu_clock.h"
#include "core/frame.h"
#include "core/sched.h"
#include "core/snes.h"
#include "title/title.h"

constexpr double kConsoleFps = 60.098811862;

inline GameInfo bench_plain_info(const char *id) {
  GameInfo g{};
  g.id = id;
  g.run_frame = lle_run_frame;
  g.render_frame = snes_render_frame_only;
  g.reset_resume = lle_reset_resume;
  return g;
}

// A public test ROM (QUILLMOOR_SHARED_DIR first, else ../shared beside the
// repository).
inline std::string shared_rom(const char *relative) {
  const char *env = getenv("QUILLMOOR_SHARED_DIR");
  std::string dir;
  if (env && *env) {
    dir = env;
  } else {
    dir = __FILE__;  // <repository>/bench/bench_machine.h
    dir = dir.substr(0, dir.find_last_of('/')) + "/../../shared";
  }
  return dir + "/testdata/roms/" + relative;
}

// Boots the ROM at `path` on the interpreter with `info` bound, no
// generated module; false (and the benchmark skipped) when the file is
// missing or the ROM is refused.
inline bool bench_boot(benchmark::State &state, const std::string &path, const GameInfo *info) {
  std::vector<uint8_t> rom = bench_read_file(path);
  if (rom.empty()) {
    state.SkipWithError(
        "ROM not found (fixture ROMs are built with -DQM_BUILD_TESTS=ON; or the shared test data is absent)");
    return false;
  }
  sched_reset_for_tests();
  title_bind(info);
  apu_enable_guest_clock();
  if (!SnesInit(rom.data(), (int32_t)rom.size())) {
    state.SkipWithError("the ROM was refused");
    return false;
  }
  aot_set_module(nullptr);
  return true;
}
