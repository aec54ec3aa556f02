// OpenGL 3.3 core output: one frame texture drawn as a quad into an
// aspect-fitted viewport, or through a shader preset; its swap interval,
// screenshots (BMP) and the screenshot flash.
#pragma once
#include <cstddef>
#include <cstdint>

#include <SDL.h>

struct VideoOutputOps;
struct TitleRect;

// Asks SDL for a 3.3 core context and fills the table (before the window exists).
void gl_out_install(VideoOutputOps *ops);
void gl_set_swap_interval(int interval);
using GlViewportHook = void (*)(int frame_w, int frame_h, int out_w, int out_h, TitleRect *rect);
void gl_set_viewport_hook(GlViewportHook hook);
void gl_out_request_screenshot();
void gl_out_reload_shader();
void gl_out_viewport(int frame_w, int frame_h, int dw, int dh, int aspect_index, bool ignore_aspect,
                     bool integer_scale, int *x, int *y, int *w, int *h);
void gl_out_write_screenshot(int w, int h);

bool gl_out_init(SDL_Window *window);
void gl_out_destroy();
void gl_out_output_size(int *w, int *h);
void gl_out_begin(int w, int h, uint32_t **pixels, int *pitch_bytes);
void gl_out_end();
void gl_out_apply_settings(int swap_interval);

// Inspection for tests and diagnostics.
struct GlOutStats {
  uint32_t texture_defines;   // full texture definitions (size changes)
  uint32_t texture_replaces;  // content replacements at the same size
  bool flash_running;
  bool preset_loaded;
  uint32_t preset_loads;       // load attempts of a named preset
  int swap_interval_applied;  // what the context accepted last
};
GlOutStats gl_out_stats();
// The file the last screenshot went to (empty when none).
const char *gl_out_last_screenshot();
// Makes a screenshot file name that does not exist yet:
// "screenshots/screenshot_YYYYMMDD_HHMMSS.bmp", then "..._2.bmp", "..._3.bmp".
void screenshot_file_name(char *out, size_t size, int year, int month, int day, int hour,
                          int minute, int second);
// Writes a 32-bit bottom-up BMP of w x h BGRA bytes; false when it cannot open the file.
bool screenshot_write_bmp(const char *path, const uint8_t *bgra, int w, int h);
