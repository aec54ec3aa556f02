// Boot and frame driver: binds the title, builds the machine for the loaded
// ROM, runs one guest frame with everything that belongs to the end of a
// frame (frame counter, change traces, coverage tick, frame-boundary APU
// synchronisation, the title's and mods' per-frame hooks), resets the
// console, and handles the controller seats and speculative frames.
#pragma once
#include <cstdint>

struct GameInfo;
struct Snes;
struct SnesCpuBlock;
struct Dma;
struct Ppu;

// ---- globals owned here ----------------------------------------------------------
// The machine pointer itself is g_snes (core/snes.h).
extern const GameInfo *g_game_info;
// Shortcuts taken at boot for the bus and the save code.
extern SnesCpuBlock *g_snes_cpu_block;
extern Dma *g_snes_dma;
extern Ppu *g_snes_ppu;
extern uint8_t *g_rom;
extern uint8_t *g_sram;
extern int32_t g_sram_size;

// Installed by the frame dump: called with (frame_counter, g_ram) after the
// CPU pass of every frame; null for none.
typedef void (*SnesPostFrameHook)(uint32_t frame, uint8_t *ram);
extern SnesPostFrameHook post_frame_hook;

// ---- interface -------------------------------------------------------------------

// Binds the title's execution hooks (null for none) before boot.
void title_bind(const GameInfo *info);
// Builds the machine: with a ROM (size not 0) loads it, selects the generated
// module and hard-resets; without one gives the cartridge 2 KiB of SRAM.
// Null when the ROM is refused.
Snes *SnesInit(const uint8_t *rom, int32_t size);
// One guest frame for the 24-bit pad word (port 1 in bits 0-11, port 2 in
// bits 12-23). Always false.
bool snes_run_frame(int32_t pad_word);
// Bit 0 of the flags keeps SRAM.
void snes_console_reset(uint32_t flags);
// Seat 0-7, 12-bit pad; cleaned like the frame driver's pads.
void snes_set_pad(int seat, uint16_t pad);
int snes_seat_count();
void snes_set_speculative(bool flag);

// A 12-bit pad with Up+Down and Left+Right each cleared when both are held.
uint16_t snes_clean_pad(uint16_t pad);
// The 24-bit pad word with both pads cleaned (higher bits dropped).
uint32_t snes_clean_pad_word(uint32_t pad_word);

// Frames the title's run-frame hook was left early by the watchdog.
uint64_t snes_watchdog_jumps();
