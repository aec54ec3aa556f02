// The pacing wait against the machine: guest frames fill the S-DSP ring with
// nothing draining it; one 250 ms wait, then none until the ring's read
// position moves. The clock is fake, the ring and the frames are real.
#include <gtest/gtest.h>

#include "chips/apu/apu.h"
#include "chips/apu/dsp.h"
#include "core/apu_clock.h"
#include "core/frame.h"
#include "core/snes.h"
#include "chips/apu/audio_lock.h"
#include "host/audio_out.h"
#include "support/test_support.h"

namespace {

uint64_t g_now;
int g_sleeps;
uint64_t fake_now() { return g_now; }
void fake_sleep(uint32_t ms) {
  g_sleeps++;
  g_now += ms;
}

TEST(AudioMachine, PacingWaitOverTheRealRing) {
  const std::vector<uint8_t> rom = qmtest::read_file(qmtest::fixture_rom("hello_lorom"));
  ASSERT_FALSE(rom.empty());
  ASSERT_NE(SnesInit(rom.data(), (int32_t)rom.size()), nullptr);
  static const AudioOutSource src = {nullptr, nullptr, nullptr, nullptr, nullptr, fake_now, fake_sleep};
  audio_out_set_source(&src);
  audio_set_deferred_callback(audio_pacing_wait);
  Dsp *dsp = &g_snes->apu.dsp;
  // The sound unit runs from its first port access; this program never
  // touches it, so start its clock here.
  apu_enable_guest_clock();
  apu_rebase(&g_snes->apu, 0);

  // Not a paced guest frame: frames run without waiting however full the ring is.
  for (int i = 0; i < 10; i++) snes_run_frame(0);
  EXPECT_GT(dsp_ring_occupancy(dsp), kAudioPacingFrames);
  EXPECT_EQ(g_sleeps, 0);

  audio_set_guest_running(true);
  for (int i = 0; i < 10; i++) snes_run_frame(0);
  EXPECT_EQ(g_sleeps, 250) << "one wait of 250 ms, then skipped while playback does not move";
  EXPECT_EQ(audio_thread_record()->pacing_timed_out, 1);

  audio_lock();
  dsp_ring_consume(dsp, 64);  // playback took something
  audio_unlock();             // the outermost release waits again
  EXPECT_EQ(g_sleeps, 500);
  for (int i = 0; i < 3; i++) snes_run_frame(0);
  EXPECT_EQ(g_sleeps, 500);

  audio_lock();
  dsp_ring_consume(dsp, dsp_ring_occupancy(dsp));  // drained
  audio_unlock();
  EXPECT_EQ(audio_thread_record()->pacing_timed_out, 0);
  snes_run_frame(0);
  EXPECT_EQ(g_sleeps, 500);
  EXPECT_EQ(audio_lock_depth(), 0);

  audio_set_guest_running(false);
  audio_set_deferred_callback(nullptr);
  audio_out_set_source(nullptr);
}

}  // namespace
