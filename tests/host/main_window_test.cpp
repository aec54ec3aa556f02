// A real window under Xvfb: the program starts with a test ROM, a screenshot
// of the X screen shows the ROM's picture in the window, and a quit event
// (SIGTERM ends the main loop the same way) ends the run cleanly.
#include <setjmp.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "support/test_support.h"
#include "support/xvfb_session.h"

namespace {

using qmtest::text_of;
using qmtest::wait_for;

// A lost connection to the X server (Xlib would end the process) jumps back
// here, so that the run can be cleaned up and tried once more.
sigjmp_buf g_x_lost;
int on_x_io_error(Display *) { siglongjmp(g_x_lost, 1); }

void run_window_once(const std::string &rom, const qmtest::Image &want, bool *x_lost) {
  *x_lost = false;
  qmtest::XvfbSession s;
  if (!s.start(false)) {
    // A display that Xvfb reported but that does not answer counts as the
    // server lost.
    if (s.display().empty()) QM_NO_DISPLAY(s.skip());
    std::fprintf(stderr, "%s\n", s.skip().c_str());
    *x_lost = true;
    return;
  }
  s.x.set_io_handler(on_x_io_error);

  std::string dir = qmtest::make_temp_dir("main_window");
  // Turbo to the settled screen, then the game runs on until it is told to quit.
  std::string script = dir + "/s.txt";
  const char *text = "turbo on\nwait 300\nturbo off\nwait 20\ndump ready\n";
  qmtest::write_file(script, text, std::strlen(text));
  std::string log = dir + "/run.log";
  const pid_t game = s.launch("quillmoor", dir, {"--script", script, rom}, {"QUILLMOOR_DUMP_DIR=" + dir}, log);
  if (sigsetjmp(g_x_lost, 1)) {
    *x_lost = true;
    s.abandon();
    return;
  }
  // The log is buffered; the dump written after the settled screen says when.
  // Every wait below has a generous limit: on a loaded machine the start,
  // the 300 turbo frames and the first presents can take a long time.
  // A program or server that ended meanwhile ends the wait; a server that
  // went away is the environment's fault.
  int st = 0;
  bool game_ended = false;
  bool settled = wait_for(
      [&] {
        if (!game_ended && waitpid(game, &st, WNOHANG) == game) game_ended = true, s.program = -1;
        return game_ended || s.server_ended() ||
               !qmtest::read_file(dir + "/ready.info.json").empty();
      },
      1200);
  settled = settled && !qmtest::read_file(dir + "/ready.info.json").empty();
  if (!settled && s.server_ended()) siglongjmp(g_x_lost, 1);

  // Screenshots of the whole screen (the window sits somewhere on it) until
  // the picture is there: the window may be mapped and drawn a while after
  // the dump.
  const int sw = qmtest::XvfbSession::kWidth, sh = qmtest::XvfbSession::kHeight;
  long blue = 0, white = 0;
  int min_x = sw, min_y = sh, max_x = -1, max_y = -1;
  std::vector<uint32_t> shot;
  // Sample the picture's rectangle back down to 256 x 224 and compare it
  // with the screenshot of the ROM.
  int rw = 0, rh = 0;
  auto sample_diff = [&] {
    rw = max_x - min_x + 1, rh = max_y - min_y + 1;
    std::vector<uint32_t> small(256 * 224);
    for (int yy = 0; yy < 224; yy++)
      for (int xx = 0; xx < 256; xx++) {
        int sx = min_x + (int)((xx + 0.5) * rw / 256.0);
        int sy = min_y + (int)((yy + 0.5) * rh / 224.0);
        small[(size_t)yy * 256 + xx] = shot[(size_t)sy * sw + sx];
      }
    return qmtest::compare_frame(small.data(), 256, want, 0, 224, 48);
  };
  auto take_shot = [&] {
    qmtest::XShot sc = s.shot();
    if (sc.px.empty()) return false;
    shot = std::move(sc.px);
    blue = white = 0;
    min_x = sw, min_y = sh, max_x = -1, max_y = -1;
    for (int yy = 0; yy < sh; yy++)
      for (int xx = 0; xx < sw; xx++) {
        uint32_t p = shot[(size_t)yy * sw + xx];
        if (p != 0) {
          if (xx < min_x) min_x = xx;
          if (yy < min_y) min_y = yy;
          if (xx > max_x) max_x = xx;
          if (yy > max_y) max_y = yy;
        }
        uint32_t r = p >> 16, g = (p >> 8) & 0xFF, b = p & 0xFF;
        if (b > 0xE0 && r < 0x20 && g < 0x20) blue++;
        if (r > 0xE0 && g > 0xE0 && b > 0xE0) white++;
      }
    if (blue <= 100000 || white <= 2000 || max_x <= min_x) return false;
    return sample_diff().differing < 256 * 224 / 20;
  };
  if (settled) wait_for(take_shot, 300);
  s.x.close(s.dpy);
  s.dpy = nullptr;

  // Quit through SIGTERM and wait for a clean end.
  bool ended = game_ended;
  if (!ended) {
    kill(game, SIGTERM);
    ended = s.ended(&st, 600);
  }
  if (!ended) {
    kill(game, SIGKILL);
    waitpid(game, &st, 0);
    s.program = -1;
  }
  qmtest::xvfb_stop(s.server, SIGTERM);
  s.server = -1;

  ASSERT_TRUE(settled) << text_of(log);
  ASSERT_FALSE(shot.empty());
  // The picture is mostly the test's blue background with white text.
  EXPECT_GT(blue, 100000) << "blue pixels " << blue;
  EXPECT_GT(white, 2000) << "white pixels " << white;
  ASSERT_GT(max_x, min_x);
  qmtest::FrameDiff diff = sample_diff();
  std::fprintf(stderr, "picture at %d,%d size %dx%d: %ld of %d pixels differ\n", min_x, min_y, rw, rh,
               diff.differing, 256 * 224);
  // Scaling blurs the edges of the glyphs: allow a few percent of pixels.
  EXPECT_LT(diff.differing, 256 * 224 / 20) << diff.describe();

  ASSERT_TRUE(ended) << "the program did not end on the quit event";
  EXPECT_TRUE(WIFEXITED(st));
  EXPECT_EQ(WEXITSTATUS(st), 0) << text_of(log);
  EXPECT_NE(text_of(log).find("exit: SIGTERM"), std::string::npos) << text_of(log);
}

TEST(MainWindow, XvfbWindowShowsThePictureAndQuitsCleanly) {
  QM_REQUIRE_SHARED(shared);
  std::string rom = shared + "/testdata/roms/CPUTest/CPU/ADC/CPUADC.sfc";
  qmtest::Image want;
  if (qmtest::read_file(rom).empty() ||
      !qmtest::read_image(shared + "/testdata/roms/CPUTest/CPU/ADC/CPUADC.png", &want))
    GTEST_SKIP() << "the CPU test ROM or its picture is not available";
  if (access(qmtest::xvfb_path(), X_OK) != 0)
    QM_NO_DISPLAY(std::string("Xvfb is not available (") + qmtest::xvfb_path() + ")");
  // The X server going away under the test (a loaded machine, another
  // server on the same display) is the environment's fault: once more.
  bool x_lost = false;
  for (int attempt = 0; attempt < 2; attempt++) {
    run_window_once(rom, want, &x_lost);
    if (!x_lost || HasFatalFailure()) break;
    std::fprintf(stderr, "the connection to Xvfb was lost; running again\n");
  }
  EXPECT_FALSE(x_lost) << "the connection to Xvfb was lost twice";
}

}  // namespace

