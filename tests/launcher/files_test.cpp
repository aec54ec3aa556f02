// The launcher's file helpers: the configuration template, the ROM locator,
// and the window's starting values read from the settings and config.ini.
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "launcher/launcher.h"
#include "support/test_support.h"

namespace {

using qmtest::put_text;
using qmtest::text_of;

bool has_line(const std::string &text, const std::string &line) {
  return ("\n" + text).find("\n" + line + "\n") != std::string::npos;
}

class InDir : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = qmtest::make_temp_dir("launcher_files");
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    old_cwd_ = cwd;
    ASSERT_EQ(mkdir((dir_ + "/work").c_str(), 0755), 0);
    ASSERT_EQ(chdir((dir_ + "/work").c_str()), 0);
  }
  void TearDown() override { ASSERT_EQ(chdir(old_cwd_.c_str()), 0); }
  std::string dir_, old_cwd_;
};

const char kTemplate[] =
    "[General]\nAutosave = 0\nDisableFrameDelay = 0\nSkipLauncher = 0\nRunAhead = 0\n\n"
    "[Graphics]\nDisplayAspect = 16:9\nWidescreen = 1\nIgnoreAspectRatio = 0\nFullscreen = 1\nWindowScale = 3\n"
    "NewRenderer = 0\nLinearFiltering = 1\nShader = \nNoSpriteLimits = 1\nOutputMethod = OpenGL\nFrameBlend = 0\n"
    "VSync = 1\nRenderer = opengl\n\n"
    "[Sound]\nEnableAudio = 1\nVolume = 80\nAudioFreq = 48000\nAudioChannels = 2\nAudioSamples = 2048\n\n"
    "[KeyMap]\nFullscreen = Alt+Return\nTurbo = Tab\nReset = Ctrl+r\nPause = Shift+p\nToggleWidescreen = Alt+w\n"
    "SaveStateMenu = F11\nRewind = F12\n\n"
    "[GamepadMap]\nEnableGamepad1 = true\nEnableGamepad2 = false\n"
    "Controls = DpadUp, DpadDown, DpadLeft, DpadRight, Back, Start, B, A, Y, X, Lb, Rb\n";

TEST_F(InDir, TemplateIsWrittenWholeOnlyWithoutAFile) {
  launcher_write_config("config.ini", 1, 3, 1, 1, 1, 1, 80, nullptr, 0, 1);
  EXPECT_EQ(text_of("config.ini"), kTemplate);
  // An empty path means config.ini too.
  std::remove("config.ini");
  launcher_write_config("", 1, 3, 1, 1, 1, 1, 80, nullptr, 0, 1);
  EXPECT_EQ(text_of("config.ini"), kTemplate);
}

TEST_F(InDir, TemplateValues) {
  struct Case {
    int fullscreen, aspect, filter, vsync;
    const char *shader;
    std::vector<std::string> lines;
  } cases[] = {
      {0, 7, 0, 0, nullptr, {"DisplayAspect = 4:3", "Widescreen = 0", "IgnoreAspectRatio = 0", "VSync = 0"}},
      {0, 3, 0, 1, nullptr, {"DisplayAspect = 1:1", "Widescreen = 0", "IgnoreAspectRatio = 1"}},
      {0, 2, 0, 1, nullptr, {"DisplayAspect = 16:10", "Widescreen = 1"}},
      {0, 1, 2, 1, nullptr, {"LinearFiltering = 0", "Shader = assets/shaders/crt-soft.glslp"}},
      {0, 1, 1, 1, nullptr, {"LinearFiltering = 1", "Shader = "}},
      {0, 1, 0, 1, "mine.glslp", {"LinearFiltering = 0", "Shader = mine.glslp"}},
      {2, 1, 1, 1, nullptr, {"Fullscreen = 2"}},  // the host's mode change, kept
      {5, 1, 1, 1, nullptr, {"Fullscreen = 1"}},
      {0, 1, 1, 2, nullptr, {"VSync = adaptive", "Fullscreen = 0"}},
  };
  for (const Case &c : cases) {
    std::remove("config.ini");
    launcher_write_config("config.ini", c.fullscreen, 3, c.aspect, 0, c.filter, c.vsync, 50, c.shader, 0, 1);
    const std::string text = text_of("config.ini");
    for (const std::string &l : c.lines) EXPECT_TRUE(has_line(text, l)) << l << "\n" << text;
  }
}

