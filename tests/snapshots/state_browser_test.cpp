// The save-state browser: slot file names, the slot thumbnails it reads, the
// opening chord, pad and key handling with the hold repeat, the release
// filter, the load and save outcomes, and the drawn grid with thumbnails from
// slot files written in their on-disk format.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/frame.h"
#include "snapshots/osd.h"
#include "snapshots/overlay_draw.h"
#include "snapshots/state_browser.h"
#include "snapshots/state_file.h"
#include "support/headless.h"
#include "support/nonregular_files.h"
#include "support/test_support.h"
#include "title/title.h"

namespace {

constexpr uint32_t kSel = 0xFFFFD24Du;

void put_u32(std::vector<uint8_t> &b, uint32_t v) {
  for (int i = 0; i < 4; i++) b.push_back((uint8_t)(v >> (8 * i)));
}

// A thumbnail file as the slot writer lays it out.
void write_thumb(const std::string &path, uint32_t (*pixel)(int x, int y), uint32_t magic = kThumbMagic,
                 uint32_t w = 128, uint32_t h = 112, size_t cut = 0) {
  std::vector<uint8_t> b;
  put_u32(b, magic);
  put_u32(b, w);
  put_u32(b, h);
  for (int y = 0; y < 112; y++)
    for (int x = 0; x < 128; x++) put_u32(b, pixel(x, y));
  b.resize(b.size() - cut);
  ASSERT_TRUE(qmtest::write_file(path, b.data(), b.size()));
}

uint32_t gradient(int x, int y) { return 0xFF000000u | ((uint32_t)x << 16) | ((uint32_t)y << 8) | 0x40u; }
uint32_t transparent_red(int, int) { return 0x00FF0000u; }

class Browser : public ::testing::Test {
 protected:
  void SetUp() override {
    char buf[4096];
    ASSERT_NE(getcwd(buf, sizeof buf), nullptr);
    old_cwd_ = buf;
    dir_ = qmtest::make_temp_dir("state_browser");
    ASSERT_EQ(chdir(dir_.c_str()), 0);
    ::mkdir("saves", 0755);
    old_info_ = g_game_info;
    info_ = GameInfo{};
    info_.id = "title";
    info_.save_file_prefix = "save";
    g_game_info = &info_;
    state_browser_reset();
    state_menu_reset_thumbs_for_tests();
    osd_reset();
  }
  void TearDown() override {
    g_game_info = old_info_;
    state_browser_reset();
    osd_reset();
    ASSERT_EQ(chdir(old_cwd_.c_str()), 0);
  }
  void open_browser() {
    state_menu_check_gesture(0);
    ASSERT_TRUE(state_menu_check_gesture(kBrowserChord));
    state_menu_on_pad(kBrowserChord, 0);
    state_menu_on_pad(0, 1);  // chord released inside the browser
  }
  const uint32_t *image() {
    const uint32_t *p = nullptr;
    int w = 0, h = 0;
    EXPECT_TRUE(state_menu_image(&p, &w, &h));
    EXPECT_EQ(w, 512);
    EXPECT_EQ(h, 448);
    return p;
  }
  std::string dir_, old_cwd_;
  GameInfo info_{};
  const GameInfo *old_info_ = nullptr;
};

uint32_t px(const uint32_t *c, int x, int y) { return c[(size_t)y * 512 + x]; }

// The canvas holds `text` at (x, y) in `ink`: every glyph bit lit, and the
// glyph's unlit cells are not in the ink.
void expect_text(const uint32_t *c, int x, int y, const char *text, uint32_t ink) {
  for (int i = 0; text[i]; i++) {
    const uint8_t *g = overlay_glyph((unsigned char)text[i]);
    for (int r = 0; r < 8; r++)
      for (int col = 0; col < 8; col++) {
        const bool on = g[r] & (1u << col);
        const uint32_t v = px(c, x + 8 * i + col, y + r);
        if (on)
          ASSERT_EQ(v, ink) << text << " char " << i << " at " << col << "," << r;
        else
          ASSERT_NE(v, ink) << text << " char " << i << " at " << col << "," << r;
      }
  }
}

TEST_F(Browser, SlotFileNames) {
  char out[128];
  struct Case {
    const char *prefix, *id;
    int slot;
    const char *want;
  } cases[] = {
      {"save", "title", 0, "saves/save0.sav"},    {"save", "title", 11, "saves/save11.sav"},
      {"save", "title", 12, "saves/savequick.sav"}, {"save", "title", 13, "saves/save13.sav"},
      {nullptr, "title", 3, "saves/title_save3.sav"}, {nullptr, "title", 12, "saves/title_quick.sav"},
      {"", "", 5, "saves/save5.sav"},             {nullptr, nullptr, 12, "saves/quick.sav"},
  };
  for (const Case &c : cases) {
    info_.save_file_prefix = c.prefix;
    info_.id = c.id;
    state_browser_slot_path(c.slot, out, sizeof out);
    EXPECT_STREQ(out, c.want);
  }
  g_game_info = nullptr;
  state_browser_slot_path(2, out, sizeof out);
  EXPECT_STREQ(out, "saves/save2.sav");
  char tiny[8];
  state_browser_slot_path(0, tiny, sizeof tiny);
  EXPECT_STREQ(tiny, "saves/s");
}

TEST_F(Browser, SlotExistsNeedsANonEmptyFile) {
  EXPECT_FALSE(state_browser_slot_exists(0));
  ASSERT_TRUE(qmtest::write_file("saves/save0.sav", "", 0));
  EXPECT_FALSE(state_browser_slot_exists(0));
  ASSERT_TRUE(qmtest::write_file("saves/save0.sav", "x", 1));
  EXPECT_TRUE(state_browser_slot_exists(0));
  ::mkdir("saves/save1.sav", 0755);
  EXPECT_FALSE(state_browser_slot_exists(1));
}

TEST_F(Browser, ThumbReaderChecksMagicSizeAndLength) {
  // The browser shows the save-state slots' thumbnails, read beside the slot
  // files when it opens.
  write_thumb("saves/save0.sav.thumb", gradient);
  write_thumb("saves/save1.sav.thumb", gradient, 0x42485454u);
  write_thumb("saves/save2.sav.thumb", gradient, kThumbMagic, 256, 112);
  write_thumb("saves/save3.sav.thumb", gradient, kThumbMagic, 128, 112, 1);
  ASSERT_TRUE(state_menu_check_gesture(kBrowserChord));
  EXPECT_FALSE(state_menu_thumbs_loaded()) << "opening reads the set again";
  const uint32_t *px = nullptr;
  int w = 0, h = 0;
  ASSERT_TRUE(state_menu_image(&px, &w, &h));
  EXPECT_TRUE(state_menu_thumbs_loaded());
  const uint32_t *t = state_menu_thumb(0);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t[0], gradient(0, 0));
  EXPECT_EQ(t[111 * 128 + 127], gradient(127, 111));
  EXPECT_EQ(state_menu_thumb(1), nullptr) << "wrong magic";
  EXPECT_EQ(state_menu_thumb(2), nullptr) << "wrong size";
  EXPECT_EQ(state_menu_thumb(3), nullptr) << "cut short";
  EXPECT_EQ(state_menu_thumb(4), nullptr) << "missing";
  // Closed and opened again after the file went away: read afresh.
  state_menu_close();
  std::remove("saves/save0.sav.thumb");
  state_menu_check_gesture(0);
  ASSERT_TRUE(state_menu_check_gesture(kBrowserChord));
  ASSERT_TRUE(state_menu_image(&px, &w, &h));
  EXPECT_EQ(state_menu_thumb(0), nullptr);
}

