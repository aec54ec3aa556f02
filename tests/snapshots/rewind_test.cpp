// Rewind ring: the depth and interval switches, the capture schedule, the
// memory bound over a long run, browsing, and commits that go back to the
// chosen frame and replay the same frames with the same input.
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/cpu_state.h"
#include "base/digest.h"
#include "core/snes.h"
#include "snapshots/rewind.h"
#include "snapshots/saves_sram.h"
#include "snapshots/state_file.h"
#include "support/headless.h"
#include "support/test_support.h"
#include "snapshots/snapshot_switches.h"

namespace {

void set_env(const char *name, const char *value) {
  if (value) setenv(name, value, 1);
  else unsetenv(name);
}

struct RewindEnv {
  RewindEnv(const char *on, const char *depth, const char *interval) {
    snes_rewind_free();
    set_env("QUILLMOOR_REWIND", on);
    set_env("QUILLMOOR_REWIND_DEPTH", depth);
    set_env("QUILLMOOR_REWIND_INTERVAL", interval);
    snapshot_switches_load();
    snes_rewind_configure();
  }
  ~RewindEnv() {
    snes_rewind_free();
    unsetenv("QUILLMOOR_REWIND");
    unsetenv("QUILLMOOR_REWIND_DEPTH");
    unsetenv("QUILLMOOR_REWIND_INTERVAL");
    snapshot_switches_load();
  }
};

void boot_fixture(const char *name) {
  std::string error;
  ASSERT_TRUE(qmtest::headless_boot_file(qmtest::fixture_rom(name), {}, &error)) << error;
}

uint32_t machine_digest() {
  uint32_t c = digest_crc32(g_ram, kWramSize);
  c = digest_crc32_update(c, g_snes->apu.ram, 65536);
  return digest_crc32_update(c, &g_cpu.master_cycles, sizeof g_cpu.master_cycles);
}

// One committed frame as the host runs it: the frame, its picture into the
// pending thumbnail, the capture.
uint32_t host_frame(int32_t pad) {
  qmtest::headless_run(1, pad, false);
  const uint32_t *px = qmtest::headless_render();
  snes_rewind_store_thumb(px, qmtest::kHeadlessWidth, qmtest::kHeadlessHeight);
  snes_rewind_capture();
  return machine_digest();
}

}  // namespace

TEST(Rewind, SwitchesSetDepthIntervalAndOnOff) {
  struct Case {
    const char *on, *depth, *interval;
    int enabled, want_depth, want_interval;
  } cases[] = {
      {nullptr, nullptr, nullptr, 1, 60, 6}, {nullptr, "2", "0", 1, 4, 1},   {nullptr, "1000", "99", 1, 240, 60},
      {"0", "10", "3", 0, 60, 6},            {"off", "10", "3", 1, 10, 3},  {"no", "", "", 1, 60, 6},
      {"07", nullptr, nullptr, 0, 60, 6},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.on ? c.on : "-") + "/" + (c.depth ? c.depth : "-"));
    RewindEnv env(c.on, c.depth, c.interval);
    EXPECT_EQ(snes_rewind_enabled(), c.enabled);
    if (c.enabled) {
      EXPECT_EQ(snes_rewind_depth(), c.want_depth);
      EXPECT_EQ(snes_rewind_interval(), c.want_interval);
    }
  }
}

TEST(Rewind, CapturesOnTheIntervalAndWrapsAtTheDepth) {
  boot_fixture("sram_counter");
  RewindEnv env(nullptr, "4", "6");
  for (int k = 0; k < 5; k++) host_frame(0);
  EXPECT_EQ(snes_rewind_count(), 0);
  host_frame(0);
  EXPECT_EQ(snes_rewind_count(), 1) << "the first snapshot on the sixth frame";
  EXPECT_EQ(snes_rewind_begin(), 0) << "one snapshot does not open the filmstrip";
  for (int k = 0; k < 6 * (4 + 5 - 1); k++) host_frame(0);
  EXPECT_EQ(snes_rewind_count(), 4);
  EXPECT_EQ(snes_rewind_head(), (4 + 5) % 4);
  for (int age = 0; age < 4; age++) {
    ASSERT_NE(snes_rewind_slot(age), nullptr);
    EXPECT_TRUE(snes_rewind_slot(age)->valid);
    EXPECT_TRUE(snes_rewind_slot(age)->has_thumb);
    EXPECT_EQ(snes_rewind_slot(age)->thumb[0] >> 24, 0xFFu) << "opaque thumbnail";
  }
  EXPECT_EQ(snes_rewind_slot(4), nullptr);
}

