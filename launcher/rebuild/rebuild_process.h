// Starting and waiting for the pipeline's child processes.
#pragma once
#include <cstddef>

struct RebuildSpawnOptions {
  const char *cwd = nullptr;  // folder the child starts in; null keeps ours
  int stdout_fd = -1;         // the child's standard output, when >= 0
  bool stdin_null = false;
  bool stdout_null = false;
  bool new_session = false;  // detached from our terminal and process group
};

// argv[0] as given when it holds a "/", else its PATH match.
int rebuild_resolve_program(const char *name, char *out, size_t capacity);
// Starts argv; 1 with the process id when it started.
int rebuild_spawn(const char *const argv[], const RebuildSpawnOptions &options, int *pid_out);
// Waits without a time limit; the exit code (128 + signal, 1 when unknown).
int rebuild_wait(int pid);
