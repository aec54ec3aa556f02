// The audio lock under load: the first thread to use it runs without the
// mutex until another thread wants it, and the hand-over must never let two
// threads in at once, whichever level (audio_lock or the callback's
// mutex-only level) each holds. The lock has the platform's process-wide
// barrier, as in the desktop program.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "chips/apu/audio_lock.h"
#include "platform/process_barrier.h"
#include "support/program_run.h"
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

// The thread's state letter ('R' running, 'S' asleep in the kernel...) and
// the CPU time it has had, in clock ticks; false once it is gone.
bool thread_status(pid_t tid, char *state, long *ticks) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/self/task/%d/stat", (int)tid);
  std::FILE *f = std::fopen(path, "r");
  if (!f) return false;
  char line[1024] = "";
  const bool got = std::fgets(line, sizeof line, f) != nullptr;
  std::fclose(f);
  const char *p = got ? std::strrchr(line, ')') : nullptr;  // after the thread's name
  unsigned long user = 0, system = 0;
  if (!p || std::sscanf(p + 2, "%c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", state, &user, &system) != 3)
    return false;
  *ticks = (long)(user + system);
  return true;
}

// Whether a sleeping thread sleeps on a futex (a mutex), as far as the
// system tells: true when it does not say where threads sleep.
bool asleep_on_a_mutex(pid_t tid) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/self/task/%d/wchan", (int)tid);
  std::FILE *f = std::fopen(path, "r");
  if (!f) return true;
  char where[128] = "";
  const bool got = std::fgets(where, sizeof where, f) != nullptr;
  std::fclose(f);
  return !got || std::strcmp(where, "0") == 0 || std::strstr(where, "futex") != nullptr;
}

TEST(AudioLockLoad, MutexOnlyLevelOnTheHomeThreadKeepsOthersOut) {
  audio_lock();  // this thread is the first user
  audio_unlock();
  audio_mutex_lock();
  std::atomic<bool> entered{false};
  std::atomic<pid_t> tid{0};
  std::thread other([&] {
    tid = gettid();
    audio_lock();
    entered = true;
    audio_unlock();
  });
  // The other thread has asked for the lock and waits in it: asleep on the
  // mutex, or (the hand-over from the home thread's mutex-free level)
  // spinning for a few ticks of its own CPU time, however loaded the
  // machine is. Done at once when it got in.
  auto waiting = [&] {
    long start = -1;
    return qmtest::wait_until(
        [&] {
          if (entered.load()) return true;
          if (!tid.load() || !audio_lock_shared.load()) return false;
          char state = 0;
          long ticks = 0;
          if (!thread_status(tid.load(), &state, &ticks)) return true;  // gone: it got in
          if (start < 0) start = ticks;
          return (state == 'S' && asleep_on_a_mutex(tid.load())) || ticks >= start + 3;
        },
        120);
  };
  EXPECT_TRUE(waiting());
  EXPECT_FALSE(entered.load()) << "the other thread waits for the mutex-only level";
  audio_lock();  // nested on top of it
  audio_unlock();
  EXPECT_TRUE(waiting());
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
