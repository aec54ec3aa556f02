// Shader presets rendered through the OpenGL output (offscreen driver or
// Xvfb): two passes with scaling and inversion, pass sizes, history frames,
// a lookup texture made here, pass and original inputs, parameters, and
// compile failures.
#include <sys/stat.h>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "gl_test_display.h"
#include "host/config.h"
#include "support/test_support.h"

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#include <stb/stb_image_write.h>
#pragma GCC diagnostic pop

namespace {

SDL_Window *g_win = nullptr;
std::string g_why, g_dir;

uint32_t le32(const uint8_t *p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }

struct Shot {
  int w = 0, h = 0;
  std::vector<uint8_t> raw;
  uint32_t at(int x, int y) const {
    const uint8_t *p = raw.data() + 54 + (size_t(h - 1 - y) * w + x) * 4;
    return uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
  }
};

bool near(uint32_t got, uint32_t want, int tol = 1) {
  for (int s = 0; s < 24; s += 8) {
    int d = int((got >> s) & 0xFF) - int((want >> s) & 0xFF);
    if (d < -tol || d > tol) return false;
  }
  return true;
}

std::string shader_source(const std::string &fragment) {
  return "#version 330\n"
         "#if defined(VERTEX)\n"
         "in vec4 VertexCoord; in vec2 TexCoord; out vec2 uv; uniform mat4 MVPMatrix;\n"
         "void main() { gl_Position = MVPMatrix * VertexCoord; uv = TexCoord; }\n"
         "#elif defined(FRAGMENT)\n"
         "in vec2 uv; out vec4 FragColor;\n" +
         fragment + "\n#endif\n";
}

class ShaderRender : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    g_win = gltest::open_gl_output("shader_render", &g_dir, &g_why);
    if (!g_win) return;
    ASSERT_TRUE(gl_out_init(g_win));
  }
  void SetUp() override {
    if (!g_win) QM_NO_DISPLAY("no OpenGL display: " + g_why);
    g_config.display_aspect = 1;  // 1:1, so 256 x 224 fills 512 x 448 exactly twice
    g_config.ignore_aspect_ratio = 0;
    g_config.linear_filtering = 0;
  }
  void TearDown() override {
    g_config.shader = nullptr;
    if (g_win) gl_out_apply_settings(0);
  }
  static std::string put(const std::string &name, const std::string &text) {
    std::string path = g_dir + "/" + name;
    EXPECT_TRUE(qmtest::write_file(path, text.data(), text.size()));
    return path;
  }
  // Loads the preset at path through the output's Shader setting.
  void use(const std::string &path) {
    path_ = path;
    g_config.shader = path_.c_str();
    gl_out_apply_settings(0);
  }
  template <typename Fn>
  static void present(Fn pattern, bool shoot, int w = 256, int h = 224) {
    uint32_t *px = nullptr;
    int pitch = 0;
    gl_out_begin(w, h, &px, &pitch);
    ASSERT_NE(px, nullptr);
    for (int y = 0; y < h; y++)
      for (int x = 0; x < w; x++) px[y * w + x] = pattern(x, y);
    if (shoot) gl_out_request_screenshot();
    gl_out_end();
  }
  static Shot last_shot() {
    Shot s;
    s.raw = qmtest::read_file(gl_out_last_screenshot());
    if (s.raw.size() >= 54) {
      s.w = int(le32(&s.raw[18]));
      s.h = int(le32(&s.raw[22]));
    }
    return s;
  }
  static uint32_t frame_pixel(int x, int y) {
    return uint32_t((x * 7) & 0xFF) << 16 | uint32_t((y * 5) & 0xFF) << 8 | uint32_t((x ^ y) & 0xFF);
  }
  std::string path_;
};

