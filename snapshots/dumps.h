// Frame and state dumps: the BMP frame series and single BMP chosen by
// environment switches, the per-frame folder dump of --framedump, and the
// named state dump of an input script's "dump" command. The entry points the
// host calls are at the end.
#pragma once
#include <cstdint>
#include <cstdio>

struct Ppu;

// 32-bit top-down BMP of a tightly packed frame (bytes B, G, R, X).
bool frame_bmp_write(const char *path, const uint32_t *pixels, int width, int height);
// 24-bit bottom-up BMP (B, G, R), each row padded to a multiple of 4 bytes.
bool frame_bmp_write24(const char *path, const uint32_t *pixels, int width, int height);

// The machine's post-frame hook installed by framedump_start.
void framedump_post_frame(uint32_t frame, uint8_t *wram);
bool framedump_write_json(const char *path, uint32_t frame, const uint8_t *wram);
bool framedump_active();

// directory + "/" + name + suffix ("name + suffix" for an empty directory).
FILE *state_dump_open(const char *directory, const char *name, const char *suffix, const char *mode);
// The picture of a state dump as ".fb.bgrx" and ".fb.bmp"; 0 or -1.
int state_dump_framebuffer(const char *directory, const char *name, const uint32_t *pixels,
                           int pitch_bytes, int margin, int height);
// Width the state dump writes for a pitch and a widescreen margin, and the
// first column it takes.
int state_dump_fb_width(int pitch_bytes, int margin, int *first_column);
void state_dump_regs(const char *directory, const char *name, uint32_t frame);

// Tests: forget the switches read so far and stop the frame dump.
void dumps_reset_for_tests();

// Starts the per-frame dump into the folder (made when missing); false after
// a message when the folder cannot be made or written.
bool framedump_start(const char *folder);
void framedump_bmp(uint32_t frame, const uint32_t *pixels, int pitch_bytes, int width, int height);
void framedump_video(uint32_t frame, const Ppu *ppu);
void frame_bmp_copy(uint32_t *dst, int dst_pitch_bytes, const uint32_t *frame, int width, int height);
int state_dump(const char *folder, const char *name, const uint32_t *pixels, int pitch_bytes,
               int margin, int height, uint32_t frame);
