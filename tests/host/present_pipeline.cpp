// The present pipeline through the SDL renderer output, headless under the
// dummy video driver: screenshot bytes, the present log, blending across
// presents and state loads, the render hook, window size steps.
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/config.h"
#include "host/host_switches.h"
#include "host/text.h"
#include "host/video.h"
#include "snapshots/osd.h"
#include "support/test_support.h"
#include "title/title.h"

namespace {

SDL_Window *g_win = nullptr;

class PresentPipeline : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    // A failure here leaves g_win null, and SetUp reports that for each test.
    if (SDL_Init(SDL_INIT_VIDEO) != 0) return;
    g_win = SDL_CreateWindow("present test", 0, 0, 640, 480, SDL_WINDOW_HIDDEN | SDL_WINDOW_RESIZABLE);
  }
  // The output goes before the window it was set up on, and SDL itself last.
  static void TearDownTestSuite() {
    sdl_out_destroy();
    if (g_win) SDL_DestroyWindow(g_win);
    SDL_Quit();
  }
  // Clears what an earlier test may have left. The variables are unset before the switches are
  // loaded, or the old values would be read in again.
  void SetUp() override {
    if (!g_win) QM_NO_DISPLAY(std::string("no SDL window under the dummy video driver: ") + SDL_GetError());
    for (const char *v : {"QUILLMOOR_SCREENSHOT", "QUILLMOOR_SCREENSHOT_FRAME", "QUILLMOOR_SCREENSHOT_DIR",
                          "QUILLMOOR_PRESENT_LOG", "QUILLMOOR_SCREENSHOT_FROM", "QUILLMOOR_SCREENSHOT_TO"})
      unsetenv(v);
    host_switches_load();
    config_reset_for_tests();
    video_set_descriptor(nullptr);
    video_present_reset_for_tests();
    // Undoes a test that swapped in its own output table, even one that ended early on a failed
    // assertion.
    g_video_ops = kSdlOutputOps;
    // The SDL output is set up by the first test that gets here and then shared. A failed init
    // leaves the flag false, so the next test tries again.
    static bool inited = false;
    if (!inited) {
      ASSERT_TRUE(sdl_out_init(g_win));
      inited = true;
    }
    dir_ = qmtest::make_temp_dir("present");
  }
  void TearDown() override {
    video_set_descriptor(nullptr);
    video_present_reset_for_tests();
  }
  // Writes w * h packed pixels of 0x00RRGGBB. The multiplier is odd, so pixels within a frame
  // differ from each other, and two different small seeds give frames that differ at every pixel.
  // A shifted, cropped or stale picture therefore shows. With seed 7, pixel 0 is 0x000007 and
  // pixel 1 is 0x3779B8; the product wraps modulo 2^32 before the mask.
  static void fill(uint32_t seed, int w = 256, int h = 224) {
    for (int i = 0; i < w * h; i++) g_host_frame_buffer[i] = (uint32_t(i) * 2654435761u + seed) & 0x00FFFFFF;
  }
  // Builds the expected binary PPM, three bytes a pixel in the order red, green, blue: 0x3779B8
  // becomes 37 79 B8. The top byte is dropped.
  static std::string ppm_of(const uint32_t *px, int w, int h) {
    std::string s = "P6\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
    for (int i = 0; i < w * h; i++) {
      s.push_back(char(px[i] >> 16));
      s.push_back(char(px[i] >> 8));
      s.push_back(char(px[i]));
    }
    return s;
  }
  static std::string slurp(const std::string &path) {
    std::vector<uint8_t> b = qmtest::read_file(path);
    return std::string(b.begin(), b.end());
  }
  std::string dir_;
};

