// File and process-path services of the host.
#pragma once
#include <cstddef>

// Full path of the running executable; false when it cannot be read or does
// not fit.
bool platform_exe_path(char *buf, size_t size);
// The current folder; false when unknown.
bool platform_getcwd(char *buf, size_t size);
bool platform_chdir(const char *path);
// Absolute form of a path (the file need not exist); false when it fails or
// does not fit.
bool platform_absolute_path(const char *path, char *buf, size_t size);
