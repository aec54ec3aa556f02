/*
 * Checks the archive installer end to end by building small ZIP files in a temporary folder,
 * running mod_install_archive on them and comparing the mods root on disk with what is expected.
 * Most tests follow one path: manifest() makes the text, write_archive() packs it, install() runs
 * the installer, then the tree, the messages and leftovers() are compared. A successful package
 * ends up at packages/<id>/<version> below the root. Refusals are checked for their message and
 * for side effects, so the folder contents matter as much as the returned flag. The last test also
 * depends on a process-wide hook, which has to be set just before the install under test and
 * cleared right after it.
 */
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

// The arguments go into the TOML strings unescaped, so a caller can write TOML escapes: the C++
// literal "1\\t0" arrives as 1\t0 in the file and parses to a version holding a tab. The name
// plays no part in the install path, which lets two archives share id and version and still be
// told apart by content.
std::string manifest(const std::string &id, const std::string &version, const std::string &name = "Package") {
  return "format_version = 1\nid = \"" + id + "\"\nversion = \"" + version + "\"\nname = \"" + name +
         "\"\n[[target]]\ngame_id = \"game\"\nrom_sha256 = \"" + std::string(64, 'b') +
         "\"\n[[feature]]\nid = \"f\"\nname = \"F\"\n";
}

// A failed write is recorded by EXPECT_TRUE but does not stop the test, so the path comes back
// either way.
fs::path write_archive(const fs::path &dir, const std::string &file_name, const std::vector<Entry> &entries) {
  fs::path path = dir / file_name;
  EXPECT_TRUE(zipfix::write_bytes(path, zipfix::build(entries).bytes));
  return path;
}

// Holds the returned flag along with the three output strings, so a test can check which of them
// the installer wrote.
struct Result {
  bool ok;
  std::string id, version, error;
};

// The outputs start with marker texts, not empty strings, so a test can tell "left alone" from
// "cleared". A success must leave the error marker in place, and a refusal must leave the id and
// version markers.
Result install(const fs::path &root, const fs::path &archive, bool replace = false) {
  Result r{false, "id untouched", "version untouched", "error untouched"};
  r.ok = mod_install_archive(root, archive, r.id, r.version, r.error, replace);
  return r;
}

// Whatever the root holds besides "packages": staging or moved-aside folders.
std::vector<std::string> leftovers(const fs::path &root) {
  std::vector<std::string> out;
  // With the error code, a root that does not exist gives an empty list instead of an exception.
  // An empty result therefore does not prove that the root is there. Directory order is
  // unspecified, so only lists of at most one name can be compared directly, as the tests here do.
  std::error_code ec;
  for (auto &e : fs::directory_iterator(root, ec))
    if (e.path().filename() != "packages") out.push_back(e.path().filename().string());
  return out;
}

}  // namespace

TEST(ModInstall, InstallsAPackage) {
  zipfix::TempDir tmp;
  fs::path root = tmp.path / "mods" / "preloaded";  // created by the install
  // Covers an explicit folder entry and a name with a backslash: "assets\\pic.bin" has to land
  // inside assets/ as pic.bin, not as a single file with a backslash in its name.
  fs::path archive = write_archive(tmp.path, "pack.snesmod",
                                   {zipfix::stored("manifest.toml", manifest("pkg", "1.0.0")),
                                    zipfix::stored("assets/", ""), zipfix::stored("assets\\pic.bin", "PIC")});
  Result r = install(root, archive);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.id, "pkg");
  EXPECT_EQ(r.version, "1.0.0");
  EXPECT_EQ(r.error, "error untouched");
  // Comparing the whole tree, not single files, makes any extra file or forgotten staging folder
  // fail the test too.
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
  // Same id and version but a different name and an additional file, so both an overwrite
  // (manifest says "Other") and a merge (new.txt appears) would show below.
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

