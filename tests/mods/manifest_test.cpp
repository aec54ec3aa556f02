/*
 * Exercises manifest reading from the bottom up: single values first, then whole manifest texts,
 * then a manifest on disk, and last the option check that declared defaults must also pass. The
 * text tests share one base manifest, which is completed by a feature name and then extended, so a
 * table row holds just the lines that matter to it. A helper turns a parse into one string, empty
 * for success, which lets the tables compare messages directly. Expected line numbers depend on
 * the length of that base, so adding or removing a line there shifts them.
 */
#include <string>
#include <vector>

#include "mods/manifest.h"
#include "mods/option_check.h"
#include "mods/zip_fixture.h"
#include "support/test_support.h"

namespace {

// Has the length of a SHA-256 digest in hex and uses a lower-case digit on purpose: the validation
// table shows that 64 upper-case 'A' characters are refused for a target.
const std::string kSha(64, 'a');

// A manifest that passes validation: 9 lines, so a line appended to it is
// line 10.
const std::string kBase =
    "format_version = 1\n"
    "id = \"pkg\"\n"
    "version = \"1.0.0\"\n"
    "name = \"Package\"\n"
    "[[target]]\n"
    "game_id = \"game\"\n"
    "rom_sha256 = \"" + kSha + "\"\n"
    "[[feature]]\n"
    "id = \"f\"\n";
// Completes the [[feature]] section that ends kBase. Without it feature "f" has no name, and a
// feature without a name is refused, so kBase does not validate alone.
const std::string kFeatureName = "name = \"Feature\"\n";  // line 10 when appended

// Folds the result and the error text into one string. It is empty only when the parse succeeds
// and leaves the error as it was; a success that writes an error gives "ok but error set: ...",
// and a failure that writes none gives "untouched", so neither can pass for a good result. The
// manifest is copied to out even after a failure.
std::string parse_error(const std::string &text, PackageManifest *out = nullptr) {
  PackageManifest m;
  std::string error = "untouched";
  bool ok = mod_manifest_parse_text(text, m, error);
  if (out) *out = m;
  if (ok) return error == "untouched" ? "" : "ok but error set: " + error;
  return error;
}

std::string valid(const std::string &more) { return kBase + kFeatureName + more; }

}  // namespace

