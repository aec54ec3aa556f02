// The rewind filmstrip's picture: which snapshots the six cells show for a
// selection, how a thumbnail is scaled into its cell, the outlines, the time
// label and the progress bar; and committing the frame a cell shows puts the
// guest back on that frame, from where the same input replays the same frames.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/cpu_state.h"
#include "base/digest.h"
#include "core/snes.h"
#include "snapshots/overlay_draw.h"
#include "snapshots/rewind.h"
#include "support/headless.h"
#include "support/test_support.h"
#include "snapshots/snapshot_switches.h"

namespace {

constexpr int W = kRewindCanvasWidth, H = kRewindCanvasHeight;
constexpr uint32_t kBackground = 0xE0101014u;

struct RewindEnv {
  RewindEnv(const char *depth, const char *interval) {
    snes_rewind_free();
    unsetenv("QUILLMOOR_REWIND");
    setenv("QUILLMOOR_REWIND_DEPTH", depth, 1);
    setenv("QUILLMOOR_REWIND_INTERVAL", interval, 1);
    snapshot_switches_load();
    snes_rewind_configure();
  }
  ~RewindEnv() {
    snes_rewind_cancel();
    snes_rewind_free();
    unsetenv("QUILLMOOR_REWIND_DEPTH");
    unsetenv("QUILLMOOR_REWIND_INTERVAL");
    snapshot_switches_load();
  }
};

void boot() {
  std::string error;
  ASSERT_TRUE(qmtest::headless_boot_file(qmtest::fixture_rom("sram_counter"), {}, &error)) << error;
}

uint32_t machine_digest() {
  uint32_t c = digest_crc32(g_ram, kWramSize);
  c = digest_crc32_update(c, g_snes->apu.ram, 65536);
  return digest_crc32_update(c, &g_cpu.master_cycles, sizeof g_cpu.master_cycles);
}

// A thumbnail-sized picture that names its frame: red and green carry the
// frame number, blue the column, the row is in the low bits of green.
std::vector<uint32_t> tagged_picture(int frame) {
  std::vector<uint32_t> px(kRewindThumbWidth * kRewindThumbHeight);
  for (int r = 0; r < kRewindThumbHeight; r++)
    for (int c = 0; c < kRewindThumbWidth; c++)
      px[r * kRewindThumbWidth + c] = ((uint32_t)frame << 15) | ((uint32_t)r << 8) | (uint32_t)c;
  return px;
}
int picture_frame(uint32_t pixel) { return (int)((pixel & 0xFFFFFFu) >> 15); }

// One committed frame as the host runs it, with a tagged picture.
uint32_t tagged_frame(int frame, int32_t pad) {
  qmtest::headless_run(1, pad, false);
  const std::vector<uint32_t> px = tagged_picture(frame);
  snes_rewind_store_thumb(px.data(), kRewindThumbWidth, kRewindThumbHeight);
  snes_rewind_capture();
  return machine_digest();
}

const uint32_t *filmstrip() {
  const uint32_t *px = nullptr;
  int w = 0, h = 0;
  EXPECT_TRUE(snes_rewind_filmstrip(&px, &w, &h));
  EXPECT_EQ(w, W);
  EXPECT_EQ(h, H);
  return px;
}

uint32_t at(const uint32_t *px, int x, int y) { return px[y * W + x]; }
int cell_x(int j) { return 12 + 78 * j; }
constexpr int kCellY = 42;

// The frame a cell shows, -1 for an empty cell (read inside the selected
// cell's thicker frame, which covers the picture's outer pixels).
int cell_frame(const uint32_t *px, int j) {
  const uint32_t p = at(px, cell_x(j) + 2, kCellY + 2);
  return p == kBackground ? -1 : picture_frame(p);
}

int filled_bar(const uint32_t *px) {
  int n = 0;
  for (int x = 12; x < 500; x++) n += at(px, x, 31) == 0xFFE0E0E0u;
  return n;
}

// The frame at which the snapshot of the age was taken, with one snapshot
// every `interval` frames from frame interval - 1 on and `frames` run.
int frame_of_age(int age, int frames, int interval) {
  const int newest = (frames / interval) * interval - 1;
  return newest - interval * age;
}

}  // namespace

