// SuperFX instruction set and plot unit: the step, one dispatch on the whole
// opcode, PLOT/RPIX with the two pixel caches, and the batched loop. The
// plain step it is checked against is gsu_reference.cpp.
#include <cstring>

#include "coprocessors/gsu_internal.h"

namespace {

inline void set_reg(Gsu *g, uint32_t n, uint16_t v) {
  g->r[n] = v;
  g->r_mod[n] = 1;
}

inline void set_flag(Gsu *g, uint16_t bit, bool on) {
  g->sfr = on ? (uint16_t)(g->sfr | bit) : (uint16_t)(g->sfr & ~bit);
}

// S from bit 15 and Z from the value.
inline void set_sz(Gsu *g, uint16_t v) {
  g->sfr = (uint16_t)((g->sfr & ~(kGsuSfrS | kGsuSfrZ)) | ((v & 0x8000) ? kGsuSfrS : 0) | (v ? 0 : kGsuSfrZ));
}

inline void reset_prefix(Gsu *g) {
  g->sfr &= (uint16_t)~(kGsuSfrAlt1 | kGsuSfrAlt2 | kGsuSfrB);
  g->sreg = g->dreg = 0;
}

// Writes Rd and resets the prefix state.
inline void finish(Gsu *g, uint16_t v) {
  set_reg(g, g->dreg, v);
  reset_prefix(g);
}

// ---- game-pak RAM from the GSU side ----

inline uint8_t ram_load(Gsu *g, uint16_t a) {
  gsu_finish_ram(g);
  if (!g->ram_size) return 0;
  return g->ram[(((uint32_t)g->rambr << 16) | a) & g->ram_mask];
}

inline void ram_store(Gsu *g, uint16_t a, uint8_t v) {
  gsu_finish_ram(g);
  g->ram_buf_addr = a;
  g->ram_buf_byte = v;
  g->ram_countdown = gsu_speed(g);
}

inline void store_word(Gsu *g, uint16_t a, uint16_t v) {
  ram_store(g, a, (uint8_t)v);
  ram_store(g, (uint16_t)(a ^ 1), (uint8_t)(v >> 8));
}

inline void color(Gsu *g, uint8_t v) {
  if (g->por & 0x04) v = (uint8_t)((g->colr & 0xF0) | (v >> 4));
  if (g->por & 0x08) v = (uint8_t)((g->colr & 0xF0) | (v & 0x0F));
  g->colr = v;
}

inline void branch(Gsu *g, bool taken) {
  const int8_t d = (int8_t)gsu_fetch_immediate(g);
  if (taken) set_reg(g, 15, (uint16_t)(g->r[15] + d));
}

inline bool flag(const Gsu *g, uint16_t bit) { return (g->sfr & bit) != 0; }

// ---- plot unit ----

inline uint32_t plot_bits(const Gsu *g) {
  static const uint8_t kBits[4] = {2, 4, 4, 8};
  return kBits[g->scmr & 3];
}

inline uint8_t plot_ram_read(const Gsu *g, uint32_t addr) {
  const uint32_t bank = addr >> 16;
  if ((bank != 0x70 && bank != 0x71) || !g->ram_size) return 0;
  return g->ram[addr & g->ram_mask];
}

inline void plot_ram_write(Gsu *g, uint32_t addr, uint8_t v) {
  const uint32_t bank = addr >> 16;
  if ((bank != 0x70 && bank != 0x71) || !g->ram_size) return;
  g->ram[addr & g->ram_mask] = v;
}

// The primary moves into the secondary (flushed first) and starts over at
// row `offset`.
inline void plot_rotate(Gsu *g, uint16_t offset) {
  if (g->secondary.mask) gsu_plot_flush(g, &g->secondary);
  g->secondary = g->primary;
  g->primary.mask = 0;
  memset(g->primary.pixels, 0, sizeof g->primary.pixels);
  g->primary.offset = offset;
}

inline uint32_t plot_address(const Gsu *g, uint8_t x, uint8_t y) {
  const uint32_t b = plot_bits(g);
  const uint32_t ht = ((g->scmr >> 2) & 1) | ((g->scmr >> 4) & 2);
  uint32_t number;
  if ((g->por & 0x10) || ht == 3) {
    number = (y & 0x80u) * 4 + (x & 0x80u) * 2 + (y & 0x78u) * 2 + (x & 0x78u) / 8;
  } else {
    static const uint32_t kRows[3] = {16, 20, 24};
    number = (uint32_t)(y >> 3) + (uint32_t)(x >> 3) * kRows[ht];
  }
  return 0x700000u + (uint32_t)g->scbr * 1024 + number * 8 * b + (uint32_t)(y & 7) * 2;
}

// Bit p of every pixel byte, pixel i into bit i.
inline uint8_t plot_plane(uint64_t pixels, uint32_t p) {
  return (uint8_t)((((pixels >> p) & 0x0101010101010101ull) * 0x0102040810204080ull) >> 56);
}

}  // namespace

