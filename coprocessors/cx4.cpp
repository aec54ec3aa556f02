// Cx4 interpreter: the HG51B bus, register file, cache pages, DMA, the
// SNES-side registers, the clock and the save block.
#include "coprocessors/cx4.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/state_stream.h"

namespace {

constexpr uint32_t kMask24 = 0xFFFFFF;

// Read through register numbers $51-$5F in this order, so the order is part of the instruction
// set: register $56 takes index 5 and gives $800000.
const uint32_t kConstants[15] = {0xFFFFFF, 0x00FF00, 0xFF0000, 0x00FFFF, 0xFFFF00, 0x800000, 0x7FFFFF, 0x008000,
                                 0x007FFF, 0xFF7FFF, 0xFFFF7F, 0x010000, 0xFEFFFF, 0x000100, 0x00FEFF};

// Shared by all chips in the process and left alone by cx4_reset, so the guard message in
// cx4_run_until is printed once per run of the program.
bool g_sync_guard_noted = false;

enum Area { kAreaRom, kAreaSram, kAreaOther };

// Sorts a 24-bit address by its bank and offset. $00:8000 and $C0:0000 are ROM, $70:0000 is SRAM,
// and $00:6000 falls to kAreaOther, where the bus functions decode data RAM and registers
// themselves.
Area bus_area(const Cx4 *x, uint32_t a) {
  const uint8_t bank = (uint8_t)(a >> 16);
  const uint16_t addr = (uint16_t)a;
  (void)x;
  if ((!(a & 0x400000) && addr >= 0x8000) || bank >= 0xC0) return kAreaRom;
  if (bank >= 0x70 && bank <= 0x77 && addr < 0x8000) return kAreaSram;
  return kAreaOther;
}

// Cycles for one access. The stored wait is one less than the cost, so the reset value 3 means 4
// cycles for ROM or SRAM; other addresses cost 1.
uint32_t area_wait(const Cx4 *x, uint32_t a) {
  switch (bus_area(x, a)) {
    case kAreaRom: return x->rom_wait + 1u;
    case kAreaSram: return x->ram_wait + 1u;
    default: return 1;
  }
}

// Data-RAM addresses of the program: 12 bits, $C00-$FFF folded onto $800-$BFF.
inline uint32_t ram_index(uint32_t a) {
  // The fold keeps the index below the 3072 bytes of data RAM: $C00 becomes $800 and $FFF becomes
  // $BFF.
  a &= 0xFFF;
  return a >= 0xC00 ? a - 0x400 : a;
}

// N is bit 23, the sign of a 24-bit value. C and V are left to the caller, because loads, logic
// and shifts do not touch them.
inline void set_nz(Cx4 *x, uint32_t r) {
  x->n = (uint8_t)((r >> 23) & 1);
  x->z = (r & kMask24) == 0;
}

// Stops the program and, unless the SNES has masked it, raises both the status flag and the
// interrupt line. The $7F53 stop sets halt directly instead, so it raises no interrupt.
inline void raise_halt(Cx4 *x) {
  x->halt = 1;
  if (!x->irq_disable) {
    x->i = 1;
    x->irq_pending = 1;
  }
}

// Spends n chip cycles and moves the background bus transfer forward by the same amount. The
// budget may go below zero; the debt stays in pending_cycles and is paid by the next
// cx4_run_until.
void cx4_wait(Cx4 *x, uint32_t n) {
  x->pending_cycles -= n;
  if (x->bus_enable) {
    if (n < x->bus_pending) {
      x->bus_pending = (uint8_t)(x->bus_pending - n);
    } else {
      x->bus_pending = 0;
      x->bus_enable = 0;
      // The access itself happens when the countdown ends. A read replaces the whole MDR with the
      // zero-extended byte, and a write sends the low byte MDR holds at that moment, not the one
      // it held when the transfer began.
      if (x->bus_reading) x->mdr = cx4_bus_read(x, x->bus_address);
      if (x->bus_writing) cx4_bus_write(x, x->bus_address, (uint8_t)x->mdr);
      x->bus_reading = x->bus_writing = 0;
    }
  }
}

// Begins a transfer that cx4_wait finishes later. The address is latched from MAR here, so the
// program may change MAR while the transfer is under way.
void start_bus(Cx4 *x, bool write, uint32_t wait) {
  x->bus_enable = 1;
  x->bus_reading = write ? 0 : 1;
  x->bus_writing = write ? 1 : 0;
  x->bus_pending = (uint8_t)wait;
  x->bus_address = x->mar & kMask24;
}

// Makes the page holding the current program bank the active one, and returns false when it is not
// cached and both pages are locked. With pb 2 and cache_base 0 the wanted address is 1024, since a
// page is 256 words or 512 bytes.
bool load_cache_page(Cx4 *x) {
  x->cache_load_request = 0;
  const uint32_t address = ((uint32_t)x->pb * 512 + x->cache_base) & kMask24;
  if (x->page_address[x->cache_page] == address) return true;
  // The other page is tried next and is also the first choice for replacement, which keeps the
  // page just executed in the cache. If it is locked, the switch is undone and the current page is
  // overwritten unless it is locked too.
  x->cache_page ^= 1;
  if (x->page_address[x->cache_page] == address) return true;
  if (x->page_lock[x->cache_page]) {
    x->cache_page ^= 1;
    if (x->page_lock[x->cache_page]) return false;
  }
  uint16_t *page = x->cache[x->cache_page];
  const uint32_t wait = area_wait(x, address);
  for (uint32_t k = 0; k < 256; k++) {
    const uint32_t a = (address + k * 2) & kMask24;
    // The wait is charged once per 16-bit word, so filling a page from ROM at the reset setting
    // costs 256 * 4 = 1024 cycles.
    cx4_wait(x, wait);
    const uint8_t lo = cx4_bus_read(x, a);
    const uint8_t hi = cx4_bus_read(x, (a + 1) & kMask24);
    page[k] = (uint16_t)(lo | (hi << 8));
  }
  x->page_address[x->cache_page] = address;
  return true;
}

// Steps to the next word and handles running off a page. From page 0 execution continues at the
// start of the bank in P, so the program must have set P by then; from page 1, or when page 1 is
// locked, the chip halts.
void advance_pc(Cx4 *x) {
  x->pc = (uint8_t)(x->pc + 1);
  if (x->pc != 0) return;
  if (x->cache_page == 1) {
    raise_halt(x);
    return;
  }
  x->cache_page = 1;
  if (x->page_lock[1]) {
    raise_halt(x);
    return;
  }
  x->pb = x->p;
  // Page 0 may already hold the wanted bank, in which case load_cache_page switches back to it
  // instead of filling page 1.
  if (!load_cache_page(x)) raise_halt(x);
}

// Copies byte by byte, paying for the source and the target separately: ROM to data RAM costs 4 +
// 1 = 5 cycles a byte at the reset setting. The whole block runs in one call, so it can overdraw
// the cycle budget. A length of 0 just clears the request.
void dma_run(Cx4 *x) {
  for (uint32_t k = 0; k < x->dma_length; k++) {
    const uint32_t src = (x->dma_source + k) & kMask24, dst = (x->dma_target + k) & kMask24;
    const Area sa = bus_area(x, src), da = bus_area(x, dst);
    // Source and target may not share the ROM or the SRAM. Such a copy locks the chip, and while
    // lock is set cx4_run_until does nothing but burn cycles.
    if ((sa == kAreaRom && da == kAreaRom) || (sa == kAreaSram && da == kAreaSram)) {
      x->lock = 1;
      return;
    }
    cx4_wait(x, area_wait(x, src));
    const uint8_t v = cx4_bus_read(x, src);
    cx4_wait(x, area_wait(x, dst));
    cx4_bus_write(x, dst, v);
  }
  x->dma_request = 0;
}

// Entry 0 is the top of the stack. It has eight levels, so a ninth nested call drops the oldest
// return address without notice.
void push(Cx4 *x, uint32_t value) {
  for (int k = 7; k > 0; k--) x->stack[k] = x->stack[k - 1];
  x->stack[0] = value & kMask24;
}

// Zeros move in from the bottom, so a return without a matching call goes to bank 0, word 0.
uint32_t pop(Cx4 *x) {
  const uint32_t v = x->stack[0];
  for (int k = 0; k < 7; k++) x->stack[k] = x->stack[k + 1];
  x->stack[7] = 0;
  return v;
}

// Bits 8-9 of the instruction select a left shift of A by 0, 1, 8 or 16. With the value 2, $001234
// becomes $123400; bits pushed past bit 23 are lost and A itself is unchanged.
inline uint32_t shifted_a(const Cx4 *x, uint16_t w) {
  static const uint8_t shifts[4] = {0, 1, 8, 16};
  return (x->a << shifts[(w >> 8) & 3]) & kMask24;
}

// Moves bit 23 into the 32-bit sign position and shifts back arithmetically, so $FFFFFF gives -1
// and $800000 gives -8388608.
inline int64_t sign24(uint32_t v) { return (int64_t)((int32_t)(v << 8) >> 8); }

// Bit 9 makes the jump far by taking the bank from P. No page is loaded here: the next cx4_step
// checks the cache against the new bank.
void jump(Cx4 *x, uint16_t w) {
  if (w & 0x200) x->pb = x->p;
  x->pc = (uint8_t)w;
  cx4_wait(x, 2);
}

void call(Cx4 *x, uint16_t w) {
  // cx4_step has already advanced the pc, so this is the address after the call: bank 2, word $11
  // is pushed as $211. It must be pushed before a far call replaces the bank.
  push(x, (uint32_t)x->pb * 256 + x->pc);
  if (w & 0x200) x->pb = x->p;
  x->pc = (uint8_t)w;
  cx4_wait(x, 2);
}

// The order Z, C, N, V follows the opcode groups of the conditional jumps (3-6) and calls (11-14),
// which pass their group number less a base.
bool condition(const Cx4 *x, unsigned which) {
  switch (which) {
    case 0: return x->z;
    case 1: return x->c;
    case 2: return x->n;
    default: return x->v;
  }
}

// The index wraps at 1024 entries. Until the data ROM is built the result is zero, and the warning
// is printed once per chip; cx4_reset neither rearms it nor clears the table.
void rdrom(Cx4 *x, uint32_t index) {
  if (!x->data_rom_ready && !x->rdrom_warned) {
    x->rdrom_warned = 1;
    fprintf(stderr,
            "[cx4] RDROM executed before the HG51B S169 data ROM was initialized \xE2\x80\x94\n"
            "[cx4] every result derived from it will be wrong (reading zeros).\n"
            "[cx4] Call cx4_load_firmware() during cartridge initialization.\n");
  }
  x->rom = x->data_rom[index & 0x3FF] & kMask24;
}

// Replaces byte n, counted from the low end: putting $AB in byte 1 of $123456 gives $12AB56.
inline uint32_t set_byte(uint32_t v, unsigned n, uint8_t b) {
  return (v & ~(0xFFu << (n * 8))) | ((uint32_t)b << (n * 8));
}

// Both operands must already be 24-bit values, because the carry is read from bit 24 of the sum.
// $FFFFFF + 1 gives 0 with Z and C set; $7FFFFF + 1 gives $800000 with N and V set.
void add(Cx4 *x, uint32_t a, uint32_t b) {
  const uint32_t sum = a + b;
  const uint32_t r = sum & kMask24;
  set_nz(x, r);
  x->c = (uint8_t)((sum >> 24) & 1);
  x->v = (uint8_t)((((a ^ r) & ~(a ^ b)) >> 23) & 1);
  x->a = r;
}

// The top six bits choose the operation, bits 8-9 a variant such as the shift of A or the byte of
// a register, and the low bits a register number or an 8-bit constant. The pc already points to
// the next word and one cycle has been charged; groups without a case do nothing more.
void execute(Cx4 *x, uint16_t w) {
  const unsigned g = w >> 10;
  const uint8_t r = w & 0x7F;
  const uint8_t k = (uint8_t)w;
  const uint8_t hb = (uint8_t)(w >> 8);
  switch (g) {
    case 2:
      jump(x, w);
      break;
    case 3: case 4: case 5: case 6:
      if (condition(x, g - 3)) jump(x, w);
      break;
    case 7:
      // Waiting for exactly the remaining countdown makes cx4_wait complete the transfer, so the
      // next instruction can use MDR.
      if (x->bus_enable) cx4_wait(x, x->bus_pending);
      break;
    case 9: {
      // Skips number the flags differently from jumps, hence the table. Bit 0 of the word is the
      // flag value that skips: $2501 selects C and skips when it is set.
      static const unsigned which[4] = {3, 1, 0, 2};  // V, C, Z, N
      if (condition(x, which[hb & 3]) == (bool)(k & 1)) {
        // The skipped word is passed with advance_pc, so a skip at the end of a page follows the
        // same page change and halt rules as normal execution.
        advance_pc(x);
        cx4_wait(x, 1);
      }
      break;
    }
    case 10:
      call(x, w);
      break;
    case 11: case 12: case 13: case 14:
      if (condition(x, g - 11)) call(x, w);
      break;
    case 15: {
      const uint32_t v = pop(x);
      x->pc = (uint8_t)v;
      x->pb = (uint16_t)((v >> 8) & 0x7FFF);
      cx4_wait(x, 2);
      break;
    }
    case 16:
      x->mar = (x->mar + 1) & kMask24;
      break;
    // Groups 18-21 are compares: the difference is dropped and just the flags stay. The first pair
    // subtracts A from the operand, the second the operand from A; groups 34-37 do the same and
    // keep the result.
    case 18: cx4_sub(x, cx4_register_read(x, r), shifted_a(x, w)); break;
    case 19: cx4_sub(x, k, shifted_a(x, w)); break;
    case 20: cx4_sub(x, shifted_a(x, w), cx4_register_read(x, r)); break;
    case 21: cx4_sub(x, shifted_a(x, w), k); break;
    case 22:
      if (hb == 0x59) {
        // Sign-extends the low byte of A, so $000080 becomes $FFFF80. The $5A form does the same
        // from 16 bits.
        x->a = (uint32_t)(int32_t)(int8_t)(x->a & 0xFF) & kMask24;
        set_nz(x, x->a);
      } else if (hb == 0x5A) {
        x->a = (uint32_t)(int32_t)(int16_t)(x->a & 0xFFFF) & kMask24;
        set_nz(x, x->a);
      }
      break;
    case 24:
      switch (hb) {
        case 0x60: x->a = cx4_register_read(x, r); break;
        case 0x61: x->mdr = cx4_register_read(x, r); break;
        case 0x62: x->mar = cx4_register_read(x, r); break;
        default: x->p = (uint16_t)(x->gpr[w & 15] & 0x7FFF); break;
      }
      break;
    case 25:
      switch (hb) {
        case 0x64: x->a = k; break;
        case 0x65: x->mdr = k; break;
        case 0x66: x->mar = k; break;
        default: x->p = k; break;
      }
      break;
    case 26:
      // The variant picks the low, middle or high byte of ram_reg and leaves the other two.
      // Variant 3 is excluded because it would set bits 24-31 of a 24-bit register.
      if (hb != 0x6B) x->ram_reg = set_byte(x->ram_reg, hb - 0x68u, x->ram[ram_index(x->a)]);
      break;
    case 27:
      // The sum is folded as well: with dpr $BFF and a constant of 1 the address $C00 reads data
      // RAM at $800.
      if (hb != 0x6F) x->ram_reg = set_byte(x->ram_reg, hb - 0x6Cu, x->ram[ram_index(x->dpr + k)]);
      break;
    case 28: rdrom(x, x->a & 0x3FF); break;
    case 29: rdrom(x, w & 0x3FF); break;
    case 31:
      // Sets one half of P and keeps the other, so two instructions can build a full 15-bit bank;
      // the immediate load in group 25 clears the high half.
      if (hb == 0x7C) x->p = (uint16_t)((x->p & 0x7F00) | k);
      else if (hb == 0x7D) x->p = (uint16_t)((x->p & 0x00FF) | ((w & 0x7F) << 8));
      break;
    case 32: add(x, shifted_a(x, w), cx4_register_read(x, r)); break;
    case 33: add(x, shifted_a(x, w), k); break;
    case 34: x->a = cx4_sub(x, cx4_register_read(x, r), shifted_a(x, w)); break;
    case 35: x->a = cx4_sub(x, k, shifted_a(x, w)); break;
    case 36: x->a = cx4_sub(x, shifted_a(x, w), cx4_register_read(x, r)); break;
    case 37: x->a = cx4_sub(x, shifted_a(x, w), k); break;
    case 38:
      // Signed 24 by 24 bits, kept as 48 bits in two's complement: -1 * 2 leaves $FFFFFF in the
      // high half and $FFFFFE in the low half. No flags change.
      x->mul = (uint64_t)(sign24(x->a) * sign24(cx4_register_read(x, r))) & 0xFFFFFFFFFFFFull;
      break;
    case 39:
      // The constant is unsigned here, 0 to 255, while A is still signed.
      x->mul = (uint64_t)(sign24(x->a) * (int64_t)k) & 0xFFFFFFFFFFFFull;
      break;
    // The complement also sets bits 24-31, so the mask is needed to keep A within 24 bits.
    case 40: x->a = (~cx4_register_read(x, r) ^ shifted_a(x, w)) & kMask24; set_nz(x, x->a); break;
    case 41: x->a = (~(uint32_t)k ^ shifted_a(x, w)) & kMask24; set_nz(x, x->a); break;
    case 42: x->a = (cx4_register_read(x, r) ^ shifted_a(x, w)) & kMask24; set_nz(x, x->a); break;
    case 43: x->a = ((uint32_t)k ^ shifted_a(x, w)) & kMask24; set_nz(x, x->a); break;
    case 44: x->a = (cx4_register_read(x, r) & shifted_a(x, w)) & kMask24; set_nz(x, x->a); break;
    case 45: x->a = ((uint32_t)k & shifted_a(x, w)) & kMask24; set_nz(x, x->a); break;
    case 46: x->a = (cx4_register_read(x, r) | shifted_a(x, w)) & kMask24; set_nz(x, x->a); break;
    case 47: x->a = ((uint32_t)k | shifted_a(x, w)) & kMask24; set_nz(x, x->a); break;
    case 48: case 49: case 50: case 51: case 52: case 53: case 54: case 55: {
      // Odd groups carry the count in the word, even ones read it from a register. Counts 25 to 31
      // act as 0 and leave A as it was, though N and Z are still set from it.
      uint32_t count = (g & 1) ? (uint32_t)(w & 0x1F) : (cx4_register_read(x, r) & 31);
      if (count > 24) count = 0;
      const uint32_t a = x->a & kMask24;
      uint32_t out;
      switch (g >> 1) {
        case 24: out = a >> count; break;
        // The sign bit is copied in: $800000 shifted by 4 gives $F80000, where the logical shift
        // above gives $080000.
        case 25: out = (uint32_t)(sign24(a) >> count) & kMask24; break;
        // Rotates right within 24 bits: $000001 by 4 gives $100000.
        case 26: out = (count == 0 || count == 24) ? a : (((a >> count) | (a << (24 - count))) & kMask24); break;
        default: out = (a << count) & kMask24; break;
      }
      x->a = out;
      set_nz(x, out);
      break;
    }
    case 56:
      if (hb == 0xE0) cx4_register_write(x, r, x->a);
      else if (hb == 0xE1) cx4_register_write(x, r, x->mdr);
      break;
    case 58:
      // Stores the low, middle or high byte of ram_reg, chosen as in the loads of group 26.
      if (hb != 0xEB) x->ram[ram_index(x->a)] = (uint8_t)(x->ram_reg >> ((hb - 0xE8u) * 8));
      break;
    case 59:
      if (hb != 0xEF) x->ram[ram_index(x->dpr + k)] = (uint8_t)(x->ram_reg >> ((hb - 0xECu) * 8));
      break;
    case 60: {
      const uint32_t t = x->a;
      x->a = x->gpr[w & 15] & kMask24;
      x->gpr[w & 15] = t & kMask24;
      break;
    }
    case 62:
      x->a = 0;
      x->p = 0;
      x->ram_reg = 0;
      x->dpr = 0;
      break;
    case 63:
      raise_halt(x);
      break;
    default:
      break;
  }
}

// What the SNES sees of the registers, also reachable from the chip's own bus. Wider values are
// split into bytes, low byte first; addresses without a register read as 0.
uint8_t mmio_read(Cx4 *x, uint16_t reg) {
  if (reg >= 0x7F40 && reg <= 0x7F42) return (uint8_t)(x->dma_source >> ((reg - 0x7F40) * 8));
  if (reg == 0x7F43) return (uint8_t)x->dma_length;
  if (reg == 0x7F44) return (uint8_t)(x->dma_length >> 8);
  if (reg >= 0x7F45 && reg <= 0x7F47) return (uint8_t)(x->dma_target >> ((reg - 0x7F45) * 8));
  if (reg == 0x7F48) return x->cache_page;
  if (reg >= 0x7F49 && reg <= 0x7F4B) return (uint8_t)(x->cache_base >> ((reg - 0x7F49) * 8));
  if (reg == 0x7F4C) return (uint8_t)((x->page_lock[1] << 1) | x->page_lock[0]);
  if (reg == 0x7F4D) return (uint8_t)x->start_bank;
  if (reg == 0x7F4E) return (uint8_t)(x->start_bank >> 8);
  if (reg == 0x7F4F) return x->start_pc;
  if (reg == 0x7F50) return (uint8_t)(x->rom_wait * 16 + x->ram_wait);
  if (reg == 0x7F51) return x->irq_disable;
  if (reg == 0x7F52) return x->single_rom;
  if (reg >= 0x7F53 && reg <= 0x7F5F) return (reg == 0x7F58 || reg == 0x7F5A) ? 0 : cx4_status(x);
  if (reg >= 0x7F60 && reg <= 0x7F7F) return x->vectors[reg - 0x7F60];
  if ((reg >= 0x7F80 && reg <= 0x7FAF) || (reg >= 0x7FC0 && reg <= 0x7FEF)) {
    // Each 24-bit register takes three bytes, and $7FC0 mirrors $7F80: $7F85 gives n = 5, which is
    // byte 2 of register 1.
    const unsigned n = reg & 0x3F;
    return (uint8_t)(x->gpr[n / 3] >> ((n % 3) * 8));
  }
  return 0;
}

// Writes to some of these addresses also start work. DMA and page loads are just requested here
// and run later in cx4_run_until, so their registers must be filled in before the write that
// triggers them.
void mmio_write(Cx4 *x, uint16_t reg, uint8_t v) {
  if (reg >= 0x7F40 && reg <= 0x7F42) {
    x->dma_source = set_byte(x->dma_source, reg - 0x7F40u, v) & kMask24;
  } else if (reg == 0x7F43) {
    x->dma_length = (uint16_t)((x->dma_length & 0xFF00) | v);
  } else if (reg == 0x7F44) {
    x->dma_length = (uint16_t)((x->dma_length & 0x00FF) | (v << 8));
  } else if (reg >= 0x7F45 && reg <= 0x7F47) {
    x->dma_target = set_byte(x->dma_target, reg - 0x7F45u, v) & kMask24;
    // The high byte of the target is the trigger, so source and length must be written first. It
    // is ignored as a trigger while the program is running.
    if (reg == 0x7F47 && x->halt) x->dma_request = 1;
  } else if (reg == 0x7F48) {
    x->cache_page = v & 1;
    if (x->halt) x->cache_load_request = 1;
  } else if (reg >= 0x7F49 && reg <= 0x7F4B) {
    x->cache_base = set_byte(x->cache_base, reg - 0x7F49u, v) & kMask24;
  } else if (reg == 0x7F4C) {
    x->page_lock[0] = v & 1;
    x->page_lock[1] = (v >> 1) & 1;
  } else if (reg == 0x7F4D) {
    x->start_bank = (uint16_t)((x->start_bank & 0x7F00) | v);
  } else if (reg == 0x7F4E) {
    x->start_bank = (uint16_t)((x->start_bank & 0x00FF) | ((v & 0x7F) << 8));
  } else if (reg == 0x7F4F) {
    x->start_pc = v;
    // Writing the start word launches a halted program, so the bank at $7F4D-$7F4E must be set
    // earlier. While the chip runs the value is just stored.
    if (x->halt) {
      x->pb = x->start_bank;
      x->pc = v;
      x->halt = 0;
    }
  } else if (reg == 0x7F50) {
    x->ram_wait = v & 7;
    x->rom_wait = (v >> 4) & 7;
  } else if (reg == 0x7F51) {
    x->irq_disable = v & 1;
    // Masking the interrupt also withdraws one that is already raised.
    if (v & 1) {
      x->i = 0;
      x->irq_pending = 0;
    }
  } else if (reg == 0x7F52) {
    x->single_rom = v & 1;
  } else if (reg == 0x7F53) {
    x->lock = 0;
    x->halt = 1;
  } else if (reg >= 0x7F55 && reg <= 0x7F5C) {
    x->suspend_enable = 1;
    // $7F55 gives a duration of 0, which cx4_run_until treats as suspended until $7F5D is written;
    // $7F57 gives 64 cycles and $7F5C gives 224.
    x->suspend_duration = (uint8_t)((reg - 0x7F55) * 32);
  } else if (reg == 0x7F5D) {
    x->suspend_enable = 0;
  } else if (reg == 0x7F5E) {
    x->i = 0;
  } else if (reg >= 0x7F60 && reg <= 0x7F7F) {
    x->vectors[reg - 0x7F60] = v;
  } else if ((reg >= 0x7F80 && reg <= 0x7FAF) || (reg >= 0x7FC0 && reg <= 0x7FEF)) {
    const unsigned n = reg & 0x3F;
    x->gpr[n / 3] = set_byte(x->gpr[n / 3], n % 3, v) & kMask24;
  }
}

}  // namespace