// Hostile and odd archives, each installed over a root that already holds a
// package: every refusal gives its message and leaves the root exactly as it
// was, nothing published and no staging folder.
TEST(ModInstall, RefusalsLeaveNothing) {
  // One archive and the exact message it must be refused with; the file name counts as input,
  // since the extension is checked too.
  struct Case {
    const char *file_name;
    std::vector<Entry> entries;
    std::string message;
  };
  // Puts a manifest in front of the extra entries. The order matters for the duplicate cases: the
  // good manifest comes first, and the later entry is the one named in the message.
  auto with_manifest = [](const std::string &text, std::vector<Entry> more = {}) {
    more.insert(more.begin(), zipfix::stored("manifest.toml", text));
    return more;
  };
  // Only the recorded checksum is changed; the data stays as it was, so the mismatch can be
  // noticed only by computing the checksum over the bytes.
  Entry bad_crc = zipfix::stored("data/c.bin", "ccc");
  bad_crc.crc = 1;
  Entry bad_manifest_crc = zipfix::stored("manifest.toml", manifest("pkg", "1.0.0"));
  bad_manifest_crc.crc = 2;
  Entry encrypted = zipfix::stored("data/e.bin", "e");
  // Bit 0 of the ZIP general purpose flags marks an entry as encrypted.
  encrypted.flags = 1;
  Entry imploded = zipfix::stored("data/i.bin", "i");
  // Method 6 is "imploded" in the ZIP format, neither stored (0) nor deflated (8).
  imploded.method = 6;
  const std::string unsafe_version = "manifest version cannot be used as a folder name";
  // The first four archives have no entries, yet the extension message is expected, so the name
  // check has to win over anything wrong inside. The match is case-sensitive, and a bare
  // ".snesmod" has no stem and does not count. Duplicates are judged by the resolved path:
  // "data/../manifest.toml" collapses to manifest.toml, and "a\\b.bin" is the same file as
  // a/b.bin. The long version has 32 characters, one over the limit of 31.
  const std::vector<Case> cases = {
      {"pack.zip", {}, "SNES mod archives must use the .snesmod extension"},
      {"pack.SNESMOD", {}, "SNES mod archives must use the .snesmod extension"},
      {".snesmod", {}, "SNES mod archives must use the .snesmod extension"},
      {"pack.snesmod.bak", {}, "SNES mod archives must use the .snesmod extension"},
      {"sub.snesmod", {zipfix::stored("data/manifest.toml", manifest("pkg", "1.0.0"))}, "archive has no root manifest.toml"},
      {"dir.snesmod", {zipfix::stored("manifest.toml/", "")}, "archive has no root manifest.toml"},
      {"dotted.snesmod", {zipfix::stored("./manifest.toml", manifest("pkg", "1.0.0"))},
       "archive has no root manifest.toml"},
      {"unsafe.snesmod", with_manifest(manifest("pkg", "1.0.0"), {zipfix::stored("../x", "x")}), "unsafe ZIP path: ../x"},
      {"crc.snesmod", with_manifest(manifest("pkg", "1.0.0"), {zipfix::stored("data/b.bin", "b"), bad_crc}),
       "ZIP entry checksum failed: data/c.bin"},
      {"manifest_crc.snesmod", {bad_manifest_crc}, "ZIP entry checksum failed: manifest.toml"},
      {"encrypted.snesmod", with_manifest(manifest("pkg", "1.0.0"), {encrypted}),
       "encrypted ZIP entries are not supported"},
      {"imploded.snesmod", with_manifest(manifest("pkg", "1.0.0"), {imploded}),
       "ZIP compression method is not supported"},
      {"invalid.snesmod", with_manifest(manifest("Pkg", "1.0.0")), "manifest is missing required package fields"},
      {"engine.snesmod", with_manifest(manifest("quillmoor.diagnostics.coverage", "1.0.0")),
       "Coverage Capture is an engine-owned mod; it cannot be replaced by a package."},
      {"engine_other_version.snesmod", with_manifest(manifest("quillmoor.diagnostics.coverage", "2.0.0")),
       "Coverage Capture is an engine-owned mod; it cannot be replaced by a package."},
      {"two_manifests.snesmod",
       with_manifest(manifest("pkg", "1.0.0"), {zipfix::stored("manifest.toml", manifest("quillmoor.diagnostics.coverage", "1.0.0"))}),
       "duplicate ZIP entry name: manifest.toml"},
      {"manifest_respelled.snesmod",
       with_manifest(manifest("pkg", "1.0.0"), {zipfix::stored("data/../manifest.toml", manifest("pkg", "9"))}),
       "duplicate ZIP entry name: data/../manifest.toml"},
      {"same_file.snesmod",
       with_manifest(manifest("pkg", "1.0.0"), {zipfix::stored("a/b.bin", "1"), zipfix::stored("a\\b.bin", "2")}),
       "duplicate ZIP entry name: a/b.bin"},
      {"file_and_folder.snesmod",
       with_manifest(manifest("pkg", "1.0.0"), {zipfix::stored("a", "1"), zipfix::stored("a/", "")}),
       "duplicate ZIP entry name: a/"},
      {"slash.snesmod", with_manifest(manifest("pkg", "1/0")), unsafe_version},
      {"backslash.snesmod", with_manifest(manifest("pkg", "1\\\\0")), unsafe_version},
      {"dots.snesmod", with_manifest(manifest("pkg", "..")), unsafe_version},
      {"dot.snesmod", with_manifest(manifest("pkg", ".")), unsafe_version},
      {"trailing_dot.snesmod", with_manifest(manifest("pkg", "1.0.")), unsafe_version},
      {"trailing_blank.snesmod", with_manifest(manifest("pkg", "1.0 ")), unsafe_version},
      {"device.snesmod", with_manifest(manifest("pkg", "CON")), unsafe_version},
      {"device_ext.snesmod", with_manifest(manifest("pkg", "lpt1.0")), unsafe_version},
      {"drive.snesmod", with_manifest(manifest("pkg", "c:1")), unsafe_version},
      {"control.snesmod", with_manifest(manifest("pkg", "1\\t0")), unsafe_version},
      {"long.snesmod", with_manifest(manifest("pkg", std::string(32, '1'))), "manifest has a version longer than 31 bytes"},
      {"already.snesmod", with_manifest(manifest("keep", "1.0.0", "Other")), "keep 1.0.0 is already installed"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.file_name);
    // A fresh folder for each case keeps one refusal from influencing the next.
    zipfix::TempDir tmp;
    fs::path root = tmp.path / "root";
    // The archive under test gets a folder of its own, so that anything written beside it shows up
    // when that folder is listed below.
    fs::create_directories(tmp.path / "in");
    const fs::path keep = write_archive(tmp.path, "keep.snesmod",
                                        {zipfix::stored("manifest.toml", manifest("keep", "1.0.0"))});
    // ASSERT leaves the whole test, not just this case: without the installed package the
    // comparisons below would mean nothing.
    ASSERT_TRUE(install(root, keep).ok);
    const std::vector<std::string> before = zipfix::tree(root);
    fs::path archive = tmp.path / "in" / c.file_name;
    zipfix::write_bytes(archive, zipfix::build(c.entries).bytes);
    Result r = install(root, archive);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, c.message);
    EXPECT_EQ(r.id, "id untouched");
    EXPECT_EQ(r.version, "version untouched");
    EXPECT_EQ(zipfix::tree(root), before);
    EXPECT_EQ(zipfix::tree(tmp.path / "in"), (std::vector<std::string>{c.file_name}));
    // The tree comparison covers names only. An archive such as already.snesmod, whose manifest
    // differs just in its name, could overwrite this file without changing the tree, so the
    // content is read as well.
    EXPECT_EQ(zipfix::read_text(root / "packages/keep/1.0.0/manifest.toml"), manifest("keep", "1.0.0"));
  }

  // Without an installed package the root is not even made.
  zipfix::TempDir tmp;
  const fs::path engine = write_archive(tmp.path, "engine.snesmod",
                                        {zipfix::stored("manifest.toml", manifest("quillmoor.diagnostics.coverage", "1.0.0"))});
  EXPECT_FALSE(install(tmp.path / "root", engine).ok);
  EXPECT_FALSE(fs::exists(tmp.path / "root"));
  // The root exists here, so the message can only come from the archive that is not there; it
  // carries the full path.
  Result missing = install(tmp.path, tmp.path / "missing.snesmod");
  EXPECT_EQ(missing.error, "cannot open " + (tmp.path / "missing.snesmod").string());
}

