// Runs a temporary copy of the real program, headless, and collects its
// exit status and output.
#pragma once
#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace qmtest {

struct RunResult {
  int status = -1;
  std::string out;  // standard output and standard error together
};

// Runs a copy of the program in `dir` (copied there on first use) with the
// arguments and extra environment (NAME=value). The dummy video and audio
// drivers are set unless `env` overrides them; DISPLAY is cleared.
RunResult run_program(const std::string &dir, const std::vector<std::string> &args,
                      const std::vector<std::string> &env = {});

// Starts a copy of the program (installed in `exe_dir` on first use) in
// `cwd` without waiting; standard output and error go to `log`. With `uid`
// >= 0 the child runs as that user (and group).
pid_t spawn_program(const std::string &exe_dir, const std::string &cwd,
                    const std::vector<std::string> &args, const std::vector<std::string> &env,
                    const std::string &log, int uid = -1);

// Polls `cond` every 50 ms until it holds or `seconds` have passed; its
// last value.
bool wait_until(const std::function<bool()> &cond, double seconds);

// Waits up to `seconds` for the process to end: its exit status, or 128 +
// the signal that ended it; -1 when it had to be killed.
int finish_program(pid_t pid, double seconds);

// Writes `text` to dir/script.txt and gives its path.
std::string write_script(const std::string &dir, const std::string &text);

}  // namespace qmtest
