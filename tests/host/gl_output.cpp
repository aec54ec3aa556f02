// The OpenGL output under the offscreen video driver (or Xvfb): the fitted
// picture read back through the screenshot writer, texture redefinition on
// a size change, the BMP header, screenshot names, the flash, swap interval
// and preset reloads.
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "gl_test_display.h"
#include "host/config.h"
#include "host/text.h"
#include "support/test_support.h"
#include "title/title.h"

namespace {

SDL_Window *g_win = nullptr;
std::string g_why;
std::string g_dir;

struct Bmp {
  int w = 0, h = 0;
  std::vector<uint8_t> raw;
  // 0x00RRGGBB of screen pixel (x, y), y from the top.
  uint32_t at(int x, int y) const {
    const uint8_t *p = raw.data() + 54 + (size_t(h - 1 - y) * w + x) * 4;
    return uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
  }
};

uint32_t le32(const uint8_t *p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }

class GlOutput : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    g_win = gltest::open_gl_output("glout", &g_dir, &g_why);
    if (!g_win) return;
    ASSERT_TRUE(gl_out_init(g_win));
  }
  void SetUp() override {
    if (!g_win) QM_NO_DISPLAY("no OpenGL display: " + g_why);
    g_config.display_aspect = 1;
    g_config.ignore_aspect_ratio = 0;
    g_config.linear_filtering = 0;
    g_config.shader = nullptr;
    gl_set_viewport_hook(nullptr);
  }
  // Presents a frame of w x h from the pattern function.
  template <typename Fn>
  static void present(int w, int h, Fn pattern) {
    uint32_t *px = nullptr;
    int pitch = 0;
    gl_out_begin(w, h, &px, &pitch);
    ASSERT_NE(px, nullptr);
    ASSERT_EQ(pitch, w * 4);
    for (int y = 0; y < h; y++)
      for (int x = 0; x < w; x++) px[y * w + x] = pattern(x, y);
    gl_out_end();
  }
  static Bmp shot() {
    gl_out_request_screenshot();
    present(256, 224, [](int x, int y) { return frame_pixel(x, y); });
    Bmp b;
    b.raw = qmtest::read_file(gl_out_last_screenshot());
    if (b.raw.size() >= 54) {
      b.w = int(le32(&b.raw[18]));
      b.h = int(le32(&b.raw[22]));
    }
    return b;
  }
  static uint32_t frame_pixel(int x, int y) {
    return uint32_t((x * 7) & 0xFF) << 16 | uint32_t((y * 5) & 0xFF) << 8 | uint32_t((x ^ y) & 0xFF);
  }
};

TEST_F(GlOutput, KnownFrameReadsBackAsTheFittedPicture) {
  // 1:1 pixels, 512 x 448 drawable: exactly twice the frame.
  Bmp b = shot();
  ASSERT_EQ(b.w, 512);
  ASSERT_EQ(b.h, 448);
  long bad = 0;
  for (int y = 0; y < 448; y++)
    for (int x = 0; x < 512; x++)
      if (b.at(x, y) != frame_pixel(x / 2, y / 2)) bad++;
  EXPECT_EQ(bad, 0);
}

TEST_F(GlOutput, LetterboxAndViewportHook) {
  // 7/8 pixels: 224 x 224 units, fitted 448 x 448 at x = 32, black beside it.
  g_config.display_aspect = 3;
  Bmp b = shot();
  ASSERT_EQ(b.w, 512);
  EXPECT_EQ(b.at(31, 200), 0u);
  EXPECT_EQ(b.at(480, 200), 0u);
  EXPECT_EQ(b.at(32 + 447, 447), frame_pixel(255, 223));
  EXPECT_EQ(b.at(32, 0), frame_pixel(0, 0));
  // The viewport hook moves the picture: bottom-left quarter of the drawable.
  gl_set_viewport_hook([](int, int, int, int, TitleRect *r) { *r = TitleRect{0, 0, 256, 224}; });
  b = shot();
  EXPECT_EQ(b.at(0, 224), frame_pixel(0, 0));
  EXPECT_EQ(b.at(255, 447), frame_pixel(255, 223));
  EXPECT_EQ(b.at(300, 100), 0u);
  EXPECT_EQ(b.at(10, 100), 0u);
}

