// The OpenGL 3.3 core output.
#include "host/gl_out.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "base/output_file.h"
#include "host/config.h"
#include "host/host_log.h"
#include "host/shader_preset.h"
#include "host/text.h"
#include "host/video.h"
#include "platform/gl_api.h"
#include "title/title.h"

// Shows frames in an SDL window through OpenGL. gl_out_begin lends out a pixel buffer, the caller
// fills it, and gl_out_end uploads it to a texture, draws that through the shader preset or the
// plain program, and swaps. The state sits in g_gl, so there is one output, and gl_out_init must
// run before anything is drawn. A swap interval, viewport hook or screenshot request is only
// stored when given; a later call acts on it.
static const char kVertexSource[] =
    "#version 330 core\nlayout(location = 0) in vec3 aPos; layout(location = 1) in vec2 "
    "aTexCoord; out vec2 TexCoord; void main(void) { gl_Position = vec4(aPos, 1.0); TexCoord = "
    "vec2(aTexCoord.x, aTexCoord.y); }";
static const char kTexturedSource[] =
    "#version 330 core\nout vec4 FragColor; in vec2 TexCoord; uniform sampler2D texture1; void "
    "main(void) { FragColor = texture(texture1, TexCoord); }";
static const char kSolidSource[] =
    "#version 330 core\nout vec4 FragColor; uniform vec4 color; void main(void) { FragColor = "
    "color; }";

// Each vertex is x, y, z, u, v, in triangle strip order. v is 0 at the top edge, so the first row
// of the pixel buffer lands at the top of the picture.
static const float kQuad[20] = {
    -1, 1, 0, 0, 0,  //
    -1, -1, 0, 0, 1,  //
    1, 1, 0, 1, 0,  //
    1, -1, 0, 1, 1,  //
};

static struct {
  SDL_Window *window;
  SDL_GLContext context;
  uint32_t *buffer;
  // Counted in pixels, not bytes.
  size_t capacity;
  int frame_w, frame_h;
  bool have_buffer;
  ShaderTextureRecord frame;  // the frame texture and its uploaded size
  GLuint vbo, vao, textured, solid;
  GLint textured_sampler, solid_color;
  ShaderPreset *preset;
  char preset_path[1024];
  bool load_attempted;
  int swap_interval;
  // Tells a given interval of 0 from none given, where the config decides.
  bool swap_given;
  int swap_applied;
  bool screenshot_request;
  // host_seconds() at the start of the flash; a negative value means no flash is running.
  double flash_start = -1.0;
  GlViewportHook viewport_hook;
  uint32_t defines, replaces, preset_loads;
  char last_shot[300];
} g_gl;

void gl_out_install(VideoOutputOps *ops) {
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
  *ops = VideoOutputOps{gl_out_init, gl_out_destroy, gl_out_output_size,
                        gl_out_begin, gl_out_end, gl_out_apply_settings};
}

// Takes effect at the next apply_swap_interval, so call it before gl_out_apply_settings.
void gl_set_swap_interval(int interval) {
  g_gl.swap_interval = interval;
  g_gl.swap_given = true;
}

void gl_set_viewport_hook(GlViewportHook hook) { g_gl.viewport_hook = hook; }
void gl_out_request_screenshot() { g_gl.screenshot_request = true; }

GlOutStats gl_out_stats() {
  GlOutStats s;
  s.texture_defines = g_gl.defines;
  s.texture_replaces = g_gl.replaces;
  s.flash_running = g_gl.flash_start >= 0.0;
  s.preset_loaded = g_gl.preset != nullptr;
  s.preset_loads = g_gl.preset_loads;
  s.swap_interval_applied = g_gl.swap_applied;
  return s;
}
const char *gl_out_last_screenshot() { return g_gl.last_shot; }

static void apply_swap_interval() {
  int interval = g_gl.swap_given ? g_gl.swap_interval : (g_config.disable_frame_delay ? 0 : 1);
  // A negative interval asks for adaptive sync, which a driver may refuse; plain sync (1) is then
  // used instead. The value read back afterwards can therefore differ from the one requested.
  if (SDL_GL_SetSwapInterval(interval) != 0 && interval < 0) SDL_GL_SetSwapInterval(1);
  g_gl.swap_applied = SDL_GL_GetSwapInterval();
}

