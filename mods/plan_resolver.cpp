/*
 * Decides which enabled features can run against the selected ROM and records the answer as a plan
 * of diagnostics, notices and plugin bindings. mod_plan_resolve walks the selected manifests, asks
 * mod_runtime_resource_path where a resource lies and mod_resource_status whether that path fits,
 * then gives a plugin to its first claimant. ROM checks go through a digest cache keyed by path,
 * so repeated planning need not hash an unchanged file again. The plan is a snapshot: after a
 * change to feature state, paths or versions, mod_runtime_replan has to run before current_plan
 * reflects it.
 */
#include "mods/plan_resolver.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "mods/coverage/coverage.h"

namespace fs = std::filesystem;

namespace {

// The limit is inclusive: 67108864 bytes pass and 67108865 do not. It is tested before hashing, so
// an oversized file is refused without being read.
constexpr uint64_t kRomResourceMaxBytes = 67108864;  // 64 MiB

uint64_t g_hash_count = 0;
ModRomExplainFn g_rom_explainer = nullptr;

bool status_out(std::string *status, const char *text, bool result) {
  if (status) *status = text;
  return result;
}

PlanDiagnostic diagnostic(const std::string &package_id, const std::string &feature_id, std::string key,
                          std::string message, const std::string &related_package = {},
                          const std::string &related_feature = {}) {
  PlanDiagnostic d;
  d.package_id = package_id;
  d.feature_id = feature_id;
  d.related_package_id = related_package;
  d.related_feature_id = related_feature;
  d.key = std::move(key);
  d.message = std::move(message);
  return d;
}

// The feature's enabled state as the resolver and the exports decide it.
bool resolve_enabled(const PackageManifest &manifest, const PackageFeature &feature) {
  return mod_runtime_feature_enabled(manifest, feature);
}

// Settles a ROM by its digest: the cached one is reused while size and write time both match,
// otherwise the file is hashed again. A mismatch also yields a text saying why, which is cached
// beside the digest.
bool rom_status(const PackageResource &resource, const std::string &path, std::string *status) {
  std::error_code ec;
  const fs::path p(path);
  const uint64_t size = fs::file_size(p, ec);
  if (ec || size > kRomResourceMaxBytes) return status_out(status, "ROM size is invalid", false);
  const auto time = fs::last_write_time(p, ec);
  if (ec) return status_out(status, "Cannot read ROM", false);
  const int64_t stamp = (int64_t)time.time_since_epoch().count();

  auto &cache = mod_rom_identity_cache();
  auto it = cache.find(path);
  if (it == cache.end() || it->second.file_size != size || it->second.write_time != stamp) {
    std::string digest;
    if (!mod_rom_identity(p, digest, nullptr)) return status_out(status, "Cannot read ROM", false);
    g_hash_count++;
    RomIdentityCacheEntry fresh;
    fresh.file_size = size;
    fresh.write_time = stamp;
    fresh.sha256 = std::move(digest);
    // The whole entry is replaced, so an explanation made for the former content goes away
    // together with its digest.
    it = cache.insert_or_assign(path, std::move(fresh)).first;
  }
  RomIdentityCacheEntry &entry = it->second;
  if (entry.sha256 == resource.normalized_sha256) return status_out(status, "ROM verified", true);
  // Without a status nobody reads the explanation, so the explainer is not run for it.
  if (!status) return false;
  const ModRomCatalog &catalog = mod_rom_catalog();
  // An explanation fits only the digest it was made for and the catalogue generation of that time.
  // Two resources that want different dumps at the same path therefore replace each other's text,
  // while the file's digest is kept.
  if (entry.explained_for == resource.normalized_sha256 && entry.generation == catalog.generation &&
      !entry.explanation.empty()) {
    *status = entry.explanation;
    return false;
  }
  char message[256] = "";
  if (g_rom_explainer)
    g_rom_explainer(path.c_str(), catalog.rows, catalog.count, resource.normalized_sha256.c_str(), message,
                    sizeof message);
  entry.explanation =
      !message[0] ? std::string("Wrong ROM: select the original supported version") : std::string(message);
  entry.explained_for = resource.normalized_sha256;
  entry.generation = catalog.generation;
  *status = entry.explanation;
  return false;
}

}  // namespace

