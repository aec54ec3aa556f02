// The package state file: its exact written form, round trips, the tolerant
// reader's cases and the write failures that must leave the old file.
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "mods/mod_fixture.h"
#include "mods/state_file.h"

namespace {

using namespace modfix;

// A runtime on an empty root (only the coverage package installed) with
// `packages` installed first.
fs::path setup(const std::string &tag, const std::string &packages_text = "") {
  // Packages have to be in place before init, because init both finds the installed packages and
  // reads any state file. An empty packages_text installs no alpha at all, so a test that passes
  // nothing can treat every package name except the coverage one as not installed.
  fs::path root = fresh_root(tag);
  if (!packages_text.empty()) install(root, "alpha", "1.0.0", manifest("alpha", "1.0.0", packages_text));
  // init returns its error text, so an empty string means success.
  EXPECT_EQ(init(root), "");
  return root;
}

TEST(ModStateFile, QuoteAndCommentCutting) {
  EXPECT_EQ(mod_state_quote("plain"), "\"plain\"");
  // Only the quote, the backslash, newline, carriage return and tab gain a backslash. The control
  // byte 0x01 and the two UTF-8 bytes of the accented letter pass through unchanged.
  EXPECT_EQ(mod_state_quote("a\"b\\c\nd\re\tf\x01g\xc3\xa9"), "\"a\\\"b\\\\c\\nd\\re\\tf\x01g\xc3\xa9\"");
  // The cut falls exactly at the '#', so the space before it stays and is left for the caller to
  // deal with.
  EXPECT_EQ(mod_state_strip_comment("enabled = true # on"), "enabled = true ");
  EXPECT_EQ(mod_state_strip_comment("path = \"a#b\" # c"), "path = \"a#b\" ");
  // The escaped quote does not close the string, so the first '#' still counts as quoted and only
  // the second one starts a comment.
  EXPECT_EQ(mod_state_strip_comment("path = \"a\\\"#b\" #c"), "path = \"a\\\"#b\" ");
  EXPECT_EQ(mod_state_strip_comment("# all"), "");
  EXPECT_EQ(mod_state_strip_comment("no comment"), "no comment");
}

TEST(ModStateFile, WrittenForm) {
  fs::path root = setup("state_form");
  ModRuntime &rt = mod_runtime_instance();
  // Drops the selections init made for the coverage package. They would otherwise appear in the
  // file and break the exact comparison below.
  rt.package_states.clear();
  // The keys go in as z then a, and further down volume before mode and music before alt. The
  // expected text lists each group in key order, so the output does not depend on the order of
  // insertion.
  rt.shared_resources["z.key"] = "/packs/z";
  rt.shared_resources["a.key"] = "/packs/a";
  PackageState &b = rt.package_states["beta"];
  b.version = "2.0.0";
  FeatureState &music = b.features["music"];
  music.enabled = 1;
  music.option_values["volume"] = "7";
  music.option_values["mode"] = "loud";
  music.resource_paths["pack"] = "/m\"sic";
  // An empty path counts as no path: the expected text has a [[resource]] block for "pack" and
  // none for "unset".
  music.resource_paths["unset"] = "";
  b.features["alt"].enabled = 0;
  rt.package_states["alpha"];  // no version yet: written as ""
  ASSERT_TRUE(mod_state_write(nullptr));
  // All packages come before the first feature. Each feature is followed at once by its own values
  // table, since [feature.values] names no feature and belongs to the one above it. A feature
  // without options, such as "alt", gets no table.
  EXPECT_EQ(read_text(root / "state.toml"),
            "format_version = 1\n"
            "\n[[shared_resource]]\nid = \"a.key\"\npath = \"/packs/a\"\n"
            "\n[[shared_resource]]\nid = \"z.key\"\npath = \"/packs/z\"\n"
            "\n[[package]]\nid = \"alpha\"\nversion = \"\"\n"
            "\n[[package]]\nid = \"beta\"\nversion = \"2.0.0\"\n"
            "\n[[feature]]\npackage_id = \"beta\"\nid = \"alt\"\nenabled = false\n"
            "\n[[feature]]\npackage_id = \"beta\"\nid = \"music\"\nenabled = true\n"
            "\n[feature.values]\nmode = \"loud\"\nvolume = \"7\"\n"
            "\n[[resource]]\npackage_id = \"beta\"\nfeature_id = \"music\"\nid = \"pack\"\npath = \"/m\\\"sic\"\n");
  EXPECT_FALSE(fs::exists(root / "state.toml.tmp"));
}

TEST(ModStateFile, RoundTripKeepsEverythingButEmptyPathsAndMarksFeaturesExplicit) {
  fs::path root = setup("state_round");
  ModRuntime &rt = mod_runtime_instance();
  rt.package_states.clear();
  // The length is given because the text holds a NUL byte. Without it the constructor would stop
  // there and keep 36 of the 41 bytes, and the NUL would never be tested.
  const std::string odd = std::string("C:\\dir with \"quotes\"\tand tab\nline # \0 nul", 41);
  rt.shared_resources["k"] = odd;
  PackageState &p = rt.package_states["not.installed"];
  p.version = "0.1";
  FeatureState &f = p.features["f"];
  f.enabled = 1;
  f.option_values["o"] = odd;
  f.resource_paths["r"] = odd;
  f.resource_paths["empty"] = "";
  p.features["g"];  // default-following, never switched
  ASSERT_TRUE(mod_state_write(nullptr));

  // A copy, not a reference, because the read replaces the contents of package_states. For the
  // same reason p and f must not be used after the read, and q is looked up afresh.
  auto before = rt.package_states;
  ASSERT_TRUE(mod_state_read(nullptr));
  EXPECT_EQ(rt.shared_resources.at("k"), odd);
  PackageState &q = rt.package_states.at("not.installed");
  EXPECT_EQ(q.version, "0.1");
  EXPECT_EQ(q.features.at("f").enabled, 1);
  EXPECT_EQ(q.features.at("f").explicit_choice, 1);
  EXPECT_EQ(q.features.at("f").option_values.at("o"), odd);
  EXPECT_EQ(q.features.at("f").resource_paths.at("r"), odd);
  EXPECT_EQ(q.features.at("f").resource_paths.count("empty"), 0u);
  EXPECT_EQ(q.features.at("g").enabled, 0);
  // The writer puts an enabled line under every feature, and the reader takes any such flag as a
  // choice. So "g", which nobody switched, comes back as explicitly off and no longer follows its
  // manifest default.
  EXPECT_EQ(q.features.at("g").explicit_choice, 1);
  // The installed coverage package's selection was written too.
  EXPECT_EQ(rt.package_states.count("quillmoor.diagnostics.coverage"), before.count("quillmoor.diagnostics.coverage"));
}

TEST(ModStateFile, NoFileMeansNoSelectionsAndWritingCreatesIt) {
  fs::path root = setup("state_none");
  ModRuntime &rt = mod_runtime_instance();
  // This entry exists only in memory. It must be gone after the read, which shows that a missing
  // file empties the selections instead of leaving the earlier ones.
  rt.package_states["x"].version = "1";
  ASSERT_TRUE(mod_state_read(nullptr));
  EXPECT_TRUE(rt.package_states.empty());
  // Removes the root folder itself and not just the file, so the write has to create the folder as
  // well.
  fs::remove_all(root);
  ASSERT_TRUE(mod_state_write(nullptr));
  EXPECT_TRUE(fs::is_regular_file(root / "state.toml"));
}

TEST(ModStateFile, TolerantReaderTable) {
  // Only "second" declares the resource "pack". The case without a feature_id relies on this to
  // show that the owner is found through the manifest and is not simply the first feature.
  const std::string resource = "[[resource]]\nfeature = \"second\"\nid = \"pack\"\nlabel = \"Pack\"\nrequired = false\n";
  fs::path root = setup("state_read", feature("first") + feature("second") + resource);
  ModRuntime &rt = mod_runtime_instance();
  struct Case {
    const char *what;
    std::string text;
    // Runs after the text has been read. The lambdas capture by reference, so they see the runtime
    // as that read left it.
    std::function<void()> check;
  };
  // Uses at() on both maps, so a missing package or feature throws and fails the test. Operator[]
  // would create an entry with default values and hide the loss.
  auto feat = [&](const std::string &p, const std::string &f) -> FeatureState & {
    return rt.package_states.at(p).features.at(f);
  };
  const std::vector<Case> cases = {
      {"comment after a flag; '#' inside quotes kept",
       "[[feature]]\npackage_id = \"alpha\" # pkg\nid = \"first\"\nenabled = true # on\n"
       "[[resource]]\npackage_id = \"alpha\"\nfeature_id = \"first\"\nid = \"r\"\npath = \"/a#b\"\n",
       [&] {
         EXPECT_EQ(feat("alpha", "first").enabled, 1);
         EXPECT_EQ(feat("alpha", "first").explicit_choice, 1);
         EXPECT_EQ(feat("alpha", "first").resource_paths.at("r"), "/a#b");
       }},
      {"carriage returns before line feeds",
       "format_version = 1\r\n[[package]]\r\nid = \"alpha\"\r\nversion = \"1.0.0\"\r\n",
       [&] { EXPECT_EQ(rt.package_states.at("alpha").version, "1.0.0"); }},
      {"values before any feature store nothing; after one they go to it",
       "[feature.values]\nlost = \"x\"\n[[feature]]\npackage_id = \"alpha\"\nid = \"first\"\n[feature.values]\n"
       "speed = \"3\"\nbad = 3\n",
       [&] {
         const FeatureState &f = feat("alpha", "first");
         // One value remains of three: "lost" came before any feature, and "bad = 3" is a bare
         // number where a quoted string is required.
         EXPECT_EQ(f.option_values.size(), 1u);
         EXPECT_EQ(f.option_values.at("speed"), "3");
         // Naming a feature and giving it values is not a choice. Only an enabled line makes it
         // explicit.
         EXPECT_EQ(f.explicit_choice, 0);
       }},
      {"a resource without feature_id joins the first feature declaring it",
       "[[resource]]\npackage_id = \"alpha\"\nid = \"pack\"\npath = \"/music\"\n"
       "[[resource]]\npackage_id = \"gone\"\nid = \"pack\"\npath = \"/lost\"\n",
       [&] {
         EXPECT_EQ(feat("alpha", "second").resource_paths.at("pack"), "/music");
         EXPECT_EQ(rt.package_states.at("alpha").features.count("first"), 0u);
         // The package entry exists, since at() does not throw, but with no manifest to search for
         // "pack" there is no feature to hold the path, and it is dropped.
         EXPECT_TRUE(rt.package_states.at("gone").features.empty());
       }},
      {"malformed lines, unknown headers and keys, wrong kinds are skipped",
       "garbage line\n[[package]]\nid = \"alpha\"\nversion = 3\n[[mystery]]\nversion = \"9\"\nnope = \"x\"\n"
       "[[feature]]\npackage_id = \"alpha\"\nid = \"first\"\nenabled = \"true\"\n"
       "[[shared_resource]]\npath = \"/no-key\"\nid = \"k\"\npath = \"/with-key\"\n",
       [&] {
         // "[[mystery]]" does not change the section: version "9" lands on alpha.
         EXPECT_EQ(rt.package_states.at("alpha").version, "9");
         // The quoted "true" is a string and not a flag, so it does not switch the feature.
         EXPECT_EQ(feat("alpha", "first").explicit_choice, 0);
         // A path is stored under the id read before it in the same block. "/no-key" comes before
         // the id and is lost; "/with-key" comes after it and is kept.
         EXPECT_EQ(rt.shared_resources.size(), 1u);
         EXPECT_EQ(rt.shared_resources.at("k"), "/with-key");
       }},
      {"flags before a feature id are ignored",
       "[[feature]]\nenabled = true\npackage_id = \"alpha\"\nenabled = true\nid = \"first\"\n",
       [&] { EXPECT_EQ(feat("alpha", "first").explicit_choice, 0); }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    write_text(root / "state.toml", c.text);
    ASSERT_TRUE(mod_state_read(nullptr));
    c.check();
  }
}

TEST(ModStateFile, UnreadableFileFailsTheRead) {
  fs::path root = setup("state_dir");
  fs::create_directories(root / "state.toml");
  std::string error;
  EXPECT_FALSE(mod_state_read(&error));
  const std::string named = "cannot read mod state: " + (root / "state.toml").string() + ": a folder, not a regular file";
  EXPECT_EQ(error, named);
  // And initialisation with it fails with the same text.
  EXPECT_EQ(init(root), named);
}

// What stands at the two names the writer uses: at the temporary name a
// link is never followed (it goes, and the write succeeds), anything else
// fails the write naming it; at the file's own name a link to a regular
// file is written through and stays, anything else fails naming it. A
// failed write leaves the old file as it was and deletes nothing it did not
// make, and no temporary file stays behind.
TEST(ModStateFile, FailedWritesLeaveTheOldFile) {
  // "keep" is never put into the runtime, so finding it in a file shows that the old text is still
  // there, and finding "new" shows that a write took place.
  const std::string old = "format_version = 1\n\n[[package]]\nid = \"keep\"\nversion = \"1\"\n";
  enum Kind { kFolder, kFifo, kDanglingLink, kLinkToNull, kLinkToFull, kLinkToFile };
  struct Case {
    const char *what;
    const char *name;  // "state.toml" or "state.toml.tmp"
    Kind kind;
    std::string reason;  // the failure's words after the file's name; "" when the write succeeds
  };
  const Case cases[] = {
      {"folder at the temporary name", "state.toml.tmp", kFolder, "a folder, not a regular file"},
      {"FIFO at the temporary name", "state.toml.tmp", kFifo, "a FIFO, not a regular file"},
      {"dangling link at the temporary name", "state.toml.tmp", kDanglingLink, ""},
      {"link to /dev/null at the temporary name", "state.toml.tmp", kLinkToNull, ""},
      {"link to /dev/full at the temporary name", "state.toml.tmp", kLinkToFull, ""},
      {"folder at the name", "state.toml", kFolder, "a folder, not a regular file"},
      {"FIFO at the name", "state.toml", kFifo, "a FIFO, not a regular file"},
      {"dangling link at the name", "state.toml", kDanglingLink, "a link to nothing"},
      {"link to /dev/null at the name", "state.toml", kLinkToNull, "a device, not a regular file"},
      {"link to a file at the name", "state.toml", kLinkToFile, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    fs::path root = setup("state_fail");
    ModRuntime &rt = mod_runtime_instance();
    rt.package_states["new"].version = "2";
    // The link targets lie beside the root and not in it, so a write that went through a link
    // shows up outside the folder under test.
    const fs::path at = root / c.name, elsewhere = root.parent_path() / "elsewhere";
    const bool at_final = std::string(c.name) == "state.toml";
    // For the cases at the final name the obstacle itself takes that name, so there is no old file
    // to set up there.
    if (!at_final) write_text(root / "state.toml", old);
    write_text(elsewhere, old);
    switch (c.kind) {
      // The inner folder makes the obstacle non-empty and gives the later check something to look
      // for: a writer that cleared the way by deleting would take it along.
      case kFolder: fs::create_directories(at / "inside"); break;
      // Opening a FIFO for writing normally blocks until a reader appears, so a writer that opened
      // it without looking first would hang here.
      case kFifo: ASSERT_EQ(mkfifo(at.c_str(), 0600), 0); break;
      case kDanglingLink: fs::create_symlink(root.parent_path() / "nowhere", at); break;
      case kLinkToNull: fs::create_symlink("/dev/null", at); break;
      case kLinkToFull:
        // Not every system has /dev/full. The continue belongs to the for loop, so it skips the
        // rest of this case.
        if (!fs::exists("/dev/full")) continue;
        fs::create_symlink("/dev/full", at);
        break;
      case kLinkToFile: fs::create_symlink(elsewhere, at); break;
    }
    // A marker that shows whether the error text was written to. A successful write must leave it
    // alone.
    std::string error = "untouched";
    const bool ok = mod_state_write(&error);
    EXPECT_EQ(ok, c.reason.empty()) << error;
    // Opening the dangling link for creation would make its target, so this file appearing would
    // mean the link was followed.
    EXPECT_FALSE(fs::exists(root.parent_path() / "nowhere"));
    if (c.reason.empty()) {
      EXPECT_EQ(error, "untouched");
      const fs::path written = c.kind == kLinkToFile ? elsewhere : root / "state.toml";
      EXPECT_NE(read_text(written).find("id = \"new\""), std::string::npos);
      // symlink_status does not follow links, so this checks that the name itself holds a regular
      // file and not a link to one.
      EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(written)));
      if (c.kind == kLinkToFile) { EXPECT_TRUE(fs::is_symlink(at)); }
      if (!at_final) { EXPECT_FALSE(fs::exists(fs::symlink_status(at))) << "the stale link goes"; }
    } else {
      EXPECT_EQ(error.rfind("cannot write mod state: ", 0), 0u) << error;
      EXPECT_NE(error.find(c.reason), std::string::npos) << error;
      // The trailing ": " tells the two names apart: a message about "state.toml.tmp" does not
      // contain "state.toml: ".
      EXPECT_NE(error.find(at.string() + ": "), std::string::npos) << error << ": the file is named";
      if (!at_final) { EXPECT_EQ(read_text(root / "state.toml"), old); }
      if (c.kind == kFolder) { EXPECT_TRUE(fs::is_directory(at / "inside")); }
      if (c.kind == kFifo) { EXPECT_TRUE(fs::is_fifo(at)); }
      if (c.kind == kDanglingLink || c.kind == kLinkToNull) { EXPECT_TRUE(fs::is_symlink(at)); }
      // Checked without following links, because a plain exists() would report a dangling link as
      // absent.
      if (at_final) { EXPECT_FALSE(fs::exists(fs::symlink_status(root / "state.toml.tmp"))); }
    }
    if (c.kind != kLinkToFile) { EXPECT_EQ(read_text(elsewhere), old); }

    // With the obstacle gone the same write replaces the old file whole.
    fs::remove_all(at);
    // remove_all deletes a link and not its target, so this write starts with the name free.
    ASSERT_TRUE(mod_state_write(nullptr));
    EXPECT_NE(read_text(root / "state.toml").find("id = \"new\""), std::string::npos);
    EXPECT_EQ(read_text(root / "state.toml").find("id = \"keep\""), std::string::npos);
  }
}

// The writer never writes a file its reader refuses. A text of exactly the
// reader's limit is written whole; one byte more and the selections of
// packages that are not installed are left out, with a log line; when the
// installed packages' selections alone pass the limit nothing is written and
// the old file stays. Each file written is read back by the next start.
TEST(ModStateFile, NeverWritesPastTheReadersLimit) {
  fs::path root = setup("state_cap", feature("f"));
  ModRuntime &rt = mod_runtime_instance();
  // Reads the size from disk at each call, so it reflects the latest write.
  auto file_size = [&] { return (size_t)fs::file_size(root / "state.toml"); };
  // A value whose length sets the text's size.
  auto give = [&](const std::string &package, size_t length) {
    // An 'x' needs no escaping, so each one adds exactly one byte to the file.
    rt.package_states[package].features["f"].option_values["o"] = std::string(length, 'x');
  };
  give("gone", 0);
  ASSERT_TRUE(mod_state_write(nullptr));
  // The size with an empty value, including the blocks of the installed packages. A value of
  // kModStateMaxBytes - base characters therefore brings the file to exactly the limit.
  const size_t base = file_size();

  give("gone", kModStateMaxBytes - base);
  testing::internal::CaptureStderr();
  ASSERT_TRUE(mod_state_write(nullptr));
  // Exactly at the limit nothing is left out, so nothing is logged.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(file_size(), kModStateMaxBytes);
  ASSERT_EQ(init(root), "");
  EXPECT_EQ(rt.package_states["gone"].features["f"].option_values["o"].size(), kModStateMaxBytes - base);

  give("gone", kModStateMaxBytes - base + 1);
  testing::internal::CaptureStderr();
  // Leaving selections out still counts as a successful write; the log line is the only sign of
  // it.
  ASSERT_TRUE(mod_state_write(nullptr));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "mods: " + (root / "state.toml").string() +
                " would pass the 4194304 bytes a state file may hold: the selections of packages that are not "
                "installed (1) are left out\n");
  const std::string kept = read_text(root / "state.toml");
  EXPECT_EQ(kept.find("\"gone\""), std::string::npos);
  // Only the package that is not installed was dropped; alpha's feature is still written.
  EXPECT_NE(kept.find("package_id = \"alpha\""), std::string::npos);
  ASSERT_EQ(init(root), "");
  EXPECT_EQ(rt.package_states.count("gone"), 0u);

