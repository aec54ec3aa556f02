// The real program's launcher window under Xvfb, driven with synthetic X
// input (XTest): the first page with its colours, a preset card chosen with
// the mouse, the ROM chosen through the picker and play pressed with Enter;
// and Escape, which quits with 0 leaving every key it does not edit as it was.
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
#include <sstream>
#include <string>
#include <vector>

#include "support/test_support.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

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
  int (*button)(Display *, unsigned, int, unsigned long) = nullptr;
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
    button = (decltype(button))dlsym(tst, "XTestFakeButtonEvent");
    key = (decltype(key))dlsym(tst, "XTestFakeKeyEvent");
    return open && close && get_image && destroy && flush && keycode && motion && button && key;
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

constexpr int kW = 1280, kH = 1024;

struct Screen {
  std::vector<uint32_t> px;
  uint32_t at(int x, int y) const { return px[(size_t)y * kW + x]; }
  long count(uint32_t rgb, int tol) const {
    long n = 0;
    for (uint32_t p : px)
      if (std::abs(int(p >> 16) - int(rgb >> 16)) <= tol && std::abs(int((p >> 8) & 0xFF) - int((rgb >> 8) & 0xFF)) <= tol &&
          std::abs(int(p & 0xFF) - int(rgb & 0xFF)) <= tol)
        n++;
    return n;
  }
};

class Session {
 public:
  bool start() {
    if (access("/usr/bin/Xvfb", X_OK) != 0 || !x.load()) return false;
    int fds[2];
    if (pipe(fds) != 0) return false;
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
    for (int i = 0; i < 100 && got <= 0; i++) {
      fd_set set;
      FD_ZERO(&set);
      FD_SET(fds[0], &set);
      timeval tv{0, 100000};
      if (select(fds[0] + 1, &set, nullptr, nullptr, &tv) > 0) got = read(fds[0], number, sizeof number - 1);
    }
    close(fds[0]);
    if (got <= 0) return false;
    display = ":" + std::to_string(std::atoi(number));
    wait_for([&] { return (dpy = x.open(display.c_str())) != nullptr; }, 100);
    return dpy != nullptr;
  }
  ~Session() {
    if (game > 0) {
      kill(game, SIGKILL);
      waitpid(game, nullptr, 0);
    }
    if (dpy) x.close(dpy);
    if (xvfb > 0) {
      kill(xvfb, SIGTERM);
      waitpid(xvfb, nullptr, 0);
    }
  }
  void launch(const std::string &dir, const std::vector<std::string> &extra_env) {
    exe = dir + "/quillmoor";
    auto bin = qmtest::read_file(std::string(QM_BIN_DIR) + "/quillmoor");
    qmtest::write_file(exe, bin.data(), bin.size());
    chmod(exe.c_str(), 0755);
    log = dir + "/run.log";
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
      for (const std::string &e : extra_env) putenv(strdup(e.c_str()));
      execl(exe.c_str(), exe.c_str(), (char *)nullptr);
      _exit(127);
    }
  }
  Screen shot() {
    Screen s;
    XImage *img = x.get_image(dpy, DefaultRootWindow(dpy), 0, 0, kW, kH, AllPlanes, ZPixmap);
    if (!img) return s;
    s.px.resize((size_t)kW * kH);
    for (int yy = 0; yy < kH; yy++)
      for (int xx = 0; xx < kW; xx++) s.px[(size_t)yy * kW + xx] = (uint32_t)XGetPixel(img, xx, yy) & 0xFFFFFF;
    x.destroy(img);
    return s;
  }
  void click(int px, int py) {
    x.motion(dpy, -1, px, py, 0);
    x.flush(dpy);
    usleep(400000);
    x.button(dpy, 1, True, 0);
    x.flush(dpy);
    usleep(200000);
    x.button(dpy, 1, False, 0);
    x.flush(dpy);
    usleep(400000);
  }
  void press(KeySym sym) {
    x.motion(dpy, -1, kW / 2, kH / 2, 0);  // the pointer's window gets the keys
    KeyCode k = x.keycode(dpy, sym);
    x.key(dpy, k, True, 0);
    x.flush(dpy);
    usleep(150000);
    x.key(dpy, k, False, 0);
    x.flush(dpy);
  }
  bool ended(int *status, int tenths) {
    bool done = wait_for([&] { return waitpid(game, status, WNOHANG) == game; }, tenths);
    if (done) game = -1;
    return done;
  }
  Xlib x;
  Display *dpy = nullptr;
  pid_t xvfb = -1, game = -1;
  std::string display, exe, log;
};

