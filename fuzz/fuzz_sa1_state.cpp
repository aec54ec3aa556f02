// An SA-1 save block from arbitrary bytes (what a state file can hold), then
// the chip run for a while over a ROM made of the remaining bytes, with the
// CPU's side touching its registers and memories.
#include <cstdint>
#include <cstring>
#include <vector>

#include "coprocessors/sa1.h"
#include "base/state_stream.h"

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
  for (size_t k = 0; k + 3 <= rest_size && k < 96; k += 3) {
    const uint16_t addr = (uint16_t)(0x2200 | rest[k]);
    sa1_write(sa, 0x00, addr, rest[k + 1]);
    sa1_read(sa, (uint8_t)(rest[k + 2] & 0x4F), (uint16_t)(0x2200 + rest[k] * 64), 0);
  }
  sa1_run_until(sa, sa->clock + 40000);
  for (uint32_t a = 0; a < 64; a++) sa1_read(sa, 0x40, (uint16_t)a, 0);
  StateStream w = state_stream_mem_writer(block.data(), block.size());
  sa1_serialize(sa, &w);
  sa1_destroy(sa);
  return 0;
}
