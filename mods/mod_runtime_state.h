// The mod runtime: one process-wide record of where the mods live, which game
// and ROM dump they are resolved for, the catalogue of installed package
// versions, the user's selections, the plans and the latest failure; with the
// catalogue scan, the selection lookups and the ROM identity digest.
//
// Operations return bool and take an optional out error text: when one is
// given and it is not the runtime's own `last_error`, it receives a copy of
// the failure message; on success it is left as it was. Unexpected
// file-system failures are raised as exceptions, which the flat functions
// catch. Main thread only.
#pragma once
#include <cstdint>
#include <exception>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "mods/mod_plan.h"
#include "mods/package_model.h"

struct RomCatalogRow;

struct FeatureState {
  uint8_t enabled = 0;
  uint8_t explicit_choice = 0;  // `explicit`: chosen by the user or read from the state file
  std::map<std::string, std::string> option_values;
  std::map<std::string, std::string> resource_paths;
};

struct PackageState {
  std::string version;  // empty until first needed
  std::map<std::string, FeatureState> features;
};

struct ModRuntime {
  std::filesystem::path mods_root;
  std::string game_id;
  std::string rom_sha256;
  std::map<std::string, std::map<std::string, PackageManifest>> catalog;  // id -> version -> manifest
  std::map<std::string, PackageState> package_states;
  std::map<std::string, std::string> shared_resources;  // shared key -> path
  ModPlan current_plan;
  ModPlan active_plan;
  std::string last_error;
  bool active = false;
  // Folders the last catalogue scan left out (a package folder it could not
  // list, a version folder whose manifest it could not take), each with its
  // reason. A folder is logged when it first appears here or its reason
  // changes, so rescans after installs and removals do not repeat it.
  std::map<std::string, std::string> skipped_packages;  // folder path -> reason
};

ModRuntime &mod_runtime_instance();
void mod_runtime_reset(ModRuntime &rt);

bool mod_runtime_initialize(const std::filesystem::path &mods_root, std::string_view game_id,
                            std::string_view rom_sha256, std::string *error);
// Rebuilds the catalogue from <root>/packages. A package or version folder
// that cannot be read, whose manifest is refused, that does not match its
// manifest's id and version or that claims the engine-owned id is left out
// with a log line naming it; only a packages folder that cannot be made or
// listed fails the scan.
bool mod_runtime_scan_catalog(std::string *error);

const PackageManifest *mod_runtime_selected_manifest(std::string_view package_id);
std::vector<const PackageManifest *> mod_runtime_list_packages();
std::vector<const PackageManifest *> mod_runtime_visible_packages();
struct ModFeatureRef {
  const PackageManifest *manifest;
  const PackageFeature *feature;
};
std::vector<ModFeatureRef> mod_runtime_list_features();

// Get-or-create: a missing state is created, an empty version takes the
// manifest's.
PackageState &mod_runtime_package_state(const PackageManifest &manifest);
FeatureState &mod_runtime_feature_state(const PackageManifest &manifest, const PackageFeature &feature);
bool mod_runtime_feature_enabled(const PackageManifest &manifest, const PackageFeature &feature);
std::string mod_runtime_option_value(const PackageManifest &manifest, const PackageFeature &feature,
                                     const PackageOption &option);

// Prints "mods: <operation> failed: <message>" and records the message in
// `last_error` after "Mods are unavailable: ".
void mod_report_failure(const char *operation, const char *message);

// Runs `work`; every exception is reported under the operation's name
// (mod_report_failure) and turned into `failure`.
template <class Result, class Work>
Result mod_guarded(const char *name, Result failure, Work &&work) {
  try {
    return work();
  } catch (const std::exception &e) {
    mod_report_failure(name, e.what());
  } catch (...) {
    mod_report_failure(name, "unknown exception");
  }
  return failure;
}

// SHA-256 of a ROM file as 64 lower-case digits, a 512-byte copier header
// left out by the cartridge rule (cart_copier_header_size).
bool mod_rom_identity(const std::filesystem::path &path, std::string &digest, std::string *error);

// Copies a failure into `last_error` and into `error` (unless that is the
// runtime's own text); gives false.
bool mod_runtime_fail(std::string_view message, std::string *error);

// The host's ROM catalogue as last handed in, and a counter raised by every
// hand-over and by a new wrong-ROM explainer (mod_set_rom_explainer).
struct ModRomCatalog {
  const RomCatalogRow *rows = nullptr;
  int32_t count = 0;
  uint32_t generation = 0;
};
ModRomCatalog &mod_rom_catalog();

// The SRAM size a plugin's activation asked for (bytes, 0 for none); the ROM
// loader uses it for a cartridge whose header gives none.
extern uint32_t mod_synthetic_sram_size;

// Hooks the executable provides (none in this program).
using ModApuWriteFilter = int (*)(uint16_t address, uint8_t value);
using ModHook = void (*)();
std::map<std::string, ModPluginEntry> &mod_trusted_plugins();
std::vector<ModHook> &mod_activation_hooks();
std::vector<ModApuWriteFilter> &mod_apu_write_filters();
std::vector<ModHook> &mod_frame_tick_callbacks();
