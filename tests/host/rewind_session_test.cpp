// The rewind filmstrip's pad handling: rising edges step, commit and cancel;
// Left or Right held alone repeats after 350 ms every 90 ms; both together
// neither step nor repeat.
#include "host/rewind_session.h"
#include "support/test_support.h"

namespace {

constexpr uint32_t kB = 1u << 0, kLeft = 1u << 6, kRight = 1u << 7, kA = 1u << 8;

TEST(FilmstripPad, HoldingRightForOneSecond) {
  FilmstripPad pad;
  filmstrip_pad_reset(&pad, 0);
  std::vector<uint32_t> steps;
  for (uint32_t t = 0; t <= 1000; t += 8)
    if (filmstrip_pad_step(&pad, kRight, 5000 + t) == kFilmstripNewer) steps.push_back(t);
  ASSERT_FALSE(steps.empty());
  EXPECT_EQ(steps[0], 0u);  // the press
  ASSERT_GE(steps.size(), 2u);
  EXPECT_GE(steps[1], 350u);
  EXPECT_LT(steps[1], 358u);
  for (size_t i = 2; i < steps.size(); i++) {
    EXPECT_GE(steps[i] - steps[i - 1], 90u);
    EXPECT_LT(steps[i] - steps[i - 1], 98u);
  }
  // 1 + about (1000 - 350) / 90 + 1 steps.
  EXPECT_GE(steps.size(), 8u);
  EXPECT_LE(steps.size(), 9u);
}

TEST(FilmstripPad, BothDirectionsTogetherDoNothing) {
  FilmstripPad pad;
  filmstrip_pad_reset(&pad, 0);
  for (uint32_t t = 0; t <= 1000; t += 8) EXPECT_EQ(filmstrip_pad_step(&pad, kLeft | kRight, t), kFilmstripNone);
  // Releasing one leaves the other held: it is a new hold, not a press.
  int steps = 0;
  for (uint32_t t = 1008; t <= 1300; t += 8) steps += filmstrip_pad_step(&pad, kLeft, t) == kFilmstripOlder;
  EXPECT_EQ(steps, 0);
  EXPECT_EQ(filmstrip_pad_step(&pad, kLeft, 1400), kFilmstripOlder);  // 350 ms into that hold
}

TEST(FilmstripPad, EdgesCommitCancelAndAHeldOpeningButtonIsNoEdge) {
  FilmstripPad pad;
  filmstrip_pad_reset(&pad, kA);  // A held from before the filmstrip opened
  EXPECT_EQ(filmstrip_pad_step(&pad, kA, 0), kFilmstripNone);
  EXPECT_EQ(filmstrip_pad_step(&pad, 0, 10), kFilmstripNone);
  EXPECT_EQ(filmstrip_pad_step(&pad, kA, 20), kFilmstripCommit);
  EXPECT_EQ(filmstrip_pad_step(&pad, kA | kB, 30), kFilmstripCancel);
  EXPECT_EQ(filmstrip_pad_step(&pad, kLeft, 40), kFilmstripOlder);
  EXPECT_EQ(filmstrip_pad_step(&pad, 0, 50), kFilmstripNone);
  EXPECT_EQ(filmstrip_pad_step(&pad, kRight, 60), kFilmstripNewer);
}

}  // namespace
