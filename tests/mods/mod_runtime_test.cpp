// The mod runtime's record: initialisation, the catalogue scan over good,
// broken and duplicate packages, the selection lookups and the ROM identity.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "base/digest.h"
#include "mods/coverage/coverage.h"
#include "mods/mod_fixture.h"
#include "mods/mod_runtime_state.h"

namespace {

using namespace modfix;

std::vector<std::string> catalog_keys() {
  std::vector<std::string> out;
  for (const auto &[id, versions] : mod_runtime_instance().catalog)
    for (const auto &entry : versions) out.push_back(id + "@" + entry.first);
  return out;
}

// The engine adds this package itself at initialisation, so it belongs to the expected keys of
// each scan even though no test installs it.
const std::string kCoverage = "quillmoor.diagnostics.coverage@1.0.0";

// A Unix socket bound at `path` (left there when the descriptor closes).
void make_socket(const fs::path &path) {
  // The ASSERT macros return from this helper alone; the calling test goes on after a failure
  // here.
  const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // sun_path is a fixed array and strcpy also writes the terminator, so the path must be strictly
  // shorter than it. A long temporary directory fails here instead of overrunning the array.
  ASSERT_LT(path.string().size(), sizeof addr.sun_path) << path;
  std::strcpy(addr.sun_path, path.c_str());
  // Binding is what creates the entry on disk; the scan needs no listener behind it.
  EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0) << path;
  close(fd);
}

