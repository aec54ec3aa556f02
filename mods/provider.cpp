/*
 * Exposes the mod runtime to the launcher as a table of C-style functions that return a count, or
 * 1 for success and 0 for refusal. Readers look up a manifest or list and copy its texts and
 * numbers into a record owned by the caller. Calls that change versions, features, options or
 * paths write to the shared ModRuntime and then run mod_runtime_replan, because attention marks
 * and diagnostics are read from current_plan. The message of a refused call waits in last_error
 * for provider_error.
 */
#include "mods/provider.h"

#include <chrono>
#include <cstring>
#include <exception>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "mods/coverage/coverage.h"
#include "mods/installer.h"
#include "mods/mod_commit.h"
#include "mods/mod_runtime.h"
#include "mods/mod_runtime_state.h"
#include "mods/option_check.h"
#include "mods/plan_resolver.h"

namespace fs = std::filesystem;

namespace {

// The array size is deduced from the field, and longer text is cut to fit: "abcdef" in a 4-byte
// field becomes "abc" plus the terminating NUL. The count is in bytes, not characters.
template <size_t N>
void copy_text(char (&dst)[N], const std::string &src) {
  const size_t n = src.size() < N - 1 ? src.size() : N - 1;
  std::memcpy(dst, src.data(), n);
  dst[n] = '\0';
}

int32_t succeed() {
  mod_runtime_instance().last_error.clear();
  return 1;
}

int32_t refuse(const std::string &message) {
  mod_runtime_instance().last_error = message;
  return 0;
}

bool package_enabled(const PackageManifest &m) {
  bool any = false;
  for (const PackageFeature &f : m.features)
    if (mod_runtime_feature_enabled(m, f)) any = true;  // every feature settled, like the resolver does
  return any;
}

int32_t feature_option_count(const PackageManifest &m, const PackageFeature &f) {
  int32_t n = 0;
  for (const PackageOption &o : m.options)
    if (o.feature == f.id) n++;
  return n;
}

// A null feature_id asks about the whole package. Only the package and feature a diagnostic is
// filed under are compared, not the related ones; a plugin clash still marks both sides because
// the resolver files it twice. Notices are not looked at, so an unfit optional resource raises no
// mark.
bool plan_names(const std::string &package_id, const std::string *feature_id) {
  for (const PlanDiagnostic &d : mod_runtime_instance().current_plan.diagnostics)
    if (d.package_id == package_id && (!feature_id || d.feature_id == *feature_id)) return true;
  return false;
}

// The feature of a selected manifest, or false.
bool find_feature(const char *package, const char *feature, const PackageManifest *&m, const PackageFeature *&f) {
  m = mod_runtime_selected_manifest(package);
  if (!m) return false;
  f = mod_manifest_find_feature(*m, feature);
  return f != nullptr;
}

// The index counts only the items of this feature, in manifest order: with items of features a, b,
// a and index 1, the third item is returned for a. The pointer leads into the vector and lasts
// only while the manifest stays unchanged.
template <class T>
const T *nth_of_feature(const std::vector<T> &items, const PackageFeature &f, int32_t index) {
  int32_t k = 0;
  for (const T &item : items) {
    if (item.feature != f.id) continue;
    if (k++ == index) return &item;
  }
  return nullptr;
}

// Does not resolve the plan itself, so that provider_enable can go through a whole package and
// resolve once. Rivals are switched off only when turning on; turning a feature off cannot create
// a plugin conflict.
void enable_feature(const PackageManifest &m, const PackageFeature &f, int32_t on) {
  FeatureState &st = mod_runtime_feature_state(m, f);
  st.enabled = on ? 1 : 0;
  st.explicit_choice = 1;
  if (on) mod_runtime_disable_plugin_rivals(m, f);
}

// Looks at the entry itself, not at what a link leads to. A missing path is simply no link, but
// another error throws, since a false there would let a deletion go on without knowing.
bool path_is_symlink(const fs::path &p) {
  std::error_code ec;
  fs::file_status st = fs::symlink_status(p, ec);
  if (ec && ec != std::errc::no_such_file_or_directory) throw fs::filesystem_error("cannot examine path", p, ec);
  return !ec && fs::is_symlink(st);
}

// Takes a just-published version folder away again, with its id folder when
// that is left empty; errors are ignored. The folder first leaves "packages"
// by one rename into the mods root, so that a deletion cut short (by running
// out of file descriptors, say) never leaves a half version for the
// catalogue to find; like a staging folder, what remains of it there is
// never read.
void unpublish(const fs::path &mods_root, const fs::path &version_folder) {
  std::error_code ec;
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
      std::chrono::steady_clock::now().time_since_epoch());
  const fs::path aside = mods_root / (".rolled-back-" + std::to_string((uint64_t)ns.count()));
  fs::rename(version_folder, aside, ec);
  // The condition is read before remove_all resets ec, so a failed rename falls back to deleting
  // the folder in place.
  fs::remove_all(ec ? version_folder : aside, ec);
  // Removes only an empty directory: when other versions remain in the id folder, the call fails
  // and the folder stays.
  fs::remove(version_folder.parent_path(), ec);
}

}  // namespace

