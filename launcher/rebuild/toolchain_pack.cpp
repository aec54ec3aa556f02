// Fetching and installing the toolchain pack. Nothing is installed that does
// not carry the digest of a known pack: the archive is read once into
// memory, its SHA-256 checked, and only those bytes are extracted, into a
// staging folder of our own that is renamed into place once the pack in it
// checks out.
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <span>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "base/digest.h"
#include "base/input_file.h"
#include "launcher/rebuild/rebuild.h"
#include "mods/zip_reader.h"

namespace fs = std::filesystem;

namespace {

// A pack is far larger than a mod package.
constexpr size_t PACK_MAX_ENTRIES = 65535;
// 6 GiB over the whole archive, given to the zip reader as a limit. The cast keeps the shift out
// of 32-bit int.
constexpr uint64_t PACK_MAX_EXPANDED = (uint64_t)6 << 30;

// The attribute lets the compiler check the arguments against the format, which is parameter 3.
// Text that does not fit is cut, and a null or zero-sized buffer is skipped, so callers may pass
// no buffer at all.
__attribute__((format(printf, 3, 4))) void set_error(char *error, size_t capacity, const char *format, ...) {
  if (!error || capacity == 0) return;
  va_list args;
  va_start(args, format);
  std::vsnprintf(error, capacity, format, args);
  va_end(args);
}

void progress_call(RebuildProgress progress, void *user, float fraction, const char *text) {
  if (progress) progress(user, fraction, text);
}

// The folder part of a path ("." when nothing is left).
std::string parent_of(const char *path) {
  // Examples: "/c/dl/a.zip" gives "/c/dl", "a//b" gives "a", "/a" gives "/", and "a.zip" gives
  // ".". A trailing slash counts as a separator, so "/c/latest/" gives "/c/latest".
  std::string p = path;
  size_t cut = p.find_last_of("/\\");
  if (cut == std::string::npos) return ".";
  while (cut > 0 && (p[cut - 1] == '/' || p[cut - 1] == '\\')) cut--;
  if (cut == 0) return p[0] == '/' ? "/" : ".";
  return p.substr(0, cut);
}

// Returns true only when the size seen at the start was read in full. A file that shrinks
// meanwhile fails, and bytes added later are not read.
bool read_whole(const char *path, uint64_t limit, std::vector<uint8_t> &bytes) {
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  // Tested on the open descriptor, so type and size belong to the very file that is read, and an
  // oversized file is turned away before any memory is reserved for it.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || (uint64_t)st.st_size > limit) {
    close(fd);
    return false;
  }
  bytes.resize((size_t)st.st_size);
  size_t got = 0;
  while (got < bytes.size()) {
    ssize_t n = read(fd, bytes.data() + got, bytes.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += (size_t)n;
  }
  close(fd);
  bytes.resize(got);
  return got == (size_t)st.st_size;
}

// Creates a file and never replaces one: O_EXCL makes an existing name, or a link in its place, an
// error. A second archive entry of the same name therefore fails the extraction. A failed write
// leaves its partial file for the caller to remove.
bool write_new_file(const std::string &path, const uint8_t *data, size_t size, mode_t mode) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) return false;
  size_t done = 0;
  while (done < size) {
    ssize_t n = write(fd, data + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += (size_t)n;
  }
  bool ok = done == size;
  // Some file systems report a failed write only at close, so its result counts too.
  if (close(fd) != 0) ok = false;
  if (ok) chmod(path.c_str(), mode);  // not narrowed by the umask
  return ok;
}