TEST(TomlValues, Readers) {
  EXPECT_EQ(toml_trim(" \t\v\f\r\n x y \n"), "x y");
  EXPECT_EQ(toml_trim("   "), "");

  struct S {
    const char *in;
    bool ok;
    const char *out;
  };
  // Quotes inside the text need no escape, since "a"b" reads as a"b; what matters is that the last
  // quote closes the string. In "abc\" that last quote is escaped, so nothing closes it, and a
  // lone quote cannot both open and close. Single quotes and the escape \x are refused.
  const S strings[] = {{"\"\"", true, ""},          {" \"abc\" ", true, "abc"},  {"\"a\\tb\"", true, "a\tb"},
                       {"\"\\\"q\\\\\"", true, "\"q\\"}, {"\"\\n\\r\"", true, "\n\r"}, {"\"a\"b\"", true, "a\"b"},
                       {"\"a#b\"", true, "a#b"},       {"\"abc\\\"", false, ""},    {"\"\\x\"", false, ""},
                       {"\"", false, ""},              {"abc", false, ""},          {"'abc'", false, ""},
                       {"\"abc", false, ""}};
  for (const S &s : strings) {
    // The starting text makes the rows that expect an empty string meaningful: out has to be
    // overwritten to become empty. For refused input the content of out is left unchecked.
    std::string out = "keep";
    EXPECT_EQ(toml_parse_string(s.in, out), s.ok) << s.in;
    if (s.ok) {
      EXPECT_EQ(out, s.out) << s.in;
    }
  }

  // Starts as the opposite of the first expected value, so the reader has to write it; the next
  // call then has to turn it back to false.
  bool b = false;
  EXPECT_TRUE(toml_parse_bool(" true ", b));
  EXPECT_TRUE(b);
  EXPECT_TRUE(toml_parse_bool("false", b));
  EXPECT_FALSE(b);
  // The words are case-sensitive and must be bare: a quoted "true" is a string here, not a
  // boolean.
  for (const char *bad : {"True", "\"true\"", "1", "yes", ""}) EXPECT_FALSE(toml_parse_bool(bad, b)) << bad;

  struct I {
    const char *in;
    bool ok;
    int64_t v;
  };
  // This reader is decimal throughout: 007 is 7 and 0x10 is refused. Both ends of the 64-bit range
  // are accepted and the next number beyond either end fails instead of wrapping or being clamped.
  const I ints[] = {{"0", true, 0},
                    {"-12", true, -12},
                    {"+7", true, 7},
                    {" 42 ", true, 42},
                    {"007", true, 7},
                    {"9223372036854775807", true, INT64_MAX},
                    {"-9223372036854775808", true, INT64_MIN},
                    {"9223372036854775808", false, 0},
                    {"-9223372036854775809", false, 0},
                    {"5x", false, 0},
                    {"0x10", false, 0},
                    {"\"5\"", false, 0},
                    {"-", false, 0},
                    {"", false, 0},
                    {"1 2", false, 0}};
  for (const I &c : ints) {
    // No row expects 99, so the check below proves two things: success stores the number, and
    // failure leaves the caller's variable alone.
    int64_t v = 99;
    EXPECT_EQ(toml_parse_i64(c.in, v), c.ok) << c.in;
    EXPECT_EQ(v, c.ok ? c.v : 99) << c.in;
  }

  struct U {
    const char *in;
    bool ok;
    uint32_t v;
  };
  // Unlike the signed reader, this one picks the base from the prefix and also takes quoted
  // numbers. So 010 is octal 8, 09 fails because 9 is no octal digit, and " 7 " in double quotes
  // is 7. A minus sign is tolerated for -0 but not for -1, which must not wrap to a large value.
  const U uns[] = {{"0", true, 0},          {"16", true, 16},         {"0x10", true, 16},       {"0X1f", true, 31},
                   {"010", true, 8},        {"+5", true, 5},          {"-0", true, 0},          {"4294967295", true, 0xFFFFFFFF},
                   {"0xFFFFFFFF", true, 0xFFFFFFFF}, {"\"0x20\"", true, 32}, {"\" 7 \"", true, 7}, {"4294967296", false, 0},
                   {"0x100000000", false, 0}, {"-1", false, 0},       {"0x10zz", false, 0},     {"09", false, 0},
                   {"0x", false, 0},        {"'5'", false, 0},        {"", false, 0},           {"5 5", false, 0},
                   {"\"\"", false, 0},      {"1e3", false, 0}};
  for (const U &c : uns) {
    uint32_t v = 99;
    EXPECT_EQ(toml_parse_u32(c.in, v), c.ok) << c.in;
    EXPECT_EQ(v, c.ok ? c.v : 99u) << c.in;
  }
}

