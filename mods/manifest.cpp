/*
 * Turns manifest text into a PackageManifest, or into one message for the first fault found. The
 * file is read under a size limit and its text taken line by line: a header line appends an empty
 * record, and the key lines after it fill the newest record of that kind. Plugin keys wait in
 * ParseState instead, until their section ends and they can be filed under a feature declared
 * earlier. After the last line, validate checks the records against one another and fills in
 * defaults. Sections append to the lists they find, so the record passed in has to be fresh.
 */
#include "mods/manifest.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <set>
#include <utility>

#include "base/input_file.h"
#include "mods/option_check.h"

namespace {

// Compares against a fixed set, so the result does not depend on the locale, and bytes above 0x7F,
// negative where char is signed, simply count as text.
bool is_toml_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// The result points into the caller's text and is valid only as long as that text lives.
std::string_view trim_view(std::string_view text) {
  while (!text.empty() && is_toml_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_toml_space(text.back())) text.remove_suffix(1);
  return text;
}

// Unsigned number in automatic base, sign allowed, nothing after it.
bool parse_unsigned_number(std::string_view s, uint32_t &out) {
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return false;
  // The prefix picks the base: "0x1F" gives 31, "017" gives 15 and "17" stays decimal. A lone "0"
  // takes the octal path and still yields 0, while "08" fails because 8 is no octal digit.
  unsigned base = 10;
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    base = 16;
    s.remove_prefix(2);
    // A bare "0x" has no digits and must not pass as 0.
    if (s.empty()) return false;
  } else if (s[0] == '0') {
    base = 8;
  }
  uint64_t value = 0;
  for (char c : s) {
    unsigned digit;
    if (c >= '0' && c <= '9')
      digit = (unsigned)(c - '0');
    else if (c >= 'a' && c <= 'f')
      digit = (unsigned)(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F')
      digit = (unsigned)(c - 'A' + 10);
    else
      return false;
    if (digit >= base) return false;
    value = value * base + digit;
    // Checking after each digit keeps the value within 32 bits before the next step, so value *
    // base + digit cannot wrap the 64-bit accumulator however long the input is.
    if (value > 0xFFFFFFFFu) return false;
  }
  // "-0" is accepted as 0, while "-1" is refused rather than wrapped to 0xFFFFFFFF.
  if (negative && value != 0) return false;
  out = (uint32_t)value;
  return true;
}

// Cuts a '#' comment that stands outside a double-quoted string.
std::string_view cut_comment(std::string_view line) {
  bool in_string = false;
  for (size_t i = 0; i < line.size(); i++) {
    char c = line[i];
    if (in_string) {
      // The character after a backslash is skipped, so an escaped quote does not end the string:
      // in "a\"#b" the '#' is still text. Skipping past the end of the line just ends the loop.
      if (c == '\\')
        i++;
      else if (c == '"')
        in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '#') {
      return line.substr(0, i);
    }
  }
  // A line whose string is never closed comes back whole; judging the value is left to the
  // readers.
  return line;
}

// Decides which keys set_field accepts. The parser starts in top and leaves it at the first
// header; no header leads back, so package fields have to stand before the first section.
enum class Section { top, target, feature, option, option_choice, plugin, resource, variant, patch };

// Holds a plugin's two keys until its section ends. They may come in either order, and the feature
// that will own the id is not known until the feature key has been read.
struct PendingPlugin {
  std::string feature;
  std::string id;
};

// Refers to the caller's record and does not own it. Open records are reached through back() and
// not through a kept pointer, since appending to a vector may move its elements.
struct ParseState {
  PackageManifest &manifest;
  Section section = Section::top;
  PendingPlugin plugin;
};

std::string too_long(const char *what, size_t limit) {
  return std::string("manifest has ") + what + " longer than " + std::to_string(limit) + " bytes";
}

// Files a pending plugin under the feature it names; the feature must have
// been declared before this point.
bool mod_manifest_commit_plugin(PackageManifest &manifest, PendingPlugin &plugin, std::string &error) {
  // A plugin section without keys, or with both texts empty, is dropped without an error. This
  // also makes a second commit harmless after the reset below.
  if (plugin.feature.empty() && plugin.id.empty()) return true;
  PackageFeature *feature = mod_manifest_find_feature(manifest, plugin.feature);
  // Length is tested before form so that an overlong id gets the message naming the limit.
  if (plugin.id.size() > MOD_ID_MAX_LENGTH) {
    error = too_long("a plugin id", MOD_ID_MAX_LENGTH);
    return false;
  }
  if (!feature || !mod_id_is_valid(plugin.id)) {
    error = "plugin has an invalid feature or id";
    return false;
  }
  feature->plugins.push_back(std::move(plugin.id));
  plugin = PendingPlugin{};
  return true;
}

// Appends an empty record and switches the section. Nothing is required of the record here; absent
// fields are found by validate once the whole text is read.
bool open_section(ParseState &st, std::string_view name, std::string &error) {
  PackageManifest &m = st.manifest;
  if (name == "target") {
    m.targets.emplace_back();
    st.section = Section::target;
  } else if (name == "feature") {
    m.features.emplace_back();
    st.section = Section::feature;
  } else if (name == "option") {
    m.options.emplace_back();
    st.section = Section::option;
  } else if (name == "option.choice") {
    // A choice belongs to the newest option, even when other sections stand between them. Without
    // this check back() would be called on an empty vector.
    if (m.options.empty()) {
      error = "option.choice appears before option";
      return false;
    }
    m.options.back().choices.emplace_back();
    st.section = Section::option_choice;
  } else if (name == "plugin") {
    st.plugin = PendingPlugin{};
    st.section = Section::plugin;
  } else if (name == "resource" || name == "external_rom") {
    // Both header names fill the same kind of record, so a variant's source_rom can refer to
    // either.
    m.resources.emplace_back();
    st.section = Section::resource;
  } else if (name == "variant") {
    m.variants.emplace_back();
    st.section = Section::variant;
  } else if (name == "patch") {
    m.patches.emplace_back();
    st.section = Section::patch;
  } else {
    error = "unsupported manifest section [[" + std::string(name) + "]]";
    return false;
  }
  return true;
}

// Stores one key's value; false when the section does not know the key or
// the value has the wrong form or fails the key's condition.
bool set_field(ParseState &st, std::string_view key, std::string_view value) {
  // A key repeated within a section simply overwrites the earlier value. The back() calls below
  // rely on open_section having appended a record before it set the section.
  PackageManifest &m = st.manifest;
  auto text = [&](std::string &field) {
    // Parsed into a local first, because toml_parse_string may leave part of the content behind
    // when an escape fails.
    std::string s;
    if (!toml_parse_string(value, s)) return false;
    field = std::move(s);
    return true;
  };
  auto boolean = [&](bool &field) { return toml_parse_bool(value, field); };
  auto integer = [&](int64_t &field) { return toml_parse_i64(value, field); };

  switch (st.section) {
    case Section::top: {
      if (key == "format_version") {
        int64_t v;
        // A format other than 1 stops the parse at its own line, before later keys are read under
        // the wrong rules.
        if (!toml_parse_i64(value, v) || v != 1) return false;
        m.format_version = 1;
        return true;
      }
      if (key == "id") return text(m.id);
      if (key == "version") return text(m.version);
      if (key == "name") return text(m.name);
      if (key == "author") return text(m.author);
      if (key == "description") return text(m.description);
      if (key == "license") return text(m.license);
      std::string s;
      // This value is checked but not stored: "declarative" is the one resolver accepted.
      // save_compatibility below only has to be a well-formed string, and its content is dropped.
      if (key == "resolver") return toml_parse_string(value, s) && s == "declarative";
      if (key == "save_compatibility") return toml_parse_string(value, s);
      return false;
    }
    case Section::target: {
      PackageTarget &t = m.targets.back();
      if (key == "game_id") return text(t.game_id);
      if (key == "rom_sha256") return text(t.rom_sha256);
      return false;
    }
    case Section::feature: {
      PackageFeature &f = m.features.back();
      if (key == "id") return text(f.id);
      if (key == "name") return text(f.name);
      if (key == "description") return text(f.description);
      if (key == "group") return text(f.group);
      if (key == "default_enabled") return boolean(f.default_enabled);
      if (key == "presentation_only") return boolean(f.presentation_only);
      return false;
    }
    case Section::option: {
      PackageOption &o = m.options.back();
      if (key == "feature") return text(o.feature);
      if (key == "id") return text(o.id);
      if (key == "label") return text(o.label);
      if (key == "description") return text(o.description);
      if (key == "group") return text(o.group);
      if (key == "type") {
        std::string s;
        if (!toml_parse_string(value, s)) return false;
        if (s == "boolean")
          o.type = OptionType::boolean;
        else if (s == "choice")
          o.type = OptionType::choice;
        else if (s == "integer")
          o.type = OptionType::integer;
        else
          return false;
        return true;
      }
      // The default may be written as a string, boolean or integer and is kept as text: true
      // becomes "true" and 007 becomes "7". Whether it fits the option is left to validate,
      // because type, limits and choices may follow later in the file.
      if (key == "default") {
        std::string s;
        bool b;
        int64_t v;
        if (toml_parse_string(value, s))
          o.default_value = std::move(s);
        else if (toml_parse_bool(value, b))
          o.default_value = b ? "true" : "false";
        else if (toml_parse_i64(value, v))
          o.default_value = std::to_string(v);
        else
          return false;
        return true;
      }
      if (key == "min") return integer(o.min);
      if (key == "max") return integer(o.max);
      if (key == "step") return integer(o.step);
      return false;
    }
    case Section::option_choice: {
      // Both back() calls are backed by open_section, which refuses a choice without an option and
      // appends the choice before this section becomes current.
      OptionChoice &c = m.options.back().choices.back();
      if (key == "value") return text(c.value);
      if (key == "label") return text(c.label);
      return false;
    }
    case Section::plugin:
      if (key == "feature") return text(st.plugin.feature);
      if (key == "id") return text(st.plugin.id);
      return false;
    case Section::resource: {
      PackageResource &r = m.resources.back();
      if (key == "feature") return text(r.feature);
      if (key == "id") return text(r.id);
      if (key == "label") return text(r.label);
      if (key == "description") return text(r.description);
      if (key == "format") return text(r.format);
      if (key == "identity") return text(r.identity);
      if (key == "normalized_sha1") return text(r.normalized_sha1);
      if (key == "sha256") return text(r.sha256);
      if (key == "normalized_sha256") return text(r.normalized_sha256);
      if (key == "shared_key") return text(r.shared_key);
      if (key == "file_patterns") return text(r.file_patterns);
      if (key == "file_description") return text(r.file_description);
      if (key == "size") {
        int64_t v;
        // Zero and negative sizes are refused here, so a size taken from a manifest is at least 1.
        if (!toml_parse_i64(value, v) || v <= 0) return false;
        r.size = v;
        return true;
      }
      if (key == "required") return boolean(r.required);
      return false;
    }
    case Section::variant: {
      PackageVariant &v = m.variants.back();
      if (key == "feature") return text(v.feature);
      if (key == "id") return text(v.id);
      if (key == "display_name") return text(v.display_name);
      if (key == "module") return text(v.module);
      if (key == "save_namespace") return text(v.save_namespace);
      if (key == "selector_group") return text(v.selector_group);
      if (key == "source_rom") return text(v.source_rom);
      if (key == "patch") return text(v.patch);
      if (key == "selector_order") return integer(v.selector_order);
      if (key == "selector_wram") {
        std::string s;
        uint32_t address;
        uint8_t byte;
        if (!toml_parse_string(value, s) || !toml_parse_wram_assignment(s, address, byte)) return false;
        // The flag is needed because "0=0" is a valid assignment: address and value alone could
        // not tell it from a variant without a selector.
        v.has_selector = true;
        v.selector_address = address;
        v.selector_value = byte;
        return true;
      }
      if (key == "boot_pokes") {
        std::string s;
        // The list reader empties its output and may leave the earlier pokes in it on failure, so
        // the variant gets the list only after the whole text has passed.
        std::vector<BootPoke> pokes;
        if (!toml_parse_string(value, s) || !toml_parse_boot_pokes(s, pokes)) return false;
        v.boot_pokes = std::move(pokes);
        return true;
      }
      if (key == "boot_entry") {
        uint32_t entry;
        // The entry must fit in 24 bits: 0xFFFFFF is the largest accepted. The number may also be
        // written inside quotes.
        if (!toml_parse_u32(value, entry) || entry >= 0x1000000) return false;
        v.boot_entry = entry;
        return true;
      }
      return false;
    }
    case Section::patch: {
      PackagePatch &p = m.patches.back();
      if (key == "feature") return text(p.feature);
      if (key == "id") return text(p.id);
      if (key == "file") return text(p.file);
      if (key == "target_sha256") return text(p.target_sha256);
      return false;
    }
  }
  // Each case above returns, so this is reached only with a value outside the enumerators.
  return false;
}

// Runs once the whole text is read, so a reference may name a record declared further down. Stops
// at the first fault, and may by then have filled in some defaults, which is one reason a failed
// record is to be discarded.
bool validate(PackageManifest &m, std::string &error) {
  auto fail = [&](std::string message) {
    error = std::move(message);
    return false;
  };

  // 1. Package fields.
  if (m.format_version != 1 || m.id.empty() || m.version.empty() || m.name.empty() || m.targets.empty() ||
      m.features.empty())
    return fail("manifest is missing required package fields");
  if (m.id.size() > MOD_ID_MAX_LENGTH) return fail(too_long("a package id", MOD_ID_MAX_LENGTH));
  if (!mod_id_is_valid(m.id)) return fail("manifest is missing required package fields");
  if (m.version.size() > MOD_VERSION_MAX_LENGTH) return fail(too_long("a version", MOD_VERSION_MAX_LENGTH));
  if (!mod_version_is_valid(m.version)) return fail(kModVersionUnsafeMessage);

  // 2. Targets.
  for (const PackageTarget &t : m.targets)
    if (t.game_id.empty() || !sha256_hex_is_valid(t.rom_sha256)) return fail("manifest has an invalid target");

  // 3. Features.
  std::set<std::string_view> feature_ids;
  // The set keeps views into the ids instead of copies; that holds because m.features is not
  // changed while the set lives.
  for (const PackageFeature &f : m.features) {
    if (f.id.size() > MOD_ID_MAX_LENGTH) return fail(too_long("a feature id", MOD_ID_MAX_LENGTH));
    // The insertion comes last in the condition, so an id enters the set only after the other
    // tests pass; insert reports false when the id is already there.
    if (!mod_id_is_valid(f.id) || f.name.empty() || !feature_ids.insert(f.id).second)
      return fail("manifest has an invalid or duplicate feature");
  }

  // 4. Options.
  for (const PackageOption &o : m.options) {
    if (o.id.size() > MOD_ID_MAX_LENGTH) return fail(too_long("an option id", MOD_ID_MAX_LENGTH));
    // Looking up the pair of feature and id must lead back to this very record. Of two options
    // with the same pair at least one gets the other's address and is refused, while the same id
    // under two features is fine. Resources and patches are checked in the same way.
    if (!mod_manifest_find_feature(m, o.feature) || !mod_id_is_valid(o.id) || o.label.empty() ||
        mod_manifest_find_option(m, o.feature, o.id) != &o)
      return fail("manifest has an invalid option");
    std::string message;
    // The default must itself be a valid value of the option, so a package without stored
    // selections starts from something usable.
    if (!mod_option_validate(o, o.default_value, &message)) return fail(message);
    if (o.type == OptionType::choice && (o.choices.empty() || mod_choices_incomplete(o.choices)))
      return fail("choice option has no valid choices");
  }

  // 5. Resources, then their dialog defaults.
  for (PackageResource &r : m.resources) {
    if ((!r.shared_key.empty() && !mod_id_is_valid(r.shared_key)) ||
        (!r.normalized_sha256.empty() && !sha256_hex_is_valid(r.normalized_sha256)))
      return fail("manifest has an invalid shared resource key or sha256");
    if (r.id.size() > MOD_ID_MAX_LENGTH) return fail(too_long("a resource id", MOD_ID_MAX_LENGTH));
    if (!mod_manifest_find_feature(m, r.feature) || !mod_id_is_valid(r.id) || r.label.empty() ||
        mod_manifest_find_resource(m, r.feature, r.id) != &r)
      return fail("manifest has an invalid resource");
    if (!r.normalized_sha1.empty() && !sha1_hex_is_valid(r.normalized_sha1))
      return fail("manifest has an invalid resource sha1");
    if (!r.sha256.empty() && !sha256_hex_is_valid(r.sha256)) return fail("manifest has an invalid resource sha256");
    // The format's own defaults have to come before the general ones below: once "*" were filled
    // in, the pattern would no longer be empty and the ROM patterns would not be applied.
    if (r.format == "n64") {
      if (r.file_patterns.empty()) r.file_patterns = "*.z64,*.v64,*.n64";
      if (r.file_description.empty()) r.file_description = "Nintendo 64 ROM";
    }
    // Folder resources get no file pattern, since there is no single file to filter for.
    if (!mod_resource_is_folder(r)) {
      if (r.file_patterns.empty()) r.file_patterns = "*";
      if (r.file_description.empty()) r.file_description = "Owner resource";
    }
  }

  // 6. Legacy patches.
  auto find_patch = [&](std::string_view feature, std::string_view id) -> const PackagePatch * {
    for (const PackagePatch &p : m.patches)
      if (p.feature == feature && p.id == id) return &p;
    return nullptr;
  };
  for (const PackagePatch &p : m.patches) {
    const std::string &f = p.file;
    // The patch path has to be relative to the package folder: no leading slash of either kind and
    // no colon, which also rules out drive letters. Two dots are refused anywhere, so a name such
    // as "a..b" fails too. The empty test comes first because f[0] is read after it.
    bool file_ok = !f.empty() && f.find("..") == std::string::npos && f[0] != '/' && f[0] != '\\' &&
                   f.find(':') == std::string::npos;
    if (p.id.size() > MOD_ID_MAX_LENGTH) return fail(too_long("a patch id", MOD_ID_MAX_LENGTH));
    if (!file_ok || !mod_manifest_find_feature(m, p.feature) || !mod_id_is_valid(p.id) ||
        find_patch(p.feature, p.id) != &p)
      return fail("manifest has an invalid patch");
    if (!p.target_sha256.empty() && !sha256_hex_is_valid(p.target_sha256))
      return fail("manifest has an invalid patch target_sha256");
  }

  // 7. Variants.
  std::set<std::string> variant_ids;
  for (PackageVariant &v : m.variants) {
    if (v.id.size() > MOD_ID_MAX_LENGTH) return fail(too_long("a variant id", MOD_ID_MAX_LENGTH));
    // Variant ids must be unique in the whole package and not just within a feature, because
    // mod_runtime_select_variant passes the id alone to the registry.
    if (!mod_manifest_find_feature(m, v.feature) || !mod_id_is_valid(v.id) || v.module.empty() ||
        !variant_ids.insert(v.id).second)
      return fail("manifest has an invalid or duplicate variant");
    if (v.display_name.empty()) v.display_name = v.id;
    if (v.save_namespace.empty()) v.save_namespace = v.id;
    // An empty source_rom means the variant names none. Otherwise it must be a resource of the
    // variant's own feature; the same id under another feature does not count.
    if (!v.source_rom.empty() && !mod_manifest_find_resource(m, v.feature, v.source_rom))
      return fail("variant '" + v.id + "' names a source_rom that is not an external_rom of its feature");
    if (!v.patch.empty() && !find_patch(v.feature, v.patch))
      return fail("variant '" + v.id + "' names a patch that is not declared by its feature");
  }

  // 8. Legacy patched-ROM packages are still accepted, with a notice.
  if (!m.patches.empty())
    std::fprintf(stderr,
                 "quillmoor: package '%s': [[patch]] patched-ROM recompilation is deprecated; reimplement ROM-hack "
                 "behavior as stock-ROM mods. Legacy manifest accepted for compatibility.\n",
                 m.id.c_str());
  return true;
}

}  // namespace

