/*
 * Puts the user's mod selections into effect for a run. The commit checks the ROM, resolves the
 * plan, tries to save the selections, then publishes the result through an environment variable
 * for the MSU-1 pack and through the variant registry. The steps share the one ModRuntime and walk
 * its catalog for the selected manifests. Variants have to be exported before one is selected,
 * because the selection accepts only what the registry holds.
 */
#include "mods/mod_commit.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/variant_registry.h"
#include "mods/mod_runtime_state.h"
#include "mods/plan_resolver.h"
#include "mods/state_file.h"

namespace fs = std::filesystem;

namespace {

constexpr const char *kMsu1Identity = "snes.msu1.pack";
constexpr const char *kMsu1Variable = "QUILLMOOR_MSU1";

// Cuts the text to size - 1 bytes and adds the terminator: with size 8, "abcdefghij" becomes
// "abcdefg". The size must be at least 1, since size - 1 would wrap at 0.
void copy_text(char *dst, size_t size, const std::string &src) {
  size_t n = src.size() < size - 1 ? src.size() : size - 1;
  std::memcpy(dst, src.data(), n);
  dst[n] = 0;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// 64 hexadecimal digits of either case into 32 bytes, first digit high.
bool parse_sha256(const std::string &text, uint8_t out[32]) {
  if (text.size() != 64) return false;
  // All 64 digits are checked before the first byte is written, so out stays untouched on failure.
  // After that, hex_digit cannot return -1 below; "a5" becomes 10 << 4 | 5 = 165.
  for (size_t i = 0; i < 64; i++)
    if (hex_digit(text[i]) < 0) return false;
  for (size_t i = 0; i < 32; i++) out[i] = (uint8_t)(hex_digit(text[2 * i]) << 4 | hex_digit(text[2 * i + 1]));
  return true;
}

bool is_absolute_file(const std::string &file) {
  // A drive letter counts as absolute on every platform, as do both kinds of leading slash.
  if (file.size() >= 2 && ((file[0] >= 'A' && file[0] <= 'Z') || (file[0] >= 'a' && file[0] <= 'z')) &&
      file[1] == ':')
    return true;
  return !file.empty() && (file[0] == '/' || file[0] == '\\');
}

void log_notices(const ModPlan &plan) {
  for (const PlanDiagnostic &n : plan.notices)
    std::fprintf(stderr, "mods: %s/%s: optional %s skipped: %s\n", n.package_id.c_str(), n.feature_id.c_str(),
                 n.key.c_str(), n.message.c_str());
}

}  // namespace

bool mod_runtime_commit(const fs::path &rom_path, std::string *error) {
  ModRuntime &rt = mod_runtime_instance();
  // With no active mod runtime there is nothing to apply, and the commit counts as a success.
  if (!rt.active) return true;
  // An empty path skips the ROM check and goes on with the digest already in the runtime.
  if (!rom_path.empty()) {
    std::string digest, message;
    if (!mod_rom_identity(rom_path, digest, &message)) return mod_runtime_fail(message, error);
    if (digest != rt.rom_sha256)
      return mod_runtime_fail("The selected ROM does not match this mod catalog target.", error);
  }
  // Stored before it is checked, so after a failure current_plan holds the conflicts to show while
  // active_plan keeps its former value.
  rt.current_plan = mod_plan_resolve(rt);
  if (!rt.current_plan.ok) return mod_runtime_fail("Resolve the highlighted mod conflicts before Play.", error);
  // The selections not saved never stop the start: the old file (when there
  // is one) stays as it was, the log says so, and the plan holds for this
  // run.
  std::string unsaved;
  std::error_code ec;
  // Asked before the write, since afterwards a new file could be taken for an old one. The link
  // itself is looked at, so a dangling link counts as present; an error in the lookup counts as
  // absent.
  const bool had_state = fs::exists(fs::symlink_status(rt.mods_root / "state.toml", ec));
  if (!mod_state_write(&unsaved))
    std::fprintf(stderr, "mods: %s; %sthese selections hold for this run only\n", unsaved.c_str(),
                 had_state ? "the old state.toml is kept, " : "");
  rt.active_plan = rt.current_plan;
  log_notices(rt.active_plan);
  if (!mod_runtime_export_msu1(error)) return false;
  mod_runtime_export_variants();
  // No enabled variant is a normal outcome, so the returned id is not checked.
  mod_runtime_select_variant();
  rt.last_error.clear();
  return true;
}

// Takes the first non-empty path in catalog order. The loop still goes on after that, so a
// required pack that does not fit stops the commit even when another was already found.
bool mod_runtime_export_msu1(std::string *error) {
  ModRuntime &rt = mod_runtime_instance();
  std::string pack;
  for (const auto &entry : rt.catalog) {
    const PackageManifest *m = mod_runtime_selected_manifest(entry.first);
    if (!m) continue;
    for (const PackageFeature &f : m->features) {
      if (!mod_runtime_feature_enabled(*m, f)) continue;
      for (const PackageResource &r : m->resources) {
        if (r.feature != f.id || r.identity != kMsu1Identity) continue;
        const std::string path = mod_runtime_resource_path(rt, *m, f, r);
        std::string status;
        if (!mod_resource_status(r, path, &status)) {
          // Only a required pack stops the export; an optional one that no
          // longer fits is left out (the plan's notices name it).
          if (r.required) return mod_runtime_fail(status, error);
          continue;
        }
        if (!path.empty() && pack.empty()) pack = path;
      }
    }
  }
  if (!pack.empty()) {
    if (setenv(kMsu1Variable, pack.c_str(), 1) != 0)
      return mod_runtime_fail("cannot set MSU-1 resource environment", error);
  } else if (unsetenv(kMsu1Variable) != 0) {
    return mod_runtime_fail("cannot clear MSU-1 resource environment", error);
  }
  return true;
}

void mod_variant_info_fill(const PackageManifest &manifest, const PackageVariant &v, TitleVariantInfo &info) {
  // The caller reuses one record for several variants, so flags, hashes and pokes of the previous
  // one have to be cleared; the code below sets the flags only where a value exists.
  std::memset(&info, 0, sizeof info);
  copy_text(info.id, sizeof info.id, v.id);
  copy_text(info.display_name, sizeof info.display_name, v.display_name);
  copy_text(info.module, sizeof info.module, v.module);
  copy_text(info.save_namespace, sizeof info.save_namespace, v.save_namespace);
  copy_text(info.selector_group, sizeof info.selector_group, v.selector_group);
  info.selector_order = (int32_t)v.selector_order;
  if (v.has_selector) {
    info.has_selector = 1;
    info.selector_address = v.selector_address;
    info.selector_value = v.selector_value;
  }
  copy_text(info.package_id, sizeof info.package_id, manifest.id);
  copy_text(info.feature_id, sizeof info.feature_id, v.feature);
  copy_text(info.source_rom, sizeof info.source_rom, v.source_rom);
  if (!v.source_rom.empty()) {
    const PackageResource *r = mod_manifest_find_resource(manifest, v.feature, v.source_rom);
    // An empty or malformed hash leaves the flag at 0, which tells a missing hash from one that is
    // really given.
    if (r && parse_sha256(r->sha256, info.source_rom_sha256)) info.has_source_rom_sha256 = 1;
  }
  if (!v.patch.empty()) {
    const PackagePatch *patch = nullptr;
    for (const PackagePatch &p : manifest.patches)
      if (p.feature == v.feature && p.id == v.patch) patch = &p;
    if (patch) {
      // A relative patch path is taken from the package's own folder and not from the working
      // directory.
      const std::string path = is_absolute_file(patch->file) ? patch->file : (manifest.folder / patch->file).string();
      copy_text(info.patch_path, sizeof info.patch_path, path);
      if (parse_sha256(patch->target_sha256, info.patch_target_sha256)) info.has_patch_target_sha256 = 1;
    }
  }
  // The manifest reader stops at 8 pokes as well; the limit here keeps the copy inside the array
  // for records filled in other ways.
  const size_t n = v.boot_pokes.size() < 8 ? v.boot_pokes.size() : 8;
  for (size_t i = 0; i < n; i++) {
    info.boot_pokes[i].address = v.boot_pokes[i].address;
    info.boot_pokes[i].value = v.boot_pokes[i].value;
  }
  info.boot_poke_count = (int32_t)n;
  info.boot_entry = v.boot_entry;
}

void mod_runtime_export_variants() {
  ModRuntime &rt = mod_runtime_instance();
  // Packages exported by an earlier commit go first, so deselected ones do not linger. Variants of
  // disabled features are exported too; whether a feature is enabled is looked at only in
  // mod_runtime_select_variant.
  variant_drop_packages();
  TitleVariantInfo info;
  for (const auto &entry : rt.catalog) {
    const PackageManifest *m = mod_runtime_selected_manifest(entry.first);
    if (!m) continue;
    for (const PackageVariant &v : m->variants) {
      mod_variant_info_fill(*m, v, info);
      variant_add_package(&info);
    }
  }
}

// The first exported variant of an enabled feature wins, by catalog order and then by manifest
// order, and the search ends there. An empty result means none qualified and variant_select was
// not called.
std::string mod_runtime_select_variant() {
  ModRuntime &rt = mod_runtime_instance();
  for (const auto &entry : rt.catalog) {
    const PackageManifest *m = mod_runtime_selected_manifest(entry.first);
    if (!m) continue;
    for (const PackageVariant &v : m->variants) {
      const PackageFeature *f = mod_manifest_find_feature(*m, v.feature);
      if (!f || !mod_runtime_feature_enabled(*m, *f)) continue;
      // The registry may have refused it (a builtin id, a full registry) or
      // hold another package's variant of that id.
      bool exported = false;
      for (uint32_t i = 0; i < variant_count() && !exported; i++) {
        const TitleVariant *t = variant_at(i);
        // The package id is compared as well as the variant id, because two packages may declare
        // the same variant id and selecting by id would then pick the other package's variant.
        exported = !t->builtin && std::strncmp(t->info.id, v.id.c_str(), sizeof t->info.id) == 0 &&
                   std::strncmp(t->info.package_id, m->id.c_str(), sizeof t->info.package_id) == 0;
      }
      if (!exported) continue;
      variant_select(v.id.c_str());
      std::fprintf(stderr, "mods: variant '%s' of %s/%s selected\n", v.id.c_str(), m->id.c_str(), v.feature.c_str());
      return v.id;
    }
  }
  return std::string();
}
