// One installed version of a mod package, as its manifest.toml describes it,
// with the lookups every reader of a package uses and the identifier rules
// shared by the whole mod system. Texts are byte strings (UTF-8 as written in
// the manifest, never converted); lists keep the manifest's order.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

// Longest id and version texts: they must fit the launcher's fixed records
// (96- and 32-byte text fields with their terminating NUL).
constexpr size_t MOD_ID_MAX_LENGTH = 95;
constexpr size_t MOD_VERSION_MAX_LENGTH = 31;

struct PackageTarget {
  std::string game_id;
  std::string rom_sha256;
};

struct PackageFeature {
  std::string id;
  std::string name;
  std::string description;
  std::string group = "General";
  bool default_enabled = false;
  bool presentation_only = false;
  std::vector<std::string> plugins;
};

enum class OptionType : int32_t { boolean = 0, choice = 1, integer = 2 };

struct OptionChoice {
  std::string value;
  std::string label;
};

struct PackageOption {
  std::string feature;
  std::string id;
  std::string label;
  std::string description;
  std::string group;
  OptionType type = OptionType::boolean;
  // The manifest key "default" (a reserved word in C++).
  std::string default_value = "false";
  int64_t min = 0;
  int64_t max = 1;
  int64_t step = 1;
  std::vector<OptionChoice> choices;
};

struct PackageResource {
  std::string feature;
  std::string id;
  std::string label;
  std::string description;
  std::string format;
  std::string identity;
  std::string normalized_sha1;
  std::string normalized_sha256;
  std::string shared_key;
  std::string file_patterns;
  std::string file_description;
  int64_t size = 0;
  bool required = true;
  std::string sha256;
};

struct BootPoke {
  uint32_t address = 0;
  uint8_t value = 0;
};

struct PackageVariant {
  std::string feature;
  std::string id;
  std::string display_name;
  std::string module;
  std::string save_namespace;
  std::string selector_group;
  int64_t selector_order = 0;
  bool has_selector = false;
  uint32_t selector_address = 0;
  uint8_t selector_value = 0;
  std::string source_rom;
  std::string patch;
  std::vector<BootPoke> boot_pokes;
  uint32_t boot_entry = 0;
};

struct PackagePatch {
  std::string feature;
  std::string id;
  std::string file;
  std::string target_sha256;
};

struct PackageManifest {
  bool engine_owned = false;
  uint32_t format_version = 0;
  std::string id;
  std::string version;
  std::string name;
  std::string author;
  std::string description;
  std::string license;
  std::filesystem::path folder;
  std::vector<PackageTarget> targets;
  std::vector<PackageFeature> features;
  std::vector<PackageOption> options;
  std::vector<PackageResource> resources;
  std::vector<PackageVariant> variants;
  std::vector<PackagePatch> patches;
};

// The id of the engine-owned coverage package every catalogue holds; no
// installed package may take it, and the message that refuses one that tries.
extern const char *const kModCoveragePackageId;
extern const char *const kModEngineOwnedMessage;

// First match by exact byte comparison, or nullptr. The pointers stay valid
// while the manifest is not changed.
const PackageFeature *mod_manifest_find_feature(const PackageManifest &manifest, std::string_view feature_id);
PackageFeature *mod_manifest_find_feature(PackageManifest &manifest, std::string_view feature_id);
const PackageOption *mod_manifest_find_option(const PackageManifest &manifest, std::string_view feature_id,
                                              std::string_view option_id);
PackageOption *mod_manifest_find_option(PackageManifest &manifest, std::string_view feature_id,
                                        std::string_view option_id);
const PackageResource *mod_manifest_find_resource(const PackageManifest &manifest, std::string_view feature_id,
                                                  std::string_view resource_id);
PackageResource *mod_manifest_find_resource(PackageManifest &manifest, std::string_view feature_id,
                                            std::string_view resource_id);

// True when any choice lacks a value or a label; false for an empty list.
bool mod_choices_incomplete(const std::vector<OptionChoice> &choices);
// True for the formats "directory" and "folder" exactly.
bool mod_resource_is_folder(const PackageResource &resource);

// The id rule: 1 to MOD_ID_MAX_LENGTH characters of a-z, 0-9, '-', '.' and
// '_', neither first nor last being '.'.
bool mod_id_is_valid(std::string_view text);
// A version is any text of 1 to MOD_VERSION_MAX_LENGTH bytes that is safe as
// one folder name on every system: no '/', '\', ':' (so no drive prefix),
// none of * ? < > | " and no control byte, not "." or "..", not ending in a
// dot or a blank, and not a reserved device name (the archive path rule for
// one element). Case, '+', blanks inside and any other byte are kept as
// written.
bool mod_version_is_valid(std::string_view text);
// The message for a version that is not.
extern const char *const kModVersionUnsafeMessage;
// Exactly 64 characters of 0-9 and a-f.
bool sha256_hex_is_valid(std::string_view text);
// Exactly 40 characters of 0-9 and a-f.
bool sha1_hex_is_valid(std::string_view text);
