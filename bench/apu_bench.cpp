// Sound unit throughput: SPC700 + S-DSP together, in APU cycles per second.
// The console runs 1,024,000 APU cycles per second; the target is 20x that.
//
// BM_Music8Samples and BM_PmonEchoSamples run the sound program of a fixture
// ROM (music8: eight voices with ADSR, key-ons, vibrato and echo through the
// FIR; sound_pmon_echo: pitch modulation and echo) in a unit of its own,
// taken from the machine once the program plays, and report the cost of one
// output sample. Their ...Fixed forms run 120 frames (64,080 samples)
// whatever the time, for callgrind: the instructions of bench_unit_frame
// (--toggle-collect='*bench_unit_frame*') over 64,080 are the host
// instructions per sample.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/state_stream.h"
#include "bench/bench_machine.h"
#include "chips/apu/apu.h"

namespace {

// A busy scene: eight looping BRR voices (one on noise, one pitch-modulated),
// echo with a 2,048-frame buffer and FIR, and a driver loop that polls a
// timer and rewrites a pitch register.
void setup_scene(Apu *apu) {
  apu_reset(apu);
  uint8_t *ram = apu->ram;
  // Directory at $0300: sample 0 at $0400, loop to $0400.
  ram[0x300] = 0x00; ram[0x301] = 0x04; ram[0x302] = 0x00; ram[0x303] = 0x04;
  uint32_t seed = 12345;
  for (int blk = 0; blk < 8; blk++) {
    uint8_t *p = ram + 0x400 + 9 * blk;
    uint8_t filter = (uint8_t)(blk & 3);
    p[0] = (uint8_t)((10 << 4) | (filter << 2) | (blk == 7 ? 3 : 0));
    for (int k = 1; k < 9; k++) {
      seed = seed * 1103515245u + 12345u;
      p[k] = (uint8_t)(seed >> 16);
    }
  }
  Dsp *d = &apu->dsp;
  for (int v = 0; v < 8; v++) {
    uint8_t b = (uint8_t)(v << 4);
    dsp_write(d, b | 0, 0x40);
    dsp_write(d, b | 1, 0x30);
    dsp_write(d, b | 2, (uint8_t)(0x00 + v * 0x10));
    dsp_write(d, b | 3, (uint8_t)(0x08 + v));
    dsp_write(d, b | 4, 0);
    dsp_write(d, b | 5, 0x8F);
    dsp_write(d, b | 6, 0xE0);
  }
  dsp_write(d, 0x0C, 0x60); dsp_write(d, 0x1C, 0x60);
  dsp_write(d, 0x2C, 0x30); dsp_write(d, 0x3C, 0x30);
  dsp_write(d, 0x0D, 0x40);            // EFB
  dsp_write(d, 0x2D, 0x04);            // PMON voice 2
  dsp_write(d, 0x3D, 0x80);            // NON voice 7
  dsp_write(d, 0x4D, 0xFF);            // EON
  dsp_write(d, 0x5D, 0x03);            // DIR
  dsp_write(d, 0x6D, 0x80);            // ESA
  dsp_write(d, 0x7D, 0x04);            // EDL
  for (int k = 0; k < 8; k++) dsp_write(d, (uint8_t)(0x0F | (k << 4)), (uint8_t)(k == 0 ? 0x7F : 0x08));
  dsp_write(d, 0x6C, 0x1C);            // FLG: run, unmuted, echo on, noise rate
  dsp_write(d, 0x4C, 0xFF);            // KON
  // Driver loop at $0200.
  const uint8_t prog[] = {
      0xE4, 0xFD,        // MOV A,$FD
      0xF0, 0xFC,        // BEQ -4
      0x8F, 0x02, 0xF2,  // MOV $F2,#$02
      0xAB, 0x10,        // INC $10
      0xE4, 0x10,        // MOV A,$10
      0xC4, 0xF3,        // MOV $F3,A
      0x5F, 0x00, 0x02,  // JMP $0200
  };
  std::memcpy(ram + 0x200, prog, sizeof prog);
  apu_spc_write(apu, 0xFA, 16);  // timer 0 target
  apu_spc_write(apu, 0xF1, 0x01);  // timer 0 on, boot ROM off
  apu->spc.pc = 0x200;
}

void BM_ApuCycles(benchmark::State &state) {
  Apu *apu = apu_create();
  setup_scene(apu);
  for (auto _ : state) {
    apu_step_cycles(apu, APU_CYCLES_PER_FRAME);
    apu->dsp.ring_read = apu->dsp.ring_write;  // drain as the host would
  }
  state.counters["apu_cycles_per_s"] = benchmark::Counter(
      (double)state.iterations() * APU_CYCLES_PER_FRAME, benchmark::Counter::kIsRate);
  state.counters["x_realtime"] = benchmark::Counter(
      (double)state.iterations() * APU_CYCLES_PER_FRAME / 1024000.0, benchmark::Counter::kIsRate);
  // Share of the last frame's samples that are not silent (the scene is busy).
  int loud = 0;
  for (uint32_t k = 1; k <= 534; k++) {
    const int16_t *f = apu->dsp.ring[(apu->dsp.ring_write - k) & (DSP_RING_FRAMES - 1)];
    loud += f[0] != 0 || f[1] != 0;
  }
  state.counters["audible_share"] = loud / 534.0;
  apu_destroy(apu);
}
BENCHMARK(BM_ApuCycles)->Unit(benchmark::kMicrosecond);

// The boot ROM's wait loop (what the APU runs before a driver is uploaded).
void BM_ApuIdleBoot(benchmark::State &state) {
  Apu *apu = apu_create();
  apu_reset(apu);
  for (auto _ : state) {
    apu_step_cycles(apu, APU_CYCLES_PER_FRAME);
    apu->dsp.ring_read = apu->dsp.ring_write;
  }
  state.counters["apu_cycles_per_s"] = benchmark::Counter(
      (double)state.iterations() * APU_CYCLES_PER_FRAME, benchmark::Counter::kIsRate);
  apu_destroy(apu);
}
BENCHMARK(BM_ApuIdleBoot)->Unit(benchmark::kMicrosecond);

// A halted processor (SLEEP): the S-DSP and timers still run.
void BM_ApuHalted(benchmark::State &state) {
  Apu *apu = apu_create();
  setup_scene(apu);
  apu->ram[0x200] = 0xEF;  // SLEEP
  for (auto _ : state) {
    apu_step_cycles(apu, APU_CYCLES_PER_FRAME);
    apu->dsp.ring_read = apu->dsp.ring_write;
  }
  state.counters["apu_cycles_per_s"] = benchmark::Counter(
      (double)state.iterations() * APU_CYCLES_PER_FRAME, benchmark::Counter::kIsRate);
  apu_destroy(apu);
}
BENCHMARK(BM_ApuHalted)->Unit(benchmark::kMicrosecond);

// The shape the interpreter's catch-up hands the unit before the first frame:
// a few cycles per call (3 or 4 here, as after almost every instruction).
// Two forms: the boot ROM waiting for the CPU, and a unit never reset (the
// SPC700 running zeroed RAM, the S-DSP's voices stopped).
void small_calls(benchmark::State &state, bool reset) {
  Apu *apu = apu_create();
  if (reset) apu_reset(apu);
  uint32_t calls = 0;
  for (auto _ : state) {
    for (uint32_t done = 0; done < APU_CYCLES_PER_FRAME;) {
      const uint32_t n = 3 + (calls++ % 5 < 2);
      apu_step_cycles(apu, n);
      done += n;
    }
    apu->dsp.ring_read = apu->dsp.ring_write;
  }
  state.counters["calls_per_s"] = benchmark::Counter((double)calls, benchmark::Counter::kIsRate);
  state.counters["apu_cycles_per_s"] = benchmark::Counter(
      (double)state.iterations() * APU_CYCLES_PER_FRAME, benchmark::Counter::kIsRate);
  apu_destroy(apu);
}
void BM_ApuSmallCallsBootRom(benchmark::State &state) { small_calls(state, true); }
void BM_ApuSmallCallsNeverReset(benchmark::State &state) { small_calls(state, false); }
BENCHMARK(BM_ApuSmallCallsBootRom)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ApuSmallCallsNeverReset)->Unit(benchmark::kMicrosecond);