TEST_F(PresentPipeline, OneShotScreenshotHasTheFrameBytes) {
  std::string shot = dir_ + "/shot.ppm";
  setenv("QUILLMOOR_SCREENSHOT", shot.c_str(), 1);
  setenv("QUILLMOOR_SCREENSHOT_FRAME", "0", 1);
  host_switches_load();
  fill(7);
  // Copied now because the second fill overwrites the buffer while the file must still hold this
  // frame.
  std::vector<uint32_t> first(g_host_frame_buffer, g_host_frame_buffer + 256 * 224);
  video_set_present_frame(0);
  video_present();
  EXPECT_EQ(slurp(shot), ppm_of(first.data(), 256, 224));
  // Written once only.
  fill(99);
  video_set_present_frame(1);
  video_present();
  EXPECT_EQ(slurp(shot), ppm_of(first.data(), 256, 224));
  // The last-frame copy holds the second frame.
  int w, h;
  const uint32_t *last = video_last_frame(&w, &h);
  EXPECT_EQ(w, 256);
  EXPECT_EQ(h, 224);
  EXPECT_EQ(0, memcmp(last, g_host_frame_buffer, 256 * 224 * 4));
}

// The display's status line is drawn over the shown frame (the screenshot
// has it), while the last-frame copy the overlays show keeps the frame
// without it; with nothing on the display the two are the same.
TEST_F(PresentPipeline, LastFrameCopyHasNoDisplayOverIt) {
  std::string shot = dir_ + "/osd.ppm";
  setenv("QUILLMOOR_SCREENSHOT", shot.c_str(), 1);
  setenv("QUILLMOOR_SCREENSHOT_FRAME", "0", 1);
  host_switches_load();
  osd_set_turbo(1);
  fill(5);
  video_set_present_frame(0);
  video_present();
  // Turned off straight after the present, so that a failed assertion below cannot leave the line
  // on for later tests.
  osd_set_turbo(0);
  int w = 0, h = 0;
  const uint32_t *last = video_last_frame(&w, &h);
  ASSERT_EQ(w, 256);
  ASSERT_EQ(h, 224);
  EXPECT_EQ(0, memcmp(last, g_host_frame_buffer, 256 * 224 * 4));
  // The picture differs from the bare frame but has the same length, so the line is drawn into the
  // frame and does not enlarge it.
  EXPECT_NE(slurp(shot), ppm_of(g_host_frame_buffer, 256, 224));
  EXPECT_EQ(slurp(shot).size(), ppm_of(g_host_frame_buffer, 256, 224).size());

  // Second half, with nothing on the display. The present state is reset so that another one-shot
  // can be taken; the frame switch is still "0" in the environment, so frame 0 is due again.
  unsetenv("QUILLMOOR_SCREENSHOT");
  host_switches_load();
  video_present_reset_for_tests();
  std::string again = dir_ + "/plain.ppm";
  setenv("QUILLMOOR_SCREENSHOT", again.c_str(), 1);
  host_switches_load();
  fill(6);
  video_set_present_frame(0);
  video_present();
  last = video_last_frame(&w, &h);
  EXPECT_EQ(0, memcmp(last, g_host_frame_buffer, 256 * 224 * 4));
  EXPECT_EQ(slurp(again), ppm_of(g_host_frame_buffer, 256, 224));
}

// What reaches the output surface (one with a row pitch wider than the
// frame), for a plain frame, one with the display drawn over it and one
// blended with the frame before: the screenshot of every present, which is
// taken from the same picture, is what the surface holds.
uint32_t g_surface[300 * 240];
// In bytes, while g_surface is indexed in 32-bit words: a row is 300 words, 256 of frame and 44 of
// padding.
constexpr int kSurfacePitch = 300 * 4;
// Hands out the same buffer for every present, so the picture can still be read after the frame
// has ended.
void surface_begin(int, int, uint32_t **pixels, int *pitch) {
  *pixels = g_surface;
  *pitch = kSurfacePitch;
}
void surface_end() {}

