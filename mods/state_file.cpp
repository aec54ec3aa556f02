/*
 * Saves the mod selections held in the runtime as text and reads them back into it. Writing builds
 * the whole text in memory, checks its size and only then hands it to the file writer. Reading
 * clears both maps, then goes through the file line by line, keeping the current section and the
 * ids seen in it, and stores each value as its line is met. The two halves depend on each other's
 * order: the writer puts ids before the values that belong to them, and the reader drops a value
 * whose ids are not known yet.
 */
#include "mods/state_file.h"

#include <cstdio>
#include <sstream>
#include <vector>
#include <system_error>

#include "base/input_file.h"
#include "base/output_file.h"
#include "mods/manifest.h"
#include "mods/mod_runtime_state.h"

namespace fs = std::filesystem;

namespace {

// The block that the reader's current line belongs to. Lines before the first known header fall
// under none and are dropped.
enum class Section { none, package, feature, feature_values, resource, shared_resource };

struct Writer {
  std::string text;
  void line(const std::string &line) {
    // Kept by length: a value may hold any byte, NUL included.
    text += line;
    text += '\n';
  }
};

// The first feature, in the order of the manifest in use, that declares a
// resource with this id; empty when none does or the package is not
// installed.
std::string feature_declaring(const std::string &package_id, const std::string &resource_id) {
  const PackageManifest *m = mod_runtime_selected_manifest(package_id);
  if (!m) return {};
  // A feature counts only if the lookup finds the resource under that feature's own id, so the
  // first match settles which feature an unassigned resource goes to.
  for (const PackageFeature &f : m->features)
    if (mod_manifest_find_resource(*m, f.id, resource_id)) return f.id;
  return {};
}

// The file's text for the selections of the packages `keep` takes.
template <typename Keep>
std::string state_text(const ModRuntime &rt, Keep keep) {
  Writer w;
  w.line("format_version = 1");
  // The keep filter does not apply to shared resources: they belong to no package and are written
  // even when package selections are left out.
  for (const auto &[key, path] : rt.shared_resources) {
    w.line("");
    w.line("[[shared_resource]]");
    w.line("id = " + mod_state_quote(key));
    w.line("path = " + mod_state_quote(path));
  }
  // Packages get a pass of their own before any feature, so that on reading every version is
  // stored before the first [[resource]] block may ask for a package's manifest.
  for (const auto &[id, st] : rt.package_states) {
    if (!keep(id)) continue;
    w.line("");
    w.line("[[package]]");
    w.line("id = " + mod_state_quote(id));
    w.line("version = " + mod_state_quote(st.version));
  }
  for (const auto &[id, st] : rt.package_states) {
    if (!keep(id)) continue;
    for (const auto &[feature_id, fst] : st.features) {
      w.line("");
      w.line("[[feature]]");
      w.line("package_id = " + mod_state_quote(id));
      w.line("id = " + mod_state_quote(feature_id));
      w.line(std::string("enabled = ") + (fst.enabled ? "true" : "false"));
      // This table names no ids: the reader files its values under the [[feature]] block just
      // before it. It must therefore come before the [[resource]] blocks, whose headers clear
      // those ids.
      if (!fst.option_values.empty()) {
        w.line("");
        w.line("[feature.values]");
        for (const auto &[option_id, value] : fst.option_values) w.line(option_id + " = " + mod_state_quote(value));
      }
      for (const auto &[resource_id, path] : fst.resource_paths) {
        // The reader makes an entry with an empty path for a resource that has an id but no path;
        // such entries are not written back.
        if (path.empty()) continue;
        w.line("");
        w.line("[[resource]]");
        w.line("package_id = " + mod_state_quote(id));
        w.line("feature_id = " + mod_state_quote(feature_id));
        w.line("id = " + mod_state_quote(resource_id));
        w.line("path = " + mod_state_quote(path));
      }
    }
  }
  // A member of a local object is not moved implicitly on return; without std::move the whole text
  // would be copied.
  return std::move(w.text);
}

}  // namespace