// Version texts as packages write them install under exactly that name.
TEST(ModInstall, OrdinaryVersionTexts) {
  zipfix::TempDir tmp;
  fs::path root = tmp.path / "root";
  // "V2" and "v2" differ only in case, so this list needs a case-sensitive file system to get two
  // separate folders.
  for (const std::string version : {"1.0.0-RC1", "2.0.0+build", "V2", "1.0 beta", "v2"}) {
    SCOPED_TRACE(version);
    fs::path archive = write_archive(tmp.path, "pack.snesmod", {zipfix::stored("manifest.toml", manifest("pkg", version))});
    Result r = install(root, archive);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.version, version);
    EXPECT_EQ(zipfix::read_text(root / "packages" / "pkg" / version / "manifest.toml"), manifest("pkg", version));
  }
  // The expected order is by byte value: the blank in "1.0 beta" sorts before the dot in
  // "1.0.0-RC1", and "V2" before "v2".
  EXPECT_EQ(zipfix::tree(root / "packages/pkg"),
            (std::vector<std::string>{"1.0 beta/", "1.0 beta/manifest.toml", "1.0.0-RC1/", "1.0.0-RC1/manifest.toml",
                                      "2.0.0+build/", "2.0.0+build/manifest.toml", "V2/", "V2/manifest.toml", "v2/",
                                      "v2/manifest.toml"}));
  EXPECT_TRUE(leftovers(root).empty());
}