TEST(TomlValues, PokesAndWram) {
  // The entry already in the list shows that parsing replaces the content: two pokes are read and
  // the size is 2, not 3.
  std::vector<BootPoke> pokes = {{1, 1}};
  // The two trailing commas leave empty items, which are skipped and not counted as malformed
  // pokes.
  ASSERT_TRUE(toml_parse_boot_pokes("0x7E0010=1, 0x7E0011=0xFF,,", pokes));
  ASSERT_EQ(pokes.size(), 2u);
  EXPECT_EQ(pokes[0].address, 0x7E0010u);
  EXPECT_EQ(pokes[0].value, 1);
  EXPECT_EQ(pokes[1].address, 0x7E0011u);
  EXPECT_EQ(pokes[1].value, 0xFF);
  // Empty text is a valid list of no pokes, and it must clear the two entries left by the previous
  // call.
  EXPECT_TRUE(toml_parse_boot_pokes("", pokes));
  EXPECT_TRUE(pokes.empty());
  std::string eight, nine;
  // Puts "0=1," to "7=1," into the first string and just "8=1," into the second. Eight pokes are
  // the most a list may hold, so the first string passes and the two joined, with nine, fail.
  for (int i = 0; i < 9; i++) (i < 8 ? eight : nine) += std::to_string(i) + "=1,";
  EXPECT_TRUE(toml_parse_boot_pokes(eight, pokes));
  EXPECT_EQ(pokes.size(), 8u);
  EXPECT_FALSE(toml_parse_boot_pokes(eight + nine, pokes));
  // The value must fit in a byte and the address in 24 bits, so 256 and 0x1000000 are each one too
  // high. The other rows lack a side, have a side that is no number, or have a second equals sign.
  for (const char *bad : {"1=256", "0x1000000=1", "1", "=1", "1=", "a=1", "1=2=3"})
    EXPECT_FALSE(toml_parse_boot_pokes(bad, pokes)) << bad;
  // The highest address and the highest value together, the counterpart of the two range failures
  // above.
  EXPECT_TRUE(toml_parse_boot_pokes("0xFFFFFF=255", pokes));

  uint32_t address = 0;
  uint8_t value = 0;
  // The address here is an offset into the 128 KiB of work RAM, not a full bus address: 0x1FFFF is
  // the last byte and 0x20000, one further, is refused. Exactly one assignment is required, so
  // empty text fails although it is fine for boot pokes.
  ASSERT_TRUE(toml_parse_wram_assignment("0x1FFFF=255", address, value));
  EXPECT_EQ(address, 0x1FFFFu);
  EXPECT_EQ(value, 255);
  for (const char *bad : {"0x20000=1", "1=256", "", "5", "1=x"})
    EXPECT_FALSE(toml_parse_wram_assignment(bad, address, value)) << bad;
}

TEST(ManifestParse, ErrorsWithLineNumbers) {
  struct Case {
    std::string text;
    std::string message;
  };
  // Shared start of the messages that name a key; a row adds the key, the closing quote and the
  // line number.
  const std::string field = "invalid or unsupported manifest field '";
  const std::vector<Case> cases = {
      {"", "manifest is missing required package fields"},
      {"# only a comment\n\n", "manifest is missing required package fields"},
      {"format_version = 2\n", field + "format_version' on line 1"},
      {"\n\nformat_version = \"1\"\n", field + "format_version' on line 3"},
      {kBase.substr(kBase.find('\n') + 1) + kFeatureName, "manifest is missing required package fields"},
      {valid("[feature]\n"), "invalid manifest line 11"},
      {valid("just words\n"), "invalid manifest line 11"},
      {valid("[[features]]\n"), "unsupported manifest section [[features]]"},
      {valid("[[]]\n"), "unsupported manifest section [[]]"},
      {valid("[[option.choice]]\n"), "option.choice appears before option"},
      {valid("colour = \"red\"\n"), field + "colour' on line 11"},
      {valid("[[target]]\nid = \"x\"\n"), field + "id' on line 12"},
      {valid("= 5\n"), field + "' on line 11"},
      {"id = \"a\\\"\n", field + "id' on line 1"},
      {"id = \"a\\x\"\n", field + "id' on line 1"},
      {"id = bare\n", field + "id' on line 1"},
      {"resolver = \"imperative\"\n", field + "resolver' on line 1"},
      {valid("[[feature]]\nid = \"g\"\nname = \"G\"\ndefault_enabled = 1\n"), field + "default_enabled' on line 14"},
      {valid("[[resource]]\nsize = 0\n"), field + "size' on line 12"},
      {valid("[[resource]]\nsize = -5\n"), field + "size' on line 12"},
      {valid("[[option]]\ntype = \"float\"\n"), field + "type' on line 12"},
      {valid("[[option]]\ndefault = maybe\n"), field + "default' on line 12"},
      {valid("[[variant]]\nboot_pokes = \"1=1,2=2,3=3,4=4,5=5,6=6,7=7,8=8,9=9\"\n"), field + "boot_pokes' on line 12"},
      {valid("[[variant]]\nboot_pokes = \"1=256\"\n"), field + "boot_pokes' on line 12"},
      {valid("[[variant]]\nboot_pokes = \"0x1000000=1\"\n"), field + "boot_pokes' on line 12"},
      {valid("[[variant]]\nboot_pokes = 5\n"), field + "boot_pokes' on line 12"},
      {valid("[[variant]]\nselector_wram = \"0x20000=1\"\n"), field + "selector_wram' on line 12"},
      {valid("[[variant]]\nboot_entry = 0x1000000\n"), field + "boot_entry' on line 12"},
      {valid("[[variant]]\nboot_entry = \"0x10zz\"\n"), field + "boot_entry' on line 12"},
      {valid("[[variant]]\nboot_entry = 09\n"), field + "boot_entry' on line 12"},
      {valid("[[plugin]]\nfeature = \"later\"\nid = \"p\"\n[[feature]]\nid = \"later\"\nname = \"L\"\n"),
       "plugin has an invalid feature or id"},
      {valid("[[plugin]]\nfeature = \"f\"\nid = \"Bad\"\n"), "plugin has an invalid feature or id"},
      {valid("[[plugin]]\nfeature = \"f\"\n"), "plugin has an invalid feature or id"},
      {valid("[[plugin]]\nfeature = \"f\"\nid = \"" + std::string(96, 'p') + "\"\n"),
       "manifest has a plugin id longer than 95 bytes"},
      // CRLF line ends count as one line each.
      {"format_version = 1\r\nname = x\r\n", field + "name' on line 2"},
  };
  for (const Case &c : cases) EXPECT_EQ(parse_error(c.text), c.message) << c.text;
}

