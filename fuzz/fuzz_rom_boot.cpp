// A ROM booted through the frame driver and run for a few frames with the
// picture drawn and the sound produced, pads changing from frame to frame.
// A ROM the machine refuses is refused with a message; a booted one counts
// one frame per frame run and draws every pixel of the picture's 224 lines
// each frame (as 0x00RRGGBB).
// fuzz-seeds: roms
// fuzz-options: -max_len=65536
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_machine.h"
#include "fuzz/fuzz_support.h"

namespace {

constexpr uint32_t kUndrawn = 0xDEADBEEFu;  // no output pixel has a top byte

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzz::quiet_stdio();
  if (size > 4 * 1024 * 1024) return -1;
  Snes *booted;
  {
    fuzz::CapturedStderr said;
    booted = fuzz::boot(data, size);
    if (!booted && said.text().empty()) __builtin_trap();
  }
  if (!booted) return 0;
  frame_counter = 1;  // the watchdog is live after the first frame
  uint32_t *const picture = fuzz::picture();
  for (int n = 0; n < 4; n++) {
    const uint32_t frames = frame_counter;
    for (int i = 0; i < fuzz::kPicturePitch * 240; i++) picture[i] = kUndrawn;
    fuzz::frame((int32_t)((n * 0x111u + size) & 0xFFFFFF));
    if (!g_snes || frame_counter != frames + 1) __builtin_trap();
    for (int i = 0; i < fuzz::kPicturePitch * 224; i++)
      if (picture[i] >> 24) __builtin_trap();
  }
  return 0;
}