// Three situations share one archive. The last two also share a root, and the file that blocks the
// second has to be removed before the third can succeed.
TEST(ModInstall, StagingAndPublishFailures) {
  zipfix::TempDir tmp;
  fs::path archive = write_archive(tmp.path, "pack.snesmod", {zipfix::stored("manifest.toml", manifest("pkg", "1.0.0"))});

  // The root cannot be made: a file stands there.
  zipfix::write_bytes(tmp.path / "file_root", {1});
  Result r = install(tmp.path / "file_root", archive);
  EXPECT_FALSE(r.ok);
  // rfind with position 0 is a prefix test: it yields 0 only if the message starts with this text.
  // What follows the prefix is left open.
  EXPECT_EQ(r.error.rfind("cannot create staging directory: ", 0), 0u) << r.error;

  // The package's id folder is a file: publishing fails and the staging
  // folder goes.
  fs::path root = tmp.path / "root";
  fs::create_directories(root / "packages");
  // A regular file at packages/pkg means no version folder can be made below it, so the failure
  // comes at the publish, after unpacking.
  zipfix::write_bytes(root / "packages" / "pkg", {1});
  r = install(root, archive);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error.rfind("cannot publish installed package: ", 0), 0u) << r.error;
  // The message must be longer than its prefix, so that some reason is given.
  EXPECT_GT(r.error.size(), std::string("cannot publish installed package: ").size());
  EXPECT_TRUE(leftovers(root).empty());

  // Another install's staging folder is neither reused nor removed.
  fs::remove(root / "packages" / "pkg");
  // Takes a likely staging name in advance. The install has to pick another one, and its cleanup
  // may remove only its own folder.
  fs::create_directories(root / ".staging-1");
  zipfix::write_bytes(root / ".staging-1" / "theirs", {2});
  ASSERT_TRUE(install(root, archive).ok);
  EXPECT_EQ(leftovers(root), (std::vector<std::string>{".staging-1"}));
  EXPECT_TRUE(fs::exists(root / ".staging-1" / "theirs"));
}

