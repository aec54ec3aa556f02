// The commit: each failure point with what it leaves behind, the MSU-1
// export and the variant export into the title variant registry.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/variant_registry.h"
#include "mods/mod_commit.h"
#include "mods/mod_fixture.h"
#include "mods/mod_runtime.h"
#include "mods/plan_resolver.h"

namespace {

using namespace modfix;

// Gives each test a fresh catalog folder and a ROM whose digest the manifests can name as their
// target. Tests install their packages first and then call init_here, because the runtime is not
// started in SetUp. The environment variable, the plugin table and the runtime instance belong to
// the process, so they are put back after each test.
struct ModCommit : ::testing::Test {
  fs::path root, rom;
  std::string rom_sha;

  void SetUp() override {
    unsetenv("QUILLMOOR_MSU1");
    root = fresh_root("commit");
    // The ROM lies beside the catalog folder, not in it, so writing it does not create root; the
    // first test relies on root being absent.
    rom = root.parent_path() / "game.sfc";
    write_text(rom, std::string(8192, 'g'));
    ASSERT_TRUE(mod_rom_identity(rom, rom_sha, nullptr));
  }
  void TearDown() override {
    unsetenv("QUILLMOOR_MSU1");
    // Plugins registered by one test would otherwise still be found when a later one resolves its
    // plan.
    mod_trusted_plugins().clear();
    mod_runtime_reset(mod_runtime_instance());
  }
  std::string init_here() { return init(root, rom_sha); }
  // Returns an empty string for success and the error otherwise, and checks on every call that the
  // error text is written exactly when the commit fails.
  std::string commit(const fs::path &path) {
    std::string error = "untouched";
    bool ok = mod_runtime_commit(path, &error);
    EXPECT_EQ(ok, error == "untouched") << error;
    return ok ? "" : error;
  }
  // The id is fixed as "msu", which is the key the tests use in resource_paths to select a folder
  // for the pack.
  std::string pack_resource(const std::string &f, bool required) {
    return "[[resource]]\nfeature = \"" + f + "\"\nid = \"msu\"\nlabel = \"Music\"\nformat = \"folder\"\n"
           "identity = \"snes.msu1.pack\"\nrequired = " + (required ? "true" : "false") + "\n";
  }
};

TEST_F(ModCommit, WithoutAnActiveRuntimeNothingHappens) {
  setenv("QUILLMOOR_MSU1", "/user/pack", 1);
  EXPECT_EQ(commit(rom), "");
  // Contrast this with an active runtime that has no pack selected: there the commit removes the
  // variable.
  EXPECT_STREQ(getenv("QUILLMOOR_MSU1"), "/user/pack");
  EXPECT_FALSE(fs::exists(root));
}

TEST_F(ModCommit, RomCheckLeavesEverythingButTheError) {
  install(root, "alpha", "1.0.0", manifest("alpha", "1.0.0", feature("f", true), rom_sha));
  ASSERT_EQ(init_here(), "");
  const std::string old = "format_version = 1\n";
  // Written after initialisation, and different from what a commit writes, so a later comparison
  // tells whether the file was replaced.
  write_text(root / "state.toml", old);

  fs::path other = root.parent_path() / "other.sfc";
  write_text(other, "different");
  EXPECT_EQ(commit(other), "The selected ROM does not match this mod catalog target.");
  EXPECT_EQ(mod_runtime_instance().last_error, "The selected ROM does not match this mod catalog target.");
  std::string error = commit(root.parent_path() / "absent.sfc");
  // Searching backwards from position 0 can match only at the start, so this tests for the prefix
  // and leaves the path and the system's wording open.
  EXPECT_EQ(error.rfind("cannot open ", 0), 0u) << error;
  // The ROM is checked before anything is saved or planned, so after two refusals the file is the
  // same and the active plan has no diagnostics.
  EXPECT_EQ(read_text(root / "state.toml"), old);
  EXPECT_TRUE(mod_runtime_instance().active_plan.diagnostics.empty());

  // The right ROM, and no ROM at all, both pass.
  EXPECT_EQ(commit(rom), "");
  // A successful commit also clears the error that the refused ones left in the runtime.
  EXPECT_EQ(mod_runtime_instance().last_error, "");
  EXPECT_NE(read_text(root / "state.toml"), old);
  EXPECT_EQ(commit(fs::path()), "");
}

TEST_F(ModCommit, ConflictingPlanKeepsTheStateFileAndTheActivePlan) {
  // The plugin id "missing" is not registered, but the feature starts disabled, so the first
  // commit succeeds and supplies the good plan and file that must survive the second.
  install(root, "alpha", "1.0.0",
          manifest("alpha", "1.0.0", feature("f", false, "[[plugin]]\nfeature = \"f\"\nid = \"missing\"\n"), rom_sha));
  ASSERT_EQ(init_here(), "");
  ASSERT_EQ(commit(rom), "");
  const std::string written = read_text(root / "state.toml");
  enable("alpha", "f");
  EXPECT_EQ(commit(rom), "Resolve the highlighted mod conflicts before Play.");
  ModRuntime &rt = mod_runtime_instance();
  // The failed plan stays in current_plan, where its diagnostics can be shown, while active_plan
  // is still the one from the first commit.
  ASSERT_EQ(rt.current_plan.diagnostics.size(), 1u);
  EXPECT_EQ(rt.current_plan.diagnostics[0].key, "plugin:missing");
  EXPECT_TRUE(rt.active_plan.ok);
  EXPECT_EQ(read_text(root / "state.toml"), written);
}

// A state file that cannot be written never stops the commit: the old file
// stays as it was, the log names the file that failed, and the plan and
// what it exports hold for this run.
TEST_F(ModCommit, FailedStateWriteKeepsTheOldFileAndStillCommits) {
  fs::create_directories(root / "pack");
  install(root, "alpha", "1.0.0", manifest("alpha", "1.0.0", feature("f", true) + pack_resource("f", true), rom_sha));
  ASSERT_EQ(init_here(), "");
  const std::string old = "format_version = 1\n";
  write_text(root / "state.toml", old);
  // Selecting a pack gives this commit something to export, so the test can see that it goes on
  // after the failed write.
  state_of("alpha", "f").resource_paths["msu"] = (root / "pack").string();
  // The state is written by way of this name, so a folder in its place makes the write fail
  // without touching file permissions.
  fs::create_directories(root / "state.toml.tmp");
  setenv("QUILLMOOR_MSU1", "/before", 1);
  testing::internal::CaptureStderr();
  EXPECT_EQ(commit(rom), "");
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("mods: cannot write mod state: " + (root / "state.toml.tmp").string() +
                     ": a folder, not a regular file; the old state.toml is kept, these selections hold for this "
                     "run only\n"),
            std::string::npos)
      << log;
  EXPECT_EQ(read_text(root / "state.toml"), old);
  // The obstacle is reported and left in place, not deleted to make room for the file.
  EXPECT_TRUE(fs::is_directory(root / "state.toml.tmp"));
  // The value is no longer "/before", so the export ran even though the state was not saved.
  EXPECT_EQ(std::string(getenv("QUILLMOOR_MSU1")), (root / "pack").string());
  EXPECT_TRUE(mod_runtime_instance().active_plan.ok);
  EXPECT_EQ(mod_runtime_instance().last_error, "");

