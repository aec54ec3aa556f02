// The modal overlays through the real program in a window under Xvfb, with
// keys typed through the X test extension: while the save-state browser is
// open the guest is frozen (no guest frame is presented and the frame after
// it closes is the next one), the window keeps answering (Escape closes the
// browser, the window's close button ends the program cleanly); and, once
// slot saves write real files, two slots saved with their hotkeys show as
// thumbnails in the browser and choosing one loads exactly its state.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "base/digest.h"
#include "core/cpu_state.h"
#include "snapshots/state_file.h"
#include "support/headless.h"
#include "support/state_seal.h"
#include "support/test_support.h"
#include "support/xvfb_session.h"

namespace {

using qmtest::count_of;
using qmtest::text_of;
using qmtest::wait_for;

// The present log's rows as (frame, crc) pairs.
struct Present {
  unsigned frame;
  std::string crc;
};
std::vector<Present> presents(const std::string &path) {
  std::vector<Present> out;
  std::istringstream in(text_of(path));
  std::string line;
  std::getline(in, line);  // header
  while (std::getline(in, line)) {
    std::vector<std::string> f;
    std::stringstream ss(line);
    for (std::string c; std::getline(ss, c, ',');) f.push_back(c);
    if (f.size() >= 4) out.push_back({(unsigned)std::strtoul(f[1].c_str(), nullptr, 10), f[3]});
  }
  return out;
}

// One Xvfb server with the program in a window on it.
struct Session : qmtest::XvfbSession {
  Window win = 0;
  std::string dir, log;

  bool start_x() {
    if (!start()) return false;
    ignore_x_errors();
    return true;
  }

  void start_game(const std::string &rom, const std::string &tag, std::vector<std::string> flags = {},
                  const std::string &config = "") {
    dir = qmtest::make_temp_dir(tag);
    log = dir + "/run.log";
    if (!config.empty()) qmtest::write_file(dir + "/config.ini", config.data(), config.size());
    flags.push_back(rom);
    launch("quillmoor", dir, flags,
           {"QUILLMOOR_PRESENT_LOG=" + dir + "/presents.csv", "QUILLMOOR_OVERLAY_DUMP=" + dir + "/browser.ppm",
            "QUILLMOOR_STATE_TRACE=" + dir + "/trace.csv"},
           log);
  }

  // The program's window: the largest viewable child of the root, looked
  // for once the main loop runs. The window first shown is destroyed and
  // made again when the renderer starts; a test holding the first one sends
  // its close requests nowhere.
  bool find_window() {
    if (!wait_for([&] { return text_of(log).find("entering main loop") != std::string::npos; }, 300)) return false;
    return (win = XvfbSession::find_window(256 * 224, 200)) != 0;
  }

  void key(KeySym sym) { press({sym}, win); }

  // The window manager's close request, as the title bar's close button sends it.
  void close_window() { XvfbSession::close_window(win); }

  // The close request, repeated every few seconds (on a loaded machine one
  // has gone unanswered), until the program ends; its status, or -1 when it
  // did not end (it is killed then).
  int close_and_finish() {
    int st = -1;
    for (int tries = 0; tries < 5 && st == -1; tries++) {
      close_window();
      if (!ended(&st, 40)) st = -1;
    }
    return st == -1 ? finish(1) : st;
  }