// ---- bus and registers --------------------------------------------------------

uint8_t cx4_bus_read(Cx4 *x, uint32_t a) {
  a &= kMask24;
  const uint8_t bank = (uint8_t)(a >> 16);
  const uint16_t addr = (uint16_t)a;
  switch (bus_area(x, a)) {
    case kAreaRom:
      if (!x->rom_view || !x->rom_size) return 0;
      // Each bank maps 32 KiB: $01:8000 is ROM offset $8000. The remainder mirrors a smaller ROM
      // and keeps the index inside the view.
      return x->rom_view[(((uint32_t)(bank & 0x3F) << 15) | (addr & 0x7FFF)) % x->rom_size];
    case kAreaSram:
      if (!x->sram_view || !x->sram_size) return 0;
      return x->sram_view[(((uint32_t)(bank & 7) << 15) | (addr & 0x7FFF)) % x->sram_size];
    default:
      break;
  }
  if (!(a & 0x400000) && addr >= 0x6000 && addr < 0x8000) {
    // Data RAM appears at both $6000 and $7000. The remaining 1 KiB of each 4 KiB block is the
    // register window, so $6F40 reaches the same register as $7F40.
    if ((addr & 0xFFF) < 0xC00) return x->ram[addr & 0xFFF];
    return mmio_read(x, (uint16_t)(0x7C00 | (addr & 0x3FF)));
  }
  return 0;
}

