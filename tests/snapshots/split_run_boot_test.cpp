// A boot is a function of the ROM alone, and a state holds everything the
// frames after it depend on: for every fixture ROM and every public test ROM
// (listed when the test runs), one after the other in one process, the
// machine is booted and run a few frames, its state taken right after the
// boot and after a frame in between. Then the same ROM is booted again after
// that run, and each state taken is loaded into the machine that ran on (as
// a save state and as an in-process state). Each of these runs must start
// from the same state and end in the same pictures and the same whole state,
// byte for byte (the sound unit's credit too), as the first run.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "base/digest.h"
#include "core/frame.h"
#include "core/snes.h"
#include "snapshots/state_file.h"
#include "support/headless.h"
#include "support/test_support.h"

namespace {

// Frames of a run, and the frames after which states are taken: right after
// the boot (a first frame that starts in the boot's uploads) and one that
// starts at a frame boundary of a running program.
constexpr int kFrames = 4;
constexpr int kSplits[] = {0, 2};
static_assert(kSplits[0] == 0, "the first run starts from the state taken at the boot");

struct Run {
  std::vector<uint8_t> start;      // the state before its first frame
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

// Frames `from` to `to` (counted from the boot), their pictures into `r`.
void run_frames(int from, int to, Run *r) {
  testing::internal::CaptureStderr();
  for (int f = from; f < to; f++) {
    qmtest::headless_run(1, 0, true);
    r->pictures.push_back(digest_crc32(qmtest::headless_pixels(),
                                       sizeof(uint32_t) * qmtest::kHeadlessWidth * qmtest::kHeadlessHeight));
  }
  testing::internal::GetCapturedStderr();
}

// Where two states differ: the count of bytes and the first few offsets.
std::string differences(const std::vector<uint8_t> &a, const std::vector<uint8_t> &b) {
  return qmtest::byte_differences(a, b) + " (sizes " +
         std::to_string(a.size()) + " and " + std::to_string(b.size()) + ")";
}

// `other`, started after frame `at`, against the first run from there.
void expect_same_from(const Run &first, const std::vector<uint8_t> &start, int at, const Run &other) {
  EXPECT_TRUE(other.start == start) << "the state before frame " << at + 1
                                    << " differs: " << differences(other.start, start);
  const std::vector<uint32_t> tail(first.pictures.begin() + at, first.pictures.end());
  EXPECT_EQ(other.pictures, tail) << "the pictures differ";
  EXPECT_TRUE(other.end == first.end) << "the state after frame " << kFrames
                                      << " differs: " << differences(other.end, first.end);
}

// False when the ROM is refused (nothing to compare).
bool check_rom(const std::string &path) {
  SCOPED_TRACE(path);
  const std::vector<uint8_t> image = qmtest::read_file(path);
  if (image.empty() || !boot(image)) {
    std::printf("[ skipped ] %s: refused at boot\n", path.c_str());
    return false;
  }
  struct Taken {
    int at;
    std::vector<uint8_t> state, own;
  };
  std::vector<Taken> taken;
  Run first;
  int at = 0;
  for (int s : kSplits) {
    run_frames(at, s, &first);
    at = s;
    taken.push_back({s, save_state(), save_snapshot()});
    EXPECT_FALSE(taken.back().state.empty());
    EXPECT_FALSE(taken.back().own.empty());
  }
  run_frames(at, kFrames, &first);
  first.start = taken.front().state;
  first.end = save_state();
  {
    SCOPED_TRACE("booted again after a run");
    Run again;
    EXPECT_TRUE(boot(image));
    again.start = save_state();
    run_frames(0, kFrames, &again);
    again.end = save_state();
    expect_same_from(first, first.start, 0, again);
  }
  for (const Taken &t : taken) {
    SCOPED_TRACE("the state taken after frame " + std::to_string(t.at));
    for (bool own : {false, true}) {
      SCOPED_TRACE(own ? "the in-process state loaded into a machine that ran on"
                       : "the save state loaded into a machine that ran on");
      const std::vector<uint8_t> &bytes = own ? t.own : t.state;
      EXPECT_TRUE(snes_state_load_mem(bytes.data(), bytes.size(), own)) << snes_state_refusal();
      EXPECT_EQ(frame_counter, (uint32_t)t.at) << "the frame number after the load";
      Run loaded;
      loaded.start = save_state();
      run_frames(t.at, kFrames, &loaded);
      loaded.end = save_state();
      expect_same_from(first, t.state, t.at, loaded);
    }
  }
  return true;
}

void check_roms(const std::vector<std::string> &roms) {
  qmtest::EnvKeep dsp1("QUILLMOOR_DSP1_ROM"), msu1("QUILLMOOR_MSU1");
  unsetenv("QUILLMOOR_DSP1_ROM");
  unsetenv("QUILLMOOR_MSU1");
  int checked = 0;
  for (const std::string &path : roms)
    if (check_rom(path)) checked++;
  EXPECT_GT(checked, 0) << "no ROM booted";
}

}  // namespace

TEST(SplitRunBoot, EveryFixtureRomBootsTheSameAndResumesFromItsStates) {
  std::vector<std::string> roms;
  for (const std::string &name : qmtest::list_folder(QM_FIXTURE_ROM_DIR))
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".sfc") == 0)
      roms.push_back(std::string(QM_FIXTURE_ROM_DIR) + "/" + name);
  ASSERT_FALSE(roms.empty()) << "no fixture ROM in " << QM_FIXTURE_ROM_DIR;
  check_roms(roms);
}

TEST(SplitRunBoot, EveryPublicRomBootsTheSameAndResumesFromItsStates) {
  QM_REQUIRE_SHARED(shared);
  std::vector<std::string> roms;
  qmtest::collect_roms(shared + "/testdata/roms", &roms);
  if (roms.empty()) GTEST_SKIP() << "no public test ROM under " << shared << "/testdata/roms";
  std::sort(roms.begin(), roms.end());
  check_roms(roms);
}
