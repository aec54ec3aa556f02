// The Cx4 math and graphics coprocessor (an HG51B S169) of the "cx4"
// cartridge: the interpreter over two cache pages of program loaded from the
// cartridge ROM, its data RAM, registers and call stack, DMA, the SNES-side
// register window, the IRQ line, the clock and the computed data ROM.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>

struct StateStream;

constexpr size_t kCx4DataRamSize = 3072;
constexpr size_t kCx4DataRomEntries = 1024;
constexpr size_t kCx4DataRomFileSize = 3072;
constexpr size_t kCx4StateSize = 4337;
constexpr uint32_t kCx4Clock = 20000000;
constexpr uint32_t kCx4MasterClock = 21477272;

struct Cx4 {
  uint16_t cache[2][256];
  uint32_t data_rom[kCx4DataRomEntries];
  uint8_t ram[kCx4DataRamSize];
  // Registers.
  uint16_t pb;  // 15 bits
  uint8_t pc;
  uint8_t n, z, c, v, i;
  uint32_t a;  // 24 bits
  uint16_t p;  // 15 bits
  uint64_t mul;  // 48 bits
  uint32_t mdr, rom, ram_reg, mar, dpr;
  uint32_t gpr[16];
  // Control.
  uint8_t lock, halt, irq_disable, single_rom;
  uint8_t vectors[32];
  uint8_t rom_wait, ram_wait, suspend_enable, suspend_duration;
  uint8_t cache_load_request, cache_page, page_lock[2];
  uint32_t page_address[2];
  uint32_t cache_base;
  uint16_t start_bank;
  uint8_t start_pc;
  uint8_t dma_request;
  uint32_t dma_source, dma_target;
  uint16_t dma_length;
  uint8_t bus_enable, bus_reading, bus_writing, bus_pending;
  uint32_t bus_address;
  uint32_t stack[8];  // [0] is the most recent return address
  // Views of the cartridge memories (not owned).
  const uint8_t *rom_view;
  uint32_t rom_size;
  uint8_t *sram_view;
  uint32_t sram_size;
  uint8_t hirom;  // always 0
  uint8_t irq_pending;
  uint32_t data_rom_ready;
  uint8_t rdrom_warned;
  // Clock.
  uint64_t clock_stamp;
  int64_t pending_cycles;
  uint32_t clock_remainder;  // in 1/21,477,272 of a chip cycle
  uint32_t running;
  // The master clock the chip is re-based to at reset and state load; null
  // for a chip on its own.
  const uint64_t *clock_source;
};

Cx4 *cx4_create(const uint8_t *rom, uint32_t rom_size, uint8_t *sram, uint32_t sram_size);
void cx4_destroy(Cx4 *cx4);
// Builds the data ROM and cross-checks it with a data-ROM file when one is
// found; 1 (0 only without a chip). `chosen` (the QUILLMOOR_CX4_ROM setting,
// null or empty: none) is tried first, then the usual names in the working
// folder, then beside `path`.
int cx4_load_firmware(Cx4 *cx4, const char *chosen, const char *path);
void cx4_synthesize_data_rom(uint32_t out[kCx4DataRomEntries]);
// One candidate file: 1 when it was read (verified or taken), which ends the
// search; 0 when it is missing or too short.
int cx4_verify_data_rom_file(Cx4 *cx4, const char *path);
int cx4_verify_data_rom_stream(Cx4 *cx4, FILE *f, const char *name);
void cx4_reset(Cx4 *cx4);
void cx4_run_until(Cx4 *cx4, uint64_t master_time);
uint8_t cx4_read(Cx4 *cx4, uint16_t addr);
void cx4_write(Cx4 *cx4, uint16_t addr, uint8_t value);
uint8_t cx4_vector_read(Cx4 *cx4, uint16_t addr);
bool cx4_busy(const Cx4 *cx4);
bool cx4_irq_pending(const Cx4 *cx4);
uint8_t *cx4_ram_pointer(Cx4 *cx4, uint16_t addr);
void cx4_serialize(Cx4 *cx4, StateStream *s);

// The status byte ($7F53-$7F5F).
uint8_t cx4_status(const Cx4 *cx4);
// The HG51B's own bus and register file.
uint8_t cx4_bus_read(Cx4 *cx4, uint32_t addr);
void cx4_bus_write(Cx4 *cx4, uint32_t addr, uint8_t value);
uint32_t cx4_register_read(Cx4 *cx4, uint8_t r);
void cx4_register_write(Cx4 *cx4, uint8_t r, uint32_t value);
// 24-bit subtraction x - y setting N, Z, C and V.
uint32_t cx4_sub(Cx4 *cx4, uint32_t x, uint32_t y);
// Runs one instruction (with its cache check and fetch).
void cx4_step(Cx4 *cx4);