void cx4_bus_write(Cx4 *x, uint32_t a, uint8_t v) {
  a &= kMask24;
  const uint16_t addr = (uint16_t)a;
  switch (bus_area(x, a)) {
    case kAreaRom:
      return;
    case kAreaSram:
      if (x->sram_view && x->sram_size)
        x->sram_view[(((uint32_t)((a >> 16) & 7) << 15) | (addr & 0x7FFF)) % x->sram_size] = v;
      return;
    default:
      break;
  }
  if (!(a & 0x400000) && addr >= 0x6000 && addr < 0x8000) {
    if ((addr & 0xFFF) < 0xC00)
      x->ram[addr & 0xFFF] = v;
    else
      mmio_write(x, (uint16_t)(0x7C00 | (addr & 0x3FF)), v);
  }
}

// Reading is not free of side effects: $2E and $2F start a bus read and return 0, and the byte
// arrives in MDR later. Call it once per instruction. Unknown numbers read as 0.
uint32_t cx4_register_read(Cx4 *x, uint8_t r) {
  switch (r) {
    case 0x01: return (uint32_t)(x->mul >> 24) & kMask24;
    case 0x02: return (uint32_t)x->mul & kMask24;
    case 0x03: return x->mdr;
    case 0x08: return x->rom;
    case 0x0C: return x->ram_reg;
    case 0x13: return x->mar;
    case 0x1C: return x->dpr;
    case 0x20: return x->pc;
    case 0x28: return x->p;
    case 0x2E: start_bus(x, false, x->rom_wait + 1u); return 0;
    case 0x2F: start_bus(x, false, x->ram_wait + 1u); return 0;
    default: break;
  }
  if (r >= 0x51 && r <= 0x5F) return kConstants[r - 0x51];
  // The 16 general registers answer at both $60-$6F and $70-$7F.
  if (r >= 0x60 && r <= 0x7F) return x->gpr[r & 15];
  return 0;
}

