// The launcher provider: its table, every operation with its records and
// refusals, and removal that never leaves the package's own folder.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>

#include "mods/coverage/coverage.h"
#include "mods/mod_fixture.h"
#include "mods/mod_runtime.h"
#include "mods/plan_resolver.h"
#include "mods/provider.h"
#include "mods/zip_fixture.h"
#include "support/descriptor_budget.h"

using namespace modfix;

namespace {

// The tests go through the very table the launcher is handed, not through the functions behind it.
const ProviderOps &ops() { return g_provider_ops; }

// Gives each test an empty mods root and a runtime that is not yet started. Tests place their
// package folders by hand first and then call start(), because the scan that fills the catalogue
// happens there. Runtime, plugin registry and coverage settings are shared by the whole process,
// so they are put back on both sides of a test.
class Provider : public ::testing::Test {
 protected:
  void SetUp() override {
    // Cleared before coverage is reset, so that nothing the calling shell holds under these names
    // is there when a test begins.
    for (const char *v : {"QUILLMOOR_TIER2", "QUILLMOOR_TIER2_CAPTURE", "QUILLMOOR_TIER2_JOURNAL"}) unsetenv(v);
    coverage_reset_for_tests();
    mod_trusted_plugins().clear();
    root = fresh_root("provider");
  }
  void TearDown() override {
    mod_trusted_plugins().clear();
    mod_runtime_reset(mod_runtime_instance());
    coverage_reset_for_tests();
  }
  // An ASSERT returns only from the function it stands in, so a failed start is reported here but
  // the calling test goes on.
  void start() { ASSERT_EQ(init(root), ""); }
  // Copied into a string, so that a message kept by a test does not change with the next call.
  std::string error() { return ops().error(nullptr); }
  // Plants a known message. Afterwards a test can tell a call that left the message alone from one
  // that cleared it or wrote its own.
  void set_error(const std::string &text) { mod_runtime_instance().last_error = text; }
  fs::path root;
};

// Lets the caller choose the name and description, which the truncation checks need. The texts go
// between the quotes as they are, so they must not hold a quote or a backslash that TOML would
// read differently.
std::string full_manifest(const std::string &id, const std::string &version, const std::string &name,
                          const std::string &description, const std::string &body) {
  return "format_version = 1\nid = \"" + id + "\"\nversion = \"" + version + "\"\nname = \"" + name +
         "\"\nauthor = \"Ana\"\ndescription = \"" + description + "\"\nlicense = \"MIT\"\n[[target]]\ngame_id = \"" +
         kGame + "\"\nrom_sha256 = \"" + kSha + "\"\n" + body;
}

// Sets each byte of a record before the provider fills it, so a field the provider does not write
// shows up as 0xFF instead of passing as a zero. Only for plain records that may be overwritten
// bytewise.
template <class T>
T filled_with_ff() {
  T t;
  std::memset(&t, 0xFF, sizeof t);
  return t;
}

// Taking the array by reference keeps its length, so the loop covers the whole reserved field
// whatever its size.
template <size_t N>
bool all_zero(const uint8_t (&bytes)[N]) {
  for (uint8_t b : bytes)
    if (b) return false;
  return true;
}

void plugin_entry() {}

}  // namespace

TEST_F(Provider, TableHoldsEveryOperationInItsPlace) {
  const ProviderOps &t = ops();
  EXPECT_EQ(t.context, nullptr);
  EXPECT_STREQ(t.package_extension, ".snesmod");
  EXPECT_STREQ(t.package_description, "Quillmoor mod package (.snesmod)");
  EXPECT_EQ(t.reserved, nullptr);
  EXPECT_EQ(t.reserved_ops[0], nullptr);
  EXPECT_EQ(t.reserved_ops[1], nullptr);
  EXPECT_EQ(t.strict_locks, 0);
  // 30 pointer-sized words, then the flag.
  EXPECT_EQ(offsetof(ProviderOps, strict_locks), 30 * sizeof(void *));
  // Counting in pointers keeps the numbers right for both word sizes: with 8-byte pointers the
  // extension sits at byte 176 and the resource count at byte 200. A member added, dropped or
  // moved ahead of them shifts these offsets.
  EXPECT_EQ(offsetof(ProviderOps, package_extension), 22 * sizeof(void *));
  EXPECT_EQ(offsetof(ProviderOps, feature_resource_count), 25 * sizeof(void *));
  // One null among these would make the whole expression false, so a slot left out of the table is
  // caught here before a later test calls through it.
  EXPECT_TRUE(t.package_count && t.package_get && t.option_get && t.choice_get && t.version_count &&
              t.version_get && t.install && t.remove && t.enable && t.select && t.set_option && t.commit &&
              t.error && t.feature_count && t.feature_get && t.feature_option_get && t.feature_choice_get &&
              t.feature_enable && t.feature_set_option && t.diagnostic_count && t.diagnostic_get &&
              t.feature_resource_count && t.feature_resource_get && t.feature_resource_set_path);

  // Handed out only while the runtime is active.
  mod_runtime_reset(mod_runtime_instance());
  EXPECT_EQ(snes_mod_runtime_launcher_provider_c(), nullptr);
  start();
  EXPECT_EQ(snes_mod_runtime_launcher_provider_c(), &g_provider_ops);
}

TEST_F(Provider, RecordSizesFollowTheirFields) {
  // The terms are the sizes of the fields in bytes and add up to 4,148. The u on the last term
  // makes the sum unsigned, like sizeof.
  EXPECT_EQ(sizeof(ProviderPackageInfo), 96 + 32 + 128 + 96 + 2564 + 512 + 64 + 384 + 256 + 16u);
  EXPECT_EQ(sizeof(ProviderVersionInfo), 40u);
  // The offset of the first number after the texts stands for all of them: a text field that grows
  // or shrinks moves it. Here the texts take 4,388 bytes.
  EXPECT_EQ(offsetof(ProviderFeatureInfo, enabled), 96 + 96 + 32 + 128 + 128 + 96 + 2564 + 512 + 384 + 96 + 256u);
  EXPECT_EQ(sizeof(ProviderChoiceInfo), 256u);
  EXPECT_EQ(offsetof(ProviderOptionInfo, kind), 96 + 128 + 512 + 96 + 128 + 128u);
  EXPECT_EQ(offsetof(ProviderResourceInfo, required), 96 + 128 + 512 + 1024 + 256 + 128 + 128u);
}

