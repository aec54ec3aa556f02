#include "host/audio_lock.h"

#include <mutex>

static std::recursive_mutex g_audio_mutex;
static thread_local int t_audio_depth;

void audio_lock() {
  g_audio_mutex.lock();
  t_audio_depth++;
}

void audio_unlock() {
  if (t_audio_depth <= 0) return;
  t_audio_depth--;
  g_audio_mutex.unlock();
}

int audio_lock_depth() { return t_audio_depth; }
