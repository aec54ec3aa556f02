// The audio lock: one mutex shared by the emulation and SDL's audio thread,
// recursive through levels kept per thread. The first thread to use it goes
// without the mutex until another thread wants the lock (audio_lock.cpp).
//
// The emulation side takes it around every access to the sound chips and may
// nest it. Releasing the outermost level on a thread that is running a paced
// guest frame (guest_running set by the main loop) runs the deferred callback
// (the audio-pacing wait), so that wait never runs while the lock is held.
// The audio callback takes the mutex directly, without the depth.
#pragma once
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

void audio_lock();
void audio_unlock();
int audio_lock_depth();  // depth held by the calling thread

// The calling thread's record.
AudioThreadRecord *audio_thread_record();
// The main loop marks the thread as running a paced guest frame (pacing on and
// an audio device open) and clears the mark after it.
void audio_set_guest_running(bool running);

// The mutex alone, for the audio callback (no depth, no deferred callback).
void audio_mutex_lock();
void audio_mutex_unlock();