TEST_F(Provider, EmptyCatalogueShowsOnlyTheLockedCoverageFeature) {
  start();
  // The engine's own coverage package is in the catalogue all along. The package list leaves it
  // out while it is not capturing, but the feature list shows it, so the two counts differ.
  EXPECT_EQ(ops().package_count(nullptr), 0);
  ASSERT_EQ(ops().feature_count(nullptr), 1);
  ProviderFeatureInfo f = filled_with_ff<ProviderFeatureInfo>();
  ASSERT_EQ(ops().feature_get(nullptr, 0, &f), 1);
  EXPECT_STREQ(f.package_id, kModCoveragePackageId);
  EXPECT_STREQ(f.feature_id, "capture");
  EXPECT_EQ(f.locked, 1);
  EXPECT_EQ(f.enabled, 0);
  EXPECT_STREQ(f.status, "Disabled (default)");
  EXPECT_TRUE(all_zero(f.reserved_a) && all_zero(f.reserved_b));
  // The OR is 0 only if each of the four is 0, and as the record started as 0xFF they must all
  // have been written.
  EXPECT_EQ(f.camera_controls | f.reserved_flag | f.quick_toggle | f.disables_vsync, 0);
  // Out of range and negative indexes leave the record alone.
  ProviderFeatureInfo g = filled_with_ff<ProviderFeatureInfo>();
  EXPECT_EQ(ops().feature_get(nullptr, 1, &g), 0);
  EXPECT_EQ(ops().feature_get(nullptr, -1, &g), 0);
  EXPECT_EQ(ops().feature_get(nullptr, 0, nullptr), 0);
  // Without the cast a signed char would read as -1 and never equal 255.
  EXPECT_EQ((uint8_t)g.feature_id[0], 0xFF);
  // Removing the engine-owned package is refused silently.
  set_error("earlier");
  EXPECT_EQ(ops().remove(nullptr, kModCoveragePackageId, "1.0.0"), 0);
  EXPECT_EQ(error(), "earlier");
}

TEST_F(Provider, CoverageSwitchedOnByTheConfigurationShowsAsCapturing) {
  // Set before the start, as a configuration would be. The first argument decides whether the
  // feature is unlocked and the second whether capture is on, as this call and the (1, -1, -1)
  // below show by their results.
  coverage_configure(0, 1, -1);
  start();
  EXPECT_EQ(ops().package_count(nullptr), 1);  // visible while capturing
  ProviderFeatureInfo f;
  ASSERT_EQ(ops().feature_get(nullptr, 0, &f), 1);
  EXPECT_EQ(f.enabled, 1);
  EXPECT_EQ(f.locked, 1);
  EXPECT_STREQ(f.status, "Capturing (config)");
  ProviderPackageInfo p;
  ASSERT_EQ(ops().package_get(nullptr, 0, &p), 1);
  EXPECT_EQ(p.removable, 0);

  // Exposed, the feature unlocks; the user's switch goes to capture.
  coverage_reset_for_tests();
  coverage_configure(1, -1, -1);
  // There is no new start after the settings changed: the record takes its lock and status from
  // coverage at the time of the call.
  ASSERT_EQ(ops().feature_get(nullptr, 0, &f), 1);
  EXPECT_EQ(f.locked, 0);
  EXPECT_EQ(ops().feature_enable(nullptr, kModCoveragePackageId, "capture", 1), 1);
  EXPECT_TRUE(coverage_capture_enabled());
  // The label names who switched capture on, so it goes from "config" in the first half to "mod"
  // once the user's switch did it.
  EXPECT_STREQ(coverage_source_label(), "mod");
  ASSERT_EQ(ops().feature_get(nullptr, 0, &f), 1);
  EXPECT_STREQ(f.status, "Capturing (mod)");
  EXPECT_EQ(ops().feature_enable(nullptr, kModCoveragePackageId, "capture", 0), 1);
  EXPECT_FALSE(coverage_capture_enabled());
}

