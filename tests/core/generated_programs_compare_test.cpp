// Generated programs run both ways: small cartridges made from seeded bytes
// (tests/support/gen_program.h: LoROM, SuperFX and SA-1 boards, code in ROM,
// the FastROM banks, work RAM and the low mirror, made of the loops the fast
// paths take and the events that cut them) run frame by frame with every
// fast path off and with all on, and every frame's whole state, both
// renderers' pictures, the samples, the bridge's counters and the coverage
// feed must be the same. The inputs kept in fuzz/seeds/both_ways/ (the
// fuzz target's seeds, among them the smallest of each divergence found)
// are replayed the same way, made into programs as the fuzz target makes
// them.
//
// QM_GEN_SEEDS=<first>:<count> runs other seeds (a longer sweep by hand).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/bridge.h"
#include "core/cpu_state.h"
#include "core/snes.h"
#include "snapshots/state_file.h"
#include "support/both_ways.h"
#include "support/gen_program.h"
#include "support/headless.h"
#include "support/test_support.h"

namespace {

using qmtest::BothWays;
using qmtest::GenProgram;

// Runs the program both ways, its boot's notes kept off the test's output.
BothWays both_ways(const GenProgram &p) {
  testing::internal::CaptureStderr();
  testing::internal::CaptureStdout();
  const BothWays r = qmtest::run_both_ways(p);
  testing::internal::GetCapturedStdout();
  testing::internal::GetCapturedStderr();
  return r;
}

TEST(GeneratedPrograms, SeededProgramsRunAsWithEveryFastPathOff) {
  uint64_t first = 1, count = 80;
  if (const char *range = std::getenv("QM_GEN_SEEDS")) std::sscanf(range, "%lu:%lu", &first, &count);
  int boards[3] = {}, places[4] = {}, coverage = 0;
  // For each of the paths' counts: its sum with all on, and the programs
  // where it is not 0.
  qmtest::FastPathWork sum, in;
  auto add = [](uint64_t v, uint64_t *total, uint64_t *programs) {
    *total += v;
    *programs += v != 0;
  };
  for (uint64_t seed = first; seed < first + count; seed++) {
    const std::vector<uint8_t> bytes = qmtest::gen_seed_bytes(seed);
    const GenProgram p = qmtest::gen_program(bytes.data(), bytes.size());
    SCOPED_TRACE(testing::Message() << "seed " << seed << ": " << p.summary);
    const BothWays r = both_ways(p);
    ASSERT_TRUE(r.booted) << "a generated program did not boot";
    EXPECT_TRUE(r.same) << r.difference;
    EXPECT_FALSE(r.work_off.any()) << "a fast path worked while it was off";
    boards[(int)p.board]++;
    places[(int)p.place]++;
    coverage += p.coverage;
    const qmtest::FastPathWork &w = r.work_on;
    add(w.wait_replayed, &sum.wait_replayed, &in.wait_replayed);
    add(w.beam_batched, &sum.beam_batched, &in.beam_batched);
    add(w.plain_steps, &sum.plain_steps, &in.plain_steps);
    add(w.dma_run_bytes, &sum.dma_run_bytes, &in.dma_run_bytes);
    add(w.dma_block_bytes, &sum.dma_block_bytes, &in.dma_block_bytes);
    add(w.gsu_batched, &sum.gsu_batched, &in.gsu_batched);
  }
  std::printf("%llu programs (LoROM %d, SuperFX %d, SA-1 %d; ROM %d, FastROM %d, work RAM %d, low mirror %d; %d with "
              "coverage capture); with all on, in how many and how much: the wait skip replayed %llu: %llu steps, "
              "its beam batch %llu: %llu, the plain step loop %llu: %llu steps, DMA as runs %llu: %llu bytes, read "
              "as blocks %llu: %llu, the SuperFX batch %llu: %llu steps\n",
              (unsigned long long)count, boards[0], boards[1], boards[2], places[0], places[1], places[2], places[3],
              coverage, (unsigned long long)in.wait_replayed, (unsigned long long)sum.wait_replayed,
              (unsigned long long)in.beam_batched, (unsigned long long)sum.beam_batched,
              (unsigned long long)in.plain_steps, (unsigned long long)sum.plain_steps,
              (unsigned long long)in.dma_run_bytes, (unsigned long long)sum.dma_run_bytes,
              (unsigned long long)in.dma_block_bytes, (unsigned long long)sum.dma_block_bytes,
              (unsigned long long)in.gsu_batched, (unsigned long long)sum.gsu_batched);
  if (std::getenv("QM_GEN_SEEDS")) return;
  // The seeds give every board and every place, and every fast path works
  // in them: the comparison is not of two runs that stepped alike.
  for (int b : boards) EXPECT_GE(b, 10);
  for (int c : places) EXPECT_GE(c, 8);
  EXPECT_GE(coverage, 6);
  EXPECT_GE(in.wait_replayed, 20u) << "the wait skip replayed in too few programs";
  EXPECT_GT(sum.wait_replayed, 1000000u);
  EXPECT_GE(in.beam_batched, 5u) << "the beam batch ran in too few programs";
  EXPECT_GE(in.plain_steps, 60u) << "the plain step loop ran in too few programs";
  EXPECT_GE(in.dma_run_bytes, 10u) << "DMA went as runs in too few programs";
  EXPECT_GE(in.dma_block_bytes, 5u) << "DMA read blocks in too few programs";
  EXPECT_GE(in.gsu_batched, 10u) << "the SuperFX batch ran in too few programs";
}

TEST(GeneratedPrograms, KeptProgramsRunAsWithEveryFastPathOff) {
  const std::string dir = std::string(QM_SOURCE_DIR) + "/fuzz/seeds/both_ways";
  const std::vector<std::string> names = qmtest::list_folder(dir);
  ASSERT_FALSE(names.empty()) << "no kept programs in " << dir;
  for (const std::string &name : names) {
    const std::vector<uint8_t> input = qmtest::read_file(dir + "/" + name);
    const std::vector<uint8_t> bytes = qmtest::gen_input_bytes(input.data(), input.size());
    const GenProgram p = qmtest::gen_program(bytes.data(), bytes.size());
    SCOPED_TRACE(name + ": " + p.summary);
    const BothWays r = both_ways(p);
    ASSERT_TRUE(r.booted);
    EXPECT_TRUE(r.same) << r.difference;
  }
}

// Any bytes make a program the machine boots, the same one each time; the
// boards and places follow from the first bytes.
TEST(GeneratedPrograms, AnyBytesMakeOneBootableProgram) {
  const std::vector<std::vector<uint8_t>> inputs = {{}, {0xFF}, std::vector<uint8_t>(64, 0xFF),
                                                    qmtest::gen_seed_bytes(7, 20000)};
  for (const std::vector<uint8_t> &bytes : inputs) {
    const GenProgram a = qmtest::gen_program(bytes.data(), bytes.size());
    const GenProgram b = qmtest::gen_program(bytes.data(), bytes.size());
    EXPECT_EQ(a.rom, b.rom);
    EXPECT_EQ(a.summary, b.summary);
    EXPECT_GE(a.frames, 6);
    EXPECT_LE(a.frames, 15);
    EXPECT_EQ(a.pads.size(), (size_t)a.frames);
    // A fuzz input is made up to a program's bytes the same way each time.
    const std::vector<uint8_t> whole = qmtest::gen_input_bytes(bytes.data(), bytes.size());
    EXPECT_EQ(whole.size(), bytes.size() < 1024 ? 1024 : bytes.size());
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), whole.begin()));
    EXPECT_EQ(whole, qmtest::gen_input_bytes(bytes.data(), bytes.size()));
    std::vector<qmtest::FrameRecord> records;
    testing::internal::CaptureStderr();
    EXPECT_TRUE(qmtest::run_program(a, qmtest::all_fast_paths(), &records, nullptr, 2)) << a.summary;
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(records.size(), 2u);
  }
}