// Raising the generation makes the cached explanations fail the comparison in rom_status, so they
// are made anew on next use; the digests do not depend on the explainer and stay.
void mod_set_rom_explainer(ModRomExplainFn explain) {
  g_rom_explainer = explain;
  mod_rom_catalog().generation++;
}

std::map<std::string, RomIdentityCacheEntry> &mod_rom_identity_cache() {
  static std::map<std::string, RomIdentityCacheEntry> cache;
  return cache;
}

uint64_t mod_rom_identity_hash_count() { return g_hash_count; }

bool mod_resource_status(const PackageResource &resource, const std::string &path, std::string *status) {
  const bool folder = mod_resource_is_folder(resource);
  if (path.empty()) {
    if (!resource.required) return status_out(status, "Not selected", true);
    return status_out(status, folder ? "Required: select a folder" : "Required: select a file", false);
  }
  std::error_code ec;
  const fs::file_status st = fs::status(fs::path(path), ec);
  if (folder) {
    if (ec || st.type() != fs::file_type::directory) return status_out(status, "Folder not found", false);
  } else {
    if (ec || st.type() != fs::file_type::regular) return status_out(status, "File not found", false);
    // A manifest size of 0 switches the comparison off; with 1024, a file of 1025 bytes is refused
    // here before any hashing.
    if (resource.size != 0) {
      const uint64_t size = fs::file_size(fs::path(path), ec);
      if (ec || size != (uint64_t)resource.size) return status_out(status, "File size does not match", false);
    }
  }
  if (!resource.normalized_sha256.empty()) return rom_status(resource, path, status);
  // The SHA-1 is not computed here: the path counts as fitting and the text says that its identity
  // is still open. A resource with both digests has already been settled by the SHA-256 above.
  if (!resource.normalized_sha1.empty()) return status_out(status, "Selected; identity verified at launch", true);
  return status_out(status, "Selected", true);
}

std::string mod_runtime_resource_path(ModRuntime &rt, const PackageManifest &manifest, const PackageFeature &feature,
                                      const PackageResource &resource) {
  if (!resource.shared_key.empty()) {
    auto shared = rt.shared_resources.find(resource.shared_key);
    // An entry wins even when its path is empty, so a shared path that was cleared stays cleared
    // instead of being filled again from a feature's own state.
    if (shared != rt.shared_resources.end()) return shared->second;
    for (const auto &entry : rt.catalog) {
      const PackageManifest *m = mod_runtime_selected_manifest(entry.first);
      if (!m) continue;
      for (const PackageResource &r : m->resources) {
        if (r.shared_key != resource.shared_key) continue;
        const PackageFeature *f = mod_manifest_find_feature(*m, r.feature);
        if (!f) continue;
        FeatureState &fst = mod_runtime_feature_state(*m, *f);
        auto p = fst.resource_paths.find(r.id);
        if (p != fst.resource_paths.end() && !p->second.empty()) {
          std::string path = p->second;
          // The first non-empty path in catalogue order is stored under the shared key, so later
          // lookups for that key skip the search and get the same path.
          rt.shared_resources[resource.shared_key] = path;
          return path;
        }
      }
    }
    return {};
  }
  FeatureState &fst = mod_runtime_feature_state(manifest, feature);
  auto p = fst.resource_paths.find(resource.id);
  return p != fst.resource_paths.end() ? p->second : std::string();
}