TEST_F(ShaderRender, TwoPassScaleTwoThenInversion) {
  put("copy.glsl", shader_source("uniform sampler2D Texture;\n"
                                 "void main() { FragColor = vec4(texture(Texture, uv).rgb, 1.0); }"));
  put("invert.glsl", shader_source("uniform sampler2D Texture;\n"
                                   "void main() { FragColor = vec4(1.0 - texture(Texture, uv).rgb, 1.0); }"));
  use(put("two.glslp",
          "shaders = 2\nshader0 = copy.glsl\nscale_type0 = source\nscale0 = 2\nfilter_linear0 = false\n"
          "shader1 = invert.glsl\nfilter_linear1 = false\n"));
  ASSERT_TRUE(gl_out_stats().preset_loaded);
  present(frame_pixel, true);
  Shot s = last_shot();
  ASSERT_EQ(s.w, 512);
  ASSERT_EQ(s.h, 448);
  long bad = 0;
  for (int y = 0; y < 448; y++)
    for (int x = 0; x < 512; x++)
      if (s.at(x, y) != (0x00FFFFFFu ^ frame_pixel(x / 2, y / 2))) bad++;
  EXPECT_EQ(bad, 0) << "pixels differing from the inverted, doubled frame";
}

TEST_F(ShaderRender, PassSizes) {
  put("copy.glsl", shader_source("uniform sampler2D Texture;\n"
                                 "void main() { FragColor = texture(Texture, uv); }"));
  put("sizes.glsl", shader_source("uniform sampler2D Texture; uniform vec2 InputSize; uniform vec2 OutputSize;\n"
                                  "void main() { FragColor = vec4(InputSize / 2048.0, OutputSize.x / 2048.0, 1.0)"
                                  " + 0.0 * texture(Texture, uv); }"));
  // Pass 0 at twice the viewport (any case of the word).
  use(put("vp.glslp", "shaders = 2\nshader0 = copy.glsl\nscale_type0 = VIEWPORT\nscale0 = 2\nshader1 = sizes.glsl\n"));
  ASSERT_TRUE(gl_out_stats().preset_loaded);
  present(frame_pixel, true);
  Shot s = last_shot();
  // input 1024 x 896, output (viewport) 512
  EXPECT_TRUE(near(s.at(100, 100), (128u << 16) | (112u << 8) | 64u))
      << std::hex << s.at(100, 100);

  // A last pass scaled by its source reports the input size as its
  // OutputSize, yet still fills the viewport.
  put("out.glsl", shader_source("uniform sampler2D Texture; uniform vec2 OutputSize;\n"
                                "void main() { FragColor = vec4(OutputSize / 1024.0, 0.0, 1.0)"
                                " + 0.0 * texture(Texture, uv); }"));
  use(put("src.glslp", "shaders = 1\nshader0 = out.glsl\nscale_type0 = source\nscale0 = 1\n"));
  ASSERT_TRUE(gl_out_stats().preset_loaded);
  present(frame_pixel, true);
  s = last_shot();
  uint32_t want = (64u << 16) | (56u << 8);
  EXPECT_TRUE(near(s.at(0, 0), want)) << std::hex << s.at(0, 0);
  EXPECT_TRUE(near(s.at(511, 447), want)) << std::hex << s.at(511, 447);
  EXPECT_TRUE(near(s.at(300, 200), want)) << std::hex << s.at(300, 200);
}

