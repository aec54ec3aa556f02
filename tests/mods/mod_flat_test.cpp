// The flat functions of the mod runtime: argument defaults, the behaviour
// before initialisation, the registry walks and every error path, each
// caught and reported under the function's own name.
#include <unistd.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "mods/mod_fixture.h"
#include "mods/mod_runtime.h"
#include "mods/vram_watch.h"
#include "host/romcheck.h"

namespace {

using namespace modfix;

// The runtime and its registries of callbacks, filters, hooks and plugins are reached through
// global accessors, so what one test registers would still be there for the next. Resetting before
// and after each test keeps that from happening, also toward tests outside this fixture. The call
// log g_calls is not part of the reset, so a test clears it just before the calls it wants to
// observe.
struct ModFlat : ::testing::Test {
  void SetUp() override { reset(); }
  void TearDown() override { reset(); }
  static void reset() {
    mod_runtime_reset(mod_runtime_instance());
    mod_frame_tick_callbacks().clear();
    mod_apu_write_filters().clear();
    mod_activation_hooks().clear();
    mod_trusted_plugins().clear();
  }
};

// The stubs below append to this log, so one comparison checks which of them ran, in what order
// and how often.
std::vector<std::string> g_calls;
void tick_a() { g_calls.push_back("a"); }
// Logs before throwing, so the log shows that the callback was reached as well as what came after
// it.
void tick_throws() {
  g_calls.push_back("throw");
  throw std::runtime_error("tick broke");
}
void tick_b() { g_calls.push_back("b"); }
// Writes address and value in decimal, after they have been narrowed to 16 and 8 bits. Returning 0
// lets the walk go on to the next filter.
int filter_pass(uint16_t address, uint8_t value) {
  g_calls.push_back("pass " + std::to_string(address) + " " + std::to_string(value));
  return 0;
}
int filter_eat(uint16_t, uint8_t) {
  g_calls.push_back("eat");
  return 1;
}
// Throws an int, which no handler for std::exception matches, so the report has to fall back to
// "unknown exception".
int filter_throws(uint16_t, uint8_t) {
  g_calls.push_back("throw");
  throw 42;
}
// Leaves a visible effect besides the log: the size can be read back through the flat getter after
// activation.
void hook_sets_sram() {
  g_calls.push_back("hook");
  mod_synthetic_sram_size = 8192;
}
void hook_throws() {
  g_calls.push_back("hook throws");
  throw std::runtime_error("hook broke");
}
void plugin_entry() { g_calls.push_back("plugin"); }

TEST_F(ModFlat, InitialiseDefaultsAndRefusals) {
  std::string dir = qmtest::make_temp_dir("flat_init");
  char old[4096];
  ASSERT_NE(getcwd(old, sizeof old), nullptr);
  // A null root means "mods" below the working directory. Moving into a temporary folder keeps
  // that folder out of the place the tests were started from; the old directory is restored below
  // because it belongs to the whole process.
  ASSERT_EQ(chdir(dir.c_str()), 0);
  const std::string sha(64, 'e');
  EXPECT_EQ(snes_mod_runtime_initialize_c(nullptr, "game", sha.c_str()), 1);
  EXPECT_TRUE(fs::is_directory(fs::path(dir) / "mods" / "packages"));
  EXPECT_STREQ(snes_mod_runtime_last_error_c(), "");
  ASSERT_EQ(chdir(old), 0);

  ::testing::internal::CaptureStderr();
  // A null game id or digest is refused with the same message as a malformed one.
  EXPECT_EQ(snes_mod_runtime_initialize_c((dir + "/m").c_str(), nullptr, sha.c_str()), 0);
  EXPECT_STREQ(snes_mod_runtime_last_error_c(), "invalid SNES mod target identity");
  EXPECT_EQ(snes_mod_runtime_initialize_c((dir + "/m").c_str(), "game", nullptr), 0);
  EXPECT_EQ(snes_mod_runtime_initialize_c((dir + "/m").c_str(), "game", std::string(64, 'E').c_str()), 0);
  EXPECT_STREQ(snes_mod_runtime_last_error_c(), "invalid SNES mod target identity");
  // Ordinary refusals print nothing themselves.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  // The identity is checked before the root is created, so three refusals leave nothing on disk.
  EXPECT_FALSE(fs::exists(dir + "/m"));
}

TEST_F(ModFlat, BeforeInitialisation) {
  EXPECT_EQ(snes_mod_runtime_launcher_provider_c(), nullptr);
  // Commit succeeds although the path does not exist: with no runtime initialised, the ROM is not
  // required to be there.
  EXPECT_EQ(snes_mod_runtime_commit_c("/no/such/rom.sfc"), 1);
  // The hook would both log and set the size, so the two checks below show that activation
  // returned before reaching it.
  mod_activation_hooks().push_back(hook_sets_sram);
  g_calls.clear();
  snes_mod_runtime_activate_plugins_c();
  EXPECT_TRUE(g_calls.empty());
  EXPECT_EQ(snes_mod_runtime_synthetic_sram_size_c(), 0u);
}

TEST_F(ModFlat, RomCatalogueHandOver) {
  // The catalogue keeps this very pointer instead of copying the rows, so they need to outlive the
  // call; static storage provides that.
  static const RomCatalogRow rows[2] = {};
  ModRomCatalog &c = mod_rom_catalog();
  // The counter is compared with its starting value, so the test does not depend on earlier
  // hand-overs.
  uint32_t g = c.generation;
  snes_mod_runtime_set_rom_catalog_c(rows, 2);
  EXPECT_EQ(c.rows, rows);
  EXPECT_EQ(c.count, 2);
  // Pointer and count are dropped together: a zero or negative count clears the pointer, and a
  // null pointer clears the count, even when 5 is passed with it.
  snes_mod_runtime_set_rom_catalog_c(rows, 0);
  EXPECT_EQ(c.rows, nullptr);
  EXPECT_EQ(c.count, 0);
  snes_mod_runtime_set_rom_catalog_c(nullptr, 5);
  EXPECT_EQ(c.count, 0);
  snes_mod_runtime_set_rom_catalog_c(rows, -1);
  EXPECT_EQ(c.rows, nullptr);
  // All four calls advance the counter, including the three that leave the catalogue empty.
  EXPECT_EQ(c.generation, g + 4);
}

TEST_F(ModFlat, ApuWriteFilters) {
  EXPECT_EQ(snes_mod_runtime_filter_apu_write_c(0x2140, 0x12), 0);
  // The null entry must be skipped, and the last filter must not run because the one before it
  // returns 1.
  mod_apu_write_filters() = {filter_pass, nullptr, filter_eat, filter_pass};
  g_calls.clear();
  // The arguments are cut to the width of the filters' parameters: 0x12141 becomes 0x2141, which
  // is 8513, and 0x1AB becomes 0xAB, which is 171.
  EXPECT_EQ(snes_mod_runtime_filter_apu_write_c(0x12141, 0x1AB), 1);
  EXPECT_EQ(g_calls, (std::vector<std::string>{"pass 8513 171", "eat"}));

  mod_apu_write_filters() = {filter_throws, filter_eat};
  g_calls.clear();
  ::testing::internal::CaptureStderr();
  // The exception ends the walk and the result is 0; had filter_eat been reached, it would be 1.
  EXPECT_EQ(snes_mod_runtime_filter_apu_write_c(0x2140, 1), 0);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "mods: snes_mod_runtime_filter_apu_write_c failed: unknown exception\n");
  EXPECT_STREQ(snes_mod_runtime_last_error_c(), "Mods are unavailable: unknown exception");
  // The next write walks the filters again from the first.
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(snes_mod_runtime_filter_apu_write_c(0x2140, 2), 0);
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(g_calls, (std::vector<std::string>{"throw", "throw"}));
}

