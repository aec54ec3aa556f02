// The resampler between the S-DSP ring and the device, driven over a small
// fake ring: priming, fades, the step and its clamp, underflow and re-prime.
#include <cmath>
#include <cstdint>
#include <vector>

#include "chips/apu/audio_producer.h"
#include "chips/apu/audio_producer_core.h"
#include "chips/apu/audio_stats.h"
#include "support/test_support.h"

namespace {

struct FakeRing {
  std::vector<int16_t> frames;  // interleaved, appended at the end
  uint32_t read = 0;
  uint64_t consumed = 0;

  uint32_t occupancy() const { return (uint32_t)(frames.size() / 2) - read; }
  void peek(uint32_t n, int16_t *l, int16_t *r) const {
    uint32_t i = read + n;
    *l = frames[2 * i];
    *r = frames[2 * i + 1];
  }
  void consume(uint32_t n) {
    uint32_t occ = occupancy();
    if (n > occ) n = occ;
    read += n;
    consumed += n;
  }
  void push(int16_t l, int16_t r) {
    frames.push_back(l);
    frames.push_back(r);
  }
  void push_const(uint32_t count, int16_t l, int16_t r) {
    for (uint32_t i = 0; i < count; i++) push(l, r);
  }
  // Tops the ring up to `fill` waiting frames.
  void top_up(uint32_t fill, int16_t l, int16_t r) {
    while (occupancy() < fill) push(l, r);
  }
};

class Resampler : public ::testing::Test {
 protected:
  void SetUp() override {
    audio_stats_reset_for_test();
    audio_resampler_state() = AudioResampler{};
    audio_set_output_rate(32040.0);
  }
  std::vector<int16_t> run(FakeRing &ring, int n) {
    std::vector<int16_t> out(2 * n, 0x5555);
    audio_detail::resample(audio_resampler_state(), ring, out.data(), n);
    return out;
  }
  static bool silent(const std::vector<int16_t> &v) {
    for (int16_t s : v)
      if (s != 0) return false;
    return true;
  }
};

TEST_F(Resampler, PrimesUntil2136FramesWaitThenFadesIn) {
  FakeRing ring;
  ring.push_const(2135, 6400, -6400);
  for (int call = 1; call <= 3; call++) {
    auto out = run(ring, 100);
    EXPECT_TRUE(silent(out)) << "call " << call;
    EXPECT_EQ(ring.consumed, 0u);
    EXPECT_EQ(audio_stats().priming, (uint64_t)call);
  }
  EXPECT_TRUE(audio_resampler_state().priming);

  ring.push(6400, -6400);  // 2,136 now wait
  auto out = run(ring, 100);
  EXPECT_FALSE(audio_resampler_state().priming);
  EXPECT_EQ(audio_stats().priming, 3u);
  // The first 64 frames are scaled by 0/64 .. 63/64, the rest pass unchanged.
  for (int i = 0; i < 100; i++) {
    int k = i < 64 ? i : 64;
    EXPECT_EQ(out[2 * i], 6400 * k / 64) << "frame " << i;
    EXPECT_EQ(out[2 * i + 1], -6400 * k / 64) << "frame " << i;
  }
  EXPECT_EQ(ring.consumed, 100u);  // step exactly 1 at the target fill and 32,040 Hz
  EXPECT_EQ(audio_stats().underflows, 0u);
}

TEST_F(Resampler, FadeInTruncatesTowardZero) {
  FakeRing ring;
  ring.push_const(2136, -101, 101);
  auto out = run(ring, 64);
  for (int i = 0; i < 64; i++) {
    EXPECT_EQ(out[2 * i], (int16_t)(-101 * i / 64)) << i;  // C++ division: toward zero
    EXPECT_EQ(out[2 * i + 1], (int16_t)(101 * i / 64)) << i;
  }
}

TEST_F(Resampler, StepAtTargetIsNominalOverOutputRate) {
  audio_set_output_rate(48000.0);
  FakeRing ring;
  ring.top_up(2136, 0, 0);
  double expect_pos = 0.0;
  uint64_t expect_consumed = 0;
  for (int call = 0; call < 20; call++) {
    ring.top_up(2136, 0, 0);
    run(ring, 800);
    double p = 800 * (32040.0 / 48000.0) + expect_pos;
    expect_consumed += (uint64_t)p;
    expect_pos = p - std::floor(p);
  }
  EXPECT_EQ(ring.consumed, expect_consumed);
  EXPECT_NEAR(audio_resampler_state().position, expect_pos, 1e-9);
  EXPECT_NEAR(audio_resampler_state().average, 2136.0, 1e-9);
}

TEST_F(Resampler, StepSettlesAtTheRatioLimits) {
  struct Case {
    uint32_t fill;
    double ratio;
  } cases[] = {{8000, 1.005}, {2136 + 2136 / 10 * 2, 1.005}, {2200, 1.0 + 64.0 / 2136 * 0.05}};
  for (const Case &c : cases) {
    SetUp();
    audio_set_output_rate(44100.0);
    FakeRing ring;
    for (int call = 0; call < 400; call++) {
      ring.top_up(c.fill, 0, 0);
      run(ring, 256);
    }
    const AudioResampler &r = audio_resampler_state();
    double step = audio_detail::resample_step(r.average, r.output_rate);
    EXPECT_NEAR(r.average, (double)c.fill, 1.0) << c.fill;
    EXPECT_NEAR(step, c.ratio * 32040.0 / 44100.0, 1e-4) << c.fill;
  }
  // Far below the target the step stops at the lower limit.
  EXPECT_DOUBLE_EQ(audio_detail::resample_step(0.0, 32040.0), 0.995);
  EXPECT_DOUBLE_EQ(audio_detail::resample_step(2136.0, 32040.0), 1.0);
  EXPECT_DOUBLE_EQ(audio_detail::resample_step(1e6, 32040.0), 1.005);
}

TEST_F(Resampler, InterpolatesLinearlyBetweenRingFrames) {
  audio_set_output_rate(48000.0);
  FakeRing ring;
  for (int i = 0; i < 3000; i++) ring.push((int16_t)(i * 7 - 9000), (int16_t)(9000 - i * 5));
  const int n = 400;
  auto out = run(ring, n);
  // Reference: the average starts at the fill seen, so the step is fixed.
  double step = audio_detail::resample_step(3000.0, 48000.0);
  for (int i = 64; i < n; i++) {  // past the fade-in
    double x = i * step;
    int m = (int)x;
    double t = x - m;
    double l0 = m * 7 - 9000, l1 = (m + 1) * 7 - 9000;
    double r0 = 9000 - m * 5, r1 = 9000 - (m + 1) * 5;
    EXPECT_EQ(out[2 * i], (int16_t)(int32_t)(l0 + (l1 - l0) * t)) << i;
    EXPECT_EQ(out[2 * i + 1], (int16_t)(int32_t)(r0 + (r1 - r0) * t)) << i;
  }
  EXPECT_EQ(ring.consumed, (uint64_t)(n * step));
}

TEST_F(Resampler, UnderflowFadesOutPrimesAgainAndFadesIn) {
  FakeRing ring;
  ring.push_const(2136, 1000, -2000);
  run(ring, 64);  // fade-in done; 2,072 left
  ring.top_up(2136, 1000, -2000);
  ASSERT_NEAR(audio_resampler_state().average, 2136.0, 1e-9);

  // 2,136 waiting and 2,200 asked for at step 1: 2,135 frames exist.
  auto out = run(ring, 2200);
  for (int i = 0; i < 2135; i++) ASSERT_EQ(out[2 * i], 1000) << i;
  for (int j = 0; j < 64; j++) {
    EXPECT_EQ(out[2 * (2135 + j)], 1000 * (63 - j) / 64) << j;
    EXPECT_EQ(out[2 * (2135 + j) + 1], -2000 * (63 - j) / 64) << j;
  }
  EXPECT_EQ(out[2 * 2199], 0);
  EXPECT_EQ(out[2 * 2199 + 1], 0);
  EXPECT_EQ(audio_stats().underflows, 1u);
  EXPECT_EQ(audio_stats().missing_frames, 65u);
  EXPECT_TRUE(audio_resampler_state().priming);
  EXPECT_EQ(ring.occupancy(), 1u);

  // Silence until primed again, then the next start fades in.
  auto quiet = run(ring, 100);
  EXPECT_TRUE(silent(quiet));
  ring.top_up(2136, 1000, -2000);
  auto again = run(ring, 70);
  for (int i = 0; i < 70; i++) EXPECT_EQ(again[2 * i], 1000 * (i < 64 ? i : 64) / 64) << i;
  EXPECT_EQ(audio_stats().underflows, 1u);
}

TEST_F(Resampler, PrimingWaitsForAnUnfinishedFadeOut) {
  FakeRing ring;
  ring.push_const(2136, 3200, 3200);
  run(ring, 64);
  // Ask for 10 frames more than exist: only 10 fade frames fit in this call.
  uint32_t c = ring.occupancy();
  auto out = run(ring, (int)c - 1 + 10);
  EXPECT_EQ(audio_resampler_state().fade_out_left, 54);
  ring.top_up(4000, 3200, 3200);
  // The ring is full enough, yet the fade continues first: 54 frames down to 0.
  auto next = run(ring, 60);
  for (int j = 0; j < 54; j++) EXPECT_EQ(next[2 * j], 3200 * (53 - j) / 64) << j;
  for (int j = 54; j < 60; j++) EXPECT_EQ(next[2 * j], 0) << j;
  EXPECT_TRUE(audio_resampler_state().priming);
  auto start = run(ring, 65);
  EXPECT_FALSE(audio_resampler_state().priming);
  EXPECT_EQ(start[2 * 64], 3200);
  (void)out;
}

TEST_F(Resampler, ResetReturnsToPrimingWithAFullFadeOut) {
  FakeRing ring;
  ring.push_const(4000, 640, 640);
  run(ring, 128);
  audio_resampler_reset();
  const AudioResampler &r = audio_resampler_state();
  EXPECT_TRUE(r.priming);
  EXPECT_EQ(r.average, -1.0);
  EXPECT_EQ(r.position, 0.0);
  EXPECT_TRUE(r.fade_in);
  EXPECT_EQ(r.fade_in_steps, 0);
  EXPECT_EQ(r.fade_out_left, 64);
  auto out = run(ring, 64);  // fades from the last frame although the ring is full
  EXPECT_EQ(out[0], 640 * 63 / 64);
  EXPECT_EQ(out[2 * 63], 0);
  EXPECT_TRUE(r.priming);
}

TEST_F(Resampler, OutputRateOutsideTheRangeIsIgnored) {
  struct Case {
    double rate;
    double expect;
  } cases[] = {{48000, 48000},   {7999, 48000},      {192001, 48000}, {8000, 8000},
               {192000, 192000}, {0, 192000},        {-44100, 192000}, {NAN, 192000},
               {44100, 44100}};
  for (const Case &c : cases) {
    audio_set_output_rate(c.rate);
    EXPECT_EQ(audio_resampler_output_rate(), c.expect) << c.rate;
  }
}

}  // namespace
