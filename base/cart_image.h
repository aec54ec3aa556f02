// The shape of a cartridge ROM file, which every reader of one shares (the
// loader, the ROM identity and check, the save key, the patchers, the media
// pages): the largest image, and the one rule that says whether a copier
// header stands in front of it.
#pragma once
#include <cstddef>
#include <cstdint>

// Largest ROM image accepted (after a copier header is removed).
constexpr int32_t kCartMaxRom = 16 * 1024 * 1024;

// A ROM file holds a 512-byte copier header in front of its image when its
// size is 512 more than a multiple of 1,024. Every reader that identifies or
// patches a file by its image follows this one rule.
constexpr size_t kCartCopierHeaderSize = 512;
constexpr size_t cart_copier_header_size(size_t file_size) {
  return file_size % 1024 == kCartCopierHeaderSize ? kCartCopierHeaderSize : 0;
}
// Largest ROM file that can hold a cartridge image: the largest image with
// a copier header. A larger file is refused without being read.
constexpr int64_t kCartMaxRomFile = (int64_t)kCartMaxRom + (int64_t)kCartCopierHeaderSize;
