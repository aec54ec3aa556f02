// The audio lock without a process-wide barrier (the registration says
// there is none): the barrier is never called, the home thread fences its
// mutex-free sections, and the hand-over under load still lets one thread in
// at a time. One case: the lock settles its barrier once per process.
#include <atomic>
#include <thread>

#include "chips/apu/audio_lock.h"
#include "support/test_support.h"

namespace {

std::atomic<int> g_registers{0}, g_barriers{0};
std::atomic<int> g_inside{0}, g_overlaps{0};
uint64_t g_counter;  // guarded by the audio lock alone

bool refusing_register() {
  g_registers++;
  return false;
}
bool counting_barrier() {
  g_barriers++;
  return true;
}

void section() {
  if (g_inside.fetch_add(1, std::memory_order_relaxed) != 0) g_overlaps++;
  g_counter++;
  g_inside.fetch_sub(1, std::memory_order_relaxed);
}

TEST(AudioLockFallback, HandOverWithoutTheProcessBarrier) {
  audio_lock_set_process_barrier(refusing_register, counting_barrier);
  g_counter = 0;
  constexpr int kHome = 500000, kOther = 50000;
  std::thread other;
  for (int k = 0; k < kHome; k++) {
    audio_lock();
    section();
    audio_unlock();
    if (k == 1000)
      other = std::thread([] {
        for (int i = 0; i < kOther; i++) {
          audio_mutex_lock();
          section();
          audio_mutex_unlock();
        }
      });
  }
  other.join();
  EXPECT_EQ(g_overlaps.load(), 0);
  EXPECT_EQ(g_counter, (uint64_t)kHome + kOther);
  EXPECT_EQ(g_registers.load(), 1);
  EXPECT_EQ(g_barriers.load(), 0) << "a refused registration leaves the barrier unused";
}

}  // namespace
