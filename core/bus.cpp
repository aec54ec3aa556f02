/*
 * Decodes the main CPU's bus accesses by bank and address: work RAM first, then the registers at
 * $2000-$5FFF of the system banks, then the cartridge. The 16-bit accesses shortcut the common
 * cases and hand a byte that crosses into another region to the 8-bit functions, which decode it
 * afresh. Register accesses go on to io_read and io_write, which bring the machine or the
 * coprocessor up to the CPU's clock where the result depends on it. The last byte moved stays in
 * the CPU's open_bus and is what an unmapped read gives back, so the order of the two bytes of a
 * word matters.
 */
#include "core/bus.h"

#include <cstdio>
#include <cstdlib>

#include "chips/apu/msu1.h"
#include "chips/ws_world.h"
#include "core/apu_clock.h"
#include "core/machine_switches.h"
#include "core/snes.h"
#include "core/write_log.h"
#include "chips/apu/audio_lock.h"

// Set by the first logged write, so that the address log is initialised once and later writes test
// only g_addr_log_open.
bool g_addr_log_checked;
bool g_addr_log_open;

namespace {

// Limits the off-rails report to the first bad address; bus_reset_for_tests arms it again.
bool g_offrails_noted;
uint8_t g_no_rom_byte;  // what an off-rails read gives without a ROM

// Bit 6 clear means banks $00-$3F and $80-$BF: $BF passes, $C0 does not.
inline bool system_bank(uint8_t bank) { return (bank & 0x40) == 0; }
inline bool in_window_6000(uint16_t addr) { return addr >= 0x6000 && addr < 0x8000; }

// A coprocessor window that the CPU bus hands to cart_read/cart_write.
inline bool coproc_window(const Cart &c, uint8_t bank, uint16_t addr) {
  switch (c.type) {
    // These two boards claim every address that gets this far, so callers must test work RAM and
    // the registers before asking.
    case kCartSuperFx:
    case kCartSa1:
      return true;
    case kCartCx4:
      return system_bank(bank) && in_window_6000(addr);
    case kCartDsp1:
    case kCartDsp1HiRom:
      // The mask folds $80-$9F onto $00-$1F. The same boards keep their SRAM in banks $20-$3F, so
      // the two windows cannot overlap.
      return (bank & 0x7F) <= 0x1F && in_window_6000(addr);
    default:
      return false;
  }
}

// Called once per access with its first address: a word read at $213F counts as an I/O touch but
// not as an APU touch, though its second byte is port $2140.
inline void touch(uint16_t addr) {
  io_touch_count += 256;
  if (addr >= 0x2140 && addr < 0x2180) apu_touch_count += 256;
}

inline void log_write(uint8_t bank, uint16_t addr, uint16_t value, int width) {
  if (callstack_log_depth >= 0 && wlog_call_active()) wlog_call_write(bank, addr, value, width);
  if (!g_addr_log_checked) {
    g_addr_log_checked = true;
    wlog_addr_init();
    g_addr_log_open = wlog_addr_is_open();
  }
  if (g_addr_log_open) wlog_addr_write(bank, addr, value, width, nullptr);
}

// Gives an index into c.sram, or -1 where the board has no SRAM at this address. The size must be
// a power of two for the mask to mirror correctly: with 8 KiB (mask $1FFF), $70:2000 lands on
// offset 0 again.
inline int32_t sram_offset_on(const Cart &c, uint8_t bank, uint16_t addr) {
  if (!c.sram || c.sram_size <= 0) return -1;
  const uint32_t mask = (uint32_t)c.sram_size - 1;
  switch (c.type) {
    case kCartLoRom:
      // Each bank holds 32 KiB: $71:0010 gives (1 << 15) | $10 = $8010. Only the low four bank
      // bits count, so $F1 gives the same offset.
      if (((bank >= 0x70 && bank <= 0x7D) || (bank >= 0xF0 && bank <= 0xFD)) && addr < 0x8000)
        return (int32_t)(((((uint32_t)bank & 0x0F) << 15) | addr) & mask);
      return -1;
    case kCartDsp1:
    case kCartDsp1HiRom: {
      uint8_t b = bank & 0x7F;
      // The bank does not enter the offset, so every bank of the range shows the same 8 KiB.
      if (b >= 0x20 && b <= 0x3F && in_window_6000(addr)) return (int32_t)((addr & 0x1FFFu) & mask);
      return -1;
    }
    case kCartHiRom:
      // Each bank holds 8 KiB, and bank bits 0-5 choose it: $21:6010 gives $42000 | $10 = $42010
      // before the size mask, and so does $A1:6010.
      if (system_bank(bank) && in_window_6000(addr))
        return (int32_t)(((((uint32_t)bank << 13) & 0x7FFFF) | (addr & 0x1FFFu)) & mask);
      return -1;
    default:
      return -1;
  }
}

// The cartridge half of an 8-bit read.
inline uint8_t cart_side_read8(Snes *s, CpuState *cpu, uint8_t bank, uint16_t addr) {
  Cart &c = s->cart;
  // Fast paths for plain ROM of the two common boards (same result as the
  // general decode below).
  if (c.rom) {
    const uint32_t mask = (uint32_t)c.rom_size - 1;
    // Banks hold 32 KiB each: $81:8123 gives $408000 & $3FFFFF = $8000, plus $0123, so offset
    // $8123.
    if (c.type == kCartLoRom && addr >= 0x8000)
      return c.rom[((((uint32_t)bank << 15) & 0x3FFFFF) | (addr & 0x7FFF)) & mask];
    // Banks hold 64 KiB each: $C1:2345 gives offset $012345.
    if (c.type == kCartHiRom && (addr >= 0x8000 || (bank & 0x40)))
      return c.rom[((((uint32_t)bank << 16) & 0x3FFFFF) | addr) & mask];
  }
  if (coproc_window(c, bank, addr)) return cart_read(&c, bank, addr);
  int32_t off = sram_offset_on(c, bank, addr);
  if (off >= 0) return c.sram[off];
  // Nothing answers in this gap, so the previous bus byte stays. Without this line the read would
  // go on to rom_pointer and could be reported as off the rails.
  if (c.type == kCartLoRom && system_bank(bank) && in_window_6000(addr)) return cpu->open_bus;
  return *rom_pointer(((uint32_t)bank << 16) | addr);
}

}  // namespace

