#include "core/machine_switches.h"

#include <cstdlib>
#include <cstring>

MachineSwitches g_machine_switches;

void machine_switches_load() {
  MachineSwitches &w = g_machine_switches;
  w = MachineSwitches{};
  w.dma_debug = std::getenv("QUILLMOOR_DMA_DEBUG") != nullptr;
  w.sdd1_debug = std::getenv("QUILLMOOR_SDD1_DEBUG") != nullptr;
  const char *mmc = std::getenv("QUILLMOOR_MMC_MAP");
  w.mmc_map = mmc && mmc[0] != '0';
  w.spc_trace = std::getenv("QUILLMOOR_SPC_TRACE") != nullptr;
  const char *dsp1 = std::getenv("QUILLMOOR_DSP1_TIMING_TRACE");
  w.dsp1_timing_trace = dsp1 && dsp1[0] == '1';
  w.layer_mask = 0xFF;
  const char *mask = std::getenv("QUILLMOOR_LAYER_MASK");
  if (mask && *mask) w.layer_mask = static_cast<uint8_t>(std::strtol(mask, nullptr, 0) & 0xFF);
  const char *stats = std::getenv("QUILLMOOR_AUDIO_STATS");
  w.audio_stats = stats ? stats : "";
  const char *shadow = std::getenv("QUILLMOOR_AUDIO_SHADOW");
  w.audio_shadow = shadow && std::strcmp(shadow, "0") != 0;
  w.loaded = true;
}

const char *machine_msu1_setting() { return std::getenv("QUILLMOOR_MSU1"); }
const char *machine_dsp1_firmware_setting() { return std::getenv("QUILLMOOR_DSP1_ROM"); }
const char *machine_cx4_data_rom_setting() { return std::getenv("QUILLMOOR_CX4_ROM"); }
