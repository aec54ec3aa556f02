/*
 * Starts the program in a forked child and reports how it ended. spawn_program() sets up the
 * child's user, folder, log and environment and returns at once; run_program() waits for it
 * without a limit, while finish_program() polls and kills it after a deadline. Each child needs
 * one of these waits to be reaped.
 */
#include "support/program_run.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "support/test_support.h"

namespace qmtest {

pid_t spawn_program(const std::string &exe_dir, const std::string &cwd,
                    const std::vector<std::string> &args, const std::vector<std::string> &env,
                    const std::string &log, int uid) {
  std::string exe = exe_dir + "/quillmoor";
  if (access(exe.c_str(), X_OK) != 0) install_program("quillmoor", exe);
  pid_t pid = fork();
  if (pid == 0) {
    // The group goes first: once the user is changed, the right to change the group may be gone.
    if (uid >= 0 && (setgid((gid_t)uid) != 0 || setuid((uid_t)uid) != 0)) _exit(126);
    if (chdir(cwd.c_str()) != 0) _exit(127);
    // Opened after the change of user and folder, so that user must be able to write it, and a
    // relative path counts from `cwd`.
    std::FILE *f = std::freopen(log.c_str(), "w", stdout);
    if (!f) _exit(127);
    dup2(fileno(stdout), 2);
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    // Applied after the defaults, so these win. putenv keeps the pointer itself, hence the copy.
    for (const std::string &e : env) putenv(strdup(e.c_str()));
    std::vector<char *> argv;
    argv.push_back(strdup(exe.c_str()));
    for (const std::string &a : args) argv.push_back(strdup(a.c_str()));
    argv.push_back(nullptr);
    execv(exe.c_str(), argv.data());
    // Reached only when execv fails; _exit skips the exit handlers inherited from the test
    // process.
    _exit(127);
  }
  return pid;
}

RunResult run_program(const std::string &dir, const std::vector<std::string> &args,
                      const std::vector<std::string> &env) {
  std::string log = dir + "/run.log";
  pid_t pid = spawn_program(dir, dir, args, env, log);
  RunResult r;
  int st = 0;
  waitpid(pid, &st, 0);
  // A child ended by SIGKILL (9) gives 137.
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  auto b = read_file(log);
  r.out.assign(b.begin(), b.end());
  return r;
}

std::string write_script(const std::string &dir, const std::string &text) {
  std::string path = dir + "/script.txt";
  write_file(path, text.data(), text.size());
  return path;
}

bool wait_until(const std::function<bool()> &cond, double seconds) {
  auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < end) {
    if (cond()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return cond();
}

int finish_program(pid_t pid, double seconds) {
  int st = 0;
  if (!wait_until([&] { return waitpid(pid, &st, WNOHANG) == pid; }, seconds)) {
    kill(pid, SIGKILL);
    waitpid(pid, &st, 0);
    return -1;
  }
  return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

}  // namespace qmtest