TEST_F(ShaderRender, HistoryFrames) {
  auto colour = [](int n) { return uint32_t(0x101010 * (n + 1)); };
  put("prev2.glsl", shader_source("uniform sampler2D Texture; uniform sampler2D Prev2Texture;\n"
                                  "void main() { FragColor = vec4(texture(Prev2Texture, uv).rgb, 1.0)"
                                  " + 0.0 * texture(Texture, uv); }"));
  use(put("prev2.glslp", "shaders = 1\nshader0 = prev2.glsl\n"));
  ASSERT_TRUE(gl_out_stats().preset_loaded);
  for (int n = 0; n < 7; n++) {
    present([&](int, int) { return colour(n); }, n >= 3);
    if (n >= 3) {
      Shot s = last_shot();
      EXPECT_EQ(s.at(256, 224), colour(n - 3)) << "frame " << n << ": Prev2 is three frames back";
    }
  }
  // Prev: the frame before this one.
  put("prev.glsl", shader_source("uniform sampler2D Texture; uniform sampler2D PrevTexture;\n"
                                 "void main() { FragColor = vec4(texture(PrevTexture, uv).rgb, 1.0)"
                                 " + 0.0 * texture(Texture, uv); }"));
  use(put("prev.glslp", "shaders = 1\nshader0 = prev.glsl\n"));
  ASSERT_TRUE(gl_out_stats().preset_loaded);
  for (int n = 0; n < 4; n++) {
    present([&](int, int) { return colour(n); }, n >= 1);
    if (n >= 1) {
      EXPECT_EQ(last_shot().at(10, 10), colour(n - 1)) << "frame " << n;
    }
  }
}

std::string qmtest_text(const std::string &path) {
  std::vector<uint8_t> b = qmtest::read_file(path);
  return std::string(b.begin(), b.end());
}

TEST_F(ShaderRender, LookupTextureMadeByTheTest) {
  const uint8_t rgb[2 * 2 * 3] = {255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255};
  ASSERT_TRUE(stbi_write_png((g_dir + "/lut.png").c_str(), 2, 2, 3, rgb, 6));
  const uint8_t grey[1] = {0x80};
  ASSERT_TRUE(stbi_write_png((g_dir + "/grey.png").c_str(), 1, 1, 1, grey, 1));
  put("lut.glsl", shader_source("uniform sampler2D Texture; uniform sampler2D LUT;\n"
                                "void main() { FragColor = vec4(texture(LUT, uv).rgb, 1.0)"
                                " + 0.0 * texture(Texture, uv); }"));
  use(put("lut.glslp", "shaders = 1\nshader0 = lut.glsl\ntextures = LUT\nLUT = lut.png\nLUT_linear = false\n"));
  ASSERT_TRUE(gl_out_stats().preset_loaded);
  present(frame_pixel, true);
  Shot s = last_shot();
  EXPECT_EQ(s.at(10, 10), 0x00FF0000u);    // top left: the image's first pixel
  EXPECT_EQ(s.at(500, 10), 0x0000FF00u);
  EXPECT_EQ(s.at(10, 440), 0x000000FFu);
  EXPECT_EQ(s.at(500, 440), 0x00FFFFFFu);

  // A one-channel image arrives as grey.
  use(put("grey.glslp", "shaders = 1\nshader0 = lut.glsl\ntextures = LUT\nLUT = grey.png\n"));
  ASSERT_TRUE(gl_out_stats().preset_loaded);
  present(frame_pixel, true);
  EXPECT_EQ(last_shot().at(100, 100), 0x00808080u);

  // An absolute image path is used as it is, not joined to the preset's folder.
  ASSERT_EQ(mkdir((g_dir + "/sub").c_str(), 0755), 0);
  put("sub/lut.glsl", qmtest_text(g_dir + "/lut.glsl"));
  testing::internal::CaptureStderr();
  use(put("sub/abs.glslp", "shaders = 1\nshader0 = lut.glsl\ntextures = LUT\nLUT = \"" + g_dir + "/grey.png\"\n"));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  ASSERT_TRUE(gl_out_stats().preset_loaded);
  present(frame_pixel, true);
  EXPECT_EQ(last_shot().at(100, 100), 0x00808080u);

  // A missing image: its message; the preset still loads.
  testing::internal::CaptureStderr();
  use(put("nolut.glslp", "shaders = 1\nshader0 = lut.glsl\ntextures = LUT\nLUT = none.png\n"));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Unable to read PNG '" + g_dir + "/none.png'\n");
}