  // An installed package's selections alone past the limit: refused.
  give("alpha", kModStateMaxBytes);
  std::string error;
  EXPECT_FALSE(mod_state_write(&error));
  EXPECT_EQ(error.rfind("cannot write mod state: the selections take ", 0), 0u) << error;
  EXPECT_NE(error.find(" bytes, more than the 4194304 a state file may hold"), std::string::npos) << error;
  EXPECT_EQ(read_text(root / "state.toml"), kept);
  EXPECT_FALSE(fs::exists(fs::symlink_status(root / "state.toml.tmp")));
}

// A file just under the limit holding only selections of packages that are
// not installed (each one then gains a block of its own when written back)
// is written back within the limit, and the next start keeps mods on.
TEST(ModStateFile, SelectionsOfPackagesNotInstalledNeverGrowItPastTheLimit) {
  fs::path root = setup("state_grow", feature("f"));
  std::string text = "format_version = 1\n[[feature]]\npackage_id = \"alpha\"\nid = \"f\"\nenabled = true\n";
  // A block with a five-digit number takes 58 bytes, so the last one added, which starts below the
  // limit less 100, still ends under the limit. Written back, each package also gets a [[package]]
  // block and a blank line, about 41 bytes more, which would take the file far past it.
  for (int i = 0; text.size() < kModStateMaxBytes - 100; i++)
    text += "[[feature]]\npackage_id = \"p" + std::to_string(i) + "\"\nid = \"f\"\nenabled = true\n";
  write_text(root / "state.toml", text);
  ASSERT_EQ(init(root), "");
  // Shows that the reader accepted the file and loaded its many entries, so the write below really
  // has too much to store.
  EXPECT_GT(mod_runtime_instance().package_states.size(), 50000u);
  testing::internal::CaptureStderr();
  ASSERT_TRUE(mod_state_write(nullptr));
  EXPECT_NE(testing::internal::GetCapturedStderr().find("that are not installed ("), std::string::npos);
  EXPECT_LE(fs::file_size(root / "state.toml"), kModStateMaxBytes);
  ASSERT_EQ(init(root), "");
  // alpha's choice has to survive while the others are dropped, since it is the installed one.
  EXPECT_EQ(state_of("alpha", "f").enabled, 1);
}