std::string toml_trim(std::string_view text) { return std::string(trim_view(text)); }

bool toml_parse_string(std::string_view value, std::string &out) {
  value = trim_view(value);
  // The length test matters for a lone quote, which is the first and the last character at once.
  if (value.size() < 2 || value.front() != '"' || value.back() != '"') return false;
  out.clear();
  const size_t last = value.size() - 1;  // the closing quote
  for (size_t i = 1; i < last; i++) {
    char c = value[i];
    if (c != '\\') {
      out += c;
      continue;
    }
    // For the four characters "a\" the closing quote is at index 3; the backslash at 2 finds 3 >=
    // 3 and the value is refused.
    if (i + 1 >= last) return false;  // the escape would swallow the closing quote
    switch (value[++i]) {
      case '"': out += '"'; break;
      case '\\': out += '\\'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      default: return false;
    }
  }
  return true;
}

bool toml_parse_bool(std::string_view value, bool &out) {
  value = trim_view(value);
  if (value == "true") {
    out = true;
    return true;
  }
  if (value == "false") {
    out = false;
    return true;
  }
  return false;
}

bool toml_parse_i64(std::string_view value, int64_t &out) {
  value = trim_view(value);
  bool negative = false;
  if (!value.empty() && (value[0] == '+' || value[0] == '-')) {
    negative = value[0] == '-';
    value.remove_prefix(1);
  }
  if (value.empty()) return false;
  // Accumulate the magnitude; the negative range reaches one further.
  const uint64_t limit = negative ? (uint64_t)INT64_MAX + 1 : (uint64_t)INT64_MAX;
  uint64_t magnitude = 0;
  for (char c : value) {
    if (c < '0' || c > '9') return false;
    unsigned digit = (unsigned)(c - '0');
    // Tests before multiplying, so the product cannot overflow. With magnitude 922337203685477580
    // and digit 8, the positive limit gives (limit - 8) / 10 = 922337203685477579 and refuses; the
    // negative limit is one larger, gives 922337203685477580 and accepts, which is INT64_MIN.
    if (magnitude > (limit - digit) / 10) return false;
    magnitude = magnitude * 10 + digit;
  }
  // The negation is done on the unsigned value, because the magnitude of INT64_MIN has no positive
  // int64_t to negate.
  out = negative ? (int64_t)(0 - magnitude) : (int64_t)magnitude;
  return true;
}

