// Rewind ring: recent save states in memory, one every few frames, each with
// a small picture of its frame. Browsing freezes the guest; committing goes
// back to the chosen snapshot and drops the newer ones.
#pragma once
#include <cstddef>
#include <cstdint>

constexpr int kRewindThumbWidth = 128;
constexpr int kRewindThumbHeight = 112;
// The filmstrip's canvas.
constexpr int kRewindCanvasWidth = 512;
constexpr int kRewindCanvasHeight = 176;

struct RewindSlot {
  uint8_t *state;
  uint64_t size;
  uint64_t capacity;
  uint32_t thumb[kRewindThumbWidth * kRewindThumbHeight];
  uint32_t has_thumb;
  uint32_t valid;
};

void snes_rewind_step(int direction);
void snes_rewind_commit();
void snes_rewind_cancel();
// The ring as it stands (for the filmstrip and tests).
int snes_rewind_enabled();
int snes_rewind_depth();
int snes_rewind_interval();
int snes_rewind_count();
int snes_rewind_selection();
int snes_rewind_head();
// The slot holding the snapshot of the age (0 = newest); null past the count.
const RewindSlot *snes_rewind_slot(int age);
// Bytes the ring holds: the slots and their state buffers.
size_t snes_rewind_memory_bytes();

// A frame `thickness` pixels thick, growing inward from (x, y, w, h).
void snes_rewind_draw_outline(uint32_t *pic, int width, int height, int x, int y, int w, int h, int thickness,
                              uint32_t colour);
// The filmstrip's time label for a selection: "-%d.%dS", the seconds back.
void snes_rewind_time_label(int interval, int selection, char *out, size_t size);

void snes_rewind_set_host_config(int enabled, int depth, int interval);
void snes_rewind_configure();
void snes_rewind_free();
int snes_rewind_is_browsing();
int snes_rewind_begin();
void snes_rewind_capture();
// The frame just shown, for the next snapshot's thumbnail. Only noted: the
// capture that keeps a snapshot makes the thumbnail from the last frame
// noted, so the picture must stay as it is until the next frame's note or
// capture (the host's frame buffer does).
void snes_rewind_store_thumb(const uint32_t *pixels, int width, int height);
// The filmstrip's picture while it is open; false with null and 0 otherwise.
bool snes_rewind_filmstrip(const uint32_t **pixels, int *w, int *h);
