// The settings model and its glue with HostConfig: config.ini -> model ->
// config.ini round trips, the load and apply rules, the catalogue rows.
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "host/audio_out.h"
#include "host/config.h"
#include "host/desktop_main.h"
#include "host/gamepad.h"
#include "host/launcher_settings.h"
#include "host/romcheck.h"
#include "launcher/launcher.h"
#include "launcher/rebuild/rebuild.h"
#include "mods/mod_fixture.h"
#include "mods/mod_runtime.h"
#include "mods/provider.h"
#include "support/test_support.h"
#include "title/title.h"

namespace {

using qmtest::text_of;

// Placeholder labels. ApplyRules needs a list of four, and since the letters say nothing about a
// ratio, the flags it expects must follow from the index and not from the label text.
const char *const kFourAspects[4] = {"a", "b", "c", "d"};

// Each test works on its own copy of the title descriptor and in its own temporary directory. A
// test can therefore change desc_ freely and use the relative name config.ini without touching
// g_title_descriptor or another test's file.
class Glue : public testing::Test {
 protected:
  void SetUp() override {
    config_reset_for_tests();
    desc_ = g_title_descriptor;
    // The host keeps a pointer into the fixture, so a later change to desc_ is seen by the next
    // load or apply. The pointer must not outlive the fixture, which is why TearDown clears it.
    g_host.descriptor = &desc_;
    dir_ = qmtest::make_temp_dir("launcher_settings");
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    old_cwd_ = cwd;
    ASSERT_EQ(chdir(dir_.c_str()), 0);
  }
  void TearDown() override {
    // The globals are cleared before the chdir check, because a failed ASSERT returns at once and
    // would leave them pointing at a dead fixture or at a test's local catalogue rows.
    g_host.descriptor = nullptr;
    g_host.catalog = nullptr;
    g_host.catalog_count = 0;
    ASSERT_EQ(chdir(old_cwd_.c_str()), 0);
  }
  // Starts the host configuration afresh from the given text, so a test may call it repeatedly
  // without values from an earlier load lingering. The rewind capability is declared between the
  // reset and the load. A failed ASSERT here leaves only this helper, not the calling test.
  void load_text(const std::string &text) {
    ASSERT_TRUE(qmtest::write_file("config.ini", text.data(), text.size()));
    config_reset_for_tests();
    if (desc_.rewind_capable) config_set_rewind_capable();
    config_load("config.ini");
  }
  TitleDescriptor desc_{};
  std::string dir_, old_cwd_;
};

// Every key the host writes back, in the host's own spelling, so that a file
// read, carried through the model unchanged and written again is the same
// byte for byte.
std::string full_config(const char *vsync, const char *deadzone, const char *pads, const char *sources,
                        const char *aspect, const char *shader) {
  // The title's aspect list decides the widescreen flag.
  const std::string widescreen = (!strcmp(aspect, "16:9") || !strcmp(aspect, "16:10")) ? "1" : "0";
  // The order of sections and keys, the blank lines and the spelling all count, because the caller
  // compares the written file with this string byte for byte. pads and sources arrive as whole
  // lines with their own line ends.
  return std::string("[General]\nSkipLauncher = 1\nRunAhead = 2\nAutosave = 1\n\n") +
         "[Graphics]\nWindowScale = 4\nFullscreen = 2\nDisplayAspect = " + aspect +
         "\nOutputMethod = SDL\nLinearFiltering = 1\nShader = " + shader +
         "\nWidescreen = " + widescreen + "\nFrameBlend = 1\nVSync = " + vsync + "\nRenderer = auto\n\n" +
         "[Sound]\nEnableAudio = 1\nAudioFreq = 44100\nVolume = 35\n\n" + "[GamepadMap]\n" + pads +
         "GamepadDeadzone = " + deadzone + "\n\n[Netplay]\nPlayerName = Ana\n\n[Controller]\n" + sources;
}

// Whole percents could not carry these dead zones: 5000 of 32767 is about 15.3 %, and 15 % would
// come back as 4915. The raw value must therefore survive when the player leaves the setting
// alone. The second and third cases also pair an enabled pad with source 1, the keyboard, and
// expect both keys back unchanged.
TEST_F(Glue, EverySettingRoundTripsThroughTheModel) {
  struct Case {
    const char *vsync, *deadzone, *pads, *sources, *aspect, *shader;
  } cases[] = {
      {"1", "3277", "EnableGamepad1 = true\nEnableGamepad2 = false\n", "SourceP1 = 2\nSourceP2 = 0\n", "4:3", ""},
      {"adaptive", "5000", "EnableGamepad1 = true\nEnableGamepad2 = true\n", "SourceP1 = 1\nSourceP2 = 2\n", "16:9",
       "assets/shaders/crt-soft.glslp"},
      {"0", "12345", "EnableGamepad1 = false\nEnableGamepad2 = true\n", "SourceP1 = 0\nSourceP2 = 1\n", "16:10",
       "my.glslp"},
      {"1", "0", "EnableGamepad1 = false\nEnableGamepad2 = false\n", "SourceP1 = 1\nSourceP2 = 0\n", "1:1", ""},
  };
  for (const Case &c : cases) {
    const std::string text = full_config(c.vsync, c.deadzone, c.pads, c.sources, c.aspect, c.shader);
    load_text(text);
    LauncherSettings s;
    LauncherSetup u;
    launcher_settings_load(&s, &u, "config.ini", 0);
    launcher_settings_apply(&s, "config.ini");
    EXPECT_EQ(text_of("config.ini"), text) << "vsync " << c.vsync << " deadzone " << c.deadzone;
  }
}

// Covers values that change form on the way into the model: a window scale of 0 becomes 2,
// "adaptive" becomes mode 3, and 16:10 becomes index 2 of the title's aspect list.
TEST_F(Glue, LoadRules) {
  load_text("[Graphics]\nWindowScale = 0\nVSync = adaptive\nDisplayAspect = 16:10\n[GamepadMap]\nGamepadDeadzone = "
            "3277\nEnableGamepad1 = false\nEnableGamepad2 = true\n");
  LauncherSettings s;
  LauncherSetup u;
  launcher_settings_load(&s, &u, "config.ini", 0);
  EXPECT_EQ(s.window_scale, 2);
  EXPECT_EQ(s.vsync_mode, 3);
  EXPECT_EQ(s.aspect_index, 2);
  // The host has one dead zone for everybody, so the load copies it into all eight player slots as
  // a percentage: 3277 of 32767 is 10.
  for (int p = 0; p < 8; p++) EXPECT_EQ(s.deadzone[p], 10) << p;
  // The text has no SourceP keys, so the sources follow from the pad switches: off for player 1
  // gives 1, on for player 2 gives 2, and player 3 gets 0.
  EXPECT_EQ(s.source[0], 1);  // keyboard without a pad
  EXPECT_EQ(s.source[1], 2);
  EXPECT_EQ(s.source[2], 0);
  EXPECT_STREQ(u.console_caption, "SUPER NINTENDO");
  EXPECT_EQ(u.console_id, nullptr);
  EXPECT_STREQ(u.media_noun, "ROM");
  EXPECT_STREQ(u.title, "Tides of Morrow");
  EXPECT_STREQ(u.region_text, "(ESP)");
  EXPECT_STREQ(u.save_path, "saves/save.srm");
  EXPECT_STREQ(u.config_path, "config.ini");
  EXPECT_STREQ(u.rom_hint, kDefaultRomHint);
  EXPECT_EQ(u.aspect_label_count, 4);
  EXPECT_EQ(u.in_game, 0);
  EXPECT_NE(u.describe_rom, nullptr);
  EXPECT_EQ(u.provider, nullptr);
  // The same structs are loaded again, this time as in-game. The save path set by the first load
  // has to be cleared, not left behind.
  launcher_settings_load(&s, &u, "config.ini", 1);
  EXPECT_EQ(u.save_path, nullptr);
  EXPECT_EQ(u.in_game, 1);
}

TEST_F(Glue, ApplyRules) {
  desc_.player_count = 2;
  load_text("[Graphics]\nVSync = 1\n[GamepadMap]\nEnableGamepad1 = false\nEnableGamepad2 = false\n");
  LauncherSettings s;
  LauncherSetup u;
  launcher_settings_load(&s, &u, "config.ini", 0);

  // Indices 1 and 2 set the widescreen flag and index 3 sets the ignore flag instead. Indices
  // outside the list, 7 and -1, fall back to 0.
  struct AspectCase {
    int index, display, widescreen, ignore;
  } aspects[] = {{0, 0, 0, 0}, {1, 1, 1, 0}, {2, 2, 1, 0}, {3, 3, 0, 1}, {7, 0, 0, 0}, {-1, 0, 0, 0}};
  desc_.aspect_labels = kFourAspects;
  desc_.aspect_label_count = 4;
  for (const AspectCase &a : aspects) {
    // Every case starts from a fresh copy of the loaded model, so just the field under test
    // differs from what was loaded.
    LauncherSettings t = s;
    t.aspect_index = a.index;
    launcher_settings_apply(&t, "config.ini");
    EXPECT_EQ(g_config.display_aspect, a.display) << a.index;
    EXPECT_EQ(g_config.widescreen, a.widescreen) << a.index;
    EXPECT_EQ(g_config.ignore_aspect_ratio, a.ignore) << a.index;
  }

  // Model and host number the modes differently: adaptive is 3 in the model and 2 in the host, and
  // off is 2 against 0. Unknown modes, here 0 and 9, turn vsync on.
  struct VsyncCase {
    int mode, host;
  } vsyncs[] = {{1, 1}, {2, 0}, {3, 2}, {0, 1}, {9, 1}};
  for (const VsyncCase &v : vsyncs) {
    LauncherSettings t = s;
    t.vsync_mode = v.mode;
    launcher_settings_apply(&t, "config.ini");
    EXPECT_EQ(g_config.vsync, v.host) << v.mode;
  }

  // The volume is clamped to 0..100 and the mixer gain follows on a scale of 128: 50 gives 50 *
  // 128 / 100 = 64, and 150 is first cut to 100, which gives 128.
  struct VolumeCase {
    int volume, host, gain;
  } volumes[] = {{150, 100, 128}, {0, 0, 0}, {-5, 0, 0}, {50, 50, 64}};
  for (const VolumeCase &v : volumes) {
    LauncherSettings t = s;
    t.volume = v.volume;
    launcher_settings_apply(&t, "config.ini");
    EXPECT_EQ(g_config.volume, v.host);
    EXPECT_EQ(audio_volume_scale(), v.gain);
  }

  // A dead zone the player changed goes back in raw units.
  LauncherSettings t = s;
  // 20 % of 32767 is 6553.4, and the fraction is dropped.
  t.deadzone[0] = 20;
  launcher_settings_apply(&t, "config.ini");
  EXPECT_EQ(g_config.gamepad_deadzone, 6553);

  // A two-player title never applies players 3 to 8.
  t = s;
  // Each player gets a different pad instance, 10 to 17, so finding 11 in the second pin shows
  // that player 2 received its own pad and not a neighbour's.
  for (int p = 0; p < 8; p++) t.source[p] = 2, t.pad_instance[p] = 10 + p;
  launcher_settings_apply(&t, "config.ini");
  EXPECT_EQ(g_config.source[0], 2);
  EXPECT_EQ(g_config.source[1], 2);
  EXPECT_EQ(pad_pins[1], 11);
  for (int p = 2; p < 8; p++) {
    EXPECT_EQ(g_config.source[p], 0) << p;
    EXPECT_EQ(g_config.enable_gamepad[p], 0) << p;
  }
  // A keyboard source drops the pinned pad.
  t.source[1] = 1;
  // The model still holds instance 11 for player 2; the source alone decides that the pin goes
  // back to 0.
  launcher_settings_apply(&t, "config.ini");
  EXPECT_EQ(pad_pins[1], 0);
  EXPECT_EQ(g_config.enable_gamepad[1], 0);
}

// An unchanged apply must not switch the sound back on; only a change in the model does.
TEST_F(Glue, AudioSwitchOfTheUserIsKept) {
  load_text("[Sound]\nEnableAudio = 0\n");
  LauncherSettings s;
  LauncherSetup u;
  launcher_settings_load(&s, &u, "config.ini", 0);
  EXPECT_EQ(s.enable_audio, 0);
  launcher_settings_apply(&s, "config.ini");
  EXPECT_EQ(g_config.enable_audio, 0);
  s.enable_audio = 1;
  launcher_settings_apply(&s, "config.ini");
  EXPECT_EQ(g_config.enable_audio, 1);
}

TEST_F(Glue, CatalogueRowsAndTheTitlesOwnDump) {
  static const char kSha[] = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";
  // The same digest in capitals, so row 0 matches only if the comparison ignores case.
  static const char kShaUpper[] = "00112233445566778899AABBCCDDEEFF00112233445566778899AABBCCDDEEFF";
  static const char *const kSha1s[] = {"aaaabbbbccccddddeeeeffff0000111122223333"};
  desc_.expected_sha256 = kSha;
  // Row 0 can match by SHA-256 alone and row 1 by SHA-1 alone. Row 2 has a SHA-256 that is too
  // short to match.
  RomCatalogRow rows[3] = {{"upper", kShaUpper, nullptr, "12345678", "n"},
                           {"none", nullptr, "aaaabbbbccccddddeeeeffff0000111122223333", nullptr, nullptr},
                           {"other", "ff", nullptr, nullptr, nullptr}};
  g_host.catalog = rows;
  g_host.catalog_count = 3;
  load_text("[General]\n");
  LauncherSettings s;
  LauncherSetup u;
  launcher_settings_load(&s, &u, "config.ini", 0);
  ASSERT_EQ(u.known_dump_count, 3);
  EXPECT_EQ(u.known_dumps[0].supported, 1);
  EXPECT_STREQ(u.known_dumps[0].crc32_text, "12345678");
  // With a 64-character SHA-256 the SHA-1 list is never consulted.
  desc_.accepted_sha1 = kSha1s;
  desc_.accepted_sha1_count = 1;
  launcher_settings_load(&s, &u, "config.ini", 0);
  EXPECT_EQ(u.known_dumps[1].supported, 0);
  EXPECT_EQ(u.known_dumps[2].supported, 0);
  // Without a SHA-256 the SHA-1 list decides, so the results swap: row 1 is now supported, and row
  // 0, which has no SHA-1, no longer is.
  desc_.expected_sha256 = nullptr;
  launcher_settings_load(&s, &u, "config.ini", 0);
  EXPECT_EQ(u.known_dumps[1].supported, 1);
  EXPECT_EQ(u.known_dumps[0].supported, 0);
  // The first eight digits of an accepted SHA-1 are not enough; the whole digest has to match.
  KnownDump shorter{"x", nullptr, "aaaabbbb", nullptr, 0, nullptr};
  EXPECT_EQ(launcher_catalog_row_is_title(&shorter), 0);
  // No rows: no array.
  g_host.catalog_count = 0;
  // The catalogue pointer is still set here, so the count alone must decide that there are no
  // rows.
  launcher_settings_load(&s, &u, "config.ini", 0);
  EXPECT_EQ(u.known_dumps, nullptr);
  EXPECT_EQ(u.known_dump_count, 0);
  char buf[8] = "x";
  EXPECT_EQ(launcher_pending_relaunch_path(buf, sizeof buf), 0);
}

// A null or empty path means that no target is pending. The query then returns 0 and leaves the
// caller's buffer as it was.
TEST_F(Glue, PendingRelaunchTarget) {
  char buf[16];
  launcher_set_pending_relaunch_path(nullptr);
  std::strcpy(buf, "left");
  EXPECT_EQ(launcher_pending_relaunch_path(buf, sizeof buf), 0);
  EXPECT_STREQ(buf, "left");
  launcher_set_pending_relaunch_path("/opt/game/run");
  // The size includes the terminator: 5 bytes hold "/opt" and 1 byte holds just the empty string.
  // A null buffer or a size below 1 is refused with 0.
  struct Case {
    char *buf;
    int size;
    int result;
    const char *text;
  } cases[] = {
      {nullptr, 16, 0, nullptr},
      {buf, 0, 0, nullptr},
      {buf, -1, 0, nullptr},
      {buf, 16, 1, "/opt/game/run"},
      {buf, 5, 1, "/opt"},  // truncated to the buffer, always terminated
      {buf, 1, 1, ""},
  };
  for (const Case &c : cases) {
    // Refilled before each call, so a refused call shows by "left" still being there.
    std::strcpy(buf, "left");
    EXPECT_EQ(launcher_pending_relaunch_path(c.buf, c.size), c.result) << c.size;
    EXPECT_STREQ(buf, c.text ? c.text : "left") << c.size;
  }
  launcher_set_pending_relaunch_path("");
  EXPECT_EQ(launcher_pending_relaunch_path(buf, sizeof buf), 0);
}

// The rebuild block is filled by the start-up load only, and only when a
// project tree with its code generator is found.
TEST_F(Glue, RebuildBlockAtStartUpOnly) {
  namespace fs = std::filesystem;
  const fs::path project = fs::path(dir_) / "project";
  // The generator script and one bank file are enough for the directory to count as a project.
  modfix::write_text(project / "quillmoor/quillmoor_cli.py", "print('generator')\n");
  modfix::write_text(project / "recomp/bank00.cfg", "bank 0\n");
  setenv("QUILLMOOR_PROJECT_ROOT", project.c_str(), 1);
  load_text("[General]\n");
  LauncherSettings s;
  LauncherSetup u;
  launcher_settings_load(&s, &u, "config.ini", 0);
  EXPECT_EQ(u.generate_hook, codegen_generate);
  EXPECT_EQ(u.generate_available, 1);
  EXPECT_NE(u.rebuild_action_label, nullptr);
  EXPECT_EQ(rebuild_state()->project_available, 1);
  EXPECT_STREQ(rebuild_state()->rebuild_title, desc_.display_name);
  // Loading in-game into the same setup must take back the hook and the label that the start-up
  // load filled in.
  launcher_settings_load(&s, &u, "config.ini", 1);
  EXPECT_EQ(u.generate_hook, nullptr);
  EXPECT_EQ(u.rebuild_action_label, nullptr);
  EXPECT_EQ(u.toolchain_hooks_available, 0);
  // Without a project tree the block stays empty at start-up too.
  unsetenv("QUILLMOOR_PROJECT_ROOT");
  // Both the variable and the tree are removed, since the tree lies below the current directory.
  fs::remove_all(project);
  launcher_settings_load(&s, &u, "config.ini", 0);
  EXPECT_EQ(u.generate_hook, nullptr);
  EXPECT_EQ(u.generate_available, 0);
  // The rebuild state is shared by the whole process, so it is emptied for the tests that follow.
  rebuild_state_reset();
}

// An empty table is enough, because the test compares its address and calls nothing through it.
const ProviderOps kTitleTable{};
const void *title_table() { return &kTitleTable; }
// A title may have the callback and still return no table; the mod runtime's provider is then
// used.
const void *title_without_table() { return nullptr; }

// The setup's provider: the title's own table, else the mod runtime's while
// it is active, through which the packages are listed and switched.
TEST_F(Glue, ProviderOfTheSetup) {
  // The runtime instance is shared between tests, so it is reset first to make sure it is inactive
  // for the check without a provider.
  mod_runtime_reset(mod_runtime_instance());
  load_text("[General]\n");
  LauncherSettings s;
  LauncherSetup u;
  launcher_settings_load(&s, &u, "config.ini", 0);
  EXPECT_EQ(u.provider, nullptr) << "no runtime, no table";

  const auto root = modfix::fresh_root("launcher_provider");
  // The package is installed before init, which has to find it. An empty string from init means
  // success.
  modfix::install(root, "alpha", "1.0.0", modfix::manifest("alpha", "1.0.0", modfix::feature("f")));
  ASSERT_EQ(modfix::init(root), "");
  launcher_settings_load(&s, &u, "config.ini", 1);
  ASSERT_NE(u.provider, nullptr);
  EXPECT_EQ(u.provider, snes_mod_runtime_launcher_provider_c());
  const ProviderOps &ops = *u.provider;
  ASSERT_EQ(ops.package_count(ops.context), 1);
  ProviderPackageInfo info;
  ASSERT_EQ(ops.package_get(ops.context, 0, &info), 1);
  EXPECT_STREQ(info.id, "alpha");
  EXPECT_EQ(info.enabled, 0);
  EXPECT_EQ(ops.enable(ops.context, "alpha", 1), 1);
  // info is the caller's own struct, filled by package_get, so it is fetched again to see the new
  // state.
  ASSERT_EQ(ops.package_get(ops.context, 0, &info), 1);
  EXPECT_EQ(info.enabled, 1);

  desc_.launcher_provider = title_without_table;
  launcher_settings_load(&s, &u, "config.ini", 0);
  EXPECT_EQ(u.provider, snes_mod_runtime_launcher_provider_c());
  // The runtime is still active here, which shows that the title's table takes precedence over it.
  desc_.launcher_provider = title_table;
  launcher_settings_load(&s, &u, "config.ini", 0);
  EXPECT_EQ(u.provider, &kTitleTable);
  mod_runtime_reset(mod_runtime_instance());
}

}  // namespace
