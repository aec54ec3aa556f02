// Drawing primitives of the overlays (see overlay_draw.h).
#include "snapshots/overlay_draw.h"

#include <cstddef>
#include <cstdint>

namespace {

// Draws rectangles, discs, text and scaled images into 32-bit pixel buffers. The shape and text
// routines treat the picture as tightly packed, clip to it and overwrite what is there. The
// scaling routines take a row pitch in bytes for the destination and pick the nearest source
// pixel; the blits blend by the source's alpha, while overlay_copy_scaled replaces pixels
// outright. Larger drawings are built from the smaller ones, so clipping rests on put and
// overlay_fill_rect.
inline void put(uint32_t *pic, int width, int height, int x, int y, uint32_t colour) {
  if (x < 0 || y < 0 || x >= width || y >= height) return;
  pic[(size_t)y * (size_t)width + (size_t)x] = colour;
}

// The pitch is in bytes and may exceed the visible width, so the step is made on a byte pointer.
// The product is formed as ptrdiff_t to keep it out of int range limits.
inline uint32_t *row_at(uint32_t *base, int pitch_bytes, int y) {
  return reinterpret_cast<uint32_t *>(reinterpret_cast<uint8_t *>(base) + (ptrdiff_t)y * pitch_bytes);
}

// Mixes each channel by the source's alpha and returns an opaque pixel, whatever alpha `d` had.
// White at alpha 128 over black gives 255 * 128 / 255 = 128 per channel.
inline uint32_t blend(uint32_t s, uint32_t d) {
  const uint32_t a = s >> 24;
  if (a == 255) return s;
  const uint32_t na = 255 - a;
  const uint32_t r = (((s >> 16) & 0xFF) * a + ((d >> 16) & 0xFF) * na) / 255;
  const uint32_t g = (((s >> 8) & 0xFF) * a + ((d >> 8) & 0xFF) * na) / 255;
  const uint32_t b = ((s & 0xFF) * a + (d & 0xFF) * na) / 255;
  return 0xFF000000u | (r << 16) | (g << 8) | b;
}

}  // namespace

const uint8_t *overlay_glyph(unsigned char c) {
  if (c >= 'a' && c <= 'z') c = (unsigned char)(c - 'a' + 'A');
  // The table is indexed from the blank (32) to 'Z' (90). Lower case was folded first, so 'a' uses
  // entry 33; other characters outside the range show as '?'.
  if (c < 32 || c > 90) c = '?';
  return OverlayFont[c - 32];
}

void overlay_fill_rect(uint32_t *pic, int width, int height, int x, int y, int w, int h, uint32_t colour) {
  if (!pic || w <= 0 || h <= 0) return;
  int x0 = x < 0 ? 0 : x, y0 = y < 0 ? 0 : y;
  // The far edges are summed in 64 bits so a large x + w cannot overflow before clipping. With x =
  // -3 and w = 10, columns 0 to 6 are filled.
  long long x1 = (long long)x + w, y1 = (long long)y + h;
  if (x1 > width) x1 = width;
  if (y1 > height) y1 = height;
  for (int j = y0; j < y1; j++) {
    uint32_t *row = pic + (size_t)j * (size_t)width;
    for (int i = x0; i < x1; i++) row[i] = colour;
  }
}

void overlay_draw_frame(uint32_t *pic, int width, int height, int x, int y, int w, int h, uint32_t colour) {
  if (!pic || w <= 0 || h <= 0) return;
  for (int i = 0; i < w; i++) {
    put(pic, width, height, x + i, y, colour);
    put(pic, width, height, x + i, y + h - 1, colour);
  }
  for (int j = 0; j < h; j++) {
    put(pic, width, height, x, y + j, colour);
    put(pic, width, height, x + w - 1, y + j, colour);
  }
}

// The disc spans 2 * r + 1 pixels, centre included: radius 9 is 19 pixels wide.
void overlay_fill_disc(uint32_t *pic, int width, int height, int cx, int cy, int r, uint32_t colour) {
  if (!pic || r < 0) return;
  for (int dy = -r; dy <= r; dy++)
    for (int dx = -r; dx <= r; dx++)
      if (dx * dx + dy * dy <= r * r) put(pic, width, height, cx + dx, cy + dy, colour);
}

static void draw_glyph(uint32_t *pic, int width, int height, int x, int y, const uint8_t *glyph, uint32_t colour,
                       int scale) {
  for (int row = 0; row < 8; row++) {
    const uint8_t bits = glyph[row];
    if (!bits) continue;
    for (int col = 0; col < 8; col++) {
      // Bit 0 is the leftmost column of the glyph.
      if (!(bits & (1u << col))) continue;
      if (scale == 1)
        put(pic, width, height, x + col, y + row, colour);
      else
        overlay_fill_rect(pic, width, height, x + col * scale, y + row * scale, scale, scale, colour);
    }
  }
}

void overlay_draw_text(uint32_t *pic, int width, int height, int x, int y, const char *text, uint32_t colour,
                       int scale) {
  if (!pic || !text || scale < 1) return;
  for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p; p++) {
    draw_glyph(pic, width, height, x, y, overlay_glyph(*p), colour, scale);
    // Each character advances a full cell, 16 pixels at scale 2. There is no line breaking; a
    // newline is drawn as '?'.
    x += 8 * scale;
  }
}