// Creates every folder of `relative` below `root` (which we made ourselves,
// so nothing in it can be a link).
bool make_below(const std::string &root, const std::string &relative) {
  std::string path = root;
  size_t start = 0;
  while (start < relative.size()) {
    size_t end = relative.find('/', start);
    if (end == std::string::npos) end = relative.size();
    // Skips empty elements, so "a//b" and "a/" work like "a/b" and "a".
    if (end > start) {
      path += '/';
      path.append(relative, start, end - start);
      if (mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) return false;
      struct stat st;
      // EEXIST also covers a plain file of that name, left by an earlier entry. lstat tells a real
      // folder from everything else, links included.
      if (lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    }
    start = end + 1;
  }
  return true;
}

// Looks at the folders only, never at the file name, and matches whole elements because of the
// slashes added at both ends. "python/bin/python3" becomes "/python/bin/" and matches;
// "tools/cabin/x" becomes "/tools/cabin/" and does not.
bool folder_has_bin_element(const std::string &name) {
  size_t last = name.rfind('/');
  if (last == std::string::npos) return false;
  std::string folder = "/";
  folder.append(name, 0, last);
  folder += '/';
  return folder.find("/bin/") != std::string::npos;
}

// Writes the archive's entries into `staging`. Links and other special
// entries are refused outright.
bool extract_pack(std::span<const uint8_t> archive, const std::string &staging, char *error, size_t capacity) {
  std::vector<ZipEntry> entries;
  std::string why;
  ZipLimits limits;
  limits.max_entries = PACK_MAX_ENTRIES;
  limits.max_expanded_bytes = PACK_MAX_EXPANDED;
  if (!zip_read_central_directory(archive, entries, why, limits)) {
    set_error(error, capacity, "The toolchain zip is not a usable archive: %s", why.c_str());
    return false;
  }
  std::vector<uint8_t> scratch;
  for (const ZipEntry &entry : entries) {
    const uint32_t type = zip_entry_unix_type(entry);
    // 0100000 is a regular file and 0040000 a folder in Unix mode bits; 0 is let through for
    // entries that carry no Unix type.
    if (type != 0 && type != 0100000 && type != 0040000) {
      set_error(error, capacity, "The toolchain zip holds a link or special file: %s", entry.name.c_str());
      return false;
    }
    std::string name = entry.name;
    if (entry.is_directory) {
      if (!make_below(staging, name)) {
        set_error(error, capacity, "Failed to extract the toolchain zip: %s", entry.name.c_str());
        return false;
      }
      continue;
    }
    // The entry is not marked as a directory, yet its Unix type says folder. The two contradict
    // each other, so the archive is refused rather than one of them believed.
    if (type == 0040000) {
      set_error(error, capacity, "The toolchain zip holds a malformed entry: %s", entry.name.c_str());
      return false;
    }
    std::span<const uint8_t> contents;
    // scratch is reused from entry to entry, so contents has to be written out before the next
    // turn of the loop.
    if (!zip_entry_data(archive, entry, scratch, contents, why)) {
      set_error(error, capacity, "The toolchain zip is damaged: %s", why.c_str());
      return false;
    }
    size_t slash = name.rfind('/');
    // Archives need not list a folder before the files in it, so the parents are made here as
    // well.
    if (slash != std::string::npos && !make_below(staging, name.substr(0, slash))) {
      set_error(error, capacity, "Failed to extract the toolchain zip: %s", entry.name.c_str());
      return false;
    }
    // Programs keep their execute bits in the pack's bin folders; nothing
    // gets set-id or group/world write bits.
    mode_t mode = 0644;
    // Any one of the three execute bits is enough. "bin/cmake" with 0755 stays 0755, while a
    // script with the same bits outside a bin folder becomes 0644.
    if ((zip_entry_unix_mode(entry) & 0111) && folder_has_bin_element(name)) mode = 0755;
    if (!write_new_file(staging + "/" + name, contents.data(), contents.size(), mode)) {
      set_error(error, capacity, "Failed to extract the toolchain zip: %s", entry.name.c_str());
      return false;
    }
  }
  return true;
}

void remove_tree(const std::string &path) {
  // The error_code overload reports failure without throwing, and the result is dropped: cleanup
  // does not change the outcome of an install.
  std::error_code ec;
  fs::remove_all(path, ec);
}

// Moves an installed pack folder out of the way, into `aside`: only a real
// folder (not a link) directly inside `cache`.
bool move_installed_aside(const std::string &cache, const std::string &destination, const std::string &aside,
                          bool *moved) {
  *moved = false;
  // A destination with a trailing slash has an empty leaf and is refused. The test for a leading
  // dot keeps out "..", and hidden folders such as the staging ones.
  std::string leaf = fs::path(destination).filename().string();
  if (fs::path(destination).parent_path().lexically_normal() != fs::path(cache).lexically_normal() ||
      leaf.empty() || leaf[0] == '.')
    return false;
  struct stat st;
  // Nothing there yet is a success with moved left false, the normal case for a first install.
  // lstat is used so that a link is seen as a link and refused below.
  if (lstat(destination.c_str(), &st) != 0) return errno == ENOENT;
  if (!S_ISDIR(st.st_mode)) return false;
  if (rename(destination.c_str(), aside.c_str()) != 0) return false;
  *moved = true;
  return true;
}

// Installs verified archive bytes as `destination`.
bool install_bytes(std::span<const uint8_t> bytes, const ToolchainKnownPack &known, const char *destination,
                   char *error, size_t capacity) {
  const std::string cache = parent_of(destination);
  // The staging folder sits in the same cache folder as the destination, because rename cannot
  // move a folder across file systems.
  std::string templ = cache + "/.staging-XXXXXX";
  // mkdtemp overwrites the X characters in place, so it needs a writable, terminated copy.
  std::vector<char> name(templ.begin(), templ.end());
  name.push_back(0);
  if (!mkdtemp(name.data())) {
    set_error(error, capacity, "Failed to create a staging folder in %s", cache.c_str());
    return false;
  }
  const std::string staging = name.data();
  // The pack goes one level down, which leaves room beside it for the "previous" folder used in
  // the swap.
  const std::string tree = staging + "/pack";
  bool ok = mkdir(tree.c_str(), 0755) == 0 && extract_pack(bytes, tree, error, capacity);
  char pack[REBUILD_PACK_PATH_CAP] = "";
  if (ok && !(toolchain_dir_has_cmake(tree.c_str()) && std::snprintf(pack, sizeof pack, "%s", tree.c_str()) > 0)) {
    // A pack inside one folder of the zip.
    pack[0] = 0;
    std::error_code ec;
    // Reached when bin/cmake is not at the top of the zip. For a zip that holds "name/bin/cmake",
    // pack becomes ".../pack/name", and only that folder is moved into place.
    for (const auto &e : fs::directory_iterator(tree, ec)) {
      std::string sub = e.path().string();
      if (e.path().filename().string()[0] != '.' && e.is_directory() && !e.is_symlink() &&
          toolchain_dir_has_cmake(sub.c_str())) {
        std::snprintf(pack, sizeof pack, "%s", sub.c_str());
        break;
      }
    }
    if (!pack[0]) {
      set_error(error, capacity, "The zip did not contain a " TOOLCHAIN_PACK_NAME " pack (no bin/cmake).");
      ok = false;
    }
  }
  if (ok) {
    std::string version_json;
    std::vector<uint8_t> text;
    char version[80] = "";
    std::string vpath = std::string(pack) + "/varnel-toolchain.json";
    if (read_whole(vpath.c_str(), 4095, text)) version_json.assign(text.begin(), text.end());
    // A missing or oversized version file leaves version_json empty, so it ends up here as a
    // mismatch as well.
    if (!json_find_string(version_json.c_str(), "version", version, sizeof version) ||
        std::strcmp(version, known.version) != 0) {
      set_error(error, capacity, "The toolchain pack's version file does not match its verified release %s.",
                known.version);
      ok = false;
    }
  }
  if (ok) {
    // The line toolchain_pack_is_verified reads back: digest, space, version. It is written only
    // after the version check and before the rename, so a pack appears at its destination already
    // marked. An archive that brings its own marker file fails here, because write_new_file does
    // not overwrite.
    std::string marker = std::string(known.sha256) + " " + known.version + "\n";
    ok = write_new_file(std::string(pack) + "/" TOOLCHAIN_MARKER_NAME, (const uint8_t *)marker.data(), marker.size(),
                        0644);
    if (!ok) set_error(error, capacity, "Failed to mark the toolchain pack in %s", pack);
  }
  const std::string aside = staging + "/previous";
  bool moved = false;
  // A folder cannot be renamed over one that has contents, so the old pack has to leave first. It
  // goes into staging, where it can be put back if the next rename fails.
  if (ok && !move_installed_aside(cache, destination, aside, &moved)) {
    set_error(error, capacity, "Refusing to replace %s (not a pack folder of the cache).", destination);
    ok = false;
  }
  if (ok && rename(pack, destination) != 0) {
    set_error(error, capacity, "Failed to move the toolchain pack into %s", destination);
    if (moved) rename(aside.c_str(), destination);
    ok = false;
  }
  // The staging folder (with the pack it replaced) is ours alone.
  remove_tree(staging);
  return ok;
}

bool verify_bytes(std::span<const uint8_t> bytes, const ToolchainKnownPack **known, char *error,
                  size_t capacity) {
  *known = toolchain_known_pack_for(bytes.data(), bytes.size());
  if (*known) return true;
  set_error(error, capacity,
            "The downloaded toolchain failed verification (its SHA-256 is not that of a known " TOOLCHAIN_PACK_NAME
            " release); it was not installed.");
  return false;
}

bool https_address(const char *address) { return address && std::strncmp(address, "https://", 8) == 0; }

// One curl transfer with its limits; 1 when it ran and ended with 0.
int curl_fetch(const char *address, const char *destination, int connect_seconds, int max_seconds, int retries,
               uint64_t max_bytes, int *exit_code) {
  const ToolchainSettings *s = toolchain_settings();
  // Large enough for the longest values: 11 characters for an int, 20 digits for a 64-bit number,
  // plus the terminator. argv points into these buffers, so they must last until the command has
  // ended.
  char connect[16], max_time[16], retry[16], stall[16], filesize[24];
  std::snprintf(connect, sizeof connect, "%d", connect_seconds);
  std::snprintf(max_time, sizeof max_time, "%d", max_seconds);
  std::snprintf(retry, sizeof retry, "%d", retries);
  std::snprintf(stall, sizeof stall, "%d", s->stall_seconds);
  std::snprintf(filesize, sizeof filesize, "%llu", (unsigned long long)max_bytes);
  // -q first: no ~/.curlrc may change what this command does.
  const char *argv[] = {"curl", "-q", "--proto", "=https", "--proto-redir", "=https", "-fsSL", "--retry", retry,
                        "--retry-delay", "2", "--connect-timeout", connect, "--max-time", max_time, "--speed-limit",
                        "1", "--speed-time", stall, "--max-filesize", filesize, "-o", destination, address, nullptr};
  int code = 1;
  // A command that could not be run is reported as exit code 1, so callers have a number for their
  // message either way.
  if (!run_hidden_command(argv, &code)) {
    *exit_code = 1;
    return 0;
  }
  *exit_code = code;
  return code == 0;
}

}  // namespace