void cx4_register_write(Cx4 *x, uint8_t r, uint32_t v) {
  // Masking here keeps the 24-bit rule that add and the shifts rely on.
  v &= kMask24;
  switch (r) {
    // The two halves of the product are written separately, each keeping the other.
    case 0x01: x->mul = (x->mul & 0xFFFFFF) | ((uint64_t)v << 24); return;
    case 0x02: x->mul = (x->mul & 0xFFFFFF000000ull) | v; return;
    case 0x03: x->mdr = v; return;
    case 0x08: x->rom = v; return;
    case 0x0C: x->ram_reg = v; return;
    case 0x13: x->mar = v; return;
    case 0x1C: x->dpr = v; return;
    case 0x20: x->pc = (uint8_t)v; return;
    case 0x28: x->p = (uint16_t)(v & 0x7FFF); return;
    // The value written is ignored: the transfer stores the low byte of MDR at the address in MAR.
    case 0x2E: start_bus(x, true, x->rom_wait + 1u); return;
    case 0x2F: start_bus(x, true, x->ram_wait + 1u); return;
    default: break;
  }
  if (r >= 0x60 && r <= 0x7F) x->gpr[r & 15] = v;
}

uint32_t cx4_sub(Cx4 *x, uint32_t a, uint32_t b) {
  a &= kMask24;
  b &= kMask24;
  const uint32_t diff = a - b;
  const uint32_t r = diff & kMask24;
  set_nz(x, r);
  // C means no borrow: 5 - 7 gives $FFFFFE with C clear and N set, while equal operands give 0
  // with C and Z set.
  x->c = a >= b;
  // The overflow bit is formed as for an addition.
  x->v = (uint8_t)(((~(a ^ b) & (a ^ diff)) >> 23) & 1);
  return r;
}