bool toml_parse_u32(std::string_view value, uint32_t &out) {
  value = trim_view(value);
  // Inside quotes the content is trimmed once more, so " 0x10 " reads as 16.
  if (!value.empty() && value.front() == '"') {
    std::string content;
    if (!toml_parse_string(value, content)) return false;
    return parse_unsigned_number(trim_view(content), out);
  }
  return parse_unsigned_number(value, out);
}

bool toml_parse_boot_pokes(std::string_view content, std::vector<BootPoke> &pokes) {
  pokes.clear();
  size_t start = 0;
  // The bound includes the end itself: after a trailing comma start equals the size, substr gives
  // an empty piece and it is skipped. After the last piece start is size + 1, which ends the loop.
  // Empty content therefore succeeds with no pokes.
  while (start <= content.size()) {
    size_t comma = content.find(',', start);
    if (comma == std::string_view::npos) comma = content.size();
    std::string_view piece = trim_view(content.substr(start, comma - start));
    start = comma + 1;
    if (piece.empty()) continue;
    size_t eq = piece.find('=');
    uint32_t address, value;
    // The tests run left to right: eq is used only once '=' was found, and the numbers are
    // compared only after both were read. The count is tested before the push, so a ninth piece
    // fails.
    if (eq == std::string_view::npos || !toml_parse_u32(piece.substr(0, eq), address) ||
        !toml_parse_u32(piece.substr(eq + 1), value) || address > 0xFFFFFF || value > 255 || pokes.size() >= 8)
      return false;
    pokes.push_back(BootPoke{address, (uint8_t)value});
  }
  return true;
}

