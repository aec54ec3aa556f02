// Aspect fitting shared by both outputs, and frame blending.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/config.h"
#include "host/host_log.h"
#include "host/video.h"
#include "title/title.h"

// Picture fitting and frame blending, both working on plain numbers and pixel rows without any SDL
// calls. The fit turns a frame size and an output size into a centred rectangle, stretched by the
// pixel aspect. Blending averages each guest frame with the one before it, using two buffers in a
// FrameBlendState that swap roles whenever a new frame is kept. A size change or an invalidate
// empties that history, so the next frame kept goes out unblended.
void video_pixel_aspect(int index, int *numerator, int *denominator) {
  static const int kNum[4] = {7, 1, 1, 7};
  static const int kDen[4] = {6, 1, 1, 8};
  if (index < 0 || index > 3) index = 0;
  *numerator = kNum[index];
  *denominator = kDen[index];
}

// With aspect 0 a 256 x 224 frame counts as 298.67 wide; in 1920 x 1080 the height limits the
// scale to 4.82, giving 1440 x 1080 at x = 240.
TitleRect video_fit_rect(int w, int h, int ow, int oh, int aspect_index, bool ignore_aspect,
                         bool integer_scale) {
  if (ow < 1) ow = 1;
  if (oh < 1) oh = 1;
  TitleRect r{0, 0, ow, oh};
  if (ignore_aspect || w <= 0 || h <= 0) return r;
  int num, den;
  video_pixel_aspect(aspect_index, &num, &den);
  double l = double(num) * double(w) / double(den);
  double s = std::fmin(double(ow) / l, double(oh) / double(h));
  // Below 1 the scale stays fractional, since rounding down would give an empty picture.
  if (integer_scale && s >= 1.0) s = std::floor(s);
  int dw = int(s * l + 0.5);
  int dh = int(s * double(h) + 0.5);
  if (!integer_scale) {
    // One source pixel's size in the output, rounded up: 256 across 1920 gives 8. A gap no wider
    // than that is filled rather than left as thin bars.
    int cw = (w + ow - 1) / w;
    int ch = (h + oh - 1) / h;
    if (ow - dw > 0 && ow - dw <= cw) dw = ow;
    if (oh - dh > 0 && oh - dh <= ch) dh = oh;
  }
  r.x = (ow - dw) / 2;
  r.y = (oh - dh) / 2;
  r.w = dw;
  r.h = dh;
  return r;
}

// ---------------------------------------------------------------------------
// Frame blending.

FrameBlendState *g_frame_blend = nullptr;

// calloc matters: zeroed sizes and null buffers make the first blend call go through blend_resize.
FrameBlendState *frame_blend_create() {
  return static_cast<FrameBlendState *>(calloc(1, sizeof(FrameBlendState)));
}

void frame_blend_destroy(FrameBlendState *state) {
  if (!state) return;
  free(state->pixels);
  free(state->previous);
  free(state);
}

void frame_blend_invalidate(FrameBlendState *state) {
  if (state) state->valid = state->previous_valid = 0;
}

static bool blend_refused(const FrameBlendState *state, const uint32_t *pixels, int w, int h,
                          int pitch) {
  return !state || !pixels || w < 1 || h < 1 || pitch < w * 4;
}

// Grows the buffer for a new size; false when memory runs out.
static bool blend_resize(FrameBlendState *state, int w, int h) {
  size_t need = size_t(w) * size_t(h);
  // The capacity is raised only after both buffers have grown, so a half-failed growth is tried
  // again on the next call.
  if (state->capacity < need || !state->previous) {
    uint32_t *p = static_cast<uint32_t *>(realloc(state->pixels, need * sizeof(uint32_t)));
    if (!p) return false;
    state->pixels = p;
    uint32_t *q = static_cast<uint32_t *>(realloc(state->previous, need * sizeof(uint32_t)));
    if (!q) return false;
    state->previous = q;
    state->capacity = need;
  }
  state->width = w;
  state->height = h;
  // Kept pixels are packed by the old width and mean nothing at the new size.
  state->valid = state->previous_valid = 0;
  return true;
}

bool frame_blend_blend_keep(FrameBlendState *state, uint32_t *pixels, int w, int h, int pitch) {
  if (blend_refused(state, pixels, w, h, pitch)) return false;
  if (!state->pixels || state->width != w || state->height != h) {
    if (!blend_resize(state, w, h)) return false;
  }
  bool blend = state->valid != 0;
  // The new frame goes into the older buffer, which then becomes the kept one.
  for (int y = 0; y < h; y++) {
    uint32_t *row = reinterpret_cast<uint32_t *>(reinterpret_cast<uint8_t *>(pixels) +
                                                 size_t(y) * size_t(pitch));
    const uint32_t *__restrict kept = state->pixels + size_t(y) * size_t(w);
    uint32_t *__restrict fresh = state->previous + size_t(y) * size_t(w);
    uint32_t *__restrict out = row;
    // Copied before blending, so the history holds the unblended frame; otherwise old frames would
    // trail on through later ones.
    memcpy(fresh, out, size_t(w) * 4);
    if (blend)
      for (int x = 0; x < w; x++) out[x] = frame_blend_pixel(fresh[x], kept[x]);
  }
  uint32_t *t = state->pixels;
  state->pixels = state->previous;
  state->previous = t;
  // Two kept frames are needed before frame_blend_blend can repeat a blend.
  state->previous_valid = state->valid;
  state->valid = 1;
  return blend;
}

bool frame_blend_blend(FrameBlendState *state, uint32_t *pixels, int w, int h, int pitch) {
  if (blend_refused(state, pixels, w, h, pitch)) return false;
  if (!state->pixels || state->width != w || state->height != h) {
    // The result does not matter here: with or without memory there is no history to blend with
    // yet.
    blend_resize(state, w, h);
    return false;
  }
  // The frame was kept already: blend with the one before it, as its first present did.
  if (!state->valid || !state->previous_valid) return false;
  for (int y = 0; y < h; y++) {
    uint32_t *row = reinterpret_cast<uint32_t *>(reinterpret_cast<uint8_t *>(pixels) +
                                                 size_t(y) * size_t(pitch));
    const uint32_t *__restrict keep = state->previous + size_t(y) * size_t(w);
    uint32_t *__restrict out = row;
    for (int x = 0; x < w; x++) out[x] = frame_blend_pixel(out[x], keep[x]);
  }
  return true;
}

void frame_blend_apply_setting() {
  if (g_config.frame_blend && !g_frame_blend) {
    g_frame_blend = frame_blend_create();
    if (!g_frame_blend) {
      fprintf(stderr, "[video] frame blending unavailable (out of memory)\n");
      g_config.frame_blend = 0;
    }
  }
  // The state stays allocated when blending is turned off, so its old frames must not reach the
  // first picture after it is turned on again.
  if (g_frame_blend) frame_blend_invalidate(g_frame_blend);
  video_forget_blended_frame();
  if (g_config.frame_blend) host_log("frame blending on ([Graphics] FrameBlend)");
}