TEST(RewindFilmstrip, NothingToShowWhileNotBrowsing) {
  boot();
  RewindEnv env("8", "1");
  const uint32_t *px = reinterpret_cast<const uint32_t *>(&env);
  int w = 7, h = 7;
  EXPECT_FALSE(snes_rewind_filmstrip(&px, &w, &h));
  EXPECT_EQ(px, nullptr);
  EXPECT_EQ(w, 0);
  EXPECT_EQ(h, 0);
  tagged_frame(0, 0);
  EXPECT_FALSE(snes_rewind_begin());
  EXPECT_FALSE(snes_rewind_filmstrip(&px, &w, &h)) << "one snapshot does not open it";
}

TEST(RewindFilmstrip, TwoSnapshotsFillTheTwoRightmostCells) {
  boot();
  RewindEnv env("8", "1");
  tagged_frame(0, 0);
  tagged_frame(1, 0);
  ASSERT_TRUE(snes_rewind_begin());
  const uint32_t *px = filmstrip();
  for (int j = 0; j < 4; j++) EXPECT_EQ(cell_frame(px, j), -1) << "cell " << j;
  EXPECT_EQ(cell_frame(px, 4), 0);
  EXPECT_EQ(cell_frame(px, 5), 1) << "the newest on the right";
  EXPECT_EQ(filled_bar(px), 488) << "full at the newest";
  // The newest is selected: a white frame two pixels thick; the other one
  // pixel in grey with the picture right inside it.
  const int x5 = cell_x(5) - 1, x4 = cell_x(4) - 1;
  EXPECT_EQ(at(px, x5, 41), 0xFFFFFFFFu);
  EXPECT_EQ(at(px, x5 + 1, 42), 0xFFFFFFFFu);
  EXPECT_EQ(at(px, x5 + 73, 41 + 64), 0xFFFFFFFFu);
  EXPECT_EQ(at(px, x5 + 72, 41 + 63), 0xFFFFFFFFu);
  EXPECT_EQ(at(px, x4, 41), 0xFF404048u);
  EXPECT_EQ(at(px, x4 + 73, 41 + 64), 0xFF404048u);
  EXPECT_EQ(picture_frame(at(px, x4 + 1, 42)), 0);
  EXPECT_EQ(at(px, cell_x(3) - 1, 41), kBackground) << "empty cells have no frame";
  snes_rewind_step(-1);
  px = filmstrip();
  EXPECT_EQ(filled_bar(px), 2) << "two pixels at the oldest";
  EXPECT_EQ(at(px, x4 + 1, 42), 0xFFFFFFFFu);
  EXPECT_EQ(at(px, x5, 41), 0xFF404048u);
  EXPECT_EQ(picture_frame(at(px, x5 + 1, 42)), 1);
}

TEST(RewindFilmstrip, CellsFollowTheSelection) {
  boot();
  RewindEnv env("10", "3");
  constexpr int kFrames = 40;  // 13 captures into a ring of 10
  for (int k = 0; k < kFrames; k++) tagged_frame(k, 0);
  ASSERT_EQ(snes_rewind_count(), 10);
  ASSERT_TRUE(snes_rewind_begin());
  struct Case {
    int selection, oldest_shown, bar;
  } cases[] = {
      {0, 5, 488}, {3, 5, 488 - 3 * 488 / 9}, {4, 6, 488 - 4 * 488 / 9}, {6, 8, 488 - 6 * 488 / 9},
      {7, 9, 488 - 7 * 488 / 9}, {9, 9, 2},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.selection);
    while (snes_rewind_selection() < c.selection) snes_rewind_step(-1);
    ASSERT_EQ(snes_rewind_selection(), c.selection);
    const uint32_t *px = filmstrip();
    for (int j = 0; j < 6; j++) {
      const int age = c.oldest_shown - j;
      EXPECT_EQ(cell_frame(px, j), frame_of_age(age, kFrames, 3)) << "cell " << j;
      const uint32_t outline = at(px, cell_x(j) - 1, 41);
      EXPECT_EQ(outline, age == c.selection ? 0xFFFFFFFFu : 0xFF404048u) << "cell " << j;
    }
    EXPECT_EQ(filled_bar(px), c.bar);
  }
}

