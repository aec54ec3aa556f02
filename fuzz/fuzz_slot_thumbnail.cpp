// Slot thumbnails against arbitrary ".thumb" files: the reader takes a file
// only when its header says "STHB", 128 by 112 and the pixels are all there
// (no byte more), and then shows exactly its pixels; the other slots, which
// have no file, show none.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>

#include "snapshots/state_slots.h"
#include "fuzz/fuzz_support.h"

namespace {

uint32_t le32(const uint8_t *p) {
  return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool ready = false;
  if (!ready) {
    if (chdir(fuzz::scratch_dir().c_str()) != 0) return 0;
    mkdir("saves", 0755);
    ready = true;
  }
  const int slot = (int)(size % kSlotCount);
  char path[128], thumb[160];
  snes_state_slot_path(slot, path, sizeof path);
  std::snprintf(thumb, sizeof thumb, "%s.thumb", path);
  if (!fuzz::write_file(thumb, data, size)) return 0;
  state_menu_load_thumbs();
  const bool valid = size == kThumbFileSize && le32(data) == kThumbMagic && le32(data + 4) == (uint32_t)kThumbWidth &&
                     le32(data + 8) == (uint32_t)kThumbHeight;
  for (int k = 0; k < kSlotCount; k++) {
    const uint32_t *p = state_menu_thumb(k);
    if (k != slot || !valid) {
      if (p) __builtin_trap();
      continue;
    }
    if (!p) __builtin_trap();
    for (int i = 0; i < kThumbPixels; i++)
      if (p[i] != le32(data + 12 + 4 * (size_t)i)) __builtin_trap();
  }
  std::remove(thumb);
  return 0;
}
