// config.ini: values, sections, includes, config.local.ini, messages, the
// default text and writing back.
#include <sys/stat.h>
#include <unistd.h>

#include <SDL.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "base/input_file.h"
#include "host/config.h"
#include "host/keybinds.h"
#include "support/test_support.h"

namespace {

using qmtest::put_text;
using qmtest::text_of;

// Exercises reading and writing of config.ini against the shared g_config record and the key and
// pad binding tables. A fixture gives each test a fresh folder as its working directory, so
// config_load(nullptr) and WriteConfigFile(nullptr) work on a config.ini there. A typical test
// puts a text in that file, loads it and compares the captured warnings and the settings; many
// then change g_config, write it back and compare the file or load it again. That state is global
// and outlives a load, so cases that must not see each other's values reset it first.
std::string golden(const char *name) {
  return text_of(std::string(QM_SOURCE_DIR) + "/tests/host/golden/" + name);
}

class Config : public testing::Test {
 protected:
  // The reset comes first so that settings from an earlier test cannot show through. The old
  // working directory is kept because the relative name config.ini must resolve inside the
  // temporary folder during the test, and TearDown has to go back.
  void SetUp() override {
    config_reset_for_tests();
    dir_ = qmtest::make_temp_dir("host_config");
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    old_cwd_ = cwd;
    ASSERT_EQ(chdir(dir_.c_str()), 0);
  }
  void TearDown() override {
    ASSERT_EQ(chdir(old_cwd_.c_str()), 0);
    config_reset_for_tests();
  }
  // Loads `text` as config.ini and returns what was printed to stderr.
  std::string load(const std::string &text) {
    // The capture spans only the load, so the returned text holds its warnings and nothing from
    // the setup. The state is not reset here: a case that needs defaults must call
    // config_reset_for_tests before it.
    put_text(dir_ + "/config.ini", text);
    testing::internal::CaptureStderr();
    config_load(nullptr);
    return testing::internal::GetCapturedStderr();
  }
  std::string dir_, old_cwd_;
};

TEST_F(Config, DefaultsWithoutAFile) {
  testing::internal::CaptureStderr();
  config_load(nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Warning: Unable to read config file config.ini\n");
  const HostConfig &c = g_config;
  EXPECT_EQ(c.enable_audio, 1);
  EXPECT_EQ(c.audio_freq, 32000);  // the template's
  EXPECT_EQ(c.audio_channels, 2);
  EXPECT_EQ(c.audio_samples, 2048);
  EXPECT_EQ(c.coverage_capture, -1);
  EXPECT_EQ(c.vsync, 1);
  EXPECT_EQ(c.rewind_enabled, 1);
  EXPECT_EQ(c.rewind_depth, 60);
  EXPECT_EQ(c.rewind_interval, 6);
  EXPECT_EQ(c.volume, 100);
  EXPECT_EQ(c.enable_reference_oracle, 1);
  EXPECT_EQ(c.gamepad_deadzone, 3277);
  const uint8_t pads[8] = {1, 1, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(memcmp(c.enable_gamepad, pads, 8), 0);
  EXPECT_EQ(c.source[0], 1);
  EXPECT_EQ(c.source[1], 0);
  EXPECT_EQ(c.window_scale, 3);
  EXPECT_EQ(c.no_sprite_limits, 1);
  EXPECT_EQ(c.new_renderer, 1);
  // Default bindings are in force.
  EXPECT_EQ(keymap_lookup(SDLK_F1, 0), 25);
  // A pad bucket is player * 17 + button, so player 0 and button 11 give bucket 11; eight players
  // together fill 8 * 17 = 136 buckets. The result is a command number.
  EXPECT_EQ(padmap_lookup(0 * 17 + 11, 0), 1);
}

TEST_F(Config, ValueTable) {
  struct Case {
    const char *line;
    bool refused;
  } cases[] = {
      {"[Graphics]\nWindowSize = 640x480", false}, {"[Graphics]\nWindowSize = 640", true},
      {"[Graphics]\nFullscreen = true", true},      {"[General]\nAutosave = yes", true},
      {"[Graphics]\nVSync = maybe", true},          {"[Graphics]\nDisplayAspect = 5:4", true},
      {"[Features]\nAnything = 1", true},           {"[Controller]\nSourceP3 = 3", true},
      {"[Controller]\nSourceP3 = -1", true},        {"[Controller]\nSourceP9 = 1", false},
      {"[Controller]\nSourceP = 1", false},         {"[Controller]\nWhatever = 1", false},
      {"[Controller.Pad1]\nAnything = x", false},   {"[Video]\nUnknownKey = 1", false},
      {"[Rewind]\nUnknownKey = 1", false},          {"[Diagnostics]\nExposeCoverageMod = 2", true},
      {"[Diagnostics]\nOther = 1", true},           {"[Sound]\nEnableAudio = enabled", true},
      {"[GamepadMap]\nEnableGamepad9 = true", true}, {"[GamepadMap]\nEnableGamepad = true", true},
      {"[Netplay]\nNick = x", true},                {"[Graphics]\nNoSuchKey = 1", true},
  };
  for (const Case &c : cases) {
    config_reset_for_tests();
    std::string err = load(c.line);
    // A refusal names the whole line, key and value.
    const std::string written = strchr(c.line, '\n') + 1;
    std::string want = c.refused ? "config.ini:2: Can't parse '" + written + "'\n" : "";
    EXPECT_EQ(err, want) << c.line;
  }
}

TEST_F(Config, NumbersAndTexts) {
  // Numbers outside their range are clamped or replaced by a default, while values of the wrong
  // kind leave the setting alone, so Fullscreen = true and Autosave = yes both stay at 0. Texts
  // are cut to their buffers: the forty-character renderer name keeps 31 characters and the
  // eighty-character player name 63.
  load("[Graphics]\nWindowSize = 640x480\nFullscreen = true\nWindowScale = 300\n"
       "OutputMethod = opengl\nDisplayAspect = steamdeck\nRenderer = "
       "0123456789012345678901234567890123456789\n"
       "[General]\nAutosave = yes\nRunAhead = -2\n"
       "[Sound]\nVolume = -5\nAudioFreq = 70000\nAudioSamples = 65537\n"
       "[Netplay]\nPlayerName = " + std::string(80, 'n') + "\n"
       "[Controller]\nSourceP3 = 2\nRewindGesture = Back+R3\n");
  const HostConfig &c = g_config;
  EXPECT_EQ(c.window_width, 640u);
  EXPECT_EQ(c.window_height, 480u);
  EXPECT_EQ(c.fullscreen, 0);      // "true" is no number: refused
  EXPECT_EQ(c.window_scale, 10);   // 300: the largest scale
  EXPECT_EQ(c.output_method, 2);
  EXPECT_EQ(c.display_aspect, 2);
  EXPECT_EQ(std::string(c.renderer), "0123456789012345678901234567890");
  EXPECT_EQ(c.autosave, 0);
  EXPECT_EQ(c.run_ahead, 0);
  EXPECT_EQ(c.volume, 0);
  EXPECT_EQ(c.audio_freq, 48000);
  // 65537 would turn into 1 if it were cut to 16 bits; it is out of range and the default 2048 is
  // used.
  EXPECT_EQ(c.audio_samples, 2048);
  EXPECT_EQ(strlen(c.player_name), 63u);
  EXPECT_EQ(c.source[2], 2);
  EXPECT_TRUE(config_source_explicit(2));
  EXPECT_FALSE(config_source_explicit(0));
  EXPECT_FALSE(config_source_explicit(8));
  EXPECT_FALSE(config_source_explicit(-1));
  EXPECT_STREQ(c.rewind_gesture, "Back+R3");

  config_reset_for_tests();
  load("[Sound]\nVolume = 250\n[General]\nAutosave = 5\n[Graphics]\nWindowSize = aUtO\n"
       "OutputMethod = sdl-software\n[GamepadMap]\nGamepadDeadzone = 10000\n");
  EXPECT_EQ(g_config.volume, 100);
  EXPECT_EQ(g_config.autosave, 1);
  EXPECT_EQ(g_config.window_width, 0u);
  EXPECT_EQ(g_config.output_method, 1);
  // 10000 lies inside the permitted 0 to 32767, yet it is replaced by the current default 3277,
  // and config_deadzone_migrated reports the swap. Other values in that range, such as 1234 in the
  // round trip test, are kept.
  EXPECT_EQ(g_config.gamepad_deadzone, 3277);
  EXPECT_TRUE(config_deadzone_migrated());
}

TEST_F(Config, BooleansInEveryForm) {
  const char *yes[] = {"1", "true", "TRUE", "yes", "Yes", "on", "ON"};
  const char *no[] = {"0", "false", "False", "no", "NO", "off", "oFF"};
  // The switches checked here start from values that a skipped line would leave visible:
  // FrameBlend is 0 by default and CoverageCapture is -1, so 1 can only come from the file.
  for (const char *v : yes) {
    config_reset_for_tests();
    load(std::string("[Graphics]\nLinearFiltering = ") + v + "\n[Video]\nFrameBlend = " + v +
         "\n[Diagnostics]\nCoverageCapture = " + v + "\n");
    EXPECT_EQ(g_config.linear_filtering, 1) << v;
    EXPECT_EQ(g_config.frame_blend, 1) << v;
    EXPECT_EQ(g_config.coverage_capture, 1) << v;
  }
  // EnableAudio takes the place of FrameBlend in this loop: its default is 1, so a refused "off"
  // would be seen.
  for (const char *v : no) {
    config_reset_for_tests();
    load(std::string("[Graphics]\nLinearFiltering = ") + v + "\n[Sound]\nEnableAudio = " + v +
         "\n[Diagnostics]\nCoverageCapture = " + v + "\n");
    EXPECT_EQ(g_config.linear_filtering, 0) << v;
    EXPECT_EQ(g_config.enable_audio, 0) << v;
    EXPECT_EQ(g_config.coverage_capture, 0) << v;
  }
  // 9 is no vsync value, so a parse that reported success without storing anything would show. 2
  // stands for adaptive and may be given by word or by number; 3 is past the end.
  uint8_t out = 9;
  EXPECT_TRUE(config_parse_vsync("Adaptive", &out));
  EXPECT_EQ(out, 2);
  EXPECT_TRUE(config_parse_vsync("2", &out));
  EXPECT_EQ(out, 2);
  EXPECT_TRUE(config_parse_vsync("off", &out));
  EXPECT_EQ(out, 0);
  EXPECT_FALSE(config_parse_vsync("3", &out));
}

TEST_F(Config, SectionsAndKeysWithoutCase) {
  std::string err = load(
      "[graphics]   # comment after a header\nwindowsize = 320X200\nWINDOWSIZE = 320x200\n"
      "[ Graphics ]\nFullscreen = 1\n[EMULATION]\nrunahead = 3\n[Bogus]\nkey = 1\nno equals\n"
      "[sound]\nvolume 50\n");
  EXPECT_EQ(g_config.window_width, 320u);  // "320X200" has no lower-case 'x': refused
  EXPECT_EQ(g_config.fullscreen, 1);       // blanks inside the brackets are allowed
  EXPECT_EQ(g_config.run_ahead, 3);
  EXPECT_EQ(err,
            "config.ini:2: Can't parse 'windowsize = 320X200'\n"
            "config.ini:8: Invalid .ini section [Bogus]\n"
            "config.ini:12: Expecting 'key=value'\n");
}

TEST_F(Config, LinesBeforeAnyHeaderAndShaderComment) {
  std::string err = load("\n\nVolume = 3\n[Graphics]\nShader = shaders/crt.glslp # the CRT one\n");
  EXPECT_EQ(err, "config.ini:3: Expecting [section]\n");
  ASSERT_NE(g_config.shader, nullptr);
  EXPECT_STREQ(g_config.shader, "shaders/crt.glslp");
  config_reset_for_tests();
  load("[Graphics]\nShader = x.glslp\nShader =\n");
  EXPECT_EQ(g_config.shader, nullptr);
}

TEST_F(Config, IncludesToTheDepthLimitAndOnePast) {
  // config.ini includes inc1.ini, which includes inc2.ini, ... inc<N>.ini.
  auto chain = [&](int n) {
    // The include stands on the first line, before any section header, which is allowed. Since the
    // files put their include above their own Volume line, the deepest file is applied first and
    // the outer ones then overwrite it, ending with Volume = 1 from inc1.ini.
    put_text(dir_ + "/config.ini", "!include inc1.ini\n[Sound]\nAudioFreq = 22050\n");
    for (int i = 1; i <= n; i++) {
      std::string text = "[Sound]\nVolume = " + std::to_string(i) + "\n";
      if (i < n) text = "!include \"inc" + std::to_string(i + 1) + ".ini\"\n" + text;
      put_text(dir_ + "/inc" + std::to_string(i) + ".ini", text);
    }
  };
  chain(11);  // the deepest file sits at depth 11: still read
  testing::internal::CaptureStderr();
  config_load(nullptr);
  // Volume is set in eleven files without a message about repeats, so repeats are only tracked
  // within one file.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(g_config.volume, 1);  // the first file's own line runs last among includes
  EXPECT_EQ(g_config.audio_freq, 22050);

  config_reset_for_tests();
  chain(12);  // inc11 (depth 11) tries to include inc12: refused
  testing::internal::CaptureStderr();
  config_load(nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Warning: Unable to read inc12.ini\n");

  config_reset_for_tests();
  std::string err = load("[Sound]\n!include missing.ini\nVolume = 40\n!Include x\n");
  EXPECT_EQ(err, "Warning: Unable to read missing.ini\nconfig.ini:4: Expecting 'key=value'\n");
  EXPECT_EQ(g_config.volume, 40);  // the including file keeps its section
}

TEST_F(Config, IncludeResolvedBesideTheIncludingFile) {
  ASSERT_EQ(mkdir((dir_ + "/sub").c_str(), 0755), 0);
  put_text(dir_ + "/sub/main.ini", "!include part.ini\n");
  put_text(dir_ + "/sub/part.ini", "[Sound]\nVolume = 33\n");
  testing::internal::CaptureStderr();
  config_load((dir_ + "/sub/main.ini").c_str());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(g_config.volume, 33);
}

TEST_F(Config, LocalFileChangesOnlyTheKeysItNames) {
  // config.ini sets a key of every kind; config.local.ini names one of them
  // and one more.
  put_text(dir_ + "/config.local.ini", "[Sound]\nVolume = 50\n[Graphics]\nFullscreen = 1\n[KeyMap]\nPause = Ctrl+k\n");
  load("[Sound]\nAudioFreq = 44100\nVolume = 20\n[Graphics]\nWindowSize = 800x600\nWindowScale = 3\n"
       "[General]\nRunAhead = 2\n[KeyMap]\nLoad = F5\n");
  testing::internal::CaptureStderr();
  // config_load_over layers a second file on what is already in force. It must neither reset the
  // settings nor bring the template's values back for keys the local file leaves out, or AudioFreq
  // would drop from 44100 to 32000.
  config_load_over("config.local.ini");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(g_config.audio_freq, 44100);   // has a built-in default: config.ini's value stays
  EXPECT_EQ(g_config.run_ahead, 2);
  EXPECT_EQ(g_config.window_width, 800u);  // no built-in default: kept too
  EXPECT_EQ(g_config.window_scale, 3);
  EXPECT_EQ(g_config.volume, 50);          // named: changed
  EXPECT_EQ(g_config.fullscreen, 1);
  // Bindings from both files add up; the Load row stays named.
  EXPECT_EQ(keymap_lookup(SDLK_F5, 0), 25);
  // Naming Load in config.ini replaces the template's keys for that command, so F1 no longer
  // reaches 25; 0 means that no command is bound. The local file names only Pause and must not
  // bring F1 back.
  EXPECT_EQ(keymap_lookup(SDLK_F1, 0), 0);
  EXPECT_EQ(keymap_lookup(SDLK_k, KMOD_LCTRL), 67);  // the local file's binding
}

TEST_F(Config, DefaultTextByteForByte) {
  EXPECT_EQ(std::string(config_default_text()), golden("config_default.ini"));
  // Legacy layout: three lines change.
  config_use_legacy_state_keys();
  std::string legacy = config_default_text();
  std::string want = golden("config_default.ini");
  // Replaces from the match up to the end of its line, so a prefix such as "Load =" is enough to
  // exchange the whole line without knowing its old value. It takes the first match in the text.
  auto swap = [&](const std::string &from, const std::string &to) {
    size_t at = want.find(from);
    ASSERT_NE(at, std::string::npos);
    want.replace(at, want.find('\n', at) - at, to);
  };
  swap("SaveStateMenu = F11", "SaveStateMenu = F7");
  swap("Rewind = F12", "Rewind = F8");
  swap("Load =", "Load = F1,F2,F3,F4,F5,F6,F11,F12,F9,F10");
  EXPECT_EQ(legacy, want);
  config_set_title_default_text("[Graphics]\n");
  EXPECT_STREQ(config_default_text(), "[Graphics]\n");
}

TEST_F(Config, DefaultTextReadsCleanly) {
  std::string err = load(golden("config_default.ini"));
  EXPECT_EQ(err, "");
  EXPECT_EQ(g_config.window_scale, 3);
  EXPECT_EQ(g_config.audio_freq, 32000);
  EXPECT_EQ(keymap_lookup(SDLK_F11, 0), 77);
  EXPECT_EQ(keymap_lookup(SDLK_RETURN, KMOD_LALT), 65);
  EXPECT_EQ(padmap_lookup(0 * 17 + 9, 0), 11);  // L1 is SNES L for player 1
  EXPECT_FALSE(config_volume_keys_migrated());
}

// What a load leaves in force, but the autosave switch and the file's text:
// every setting and every key and pad binding.
struct Loaded {
  std::vector<uint8_t> settings;
  std::vector<int> keys, pads;
  bool explicit_source = false, migrated = false;
};
Loaded loaded() {
  Loaded l;
  HostConfig c;
  // Copies bytes rather than assigning, since the record is later compared as bytes and an
  // assignment need not carry padding over. The lines below then clear what may differ between
  // equal loads: autosave is the key the one-line file sets, and the two pointers would be
  // compared by address.
  memcpy(&c, &g_config, sizeof c);
  c.autosave = 0;
  c.config_text = nullptr;
  c.shader = nullptr;
  l.settings.assign(reinterpret_cast<const uint8_t *>(&c), reinterpret_cast<const uint8_t *>(&c) + sizeof c);
  std::vector<SDL_Keycode> keys = {SDLK_UP, SDLK_DOWN, SDLK_LEFT, SDLK_RIGHT, SDLK_RETURN, SDLK_TAB,
                                   SDLK_RSHIFT, SDLK_KP_PLUS, SDLK_KP_MINUS, SDLK_EQUALS, SDLK_MINUS};
  for (SDL_Keycode k = SDLK_a; k <= SDLK_z; k++) keys.push_back(k);
  for (SDL_Keycode k = SDLK_F1; k <= SDLK_F12; k++) keys.push_back(k);
  for (SDL_Keycode k : keys)
    for (int mod : {0, (int)KMOD_LSHIFT, (int)KMOD_LCTRL, (int)KMOD_LALT}) l.keys.push_back(keymap_lookup(k, uint16_t(mod)));
  for (int bucket = 0; bucket < 136; bucket++) l.pads.push_back(padmap_lookup(bucket, 0));
  for (int p = 0; p < 8; p++) l.explicit_source = l.explicit_source || config_source_explicit(p);
  l.migrated = config_deadzone_migrated() || config_volume_keys_migrated();
  return l;
}

// A key that a hand-written config.ini leaves out takes the value the
// template gives it: a file of one line, no file at all and the template
// itself leave the same settings and bindings in force, with the legacy
// state keys too.
TEST_F(Config, AKeyLeftOutTakesTheTemplatesValue) {
  for (bool legacy : {false, true}) {
    SCOPED_TRACE(legacy ? "legacy state keys" : "the usual keys");
    // The layout is chosen after the reset and before the load, as the load fills the gaps from
    // the template of that layout.
    auto start = [&] {
      config_reset_for_tests();
      if (legacy) config_use_legacy_state_keys();
    };
    start();
    EXPECT_EQ(load(config_default_text()), "");
    const Loaded from_template = loaded();
    start();
    EXPECT_EQ(load("[General]\nAutosave = 1\n"), "");
    // loaded() blanks autosave, so the one key that the file sets is checked here on its own.
    EXPECT_EQ(g_config.autosave, 1);
    const Loaded one_line = loaded();
    start();
    // The file from the load before must go, or config_load would read it instead of falling back
    // to the template.
    std::remove("config.ini");
    testing::internal::CaptureStderr();
    config_load(nullptr);
    testing::internal::GetCapturedStderr();
    const Loaded none = loaded();
    EXPECT_TRUE(one_line.settings == from_template.settings);
    EXPECT_TRUE(none.settings == from_template.settings);
    EXPECT_EQ(one_line.keys, from_template.keys);
    EXPECT_EQ(none.keys, from_template.keys);
    EXPECT_EQ(one_line.pads, from_template.pads);
    EXPECT_EQ(none.pads, from_template.pads);
    EXPECT_EQ(g_config.window_scale, 3);
    EXPECT_EQ(g_config.audio_freq, 32000);
    EXPECT_EQ(g_config.no_sprite_limits, 1);
    EXPECT_EQ(keymap_lookup(SDLK_UP, KMOD_LCTRL), 70);  // WindowBigger, as the template binds it
    EXPECT_EQ(keymap_lookup(legacy ? SDLK_F7 : SDLK_F11, 0), 77);
    // Defaults are no choices of the player's.
    EXPECT_FALSE(one_line.explicit_source || none.explicit_source || one_line.migrated || none.migrated);
  }
  // A key the file names is the file's; a command it names loses the
  // template's keys, and the template's key stays free when another command
  // took it.
  config_reset_for_tests();
  // Naming Pause drops its template key Shift+P, so that lookup gives 0, while F9 and Tab go to
  // the commands the file gives them.
  EXPECT_EQ(load("[Sound]\nAudioFreq = 44100\n[KeyMap]\nPause = F9\nScreenshot = Tab\n"), "");
  EXPECT_EQ(g_config.audio_freq, 44100);
  EXPECT_EQ(g_config.window_scale, 3);
  EXPECT_EQ(keymap_lookup(SDLK_F9, 0), 67);
  EXPECT_EQ(keymap_lookup(SDLK_p, KMOD_LSHIFT), 0);
  EXPECT_EQ(keymap_lookup(SDLK_TAB, 0), 79);
}

TEST_F(Config, WriteWithoutAFile) {
  config_load(nullptr);
  // With no old file there is nothing to preserve, so the sections are appended as missing ones. A
  // missing section is written with a blank line before it, which is why even the first line of
  // the new file is empty.
  WriteConfigFile(nullptr);
  std::string out = text_of(dir_ + "/config.ini");
  EXPECT_EQ(out, golden("config_write_new.ini"));
  EXPECT_EQ(out.rfind("\n[Graphics]\n", 0), 0u);
  // The text goes through config.ini.tmp first; none may be left behind after a good write.
  EXPECT_EQ(access((dir_ + "/config.ini.tmp").c_str(), F_OK), -1);
}

// A commented-out key line stays a comment; the live line is added to the
// section.
TEST_F(Config, WriteKeepsCommentedKeyAndDropsMsu) {
  load("[Graphics]\nWindowScale = 4 # big\n\n[Sound]\n  #  Volume = 50\nMsu1Enabled = 1\n"
       "# Msu1Dir = x\nOther = 2\n[Custom]\nx=1\n");
  // Only live lines are updated: the commented Volume stays and "Volume = 65" joins the other
  // missing keys at the end of [Sound]. The rewritten WindowScale line loses its "# big" remark,
  // both Msu1 lines go, even the commented one, and unknown content such as Other = 2 and [Custom]
  // is kept. Sections the file lacks follow at the end, without [Rewind], because this test does
  // not call config_set_rewind_capable.
  g_config.volume = 65;
  WriteConfigFile(nullptr);
  EXPECT_EQ(text_of(dir_ + "/config.ini"),
            "[Graphics]\nWindowScale = 4\n\nFullscreen = 0\nDisplayAspect = 4:3\n"
            "OutputMethod = SDL\nLinearFiltering = 0\nShader = \nWidescreen = 0\nFrameBlend = 0\n"
            "VSync = 1\nRenderer = auto\n[Sound]\n  #  Volume = 50\nOther = 2\nEnableAudio = 1\n"
            "AudioFreq = 32000\nVolume = 65\n[Custom]\nx=1\n\n[GamepadMap]\nEnableGamepad1 = true\n"
            "EnableGamepad2 = true\nGamepadDeadzone = 3277\n\n[General]\nSkipLauncher = 0\n"
            "RunAhead = 0\n\n[Netplay]\nPlayerName = \n\n[Controller]\nSourceP1 = 1\n"
            "SourceP2 = 0\n");
}

TEST_F(Config, WriteCrlfInputGivesLf) {
  put_text(dir_ + "/config.ini",
      "[Graphics]\r\nWindowScale = 4\r\nShader = a.glslp\r\n[Sound]\r\n# Volume = 50\r\n"
      "[Rewind]\r\nEnabled = 0\r\n");
  config_load(nullptr);
  WriteConfigFile(nullptr);
  std::string out = text_of(dir_ + "/config.ini");
  EXPECT_EQ(out.find('\r'), std::string::npos);
  EXPECT_EQ(out, golden("config_write_crlf.ini"));
  // Not rewind capable: the [Rewind] section is left as it was.
  EXPECT_NE(out.find("[Rewind]\nEnabled = 0\n"), std::string::npos);
}

TEST_F(Config, WriteRewindPlayersAndMigratedKeys) {
  // The player count and the rewind switch steer the writer: three players give EnableGamepad1 to
  // 3 and SourceP1 to 3, and only a rewind capable title gets a [Rewind] section added. SourceP4,
  // already in the file, stays although it lies past the count.
  config_set_players(3);
  config_set_rewind_capable();
  load("[KeyMap]\nVolumeUp = Shift+=\nVolumeDown = Shift+-\n[Controller]\nSourceP4 = 2\n");
  EXPECT_TRUE(config_volume_keys_migrated());
  // The load puts the keypad key in place of Shift+= in the binding table at once, and the writer
  // later makes the same change in the file.
  EXPECT_EQ(keymap_lookup(SDLK_KP_PLUS, 0), 75);
  g_config.window_scale = 5;
  g_config.vsync = 2;
  g_config.display_aspect = 7;
  WriteConfigFile(nullptr);
  std::string out = text_of(dir_ + "/config.ini");
  EXPECT_EQ(out.rfind("[KeyMap]\nVolumeUp = Keypad +\nVolumeDown = Keypad -\n[Controller]\n"
                      "SourceP4 = 2\nSourceP1 = 1\nSourceP2 = 0\nSourceP3 = 0\n",
                      0),
            0u)
      << out;
  EXPECT_NE(out.find("WindowScale = 5\n"), std::string::npos);
  EXPECT_NE(out.find("VSync = adaptive\n"), std::string::npos);
  EXPECT_NE(out.find("DisplayAspect = 4:3\n"), std::string::npos);
  EXPECT_NE(out.find("EnableGamepad3 = false\n"), std::string::npos);
  EXPECT_EQ(out.find("EnableGamepad4"), std::string::npos);
  EXPECT_NE(out.find("\n[Rewind]\nEnabled = 1\nDepth = 60\nInterval = 6\n"), std::string::npos);
}

TEST_F(Config, WindowScaleZeroWritesWhatReadsBackTheSame) {
  load("[Graphics]\nWindowScale = 0\n");
  // 0 is inside the accepted range, so the load stores it as it is, yet the writer puts down 2 for
  // it.
  ASSERT_EQ(g_config.window_scale, 0);
  WriteConfigFile(nullptr);
  EXPECT_NE(text_of(dir_ + "/config.ini").find("WindowScale = 2\n"), std::string::npos);
}

TEST_F(Config, UnwritableTargetKeepsOldFile) {
  ASSERT_EQ(mkdir((dir_ + "/ro").c_str(), 0755), 0);
  put_text(dir_ + "/ro/config.ini", "[Sound]\nVolume = 1\n");
  // A folder in the temporary file's place makes the write fail.
  ASSERT_EQ(mkdir((dir_ + "/ro/config.ini.tmp").c_str(), 0755), 0);
  testing::internal::CaptureStderr();
  // The write goes to the temporary name first, so when that fails the target must not have been
  // touched. The warning names the target and then, in brackets, the temporary file with the
  // reason.
  WriteConfigFile((dir_ + "/ro/config.ini").c_str());
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Warning: unable to write config file " + dir_ + "/ro/config.ini (" + dir_ +
                "/ro/config.ini.tmp: a folder, not a regular file)\n");
  EXPECT_EQ(text_of(dir_ + "/ro/config.ini"), "[Sound]\nVolume = 1\n");
}

// The writer never writes a file its own reader would refuse: a config just
// under the reader's cap that the missing sections would take past it is
// kept as it is, with a message; one that stays under the cap is written
// and reads back.
TEST_F(Config, AWriteThatWouldPassTheReadersCapKeepsTheOldFile) {
  const std::string head = "[Sound]\nVolume = 40\n[Custom]\n";
  // The file is 8 bytes under the cap in the first pass, too little for the missing sections, and
  // 16384 under it in the second, which is enough.
  for (const size_t room : {size_t(8), size_t(16384)}) {
    SCOPED_TRACE(room);
    std::string text = head;
    const std::string line = "# " + std::string(78, 'x') + "\n";
    while (text.size() + line.size() <= kInputTextCap - room) text += line;
    // The filler lines are 81 bytes each, so a last line of y's makes up the exact size. For a
    // room of 8, the 29 bytes of head leave 1048539, which is 12944 whole lines and 75 bytes: 74
    // y's and the newline. All of it sits under the unknown section [Custom], so the reader skips
    // it.
    text += std::string(kInputTextCap - room - text.size() - 1, 'y') + "\n";
    ASSERT_EQ(text.size(), kInputTextCap - room);
    put_text(dir_ + "/config.ini", text);
    config_load(nullptr);
    ASSERT_EQ(g_config.volume, 40);
    // 55 is as long as 40, so the file grows only by the keys and sections that the writer adds.
    g_config.volume = 55;
    testing::internal::CaptureStderr();
    WriteConfigFile(nullptr);
    const std::string err = testing::internal::GetCapturedStderr();
    const std::string out = text_of(dir_ + "/config.ini");
    if (room == 8) {
      EXPECT_EQ(err, "Warning: config file config.ini is not written: it would be larger than 1048576 bytes, which "
                     "is more than it may hold; the file is kept as it is\n");
      EXPECT_EQ(out, text);
    } else {
      EXPECT_EQ(err, "");
      EXPECT_LE(out.size(), kInputTextCap);
      config_load(nullptr);
      EXPECT_EQ(g_config.volume, 55);
    }
    EXPECT_EQ(access((dir_ + "/config.ini.tmp").c_str(), F_OK), -1);
  }
}

// Numbers out of range never wrap: a warning with the file and line, and the
// nearest valid value or the default.
TEST_F(Config, OutOfRangeNumbersWarnWithTheirLine) {
  // Volume, scale, frequency and similar settings go to the nearest end of their range, while
  // AudioSamples, AudioChannels and WindowSize fall back to 2048, 2 and Auto. Some inputs would
  // look valid if cut down: 65600 - 65536 = 64 is a legal sample count. The longest WindowScale
  // does not fit in 64 bits and must still clamp to 10.
  struct Case {
    const char *section;
    const char *line;
    const char *message;  // after "config.ini:2: "
    long want;
    // A function without captures that reads g_config after the load; for window sizes it returns
    // width plus height, so 0 shows that both sides went back to Auto.
    long (*field)();
  } cases[] = {
      {"Graphics", "WindowScale = 999999", "WindowScale = 999999 is out of range (0 to 10); using 10", 10,
       [] { return long(g_config.window_scale); }},
      {"Graphics", "WindowScale = -1", "WindowScale = -1 is out of range (0 to 10); using 0", 0,
       [] { return long(g_config.window_scale); }},
      {"Graphics", "WindowScale = 999999999999999999999999",
       "WindowScale = 999999999999999999999999 is out of range (0 to 10); using 10", 10,
       [] { return long(g_config.window_scale); }},
      {"Graphics", "Fullscreen = 7", "Fullscreen = 7 is out of range (0 to 2); using 2", 2,
       [] { return long(g_config.fullscreen); }},
      {"Graphics", "WindowSize = -5x-5",
       "WindowSize = -5x-5 is out of range (1 to 16384 on each side); using Auto", 0,
       [] { return long(g_config.window_width + g_config.window_height); }},
      {"Graphics", "WindowSize = 99999999999x480",
       "WindowSize = 99999999999x480 is out of range (1 to 16384 on each side); using Auto", 0,
       [] { return long(g_config.window_width + g_config.window_height); }},
      {"Graphics", "WindowSize = 640x0",
       "WindowSize = 640x0 is out of range (1 to 16384 on each side); using Auto", 0,
       [] { return long(g_config.window_width + g_config.window_height); }},
      {"Sound", "AudioSamples = 1",
       "AudioSamples = 1 is out of range (a power of two from 64 to 32768); using 2048", 2048,
       [] { return long(g_config.audio_samples); }},
      {"Sound", "AudioSamples = 1000",
       "AudioSamples = 1000 is out of range (a power of two from 64 to 32768); using 2048", 2048,
       [] { return long(g_config.audio_samples); }},
      {"Sound", "AudioSamples = 65600",
       "AudioSamples = 65600 is out of range (a power of two from 64 to 32768); using 2048", 2048,
       [] { return long(g_config.audio_samples); }},
      {"Sound", "AudioFreq = 0", "AudioFreq = 0 is out of range (11025 to 48000); using 11025", 11025,
       [] { return long(g_config.audio_freq); }},
      {"Sound", "AudioFreq = 70000", "AudioFreq = 70000 is out of range (11025 to 48000); using 48000", 48000,
       [] { return long(g_config.audio_freq); }},
      {"Sound", "AudioChannels = 6", "AudioChannels = 6 is out of range (1 or 2); using 2", 2,
       [] { return long(g_config.audio_channels); }},
      {"Sound", "Volume = 250", "Volume = 250 is out of range (0 to 100); using 100", 100,
       [] { return long(g_config.volume); }},
      {"General", "RunAhead = -2", "RunAhead = -2 is out of range (0 to 4); using 0", 0,
       [] { return long(g_config.run_ahead); }},
      {"General", "RunAhead = 999", "RunAhead = 999 is out of range (0 to 4); using 4", 4,
       [] { return long(g_config.run_ahead); }},
      {"Video", "RunAhead = 5", "RunAhead = 5 is out of range (0 to 4); using 4", 4,
       [] { return long(g_config.run_ahead); }},
      {"General", "RunAhead = 99999999999", "RunAhead = 99999999999 is out of range (0 to 4); using 4", 4,
       [] { return long(g_config.run_ahead); }},
      {"GamepadMap", "GamepadDeadzone = 40000",
       "GamepadDeadzone = 40000 is out of range (0 to 32767); using 32767", 32767,
       [] { return long(g_config.gamepad_deadzone); }},
      {"Rewind", "Depth = 100000", "Depth = 100000 is out of range (4 to 240); using 240", 240,
       [] { return long(g_config.rewind_depth); }},
      {"Rewind", "Interval = 0", "Interval = 0 is out of range (1 to 60); using 1", 1,
       [] { return long(g_config.rewind_interval); }},
  };
  for (const Case &c : cases) {
    config_reset_for_tests();
    std::string err = load(std::string("[") + c.section + "]\n" + c.line + "\n");
    EXPECT_EQ(err, std::string("config.ini:2: ") + c.message + "\n") << c.line;
    EXPECT_EQ(c.field(), c.want) << c.line;
  }
  // In range: silent, and stored as written.
  config_reset_for_tests();
  // Both ends of a range are legal: RunAhead = 4 and WindowScale = 10 are upper ends, Depth = 4
  // and AudioSamples = 64 lower ones.
  std::string err = load("[General]\nRunAhead = 4\nEnableReferenceOracle = 0\n"
                         "[Graphics]\nWindowScale = 10\nWindowSize = 16384x1\nFullscreen = 2\n"
                         "[Sound]\nAudioSamples = 64\nAudioFreq = 48000\nAudioChannels = 1\n"
                         "[Rewind]\nDepth = 4\nInterval = 60\n");
  EXPECT_EQ(err, "");
  EXPECT_EQ(g_config.run_ahead, 4);
  EXPECT_EQ(g_config.enable_reference_oracle, 0);
  EXPECT_EQ(g_config.window_scale, 10);
  EXPECT_EQ(g_config.window_width, 16384u);
  EXPECT_EQ(g_config.audio_samples, 64);
  EXPECT_EQ(g_config.audio_channels, 1);
  // A number with something after it is refused, not read up to the junk.
  config_reset_for_tests();
  err = load("[Graphics]\nWindowScale = 5x\n");
  EXPECT_EQ(err, "config.ini:2: Can't parse 'WindowScale = 5x'\n");
  EXPECT_EQ(g_config.window_scale, 3);  // the template's
}

// Each kind of warning is said for its first five lines of a file, then
// counted, with one line for the count once the file is read; an included
// file counts its own.
TEST_F(Config, RepeatedWarningsAreCountedNotRepeated) {
  std::string big;
  while (big.size() < (1u << 20) - 7) big += "[Nope]\n";
  // Each line is 7 bytes, and the loop stops at the first size of at least 1048569: 149796 lines
  // or 1048572 bytes, still under the reader's cap of 1048576. Five lines are printed and the
  // remaining 149791 appear only in the count.
  const int lines = (int)(big.size() / 7);
  std::string err = load(big);
  std::string want;
  for (int i = 1; i <= 5; i++) want += "config.ini:" + std::to_string(i) + ": Invalid .ini section [Nope]\n";
  want += "config.ini: " + std::to_string(lines - 5) + " more lines with the same warning (invalid section) not shown\n";
  EXPECT_EQ(err, want);

  config_reset_for_tests();
  put_text(dir_ + "/a.ini", "[A]\n[B]\n[C]\n[D]\n[E]\n[F]\n");
  std::string text;
  for (int i = 0; i < 7; i++) text += "Volume = 1\n";
  text += "!include a.ini\n[Graphics]\n";
  for (int i = 0; i < 6; i++) text += "WindowScale = 3x\n";
  err = load(text);
  want.clear();
  for (int i = 1; i <= 5; i++) want += "config.ini:" + std::to_string(i) + ": Expecting [section]\n";
  for (char c = 'A'; c <= 'E'; c++)
    want += "a.ini:" + std::to_string(c - 'A' + 1) + ": Invalid .ini section [" + std::string(1, c) + "]\n";
  want += "a.ini: 1 more line with the same warning (invalid section) not shown\n";
  for (int i = 10; i <= 14; i++) want += "config.ini:" + std::to_string(i) + ": Can't parse 'WindowScale = 3x'\n";
  want += "config.ini: 2 more lines with the same warning (line before any section) not shown\n";
  want += "config.ini: 1 more line with the same warning (value not taken) not shown\n";
  EXPECT_EQ(err, want);
}

TEST_F(Config, FilesIncludedAgainAreSkipped) {
  // Five includes of itself: each is skipped, nothing fans out.
  std::string five;
  // config.ini already counts as read while its own lines are being taken, so even its first line
  // cannot pull it in again.
  for (int i = 0; i < 5; i++) five += "!include config.ini\n";
  std::string err = load(five + "[Sound]\nVolume = 7\n");
  std::string want;
  for (int i = 1; i <= 5; i++)
    want += "config.ini:" + std::to_string(i) + ": Warning: config.ini was already read; this include is skipped\n";
  EXPECT_EQ(err, want);
  EXPECT_EQ(g_config.volume, 7);

  // A loop through another file, and a file named twice beside itself.
  config_reset_for_tests();
  put_text(dir_ + "/a.ini", "!include b.ini\n[Sound]\nVolume = 20\n");
  // b.ini names config.ini as ./config.ini, so files are told apart by more than their spelling;
  // the warning repeats the name as it was written. The loop is cut inside b.ini, and both files
  // still deliver the settings below their includes.
  put_text(dir_ + "/b.ini", "!include a.ini\n!include ./config.ini\n[Graphics]\nFullscreen = 1\n");
  err = load("!include a.ini\n!include b.ini\n[General]\nAutosave = 1\n");
  EXPECT_EQ(err,
            "b.ini:1: Warning: a.ini was already read; this include is skipped\n"
            "b.ini:2: Warning: ./config.ini was already read; this include is skipped\n"
            "config.ini:2: Warning: b.ini was already read; this include is skipped\n");
  EXPECT_EQ(g_config.volume, 20);
  EXPECT_EQ(g_config.fullscreen, 1);
  EXPECT_EQ(g_config.autosave, 1);

  // Each load starts afresh: config.local.ini may include what config.ini did.
  config_reset_for_tests();
  put_text(dir_ + "/shared.ini", "[Sound]\nVolume = 55\n");
  put_text(dir_ + "/config.local.ini", "!include shared.ini\n");
  load("!include shared.ini\n");
  testing::internal::CaptureStderr();
  // Volume is already 55 from the first load, so the empty stderr is the real proof: a list of
  // read files carried over would give a skip warning.
  config_load_over("config.local.ini");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(g_config.volume, 55);
}

TEST_F(Config, WriteKeepsLongLinesWholeAndCommentedKeysAsComments) {
  const std::string long_comment = "# " + std::string(5000, 'c');
  const std::string long_other = "Other = " + std::string(3000, 'v');
  load("[Graphics]\n" + long_comment + "\n# WindowScale = 7\n" + long_other + "\nWindowScale = 4\n");
  // The live line below the long ones is changed in place, from 4 to 6, although the commented key
  // of the same name comes earlier. The long lines must pass through uncut, since they are the
  // user's own text.
  g_config.window_scale = 6;
  WriteConfigFile(nullptr);
  std::string out = text_of(dir_ + "/config.ini");
  EXPECT_EQ(out.rfind("[Graphics]\n" + long_comment + "\n# WindowScale = 7\n" + long_other +
                          "\nWindowScale = 6\n",
                      0),
            0u)
      << out.substr(0, 200);
  // A commented key with no live line: the comment stays, the key is added.
  config_reset_for_tests();
  load("[Graphics]\n# WindowScale = 7\n[Sound]\n");
  g_config.window_scale = 5;
  WriteConfigFile(nullptr);
  out = text_of(dir_ + "/config.ini");
  EXPECT_EQ(out.rfind("[Graphics]\n# WindowScale = 7\nWindowScale = 5\n", 0), 0u) << out;
}

// The reader and the writer take headers by one rule: whatever the reader
// reads under a header, the writer updates there, and a header the reader
// ignores gets no values from the writer. So a value written is the value
// read at the next start, whatever form the header has.
TEST_F(Config, HeaderFormsReadAndWrittenAlike) {
  struct Case {
    const char *header;
    bool read;              // the reader takes the lines under it
    const char *message;    // printed for line 1, "" for none
  } cases[] = {
      {"[Graphics]", true, ""},
      {"[Graphics]  # window", true, ""},
      {"[ Graphics ]", true, ""},
      {"  [graphics]\t", true, ""},
      // '#' starts a comment on every line, as in the written template; ';'
      // is no comment anywhere, and the message says so.
      {"[Graphics] ; window", false,
       "config.ini:1: Malformed .ini section header [Graphics] ; window; the lines under it are ignored "
       "(comments start with '#')\n"},
      {"[Graphics] ; [Sound]", false,
       "config.ini:1: Malformed .ini section header [Graphics] ; [Sound]; the lines under it are ignored "
       "(comments start with '#')\n"},
      {"[Graphics", false, "config.ini:1: Malformed .ini section header [Graphics; the lines under it are ignored\n"},
      {"[Graphics] window", false,
       "config.ini:1: Malformed .ini section header [Graphics] window; the lines under it are ignored\n"},
      {"[]", false, "config.ini:1: Malformed .ini section header []; the lines under it are ignored\n"},
      {"[[Graphics]]", false,
       "config.ini:1: Malformed .ini section header [[Graphics]]; the lines under it are ignored\n"},
      {"[Graph ics]", false, "config.ini:1: Invalid .ini section [Graph ics]\n"},
  };
  // [Graph ics] is well formed but names no section, so it draws the Invalid message; the
  // Malformed one is for headers whose brackets or trailing text do not fit.
  for (const Case &c : cases) {
    config_reset_for_tests();
    const std::string text = std::string(c.header) + "\nWindowScale = 4\nFullscreen = 1\n";
    std::string err = load(text);
    EXPECT_EQ(err, c.message) << c.header;
    EXPECT_EQ(g_config.window_scale, c.read ? 4 : 3) << c.header;
    g_config.window_scale = 7;
    WriteConfigFile(nullptr);
    const std::string written = text_of(dir_ + "/config.ini");
    EXPECT_EQ(written.rfind(std::string(c.header) + "\n", 0), 0u) << written;  // the header stays as it was
    // The reset makes sure that the 7 comes from the written file and not from the value set
    // above.
    config_reset_for_tests();
    load(written);
    // For an ignored header the 7 comes from a new [Graphics] section that the writer appended,
    // while Fullscreen there carries the 0 that was in force.
    EXPECT_EQ(g_config.window_scale, 7) << c.header << "\n" << written;
    EXPECT_EQ(g_config.fullscreen, c.read ? 1 : 0) << c.header << "\n" << written;
    if (c.read) {
      // The search starts at offset 1 to step over a header at the very start; a later match would
      // be a section added beside the one already read.
      EXPECT_EQ(written.find("[Graphics]\n", 1), std::string::npos) << "no second section\n" << written;
    } else {
      // The lines under the ignored header stay as they were.
      EXPECT_EQ(written.rfind(text, 0), 0u) << written;
    }
  }
}

// A key or a section given twice: the reader keeps the last line, the writer
// updates that line, and the reader says so once, with the line numbers.
TEST_F(Config, RepeatedKeysAndSectionsLastOneCounts) {
  std::string err = load("[Graphics]\nWindowScale = 3\nWindowScale = 4\n[Sound]\nVolume = 20\n"
                         "[graphics]\nwindowscale = 5\nFullscreen = 1\n[General]\nRunAhead = 1\n"
                         "[Video]\nRunAhead = 2\n[KeyMap]\nLoad = F1\nLoad = F2\n");
  EXPECT_EQ(g_config.window_scale, 5);
  EXPECT_EQ(g_config.run_ahead, 2);
  EXPECT_EQ(err,
            "config.ini:3: WindowScale is set again (first on line 2); the last line counts\n"
            "config.ini:12: RunAhead is set again (first on line 10); the last line counts\n");
  g_config.window_scale = 6;
  g_config.run_ahead = 3;
  g_config.fullscreen = 2;
  g_config.volume = 40;
  WriteConfigFile(nullptr);
  const std::string written = text_of(dir_ + "/config.ini");
  // Earlier lines stay as the user wrote them; the last one takes the value.
  EXPECT_EQ(written.rfind("[Graphics]\nWindowScale = 3\nWindowScale = 4\n[Sound]\nVolume = 40\n", 0), 0u)
      << written;
  EXPECT_NE(written.find("[graphics]\nwindowscale = 6\nFullscreen = 2\n"), std::string::npos) << written;
  EXPECT_NE(written.find("[General]\nRunAhead = 1\n"), std::string::npos) << written;
  EXPECT_NE(written.find("[Video]\nRunAhead = 3\n"), std::string::npos) << written;
  // Rows the file lacked went to the last [Graphics] section, not the first.
  const size_t second = written.find("[graphics]");
  EXPECT_GT(written.find("DisplayAspect = "), second) << written;
  config_reset_for_tests();
  load(written);
  EXPECT_EQ(g_config.window_scale, 6);
  EXPECT_EQ(g_config.run_ahead, 3);
  EXPECT_EQ(g_config.fullscreen, 2);
  EXPECT_EQ(g_config.volume, 40);
}

// Every setting the writer writes reads back as it was, from no file, from
// the default text and from a file of odd headers and repeats.
TEST_F(Config, RoundTripKeepsEverySetting) {
  // A null entry stands for no file at all and the empty text for a file without lines. The third
  // mixes an ignored header, a broken [Sound header whose Volume = 11 is skipped, a repeated scale
  // and VSync in two sections.
  const char *starts[] = {
      nullptr,
      "",
      "[Graphics] ; display\nWindowScale = 2\nWindowScale = 3\n[ Sound ]\nVolume = 10\n[Sound\nVolume = 11\n"
      "[Video]\nVsync = 0\nRenderer = soft\nLinearFilter = 1\nFrameBlend = 1\n[Graphics]\nVSync = 1\n",
  };
  for (const char *start : starts) {
    config_reset_for_tests();
    // The count of 8 makes the writer put out per-player lines for every slot compared below, and
    // a [Rewind] section is added only for a rewind capable title.
    config_set_players(8);
    config_set_rewind_capable();
    put_text(dir_ + "/config.ini", start ? std::string(start) : std::string(config_default_text()));
    if (!start) unlink((dir_ + "/config.ini").c_str());
    testing::internal::CaptureStderr();
    config_load(nullptr);
    testing::internal::GetCapturedStderr();
    // c is a reference to g_config, so after the second load it shows the values read back; before
    // is a copy taken ahead of the write.
    HostConfig &c = g_config;
    c.window_scale = 5;
    c.fullscreen = 2;
    c.display_aspect = 2;
    c.output_method = 2;
    c.linear_filtering = 1;
    c.widescreen = 1;
    c.enable_audio = 0;
    c.audio_freq = 48000;
    c.skip_launcher = 1;
    c.gamepad_deadzone = 1234;
    snprintf(c.player_name, sizeof c.player_name, "Quill");
    c.frame_blend = 1;
    c.vsync = 2;
    snprintf(c.renderer, sizeof c.renderer, "gl");
    c.run_ahead = 2;
    c.volume = 35;
    for (int p = 0; p < 8; p++) {
      // Neighbouring players get different values, and source runs through 0, 1 and 2, so an index
      // off by one would be noticed.
      c.enable_gamepad[p] = uint8_t(p % 2);
      c.source[p] = p % 3;
    }
    c.rewind_enabled = 0;
    c.rewind_depth = 100;
    c.rewind_interval = 9;
    const HostConfig before = c;
    WriteConfigFile(nullptr);
    // The reset wipes the values set above, so that a setting missing from the file would show its
    // default.
    config_reset_for_tests();
    config_set_players(8);
    config_set_rewind_capable();
    testing::internal::CaptureStderr();
    config_load(nullptr);
    testing::internal::GetCapturedStderr();
    const std::string what = start ? start : "(no file)";
    EXPECT_EQ(c.window_scale, before.window_scale) << what;
    EXPECT_EQ(c.fullscreen, before.fullscreen) << what;
    EXPECT_EQ(c.display_aspect, before.display_aspect) << what;
    EXPECT_EQ(c.output_method, before.output_method) << what;
    EXPECT_EQ(c.linear_filtering, before.linear_filtering) << what;
    EXPECT_EQ(c.widescreen, before.widescreen) << what;
    EXPECT_EQ(c.enable_audio, before.enable_audio) << what;
    EXPECT_EQ(c.audio_freq, before.audio_freq) << what;
    EXPECT_EQ(c.skip_launcher, before.skip_launcher) << what;
    EXPECT_EQ(c.gamepad_deadzone, before.gamepad_deadzone) << what;
    EXPECT_STREQ(c.player_name, before.player_name) << what;
    EXPECT_EQ(c.frame_blend, before.frame_blend) << what;
    EXPECT_EQ(c.vsync, before.vsync) << what;
    EXPECT_STREQ(c.renderer, before.renderer) << what;
    EXPECT_EQ(c.run_ahead, before.run_ahead) << what;
    EXPECT_EQ(c.volume, before.volume) << what;
    for (int p = 0; p < 8; p++) {
      EXPECT_EQ(c.enable_gamepad[p], before.enable_gamepad[p]) << what << " player " << p;
      EXPECT_EQ(c.source[p], before.source[p]) << what << " player " << p;
    }
    EXPECT_EQ(c.rewind_enabled, before.rewind_enabled) << what;
    EXPECT_EQ(c.rewind_depth, before.rewind_depth) << what;
    EXPECT_EQ(c.rewind_interval, before.rewind_interval) << what;
  }
}

TEST_F(Config, GarbageNeverCrashesTheReaders) {
  // A fixed seed gives the same 20000 bytes on every run, so a failure can be repeated.
  std::mt19937 rng(1234);
  std::string junk;
  for (int i = 0; i < 20000; i++) junk += char(rng() & 0xFF);
  // Holds overlong values, lists of empty key names, a run of 100000 opening brackets and a
  // 5000-character include name, and ends inside a line that has no '='.
  std::string long_line = "[Graphics]\nShader = " + std::string(200000, 's') + "\n[KeyMap]\nLoad = " +
                          std::string(50000, ',') + "\n[GamepadMap]\nControls = " +
                          std::string(5000, '+') + "\n" + std::string(100000, '[') +
                          "\n!include " + std::string(5000, 'i') + "\n[Sound]\nVolume";  // truncated
  for (const std::string &text : {junk, long_line, std::string("[KeyMap]\nLoad = \"\n=\n==\n[")}) {
    config_reset_for_tests();
    put_text(dir_ + "/config.ini", text);
    testing::internal::CaptureStderr();
    config_load(nullptr);
    // The writer must cope with the damaged file as its input, and the load after it reads the
    // result. The remaining calls put the separate key map, pad map and keybinds readers through
    // the same kind of text.
    WriteConfigFile(nullptr);
    config_load(nullptr);
    config_reload_key_map(nullptr);
    config_reload_gamepad_map(nullptr);
    keybinds_load((dir_ + "/config.ini").c_str());
    testing::internal::GetCapturedStderr();
  }
  // No value is checked; getting here without a crash is the whole result.
  SUCCEED();
}

}  // namespace
