/*
 * Checks two small binary formats of the launcher, the blank memory card image and the 22-byte
 * password record, byte by byte and through real files in temporary folders. The card tests format
 * a buffer in memory, then use the same image as the yardstick for the file that creation leaves
 * on disk. The password tests go from text to twelve digits, from digits to a record with a check
 * byte, and back to text grouped 4-4-4. Failure cases look at the return value and also at what
 * stays behind, such as an untouched file or an emptied output text.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <string>
#include <vector>

#include "files_support.h"
#include "launcher_pages/formats/memcard_file.h"
#include "launcher_pages/formats/password_record.h"

// The card starts as 0x33 so that a byte the formatter skips shows up. A frame's last byte is the
// XOR of the 127 before it: 'M' ^ 'C' is 0x4D ^ 0x43 = 0x0E, 0xA0 ^ 0xFF ^ 0xFF is 0xA0, and six
// 0xFF bytes cancel to 0x00.
TEST(Memcard, BlankCardLayout) {
  std::vector<uint8_t> card(kMemcardSize, 0x33);
  memcard_format_blank(card.data());
  const uint8_t *f0 = card.data();
  EXPECT_EQ(f0[0], 'M');
  EXPECT_EQ(f0[1], 'C');
  for (int i = 2; i < 127; i++) EXPECT_EQ(f0[i], 0) << i;
  EXPECT_EQ(f0[127], 0x0E);
  for (int fr = 1; fr <= 15; fr++) {
    const uint8_t *f = card.data() + fr * 128;
    EXPECT_EQ(f[0], 0xA0);
    EXPECT_EQ(f[8], 0xFF);
    EXPECT_EQ(f[9], 0xFF);
    EXPECT_EQ(f[127], 0xA0) << fr;
  }
  for (int fr = 16; fr <= 35; fr++) {
    const uint8_t *f = card.data() + fr * 128;
    EXPECT_EQ(memcmp(f, "\xFF\xFF\xFF\xFF\0\0\0\0\xFF\xFF", 10), 0) << fr;
    EXPECT_EQ(f[127], 0x00) << fr;
  }
  for (int i = 36 * 128; i < 63 * 128; i++) ASSERT_EQ(card[size_t(i)], 0) << i;
  EXPECT_EQ(memcmp(card.data() + 63 * 128, f0, 128), 0);
  // 64 frames of 128 bytes end at 8192; from there on the card is filled with 0xFF instead of
  // zeros.
  for (size_t i = 8192; i < kMemcardSize; i++) ASSERT_EQ(card[i], 0xFF) << i;
}

TEST(Memcard, CreateIsExclusive) {
  const std::string dir = qmtest::make_temp_dir("memcard");
  const std::string path = dir + "/card1.mcd";
  ASSERT_EQ(memcard_create_file(path.c_str()), 0);
  const auto bytes = qmtest::read_file(path);
  ASSERT_EQ(bytes.size(), kMemcardSize);
  std::vector<uint8_t> blank(kMemcardSize);
  memcard_format_blank(blank.data());
  EXPECT_EQ(bytes, blank);
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  // The new card is private to its owner: no group or other permission bit may be set.
  EXPECT_EQ(st.st_mode & 0077, 0u);
  // An existing file is never overwritten.
  lptest::spit(dir + "/mine.mcd", "keep me");
  EXPECT_EQ(memcard_create_file((dir + "/mine.mcd").c_str()), -1);
  EXPECT_EQ(lptest::slurp(dir + "/mine.mcd"), "keep me");
  EXPECT_EQ(memcard_create_file(""), -1);
  EXPECT_EQ(memcard_create_file(nullptr), -1);
  EXPECT_EQ(memcard_create_file((dir + "/no/such/folder.mcd").c_str()), -1);
}

// Exactly twelve digits from 1 to 8 are wanted. Dashes, blanks and a trailing line end are
// skipped, while 0, 9, a letter or a wrong count refuses the whole text.
TEST(Password, DigitRules) {
  const struct {
    const char *text;
    bool ok;
  } cases[] = {{"1234-5678-1234", true},   {"1234 5678\t1234\r\n", true}, {"888888888888", true},
               {"1234-5678-123", false},   {"1234-5678-12345", false},    {"1234-5678-1230", false},
               {"1234-5678-1239", false},  {"1234-5678-12a4", false},     {"", false}};
  for (const auto &c : cases) {
    uint8_t d[12];
    EXPECT_EQ(password_parse_digits(c.text, d), c.ok) << c.text;
  }
}

TEST(Password, SaveFileRecord) {
  const std::string dir = qmtest::make_temp_dir("password");
  const std::string save = dir + "/game.sav";
  ASSERT_TRUE(password_save_file_write(save.c_str(), 100, 0, "1234-5678-8765"));
  auto bytes = qmtest::read_file(save);
  ASSERT_EQ(bytes.size(), 2048u);
  const uint8_t *r = bytes.data() + 100;
  EXPECT_EQ(memcmp(r, "VELPASS\0", 8), 0);
  EXPECT_EQ(r[8], 1);
  const uint8_t digits[12] = {1, 2, 3, 4, 5, 6, 7, 8, 8, 7, 6, 5};
  EXPECT_EQ(memcmp(r + 9, digits, 12), 0);
  // The check byte is recomputed here modulo 256. The first digit goes straight into the seed,
  // giving 0x9B; the digit 2 then gives 155 * 33 = 5115, low byte 0xFB, and 0xFB ^ 2 = 0xF9.
  uint8_t h = 0x9A ^ 1;
  for (int i = 1; i < 12; i++) h = uint8_t((h * 33) ^ digits[i]);
  EXPECT_EQ(r[21], h);
  char text[32];
  password_save_file_read(save.c_str(), 100, text, sizeof text);
  EXPECT_STREQ(text, "1234-5678-8765");

  // The file grows to offset + 22 past the area, and keeps its other bytes.
  ASSERT_TRUE(password_save_file_write(save.c_str(), 3000, 2048, "111122223333"));
  bytes = qmtest::read_file(save);
  EXPECT_EQ(bytes.size(), 3022u);
  password_save_file_read(save.c_str(), 100, text, sizeof text);
  EXPECT_STREQ(text, "1234-5678-8765");

  // Not a password: nothing written.
  EXPECT_FALSE(password_save_file_write((dir + "/other.sav").c_str(), 0, 0, "12345678123"));
  EXPECT_FALSE(lptest::exists(dir + "/other.sav"));
}

TEST(Password, DamagedRecordsReadEmpty) {
  const uint8_t digits[12] = {1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6};
  uint8_t good[kPasswordRecordSize];
  password_record_encode(digits, good);
  char text[32];
  ASSERT_TRUE(password_record_decode(good, sizeof good, text, sizeof text));
  EXPECT_STREQ(text, "1122-3344-5566");
  struct {
    const char *what;
    int at;
    uint8_t value;
  } damage[] = {{"version 2", 8, 2}, {"digit 0", 12, 0}, {"digit 9", 9, 9}, {"check byte", 21, 0},
                {"magic", 0, 'X'}, {"magic NUL", 7, ' '}};
  for (const auto &d : damage) {
    uint8_t r[kPasswordRecordSize];
    memcpy(r, good, sizeof r);
    // The check byte is moved by one from its good value, because a fixed value could happen to
    // equal it.
    r[d.at] = d.at == 21 ? uint8_t(good[21] + 1) : d.value;
    EXPECT_FALSE(password_record_decode(r, sizeof r, text, sizeof text)) << d.what;
    // In the first round text still holds the good password, so an empty result proves that a
    // failed decode clears it.
    EXPECT_STREQ(text, "") << d.what;
  }
  EXPECT_FALSE(password_record_decode(good, 21, text, sizeof text));
  // A save file too short for the record reads as empty.
  const std::string dir = qmtest::make_temp_dir("password_short");
  // The length is passed explicitly because the record holds a NUL inside its magic, where a C
  // string would end.
  lptest::spit(dir + "/s.sav", std::string(reinterpret_cast<const char *>(good), 21));
  password_save_file_read((dir + "/s.sav").c_str(), 0, text, sizeof text);
  EXPECT_STREQ(text, "");
}

TEST(Password, TextFile) {
  const std::string dir = qmtest::make_temp_dir("password_text");
  const std::string path = dir + "/password.txt";
  ASSERT_TRUE(password_text_file_write(path.c_str(), "1234-5678-1234"));
  EXPECT_EQ(lptest::slurp(path), "1234-5678-1234\n");
  lptest::spit(path, "abc\r\nsecond\n");
  // Only the first line is taken, without its carriage return.
  char text[128];
  password_text_file_read(path.c_str(), text, sizeof text);
  EXPECT_STREQ(text, "abc");
}
