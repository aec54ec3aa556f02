// The machine side of DMA: its buses and the facts about the machine that
// DMA looks at (the cartridge kind, the PPU's VRAM address).
#include "core/dma.h"
#include "chips/ppu.h"
#include "core/snes.h"

uint8_t dma_machine_read(Snes *machine, uint32_t addr24) { return snes_read(machine, addr24); }

void dma_machine_write(Snes *machine, uint32_t addr24, uint8_t value) {
  snes_write(machine, addr24, value);
}

// Finds host memory for the whole 256-byte page that holds addr24. The low address byte is
// dropped, so the pointer is to the start of the page and the offset inside it is left to the
// caller.
const uint8_t *dma_machine_plain_page(Snes *s, uint32_t addr24) {
  const uint8_t bank = (uint8_t)(addr24 >> 16);
  const uint16_t page = (uint16_t)(addr24 & 0xFF00);
  // Banks $7E and $7F are one 128 KiB block, with bit 0 of the bank as address bit 16: $7F1234
  // gives offset 0x10000 | 0x1200 = 0x11200.
  if ((bank & 0xFE) == 0x7E) return s->ram + (((uint32_t)(bank & 1) << 16) | page);
  // Bit 6 is clear in banks $00-$3F and $80-$BF, where the first 8 KiB mirror the start of work
  // RAM.
  if (!(bank & 0x40)) {
    if (page < 0x2000) return s->ram + page;
    if (page < 0x6000) return nullptr;  // the registers and what lies between them
  }
  return cart_plain_page(&s->cart, bank, page);
}

uint8_t dma_machine_read_bbus(Snes *machine, uint8_t reg) { return snes_read_bbus(machine, reg); }

void dma_machine_write_bbus(Snes *machine, uint8_t reg, uint8_t value) {
  snes_write_bbus(machine, reg, value);
}

int dma_machine_cart_type(Snes *machine) { return static_cast<int>(machine->cart.type); }

bool dma_machine_vram_addr(Snes *machine, uint16_t *out) {
  *out = machine->ppu.vram_addr;
  return true;
}

void dma_machine_vram_run(Snes *machine, const uint8_t *values, const uint8_t *high, uint32_t count) {
  ppu_vram_port_run(&machine->ppu, values, high, count);
}

void dma_machine_vram_pairs(Snes *machine, const uint8_t *values, uint32_t count, bool first_high) {
  ppu_vram_port_pairs(&machine->ppu, values, count, first_high);
}

void dma_machine_port_run(Snes *machine, uint8_t reg, const uint8_t *values, uint32_t count) {
  // Any register other than 0x22 is taken as the OAM port, so a caller must pass no third port
  // here.
  if (reg == 0x22) {
    ppu_cgram_port_run(&machine->ppu, values, count);
  } else {
    ppu_oam_port_run(&machine->ppu, values, count);
  }
}

void dma_machine_wram_port_run(Snes *machine, const uint8_t *src, int step, uint32_t count) {
  snes_wram_port_run(machine, src, step, count);
}
