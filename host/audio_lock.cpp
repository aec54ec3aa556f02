#include "host/audio_lock.h"

#include <mutex>

#include "core/apu_clock.h"

// Each thread counts its own levels (audio_lock's depth and the callback's
// mutex-only levels) and acts only on its outermost one, so a plain mutex
// serves the nested use.
//
// The first thread to use the lock (the emulation thread, in the desktop
// program) is its home thread: while no other thread has ever wanted the
// lock, it enters without the mutex and only marks itself inside, so a run
// without an audio thread takes no mutex at all. The first other thread to
// want it announces itself, makes every thread pass a full memory barrier
// (the kernel's process-wide barrier where there is one, so that the home
// thread's side needs none), takes the mutex and waits for a section the
// home thread entered without it to end; from then on the home thread takes
// the mutex like everyone else.
#include <atomic>
#include <thread>

#if defined(__linux__)
#include <linux/membarrier.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace {

// A plain (constant-initialised) mutex, usable before main.
std::mutex g_mutex;

std::atomic<int> g_home_claimed{0};  // 1 once a thread is the home thread
std::atomic<int> g_shared{0};        // 1 once another thread has wanted the lock
std::atomic<int> g_home_inside{0};   // the home thread holds a level without the mutex
// The process-wide barrier is available (registered once, before the home
// thread's first mutex-free section); without it the home thread fences.
bool g_process_barrier = false;
std::once_flag g_barrier_once;

void setup_barrier() {
#if defined(__linux__) && defined(__NR_membarrier)
  g_process_barrier = syscall(__NR_membarrier, MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED, 0, 0) == 0;
#endif
}

void process_barrier() {
#if defined(__linux__) && defined(__NR_membarrier)
  if (g_process_barrier && syscall(__NR_membarrier, MEMBARRIER_CMD_PRIVATE_EXPEDITED, 0, 0) == 0) return;
#endif
  std::atomic_thread_fence(std::memory_order_seq_cst);
}

enum : uint8_t { kRoleUnknown, kRoleHome, kRoleOther };

struct ThreadLock {
  AudioThreadRecord record;
  int mutex_levels;  // audio_mutex_lock levels held
  uint8_t role;
  uint8_t free_entry;  // the outermost level was entered without the mutex
};
thread_local ThreadLock t_lock = {{0, 0, 0, 0}, 0, kRoleUnknown, 0};

// The home thread's outermost level: without the mutex while no other
// thread has wanted the lock, else with it.
inline void acquire_home(ThreadLock &t) {
  if (!g_shared.load(std::memory_order_relaxed)) {
    g_home_inside.store(1, std::memory_order_relaxed);
    if (g_process_barrier)
      std::atomic_signal_fence(std::memory_order_seq_cst);
    else
      std::atomic_thread_fence(std::memory_order_seq_cst);
    if (!g_shared.load(std::memory_order_relaxed)) {
      t.free_entry = 1;
      return;
    }
    g_home_inside.store(0, std::memory_order_release);
  }
  g_mutex.lock();
}

__attribute__((noinline)) void acquire_outermost(ThreadLock &t) {
  if (t.role == kRoleUnknown) {
    std::call_once(g_barrier_once, setup_barrier);
    int expected = 0;
    t.role = g_home_claimed.compare_exchange_strong(expected, 1) ? kRoleHome : kRoleOther;
  }
  if (t.role == kRoleHome) {
    acquire_home(t);
    return;
  }
  if (!g_shared.load(std::memory_order_acquire)) {
    g_shared.store(1, std::memory_order_seq_cst);
    process_barrier();
  }
  g_mutex.lock();
  while (g_home_inside.load(std::memory_order_acquire)) std::this_thread::yield();
}

inline void release_outermost(ThreadLock &t) {
  if (t.free_entry) {
    t.free_entry = 0;
    g_home_inside.store(0, std::memory_order_release);
    return;
  }
  g_mutex.unlock();
}

}  // namespace

void audio_lock() {
  ThreadLock &t = t_lock;
  if (t.record.depth + t.mutex_levels == 0) {
    if (t.role == kRoleHome)
      acquire_home(t);
    else
      acquire_outermost(t);
  }
  t.record.depth++;
}

void audio_unlock() {
  ThreadLock &t = t_lock;
  if (t.record.depth <= 0) return;  // unbalanced release: nothing to give back
  t.record.depth--;
  if (t.record.depth + t.mutex_levels == 0) release_outermost(t);
  if (t.record.depth == 0 && t.record.guest_running) audio_run_deferred_callback();
}

int audio_lock_depth() { return t_lock.record.depth; }

AudioThreadRecord *audio_thread_record() { return &t_lock.record; }

void audio_set_guest_running(bool running) { t_lock.record.guest_running = running ? 1 : 0; }

void audio_mutex_lock() {
  ThreadLock &t = t_lock;
  if (t.record.depth + t.mutex_levels == 0) acquire_outermost(t);
  t.mutex_levels++;
}

void audio_mutex_unlock() {
  ThreadLock &t = t_lock;
  if (t.mutex_levels <= 0) return;
  t.mutex_levels--;
  if (t.record.depth + t.mutex_levels == 0) release_outermost(t);
}
