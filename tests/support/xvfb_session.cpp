#include "support/test_support.h"
#include "support/xvfb_session.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <type_traits>

namespace qmtest {

bool wait_for(const std::function<bool()> &ok, int tenths) {
  for (int i = 0; i < tenths; i++) {
    if (ok()) return true;
    usleep(100000);
  }
  return ok();
}

size_t count_of(const std::string &text, const std::string &what) {
  size_t n = 0;
  if (what.empty()) return 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
  return n;
}

const char *xvfb_path() {
  const char *forced = getenv("QM_TEST_XVFB");
  return forced && *forced ? forced : "/usr/bin/Xvfb";
}

namespace {

// Whether something listens on the display's local socket (the abstract
// one Linux servers make, or the one in /tmp/.X11-unix).
bool answers(int number) {
  const std::string path = "/tmp/.X11-unix/X" + std::to_string(number);
  for (int abstract = 1; abstract >= 0; abstract--) {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path + abstract, path.c_str(), path.size());
    const socklen_t len = (socklen_t)(offsetof(sockaddr_un, sun_path) + abstract + path.size());
    const bool ok = connect(fd, (sockaddr *)&addr, len) == 0;
    close(fd);
    if (ok) return true;
  }
  return false;
}

// One server start on a display number of its own, from the test process's
// id and the attempt, away from the low numbers servers pick themselves: the
// window tests run side by side, each with its own server. A number another
// server took first makes this one end, and the next attempt picks another;
// only when no free number is found does Xvfb pick one itself.
// The display number comes through a pipe once the server listens. The
// server's id with `display` set, or -1 with the server gone when no number
// came within a minute, or the server ended or did not answer.
pid_t start_once(int attempt, std::string *display, const char *screen) {
  std::string own;
  for (int tries = 0; own.empty() && tries < 50; tries++) {
    const int n = 300 + (int)(((unsigned)getpid() * 7u + (unsigned)(attempt * 50 + tries) * 131u) % 600u);
    // Built by appends: g++ 12 warns (falsely) of an overlap for "text" + string.
    const std::string number = std::to_string(n);
    if (access(std::string("/tmp/.X").append(number).append("-lock").c_str(), F_OK) != 0 && !answers(n))
      own = std::string(":").append(number);
  }
  int fds[2];
  if (pipe(fds) != 0) return -1;
  pid_t pid = fork();
  if (pid < 0) {
    close(fds[0]);
    close(fds[1]);
    return -1;
  }
  if (pid == 0) {
    close(fds[0]);
    int devnull = open("/dev/null", O_WRONLY);
    if (devnull >= 0) {
      dup2(devnull, 1);
      dup2(devnull, 2);
    }
    std::string fd = std::to_string(fds[1]);
    std::vector<const char *> argv{"Xvfb"};
    if (!own.empty()) argv.push_back(own.c_str());
    for (const char *a : {"-displayfd", fd.c_str(), "-screen", "0", screen, "-nolisten", "tcp", "-noreset"})
      argv.push_back(a);
    argv.push_back(nullptr);
    execv(xvfb_path(), const_cast<char **>(argv.data()));
    _exit(127);
  }
  close(fds[1]);
  // The server writes the number and then its newline in a second write,
  // and ends when that one fails: the pipe is read up to the newline (or
  // the server's close) before it is closed. On a loaded machine the two
  // writes can come far apart.
  char number[32] = {0};
  size_t got = 0;
  bool ended = false;
  for (int i = 0; i < 600 && !ended && !std::memchr(number, '\n', got); i++) {
    fd_set set;
    FD_ZERO(&set);
    FD_SET(fds[0], &set);
    timeval tv{0, 100000};
    if (select(fds[0] + 1, &set, nullptr, nullptr, &tv) > 0) {
      const ssize_t n = got < sizeof number - 1 ? read(fds[0], number + got, sizeof number - 1 - got) : 0;
      if (n <= 0)
        ended = true;  // the server closed its end (or wrote more than a number)
      else
        got += (size_t)n;
    }
  }
  close(fds[0]);
  if (got > 0 && std::memchr(number, '\n', got)) {
    // The number is written once the server listens; a server that lost
    // its display to another one ends soon after.
    const int n = std::atoi(number);
    bool gone = false;
    const bool up = wait_for(
        [&] {
          if (waitpid(pid, nullptr, WNOHANG) == pid) return gone = true;
          return answers(n);
        },
        600);
    if (up && !gone) {
      usleep(200000);
      gone = waitpid(pid, nullptr, WNOHANG) == pid;
    }
    if (up && !gone) {
      *display = std::string(":").append(std::to_string(n));
      return pid;
    }
    if (gone) return -1;
  }
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
  return -1;
}

}  // namespace