TEST(RewindFilmstrip, ThumbnailIsScaledIntoItsCellOpaque) {
  boot();
  RewindEnv env("4", "1");
  tagged_frame(5, 0);
  tagged_frame(6, 0);
  ASSERT_TRUE(snes_rewind_begin());
  const uint32_t *px = filmstrip();
  // Cell 4 is not selected: its one-pixel frame lies outside the picture.
  // The selected cell 5's frame covers its outer pixels.
  for (int cell = 4; cell <= 5; cell++) {
    const int inset = cell == 5 ? 1 : 0;
    for (int y = inset; y < 63 - inset; y++)
      for (int x = inset; x < 72 - inset; x++) {
        const uint32_t want =
            0xFF000000u | ((uint32_t)(cell + 1) << 15) | ((uint32_t)(112 * y / 63) << 8) | (uint32_t)(128 * x / 72);
        ASSERT_EQ(at(px, cell_x(cell) + x, kCellY + y), want) << cell << ": " << x << "," << y;
      }
  }
  EXPECT_EQ(at(px, cell_x(5), kCellY), 0xFFFFFFFFu);
}

TEST(RewindFilmstrip, SnapshotsWithoutAPictureShowAPlainCell) {
  boot();
  RewindEnv env("4", "1");
  for (int k = 0; k < 3; k++) {
    qmtest::headless_run(1, 0, false);
    snes_rewind_capture();
  }
  ASSERT_TRUE(snes_rewind_begin());
  const uint32_t *px = filmstrip();
  for (int j = 3; j < 6; j++) {
    EXPECT_EQ(at(px, cell_x(j) + 2, kCellY + 2), 0xFF202028u);
    EXPECT_EQ(at(px, cell_x(j) + 69, kCellY + 60), 0xFF202028u);
  }
  EXPECT_EQ(at(px, cell_x(2), kCellY), kBackground);
}

TEST(RewindFilmstrip, TimeLabelCountsBackInTenthsOfASecond) {
  struct Case {
    int interval, selection;
    const char *text;
  } cases[] = {
      {6, 0, "-0.0S"}, {6, 10, "-1.0S"}, {6, 3, "-0.3S"}, {1, 59, "-1.0S"},
      {7, 1, "-0.1S"}, {60, 239, "-239.0S"}, {9, 1, "-0.2S"},
  };
  for (const Case &c : cases) {
    char text[32];
    snes_rewind_time_label(c.interval, c.selection, text, sizeof text);
    EXPECT_STREQ(text, c.text) << c.interval << " x " << c.selection;
  }
}

TEST(RewindFilmstrip, HeaderLabelAndFooterArePlaced) {
  boot();
  RewindEnv env("12", "6");
  for (int k = 0; k < 6 * 12; k++) tagged_frame(k, 0);
  ASSERT_TRUE(snes_rewind_begin());
  for (int k = 0; k < 10; k++) snes_rewind_step(-1);
  const uint32_t *px = filmstrip();
  // The same texts and badges drawn alone on the canvas background.
  std::vector<uint32_t> want(W * H, kBackground);
  overlay_draw_text(want.data(), W, H, 12, 10, "REWIND", 0xFFFFD24Du, 2);
  overlay_draw_text(want.data(), W, H, 500 - 16 * 5, 10, "-1.0S", 0xFFE2E5EBu, 2);
  overlay_fill_rect(want.data(), W, H, 0, 132, 512, 44, 0xFF171B25u);
  overlay_draw_button(want.data(), W, H, 12, 145, 'A', 0xFF6BE06Bu);
  overlay_draw_text(want.data(), W, H, 36, 150, "SELECT", 0xFFE2E5EBu, 1);
  overlay_draw_button(want.data(), W, H, 120, 145, 'B', 0xFFFF6B6Bu);
  overlay_draw_text(want.data(), W, H, 144, 150, "BACK", 0xFFE2E5EBu, 1);
  for (int y = 0; y < H; y++) {
    if (y >= 30 && y < 132) continue;  // bar and cells, checked elsewhere
    for (int x = 0; x < W; x++) ASSERT_EQ(at(px, x, y), want[y * W + x]) << x << "," << y;
  }
  int label_pixels = 0;
  for (int y = 10; y < 26; y++)
    for (int x = 420; x < 500; x++) label_pixels += at(px, x, y) == 0xFFE2E5EBu;
  EXPECT_GT(label_pixels, 100) << "the label is right-aligned at 500";
}

