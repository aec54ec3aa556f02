#include "host/audio_lock.h"

#include <mutex>

#include "core/apu_clock.h"

// A function-local static would add a guard check to every lock; a plain
// static recursive mutex is constant-initialised and usable before main.
static std::recursive_mutex g_audio_mutex;
static thread_local AudioThreadRecord t_audio;

void audio_lock() {
  g_audio_mutex.lock();
  t_audio.depth++;
}

void audio_unlock() {
  if (t_audio.depth <= 0) return;  // unbalanced release: nothing to give back
  t_audio.depth--;
  g_audio_mutex.unlock();
  if (t_audio.depth == 0 && t_audio.guest_running) audio_run_deferred_callback();
}

int audio_lock_depth() { return t_audio.depth; }

AudioThreadRecord *audio_thread_record() { return &t_audio; }

void audio_set_guest_running(bool running) { t_audio.guest_running = running ? 1 : 0; }

void audio_mutex_lock() { g_audio_mutex.lock(); }
void audio_mutex_unlock() { g_audio_mutex.unlock(); }
