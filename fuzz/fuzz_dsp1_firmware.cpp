// DSP-1 firmware: the loader's size check on any file, then the bytes run as
// firmware while the host side pokes the ports. A file of any size but
// 8,192 bytes is refused with a message naming the expected size and
// installs nothing; an image installs its 2,048 program words and 1,024
// data words all in one byte order, the one the loader reports. A catch-up
// runs exactly the DSP cycles its span holds, one instruction each.
// fuzz-options: -max_len=16384
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "coprocessors/dsp1.h"
#include "coprocessors/dsp1_firmware.h"
#include "fuzz/fuzz_support.h"

namespace {

// The image's words in the order `big` names against what the chip holds.
bool holds_image(const Dsp1 *d, const uint8_t *img, bool big) {
  for (size_t i = 0; i < kDsp1ProgramWords; i++) {
    const uint8_t *p = img + 3 * i;
    const uint32_t w = big ? (uint32_t)p[0] << 16 | (uint32_t)p[1] << 8 | p[2]
                           : (uint32_t)p[2] << 16 | (uint32_t)p[1] << 8 | p[0];
    if (d->program_rom[i] != w) return false;
  }
  for (size_t i = 0; i < kDsp1DataRomWords; i++) {
    const uint8_t *p = img + 6144 + 2 * i;
    if (d->data_rom[i] != (big ? (uint16_t)(p[0] << 8 | p[1]) : (uint16_t)(p[1] << 8 | p[0]))) return false;
  }
  return true;
}

// One catch-up to `t`, against the cycles its span gives.
void run_checked(Dsp1 *d, uint64_t t) {
  const uint64_t s = d->clock_stamp, count = d->instruction_count;
  const int64_t pending = d->pending_cycles;
  const uint32_t remainder = d->clock_remainder;
  dsp1_run_until(d, t);
  if (t <= s) {
    if (d->instruction_count != count) __builtin_trap();
    return;
  }
  const unsigned __int128 x = (unsigned __int128)(t - s) * kDsp1Clock + remainder;
  const int64_t total = pending + (int64_t)(x / kDsp1MasterClock);
  const uint64_t steps = total >= 1 ? (uint64_t)total : 0;
  if (d->clock_stamp != t || d->instruction_count - count != steps || d->pending_cycles != (total >= 1 ? 0 : total))
    __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzz::quiet_stdio();  // the loaders' messages would fill the log
  Dsp1 *d = dsp1_create();
  if (!d) return 0;
  if (size > 0) {
    if (FILE *f = fmemopen((void *)data, size, "rb")) {
      fuzz::CapturedStderr said;
      const int taken = dsp1_load_firmware_stream(d, f, "fuzz");
      fclose(f);
      const std::string message = said.text();
      if (size != kDsp1FirmwareSize) {
        if (taken || d->firmware_loaded || message.find("expected 8192") == std::string::npos) __builtin_trap();
      } else {
        const bool big = message.find("reversed") != std::string::npos;
        if (!taken || !d->firmware_loaded || !holds_image(d, data, big)) __builtin_trap();
      }
    }
  }
  // The input's start as firmware (zero-padded to a whole image); the bytes
  // after the image drive the host: reads, writes and catch-ups.
  static uint8_t image[kDsp1FirmwareSize];
  const size_t n = size < kDsp1FirmwareSize ? size : kDsp1FirmwareSize;
  for (size_t i = 0; i < kDsp1FirmwareSize; i++) image[i] = i < n ? data[i] : 0;
  const int big = dsp1_convert_firmware(d, image);
  if (!d->firmware_loaded || !holds_image(d, image, big != 0)) __builtin_trap();
  uint64_t now = 0;
  for (size_t i = n; i < size && i < n + 4096; i++) {
    const uint8_t b = data[i];
    switch (b & 3) {
      case 0: dsp1_read(d, (b >> 2) & 1); break;
      case 1: dsp1_write(d, (b >> 2) & 1, b); break;
      default: now += (uint64_t)(b >> 2) * 8; run_checked(d, now); break;
    }
  }
  run_checked(d, now + 4000);
  dsp1_destroy(d);
  return 0;
}