// A FIFO, a link to /dev/zero, a folder or a link to nothing as a slot's
// thumbnail: the browser opens at once, without that picture.
TEST_F(Browser, SpecialFilesAsThumbnails) {
  write_thumb("saves/save0.sav.thumb", gradient);
  for (const qmtest::SpecialFile &special : qmtest::kSpecialFiles) {
    SCOPED_TRACE(special.kind);
    qmtest::make_special_file(special, "saves/save1.sav.thumb");
    state_menu_close();
    state_menu_check_gesture(0);
    ASSERT_TRUE(state_menu_check_gesture(kBrowserChord));
    const uint32_t *px = nullptr;
    int w = 0, h = 0;
    ASSERT_TRUE(state_menu_image(&px, &w, &h));
    EXPECT_NE(state_menu_thumb(0), nullptr);
    EXPECT_EQ(state_menu_thumb(1), nullptr);
  }
  state_menu_close();
}

TEST_F(Browser, ChordOpensOnItsRisingEdgeOnly) {
  EXPECT_FALSE(state_menu_check_gesture(kPadSelect));
  EXPECT_TRUE(state_menu_check_gesture(kBrowserChord | kPadA));
  EXPECT_TRUE(state_menu_is_open());
  EXPECT_FALSE(state_menu_check_gesture(kBrowserChord));  // already open
  // The chord pressed again inside the browser closes it ...
  state_menu_on_pad(kBrowserChord, 10);  // still held from the opening: no edge
  EXPECT_TRUE(state_menu_is_open());
  state_menu_on_pad(kPadSelect, 20);
  state_menu_on_pad(kBrowserChord, 30);
  EXPECT_FALSE(state_menu_is_open());
  // ... and holding it does not reopen; releasing and pressing again does.
  EXPECT_FALSE(state_menu_check_gesture(kBrowserChord));
  EXPECT_FALSE(state_menu_check_gesture(kBrowserChord));
  EXPECT_FALSE(state_menu_check_gesture(0));
  EXPECT_TRUE(state_menu_check_gesture(kBrowserChord));
}

