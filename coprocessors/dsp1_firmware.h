// DSP-1 firmware loading from an open stream (the file loader and the fuzz
// target share it).
#pragma once
#include <cstdio>

struct Dsp1;

// Reads one image from the stream; `name` is the path printed in messages.
// 1 when exactly 8,192 bytes were there and the image was installed.
int dsp1_load_firmware_stream(Dsp1 *dsp, FILE *f, const char *name);
