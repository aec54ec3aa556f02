/*
 * Builds a second, floating-point mix of the eight voices and sends it out in place of the
 * hardware frame while the two agree. dsp_shadow_process drives the work: it remixes, has the
 * judge measure both mixes, and chooses the output last. The comparison is between smoothed
 * loudness curves, not waveforms, and a verdict can fall only when a window of 1,024 points, 64
 * frames apart, is full (65,536 frames). The history, the calibrated gain and the active flag live
 * in the DspShadow and carry over from frame to frame.
 */
#include "chips/apu/dsp_shadow.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "chips/apu/dsp.h"

namespace {

bool g_wanted;  // QUILLMOOR_AUDIO_SHADOW, as the machine handed it over

// Each frame moves a level 0.75% of the way to the new magnitude, a time constant of about 133
// frames.
constexpr float kLevelFactor = 0.0075f;
constexpr double kSilenceLevel = 0.002;
constexpr int kMaxLag = 56;  // points; lags 0, 2, ... 56
constexpr int kLagStep = 2;
constexpr uint32_t kMaxRequired = 16;
constexpr uint32_t kMaxCalibrationSamples = 6;

float clampf(float v, float lo, float hi) { return v < lo ? lo : v > hi ? hi : v; }

// Pearson correlation of hardware points n and shadow points n - lag over
// n = kMaxLag .. 1023 for one channel; false when either series is flat.
bool lag_correlation(const DspShadow *s, int ch, int lag, double *out) {
  // Starting at kMaxLag keeps n - lag at zero or above, and gives every lag the same 968 points,
  // so their correlations can be compared.
  const int first = kMaxLag, count = DSP_SHADOW_WINDOW - kMaxLag;
  double mx = 0, my = 0;
  for (int n = first; n < DSP_SHADOW_WINDOW; n++) {
    mx += s->hw[n][ch];
    my += s->sh[n - lag][ch];
  }
  mx /= count;
  my /= count;
  double sxx = 0, syy = 0, sxy = 0;
  for (int n = first; n < DSP_SHADOW_WINDOW; n++) {
    double dx = s->hw[n][ch] - mx, dy = s->sh[n - lag][ch] - my;
    sxx += dx * dx;
    syy += dy * dy;
    sxy += dx * dy;
  }
  // Written as a negated test so that a NaN sum is rejected too.
  if (!(sxx > 1e-12 && syy > 1e-12)) return false;
  *out = sxy / std::sqrt(sxx * syy);
  return true;
}

}  // namespace

void dsp_shadow_clear(DspShadow *s) {
  // The armed flag outlives the wipe. Gain must not stay zero, which would mute the mix, nor
  // required_good, which doubling could never raise.
  uint8_t armed = s->armed;
  std::memset(s, 0, sizeof *s);
  s->armed = armed;
  s->gain = 1.0f;
  s->required_good = 1;
}

void dsp_shadow_set_wanted(bool wanted) { g_wanted = wanted; }

DspShadow *dsp_shadow_create() {
  if (!g_wanted) return nullptr;
  DspShadow *s = new (std::nothrow) DspShadow;
  if (!s) return nullptr;
  // The new object's fields are uninitialised, and dsp_shadow_clear reads armed before wiping the
  // rest.
  s->armed = 0;
  dsp_shadow_clear(s);
  s->armed = 1;
  std::fprintf(stderr,
               "[audio] SNES S-DSP shadow mixer ARMED (verified-enhancement; reverts to hardware "
               "mix on divergence)\n");
  return s;
}

void dsp_shadow_destroy(DspShadow *s) { delete s; }

