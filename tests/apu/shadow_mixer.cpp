// The S-DSP shadow mixer: arming, silence, the steady-level rule,
// calibration on a synthetic mix, fall-back with its DEGRADED line and the
// growing run of good windows needed to take over again.
#include <cmath>
#include <cstdlib>
#include <memory>
#include <regex>
#include <string>

#include "chips/apu/dsp.h"
#include "chips/apu/dsp_shadow.h"
#include "core/machine_switches.h"
#include "support/test_support.h"

namespace {

constexpr int kWindowFrames = DSP_SHADOW_WINDOW * DSP_SHADOW_DECIMATION;  // 65,536

struct ShadowPtr {
  DspShadow *p;
  ~ShadowPtr() { dsp_shadow_destroy(p); }
};

DspShadow *make_shadow() {
  dsp_shadow_set_wanted(true);
  ::testing::internal::CaptureStderr();
  DspShadow *s = dsp_shadow_create();
  ::testing::internal::GetCapturedStderr();
  dsp_shadow_set_wanted(false);
  return s;
}

// A slowly varying level, as a voice's envelope moves.
double level_at(long t) { return 0.1 + 0.05 * std::sin(t * 2.0 * M_PI / 20000.0); }

// Feeds one whole window to the judge with shadow = hardware x `scale`;
// gives the verdict of its last frame.
int judge_window(DspShadow *s, long *t, double scale) {
  int verdict = 0;
  for (int i = 0; i < kWindowFrames; i++, (*t)++) {
    float h = (float)level_at(*t);
    float sign = (*t & 1) ? -1.0f : 1.0f;  // the sign does not matter, the level does
    verdict = dsp_shadow_judge(s, h * sign, h, (float)(h * scale) * sign, (float)(h * scale));
  }
  return verdict;
}

TEST(ShadowMixer, CreatedOnlyWhenTheSwitchIsSet) {
  const std::string armed =
      "[audio] SNES S-DSP shadow mixer ARMED (verified-enhancement; reverts to hardware mix on "
      "divergence)\n";
  struct Case {
    const char *value;
    bool made;
  } cases[] = {{nullptr, false}, {"0", false}, {"1", true}, {"", true}, {"yes", true}, {"00", true}};
  for (const Case &c : cases) {
    // The machine's switch record reads the variable, the mixer is handed it.
    if (c.value) setenv("QUILLMOOR_AUDIO_SHADOW", c.value, 1);
    else unsetenv("QUILLMOOR_AUDIO_SHADOW");
    machine_switches_load();
    dsp_shadow_set_wanted(machine_switches().audio_shadow);
    ::testing::internal::CaptureStderr();
    ShadowPtr s{dsp_shadow_create()};
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(s.p != nullptr, c.made) << (c.value ? c.value : "(unset)");
    EXPECT_EQ(err, c.made ? armed : "") << (c.value ? c.value : "(unset)");
    if (s.p) {
      EXPECT_TRUE(s.p->armed);
      EXPECT_FALSE(s.p->active);
      EXPECT_EQ(s.p->gain, 1.0f);
      EXPECT_EQ(s.p->required_good, 1u);
    }
  }
  unsetenv("QUILLMOOR_AUDIO_SHADOW");
  machine_switches_load();
  dsp_shadow_set_wanted(false);
}

TEST(ShadowMixer, SilenceNeverCompletesAWindow) {
  ShadowPtr s{make_shadow()};
  ASSERT_TRUE(s.p);
  float g = -1, f = -1;
  for (long t = 0; t < 3L * kWindowFrames; t++) {
    float h = 0.0015f * (float)(t % 3);  // mean level below 0.002
    ASSERT_FALSE(dsp_shadow_measure(s.p, h, h, 0.3f, 0.3f, &g, &f)) << t;
  }
  for (long t = 0; t < 2L * kWindowFrames; t++) ASSERT_EQ(dsp_shadow_judge(s.p, 0, 0, 0.2f, 0), 0);
  EXPECT_FALSE(s.p->active);
  EXPECT_EQ(s.p->fallbacks, 0u);
  EXPECT_EQ(s.p->consecutive_good, 0u);
  EXPECT_FALSE(s.p->calibrated);
}

TEST(ShadowMixer, SteadyHardwareLevelsCountAsFullCorrelation) {
  ShadowPtr s{make_shadow()};
  float g = 0, f = 0;
  int windows = 0;
  for (long t = 0; windows < 2; t++) {
    if (dsp_shadow_measure(s.p, 0.25f, -0.25f, 0.1f * (t % 7), 0.0f, &g, &f)) windows++;
  }
  EXPECT_EQ(g, 1.0f);  // the second window sees perfectly steady hardware levels
  EXPECT_NEAR(f, 0.6f, 0.02f);  // (0.3 + 0) / 2 against 0.25

  // Varying hardware against a flat shadow correlates at 0.
  ShadowPtr q{make_shadow()};
  windows = 0;
  for (long t = 0; windows < 2; t++) {
    float h = (float)level_at(t);
    if (dsp_shadow_measure(q.p, h, h, 0.0f, 0.0f, &g, &f)) windows++;
  }
  EXPECT_EQ(g, 0.0f);
  EXPECT_EQ(f, 0.0f);
}

TEST(ShadowMixer, FallsBackAndNeedsLongerRunsOfGoodWindows) {
  ShadowPtr s{make_shadow()};
  long t = 0;
  // Each step: the window's shadow scale (1 agrees; 6 is far too loud, which is
  // never taken for calibration), then the expected state after it.
  struct Step {
    double scale;
    int verdict;
    bool active;
    uint32_t required, fallbacks;
  } steps[] = {
      {1, 1, true, 1, 0},                                            // first good window
      {6, 2, true, 1, 0},  {1, 1, true, 1, 0},                       // bad, good: net 0
      {6, 2, true, 1, 0},  {6, 2, true, 1, 0},  {6, 2, false, 2, 1}, // third net bad
      {1, 1, false, 2, 1}, {6, 2, false, 2, 1},                      // a bad one restarts
      {1, 1, false, 2, 1}, {1, 1, true, 2, 1},                       // two in a row
      {6, 2, true, 2, 1},  {6, 2, true, 2, 1},  {6, 2, false, 4, 2},
      {1, 1, false, 4, 2}, {1, 1, false, 4, 2}, {1, 1, false, 4, 2}, {1, 1, true, 4, 2},
  };
  int i = 0;
  for (const Step &st : steps) {
    EXPECT_EQ(judge_window(s.p, &t, st.scale), st.verdict) << "step " << i;
    EXPECT_EQ((bool)s.p->active, st.active) << "step " << i;
    EXPECT_EQ(s.p->required_good, st.required) << "step " << i;
    EXPECT_EQ(s.p->fallbacks, st.fallbacks) << "step " << i;
    i++;
  }
  EXPECT_FALSE(s.p->calibrated);
  // The requirement doubles up to 16 and stays there.
  for (uint32_t want : {8u, 16u, 16u}) {
    s.p->active = 1;
    s.p->bad_windows = 2;
    judge_window(s.p, &t, 6);
    EXPECT_EQ(s.p->required_good, want);
  }
}

// A Dsp whose voice 0 plays a constant buffer; the envelope carries the level.
struct VoiceRig {
  std::unique_ptr<Dsp> dsp{new Dsp()};
  DspShadow reference;  // gain 1, for the expected shadow mix
  VoiceRig() {
    Dsp &d = *dsp;
    d.mvol_l = 127;
    d.mvol_r = 100;
    DspVoice &v = d.voice[0];
    for (int16_t &b : v.buf) b = 12000;
    v.vol_l = 127;
    v.vol_r = -90;
    reference.armed = 0;
    dsp_shadow_clear(&reference);
  }
  void step(long t) { dsp->voice[0].envelope = (uint16_t)(2047 * level_at(t) * 5); }
  // The shadow mix at gain 1 for the current voice state.
  void expected(float *l, float *r) { dsp_shadow_remix(&reference, dsp.get(), l, r); }
};

TEST(ShadowMixer, CubicRemixOfTheVoiceState) {
  VoiceRig rig;
  DspVoice &v = rig.dsp->voice[0];
  const int16_t pts[] = {0, 100, 400, -800, 1600};
  for (int i = 0; i < 19; i++) v.buf[i] = pts[i % 5];
  v.counter = (uint16_t)((1 << 12) | (0x40 << 4));  // p = 1, t = 0.25
  v.envelope = 1024;
  float l, r;
  rig.expected(&l, &r);
  double a = v.buf[2], b = v.buf[3], c = v.buf[4], t = 0.25;
  double cubic = 0.5 * (2 * b + (c - a) * t + (2 * a - 5 * b + 4 * c - c) * t * t +
                        (-a + 3 * b - 3 * c + c) * t * t * t) * 0.5;
  double value = 1024.0 / 2048.0 * cubic;
  EXPECT_NEAR(l, 127.0 / 128.0 * (value * 127 / 64), 0.01);
  EXPECT_NEAR(r, 100.0 / 128.0 * (value * -90 / 64), 0.01);
  // A noise voice takes the generator's value.
  v.noise = 1;
  rig.dsp->noise = -4000;
  rig.expected(&l, &r);
  EXPECT_NEAR(l, 127.0 / 128.0 * (0.5 * -4000 * 127 / 64), 0.01);
}

TEST(ShadowMixer, CalibratesATwiceLoudShadowThenTakesOver) {
  VoiceRig rig;
  ShadowPtr s{make_shadow()};
  long t = 0;
  int16_t out_l = 0, out_r = 0, hw_l = 0, hw_r = 0;
  float el = 0, er = 0;
  auto run_window = [&] {
    for (int i = 0; i < kWindowFrames; i++, t++) {
      rig.step(t);
      rig.expected(&el, &er);
      hw_l = (int16_t)(el / 2);  // the hardware mix is half the shadow's
      hw_r = (int16_t)(er / 2);
      dsp_shadow_process(s.p, rig.dsp.get(), hw_l, hw_r, &out_l, &out_r);
    }
  };
  ::testing::internal::CaptureStderr();
  run_window();
  run_window();
  EXPECT_FALSE(s.p->calibrated);
  EXPECT_EQ(s.p->gain, 1.0f);
  EXPECT_EQ(out_l, hw_l);  // not active: the hardware frame passes
  run_window();
  EXPECT_TRUE(s.p->calibrated);
  EXPECT_NEAR(s.p->gain, 0.5f, 0.01f);
  EXPECT_FALSE(s.p->active);
  run_window();  // now at about the hardware level: one good window activates
  EXPECT_TRUE(s.p->active);
  EXPECT_NEAR(out_l, el * s.p->gain, 1.0);
  EXPECT_NEAR(out_r, er * s.p->gain, 1.0);
  EXPECT_NEAR(out_l, hw_l, 80);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

TEST(ShadowMixer, DegradedLineOnceAndTheHardwareMixTakesOver) {
  VoiceRig rig;
  ShadowPtr s{make_shadow()};
  long t = 0;
  int16_t out_l = 0, out_r = 0, hw_l = 0, hw_r = 0;
  float el = 0, er = 0;
  auto run_window = [&](double hw_share) {
    for (int i = 0; i < kWindowFrames; i++, t++) {
      rig.step(t);
      rig.expected(&el, &er);
      hw_l = (int16_t)(el * hw_share);
      hw_r = (int16_t)(er * hw_share);
      dsp_shadow_process(s.p, rig.dsp.get(), hw_l, hw_r, &out_l, &out_r);
    }
  };
  ::testing::internal::CaptureStderr();
  run_window(1.0);
  EXPECT_TRUE(s.p->active);
  // Loud extremes clamp; others pass as the truncated shadow frame.
  EXPECT_EQ(out_l, (int16_t)std::trunc(el));
  run_window(1.0 / 6);
  run_window(1.0 / 6);
  EXPECT_TRUE(s.p->active);
  EXPECT_EQ(out_l, (int16_t)std::trunc(el));
  run_window(1.0 / 6);
  EXPECT_FALSE(s.p->active);
  EXPECT_EQ(out_l, hw_l);
  run_window(1.0 / 6);
  std::string err = ::testing::internal::GetCapturedStderr();
  std::regex line(
      "\\[audio\\] SNES S-DSP shadow DEGRADED: shadow/canon correlation (0\\.9\\d|1\\.00), level "
      "ratio [56]\\.\\d\\d \\(driver variant or unsupported feature\\)\n");
  EXPECT_TRUE(std::regex_match(err, line)) << err;
  EXPECT_EQ(s.p->pending[0], 0);
}

TEST(ShadowMixer, OutputIsClampedToSixteenBits) {
  VoiceRig rig;
  ShadowPtr s{make_shadow()};
  s.p->active = 1;
  DspVoice &v = rig.dsp->voice[0];
  for (int16_t &b : v.buf) b = 32767;
  v.envelope = 2047;
  for (int i = 1; i < 8; i++) rig.dsp->voice[i] = v;  // eight loud voices, no clamping inside
  int16_t l, r;
  dsp_shadow_process(s.p, rig.dsp.get(), 0, 0, &l, &r);
  EXPECT_EQ(l, 32767);
  EXPECT_EQ(r, -32768);
}

}  // namespace
