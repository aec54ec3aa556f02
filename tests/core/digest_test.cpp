/*
 * Checks the CRC-32, SHA-1 and SHA-256 routines against known answers, against the system's
 * sha256sum and sha1sum, and against themselves when the input arrives in pieces. The hex helpers
 * turn a raw digest into text, so one comparison serves both the published vectors and a tool's
 * output. Generated data is repeatable, so a failing length fails again on the next run.
 */
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/digest.h"
#include "support/test_support.h"

namespace {

std::string sha256_hex(const void *p, size_t n) {
  uint8_t d[32];
  // Two hex digits for each of the 32 bytes, plus the terminator the conversion to std::string
  // relies on.
  char t[65];
  digest_sha256(p, n, d);
  digest_hex(d, 32, t);
  return t;
}
std::string sha1_hex(const void *p, size_t n) {
  uint8_t d[20];
  char t[41];
  digest_sha1(p, n, d);
  digest_hex(d, 20, t);
  return t;
}

// Runs a system tool over a file and returns the first word it prints.
std::string tool_digest(const char *tool, const std::string &path) {
  std::string cmd = std::string(tool) + " '" + path + "'";
  FILE *p = popen(cmd.c_str(), "r");
  if (!p) return {};
  char buf[256] = {};
  std::string out = fgets(buf, sizeof buf, p) ? buf : "";
  pclose(p);
  // Without a space, find gives npos and the whole text is kept. A tool that prints nothing yields
  // an empty string, which fails the comparison instead of skipping it.
  return out.substr(0, out.find(' '));
}

std::vector<uint8_t> pattern(size_t n) {
  std::vector<uint8_t> v(n);
  uint32_t x = 0x12345678;
  for (auto &b : v) {
    x = x * 1103515245u + 12345u;
    b = (uint8_t)(x >> 16);
  }
  return v;
}

}  // namespace

TEST(Digest, PublishedVectors) {
  EXPECT_EQ(digest_crc32("123456789", 9), 0xCBF43926u);
  EXPECT_EQ(digest_crc32("", 0), 0u);
  char crc[9];
  digest_crc32_text(0xCBF43926u, crc);
  EXPECT_STREQ(crc, "CBF43926");
  digest_crc32_text(0x0000ABCDu, crc);
  EXPECT_STREQ(crc, "0000ABCD");

  EXPECT_EQ(sha256_hex("", 0), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256_hex("abc", 3), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // 56 bytes leave no room for the 0x80 marker and the 8-byte length in one 64-byte block, so this
  // vector needs two.
  const char *m448 = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
  EXPECT_EQ(sha256_hex(m448, 56), "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
  EXPECT_EQ(sha1_hex("", 0), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
  EXPECT_EQ(sha1_hex("abc", 3), "a9993e364706816aba3e25717850c26c9cd0d89d");
  EXPECT_EQ(sha1_hex(m448, 56), "84983e441c3bd26ebaae4aa1f95129e5e54670f1");
}

TEST(Digest, BlockBoundariesAgreeWithSystemTools) {
  std::string dir = qmtest::make_temp_dir("digest");
  ASSERT_FALSE(dir.empty());
  // Padding adds at least 9 bytes: 55 + 9 = 64 fills one block exactly, while 56 spills into a
  // second; 119 and 120 repeat this one block later.
  for (size_t n : {size_t(0), size_t(1), size_t(55), size_t(56), size_t(63), size_t(64), size_t(65),
                   size_t(119), size_t(120), size_t(1) << 20}) {
    auto data = pattern(n);
    std::string path = dir + "/in.bin";
    ASSERT_TRUE(qmtest::write_file(path, data.data(), data.size()));
    SCOPED_TRACE("length " + std::to_string(n));
    EXPECT_EQ(sha256_hex(data.data(), n), tool_digest("sha256sum", path));
    EXPECT_EQ(sha1_hex(data.data(), n), tool_digest("sha1sum", path));
  }
}

TEST(Digest, Crc32ChainedUpdatesEqualOneShot) {
  auto data = pattern(4099);
  uint32_t whole = digest_crc32(data.data(), data.size());
  for (size_t step : {size_t(1), size_t(3), size_t(7), size_t(8), size_t(9), size_t(64), size_t(1000)}) {
    // The update function works on the raw register, so the caller supplies the starting ones and
    // the final inversion. With step 1000 the last piece is 99 bytes.
    uint32_t c = 0xFFFFFFFFu;
    for (size_t off = 0; off < data.size(); off += step)
      c = digest_crc32_update(c, data.data() + off, std::min(step, data.size() - off));
    EXPECT_EQ(c ^ 0xFFFFFFFFu, whole) << "step " << step;
  }
}

TEST(Digest, BlockFunctionsCompressOneBlock) {
  // One padded block of "abc" run straight through the compression function.
  uint8_t block[64] = {'a', 'b', 'c', 0x80};
  // The message length in bits, 3 * 8, is big-endian in the block's last 8 bytes.
  block[63] = 24;
  uint32_t s256[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                      0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  digest_sha256_block(s256, block);
  EXPECT_EQ(s256[0], 0xba7816bfu);
  EXPECT_EQ(s256[7], 0xf20015adu);
  uint32_t s1[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
  digest_sha1_block(s1, block);
  EXPECT_EQ(s1[0], 0xa9993e36u);
  EXPECT_EQ(s1[4], 0x9cd0d89du);
}
