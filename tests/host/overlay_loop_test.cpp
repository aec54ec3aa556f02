// The modal overlays' host side: the composed picture (the last frame at
// twice its size, the browser fitted, the filmstrip along the bottom), the
// presenter's one-shot dump through the active video output (also with the
// rewind ring's own filmstrip open), and the event
// pump (quit, the browser's keys, bound pad keys pressed and released, also
// within one drain).
#include <SDL.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "host/commands.h"
#include "host/config.h"
#include "host/host_switches.h"
#include "host/keybinds.h"
#include "host/overlay_loop.h"
#include "host/video.h"
#include "snapshots/osd.h"
#include "snapshots/rewind.h"
#include "snapshots/state_browser.h"
#include "support/headless.h"
#include "support/nonregular_files.h"
#include "support/test_support.h"
#include "snapshots/snapshot_switches.h"

namespace {

TEST(OverlayCompose, OutputIsTwiceTheLastFrame) {
  int w = 0, h = 0;
  overlay_output_size(0, 0, &w, &h);
  EXPECT_EQ(w, 512);
  EXPECT_EQ(h, 448);
  overlay_output_size(384, 224, &w, &h);
  EXPECT_EQ(w, 768);
  EXPECT_EQ(h, 448);
}

TEST(OverlayCompose, BrowserOverBlackWithoutAFrame) {
  std::vector<uint32_t> out(512 * 448, 0x12345678u);
  std::vector<uint32_t> canvas(512 * 448, 0xFF0F1118u);
  canvas[0] = 0x00FFFFFFu;  // transparent: the black stays
  overlay_compose(out.data(), 512 * 4, 512, 448, nullptr, 0, 0, canvas.data(), 512, 448, nullptr, 0, 0);
  EXPECT_EQ(out[0], 0u);
  EXPECT_EQ(out[1], 0xFF0F1118u);
  EXPECT_EQ(out[447 * 512 + 511], 0xFF0F1118u);
}

TEST(OverlayCompose, WidescreenFrameShowsBesideTheLetterboxedBrowser) {
  const int fw = 384, fh = 224, ow = 768, oh = 448;
  std::vector<uint32_t> frame((size_t)fw * fh);
  for (int y = 0; y < fh; y++)
    for (int x = 0; x < fw; x++) frame[(size_t)y * fw + x] = (uint32_t)(x << 8 | y);
  std::vector<uint32_t> canvas(512 * 448, 0xFF0F1118u);
  std::vector<uint32_t> out((size_t)ow * oh, 0);
  overlay_compose(out.data(), ow * 4, ow, oh, frame.data(), fw, fh, canvas.data(), 512, 448, nullptr, 0, 0);
  EXPECT_EQ(out[0], frame[0]);
  EXPECT_EQ(out[(size_t)301 * ow + 127], frame[(size_t)150 * fw + 63]);  // left margin: the game, doubled
  EXPECT_EQ(out[128], 0xFF0F1118u);                                      // the browser, 8:7, centred
  EXPECT_EQ(out[128 + 511], 0xFF0F1118u);
  EXPECT_EQ(out[640], frame[320]);
}

TEST(OverlayCompose, FilmstripStretchedAlongTheBottom) {
  struct Case {
    int fw, fh, rows;
  } cases[] = {{256, 224, 176}, {384, 224, 176}, {256, 160, 106}};
  for (const Case &c : cases) {
    const int ow = 2 * c.fw, oh = 2 * c.fh;
    std::vector<uint32_t> frame((size_t)c.fw * c.fh, 0xFF000010u);
    std::vector<uint32_t> strip(512 * 176, 0xFFABCDEFu);
    std::vector<uint32_t> out((size_t)ow * oh, 0);
    overlay_compose(out.data(), ow * 4, ow, oh, frame.data(), c.fw, c.fh, nullptr, 0, 0, strip.data(), 512, 176);
    int rows = 0;
    for (int y = 0; y < oh; y++) rows += out[(size_t)y * ow + ow - 1] == 0xFFABCDEFu;
    EXPECT_EQ(rows, c.rows) << c.fw << "x" << c.fh;
    EXPECT_EQ(out[(size_t)(oh - 1) * ow], 0xFFABCDEFu);
    EXPECT_EQ(out[(size_t)(oh - c.rows - 1) * ow], 0xFF000010u);
  }
}

// A video output that hands out a plain buffer and counts presents.
std::vector<uint32_t> g_surface;
int g_surface_w, g_surface_h, g_presents;
void fake_begin(int w, int h, uint32_t **pixels, int *pitch) {
  g_surface.assign((size_t)w * h, 0);
  g_surface_w = w;
  g_surface_h = h;
  *pixels = g_surface.data();
  *pitch = w * 4;
}
void fake_end() { g_presents++; }

class OverlayHost : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ops_ = g_video_ops;
    g_video_ops = VideoOutputOps{};
    g_video_ops.begin_frame = fake_begin;
    g_video_ops.end_frame = fake_end;
    g_presents = 0;
    dir_ = qmtest::make_temp_dir("overlay_loop");
    char buf[4096];
    ASSERT_NE(getcwd(buf, sizeof buf), nullptr);
    cwd_ = buf;
    ASSERT_EQ(chdir(dir_.c_str()), 0);
    state_browser_reset();
    osd_reset();
    overlay_present_reset_for_tests();
  }
  void TearDown() override {
    g_video_ops = saved_ops_;
    unsetenv("QUILLMOOR_OVERLAY_DUMP");
    host_switches_load();
    state_browser_reset();
    ASSERT_EQ(chdir(cwd_.c_str()), 0);
  }
  VideoOutputOps saved_ops_{};
  std::string dir_, cwd_;
};