TEST_F(GlOutput, WidthChangeRedefinesTheTextureOnce) {
  auto pat = [](int x, int y) { return uint32_t(x + y); };
  present(256, 224, pat);
  GlOutStats s0 = gl_out_stats();
  present(256, 224, pat);
  GlOutStats s1 = gl_out_stats();
  EXPECT_EQ(s1.texture_defines, s0.texture_defines);
  EXPECT_EQ(s1.texture_replaces, s0.texture_replaces + 1);
  present(384, 224, pat);
  GlOutStats s2 = gl_out_stats();
  EXPECT_EQ(s2.texture_defines, s1.texture_defines + 1);
  present(384, 224, pat);
  GlOutStats s3 = gl_out_stats();
  EXPECT_EQ(s3.texture_defines, s2.texture_defines);
  EXPECT_EQ(s3.texture_replaces, s2.texture_replaces + 1);
  // The new width reaches the screen: 384 x 224 in 512 x 448 at 1:1.
  g_config.display_aspect = 1;
  gl_out_request_screenshot();
  present(384, 224, [](int x, int) { return x < 192 ? 0x00FF0000u : 0x0000FF00u; });
  Bmp b;
  b.raw = qmtest::read_file(gl_out_last_screenshot());
  b.w = 512;
  b.h = 448;
  // fit: s = min(512/384, 448/224) = 1.333 -> 512 x 299 at y = 74
  EXPECT_EQ(b.at(10, 224), 0x00FF0000u);
  EXPECT_EQ(b.at(500, 224), 0x0000FF00u);
  EXPECT_EQ(b.at(10, 20), 0u);
}

TEST_F(GlOutput, ScreenshotBmpHeaderAndNames) {
  Bmp b = shot();
  ASSERT_GE(b.raw.size(), 54u);
  const uint8_t *h = b.raw.data();
  EXPECT_EQ(h[0], 'B');
  EXPECT_EQ(h[1], 'M');
  EXPECT_EQ(le32(h + 2), 512u * 448 * 4 + 54);
  EXPECT_EQ(le32(h + 6), 0u);
  EXPECT_EQ(le32(h + 10), 54u);
  EXPECT_EQ(le32(h + 14), 40u);
  EXPECT_EQ(le32(h + 18), 512u);
  EXPECT_EQ(le32(h + 22), 448u);
  EXPECT_EQ(h[26] | h[27] << 8, 1);
  EXPECT_EQ(h[28] | h[29] << 8, 32);
  EXPECT_EQ(le32(h + 30), 0u);
  EXPECT_EQ(le32(h + 34), 512u * 448 * 4);
  for (int off = 38; off < 54; off += 4) EXPECT_EQ(le32(h + off), 0u) << off;
  EXPECT_EQ(b.raw.size(), 512u * 448 * 4 + 54);
  std::string name = gl_out_last_screenshot();
  EXPECT_EQ(name.rfind("screenshots/screenshot_", 0), 0u) << name;

  // Two in the same second keep both files.
  std::string first = gl_out_last_screenshot();
  gl_out_write_screenshot(512, 448);
  std::string second = gl_out_last_screenshot();
  EXPECT_NE(first, second);
  EXPECT_TRUE(file_exists(first.c_str()));
  EXPECT_TRUE(file_exists(second.c_str()));
  char made[300];
  screenshot_file_name(made, sizeof made, 2031, 2, 3, 4, 5, 6);
  EXPECT_STREQ(made, "screenshots/screenshot_20310203_040506.bmp");
  ASSERT_TRUE(qmtest::write_file(made, "x", 1));
  screenshot_file_name(made, sizeof made, 2031, 2, 3, 4, 5, 6);
  EXPECT_STREQ(made, "screenshots/screenshot_20310203_040506_2.bmp");
}

TEST_F(GlOutput, ScreenshotCommandsWithinHalfASecondGiveOneFile) {
  g_config.output_method = 2;
  // The second request must come within half a second of the first; on a
  // loaded machine one present can take longer, so the pair is tried again
  // (after a pause that lets the next first request through) until it does.
  std::string first;
  bool checked = false;
  for (int attempt = 0; attempt < 20 && !checked; attempt++) {
    if (attempt) SDL_Delay(510);
    std::string before = gl_out_last_screenshot();
    const double t0 = host_seconds();
    video_request_screenshot();
    present(256, 224, [](int x, int y) { return frame_pixel(x, y); });
    first = gl_out_last_screenshot();
    ASSERT_NE(first, before);
    const bool soon = host_seconds() - t0 < 0.4;
    video_request_screenshot();  // too soon: ignored
    present(256, 224, [](int x, int y) { return frame_pixel(x, y); });
    if (!soon) continue;
    EXPECT_EQ(std::string(gl_out_last_screenshot()), first);
    checked = true;
  }
  EXPECT_TRUE(checked) << "no two requests came within half a second";
  SDL_Delay(510);
  video_request_screenshot();
  present(256, 224, [](int x, int y) { return frame_pixel(x, y); });
  EXPECT_NE(std::string(gl_out_last_screenshot()), first);
  g_config.output_method = 0;
}

