// CRC-32 (IEEE 802.3 / zlib / PNG), SHA-1 and SHA-256 over byte ranges.
#pragma once
#include <cstdint>
#include <cstddef>

void digest_sha256(const void *bytes, uint64_t length, uint8_t out[32]);
void digest_sha256_block(uint32_t state[8], const uint8_t block[64]);
void digest_sha1(const void *bytes, uint64_t length, uint8_t out[20]);
void digest_sha1_block(uint32_t state[5], const uint8_t block[64]);
uint32_t digest_crc32(const void *bytes, uint64_t length);
// Table-driven update without initial value or final inversion: start from
// 0xFFFFFFFF and invert the result yourself.
uint32_t digest_crc32_update(uint32_t running, const void *bytes, uint64_t length);

// Text forms: lower-case hexadecimal, most significant byte first (out must
// hold 2*n+1 chars), and CRC-32 as eight upper-case digits (out[9]).
void digest_hex(const uint8_t *digest, size_t n, char *out);
void digest_crc32_text(uint32_t crc, char out[9]);
