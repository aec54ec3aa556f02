// The mods start-up as the host runs it (snes_mod_runtime_initialize_c:
// the catalogue scan, the state file, the plan and the variant export) over
// a mods root made from the input, with special files among the packages.
// The input is parts separated by "\n%%%%\n":
//   - the first is state.toml; a first line "@dir", "@dangling", "@null",
//     "@zero", "@fifo", "@socket" or "@none" makes state.toml a folder, a
//     dangling link, a link to /dev/null, a link to /dev/zero, a FIFO that a
//     writer feeds the rest of the part, a socket, or leaves it out;
//   - each later part (at most 6) is a first line "<kind> <id>/<version>"
//     and a manifest text. Without a folder name the manifest's own id and
//     version name the folders. The kind: 'm' manifest.toml holds the text;
//     'd' it is a folder; 'l' a dangling link; 'n' a link to /dev/null;
//     'z' a link to /dev/zero (no end); 'f' a FIFO fed the text; 's' a
//     socket; 'e' the version folder has no manifest; 'L' the version
//     folder is a link loop; 'o' the version folder is a link to a folder
//     outside the root that holds the text; 'p' the package folder is a
//     plain file.
// The start-up ends, with mods on or with a message; what it lists has folder
// names matching its manifests, every folder it left out lies in the
// packages folder, and the launcher's lists can be walked. When state.toml
// is a plain file (or absent), the state written back reads into the same
// catalogue and the same selected versions.
// fuzz-options: -max_len=8192
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "fuzz/launcher_scratch.h"
#include "fuzz/mods_catalogue.h"
#include "mods/manifest.h"
#include "mods/mod_runtime.h"
#include "mods/mod_runtime_state.h"
#include "mods/package_model.h"
#include "mods/provider.h"
#include "mods/state_file.h"

namespace fs = std::filesystem;

namespace {

const char *const kGame = "game";
const std::string kSha(64, 'a');

// The longest folder name made from the input.
constexpr size_t kNameMax = 24;

// The first string value of `key` at the top of a manifest text.
std::string manifest_string(const std::string &text, const char *key) {
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    const std::string line = toml_trim(std::string_view(text).substr(at, end - at));
    at = end + 1;
    if (!line.empty() && line[0] == '[') break;
    const size_t eq = line.find('=');
    if (eq == std::string::npos || toml_trim(std::string_view(line).substr(0, eq)) != key) continue;
    std::string value;
    if (toml_parse_string(toml_trim(std::string_view(line).substr(eq + 1)), value)) return value;
  }
  return {};
}

// A FIFO that a writer thread feeds once: it blocks until a reader opens
// the FIFO, writes the text and closes. release_fifos() frees a writer that
// no reader came to, so every thread ends.
struct Fifo {
  fs::path path;
  std::string text;
  std::thread writer;
};
std::vector<Fifo *> g_fifos;

void feed(Fifo *f) {
  const int fd = open(f->path.c_str(), O_WRONLY);
  if (fd < 0) return;
  size_t done = 0;
  while (done < f->text.size()) {
    const ssize_t n = write(fd, f->text.data() + done, f->text.size() - done);
    if (n <= 0) break;
    done += (size_t)n;
  }
  close(fd);
}

void make_fifo(const fs::path &path, const std::string &text) {
  if (mkfifo(path.c_str(), 0644) != 0) return;
  // Within one pipe buffer, so that a writer released by release_fifos()
  // never waits for a reader that is gone.
  Fifo *f = new Fifo{path, text.substr(0, 4096), {}};
  g_fifos.push_back(f);
}

void arm_fifos() {
  for (Fifo *f : g_fifos) f->writer = std::thread(feed, f);
}

void release_fifos() {
  for (Fifo *f : g_fifos) {
    // A reader end of our own wakes a writer still waiting in open().
    const int fd = open(f->path.c_str(), O_RDONLY | O_NONBLOCK);
    if (f->writer.joinable()) f->writer.join();
    if (fd >= 0) close(fd);
  }
}

void drop_fifos() {
  for (Fifo *f : g_fifos) delete f;
  g_fifos.clear();
}

void make_socket(const fs::path &path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string p = path.string();
  if (p.size() >= sizeof addr.sun_path) return;
  std::memcpy(addr.sun_path, p.c_str(), p.size() + 1);
  const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  if (fd < 0) return;
  bind(fd, reinterpret_cast<const sockaddr *>(&addr), sizeof addr);
  close(fd);
}

// Puts a special or plain file at `path` by kind; false for an unknown kind.
bool make_file(char kind, const fs::path &path, const std::string &text, const fs::path &scratch) {
  std::error_code ec;
  switch (kind) {
    case 'm':
      fuzz::write_file(path.string(), text.data(), text.size());
      return true;
    case 'd':
      fs::create_directories(path, ec);
      return true;
    case 'l':
      fs::create_symlink(scratch / "nowhere", path, ec);
      return true;
    case 'n':
      fs::create_symlink("/dev/null", path, ec);
      return true;
    case 'z':
      fs::create_symlink("/dev/zero", path, ec);
      return true;
    case 'f':
      make_fifo(path, text);
      return true;
    case 's':
      make_socket(path);
      return true;
    default:
      return false;
  }
}

struct Outcome {
  int active = 0;
  std::map<std::string, std::vector<std::string>> catalogue;
  std::map<std::string, std::string> selected;
};

