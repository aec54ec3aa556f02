// S-DD1 over arbitrary cartridge data: the decompressor at any header and
// length, the CPU stream, DMA reads and a save block loaded from the input.
// The decompressor writes exactly the bytes asked for, the same each time;
// a DMA channel armed on the data hands out the decompressor's bytes; a
// save block loads into a chip that keeps its bounds (map bytes AND $8F,
// no transfer above 65,536 bytes, no channel both armed and ready) and
// that writes back a block which reads into a fresh chip as itself.
#include <cstdint>
#include <cstring>
#include <vector>

#include "coprocessors/sdd1.h"
#include "base/state_stream.h"

namespace {

constexpr size_t kGuard = 64;
constexpr uint8_t kGuardByte = 0xA5;

std::vector<uint8_t> saved(Sdd1 *s) {
  std::vector<uint8_t> block(kSdd1StateSize, 0);
  StateStream w = state_stream_mem_writer(block.data(), block.size());
  sdd1_serialize(s, &w);
  if (w.failed || w.position != kSdd1StateSize) __builtin_trap();
  return block;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 4) return 0;
  const uint32_t count = ((uint32_t)data[0] | ((uint32_t)data[1] << 8)) & 0x1FFF;
  const uint8_t map = data[2], ch = data[3] & 7;
  std::vector<uint8_t> rom(data + 4, data + size);
  rom.resize(0x8000, 0);
  Sdd1 *s = sdd1_create(rom.data(), (uint32_t)rom.size(), nullptr, 0);
  if (!s) return 0;
  sdd1_reset(s);
  sdd1_write(s, 0x4804, map);
  const size_t length = count ? count : 65536;
  std::vector<uint8_t> out(length + kGuard, kGuardByte), twice(length + kGuard, kGuardByte);
  sdd1_decompress(s, 0xC00000, count, out.data());
  sdd1_decompress(s, 0xC00000, count, twice.data());
  if (out != twice) __builtin_trap();
  for (size_t i = length; i < out.size(); i++)
    if (out[i] != kGuardByte) __builtin_trap();
  // The stream a DMA from $C00010 takes.
  std::vector<uint8_t> stream(length + kGuard);
  sdd1_decompress(s, 0xC00010, count, stream.data());
  sdd1_write(s, 0x4800, 0xFF);
  sdd1_write(s, 0x4801, 0xFF);
  sdd1_dma_arm(s, ch, 0xC00010, (uint16_t)count);
  for (uint32_t i = 0; i < 64; i++) {
    const uint8_t v = sdd1_dma_read(s, ch);
    if (i < length && v != stream[i]) __builtin_trap();
  }
  sdd1_dma_register_write(s, 0x4302 + (uint16_t)(ch << 4), 0x00);
  sdd1_dma_register_write(s, 0x4303 + (uint16_t)(ch << 4), 0x80);
  sdd1_dma_register_write(s, 0x4304 + (uint16_t)(ch << 4), 0xC0);
  sdd1_dma_register_write(s, 0x4305 + (uint16_t)(ch << 4), 0x20);
  uint8_t v;
  for (int i = 0; i < 40; i++) sdd1_cpu_read(s, 0xC08000, &v);
  uint8_t block[kSdd1StateSize] = {};
  std::memcpy(block, rom.data(), sizeof block);
  StateStream r = state_stream_mem_reader(block, sizeof block);
  sdd1_serialize(s, &r);
  for (int i = 0; i < 4; i++)
    if (s->map[i] & 0x70) __builtin_trap();
  for (const Sdd1Channel &c : s->channels)
    if (c.remaining > kSdd1MaxTransfer || (c.armed && c.ready) || c.source > 0xFFFFFF || c.input > 0xFFFFFF)
      __builtin_trap();
  {
    const std::vector<uint8_t> first = saved(s);
    Sdd1 *other = sdd1_create(rom.data(), (uint32_t)rom.size(), nullptr, 0);
    if (!other) __builtin_trap();
    sdd1_reset(other);
    StateStream again = state_stream_mem_reader(first.data(), first.size());
    sdd1_serialize(other, &again);
    if (saved(other) != first) __builtin_trap();
    sdd1_destroy(other);
  }
  for (int c = 0; c < 8; c++)
    for (int i = 0; i < 16; i++) sdd1_dma_read(s, c);
  sdd1_destroy(s);
  return 0;
}
