// DSP-1 firmware: the loader's size check on any file, then the bytes run as
// firmware while the host side pokes the ports.
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "coprocessors/dsp1.h"
#include "coprocessors/dsp1_firmware.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzz::quiet_stdio();  // the loaders' messages would fill the log
  Dsp1 *d = dsp1_create();
  if (!d) return 0;
  if (size > 0) {
    if (FILE *f = fmemopen((void *)data, size, "rb")) {
      dsp1_load_firmware_stream(d, f, "fuzz");
      fclose(f);
    }
  }
  // The input's start as firmware (zero-padded to a whole image); the bytes
  // after the image drive the host: reads, writes and catch-ups.
  static uint8_t image[kDsp1FirmwareSize];
  const size_t n = size < kDsp1FirmwareSize ? size : kDsp1FirmwareSize;
  for (size_t i = 0; i < kDsp1FirmwareSize; i++) image[i] = i < n ? data[i] : 0;
  dsp1_convert_firmware(d, image);
  uint64_t now = 0;
  for (size_t i = n; i < size && i < n + 4096; i++) {
    const uint8_t b = data[i];
    switch (b & 3) {
      case 0: dsp1_read(d, (b >> 2) & 1); break;
      case 1: dsp1_write(d, (b >> 2) & 1, b); break;
      default: now += (uint64_t)(b >> 2) * 8; dsp1_run_until(d, now); break;
    }
  }
  dsp1_run_until(d, now + 4000);
  dsp1_destroy(d);
  return 0;
}
