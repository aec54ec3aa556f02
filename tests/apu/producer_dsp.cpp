// audio_produce over the machine's real S-DSP ring, with the MSU-1 track
// added on top.
#include <cstdlib>
#include <string>
#include <vector>

#include "chips/apu/apu.h"
#include "chips/apu/audio_producer.h"
#include "chips/apu/audio_stats.h"
#include "chips/apu/msu1.h"
#include "core/cpu_state.h"
#include "core/snes.h"
#include "chips/apu/audio_lock.h"
#include "support/test_support.h"

namespace {

// Ring contents are planted directly in the machine's S-DSP, then audio_produce is called and its
// output checked against exact values. It reaches the machine through the global g_snes, which the
// fixture sets and clears. The resampler, statistics, output rate and MSU-1 are global too, so
// they are set to a known state before each test.
class ProducerDsp : public ::testing::Test {
 protected:
  void SetUp() override {
    msu1_init(nullptr);
    audio_stats_reset_for_test();
    audio_resampler_state() = AudioResampler{};
    audio_set_output_rate(44100.0);
    machine = snes_create(g_ram);
    ASSERT_NE(machine, nullptr);
    g_snes = machine;
  }
  void TearDown() override {
    msu1_init(nullptr);
    // Cleared before the machine is destroyed so that the global never points at freed memory.
    g_snes = nullptr;
    snes_destroy(machine);
    audio_set_output_rate(32040.0);
  }
  void fill_ring(uint32_t frames, int16_t l, int16_t r) {
    Dsp &d = machine->apu.dsp;
    for (uint32_t i = 0; i < frames; i++) {
      // ring_write is a running frame count, reduced to a slot only when indexing.
      uint32_t at = (d.ring_write + i) % DSP_RING_FRAMES;
      d.ring[at][0] = l;
      d.ring[at][1] = r;
    }
    d.ring_write += frames;
  }
  Snes *machine = nullptr;
};

TEST_F(ProducerDsp, DrainsTheRingAndAddsTheMsu1Track) {
  std::string dir = qmtest::make_temp_dir("producer_msu1");
  std::vector<uint8_t> track;
  for (int i = 0; i < 4000; i++) {
    int16_t l = 500, r = -700;
    track.insert(track.end(), {(uint8_t)l, (uint8_t)(l >> 8), (uint8_t)r, (uint8_t)((uint16_t)r >> 8)});
  }
  qmtest::write_file(dir + "/song-1.pcm", track.data(), track.size());
  ::testing::internal::CaptureStdout();
  msu1_init((dir + "/song").c_str());
  ::testing::internal::GetCapturedStdout();
  msu1_write(0x2004, 1);
  msu1_write(0x2005, 0);
  msu1_write(0x2007, 1);

  fill_ring(3000, 1000, 2000);
  const int n = 735;
  // The non-zero fill shows that audio_produce overwrites the buffer before the track is added.
  std::vector<int16_t> out(2 * n, 0x1111);
  audio_produce(out.data(), n, 2);
  EXPECT_EQ(audio_lock_depth(), 0);
  for (int i = 0; i < n; i++) {
    // Ring audio fades in over 64 frames while the track is at full level from the start. At frame
    // 32 the left sample is 500 + 500 = 1000.
    int k = i < 64 ? i : 64;
    ASSERT_EQ(out[2 * i], 1000 * k / 64 + 500) << i;
    ASSERT_EQ(out[2 * i + 1], 2000 * k / 64 - 700) << i;
  }
  // The ring was consumed through the S-DSP, which reports to the statistics.
  const Dsp &d = machine->apu.dsp;
  EXPECT_GT(d.ring_read, 500u);
  EXPECT_EQ(audio_stats().consumed, (uint64_t)d.ring_read);
  EXPECT_EQ(audio_stats().consume_calls, 1u);
}

TEST_F(ProducerDsp, PrimingGivesSilenceAndWithoutAMachineToo) {
  // 2,135 frames are still too few to start playback, so silence is written and nothing is
  // consumed; the 3,000 above are enough.
  fill_ring(2135, 1000, 1000);
  std::vector<int16_t> out(2 * 100, 0x2222);
  audio_produce(out.data(), 100, 2);
  for (int16_t s : out) EXPECT_EQ(s, 0);
  EXPECT_EQ(machine->apu.dsp.ring_read, 0u);
  EXPECT_EQ(audio_stats().priming, 1u);

  g_snes = nullptr;
  std::vector<int16_t> none(2 * 100, 0x3333);
  audio_produce(none.data(), 100, 2);
  for (int16_t s : none) EXPECT_EQ(s, 0);
  g_snes = machine;
}

TEST_F(ProducerDsp, RunsUnderTheCallersLock) {
  fill_ring(4000, -300, 300);
  audio_lock();  // the host callback holds the mutex around its refill
  std::vector<int16_t> out(2 * 200, 0);
  audio_produce(out.data(), 200, 2);
  // Still the caller's single lock: audio_produce neither releases it nor leaves one of its own.
  EXPECT_EQ(audio_lock_depth(), 1);
  audio_unlock();
  // Frame 199 lies past the 64-frame fade, so it has the full level.
  EXPECT_EQ(out[2 * 199], -300);
  EXPECT_EQ(out[2 * 199 + 1], 300);
}

}  // namespace
