// DSP-1 firmware loading: the exact size, the two byte orders, the search
// order with QUILLMOOR_DSP1_ROM and the messages.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "coprocessors/dsp1.h"
#include "coprocessors/dsp1_asm.h"
#include "support/test_support.h"

using namespace dsp1asm;

namespace {

// Runs in a fresh working folder with QUILLMOOR_DSP1_ROM unset.
class Dsp1Firmware : public testing::Test {
 protected:
  void SetUp() override {
    char buf[4096];
    ASSERT_NE(getcwd(buf, sizeof buf), nullptr);
    old_cwd_ = buf;
    dir_ = qmtest::make_temp_dir("dsp1fw");
    ASSERT_EQ(chdir(dir_.c_str()), 0);
    unsetenv("QUILLMOOR_DSP1_ROM");
    d_ = dsp1_create();
  }
  void TearDown() override {
    dsp1_destroy(d_);
    unsetenv("QUILLMOOR_DSP1_ROM");
    EXPECT_EQ(chdir(old_cwd_.c_str()), 0);
  }
  // An image whose first program word tells the files apart.
  void put(const std::string &name, uint32_t marker, bool big = false) {
    std::vector<uint8_t> img = image({ld(marker, 0)}, {(uint16_t)marker}, big);
    ASSERT_TRUE(qmtest::write_file(name, img.data(), img.size()));
  }
  // `chosen` is the QUILLMOOR_DSP1_ROM setting the machine hands over.
  std::string load(const char *path = nullptr, const char *chosen = nullptr) {
    testing::internal::CaptureStderr();
    result_ = dsp1_load_firmware(d_, chosen, path);
    return testing::internal::GetCapturedStderr();
  }
  uint32_t marker() const { return (d_->program_rom[0] >> 6) & 0xFFFF; }

  std::string old_cwd_, dir_;
  Dsp1 *d_ = nullptr;
  int result_ = -1;
};

const char kHeader[] = "[dsp1] implementation=LLE (build-fixed)\n";
const char kNone[] =
    "[dsp1] LLE build requires an 8192-byte DSP-1 firmware image. Set QUILLMOOR_DSP1_ROM or place "
    "dsp1b.rom/dsp1.rom nearby. DSP-1 will not execute without firmware.\n";

TEST_F(Dsp1Firmware, WrongSizesAreRefusedWithTheirCounts) {
  struct SizeCase {
    size_t size;
    const char *reported;
  };
  const SizeCase cases[] = {{8191, "8191"}, {8193, "8193"}, {20000, "8193"}, {0, "0"}};
  for (const SizeCase &c : cases) {
    SCOPED_TRACE(c.size);
    std::vector<uint8_t> bytes(c.size + 1, 0x11);
    ASSERT_TRUE(qmtest::write_file("dsp1.rom", bytes.data(), c.size));
    std::string log = load();
    EXPECT_EQ(result_, 0);
    EXPECT_EQ(log, std::string(kHeader) + "[dsp1] dsp1.rom is " + c.reported +
                       " bytes, expected 8192 - ignoring\n" + kNone);
    EXPECT_EQ(d_->firmware_loaded, 0u);
  }
}

TEST_F(Dsp1Firmware, BothByteOrders) {
  // The first word $97C000 in either order; then the heuristics on other words.
  struct OrderCase {
    uint8_t b0, b1, b2;
    bool big;
  };
  const OrderCase cases[] = {
      {0x97, 0xC0, 0x00, true},   // BE = $97C000
      {0x00, 0xC0, 0x97, false},  // LE = $97C000
      {0x01, 0x00, 0xC0, false},  // LE is an LD
      {0xC0, 0x00, 0x01, true},   // BE is an LD, LE is not
      {0x12, 0x34, 0x56, false},  // neither: little-endian
  };
  for (const OrderCase &c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << (int)c.b0 << " " << (int)c.b1 << " " << (int)c.b2);
    std::vector<uint8_t> img(8192, 0);
    img[0] = c.b0, img[1] = c.b1, img[2] = c.b2;
    img[3] = 0x01, img[4] = 0x02, img[5] = 0x03;
    img[6144] = 0xAB, img[6145] = 0xCD;
    img[8190] = 0x12, img[8191] = 0x34;
    EXPECT_EQ(dsp1_convert_firmware(d_, img.data()), c.big ? 1 : 0);
    const uint32_t w0 = c.big ? (c.b0 << 16 | c.b1 << 8 | c.b2) : (c.b2 << 16 | c.b1 << 8 | c.b0);
    EXPECT_EQ(d_->program_rom[0], w0);
    EXPECT_EQ(d_->program_rom[1], c.big ? 0x010203u : 0x030201u);
    EXPECT_EQ(d_->data_rom[0], c.big ? 0xABCD : 0xCDAB);
    EXPECT_EQ(d_->data_rom[1023], c.big ? 0x1234 : 0x3412);
    EXPECT_EQ(d_->firmware_loaded, 1u);
  }
  // The loader names the order.
  std::vector<uint8_t> img(8192, 0);
  img[0] = 0x97, img[1] = 0xC0;
  ASSERT_TRUE(qmtest::write_file("dsp1b.rom", img.data(), img.size()));
  EXPECT_EQ(load(), std::string(kHeader) + "[dsp1] loaded dsp1b.rom (reversed firmware byte order)\n");
  EXPECT_EQ(result_, 1);
  img[0] = 0x00, img[2] = 0x97;
  ASSERT_TRUE(qmtest::write_file("dsp1b.rom", img.data(), img.size()));
  EXPECT_EQ(load(), std::string(kHeader) + "[dsp1] loaded dsp1b.rom (little-endian firmware byte order)\n");
}

