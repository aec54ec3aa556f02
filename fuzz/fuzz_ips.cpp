// IPS and IPS32 application of arbitrary patches: the first two bytes give
// the source length, the source follows, the rest is the patch. Every patch
// applies or refuses without over-reading, large outputs included (the
// cartridge size limit bounds them), and the launcher's applier agrees with
// the start-up patcher on the verdict and the bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/rom_patch.h"
#include "launcher_pages/formats/ips_patch.h"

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

  uint8_t *out = nullptr;
  size_t out_size = 0;
  const bool ok = ips_apply(src, src_len, patch, patch_len, &out, &out_size);
  std::vector<uint8_t> startup;
  const bool startup_ok = rom_patch_apply(src, src_len, patch, patch_len, startup, nullptr);
  if (ok != startup_ok) __builtin_trap();
  if (ok) {
    if (out_size < src_len || out_size > kRomPatchMaxSize) __builtin_trap();
    if (out_size != startup.size() || (out_size && memcmp(out, startup.data(), out_size) != 0)) __builtin_trap();
    free(out);
  } else if (out) {
    __builtin_trap();
  }
  if (ips_apply_rom(src, src_len, patch, patch_len, &out, &out_size)) free(out);
  free(src);
  free(patch);
  return 0;
}