// ---- record ---------------------------------------------------------------------

Cx4 *cx4_create(const uint8_t *rom, uint32_t rom_size, uint8_t *sram, uint32_t sram_size) {
  // Zeroed memory matters: cx4_reset reads clock_source, which must be null by then, and does not
  // clear the data ROM or its ready flag.
  Cx4 *x = (Cx4 *)calloc(1, sizeof(Cx4));
  if (!x) return nullptr;
  // The memories stay owned by the caller and must outlive the chip. A null view gets size 0, and
  // the bus then reads zeros from it.
  x->rom_view = rom;
  x->rom_size = rom ? rom_size : 0;
  x->sram_view = sram;
  x->sram_size = sram ? sram_size : 0;
  cx4_reset(x);
  return x;
}

void cx4_destroy(Cx4 *x) { free(x); }

// Returns the chip to its halted start state. The memory views, the data ROM and the clock source
// survive, so neither firmware nor cartridge has to be attached again.
void cx4_reset(Cx4 *x) {
  if (!x) return;
  memset(x->cache, 0, sizeof(x->cache));
  memset(x->ram, 0, sizeof(x->ram));
  x->pb = 0;
  x->pc = 0;
  x->n = x->z = x->c = x->v = x->i = 0;
  x->a = 0;
  x->p = 0;
  x->mul = 0;
  x->mdr = x->rom = x->ram_reg = x->mar = x->dpr = 0;
  memset(x->gpr, 0, sizeof(x->gpr));
  x->lock = 0;
  x->halt = 1;
  x->irq_disable = 0;
  x->single_rom = 1;
  memset(x->vectors, 0, sizeof(x->vectors));
  x->rom_wait = x->ram_wait = 3;
  x->suspend_enable = x->suspend_duration = 0;
  x->cache_load_request = x->cache_page = 0;
  x->page_lock[0] = x->page_lock[1] = 0;
  x->page_address[0] = x->page_address[1] = 0;
  x->cache_base = 0;
  x->start_bank = 0;
  x->start_pc = 0;
  x->dma_request = 0;
  x->dma_source = x->dma_target = 0;
  x->dma_length = 0;
  x->bus_enable = x->bus_reading = x->bus_writing = x->bus_pending = 0;
  x->bus_address = 0;
  memset(x->stack, 0, sizeof(x->stack));
  x->irq_pending = 0;
  x->pending_cycles = 0;
  x->clock_remainder = 0;
  // The console's master clock keeps running across a reset: count from
  // where it stands so the first catch-up owes nothing from before.
  x->clock_stamp = x->clock_source ? *x->clock_source : 0;
}