uint32_t gsu_plot_address(const Gsu *g, uint8_t x, uint8_t y) { return plot_address(g, x, y); }

namespace {

__attribute__((noinline)) void plot_rotate_out(Gsu *g, uint16_t offset) { plot_rotate(g, offset); }

}  // namespace

void gsu_plot_flush(Gsu *g, GsuPixelCache *c) {
  const uint8_t mask = c->mask;
  if (!mask) return;
  const uint8_t x = (uint8_t)(c->offset << 3), y = (uint8_t)(c->offset >> 5);
  const uint32_t base = plot_address(g, x, y);
  const uint32_t b = plot_bits(g);
  uint64_t pixels;
  memcpy(&pixels, c->pixels, 8);
  if (!gsu_buffers_busy(g)) {
    // With both buffers empty the clock only spends: the bytes go straight
    // to RAM and the cycles are taken at the end.
    const uint32_t last = base + ((b - 1) >> 1) * 16 + 1;
    if ((last >> 17) == (0x70u >> 1) && g->ram_size) {
      // Every plane lies in banks $70-$71 (the base is never below $70:0000).
      uint8_t *ram = g->ram;
      const uint32_t m = g->ram_mask;
      if (mask == 0xFF) {
        for (uint32_t p = 0; p < b; p++) ram[(base + (p >> 1) * 16 + (p & 1)) & m] = plot_plane(pixels, p);
        g->budget -= (int64_t)(b * gsu_speed(g));
      } else {
        for (uint32_t p = 0; p < b; p++) {
          uint8_t &byte = ram[(base + (p >> 1) * 16 + (p & 1)) & m];
          byte = (uint8_t)((byte & ~mask) | (plot_plane(pixels, p) & mask));
        }
        g->budget -= (int64_t)(b * gsu_speed(g) * 2u);
      }
      c->mask = 0;
      return;
    }
    for (uint32_t p = 0; p < b; p++) {
      uint8_t data = plot_plane(pixels, p);
      const uint32_t addr = base + (p >> 1) * 16 + (p & 1);
      if (mask != 0xFF) data = (uint8_t)((plot_ram_read(g, addr) & ~mask) | (data & mask));
      plot_ram_write(g, addr, data);
    }
    g->budget -= (int64_t)(b * gsu_speed(g) * (mask != 0xFF ? 2u : 1u));
    c->mask = 0;
    return;
  }
  for (uint32_t p = 0; p < b; p++) {
    uint8_t data = plot_plane(pixels, p);
    const uint32_t addr = base + (p >> 1) * 16 + (p & 1);
    if (c->mask != 0xFF) {
      gsu_tick_inline(g, gsu_speed(g));
      data = (uint8_t)((plot_ram_read(g, addr) & ~c->mask) | (data & c->mask));
    }
    gsu_tick_inline(g, gsu_speed(g));
    plot_ram_write(g, addr, data);
  }
  c->mask = 0;
}

namespace {

// PLOT: the pixel goes into the primary cache; a new row or a full one moves
// it on to the secondary.
__attribute__((always_inline)) inline void plot_inline(Gsu *g) {
  const uint16_t r1 = g->r[1];
  const uint8_t x = (uint8_t)r1, y = (uint8_t)g->r[2];
  const uint8_t por = g->por, colr = g->colr;
  const bool md3 = (g->scmr & 3) == 3;
  bool draw = true;
  if (!(por & 0x01)) draw = (md3 && !(por & 0x08)) ? colr != 0 : (colr & 0x0F) != 0;
  if (draw) {
    uint8_t c = colr;
    if ((por & 0x02) && !md3) c = ((x ^ y) & 1) ? (uint8_t)(colr >> 4) : (uint8_t)(colr & 0x0F);
    const uint16_t o = (uint16_t)(((uint32_t)y << 5) | (x >> 3));
    if (__builtin_expect(o != g->primary.offset, 0)) plot_rotate_out(g, o);
    const int i = 7 - (x & 7);
    g->primary.pixels[i] = c;
    const uint8_t mask = (uint8_t)(g->primary.mask | (1u << i));
    g->primary.mask = mask;
    if (__builtin_expect(mask == 0xFF, 0)) plot_rotate_out(g, o);
  }
  set_reg(g, 1, (uint16_t)(r1 + 1));
}

}  // namespace