TEST(ManifestParse, AcceptedForms) {
  PackageManifest m;
  // Later keys win: the base already names feature "f", and the name given here replaces it. The
  // sections of feature "g" are deliberately interleaved, with plugins, options and resources
  // taking turns, so that the checks below show where each entry is filed.
  std::string text = kBase + kFeatureName +
                     "name = \"Has # inside\" # and a comment\n"
                     "description = \"tab\\there\"\n"
                     "[[ feature ]]\n"
                     "id = \"g\"\n"
                     "name = \"first\"\n"
                     "name = \"second\"\n"
                     "default_enabled = true\n"
                     "presentation_only = true\n"
                     "group = \"Visual\"\n"
                     "[[option]]\n"
                     "feature = \"g\"\nid = \"level\"\nlabel = \"Level\"\ntype = \"integer\"\n"
                     "min = 5 # five\nmax = 10\nstep = 1\ndefault = 7\n"
                     "[[plugin]]\nfeature = \"g\"\nid = \"p.one\"\n"
                     "[[plugin]]\n"  // an empty plugin section files nothing
                     "[[option]]\n"
                     "feature = \"g\"\nid = \"mode\"\nlabel = \"Mode\"\ntype = \"choice\"\ndefault = \"b\"\n"
                     "[[resource]]\nfeature = \"g\"\nid = \"tmp\"\nlabel = \"T\"\n"
                     "[[option.choice]]\nvalue = \"a\"\nlabel = \"A\"\n"  // to the last option, "mode"
                     "[[option.choice]]\nvalue = \"b\"\nlabel = \"B\"\n"
                     "[[option]]\nfeature = \"g\"\nid = \"flag\"\nlabel = \"Flag\"\ndefault = true\n"
                     "[[plugin]]\nfeature = \"g\"\nid = \"p.two\"\n"
                     "[[external_rom]]\nfeature = \"g\"\nid = \"rom\"\nlabel = \"ROM\"\nsize = 1024\nrequired = false\n"
                     "[[resource]]\nfeature = \"g\"\nid = \"dir\"\nlabel = \"D\"\nformat = \"directory\"\n"
                     "[[resource]]\nfeature = \"g\"\nid = \"n\"\nlabel = \"N\"\nformat = \"n64\"\n"
                     "[[resource]]\nfeature = \"f\"\nid = \"rom\"\nlabel = \"Same id, other feature\"\n"
                     "[[variant]]\nfeature = \"g\"\nid = \"v1\"\nmodule = \"main\"\nsource_rom = \"rom\"\n"
                     "selector_wram = \"0x1FFFF=255\"\nboot_pokes = \"0x7E0000=1, 0x7E0001=2,,\"\n"
                     "boot_entry = \"0xFFFFFF\"\nselector_order = -3\n"
                     "[[variant]]\nfeature = \"g\"\nid = \"v2\"\nmodule = \"main\"\nboot_entry = 010\n"
                     "[[variant]]\nfeature = \"g\"\nid = \"v3\"\nmodule = \"main\"\nboot_entry = 0xFFFFFF\n";
  // These two keys go in front because a key belongs to the latest section header; placed at the
  // end they would be read as fields of the last variant.
  text = "resolver = \"declarative\"\nsave_compatibility = \"any text\"\n" + text;
  ASSERT_EQ(parse_error(text, &m), "");
  EXPECT_EQ(m.format_version, 1u);
  EXPECT_EQ(m.features[0].name, "Has # inside");
  EXPECT_EQ(m.features[0].description, "tab\there");
  ASSERT_EQ(m.features.size(), 2u);
  const PackageFeature &g = m.features[1];
  // The section sets the name twice, and the second value stays.
  EXPECT_EQ(g.name, "second");
  EXPECT_TRUE(g.default_enabled);
  EXPECT_TRUE(g.presentation_only);
  EXPECT_EQ(g.group, "Visual");
  // No group is written for feature "f", so this is the default.
  EXPECT_EQ(m.features[0].group, "General");
  // Both plugins reach the feature in file order, although options and resources stand between
  // them and an empty plugin section comes after the first.
  EXPECT_EQ(g.plugins, (std::vector<std::string>{"p.one", "p.two"}));
  ASSERT_EQ(m.options.size(), 3u);
  EXPECT_EQ(m.options[0].min, 5);
  // Defaults are kept as text whatever the option's type: the bare 7 becomes "7", and the bare
  // true further down becomes "true", the form that mod_option_validate takes.
  EXPECT_EQ(m.options[0].default_value, "7");
  EXPECT_EQ(m.options[1].type, OptionType::choice);
  // A [[resource]] section stands between the option and its choices, yet they still go to the
  // option declared last.
  ASSERT_EQ(m.options[1].choices.size(), 2u);
  EXPECT_EQ(m.options[1].choices[1].value, "b");
  EXPECT_EQ(m.options[2].default_value, "true");
  // Four [[resource]] sections and one [[external_rom]] share a single list in file order. The id
  // "rom" occurs in it twice, which is allowed because the two belong to different features.
  ASSERT_EQ(m.resources.size(), 5u);
  // With no format given, the resource gets a pattern that matches any file and a general
  // description; a directory gets neither, and "n64" gets its own.
  EXPECT_EQ(m.resources[0].file_patterns, "*");
  EXPECT_EQ(m.resources[0].file_description, "Owner resource");
  EXPECT_EQ(m.resources[1].size, 1024);
  EXPECT_FALSE(m.resources[1].required);
  EXPECT_EQ(m.resources[2].file_patterns, "");
  EXPECT_EQ(m.resources[2].file_description, "");
  EXPECT_EQ(m.resources[3].file_patterns, "*.z64,*.v64,*.n64");
  EXPECT_EQ(m.resources[3].file_description, "Nintendo 64 ROM");
  ASSERT_EQ(m.variants.size(), 3u);
  const PackageVariant &v = m.variants[0];
  // A variant that gives no display name or save namespace takes its id for both.
  EXPECT_EQ(v.display_name, "v1");
  EXPECT_EQ(v.save_namespace, "v1");
  EXPECT_TRUE(v.has_selector);
  EXPECT_EQ(v.selector_address, 0x1FFFFu);
  EXPECT_EQ(v.selector_value, 255);
  ASSERT_EQ(v.boot_pokes.size(), 2u);
  EXPECT_EQ(v.boot_pokes[1].address, 0x7E0001u);
  EXPECT_EQ(v.boot_entry, 0xFFFFFFu);
  EXPECT_EQ(v.selector_order, -3);
  // The unquoted 010 is read as octal, giving 8. The next variant has the highest 24-bit entry
  // without quotes, while the first gave the same value in quotes.
  EXPECT_EQ(m.variants[1].boot_entry, 8u);
  EXPECT_EQ(m.variants[2].boot_entry, 0xFFFFFFu);
  EXPECT_FALSE(m.variants[1].has_selector);
}