static GLuint compile(GLenum stage, const char *source) {
  GLuint s = gl.CreateShader(stage);
  gl.ShaderSource(s, 1, &source, nullptr);
  gl.CompileShader(s);
  GLint ok = 0;
  gl.GetShaderiv(s, GL_COMPILE_STATUS, &ok);
  if (!ok) {
    char log[512];
    GLsizei n = 0;
    gl.GetShaderInfoLog(s, sizeof log, &n, log);
    printf("%.*s\n", int(n), log);
  }
  return s;
}

static GLuint link(GLuint vs, GLuint fs) {
  GLuint p = gl.CreateProgram();
  gl.AttachShader(p, vs);
  gl.AttachShader(p, fs);
  gl.LinkProgram(p);
  GLint ok = 0;
  gl.GetProgramiv(p, GL_LINK_STATUS, &ok);
  if (!ok) {
    char log[512];
    GLsizei n = 0;
    gl.GetProgramInfoLog(p, sizeof log, &n, log);
    printf("%.*s\n", int(n), log);
  }
  return p;
}

bool gl_out_init(SDL_Window *window) {
  g_gl.window = window;
  if (window) video_set_window(window);
  g_gl.context = SDL_GL_CreateContext(window);
  if (!g_gl.context) host_fatal("You need OpenGL 3.3");
  SDL_GL_MakeCurrent(window, g_gl.context);
  apply_swap_interval();
  // The context has to be current before the GL functions are loaded, and no gl. call may come
  // before this line. apply_swap_interval can run earlier because it goes through SDL alone.
  // host_fatal does not return.
  if (!gl_api_load(nullptr) || gl_api_version() < 33) host_fatal("You need OpenGL 3.3");

  gl.GenTextures(1, &g_gl.frame.texture);
  g_gl.frame.width = g_gl.frame.height = 0;
  gl.BindTexture(GL_TEXTURE_2D, g_gl.frame.texture);
  gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  gl.GenBuffers(1, &g_gl.vbo);
  gl.BindBuffer(GL_ARRAY_BUFFER, g_gl.vbo);
  gl.BufferData(GL_ARRAY_BUFFER, sizeof kQuad, kQuad, GL_STATIC_DRAW);
  gl.GenVertexArrays(1, &g_gl.vao);
  gl.BindVertexArray(g_gl.vao);
  // The stride of 20 bytes is five 4-byte floats; the texture coordinates start at byte 12, after
  // the three position floats. Change these together with kQuad and the shader's attribute
  // locations.
  gl.VertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 20, reinterpret_cast<void *>(0));
  gl.EnableVertexAttribArray(0);
  gl.VertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, 20, reinterpret_cast<void *>(12));
  gl.EnableVertexAttribArray(1);

  GLuint vs = compile(GL_VERTEX_SHADER, kVertexSource);
  GLuint fs = compile(GL_FRAGMENT_SHADER, kTexturedSource);
  g_gl.textured = link(vs, fs);
  GLuint ss = compile(GL_FRAGMENT_SHADER, kSolidSource);
  g_gl.solid = link(vs, ss);
  // Both programs share the vertex shader, so it is deleted only after the second link. GL keeps a
  // deleted shader alive while it is attached to a program.
  gl.DeleteShader(vs);
  gl.DeleteShader(fs);
  gl.DeleteShader(ss);
  g_gl.textured_sampler = gl.GetUniformLocation(g_gl.textured, "texture1");
  g_gl.solid_color = gl.GetUniformLocation(g_gl.solid, "color");

  gl_out_reload_shader();
  return true;
}

void gl_out_destroy() {}

// The argument is not used: the interval comes from gl_set_swap_interval or the config. The
// context is made current first because the swap interval and the shader reload act on the current
// one.
void gl_out_apply_settings(int) {
  if (g_gl.context) SDL_GL_MakeCurrent(g_gl.window, g_gl.context);
  apply_swap_interval();
  if (g_gl.context) gl_out_reload_shader();
}

