// The public SPC700 ROMs run headless through the whole machine (boot and
// frame driver, main CPU, APU ports, SPC700, S-DSP).
//
// PlayBRRSample, PlayNoise and Twinkle play sound through the S-DSP. Each run
// drains the output ring after every frame and checks: from the fourth frame
// on, every guest frame adds exactly 534 stereo frames; both channels carry
// sound; the samples of the first three seconds have the recorded CRC-32, and
// a second run gives the same.
//
// How the recorded sound was checked before its checksum was written down
// (by its numbers, over 0.25 s windows, the same measures the tests below
// keep):
// - Twinkle: the strongest frequency of each window steps 516, 781, 875, 781,
//   703, 656, 594 Hz: the tune's C C G G A A G, F F E E D D, with the fifth
//   (x1.51), sixth (x1.70), fourth (x1.36), third (x1.27) and second (x1.15)
//   above the first note, an even level (RMS about 900) in both channels.
// - PlayNoise: bursts with 8,000-9,900 zero crossings a second (a 32 kHz
//   stream of tones crosses at twice its frequency) and no DFT bin carrying a
//   noticeable share of the power, alternating with quieter low-rate parts.
// - PlayBRRSample: a steady level (RMS about 4,000) with 3,200-3,400 zero
//   crossings a second from 0.5 s on, the sample looping.
//
// CPUTest/SPC700/* run their SPC700 instruction cases one screen at a time
// (about a second each) and end on the last case's screen, which the
// screenshot shows. Here the last screen appears by frame 1,703 (AND, ORA;
// ADC, EOR, SBC by 1,580; DEC, INC by 843) and stays; the test compares
// frame 1,800.
#include <dirent.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "base/digest.h"
#include "chips/apu/dsp.h"
#include "core/frame.h"
#include "core/snes.h"
#include "support/headless.h"
#include "support/test_support.h"