// Escaping LF matters most, since the reader splits the file at line ends before it looks at
// quotes. The three characters a"b come out as the six characters "a\"b".
std::string mod_state_quote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  for (char c : text) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default: out += c;
    }
  }
  out += '"';
  return out;
}

// For path = "a#b" # old the result ends before the second '#'. The result is a view into the
// argument and must not outlive it.
std::string_view mod_state_strip_comment(std::string_view line) {
  bool quoted = false;
  for (size_t i = 0; i < line.size(); i++) {
    char c = line[i];
    if (quoted) {
      // An escaped character is stepped over, so \" does not end the string. If the quote never
      // closes, the whole line is returned.
      if (c == '\\')
        i++;
      else if (c == '"')
        quoted = false;
    } else if (c == '"') {
      quoted = true;
    } else if (c == '#') {
      return line.substr(0, i);
    }
  }
  return line;
}

bool mod_state_write(std::string *error) {
  ModRuntime &rt = mod_runtime_instance();
  std::error_code ec;
  // The error code is not looked at here: if the folder is still missing, writing the file below
  // fails and reports it.
  fs::create_directories(rt.mods_root, ec);
  const fs::path path = rt.mods_root / "state.toml";

  // Never a file the reader would refuse: past the size it reads, the
  // selections of packages that are not installed are left out (a file of
  // such selections grows as it is written back, each package gaining a
  // block of its own); when the rest is still too large nothing is written.
  std::string text = state_text(rt, [](const std::string &) { return true; });
  if (text.size() > kModStateMaxBytes) {
    auto installed = [&rt](const std::string &id) { return rt.catalog.count(id) != 0; };
    size_t dropped = 0;
    // With nothing to drop, a second pass would give the same text, so it is made only when this
    // count is above 0.
    for (const auto &entry : rt.package_states) dropped += installed(entry.first) ? 0 : 1;
    if (dropped) {
      text = state_text(rt, installed);
      std::fprintf(stderr,
                   "mods: %s would pass the %zu bytes a state file may hold: the selections of packages that are "
                   "not installed (%zu) are left out\n",
                   path.c_str(), kModStateMaxBytes, dropped);
    }
    // Tested again because the text may have been rebuilt. The limit is 4 << 20 = 4194304 bytes,
    // and a text of exactly that size is still written.
    if (text.size() > kModStateMaxBytes)
      return mod_runtime_fail("cannot write mod state: the selections take " + std::to_string(text.size()) +
                                  " bytes, more than the " + std::to_string(kModStateMaxBytes) +
                                  " a state file may hold",
                              error);
  }
  // Through a fresh temporary file and one rename: a write that fails at any
  // step leaves the old file as it was.
  if (!output_file_write_whole(path.c_str(), text.data(), text.size()))
    return mod_runtime_fail(std::string("cannot write mod state: ") + output_file_error(), error);
  return true;
}