// ---- decode helpers -------------------------------------------------------------

int32_t wram_index(uint8_t bank, uint16_t addr) {
  // The index runs over the 128 KiB of work RAM: $7F:0010 gives $10010, and $00:0010 gives $0010
  // through the low mirror. Anything else gives -1.
  if (bank == 0x7E) return addr;
  if (bank == 0x7F) return 0x10000 + addr;
  if (system_bank(bank) && addr < 0x2000) return addr;
  return -1;
}

int32_t sram_offset(uint8_t bank, uint16_t addr) {
  Snes *s = g_snes;
  return s ? sram_offset_on(s->cart, bank, addr) : -1;
}

// Never returns null, so callers may read through the result at once. An address without ROM
// behind it gives the first ROM byte, or a single zero byte when there is no ROM.
uint8_t *rom_pointer(uint32_t addr24) {
  Snes *s = g_snes;
  uint8_t bank = (uint8_t)(addr24 >> 16);
  uint16_t a = (uint16_t)addr24;
  if (s) {
    Cart &c = s->cart;
    if (c.type == kCartCx4 && system_bank(bank) && in_window_6000(a) && c.coproc && c.roles) {
      uint8_t *p = c.roles->ram_pointer(c.coproc, bank, a);
      if (p) return p;
    }
    uint8_t *p = cart_rom_pointer(&c, bank, a);
    // Banks $7E and $7F belong to work RAM on the CPU bus, so a ROM pointer the cartridge offers
    // there is turned down.
    if (p && bank != 0x7E && bank != 0x7F) return p;
  }
  if (!g_offrails_noted) {
    // Set even when the message is switched off, so turning the switch on afterwards shows nothing
    // for this run.
    g_offrails_noted = true;
    if (machine_switches().offrails_stderr) {
      fprintf(stderr, "[off-rails-romptr] addr=$%06X PB=$%02X DB=$%02X S=$%04X func=%s interp=$%06X\n",
              addr24 & 0xFFFFFF, g_cpu.PB, g_cpu.DB, g_cpu.S, last_func ? last_func : "<none>",
              interp_current_pc);
    }
  }
  if (s && s->cart.rom && s->cart.rom_size > 0) return s->cart.rom;
  // Cleared at each use because the pointer handed out is writable.
  g_no_rom_byte = 0;
  return &g_no_rom_byte;
}

