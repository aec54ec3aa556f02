// ROM identification.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "base/cart_image.h"
#include "base/digest.h"
#include "host/romcheck.h"
#include "support/test_support.h"

namespace {

// A LoROM image with a plausible header at $7FC0.
std::vector<uint8_t> lorom(size_t size, const char *title = "QUILLMOOR TEST ROM", uint8_t region = 8,
                           uint8_t version = 1) {
  std::vector<uint8_t> img(size, 0xEA);
  // The header has to fit in the image, so size must be at least 0x8000; the last byte written
  // here is at 0x7FFD.
  uint8_t *h = img.data() + 0x7FC0;
  // The title field is 21 bytes filled up with blanks; a longer title is cut so that it cannot run
  // into the map mode byte at 0x15.
  memset(h, ' ', 21);
  memcpy(h, title, strlen(title) < 21 ? strlen(title) : 21);
  // 0x20 is the LoROM map mode, which fits a header at $7FC0; the score test changes this byte.
  h[0x15] = 0x20;
  h[0x19] = region;
  h[0x1B] = version;
  // Reset vector, low byte first: $8000, the start of the ROM area in a LoROM bank.
  h[0x3C] = 0x00;
  h[0x3D] = 0x80;
  // Complement/checksum pair; the sum counts the pair itself as FF FF 00 00
  // either way, so it can be computed first.
  h[0x1C] = 0xFF;
  h[0x1D] = 0xFF;
  h[0x1E] = 0;
  h[0x1F] = 0;
  uint16_t sum = romcheck_checksum(img.data(), img.size());
  // Both values are stored low byte first. A sum of 0x1234 gives CB ED 34 12, and these four bytes
  // add up to 0x1FE just as FF FF 00 00 do, so storing the pair leaves the sum right.
  h[0x1C] = uint8_t(~sum);
  h[0x1D] = uint8_t(~sum >> 8);
  h[0x1E] = uint8_t(sum);
  h[0x1F] = uint8_t(sum >> 8);
  return img;
}

std::string sha_of(const std::vector<uint8_t> &d, size_t skip = 0) {
  uint8_t s[32];
  digest_sha256(d.data() + skip, d.size() - skip, s);
  char hex[65];
  digest_hex(s, 32, hex);
  return hex;
}

// Works on its own copy of the text. The tests use it to show that digests match whatever the case
// of their hex digits.
std::string upper(std::string s) {
  for (char &c : s) c = char(toupper(c));
  return s;
}

TEST(RomCheck, CopierHeaderStripBySize) {
  std::vector<uint8_t> plain = lorom(0x100000);
  std::string want = sha_of(plain);
  // The filler carries no mark of a copier header, so it can be recognised by the file size alone.
  std::vector<uint8_t> headered(512, 0x55);
  headered.insert(headered.end(), plain.begin(), plain.end());  // 1 MiB + 512
  RomCheckReport r;
  // The result codes in these tests are 0 for an accepted file, 1 for a listed dump other than the
  // expected one, 2 for an unlisted dump, 3 for an archive and 4 for a file that is empty or
  // cannot be read.
  EXPECT_EQ(romcheck_identify(headered.data(), headered.size(), nullptr, 0, want.c_str(), "T",
                              nullptr, &r, nullptr, 0),
            0);
  EXPECT_EQ(std::string(r.sha256_hex), want);
  // The same digest in upper case must match as well.
  EXPECT_EQ(romcheck_identify(plain.data(), plain.size(), nullptr, 0, upper(want).c_str(), "T",
                              nullptr, &r, nullptr, 0),
            0);
  std::vector<uint8_t> kb(1024, 0x55);
  kb.insert(kb.end(), plain.begin(), plain.end());  // 1 MiB + 1,024: hashed whole
  romcheck_identify(kb.data(), kb.size(), nullptr, 0, want.c_str(), "T", nullptr, &r, nullptr, 0);
  EXPECT_EQ(std::string(r.sha256_hex), sha_of(kb));
  // With its 1,024 extra bytes hashed in, the image no longer has the expected digest, and there
  // is no catalog to name it.
  EXPECT_EQ(r.result, 2);
  // Lower-case hex for SHA-1, upper-case CRC.
  EXPECT_EQ(strlen(r.sha1_hex), 40u);
  char crc[9];
  digest_crc32_text(digest_crc32(kb.data(), kb.size()), crc);
  EXPECT_STREQ(r.crc32_hex, crc);
}

TEST(RomCheck, ArchiveMagics) {
  // A null kind marks bytes that must not pass as an archive: a signature cut short, or PK
  // followed by a pair other than 3 4, 5 6 or 7 8.
  struct Case {
    std::vector<uint8_t> bytes;
    const char *kind;
  } cases[] = {
      {{'P', 'K', 3, 4}, "ZIP"},
      {{'P', 'K', 5, 6, 0}, "ZIP"},
      {{'P', 'K', 7, 8}, "ZIP"},
      {{'P', 'K', 3}, nullptr},  // too short
      {{'P', 'K', 1, 2}, nullptr},
      {{0x37, 0x7A, 0xBC, 0xAF, 0x27, 0x1C}, "7-Zip"},
      {{0x37, 0x7A, 0xBC, 0xAF, 0x27}, nullptr},
      {{'R', 'a', 'r', '!', 0x1A, 0x07, 0x00}, "RAR"},
      {{'R', 'a', 'r', '!', 0x1A}, nullptr},
      {{0x1F, 0x8B}, "gzip"},
      {{0x1F, 0x8B, 0x08}, "gzip"},
      {{0x1F, 0x8B, 8, 0, 0, 0, 0, 0}, "gzip"},
      {{0x1F}, nullptr},
  };
  for (const Case &c : cases) {
    RomCheckReport r;
    char msg[512];
    // "00" cannot equal a 64-digit digest, so whatever is not an archive ends as an unknown dump,
    // result 2.
    int res = romcheck_identify(c.bytes.data(), c.bytes.size(), nullptr, 0, "00", "Game", nullptr,
                                &r, msg, sizeof msg);
    if (c.kind) {
      EXPECT_EQ(res, 3);
      ASSERT_NE(r.archive_kind, nullptr);
      EXPECT_STREQ(r.archive_kind, c.kind);
      EXPECT_EQ(std::string(msg), std::string("This is a ") + c.kind +
                                      " archive, not a ROM. Extract it first, then select the .sfc "
                                      "or .smc file that was inside.");
      // Passing no game name selects the short form of the message; the other tests rely on this
      // too.
      romcheck_identify(c.bytes.data(), c.bytes.size(), nullptr, 0, "00", nullptr, nullptr, &r, msg,
                        sizeof msg);
      EXPECT_EQ(std::string(msg),
                std::string("This is a ") + c.kind + " archive: extract the ROM from it first.");
    } else {
      EXPECT_EQ(res, 2) << c.bytes.size();
      EXPECT_EQ(r.archive_kind, nullptr);
    }
  }
}

TEST(RomCheck, CatalogPrecedence) {
  std::vector<uint8_t> img = lorom(0x8000);
  std::string sha = sha_of(img);
  RomCheckReport r;
  char crc[9];
  digest_crc32_text(digest_crc32(img.data(), img.size()), crc);
  std::string crc_lower = crc;
  for (char &ch : crc_lower) ch = char(tolower(ch));
  const std::string expected(64, 'a');
  const std::string sha_upper = upper(sha);
  // A row matches when the digests it gives all agree; those it leaves null are not compared. The
  // third row has the right CRC but fails on its SHA-1.
  RomCatalogRow rows[] = {
      {"Empty row", nullptr, nullptr, nullptr, nullptr},       // gives no digest: never matches
      {"By CRC", nullptr, nullptr, crc_lower.c_str(), "Note one."},  // first match
      {"Bad SHA-1", nullptr, "0000", crc, nullptr},            // one digest differs
      {"Again", sha_upper.c_str(), nullptr, nullptr, nullptr},  // later match, not expected
  };
  char msg[1536];
  EXPECT_EQ(romcheck_identify(img.data(), img.size(), rows, 4, expected.c_str(), "Tides", "Hint.",
                              &r, msg, sizeof msg),
            1);
  // Rows 1 and 3 both match. Neither has the expected SHA-256, so the first match is reported.
  EXPECT_EQ(r.matched_row, 1);
  EXPECT_EQ(std::string(msg), "This is By CRC. Tides needs the original ROM (SHA-256 " + expected +
                                  "). Note one. Hint.");
  romcheck_identify(img.data(), img.size(), rows, 4, expected.c_str(), nullptr, "Hint.", &r, msg,
                    sizeof msg);
  // The short form leaves out the row's note and the hint.
  EXPECT_EQ(std::string(msg),
            "Wrong ROM: this is By CRC. Select the original ROM (SHA-256 " + expected + ").");
  // A later matching row wins when its SHA-256 is the expected text; the
  // expected description takes that row's name.
  std::string up = upper(sha);
  // Both rows match this image, the first by CRC. The second is preferred because its SHA-256 is
  // also the expected one, which turns the result from 1 into 0.
  RomCatalogRow rows2[] = {{"First", nullptr, nullptr, crc, nullptr},
                           {"The real one", up.c_str(), nullptr, nullptr, nullptr}};
  EXPECT_EQ(romcheck_identify(img.data(), img.size(), rows2, 2, sha.c_str(), "T", nullptr, &r, msg,
                              sizeof msg),
            0);
  EXPECT_EQ(r.matched_row, 1);
  EXPECT_STREQ(msg, "");
  // Unnamed row and a named expected row.
  std::string other(64, 'b');
  // An empty name becomes "a different ROM". The second row does not match the image, but the
  // expected digest finds it, and it lends its name to what the game needs.
  RomCatalogRow rows3[] = {{"", sha.c_str(), nullptr, nullptr, nullptr},
                           {"Tides (ESP)", other.c_str(), nullptr, nullptr, nullptr}};
  romcheck_identify(img.data(), img.size(), rows3, 2, upper(other).c_str(), "T", nullptr, &r, msg,
                    sizeof msg);
  // The expected digest is printed as the caller wrote it, here in upper case.
  EXPECT_EQ(std::string(msg), "This is a different ROM. T needs Tides (ESP) (SHA-256 " +
                                  upper(other) + ").");
  // Without a message buffer.
  EXPECT_EQ(romcheck_identify(img.data(), img.size(), rows3, 2, other.c_str(), "T", nullptr, nullptr,
                              nullptr, 0),
            1);
}

TEST(RomCheck, ZipListedInCatalogIsThatDump) {
  // The bytes start like a ZIP, but the catalog lists their digest, and a catalog match comes
  // before the archive check.
  std::vector<uint8_t> zip = {'P', 'K', 3, 4, 1, 2, 3, 4, 5, 6};
  std::string sha = sha_of(zip);
  RomCatalogRow row{"Zipped dump", sha.c_str(), nullptr, nullptr, nullptr};
  RomCheckReport r;
  EXPECT_EQ(romcheck_identify(zip.data(), zip.size(), &row, 1, std::string(64, 'c').c_str(), "T",
                              nullptr, &r, nullptr, 0),
            1);
  // No archive kind is reported, so a caller would not tell the user to extract this file.
  EXPECT_EQ(r.archive_kind, nullptr);
}

TEST(RomCheck, NoExpectedDigestSkipsOnlyTheComparison) {
  std::vector<uint8_t> img = {1, 2, 3};
  // Filled with junk to show that an accepted file empties the buffer and does not leave it alone.
  char msg[64] = "junk";
  EXPECT_EQ(romcheck_identify(img.data(), img.size(), nullptr, 0, nullptr, "T", nullptr, nullptr,
                              msg, sizeof msg),
            0);
  EXPECT_STREQ(msg, "");
  EXPECT_EQ(romcheck_identify(img.data(), img.size(), nullptr, 0, "", "T", nullptr, nullptr, msg,
                              sizeof msg),
            0);
  // Without an expected digest the file is still read: only the digest
  // comparison is left out, so an unreadable file, an empty one and an
  // archive are still told apart.
  RomCheckReport r;
  EXPECT_EQ(romcheck_identify_file("/no/such/file", nullptr, 0, nullptr, "T", nullptr, &r, msg,
                                   sizeof msg),
            4);
  // -1 means that no catalog row matched; 0 would be a valid row index.
  EXPECT_EQ(r.matched_row, -1);
  std::vector<uint8_t> zip = {'P', 'K', 3, 4, 0, 0, 0, 0};
  // The archive check does not depend on an expected digest, so a ZIP is still refused with 3.
  EXPECT_EQ(romcheck_identify(zip.data(), zip.size(), nullptr, 0, nullptr, "T", nullptr, &r, msg, sizeof msg), 3);
  EXPECT_STREQ(r.archive_kind, "ZIP");
  std::string dir = qmtest::make_temp_dir("romcheck_nodigest");
  ASSERT_TRUE(qmtest::write_file(dir + "/empty.sfc", "", 0));
  EXPECT_EQ(romcheck_identify_file((dir + "/empty.sfc").c_str(), nullptr, 0, nullptr, "T", nullptr, &r, msg,
                                   sizeof msg),
            4);
  EXPECT_STREQ(msg, "This file is empty.");
  ASSERT_TRUE(qmtest::write_file(dir + "/some.sfc", img.data(), img.size()));
  EXPECT_EQ(romcheck_identify_file((dir + "/some.sfc").c_str(), nullptr, 0, nullptr, "T", nullptr, &r, msg,
                                   sizeof msg),
            0);
  EXPECT_STREQ(msg, "");
  EXPECT_EQ(std::string(r.crc32_hex).size(), 8u);  // the digests are still made
}

TEST(RomCheck, UnknownDumpMessagesAndHeaderNoteForms) {
  // The quotes and the control byte in this title each come out as a blank. That leaves two blanks
  // between MY and GAME, and those at the end are trimmed.
  std::vector<uint8_t> img = lorom(0x8000, "MY \"GAME\"\x01", 1, 2);
  std::string expected(64, 'e');
  char msg[1536];
  RomCheckReport r;
  EXPECT_EQ(romcheck_identify(img.data(), img.size(), nullptr, 0, expected.c_str(), "Tides", "Hint.",
                              &r, msg, sizeof msg),
            2);
  // The long message goes from the header note to the file's own digest, the likely causes, the
  // ROM that is needed and finally the caller's hint.
  EXPECT_EQ(std::string(msg), "Its header reads \"MY  GAME\" v1.2 (North America). This file does "
                              "not match any known dump (its SHA-256 is " +
                                  sha_of(img) +
                                  "). It may be another revision or region, a hack, a translation "
                                  "or a bad dump. Tides needs the original ROM (SHA-256 " +
                                  expected + "). Hint.");
  romcheck_identify(img.data(), img.size(), nullptr, 0, expected.c_str(), nullptr, nullptr, &r, msg,
                    sizeof msg);
  // Here the header stands in brackets, so the region follows a comma instead of having brackets
  // of its own.
  EXPECT_EQ(std::string(msg), "Not a known dump (header \"MY  GAME\" v1.2, North America). Select "
                              "the original ROM (SHA-256 " +
                                  expected + ").");
  // Patched: the checksum no longer matches; an unknown region is left out.
  img[0x100] ^= 0xFF;
  img[0x7FC0 + 0x19] = 99;
  char note[320];
  // The pair in the header still complements itself, so the header stays plausible; only the sum
  // over the changed image disagrees with it. Region 99 has no name and is dropped from the text.
  EXPECT_EQ(romcheck_header_note(img.data(), img.size(), note, sizeof note), 1);
  EXPECT_STREQ(note, "Its header reads \"MY  GAME\" v1.2, but its checksum no longer matches, so "
                     "it has been patched or is a bad dump.");
  EXPECT_EQ(romcheck_describe_header(img.data(), img.size(), 1, note, sizeof note), 1);
  EXPECT_STREQ(note, "header \"MY  GAME\" v1.2, checksum mismatch");
  // A title of blanks only.
  std::vector<uint8_t> blank = lorom(0x8000, "");
  // A title without visible characters does not rule the header out, and it is shown as empty
  // quotes.
  EXPECT_EQ(romcheck_header_note(blank.data(), blank.size(), note, sizeof note), 1);
  EXPECT_STREQ(note, "Its header reads \"\" v1.1 (Spain).");
  // No plausible header: no note, and the short message has no brackets.
  std::vector<uint8_t> none(0x8000, 0);
  EXPECT_EQ(romcheck_header_note(none.data(), none.size(), note, sizeof note), 0);
  EXPECT_STREQ(note, "");
  romcheck_identify(none.data(), none.size(), nullptr, 0, expected.c_str(), nullptr, nullptr, &r,
                    msg, sizeof msg);
  EXPECT_EQ(std::string(msg), "Not a known dump. Select the original ROM (SHA-256 " + expected + ").");
  // Truncation to a small buffer.
  char tiny[12];
  romcheck_identify(none.data(), none.size(), nullptr, 0, expected.c_str(), nullptr, nullptr, &r,
                    tiny, sizeof tiny);
  // Eleven characters and the terminator fill the 12 bytes: a long message is cut, still ends
  // properly and does not overrun.
  EXPECT_STREQ(tiny, "Not a known");
}

TEST(RomCheck, EmptyAndUnreadable) {
  char msg[256];
  RomCheckReport r;
  EXPECT_EQ(romcheck_identify(nullptr, 0, nullptr, 0, "x", "T", nullptr, &r, msg, sizeof msg), 4);
  EXPECT_STREQ(msg, "This file is empty.");
  // Null data counts as empty even when a length is given, so the pointer must be checked before
  // the size is relied on.
  romcheck_identify(nullptr, 5, nullptr, 0, "x", nullptr, nullptr, &r, msg, sizeof msg);
  EXPECT_STREQ(msg, "Cannot read this file (it is empty).");
  std::string dir = qmtest::make_temp_dir("romcheck");
  std::string empty = dir + "/empty.sfc";
  ASSERT_TRUE(qmtest::write_file(empty, "", 0));
  EXPECT_EQ(romcheck_identify_file(empty.c_str(), nullptr, 0, "x", "T", nullptr, &r, msg, sizeof msg),
            4);
  EXPECT_STREQ(msg, "This file is empty.");
  // A missing file, a folder and a file larger than any cartridge image
  // (never read into memory) each say which it is, with or without an
  // expected digest.
  const std::string huge = dir + "/huge.sfc";
  ASSERT_TRUE(qmtest::write_file(huge, "", 0));
  // One byte above the limit is the smallest size that must be refused.
  ASSERT_EQ(truncate(huge.c_str(), off_t(kCartMaxRomFile) + 1), 0);  // sparse: nothing is written
  struct {
    std::string path;
    const char *long_msg, *short_msg;
  } bad_cases[] = {
      {dir + "/missing.sfc", "There is no file at this path. It may have been moved, renamed or deleted.",
       "Cannot read this file (there is none at this path)."},
      {dir, "This is a folder, not a ROM file. Select the .sfc or .smc file inside it.",
       "Cannot read this file (it is a folder)."},
      {huge, "This file is larger than any cartridge ROM (16 MiB) and was not read.",
       "Cannot read this file (it is larger than any cartridge ROM)."},
  };
  for (const auto &c : bad_cases) {
    // The cast gives both items of the braced list one type; with a plain nullptr the loop
    // variable's type could not be deduced. Each bad path is tried with and without an expected
    // digest, in the long and the short form.
    for (const char *expected : {"x", (const char *)nullptr}) {
      EXPECT_EQ(romcheck_identify_file(c.path.c_str(), nullptr, 0, expected, "T", nullptr, &r, msg, sizeof msg),
                4);
      EXPECT_STREQ(msg, c.long_msg);
      EXPECT_EQ(r.matched_row, -1);
      romcheck_identify_file(c.path.c_str(), nullptr, 0, expected, nullptr, nullptr, &r, msg, sizeof msg);
      EXPECT_STREQ(msg, c.short_msg);
    }
  }
  // A null path names nothing that could be looked up, so the general message appears and not one
  // of the specific ones above.
  EXPECT_EQ(romcheck_identify_file(nullptr, nullptr, 0, "x", "T", nullptr, nullptr, msg, sizeof msg), 4);
  EXPECT_STREQ(msg, "This file could not be read. It may have been moved or deleted.");
  // A headered file on disk matches its unheadered digest.
  std::vector<uint8_t> img = lorom(0x8000);
  // Zeros this time instead of 0x55: again the 512 extra bytes are recognised by size and left out
  // of the digest.
  std::vector<uint8_t> h(512, 0);
  h.insert(h.end(), img.begin(), img.end());
  std::string path = dir + "/game.smc";
  ASSERT_TRUE(qmtest::write_file(path, h.data(), h.size()));
  EXPECT_EQ(romcheck_identify_file(path.c_str(), nullptr, 0, sha_of(img).c_str(), "T", nullptr, &r,
                                   msg, sizeof msg),
            0);
}

TEST(RomCheck, HeaderScores) {
  std::vector<uint8_t> img = lorom(0x10000);
  // A matching pair is worth 4 and a map mode that fits the header's place 2, which makes the 6.
  // The other two terms stay the same through the changes below.
  EXPECT_EQ(romcheck_score_header(img.data(), img.size(), 0x7FC0), 6 + 2 + 1);
  EXPECT_EQ(romcheck_score_header(img.data(), img.size(), 0xFFC0), 1);  // filler: no pair, $EAEA reset
  // The 64 header bytes would end at 0x10001, one past the image, so there is nothing to score. -1
  // keeps this apart from a poor score, which is 0 or more.
  EXPECT_EQ(romcheck_score_header(img.data(), img.size(), 0xFFC1), -1);
  EXPECT_EQ(romcheck_score_header(img.data(), 10, 0), -1);
  img[0x7FC0 + 0x15] = 0x21;  // HiROM nibble in the LoROM slot: pair only
  EXPECT_EQ(romcheck_score_header(img.data(), img.size(), 0x7FC0), 4 + 2 + 1);
  // One flipped bit stops the complement and the checksum from adding up to 0xFFFF, which costs
  // the 4 points.
  img[0x7FC0 + 0x1C] ^= 1;  // pair broken
  // 0x30 is the fast form of LoROM. It earns the 2 points for the map mode again, so the total is
  // 2 + 2 + 1 = 5.
  img[0x7FC0 + 0x15] = 0x30;
  EXPECT_EQ(romcheck_score_header(img.data(), img.size(), 0x7FC0), 2 + 2 + 1);
}

TEST(RomCheck, MirroredChecksum) {
  // 1.5 MiB is not a power of two: the first 1 MiB is counted once and the 512 KiB left over
  // twice, as if it were mirrored to fill a second 1 MiB.
  std::vector<uint8_t> img(0x180000);
  // The shift term varies the pattern from one 512-byte block to the next, so that the image is
  // not one short run repeated.
  for (size_t i = 0; i < img.size(); i++) img[i] = uint8_t(i * 7 + (i >> 9));
  uint32_t first = 0, last = 0;
  for (size_t i = 0; i < 0x100000; i++) first += img[i];
  for (size_t i = 0x100000; i < img.size(); i++) last += img[i];
  // The sums are kept in 32 bits, where 1 MiB of bytes cannot overflow, and are cut to 16 bits at
  // the end like the checksum itself.
  EXPECT_EQ(romcheck_checksum(img.data(), img.size()), uint16_t(first + 2 * last));
  std::vector<uint8_t> one = {0x42};
  EXPECT_EQ(romcheck_checksum(one.data(), 1), 0x42);
  std::vector<uint8_t> three = {1, 2, 3};  // P = 2: 1+2, then byte 2 twice
  EXPECT_EQ(romcheck_checksum(three.data(), 3), 1 + 2 + 3 + 3);
}

TEST(RomCheck, DigestTexts) {
  uint8_t sha[32];
  uint32_t crc = 0;
  // 64 digits in both cases; the parser must accept either.
  std::string s = "00112233445566778899AABBCCDDEEFF00112233445566778899aabbccddeeff";
  EXPECT_TRUE(romcheck_parse_digest_texts(s.c_str(), "DeadBeef", sha, &crc));
  EXPECT_EQ(crc, 0xDEADBEEFu);
  EXPECT_EQ(sha[0], 0x00);
  EXPECT_EQ(sha[1], 0x11);
  EXPECT_EQ(sha[10], 0xAA);
  EXPECT_EQ(sha[31], 0xFF);
  // The lengths must be exact: 63 or 65 digits for SHA-256 and 7 for CRC are refused, as are a
  // digit outside 0 to F and a null text.
  EXPECT_FALSE(romcheck_parse_digest_texts(s.substr(1).c_str(), "DEADBEEF", sha, &crc));
  EXPECT_FALSE(romcheck_parse_digest_texts((s + "0").c_str(), "DEADBEEF", sha, &crc));
  EXPECT_FALSE(romcheck_parse_digest_texts(s.c_str(), "DEADBEE", sha, &crc));
  EXPECT_FALSE(romcheck_parse_digest_texts(s.c_str(), "DEADBEEG", sha, &crc));
  std::string g = s;
  g[5] = 'g';
  EXPECT_FALSE(romcheck_parse_digest_texts(g.c_str(), "DEADBEEF", sha, &crc));
  EXPECT_FALSE(romcheck_parse_digest_texts(nullptr, "DEADBEEF", sha, &crc));
  // A null table is treated as empty even though the count says 3.
  EXPECT_EQ(rom_catalog_find(nullptr, 3, s.c_str()), -1);
  RomCatalogRow rows[] = {{"a", nullptr, nullptr, nullptr, nullptr}, {"b", s.c_str(), nullptr, nullptr, nullptr}};
  EXPECT_EQ(rom_catalog_find(rows, 2, upper(s).c_str()), 1);
  // The count limits the search to the first row, which has no digest, so the match in the second
  // is not seen.
  EXPECT_EQ(rom_catalog_find(rows, 1, s.c_str()), -1);
}

// Goes through the tree depth first and calls fn for names that end in .sfc, in lower case and
// with something before the dot. A folder that cannot be opened is passed over without an error,
// so the caller has to check that files were found.
void walk(const std::string &dir, const std::function<void(const std::string &)> &fn) {
  DIR *d = opendir(dir.c_str());
  if (!d) return;
  while (dirent *e = readdir(d)) {
    std::string n = e->d_name;
    // Without this the walk would enter the same folder, or its parent, again and again.
    if (n == "." || n == "..") continue;
    std::string p = dir + "/" + n;
    struct stat st;
    // stat() follows links, so a linked folder is entered as well, and a link to nothing is
    // skipped here.
    if (stat(p.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) walk(p, fn);
    else if (n.size() > 4 && n.substr(n.size() - 4) == ".sfc") fn(p);
  }
  closedir(d);
}

TEST(RomCheck, PublicRomsAreUnknownDumpsWithHeaderNotes) {
  QM_REQUIRE_SHARED(shared);
  std::string expected(64, '0');
  int count = 0, with_note = 0;
  walk(shared + "/testdata/roms", [&](const std::string &path) {
    count++;
    RomCheckReport r;
    char msg[1536];
    int res = romcheck_identify_file(path.c_str(), nullptr, 0, expected.c_str(), "Tides of Morrow",
                                     nullptr, &r, msg, sizeof msg);
    // No catalog is passed, so a readable dump that is not the expected one can only be unknown.
    EXPECT_EQ(res, 2) << path;
    // Read again so that the note can be built on its own and compared with the start of the full
    // message.
    std::vector<uint8_t> data = qmtest::read_file(path);
    char note[320];
    int has = romcheck_header_note(data.data(), data.size(), note, sizeof note);
    std::string m = msg;
    if (has) {
      with_note++;
      // rfind() with position 0 can match only at the start, so this tests a prefix without
      // searching the whole message.
      EXPECT_EQ(m.rfind(std::string(note) + " This file does not match any known dump", 0), 0u) << m;
      EXPECT_EQ(std::string(note).rfind("Its header reads \"", 0), 0u);
    } else {
      EXPECT_EQ(m.rfind("This file does not match any known dump", 0), 0u) << m;
    }
  });
  // The checks above run once per file found. Without this line, an empty or missing folder would
  // let the test pass with nothing checked.
  EXPECT_GT(count, 50);
  // These demos carry no checksum complement pair, so none of
  // them has a header plausible enough for a note.
  EXPECT_EQ(with_note, 0);
  std::string hello = shared + "/testdata/roms/HelloWorld/HelloWorld.sfc";
  char msg[1536];
  EXPECT_EQ(romcheck_identify_file(hello.c_str(), nullptr, 0, expected.c_str(), nullptr, nullptr,
                                   nullptr, msg, sizeof msg),
            2);
  EXPECT_EQ(std::string(msg), "Not a known dump. Select the original ROM (SHA-256 " + expected + ").");
  std::vector<uint8_t> data = qmtest::read_file(hello);
  // Map mode and the other terms give 5, against 9 for an image from lorom(). Without the 4 points
  // for the pair the header is not plausible enough, which is why the short message above has no
  // header in brackets.
  EXPECT_EQ(romcheck_score_header(data.data(), data.size(), 0x7FC0), 2 + 2 + 1);  // no complement pair
}

}  // namespace
