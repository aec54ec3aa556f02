// What the host installs in the lower layers at start-up: the save-state
// slots log through the host's log (breadcrumbs and "[host +S.mmms]" lines),
// the title follows the host's display settings as they change, and the mod
// runtime explains a wrong ROM by the host's ROM check.
#include <unistd.h>

#include <cstring>
#include <string>

#include "host/config.h"
#include "host/host_log.h"
#include "host/lower_hooks.h"
#include "mods/mod_runtime.h"
#include "mods/plan_resolver.h"
#include "snapshots/state_slots.h"
#include "support/test_support.h"
#include "title/title.h"

namespace {

class LowerHooks : public ::testing::Test {
 protected:
  void SetUp() override {
    config_reset_for_tests();
    host_install_lower_hooks();
  }
  void TearDown() override {
    snapshots_set_log_hook(nullptr);
    title_set_display_settings(nullptr, nullptr);
    mod_set_rom_explainer(nullptr);
    config_reset_for_tests();
  }
};

TEST_F(LowerHooks, SlotLinesReachTheBreadcrumbs) {
  char cwd[1024];
  const std::string old = getcwd(cwd, sizeof cwd) ? cwd : ".";
  ASSERT_EQ(chdir(qmtest::make_temp_dir("lower_hooks_log").c_str()), 0);
  host_log_reset_for_tests();
  testing::internal::CaptureStderr();
  snes_state_slot_run(2, 7, false);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(chdir(old.c_str()), 0);
  ASSERT_EQ(host_breadcrumb_write_idx(), 1u);
  EXPECT_STREQ(host_breadcrumb_ring()[0].msg, "savestate load: saves/save7.sav");
  EXPECT_NE(err.find("[host +0.000s] savestate load: saves/save7.sav\n"), std::string::npos) << err;
  EXPECT_EQ(err.find("[snapshots]"), std::string::npos) << err;
}

TEST_F(LowerHooks, TitleFollowsTheDisplaySettings) {
  const int widths[] = {256, 384, 352, 256};
  for (int a = 0; a < 4; a++) {
    g_config.display_aspect = (uint8_t)a;
    int w = 0, h = 0;
    title_frame_size(1920, 1080, &w, &h);
    EXPECT_EQ(w, widths[a]) << a;
  }
  g_config.display_aspect = 2;
  TitleRect r = {};
  title_viewport(352, 224, 1920, 1080, &r);
  EXPECT_EQ(r.x, 96);
  EXPECT_EQ(r.w, 1728);
}

TEST_F(LowerHooks, ModsExplainAWrongRomByTheHostsCheck) {
  const std::string dir = qmtest::make_temp_dir("lower_hooks_rom");
  const std::string rom = dir + "/other.sfc";
  const std::string body(2048, 'w');
  ASSERT_TRUE(qmtest::write_file(rom, body.data(), body.size()));
  PackageResource r;
  r.normalized_sha256 = std::string(64, 'c');
  snes_mod_runtime_set_rom_catalog_c(nullptr, 0);
  std::string status;
  EXPECT_FALSE(mod_resource_status(r, rom, &status));
  EXPECT_EQ(status.rfind("Not a known dump", 0), 0u) << status;
}

}  // namespace