// A link placed by hand at "packages" or at the id's folder is never
// written through: the install is refused before anything is unpacked, and
// the link and what it points at stay as they were (a dangling link does not
// get its target made). With the link gone the same archive installs.
TEST(ModInstall, NeverPublishesThroughALink) {
  struct Case {
    const char *what;
    const char *link;  // below the mods root
    // A dangling link points at a path that is never created, so a plain exists() on it would
    // report nothing there.
    bool dangling;
  };
  const Case cases[] = {
      {"package folder", "packages/pkg", false},
      {"packages folder", "packages", false},
      {"dangling package folder", "packages/pkg", true},
      {"dangling packages folder", "packages", true},
  };
  for (const Case &c : cases) {
    // Both modes run, because replacing also moves an old version aside and must not do that
    // through a link either.
    for (bool replace : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (replace ? ", replacing" : ""));
      zipfix::TempDir tmp;
      const fs::path root = tmp.path / "mods";
      const fs::path outside = tmp.path / "outside", nowhere = tmp.path / "nowhere";
      // Seen through a link at packages/pkg, this folder looks like an installed version 1.0.0. An
      // installer that followed the link would answer "already installed" or, when replacing, move
      // this folder away.
      fs::create_directories(outside / "1.0.0");
      ASSERT_TRUE(zipfix::write_bytes(outside / "keep.txt", {'k'}));
      const fs::path link = root / c.link;
      // Makes only the folder above the link: the root for "packages", and root/packages for
      // "packages/pkg".
      fs::create_directories(link.parent_path());
      fs::create_directory_symlink(c.dangling ? nowhere : outside, link);
      const std::vector<std::string> before = zipfix::tree(outside);
      const fs::path archive =
          write_archive(tmp.path, "pack.snesmod",
                        {zipfix::stored("manifest.toml", manifest("pkg", "1.0.0")), zipfix::stored("x.bin", "x")});
      Result r = install(root, archive, replace);
      EXPECT_FALSE(r.ok);
      EXPECT_EQ(r.error, "cannot publish installed package: " + link.string() + " is a symbolic link");
      EXPECT_EQ(r.id, "id untouched");
      EXPECT_EQ(zipfix::tree(outside), before);
      // symlink_status does not follow links, so this also rules out a new link at that path.
      EXPECT_FALSE(fs::exists(fs::symlink_status(nowhere)));
      // Has to be an ASSERT, since read_symlink on the next line throws when the path is not a
      // link.
      ASSERT_TRUE(fs::is_symlink(link));
      EXPECT_EQ(fs::read_symlink(link), c.dangling ? nowhere : outside);
      EXPECT_EQ(leftovers(root), std::vector<std::string>{}) << "no staging folder";

      // fs::remove deletes the link itself and leaves its target alone.
      fs::remove(link);
      r = install(root, archive, replace);
      ASSERT_TRUE(r.ok) << r.error;
      EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(root / "packages/pkg/1.0.0/x.bin")));
      EXPECT_FALSE(fs::is_symlink(root / "packages/pkg"));
      EXPECT_EQ(zipfix::tree(outside), before);
    }
  }
}

// The two archives share id and version, and each has a file the other lacks. After the
// replacement old_only.txt must be gone: the version folder is exchanged as a whole, not merged.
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
  // The manifest is valid and only the data entry has a wrong checksum, so the refusal comes from
  // the data, after the package has been identified as a replacement for 2.0.0.
  broken.crc = 7;
  fs::path bad = write_archive(tmp.path, "bad.snesmod",
                               {zipfix::stored("manifest.toml", manifest("pkg", "2.0.0", "Bad")), broken});
  EXPECT_FALSE(install(root, bad, true).ok);
  EXPECT_EQ(zipfix::tree(root / "packages/pkg/2.0.0"), (std::vector<std::string>{"manifest.toml", "new_only.txt"}));
  EXPECT_TRUE(leftovers(root).empty());
}

