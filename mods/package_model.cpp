/*
 * Looks up features, options and resources in a package manifest and checks the form of ids,
 * versions and digests. Lookups give a pointer into the manifest's own vectors, or null when
 * nothing matches, so changing those vectors can leave the pointer dangling. The versions for a
 * writable manifest reuse the read-only search.
 */
#include "mods/package_model.h"

#include <utility>

#include "mods/zip_reader.h"

const char *const kModCoveragePackageId = "quillmoor.diagnostics.coverage";
const char *const kModEngineOwnedMessage =
    "Coverage Capture is an engine-owned mod; it cannot be replaced by a package.";
const char *const kModVersionUnsafeMessage = "manifest version cannot be used as a folder name";

namespace {

template <class Item>
const Item *find_in(const std::vector<Item> &items, std::string_view feature_id, std::string_view id) {
  // Both ids must match, since two features may each have an item with the same id. Of duplicates
  // within one feature, the first wins.
  for (const Item &item : items)
    if (item.feature == feature_id && item.id == id) return &item;
  return nullptr;
}

// Ids also serve as folder names: no separator is allowed, and the ban on outer dots rules out "."
// and "..". Inner dots are free, so "a..b" passes, while "A" fails for its upper case.
bool id_chars_valid(std::string_view text, size_t max_length) {
  if (text.empty() || text.size() > max_length) return false;
  if (text.front() == '.' || text.back() == '.') return false;
  for (char c : text) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
    if (!ok) return false;
  }
  return true;
}

bool lower_hex_of_length(std::string_view text, size_t length) {
  if (text.size() != length) return false;
  for (char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

}  // namespace

const PackageFeature *mod_manifest_find_feature(const PackageManifest &manifest, std::string_view feature_id) {
  for (const PackageFeature &feature : manifest.features)
    if (feature.id == feature_id) return &feature;
  return nullptr;
}

PackageFeature *mod_manifest_find_feature(PackageManifest &manifest, std::string_view feature_id) {
  // Casting const away is sound here because the caller's manifest is itself writable.
  return const_cast<PackageFeature *>(mod_manifest_find_feature(std::as_const(manifest), feature_id));
}

const PackageOption *mod_manifest_find_option(const PackageManifest &manifest, std::string_view feature_id,
                                              std::string_view option_id) {
  return find_in(manifest.options, feature_id, option_id);
}

PackageOption *mod_manifest_find_option(PackageManifest &manifest, std::string_view feature_id,
                                        std::string_view option_id) {
  return const_cast<PackageOption *>(mod_manifest_find_option(std::as_const(manifest), feature_id, option_id));
}

const PackageResource *mod_manifest_find_resource(const PackageManifest &manifest, std::string_view feature_id,
                                                  std::string_view resource_id) {
  return find_in(manifest.resources, feature_id, resource_id);
}

PackageResource *mod_manifest_find_resource(PackageManifest &manifest, std::string_view feature_id,
                                            std::string_view resource_id) {
  return const_cast<PackageResource *>(mod_manifest_find_resource(std::as_const(manifest), feature_id, resource_id));
}

// One choice without a value or a label is enough; an empty list counts as complete.
bool mod_choices_incomplete(const std::vector<OptionChoice> &choices) {
  for (const OptionChoice &choice : choices)
    if (choice.value.empty() || choice.label.empty()) return true;
  return false;
}

bool mod_resource_is_folder(const PackageResource &resource) {
  return resource.format == "directory" || resource.format == "folder";
}

bool mod_id_is_valid(std::string_view text) { return id_chars_valid(text, MOD_ID_MAX_LENGTH); }

bool mod_version_is_valid(std::string_view text) {
  // Separators are refused on their own because a version names a single folder, so "1.0/beta"
  // must not pass as a nested path.
  if (text.size() > MOD_VERSION_MAX_LENGTH || text.find_first_of("/\\") != std::string_view::npos) return false;
  return zip_path_is_safe(text);
}

// Only lower case passes, matching the digits mod_rom_identity produces, so digests can be
// compared as plain text.
bool sha256_hex_is_valid(std::string_view text) { return lower_hex_of_length(text, 64); }

bool sha1_hex_is_valid(std::string_view text) { return lower_hex_of_length(text, 40); }
