#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "mods/installer.h"
#include "mods/zip_fixture.h"
#include "support/test_support.h"

namespace fs = std::filesystem;
using zipfix::Entry;

namespace {

std::string manifest(const std::string &id, const std::string &version, const std::string &name = "Package") {
  return "format_version = 1\nid = \"" + id + "\"\nversion = \"" + version + "\"\nname = \"" + name +
         "\"\n[[target]]\ngame_id = \"game\"\nrom_sha256 = \"" + std::string(64, 'b') +
         "\"\n[[feature]]\nid = \"f\"\nname = \"F\"\n";
}

fs::path write_archive(const fs::path &dir, const std::string &file_name, const std::vector<Entry> &entries) {
  fs::path path = dir / file_name;
  EXPECT_TRUE(zipfix::write_bytes(path, zipfix::build(entries).bytes));
  return path;
}

struct Result {
  bool ok;
  std::string id, version, error;
};

Result install(const fs::path &root, const fs::path &archive, bool replace = false) {
  Result r{false, "id untouched", "version untouched", "error untouched"};
  r.ok = mod_install_archive(root, archive, r.id, r.version, r.error, replace);
  return r;
}

// Whatever the root holds besides "packages": staging or moved-aside folders.
std::vector<std::string> leftovers(const fs::path &root) {
  std::vector<std::string> out;
  std::error_code ec;
  for (auto &e : fs::directory_iterator(root, ec))
    if (e.path().filename() != "packages") out.push_back(e.path().filename().string());
  return out;
}

}  // namespace

TEST(ModInstall, InstallsAPackage) {
  zipfix::TempDir tmp;
  fs::path root = tmp.path / "mods" / "preloaded";  // created by the install
  fs::path archive = write_archive(tmp.path, "pack.snesmod",
                                   {zipfix::stored("manifest.toml", manifest("pkg", "1.0.0")),
                                    zipfix::stored("assets/", ""), zipfix::stored("assets\\pic.bin", "PIC")});
  Result r = install(root, archive);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.id, "pkg");
  EXPECT_EQ(r.version, "1.0.0");
  EXPECT_EQ(r.error, "error untouched");
  EXPECT_EQ(zipfix::tree(root), (std::vector<std::string>{"packages/", "packages/pkg/", "packages/pkg/1.0.0/",
                                                          "packages/pkg/1.0.0/assets/",
                                                          "packages/pkg/1.0.0/assets/pic.bin",
                                                          "packages/pkg/1.0.0/manifest.toml"}));
  EXPECT_EQ(zipfix::read_text(root / "packages/pkg/1.0.0/assets/pic.bin"), "PIC");

  // A second version lands beside the first; the same version again is
  // refused and leaves the first installation as it was.
  fs::path newer = write_archive(tmp.path, "newer.snesmod",
                                 {zipfix::stored("manifest.toml", manifest("pkg", "1.1.0"))});
  ASSERT_TRUE(install(root, newer).ok);
  fs::path again = write_archive(tmp.path, "again.snesmod",
                                 {zipfix::stored("manifest.toml", manifest("pkg", "1.0.0", "Other")),
                                  zipfix::stored("new.txt", "new")});
  Result dup = install(root, again);
  EXPECT_FALSE(dup.ok);
  EXPECT_EQ(dup.error, "pkg 1.0.0 is already installed");
  EXPECT_EQ(dup.id, "id untouched");
  EXPECT_EQ(dup.version, "version untouched");
  EXPECT_EQ(zipfix::read_text(root / "packages/pkg/1.0.0/manifest.toml"), manifest("pkg", "1.0.0"));
  EXPECT_FALSE(fs::exists(root / "packages/pkg/1.0.0/new.txt"));
  EXPECT_TRUE(fs::exists(root / "packages/pkg/1.1.0/manifest.toml"));
  EXPECT_TRUE(leftovers(root).empty());
}

