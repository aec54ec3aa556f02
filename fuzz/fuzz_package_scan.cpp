// The catalogue scan over a packages folder made from the input: parts
// separated by "\n%%%%\n", each a first line naming the folder ("id/version",
// or "id" for a package folder without versions; a line "@file" makes a
// plain file of that name instead) followed by the text of its manifest.toml.
// The scan must succeed or refuse with a message, list only versions whose
// folder names match their manifest, and give the same catalogue twice.
// fuzz-options: -max_len=8192
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <system_error>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "fuzz/launcher_scratch.h"
#include "fuzz/mods_catalogue.h"
#include "mods/mod_runtime_state.h"

namespace fs = std::filesystem;

namespace {

// The longest folder name made from the input.
constexpr size_t kNameMax = 64;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzz::quiet_stdio();
  LauncherScratch scratch("scan");
  const fs::path root = scratch.dir / "mods";
  const fs::path packages = root / "packages";
  std::error_code ec;
  fs::create_directories(packages, ec);
  std::string rest(reinterpret_cast<const char *>(data), size);
  for (int part = 0; part < 6 && !rest.empty(); part++) {
    const std::string text = fuzz::next_part(rest);
    const size_t nl = text.find('\n');
    std::string head = text.substr(0, nl);
    std::string body = nl == std::string::npos ? std::string() : text.substr(nl + 1);
    if (!head.empty() && head[0] == '@') {
      fuzz::write_file((packages / fuzz::clean_element(head.substr(1), kNameMax)).string(), body.data(), body.size());
      continue;
    }
    const size_t slash = head.find('/');
    fs::path folder = packages / fuzz::clean_element(head.substr(0, slash), kNameMax);
    if (slash != std::string::npos) folder /= fuzz::clean_element(head.substr(slash + 1), kNameMax);
    fs::create_directories(folder, ec);
    if (ec) continue;
    fuzz::write_file((folder / "manifest.toml").string(), body.data(), body.size());
  }

  ModRuntime &rt = mod_runtime_instance();
  mod_runtime_reset(rt);
  rt.mods_root = root;
  try {
    std::string error;
    const bool ok = mod_runtime_scan_catalog(&error);
    if (!ok && error.empty()) __builtin_trap();
    if (ok) {
      const auto first = fuzz::checked_catalogue(rt);
      std::string again;
      if (!mod_runtime_scan_catalog(&again) || fuzz::checked_catalogue(rt) != first) __builtin_trap();
    }
  } catch (const fs::filesystem_error &) {
  }
  mod_runtime_reset(rt);
  return 0;
}
