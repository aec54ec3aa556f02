// The audio lock under load: the first thread to use it runs without the
// mutex until another thread wants it, and the hand-over must never let two
// threads in at once, whichever level (audio_lock or the callback's
// mutex-only level) each holds. The lock has the platform's process-wide
// barrier, as in the desktop program.
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "chips/apu/audio_lock.h"
#include "platform/process_barrier.h"
#include "support/test_support.h"

namespace {

// Before the first use, as the desktop program's start-up does.
const bool kBarrierSet =
    (audio_lock_set_process_barrier(platform_process_barrier_register, platform_process_barrier), true);

std::atomic<int> g_inside{0};
std::atomic<int> g_overlaps{0};
uint64_t g_counter;  // guarded by the audio lock alone

void section() {
  if (g_inside.fetch_add(1, std::memory_order_relaxed) != 0) g_overlaps++;
  g_counter++;
  g_inside.fetch_sub(1, std::memory_order_relaxed);
}

void callback_shaped(int rounds) {
  for (int k = 0; k < rounds; k++) {
    audio_mutex_lock();
    section();
    audio_lock();  // the producer takes the lock inside the callback's section
    section();
    audio_unlock();
    audio_mutex_unlock();
  }
}

TEST(AudioLockLoad, HomeThreadHandsOverWhileBusy) {
  g_counter = 0;
  constexpr int kHome = 2000000, kOther = 100000;
  std::thread other;
  for (int k = 0; k < kHome; k++) {
    audio_lock();
    section();
    if (k % 3 == 0) {  // nested levels as the APU glue takes them
      audio_lock();
      section();
      audio_unlock();
    }
    audio_unlock();
    if (k == 1000) other = std::thread(callback_shaped, kOther);
  }
  other.join();
  const uint64_t nested = (kHome + 2) / 3;
  EXPECT_EQ(g_overlaps.load(), 0);
  EXPECT_EQ(g_counter, (uint64_t)kHome + nested + 2ull * kOther);
  EXPECT_EQ(audio_lock_depth(), 0);
}

TEST(AudioLockLoad, MutexOnlyLevelOnTheHomeThreadKeepsOthersOut) {
  audio_lock();  // this thread is the first user
  audio_unlock();
  audio_mutex_lock();
  std::atomic<bool> entered{false};
  std::thread other([&] {
    audio_lock();
    entered = true;
    audio_unlock();
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(entered.load()) << "the other thread waits for the mutex-only level";
  audio_lock();  // nested on top of it
  audio_unlock();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(entered.load());
  audio_mutex_unlock();
  other.join();
  EXPECT_TRUE(entered.load());
  // After the hand-over this thread takes the mutex like any other.
  audio_lock();
  section();
  audio_unlock();
  EXPECT_EQ(audio_lock_depth(), 0);
}

TEST(AudioLockLoad, ThreadsStartingTogether) {
  g_counter = 0;
  constexpr int kThreads = 4, kRounds = 200000;
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; i++)
    threads.emplace_back([&, i] {
      while (!go.load()) {
      }
      for (int k = 0; k < kRounds; k++) {
        if (i & 1) {
          audio_mutex_lock();
          section();
          audio_mutex_unlock();
        } else {
          audio_lock();
          section();
          audio_unlock();
        }
      }
    });
  go = true;
  for (std::thread &t : threads) t.join();
  EXPECT_EQ(g_overlaps.load(), 0);
  EXPECT_EQ(g_counter, (uint64_t)kThreads * kRounds);
}

}  // namespace
