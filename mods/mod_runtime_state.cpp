/*
 * Finds the installed mod packages on disk and answers which version, features and option values
 * are in force. Initialization resets the record, checks the target identity, scans the catalogue,
 * reads the saved state, resolves a plan and exports the variants; only then is the runtime marked
 * active. The lookups join the catalogue with the user's selections and return pointers into the
 * catalogue, which a rescan makes invalid. The record and the registries are function-local
 * statics, so they exist from their first use, whatever the order of static initialization.
 */
#include "mods/mod_runtime_state.h"

#include <cstdio>
#include <system_error>

#include "base/cart_image.h"
#include "base/digest.h"
#include "mods/coverage/coverage.h"
#include "mods/manifest.h"
#include "mods/mod_commit.h"
#include "mods/plan_resolver.h"
#include "mods/state_file.h"
#include "mods/zip_reader.h"

namespace fs = std::filesystem;

namespace {

// A path whose examination found nothing there: absent, a missing folder on
// the way, or a folder on the way that is a file. Any other failure lands in
// `ec`.
bool examine(const fs::path &path, fs::file_status &status, std::error_code &ec) {
  // Links are followed here, so a link to a folder counts as a folder and a link to a missing
  // target counts as nothing there.
  status = fs::status(path, ec);
  if (!ec) return status.type() != fs::file_type::not_found;
  // A missing path may also set an error code. Clearing it lets callers read a set `ec` as a real
  // failure, such as denied access.
  if (ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory ||
      ec == std::errc::filename_too_long || ec == std::errc::invalid_argument)
    ec.clear();
  return false;
}

// The reason for leaving out a name that examine() found nothing at, when
// it is a link that leads nowhere; empty when nothing stands there at all.
std::string dangling_link(const fs::path &path, const char *what) {
  // symlink_status looks at the link itself, where examine() looked at its target. When the target
  // cannot be read, the reason just leaves it out.
  std::error_code ec;
  if (!fs::is_symlink(fs::symlink_status(path, ec)) || ec) return {};
  const fs::path target = fs::read_symlink(path, ec);
  return std::string(what) + " is a dangling link" + (ec ? std::string() : " to " + target.string());
}

// What stands where a package folder should, in words.
std::string not_a_folder(fs::file_type type) {
  switch (type) {
    case fs::file_type::regular: return "a plain file, not a folder";
    case fs::file_type::fifo: return "a FIFO, not a folder";
    case fs::file_type::socket: return "a socket, not a folder";
    case fs::file_type::block:
    case fs::file_type::character: return "a device, not a folder";
    default: return "not a folder";
  }
}

// Notes a folder the scan leaves out; the log names it the first time.
void skip_folder(const ModRuntime &rt, std::map<std::string, std::string> &skipped, const fs::path &folder,
                 std::string reason) {
  // Compared with the record of the last completed scan while the note goes into the new one,
  // which replaces it only when the scan succeeds. A reset empties the record, so every skipped
  // folder is logged again after it.
  const std::string key = folder.string();
  auto before = rt.skipped_packages.find(key);
  if (before == rt.skipped_packages.end() || before->second != reason)
    std::fprintf(stderr, "mods: package folder %s skipped: %s\n", key.c_str(), reason.c_str());
  skipped[key] = std::move(reason);
}

// Builds in memory the manifest of the built-in diagnostics package. Its only target is the game
// and ROM digest the runtime was started with, and it has no package folder on disk.
PackageManifest coverage_package(const ModRuntime &rt) {
  PackageManifest m;
  m.engine_owned = true;
  m.format_version = 1;
  m.id = kModCoveragePackageId;
  m.version = "1.0.0";
  m.name = "Developer diagnostics";
  m.author = "quillmoor";
  m.description = "Local diagnostics shared by every SNES game.";
  m.targets.push_back(PackageTarget{rt.game_id, rt.rom_sha256});
  PackageFeature f;
  f.id = "capture";
  f.name = "Coverage Capture";
  f.group = "Developer";
  f.description =
      "Record interpreted code and AOT candidates to local files. Checkpoints are saved automatically during play "
      "and on exit.";
  f.default_enabled = false;
  f.presentation_only = false;
  m.features.push_back(std::move(f));
  return m;
}

// The version folders of one package folder, each examined for its manifest;
// what cannot be taken is skipped. A package folder whose listing fails is
// skipped whole.
void scan_package(ModRuntime &rt, const fs::path &package_dir,
                  std::map<std::string, std::map<std::string, PackageManifest>> &catalog,
                  std::map<std::string, std::string> &skipped) {
  std::error_code ec;
  fs::directory_iterator it(package_dir, ec);
  if (ec) return skip_folder(rt, skipped, package_dir, "cannot scan mods directory: " + ec.message());
  // Collected apart from the catalogue until the listing is complete, so a listing that breaks off
  // halfway adds none of the package's versions instead of some of them.
  std::vector<PackageManifest> found;
  // A failed increment turns the iterator into the end iterator, so the loop stops and the error
  // is seen by the check after it.
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::path version_dir = it->path();
    fs::file_status st;
    // A plain file beside the version folders is passed over without a note; only a failed
    // examination or a dangling link is recorded.
    if (!examine(version_dir, st, ec) || st.type() != fs::file_type::directory) {
      if (ec) {
        skip_folder(rt, skipped, version_dir, "cannot examine folder: " + ec.message());
      } else if (std::string why = dangling_link(version_dir, "the folder"); !why.empty()) {
        skip_folder(rt, skipped, version_dir, std::move(why));
      }
      ec.clear();
      continue;
    }
    const fs::path manifest_path = version_dir / "manifest.toml";
    if (!examine(manifest_path, st, ec) || st.type() == fs::file_type::directory) {
      if (ec) {
        skip_folder(rt, skipped, version_dir, "cannot examine manifest: " + ec.message());
      } else if (st.type() == fs::file_type::directory) {
        skip_folder(rt, skipped, version_dir, "manifest.toml is a folder");
      } else {
        std::string why = dangling_link(manifest_path, "manifest.toml");
        skip_folder(rt, skipped, version_dir, why.empty() ? "no manifest.toml" : std::move(why));
      }
      ec.clear();
      continue;
    }
    PackageManifest manifest;
    std::string reason;
    if (!mod_manifest_parse(manifest_path, manifest, reason)) {
      skip_folder(rt, skipped, version_dir, std::move(reason));
      continue;
    }
    // The folders must be named exactly <id>/<version>, so a manifest with id "a.b" and version
    // "1.2" is taken only from packages/a.b/1.2. Two folders therefore cannot claim the same
    // catalogue entry.
    if (package_dir.filename().string() != manifest.id || version_dir.filename().string() != manifest.version) {
      skip_folder(rt, skipped, version_dir, "package directory does not match manifest: " + manifest_path.string());
      continue;
    }
    // The id is reserved for the built-in package that the scan adds itself; a package on disk may
    // not take its place.
    if (manifest.id == kModCoveragePackageId) {
      skip_folder(rt, skipped, version_dir, kModEngineOwnedMessage);
      continue;
    }
    manifest.folder = version_dir;
    found.push_back(std::move(manifest));
  }
  if (ec) return skip_folder(rt, skipped, package_dir, "cannot list mods directory: " + ec.message());
  for (PackageManifest &manifest : found) {
    std::string id = manifest.id, version = manifest.version;
    catalog[id][version] = std::move(manifest);
  }
}

}  // namespace

