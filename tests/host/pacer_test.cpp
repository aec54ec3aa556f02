// Frame pacer arithmetic and the deadline wait.
#include <cmath>
#include <random>
#include <vector>

#include "host/pacer.h"
#include "support/test_support.h"

namespace {

TEST(Pacer, ResetFallsBackForBadRates) {
  FramePacer p{};
  struct Case {
    double sim, present, want_sim, want_present;
  } cases[] = {
      {-1, 0, kDefaultSimulationRate, 60},
      {NAN, NAN, kDefaultSimulationRate, 60},
      {INFINITY, -5, kDefaultSimulationRate, 60},
      {50, 120, 50, 120},
  };
  for (const Case &c : cases) {
    p.frames = p.presents = p.skipped_presents = 7;
    pacer_reset(&p, 3.5, c.sim, c.present);
    EXPECT_DOUBLE_EQ(p.sim_rate, c.want_sim);
    EXPECT_DOUBLE_EQ(p.present_rate, c.want_present);
    EXPECT_DOUBLE_EQ(p.deadline, 3.5);
    EXPECT_DOUBLE_EQ(p.next_present, 3.5);
    EXPECT_EQ(p.frames + p.presents + p.skipped_presents, 0u);
  }
}

TEST(Pacer, DeadlineCatchesUpShortLatenessAndRebasesAfterAHitch) {
  FramePacer p{};
  pacer_reset(&p, 10.0, 60.0, 60.0);
  const double period = 1.0 / 60.0;
  // Ends 4 ms after the next deadline: advances by one period.
  double next = pacer_advance_deadline(&p, 10.0 + period + 0.004, false, 1.0);
  EXPECT_DOUBLE_EQ(next, 10.0 + period);
  // Ends 20 ms, then three and a half periods after the next one: still one
  // period on, so the frames after it catch up.
  next = pacer_advance_deadline(&p, p.deadline + period + 0.020, false, 1.0);
  EXPECT_DOUBLE_EQ(next, 10.0 + 2 * period);
  next = pacer_advance_deadline(&p, p.deadline + period + 3.5 * period, false, 1.0);
  EXPECT_DOUBLE_EQ(next, 10.0 + 3 * period);
  // Ends more than four periods after the next one (a hitch): re-based to
  // now + one period.
  double now = p.deadline + period + 4 * period + 0.001;
  next = pacer_advance_deadline(&p, now, false, 1.0);
  EXPECT_DOUBLE_EQ(next, now + period);
  // ... unless the title reports itself idle.
  double before = p.deadline;
  next = pacer_advance_deadline(&p, before + 1.0, true, 1.0);
  EXPECT_DOUBLE_EQ(next, before + period);
  // The speed ratio stretches the period.
  before = p.deadline;
  next = pacer_advance_deadline(&p, before, false, 2.0);
  EXPECT_DOUBLE_EQ(next, before + 2 * period);
  EXPECT_EQ(p.frames, 6u);
}

TEST(Pacer, LatePresentCountsSkippedPeriods) {
  FramePacer p{};
  pacer_reset(&p, 0.0, 60.0, 60.0);
  const double period = 1.0 / 60.0;
  double next = pacer_advance_present(&p, 0.040);
  EXPECT_EQ(p.skipped_presents, 2u);
  EXPECT_EQ(p.presents, 1u);
  EXPECT_NEAR(next, 3 * period, 1e-12);
  // Early present: nothing skipped, one period on.
  next = pacer_advance_present(&p, 0.0);
  EXPECT_EQ(p.skipped_presents, 2u);
  EXPECT_NEAR(next, 4 * period, 1e-12);
}

TEST(Pacer, DueWakeAndBlendAlpha) {
  FramePacer p{};
  pacer_reset(&p, 1.0, 60.0, 120.0);
  EXPECT_TRUE(pacer_deadline_due(&p, 1.0));
  EXPECT_FALSE(pacer_deadline_due(&p, 0.999));
  p.deadline = 2.0;
  p.next_present = 1.5;
  EXPECT_TRUE(pacer_present_due(&p, 1.5));
  EXPECT_FALSE(pacer_present_due(&p, 1.49));
  EXPECT_DOUBLE_EQ(pacer_next_wake(&p), 1.5);
  p.next_present = 2.5;
  EXPECT_DOUBLE_EQ(pacer_next_wake(&p), 2.0);
  // Title pacing at 120 Hz with half a guest period left: 0.5.
  p.deadline = 1.0 + 0.5 / 60.0;
  EXPECT_NEAR(pacer_blend_alpha(&p, 1.0), 0.5, 1e-9);
  EXPECT_DOUBLE_EQ(pacer_blend_alpha(&p, 0.0), 0.0);
  EXPECT_DOUBLE_EQ(pacer_blend_alpha(&p, 5.0), 1.0);
}

double g_fake_now;
std::vector<uint32_t> g_sleeps;
double fake_now() { return g_fake_now; }
void fake_sleep(uint32_t ms) {
  g_sleeps.push_back(ms);
  g_fake_now += ms ? ms / 1000.0 : 0.0001;
}

TEST(Pacer, WaitSleepsWithMarginThenSpins) {
  EXPECT_EQ(pacer_sleep_ms(0.010), 9u);
  EXPECT_EQ(pacer_sleep_ms(0.0016), 1u);
  EXPECT_EQ(pacer_sleep_ms(0.0015), 0u);
  EXPECT_EQ(pacer_sleep_ms(-1), 0u);
  g_fake_now = 0;
  g_sleeps.clear();
  PacerClock clock{fake_now, fake_sleep};
  double end = pacer_wait_until(0.010, &clock);
  EXPECT_GE(end, 0.010);
  ASSERT_FALSE(g_sleeps.empty());
  EXPECT_EQ(g_sleeps[0], 9u);
  EXPECT_EQ(g_sleeps.back(), 0u);  // the last stretch spins
  // A wake time in the past returns at once.
  g_sleeps.clear();
  pacer_wait_until(-1.0, &clock);
  EXPECT_TRUE(g_sleeps.empty());
}

// A busy desktop: every sleep wakes 6-20 ms late, at random.
std::mt19937 g_late_rng;
void late_sleep(uint32_t ms) {
  g_fake_now += ms ? ms / 1000.0 + std::uniform_real_distribution<double>(0.006, 0.020)(g_late_rng) : 0.0001;
}

// The frame loop as the main loop runs it on that clock: wait for the
// deadline unless it is due, run the frame and present it (`work` seconds),
// advance the deadline. The guest frames per second of host time.
double busy_desktop_rate(int frames, double work, uint32_t seed) {
  g_late_rng.seed(seed);
  g_fake_now = 100.0;
  const PacerClock clock{fake_now, late_sleep};
  FramePacer p{};
  pacer_reset(&p, g_fake_now, kDefaultSimulationRate, kDefaultPresentRate);
  const double start = g_fake_now;
  for (int f = 0; f < frames; f++) {
    if (!pacer_deadline_due(&p, g_fake_now)) pacer_wait_until(p.deadline, &clock);
    g_fake_now += work;
    pacer_advance_deadline(&p, g_fake_now, false, 1.0);
  }
  return frames / (g_fake_now - start);
}

TEST(Pacer, KeepsTheSimulationRateWhenSleepsWakeLate) {
  // Frames that take 1 to 12 ms; 100 seconds of guest time each.
  const double works[] = {0.001, 0.005, 0.008, 0.012};
  for (double work : works) {
    for (uint32_t seed : {1u, 59u}) {
      SCOPED_TRACE(work);
      const double rate = busy_desktop_rate(6000, work, seed);
      EXPECT_NEAR(rate / kDefaultSimulationRate, 1.0, 0.005) << rate << " frames per second";
    }
  }
}

TEST(Pacer, AHitchResyncsInsteadOfRunningTheMissedFramesAtOnce) {
  g_fake_now = 0.0;
  FramePacer p{};
  pacer_reset(&p, 0.0, 60.0, 60.0);
  const double period = 1.0 / 60.0;
  // Frames 0-9 on time, then frame 10 ends a second late (a stall).
  for (int f = 0; f < 10; f++) pacer_advance_deadline(&p, f * period + 0.002, false, 1.0);
  const double stalled = 10 * period + 1.0;
  pacer_advance_deadline(&p, stalled, false, 1.0);
  EXPECT_DOUBLE_EQ(p.deadline, stalled + period);
  EXPECT_FALSE(pacer_deadline_due(&p, stalled + 0.001)) << "the next frame waits for its period";
  // Three periods after its deadline, that frame and the three after it
  // are due at once (each taking 1 ms); the one after them is not.
  const double late = p.deadline + 3 * period;
  int due = 0;
  double now = late;
  while (pacer_deadline_due(&p, now) && due < 10) {
    due++;
    now += 0.001;
    pacer_advance_deadline(&p, now, false, 1.0);
  }
  EXPECT_EQ(due, 4);
}

}  // namespace