// Finds the pack by content alone; the file name and the address play no part. Returns null when
// no row matches, and an empty table matches nothing.
const ToolchainKnownPack *toolchain_known_pack_for(const uint8_t *bytes, size_t size) {
  uint8_t digest[32];
  digest_sha256(bytes, size, digest);
  char hex[65];
  digest_hex(digest, 32, hex);
  const ToolchainSettings *s = toolchain_settings();
  for (size_t i = 0; i < s->known_pack_count; i++) {
    const ToolchainKnownPack &k = s->known_packs[i];
    // Rows without a version or a full 64-character digest are skipped, so callers may use both
    // fields of the result unchecked, and the loop below stays within the string.
    if (!k.version || !k.sha256 || std::strlen(k.sha256) != 64) continue;
    bool same = true;
    for (int j = 0; j < 64 && same; j++) same = (char)std::tolower((unsigned char)k.sha256[j]) == hex[j];
    if (same) return &k;
  }
  return nullptr;
}

int toolchain_download(const char *address, const char *destination, char *error, size_t capacity) {
  const ToolchainSettings *s = toolchain_settings();
  std::string parent = parent_of(destination);
  // make_dirs silently does nothing for a path this long, so the case is reported here.
  if (parent.size() >= REBUILD_PACK_PATH_CAP) {
    set_error(error, capacity, "Bad download destination.");
    return 0;
  }
  if (!https_address(address)) {
    set_error(error, capacity, "Refusing to download the toolchain from a non-https address.");
    return 0;
  }
  make_dirs(parent.c_str());
  // An old file must not remain: the final check only asks whether a file exists, and a leftover
  // would pass for the new download.
  unlink(destination);
  int code = 1;
  if (!curl_fetch(address, destination, s->pack_connect_seconds, s->pack_max_seconds, s->pack_retries,
                  s->pack_max_bytes, &code)) {
    unlink(destination);
    set_error(error, capacity,
              "Toolchain download failed (curl exit %lu). Check your network, or pick a " TOOLCHAIN_PACK_NAME
              " zip you downloaded.",
              (unsigned long)code);
    return 0;
  }
  return rebuild_is_file(destination) ? 1 : 0;
}

