// The machine's diagnostics switches: read from the environment once, at
// the first look (the machine's creation looks), and kept in one record.
// The machine hands the chips theirs (the SPC700 trace, the PPU's layer
// mask, the sound unit's statistics and shadow mixer); the DMA and the
// cartridge chips read the record. Each switch unset means what it always
// meant: off, or every layer shown.
//
// Three settings are not kept but read at each look, since they name files
// that change between boots (the mod commit points QUILLMOOR_MSU1 at a
// package's pack): the machine hands them to the chips when it binds a title
// or loads a cartridge. The chips read no environment themselves.
#pragma once
#include <cstdint>
#include <string>

struct MachineSwitches {
  bool dma_debug;      // QUILLMOOR_DMA_DEBUG set (any value): DMA register and transfer notes
  bool sdd1_debug;     // QUILLMOOR_SDD1_DEBUG set (any value): the S-DD1's register and stream notes
  bool mmc_map;        // QUILLMOOR_MMC_MAP set and not starting with '0': the S-DD1 bank-map notes
  bool spc_trace;      // QUILLMOOR_SPC_TRACE set (any value): the SPC700 keeps a trace shown at a halt
  bool dsp1_timing_trace;  // QUILLMOOR_DSP1_TIMING_TRACE starting with '1': the DSP-1's command stages
  uint8_t layer_mask;  // QUILLMOOR_LAYER_MASK, a number (bit n shows layer n); 0xFF when unset or empty
  std::string audio_stats;  // QUILLMOOR_AUDIO_STATS as set ("" when unset): the sound unit reads the value
  bool audio_shadow;   // QUILLMOOR_AUDIO_SHADOW set and not "0": the S-DSP gets its shadow mixer
  bool loaded;
};

extern MachineSwitches g_machine_switches;
void machine_switches_load();

inline const MachineSwitches &machine_switches() {
  if (!g_machine_switches.loaded) machine_switches_load();
  return g_machine_switches;
}

// QUILLMOOR_MSU1, QUILLMOOR_DSP1_ROM and QUILLMOOR_CX4_ROM as they stand now
// (null when unset).
const char *machine_msu1_setting();
const char *machine_dsp1_firmware_setting();
const char *machine_cx4_data_rom_setting();
