// ROM patches in the IPS form ("PATCH" ... "EOF", 24-bit offsets) and its
// IPS32 form ("IPS32" ... "EEOF", 32-bit offsets), applied to a ROM image in
// memory at start-up.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/cart_image.h"

// The largest image a patch may produce (a patch may grow the ROM, never
// past any cartridge size the loader accepts).
constexpr size_t kRomPatchMaxSize = (size_t)kCartMaxRom;

// Applies the patch to `rom` into `out`. False, with a short reason in
// `error` (when given) and `out` untouched, for a patch that is not IPS or
// IPS32, is cut short, or would produce an image larger than the limit.
bool rom_patch_apply(const uint8_t *rom, size_t rom_size, const uint8_t *patch, size_t patch_size,
                     std::vector<uint8_t> &out, const char **error);
