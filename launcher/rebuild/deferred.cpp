// The rebuild that runs after the program has ended: a shell script that
// waits for this process, configures and builds the target, and starts the
// rebuilt program; and the relaunch that starts it.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "base/output_file.h"
#include "launcher/rebuild/rebuild.h"
#include "launcher/rebuild/rebuild_process.h"

namespace {

// One shell word holding exactly `value`: single quotes, each embedded
// quote written as '\''. Nothing inside is expanded by the shell.
std::string shell_quote(const char *value) {
  // The text it's becomes 'it'\''s': the quote closes, an escaped quote follows, and a new one
  // opens. Null or empty input gives '', so an assignment built from it stays valid.
  std::string out = "'";
  for (const char *p = value ? value : ""; *p; p++) {
    if (*p == '\'')
      out += "'\\''";
    else
      out += *p;
  }
  out += "'";
  return out;
}

void progress_call(RebuildProgress progress, void *user, float fraction, const char *text) {
  if (progress) progress(user, fraction, text);
}

// Runs below the assignments that rebuild_write_helper puts first, under set -eu. The pipeline's
// own status would be that of tee, so the inner group echoes the build's status to descriptor 4,
// which the command substitution captures, while tee sends the output to descriptor 3, the
// script's standard output. A build ending with 2 leaves build_status at 2; a failing tee makes it
// 1. The || s=$? part keeps set -e from ending the group before the echo.
const char kScriptBody[] =
    "pause() {\n"
    "  if [ -t 0 ]; then printf 'Press Enter to close...'; read -r _ || true; fi\n"
    "}\n"
    "echo \"Waiting for $DISPLAY_NAME to exit...\"\n"
    "while kill -0 \"$PARENT_PID\" 2>/dev/null; do sleep 1; done\n"
    "if [ -n \"$PACK\" ] && [ -f \"$PACK/env.sh\" ]; then . \"$PACK/env.sh\"; fi\n"
    "cd \"$ROOT\"\n"
    "if [ ! -f \"$BUILD_DIR/CMakeCache.txt\" ]; then\n"
    "  # Files dated in the future (an archive from another time zone) would\n"
    "  # keep the build dirty for ever.\n"
    "  find . -name build -prune -o -type f -newermt now -exec touch -c -- {} + || true\n"
    "  echo \"Configuring...\"\n"
    "  if ! \"$CMAKE\" -S \"$ROOT\" -B \"$BUILD_DIR\" -G Ninja -DCMAKE_BUILD_TYPE=Release; then\n"
    "    echo\n"
    "    echo \"Configure failed. Fix the errors above, then retry.\"\n"
    "    pause\n"
    "    exit 1\n"
    "  fi\n"
    "fi\n"
    "echo \"Building...\"\n"
    "exec 3>&1\n"
    "build_status=$( { { \"$CMAKE\" --build \"$BUILD_DIR\" --parallel --target \"$TARGET\" 2>&1 && s=0 || s=$?;"
    " echo \"$s\" >&4; } | tee -a \"$BUILD_DIR/" REBUILD_LOG_NAME "\" >&3; } 4>&1 ) || build_status=1\n"
    "exec 3>&-\n"
    "if [ \"$build_status\" != 0 ]; then\n"
    "  echo\n"
    "  echo \"Build failed. Fix the errors above, then rebuild manually.\"\n"
    "  pause\n"
    "  exit 1\n"
    "fi\n"
    "echo \"Starting $DISPLAY_NAME...\"\n"
    "cd \"$ROOT\"\n"
    "\"$EXE\" --launcher &\n";

}  // namespace

// Builds the whole script in memory, then puts it in place in one move, so a failure leaves any
// earlier script at helper_path as it was. It must run in the process about to end, whose pid the
// script waits for.
int rebuild_write_helper(char *error, size_t capacity) {
  RebuildState *st = rebuild_state();
  if (!toolchain_path_join(st->helper_path, sizeof st->helper_path, st->build_dir, REBUILD_HELPER_NAME)) {
    std::snprintf(error, capacity, "Failed to form helper path.");
    return 0;
  }
  std::string text = "#!/bin/sh\n";
  text += "set -eu\n";
  text += "if [ -t 1 ]; then printf '\\033]0;%s\\007' " + shell_quote((std::string(st->rebuild_title) + " - rebuilding").c_str()) +
          "; fi\n";
  char pid[32];
  std::snprintf(pid, sizeof pid, "%ld", (long)getpid());
  // Under set -u the script stops at an unset variable, so each upper-case name the body reads is
  // assigned here, even when its value is empty. An empty PACK makes the body skip env.sh.
  const struct {
    const char *name;
    const char *value;
  } vars[] = {{"PARENT_PID", pid},        {"CMAKE", st->cmake_path},    {"BUILD_DIR", st->build_dir},
              {"EXE", st->built_exe_path}, {"ROOT", st->project_root},   {"TARGET", st->build_target},
              {"DISPLAY_NAME", st->rebuild_title}, {"PACK", st->pack_dir}};
  for (const auto &v : vars) text += std::string(v.name) + "=" + shell_quote(v.value) + "\n";
  text += kScriptBody;

  // Written beside its final name and moved over it, so a link planted at
  // that name is replaced rather than followed.
  std::string temp = std::string(st->helper_path) + ".XXXXXX";
  // mkstemp fills in the X's inside temp itself, so the later rename and unlink act on the name it
  // created.
  int fd = mkstemp(temp.data());
  bool ok = fd >= 0;
  if (ok) {
    size_t done = 0;
    while (ok && done < text.size()) {
      ssize_t n = write(fd, text.data() + done, text.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) ok = false;
      else done += (size_t)n;
    }
    // mkstemp gives access to the owner alone, hence the explicit mode.
    if (fchmod(fd, 0755) != 0) ok = false;
    // Closed whatever happened before, so the descriptor isn't leaked, and checked because a write
    // error may surface only here. The rename follows, so a script known to be incomplete doesn't
    // get the final name.
    if (close(fd) != 0) ok = false;
    if (ok && rename(temp.c_str(), st->helper_path) != 0) ok = false;
    if (!ok) unlink(temp.c_str());
  }
  if (!ok) {
    std::snprintf(error, capacity, "Failed to write rebuild helper: %s", st->helper_path);
    return 0;
  }
  return 1;
}

