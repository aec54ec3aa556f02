// S-DD1 over arbitrary cartridge data: the decompressor at any header and
// length, the CPU stream, DMA reads and a save block loaded from the input.
#include <cstdint>
#include <cstring>
#include <vector>

#include "coprocessors/sdd1.h"
#include "base/state_stream.h"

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
  std::vector<uint8_t> out(count ? count : 65536);
  sdd1_decompress(s, 0xC00000, count, out.data());
  sdd1_write(s, 0x4800, 0xFF);
  sdd1_write(s, 0x4801, 0xFF);
  sdd1_dma_arm(s, ch, 0xC00010, (uint16_t)count);
  for (uint32_t i = 0; i < 64; i++) sdd1_dma_read(s, ch);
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
  for (int c = 0; c < 8; c++)
    for (int i = 0; i < 16; i++) sdd1_dma_read(s, c);
  sdd1_destroy(s);
  return 0;
}
