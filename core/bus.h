// The main CPU's bus on CpuState: address decode into work RAM, the I/O
// area, the cartridge's coprocessor windows, SRAM and ROM, with open bus,
// access costs and the I/O register dispatch for $2000-$5FFF.
#pragma once
#include <cstdint>

#include "core/cpu_state.h"
#include "core/snes.h"

// The bus flags fastrom_enabled and hdma_enable_latch are the machine's
// (core/snes.h).
// The write logs: whether the address log has been opened (checked on the
// first write) and is open. With no per-call log running and the address log
// checked and closed, a write logs nothing.
extern bool g_addr_log_checked;
extern bool g_addr_log_open;

uint8_t cpu_read8(CpuState *cpu, uint8_t bank, uint16_t addr);
uint16_t cpu_read16(CpuState *cpu, uint8_t bank, uint16_t addr);
void cpu_write8(CpuState *cpu, uint8_t bank, uint16_t addr, uint8_t value);
void cpu_write16(CpuState *cpu, uint8_t bank, uint16_t addr, uint16_t value);

// Master cycles of one access: 6, 8 or 12.
inline int cpu_access_cycles(uint32_t addr24) {
  const uint8_t bank = (uint8_t)(addr24 >> 16);
  const uint16_t a = (uint16_t)addr24;
  if (bank & 0x40) return bank >= 0xC0 && fastrom_enabled ? 6 : 8;
  if (a >= 0x8000) return (bank & 0x80) && fastrom_enabled ? 6 : 8;
  if (a < 0x2000) return 8;
  if (a < 0x4000) return 6;
  if (a < 0x4200) return 12;
  if (a < 0x6000) return 6;
  return 8;
}
int32_t sram_offset(uint8_t bank, uint16_t addr);
int32_t wram_index(uint8_t bank, uint16_t addr);
uint8_t *rom_pointer(uint32_t addr24);

uint8_t io_read(uint16_t addr, uint8_t open_bus);
uint16_t io_read16(uint16_t addr);
void io_write(uint16_t addr, uint8_t value);
void io_write16(uint16_t addr, uint16_t value);
uint8_t cpu_reg_read(uint16_t addr);
void cpu_reg_write(uint16_t addr, uint8_t value);

// Test support: forgets the one-time off-rails note and the latches.
void bus_reset_for_tests();
