#include "chips/apu/audio_lock.h"

#include <mutex>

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
// the mutex like everyone else. The process-wide barrier is the platform's
// (audio_lock_set_process_barrier).
#include <atomic>
#include <thread>

namespace {

// A plain (constant-initialised) mutex, usable before main.
std::mutex g_mutex;

std::atomic<int> g_home_claimed{0};  // 1 once a thread is the home thread
// The process-wide barrier is registered once, before the home thread's
// first mutex-free section; without it the home thread fences.
std::once_flag g_barrier_once;
// The platform's barrier as set, and the one settled at the first use.
std::atomic<AudioBarrierFn> g_register_hook{nullptr};
std::atomic<AudioBarrierFn> g_barrier_hook{nullptr};
AudioBarrierFn g_barrier = nullptr;

void setup_barrier() {
  AudioBarrierFn register_barrier = g_register_hook.load(std::memory_order_acquire);
  AudioBarrierFn barrier = g_barrier_hook.load(std::memory_order_acquire);
  if (!register_barrier || !barrier) return;
  audio_lock_process_barrier = register_barrier();
  if (audio_lock_process_barrier) g_barrier = barrier;
}

void process_barrier() {
  if (audio_lock_process_barrier && g_barrier()) return;
  std::atomic_thread_fence(std::memory_order_seq_cst);
}

enum : uint8_t { kRoleUnknown, kRoleHome, kRoleOther };

// The home thread's outermost level: without the mutex while no other
// thread has wanted the lock, else with it.
void acquire_home(AudioLockThread &t) {
  if (!audio_lock_enter_free(t)) g_mutex.lock();
}

}  // namespace

thread_local constinit AudioLockThread audio_lock_thread = {{0, 0, 0, 0}, 0, kRoleUnknown, 0};
std::atomic<int> audio_lock_shared{0};
std::atomic<int> audio_lock_home_inside{0};
bool audio_lock_process_barrier = false;
AudioReleaseFn audio_lock_release_callback = nullptr;

void audio_lock_acquire_outermost(AudioLockThread &t) {
  if (t.role == kRoleUnknown) {
    std::call_once(g_barrier_once, setup_barrier);
    int expected = 0;
    t.role = g_home_claimed.compare_exchange_strong(expected, 1) ? kRoleHome : kRoleOther;
  }
  if (t.role == kRoleHome) {
    acquire_home(t);
    return;
  }
  if (!audio_lock_shared.load(std::memory_order_acquire)) {
    audio_lock_shared.store(1, std::memory_order_seq_cst);
    process_barrier();
  }
  g_mutex.lock();
  while (audio_lock_home_inside.load(std::memory_order_acquire)) std::this_thread::yield();
}

void audio_lock_release_mutex() { g_mutex.unlock(); }

int audio_lock_depth() { return audio_lock_thread.record.depth; }

AudioThreadRecord *audio_thread_record() { return &audio_lock_thread.record; }

void audio_set_guest_running(bool running) { audio_lock_thread.record.guest_running = running ? 1 : 0; }

void audio_mutex_lock() {
  AudioLockThread &t = audio_lock_thread;
  if (t.record.depth + t.mutex_levels == 0) audio_lock_acquire_outermost(t);
  t.mutex_levels++;
}

void audio_mutex_unlock() {
  AudioLockThread &t = audio_lock_thread;
  if (t.mutex_levels <= 0) return;
  t.mutex_levels--;
  if (t.record.depth + t.mutex_levels == 0) audio_lock_leave_outermost(t);
}

void audio_lock_set_release_callback(AudioReleaseFn fn) { audio_lock_release_callback = fn; }

void audio_lock_set_process_barrier(AudioBarrierFn register_barrier, AudioBarrierFn barrier) {
  g_barrier_hook.store(barrier, std::memory_order_release);
  g_register_hook.store(register_barrier, std::memory_order_release);
}