TEST_F(PresentPipeline, SurfaceGetsThePresentedPicture) {
  // Works on a copy of the table: three entries change and the rest stay those of the SDL output.
  VideoOutputOps ops = g_video_ops;
  ops.output_size = nullptr;
  ops.begin_frame = surface_begin;
  ops.end_frame = surface_end;
  g_video_ops = ops;
  // Cuts the 256 frame columns out of each 300-word row, giving the packed layout ppm_of expects.
  auto surface_rows = [] {
    std::vector<uint32_t> v;
    for (int y = 0; y < 224; y++) v.insert(v.end(), g_surface + y * 300, g_surface + y * 300 + 256);
    return v;
  };
  struct Case {
    const char *name;
    bool display, blend;
  };
  const Case cases[] = {{"plain", false, false}, {"display", true, false}, {"blend", false, true}, {"both", true, true}};
  int n = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    video_present_reset_for_tests();
    g_config.frame_blend = c.blend ? 1 : 0;
    frame_blend_apply_setting();
    host_state_loaded();  // no blend history
    // Takes the resync request that the state load just raised, so it does not stay pending.
    video_take_pacer_resync();
    osd_set_turbo(c.display ? 1 : 0);
    std::string shot = dir_ + "/surface" + std::to_string(n++) + ".ppm";
    setenv("QUILLMOOR_SCREENSHOT", shot.c_str(), 1);
    // The shot is due at the second present. Frame 1 is there to give the blend cases a previous
    // frame.
    setenv("QUILLMOOR_SCREENSHOT_FRAME", "2", 1);
    host_switches_load();
    // A known value everywhere, so a write into the padding can be seen below.
    std::fill(std::begin(g_surface), std::end(g_surface), 0xABCDEFu);
    fill(21);
    video_set_present_frame(1);
    video_present();
    fill(22);
    video_set_present_frame(2);
    video_present();
    osd_set_turbo(0);
    const std::vector<uint32_t> got = surface_rows();
    EXPECT_EQ(slurp(shot), ppm_of(got.data(), 256, 224));
    // Only the plain case may equal the source frame; a display or blend that did nothing would
    // fail the other branch.
    if (!c.display && !c.blend) {
      EXPECT_EQ(0, memcmp(got.data(), g_host_frame_buffer, 256 * 224 * 4));
    } else {
      EXPECT_NE(0, memcmp(got.data(), g_host_frame_buffer, 256 * 224 * 4));
    }
    // Columns past the frame in every row are left alone.
    EXPECT_EQ(g_surface[256], 0xABCDEFu);
    // The last padding word of the last frame row, index 67199.
    EXPECT_EQ(g_surface[223 * 300 + 299], 0xABCDEFu);
    int w = 0, h = 0;
    const uint32_t *last = video_last_frame(&w, &h);
    ASSERT_EQ(w, 256);
    if (!c.blend) {
      EXPECT_EQ(0, memcmp(last, g_host_frame_buffer, 256 * 224 * 4));
    }
  }
  // SetUp resets the config but does not apply the blend setting, so blending has to be switched
  // off here.
  g_config.frame_blend = 0;
  frame_blend_apply_setting();
  g_video_ops = kSdlOutputOps;
}

TEST_F(PresentPipeline, ScreenshotWaitsForItsFrame) {
  std::string shot = dir_ + "/later.ppm";
  setenv("QUILLMOOR_SCREENSHOT", shot.c_str(), 1);
  setenv("QUILLMOOR_SCREENSHOT_FRAME", "3", 1);
  host_switches_load();
  for (uint32_t f = 1; f <= 4; f++) {
    fill(f);
    if (f == 3) {
      std::vector<uint32_t> want(g_host_frame_buffer, g_host_frame_buffer + 256 * 224);
      video_set_present_frame(f);
      video_present();
      EXPECT_EQ(slurp(shot), ppm_of(want.data(), 256, 224));
      continue;
    }
    video_set_present_frame(f);
    video_present();
    // Frames 1 and 2 must leave no file at all, not even an empty one.
    if (f < 3) {
      EXPECT_FALSE(file_exists(shot.c_str()));
    }
  }
}

TEST_F(PresentPipeline, PresentLogLines) {
  std::string log = dir_ + "/log.csv";
  setenv("QUILLMOOR_PRESENT_LOG", log.c_str(), 1);
  setenv("QUILLMOOR_SCREENSHOT_FROM", "2", 1);
  setenv("QUILLMOOR_SCREENSHOT_TO", "3", 1);
  host_switches_load();
  video_set_present_alpha(0.25);
  std::string want = "present,frame,alpha,crc32,luma\n";
  for (uint32_t f = 1; f <= 4; f++) {
    fill(f * 11);
    // The range takes in both ends. Rows are numbered from the first logged present, so frame 2
    // gives "0,2,0.2500,..." and frame 3 gives "1,3,0.2500,...".
    if (f >= 2 && f <= 3) {
      uint32_t crc;
      double luma;
      // 1024 is the length of a packed row in bytes, 256 pixels of 4 bytes.
      video_frame_crc_luma(g_host_frame_buffer, 1024, 256, 224, &crc, &luma);
      char line[128];
      snprintf(line, sizeof line, "%u,%u,%.4f,%08x,%.3f\n", f - 2, f, 0.25, crc, luma);
      want += line;
    }
    video_set_present_frame(f);
    video_present();
  }
  EXPECT_EQ(slurp(log), want);
}

