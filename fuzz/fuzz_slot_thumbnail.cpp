// Slot thumbnails against arbitrary ".thumb" files: the reader takes a file
// only when its header says "STHB", 128 by 112 and the pixels are all there.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>

#include "snapshots/state_slots.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool ready = false;
  if (!ready) {
    if (chdir(fuzz::scratch_dir().c_str()) != 0) return 0;
    mkdir("saves", 0755);
    ready = true;
  }
  char path[128], thumb[160];
  snes_state_slot_path(size % kSlotCount, path, sizeof path);
  std::snprintf(thumb, sizeof thumb, "%s.thumb", path);
  fuzz::write_file(thumb, data, size);
  state_menu_load_thumbs();
  for (int k = 0; k < kSlotCount; k++) {
    const uint32_t *p = state_menu_thumb(k);
    if (p && (p[0] | p[kThumbPixels - 1]) == 0x12345678u) std::printf("%u\n", p[0]);
  }
  std::remove(thumb);
  return 0;
}
