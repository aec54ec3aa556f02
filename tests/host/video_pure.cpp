// The parts of the video output that need no display: fitting, blending,
// on-screen display placement, the present log's picture digest, renderer
// list and selection, swap interval, hit zones and layout.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "chips/ppu.h"
#include "host/config.h"
#include "host/lower_hooks.h"
#include "host/video.h"
#include "title/title.h"

namespace {

// Checks the display-independent video code by calling it with fixed inputs and comparing the
// results with worked numbers or with a second calculation made in the test. Tests steer the code
// through shared globals: the settings in g_config, the current title descriptor and, for the
// layout, g_ppu. The fixture resets the settings and drops the descriptor before each test, so a
// test sets just what it needs. A descriptor is held by pointer and read again at each call, which
// lets tests change its hooks after handing it over. SDL supplies driver names, hints and hit-test
// values, but no window is opened.
class VideoPure : public ::testing::Test {
 protected:
  void SetUp() override {
    config_reset_for_tests();
    video_set_descriptor(nullptr);
  }
  // Tests pass a descriptor that lives on their own stack, and it is gone once the body returns.
  // Dropping the pointer here keeps later code from following it.
  void TearDown() override { video_set_descriptor(nullptr); }
};

// One row: frame size w by h, output size ow by oh, aspect index, then the two switches and the
// expected rectangle in output pixels.
struct FitCase {
  int w, h, ow, oh, aspect;
  bool ignore, integer;
  TitleRect want;
};

TEST_F(VideoPure, FitRectangles) {
  // Index 0 gives 4:3: 1080 lines make 1080 * 4 / 3 = 1440 columns, centred at (1920 - 1440) / 2 =
  // 240. Index 1 keeps the frame's own proportions: 1080 * 384 / 224 = 1851.4, cut to 1851, with x
  // = 69 / 2 = 34. Index 3 gives a square.
  const FitCase cases[] = {
      {256, 224, 1920, 1080, 0, false, false, {240, 0, 1440, 1080}},
      {384, 224, 1920, 1080, 1, false, false, {34, 0, 1851, 1080}},
      {256, 224, 1000, 700, 3, false, false, {150, 0, 700, 700}},
      // 1280 wide fits, and the two spare columns snap to the full width
      {256, 224, 1282, 960, 0, false, false, {0, 0, 1282, 960}},
      // an index over 3 counts as 0
      {256, 224, 1920, 1080, 9, false, false, {240, 0, 1440, 1080}},
      {256, 224, 1920, 1080, 0, true, false, {0, 0, 1920, 1080}},
      // integer scaling: 4 x (298.67 by 224)
      {256, 224, 1920, 1080, 1, false, true, {448, 92, 1024, 896}},
      // no frame size: the whole output; output sizes below 1 become 1
      {0, 224, 640, 480, 0, false, false, {0, 0, 640, 480}},
      {256, 224, 0, -5, 0, false, false, {0, 0, 1, 1}},
      // narrow output: letterbox top and bottom
      {256, 224, 640, 1000, 1, false, false, {0, 220, 640, 560}},
  };
  for (const FitCase &c : cases) {
    TitleRect r = video_fit_rect(c.w, c.h, c.ow, c.oh, c.aspect, c.ignore, c.integer);
    EXPECT_EQ(r.x, c.want.x) << c.w << "x" << c.h << " in " << c.ow << "x" << c.oh;
    EXPECT_EQ(r.y, c.want.y) << c.w << "x" << c.h << " in " << c.ow << "x" << c.oh;
    EXPECT_EQ(r.w, c.want.w) << c.w << "x" << c.h << " in " << c.ow << "x" << c.oh;
    EXPECT_EQ(r.h, c.want.h) << c.w << "x" << c.h << " in " << c.ow << "x" << c.oh;
  }
}

TEST_F(VideoPure, DestinationRectangleUsesSettingsAndViewportHook) {
  g_config.display_aspect = 0;
  // Same numbers as the first fitting row, this time with the aspect index and the switches taken
  // from g_config instead of arguments.
  TitleRect r = video_dest_rect(256, 224, 1920, 1080);
  EXPECT_EQ(r.x, 240);
  EXPECT_EQ(r.w, 1440);
  g_config.ignore_aspect_ratio = 1;
  r = video_dest_rect(256, 224, 1920, 1080);
  EXPECT_EQ(r.w, 1920);
  EXPECT_EQ(r.x, 0);
  g_config.ignore_aspect_ratio = 0;

  // A descriptor's hook gets the frame and output sizes and may change it.
  static int seen[4];
  TitleDescriptor d{};
  // The lambda captures nothing, so it can serve as a plain function pointer; it reaches seen only
  // because that array is static.
  d.viewport_hook = [](int fw, int fh, int ow, int oh, TitleRect *rect) {
    seen[0] = fw, seen[1] = fh, seen[2] = ow, seen[3] = oh;
    rect->x += 1;
    rect->w = 7;
  };
  video_set_descriptor(&d);
  r = video_dest_rect(256, 224, 1920, 1080);
  EXPECT_EQ(seen[0], 256);
  EXPECT_EQ(seen[1], 224);
  EXPECT_EQ(seen[2], 1920);
  EXPECT_EQ(seen[3], 1080);
  // The hook gets the fitted rectangle, not an empty one: x goes from 240 to 241, w is replaced,
  // and the untouched h keeps its 1080.
  EXPECT_EQ(r.x, 241);
  EXPECT_EQ(r.w, 7);
  EXPECT_EQ(r.h, 1080);

  // The title's own hook (16:9 mode gives its own rectangle), with the
  // settings the host hands it at start-up.
  host_install_lower_hooks();
  // Changing d in place is enough, because the video code still points at it.
  d.viewport_hook = title_viewport;
  g_config.display_aspect = 2;
  r = video_dest_rect(352, 224, 1920, 1080);
  EXPECT_EQ(r.x, 96);
  EXPECT_EQ(r.y, 0);
  EXPECT_EQ(r.w, 1728);
  EXPECT_EQ(r.h, 1080);
}

TEST_F(VideoPure, BlendPixelIsTruncatedChannelAverage) {
  const uint32_t cases[][3] = {
      {0x00000000, 0x00FFFFFF, 0x007F7F7F}, {0x00FFFFFF, 0x00FFFFFF, 0x00FFFFFF},
      {0x00010101, 0x00000000, 0x00000000}, {0x00FF0000, 0x0000FF00, 0x007F7F00},
      {0x00123456, 0x00654321, 0x003B3B3B}, {0xFF000000, 0x01000000, 0x80000000},
  };
  for (const auto &c : cases) {
    uint32_t want = 0;
    // Each byte is averaged on its own, so no carry reaches the next channel: 0x12 + 0x65 = 0x77,
    // halved to 0x3B. The top byte is blended like the others: 0xFF + 0x01 = 0x100, halved to
    // 0x80.
    for (int s = 0; s < 32; s += 8) want |= ((((c[0] >> s) & 0xFF) + ((c[1] >> s) & 0xFF)) / 2) << s;
    EXPECT_EQ(want, c[2]);
    EXPECT_EQ(frame_blend_pixel(c[0], c[1]), c[2]) << std::hex << c[0] << " " << c[1];
    // The order of the two pixels must not matter.
    EXPECT_EQ(frame_blend_pixel(c[1], c[0]), c[2]);
  }
}

// Walks one blend state through its life; the steps depend on each other, since each keep call
// changes which frames the later calls blend with.
TEST_F(VideoPure, BlendKeepAndBlendAgain) {
  FrameBlendState *st = frame_blend_create();
  ASSERT_NE(st, nullptr);
  // Pitch wider than the row: the padding is never touched.
  const int w = 3, h = 2, pitch = 4 * 4;
  uint32_t a[8] = {0x000000, 0x202020, 0xFFFFFF, 0xDEAD, 0x101010, 0x000000, 0x808080, 0xBEEF};
  uint32_t b[8];
  // Pitch counts bytes, so 16 bytes are 4 pixels and indexes 3 and 7 are padding. Those get a's
  // values, so one comparison with a shows whether the padding was written.
  for (int i = 0; i < 8; i++) b[i] = (i % 4 == 3) ? a[i] : 0x00FEFEFE;

  uint32_t f[8];
  memcpy(f, a, sizeof f);
  EXPECT_FALSE(frame_blend_blend_keep(st, f, w, h, pitch));  // first frame: stored only
  EXPECT_EQ(0, memcmp(f, a, sizeof f));
  memcpy(f, b, sizeof f);
  // Keeping stores the incoming frame as it was before blending, then overwrites f with its
  // average with the frame before. The caller's buffer is both input and output, hence the fresh
  // copy before each call.
  EXPECT_TRUE(frame_blend_blend_keep(st, f, w, h, pitch));
  for (int i = 0; i < 8; i++) {
    if (i % 4 == 3) {
      EXPECT_EQ(f[i], a[i]) << "padding touched";
    } else {
      EXPECT_EQ(f[i], frame_blend_pixel(a[i], b[i])) << i;
    }
  }
  // The same guest frame presented again gives the same blend as its first
  // present (with a, the frame before it), not b with itself; nothing is stored.
  for (int round = 0; round < 2; round++) {
    memcpy(f, b, sizeof f);
    EXPECT_TRUE(frame_blend_blend(st, f, w, h, pitch));
    for (int i = 0; i < 8; i++) {
      if (i % 4 != 3) {
        EXPECT_EQ(f[i], frame_blend_pixel(a[i], b[i])) << i;
      }
    }
  }
  // The next new frame (a again) blends with b.
  uint32_t c[8];
  // Flipping two red bits makes c differ from a, so a blend with the wrong stored frame would
  // show. The expected partner is plain b, which also proves that neither the blended output nor
  // the repeated presents were stored.
  for (int i = 0; i < 8; i++) c[i] = a[i] ^ 0x00300000;
  memcpy(f, c, sizeof f);
  EXPECT_TRUE(frame_blend_blend_keep(st, f, w, h, pitch));
  for (int i = 0; i < 8; i++) {
    if (i % 4 != 3) {
      EXPECT_EQ(f[i], frame_blend_pixel(c[i], b[i])) << i;
    }
  }

  // Invalidation: the next keep only stores.
  frame_blend_invalidate(st);
  memcpy(f, a, sizeof f);
  // With the state invalid both calls return false and leave the pixels alone; the keep call still
  // stores the frame.
  EXPECT_FALSE(frame_blend_blend(st, f, w, h, pitch));
  EXPECT_FALSE(frame_blend_blend_keep(st, f, w, h, pitch));
  EXPECT_EQ(0, memcmp(f, a, sizeof f));

  // A size change starts over; blend() at a new size does not store.
  uint32_t g[4] = {1, 2, 3, 4};
  EXPECT_FALSE(frame_blend_blend(st, g, 2, 2, 8));
  EXPECT_FALSE(frame_blend_blend(st, g, 2, 2, 8));  // still invalid
  EXPECT_FALSE(frame_blend_blend_keep(st, g, 2, 2, 8));
  EXPECT_FALSE(frame_blend_blend(st, g, 2, 2, 8));  // one frame kept: nothing to blend with
  // The second keep at this size has a partner. Blending g with an identical frame leaves its
  // values unchanged, so it can be reused below.
  EXPECT_TRUE(frame_blend_blend_keep(st, g, 2, 2, 8));
  EXPECT_TRUE(frame_blend_blend(st, g, 2, 2, 8));

  // Refusals.
  EXPECT_FALSE(frame_blend_blend_keep(nullptr, g, 2, 2, 8));
  EXPECT_FALSE(frame_blend_blend_keep(st, nullptr, 2, 2, 8));
  EXPECT_FALSE(frame_blend_blend_keep(st, g, 0, 2, 8));
  EXPECT_FALSE(frame_blend_blend_keep(st, g, 2, 0, 8));
  // A row of 2 pixels needs 2 * 4 = 8 bytes, so a pitch of 7 is refused.
  EXPECT_FALSE(frame_blend_blend_keep(st, g, 2, 2, 7));
  EXPECT_FALSE(frame_blend_blend(st, g, 2, 2, 7));
  frame_blend_invalidate(nullptr);
  frame_blend_destroy(st);
  frame_blend_destroy(nullptr);
}

TEST_F(VideoPure, BlendSettingCreatesStateAndKeepsIt) {
  g_config.frame_blend = 1;
  frame_blend_apply_setting();
  ASSERT_NE(g_frame_blend, nullptr);
  FrameBlendState *kept = g_frame_blend;
  // Marked valid by hand, so that the zero checked below must come from switching the setting off.
  // Clearing it keeps a frame from before the switch out of later blends.
  g_frame_blend->valid = 1;
  g_config.frame_blend = 0;
  frame_blend_apply_setting();
  EXPECT_EQ(g_frame_blend, kept);  // turning it off keeps the state
  EXPECT_EQ(g_frame_blend->valid, 0);
}

TEST_F(VideoPure, OsdPlacement) {
  TitleRect o, v;
  // The third argument divides the sizes of both pictures: 200 by 20 becomes 100 by 10, and 60 by
  // 160 becomes 30 by 80. The inset from the frame edge is 2 here and 4 when the divisor is 1.
  video_osd_rects(256, 224, 2, 200, 20, 60, 160, &o, &v);
  EXPECT_EQ(o.x, 2);
  EXPECT_EQ(o.y, 2);
  EXPECT_EQ(o.w, 100);
  EXPECT_EQ(o.h, 10);
  // The second rectangle sits against the right edge less the inset, and is centred vertically.
  EXPECT_EQ(v.x, 256 - 2 - 30);
  EXPECT_EQ(v.y, (224 - 80) / 2);
  EXPECT_EQ(v.w, 30);
  EXPECT_EQ(v.h, 80);
  video_osd_rects(512, 448, 1, 201, 21, 60, 160, &o, &v);
  EXPECT_EQ(o.x, 4);
  EXPECT_EQ(o.w, 201);
  EXPECT_EQ(v.x, 512 - 4 - 60);
  EXPECT_EQ(v.y, 144);
  // odd sizes divide down (integer division)
  video_osd_rects(255, 223, 2, 201, 21, 61, 161, &o, &v);
  EXPECT_EQ(o.w, 100);
  EXPECT_EQ(o.h, 10);
  EXPECT_EQ(v.x, 255 - 2 - 30);
  EXPECT_EQ(v.y, (223 - 80) / 2);
}

// Bitwise reflected CRC register without inversions, for comparison.
uint32_t crc_register(uint32_t c, const uint8_t *p, size_t n) {
  while (n--) {
    c ^= *p++;
    // The mask is all ones when the low bit is set and zero otherwise, so the polynomial is
    // applied without a branch: a register of 1 becomes 0xEDB88320, while 2 just becomes 1.
    for (int k = 0; k < 8; k++) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
  }
  return c;
}

TEST_F(VideoPure, PresentLogDigestOfKnownFrame) {
  // 4 x 3 frame at a pitch of 6 pixels; the padding must not count.
  const int w = 4, h = 3, pitch_px = 6;
  // The filler is not black, so padding that slipped into the digest would change both the
  // checksum and the brightness.
  std::vector<uint32_t> px(pitch_px * h, 0x00ABCDEF);
  uint32_t n = 0;
  std::vector<uint8_t> packed;
  uint64_t sum = 0;
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      uint32_t v = (n * 0x00112233u + 0x00050607u) & 0x00FFFFFFu;
      n++;
      px[y * pitch_px + x] = v;
      // The checksum covers four bytes per pixel, lowest first, including the zero top byte. The
      // first pixel, 0x00050607, goes in as 07 06 05 00.
      for (int b = 0; b < 4; b++) packed.push_back(uint8_t(v >> (8 * b)));
      // Brightness is the plain mean of the three colour channels without weights; the first pixel
      // adds 5 + 6 + 7 = 18, and the total is divided by 4 * 3 * 3 = 36 samples.
      sum += (v >> 16) + ((v >> 8) & 0xFF) + (v & 0xFF);
    }
  uint32_t crc;
  double luma;
  video_frame_crc_luma(px.data(), pitch_px * 4, w, h, &crc, &luma);
  EXPECT_EQ(crc, crc_register(0, packed.data(), packed.size()));
  EXPECT_DOUBLE_EQ(luma, double(sum) / (w * 3.0 * h));

