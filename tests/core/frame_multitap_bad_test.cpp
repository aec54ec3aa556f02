// SNES_MULTITAP with a text the frame driver does not understand.
// (Its own binary: the switch is applied once per process.)
#include <cstdlib>
#include <string>

#include "core/frame.h"
#include "core/machine_switches.h"
#include "support/headless.h"
#include "support/test_support.h"

TEST(FrameMultitap, UnknownTextKeepsTheDefault) {
  std::string error;
  ASSERT_TRUE(qmtest::headless_boot_file(qmtest::fixture_rom("sched_wai_idle"), {}, &error)) << error;
  setenv("SNES_MULTITAP", "foo", 1);
  machine_switches_load();
  testing::internal::CaptureStderr();
  snes_run_frame(0);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("SNES_MULTITAP=foo not understood (expected port1, port2, both, or off)"),
            std::string::npos)
      << err;
  EXPECT_EQ(snes_seat_count(), 2);
  unsetenv("SNES_MULTITAP");
  machine_switches_load();
}
