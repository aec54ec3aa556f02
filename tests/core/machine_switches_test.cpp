// The machine's diagnostics switches: what each variable's values mean in
// the record, and the machine handing the chips theirs when it is made.
#include <cstdlib>
#include <string>

#include "chips/apu/audio_stats.h"
#include "chips/apu/dsp_shadow.h"
#include "chips/apu/spc_ops_body.h"
#include "chips/ppu.h"
#include "core/machine_switches.h"
#include "core/snes.h"
#include "core/cpu_state.h"
#include "support/test_support.h"

namespace {

const char *const kNames[] = {"QUILLMOOR_DMA_DEBUG", "QUILLMOOR_SDD1_DEBUG", "QUILLMOOR_MMC_MAP",
                              "QUILLMOOR_SPC_TRACE", "QUILLMOOR_LAYER_MASK", "QUILLMOOR_DSP1_TIMING_TRACE",
                              "QUILLMOOR_AUDIO_STATS", "QUILLMOOR_AUDIO_SHADOW", "QUILLMOOR_MSU1",
                              "QUILLMOOR_DSP1_ROM", "QUILLMOOR_CX4_ROM"};

class MachineSwitchesTest : public ::testing::Test {
 protected:
  void SetUp() override { clear(); }
  void TearDown() override {
    clear();
    machine_switches_load();
    spc_set_trace(false);
    ppu_layer_mask = 0xFF;
    dsp_shadow_set_wanted(false);
    audio_stats_set_output(nullptr);
  }
  static void clear() {
    for (const char *name : kNames) unsetenv(name);
  }
};

TEST_F(MachineSwitchesTest, UnsetMeansOffAndEveryLayer) {
  machine_switches_load();
  const MachineSwitches &w = machine_switches();
  EXPECT_TRUE(w.loaded);
  EXPECT_FALSE(w.dma_debug);
  EXPECT_FALSE(w.sdd1_debug);
  EXPECT_FALSE(w.mmc_map);
  EXPECT_FALSE(w.spc_trace);
  EXPECT_FALSE(w.dsp1_timing_trace);
  EXPECT_EQ(w.layer_mask, 0xFF);
  EXPECT_EQ(w.audio_stats, "");
  EXPECT_FALSE(w.audio_shadow);
  EXPECT_EQ(machine_msu1_setting(), nullptr);
  EXPECT_EQ(machine_dsp1_firmware_setting(), nullptr);
  EXPECT_EQ(machine_cx4_data_rom_setting(), nullptr);
}

TEST_F(MachineSwitchesTest, ValuesOfEachSwitch) {
  const struct {
    const char *name, *value;
    bool MachineSwitches::*flag;
    bool on;
  } flags[] = {
      {"QUILLMOOR_DMA_DEBUG", "", &MachineSwitches::dma_debug, true},
      {"QUILLMOOR_DMA_DEBUG", "0", &MachineSwitches::dma_debug, true},  // any value
      {"QUILLMOOR_SDD1_DEBUG", "", &MachineSwitches::sdd1_debug, true},
      {"QUILLMOOR_MMC_MAP", "1", &MachineSwitches::mmc_map, true},
      {"QUILLMOOR_MMC_MAP", "", &MachineSwitches::mmc_map, true},
      {"QUILLMOOR_MMC_MAP", "0", &MachineSwitches::mmc_map, false},
      {"QUILLMOOR_MMC_MAP", "01", &MachineSwitches::mmc_map, false},
      {"QUILLMOOR_SPC_TRACE", "", &MachineSwitches::spc_trace, true},
      {"QUILLMOOR_DSP1_TIMING_TRACE", "1", &MachineSwitches::dsp1_timing_trace, true},
      {"QUILLMOOR_DSP1_TIMING_TRACE", "10", &MachineSwitches::dsp1_timing_trace, true},
      {"QUILLMOOR_DSP1_TIMING_TRACE", "", &MachineSwitches::dsp1_timing_trace, false},
      {"QUILLMOOR_DSP1_TIMING_TRACE", "yes", &MachineSwitches::dsp1_timing_trace, false},
      {"QUILLMOOR_AUDIO_SHADOW", "", &MachineSwitches::audio_shadow, true},
      {"QUILLMOOR_AUDIO_SHADOW", "1", &MachineSwitches::audio_shadow, true},
      {"QUILLMOOR_AUDIO_SHADOW", "00", &MachineSwitches::audio_shadow, true},
      {"QUILLMOOR_AUDIO_SHADOW", "0", &MachineSwitches::audio_shadow, false},
  };
  for (const auto &c : flags) {
    clear();
    setenv(c.name, c.value, 1);
    machine_switches_load();
    EXPECT_EQ(machine_switches().*c.flag, c.on) << c.name << "=\"" << c.value << "\"";
  }
  const struct {
    const char *value;
    uint8_t mask;
  } masks[] = {{"", 0xFF}, {"3", 0x03}, {"0x1F", 0x1F}, {"010", 0x08}, {"0x1FE", 0xFE}, {"x", 0x00}};
  for (const auto &c : masks) {
    clear();
    setenv("QUILLMOOR_LAYER_MASK", c.value, 1);
    machine_switches_load();
    EXPECT_EQ(machine_switches().layer_mask, c.mask) << "\"" << c.value << "\"";
  }
}

TEST_F(MachineSwitchesTest, FileSettingsAreReadAtEachLook) {
  // The mod commit points QUILLMOOR_MSU1 at a pack between boots; the
  // firmware paths are looked up at each cartridge load.
  machine_switches_load();
  setenv("QUILLMOOR_MSU1", "/packs/one", 1);
  setenv("QUILLMOOR_DSP1_ROM", "dsp1b.rom", 1);
  setenv("QUILLMOOR_CX4_ROM", "cx4.rom", 1);
  EXPECT_STREQ(machine_msu1_setting(), "/packs/one");
  EXPECT_STREQ(machine_dsp1_firmware_setting(), "dsp1b.rom");
  EXPECT_STREQ(machine_cx4_data_rom_setting(), "cx4.rom");
  setenv("QUILLMOOR_MSU1", "/packs/two", 1);
  EXPECT_STREQ(machine_msu1_setting(), "/packs/two");
}

TEST_F(MachineSwitchesTest, TheMachineHandsTheSoundUnitItsSwitches) {
  setenv("QUILLMOOR_AUDIO_SHADOW", "1", 1);
  setenv("QUILLMOOR_AUDIO_STATS", "0", 1);
  machine_switches_load();
  EXPECT_EQ(machine_switches().audio_stats, "0");
  ::testing::internal::CaptureStderr();
  Snes *s = snes_create(g_ram);
  std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_NE(s, nullptr);
  EXPECT_NE(s->apu.dsp.shadow, nullptr);
  EXPECT_NE(err.find("shadow mixer ARMED"), std::string::npos) << err;
  dsp_shadow_destroy(s->apu.dsp.shadow);
  s->apu.dsp.shadow = nullptr;
  snes_destroy(s);
  clear();
  machine_switches_load();
  s = snes_create(g_ram);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->apu.dsp.shadow, nullptr);
  snes_destroy(s);
}

TEST_F(MachineSwitchesTest, TheMachineHandsTheChipsTheirSwitches) {
  setenv("QUILLMOOR_SPC_TRACE", "", 1);
  setenv("QUILLMOOR_LAYER_MASK", "0x11", 1);
  machine_switches_load();
  Snes *s = snes_create(g_ram);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(spc_trace_on, 1);
  EXPECT_EQ(ppu_layer_mask, 0x11);
  snes_destroy(s);
  clear();
  machine_switches_load();
  s = snes_create(g_ram);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(spc_trace_on, 0);
  EXPECT_EQ(ppu_layer_mask, 0xFF);
  snes_destroy(s);
}

}  // namespace