TEST_F(ModFlat, FrameTick) {
  g_calls.clear();
  snes_mod_runtime_frame_tick_c();
  EXPECT_TRUE(g_calls.empty());
  // The null entry is passed over. tick_b stands behind the throwing callback to show that the
  // rest of that frame's walk is dropped.
  mod_frame_tick_callbacks() = {tick_a, nullptr, tick_throws, tick_b};
  ::testing::internal::CaptureStderr();
  snes_mod_runtime_frame_tick_c();
  snes_mod_runtime_frame_tick_c();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "mods: snes_mod_runtime_frame_tick_c failed: tick broke\n"
            "mods: snes_mod_runtime_frame_tick_c failed: tick broke\n");
  // The failing callback stays registered, so each frame runs tick_a, fails again and reports
  // again; tick_b runs in neither.
  EXPECT_EQ(g_calls, (std::vector<std::string>{"a", "throw", "a", "throw"}));
  EXPECT_STREQ(snes_mod_runtime_last_error_c(), "Mods are unavailable: tick broke");
}

TEST_F(ModFlat, ActivationClearsTheRegistriesThenRunsHooksAndPlugins) {
  fs::path root = fresh_root("flat_activate");
  // The key has to equal the id in the manifest's [[plugin]] table, and the feature is on by
  // default, so the plugin runs without a choice being made.
  mod_trusted_plugins()["p"] = plugin_entry;
  install(root, "alpha", "1.0.0", manifest("alpha", "1.0.0", feature("f", true, "[[plugin]]\nfeature = \"f\"\nid = \"p\"\n")));
  ASSERT_EQ(snes_mod_runtime_initialize_c(root.c_str(), kGame.c_str(), kSha.c_str()), 1);
  // With a null path there is no ROM to compare with the target, so the commit goes through.
  ASSERT_EQ(snes_mod_runtime_commit_c(nullptr), 1);
  // These two stand for registrations left from before; activation has to drop them. The hooks, in
  // contrast, are kept, since they are what it runs.
  mod_frame_tick_callbacks() = {tick_a};
  mod_apu_write_filters() = {filter_eat};
  mod_activation_hooks() = {nullptr, hook_sets_sram};
  g_calls.clear();
  snes_mod_runtime_activate_plugins_c();
  // Hooks run before plugins, and the null hook is skipped.
  EXPECT_EQ(g_calls, (std::vector<std::string>{"hook", "plugin"}));
  EXPECT_TRUE(mod_frame_tick_callbacks().empty());
  EXPECT_TRUE(mod_apu_write_filters().empty());
  EXPECT_EQ(snes_mod_runtime_synthetic_sram_size_c(), 8192u);

  // A hook that throws stops the activation; the size set before stays 0.
  mod_activation_hooks() = {hook_throws, hook_sets_sram};
  g_calls.clear();
  ::testing::internal::CaptureStderr();
  snes_mod_runtime_activate_plugins_c();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "mods: snes_mod_runtime_activate_plugins_c failed: hook broke\n");
  // Neither the second hook nor the plugin follows a hook that throws.
  EXPECT_EQ(g_calls, (std::vector<std::string>{"hook throws"}));
  EXPECT_EQ(snes_mod_runtime_synthetic_sram_size_c(), 0u);
}