  // With no state file before, none is said to be kept.
  fs::remove(root / "state.toml");
  testing::internal::CaptureStderr();
  EXPECT_EQ(commit(rom), "");
  const std::string first = testing::internal::GetCapturedStderr();
  EXPECT_NE(first.find("mods: cannot write mod state: " + (root / "state.toml.tmp").string() +
                       ": a folder, not a regular file; these selections hold for this run only\n"),
            std::string::npos)
      << first;
  EXPECT_EQ(first.find("the old state.toml"), std::string::npos) << first;
  // Looks at the name itself without following a link, so even a dangling link left there would be
  // noticed.
  EXPECT_FALSE(fs::exists(fs::symlink_status(root / "state.toml")));

  fs::remove_all(root / "state.toml.tmp");
  EXPECT_EQ(commit(rom), "");
  EXPECT_NE(read_text(root / "state.toml"), old);
}

TEST_F(ModCommit, Msu1ExportOrderAndOptionalPacks) {
  fs::create_directories(root / "pack_a");
  fs::create_directories(root / "pack_b");
  install(root, "a.first", "1.0.0",
          manifest("a.first", "1.0.0", feature("f", true) + pack_resource("f", false), rom_sha));
  install(root, "b.second", "1.0.0",
          manifest("b.second", "1.0.0", feature("g", true) + pack_resource("g", false), rom_sha));
  // The pack is required and has no folder, but its feature is off, so it must not stop any of the
  // commits below.
  install(root, "c.off", "1.0.0", manifest("c.off", "1.0.0", feature("h", false) + pack_resource("h", true), rom_sha));
  ASSERT_EQ(init_here(), "");

  // No pack selected: a variable the user set is removed.
  setenv("QUILLMOOR_MSU1", "/user/pack", 1);
  EXPECT_EQ(commit(rom), "");
  EXPECT_EQ(getenv("QUILLMOOR_MSU1"), nullptr);

  // Both selected: the package whose id sorts first wins.
  state_of("a.first", "f").resource_paths["msu"] = (root / "pack_a").string();
  state_of("b.second", "g").resource_paths["msu"] = (root / "pack_b").string();
  EXPECT_EQ(commit(rom), "");
  EXPECT_EQ(std::string(getenv("QUILLMOOR_MSU1")), (root / "pack_a").string());

  // The first pack's folder is gone: being optional it is skipped with a
  // log line, and the second is used.
  fs::remove_all(root / "pack_a");
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(commit(rom), "");
  std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("mods: a.first/f: optional resource:msu skipped: Folder not found"), std::string::npos) << log;
  EXPECT_EQ(std::string(getenv("QUILLMOOR_MSU1")), (root / "pack_b").string());
  // Skipping an optional pack is recorded as a notice in the active plan; it is not a diagnostic,
  // and the commit still succeeds.
  ASSERT_EQ(mod_runtime_instance().active_plan.notices.size(), 1u);
  EXPECT_EQ(mod_runtime_instance().active_plan.notices[0].message, "Folder not found");
}

