// The real program's launcher window under Xvfb, driven with synthetic X
// input (XTest): the first page with its colours, a preset card chosen with
// the mouse, the ROM chosen through the picker and play pressed with Enter;
// and Escape, which quits with 0 leaving every key it does not edit as it was.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "support/test_support.h"
#include "support/xvfb_session.h"

namespace {

using qmtest::wait_for;
using Screen = qmtest::XShot;

std::string slurp(const std::string &path) { return qmtest::text_of(path); }

constexpr int kW = qmtest::XvfbSession::kWidth, kH = qmtest::XvfbSession::kHeight;

class Session : public qmtest::XvfbSession {
 public:
  void launch(const std::string &dir, std::vector<std::string> env) {
    log = dir + "/run.log";
    env.insert(env.begin(), "QUILLMOOR_NO_LAUNCHER");
    XvfbSession::launch("quillmoor", dir, {}, env, log);
  }
  void press(KeySym sym) { XvfbSession::press({sym}); }
  std::string log;
};

// The launcher panels (#101828) cover much of the screen.
std::string top_colour(Session &s) {
  Screen sc = s.shot();
  std::vector<std::pair<uint32_t, long>> seen;
  for (size_t i = 0; i < sc.px.size(); i += 97) {
    bool f = false;
    for (auto &p : seen)
      if (p.first == sc.px[i]) p.second++, f = true;
    if (!f && seen.size() < 64) seen.push_back({sc.px[i], 1});
  }
  char buf[512] = "";
  for (auto &p : seen)
    if (p.second > 200) std::snprintf(buf + std::strlen(buf), sizeof buf - std::strlen(buf), "%06X:%ld ", p.first, p.second);
  return buf;
}

bool launcher_shown(Session &s) {
  Screen sc = s.shot();
  return !sc.px.empty() && sc.count(0x101828, 3) > 200000;
}

const char kCustomConfig[] =
    "# my own settings\n[General]\nAutosave = 1\nDisableFrameDelay = 1\nSkipLauncher = 0\nRunAhead = 0\n\n"
    "[Graphics]\nFullscreen = 1\nWindowScale = 3\nDisplayAspect = 16:9\nWidescreen = 1\nNoSpriteLimits = 0\n"
    "NewRenderer = 1\nVSync = adaptive\nLinearFiltering = 1\n\n"
    "[Sound]\nEnableAudio = 1\nVolume = 70\nAudioFreq = 44100\nAudioSamples = 1024\n\n"
    "[KeyMap]\nTurbo = q\nReset = Ctrl+t\n\n"
    "[GamepadMap]\nEnableGamepad1 = true\nEnableGamepad2 = false\nGamepadDeadzone = 5000\n"
    "Controls = DpadUp, DpadDown, DpadLeft, DpadRight, Back, Start, A, B, X, Y, Lb, Rb\n";

// Lines the window edits; every other line must survive a run untouched.
bool window_edits(const std::string &line) {
  for (const char *k : {"Fullscreen =", "WindowScale =", "DisplayAspect =", "Widescreen =", "IgnoreAspectRatio =",
                        "LinearFiltering =", "Shader =", "VSync =", "Volume ="})
    if (line.rfind(k, 0) == 0) return true;
  return false;
}

std::vector<std::string> lines_of(const std::string &text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  std::string l;
  while (std::getline(in, l)) out.push_back(l);
  return out;
}

TEST(LauncherWindow, EscapeQuitsAndKeepsTheUsersSettings) {
  Session s;
  if (!s.start()) GTEST_SKIP() << s.skip();
  std::string dir = qmtest::make_temp_dir("launcher_window_quit");
  qmtest::write_file(dir + "/config.ini", kCustomConfig, std::strlen(kCustomConfig));
  auto rom = qmtest::read_file(qmtest::fixture_rom("hello_lorom"));
  qmtest::write_file(dir + "/Tides of Morrow (ESP).sfc", rom.data(), rom.size());
  s.launch(dir, {});
  ASSERT_TRUE(wait_for([&] { return launcher_shown(s); }, 600)) << top_colour(s) << slurp(s.log);
  usleep(500000);
  Screen first = s.shot();
  // The ROM beside the program was found: the green ready line and the
  // orange play button.
  EXPECT_GT(first.count(0x33E073, 12), 200) << "green status text";
  EXPECT_GT(first.count(0xFF7600, 6), 5000) << "orange play button";
  s.press(0xff1b);  // Escape
  int st = 0;
  ASSERT_TRUE(s.ended(&st, 600)) << slurp(s.log);
  ASSERT_TRUE(WIFEXITED(st));
  EXPECT_EQ(WEXITSTATUS(st), 0) << slurp(s.log);
  const std::string out = slurp(s.log);
  EXPECT_NE(out.find("launcher: action=1"), std::string::npos) << out;
  EXPECT_NE(out.find("exit: player quit from the launcher"), std::string::npos) << out;
  const std::string after = slurp(dir + "/config.ini");
  for (const std::string &l : lines_of(kCustomConfig))
    if (!window_edits(l)) EXPECT_NE(("\n" + after + "\n").find("\n" + l + "\n"), std::string::npos) << l << "\n" << after;
  EXPECT_NE(after.find("VSync = adaptive"), std::string::npos) << after;
  EXPECT_NE(after.find("GamepadDeadzone = 5000"), std::string::npos) << after;
  char real[4096];
  ASSERT_NE(realpath((dir + "/Tides of Morrow (ESP).sfc").c_str(), real), nullptr);
  EXPECT_EQ(slurp(dir + "/rom.cfg"), std::string(real) + "\n");
}

TEST(LauncherWindow, MouseChoosesAPresetPickerChoosesTheRomAndEnterPlays) {
  Session s;
  if (!s.start()) GTEST_SKIP() << s.skip();
  std::string dir = qmtest::make_temp_dir("launcher_window_play");
  qmtest::write_file(dir + "/config.ini", kCustomConfig, std::strlen(kCustomConfig));
  mkdir((dir + "/roms").c_str(), 0755);
  mkdir((dir + "/bin").c_str(), 0755);
  const std::string rom_path = dir + "/roms/my game.sfc";
  auto rom = qmtest::read_file(qmtest::fixture_rom("hello_lorom"));
  qmtest::write_file(rom_path, rom.data(), rom.size());
  // The picker: a stand-in for zenity that answers with the ROM.
  const std::string picker = "#!/bin/sh\necho '" + rom_path + "'\n";
  qmtest::write_file(dir + "/bin/zenity", picker.data(), picker.size());
  chmod((dir + "/bin/zenity").c_str(), 0755);
  const char *path = std::getenv("PATH");
  s.launch(dir, {"PATH=" + dir + "/bin:" + (path ? path : "/usr/bin:/bin")});
  ASSERT_TRUE(wait_for([&] { return launcher_shown(s); }, 600)) << top_colour(s) << slurp(s.log);
  usleep(500000);
  Screen first = s.shot();
  // No ROM yet: the blue "SELECCIONAR ROM" button.
  EXPECT_GT(first.count(0x2E66B3, 6), 5000) << "blue select button";
  // The cards not chosen are filled #0F1726; the third of them (left to
  // right) is "Personalizado", the second "Original 1994".
  int row = -1;
  for (int y = 0; y < kH && row < 0; y++) {
    int n = 0;
    for (int x = 0; x < kW; x++) n += first.at(x, y) == 0x0F1726;
    if (n > 300) row = y + 20;
  }
  ASSERT_GE(row, 0) << "no preset cards found";
  std::vector<std::pair<int, int>> runs;
  for (int x = 0; x < kW; x++) {
    if (first.at(x, row) != 0x0F1726) continue;
    if (!runs.empty() && x - runs.back().second <= 8)
      runs.back().second = x;
    else
      runs.push_back({x, x});
  }
  ASSERT_GE(runs.size(), 3u);
  const int card_x = (runs[1].first + runs[1].second) / 2;
  s.click(card_x, row + 20);
  // The chosen card is drawn #14223A.
  EXPECT_TRUE(wait_for([&] { return s.shot().at(card_x, row + 20) == 0x14223A; }, 300));
  s.press(0xff0d);  // Enter: no ROM yet, so the picker, then play
  // The game starts: its saves folder appears.
  ASSERT_TRUE(wait_for([&] {
    struct stat st;
    return stat((dir + "/saves").c_str(), &st) == 0;
  }, 900)) << slurp(s.log);
  usleep(1000000);
  kill(s.program, SIGTERM);
  int st = 0;
  ASSERT_TRUE(s.ended(&st, 600));
  const std::string out = slurp(s.log);
  EXPECT_NE(out.find("launcher: action=0 rom=" + rom_path), std::string::npos) << out;
  // "Original 1994": windowed, 4:3, sharp. The game window is windowed.
  const std::string cfg = slurp(dir + "/config.ini");
  for (const char *l : {"Fullscreen = 0", "DisplayAspect = 4:3", "Widescreen = 0", "LinearFiltering = 0"})
    EXPECT_NE(cfg.find(l), std::string::npos) << l << "\n" << cfg;
  size_t at = out.find("window created: ");
  ASSERT_NE(at, std::string::npos) << out;
  unsigned w = 0, h = 0, flags = 0;
  ASSERT_EQ(std::sscanf(out.c_str() + at, "window created: %ux%u flags=0x%x", &w, &h, &flags), 3);
  EXPECT_EQ(flags & 0x1u, 0u) << "the game window is not fullscreen";
  EXPECT_EQ(slurp(dir + "/rom.cfg"), rom_path + "\n");
}

// Left alone, the window waits for events: over 5 s it uses a small part of
// one core (all its threads together).
TEST(LauncherWindow, AnIdleWindowUsesLittleCpu) {
  Session s;
  if (!s.start(false)) GTEST_SKIP() << s.skip();
  std::string dir = qmtest::make_temp_dir("launcher_window_idle");
  s.launch(dir, {});
  ASSERT_TRUE(wait_for([&] { return launcher_shown(s); }, 600)) << slurp(s.log);
  sleep(1);
  auto cpu_seconds = [&] {
    std::string stat = slurp("/proc/" + std::to_string(s.program) + "/stat");
    size_t at = stat.rfind(')');
    if (at == std::string::npos) return -1.0;
    std::istringstream in(stat.substr(at + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && in >> field; i++) {
      if (i == 14) utime = std::stoull(field);
      if (i == 15) stime = std::stoull(field);
    }
    return double(utime + stime) / double(sysconf(_SC_CLK_TCK));
  };
  const double t0 = cpu_seconds();
  sleep(5);
  const double used = cpu_seconds() - t0;
  ASSERT_GE(t0, 0.0);
  std::fprintf(stderr, "idle launcher: %.2f s of CPU time over 5 s (%.1f%% of one core)\n", used, used / 5 * 100);
  EXPECT_LT(used, 1.0) << "the idle launcher keeps drawing";
  kill(s.program, SIGTERM);
  int st = 0;
  EXPECT_TRUE(s.ended(&st, 600));
}

}  // namespace
