// Fixture ROMs run headless through the whole machine: booting one, reading
// work RAM, and checking the picture with both line renderers against
// expected pixels.
#pragma once
#include <cstdint>
#include <functional>

#include "chips/ppu.h"

namespace qmtest {

// Render flags of the two line renderers, and their names for traces.
constexpr uint32_t kLineRenderers[2] = {0, kPpuRenderFast};
extern const char *const kLineRendererNames[2];

// Boots tests/roms/<name>.s as assembled into the build tree; a failed
// assertion when the machine refuses it.
void boot_fixture(const char *name);

// The little-endian word at work-RAM address `a`.
uint16_t wram16(uint32_t a);

// A BGR555 colour at full brightness as the output row carries it
// (0x00RRGGBB, each 5-bit channel widened by repeating its top bits).
uint32_t rgb_of(uint16_t bgr15);

// Runs frames one at a time until `done` holds, at most `limit` frames after
// the first.
void run_frames_until(const std::function<bool()> &done, int limit);

// How a picture is compared: every `x_step`-th pixel of lines 1-224, line by
// line until `max_bad` failures are reported; with `first_per_line` a line
// stops at its first failing pixel, else each failing pixel counts.
struct PictureCheck {
  int x_step = 1;
  int max_bad = 8;
  bool first_per_line = true;
};

// Draws the last frame with each line renderer in turn and compares picture
// line n (1-224), pixel x with `want(n, x)` (0x00RRGGBB); the per-pixel
// renderer is selected again at the end.
void expect_picture(const std::function<uint32_t(int n, int x)> &want, const PictureCheck &check = {});

}  // namespace qmtest