void gsu_plot(Gsu *g) { plot_inline(g); }

uint16_t gsu_rpix(Gsu *g) {
  gsu_plot_flush(g, &g->secondary);
  gsu_plot_flush(g, &g->primary);
  const uint8_t x = (uint8_t)g->r[1], y = (uint8_t)g->r[2];
  const uint32_t base = plot_address(g, x, y);
  const uint32_t b = plot_bits(g);
  const int bit = 7 - (x & 7);
  uint16_t v = 0;
  for (uint32_t p = 0; p < b; p++) {
    gsu_tick_inline(g, gsu_speed(g));
    v |= (uint16_t)(((plot_ram_read(g, base + (p >> 1) * 16 + (p & 1)) >> bit) & 1) << p);
  }
  return v;
}

// ---- instructions ----

uint8_t gsu_fetch_slow(Gsu *g, uint16_t p) {
  const uint16_t d = (uint16_t)(p - g->cbr);
  if (d < 512) {
    const uint32_t line = d >> 4;
    if (g->cache_valid[line]) {
      gsu_tick_inline(g, g->clsr ? 1u : 2u);
    } else {
      const uint16_t base = (uint16_t)((g->cbr + line * 16) & 0xFFF0);
      const uint32_t bank = (uint32_t)g->pbr << 16;
      for (uint32_t i = 0; i < 16; i++) {
        gsu_tick_inline(g, gsu_speed(g));
        g->cache[line * 16 + i] = gsu_bus_read_inline(g, bank | (uint16_t)(base + i));
      }
      g->cache_valid[line] = 1;
    }
    return g->cache[d];
  }
  // Outside the cache the buffer of the bus the fetch uses finishes first.
  if (g->pbr >= 0x60)
    gsu_finish_ram(g);
  else
    gsu_finish_rom(g);
  gsu_tick_inline(g, gsu_speed(g));
  return gsu_bus_read_inline(g, ((uint32_t)g->pbr << 16) | p);
}

