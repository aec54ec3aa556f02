// SNES_MULTITAP through the frame driver: applied on the first frame only.
// (Its own binary: the switch is applied once per process.)
#include <cstdlib>
#include <string>

#include "core/frame.h"
#include "core/machine_switches.h"
#include "support/headless.h"
#include "support/test_support.h"

// Boots a fixture ROM and runs two frames under different SNES_MULTITAP values, using the captured
// stderr and the seat count to show that the first value, 8, still holds after the second.
TEST(FrameMultitap, EightSwitchesOnBothAndIsReadOnce) {
  std::string error;
  ASSERT_TRUE(qmtest::headless_boot_file(qmtest::fixture_rom("sched_wai_idle"), {}, &error)) << error;
  EXPECT_EQ(snes_seat_count(), 2) << "no multitap by default";
  setenv("SNES_MULTITAP", "8", 1);
  machine_switches_load();
  testing::internal::CaptureStderr();
  snes_run_frame(0);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("quillmoor: multitap port1=1 port2=1 (8 seats)\n"), std::string::npos) << err;
  EXPECT_EQ(snes_seat_count(), 8);
  // The reload makes "off" the loaded text, so a count that stays at 8 instead of dropping to 2
  // shows that the second frame did not apply it.
  setenv("SNES_MULTITAP", "off", 1);
  machine_switches_load();
  testing::internal::CaptureStderr();
  snes_run_frame(0);
  err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err.find("multitap"), std::string::npos) << "applied on the first frame only";
  EXPECT_EQ(snes_seat_count(), 8);
  unsetenv("SNES_MULTITAP");
  machine_switches_load();
}
