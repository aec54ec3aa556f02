// The SDL renderer output: one ARGB8888 streaming texture drawn into the
// aspect-fitted destination rectangle.
#include <cstdio>
#include <cstring>

#include "host/config.h"
#include "host/host_log.h"
#include "host/host_switches.h"
#include "host/video.h"
#include "title/title.h"

// Draws frames through an SDL renderer behind the output table. Init makes the renderer and a
// first texture; for each frame, begin locks the texture and hands out its memory, and end unlocks
// it and draws it into the rectangle begin worked out. All of this shares g_sdl, which destroy
// clears again. Settings can be applied between frames without rebuilding the renderer.
const VideoOutputOps kSdlOutputOps = {sdl_out_init,  sdl_out_destroy, sdl_out_output_size,
                                      sdl_out_begin, sdl_out_end,     sdl_out_apply_settings};
// Starts as a copy of the SDL table, so its entries can be called before another output is chosen.
VideoOutputOps g_video_ops = kSdlOutputOps;

// Used only in the renderer line that sdl_out_init prints, so a rate set later does not show
// there.
static double g_simulation_rate = 60.098811862;
void video_set_simulation_rate(double hz) { g_simulation_rate = hz; }

// The texture belongs to the renderer and must go first. tex_w and tex_h count only while texture
// is set; src and dst carry over from begin to end.
static struct {
  SDL_Renderer *renderer;
  SDL_Texture *texture;
  int tex_w, tex_h;
  bool software;
  bool headless;  // dummy or offscreen video: nothing is ever seen
  SDL_Rect src;
  TitleRect dst;
} g_sdl;

TitleRect sdl_out_dest_rect() { return g_sdl.dst; }

// The title's hook runs last and may change the fitted rectangle in place.
TitleRect video_dest_rect(int w, int h, int ow, int oh) {
  TitleRect r = video_fit_rect(w, h, ow, oh, g_config.display_aspect,
                               g_config.ignore_aspect_ratio, false);
  const TitleDescriptor *d = video_descriptor();
  if (d && d->viewport_hook) d->viewport_hook(w, h, ow, oh, &r);
  return r;
}

// Scale and blend modes belong to the texture, so each new one needs them again. With blending
// off, the frame's alpha byte has no effect.
static void apply_texture_settings() {
  if (!g_sdl.texture) return;
  SDL_SetTextureBlendMode(g_sdl.texture, SDL_BLENDMODE_NONE);
  SDL_SetTextureScaleMode(g_sdl.texture,
                          g_config.linear_filtering ? SDL_ScaleModeLinear : SDL_ScaleModeNearest);
}

static void apply_vsync() {
  // The software flag must be settled before this call, as sdl_out_init does.
  if (!g_sdl.renderer || g_sdl.software) return;
  int interval = video_swap_interval();
  // SDL2 knows only on and off; an adaptive request it refuses becomes 1.
  if (SDL_RenderSetVSync(g_sdl.renderer, interval) != 0 && interval == -1)
    SDL_RenderSetVSync(g_sdl.renderer, 1);
}

static bool create_texture(int w, int h) {
  g_sdl.texture = SDL_CreateTexture(g_sdl.renderer, SDL_PIXELFORMAT_ARGB8888,
                                    SDL_TEXTUREACCESS_STREAMING, w, h);
  if (!g_sdl.texture) return false;
  g_sdl.tex_w = w;
  g_sdl.tex_h = h;
  apply_texture_settings();
  return true;
}

