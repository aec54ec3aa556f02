// Finding, checking and activating the portable toolchain pack, and
// resolving CMake, Python and a C compiler.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "base/environment.h"
#include "base/input_file.h"
#include "launcher/rebuild/rebuild.h"
#include "platform/process.h"

namespace {

// Locates a verified toolchain pack, points the process environment at it and records where CMake
// and Python are. A search runs from toolchain_find_pack through toolchain_probe_dir to
// toolchain_pack_is_verified. toolchain_activate then stores the folder in the state below and
// exports it, and toolchain_resolve_tools fills in the tool paths, falling back to variables and
// PATH. State and settings are plain globals and activation calls setenv, so calls belong on one
// thread at a time. The executable and project folders must be in the state before a search if
// their toolchain folders are to count.
RebuildState g_state;

// No real pack has been published with a digest this program can vouch
// for yet; releases add their rows here.
const ToolchainKnownPack kBuiltinPacks[] = {{nullptr, nullptr}};

ToolchainSettings builtin_settings() {
  ToolchainSettings s{};
  s.asset_url = "https://releases.varnel.dev/toolchains/" TOOLCHAIN_PACK_NAME "/latest/" TOOLCHAIN_ASSET_NAME;
  s.metadata_url = "https://releases.varnel.dev/toolchains/" TOOLCHAIN_PACK_NAME "/latest.json";
  s.known_packs = kBuiltinPacks;
  // C++ has no zero-length arrays, so the table holds one null row and this count keeps lookups
  // away from it. The count is separate from the table: a new row is seen only once the count
  // covers it.
  s.known_pack_count = 0;
  s.pack_connect_seconds = 20;
  s.pack_max_seconds = 3600;
  s.stall_seconds = 60;
  s.pack_retries = 3;
  // 2 GiB. The cast comes before the shift because 2 << 30 does not fit in a 32-bit int.
  s.pack_max_bytes = (uint64_t)2 << 30;
  s.metadata_connect_seconds = 5;
  s.metadata_max_seconds = 15;
  s.metadata_max_bytes = 1 << 20;
  return s;
}

// Read at the time of each lookup or transfer, so a change made through toolchain_settings()
// applies to the next call.
ToolchainSettings g_settings = builtin_settings();

void set_error(char *error, size_t capacity, const char *text) {
  if (!error || capacity == 0) return;
  std::snprintf(error, capacity, "%s", text);
}

// Reads at most `limit` bytes of a text file into `out` (a regular file only,
// opened without waiting on a FIFO or a device).
bool read_text_head(const char *path, std::string &out, size_t limit) {
  FILE *f = input_file_fopen(path, kInputTextCap);
  if (!f) return false;
  // The string is sized to the limit first so fread can write straight into it, then cut to what
  // was read. A longer file is cut without an error.
  out.assign(limit, '\0');
  size_t n = std::fread(out.data(), 1, limit, f);
  std::fclose(f);
  out.resize(n);
  return true;
}

// Ignores case. Both sides must be exactly 64 characters, the length of a SHA-256 in hex, so a
// null, empty or shortened digest never matches, not even another one like it.
bool hex_equal(const char *a, const char *b) {
  if (!a || !b) return false;
  size_t n = std::strlen(a);
  if (n != 64 || std::strlen(b) != 64) return false;
  for (size_t i = 0; i < n; i++)
    if (std::tolower((unsigned char)a[i]) != std::tolower((unsigned char)b[i])) return false;
  return true;
}

}  // namespace