TEST(Rewind, MemoryStaysWithinItsBoundOverALongRun) {
  boot_fixture("sram_counter");
  RewindEnv env(nullptr, "8", "1");
  size_t bound = 0, peak = 0;
  for (int k = 0; k < 10000; k++) {
    qmtest::headless_run(1, (k / 50) & 1 ? 0x80 : 0, false);
    snes_rewind_capture();
    if (k == 0) {
      const size_t size = snes_state_save_mem(nullptr, 0);
      bound = 8 * (sizeof(RewindSlot) + size + size / 8 + 4096);
    }
    const size_t now = snes_rewind_memory_bytes();
    if (now > peak) peak = now;
  }
  EXPECT_EQ(snes_rewind_count(), 8);
  EXPECT_LE(peak, bound);
  EXPECT_GT(peak, 8 * sizeof(RewindSlot));
}

// With a machine loaded, the ring's slots and state buffers are all there
// when it is made: the first fill moves no buffer, and it meets no more
// fresh pages than a lap over the full ring does (a ring filled page by
// page in play would fault once for every page of its 30 snapshots).
TEST(Rewind, TheRingIsMadeWholeAndItsFirstFillTouchesNoFreshPage) {
  boot_fixture("game_sprites");
  RewindEnv env(nullptr, "30", "1");
  const size_t made = snes_rewind_memory_bytes();
  ASSERT_GT(made, 30 * sizeof(RewindSlot) + 30 * 65536) << "the state buffers are made with the ring";
  std::vector<const uint8_t *> buffers;
  auto faults = [] {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return long(u.ru_minflt);
  };
  auto lap = [&] {
    const long before = faults();
    for (int k = 0; k < 30; k++) host_frame(0);
    return faults() - before;
  };
  host_frame(0);  // the frame loop's own first touches
  const long first = lap();
  for (int age = 0; age < 30; age++) buffers.push_back(snes_rewind_slot(age)->state);
  const long second = lap();
  EXPECT_EQ(snes_rewind_count(), 30);
  EXPECT_EQ(snes_rewind_memory_bytes(), made);
  for (int age = 0; age < 30; age++) EXPECT_EQ(snes_rewind_slot(age)->state, buffers[age]) << age;
  // One snapshot is some 100 pages; the first lap may not fault for them.
  EXPECT_LT(first, second + 200) << "first lap " << first << " faults, second " << second;
}

TEST(Rewind, CommitGoesBackAndReplaysTheSameFrames) {
  boot_fixture("sram_counter");
  RewindEnv env(nullptr, "10", "2");
  std::vector<uint32_t> digests;
  auto pad = [](int k) { return (k % 7) < 3 ? 0x80 : 0; };
  for (int k = 0; k < 30; k++) digests.push_back(host_frame(pad(k)));
  ASSERT_EQ(snes_rewind_count(), 10);
  ASSERT_EQ(snes_rewind_begin(), 1);
  EXPECT_TRUE(snes_rewind_is_browsing());
  for (int k = 0; k < 5; k++) snes_rewind_step(-1);
  snes_rewind_step(+1);
  snes_rewind_step(+1);
  EXPECT_EQ(snes_rewind_selection(), 3);
  for (int k = 0; k < 40; k++) snes_rewind_step(-1);
  EXPECT_EQ(snes_rewind_selection(), 9) << "clamped at the oldest";
  for (int k = 0; k < 6; k++) snes_rewind_step(+1);
  const int head_before = snes_rewind_head();
  snes_rewind_capture();  // browsing: nothing is taken
  EXPECT_EQ(snes_rewind_head(), head_before);
  snes_rewind_commit();
  EXPECT_FALSE(snes_rewind_is_browsing());
  EXPECT_EQ(snes_rewind_count(), 7);
  EXPECT_EQ(snes_rewind_selection(), 0);
  // The age-3 snapshot was taken after frame 29 - 2 * 3 = 23 (frames count
  // from 0), so the guest goes on from frame 24 with the same input.
  EXPECT_EQ(machine_digest(), digests[23]);
  const int head = snes_rewind_head();
  for (int k = 24; k < 30; k++) EXPECT_EQ(host_frame(pad(k)), digests[k]) << "frame " << k;
  EXPECT_EQ(snes_rewind_count(), 10);
  EXPECT_EQ(snes_rewind_head(), (head + 3) % 10) << "the next capture writes the slot after the committed one";
  // Cancel leaves the machine where it is.
  ASSERT_EQ(snes_rewind_begin(), 1);
  snes_rewind_step(-1);
  const uint32_t here = machine_digest();
  snes_rewind_cancel();
  EXPECT_EQ(machine_digest(), here);
  EXPECT_EQ(snes_rewind_count(), 10);
}