int32_t provider_package_count(void *) {
  return mod_guarded("provider_package_count", 0, [] { return (int32_t)mod_runtime_visible_packages().size(); });
}

// Valid indexes run from 0 to provider_package_count minus 1. The list is built afresh for each
// call, so an index may mean another package after the catalogue changes.
int32_t provider_package_get(void *, int32_t index, ProviderPackageInfo *out) {
  if (index < 0 || !out) return 0;
  return mod_guarded("provider_package_get", 0, [&] {
    const std::vector<const PackageManifest *> list = mod_runtime_visible_packages();
    if ((size_t)index >= list.size()) return 0;
    const PackageManifest &m = *list[(size_t)index];
    std::memset(out, 0, sizeof *out);
    copy_text(out->id, m.id);
    copy_text(out->version, m.version);
    copy_text(out->name, m.name);
    copy_text(out->author, m.author);
    copy_text(out->description, m.description);
    copy_text(out->license, m.license);
    out->enabled = package_enabled(m) ? 1 : 0;
    for (const PackageFeature &f : m.features) out->option_count += feature_option_count(m, f);
    out->removable = m.engine_owned ? 0 : 1;
    out->needs_attention = plan_names(m.id, nullptr) ? 1 : 0;
    copy_text(out->status, std::string(out->needs_attention ? "Needs attention"
                                       : out->enabled       ? "Enabled"
                                                            : "Installed"));
    return 1;
  });
}

// Options and choices are offered per feature, through provider_feature_option_get and
// provider_feature_choice_get; the package-level entries only fill their places in the table and
// report nothing.
int32_t provider_option_get(void *, const char *, int32_t, ProviderOptionInfo *) { return 0; }

int32_t provider_choice_get(void *, const char *, const char *, int32_t, ProviderChoiceInfo *) { return 0; }

int32_t provider_version_count(void *, const char *package) {
  if (!package) return 0;
  return mod_guarded("provider_version_count", 0, [&] {
    const ModRuntime &rt = mod_runtime_instance();
    auto it = rt.catalog.find(package);
    return it == rt.catalog.end() ? 0 : (int32_t)it->second.size();
  });
}

int32_t provider_version_get(void *, const char *package, int32_t index, ProviderVersionInfo *out) {
  if (!package || index < 0 || !out) return 0;
  return mod_guarded("provider_version_get", 0, [&] {
    const ModRuntime &rt = mod_runtime_instance();
    auto it = rt.catalog.find(package);
    if (it == rt.catalog.end() || (size_t)index >= it->second.size()) return 0;
    auto v = it->second.begin();
    std::advance(v, index);
    const PackageManifest *selected = mod_runtime_selected_manifest(package);
    std::memset(out, 0, sizeof *out);
    copy_text(out->version, v->first);
    out->selected = selected && selected->version == v->first ? 1 : 0;
    // out->selected is 1 only when selected is not null, so the order of the test guards the
    // dereference. The selected version loses the mark while one of its features is on, the case
    // provider_remove refuses with a message.
    out->removable = out->selected && package_enabled(*selected) ? 0 : 1;
    return 1;
  });
}