// Every case holds a good package beside what it puts on disk: a folder the
// scan cannot take is left out with one log line naming it and its reason,
// and the rest of the catalogue is there.
TEST(ModCatalog, ScanTable) {
  struct Case {
    const char *what;
    // Runs after the good package is installed and before initialisation, with the mods root as
    // its argument.
    std::function<void(const fs::path &)> setup;
    std::vector<std::string> keys;                        // besides good@1.0.0 and the coverage package
    std::vector<std::pair<std::string, std::string>> skipped;  // folder below packages/, start of the reason
  };
  // The start of the reason alone; the manifest path that follows it differs per root and is
  // checked in MismatchNamesTheManifestPath.
  const std::string mismatch = "package directory does not match manifest: ";
  const std::vector<Case> cases = {
      {"no other packages", [](const fs::path &) {}, {}, {}},
      {"two versions of one package",
       [](const fs::path &r) {
         // Both versions stay in the catalogue under one id; having two is not a duplicate.
         install(r, "alpha", "1.9.0", manifest("alpha", "1.9.0", feature("f")));
         install(r, "alpha", "1.10.0", manifest("alpha", "1.10.0", feature("f")));
       },
       {"alpha@1.10.0", "alpha@1.9.0"},
       {}},
      {"folders without manifests, files and a manifest that is a folder",
       [](const fs::path &r) {
         // A package folder with no versions is passed over in silence: it is in neither the keys
         // nor the skipped list.
         fs::create_directories(r / "packages" / "empty");
         fs::create_directories(r / "packages" / "nomanifest" / "1.0.0");
         write_text(r / "packages" / "loose.txt", "x");
         // A file among the version folders is ignored too, whereas loose.txt, directly below
         // packages, is reported.
         write_text(r / "packages" / "files" / "readme.txt", "x");
         // Creates manifest.toml itself as a folder, so a check that the name exists would not be
         // enough.
         fs::create_directories(r / "packages" / "dirmanifest" / "1.0.0" / "manifest.toml");
       },
       {},
       {{"loose.txt", "a plain file, not a folder"},
        {"nomanifest/1.0.0", "no manifest.toml"},
        {"dirmanifest/1.0.0", "manifest.toml is a folder"}}},
      {"a FIFO, a socket and a link to a file where package folders go",
       [](const fs::path &r) {
         fs::create_directories(r / "packages");
         ASSERT_EQ(mkfifo((r / "packages" / "pipe").c_str(), 0644), 0);
         make_socket(r / "packages" / "sock");
         write_text(r / "elsewhere.txt", "x");
         // A relative target is resolved from the folder holding the link, so this reaches
         // elsewhere.txt in the root. The reason then describes the target, a plain file, and not
         // the link.
         fs::create_symlink("../elsewhere.txt", r / "packages" / "link");
       },
       {},
       {{"pipe", "a FIFO, not a folder"}, {"sock", "a socket, not a folder"}, {"link", "a plain file, not a folder"}}},
      {"dangling links as package folder, version folder and manifest",
       [](const fs::path &r) {
         fs::create_directories(r / "packages" / "alpha");
         fs::create_directories(r / "packages" / "beta" / "1.0.0");
         // The same fault at three depths: the package folder here, then a version folder, then
         // the manifest. The reason quotes the link's stored text, "gone", and not a full path.
         fs::create_directory_symlink("gone", r / "packages" / "ghost");
         fs::create_directory_symlink("gone", r / "packages" / "alpha" / "2.0.0");
         fs::create_symlink("gone.toml", r / "packages" / "beta" / "1.0.0" / "manifest.toml");
       },
       {},
       {{"ghost", "the folder is a dangling link to gone"},
        {"alpha/2.0.0", "the folder is a dangling link to gone"},
        {"beta/1.0.0", "manifest.toml is a dangling link to gone.toml"}}},
      {"broken manifest beside a good version of the same package",
       [](const fs::path &r) {
         install(r, "alpha", "1.0.0", manifest("alpha", "1.0.0", feature("f")));
         // Name, version and target are absent. The broken 2.0.0 must not take the sound 1.0.0 of
         // the same id down with it.
         install(r, "alpha", "2.0.0", "format_version = 1\nid = \"alpha\"\n");
       },
       {"alpha@1.0.0"},
       {{"alpha/2.0.0", "manifest is missing required package fields"}}},
      {"manifest that is not the subset",
       [](const fs::path &r) { install(r, "bad", "1.0.0", "nonsense\n"); },
       {},
       {{"bad/1.0.0", "invalid manifest line 1"}}},
      {"version text the manifest refuses",
       [](const fs::path &r) { install(r, "bad", "1.0.", manifest("bad", "1.0.", feature("f"))); },
       {},
       {{"bad/1.0.", "manifest version cannot be used as a folder name"}}},
      {"package folder named after another id (a duplicate copy)",
       [](const fs::path &r) {
         install(r, "alpha", "1.0.0", manifest("alpha", "1.0.0", feature("f")));
         // The manifest says "alpha" while the folder says "alpha-copy", so the copy is left out
         // and the original stays.
         install(r, "alpha-copy", "1.0.0", manifest("alpha", "1.0.0", feature("f")));
       },
       {"alpha@1.0.0"},
       {{"alpha-copy/1.0.0", mismatch}}},
      {"version folder that differs from the manifest's version",
       [&](const fs::path &r) { install(r, "alpha", "2.0.0", manifest("alpha", "1.0.0", feature("f"))); },
       {},
       {{"alpha/2.0.0", mismatch}}},
      {"a package that claims the coverage id",
       [](const fs::path &r) {
         // The id and version equal the engine's own, yet the key list still holds the coverage
         // package once: the one on disk is refused, not merged.
         install(r, "quillmoor.diagnostics.coverage", "1.0.0",
                 manifest("quillmoor.diagnostics.coverage", "1.0.0", feature("capture")));
       },
       {},
       {{"quillmoor.diagnostics.coverage/1.0.0",
         "Coverage Capture is an engine-owned mod; it cannot be replaced by a package."}}},
      {"a package folder that is a link loop",
       [](const fs::path &r) {
         fs::create_directories(r / "packages");
         // The link names itself, so following it fails with a system error. Its text varies, and
         // the expected reason therefore stops at the colon.
         fs::create_directory_symlink("loop", r / "packages" / "loop");
       },
       {},
       {{"loop", "cannot examine folder: "}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // Each case gets its own root, so folders made for one row cannot turn up in the scan of the
    // next.
    fs::path root = fresh_root("mod_scan");
    install(root, "good", "1.0.0", manifest("good", "1.0.0", feature("g")));
    c.setup(root);
    testing::internal::CaptureStderr();
    std::string error = init(root);
    const std::string log = testing::internal::GetCapturedStderr();
    // A skipped folder is not a failure: the error stays empty and mods are on in all rows.
    ASSERT_EQ(error, "");
    EXPECT_TRUE(mod_runtime_instance().active);
    // Copied because the table is const; sorting then brings the added keys into the catalogue's
    // order.
    std::vector<std::string> keys = c.keys;
    keys.push_back("good@1.0.0");
    keys.push_back(kCoverage);
    std::sort(keys.begin(), keys.end());
    EXPECT_EQ(catalog_keys(), keys);
    EXPECT_EQ(mod_runtime_list_features().size(), mod_runtime_instance().catalog.size());  // one feature each
    const auto &skipped = mod_runtime_instance().skipped_packages;
    // Equal sizes together with the lookups below prove the exact set: no expected folder is
    // missing and no further one was skipped.
    ASSERT_EQ(skipped.size(), c.skipped.size()) << log;
    for (const auto &[folder, reason] : c.skipped) {
      // Skipped folders are keyed by full path, so "alpha/2.0.0" becomes the version folder below
      // packages.
      const std::string path = (root / "packages" / folder).string();
      auto it = skipped.find(path);
      ASSERT_NE(it, skipped.end()) << path;
      EXPECT_EQ(it->second.substr(0, reason.size()), reason) << it->second;
      // Built from the stored reason, not the table's shortened one, so log and record must agree
      // to the last character.
      const std::string line = "mods: package folder " + path + " skipped: " + it->second + "\n";
      EXPECT_NE(log.find(line), std::string::npos) << log;
    }
    // One line for each skipped folder and nothing else.
    EXPECT_EQ((size_t)std::count(log.begin(), log.end(), '\n'), c.skipped.size()) << log;
  }
}

// What turns mods off is a packages folder that cannot be made or listed,
// and a state file that cannot be read.
TEST(ModCatalog, RootFailures) {
  fs::path root = fresh_root("mod_scan_root");
  // A plain file takes the place of the packages folder, so creating the directory cannot succeed.
  write_text(root / "packages", "x");
  std::string error = init(root);
  EXPECT_EQ(error.rfind("cannot create mods directory: ", 0), 0u) << error;
  // The text handed back through the error argument is also the one kept in the runtime.
  EXPECT_EQ(mod_runtime_instance().last_error, error);
  EXPECT_FALSE(mod_runtime_instance().active);

  root = fresh_root("mod_scan_state");
  install(root, "good", "1.0.0", manifest("good", "1.0.0", feature("g")));
  // A folder where the state file belongs. The good package beside it does not help, since an
  // unreadable state turns mods off as a whole.
  fs::create_directories(root / "state.toml");
  EXPECT_EQ(init(root), "cannot read mod state: " + (root / "state.toml").string() + ": a folder, not a regular file");
  EXPECT_FALSE(mod_runtime_instance().active);
}

TEST(ModCatalog, MismatchNamesTheManifestPath) {
  fs::path root = fresh_root("mod_scan_path");
  fs::path folder = install(root, "alpha", "2.0.0", manifest("alpha", "1.0.0", feature("f")));
  testing::internal::CaptureStderr();
  EXPECT_EQ(init(root), "");
  const std::string log = testing::internal::GetCapturedStderr();
  const std::string reason = "package directory does not match manifest: " + (folder / "manifest.toml").string();
  // at() throws when the key is absent, so a folder that was not skipped ends the test here.
  EXPECT_EQ(mod_runtime_instance().skipped_packages.at(folder.string()), reason);
  EXPECT_EQ(log, "mods: package folder " + folder.string() + " skipped: " + reason + "\n");
}

// Rescans (after installs and removals) name a skipped folder again only
// when its reason changes; a new initialisation starts afresh.
TEST(ModCatalog, SkippedFolderIsLoggedOnce) {
  fs::path root = fresh_root("mod_scan_once");
  fs::path bad = install(root, "bad", "1.0.0", "nonsense\n");
  testing::internal::CaptureStderr();
  ASSERT_EQ(init(root), "");
  // A null error pointer is accepted for a rescan.
  ASSERT_TRUE(mod_runtime_scan_catalog(nullptr));
  ASSERT_TRUE(mod_runtime_scan_catalog(nullptr));
  write_text(bad / "manifest.toml", "\nnonsense\n");
  ASSERT_TRUE(mod_runtime_scan_catalog(nullptr));
  ASSERT_TRUE(mod_runtime_scan_catalog(nullptr));
  ASSERT_EQ(init(root), "");
  const std::string log = testing::internal::GetCapturedStderr();
  const std::string head = "mods: package folder " + bad.string() + " skipped: ";
  // Six scans give three lines: the first initialisation, the first rescan after the edit, and the
  // second initialisation, which repeats the unchanged reason because it starts with an empty
  // record.
  EXPECT_EQ(log, head + "invalid manifest line 1\n" + head + "invalid manifest line 2\n" + head +
                     "invalid manifest line 2\n");

  // Repaired, it joins the catalogue and leaves the skipped list.
  write_text(bad / "manifest.toml", manifest("bad", "1.0.0", feature("f")));
  // The same rescan that adds the repaired package must also remove its old entry from the skipped
  // list.
  ASSERT_TRUE(mod_runtime_scan_catalog(nullptr));
  EXPECT_TRUE(mod_runtime_instance().skipped_packages.empty());
  EXPECT_NE(mod_runtime_selected_manifest("bad"), nullptr);
}

TEST(ModCatalog, FoldersAndTheCoveragePackage) {
  fs::path root = fresh_root("mod_cov");
  fs::path folder = install(root, "alpha", "1.0.0", manifest("alpha", "1.0.0", feature("f")));
  ASSERT_EQ(init(root), "");
  EXPECT_EQ(selected("alpha").folder, folder);
  const PackageManifest &cov = selected("quillmoor.diagnostics.coverage");
  EXPECT_TRUE(cov.engine_owned);
  // The engine's package has no folder on disk, so code that builds paths from this field has to
  // allow for an empty one.
  EXPECT_TRUE(cov.folder.empty());
  EXPECT_EQ(cov.name, "Developer diagnostics");
  ASSERT_EQ(cov.targets.size(), 1u);
  // The coverage package targets whatever identity the runtime was started with, so it fits the
  // running game.
  EXPECT_EQ(cov.targets[0].game_id, kGame);
  EXPECT_EQ(cov.targets[0].rom_sha256, kSha);
  ASSERT_EQ(cov.features.size(), 1u);
  EXPECT_EQ(cov.features[0].id, "capture");
  EXPECT_EQ(cov.features[0].group, "Developer");
  EXPECT_FALSE(cov.features[0].default_enabled);

  // Visible packages leave the engine-owned one out while coverage is
  // neither exposed nor on; the full list keeps it, in id order.
  std::vector<std::string> all, visible;
  for (const PackageManifest *m : mod_runtime_list_packages()) all.push_back(m->id);
  for (const PackageManifest *m : mod_runtime_visible_packages()) visible.push_back(m->id);
  EXPECT_EQ(all, (std::vector<std::string>{"alpha", "quillmoor.diagnostics.coverage"}));
  EXPECT_EQ(visible, (std::vector<std::string>{"alpha"}));
  // The feature list does not apply the visibility rule: it counts alpha's feature and the hidden
  // capture feature.
  EXPECT_EQ(mod_runtime_list_features().size(), 2u);
}

TEST(ModRuntime, TargetIdentityIsCheckedBeforeTheFolderIsTouched) {
  // In turn: uppercase digits, one digit short, a letter beyond 'f', and empty text.
  for (const std::string &sha : {std::string(64, 'A'), std::string(63, 'a'), std::string(64, 'g'), std::string()}) {
    fs::path root = fresh_root("mod_ident");
    EXPECT_EQ(init(root, sha), "invalid SNES mod target identity") << sha;
    // fresh_root leaves the root uncreated, so its absence shows that the refusal came before the
    // disk was touched.
    EXPECT_FALSE(fs::exists(root)) << sha;
    EXPECT_FALSE(mod_runtime_instance().active);
  }
  fs::path root = fresh_root("mod_ident_game");
  std::string error;
  // Called directly because the init helper passes kGame and could not try an empty game id.
  EXPECT_FALSE(mod_runtime_initialize(root, "", kSha, &error));
  EXPECT_EQ(error, "invalid SNES mod target identity");
  EXPECT_FALSE(fs::exists(root));
}

TEST(ModRuntime, InitialiseResetsEverythingAndSucceedsClean) {
  fs::path root = fresh_root("mod_reinit");
  install(root, "alpha", "1.0.0", manifest("alpha", "1.0.0", feature("f")));
  ASSERT_EQ(init(root), "");
  ModRuntime &rt = mod_runtime_instance();
  // Planted leftovers: the second initialisation has to clear both.
  rt.shared_resources["k"] = "/x";
  rt.last_error = "old";
  ASSERT_EQ(init(root), "");
  EXPECT_TRUE(rt.shared_resources.empty());
  EXPECT_EQ(rt.last_error, "");
  EXPECT_TRUE(rt.active);
  // The plan is already resolved when initialisation returns; no commit is needed for it.
  EXPECT_TRUE(rt.current_plan.ok);
  EXPECT_EQ(rt.mods_root, root);

  // A failed initialisation leaves the runtime inactive.
  fs::create_directories(root / "state.toml");
  EXPECT_NE(init(root), "");
  EXPECT_FALSE(rt.active);
}

TEST(ModRuntime, SelectionLookups) {
  fs::path root = fresh_root("mod_lookup");
  const std::string option =
      "[[option]]\nfeature = \"f\"\nid = \"speed\"\nlabel = \"Speed\"\ntype = \"integer\"\nmin = 0\nmax = 10\n"
      "default = 4\n";
  // This version alone has the option and is on by default. The checks further down use its first
  // feature and option, so they depend on 1.9.0 being the version selected.
  install(root, "alpha", "1.9.0", manifest("alpha", "1.9.0", feature("f", true) + option));
  install(root, "alpha", "1.10.0", manifest("alpha", "1.10.0", feature("f", false)));
  ASSERT_EQ(init(root), "");
  ModRuntime &rt = mod_runtime_instance();

  // Plain byte order picks 1.9.0 over 1.10.0; the lookup creates nothing
  // (the resolver at initialisation created the selection, so drop it).
  rt.package_states.clear();
  // The texts first differ at their third character, where '9' is greater than '1'.
  EXPECT_EQ(selected("alpha").version, "1.9.0");
  EXPECT_TRUE(rt.package_states.empty());
  EXPECT_EQ(mod_runtime_selected_manifest("nothing"), nullptr);

  // A stored version that is installed wins; an unknown one falls back.
  rt.package_states["alpha"].version = "1.10.0";
  EXPECT_EQ(selected("alpha").version, "1.10.0");
  // No package has this version installed, so the stored text is passed over instead of giving
  // null.
  rt.package_states["alpha"].version = "3.0.0";
  EXPECT_EQ(selected("alpha").version, "1.9.0");

  // Get-or-create fills an empty version from the manifest.
  rt.package_states.clear();
  const PackageManifest &m = selected("alpha");
  EXPECT_EQ(mod_runtime_package_state(m).version, "1.9.0");

  // Enabled follows the default until it is explicit.
  const PackageFeature &f = m.features[0];
  FeatureState &st = mod_runtime_feature_state(m, f);
  st.enabled = 0;
  EXPECT_TRUE(mod_runtime_feature_enabled(m, f));
  // The query writes as well as reads: the 0 stored above has been replaced by the manifest's
  // default.
  EXPECT_EQ(st.enabled, 1);
  st.enabled = 0;
  // From here the stored 0 counts, although the default is still on.
  st.explicit_choice = 1;
  EXPECT_FALSE(mod_runtime_feature_enabled(m, f));

  // Option values: stored text, else the default; nothing validated here.
  const PackageOption &o = m.options[0];
  EXPECT_EQ(mod_runtime_option_value(m, f, o), "4");
  // Values are keyed by the option's id. This text does not fit an integer from 0 to 10, yet it
  // comes back unchanged.
  st.option_values["speed"] = "not a number";
  EXPECT_EQ(mod_runtime_option_value(m, f, o), "not a number");

  // The coverage feature answers with the capture switch, not the choice.
  const PackageManifest &cov = selected("quillmoor.diagnostics.coverage");
  enable(cov.id, "capture");
  const bool capture = mod_runtime_feature_enabled(cov, cov.features[0]);
  EXPECT_EQ(capture, coverage_capture_enabled());
  EXPECT_TRUE(capture);
  // The capture switch lies outside the runtime's record, so it is turned off here and does not
  // stay on for later tests.
  coverage_set_mod_enabled(0);
  EXPECT_FALSE(coverage_capture_enabled());
}

TEST(ModRuntime, FailureReport) {
  ::testing::internal::CaptureStderr();
  // The two outputs differ on purpose: the log names the function, while the stored message has a
  // general prefix and leaves the name out.
  mod_report_failure("snes_mod_runtime_commit_c", "disk on fire");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "mods: snes_mod_runtime_commit_c failed: disk on fire\n");
  EXPECT_EQ(mod_runtime_instance().last_error, "Mods are unavailable: disk on fire");
}

TEST(ModRuntime, RomIdentityLeavesOutACopierHeaderByItsOwnRule) {
  fs::path dir = qmtest::make_temp_dir("mod_romid");
  // Works out the expected digest from the bytes in memory after `skip`, so the result does not
  // lean on how the runtime reads the file.
  auto sha_of = [](const std::vector<uint8_t> &bytes, size_t skip) {
    uint8_t sum[32];
    // When skip equals the size, the length is 0 and the digest is that of empty input.
    digest_sha256(bytes.data() + skip, bytes.size() - skip, sum);
    // Two characters for each of the 32 bytes, plus the terminator that the string constructor
    // needs.
    char hex[65];
    digest_hex(sum, 32, hex);
    return std::string(hex);
  };
  struct Case {
    size_t size;
    size_t skip;
  };
  // Exactly 512 bytes above a full megabyte or 32768 count as a header, while 1024 above do not. A
  // file of 512 bytes is all header and leaves nothing to hash; one of 511 is hashed whole, and so
  // is an empty one.
  for (const Case c : {Case{1048576 + 512, 512}, Case{1048576 + 1024, 0}, Case{512, 512}, Case{511, 0}, Case{32768 + 512, 512},
                       Case{100, 0}, Case{0, 0}}) {
    std::vector<uint8_t> bytes(c.size);
    // The cast keeps the low eight bits: index 36 gives 255, and index 37 gives 262, stored as 6.
    for (size_t i = 0; i < bytes.size(); i++) bytes[i] = (uint8_t)(i * 7 + 3);
    // The size in the name gives each case a file of its own.
    fs::path p = dir / ("rom" + std::to_string(c.size));
    qmtest::write_file(p.string(), bytes.data(), bytes.size());
    std::string digest, error;
    ASSERT_TRUE(mod_rom_identity(p, digest, &error)) << error;
    EXPECT_EQ(digest, sha_of(bytes, c.skip)) << c.size;
  }
  std::string digest, error;
  // A file that cannot be opened is a failure with a message, unlike the empty file above, which
  // has a valid digest.
  EXPECT_FALSE(mod_rom_identity(dir / "absent.sfc", digest, &error));
  EXPECT_EQ(error.rfind("cannot open ", 0), 0u) << error;
}

}  // namespace