static int unpack_checked(const char *zip_path, const char *destination, bool delete_zip, char *error,
                          size_t capacity) {
  std::vector<uint8_t> bytes;
  if (!rebuild_is_file(zip_path)) {
    set_error(error, capacity, "Toolchain zip not found: %s", zip_path);
    return 0;
  }
  bool read = read_whole(zip_path, toolchain_settings()->pack_max_bytes, bytes);
  // The bytes are in memory by now and the file is not needed again. Removing it here, before the
  // checks, means that no outcome leaves a large download behind.
  if (delete_zip) unlink(zip_path);
  if (!read) {
    set_error(error, capacity, "Failed to read the toolchain zip: %s", zip_path);
    return 0;
  }
  const ToolchainKnownPack *known = nullptr;
  // Has to come before install_bytes, which extracts whatever it is given and takes the expected
  // version and digest from known.
  if (!verify_bytes(bytes, &known, error, capacity)) return 0;
  return install_bytes(bytes, *known, destination, error, capacity) ? 1 : 0;
}

// Keeps the zip, which belongs to the user here, unlike the download that toolchain_install has
// deleted.
int toolchain_unpack(const char *zip_path, const char *destination, char *error, size_t capacity) {
  return unpack_checked(zip_path, destination, false, error, capacity);
}

