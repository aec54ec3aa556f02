// Software drawing for the in-game overlays and the on-screen display.
// Pictures are arrays of 0xAARRGGBB pixels, rows `width` pixels apart; every
// primitive clips each pixel to the picture. The blit and copy operations
// address frame buffers by a pitch in bytes instead.
#pragma once
#include <cstdint>

// 8x8 fonts, eight bytes per glyph (top row first, bit 0 leftmost).
// OverlayFont covers codes 32..90, OsdFont 32..126.
constexpr int kOverlayFontGlyphs = 91 - 32;
constexpr int kOsdFontGlyphs = 127 - 32;
extern const uint8_t (*const OverlayFont)[8];  // kOverlayFontGlyphs rows of OsdFont
extern const uint8_t OsdFont[kOsdFontGlyphs][8];

// The glyph rows of a character as overlay_draw_text draws it (a..z folded
// to A..Z, anything outside 32..90 as '?').
const uint8_t *overlay_glyph(unsigned char c);

void overlay_fill_rect(uint32_t *pic, int width, int height, int x, int y, int w, int h, uint32_t colour);
void overlay_draw_frame(uint32_t *pic, int width, int height, int x, int y, int w, int h, uint32_t colour);
void overlay_fill_disc(uint32_t *pic, int width, int height, int cx, int cy, int r, uint32_t colour);
void overlay_draw_text(uint32_t *pic, int width, int height, int x, int y, const char *text, uint32_t colour,
                       int scale);
void overlay_draw_button(uint32_t *pic, int width, int height, int x, int y, char letter, uint32_t colour);

// Nearest-neighbour blit into the rectangle (x, y, w, h) with source alpha:
// 0 skipped, 255 copied, anything between blended; the result is opaque.
void overlay_blit_scaled(uint32_t *dst, int pitch_bytes, int dst_w, int dst_h, const uint32_t *img,
                         int img_w, int img_h, int x, int y, int draw_w, int draw_h);
// The largest rectangle of the source's aspect that fits, centred.
void overlay_blit_fit(uint32_t *dst, int pitch_bytes, int dst_w, int dst_h, const uint32_t *img, int img_w,
                      int img_h);
// Nearest-neighbour copy of a whole frame, without blending.
void overlay_copy_scaled(uint32_t *dst, int pitch_bytes, int dst_w, int dst_h, const uint32_t *src,
                         int src_pitch_bytes, int src_w, int src_h);

// OsdFont at twice the size; x and y in half-pixel units; at most 64
// characters; codes outside 32..126 as '?'.
void osd_draw_text2x(uint32_t *pic, int width, int height, int x, int y, const char *text, uint32_t colour);
