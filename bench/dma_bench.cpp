// General DMA by itself: one channel's transfer to each data port (VRAM,
// colours, the sprite table, the work-RAM port) from work RAM, ROM and the
// SuperFX's ROM and RAM, with block reads and port runs on (1) and off (0,
// the byte path), each about a megabyte in all. Reports bytes moved per
// second; `bytes_moved` is the total, to divide a callgrind count of
// dma_run_general by (valgrind --tool=callgrind
// --toggle-collect='dma_run_general*' with one case in the filter).
#include <benchmark/benchmark.h>

#include <cstdint>

#include "core/dma.h"
#include "core/snes.h"

#include "bench/bench_machine.h"

namespace {

const GameInfo kInfo = bench_plain_info("dma_bench");

struct Transfer {
  const char *rom;  // fixture name
  uint8_t dmap, port;
  uint32_t src, size;
  uint8_t vmain = 0x80;  // VRAM: the step and the byte it follows
};

// Points the port at its start again: VRAM $1000 (stepping as vmain says),
// colour 0, sprite 0, work RAM $1:0000.
void aim_port(Snes *s, uint8_t port, uint8_t vmain) {
  switch (port) {
    case 0x18:
      snes_write(s, 0x2115, vmain);
      snes_write(s, 0x2116, 0x00);
      snes_write(s, 0x2117, 0x10);
      break;
    case 0x22: snes_write(s, 0x2121, 0x00); break;
    case 0x04:
      snes_write(s, 0x2102, 0x00);
      snes_write(s, 0x2103, 0x00);
      break;
    case 0x80:
      snes_write(s, 0x2181, 0x00);
      snes_write(s, 0x2182, 0x00);
      snes_write(s, 0x2183, 0x01);
      break;
    default: break;
  }
}

void run(benchmark::State &state, const Transfer &t) {
  const std::string path = std::string(QM_FIXTURE_ROM_DIR "/") + t.rom + ".sfc";
  if (!bench_boot(state, path, &kInfo)) return;
  for (int i = 0; i < 4; i++) snes_run_frame(0);
  Snes *s = g_snes;
  // The SuperFX fixture's program never stops; its screen mode register
  // leaves the ROM and the RAM to the CPU.
  if (s->cart.type == kCartSuperFx) snes_write(s, 0x303A, 0x01);
  dma_set_block_reads(state.range(0) != 0);
  uint64_t bytes = 0;
  for (auto _ : state) {
    aim_port(s, t.port, t.vmain);
    snes_write(s, 0x4300, t.dmap);
    snes_write(s, 0x4301, t.port);
    snes_write(s, 0x4302, static_cast<uint8_t>(t.src));
    snes_write(s, 0x4303, static_cast<uint8_t>(t.src >> 8));
    snes_write(s, 0x4304, static_cast<uint8_t>(t.src >> 16));
    snes_write(s, 0x4305, static_cast<uint8_t>(t.size));
    snes_write(s, 0x4306, static_cast<uint8_t>(t.size >> 8));
    const DmaGeneralPlan plan = {};
    dma_run_general(&s->dma, 0x01, &plan);
    bytes += t.size;
  }
  dma_set_block_reads(true);
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
  state.counters["bytes_moved"] = static_cast<double>(bytes);
}

void BM_DmaVramFromWorkRam(benchmark::State &state) { run(state, {"sram_counter", 0x01, 0x18, 0x7E2000, 8192}); }
void BM_DmaVramStepAfterLowFromWorkRam(benchmark::State &state) {
  run(state, {"sram_counter", 0x01, 0x18, 0x7E2000, 8192, 0x00});
}
void BM_DmaVramStep32FromWorkRam(benchmark::State &state) {
  run(state, {"sram_counter", 0x01, 0x18, 0x7E2000, 8192, 0x81});
}
void BM_DmaCgramFromWorkRam(benchmark::State &state) { run(state, {"sram_counter", 0x00, 0x22, 0x7E2000, 512}); }
void BM_DmaCgramFromRom(benchmark::State &state) { run(state, {"sram_counter", 0x00, 0x22, 0x008000, 512}); }
void BM_DmaOamFromWorkRam(benchmark::State &state) { run(state, {"sram_counter", 0x00, 0x04, 0x7E2000, 544}); }
void BM_DmaWramPortFromRom(benchmark::State &state) { run(state, {"sram_counter", 0x00, 0x80, 0x008000, 8192}); }
void BM_DmaVramFromSuperFxRom(benchmark::State &state) { run(state, {"gsu_busy", 0x01, 0x18, 0x008000, 8192}); }
void BM_DmaVramFromSuperFxRam(benchmark::State &state) { run(state, {"gsu_busy", 0x01, 0x18, 0x700000, 8192}); }
void BM_DmaCgramFromSuperFxRom(benchmark::State &state) { run(state, {"gsu_busy", 0x00, 0x22, 0x018000, 512}); }

// A fixed count of transfers, about a megabyte each way, so that a
// callgrind run of one case moves a known number of bytes.
constexpr int kMegabyte = 1 << 20;

}  // namespace

BENCHMARK(BM_DmaVramFromWorkRam)->Arg(0)->Arg(1)->Iterations(kMegabyte / 8192);
BENCHMARK(BM_DmaVramStepAfterLowFromWorkRam)->Arg(0)->Arg(1)->Iterations(kMegabyte / 8192);
BENCHMARK(BM_DmaVramStep32FromWorkRam)->Arg(0)->Arg(1)->Iterations(kMegabyte / 8192);
BENCHMARK(BM_DmaCgramFromWorkRam)->Arg(0)->Arg(1)->Iterations(kMegabyte / 512);
BENCHMARK(BM_DmaCgramFromRom)->Arg(0)->Arg(1)->Iterations(kMegabyte / 512);
BENCHMARK(BM_DmaOamFromWorkRam)->Arg(0)->Arg(1)->Iterations(kMegabyte / 544);
BENCHMARK(BM_DmaWramPortFromRom)->Arg(0)->Arg(1)->Iterations(kMegabyte / 8192);
BENCHMARK(BM_DmaVramFromSuperFxRom)->Arg(0)->Arg(1)->Iterations(kMegabyte / 8192);
BENCHMARK(BM_DmaVramFromSuperFxRam)->Arg(0)->Arg(1)->Iterations(kMegabyte / 8192);
BENCHMARK(BM_DmaCgramFromSuperFxRom)->Arg(0)->Arg(1)->Iterations(kMegabyte / 512);
BENCHMARK_MAIN();