TEST_F(Provider, RecordsComeBackWholeOrTruncated) {
  // The id field has 96 bytes, so 95 characters and the terminator just fit. An id must come back
  // whole, because the launcher hands it in again to name the package in later calls.
  const std::string long_id = std::string(95, 'q');
  const std::string body =
      feature("look", true, "group = \"Visual\"\ndescription = \"Looks\"\n") +
      "[[option]]\nfeature = \"look\"\nid = \"level\"\nlabel = \"Level\"\ntype = \"integer\"\nmin = 2\nmax = 10\n"
      "step = 2\ndefault = 4\n"
      "[[option]]\nfeature = \"look\"\nid = \"mode\"\nlabel = \"Mode\"\ntype = \"choice\"\ndefault = \"b\"\n"
      "[[option.choice]]\nvalue = \"a\"\nlabel = \"Alpha\"\n[[option.choice]]\nvalue = \"b\"\nlabel = \"Beta\"\n"
      "[[resource]]\nfeature = \"look\"\nid = \"art\"\nlabel = \"Art\"\nrequired = false\nformat = \"file\"\n"
      "file_patterns = \"*.png\"\nfile_description = \"Pictures\"\n";
  // Name and description are longer than their fields of 128 and 512 bytes, so they come back cut
  // to 127 and 511 characters, which leaves room for the terminator.
  install(root, long_id, "1.0.0", full_manifest(long_id, "1.0.0", std::string(200, 'N'), std::string(600, 'd'), body));
  // An older version of the same package. Nothing selects a version here, so the higher one is
  // expected to be the selected one.
  install(root, long_id, "0.9.0", full_manifest(long_id, "0.9.0", "old", "old", feature("look")));
  start();

  ASSERT_EQ(ops().package_count(nullptr), 1);
  ProviderPackageInfo p = filled_with_ff<ProviderPackageInfo>();
  ASSERT_EQ(ops().package_get(nullptr, 0, &p), 1);
  EXPECT_EQ(std::string(p.id), long_id);
  EXPECT_STREQ(p.version, "1.0.0");
  EXPECT_EQ(std::string(p.name), std::string(127, 'N'));
  EXPECT_EQ(std::string(p.description), std::string(511, 'd'));
  EXPECT_STREQ(p.author, "Ana");
  EXPECT_STREQ(p.license, "MIT");
  EXPECT_TRUE(all_zero(p.reserved_a) && all_zero(p.reserved_b));
  EXPECT_EQ(p.enabled, 1);
  EXPECT_EQ(p.option_count, 2);
  EXPECT_EQ(p.removable, 1);
  EXPECT_EQ(p.needs_attention, 0);
  EXPECT_STREQ(p.status, "Enabled");
  EXPECT_EQ(ops().package_get(nullptr, 1, &p), 0);

  ASSERT_EQ(ops().version_count(nullptr, long_id.c_str()), 2);
  EXPECT_EQ(ops().version_count(nullptr, "absent"), 0);
  ProviderVersionInfo v;
  // Versions are listed from low to high. The older one may be removed even while the package is
  // enabled, since only the selected version is in use.
  ASSERT_EQ(ops().version_get(nullptr, long_id.c_str(), 0, &v), 1);
  EXPECT_STREQ(v.version, "0.9.0");
  EXPECT_EQ(v.selected, 0);
  EXPECT_EQ(v.removable, 1);
  ASSERT_EQ(ops().version_get(nullptr, long_id.c_str(), 1, &v), 1);
  EXPECT_STREQ(v.version, "1.0.0");
  EXPECT_EQ(v.selected, 1);
  EXPECT_EQ(v.removable, 0);  // selected, with an enabled feature
  EXPECT_EQ(ops().version_get(nullptr, long_id.c_str(), 2, &v), 0);

  ASSERT_EQ(ops().feature_count(nullptr), 2);  // packages in id order: "qq..." before "quillmoor..."
  ProviderFeatureInfo f;
  ASSERT_EQ(ops().feature_get(nullptr, 0, &f), 1);
  EXPECT_EQ(std::string(f.package_id), long_id);
  EXPECT_STREQ(f.feature_id, "look");
  EXPECT_STREQ(f.group, "Visual");
  EXPECT_STREQ(f.description, "Looks");
  EXPECT_EQ(std::string(f.package_name), std::string(127, 'N'));
  EXPECT_STREQ(f.status, "Enabled");
  EXPECT_EQ(f.option_count, 2);
  EXPECT_EQ(f.locked, 0);

  const char *pk = long_id.c_str();
  // The same record is passed again for the second option below without being refilled, so its
  // fields have to be written anew by each call.
  ProviderOptionInfo o = filled_with_ff<ProviderOptionInfo>();
  ASSERT_EQ(ops().feature_option_get(nullptr, pk, "look", 0, &o), 1);
  EXPECT_STREQ(o.id, "level");
  EXPECT_STREQ(o.label, "Level");
  // Values travel as text whatever the option's type; only the limits and the step are numbers.
  EXPECT_STREQ(o.value, "4");
  EXPECT_STREQ(o.default_value, "4");
  EXPECT_EQ(o.kind, 2);
  EXPECT_EQ(o.min, 2);
  EXPECT_EQ(o.max, 10);
  EXPECT_EQ(o.step, 2);
  EXPECT_EQ(o.choice_count, 0);
  // An option that states no group gives an empty text. It does not take over the "Visual" of its
  // feature.
  EXPECT_STREQ(o.group, "");
  ASSERT_EQ(ops().feature_option_get(nullptr, pk, "look", 1, &o), 1);
  EXPECT_EQ(o.kind, 1);
  EXPECT_EQ(o.choice_count, 2);
  EXPECT_EQ(ops().feature_option_get(nullptr, pk, "look", 2, &o), 0);
  EXPECT_EQ(ops().feature_option_get(nullptr, pk, "nope", 0, &o), 0);
  EXPECT_EQ(ops().feature_option_get(nullptr, "absent", "look", 0, &o), 0);

  ProviderChoiceInfo c;
  ASSERT_EQ(ops().feature_choice_get(nullptr, pk, "look", "mode", 1, &c), 1);
  EXPECT_STREQ(c.value, "b");
  EXPECT_STREQ(c.label, "Beta");
  EXPECT_EQ(ops().feature_choice_get(nullptr, pk, "look", "mode", 2, &c), 0);
  // "level" exists but is an integer, so it has no choice to return even at index 0; "gone" does
  // not exist at all.
  EXPECT_EQ(ops().feature_choice_get(nullptr, pk, "look", "level", 0, &c), 0);
  EXPECT_EQ(ops().feature_choice_get(nullptr, pk, "look", "gone", 0, &c), 0);

  ASSERT_EQ(ops().feature_resource_count(nullptr, pk, "look"), 1);
  EXPECT_EQ(ops().feature_resource_count(nullptr, pk, "nope"), 0);
  ProviderResourceInfo r = filled_with_ff<ProviderResourceInfo>();
  ASSERT_EQ(ops().feature_resource_get(nullptr, pk, "look", 0, &r), 1);
  EXPECT_STREQ(r.id, "art");
  EXPECT_STREQ(r.label, "Art");
  EXPECT_STREQ(r.path, "");
  EXPECT_STREQ(r.file_patterns, "*.png");
  EXPECT_STREQ(r.file_description, "Pictures");
  EXPECT_STREQ(r.format, "file");
  EXPECT_EQ(r.required, 0);
  std::string status;
  // The record is compared with the resolver's own answer for the same resource and path, so the
  // launcher cannot show a different status from the one the plan is made with.
  const bool ok = mod_resource_status(selected(long_id).resources[0], "", &status);
  EXPECT_EQ(std::string(r.status), status);
  EXPECT_EQ(r.status_ok, ok ? 1 : 0);
  EXPECT_EQ(ops().feature_resource_get(nullptr, pk, "look", 1, &r), 0);

  // The always-empty package-level slots.
  set_error("before");
  EXPECT_EQ(ops().option_get(nullptr, pk, 0, &o), 0);
  EXPECT_EQ(ops().choice_get(nullptr, pk, "mode", 0, &c), 0);
  EXPECT_EQ(error(), "before");
  // The two getters above leave the message alone. A change that cannot be made is told to the
  // user instead.
  EXPECT_EQ(ops().set_option(nullptr, pk, "level", "4"), 0);
  EXPECT_EQ(error(), "Package-level options are not used; edit the feature.");
}

