/*
 * Turns path text into forms the launcher can open, compare or show. resolve_app_path changes
 * backslashes to slashes before it tests anything, so the absolute check and the join look for one
 * separator only. The program folder is asked of SDL once and kept; same_file_path goes through
 * the same resolution when the text as given does not match.
 */
#include "launcher_pages/settings/launcher_paths.h"

#include <SDL.h>

#include <cctype>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace {

std::string slashes(const char *path) {
  std::string s = path ? path : "";
  for (char &c : s)
    if (c == '\\') c = '/';
  return s;
}

bool is_absolute_text(const std::string &s) {
  if (!s.empty() && s[0] == '/') return true;
  return s.size() >= 3 && std::isalpha(static_cast<unsigned char>(s[0])) && s[1] == ':' && s[2] == '/';
}

}  // namespace

const std::string &launcher_app_base() {
  static const std::string base = [] {
    // SDL allocates this string, so it is copied and then freed; a null result ends as an empty
    // base.
    char *p = SDL_GetBasePath();
    std::string s = slashes(p);
    if (p) SDL_free(p);
    return s;
  }();
  return base;
}

std::string resolve_app_path(const char *path) {
  std::string s = slashes(path);
  if (is_absolute_text(s)) return s;
  std::string base = launcher_app_base();
  // Empty text returns the base as it is, and an unknown base leaves the path relative, without a
  // leading slash that would make it absolute.
  if (!s.empty() && !base.empty() && base.back() != '/') base += '/';
  return base + s;
}

bool same_file_path(const char *stored, const char *text) {
  if (!text || !*text || !stored || !*stored) return false;
  std::error_code ec;
  if (fs::equivalent(fs::path(stored), fs::path(text), ec) && !ec) return true;
  ec.clear();
  return fs::equivalent(fs::path(stored), fs::path(resolve_app_path(text)), ec) && !ec;
}

bool path_has_hidden_part(const char *path) {
  if (!path) return false;
  // Dot elements count too, so "./a" and "../a" are both reported as hidden.
  for (const fs::path &part : fs::path(path).relative_path()) {
    const std::string s = part.string();
    if (!s.empty() && (s[0] == '_' || s[0] == '.')) return true;
  }
  return false;
}

std::string preset_display_name(const char *path) {
  if (!path) return "";
  fs::path p(path);
  // Only the last extension goes: "a.b.glslp" gives "A.b".
  p.replace_extension();
  std::string s = p.string();  // the native narrow form is UTF-8
  bool word_start = true;
  for (char &c : s) {
    if (c == '-' || c == '_' || c == '/') c = ' ';
    if (c == ' ') {
      word_start = true;
      continue;
    }
    if (word_start) c = char(std::toupper(static_cast<unsigned char>(c)));
    word_start = false;
  }
  return s;
}

bool is_safe_id(const char *text) {
  if (!text || !*text || text[0] == '.') return false;
  size_t n = 0;
  for (const char *p = text; *p; ++p, ++n) {
    if (n >= 64) return false;
    const unsigned char c = static_cast<unsigned char>(*p);
    if (!std::isalnum(c) && c != '.' && c != '_' && c != '-') return false;
  }
  return true;
}
