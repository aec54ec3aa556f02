// The video output's links to the desktop host: descriptor, window, refresh
// rate and swap interval, the renderer list, the screenshot command, window
// size steps and the window hit test.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "host/config.h"
#include "host/gl_out.h"
#include "host/host_log.h"
#include "host/text.h"
#include "host/video.h"
#include "title/title.h"

// Holds the title descriptor and the window for the video output, and answers questions that
// depend on them: refresh rate, swap interval, window size and hit zones. The renderer list is
// built on first use and then shared by the lookup and the selection, which write their choice
// into g_config. Window scaling keeps its current step in g_effective_window_scale, so repeated
// steps build on each other.
static const TitleDescriptor *g_descriptor = nullptr;
static SDL_Window *g_window = nullptr;
uint8_t g_effective_window_scale = 2;

// Only the pointer is kept, so the descriptor must outlive its use here.
void video_set_descriptor(const TitleDescriptor *descriptor) { g_descriptor = descriptor; }
const TitleDescriptor *video_descriptor() { return g_descriptor; }
void video_set_window(SDL_Window *window) { g_window = window; }
SDL_Window *video_window() { return g_window; }

// Each query that fails falls back to 60.
double video_display_hz() {
  if (!g_window) return 60.0;
  int index = SDL_GetWindowDisplayIndex(g_window);
  if (index < 0) return 60.0;
  SDL_DisplayMode mode;
  if (SDL_GetCurrentDisplayMode(index, &mode) != 0) return 60.0;
  if (mode.refresh_rate <= 0) return 60.0;  // 0 means unknown
  return double(mode.refresh_rate);
}

// A title hook that returns a rate above 0, or a disabled frame delay, overrides the vsync
// setting. Setting 2 asks for adaptive vsync (-1); values other than 0 and 2 count as on.
int video_swap_interval() {
  if (g_descriptor && g_descriptor->target_rate_hook && g_descriptor->target_rate_hook(0.0) > 0.0)
    return 0;
  if (g_config.disable_frame_delay) return 0;
  switch (g_config.vsync) {
    case 0: return 0;
    case 2: return -1;
    default: return 1;
  }
}

// ---------------------------------------------------------------------------
// Renderer list.

static VideoRendererEntry g_renderers[12];
// Points into the display fields of g_renderers, so both arrays stay valid for the whole run.
static const char *g_renderer_names[12];
// Zero also means that the list has not been built.
static int g_renderer_count = 0;

static const char *driver_display_name(const char *name) {
  static const char *const kMap[][2] = {
      {"direct3d", "Direct3D 9"}, {"direct3d11", "Direct3D 11"}, {"direct3d12", "Direct3D 12"},
      {"vulkan", "Vulkan"},       {"metal", "Metal"},             {"gpu", "SDL3_GPU"},
      {"software", "Software"},
  };
  for (const auto &m : kMap)
    if (strcmp(name, m[0]) == 0) return m[1];
  // An unknown driver shows under SDL's own name; add_renderer copies it.
  return name;
}

// Has no bounds check: the caller must keep the count below 12. Names over 31 characters are cut.
static void add_renderer(const char *name, const char *display) {
  VideoRendererEntry &e = g_renderers[g_renderer_count];
  snprintf(e.name, sizeof e.name, "%s", name);
  snprintf(e.display, sizeof e.display, "%s", display);
  g_renderer_names[g_renderer_count] = e.display;
  g_renderer_count++;
}

int video_list_renderers(const VideoRendererEntry **entries, const char *const **display_names) {
  if (g_renderer_count == 0) {
    add_renderer("auto", "Auto");
    add_renderer("opengl", "OpenGL");
    int n = SDL_GetNumRenderDrivers();
    for (int i = 0; i < n && g_renderer_count < 12; i++) {
      SDL_RendererInfo info;
      if (SDL_GetRenderDriverInfo(i, &info) != 0 || !info.name || !info.name[0]) continue;
      // The "opengl" entry above already stands for the separate OpenGL output, so SDL's own
      // OpenGL drivers are left out.
      if (!strcmp(info.name, "opengl") || !strcmp(info.name, "opengles2") ||
          !strcmp(info.name, "opengles"))
        continue;
      add_renderer(info.name, driver_display_name(info.name));
    }
  }
  if (entries) *entries = g_renderers;
  if (display_names) *display_names = g_renderer_names;
  return g_renderer_count;
}

