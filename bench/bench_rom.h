// ROM files and the bare bridge machine the benchmarks share: a whole file
// read into memory, and a machine with the fixture ROM bridge_bench loaded as
// a plain LoROM cartridge (no boot, no frame: slices are run on it directly).
#pragma once
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/bridge.h"
#include "core/cart.h"
#include "core/cpu_state.h"
#include "core/runtime.h"
#include "core/snes.h"

// The file's bytes; empty when it cannot be read.
inline std::vector<uint8_t> bench_read_file(const std::string &path) {
  std::vector<uint8_t> out;
  if (FILE *f = fopen(path.c_str(), "rb")) {
    uint8_t buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.insert(out.end(), buf, buf + n);
    fclose(f);
  }
  return out;
}

// The machine with bridge_bench.sfc loaded, or none (the state is marked
// skipped with the reason).
inline Snes *bench_bridge_machine(benchmark::State &state) {
  std::vector<uint8_t> rom = bench_read_file(std::string(QM_FIXTURE_ROM_DIR) + "/bridge_bench.sfc");
  if (rom.empty()) {
    state.SkipWithError(
        "fixture ROM bridge_bench.sfc missing (configure with -DQM_BUILD_TESTS=ON, which builds the fixture ROMs)");
    return nullptr;
  }
  runtime_reset_for_tests();
  interp_bridge_reset_for_tests();
  cpu_state_init(&g_cpu, g_ram);
  memset(g_ram, 0, kWramSize);
  Snes *s = snes_create(g_ram);
  g_snes = s;
  if (!s || !cart_load(&s->cart, kCartLoRom, rom.data(), (int32_t)rom.size(), 0)) {
    state.SkipWithError("machine or cartridge could not be built");
    if (s) snes_destroy(s);
    g_snes = nullptr;
    return nullptr;
  }
  return s;
}

inline void bench_free_bridge_machine(Snes *s) {
  g_snes = nullptr;
  cart_free(&s->cart);
  snes_destroy(s);
}
