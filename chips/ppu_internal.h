// Private glue between the PPU's source files.
#pragma once
#include <cstdint>

#include "chips/ppu.h"

// Machine values (0 when not attached).
uint16_t ppu_machine_vpos();
uint16_t ppu_machine_hpos();
uint32_t ppu_machine_frame_counter();
uint8_t ppu_machine_hdmaen_last();
uint8_t ppu_machine_cart_pal();

// Write log and capture steps of ppu_write.
void ppu_wlog_note_write(uint8_t reg, uint8_t value);
void ppu_replay_capture_write(Ppu *ppu, uint8_t reg, uint8_t value);
void ppu_replay_capture_cgram(Ppu *ppu, uint8_t index, uint16_t colour);
// ppu_run_line records the frame counter and line + 1 for the write log.
void ppu_wlog_mark_line(uint32_t frame, int line_plus_one);

// Bit-plane byte -> 8 pixel bytes (left pixel in the lowest byte).
struct PpuPlaneTables {
  uint64_t normal[256];
  uint64_t flipped[256];
  PpuPlaneTables();
};
extern const PpuPlaneTables ppu_planes;
