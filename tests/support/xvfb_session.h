// An Xvfb server for the tests that run the program (or OpenGL) in a real
// window: the Xlib functions they use, loaded at run time, a server start
// that holds on a loaded machine, and the shared steps of such tests
// (starting the program on the display, finding its window, screenshots,
// synthetic keys and clicks through the X test extension).
#pragma once
#include <sys/types.h>

#include <csignal>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "support/test_support.h"

// Xlib after the test headers: its macros (None, Bool, ...) would clash.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

namespace qmtest {

// The X server program the tests start: /usr/bin/Xvfb, or QM_TEST_XVFB
// (which the test of the display rule below points at a program that is no
// server).
const char *xvfb_path();

// Polls `ok` every tenth of a second, `tenths` times at most.
bool wait_for(const std::function<bool()> &ok, int tenths);

// How often `what` occurs in `text`.
size_t count_of(const std::string &text, const std::string &what);

// Starts Xvfb (one screen of `screen`, 1280 x 1024 x 24 unless given) on a
// display number of its own, so that tests running side by side each have
// their own server. A busy machine can make the server slow to answer, and a
// server can end without a display or lose its display to a server of
// another test: it is waited for up to a minute until it answers on its
// socket and started again on another number, five times at most. The
// server's id with `display` set (":N"), or -1.
pid_t xvfb_start(std::string *display, const char *screen = "1280x1024x24");
// Stops a server xvfb_start() started (`sig` SIGTERM, or SIGKILL when the
// connection to it was lost).
void xvfb_stop(pid_t server, int sig);

// A server of xvfb_start() that is stopped with its owner.
class XvfbServer {
 public:
  XvfbServer() = default;
  XvfbServer(const XvfbServer &) = delete;
  XvfbServer &operator=(const XvfbServer &) = delete;
  ~XvfbServer() { xvfb_stop(pid_, SIGTERM); }
  bool start(const char *screen = "1280x1024x24") { return (pid_ = xvfb_start(&display_, screen)) > 0; }
  const std::string &display() const { return display_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
};

// libX11 (and libXtst for synthetic input) loaded at run time, so that the
// tests build and skip where they are missing.
struct Xlib {
  void *lib = nullptr, *tst = nullptr;
  Display *(*open)(const char *) = nullptr;
  int (*close)(Display *) = nullptr;
  int (*flush)(Display *) = nullptr;
  int (*sync)(Display *, Bool) = nullptr;
  XImage *(*get_image)(Display *, Drawable, int, int, unsigned, unsigned, unsigned long, int) = nullptr;
  int (*destroy)(XImage *) = nullptr;
  Status (*query_tree)(Display *, Window, Window *, Window *, Window **, unsigned *) = nullptr;
  Status (*get_attrs)(Display *, Window, XWindowAttributes *) = nullptr;
  Bool (*translate)(Display *, Window, Window, int, int, int *, int *, Window *) = nullptr;
  int (*free)(void *) = nullptr;
  KeyCode (*keycode)(Display *, KeySym) = nullptr;
  int (*set_focus)(Display *, Window, int, Time) = nullptr;
  Atom (*intern)(Display *, const char *, Bool) = nullptr;
  Status (*send)(Display *, Window, Bool, long, XEvent *) = nullptr;
  XErrorHandler (*set_error_handler)(XErrorHandler) = nullptr;
  XIOErrorHandler (*set_io_handler)(XIOErrorHandler) = nullptr;
  // From libXtst; null when it was not asked for.
  int (*fake_key)(Display *, unsigned, Bool, unsigned long) = nullptr;
  int (*fake_button)(Display *, unsigned, Bool, unsigned long) = nullptr;
  int (*fake_motion)(Display *, int, int, int, unsigned long) = nullptr;

  // True when every function (with `input`, the XTest ones too) was found.
  bool load(bool input);
};

// A screenshot as 0xRRGGBB values, row by row.
struct XShot {
  int w = 0, h = 0;
  std::vector<uint32_t> px;
  uint32_t at(int x, int y) const { return px[(size_t)y * w + x]; }
  // Pixels within `tol` of `rgb` in each channel.
  long count(uint32_t rgb, int tol) const;
  // The smallest rectangle holding every pixel that is not black; false
  // when there is none.
  bool lit_bounds(int *x0, int *y0, int *x1, int *y1) const;
};

// One Xvfb server with a connection to it. The destructor ends the program
// started on it, closes the connection and stops the server.
class XvfbSession {
 public:
  static constexpr int kWidth = 1280, kHeight = 1024;

  XvfbSession() = default;
  XvfbSession(const XvfbSession &) = delete;
  XvfbSession &operator=(const XvfbSession &) = delete;
  ~XvfbSession();

  // Starts Xvfb (see xvfb_start) and opens its display, waiting for it
  // generously. `input` also asks for libXtst; `width` x `height` is the
  // screen. False with the reason in skip(); display() is set when a server
  // did report one.
  bool start(bool input = true, int width = kWidth, int height = kHeight);
  int width() const { return width_; }
  int height() const { return height_; }

  // Windows made and dropped while the program starts can vanish between
  // listing and reading them: their errors are ignored from here on.
  void ignore_x_errors();

  // True once the server has ended (it is reaped then).
  bool server_ended();
  // The connection was lost: it is forgotten (not closed) and the server
  // and the program are killed.
  void abandon();

  // Copies the program `name` from the build's bin folder into `dir` and
  // starts it there with `args`, on this display, with standard output and
  // error in `log`. The dummy audio driver is set, WAYLAND_DISPLAY and
  // SDL_VIDEODRIVER are cleared; each entry of `env` is NAME=value, or a
  // bare NAME to clear.
  pid_t launch(const std::string &name, const std::string &dir, const std::vector<std::string> &args,
               const std::vector<std::string> &env, const std::string &log);
  // Waits for the program started by launch() to end; true with its status.
  bool ended(int *status, int tenths);

  // The largest viewable child of the root once it covers at least
  // `min_area` pixels (0 when none did in time).
  Window find_window(long min_area, int tenths);
  // The whole screen, or one window (its size from its attributes). Empty
  // when the image cannot be read.
  XShot shot();
  XShot shot(Window w);

  // Presses the keys in order and lets them go in reverse order. The
  // pointer goes first to the centre of `target` (focusing it) or, with no
  // target, of the screen: the pointer's window gets the keys.
  void press(std::initializer_list<KeySym> keys, Window target = 0);
  // A left click at a point of the screen.
  void click(int x, int y);
  // The window manager's close request, as a title bar's close button sends it.
  void close_window(Window w);

  Xlib x;
  Display *dpy = nullptr;
  pid_t server = -1, program = -1;
  const std::string &display() const { return display_; }
  const std::string &skip() const { return skip_; }

 private:
  std::string display_, skip_;
  int width_ = kWidth, height_ = kHeight;
};

}  // namespace qmtest
