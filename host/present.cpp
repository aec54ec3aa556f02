// Layout and the present pipeline: what the PPU draws into, and how one
// frame reaches the screen.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/digest.h"
#include "chips/ppu.h"
#include "core/cpu_state.h"
#include "host/config.h"
#include "host/host_log.h"
#include "host/host_switches.h"
#include "host/text.h"
#include "host/video.h"
#include "snapshots/dumps.h"
#include "snapshots/osd.h"
#include "snapshots/overlay_draw.h"
#include "title/title.h"

uint32_t g_host_frame_buffer[kHostFrameBufferPixels];
int g_host_frame_width = 256, g_host_frame_height = 224;
int g_host_ws_margin = 0;
bool g_host_ws_active = false;
uint32_t g_video_render_flags = 0;

// Takes a copy of the frame when the on-screen display is about to be drawn over it, so
// g_last_frame keeps the picture without messages or volume bar.
alignas(64) static uint8_t g_staging[kPresentBufferBytes];
alignas(64) static uint8_t g_last_frame[kPresentBufferBytes];
static int g_last_w = 0, g_last_h = 0;
// Compared with g_last_blended to tell the first present of a frame from a repeated present of the
// same one.
static uint32_t g_present_frame = 0;
static uint32_t g_last_blended = 0;
static double g_present_alpha = 1.0;
// One-shot request: host_state_loaded sets it, and video_take_pacer_resync hands it out and clears
// it, so one load yields one resync.
static bool g_pacer_resync = false;
static VideoProfileHook g_profile = nullptr;
// The last usable output size, kept for layouts made while neither the video backend nor the
// window reports a positive one.
static int g_last_out_w = 0, g_last_out_h = 0;

void video_set_present_frame(uint32_t frame) { g_present_frame = frame; }
void video_set_present_alpha(double alpha) { g_present_alpha = alpha; }
void video_forget_blended_frame() { g_last_blended = 0; }
void video_set_profile_hook(VideoProfileHook hook) { g_profile = hook; }
bool video_take_pacer_resync() {
  bool r = g_pacer_resync;
  g_pacer_resync = false;
  return r;
}

// The pointer refers to the internal buffer, with rows packed at w * 4 bytes, and the next staged
// present overwrites it. A present that bypasses the buffer changes neither picture nor size. Both
// sizes are 0 until a first staged present.
const uint32_t *video_last_frame(int *w, int *h) {
  if (w) *w = g_last_w;
  if (h) *h = g_last_h;
  return reinterpret_cast<const uint32_t *>(g_last_frame);
}

// ---------------------------------------------------------------------------
// Layout.

void video_update_layout() {
  const TitleDescriptor *d = video_descriptor();
  int ow = 0, oh = 0;
  if (g_video_ops.output_size) g_video_ops.output_size(&ow, &oh);
  // The backend's answer counts when both sides are positive; otherwise the SDL window is asked,
  // and after that the remembered size is used.
  if (ow <= 0 || oh <= 0) {
    ow = oh = 0;
    if (video_window()) SDL_GetWindowSize(video_window(), &ow, &oh);
  }
  if (ow > 0 && oh > 0) {
    g_last_out_w = ow;
    g_last_out_h = oh;
  } else {
    ow = g_last_out_w;
    oh = g_last_out_h;
  }
  int fw = d && d->frame_width > 0 ? d->frame_width : 256;
  int fh = d && d->frame_height > 0 ? d->frame_height : 224;
  // The hook runs before the range checks below, so whatever size it writes is still bounded.
  if (d && d->frame_size_hook) d->frame_size_hook(ow, oh, &fw, &fh);
  bool ws = d && d->widescreen_capable;
  int max_w = ws ? 800 : 1024;
  // A size out of range falls back to the standard value and is not clamped: a widescreen title
  // asking for 900 gets 256, not 800.
  if (fw < 1 || fw > max_w) fw = 256;
  if (fh < 1 || fh > 240) fh = 224;
  g_host_frame_width = fw;
  g_host_frame_height = fh;
  // Extra columns on each side of the 256-pixel picture: a width of 398 gives (398 - 256) / 2 =
  // 71. Widths below 256 come out negative and are set to 0 next.
  g_host_ws_margin = ws ? (fw - 256) / 2 : 0;
  if (g_host_ws_margin < 0) g_host_ws_margin = 0;
  g_host_ws_active = g_host_ws_margin != 0;
  // Just this one bit is set or cleared, so other bits held in g_video_render_flags survive each
  // layout.
  if (g_config.no_sprite_limits)
    g_video_render_flags |= kPpuRenderNoSpriteLimits;
  else
    g_video_render_flags &= ~uint32_t(kPpuRenderNoSpriteLimits);
  if (g_ppu) {
    // The fast-render bit goes into a local copy; it therefore disappears by itself at the next
    // layout that has no margin.
    uint32_t flags = g_video_render_flags;
    if (g_host_ws_margin) flags |= kPpuRenderFast;
    // Pitch in bytes: a widescreen title uses its current width, others 256 pixels * 4 = 1024.
    ppu_set_output(g_ppu, g_host_frame_buffer, ws ? fw * 4 : 1024, flags);
    ppu_set_ws_symmetric(g_ppu, uint16_t(g_host_ws_margin));
  }
}