TEST_F(ShaderRender, PassAndOriginalInputsAndParameters) {
  put("red.glsl", shader_source("uniform sampler2D Texture;\n"
                                "void main() { FragColor = vec4(0.75, 0.0, 0.0, 1.0) + 0.0 * texture(Texture, uv); }"));
  put("green.glsl", shader_source("uniform sampler2D Texture;\n"
                                  "void main() { FragColor = vec4(0.0, 0.5, 0.0, 1.0) + 0.0 * texture(Texture, uv); }"));
  put("mix.glsl", shader_source(
                      "uniform sampler2D Texture; uniform sampler2D Pass1Texture; uniform sampler2D PassPrev1Texture;\n"
                      "uniform sampler2D OrigTexture;\n"
                      "#ifdef PARAMETER_UNIFORM\nuniform float GAIN;\n#else\n#define GAIN 1.0\n#endif\n"
                      "#pragma parameter GAIN \"Gain\" 0.9 0.0 1.0\n"
                      "void main() { FragColor = vec4(texture(Pass1Texture, uv).r, texture(PassPrev1Texture, uv).g,"
                      " texture(OrigTexture, uv).b * GAIN, 1.0) + 0.0 * texture(Texture, uv); }"));
  use(put("mix.glslp", "shaders = 3\nshader0 = red.glsl\nshader1 = green.glsl\nshader2 = mix.glsl\n"
                       "parameters = GAIN\nGAIN = 0.5\n"));
  ASSERT_TRUE(gl_out_stats().preset_loaded);
  present([](int, int) { return 0x000000FEu; }, true);
  uint32_t got = last_shot().at(200, 200);
  EXPECT_TRUE(near(got, (191u << 16) | (128u << 8) | 127u)) << std::hex << got;
}