TEST(RewindFilmstrip, CommittingTheShownFrameContinuesFromIt) {
  boot();
  RewindEnv env("12", "2");
  auto pad = [](int k) { return (k % 5) < 2 ? 0x80 : 0x100; };
  std::vector<uint32_t> digests;
  constexpr int kFrames = 30;
  for (int k = 0; k < kFrames; k++) digests.push_back(tagged_frame(k, pad(k)));
  ASSERT_TRUE(snes_rewind_begin());
  for (int k = 0; k < 7; k++) snes_rewind_step(-1);
  snes_rewind_step(1);
  ASSERT_EQ(snes_rewind_selection(), 6);
  const uint32_t *px = filmstrip();
  // The selected cell is the one with the thick white frame.
  int shown = -1;
  for (int j = 0; j < 6; j++)
    if (at(px, cell_x(j) - 1, kCellY - 1) == 0xFFFFFFFFu) shown = cell_frame(px, j);
  ASSERT_EQ(shown, frame_of_age(6, kFrames, 2));
  const uint32_t frozen = machine_digest();
  EXPECT_EQ(frozen, digests[kFrames - 1]) << "the guest stays put while browsing";
  snes_rewind_commit();
  EXPECT_FALSE(snes_rewind_filmstrip(nullptr, nullptr, nullptr));
  EXPECT_EQ(machine_digest(), digests[shown]);
  for (int k = shown + 1; k < kFrames; k++) EXPECT_EQ(tagged_frame(k, pad(k)), digests[k]) << "frame " << k;
  // Opened again, the newest cell is the last frame run after the commit.
  ASSERT_TRUE(snes_rewind_begin());
  EXPECT_EQ(cell_frame(filmstrip(), 5), frame_of_age(0, kFrames, 2));
}

// A snapshot keeps the picture of the last frame noted before its capture:
// the frame of the capture, or, when that frame shows no picture (Turbo
// leaves most frames undrawn), the last one drawn before it; a snapshot with
// no frame noted since the ring started has no thumbnail.
TEST(RewindFilmstrip, EachSnapshotKeepsTheLastPictureBeforeItsCapture) {
  boot();
  RewindEnv env("8", "3");
  std::vector<std::vector<uint32_t>> pictures;
  for (int f = 0; f < 12; f++) pictures.push_back(tagged_picture(f));
  // Frames 0-2 show nothing; 3-5 all; of 6-8 only 6; of 9-11 only 10.
  const bool drawn[12] = {false, false, false, true, true, true, true, false, false, false, true, false};
  for (int f = 0; f < 12; f++) {
    qmtest::headless_run(1);
    if (drawn[f]) snes_rewind_store_thumb(pictures[f].data(), kRewindThumbWidth, kRewindThumbHeight);
    snes_rewind_capture();
  }
  ASSERT_EQ(snes_rewind_count(), 4);
  struct Want {
    int age, frame;  // frame -1: no thumbnail
  } wants[] = {{0, 10}, {1, 6}, {2, 5}, {3, -1}};
  for (const Want &w : wants) {
    SCOPED_TRACE(w.age);
    const RewindSlot *slot = snes_rewind_slot(w.age);
    ASSERT_NE(slot, nullptr);
    ASSERT_EQ(slot->has_thumb != 0, w.frame >= 0);
    if (w.frame < 0) continue;
    EXPECT_EQ(picture_frame(slot->thumb[0]), w.frame);
    EXPECT_EQ(slot->thumb[5 * kRewindThumbWidth + 7], pictures[w.frame][5 * kRewindThumbWidth + 7] | 0xFF000000u);
  }
}