// Gives the size in pixels, which can exceed the window's size on high-density displays, or 0 x 0
// without a window.
void gl_out_output_size(int *w, int *h) {
  int dw = 0, dh = 0;
  if (g_gl.window) SDL_GL_GetDrawableSize(g_gl.window, &dw, &dh);
  *w = dw;
  *h = dh;
}

// The buffer only grows: after a 512x448 frame, a 256x224 one reuses it with a pitch of 1024
// bytes. Old pixels are not cleared, and the pointer is good only until a later call needs more
// room.
void gl_out_begin(int w, int h, uint32_t **pixels, int *pitch_bytes) {
  size_t need = size_t(w > 0 ? w : 0) * size_t(h > 0 ? h : 0);
  if (g_gl.capacity < need || !g_gl.buffer) {
    free(g_gl.buffer);
    // An empty frame still gets one pixel, so a null pointer means that the allocation failed. The
    // caller then gets a pitch of 0, and gl_out_end skips the upload and draws what the texture
    // already holds.
    g_gl.buffer = static_cast<uint32_t *>(malloc((need ? need : 1) * sizeof(uint32_t)));
    g_gl.capacity = g_gl.buffer ? need : 0;
  }
  g_gl.frame_w = w;
  g_gl.frame_h = h;
  g_gl.have_buffer = g_gl.buffer != nullptr;
  *pixels = g_gl.buffer;
  *pitch_bytes = g_gl.buffer ? w * 4 : 0;
}

void gl_out_viewport(int frame_w, int frame_h, int dw, int dh, int aspect_index, bool ignore_aspect,
                     bool integer_scale, int *x, int *y, int *w, int *h) {
  TitleRect r = video_fit_rect(frame_w, frame_h, dw, dh, aspect_index, ignore_aspect,
                               integer_scale);
  *x = r.x;
  *y = r.y;
  *w = r.w;
  *h = r.h;
}

void gl_out_end() {
  int dw = 0, dh = 0;
  gl_out_output_size(&dw, &dh);
  int fw = g_gl.frame_w, fh = g_gl.frame_h;
  TitleRect r;
  gl_out_viewport(fw, fh, dw, dh, g_config.display_aspect > 3 ? 0 : g_config.display_aspect,
                  g_config.ignore_aspect_ratio, false, &r.x, &r.y, &r.w, &r.h);
  // The hook runs after the fit and before any drawing, so its changes to the rectangle apply to
  // the preset and the plain picture alike.
  if (g_gl.viewport_hook) g_gl.viewport_hook(fw, fh, dw, dh, &r);

  gl.ActiveTexture(GL_TEXTURE0);
  gl.BindTexture(GL_TEXTURE_2D, g_gl.frame.texture);
  if (g_gl.have_buffer && fw > 0 && fh > 0) {
    gl.PixelStorei(GL_UNPACK_ALIGNMENT, 4);
    // At an unchanged size the pixels are replaced inside the existing texture storage; a new size
    // needs a full definition, and its size is recorded for the next comparison.
    if (g_gl.frame.width == fw && g_gl.frame.height == fh) {
      gl.TexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, fw, fh, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV,
                       g_gl.buffer);
      g_gl.replaces++;
    } else {
      gl.TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, fw, fh, 0, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV,
                    g_gl.buffer);
      g_gl.frame.width = uint16_t(fw);
      g_gl.frame.height = uint16_t(fh);
      g_gl.defines++;
    }
  }
  gl.Viewport(0, 0, dw, dh);
  gl.ClearColor(0.0f, 0.0f, 0.0f, 1.0f);
  // Blackens the whole drawable, so the bars around the fitted picture hold nothing from earlier
  // frames.
  gl.Clear(GL_COLOR_BUFFER_BIT);

  bool drawn = false;
  if (g_gl.preset) {
    drawn = shader_preset_render(g_gl.preset, &g_gl.frame, r.x, r.y, r.w, r.h);
    if (!drawn) {
      // Refused (the message is out): the plain picture until Shader changes.
      shader_preset_free(g_gl.preset);
      g_gl.preset = nullptr;
      // The preset's drawing may have left another texture bound, and the filter settings and the
      // draw below work on the bound one.
      gl.BindTexture(GL_TEXTURE_2D, g_gl.frame.texture);
    }
  }
  if (!drawn) {
    gl.Viewport(r.x, r.y, r.w, r.h);
    gl.UseProgram(g_gl.textured);
    gl.BindVertexArray(g_gl.vao);
    GLint filter = g_config.linear_filtering ? GL_LINEAR : GL_NEAREST;
    // The filter is set on each plain draw, so a changed linear_filtering setting shows at the
    // next frame without a reload.
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
    gl.Uniform1i(g_gl.textured_sampler, 0);
    gl.DrawArrays(GL_TRIANGLE_STRIP, 0, 4);
  }

  // The picture is read before the flash is drawn and before the swap, so a flash still fading
  // from an earlier screenshot stays out of it. Clearing the request first means a failed write is
  // not tried again on the next frame.
  if (g_gl.screenshot_request) {
    g_gl.screenshot_request = false;
    gl_out_write_screenshot(dw, dh);
  }

  if (g_gl.flash_start >= 0.0) {
    // Back to the full drawable, so the flash covers the bars as well as the picture.
    gl.Viewport(0, 0, dw, dh);
    double elapsed = host_seconds() - g_gl.flash_start;
    if (elapsed >= 0.15) {
      g_gl.flash_start = -1.0;
    } else {
      gl.Enable(GL_BLEND);
      gl.BlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
      gl.UseProgram(g_gl.solid);
      gl.BindVertexArray(g_gl.vao);
      // The opacity falls in a straight line from 0.5 to 0 over 0.15 seconds; at 0.075 seconds it
      // is 0.25.
      gl.Uniform4f(g_gl.solid_color, 1.0f, 1.0f, 1.0f, float((1.0 - elapsed / 0.15) * 0.5));
      gl.DrawArrays(GL_TRIANGLE_STRIP, 0, 4);
      gl.Disable(GL_BLEND);
    }
  }
  gl.UseProgram(0);
  SDL_GL_SwapWindow(g_gl.window);
}

