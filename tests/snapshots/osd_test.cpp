// The on-screen display: the toast's place, colours, cut and deadline, the
// status line with the FPS meter and TURBO, and the volume bar.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "snapshots/osd.h"
#include "snapshots/overlay_draw.h"
#include "support/test_support.h"

namespace {

uint64_t g_ms;
uint64_t g_count;
uint64_t clock_ms() { return g_ms; }
uint64_t clock_counter() { return g_count; }

class Osd : public ::testing::Test {
 protected:
  void SetUp() override {
    g_ms = 100000;
    g_count = 777;  // a counter of 0 reads as "no previous value"
    osd_set_clocks(clock_ms, clock_counter, 1000000);
    osd_reset();
  }
  void TearDown() override {
    osd_set_clocks(nullptr, nullptr, 0);
    osd_reset();
  }
};

struct Shot {
  const uint32_t *p = nullptr;
  int w = 0, h = 0;
  bool ok = false;
  uint32_t at(int x, int y) const { return p[(size_t)y * w + x]; }
};

Shot osd_shot() {
  Shot s;
  s.ok = osd_image(&s.p, &s.w, &s.h) != 0;
  return s;
}

// The text as osd_draw_text2x draws it at (2, row) in white on the OSD's
// background, compared pixel for pixel with the picture.
void expect_line(const Shot &s, int row, const char *text) {
  std::vector<uint32_t> want((size_t)s.w * s.h, 0xFF202020u);
  osd_draw_text2x(want.data(), s.w, s.h, 2, row, text, 0xFFFFFFFFu);
  const int y0 = 2 * row, y1 = 2 * row + 16;
  for (int y = y0; y < y1 && y < s.h; y++)
    for (int x = 0; x < s.w; x++) ASSERT_EQ(s.at(x, y), want[(size_t)y * s.w + x]) << text << " at " << x << "," << y;
}

TEST_F(Osd, NothingShownGivesNoPicture) {
  Shot s = osd_shot();
  EXPECT_FALSE(s.ok);
  EXPECT_EQ(s.p, nullptr);
  EXPECT_EQ(s.w, 0);
  osd_toast("", 500);
  EXPECT_FALSE(osd_shot().ok);
}

TEST_F(Osd, ToastPlaceColoursAndSize) {
  osd_toast("Slot 3 saved", 0);
  Shot s = osd_shot();
  ASSERT_TRUE(s.ok);
  EXPECT_EQ(s.w, 16 * 12 + 8);
  EXPECT_EQ(s.h, 24);
  EXPECT_EQ(s.at(0, 0), 0xFF202020u);
  EXPECT_EQ(s.at(s.w - 1, s.h - 1), 0xFF202020u);
  expect_line(s, 2, "Slot 3 saved");
  // The 'S' glyph's first lit bit lands at pixel 2 * (2 + column).
  const uint8_t *glyph = OsdFont['S' - 32];
  for (int c = 0; c < 8; c++)
    if (glyph[0] & (1u << c)) {
      EXPECT_EQ(s.at(2 * (2 + c), 4), 0xFFFFFFFFu);
    }
}

TEST_F(Osd, StatusLineAboveTheToast) {
  osd_set_turbo(1);
  osd_toast("Hello", 2000);
  Shot s = osd_shot();
  ASSERT_TRUE(s.ok);
  EXPECT_EQ(s.h, 42);
  EXPECT_EQ(s.w, 16 * 5 + 8);
  expect_line(s, 2, "TURBO");
  expect_line(s, 11, "Hello");
}

TEST_F(Osd, LongToastIsCutAndWidthFollows) {
  std::string text(200, 'x');
  osd_toast(text.c_str(), 1000);
  EXPECT_EQ(std::strlen(g_osd.toast), 191u);
  Shot s = osd_shot();
  ASSERT_TRUE(s.ok);
  EXPECT_EQ(s.w, 1032);
}

// A message wider than the room the host gives wraps at blanks onto as many
// lines as it needs (a word wider than a line is split, and a message that
// would need more lines than the picture holds keeps a readable end); the
// picture never gets wider than the room, each line is drawn where it
// belongs, and the message log lists the lines as drawn, once.
TEST_F(Osd, LongMessagesWrapInsideTheRoom) {
  struct Case {
    int room;
    bool turbo;
    const char *text;
    std::vector<std::string> lines;  // the status line first, when shown
  } cases[] = {
      {504, false, "Slot 09 refused: from another cartridge (CRC-32 1234ABCD)",
       {"Slot 09 refused: from another", "cartridge (CRC-32 1234ABCD)"}},
      {504, false, "Slot 02 failed: cannot write: No space left on device",
       {"Slot 02 failed: cannot write:", "No space left on device"}},
      {504, true, "Battery saves off: another copy is running", {"TURBO", "Battery saves off: another copy", "is running"}},
      {504, false, "Slot 02 saved", {"Slot 02 saved"}},
      {504, false, "0123456789012345678901234567890123456789", {"0123456789012345678901234567890", "123456789"}},
      {1024, false, "Slot 09 refused: from another cartridge (CRC-32 1234ABCD)",
       {"Slot 09 refused: from another cartridge (CRC-32 1234ABCD)"}},
      // Four characters a line: 63 characters would need 16 lines.
      {72, false, "aaaa bbbb cccc dddd eeee ffff gggg hhhh iiii jjjj kkkk llll mmm",
       {"aaaa", "bbbb", "cccc", "dddd", "eeee", "ffff", "gggg", "hhhh", "iiii", "jjjj", "kkkk", "l..."}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    osd_reset();
    osd_set_room(c.room);
    osd_set_turbo(c.turbo ? 1 : 0);
    testing::internal::CaptureStderr();
    osd_toast(c.text, 2000);
    Shot s = osd_shot();
    osd_shot();  // drawn once: logged once
    const std::string log = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(s.ok);
    size_t longest = 0;
    for (const std::string &l : c.lines) longest = std::max(longest, l.size());
    EXPECT_EQ(s.w, 16 * (int)longest + 8);
    EXPECT_LE(s.w, c.room);
    EXPECT_EQ(s.h, 6 + 18 * (int)c.lines.size());
    EXPECT_LE(s.h, kOsdImageMaxHeight);
    for (size_t i = 0; i < c.lines.size(); i++) expect_line(s, 2 + 9 * (int)i, c.lines[i].c_str());
    std::string want = "[osd] " + std::string(c.text) + "\n";
    const size_t first = c.turbo ? 1 : 0;
    for (size_t i = first; i < c.lines.size(); i++)
      want += "[osd] drawn " + std::to_string(i - first + 1) + "/" + std::to_string(c.lines.size() - first) + ": " +
              c.lines[i] + "\n";
    EXPECT_EQ(log, want);
  }
}

// A new room draws the toast anew (and logs its lines again).
TEST_F(Osd, ANewRoomWrapsTheToastAgain) {
  osd_toast("Slot 09 refused: from another cartridge", 2000);
  EXPECT_EQ(osd_shot().h, 24);
  osd_set_room(504);
  Shot s = osd_shot();
  EXPECT_EQ(s.h, 42);
  expect_line(s, 11, "cartridge");
}

TEST_F(Osd, ToastDeadlineAndReplacement) {
  osd_toast("first", 0);  // below 1: 2,000 ms
  g_ms += 1500;
  osd_toast("second", 0);  // replaces it and restarts the time
  g_ms += 1999;
  Shot s = osd_shot();
  ASSERT_TRUE(s.ok);
  expect_line(s, 2, "second");
  g_ms += 1;
  EXPECT_FALSE(osd_shot().ok);
  EXPECT_FALSE(g_osd.toast_active);
}

// A notice is not taken away by a later toast: it comes back once the toast
// is done, for the time it had left; notices that come meanwhile follow it
// in turn, each for its own time; more than fit wait nowhere (only logged).
TEST_F(Osd, ANoticeOutlivesALaterToastAndNoticesFollowInTurn) {
  ::testing::internal::CaptureStderr();
  osd_toast("earlier", 5000);
  osd_notice("Battery save off", 8000);  // shown at once, over a plain toast
  expect_line(osd_shot(), 2, "Battery save off");
  g_ms += 3000;
  osd_toast("Slot 01 loaded", 2000);
  osd_notice("second notice", 1000);
  for (int k = 0; k < kOsdNoticeMax; k++) osd_notice("one too many", 1000);  // the queue holds four
  expect_line(osd_shot(), 2, "Slot 01 loaded");
  g_ms += 2000;
  expect_line(osd_shot(), 2, "Battery save off");  // back, with the 5,000 ms it had left
  g_ms += 4999;
  expect_line(osd_shot(), 2, "Battery save off");
  g_ms += 1;
  expect_line(osd_shot(), 2, "second notice");
  g_ms += 1000;
  expect_line(osd_shot(), 2, "one too many");
  g_ms += 1000;
  expect_line(osd_shot(), 2, "one too many");
  g_ms += 1000;
  EXPECT_FALSE(osd_shot().ok);
  const std::string log = ::testing::internal::GetCapturedStderr();
  // Two of the four extra notices found room; the others were only logged.
  size_t logged = 0;
  for (size_t at = log.find("[osd] one too many\n"); at != std::string::npos; at = log.find("[osd] one too many\n", at + 1))
    logged++;
  EXPECT_EQ(logged, 4u) << log;
  EXPECT_NE(log.find("[osd] Battery save off\n[osd] drawn"), std::string::npos) << log;
  // A plain toast after the notices replaces the last one as before.
  osd_toast("plain", 1000);
  g_ms += 1000;
  EXPECT_FALSE(osd_shot().ok);
}

TEST_F(Osd, ToastDeadlineAcrossTickWrap) {
  g_ms = UINT64_MAX - 500;
  osd_toast("wrap", 2000);
  g_ms += 1000;  // wraps past zero
  EXPECT_TRUE(osd_shot().ok);
  g_ms += 1000;
  EXPECT_FALSE(osd_shot().ok);
}

TEST_F(Osd, FpsShowsTheMeanOfTheTicksSoFar) {
  osd_set_fps_visible(1);
  // Ten rates alternating 100 and 50 per second: mean 75, not a tenth of it.
  osd_fps_tick();  // first tick only remembers the counter
  for (int i = 0; i < 10; i++) {
    g_count += (i % 2) ? 20000 : 10000;
    osd_fps_tick();
  }
  EXPECT_EQ(osd_shown_fps(), 75);
  EXPECT_STREQ(g_osd.status, "75 FPS");
  osd_set_turbo(1);
  EXPECT_STREQ(g_osd.status, "75 FPS  TURBO");
  // A counter that did not move adds no rate.
  osd_fps_tick();
  EXPECT_EQ(g_osd.fps_index, 10);
  // Switching the meter off and on starts it over.
  osd_toggle_fps();
  EXPECT_STREQ(g_osd.status, "TURBO");
  osd_toggle_fps();
  EXPECT_EQ(g_osd.fps_index, 0);
  EXPECT_STREQ(g_osd.status, "0 FPS  TURBO");
  osd_set_turbo(0);
  osd_set_fps_visible(0);
  EXPECT_STREQ(g_osd.status, "");
  EXPECT_FALSE(g_osd.status_visible);
}

TEST_F(Osd, FpsRingWrapsToARunningAverage) {
  osd_set_fps_visible(1);
  osd_fps_tick();
  for (int i = 0; i < FPS_RING + 10; i++) {
    g_count += 1000000 / 60;
    osd_fps_tick();
  }
  EXPECT_TRUE(g_osd.fps_ring_full);
  EXPECT_EQ(osd_shown_fps(), 60);
}

// One numbering everywhere a person reads it: the browser's cards'.
TEST_F(Osd, SlotToastsNameTheSlotAsTheCardsDo) {
  osd_toast_slot_empty(4);
  EXPECT_STREQ(g_osd.toast, "Slot 05 empty");
  osd_toast_slot_loaded(0);
  EXPECT_STREQ(g_osd.toast, "Slot 01 loaded");
  osd_toast_slot_saved(11);
  EXPECT_STREQ(g_osd.toast, "Slot 12 saved");
  EXPECT_EQ(g_osd.toast_deadline, g_ms + 2000);
}

TEST_F(Osd, VolumeBar) {
  const uint32_t *p = nullptr;
  int w = 0, h = 0;
  EXPECT_FALSE(osd_volume_image(&p, &w, &h));
  struct Case {
    int value, fill;
  } cases[] = {{0, 0}, {100, 128}, {50, 64}, {-5, 0}, {250, 128}};
  for (const Case &c : cases) {
    osd_show_volume(c.value);
    ASSERT_TRUE(osd_volume_image(&p, &w, &h));
    ASSERT_EQ(w, 60);
    ASSERT_EQ(h, 160);
    int rows = 0;
    for (int y = 0; y < 160; y++) rows += p[y * 60 + 30] == 0xFFFFFFFFu && y <= 131;
    EXPECT_EQ(rows, c.fill) << c.value;
    EXPECT_EQ(p[4 * 60 + 22], c.fill == 128 ? 0xFFFFFFFFu : 0xFF505050u) << c.value;
    EXPECT_EQ(p[0], 0xC0202020u);
    EXPECT_EQ(p[36 * 60 + 20], 0xFFC0C0C0u);
    EXPECT_EQ(p[101 * 60 + 39], 0xFFC0C0C0u);
  }
  // "100%" is centred: its lit columns sit symmetrically around the middle.
  osd_show_volume(100);
  ASSERT_TRUE(osd_volume_image(&p, &w, &h));
  std::vector<uint32_t> want(60 * 160, 0);
  osd_draw_text2x(want.data(), 60, 160, (30 - 32) / 2, 69, "100%", 0xFFFFFFFFu);
  for (int y = 138; y < 154; y++)
    for (int x = 0; x < 60; x++)
      if (want[y * 60 + x]) {
        ASSERT_EQ(p[y * 60 + x], 0xFFFFFFFFu) << x << "," << y;
      }
  // Hidden after 1,500 ms.
  g_ms += 1499;
  EXPECT_TRUE(osd_volume_image(&p, &w, &h));
  g_ms += 1;
  EXPECT_FALSE(osd_volume_image(&p, &w, &h));
  EXPECT_EQ(p, nullptr);
}

}  // namespace