TEST_F(Provider, NullTextsRecordsAndNegativeIndexesReturnAtOnce) {
  install(root, "pkg", "1.0.0", manifest("pkg", "1.0.0", feature("f")));
  start();
  set_error("kept");
  ProviderPackageInfo p;
  ProviderVersionInfo v;
  ProviderOptionInfo o;
  ProviderChoiceInfo c;
  ProviderDiagnosticInfo d;
  ProviderResourceInfo r;
  // The calls in the braces run from first to last while the vector is built, so they have all
  // happened before anything is checked. One look at the message at the end then covers the lot,
  // and the index printed on failure counts from 0.
  const std::vector<int32_t> results = {
      ops().package_get(nullptr, -1, &p),
      ops().package_get(nullptr, 0, nullptr),
      ops().version_count(nullptr, nullptr),
      ops().version_get(nullptr, nullptr, 0, &v),
      ops().version_get(nullptr, "pkg", -1, &v),
      ops().version_get(nullptr, "pkg", 0, nullptr),
      ops().install(nullptr, nullptr),
      ops().remove(nullptr, nullptr, "1.0.0"),
      ops().remove(nullptr, "pkg", nullptr),
      ops().enable(nullptr, nullptr, 1),
      ops().select(nullptr, "pkg", nullptr),
      ops().feature_option_get(nullptr, "pkg", nullptr, 0, &o),
      ops().feature_option_get(nullptr, "pkg", "f", -1, &o),
      ops().feature_choice_get(nullptr, "pkg", "f", nullptr, 0, &c),
      ops().feature_enable(nullptr, "pkg", nullptr, 1),
      ops().feature_set_option(nullptr, "pkg", "f", "o", nullptr),
      ops().diagnostic_count(nullptr, nullptr, "f"),
      ops().diagnostic_get(nullptr, "pkg", nullptr, 0, &d),
      ops().diagnostic_get(nullptr, "pkg", "f", 0, nullptr),
      ops().feature_resource_count(nullptr, "pkg", nullptr),
      ops().feature_resource_get(nullptr, "pkg", "f", -3, &r),
      ops().feature_resource_set_path(nullptr, "pkg", "f", "r", nullptr),
      // Unknown packages and features: 0, message untouched.
      ops().enable(nullptr, "absent", 1),
      ops().feature_enable(nullptr, "pkg", "absent", 1),
      ops().feature_set_option(nullptr, "pkg", "f", "absent", "1"),
      ops().feature_resource_set_path(nullptr, "pkg", "f", "absent", "x"),
  };
  for (size_t i = 0; i < results.size(); i++) EXPECT_EQ(results[i], 0) << "call " << i;
  EXPECT_EQ(error(), "kept");
}

TEST_F(Provider, InstallSelectsTheNewVersionAndRefusesAnInstalledOne) {
  start();
  zipfix::TempDir tmp;
  const fs::path archive = tmp.path / "pack.snesmod";
  ASSERT_TRUE(zipfix::write_bytes(
      archive, zipfix::build({zipfix::stored("manifest.toml", manifest("pkg", "2.0.0", feature("f")))}).bytes));
  // An old message is planted so that the empty one after the install shows that success clears
  // it.
  set_error("old");
  ASSERT_EQ(ops().install(nullptr, archive.c_str()), 1);
  EXPECT_EQ(error(), "");
  EXPECT_TRUE(fs::exists(root / "packages/pkg/2.0.0/manifest.toml"));
  // Installing also selects: the new version is the package's selection without a separate select
  // call.
  EXPECT_EQ(mod_runtime_instance().package_states["pkg"].version, "2.0.0");
  EXPECT_EQ(ops().package_count(nullptr), 1);

  EXPECT_EQ(ops().install(nullptr, archive.c_str()), 0);
  const std::string e = error();
  // The ending is 21 characters long. The size is tested first because a shorter message would
  // make the subtraction wrap around, and substr would throw instead of letting the check fail.
  EXPECT_TRUE(e.size() > 21 && e.substr(e.size() - 21) == " is already installed") << e;
  EXPECT_EQ(ops().version_count(nullptr, "pkg"), 1);

  EXPECT_EQ(ops().install(nullptr, (tmp.path / "missing.snesmod").c_str()), 0);
  EXPECT_NE(error(), "");
}

// Lists the catalogue as "id@version" texts in the order the runtime holds it, the engine's own
// package included, so that two states can be compared in one go.
std::vector<std::string> catalog_keys() {
  std::vector<std::string> out;
  for (const auto &[id, versions] : mod_runtime_instance().catalog)
    for (const auto &entry : versions) out.push_back(id + "@" + entry.first);
  return out;
}

