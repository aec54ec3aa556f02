// The machine's small APU catch-ups: the credited run (whole cycles only,
// the fraction carried, the cap, the journal's producer marks) and the
// CPU-port sync when the APU is already where the CPU's clock puts it.
#include <cstring>
#include <random>

#include "chips/apu/apu.h"
#include "chips/apu/audio_stats.h"
#include "core/apu_clock.h"
#include "core/runtime.h"
#include "core/snes.h"
#include "chips/apu/audio_lock.h"
#include "support/test_support.h"

namespace {

class ApuCatchUpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    cpu_state_init(&g_cpu, g_ram);
    snes = snes_create(g_ram);
    ASSERT_NE(snes, nullptr);
    g_snes = snes;
    snes_reset(snes, true);
    snes_take_reset_vector(nullptr);
    apu_clock_reset_for_tests();
    audio_stats_reset_for_test();
    apu_guest_clock_continuous_flag = false;
    timing_reset();
  }
  void TearDown() override {
    apu_guest_clock_continuous_flag = false;
    apu_frame_clock_started_flag = false;
    apu_journal_set_producer(0);
    g_snes = nullptr;
    snes_destroy(snes);
  }
  Snes *snes = nullptr;
};

TEST_F(ApuCatchUpTest, CreditRunsWholeCyclesAndCarriesTheFraction) {
  constexpr uint64_t U = kApuCreditUnitsPerCycle;
  struct Case {
    uint64_t credit;  // units
    uint64_t runs;
    uint64_t left;
  };
  const Case cases[] = {
      {3 * U + U / 4 * 3, 3, U / 4 * 3},  // the fraction waits for the next catch-up
      {U, 1, 0},
      {U - 1, 0, U - 1},                    // less than a cycle: nothing runs
      {0, 0, 0},
      {10000 * U + U - 1, 10000, 0},        // capped at 10,000 cycles, the fraction with it
      {25000 * U + U / 2, 10000, 0},
      {kApuCreditUnitsLimit, 10000, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.credit);
    const uint64_t before = snes->apu.total_cycles;
    snes->apu_credit_units = c.credit;
    apu_journal_set_producer(2);
    snes_apu_catch_up(snes);
    EXPECT_EQ(snes->apu.total_cycles - before, c.runs);
    EXPECT_EQ(snes->apu_credit_units, c.left);
    EXPECT_EQ(apu_journal_producer(), 0) << "the run leaves the journal marked as not producing";
  }
}

// The credit adds up exactly: master cycles handed over in any pieces, each
// followed by a take, take out the same whole cycles and leave the same
// fraction as one hand-over of the sum, so a chain of hand-overs may become
// one catch-up (as long as no piece passes the 10,000-cycle cut).
TEST_F(ApuCatchUpTest, CreditOfPiecesAddsUpToTheCreditOfTheirSum) {
  std::mt19937 rng(7);
  const struct {
    const char *what;
    uint64_t lo, hi;  // piece sizes in master cycles
  } splits[] = {
      {"single master cycles", 1, 1},
      {"a few cycles, as a port poll hands over", 6, 40},
      {"flush-sized", 1000, 1100},
      {"up to a third of a frame", 1, kFrameMaster / 3},
  };
  for (const auto &sp : splits) {
    SCOPED_TRACE(sp.what);
    for (int round = 0; round < 20; round++) {
      const uint64_t start = rng() % kApuCreditUnitsPerCycle;  // a fraction carried in
      Snes pieces_credit{}, whole_credit{};
      pieces_credit.apu_credit_units = whole_credit.apu_credit_units = start;
      // Up to 200,000 master cycles in all: below the cut of one hand-over.
      const uint64_t most = 1 + rng() % 200000;
      uint64_t total = 0, taken = 0;
      for (;;) {
        const uint64_t p = sp.lo + rng() % (sp.hi - sp.lo + 1);
        if (total + p > most) break;
        total += p;
        snes_apu_credit_add(&pieces_credit, snes_apu_credit_of_master(p));
        taken += snes_apu_take_credit(&pieces_credit);
      }
      snes_apu_credit_add(&whole_credit, snes_apu_credit_of_master(total));
      const uint32_t once = snes_apu_take_credit(&whole_credit);
      EXPECT_EQ(taken, once);
      EXPECT_EQ(pieces_credit.apu_credit_units, whole_credit.apu_credit_units);
      // 17,088 cycles a frame of master cycles, exactly.
      EXPECT_EQ((start + total * kApuCreditUnitsPerMaster) / kApuCreditUnitsPerCycle, once);
    }
  }
}