namespace {

// A scale the screen cannot hold (1,280 x 1,024 here) opens a window at the
// largest scale that fits, wholly on the screen, and the log names the size
// it compared, frame included, which indeed exceeds the usable area, while
// the size taken with its frame fits. A scale that fits says nothing.
TEST(MainWindow, AScaleTheScreenCannotHoldOpensAWindowThatFits) {
  struct Case {
    int scale;
    const char *message;  // null: none
    unsigned w, h;
  } cases[] = {
      {10, "window: scale 10 (3200x2400, 3202x2432 with its frame) does not fit the display's usable area 1280x1024; "
           "using scale 3 (960x720)",
       960, 720},
      {4, "window: scale 4 (1280x960, 1282x992 with its frame) does not fit the display's usable area 1280x1024; "
          "using scale 3 (960x720)",
       960, 720},
      {3, nullptr, 960, 720},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE("WindowScale " + std::to_string(c.scale));
    qmtest::XvfbSession s;
    if (!s.start(false)) QM_NO_DISPLAY(s.skip());
    s.ignore_x_errors();
    std::string dir = qmtest::make_temp_dir("main_window_scale");
    const std::string cfg = "[Graphics]\nWindowScale = " + std::to_string(c.scale) + "\nFullscreen = 0\n";
    qmtest::write_file(dir + "/config.ini", cfg.data(), cfg.size());
    std::string log = dir + "/run.log";
    s.launch("quillmoor", dir, {"--no-launcher", qmtest::fixture_rom("hello_lorom")}, {}, log);
    ASSERT_TRUE(wait_for([&] { return text_of(log).find("entering main loop") != std::string::npos; }, 1200))
        << text_of(log);
    const std::string out = text_of(log);
    const size_t said = out.find("window: scale ");
    if (c.message) {
      EXPECT_NE(out.find(c.message), std::string::npos) << out;
      // The rule and the message agree: what was compared is larger than
      // the area, what was taken fits it with the same frame.
      ASSERT_NE(said, std::string::npos) << out;
      int from = 0, fw = 0, fh = 0, framed_w = 0, framed_h = 0, aw = 0, ah = 0, to = 0, tw = 0, th = 0;
      ASSERT_EQ(std::sscanf(out.c_str() + said,
                            "window: scale %d (%dx%d, %dx%d with its frame) does not fit the display's usable area "
                            "%dx%d; using scale %d (%dx%d)",
                            &from, &fw, &fh, &framed_w, &framed_h, &aw, &ah, &to, &tw, &th),
                10)
          << out;
      EXPECT_TRUE(framed_w > aw || framed_h > ah) << out;
      EXPECT_LE(tw + (framed_w - fw), aw) << out;
      EXPECT_LE(th + (framed_h - fh), ah) << out;
    } else {
      EXPECT_EQ(said, std::string::npos) << out;
    }
    size_t at = out.find("window created: ");
    ASSERT_NE(at, std::string::npos) << out;
    unsigned w = 0, h = 0;
    ASSERT_EQ(std::sscanf(out.c_str() + at, "window created: %ux%u", &w, &h), 2) << out;
    EXPECT_EQ(w, c.w);
    EXPECT_EQ(h, c.h);
    // The window on the screen lies wholly within it.
    Window win = s.find_window(100000, 600);
    ASSERT_NE(win, 0u) << out;
    XWindowAttributes a{};
    ASSERT_TRUE(s.x.get_attrs(s.dpy, win, &a));
    EXPECT_GE(a.x, 0);
    EXPECT_GE(a.y, 0);
    EXPECT_LE(a.x + a.width, qmtest::XvfbSession::kWidth);
    EXPECT_LE(a.y + a.height, qmtest::XvfbSession::kHeight);
    kill(s.program, SIGTERM);
    int st = 0;
    EXPECT_TRUE(s.ended(&st, 600));
  }
}

}  // namespace
