/*
 * Checks the in-memory side of the package model: the values a fresh record starts with, the
 * lookups over a manifest's flat lists, and the text rules for ids, versions and digests. Options
 * and resources name their feature by id instead of nesting under it, so a lookup for one needs
 * both the feature and its own id. Each test builds its own records, so the tests share no state
 * and need no folder on disk.
 */
#include <string>

#include "mods/package_model.h"
#include "support/test_support.h"

TEST(PackageModel, Defaults) {
  PackageManifest m;
  EXPECT_FALSE(m.engine_owned);
  EXPECT_EQ(m.format_version, 0u);
  PackageFeature f;
  EXPECT_EQ(f.group, "General");
  EXPECT_FALSE(f.default_enabled);
  PackageOption o;
  EXPECT_EQ(o.type, OptionType::boolean);
  EXPECT_EQ(o.default_value, "false");
  EXPECT_EQ(o.min, 0);
  EXPECT_EQ(o.max, 1);
  EXPECT_EQ(o.step, 1);
  PackageResource r;
  EXPECT_TRUE(r.required);
  EXPECT_EQ(r.size, 0);
  PackageVariant v;
  EXPECT_FALSE(v.has_selector);
  EXPECT_EQ(v.boot_entry, 0u);
  // The provider tests expect the same numbers as the kind in an option record: 1 for a choice, 2
  // for an integer.
  EXPECT_EQ((int)OptionType::choice, 1);
  EXPECT_EQ((int)OptionType::integer, 2);
}

TEST(PackageModel, Lookups) {
  PackageManifest m;
  auto feature = [&](const char *id, const char *name) {
    m.features.emplace_back();
    m.features.back().id = id;
    m.features.back().name = name;
  };
  auto option = [&](const char *f, const char *id) {
    m.options.emplace_back();
    m.options.back().feature = f;
    m.options.back().id = id;
  };
  auto resource = [&](const char *f, const char *id, const char *label) {
    m.resources.emplace_back();
    m.resources.back().feature = f;
    m.resources.back().id = id;
    m.resources.back().label = label;
  };
  feature("a", "");
  // Two features share the id "b", as two resources share "rom" below, to show that the first in
  // list order wins.
  feature("b", "first b");
  feature("b", "second b");
  option("a", "x");
  option("b", "y");
  resource("b", "rom", "first");
  resource("b", "rom", "second");
  ASSERT_NE(mod_manifest_find_feature(m, "b"), nullptr);
  EXPECT_EQ(mod_manifest_find_feature(m, "b")->name, "first b");
  EXPECT_EQ(mod_manifest_find_feature(m, "B"), nullptr);
  EXPECT_EQ(mod_manifest_find_feature(m, ""), nullptr);
  ASSERT_NE(mod_manifest_find_option(m, "a", "x"), nullptr);
  EXPECT_EQ(mod_manifest_find_option(m, "b", "x"), nullptr);  // the id exists under another feature
  EXPECT_EQ(mod_manifest_find_option(m, "a", "y"), nullptr);
  ASSERT_NE(mod_manifest_find_resource(m, "b", "rom"), nullptr);
  EXPECT_EQ(mod_manifest_find_resource(m, "b", "rom")->label, "first");
  EXPECT_EQ(mod_manifest_find_resource(m, "a", "rom"), nullptr);
  const PackageManifest &cm = m;
  // The address is compared, so the const overload must return the list's own element and not a
  // copy.
  EXPECT_EQ(mod_manifest_find_resource(cm, "b", "rom"), &m.resources[0]);
  mod_manifest_find_option(m, "b", "y")->label = "changed";
  EXPECT_EQ(m.options[1].label, "changed");
}

TEST(PackageModel, ChoicesAndFolders) {
  EXPECT_FALSE(mod_choices_incomplete({}));
  EXPECT_FALSE(mod_choices_incomplete({{"a", "A"}, {"b", "B"}}));
  // Either half of a pair being empty makes the choices incomplete, while an empty list counts as
  // complete.
  EXPECT_TRUE(mod_choices_incomplete({{"a", "A"}, {"b", ""}}));
  EXPECT_TRUE(mod_choices_incomplete({{"", "A"}}));
  PackageResource r;
  for (const char *yes : {"directory", "folder"}) {
    r.format = yes;
    EXPECT_TRUE(mod_resource_is_folder(r)) << yes;
  }
  for (const char *no : {"Folder", "dir", "", "file", "directory "}) {
    r.format = no;
    EXPECT_FALSE(mod_resource_is_folder(r)) << no;
  }
}

TEST(PackageModel, IdentifierRules) {
  for (const char *ok : {"a", "a.b-c_9", "0", "a..b", "-", "_x_", "quillmoor.diagnostics.coverage"})
    EXPECT_TRUE(mod_id_is_valid(ok)) << ok;
  for (const char *bad : {"", ".a", "a.", "A", "a b", "a/b", "\xC3\xA9", "a:b", "."})
    EXPECT_FALSE(mod_id_is_valid(bad)) << bad;
  EXPECT_TRUE(mod_id_is_valid(std::string(MOD_ID_MAX_LENGTH, 'a')));
  EXPECT_FALSE(mod_id_is_valid(std::string(MOD_ID_MAX_LENGTH + 1, 'a')));
  // This literal does not move with the constant, so raising the limit to 97 or more fails here.
  EXPECT_FALSE(mod_id_is_valid(std::string(97, 'a')));

  // Versions: anything that is safe as one folder name everywhere.
  for (const char *ok : {"1.10.0", "1.0.0-RC1", "2.0.0+build", "V2", "1.0 beta", "-1", ".1", "~1", "v1_\xC3\xA9",
                         "console", "com10", "con-1"})
    EXPECT_TRUE(mod_version_is_valid(ok)) << ok;
  EXPECT_TRUE(mod_version_is_valid(std::string(MOD_VERSION_MAX_LENGTH, '1')));
  EXPECT_FALSE(mod_version_is_valid(std::string(MOD_VERSION_MAX_LENGTH + 1, '1')));
  // Device names count in any letter case and with anything after a dot, and superscript digits
  // count as port numbers. The accepted "console", "com10" and "con-1" only begin like one.
  for (const char *bad : {"", ".", "..", "1/0", "1\\0", "/1", "1:0", "c:1", "C:", "1.0.", "1.0 ", "1\t0", "1\x7f",
                          "CON", "con", "nul.1", "Aux", "COM1", "lpt9.0", "prn ", "CONOUT$", "1*", "1?", "<1>", "1|2",
                          "\"1\"", "COM\xC2\xB9", "lpt\xC2\xB2.0"})
    EXPECT_FALSE(mod_version_is_valid(bad)) << bad;
  // The explicit length of 2 carries the NUL into the check; a plain C string would end after the
  // "1".
  EXPECT_FALSE(mod_version_is_valid(std::string_view("1\0", 2)));

  const std::string hex64 = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
  EXPECT_TRUE(sha256_hex_is_valid(hex64));
  std::string upper = hex64;
  for (char &c : upper) c = (char)toupper(c);
  EXPECT_FALSE(sha256_hex_is_valid(upper));
  EXPECT_FALSE(sha256_hex_is_valid(hex64.substr(1)));
  EXPECT_FALSE(sha256_hex_is_valid(hex64 + "a"));
  // 63 digits and a "g" have the right length, so only the character can be the cause.
  EXPECT_FALSE(sha256_hex_is_valid(hex64.substr(1) + "g"));
  EXPECT_TRUE(sha1_hex_is_valid(hex64.substr(0, 40)));
  EXPECT_FALSE(sha1_hex_is_valid(hex64.substr(0, 39)));
}
