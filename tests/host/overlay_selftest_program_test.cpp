// The virtual-pad self-test through the real program (headless): the pad's
// Select+R opens the state browser, the scripted pad steps run inside its
// modal loop and the south button closes it well before the 40-pump limit.
#include <cstdio>
#include <string>

#include "support/program_run.h"
#include "support/test_support.h"

namespace {

TEST(OverlaySelftestProgram, VirtualPadOpensAndClosesTheBrowser) {
  QM_REQUIRE_SHARED(shared);
  const std::string rom = shared + "/testdata/roms/CPUTest/CPU/ADC/CPUADC.sfc";
  if (qmtest::read_file(rom).empty()) GTEST_SKIP() << "the CPU test ROM is not available";
  const std::string dir = qmtest::make_temp_dir("overlay_selftest");
  qmtest::RunResult r = qmtest::run_program(
      dir, {rom}, {"QUILLMOOR_OVERLAY_SELFTEST_PAD=30", "QUILLMOOR_RUN_FRAMES=200"});
  if (r.out.find("virtual gamepad FAILED to attach") != std::string::npos)
    GTEST_SKIP() << "this SDL cannot attach a virtual joystick";
  ASSERT_EQ(r.status, 0) << r.out;
  const size_t open = r.out.find("save-state browser OPEN");
  ASSERT_NE(open, std::string::npos) << r.out;
  const size_t closed = r.out.find("save-state browser CLOSED after ");
  ASSERT_NE(closed, std::string::npos) << r.out;
  unsigned pumps = 0;
  std::sscanf(r.out.c_str() + closed + 32, "%u", &pumps);
  // Pump 14 presses the south button (the game's B): the browser closes on the next pump.
  EXPECT_GE(pumps, 15u) << r.out;
  EXPECT_LT(pumps, 40u) << r.out;
  EXPECT_EQ(r.out.find("save-state browser did not close"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("exit: RUN_FRAMES reached after 200 frames"), std::string::npos) << r.out;
}

}  // namespace
