// state.toml reading of arbitrary text. What the reader kept must come back
// the same through the writer and the reader again (empty resource paths
// aside, every written feature becoming explicit), whenever the option keys
// are real option ids; the file written is never larger than the reader
// takes.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "fuzz/fuzz_support.h"
#include "mods/mod_runtime_state.h"
#include "mods/package_model.h"
#include "mods/state_file.h"

namespace {

namespace fs = std::filesystem;

// In the run's scratch folder (TMPDIR), which the fuzz script removes.
const fs::path &scratch_root() {
  static const fs::path root = fuzz::scratch_dir();
  return root;
}

bool write_input(const fs::path &path, const uint8_t *data, size_t size) {
  std::FILE *f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = std::fwrite(data, 1, size, f) == size;
  return std::fclose(f) == 0 && ok;
}

bool keys_are_ids(const ModRuntime &rt) {
  for (const auto &pkg : rt.package_states) {
    if (!mod_id_is_valid(pkg.first)) return false;
    for (const auto &feature : pkg.second.features) {
      if (!mod_id_is_valid(feature.first)) return false;
      for (const auto &value : feature.second.option_values)
        if (!mod_id_is_valid(value.first)) return false;
    }
  }
  return true;
}

bool same_features(const FeatureState &a, const FeatureState &b) {
  return a.enabled == b.enabled && a.explicit_choice == b.explicit_choice && a.option_values == b.option_values &&
         a.resource_paths == b.resource_paths;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const fs::path &root = scratch_root();
  if (root.empty()) return 0;
  ModRuntime &rt = mod_runtime_instance();
  mod_runtime_reset(rt);
  rt.mods_root = root;
  if (!write_input(root / "state.toml", data, size)) return 0;
  try {
    if (!mod_state_read(nullptr)) return 0;
    if (!keys_are_ids(rt)) return 0;
    auto expected = rt.package_states;
    const auto shared = rt.shared_resources;
    for (auto &pkg : expected)
      for (auto &feature : pkg.second.features) {
        feature.second.explicit_choice = 1;
        std::erase_if(feature.second.resource_paths, [](const auto &entry) { return entry.second.empty(); });
      }
    if (!mod_state_write(nullptr)) return 0;
    // Never a file its own reader refuses.
    std::error_code size_ec;
    if (fs::file_size(root / "state.toml", size_ec) > kModStateMaxBytes && !size_ec) __builtin_trap();
    if (!mod_state_read(nullptr)) __builtin_trap();
    if (rt.shared_resources != shared || rt.package_states.size() != expected.size()) __builtin_trap();
    for (const auto &[id, st] : expected) {
      const PackageState &got = rt.package_states.at(id);
      if (got.version != st.version || got.features.size() != st.features.size()) __builtin_trap();
      for (const auto &[fid, fst] : st.features)
        if (!same_features(got.features.at(fid), fst)) __builtin_trap();
    }
  } catch (const fs::filesystem_error &) {
  }
  return 0;
}