void host_post_frame_hooks(uint32_t frame) {
  const TitleDescriptor *d = video_descriptor();
  // The layout is settled first so that the hooks see current dimensions. The two buffer hooks
  // come last and in order, so the second receives whatever the first left in the frame buffer.
  video_update_layout();
  if (d && d->post_frame_hook) d->post_frame_hook(frame);
  if (d && d->game_info && d->game_info->render_frame) d->game_info->render_frame();
  if (d && d->first_frame_buffer_hook) d->first_frame_buffer_hook(g_host_frame_buffer, frame);
  if (d && d->second_frame_buffer_hook) d->second_frame_buffer_hook(g_host_frame_buffer, frame);
}

// To be called after the guest state has jumped. Blend history and frame pacing both describe the
// time before the jump, so the first is invalidated and the second asked to start afresh.
void host_state_loaded() {
  const TitleDescriptor *d = video_descriptor();
  if (d && d->reset_hook) d->reset_hook();
  frame_blend_invalidate(g_frame_blend);
  g_pacer_resync = true;
  g_last_blended = 0;
}

// ---------------------------------------------------------------------------
// On-screen display and thumbnails.

void video_osd_rects(int width, int height, int divisor, int osd_w, int osd_h, int vol_w,
                     int vol_h, TitleRect *osd, TitleRect *vol) {
  // All sizes shrink by the divisor with integer division. With divisor 2 the edge margin is 4 / 2
  // = 2 pixels; a 16x100 volume image becomes 8x50 and, in a 256x224 picture, lands at x = 256 - 2
  // - 8 = 246 and y = (224 - 50) / 2 = 87.
  if (divisor < 1) divisor = 1;
  *osd = TitleRect{4 / divisor, 4 / divisor, osd_w / divisor, osd_h / divisor};
  *vol = TitleRect{width - 4 / divisor - vol_w / divisor, (height - vol_h / divisor) / 2,
                   vol_w / divisor, vol_h / divisor};
}

void video_draw_osd_images(uint32_t *pixels, int pitch_bytes, int width, int height, int divisor) {
  video_draw_osd_images_at(pixels, pitch_bytes, width, height, divisor, -1);
}

int video_osd_top_below(int width, int height, int over_w, int over_h, int header_h) {
  // -1 means no position, and draw_osd then keeps its default top edge.
  if (over_w <= 0 || over_h <= 0 || width <= 0 || height <= 0) return -1;
  // The overlay's place as overlay_blit_fit puts it.
  const bool full_width = (long long)width * over_h < (long long)height * over_w;
  // Products are taken in 64 bits to avoid int overflow. A 256x224 overlay in a 1920x1080 output
  // is bound by height: fit_w = 1080 * 256 / 224 = 1234, then fit_h = 224 * 1234 / 256 = 1079.
  const int fit_w = full_width ? width : (int)((long long)height * over_w / over_h);
  int fit_h = (int)((long long)over_h * fit_w / over_w);
  if (fit_h > height) fit_h = height;
  // The centring offset, the header scaled like the overlay, and a gap of 2 pixels. Continuing the
  // example with a header of 20: 0 + 20 * 1079 / 224 + 2 = 98.
  return (height - fit_h) / 2 + (int)((long long)header_h * fit_h / over_h) + 2;
}