TEST_F(PresentPipeline, ScreenshotSeriesAndDefaultLogName) {
  setenv("QUILLMOOR_SCREENSHOT_DIR", dir_.c_str(), 1);
  host_switches_load();
  // A black frame: CRC register 0 and luma 0.
  memset(g_host_frame_buffer, 0, 256 * 224 * 4);
  video_set_present_frame(5);
  video_present();
  fill(3);
  std::vector<uint32_t> second(g_host_frame_buffer, g_host_frame_buffer + 256 * 224);
  video_set_present_frame(6);
  video_present();
  std::string log = slurp(dir_ + "/presents.csv");
  ASSERT_GE(log.size(), 50u);
  // The header with its newline is 31 characters, so a search from 32 skips it and finds the end
  // of the first row. Alpha is 1.0000 because this test sets none; a value from another test must
  // not carry over.
  EXPECT_EQ(log.substr(0, log.find('\n', 32) + 1),
            "present,frame,alpha,crc32,luma\n0,5,1.0000,00000000,0.000\n");
  // Files are numbered by present, not by frame: frame 6 is the second present, so 000001.
  EXPECT_EQ(slurp(dir_ + "/present_000001.ppm"), ppm_of(second.data(), 256, 224));
  // The header "P6\n256 224\n255\n" is 15 bytes.
  EXPECT_EQ(slurp(dir_ + "/present_000000.ppm").size(), 15 + 256 * 224 * 3u);
}

TEST_F(PresentPipeline, BlendingAcrossPresentsAndStateLoads) {
  std::string log = dir_ + "/blend.csv";
  setenv("QUILLMOOR_SCREENSHOT_DIR", dir_.c_str(), 1);
  host_switches_load();
  g_config.frame_blend = 1;
  frame_blend_apply_setting();
  ASSERT_NE(g_frame_blend, nullptr);
  // Reads the picture of one present by its counter, counted from 0.
  auto shown = [&](uint32_t counter) {
    char name[64];
    snprintf(name, sizeof name, "/present_%06u.ppm", counter);
    return slurp(dir_ + name);
  };
  fill(1);
  std::vector<uint32_t> a(g_host_frame_buffer, g_host_frame_buffer + 256 * 224);
  fill(2);
  std::vector<uint32_t> b(g_host_frame_buffer, g_host_frame_buffer + 256 * 224);
  std::vector<uint32_t> ab(256 * 224);
  // The expected blend, with the older frame as the first argument.
  for (size_t i = 0; i < ab.size(); i++) ab[i] = frame_blend_pixel(a[i], b[i]);

  memcpy(g_host_frame_buffer, a.data(), a.size() * 4);
  video_set_present_frame(1);
  video_present();  // first frame: copied
  memcpy(g_host_frame_buffer, b.data(), b.size() * 4);
  video_set_present_frame(2);
  video_present();  // blended with a
  video_present();  // frame 2 again: blended with a again, not with itself
  EXPECT_EQ(shown(0), ppm_of(a.data(), 256, 224));
  EXPECT_EQ(shown(1), ppm_of(ab.data(), 256, 224));
  EXPECT_EQ(shown(2), ppm_of(ab.data(), 256, 224));

  // After a state load the first present is copied, not blended.
  host_state_loaded();
  // The load raises the request once and taking it clears it, hence true and then false.
  EXPECT_TRUE(video_take_pacer_resync());
  EXPECT_FALSE(video_take_pacer_resync());
  memcpy(g_host_frame_buffer, a.data(), a.size() * 4);
  video_set_present_frame(3);
  video_present();
  EXPECT_EQ(shown(3), ppm_of(a.data(), 256, 224));
  g_config.frame_blend = 0;
  frame_blend_apply_setting();
}

