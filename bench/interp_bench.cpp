// Interpreter speed: a mixed loop (loads, stores, arithmetic, shifts,
// branches, calls, pushes, 8- and 16-bit modes) stepped through the real
// callback interface over flat memory. Reports instructions per second and
// the heap allocations made while stepping (there should be none).
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <initializer_list>
#include <new>
#include <vector>

#include "bench/bench_alloc.h"
#include "core/interp_cpu.h"

namespace {

struct Flat {
  std::vector<uint8_t> mem = std::vector<uint8_t>(1u << 24, 0);
};

uint8_t flat_read8(void *ctx, uint32_t a) { return ((Flat *)ctx)->mem[a]; }
void flat_write8(void *ctx, uint32_t a, uint8_t v) { ((Flat *)ctx)->mem[a] = v; }
bool flat_read16(void *ctx, uint32_t lo, uint32_t hi, uint16_t *v) {
  auto &m = ((Flat *)ctx)->mem;
  *v = (uint16_t)(m[lo] | (m[hi] << 8));
  return true;
}
bool flat_write16(void *ctx, uint32_t lo, uint32_t hi, uint16_t v, bool) {
  auto &m = ((Flat *)ctx)->mem;
  m[lo] = (uint8_t)v;
  m[hi] = (uint8_t)(v >> 8);
  return true;
}

struct Asm {
  std::vector<uint8_t> &mem;
  uint16_t pc;
  void e(std::initializer_list<uint8_t> bytes) {
    for (uint8_t b : bytes) mem[pc++] = b;
  }
  void branch(uint8_t op, uint16_t target) {
    int disp = (int)target - (int)(pc + 2);
    e({op, (uint8_t)(int8_t)disp});
  }
};

// Builds the program at $00:8000 and points the reset vector at it.
void build_program(Flat &f) {
  Asm a{f.mem, 0x8000};
  a.e({0x18, 0xFB});              // CLC ; XCE      -> native
  a.e({0xC2, 0x30});              // REP #$30
  a.e({0xA9, 0xFF, 0x1F, 0x1B});  // LDA #$1FFF ; TCS
  uint16_t loop = a.pc;
  a.e({0xC2, 0x30});        // REP #$30        16-bit A and index
  a.e({0xA2, 0x1E, 0x00});  // LDX #$001E
  uint16_t l16 = a.pc;
  a.e({0xBD, 0x00, 0x10});  // LDA $1000,X
  a.e({0x18});              // CLC
  a.e({0x69, 0x01, 0x01});  // ADC #$0101
  a.e({0x9D, 0x00, 0x10});  // STA $1000,X
  a.e({0xCA, 0xCA});        // DEX ; DEX
  a.branch(0x10, l16);      // BPL l16
  a.e({0xE2, 0x30});        // SEP #$30        8-bit A and index
  a.e({0xA0, 0x10});        // LDY #$10
  uint16_t l8 = a.pc;
  a.e({0xB9, 0x40, 0x00});  // LDA $0040,Y
  a.e({0x49, 0x5A});        // EOR #$5A
  a.e({0x85, 0x60});        // STA $60
  a.e({0x0A});              // ASL A
  a.e({0x05, 0x61});        // ORA $61
  a.e({0x99, 0x80, 0x00});  // STA $0080,Y
  a.e({0x88});              // DEY
  a.branch(0xD0, l8);       // BNE l8
  uint16_t jsr_at = a.pc;
  a.e({0x20, 0x00, 0x00});  // JSR sub (patched below)
  a.e({0xA9, 0x05, 0x48, 0x68});  // LDA #$05 ; PHA ; PLA
  a.e({0xE6, 0x70});              // INC $70
  a.branch(0x80, loop);           // BRA loop
  uint16_t sub = a.pc;
  a.e({0xC2, 0x20});        // REP #$20
  a.e({0xA5, 0x60});        // LDA $60
  a.e({0x1A});              // INC A
  a.e({0x85, 0x62});        // STA $62
  a.e({0xE2, 0x20});        // SEP #$20
  a.e({0x60});              // RTS
  f.mem[jsr_at + 1] = (uint8_t)sub;
  f.mem[jsr_at + 2] = (uint8_t)(sub >> 8);
  f.mem[0xFFFC] = 0x00;
  f.mem[0xFFFD] = 0x80;
}

void run(benchmark::State &state, bool with16) {
  Flat f;
  build_program(f);
  InterpCpu cpu{};
  cpu.context = &f;
  cpu.read8 = flat_read8;
  cpu.write8 = flat_write8;
  if (with16) {
    cpu.read16 = flat_read16;
    cpu.write16 = flat_write16;
  }
  interp_reset(&cpu);
  constexpr int kSteps = 1 << 20;
  uint64_t steps = 0, cycles = 0, allocations = 0;
  for (auto _ : state) {
    uint64_t before = g_allocations.load(std::memory_order_relaxed);
    for (int i = 0; i < kSteps; ++i) cycles += (uint64_t)interp_step(&cpu);
    allocations += g_allocations.load(std::memory_order_relaxed) - before;
    steps += kSteps;
  }
  benchmark::DoNotOptimize(cycles);
  state.SetItemsProcessed((int64_t)steps);
  state.counters["insn/s"] = benchmark::Counter((double)steps, benchmark::Counter::kIsRate);
  state.counters["allocs"] = (double)allocations;
  state.counters["cyc/insn"] = steps ? (double)cycles / (double)steps : 0.0;
}

void BM_InterpMixedLoop(benchmark::State &state) { run(state, false); }
void BM_InterpMixedLoop16(benchmark::State &state) { run(state, true); }

}  // namespace

BENCHMARK(BM_InterpMixedLoop)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InterpMixedLoop16)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
