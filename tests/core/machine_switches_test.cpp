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

// Each variable that a case below sets must be listed here, since clear() unsets just these names.
// A name left out would keep its value into the cases that follow and could change what they load.
const char *const kNames[] = {"QUILLMOOR_DMA_DEBUG", "QUILLMOOR_SDD1_DEBUG", "QUILLMOOR_MMC_MAP",
                              "QUILLMOOR_SPC_TRACE", "QUILLMOOR_LAYER_MASK", "QUILLMOOR_DSP1_TIMING_TRACE",
                              "QUILLMOOR_AUDIO_STATS", "QUILLMOOR_AUDIO_SHADOW", "QUILLMOOR_MSU1",
                              "QUILLMOOR_DSP1_ROM", "QUILLMOOR_CX4_ROM", "QUILLMOOR_REG_TRACE",
                              "QUILLMOOR_WLOG_ADDR", "QUILLMOOR_WLOG_ADDR_CAP", "QUILLMOOR_WLOG_STATE",
                              "QUILLMOOR_WLOG_ADDR_HALT", "QUILLMOOR_WLOG", "QUILLMOOR_WLOG_MAXCALLS",
                              "QUILLMOOR_WLOG_FUNC_PREFIX", "QUILLMOOR_STACK_CAP_ABORT",
                              "QUILLMOOR_WRAM_TRACE_FILE", "QUILLMOOR_APURAM_TRACE_FILE",
                              "QUILLMOOR_DSPREG_TRACE_FILE", "QUILLMOOR_DSPOUT", "QUILLMOOR_FPS",
                              "QUILLMOOR_OFFRAILS_STDERR", "QUILLMOOR_APU_TOUCH_CYCLES", "QUILLMOOR_APU_OWED",
                              "SNES_MULTITAP", "QUILLMOOR_LLE_APU_FLUSH_THRESH", "QUILLMOOR_LLE_INTERP_TARGET",
                              "QUILLMOOR_LLE_INTERP_TARGET_FILE", "QUILLMOOR_NO_WAIT_SKIP",
                              "QUILLMOOR_NO_BEAM_BATCH", "QUILLMOOR_NO_PLAIN_LOOP", "QUILLMOOR_NO_DMA_BLOCK"};

