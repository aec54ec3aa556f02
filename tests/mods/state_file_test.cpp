// The package state file: its exact written form, round trips, the tolerant
// reader's cases and the write failures that must leave the old file.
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
  fs::path root = fresh_root(tag);
  if (!packages_text.empty()) install(root, "alpha", "1.0.0", manifest("alpha", "1.0.0", packages_text));
  EXPECT_EQ(init(root), "");
  return root;
}

TEST(ModStateFile, QuoteAndCommentCutting) {
  EXPECT_EQ(mod_state_quote("plain"), "\"plain\"");
  EXPECT_EQ(mod_state_quote("a\"b\\c\nd\re\tf\x01g\xc3\xa9"), "\"a\\\"b\\\\c\\nd\\re\\tf\x01g\xc3\xa9\"");
  EXPECT_EQ(mod_state_strip_comment("enabled = true # on"), "enabled = true ");
  EXPECT_EQ(mod_state_strip_comment("path = \"a#b\" # c"), "path = \"a#b\" ");
  EXPECT_EQ(mod_state_strip_comment("path = \"a\\\"#b\" #c"), "path = \"a\\\"#b\" ");
  EXPECT_EQ(mod_state_strip_comment("# all"), "");
  EXPECT_EQ(mod_state_strip_comment("no comment"), "no comment");
}

TEST(ModStateFile, WrittenForm) {
  fs::path root = setup("state_form");
  ModRuntime &rt = mod_runtime_instance();
  rt.package_states.clear();
  rt.shared_resources["z.key"] = "/packs/z";
  rt.shared_resources["a.key"] = "/packs/a";
  PackageState &b = rt.package_states["beta"];
  b.version = "2.0.0";
  FeatureState &music = b.features["music"];
  music.enabled = 1;
  music.option_values["volume"] = "7";
  music.option_values["mode"] = "loud";
  music.resource_paths["pack"] = "/m\"sic";
  music.resource_paths["unset"] = "";
  b.features["alt"].enabled = 0;
  rt.package_states["alpha"];  // no version yet: written as ""
  ASSERT_TRUE(mod_state_write(nullptr));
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
  EXPECT_EQ(q.features.at("g").explicit_choice, 1);
  // The installed coverage package's selection was written too.
  EXPECT_EQ(rt.package_states.count("quillmoor.diagnostics.coverage"), before.count("quillmoor.diagnostics.coverage"));
}

TEST(ModStateFile, NoFileMeansNoSelectionsAndWritingCreatesIt) {
  fs::path root = setup("state_none");
  ModRuntime &rt = mod_runtime_instance();
  rt.package_states["x"].version = "1";
  ASSERT_TRUE(mod_state_read(nullptr));
  EXPECT_TRUE(rt.package_states.empty());
  fs::remove_all(root);
  ASSERT_TRUE(mod_state_write(nullptr));
  EXPECT_TRUE(fs::is_regular_file(root / "state.toml"));
}

