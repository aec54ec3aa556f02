// The fixture ROMs assembled by the build carry valid internal headers.
#include <string>

#include "support/test_support.h"

namespace {
struct FixtureCase {
  const char *name;
  size_t size;
  size_t header;  // offset of the internal header in the image
  uint8_t map;
  const char *title;
};
}  // namespace

TEST(FixtureRoms, HeadersAndChecksums) {
  const FixtureCase cases[] = {
      {"hello_lorom", 0x8000, 0x7FC0, 0x20, "QUILLMOOR LOROM TEST"},
      {"hello_hirom", 0x10000, 0xFFC0, 0x21, "QUILLMOOR HIROM TEST"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    auto rom = qmtest::read_file(qmtest::fixture_rom(c.name));
    ASSERT_EQ(rom.size(), c.size);
    const uint8_t *h = rom.data() + c.header;
    EXPECT_EQ(std::string((const char *)h, 20), c.title);
    EXPECT_EQ(h[0x15], c.map);
    unsigned sum = 0;
    for (uint8_t b : rom) sum += b;
    unsigned comp = h[0x1C] | h[0x1D] << 8, chk = h[0x1E] | h[0x1F] << 8;
    EXPECT_EQ(chk, sum & 0xFFFF);
    EXPECT_EQ(comp ^ chk, 0xFFFFu);
    // The reset vector points into $8000-$FFFF of bank 0.
    unsigned reset = h[0x3C] | h[0x3D] << 8;
    EXPECT_GE(reset, 0x8000u);
  }
}
