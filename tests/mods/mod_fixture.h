// Test helpers for the mod runtime: package folders written under a fresh
// mods root, manifest texts, and a runtime reset between cases.
#pragma once
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "mods/mod_runtime_state.h"
#include "support/test_support.h"

namespace modfix {

namespace fs = std::filesystem;

// The manifests written here and the init helper use this same id, so a test package targets the
// running game unless a test changes it.
inline const std::string kGame = "game";
// Sixty-four lowercase hex digits, the form the runtime accepts; uppercase, shorter or non-hex
// text is refused as an identity.
inline const std::string kSha = std::string(64, 'a');

// Replaces an existing file whole. The stream closes on return, so a scan that follows reads the
// full text.
inline void write_text(const fs::path &path, const std::string &text) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

inline std::string read_text(const fs::path &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The head of a manifest that targets (kGame, kSha); `body` follows it.
inline std::string manifest(const std::string &id, const std::string &version, const std::string &body,
                            const std::string &sha = kSha) {
  return "format_version = 1\nid = \"" + id + "\"\nversion = \"" + version + "\"\nname = \"" + id +
         "\"\n[[target]]\ngame_id = \"" + kGame + "\"\nrom_sha256 = \"" + sha + "\"\n" + body;
}

// The text in `more` is appended raw, so it may add keys to this feature or open a new table such
// as [[plugin]] or [[option]].
inline std::string feature(const std::string &id, bool default_enabled = false, const std::string &more = "") {
  return "[[feature]]\nid = \"" + id + "\"\nname = \"Feature " + id + "\"\ndefault_enabled = " +
         (default_enabled ? "true" : "false") + "\n" + more;
}

// <root>/packages/<id>/<version>/manifest.toml
inline fs::path install(const fs::path &root, const std::string &id, const std::string &version,
                        const std::string &text) {
  // The folder names come from the arguments and not from the text, so a test can make folder and
  // manifest disagree on purpose.
  fs::path folder = root / "packages" / id / version;
  write_text(folder / "manifest.toml", text);
  return folder;
}

// The returned root does not exist yet; tests that a refused initialisation leaves the disk alone
// rely on this.
inline fs::path fresh_root(const std::string &tag) { return fs::path(qmtest::make_temp_dir(tag)) / "mods"; }

// Initialises the runtime on a root for (kGame, kSha); gives the error text.
inline std::string init(const fs::path &root, const std::string &sha = kSha) {
  std::string error;
  if (mod_runtime_initialize(root, kGame, sha, &error)) return "";
  // An empty string means success here, so a failure without text must still give some words.
  return error.empty() ? "failed without a message" : error;
}

// Throws instead of returning null, so a missing package ends the test with its id.
inline const PackageManifest &selected(const std::string &id) {
  const PackageManifest *m = mod_runtime_selected_manifest(id);
  if (!m) throw std::runtime_error("package not in the catalogue: " + id);
  return *m;
}

inline FeatureState &state_of(const std::string &package, const std::string &feature_id) {
  const PackageManifest &m = selected(package);
  const PackageFeature *f = mod_manifest_find_feature(m, feature_id);
  if (!f) throw std::runtime_error("no feature " + feature_id);
  return mod_runtime_feature_state(m, *f);
}

inline void enable(const std::string &package, const std::string &feature_id, bool on = true) {
  FeatureState &f = state_of(package, feature_id);
  f.enabled = on ? 1 : 0;
  // Without this flag the runtime goes back to the manifest's default and overwrites `enabled`.
  f.explicit_choice = 1;
}

}  // namespace modfix