// Gives each case an environment with none of these variables set, and puts the shared state back
// afterwards. The records and chip settings are global to the process, so whatever one case loads
// would otherwise still be there for the next.
class MachineSwitchesTest : public ::testing::Test {
 protected:
  // Clears the environment but loads nothing: a case has to call the loader itself before it reads
  // a record.
  void SetUp() override { clear(); }
  void TearDown() override {
    clear();
    // The order matters: with the variables gone, both loads bring the records back to their
    // defaults. Loading before clear() would record the finished case's values again.
    machine_switches_load();
    bridge_load_switches();
    // The trace flag, the layer mask, the shadow request and the stats output are held outside the
    // two records, so they are put back one by one. 0xFF is the same mask that an unset variable
    // gives.
    spc_set_trace(false);
    ppu_layer_mask = 0xFF;
    dsp_shadow_set_wanted(false);
    audio_stats_set_output(nullptr);
  }
  static void clear() {
    // Unsetting a name that is not in the environment succeeds and does nothing, so the whole list
    // can be walked whatever the case had set.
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
  // All eight bits set, so no layer is masked out by default.
  EXPECT_EQ(w.layer_mask, 0xFF);
  EXPECT_EQ(w.audio_stats, "");
  EXPECT_FALSE(w.audio_shadow);
  EXPECT_FALSE(w.reg_trace);
  // These hold a text that may be absent: get() gives null when the variable is unset, which keeps
  // that apart from a variable set to the empty string. The plain strings checked below cannot
  // tell the two apart.
  for (const MachineSwitchText *t : {&w.wlog_addr, &w.wlog_addr_cap, &w.wlog_addr_halt, &w.wlog, &w.wlog_maxcalls,
                                     &w.multitap})
    EXPECT_EQ(t->get(), nullptr);
  EXPECT_FALSE(w.wlog_state);
  EXPECT_EQ(w.wlog_func_prefix, "vram_payload_handler_M");
  EXPECT_FALSE(w.stack_cap_abort);
  for (const std::string *path : {&w.wram_trace_file, &w.apuram_trace_file, &w.dspreg_trace_file, &w.dspout_file})
    EXPECT_EQ(*path, "");
  EXPECT_FALSE(w.fps);
  EXPECT_FALSE(w.offrails_stderr);
  // The factor is the variable's cycle count divided by 256, so 1.0 stands for 256 cycles. It can
  // be compared exactly because the values used here are powers of two.
  EXPECT_EQ(w.apu_touch_factor, 1.0);
  // Unlike the debug flags above, this one is on unless it is turned off.
  EXPECT_TRUE(w.apu_owed);
  // The bridge switches are a second record with a loader of their own, so they need their own
  // load before they are read.
  bridge_load_switches();
  const BridgeSwitches &b = bridge_switches();
  // Whether the variable was given is kept apart from the number, so a threshold of 1024 by
  // default can be told from 1024 asked for.
  EXPECT_FALSE(b.flush_threshold_set);
  EXPECT_EQ(b.flush_threshold, 1024u);
  EXPECT_FALSE(b.interp_target_set);
  EXPECT_EQ(b.interp_target_file, "");
  EXPECT_EQ(machine_msu1_setting(), nullptr);
  EXPECT_EQ(machine_dsp1_firmware_setting(), nullptr);
  EXPECT_EQ(machine_cx4_data_rom_setting(), nullptr);
}

TEST_F(MachineSwitchesTest, ValuesOfEachSwitch) {
  // The flags do not share one rule, so each has rows for its own edges. MMC_MAP goes off for "01"
  // as well as "0", while AUDIO_SHADOW goes off for "0" but stays on for "00". An empty value
  // turns MMC_MAP on and REG_TRACE off. Giving them one common parser would break some of these
  // rows.
  const struct {
    const char *name, *value;
    // A pointer to member lets one loop check any flag of the record; it is applied to the loaded
    // record with .* below.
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
      {"QUILLMOOR_REG_TRACE", "yes", &MachineSwitches::reg_trace, true},
      {"QUILLMOOR_REG_TRACE", "", &MachineSwitches::reg_trace, false},
      {"QUILLMOOR_REG_TRACE", "0", &MachineSwitches::reg_trace, false},
      {"QUILLMOOR_WLOG_STATE", "", &MachineSwitches::wlog_state, true},  // any value
      {"QUILLMOOR_WLOG_STATE", "0", &MachineSwitches::wlog_state, true},
      {"QUILLMOOR_STACK_CAP_ABORT", "", &MachineSwitches::stack_cap_abort, true},
      {"QUILLMOOR_FPS", "", &MachineSwitches::fps, true},
      {"QUILLMOOR_OFFRAILS_STDERR", "1", &MachineSwitches::offrails_stderr, true},
      {"QUILLMOOR_OFFRAILS_STDERR", "", &MachineSwitches::offrails_stderr, false},
      {"QUILLMOOR_OFFRAILS_STDERR", "0", &MachineSwitches::offrails_stderr, false},
      {"QUILLMOOR_APU_OWED", "0", &MachineSwitches::apu_owed, false},
      {"QUILLMOOR_APU_OWED", "01", &MachineSwitches::apu_owed, false},
      {"QUILLMOOR_APU_OWED", "", &MachineSwitches::apu_owed, true},
      {"QUILLMOOR_APU_OWED", "1", &MachineSwitches::apu_owed, true},
  };
  for (const auto &c : flags) {
    // Clearing before each row matters because several rows name the same variable and others
    // leave theirs set; each load must see one variable only.
    clear();
    setenv(c.name, c.value, 1);
    machine_switches_load();
    EXPECT_EQ(machine_switches().*c.flag, c.on) << c.name << "=\"" << c.value << "\"";
  }
  // The number's prefix picks its base: "0x1F" is hexadecimal, "010" is octal and gives 8, "3" is
  // decimal. Only the low eight bits are kept, so 0x1FE becomes 0xFE. An empty value leaves every
  // layer on, but a text with no digits, "x", reads as 0 and masks them all.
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
  // The count is divided by 256: 512 gives 2.0 and 64 gives 0.25. Empty, zero, negative and
  // unreadable values all fall back to 1.0, so the factor is never zero or negative.
  const struct {
    const char *value;
    double factor;
  } touches[] = {{"", 1.0}, {"512", 2.0}, {"64", 0.25}, {"0", 1.0}, {"-3", 1.0}, {"x", 1.0}};
  for (const auto &c : touches) {
    clear();
    setenv("QUILLMOOR_APU_TOUCH_CYCLES", c.value, 1);
    machine_switches_load();
    EXPECT_EQ(machine_switches().apu_touch_factor, c.factor) << "\"" << c.value << "\"";
  }
  // Texts the reader parses are kept as set, the empty one too; the paths
  // and the call prefix count as unset when empty.
  const struct {
    const char *name;
    MachineSwitchText MachineSwitches::*text;
  } texts[] = {{"QUILLMOOR_WLOG_ADDR", &MachineSwitches::wlog_addr},
               {"QUILLMOOR_WLOG_ADDR_CAP", &MachineSwitches::wlog_addr_cap},
               {"QUILLMOOR_WLOG_ADDR_HALT", &MachineSwitches::wlog_addr_halt},
               {"QUILLMOOR_WLOG", &MachineSwitches::wlog},
               {"QUILLMOOR_WLOG_MAXCALLS", &MachineSwitches::wlog_maxcalls},
               {"SNES_MULTITAP", &MachineSwitches::multitap}};
  for (const auto &c : texts) {
    // The same address-like text is given to every variable, even the call limit and the multitap,
    // to show that loading neither parses nor rejects it.
    for (const char *value : {"", "0100:01FF:/tmp/x"}) {
      clear();
      setenv(c.name, value, 1);
      machine_switches_load();
      // An empty value must still come back as a text, not as null; this is the difference from an
      // unset variable. A null ends the case here, before the texts are compared.
      ASSERT_NE((machine_switches().*c.text).get(), nullptr) << c.name;
      EXPECT_STREQ((machine_switches().*c.text).get(), value) << c.name;
    }
  }
  const struct {
    const char *name;
    std::string MachineSwitches::*path;
  } paths[] = {{"QUILLMOOR_WRAM_TRACE_FILE", &MachineSwitches::wram_trace_file},
               {"QUILLMOOR_APURAM_TRACE_FILE", &MachineSwitches::apuram_trace_file},
               {"QUILLMOOR_DSPREG_TRACE_FILE", &MachineSwitches::dspreg_trace_file},
               {"QUILLMOOR_DSPOUT", &MachineSwitches::dspout_file}};
  for (const auto &c : paths) {
    clear();
    setenv(c.name, "/tmp/trace", 1);
    machine_switches_load();
    EXPECT_EQ(machine_switches().*c.path, "/tmp/trace") << c.name;
  }
  for (const char *value : {"", "my_prefix"}) {
    clear();
    setenv("QUILLMOOR_WLOG_FUNC_PREFIX", value, 1);
    machine_switches_load();
    // *value is the first character, which is zero for the empty string, so the empty row expects
    // the built-in prefix and the other row expects its own text.
    EXPECT_EQ(machine_switches().wlog_func_prefix, *value ? value : "vram_payload_handler_M");
  }
}

TEST_F(MachineSwitchesTest, ValuesOfTheBridgeSwitches) {
  // "0x100" is read as hexadecimal, 256. A negative number is clamped: "-5" counts as set with a
  // threshold of 0, not as a huge unsigned value. An empty value counts as unset and keeps 1024.
  const struct {
    const char *value;
    bool set;
    uint64_t threshold;
  } flushes[] = {{"", false, 1024}, {"-5", true, 0}, {"0x100", true, 256}, {"4096", true, 4096}};
  for (const auto &c : flushes) {
    clear();
    setenv("QUILLMOOR_LLE_APU_FLUSH_THRESH", c.value, 1);
    bridge_load_switches();
    EXPECT_EQ(bridge_switches().flush_threshold_set, c.set) << "\"" << c.value << "\"";
    EXPECT_EQ(bridge_switches().flush_threshold, c.threshold) << "\"" << c.value << "\"";
  }
  // The address is read as hexadecimal with or without "0x", and cut to 24 bits: "FF123456" loses
  // its top byte and gives 0x123456.
  const struct {
    const char *value;
    bool set;
    uint32_t target;
  } targets[] = {{"", false, 0}, {"80A0F3", true, 0x80A0F3}, {"0x1C8000", true, 0x1C8000}, {"FF123456", true, 0x123456}};
  for (const auto &c : targets) {
    clear();
    setenv("QUILLMOOR_LLE_INTERP_TARGET", c.value, 1);
    bridge_load_switches();
    EXPECT_EQ(bridge_switches().interp_target_set, c.set) << "\"" << c.value << "\"";
    // The target is checked only when the record says it is set; without that flag its value
    // carries no meaning.
    if (c.set) {
      EXPECT_EQ(bridge_switches().interp_target, c.target) << "\"" << c.value << "\"";
    }
  }
  for (const char *value : {"", "/tmp/targets.txt"}) {
    clear();
    setenv("QUILLMOOR_LLE_INTERP_TARGET_FILE", value, 1);
    bridge_load_switches();
    EXPECT_EQ(bridge_switches().interp_target_file, value);
  }
}

// One switch per fast path, each on unless its variable is set, not empty
// and not beginning with "0".
TEST_F(MachineSwitchesTest, EachFastPathHasItsSwitch) {
  struct Value {
    const char *text;  // null: unset
    bool on;
  };
  // The variables say NO, so the flag is the reverse of the text: "1" and "yes" turn the path off.
  // "01" leaves it on because only the first character is looked at for the "0".
  const Value values[] = {{nullptr, true}, {"", true}, {"0", true}, {"01", true}, {"1", false}, {"yes", false}};
  const struct {
    const char *name;
    bool BridgeSwitches::*flag;
  } bridge[] = {{"QUILLMOOR_NO_WAIT_SKIP", &BridgeSwitches::wait_skip},
                {"QUILLMOOR_NO_BEAM_BATCH", &BridgeSwitches::beam_batch},
                {"QUILLMOOR_NO_PLAIN_LOOP", &BridgeSwitches::plain_loop}};
  for (const auto &c : bridge)
    for (const Value &v : values) {
      clear();
      // A null text must not reach setenv, so that row leaves the variable as clear() left it,
      // unset.
      if (v.text) setenv(c.name, v.text, 1);
      bridge_load_switches();
      EXPECT_EQ(bridge_switches().*c.flag, v.on) << c.name << "=" << (v.text ? v.text : "(unset)");
      // The other paths must stay on while one is switched off; this catches a loader that ties a
      // variable to the wrong flag or to more than one.
      for (const auto &other : bridge)
        if (other.flag != c.flag) {
          EXPECT_TRUE(bridge_switches().*other.flag) << other.name << " with " << c.name;
        }
    }
  // The DMA block path follows the same rule but sits in the machine's record, so it needs the
  // other loader and a loop of its own.
  for (const Value &v : values) {
    clear();
    if (v.text) setenv("QUILLMOOR_NO_DMA_BLOCK", v.text, 1);
    machine_switches_load();
    EXPECT_EQ(machine_switches().dma_block, v.on) << "QUILLMOOR_NO_DMA_BLOCK=" << (v.text ? v.text : "(unset)");
  }
}

TEST_F(MachineSwitchesTest, FileSettingsAreReadAtEachLook) {
  // The mod commit points QUILLMOOR_MSU1 at a pack between boots; the
  // firmware paths are looked up at each cartridge load.
  machine_switches_load();
  // Set after the load on purpose: the lookups below must find these values although the record
  // was filled before they existed.
  setenv("QUILLMOOR_MSU1", "/packs/one", 1);
  setenv("QUILLMOOR_DSP1_ROM", "dsp1b.rom", 1);
  setenv("QUILLMOOR_CX4_ROM", "cx4.rom", 1);
  EXPECT_STREQ(machine_msu1_setting(), "/packs/one");
  EXPECT_STREQ(machine_dsp1_firmware_setting(), "dsp1b.rom");
  EXPECT_STREQ(machine_cx4_data_rom_setting(), "cx4.rom");
  // No load follows this change, so a lookup that kept its first answer would still give the first
  // pack.
  setenv("QUILLMOOR_MSU1", "/packs/two", 1);
  EXPECT_STREQ(machine_msu1_setting(), "/packs/two");
}

TEST_F(MachineSwitchesTest, TheMachineHandsTheSoundUnitItsSwitches) {
  setenv("QUILLMOOR_AUDIO_SHADOW", "1", 1);
  setenv("QUILLMOOR_AUDIO_STATS", "0", 1);
  machine_switches_load();
  // The stats setting is kept as text, so "0" arrives unchanged and is not turned into a flag
  // here.
  EXPECT_EQ(machine_switches().audio_stats, "0");
  ::testing::internal::CaptureStderr();
  // Made while stderr is captured, because the shadow mixer announces itself during creation. The
  // capture is ended before the first ASSERT, so a failure there cannot leave it running.
  Snes *s = snes_create(g_ram);
  std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_NE(s, nullptr);
  EXPECT_NE(s->apu.dsp.shadow, nullptr);
  EXPECT_NE(err.find("shadow mixer ARMED"), std::string::npos) << err;
  dsp_shadow_destroy(s->apu.dsp.shadow);
  // The shadow has just been destroyed, so the pointer is cleared before the machine is torn down
  // and nothing can reach the freed object through it.
  s->apu.dsp.shadow = nullptr;
  snes_destroy(s);
  clear();
  machine_switches_load();
  // A second machine, made after a load with nothing set, must come without a shadow: the earlier
  // request may not outlive the record it came from.
  s = snes_create(g_ram);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->apu.dsp.shadow, nullptr);
  snes_destroy(s);
}

TEST_F(MachineSwitchesTest, TheMachineHandsTheChipsTheirSwitches) {
  // An empty value is enough to turn this trace on, as in the flag rows above.
  setenv("QUILLMOOR_SPC_TRACE", "", 1);
  setenv("QUILLMOOR_LAYER_MASK", "0x11", 1);
  machine_switches_load();
  Snes *s = snes_create(g_ram);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(spc_trace_on, 1);
  // 0x11 has bits 0 and 4 set, so it can be mistaken neither for the default 0xFF nor for an empty
  // mask.
  EXPECT_EQ(ppu_layer_mask, 0x11);
  snes_destroy(s);
  clear();
  machine_switches_load();
  // Making a machine has to hand over the defaults too. If it passed on only the switches that are
  // set, the trace flag of 1 and the mask of 0x11 from the first machine would still be in force
  // here.
  s = snes_create(g_ram);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(spc_trace_on, 0);
  EXPECT_EQ(ppu_layer_mask, 0xFF);
  snes_destroy(s);
}

}  // namespace