TEST(ModInstall, RefusalsLeaveNothing) {
  struct Case {
    const char *file_name;
    std::vector<Entry> entries;
    std::string message;
  };
  Entry bad_crc = zipfix::stored("data/c.bin", "ccc");
  bad_crc.crc = 1;
  const std::vector<Case> cases = {
      {"pack.zip", {}, "SNES mod archives must use the .snesmod extension"},
      {"pack.SNESMOD", {}, "SNES mod archives must use the .snesmod extension"},
      {".snesmod", {}, "SNES mod archives must use the .snesmod extension"},
      {"pack.snesmod.bak", {}, "SNES mod archives must use the .snesmod extension"},
      {"sub.snesmod", {zipfix::stored("data/manifest.toml", manifest("pkg", "1.0.0"))}, "archive has no root manifest.toml"},
      {"dir.snesmod", {zipfix::stored("manifest.toml/", "")}, "archive has no root manifest.toml"},
      {"unsafe.snesmod", {zipfix::stored("manifest.toml", manifest("pkg", "1.0.0")), zipfix::stored("../x", "x")},
       "unsafe ZIP path: ../x"},
      {"crc.snesmod",
       {zipfix::stored("manifest.toml", manifest("pkg", "1.0.0")), zipfix::stored("data/b.bin", "b"), bad_crc},
       "ZIP entry checksum failed: data/c.bin"},
      {"invalid.snesmod", {zipfix::stored("manifest.toml", manifest("Pkg", "1.0.0"))},
       "manifest is missing required package fields"},
      {"slash.snesmod", {zipfix::stored("manifest.toml", manifest("pkg", "1/0"))},
       "manifest version may only hold a-z, 0-9, '-', '_' and '.' (not first or last)"},
      {"backslash.snesmod", {zipfix::stored("manifest.toml", manifest("pkg", "1\\\\0"))},
       "manifest version may only hold a-z, 0-9, '-', '_' and '.' (not first or last)"},
      {"dots.snesmod", {zipfix::stored("manifest.toml", manifest("pkg", ".."))},
       "manifest version may only hold a-z, 0-9, '-', '_' and '.' (not first or last)"},
  };
  for (const Case &c : cases) {
    zipfix::TempDir tmp;
    fs::path root = tmp.path / "root";
    fs::create_directories(tmp.path / "in");
    fs::path archive = tmp.path / "in" / c.file_name;
    zipfix::write_bytes(archive, zipfix::build(c.entries).bytes);
    Result r = install(root, archive);
    EXPECT_FALSE(r.ok) << c.file_name;
    EXPECT_EQ(r.error, c.message) << c.file_name;
    EXPECT_EQ(r.id, "id untouched");
    // At most the empty root is left; nothing beside it.
    EXPECT_TRUE(zipfix::tree(root).empty()) << c.file_name;
    std::vector<std::string> all = zipfix::tree(tmp.path);
    std::erase(all, "root/");
    EXPECT_EQ(all, (std::vector<std::string>{"in/", "in/" + std::string(c.file_name)})) << c.file_name;
  }

  zipfix::TempDir tmp;
  Result missing = install(tmp.path, tmp.path / "missing.snesmod");
  EXPECT_EQ(missing.error, "cannot open " + (tmp.path / "missing.snesmod").string());
}

TEST(ModInstall, StagingAndPublishFailures) {
  zipfix::TempDir tmp;
  fs::path archive = write_archive(tmp.path, "pack.snesmod", {zipfix::stored("manifest.toml", manifest("pkg", "1.0.0"))});

  // The root cannot be made: a file stands there.
  zipfix::write_bytes(tmp.path / "file_root", {1});
  Result r = install(tmp.path / "file_root", archive);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error.rfind("cannot create staging directory: ", 0), 0u) << r.error;

  // The package's id folder is a file: publishing fails and the staging
  // folder goes.
  fs::path root = tmp.path / "root";
  fs::create_directories(root / "packages");
  zipfix::write_bytes(root / "packages" / "pkg", {1});
  r = install(root, archive);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error.rfind("cannot publish installed package: ", 0), 0u) << r.error;
  EXPECT_GT(r.error.size(), std::string("cannot publish installed package: ").size());
  EXPECT_TRUE(leftovers(root).empty());

  // Another install's staging folder is neither reused nor removed.
  fs::remove(root / "packages" / "pkg");
  fs::create_directories(root / ".staging-1");
  zipfix::write_bytes(root / ".staging-1" / "theirs", {2});
  ASSERT_TRUE(install(root, archive).ok);
  EXPECT_EQ(leftovers(root), (std::vector<std::string>{".staging-1"}));
  EXPECT_TRUE(fs::exists(root / ".staging-1" / "theirs"));
}