pid_t xvfb_start(std::string *display, const char *screen) {
  if (access(xvfb_path(), X_OK) != 0) return -1;
  pid_t pid = -1;
  for (int attempt = 0; attempt < 5 && pid < 0; attempt++) pid = start_once(attempt, display, screen);
  return pid;
}

void xvfb_stop(pid_t server, int sig) {
  if (server <= 0) return;
  kill(server, sig);
  waitpid(server, nullptr, 0);
}

bool Xlib::load(bool input) {
  lib = dlopen("libX11.so.6", RTLD_NOW);
  if (!lib) return false;
  auto sym = [](void *l, auto *out, const char *name) {
    *out = (std::remove_reference_t<decltype(*out)>)dlsym(l, name);
    return *out != nullptr;
  };
  bool ok = sym(lib, &open, "XOpenDisplay") && sym(lib, &close, "XCloseDisplay") && sym(lib, &flush, "XFlush") &&
            sym(lib, &sync, "XSync") && sym(lib, &get_image, "XGetImage") && sym(lib, &destroy, "XDestroyImage") &&
            sym(lib, &query_tree, "XQueryTree") && sym(lib, &get_attrs, "XGetWindowAttributes") &&
            sym(lib, &translate, "XTranslateCoordinates") && sym(lib, &free, "XFree") &&
            sym(lib, &keycode, "XKeysymToKeycode") && sym(lib, &set_focus, "XSetInputFocus") &&
            sym(lib, &intern, "XInternAtom") && sym(lib, &send, "XSendEvent") &&
            sym(lib, &set_error_handler, "XSetErrorHandler") && sym(lib, &set_io_handler, "XSetIOErrorHandler");
  if (!ok || !input) return ok;
  tst = dlopen("libXtst.so.6", RTLD_NOW);
  if (!tst) return false;
  return sym(tst, &fake_key, "XTestFakeKeyEvent") && sym(tst, &fake_button, "XTestFakeButtonEvent") &&
         sym(tst, &fake_motion, "XTestFakeMotionEvent");
}

long XShot::count(uint32_t rgb, int tol) const {
  long n = 0;
  for (uint32_t p : px)
    if (std::abs(int(p >> 16) - int(rgb >> 16)) <= tol &&
        std::abs(int((p >> 8) & 0xFF) - int((rgb >> 8) & 0xFF)) <= tol &&
        std::abs(int(p & 0xFF) - int(rgb & 0xFF)) <= tol)
      n++;
  return n;
}

bool XShot::lit_bounds(int *x0, int *y0, int *x1, int *y1) const {
  *x0 = w, *y0 = h, *x1 = -1, *y1 = -1;
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++)
      if (at(x, y)) {
        if (x < *x0) *x0 = x;
        if (y < *y0) *y0 = y;
        if (x > *x1) *x1 = x;
        if (y > *y1) *y1 = y;
      }
  return *x1 >= *x0 && *y1 >= *y0;
}

XvfbSession::~XvfbSession() {
  if (program > 0) {
    kill(program, SIGKILL);
    waitpid(program, nullptr, 0);
  }
  if (dpy) x.close(dpy);
  xvfb_stop(server, SIGTERM);
}

bool XvfbSession::start(bool input, int width, int height) {
  width_ = width;
  height_ = height;
  const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
  if (access(xvfb_path(), X_OK) != 0) return (skip_ = std::string("Xvfb is not available (") + xvfb_path() + ")"), false;
  if (!x.load(input)) return (skip_ = input ? "libX11 or libXtst is not available" : "libX11 is not available"), false;
  // A server that ends before its display opens is started again.
  for (int attempt = 0; attempt < 3 && !dpy; attempt++) {
    server = start_once(attempt, &display_, screen.c_str());
    if (server < 0) continue;
    wait_for([&] { return server_ended() || (dpy = x.open(display_.c_str())) != nullptr; }, 600);
    if (dpy && server_ended()) {  // the display answered for another server
      x.close(dpy);
      dpy = nullptr;
    }
    if (!dpy) {
      xvfb_stop(server, SIGTERM);
      server = -1;
    }
  }
  if (dpy) return true;
  skip_ = display_.empty() ? "Xvfb did not start" : "cannot open the display " + display_ + " of the Xvfb started";
  return false;
}

void XvfbSession::ignore_x_errors() {
  x.set_error_handler([](Display *, XErrorEvent *) { return 0; });
}

bool XvfbSession::server_ended() {
  if (server <= 0) return true;
  if (waitpid(server, nullptr, WNOHANG) != server) return false;
  server = -1;
  return true;
}

void XvfbSession::abandon() {
  dpy = nullptr;
  if (program > 0) {
    kill(program, SIGKILL);
    waitpid(program, nullptr, 0);
    program = -1;
  }
  xvfb_stop(server, SIGKILL);
  server = -1;
}