namespace {

// The display's two images as they stand at one present.
struct OsdImages {
  // Borrowed pointers: nothing here frees them.
  const uint32_t *img = nullptr, *vol = nullptr;
  int w = 0, h = 0, vw = 0, vh = 0;
  bool have_osd = false, have_vol = false;
};

// The images for a picture `width` pixels wide, shown at 1/`divisor` of the
// display's own scale.
OsdImages osd_images(int width, int divisor) {
  OsdImages o;
  // The messages wrap to keep inside the picture: its width less the
  // margin on either side, in the OSD picture's own pixels.
  const int d = divisor < 1 ? 1 : divisor;
  // Must come before osd_image, so the wrapping applies to the image fetched. Width 256 at divisor
  // 2 leaves (256 - 2 * 2) * 2 = 504 pixels.
  osd_set_room((width - 2 * (4 / d)) * d);
  o.have_osd = osd_image(&o.img, &o.w, &o.h) && o.img && o.w > 0 && o.h > 0;
  o.have_vol = osd_volume_image(&o.vol, &o.vw, &o.vh) && o.vol && o.vw > 0 && o.vh > 0;
  return o;
}

void draw_osd(const OsdImages &o, uint32_t *pixels, int pitch_bytes, int width, int height, int divisor, int top) {
  TitleRect ro, rv;
  video_osd_rects(width, height, divisor, o.w, o.h, o.vw, o.vh, &ro, &rv);
  // The requested top is honoured when the whole message image fits below it; otherwise the
  // default position stays.
  if (top >= 0 && top + ro.h <= height) ro.y = top;
  if (o.have_osd)
    overlay_blit_scaled(pixels, pitch_bytes, width, height, o.img, o.w, o.h, ro.x, ro.y, ro.w, ro.h);
  if (o.have_vol)
    overlay_blit_scaled(pixels, pitch_bytes, width, height, o.vol, o.vw, o.vh, rv.x, rv.y, rv.w, rv.h);
  // Reported on each call, even when neither image was there to draw.
  osd_mark_presented();
}

}  // namespace

void video_draw_osd_images_at(uint32_t *pixels, int pitch_bytes, int width, int height, int divisor, int top) {
  draw_osd(osd_images(width, divisor), pixels, pitch_bytes, width, height, divisor, top);
}

static uint8_t hook_alpha(double alpha) {
  // Written as a negated comparison so that NaN also ends up as 0. In between, the value is
  // rounded: 0.5 gives 127.5 + 0.5 = 128.
  if (!(alpha > 0.0)) return 0;
  if (alpha >= 1.0) return 255;
  return uint8_t(alpha * 255.0 + 0.5);
}

bool video_render_thumbnail(uint32_t *pixels, int capacity, int *out_w, int *out_h) {
  const TitleDescriptor *d = video_descriptor();
  int w = g_host_frame_width, h = g_host_frame_height;
  // The capacity is counted in pixels, not bytes. Without a render hook there is no thumbnail, and
  // the output sizes are written just on success.
  if (!d || !d->render_hook || !pixels || capacity < w * h) return false;
  if (!d->render_hook(pixels, w * 4, g_host_frame_buffer, w, h, hook_alpha(1.0))) return false;
  if (out_w) *out_w = w;
  if (out_h) *out_h = h;
  return true;
}

// ---------------------------------------------------------------------------
// Diagnostics of the present pipeline.

static struct {
  bool read;
  const char *screenshot;
  long screenshot_frame;
  bool taken;
  const char *dir;
  const char *log_path;
  // First and last present frame to be logged, both included.
  long from, to;
  FILE *log;
  // Numbers the logged presents; a CSV row and its image file share the value.
  uint32_t counter;
} g_diag;

static void diag_read() {
  // The switches are read at the first present that gets this far, then kept until
  // video_present_reset_for_tests clears the flag.
  if (g_diag.read) return;
  g_diag.read = true;
  const HostSwitches &sw = host_switches();
  g_diag.screenshot = sw.screenshot.get();
  g_diag.screenshot_frame = sw.screenshot_frame.number(1);
  g_diag.dir = sw.screenshot_dir.get();
  g_diag.log_path = sw.present_log.get();
  g_diag.from = sw.screenshot_from.number(0);
  g_diag.to = sw.screenshot_to.number(2147483647L);
}

void video_present_reset_for_tests() {
  // The log must be closed before the struct is cleared, or its handle would be lost.
  if (g_diag.log) fclose(g_diag.log);
  g_diag = {};
  g_last_blended = 0;
  g_present_frame = 0;
  g_present_alpha = 1.0;
  g_last_w = g_last_h = 0;
  g_pacer_resync = false;
}

