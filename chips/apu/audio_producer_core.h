// The resampling step of the audio producer, written over any ring that
// offers occupancy(), peek(n, &left, &right) and consume(n) (the S-DSP's ring
// in the program, small rings in the tests).
#pragma once
#include <cstdint>

#include "chips/apu/audio_producer.h"
#include "chips/apu/audio_stats.h"

namespace audio_detail {

constexpr double kSmoothing = 0.05;
constexpr double kRatioGain = 0.05;
constexpr double kRatioMin = 0.995;
constexpr double kRatioMax = 1.005;

// Input frames per output frame for a smoothed fill.
inline double resample_step(double average, double output_rate) {
  // A fuller ring is drained faster. The limits are reached about 214 frames, a tenth of the
  // target, to either side, which keeps the pitch change within half a percent. At the target fill
  // and 48000 Hz the step is 0.6675.
  double ratio = 1.0 + (average - (double)AUDIO_TARGET_FILL) / (double)AUDIO_TARGET_FILL * kRatioGain;
  if (ratio < kRatioMin) ratio = kRatioMin;
  if (ratio > kRatioMax) ratio = kRatioMax;
  return ratio * AUDIO_NOMINAL_RATE / output_rate;
}

void fade_out(AudioResampler &r, int16_t *buffer, int frames);
// The de-click ramp over the first frames of a produced buffer.
void declick_apply(int16_t *buffer, int frames);

template <class Ring>
void resample(AudioResampler &r, Ring &ring, int16_t *buffer, int n) {
  if (n <= 0) return;
  const uint32_t c = ring.occupancy();
  if (r.priming) {
    // Both conditions must hold before sound restarts: enough input, and the old fade finished, so
    // that fade-out and fade-in never overlap.
    if (c < AUDIO_TARGET_FILL || r.fade_out_left > 0) {
      fade_out(r, buffer, n);
      audio_stats_priming(c);
      return;
    }
    r.priming = false;
    r.fade_in = true;
    r.fade_in_steps = 0;
    r.average = (double)c;
  }
  // Each call moves the average a twentieth of the way: from 2136 with a fill of 2336 it becomes
  // 2146.
  if (r.average >= 0.0) r.average = ((double)c - r.average) * kSmoothing + r.average;
  else r.average = (double)c;

  const double step = resample_step(r.average, r.output_rate);
  const double pos = r.position;
  int h;
  // Interpolation reads frames m and m + 1, so the last output position needs its whole part plus
  // two frames in the ring.
  if ((double)c >= (double)(int64_t)((n - 1) * step + pos) + 2.0) {
    h = n;
  } else if (c < 2 || (double)c - 2.0 - pos <= 0.0) {
    h = 0;
  } else {
    // Counts the output positions that do not pass c - 2, so that m + 1 stays at or below c - 1,
    // the last buffered frame.
    int64_t k = (int64_t)(((double)c - 2.0 - pos) / step) + 1;
    h = k < n ? (int)k : n;
  }

  for (int i = 0; i < h; i++) {
    double x = i * step + pos;
    uint32_t m = (uint32_t)x;
    double t = x - (double)m;
    int16_t l0, r0, l1, r1;
    ring.peek(m, &l0, &r0);
    ring.peek(m + 1, &l1, &r1);
    int32_t left = (int32_t)(l0 + (l1 - l0) * t);
    int32_t right = (int32_t)(r0 + (r1 - r0) * t);
    if (r.fade_in) {
      int k = r.fade_in_steps < AUDIO_FADE_FRAMES ? r.fade_in_steps : AUDIO_FADE_FRAMES;
      r.fade_in_steps++;
      left = (int16_t)left * k / AUDIO_FADE_FRAMES;
      right = (int16_t)right * k / AUDIO_FADE_FRAMES;
      if (r.fade_in_steps >= AUDIO_FADE_FRAMES) r.fade_in = false;
    }
    buffer[2 * i] = (int16_t)left;
    buffer[2 * i + 1] = (int16_t)right;
  }
  if (h > 0) {
    r.last_left = buffer[2 * (h - 1)];
    r.last_right = buffer[2 * (h - 1) + 1];
  }
  // Only whole input frames are consumed and the fraction carries over, so buffers join without a
  // jump: 800 frames at 0.6675 from 0.25 consume 534 and leave 0.25.
  double p = h * step + pos;
  uint32_t whole = (uint32_t)p;
  if (whole) ring.consume(whole);
  r.position = p - (double)whole;

  // The ring ran short: the rest of the buffer fades out from the last good frame, and later calls
  // stay in priming until the ring has refilled.
  if (h < n) {
    r.position = 0.0;
    r.fade_in = true;
    r.fade_in_steps = 0;
    r.priming = true;
    r.fade_out_left = AUDIO_FADE_FRAMES;
    audio_stats_underflow(c, (uint32_t)(n - h));
    fade_out(r, buffer + 2 * h, n - h);
  }
}

}  // namespace audio_detail