TEST(ModInstall, ReplaceSwapsWholeVersions) {
  zipfix::TempDir tmp;
  fs::path root = tmp.path / "root";
  fs::path first = write_archive(tmp.path, "first.snesmod",
                                 {zipfix::stored("manifest.toml", manifest("pkg", "2.0.0", "First")),
                                  zipfix::stored("old_only.txt", "old")});
  fs::path second = write_archive(tmp.path, "second.snesmod",
                                  {zipfix::stored("manifest.toml", manifest("pkg", "2.0.0", "Second")),
                                   zipfix::stored("new_only.txt", "new")});
  ASSERT_TRUE(install(root, first).ok);
  Result r = install(root, second, true);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.id, "pkg");
  EXPECT_EQ(zipfix::tree(root / "packages/pkg/2.0.0"), (std::vector<std::string>{"manifest.toml", "new_only.txt"}));
  EXPECT_TRUE(leftovers(root).empty());

  // A replacement that fails before publishing leaves the installed version.
  Entry broken = zipfix::stored("data.bin", "x");
  broken.crc = 7;
  fs::path bad = write_archive(tmp.path, "bad.snesmod",
                               {zipfix::stored("manifest.toml", manifest("pkg", "2.0.0", "Bad")), broken});
  EXPECT_FALSE(install(root, bad, true).ok);
  EXPECT_EQ(zipfix::tree(root / "packages/pkg/2.0.0"), (std::vector<std::string>{"manifest.toml", "new_only.txt"}));
  EXPECT_TRUE(leftovers(root).empty());
}

// With the id folder closed for writing, neither moving the old version aside
// nor publishing can happen: the installed version stays whole. Permission
// bits do not bind the superuser, so the case needs an ordinary account.
TEST(ModInstall, ReplaceThatCannotMoveKeepsTheOld) {
  if (geteuid() == 0) GTEST_SKIP() << "permission bits do not stop the superuser";
  zipfix::TempDir tmp;
  fs::path root = tmp.path / "root";
  fs::path first = write_archive(tmp.path, "first.snesmod",
                                 {zipfix::stored("manifest.toml", manifest("pkg", "3.0.0", "First"))});
  fs::path second = write_archive(tmp.path, "second.snesmod",
                                  {zipfix::stored("manifest.toml", manifest("pkg", "3.0.0", "Second"))});
  ASSERT_TRUE(install(root, first).ok);
  fs::path id_folder = root / "packages" / "pkg";
  chmod(id_folder.c_str(), 0555);
  Result r = install(root, second, true);
  chmod(id_folder.c_str(), 0755);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error.rfind("cannot replace the installed package: ", 0), 0u) << r.error;
  EXPECT_EQ(zipfix::read_text(id_folder / "3.0.0" / "manifest.toml"), manifest("pkg", "3.0.0", "First"));
  EXPECT_TRUE(leftovers(root).empty());
}

// A package written by Python's zipfile with deflated entries installs whole.
TEST(ModInstall, ZipfileArchive) {
  QM_REQUIRE_PYTHON();
  zipfix::TempDir tmp;
  zipfix::write_bytes(tmp.path / "manifest.toml", zipfix::bytes_of(manifest("py.pkg", "0.1.0")));
  const char *program = R"PY(
import os, sys, zipfile
out = sys.argv[1]
with zipfile.ZipFile(os.path.join(out, 'py.snesmod'), 'w', zipfile.ZIP_DEFLATED) as z:
  z.write(os.path.join(out, 'manifest.toml'), 'manifest.toml')
  z.writestr('scripts/readme.txt', 'hello ' * 1000)
)PY";
  ASSERT_TRUE(zipfix::run_python(program, tmp.path));
  fs::path root = tmp.path / "root";
  Result r = install(root, tmp.path / "py.snesmod");
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.id, "py.pkg");
  EXPECT_EQ(r.version, "0.1.0");
  std::string readme;
  for (int i = 0; i < 1000; i++) readme += "hello ";
  EXPECT_EQ(zipfix::read_text(root / "packages/py.pkg/0.1.0/scripts/readme.txt"), readme);
  EXPECT_TRUE(leftovers(root).empty());
}