Outcome start_up(const fs::path &root, const fs::path &packages) {
  arm_fifos();
  Outcome o;
  o.active = snes_mod_runtime_initialize_c(root.c_str(), kGame, kSha.c_str());
  release_fifos();
  ModRuntime &rt = mod_runtime_instance();
  if (o.active != (rt.active ? 1 : 0)) __builtin_trap();
  if (!o.active) {
    if (rt.last_error.empty()) __builtin_trap();
    return o;
  }
  o.catalogue = fuzz::checked_catalogue(rt);
  for (const auto &[folder, reason] : rt.skipped_packages) {
    if (reason.empty()) __builtin_trap();
    const fs::path rel = fs::path(folder).lexically_relative(packages);
    if (rel.empty() || *rel.begin() == "..") __builtin_trap();
  }
  for (const auto &entry : rt.catalog)
    if (const PackageManifest *m = mod_runtime_selected_manifest(entry.first)) o.selected[entry.first] = m->version;

  // The launcher's lists.
  const ProviderOps *ops = snes_mod_runtime_launcher_provider_c();
  if (!ops) __builtin_trap();
  const int32_t packages_listed = ops->package_count(ops->context);
  for (int32_t i = 0; i < packages_listed; i++) {
    ProviderPackageInfo info;
    if (!ops->package_get(ops->context, i, &info)) __builtin_trap();
    const int32_t versions = ops->version_count(ops->context, info.id);
    for (int32_t v = 0; v < versions; v++) {
      ProviderVersionInfo vi;
      ops->version_get(ops->context, info.id, v, &vi);
    }
  }
  const int32_t features = ops->feature_count(ops->context);
  for (int32_t i = 0; i < features; i++) {
    ProviderFeatureInfo info;
    if (!ops->feature_get(ops->context, i, &info)) __builtin_trap();
  }
  return o;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzz::quiet_stdio();
  static bool pipes_quiet = (signal(SIGPIPE, SIG_IGN), true);
  (void)pipes_quiet;
  LauncherScratch scratch("startup");
  const fs::path root = scratch.dir / "mods";
  const fs::path packages = root / "packages";
  std::error_code ec;
  fs::create_directories(packages, ec);

  std::string rest(reinterpret_cast<const char *>(data), size);

  // state.toml.
  bool plain_state = true;
  {
    std::string text = fuzz::next_part(rest);
    const fs::path state = root / "state.toml";
    std::string head = text.substr(0, text.find('\n'));
    const std::string body = head.size() < text.size() ? text.substr(head.size() + 1) : std::string();
    static const std::map<std::string, char> kinds = {{"@dir", 'd'},  {"@dangling", 'l'}, {"@null", 'n'},
                                                      {"@zero", 'z'}, {"@fifo", 'f'},     {"@socket", 's'}};
    auto kind = kinds.find(head);
    if (kind != kinds.end()) {
      make_file(kind->second, state, body, scratch.dir);
      plain_state = false;
    } else if (head != "@none") {
      fuzz::write_file(state.string(), text.data(), text.size());
    }
  }

  // The packages.
  for (int part = 0; part < 6 && !rest.empty(); part++) {
    const std::string text = fuzz::next_part(rest);
    const size_t nl = text.find('\n');
    const std::string head = text.substr(0, nl);
    const std::string body = nl == std::string::npos ? std::string() : text.substr(nl + 1);
    const char kind = head.empty() ? 'm' : head[0];
    const std::string name = head.size() > 2 ? head.substr(2) : std::string();
    std::string id, version;
    const size_t slash = name.find('/');
    if (!name.empty()) {
      id = fuzz::clean_element(name.substr(0, slash), kNameMax);
      version =
          fuzz::clean_element(slash == std::string::npos ? std::string("1.0.0") : name.substr(slash + 1), kNameMax);
    } else {
      id = manifest_string(body, "id");
      version = manifest_string(body, "version");
      if (!mod_id_is_valid(id) || id.size() > kNameMax) id = fuzz::clean_element(id, kNameMax);
      if (!mod_version_is_valid(version) || version.size() > kNameMax) version = fuzz::clean_element(version, kNameMax);
    }
    const fs::path package = packages / id;
    const fs::path folder = package / version;
    if (kind == 'p') {
      if (!fs::exists(fs::symlink_status(package, ec))) fuzz::write_file(package.string(), body.data(), body.size());
      continue;
    }
    fs::create_directories(package, ec);
    if (ec || fs::exists(fs::symlink_status(folder, ec))) continue;
    if (kind == 'L') {
      fs::create_directory_symlink(version, folder, ec);
      continue;
    }
    if (kind == 'o') {
      const fs::path outside = scratch.dir / ("outside" + std::to_string(part));
      fs::create_directories(outside, ec);
      fuzz::write_file((outside / "manifest.toml").string(), body.data(), body.size());
      fs::create_directory_symlink(outside, folder, ec);
      continue;
    }
    fs::create_directories(folder, ec);
    if (ec || kind == 'e') continue;
    if (!make_file(kind, folder / "manifest.toml", body, scratch.dir))
      fuzz::write_file((folder / "manifest.toml").string(), body.data(), body.size());
  }

  const Outcome first = start_up(root, packages);
  if (first.active && plain_state) {
    std::string error;
    if (mod_state_write(&error)) {
      const Outcome again = start_up(root, packages);
      if (!again.active || again.catalogue != first.catalogue || again.selected != first.selected) __builtin_trap();
    }
  }
  mod_runtime_reset(mod_runtime_instance());
  drop_fifos();
  return 0;
}