// Mode 2 always installs; other modes return at once when the tools already resolve, even if a zip
// was given and without a progress call. After that a zip takes precedence over the mode. Without
// one, mode 0 fails with advice and the rest download. Zips go to "offline" and downloads to
// "latest", so neither replaces the other.
int toolchain_install(int mode, const char *zip_path, char *error, int capacity, RebuildProgress progress,
                      void *user) {
  size_t cap = capacity > 0 ? (size_t)capacity : 0;
  char resolve_error[256] = "";
  if (mode != 2 && toolchain_resolve_tools(resolve_error, sizeof resolve_error)) return 1;
  char cache[REBUILD_PACK_PATH_CAP];
  if (!toolchain_writable_cache(cache, sizeof cache)) {
    set_error(error, cap, "No writable toolchain cache (set VARNEL_TOOLCHAIN_CACHE).");
    return 0;
  }
  char dest[REBUILD_PACK_PATH_CAP];
  if (zip_path && zip_path[0]) {
    progress_call(progress, user, 0.05f, "Installing toolchain from zip\xE2\x80\xA6");
    if (!toolchain_path_join(dest, sizeof dest, cache, "offline") || !toolchain_unpack(zip_path, dest, error, cap))
      return 0;
  } else if (mode == 0) {
    if (error && cap)
      std::snprintf(error, cap,
                    "No portable toolchain found. Enable download, pick a " TOOLCHAIN_PACK_NAME
                    " zip, or set VARNEL_TOOLCHAIN_DIR. (%s)",
                    resolve_error);
    return 0;
  } else {
    progress_call(progress, user, 0.05f,
                  mode == 2 ? "Downloading toolchain update\xE2\x80\xA6"
                            : "Downloading portable cmake/clang (this is large; one time per machine)\xE2\x80\xA6");
    char zip[REBUILD_PACK_PATH_CAP];
    // The zip is kept in "dl" inside the cache, apart from the pack folders.
    if (!toolchain_path_join(zip, sizeof zip, cache, "dl/" TOOLCHAIN_ASSET_NAME) ||
        !toolchain_path_join(dest, sizeof dest, cache, "latest")) {
      set_error(error, cap, "Bad download destination.");
      return 0;
    }
    if (!toolchain_download(toolchain_settings()->asset_url, zip, error, cap)) return 0;
    progress_call(progress, user, 0.70f, "Unpacking toolchain\xE2\x80\xA6");
    if (!unpack_checked(zip, dest, true, error, cap)) return 0;
  }
  progress_call(progress, user, 0.95f, "Checking toolchain\xE2\x80\xA6");
  // Runs the search again, because the state and environment from the first attempt know nothing
  // of the new pack. Being unpacked is not enough: Python and a compiler must be found too.
  if (!toolchain_resolve_tools(resolve_error, sizeof resolve_error)) {
    if (error && cap) std::snprintf(error, cap, "Toolchain installed but unusable: %s", resolve_error);
    return 0;
  }
  progress_call(progress, user, 1.0f, "Toolchain ready");
  return 1;
}

