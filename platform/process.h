// Starting helper programs with an argument list (never through a shell).
#pragma once
#include <cstddef>

// Full path of `name` found on PATH; false when it is not there.
bool platform_find_program(const char *name, char *out, size_t out_size);
// Runs argv[0] (a full path) with the argument list, standard output captured
// into `out` (cut to fit, NUL-terminated), standard input from /dev/null.
// Returns false when it could not be started; `exit_status` gets the exit
// code (or 128 + signal).
bool platform_run_capture(const char *const argv[], char *out, size_t out_size, int *exit_status);
// A desktop session to show windows on.
bool platform_display_available();