// Only prepares the rebuild: it makes sure of the tools, writes the script and hands its path back
// in result. Nothing starts until rebuild_relaunch, which runs the pending path as a shell script
// when rebuild_scheduled is set.
int rebuild_schedule(const char *, char *result, int result_capacity, char *error, int error_capacity,
                     RebuildProgress progress, void *user) {
  size_t cap = error_capacity > 0 ? (size_t)error_capacity : 0;
  char scratch[8];
  if (!error || cap == 0) {
    error = scratch;
    cap = sizeof scratch;
  }
  error[0] = 0;
  RebuildState *st = rebuild_state();
  // Cleared up front, so an attempt that fails below can't leave an earlier schedule in force.
  st->rebuild_scheduled = 0;
  if (!st->project_available || !st->build_dir[0]) {
    std::snprintf(error, cap, "Project tree is not available.");
    return 0;
  }
  char resolve_error[256];
  if (!toolchain_resolve_tools(resolve_error, sizeof resolve_error)) {
    progress_call(progress, user, 0.02f, "Toolchain missing \xE2\x80\x94 fetching\xE2\x80\xA6");
    if (!toolchain_install(1, nullptr, error, (int)cap, progress, user)) return 0;
  }
  if (!st->cmake_path[0]) {
    std::snprintf(error, cap, "CMake build environment is not available.");
    return 0;
  }
  progress_call(progress, user, 0.40f, "Scheduling rebuild after exit\xE2\x80\xA6");
  // The script and its temporary file are created in build_dir, so the folder has to exist first.
  make_dirs(st->build_dir);
  if (!rebuild_write_helper(error, cap)) return 0;
  st->rebuild_scheduled = 1;
  if (result && result_capacity > 0) std::snprintf(result, (size_t)result_capacity, "%s", st->helper_path);
  progress_call(progress, user, 1.0f, "Exiting so the rebuild can replace the program safely\xE2\x80\xA6");
  return 1;
}

namespace {

// The program the rebuild relaunch starts; empty while none is pending.
char g_pending_relaunch[kLauncherPathMax];

}  // namespace

int launcher_pending_relaunch_path(char *buf, int size) {
  if (!buf || size <= 0 || !g_pending_relaunch[0]) return 0;
  // Cut to the buffer on purpose (the caller's buffer may be shorter).
  const size_t n = std::min(std::strlen(g_pending_relaunch), (size_t)size - 1);
  std::memcpy(buf, g_pending_relaunch, n);
  buf[n] = 0;
  return 1;
}

void launcher_set_pending_relaunch_path(const char *path) {
  std::snprintf(g_pending_relaunch, sizeof g_pending_relaunch, "%s", path ? path : "");
}

// Doesn't return: the process exits with 0 once the child has started, else with 1. A failed write
// of rom.cfg is only reported and doesn't stop the relaunch.
void rebuild_relaunch(const char *rom_path) {
  char target[512];
  if (!launcher_pending_relaunch_path(target, (int)sizeof target) || !target[0]) {
    std::fprintf(stderr, "quillmoor-codegen: relaunch requested but no path\n");
    std::exit(1);
  }
  if (rom_path && rom_path[0]) {
    const std::string line = std::string(rom_path) + "\n";
    if (!output_file_write_whole("rom.cfg", line.data(), line.size()))
      std::fprintf(stderr, "[launcher] %s\n", output_file_error());
  }
  const RebuildState *st = rebuild_state();
  RebuildSpawnOptions options;
  options.cwd = st->project_root[0] ? st->project_root : nullptr;
  // A session of its own takes the child out of this process's group and terminal, so a Ctrl-C or
  // hang-up there isn't delivered to it.
  options.new_session = true;
  int pid = -1;
  bool started;
  if (st->rebuild_scheduled) {
    std::fprintf(stderr, "quillmoor-codegen: starting deferred rebuild helper\n");
    const char *argv[] = {"/bin/sh", target, nullptr};
    started = rebuild_spawn(argv, options, &pid);
  } else {
    std::fprintf(stderr, "quillmoor-codegen: relaunching %s\n", target);
    const char *argv[] = {target, "--launcher", nullptr};
    started = rebuild_spawn(argv, options, &pid);
  }
  if (!started) {
    std::fprintf(stderr, "quillmoor-codegen: CreateProcess failed\n");
    std::exit(1);
  }
  // The child isn't waited for: the script polls until this pid is gone, so waiting here would
  // block both.
  std::exit(0);
}
