// The one opener of outside input: regular files are read whole up to their
// cap; what is not a regular file is refused at once, with its kind named,
// without blocking on a FIFO or reading a device without end.
#include "base/input_file.h"

#include <csignal>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

#include "support/nonregular_files.h"
#include "support/test_support.h"

namespace {

TEST(InputFile, SpecialFilesAreRefusedWithTheirKind) {
  const std::string dir = qmtest::make_temp_dir("input_special");
  for (const qmtest::SpecialFile &special : qmtest::kSpecialFiles) {
    SCOPED_TRACE(special.kind);
    const std::string path = dir + "/input";
    qmtest::make_special_file(special, path);
    const InputFault fault =
        std::string(special.kind) == "dangling link" ? InputFault::kMissing : InputFault::kNotRegular;
    size_t length = 7;
    EXPECT_EQ(input_file_read(path.c_str(), 1u << 20, &length), nullptr);
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(input_file_fault(), fault);
    EXPECT_STREQ(input_file_reason(), special.reason);
    EXPECT_EQ(input_file_error(), path + ": " + special.reason);
    EXPECT_EQ(input_file_fopen(path.c_str(), 1u << 20), nullptr);
    EXPECT_EQ(input_file_fault(), fault);
    std::vector<uint8_t> bytes{1};
    std::string error;
    EXPECT_FALSE(input_file_read(path.c_str(), 1u << 20, bytes, error));
    EXPECT_EQ(error, path + ": " + special.reason);
    EXPECT_TRUE(bytes.empty());
  }
}

TEST(InputFile, RegularFilesUpToTheCap) {
  const std::string dir = qmtest::make_temp_dir("input_regular");
  const struct {
    const char *what;
    size_t size, cap;
    bool taken;
  } cases[] = {
      {"empty", 0, 16, true},     {"below the cap", 15, 16, true}, {"at the cap", 16, 16, true},
      {"one byte over", 17, 16, false}, {"cap zero, empty", 0, 0, true}, {"cap zero, one byte", 1, 0, false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = dir + "/f";
    std::vector<uint8_t> data(c.size);
    for (size_t i = 0; i < c.size; i++) data[i] = uint8_t(i * 7 + 1);
    ASSERT_TRUE(qmtest::write_file(path, data.data(), data.size()));
    size_t length = 0;
    uint8_t *got = input_file_read(path.c_str(), c.cap, &length);
    EXPECT_EQ(got != nullptr, c.taken);
    if (got) {
      EXPECT_EQ(std::vector<uint8_t>(got, got + length), data);
      EXPECT_EQ(got[length], 0);  // a NUL after the end, for text readers
      EXPECT_EQ(input_file_fault(), InputFault::kNone);
    } else {
      EXPECT_EQ(input_file_fault(), InputFault::kTooLarge);
      EXPECT_EQ(input_file_error(), path + ": larger than " + std::to_string(c.cap) + " bytes");
    }
    std::free(got);
    std::FILE *f = input_file_fopen(path.c_str(), c.cap);
    EXPECT_EQ(f != nullptr, c.taken);
    if (f) {
      std::vector<uint8_t> back(c.size + 1);
      EXPECT_EQ(std::fread(back.data(), 1, back.size(), f), c.size);  // read in blocking mode, to its end
      std::fclose(f);
    }
  }
  EXPECT_EQ(input_file_read((dir + "/missing").c_str(), 16, nullptr), nullptr);
  EXPECT_EQ(input_file_fault(), InputFault::kMissing);
  EXPECT_STREQ(input_file_reason(), "no such file");
  EXPECT_EQ(input_file_read("", 16, nullptr), nullptr);
  EXPECT_EQ(input_file_fault(), InputFault::kMissing);
  // A link to a regular file is that file.
  ASSERT_TRUE(qmtest::write_file(dir + "/target", "abc", 3));
  ASSERT_EQ(symlink((dir + "/target").c_str(), (dir + "/link").c_str()), 0);
  size_t length = 0;
  uint8_t *got = input_file_read((dir + "/link").c_str(), 16, &length);
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(std::string((char *)got, length), "abc");
  std::free(got);
}

// A large file (sparse: nothing is written) read under a raised quit flag
// stops at once instead of reading on.
TEST(InputFile, AQuitSignalStopsARead) {
  const std::string dir = qmtest::make_temp_dir("input_quit");
  const std::string path = dir + "/big";
  ASSERT_TRUE(qmtest::write_file(path, "", 0));
  ASSERT_EQ(truncate(path.c_str(), 64 << 20), 0);
  static volatile sig_atomic_t quit = 0;
  input_file_set_quit_flag(&quit);
  quit = SIGTERM;
  EXPECT_EQ(input_file_read(path.c_str(), 128u << 20, nullptr), nullptr);
  EXPECT_EQ(input_file_fault(), InputFault::kInterrupted);
  quit = 0;
  size_t length = 0;
  uint8_t *got = input_file_read(path.c_str(), 128u << 20, &length);
  EXPECT_NE(got, nullptr);
  EXPECT_EQ(length, size_t(64) << 20);
  std::free(got);
  input_file_set_quit_flag(nullptr);
}

TEST(InputFile, ByteOrderMark) {
  EXPECT_EQ(input_text_bom("\xEF\xBB\xBF[General]", 12), 3u);
  EXPECT_EQ(input_text_bom("\xEF\xBB\xBF", 3), 3u);
  EXPECT_EQ(input_text_bom("\xEF\xBB", 2), 0u);
  EXPECT_EQ(input_text_bom("\xEF\xBB\xBF", 2), 0u);  // only what the length holds
  EXPECT_EQ(input_text_bom("[General]", 9), 0u);
  EXPECT_EQ(input_text_bom("", 0), 0u);
}

}  // namespace