// The frame records follow the whole state: one byte of work RAM that
// differs between two runs of the same program gives another state CRC.
TEST(GeneratedPrograms, FrameRecordsFollowTheState) {
  const GenProgram p = qmtest::gen_program(nullptr, 0);  // the quietest program: nothing writes $7F:FFFF
  std::vector<qmtest::FrameRecord> runs[3];
  for (int k = 0; k < 3; k++) {
    interp_bridge_reset_for_tests();  // (the bridge's rings and counts outlive a boot)
    testing::internal::CaptureStderr();
    ASSERT_TRUE(qmtest::headless_boot(p.rom));
    testing::internal::GetCapturedStderr();
    if (k == 2) g_ram[0x1FFFF] ^= 0x01;
    qmtest::take_sound_crc();
    qmtest::record_frames(2, &runs[k]);
  }
  ASSERT_EQ(runs[0].size(), 2u);
  EXPECT_EQ(qmtest::frame_difference(runs[0], runs[1], qmtest::kFrameCounters), "");
  EXPECT_NE(runs[0][0].state_crc, runs[0][1].state_crc) << "the state's CRC did not move with the frame";
  EXPECT_EQ(qmtest::frame_difference(runs[0], runs[2], qmtest::kFrameCounters), "frame 1 differs: state");
}

// A difference in the state is named by the part it lies in: a byte of work
// RAM changed between two saves is given with its address, a byte of the
// cartridge's record with its block.
TEST(GeneratedPrograms, StateDifferencesAreNamedByPart) {
  const std::vector<uint8_t> bytes = qmtest::gen_seed_bytes(3);
  GenProgram p = qmtest::gen_program(bytes.data(), bytes.size());
  std::vector<qmtest::FrameRecord> records;
  std::vector<uint8_t> a;
  testing::internal::CaptureStderr();
  ASSERT_TRUE(qmtest::run_program(p, 0, &records, &a, 1));
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(qmtest::state_difference(a, a), "");
  std::vector<uint8_t> b(snes_state_save_mem(nullptr, 0));
  g_ram[0x12345] ^= 0x5A;
  b.resize(snes_state_save_mem(b.data(), b.size()));
  g_ram[0x12345] ^= 0x5A;
  ASSERT_EQ(a.size(), b.size());
  const std::string said = qmtest::state_difference(a, b);
  EXPECT_NE(said.find("work RAM: 1 bytes, the first $7F:2345"), std::string::npos) << said;
  EXPECT_EQ(said.find("cartridge"), std::string::npos) << said;
}

}  // namespace
