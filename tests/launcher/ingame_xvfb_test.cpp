// The in-game launcher of a title that enables it (the test program
// quillmoor_ingame) under Xvfb, driven with synthetic X input (XTest): the
// OpenLauncher key opens the launcher window over the frozen game and Escape
// quits the program; play with nothing changed resumes the game; and a
// restart asked for while the window is up starts the program again with
// the ROM and the resume state, which the new program loads and deletes.
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/select.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "support/test_support.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

namespace {

struct Xlib {
  void *lib = nullptr, *tst = nullptr;
  Display *(*open)(const char *) = nullptr;
  int (*close)(Display *) = nullptr;
  XImage *(*get_image)(Display *, Drawable, int, int, unsigned, unsigned, unsigned long, int) = nullptr;
  int (*destroy)(XImage *) = nullptr;
  int (*flush)(Display *) = nullptr;
  KeyCode (*keycode)(Display *, KeySym) = nullptr;
  int (*motion)(Display *, int, int, int, unsigned long) = nullptr;
  int (*key)(Display *, unsigned, int, unsigned long) = nullptr;
  bool load() {
    lib = dlopen("libX11.so.6", RTLD_NOW);
    tst = dlopen("libXtst.so.6", RTLD_NOW);
    if (!lib || !tst) return false;
    open = (decltype(open))dlsym(lib, "XOpenDisplay");
    close = (decltype(close))dlsym(lib, "XCloseDisplay");
    get_image = (decltype(get_image))dlsym(lib, "XGetImage");
    destroy = (decltype(destroy))dlsym(lib, "XDestroyImage");
    flush = (decltype(flush))dlsym(lib, "XFlush");
    keycode = (decltype(keycode))dlsym(lib, "XKeysymToKeycode");
    motion = (decltype(motion))dlsym(tst, "XTestFakeMotionEvent");
    key = (decltype(key))dlsym(tst, "XTestFakeKeyEvent");
    return open && close && get_image && destroy && flush && keycode && motion && key;
  }
};

std::string slurp(const std::string &path) {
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

size_t count_of(const std::string &text, const std::string &what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
  return n;
}

constexpr int kW = 1280, kH = 1024;

class Session {
 public:
  // Starts Xvfb on a free display. A busy machine can make the server slow
  // to answer, and servers of other test runs can take the display number it
  // tried: it is waited for generously and started again when it ended.
  bool start() {
    if (access("/usr/bin/Xvfb", X_OK) != 0 || !x.load()) return false;
    for (int attempt = 0; attempt < 3 && display.empty(); attempt++) start_server();
    if (display.empty()) return false;
    wait_for([&] { return (dpy = x.open(display.c_str())) != nullptr; }, 300);
    return dpy != nullptr;
  }
  void start_server() {
    int fds[2];
    if (pipe(fds) != 0) return;
    xvfb = fork();
    if (xvfb == 0) {
      close(fds[0]);
      int devnull = ::open("/dev/null", O_WRONLY);
      dup2(devnull, 1);
      dup2(devnull, 2);
      std::string fd = std::to_string(fds[1]);
      execl("/usr/bin/Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x1024x24", "-nolisten", "tcp",
            (char *)nullptr);
      _exit(127);
    }
    close(fds[1]);
    char number[32] = {0};
    ssize_t got = 0;
    bool ended = false;
    for (int i = 0; i < 600 && got <= 0 && !ended; i++) {
      fd_set set;
      FD_ZERO(&set);
      FD_SET(fds[0], &set);
      timeval tv{0, 100000};
      if (select(fds[0] + 1, &set, nullptr, nullptr, &tv) > 0) {
        got = read(fds[0], number, sizeof number - 1);
        if (got <= 0) ended = true;  // the server closed its end without a number
      }
    }
    close(fds[0]);
    if (got > 0) {
      display = ":" + std::to_string(std::atoi(number));
      return;
    }
    kill(xvfb, SIGTERM);
    waitpid(xvfb, nullptr, 0);
    xvfb = -1;
  }
  ~Session() {
    for (pid_t p : {game, successor})
      if (p > 0) {
        kill(p, SIGKILL);
        if (p == game) waitpid(p, nullptr, 0);
      }
    if (dpy) x.close(dpy);
    if (xvfb > 0) {
      kill(xvfb, SIGTERM);
      waitpid(xvfb, nullptr, 0);
    }
  }
  // Starts a copy of the test program in `dir` with the fixture ROM.
  void launch(const std::string &dir, const std::vector<std::string> &extra_env) {
    const std::string exe = dir + "/quillmoor_ingame";
    auto bin = qmtest::read_file(std::string(QM_BIN_DIR) + "/quillmoor_ingame");
    qmtest::write_file(exe, bin.data(), bin.size());
    chmod(exe.c_str(), 0755);
    rom = dir + "/game.sfc";
    auto image = qmtest::read_file(qmtest::fixture_rom("hello_lorom"));
    qmtest::write_file(rom, image.data(), image.size());
    const char kConfig[] = "[Graphics]\nFullscreen = 0\nWindowScale = 2\n";
    qmtest::write_file(dir + "/config.ini", kConfig, sizeof kConfig - 1);
    log = dir + "/run.log";
    marker = dir + "/starts.txt";
    game = fork();
    if (game == 0) {
      if (chdir(dir.c_str()) != 0) _exit(127);
      if (!std::freopen(log.c_str(), "w", stdout)) _exit(127);
      dup2(fileno(stdout), 2);
      setenv("DISPLAY", display.c_str(), 1);
      unsetenv("WAYLAND_DISPLAY");
      unsetenv("SDL_VIDEODRIVER");
      unsetenv("QUILLMOOR_NO_LAUNCHER");
      setenv("SDL_AUDIODRIVER", "dummy", 1);
      setenv("QM_INGAME_MARKER", marker.c_str(), 1);
      for (const std::string &e : extra_env) putenv(strdup(e.c_str()));
      execl(exe.c_str(), exe.c_str(), "--rom", rom.c_str(), (char *)nullptr);
      _exit(127);
    }
  }
  long frame() const {
    const std::string t = slurp(marker + ".frame");
    return t.empty() ? -1 : std::atol(t.c_str());
  }
  // The launcher panels (#101828) cover much of the screen.
  bool launcher_shown() {
    XImage *img = x.get_image(dpy, DefaultRootWindow(dpy), 0, 0, kW, kH, AllPlanes, ZPixmap);
    if (!img) return false;
    long n = 0;
    for (int yy = 0; yy < kH; yy += 2)
      for (int xx = 0; xx < kW; xx += 2) {
        const uint32_t p = (uint32_t)XGetPixel(img, xx, yy) & 0xFFFFFF;
        if (std::abs(int(p >> 16) - 0x10) <= 3 && std::abs(int((p >> 8) & 0xFF) - 0x18) <= 3 &&
            std::abs(int(p & 0xFF) - 0x28) <= 3)
          n++;
      }
    x.destroy(img);
    return n > 50000;
  }
  // Presses the keys in order and lets them go in reverse order.
  void press(std::initializer_list<KeySym> syms) {
    x.motion(dpy, -1, kW / 2, kH / 2, 0);  // the pointer's window gets the keys
    x.flush(dpy);
    usleep(100000);
    std::vector<KeyCode> codes;
    for (KeySym s : syms) {
      codes.push_back(x.keycode(dpy, s));
      x.key(dpy, codes.back(), True, 0);
      x.flush(dpy);
      usleep(60000);
    }
    usleep(150000);
    for (auto it = codes.rbegin(); it != codes.rend(); ++it) {
      x.key(dpy, *it, False, 0);
      x.flush(dpy);
      usleep(30000);
    }
  }
  bool ended(int *status, int tenths) {
    bool done = wait_for([&] { return waitpid(game, status, WNOHANG) == game; }, tenths);
    if (done) game = -1;
    return done;
  }
  Xlib x;
  Display *dpy = nullptr;
  pid_t xvfb = -1, game = -1, successor = -1;
  std::string display, rom, log, marker;
};

// A process that is not a child of the test: gone once it has ended, even
// before whoever adopted it has reaped it.
bool gone(pid_t pid) {
  const std::string stat = slurp("/proc/" + std::to_string((long)pid) + "/stat");
  const size_t paren = stat.rfind(')');
  return stat.empty() || paren == std::string::npos || stat.compare(paren + 1, 3, " Z ") == 0;
}

// The guest frame counter stays where it is for a second and a half.
bool guest_frozen(const Session &s) {
  const long before = s.frame();
  usleep(1500000);
  return before > 0 && s.frame() == before;
}

TEST(InGameLauncher, KeyOpensItOverTheFrozenGameAndEscapeQuits) {
  Session s;
  if (!s.start()) GTEST_SKIP() << "Xvfb, libX11 or libXtst is not available";
  const std::string dir = qmtest::make_temp_dir("ingame_key");
  s.launch(dir, {});
  ASSERT_TRUE(wait_for([&] { return s.frame() >= 30; }, 900)) << slurp(s.log);
  ASSERT_TRUE(wait_for([&] {
    s.press({XK_Control_L, XK_l});  // OpenLauncher: Ctrl+L
    return wait_for([&] { return s.launcher_shown(); }, 50);
  }, 600)) << slurp(s.log);
  EXPECT_NE(slurp(s.log).find("in-game launcher OPEN - guest frozen until RESUME (or closing the launcher window)"),
            std::string::npos);
  EXPECT_TRUE(guest_frozen(s)) << "the guest ran on under the launcher";
  s.press({XK_Escape});
  int st = 0;
  ASSERT_TRUE(s.ended(&st, 600)) << slurp(s.log);
  ASSERT_TRUE(WIFEXITED(st));
  EXPECT_EQ(WEXITSTATUS(st), 0);
  const std::string out = slurp(s.log);
  EXPECT_NE(out.find("in-game launcher: action=1"), std::string::npos) << out;
  EXPECT_NE(out.find("exit: player quit from the in-game launcher"), std::string::npos) << out;
  EXPECT_EQ(count_of(slurp(s.marker), "pid="), 1u) << "no restart after a quit";
}

TEST(InGameLauncher, PlayWithNothingChangedResumesTheGame) {
  Session s;
  if (!s.start()) GTEST_SKIP() << "Xvfb, libX11 or libXtst is not available";
  const std::string dir = qmtest::make_temp_dir("ingame_resume");
  s.launch(dir, {"QUILLMOOR_INGAME_LAUNCHER_SELFTEST=30"});
  ASSERT_TRUE(wait_for([&] { return s.launcher_shown(); }, 900)) << slurp(s.log);
  EXPECT_TRUE(guest_frozen(s));
  const long frozen_at = s.frame();
  s.press({XK_Return});  // the ROM in play is there: play
  ASSERT_TRUE(wait_for([&] { return s.frame() > frozen_at + 30; }, 600)) << slurp(s.log);
  const std::string out = slurp(s.log);
  EXPECT_NE(out.find("in-game launcher: action=0"), std::string::npos) << out;
  EXPECT_NE(out.find("in-game launcher CLOSED - settings applied, guest resuming"), std::string::npos) << out;
  kill(s.game, SIGTERM);
  int st = 0;
  ASSERT_TRUE(s.ended(&st, 600));
  EXPECT_EQ(count_of(slurp(s.marker), "pid="), 1u) << "no restart";
}

TEST(InGameLauncher, RestartCarriesTheRomAndTheResumeState) {
  Session s;
  if (!s.start()) GTEST_SKIP() << "Xvfb, libX11 or libXtst is not available";
  const std::string dir = qmtest::make_temp_dir("ingame_restart");
  s.launch(dir, {"QUILLMOOR_INGAME_LAUNCHER_SELFTEST=30", "QUILLMOOR_INGAME_LAUNCHER_SELFTEST_RESTART=1"});
  ASSERT_TRUE(wait_for([&] { return s.launcher_shown(); }, 900)) << slurp(s.log);
  EXPECT_TRUE(guest_frozen(s));
  s.press({XK_Return});
  int st = 0;
  ASSERT_TRUE(s.ended(&st, 600)) << slurp(s.log);
  ASSERT_TRUE(WIFEXITED(st));
  EXPECT_EQ(WEXITSTATUS(st), 0) << slurp(s.log);
  // The successor announces itself in the marker file.
  std::string starts;
  ASSERT_TRUE(wait_for([&] { return count_of(starts = slurp(s.marker), "pid=") >= 2; }, 300)) << slurp(s.log);
  const size_t second = starts.find("pid=", starts.find('\n'));
  s.successor = (pid_t)std::atol(starts.c_str() + second + 4);
  ASSERT_GT(s.successor, 0);
  char real[4096];
  ASSERT_NE(realpath(dir.c_str(), real), nullptr);
  const std::string resume = std::string(real) + "/saves/resume.sav";
  const std::string args = starts.substr(starts.find("args=", second) + 5);
  EXPECT_EQ(args, "--no-launcher --resume-state " + resume + " --rom " + real + "/game.sfc\n");
  // The new program loads the resume state, deletes it and runs on.
  ASSERT_TRUE(wait_for([&] { return slurp(s.log).find("resume state loaded: " + resume) != std::string::npos; },
                       600))
      << slurp(s.log);
  EXPECT_TRUE(wait_for([&] { return access(resume.c_str(), F_OK) != 0; }, 100)) << "resume state not deleted";
  const std::string out = slurp(s.log);
  EXPECT_NE(out.find("in-game launcher: the self-test changed, which a running game cannot take; restarting from "
                     "this moment"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("in-game launcher: restarted"), std::string::npos) << out;
  // The successor found the self-test switches empty: it does not open the
  // launcher again.
  const long f = s.frame();
  ASSERT_TRUE(wait_for([&] { return s.frame() > f + 60; }, 600)) << slurp(s.log);
  EXPECT_EQ(count_of(slurp(s.log), "[ingame_launcher_selftest] opening the launcher"), 1u) << slurp(s.log);
  EXPECT_FALSE(s.launcher_shown());
  kill(s.successor, SIGTERM);
  EXPECT_TRUE(wait_for([&] { return gone(s.successor); }, 300));
  s.successor = -1;
}

}  // namespace