  int finish(int tenths) {
    int st = -1;
    if (program > 0 && !ended(&st, tenths)) {
      kill(program, SIGKILL);
      waitpid(program, &st, 0);
      st = -1;
    }
    program = -1;
    return st;
  }
};

std::string test_rom(const std::string &shared) { return shared + "/testdata/roms/CPUTest/CPU/ADC/CPUADC.sfc"; }

TEST(OverlayWindow, BrowserFreezesTheGuestAndTheWindowKeepsAnswering) {
  QM_REQUIRE_SHARED(shared);
  if (qmtest::read_file(test_rom(shared)).empty()) GTEST_SKIP() << "the CPU test ROM is not available";
  Session s;
  if (!s.start_x()) QM_NO_DISPLAY(s.skip());
  s.start_game(test_rom(shared), "overlay_window");
  const std::string plog = s.dir + "/presents.csv";
  ASSERT_TRUE(s.find_window()) << text_of(s.log);
  ASSERT_TRUE(wait_for([&] { return presents(plog).size() > 60; }, 300)) << text_of(s.log);

  // F11 opens the browser; the guest stops presenting frames.
  s.key(XK_F11);
  ASSERT_TRUE(wait_for([&] { return text_of(s.log).find("save-state browser OPEN") != std::string::npos; }, 200))
      << text_of(s.log);
  ASSERT_TRUE(wait_for([&] { return !qmtest::read_file(s.dir + "/browser.ppm").empty(); }, 200))
      << "the browser was never presented";
  const std::vector<Present> before = presents(plog);
  usleep(1500000);
  const std::vector<Present> during = presents(plog);
  EXPECT_EQ(during.size(), before.size()) << "guest frames were presented while the browser was open";

  // Escape closes it; the next guest frame follows the last one before it.
  s.key(XK_Escape);
  ASSERT_TRUE(wait_for([&] { return text_of(s.log).find("save-state browser CLOSED") != std::string::npos; }, 200))
      << text_of(s.log);
  unsigned pumps = 0;
  const std::string t = text_of(s.log);
  std::sscanf(t.c_str() + t.find("CLOSED after ") + 13, "%u", &pumps);
  EXPECT_GT(pumps, 20u) << "the modal loop should have pumped for the whole time it was open";
  ASSERT_TRUE(wait_for([&] { return presents(plog).size() > during.size() + 5; }, 200));
  const std::vector<Present> after = presents(plog);
  ASSERT_FALSE(during.empty());
  EXPECT_EQ(after[during.size()].frame, during.back().frame + 1);

  // Opened again, the window's close request ends the program cleanly.
  s.key(XK_F11);
  ASSERT_TRUE(wait_for([&] { return count_of(text_of(s.log), "save-state browser OPEN") == 2; }, 200))
      << text_of(s.log);
  const int st = s.close_and_finish();
  ASSERT_TRUE(WIFEXITED(st)) << "the program did not end on the close request\n" << text_of(s.log);
  EXPECT_EQ(WEXITSTATUS(st), 0) << text_of(s.log);
  EXPECT_NE(text_of(s.log).find("exit: SDL_QUIT event"), std::string::npos) << text_of(s.log);
}

// The window's picture as 0xRRGGBB rows, and the rectangle the overlay
// fills in it (everything not black: the browser has no black pixel).
struct Shot {
  int w = 0, h = 0;
  std::vector<uint32_t> p;
  int x0 = 0, y0 = 0, x1 = -1, y1 = -1;
  uint32_t at_canvas(int cx, int cy) const {  // a 512 by 448 canvas point
    const int x = x0 + (int)((cx + 0.5) * (x1 - x0 + 1) / 512.0);
    const int y = y0 + (int)((cy + 0.5) * (y1 - y0 + 1) / 448.0);
    return p[(size_t)y * w + x];
  }
};

bool window_shot(Session &s, Shot *out) {
  qmtest::XShot sc = s.shot(s.win);
  if (sc.px.empty()) return false;
  out->w = sc.w;
  out->h = sc.h;
  const bool lit = sc.lit_bounds(&out->x0, &out->y0, &out->x1, &out->y1);
  out->p = std::move(sc.px);
  return lit && out->x1 > out->x0 && out->y1 > out->y0;
}

// Opens the browser and waits for its n-th opening.
void open_browser(Session &s, size_t n) {
  s.key(XK_F11);
  ASSERT_TRUE(wait_for([&] { return count_of(text_of(s.log), "save-state browser OPEN") == n; }, 200))
      << text_of(s.log);
}
void close_browser(Session &s, size_t n) {
  s.key(XK_Escape);
  ASSERT_TRUE(wait_for([&] { return count_of(text_of(s.log), "save-state browser CLOSED") == n; }, 200))
      << text_of(s.log);
}

TEST(OverlayWindow, SavedSlotsShowTheirThumbnailsAndLoadBack) {
  // A fixture that counts its frames in work RAM: every frame's work RAM is
  // its own, and the frames after a load repeat the ones after the save.
  const std::string rom = qmtest::fixture_rom("input_latency");
  Session s;
  if (!s.start_x()) QM_NO_DISPLAY(s.skip());
  s.start_game(rom, "overlay_slots");
  const std::string plog = s.dir + "/presents.csv";
  ASSERT_TRUE(s.find_window()) << text_of(s.log);
  ASSERT_TRUE(wait_for([&] { return presents(plog).size() > 30; }, 300)) << text_of(s.log);

  // Slot 01 saved from the browser (S is the X button).
  open_browser(s, 1);
  s.key(XK_s);
  const bool saved = wait_for([&] { return qmtest::read_file(s.dir + "/saves/save0.sav").size() > 0; }, 300);
  ASSERT_TRUE(saved) << "no slot file was written";
  ASSERT_TRUE(wait_for([&] { return qmtest::read_file(s.dir + "/saves/save0.sav.thumb").size() == 12 + 57344; }, 300))
      << "no thumbnail beside slot 01";
  close_browser(s, 1);
  const size_t after_first = presents(plog).size();
  ASSERT_TRUE(wait_for([&] { return presents(plog).size() > after_first + 60; }, 300));
  // The guest frame that followed the first save, as presented then.
  const std::vector<Present> run = presents(plog);
  ASSERT_GT(run.size(), after_first);

  // Slot 02 saved a second later.
  open_browser(s, 2);
  s.key(XK_Down);
  s.key(XK_s);
  ASSERT_TRUE(wait_for([&] { return qmtest::read_file(s.dir + "/saves/save1.sav.thumb").size() == 12 + 57344; }, 300))
      << "no thumbnail beside slot 02\n" << text_of(s.log);
  close_browser(s, 2);

  // Reopened: both cards show a picture, the third the empty placeholder.
  open_browser(s, 3);
  s.key(XK_Up);
  // Waited for until the window shows both thumbnails (the browser draws
  // them once it has read the slots), then checked.
  const uint32_t placeholder = 0x242A35;
  Shot shot;
  auto card_differs = [&](int card) {
    int differs = 0;
    for (int y = 60; y < 150; y += 9)
      for (int x = 115; x < 220; x += 9) differs += shot.at_canvas(x, 52 + 112 * card + y - 52) != placeholder;
    return differs;
  };
  wait_for([&] { return window_shot(s, &shot) && card_differs(0) > 50 && card_differs(1) > 50; }, 200);
  ASSERT_TRUE(window_shot(s, &shot));
  for (int card = 0; card < 2; card++) EXPECT_GT(card_differs(card), 50) << "card " << card << " shows no thumbnail";
  EXPECT_EQ(shot.at_canvas(112, 52 + 224 + 10), placeholder) << "the empty slot 03 shows a picture";

  // A (the X key) loads slot 01 and closes the browser, and play goes on.
  const size_t before_load = presents(plog).size();
  s.key(XK_x);
  ASSERT_TRUE(wait_for([&] { return count_of(text_of(s.log), "save-state browser CLOSED") == 3; }, 200))
      << text_of(s.log);
  ASSERT_TRUE(wait_for([&] { return presents(plog).size() > before_load + 30; }, 300));
  const int st = s.close_and_finish();
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << text_of(s.log);

  // Choosing slot 01 loaded exactly its state. Each slot file's work RAM (read
  // back through the state loader) is that of one traced frame, slot 01's
  // before slot 02's; after the load the guest runs on from slot 01's frame:
  // the traced frames (work RAM and registers) repeat the ones that followed
  // it, and not the ones that followed slot 02.
  std::string error;
  ASSERT_TRUE(qmtest::headless_boot_file(rom, {}, &error)) << error;
  qmtest::state_identity_of_rom(rom);
  auto wram_crc = [&](int slot) {
    const std::string path = s.dir + "/saves/save" + std::to_string(slot) + ".sav";
    EXPECT_TRUE(snes_state_load_file(path.c_str())) << path;
    char hex[16];
    std::snprintf(hex, sizeof hex, "%08x", digest_crc32(g_ram, kWramSize));
    return std::string(hex);
  };
  const std::string crc1 = wram_crc(0), crc2 = wram_crc(1);
  ASSERT_NE(crc1, crc2);
  // Trace rows without their frame number: work RAM CRC and registers.
  std::vector<std::string> rows;
  {
    std::istringstream in(text_of(s.dir + "/trace.csv"));
    for (std::string line; std::getline(in, line);)
      if (line.find(',') != std::string::npos) rows.push_back(line.substr(line.find(',') + 1));
  }
  auto first_row = [&](const std::string &crc, size_t from) {
    for (size_t k = from; k < rows.size(); k++)
      if (rows[k].compare(0, crc.size(), crc) == 0) return k;
    return rows.size();
  };
  const size_t saved1 = first_row(crc1, 0), saved2 = first_row(crc2, 0);
  ASSERT_LT(saved1, rows.size()) << "slot 01's work RAM is no traced frame's";
  ASSERT_LT(saved2, rows.size()) << "slot 02's work RAM is no traced frame's";
  ASSERT_LT(saved1, saved2);
  ASSERT_LT(saved2 + 1, rows.size());
  // The first frame after the load: the earliest later row that goes back.
  size_t loaded = rows.size();
  for (size_t k = saved2 + 2; k < rows.size() && loaded == rows.size(); k++)
    if (rows[k] == rows[saved1 + 1] || rows[k] == rows[saved2 + 1]) loaded = k;
  ASSERT_LT(loaded, rows.size()) << "the guest never went back to a saved frame";
  EXPECT_EQ(rows[loaded], rows[saved1 + 1]) << "the load went on from slot 02's frame, not slot 01's";
  const size_t n = std::min<size_t>(20, std::min(rows.size() - loaded, saved2 - saved1));
  for (size_t k = 0; k < n; k++) EXPECT_EQ(rows[loaded + k], rows[saved1 + 1 + k]) << "frame " << k << " after the load";
}

// Paused, the guest presents nothing and the window is only redrawn by the
// browser: it opens, closes and opens again, and answers its keys each time.
TEST(OverlayWindow, TheBrowserReopensWhilePaused) {
  const std::string rom = qmtest::fixture_rom("input_latency");
  struct Case {
    const char *label;
    bool start_paused;  // else paused with the PauseDimmed key while running
    const char *config;
  } cases[] = {{"started paused", true, ""},
               {"paused while running", false, ""},
               {"started paused, OpenGL output", true, "[Graphics]\nOutputMethod = OpenGL\n"},
               {"paused while running, OpenGL output", false, "[Graphics]\nOutputMethod = OpenGL\n"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    Session s;
    if (!s.start_x()) QM_NO_DISPLAY(s.skip());
    std::vector<std::string> flags;
    if (c.start_paused) flags.push_back("--paused");
    s.start_game(rom, "overlay_paused", flags, c.config);
    const std::string plog = s.dir + "/presents.csv";
    ASSERT_TRUE(s.find_window()) << text_of(s.log);
    ASSERT_TRUE(wait_for([&] { return text_of(s.log).find("entering main loop") != std::string::npos; }, 300))
        << text_of(s.log);
    if (!c.start_paused) {
      ASSERT_TRUE(wait_for([&] { return presents(plog).size() > 30; }, 300)) << text_of(s.log);
      s.key(XK_p);
      // Paused once the guest stops presenting for a second.
      size_t last = presents(plog).size();
      int still = 0;
      ASSERT_TRUE(wait_for(
          [&] {
            const size_t n = presents(plog).size();
            still = n == last ? still + 1 : 0;
            last = n;
            return still >= 10;
          },
          600))
          << "the guest never paused";
    }
    const size_t frames = presents(plog).size();
    // Each opening answers its keys: S saves the selected slot (01, then
    // 02, then 03), Down moves on to the next one and Escape closes it.
    for (size_t n = 1; n <= 3; n++) {
      open_browser(s, n);
      s.key(XK_s);
      const std::string slot = s.dir + "/saves/save" + std::to_string(n - 1) + ".sav";
      ASSERT_TRUE(wait_for([&] { return !qmtest::read_file(slot).empty(); }, 300))
          << "opening " << n << " saved nothing\n" << text_of(s.log);
      s.key(XK_Down);
      close_browser(s, n);
    }
    EXPECT_EQ(presents(plog).size(), frames) << "the paused guest ran frames";
    const int st = s.close_and_finish();
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << text_of(s.log);
  }
}

}  // namespace