TEST_F(Browser, ClosedBrowserIgnoresPadAndKeysAndHasNoImage) {
  state_menu_on_pad(kPadDown, 0);
  state_menu_on_key('5', 0);
  EXPECT_EQ(g_browser.selection, 0);
  const uint32_t *p = reinterpret_cast<const uint32_t *>(1);
  int w = 5, h = 5;
  EXPECT_FALSE(state_menu_image(&p, &w, &h));
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(w, 0);
  EXPECT_EQ(h, 0);
}

TEST_F(Browser, MovesWrapAndTheRangeFollows) {
  open_browser();
  EXPECT_EQ(state_menu_move(-1), QUICK_SLOT);  // up from slot 1 wraps to QUICK
  const uint32_t *c = image();
  expect_text(c, 20, 42, "11-13 / 13", 0xFF7F8796u);
  expect_text(c, 32, 52 + 14, "SLOT 11", 0xFFE2E5EBu);
  expect_text(c, 32, 52 + 112 + 14, "SLOT 12", 0xFFE2E5EBu);
  expect_text(c, 32, 52 + 224 + 14, "QUICK", kSel);
  EXPECT_EQ(state_menu_move(1), 0);  // down from QUICK wraps to slot 1
  c = image();
  expect_text(c, 20, 42, "01-03 / 13", 0xFF7F8796u);
  expect_text(c, 32, 52 + 14, "SLOT 01", kSel);
}

TEST_F(Browser, HoldRepeatTiming) {
  open_browser();
  struct Step {
    uint32_t pad, now;
    int selection;
  } steps[] = {
      {kPadDown, 1000, 1},            // the press moves at once
      {kPadDown, 1349, 1},
      {kPadDown, 1350, 2},            // after 350 ms
      {kPadDown, 1439, 2},
      {kPadDown, 1440, 3},            // then every 90 ms
      {kPadDown | kPadUp, 1530, 4},   // Up pressed while Down is held keeps moving down
      {0, 1540, 4},                   // release resets the repeat
      {kPadUp, 1550, 3},              // a new direction moves at once
      {kPadUp, 1899, 3},
      {kPadUp, 1900, 2},
  };
  for (const Step &s : steps) {
    state_menu_on_pad(s.pad, s.now);
    EXPECT_EQ(g_browser.selection, s.selection) << "at " << s.now;
  }
}

