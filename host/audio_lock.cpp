#include "host/audio_lock.h"

#include <linux/membarrier.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "core/apu_clock.h"

// Each thread counts its own levels (audio_lock's depth and the callback's
// mutex-only levels) and takes the shared lock only for its outermost one.
//
// The emulation takes and drops the lock around every small APU catch-up,
// often with no other thread ever touching it (headless runs, benchmarks,
// before the audio device opens). So the first thread to take it, the home
// thread, is let in without any atomic read-modify-write for as long as it is
// the only user: it marks itself busy and checks that it still may. The first
// other thread to want the lock ends that for good: it announces the change,
// forces a memory barrier on every thread of the process (membarrier), waits
// until the home thread is no longer busy and only then takes the mutex;
// from then on the home thread takes the mutex too. The barrier orders the
// home thread's "busy" store before its re-check without costing the home
// thread a fence of its own. Where membarrier is not available every thread
// takes the mutex from the start.
namespace {

// A plain (constant-initialised) mutex: each thread takes it once, for its
// outermost level.
std::mutex g_mutex;
std::mutex g_revoke_mutex;  // serialises the one change of mode

enum : int { kModeUnset = 0, kModeSolo = 1, kModeRevoking = 2, kModeShared = 3 };
std::atomic<int> g_mode{kModeUnset};
std::atomic<int> g_home_busy{0};  // written by the home thread only
std::atomic<bool> g_home_taken{false};
std::once_flag g_mode_once;

struct ThreadLock {
  AudioThreadRecord record;
  int mutex_levels;  // audio_mutex_lock levels held
  int8_t home;       // -1 not decided yet, 0 no, 1 the home thread
  uint8_t solo;      // the outermost level held was taken without the mutex
};
thread_local ThreadLock t_lock = {{0, 0, 0, 0}, 0, -1, 0};

long membarrier(int cmd) { return syscall(__NR_membarrier, cmd, 0, 0); }

void decide_mode() {
  const long cmds = membarrier(MEMBARRIER_CMD_QUERY);
  const bool usable = cmds > 0 && (cmds & MEMBARRIER_CMD_PRIVATE_EXPEDITED) &&
                      membarrier(MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED) == 0;
  int expected = kModeUnset;
  g_mode.compare_exchange_strong(expected, usable ? kModeSolo : kModeShared);
}

// Ends the home thread's solo use: after this every thread takes the mutex.
void end_solo() {
  std::lock_guard<std::mutex> guard(g_revoke_mutex);
  if (g_mode.load(std::memory_order_acquire) == kModeShared) return;
  g_mode.store(kModeRevoking, std::memory_order_seq_cst);
  // Either the home thread's "busy" store is visible after this barrier, or
  // its following re-check sees the new mode. The barrier cannot fail once
  // registered; should it all the same, a pause far longer than any store
  // stays buffered stands in for it.
  if (membarrier(MEMBARRIER_CMD_PRIVATE_EXPEDITED) != 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  while (g_home_busy.load(std::memory_order_acquire) != 0) std::this_thread::yield();
  g_mode.store(kModeShared, std::memory_order_release);
}

void take_slow(ThreadLock &t) {
  if (t.home < 0) {
    bool expected = false;
    t.home = g_home_taken.compare_exchange_strong(expected, true) ? 1 : 0;
  }
  if (g_mode.load(std::memory_order_acquire) == kModeUnset) std::call_once(g_mode_once, decide_mode);
  if (t.home > 0) {
    if (g_mode.load(std::memory_order_relaxed) == kModeSolo) {
      g_home_busy.store(1, std::memory_order_relaxed);
      std::atomic_signal_fence(std::memory_order_seq_cst);
      if (g_mode.load(std::memory_order_relaxed) == kModeSolo) {
        t.solo = 1;
        return;
      }
      g_home_busy.store(0, std::memory_order_release);
    }
  } else if (g_mode.load(std::memory_order_acquire) != kModeShared) {
    end_solo();
  }
  g_mutex.lock();
  t.solo = 0;
}

// The outermost level of this thread.
inline void take(ThreadLock &t) {
  if (t.home > 0 && g_mode.load(std::memory_order_relaxed) == kModeSolo) {
    g_home_busy.store(1, std::memory_order_relaxed);
    std::atomic_signal_fence(std::memory_order_seq_cst);  // the barrier comes from end_solo
    if (g_mode.load(std::memory_order_relaxed) == kModeSolo) {
      t.solo = 1;
      return;
    }
    g_home_busy.store(0, std::memory_order_release);
  }
  take_slow(t);
}

inline void give(ThreadLock &t) {
  if (t.solo) {
    t.solo = 0;
    g_home_busy.store(0, std::memory_order_release);
  } else {
    g_mutex.unlock();
  }
}

}  // namespace

void audio_lock() {
  ThreadLock &t = t_lock;
  if (t.record.depth + t.mutex_levels == 0) take(t);
  t.record.depth++;
}

void audio_unlock() {
  ThreadLock &t = t_lock;
  if (t.record.depth <= 0) return;  // unbalanced release: nothing to give back
  t.record.depth--;
  if (t.record.depth + t.mutex_levels == 0) give(t);
  if (t.record.depth == 0 && t.record.guest_running) audio_run_deferred_callback();
}

int audio_lock_depth() { return t_lock.record.depth; }

AudioThreadRecord *audio_thread_record() { return &t_lock.record; }

void audio_set_guest_running(bool running) { t_lock.record.guest_running = running ? 1 : 0; }

void audio_mutex_lock() {
  ThreadLock &t = t_lock;
  if (t.record.depth + t.mutex_levels == 0) take(t);
  t.mutex_levels++;
}

void audio_mutex_unlock() {
  ThreadLock &t = t_lock;
  if (t.mutex_levels <= 0) return;
  t.mutex_levels--;
  if (t.record.depth + t.mutex_levels == 0) give(t);
}