TEST_F(InDir, AnExistingFileKeepsEverythingTheWindowDoesNotEdit) {
  const std::string before =
      "# my settings\r\n[General]\r\nAutosave = 1\r\nDisableFrameDelay=1\r\n\r\n[Graphics]\r\n"
      "Fullscreen = 1\r\nRenderer = software\r\nNoSpriteLimits = 0\r\nVSync = adaptive\r\n"
      "[Sound]\r\nAudioFreq = 44100\r\nEnableAudio = 0\r\nVolume = 70\r\n[KeyMap]\r\nTurbo = q\r\n"
      "[GamepadMap]\r\nControls = A, B\r\nEnableGamepad2 = true";
  put_text("config.ini", before);
  launcher_write_config("config.ini", 0, 2, 2, 1, 0, 2, 40, nullptr, 0, 1);
  const std::string after = text_of("config.ini");
  for (const char *kept : {"# my settings\r", "Autosave = 1\r", "DisableFrameDelay=1\r", "Renderer = software\r",
                           "NoSpriteLimits = 0\r", "VSync = adaptive\r", "AudioFreq = 44100\r", "EnableAudio = 0\r",
                           "Turbo = q\r", "Controls = A, B\r", "EnableGamepad2 = true"})
    EXPECT_NE(after.find(kept), std::string::npos) << kept << "\n" << after;
  for (const char *changed : {"Fullscreen = 0", "Volume = 40", "DisplayAspect = 16:10", "WindowScale = 2",
                              "LinearFiltering = 0", "Widescreen = 1"})
    EXPECT_NE(after.find(changed), std::string::npos) << changed << "\n" << after;
  // Keys the template has but the window does not edit are not added.
  EXPECT_EQ(after.find("OutputMethod"), std::string::npos) << after;
  EXPECT_EQ(after.find("AudioSamples"), std::string::npos) << after;
  // Writing the same values again changes nothing.
  launcher_write_config("config.ini", 0, 2, 2, 1, 0, 2, 40, nullptr, 0, 1);
  EXPECT_EQ(text_of("config.ini"), after);
}

