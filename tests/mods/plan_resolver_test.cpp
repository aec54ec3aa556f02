// The plan resolver's checks with their messages, the resource status table,
// the ROM digest cache with its wrong-ROM explanations, shared resources and
// the plugin rules.
#include <functional>
#include <string>
#include <vector>

#include "host/romcheck.h"
#include "mods/mod_fixture.h"
#include "mods/mod_runtime.h"
#include "mods/plan_resolver.h"

namespace {

using namespace modfix;

// Flattens each diagnostic to one line, such as "alpha/f resource:pack: Folder not found", so a
// single comparison covers the texts, their number and their order.
std::vector<std::string> messages(const std::vector<PlanDiagnostic> &list) {
  std::vector<std::string> out;
  for (const PlanDiagnostic &d : list) out.push_back(d.package_id + "/" + d.feature_id + " " + d.key + ": " + d.message);
  return out;
}

// The plan is worked out from the runtime's present states at each call, so a test changes a state
// and simply resolves again.
ModPlan resolve() { return mod_plan_resolve(mod_runtime_instance()); }

// Only the address counts: the binding check below compares an entry with &plugin_a.
void plugin_a() {}
void plugin_b() {}

struct PluginRegistry : ::testing::Test {
  // The registry outlives a test, and TearDown runs even when an ASSERT ends the test early, so no
  // name registered here reaches the next one.
  void TearDown() override { mod_trusted_plugins().clear(); }
};

TEST(ModPlanResolver, TargetResourceAndPluginChecks) {
  fs::path root = fresh_root("plan_checks");
  // Well formed as a digest, so the manifest loads, but not the digest of the test's game, so the
  // feature fails at its target.
  const std::string other_sha(64, 'b');
  const std::string resources =
      "[[resource]]\nfeature = \"needs\"\nid = \"rom\"\nlabel = \"ROM\"\n"
      "[[resource]]\nfeature = \"needs\"\nid = \"extra\"\nlabel = \"Extra\"\nrequired = false\n"
      "[[resource]]\nfeature = \"needs\"\nid = \"music\"\nlabel = \"Music\"\nformat = \"directory\"\n";
  // Its plugin "p" is not registered either, yet only the target is reported below: a feature for
  // another ROM gets no further checks.
  install(root, "a.elsewhere", "1.0.0",
          manifest("a.elsewhere", "1.0.0", feature("f", true, "[[plugin]]\nfeature = \"f\"\nid = \"p\"\n"),
                   other_sha));
  // The "off" feature asks for an unregistered plugin as well. Being disabled, it must add no
  // diagnostic.
  install(root, "b.local", "1.0.0",
          manifest("b.local", "1.0.0",
                   feature("needs", true) + feature("plug", true) + feature("off", false) + resources +
                       "[[plugin]]\nfeature = \"plug\"\nid = \"nowhere\"\n[[plugin]]\nfeature = \"off\"\nid = \"x\"\n"));
  ASSERT_EQ(init(root), "");
  ModPlan plan = resolve();
  EXPECT_FALSE(plan.ok);
  // Packages come in id order and features in manifest order. The optional "extra" has no path and
  // is missing from the list, and the wording follows the format: a file for "rom", a folder for
  // "music".
  EXPECT_EQ(messages(plan.diagnostics),
            (std::vector<std::string>{
                "a.elsewhere/f target:game: This feature does not support the selected stock ROM.",
                "b.local/needs resource:rom: Required: select a file",
                "b.local/needs resource:music: Required: select a folder",
                "b.local/plug plugin:nowhere: The executable does not provide this trusted plugin.",
            }));
  EXPECT_TRUE(plan.notices.empty());
  EXPECT_TRUE(plan.plugin_bindings.empty());
  // Initialisation keeps the same plan as its current one.
  EXPECT_EQ(messages(mod_runtime_instance().current_plan.diagnostics), messages(plan.diagnostics));

  // With everything it needs, and the plugin feature off, the plan is ok.
  fs::path dir = root.parent_path();
  write_text(dir / "rom.bin", "rom");
  fs::create_directories(dir / "music");
  // The path goes straight into the runtime's state, without the provider, and counts from the
  // next resolve.
  state_of("b.local", "needs").resource_paths["rom"] = (dir / "rom.bin").string();
  state_of("b.local", "needs").resource_paths["music"] = (dir / "music").string();
  enable("b.local", "plug", false);
  // This one has to go off too, since its target error alone would keep the plan from being ok.
  enable("a.elsewhere", "f", false);
  plan = resolve();
  EXPECT_TRUE(plan.ok) << testing::PrintToString(messages(plan.diagnostics));
}

TEST(ModPlanResolver, OptionalResourceWithAStalePathIsANoticeNotAProblem) {
  fs::path root = fresh_root("plan_optional");
  install(root, "alpha", "1.0.0",
          manifest("alpha", "1.0.0",
                   feature("f", true) +
                       "[[resource]]\nfeature = \"f\"\nid = \"pack\"\nlabel = \"Pack\"\nformat = \"folder\"\n"
                       "identity = \"snes.msu1.pack\"\nrequired = false\n"));
  ASSERT_EQ(init(root), "");
  EXPECT_TRUE(resolve().ok);
  EXPECT_TRUE(resolve().notices.empty());  // no path: "Not selected"
  // The status check answers false for a path that does not exist even when the resource is
  // optional. The resolver turns that into a notice, so the plan stays ok while the user still
  // hears of it.
  state_of("alpha", "f").resource_paths["pack"] = "/no/such/folder";
  ModPlan plan = resolve();
  EXPECT_TRUE(plan.ok);
  EXPECT_TRUE(plan.diagnostics.empty());
  EXPECT_EQ(messages(plan.notices), (std::vector<std::string>{"alpha/f resource:pack: Folder not found"}));
}

TEST(ModPlanResolver, ResourceStatusTable) {
  fs::path dir = qmtest::make_temp_dir("plan_status");
  write_text(dir / "file.bin", "12345");
  fs::create_directories(dir / "folder");
  fs::create_symlink(dir / "folder", dir / "folder.link");
  fs::create_symlink(dir / "file.bin", dir / "file.link");
  // A size of 0 and an empty digest stand for "not stated", and the check then skips them.
  auto res = [](const char *format, bool required, int64_t size = 0, const char *sha1 = "") {
    PackageResource r;
    r.format = format;
    r.required = required;
    r.size = size;
    r.normalized_sha1 = sha1;
    return r;
  };
  // Not the digest of "12345", yet its row expects true: the status only announces the SHA-1 check
  // and leaves it to the launch.
  const std::string sha1(40, 'a');
  struct Case {
    PackageResource r;
    std::string path;
    bool result;
    const char *status;
  };
  const std::string f = (dir / "file.bin").string(), d = (dir / "folder").string();
  // An empty path is fine only for an optional resource, whereas a path that is set must lead to
  // the right kind of thing either way. The file holds five bytes, so a stated size of 6 fails and
  // 5 passes. The last two rows show that links are followed.
  const std::vector<Case> cases = {
      {res("", false), "", true, "Not selected"},
      {res("", true), "", false, "Required: select a file"},
      {res("directory", true), "", false, "Required: select a folder"},
      {res("folder", false), (dir / "nope").string(), false, "Folder not found"},
      {res("folder", true), f, false, "Folder not found"},
      {res("", true), d, false, "File not found"},
      {res("", true), (dir / "nope").string(), false, "File not found"},
      {res("", true, 6), f, false, "File size does not match"},
      {res("", true, 5), f, true, "Selected"},
      {res("", true, 0, sha1.c_str()), f, true, "Selected; identity verified at launch"},
      {res("folder", true), d, true, "Selected"},
      {res("folder", true), (dir / "folder.link").string(), true, "Selected"},
      {res("", true), (dir / "file.link").string(), true, "Selected"},
  };
  for (const Case &c : cases) {
    std::string status;
    EXPECT_EQ(mod_resource_status(c.r, c.path, &status), c.result) << c.status;
    EXPECT_EQ(status, c.status);
    // The status text is optional for the caller, and leaving it out must not change the answer.
    EXPECT_EQ(mod_resource_status(c.r, c.path, nullptr), c.result) << c.status;
  }
}

TEST(ModPlanResolver, RomResourcesAreHashedOnceUntilTheyChange) {
  fs::path dir = qmtest::make_temp_dir("plan_rom");
  fs::path rom = dir / "game.sfc";
  std::string digest;
  write_text(rom, std::string(4096, 'r'));
  ASSERT_TRUE(mod_rom_identity(rom, digest, nullptr));
  PackageResource r;
  r.normalized_sha256 = digest;
  std::string status;
  // The counter runs on across tests, so only differences from here count. The direct
  // mod_rom_identity call above does not spare the status check its own hash: the first check adds
  // one and the second is answered from the cache.
  uint64_t before = mod_rom_identity_hash_count();
  EXPECT_TRUE(mod_resource_status(r, rom.string(), &status));
  EXPECT_EQ(status, "ROM verified");
  EXPECT_TRUE(mod_resource_status(r, rom.string(), &status));
  EXPECT_EQ(mod_rom_identity_hash_count(), before + 1);
  // A new write time hashes again.
  fs::last_write_time(rom, fs::last_write_time(rom) + std::chrono::seconds(5));
  // The bytes are the same, so the ROM still verifies, but the cache goes by the write time and
  // cannot know that without reading the file again.
  EXPECT_TRUE(mod_resource_status(r, rom.string(), &status));
  EXPECT_EQ(mod_rom_identity_hash_count(), before + 2);

  // Exactly 64 MiB is hashed; one byte more is refused unread.
  fs::path big = dir / "big.sfc";
  write_text(big, "");
  // 64 * 1024 * 1024 is 67,108,864. Growing the empty file fills it with zero bytes, so the test
  // need not write them itself.
  fs::resize_file(big, 67108864);
  EXPECT_FALSE(mod_resource_status(r, big.string(), &status));
  EXPECT_EQ(mod_rom_identity_hash_count(), before + 3);
  // The check fails here because the digest differs, not because of the size, which is still
  // within the limit.
  EXPECT_NE(status, "ROM size is invalid");
  fs::resize_file(big, 67108865);
  EXPECT_FALSE(mod_resource_status(r, big.string(), &status));
  EXPECT_EQ(status, "ROM size is invalid");
  EXPECT_EQ(mod_rom_identity_hash_count(), before + 3);
}

TEST(ModPlanResolver, WrongRomExplanationFollowsTheRomCatalogue) {
  fs::path dir = qmtest::make_temp_dir("plan_wrong");
  fs::path rom = dir / "other.sfc";
  write_text(rom, std::string(2048, 'w'));
  std::string digest;
  ASSERT_TRUE(mod_rom_identity(rom, digest, nullptr));
  PackageResource r;
  r.normalized_sha256 = std::string(64, 'c');

  // Without the host's ROM check the explanation is the plain one.
  snes_mod_runtime_set_rom_catalog_c(nullptr, 0);
  // Catalogue and explainer are settings that outlive a test, so both are cleared here and again
  // at the end, whatever order the tests run in.
  mod_set_rom_explainer(nullptr);
  std::string plain;
  EXPECT_FALSE(mod_resource_status(r, rom.string(), &plain));
  EXPECT_EQ(plain, "Wrong ROM: select the original supported version");

  // The host's check, as it sets it at start-up, replaces the explanation
  // already made.
  mod_set_rom_explainer(romcheck_explain_mod_rom);
  std::string unknown;
  EXPECT_FALSE(mod_resource_status(r, rom.string(), &unknown));
  EXPECT_FALSE(unknown.empty());
  EXPECT_NE(unknown, "ROM verified");
  // File and expected digest are the same as before, so a remembered explanation would show up
  // here as the plain text.
  EXPECT_NE(unknown, plain);
  // The result alone needs no explanation.
  EXPECT_FALSE(mod_resource_status(r, rom.string(), nullptr));

  // A catalogue that knows the file by name changes the explanation.
  static RomCatalogRow rows[1] = {{"Some Other Dump (USA)", nullptr, nullptr, nullptr, nullptr}};
  // The row holds only a pointer to this text, so the text is static like the row. It is assigned
  // before c_str() is taken, because an assignment may move the buffer.
  static std::string sha_text;
  sha_text = digest;
  rows[0].sha256 = sha_text.c_str();
  snes_mod_runtime_set_rom_catalog_c(rows, 1);
  std::string known;
  EXPECT_FALSE(mod_resource_status(r, rom.string(), &known));
  EXPECT_NE(known, unknown);
  EXPECT_NE(known.find("Some Other Dump"), std::string::npos) << known;

  // A copier header in front of a 1 KiB image (1,536 bytes: 512 modulo
  // 1,024 but not modulo 32,768): the mod runtime leaves it out by the same
  // rule as the host, so the file is the expected dump to both.
  fs::path headered = dir / "headered.sfc";
  std::string body(1024, 'h');
  write_text(headered, std::string(512, '\0') + body);
  write_text(dir / "plain.sfc", body);
  std::string plain_digest;
  ASSERT_TRUE(mod_rom_identity(dir / "plain.sfc", plain_digest, nullptr));
  // The expected digest is that of the bare body, so the 1,536-byte file verifies only if its
  // first 512 bytes are left out before hashing.
  r.normalized_sha256 = plain_digest;
  std::string generic;
  EXPECT_TRUE(mod_resource_status(r, headered.string(), &generic));
  EXPECT_EQ(generic, "ROM verified");
  snes_mod_runtime_set_rom_catalog_c(nullptr, 0);
  mod_set_rom_explainer(nullptr);
}

TEST_F(PluginRegistry, TwoFeaturesClaimingOnePluginNameEachOther) {
  mod_trusted_plugins()["shared"] = plugin_a;
  mod_trusted_plugins()["solo"] = plugin_b;
  // A name registered with a null entry counts as not provided, just like a name that is not
  // there.
  mod_trusted_plugins()["empty"] = nullptr;
  fs::path root = fresh_root("plan_plugins");
  auto with_plugins = [](const std::string &f, std::vector<std::string> ids) {
    std::string s;
    for (const std::string &id : ids) s += "[[plugin]]\nfeature = \"" + f + "\"\nid = \"" + id + "\"\n";
    return s;
  };
  install(root, "zeta", "1.0.0", manifest("zeta", "1.0.0", feature("z", true) + with_plugins("z", {"shared"})));
  install(root, "alpha", "1.0.0",
          manifest("alpha", "1.0.0", feature("a", true) + with_plugins("a", {"solo", "shared"})));
  install(root, "mid", "1.0.0", manifest("mid", "1.0.0", feature("m", true) + with_plugins("m", {"empty"})));
  ASSERT_EQ(init(root), "");
  ModPlan plan = resolve();
  // In id order the packages are alpha, mid, zeta. The clash exists only once zeta asks for what
  // alpha already claimed, so mid's message comes first, then the pair with the later claimant
  // ahead. Each half of the pair names the other as related.
  EXPECT_EQ(messages(plan.diagnostics),
            (std::vector<std::string>{
                "mid/m plugin:empty: The executable does not provide this trusted plugin.",
                "zeta/z plugin:shared: Two enabled features claim the same trusted plugin.",
                "alpha/a plugin:shared: Two enabled features claim the same trusted plugin.",
            }));
  EXPECT_EQ(plan.diagnostics[1].related_package_id, "alpha");
  EXPECT_EQ(plan.diagnostics[1].related_feature_id, "a");
  EXPECT_EQ(plan.diagnostics[2].related_package_id, "zeta");
  EXPECT_EQ(plan.diagnostics[2].related_feature_id, "z");
  // The clash leaves "shared" bound to its first claimant, and mid's null entry gets no binding.
  // The list is in plugin id order, not in alpha's own order of "solo" before "shared".
  ASSERT_EQ(plan.plugin_bindings.size(), 2u);
  EXPECT_EQ(plan.plugin_bindings[0].plugin_id, "shared");
  EXPECT_EQ(plan.plugin_bindings[0].package_id, "alpha");
  EXPECT_EQ(plan.plugin_bindings[0].entry, &plugin_a);
  EXPECT_EQ(plan.plugin_bindings[1].plugin_id, "solo");

  // Switching alpha's feature on turns off its rival; the other stays.
  const PackageManifest &alpha = selected("alpha");
  mod_runtime_disable_plugin_rivals(alpha, alpha.features[0]);
  EXPECT_EQ(state_of("zeta", "z").enabled, 0);
  // The feature is on by default in its manifest, so switching it off is recorded as an explicit
  // choice and not as a missing one.
  EXPECT_EQ(state_of("zeta", "z").explicit_choice, 1);
  EXPECT_EQ(state_of("mid", "m").enabled, 1);
  // current_plan is a stored result, so it is worked out anew from the changed states before it is
  // read.
  mod_runtime_replan();
  EXPECT_EQ(messages(mod_runtime_instance().current_plan.diagnostics),
            (std::vector<std::string>{"mid/m plugin:empty: The executable does not provide this trusted plugin."}));
}

TEST(ModPlanResolver, SharedResourceFoundThroughAnotherPackage) {
  fs::path root = fresh_root("plan_shared");
  auto shared = [](const std::string &f) {
    return "[[resource]]\nfeature = \"" + f + "\"\nid = \"bios\"\nlabel = \"BIOS\"\nshared_key = \"common.bios\"\n";
  };
  install(root, "one", "1.0.0", manifest("one", "1.0.0", feature("f", true) + shared("f")));
  install(root, "two", "1.0.0", manifest("two", "1.0.0", feature("g", true) + shared("g")));
  ASSERT_EQ(init(root), "");
  ModRuntime &rt = mod_runtime_instance();
  // Both packages need the BIOS and neither has a path, so each reports its own missing resource.
  EXPECT_EQ(messages(resolve().diagnostics).size(), 2u);
  fs::path bios = root.parent_path() / "bios.bin";
  write_text(bios, "b");
  state_of("one", "f").resource_paths["bios"] = bios.string();
  const PackageManifest &two = selected("two");
  // Only "one" was given a path. "two" finds it through the common shared_key, and the path is
  // then also on record under that key.
  EXPECT_EQ(mod_runtime_resource_path(rt, two, two.features[0], two.resources[0]), bios.string());
  EXPECT_EQ(rt.shared_resources.at("common.bios"), bios.string());
  EXPECT_TRUE(resolve().ok);
}

}  // namespace
