// The public 65816 test ROMs run headless through the real boot and frame
// driver: every frame completes on time, the interpreter never hits its step
// cap, and the settled screen matches the reference screenshot (every case
// shows PASS).
#include <dirent.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "core/cpu_state.h"
#include "core/frame.h"
#include "core/sched.h"
#include "core/snes.h"
#include "support/headless.h"
#include "support/test_support.h"

namespace {

constexpr int kFrames = 300;


TEST(SchedPublicCpu, EveryRomRunsAndShowsItsReferenceScreen) {
  QM_REQUIRE_SHARED(shared);
  const std::string root = shared + "/testdata/roms/CPUTest/CPU";
  const std::vector<std::string> names = qmtest::list_folder(root);
  ASSERT_GE(names.size(), 20u) << root;
  for (const std::string &name : names) {
    SCOPED_TRACE(name);
    const std::string base = root + "/" + name + "/CPU" + name;
    std::string error;
    ASSERT_TRUE(qmtest::headless_boot_file(base + ".sfc", {}, &error)) << error;
    testing::internal::CaptureStderr();
    for (int n = 0; n < kFrames; n++) {
      snes_run_frame(0);
      ASSERT_GE(g_cpu.master_cycles, sched_frame_deadline) << "frame " << n;
    }
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(frame_counter, (uint32_t)kFrames);
    EXPECT_EQ(err.find("[interp_cap]"), std::string::npos) << err.substr(0, 2000);
    const uint8_t bank = (uint8_t)(sched_resume_pc >> 16);
    EXPECT_TRUE(bank < 0x40 || bank >= 0x80 || bank == 0x7E || bank == 0x7F)
        << "resume address $" << std::hex << sched_resume_pc;
    const uint32_t *pixels = qmtest::headless_render();
    qmtest::Image ref;
    ASSERT_TRUE(qmtest::read_image(base + ".png", &ref));
    ASSERT_EQ(ref.width, 256);
    const qmtest::FrameDiff diff = qmtest::compare_frame(pixels, qmtest::kHeadlessWidth, ref, 0,
                                                         std::min(ref.height, 224));
    EXPECT_EQ(diff.differing, 0) << diff.describe();
  }
}

}  // namespace