namespace {

// One jump on the whole opcode; the ALT bits and Rs are read where used.
__attribute__((always_inline)) inline void execute(Gsu *g, uint8_t op) {
  const uint32_t n = op & 15;
#define ALT ((g->sfr >> 8) & 3)
#define RS (g->r[g->sreg])
  switch (op) {
    case 0x00:  // STOP
      if (!(g->cfgr & 0x80)) {
        g->sfr |= kGsuSfrIrq;
        g->irq_pending = 1;
      }
      gsu_go_event_stop(g);
      g->pipeline = 0x01;
      g->sfr &= (uint16_t)~(kGsuSfrG | kGsuSfrB | kGsuSfrAlt1 | kGsuSfrAlt2);
      g->sreg = g->dreg = 0;
      g->pc24 = kGsuPcNone;
      return;
    case 0x01:  // NOP
      reset_prefix(g);
      return;
    case 0x02:  // CACHE
      if ((g->r[15] & 0xFFF0) != g->cbr) {
        g->cbr = g->r[15] & 0xFFF0;
        gsu_cache_invalidate(g);
      }
      reset_prefix(g);
      return;
    case 0x03: {  // LSR
      const uint16_t rs = RS;
      const uint16_t r = rs >> 1;
      set_flag(g, kGsuSfrCy, rs & 1);
      set_sz(g, r);
      finish(g, r);
      return;
    }
    case 0x04: {  // ROL
      const uint16_t rs = RS;
      const uint16_t r = (uint16_t)((rs << 1) | (flag(g, kGsuSfrCy) ? 1 : 0));
      set_flag(g, kGsuSfrCy, rs & 0x8000);
      set_sz(g, r);
      finish(g, r);
      return;
    }
    case 0x05: branch(g, true); return;
    case 0x06: branch(g, flag(g, kGsuSfrS) == flag(g, kGsuSfrOv)); return;
    case 0x07: branch(g, flag(g, kGsuSfrS) != flag(g, kGsuSfrOv)); return;
    case 0x08: branch(g, !flag(g, kGsuSfrZ)); return;
    case 0x09: branch(g, flag(g, kGsuSfrZ)); return;
    case 0x0A: branch(g, !flag(g, kGsuSfrS)); return;
    case 0x0B: branch(g, flag(g, kGsuSfrS)); return;
    case 0x0C: branch(g, !flag(g, kGsuSfrCy)); return;
    case 0x0D: branch(g, flag(g, kGsuSfrCy)); return;
    case 0x0E: branch(g, !flag(g, kGsuSfrOv)); return;
    case 0x0F: branch(g, flag(g, kGsuSfrOv)); return;
    case 0x10 ... 0x1F:  // TO / MOVE
      if (g->sfr & kGsuSfrB) {
        set_reg(g, n, RS);
        reset_prefix(g);
      } else {
        g->dreg = (uint8_t)n;
      }
      return;
    case 0x20 ... 0x2F:  // WITH
      g->sreg = g->dreg = (uint8_t)n;
      g->sfr |= kGsuSfrB;
      return;
    case 0x30 ... 0x3B:  // STW / STB (Rn)
      g->ram_addr = g->r[n];
      if (ALT & 1)
        ram_store(g, g->ram_addr, (uint8_t)RS);
      else
        store_word(g, g->ram_addr, RS);
      reset_prefix(g);
      return;
    case 0x3C: {  // LOOP
      const uint16_t r = (uint16_t)(g->r[12] - 1);
      set_reg(g, 12, r);
      set_sz(g, r);
      if (r) set_reg(g, 15, g->r[13]);
      reset_prefix(g);
      return;
    }
    case 0x3D:  // ALT1
      g->sfr = (uint16_t)((g->sfr & ~kGsuSfrB) | kGsuSfrAlt1);
      return;
    case 0x3E:  // ALT2
      g->sfr = (uint16_t)((g->sfr & ~kGsuSfrB) | kGsuSfrAlt2);
      return;
    case 0x3F:  // ALT3
      g->sfr = (uint16_t)((g->sfr & ~kGsuSfrB) | kGsuSfrAlt1 | kGsuSfrAlt2);
      return;
    case 0x40 ... 0x4B: {  // LDW / LDB (Rn)
      g->ram_addr = g->r[n];
      uint16_t v = ram_load(g, g->ram_addr);
      if (!(ALT & 1)) v |= (uint16_t)(ram_load(g, (uint16_t)(g->ram_addr ^ 1)) << 8);
      finish(g, v);
      return;
    }
    case 0x4C:
      if (ALT & 1) {  // RPIX
        const uint16_t v = gsu_rpix(g);
        set_flag(g, kGsuSfrS, false);
        set_flag(g, kGsuSfrZ, v == 0);
        finish(g, v);
      } else {
        plot_inline(g);
        reset_prefix(g);
      }
      return;
    case 0x4D: {  // SWAP
      const uint16_t rs = RS;
      const uint16_t r = (uint16_t)((rs >> 8) | (rs << 8));
      set_sz(g, r);
      finish(g, r);
      return;
    }
    case 0x4E:
      if (ALT & 1)
        g->por = (uint8_t)(RS & 0x1F);  // CMODE
      else
        color(g, (uint8_t)RS);
      reset_prefix(g);
      return;
    case 0x4F: {  // NOT
      const uint16_t r = (uint16_t)~RS;
      set_sz(g, r);
      finish(g, r);
      return;
    }
    case 0x50 ... 0x5F: {  // ADD / ADC
      const uint32_t alt = ALT;
      const uint16_t rs = RS;
      const uint16_t o = (alt & 2) ? (uint16_t)n : g->r[n];
      const uint32_t r = (uint32_t)rs + o + ((alt & 1) && flag(g, kGsuSfrCy) ? 1 : 0);
      set_flag(g, kGsuSfrOv, (~(rs ^ o) & (rs ^ r)) & 0x8000);
      set_flag(g, kGsuSfrCy, r > 0xFFFF);
      set_sz(g, (uint16_t)r);
      finish(g, (uint16_t)r);
      return;
    }
    case 0x60 ... 0x6F: {  // SUB / SBC / CMP
      const uint32_t alt = ALT;
      const uint16_t rs = RS;
      const uint16_t o = alt == 2 ? (uint16_t)n : g->r[n];
      const int32_t r = (int32_t)rs - o - (alt == 1 && !flag(g, kGsuSfrCy) ? 1 : 0);
      set_flag(g, kGsuSfrOv, ((rs ^ r) & (o ^ rs)) & 0x8000);
      set_flag(g, kGsuSfrCy, r >= 0);
      set_sz(g, (uint16_t)r);
      if (alt == 3)
        reset_prefix(g);
      else
        finish(g, (uint16_t)r);
      return;
    }
    case 0x70: {  // MERGE
      const uint16_t r = (uint16_t)((g->r[7] & 0xFF00) | (g->r[8] >> 8));
      set_flag(g, kGsuSfrOv, r & 0xC0C0);
      set_flag(g, kGsuSfrS, r & 0x8080);
      set_flag(g, kGsuSfrCy, r & 0xE0E0);
      set_flag(g, kGsuSfrZ, r & 0xF0F0);
      finish(g, r);
      return;
    }
    case 0x71 ... 0x7F: {  // AND / BIC
      const uint32_t alt = ALT;
      const uint16_t rs = RS;
      const uint16_t o = (alt & 2) ? (uint16_t)n : g->r[n];
      const uint16_t r = (alt & 1) ? (uint16_t)(rs & ~o) : (uint16_t)(rs & o);
      set_sz(g, r);
      finish(g, r);
      return;
    }
    case 0x80 ... 0x8F: {  // MULT / UMULT
      const uint32_t alt = ALT;
      const uint16_t rs = RS;
      const uint16_t o = (alt & 2) ? (uint16_t)n : g->r[n];
      uint16_t r;
      if (alt & 1)
        r = (uint16_t)((uint32_t)(uint8_t)rs * (uint8_t)o);
      else
        r = (uint16_t)((int32_t)(int8_t)rs * (int8_t)o);
      if (!(g->cfgr & 0x20)) gsu_tick_inline(g, g->clsr ? 1u : 2u);
      set_sz(g, r);
      finish(g, r);
      return;
    }
    case 0x90:  // SBK
      store_word(g, g->ram_addr, RS);
      reset_prefix(g);
      return;
    case 0x91 ... 0x94:  // LINK #n
      set_reg(g, 11, (uint16_t)(g->r[15] + n));
      reset_prefix(g);
      return;
    case 0x95: {  // SEX
      const uint16_t r = (uint16_t)(int16_t)(int8_t)RS;
      set_sz(g, r);
      finish(g, r);
      return;
    }
    case 0x96: {  // ASR / DIV2
      const uint16_t rs = RS;
      uint16_t r = (uint16_t)((int16_t)rs >> 1);
      if ((ALT & 1) && rs == 0xFFFF) r = 0;
      set_flag(g, kGsuSfrCy, rs & 1);
      set_sz(g, r);
      finish(g, r);
      return;
    }
    case 0x97: {  // ROR
      const uint16_t rs = RS;
      const uint16_t r = (uint16_t)((flag(g, kGsuSfrCy) ? 0x8000 : 0) | (rs >> 1));
      set_flag(g, kGsuSfrCy, rs & 1);
      set_sz(g, r);
      finish(g, r);
      return;
    }
    case 0x98 ... 0x9D:  // JMP / LJMP Rn
      if (ALT & 1) {
        const uint16_t rs = RS;
        g->pbr = (uint8_t)(g->r[n] & 0x7F);
        set_reg(g, 15, rs);
        g->cbr = rs & 0xFFF0;
        gsu_cache_invalidate(g);
      } else {
        set_reg(g, 15, g->r[n]);
      }
      reset_prefix(g);
      return;
    case 0x9E: {  // LOB
      const uint16_t r = RS & 0xFF;
      set_flag(g, kGsuSfrS, r & 0x80);
      set_flag(g, kGsuSfrZ, r == 0);
      finish(g, r);
      return;
    }
    case 0x9F: {  // FMULT / LMULT
      const int32_t p = (int32_t)(int16_t)RS * (int16_t)g->r[6];
      if (ALT & 1) set_reg(g, 4, (uint16_t)p);
      const uint16_t r = (uint16_t)((uint32_t)p >> 16);
      set_flag(g, kGsuSfrS, (uint32_t)p & 0x80000000u);
      set_flag(g, kGsuSfrCy, p & 0x8000);
      set_flag(g, kGsuSfrZ, r == 0);
      gsu_tick_inline(g, ((g->cfgr & 0x20) ? 3u : 7u) * (g->clsr ? 1u : 2u));
      finish(g, r);
      return;
    }
    case 0xA0 ... 0xAF: {
      const uint32_t alt = ALT;
      const uint8_t imm = gsu_fetch_immediate(g);
      if (alt == 0) {  // IBT
        set_reg(g, n, (uint16_t)(int16_t)(int8_t)imm);
      } else if (alt == 2) {  // SMS
        g->ram_addr = (uint16_t)(imm << 1);
        store_word(g, g->ram_addr, g->r[n]);
      } else {  // LMS
        g->ram_addr = (uint16_t)(imm << 1);
        const uint16_t lo = ram_load(g, g->ram_addr);
        set_reg(g, n, (uint16_t)(lo | (ram_load(g, (uint16_t)(g->ram_addr + 1)) << 8)));
      }
      reset_prefix(g);
      return;
    }
    case 0xB0 ... 0xBF:  // FROM / MOVES
      if (g->sfr & kGsuSfrB) {
        const uint16_t v = g->r[n];
        set_flag(g, kGsuSfrOv, v & 0x80);
        set_sz(g, v);
        finish(g, v);
      } else {
        g->sreg = (uint8_t)n;
      }
      return;
    case 0xC0: {  // HIB
      const uint16_t r = RS >> 8;
      set_flag(g, kGsuSfrS, r & 0x80);
      set_flag(g, kGsuSfrZ, r == 0);
      finish(g, r);
      return;
    }
    case 0xC1 ... 0xCF: {  // OR / XOR
      const uint32_t alt = ALT;
      const uint16_t rs = RS;
      const uint16_t o = (alt & 2) ? (uint16_t)n : g->r[n];
      const uint16_t r = (alt & 1) ? (uint16_t)(rs ^ o) : (uint16_t)(rs | o);
      set_sz(g, r);
      finish(g, r);
      return;
    }
    case 0xD0 ... 0xDE: {  // INC Rn
      const uint16_t r = (uint16_t)(g->r[n] + 1);
      set_reg(g, n, r);
      set_sz(g, r);
      reset_prefix(g);
      return;
    }
    case 0xDF: {
      const uint32_t alt = ALT;
      const uint16_t rs = RS;
      if (alt == 2) {  // RAMB
        gsu_finish_ram(g);
        g->rambr = (uint8_t)(rs & 1);
      } else if (alt == 3) {  // ROMB
        gsu_finish_rom(g);
        g->rombr = (uint8_t)(rs & 0x7F);
      } else {  // GETC
        gsu_finish_rom(g);
        color(g, g->rom_byte);
      }
      reset_prefix(g);
      return;
    }
    case 0xE0 ... 0xEE: {  // DEC Rn
      const uint16_t r = (uint16_t)(g->r[n] - 1);
      set_reg(g, n, r);
      set_sz(g, r);
      reset_prefix(g);
      return;
    }
    case 0xEF: {
      const uint32_t alt = ALT;
      const uint16_t rs = RS;
      gsu_finish_rom(g);
      switch (alt) {
        case 0: finish(g, g->rom_byte); return;                                    // GETB
        case 1: finish(g, (uint16_t)((g->rom_byte << 8) | (rs & 0xFF))); return;   // GETBH
        case 2: finish(g, (uint16_t)((rs & 0xFF00) | g->rom_byte)); return;        // GETBL
        default: finish(g, (uint16_t)(int16_t)(int8_t)g->rom_byte); return;       // GETBS
      }
    }
    default: {  // $F0-$FF: IWT / LM / SM
      const uint32_t alt = ALT;
      const uint8_t lo = gsu_fetch_immediate(g);
      const uint8_t hi = gsu_fetch_immediate(g);
      const uint16_t imm = (uint16_t)(lo | (hi << 8));
      if (alt == 0) {
        set_reg(g, n, imm);
      } else if (alt == 2) {  // SM
        g->ram_addr = imm;
        store_word(g, imm, g->r[n]);
      } else {  // LM
        g->ram_addr = imm;
        const uint16_t l = ram_load(g, imm);
        set_reg(g, n, (uint16_t)(l | (ram_load(g, (uint16_t)(imm ^ 1)) << 8)));
      }
      reset_prefix(g);
      return;
    }
  }
#undef ALT
#undef RS
}

// The hooks take over a routine at its PC: the step refetches at the
// address the callback returns. True when one did.
bool run_hook(Gsu *g) {
  const uint32_t pc = ((uint32_t)g->pbr << 16) | g->r[15];
  for (uint32_t i = 0; i < g->hook_count; i++) {
    if (g->hooks[i].pc24 == pc && g->hooks[i].callback) {
      g->hook_taken = 1;
      g->r[15] = g->hooks[i].callback(g, g->hooks[i].context);
      g->pipeline = gsu_fetch(g, g->r[15]);
      g->r[15]++;
      g->hook_taken = 0;
      return true;
    }
  }
  return false;
}

// One instruction without the hook check and the step count.
__attribute__((always_inline)) inline void step_unhooked(Gsu *g) {
  const uint8_t op = g->pipeline;
  const uint16_t pc = g->r[15];
  g->pc24 = ((uint32_t)g->pbr << 16) | pc;
  g->pipeline = gsu_fetch(g, pc);
  g->r_mod[15] = 0;
  execute(g, op);
  if (__builtin_expect(g->r_mod[14] != 0, 0)) {
    g->r_mod[14] = 0;
    g->sfr |= kGsuSfrR;
    g->rom_countdown = gsu_speed(g);
  }
  if (!g->r_mod[15]) g->r[15]++;
  g->r_mod[15] = 0;
}

__attribute__((always_inline)) inline void step_running(Gsu *g) {
  if (__builtin_expect(g->hook_count != 0, 0) && run_hook(g)) return;
  const uint8_t op = g->pipeline;
  g->pc24 = ((uint32_t)g->pbr << 16) | g->r[15];
  g->pipeline = gsu_fetch(g, g->r[15]);
  g->r_mod[15] = 0;
  g->steps++;
  execute(g, op);
  if (__builtin_expect(g->r_mod[14] != 0, 0)) {
    g->r_mod[14] = 0;
    g->sfr |= kGsuSfrR;
    g->rom_countdown = gsu_speed(g);
  }
  if (!g->r_mod[15]) g->r[15]++;
  g->r_mod[15] = 0;
}

}  // namespace

