// The package installer as a whole: arbitrary bytes installed as a
// ".snesmod" archive under an empty mods root, then the catalogue scanned.
// Whatever the archive holds, nothing lands outside the root, no staging
// folder stays behind, a refused archive leaves no package folder, and an
// installed package is complete (packages/<id>/<version>/manifest.toml) and
// listed by the scan under that id and version.
// fuzz-options: -max_len=16384
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>

#include "fuzz/fuzz_support.h"
#include "fuzz/launcher_scratch.h"
#include "mods/installer.h"
#include "mods/mod_runtime_state.h"

namespace fs = std::filesystem;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzz::quiet_stdio();
  LauncherScratch scratch("install");
  const std::string archive = scratch.put("package.snesmod", data, size);
  const fs::path root = scratch.dir / "mods";
  std::string id = "untouched", version = "untouched", error;
  bool ok = false;
  try {
    ok = mod_install_archive(root, archive, id, version, error, false);
  } catch (const fs::filesystem_error &) {
    return 0;
  }
  if (ok != error.empty()) __builtin_trap();
  if (!ok && (id != "untouched" || version != "untouched")) __builtin_trap();

  std::error_code ec;
  // Only the archive and the mods root beside it.
  for (const auto &e : fs::directory_iterator(scratch.dir, ec))
    if (e.path().filename() != "package.snesmod" && e.path().filename() != "mods") __builtin_trap();
  // No staging folder, and no package folder unless one was installed.
  for (const auto &e : fs::directory_iterator(root, ec)) {
    const std::string name = e.path().filename().string();
    if (name.rfind(".staging-", 0) == 0) __builtin_trap();
    if (name == "packages" && !ok && !fs::is_empty(e.path(), ec)) __builtin_trap();
  }
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec))
    if (it->is_symlink()) __builtin_trap();
  if (!ok) return 0;

  const fs::path folder = root / "packages" / id / version;
  if (!fs::is_regular_file(folder / "manifest.toml", ec)) __builtin_trap();
  ModRuntime &rt = mod_runtime_instance();
  mod_runtime_reset(rt);
  rt.mods_root = root;
  std::string scan_error;
  try {
    const bool scanned = mod_runtime_scan_catalog(&scan_error);
    // The installer refuses the engine's own package id, and what it
    // installed the scan takes.
    if (id == kModCoveragePackageId) __builtin_trap();
    if (!scanned || !rt.catalog.count(id) || !rt.catalog[id].count(version)) __builtin_trap();
  } catch (const fs::filesystem_error &) {
  }
  mod_runtime_reset(rt);
  return 0;
}
