// Run-ahead (runahead.cpp): the frames shown ahead of the real one and
// rolled back after it.
#pragma once
#include <cstdint>

bool runahead_active();
void runahead_init_from_env();
void runahead_set_frames(int frames);
typedef void (*RunaheadCaptureFn)(void *context, int final_frame);
void runahead_set_frame_capture(RunaheadCaptureFn fn, void *context);
int runahead_run_frame(uint32_t input);
void runahead_free();