TEST(ManifestParse, ValidationTable) {
  struct Case {
    std::string more;  // appended to a valid manifest
    std::string message;
  };
  // Has no type and no default, and is valid like that: the type is then boolean, as the "must be
  // true or false" message in the table shows.
  const std::string option = "[[option]]\nfeature = \"f\"\nid = \"o\"\nlabel = \"Speed\"\n";
  // Left open at the end so that rows can add step and default, or even a second min, which
  // replaces the first.
  const std::string integer = option + "type = \"integer\"\nmin = 0\nmax = 10\n";
  // Has no id, so a row can choose one, repeat it or leave it out; the variant text below works
  // the same way, and the patch text lacks its file.
  const std::string resource = "[[resource]]\nfeature = \"f\"\nlabel = \"R\"\n";
  const std::string variant = "[[variant]]\nfeature = \"f\"\nmodule = \"main\"\n";
  const std::string patch = "[[patch]]\nfeature = \"f\"\nid = \"p\"\n";
  // The steps count from min: with min 0 and step 2 the default 3 is off the grid, but with min 1
  // it is 1 + 2 and passes. Ids may have 95 bytes, so the rows with 96 fail. Variant ids must be
  // unique in the whole package, since "v" is refused in a second feature, while a resource id has
  // to be unique only within its feature.
  const std::vector<Case> cases = {
      {"", ""},
      {"[[target]]\ngame_id = \"g\"\n", "manifest has an invalid target"},
      {"[[target]]\nrom_sha256 = \"" + kSha + "\"\n", "manifest has an invalid target"},
      {"[[target]]\ngame_id = \"g\"\nrom_sha256 = \"" + std::string(64, 'A') + "\"\n", "manifest has an invalid target"},
      {"[[feature]]\nid = \"f\"\nname = \"Again\"\n", "manifest has an invalid or duplicate feature"},
      {"[[feature]]\nid = \"g\"\n", "manifest has an invalid or duplicate feature"},
      {"[[feature]]\nid = \"G\"\nname = \"x\"\n", "manifest has an invalid or duplicate feature"},
      {"[[feature]]\nid = \"" + std::string(96, 'g') + "\"\nname = \"x\"\n", "manifest has a feature id longer than 95 bytes"},
      {"[[feature]]\nid = \"" + std::string(95, 'g') + "\"\nname = \"x\"\n", ""},
      // Options: the default passes the value check of its type.
      {option, ""},
      {option + "default = \"yes\"\n", "Speed must be true or false"},
      {integer + "step = 1\ndefault = 3\n", ""},
      {integer + "step = 2\ndefault = 3\n", "Speed is outside its allowed range"},
      {integer + "min = 1\nstep = 2\ndefault = 3\n", ""},
      {integer + "step = 0\ndefault = 0\n", "Speed is outside its allowed range"},
      {integer + "default = 11\n", "Speed is outside its allowed range"},
      {option + "type = \"choice\"\ndefault = \"a\"\n", "Speed has an unknown choice"},
      {option + "type = \"choice\"\ndefault = \"a\"\n[[option.choice]]\nvalue = \"a\"\n", "choice option has no valid choices"},
      {option + "type = \"choice\"\ndefault = \"a\"\n[[option.choice]]\nvalue = \"a\"\nlabel = \"A\"\n", ""},
      {option + option, "manifest has an invalid option"},
      {"[[option]]\nfeature = \"nope\"\nid = \"o\"\nlabel = \"L\"\n", "manifest has an invalid option"},
      {"[[option]]\nfeature = \"f\"\nid = \"o\"\n", "manifest has an invalid option"},
      {"[[option]]\nfeature = \"f\"\nid = \"" + std::string(96, 'o') + "\"\nlabel = \"L\"\n",
       "manifest has an option id longer than 95 bytes"},
      // Resources.
      {resource + "id = \"r\"\n", ""},
      {resource + "id = \"r\"\n" + resource + "id = \"r\"\n", "manifest has an invalid resource"},
      {resource + "id = \"r\"\n[[external_rom]]\nfeature = \"f\"\nid = \"r\"\nlabel = \"E\"\n", "manifest has an invalid resource"},
      {resource + "id = \"r\"\nshared_key = \"Bad Key\"\n", "manifest has an invalid shared resource key or sha256"},
      {resource + "id = \"r\"\nnormalized_sha256 = \"abc\"\n", "manifest has an invalid shared resource key or sha256"},
      {resource + "id = \"r\"\nnormalized_sha1 = \"" + std::string(40, 'F') + "\"\n", "manifest has an invalid resource sha1"},
      {resource + "id = \"r\"\nnormalized_sha1 = \"" + std::string(40, 'f') + "\"\n", ""},
      {resource + "id = \"r\"\nsha256 = \"" + std::string(63, 'a') + "\"\n", "manifest has an invalid resource sha256"},
      {resource + "id = \"" + std::string(96, 'r') + "\"\n", "manifest has a resource id longer than 95 bytes"},
      {"[[resource]]\nfeature = \"f\"\nid = \"r\"\n", "manifest has an invalid resource"},
      // Patches.
      {patch + "file = \"p.ips\"\n", ""},
      {patch + "file = \"../p.ips\"\n", "manifest has an invalid patch"},
      {patch + "file = \"C:p.ips\"\n", "manifest has an invalid patch"},
      {patch + "file = \"/p.ips\"\n", "manifest has an invalid patch"},
      {patch + "file = \"\\\\p.ips\"\n", "manifest has an invalid patch"},
      {patch, "manifest has an invalid patch"},
      {patch + "file = \"p.ips\"\ntarget_sha256 = \"xyz\"\n", "manifest has an invalid patch target_sha256"},
      // Variants.
      {variant + "id = \"v\"\n", ""},
      {variant + "id = \"v\"\n" + "[[feature]]\nid = \"g\"\nname = \"G\"\n[[variant]]\nfeature = \"g\"\nmodule = \"m\"\nid = \"v\"\n",
       "manifest has an invalid or duplicate variant"},
      {"[[variant]]\nfeature = \"f\"\nid = \"v\"\n", "manifest has an invalid or duplicate variant"},
      {variant + "id = \"" + std::string(96, 'v') + "\"\n", "manifest has a variant id longer than 95 bytes"},
      {variant + "id = \"v\"\nsource_rom = \"missing\"\n",
       "variant 'v' names a source_rom that is not an external_rom of its feature"},
      {variant + "id = \"v\"\npatch = \"missing\"\n", "variant 'v' names a patch that is not declared by its feature"},
      {patch + "file = \"p.ips\"\n" + variant + "id = \"v\"\npatch = \"p\"\n", ""},
  };
  for (const Case &c : cases) EXPECT_EQ(parse_error(valid(c.more)), c.message) << c.more;
}

