// A boot is a function of the ROM alone, and a state taken right after it
// holds everything the frames after it depend on: for every fixture ROM and
// every public test ROM (listed when the test runs), one after the other in
// one process, the machine is booted, its state taken, and a few frames run;
// then the same ROM is booted again after that run, and the state taken at
// the first boot is loaded into the machine that ran on (as a save state and
// as an in-process state). Each of these runs must start from the same state
// and end in the same pictures and the same whole state, byte for byte (the
// sound unit's credit too), as the first.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "core/digest.h"
#include "core/frame.h"
#include "core/snes.h"
#include "snapshots/state_file.h"
#include "support/headless.h"
#include "support/test_support.h"

namespace {

// Frames after the boot: enough for a frame that starts in the boot's
// uploads and one that starts at the frame boundary.
constexpr int kFrames = 3;

struct Run {
  std::vector<uint8_t> start;      // the state before the first frame
  std::vector<uint32_t> pictures;  // CRC-32 of each frame's picture
  std::vector<uint8_t> end;        // the whole state after the last frame
};

std::vector<uint8_t> save_state() {
  std::vector<uint8_t> bytes(snes_state_save_mem(nullptr, 0));
  bytes.resize(snes_state_save_mem(bytes.data(), bytes.size()));
  return bytes;
}

std::vector<uint8_t> save_snapshot() {
  std::vector<uint8_t> bytes(snes_state_save_snapshot_mem(nullptr, 0));
  bytes.resize(snes_state_save_snapshot_mem(bytes.data(), bytes.size()));
  return bytes;
}

bool boot(const std::vector<uint8_t> &image) {
  testing::internal::CaptureStderr();
  testing::internal::CaptureStdout();
  const bool ok = qmtest::headless_boot(image);
  testing::internal::GetCapturedStdout();
  testing::internal::GetCapturedStderr();
  return ok && g_snes;
}

void run_frames(Run *r) {
  testing::internal::CaptureStderr();
  for (int f = 0; f < kFrames; f++) {
    qmtest::headless_run(1, 0, true);
    r->pictures.push_back(digest_crc32(qmtest::headless_pixels(),
                                       sizeof(uint32_t) * qmtest::kHeadlessWidth * qmtest::kHeadlessHeight));
  }
  testing::internal::GetCapturedStderr();
  r->end = save_state();
}

// Where two states differ: the count of bytes and the first few offsets.
std::string differences(const std::vector<uint8_t> &a, const std::vector<uint8_t> &b) {
  size_t n = 0;
  std::string at;
  for (size_t k = 0; k < a.size() && k < b.size(); k++) {
    if (a[k] == b[k]) continue;
    if (n++ < 8) at += " " + std::to_string(k);
  }
  return std::to_string(n) + " bytes differ, at" + at + (n > 8 ? " ..." : "") + " (sizes " +
         std::to_string(a.size()) + " and " + std::to_string(b.size()) + ")";
}

void expect_same(const Run &first, const Run &other) {
  EXPECT_TRUE(other.start == first.start) << "the state before the first frame differs: "
                                          << differences(other.start, first.start);
  EXPECT_EQ(other.pictures, first.pictures) << "the pictures differ";
  EXPECT_TRUE(other.end == first.end) << "the state after " << kFrames
                                      << " frames differs: " << differences(other.end, first.end);
}

// False when the ROM is refused (nothing to compare).
bool check_rom(const std::string &path) {
  SCOPED_TRACE(path);
  const std::vector<uint8_t> image = qmtest::read_file(path);
  if (image.empty() || !boot(image)) {
    std::printf("[ skipped ] %s: refused at boot\n", path.c_str());
    return false;
  }
  Run first;
  first.start = save_state();
  const std::vector<uint8_t> snapshot = save_snapshot();
  EXPECT_FALSE(first.start.empty());
  EXPECT_FALSE(snapshot.empty());
  run_frames(&first);
  {
    SCOPED_TRACE("booted again after a run");
    Run again;
    EXPECT_TRUE(boot(image));
    again.start = save_state();
    run_frames(&again);
    expect_same(first, again);
  }
  const struct {
    const char *name;
    bool own;
  } kinds[] = {{"the save state loaded into a machine that ran on", false},
               {"the in-process state loaded into a machine that ran on", true}};
  for (const auto &kind : kinds) {
    SCOPED_TRACE(kind.name);
    const std::vector<uint8_t> &bytes = kind.own ? snapshot : first.start;
    EXPECT_TRUE(snes_state_load_mem(bytes.data(), bytes.size(), kind.own)) << snes_state_refusal();
    EXPECT_EQ(frame_counter, 0u) << "the frame number after the load";
    Run loaded;
    loaded.start = save_state();
    run_frames(&loaded);
    expect_same(first, loaded);
  }
  return true;
}

void check_roms(const std::vector<std::string> &roms) {
  qmtest::EnvKeep dsp1("QUILLMOOR_DSP1_ROM"), msu1("QUILLMOOR_MSU1");
  unsetenv("QUILLMOOR_DSP1_ROM");
  unsetenv("QUILLMOOR_MSU1");
  int checked = 0;
  for (const std::string &path : roms) {
    if (check_rom(path)) checked++;
    if (testing::Test::HasFatalFailure()) return;
  }
  EXPECT_GT(checked, 0) << "no ROM booted";
}

}  // namespace

TEST(SplitRunBoot, EveryFixtureRomBootsTheSameAndResumesFromItsFirstState) {
  std::vector<std::string> roms;
  for (const std::string &name : qmtest::list_folder(QM_FIXTURE_ROM_DIR))
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".sfc") == 0)
      roms.push_back(std::string(QM_FIXTURE_ROM_DIR) + "/" + name);
  ASSERT_FALSE(roms.empty()) << "no fixture ROM in " << QM_FIXTURE_ROM_DIR;
  check_roms(roms);
}

TEST(SplitRunBoot, EveryPublicRomBootsTheSameAndResumesFromItsFirstState) {
  QM_REQUIRE_SHARED(shared);
  std::vector<std::string> roms;
  qmtest::collect_roms(shared + "/testdata/roms", &roms);
  if (roms.empty()) GTEST_SKIP() << "no public test ROM under " << shared << "/testdata/roms";
  std::sort(roms.begin(), roms.end());
  check_roms(roms);
}