bool sdl_out_init(SDL_Window *window) {
  if (window) video_set_window(window);
  if (g_config.shader && g_config.shader[0])
    fprintf(stderr, "Warning: Shaders are supported only with the OpenGL backend\n");
  // With -1 SDL picks the driver itself, following the flags and the render driver hint.
  int index = -1;
  g_sdl.software = false;
  uint32_t flags = 0;
  if (g_config.output_method == 1) {
    int n = SDL_GetNumRenderDrivers();
    for (int i = 0; i < n; i++) {
      SDL_RendererInfo info;
      if (SDL_GetRenderDriverInfo(i, &info) == 0 && info.name && !strcmp(info.name, "software"))
        index = i;
    }
    flags = SDL_RENDERER_SOFTWARE;
    g_sdl.software = true;
  }
  g_sdl.renderer = SDL_CreateRenderer(window, index, flags);
  if (!g_sdl.renderer) {
    printf("Failed to create renderer: %s\n", SDL_GetError());
    return false;
  }
  // Without a display nobody sees the window: the frame is still made (and
  // dumps, screenshots and thumbnails take it from the frame buffers), but it
  // is not scaled into a window.
  const char *driver = SDL_GetCurrentVideoDriver();
  g_sdl.headless = driver && (!strcmp(driver, "dummy") || !strcmp(driver, "offscreen"));
  SDL_RendererInfo info;
  bool have_info = SDL_GetRendererInfo(g_sdl.renderer, &info) == 0;
  // SDL may end up with the software driver without being asked for it.
  if (have_info && info.name && !strcmp(info.name, "software")) g_sdl.software = true;
  apply_vsync();
  if (host_switches().host_profile.set || host_switches().frame_timing.set) {
    // Read again because apply_vsync may have changed the vsync flag; -2 in the printed line means
    // the information could not be read.
    if (have_info) SDL_GetRendererInfo(g_sdl.renderer, &info);
    int vsync = have_info ? ((info.flags & SDL_RENDERER_PRESENTVSYNC) ? 1 : 0) : -2;
    printf("Renderer: %s (vsync=%d display_hz=%.3f simulation_hz=%.6f)\n",
           have_info && info.name ? info.name : "(unknown)", vsync, video_display_hz(),
           g_simulation_rate);
  }
  // Before any layout there is no frame size; a wrong guess costs little, as begin remakes the
  // texture when the size differs.
  int w = g_host_frame_width > 0 ? g_host_frame_width : 256;
  int h = g_host_frame_height > 0 ? g_host_frame_height : 224;
  if (!create_texture(w, h)) {
    printf("Failed to create texture: %s\n", SDL_GetError());
    return false;
  }
  return true;
}

void sdl_out_destroy() {
  if (g_sdl.texture) SDL_DestroyTexture(g_sdl.texture);
  if (g_sdl.renderer) SDL_DestroyRenderer(g_sdl.renderer);
  // Null pointers make begin, end and a second destroy do nothing.
  g_sdl = {};
}

void sdl_out_output_size(int *w, int *h) {
  int ow = 0, oh = 0;
  if (!g_sdl.renderer || SDL_GetRendererOutputSize(g_sdl.renderer, &ow, &oh) != 0) ow = oh = 0;
  *w = ow;
  *h = oh;
}

void sdl_out_begin(int w, int h, uint32_t **pixels, int *pitch_bytes) {
  *pixels = nullptr;
  *pitch_bytes = 0;
  if (!g_sdl.renderer) return;
  // A texture cannot change size, so a new frame size needs a new one.
  if (!g_sdl.texture || g_sdl.tex_w != w || g_sdl.tex_h != h) {
    if (g_sdl.texture) SDL_DestroyTexture(g_sdl.texture);
    g_sdl.texture = nullptr;
    if (!create_texture(w, h)) host_fatal("SDL texture allocation failed");
  }
  g_sdl.src = SDL_Rect{0, 0, w, h};
  int ow = 0, oh = 0;
  sdl_out_output_size(&ow, &oh);
  // The viewport hook receives these sizes too, so an unreadable 0 by 0 is raised here and not
  // just inside video_fit_rect.
  if (ow < 1) ow = 1;
  if (oh < 1) oh = 1;
  g_sdl.dst = video_dest_rect(w, h, ow, oh);
  void *p = nullptr;
  int pitch = 0;
  if (SDL_LockTexture(g_sdl.texture, nullptr, &p, &pitch) != 0) {
    printf("Failed to lock texture: %s\n", SDL_GetError());
    return;
  }
  *pixels = static_cast<uint32_t *>(p);
  *pitch_bytes = pitch;
}

void sdl_out_end() {
  if (!g_sdl.renderer || !g_sdl.texture) return;
  // Also done when headless, to pair with the lock in begin.
  SDL_UnlockTexture(g_sdl.texture);
  if (g_sdl.headless) return;
  SDL_SetRenderDrawColor(g_sdl.renderer, 0, 0, 0, 255);
  // Paints the bars around the picture black; after a present the back buffer's old content cannot
  // be relied on.
  SDL_RenderClear(g_sdl.renderer);
  SDL_FRect dst{float(g_sdl.dst.x), float(g_sdl.dst.y), float(g_sdl.dst.w), float(g_sdl.dst.h)};
  SDL_RenderCopyF(g_sdl.renderer, g_sdl.texture, &g_sdl.src, &dst);
  SDL_RenderPresent(g_sdl.renderer);
}

// The interval passed in is ignored, as apply_vsync asks video_swap_interval for it.
void sdl_out_apply_settings(int) {
  if (!g_sdl.renderer) return;
  apply_vsync();
  apply_texture_settings();
}