int video_current_renderer_index() {
  const char *want = g_config.renderer;
  // A stored renderer name wins over the output method, which only decides when the name is empty.
  if (!want[0]) want = g_config.output_method == 2 ? "opengl"
                       : g_config.output_method == 1 ? "software"
                                                     : "auto";
  const VideoRendererEntry *list;
  int n = video_list_renderers(&list, nullptr);
  for (int i = 0; i < n; i++)
    if (strcmp(list[i].name, want) == 0) return i;
  if (strcmp(want, "auto") != 0)
    fprintf(stderr, "[video] Renderer '%s' is not available in this build; using Auto\n", want);
  // Entry 0 is "auto", added first.
  return 0;
}

void video_select_renderer(int index) {
  const VideoRendererEntry *list;
  int n = video_list_renderers(&list, nullptr);
  // An index out of range selects "auto".
  if (index < 0 || index >= n) index = 0;
  const char *name = list[index].name;
  snprintf(g_config.renderer, sizeof g_config.renderer, "%s", name);
  if (!strcmp(name, "opengl")) {
    g_config.output_method = 2;
  } else if (!strcmp(name, "software")) {
    g_config.output_method = 1;
  } else {
    g_config.output_method = 0;
    if (strcmp(name, "auto") != 0) {
      // SDL reads the hint when a renderer is created with index -1, as sdl_out_init does for
      // output method 0; a running renderer does not change.
      SDL_SetHint(SDL_HINT_RENDER_DRIVER, name);
      host_log("renderer request: %s ([Graphics] Renderer)", name);
    }
  }
}

// ---------------------------------------------------------------------------
// Commands.

void video_request_screenshot() {
  static double last = -1.0;
  double now = host_seconds();
  // A refused request does not move `last`: after one at 10.0, 10.3 is refused but 10.6 passes.
  // The limit covers the message below as well.
  if (last >= 0.0 && now - last < 0.5) return;
  last = now;
  if (g_config.output_method == 2)
    gl_out_request_screenshot();
  else
    fprintf(stderr,
            "Screenshots require OutputMethod = OpenGL in config.ini (shaders share the same "
            "limitation).\n");
}

void video_window_scale_step(int delta) {
  SDL_Window *w = g_window;
  if (!w) return;
  uint32_t flags = SDL_GetWindowFlags(w);
  // In these states the window's size is not the user's chosen scale, so the step is dropped.
  if (flags & (SDL_WINDOW_FULLSCREEN | SDL_WINDOW_MINIMIZED | SDL_WINDOW_MAXIMIZED)) return;

  // Without hooks a frame 256 wide gives (1280 + 2) / 4 = 320, so scale 1 is 320 x 240.
  int bw = g_descriptor && g_descriptor->window_width_hook
               ? g_descriptor->window_width_hook(g_host_frame_width)
               : (g_host_frame_width * 5 + 2) / 4;
  int bh = g_descriptor && g_descriptor->window_height_hook ? g_descriptor->window_height_hook()
                                                            : 240;
  if (bw < 1) bw = 1;
  if (bh < 1) bh = 1;
  int max_scale = 10;
  int top = 31, left = 1, bottom = 1, right = 1;
  bool borders = false;
  SDL_Rect usable{};
  int display = SDL_GetWindowDisplayIndex(w);
  if (display >= 0 && SDL_GetDisplayUsableBounds(display, &usable) == 0) {
    borders = true;
    if (SDL_GetWindowBordersSize(w, &top, &left, &bottom, &right) != 0) {
      top = 31;
      left = bottom = right = 1;
    }
    // A quarter of the base size may be lacking before a scale is ruled out. With a base height of
    // 240, 960 usable rows and borders of 31 and 1, (60 + 960 - 32) / 240 gives 4, although 960
    // rows plus borders do not quite fit.
    int sx = (bw / 4 + usable.w - left - right) / bw;
    int sy = (bh / 4 + usable.h - top - bottom) / bh;
    max_scale = sx < sy ? sx : sy;
  }
  int scale = int(g_effective_window_scale) + delta;
  if (scale > max_scale) scale = max_scale;
  // Comes after the upper limit, because max_scale can be 0 on a small display.
  if (scale < 1) scale = 1;
  g_effective_window_scale = uint8_t(scale);
  int ww = bw * scale, wh = bh * scale;
  SDL_SetWindowSize(w, ww, wh);
  if (borders) {
    int mx = 0, my = 0;
    SDL_GetGlobalMouseState(&mx, &my);
    // Centres the window on the mouse, then pulls it into the usable area. The left and top limits
    // come last, so with a window too large for the area the title bar stays in view and the far
    // edges run over.
    int x = mx - ww / 2, y = my - wh / 2;
    if (x > usable.x + usable.w - ww - left - right) x = usable.x + usable.w - ww - left - right;
    if (x < usable.x + left) x = usable.x + left;
    if (y > usable.y + usable.h - wh - top - bottom) y = usable.y + usable.h - wh - top - bottom;
    if (y < usable.y + top) y = usable.y + top;
    SDL_SetWindowPosition(w, x, y);
  } else {
    // Without usable bounds there is nothing to clamp against, so SDL centres the window.
    int d = display >= 0 ? display : 0;
    SDL_SetWindowPosition(w, SDL_WINDOWPOS_CENTERED_DISPLAY(d), SDL_WINDOWPOS_CENTERED_DISPLAY(d));
  }
}