// Installs in steps that can be undone: publish the folder, rescan, confirm that the version
// arrived, then select it and resolve. Package state is written only after the last check, so a
// refused install leaves the former selection.
int32_t provider_install(void *, const char *archive_path) {
  if (!archive_path) return 0;
  return mod_guarded("provider_install", 0, [&] {
    ModRuntime &rt = mod_runtime_instance();
    // The char8_t cast makes the path read the bytes as UTF-8; a plain char pointer would be taken
    // in the platform's native narrow encoding, which can differ on Windows.
    const fs::path archive(reinterpret_cast<const char8_t *>(archive_path));
    std::string id, version, error;
    if (!mod_install_archive(rt.mods_root, archive, id, version, error, false)) return refuse(error);
    // The catalogue must take what was published. When the rescan fails, or
    // leaves the new version out, the version is taken away again and the
    // catalogue is the one from before the install.
    const fs::path published = rt.mods_root / "packages" / id / version;
    // Full copies are taken beforehand because a scan that fails may already have changed both.
    auto saved_catalog = rt.catalog;
    auto saved_skipped = rt.skipped_packages;
    auto roll_back = [&] {
      unpublish(rt.mods_root, published);
      rt.catalog = std::move(saved_catalog);
      rt.skipped_packages = std::move(saved_skipped);
    };
    bool scanned = false;
    try {
      scanned = mod_runtime_scan_catalog(&error);
    } catch (...) {
      roll_back();
      throw;
    }
    if (scanned) {
      auto pkg = rt.catalog.find(id);
      // A scan can succeed as a whole and still pass over one package. The reason is then looked
      // up by the folder's path text, with a general message when none was noted.
      if (pkg == rt.catalog.end() || !pkg->second.count(version)) {
        auto why = rt.skipped_packages.find(published.string());
        error = why != rt.skipped_packages.end() ? why->second : "the installed package is not in the catalogue";
        scanned = false;
      }
    }
    if (!scanned) {
      roll_back();
      return refuse(error);
    }
    rt.package_states[id].version = version;
    mod_runtime_replan();
    return succeed();
  });
}

int32_t provider_remove(void *, const char *package, const char *version) {
  if (!package || !version) return 0;
  return mod_guarded("provider_remove", 0, [&] {
    ModRuntime &rt = mod_runtime_instance();
    const PackageManifest *selected = mod_runtime_selected_manifest(package);
    if (selected && selected->engine_owned) return 0;
    if (selected && selected->version == version && package_enabled(*selected))
      return refuse("Disable this package's features before removing it.");
    // Only a version the catalogue holds, by its own folder, and only when
    // that folder is exactly where installing puts it.
    const std::string cannot = "Cannot remove package version.";
    auto pkg = rt.catalog.find(package);
    if (pkg == rt.catalog.end()) return refuse(cannot);
    auto ver = pkg->second.find(version);
    if (ver == pkg->second.end() || ver->second.engine_owned) return refuse(cannot);
    const PackageManifest &m = ver->second;
    // Id and version become path elements below, so both must satisfy the naming rules and equal
    // the requested texts before a path is built from them.
    if (!mod_id_is_valid(m.id) || !mod_version_is_valid(m.version) || m.id != package || m.version != version)
      return refuse(cannot);
    const fs::path expected = rt.mods_root / "packages" / m.id / m.version;
    const fs::path folder = m.folder;
    // Compares the paths as text without touching the disk: mods/./packages/x/1 and
    // mods/packages/x/1 count as equal, but a link would go unnoticed, which is why the link test
    // follows.
    if (folder.lexically_normal() != expected.lexically_normal()) return refuse(cannot);
    // Never through a link: the installer publishes only into real folders.
    if (path_is_symlink(folder) || path_is_symlink(folder.parent_path()) ||
        path_is_symlink(folder.parent_path().parent_path()))
      return refuse(cannot);
    std::error_code ec;
    fs::file_status st = fs::symlink_status(folder, ec);
    if (ec == std::errc::no_such_file_or_directory) return refuse(cannot);
    if (ec) throw fs::filesystem_error("cannot examine package version", folder, ec);
    if (!fs::is_directory(st)) return refuse(cannot);
    // A plain remove takes only an empty directory; for one with content it sets ec, and
    // remove_all then does the work after ec is cleared.
    bool removed = fs::remove(folder, ec);
    if (ec) {
      ec.clear();
      removed = fs::remove_all(folder, ec) > 0;
    }
    // remove_all reports failure as the largest uintmax_t value, which also passes the > 0 test,
    // so ec has to be looked at as well.
    if (ec || !removed) return refuse(cannot);
    std::string error;
    // The scan may replace the manifests that selected, ver and m refer to, so they must not be
    // used from here on.
    if (!mod_runtime_scan_catalog(&error)) return refuse(error);
    mod_runtime_replan();
    return succeed();
  });
}