bool mod_state_read(std::string *error) {
  ModRuntime &rt = mod_runtime_instance();
  // Cleared before anything can fail, so after a failed read the old selections are gone from
  // memory.
  rt.package_states.clear();
  rt.shared_resources.clear();
  const fs::path path = rt.mods_root / "state.toml";
  std::error_code ec;
  fs::file_status st = fs::status(path, ec);
  // A missing file is the normal first start and succeeds with empty maps. Any other error, such
  // as a folder that may not be searched, leaves as an exception and not through `error`.
  if (ec) {
    if (st.type() == fs::file_type::not_found) return true;
    throw fs::filesystem_error("cannot examine mod state", path, ec);
  }
  // Not opened blocking: a folder, a FIFO or a device there is refused,
  // naming the file, and the file read at most kModStateMaxBytes.
  std::vector<uint8_t> bytes;
  std::string why;
  if (!input_file_read(path.c_str(), kModStateMaxBytes, bytes, why))
    return mod_runtime_fail("cannot read mod state: " + why, error);
  // A byte order mark is skipped, as it would otherwise keep a header on the first line from
  // matching.
  const size_t bom = input_text_bom(bytes.data(), bytes.size());
  std::istringstream in(std::string(bytes.begin() + (std::ptrdiff_t)bom, bytes.end()));

  Section section = Section::none;
  std::string package_id, feature_id, resource_id, shared_key;
  // Makes the package and the feature when they are missing. Callers first check that both ids are
  // set, or an entry under an empty id would appear.
  auto feature_state = [&]() -> FeatureState & { return rt.package_states[package_id].features[feature_id]; };
  std::string raw;
  while (std::getline(in, raw)) {
    const std::string line = toml_trim(mod_state_strip_comment(raw));
    if (line.empty()) continue;
    if (line == "[[shared_resource]]") {
      section = Section::shared_resource;
      shared_key.clear();
      continue;
    }
    // The ids are cleared so that a block lacking its own package_id cannot change the package of
    // the block before it.
    if (line == "[[package]]" || line == "[[feature]]" || line == "[[resource]]") {
      section = line == "[[package]]" ? Section::package
                : line == "[[feature]]" ? Section::feature
                                        : Section::resource;
      package_id.clear();
      feature_id.clear();
      resource_id.clear();
      continue;
    }
    // The ids are kept here on purpose of the lookup below: they say which feature the values
    // belong to.
    if (line == "[feature.values]") {
      section = Section::feature_values;
      continue;
    }
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = toml_trim(std::string_view(line).substr(0, eq));
    const std::string_view value = std::string_view(line).substr(eq + 1);
    std::string text;
    // Tried on every value; for one that is not a string, such as true, is_text is false and only
    // the enabled branch still looks at it.
    const bool is_text = toml_parse_string(value, text);

    switch (section) {
      case Section::none: break;
      case Section::package:
        if (key == "id" && is_text) {
          package_id = text;
          // The subscript alone makes the entry, so a package with an id and no version is kept.
          rt.package_states[package_id];
        } else if (key == "version" && is_text && !package_id.empty()) {
          rt.package_states[package_id].version = text;
        }
        break;
      case Section::feature:
      case Section::resource:
        if (key == "package_id" && is_text) {
          package_id = text;
          rt.package_states[package_id];
        } else if (section == Section::resource && key == "feature_id" && is_text) {
          feature_id = text;
          if (!package_id.empty()) feature_state();
        } else if (key == "id" && is_text) {
          if (section == Section::feature) {
            feature_id = text;
            if (!package_id.empty()) feature_state();
          } else {
            resource_id = text;
            // A resource block without a feature_id gets the first feature that declares it. When
            // none does, feature_id stays empty and the path that follows is dropped.
            if (!package_id.empty() && feature_id.empty()) feature_id = feature_declaring(package_id, resource_id);
            if (!package_id.empty() && !feature_id.empty()) feature_state().resource_paths[resource_id];
          }
        } else if (section == Section::feature && key == "enabled") {
          bool flag = false;
          // A value that is not a boolean changes nothing: explicit_choice is set only together
          // with a flag that was read.
          if (!package_id.empty() && !feature_id.empty() && toml_parse_bool(value, flag)) {
            FeatureState &f = feature_state();
            f.enabled = flag ? 1 : 0;
            f.explicit_choice = 1;
          }
        } else if (section == Section::resource && key == "path" && is_text) {
          if (!package_id.empty() && !feature_id.empty() && !resource_id.empty())
            feature_state().resource_paths[resource_id] = text;
        }
        break;
      case Section::feature_values:
        // Any key is taken as an option id here, without a check against the manifest.
        if (!package_id.empty() && !feature_id.empty() && is_text) feature_state().option_values[key] = text;
        break;
      case Section::shared_resource:
        if (key == "id" && is_text)
          shared_key = text;
        else if (key == "path" && is_text && !shared_key.empty())
          rt.shared_resources[shared_key] = text;
        break;
    }
  }
  // A read that broke off is not the end of the file: the selections would
  // be lost silently at the next commit.
  if (in.bad()) return mod_runtime_fail("cannot read mod state", error);
  return true;
}