void video_frame_crc_luma(const uint32_t *pixels, int pitch_bytes, int w, int h, uint32_t *crc,
                          double *luma) {
  uint32_t c = 0;
  uint64_t sum = 0;
  for (int y = 0; y < h; y++) {
    const uint32_t *row = reinterpret_cast<const uint32_t *>(
        reinterpret_cast<const uint8_t *>(pixels) + size_t(y) * size_t(pitch_bytes));
    // Just the w * 4 visible bytes of a row enter the checksum, so padding from a larger pitch has
    // no effect on it. The top byte of each pixel does count.
    c = digest_crc32_update(c, row, uint64_t(w) * 4);
    for (int x = 0; x < w; x++) {
      uint32_t p = row[x];
      // Luma here is the plain mean of the three colour channels, 0 to 255. A single pixel
      // 0x00FF8000 gives (255 + 128 + 0) / 3 = 127.667.
      sum += ((p >> 16) & 0xFF) + ((p >> 8) & 0xFF) + (p & 0xFF);
    }
  }
  *crc = c;
  *luma = w > 0 && h > 0 ? double(sum) / (double(w) * 3.0 * double(h)) : 0.0;
}

static void present_log(const uint32_t *target, int pitch, int w, int h, uint32_t frame) {
  if (!g_diag.dir && !g_diag.log_path) return;
  if (long(frame) < g_diag.from || long(frame) > g_diag.to) return;
  // Opened at the first present inside the range, replacing an older file. If opening fails, the
  // next logged present tries again.
  if (!g_diag.log) {
    char path[1100];
    if (g_diag.log_path)
      snprintf(path, sizeof path, "%s", g_diag.log_path);
    else
      snprintf(path, sizeof path, "%s/presents.csv", g_diag.dir);
    g_diag.log = fopen(path, "w");
    if (g_diag.log) fputs("present,frame,alpha,crc32,luma\n", g_diag.log);
  }
  if (g_diag.log) {
    uint32_t crc;
    double luma;
    video_frame_crc_luma(target, pitch, w, h, &crc, &luma);
    fprintf(g_diag.log, "%u,%u,%.4f,%08x,%.3f\n", g_diag.counter, frame, g_present_alpha, crc,
            luma);
    // Flushed row by row so the log is usable even if the process ends abruptly.
    fflush(g_diag.log);
  }
  if (g_diag.dir) {
    char path[1100];
    snprintf(path, sizeof path, "%s/present_%06u.ppm", g_diag.dir, g_diag.counter);
    write_ppm(path, target, pitch, w, h, frame, false);
  }
  // Advances for logged presents alone, so numbering starts at 0 wherever the range begins.
  g_diag.counter++;
}

static void copy_rows(uint8_t *dst, int dst_pitch, const uint8_t *src, int src_pitch, int w,
                      int h) {
  // Copied row by row because the two pitches may differ; padding in the destination is left
  // alone.
  for (int y = 0; y < h; y++)
    memcpy(dst + size_t(y) * size_t(dst_pitch), src + size_t(y) * size_t(src_pitch),
           size_t(w) * 4);
}

