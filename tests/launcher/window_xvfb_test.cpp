// The real program's launcher window under Xvfb, driven with synthetic X
// input (XTest): the first page with its colours, a preset card chosen with
// the mouse, the ROM chosen through the picker and play pressed with Enter;
// and Escape, which quits with 0 leaving every key it does not edit as it was.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "support/test_support.h"
#include "support/xvfb_session.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wunused-function"
#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>
#pragma GCC diagnostic pop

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

// The picture has stopped changing: two screenshots a poll apart are equal.
bool settled(Session &s) {
  std::vector<uint32_t> last;
  return wait_for(
      [&] {
        Screen sc = s.shot();
        const bool same = !sc.px.empty() && sc.px == last;
        last = std::move(sc.px);
        return same;
      },
      300);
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
  if (!s.start()) QM_NO_DISPLAY(s.skip());
  std::string dir = qmtest::make_temp_dir("launcher_window_quit");
  qmtest::write_file(dir + "/config.ini", kCustomConfig, std::strlen(kCustomConfig));
  auto rom = qmtest::read_file(qmtest::fixture_rom("hello_lorom"));
  qmtest::write_file(dir + "/Tides of Morrow (ESP).sfc", rom.data(), rom.size());
  s.launch(dir, {});
  ASSERT_TRUE(wait_for([&] { return launcher_shown(s); }, 600)) << top_colour(s) << slurp(s.log);
  ASSERT_TRUE(settled(s)) << "the launcher never stopped changing";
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
    if (!window_edits(l)) {
      EXPECT_NE(("\n" + after + "\n").find("\n" + l + "\n"), std::string::npos) << l << "\n" << after;
    }
  EXPECT_NE(after.find("VSync = adaptive"), std::string::npos) << after;
  EXPECT_NE(after.find("GamepadDeadzone = 5000"), std::string::npos) << after;
  char real[4096];
  ASSERT_NE(realpath((dir + "/Tides of Morrow (ESP).sfc").c_str(), real), nullptr);
  EXPECT_EQ(slurp(dir + "/rom.cfg"), std::string(real) + "\n");
}

