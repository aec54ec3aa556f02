// ROM patches as the start-up of a title variant reads them: the first two
// bytes give the ROM image's length, the image follows, the rest is the
// patch file. Every patch must apply or refuse without reading past either
// buffer, and an applied one never shrinks the image nor passes the limit.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/rom_patch.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 2) return 0;
  size_t rom_len = size_t(data[0]) << 8 | data[1];
  if (rom_len > size - 2) rom_len = size - 2;
  // Exact-size copies so that any read past either buffer is caught.
  uint8_t *rom = rom_len ? static_cast<uint8_t *>(malloc(rom_len)) : nullptr;
  if (rom_len) memcpy(rom, data + 2, rom_len);
  const size_t patch_len = size - 2 - rom_len;
  uint8_t *patch = static_cast<uint8_t *>(malloc(patch_len ? patch_len : 1));
  if (patch_len) memcpy(patch, data + 2 + rom_len, patch_len);
  std::vector<uint8_t> out = {0xA5};
  const char *why = nullptr;
  if (rom_patch_apply(rom, rom_len, patch, patch_len, out, &why)) {
    if (out.size() < rom_len || out.size() > kRomPatchMaxSize) __builtin_trap();
  } else if (!why || out.size() != 1 || out[0] != 0xA5) {
    __builtin_trap();
  }
  free(rom);
  free(patch);
  return 0;
}
