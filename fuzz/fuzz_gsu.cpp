// SuperFX running an arbitrary program out of an arbitrary ROM, with the
// register window and a save block taken from the input.
#include <cstdint>
#include <cstring>
#include <vector>

#include "coprocessors/gsu.h"
#include "base/state_stream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 8) return 0;
  std::vector<uint8_t> rom(data + 8, data + size);
  rom.resize(0x10000, 0x01);
  std::vector<uint8_t> ram(data[0] & 1 ? 0x20000 : 0x10000, 0);
  Gsu *g = gsu_create(rom.data(), (uint32_t)rom.size(), ram.data(), (uint32_t)ram.size());
  if (!g) return 0;
  gsu_write(g, 0x3037, data[1]);
  gsu_write(g, 0x3039, data[2]);
  gsu_write(g, 0x303A, data[3]);
  gsu_write(g, 0x3038, data[4]);
  gsu_write(g, 0x3034, data[5]);
  gsu_write(g, 0x301E, data[6]);
  gsu_write(g, 0x301F, data[7]);
  gsu_run_until(g, 200000);
  for (uint16_t a = 0x3000; a < 0x3040; a++) gsu_read(g, a);
  std::vector<uint8_t> block(kGsuStateSize, 0);
  std::memcpy(block.data(), rom.data(), block.size());
  StateStream r = state_stream_mem_reader(block.data(), block.size());
  gsu_serialize(g, &r);
  gsu_run_until(g, 300000);
  gsu_destroy(g);
  return 0;
}
