// Video output: the interchangeable output table (SDL renderer or OpenGL),
// the layout step that tells the PPU where to draw, the present pipeline
// (render hook or plain copy, frame blending, on-screen display, dumps,
// diagnostic screenshots, present log), the renderer list, window-size steps
// and the window hit test. Main thread only.
#pragma once
#include <cstddef>
#include <cstdint>

#include <SDL.h>

struct TitleDescriptor;
struct TitleRect;

// ---- output table ----
struct VideoOutputOps {
  bool (*init)(SDL_Window *window);
  void (*destroy)();
  // Drawable size in pixels; 0 by 0 when it cannot be read.
  void (*output_size)(int *w, int *h);
  // A 32-bit writable surface of at least w x h, or *pixels = null.
  void (*begin_frame)(int w, int h, uint32_t **pixels, int *pitch_bytes);
  void (*end_frame)();
  void (*apply_settings)(int swap_interval);
};

// The current output table (filled once at start-up).
extern VideoOutputOps g_video_ops;
extern const VideoOutputOps kSdlOutputOps;

bool sdl_out_init(SDL_Window *window);
void sdl_out_destroy();
void sdl_out_output_size(int *w, int *h);
void sdl_out_begin(int w, int h, uint32_t **pixels, int *pitch_bytes);
void sdl_out_end();
void sdl_out_apply_settings(int swap_interval);
// The destination rectangle of the last begin (tests, diagnostics).
TitleRect sdl_out_dest_rect();

// ---- what the desktop main hands the video output ----
void video_set_descriptor(const TitleDescriptor *descriptor);  // null: no hooks, defaults
const TitleDescriptor *video_descriptor();
void video_set_window(SDL_Window *window);  // also kept by the outputs' init
SDL_Window *video_window();
void video_set_simulation_rate(double hz);
// The effective window scale (WindowScale 0 -> 2, above 10 -> 10).
extern uint8_t g_effective_window_scale;
// Number of the frame being presented and the present alpha (main loop).
void video_set_present_frame(uint32_t frame);
void video_set_present_alpha(double alpha);
// The pacer-resync request raised by host_state_loaded; reading clears it.
bool video_take_pacer_resync();
// Optional timing of the present stages: stage 0 surface-acquire, 1 compose,
// 2 upload-present; stage 3 (seconds 0) marks the end of a present. Only
// measured while a hook is installed.
using VideoProfileHook = void (*)(int stage, double seconds);
void video_set_profile_hook(VideoProfileHook hook);

// ---- host frame buffer and size ----
// Large enough for every frame the layout allows (1,024 x 240).
constexpr int kHostFrameBufferPixels = 1024 * 240;
constexpr size_t kPresentBufferBytes = 0xF0000;  // staging buffer and last-frame copy
extern uint32_t g_host_frame_buffer[kHostFrameBufferPixels];
extern int g_host_frame_width, g_host_frame_height;
extern int g_host_ws_margin;
extern bool g_host_ws_active;
// Bit 0 new renderer, bit 3 no sprite limits (handed to the PPU).
extern uint32_t g_video_render_flags;

void video_update_layout();
void host_post_frame_hooks(uint32_t frame);
void video_present();
void host_state_loaded();
// The last composed frame (rows packed) the overlays draw behind themselves.
const uint32_t *video_last_frame(int *w, int *h);

// ---- rate, vsync, renderers ----
double video_display_hz();
int video_swap_interval();

struct VideoRendererEntry {
  char name[32];
  char display[32];
};
// Builds the list once; returns the count.
int video_list_renderers(const VideoRendererEntry **entries, const char *const **display_names);
int video_current_renderer_index();
void video_select_renderer(int index);

// ---- commands ----
void video_request_screenshot();
void video_window_scale_step(int delta);
// Fits a window of w x h into an area of avail_w x avail_h (window borders
// already taken off). A size that fits stays. A size made of a whole scale
// of base_w x base_h (both above 0) drops to the largest scale that fits,
// which goes into *scale; any other size, or one that does not fit even at
// scale 1, shrinks keeping its aspect. True when the size changed.
bool video_fit_window_size(int *w, int *h, int avail_w, int avail_h, int base_w, int base_h, int *scale);
SDL_HitTestResult window_hit_test(SDL_Window *window, const SDL_Point *point, void *data);
// The zone rule of the hit test on its own.
SDL_HitTestResult video_hit_zone(int w, int h, int x, int y, bool fullscreen, bool ctrl);

// ---- on-screen display and thumbnails ----
void video_draw_osd_images(uint32_t *pixels, int pitch_bytes, int width, int height, int divisor);
// The same with the messages' top row at `top` (negative: the usual place).
void video_draw_osd_images_at(uint32_t *pixels, int pitch_bytes, int width, int height, int divisor, int top);
// The first row below the header (`header_h` rows of the `over_w` by
// `over_h` overlay) of an overlay fitted into the picture: the messages go
// there so that they leave the overlay's title alone. -1 without an overlay.
int video_osd_top_below(int width, int height, int over_w, int over_h, int header_h);
bool video_render_thumbnail(uint32_t *pixels, int capacity, int *out_w, int *out_h);

// ---- aspect fitting ----
// The pixel-aspect table by DisplayAspect (an index over 3 counts as 0).
void video_pixel_aspect(int index, int *numerator, int *denominator);
// The fitted picture rectangle of a w x h frame in an ow x oh output.
TitleRect video_fit_rect(int w, int h, int ow, int oh, int aspect_index, bool ignore_aspect,
                         bool integer_scale);

// The SDL output's destination rectangle: the fit by the settings, then the
// title's viewport hook.
TitleRect video_dest_rect(int w, int h, int ow, int oh);
// Where the on-screen display goes: the image at the top left, the volume
// bar at the right edge, centred vertically (sizes divided by the divisor).
void video_osd_rects(int width, int height, int divisor, int osd_w, int osd_h, int vol_w,
                     int vol_h, TitleRect *osd, TitleRect *vol);
// The present log's picture CRC (CRC-32 register from 0, no inversions) and luma.
void video_frame_crc_luma(const uint32_t *pixels, int pitch_bytes, int w, int h, uint32_t *crc,
                          double *luma);

// ---- frame blending ----
// `pixels` is the last guest frame kept; `previous` the one before it, so a
// guest frame presented again blends with the same frame as its first present.
struct FrameBlendState {
  uint32_t *pixels;
  size_t capacity;
  int width, height;
  uint8_t valid;
  uint32_t *previous;
  uint8_t previous_valid;
};
FrameBlendState *frame_blend_create();
void frame_blend_destroy(FrameBlendState *state);
void frame_blend_invalidate(FrameBlendState *state);
bool frame_blend_blend_keep(FrameBlendState *state, uint32_t *pixels, int w, int h, int pitch);
bool frame_blend_blend(FrameBlendState *state, uint32_t *pixels, int w, int h, int pitch);
void frame_blend_apply_setting();
inline uint32_t frame_blend_pixel(uint32_t a, uint32_t b) {
  return (a & b) + (((a ^ b) >> 1) & 0x7F7F7F7Fu);
}
// The host's blend state (null until blending was turned on).
extern FrameBlendState *g_frame_blend;
// Forget which frame was blended last (resets, state loads, setting changes).
void video_forget_blended_frame();

// ---- screenshots ----
void write_ppm(const char *path, const uint32_t *pixels, int pitch, int width, int height,
               uint32_t frame, bool log);

// Present-pipeline diagnostics read their switches once; tests start over.
void video_present_reset_for_tests();
