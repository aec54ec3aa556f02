// Run-ahead seen from the guest: with N speculative frames a press shows its
// effect N frames earlier on screen, while the real machine runs exactly as
// without run-ahead; over a long run with input the saved state after every
// frame is byte for byte the same with run-ahead off and at four frames; on
// a picture that changes every frame each shown picture is the unbroken
// run's N frames on.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/cpu_state.h"
#include "base/digest.h"
#include "core/frame.h"
#include "chips/ppu.h"
#include "core/snes.h"
#include "snapshots/rollback.h"
#include "snapshots/runahead.h"
#include "snapshots/state_file.h"
#include "support/headless.h"
#include "support/test_support.h"

namespace {

constexpr uint32_t kWhite = 0xFFFFFFu;

void boot(const std::string &path) {
  std::string error;
  ASSERT_TRUE(qmtest::headless_boot_file(path, {}, &error)) << error;
}

uint16_t wram_word(int addr) { return (uint16_t)(g_ram[addr] | g_ram[addr + 1] << 8); }

// What the fixture shows: the backdrop's colour and its two frame numbers.
struct Seen {
  bool white;
  uint16_t press_frame, effect_frame;
  bool operator==(const Seen &o) const {
    return white == o.white && press_frame == o.press_frame && effect_frame == o.effect_frame;
  }
};
Seen look() {
  const uint32_t *px = qmtest::headless_render();
  return {(px[100 * qmtest::kHeadlessWidth + 128] & 0xFFFFFFu) == kWhite, wram_word(2), wram_word(6)};
}

// The host's picture callback: what the shown (last speculative) frame holds.
std::vector<Seen> g_shown;
void on_picture(void *, int final_frame) {
  if (final_frame) g_shown.push_back(look());
}

struct RunaheadScope {
  explicit RunaheadScope(int frames) {
    runahead_reset_for_tests();
    g_shown.clear();
    runahead_set_frame_capture(on_picture, nullptr);
    runahead_set_frames(frames);
  }
  ~RunaheadScope() {
    runahead_reset_for_tests();
    runahead_free();
  }
};

int first_white(const std::vector<Seen> &seen) {
  for (size_t k = 0; k < seen.size(); k++)
    if (seen[k].white) return (int)k;
  return -1;
}

// The CRC-32 of the whole state. A written state ends with the CRC-32 of all
// its bytes before it, and the CRC-32 of bytes followed by their own CRC is
// the same for any bytes: the digest stops before that field.
uint32_t state_crc() {
  static std::vector<uint8_t> buf;
  if (buf.empty()) buf.resize(snes_state_save_mem(nullptr, 0) + (1 << 16));
  const size_t n = snes_state_save_mem(buf.data(), buf.size());
  EXPECT_GT(n, 4u);
  return n > 4 ? digest_crc32(buf.data(), n - 4) : 0;
}

}  // namespace

TEST(RunaheadLatency, APressShowsThatManyFramesEarlier) {
  const std::string rom = qmtest::fixture_rom("input_latency");
  constexpr int kTurns = 60, kPress = 20;
  auto input = [](int k) { return k >= kPress ? 0x80 : 0; };
  boot(rom);
  std::vector<Seen> plain;
  for (int k = 0; k < kTurns + 4; k++) {
    snes_run_frame(input(k));
    plain.push_back(look());
  }
  const int effect = first_white(plain);
  ASSERT_GE(effect, kPress + 4) << "the fixture's lag covers four frames of run-ahead";
  ASSERT_NE(plain[effect].press_frame, 0);
  for (int frames = 1; frames <= 4; frames++) {
    SCOPED_TRACE(frames);
    boot(rom);
    RunaheadScope scope(frames);
    std::vector<Seen> real;
    for (int k = 0; k < kTurns; k++) {
      ASSERT_EQ(runahead_run_frame(input(k)), 1);
      real.push_back({false, wram_word(2), wram_word(6)});
    }
    ASSERT_EQ(g_shown.size(), (size_t)kTurns);
    EXPECT_EQ(first_white(g_shown), effect - frames) << "the effect shows " << frames << " frame(s) earlier";
    for (int k = 0; k < kTurns; k++) {
      if (k < kPress && k + frames >= kPress) {
        // The speculation went on with the input it had: no press yet.
        EXPECT_EQ(g_shown[k].press_frame, 0) << "turn " << k;
        EXPECT_FALSE(g_shown[k].white) << "turn " << k;
        continue;
      }
      EXPECT_EQ(g_shown[k], plain[k + frames]) << "turn " << k << " shows frame " << k + frames;
      EXPECT_EQ(real[k].press_frame, plain[k].press_frame) << "turn " << k;
      EXPECT_EQ(real[k].effect_frame, plain[k].effect_frame) << "turn " << k << ": the real frame is not ahead";
    }
  }
}