TEST(LauncherWindow, MouseChoosesAPresetPickerChoosesTheRomAndEnterPlays) {
  Session s;
  if (!s.start()) QM_NO_DISPLAY(s.skip());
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
  ASSERT_TRUE(settled(s)) << "the launcher never stopped changing";
  Screen first = s.shot();
  // No ROM yet: the blue "SELECCIONAR ROM" button.
  EXPECT_GT(first.count(0x2E66B3, 6), 5000) << "blue select button";
  // The cards not chosen are filled #0F1726; the third of them (left to
  // right) is "Personalizado", the second "Original 1994".
  int row = -1, top = -1;
  for (int y = 0; y < kH && row < 0; y++) {
    int n = 0;
    for (int x = 0; x < kW; x++) n += first.at(x, y) == 0x0F1726;
    if (n > 300) top = y + 4, row = y + 20;
  }
  ASSERT_GE(row, 0) << "no preset cards found";
  // The cards are told apart just below their top edge, above their text
  // (the blanks between the words of a name would split a card).
  std::vector<std::pair<int, int>> runs;
  for (int x = 0; x < kW; x++) {
    if (first.at(x, top) != 0x0F1726) continue;
    if (!runs.empty() && x - runs.back().second <= 8)
      runs.back().second = x;
    else
      runs.push_back({x, x});
  }
  ASSERT_GE(runs.size(), 3u);
  const int card_x = (runs[1].first + runs[1].second) / 2;
  s.click(card_x, row + 20);
  // The chosen card is drawn #14223A.
  EXPECT_TRUE(wait_for([&] { return s.shot().at(card_x, top) == 0x14223A; }, 300));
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

// ---- text that fits, at two screen sizes ----

// Where the window puts its panels on a screen of w x h (the sizes of the
// launcher's layout: s = h / 1080 within 0.8..2.5).
struct Layout {
  float s, banner_w, panel_x1;
};
Layout layout_for(int w, int h) {
  Layout l;
  l.s = std::clamp(float(h) / 1080.0f, 0.8f, 2.5f);
  l.banner_w = std::min(640 * l.s, std::max(380 * l.s, 0.32f * float(w)));
  l.panel_x1 = float(w) - 18 * l.s;
  return l;
}

// Text is drawn in light colours; every background, frame and border of
// the window is dark.
bool text_pixel(uint32_t p) {
  return ((p >> 16) & 0xFF) >= 0x60 || ((p >> 8) & 0xFF) >= 0x60 || (p & 0xFF) >= 0x60;
}

// Light pixels within the rectangle (clipped to the screen).
long text_pixels(const Screen &sc, int x0, int y0, int x1, int y1) {
  long n = 0;
  for (int y = std::max(0, y0); y < std::min(sc.h, y1); y++)
    for (int x = std::max(0, x0); x < std::min(sc.w, x1); x++) n += text_pixel(sc.at(x, y));
  return n;
}

// With QUILLMOOR_TEST_SHOTS naming a folder, the screenshot is kept there
// as a PNG to look at.
void keep_shot(const Screen &sc, const std::string &name) {
  const char *dir = std::getenv("QUILLMOOR_TEST_SHOTS");
  if (!dir || !dir[0] || sc.px.empty()) return;
  std::vector<uint8_t> rgb((size_t)sc.w * sc.h * 3);
  for (size_t i = 0; i < sc.px.size(); i++) {
    rgb[i * 3] = uint8_t(sc.px[i] >> 16), rgb[i * 3 + 1] = uint8_t(sc.px[i] >> 8), rgb[i * 3 + 2] = uint8_t(sc.px[i]);
  }
  stbi_write_png((std::string(dir) + "/" + name + ".png").c_str(), sc.w, sc.h, 3, rgb.data(), sc.w * 3);
}

bool card_fill(uint32_t p) { return p == 0x0F1726 || p == 0x14223A || p == 0x162034; }

// No text beyond the window's right edge, the banner's edge, or a preset
// card: the strips along the banner's and the panel's right edges hold no
// text, and neither do the gaps between the cards and the room beyond the
// last one.
void expect_text_inside(const Screen &sc, const Layout &l, bool cards, const std::string &what) {
  const int s4 = int(4 * l.s + 1);
  EXPECT_EQ(text_pixels(sc, int(l.banner_w) - 6, 0, int(l.banner_w), sc.h), 0) << what << ": the banner's edge";
  // Below the corner triangles of the panel.
  EXPECT_EQ(text_pixels(sc, int(l.panel_x1) - 6, int(20 * l.s), sc.w, sc.h), 0) << what << ": the window's edge";
  if (!cards) return;
  int top = -1;
  for (int y = 0; y < sc.h && top < 0; y++) {
    int n = 0;
    for (int x = int(l.banner_w); x < sc.w; x++) n += card_fill(sc.at(x, y));
    if (n > 300) top = y;
  }
  ASSERT_GE(top, 0) << what << ": no preset cards";
  const int mid = top + int(60 * l.s);
  std::vector<std::pair<int, int>> runs;
  for (int x = int(l.banner_w); x < sc.w; x++) {
    if (!card_fill(sc.at(x, mid))) continue;
    if (!runs.empty() && x - runs.back().second <= 12)
      runs.back().second = x;
    else
      runs.push_back({x, x});
  }
  ASSERT_EQ(runs.size(), 4u) << what << ": four cards";
  const int bottom = top + int(130 * l.s);
  for (size_t i = 0; i < runs.size(); i++) {
    const int gap_x0 = runs[i].second + s4, gap_x1 = i + 1 < runs.size() ? runs[i + 1].first - s4 : sc.w;
    EXPECT_EQ(text_pixels(sc, gap_x0, top, gap_x1, bottom), 0) << what << ": beside card " << i;
  }
}

// The tab underline (#FF7800, 3s high) near the top of the panel: its run.
bool tab_underline(const Screen &sc, const Layout &l, int *y_out, int *x0, int *x1) {
  for (int y = int(40 * l.s); y < sc.h / 2; y++) {
    int run = 0;
    for (int x = int(l.banner_w); x < sc.w; x++) {
      const uint32_t p = sc.at(x, y);
      const uint32_t g = (p >> 8) & 0xFF;
      const bool orange = (p >> 16) >= 0xF0 && g >= 0x70 && g <= 0x80 && (p & 0xFF) < 0x10;
      run = orange ? run + 1 : 0;
      if (run >= 20) {
        int e = x;
        while (e + 1 < sc.w && sc.at(e + 1, y) == p) e++;
        *y_out = y, *x0 = x - 19, *x1 = e;
        return true;
      }
    }
  }
  return false;
}

// The window's own log of its widget boxes (QUILLMOOR_LAUNCHER_BOXES) for
// the page shown: every box lies inside the screen and inside the window
// it belongs to, and the page's widgets end above the footer's note.
struct BoxRect {
  std::string what;
  int window = -1;
  float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};
struct BoxFile {
  std::string page;
  int w = 0, h = 0;
  std::vector<BoxRect> windows, boxes;
};
BoxFile read_boxes(const std::string &path) {
  BoxFile f;
  std::istringstream in(slurp(path));
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream ls(line);
    std::string kind;
    ls >> kind;
    BoxRect r;
    if (kind == "page") {
      ls >> f.page >> f.w >> f.h;
    } else if (kind == "window") {
      ls >> r.what >> r.x0 >> r.y0 >> r.x1 >> r.y1;
      f.windows.push_back(r);
    } else if (kind == "box") {
      ls >> r.window;
      // The name may hold blanks: the four numbers end the line.
      std::string rest, word;
      std::vector<std::string> words;
      while (ls >> word) words.push_back(word);
      if (words.size() < 5) continue;
      for (size_t i = 0; i + 4 < words.size(); i++) r.what += (i ? " " : "") + words[i];
      r.x0 = std::stof(words[words.size() - 4]), r.y0 = std::stof(words[words.size() - 3]);
      r.x1 = std::stof(words[words.size() - 2]), r.y1 = std::stof(words[words.size() - 1]);
      f.boxes.push_back(r);
    }
  }
  return f;
}