bool toml_parse_wram_assignment(std::string_view content, uint32_t &address, uint8_t &value) {
  content = trim_view(content);
  size_t eq = content.find('=');
  // Read into locals so that the caller's address and value change only when the whole assignment
  // is valid. Of "0x10=1=2" the second part is "1=2", which is no number and fails.
  uint32_t a, v;
  if (content.empty() || eq == std::string_view::npos || !toml_parse_u32(content.substr(0, eq), a) ||
      !toml_parse_u32(content.substr(eq + 1), v) || a >= 0x20000 || v > 255)
    return false;
  address = a;
  value = (uint8_t)v;
  return true;
}

const char *const kModManifestTooLargeMessage = "manifest.toml is larger than 1 MiB";

bool mod_manifest_parse(const std::filesystem::path &path, PackageManifest &manifest, std::string &error) {
  std::vector<uint8_t> bytes;
  std::string why;
  if (!input_file_read(path.c_str(), kModManifestMaxBytes, bytes, why)) {
    switch (input_file_fault()) {
      case InputFault::kTooLarge: error = kModManifestTooLargeMessage + (": " + path.string()); break;
      case InputFault::kMissing: error = "cannot open manifest: " + path.string(); break;
      default: error = "cannot open manifest: " + why; break;
    }
    return false;
  }
  // The view points into bytes, which lives until the call returns; the record's texts are copies
  // and do not depend on it.
  return mod_manifest_parse_text(std::string_view(reinterpret_cast<const char *>(bytes.data()), bytes.size()),
                                 manifest, error);
}