TEST_F(ModFlat, FileSystemErrorsAreCaughtAndReported) {
  // A manifest that cannot be examined (a link that loops) leaves only its
  // package out, with the reason in the log; mods stay on.
  fs::path root = fresh_root("flat_fs");
  fs::path version = root / "packages" / "alpha" / "1.0.0";
  fs::create_directories(version);
  // The link points at itself, so resolving it fails with an error, which differs from a manifest
  // that is simply absent.
  fs::create_symlink(version / "manifest.toml", version / "manifest.toml");
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(snes_mod_runtime_initialize_c(root.c_str(), kGame.c_str(), kSha.c_str()), 1);
  std::string log = ::testing::internal::GetCapturedStderr();
  // rfind with position 0 tests for a prefix; the rest of the line is the system's own error text,
  // which varies.
  EXPECT_EQ(log.rfind("mods: package folder " + version.string() + " skipped: cannot examine manifest: ", 0), 0u)
      << log;
  EXPECT_TRUE(mod_runtime_instance().active);
  EXPECT_EQ(mod_runtime_selected_manifest("alpha"), nullptr);

  // A state file that cannot be examined is a file-system error: caught,
  // reported, and mods are off.
  fs::remove(version / "manifest.toml");
  fs::create_symlink(root / "state.toml", root / "state.toml");
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(snes_mod_runtime_initialize_c(root.c_str(), kGame.c_str(), kSha.c_str()), 0);
  log = ::testing::internal::GetCapturedStderr();
  // (The version folder, now without its manifest, is named first.)
  const std::string skip_line = "mods: package folder " + version.string() + " skipped: no manifest.toml\n";
  EXPECT_EQ(log.rfind(skip_line, 0), 0u) << log;
  // The failure line has to start exactly where the skip line ends, so nothing is printed between
  // them.
  EXPECT_EQ(log.find("mods: snes_mod_runtime_initialize_c failed: "), skip_line.size()) << log;
  EXPECT_EQ(std::string(snes_mod_runtime_last_error_c()).rfind("Mods are unavailable: ", 0), 0u);
  EXPECT_FALSE(mod_runtime_instance().active);
  EXPECT_EQ(snes_mod_runtime_launcher_provider_c(), nullptr);
  fs::remove(root / "state.toml");
  // The failure does not stick: with the looping link gone, the same root initialises again.
  EXPECT_EQ(snes_mod_runtime_initialize_c(root.c_str(), kGame.c_str(), kSha.c_str()), 1);
}