// The launcher panels (#101828) cover much of the screen.
std::string top_colour(Session &s) {
  Screen sc = s.shot();
  std::vector<std::pair<uint32_t, long>> seen;
  for (size_t i = 0; i < sc.px.size(); i += 97) {
    bool f = false;
    for (auto &p : seen)
      if (p.first == sc.px[i]) p.second++, f = true;
    if (!f && seen.size() < 64) seen.push_back({sc.px[i], 1});
  }
  char buf[512] = "";
  for (auto &p : seen)
    if (p.second > 200) std::snprintf(buf + std::strlen(buf), sizeof buf - std::strlen(buf), "%06X:%ld ", p.first, p.second);
  return buf;
}

bool launcher_shown(Session &s) {
  Screen sc = s.shot();
  return !sc.px.empty() && sc.count(0x101828, 3) > 200000;
}

const char kCustomConfig[] =
    "# my own settings\n[General]\nAutosave = 1\nDisableFrameDelay = 1\nSkipLauncher = 0\nRunAhead = 0\n\n"
    "[Graphics]\nFullscreen = 1\nWindowScale = 3\nDisplayAspect = 16:9\nWidescreen = 1\nNoSpriteLimits = 0\n"
    "NewRenderer = 1\nVSync = adaptive\nLinearFiltering = 1\n\n"
    "[Sound]\nEnableAudio = 1\nVolume = 70\nAudioFreq = 44100\nAudioSamples = 1024\n\n"
    "[KeyMap]\nTurbo = q\nReset = Ctrl+t\n\n"
    "[GamepadMap]\nEnableGamepad1 = true\nEnableGamepad2 = false\nGamepadDeadzone = 5000\n"
    "Controls = DpadUp, DpadDown, DpadLeft, DpadRight, Back, Start, A, B, X, Y, Lb, Rb\n";

// Lines the window edits; every other line must survive a run untouched.
bool window_edits(const std::string &line) {
  for (const char *k : {"Fullscreen =", "WindowScale =", "DisplayAspect =", "Widescreen =", "IgnoreAspectRatio =",
                        "LinearFiltering =", "Shader =", "VSync =", "Volume ="})
    if (line.rfind(k, 0) == 0) return true;
  return false;
}

std::vector<std::string> lines_of(const std::string &text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  std::string l;
  while (std::getline(in, l)) out.push_back(l);
  return out;
}

TEST(LauncherWindow, EscapeQuitsAndKeepsTheUsersSettings) {
  Session s;
  if (!s.start()) GTEST_SKIP() << "Xvfb, libX11 or libXtst is not available";
  std::string dir = qmtest::make_temp_dir("launcher_window_quit");
  qmtest::write_file(dir + "/config.ini", kCustomConfig, std::strlen(kCustomConfig));
  auto rom = qmtest::read_file(qmtest::fixture_rom("hello_lorom"));
  qmtest::write_file(dir + "/Tides of Morrow (ESP).sfc", rom.data(), rom.size());
  s.launch(dir, {});
  ASSERT_TRUE(wait_for([&] { return launcher_shown(s); }, 600)) << top_colour(s) << slurp(s.log);
  usleep(500000);
  Screen first = s.shot();
  // The ROM beside the program was found: the green ready line and the
  // orange play button.
  EXPECT_GT(first.count(0x33E073, 12), 200) << "green status text";
  EXPECT_GT(first.count(0xFF7600, 6), 5000) << "orange play button";
  s.press(0xff1b);  // Escape
  int st = 0;
  ASSERT_TRUE(s.ended(&st, 600)) << slurp(s.log);
  ASSERT_TRUE(WIFEXITED(st));
  EXPECT_EQ(WEXITSTATUS(st), 0) << slurp(s.log);
  const std::string out = slurp(s.log);
  EXPECT_NE(out.find("launcher: action=1"), std::string::npos) << out;
  EXPECT_NE(out.find("exit: player quit from the launcher"), std::string::npos) << out;
  const std::string after = slurp(dir + "/config.ini");
  for (const std::string &l : lines_of(kCustomConfig))
    if (!window_edits(l)) EXPECT_NE(("\n" + after + "\n").find("\n" + l + "\n"), std::string::npos) << l << "\n" << after;
  EXPECT_NE(after.find("VSync = adaptive"), std::string::npos) << after;
  EXPECT_NE(after.find("GamepadDeadzone = 5000"), std::string::npos) << after;
  char real[4096];
  ASSERT_NE(realpath((dir + "/Tides of Morrow (ESP).sfc").c_str(), real), nullptr);
  EXPECT_EQ(slurp(dir + "/rom.cfg"), std::string(real) + "\n");
}

