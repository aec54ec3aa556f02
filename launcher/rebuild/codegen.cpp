// Setting up the rebuild for a run and running the code generator on the
// user's ROM, with its JSON progress lines and the rebuild log.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "base/environment.h"
#include "launcher/rebuild/rebuild.h"
#include "launcher/rebuild/rebuild_process.h"
#include "platform/fs.h"

#ifndef QM_REBUILD_PROJECT_ROOT
#define QM_REBUILD_PROJECT_ROOT ""
#endif

namespace {

const char kStepName[] = "quillmoor generate";

// An empty text counts as missing, like null. The result is one of the two pointers passed in, not
// a copy.
const char *or_default(const char *text, const char *fallback) { return text && text[0] ? text : fallback; }

void progress_call(RebuildProgress progress, void *user, float fraction, const char *text) {
  if (progress) progress(user, fraction, text);
}

// Static because rebuild_setup keeps the profile's address in the rebuild state, and the profile
// points at the two texts below. The next rebuild_setup_for_title call overwrites them.
RebuildProfile g_title_profile;
char g_title_text[128];
char g_exe_base[256];

// The executable's file name and folder.
bool exe_parts(char *base, size_t base_capacity, char *folder, size_t folder_capacity) {
  // Splits the path at its last slash. Either output may be null to skip it; a part that does not
  // fit makes the call fail.
  char path[4096];
  if (!platform_exe_path(path, sizeof path)) return false;
  const char *slash = std::strrchr(path, '/');
  if (!slash) return false;
  if (base && !rebuild_copy_text(base, base_capacity, slash + 1)) return false;
  if (folder) {
    // For "/game" the slash is at 0, so n becomes 1 and the folder is "/". The >= test leaves room
    // for the ending zero.
    size_t n = (size_t)(slash - path);
    if (n == 0) n = 1;  // the root folder
    if (n >= folder_capacity) return false;
    std::memcpy(folder, path, n);
    folder[n] = 0;
  }
  return base ? base[0] != 0 : true;
}

// Reads one number after "pct": (and any blanks); -1 without one.
float json_pct(const char *line) {
  // A plain text search: the key must have its colon directly after it. A line with "pct": 0.35
  // gives 0.35, and a value that is not a number gives -1.
  const char *p = std::strstr(line, "\"pct\":");
  if (!p) return -1.0f;
  p += 6;
  while (*p == ' ' || *p == '\t') p++;
  char *end = nullptr;
  double v = std::strtod(p, &end);
  if (end == p) return -1.0f;
  return (float)v;
}

}  // namespace

void rebuild_setup_for_title(LauncherSetup *setup, const char *title) {
  // Without the program's own name there is no build target, so setup is left untouched.
  if (!exe_parts(g_exe_base, sizeof g_exe_base, nullptr, 0)) return;
  rebuild_copy_text(g_title_text, sizeof g_title_text, or_default(title, "Game"));
  // Clears what an earlier title set, so fields not assigned here fall back to the defaults in
  // rebuild_setup.
  g_title_profile = RebuildProfile{};
  g_title_profile.rebuild_title = g_title_text;
  g_title_profile.build_target = g_exe_base;
  g_title_profile.exe_base = g_exe_base;
  g_title_profile.cfg_roots = 1;
  rebuild_setup(setup, &g_title_profile);
}

int codegen_is_project_root(const char *folder) {
  RebuildState *st = rebuild_state();
  const RebuildProfile *p = st->rebuild_profile;
  // The default names also serve when no profile is set. Both files must exist under the folder,
  // and a path too long to join counts as not a root.
  const char *script = or_default(p ? p->cli_script : nullptr, "quillmoor/quillmoor_cli.py");
  const char *marker = or_default(p ? p->root_marker : nullptr, "recomp/bank00.cfg");
  char path[REBUILD_DIR_CAP];
  if (!folder || !folder[0]) return 0;
  if (!toolchain_path_join(path, sizeof path, folder, script) || !rebuild_is_file(path)) return 0;
  if (!toolchain_path_join(path, sizeof path, folder, marker) || !rebuild_is_file(path)) return 0;
  return 1;
}