// With the id folder closed for writing, neither moving the old version aside
// nor publishing can happen: the installed version stays whole. Permission
// bits do not bind the superuser, so the case runs under an ordinary account.
TEST(ModInstall, ReplaceThatCannotMoveKeepsTheOld) {
  zipfix::TempDir tmp;
  // The body reports by returning text: words for what went wrong, an empty string when every
  // check held. ASSERT macros cannot be used in it, because they return without a value.
  zipfix::as_ordinary_account(tmp.path, [&]() -> std::string {
    fs::path root = tmp.path / "root";
    fs::path first = write_archive(tmp.path, "first.snesmod",
                                   {zipfix::stored("manifest.toml", manifest("pkg", "3.0.0", "First"))});
    fs::path second = write_archive(tmp.path, "second.snesmod",
                                    {zipfix::stored("manifest.toml", manifest("pkg", "3.0.0", "Second"))});
    Result r = install(root, first);
    if (!r.ok) return "the first install failed: " + r.error;
    fs::path id_folder = root / "packages" / "pkg";
    // Mode 0555 still lets the folder be listed and entered, but nothing in it can be created,
    // renamed or removed.
    chmod(id_folder.c_str(), 0555);
    r = install(root, second, true);
    // Restored before any of the returns below, so that the folder can be deleted afterwards
    // whatever the outcome.
    chmod(id_folder.c_str(), 0755);
    if (r.ok) return "the replacement went through";
    // This prefix differs from the publish failures elsewhere: the step that gives up is moving
    // the old version aside.
    if (r.error.rfind("cannot replace the installed package: ", 0) != 0) return "the error: " + r.error;
    // Both archives carry version 3.0.0, so only the name "First" in the manifest shows which one
    // is installed.
    if (zipfix::read_text(id_folder / "3.0.0" / "manifest.toml") != manifest("pkg", "3.0.0", "First"))
      return "the installed version changed";
    if (!leftovers(root).empty()) return "files were left behind";
    return "";
  });
}

