// Child processes of the rebuild pipeline: always an argument vector handed
// to the system as it is, never a shell command line.
#include "launcher/rebuild/rebuild_process.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "launcher/rebuild/rebuild.h"
#include "platform/process.h"

extern char **environ;

// A name with a slash is copied as it stands, without checking that the file exists; a bare name
// such as cmake is searched for. A path that doesn't fit is refused rather than cut, since a cut
// path could name another program.
int rebuild_resolve_program(const char *name, char *out, size_t capacity) {
  if (!name || !name[0] || capacity == 0) return 0;
  if (std::strchr(name, '/')) {
    size_t n = std::strlen(name);
    if (n >= capacity) return 0;
    std::memcpy(out, name, n + 1);
    return 1;
  }
  return platform_find_program(name, out, capacity) ? 1 : 0;
}

// On success the caller owns the child and should collect it with rebuild_wait, unless it exits
// itself as rebuild_relaunch does.
int rebuild_spawn(const char *const argv[], const RebuildSpawnOptions &options, int *pid_out) {
  char program[4096];
  if (!argv || !rebuild_resolve_program(argv[0], program, sizeof program)) return 0;
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  if (posix_spawn_file_actions_init(&actions) != 0) return 0;
  if (posix_spawnattr_init(&attr) != 0) {
    posix_spawn_file_actions_destroy(&actions);
    return 0;
  }
  if (options.stdin_null) posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // stdout_fd wins over stdout_null. The actions run in the order added, so the duplication must
  // come before the close from 3 upwards, which would otherwise close stdout_fd first.
  if (options.stdout_fd >= 0) {
    posix_spawn_file_actions_adddup2(&actions, options.stdout_fd, 1);
  } else if (options.stdout_null) {
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  }
  // Nothing but the three standard streams reaches the child.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  // This takes effect before the program is executed, so a relative program path containing a
  // slash is looked up from cwd.
  if (options.cwd && options.cwd[0]) posix_spawn_file_actions_addchdir_np(&actions, options.cwd);
  // Blocked and ignored signals survive an exec; the empty mask and default actions keep the
  // launcher's own settings out of the child.
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (options.new_session) flags |= POSIX_SPAWN_SETSID;
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr, flags);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, program, &actions, &attr, const_cast<char *const *>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return 0;
  if (pid_out) *pid_out = pid;
  return 1;
}

// Folds the outcome into one number, as a shell does: exit 2 gives 2, and death by signal 9 gives
// 128 + 9 = 137. A failed wait gives 1.
int rebuild_wait(int pid) {
  int status = 0;
  for (;;) {
    pid_t r = waitpid(pid, &status, 0);
    if (r == pid) break;
    if (r < 0 && errno == EINTR) continue;
    return 1;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return 1;
}

// The return value tells only whether the child started; a command that ran and failed still
// returns 1, with its status in exit_code.
int run_hidden_command(const char *const argv[], int *exit_code) {
  RebuildSpawnOptions options;
  options.stdin_null = true;
  options.stdout_null = true;
  int pid = -1;
  if (!rebuild_spawn(argv, options, &pid)) {
    if (exit_code) *exit_code = 1;
    return 0;
  }
  int code = rebuild_wait(pid);
  if (exit_code) *exit_code = code;
  return 1;
}