int codegen_find_project_root(char *buf, size_t capacity) {
  // Only two sources are trusted: the variable, and the tree this program
  // was built from. The working folder and its parents are never searched.
  const RebuildProfile *p = rebuild_state()->rebuild_profile;
  const char *var = or_default(p ? p->project_root_var : nullptr, "QUILLMOOR_PROJECT_ROOT");
  // The variable is tried first, and if it does not name a project root the recorded folder is
  // tried next. A valid root that does not fit buf ends the search with 0.
  if (const char *root = environment_text(var))
    if (codegen_is_project_root(root)) return rebuild_copy_text(buf, capacity, root) ? 1 : 0;
  const char *recorded = QM_REBUILD_PROJECT_ROOT;
  if (recorded[0] && codegen_is_project_root(recorded)) return rebuild_copy_text(buf, capacity, recorded) ? 1 : 0;
  return 0;
}

void rebuild_setup(LauncherSetup *setup, const RebuildProfile *profile) {
  // The target and the program name have no defaults, so a profile lacking either leaves setup and
  // the rebuild state unchanged.
  if (!setup || !profile || !profile->build_target || !profile->build_target[0] || !profile->exe_base ||
      !profile->exe_base[0])
    return;
  RebuildState *st = rebuild_state();
  rebuild_state_reset();
  // The pointer is kept, so the profile must outlive its use in the state. It is set after the
  // reset and before codegen_find_project_root, which reads the variable's name from it.
  st->rebuild_profile = profile;
  rebuild_copy_text(st->rebuild_title, sizeof st->rebuild_title, or_default(profile->rebuild_title, "Game"));
  rebuild_copy_text(st->cfg_dir, sizeof st->cfg_dir, or_default(profile->cfg_dir, "recomp"));
  rebuild_copy_text(st->out_dir, sizeof st->out_dir, or_default(profile->out_dir, "src/gen"));
  rebuild_copy_text(st->build_target, sizeof st->build_target, profile->build_target);
  st->cfg_roots = profile->cfg_roots;
  // Null takes the default header, an empty text means none is passed to the generator, and other
  // text is used as given.
  if (!profile->funcs_h) {
    st->has_funcs_h = rebuild_copy_text(st->funcs_h, sizeof st->funcs_h, "recomp/funcs.h");
  } else if (!profile->funcs_h[0]) {
    st->has_funcs_h = 0;
  } else {
    st->has_funcs_h = rebuild_copy_text(st->funcs_h, sizeof st->funcs_h, profile->funcs_h);
  }
  if (!exe_parts(nullptr, 0, st->exe_folder, sizeof st->exe_folder)) st->exe_folder[0] = 0;
  // Returning here or after the script check skips the hooks below and the line that sets
  // project_available, without which codegen_generate refuses to run.
  if (!codegen_find_project_root(st->project_root, sizeof st->project_root)) {
    st->project_root[0] = 0;
    return;
  }
  if (!toolchain_path_join(st->cli_script_path, sizeof st->cli_script_path, st->project_root,
                           or_default(profile->cli_script, "quillmoor/quillmoor_cli.py")) ||
      !rebuild_is_file(st->cli_script_path)) {
    st->cli_script_path[0] = 0;
    return;
  }
  // Missing tools do not stop the setup, so the message is dropped. codegen_generate resolves them
  // again and reports the error then.
  char ignored[256];
  toolchain_resolve_tools(ignored, sizeof ignored);

  setup->toolchain_ready_hook = toolchain_is_ready;
  setup->toolchain_install_hook = toolchain_install;
  setup->toolchain_update_hook = toolchain_check_update;
  setup->toolchain_hooks_available = 1;
  setup->generate_available = 1;
  setup->generate_flag = 1;
  setup->generate_step_label = "2. Generate C sources & rebuild";
  setup->generate_progress_text = "Generating sources\xE2\x80\xA6";
  setup->generate_hook = codegen_generate;
  st->project_available = 1;

  const char *build_var = or_default(profile->build_dir_var, "QUILLMOOR_BUILD_DIR");
  bool fits;
  // A folder from the variable is used as given, while the default name is placed under the
  // project root.
  if (const char *dir = environment_text(build_var)) {
    size_t n = std::strlen(dir);
    if (n > REBUILD_DIR_CAP - 1) n = REBUILD_DIR_CAP - 1;
    std::memcpy(st->build_dir, dir, n);
    st->build_dir[n] = 0;
    fits = true;  // a cut path cannot take the program's name below
  } else {
    fits = toolchain_path_join(st->build_dir, sizeof st->build_dir, st->project_root,
                               or_default(profile->build_dir_name, "build"));
  }
  // The built program carries no extension on this system.
  if (fits) fits = toolchain_path_join(st->built_exe_path, sizeof st->built_exe_path, st->build_dir, profile->exe_base);
  // The generator can still run without a usable build path, but no schedule hook is set and the
  // texts ask for a manual build. The emptied build_dir also keeps codegen_generate from opening a
  // log there.
  if (!fits) {
    st->build_dir[0] = 0;
    st->built_exe_path[0] = 0;
    setup->rebuild_action_label = "Generate sources\xE2\x80\xA6";
    setup->generate_done_text = "Sources generated. Rebuild manually, then relaunch.";
    setup->rebuild_action_tooltip =
        or_default(profile->manual_tooltip,
                   "Regenerates sources with the local quillmoor SDK. CMake/build dir not found \xE2\x80\x94 rebuild "
                   "manually with cmake --build, then relaunch.");
  } else {
    setup->rebuild_action_label = "Generate & rebuild\xE2\x80\xA6";
    setup->generate_done_text = "Sources ready \xE2\x80\x94 building\xE2\x80\xA6";
    setup->rebuild_action_tooltip =
        or_default(profile->rebuild_tooltip,
                   "Regenerates sources with the local quillmoor SDK, then quits and rebuilds via a helper so the "
                   "running program is not locked. You must legally own this ROM.");
    setup->schedule_hook = rebuild_schedule;
    setup->schedule_available = 1;
    setup->schedule_flag = 1;
    setup->schedule_progress_text = "Scheduling rebuild\xE2\x80\xA6";
    setup->schedule_exit_text = "Exiting for the rebuild \xE2\x80\x94 a shell will finish the build\xE2\x80\xA6";
  }

  char marker[REBUILD_DIR_CAP];
  // If this generated file is missing, setup is forced and the variable below is not consulted.
  if (!toolchain_path_join(marker, sizeof marker, st->project_root,
                           or_default(profile->generated_marker, "src/gen/dispatch_v2.c")) ||
      !rebuild_is_file(marker)) {
    setup->force_setup = 1;
    setup->setup_required = 1;
    return;
  }
  const char *force = environment_text(or_default(profile->force_setup_var, "QUILLMOOR_FORCE_SETUP"));
  if (force && force[0] != '0') {
    setup->force_setup = 1;
    setup->setup_required = 1;
  }
}

