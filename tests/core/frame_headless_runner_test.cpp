// The test-only command qm_headless: boots a ROM, runs N frames, writes the
// last picture as BMP and work RAM as a binary file.
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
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

// The lines --records prints for `frames` frames of a fixture.
std::vector<std::string> records(const std::string &rom, int frames) {
  std::vector<std::string> lines;
  const std::string command =
      runner() + " " + qmtest::fixture_rom(rom) + " " + std::to_string(frames) + " --records 2>/dev/null";
  FILE *f = popen(command.c_str(), "r");
  if (!f) return lines;
  char buf[512];
  while (fgets(buf, sizeof buf, f)) lines.emplace_back(buf);
  pclose(f);
  return lines;
}

// One line a frame, the same on every run (two builds' lines are compared
// line by line): the frame, the state's CRC and size, the picture's and the
// sound's CRCs and ten counters.
TEST(FrameHeadlessRunner, RecordsOneLinePerFrameAlikeOnEveryRun) {
  struct stat sb;
  ASSERT_EQ(stat(runner().c_str(), &sb), 0) << "qm_headless not built (the build makes it): " << runner();
  const std::vector<std::string> a = records("idle_rdnmi", 12), b = records("idle_rdnmi", 12);
  ASSERT_EQ(a.size(), 12u);
  EXPECT_EQ(a, b);
  for (size_t i = 0; i < a.size(); i++) {
    std::istringstream in(a[i]);
    size_t frame = 0;
    std::string state, crc, picture, pcrc, sound, scrc;
    in >> frame >> state >> crc >> picture >> pcrc >> sound >> scrc;
    EXPECT_EQ(frame, i + 1);
    EXPECT_EQ(state, "state");
    EXPECT_EQ(crc.find('/'), 8u) << a[i];
    EXPECT_EQ(picture, "picture");
    EXPECT_EQ(sound, "sound");
    uint64_t v = 0;
    int counters = 0;
    while (in >> v) counters++;
    EXPECT_EQ(counters, 10) << a[i];
  }
  // Frames differ from each other, and so does another ROM's run.
  EXPECT_NE(a[10].substr(a[10].find(' ')), a[11].substr(a[11].find(' ')));
  const std::vector<std::string> other = records("wait_loops", 12);
  ASSERT_EQ(other.size(), 12u);
  EXPECT_NE(other, a);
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