TEST_F(Browser, KeysSelectAndClose) {
  open_browser();
  struct Case {
    int key;
    int selection;
  } cases[] = {{'1', 0}, {'9', 8}, {'0', 9}, {'-', 10}, {'=', 11}, {'q', QUICK_SLOT}, {'w', QUICK_SLOT}};
  for (const Case &c : cases) {
    state_menu_on_key(c.key, 0);
    EXPECT_EQ(g_browser.selection, c.selection) << (char)c.key;
  }
  state_menu_on_key('3', 1);  // a repeated key event does nothing
  EXPECT_EQ(g_browser.selection, QUICK_SLOT);
  state_menu_on_key(27, 1);
  EXPECT_TRUE(state_menu_is_open());
  state_menu_on_key(27, 0);  // Escape
  EXPECT_FALSE(state_menu_is_open());
  open_browser();
  EXPECT_EQ(g_browser.selection, QUICK_SLOT);  // the selection survives
  state_menu_on_key(8, 0);  // Backspace
  EXPECT_FALSE(state_menu_is_open());
}

TEST_F(Browser, ButtonHeldAtCloseIsHiddenUntilReleased) {
  open_browser();
  state_menu_on_pad(kPadB | kPadA, 100);  // B closes (before A is looked at)
  EXPECT_FALSE(state_menu_is_open());
  EXPECT_EQ(state_menu_filter_pad(kPadB | kPadA | kPadDown), kPadDown);
  EXPECT_EQ(state_menu_filter_pad(kPadA), 0u);       // A still held: hidden
  EXPECT_EQ(state_menu_filter_pad(0), 0u);           // released once
  EXPECT_EQ(state_menu_filter_pad(kPadA | kPadB), kPadA | kPadB);
}

TEST_F(Browser, LoadingAnEmptySlotStaysOpenWithStatusAndToast) {
  open_browser();
  state_menu_on_key('5', 0);  // file index 4
  state_menu_on_pad(kPadA, 200);
  EXPECT_TRUE(state_menu_is_open());
  EXPECT_STREQ(g_browser.status, "SLOT 05 IS EMPTY");
  EXPECT_STREQ(g_osd.toast, "Slot 05 empty") << "the toast numbers the slot as its card does";
  expect_text(image(), 20, 436, "SLOT 05 IS EMPTY", kSel);
  state_menu_on_pad(0, 210);
  state_menu_on_key('q', 0);  // a new selection clears the status
  EXPECT_STREQ(g_browser.status, "");
  state_menu_on_pad(kPadA, 220);
  EXPECT_STREQ(g_browser.status, "QUICK SLOT IS EMPTY");
  EXPECT_STREQ(g_osd.toast, "Quick slot is empty");
}

TEST_F(Browser, LoadingAFileTheLoaderRefusesReportsFailure) {
  ASSERT_TRUE(qmtest::write_file("saves/save2.sav", "not a state", 11));
  open_browser();
  state_menu_on_key('3', 0);
  state_menu_on_pad(kPadA, 200);
  EXPECT_TRUE(state_menu_is_open());
  EXPECT_STREQ(g_browser.status, "LOAD FAILED: SLOT 03");
}

