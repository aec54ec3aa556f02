// The SuperFX's plain step: one instruction at a time, each written out from
// the chip's rules on its own, with every master cycle ticked through both
// buffers and every plotted row written plane by plane. It shares nothing
// with the batched loop of gsu_ops.cpp (no dispatch, no inline fetch, no
// plot or write-out shortcut), which must leave the chip, its RAM and the
// screen in it byte for byte as this step does. With the batched loop
// switched off (Gsu::batch_off) the chip runs on this step.
#include <cstring>

#include "coprocessors/gsu.h"
#include "coprocessors/gsu_internal.h"

namespace {

// ---- time ----

// A bus access or a cache-line byte.
uint32_t access_cost(const Gsu *g) { return g->clsr == 1 ? 5 : 6; }
// A byte from a valid cache line.
uint32_t cached_cost(const Gsu *g) { return g->clsr == 1 ? 1 : 2; }

uint8_t bus_read(const Gsu *g, uint32_t address);
void ram_poke(Gsu *g, uint32_t address, uint8_t value);

// n master cycles: each counting buffer comes that much nearer its end (the
// ROM buffer then takes its byte, the RAM buffer writes its own), then the
// budget pays for them.
void pass(Gsu *g, uint32_t n) {
  if (g->rom_countdown > 0) {
    const uint32_t d = n < g->rom_countdown ? n : g->rom_countdown;
    g->rom_countdown -= d;
    if (g->rom_countdown == 0) {
      g->sfr = (uint16_t)(g->sfr & ~kGsuSfrR);
      g->rom_byte = bus_read(g, ((uint32_t)g->rombr << 16) + g->r[14]);
    }
  }
  if (g->ram_countdown > 0) {
    const uint32_t d = n < g->ram_countdown ? n : g->ram_countdown;
    g->ram_countdown -= d;
    if (g->ram_countdown == 0) ram_poke(g, ((uint32_t)(0x70 + g->rambr) << 16) + g->ram_buf_addr, g->ram_buf_byte);
  }
  g->budget -= (int64_t)n;
}

void finish_rom_buffer(Gsu *g) {
  if (g->rom_countdown > 0) pass(g, g->rom_countdown);
}
void finish_ram_buffer(Gsu *g) {
  if (g->ram_countdown > 0) pass(g, g->ram_countdown);
}

// ---- the GSU bus ----

uint8_t bus_read(const Gsu *g, uint32_t address) {
  const uint32_t bank = (address >> 16) & 0xFF;
  const uint32_t offset = address & 0xFFFF;
  if (bank <= 0x3F) {
    if (g->rom_size == 0) return 0;
    return g->rom[((bank & 0x3F) * 32768 + (offset & 0x7FFF)) & g->rom_mask];
  }
  if (bank <= 0x5F) {
    if (g->rom_size == 0) return 0;
    return g->rom[(address & 0xFFFFFF) & g->rom_mask];
  }
  if (bank == 0x70 || bank == 0x71) {
    if (g->ram_size == 0) return 0;
    return g->ram[(address & 0xFFFFFF) & g->ram_mask];
  }
  return 0;
}

// A byte into game-pak RAM at a 24-bit address of bank $70 or $71.
void ram_poke(Gsu *g, uint32_t address, uint8_t value) {
  if (g->ram_size == 0) return;
  g->ram[(address & 0xFFFFFF) & g->ram_mask] = value;
}

// The instruction's RAM operands: bank $70 + RAMBR.
uint8_t load_byte(Gsu *g, uint16_t address) {
  finish_ram_buffer(g);
  return bus_read(g, ((uint32_t)(0x70 + g->rambr) << 16) + address);
}

void store_byte(Gsu *g, uint16_t address, uint8_t value) {
  finish_ram_buffer(g);
  g->ram_buf_addr = address;
  g->ram_buf_byte = value;
  g->ram_countdown = access_cost(g);
}

// ---- program fetch ----

void invalidate_lines(Gsu *g) {
  for (int i = 0; i < 32; i++) g->cache_valid[i] = 0;
}

uint8_t fetch_byte(Gsu *g, uint16_t p) {
  const uint16_t d = (uint16_t)(p - g->cbr);
  if (d < 512) {
    const uint32_t line = d / 16;
    if (g->cache_valid[line] != 0) {
      pass(g, cached_cost(g));
    } else {
      const uint16_t start = (uint16_t)((g->cbr + line * 16) & 0xFFF0);
      for (uint32_t i = 0; i < 16; i++) {
        pass(g, access_cost(g));
        g->cache[line * 16 + i] = bus_read(g, ((uint32_t)g->pbr << 16) + (uint16_t)(start + i));
      }
      g->cache_valid[line] = 1;
    }
    return g->cache[d];
  }
  if (g->pbr >= 0x60)
    finish_ram_buffer(g);
  else
    finish_rom_buffer(g);
  pass(g, access_cost(g));
  return bus_read(g, ((uint32_t)g->pbr << 16) + p);
}

// The byte after the opcode: the pipeline's, R15 moving on past it.
uint8_t next_immediate(Gsu *g) {
  const uint8_t value = g->pipeline;
  g->r[15] = (uint16_t)(g->r[15] + 1);
  g->pc24 = ((uint32_t)g->pbr << 16) + g->r[15];
  g->pipeline = fetch_byte(g, g->r[15]);
  return value;
}

// ---- registers and flags ----

void write_reg(Gsu *g, uint32_t n, uint16_t value) {
  g->r[n] = value;
  g->r_mod[n] = 1;
}

bool sfr_bit(const Gsu *g, uint16_t bit) { return (g->sfr & bit) != 0; }

void put_sfr_bit(Gsu *g, uint16_t bit, bool on) {
  if (on)
    g->sfr = (uint16_t)(g->sfr | bit);
  else
    g->sfr = (uint16_t)(g->sfr & ~bit);
}

void sign_zero_16(Gsu *g, uint16_t v) {
  put_sfr_bit(g, kGsuSfrS, (v & 0x8000) != 0);
  put_sfr_bit(g, kGsuSfrZ, v == 0);
}

void sign_zero_8(Gsu *g, uint16_t v) {
  put_sfr_bit(g, kGsuSfrS, (v & 0x80) != 0);
  put_sfr_bit(g, kGsuSfrZ, v == 0);
}

void end_prefixes(Gsu *g) {
  put_sfr_bit(g, kGsuSfrAlt1, false);
  put_sfr_bit(g, kGsuSfrAlt2, false);
  put_sfr_bit(g, kGsuSfrB, false);
  g->sreg = 0;
  g->dreg = 0;
}

uint16_t rs(const Gsu *g) { return g->r[g->sreg]; }

// The result into Rd, and the prefixes end.
void result(Gsu *g, uint16_t v) {
  write_reg(g, g->dreg, v);
  end_prefixes(g);
}

void apply_color(Gsu *g, uint8_t value) {
  if (g->por & 0x04)
    g->colr = (uint8_t)((g->colr & 0xF0) + (value >> 4));
  else if (g->por & 0x08)
    g->colr = (uint8_t)((g->colr & 0xF0) + (value & 0x0F));
  else
    g->colr = value;
}

// ---- the plot unit ----

uint32_t bits_per_pixel(const Gsu *g) {
  switch (g->scmr & 3) {
    case 0: return 2;
    case 1: return 4;
    case 2: return 4;
    default: return 8;
  }
}

uint32_t char_address(const Gsu *g, uint8_t x, uint8_t y) {
  const uint32_t ht = ((g->scmr & 0x04) ? 1u : 0u) + ((g->scmr & 0x20) ? 2u : 0u);
  uint32_t number;
  if ((g->por & 0x10) || ht == 3) {
    number = (uint32_t)(y & 0x80) * 4 + (uint32_t)(x & 0x80) * 2 + (uint32_t)(y & 0x78) * 2 + (uint32_t)(x & 0x78) / 8;
  } else {
    const uint32_t rows = ht == 0 ? 16 : ht == 1 ? 20 : 24;
    number = (uint32_t)(y >> 3) + (uint32_t)(x >> 3) * rows;
  }
  return 0x700000 + (uint32_t)g->scbr * 1024 + number * 8 * bits_per_pixel(g) + (uint32_t)(y & 7) * 2;
}

uint32_t plane_address(uint32_t base, uint32_t p) { return base + (p >> 1) * 16 + (p & 1); }

bool in_ram_banks(uint32_t address) {
  const uint32_t bank = address >> 16;
  return bank == 0x70 || bank == 0x71;
}

void write_out(Gsu *g, GsuPixelCache *c) {
  if (c->mask == 0) return;
  const uint8_t x = (uint8_t)(c->offset * 8);
  const uint8_t y = (uint8_t)(c->offset >> 5);
  const uint32_t base = char_address(g, x, y);
  for (uint32_t p = 0; p < bits_per_pixel(g); p++) {
    uint8_t byte = 0;
    for (int i = 0; i < 8; i++)
      if ((c->pixels[i] >> p) & 1) byte = (uint8_t)(byte | (1 << i));
    const uint32_t address = plane_address(base, p);
    if (c->mask != 0xFF) {
      pass(g, access_cost(g));
      const uint8_t old = bus_read(g, address);
      byte = (uint8_t)((old & ~c->mask) | (byte & c->mask));
    }
    pass(g, access_cost(g));
    if (in_ram_banks(address)) ram_poke(g, address, byte);
  }
  c->mask = 0;
}

// The primary goes to the secondary (written out first) and starts over
// empty at row `offset`.
void move_row_on(Gsu *g, uint16_t offset) {
  write_out(g, &g->secondary);
  g->secondary.offset = g->primary.offset;
  g->secondary.mask = g->primary.mask;
  for (int i = 0; i < 8; i++) g->secondary.pixels[i] = g->primary.pixels[i];
  g->primary.offset = offset;
  g->primary.mask = 0;
  for (int i = 0; i < 8; i++) g->primary.pixels[i] = 0;
}

void plot(Gsu *g) {
  const uint8_t x = (uint8_t)(g->r[1] & 0xFF);
  const uint8_t y = (uint8_t)(g->r[2] & 0xFF);
  const bool mode3 = (g->scmr & 3) == 3;
  bool transparent = false;
  if (!(g->por & 0x01)) {
    if (mode3)
      transparent = (g->por & 0x08) ? (g->colr & 0x0F) == 0 : g->colr == 0;
    else
      transparent = (g->colr & 0x0F) == 0;
  }
  if (!transparent) {
    uint8_t c = g->colr;
    if ((g->por & 0x02) && !mode3) c = ((x ^ y) & 1) ? (uint8_t)(g->colr >> 4) : (uint8_t)(g->colr & 0x0F);
    const uint16_t o = (uint16_t)((((uint32_t)y * 32) + (x >> 3)) & 0x1FFF);
    if (o != g->primary.offset) move_row_on(g, o);
    const int i = 7 - (x & 7);
    g->primary.pixels[i] = c;
    g->primary.mask = (uint8_t)(g->primary.mask | (1 << i));
    if (g->primary.mask == 0xFF) move_row_on(g, o);
  }
  write_reg(g, 1, (uint16_t)(g->r[1] + 1));
}

uint16_t read_pixel(Gsu *g) {
  write_out(g, &g->secondary);
  write_out(g, &g->primary);
  const uint8_t x = (uint8_t)(g->r[1] & 0xFF);
  const uint8_t y = (uint8_t)(g->r[2] & 0xFF);
  const uint32_t base = char_address(g, x, y);
  uint16_t v = 0;
  for (uint32_t p = 0; p < bits_per_pixel(g); p++) {
    pass(g, access_cost(g));
    const uint8_t plane = bus_read(g, plane_address(base, p));
    if ((plane >> (7 - (x & 7))) & 1) v = (uint16_t)(v | (1 << p));
  }
  return v;
}

// ---- the instructions, opcode by opcode ----

// The operand of the #n forms (ALT2 and ALT3) or Rn.
uint16_t operand(const Gsu *g, uint32_t alt, uint32_t n) { return (alt == 2 || alt == 3) ? (uint16_t)n : g->r[n]; }

void run_instruction(Gsu *g, uint8_t op) {
  const uint32_t alt = (sfr_bit(g, kGsuSfrAlt1) ? 1u : 0u) + (sfr_bit(g, kGsuSfrAlt2) ? 2u : 0u);
  const uint32_t hi = op >> 4, n = op & 15;

  if (op == 0x00) {  // STOP
    if (!(g->cfgr & 0x80)) {
      put_sfr_bit(g, kGsuSfrIrq, true);
      g->irq_pending = 1;
    }
    gsu_go_event_stop(g);
    g->pipeline = 0x01;
    put_sfr_bit(g, kGsuSfrG, false);
    end_prefixes(g);
    g->pc24 = kGsuPcNone;
    return;
  }
  if (op == 0x01) {  // NOP
    end_prefixes(g);
    return;
  }
  if (op == 0x02) {  // CACHE
    const uint16_t base = (uint16_t)(g->r[15] & 0xFFF0);
    if (base != g->cbr) {
      g->cbr = base;
      invalidate_lines(g);
    }
    end_prefixes(g);
    return;
  }
  if (op == 0x03) {  // LSR
    const uint16_t s = rs(g);
    const uint16_t r = (uint16_t)(s >> 1);
    put_sfr_bit(g, kGsuSfrCy, (s & 1) != 0);
    sign_zero_16(g, r);
    result(g, r);
    return;
  }
  if (op == 0x04) {  // ROL
    const uint16_t s = rs(g);
    const uint16_t r = (uint16_t)((s << 1) | (sfr_bit(g, kGsuSfrCy) ? 1 : 0));
    put_sfr_bit(g, kGsuSfrCy, (s & 0x8000) != 0);
    sign_zero_16(g, r);
    result(g, r);
    return;
  }
  if (op >= 0x05 && op <= 0x0F) {  // branches: the prefixes stay
    const bool s = sfr_bit(g, kGsuSfrS), ov = sfr_bit(g, kGsuSfrOv);
    const bool z = sfr_bit(g, kGsuSfrZ), cy = sfr_bit(g, kGsuSfrCy);
    bool taken = false;
    switch (op) {
      case 0x05: taken = true; break;      // BRA
      case 0x06: taken = s == ov; break;   // BGE
      case 0x07: taken = s != ov; break;   // BLT
      case 0x08: taken = !z; break;        // BNE
      case 0x09: taken = z; break;         // BEQ
      case 0x0A: taken = !s; break;        // BPL
      case 0x0B: taken = s; break;         // BMI
      case 0x0C: taken = !cy; break;       // BCC
      case 0x0D: taken = cy; break;        // BCS
      case 0x0E: taken = !ov; break;       // BVC
      default: taken = ov; break;          // BVS
    }
    const int8_t displacement = (int8_t)next_immediate(g);
    if (taken) write_reg(g, 15, (uint16_t)(g->r[15] + displacement));
    return;
  }
  if (hi == 0x1) {  // TO Rn, or MOVE Rn = Rs after WITH
    if (sfr_bit(g, kGsuSfrB)) {
      write_reg(g, n, rs(g));
      end_prefixes(g);
    } else {
      g->dreg = (uint8_t)n;
    }
    return;
  }
  if (hi == 0x2) {  // WITH Rn
    g->sreg = (uint8_t)n;
    g->dreg = (uint8_t)n;
    put_sfr_bit(g, kGsuSfrB, true);
    return;
  }
  if (op >= 0x30 && op <= 0x3B) {  // STW (Rn), STB (Rn) under ALT1 and ALT3
    g->ram_addr = g->r[n];
    const uint16_t v = rs(g);
    store_byte(g, g->ram_addr, (uint8_t)(v & 0xFF));
    if (alt == 0 || alt == 2) store_byte(g, (uint16_t)(g->ram_addr ^ 1), (uint8_t)(v >> 8));
    end_prefixes(g);
    return;
  }
  if (op == 0x3C) {  // LOOP
    write_reg(g, 12, (uint16_t)(g->r[12] - 1));
    sign_zero_16(g, g->r[12]);
    if (g->r[12] != 0) write_reg(g, 15, g->r[13]);
    end_prefixes(g);
    return;
  }
  if (op == 0x3D || op == 0x3E || op == 0x3F) {  // ALT1, ALT2, ALT3
    put_sfr_bit(g, kGsuSfrB, false);
    if (op != 0x3E) put_sfr_bit(g, kGsuSfrAlt1, true);
    if (op != 0x3D) put_sfr_bit(g, kGsuSfrAlt2, true);
    return;
  }
  if (op >= 0x40 && op <= 0x4B) {  // LDW (Rn), LDB (Rn) under ALT1 and ALT3
    g->ram_addr = g->r[n];
    uint16_t v = load_byte(g, g->ram_addr);
    if (alt == 0 || alt == 2) v = (uint16_t)(v + 256 * load_byte(g, (uint16_t)(g->ram_addr ^ 1)));
    result(g, v);
    return;
  }
  if (op == 0x4C) {
    if (alt == 1 || alt == 3) {  // RPIX
      const uint16_t v = read_pixel(g);
      put_sfr_bit(g, kGsuSfrS, false);
      put_sfr_bit(g, kGsuSfrZ, v == 0);
      result(g, v);
    } else {  // PLOT
      plot(g);
      end_prefixes(g);
    }
    return;
  }
  if (op == 0x4D) {  // SWAP
    const uint16_t s = rs(g);
    const uint16_t r = (uint16_t)(((s & 0xFF) << 8) | (s >> 8));
    sign_zero_16(g, r);
    result(g, r);
    return;
  }
  if (op == 0x4E) {
    if (alt == 1 || alt == 3)  // CMODE
      g->por = (uint8_t)(rs(g) & 0x1F);
    else  // COLOR
      apply_color(g, (uint8_t)(rs(g) & 0xFF));
    end_prefixes(g);
    return;
  }
  if (op == 0x4F) {  // NOT
    const uint16_t r = (uint16_t)(rs(g) ^ 0xFFFF);
    sign_zero_16(g, r);
    result(g, r);
    return;
  }
  if (hi == 0x5) {  // ADD Rn, ADC Rn, ADD #n, ADC #n
    const uint16_t a = rs(g), b = operand(g, alt, n);
    const uint32_t carry_in = (alt == 1 || alt == 3) && sfr_bit(g, kGsuSfrCy) ? 1 : 0;
    const uint32_t sum = (uint32_t)a + b + carry_in;
    const uint16_t r = (uint16_t)sum;
    const bool a_neg = (a & 0x8000) != 0, b_neg = (b & 0x8000) != 0, r_neg = (r & 0x8000) != 0;
    put_sfr_bit(g, kGsuSfrOv, a_neg == b_neg && r_neg != a_neg);
    put_sfr_bit(g, kGsuSfrCy, sum >= 0x10000);
    sign_zero_16(g, r);
    result(g, r);
    return;
  }
  if (hi == 0x6) {  // SUB Rn, SBC Rn, SUB #n, CMP Rn
    const uint16_t a = rs(g), b = alt == 2 ? (uint16_t)n : g->r[n];
    const int32_t borrow_in = (alt == 1 && !sfr_bit(g, kGsuSfrCy)) ? 1 : 0;
    const int32_t diff = (int32_t)a - (int32_t)b - borrow_in;
    const uint16_t r = (uint16_t)diff;
    put_sfr_bit(g, kGsuSfrOv, (((a ^ r) & (b ^ a)) & 0x8000) != 0);
    put_sfr_bit(g, kGsuSfrCy, diff >= 0);
    sign_zero_16(g, r);
    if (alt == 3)
      end_prefixes(g);
    else
      result(g, r);
    return;
  }
  if (op == 0x70) {  // MERGE
    const uint16_t r = (uint16_t)((g->r[7] & 0xFF00) + (g->r[8] >> 8));
    put_sfr_bit(g, kGsuSfrOv, (r & 0xC0C0) != 0);
    put_sfr_bit(g, kGsuSfrS, (r & 0x8080) != 0);
    put_sfr_bit(g, kGsuSfrCy, (r & 0xE0E0) != 0);
    put_sfr_bit(g, kGsuSfrZ, (r & 0xF0F0) != 0);
    result(g, r);
    return;
  }
  if (hi == 0x7) {  // AND Rn, BIC Rn, AND #n, BIC #n
    const uint16_t b = operand(g, alt, n);
    const uint16_t r = (alt == 1 || alt == 3) ? (uint16_t)(rs(g) & (b ^ 0xFFFF)) : (uint16_t)(rs(g) & b);
    sign_zero_16(g, r);
    result(g, r);
    return;
  }
  if (hi == 0x8) {  // MULT Rn, UMULT Rn, MULT #n, UMULT #n
    const uint16_t a = rs(g), b = operand(g, alt, n);
    uint16_t r;
    if (alt == 1 || alt == 3)
      r = (uint16_t)((a & 0xFF) * (b & 0xFF));
    else
      r = (uint16_t)(int16_t)((int8_t)(a & 0xFF) * (int8_t)(b & 0xFF));
    if (!(g->cfgr & 0x20)) pass(g, cached_cost(g));
    sign_zero_16(g, r);
    result(g, r);
    return;
  }
  if (op == 0x90) {  // SBK
    const uint16_t v = rs(g);
    store_byte(g, g->ram_addr, (uint8_t)(v & 0xFF));
    store_byte(g, (uint16_t)(g->ram_addr ^ 1), (uint8_t)(v >> 8));
    end_prefixes(g);
    return;
  }
  if (op >= 0x91 && op <= 0x94) {  // LINK #n
    write_reg(g, 11, (uint16_t)(g->r[15] + n));
    end_prefixes(g);
    return;
  }
  if (op == 0x95) {  // SEX
    const uint16_t low = rs(g) & 0xFF;
    const uint16_t r = (low & 0x80) ? (uint16_t)(low | 0xFF00) : low;
    sign_zero_16(g, r);
    result(g, r);
    return;
  }
  if (op == 0x96) {  // ASR, DIV2 under ALT1 and ALT3
    const uint16_t s = rs(g);
    uint16_t r = (uint16_t)((s >> 1) | (s & 0x8000));
    if ((alt == 1 || alt == 3) && s == 0xFFFF) r = 0;
    put_sfr_bit(g, kGsuSfrCy, (s & 1) != 0);
    sign_zero_16(g, r);
    result(g, r);
    return;
  }
  if (op == 0x97) {  // ROR
    const uint16_t s = rs(g);
    const uint16_t r = (uint16_t)((sfr_bit(g, kGsuSfrCy) ? 0x8000 : 0) | (s >> 1));
    put_sfr_bit(g, kGsuSfrCy, (s & 1) != 0);
    sign_zero_16(g, r);
    result(g, r);
    return;
  }
  if (op >= 0x98 && op <= 0x9D) {
    if (alt == 1 || alt == 3) {  // LJMP Rn: bank from Rn, address from Rs
      const uint16_t target = rs(g);
      g->pbr = (uint8_t)(g->r[n] & 0x7F);
      write_reg(g, 15, target);
      g->cbr = (uint16_t)(target & 0xFFF0);
      invalidate_lines(g);
    } else {  // JMP Rn
      write_reg(g, 15, g->r[n]);
    }
    end_prefixes(g);
    return;
  }
  if (op == 0x9E) {  // LOB
    const uint16_t r = rs(g) & 0xFF;
    sign_zero_8(g, r);
    result(g, r);
    return;
  }
  if (op == 0x9F) {  // FMULT, LMULT under ALT1 and ALT3
    const int32_t p = (int32_t)(int16_t)rs(g) * (int32_t)(int16_t)g->r[6];
    const uint32_t bits = (uint32_t)p;
    const uint16_t high = (uint16_t)(bits >> 16);
    // LMULT's low half goes to R4 before the high half reaches Rd, so that
    // with Rd = R4 the register holds the high half as every instruction's
    // destination holds its result.
    if (alt == 1 || alt == 3) write_reg(g, 4, (uint16_t)(bits & 0xFFFF));
    put_sfr_bit(g, kGsuSfrS, (bits & 0x80000000u) != 0);
    put_sfr_bit(g, kGsuSfrCy, (bits & 0x8000u) != 0);
    put_sfr_bit(g, kGsuSfrZ, high == 0);
    pass(g, ((g->cfgr & 0x20) ? 3 : 7) * (g->clsr == 1 ? 1 : 2));
    result(g, high);
    return;
  }
  if (hi == 0xA) {  // IBT Rn,#s8; LMS Rn,(2k) under ALT1 and ALT3; SMS (2k),Rn under ALT2
    const uint8_t k = next_immediate(g);
    if (alt == 0) {
      write_reg(g, n, (k & 0x80) ? (uint16_t)(0xFF00 | k) : (uint16_t)k);
    } else if (alt == 2) {
      g->ram_addr = (uint16_t)(2 * k);
      store_byte(g, g->ram_addr, (uint8_t)(g->r[n] & 0xFF));
      store_byte(g, (uint16_t)(g->ram_addr ^ 1), (uint8_t)(g->r[n] >> 8));
    } else {
      g->ram_addr = (uint16_t)(2 * k);
      const uint8_t low = load_byte(g, g->ram_addr);
      const uint8_t high = load_byte(g, (uint16_t)(g->ram_addr + 1));
      write_reg(g, n, (uint16_t)(low + 256 * high));
    }
    end_prefixes(g);
    return;
  }
  if (hi == 0xB) {  // FROM Rn, or MOVES Rd = Rn after WITH
    if (sfr_bit(g, kGsuSfrB)) {
      const uint16_t v = g->r[n];
      put_sfr_bit(g, kGsuSfrOv, (v & 0x80) != 0);
      sign_zero_16(g, v);
      result(g, v);
    } else {
      g->sreg = (uint8_t)n;
    }
    return;
  }
  if (op == 0xC0) {  // HIB
    const uint16_t r = rs(g) >> 8;
    sign_zero_8(g, r);
    result(g, r);
    return;
  }
  if (hi == 0xC) {  // OR Rn, XOR Rn, OR #n, XOR #n
    const uint16_t b = operand(g, alt, n);
    const uint16_t r = (alt == 1 || alt == 3) ? (uint16_t)(rs(g) ^ b) : (uint16_t)(rs(g) | b);
    sign_zero_16(g, r);
    result(g, r);
    return;
  }
  if (op >= 0xD0 && op <= 0xDE) {  // INC Rn
    write_reg(g, n, (uint16_t)(g->r[n] + 1));
    sign_zero_16(g, g->r[n]);
    end_prefixes(g);
    return;
  }
  if (op == 0xDF) {
    if (alt == 2) {  // RAMB
      finish_ram_buffer(g);
      g->rambr = (uint8_t)(rs(g) & 1);
    } else if (alt == 3) {  // ROMB
      finish_rom_buffer(g);
      g->rombr = (uint8_t)(rs(g) & 0x7F);
    } else {  // GETC
      finish_rom_buffer(g);
      apply_color(g, g->rom_byte);
    }
    end_prefixes(g);
    return;
  }
  if (op >= 0xE0 && op <= 0xEE) {  // DEC Rn
    write_reg(g, n, (uint16_t)(g->r[n] - 1));
    sign_zero_16(g, g->r[n]);
    end_prefixes(g);
    return;
  }
  if (op == 0xEF) {  // GETB, GETBH, GETBL, GETBS
    finish_rom_buffer(g);
    const uint16_t byte = g->rom_byte;
    const uint16_t s = rs(g);
    uint16_t r;
    if (alt == 0)
      r = byte;
    else if (alt == 1)
      r = (uint16_t)(byte * 256 + (s & 0xFF));
    else if (alt == 2)
      r = (uint16_t)((s & 0xFF00) + byte);
    else
      r = (byte & 0x80) ? (uint16_t)(0xFF00 | byte) : byte;
    result(g, r);
    return;
  }
  // $F0-$FF: IWT Rn,#16; LM Rn,(16) under ALT1 and ALT3; SM (16),Rn under ALT2.
  const uint8_t low = next_immediate(g);
  const uint8_t high = next_immediate(g);
  const uint16_t imm = (uint16_t)(low + 256 * high);
  if (alt == 0) {
    write_reg(g, n, imm);
  } else if (alt == 2) {
    g->ram_addr = imm;
    store_byte(g, imm, (uint8_t)(g->r[n] & 0xFF));
    store_byte(g, (uint16_t)(imm ^ 1), (uint8_t)(g->r[n] >> 8));
  } else {
    g->ram_addr = imm;
    const uint8_t lo = load_byte(g, imm);
    const uint8_t hb = load_byte(g, (uint16_t)(imm ^ 1));
    write_reg(g, n, (uint16_t)(lo + 256 * hb));
  }
  end_prefixes(g);
}

// A routine taken over at PBR:R15: the chip goes on at the address the
// callback gives, its byte fetched into the pipeline. True when one did.
bool take_hook(Gsu *g) {
  const uint32_t at = ((uint32_t)g->pbr << 16) + g->r[15];
  for (uint32_t i = 0; i < g->hook_count; i++) {
    const GsuPcHook &h = g->hooks[i];
    if (h.pc24 != at || h.callback == nullptr) continue;
    g->hook_taken = 1;
    g->r[15] = h.callback(g, h.context);
    g->pipeline = fetch_byte(g, g->r[15]);
    g->r[15] = (uint16_t)(g->r[15] + 1);
    g->hook_taken = 0;
    return true;
  }
  return false;
}

}  // namespace

void gsu_step_reference(Gsu *g) {
  if (!sfr_bit(g, kGsuSfrG)) {
    pass(g, 6);
    return;
  }
  if (g->hook_count > 0 && take_hook(g)) return;
  const uint8_t op = g->pipeline;
  g->pc24 = ((uint32_t)g->pbr << 16) + g->r[15];
  g->pipeline = fetch_byte(g, g->r[15]);
  g->r_mod[15] = 0;
  g->steps++;
  run_instruction(g, op);
  if (g->r_mod[14]) {
    g->r_mod[14] = 0;
    put_sfr_bit(g, kGsuSfrR, true);
    g->rom_countdown = access_cost(g);
  }
  if (!g->r_mod[15]) g->r[15] = (uint16_t)(g->r[15] + 1);
  g->r_mod[15] = 0;
}

uint32_t gsu_run_steps_reference(Gsu *g, uint32_t max_steps) {
  uint32_t n = 0;
  while (n < max_steps && g->budget >= 6 && sfr_bit(g, kGsuSfrG)) {
    gsu_step_reference(g);
    n++;
  }
  return n;
}