// Hostile and odd archives through the launcher's install: the message, the
// catalogue before and after (equal when refused), the mods root unchanged
// but for the new version folder, and no staging folder either way.
TEST_F(Provider, InstallTable) {
  struct Case {
    const char *what;
    std::string file_name;
    std::vector<zipfix::Entry> entries;
    std::string message;  // "" when it installs
    std::string key;      // the new catalogue entry when it installs
  };
  // The manifest goes in front of the other entries. In the duplicate rows the valid manifest is
  // therefore met first, and the second one is the entry the message names. The list is taken by
  // value, so the caller's stays as it was.
  auto archive_of = [](const std::string &text, std::vector<zipfix::Entry> more = {}) {
    more.insert(more.begin(), zipfix::stored("manifest.toml", text));
    return more;
  };
  auto pkg = [](const std::string &version) { return manifest("pkg", version, feature("f")); };
  const std::string engine = manifest(kModCoveragePackageId, "1.0.0", feature("capture"));
  const std::string unsafe = "manifest version cannot be used as a folder name";
  zipfix::Entry bad_crc = zipfix::stored("data.bin", "x");
  // The entry stays well formed and its content is there; only the recorded checksum no longer
  // fits it.
  bad_crc.crc = 3;
  // Some versions pass through two readers. "1\\\\0" is written to the manifest as 1\\0, which
  // TOML reads as 1\0 with a single backslash, and "1\\n" becomes a real line feed. The 32 nines
  // are one more than the 31 bytes allowed. The "already installed" row clashes with the package
  // that each round places beforehand.
  const std::vector<Case> cases = {
      {"engine-owned id", "engine.snesmod", archive_of(engine),
       "Coverage Capture is an engine-owned mod; it cannot be replaced by a package.", ""},
      {"second manifest", "two.snesmod", archive_of(pkg("1.0.0"), {zipfix::stored("manifest.toml", engine)}),
       "duplicate ZIP entry name: manifest.toml", ""},
      {"second manifest spelled otherwise", "two_spelled.snesmod",
       archive_of(pkg("1.0.0"), {zipfix::stored("./manifest.toml", engine)}),
       "duplicate ZIP entry name: ./manifest.toml", ""},
      {"duplicate file", "dupe.snesmod",
       archive_of(pkg("1.0.0"), {zipfix::stored("a/x.bin", "1"), zipfix::stored("a//x.bin", "2")}),
       "duplicate ZIP entry name: a//x.bin", ""},
      {"release candidate", "rc.snesmod", archive_of(pkg("1.0.0-RC1")), "", "pkg@1.0.0-RC1"},
      {"build suffix", "build.snesmod", archive_of(pkg("2.0.0+build")), "", "pkg@2.0.0+build"},
      {"capital letter", "cap.snesmod", archive_of(pkg("V2")), "", "pkg@V2"},
      {"separator", "slash.snesmod", archive_of(pkg("1/0")), unsafe, ""},
      {"backslash", "backslash.snesmod", archive_of(pkg("1\\\\0")), unsafe, ""},
      {"parent", "parent.snesmod", archive_of(pkg("..")), unsafe, ""},
      {"device name", "device.snesmod", archive_of(pkg("aux")), unsafe, ""},
      {"drive prefix", "drive.snesmod", archive_of(pkg("c:0")), unsafe, ""},
      {"trailing dot", "dot.snesmod", archive_of(pkg("1.")), unsafe, ""},
      {"trailing blank", "blank.snesmod", archive_of(pkg("1 ")), unsafe, ""},
      {"control byte", "control.snesmod", archive_of(pkg("1\\n")), unsafe, ""},
      {"too long", "long.snesmod", archive_of(pkg(std::string(32, '9'))), "manifest has a version longer than 31 bytes",
       ""},
      {"wrong extension", "pack.zip", archive_of(pkg("1.0.0")), "SNES mod archives must use the .snesmod extension",
       ""},
      {"no root manifest", "sub.snesmod", {zipfix::stored("sub/manifest.toml", pkg("1.0.0"))},
       "archive has no root manifest.toml", ""},
      {"unsafe path", "unsafe.snesmod", archive_of(pkg("1.0.0"), {zipfix::stored("../evil", "x")}),
       "unsafe ZIP path: ../evil", ""},
      {"bad checksum", "crc.snesmod", archive_of(pkg("1.0.0"), {bad_crc}), "ZIP entry checksum failed: data.bin", ""},
      {"already installed", "again.snesmod", archive_of(manifest("keep", "1.0.0", feature("k"))),
       "keep 1.0.0 is already installed", ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // SetUp ran only once for the whole table, so each row clears the runtime and takes a new root
    // itself. Otherwise a package from an earlier row would count as already there.
    mod_runtime_reset(mod_runtime_instance());
    root = fresh_root("provider_install");
    // Gives the catalogue an entry besides the engine's own, one that a refused install must leave
    // in place.
    install(root, "keep", "1.0.0", manifest("keep", "1.0.0", feature("k")));
    start();
    zipfix::TempDir tmp;
    const fs::path archive = tmp.path / c.file_name;
    ASSERT_TRUE(zipfix::write_bytes(archive, zipfix::build(c.entries).bytes));
    // Both snapshots are taken after the start, so whatever the start itself creates in the root
    // is not counted as the install's doing.
    const std::vector<std::string> keys_before = catalog_keys();
    const std::vector<std::string> tree_before = zipfix::tree(root);
    set_error("earlier");
    const int32_t result = ops().install(nullptr, archive.c_str());
    if (c.message.empty()) {
      EXPECT_EQ(result, 1);
      EXPECT_EQ(error(), "");
      std::vector<std::string> keys = keys_before;
      keys.push_back(c.key);
      // The expectation is sorted while the catalogue's own list is not, so this also holds the
      // catalogue to id and version order.
      std::sort(keys.begin(), keys.end());
      EXPECT_EQ(catalog_keys(), keys);
      const std::string version = c.key.substr(c.key.find('@') + 1);
      EXPECT_EQ(mod_runtime_instance().package_states["pkg"].version, version);
      EXPECT_EQ(selected("pkg").version, version);
      // Exactly three entries are new: the package folder, the version folder and the manifest,
      // with a slash at the end of folder names. A staging folder left behind would be a fourth
      // and fail the comparison.
      std::vector<std::string> tree = tree_before;
      for (const std::string &more : {std::string("packages/pkg/"), "packages/pkg/" + version + "/",
                                      "packages/pkg/" + version + "/manifest.toml"})
        tree.push_back(more);
      std::sort(tree.begin(), tree.end());
      EXPECT_EQ(zipfix::tree(root), tree);
    } else {
      EXPECT_EQ(result, 0);
      EXPECT_EQ(error(), c.message);
      EXPECT_EQ(catalog_keys(), keys_before);
      EXPECT_EQ(zipfix::tree(root), tree_before);
      // Asked with count, because reading with [] would create the very entry that must not be
      // there.
      EXPECT_EQ(mod_runtime_instance().package_states.count("pkg"), 0u);
    }
    // The folder the archive came from holds the archive and nothing else, so nothing was unpacked
    // next to it.
    EXPECT_EQ(zipfix::tree(tmp.path), (std::vector<std::string>{c.file_name}));
    // Each package here has one feature, so the numbers agree: 2 after a refusal, for "keep" and
    // the engine's coverage, and 3 after an install.
    EXPECT_EQ(ops().feature_count(nullptr), (int32_t)mod_runtime_instance().catalog.size());
  }
}

using zipfix::as_ordinary_account;

// A published version whose rescan fails (here the packages folder cannot be
// listed) is taken away again: the catalogue is the one from before, nothing
// of the package is left and the runtime goes on with the old catalogue.
TEST_F(Provider, InstallWhoseRescanFailsIsRolledBack) {
  const fs::path folder = root.parent_path();
  const fs::path mods = root;
  // Permission bits do not stop root from listing a folder, so the test needs an account they
  // apply to. The body returns its first failure as text and an empty text when everything held.
  as_ordinary_account(folder, [&]() -> std::string {
    if (!init(mods).empty()) return "init failed: " + mod_runtime_instance().last_error;
    const fs::path keep = folder / "keep.snesmod";
    const fs::path fresh = folder / "fresh.snesmod";
    zipfix::write_bytes(keep, zipfix::build({zipfix::stored("manifest.toml", manifest("keep", "1.0.0", feature("k")))}).bytes);
    zipfix::write_bytes(fresh, zipfix::build({zipfix::stored("manifest.toml", manifest("fresh", "1.0.0", feature("f"))),
                                              zipfix::stored("data/x.bin", "x")}).bytes);
    // Installed the normal way while the folder can still be listed, so there is an earlier
    // catalogue for the roll-back to return to.
    if (ops().install(nullptr, keep.c_str()) != 1) return "first install failed: " + std::string(error());
    const std::vector<std::string> keys = catalog_keys();
    chmod((mods / "packages").c_str(), 0300);  // written and entered, not listed
    const int32_t result = ops().install(nullptr, fresh.c_str());
    // Put back before anything is looked at, since the checks below list folders and the second
    // install has to scan them.
    chmod((mods / "packages").c_str(), 0755);
    const std::string e = error();
    if (result != 0) return "install reported success";
    // rfind from position 0 asks whether the message begins with this text. What follows it is
    // left open.
    if (e.rfind("cannot scan mods directory: ", 0) != 0) return "message: " + e;
    if (catalog_keys() != keys) return "catalogue changed";
    if (fs::exists(mods / "packages" / "fresh")) return "package left behind";
    if (mod_runtime_instance().package_states.count("fresh")) return "selection left behind";
    // Looks for remains of the staging or of the roll-back: only the packages folder may be in the
    // mods root.
    for (const auto &entry : fs::directory_iterator(mods))
      if (entry.path().filename() != "packages") return "left in the mods root: " + entry.path().string();
    if (ops().package_count(nullptr) != 1) return "package list changed";
    // The same archive installs once the folder can be listed again.
    if (ops().install(nullptr, fresh.c_str()) != 1) return "second try failed: " + std::string(error());
    return "";
  });
}

TEST_F(Provider, SelectEnableAndCommit) {
  install(root, "pkg", "1.0.0", manifest("pkg", "1.0.0", feature("a") + feature("b")));
  install(root, "pkg", "1.1.0", manifest("pkg", "1.1.0", feature("a") + feature("b")));
  start();
  EXPECT_EQ(ops().select(nullptr, "pkg", "3.0.0"), 0);
  EXPECT_EQ(error(), "Unknown package version.");
  // An unknown package gets the same message as an unknown version of a known one.
  EXPECT_EQ(ops().select(nullptr, "absent", "1.0.0"), 0);
  EXPECT_EQ(error(), "Unknown package version.");
  ASSERT_EQ(ops().select(nullptr, "pkg", "1.0.0"), 1);
  EXPECT_EQ(error(), "");
  EXPECT_EQ(selected("pkg").version, "1.0.0");

  // Enabling the package switches on each of its features and marks them as chosen by the user, as
  // if each had been switched by hand.
  ASSERT_EQ(ops().enable(nullptr, "pkg", 1), 1);
  EXPECT_EQ(state_of("pkg", "a").enabled, 1);
  EXPECT_EQ(state_of("pkg", "b").enabled, 1);
  EXPECT_EQ(state_of("pkg", "b").explicit_choice, 1);
  ProviderPackageInfo p;
  ASSERT_EQ(ops().package_get(nullptr, 0, &p), 1);
  EXPECT_STREQ(p.status, "Enabled");
  // A single feature can then go off again without taking the other with it.
  ASSERT_EQ(ops().feature_enable(nullptr, "pkg", "a", 0), 1);
  EXPECT_EQ(state_of("pkg", "a").enabled, 0);

  // Selections reach the state file only through a commit.
  EXPECT_FALSE(fs::exists(root / "state.toml"));
  // A null ROM path saves the selections without comparing any ROM.
  ASSERT_EQ(ops().commit(nullptr, nullptr), 1);
  EXPECT_NE(read_text(root / "state.toml").find("1.0.0"), std::string::npos);
  // A ROM whose digest is not the catalogue's target is refused.
  const fs::path rom = root / "other.sfc";
  write_text(rom, std::string(1024, 'x'));
  EXPECT_EQ(ops().commit(nullptr, rom.c_str()), 0);
  EXPECT_EQ(error(), "The selected ROM does not match this mod catalog target.");
}

TEST_F(Provider, OptionValuesAreCheckedBeforeTheyAreStored) {
  const std::string opts =
      "[[option]]\nfeature = \"f\"\nid = \"speed\"\nlabel = \"Speed\"\ntype = \"integer\"\nmin = 0\nmax = 10\n"
      "default = 3\n"
      "[[option]]\nfeature = \"f\"\nid = \"flag\"\nlabel = \"Flag\"\ndefault = false\n";
  install(root, "pkg", "1.0.0", manifest("pkg", "1.0.0", feature("f") + opts));
  start();
  struct Case {
    const char *option, *value;
    int32_t result;
    std::string message;
    std::string stored;
  };
  // The rows build on each other, as the package is not reset between them. After 7 is accepted,
  // the refused -1 must leave 7 in place and not the manifest's default of 3.
  const std::vector<Case> cases = {
      {"speed", "11", 0, "Speed is outside its allowed range", "3"},
      {"speed", "7", 1, "", "7"},
      {"speed", "-1", 0, "Speed is outside its allowed range", "7"},
      {"flag", "maybe", 0, "Flag must be true or false", "false"},
      {"flag", "true", 1, "", "true"},
  };
  for (const Case &c : cases) {
    // A planted message, so that the empty one expected after an accepted value shows that it was
    // cleared.
    set_error("x");
    EXPECT_EQ(ops().feature_set_option(nullptr, "pkg", "f", c.option, c.value), c.result) << c.value;
    EXPECT_EQ(error(), c.message) << c.value;
    ProviderOptionInfo o;
    // Options are read back by index in manifest order: "speed" is 0 and "flag" is 1.
    ASSERT_EQ(ops().feature_option_get(nullptr, "pkg", "f", std::string(c.option) == "speed" ? 0 : 1, &o), 1);
    EXPECT_EQ(std::string(o.value), c.stored) << c.value;
  }
}

TEST_F(Provider, PluginRivalsSharedResourcesAndDiagnostics) {
  mod_trusted_plugins()["shared"] = plugin_entry;
  const std::string plug = "[[plugin]]\nfeature = \"f\"\nid = \"shared\"\n";
  const std::string bios = "[[resource]]\nfeature = \"f\"\nid = \"bios\"\nlabel = \"BIOS\"\nshared_key = \"common.bios\"\n";
  install(root, "one", "1.0.0", manifest("one", "1.0.0", feature("f") + plug + bios));
  install(root, "two", "1.0.0", manifest("two", "1.0.0", feature("f") + plug + bios));
  start();
  // The order matters. Both features claim the same plugin, so enabling "two" second switches
  // "one" off again.
  ASSERT_EQ(ops().feature_enable(nullptr, "one", "f", 1), 1);
  ASSERT_EQ(ops().feature_enable(nullptr, "two", "f", 1), 1);
  EXPECT_EQ(state_of("one", "f").enabled, 0);
  EXPECT_EQ(state_of("two", "f").enabled, 1);

  // "two" needs its BIOS: one diagnostic tied to it.
  ASSERT_GE(ops().diagnostic_count(nullptr, "two", "f"), 1);
  // "one" lacks the BIOS just as much, but its feature is off, and a disabled feature has no
  // diagnostics.
  EXPECT_EQ(ops().diagnostic_count(nullptr, "one", "f"), 0);
  ProviderDiagnosticInfo d = filled_with_ff<ProviderDiagnosticInfo>();
  ASSERT_EQ(ops().diagnostic_get(nullptr, "two", "f", 0, &d), 1);
  EXPECT_EQ(d.level, 2);
  EXPECT_EQ(std::string(d.key).rfind("resource:", 0), 0u) << d.key;
  EXPECT_NE(std::string(d.message), "");
  EXPECT_EQ(ops().diagnostic_get(nullptr, "two", "f", 99, &d), 0);
  ProviderPackageInfo p;
  // Index 1, as the packages come in id order, "one" before "two", and the engine's own is not
  // listed.
  ASSERT_EQ(ops().package_get(nullptr, 1, &p), 1);
  EXPECT_STREQ(p.id, "two");
  EXPECT_EQ(p.needs_attention, 1);
  EXPECT_STREQ(p.status, "Needs attention");

  const fs::path file = root / "bios.bin";
  write_text(file, "BIOS");
  // The path is set on "one", which is disabled, and reaches "two" through the shared key. The
  // diagnostic of "two" goes with it at once, without a separate call to plan again.
  ASSERT_EQ(ops().feature_resource_set_path(nullptr, "one", "f", "bios", file.c_str()), 1);
  ProviderResourceInfo r;
  ASSERT_EQ(ops().feature_resource_get(nullptr, "two", "f", 0, &r), 1);
  EXPECT_EQ(std::string(r.path), file.string());
  EXPECT_EQ(r.status_ok, 1);
  EXPECT_EQ(ops().diagnostic_count(nullptr, "two", "f"), 0);
  // An empty text clears the path, and it does so for both holders of the shared key, whichever of
  // them was named.
  ASSERT_EQ(ops().feature_resource_set_path(nullptr, "two", "f", "bios", ""), 1);
  ASSERT_EQ(ops().feature_resource_get(nullptr, "one", "f", 0, &r), 1);
  EXPECT_STREQ(r.path, "");
}

TEST_F(Provider, RemoveTakesOnlyAnInstalledVersionFolder) {
  install(root, "pkg", "1.0.0", manifest("pkg", "1.0.0", feature("f", true)));
  install(root, "pkg", "1.1.0", manifest("pkg", "1.1.0", feature("f", true)));
  write_text(root / "packages/pkg/1.0.0/assets/pic.bin", "PIC");
  start();
  // Things outside the package folders that hostile texts could name.
  const fs::path outside = root.parent_path() / "outside";
  write_text(outside / "keep.txt", "keep");
  write_text(root / "state_keep.txt", "keep");

  // 1.1.0 is the selected version, being the higher one, and its feature is on by default. That is
  // why it is refused with a reason of its own, unlike the pairs below.
  EXPECT_EQ(ops().remove(nullptr, "pkg", "1.1.0"), 0);
  EXPECT_EQ(error(), "Disable this package's features before removing it.");
  // Joined to the packages folder as they are, these would lead elsewhere: "pkg" with "../.." is
  // the mods root itself, and an absolute part makes the path join drop everything before it. The
  // full path of 1.0.0 even names the right folder, but it is not the version's name in the
  // catalogue, so it is refused like the rest.
  const std::vector<std::pair<std::string, std::string>> hostile = {
      {"pkg", "../.."},
      {"..", "pkg"},
      {"pkg/../..", "outside"},
      {"pkg", "9.9.9"},
      {"absent", "1.0.0"},
      {outside.string(), "keep.txt"},
      {"pkg", (root / "packages/pkg/1.0.0").string()},
      {"pkg", ""},
      {"", ""},
  };
  for (const auto &[package, version] : hostile) {
    // Emptied in each round, so that the message checked is the one from this call and not the
    // previous pair's.
    set_error("");
    EXPECT_EQ(ops().remove(nullptr, package.c_str(), version.c_str()), 0) << package << " " << version;
    EXPECT_EQ(error(), "Cannot remove package version.") << package << " " << version;
  }
  EXPECT_EQ(read_text(outside / "keep.txt"), "keep");
  EXPECT_EQ(read_text(root / "state_keep.txt"), "keep");
  EXPECT_TRUE(fs::exists(root / "packages/pkg/1.0.0/assets/pic.bin"));
  EXPECT_TRUE(fs::exists(root / "packages/pkg/1.1.0/manifest.toml"));

  // Another version of the same package, with content, goes.
  ASSERT_EQ(ops().remove(nullptr, "pkg", "1.0.0"), 1);
  EXPECT_EQ(error(), "");
  EXPECT_FALSE(fs::exists(root / "packages/pkg/1.0.0"));
  EXPECT_EQ(ops().version_count(nullptr, "pkg"), 1);

  // The selected one goes once its features are off; the package leaves the list.
  ASSERT_EQ(ops().enable(nullptr, "pkg", 0), 1);
  ASSERT_EQ(ops().remove(nullptr, "pkg", "1.1.0"), 1);
  EXPECT_EQ(ops().version_count(nullptr, "pkg"), 0);
  EXPECT_EQ(ops().package_count(nullptr), 0);
}

TEST_F(Provider, RemoveRefusesSymlinkedFolders) {
  // A version folder that is a link to a folder elsewhere, and a package
  // folder that is one.
  const fs::path elsewhere = root.parent_path() / "elsewhere";
  write_text(elsewhere / "v/manifest.toml", manifest("linked", "1.0.0", feature("f")));
  write_text(elsewhere / "v/precious.txt", "precious");
  fs::create_directories(root / "packages/linked");
  fs::create_symlink(elsewhere / "v", root / "packages/linked/1.0.0");
  const fs::path pkgdir = root.parent_path() / "pkgdir";
  write_text(pkgdir / "1.0.0/manifest.toml", manifest("whole", "1.0.0", feature("f")));
  fs::create_symlink(pkgdir, root / "packages/whole");
  start();
  // Both linked packages are in the catalogue, because the scan follows links. The refusals below
  // therefore come from the removal itself and not from an unknown version.
  ASSERT_EQ(ops().version_count(nullptr, "linked"), 1);
  ASSERT_EQ(ops().version_count(nullptr, "whole"), 1);
  EXPECT_EQ(ops().remove(nullptr, "linked", "1.0.0"), 0);
  EXPECT_EQ(error(), "Cannot remove package version.");
  EXPECT_EQ(ops().remove(nullptr, "whole", "1.0.0"), 0);
  EXPECT_EQ(error(), "Cannot remove package version.");
  // The files behind the links are checked, since a deletion that followed a link would empty the
  // target and might leave the link standing.
  EXPECT_EQ(read_text(elsewhere / "v/precious.txt"), "precious");
  EXPECT_TRUE(fs::exists(pkgdir / "1.0.0/manifest.toml"));
  EXPECT_TRUE(fs::is_symlink(root / "packages/linked/1.0.0"));
}

// A package folder linked in by hand is read by the scan but never written
// through: installing that id is refused and the link's target is left as it
// was. What an install made, remove takes away again; through a packages
// folder that is a link, remove reaches nothing.
TEST_F(Provider, LinkedFoldersAreNeitherInstalledIntoNorRemovedThrough) {
  const fs::path outside = root.parent_path() / "outside_pkg";
  write_text(outside / "0.9.0/manifest.toml", manifest("pkg", "0.9.0", feature("f")));
  fs::create_directories(root / "packages");
  fs::create_directory_symlink(outside, root / "packages/pkg");
  start();
  ASSERT_EQ(ops().version_count(nullptr, "pkg"), 1);
  // Taken after the scan, so the comparisons further down show only what install and remove did to
  // the link's target.
  const std::vector<std::string> outside_before = zipfix::tree(outside);

  zipfix::TempDir tmp;
  const fs::path archive = tmp.path / "pack.snesmod";
  // This is 1.0.0 while the linked folder holds 0.9.0, so the install cannot be turned down as
  // already installed and has to get as far as the link.
  ASSERT_TRUE(zipfix::write_bytes(
      archive, zipfix::build({zipfix::stored("manifest.toml", manifest("pkg", "1.0.0", feature("f"))),
                              zipfix::stored("data/x.bin", "x")})
                   .bytes));
  EXPECT_EQ(ops().install(nullptr, archive.c_str()), 0);
  EXPECT_EQ(error(), "cannot publish installed package: " + (root / "packages/pkg").string() + " is a symbolic link");
  EXPECT_EQ(zipfix::tree(outside), outside_before);
  EXPECT_TRUE(fs::is_symlink(root / "packages/pkg"));
  EXPECT_EQ(ops().version_count(nullptr, "pkg"), 1);

  // With the link taken away by hand the same archive goes in, and remove
  // takes it out again.
  fs::remove(root / "packages/pkg");
  ASSERT_EQ(ops().install(nullptr, archive.c_str()), 1) << error();
  // The count is 1 as before but for another version: 0.9.0 went with the link when the install
  // scanned again, and 1.0.0 took its place.
  ASSERT_EQ(ops().version_count(nullptr, "pkg"), 1);
  ASSERT_EQ(ops().remove(nullptr, "pkg", "1.0.0"), 1) << error();
  EXPECT_FALSE(fs::exists(root / "packages/pkg/1.0.0"));
  EXPECT_EQ(ops().version_count(nullptr, "pkg"), 0);
  EXPECT_EQ(zipfix::tree(outside), outside_before);

  // The whole packages folder a link: listed, not removed through.
  mod_runtime_reset(mod_runtime_instance());
  const fs::path elsewhere = root.parent_path() / "elsewhere_packages";
  write_text(elsewhere / "far/1.0.0/manifest.toml", manifest("far", "1.0.0", feature("f")));
  fs::remove_all(root / "packages");
  fs::create_directory_symlink(elsewhere, root / "packages");
  start();
  // Listed first, to make sure that remove knows the version and still refuses it.
  ASSERT_EQ(ops().version_count(nullptr, "far"), 1);
  EXPECT_EQ(ops().remove(nullptr, "far", "1.0.0"), 0);
  EXPECT_EQ(error(), "Cannot remove package version.");
  EXPECT_TRUE(fs::exists(elsewhere / "far/1.0.0/manifest.toml"));
}

// A rescan that cannot read the package (here: no file descriptor left for
// its manifest; the install itself works with two) rolls the install back. The version leaves the packages folder in
// one step before it is deleted, so even a deletion cut short leaves nothing
// there: no half version for the next start, and the same archive installs
// once descriptors are back.
TEST_F(Provider, RollBackOutOfDescriptorsLeavesThePackagesFolderAsItWas) {
  start();
  zipfix::TempDir tmp;
  const fs::path archive = tmp.path / "pack.snesmod";
  // The nested folders give the deletion several levels to walk, where a single file would hardly
  // need a descriptor.
  ASSERT_TRUE(zipfix::write_bytes(
      archive, zipfix::build({zipfix::stored("manifest.toml", manifest("pkg", "1.0.0", feature("f"))),
                              zipfix::stored("data/", ""), zipfix::stored("data/deep/", ""),
                              zipfix::stored("data/deep/x.bin", "x")})
                   .bytes));
  const std::vector<std::string> before = zipfix::tree(root / "packages");
  int32_t result;
  {
    // The limit holds only inside this block. The checks below open folders and files themselves
    // and would fail under it.
    DescriptorBudget budget(2);
    // If the limit could not be set, the install would succeed and the test would say nothing
    // about rolling back.
    ASSERT_TRUE(budget.active);
    result = ops().install(nullptr, archive.c_str());
  }
  EXPECT_EQ(result, 0);
  // The system's own text for EMFILE is asked for instead of written out, because its wording
  // depends on the C library. The path in the message is the published one, so the version had
  // already reached the packages folder when the scan failed.
  EXPECT_EQ(error(), "cannot open manifest: " + (root / "packages/pkg/1.0.0/manifest.toml").string() + ": " +
                         std::error_code(EMFILE, std::generic_category()).message());
  EXPECT_EQ(zipfix::tree(root / "packages"), before);
  EXPECT_EQ(ops().version_count(nullptr, "pkg"), 0);
  // A half version left in place would make this fail as already installed, so the second install
  // also proves that the first was taken away entirely.
  ASSERT_EQ(ops().install(nullptr, archive.c_str()), 1) << error();
  EXPECT_EQ(ops().version_count(nullptr, "pkg"), 1);
}