int32_t provider_enable(void *, const char *package, int32_t on) {
  if (!package) return 0;
  return mod_guarded("provider_enable", 0, [&] {
    const PackageManifest *m = mod_runtime_selected_manifest(package);
    if (!m) return 0;
    // Features are switched in manifest order, and features of one package can be rivals too: when
    // two name the same plugin, enabling the second turns the first off again, so the later one
    // stays on.
    for (const PackageFeature &f : m->features) enable_feature(*m, f, on);
    mod_runtime_replan();
    return succeed();
  });
}

int32_t provider_select(void *, const char *package, const char *version) {
  if (!package || !version) return 0;
  return mod_guarded("provider_select", 0, [&] {
    ModRuntime &rt = mod_runtime_instance();
    auto pkg = rt.catalog.find(package);
    if (pkg == rt.catalog.end() || pkg->second.find(version) == pkg->second.end())
      return refuse("Unknown package version.");
    rt.package_states[pkg->first].version = version;
    mod_runtime_replan();
    return succeed();
  });
}

int32_t provider_set_option(void *, const char *, const char *, const char *) {
  return mod_guarded("provider_set_option", 0,
                 [] { return refuse("Package-level options are not used; edit the feature."); });
}

int32_t provider_commit(void *, const char *rom_path) {
  return mod_guarded("provider_commit", 0, [&] {
    const fs::path path = rom_path ? fs::path(reinterpret_cast<const char8_t *>(rom_path)) : fs::path();
    std::string error;
    if (!mod_runtime_commit(path, &error)) return refuse(error);
    return succeed();
  });
}

// The pointer leads into last_error itself, so its text holds only until a later call changes that
// string; a caller that needs it longer must copy it.
const char *provider_error(void *) {
  return mod_guarded("provider_error", (const char *)nullptr, [] { return mod_runtime_instance().last_error.c_str(); });
}

int32_t provider_feature_count(void *) {
  return mod_guarded("provider_feature_count", 0, [] { return (int32_t)mod_runtime_list_features().size(); });
}

int32_t provider_feature_get(void *, int32_t index, ProviderFeatureInfo *out) {
  if (index < 0 || !out) return 0;
  return mod_guarded("provider_feature_get", 0, [&] {
    const std::vector<ModFeatureRef> list = mod_runtime_list_features();
    if ((size_t)index >= list.size()) return 0;
    const PackageManifest &m = *list[(size_t)index].manifest;
    const PackageFeature &f = *list[(size_t)index].feature;
    std::memset(out, 0, sizeof *out);
    copy_text(out->feature_id, f.id);
    copy_text(out->package_id, m.id);
    copy_text(out->package_version, m.version);
    copy_text(out->package_name, m.name);
    copy_text(out->name, f.name);
    copy_text(out->author, m.author);
    copy_text(out->description, f.description);
    copy_text(out->group, f.group);
    out->enabled = mod_runtime_feature_enabled(m, f) ? 1 : 0;
    out->option_count = feature_option_count(m, f);
    out->needs_attention = plan_names(m.id, &f.id) ? 1 : 0;
    out->locked = m.engine_owned && !coverage_package_exposed() ? 1 : 0;
    std::string status;
    // An engine-owned package shows its capture state and source here even when the plan names it;
    // needs_attention still carries that fact. For other packages attention outranks "Enabled".
    if (m.engine_owned)
      status = std::string(out->enabled ? "Capturing" : "Disabled") + " (" + coverage_source_label() + ")";
    else
      status = out->needs_attention ? "Needs attention" : out->enabled ? "Enabled" : "Disabled";
    copy_text(out->status, status);
    return 1;
  });
}

