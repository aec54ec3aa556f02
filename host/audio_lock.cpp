#include "host/audio_lock.h"

#include <mutex>

#include "core/apu_clock.h"

// Each thread counts its own levels (audio_lock's depth and the callback's
// mutex-only levels) and takes the shared mutex only for its outermost one,
// so a plain mutex serves the nested use.
namespace {

// A plain (constant-initialised) mutex, usable before main.
std::mutex g_mutex;

struct ThreadLock {
  AudioThreadRecord record;
  int mutex_levels;  // audio_mutex_lock levels held
};
thread_local ThreadLock t_lock = {{0, 0, 0, 0}, 0};

}  // namespace

void audio_lock() {
  ThreadLock &t = t_lock;
  if (t.record.depth + t.mutex_levels == 0) g_mutex.lock();
  t.record.depth++;
}

void audio_unlock() {
  ThreadLock &t = t_lock;
  if (t.record.depth <= 0) return;  // unbalanced release: nothing to give back
  t.record.depth--;
  if (t.record.depth + t.mutex_levels == 0) g_mutex.unlock();
  if (t.record.depth == 0 && t.record.guest_running) audio_run_deferred_callback();
}

int audio_lock_depth() { return t_lock.record.depth; }

AudioThreadRecord *audio_thread_record() { return &t_lock.record; }

void audio_set_guest_running(bool running) { t_lock.record.guest_running = running ? 1 : 0; }

void audio_mutex_lock() {
  ThreadLock &t = t_lock;
  if (t.record.depth + t.mutex_levels == 0) g_mutex.lock();
  t.mutex_levels++;
}

void audio_mutex_unlock() {
  ThreadLock &t = t_lock;
  if (t.mutex_levels <= 0) return;
  t.mutex_levels--;
  if (t.record.depth + t.mutex_levels == 0) g_mutex.unlock();
}
