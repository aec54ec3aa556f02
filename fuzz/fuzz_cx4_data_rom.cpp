// Cx4: the data-ROM file check on any file, then the same bytes as the
// cartridge ROM its programs are loaded from, run from a start the bytes pick.
// A file shorter than 3,072 bytes is refused with a message naming the
// expected size and leaves the computed table; any other is taken on its
// first 3,072 bytes (1,024 entries of 3, low byte first), with a message
// that says whether they matched the computed table. Every catch-up ends at
// its target with the cycles it was given spent.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "coprocessors/cx4.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzz::quiet_stdio();  // the loaders' messages would fill the log
  std::vector<uint8_t> rom(data, data + size);
  uint8_t sram[2048] = {};
  Cx4 *x = cx4_create(rom.empty() ? nullptr : rom.data(), (uint32_t)rom.size(), sram, sizeof sram);
  if (!x) return 0;
  static uint32_t computed[kCx4DataRomEntries];
  cx4_synthesize_data_rom(computed);
  std::memcpy(x->data_rom, computed, sizeof computed);
  x->data_rom_ready = 1;
  if (size > 0) {
    if (FILE *f = fmemopen((void *)data, size, "rb")) {
      fuzz::CapturedStderr said;
      const int taken = cx4_verify_data_rom_stream(x, f, "fuzz");
      fclose(f);
      const std::string message = said.text();
      if (size < kCx4DataRomFileSize) {
        if (taken || message.find("expected 3072") == std::string::npos ||
            std::memcmp(x->data_rom, computed, sizeof computed) != 0)
          __builtin_trap();
      } else {
        if (!taken) __builtin_trap();
        bool same = true;
        for (size_t k = 0; k < kCx4DataRomEntries; k++) {
          const uint8_t *p = data + 3 * k;
          const uint32_t v = (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16;
          if (x->data_rom[k] != v) __builtin_trap();
          same = same && v == computed[k];
        }
        if (message.find(same ? "VERIFIED" : "MISMATCH") == std::string::npos) __builtin_trap();
      }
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
      if (x->clock_stamp != now || x->pending_cycles >= 1 || x->running) __builtin_trap();
      cx4_read(x, (uint16_t)(0x6000 + ((data[k] << 5) & 0x1FFF)));
    }
  }
  cx4_destroy(x);
  return 0;
}
