// The audio lock: one recursive mutex shared with the audio thread, with a
// lock depth kept per thread.
#pragma once

void audio_lock();
void audio_unlock();
int audio_lock_depth();  // depth held by the calling thread