TEST(ManifestParse, PackageIdAndVersionRules) {
  // Swaps the id and the version in the base text, quotes included, hence the lengths 5 and 7. The
  // new values are still read as quoted strings, so a backslash in them starts an escape.
  auto with = [](const std::string &id, const std::string &version) {
    std::string text = kBase + kFeatureName;
    text.replace(text.find("\"pkg\""), 5, "\"" + id + "\"");
    text.replace(text.find("\"1.0.0\""), 7, "\"" + version + "\"");
    return parse_error(text);
  };
  EXPECT_EQ(with("a.b-c_9", "1.10.0-rc1"), "");
  // Both values are at their upper limit, 95 bytes for the id and 31 for the version; the checks
  // that follow go one byte beyond each.
  EXPECT_EQ(with(std::string(95, 'a'), std::string(31, '1')), "");
  EXPECT_EQ(with(std::string(96, 'a'), "1"), "manifest has a package id longer than 95 bytes");
  EXPECT_EQ(with("Pkg", "1"), "manifest is missing required package fields");
  EXPECT_EQ(with("pkg", std::string(32, '1')), "manifest has a version longer than 31 bytes");
  // Versions are freer than ids: upper case, a plus sign and an inner space are accepted here,
  // while the id "Pkg" is refused.
  for (const char *ok : {"1.0.0-RC1", "2.0.0+build", "V2", "1.0 beta"}) EXPECT_EQ(with("pkg", ok), "") << ok;
  const std::string unsafe = "manifest version cannot be used as a folder name";
  // After unescaping, "1\\\\2" holds one backslash and "1\\t" a tab. The others are path parts or
  // names that Windows cannot keep as a folder name: a final dot or space is dropped there, and
  // CON is a device.
  for (const char *bad : {"..", ".", "1/2", "1\\\\2", "1:2", "1.0.", "1.0 ", "CON", "1\\t"})
    EXPECT_EQ(with("pkg", bad), unsafe) << bad;
  EXPECT_EQ(with("pkg", ""), "manifest is missing required package fields");
}