bool rebuild_is_file(const char *path) {
  struct stat st;
  return path && path[0] && stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

bool rebuild_is_dir(const char *path) {
  struct stat st;
  return path && path[0] && stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

// Copies the whole text or nothing: when it does not fit with its terminator, out becomes empty,
// so a cut path is never used. Null text counts as empty and succeeds.
bool rebuild_copy_text(char *out, size_t capacity, const char *text) {
  if (!out || capacity == 0) return false;
  size_t n = text ? std::strlen(text) : 0;
  if (n >= capacity) {
    out[0] = 0;
    return false;
  }
  if (n) std::memcpy(out, text, n);
  out[n] = 0;
  return true;
}

RebuildState *rebuild_state() { return &g_state; }

void rebuild_state_reset() {
  // The log has to be closed before the memset, which would wipe the only handle kept here.
  // Afterwards the path fields are empty strings, which the searches read as "not set".
  if (g_state.log_file) std::fclose(g_state.log_file);
  std::memset(&g_state, 0, sizeof g_state);
}

ToolchainSettings *toolchain_settings() { return &g_settings; }
void toolchain_settings_reset() { g_settings = builtin_settings(); }

// Either the full path or an empty string with 0. A separator is added only when the folder lacks
// one, and an empty folder yields "/relative", so callers must rule out unset folders first.
int toolchain_path_join(char *out, size_t capacity, const char *folder, const char *relative) {
  if (!out || capacity == 0 || !folder || !relative) return 0;
  size_t fl = std::strlen(folder);
  bool sep = fl > 0 && (folder[fl - 1] == '/' || folder[fl - 1] == '\\');
  size_t total = fl + (sep ? 0 : 1) + std::strlen(relative);
  if (total >= capacity) {
    out[0] = 0;
    return 0;
  }
  // The length is checked above: plain copies (no format to be cut).
  std::memcpy(out, folder, fl);
  // fl grows with the separator, so total - fl below is the length of relative. For "/opt/x" and
  // "bin": total is 10, fl goes from 6 to 7, and 3 bytes are copied.
  if (!sep) out[fl++] = '/';
  std::memcpy(out + fl, relative, total - fl);
  out[total] = 0;
  return 1;
}

// Fills list in order of preference and returns how many slots were used. An unset variable or a
// path that is too long leaves count alone, so the next candidate takes that slot and the list has
// no gaps.
int toolchain_cache_dirs(char (*list)[REBUILD_PACK_PATH_CAP], int max_count) {
  struct Candidate {
    const char *var;
    const char *relative;
  };
  static const Candidate candidates[] = {
      {"VARNEL_TOOLCHAIN_CACHE", nullptr},
      {"VARNEL_DATA_HOME", "toolchains/" TOOLCHAIN_PACK_NAME},
      {"LOCALAPPDATA", "varnel/toolchains/" TOOLCHAIN_PACK_NAME},
      {"XDG_DATA_HOME", "varnel/toolchains/" TOOLCHAIN_PACK_NAME},
      {"HOME", ".local/share/varnel/toolchains/" TOOLCHAIN_PACK_NAME},
  };
  if (max_count > 6) max_count = 6;
  int count = 0;
  for (const Candidate &c : candidates) {
    if (count >= max_count) break;
    const char *v = environment_text(c.var);
    if (!v) continue;
    // A candidate without a relative part names the cache folder itself; the others name a data
    // folder that the cache lies below.
    bool ok = c.relative ? toolchain_path_join(list[count], REBUILD_PACK_PATH_CAP, v, c.relative)
                         : rebuild_copy_text(list[count], REBUILD_PACK_PATH_CAP, v);
    if (ok) count++;
  }
  return count;
}

void make_dirs(const char *path) {
  if (!path) return;
  size_t n = std::strlen(path);
  if (n < 1 || n >= REBUILD_PACK_PATH_CAP) return;
  char buf[REBUILD_PACK_PATH_CAP];
  std::memcpy(buf, path, n + 1);
  // Starts at 1 so that a leading "/" does not produce an empty path. For "/a/b" this makes "/a",
  // and the call after the loop makes "/a/b". Results of mkdir are ignored, since a folder that
  // already exists is an error too; callers find out when they use the path.
  for (size_t i = 1; i < n; i++) {
    if (buf[i] == '/' || buf[i] == '\\') {
      char c = buf[i];
      buf[i] = 0;
      mkdir(buf, 0755);
      buf[i] = c;
    }
  }
  mkdir(buf, 0755);
}

int toolchain_writable_cache(char *buf, size_t capacity) {
  char list[6][REBUILD_PACK_PATH_CAP];
  // Only the first candidate is tried. If it cannot be created or written, the result is 0 and the
  // later ones are not considered.
  if (toolchain_cache_dirs(list, 6) < 1) return 0;
  make_dirs(list[0]);
  if (!rebuild_is_dir(list[0]) || access(list[0], W_OK) != 0) return 0;
  return rebuild_copy_text(buf, capacity, list[0]) ? 1 : 0;
}

// With a null buf this only tests for the file. With a buffer, a path that does not fit also gives
// 0, so 1 means that buf holds the full path.
int toolchain_bin_exists(const char *folder, const char *tool, char *buf, size_t capacity) {
  char rel[128];
  std::snprintf(rel, sizeof rel, "bin/%s", tool);
  char path[REBUILD_PACK_PATH_CAP];
  if (!toolchain_path_join(path, sizeof path, folder, rel) || !rebuild_is_file(path)) return 0;
  if (buf && !rebuild_copy_text(buf, capacity, path)) return 0;
  return 1;
}

int toolchain_dir_has_cmake(const char *folder) { return toolchain_bin_exists(folder, "cmake", nullptr, 0); }

const ToolchainKnownPack *toolchain_known_pack_version(const char *version) {
  if (!version || !version[0]) return nullptr;
  for (size_t i = 0; i < g_settings.known_pack_count; i++) {
    const ToolchainKnownPack &k = g_settings.known_packs[i];
    if (k.version && k.sha256 && std::strcmp(k.version, version) == 0) return &k;
  }
  return nullptr;
}

// Needs three things to agree: the marker that install_bytes writes ("digest version"), a known
// pack with that same pair, and the version in the pack's own JSON file. The pack's files are not
// hashed again here.
int toolchain_pack_is_verified(const char *pack_folder) {
  char path[REBUILD_PACK_PATH_CAP];
  std::string marker, version_json;
  if (!toolchain_path_join(path, sizeof path, pack_folder, TOOLCHAIN_MARKER_NAME) ||
      !read_text_head(path, marker, 255))
    return 0;
  char digest[80] = "", version[80] = "";
  // The widths of 79 leave room for the terminator in the 80-byte buffers. A marker with fewer
  // than two words is refused.
  if (std::sscanf(marker.c_str(), "%79s %79s", digest, version) != 2) return 0;
  bool known = false;
  for (size_t i = 0; i < g_settings.known_pack_count && !known; i++) {
    const ToolchainKnownPack &k = g_settings.known_packs[i];
    known = k.version && std::strcmp(k.version, version) == 0 && hex_equal(k.sha256, digest);
  }
  if (!known) return 0;
  char found[80];
  if (!toolchain_path_join(path, sizeof path, pack_folder, "varnel-toolchain.json") ||
      !read_text_head(path, version_json, 4095) ||
      !json_find_string(version_json.c_str(), "version", found, sizeof found) || std::strcmp(found, version) != 0)
    return 0;
  return 1;
}

// A folder that has bin/cmake counts only when its install was verified.
static int usable_pack(const char *folder) {
  // No message for a folder without bin/cmake: probing passes ordinary parent folders through
  // here, and only something that looks like a pack deserves the warning below.
  if (!toolchain_dir_has_cmake(folder)) return 0;
  if (toolchain_pack_is_verified(folder)) return 1;
  std::fprintf(stderr, "[rebuild] ignoring unverified toolchain pack %s\n", folder);
  return 0;
}

// Accepts the folder itself, then its "latest" and "offline" subfolders, the two names
// toolchain_install uses, then another subfolder. Since readdir has no defined order, which of
// several other packs wins is not fixed.
int toolchain_probe_dir(const char *folder, char *buf, size_t capacity) {
  if (!rebuild_is_dir(folder)) return 0;
  char sub[REBUILD_PACK_PATH_CAP];
  if (usable_pack(folder)) return rebuild_copy_text(buf, capacity, folder) ? 1 : 0;
  for (const char *name : {"latest", "offline"}) {
    if (toolchain_path_join(sub, sizeof sub, folder, name) && usable_pack(sub))
      return rebuild_copy_text(buf, capacity, sub) ? 1 : 0;
  }
  DIR *d = opendir(folder);
  if (!d) return 0;
  int found = 0;
  while (struct dirent *e = readdir(d)) {
    // Skips "." and ".." as well as the ".staging-" folders in which install_bytes builds a pack
    // before it is renamed.
    if (e->d_name[0] == '.') continue;
    if (toolchain_path_join(sub, sizeof sub, folder, e->d_name) && rebuild_is_dir(sub) && usable_pack(sub)) {
      found = rebuild_copy_text(buf, capacity, sub) ? 1 : 0;
      break;
    }
  }
  closedir(d);
  return found;
}

// The first hit wins: the explicit variable, then next to the executable, then the project, then
// the caches in their own order.
int toolchain_find_pack(char *buf, size_t capacity) {
  char path[REBUILD_PACK_PATH_CAP];
  if (const char *dir = environment_text("VARNEL_TOOLCHAIN_DIR"))
    if (toolchain_probe_dir(dir, buf, capacity)) return 1;
  // The check for an empty folder matters, because joining "" with "toolchain" would probe
  // "/toolchain".
  if (g_state.exe_folder[0] && toolchain_path_join(path, sizeof path, g_state.exe_folder, "toolchain") &&
      toolchain_probe_dir(path, buf, capacity))
    return 1;
  if (g_state.project_root[0] && toolchain_path_join(path, sizeof path, g_state.project_root, "toolchain") &&
      toolchain_probe_dir(path, buf, capacity))
    return 1;
  char list[6][REBUILD_PACK_PATH_CAP];
  int n = toolchain_cache_dirs(list, 6);
  for (int i = 0; i < n; i++)
    if (toolchain_probe_dir(list[i], buf, capacity)) return 1;
  return 0;
}

// A folder that is already an element of PATH stays where it is and is not moved to the front.
// This keeps repeated activation from growing PATH.
void env_path_prepend(const char *folder) {
  if (!folder || !folder[0]) return;
  const char *old = std::getenv("PATH");
  std::string current = old ? old : "";
  // Compared element by element: "/opt/x/bin" is not in "/opt/x/bin2".
  size_t start = 0;
  while (start <= current.size()) {
    size_t end = current.find(':', start);
    if (end == std::string::npos) end = current.size();
    if (current.compare(start, end - start, folder) == 0 && end - start == std::strlen(folder)) return;
    start = end + 1;
  }
  std::string next = folder;
  // No colon after the folder when PATH was empty: an empty element means the current directory.
  if (!current.empty()) next += ":" + current;
  setenv("PATH", next.c_str(), 1);
}

void toolchain_activate() {
  g_state.pack_dir[0] = 0;
  if (!toolchain_find_pack(g_state.pack_dir, sizeof g_state.pack_dir)) {
    g_state.pack_dir[0] = 0;
    return;
  }
  const char *pack = g_state.pack_dir;
  char path[REBUILD_PACK_PATH_CAP];
  // Each call puts its folder in front, so the last one is searched first: python, then
  // python/bin, then bin.
  if (toolchain_path_join(path, sizeof path, pack, "bin")) env_path_prepend(path);
  if (toolchain_path_join(path, sizeof path, pack, "python/bin") && rebuild_is_dir(path)) env_path_prepend(path);
  if (toolchain_path_join(path, sizeof path, pack, "python") && rebuild_is_dir(path)) env_path_prepend(path);
  setenv("VARNEL_TOOLCHAIN_DIR", pack, 1);
  if (toolchain_bin_exists(pack, "clang", path, sizeof path)) setenv("CC", path, 1);
  if (toolchain_bin_exists(pack, "clang++", path, sizeof path)) setenv("CXX", path, 1);
  if (toolchain_path_join(path, sizeof path, pack, "deps/lib/cmake/SDL3") && rebuild_is_dir(path)) setenv("SDL3_DIR", path, 1);
  // zlib.h is only the evidence. The second join overwrites path with the deps folder, which is
  // the value exported.
  if (toolchain_path_join(path, sizeof path, pack, "deps/include/zlib.h") && rebuild_is_file(path) &&
      toolchain_path_join(path, sizeof path, pack, "deps"))
    setenv("ZLIB_ROOT", path, 1);
  setenv("PYTHONNOUSERSITE", "1", 1);
}

// Changes the environment as well as the state, since it activates the pack first. Success needs
// CMake, Python and some C compiler; a pack without Python may be completed from PYTHON or PATH.
int toolchain_resolve_tools(char *error, size_t capacity) {
  toolchain_activate();
  g_state.cmake_path[0] = 0;
  g_state.python_path[0] = 0;
  const char *pack = g_state.pack_dir;
  char path[REBUILD_TOOL_PATH_CAP];
  if (pack[0]) {
    toolchain_bin_exists(pack, "cmake", g_state.cmake_path, sizeof g_state.cmake_path);
    for (const char *rel : {"python/bin/python3", "python/python", "python/python3"}) {
      if (toolchain_path_join(path, sizeof path, pack, rel) && rebuild_is_file(path)) {
        rebuild_copy_text(g_state.python_path, sizeof g_state.python_path, path);
        break;
      }
    }
  } else {
    const char *cmake = environment_text("CMAKE");
    // A CMAKE value that is not a regular file is passed over, and PATH is searched instead.
    if (cmake && rebuild_is_file(cmake)) {
      rebuild_copy_text(g_state.cmake_path, sizeof g_state.cmake_path, cmake);
    } else if (platform_find_program("cmake", path, sizeof path)) {
      rebuild_copy_text(g_state.cmake_path, sizeof g_state.cmake_path, path);
    }
    if (!g_state.cmake_path[0]) {
      set_error(error, capacity, "cmake was not found (no toolchain pack, none on PATH).");
      return 0;
    }
  }
  if (!g_state.python_path[0]) {
    const char *python = environment_text("PYTHON");
    if (python && rebuild_is_file(python)) {
      rebuild_copy_text(g_state.python_path, sizeof g_state.python_path, python);
    } else {
      for (const char *name : {"python3", "python"}) {
        if (platform_find_program(name, path, sizeof path)) {
          rebuild_copy_text(g_state.python_path, sizeof g_state.python_path, path);
          break;
        }
      }
    }
    if (!g_state.python_path[0]) {
      set_error(error, capacity, "python3 was not found (no toolchain pack, none on PATH).");
      return 0;
    }
  }
  // Only the existence of a compiler is tested; path is scratch space here and nothing is
  // recorded.
  bool compiler = pack[0] && toolchain_bin_exists(pack, "clang", nullptr, 0);
  for (const char *name : {"cc", "clang", "gcc"}) {
    if (compiler) break;
    compiler = platform_find_program(name, path, sizeof path);
  }
  if (!compiler) {
    set_error(error, capacity, "No C compiler found (toolchain pack incomplete?).");
    return 0;
  }
  return 1;
}

// Not a passive query: it runs the full resolution, with its changes to state and environment, and
// drops the error text.
int toolchain_is_ready() {
  char error[256];
  return toolchain_resolve_tools(error, sizeof error);
}

// A text search, not a parser: it takes the first "key":"value" at any depth and finds nothing if
// there is a space around the colon. An empty value gives 0, while one longer than the buffer is
// cut and still gives 1.
int json_find_string(const char *json, const char *key, char *buf, size_t capacity) {
  if (!buf || capacity == 0) return 0;
  buf[0] = 0;
  if (!json || !key) return 0;
  std::string needle = std::string("\"") + key + "\":\"";
  const char *p = std::strstr(json, needle.c_str());
  if (!p) return 0;
  p += needle.size();
  size_t n = 0;
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  while (*p && *p != '"' && n + 1 < capacity) {
    char c = *p++;
    if (c == '\\') {
      char e = *p;
      if (!e) break;
      p++;
      switch (e) {
        case 'b': c = '\b'; break;
        case 'f': c = '\f'; break;
        case 'n': c = '\n'; break;
        case 'r': c = '\r'; break;
        case 't': c = '\t'; break;
        case 'u': {
          int code = 0;
          bool ok = true;
          for (int i = 0; i < 4; i++) {
            int h = *p ? hex(*p) : -1;
            if (h < 0) {
              ok = false;
              break;
            }
            code = code * 16 + h;
            p++;
          }
          c = ok && code >= 32 && code <= 126 ? (char)code : '?';
          break;
        }
        default: c = e; break;
      }
    }
    buf[n++] = c;
  }
  buf[n] = 0;
  return n > 0 ? 1 : 0;
}

// Compares number by number, so 1.10 is newer than 1.9 and 1.2.1 is newer than 1.2, while 1.2-rc1
// is not newer than 1.2. Returns 0 whenever the order is unclear.
int toolchain_version_newer(const char *local, const char *remote) {
  if (!local || !remote) return 0;
  if (*local == 'v' || *local == 'V') local++;
  if (*remote == 'v' || *remote == 'V') remote++;
  for (;;) {
    // A remote that goes on with more numbers is newer; one that goes on
    // with a suffix cannot be ordered and is not.
    if (!*local || !*remote) return !*local && std::isdigit((unsigned char)*remote) ? 1 : 0;
    // Anything but digits and dots (a pre-release tag, say) cannot be
    // ordered here: not newer.
    if (!std::isdigit((unsigned char)*local) || !std::isdigit((unsigned char)*remote)) return 0;
    unsigned long long a = 0, b = 0;
    while (std::isdigit((unsigned char)*local)) {
      // Stops adding digits once the value has twelve, which rules out overflow; the remaining
      // digits are still consumed.
      if (a < 100000000000ULL) a = a * 10 + (unsigned)(*local - '0');
      local++;
    }
    while (std::isdigit((unsigned char)*remote)) {
      if (b < 100000000000ULL) b = b * 10 + (unsigned)(*remote - '0');
      remote++;
    }
    if (a != b) return b > a ? 1 : 0;
    if (*local == '.') local++;
    if (*remote == '.') remote++;
  }
}