TEST_F(InDir, AnUnreadableFileIsNotWritten) {
  ASSERT_EQ(mkdir("config.ini", 0755), 0);  // a folder cannot be read as a file
  launcher_write_config("config.ini", 0, 2, 2, 1, 0, 2, 40, nullptr, 0, 1);
  struct stat st;
  ASSERT_EQ(stat("config.ini", &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
}

// So is a FIFO (never opened blocking); and a file saved with a UTF-8
// byte-order mark keeps it in front, its first section updated in place.
TEST_F(InDir, AFifoIsNotWrittenAndAByteOrderMarkStays) {
  ASSERT_EQ(mkfifo("config.ini", 0644), 0);
  launcher_write_config("config.ini", 0, 2, 2, 1, 0, 2, 40, nullptr, 0, 1);
  struct stat st;
  ASSERT_EQ(stat("config.ini", &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  ASSERT_EQ(unlink("config.ini"), 0);

  put_text("config.ini", "\xEF\xBB\xBF[Graphics]\nFullscreen = 1\n");
  launcher_write_config("config.ini", 0, 2, 2, 1, 0, 2, 40, nullptr, 0, 1);
  const std::string after = text_of("config.ini");
  EXPECT_EQ(after.rfind("\xEF\xBB\xBF[Graphics]\nFullscreen = 0\n", 0), 0u) << after;
  EXPECT_EQ(after.find("[Graphics]", 4), std::string::npos) << after;
}

// The file is written by a fresh temporary file renamed over it: whatever
// stands at "config.ini.tmp" never hangs the write nor sends it elsewhere, and
// a config.ini that is a link to a file is written through to that file.
TEST_F(InDir, WhatStandsAtTheTemporaryNameNeverTakesTheWrite) {
  const std::string outside = dir_ + "/outside.ini";
  struct Case {
    const char *what;
    int (*make)(const std::string &outside);
    bool written;  // the new text reaches config.ini
  } cases[] = {
      {"a FIFO", [](const std::string &) { return mkfifo("config.ini.tmp", 0644); }, false},
      {"a folder", [](const std::string &) { return mkdir("config.ini.tmp", 0755); }, false},
      {"a dangling link", [](const std::string &o) { return symlink(o.c_str(), "config.ini.tmp"); }, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    put_text("config.ini", "[Graphics]\nFullscreen = 1\n");
    ASSERT_EQ(c.make(outside), 0);
    launcher_write_config("config.ini", 0, 2, 2, 1, 0, 2, 40, nullptr, 0, 1);
    const std::string text = text_of("config.ini");
    EXPECT_EQ(has_line(text, "Fullscreen = 0"), c.written) << text;
    EXPECT_EQ(has_line(text, "Fullscreen = 1"), !c.written) << text;
    struct stat st;
    EXPECT_NE(lstat(outside.c_str(), &st), 0) << "written outside the folder";
    EXPECT_EQ(lstat("config.ini", &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    std::remove("config.ini.tmp");
    rmdir("config.ini.tmp");
  }

  // A link the user made on purpose stays, and its file gets the new text.
  ASSERT_EQ(unlink("config.ini"), 0);
  put_text(outside, "[Graphics]\nFullscreen = 1\n");
  ASSERT_EQ(symlink(outside.c_str(), "config.ini"), 0);
  launcher_write_config("config.ini", 0, 2, 2, 1, 0, 2, 40, nullptr, 0, 1);
  struct stat st;
  ASSERT_EQ(lstat("config.ini", &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_TRUE(has_line(text_of(outside), "Fullscreen = 0")) << text_of(outside);
}

TEST_F(InDir, LocatorSearchesTheFoldersAndTheStemVariants) {
  char out[kLauncherPathMax] = "unchanged";
  EXPECT_FALSE(launcher_resolve_rom_path(nullptr, out, sizeof out));
  EXPECT_FALSE(launcher_resolve_rom_path("", out, sizeof out));
  EXPECT_FALSE(launcher_resolve_rom_path("Tides of Morrow (ESP).sfc", out, sizeof out));
  EXPECT_STREQ(out, "unchanged");
  // Only the .smc form, only in the parent folder.
  put_text(dir_ + "/Tides of Morrow (ESP).smc", "rom");
  ASSERT_TRUE(launcher_resolve_rom_path("Tides of Morrow (ESP).sfc", out, sizeof out));
  EXPECT_EQ(std::string(out), dir_ + "/Tides of Morrow (ESP).smc");
  // A name without a dot tries only the plain name.
  put_text(dir_ + "/game.sfc", "rom");
  EXPECT_FALSE(launcher_resolve_rom_path("game", out, sizeof out));
  put_text(dir_ + "/game", "rom");
  ASSERT_TRUE(launcher_resolve_rom_path("game", out, sizeof out));
  EXPECT_EQ(std::string(out), dir_ + "/game");
  // A name with another extension keeps it in the stem.
  put_text(dir_ + "/x.bin.SMC", "rom");
  ASSERT_TRUE(launcher_resolve_rom_path("x.bin", out, sizeof out));
  EXPECT_EQ(std::string(out), dir_ + "/x.bin.SMC");
  // A folder of the ROM's name is passed over for a file further on.
  ASSERT_EQ(mkdir("rom.sfc", 0755), 0);
  put_text(dir_ + "/rom.sfc", "rom");
  ASSERT_TRUE(launcher_resolve_rom_path("rom.sfc", out, sizeof out));
  EXPECT_EQ(std::string(out), dir_ + "/rom.sfc");
  // "roms para recompilar" beside the parent.
  ASSERT_EQ(mkdir((dir_ + "/roms para recompilar").c_str(), 0755), 0);
  put_text(dir_ + "/roms para recompilar/deep.sfc", "rom");
  ASSERT_TRUE(launcher_resolve_rom_path("deep.sfc", out, sizeof out));
  EXPECT_EQ(std::string(out), dir_ + "/roms para recompilar/deep.sfc");
}

TEST_F(InDir, LongPathsAreKeptWhole) {
  // A path far longer than 260 characters, within the system's limit.
  std::string deep = dir_;
  while (deep.size() < 1500) {
    deep += "/" + std::string(120, 'd');
    ASSERT_EQ(mkdir(deep.c_str(), 0755), 0);
  }
  const std::string rom = deep + "/Tides of Morrow (ESP).sfc";
  put_text(rom, "rom");
  char out[kLauncherPathMax];
  ASSERT_TRUE(launcher_resolve_rom_path(rom.c_str(), out, sizeof out));
  EXPECT_EQ(std::string(out), rom);
  EXPECT_EQ(launcher_rom_usable(rom.c_str()), 1);
}

TEST_F(InDir, OnlyARegularReadableFileIsAUsableRom) {
  put_text("a.sfc", "rom");
  EXPECT_EQ(launcher_rom_usable("a.sfc"), 1);
  ASSERT_EQ(mkdir("folder.sfc", 0755), 0);
  EXPECT_EQ(launcher_rom_usable("folder.sfc"), 0);
  EXPECT_EQ(launcher_rom_usable("/dev/null"), 0);
  EXPECT_EQ(launcher_rom_usable("missing.sfc"), 0);
  EXPECT_EQ(launcher_rom_usable(""), 0);
  EXPECT_EQ(launcher_rom_usable(nullptr), 0);
  if (geteuid() != 0) {
    put_text("locked.sfc", "rom");
    chmod("locked.sfc", 0);
    EXPECT_EQ(launcher_rom_usable("locked.sfc"), 0);
  }
}

TEST_F(InDir, WindowStartsFromTheSettingsThenConfigIni) {
  LauncherSettings s{};
  s.window_scale = 0;
  s.aspect_index = -1;
  s.volume = 300;
  LauncherWindowValues v;
  launcher_window_initial_values(&s, "missing.ini", &v);
  EXPECT_EQ(v.scale, 3);
  EXPECT_EQ(v.aspect, 1);
  EXPECT_EQ(v.volume, 100);
  EXPECT_EQ(v.fullscreen, 1);
  EXPECT_EQ(v.widescreen, 1);
  EXPECT_EQ(v.filter, 1);
  EXPECT_EQ(launcher_initial_preset(&v), 0);

  struct Case {
    const char *text;
    int aspect, filter, vsync, preset;
  } cases[] = {
      {"DisplayAspect = 4:3\n", 0, 1, 1, 2},
      {"DisplayAspect = 1:1\n", 3, 1, 1, 3},
      {"DisplayAspect = SteamDeck\n", 2, 1, 1, 1},
      {"LinearFiltering = 1\nShader = assets/shaders/crt-soft.glslp\n", 1, 2, 1, 0},
      {"LinearFiltering = 0\nVSync = adaptive\n", 1, 0, 2, 0},
      {"Widescreen = 0\nDisplayAspect = 16:9\n", 1, 1, 1, 2},
      {"Widescreen = 1\nDisplayAspect = 16:9\nWindowScale = 2\n", 1, 1, 1, 3},
      {"VSync = 0\n", 1, 1, 0, 0},
  };
  for (const Case &c : cases) {
    put_text("c.ini", std::string("[Graphics]\n") + c.text);
    launcher_window_initial_values(nullptr, "c.ini", &v);
    EXPECT_EQ(v.aspect, c.aspect) << c.text;
    EXPECT_EQ(v.filter, c.filter) << c.text;
    EXPECT_EQ(v.vsync, c.vsync) << c.text;
    EXPECT_EQ(launcher_initial_preset(&v), c.preset) << c.text;
  }
}

// The window's values written into a file read back the same, whatever the
// file held before: the CRT shader before LinearFiltering, the host's
// fullscreen mode 2, a key given twice, values outside their section, and
// odd header forms.
TEST_F(InDir, WrittenValuesReadBackTheSame) {
  struct Case {
    const char *before;
    int fullscreen, scale, aspect, filter, vsync, volume;
  } cases[] = {
      {"[Graphics]\nShader = assets/shaders/crt-soft.glslp\n", 1, 3, 2, 2, 1, 70},
      {"[Graphics]\nShader = assets/shaders/crt-soft.glslp\nLinearFiltering = 1\n", 0, 3, 2, 0, 1, 70},
      {"[Graphics]\nFullscreen = 2\n", 2, 3, 1, 1, 1, 100},
      {"[Graphics]\nVSync = 1\nVSync = 0\n[Sound]\nVolume = 3\nVolume = 4\n", 1, 4, 0, 1, 2, 55},
      {"[KeyMap]\nFullscreen = 1\n[Graphics] ; display\nWindowScale = 6\n", 0, 2, 3, 0, 0, 10},
      {"[Graphics\nWindowScale = 6\n[ Sound ]\nVolume = 9\n", 1, 5, 1, 1, 1, 20},
      // A value the host cannot read (a carriage return after the '=') is
      // not taken as already right, nor is a key with one before it.
      {"[Graphics]\nWidescreen = 0\nWidescreen =\r 1\n", 1, 3, 1, 1, 1, 100},
      {"[Graphics]\nWidescreen = 0\n\rWidescreen = 1\n", 1, 3, 1, 1, 1, 100},
      // A comment after a value is not part of it.
      {"[Graphics]\nWidescreen = 1 # wide\nVSync = 0 # off\n", 1, 3, 0, 1, 0, 100},
  };
  for (const Case &c : cases) {
    put_text("c.ini", c.before);
    launcher_write_config("c.ini", c.fullscreen, c.scale, c.aspect, 1, c.filter, c.vsync, c.volume, nullptr, 0, 1);
    LauncherWindowValues v;
    launcher_window_initial_values(nullptr, "c.ini", &v);
    const std::string what = std::string(c.before) + "->\n" + text_of("c.ini");
    EXPECT_EQ(v.fullscreen, c.fullscreen) << what;
    EXPECT_EQ(v.scale, c.scale) << what;
    EXPECT_EQ(v.aspect, c.aspect) << what;
    EXPECT_EQ(v.filter, c.filter) << what;
    EXPECT_EQ(v.vsync, c.vsync) << what;
    EXPECT_EQ(v.volume, c.volume) << what;
    EXPECT_EQ(v.widescreen, c.aspect == 1 || c.aspect == 2) << what;
  }
  // Indented key lines and keys in any case count, as for the host.
  put_text("c.ini", "[Graphics]\n  WindowScale = 6\n\tfullscreen=0 # off\n[Sound]\n VOLUME = 30\n");
  LauncherWindowValues indented;
  launcher_window_initial_values(nullptr, "c.ini", &indented);
  EXPECT_EQ(indented.scale, 6);
  EXPECT_EQ(indented.fullscreen, 0);
  EXPECT_EQ(indented.volume, 30);
  // A shader named only in a comment is no CRT filter.
  put_text("c.ini", "[Graphics]\n# Shader = assets/shaders/crt-soft.glslp\nLinearFiltering = 0\n");
  LauncherWindowValues v;
  launcher_window_initial_values(nullptr, "c.ini", &v);
  EXPECT_EQ(v.filter, 0);
}

// The ROM picker goes through zenity or kdialog with the launcher's own
// Spanish title and filter captions; a cancelled dialog leaves the buffer.
TEST_F(InDir, PickerShowsTheLaunchersCaptions) {
  struct Case {
    const char *tool;
    const char *args;
  } cases[] = {
      {"zenity",
       "--file-selection\n--title\nSelecciona la ROM de Super Nintendo (.sfc, .smc)\n"
       "--file-filter=ROMs de Super Nintendo (*.sfc;*.smc) | *.sfc *.smc\n"
       "--file-filter=Todos los archivos (*.*) | *\n"},
      {"kdialog",
       "--title\nSelecciona la ROM de Super Nintendo (.sfc, .smc)\n--getopenfilename\n.\n"
       "ROMs de Super Nintendo (*.sfc *.smc)|Todos los archivos (*)\n"},
  };
  qmtest::EnvKeep keep_path("PATH"), keep_display("DISPLAY"), keep_answer("PICK_ANSWER");
  // A display is there, whatever the run's own video settings say.
  qmtest::EnvKeep keep_driver("SDL_VIDEODRIVER"), keep_wayland("WAYLAND_DISPLAY");
  unsetenv("SDL_VIDEODRIVER");
  unsetenv("WAYLAND_DISPLAY");
  setenv("DISPLAY", ":99", 1);
  for (const Case &c : cases) {
    const std::string bin = dir_ + "/bin_" + c.tool;
    ASSERT_EQ(mkdir(bin.c_str(), 0755), 0);
    const std::string args_out = dir_ + "/args_" + c.tool;
    put_text(bin + "/" + c.tool, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + args_out +
                                "'\n[ -n \"$PICK_ANSWER\" ] || exit 1\necho \"$PICK_ANSWER\"\n");
    chmod((bin + "/" + c.tool).c_str(), 0755);
    setenv("PATH", (bin + ":/usr/bin:/bin").c_str(), 1);
    setenv("PICK_ANSWER", "/roms/my game.sfc", 1);
    char buf[64] = "before";
    EXPECT_TRUE(launcher_pick_rom_file(nullptr, buf, sizeof buf)) << c.tool;
    EXPECT_STREQ(buf, "/roms/my game.sfc");
    EXPECT_EQ(text_of(args_out), c.args);
    unsetenv("PICK_ANSWER");
    std::strcpy(buf, "before");
    EXPECT_FALSE(launcher_pick_rom_file(nullptr, buf, sizeof buf)) << c.tool;
    EXPECT_STREQ(buf, "before");
  }
}

TEST(LauncherTables, RomCandidates) {
  const char *const *c = launcher_rom_candidates("Tides of Morrow");
  ASSERT_NE(c[0], nullptr);
  EXPECT_STREQ(c[0], "Tides of Morrow (ESP).sfc");
  int n = 0;
  while (c[n]) n++;
  EXPECT_STREQ(c[n - 2], "rom.sfc");
  EXPECT_STREQ(c[n - 1], "rom.smc");
  c = launcher_rom_candidates("Something Else");
  EXPECT_STREQ(c[0], "rom.sfc");
  EXPECT_STREQ(c[1], "rom.smc");
  EXPECT_EQ(c[2], nullptr);
}

// The hint names the files the search takes, and every name it gives, in
// either extension, is found in the game's folder; another name is not.
TEST(LauncherTables, RomHintNamesWhatTheSearchFinds) {
  char hint[512];
  launcher_rom_hint("Tides of Morrow", nullptr, hint, sizeof hint);
  EXPECT_STREQ(hint,
               "Aviso: Copia tu ROM en la carpeta del juego con uno de estos nombres: Tides of Morrow (ESP).sfc, "
               "Tides of Morrow.sfc, Marea.sfc o rom.sfc (también .smc), o pulsa Examinar.");
  launcher_rom_hint("Something Else", nullptr, hint, sizeof hint);
  EXPECT_STREQ(hint, "Aviso: Copia tu ROM en la carpeta del juego con el nombre rom.sfc (también .smc), o pulsa "
                     "Examinar.");
  // The game's folder by its path (run from the data folder, it is not where
  // the command was typed), even a long one: the names still follow.
  launcher_rom_hint("Something Else", "/home/ana/.local/share/quillmoor", hint, sizeof hint);
  EXPECT_STREQ(hint, "Aviso: Copia tu ROM en la carpeta del juego (/home/ana/.local/share/quillmoor) con el nombre "
                     "rom.sfc (también .smc), o pulsa Examinar.");
  const std::string deep = "/" + std::string(1000, 'd');
  char long_hint[1600];
  launcher_rom_hint("Tides of Morrow", deep.c_str(), long_hint, sizeof long_hint);
  EXPECT_NE(std::string(long_hint).find("(" + deep + ") con uno de estos nombres: Tides of Morrow (ESP).sfc"),
            std::string::npos);
  EXPECT_NE(std::string(long_hint).find("o pulsa Examinar."), std::string::npos);

  const std::string dir = qmtest::make_temp_dir("launcher_hint");
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(chdir(dir.c_str()), 0);
  struct Back {
    const char *to;
    ~Back() { EXPECT_EQ(chdir(to), 0); }
  } back{cwd};
  // Whether the window's search (the candidates in turn) finds a ROM.
  auto found = [] {
    char out[kLauncherPathMax];
    for (const char *const *c = launcher_rom_candidates("Tides of Morrow"); *c; c++)
      if (launcher_resolve_rom_path(*c, out, sizeof out)) return true;
    return false;
  };
  ASSERT_FALSE(found());
  qmtest::put_text("mygame.sfc", "rom");
  EXPECT_FALSE(found()) << "a name the hint does not give";
  launcher_rom_hint("Tides of Morrow", nullptr, hint, sizeof hint);
  const std::string text = hint;
  for (const char *name : {"Tides of Morrow (ESP)", "Tides of Morrow", "Marea", "rom"})
    for (const char *ext : {".sfc", ".smc"}) {
      const std::string file = std::string(name) + ext;
      SCOPED_TRACE(file);
      EXPECT_NE(text.find(std::string(name) + ".sfc"), std::string::npos);
      qmtest::put_text(file, "rom");
      EXPECT_TRUE(found());
      std::remove(file.c_str());
    }
}

}  // namespace