// ---- CPU bus ----------------------------------------------------------------------

uint8_t cpu_read8(CpuState *cpu, uint8_t bank, uint16_t addr) {
  uint8_t v;
  Snes *s = g_snes;
  // Latched for work RAM accesses too: the SA-1's bus conflicts depend on the last address the CPU
  // put on the bus, whatever it reached.
  if (s) cart_latch_address(&s->cart, bank, addr);
  if ((bank & 0xFE) == 0x7E) {
    v = cpu->ram[((uint32_t)(bank & 1) << 16) | addr];
  } else if (system_bank(bank) && addr < 0x2000) {
    v = cpu->ram[addr];
  } else if (system_bank(bank) && addr < 0x6000) {
    touch(addr);
    v = io_read(addr, cpu->open_bus);
  } else if (s) {
    v = cart_side_read8(s, cpu, bank, addr);
  } else {
    v = cpu->open_bus;
  }
  cpu->open_bus = v;
  return v;
}

uint16_t cpu_read16(CpuState *cpu, uint8_t bank, uint16_t addr) {
  Snes *s = g_snes;
  // Wraps inside the bank: the word at $7E:FFFF takes its high byte from $7E:0000, not from
  // $7F:0000.
  const uint16_t next = (uint16_t)(addr + 1);
  uint8_t lo, hi;
  if (s) cart_latch_address(&s->cart, bank, addr);
  if ((bank & 0xFE) == 0x7E) {
    const uint32_t base = (uint32_t)(bank & 1) << 16;
    lo = cpu->ram[base | addr];
    hi = cpu->ram[base | next];
    cpu->open_bus = hi;
    return (uint16_t)(lo | (hi << 8));
  }
  if (system_bank(bank) && addr < 0x2000) {
    lo = cpu->ram[addr];
    // The high byte lies at register $2000, outside the RAM mirror. The low byte is put on the bus
    // first, since $2000 may read as open bus.
    if (addr == 0x1FFF) {
      cpu->open_bus = lo;
      hi = cpu_read8(cpu, bank, 0x2000);
    } else {
      hi = cpu->ram[next];
    }
    cpu->open_bus = hi;
    return (uint16_t)(lo | (hi << 8));
  }
  if (system_bank(bank) && addr < 0x6000) {
    touch(addr);
    // Both ports are read in one call, so the APU stands at the same point for the two bytes.
    if (addr >= 0x2140 && addr < 0x2180) {
      uint16_t w = io_read16(addr);
      cpu->open_bus = (uint8_t)(w >> 8);
      return w;
    }
    lo = io_read(addr, cpu->open_bus);
    cpu->open_bus = lo;
    hi = io_read(next, cpu->open_bus);
    cpu->open_bus = hi;
    return (uint16_t)(lo | (hi << 8));
  }
  if (!s) return (uint16_t)(cpu->open_bus | (cpu->open_bus << 8));
  Cart &c = s->cart;
  // $FFFF is left out because its high byte comes from $0000 of the same bank, while off + 1 would
  // run into the next bank's ROM.
  if (c.rom && addr != 0xFFFF) {
    // Plain ROM of the two common boards, both bytes inside the bank.
    const uint32_t mask = (uint32_t)c.rom_size - 1;
    // Means that no fast path applies; real offsets stay at or below $3FFFFF.
    uint32_t off = 0xFFFFFFFFu;
    if (c.type == kCartLoRom && addr >= 0x8000 && (addr & 0x7FFF) != 0x7FFF)
      off = (((uint32_t)bank << 15) & 0x3FFFFF) | (addr & 0x7FFF);
    else if (c.type == kCartHiRom && (addr >= 0x8000 || (bank & 0x40)))
      off = (((uint32_t)bank << 16) & 0x3FFFFF) | addr;
    if (off != 0xFFFFFFFFu) {
      lo = c.rom[off & mask];
      hi = c.rom[(off + 1) & mask];
      cpu->open_bus = hi;
      return (uint16_t)(lo | (hi << 8));
    }
  }
  if (c.type == kCartSuperFx || c.type == kCartSa1) {
    lo = cart_read(&c, bank, addr);
    hi = cart_read(&c, bank, next);
  } else if (coproc_window(c, bank, addr)) {
    lo = cart_read(&c, bank, addr);
    cpu->open_bus = lo;
    // The word may straddle the window's end: at $00:7FFF the high byte is at $8000, which needs
    // the full decode.
    hi = coproc_window(c, bank, next) ? cart_read(&c, bank, next) : cpu_read8(cpu, bank, next);
  } else {
    int32_t off = sram_offset_on(c, bank, addr);
    if (off >= 0) {
      lo = c.sram[off];
      int32_t off2 = sram_offset_on(c, bank, next);
      cpu->open_bus = lo;
      hi = off2 >= 0 ? c.sram[off2] : cpu_read8(cpu, bank, next);
    } else if (c.type == kCartLoRom && system_bank(bank) && in_window_6000(addr)) {
      // Goes byte by byte since the gap ends at $7FFF: a word there has an open-bus low byte and a
      // ROM high byte.
      lo = cpu_read8(cpu, bank, addr);
      hi = cpu_read8(cpu, bank, next);
    } else {
      // The pointer may be the lone fallback byte instead of ROM, hence the range test before p[1]
      // is read.
      const uint8_t *p = rom_pointer(((uint32_t)bank << 16) | addr);
      lo = *p;
      // Within a 32 KiB block every mapping is contiguous; at its end the
      // address wraps within the bank like any other 16-bit access.
      if ((addr & 0x7FFF) != 0x7FFF && c.rom && p >= c.rom && p + 1 < c.rom + c.rom_size) {
        hi = p[1];
      } else {
        cpu->open_bus = lo;
        hi = cpu_read8(cpu, bank, next);
      }
    }
  }
  cpu->open_bus = hi;
  return (uint16_t)(lo | (hi << 8));
}