void codegen_log_line(const char *line) {
  if (!line) return;
  RebuildState *st = rebuild_state();
  std::fprintf(stderr, "  %s\n", line);
  if (st->log_file) {
    std::fprintf(st->log_file, "%s\n", line);
    std::fflush(st->log_file);
  }
  // The first match is kept for the rest of the run; codegen_generate clears it when the next one
  // starts.
  if (std::strstr(line, "still dirty after 100 tries") && !st->hint[0])
    rebuild_copy_text(st->hint, sizeof st->hint,
              "Files in this folder are dated in the future (zip from another time zone). In this folder run: find "
              ". -exec touch {} +");
  // The search is case-sensitive, so the spellings of "error" are listed separately. The break
  // below stores a line once even when several entries match.
  static const char *const needles[] = {"error", "Error", "ERROR", "FAILED", "undefined reference", "fatal",
                                        "No such file", "ninja: build stopped"};
  for (const char *n : needles) {
    if (!std::strstr(line, n)) continue;
    // When the list is full, the oldest line is shifted out and the last slot becomes free, so the
    // newest lines remain.
    if (st->error_line_count >= REBUILD_ERROR_LINES) {
      std::memmove(st->error_lines[0], st->error_lines[1], sizeof st->error_lines[0] * (REBUILD_ERROR_LINES - 1));
      st->error_line_count = REBUILD_ERROR_LINES - 1;
    }
    std::snprintf(st->error_lines[st->error_line_count], sizeof st->error_lines[0], "%.199s", line);
    st->error_line_count++;
    break;
  }
}

