// A sound program uploaded by a fixture ROM through the boot ROM's handshake,
// played through the whole machine: a direct-GAIN instrument whose ADSR was
// never written, pitch-modulated by a voice that starts a second later, with
// echo over the top half of audio RAM.
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "chips/apu/dsp.h"
#include "core/frame.h"
#include "core/snes.h"
#include "support/headless.h"
#include "support/test_support.h"

namespace {

constexpr int kSampleRate = 32000;

double rms(const std::vector<int16_t> &v, size_t from, size_t n) {
  double sum = 0;
  for (size_t i = from; i < from + n && i < v.size(); i++) sum += (double)v[i] * v[i];
  return std::sqrt(sum / (double)n);
}

TEST(SoundRom, DirectGainInstrumentWithPitchModulationAndEchoSounds) {
  std::string error;
  ASSERT_TRUE(qmtest::headless_boot_file(qmtest::fixture_rom("sound_pmon_echo"), {}, &error)) << error;
  Dsp *dsp = &g_snes->apu.dsp;
  std::vector<int16_t> left, right;
  // Frame at which the sound program reported its first key-on and the
  // second one (port 0 = 1, then 2).
  int first_kon = -1, second_kon = -1;
  for (int f = 0; f < 60 * 4; f++) {
    snes_run_frame(0);
    const uint32_t n = dsp_ring_occupancy(dsp);
    for (uint32_t i = 0; i < n; i++) {
      int16_t l, r;
      dsp_ring_peek(dsp, i, &l, &r);
      left.push_back(l);
      right.push_back(r);
    }
    dsp_ring_consume(dsp, n);
    if (first_kon < 0 && g_ram[0x40] == 1) first_kon = (int)left.size();
    if (second_kon < 0 && g_ram[0x40] == 2) second_kon = (int)left.size();
  }
  ASSERT_EQ(g_ram[0x42], 0x5A) << "the upload did not finish";
  ASSERT_GE(first_kon, 0) << "the sound program did not run";
  ASSERT_GT(second_kon, first_kon) << "the sound program's second key-on was not reached";
  // About a second between the two key-ons (32 ticks of timer 0 at 32 Hz).
  EXPECT_NEAR(second_kon - first_kon, kSampleRate, kSampleRate / 10);

  // The upload arrived whole: the directory and the samples below the echo
  // buffer are intact.
  const uint8_t *aram = g_snes->apu.ram;
  const uint8_t dir[8] = {0x00, 0x04, 0x00, 0x04, 0x10, 0x04, 0x10, 0x04};
  EXPECT_EQ(std::memcmp(aram + 0x300, dir, sizeof dir), 0);
  EXPECT_EQ(aram[0x400], 0xC3);
  EXPECT_EQ(aram[0x419], 0xC3);

  // Voice 1 sounds while voice 0 is silent (modulating by nothing), and
  // after voice 0 starts modulating its pitch.
  const size_t quarter = kSampleRate / 4;
  EXPECT_GT(rms(left, first_kon + quarter, quarter * 2), 1000.0);
  EXPECT_GT(rms(right, first_kon + quarter, quarter * 2), 1000.0);
  EXPECT_GT(rms(left, second_kon + quarter, quarter * 2), 1000.0);
  EXPECT_GT(rms(right, second_kon + quarter, quarter * 2), 1000.0);

  // Echo runs over the whole buffer, EDL 15 x 2 KiB from $8800 up to the top
  // of audio RAM: its last frame ($FFFC-$FFFF) carries the echo feedback.
  bool top_written = false;
  for (int a = 0xFF00; a < 0x10000; a++) top_written |= aram[a] != 0;
  EXPECT_TRUE(top_written) << "no echo data at the top of audio RAM";
  EXPECT_EQ(dsp->echo_length, 15 * 512);
}

}  // namespace