void gsu_step(Gsu *g) {
  if (!(g->sfr & kGsuSfrG)) {
    gsu_tick_inline(g, 6);
    return;
  }
  step_running(g);
}

namespace {

// One step at a time, each with its hook check and count: the way runs with
// hooks go.
uint32_t run_steps_hooked(Gsu *g, uint32_t max_steps) {
  uint32_t n = 0;
  while (n < max_steps && g->budget >= 6 && (g->sfr & kGsuSfrG)) {
    step_running(g);
    n++;
  }
  return n;
}

}  // namespace

namespace {

// A loop of PLOTs by LOOP (R13 at the loop's first instruction), run from a
// step boundary at any of its steps: LOOP back onto a PLOT with a NOP in the
// delay slot (PLOT, LOOP, NOP each time round), or LOOP back onto itself
// with a PLOT in the delay slot (LOOP, PLOT). What holds through such steps
// is checked once: no prefix, both buffers empty (a PLOT's row write-out
// leaves them so), the loop's bytes in valid cache lines (nothing in the
// loop touches the cache), R13 at the loop. The steps then go as the plain
// ones do: a fetch tick each, the plot unit's own work, LOOP's count and
// flags; each begins only with the budget at 6 or more and below the step
// limit, and one that falls out of the loop is the last. The caller has
// checked the first step's budget and limit. Gives the steps run, 0 when
// the chip is not at such a loop.
__attribute__((noinline)) uint32_t run_plot_loop(Gsu *g, uint32_t left) {
  if ((g->sfr & (kGsuSfrAlt1 | kGsuSfrAlt2 | kGsuSfrB)) || g->sreg || g->dreg || gsu_buffers_busy(g) ||
      g->r_mod[14])
    return 0;
  // Where in the loop the chip stands, by the instruction in the pipeline
  // and how far R15 is past R13 (the loop's start, `at`).
  const uint8_t op = g->pipeline;
  const uint16_t past = (uint16_t)(g->r[15] - g->r[13]);
  const uint16_t at = g->r[13];
  bool plot_first;  // PLOT, LOOP, NOP; else LOOP, PLOT
  int phase;        // the step of the loop the pipeline's instruction is
  if (op == 0x4C && past == 1) {
    plot_first = true, phase = 0;
  } else if (op == 0x3C && past == 2) {
    plot_first = true, phase = 1;
  } else if (op == 0x01 && past == 0) {
    plot_first = true, phase = 2;
  } else if (op == 0x3C && past == 1) {
    plot_first = false, phase = 0;
  } else if (op == 0x4C && past == 0) {
    plot_first = false, phase = 1;
  } else {
    return 0;
  }
  const auto cached = [g](uint16_t a, uint8_t byte) {
    const uint16_t d = (uint16_t)(a - g->cbr);
    return d < 512 && g->cache_valid[d >> 4] != 0 && g->cache[d] == byte;
  };
  if (plot_first) {
    if (!cached(at, 0x4C) || !cached((uint16_t)(at + 1), 0x3C) || !cached((uint16_t)(at + 2), 0x01)) return 0;
  } else if (!cached(at, 0x3C) || !cached((uint16_t)(at + 1), 0x4C)) {
    return 0;
  }
  const uint32_t ft = g->clsr ? 1u : 2u;
  const uint32_t bank = (uint32_t)g->pbr << 16;
  // What PLOT reads that nothing in the loop changes: the row, the colour
  // and the plot options (plot_inline works them out each time).
  const uint8_t y = (uint8_t)g->r[2];
  const uint8_t por = g->por, colr = g->colr;
  const bool md3 = (g->scmr & 3) == 3;
  bool draw = true;
  if (!(por & 0x01)) draw = (md3 && !(por & 0x08)) ? colr != 0 : (colr & 0x0F) != 0;
  const bool dither = (por & 0x02) && !md3;
  // The colour for x odd and even against y (the same without dither).
  const uint8_t c_differ = dither ? (uint8_t)(colr >> 4) : colr, c_same = dither ? (uint8_t)(colr & 0x0F) : colr;
  const uint16_t row = (uint16_t)((uint32_t)y << 5);
  uint16_t r1 = g->r[1], r12 = g->r[12];
  int64_t budget = g->budget;
  uint32_t n = 0, plots = 0;
  // The last step's PC, the pipeline and R15 it leaves.
  uint16_t pc = 0, r15 = 0;
  uint8_t pipeline = 0;
  const auto stop_here = [&]() { return n >= left || budget < 6; };
  // PLOT with its fetch tick; the row write-outs spend the chip's budget.
  const auto plot = [&]() __attribute__((always_inline)) {
    budget -= ft;
    if (draw) {
      const uint8_t x = (uint8_t)r1;
      const uint16_t o = (uint16_t)(row | (x >> 3));
      if (__builtin_expect(o != g->primary.offset, 0)) {
        g->budget = budget;
        plot_rotate_out(g, o);
        budget = g->budget;
      }
      const int i = 7 - (x & 7);
      g->primary.pixels[i] = ((x ^ y) & 1) ? c_differ : c_same;
      const uint8_t mask = (uint8_t)(g->primary.mask | (1u << i));
      g->primary.mask = mask;
      if (__builtin_expect(mask == 0xFF, 0)) {
        g->budget = budget;
        plot_rotate_out(g, o);
        budget = g->budget;
      }
    }
    r1++;
    plots++;
  };
  bool looped = false;  // a LOOP ran
  if (plot_first) {
    if (phase == 1) goto a_loop;
    if (phase == 2) goto a_nop;
    for (;;) {
      plot();  // fetching the LOOP
      n++;
      if (stop_here()) {
        pc = (uint16_t)(at + 1), pipeline = 0x3C, r15 = (uint16_t)(at + 2);
        break;
      }
    a_loop:
      budget -= ft;  // LOOP, fetching the NOP
      r12--;
      looped = true;
      n++;
      pc = (uint16_t)(at + 2), pipeline = 0x01;
      if (r12 == 0) {
        r15 = (uint16_t)(at + 3);
        break;
      }
      if (stop_here()) {
        r15 = at;
        break;
      }
    a_nop:
      budget -= ft;  // the NOP, fetching the PLOT
      n++;
      if (stop_here()) {
        pc = at, pipeline = 0x4C, r15 = (uint16_t)(at + 1);
        break;
      }
    }
  } else {
    if (phase == 1) goto b_plot;
    for (;;) {
      budget -= ft;  // LOOP, fetching the PLOT
      r12--;
      looped = true;
      n++;
      pc = (uint16_t)(at + 1), pipeline = 0x4C;
      if (r12 == 0) {
        r15 = (uint16_t)(at + 2);
        break;
      }
      if (stop_here()) {
        r15 = at;
        break;
      }
    b_plot:
      plot();  // the PLOT, fetching the LOOP
      n++;
      if (stop_here()) {
        pc = at, pipeline = 0x3C, r15 = (uint16_t)(at + 1);
        break;
      }
    }
  }
  g->budget = budget;
  if (plots != 0) set_reg(g, 1, r1);
  if (looped) {
    set_reg(g, 12, r12);
    set_sz(g, r12);
  }
  g->pc24 = bank | pc;
  g->pipeline = pipeline;
  g->r[15] = r15;
  g->r_mod[15] = 0;
  g->plot_loop_steps += n;
  return n;
}

}  // namespace

uint32_t gsu_run_steps(Gsu *g, uint32_t max_steps) {
  // Hooks are only installed between runs: without them the loop skips
  // their check and counts its steps once at the end.
  if (__builtin_expect(g->hook_count != 0, 0)) return run_steps_hooked(g, max_steps);
  uint32_t n = 0;
  // A PLOT loop is taken up where a run begins inside one: the chip's runs
  // (from the CPU's catch-ups) are mostly much shorter than its loops, and a
  // look at every step would cost the other code more than it gains.
  {
    const uint8_t op = g->pipeline;
    if (__builtin_expect((op == 0x4C || op == 0x3C || op == 0x01) && (uint16_t)(g->r[15] - g->r[13]) <= 2, 0) &&
        !g->plot_loop_off && max_steps != 0 && g->budget >= 6 && (g->sfr & kGsuSfrG))
      n = run_plot_loop(g, max_steps);
  }
  while (n < max_steps && g->budget >= 6 && (g->sfr & kGsuSfrG)) {
    step_unhooked(g);
    n++;
  }
  g->steps += n;
  g->batched_steps += n;
  return n;
}