TEST_F(Browser, GridWithThumbnailsFromSlotFiles) {
  // Slot 1: a state with its picture; slot 2: a state whose picture is
  // damaged; slot 3: nothing.
  ASSERT_TRUE(qmtest::write_file("saves/save0.sav", "state", 5));
  write_thumb("saves/save0.sav.thumb", gradient);
  ASSERT_TRUE(qmtest::write_file("saves/save1.sav", "state", 5));
  write_thumb("saves/save1.sav.thumb", gradient, kThumbMagic, 128, 112, 4);
  open_browser();
  const uint32_t *c = image();

  // Header and footer.
  EXPECT_EQ(px(c, 0, 0), 0xFF171B25u);
  EXPECT_EQ(px(c, 0, 45), 0xFF0F1118u);
  expect_text(c, 384, 16, "SELECT+R MENU", 0xFFB8BDC8u);
  EXPECT_EQ(px(c, 22, 12), kSel);  // "SAVE STATES" at scale 2: the top of its S
  EXPECT_EQ(px(c, 0, 390), 0xFF171B25u);
  expect_text(c, 44, 402, "LOAD", 0xFFE2E5EBu);
  expect_text(c, 140, 402, "SAVE", 0xFFE2E5EBu);
  expect_text(c, 236, 402, "BACK", 0xFFE2E5EBu);
  EXPECT_EQ(px(c, 29, 398), 0xFF6BE06Bu);   // A badge ring
  EXPECT_EQ(px(c, 125, 398), 0xFF5FA8FFu);  // X badge ring
  EXPECT_EQ(px(c, 221, 398), 0xFFFF6B6Bu);  // B badge ring
  expect_text(c, 20, 422, "KEYS: ARROWS SLOT  X LOAD  S SAVE  ESC BACK  Q QUICK", 0xFFB8BDC8u);

  // Card 0, selected: fill, outline, label, the thumbnail scaled into 116 by 100.
  const int y0 = 52;
  EXPECT_EQ(px(c, 20, y0), kSel);
  EXPECT_EQ(px(c, 491, y0 + 105), kSel);
  EXPECT_EQ(px(c, 25, y0 + 50), 0xFF2B2830u);
  expect_text(c, 32, y0 + 14, "SLOT 01", kSel);
  expect_text(c, 420, y0 + 84, "SELECT", kSel);
  for (int r = 1; r < 99; r += 7)
    for (int x = 1; x < 115; x += 5)
      ASSERT_EQ(px(c, 108 + x, y0 + 3 + r), gradient(128 * x / 116, 112 * r / 100)) << x << "," << r;
  EXPECT_EQ(px(c, 108, y0 + 3), 0xFF3A4352u);  // picture outline
  // Its date is the file's modification time; a missing file reads NEW SLOT.
  struct stat st {};
  ASSERT_EQ(::stat("saves/save0.sav", &st), 0);
  char date[32];
  std::tm tm{};
  localtime_r(&st.st_mtime, &tm);
  std::strftime(date, sizeof date, "%Y-%m-%d %H:%M", &tm);
  expect_text(c, 242, y0 + 42, date, 0xFFFFFFFFu);

  // Card 1: a saved slot without a usable picture shows the placeholder.
  const int y1 = 52 + 112;
  EXPECT_EQ(px(c, 20, y1), 0xFF303746u);
  EXPECT_EQ(px(c, 25, y1 + 50), 0xFF191D27u);
  EXPECT_EQ(px(c, 110, y1 + 10), 0xFF242A35u);
  expect_text(c, 142, y1 + 46, "SAVED", 0xFF9AA3B2u);
  expect_text(c, 32, y1 + 14, "SLOT 02", 0xFFE2E5EBu);

  // Card 2: nothing there.
  const int y2 = 52 + 224;
  expect_text(c, 142, y2 + 46, "NEW", 0xFF707887u);
  expect_text(c, 242, y2 + 42, "NEW SLOT", 0xFFB2B8C2u);

  // The highlight moves with the keys: Down selects card 1.
  state_menu_on_pad(kPadDown, 5000);
  c = image();
  EXPECT_EQ(px(c, 20, y0), 0xFF303746u);
  EXPECT_EQ(px(c, 20, y1), kSel);
  EXPECT_EQ(px(c, 25, y1 + 50), 0xFF2B2830u);
  expect_text(c, 32, y1 + 14, "SLOT 02", kSel);
  expect_text(c, 420, y1 + 84, "SELECT", kSel);
  expect_text(c, 32, y0 + 14, "SLOT 01", 0xFFE2E5EBu);
}

TEST_F(Browser, ThumbnailsAreReadAgainWhenTheBrowserOpens) {
  ASSERT_TRUE(qmtest::write_file("saves/save0.sav", "state", 5));
  open_browser();
  const uint32_t *c = image();
  EXPECT_EQ(px(c, 110, 60), 0xFF242A35u);
  // Redraws keep the set already read until the browser opens again.
  write_thumb("saves/save0.sav.thumb", transparent_red);
  state_menu_move(0);
  c = image();
  EXPECT_EQ(px(c, 110, 60), 0xFF242A35u);
  state_menu_close();
  state_menu_check_gesture(0);
  ASSERT_TRUE(state_menu_check_gesture(kBrowserChord));
  c = image();
  EXPECT_EQ(px(c, 110, 60), 0xFFFF0000u);  // alpha forced opaque
}