TEST_F(ModCommit, RequiredPackThatVanishesAfterTheCheckFailsTheExport) {
  fs::create_directories(root / "pack");
  install(root, "alpha", "1.0.0", manifest("alpha", "1.0.0", feature("f", true) + pack_resource("f", true), rom_sha));
  ASSERT_EQ(init_here(), "");
  state_of("alpha", "f").resource_paths["msu"] = (root / "pack").string();
  ModRuntime &rt = mod_runtime_instance();
  // Resolves the plan directly instead of committing, which opens a gap between the resource check
  // and the export. The folder is removed in that gap, so the export has to look at it again
  // itself and not rely on the plan.
  rt.current_plan = mod_plan_resolve(rt);
  ASSERT_TRUE(rt.current_plan.ok);
  fs::remove_all(root / "pack");
  std::string error;
  EXPECT_FALSE(mod_runtime_export_msu1(&error));
  EXPECT_EQ(error, "Folder not found");
}

TEST_F(ModCommit, VariantExport) {
  const std::string body =
      feature("f", false) +
      "[[resource]]\nfeature = \"f\"\nid = \"src\"\nlabel = \"Source\"\nrequired = false\nsha256 = \"" +
      std::string(64, 'b') +
      "\"\n"
      "[[patch]]\nfeature = \"f\"\nid = \"fix\"\nfile = \"patches/fix.ips\"\ntarget_sha256 = \"" +
      std::string(64, 'c') +
      "\"\n"
      "[[variant]]\nfeature = \"f\"\nid = \"plain\"\nmodule = \"main\"\n"
      "[[variant]]\nfeature = \"f\"\nid = \"full\"\ndisplay_name = \"Full\"\nmodule = \"main\"\n"
      "save_namespace = \"fullsave\"\nselector_group = \"mode\"\nselector_order = 3\n"
      "selector_wram = \"0x1234=5\"\nsource_rom = \"src\"\npatch = \"fix\"\n"
      "boot_pokes = \"0x7E0010=1,0x7E0011=2,0x7E0012=255\"\nboot_entry = 0x808000\n";
  fs::path folder = install(root, "pkg", "1.0.0", manifest("pkg", "1.0.0", body, rom_sha));
  // The registry is shared by the whole process, so entries from earlier tests must go before the
  // count below can be exact.
  variant_drop_packages();
  ASSERT_EQ(init_here(), "");  // initialisation exports already
  ASSERT_EQ(variant_count(), 2u);
  // The variant with only the needed fields comes first, as in the manifest; what it leaves out
  // must arrive as zero or empty text.
  const TitleVariantInfo &plain = variant_at(0)->info;
  EXPECT_STREQ(plain.id, "plain");
  EXPECT_EQ(plain.has_selector, 0u);
  EXPECT_EQ(plain.selector_address, 0u);
  EXPECT_EQ(plain.selector_value, 0u);
  EXPECT_EQ(plain.boot_poke_count, 0);
  EXPECT_STREQ(plain.patch_path, "");
  EXPECT_STREQ(plain.package_id, "pkg");

  const TitleVariantInfo &full = variant_at(1)->info;
  EXPECT_STREQ(full.display_name, "Full");
  EXPECT_STREQ(full.save_namespace, "fullsave");
  EXPECT_STREQ(full.selector_group, "mode");
  EXPECT_EQ(full.selector_order, 3);
  EXPECT_EQ(full.has_selector, 1u);
  EXPECT_EQ(full.selector_address, 0x1234u);
  EXPECT_EQ(full.selector_value, 5u);
  EXPECT_STREQ(full.feature_id, "f");
  EXPECT_STREQ(full.source_rom, "src");
  EXPECT_EQ(full.has_source_rom_sha256, 1u);
  // Two hex digits make one byte, so 64 'b' characters become 32 bytes of 0xBB. For the patch
  // digest the last byte, index 31, is checked, which shows that the conversion reaches the end.
  EXPECT_EQ(full.source_rom_sha256[0], 0xBBu);
  // The manifest gives a relative file, and the export joins it to the package's folder.
  EXPECT_EQ((folder / "patches/fix.ips").string(), full.patch_path);
  EXPECT_EQ(full.has_patch_target_sha256, 1u);
  EXPECT_EQ(full.patch_target_sha256[31], 0xCCu);
  EXPECT_EQ(full.boot_poke_count, 3);
  EXPECT_EQ(full.boot_pokes[2].address, 0x7E0012u);
  EXPECT_EQ(full.boot_pokes[2].value, 255u);
  // The manifest has three pokes for eight slots; the other five must be zero in both address and
  // value.
  for (int i = 3; i < 8; i++) EXPECT_EQ(full.boot_pokes[i].address | full.boot_pokes[i].value, 0u);
  EXPECT_EQ(full.boot_entry, 0x808000u);

  // An absolute patch file is used as it stands; an upper-case digest is
  // accepted; long texts are cut to their field.
  PackageManifest m = selected("pkg");
  m.patches[0].file = "/abs/fix.ips";
  m.resources[0].sha256 = std::string(64, 'D');
  PackageVariant v = m.variants[1];
  // Of the 100 characters 63 are kept, followed by the ending zero.
  v.display_name = std::string(100, 'n');
  TitleVariantInfo info;
  mod_variant_info_fill(m, v, info);
  EXPECT_STREQ(info.patch_path, "/abs/fix.ips");
  EXPECT_EQ(info.source_rom_sha256[5], 0xDDu);
  EXPECT_EQ(std::strlen(info.display_name), 63u);
  // A path with a drive letter counts as absolute too and is not joined to the package folder.
  m.patches[0].file = "C:\\abs\\fix.ips";
  mod_variant_info_fill(m, v, info);
  EXPECT_STREQ(info.patch_path, "C:\\abs\\fix.ips");

  // A commit rebuilds the package entries; a built-in entry is kept.
  TitleVariant *builtin = variant_find_or_add("title");
  snprintf(builtin->info.id, sizeof builtin->info.id, "title");
  // This flag is what makes the entry survive when the package entries are dropped and exported
  // again.
  builtin->builtin = 1;
  EXPECT_EQ(commit(rom), "");
  ASSERT_EQ(variant_count(), 3u);
  // The built-in entry was added last, after "plain" and "full". It now stands first because those
  // two were removed and added again behind it.
  EXPECT_STREQ(variant_at(0)->info.id, "title");
  // Without the flag the entry counts as a package entry, so the drop that follows removes it as
  // well and later tests start with none of these.
  variant_at(0)->builtin = 0;
  variant_drop_packages();
}

