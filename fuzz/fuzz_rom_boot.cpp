// A ROM booted through the frame driver and run for a few frames with the
// picture drawn and the sound produced, pads changing from frame to frame.
// fuzz-seeds: roms
// fuzz-options: -max_len=65536
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_machine.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzz::quiet_stdio();
  if (size > 4 * 1024 * 1024) return -1;
  if (!fuzz::boot(data, size)) return 0;
  frame_counter = 1;  // the watchdog is live after the first frame
  for (int n = 0; n < 4; n++) fuzz::frame((int32_t)((n * 0x111u + size) & 0xFFFFFF));
  return 0;
}