ModRuntime &mod_runtime_instance() {
  static ModRuntime runtime;
  return runtime;
}

// Also drops the selections, both plans and the last error. The ROM catalogue and the plugin and
// hook registries live outside the record and survive.
void mod_runtime_reset(ModRuntime &rt) { rt = ModRuntime{}; }

bool mod_runtime_fail(std::string_view message, std::string *error) {
  ModRuntime &rt = mod_runtime_instance();
  rt.last_error.assign(message);
  if (error && error != &rt.last_error) *error = rt.last_error;
  return false;
}

bool mod_runtime_initialize(const fs::path &mods_root, std::string_view game_id, std::string_view rom_sha256,
                            std::string *error) {
  ModRuntime &rt = mod_runtime_instance();
  mod_runtime_reset(rt);
  rt.mods_root = mods_root;
  rt.game_id.assign(game_id);
  rt.rom_sha256.assign(rom_sha256);
  // The digest must be 64 lower-case hex digits; upper-case ones are refused. The reset has
  // already happened, so a refused start leaves the runtime inactive and its catalogue empty.
  if (rt.game_id.empty() || !sha256_hex_is_valid(rt.rom_sha256))
    return mod_runtime_fail("invalid SNES mod target identity", error);
  // Both steps write their reason straight into the runtime's own text, which is then copied for
  // the caller.
  if (!mod_runtime_scan_catalog(&rt.last_error) || !mod_state_read(&rt.last_error)) {
    if (error && error != &rt.last_error) *error = rt.last_error;
    return false;
  }
  // Resolved only now because the plan is worked out from the catalogue and selections filled in
  // just above.
  rt.current_plan = mod_plan_resolve(rt);
  mod_runtime_export_variants();
  rt.active = true;
  rt.last_error.clear();
  return true;
}