// A pass reading the unprocessed frame as PassPrev<its own number> or as
// Pass0, with that group's size, draws exactly what one pass reading its
// input (the frame) draws, whatever the passes before it made.
TEST_F(ShaderRender, PassPrevOfItsOwnNumberIsTheFrame) {
  // Texel centres from the size: a size of 0 or of another picture shows.
  auto sample = [](const std::string &prefix) {
    return shader_source("uniform sampler2D Texture;" + (prefix.empty() ? "" : " uniform sampler2D " + prefix + "Texture;") + "\n"
                         "uniform vec2 " + prefix + "TextureSize; uniform vec2 " + prefix + "InputSize;\n"
                         "void main() { vec2 at = (floor(uv * " + prefix + "InputSize) + 0.5) / " + prefix +
                         "TextureSize;\n"
                         "  FragColor = vec4(texture(" + prefix + "Texture, at).rgb, 1.0)"
                         " + 0.0 * texture(Texture, uv); }");
  };
  put("invert.glsl", shader_source("uniform sampler2D Texture;\n"
                                   "void main() { FragColor = vec4(1.0 - texture(Texture, uv).rgb, 1.0); }"));
  put("plain.glsl", sample(""));
  put("prev2.glsl", sample("PassPrev2"));
  put("prev3.glsl", sample("PassPrev3"));
  put("pass0.glsl", sample("Pass0"));
  use(put("plain.glslp", "shaders = 1\nshader0 = plain.glsl\n"));
  ASSERT_TRUE(gl_out_stats().preset_loaded);
  present(frame_pixel, true);
  const Shot want = last_shot();
  ASSERT_EQ(want.w, 512);
  ASSERT_EQ(want.h, 448);
  struct Case {
    const char *name, *text;
  } cases[] = {
      {"prev2.glslp",
       "shaders = 2\nshader0 = invert.glsl\nscale_type0 = source\nscale0 = 2\nshader1 = prev2.glsl\n"},
      {"prev3.glslp",
       "shaders = 3\nshader0 = invert.glsl\nscale_type0 = source\nscale0 = 3\n"
       "shader1 = invert.glsl\nscale_type1 = absolute\nscale1 = 50\nshader2 = prev3.glsl\n"},
      {"pass0.glslp", "shaders = 2\nshader0 = invert.glsl\nscale_type0 = viewport\nshader1 = pass0.glsl\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    testing::internal::CaptureStderr();
    use(put(c.name, c.text));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    ASSERT_TRUE(gl_out_stats().preset_loaded);
    present(frame_pixel, true);
    const Shot got = last_shot();
    ASSERT_EQ(got.w, want.w);
    ASSERT_EQ(got.h, want.h);
    long bad = 0;
    for (int y = 0; y < got.h; y++)
      for (int x = 0; x < got.w; x++)
        if (got.at(x, y) != want.at(x, y)) bad++;
    EXPECT_EQ(bad, 0) << "pixels differing from the one-pass picture, e.g. " << std::hex << got.at(100, 100)
                      << " for " << want.at(100, 100);
  }
}

// A preset whose keys come in another order than the format's usual one: a
// lookup texture's keys before the list, a parameter value without a
// parameter list, keys of the format this program does not use. The image
// and the value reach the shader, and only the real problem is reported.
TEST_F(ShaderRender, KeysInAnyOrderReachTheShader) {
  const uint8_t rgb[2 * 2 * 3] = {255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255};
  ASSERT_TRUE(stbi_write_png((g_dir + "/order_lut.png").c_str(), 2, 2, 3, rgb, 6));
  put("order.glsl", shader_source("uniform sampler2D Texture; uniform sampler2D nes_lut;\n"
                                  "#ifdef PARAMETER_UNIFORM\nuniform float CURVATURE_X;\n#else\n"
                                  "#define CURVATURE_X 1.0\n#endif\n"
                                  "#pragma parameter CURVATURE_X \"Curvature\" 1.0 0.0 1.0 0.05\n"
                                  "void main() { FragColor = vec4(texture(nes_lut, uv).rgb * CURVATURE_X, 1.0)"
                                  " + 0.0 * texture(Texture, uv); }"));
  const std::string path = put("order.glslp",
                               "shaders = 1\n"
                               "nes_lut = order_lut.png\n"
                               "nes_lut_linear = false\n"
                               "CURVATURE_X = 0.5\n"
                               "feedback_pass = 0\n"
                               "texture_wrap_mode0 = clamp_to_edge\n"
                               "SPELLED_WRONG = 1\n"
                               "shader0 = order.glsl\n"
                               "textures = nes_lut\n");
  testing::internal::CaptureStderr();
  use(path);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), path + ":7: Unknown key 'SPELLED_WRONG'\n");
  ASSERT_TRUE(gl_out_stats().preset_loaded);
  present(frame_pixel, true);
  const Shot s = last_shot();
  EXPECT_TRUE(near(s.at(10, 10), 0x00800000u)) << std::hex << s.at(10, 10);  // the image at half
  EXPECT_TRUE(near(s.at(500, 10), 0x00008000u)) << std::hex << s.at(500, 10);
  EXPECT_TRUE(near(s.at(10, 440), 0x00000080u)) << std::hex << s.at(10, 440);
  EXPECT_TRUE(near(s.at(500, 440), 0x00808080u)) << std::hex << s.at(500, 440);
}