uint8_t cx4_status(const Cx4 *x) {
  const bool busy = cx4_busy(x);
  // Bit 6 means running or busy and bit 7 busy alone. A running program without transfers gives
  // $40, a halted chip with a DMA request $C0, and a halted chip with its interrupt flag raised
  // $02.
  return (uint8_t)(x->suspend_enable | (x->i << 1) | ((busy || !x->halt) << 6) | (busy << 7));
}

bool cx4_busy(const Cx4 *x) { return x && (x->cache_load_request || x->dma_request || x->bus_enable); }

bool cx4_irq_pending(const Cx4 *x) { return x && x->irq_pending; }

// The SNES side of the window decoded in cx4_bus_read, at no cycle cost to the chip. Addresses
// outside $6000-$7FFF read as 0.
uint8_t cx4_read(Cx4 *x, uint16_t addr) {
  if (!x || addr < 0x6000 || addr >= 0x8000) return 0;
  if ((addr & 0xFFF) < 0xC00) return x->ram[addr & 0xFFF];
  return mmio_read(x, (uint16_t)(0x7C00 | (addr & 0x3FF)));
}

void cx4_write(Cx4 *x, uint16_t addr, uint8_t v) {
  if (!x || addr < 0x6000 || addr >= 0x8000) return;
  if ((addr & 0xFFF) < 0xC00)
    x->ram[addr & 0xFFF] = v;
  else
    mmio_write(x, (uint16_t)(0x7C00 | (addr & 0x3FF)), v);
}