const GameInfo kInfo = bench_plain_info("apu_bench");

// The sound unit of the fixture ROM `rom` after `frames` whole frames of the
// machine, copied through its save block into a unit of its own (null, and
// the benchmark skipped, without the ROM).
Apu *fixture_unit(benchmark::State &state, const char *rom, int frames) {
  if (!bench_boot(state, std::string(QM_FIXTURE_ROM_DIR) + "/" + rom, &kInfo)) return nullptr;
  for (int i = 0; i < frames; i++) snes_run_frame(0);
  std::vector<uint8_t> block(APU_STATE_SIZE);
  StateStream w = state_stream_mem_writer(block.data(), block.size());
  apu_serialize(&g_snes->apu, &w);
  Apu *apu = apu_create();
  apu_reset(apu);
  StateStream r = state_stream_mem_reader(block.data(), block.size());
  apu_serialize(apu, &r);



  return apu;
}

// One frame of the unit's cycles; out of line, for callgrind's
// --toggle-collect=bench_unit_frame*.
__attribute__((noinline)) void bench_unit_frame(Apu *apu) { apu_step_cycles(apu, APU_CYCLES_PER_FRAME); }

void fixture_samples(benchmark::State &state, const char *rom) {
  Apu *apu = fixture_unit(state, rom, 120);
  if (!apu) return;
  uint64_t samples = 0;
  for (auto _ : state) {
    const uint32_t before = apu->dsp.ring_write;
    bench_unit_frame(apu);
    samples += apu->dsp.ring_write - before;
    apu->dsp.ring_read = apu->dsp.ring_write;
  }
  state.counters["samples"] = (double)samples;
  state.counters["samples_per_s"] = benchmark::Counter((double)samples, benchmark::Counter::kIsRate);
  state.counters["s_per_sample"] =
      benchmark::Counter((double)samples, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  apu_destroy(apu);
}
void BM_Music8Samples(benchmark::State &state) { fixture_samples(state, "music8.sfc"); }
void BM_PmonEchoSamples(benchmark::State &state) { fixture_samples(state, "sound_pmon_echo.sfc"); }
BENCHMARK(BM_Music8Samples)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PmonEchoSamples)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Music8Samples)->Name("BM_Music8SamplesFixed")->Iterations(120)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PmonEchoSamples)->Name("BM_PmonEchoSamplesFixed")->Iterations(120)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
