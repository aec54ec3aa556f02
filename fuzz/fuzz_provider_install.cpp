// The launcher's install (provider_install) with its roll-back: the input's
// first byte steers, the rest is the ".snesmod" archive. Bit 3 of the first
// byte puts an installed package beside it; bits 0-2 give the number of
// file descriptors the install may have open at once (7: no limit), so that
// the unpacking, the publish or the rescan that must take the new version
// runs out of them at some point and the install is refused or rolled back.
// Always: the result and the message agree, mods stay on, nothing lands
// outside the mods root, a refused install leaves the catalogue, the
// selections and the folders list as they were, and an accepted one adds
// exactly its version, complete on disk and selected. After a refused
// install the packages folder holds what it held before; with no descriptor
// limit the whole mods root does (no staging folder, nothing of the
// package), while under a limit what the clean-up could not delete may stay
// in the root beside "packages", where nothing reads it.
// fuzz-options: -max_len=16384
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <system_error>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "fuzz/launcher_scratch.h"
#include "mods/mod_runtime.h"
#include "mods/mod_runtime_state.h"
#include "mods/provider.h"
#include "tests/support/descriptor_budget.h"

namespace fs = std::filesystem;

namespace {

const std::string kSha(64, 'a');

std::vector<std::string> catalogue_keys() {
  std::vector<std::string> out;
  for (const auto &[id, versions] : mod_runtime_instance().catalog)
    for (const auto &entry : versions) out.push_back(id + "@" + entry.first);
  return out;
}

std::vector<std::string> state_keys() {
  std::vector<std::string> out;
  for (const auto &[id, state] : mod_runtime_instance().package_states) out.push_back(id + "@" + state.version);
  return out;
}

std::vector<std::string> tree(const fs::path &root) {
  std::vector<std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec))
    out.push_back(it->path().lexically_relative(root).generic_string() + (it->is_directory() ? "/" : ""));
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzz::quiet_stdio();
  if (size < 1) return 0;
  const int budget = (data[0] & 7) == 7 ? -1 : (data[0] & 7);
  LauncherScratch scratch("provider_install");
  const fs::path root = scratch.dir / "mods";
  std::error_code ec;
  fs::create_directories(root / "packages", ec);
  if (data[0] & 8) {
    const std::string manifest = "format_version = 1\nid = \"keep\"\nversion = \"1.0.0\"\nname = \"Keep\"\n"
                                 "[[target]]\ngame_id = \"game\"\nrom_sha256 = \"" + kSha +
                                 "\"\n[[feature]]\nid = \"f\"\nname = \"F\"\n";
    fs::create_directories(root / "packages/keep/1.0.0", ec);
    fuzz::write_file((root / "packages/keep/1.0.0/manifest.toml").string(), manifest.data(), manifest.size());
  }
  const std::string archive = scratch.put("pack.snesmod", data + 1, size - 1);
  if (budget >= 0) {
    // The same install once without a limit, in a root of its own: the
    // sanitizer's type checks then know the types met on the way and need
    // no descriptors of their own (a first check opens a pipe) once the
    // limit is on.
    const fs::path warm = scratch.dir / "warm";
    if (snes_mod_runtime_initialize_c(warm.c_str(), "game", kSha.c_str()) != 1) __builtin_trap();
    const ProviderOps *ops = snes_mod_runtime_launcher_provider_c();
    if (ops) ops->install(ops->context, archive.c_str());
    fs::remove_all(warm, ec);
  }
  if (snes_mod_runtime_initialize_c(root.c_str(), "game", kSha.c_str()) != 1) __builtin_trap();
  const ProviderOps *ops = snes_mod_runtime_launcher_provider_c();
  if (!ops) __builtin_trap();

  const std::vector<std::string> keys_before = catalogue_keys(), states_before = state_keys();
  const std::vector<std::string> tree_before = tree(root), packages_before = tree(root / "packages");
  int32_t result;
  {
    DescriptorBudget limit(budget);
    result = ops->install(ops->context, archive.c_str());
  }
  const std::string error = ops->error(ops->context) ? ops->error(ops->context) : "(none)";
  ModRuntime &rt = mod_runtime_instance();
  if ((result == 1) != error.empty()) __builtin_trap();
  if (!rt.active) __builtin_trap();

  // Nothing beside the mods root but the archive.
  for (const auto &e : fs::directory_iterator(scratch.dir, ec))
    if (e.path().filename() != "pack.snesmod" && e.path().filename() != "mods") __builtin_trap();

  const std::vector<std::string> keys = catalogue_keys();
  if (result == 0) {
    if (keys != keys_before || state_keys() != states_before) __builtin_trap();
    // The packages folder is as it was; with no limit the whole root is.
    if (budget < 0 && tree(root) != tree_before) __builtin_trap();
    if (tree(root / "packages") != packages_before) __builtin_trap();
  } else {
    std::vector<std::string> added;
    std::set_difference(keys.begin(), keys.end(), keys_before.begin(), keys_before.end(), std::back_inserter(added));
    if (added.size() != 1 || keys.size() != keys_before.size() + 1) __builtin_trap();
    const std::string id = added[0].substr(0, added[0].find('@')), version = added[0].substr(id.size() + 1);
    if (!fs::is_regular_file(root / "packages" / id / version / "manifest.toml", ec)) __builtin_trap();
    if (rt.package_states[id].version != version) __builtin_trap();
    const PackageManifest *m = mod_runtime_selected_manifest(id);
    if (!m || m->version != version) __builtin_trap();
  }
  mod_runtime_reset(rt);
  return 0;
}