TEST_F(PresentPipeline, RenderHookAndSizeChanges) {
  // Static because the hooks are plain function pointers, and a lambda that captures cannot become
  // one.
  static int calls;
  static uint8_t alpha_seen;
  TitleDescriptor d{};
  d.widescreen_capable = 1;
  d.frame_size_hook = [](int, int, int *w, int *h) {
    *w = 384;
    *h = 224;
  };
  // Inverts the 24 colour bits, so hooked output cannot be mistaken for a plain copy. Target rows
  // are stepped by pitch in bytes, source rows by w pixels. Returning true says the picture was
  // drawn.
  d.render_hook = [](void *target, int pitch, const uint32_t *fb, int w, int h, uint8_t alpha) {
    calls++;
    alpha_seen = alpha;
    for (int y = 0; y < h; y++)
      for (int x = 0; x < w; x++)
        reinterpret_cast<uint32_t *>(static_cast<uint8_t *>(target) + y * pitch)[x] = fb[y * w + x] ^ 0x00FFFFFF;
    return true;
  };
  // The host keeps the address: later changes to d take effect without another call. TearDown
  // clears it, since d ends with the test body.
  video_set_descriptor(&d);
  std::string shot = dir_ + "/hook.ppm";
  setenv("QUILLMOOR_SCREENSHOT", shot.c_str(), 1);
  setenv("QUILLMOOR_SCREENSHOT_FRAME", "0", 1);
  host_switches_load();
  fill(5, 384, 224);
  std::vector<uint32_t> want(384 * 224);
  for (int i = 0; i < 384 * 224; i++) want[i] = g_host_frame_buffer[i] ^ 0x00FFFFFF;
  video_set_present_alpha(0.5);
  video_present();
  EXPECT_EQ(calls, 1);
  // Alpha reaches the hook as a byte. 0.5 * 255 is 127.5, so cutting off the fraction would give
  // 127.
  EXPECT_EQ(alpha_seen, 128);
  EXPECT_EQ(g_host_frame_width, 384);
  EXPECT_EQ(slurp(shot), ppm_of(want.data(), 384, 224));
  // The destination follows the fitted 384-wide frame in the 640x480 output.
  TitleRect r = sdl_out_dest_rect();
  int ow = 0, oh = 0;
  sdl_out_output_size(&ow, &oh);
  TitleRect fit = video_fit_rect(384, 224, ow, oh, 0, false, false);
  EXPECT_EQ(r.x, fit.x);
  EXPECT_EQ(r.w, fit.w);
  EXPECT_EQ(r.h, fit.h);

  // Thumbnails go through the hook too.
  std::vector<uint32_t> thumb(384 * 224);
  int tw = 0, th = 0;
  // The second argument is the room in pixels. 100 is too few for 384 * 224 = 86,016, so the call
  // must refuse.
  EXPECT_FALSE(video_render_thumbnail(thumb.data(), 100, &tw, &th));
  EXPECT_TRUE(video_render_thumbnail(thumb.data(), int(thumb.size()), &tw, &th));
  EXPECT_EQ(tw, 384);
  EXPECT_EQ(th, 224);
  EXPECT_EQ(thumb, want);
  // A thumbnail is drawn at full alpha, not at the 0.5 set for presents.
  EXPECT_EQ(alpha_seen, 255);
  // A hook that declines: the plain copy.
  d.render_hook = [](void *, int, const uint32_t *, int, int, uint8_t) { return false; };
  d.frame_size_hook = nullptr;
  // With a hook that declines, the thumbnail call reports failure, while a present still shows the
  // frame.
  EXPECT_FALSE(video_render_thumbnail(thumb.data(), int(thumb.size()), &tw, &th));
  video_present();
  int lw, lh;
  const uint32_t *last = video_last_frame(&lw, &lh);
  EXPECT_EQ(lw, 256);
  EXPECT_EQ(0, memcmp(last, g_host_frame_buffer, 256 * 224 * 4));
}