TEST_F(ModCommit, CommitSelectsTheVariantOfTheFirstEnabledFeature) {
  const std::string va = "[[variant]]\nfeature = \"f\"\nid = \"va\"\nmodule = \"main\"\n";
  const std::string vb = "[[variant]]\nfeature = \"g\"\nid = \"vb\"\nmodule = \"main\"\n"
                         "[[variant]]\nfeature = \"g\"\nid = \"vb2\"\nmodule = \"main\"\n";
  install(root, "a.pkg", "1.0.0", manifest("a.pkg", "1.0.0", feature("f", false) + va, rom_sha));
  install(root, "b.pkg", "1.0.0", manifest("b.pkg", "1.0.0", feature("g", true) + vb, rom_sha));
  variant_drop_packages();
  ASSERT_EQ(init_here(), "");
  // Variants are exported whether their feature is on or not: "va" belongs to a disabled feature
  // and is still counted beside "vb" and "vb2".
  EXPECT_EQ(variant_count(), 3u);
  EXPECT_EQ(variant_current(), nullptr);  // initialisation exports, selects nothing

  // Only the enabled feature's first variant is booted.
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(commit(rom), "");
  const std::string log = ::testing::internal::GetCapturedStderr();
  ASSERT_NE(variant_current(), nullptr);
  EXPECT_STREQ(variant_current()->info.id, "vb");
  EXPECT_STREQ(variant_current()->info.package_id, "b.pkg");
  EXPECT_NE(log.find("mods: variant 'vb' of b.pkg/g selected"), std::string::npos) << log;

  // Package order decides between two enabled features.
  enable("a.pkg", "f");
  EXPECT_EQ(commit(rom), "");
  ASSERT_NE(variant_current(), nullptr);
  EXPECT_STREQ(variant_current()->info.id, "va");

  // With every feature off, no package variant is booted.
  enable("a.pkg", "f", false);
  enable("b.pkg", "g", false);
  EXPECT_EQ(commit(rom), "");
  // The selection of the previous commit must be cleared, not kept, when nothing is enabled.
  EXPECT_EQ(variant_current(), nullptr);

  // A variant the registry refused (a builtin id) is not selected.
  TitleVariant *builtin = variant_find_or_add("vb");
  ASSERT_NE(builtin, nullptr);
  // Finds the entry that the package exported and marks it as built in. The next export of "vb"
  // then meets a built-in id and is refused, so the selection passes to "vb2", the next variant of
  // the same feature.
  builtin->builtin = 1;
  enable("b.pkg", "g");
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(commit(rom), "");
  ::testing::internal::GetCapturedStderr();
  ASSERT_NE(variant_current(), nullptr);
  EXPECT_STREQ(variant_current()->info.id, "vb2");
  builtin->builtin = 0;
  variant_drop_packages();
}

