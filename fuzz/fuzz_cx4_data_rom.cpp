// Cx4: the data-ROM file check on any file, then the same bytes as the
// cartridge ROM its programs are loaded from, run from a start the bytes pick.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "coprocessors/cx4.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzz::quiet_stdio();  // the loaders' messages would fill the log
  std::vector<uint8_t> rom(data, data + size);
  uint8_t sram[2048] = {};
  Cx4 *x = cx4_create(rom.empty() ? nullptr : rom.data(), (uint32_t)rom.size(), sram, sizeof sram);
  if (!x) return 0;
  cx4_synthesize_data_rom(x->data_rom);
  x->data_rom_ready = 1;
  if (size > 0) {
    if (FILE *f = fmemopen((void *)data, size, "rb")) {
      cx4_verify_data_rom_stream(x, f, "fuzz");
      fclose(f);
    }
  }
  if (size >= 8) {
    // Window writes from the first bytes (DMA, cache, locks, waits), then a start.
    for (size_t i = 0; i + 1 < 8; i += 2) cx4_write(x, (uint16_t)(0x7F40 + (data[i] & 0x3F)), data[i + 1]);
    cx4_write(x, 0x7F49, 0x00);
    cx4_write(x, 0x7F4A, 0x80);
    cx4_write(x, 0x7F4B, 0x00);
    cx4_write(x, 0x7F4D, data[0] & 7);
    cx4_write(x, 0x7F4F, data[1]);
    uint64_t now = 0;
    for (int k = 0; k < 8; k++) {
      now += 20000;
      cx4_run_until(x, now);
      cx4_read(x, (uint16_t)(0x6000 + ((data[k] << 5) & 0x1FFF)));
    }
  }
  cx4_destroy(x);
  return 0;
}