TEST_F(ModFlat, CommitRefusalsComeBackInTheLastError) {
  fs::path root = fresh_root("flat_commit");
  ASSERT_EQ(snes_mod_runtime_initialize_c(root.c_str(), kGame.c_str(), kSha.c_str()), 1);
  fs::path rom = root.parent_path() / "rom.sfc";
  // The digest of this text is not kSha, so the commit must refuse the file.
  write_text(rom, "not the target");
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(snes_mod_runtime_commit_c(rom.c_str()), 0);
  // A refusal is an ordinary result and not an exception, so nothing is printed and the message
  // comes without the "Mods are unavailable: " prefix.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_STREQ(snes_mod_runtime_last_error_c(), "The selected ROM does not match this mod catalog target.");
  EXPECT_EQ(snes_mod_runtime_commit_c(nullptr), 1);
  // A commit that succeeds also clears the message of the refused one.
  EXPECT_STREQ(snes_mod_runtime_last_error_c(), "");
}

TEST_F(ModFlat, VramWatchOnlyMarksWhileEnabled) {
  VramWatchSettings &w = vram_watch_settings();
  EXPECT_EQ(w.language, "en");
  EXPECT_EQ(w.mode, "off");
  EXPECT_FALSE(w.enabled);
  // Cleared first, so a mark seen later can only come from the write noted in this test.
  w.dirty = false;
  vram_watch_note_write(0x1234, 0xFFFF);
  EXPECT_FALSE(w.dirty);
  w.enabled = true;
  // Address 0 with value 0 marks as well: the mark does not depend on what is written or where.
  vram_watch_note_write(0, 0);
  EXPECT_TRUE(w.dirty);
  // The settings are held by reference and outlast this test, so the watch is switched off again.
  w.enabled = false;
  EXPECT_EQ(snes_mod_runtime_synthetic_sram_size_c(), 0u);
}

}  // namespace