// A commit that gives the cartridge older battery RAM (the game saved after
// the chosen moment) keeps the RAM it replaces beside the battery save.
TEST(Rewind, ACommitKeepsTheBatteryRamItReplaces) {
  char cwd[1024];
  const std::string old = getcwd(cwd, sizeof cwd) ? cwd : ".";
  const std::string dir = qmtest::make_temp_dir("rewind_battery");
  ASSERT_EQ(chdir(dir.c_str()), 0);
  boot_fixture("sram_counter");  // counts its frames in battery RAM
  saves_sram_reset_for_tests();
  saves_load_sram();
  {
    RewindEnv env(nullptr, "10", "2");
    for (int k = 0; k < 12; k++) host_frame(0);
    const std::vector<uint8_t> now(g_snes->cart.sram, g_snes->cart.sram + g_snes->cart.sram_size);
    ASSERT_EQ(snes_rewind_begin(), 1);
    for (int k = 0; k < 3; k++) snes_rewind_step(-1);
    snes_rewind_commit();
    EXPECT_NE(std::memcmp(g_snes->cart.sram, now.data(), now.size()), 0) << "the commit went back";
    EXPECT_TRUE(qmtest::read_file("saves/save.srm.before-load") == now);
  }
  saves_sram_reset_for_tests();
  ASSERT_EQ(chdir(old.c_str()), 0);
}

// A commit whose copy of the battery RAM cannot be written (a full disk)
// does not happen: the machine and the ring stay as they were.
int fail_every_write(const char *step) { return std::strcmp(step, "write") == 0 ? 1 : 0; }

TEST(Rewind, ACommitThatCannotKeepTheBatteryRamStaysPut) {
  char cwd[1024];
  const std::string old = getcwd(cwd, sizeof cwd) ? cwd : ".";
  const std::string dir = qmtest::make_temp_dir("rewind_battery_full");
  ASSERT_EQ(chdir(dir.c_str()), 0);
  boot_fixture("sram_counter");
  saves_sram_reset_for_tests();
  saves_load_sram();
  {
    RewindEnv env(nullptr, "10", "2");
    for (int k = 0; k < 12; k++) host_frame(0);
    const uint32_t here = machine_digest();
    const int count = snes_rewind_count();
    saves_set_fault_hook(fail_every_write);
    ASSERT_EQ(snes_rewind_begin(), 1);
    for (int k = 0; k < 3; k++) snes_rewind_step(-1);
    ::testing::internal::CaptureStderr();
    snes_rewind_commit();
    const std::string err = ::testing::internal::GetCapturedStderr();
    saves_set_fault_hook(nullptr);
    EXPECT_EQ(machine_digest(), here);
    EXPECT_EQ(snes_rewind_count(), count);
    EXPECT_NE(err.find("[osd] Rewind not done: the battery RAM could not be kept"), std::string::npos) << err;
    EXPECT_TRUE(qmtest::read_file("saves/save.srm.before-load").empty());
  }
  saves_sram_reset_for_tests();
  ASSERT_EQ(chdir(old.c_str()), 0);
}
