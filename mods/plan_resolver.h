// The plan resolver: which enabled features can run against the ROM the
// catalogue targets, which lack a resource they need, and which trusted
// plugins they bind; with the status check of one resource (and its cache of
// ROM digests), the lookup of a resource's selected path and the switch-off
// of plugin rivals.
#pragma once
#include <cstddef>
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

// The wrong-ROM explanation of the file at `path` for a resource that wants
// the dump `expected_sha256`, by the host's ROM check against its catalogue:
// written into `message`, left empty when the file is that dump or the check
// has nothing to say. The host sets its check at start-up; without one the
// explanation is "Wrong ROM: select the original supported version". Setting
// one drops the explanations already made.
using ModRomExplainFn = void (*)(const char *path, const RomCatalogRow *rows, int row_count,
                                 const char *expected_sha256, char *message, size_t message_size);
void mod_set_rom_explainer(ModRomExplainFn explain);

// The process-wide digest cache, keyed by the path text as selected.
std::map<std::string, RomIdentityCacheEntry> &mod_rom_identity_cache();
// Number of ROM digests computed by the resource check since start.
uint64_t mod_rom_identity_hash_count();
