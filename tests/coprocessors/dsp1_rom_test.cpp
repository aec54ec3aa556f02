// The DSP-1 port fixture ROM through the whole machine, headless: the main
// CPU hands two commands to a hand-assembled firmware over DR and SR and
// keeps the answers. Without firmware the chip never runs.
#include <cstdlib>
#include <string>
#include <vector>

#include "coprocessors/dsp1.h"
#include "coprocessors/dsp1_asm.h"
#include "core/cart.h"
#include "core/cpu_state.h"
#include "core/snes.h"
#include "base/state_stream.h"
#include "support/headless.h"
#include "support/test_support.h"

using namespace dsp1asm;

namespace {

uint16_t wram16(uint32_t a) { return (uint16_t)(g_ram[a] | g_ram[a + 1] << 8); }

// Boots the fixture with QUILLMOOR_DSP1_ROM naming `firmware`.
Dsp1 *boot(const std::string &firmware, std::string *log) {
  setenv("QUILLMOOR_DSP1_ROM", firmware.c_str(), 1);
  testing::internal::CaptureStderr();
  std::string error;
  const bool ok = qmtest::headless_boot_file(qmtest::fixture_rom("dsp1_port"), {}, &error);
  *log = testing::internal::GetCapturedStderr();
  unsetenv("QUILLMOOR_DSP1_ROM");
  EXPECT_TRUE(ok) << error;
  if (!ok) return nullptr;
  EXPECT_EQ(g_snes->cart.type, kCartDsp1);
  return (Dsp1 *)g_snes->cart.coproc;
}

bool run_until_done(int max_frames) {
  for (int f = 0; f < max_frames && g_ram[0x1FF] != 0xA5; f++) qmtest::headless_run(1);
  return g_ram[0x1FF] == 0xA5;
}

TEST(Dsp1Rom, CommandsThroughTheMachineInBothByteOrders) {
  const std::string dir = qmtest::make_temp_dir("dsp1rom");
  for (bool big : {false, true}) {
    SCOPED_TRACE(big ? "reversed" : "little-endian");
    const std::string path = dir + (big ? "/be.rom" : "/le.rom");
    std::vector<uint8_t> img = image(port_program(), port_data(), big);
    ASSERT_TRUE(qmtest::write_file(path, img.data(), img.size()));
    std::string log;
    Dsp1 *d = boot(path, &log);
    ASSERT_NE(d, nullptr);
    EXPECT_NE(log.find("[dsp1] loaded " + path + (big ? " (reversed" : " (little-endian")), std::string::npos) << log;
    ASSERT_TRUE(run_until_done(30)) << "the ROM did not finish";
    EXPECT_EQ(wram16(0x110), 0x1000) << "0.5 x 0.25";
    EXPECT_EQ(wram16(0x112), 0x1123) << "plus data ROM word 5";
    EXPECT_EQ(wram16(0x114), 0xE000) << "-0.5 x 0.5";
    EXPECT_EQ(wram16(0x116), 0xE123);
    EXPECT_EQ(d->data_ram[0], 0x0123) << "the firmware's data RAM write";
    // The chip runs its 7.6 MHz whatever the game does: about 126,459 a frame.
    const uint64_t before = d->instruction_count;
    qmtest::headless_run(10);
    const double per_frame = (double)(d->instruction_count - before) / 10.0;
    EXPECT_NEAR(per_frame, 126459.0, 200.0);
    EXPECT_EQ(d->firmware_missing_count, 0u);
  }
}

TEST(Dsp1Rom, SaveBlockInTheMachineContinuesIdentically) {
  const std::string dir = qmtest::make_temp_dir("dsp1state");
  const std::string path = dir + "/fw.rom";
  std::vector<uint8_t> img = image(port_program(), port_data(), false);
  ASSERT_TRUE(qmtest::write_file(path, img.data(), img.size()));
  std::string log;
  Dsp1 *d = boot(path, &log);
  ASSERT_NE(d, nullptr);
  qmtest::headless_run(1);
  std::vector<uint8_t> a(kDsp1StateSize), b(kDsp1StateSize);
  StateStream w = state_stream_mem_writer(a.data(), a.size());
  dsp1_serialize(d, &w);
  StateStream r = state_stream_mem_reader(a.data(), a.size());
  dsp1_serialize(d, &r);
  EXPECT_EQ(d->clock_stamp, *g_snes->cart.clock_source) << "a load counts from the master clock";
  StateStream w2 = state_stream_mem_writer(b.data(), b.size());
  dsp1_serialize(d, &w2);
  EXPECT_EQ(a, b);
  ASSERT_TRUE(run_until_done(30));
  EXPECT_EQ(wram16(0x116), 0xE123);
}

TEST(Dsp1Rom, WithoutFirmwareTheChipNeverRuns) {
  std::string log;
  Dsp1 *d = boot("/nonexistent/dsp1-firmware.rom", &log);
  ASSERT_NE(d, nullptr);
  EXPECT_NE(log.find("[dsp1] LLE build requires an 8192-byte DSP-1 firmware image. Set QUILLMOOR_DSP1_ROM or "
                     "place dsp1b.rom/dsp1.rom nearby. DSP-1 will not execute without firmware.\n"),
            std::string::npos)
      << log;
  testing::internal::CaptureStderr();
  qmtest::headless_run(5);
  std::string run_log = testing::internal::GetCapturedStderr();
  const std::string missing = "[dsp1] firmware missing; DSP-1 will not execute.";
  ASSERT_NE(run_log.find(missing), std::string::npos) << run_log;
  EXPECT_EQ(run_log.find(missing), run_log.rfind(missing)) << "printed once";
  EXPECT_EQ(d->instruction_count, 0u);
  EXPECT_GT(d->firmware_missing_count, 1u);
  EXPECT_EQ(d->pending_cycles, 0);
  EXPECT_NE(g_ram[0x1FF], 0xA5) << "the ROM waits for a request that never comes";
  // A console reset leaves it stopped.
  snes_reset(g_snes, false);
  EXPECT_EQ(d->clock_stamp, *g_snes->cart.clock_source) << "re-based to the master clock, not to 0";
  EXPECT_GT(d->clock_stamp, 0u);
  EXPECT_EQ(dsp1_read(d, 1), 0x00);
}

}  // namespace