void cpu_write8(CpuState *cpu, uint8_t bank, uint16_t addr, uint8_t value) {
  // The written value drives the bus even if nothing takes it.
  cpu->open_bus = value;
  Snes *s = g_snes;
  if (s) cart_latch_address(&s->cart, bank, addr);
  log_write(bank, addr, value, 1);
  if ((bank & 0xFE) == 0x7E) {
    cpu->ram[((uint32_t)(bank & 1) << 16) | addr] = value;
  } else if (system_bank(bank) && addr < 0x2000) {
    cpu->ram[addr] = value;
  } else if (system_bank(bank) && addr < 0x6000) {
    touch(addr);
    io_write(addr, value);
  } else if (s) {
    Cart &c = s->cart;
    if (coproc_window(c, bank, addr)) {
      cart_write(&c, bank, addr, value);
    } else {
      int32_t off = sram_offset_on(c, bank, addr);
      // A write to an address without SRAM, such as ROM, is dropped here.
      if (off >= 0) c.sram[off] = value;
    }
  }
}

void cpu_write16(CpuState *cpu, uint8_t bank, uint16_t addr, uint16_t value) {
  const uint8_t lo = (uint8_t)value, hi = (uint8_t)(value >> 8);
  const uint16_t next = (uint16_t)(addr + 1);
  Snes *s = g_snes;
  cpu->open_bus = lo;
  if (s) cart_latch_address(&s->cart, bank, addr);
  log_write(bank, addr, value, 2);
  if ((bank & 0xFE) == 0x7E) {
    // At $FFFF the high byte wraps to $0000 of the same bank, so the word is split into two byte
    // writes.
    if (addr != 0xFFFF) {
      const uint32_t base = (uint32_t)(bank & 1) << 16;
      cpu->ram[base | addr] = lo;
      cpu->ram[base | next] = hi;
    } else {
      cpu_write8(cpu, bank, addr, lo);
      cpu_write8(cpu, bank, next, hi);
    }
  } else if (system_bank(bank) && addr < 0x2000) {
    // A word at $1FFF puts its low byte in RAM and its high byte in register $2000.
    if (addr != 0x1FFF) {
      cpu->ram[addr] = lo;
      cpu->ram[next] = hi;
    } else {
      cpu_write8(cpu, bank, addr, lo);
      cpu_write8(cpu, bank, next, hi);
    }
  } else if (system_bank(bank) && addr < 0x6000) {
    touch(addr);
    io_write16(addr, value);
  } else if (s) {
    Cart &c = s->cart;
    if (c.type == kCartSuperFx || c.type == kCartSa1) {
      cart_write(&c, bank, addr, lo);
      cart_write(&c, bank, next, hi);
    } else if (coproc_window(c, bank, addr)) {
      cart_write(&c, bank, addr, lo);
      if (coproc_window(c, bank, next))
        cart_write(&c, bank, next, hi);
      else
        cpu_write8(cpu, bank, next, hi);
    } else {
      int32_t off = sram_offset_on(c, bank, addr);
      if (off >= 0) {
        c.sram[off] = lo;
        // The high byte can leave the SRAM, as from $7FFF to $8000, and is then decoded on its
        // own.
        int32_t off2 = sram_offset_on(c, bank, next);
        if (off2 >= 0)
          c.sram[off2] = hi;
        else
          cpu_write8(cpu, bank, next, hi);
      }
    }
  }
  cpu->open_bus = hi;
}