uint8_t cx4_vector_read(Cx4 *x, uint16_t addr) {
  // The low six bits select a byte from $7F40 up, so $FFEA reads $7F6A, which is entry 10 of the
  // vector table.
  return x ? mmio_read(x, (uint16_t)(0x7F40 + (addr & 0x3F))) : 0;
}

uint8_t *cx4_ram_pointer(Cx4 *x, uint16_t addr) {
  // Null tells the caller that the address is not plain data RAM, as in the register window, where
  // accesses must go through cx4_read and cx4_write.
  if (!x || addr < 0x6000 || addr >= 0x8000 || (addr & 0xFFF) >= 0xC00) return nullptr;
  return &x->ram[addr & 0xFFF];
}

// ---- execution ----------------------------------------------------------------

void cx4_step(Cx4 *x) {
  if (!load_cache_page(x)) {
    raise_halt(x);
    return;
  }
  // The word is fetched before advance_pc, which may switch to another page. The cycle is charged
  // before execution, so a bus transfer due now has reached MDR when the instruction reads it.
  const uint16_t w = x->cache[x->cache_page][x->pc];
  advance_pc(x);
  cx4_wait(x, 1);
  execute(x, w);
}

void cx4_run_until(Cx4 *x, uint64_t t) {
  // The running flag stops a nested call, made while the chip is already executing, from starting
  // a second loop.
  if (!x || x->running) return;
  // The bus catches chips up to the instruction's start, the bridge to the
  // access itself: an earlier target has been run already and never winds
  // the clock back (reset and state load re-base it).
  const uint64_t s = x->clock_stamp;
  if (t <= s) return;
  x->clock_stamp = t;
  uint64_t span = t - s;
  // Caps the span so that the multiplication below, with the remainder added, still fits in 64
  // bits.
  const uint64_t max_span = (UINT64_MAX - kCx4MasterClock) / kCx4Clock;
  if (span > max_span) span = max_span;
  // Converts master ticks to chip cycles and carries the fraction so that no time is lost: 100
  // ticks from a zero remainder give 93 cycles and leave 2,613,704.
  const uint64_t xx = span * kCx4Clock + x->clock_remainder;
  x->pending_cycles += (int64_t)(xx / kCx4MasterClock);
  x->clock_remainder = (uint32_t)(xx % kCx4MasterClock);
  if (x->pending_cycles < 1) return;
  // An idle chip drops its cycles; otherwise they would pile up and a program started later would
  // run in one burst.
  if (x->halt && !cx4_busy(x) && !x->lock && !x->suspend_enable) {
    x->pending_cycles = 0;
    return;
  }
  x->running = 1;
  // Normal steps cost at least one cycle each, so the budget runs out first. The extra 4096 passes
  // allow for steps that cost nothing, such as a page request already in the cache.
  int64_t bound = x->pending_cycles + 4096;
  while (bound > 0 && x->pending_cycles >= 1) {
    bound--;
    // The order is the priority: a lock blocks everything, a suspension holds back requests, and
    // pending loads and DMA run before the program, even while it is halted.
    if (x->lock) {
      cx4_wait(x, 1);
    } else if (x->suspend_enable) {
      if (x->suspend_duration == 0) {
        cx4_wait(x, 1);
      } else {
        cx4_wait(x, x->suspend_duration);
        x->suspend_enable = 0;
      }
    } else if (x->cache_load_request) {
      // The result is ignored: with both pages locked the request is simply dropped, and the chip
      // does not halt as it would in cx4_step.
      load_cache_page(x);
    } else if (x->dma_request) {
      dma_run(x);
    } else if (x->halt) {
      // Time still has to pass while halted, so that a bus transfer in flight can finish.
      cx4_wait(x, 1);
    } else {
      cx4_step(x);
    }
  }
  if (bound == 0 && x->pending_cycles >= 1) {
    if (!g_sync_guard_noted) {
      g_sync_guard_noted = true;
      fprintf(stderr, "[cx4] sync guard tripped \xE2\x80\x94 DSP is not converging\n");
    }
    // Dropping the rest of the budget lets the emulator go on instead of retrying the same stall
    // on the next call.
    x->pending_cycles = 0;
  }
  x->running = 0;
}