void codegen_on_output_line(const char *line, RebuildProgress progress, void *user) {
  if (!line || !line[0]) return;
  // A line starting with a brace is a progress event, and other lines are plain output. Without a
  // callback the event ends here and does not reach the log.
  if (line[0] == '{') {
    if (!progress) return;
    char event[32], message[512], phase[128];
    json_find_string(line, "event", event, sizeof event);
    json_find_string(line, "message", message, sizeof message);
    if (std::strcmp(event, "phase") == 0) {
      json_find_string(line, "phase", phase, sizeof phase);
      // The message wins over the phase name, and with neither the callback gets a null text.
      const char *text = message[0] ? message : phase[0] ? phase : nullptr;
      progress(user, json_pct(line), text);
    } else if (std::strcmp(event, "log") == 0 || std::strcmp(event, "error") == 0) {
      if (message[0]) {
        codegen_log_line(message);
        progress(user, -1.0f, message);
      }
    }
    return;
  }
  codegen_log_line(line);
}

void codegen_format_failure(char *buf, size_t capacity, const char *step, int exit_code) {
  const RebuildState *st = rebuild_state();
  if (buf && capacity) {
    // The buffer gets a summary, while stderr below gets all the stored error lines, even when buf
    // is null.
    std::snprintf(buf, capacity, "%s failed (exit %d).", step, exit_code);
    auto room = [&]() { return capacity - std::strlen(buf); };
    auto append = [&](const char *format, const char *text) {
      size_t len = std::strlen(buf);
      std::snprintf(buf + len, capacity - len, format, text);
    };
    if (st->hint[0] && room() >= 8) append("\n%s", st->hint);
    // Newest first: with five stored lines, indexes 4 and 3 are added. A part is skipped when
    // almost no room is left, and snprintf cuts one that does not fit.
    for (int i = st->error_line_count - 1; i >= 0 && i >= st->error_line_count - 2; i--)
      if (room() >= 8) append("\n%.120s", st->error_lines[i]);
    if (st->log_path[0] && room() >= 12) append("\nLog: %s", st->log_path);
  }
  std::fprintf(stderr, "quillmoor-codegen: %s failed (exit %d)\n", step, exit_code);
  if (st->hint[0]) std::fprintf(stderr, "quillmoor-codegen: %s\n", st->hint);
  for (int i = 0; i < st->error_line_count; i++) std::fprintf(stderr, "quillmoor-codegen:   %s\n", st->error_lines[i]);
  if (st->log_path[0]) std::fprintf(stderr, "quillmoor-codegen: full log: %s\n", st->log_path);
}

