// The plain step loop (the bridge's fast path for ordinary runs: the quiet
// window, owed APU cycles, the direct timing-register reads, the state ring
// without a poll-address list) changes nothing but the time it takes: every
// fixture ROM and every public ROM run frame by frame once with every run on
// the general step loop and once as usual, in one binary, and every frame's
// whole state, picture and sound and the bridge's counters must be the same.
// The wait skip is off in both, so that the plain loop steps every
// instruction itself.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "chips/apu/dsp.h"
#include "core/bridge.h"
#include "core/bridge_internal.h"
#include "core/cpu_state.h"
#include "core/digest.h"
#include "core/frame.h"
#include "core/snes.h"
#include "snapshots/state_file.h"
#include "support/headless.h"
#include "support/test_support.h"

namespace {

constexpr int kCounters = 10;
const char *const kCounterNames[kCounters] = {
    "interp_step_total", "interp_write_count", "volatile_read_count", "volatile_change_count", "other_read_count",
    "io_touch_count",    "cpu_cycles",         "master_cycles",       "edge records",          "quiescent exits"};

struct FrameRecord {
  uint32_t state_crc, picture_crc, sound_crc, state_size;
  uint64_t counters[kCounters];
  bool operator==(const FrameRecord &o) const {
    return state_crc == o.state_crc && picture_crc == o.picture_crc && sound_crc == o.sound_crc &&
           state_size == o.state_size && memcmp(counters, o.counters, sizeof counters) == 0;
  }
};

void read_counters(uint64_t *c) {
  const uint64_t v[kCounters] = {interp_step_total,     interp_write_count, volatile_read_count,
                                 volatile_change_count, other_read_count,   io_touch_count,
                                 g_cpu.cpu_cycles,      g_cpu.master_cycles, g_bridge_edge_count,
                                 interp_quiescent_count()};
  memcpy(c, v, sizeof v);
}

uint32_t sound_crc() {
  Dsp *dsp = &g_snes->apu.dsp;
  const uint32_t n = dsp_ring_occupancy(dsp);
  std::vector<int16_t> s;
  s.reserve(2 * n);
  for (uint32_t i = 0; i < n; i++) {
    int16_t l, r;
    dsp_ring_peek(dsp, i, &l, &r);
    s.push_back(l);
    s.push_back(r);
  }
  dsp_ring_consume(dsp, n);
  return s.empty() ? 0 : digest_crc32(s.data(), s.size() * sizeof(int16_t));
}

void set_loop(bool general) {
  bridge_switches();
  g_bridge_sw.general_loop = general;
  g_bridge_sw.wait_skip = false;
}

// Boots the ROM and runs `frames` frames on the loop given.
bool run(const std::string &path, int frames, bool general, std::vector<FrameRecord> *out) {
  std::string error;
  // The bridge's rings, cache and counts outlive a boot: both runs start
  // with them as a fresh process has them.
  interp_bridge_reset_for_tests();
  testing::internal::CaptureStderr();
  testing::internal::CaptureStdout();
  set_loop(general);
  const bool ok = qmtest::headless_boot_file(path, {}, &error);
  testing::internal::GetCapturedStdout();
  testing::internal::GetCapturedStderr();
  if (!ok || !g_snes) {
    interp_bridge_reset_for_tests();
    return false;
  }
  set_loop(general);
  sound_crc();
  uint64_t base[kCounters];
  read_counters(base);
  std::vector<uint8_t> bytes;
  for (int f = 0; f < frames; f++) {
    qmtest::headless_run(1, 0, true);
    FrameRecord rec{};
    rec.picture_crc = digest_crc32(qmtest::headless_pixels(),
                                   sizeof(uint32_t) * qmtest::kHeadlessWidth * qmtest::kHeadlessHeight);
    rec.sound_crc = sound_crc();
    bytes.resize(snes_state_save_mem(nullptr, 0));
    bytes.resize(snes_state_save_mem(bytes.data(), bytes.size()));
    rec.state_size = (uint32_t)bytes.size();
    rec.state_crc = digest_crc32(bytes.data(), bytes.size());
    read_counters(rec.counters);
    for (int i = 0; i < kCounters; i++) rec.counters[i] -= base[i];
    out->push_back(rec);
  }
  interp_bridge_reset_for_tests();  // the switches as the environment has them
  return true;
}

void compare(const std::string &path, int frames) {
  SCOPED_TRACE(path);
  std::vector<FrameRecord> general, plain;
  if (!run(path, frames, true, &general)) {
    std::printf("[ skipped ] %s: does not boot\n", path.c_str());
    return;
  }
  ASSERT_TRUE(run(path, frames, false, &plain));
  ASSERT_EQ(general.size(), plain.size());
  for (size_t f = 0; f < general.size(); f++) {
    if (general[f] == plain[f]) continue;
    const FrameRecord &a = general[f], &b = plain[f];
    std::string what;
    if (a.state_crc != b.state_crc || a.state_size != b.state_size) what += " state";
    if (a.picture_crc != b.picture_crc) what += " picture";
    if (a.sound_crc != b.sound_crc) what += " sound";
    for (int i = 0; i < kCounters; i++)
      if (a.counters[i] != b.counters[i])
        what += std::string(" ") + kCounterNames[i] + "(" + std::to_string(a.counters[i]) + " vs " +
                std::to_string(b.counters[i]) + ")";
    ADD_FAILURE() << "frame " << f + 1 << " differs:" << what;
    return;
  }
}

TEST(BridgePlainLoop, FixtureRomsRunAsOnTheGeneralLoop) {
  std::vector<std::string> roms;
  const std::string dir = QM_FIXTURE_ROM_DIR;
  for (const std::string &n : qmtest::list_folder(dir))
    if (n.size() > 4 && n.compare(n.size() - 4, 4, ".sfc") == 0) roms.push_back(dir + "/" + n);
  ASSERT_FALSE(roms.empty());
  for (const std::string &p : roms) compare(p, 240);
}

TEST(BridgePlainLoop, PublicRomsRunAsOnTheGeneralLoop) {
  const std::string dir = qmtest::shared_dir();
  if (dir.empty()) GTEST_SKIP() << "no shared test material (QUILLMOOR_SHARED_DIR)";
  std::vector<std::string> roms;
  qmtest::collect_roms(dir + "/testdata/roms", &roms);
  if (roms.empty()) GTEST_SKIP() << "no public ROMs under " << dir << "/testdata/roms";
  for (const std::string &p : roms) compare(p, 120);
}

}  // namespace
