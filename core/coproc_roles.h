// The roles through which the cartridge drives its one coprocessor. Each
// coprocessor fills a CoprocRoles table; the cartridge only calls through it.
// Until the chips exist, the tables are stand-ins that do nothing (reads
// give 0, no IRQ, nothing saved). A chip replaces its stand-in with
// coproc_set_roles.
#pragma once
#include <cstdint>

#include "core/cart_type.h"

struct Cart;
struct StateStream;

struct CoprocRoles {
  const char *name;
  // Builds the chip for the cartridge's ROM and SRAM (and loads firmware
  // where the chip needs it); null when it cannot.
  void *(*create)(Cart *cart);
  void (*destroy)(void *chip);
  void (*reset)(void *chip);
  // Runs the chip up to the master-clock time.
  void (*run_until)(void *chip, uint64_t time);
  // SA-1: the last CPU bus address, handed over at every catch-up.
  void (*set_bus_address)(void *chip, uint32_t addr24);
  bool (*irq_pending)(void *chip);
  void (*serialize)(void *chip, StateStream *s);
  // Register windows (GSU $3000-$32FF, Cx4/DSP-1 $6000-$7FFF, S-DD1
  // $4800-$4807) and, for the SA-1, every CPU-side access.
  uint8_t (*read)(void *chip, uint8_t bank, uint16_t addr);
  void (*write)(void *chip, uint8_t bank, uint16_t addr, uint8_t value);
  // GSU RAM by offset.
  uint8_t (*ram_read)(void *chip, uint32_t offset);
  void (*ram_write)(void *chip, uint32_t offset, uint8_t value);
  // GSU ROM by offset; S-DD1 ROM read of banks $C0-$FF.
  uint8_t (*rom_read)(void *chip, uint8_t bank, uint16_t addr, uint32_t offset);
  // Cx4: busy flag, vector read while busy, pointer into its RAM.
  bool (*busy)(void *chip);
  uint8_t (*vector_read)(void *chip, uint16_t addr);
  uint8_t *(*ram_pointer)(void *chip, uint8_t bank, uint16_t addr);
  // SA-1 and S-DD1 ROM mapping: the ROM offset, or -1 for none.
  int64_t (*map_rom)(void *chip, uint8_t bank, uint16_t addr);
  // S-DD1: the decompression stream may supply a ROM read.
  bool (*stream_read)(void *chip, uint8_t bank, uint16_t addr, uint8_t *out);
  // S-DD1: shadow of DMA register writes.
  void (*dma_register_write)(void *chip, uint16_t addr, uint8_t value);
  // Clocked chips: the master time the chip has been run up to, read for a
  // state and set when one is loaded (null for chips without a clock).
  uint64_t (*clock_stamp)(void *chip);
  void (*set_clock_stamp)(void *chip, uint64_t time);
  // GSU: where the CPU's read of ROM offset `offset` finds its byte, null
  // while the chip holds the ROM (the CPU's reads then get other bytes).
  const uint8_t *(*rom_pointer)(void *chip, uint32_t offset);
  // Whether running the chip now only moves its clock, so that one run to a
  // time leaves it as runs to every time before it would (a stopped chip
  // with nothing pending); null for a chip that never says so.
  bool (*clock_only)(void *chip);
};

// Role entries for what a chip does not have (the stand-ins use them too):
// clock moves and writes do nothing, reads give 0, no IRQ, not busy, no RAM
// or ROM pointer, no ROM mapping (-1), no stream byte.
void coproc_none_run_until(void *chip, uint64_t time);
void coproc_none_set_bus_address(void *chip, uint32_t addr24);
bool coproc_none_irq(void *chip);
uint8_t coproc_none_ram_read(void *chip, uint32_t offset);
void coproc_none_ram_write(void *chip, uint32_t offset, uint8_t value);
uint8_t coproc_none_rom_read(void *chip, uint8_t bank, uint16_t addr, uint32_t offset);
bool coproc_none_busy(void *chip);
uint8_t coproc_none_vector_read(void *chip, uint16_t addr);
uint8_t *coproc_none_ram_pointer(void *chip, uint8_t bank, uint16_t addr);
int64_t coproc_none_map_rom(void *chip, uint8_t bank, uint16_t addr);
bool coproc_none_stream_read(void *chip, uint8_t bank, uint16_t addr, uint8_t *out);
void coproc_none_dma_register_write(void *chip, uint16_t addr, uint8_t value);
const uint8_t *coproc_none_rom_pointer(void *chip, uint32_t offset);

// The roles for a cartridge type (the stand-in until a chip registers).
const CoprocRoles *coproc_roles(CartType type);
void coproc_set_roles(CartType type, const CoprocRoles *roles);
// Whether the type carries a coprocessor.
bool cart_type_has_coproc(CartType type);
// False for a coprocessor cartridge whose chip is only a stand-in in this
// build (true for the plain boards).
bool coproc_is_built(CartType type);
