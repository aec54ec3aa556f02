// IPS and IPS32 patch application and the MSU-1 patched copy of a ROM file.
#pragma once
#include <cstddef>
#include <cstdint>

// Applies the patch to the source into a new buffer (free()) and its size;
// false leaves the outputs untouched. The source may be null only with size 0.
// The rules are those of rom_patch_apply (base/rom_patch.h): the end marker
// is required and the output stays within the cartridge size limit.
bool ips_apply(const uint8_t *source, size_t source_size, const uint8_t *patch, size_t patch_size,
               uint8_t **out, size_t *out_size);
// The whole file in a new buffer (at least one byte allocated) and its length;
// false when it cannot be opened, allocated or read whole, is not a regular
// file or is larger than kLauncherReadCap (room for any ROM or patch).
constexpr size_t kLauncherReadCap = 64u << 20;
bool launcher_read_file(const char *path, uint8_t **out, size_t *out_size);

// A ROM image with a 512-byte copier header (its size is 512 more than a
// multiple of 1,024) is patched at the offsets of the image behind the header,
// the header kept in front; any other image is patched as it is.
bool ips_apply_rom(const uint8_t *rom, size_t rom_size, const uint8_t *patch, size_t patch_size,
                   uint8_t **out, size_t *out_size);
// The patched copy's name: the ROM's folder and base name, ".msu1", then the
// base name's last extension ("roms/Game.sfc" -> "roms/Game.msu1.sfc").
void launcher_msu1_patch_name(const char *rom_path, char *out, size_t size);
// Reads the ROM and the patch, patches and writes the copy beside the ROM; the
// copy's path goes to `out_path`. Failures are logged with "launcher: ".
bool launcher_write_msu1_copy(const char *rom_path, const char *patch_path, char *out_path, size_t out_size);