bool mod_runtime_scan_catalog(std::string *error) {
  ModRuntime &rt = mod_runtime_instance();
  // Emptied at once, so a failed scan leaves no stale packages behind; manifest pointers handed
  // out earlier are invalid from here on.
  rt.catalog.clear();
  const fs::path packages = rt.mods_root / "packages";
  std::error_code ec;
  fs::create_directories(packages, ec);
  if (ec) return mod_runtime_fail("cannot create mods directory: " + ec.message(), error);
  fs::directory_iterator it(packages, ec);
  if (ec) return mod_runtime_fail("cannot scan mods directory: " + ec.message(), error);
  // The scan fills local maps and moves them into the runtime only after the whole listing
  // succeeded.
  std::map<std::string, std::map<std::string, PackageManifest>> catalog;
  std::map<std::string, std::string> skipped;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    // Raised instead of returned, so a caller outside mod_guarded must be ready to catch it.
    if (ec) throw fs::filesystem_error("cannot list mods directory", packages, ec);
    fs::file_status st;
    if (!examine(it->path(), st, ec) || st.type() != fs::file_type::directory) {
      // A status of none is handled like not_found, since examine() also clears errors such as an
      // overlong name, for which the type need not be not_found.
      if (ec) {
        skip_folder(rt, skipped, it->path(), "cannot examine folder: " + ec.message());
      } else if (st.type() != fs::file_type::not_found && st.type() != fs::file_type::none) {
        // A file, a FIFO, a socket (or a link to one): no package, and said so.
        skip_folder(rt, skipped, it->path(), not_a_folder(st.type()));
      } else if (std::string why = dangling_link(it->path(), "the folder"); !why.empty()) {
        skip_folder(rt, skipped, it->path(), std::move(why));
      }
      ec.clear();
      continue;
    }
    scan_package(rt, it->path(), catalog, skipped);
  }
  if (ec) throw fs::filesystem_error("cannot list mods directory", packages, ec);
  // Added after the scan, so the catalogue holds this package even when nothing is installed.
  PackageManifest coverage = coverage_package(rt);
  catalog[coverage.id][coverage.version] = std::move(coverage);
  rt.catalog = std::move(catalog);
  rt.skipped_packages = std::move(skipped);
  return true;
}

const PackageManifest *mod_runtime_selected_manifest(std::string_view package_id) {
  ModRuntime &rt = mod_runtime_instance();
  auto pkg = rt.catalog.find(std::string(package_id));
  if (pkg == rt.catalog.end() || pkg->second.empty()) return nullptr;
  auto st = rt.package_states.find(pkg->first);
  // A chosen version that is no longer installed is no failure: the lookup falls through to the
  // default below and leaves the saved choice as it is.
  if (st != rt.package_states.end() && !st->second.version.empty()) {
    auto v = pkg->second.find(st->second.version);
    if (v != pkg->second.end()) return &v->second;
  }
  // The last version in the map's text order, not in numeric order: of "1.10.0" and "1.9.0" this
  // gives "1.9.0".
  return &pkg->second.rbegin()->second;
}

// One manifest for each package, in id order, in the version selected for it.
std::vector<const PackageManifest *> mod_runtime_list_packages() {
  std::vector<const PackageManifest *> out;
  for (const auto &entry : mod_runtime_instance().catalog)
    if (const PackageManifest *m = mod_runtime_selected_manifest(entry.first)) out.push_back(m);
  return out;
}