TEST_F(Dsp1Firmware, SearchOrder) {
  ASSERT_EQ(mkdir("firmware", 0755), 0);
  ASSERT_EQ(mkdir("games", 0755), 0);
  put("games/dsp1.bin", 9);
  // Only the folder of a given path.
  EXPECT_EQ(load("games/cart.sfc"), std::string(kHeader) + "[dsp1] loaded games/dsp1.bin (little-endian firmware byte order)\n");
  EXPECT_EQ(marker(), 9u);
  // The working folder's names come before it, in their order.
  const char *names[] = {"firmware/dsp1.bin", "firmware/dsp1.rom", "firmware/dsp1b.rom",
                         "dsp1.bin",          "dsp1.rom",          "dsp1b.rom"};
  uint32_t m = 1;
  for (const char *n : names) {
    SCOPED_TRACE(n);
    put(n, m);
    std::string log = load("games/cart.sfc");
    EXPECT_EQ(result_, 1);
    EXPECT_EQ(marker(), m);
    EXPECT_NE(log.find(std::string("loaded ") + n + " "), std::string::npos) << log;
    m++;
  }
  // The variable comes first; a bad file there is reported and the search goes on.
  put("mine.img", 77, true);
  EXPECT_EQ(load(nullptr, "mine.img"), std::string(kHeader) + "[dsp1] loaded mine.img (reversed firmware byte order)\n");
  EXPECT_EQ(marker(), 77u);
  load(nullptr, "missing.img");
  EXPECT_EQ(marker(), 6u) << "an absent file is passed over silently";
  std::vector<uint8_t> shortimg(100, 0);
  ASSERT_TRUE(qmtest::write_file("short.img", shortimg.data(), shortimg.size()));
  std::string log = load(nullptr, "short.img");
  EXPECT_NE(log.find("[dsp1] short.img is 100 bytes, expected 8192 - ignoring\n"), std::string::npos);
  EXPECT_EQ(marker(), 6u);
  load(nullptr, "");
  EXPECT_EQ(result_, 1) << "an empty variable is not a path";
}

TEST_F(Dsp1Firmware, NoneFoundLeavesTheChipStoppedAndSaysWhatToProvide) {
  d_->pc = 0x123;
  d_->a = 5;
  d_->pending_cycles = 99;
  std::string log = load("C:\\games\\cart.sfc");
  EXPECT_EQ(result_, 0);
  EXPECT_EQ(log, std::string(kHeader) + kNone);
  EXPECT_EQ(d_->pc, 0);
  EXPECT_EQ(d_->a, 0);
  EXPECT_EQ(d_->pending_cycles, 0);
  EXPECT_EQ(d_->hle_enabled, 0u);
  // A very long path gives no folder to search.
  std::string longpath(1100, 'x');
  EXPECT_EQ(load(longpath.c_str()), std::string(kHeader) + kNone);
}

}  // namespace