// ---- I/O dispatch ----------------------------------------------------------------

uint8_t io_read(uint16_t addr, uint8_t open_bus) {
  Snes *s = g_snes;
  if (!s) return open_bus;
  Cart &c = s->cart;
  // The chip must first run up to the CPU's time, or the read would see its registers and shared
  // RAM as they were earlier. Bank 0 stands for all system banks, which mirror this area.
  if (c.type == kCartSa1 && ((addr >= 0x2200 && addr < 0x2400) || (addr >= 0x3000 && addr < 0x3800))) {
    cart_catch_up(&c, g_cpu.master_cycles);
    return cart_read(&c, 0x00, addr);
  }
  if (addr >= 0x2000 && addr <= 0x2007) return msu1_active() ? msu1_read(addr) : open_bus;
  // Reading $2137 latches the beam counters, so the beam must first be moved to the present clock.
  if (addr == 0x2137) {
    snes_catch_up(s, g_cpu.master_cycles);
    return ppu_read(&s->ppu, 0x37);
  }
  if (c.type == kCartSuperFx && addr >= 0x3000 && addr < 0x3300) {
    cart_catch_up(&c, c.clock_source ? *c.clock_source : g_cpu.master_cycles);
    return cart_read(&c, 0x00, addr);
  }
  if (addr >= 0x2100 && addr < 0x2140) return ppu_read(&s->ppu, (uint8_t)addr);
  if (addr >= 0x2140 && addr < 0x2180) return snes_read(s, addr);
  if (addr == 0x2180) return snes_read_bbus(s, 0x80);
  if (addr == 0x4016 || addr == 0x4017) return snes_read_reg(s, addr);
  // $4210 drives only bits 7 and 0-3; bits 4-6 keep the open-bus byte, as
  // programs that BIT the register (and then test V) rely on.
  if (addr == 0x4210) return (uint8_t)((cpu_reg_read(addr) & 0x8F) | (open_bus & 0x70));
  if (addr >= 0x4200 && addr <= 0x421F) return cpu_reg_read(addr);
  if (addr >= 0x4300 && addr <= 0x437F) return dma_read_reg(&s->dma, addr);
  if (c.type == kCartSdd1 && addr >= 0x4800 && addr <= 0x4807) {
    cart_catch_up(&c, c.clock_source ? *c.clock_source : g_cpu.master_cycles);
    return cart_read(&c, 0x00, addr);
  }
  // Addresses that no device claimed leave the caller's bus byte unchanged.
  return open_bus;
}

uint16_t io_read16(uint16_t addr) {
  Snes *s = g_snes;
  if (!s) return (uint16_t)(g_cpu.open_bus | (g_cpu.open_bus << 8));
  if (addr < 0x2140 || addr >= 0x2180) {
    uint8_t lo = io_read(addr, g_cpu.open_bus);
    uint8_t hi = io_read((uint16_t)(addr + 1), lo);
    return (uint16_t)(lo | (hi << 8));
  }
  // Held over the synchronisation and both reads, so that nothing else taking this lock can move
  // the APU between the two bytes.
  audio_lock();
  apu_sync_for_port();
  // The four ports repeat through $2140-$217F: a word at $2143 takes port 3, then port 0.
  uint8_t p0 = addr & 3, p1 = (addr + 1) & 3;
  uint8_t lo = apu_read_port(&s->apu, p0);
  uint8_t hi = apu_read_port(&s->apu, p1);
  audio_unlock();
  lo = apu_port_read_hooks(addr, lo);
  hi = apu_port_read_hooks((uint16_t)(addr + 1), hi);
  g_cpu.open_bus = hi;
  return (uint16_t)(lo | (hi << 8));
}