void dsp_shadow_remix(DspShadow *s, const Dsp *dsp, float *out_left, float *out_right) {
  float left = 0.0f, right = 0.0f;
  for (int v = 0; v < 8; v++) {
    const DspVoice &vc = dsp->voice[v];
    float sample;
    if (vc.noise) {
      sample = (float)dsp->noise;
    } else {
      // The bits from 12 up pick the sample and the next eight give the fraction: counter 0x1800
      // gives p = 1 and t = 0.5.
      int p = vc.counter >> 12;
      float t = (float)((vc.counter >> 4) & 0xFF) / 256.0f;
      // Only three samples are read, the last standing in for the fourth point. The curve still
      // runs from b at t = 0 to c at t = 1.
      float a = vc.buf[p + 1], b = vc.buf[p + 2], c = vc.buf[p + 3], d = c;
      float cubic = 0.5f * (2.0f * b + (c - a) * t + (2.0f * a - 5.0f * b + 4.0f * c - d) * t * t +
                            (-a + 3.0f * b - 3.0f * c + d) * t * t * t);
      // This halving and the division by 64 below scale an interpolated voice by 1/128 in all;
      // noise is not halved.
      sample = cubic * 0.5f;
    }
    float value = (float)vc.envelope / 2048.0f * sample;
    left += value * (float)vc.vol_l / 64.0f;
    right += value * (float)vc.vol_r / 64.0f;
  }
  *out_left = (float)dsp->mvol_l / 128.0f * s->gain * left;
  *out_right = (float)dsp->mvol_r / 128.0f * s->gain * right;
}

bool dsp_shadow_measure(DspShadow *s, float hw_left, float hw_right, float sh_left, float sh_right,
                        float *out_correlation, float *out_level_ratio) {
  const float x[4] = {std::fabs(hw_left), std::fabs(hw_right), std::fabs(sh_left),
                      std::fabs(sh_right)};
  for (int k = 0; k < 4; k++) s->level[k] = (x[k] - s->level[k]) * kLevelFactor + s->level[k];
  if (++s->decimation < (uint32_t)DSP_SHADOW_DECIMATION) return false;
  s->decimation = 0;
  s->hw[s->fill][0] = s->level[0];
  s->hw[s->fill][1] = s->level[1];
  s->sh[s->fill][0] = s->level[2];
  s->sh[s->fill][1] = s->level[3];
  if (++s->fill < (uint32_t)DSP_SHADOW_WINDOW) return false;
  // Only the index is reset; the points stay in place for the analysis below and are overwritten
  // during the next window.
  s->fill = 0;

  double hw_sum[2] = {0, 0}, sh_sum = 0;
  for (int n = 0; n < DSP_SHADOW_WINDOW; n++) {
    hw_sum[0] += s->hw[n][0];
    hw_sum[1] += s->hw[n][1];
    sh_sum += (double)s->sh[n][0] + s->sh[n][1];
  }
  double u = (hw_sum[0] + hw_sum[1]) / (2.0 * DSP_SHADOW_WINDOW);
  if (u < kSilenceLevel) return false;  // silence: the window is discarded
  double ratio = sh_sum / (2.0 * DSP_SHADOW_WINDOW) / u;

  double var = 0;
  for (int ch = 0; ch < 2; ch++) {
    double mean = hw_sum[ch] / DSP_SHADOW_WINDOW;
    for (int n = 0; n < DSP_SHADOW_WINDOW; n++) {
      double d = s->hw[n][ch] - mean;
      var += d * d;
    }
  }
  var /= DSP_SHADOW_WINDOW;

  double corr = 0.0;
  // A steady hardware level has no shape to correlate, so it counts as full agreement and the
  // level ratio alone decides.
  if (var <= 1e-10) {
    corr = 1.0;
  } else {
    bool any = false;
    for (int lag = 0; lag <= kMaxLag; lag += kLagStep) {
      double sum = 0;
      int taken = 0;
      for (int ch = 0; ch < 2; ch++) {
        double r;
        if (lag_correlation(s, ch, lag, &r)) {
          sum += r;
          taken++;
        }
      }
      if (!taken) continue;
      double avg = sum / taken;
      // The first usable lag is taken even when negative; if no lag is usable, the correlation
      // stays 0 and the window is judged bad.
      if (!any || avg > corr) corr = avg;
      any = true;
    }
  }
  *out_correlation = (float)corr;
  *out_level_ratio = (float)ratio;
  return true;
}