TEST(ManifestParse, PatchNoticeAndFiles) {
  zipfix::TempDir tmp;
  std::string text = valid("[[patch]]\nfeature = \"f\"\nid = \"p\"\nfile = \"hack.ips\"\n");
  std::filesystem::path path = tmp.path / "manifest.toml";
  ASSERT_TRUE(zipfix::write_bytes(path, zipfix::bytes_of(text)));
  PackageManifest m;
  std::string error = "untouched";
  // Captures just the one parse, and the text is compared in full, so a second notice or any other
  // output would fail the test.
  testing::internal::CaptureStderr();
  EXPECT_TRUE(mod_manifest_parse(path, m, error));
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(error, "untouched");
  EXPECT_EQ(err,
            "quillmoor: package 'pkg': [[patch]] patched-ROM recompilation is deprecated; reimplement ROM-hack "
            "behavior as stock-ROM mods. Legacy manifest accepted for compatibility.\n");
  // Parsing from a path does not record where the package lies; the folder field stays empty.
  EXPECT_TRUE(m.folder.empty());

  PackageManifest n;
  EXPECT_FALSE(mod_manifest_parse(tmp.path / "missing.toml", n, error));
  EXPECT_EQ(error, "cannot open manifest: " + (tmp.path / "missing.toml").string());
}