TEST_F(OverlayHost, PresentDumpsTheBrowserOnce) {
  const std::string dump = dir_ + "/browser.ppm";
  setenv("QUILLMOOR_OVERLAY_DUMP", dump.c_str(), 1);
  host_switches_load();
  ASSERT_TRUE(state_menu_check_gesture(kBrowserChord));
  osd_toast("Slot 1 saved", 2000);
  overlay_present();
  EXPECT_EQ(g_presents, 1);
  ASSERT_EQ(g_surface_w, 512);  // twice 256 by 224 before the first frame
  ASSERT_EQ(g_surface_h, 448);
  EXPECT_EQ(g_surface[(size_t)100 * 512 + 0], 0xFF0F1118u);  // the browser's background
  EXPECT_EQ(g_surface[(size_t)4 * 512 + 4], 0xFF171B25u);    // the title bar is left alone
  // The OSD goes over the footer, below the three cards: nothing of it
  // from the title bar to the last card's bottom, its box from row 390.
  for (int y = 0; y < kBrowserFooterTop; y++)
    for (int x = 0; x < 512; x++) ASSERT_NE(g_surface[(size_t)y * 512 + x], 0xFF202020u) << x << "," << y;
  EXPECT_EQ(g_surface[(size_t)390 * 512 + 4], 0xFF202020u);
  auto bytes = qmtest::read_file(dump);
  const std::string head = "P6\n512 448\n255\n";
  ASSERT_EQ(bytes.size(), head.size() + (size_t)512 * 448 * 3);
  EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + head.size()), head);
  const size_t p = head.size() + ((size_t)100 * 512) * 3;
  EXPECT_EQ(bytes[p], 0x0F);
  EXPECT_EQ(bytes[p + 1], 0x11);
  EXPECT_EQ(bytes[p + 2], 0x18);
  ASSERT_EQ(std::remove(dump.c_str()), 0);
  overlay_present();
  EXPECT_EQ(g_presents, 2);
  EXPECT_TRUE(qmtest::read_file(dump).empty());  // each kind once per process
}

// A message longer than the browser is wide wraps inside it, over the
// footer: the OSD's box keeps 4 pixels from the picture's right edge, is as
// tall as its lines and leaves the cards and the status line alone.
TEST_F(OverlayHost, LongMessagesWrapInsideTheBrowser) {
  ASSERT_TRUE(state_menu_check_gesture(kBrowserChord));
  osd_toast("Slot 03 refused: damaged, or saved by an older version", 4000);
  overlay_present();
  ASSERT_EQ(g_surface_w, 512);
  int right = -1, bottom = -1;
  for (int y = 0; y < g_surface_h; y++)
    for (int x = 0; x < g_surface_w; x++)
      if (g_surface[(size_t)y * 512 + x] == 0xFF202020u) {
        right = std::max(right, x);
        bottom = std::max(bottom, y);
      }
  EXPECT_EQ(g_surface[(size_t)390 * 512 + 4], 0xFF202020u);
  EXPECT_LE(right, 512 - 4 - 1);
  EXPECT_EQ(bottom, 390 + 6 + 18 * 2 - 1);  // two lines, above the status line's row 436
  for (int y = 0; y < kBrowserFooterTop; y++)
    for (int x = 0; x < 512; x++) ASSERT_NE(g_surface[(size_t)y * 512 + x], 0xFF202020u) << x << "," << y;
}

TEST_F(OverlayHost, DumpThatCannotBeOpenedIsTriedAgain) {
  const std::string dump = dir_ + "/missing/browser.ppm";
  setenv("QUILLMOOR_OVERLAY_DUMP", dump.c_str(), 1);
  host_switches_load();
  ASSERT_TRUE(state_menu_check_gesture(kBrowserChord));
  overlay_present();
  ASSERT_EQ(::mkdir((dir_ + "/missing").c_str(), 0755), 0);
  overlay_present();
  EXPECT_FALSE(qmtest::read_file(dump).empty());
}