TEST_F(ApuCatchUpTest, BridgeSizedCreditsMatchOneLongRun) {
  // The bridge's pattern: a few master cycles' worth of credit per call,
  // then the port sync's second catch-up on what is left.
  Snes *other = snes_create(g_ram);
  ASSERT_NE(other, nullptr);
  snes_reset(other, true);
  std::mt19937 rng(2);
  for (int k = 0; k < 30000; k++) {
    const uint64_t pending = 6 + rng() % 90;
    snes_apu_credit_add(snes, snes_apu_credit_of_master(pending));
    snes_apu_catch_up(snes);
    snes_apu_catch_up(snes);
  }
  const uint64_t cycles = snes->apu.total_cycles;
  EXPECT_GT(cycles, 50000u);
  EXPECT_LT(snes->apu_credit_units, kApuCreditUnitsPerCycle);
  for (uint64_t k = 0; k < cycles; k++) apu_cycle(&other->apu);
  EXPECT_EQ(std::memcmp(other->apu.ram, snes->apu.ram, sizeof snes->apu.ram), 0);
  EXPECT_EQ(other->apu.spc.pc, snes->apu.spc.pc);
  EXPECT_EQ(other->apu.cycles_left, snes->apu.cycles_left);
  EXPECT_EQ(other->apu.dsp.ring_write, snes->apu.dsp.ring_write);
  EXPECT_EQ(std::memcmp(other->apu.timers, snes->apu.timers, sizeof snes->apu.timers), 0);
  snes_destroy(other);
}

TEST_F(ApuCatchUpTest, PortSyncWithNothingToRun) {
  apu_frame_clock_started_flag = true;
  apu_guest_clock_continuous_flag = true;
  frame_start_master = g_cpu.master_cycles;
  apu_target_at_frame_start = 0;
  audio_lock();
  // Without an anchor nothing runs.
  apu_journal_set_producer(2);
  apu_sync_for_port();
  EXPECT_EQ(apu_run_to_last_cycles(), 0u);
  EXPECT_EQ(apu_journal_producer(), 0);
  // A queued write anchors the clock; the sync runs up to it.
  ASSERT_TRUE(apu_queue_port_write(&snes->apu, 1, 0x42, apu_guest_clock_target()));
  g_cpu.master_cycles += 40 * 21;  // about two APU cycles
  apu_sync_for_port();
  const uint64_t first = apu_run_to_last_cycles();
  EXPECT_GE(first, 1u);
  EXPECT_EQ(snes->apu.in_ports[1], 0x42);
  EXPECT_EQ(audio_stats().sync_cycles_inside, first);
  // Again at the same master clock: nothing more runs or is counted.
  const uint64_t at = snes->apu.total_cycles;
  apu_journal_set_producer(2);
  apu_sync_for_port();
  EXPECT_EQ(snes->apu.total_cycles, at);
  EXPECT_EQ(apu_run_to_last_cycles(), 0u);
  EXPECT_EQ(apu_run_to_last_releases(), 0u);
  EXPECT_EQ(audio_stats().sync_cycles_inside, first);
  EXPECT_EQ(apu_journal_producer(), 0);
  // A write stamped at the APU's current cycle is applied by the next sync
  // even though the clock has not moved.
  ASSERT_TRUE(apu_queue_port_write(&snes->apu, 2, 0x17, apu_guest_clock_target()));
  apu_sync_for_port();
  EXPECT_EQ(snes->apu.in_ports[2], 0x17);
  EXPECT_EQ(apu_queue_pending(&snes->apu), 0u);
  audio_unlock();
}

}  // namespace