int codegen_run(const char *rom_path, RebuildProgress progress, void *user, char *error, size_t capacity) {
  const RebuildState *st = rebuild_state();
  const RebuildProfile *p = st->rebuild_profile;
  // The entries point into the rebuild state and at rom_path, so those must stay unchanged until
  // the spawn. The null pushed last ends the list.
  std::vector<const char *> argv = {st->python_path, st->cli_script_path, "generate", "--project-root",
                                    st->project_root, "--rom", rom_path, "--cfg-dir", st->cfg_dir, "--out-dir",
                                    st->out_dir};
  if (st->has_funcs_h) {
    argv.push_back("--funcs-h");
    argv.push_back(st->funcs_h);
  }
  if (st->cfg_roots) argv.push_back("--cfg-roots");
  if (p && p->expected_crc32_text && p->expected_crc32_text[0]) {
    argv.push_back("--expected-crc32");
    argv.push_back(p->expected_crc32_text);
  }
  if (p && p->expected_sha256_text && p->expected_sha256_text[0]) {
    argv.push_back("--expected-sha256");
    argv.push_back(p->expected_sha256_text);
  }
  argv.push_back("--json-progress");
  argv.push_back(nullptr);

  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    std::snprintf(error, capacity, "CreatePipe failed.");
    return 0;
  }
  RebuildSpawnOptions options;
  options.cwd = st->project_root;
  options.stdout_fd = fds[1];
  int pid = -1;
  if (!rebuild_spawn(argv.data(), options, &pid)) {
    close(fds[0]);
    close(fds[1]);
    std::snprintf(error, capacity, "Failed to spawn quillmoor generate.");
    return 0;
  }
  // The parent must close its write end, or read would not see the end of the output after the
  // child exits.
  close(fds[1]);
  char line[1024];
  size_t len = 0;
  char piece[512];
  // A line can span reads, so len is kept between them: "ab" followed by "c\n" gives "abc". An
  // interrupted read is retried; another error ends the loop like the end of output.
  for (;;) {
    ssize_t n = read(fds[0], piece, sizeof piece);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    for (ssize_t i = 0; i < n; i++) {
      char c = piece[i];
      if (c == '\r') continue;
      if (c == '\n') {
        line[len] = 0;
        codegen_on_output_line(line, progress, user);
        len = 0;
        continue;
      }
      // Characters past 1023 are dropped until the next newline, which leaves a byte for the
      // ending zero.
      if (len < sizeof line - 1) line[len++] = c;
    }
  }
  close(fds[0]);
  if (len > 0) {
    line[len] = 0;
    codegen_on_output_line(line, progress, user);
  }
  // Comes after the output is drained, since a child blocked on a full pipe would not exit while
  // this side waits.
  int code = rebuild_wait(pid);
  if (code == 0) return 1;
  if (code == 3) {
    std::snprintf(error, capacity, "ROM verification failed (wrong dump).");
    return 0;
  }
  codegen_format_failure(error, capacity, kStepName, code);
  return 0;
}

int codegen_generate(const char *rom_path, char *result, int result_capacity, char *error, int error_capacity,
                     RebuildProgress progress, void *user) {
  size_t cap = error_capacity > 0 ? (size_t)error_capacity : 0;
  char scratch[8];
  // codegen_run and the code below write to error without testing it, so a missing buffer is
  // replaced by a small local one.
  if (!error || cap == 0) {
    error = scratch;
    cap = sizeof scratch;
  }
  error[0] = 0;
  RebuildState *st = rebuild_state();
  if (!st->project_available) {
    std::snprintf(error, cap, "Local codegen tools are not available.");
    return 0;
  }
  if (!rom_path || !rom_path[0]) {
    std::snprintf(error, cap, "No ROM selected.");
    return 0;
  }
  if (!toolchain_resolve_tools(error, cap)) return 0;
  // Clears what an earlier run collected, so codegen_format_failure does not report old errors.
  st->error_line_count = 0;
  std::memset(st->error_lines, 0, sizeof st->error_lines);
  st->hint[0] = 0;
  // The log stays open between runs, and a later run adds its own heading. If it cannot be opened,
  // the run goes on and its lines go to stderr alone.
  if (st->log_file) {
    std::fprintf(st->log_file, "\n==== %s ====\n", kStepName);
    std::fflush(st->log_file);
  } else if (st->build_dir[0]) {
    make_dirs(st->build_dir);
    if (toolchain_path_join(st->log_path, sizeof st->log_path, st->build_dir, REBUILD_LOG_NAME)) {
      st->log_file = std::fopen(st->log_path, "ae");
      if (st->log_file) {
        std::fprintf(st->log_file, "\n==== %s ====\n", kStepName);
        std::fflush(st->log_file);
      }
    }
  }
  std::fprintf(stderr, "quillmoor-codegen: ==== %s ====\n", kStepName);
  progress_call(progress, user, 0.02f, "Starting quillmoor generate\xE2\x80\xA6");
  if (!codegen_run(rom_path, progress, user, error, cap)) return 0;
  // The result is the ROM path handed in, not a generated file, and the caller may pass null for
  // it.
  if (result && result_capacity > 0) std::snprintf(result, (size_t)result_capacity, "%s", rom_path);
  progress_call(progress, user, 1.0f, "Generate complete");
  return 1;
}