int dsp_shadow_judge(DspShadow *s, float hw_left, float hw_right, float sh_left, float sh_right) {
  float g, f;
  if (!dsp_shadow_measure(s, hw_left, hw_right, sh_left, sh_right, &g, &f)) return 0;

  // A well-correlated window whose level is off serves calibration instead of a verdict and leaves
  // the good and bad counts alone. After six such samples, or once calibrated, windows are always
  // judged.
  if (!s->calibrated && g >= 0.7f && (f < 0.85f || f > 1.15f) && f >= 0.2f && f <= 5.0f &&
      s->cal_count < kMaxCalibrationSamples) {
    s->cal_samples[s->cal_count % 3] = f;
    s->cal_count++;
    if (s->cal_count >= 3) {
      float r = (s->cal_samples[0] + s->cal_samples[1] + s->cal_samples[2]) / 3.0f;
      bool consistent = true;
      // All three ratios must lie within 10% of their mean: 1.30, 1.35 and 1.40 average 1.35 and
      // pass, turning a gain of 1 into about 0.74.
      for (float x : s->cal_samples)
        if (!(std::fabs(x / r - 1.0f) < 0.1f)) consistent = false;
      if (consistent) {
        s->gain = clampf(s->gain / r, 0.25f, 4.0f);
        s->calibrated = 1;
        s->bad_windows = 0;
      }
    }
    return 0;
  }

  bool good = g >= 0.5f && f >= 0.55f && f <= 1.6f;
  if (s->active) {
    if (good) {
      // A good window takes back one bad one, so bad, bad, good, bad, bad counts 1, 2, 1, 2, 3 and
      // falls back on the last.
      if (s->bad_windows > 0) s->bad_windows--;
    } else if (++s->bad_windows > 2) {
      std::snprintf(s->pending, sizeof s->pending,
                    "shadow/canon correlation %.2f, level ratio %.2f (driver variant or "
                    "unsupported feature)",
                    (double)g, (double)f);
      s->active = 0;
      s->consecutive_good = 0;
      s->bad_windows = 0;
      s->fallbacks++;
      // Each fallback makes the return harder: 2, 4, 8, then at most 16 good windows in a row.
      s->required_good = s->required_good * 2 < kMaxRequired ? s->required_good * 2 : kMaxRequired;
    }
  } else if (good) {
    if (++s->consecutive_good >= s->required_good) {
      s->active = 1;
      s->bad_windows = 0;
    }
  } else {
    s->consecutive_good = 0;
  }
  return good ? 1 : 2;
}

void dsp_shadow_process(DspShadow *s, Dsp *dsp, int16_t left, int16_t right, int16_t *out_left,
                        int16_t *out_right) {
  *out_left = left;
  *out_right = right;
  if (!s || !s->armed) return;
  float sl, sr;
  dsp_shadow_remix(s, dsp, &sl, &sr);
  // Both mixes are scaled so that 16-bit full scale is 1.0, the scale kSilenceLevel is meant for.
  dsp_shadow_judge(s, left / 32768.0f, right / 32768.0f, sl / 32768.0f, sr / 32768.0f);
  if (s->pending[0]) {
    std::fprintf(stderr, "[audio] SNES S-DSP shadow DEGRADED: %s\n", s->pending);
    s->pending[0] = 0;
  }
  // Tested after judging, so a switch in either direction already applies to the frame that
  // completed the window.
  if (s->active) {
    *out_left = (int16_t)clampf(std::trunc(sl), -32768.0f, 32767.0f);
    *out_right = (int16_t)clampf(std::trunc(sr), -32768.0f, 32767.0f);
  }
}
