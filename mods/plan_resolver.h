// The plan resolver: which enabled features can run against the ROM the
// catalogue targets, which lack a resource they need, and which trusted
// plugins they bind; with the status check of one resource (and its cache of
// ROM digests), the lookup of a resource's selected path and the switch-off
// of plugin rivals.
#pragma once
#include <cstdint>
#include <map>
#include <string>

#include "mods/mod_plan.h"
#include "mods/mod_runtime_state.h"

struct RomIdentityCacheEntry {
  uint64_t file_size = 0;
  int64_t write_time = 0;
  std::string sha256;
  std::string explained_for;  // the expected digest the explanation was made for
  std::string explanation;
  uint32_t generation = 0;  // rom catalogue generation of the explanation
};

ModPlan mod_plan_resolve(ModRuntime &rt);
void mod_runtime_replan();

// The status of a resource at a path; false for a path that does not fit it
// (or none for a required resource).
bool mod_resource_status(const PackageResource &resource, const std::string &path, std::string *status);
std::string mod_runtime_resource_path(ModRuntime &rt, const PackageManifest &manifest,
                                      const PackageFeature &feature, const PackageResource &resource);
// Switches off every other enabled feature that names one of the plugins of
// this feature; the caller re-resolves.
void mod_runtime_disable_plugin_rivals(const PackageManifest &manifest, const PackageFeature &feature);

// The process-wide digest cache, keyed by the path text as selected.
std::map<std::string, RomIdentityCacheEntry> &mod_rom_identity_cache();
// Number of ROM digests computed by the resource check since start.
uint64_t mod_rom_identity_hash_count();
