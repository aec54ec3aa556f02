// qm_headless ROM FRAMES [PICTURE.bmp] [WRAM.bin]
// qm_headless ROM FRAMES --records
// Boots the ROM through the boot and frame driver without a window, runs the
// frames, and writes the last frame's picture (24-bit BMP) and the 128 KiB of
// work RAM; with --records, prints one line per frame instead: the CRCs of
// the whole saved state, the picture and the frame's sound, and the bridge's
// counters (two builds' lines compared tell whether they run alike).
// Test-only; not part of the product.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host/lower_hooks.h"
#include "support/frame_record.h"
#include "support/headless.h"

int main(int argc, char **argv) {
  host_install_machine_services();
  if (argc < 3) {
    fprintf(stderr, "usage: %s ROM FRAMES [PICTURE.bmp] [WRAM.bin]\n", argv[0]);
    return 2;
  }
  char *end = nullptr;
  long frames = strtol(argv[2], &end, 10);
  if (!end || *end || frames < 1 || frames > 10000000) {
    fprintf(stderr, "%s: frame count must be a number from 1 to 10000000\n", argv[0]);
    return 2;
  }
  std::string error;
  if (!qmtest::headless_boot_file(argv[1], {}, &error)) {
    fprintf(stderr, "%s: %s\n", argv[0], error.c_str());
    return 1;
  }
  if (argc == 4 && strcmp(argv[3], "--records") == 0) {
    qmtest::take_sound_crc();  // the boot's sound is not a frame's
    std::vector<qmtest::FrameRecord> records;
    records.reserve((size_t)frames);
    qmtest::record_frames((int)frames, &records);
    for (size_t f = 0; f < records.size(); f++) {
      const qmtest::FrameRecord &r = records[f];
      printf("%zu state %08X/%u picture %08X sound %08X", f + 1, r.state_crc, r.state_size, r.picture_crc,
             r.sound_crc);
      for (int i = 0; i < qmtest::kFrameCounters; i++) printf(" %llu", (unsigned long long)r.counters[i]);
      printf("\n");
    }
    return 0;
  }
  qmtest::headless_run((int)frames - 1);
  qmtest::headless_run(1, 0, true);
  if (argc > 3 && !qmtest::write_bmp(argv[3], qmtest::headless_pixels(), qmtest::kHeadlessWidth,
                                     qmtest::kHeadlessHeight, qmtest::kHeadlessWidth)) {
    fprintf(stderr, "%s: cannot write %s\n", argv[0], argv[3]);
    return 1;
  }
  if (argc > 4 && !qmtest::headless_write_wram(argv[4])) {
    fprintf(stderr, "%s: cannot write %s\n", argv[0], argv[4]);
    return 1;
  }
  return 0;
}