  // All black: the register started at 0 stays 0; all white: luma 255.
  std::vector<uint32_t> black(256 * 224, 0), white(256 * 224, 0x00FFFFFF);
  video_frame_crc_luma(black.data(), 1024, 256, 224, &crc, &luma);
  EXPECT_EQ(crc, 0u);
  EXPECT_EQ(luma, 0.0);
  video_frame_crc_luma(white.data(), 1024, 256, 224, &crc, &luma);
  EXPECT_EQ(luma, 255.0);
  std::vector<uint8_t> bytes(256 * 224 * 4);
  memcpy(bytes.data(), white.data(), bytes.size());
  EXPECT_EQ(crc, crc_register(0, bytes.data(), bytes.size()));
}

TEST_F(VideoPure, RendererListAndSelection) {
  const VideoRendererEntry *list;
  const char *const *names;
  int n = video_list_renderers(&list, &names);
  // Two fixed entries come first, Auto and OpenGL; SDL's drivers follow from index 2.
  ASSERT_GE(n, 2);
  ASSERT_LE(n, 12);
  EXPECT_STREQ(list[0].name, "auto");
  EXPECT_STREQ(names[0], "Auto");
  EXPECT_STREQ(list[1].name, "opengl");
  EXPECT_STREQ(names[1], "OpenGL");
  // Stays -1 when SDL offers no software driver, and the checks that need it are then skipped.
  int software = -1;
  for (int i = 2; i < n; i++) {
    EXPECT_STRNE(list[i].name, "opengl");
    EXPECT_STRNE(list[i].name, "opengles2");
    EXPECT_STRNE(list[i].name, "opengles");
    EXPECT_STRNE(list[i].name, "");
    if (!strcmp(list[i].name, "software")) {
      software = i;
      EXPECT_STREQ(names[i], "Software");
    }
  }
  // Every SDL driver but the OpenGL ones is offered, in SDL's order.
  std::vector<std::string> want;
  for (int i = 0; i < SDL_GetNumRenderDrivers(); i++) {
    SDL_RendererInfo info;
    // SDL returns nonzero on failure; such a driver is left out of the expected list.
    if (SDL_GetRenderDriverInfo(i, &info) != 0) continue;
    std::string s = info.name;
    if (s != "opengl" && s != "opengles2" && s != "opengles" && !s.empty()) want.push_back(s);
  }
  ASSERT_EQ(size_t(n - 2), want.size());
  for (size_t i = 0; i < want.size(); i++) EXPECT_EQ(want[i], list[i + 2].name);
  // Built once: the same table again.
  const VideoRendererEntry *again;
  EXPECT_EQ(video_list_renderers(&again, nullptr), n);
  EXPECT_EQ(again, list);

  // Current index from Renderer, else from OutputMethod.
  g_config.renderer[0] = 0;
  g_config.output_method = 2;
  EXPECT_EQ(video_current_renderer_index(), 1);
  g_config.output_method = 0;
  EXPECT_EQ(video_current_renderer_index(), 0);
  if (software >= 0) {
    g_config.output_method = 1;
    EXPECT_EQ(video_current_renderer_index(), software);
    strcpy(g_config.renderer, "software");
    g_config.output_method = 0;
    EXPECT_EQ(video_current_renderer_index(), software);  // Renderer overrides OutputMethod
  }
  // The name must be one the list does not hold. The lookup then falls back to index 0 and says so
  // on stderr, whereas "auto" below gives the same index silently.
  strcpy(g_config.renderer, "direct3d12");
  testing::internal::CaptureStderr();
  EXPECT_EQ(video_current_renderer_index(), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[video] Renderer 'direct3d12' is not available in this build; using Auto\n");
  strcpy(g_config.renderer, "auto");
  testing::internal::CaptureStderr();
  EXPECT_EQ(video_current_renderer_index(), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

  // Selection.
  video_select_renderer(1);
  EXPECT_STREQ(g_config.renderer, "opengl");
  EXPECT_EQ(g_config.output_method, 2);
  video_select_renderer(99);
  EXPECT_STREQ(g_config.renderer, "auto");
  EXPECT_EQ(g_config.output_method, 0);
  video_select_renderer(-1);
  EXPECT_STREQ(g_config.renderer, "auto");
  if (software >= 0) {
    video_select_renderer(software);
    EXPECT_STREQ(g_config.renderer, "software");
    EXPECT_EQ(g_config.output_method, 1);
  }
  for (int i = 2; i < n; i++) {
    if (i == software) continue;
    // Cleared first, so the hint read back must come from this selection and not from the previous
    // one.
    SDL_SetHint(SDL_HINT_RENDER_DRIVER, "");
    video_select_renderer(i);
    // These drivers have no method number of their own; the method stays 0 and the SDL hint
    // carries the choice.
    EXPECT_EQ(g_config.output_method, 0);
    EXPECT_STREQ(SDL_GetHint(SDL_HINT_RENDER_DRIVER), list[i].name);
  }
}

TEST_F(VideoPure, SwapInterval) {
  // A vsync of 2 asks for -1, SDL's adaptive sync, and disable_frame_delay forces 0 whatever vsync
  // says.
  struct Case {
    uint8_t vsync, no_delay;
    int want;
  } cases[] = {{0, 0, 0}, {1, 0, 1}, {2, 0, -1}, {1, 1, 0}, {2, 1, 0}};
  for (const Case &c : cases) {
    g_config.vsync = c.vsync;
    g_config.disable_frame_delay = c.no_delay;
    EXPECT_EQ(video_swap_interval(), c.want) << int(c.vsync) << " " << int(c.no_delay);
  }
  TitleDescriptor d{};
  g_config.disable_frame_delay = 0;
  g_config.vsync = 1;
  d.target_rate_hook = [](double) { return 0.0; };
  video_set_descriptor(&d);
  EXPECT_EQ(video_swap_interval(), 1);  // the hook gives no rate of its own
  // A positive result counts as the title's own frame rate. The swap interval then drops to 0
  // although vsync is still 1, so the display's refresh does not set the pace.
  d.target_rate_hook = [](double hz) { return hz > 0 ? hz : 59.94; };
  EXPECT_EQ(video_swap_interval(), 0);
}

TEST_F(VideoPure, HitZones) {
  // In a 400 by 300 window the resize border is 20 pixels deep: x below 20 or from 380 up, y below
  // 20 or from 280 up. So (380, 19) is a corner and (379, 279) is already inside. Ctrl turns even
  // the border into a drag area, and full screen overrides both.
  struct Case {
    int x, y;
    bool full, ctrl;
    SDL_HitTestResult want;
  } cases[] = {
      {5, 5, false, false, SDL_HITTEST_RESIZE_TOPLEFT},
      {100, 5, false, false, SDL_HITTEST_RESIZE_TOP},
      {380, 19, false, false, SDL_HITTEST_RESIZE_TOPRIGHT},
      {5, 290, false, false, SDL_HITTEST_RESIZE_BOTTOMLEFT},
      {200, 280, false, false, SDL_HITTEST_RESIZE_BOTTOM},
      {399, 299, false, false, SDL_HITTEST_RESIZE_BOTTOMRIGHT},
      {19, 150, false, false, SDL_HITTEST_RESIZE_LEFT},
      {380, 150, false, false, SDL_HITTEST_RESIZE_RIGHT},
      {379, 279, false, false, SDL_HITTEST_NORMAL},
      {20, 20, false, false, SDL_HITTEST_NORMAL},
      {5, 5, false, true, SDL_HITTEST_DRAGGABLE},
      {200, 150, false, true, SDL_HITTEST_DRAGGABLE},
      {5, 5, true, true, SDL_HITTEST_NORMAL},
  };
  for (const Case &c : cases)
    EXPECT_EQ(video_hit_zone(400, 300, c.x, c.y, c.full, c.ctrl), c.want) << c.x << "," << c.y;
}

TEST_F(VideoPure, LayoutSizesAndMargins) {
  Ppu *ppu = ppu_create();
  ASSERT_NE(ppu, nullptr);
  // The layout code writes to whatever g_ppu points at, so a private one stands in for the test
  // and the old pointer is put back at the end.
  Ppu *saved = g_ppu;
  g_ppu = ppu;
  static int hook_w, hook_h;
  TitleDescriptor d{};
  d.widescreen_capable = 1;
  d.frame_size_hook = [](int, int, int *w, int *h) {
    *w = hook_w;
    *h = hook_h;
  };
  video_set_descriptor(&d);

  // Width and height are judged separately: 352 by 241 keeps its width and falls back to 224
  // lines. The widest accepted width is 800 for a widescreen title and 1024 otherwise; anything
  // wider, or zero, gives 256. The margin is half of what exceeds 256, so 800 gives (800 - 256) /
  // 2 = 272, and it stays 0 without widescreen.
  struct Case {
    bool ws;
    int w, h, want_w, want_h, margin;
  } cases[] = {
      {true, 800, 224, 800, 224, 272}, {true, 384, 224, 384, 224, 64},
      {true, 256, 239, 256, 239, 0},   {true, 801, 224, 256, 224, 0},
      {true, 0, 0, 256, 224, 0},       {true, 352, 241, 352, 224, 48},
      {false, 1024, 240, 1024, 240, 0}, {false, 1025, 224, 256, 224, 0},
      {false, 800, 224, 800, 224, 0},
  };
  for (const Case &c : cases) {
    d.widescreen_capable = c.ws;
    hook_w = c.w;
    hook_h = c.h;
    video_update_layout();
    EXPECT_EQ(g_host_frame_width, c.want_w) << c.w;
    EXPECT_EQ(g_host_frame_height, c.want_h) << c.h;
    EXPECT_EQ(g_host_ws_margin, c.margin) << c.w;
    EXPECT_EQ(g_host_ws_active, c.margin != 0);
    EXPECT_EQ(ppu->out_pixels, g_host_frame_buffer);
    // Without widescreen the pitch stays at 1024 bytes, 256 pixels of 4 bytes, even when the frame
    // is wider.
    EXPECT_EQ(int(ppu->out_pitch), c.ws ? c.want_w * 4 : 1024) << c.w;
    EXPECT_EQ(ppu->margin_left, c.margin);
    EXPECT_EQ(ppu->margin_right, c.margin);
    // Margins switch the fast renderer on by themselves, without the setting asking for it.
    EXPECT_EQ((ppu->render_flags & kPpuRenderFast) != 0, c.margin != 0);
  }
  // Every frame the layout allows fits the host frame buffer.
  EXPECT_GE(kHostFrameBufferPixels, 1024 * 240);

  // Sprite limits follow the setting; the new-renderer bit passes through.
  hook_w = 256;
  hook_h = 224;
  g_config.no_sprite_limits = 1;
  // At 256 wide there is no margin, so the fast bit seen below can only come from this variable.
  g_video_render_flags = kPpuRenderFast;
  video_update_layout();
  EXPECT_EQ(ppu->render_flags & (kPpuRenderFast | kPpuRenderNoSpriteLimits),
            kPpuRenderFast | kPpuRenderNoSpriteLimits);
  g_config.no_sprite_limits = 0;
  g_video_render_flags = 0;
  video_update_layout();
  EXPECT_EQ(ppu->render_flags & (kPpuRenderFast | kPpuRenderNoSpriteLimits), 0u);

  // Without a descriptor: 256 by 224.
  video_set_descriptor(nullptr);
  video_update_layout();
  EXPECT_EQ(g_host_frame_width, 256);
  EXPECT_EQ(g_host_frame_height, 224);
  // Restored before the destroy, so the global never points at a freed object. The checks above do
  // not stop the test when they fail, so this is still reached.
  g_ppu = saved;
  ppu_destroy(ppu);
}

}  // namespace
