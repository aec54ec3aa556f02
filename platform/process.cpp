/*
 * Finds programs on PATH, runs one while reading its standard output through a pipe, and judges
 * from the environment whether windows can be shown. posix_spawn does no PATH search, so the
 * finder's full path is what the runner needs as argv[0].
 */
#include "platform/process.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

bool platform_find_program(const char *name, char *out, size_t out_size) {
  if (!name || !*name || strchr(name, '/')) return false;
  const char *path = getenv("PATH");
  if (!path || !*path) return false;
  const char *p = path;
  while (*p) {
    const char *end = strchr(p, ':');
    size_t n = end ? size_t(end - p) : strlen(p);
    // Needs room for folder, slash, name and NUL: "/usr/bin" with "zenity" takes 8 + 1 + 6 + 1 =
    // 16 bytes. Empty PATH entries are skipped.
    if (n > 0 && n + 1 + strlen(name) < out_size) {
      memcpy(out, p, n);
      out[n] = '/';
      strcpy(out + n + 1, name);
      struct stat st;
      if (stat(out, &st) == 0 && S_ISREG(st.st_mode) && access(out, X_OK) == 0) return true;
    }
    if (!end) break;
    p = end + 1;
  }
  if (out_size) out[0] = 0;
  return false;
}

bool platform_run_capture(const char *const argv[], char *out, size_t out_size, int *exit_status) {
  if (out && out_size) out[0] = 0;
  if (exit_status) *exit_status = -1;
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return false;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
  pid_t pid;
  int rc = posix_spawn(&pid, argv[0], &fa, nullptr, const_cast<char *const *>(argv), environ);
  posix_spawn_file_actions_destroy(&fa);
  // The parent's write end must be closed before reading, or read would never see the end of the
  // output.
  close(fds[1]);
  if (rc != 0) {
    close(fds[0]);
    return false;
  }
  size_t len = 0;
  char sink[512];
  for (;;) {
    // Once out is full the rest goes to sink, because a child facing a full pipe would block and
    // never exit.
    char *dst = sink;
    size_t room = sizeof sink;
    if (out && len + 1 < out_size) {
      dst = out + len;
      room = out_size - 1 - len;
    }
    ssize_t r = read(fds[0], dst, room);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    if (dst != sink) len += size_t(r);
  }
  if (out && out_size) out[len] = 0;
  close(fds[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A child killed by signal 9 gives 137.
  if (exit_status)
    *exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return true;
}

bool platform_display_available() {
  const char *drv = getenv("SDL_VIDEODRIVER");
  if (drv && (strcmp(drv, "dummy") == 0 || strcmp(drv, "offscreen") == 0)) return false;
  const char *x = getenv("DISPLAY"), *w = getenv("WAYLAND_DISPLAY");
  return (x && *x) || (w && *w);
}
