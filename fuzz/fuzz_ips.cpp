// IPS and IPS32 application of arbitrary patches: the first two bytes give
// the source length, the source follows, the rest is the patch. Patches that
// would grow the output past 16 MiB are skipped (they only test the
// allocator); everything else must apply or refuse without over-reading.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "launcher_pages/ips_patch.h"

static bool patch_is_small(const uint8_t *p, size_t n) {
  if (n < 5) return true;
  const size_t w = memcmp(p, "IPS32", 5) == 0 ? 4 : 3;
  size_t pos = 5;
  while (n - pos >= w + 2) {
    uint64_t off = 0;
    for (size_t i = 0; i < w; i++) off = off << 8 | p[pos + i];
    const size_t len = size_t(p[pos + w]) << 8 | p[pos + w + 1];
    pos += w + 2;
    size_t count = len;
    if (len == 0) {
      if (n - pos < 3) break;
      count = size_t(p[pos]) << 8 | p[pos + 1];
      pos += 3;
    } else {
      if (n - pos < len) break;
      pos += len;
    }
    if (off + count > (16u << 20)) return false;
  }
  return true;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 2) return 0;
  size_t src_len = size_t(data[0]) << 8 | data[1];
  if (src_len > size - 2) src_len = size - 2;
  // Exact-size copies so that any read past either buffer is caught.
  uint8_t *src = src_len ? static_cast<uint8_t *>(malloc(src_len)) : nullptr;
  if (src_len) memcpy(src, data + 2, src_len);
  const size_t patch_len = size - 2 - src_len;
  uint8_t *patch = static_cast<uint8_t *>(malloc(patch_len ? patch_len : 1));
  if (patch_len) memcpy(patch, data + 2 + src_len, patch_len);
  if (patch_is_small(patch, patch_len)) {
    uint8_t *out = nullptr;
    size_t out_size = 0;
    if (ips_apply(src, src_len, patch, patch_len, &out, &out_size)) {
      if (out_size < src_len) __builtin_trap();
      free(out);
    } else if (out) {
      __builtin_trap();
    }
    if (ips_apply_rom(src, src_len, patch, patch_len, &out, &out_size)) free(out);
  }
  free(src);
  free(patch);
  return 0;
}