// A FIFO, a folder or a link at the dump's name or its temporary name: the
// present never waits, what is there stays (a link at the temporary name is
// only a name: taken away, the dump written), and the log names the file.
TEST_F(OverlayHost, ASpecialFileAtTheDumpsNamesNeverHoldsThePresent) {
  const std::string dump = dir_ + "/browser.ppm";
  setenv("QUILLMOOR_OVERLAY_DUMP", dump.c_str(), 1);
  host_switches_load();
  ASSERT_TRUE(state_menu_check_gesture(kBrowserChord));
  for (const std::string &name : {dump, dump + ".tmp"}) {
    for (const qmtest::SpecialFile &special : qmtest::kSpecialFiles) {
      SCOPED_TRACE(name + " as a " + special.kind);
      overlay_present_reset_for_tests();
      std::filesystem::remove_all(dump);
      qmtest::make_special_file(special, name);
      const bool taken = name != dump && std::string(special.kind).find("link") != std::string::npos;
      ::testing::internal::CaptureStderr();
      overlay_present();
      const std::string said = ::testing::internal::GetCapturedStderr();
      struct stat st;
      EXPECT_EQ(::lstat(name.c_str(), &st) == 0, !taken);
      if (taken) {
        EXPECT_EQ(qmtest::read_file(dump).size(), 15u + (size_t)512 * 448 * 3);
      } else {
        EXPECT_NE(said.find("[overlay_dump] could not write " + dump + " (" + name + ": " + special.reason + ")"),
                  std::string::npos)
            << said;
      }
      std::filesystem::remove_all(name);
    }
  }
}

TEST_F(OverlayHost, PresentShowsTheRewindFilmstripAlongTheBottom) {
  std::string error;
  ASSERT_TRUE(qmtest::headless_boot_file(qmtest::fixture_rom("sram_counter"), {}, &error)) << error;
  snes_rewind_free();
  qmtest::EnvKeep keep_depth("QUILLMOOR_REWIND_DEPTH"), keep_interval("QUILLMOOR_REWIND_INTERVAL"),
      keep_dump("QUILLMOOR_REWIND_DUMP");
  // The ring is closed and freed also when an assertion ends the test early.
  struct RewindOff {
    ~RewindOff() {
      snes_rewind_cancel();
      snes_rewind_free();
    }
  } rewind_off;
  setenv("QUILLMOOR_REWIND_DEPTH", "4", 1);
  setenv("QUILLMOOR_REWIND_INTERVAL", "1", 1);
  snapshot_switches_load();
  snes_rewind_configure();
  for (int k = 0; k < 3; k++) {
    qmtest::headless_run(1);
    snes_rewind_store_thumb(qmtest::headless_render(), qmtest::kHeadlessWidth, qmtest::kHeadlessHeight);
    snes_rewind_capture();
  }
  ASSERT_TRUE(snes_rewind_begin());
  const std::string dump = dir_ + "/rewind.ppm";
  setenv("QUILLMOOR_REWIND_DUMP", dump.c_str(), 1);
  host_switches_load();
  overlay_present();
  const uint32_t *strip = nullptr;
  int sw = 0, sh = 0;
  ASSERT_TRUE(snes_rewind_filmstrip(&strip, &sw, &sh));
  ASSERT_EQ(g_surface_w, 512);
  ASSERT_EQ(g_surface_h, 448);
  // Over the black of no frame yet: the canvas's bottom 176 rows, its
  // translucent background blended, everything above it left black.
  auto over_black = [](uint32_t s) {
    const uint32_t a = s >> 24;
    if (a == 0) return 0u;
    uint32_t out = 0xFF000000u;
    for (int shift = 0; shift < 24; shift += 8) out |= ((((s >> shift) & 0xFF) * a) / 255) << shift;
    return out;
  };
  for (int y = 0; y < 176; y++)
    for (int x = 0; x < 512; x++)
      ASSERT_EQ(g_surface[(size_t)(272 + y) * 512 + x], over_black(strip[(size_t)y * 512 + x])) << x << "," << y;
  EXPECT_EQ(g_surface[(size_t)271 * 512 + 100], 0u);
  EXPECT_EQ(qmtest::read_file(dump).size(), std::string("P6\n512 448\n255\n").size() + (size_t)512 * 448 * 3);
  snes_rewind_cancel();
  EXPECT_FALSE(snes_rewind_filmstrip(&strip, &sw, &sh));
}

TEST_F(OverlayHost, NothingOpenPresentsTheFrameAlone) {
  overlay_present();
  EXPECT_EQ(g_presents, 1);
  EXPECT_EQ(g_surface[(size_t)100 * 512 + 100], 0u);
}

