// The audio lock: one mutex shared by the emulation and SDL's audio thread,
// recursive through levels kept per thread. The first thread to use it goes
// without the mutex until another thread wants the lock (audio_lock.cpp).
//
// The emulation side takes it around every access to the sound chips and may
// nest it. Releasing the outermost level on a thread that is running a paced
// guest frame (guest_running set by the main loop) runs the release callback
// (the machine's deferred audio-pacing wait, installed with
// audio_lock_set_release_callback), so that wait never runs while the lock
// is held.
// The audio callback takes the mutex directly, without the depth.
#pragma once
#include <atomic>
#include <cstdint>

// Per-thread audio record.
struct AudioThreadRecord {
  uint8_t pacing_timed_out;        // the last pacing wait gave up
  uint8_t guest_running;           // this thread runs a paced guest frame
  int depth;                       // audio-lock depth of this thread
  uint32_t dsp_counter_at_timeout; // ring read position when the wait gave up
};

// The platform's process-wide memory barrier: `register_barrier` runs once,
// at the lock's first use, and answers whether `barrier` may be used;
// `barrier` makes every thread of the process pass a full memory barrier and
// answers false when it could not. Set it before the lock's first use (a
// later call is not taken up); without one the home thread fences each of its
// mutex-free sections.
using AudioBarrierFn = bool (*)();
void audio_lock_set_process_barrier(AudioBarrierFn register_barrier, AudioBarrierFn barrier);

inline void audio_lock();
inline void audio_unlock();
int audio_lock_depth();  // depth held by the calling thread

// The calling thread's record.
AudioThreadRecord *audio_thread_record();
// The main loop marks the thread as running a paced guest frame (pacing on and
// an audio device open) and clears the mark after it.
void audio_set_guest_running(bool running);

// What the outermost release on a thread running a paced guest frame runs
// (null: nothing). Its owner keeps it from running again inside itself.
using AudioReleaseFn = void (*)();
void audio_lock_set_release_callback(AudioReleaseFn fn);

// The mutex alone, for the audio callback (no depth, no release callback).
void audio_mutex_lock();
void audio_mutex_unlock();

// ---- the inline entry and exit ----
// The common case is inline: a nested level, and the home thread's
// outermost level while no other thread has wanted the lock (a marked
// section without the mutex). Every other case is in audio_lock.cpp.
struct AudioLockThread {
  AudioThreadRecord record;
  int mutex_levels;    // audio_mutex_lock levels held
  uint8_t role;        // 0 not yet known, 1 the home thread, 2 another thread
  uint8_t free_entry;  // the outermost level was entered without the mutex
};
extern thread_local constinit AudioLockThread audio_lock_thread;
extern std::atomic<int> audio_lock_shared;       // another thread has wanted the lock
extern std::atomic<int> audio_lock_home_inside;  // the home thread holds a level without the mutex
extern bool audio_lock_process_barrier;          // the process-wide barrier is registered
extern AudioReleaseFn audio_lock_release_callback;
void audio_lock_acquire_outermost(AudioLockThread &t);
void audio_lock_release_mutex();

// The home thread's outermost level without the mutex, while no other thread
// has wanted the lock: marks itself inside, and stays when still nobody wants
// it after the barrier; false when it must take the mutex.
inline bool audio_lock_enter_free(AudioLockThread &t) {
  if (audio_lock_shared.load(std::memory_order_relaxed)) return false;
  audio_lock_home_inside.store(1, std::memory_order_relaxed);
  if (audio_lock_process_barrier)
    std::atomic_signal_fence(std::memory_order_seq_cst);
  else
    std::atomic_thread_fence(std::memory_order_seq_cst);
  if (!audio_lock_shared.load(std::memory_order_relaxed)) {
    t.free_entry = 1;
    return true;
  }
  audio_lock_home_inside.store(0, std::memory_order_release);
  return false;
}

// Leaves the outermost level, however it was entered.
inline void audio_lock_leave_outermost(AudioLockThread &t) {
  if (t.free_entry) {
    t.free_entry = 0;
    audio_lock_home_inside.store(0, std::memory_order_release);
  } else {
    audio_lock_release_mutex();
  }
}

inline void audio_lock() {
  AudioLockThread &t = audio_lock_thread;
  if (t.record.depth + t.mutex_levels == 0 && !(t.role == 1 && audio_lock_enter_free(t)))
    audio_lock_acquire_outermost(t);
  t.record.depth++;
}

inline void audio_unlock() {
  AudioLockThread &t = audio_lock_thread;
  if (t.record.depth <= 0) return;  // unbalanced release: nothing to give back
  t.record.depth--;
  if (t.record.depth + t.mutex_levels == 0) audio_lock_leave_outermost(t);
  if (t.record.depth == 0 && t.record.guest_running && audio_lock_release_callback) audio_lock_release_callback();
}