int32_t provider_feature_option_get(void *, const char *package, const char *feature, int32_t index,
                                    ProviderOptionInfo *out) {
  if (!package || !feature || index < 0 || !out) return 0;
  return mod_guarded("provider_feature_option_get", 0, [&] {
    const PackageManifest *m;
    const PackageFeature *f;
    if (!find_feature(package, feature, m, f)) return 0;
    const PackageOption *o = nth_of_feature(m->options, *f, index);
    if (!o) return 0;
    std::memset(out, 0, sizeof *out);
    copy_text(out->id, o->id);
    copy_text(out->label, o->label);
    copy_text(out->description, o->description);
    copy_text(out->group, o->group);
    copy_text(out->value, mod_runtime_option_value(*m, *f, *o));
    copy_text(out->default_value, o->default_value);
    // The enumerator's number is what the launcher receives, 0 for boolean, 1 for choice and 2 for
    // integer, so renumbering OptionType changes this interface.
    out->kind = (int32_t)o->type;
    out->min = o->min;
    out->max = o->max;
    out->step = o->step;
    out->choice_count = (int32_t)o->choices.size();
    return 1;
  });
}

int32_t provider_feature_choice_get(void *, const char *package, const char *feature, const char *option,
                                    int32_t index, ProviderChoiceInfo *out) {
  if (!package || !feature || !option || index < 0 || !out) return 0;
  return mod_guarded("provider_feature_choice_get", 0, [&] {
    const PackageManifest *m;
    const PackageFeature *f;
    if (!find_feature(package, feature, m, f)) return 0;
    const PackageOption *o = mod_manifest_find_option(*m, f->id, option);
    if (!o || (size_t)index >= o->choices.size()) return 0;
    std::memset(out, 0, sizeof *out);
    copy_text(out->value, o->choices[(size_t)index].value);
    copy_text(out->label, o->choices[(size_t)index].label);
    return 1;
  });
}

int32_t provider_feature_enable(void *, const char *package, const char *feature, int32_t on) {
  if (!package || !feature) return 0;
  return mod_guarded("provider_feature_enable", 0, [&] {
    const PackageManifest *m;
    const PackageFeature *f;
    if (!find_feature(package, feature, m, f)) return 0;
    FeatureState &st = mod_runtime_feature_state(*m, *f);
    st.enabled = on ? 1 : 0;
    st.explicit_choice = 1;
    if (m->engine_owned) coverage_set_mod_enabled(on ? 1 : 0);
    // Must come before the replan: with two claimants still enabled, the new plan would hold a
    // conflict for both.
    if (on) mod_runtime_disable_plugin_rivals(*m, *f);
    mod_runtime_replan();
    return succeed();
  });
}

int32_t provider_feature_set_option(void *, const char *package, const char *feature, const char *option,
                                    const char *value) {
  if (!package || !feature || !option || !value) return 0;
  return mod_guarded("provider_feature_set_option", 0, [&] {
    const PackageManifest *m;
    const PackageFeature *f;
    if (!find_feature(package, feature, m, f)) return 0;
    const PackageOption *o = mod_manifest_find_option(*m, f->id, option);
    if (!o) return 0;
    std::string error;
    // A refused value leaves the stored one untouched; an accepted one is kept as text under the
    // option id.
    if (!mod_option_validate(*o, value, &error)) return refuse(error);
    mod_runtime_feature_state(*m, *f).option_values[o->id] = value;
    mod_runtime_replan();
    return succeed();
  });
}

int32_t provider_diagnostic_count(void *, const char *package, const char *feature) {
  if (!package || !feature) return 0;
  return mod_guarded("provider_diagnostic_count", 0, [&] {
    int32_t n = 0;
    for (const PlanDiagnostic &d : mod_runtime_instance().current_plan.diagnostics)
      if (d.package_id == package && d.feature_id == feature) n++;
    return n;
  });
}

int32_t provider_diagnostic_get(void *, const char *package, const char *feature, int32_t index,
                                ProviderDiagnosticInfo *out) {
  if (!package || !feature || index < 0 || !out) return 0;
  return mod_guarded("provider_diagnostic_get", 0, [&] {
    int32_t k = 0;
    for (const PlanDiagnostic &d : mod_runtime_instance().current_plan.diagnostics) {
      if (d.package_id != package || d.feature_id != feature) continue;
      // k advances on each match, so index 1 passes over the first match and fills the record from
      // the second. The numbering follows the current plan and may change when a call resolves it
      // again.
      if (k++ != index) continue;
      std::memset(out, 0, sizeof *out);
      out->level = 2;
      copy_text(out->key, d.key);
      copy_text(out->message, d.message);
      copy_text(out->related_package, d.related_package_id);
      copy_text(out->related_feature, d.related_feature_id);
      return 1;
    }
    return 0;
  });
}