// Returns 1 only for a newer release that could also be installed. On 0 the buffers may still hold
// what was learned so far, such as the local version when the transfer failed, so the return value
// decides, not the text.
int toolchain_check_update(char *local_version, int local_capacity, char *remote_version, int remote_capacity) {
  // Both are emptied before the arguments are checked, so a usable buffer never keeps old text
  // when the other one is bad.
  if (local_version && local_capacity > 0) local_version[0] = 0;
  if (remote_version && remote_capacity > 0) remote_version[0] = 0;
  if (!local_version || local_capacity <= 0 || !remote_version || remote_capacity <= 0) return 0;
  // Sets pack_dir, and with it the environment, so even a check for updates changes the process.
  // Without a pack there is no local version to compare, and the check ends.
  toolchain_activate();
  const RebuildState *st = rebuild_state();
  if (!st->pack_dir[0]) return 0;
  char path[REBUILD_PACK_PATH_CAP];
  std::vector<uint8_t> text;
  if (!toolchain_path_join(path, sizeof path, st->pack_dir, "varnel-toolchain.json")) return 0;
  FILE *f = input_file_fopen(path, kInputTextCap);
  if (!f) return 0;
  char head[4096];
  size_t n = std::fread(head, 1, sizeof head - 1, f);
  std::fclose(f);
  head[n] = 0;
  if (!json_find_string(head, "version", local_version, (size_t)local_capacity)) return 0;
  char cache[REBUILD_PACK_PATH_CAP], meta[REBUILD_PACK_PATH_CAP];
  if (!toolchain_writable_cache(cache, sizeof cache) || !toolchain_path_join(path, sizeof path, cache, "dl") ||
      !toolchain_path_join(meta, sizeof meta, cache, "dl/latest.json"))
    return 0;
  make_dirs(path);
  const ToolchainSettings *s = toolchain_settings();
  if (!https_address(s->metadata_url)) return 0;
  // As with the pack, a leftover file must not be read as the answer to this request.
  unlink(meta);
  int code = 1;
  // No retries and the short metadata limits: a failed check just reports no update.
  if (!curl_fetch(s->metadata_url, meta, s->metadata_connect_seconds, s->metadata_max_seconds, 0,
                  s->metadata_max_bytes, &code)) {
    unlink(meta);
    return 0;
  }
  char doc[8192];
  f = input_file_fopen(meta, kInputTextCap);
  n = 0;
  if (f) {
    n = std::fread(doc, 1, sizeof doc - 1, f);
    std::fclose(f);
  }
  // If the file could not be opened, n is 0 and doc is an empty string, so the search below fails
  // cleanly. Only the first 8191 bytes are searched for the tag.
  doc[n] = 0;
  unlink(meta);
  if (!json_find_string(doc, "tag_name", remote_version, (size_t)remote_capacity)) return 0;
  if (!toolchain_version_newer(local_version, remote_version)) return 0;
  // Only a release this program can verify is offered.
  const char *remote = remote_version;
  // A tag may carry a "v" that the table lacks: "v1.4" is looked up as it stands, then as "1.4".
  if (!toolchain_known_pack_version(remote) &&
      !((remote[0] == 'v' || remote[0] == 'V') && toolchain_known_pack_version(remote + 1)))
    return 0;
  return 1;
}
