// The test-only command qm_headless: boots a ROM, runs N frames, writes the
// last picture as BMP and work RAM as a binary file.
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace {

std::string runner() { return std::string(QM_BIN_DIR) + "/qm_headless"; }

int run(const std::string &args) {
  const int st = std::system((runner() + " " + args + " 2>/dev/null").c_str());
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

TEST(FrameHeadlessRunner, WritesPictureAndWorkRam) {
  struct stat sb;
  ASSERT_EQ(stat(runner().c_str(), &sb), 0) << "qm_headless not built (the build makes it): " << runner();
  const std::string dir = qmtest::make_temp_dir("frame_runner");
  const std::string bmp = dir + "/last.bmp", ram = dir + "/wram.bin";
  ASSERT_EQ(run(qmtest::fixture_rom("sched_native") + " 5 " + bmp + " " + ram), 0);
  const std::vector<uint8_t> wram = qmtest::read_file(ram);
  ASSERT_EQ(wram.size(), 131072u);
  EXPECT_EQ(wram[0x12], 4) << "NMI count after 5 frames";
  EXPECT_EQ(wram[0x18], 0x5A);
  const std::vector<uint8_t> pic = qmtest::read_file(bmp);
  ASSERT_EQ(pic.size(), 54u + 256u * 224u * 3u);
  EXPECT_EQ(pic[0], 'B');
  EXPECT_EQ(pic[1], 'M');
  EXPECT_EQ(pic[18] | (pic[19] << 8), 256);
  EXPECT_EQ(pic[22] | (pic[23] << 8), 224);
  EXPECT_EQ(pic[28], 24);

  // The HDMA fixture's picture: line 1 white, line 11 black (rows bottom-up).
  ASSERT_EQ(run(qmtest::fixture_rom("sched_hdma") + " 3 " + bmp), 0);
  const std::vector<uint8_t> hd = qmtest::read_file(bmp);
  ASSERT_EQ(hd.size(), pic.size());
  auto pixel = [&](int line) { return hd[54 + (size_t)(224 - line) * 256 * 3]; };
  EXPECT_GE(pixel(1), 0xF0);
  EXPECT_EQ(pixel(11), 0);
  EXPECT_GE(pixel(31), 0xF0);
}

TEST(FrameHeadlessRunner, RefusesBadArguments) {
  struct stat sb;
  ASSERT_EQ(stat(runner().c_str(), &sb), 0) << "qm_headless not built (the build makes it): " << runner();
  EXPECT_EQ(run(""), 2);
  EXPECT_EQ(run(qmtest::fixture_rom("sched_native") + " zero"), 2);
  EXPECT_EQ(run(qmtest::fixture_rom("sched_native") + " 0"), 2);
  EXPECT_EQ(run("/nonexistent/rom.sfc 3"), 1);
}

}  // namespace
