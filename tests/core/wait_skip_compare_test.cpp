// The wait skip changes nothing but the time it takes: every fixture ROM,
// every public ROM and the split-run cartridges run frame by frame with the
// skip off and on in one binary, and every frame's whole state, picture and
// sound and the bridge's counters must be the same; with coverage capture on,
// so must every record the interpreter feeds it. Small fixtures of wait
// loops (in ROM and in work RAM, on RDNMI, TIMEUP, HVBJOY, the latched beam
// counter and a flag byte) must be replayed by the skip at all.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "chips/apu/dsp.h"
#include "core/apu_clock.h"
#include "core/bridge.h"
#include "core/bridge_internal.h"
#include "core/cpu_state.h"
#include "core/digest.h"
#include "core/frame.h"
#include "core/snes.h"
#include "coprocessors/sa1.h"
#include "snapshots/state_file.h"
#include "support/frame_record.h"
#include "support/headless.h"
#include "support/test_support.h"

namespace {

using qmtest::FrameRecord;

void set_skip(bool on) {
  bridge_switches();
  g_bridge_sw.wait_skip = on;
}

// Boots the ROM and runs `frames` frames, the skip as given; with
// `coverage`, capture on from the boot's end.
bool run(const std::string &path, int frames, bool skip, bool coverage, std::vector<FrameRecord> *out,
         uint64_t *replayed) {
  std::string error;
  // The bridge's rings, cache and counts outlive a boot: both runs start
  // with them as a fresh process has them.
  interp_bridge_reset_for_tests();
  testing::internal::CaptureStderr();
  testing::internal::CaptureStdout();
  const bool ok = qmtest::headless_boot_file(path, {}, &error);
  testing::internal::GetCapturedStdout();
  testing::internal::GetCapturedStderr();
  if (!ok || !g_snes) return false;
  std::optional<qmtest::CoverageFeedScope> capture;
  if (coverage) capture.emplace();
  set_skip(skip);
  qmtest::take_sound_crc();
  const uint64_t replayed0 = interp_wait_replayed_steps();
  qmtest::record_frames(frames, out);
  *replayed = interp_wait_replayed_steps() - replayed0;
  set_skip(true);
  return true;
}

// Stepped against skipped; gives the steps the skip replayed. With
// `coverage`, capture is on in both runs and must be fed alike.
uint64_t compare(const std::string &path, int frames, bool coverage = false) {
  SCOPED_TRACE(path);
  std::vector<FrameRecord> stepped, skipped;
  uint64_t none = 0, replayed = 0;
  if (!run(path, frames, false, coverage, &stepped, &none)) {
    std::printf("[ skipped ] %s: does not boot\n", path.c_str());
    return 0;
  }
  EXPECT_EQ(none, 0u) << "the skip replayed steps while off";
  EXPECT_TRUE(run(path, frames, true, coverage, &skipped, &replayed));
  qmtest::expect_same_frames(stepped, skipped, qmtest::kFrameCounters);
  if (coverage && !stepped.empty()) {
    EXPECT_GT(stepped.back().feed_records, 0u) << "coverage capture was never fed";
  }
  return replayed;
}

TEST(WaitSkip, FixtureRomsRunAsStepped) {
  const std::vector<std::string> roms = qmtest::fixture_roms();
  ASSERT_FALSE(roms.empty());
  uint64_t replayed = 0;
  for (const std::string &p : roms) replayed += compare(p, 240);
  std::printf("replayed steps: %llu\n", (unsigned long long)replayed);
}

// With coverage capture on, the skip replays its steps one by one with the
// instruction records stepping makes: each fixture feeds capture the same
// records in the same order, frame by frame.
TEST(WaitSkip, FixtureRomsFeedCoverageAsStepped) {
  const std::vector<std::string> roms = qmtest::fixture_roms();
  ASSERT_FALSE(roms.empty());
  uint64_t replayed = 0;
  for (const std::string &p : roms) replayed += compare(p, 120, true);
  std::printf("replayed steps: %llu\n", (unsigned long long)replayed);
  EXPECT_GT(replayed, 0u) << "the skip replayed nothing with coverage capture on";
}

// The beam-line wait by the latched counter (LDA $2137 / LDA $213D / CMP #imm
// / BNE): the offset of its first byte in `bytes`, or -1.
long beam_wait_offset(const uint8_t *bytes, size_t size) {
  static const uint8_t kLoop[] = {0xAD, 0x37, 0x21, 0xAD, 0x3D, 0x21, 0xC9};
  for (size_t i = 0; i + sizeof kLoop <= size; i++)
    if (memcmp(bytes + i, kLoop, sizeof kLoop) == 0) return (long)i;
  return -1;
}

// The steps the skip replayed in the loop starting at `addr` of bank $00,
// $80 or $7E (the program's bank is the boot's).
uint64_t replayed_at(uint16_t addr) {
  uint64_t n = 0;
  for (uint32_t bank : {0x00u, 0x80u, 0x7Eu}) n += interp_wait_replayed_steps_at(bank << 16 | addr);
  return n;
}
// Of them, those made in batches.
uint64_t batched_at(uint16_t addr) {
  uint64_t n = 0;
  for (uint32_t bank : {0x00u, 0x80u, 0x7Eu}) n += interp_wait_batched_steps_at(bank << 16 | addr);
  return n;
}

// The five waits of the fixture (RDNMI in ROM and in work RAM, HVBJOY both
// ways, TIMEUP, the beam line by the latched counter) go round once a frame
// each: the skip replays them, the beam wait too, and the program keeps its
// pace.
TEST(WaitSkip, WaitLoopsFixtureIsReplayed) {
  const std::string rom = qmtest::fixture_rom("wait_loops");
  const uint64_t replayed = compare(rom, 120);
  const uint16_t rounds = (uint16_t)(g_ram[0x20] | g_ram[0x21] << 8);
  const std::vector<uint8_t> image = qmtest::read_file(rom);
  const long at = beam_wait_offset(image.data(), image.size());
  ASSERT_GE(at, 0) << "no beam wait in the fixture";
  const uint64_t beam = replayed_at((uint16_t)(0x8000 | (at & 0x7FFF)));
  const uint64_t batched = batched_at((uint16_t)(0x8000 | (at & 0x7FFF)));
  std::printf("rounds %u, replayed steps %llu, in the beam wait %llu, of them in batches %llu\n", rounds,
              (unsigned long long)replayed, (unsigned long long)beam, (unsigned long long)batched);
  EXPECT_GE(rounds, 25) << "the waits did not go round";
  EXPECT_GT(replayed, 100000u) << "the fixture's waits were not replayed";
  EXPECT_GT(beam, 10000u) << "the beam wait was not replayed";
  EXPECT_GT(batched, beam / 2) << "the beam wait was replayed step by step, not in batches";
}

// The SuperFX frame waits for the coprocessor (its status register, which
// the skip leaves to stepping) and then for a beam line by the latched
// counter from work RAM, with the coprocessor in: that wait is replayed.
TEST(WaitSkip, BeamWaitFromWorkRamWithCoprocessorIsReplayed) {
  const std::string rom = qmtest::fixture_rom("beam_gsu");
  const uint64_t replayed = compare(rom, 120);
  const long at = beam_wait_offset(g_cpu.ram, 0x2000);
  ASSERT_GE(at, 0) << "no beam wait in work RAM";
  const uint64_t beam = replayed_at((uint16_t)at);
  const uint64_t batched = batched_at((uint16_t)at);
  std::printf("replayed steps %llu, in the beam wait %llu, of them in batches %llu\n", (unsigned long long)replayed,
              (unsigned long long)beam, (unsigned long long)batched);
  EXPECT_GT(beam, 10000u) << "the beam wait was not replayed";
  EXPECT_GT(batched, beam / 2) << "the beam wait was replayed step by step, not in batches";
  EXPECT_EQ(beam, replayed) << "steps replayed outside the beam wait";
}

// The SA-1 board's CPU waits for a beam line by the latched counter from
// ROM while the SA-1 runs from ROM too: the SA-1 catches up at every step of
// the wait, the CPU on the ROM bus or off it as the step left it, and the
// wait is replayed in batches with the SA-1 where stepping leaves it.
TEST(WaitSkip, BeamWaitFromRomWithSa1IsReplayed) {
  const std::string rom = qmtest::fixture_rom("sa1_beam_wait");
  const uint64_t replayed = compare(rom, 30);
  const std::vector<uint8_t> image = qmtest::read_file(rom);
  const long at = beam_wait_offset(image.data(), image.size());
  ASSERT_GE(at, 0) << "no beam wait in the fixture";
  const uint64_t beam = replayed_at((uint16_t)(0x8000 | (at & 0x7FFF)));
  const uint64_t batched = batched_at((uint16_t)(0x8000 | (at & 0x7FFF)));
  std::printf("replayed steps %llu, in the beam wait %llu, of them in batches %llu\n", (unsigned long long)replayed,
              (unsigned long long)beam, (unsigned long long)batched);
  EXPECT_GT(beam, 10000u) << "the beam wait was not replayed";
  EXPECT_GT(batched, beam / 2) << "the beam wait was replayed step by step, not in batches";
  ASSERT_EQ(g_snes->cart.type, kCartSa1);
  EXPECT_GT(static_cast<const Sa1 *>(g_snes->cart.coproc)->steps, 100000u) << "the SA-1 did not run";
}

// What the machine is after a slice of a wait run from work RAM.
struct SliceRecord {
  uint64_t master, steps, changes, quiescent;
  uint32_t state_crc;
  uint16_t h_latch, v_latch;
  bool operator==(const SliceRecord &o) const {
    return master == o.master && steps == o.steps && changes == o.changes && quiescent == o.quiescent &&
           state_crc == o.state_crc && h_latch == o.h_latch && v_latch == o.v_latch;
  }
};

// Boots the wait_loops fixture, puts `code` at `at` (bank $00 or $7E) and
// runs `slices` slices from it, slice k ending `budget(k)` master cycles
// on, the skip as given: the machine after each slice, and the steps the
// skip made in batches there. Each slice goes on where the last ended, or
// with `from_start`, begins at `at` again.
void run_code_in_slices(const std::vector<uint8_t> &code, uint32_t at, int slices, uint64_t (*budget)(int),
                        bool skip, std::vector<SliceRecord> *out, uint64_t *batched, bool from_start = false) {
  SCOPED_TRACE(skip ? "skipped" : "stepped");
  interp_bridge_reset_for_tests();
  std::string error;
  testing::internal::CaptureStderr();
  const bool ok = qmtest::headless_boot_file(qmtest::fixture_rom("wait_loops"), {}, &error);
  testing::internal::GetCapturedStderr();
  ASSERT_TRUE(ok && g_snes) << error;
  set_skip(skip);
  memcpy(g_ram + (at & 0xFFFF), code.data(), code.size());
  std::vector<uint8_t> state(snes_state_save_snapshot_mem(nullptr, 0));
  uint32_t pc = at;
  const uint64_t q0 = interp_quiescent_count();
  for (int i = 0; i < slices; i++) {
    interp_set_deadline(g_cpu.master_cycles + budget(i));
    interp_run_scheduled(&g_cpu, pc);
    interp_set_deadline(0);
    pc = from_start ? at : interp_resume_pc();
    state.resize(snes_state_save_snapshot_mem(state.data(), state.size()));
    out->push_back({g_cpu.master_cycles, interp_step_total, volatile_change_count, interp_quiescent_count() - q0,
                    digest_crc32(state.data(), state.size()), g_snes->ppu.h_latch, g_snes->ppu.v_latch});
  }
  *batched = interp_wait_batched_steps_at(at);
  set_skip(true);
}

// The same code stepped and skipped in the same slices: every slice ends
// with the same machine. Gives the steps made in batches by the skip.
uint64_t expect_slices_as_stepped(const std::vector<uint8_t> &code, uint32_t at, int slices, uint64_t (*budget)(int),
                                  std::vector<SliceRecord> *stepped, bool from_start = false) {
  std::vector<SliceRecord> skipped;
  uint64_t none = 0, batched = 0;
  run_code_in_slices(code, at, slices, budget, false, stepped, &none, from_start);
  run_code_in_slices(code, at, slices, budget, true, &skipped, &batched, from_start);
  EXPECT_EQ(stepped->size(), skipped.size());
  for (size_t i = 0; i < stepped->size() && i < skipped.size(); i++) {
    const SliceRecord &a = (*stepped)[i], &b = skipped[i];
    EXPECT_TRUE(a == b) << "after slice " << i << ": clock " << a.master << "/" << b.master << ", steps " << a.steps
                        << "/" << b.steps << ", quiescent exits " << a.quiescent << "/" << b.quiescent
                        << ", OPHCT latch " << a.h_latch << "/" << b.h_latch << ", OPVCT latch " << a.v_latch << "/"
                        << b.v_latch;
    if (!(a == b)) break;
  }
  return batched;
}

// The beam-line wait run in slices whose deadlines fall at every phase of
// its iterations, from work RAM above the low mirror (no notes of its
// fetches: the skip moves whole iterations over at once where the beam stays
// on a line) and from the low mirror at an address whose fetches' notes and
// the registers' notes share entries of the volatile-read cache (every
// iteration changes the cache, the step counter restarts: the lean pass).
// After every slice the machine (the latched counters and flip-flops with
// it), the clock and the counts are as stepping leaves them.
TEST(WaitSkip, BeamWaitInSlicesLeavesTheMachineAsStepped) {
  static const std::vector<uint8_t> kLoop = {0xAD, 0x37, 0x21,   // LDA $2137
                                             0xAD, 0x3D, 0x21,   // LDA $213D
                                             0xC9, 0xFF,         // CMP #$FF
                                             0xD0, 0xF6,         // BNE -10
                                             0x80, 0xF4};        // BRA -12
  for (const uint32_t at : {0x7E2000u, 0x000316u}) {
    SCOPED_TRACE(at);
    std::vector<SliceRecord> stepped;
    const uint64_t batched = expect_slices_as_stepped(
        kLoop, at, 400, [](int i) { return 600 + (uint64_t)(i * 97) % 1900; }, &stepped);
    EXPECT_GT(batched, 10000u) << "the beam wait was not moved over in batches";
  }
}

// Waits on RDNMI from work RAM that read nothing volatile, of two, three
// and four steps, run in slices whose deadlines fall at every phase: the
// quiescent detector's scans are followed through the batches, and every
// slice ends at the same step, with the same machine, as stepping ends it.
TEST(WaitSkip, QuietWaitsInSlicesEndAsStepped) {
  static const std::vector<uint8_t> kLoops[] = {
      {0x2C, 0x10, 0x42, 0x10, 0xFB},              // BIT $4210 / BPL -5
      {0xAD, 0x10, 0x42, 0xEA, 0x10, 0xFA},        // LDA $4210 / NOP / BPL -6
      {0xAD, 0x10, 0x42, 0xEA, 0xEA, 0x10, 0xF9},  // LDA $4210 / NOP / NOP / BPL -7
  };
  for (const std::vector<uint8_t> &loop : kLoops) {
    SCOPED_TRACE(loop.size());
    std::vector<SliceRecord> stepped;
    const uint64_t batched = expect_slices_as_stepped(
        loop, 0x7E2000, 300, [](int i) { return 300 + (uint64_t)(i * 1031) % 24000; }, &stepped);
    ASSERT_FALSE(stepped.empty());
    EXPECT_GT(stepped.back().quiescent, 0u) << "the detector never ended a slice";
    EXPECT_GT(batched, 1000u) << "the wait was not batched";
  }
}

// Quiet loops (no reads outside plain memory) of one to seven steps, some
// whose first state differs from the later ones (a carry set before the
// loop is cleared in it) and entered after a few steps, run in slices whose
// deadlines fall at every phase, each slice going on where the last ended
// or beginning at the code's start again: each slice ends with the
// quiescent exit at the step stepping ends it at, with the same machine,
// whatever step of the loop and of the ring's 64 the loop's steps begin at.
TEST(WaitSkip, QuietLoopsOfEveryLengthEndAsStepped) {
  static const std::vector<uint8_t> kLoops[] = {
      {0x80, 0xFE},                                            // BRA -2
      {0xEA, 0x80, 0xFD},                                      // NOP / BRA -3
      {0x38, 0xEA, 0x18, 0xEA, 0x80, 0xFC},                    // SEC / NOP / (CLC / NOP / BRA -4)
      {0x38, 0x18, 0xEA, 0xEA, 0x80, 0xFB},                    // SEC / (CLC / NOP / NOP / BRA -5)
      {0xEA, 0xEA, 0xEA, 0x18, 0xEA, 0xEA, 0xEA, 0x80, 0xFA},  // NOP x3 / (CLC / NOP x3 / BRA -6)
      {0x38, 0x18, 0xEA, 0xEA, 0xEA, 0xEA, 0xEA, 0x80, 0xF8},  // SEC / (CLC / NOP x5 / BRA -8)
  };
  // The same after 7, 12 and 20 steps that are no step of the loop: the
  // epoch's loop steps then begin off the ring's 64.
  std::vector<std::vector<uint8_t>> loops(std::begin(kLoops), std::end(kLoops));
  for (const auto &[lead, body] : std::vector<std::pair<int, std::vector<uint8_t>>>{
           {12, {0x18, 0xEA, 0x80, 0xFC}}, {20, {0xEA, 0x80, 0xFD}}, {7, {0x18, 0xEA, 0xEA, 0xEA, 0x80, 0xFA}}}) {
    std::vector<uint8_t> code(lead, 0xEA);
    code.insert(code.end(), body.begin(), body.end());
    loops.push_back(code);
  }
  uint64_t batched = 0;
  for (const std::vector<uint8_t> &loop : loops)
    for (const bool from_start : {false, true}) {
      SCOPED_TRACE(testing::Message() << loop.size() << (from_start ? " bytes, every slice from the start" : " bytes"));
      std::vector<SliceRecord> stepped;
      batched += expect_slices_as_stepped(
          loop, 0x7E2000, 160, [](int i) { return 200 + (uint64_t)(i * 211) % 3100; }, &stepped, from_start);
      ASSERT_FALSE(stepped.empty());
      EXPECT_GT(stepped.back().quiescent, 20u) << "the detector did not end the slices";
    }
  std::printf("steps made in batches: %llu\n", (unsigned long long)batched);
}

TEST(WaitSkip, PublicRomsRunAsStepped) {
  const std::string dir = qmtest::shared_dir();
  if (dir.empty()) GTEST_SKIP() << "no shared test material (QUILLMOOR_SHARED_DIR)";
  std::vector<std::string> roms;
  qmtest::collect_roms(dir + "/testdata/roms", &roms);
  if (roms.empty()) GTEST_SKIP() << "no public ROMs under " << dir << "/testdata/roms";
  uint64_t replayed = 0;
  for (const std::string &p : roms) replayed += compare(p, 120);
  std::printf("replayed steps: %llu\n", (unsigned long long)replayed);
  EXPECT_GT(replayed, 0u) << "the public ROMs' waits were never skipped";
}

}  // namespace
