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
#include "support/nonregular_files.h"
#include "support/test_support.h"

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#include <stb/stb_image_write.h>
#pragma GCC diagnostic pop

namespace {

// Null when no OpenGL window could be opened. The window is opened once and shared by the whole
// suite, so SetUp and TearDown both test it before they touch the output.
SDL_Window *g_win = nullptr;
// g_dir is the folder that put() writes into and that the expected messages are built from. g_why
// holds the reason shown when there is no display.
std::string g_why, g_dir;

// Lowest byte first: the bytes 00 02 00 00 give 512. The top byte is widened to unsigned before
// its shift, because a value of 0x80 or more shifted by 24 would not fit a signed int.
uint32_t le32(const uint8_t *p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }

// A screenshot as read from disk: a 54-byte BMP header, then four bytes a pixel with the bottom
// row first. Rows of four-byte pixels need no padding, so a row is exactly w * 4 bytes long.
struct Shot {
  // Both stay 0 when the file is too short to hold a header, so a size check fails before any
  // pixel is looked up.
  int w = 0, h = 0;
  // The whole file, header included, which is why at() starts counting from byte 54.
  std::vector<uint8_t> raw;
  // Takes y from the top of the picture, with x below w and y below h, and returns 0x00RRGGBB. In
  // a 512 x 448 shot the top left pixel lies in the last stored row, at 54 + 447 * 512 * 4 =
  // 915510. The bytes are stored blue, green, red; the fourth is left out, so results compare
  // directly with frame_pixel().
  uint32_t at(int x, int y) const {
    const uint8_t *p = raw.data() + 54 + (size_t(h - 1 - y) * w + x) * 4;
    return uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
  }
};

// Compares blue, green and red one at a time, so a difference in one channel cannot borrow from or
// carry into the next. With the usual tolerance 0x7F matches 0x80, which lets a value such as
// 127.5 round either way. The top byte is not compared.
bool near(uint32_t got, uint32_t want, int tol = 1) {
  for (int s = 0; s < 24; s += 8) {
    // Both sides become signed before the subtraction, so a result below the wanted level gives a
    // small negative number and not a huge one.
    int d = int((got >> s) & 0xFF) - int((want >> s) & 0xFF);
    if (d < -tol || d > tol) return false;
  }
  return true;
}

// Puts both stages into one text, picked by whether VERTEX or FRAGMENT is defined. The fragment
// text brings its own uniforms and main(); uv and FragColor are already declared for it. The line
// break before #endif lets that text end without one.
std::string shader_source(const std::string &fragment) {
  return "#version 330\n"
         "#if defined(VERTEX)\n"
         "in vec4 VertexCoord; in vec2 TexCoord; out vec2 uv; uniform mat4 MVPMatrix;\n"
         "void main() { gl_Position = MVPMatrix * VertexCoord; uv = TexCoord; }\n"
         "#elif defined(FRAGMENT)\n"
         "in vec2 uv; out vec4 FragColor;\n" +
         fragment + "\n#endif\n";
}

// Holds what the tests share: files go out through put(), use() loads a preset, present() draws
// one frame and last_shot() reads the result back. Window and folder live as long as the suite,
// while the settings are set anew for each test.
class ShaderRender : public ::testing::Test {
 protected:
  // Runs once, before the first test. Having no window is not a failure here: g_why keeps the
  // reason, and SetUp reports it for each test.
  static void SetUpTestSuite() {
    g_win = gltest::open_gl_output("shader_render", &g_dir, &g_why);
    if (!g_win) return;
    ASSERT_TRUE(gl_out_init(g_win));
  }
  void SetUp() override {
    if (!g_win) QM_NO_DISPLAY("no OpenGL display: " + g_why);
    g_config.display_aspect = 1;  // 1:1, so 256 x 224 fills 512 x 448 exactly twice
    g_config.ignore_aspect_ratio = 0;
    // Without smoothing a doubled pixel keeps its exact colour, which the comparisons with
    // frame_pixel(x / 2, y / 2) rely on.
    g_config.linear_filtering = 0;
  }
  // The setting points into path_, which dies with the fixture, so it is cleared and applied while
  // the string still exists. GoogleTest calls TearDown even when SetUp gave up, hence the check
  // for a window.
  void TearDown() override {
    g_config.shader = nullptr;
    if (g_win) gl_out_apply_settings(0);
  }
  // Writes a file below g_dir and returns its full path, ready for use(). A name may contain a
  // subfolder, which the test has to create first. The check is an EXPECT because an ASSERT cannot
  // be used in a function that returns a value.
  static std::string put(const std::string &name, const std::string &text) {
    std::string path = g_dir + "/" + name;
    EXPECT_TRUE(qmtest::write_file(path, text.data(), text.size()));
    return path;
  }
  // Loads the preset at path through the output's Shader setting.
  void use(const std::string &path) {
    // The setting is a bare pointer, so the text is first copied into the fixture; the argument is
    // often a temporary that ends with the caller's statement.
    path_ = path;
    g_config.shader = path_.c_str();
    // The preset is loaded within this call. That is why tests capture stderr around use() and can
    // read gl_out_stats() straight after it.
    gl_out_apply_settings(0);
  }
  // Draws one frame whose pixels come from pattern(x, y) as 0x00RRGGBB. The ASSERT inside ends
  // only this helper, not the test that called it.
  template <typename Fn>
  static void present(Fn pattern, bool shoot, int w = 256, int h = 224) {
    uint32_t *px = nullptr;
    int pitch = 0;
    gl_out_begin(w, h, &px, &pitch);
    ASSERT_NE(px, nullptr);
    for (int y = 0; y < h; y++)
      for (int x = 0; x < w; x++) px[y * w + x] = pattern(x, y);
    // The request has to come before gl_out_end(), which finishes the frame to be captured.
    if (shoot) gl_out_request_screenshot();
    gl_out_end();
  }
  // Reads back the newest screenshot. A BMP header keeps the width at byte 18 and the height at
  // byte 22; a file shorter than the header leaves the size at 0 x 0.
  static Shot last_shot() {
    Shot s;
    s.raw = qmtest::read_file(gl_out_last_screenshot());
    if (s.raw.size() >= 54) {
      s.w = int(le32(&s.raw[18]));
      s.h = int(le32(&s.raw[22]));
    }
    return s;
  }
  // A picture in which neighbouring pixels differ, so a shift, a flip or a wrong scale shows up.
  // Each channel keeps its low eight bits: at (50, 50) red is 350 - 256 = 94, green is 250 and
  // blue is 0, which gives 0x5EFA00.
  static uint32_t frame_pixel(int x, int y) {
    return uint32_t((x * 7) & 0xFF) << 16 | uint32_t((y * 5) & 0xFF) << 8 | uint32_t((x ^ y) & 0xFF);
  }
  // Backs the pointer in g_config.shader, so it may change only together with that setting.
  std::string path_;
};

TEST_F(ShaderRender, TwoPassScaleTwoThenInversion) {
  put("copy.glsl", shader_source("uniform sampler2D Texture;\n"
                                 "void main() { FragColor = vec4(texture(Texture, uv).rgb, 1.0); }"));
  put("invert.glsl", shader_source("uniform sampler2D Texture;\n"
                                   "void main() { FragColor = vec4(1.0 - texture(Texture, uv).rgb, 1.0); }"));
  // The first pass turns 256 x 224 into 512 x 448, and the last one, with no scale of its own,
  // fills the viewport of the same size. Filtering is off in both, so every source pixel becomes
  // an exact 2 x 2 block.
  use(put("two.glslp",
          "shaders = 2\nshader0 = copy.glsl\nscale_type0 = source\nscale0 = 2\nfilter_linear0 = false\n"
          "shader1 = invert.glsl\nfilter_linear1 = false\n"));
  ASSERT_TRUE(gl_out_stats().preset_loaded);
  present(frame_pixel, true);
  Shot s = last_shot();
  // The size is checked fatally because the loop below looks up pixels by fixed coordinates.
  ASSERT_EQ(s.w, 512);
  ASSERT_EQ(s.h, 448);
  // Mismatches are counted, so a broken picture gives one failure and not one for each of its
  // 229376 pixels. As an example, (101, 100) shows frame pixel (50, 50), 0x5EFA00, inverted to
  // 0xA105FF.
  long bad = 0;
  for (int y = 0; y < 448; y++)
    for (int x = 0; x < 512; x++)
      if (s.at(x, y) != (0x00FFFFFFu ^ frame_pixel(x / 2, y / 2))) bad++;
  EXPECT_EQ(bad, 0) << "pixels differing from the inverted, doubled frame";
}

TEST_F(ShaderRender, PassSizes) {
  put("copy.glsl", shader_source("uniform sampler2D Texture;\n"
                                 "void main() { FragColor = texture(Texture, uv); }"));
  // Sizes are made visible as colours. Red is 1024 / 2048 * 255 = 127.5, green 896 / 2048 * 255 =
  // 111.6 and blue 512 / 2048 * 255 = 63.75, so 128, 112 and 64 are wanted within one step. The
  // term multiplied by 0.0 refers to Texture without changing the colour.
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
  // The source is 256 x 224, so the levels are 256 / 1024 * 255 = 63.75 and 224 / 1024 * 255 =
  // 55.8. The viewport's size would have given twice as much.
  uint32_t want = (64u << 16) | (56u << 8);
  // Two opposite corners and a point inside show that the pass covers the whole viewport, although
  // it reports a size of only 256 x 224.
  EXPECT_TRUE(near(s.at(0, 0), want)) << std::hex << s.at(0, 0);
  EXPECT_TRUE(near(s.at(511, 447), want)) << std::hex << s.at(511, 447);
  EXPECT_TRUE(near(s.at(300, 200), want)) << std::hex << s.at(300, 200);
}

TEST_F(ShaderRender, HistoryFrames) {
  // Gives each frame a grey of its own: 0x101010 for frame 0, 0x707070 for frame 6. A wrong
  // distance into the history therefore shows as a wrong grey.
  auto colour = [](int n) { return uint32_t(0x101010 * (n + 1)); };
  put("prev2.glsl", shader_source("uniform sampler2D Texture; uniform sampler2D Prev2Texture;\n"
                                  "void main() { FragColor = vec4(texture(Prev2Texture, uv).rgb, 1.0)"
                                  " + 0.0 * texture(Texture, uv); }"));
  use(put("prev2.glslp", "shaders = 1\nshader0 = prev2.glsl\n"));
  ASSERT_TRUE(gl_out_stats().preset_loaded);
  // Frame 3 is the first with a frame of this loop three places back, so shots and checks begin
  // there. It has to show colour(0), frame 4 colour(1), and so on.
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
  // Frame 0 is only drawn, to give frame 1 something to look back on. The other preset's frames
  // came before it, so nothing is expected of it.
  for (int n = 0; n < 4; n++) {
    present([&](int, int) { return colour(n); }, n >= 1);
    if (n >= 1) {
      EXPECT_EQ(last_shot().at(10, 10), colour(n - 1)) << "frame " << n;
    }
  }
}

// Returns a file's bytes as text, so that a shader or preset already written can be placed
// elsewhere or altered.
std::string qmtest_text(const std::string &path) {
  std::vector<uint8_t> b = qmtest::read_file(path);
  return std::string(b.begin(), b.end());
}

TEST_F(ShaderRender, LookupTextureMadeByTheTest) {
  // Row by row from the top: red and green, then blue and white. Four different corners reveal a
  // picture that is mirrored, turned upside down or has its channels swapped.
  const uint8_t rgb[2 * 2 * 3] = {255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255};
  // The last argument is the length of a row in bytes: two pixels of three.
  ASSERT_TRUE(stbi_write_png((g_dir + "/lut.png").c_str(), 2, 2, 3, rgb, 6));
  const uint8_t grey[1] = {0x80};
  ASSERT_TRUE(stbi_write_png((g_dir + "/grey.png").c_str(), 1, 1, 1, grey, 1));
  put("lut.glsl", shader_source("uniform sampler2D Texture; uniform sampler2D LUT;\n"
                                "void main() { FragColor = vec4(texture(LUT, uv).rgb, 1.0)"
                                " + 0.0 * texture(Texture, uv); }"));
  // With LUT_linear off each texel fills a flat quarter of the viewport, so points well away from
  // the middle have exact colours.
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
  // The single channel has to appear in all three: a texture that filled red alone would give
  // 0x800000.
  EXPECT_EQ(last_shot().at(100, 100), 0x00808080u);

  // An absolute image path is used as it is, not joined to the preset's folder.
  ASSERT_EQ(mkdir((g_dir + "/sub").c_str(), 0755), 0);
  // The shader is copied beside the new preset so that its relative name is found there. The image
  // is not copied, so only the absolute path can lead to it; joined to the folder, it would name a
  // file that does not exist.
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
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Unable to read PNG '" + g_dir + "/none.png': no such file\n");
  EXPECT_TRUE(gl_out_stats().preset_loaded);
  // Special files and a file that is no picture are refused at once, each
  // with its reason (a FIFO does not hold the load up); the preset loads.
  int kind = 0;
  for (const qmtest::SpecialFile &special : qmtest::kSpecialFiles) {
    SCOPED_TRACE(special.kind);
    const std::string image = g_dir + "/special.png";
    qmtest::make_special_file(special, image);
    testing::internal::CaptureStderr();
    // A preset of another name each time: the same one is not loaded again.
    use(put("special" + std::to_string(kind++) + ".glslp",
            "shaders = 1\nshader0 = lut.glsl\ntextures = LUT\nLUT = special.png\n"));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Unable to read PNG '" + image + "': " + special.reason + "\n");
    EXPECT_TRUE(gl_out_stats().preset_loaded);
  }
  // The name ends in .png, but the contents decide: the text is reported as an unknown image type.
  put("text.png", "not a picture at all\n");
  testing::internal::CaptureStderr();
  use(put("text.glslp", "shaders = 1\nshader0 = lut.glsl\ntextures = LUT\nLUT = text.png\n"));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Unable to read PNG '" + g_dir + "/text.png': unknown image type\n");
  EXPECT_TRUE(gl_out_stats().preset_loaded);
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
  // The frame holds blue alone, so red and green can come only from the passes. 0xFE is 254, which
  // halves to exactly 127.
  present([](int, int) { return 0x000000FEu; }, true);
  uint32_t got = last_shot().at(200, 200);
  // The red pass gives 0.75 * 255 = 191.25 and the green one 0.5 * 255 = 127.5, which may round
  // either way.
  EXPECT_TRUE(near(got, (191u << 16) | (128u << 8) | 127u)) << std::hex << got;
}

// A pass reading the unprocessed frame as PassPrev<its own number> or as
// Pass0, with that group's size, draws exactly what one pass reading its
// input (the frame) draws, whatever the passes before it made.
TEST_F(ShaderRender, PassPrevOfItsOwnNumberIsTheFrame) {
  // Texel centres from the size: a size of 0 or of another picture shows.
  auto sample = [](const std::string &prefix) {
    // Builds the same shader for any group of inputs. With an empty prefix the sampler is plain
    // Texture, which is already declared and must not be declared twice. At output column 101 of
    // 512, uv.x * 256 is 50.75, so the sample is taken at 50.5 / 256, the middle of texel 50.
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
  // The one-pass picture comes first, as the reference for every case below.
  use(put("plain.glslp", "shaders = 1\nshader0 = plain.glsl\n"));
  ASSERT_TRUE(gl_out_stats().preset_loaded);
  present(frame_pixel, true);
  const Shot want = last_shot();
  ASSERT_EQ(want.w, 512);
  ASSERT_EQ(want.h, 448);
  // The passes in front change both colour and size, so reading one of them instead of the frame
  // is noticed. In prev3 two inversions cancel out, but the second pass is only 50 x 50 and has
  // lost the detail.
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
    // Both pictures are read with the same coordinates below, so their sizes have to agree first.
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
  // The comparison is exact, so a message about feedback_pass, texture_wrap_mode0 or one of the
  // early keys would fail it too.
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
// 120" or "130" line ("# version" too) compile with that version and draw.
TEST_F(ShaderRender, VersionLineAfterALicenceComment) {
  // Works under both language versions: 120 has attribute, varying, texture2D and gl_FragColor,
  // while 130 has in, out and texture. __VERSION__ picks the right set, so the same body serves
  // every version line below.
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
  // A blank after '#' is legal GLSL and still the version line.
  int n = 0;
  for (const char *version : {"#version 120", "#version 130", "# version 130", "#\tversion 120"}) {
    SCOPED_TRACE(version);
    const std::string name = "licence" + std::to_string(n++);
    put(name + ".glsl", "/*\n   A licence header, as public shaders carry.\n   Copyright (C) its authors.\n*/\n"
                        "// and a line comment\n\n" + std::string(version) + "\n" + body);
    testing::internal::CaptureStderr();
    use(put(name + ".glslp", "shaders = 1\nshader0 = " + name + ".glsl\n"));
    const std::string err = testing::internal::GetCapturedStderr();
    // Looks only for the compile error, so other output, such as a driver's warning, does not fail
    // the test.
    EXPECT_EQ(err.find("Error compiling"), std::string::npos) << err;
    ASSERT_TRUE(gl_out_stats().preset_loaded) << err;
    present(frame_pixel, true);
    const Shot s = last_shot();
    // A sample of 13 rows by 13 columns. The odd steps land on both even and odd coordinates, and
    // so on both halves of the doubled pixels.
    for (int y = 0; y < 448; y += 37)
      for (int x = 0; x < 512; x += 41)
        ASSERT_EQ(s.at(x, y), 0x00FFFFFFu ^ frame_pixel(x / 2, y / 2)) << x << "," << y;
  }
}

TEST_F(ShaderRender, CompileFailureLeavesThePlainQuad) {
  // The unknown name is in the fragment stage alone, so the vertex stage compiles and the message
  // has to speak of the fragment shader.
  put("broken.glsl", shader_source("void main() { FragColor = undefined_thing; }"));
  testing::internal::CaptureStderr();
  use(put("broken.glslp", "shaders = 1\nshader0 = broken.glsl\n"));
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_FALSE(gl_out_stats().preset_loaded);
  // Searching backwards from position 0 can match only at the start. What follows is the driver's
  // own wording and is not compared.
  EXPECT_EQ(err.rfind("Error compiling fragment shader in file 'broken.glsl':\n", 0), 0u) << err;
  // A frame drawn after the failure still appears, doubled but otherwise unchanged: (100, 100)
  // shows frame pixel (50, 50).
  present(frame_pixel, true);
  EXPECT_EQ(last_shot().at(100, 100), frame_pixel(50, 50));
}

// A pass whose output would not fit in a texture is refused by name, and the
// plain picture is drawn instead of a black one.
TEST_F(ShaderRender, PassLargerThanTheLargestTextureIsRefused) {
  put("copy2.glsl", shader_source("uniform sampler2D Texture;\n"
                                  "void main() { FragColor = texture(Texture, uv); }"));
  // The two axes are scaled separately: 100000 wide by number, and as high as the viewport, 448.
  use(put("huge.glslp", "shaders = 2\nshader0 = copy2.glsl\nshader1 = copy2.glsl\n"
                        "scale_type1 = source\nscale1 = 1\n"
                        "scale_type_x0 = absolute\nscale_x0 = 100000\nscale_type_y0 = viewport\n"));
  // Loading succeeds, because the size is checked only when a frame is drawn. The message and the
  // switch-off come with the present() below.
  ASSERT_TRUE(gl_out_stats().preset_loaded);
  testing::internal::CaptureStderr();
  present(frame_pixel, true);
  std::string err = testing::internal::GetCapturedStderr();
  // The largest size depends on the graphics driver, so the text is compared on either side of
  // that number.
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

// The phosphor-mask path of the large CRT presets: a pass of an absolute
// width (64) and a sixteenth of the viewport's height draws a tile from a
// repeating lookup texture, the next one a sixteenth of the viewport wide
// and as high as its source (alias MASK_RESIZE), and the last one repeats
// that tile over the picture, reading it and its size by the alias. Every
// pixel shows the tile's column.
TEST_F(ShaderRender, MaskTileResizedByAbsoluteAndViewportPasses) {
  const uint32_t colours[4] = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF};
  uint8_t tile[4 * 4 * 3];
  // Each row of the tile is the same: red, green, blue, white. The shift is 16, 8 and 0 for the
  // three channels, and the cast keeps the low byte, so column 1 is stored as 00 FF 00.
  for (int y = 0; y < 4; y++)
    for (int x = 0; x < 4; x++)
      for (int c = 0; c < 3; c++) tile[(y * 4 + x) * 3 + c] = uint8_t(colours[x] >> (16 - 8 * c));
  ASSERT_TRUE(stbi_write_png((g_dir + "/mask_tile.png").c_str(), 4, 4, 3, tile, 12));
  // Maps one texel of the tile to each output pixel. At column 5 of 64 the coordinate is 5.5 / 4 =
  // 1.375, which repeats to 0.375 and hits texel 1, green. Coordinates run up to 16, so the tile
  // has to wrap.
  put("mask_vertical.glsl", shader_source("uniform sampler2D Texture; uniform sampler2D mask_small; uniform vec2 OutputSize;\n"
                                          "void main() { FragColor = vec4(textureLod(mask_small, uv * OutputSize / 4.0, 0.0).rgb,"
                                          " 1.0) + 0.0 * texture(Texture, uv); }"));
  // Takes only the first four columns of its input, over and over. Its column 5 reads 1.5 / 64,
  // the middle of input column 1, and so stays green.
  put("mask_horizontal.glsl",
      shader_source("uniform sampler2D Texture; uniform vec2 OutputSize; uniform vec2 InputSize;\n"
                    "void main() { vec2 at = vec2((mod(floor(uv.x * OutputSize.x), 4.0) + 0.5) / InputSize.x, uv.y);\n"
                    "  FragColor = vec4(texture(Texture, at).rgb, 1.0); }"));
  // The mask by its alias, its tiles counted from its own size.
  put("apply_mask.glsl", shader_source("uniform sampler2D OrigTexture; uniform sampler2D MASK_RESIZETexture;\n"
                                       "uniform vec2 MASK_RESIZEInputSize; uniform vec2 OutputSize;\n"
                                       "void main() { vec2 tiles = OutputSize / MASK_RESIZEInputSize;\n"
                                       "  FragColor = vec4(texture(OrigTexture, uv).rgb *"
                                       " texture(MASK_RESIZETexture, uv * tiles).rgb, 1.0); }"));
  // The second pass is 512 * 0.0625 = 32 wide and 28 high, so the last one repeats it 16 times
  // each way and needs wrap_mode2 for that. As 32 is a multiple of 4, the columns run on across
  // the joins and x % 4 holds over the whole picture.
  use(put("mask.glslp",
          "shaders = 3\n"
          "shader0 = mask_vertical.glsl\nfilter_linear0 = false\n"
          "scale_type_x0 = absolute\nscale_x0 = 64\nscale_type_y0 = viewport\nscale_y0 = 0.0625\n"
          "shader1 = mask_horizontal.glsl\nalias1 = MASK_RESIZE\nfilter_linear1 = false\n"
          "scale_type_x1 = viewport\nscale_x1 = 0.0625\nscale_type_y1 = source\nscale_y1 = 1.0\n"
          "shader2 = apply_mask.glsl\nfilter_linear2 = false\nwrap_mode2 = repeat\n"
          "textures = mask_small\nmask_small = mask_tile.png\nmask_small_wrap_mode = repeat\nmask_small_linear = false\n"));
  ASSERT_TRUE(gl_out_stats().preset_loaded);
  // Multiplying by a white frame leaves the mask's own colours to be compared.
  present([](int, int) { return 0x00FFFFFFu; }, true);
  const Shot s = last_shot();
  ASSERT_EQ(s.w, 512);
  long bad = 0;
  for (int y = 0; y < s.h; y++)
    for (int x = 0; x < s.w; x++)
      if (s.at(x, y) != colours[x % 4]) bad++;
  EXPECT_EQ(bad, 0) << "pixels not showing the mask's column, e.g. " << std::hex << s.at(1, 100);

  // The two passes' sizes: 64 x 28 (448 / 16), then 32 (512 / 16) x 28.
  put("mask_sizes.glsl", shader_source("uniform sampler2D Texture; uniform vec2 Pass1InputSize; uniform vec2 MASK_RESIZEInputSize;\n"
                                       "void main() { FragColor = (uv.x < 0.5 ? vec4(Pass1InputSize, MASK_RESIZEInputSize.x, 0.0)"
                                       " : vec4(MASK_RESIZEInputSize.y, 0.0, 0.0, 0.0)) / 255.0 + vec4(0.0, 0.0, 0.0, 1.0)"
                                       " + 0.0 * texture(Texture, uv); }"));
  // Takes over the preset just tested and changes only the last shader, so the sizes measured
  // belong to the same two passes. The 15 is the length of the name being replaced.
  std::string sizes = qmtest_text(g_dir + "/mask.glslp");
  sizes.replace(sizes.find("apply_mask.glsl"), 15, "mask_sizes.glsl");
  use(put("mask_sizes.glslp", sizes));
  ASSERT_TRUE(gl_out_stats().preset_loaded);
  present([](int, int) { return 0x00FFFFFFu; }, true);
  const Shot z = last_shot();
  // Divided by 255, a whole number up to 255 comes out as that very byte, so these comparisons can
  // be exact. Four numbers do not fit in three channels, so the left half shows 64, 28 and 32 and
  // the right half the second height.
  EXPECT_EQ(z.at(100, 200), 0x40 << 16 | 28 << 8 | 32u) << std::hex << z.at(100, 200);
  EXPECT_EQ(z.at(400, 200), 28u << 16) << std::hex << z.at(400, 200);
}

// Every pass reads the final viewport's size as FinalViewportSize: the
// fitted rectangle, not the window.
TEST_F(ShaderRender, FinalViewportSizeInEveryPass) {
  put("fvs_first.glsl", shader_source("uniform sampler2D Texture; uniform vec2 FinalViewportSize;\n"
                                      "void main() { FragColor = vec4(FinalViewportSize / 1024.0, 0.0, 1.0)"
                                      " + 0.0 * texture(Texture, uv); }"));
  // Passes on the first pass's red and green and adds its own reading as blue, so one pixel shows
  // what both passes were given.
  put("fvs_last.glsl", shader_source("uniform sampler2D Texture; uniform vec2 FinalViewportSize;\n"
                                     "void main() { FragColor = vec4(texture(Texture, uv).rg,"
                                     " FinalViewportSize.x / 2048.0, 1.0); }"));
  // The first pass is only 8 x 8, so its own size would give nearly black and could not be taken
  // for the viewport's.
  use(put("fvs.glslp", "shaders = 2\nshader0 = fvs_first.glsl\nscale_type0 = absolute\nscale0 = 8\n"
                       "shader1 = fvs_last.glsl\n"));
  ASSERT_TRUE(gl_out_stats().preset_loaded);
  struct Case {
    int aspect;
    int w, h;  // the viewport
  } cases[] = {{1, 512, 448}, {0, 512, 384}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.aspect);
    // Changed without loading the preset again, so the new rectangle has to reach the passes with
    // the next frame.
    g_config.display_aspect = c.aspect;
    present(frame_pixel, true);
    // The middle of the window lies inside the fitted rectangle in both cases.
    const uint32_t got = last_shot().at(256, 224);
    // Rounds to the nearest level: 448 / 1024 gives 112, and 384 / 1024 gives 96. That is far more
    // than the tolerance, so the two heights cannot be confused.
    const auto level = [](double v) { return uint32_t(v * 255.0 + 0.5); };
    const uint32_t want = level(c.w / 1024.0) << 16 | level(c.h / 1024.0) << 8 | level(c.w / 2048.0);
    EXPECT_TRUE(near(got, want, 2)) << std::hex << got << " for " << want;
  }
}

// A pass with an alias is read by that name in every later pass: its
// texture, sizes and texture coordinates.
TEST_F(ShaderRender, AliasedPassesAreReadByName) {
  put("ramp.glsl", shader_source("uniform sampler2D Texture;\n"
                                 "void main() { FragColor = vec4(uv.x, 0.0, 0.0, 1.0) + 0.0 * texture(Texture, uv); }"));
  put("green.glsl", shader_source("uniform sampler2D Texture;\n"
                                  "void main() { FragColor = vec4(0.0, 0.5, 0.0, 1.0) + 0.0 * texture(Texture, uv); }"));
  // Brings its own vertex stage, because the usual one from shader_source() has no REFTexCoord to
  // hand on.
  put("ref.glsl",
      "#version 330\n"
      "#if defined(VERTEX)\n"
      "in vec4 VertexCoord; in vec2 TexCoord; in vec2 REFTexCoord; out vec2 uv; out vec2 ref_uv;\n"
      "uniform mat4 MVPMatrix;\n"
      "void main() { gl_Position = MVPMatrix * VertexCoord; uv = TexCoord; ref_uv = REFTexCoord; }\n"
      "#elif defined(FRAGMENT)\n"
      "in vec2 uv; in vec2 ref_uv; out vec4 FragColor;\n"
      "uniform sampler2D Texture; uniform sampler2D REFTexture; uniform vec2 REFInputSize; uniform vec2 REFTextureSize;\n"
      "void main() { FragColor = vec4(texture(REFTexture, ref_uv).r, REFInputSize.x / 1024.0,"
      " REFTextureSize.y / 1024.0, 1.0) + 0.0 * texture(Texture, uv); }\n"
      "#endif\n");
  // REF is 100 x 200, a size found nowhere else here. The pass after it writes only green, so red
  // in the last pass can come only from reading REF by name.
  use(put("alias.glslp", "shaders = 3\n"
                         "shader0 = ramp.glsl\nalias0 = REF\nscale_type_x0 = absolute\nscale_x0 = 100\n"
                         "scale_type_y0 = absolute\nscale_y0 = 200\n"
                         "shader1 = green.glsl\nfilter_linear1 = false\nshader2 = ref.glsl\n"));
  ASSERT_TRUE(gl_out_stats().preset_loaded);
  present(frame_pixel, true);
  const Shot s = last_shot();
  for (int x : {0, 128, 300, 511}) {
    SCOPED_TRACE(x);
    // The ramp's texel under the pixel, sampled nearest.
    const int texel = int((x + 0.5) / 512.0 * 100.0);
    // The colour of the ramp at the middle of that texel. For x = 128 the texel is 25, and 25.5 /
    // 100 * 255 = 65.025 gives 65.
    const uint32_t red = uint32_t((texel + 0.5) / 100.0 * 255.0 + 0.5);
    // The sizes of REF as levels: 100 / 1024 * 255 = 24.9 gives 25, and 200 / 1024 * 255 = 49.8
    // gives 50.
    const uint32_t want = red << 16 | uint32_t(100 / 1024.0 * 255 + 0.5) << 8 | uint32_t(200 / 1024.0 * 255 + 0.5);
    EXPECT_TRUE(near(s.at(x, 200), want, 2)) << std::hex << s.at(x, 200) << " for " << want;
  }
}

// The mirrored repeat wrap mode: a pass sampling its input at twice the
// coordinates shows it mirrored to the right and below.
TEST_F(ShaderRender, MirroredRepeatWrap) {
  put("copy_mr.glsl", shader_source("uniform sampler2D Texture;\n"
                                    "void main() { FragColor = texture(Texture, uv); }"));
  put("twice.glsl", shader_source("uniform sampler2D Texture;\n"
                                  "void main() { FragColor = vec4(texture(Texture, uv * 2.0).rgb, 1.0); }"));
  // The first pass keeps the frame at 256 x 224, so doubled coordinates show it at one pixel for
  // one. Column 10 reads 10.5 / 256; column 501 reads 1.959, which mirrors back to 0.041, the same
  // texel.
  use(put("mirror.glslp", "shaders = 2\nshader0 = copy_mr.glsl\nscale_type0 = source\nscale0 = 1\n"
                          "shader1 = twice.glsl\nwrap_mode1 = mirrored_repeat\nfilter_linear1 = false\n"));
  ASSERT_TRUE(gl_out_stats().preset_loaded);
  present(frame_pixel, true);
  const Shot s = last_shot();
  ASSERT_EQ(s.w, 512);
  ASSERT_EQ(s.h, 448);
  long bad = 0;
  for (int y = 0; y < 224; y += 3)
    for (int x = 0; x < 256; x += 3) {
      const uint32_t want = frame_pixel(x, y);
      // Each frame pixel is looked for in all four quarters at its mirrored place. Plain repeating
      // would put column 255, not column 0, at the right edge.
      if (s.at(x, y) != want || s.at(511 - x, y) != want || s.at(x, 447 - y) != want || s.at(511 - x, 447 - y) != want)
        bad++;
    }
  EXPECT_EQ(bad, 0) << "pixels not mirrored, e.g. " << std::hex << s.at(511, 0) << " for " << frame_pixel(0, 0);
}

// A pass source and an include named from the root are read where they
// are, not beneath the preset's folder.
TEST_F(ShaderRender, PassAndIncludePathsFromTheRoot) {
  const std::string abs = g_dir + "/abs";
  ASSERT_EQ(mkdir(abs.c_str(), 0755), 0);
  ASSERT_EQ(mkdir((g_dir + "/elsewhere").c_str(), 0755), 0);
  // Holds all of main(), so the pass cannot compile unless the include is found.
  put("abs/body.inc", "void main() { FragColor = vec4(1.0 - texture(Texture, uv).rgb, 1.0); }\n");
  put("abs/inv.glsl", shader_source("uniform sampler2D Texture;\n#include \"" + abs + "/body.inc\""));
  testing::internal::CaptureStderr();
  // The preset sits in a folder apart from the shader and its include, so neither can be found by
  // its bare name beside the preset.
  use(put("elsewhere/abs.glslp", "shaders = 1\nshader0 = \"" + abs + "/inv.glsl\"\n"));
  const std::string err = testing::internal::GetCapturedStderr();
  // Checked before the empty stderr, so that a failed load shows its messages.
  ASSERT_TRUE(gl_out_stats().preset_loaded) << err;
  EXPECT_EQ(err, "");
  present(frame_pixel, true);
  const Shot s = last_shot();
  for (int y = 0; y < 448; y += 29)
    for (int x = 0; x < 512; x += 31) ASSERT_EQ(s.at(x, y), 0x00FFFFFFu ^ frame_pixel(x / 2, y / 2)) << x << "," << y;
}

// The compiler's messages name the files' own lines: whatever the version
// line, its place, the pragma lines taken out and the included files (which
// are source strings 1, 2, ...).
TEST_F(ShaderRender, CompilerMessagesGiveTheFilesLines) {
  // The undeclared name is placed in the fragment branch, so the error comes from that stage
  // whatever the version.
  const std::string fragment_error = "void main() { FragColor = vec4(undefined_name); }\n";
  auto pass = [&](const std::string &head, const std::string &before_error) {
    return head + "#pragma parameter GAIN \"Gain\" 1.0 0.0 2.0\n#if defined(VERTEX)\n"
                  "in vec4 VertexCoord; uniform mat4 MVPMatrix;\n"
                  "void main() { gl_Position = MVPMatrix * VertexCoord; }\n"
                  "#elif defined(FRAGMENT)\nout vec4 FragColor;\n" +
           before_error + fragment_error + "#endif\n";
  };
  auto line_of = [](const std::string &text, const std::string &what) {
    const size_t at = text.find(what);
    return 1 + int(std::count(text.begin(), text.begin() + long(at), '\n'));
  };
  put("lines.inc", "// an included file\nfloat included_value = undefined_in_include;\n");
  // An empty where is filled in by the loop from the case's own text.
  struct Case {
    const char *name;
    std::string text;
    std::string where;  // "<source string>:<line>(" of the first error
  } cases[] = {
      {"version330", pass("#version 330\n", ""), ""},
      {"version130", pass("#version 130\n", ""), ""},
      {"version120_after_comment", pass("// licence\n/* more\n*/\n#version 150\n", ""), ""},
      {"builtin_version", pass("", ""), ""},
      {"blank_after_hash", pass("# version 130\n", ""), ""},
      {"after_include", pass("#version 330\n", "#include \"lines_ok.inc\"\n"), ""},
      // Its own line 2 (Mesa names every source string 0; the string is the
      // driver's to show).
      {"in_include", pass("#version 130\n", "#include \"lines.inc\"\n"), ":2("},
  };
  put("lines_ok.inc", "// fine\nfloat some_value = 1.0;\n\n");
  for (Case &c : cases) {
    SCOPED_TRACE(c.name);
    if (c.where.empty()) c.where = "0:" + std::to_string(line_of(c.text, "undefined_name")) + "(";
    put(std::string(c.name) + ".glsl", c.text);
    testing::internal::CaptureStderr();
    use(put(std::string(c.name) + ".glslp", "shaders = 1\nshader0 = " + std::string(c.name) + ".glsl\n"));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(gl_out_stats().preset_loaded);
    const std::string head = "Error compiling fragment shader in file '" + std::string(c.name) + ".glsl':\n";
    ASSERT_NE(err.find(head), std::string::npos) << err;
    // Cuts off everything up to and including the heading, so the compiler's first message starts
    // at position 0.
    const std::string first = err.substr(err.find(head) + head.size());
    // A where that begins with a colon leaves the source string open: one digit may stand before
    // it, so it is expected at position 1. The others include the 0 and have to match from the
    // start.
    EXPECT_EQ(first.find(c.where), c.where[0] == ':' ? 1u : 0u) << err;
  }
}

}  // namespace
