// DSP-1 firmware: the search for the user's 8,192-byte image and its two
// byte orders.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/input_file.h"
#include "coprocessors/dsp1.h"
#include "coprocessors/dsp1_firmware.h"

namespace {

// Finds a firmware image, works out its byte order and installs it as 24-bit program words and
// 16-bit data words. A search passes candidate paths through the file and stream loaders to
// dsp1_convert_firmware and stops at the first that installs. Conversion also sets
// firmware_loaded, without which dsp1_run_until executes nothing, and resets the chip.
const char *const kFirmwareNames[3] = {"dsp1b.rom", "dsp1.rom", "dsp1.bin"};
constexpr uint32_t kFirstWord = 0x97C000;

}  // namespace

int dsp1_convert_firmware(Dsp1 *d, const uint8_t *img) {
  const uint32_t le = (uint32_t)img[2] << 16 | (uint32_t)img[1] << 8 | img[0];
  const uint32_t be = (uint32_t)img[0] << 16 | (uint32_t)img[1] << 8 | img[2];
  bool big;
  // A first word equal to kFirstWord settles the order: bytes 97 C0 00 mean big-endian, 00 C0 97
  // little-endian. Failing that, big-endian is chosen when top bits of 3 appear in that reading
  // alone; a tie goes to little-endian.
  if (le == kFirstWord)
    big = false;
  else if (be == kFirstWord)
    big = true;
  else if ((le >> 22) == 3)
    big = false;
  else if ((be >> 22) != 3)
    big = false;
  else
    big = true;
  for (size_t i = 0; i < kDsp1ProgramWords; i++) {
    const uint8_t *p = img + i * 3;
    d->program_rom[i] = big ? ((uint32_t)p[0] << 16 | (uint32_t)p[1] << 8 | p[2])
                            : ((uint32_t)p[2] << 16 | (uint32_t)p[1] << 8 | p[0]);
  }
  for (size_t i = 0; i < kDsp1DataRomWords; i++) {
    // The data words follow the 2,048 three-byte program words, hence offset 6144.
    const uint8_t *p = img + 6144 + i * 2;
    d->data_rom[i] = big ? (uint16_t)(p[0] << 8 | p[1]) : (uint16_t)(p[1] << 8 | p[0]);
  }
  d->firmware_loaded = 1;
  dsp1_reset(d);
  return big ? 1 : 0;
}

int dsp1_load_firmware_stream(Dsp1 *d, FILE *f, const char *name) {
  static uint8_t image[kDsp1FirmwareSize];
  const size_t got = fread(image, 1, sizeof(image), f);
  uint8_t extra;
  // Probing for one more byte detects an oversized file, which is reported as 8193 bytes whatever
  // its real length.
  const bool more = fread(&extra, 1, 1, f) == 1;
  if (got != kDsp1FirmwareSize || more) {
    fprintf(stderr, "[dsp1] %s is %u bytes, expected 8192 - ignoring\n", name, (unsigned)(got + (more ? 1 : 0)));
    return 0;
  }
  const int big = dsp1_convert_firmware(d, image);
  fprintf(stderr, "[dsp1] loaded %s (%s firmware byte order)\n", name, big ? "reversed" : "little-endian");
  return 1;
}

int dsp1_load_firmware_file(Dsp1 *d, const char *path) {
  if (!d || !path || !*path) return 0;
  FILE *f = input_file_fopen(path, kInputTextCap);  // far above any firmware image
  if (!f) return 0;
  const int ok = dsp1_load_firmware_stream(d, f, path);
  fclose(f);
  return ok;
}

int dsp1_load_firmware(Dsp1 *d, const char *chosen, const char *path) {
  if (!d) return 0;
  // Cleared first, so a failed search leaves the chip idle even if it held firmware before.
  d->firmware_loaded = 0;
  d->hle_enabled = 0;
  fprintf(stderr, "[dsp1] implementation=%s (build-fixed)\n", "LLE");
  if (chosen && *chosen && dsp1_load_firmware_file(d, chosen)) return 1;
  static const char *const local[6] = {"dsp1b.rom",          "dsp1.rom",          "dsp1.bin",
                                       "firmware/dsp1b.rom", "firmware/dsp1.rom", "firmware/dsp1.bin"};
  for (const char *name : local)
    if (dsp1_load_firmware_file(d, name)) return 1;
  if (path && *path && strlen(path) < 1004) {
    char folder[1024];
    size_t cut = 0;
    for (size_t i = 0; path[i]; i++)
      if (path[i] == '/' || path[i] == '\\') cut = i + 1;
    memcpy(folder, path, cut);
    for (const char *name : kFirmwareNames) {
      char candidate[1040];
      // The folder copy has no terminator; the precision argument stops the read after cut bytes.
      snprintf(candidate, sizeof(candidate), "%.*s%s", (int)cut, folder, name);
      if (dsp1_load_firmware_file(d, candidate)) return 1;
    }
  }
  dsp1_reset(d);
  fprintf(stderr,
          "[dsp1] LLE build requires an 8192-byte DSP-1 firmware image. Set QUILLMOOR_DSP1_ROM or place "
          "dsp1b.rom/dsp1.rom nearby. DSP-1 will not execute without firmware.\n");
  return 0;
}
