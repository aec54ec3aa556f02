// The catalogue check shared by the mods fuzz targets.
#pragma once
#include <map>
#include <string>
#include <vector>

#include "mods/mod_runtime_state.h"

namespace fuzz {

// The catalogue's ids and versions; every entry must be the manifest of its
// id and version, and a package's own (not the engine's) must lie in the
// folder "<id>/<version>".
inline std::map<std::string, std::vector<std::string>> checked_catalogue(const ModRuntime &rt) {
  std::map<std::string, std::vector<std::string>> keys;
  for (const auto &[id, versions] : rt.catalog)
    for (const auto &[version, manifest] : versions) {
      if (manifest.id != id || manifest.version != version) __builtin_trap();
      if (!manifest.engine_owned &&
          (manifest.folder.filename() != version || manifest.folder.parent_path().filename() != id))
        __builtin_trap();
      keys[id].push_back(version);
    }
  return keys;
}

}  // namespace fuzz
