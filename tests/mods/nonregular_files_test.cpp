// The mods readers meet special files and oversized manifests: a FIFO, a
// link to /dev/zero, a folder or a link to nothing as a package's
// manifest.toml, as state.toml or as the archive to install ends at once with
// its message; a manifest over 1 MiB is refused at install and skipped with
// its line at the scan, the other packages staying.
#include <string>

#include "mods/installer.h"
#include "mods/manifest.h"
#include "mods/mod_fixture.h"
#include "mods/state_file.h"
#include "mods/zip_fixture.h"
#include "support/nonregular_files.h"

namespace {

namespace fs = std::filesystem;
using modfix::init;
using modfix::install;
using modfix::manifest;

bool is(const qmtest::SpecialFile &special, const char *kind) { return std::string(special.kind) == kind; }

TEST(ModSpecialFiles, ManifestAtTheScan) {
  for (const qmtest::SpecialFile &special : qmtest::kSpecialFiles) {
    SCOPED_TRACE(special.kind);
    const fs::path root = modfix::fresh_root("mod_special_manifest");
    install(root, "good", "1.0.0", manifest("good", "1.0.0", modfix::feature("g")));
    const fs::path folder = root / "packages" / "odd" / "1.0.0";
    fs::create_directories(folder);
    qmtest::make_special_file(special, (folder / "manifest.toml").string());
    testing::internal::CaptureStderr();
    EXPECT_EQ(init(root), "");
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NO_THROW(modfix::selected("good"));
    EXPECT_EQ(mod_runtime_selected_manifest("odd"), nullptr);
    // The folder and the link to nothing are the scan's own skips; the others
    // are refused by the opener, with the kind named.
    if (is(special, "FIFO") || is(special, "link to /dev/zero")) {
      EXPECT_NE(err.find("mods: package folder " + folder.string() + " skipped: cannot open manifest: " +
                         (folder / "manifest.toml").string() + ": " + special.reason + "\n"),
                std::string::npos)
          << err;
    }
  }
}

TEST(ModSpecialFiles, StateFile) {
  for (const qmtest::SpecialFile &special : qmtest::kSpecialFiles) {
    SCOPED_TRACE(special.kind);
    const fs::path root = modfix::fresh_root("mod_special_state");
    install(root, "good", "1.0.0", manifest("good", "1.0.0", modfix::feature("g")));
    qmtest::make_special_file(special, (root / "state.toml").string());
    const std::string error = init(root);
    if (is(special, "dangling link")) {
      EXPECT_EQ(error, "");  // no state file: empty selections
    } else {
      EXPECT_EQ(error, "cannot read mod state: " + (root / "state.toml").string() + ": " + special.reason);
    }
  }
}

TEST(ModSpecialFiles, ArchiveToInstall) {
  for (const qmtest::SpecialFile &special : qmtest::kSpecialFiles) {
    SCOPED_TRACE(special.kind);
    zipfix::TempDir tmp;
    const fs::path archive = tmp.path / "package.snesmod";
    qmtest::make_special_file(special, archive.string());
    std::string id = "untouched", version = "untouched", error;
    EXPECT_FALSE(mod_install_archive(tmp.path / "root", archive, id, version, error, false));
    EXPECT_EQ(error, "cannot open " + archive.string() + (is(special, "dangling link") ? "" : ": ") +
                         (is(special, "dangling link") ? "" : special.reason));
    EXPECT_EQ(id, "untouched");
    EXPECT_FALSE(fs::exists(tmp.path / "root"));
  }
}

// A comment line pads a valid manifest to the size wanted.
std::string padded_manifest(const std::string &id, size_t size) {
  std::string text = manifest(id, "1.0.0", modfix::feature("g"));
  const std::string head = "# ";
  if (size > text.size() + head.size() + 1) text += head + std::string(size - text.size() - head.size() - 1, 'x') + "\n";
  return text;
}

TEST(ModSpecialFiles, ManifestSizeLimit) {
  for (const size_t size : {kModManifestMaxBytes, kModManifestMaxBytes + 1}) {
    SCOPED_TRACE(size);
    const bool taken = size <= kModManifestMaxBytes;
    const std::string text = padded_manifest("big", size);
    ASSERT_EQ(text.size(), size);
    // At install, before anything is unpacked.
    zipfix::TempDir tmp;
    const fs::path archive = tmp.path / "big.snesmod";
    ASSERT_TRUE(zipfix::write_bytes(archive, zipfix::build({zipfix::stored("manifest.toml", text)}).bytes));
    std::string id, version, error;
    EXPECT_EQ(mod_install_archive(tmp.path / "root", archive, id, version, error, false), taken) << error;
    if (!taken) {
      EXPECT_EQ(error, kModManifestTooLargeMessage);
      EXPECT_FALSE(fs::exists(tmp.path / "root" / "packages" / "big"));
    }
    // At the scan (placed by hand), with its line; the other package stays.
    const fs::path root = modfix::fresh_root("mod_big_manifest");
    install(root, "good", "1.0.0", manifest("good", "1.0.0", modfix::feature("g")));
    const fs::path folder = install(root, "big", "1.0.0", text);
    testing::internal::CaptureStderr();
    EXPECT_EQ(init(root), "");
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NO_THROW(modfix::selected("good"));
    EXPECT_EQ(mod_runtime_selected_manifest("big") != nullptr, taken);
    if (!taken) {
      EXPECT_NE(err.find("mods: package folder " + folder.string() + " skipped: " + kModManifestTooLargeMessage +
                         ": " + (folder / "manifest.toml").string() + "\n"),
                std::string::npos)
          << err;
    }
  }
}

// A manifest saved by an editor with a byte-order mark reads as without.
TEST(ModSpecialFiles, ManifestWithAByteOrderMark) {
  PackageManifest with, without;
  std::string error;
  const std::string text = manifest("bom", "1.0.0", modfix::feature("g"));
  ASSERT_TRUE(mod_manifest_parse_text(text, without, error)) << error;
  ASSERT_TRUE(mod_manifest_parse_text("\xEF\xBB\xBF" + text, with, error)) << error;
  EXPECT_EQ(with.id, "bom");
  EXPECT_EQ(with.version, without.version);
  EXPECT_EQ(with.features.size(), without.features.size());
}

}  // namespace
