// The audio callback (priming, volume, blocks), the flush, the volume steps,
// the pacing wait and the per-thread lock depth, over a fake ring and clock.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "core/apu_clock.h"
#include "chips/apu/audio_lock.h"
#include "host/audio_out.h"
#include "host/config.h"

namespace {

uint32_t g_occupancy;
uint32_t g_read_pos;
uint64_t g_now;
int g_sleeps;
int g_produce_calls;
int g_underflows;
int16_t g_level = 10000;  // what the fake producer makes

bool fake_present() { return true; }
uint32_t fake_occupancy() { return g_occupancy; }
uint32_t fake_read_pos() { return g_read_pos; }
void fake_produce(int16_t *buf, int frames, int channels) {
  g_produce_calls++;
  for (int i = 0; i < frames * channels; i++) buf[i] = g_level;
}
void fake_underflow(uint32_t, uint32_t) { g_underflows++; }
uint64_t fake_now() { return g_now; }
// Moves the fake clock as well as counting; a wait limited by time would never end if g_now stood
// still.
void fake_sleep(uint32_t ms) {
  g_sleeps++;
  g_now += ms;
}

class AudioOut : public ::testing::Test {
 protected:
  void SetUp() override {
    g_occupancy = g_read_pos = 0;
    g_now = 1000;
    g_sleeps = g_produce_calls = g_underflows = 0;
    g_level = 10000;
    static const AudioOutSource src = {fake_present, fake_occupancy, fake_read_pos, fake_produce,
                                       fake_underflow, fake_now,      fake_sleep};
    audio_out_set_source(&src);
    audio_out_configure(48000);  // 800 frames per block
    g_config.volume = 100;
    audio_apply_volume();
    // The record belongs to the thread, not to the fixture, so a timeout left by an earlier case
    // could otherwise suppress a wait in this one.
    audio_thread_record()->pacing_timed_out = 0;
  }
  void TearDown() override {
    audio_set_guest_running(false);
    audio_set_deferred_callback(nullptr);
    audio_out_close();
    audio_out_set_source(nullptr);
  }
  // Asks for stereo 16-bit frames, 4 bytes each. The 0x5555 fill is neither silence nor the fake's
  // level, so a sample the callback leaves unwritten shows up in the checks.
  std::vector<int16_t> pull(int frames) {
    std::vector<int16_t> out((size_t)frames * 2, 0x5555);
    audio_callback(nullptr, (uint8_t *)out.data(), frames * 4);
    return out;
  }
};

TEST_F(AudioOut, FramesPerBlockFollowTheDeviceRate) {
  // A block is 534 frames at 32040 Hz, scaled to the device rate and rounded: 11025 * 534 / 32040
  // = 183.75 gives 184.
  struct {
    int rate, frames;
  } cases[] = {{32040, 534}, {44100, 735}, {48000, 800}, {11025, 184}};
  for (auto c : cases) {
    audio_out_configure(c.rate);
    EXPECT_EQ(audio_out_frames_per_block(), c.frames) << c.rate;
  }
}

TEST_F(AudioOut, SilenceUntilTheRingHoldsMoreThan2135Frames) {
  g_occupancy = 2135;
  auto a = pull(800);
  EXPECT_EQ(g_produce_calls, 0);
  // A silent block is reported through the underflow hook. The count stays at 1 later on, because
  // an empty ring after priming is not reported there.
  EXPECT_EQ(g_underflows, 1);
  EXPECT_FALSE(audio_out_primed());
  for (int16_t s : a) ASSERT_EQ(s, 0);

  g_occupancy = 2136;
  auto b = pull(800);
  EXPECT_EQ(g_produce_calls, 1);
  EXPECT_TRUE(audio_out_primed());
  for (int16_t s : b) ASSERT_EQ(s, 10000);

  // Once primed, a drained ring no longer stops production.
  g_occupancy = 0;
  pull(800);
  EXPECT_EQ(g_produce_calls, 2);
  EXPECT_EQ(g_underflows, 1);
}

TEST_F(AudioOut, FlushReturnsToTheWaitingState) {
  g_occupancy = 3000;
  pull(400);  // half a block handed out
  ASSERT_TRUE(audio_out_primed());
  audio_flush();
  EXPECT_FALSE(audio_out_primed());
  // Too low to prime, so silence must follow. Had the flush kept the 400 frames left of the
  // 800-frame block, they would come out as 10000.
  g_occupancy = 100;
  auto a = pull(400);
  EXPECT_EQ(g_produce_calls, 1) << "the rest of the old block is dropped and nothing is produced";
  for (int16_t s : a) ASSERT_EQ(s, 0);
}

TEST_F(AudioOut, VolumeScalesTheSamples) {
  // The scale is (volume * 128 + 50) / 100 in whole numbers, and a sample is multiplied by it and
  // divided by 128. Volume 1 gives 178 / 100 = 1, and 10000 / 128 gives 78.
  struct {
    int volume, scale;
    int16_t expect;
  } cases[] = {{100, 128, 10000}, {50, 64, 5000}, {1, 1, 78}, {0, 0, 0}};
  g_occupancy = 3000;
  for (auto c : cases) {
    g_config.volume = c.volume;
    audio_apply_volume();
    EXPECT_EQ(audio_volume_scale(), c.scale) << c.volume;
    auto out = pull(800);
    for (int16_t s : out) ASSERT_EQ(s, c.expect) << "volume " << c.volume;
  }
  g_level = -10000;
  g_config.volume = 50;
  audio_apply_volume();
  auto neg = pull(800);
  EXPECT_EQ(neg[0], -5000);
}

TEST_F(AudioOut, VolumeSettingIsClampedAndStepped) {
  g_config.volume = 250;
  audio_apply_volume();
  EXPECT_EQ(g_config.volume, 100);
  EXPECT_EQ(audio_volume_scale(), 128);

  // A step is 5 and stops at both ends: 3 goes to 0 and stays there, 98 goes to 100, and 100 goes
  // down to 95.
  g_config.volume = 3;
  g_config.dirty = 0;
  audio_volume_step(-1);
  audio_volume_step(-1);
  EXPECT_EQ(g_config.volume, 0) << "two steps down from 3 stop at 0";
  EXPECT_EQ(g_config.dirty, 1);
  EXPECT_EQ(audio_volume_scale(), 0);
  g_config.volume = 98;
  audio_volume_step(+1);
  EXPECT_EQ(g_config.volume, 100);
  audio_volume_step(-1);
  EXPECT_EQ(g_config.volume, 95);
  EXPECT_EQ(audio_volume_scale(), (95 * 128 + 50) / 100);
}

TEST_F(AudioOut, LargeRequestIsServedFromConsecutiveBlocks) {
  g_occupancy = 3000;
  // Each block gets its own level so the seams show.
  std::vector<int16_t> out(2000 * 2);
  int calls_before = g_produce_calls;
  // Static, because a lambda converts to a plain function pointer only if it captures nothing. The
  // separate assignment of 0 lets a repeated run start over.
  static int16_t level;
  level = 0;
  static const AudioOutSource src = {
      fake_present, fake_occupancy, fake_read_pos,
      [](int16_t *buf, int frames, int channels) {
        g_produce_calls++;
        level++;
        for (int i = 0; i < frames * channels; i++) buf[i] = level;
      },
      fake_underflow, fake_now, fake_sleep};
  audio_out_set_source(&src);
  audio_callback(nullptr, (uint8_t *)out.data(), (int)out.size() * 2);
  // 2000 frames take two whole blocks of 800 and 400 frames of a third. A sample's index is frame
  // * 2 + channel, so 799 * 2 + 1 is the last sample of the first block.
  EXPECT_EQ(g_produce_calls - calls_before, 3);
  EXPECT_EQ(out[0], 1);
  EXPECT_EQ(out[799 * 2 + 1], 1);
  EXPECT_EQ(out[800 * 2], 2);
  EXPECT_EQ(out[1600 * 2], 3);
  EXPECT_EQ(out[1999 * 2 + 1], 3);
  // The next request continues in the third block before a fourth is made.
  std::vector<int16_t> more(500 * 2);
  audio_callback(nullptr, (uint8_t *)more.data(), (int)more.size() * 2);
  EXPECT_EQ(more[0], 3);
  EXPECT_EQ(more[399 * 2 + 1], 3);
  EXPECT_EQ(more[400 * 2], 4);
}

TEST_F(AudioOut, PacingWaitsOnceThenNotUntilTheReadPositionMoves) {
  audio_set_deferred_callback(audio_pacing_wait);
  audio_set_guest_running(true);
  g_occupancy = 4097;
  g_read_pos = 77;

  audio_lock();
  audio_unlock();  // outermost release on the emulation thread
  EXPECT_EQ(g_sleeps, 250);
  EXPECT_EQ(g_now, 1250u);
  EXPECT_EQ(audio_thread_record()->pacing_timed_out, 1);
  // On giving up, the wait keeps the read position it saw. While that is still 77, later releases
  // skip the wait; at 78 they wait again.
  EXPECT_EQ(audio_thread_record()->dsp_counter_at_timeout, 77u);

  audio_lock();
  audio_unlock();
  EXPECT_EQ(g_sleeps, 250) << "playback does not drain the ring: no second wait";

  g_read_pos = 78;  // playback moved
  audio_lock();
  audio_unlock();
  EXPECT_EQ(g_sleeps, 500);

  g_occupancy = 4096;
  audio_lock();
  audio_unlock();
  EXPECT_EQ(g_sleeps, 500);
  EXPECT_EQ(audio_thread_record()->pacing_timed_out, 0);
}

TEST_F(AudioOut, PacingStopsWhenTheRingDrains) {
  audio_set_deferred_callback(audio_pacing_wait);
  audio_set_guest_running(true);
  g_occupancy = 6000;
  static const AudioOutSource src = {fake_present, fake_occupancy, fake_read_pos, fake_produce,
                                     fake_underflow, fake_now,
                                     [](uint32_t ms) {
                                       g_sleeps++;
                                       g_now += ms;
                                       g_occupancy -= 200;  // playback drains the ring
                                       g_read_pos += 200;
                                     }};
  audio_out_set_source(&src);
  audio_lock();
  audio_unlock();
  // Each sleep takes 200 frames. Nine leave 4200, still above 4096, and the tenth leaves 4000,
  // which ends the wait before it can time out.
  EXPECT_EQ(g_sleeps, 10);  // 6000 -> 4000
  EXPECT_EQ(audio_thread_record()->pacing_timed_out, 0);
}

TEST_F(AudioOut, OnlyTheOutermostReleaseOfAGuestFrameWaits) {
  audio_set_deferred_callback(audio_pacing_wait);
  g_occupancy = 5000;

  audio_lock();
  audio_unlock();
  EXPECT_EQ(g_sleeps, 0) << "no paced guest frame running";

  audio_set_guest_running(true);
  audio_lock();
  audio_lock();
  audio_lock();
  // The depth counts nested locks, and only the release that takes it from 1 to 0 runs the
  // deferred callback.
  EXPECT_EQ(audio_lock_depth(), 3);
  audio_unlock();
  audio_unlock();
  EXPECT_EQ(g_sleeps, 0) << "inner releases never wait";
  EXPECT_EQ(audio_lock_depth(), 1);
  audio_unlock();
  EXPECT_EQ(audio_lock_depth(), 0);
  EXPECT_EQ(g_sleeps, 250);

  // An extra release is ignored and keeps the depth at 0.
  audio_unlock();
  EXPECT_EQ(audio_lock_depth(), 0);
}

TEST_F(AudioOut, FlushOnAGuestThreadRunsTheDeferredWait) {
  audio_set_deferred_callback(audio_pacing_wait);
  audio_set_guest_running(true);
  g_occupancy = 5000;
  // The flush takes and releases the lock itself, and that release is the outermost one. The fake
  // ring stays at 5000, so the wait runs its full 250 ms.
  audio_flush();
  EXPECT_EQ(g_sleeps, 250);
}

TEST(AudioLock, DepthIsPerThreadAndTheMutexExcludesOtherThreads) {
  audio_lock();
  audio_lock();
  EXPECT_EQ(audio_lock_depth(), 2);
  // -1 means the thread has not run yet. It stores its depth before it tries the lock, so the
  // value arrives even while the lock holds it off.
  std::atomic<int> other_depth{-1};
  std::atomic<bool> other_locked{false};
  std::thread t([&] {
    other_depth = audio_lock_depth();
    audio_lock();
    other_locked = true;
    audio_unlock();
  });
  // The other thread has started (on a loaded machine that can take a
  // while), then has the time to take the lock if nothing held it off.
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (other_depth.load() == -1 && std::chrono::steady_clock::now() < limit) std::this_thread::yield();
  // A slow machine cannot make the check below fail, since other_locked stays false as long as the
  // lock excludes the thread. The pause gives a lock that does not exclude it time to show.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(other_depth.load(), 0);
  EXPECT_FALSE(other_locked.load()) << "the other thread waits while this one holds the lock";
  audio_unlock();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(other_locked.load()) << "one level is still held";
  audio_unlock();
  t.join();
  EXPECT_TRUE(other_locked.load());
  EXPECT_EQ(audio_lock_depth(), 0);
}

TEST(AudioLock, CallbackRetakesTheLockWhileHoldingTheMutex) {
  // The producer takes the audio lock inside the callback's locked section.
  audio_mutex_lock();
  audio_lock();
  // The raw mutex does not count towards the depth, so one audio_lock gives 1. The mutex has to be
  // recursive, or taking it again on the same thread would block.
  EXPECT_EQ(audio_lock_depth(), 1);
  audio_unlock();
  audio_mutex_unlock();
  EXPECT_EQ(audio_lock_depth(), 0);
}

}  // namespace