void gl_out_reload_shader() {
  const char *want = g_config.shader ? g_config.shader : "";
  // An unchanged path returns early even when its preset failed to load or was dropped by
  // gl_out_end, so a bad preset is not retried on every settings change. The first call always
  // goes through.
  if (g_gl.load_attempted && strcmp(g_gl.preset_path, want) == 0) return;
  if (g_gl.preset) shader_preset_free(g_gl.preset);
  g_gl.preset = nullptr;
  snprintf(g_gl.preset_path, sizeof g_gl.preset_path, "%s", want);
  g_gl.load_attempted = true;
  if (want[0]) {
    g_gl.preset_loads++;
    g_gl.preset = shader_preset_load(want);
  }
}

// Reads the current framebuffer, so it needs the GL context and has to run before the swap.
// glReadPixels returns the bottom row first, the order that the bottom-up BMP writer takes.
void gl_out_write_screenshot(int w, int h) {
  if (w <= 0 || h <= 0) return;
  size_t bytes = size_t(w) * size_t(h) * 4;
  uint8_t *pixels = static_cast<uint8_t *>(malloc(bytes));
  if (!pixels) return;
  gl.PixelStorei(GL_PACK_ALIGNMENT, 4);
  gl.ReadPixels(0, 0, w, h, GL_BGRA, GL_UNSIGNED_BYTE, pixels);
  host_mkdir("screenshots");
  time_t now = time(nullptr);
  struct tm lt;
  localtime_r(&now, &lt);
  char name[300];
  // tm_year counts from 1900 and tm_mon from 0: 124 and 2 become 2024 and 3.
  screenshot_file_name(name, sizeof name, lt.tm_year + 1900, lt.tm_mon + 1, lt.tm_mday,
                       lt.tm_hour, lt.tm_min, lt.tm_sec);
  if (screenshot_write_bmp(name, pixels, w, h)) {
    printf("Screenshot saved: %s\n", name);
    snprintf(g_gl.last_shot, sizeof g_gl.last_shot, "%s", name);
    // Only a written file starts the flash, so the flash confirms the save to the player.
    g_gl.flash_start = host_seconds();
  } else {
    fprintf(stderr, "Screenshot: couldn't open '%s' for writing (%s)\n", name, output_file_error());
  }
  free(pixels);
}