void video_present() {
  const TitleDescriptor *d = video_descriptor();
  // The clock is read just when a profile hook is set. Slot 0 receives the time of begin_frame, 1
  // the making of the picture, 2 end_frame, and 3 is reported as zero.
  double t0 = g_profile ? host_seconds() : 0.0;
  video_update_layout();
  int w = g_host_frame_width, h = g_host_frame_height;
  // Never read past the frame buffer, whatever size a hook asked for.
  if (size_t(w) * size_t(h) > size_t(kHostFrameBufferPixels)) h = kHostFrameBufferPixels / w;
  uint32_t *surface = nullptr;
  int surface_pitch = 0;
  g_video_ops.begin_frame(w, h, &surface, &surface_pitch);
  double t1 = g_profile ? host_seconds() : 0.0;
  if (g_profile) g_profile(0, t1 - t0);
  // Without a surface nothing is drawn, but end_frame still closes the begin_frame above. The
  // last-frame copy keeps its earlier picture.
  if (!surface) {
    g_video_ops.end_frame();
    if (g_profile) {
      g_profile(2, host_seconds() - t1);
      g_profile(3, 0.0);
    }
    return;
  }
  size_t bytes = size_t(w) * size_t(h) * 4;
  // 768000 bytes is 800 * 240 pixels at 4 bytes each, the largest frame the layout allows.
  bool blend = g_config.frame_blend && g_frame_blend && bytes <= 768000;
  bool staged = blend || bytes <= kPresentBufferBytes;
  // A staged frame is made in the last-frame copy itself; it moves to the
  // staging buffer only when the display draws over it.
  uint32_t *target = staged ? reinterpret_cast<uint32_t *>(g_last_frame) : surface;
  int pitch = staged ? w * 4 : surface_pitch;

  // Fetched before the picture is made, because whether anything will be drawn over it decides
  // which copy path is taken.
  const OsdImages osd = osd_images(w, 2);
  const bool osd_over = osd.have_osd || osd.have_vol;
  // Surface written: a plain frame that nothing changes on its way goes into
  // the last-frame copy and the surface in one pass over its rows.
  bool surface_done = false;
  // A hook that returns true has filled the target itself; with no hook, or on false, the guest's
  // frame buffer is copied instead.
  if (!(d && d->render_hook &&
        d->render_hook(target, pitch, g_host_frame_buffer, w, h, hook_alpha(g_present_alpha)))) {
    if (staged && !blend && !osd_over) {
      for (int y = 0; y < h; y++) {
        const uint32_t *src = g_host_frame_buffer + size_t(y) * size_t(w);
        std::memcpy(g_last_frame + size_t(y) * size_t(pitch), src, size_t(w) * 4);
        std::memcpy(reinterpret_cast<uint8_t *>(surface) + size_t(y) * size_t(surface_pitch), src, size_t(w) * 4);
      }
      // Called without a destination, since the loop above has already moved the pixels.
      frame_bmp_copy(nullptr, pitch, g_host_frame_buffer, w, h);
      surface_done = true;
    } else {
      frame_bmp_copy(target, pitch, g_host_frame_buffer, w, h);
    }
  }

  if (blend) {
    // The first present of a frame takes the keep form and records its number; repeats take the
    // plain form. With 6 recorded, frame 7 is kept once and its second present is merely blended.
    if (g_present_frame == g_last_blended) {
      frame_blend_blend(g_frame_blend, target, w, h, pitch);
    } else {
      frame_blend_blend_keep(g_frame_blend, target, w, h, pitch);
      g_last_blended = g_present_frame;
    }
  }
  if (staged) {
    // Recorded once the picture is complete and before the display is drawn, matching what
    // video_last_frame returns.
    g_last_w = w;
    g_last_h = h;
  }
  if (staged && osd_over) {
    copy_rows(g_staging, pitch, reinterpret_cast<const uint8_t *>(target), pitch, w, h);
    target = reinterpret_cast<uint32_t *>(g_staging);
  }
  // For an unstaged frame the target is the surface itself, so the display is drawn straight onto
  // it.
  draw_osd(osd, target, pitch, w, h, 2, -1);

  // One less than the counter, held at 0 so that the unsigned value cannot wrap before the first
  // frame.
  uint32_t guest = frame_counter ? frame_counter - 1 : 0;
  framedump_bmp(guest, target, pitch, w, h);
  framedump_video(guest, g_ppu);

  diag_read();
  // Tests for at least the requested frame, so the screenshot is still taken if that exact number
  // is not presented.
  if (g_diag.screenshot && !g_diag.taken && long(g_present_frame) >= g_diag.screenshot_frame) {
    write_ppm(g_diag.screenshot, target, pitch, w, h, g_present_frame, true);
    g_diag.taken = true;
  }
  present_log(target, pitch, w, h, g_present_frame);

  // An unstaged frame is already in the surface, and the single-pass path has filled it too.
  if (staged && !surface_done)
    copy_rows(reinterpret_cast<uint8_t *>(surface), surface_pitch,
              reinterpret_cast<const uint8_t *>(target), pitch, w, h);
  double t2 = g_profile ? host_seconds() : 0.0;
  if (g_profile) g_profile(1, t2 - t1);
  // Must follow the dumps and the log: for an unstaged frame they read from the surface that this
  // call gives back.
  g_video_ops.end_frame();
  if (g_profile) {
    g_profile(2, host_seconds() - t2);
    g_profile(3, 0.0);
  }
}
