// The Cx4's data ROM: 1,024 constants of 24 bits computed from their closed
// forms, optionally cross-checked with a data-ROM file.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/input_file.h"
#include "coprocessors/cx4.h"

namespace {

// Fills the chip's 24-bit table from math functions, then lets a file of 3-byte entries confirm or
// replace it. cx4_load_firmware synthesizes first, so the table is complete even when no file
// turns up, and then offers candidate paths until one check returns 1. The stream check compares
// against the table already in the chip, so synthesis has to come before it.
constexpr double kPi = 3.141592653589793;

uint64_t isqrt(uint64_t v) {
  // The double root can be off by one for large inputs; the two loops settle n so that n * n <= v
  // < (n + 1) * (n + 1).
  uint64_t n = (uint64_t)std::sqrt((double)v);
  while (n * n > v) n--;
  while ((n + 1) * (n + 1) <= v) n++;
  return n;
}

inline uint32_t floor24(double v) { return (uint32_t)(int64_t)std::floor(v) & 0xFFFFFF; }

}  // namespace

void cx4_synthesize_data_rom(uint32_t e[kCx4DataRomEntries]) {
  // Zero has no reciprocal, so its entry holds the largest 24-bit value and the loop starts at 1.
  e[0] = 0xFFFFFF;
  for (uint32_t i = 1; i < 256; i++) e[i] = (0x800000u / i) & 0xFFFFFF;
  // The shift by 40 scales the root by 2^20: j = 2 gives 0x16A09E.
  for (uint64_t j = 0; j < 256; j++) e[256 + j] = (uint32_t)isqrt(j << 40) & 0xFFFFFF;
  for (int k = 0; k < 128; k++) {
    const double angle = k * kPi * 0.00390625;
    e[512 + k] = floor24(std::sin(angle) * 16777216.0);
    // The factor is 2^24 / pi, so k = 64 (asin 0.5 = pi / 6) gives 0x2AAAAA.
    e[640 + k] = floor24(std::asin(k / 128.0) * 5340353.715440872);
    // tan(pi / 4) may come out just under 1 and floor to 0x00FFFF, so k = 64 is pinned to exactly
    // 1.0.
    e[768 + k] = k == 64 ? 0x010000 : floor24(std::tan(angle) * 65536.0);
    const double c = std::floor(std::cos(angle) * 16777216.0);
    // At k = 0 the cosine scales to 0x1000000, which the mask alone would turn into 0.
    e[896 + k] = c > (double)0xFFFFFF ? 0xFFFFFF : ((uint32_t)(int64_t)c & 0xFFFFFF);
  }
}

int cx4_verify_data_rom_stream(Cx4 *x, FILE *f, const char *name) {
  uint8_t bytes[kCx4DataRomFileSize];
  const size_t got = fread(bytes, 1, sizeof(bytes), f);
  // Just a short file is refused; bytes past the table's size are not read.
  if (got < sizeof(bytes)) {
    fprintf(stderr, "[cx4] %s is %u bytes, expected 3072 \xE2\x80\x94 ignoring\n", name, (unsigned)got);
    return 0;
  }
  uint32_t differ = 0, first = 0, synth = 0, file = 0;
  for (uint32_t k = 0; k < kCx4DataRomEntries; k++) {
    const uint8_t *p = bytes + k * 3;
    const uint32_t v = (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16;
    if (v != x->data_rom[k]) {
      if (!differ) {
        first = k;
        synth = x->data_rom[k];
        file = v;
      }
      differ++;
    }
  }
  if (!differ) {
    fprintf(stderr, "[cx4] data ROM synthesis VERIFIED bit-exact against %s (1024/1024)\n", name);
    return 1;
  }
  fprintf(stderr,
          "\n[cx4] ***  SYNTHESIS MISMATCH  ***\n[cx4] %u of 1024 synthesized entries differ from %s (first at %u:\n"
          "[cx4] synth=%#08x file=%#08x). Trusting the FILE and continuing.\n"
          "[cx4] This means the closed-form model is wrong on this platform's\n"
          "[cx4] libm \xE2\x80\x94 please report it; see tests/test_cx4_datarom.\n\n",
          differ, name, first, synth, file);
  for (uint32_t k = 0; k < kCx4DataRomEntries; k++) {
    const uint8_t *p = bytes + k * 3;
    x->data_rom[k] = (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16;
  }
  return 1;
}

int cx4_verify_data_rom_file(Cx4 *x, const char *path) {
  if (!x || !path || !*path) return 0;
  FILE *f = input_file_fopen(path, kInputTextCap);  // far above any data ROM image
  if (!f) return 0;
  const int ended = cx4_verify_data_rom_stream(x, f, path);
  fclose(f);
  return ended;
}

int cx4_load_firmware(Cx4 *x, const char *chosen, const char *path) {
  if (!x) return 0;
  cx4_synthesize_data_rom(x->data_rom);
  x->data_rom_ready = 1;
  // A full-length file ends the search even when its contents differ, because the check then
  // adopts them and returns 1.
  if (chosen && *chosen && cx4_verify_data_rom_file(x, chosen)) return 1;
  static const char *const local[3] = {"cx4.rom", "cx4.data.rom", "firmware/cx4.rom"};
  for (const char *name : local)
    if (cx4_verify_data_rom_file(x, name)) return 1;
  if (path && *path && strlen(path) < 1008) {
    size_t cut = 0;
    for (size_t i = 0; path[i]; i++)
      if (path[i] == '/' || path[i] == '\\') cut = i + 1;
    char candidate[1024];
    // The folder prefix keeps its separator: "roms/a.sfc" has cut = 5 and gives "roms/cx4.rom".
    snprintf(candidate, sizeof(candidate), "%.*scx4.rom", (int)cut, path);
    if (cx4_verify_data_rom_file(x, candidate)) return 1;
  }
  fprintf(stderr,
          "[cx4] data ROM synthesized from closed forms (no cx4.rom present to cross-check against; none is "
          "required)\n");
  return 1;
}
