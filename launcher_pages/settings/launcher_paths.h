// Path utilities of the launcher pages: asset paths relative to the program,
// file identity, hidden path parts, shader preset names and safe ids.
#pragma once
#include <string>

// Backslashes become slashes; a path starting with "/" (or "\"), or with a
// drive letter, ":" and a slash, is kept; any other is put behind the
// program's folder (SDL's base path).
std::string resolve_app_path(const char *path);
// The program's folder as `resolve_app_path` uses it (slashes, ending in "/"
// when known; empty when SDL cannot tell).
const std::string &launcher_app_base();
// True when the file system says `text` (as given, or resolved with
// `resolve_app_path`) names the same file as `stored`; never for a null or
// empty text or a path that does not exist.
bool same_file_path(const char *stored, const char *text);
// True when an element of the path past its root begins with "_" or ".".
bool path_has_hidden_part(const char *path);
// "crt/crt-geom.glslp" -> "Crt Crt Geom": the path without the file's last
// extension, "-", "_" and "/" as blanks, each word's first letter upper-case.
std::string preset_display_name(const char *path);
// 1..64 characters of A-Z a-z 0-9 . _ - not starting with ".".
bool is_safe_id(const char *text);