void counted_plugin();
// Lives outside the fixture because a plugin is a plain function without arguments and has no
// other place to count its runs.
int g_plugin_runs = 0;
void counted_plugin() { g_plugin_runs++; }

TEST_F(ModCommit, PluginsRunOnlyFromCommittedEnabledFeatures) {
  // Must be registered before the feature is enabled and planned, since an unknown plugin id is a
  // conflict that would make the commit fail.
  mod_trusted_plugins()["counter"] = counted_plugin;
  install(root, "alpha", "1.0.0",
          manifest("alpha", "1.0.0", feature("f", false, "[[plugin]]\nfeature = \"f\"\nid = \"counter\"\n"), rom_sha));
  ASSERT_EQ(init_here(), "");
  g_plugin_runs = 0;
  snes_mod_runtime_activate_plugins_c();
  EXPECT_EQ(g_plugin_runs, 0);  // disabled, nothing committed
  enable("alpha", "f");
  mod_runtime_replan();
  // The binding is already in current_plan, so the zero runs that follow show that activation goes
  // by the committed plan and not by this one.
  ASSERT_EQ(mod_runtime_instance().current_plan.plugin_bindings.size(), 1u);
  snes_mod_runtime_activate_plugins_c();
  EXPECT_EQ(g_plugin_runs, 0);  // enabled but not committed yet
  EXPECT_EQ(commit(rom), "");
  snes_mod_runtime_activate_plugins_c();
  EXPECT_EQ(g_plugin_runs, 1);
}

}  // namespace
