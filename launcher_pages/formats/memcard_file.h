// PlayStation memory-card images (131,072 bytes: 16 blocks of 8,192 bytes,
// 1,024 frames of 128 bytes) and the password record kept in a save file.
#pragma once
#include <cstddef>
#include <cstdint>

constexpr size_t kMemcardSize = 131072;
constexpr size_t kMemcardFrame = 128;

// Lays a blank, formatted card into a 131,072-byte buffer.
void memcard_format_blank(uint8_t *buffer);
// Creates a new blank card file (it must not exist yet, owner read and
// write) through the one file writer: whole or not at all; 0 on success, -1
// on failure (nothing left, the reason on standard error).
int memcard_create_file(const char *path);