int32_t provider_feature_resource_count(void *, const char *package, const char *feature) {
  if (!package || !feature) return 0;
  return mod_guarded("provider_feature_resource_count", 0, [&] {
    const PackageManifest *m;
    const PackageFeature *f;
    if (!find_feature(package, feature, m, f)) return 0;
    int32_t n = 0;
    for (const PackageResource &r : m->resources)
      if (r.feature == f->id) n++;
    return n;
  });
}

int32_t provider_feature_resource_get(void *, const char *package, const char *feature, int32_t index,
                                      ProviderResourceInfo *out) {
  if (!package || !feature || index < 0 || !out) return 0;
  return mod_guarded("provider_feature_resource_get", 0, [&] {
    const PackageManifest *m;
    const PackageFeature *f;
    if (!find_feature(package, feature, m, f)) return 0;
    const PackageResource *r = nth_of_feature(m->resources, *f, index);
    if (!r) return 0;
    const std::string path = mod_runtime_resource_path(mod_runtime_instance(), *m, *f, *r);
    std::string status;
    // Checked at each call rather than taken from the plan, so a file that was moved since then
    // shows at once; an empty path also gets its text here.
    const bool ok = mod_resource_status(*r, path, &status);
    std::memset(out, 0, sizeof *out);
    copy_text(out->id, r->id);
    copy_text(out->label, r->label);
    copy_text(out->description, r->description);
    copy_text(out->path, path);
    copy_text(out->status, status);
    copy_text(out->file_patterns, r->file_patterns);
    copy_text(out->file_description, r->file_description);
    out->required = r->required ? 1 : 0;
    out->status_ok = ok ? 1 : 0;
    copy_text(out->format, r->format);
    return 1;
  });
}

// The path is stored without being checked; whether it fits shows in the plan resolved below. An
// empty text clears the selection. A shared resource is written to one runtime-wide entry, so
// setting it for one feature sets it for the others with the same shared_key.
int32_t provider_feature_resource_set_path(void *, const char *package, const char *feature, const char *resource,
                                           const char *path) {
  if (!package || !feature || !resource || !path) return 0;
  return mod_guarded("provider_feature_resource_set_path", 0, [&] {
    const PackageManifest *m;
    const PackageFeature *f;
    if (!find_feature(package, feature, m, f)) return 0;
    const PackageResource *r = mod_manifest_find_resource(*m, f->id, resource);
    if (!r) return 0;
    ModRuntime &rt = mod_runtime_instance();
    if (!r->shared_key.empty())
      rt.shared_resources[r->shared_key] = path;
    else
      mod_runtime_feature_state(*m, *f).resource_paths[r->id] = path;
    mod_runtime_replan();
    return succeed();
  });
}

// The initialiser is positional, so its order must be that of the members of ProviderOps. Entries
// with the same signature, such as provider_package_count and provider_feature_count, could be
// swapped without a compile error.
const ProviderOps g_provider_ops = {
    nullptr,
    provider_package_count,
    provider_package_get,
    provider_option_get,
    provider_choice_get,
    provider_version_count,
    provider_version_get,
    provider_install,
    provider_remove,
    provider_enable,
    provider_select,
    provider_set_option,
    provider_commit,
    provider_error,
    provider_feature_count,
    provider_feature_get,
    provider_feature_option_get,
    provider_feature_choice_get,
    provider_feature_enable,
    provider_feature_set_option,
    provider_diagnostic_count,
    provider_diagnostic_get,
    ".snesmod",
    "Quillmoor mod package (.snesmod)",
    nullptr,
    provider_feature_resource_count,
    provider_feature_resource_get,
    provider_feature_resource_set_path,
    {nullptr, nullptr},
    0,
};

// Gives nullptr while the runtime is not active, so the launcher has to test the result before
// using it. The table has static storage, so a pointer once handed out does not expire.
const ProviderOps *snes_mod_runtime_launcher_provider_c() {
  return mod_guarded("snes_mod_runtime_launcher_provider_c", (const ProviderOps *)nullptr,
                 [] { return mod_runtime_instance().active ? &g_provider_ops : nullptr; });
}