TEST(ModStateFile, SelectionsFromEarlierRunsMeetTheInstalledPackages) {
  fs::path root = fresh_root("state_migrate");
  // Two versions of alpha are installed side by side. "old" is off by default in 1.0.0 and on in
  // 2.0.0, and "new" exists only in 2.0.0, so the enabled features reveal which manifest and which
  // defaults were used.
  install(root, "alpha", "1.0.0", manifest("alpha", "1.0.0", feature("old", false)));
  install(root, "alpha", "2.0.0", manifest("alpha", "2.0.0", feature("old", true) + feature("new", true)));
  install(root, "beta", "2.0.0", manifest("beta", "2.0.0", feature("f", true)));
  struct Case {
    const char *what;
    std::string state;
    std::string alpha_version;  // the manifest in use
    bool old_enabled, new_enabled;
  };
  const std::string head = "format_version = 1\n";
  const std::vector<Case> cases = {
      {"no state: newest version, new defaults", head, "2.0.0", true, true},
      {"an older installed version stays selected",
       head + "[[package]]\nid = \"alpha\"\nversion = \"1.0.0\"\n", "1.0.0", false, false},
      {"a removed version falls back to the newest",
       head + "[[package]]\nid = \"alpha\"\nversion = \"0.5.0\"\n", "2.0.0", true, true},
      {"a choice written under the old default is kept; a feature never written follows the new one",
       head + "[[feature]]\npackage_id = \"alpha\"\nid = \"old\"\nenabled = false\n", "2.0.0", false, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // Each case also carries a package that is not installed. Its block goes last, so the case's
    // own text stays directly under the header.
    write_text(root / "state.toml", c.state + "[[package]]\nid = \"removed.pkg\"\nversion = \"9\"\n");
    ASSERT_EQ(init(root), "");
    const PackageManifest &alpha = selected("alpha");
    EXPECT_EQ(alpha.version, c.alpha_version);
    EXPECT_EQ(mod_runtime_feature_enabled(alpha, alpha.features[0]), c.old_enabled);
    // Version 1.0.0 declares a single feature, so new_enabled is not checked in the case that
    // selects it.
    if (alpha.features.size() > 1) {
      EXPECT_EQ(mod_runtime_feature_enabled(alpha, alpha.features[1]), c.new_enabled);
    }
    // A package that is no longer installed keeps its selection in the file.
    ASSERT_TRUE(mod_state_write(nullptr));
    // The id and the version are searched for as one run of text, so the version must have
    // survived with its package.
    EXPECT_NE(read_text(root / "state.toml").find("id = \"removed.pkg\"\nversion = \"9\""), std::string::npos);
  }
}

}  // namespace