bool video_fit_window_size(int *w, int *h, int avail_w, int avail_h, int base_w, int base_h, int *scale) {
  if (!w || !h || *w < 1 || *h < 1 || avail_w < 1 || avail_h < 1) return false;
  if (*w <= avail_w && *h <= avail_h) return false;
  // 1280 x 960 at scale 4 of 320 x 240, in an area of 1366 x 700, gets min(4, 2) = 2 and becomes
  // 640 x 480.
  if (base_w > 0 && base_h > 0 && scale && *w == base_w * *scale && *h == base_h * *scale) {
    int fit = std::min(avail_w / base_w, avail_h / base_h);
    // When not even scale 1 fits, *scale keeps its value and the shrink below applies.
    if (fit >= 1) {
      *scale = fit;
      *w = base_w * fit;
      *h = base_h * fit;
      return true;
    }
  }
  // The tighter side sets the factor: 1000 x 800 into 900 x 700 takes 0.875 and becomes 875 x 700.
  const double f = std::min(double(avail_w) / double(*w), double(avail_h) / double(*h));
  *w = std::max(1, int(double(*w) * f));
  *h = std::max(1, int(double(*h) * f));
  return true;
}

SDL_HitTestResult video_hit_zone(int w, int h, int x, int y, bool fullscreen, bool ctrl) {
  if (fullscreen) return SDL_HITTEST_NORMAL;
  // Tested before the edges, so with Ctrl held the window drags from any point, borders included.
  if (ctrl) return SDL_HITTEST_DRAGGABLE;
  const int b = 20;
  // The top band is tested first and wins where bands overlap: in a window 30 high, y = 15 lies in
  // both and counts as top.
  if (y < b) {
    if (x < b) return SDL_HITTEST_RESIZE_TOPLEFT;
    if (x < w - b) return SDL_HITTEST_RESIZE_TOP;
    return SDL_HITTEST_RESIZE_TOPRIGHT;
  }
  if (y >= h - b) {
    if (x < b) return SDL_HITTEST_RESIZE_BOTTOMLEFT;
    if (x < w - b) return SDL_HITTEST_RESIZE_BOTTOM;
    return SDL_HITTEST_RESIZE_BOTTOMRIGHT;
  }
  if (x < b) return SDL_HITTEST_RESIZE_LEFT;
  // With a width of 640 the right band starts at x = 620.
  if (x >= w - b) return SDL_HITTEST_RESIZE_RIGHT;
  return SDL_HITTEST_NORMAL;
}

SDL_HitTestResult window_hit_test(SDL_Window *window, const SDL_Point *point, void *) {
  if (!window || !point) return SDL_HITTEST_NORMAL;
  // Exclusive and desktop fullscreen both carry the fullscreen bit.
  bool fullscreen = (SDL_GetWindowFlags(window) & SDL_WINDOW_FULLSCREEN) != 0;
  bool ctrl = (SDL_GetModState() & KMOD_CTRL) != 0;
  int w = 0, h = 0;
  // The point is in window coordinates, so the window size is used here rather than the drawable
  // size in pixels.
  SDL_GetWindowSize(window, &w, &h);
  return video_hit_zone(w, h, point->x, point->y, fullscreen, ctrl);
}