ModPlan mod_plan_resolve(ModRuntime &rt) {
  ModPlan plan;
  std::map<std::string, PluginBinding> claims;
  const auto &plugins = mod_trusted_plugins();
  for (const auto &entry : rt.catalog) {
    const PackageManifest *m = mod_runtime_selected_manifest(entry.first);
    if (!m) continue;
    for (const PackageFeature &f : m->features) {
      if (!resolve_enabled(*m, f)) continue;
      bool target_ok = std::any_of(m->targets.begin(), m->targets.end(), [&](const PackageTarget &t) {
        return t.game_id == rt.game_id && t.rom_sha256 == rt.rom_sha256;
      });
      // A feature that does not support this ROM stops here: its resources are not checked and it
      // claims no plugin, so it cannot cause a conflict for one that fits.
      if (!target_ok) {
        plan.diagnostics.push_back(diagnostic(m->id, f.id, "target:" + rt.game_id,
                                              "This feature does not support the selected stock ROM."));
        continue;
      }
      for (const PackageResource &r : m->resources) {
        if (r.feature != f.id) continue;
        const std::string path = mod_runtime_resource_path(rt, *m, f, r);
        std::string status;
        if (r.required) {
          if (!mod_resource_status(r, path, &status))
            plan.diagnostics.push_back(diagnostic(m->id, f.id, "resource:" + r.id, status));
        } else if (!path.empty() && !mod_resource_status(r, path, &status)) {
          // An optional resource whose selected path no longer fits never
          // blocks the plan: it is left out and shown.
          plan.notices.push_back(diagnostic(m->id, f.id, "resource:" + r.id, status));
        }
      }
      for (const std::string &plugin_id : f.plugins) {
        auto provided = plugins.find(plugin_id);
        if (provided == plugins.end() || !provided->second) {
          plan.diagnostics.push_back(diagnostic(m->id, f.id, "plugin:" + plugin_id,
                                                "The executable does not provide this trusted plugin."));
          continue;
        }
        auto claim = claims.find(plugin_id);
        // The first claimant in catalogue order keeps the plugin, and the clash is recorded on
        // both sides. With A, B and C enabled for one plugin, A is bound and the diagnostics are B
        // against A, A against B, C against A and A against C; B and C are not paired.
        if (claim != claims.end()) {
          const PluginBinding &first = claim->second;
          const char *why = "Two enabled features claim the same trusted plugin.";
          plan.diagnostics.push_back(
              diagnostic(m->id, f.id, "plugin:" + plugin_id, why, first.package_id, first.feature_id));
          plan.diagnostics.push_back(
              diagnostic(first.package_id, first.feature_id, "plugin:" + plugin_id, why, m->id, f.id));
          continue;
        }
        claims.emplace(plugin_id, PluginBinding{plugin_id, m->id, f.id, provided->second});
      }
    }
  }
  // Only diagnostics decide; a plan with notices alone is still ok. Bindings are filled in either
  // case, ordered by plugin id because claims is a sorted map.
  plan.ok = plan.diagnostics.empty();
  for (auto &claim : claims) plan.plugin_bindings.push_back(std::move(claim.second));
  return plan;
}

void mod_runtime_replan() {
  ModRuntime &rt = mod_runtime_instance();
  rt.current_plan = mod_plan_resolve(rt);
}

// Needed because the resolver reports a conflict rather than choosing between two enabled
// claimants. Features of the same package count as rivals too; only the given feature itself is
// passed over.
void mod_runtime_disable_plugin_rivals(const PackageManifest &manifest, const PackageFeature &feature) {
  ModRuntime &rt = mod_runtime_instance();
  for (const auto &entry : rt.catalog) {
    const PackageManifest *m = mod_runtime_selected_manifest(entry.first);
    if (!m) continue;
    for (const PackageFeature &g : m->features) {
      if (m->id == manifest.id && g.id == feature.id) continue;
      bool shares = std::any_of(g.plugins.begin(), g.plugins.end(), [&](const std::string &id) {
        return std::find(feature.plugins.begin(), feature.plugins.end(), id) != feature.plugins.end();
      });
      if (!shares || !mod_runtime_feature_enabled(*m, g)) continue;
      FeatureState &fst = mod_runtime_feature_state(*m, g);
      fst.enabled = 0;
      fst.explicit_choice = 1;
      if (m->engine_owned) coverage_set_mod_enabled(0);
    }
  }
}
