/*
 * Turns a variant's record into changes to the machine in two separate steps. The first builds a
 * patched copy of the ROM image, with each check placed before the work that depends on it. The
 * second writes a short list of bytes over the bus of a machine that already exists. Both read the
 * same TitleVariantInfo and treat a null variant as nothing to do.
 */
#include "core/variant_boot.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "base/digest.h"
#include "base/input_file.h"
#include "core/module_registry.h"
#include "base/rom_patch.h"
#include "core/snes.h"
#include "core/variant_registry.h"

namespace {

// Always gives false, so a check can report and leave in one statement. A null or zero-sized
// buffer loses the text but not the failure.
bool boot_fail(char *error, size_t size, const char *format, ...) {
  if (error && size) {
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(error, size, format, ap);
    va_end(ap);
  }
  return false;
}

// The whole file, at most the largest patch a ROM could need.
bool read_patch_file(const char *path, std::vector<uint8_t> &out) {
  std::string why;
  return input_file_read(path, 2 * (uint64_t)kRomPatchMaxSize, out, why);
}

}  // namespace

bool variant_boot_patch_rom(const TitleVariant *variant, const uint8_t *rom, size_t rom_size,
                            std::vector<uint8_t> &out, char *error, size_t error_size) {
  // `out` is filled only after the last check, so clearing it here leaves it empty on each failure
  // as well.
  out.clear();
  if (!variant) return true;
  const TitleVariantInfo &v = variant->info;
  char id[sizeof v.id], module[sizeof v.module], patch_path[sizeof v.patch_path];
  // The precision stops each read one short of the field's size, so a field without a terminator
  // is cut (id at 63 characters) instead of being read past its end.
  std::snprintf(id, sizeof id, "%.*s", (int)sizeof v.id - 1, v.id);
  std::snprintf(module, sizeof module, "%.*s", (int)sizeof v.module - 1, v.module);
  std::snprintf(patch_path, sizeof patch_path, "%.*s", (int)sizeof v.patch_path - 1, v.patch_path);
  // Tested before the patch path, so a variant without a patch still fails when its module is
  // absent.
  if (!program_module_find(module))
    return boot_fail(error, error_size, "variant '%s' runs the generated module '%s', which this program does not have",
                     id, module);
  if (!patch_path[0]) return true;
  // For example, 524,800 bytes leave 512 modulo 32,768, so the digest and the patch cover the
  // 524,288 bytes behind the header.
  const size_t header = cart_copier_header_size(rom_size);
  if (v.has_patch_target_sha256) {
    uint8_t sha[32];
    digest_sha256(rom + header, rom_size - header, sha);
    if (std::memcmp(sha, v.patch_target_sha256, sizeof sha) != 0)
      return boot_fail(error, error_size, "variant '%s': its patch was made for another ROM", id);
  }
  std::vector<uint8_t> patch;
  if (!read_patch_file(patch_path, patch))
    return boot_fail(error, error_size, "variant '%s': cannot read its patch %s", id,
                     input_file_fault() == InputFault::kMissing ? patch_path : input_file_error());
  std::vector<uint8_t> body;
  const char *why = nullptr;
  if (!rom_patch_apply(rom + header, rom_size - header, patch.data(), patch.size(), body, &why))
    return boot_fail(error, error_size, "variant '%s': cannot apply its patch %s: %s", id, patch_path, why);
  out.reserve(header + body.size());
  out.assign(rom, rom + header);
  out.insert(out.end(), body.begin(), body.end());
  return true;
}

int variant_boot_apply_pokes(Snes *snes, const TitleVariant *variant) {
  if (!snes || !variant) return 0;
  const TitleVariantInfo &v = variant->info;
  // The signed count is held to the length of boot_pokes: -1 becomes 0 and 12 becomes 8.
  int count = v.boot_poke_count;
  if (count < 0) count = 0;
  if (count > 8) count = 8;
  for (int i = 0; i < count; i++) snes_write(snes, v.boot_pokes[i].address & 0xFFFFFF, v.boot_pokes[i].value);
  return count;
}