void push_key(SDL_EventType type, SDL_Keycode sym, int repeat = 0) {
  SDL_Event e{};
  e.type = type;
  e.key.keysym.sym = sym;
  e.key.repeat = (Uint8)repeat;
  e.key.state = type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
  ASSERT_EQ(SDL_PushEvent(&e), 1);
}

std::vector<std::pair<int, int>> g_keys;
void record_key(int key, int repeat) { g_keys.push_back({key, repeat}); }

TEST_F(OverlayHost, PumpHandlesQuitKeysAndBoundPadKeys) {
  ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_EVENTS), 0) << SDL_GetError();
  config_reload_key_map("no-such-config.ini");
  host_commands_reset();

  // Keys reach the handler with their repeat flag; a quit clears the flag.
  g_keys.clear();
  push_key(SDL_KEYDOWN, SDLK_LEFT);
  push_key(SDL_KEYDOWN, SDLK_LEFT, 1);
  SDL_Event quit{};
  quit.type = SDL_QUIT;
  SDL_PushEvent(&quit);
  bool running = true;
  overlay_pump_events(&running, record_key);
  EXPECT_FALSE(running);
  ASSERT_EQ(g_keys.size(), 2u);
  EXPECT_EQ(g_keys[0], std::make_pair((int)SDLK_LEFT, 0));
  EXPECT_EQ(g_keys[1], std::make_pair((int)SDLK_LEFT, 1));

  // The browser's handler: a bound pad key presses the pad button (x is A),
  // its release releases it, and Escape closes the browser.
  ASSERT_TRUE(state_menu_check_gesture(kBrowserChord));
  push_key(SDL_KEYDOWN, SDLK_x);
  running = true;
  overlay_pump_events(&running, state_menu_on_key);
  EXPECT_TRUE(running);
  EXPECT_NE(g_host_pads.key12 & kPadA, 0u);
  push_key(SDL_KEYUP, SDLK_x);
  overlay_pump_events(&running, state_menu_on_key);
  EXPECT_EQ(g_host_pads.key12 & kPadA, 0u);

  // Pressed and let go within one drain (a tap while the pump was slow): the
  // drain stops at the release, so the pad word the browser reads after it
  // holds the press, and the next drain lets go (the events after the
  // release wait for it too).
  push_key(SDL_KEYDOWN, SDLK_s);
  push_key(SDL_KEYUP, SDLK_s);
  push_key(SDL_KEYDOWN, SDLK_LEFT);
  overlay_pump_events(&running, state_menu_on_key);
  EXPECT_NE(g_host_pads.key12 & kPadX, 0u) << "a tap within one drain never reached the pad word";
  EXPECT_EQ(SDL_PeepEvents(nullptr, 0, SDL_PEEKEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT), 2);
  overlay_pump_events(&running, state_menu_on_key);
  EXPECT_EQ(g_host_pads.key12 & kPadX, 0u);
  EXPECT_EQ(SDL_PeepEvents(nullptr, 0, SDL_PEEKEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT), 0);
  // A release of a key pressed in an earlier drain is taken at once.
  push_key(SDL_KEYDOWN, SDLK_x);
  overlay_pump_events(&running, state_menu_on_key);
  push_key(SDL_KEYUP, SDLK_x);
  push_key(SDL_KEYDOWN, SDLK_ESCAPE);
  overlay_pump_events(&running, state_menu_on_key);
  EXPECT_EQ(g_host_pads.key12 & kPadA, 0u);
  EXPECT_FALSE(state_menu_is_open());
  EXPECT_TRUE(running);

  // The key that closes the browser ends the drain: what was typed after it
  // (the hotkey that opens it again, a quit) stays for the main loop.
  SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
  state_menu_check_gesture(0);
  ASSERT_TRUE(state_menu_check_gesture(kBrowserChord));
  push_key(SDL_KEYDOWN, SDLK_ESCAPE);
  push_key(SDL_KEYDOWN, SDLK_F11);
  SDL_PushEvent(&quit);
  overlay_pump_events(&running, state_menu_on_key);
  EXPECT_FALSE(state_menu_is_open());
  EXPECT_TRUE(running) << "the quit after the closing key was taken by the closed overlay";
  SDL_Event left[2];
  ASSERT_EQ(SDL_PeepEvents(left, 2, SDL_PEEKEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT), 2);
  EXPECT_EQ(left[0].type, (Uint32)SDL_KEYDOWN);
  EXPECT_EQ(left[0].key.keysym.sym, SDLK_F11);
  EXPECT_EQ(left[1].type, (Uint32)SDL_QUIT);
  SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
  host_commands_reset();
  SDL_QuitSubSystem(SDL_INIT_EVENTS);
}

}  // namespace
