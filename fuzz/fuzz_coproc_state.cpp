// Save states of cartridges with a coprocessor (SA-1 or SuperFX, picked by
// bit 0 of the first input byte), through the program's own state writer
// and loader: a state saved a few frames in (header, body, the scheduler's
// record, the sound unit's clock, the machine's registers with the chip's
// clock stamp, the cartridge record and the check record) is edited by the
// rest of the input (each 3 bytes (a, b, value) replace the byte at
// (a << 8 | b) modulo the length). With bit 1 of the first byte the check
// record's CRC-32 is made right again after the edits, so the edits reach
// the body, the records and the clock re-base; without it they meet the
// checks. When the loader takes the state, the state saved from it must
// load into a freshly booted machine and save to the same bytes, and a
// frame then runs (within its time) from what was loaded.
// fuzz-options: -max_len=4096
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "base/digest.h"
#include "fuzz/fuzz_machine.h"
#include "fuzz/fuzz_support.h"
#include "snapshots/state_file.h"

namespace {

struct Board {
  std::vector<uint8_t> rom;
  std::vector<uint8_t> state;
  uint32_t rom_crc = 0;
};

std::vector<uint8_t> save_machine() {
  const size_t size = snes_state_save_mem(nullptr, 0);
  if (size == 0) __builtin_trap();
  std::vector<uint8_t> out(size);
  if (snes_state_save_mem(out.data(), out.size()) != size) __builtin_trap();
  return out;
}

// A fresh machine for the board, with the cartridge record the program
// keeps for it.
void boot(const Board &b) {
  if (!fuzz::boot(b.rom.data(), b.rom.size())) abort();
  snes_state_set_cartridge_crc(b.rom_crc);
}

const Board &board(int which) {
  static Board boards[2];
  Board &b = boards[which];
  if (b.rom.empty()) {
    // SA-1: map $23, ROM + SA-1 + RAM + battery, 8 KiB of BW-RAM;
    // SuperFX: map $20, ROM + GSU + RAM + battery, 32 KiB of RAM.
    b.rom = which == 0 ? fuzz::busy_rom_on_board(0x23, 0x35, 0x03, 0x8000)
                       : fuzz::busy_rom_on_board(0x20, 0x15, 0x05, 0x8000);
    b.rom_crc = digest_crc32(b.rom.data(), b.rom.size());
    boot(b);
    for (int n = 0; n < 3; n++) fuzz::frame(0);
    b.state = save_machine();
  }
  return b;
}

void put_le32(uint8_t *p, uint32_t v) {
  for (int k = 0; k < 4; k++) p[k] = (uint8_t)(v >> (8 * k));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzz::quiet_stdio();
  if (size < 1) return 0;
  const Board &b = board(data[0] & 1);
  std::vector<uint8_t> state = b.state;
  for (size_t i = 1; i + 2 < size; i += 3)
    state[((size_t)data[i] << 8 | data[i + 1]) * 131 % state.size()] = data[i + 2];
  if ((data[0] & 2) && state.size() >= 4)
    put_le32(state.data() + state.size() - 4, digest_crc32(state.data(), state.size() - 4));

  boot(b);
  if (!snes_state_load_mem(state.data(), state.size())) return 0;
  const std::vector<uint8_t> first = save_machine();

  boot(b);
  if (!snes_state_load_mem(first.data(), first.size())) __builtin_trap();
  if (save_machine() != first) __builtin_trap();
  fuzz::frame(0);
  return 0;
}