// ---- save block -----------------------------------------------------------------

void cx4_serialize(Cx4 *x, StateStream *s) {
  if (!x) return;
  uint8_t zero[4] = {0, 0, 0, 0};
  // The order, widths and padding below define the saved format and add up to kCx4StateSize, 4337
  // bytes; changing one of them breaks existing saves. The data ROM, memory views and clock stamp
  // are not stored.
  s->transfer(s, x->cache, sizeof(x->cache));
  s->transfer(s, x->ram, sizeof(x->ram));
  state_xfer(s, x->pb);
  state_xfer(s, x->pc);
  state_xfer(s, x->n);
  state_xfer(s, x->z);
  state_xfer(s, x->c);
  state_xfer(s, x->v);
  state_xfer(s, x->i);
  state_xfer(s, x->a);
  state_xfer(s, x->p);
  // Two filler bytes bring the product to offset 4112, a multiple of 8.
  s->transfer(s, zero, 2);
  state_xfer(s, x->mul);
  state_xfer(s, x->mdr);
  state_xfer(s, x->rom);
  state_xfer(s, x->ram_reg);
  state_xfer(s, x->mar);
  state_xfer(s, x->dpr);
  s->transfer(s, x->gpr, sizeof(x->gpr));
  s->transfer(s, zero, 4);
  state_xfer(s, x->lock);
  state_xfer(s, x->halt);
  state_xfer(s, x->irq_disable);
  state_xfer(s, x->single_rom);
  s->transfer(s, x->vectors, sizeof(x->vectors));
  state_xfer(s, x->rom_wait);
  state_xfer(s, x->ram_wait);
  state_xfer(s, x->suspend_enable);
  state_xfer(s, x->suspend_duration);
  state_xfer(s, x->cache_load_request);
  state_xfer(s, x->cache_page);
  state_xfer(s, x->page_lock[0]);
  state_xfer(s, x->page_lock[1]);
  state_xfer(s, x->page_address[0]);
  state_xfer(s, x->page_address[1]);
  state_xfer(s, x->cache_base);
  state_xfer(s, x->start_bank);
  state_xfer(s, x->start_pc);
  s->transfer(s, zero, 1);
  state_xfer(s, x->dma_request);
  s->transfer(s, zero, 3);
  state_xfer(s, x->dma_source);
  state_xfer(s, x->dma_target);
  state_xfer(s, x->dma_length);
  s->transfer(s, zero, 2);
  state_xfer(s, x->bus_enable);
  state_xfer(s, x->bus_reading);
  state_xfer(s, x->bus_writing);
  state_xfer(s, x->bus_pending);
  state_xfer(s, x->bus_address);
  s->transfer(s, x->stack, sizeof(x->stack));
  state_xfer(s, x->irq_pending);
  state_xfer(s, x->pending_cycles);
  state_xfer(s, x->clock_remainder);
  // The loader's dry run reads nothing: the live chip stays as it is.
  if (!s->writing && state_stream_moves_data(s)) {
    // Keep what a foreign block holds inside the chip's ranges.
    x->pb &= 0x7FFF;
    x->p &= 0x7FFF;
    x->a &= kMask24;
    x->mul &= 0xFFFFFFFFFFFFull;
    x->mdr &= kMask24;
    x->rom &= kMask24;
    x->ram_reg &= kMask24;
    x->mar &= kMask24;
    x->dpr &= kMask24;
    for (uint32_t &g : x->gpr) g &= kMask24;
    for (uint32_t &e : x->stack) e &= kMask24;
    // This value indexes the two cache pages, so a larger one would read outside the array.
    x->cache_page &= 1;
    x->rom_wait &= 7;
    x->ram_wait &= 7;
    x->page_address[0] &= kMask24;
    x->page_address[1] &= kMask24;
    x->cache_base &= kMask24;
    x->start_bank &= 0x7FFF;
    x->dma_source &= kMask24;
    x->dma_target &= kMask24;
    x->bus_address &= kMask24;
    // The overflow cap in cx4_run_until counts on a remainder below the master clock.
    x->clock_remainder %= kCx4MasterClock;
    // Limits the budget to one second of chip time either way: a huge value would keep
    // cx4_run_until looping, and a very negative one would freeze the chip until the debt was
    // paid.
    if (x->pending_cycles > (int64_t)kCx4Clock) x->pending_cycles = kCx4Clock;
    if (x->pending_cycles < -(int64_t)kCx4Clock) x->pending_cycles = -(int64_t)kCx4Clock;
    // The master clock is not part of the state: count from where it stands.
    if (x->clock_source) x->clock_stamp = *x->clock_source;
  }
}
