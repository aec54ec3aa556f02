/*
 * Computes CRC-32, SHA-1 and SHA-256 over bytes in memory and turns the results into text. The
 * whole-range SHA functions set a starting state, let sha_run feed 64-byte blocks and a padded
 * tail to their block function, then write the state words out high byte first. A block function
 * called on its own only folds one block into the state, so its caller supplies both the starting
 * state and the padding. CRC-32 reads tables built at compile time.
 */
#include "base/digest.h"

#include <cstdio>
#include <cstring>

namespace {

// Row s holds, for each byte value, its effect on the CRC once s zero bytes have followed it, so
// eight bytes can be looked up independently and joined with XOR.
struct Crc32Tables {
  uint32_t t[8][256];
  constexpr Crc32Tables() : t{} {
    for (uint32_t i = 0; i < 256; i++) {
      uint32_t c = i;
      // Bits are taken lowest first. For i = 128 seven shifts bring the bit down to 1, and the
      // eighth step leaves 0xEDB88320 in t[0][128].
      for (int k = 0; k < 8; k++) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
      t[0][i] = c;
    }
    // Row 0 has to be complete first, as the step to the next row may look up an entry far from i.
    for (uint32_t i = 0; i < 256; i++)
      for (int s = 1; s < 8; s++) t[s][i] = (t[s - 1][i] >> 8) ^ t[0][t[s - 1][i] & 0xFF];
  }
};
constexpr Crc32Tables kCrc;

// In both rotations n must stay within 1 to 31: 0 would shift a 32-bit value by 32, which is
// undefined.
inline uint32_t rotr(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }
inline uint32_t rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }
inline uint32_t be32(const uint8_t *p) {
  return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
}

constexpr uint32_t kSha256K[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

// Runs the Merkle-Damgard padding shared by both SHA functions.
template <int Words, void (*Block)(uint32_t *, const uint8_t *)>
void sha_run(uint32_t *state, const uint8_t *p, uint64_t length) {
  uint64_t full = length / 64;
  for (uint64_t i = 0; i < full; i++) Block(state, p + i * 64);
  uint8_t tail[128] = {};
  size_t rest = (size_t)(length % 64);
  // With nothing left over the copy is skipped, so an empty range given as a null pointer never
  // reaches memcpy.
  if (rest) std::memcpy(tail, p + full * 64, rest);
  tail[rest] = 0x80;
  // The 0x80 byte and the 8-byte bit count need 9 bytes after the rest: 55 left over still fit one
  // block, 56 take two.
  size_t total = rest + 1 + 8 <= 64 ? 64 : 128;
  uint64_t bits = length * 8;
  for (int i = 0; i < 8; i++) tail[total - 1 - i] = (uint8_t)(bits >> (8 * i));
  Block(state, tail);
  if (total == 128) Block(state, tail + 64);
}

void sha256_block_ptr(uint32_t *s, const uint8_t *b) { digest_sha256_block(s, b); }
void sha1_block_ptr(uint32_t *s, const uint8_t *b) { digest_sha1_block(s, b); }

}  // namespace

void digest_sha256_block(uint32_t st[8], const uint8_t block[64]) {
  uint32_t w[64];
  for (int i = 0; i < 16; i++) w[i] = be32(block + 4 * i);
  for (int i = 16; i < 64; i++) {
    uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
    uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
    w[i] = w[i - 16] + s0 + w[i - 7] + s1;
  }
  uint32_t a = st[0], b = st[1], c = st[2], d = st[3], e = st[4], f = st[5], g = st[6], h = st[7];
  for (int i = 0; i < 64; i++) {
    uint32_t S1 = rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25);
    uint32_t ch = (e & f) ^ (~e & g);
    uint32_t t1 = h + S1 + ch + kSha256K[i] + w[i];
    uint32_t S0 = rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22);
    uint32_t mj = (a & b) ^ (a & c) ^ (b & c);
    uint32_t t2 = S0 + mj;
    // Shifted from h down to a, so each variable takes its neighbour's old value.
    h = g; g = f; f = e; e = d + t1; d = c; c = b; b = a; a = t1 + t2;
  }
  st[0] += a; st[1] += b; st[2] += c; st[3] += d;
  st[4] += e; st[5] += f; st[6] += g; st[7] += h;
}