void overlay_draw_button(uint32_t *pic, int width, int height, int x, int y, char letter, uint32_t colour) {
  overlay_fill_disc(pic, width, height, x + 9, y + 9, 9, colour);
  // The smaller dark disc covers all but the rim of the first one, leaving a coloured ring around
  // the letter.
  overlay_fill_disc(pic, width, height, x + 9, y + 9, 8, 0xFF171B25u);
  // The discs check for a null picture themselves, but draw_glyph does not.
  if (pic) draw_glyph(pic, width, height, x + 5, y + 5, overlay_glyph((unsigned char)letter), colour, 1);
}

void overlay_blit_scaled(uint32_t *dst, int pitch_bytes, int dst_w, int dst_h, const uint32_t *img,
                         int img_w, int img_h, int x, int y, int draw_w, int draw_h) {
  if (!dst || !img || img_w <= 0 || img_h <= 0 || draw_w <= 0 || draw_h <= 0) return;
  // Clipping narrows the loop ranges only. The source position still follows from the full drawn
  // size, so an image partly off the edge is cut and not squeezed.
  int i0 = y < 0 ? -y : 0, k0 = x < 0 ? -x : 0;
  int i1 = draw_h, k1 = draw_w;
  if ((long long)y + i1 > dst_h) i1 = dst_h - y;
  if ((long long)x + k1 > dst_w) k1 = dst_w - x;
  for (int i = i0; i < i1; i++) {
    const uint32_t *src = img + (size_t)((long long)img_h * i / draw_h) * (size_t)img_w;
    uint32_t *out = row_at(dst, pitch_bytes, y + i);
    // Source column img_w * k / draw_w, stepped without a division.
    long long sx = (long long)img_w * k0 / draw_w, rem = (long long)img_w * k0 % draw_w;
    const int q = img_w / draw_w, r = img_w % draw_w;
    // `sx` and `rem` hold the quotient and remainder of img_w * k / draw_w. Both `rem` and `r`
    // stay below draw_w, so one carry per step is enough. Three source columns drawn as two take
    // columns 0 and 1.
    for (int k = k0; k < k1; k++) {
      const uint32_t s = src[sx];
      sx += q;
      rem += r;
      if (rem >= draw_w) {
        rem -= draw_w;
        sx++;
      }
      const uint32_t a = s >> 24;
      if (a == 0) continue;
      out[x + k] = a == 255 ? s : blend(s, out[x + k]);
    }
  }
}

void overlay_blit_fit(uint32_t *dst, int pitch_bytes, int dst_w, int dst_h, const uint32_t *img, int img_w,
                      int img_h) {
  if (!dst || !img || img_w <= 0 || img_h <= 0 || dst_w <= 0 || dst_h <= 0) return;
  // Compares the aspect ratios by cross-multiplying, then takes the full width or the width that
  // fits the height. A 256x224 image in 1920x1080 becomes 1234x1079, placed at x 343, y 0.
  long long w = (long long)dst_w * img_h < (long long)dst_h * img_w ? dst_w : (long long)dst_h * img_w / img_h;
  long long h = (long long)img_h * w / img_w;
  if (h > dst_h) {
    h = dst_h;
    w = (long long)dst_h * img_w / img_h;
  }
  overlay_blit_scaled(dst, pitch_bytes, dst_w, dst_h, img, img_w, img_h, (int)((dst_w - w) / 2),
                      (int)((dst_h - h) / 2), (int)w, (int)h);
}

// There is no clipping here: the destination must hold dst_w by dst_h pixels at its pitch. Alpha
// is copied along with the colour.
void overlay_copy_scaled(uint32_t *dst, int pitch_bytes, int dst_w, int dst_h, const uint32_t *src,
                         int src_pitch_bytes, int src_w, int src_h) {
  if (!dst || !src || dst_w <= 0 || dst_h <= 0 || src_w <= 0 || src_h <= 0) return;
  for (int i = 0; i < dst_h; i++) {
    const uint32_t *in = reinterpret_cast<const uint32_t *>(reinterpret_cast<const uint8_t *>(src) +
                                                            (ptrdiff_t)((long long)src_h * i / dst_h) *
                                                                src_pitch_bytes);
    uint32_t *out = row_at(dst, pitch_bytes, i);
    // Exact doubling of the width needs no stepping: each source pixel is written twice.
    if (src_w * 2 == dst_w) {
      for (int j = 0; j < src_w; j++) out[2 * j] = out[2 * j + 1] = in[j];
      continue;
    }
    int sx = 0, rem = 0;
    const int q = src_w / dst_w, r = src_w % dst_w;
    for (int j = 0; j < dst_w; j++) {
      out[j] = in[sx];
      sx += q;
      rem += r;
      if (rem >= dst_w) {
        rem -= dst_w;
        sx++;
      }
    }
  }
}

// `x` and `y` count double pixels, so 2 means pixel 4, and each character is 16 pixels wide. At
// most 64 characters are drawn. This font runs from 32 to 126, so lower case is kept. Negative
// positions are allowed because overlay_fill_rect clips.
void osd_draw_text2x(uint32_t *pic, int width, int height, int x, int y, const char *text, uint32_t colour) {
  if (!pic || !text) return;
  const unsigned char *p = reinterpret_cast<const unsigned char *>(text);
  for (int i = 0; i < 64 && p[i]; i++) {
    unsigned char c = p[i];
    if (c < 32 || c > 126) c = '?';
    const uint8_t *glyph = OsdFont[c - 32];
    for (int row = 0; row < 8; row++) {
      const uint8_t bits = glyph[row];
      if (!bits) continue;
      for (int col = 0; col < 8; col++)
        if (bits & (1u << col))
          overlay_fill_rect(pic, width, height, 2 * (x + 8 * i + col), 2 * (y + row), 2, 2, colour);
    }
  }
}