TEST(RunaheadDeterminism, StateTraceIsTheSameWithRunaheadOffAndAtFour) {
  QM_REQUIRE_SHARED(shared);
  constexpr int kFrames = 600;
  // Input that changes often: every button in turn, with gaps.
  auto input = [](int k) { return (k / 7) % 3 == 2 ? 0 : (int32_t)(1u << ((k / 21) % 12)); };
  for (const char *name : {"SPC700/Twinkle/Twinkle.sfc", "HelloWorld/HelloWorld.sfc"}) {
    SCOPED_TRACE(name);
    const std::string rom = shared + "/testdata/roms/" + name;
    if (qmtest::read_file(rom).empty()) GTEST_SKIP() << rom << " is not available";
    std::vector<uint32_t> trace[2];
    std::vector<uint8_t> last[2];
    for (int pass = 0; pass < 2; pass++) {
      boot(rom);
      RunaheadScope scope(pass == 0 ? 0 : 4);
      trace[pass].reserve(kFrames);
      for (int k = 0; k < kFrames; k++) {
        if (!runahead_run_frame(input(k))) snes_run_frame(input(k));
        trace[pass].push_back(state_crc());
      }
      EXPECT_EQ(frame_counter, (uint32_t)kFrames);
      last[pass].resize(snes_state_save_mem(nullptr, 0));
      last[pass].resize(snes_state_save_mem(last[pass].data(), last[pass].size()));
    }
    ASSERT_FALSE(last[0].empty());
    EXPECT_TRUE(last[0] == last[1]) << "the last state differs";
    for (int k = 0; k < kFrames; k++) ASSERT_EQ(trace[0][k], trace[1][k]) << "frame " << k;
  }
}

namespace {

using Picture = std::vector<uint32_t>;

Picture draw() {
  const uint32_t *px = qmtest::headless_render();
  return Picture(px, px + qmtest::kHeadlessWidth * qmtest::kHeadlessHeight);
}

// Rows of two pictures that differ.
int rows_apart(const Picture &a, const Picture &b) {
  int rows = 0;
  for (int y = 0; y < qmtest::kHeadlessHeight; y++)
    if (std::memcmp(&a[(size_t)y * qmtest::kHeadlessWidth], &b[(size_t)y * qmtest::kHeadlessWidth],
                    qmtest::kHeadlessWidth * sizeof(uint32_t)) != 0)
      rows++;
  return rows;
}

// The host's picture callback as the program has it: the real frame is drawn
// before the look-ahead, the last look-ahead frame is the one shown.
std::vector<Picture> g_pictures;
void on_drawn(void *, int final_frame) {
  Picture p = draw();
  if (final_frame) g_pictures.push_back(std::move(p));
}

struct RendererScope {
  explicit RendererScope(uint32_t flags) { qmtest::headless_set_render_flags(flags); }
  ~RendererScope() { qmtest::headless_set_render_flags(0); }
};

// Every frame of the unbroken run, drawn.
std::vector<Picture> unbroken_pictures(const std::string &rom, int frames) {
  boot(rom);
  std::vector<Picture> out;
  for (int k = 0; k < frames; k++) {
    snes_run_frame(0);
    out.push_back(draw());
  }
  return out;
}

}  // namespace

// An animated fixture: every shown picture of run-ahead R is the unbroken
// run's picture of frame t + R, on both renderers; the frames run ahead
// without their drawing leave everything the drawn frame reads as drawing
// them would have.
TEST(RunaheadPicture, EveryShownPictureIsTheUnbrokenRunsFrameTPlusR) {
  const std::string rom = qmtest::fixture_rom("motion_frames");
  constexpr int kTurns = 72;
  for (const uint32_t flags : {0u, (uint32_t)kPpuRenderFast}) {
    SCOPED_TRACE(flags ? "fast renderer" : "per-pixel renderer");
    RendererScope renderer(flags);
    const std::vector<Picture> plain = unbroken_pictures(rom, kTurns + RUNAHEAD_MAX_FRAMES);
    for (int k = 8; k < kTurns; k++)
      ASSERT_GT(rows_apart(plain[k - 1], plain[k]), 0) << "the fixture's picture changes on frame " << k;
    for (const int frames : {1, 2, 4}) {
      SCOPED_TRACE(frames);
      boot(rom);
      RunaheadScope scope(frames);
      g_pictures.clear();
      runahead_set_frame_capture(on_drawn, nullptr);
      for (int k = 0; k < kTurns; k++) ASSERT_EQ(runahead_run_frame(0), 1);
      ASSERT_EQ(g_pictures.size(), (size_t)kTurns);
      int wrong = 0;
      for (int k = 0; k < kTurns; k++) {
        const int rows = rows_apart(g_pictures[k], plain[k + frames]);
        if (rows != 0 && wrong++ < 4)
          ADD_FAILURE() << "turn " << k << ": " << rows << " row(s) differ from frame " << k + frames;
      }
      EXPECT_EQ(wrong, 0) << "pictures unlike frame t + " << frames;
    }
  }
}

// With the host's picture callback the real frame's picture pass runs
// undrawn and so do the look-ahead frames before the shown one: the state
// after every turn is byte for byte that of the unbroken run drawing every
// frame, on both renderers.
TEST(RunaheadPicture, UndrawnPassesLeaveTheStateOfDrawnOnes) {
  const std::string rom = qmtest::fixture_rom("motion_frames");
  constexpr int kTurns = 40;
  for (const uint32_t flags : {0u, (uint32_t)kPpuRenderFast}) {
    SCOPED_TRACE(flags ? "fast renderer" : "per-pixel renderer");
    RendererScope renderer(flags);
    boot(rom);
    std::vector<uint32_t> plain;
    for (int k = 0; k < kTurns; k++) {
      snes_run_frame(0);
      draw();
      plain.push_back(state_crc());
    }
    boot(rom);
    RunaheadScope scope(4);
    runahead_set_frame_capture(on_drawn, nullptr);
    for (int k = 0; k < kTurns; k++) {
      ASSERT_EQ(runahead_run_frame(0), 1);
      ASSERT_EQ(state_crc(), plain[k]) << "turn " << k;
    }
  }
}