void digest_sha256(const void *bytes, uint64_t length, uint8_t out[32]) {
  uint32_t st[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                    0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  sha_run<8, sha256_block_ptr>(st, static_cast<const uint8_t *>(bytes), length);
  for (int i = 0; i < 8; i++)
    for (int k = 0; k < 4; k++) out[4 * i + k] = (uint8_t)(st[i] >> (24 - 8 * k));
}

void digest_sha1_block(uint32_t st[5], const uint8_t block[64]) {
  uint32_t w[80];
  for (int i = 0; i < 16; i++) w[i] = be32(block + 4 * i);
  for (int i = 16; i < 80; i++) w[i] = rotl(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
  uint32_t a = st[0], b = st[1], c = st[2], d = st[3], e = st[4];
  for (int i = 0; i < 80; i++) {
    uint32_t f, k;
    if (i < 20) { f = (b & c) | (~b & d); k = 0x5A827999; }
    else if (i < 40) { f = b ^ c ^ d; k = 0x6ED9EBA1; }
    else if (i < 60) { f = (b & c) | (b & d) | (c & d); k = 0x8F1BBCDC; }
    else { f = b ^ c ^ d; k = 0xCA62C1D6; }
    uint32_t t = rotl(a, 5) + f + e + k + w[i];
    e = d; d = c; c = rotl(b, 30); b = a; a = t;
  }
  st[0] += a; st[1] += b; st[2] += c; st[3] += d; st[4] += e;
}

void digest_sha1(const void *bytes, uint64_t length, uint8_t out[20]) {
  uint32_t st[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
  sha_run<5, sha1_block_ptr>(st, static_cast<const uint8_t *>(bytes), length);
  for (int i = 0; i < 5; i++)
    for (int k = 0; k < 4; k++) out[4 * i + k] = (uint8_t)(st[i] >> (24 - 8 * k));
}

uint32_t digest_crc32_update(uint32_t c, const void *bytes, uint64_t length) {
  const uint8_t *p = static_cast<const uint8_t *>(bytes);
  while (length >= 8) {
    // Assembled byte by byte, so neither the host's byte order nor the alignment of p matters. The
    // running value mixes into the first four bytes only; p[0] has seven bytes after it and uses
    // row 7, p[7] has none and uses row 0.
    uint32_t lo = c ^ ((uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24);
    c = kCrc.t[7][lo & 0xFF] ^ kCrc.t[6][(lo >> 8) & 0xFF] ^ kCrc.t[5][(lo >> 16) & 0xFF] ^
        kCrc.t[4][lo >> 24] ^ kCrc.t[3][p[4]] ^ kCrc.t[2][p[5]] ^ kCrc.t[1][p[6]] ^ kCrc.t[0][p[7]];
    p += 8;
    length -= 8;
  }
  while (length--) c = kCrc.t[0][(c ^ *p++) & 0xFF] ^ (c >> 8);
  return c;
}

// An empty range gives 0, as the two inversions cancel.
uint32_t digest_crc32(const void *bytes, uint64_t length) {
  return digest_crc32_update(0xFFFFFFFFu, bytes, length) ^ 0xFFFFFFFFu;
}

void digest_hex(const uint8_t *digest, size_t n, char *out) {
  static const char kHex[] = "0123456789abcdef";
  for (size_t i = 0; i < n; i++) {
    out[2 * i] = kHex[digest[i] >> 4];
    out[2 * i + 1] = kHex[digest[i] & 15];
  }
  out[2 * n] = 0;
}

// Zeros pad the number to eight digits: 0x1A becomes "0000001A", which with its NUL fills out.
void digest_crc32_text(uint32_t crc, char out[9]) { std::snprintf(out, 9, "%08X", crc); }