void expect_boxes_inside(const std::string &path, const std::string &page, int w, int h, const std::string &what) {
  BoxFile f;
  ASSERT_TRUE(wait_for([&] {
    f = read_boxes(path);
    return f.page == page && f.w == w && f.h == h;
  }, 300)) << what << ": no box log for the page\n" << slurp(path);
  ASSERT_GE(f.windows.size(), 3u) << what;
  ASSERT_GT(f.boxes.size(), 10u) << what;
  const float e = 0.5f;  // rounding of the printed numbers
  int footer_top = -1;
  for (const BoxRect &b : f.boxes)
    if (b.what == "footer note") footer_top = int(b.y0);
  EXPECT_GT(footer_top, 0) << what;
  bool in_page = false;
  for (const BoxRect &b : f.boxes) {
    ASSERT_GE(b.window, 0) << what;
    ASSERT_LT(b.window, (int)f.windows.size()) << what;
    const BoxRect &win = f.windows[b.window];
    const std::string where = what + ": " + b.what + " (" + std::to_string(b.x0) + "," + std::to_string(b.y0) + ")-(" +
                              std::to_string(b.x1) + "," + std::to_string(b.y1) + ") in " + win.what;
    EXPECT_TRUE(b.x0 >= -e && b.y0 >= -e && b.x1 <= w + e && b.y1 <= h + e) << where << ": off the screen";
    EXPECT_TRUE(b.x0 >= win.x0 - e && b.y0 >= win.y0 - e && b.x1 <= win.x1 + e && b.y1 <= win.y1 + e)
        << where << ": outside its window";
    if (b.what == "footer note") in_page = false;
    if (in_page) {
      EXPECT_LE(b.y1, footer_top + e) << where << ": over the footer";
    }
    if (b.what == "tab") in_page = true;
  }
}

void text_fits_at(int w, int h) {
  Session s;
  if (!s.start(true, w, h)) QM_NO_DISPLAY(s.skip());
  const std::string size = std::to_string(w) + "x" + std::to_string(h);
  std::string dir = qmtest::make_temp_dir("launcher_window_fit");
  auto rom = qmtest::read_file(qmtest::fixture_rom("hello_lorom"));
  qmtest::write_file(dir + "/Tides of Morrow (ESP).sfc", rom.data(), rom.size());
  const std::string boxes = dir + "/boxes.txt";
  s.launch(dir, {"QUILLMOOR_LAUNCHER_BOXES=" + boxes});
  const Layout l = layout_for(w, h);
  auto shown = [&] {
    Screen sc = s.shot();
    return !sc.px.empty() && sc.count(0x101828, 3) > long(w) * h / 4;
  };
  ASSERT_TRUE(wait_for(shown, 600)) << slurp(s.log);
  ASSERT_TRUE(settled(s)) << size << ": the launcher never stopped changing";
  const std::string out = slurp(s.log);
  EXPECT_EQ(out.find("no Lato font found"), std::string::npos) << "fonts-lato is not installed:\n" << out;
  Screen play = s.shot();
  keep_shot(play, "launcher_" + size + "_play");
  expect_text_inside(play, l, true, size + " Play");
  expect_boxes_inside(boxes, "play", w, h, size + " Play");
  // The other pages through their tabs, each right of the one underlined.
  const char *const pages[] = {"picture", "controls", "audio"};
  for (const char *page : pages) {
    Screen before = s.shot();
    int y = 0, x0 = 0, x1 = 0;
    ASSERT_TRUE(tab_underline(before, l, &y, &x0, &x1)) << size << " " << page << ": no tab underline";
    s.click(x1 + int(24 * l.s) + int(12 * l.s), y - int(16 * l.s));
    int ny = 0, nx0 = 0, nx1 = 0;
    ASSERT_TRUE(wait_for([&] { return tab_underline(s.shot(), l, &ny, &nx0, &nx1) && nx0 > x1; }, 300))
        << size << " " << page;
    ASSERT_TRUE(settled(s)) << size << " " << page << ": the page never stopped changing";
    Screen sc = s.shot();
    keep_shot(sc, "launcher_" + size + "_" + page);
    expect_text_inside(sc, l, false, size + " " + page);
    expect_boxes_inside(boxes, page, w, h, size + " " + page);
  }
  s.press(0xff1b);  // Escape
  int st = 0;
  EXPECT_TRUE(s.ended(&st, 600)) << slurp(s.log);
}