pid_t XvfbSession::launch(const std::string &name, const std::string &dir, const std::vector<std::string> &args,
                          const std::vector<std::string> &env, const std::string &log) {
  const std::string exe = dir + "/" + name;
  install_program(name, exe);
  // Everything the child needs is made before the fork.
  std::vector<char *> argv{const_cast<char *>(exe.c_str())};
  for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
  argv.push_back(nullptr);
  program = fork();
  if (program == 0) {
    if (chdir(dir.c_str()) != 0) _exit(127);
    if (!std::freopen(log.c_str(), "w", stdout)) _exit(127);
    dup2(fileno(stdout), 2);
    setenv("DISPLAY", display_.c_str(), 1);
    unsetenv("WAYLAND_DISPLAY");
    unsetenv("SDL_VIDEODRIVER");
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    for (const std::string &e : env) {
      const size_t eq = e.find('=');
      if (eq == std::string::npos)
        unsetenv(e.c_str());
      else
        setenv(e.substr(0, eq).c_str(), e.c_str() + eq + 1, 1);
    }
    execv(exe.c_str(), argv.data());
    _exit(127);
  }
  return program;
}

bool XvfbSession::ended(int *status, int tenths) {
  if (program <= 0) return false;
  bool done = wait_for([&] { return waitpid(program, status, WNOHANG) == program; }, tenths);
  if (done) program = -1;
  return done;
}

Window XvfbSession::find_window(long min_area, int tenths) {
  Window win = 0;
  wait_for(
      [&] {
        Window root = DefaultRootWindow(dpy), parent = 0, *kids = nullptr;
        unsigned n = 0;
        win = 0;
        long best = 0;
        if (!x.query_tree(dpy, root, &root, &parent, &kids, &n)) return false;
        for (unsigned i = 0; i < n; i++) {
          XWindowAttributes a{};
          if (x.get_attrs(dpy, kids[i], &a) && a.map_state == IsViewable && (long)a.width * a.height > best) {
            best = (long)a.width * a.height;
            win = kids[i];
          }
        }
        if (kids) x.free(kids);
        if (best < min_area) win = 0;
        return win != 0;
      },
      tenths);
  return win;
}

namespace {

XShot grab_image(Xlib &x, Display *dpy, Drawable d, int w, int h) {
  XShot s;
  XImage *img = x.get_image(dpy, d, 0, 0, (unsigned)w, (unsigned)h, AllPlanes, ZPixmap);
  if (!img) return s;
  s.w = w;
  s.h = h;
  s.px.resize((size_t)w * h);
  for (int yy = 0; yy < h; yy++)
    for (int xx = 0; xx < w; xx++) s.px[(size_t)yy * w + xx] = (uint32_t)XGetPixel(img, xx, yy) & 0xFFFFFF;
  x.destroy(img);
  return s;
}

}  // namespace

XShot XvfbSession::shot() { return grab_image(x, dpy, DefaultRootWindow(dpy), width_, height_); }

XShot XvfbSession::shot(Window w) {
  XWindowAttributes a{};
  if (!x.get_attrs(dpy, w, &a) || a.width <= 0 || a.height <= 0) return XShot{};
  return grab_image(x, dpy, w, a.width, a.height);
}

void XvfbSession::press(std::initializer_list<KeySym> keys, Window target) {
  int px = width_ / 2, py = height_ / 2;
  if (target) {
    XWindowAttributes a{};
    x.get_attrs(dpy, target, &a);
    Window child = 0;
    x.translate(dpy, target, DefaultRootWindow(dpy), a.width / 2, a.height / 2, &px, &py, &child);
  }
  x.fake_motion(dpy, -1, px, py, 0);
  if (target) x.set_focus(dpy, target, RevertToParent, CurrentTime);
  x.sync(dpy, False);
  usleep(100000);
  std::vector<KeyCode> codes;
  for (KeySym s : keys) {
    codes.push_back(x.keycode(dpy, s));
    x.fake_key(dpy, codes.back(), True, 0);
    x.sync(dpy, False);
    usleep(60000);
  }
  usleep(150000);
  for (auto it = codes.rbegin(); it != codes.rend(); ++it) {
    x.fake_key(dpy, *it, False, 0);
    x.sync(dpy, False);
    usleep(30000);
  }
}

void XvfbSession::click(int px, int py) {
  x.fake_motion(dpy, -1, px, py, 0);
  x.flush(dpy);
  usleep(400000);
  x.fake_button(dpy, 1, True, 0);
  x.flush(dpy);
  usleep(200000);
  x.fake_button(dpy, 1, False, 0);
  x.flush(dpy);
  usleep(400000);
}

void XvfbSession::close_window(Window w) {
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = w;
  e.xclient.message_type = x.intern(dpy, "WM_PROTOCOLS", False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = (long)x.intern(dpy, "WM_DELETE_WINDOW", False);
  e.xclient.data.l[1] = CurrentTime;
  x.send(dpy, w, False, NoEventMask, &e);
  x.flush(dpy);
}

}  // namespace qmtest