namespace {

constexpr int kSampleRate = 32000;
constexpr int kFramesChecked = 180;  // three seconds of guest frames

struct Sound {
  std::vector<int16_t> left, right;
  std::vector<uint32_t> per_frame;
  uint32_t crc = 0;  // over interleaved L/R little-endian samples of the run
};

Sound play(const std::string &rom, int frames) {
  Sound s;
  std::string error;
  EXPECT_TRUE(qmtest::headless_boot_file(rom, {}, &error)) << error;
  if (!g_snes) return s;
  Dsp *dsp = &g_snes->apu.dsp;
  std::vector<uint8_t> bytes;
  for (int f = 0; f < frames; f++) {
    snes_run_frame(0);
    const uint32_t n = dsp_ring_occupancy(dsp);
    s.per_frame.push_back(n);
    for (uint32_t i = 0; i < n; i++) {
      int16_t l, r;
      dsp_ring_peek(dsp, i, &l, &r);
      s.left.push_back(l);
      s.right.push_back(r);
      for (int16_t v : {l, r}) {
        bytes.push_back((uint8_t)v);
        bytes.push_back((uint8_t)((uint16_t)v >> 8));
      }
    }
    dsp_ring_consume(dsp, n);
  }
  s.crc = digest_crc32(bytes.data(), bytes.size());
  return s;
}

double rms(const std::vector<int16_t> &v, size_t from, size_t n) {
  double sum = 0;
  for (size_t i = from; i < from + n; i++) sum += (double)v[i] * v[i];
  return std::sqrt(sum / (double)n);
}

int zero_crossings_per_second(const std::vector<int16_t> &v, size_t from, size_t n) {
  int zc = 0;
  for (size_t i = from + 1; i < from + n; i++) zc += (v[i] >= 0) != (v[i - 1] >= 0);
  return (int)((int64_t)zc * kSampleRate / (int64_t)n);
}

// Strongest DFT bin of 2,048 samples between 150 Hz and 3 kHz: its frequency
// and its share of the total power in that band.
struct Peak {
  double hz = 0, share = 0;
};
Peak strongest(const std::vector<int16_t> &v, size_t from) {
  constexpr int N = 2048;
  Peak p;
  double best = 0, total = 0;
  for (int k = 10; k < 192; k++) {
    double re = 0, im = 0;
    for (int i = 0; i < N; i++) {
      const double a = 2 * M_PI * k * i / N;
      re += v[from + i] * std::cos(a);
      im -= v[from + i] * std::sin(a);
    }
    const double m = re * re + im * im;
    total += m;
    if (m > best) {
      best = m;
      p.hz = k * (double)kSampleRate / N;
    }
  }
  p.share = total > 0 ? best / total : 0;
  return p;
}

struct SoundRom {
  const char *name;
  uint32_t crc;  // recorded after the checks described at the top
};

void PrintTo(const SoundRom &c, std::ostream *os) { *os << c.name; }

class PublicSoundRom : public testing::TestWithParam<SoundRom> {};

TEST_P(PublicSoundRom, PlaysNonSilentStereoAt534FramesPerFrame) {
  QM_REQUIRE_SHARED(shared);
  const SoundRom &c = GetParam();
  const std::string rom = shared + "/testdata/roms/SPC700/" + c.name + "/" + c.name + ".sfc";
  const Sound s = play(rom, kFramesChecked);
  ASSERT_EQ(s.per_frame.size(), (size_t)kFramesChecked);
  // The first frames are short while the clocks line up after boot.
  for (int f = 4; f < kFramesChecked; f++) ASSERT_EQ(s.per_frame[f], 534u) << c.name << " frame " << f;
  const size_t one_second = kSampleRate;
  ASSERT_GE(s.left.size(), 2 * one_second);
  EXPECT_GT(rms(s.left, one_second, one_second), 200) << c.name;
  EXPECT_GT(rms(s.right, one_second, one_second), 200) << c.name;
  EXPECT_EQ(s.crc, c.crc) << c.name << ": CRC-32 of the first " << kFramesChecked << " frames is " << std::hex
                          << s.crc;
  const Sound again = play(rom, kFramesChecked);
  EXPECT_EQ(again.crc, s.crc) << c.name << ": a second run sounds different";
}

INSTANTIATE_TEST_SUITE_P(Roms, PublicSoundRom,
                         testing::Values(SoundRom{"PlayBRRSample", 0xE1A2D02Fu}, SoundRom{"PlayNoise", 0x41B1D3DFu},
                                         SoundRom{"Twinkle", 0x03AC308Fu}),
                         [](const testing::TestParamInfo<SoundRom> &info) { return std::string(info.param.name); });

TEST(PublicSoundRoms, TwinklePlaysTheTune) {
  QM_REQUIRE_SHARED(shared);
  const Sound s = play(shared + "/testdata/roms/SPC700/Twinkle/Twinkle.sfc", 170);
  ASSERT_GE(s.left.size(), (size_t)(2.6 * kSampleRate));
  // Windows at 0.5, 1.0, 1.5 and 2.5 s: C, G, A, F (4:6 fifth, 6:10 sixth,
  // 3:4 fourth above C), each clearly the strongest bin.
  const double times[] = {0.5, 1.0, 1.5, 2.5};
  const double ratio[] = {1.0, 1.5, 1.68, 1.335};
  Peak first;
  for (int i = 0; i < 4; i++) {
    const Peak p = strongest(s.left, (size_t)(times[i] * kSampleRate));
    if (i == 0) first = p;
    EXPECT_GT(p.share, 0.2) << "t=" << times[i];
    EXPECT_NEAR(p.hz / first.hz, ratio[i], 0.05) << "t=" << times[i] << " peak " << p.hz << " Hz";
  }
  EXPECT_NEAR(first.hz, 516, 20);
}

TEST(PublicSoundRoms, PlayNoiseIsBroadband) {
  QM_REQUIRE_SHARED(shared);
  const Sound s = play(shared + "/testdata/roms/SPC700/PlayNoise/PlayNoise.sfc", 90);
  ASSERT_GE(s.left.size(), (size_t)(1.3 * kSampleRate));
  // 1.0-1.25 s is a loud noise burst.
  const size_t at = kSampleRate;
  EXPECT_GT(rms(s.left, at, kSampleRate / 4), 2000);
  EXPECT_GT(zero_crossings_per_second(s.left, at, kSampleRate / 4), 6000);
  EXPECT_LT(strongest(s.left, at).share, 0.05);
}

constexpr int kSpcTestFrames = 1800;

std::vector<std::string> spc_test_names() {
  std::vector<std::string> names = qmtest::list_folder(qmtest::shared_dir() + "/testdata/roms/CPUTest/SPC700");
  if (names.empty()) names.push_back("none");
  return names;
}

class PublicSpcCpuRom : public testing::TestWithParam<std::string> {};

TEST_P(PublicSpcCpuRom, LastResultScreenMatchesScreenshot) {
  QM_REQUIRE_SHARED(shared);
  const std::string name = GetParam();
  if (name == "none") FAIL() << "no SPC700 test ROMs in " << shared << "/testdata/roms/CPUTest/SPC700";
  const std::string base = shared + "/testdata/roms/CPUTest/SPC700/" + name + "/SPC700" + name;
  qmtest::Image ref;
  ASSERT_TRUE(qmtest::read_image(base + ".png", &ref));
  ASSERT_EQ(ref.width, 256);
  ASSERT_GE(ref.height, 224);
  std::string error;
  ASSERT_TRUE(qmtest::headless_boot_file(base + ".sfc", {}, &error)) << error;
  qmtest::headless_run(kSpcTestFrames);
  const uint32_t *px = qmtest::headless_render();
  const qmtest::FrameDiff d = qmtest::compare_frame(px, qmtest::kHeadlessWidth, ref, ref.height - 224, 224);
  EXPECT_EQ(d.differing, 0) << "SPC700" << name << " at frame " << kSpcTestFrames << ": " << d.describe();
}

INSTANTIATE_TEST_SUITE_P(Roms, PublicSpcCpuRom, testing::ValuesIn(spc_test_names()),
                         [](const testing::TestParamInfo<std::string> &info) { return info.param; });

}  // namespace