TEST(LauncherWindow, MouseChoosesAPresetPickerChoosesTheRomAndEnterPlays) {
  Session s;
  if (!s.start()) GTEST_SKIP() << "Xvfb, libX11 or libXtst is not available";
  std::string dir = qmtest::make_temp_dir("launcher_window_play");
  qmtest::write_file(dir + "/config.ini", kCustomConfig, std::strlen(kCustomConfig));
  mkdir((dir + "/roms").c_str(), 0755);
  mkdir((dir + "/bin").c_str(), 0755);
  const std::string rom_path = dir + "/roms/my game.sfc";
  auto rom = qmtest::read_file(qmtest::fixture_rom("hello_lorom"));
  qmtest::write_file(rom_path, rom.data(), rom.size());
  // The picker: a stand-in for zenity that answers with the ROM.
  const std::string picker = "#!/bin/sh\necho '" + rom_path + "'\n";
  qmtest::write_file(dir + "/bin/zenity", picker.data(), picker.size());
  chmod((dir + "/bin/zenity").c_str(), 0755);
  const char *path = std::getenv("PATH");
  s.launch(dir, {"PATH=" + dir + "/bin:" + (path ? path : "/usr/bin:/bin")});
  ASSERT_TRUE(wait_for([&] { return launcher_shown(s); }, 600)) << top_colour(s) << slurp(s.log);
  usleep(500000);
  Screen first = s.shot();
  // No ROM yet: the blue "SELECCIONAR ROM" button.
  EXPECT_GT(first.count(0x2E66B3, 6), 5000) << "blue select button";
  // The cards not chosen are filled #0F1726; the third of them (left to
  // right) is "Personalizado", the second "Original 1994".
  int row = -1;
  for (int y = 0; y < kH && row < 0; y++) {
    int n = 0;
    for (int x = 0; x < kW; x++) n += first.at(x, y) == 0x0F1726;
    if (n > 300) row = y + 20;
  }
  ASSERT_GE(row, 0) << "no preset cards found";
  std::vector<std::pair<int, int>> runs;
  for (int x = 0; x < kW; x++) {
    if (first.at(x, row) != 0x0F1726) continue;
    if (!runs.empty() && x - runs.back().second <= 8)
      runs.back().second = x;
    else
      runs.push_back({x, x});
  }
  ASSERT_GE(runs.size(), 3u);
  const int card_x = (runs[1].first + runs[1].second) / 2;
  s.click(card_x, row + 20);
  // The chosen card is drawn #14223A.
  EXPECT_TRUE(wait_for([&] { return s.shot().at(card_x, row + 20) == 0x14223A; }, 100));
  s.press(0xff0d);  // Enter: no ROM yet, so the picker, then play
  // The game starts: its saves folder appears.
  ASSERT_TRUE(wait_for([&] {
    struct stat st;
    return stat((dir + "/saves").c_str(), &st) == 0;
  }, 900)) << slurp(s.log);
  usleep(1000000);
  kill(s.game, SIGTERM);
  int st = 0;
  ASSERT_TRUE(s.ended(&st, 600));
  const std::string out = slurp(s.log);
  EXPECT_NE(out.find("launcher: action=0 rom=" + rom_path), std::string::npos) << out;
  // "Original 1994": windowed, 4:3, sharp. The game window is windowed.
  const std::string cfg = slurp(dir + "/config.ini");
  for (const char *l : {"Fullscreen = 0", "DisplayAspect = 4:3", "Widescreen = 0", "LinearFiltering = 0"})
    EXPECT_NE(cfg.find(l), std::string::npos) << l << "\n" << cfg;
  size_t at = out.find("window created: ");
  ASSERT_NE(at, std::string::npos) << out;
  unsigned w = 0, h = 0, flags = 0;
  ASSERT_EQ(std::sscanf(out.c_str() + at, "window created: %ux%u flags=0x%x", &w, &h, &flags), 3);
  EXPECT_EQ(flags & 0x1u, 0u) << "the game window is not fullscreen";
  EXPECT_EQ(slurp(dir + "/rom.cfg"), rom_path + "\n");
}

}  // namespace
