// SuperFX running an arbitrary program out of an arbitrary ROM, with the
// register window and a save block taken from the input. A catch-up ends at
// its target having run at most the step guard's instructions; a save block
// read from the input and written back reads into a fresh chip as the same
// block.
#include <cstdint>
#include <cstring>
#include <vector>

#include "coprocessors/gsu.h"
#include "base/state_stream.h"

namespace {

void run_checked(Gsu *g, uint64_t t) {
  const uint64_t steps = g->steps, stamp = g->stamp;
  gsu_run_until(g, t);
  if (g->stamp != (t < stamp ? stamp : t) || g->steps - steps > kGsuStepGuard) __builtin_trap();
}

std::vector<uint8_t> saved(Gsu *g) {
  std::vector<uint8_t> block(kGsuStateSize, 0);
  StateStream w = state_stream_mem_writer(block.data(), block.size());
  gsu_serialize(g, &w);
  if (w.failed || w.position != kGsuStateSize) __builtin_trap();
  return block;
}

}  // namespace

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
  run_checked(g, 200000);
  for (uint16_t a = 0x3000; a < 0x3040; a++) gsu_read(g, a);
  std::vector<uint8_t> block(kGsuStateSize, 0);
  std::memcpy(block.data(), rom.data(), block.size());
  StateStream r = state_stream_mem_reader(block.data(), block.size());
  gsu_serialize(g, &r);
  // The block as the chip took it, into a fresh chip and out again.
  const std::vector<uint8_t> first = saved(g);
  Gsu *other = gsu_create(rom.data(), (uint32_t)rom.size(), ram.data(), (uint32_t)ram.size());
  if (!other) __builtin_trap();
  StateStream again = state_stream_mem_reader(first.data(), first.size());
  gsu_serialize(other, &again);
  if (saved(other) != first) __builtin_trap();
  gsu_destroy(other);
  run_checked(g, g->stamp <= UINT64_MAX - 300000 ? g->stamp + 300000 : g->stamp);
  gsu_destroy(g);
  return 0;
}