TEST(OptionCheck, Types) {
  // The type is not set, so the first checks also show that a new option is boolean.
  PackageOption o;
  o.label = "Volume";
  std::string error;
  EXPECT_TRUE(mod_option_validate(o, "true", &error));
  // The error pointer is optional, for accepted and refused values alike; the range checks below
  // pass null for both.
  EXPECT_TRUE(mod_option_validate(o, "false", nullptr));
  EXPECT_FALSE(mod_option_validate(o, "TRUE", &error));
  EXPECT_EQ(error, "Volume must be true or false");

  o.type = OptionType::integer;
  o.min = 0;
  o.max = 10;
  // Gives the grid 0, 3, 6, 9. The value 10 is within max but off the grid, and 12 is on the grid
  // but above max, so both conditions have to be tested.
  o.step = 3;
  for (const char *ok : {"0", "3", "9", "+9"}) EXPECT_TRUE(mod_option_validate(o, ok, nullptr)) << ok;
  for (const char *bad : {"10", "-3", "x", "", "1.5", "12"}) {
    EXPECT_FALSE(mod_option_validate(o, bad, &error)) << bad;
    EXPECT_EQ(error, "Volume is outside its allowed range");
  }
  // The whole 64-bit range as a grid does not overflow.
  o.min = INT64_MIN;
  o.max = INT64_MAX;
  // Measured from INT64_MIN, 9223372036854775806 is 2^64 - 2 away, a multiple of 2, and INT64_MAX
  // is 2^64 - 1 away, which is odd. Neither distance fits in a signed 64-bit number.
  o.step = 2;
  EXPECT_TRUE(mod_option_validate(o, "9223372036854775806", nullptr));
  EXPECT_FALSE(mod_option_validate(o, "9223372036854775807", nullptr));

  o.type = OptionType::choice;
  // The first text of a pair is the value and the second its label. Only the value is matched, so
  // "B", the label of the second choice, is refused.
  o.choices = {{"a", "A"}, {"b", "B"}};
  EXPECT_TRUE(mod_option_validate(o, "b", &error));
  EXPECT_FALSE(mod_option_validate(o, "B", &error));
  EXPECT_EQ(error, "Volume has an unknown choice");
}