// Pass sources that open with a licence comment before their own "#version
// 120" or "130" line compile with that version and draw.
TEST_F(ShaderRender, VersionLineAfterALicenceComment) {
  const std::string body =
      "#if __VERSION__ >= 130\n#define COMPAT_TEXTURE texture\n#else\n#define COMPAT_TEXTURE texture2D\n#endif\n"
      "#if defined(VERTEX)\n"
      "#if __VERSION__ >= 130\n#define COMPAT_VARYING out\n#define COMPAT_ATTRIBUTE in\n"
      "#else\n#define COMPAT_VARYING varying\n#define COMPAT_ATTRIBUTE attribute\n#endif\n"
      "COMPAT_ATTRIBUTE vec4 VertexCoord; COMPAT_ATTRIBUTE vec4 TexCoord; COMPAT_VARYING vec4 TEX0;\n"
      "uniform mat4 MVPMatrix;\n"
      "void main() { gl_Position = MVPMatrix * VertexCoord; TEX0 = TexCoord; }\n"
      "#elif defined(FRAGMENT)\n"
      "#if __VERSION__ >= 130\n#define COMPAT_VARYING in\nout vec4 FragColor;\n"
      "#else\n#define COMPAT_VARYING varying\n#define FragColor gl_FragColor\n#endif\n"
      "COMPAT_VARYING vec4 TEX0; uniform sampler2D Texture;\n"
      "void main() { FragColor = vec4(1.0 - COMPAT_TEXTURE(Texture, TEX0.xy).rgb, 1.0); }\n"
      "#endif\n";
  for (const char *version : {"120", "130"}) {
    SCOPED_TRACE(version);
    const std::string name = std::string("licence") + version;
    put(name + ".glsl", "/*\n   A licence header, as public shaders carry.\n   Copyright (C) its authors.\n*/\n"
                        "// and a line comment\n\n#version " + std::string(version) + "\n" + body);
    testing::internal::CaptureStderr();
    use(put(name + ".glslp", "shaders = 1\nshader0 = " + name + ".glsl\n"));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.find("Error compiling"), std::string::npos) << err;
    ASSERT_TRUE(gl_out_stats().preset_loaded) << err;
    present(frame_pixel, true);
    const Shot s = last_shot();
    for (int y = 0; y < 448; y += 37)
      for (int x = 0; x < 512; x += 41)
        ASSERT_EQ(s.at(x, y), 0x00FFFFFFu ^ frame_pixel(x / 2, y / 2)) << x << "," << y;
  }
}

TEST_F(ShaderRender, CompileFailureLeavesThePlainQuad) {
  put("broken.glsl", shader_source("void main() { FragColor = undefined_thing; }"));
  testing::internal::CaptureStderr();
  use(put("broken.glslp", "shaders = 1\nshader0 = broken.glsl\n"));
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_FALSE(gl_out_stats().preset_loaded);
  EXPECT_EQ(err.rfind("Error compiling fragment shader in file 'broken.glsl':\n", 0), 0u) << err;
  present(frame_pixel, true);
  EXPECT_EQ(last_shot().at(100, 100), frame_pixel(50, 50));
}

// A pass whose output would not fit in a texture is refused by name, and the
// plain picture is drawn instead of a black one.
TEST_F(ShaderRender, PassLargerThanTheLargestTextureIsRefused) {
  put("copy2.glsl", shader_source("uniform sampler2D Texture;\n"
                                  "void main() { FragColor = texture(Texture, uv); }"));
  use(put("huge.glslp", "shaders = 2\nshader0 = copy2.glsl\nshader1 = copy2.glsl\n"
                        "scale_type1 = source\nscale1 = 1\n"
                        "scale_type_x0 = absolute\nscale_x0 = 100000\nscale_type_y0 = viewport\n"));
  ASSERT_TRUE(gl_out_stats().preset_loaded);
  testing::internal::CaptureStderr();
  present(frame_pixel, true);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err.find("shader0: the pass output of 100000x448 is larger than the largest texture ("), 0u) << err;
  EXPECT_NE(err.find("); shader preset switched off\n"), std::string::npos) << err;
  EXPECT_FALSE(gl_out_stats().preset_loaded);
  EXPECT_EQ(last_shot().at(100, 100), frame_pixel(50, 50));
  // It stays off, quietly, until the setting changes.
  testing::internal::CaptureStderr();
  present(frame_pixel, true);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(last_shot().at(100, 100), frame_pixel(50, 50));
}

}  // namespace