TEST(ModStateFile, TolerantReaderTable) {
  const std::string resource = "[[resource]]\nfeature = \"second\"\nid = \"pack\"\nlabel = \"Pack\"\nrequired = false\n";
  fs::path root = setup("state_read", feature("first") + feature("second") + resource);
  ModRuntime &rt = mod_runtime_instance();
  struct Case {
    const char *what;
    std::string text;
    std::function<void()> check;
  };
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
         EXPECT_EQ(f.option_values.size(), 1u);
         EXPECT_EQ(f.option_values.at("speed"), "3");
         EXPECT_EQ(f.explicit_choice, 0);
       }},
      {"a resource without feature_id joins the first feature declaring it",
       "[[resource]]\npackage_id = \"alpha\"\nid = \"pack\"\npath = \"/music\"\n"
       "[[resource]]\npackage_id = \"gone\"\nid = \"pack\"\npath = \"/lost\"\n",
       [&] {
         EXPECT_EQ(feat("alpha", "second").resource_paths.at("pack"), "/music");
         EXPECT_EQ(rt.package_states.at("alpha").features.count("first"), 0u);
         EXPECT_TRUE(rt.package_states.at("gone").features.empty());
       }},
      {"malformed lines, unknown headers and keys, wrong kinds are skipped",
       "garbage line\n[[package]]\nid = \"alpha\"\nversion = 3\n[[mystery]]\nversion = \"9\"\nnope = \"x\"\n"
       "[[feature]]\npackage_id = \"alpha\"\nid = \"first\"\nenabled = \"true\"\n"
       "[[shared_resource]]\npath = \"/no-key\"\nid = \"k\"\npath = \"/with-key\"\n",
       [&] {
         // "[[mystery]]" does not change the section: version "9" lands on alpha.
         EXPECT_EQ(rt.package_states.at("alpha").version, "9");
         EXPECT_EQ(feat("alpha", "first").explicit_choice, 0);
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
  EXPECT_EQ(error, "cannot read mod state");
  // And initialisation with it fails with the same text.
  EXPECT_EQ(init(root), "cannot read mod state");
}

TEST(ModStateFile, FailedWritesLeaveTheOldFile) {
  fs::path root = setup("state_fail");
  ModRuntime &rt = mod_runtime_instance();
  const std::string old = "format_version = 1\n\n[[package]]\nid = \"keep\"\nversion = \"1\"\n";
  write_text(root / "state.toml", old);
  rt.package_states["new"].version = "2";

  // The temporary file cannot be opened.
  fs::create_directories(root / "state.toml.tmp");
  std::string error;
  EXPECT_FALSE(mod_state_write(&error));
  EXPECT_EQ(error, "cannot write mod state");
  EXPECT_EQ(read_text(root / "state.toml"), old);
  fs::remove_all(root / "state.toml.tmp");

  // The content cannot be completed (the disk is full).
  if (fs::exists("/dev/full")) {
    fs::create_symlink("/dev/full", root / "state.toml.tmp");
    error.clear();
    EXPECT_FALSE(mod_state_write(&error));
    EXPECT_EQ(error, "cannot finish writing mod state");
    EXPECT_EQ(read_text(root / "state.toml"), old);
    fs::remove(root / "state.toml.tmp");
  }

  // The rename cannot replace what is there: nothing is deleted to make
  // room, and the temporary file with the new content stays beside it.
  fs::path other = fresh_root("state_fail_dir");
  rt.mods_root = other;
  fs::create_directories(other / "state.toml" / "inside");
  error.clear();
  EXPECT_FALSE(mod_state_write(&error));
  EXPECT_EQ(error.rfind("cannot publish mod state: ", 0), 0u) << error;
  EXPECT_TRUE(fs::is_directory(other / "state.toml" / "inside"));
  EXPECT_NE(read_text(other / "state.toml.tmp").find("id = \"new\""), std::string::npos);

  // A later successful write replaces the old file whole.
  rt.mods_root = root;
  ASSERT_TRUE(mod_state_write(nullptr));
  EXPECT_NE(read_text(root / "state.toml").find("id = \"new\""), std::string::npos);
  EXPECT_EQ(read_text(root / "state.toml").find("id = \"keep\""), std::string::npos);
}


TEST(ModStateFile, SelectionsFromEarlierRunsMeetTheInstalledPackages) {
  fs::path root = fresh_root("state_migrate");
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
    write_text(root / "state.toml", c.state + "[[package]]\nid = \"removed.pkg\"\nversion = \"9\"\n");
    ASSERT_EQ(init(root), "");
    const PackageManifest &alpha = selected("alpha");
    EXPECT_EQ(alpha.version, c.alpha_version);
    EXPECT_EQ(mod_runtime_feature_enabled(alpha, alpha.features[0]), c.old_enabled);
    if (alpha.features.size() > 1) {
      EXPECT_EQ(mod_runtime_feature_enabled(alpha, alpha.features[1]), c.new_enabled);
    }
    // A package that is no longer installed keeps its selection in the file.
    ASSERT_TRUE(mod_state_write(nullptr));
    EXPECT_NE(read_text(root / "state.toml").find("id = \"removed.pkg\"\nversion = \"9\""), std::string::npos);
  }
}

}  // namespace