TEST_F(GlOutput, ScreenshotFlashFadesOut) {
  shot();
  EXPECT_TRUE(gl_out_stats().flash_running);
  // The flash is drawn over the picture: the first frames after it are lighter.
  SDL_Delay(160);
  present(256, 224, [](int, int) { return 0u; });
  EXPECT_FALSE(gl_out_stats().flash_running);
}

TEST_F(GlOutput, UnwritableScreenshotFolder) {
  // A file named "screenshots" stands where the folder would go.
  std::string other = qmtest::make_temp_dir("glout_blocked");
  ASSERT_EQ(chdir(other.c_str()), 0);
  ASSERT_TRUE(qmtest::write_file("screenshots", "x", 1));
  bool flash_before = gl_out_stats().flash_running;
  testing::internal::CaptureStderr();
  gl_out_write_screenshot(16, 16);
  std::string err = testing::internal::GetCapturedStderr();
  ASSERT_EQ(chdir(g_dir.c_str()), 0);
  EXPECT_EQ(err.rfind("Screenshot: couldn't open 'screenshots/screenshot_", 0), 0u) << err;
  EXPECT_EQ(gl_out_stats().flash_running, flash_before);  // no flash
}

TEST_F(GlOutput, SwapIntervalFallsBackToOne) {
  // Whether this context can switch vsync at all.
  bool settable = SDL_GL_SetSwapInterval(1) == 0;
  gl_set_swap_interval(-1);
  gl_out_apply_settings(-1);
  int applied = gl_out_stats().swap_interval_applied;
  EXPECT_EQ(SDL_GL_GetSwapInterval(), applied);
  if (settable) {
    EXPECT_TRUE(applied == -1 || applied == 1) << applied;
  }
  gl_set_swap_interval(0);
  gl_out_apply_settings(0);
  if (settable) {
    EXPECT_EQ(gl_out_stats().swap_interval_applied, 0);
  }
}

TEST_F(GlOutput, PresetReloadOnlyWhenThePathChanges) {
  std::string glsl = g_dir + "/invert.glsl";
  const char *src =
      "#version 330\n#if defined(VERTEX)\nin vec4 VertexCoord; in vec2 TexCoord; out vec2 uv;\n"
      "uniform mat4 MVPMatrix;\nvoid main() { gl_Position = MVPMatrix * VertexCoord; uv = TexCoord; }\n"
      "#elif defined(FRAGMENT)\nin vec2 uv; out vec4 FragColor; uniform sampler2D Texture;\n"
      "void main() { FragColor = vec4(1.0 - texture(Texture, uv).rgb, 1.0); }\n#endif\n";
  ASSERT_TRUE(qmtest::write_file(glsl, src, strlen(src)));
  uint32_t loads = gl_out_stats().preset_loads;
  g_config.shader = glsl.c_str();
  gl_out_apply_settings(0);
  EXPECT_TRUE(gl_out_stats().preset_loaded);
  EXPECT_EQ(gl_out_stats().preset_loads, loads + 1);
  std::string same = glsl;  // same text, another buffer
  g_config.shader = same.c_str();
  gl_out_apply_settings(0);
  EXPECT_EQ(gl_out_stats().preset_loads, loads + 1);
  Bmp b = shot();
  EXPECT_EQ(b.at(100, 100), 0x00FFFFFFu ^ frame_pixel(50, 50));
  // Cleared: freed, and the plain quad is drawn.
  g_config.shader = nullptr;
  gl_out_apply_settings(0);
  EXPECT_FALSE(gl_out_stats().preset_loaded);
  b = shot();
  EXPECT_EQ(b.at(100, 100), frame_pixel(50, 50));
}

}  // namespace
