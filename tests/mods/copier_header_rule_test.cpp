// Every reader that identifies a ROM file by its image leaves out a copier
// header by the same rule: a size 512 more than a multiple of 1,024.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/cart_image.h"
#include "base/digest.h"
#include "host/romcheck.h"
#include "launcher_pages/settings/launcher_media.h"
#include "mods/mod_runtime_state.h"
#include "support/test_support.h"

namespace {

std::string sha256_text(const uint8_t *data, size_t size) {
  uint8_t sum[32];
  digest_sha256(data, size, sum);
  char hex[65];
  digest_hex(sum, 32, hex);
  return hex;
}

}  // namespace

TEST(CopierHeaderRule, ReadersAgree) {
  const std::string dir = qmtest::make_temp_dir("copier_rule");
  struct Case {
    size_t size;
    bool headered;
  };
  // 33 KiB + 512 and 1 KiB + 512 are headered by this rule, not only sizes
  // of whole 32 KiB banks plus 512.
  const Case cases[] = {{512, true},           {1024 + 512, true},     {33 * 1024 + 512, true},
                        {32768 + 512, true},   {2 * 1048576 + 512, true}, {511, false},
                        {1024, false},         {32768, false},          {33 * 1024 + 511, false},
                        {2 * 1048576, false},  {1024 + 513, false}};
  for (const Case &c : cases) {
    std::vector<uint8_t> file(c.size);
    for (size_t i = 0; i < file.size(); i++) file[i] = uint8_t(i * 13 + (i >> 9));
    const size_t header = c.headered ? 512 : 0;
    EXPECT_EQ(cart_copier_header_size(c.size), header) << c.size;
    EXPECT_EQ(launcher_rom_header_skip(file.data(), file.size()), header) << c.size;
    const std::string body = sha256_text(file.data() + header, file.size() - header);

    RomCheckReport report{};
    char msg[256];
    romcheck_identify(file.data(), file.size(), nullptr, 0, body.c_str(), nullptr, nullptr, &report, msg, sizeof msg);
    EXPECT_EQ(std::string(report.sha256_hex), body) << c.size;

    const std::string path = dir + "/rom" + std::to_string(c.size) + ".sfc";
    ASSERT_TRUE(qmtest::write_file(path, file.data(), file.size()));
    std::string digest, error;
    ASSERT_TRUE(mod_rom_identity(path, digest, &error)) << error;
    EXPECT_EQ(digest, body) << c.size;
  }
}
