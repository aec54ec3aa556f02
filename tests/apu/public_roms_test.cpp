// The public SPC700 ROMs run through the whole machine: CPUTest/SPC700 checks
// the processor from the main CPU's side, and PlayBRRSample, PlayNoise and
// Twinkle play sound through the S-DSP. They need the boot and frame driver
// (SnesInit, snes_run_frame) to run headless; until it is in place these
// checks are skipped. Once it is: run each ROM headless, check that the
// output ring carries non-silent stereo samples at 534 frames per guest
// frame, and record a checksum over the first seconds after checking the
// sound by ear or by its spectrum.
#include <string>

#include "support/test_support.h"

TEST(ApuPublicRoms, SoundRoms) {
  QM_REQUIRE_SHARED(shared);
  for (const char *rom : {"SPC700/PlayBRRSample/PlayBRRSample.sfc", "SPC700/PlayNoise/PlayNoise.sfc",
                          "SPC700/Twinkle/Twinkle.sfc", "CPUTest/SPC700/ADC/SPC700ADC.sfc"}) {
    EXPECT_FALSE(qmtest::read_file(shared + "/testdata/roms/" + rom).empty()) << rom;
  }
  GTEST_SKIP() << "needs the machine's boot and frame driver to run the ROMs headless";
}