// The listing checks each slot's records as a load would and marks a slot
// that a load would refuse, with the loader's reason, instead of showing it
// as SAVED: once per opening, not on every redraw.
TEST_F(Browser, SlotsALoadWouldRefuseAreMarked) {
  std::string error;
  ASSERT_TRUE(qmtest::headless_boot_file(qmtest::fixture_rom("main_sram"), {}, &error)) << error;
  qmtest::headless_run(2);
  snes_state_set_cartridge_crc(0x1234ABCDu);
  ASSERT_TRUE(snes_state_save_file("saves/save0.sav"));
  const std::vector<uint8_t> good = qmtest::read_file("saves/save0.sav");
  ASSERT_GT(good.size(), 1000u);
  std::vector<uint8_t> flipped = good;
  flipped[good.size() / 2] ^= 0x10;
  ASSERT_TRUE(qmtest::write_file("saves/save1.sav", flipped.data(), flipped.size()));
  ASSERT_TRUE(qmtest::write_file("saves/save3.sav", good.data(), good.size() - 100));
  ASSERT_TRUE(qmtest::write_file("saves/save4.sav", "not a state", 11));
  snes_state_set_cartridge_crc(0x89ABCDEFu);
  ASSERT_TRUE(snes_state_save_file("saves/save2.sav"));
  snes_state_set_cartridge_crc(0x1234ABCDu);

  struct Want {
    int slot;
    const char *mark, *why;
  } wants[] = {
      {0, "", ""},
      {1, "DAMAGED", "damaged (checksum mismatch)"},
      {2, "OTHER ROM", "from another cartridge (CRC-32 89ABCDEF)"},
      {3, "DAMAGED", "damaged, or saved by an older version"},
      {4, "DAMAGED", "not a save state"},
      {5, "", ""},  // no file
  };
  open_browser();
  for (const Want &w : wants) {
    SCOPED_TRACE(w.slot);
    state_menu_on_key('1' + w.slot, 0);
    const uint32_t *c = image();
    EXPECT_TRUE(g_browser.checked[w.slot]);
    EXPECT_STREQ(g_browser.mark[w.slot], w.mark);
    EXPECT_STREQ(g_browser.why[w.slot], w.why);
    // The selected card is the middle one, except for slot 01's.
    const int y = 52 + 112 * (w.slot == 0 ? 0 : 1);
    if (w.mark[0]) {
      expect_text(c, 108 + (116 - 8 * (int)std::strlen(w.mark)) / 2, y + 46, w.mark, 0xFFFF6B6Bu);
      expect_text(c, 242, y + 58, w.mark, 0xFFFF6B6Bu);
    } else {
      expect_text(c, 142, y + 46, w.slot == 5 ? "NEW" : "SAVED", w.slot == 5 ? 0xFF707887u : 0xFF9AA3B2u);
    }
  }
  // The reason breaks at a blank onto a second line.
  state_menu_on_key('3', 0);
  const uint32_t *c = image();
  expect_text(c, 242, 52 + 112 + 70, "from another cartridge (CRC-32", 0xFFFF6B6Bu);
  expect_text(c, 242, 52 + 112 + 82, "89ABCDEF)", 0xFFFF6B6Bu);

  // Redraws keep what the listing found; the next opening checks again, and
  // so does a save over the slot.
  ASSERT_TRUE(qmtest::write_file("saves/save0.sav", flipped.data(), flipped.size()));
  state_menu_on_key('1', 0);
  image();
  EXPECT_STREQ(g_browser.mark[0], "");
  state_menu_close();
  open_browser();
  state_menu_on_key('1', 0);
  image();
  EXPECT_STREQ(g_browser.mark[0], "DAMAGED");
  state_menu_on_key('2', 0);
  image();
  state_menu_on_pad(kPadX, 100);  // save over the damaged slot 02
  state_menu_on_pad(0, 110);
  image();
  EXPECT_STREQ(g_browser.mark[1], "");
  snes_state_forget_cartridge();
}

}  // namespace
