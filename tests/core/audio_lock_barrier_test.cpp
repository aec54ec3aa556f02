// The audio lock's process-wide barrier: the platform's registration runs
// once, at the lock's first use and before its first section; the barrier
// itself runs once, when the first other thread wants the lock; a barrier set
// after the first use is not taken up. One case: the lock settles its
// barrier once per process.
#include <atomic>
#include <thread>

#include "chips/apu/audio_lock.h"
#include "support/test_support.h"

namespace {

std::atomic<int> g_registers{0}, g_barriers{0}, g_late{0};
std::atomic<int> g_depth_at_register{-1};

bool counting_register() {
  g_registers++;
  g_depth_at_register = audio_lock_depth();
  return true;
}
bool counting_barrier() {
  g_barriers++;
  return true;
}
bool late_hook() {
  g_late++;
  return true;
}

TEST(AudioLockBarrier, RegisteredAtTheFirstUseAndRunAtTheHandOver) {
  audio_lock_set_process_barrier(counting_register, counting_barrier);
  EXPECT_EQ(g_registers.load(), 0) << "nothing runs before the lock is used";
  audio_lock();
  EXPECT_EQ(g_registers.load(), 1);
  EXPECT_EQ(g_depth_at_register.load(), 0) << "registered before the first section";
  audio_unlock();
  audio_lock_set_process_barrier(late_hook, late_hook);
  for (int k = 0; k < 1000; k++) {
    audio_lock();
    audio_unlock();
  }
  EXPECT_EQ(g_barriers.load(), 0) << "the home thread alone needs no barrier";

  std::thread other([] {
    audio_mutex_lock();
    audio_lock();
    audio_unlock();
    audio_mutex_unlock();
  });
  other.join();
  EXPECT_EQ(g_barriers.load(), 1) << "the first other thread makes every thread pass one";
  std::thread third([] {
    audio_lock();
    audio_unlock();
  });
  third.join();
  audio_lock();
  audio_unlock();
  EXPECT_EQ(g_registers.load(), 1);
  EXPECT_EQ(g_barriers.load(), 1);
  EXPECT_EQ(g_late.load(), 0) << "a barrier set after the first use is not taken up";
  EXPECT_EQ(audio_lock_depth(), 0);
}

}  // namespace