// Every page's text and widget boxes keep inside the window, from the
// smallest screen the launcher is made for up.
TEST(LauncherWindow, TextAndWidgetsFitTheWindowAt1024x768) { text_fits_at(1024, 768); }
TEST(LauncherWindow, TextFitsItsCardsAndTheWindowAt1280x720) { text_fits_at(1280, 720); }
TEST(LauncherWindow, TextAndWidgetsFitTheWindowAt1280x1024) { text_fits_at(1280, 1024); }
TEST(LauncherWindow, TextFitsItsCardsAndTheWindowAt1920x1080) { text_fits_at(1920, 1080); }

// Left alone, the window waits for events: over 5 s it uses a small part of
// one core (all its threads together), on a 1920 x 1080 screen.
TEST(LauncherWindow, AnIdleWindowUsesLittleCpu) {
  Session s;
  if (!s.start(false, 1920, 1080)) QM_NO_DISPLAY(s.skip());
  std::string dir = qmtest::make_temp_dir("launcher_window_idle");
  s.launch(dir, {});
  ASSERT_TRUE(wait_for([&] { return launcher_shown(s); }, 600)) << slurp(s.log);
  ASSERT_TRUE(settled(s)) << "the launcher never stopped changing";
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

// Without zenity or kdialog "Examinar..." (and Enter without a ROM) cannot
// open a picker: the window and the log say so and how to name the ROM.
TEST(LauncherWindow, NoPickerSaysHowToNameTheRom) {
  Session s;
  if (!s.start()) QM_NO_DISPLAY(s.skip());
  std::string dir = qmtest::make_temp_dir("launcher_window_nopicker");
  mkdir((dir + "/bin").c_str(), 0755);
  s.launch(dir, {"PATH=" + dir + "/bin"});
  ASSERT_TRUE(wait_for([&] { return launcher_shown(s); }, 600)) << slurp(s.log);
  ASSERT_TRUE(settled(s)) << "the launcher never stopped changing";
  const long orange_before = s.shot().count(0xFF8C1A, 40);
  // "Examinar...": the button right of the ROM field (frame #172238).
  Screen first = s.shot();
  int fy = -1, fx1 = -1;
  for (int y = 0; y < first.h && fy < 0; y++) {
    int run = 0;
    for (int x = 0; x < first.w; x++) {
      run = first.at(x, y) == 0x172238 ? run + 1 : 0;
      if (run > 300) fy = y, fx1 = x;
    }
  }
  keep_shot(first, "launcher_no_picker_before");
  ASSERT_GE(fy, 0) << "no ROM field";
  while (fx1 + 1 < first.w && first.at(fx1 + 1, fy) == 0x172238) fx1++;
  s.click(fx1 + 60, fy);
  ASSERT_TRUE(wait_for([&] { return slurp(s.log).find("No file picker is available") != std::string::npos; }, 300))
      << slurp(s.log);
  const std::string out = slurp(s.log);
  EXPECT_NE(out.find("--rom <file>"), std::string::npos) << out;
  EXPECT_NE(out.find("rom.cfg"), std::string::npos) << out;
  // The window shows the note (more orange text than before).
  EXPECT_TRUE(wait_for([&] { return s.shot().count(0xFF8C1A, 40) > orange_before + 300; }, 300));
  Screen note = s.shot();
  keep_shot(note, "launcher_no_picker");
  expect_text_inside(note, layout_for(note.w, note.h), true, "no picker");
  s.press(0xff1b);
  int st = 0;
  EXPECT_TRUE(s.ended(&st, 600)) << slurp(s.log);
  EXPECT_EQ(qmtest::count_of(slurp(s.log), "No file picker is available"), 1u) << "said once";
}

}  // namespace
