// A real window under Xvfb: the program starts with a test ROM, a screenshot
// of the X screen shows the ROM's picture in the window, and a quit event
// (SIGTERM ends the main loop the same way) ends the run cleanly.
#include <dlfcn.h>
#include <setjmp.h>
#include <signal.h>
#include <sys/select.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <cstdio>
#include <functional>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "support/test_support.h"

// Xlib after the test headers: its macros (None, Bool, ...) would clash.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

struct Xlib {
  void *lib = nullptr;
  Display *(*open)(const char *) = nullptr;
  int (*close)(Display *) = nullptr;
  XImage *(*get_image)(Display *, Drawable, int, int, unsigned, unsigned, unsigned long, int) = nullptr;
  int (*destroy)(XImage *) = nullptr;
  XIOErrorHandler (*set_io_handler)(XIOErrorHandler) = nullptr;
  bool load() {
    lib = dlopen("libX11.so.6", RTLD_NOW);
    if (!lib) return false;
    open = (decltype(open))dlsym(lib, "XOpenDisplay");
    close = (decltype(close))dlsym(lib, "XCloseDisplay");
    get_image = (decltype(get_image))dlsym(lib, "XGetImage");
    destroy = (decltype(destroy))dlsym(lib, "XDestroyImage");
    set_io_handler = (decltype(set_io_handler))dlsym(lib, "XSetIOErrorHandler");
    return open && close && get_image && destroy && set_io_handler;
  }
};

std::string text_of(const std::string &path) {
  auto b = qmtest::read_file(path);
  return std::string(b.begin(), b.end());
}

bool wait_for(const std::function<bool()> &ok, int tenths) {
  for (int i = 0; i < tenths; i++) {
    if (ok()) return true;
    usleep(100000);
  }
  return ok();
}

// A lost connection to the X server (Xlib would end the process) jumps back
// here, so that the run can be cleaned up and tried once more.
sigjmp_buf g_x_lost;
int on_x_io_error(Display *) { siglongjmp(g_x_lost, 1); }

