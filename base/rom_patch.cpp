/*
 * Builds the patched ROM by replaying the patch's records over a private copy. The header sets the
 * offset width and end marker, so one loop serves both forms. Each record is checked against the
 * patch's end and the size limit before its bytes are used. The copy is swapped into the caller's
 * vector only once the marker is reached.
 */
#include "base/rom_patch.h"

#include <cstring>

namespace {

bool patch_fail(const char **error, const char *why) {
  if (error) *error = why;
  return false;
}

}  // namespace

bool rom_patch_apply(const uint8_t *rom, size_t rom_size, const uint8_t *patch, size_t patch_size,
                     std::vector<uint8_t> &out, const char **error) {
  if (!patch || patch_size < 5 || (!rom && rom_size)) return patch_fail(error, "not an IPS patch");
  size_t width;
  const char *marker;
  if (std::memcmp(patch, "PATCH", 5) == 0) {
    width = 3;
    marker = "EOF";
  } else if (std::memcmp(patch, "IPS32", 5) == 0) {
    width = 4;
    marker = "EEOF";
  } else {
    return patch_fail(error, "not an IPS patch");
  }
  if (rom_size > kRomPatchMaxSize) return patch_fail(error, "the patched ROM would be too large");
  std::vector<uint8_t> image(rom, rom + rom_size);
  size_t pos = 5;
  for (;;) {
    // pos never passes patch_size, so this subtraction cannot wrap.
    if (patch_size - pos < width) return patch_fail(error, "the patch is cut short");
    // Tested before the longer length check, since no count follows the marker.
    if (std::memcmp(patch + pos, marker, width) == 0) break;
    if (patch_size - pos < width + 2) return patch_fail(error, "the patch is cut short");
    uint64_t offset = 0;
    for (size_t i = 0; i < width; i++) offset = offset << 8 | patch[pos + i];
    pos += width;
    size_t count = (size_t)patch[pos] << 8 | patch[pos + 1];
    pos += 2;
    int fill = -1;
    if (count == 0) {
      // Run-length record: a 16-bit count and the byte to repeat.
      if (patch_size - pos < 3) return patch_fail(error, "the patch is cut short");
      count = (size_t)patch[pos] << 8 | patch[pos + 1];
      fill = patch[pos + 2];
      pos += 3;
    } else if (patch_size - pos < count) {
      return patch_fail(error, "the patch is cut short");
    }
    const uint64_t end = offset + count;
    if (end > kRomPatchMaxSize) return patch_fail(error, "the patched ROM would be too large");
    // A gap is filled with zeros: 4 bytes at offset 10 of an 8-byte image make it 14 bytes long,
    // with bytes 8 and 9 zero.
    if (end > image.size()) image.resize((size_t)end, 0);
    if (fill < 0) {
      if (count) std::memcpy(image.data() + offset, patch + pos, count);
      pos += count;
    } else if (count) {
      std::memset(image.data() + offset, fill, count);
    }
  }
  out.swap(image);
  return true;
}