void io_write(uint16_t addr, uint8_t value) {
  Snes *s = g_snes;
  if (!s) return;
  // Everything up to now must run with the old register values; a write made before this would
  // change picture lines already passed.
  snes_catch_up(s, g_cpu.master_cycles);
  Cart &c = s->cart;
  if (c.type == kCartSa1 && ((addr >= 0x2200 && addr < 0x2400) || (addr >= 0x3000 && addr < 0x3800))) {
    cart_catch_up(&c, c.clock_source ? *c.clock_source : g_cpu.master_cycles);
    cart_write(&c, 0x00, addr, value);
  } else if (addr >= 0x2000 && addr <= 0x2007) {
    if (msu1_active()) msu1_write(addr, value);
  } else if (c.type == kCartSuperFx && addr >= 0x3000 && addr < 0x3300) {
    cart_catch_up(&c, c.clock_source ? *c.clock_source : g_cpu.master_cycles);
    cart_write(&c, 0x00, addr, value);
  } else if (addr >= 0x2100 && addr < 0x2140) {
    ppu_write(&s->ppu, (uint8_t)addr, value);
  } else if (addr >= 0x2140 && addr < 0x2180) {
    apu_cpu_port_write(addr, value);
  } else if (addr >= 0x2180 && addr <= 0x2183) {
    snes_write_bbus(s, (uint8_t)addr, value);
  } else if (addr == 0x4016) {
    // The pads' latch strobe: a program may strobe them by hand.
    snes_write_reg(s, addr, value);
  } else if (addr >= 0x4200 && addr <= 0x421F) {
    // The two latches are copies kept for other code; the register itself is still written below.
    if (addr == 0x420C) hdma_enable_latch = value;
    if (addr == 0x420D) fastrom_enabled = (value & 1) != 0;
    cpu_reg_write(addr, value);
  } else if (addr >= 0x4300 && addr <= 0x437F) {
    dma_write_reg(&s->dma, addr, value);
  } else if (c.type == kCartSdd1 && addr >= 0x4800 && addr <= 0x4807) {
    cart_catch_up(&c, c.clock_source ? *c.clock_source : g_cpu.master_cycles);
    cart_write(&c, 0x00, addr, value);
  }
}

void io_write16(uint16_t addr, uint16_t value) {
  Snes *s = g_snes;
  if (!s) return;
  if (addr == 0x2118) {
    Ppu &p = s->ppu;
    // Keeps the word index within the 32K words of VRAM: address $8005 writes word 5, while
    // vram_addr itself keeps its top bit.
    const uint16_t word = (uint16_t)(p.vram_addr & 0x7FFF);
    p.vram[word] = value;
    // This path bypasses ppu_write, so it must do the change count and the ws_world note itself.
    p.vram_changes++;
    ws_world_note_vram_write(word, value);
    p.vram_addr = (uint16_t)(p.vram_addr + p.vram_step);
    return;
  }
  if (addr >= 0x2140 && addr < 0x2180) {
    // The high port goes first, so the APU cannot see the new low byte beside the old high one.
    io_write((uint16_t)(addr + 1), (uint8_t)(value >> 8));
    io_write(addr, (uint8_t)value);
    return;
  }
  // Low before high matters for register pairs whose second half starts something: a word to $4202
  // sets the first factor before the write to $4203 starts the multiplication.
  io_write(addr, (uint8_t)value);
  io_write((uint16_t)(addr + 1), (uint8_t)(value >> 8));
}

uint8_t cpu_reg_read(uint16_t addr) { return g_snes ? snes_read_reg(g_snes, addr) : 0; }
void cpu_reg_write(uint16_t addr, uint8_t value) {
  if (g_snes) snes_write_reg(g_snes, addr, value);
}

// Brings back the one-time notices and the two register latches; the next logged write initialises
// the address log again.
void bus_reset_for_tests() {
  g_offrails_noted = false;
  g_addr_log_checked = false;
  g_addr_log_open = false;
  fastrom_enabled = false;
  hdma_enable_latch = 0;
}