bool mod_manifest_parse_text(std::string_view text, PackageManifest &manifest, std::string &error) {
  // Repeated here for callers that pass text directly, without the limited file read above.
  if (text.size() > kModManifestMaxBytes) {
    error = kModManifestTooLargeMessage;
    return false;
  }
  // Left in place, the mark would become part of the first key, which would then be refused as
  // unknown.
  text.remove_prefix(input_text_bom(text.data(), text.size()));
  ParseState st{manifest, Section::top, PendingPlugin{}};
  size_t line_number = 0;
  size_t start = 0;
  while (start < text.size()) {
    size_t stop = text.find('\n', start);
    if (stop == std::string_view::npos) stop = text.size();
    std::string_view line = text.substr(start, stop - start);
    start = stop + 1;
    // Counted before blank lines are skipped, so messages give the line as an editor shows it,
    // starting at 1.
    line_number++;

    // The comment goes first, so that the blanks before '#' are then trimmed away. Trimming also
    // removes the carriage return of CRLF files.
    line = trim_view(cut_comment(line));
    if (line.empty()) continue;
    // The length test guards the substr calls, since size() - 2 would wrap on a one-character
    // line. A header in single brackets is not matched and fails below for lack of '='.
    if (line.size() >= 4 && line.substr(0, 2) == "[[" && line.substr(line.size() - 2) == "]]") {
      // Must come before open_section, which clears the pending plugin when another plugin section
      // follows and would lose this one.
      if (st.section == Section::plugin && !mod_manifest_commit_plugin(manifest, st.plugin, error)) return false;
      if (!open_section(st, trim_view(line.substr(2, line.size() - 4)), error)) return false;
      continue;
    }
    // Splits at the first '=', so a quoted value may hold more of them, as in selector_wram =
    // "0x10=1".
    size_t eq = line.find('=');
    if (eq == std::string_view::npos) {
      error = "invalid manifest line " + std::to_string(line_number);
      return false;
    }
    std::string_view key = trim_view(line.substr(0, eq));
    if (!set_field(st, key, trim_view(line.substr(eq + 1)))) {
      error = "invalid or unsupported manifest field '" + std::string(key) + "' on line " +
              std::to_string(line_number);
      return false;
    }
  }
  // No header follows the last section, so a plugin that ends the file is filed here.
  if (st.section == Section::plugin && !mod_manifest_commit_plugin(manifest, st.plugin, error)) return false;
  return validate(manifest, error);
}