TEST_F(PresentPipeline, WideFrameOfATitleWithoutWidescreen) {
  // A title that is not widescreen capable may ask for 1,024 columns; the
  // whole frame comes from inside the host frame buffer.
  TitleDescriptor d{};
  d.frame_size_hook = [](int, int, int *w, int *h) {
    *w = 1024;
    *h = 240;
  };
  video_set_descriptor(&d);
  std::string shot = dir_ + "/wide.ppm";
  setenv("QUILLMOOR_SCREENSHOT", shot.c_str(), 1);
  setenv("QUILLMOOR_SCREENSHOT_FRAME", "0", 1);
  host_switches_load();
  // 245,760 pixels, which the host frame buffer has to hold.
  fill(9, 1024, 240);
  video_present();
  EXPECT_EQ(slurp(shot), ppm_of(g_host_frame_buffer, 1024, 240));
}

TEST_F(PresentPipeline, ScreenshotCommandNeedsOpenGl) {
  g_config.output_method = 0;
  testing::internal::CaptureStderr();
  video_request_screenshot();
  video_request_screenshot();  // within 0.5 s: ignored
  // The whole captured text is compared, so a second message would fail.
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Screenshots require OutputMethod = OpenGL in config.ini (shaders share the same "
            "limitation).\n");
}

TEST_F(PresentPipeline, WindowScaleSteps) {
  video_set_window(g_win);
  // Set by hand because an earlier test may have left a wider frame, and the window width follows
  // from it.
  g_host_frame_width = 256;
  SDL_RestoreWindow(g_win);
  SDL_Rect usable;
  ASSERT_EQ(SDL_GetDisplayUsableBounds(SDL_GetWindowDisplayIndex(g_win), &usable), 0);
  int top = 31, left = 1, bottom = 1, right = 1;
  // SDL sets all four to zero when it fails, so the fallback values must be assigned again.
  if (SDL_GetWindowBordersSize(g_win, &top, &left, &bottom, &right) != 0) {
    top = 31;
    left = bottom = right = 1;
  }
  // Width is stretched by 5/4 and rounded to nearest: 1282 / 4 gives 320, so scale 1 is 320 x 240.
  int bw = (256 * 5 + 2) / 4, bh = 240;
  // A window may overhang the usable area by up to a quarter of its base size. With 1024 x 768
  // usable and borders of 31, 1, 1 and 1, width gives 1102 / 320 = 3 and height 796 / 240 = 3, so
  // the limit is 3.
  int max_scale = std::min((bw / 4 + usable.w - left - right) / bw, (bh / 4 + usable.h - top - bottom) / bh);
  ASSERT_GE(max_scale, 1);
  g_effective_window_scale = 1;
  // A step below 1 keeps the scale but still brings the window to its base size.
  video_window_scale_step(-1);
  EXPECT_EQ(g_effective_window_scale, 1);
  int w, h;
  SDL_GetWindowSize(g_win, &w, &h);
  EXPECT_EQ(w, bw);
  EXPECT_EQ(h, bh);
  // More steps than the display has room for; the scale must stop at the limit.
  for (int i = 0; i < 12; i++) video_window_scale_step(+1);
  EXPECT_EQ(g_effective_window_scale, max_scale);
  SDL_GetWindowSize(g_win, &w, &h);
  EXPECT_EQ(w, bw * max_scale);
  EXPECT_EQ(h, bh * max_scale);
  // Nothing happens in fullscreen (desktop or exclusive).
  if (SDL_SetWindowFullscreen(g_win, SDL_WINDOW_FULLSCREEN_DESKTOP) == 0 &&
      (SDL_GetWindowFlags(g_win) & SDL_WINDOW_FULLSCREEN)) {
    int fw, fh;
    SDL_GetWindowSize(g_win, &fw, &fh);
    video_window_scale_step(-1);
    EXPECT_EQ(g_effective_window_scale, max_scale);
    SDL_GetWindowSize(g_win, &w, &h);
    EXPECT_EQ(w, fw);
    EXPECT_EQ(h, fh);
    SDL_SetWindowFullscreen(g_win, 0);
  }
  // The window is shared, so it gets back the size it was created with.
  SDL_SetWindowSize(g_win, 640, 480);
}

}  // namespace