void run_window_once(Xlib &x, const std::string &rom, const qmtest::Image &want, bool *x_lost) {
  *x_lost = false;
  // Xvfb picks a free display itself and tells its number through a pipe.
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  pid_t xvfb = fork();
  if (xvfb == 0) {
    close(fds[0]);
    int devnull = open("/dev/null", O_WRONLY);
    dup2(devnull, 1);
    dup2(devnull, 2);
    std::string fd = std::to_string(fds[1]);
    execl("/usr/bin/Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x1024x24", "-nolisten", "tcp",
          "-noreset", (char *)nullptr);
    _exit(127);
  }
  close(fds[1]);
  char number[32] = {0};
  ssize_t got = 0;
  for (int i = 0; i < 600 && got <= 0; i++) {
    fd_set set;
    FD_ZERO(&set);
    FD_SET(fds[0], &set);
    timeval tv{0, 100000};
    if (select(fds[0] + 1, &set, nullptr, nullptr, &tv) > 0) got = read(fds[0], number, sizeof number - 1);
  }
  close(fds[0]);
  if (got <= 0) {
    kill(xvfb, SIGTERM);
    waitpid(xvfb, nullptr, 0);
    GTEST_SKIP() << "Xvfb did not start";
  }
  const std::string display = ":" + std::to_string(std::atoi(number));
  Display *dpy = nullptr;
  wait_for([&] { return (dpy = x.open(display.c_str())) != nullptr; }, 600);
  if (!dpy) {
    // A display that Xvfb reported but that does not answer counts as the
    // server lost.
    std::fprintf(stderr, "cannot open the display %s of the Xvfb started\n", display.c_str());
    kill(xvfb, SIGTERM);
    waitpid(xvfb, nullptr, 0);
    *x_lost = true;
    return;
  }

  std::string dir = qmtest::make_temp_dir("main_window");
  std::string exe = dir + "/quillmoor";
  auto bin = qmtest::read_file(std::string(QM_BIN_DIR) + "/quillmoor");
  qmtest::write_file(exe, bin.data(), bin.size());
  chmod(exe.c_str(), 0755);
  // Turbo to the settled screen, then the game runs on until it is told to quit.
  std::string script = dir + "/s.txt";
  const char *text = "turbo on\nwait 300\nturbo off\nwait 20\ndump ready\n";
  qmtest::write_file(script, text, std::strlen(text));
  std::string log = dir + "/run.log";
  pid_t game = fork();
  if (game == 0) {
    if (chdir(dir.c_str()) != 0) _exit(127);
    if (!std::freopen(log.c_str(), "w", stdout)) _exit(127);
    dup2(fileno(stdout), 2);
    setenv("DISPLAY", display.c_str(), 1);
    unsetenv("WAYLAND_DISPLAY");
    unsetenv("SDL_VIDEODRIVER");
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    setenv("QUILLMOOR_DUMP_DIR", dir.c_str(), 1);
    execl(exe.c_str(), exe.c_str(), "--script", script.c_str(), rom.c_str(), (char *)nullptr);
    _exit(127);
  }
  if (sigsetjmp(g_x_lost, 1)) {
    *x_lost = true;
    kill(game, SIGKILL);
    waitpid(game, nullptr, 0);
    kill(xvfb, SIGKILL);
    waitpid(xvfb, nullptr, 0);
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
        if (!game_ended && waitpid(game, &st, WNOHANG) == game) game_ended = true;
        return game_ended || waitpid(xvfb, nullptr, WNOHANG) == xvfb ||
               !qmtest::read_file(dir + "/ready.info.json").empty();
      },
      1200);
  settled = settled && !qmtest::read_file(dir + "/ready.info.json").empty();
  if (!settled && kill(xvfb, 0) != 0) siglongjmp(g_x_lost, 1);

  // Screenshots of the whole screen (the window sits somewhere on it) until
  // the picture is there: the window may be mapped and drawn a while after
  // the dump.
  const int sw = 1280, sh = 1024;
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
    XImage *img = x.get_image(dpy, DefaultRootWindow(dpy), 0, 0, sw, sh, AllPlanes, ZPixmap);
    if (!img) return false;
    blue = white = 0;
    min_x = sw, min_y = sh, max_x = -1, max_y = -1;
    shot.assign((size_t)sw * sh, 0);
    for (int yy = 0; yy < sh; yy++)
      for (int xx = 0; xx < sw; xx++) {
        uint32_t p = (uint32_t)XGetPixel(img, xx, yy) & 0xFFFFFF;
        shot[(size_t)yy * sw + xx] = p;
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
    x.destroy(img);
    if (blue <= 100000 || white <= 2000 || max_x <= min_x) return false;
    return sample_diff().differing < 256 * 224 / 20;
  };
  if (settled) wait_for(take_shot, 300);
  x.close(dpy);

  // Quit through SIGTERM and wait for a clean end.
  kill(game, SIGTERM);
  bool ended = game_ended || wait_for([&] { return waitpid(game, &st, WNOHANG) == game; }, 600);
  if (!ended) {
    kill(game, SIGKILL);
    waitpid(game, &st, 0);
  }
  kill(xvfb, SIGTERM);
  waitpid(xvfb, nullptr, 0);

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
  if (access("/usr/bin/Xvfb", X_OK) != 0 || qmtest::read_file(rom).empty() ||
      !qmtest::read_image(shared + "/testdata/roms/CPUTest/CPU/ADC/CPUADC.png", &want))
    GTEST_SKIP() << "Xvfb or the CPU test ROM is not available";
  Xlib x;
  if (!x.load()) GTEST_SKIP() << "libX11 is not available";
  x.set_io_handler(on_x_io_error);
  // The X server going away under the test (a loaded machine, another
  // server on the same display) is the environment's fault: once more.
  bool x_lost = false;
  for (int attempt = 0; attempt < 2; attempt++) {
    run_window_once(x, rom, want, &x_lost);
    if (!x_lost || HasFatalFailure()) break;
    std::fprintf(stderr, "the connection to Xvfb was lost; running again\n");
  }
  EXPECT_FALSE(x_lost) << "the connection to Xvfb was lost twice";
}

}  // namespace
