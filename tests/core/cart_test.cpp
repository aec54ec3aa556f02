// ROM loading (header scoring, copier header, type, mirroring, SRAM size)
// and the cartridge's LoROM/HiROM mapping.
#include <cstring>
#include <string>
#include <vector>

#include "core/bus.h"
#include "core/cart.h"
#include "core/snes.h"
#include "base/state_stream.h"
#include "support/test_support.h"

namespace {

// The defaults describe a LoROM header that earns the full mark on the scored fields, so a test
// overrides just the fields it is about. The values are raw header bytes; put_header turns them
// into an image.
struct HeaderSpec {
  const char *title = "QUILLMOOR TEST";
  uint8_t map = 0x20;
  uint8_t type = 0x00;
  uint8_t rom = 0x08;
  uint8_t ram = 0x00;
  uint8_t region = 0x01;
  // In these tests 0x33 makes the loader take the extended bytes at -1 and -3 into account. With
  // maker 0x00 the byte at -1 still counts when title_last_zero is set, as the kind 2 row of
  // TypeDetectionAndMessages shows.
  uint8_t maker = 0x00;
  uint16_t reset = 0x8000;
  uint8_t opcode = 0x78;  // SEI
  bool good_checksum = true;
  uint8_t subtype = 0;     // byte at -1 (read for extended headers)
  uint8_t exp_ram = 0;     // byte at -3
  bool title_last_zero = false;
};

// Writes the header in place at file offset pos. The caller must leave at least 3 bytes before pos
// and 62 bytes from pos on, because the writes run from p[-3] to p[61] without a bounds check.
// Bytes that are not set here keep the image's filler.
void put_header(std::vector<uint8_t> &img, size_t pos, const HeaderSpec &h) {
  uint8_t *p = img.data() + pos;
  // Space padding comes first, so a shorter title still fills all 21 bytes; a longer one is cut at
  // 21 and cannot spill into the map byte.
  memset(p, ' ', 21);
  memcpy(p, h.title, strlen(h.title) > 21 ? 21 : strlen(h.title));
  if (h.title_last_zero) p[20] = 0;
  p[21] = h.map;
  p[22] = h.type;
  p[23] = h.rom;
  p[24] = h.ram;
  p[25] = h.region;
  p[26] = h.maker;
  p[27] = 0;
  // The checksum is not computed from the image. A good pair merely has to be complementary:
  // 0x1234 and 0xEDCB add up to 0xFFFF, while the bad pair 0x1111 and 0x1111 adds up to 0x2222.
  uint16_t sum = h.good_checksum ? 0x1234 : 0x1111;
  uint16_t comp = h.good_checksum ? (uint16_t)(0xFFFF - sum) : 0x1111;
  p[28] = comp & 0xFF;
  p[29] = comp >> 8;
  p[30] = sum & 0xFF;
  p[31] = sum >> 8;
  p[60] = h.reset & 0xFF;
  p[61] = h.reset >> 8;
  p[-1] = h.subtype;
  p[-3] = h.exp_ram;
  // The opcode goes where the reset vector points within the 32 KiB half that holds the header.
  // With pos $7FC0 and reset $8000 that is offset 0; with pos $FFC0 it is $8000; with 512 copier
  // bytes in front it is 512. A target past the end of the image is skipped.
  size_t t = pos - 0x7FC0 + (h.reset & 0x7FFF);
  if (t < img.size()) img[t] = h.opcode;
}

// The size excludes the copier header, so the vector is size + copier bytes long and the internal
// header moves up by the same amount. The copier bytes get the 0xEA filler too; tests that want
// zeros there write them afterwards.
std::vector<uint8_t> lorom_image(size_t size, const HeaderSpec &h, size_t copier = 0) {
  std::vector<uint8_t> img(size + copier, 0xEA);
  put_header(img, 0x7FC0 + copier, h);
  return img;
}

class CartTest : public ::testing::Test {
 protected:
  // The machine and the CPU share g_ram, which is why a test can place a byte in g_ram and read it
  // back through the CPU bus. g_snes must point at this machine because helpers such as
  // sram_offset and cpu_read16 are passed no Snes.
  void SetUp() override {
    snes = snes_create(g_ram);
    ASSERT_NE(snes, nullptr);
    g_snes = snes;
    cpu_state_init(&g_cpu, g_ram);
  }
  void TearDown() override { snes_destroy(snes); }
  bool load(const std::vector<uint8_t> &img) { return snes_load(snes, img.data(), (int32_t)img.size()); }
  // Replaces *log rather than appending to it, so a test that loads several images sees the
  // messages of the latest load alone. The capture is ended whether or not the load succeeds,
  // since a second capture cannot start while one is open.
  bool load_quiet(const std::vector<uint8_t> &img, std::string *log) {
    testing::internal::CaptureStderr();
    bool ok = load(img);
    *log = testing::internal::GetCapturedStderr();
    return ok;
  }
  // Loads a 32 KiB LoROM image whose header names a SuperFX board.
  void load_superfx() {
    // The ASSERT macros return from this helper only, not from the test that called it. Callers
    // therefore check HasFatalFailure() before they touch the cartridge.
    HeaderSpec h;
    h.type = 0x13;  // SuperFX
    std::vector<uint8_t> img = lorom_image(0x8000, h);
    std::string log;
    ASSERT_TRUE(load_quiet(img, &log));
    ASSERT_EQ(snes->cart.type, kCartSuperFx);
  }
  Snes *snes = nullptr;
};

TEST(CartHeader, ScoreOfAWellFormedHeader) {
  HeaderSpec h;  // map $20 (S=2: fast), SEI at reset, valid checksum
  std::vector<uint8_t> img = lorom_image(0x8000, h);
  RomHeader r;
  snes_score_header(img.data(), (int32_t)img.size(), 0x7FC0, &r);
  // The terms are map mode, coprocessor nibble, chips nibble, region, checksum pair, reset vector
  // and first opcode with the speed bonus. SEI gives 8 and a fast map 3, hence the 11; the total
  // is 47.
  EXPECT_EQ(r.score, 5 + 5 + 5 + 5 + 8 + 8 + 11);
  EXPECT_STREQ(r.title, "QUILLMOOR TEST       ");
  EXPECT_EQ(r.kind, 1);

  // Each expected score is written as a sum in the same order as above, so a failure can be traced
  // to a term. In the second row map, coprocessor nibble and region cost 2 each, the checksum 6,
  // and BRK on a slow map 4 + 6, which gives -9.
  struct Case {
    uint8_t map, type, region, opcode;
    uint16_t reset;
    bool checksum;
    int expect;
  } cases[] = {
      {0x30, 0x00, 0x01, 0x4C, 0x8000, true, 5 + 5 + 5 + 5 + 8 + 8 + 5 + 3},    // fast, JMP
      {0x04, 0x60, 0x30, 0x00, 0x8000, false, -2 - 2 + 5 - 2 - 6 + 8 - 4 - 6},  // slow, BRK
      {0x20, 0x07, 0x01, 0x18, 0x7FFF, true, 5 + 5 - 2 + 5 + 8 - 20 + 11},      // CLC
      {0x00, 0x0B, 0x01, 0xDB, 0x8000, true, 5 + 5 - 2 + 5 + 8 + 8 - 4 - 6},    // STP
  };
  // The third row has reset $7FFF, which costs 20 for lying below $8000. Its opcode is still found
  // and scored, because put_header places it at offset $7FFF, the last byte of the 32 KiB image.
  for (const Case &c : cases) {
    HeaderSpec s;
    s.map = c.map;
    s.type = c.type;
    s.region = c.region;
    s.opcode = c.opcode;
    s.reset = c.reset;
    s.good_checksum = c.checksum;
    img = lorom_image(0x8000, s);
    snes_score_header(img.data(), (int32_t)img.size(), 0x7FC0, &r);
    EXPECT_EQ(r.score, c.expect) << std::hex << (int)c.map << " " << (int)c.type;
  }
}

TEST(CartHeader, TitleBytesOutsidePrintableReadAsDots) {
  HeaderSpec h;
  // The literal is split because "\x01C" would be read as one longer hex escape and swallow the C.
  h.title = "AB\x01" "C";
  std::vector<uint8_t> img = lorom_image(0x8000, h);
  // This is the last of the 21 title bytes and must be set after lorom_image, which pads the title
  // with spaces. It checks the upper end of the printable range, as 0x01 checks the lower.
  img[0x7FC0 + 20] = 0x7F;
  RomHeader r;
  snes_score_header(img.data(), (int32_t)img.size(), 0x7FC0, &r);
  EXPECT_STREQ(r.title, "AB.C                .");
}

// Loads each fixture bare and again behind 512 zero bytes, and expects the same cartridge both
// times. All loads go to the same machine, so each one also has to replace the cartridge before
// it.
TEST_F(CartTest, FixtureRomsWithAndWithoutCopierHeader) {
  struct Case {
    const char *rom;
    size_t copier;
    CartType type;
    int32_t data_size;
  } cases[] = {
      {"cart_lorom", 0, kCartLoRom, 32768},
      {"cart_lorom", 512, kCartLoRom, 32768},
      {"cart_map_hirom", 0, kCartHiRom, 65536},
      {"cart_map_hirom", 512, kCartHiRom, 65536},
  };
  for (const Case &c : cases) {
    std::vector<uint8_t> file = qmtest::read_file(qmtest::fixture_rom(c.rom));
    ASSERT_FALSE(file.empty()) << c.rom;
    std::vector<uint8_t> img(c.copier, 0x00);
    img.insert(img.end(), file.begin(), file.end());
    std::string log;
    ASSERT_TRUE(load_quiet(img, &log)) << c.rom;
    EXPECT_EQ(snes->cart.type, c.type) << c.rom << " copier " << c.copier;
    EXPECT_EQ(snes->cart.rom_data_size, c.data_size);
    // The comparison is with the file as read from disk, not with img, so it fails if the 512
    // bytes were kept or if too many were removed.
    EXPECT_EQ(0, memcmp(snes->cart.rom, file.data(), file.size())) << "copier header removed";
    EXPECT_EQ(snes->cart.sram_size, 8192);
    EXPECT_NE(log.find("[snes_load] name=QUILLMOOR CART "), std::string::npos) << log;
  }
}

TEST_F(CartTest, TwoMegabyteLoRomBehindCopierHeader) {
  HeaderSpec h;
  h.ram = 0;
  std::vector<uint8_t> img = lorom_image(2 * 1024 * 1024, h, 512);
  for (int k = 0; k < 512; k++) img[k] = 0x00;
  // With reset $8000 this is also where put_header placed the SEI opcode, so the header loses that
  // part of its score and must still win. The neighbours are 0x00 before and 0xEA after, so rom[0]
  // equals 0xAB only if exactly 512 bytes were dropped.
  img[512] = 0xAB;  // first byte of the real image
  std::string log;
  ASSERT_TRUE(load_quiet(img, &log));
  EXPECT_EQ(snes->cart.type, kCartLoRom);
  EXPECT_EQ(snes->cart.rom_data_size, 2097152);
  EXPECT_EQ(snes->cart.rom_size, 2097152);
  EXPECT_EQ(snes->cart.rom[0], 0xAB);
}

// Whether a file starts with a copier header is decided by its size alone
// (cart_copier_header_size), as the ROM identity and the save key decide it,
// whatever internal header would score best elsewhere in the file.
TEST_F(CartTest, CopierHeaderFollowsTheSizeRule) {
  struct Case {
    const char *what;
    size_t size;
    size_t header_at;  // file offset of the only good internal header
    CartType type;
  } cases[] = {
      // 700 bytes over a bank: no copier header, although a header sits
      // where a copier-shifted LoROM would have it.
      {"odd size, header at $81C0", 0x8000 + 700, 0x81C0, kCartLoRom},
      {"odd size, header at $7FC0", 0x8000 + 700, 0x7FC0, kCartLoRom},
      // 512 over a multiple of 1,024: headered, although the best header
      // sits where an unheadered HiROM would have it.
      {"headered size, header at $FFC0", 0x10000 + 512, 0xFFC0, kCartLoRom},
      {"headered size, header at $101C0", 0x10000 + 512, 0x101C0, kCartHiRom},
      {"headered size, header at $81C0", 0x10000 + 512, 0x81C0, kCartLoRom},
      {"whole size, header at $FFC0", 0x10000, 0xFFC0, kCartHiRom},
  };
  for (const Case &c : cases) {
    std::vector<uint8_t> img(c.size, 0x00);
    // i * 7 alone repeats every 256 bytes, so an image shifted by 512 would compare equal. Adding
    // i >> 10 changes the pattern from one KiB to the next and makes such a shift visible to the
    // memcmp below.
    for (size_t i = 0; i < img.size(); i++) img[i] = (uint8_t)(i * 7 + (i >> 10));
    HeaderSpec h;
    if (c.type == kCartHiRom) h.map = 0x21;
    // The offset counts from the start of the file. In the row with 512 extra bytes and the header
    // at $FFC0, the header ends up at $FDC0 once they are removed, where no candidate is looked
    // for, so LoROM is the result.
    put_header(img, c.header_at, h);
    std::string log;
    ASSERT_TRUE(load_quiet(img, &log)) << c.what << ": " << log;
    // 0x8000 + 700 leaves 700 over a multiple of 1,024, so nothing is skipped; 0x10000 + 512
    // leaves 512, so 512 bytes are. Taking the value from the shared function checks that the
    // loader and that function agree.
    const size_t skip = cart_copier_header_size(c.size);
    EXPECT_EQ(snes->cart.rom_data_size, (int32_t)(c.size - skip)) << c.what;
    EXPECT_EQ(0, memcmp(snes->cart.rom, img.data() + skip, c.size - skip)) << c.what;
    EXPECT_EQ(snes->cart.type, c.type) << c.what;
  }
}

TEST_F(CartTest, TiesKeepTheEarlierCandidateAndNegativeFirstCountsAsZero) {
  // Identical headers at $7FC0 and $FFC0: LoROM wins the tie.
  HeaderSpec h;
  std::vector<uint8_t> img(0x10000, 0xEA);
  put_header(img, 0x7FC0, h);
  put_header(img, 0xFFC0, h);
  std::string log;
  ASSERT_TRUE(load_quiet(img, &log));
  EXPECT_EQ(snes->cart.type, kCartLoRom);

  // All-zero image: the first candidate is negative (-16); a HiROM candidate
  // at -6 still loses because the first counts as 0.
  std::vector<uint8_t> zero(0x10000, 0x00);
  // A losing HiROM header that still beats the all-zero bytes at $7FC0. A plain comparison of the
  // two scores would pick it, which is what makes the LoROM result below meaningful.
  HeaderSpec bad;
  bad.good_checksum = false;   // -6
  bad.reset = 0x0000;          // -20
  bad.opcode = 0x78;           // +2 (slow)
  bad.map = 0x01;
  put_header(zero, 0xFFC0, bad);
  RomHeader r;
  snes_score_header(zero.data(), (int32_t)zero.size(), 0xFFC0, &r);
  // These two asserts secure the premise: both scores are negative and the HiROM one is higher. If
  // the scoring weights change so that this no longer holds, the test stops here instead of
  // passing for the wrong reason.
  ASSERT_LT(r.score, 0);
  RomHeader first;
  snes_score_header(zero.data(), (int32_t)zero.size(), 0x7FC0, &first);
  ASSERT_LT(first.score, r.score);
  ASSERT_TRUE(load_quiet(zero, &log));
  EXPECT_EQ(snes->cart.type, kCartLoRom);
}

TEST(CartMirror, OddSizesBecomePowersOfTwo) {
  struct Case {
    int32_t len, size;
  } cases[] = {{32768, 32768}, {40000, 65536}, {0x180000, 0x200000}, {3 * 1024 * 1024, 4 * 1024 * 1024},
               {0x8001, 0x10000}};
  for (const Case &c : cases) {
    EXPECT_EQ(cart_mirror_size(c.len), c.size) << c.len;
    // The buffer has the full mirrored size from the start, because cart_mirror_image works in
    // place and fills from len up to size.
    std::vector<uint8_t> buf(c.size, 0);
    for (int32_t k = 0; k < c.len; k++) buf[k] = (uint8_t)(k * 7 + (k >> 12));
    // The copy is taken before the call, since the image and its mirrored tail share one buffer.
    std::vector<uint8_t> orig(buf.begin(), buf.begin() + c.len);
    cart_mirror_image(buf.data(), c.len, c.size);
    // Rebuild the expected tail repetition independently.
    std::vector<uint8_t> want = orig;
    // For each set bit of the current size, from the lowest up, the last b bytes are appended,
    // which carries into the next bit. 40000 is 0x9C40: it grows to 0x9C80, 0x9D00, 0x9E00,
    // 0xA000, 0xC000 and finally 0x10000. A size that is already a power of two never enters the
    // loop.
    for (int64_t b = 1; (int64_t)want.size() < c.size; b <<= 1) {
      if (want.size() & b) want.insert(want.end(), want.end() - b, want.end());
    }
    EXPECT_EQ(want.size(), (size_t)c.size);
    EXPECT_TRUE(buf == want) << c.len;
  }
  // 3 MiB: the last 1 MiB is repeated.
  std::vector<uint8_t> buf(4 << 20);
  // Gives every 64 KiB block its own number, 0 to 47. The repeated part must then hold 32 to 47; a
  // copy of the first 1 MiB would hold 0 to 15 and fail.
  for (int32_t k = 0; k < (3 << 20); k++) buf[k] = (uint8_t)(k >> 16);
  cart_mirror_image(buf.data(), 3 << 20, 4 << 20);
  EXPECT_EQ(0, memcmp(buf.data() + (3 << 20), buf.data() + (2 << 20), 1 << 20));
}

TEST_F(CartTest, FortyThousandByteImageIsMirroredOnLoad) {
  HeaderSpec h;
  std::vector<uint8_t> img = lorom_image(40000, h);
  // Every repetition copies the end of the image built so far, so its last byte is also the last
  // byte of the mirrored ROM. 40000 leaves 64 over a multiple of 1,024, so no copier header is
  // taken off first.
  img[39999] = 0x5A;
  std::string log;
  ASSERT_TRUE(load_quiet(img, &log));
  EXPECT_EQ(snes->cart.rom_size, 65536);
  EXPECT_EQ(snes->cart.rom_data_size, 40000);
  EXPECT_EQ(snes->cart.rom[65535], 0x5A);  // the tail repeats up to the end
}

// The ordinary size is 1024 << ram, so 3 gives 8192 and 8 gives 262144, which is also the cap. The
// SuperFX rows start from other defaults: a RAM value of 0 gives 64 KiB, and with maker 0x33 the
// expansion byte decides instead.
TEST_F(CartTest, SramSizing) {
  struct Case {
    uint8_t map, type, ram, maker, exp_ram;
    int32_t sram;
    bool capped;
  } cases[] = {
      {0x20, 0x00, 0x03, 0, 0, 0, false},          // LoROM, chips 0: none
      {0x20, 0x02, 0x03, 0, 0, 8192, false},       // RAM value 3: 8 KiB
      {0x20, 0x02, 0x00, 0, 0, 1024, false},
      {0x20, 0x02, 0x08, 0, 0, 262144, false},     // largest real RAM
      {0x20, 0x02, 0x09, 0, 0, 262144, true},
      {0x20, 0x02, 0x14, 0, 0, 262144, true},      // 20 would be 1 GiB
      {0x20, 0x02, 0x16, 0, 0, 262144, true},      // 22 would overflow
      {0x20, 0x15, 0x00, 0, 0, 65536, false},      // SuperFX without extended header
      {0x20, 0x15, 0x05, 0, 0, 32768, false},      // SuperFX RAM above 1 KiB
      {0x20, 0x15, 0x00, 0x33, 0x06, 65536, false},  // SuperFX extended: expansion RAM 64 KiB
      {0x20, 0x15, 0x00, 0x33, 0x05, 32768, false},
      {0x20, 0x03, 0x01, 0, 0, 2048, false},       // DSP-1 LoROM
      {0x20, 0x03, 0x00, 0, 0, 0, false},          // DSP-1 with 1 KiB: synthetic (none)
  };
  for (const Case &c : cases) {
    HeaderSpec h;
    h.map = c.map;
    h.type = c.type;
    h.ram = c.ram;
    h.maker = c.maker;
    h.exp_ram = c.exp_ram;
    std::vector<uint8_t> img = lorom_image(0x8000, h);
    std::string log;
    ASSERT_TRUE(load_quiet(img, &log)) << log;
    EXPECT_EQ(snes->cart.sram_size, c.sram) << "type " << std::hex << (int)c.type << " ram " << (int)c.ram;
    // Checks both directions: the warning must appear in the capped rows and must be absent in the
    // others, including 0x08, which reaches the limit without passing it.
    EXPECT_EQ(log.find("header RAM size value") != std::string::npos, c.capped) << log;
    if (c.capped) {
      char want[96];
      // The message prints the value in decimal, so the row with 0x14 expects "20".
      snprintf(want, sizeof want, "header RAM size value %u is beyond", (unsigned)c.ram);
      EXPECT_NE(log.find(want), std::string::npos) << log;
    }
    // A board without SRAM may have a null pointer here, so the bytes are touched only when a size
    // is expected. Reading the first and the last one checks that the whole buffer exists and
    // starts out as zero.
    if (c.sram) {
      EXPECT_EQ(snes->cart.sram[0], 0);
      EXPECT_EQ(snes->cart.sram[c.sram - 1], 0);
    }
  }
}

// In the log line coproc is the high nibble of the type byte and chips the low one, so 0xF3 reads
// coproc=15 chips=3. Some boards are told apart by title alone: the two rows with map 0x31 and
// type 0x05 differ in nothing else, and one loads while the other is refused.
TEST_F(CartTest, TypeDetectionAndMessages) {
  struct Case {
    const char *title;
    uint8_t map, type, maker, subtype;
    bool title_zero;
    bool ok;
    CartType want;
    // Searched for as a substring, so a row can give the whole message or just its distinctive
    // end.
    const char *line;
  } cases[] = {
      {"FX GAME", 0x20, 0x13, 0, 0, false, true, kCartSuperFx,
       "[snes_load] name=FX GAME               coproc=1 chips=3 maker=00 -> cartType=3\n"},
      {"SA1 GAME", 0x23, 0x35, 0, 0, false, true, kCartSa1, "coproc=3 chips=5 maker=00 -> cartType=7\n"},
      {"CX4 GAME", 0x20, 0xF3, 0x33, 0x10, false, true, kCartCx4, "coproc=15 chips=3 maker=33 -> cartType=4\n"},
      {"CX4 GAME", 0x20, 0xF3, 0x00, 0x10, true, true, kCartCx4, "-> cartType=4\n"},   // kind 2
      {"CX4 GAME", 0x20, 0xF3, 0x00, 0x10, false, true, kCartLoRom, "-> cartType=1\n"},  // kind 1: subtype 0
      {"DSP GAME", 0x20, 0x03, 0, 0, false, true, kCartDsp1, "-> cartType=5\n"},
      {"SUPER MARIO KART", 0x31, 0x05, 0, 0, false, true, kCartDsp1HiRom, "-> cartType=6\n"},
      {"DSP OTHER", 0x31, 0x05, 0, 0, false, false, kCartUnknown,
       "Failed to load rom: unsupported NEC DSP board (map=31, cartridge type=05)\n"},
      {"ODD CHIP", 0x20, 0xF3, 0x33, 0x02, false, true, kCartLoRom,
       "Warning! Unmodelled custom coprocessor ($FFBF sub-type 02) — its register window is unbacked; "
       "expect off-rails reads.\n"},
      {"SDD GAME", 0x22, 0x43, 0x33, 0, false, true, kCartSdd1, "-> cartType=8\n"},
      {"STAR OCEAN", 0x22, 0x02, 0, 0, false, true, kCartSdd1, "-> cartType=8\n"},
      {"STREET FIGHTER ZERO2", 0x22, 0x02, 0, 0, false, true, kCartSdd1, "-> cartType=8\n"},
  };
  for (const Case &c : cases) {
    HeaderSpec h;
    h.title = c.title;
    h.map = c.map;
    h.type = c.type;
    h.maker = c.maker;
    h.subtype = c.subtype;
    h.title_last_zero = c.title_zero;
    std::vector<uint8_t> img = lorom_image(0x8000, h);
    if (c.map & 1) {
      // HiROM-style boards: give the image a second half so $FFC0 also exists,
      // but keep the header at $7FC0 winning.
      img.resize(0x10000, 0xEA);
    }
    std::string log;
    // One row expects a refusal, so the result is compared with c.ok instead of being asserted.
    // The board type is checked for successful loads only; the message is checked in both cases.
    EXPECT_EQ(load_quiet(img, &log), c.ok) << c.title;
    if (c.ok) {
      EXPECT_EQ(snes->cart.type, c.want) << c.title;
    }
    EXPECT_NE(log.find(c.line), std::string::npos) << c.title << ": " << log;
  }
}

TEST_F(CartTest, BadImagesGiveClearErrors) {
  struct Case {
    std::vector<uint8_t> img;
    const char *line;
  } cases[] = {
      {{}, "Failed to load rom: rom too small (0 bytes)\n"},
      {std::vector<uint8_t>(100, 0xFF), "Failed to load rom: rom too small (100 bytes)\n"},
      {std::vector<uint8_t>(32767, 0xFF), "Failed to load rom: rom too small (32767 bytes)\n"},
      {std::vector<uint8_t>(kCartMaxRom + 513, 0x00), "Failed to load rom: rom too large (16777729 bytes"},
      // Without a copier header (its size says none) the image itself is too large.
      {std::vector<uint8_t>(kCartMaxRom + 100, 0x00),
       "Failed to load rom: rom too large (16777316 bytes, at most 16777216)\n"},
  };
  for (const Case &c : cases) {
    std::string log;
    // A good cartridge goes in first, so the null rom pointer after the failed load shows that the
    // old one was removed, not merely that none was ever there.
    ASSERT_TRUE(load_quiet(lorom_image(0x8000, HeaderSpec()), &log));
    testing::internal::CaptureStderr();
    // data() of an empty vector may or may not be null, so the empty case passes nullptr
    // explicitly together with length 0.
    bool ok = snes_load(snes, c.img.empty() ? nullptr : c.img.data(), (int32_t)c.img.size());
    log = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(ok);
    EXPECT_NE(log.find(c.line), std::string::npos) << log;
    EXPECT_EQ(snes->cart.rom, nullptr) << "no cartridge installed, not even the previous one";
    EXPECT_EQ(snes->cart.type, kCartUnknown);
  }
  testing::internal::CaptureStderr();
  // A negative length must be refused as well. The message is not compared, but the capture still
  // has to be ended before the next one begins.
  EXPECT_FALSE(snes_load(snes, nullptr, -5));
  testing::internal::GetCapturedStderr();
  // A copier-sized image whose copier candidate wins but leaves too little.
  std::vector<uint8_t> odd(0x8200, 0);
  HeaderSpec h;
  // File offset $81C0 is $7FC0 once the 512 copier bytes are gone, and what remains is exactly
  // 32768 bytes. That is the smallest size accepted here: the row with 32767 bytes above is
  // refused.
  put_header(odd, 0x81C0, h);
  testing::internal::CaptureStderr();
  EXPECT_TRUE(snes_load(snes, odd.data(), (int32_t)odd.size()));
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(snes->cart.rom_data_size, 0x8000);
}

TEST_F(CartTest, SoundHandshakePatchOnlyFirstMatch) {
  static const uint8_t pat[15] = {0x2F, 0x1E, 0xEB, 0xF4, 0xD0, 0xFC, 0x7E, 0xF4,
                                  0xD0, 0x10, 0xCB, 0xF4, 0xE4, 0xF5, 0xD6};
  HeaderSpec h;
  std::vector<uint8_t> img = lorom_image(0x8000, h);
  memcpy(&img[0x1000], pat, 15);
  memcpy(&img[0x2000], pat, 15);
  std::string log;
  ASSERT_TRUE(load_quiet(img, &log));
  // The patch starts 10 bytes into the match, so a match at 0x1000 is changed at 0x100A. It swaps
  // two byte pairs: CB F4 E4 F5 becomes E4 F5 CB F4, and the bytes around them stay as they were.
  const uint8_t patched[4] = {0xE4, 0xF5, 0xCB, 0xF4};
  EXPECT_EQ(0, memcmp(snes->cart.rom + 0x100A, patched, 4));
  EXPECT_EQ(0, memcmp(snes->cart.rom + 0x2000, pat, 15)) << "second occurrence untouched";
  EXPECT_NE(log.find("[Korvath APU] Patched sound driver upload handshake at ROM 0x00100A\n"), std::string::npos);

  // An image without the pattern must come through byte for byte and without the message, so the
  // patch cannot touch ordinary ROMs.
  std::vector<uint8_t> plain = lorom_image(0x8000, h);
  ASSERT_TRUE(load_quiet(plain, &log));
  EXPECT_EQ(0, memcmp(snes->cart.rom, plain.data(), plain.size()));
  EXPECT_EQ(log.find("Korvath"), std::string::npos);
}

// The offset is counted from cart.rom. It is signed so that -1 can stand for a null pointer, and
// wide enough to compare with a pointer difference.
struct MapCase {
  uint8_t bank;
  uint16_t addr;
  int64_t offset;  // -1: none
};

// A ROM address maps to ((bank & $7F) << 15 | (addr & $7FFF)) & (size - 1). For $41:1234 that is
// $209234, which the 1 MiB image reduces to $9234. The header asks for 8 KiB of SRAM so that the
// low halves of $70-$7D and $F0-$FF are taken by it.
TEST_F(CartTest, LoRomMapping) {
  HeaderSpec h;
  h.type = 0x02;
  h.ram = 0x03;
  std::vector<uint8_t> img = lorom_image(0x100000, h);  // 1 MiB
  std::string log;
  ASSERT_TRUE(load_quiet(img, &log));
  const MapCase cases[] = {
      {0x00, 0x8000, 0x0000},   {0x00, 0xFFFF, 0x7FFF},  {0x01, 0x8000, 0x8000},  {0x80, 0x8000, 0x0000},
      {0x9F, 0xFFFF, 0xFFFFF},  {0x20, 0x8000, 0x00000},  // $20 wraps the 1 MiB image
      {0x00, 0x0000, -1},       {0x00, 0x6000, -1},      {0x3F, 0x7FFF, -1},
      {0x40, 0x0000, 0x00000},  {0x41, 0x1234, 0x08000 + 0x1234},
      {0x70, 0x0000, -1},       {0x7D, 0x7FFF, -1},      {0x70, 0x8000, 0x80000},
      {0x7E, 0x8000, -1},       {0x7F, 0x0000, -1},      {0xF0, 0x0000, -1},      {0xFF, 0x8000, 0x7F8000 & 0xFFFFF},
      {0xC0, 0x0000, 0x00000},
  };
  for (const MapCase &c : cases) {
    uint8_t *p = cart_rom_pointer(&snes->cart, c.bank, c.addr);
    if (c.offset < 0) {
      EXPECT_EQ(p, nullptr) << std::hex << (int)c.bank << ":" << c.addr;
    } else {
      ASSERT_NE(p, nullptr) << std::hex << (int)c.bank << ":" << c.addr;
      EXPECT_EQ(p - snes->cart.rom, c.offset) << std::hex << (int)c.bank << ":" << c.addr;
    }
  }
  // Without SRAM the $70-$7D/$F0-$FF low halves map ROM.
  h.type = 0x00;
  img = lorom_image(0x100000, h);
  ASSERT_TRUE(load_quiet(img, &log));
  // The following check relies on there being no SRAM; with it, bank $70 would give a null pointer
  // and the subtraction would mean nothing.
  ASSERT_EQ(snes->cart.sram, nullptr);
  // 0x70 << 15 is 0x380000, which wraps to 0x80000 in the 1 MiB image.
  EXPECT_EQ(cart_rom_pointer(&snes->cart, 0x70, 0x0000) - snes->cart.rom, (0x70 << 15) & 0xFFFFF);
  EXPECT_EQ(cart_read(&snes->cart, 0x00, 0x6000), 0) << "unmapped reads 0 here";
}

TEST_F(CartTest, LoRomSramMachineSideAndCpuSide) {
  HeaderSpec h;
  h.type = 0x02;
  h.ram = 0x03;  // 8 KiB
  std::vector<uint8_t> img = lorom_image(0x8000, h);
  std::string log;
  ASSERT_TRUE(load_quiet(img, &log));
  cart_write(&snes->cart, 0xF0, 0x0000, 0x42);
  EXPECT_EQ(snes->cart.sram[0], 0x42);
  EXPECT_EQ(cart_read(&snes->cart, 0xF0, 0x0000), 0x42);
  // Bank $FF is 15 banks of 32 KiB above $F0. That distance is a multiple of 8 KiB, so it lands on
  // the same SRAM byte as $F0:0000.
  EXPECT_EQ(cart_read(&snes->cart, 0xFF, 0x0000), 0x42) << "machine side maps $F0-$FF";
  EXPECT_EQ(sram_offset(0xF0, 0x0000), 0);
  EXPECT_EQ(sram_offset(0xFE, 0x0000), -1) << "CPU bus maps $F0-$FD only";
  EXPECT_EQ(sram_offset(0x70, 0x0000), 0);
  // 13 * 32768 + 0x7FFF is 0x6FFFF; masked to 8 KiB it is 0x1FFF, the last SRAM byte.
  EXPECT_EQ(sram_offset(0x7D, 0x7FFF), ((13 * 32768) + 0x7FFF) & 8191);
  EXPECT_EQ(sram_offset(0x7E, 0x0000), -1);
  EXPECT_EQ(sram_offset(0x70, 0x8000), -1);
  cart_write(&snes->cart, 0x00, 0x8000, 0x99);  // ROM writes are ignored
  EXPECT_EQ(snes->cart.rom[0], img[0]);
}

// Here a ROM address maps to ((bank & $3F) << 16 | addr) & (size - 1): $FF:FFFF is $3FFFFF, which
// the 128 KiB image reduces to $1FFFF. System banks below $8000 and the WRAM banks $7E and $7F
// give no ROM pointer.
TEST_F(CartTest, HiRomMappingAndSram) {
  HeaderSpec h;
  h.map = 0x21;
  h.type = 0x02;
  h.ram = 0x03;
  std::vector<uint8_t> img(0x20000, 0xEA);  // 128 KiB
  put_header(img, 0xFFC0, h);
  std::string log;
  ASSERT_TRUE(load_quiet(img, &log));
  ASSERT_EQ(snes->cart.type, kCartHiRom);
  const MapCase cases[] = {
      {0x00, 0x8000, 0x8000},  {0x00, 0x0000, -1},     {0x00, 0x7FFF, -1},     {0x01, 0xFFFF, 0x1FFFF},
      {0x80, 0x8000, 0x8000},  {0x40, 0x0000, 0x0000}, {0xC0, 0x1234, 0x1234}, {0xC1, 0x0000, 0x10000},
      {0xC2, 0x0000, 0x00000},  // wraps the 128 KiB image
      {0x7E, 0x0000, -1},      {0x7F, 0xFFFF, -1},     {0xFF, 0xFFFF, 0x1FFFF},
  };
  for (const MapCase &c : cases) {
    uint8_t *p = cart_rom_pointer(&snes->cart, c.bank, c.addr);
    if (c.offset < 0) {
      EXPECT_EQ(p, nullptr) << std::hex << (int)c.bank << ":" << c.addr;
    } else {
      ASSERT_NE(p, nullptr) << std::hex << (int)c.bank << ":" << c.addr;
      EXPECT_EQ(p - snes->cart.rom, c.offset) << std::hex << (int)c.bank << ":" << c.addr;
    }
  }
  EXPECT_EQ(sram_offset(0x20, 0x6000), 0);
  EXPECT_EQ(sram_offset(0x21, 0x6000), 0) << "the size mask wraps";
  EXPECT_EQ(sram_offset(0x00, 0x7FFF), 0x1FFF);
  EXPECT_EQ(sram_offset(0x40, 0x6000), -1);
  // Written through bank $A0 and read back through $20: both show the same SRAM in $6000-$7FFF.
  // With 8 KiB the window covers all of it, so the byte index is simply addr - $6000.
  cart_write(&snes->cart, 0xA0, 0x6001, 0x77);
  EXPECT_EQ(snes->cart.sram[1], 0x77);
  EXPECT_EQ(cart_read(&snes->cart, 0x20, 0x6001), 0x77);
  EXPECT_EQ(cart_read(&snes->cart, 0x00, 0x5FFF), 0) << "unmapped reads 0";
}

TEST_F(CartTest, SixteenBitReadAtRomEndWrapsWithinTheBank) {
  std::vector<uint8_t> file = qmtest::read_file(qmtest::fixture_rom("cart_lorom"));
  std::string log;
  ASSERT_TRUE(load_quiet(file, &log));
  // A recognisable high byte for the wrapped read. If the read ran past the ROM buffer instead of
  // returning to $00:0000, the word would not carry 0x5C in its upper half.
  g_ram[0x0000] = 0x5C;
  // $00:FFFF is the last ROM byte; the next address wraps to $00:0000 (WRAM).
  EXPECT_EQ(cpu_read16(&g_cpu, 0x00, 0xFFFF), (uint16_t)(file[0x7FFF] | (0x5C << 8)));
  // The high byte is fetched last, so it is the one left on the open bus.
  EXPECT_EQ(g_cpu.open_bus, 0x5C);
  // Inside the bank the word is two ROM bytes.
  EXPECT_EQ(cpu_read16(&g_cpu, 0x00, 0xFFFC), (uint16_t)(file[0x7FFC] | (file[0x7FFD] << 8)));

  std::vector<uint8_t> hi = qmtest::read_file(qmtest::fixture_rom("cart_map_hirom"));
  ASSERT_TRUE(load_quiet(hi, &log));
  // $C0:FFFF: high byte from $C0:0000 of the same bank, never past the image.
  EXPECT_EQ(cpu_read16(&g_cpu, 0xC0, 0xFFFF), (uint16_t)(hi[0xFFFF] | (hi[0x0000] << 8)));
  // Pins the fixture's first byte, which both wrapped reads use as their high byte.
  EXPECT_EQ(hi[0x0000], 0xC0);
  // $C1:FFFF on a 64 KiB image: bank $C1 mirrors $C0.
  EXPECT_EQ(cpu_read16(&g_cpu, 0xC1, 0xFFFF), (uint16_t)(hi[0xFFFF] | (hi[0x0000] << 8)));
}

TEST_F(CartTest, SerializeCarriesSramAndCpuBlockValues) {
  HeaderSpec h;
  h.type = 0x02;
  h.ram = 0x01;  // 2 KiB
  std::vector<uint8_t> img = lorom_image(0x8000, h);
  std::string log;
  ASSERT_TRUE(load_quiet(img, &log));
  // A pattern that can be recognised after the round trip: byte 100 gets 300, which is stored as
  // 44.
  for (int k = 0; k < 2048; k++) snes->cart.sram[k] = (uint8_t)(k * 3);
  std::vector<uint8_t> buf(4096);
  StateStream w = state_stream_mem_writer(buf.data(), buf.size());
  cart_serialize(&snes->cart, &w);
  // The stream position equals the SRAM size, so for this board nothing else is written, not even
  // a length.
  EXPECT_EQ(w.position, 2048u);
  // Cleared so that the values checked below can only have come from the stream. The same
  // cart_serialize call writes or reads depending on the stream it is given, and the reader gets
  // exactly 2048 bytes, so asking for more would set failed.
  memset(snes->cart.sram, 0, 2048);
  StateStream r = state_stream_mem_reader(buf.data(), 2048);
  cart_serialize(&snes->cart, &r);
  EXPECT_FALSE(r.failed);
  EXPECT_EQ(snes->cart.sram[100], (uint8_t)300);

  SnesCpuBlock b;
  snes_cpu_block_create(&b);
  // Byte 23 must survive both resets, while byte 3 here and byte 10 further down must be cleared.
  // Setting them beforehand makes the difference visible.
  b.bytes[23] = 0x77;
  b.bytes[3] = 9;
  snes_cpu_block_reset(&b);
  const uint8_t want_reset[24] = {0, 0, 0, 0, 0, 0, 0x00, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 1, 1, 1, 0x77};
  EXPECT_EQ(0, memcmp(b.bytes, want_reset, 24));
  b.bytes[10] = 5;
  // Run on the block as the first reset left it. It differs from that reset in byte 6, which
  // becomes 0xFF, and in bytes 20 to 22, which become 0.
  snes_reset_cpu_block(&b);
  const uint8_t want_post[24] = {0, 0, 0, 0, 0, 0, 0xFF, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0x77};
  EXPECT_EQ(0, memcmp(b.bytes, want_post, 24));
}

// The SuperFX chip's block is in the stream from state version 9 on: the
// cartridge reads the version the machine has in force (a state file's own).
TEST_F(CartTest, SuperFxBlockFollowsTheMachinesStateVersion) {
  load_superfx();
  if (HasFatalFailure()) return;
  // Returns how many bytes the cartridge writes under the given state version. The version is set
  // without naming a machine, so it is put back to 0 before returning; otherwise it would stay in
  // force for later code.
  const auto size_at = [&](int version) {
    snes_state_version_set(version);
    std::vector<uint8_t> buf(1 << 20);
    StateStream w = state_stream_mem_writer(buf.data(), buf.size());
    cart_serialize(&snes->cart, &w);
    snes_state_version_set(0);
    return w.position;
  };
  const size_t sram = (size_t)snes->cart.sram_size;
  EXPECT_EQ(size_at(8), sram) << "before version 9 the stream holds the SRAM alone";
  EXPECT_GT(size_at(9), sram);
  // The block has the same size at version 9 and at the current version, so a later change in its
  // length shows up here.
  EXPECT_EQ(size_at(9), size_at(kStateVersion));
}

TEST_F(CartTest, CoprocessorStandInsAreCreatedAndQuiet) {
  load_superfx();
  if (HasFatalFailure()) return;
  EXPECT_NE(snes->cart.coproc, nullptr);
  // The header of load_superfx has RAM value 0 and no extended header, which gives the 64 KiB
  // default.
  EXPECT_EQ(snes->cart.sram_size, 65536);
  EXPECT_EQ(cart_read(&snes->cart, 0x00, 0x3000), 0);
  EXPECT_EQ(cart_rom_pointer(&snes->cart, 0x00, 0x8000), nullptr) << "GSU ROM is reached through the chip";
  EXPECT_FALSE(cart_irq_pending(&snes->cart));
  // Neither call has a result to compare; they show that a freshly created chip accepts a reset
  // and a catch-up.
  cart_reset(&snes->cart);
  cart_catch_up(&snes->cart, 1000);
  EXPECT_STREQ(cart_type_name(kCartSuperFx), "superfx");
  // The numeric value 6 must match kCartDsp1HiRom, the cartType=6 of the log line; 42 is outside
  // the known types and has to give the fallback name.
  EXPECT_STREQ(cart_type_name(6), "dsp1_hirom");
  EXPECT_STREQ(cart_type_name(42), "unknown");
}

// What the SuperFX board hands its chip for each CPU read: the register
// window, the RAM by offset, the ROM by offset, or nothing (0); and a
// catch-up runs the chip to the time given.
struct FxCall {
  char kind = 0;  // 'W' window, 'M' RAM, 'R' ROM
  uint32_t offset = 0;
  uint64_t time = 0;
};
// The fakes below ignore the chip pointer they are handed, so they record their last call in this
// global. Each read fake returns its own value, which lets a test see that the result was passed
// on as well as the address.
FxCall g_fx;
uint8_t fx_read(void *, uint8_t, uint16_t addr) {
  g_fx.kind = 'W';
  g_fx.offset = addr;
  return 0xA1;
}
uint8_t fx_ram_read(void *, uint32_t offset) {
  g_fx.kind = 'M';
  g_fx.offset = offset;
  return 0xB2;
}
uint8_t fx_rom_read(void *, uint8_t, uint16_t, uint32_t offset) {
  g_fx.kind = 'R';
  g_fx.offset = offset;
  return 0xC3;
}
void fx_run_until(void *, uint64_t time) { g_fx.time = time; }

TEST_F(CartTest, SuperFxBoardReadsReachTheirPartOfTheChip) {
  load_superfx();
  if (HasFatalFailure()) return;
  Cart &c = snes->cart;
  // A copy with four entries replaced, so the remaining roles keep the chip's real functions.
  CoprocRoles roles = *c.roles;
  roles.read = fx_read;
  roles.ram_read = fx_ram_read;
  roles.rom_read = fx_rom_read;
  roles.run_until = fx_run_until;
  const CoprocRoles *keep = c.roles;
  // roles lives on this test's stack, so the original pointer must be back in place before
  // TearDown destroys the machine. The checks in between are EXPECTs, which do not leave the
  // function, so the last line is reached even when they fail.
  c.roles = &roles;
  // In $00-$3F and $80-$BF the ROM follows the 32 KiB rule: $3F:FFFF gives $1FFFFF. From $40 up a
  // bank is a full 64 KiB: $72:0000 gives $320000. RAM is offset & $1FFF in $6000-$7FFF and 128
  // KiB across $70-$71 and $F0-$F1. Offsets are not reduced to the 32 KiB image loaded here.
  struct Case {
    uint8_t bank;
    uint16_t addr;
    char kind;  // 0: nothing
    uint32_t offset;
  } const cases[] = {
      {0x00, 0x3000, 'W', 0x3000},   {0x3F, 0x32FF, 'W', 0x32FF},   {0x80, 0x3030, 'W', 0x3030},
      {0x00, 0x3300, 0, 0},          {0x00, 0x2FFF, 0, 0},          {0x00, 0x0000, 0, 0},
      {0xBF, 0x5FFF, 0, 0},          {0x00, 0x6000, 'M', 0x0000},   {0x3F, 0x7FFF, 'M', 0x1FFF},
      {0x80, 0x6123, 'M', 0x0123},   {0x00, 0x8000, 'R', 0x000000}, {0x01, 0x8000, 'R', 0x008000},
      {0x3F, 0xFFFF, 'R', 0x1FFFFF}, {0xBF, 0x8000, 'R', 0x1F8000}, {0x40, 0x0000, 'R', 0x000000},
      {0x5F, 0xFFFF, 'R', 0x1FFFFF}, {0x70, 0x1234, 'M', 0x01234},  {0x71, 0x8000, 'M', 0x18000},
      {0xF0, 0x0000, 'M', 0x00000},  {0xF1, 0xFFFF, 'M', 0x1FFFF},  {0x72, 0x0000, 'R', 0x320000},
      {0x7E, 0x0042, 'R', 0x3E0042}, {0xC0, 0x1234, 'R', 0x001234}, {0xFF, 0xFFFF, 'R', 0x3FFFFF},
      {0xEF, 0x8000, 'R', 0x2F8000},
  };
  for (const Case &k : cases) {
    // Cleared before each read, so an address that reaches no part of the chip leaves kind and
    // offset at 0 and a leftover from the previous row cannot pass for a hit.
    g_fx = FxCall{};
    const uint8_t v = cart_read(&c, k.bank, k.addr);
    EXPECT_EQ(g_fx.kind, k.kind) << std::hex << (int)k.bank << ":" << k.addr;
    EXPECT_EQ(g_fx.offset, k.offset) << std::hex << (int)k.bank << ":" << k.addr;
    const uint8_t want = k.kind == 'W' ? 0xA1 : k.kind == 'M' ? 0xB2 : k.kind == 'R' ? 0xC3 : 0;
    EXPECT_EQ(v, want) << std::hex << (int)k.bank << ":" << k.addr;
    EXPECT_EQ(cart_rom_pointer(&c, k.bank, k.addr), nullptr) << "the ROM is reached through the chip";
  }
  cart_catch_up(&c, 123456);
  // The time must arrive at the chip unchanged.
  EXPECT_EQ(g_fx.time, 123456u);
  c.roles = keep;
}

}  // namespace