// A package written by Python's zipfile with deflated entries installs whole.
TEST(ModInstall, ZipfileArchive) {
  QM_REQUIRE_PYTHON();
  zipfix::TempDir tmp;
  zipfix::write_bytes(tmp.path / "manifest.toml", zipfix::bytes_of(manifest("py.pkg", "0.1.0")));
  // Takes the output folder as its first argument. The repeated text, 6000 bytes, shrinks well
  // under deflate. No entry is written for the scripts folder, so the installer has to create it
  // from the file's path.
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

// What is swapped in between the unpacking and the publish (the moment the
// old publish followed a link put there meanwhile) is never followed: a link
// at "packages" or at the id's folder, an id folder holding an installed
// version moved away for a link to it, the staging folder itself swapped for
// a link to a copy outside. The install fails with the file named, nothing
// lands outside the mods root, what is outside stays as it was, and no
// staging folder is left. The hook runs right before the publish.
TEST(ModInstall, SwapBeforeThePublishCannotLeadOutside) {
  struct Case {
    const char *what;
    bool installed_before;  // an earlier version 1.0.0 is there
    bool replace;
    // A plain function pointer, so the lambdas in the table cannot capture anything and get both
    // folders as arguments.
    void (*swap)(const fs::path &root, const fs::path &outside);
    std::string message;    // after "cannot publish installed package: ", then the root or staging path
    std::string link_left;  // the link the swap put in the mods root, which stays ("" none)
  };
  const Case cases[] = {
      {"link at the id's folder", false, false,
       [](const fs::path &root, const fs::path &outside) {
         // On a first install "packages" does not exist yet when the hook runs, so the swap has to
         // make it before placing the link inside.
         fs::create_directories(root / "packages");
         fs::create_directory_symlink(outside, root / "packages/pkg");
       },
       "/packages/pkg is a symbolic link", "packages/pkg"},
      {"link at packages", false, false,
       [](const fs::path &root, const fs::path &outside) { fs::create_directory_symlink(outside, root / "packages"); },
       "/packages is a symbolic link", "packages"},
      {"dangling link at the id's folder", false, false,
       [](const fs::path &root, const fs::path &outside) {
         fs::create_directories(root / "packages");
         fs::create_directory_symlink(outside / "nowhere", root / "packages/pkg");
       },
       "/packages/pkg is a symbolic link", "packages/pkg"},
      {"installed id folder moved out, a link in its place", true, true,
       [](const fs::path &root, const fs::path &outside) {
         // The version that replace would move aside now lies outside the root, reachable only
         // through the link. Following it would change files outside.
         fs::rename(root / "packages/pkg", outside / "pkg");
         fs::create_directory_symlink(outside / "pkg", root / "packages/pkg");
       },
       "/packages/pkg is a symbolic link", "packages/pkg"},
      {"staging folder swapped for a link to a copy", false, false,
       [](const fs::path &root, const fs::path &outside) {
         for (const auto &e : fs::directory_iterator(root)) {
           const std::string name = e.path().filename().string();
           if (name.rfind(".staging-", 0) != 0) continue;
           // The copy is made before the real folder is moved away, so the link leads to identical
           // files. Comparing contents would notice nothing; only the identity of the folder gives
           // the swap away.
           fs::copy(e.path(), outside / "copy", fs::copy_options::recursive);
           fs::rename(e.path(), outside / "moved");
           fs::create_directory_symlink(outside / "copy", e.path());
         }
       },
       " was replaced", ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    zipfix::TempDir tmp;
    const fs::path root = tmp.path / "mods", outside = tmp.path / "outside";
    fs::create_directories(outside);
    const fs::path archive = write_archive(
        tmp.path, "pack.snesmod", {zipfix::stored("manifest.toml", manifest("pkg", "1.0.0")), zipfix::stored("x.bin", "x")});
    // Runs before the hook is set, so that the swap happens only in the install under test.
    if (c.installed_before) {
      ASSERT_TRUE(install(root, archive).ok);
    }

    // State for the callback, which captures nothing and reaches this object through the context
    // pointer. It must outlive the install call.
    struct Hook {
      const Case *c;
      fs::path outside;
      std::string staging;
      std::vector<std::string> outside_before;
    } hook{&c, outside, {}, {}};
    mod_install_set_before_publish(
        [](const fs::path &mods_root, void *context) {
          Hook &h = *static_cast<Hook *>(context);
          // The staging path is noted before the swap, because its name is chosen by the installer
          // and is needed for the expected message.
          for (const auto &e : fs::directory_iterator(mods_root))
            if (e.path().filename().string().rfind(".staging-", 0) == 0) h.staging = e.path().string();
          h.c->swap(mods_root, h.outside);
          // Taken after the swap, which itself puts files outside; from here on the installer must
          // add, change or remove no path there.
          h.outside_before = zipfix::tree(h.outside);
        },
        &hook);
    Result r = install(root, archive, c.replace);
    // The registered pointer refers to a local of this loop pass, so it has to be cleared before
    // the pass ends, or a later install would call the hook with a dead object.
    mod_install_set_before_publish(nullptr, nullptr);

    EXPECT_FALSE(r.ok);
    // For the link at packages the message reads "<root>/packages is a symbolic link"; for the
    // swapped staging folder it reads "the staging folder <root>/.staging-... was replaced".
    const std::string named = c.link_left.empty() ? "the staging folder " + hook.staging : root.string();
    EXPECT_EQ(r.error, "cannot publish installed package: " + named + c.message);
    EXPECT_EQ(r.id, "id untouched");
    EXPECT_EQ(zipfix::tree(outside), hook.outside_before) << "written outside the mods root";
    EXPECT_FALSE(fs::exists(fs::symlink_status(outside / "nowhere")));
    // Also catches the link put in place of the staging folder, which starts with the same name
    // and must be gone too.
    for (const auto &e : fs::directory_iterator(root))
      EXPECT_NE(e.path().filename().string().rfind(".staging-", 0), 0u) << "staging folder left";
    std::vector<std::string> links, expected_links;
    std::error_code ec;
    // By default the recursive walk lists a linked folder but does not descend into it, so files
    // outside are not mixed in. The error code form ends the loop on a failure instead of
    // throwing.
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
      if (it->is_symlink()) links.push_back(it->path().lexically_relative(root).string());
    if (!c.link_left.empty()) expected_links.push_back(c.link_left);
    // Exactly the swap's own link may remain: the installer neither deletes it nor leaves another.
    EXPECT_EQ(links, expected_links);
  }
}
