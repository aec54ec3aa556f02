// A window with an OpenGL 3.3 core context for tests: the offscreen video
// driver first (EGL, no X server), then an Xvfb server started here. Tests
// skip with the reason when neither gives one.
#pragma once
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <SDL.h>
#include <sys/types.h>
#include <unistd.h>

#include "host/config.h"
#include "host/gl_out.h"
#include "host/video.h"
#include "support/test_support.h"
#include "support/xvfb_session.h"

namespace gltest {

inline pid_t &xvfb_pid() {
  static pid_t pid = 0;
  return pid;
}

inline void stop_xvfb() {
  qmtest::xvfb_stop(xvfb_pid(), SIGTERM);
  xvfb_pid() = 0;
}

// Starts Xvfb on a free display; true with DISPLAY set.
inline bool start_xvfb() {
  std::string display;
  const pid_t pid = qmtest::xvfb_start(&display);
  if (pid < 0) return false;
  xvfb_pid() = pid;
  atexit(stop_xvfb);
  setenv("DISPLAY", display.c_str(), 1);
  return true;
}

// A window of w x h with the OpenGL flag, after gl_out_install set the
// context attributes; null with the reason when no 3.3 core context exists.
inline SDL_Window *try_window(int w, int h, std::string *why) {
  if (SDL_Init(SDL_INIT_VIDEO) != 0) {
    *why = std::string("SDL_Init: ") + SDL_GetError();
    return nullptr;
  }
  gl_out_install(&g_video_ops);
  SDL_Window *win = SDL_CreateWindow("gl test", 0, 0, w, h, SDL_WINDOW_OPENGL);
  if (!win) {
    *why = std::string("SDL_CreateWindow: ") + SDL_GetError();
    SDL_Quit();
    return nullptr;
  }
  SDL_GLContext probe = SDL_GL_CreateContext(win);
  if (!probe) {
    *why = std::string("no OpenGL 3.3 core context: ") + SDL_GetError();
    SDL_DestroyWindow(win);
    SDL_Quit();
    return nullptr;
  }
  SDL_GL_DeleteContext(probe);
  return win;
}

inline SDL_Window *open_window(int w, int h, std::string *why) {
  const char *forced = getenv("SDL_VIDEODRIVER");
  if (!forced || !*forced || !strcmp(forced, "dummy")) setenv("SDL_VIDEODRIVER", "offscreen", 1);
  std::string first;
  SDL_Window *win = try_window(w, h, &first);
  if (win) return win;
  if (!start_xvfb()) {
    *why = first + "; Xvfb could not be started";
    return nullptr;
  }
  setenv("SDL_VIDEODRIVER", "x11", 1);
  std::string second;
  win = try_window(w, h, &second);
  if (!win) *why = first + "; under Xvfb: " + second;
  return win;
}

// The OpenGL output of the fixtures: a fresh working folder, the built-in
// configuration and a 512 x 448 window with the GL output installed (the
// caller initialises it). Null with the reason when no display works.
inline SDL_Window *open_gl_output(const char *tag, std::string *dir, std::string *why) {
  *dir = qmtest::make_temp_dir(tag);
  if (chdir(dir->c_str()) != 0) return nullptr;
  config_reset_for_tests();
  SDL_Window *win = open_window(512, 448, why);
  if (!win) return nullptr;
  gl_set_swap_interval(0);
  gl_out_install(&g_video_ops);
  return win;
}

}  // namespace gltest