namespace {

TEST_F(CartTest, Dsp1BoardsWindows) {
  HeaderSpec h;
  h.type = 0x03;  // DSP-1 LoROM (map $20)
  h.ram = 0x01;   // 2 KiB
  std::vector<uint8_t> img = lorom_image(0x40000, h);
  std::string log;
  ASSERT_TRUE(load_quiet(img, &log));
  ASSERT_EQ(snes->cart.type, kCartDsp1);
  ASSERT_EQ(snes->cart.sram_size, 2048);
  // The register and SRAM windows in $6000-$7FFF give no ROM pointer. 0x40 << 15 is 0x200000,
  // which wraps to 0 in this 256 KiB image.
  const MapCase cases[] = {
      {0x00, 0x6000, -1}, {0x9F, 0x7FFF, -1},  // DSP registers
      {0x20, 0x6000, -1}, {0xBF, 0x7000, -1},  // SRAM window
      {0x00, 0x8000, 0},  {0x40, 0x0000, (0x40 << 15) & 0x3FFFF},
      {0x3F, 0x6000, -1},  // LoROM rule: system bank below $8000
  };
  for (const MapCase &c : cases) {
    uint8_t *p = cart_rom_pointer(&snes->cart, c.bank, c.addr);
    if (c.offset < 0) {
      EXPECT_EQ(p, nullptr) << std::hex << (int)c.bank << ":" << c.addr;
    } else {
      ASSERT_NE(p, nullptr) << std::hex << (int)c.bank << ":" << c.addr;
      EXPECT_EQ(p - snes->cart.rom, c.offset) << std::hex << (int)c.bank << ":" << c.addr;
    }
  }
  // $6801 and $1FFF is $801, and with the 2 KiB mask $7FF that leaves 1. $A0:6001 and $7801 below
  // come down to the same byte.
  cart_write(&snes->cart, 0x20, 0x6801, 0x3C);  // (A and $1FFF) and (S - 1)
  EXPECT_EQ(snes->cart.sram[0x001], 0x3C);
  EXPECT_EQ(cart_read(&snes->cart, 0xA0, 0x6001), 0x3C);
  EXPECT_EQ(sram_offset(0x20, 0x7801), 0x001);
  EXPECT_EQ(sram_offset(0x00, 0x6000), -1);
  EXPECT_EQ(cart_read(&snes->cart, 0x00, 0x7000), 0) << "stand-in DSP-1 registers read 0";
  // The CPU bus sends the register window to the cartridge, not to open bus.
  g_cpu.open_bus = 0x77;
  // An open-bus read would return the 0x77 planted above, so the 0 shows that the read went to the
  // cartridge.
  EXPECT_EQ(cpu_read8(&g_cpu, 0x00, 0x6000), 0);

  HeaderSpec m;
  m.title = "SUPER MARIO KART";
  m.map = 0x31;
  m.type = 0x05;
  m.ram = 0x01;
  // The header sits at $7FC0 as on a LoROM board, yet the mapping must follow the HiROM rule.
  // $00:8000 would be offset 0 under the LoROM rule and $C1:0000 would be $8000, so the two
  // offsets below tell the rules apart.
  std::vector<uint8_t> hi = lorom_image(0x80000, m);
  ASSERT_TRUE(load_quiet(hi, &log));
  ASSERT_EQ(snes->cart.type, kCartDsp1HiRom);
  EXPECT_EQ(cart_rom_pointer(&snes->cart, 0x00, 0x6000), nullptr);
  EXPECT_EQ(cart_rom_pointer(&snes->cart, 0x00, 0x8000) - snes->cart.rom, 0x8000) << "HiROM rule";
  EXPECT_EQ(cart_rom_pointer(&snes->cart, 0xC1, 0x0000) - snes->cart.rom, 0x10000);
}

}  // namespace