std::vector<const PackageManifest *> mod_runtime_visible_packages() {
  std::vector<const PackageManifest *> out = mod_runtime_list_packages();
  // The engine-owned package is listed while it is exposed or while capture is running; otherwise
  // it is taken out.
  if (coverage_package_exposed() || coverage_capture_enabled()) return out;
  std::erase_if(out, [](const PackageManifest *m) { return m->engine_owned; });
  return out;
}

std::vector<ModFeatureRef> mod_runtime_list_features() {
  std::vector<ModFeatureRef> out;
  for (const PackageManifest *m : mod_runtime_list_packages())
    for (const PackageFeature &f : m->features) out.push_back(ModFeatureRef{m, &f});
  return out;
}

// The first call pins the manifest's version in the state, so that version stays selected while it
// is installed, even when another one is added later.
PackageState &mod_runtime_package_state(const PackageManifest &manifest) {
  PackageState &st = mod_runtime_instance().package_states[manifest.id];
  if (st.version.empty()) st.version = manifest.version;
  return st;
}

FeatureState &mod_runtime_feature_state(const PackageManifest &manifest, const PackageFeature &feature) {
  return mod_runtime_package_state(manifest).features[feature.id];
}

// More than a query: it creates a missing state and, without an explicit choice, overwrites the
// stored flag with the manifest's default. For an engine-owned package it also passes the flag to
// the coverage module and answers with what that module reports, which is not necessarily the
// stored flag.
bool mod_runtime_feature_enabled(const PackageManifest &manifest, const PackageFeature &feature) {
  FeatureState &fs_ = mod_runtime_feature_state(manifest, feature);
  if (!fs_.explicit_choice) fs_.enabled = feature.default_enabled ? 1 : 0;
  if (!manifest.engine_owned) return fs_.enabled != 0;
  coverage_set_mod_enabled(fs_.enabled);
  return coverage_capture_enabled();
}

std::string mod_runtime_option_value(const PackageManifest &manifest, const PackageFeature &feature,
                                     const PackageOption &option) {
  FeatureState &fs_ = mod_runtime_feature_state(manifest, feature);
  auto it = fs_.option_values.find(option.id);
  // The default is returned but not stored, so an option without a stored value follows the
  // manifest of the version in use.
  return it != fs_.option_values.end() ? it->second : option.default_value;
}

void mod_report_failure(const char *operation, const char *message) {
  // Building a std::string from a null pointer is undefined, so null texts become empty first.
  if (!operation) operation = "";
  if (!message) message = "";
  std::fprintf(stderr, "mods: %s failed: %s\n", operation, message);
  mod_runtime_instance().last_error = std::string("Mods are unavailable: ") + message;
}

// On failure `digest` keeps its old value, and the reason goes only to `error`, not to the
// runtime's last error.
bool mod_rom_identity(const fs::path &path, std::string &digest, std::string *error) {
  std::vector<uint8_t> bytes;
  std::string message;
  if (!mod_read_file(path, bytes, message)) {
    if (error) *error = message;
    return false;
  }
  // The header is left out so that a dump gives the same digest with and without it. With a skip
  // of 512, a file of 524800 bytes is hashed over its last 524288. The skip must not exceed the
  // file size, or the subtraction would wrap.
  const size_t skip = cart_copier_header_size(bytes.size());
  uint8_t sum[32];
  digest_sha256(bytes.data() + skip, bytes.size() - skip, sum);
  // Two digits for each of the 32 digest bytes, and one byte more for a terminator.
  char hex[65];
  digest_hex(sum, sizeof sum, hex);
  digest.assign(hex, 64);
  return true;
}

ModRomCatalog &mod_rom_catalog() {
  static ModRomCatalog catalog;
  return catalog;
}

std::map<std::string, ModPluginEntry> &mod_trusted_plugins() {
  static std::map<std::string, ModPluginEntry> registry;
  return registry;
}

// Activation runs these hooks but does not clear them, unlike the filter and frame-tick lists, so
// a hook registered once runs at every activation.
std::vector<ModHook> &mod_activation_hooks() {
  static std::vector<ModHook> registry;
  return registry;
}

std::vector<ModApuWriteFilter> &mod_apu_write_filters() {
  static std::vector<ModApuWriteFilter> registry;
  return registry;
}

std::vector<ModHook> &mod_frame_tick_callbacks() {
  static std::vector<ModHook> registry;
  return registry;
}
