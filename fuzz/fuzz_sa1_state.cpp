// An SA-1 save block from arbitrary bytes (what a state file can hold), then
// the chip run for a while over a ROM made of the remaining bytes, with the
// CPU's side touching its registers and memories. The block as the chip
// took it, written back, reads into a fresh chip as the same block; a
// loaded clock never leads the console's (0 here) by more than one step's
// worth, and a catch-up ends at its target or at most one step past it.
#include <cstdint>
#include <cstring>
#include <vector>

#include "coprocessors/sa1.h"
#include "base/state_stream.h"

namespace {

// Longer than any one SA-1 step: a DMA of 65,536 bytes at 2 cycles each,
// and an instruction.
constexpr uint64_t kStepBound = 2 * (2 * 65536 + 64);

std::vector<uint8_t> saved(Sa1 *sa) {
  std::vector<uint8_t> block(kSa1SaveBlockSize, 0);
  StateStream w = state_stream_mem_writer(block.data(), block.size());
  sa1_serialize(sa, &w);
  if (w.failed || w.position != kSa1SaveBlockSize) __builtin_trap();
  return block;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::vector<uint8_t> block(kSa1SaveBlockSize, 0);
  memcpy(block.data(), data, size < block.size() ? size : block.size());
  const uint8_t *rest = size > block.size() ? data + block.size() : nullptr;
  const size_t rest_size = rest ? size - block.size() : 0;
  std::vector<uint8_t> rom(0x10000, 0xEA);
  if (rest_size) memcpy(rom.data(), rest, rest_size < rom.size() ? rest_size : rom.size());
  std::vector<uint8_t> bwram(0x2000, 0);
  Sa1 *sa = sa1_create(rom.data(), (uint32_t)rom.size(), bwram.data(), (uint32_t)bwram.size());
  if (!sa) return 0;
  StateStream r = state_stream_mem_reader(block.data(), block.size());
  sa1_serialize(sa, &r);
  if (sa->clock > kStepBound) __builtin_trap();
  {
    const std::vector<uint8_t> first = saved(sa);
    std::vector<uint8_t> other_bwram(bwram);
    Sa1 *other = sa1_create(rom.data(), (uint32_t)rom.size(), other_bwram.data(), (uint32_t)other_bwram.size());
    if (!other) __builtin_trap();
    StateStream again = state_stream_mem_reader(first.data(), first.size());
    sa1_serialize(other, &again);
    if (saved(other) != first) __builtin_trap();
    sa1_destroy(other);
  }
  for (size_t k = 0; k + 3 <= rest_size && k < 96; k += 3) {
    const uint16_t addr = (uint16_t)(0x2200 | rest[k]);
    sa1_write(sa, 0x00, addr, rest[k + 1]);
    sa1_read(sa, (uint8_t)(rest[k + 2] & 0x4F), (uint16_t)(0x2200 + rest[k] * 64), 0);
  }
  const uint64_t target = sa->clock + 40000;
  sa1_run_until(sa, target);
  if (sa->clock < target || sa->clock - target > kStepBound) __builtin_trap();
  for (uint32_t a = 0; a < 64; a++) sa1_read(sa, 0x40, (uint16_t)a, 0);
  StateStream w = state_stream_mem_writer(block.data(), block.size());
  sa1_serialize(sa, &w);
  sa1_destroy(sa);
  return 0;
}
