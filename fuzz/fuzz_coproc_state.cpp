// Machine states of cartridges with a coprocessor (SA-1 or SuperFX, picked
// by bit 0 of the first input byte): a valid state saved a few frames in,
// edited by the rest of the input (each 3 bytes (a, b, value) replace the
// byte at (a << 8 | b) modulo the length), is loaded. When it loads, it is
// saved again, and that state must load into a freshly booted machine and
// save to the same bytes.
// fuzz-options: -max_len=4096
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "fuzz/fuzz_machine.h"
#include "fuzz/fuzz_support.h"
#include "snapshots/state_stream.h"

namespace {

struct Board {
  std::vector<uint8_t> rom;
  std::vector<uint8_t> state;
};

std::vector<uint8_t> save_machine() {
  snes_state_version_set(0);
  StateStream measure = state_stream_mem_writer(nullptr, 0);
  snes_serialize(g_snes, &measure);
  sched_serialize(&measure);
  std::vector<uint8_t> out(measure.position);
  StateStream w = state_stream_mem_writer(out.data(), out.size());
  snes_serialize(g_snes, &w);
  sched_serialize(&w);
  if (w.failed || w.position != out.size()) __builtin_trap();
  return out;
}

// Loads as the state loader does; false when the stream is refused.
bool load_machine(const std::vector<uint8_t> &state) {
  snes_state_version_set(0);
  StateStream r = state_stream_mem_reader(state.data(), state.size());
  snes_serialize(g_snes, &r);
  // The loader's clock rule: the machine's clock is the CPU's unless the
  // scheduler's record gives it.
  g_snes->clock = g_cpu.master_cycles;
  if (!r.failed) sched_serialize(&r);
  return !r.failed;
}

const Board &board(int which) {
  static Board boards[2];
  Board &b = boards[which];
  if (b.rom.empty()) {
    // SA-1: map $23, ROM + SA-1 + RAM + battery, 8 KiB of BW-RAM;
    // SuperFX: map $20, ROM + GSU + RAM + battery, 32 KiB of RAM.
    b.rom = which == 0 ? fuzz::busy_rom_on_board(0x23, 0x35, 0x03, 0x8000)
                       : fuzz::busy_rom_on_board(0x20, 0x15, 0x05, 0x8000);
    if (!fuzz::boot(b.rom.data(), b.rom.size())) abort();
    for (int n = 0; n < 3; n++) fuzz::frame(0);
    b.state = save_machine();
  }
  return b;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzz::quiet_stdio();
  if (size < 1) return 0;
  const Board &b = board(data[0] & 1);
  std::vector<uint8_t> state = b.state;
  for (size_t i = 1; i + 2 < size; i += 3)
    state[((size_t)data[i] << 8 | data[i + 1]) * 131 % state.size()] = data[i + 2];

  if (!fuzz::boot(b.rom.data(), b.rom.size())) abort();
  if (!load_machine(state)) return 0;
  const std::vector<uint8_t> first = save_machine();

  if (!fuzz::boot(b.rom.data(), b.rom.size())) abort();
  if (!load_machine(first)) __builtin_trap();
  if (save_machine() != first) __builtin_trap();
  return 0;
}
