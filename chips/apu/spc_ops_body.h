// The SPC700's instruction bodies, inlined where instructions run: in
// spc.cpp (spc_step and the instruction chain) and in the APU's cycle loop
// (apu.cpp), which keeps its counters in registers around them. Only those
// two files include it.
#pragma once
#include <cstdint>

#include "chips/apu/apu.h"
#include "chips/apu/spc.h"
#include "base/sanitized.h"

// The instruction trace (QUILLMOOR_SPC_TRACE), kept in spc.cpp: the switch
// (-1 until read on the first instruction, then 0 or 1), the recording of
// one instruction (reads the switch when needed) and the dump at a halt.
extern int spc_trace_on;
// An instruction through the careful fetch path, with the cycles' mark left
// in (spc.cpp; for the runs' rare instructions outside plain RAM).
uint32_t spc_step_marked(Spc *s);
void spc_trace_note(uint16_t pc, uint8_t op);
void spc_trace_halt(uint16_t pc, uint8_t op);

// The helpers are small and used by most instructions: they are always
// inlined, however large the function holding the instruction switch, and so
// is the switch itself into the loops that run it. A sanitizer build, where
// speed does not count, keeps one copy of the switch and calls it: inlined
// four times over with the checks it takes minutes to compile.
#if defined(QM_SANITIZED)
#define SPC_INLINE inline
#define SPC_SWITCH_INLINE __attribute__((noinline)) inline
#else
#define SPC_INLINE inline __attribute__((always_inline))
#define SPC_SWITCH_INLINE inline __attribute__((always_inline))
#endif

namespace spc_body {

// Published base cycle counts (branches: not taken). SLEEP and STOP take 3.
inline constexpr uint8_t kCycles[256] = {
    2, 8, 4, 5, 3, 4, 3, 6, 2, 6, 5, 4, 5, 4, 6, 8,
    2, 8, 4, 5, 4, 5, 5, 6, 5, 5, 6, 5, 2, 2, 4, 6,
    2, 8, 4, 5, 3, 4, 3, 6, 2, 6, 5, 4, 5, 4, 5, 4,
    2, 8, 4, 5, 4, 5, 5, 6, 5, 5, 6, 5, 2, 2, 3, 8,
    2, 8, 4, 5, 3, 4, 3, 6, 2, 6, 4, 4, 5, 4, 6, 6,
    2, 8, 4, 5, 4, 5, 5, 6, 5, 5, 4, 5, 2, 2, 4, 3,
    2, 8, 4, 5, 3, 4, 3, 6, 2, 6, 4, 4, 5, 4, 5, 5,
    2, 8, 4, 5, 4, 5, 5, 6, 5, 5, 5, 5, 2, 2, 3, 6,
    2, 8, 4, 5, 3, 4, 3, 6, 2, 6, 5, 4, 5, 2, 4, 5,
    2, 8, 4, 5, 4, 5, 5, 6, 5, 5, 5, 5, 2, 2, 12, 5,
    3, 8, 4, 5, 3, 4, 3, 6, 2, 6, 4, 4, 5, 2, 4, 4,
    2, 8, 4, 5, 4, 5, 5, 6, 5, 5, 5, 5, 2, 2, 3, 4,
    3, 8, 4, 5, 4, 5, 4, 7, 2, 5, 6, 4, 5, 2, 4, 9,
    2, 8, 4, 5, 5, 6, 6, 7, 4, 5, 5, 5, 2, 2, 6, 3,
    2, 8, 4, 5, 3, 4, 3, 6, 2, 4, 5, 3, 4, 3, 4, 3,
    2, 8, 4, 5, 4, 5, 5, 6, 3, 4, 5, 4, 2, 2, 4, 3,
};

// The I/O page: the S-DSP's address latch in line (most of the page's
// traffic goes there and to the data register), the rest through the bus.
SPC_INLINE uint8_t rd_io(Spc *s, uint16_t a) {
  if (a == 0xF2) return s->apu->dsp_addr;
  return apu_spc_read(s->apu, a);
}
SPC_INLINE uint8_t rd(Spc *s, uint16_t a) {
  if ((a & 0xFFF0) == 0x00F0) return rd_io(s, a);
  if (a >= 0xFFC0 && s->apu->ipl_readable) return apu_ipl_rom[a - 0xFFC0];
  return s->apu->ram[a];
}
// A read on the direct page (page 0 or 1): the I/O registers, never the boot
// ROM.
SPC_INLINE uint8_t rd_dp(Spc *s, uint16_t a) {
  if ((a & 0xFFF0) == 0x00F0) return rd_io(s, a);
  return s->apu->ram[a];
}
// A write to the I/O page tells the instruction's caller, through bit 7 of
// the instruction's cycles, when it turns a timer on inside a run (the run
// then looks at the timers again); SLEEP and STOP do the same. Plain
// counts never reach bit 7.
constexpr uint8_t kCyclesMark = 0x80;
SPC_INLINE void wr(Spc *s, uint16_t a, uint8_t v) {
  if ((a & 0xFFF0) == 0x00F0) {
    Apu *const apu = s->apu;
    // The S-DSP's data and address registers in line, as apu_io_write
    // makes them.
    if (a == 0xF3) {
      apu->ram[a] = v;
      if (apu->dsp_addr < 0x80) dsp_write(&apu->dsp, apu->dsp_addr, v);
      return;
    }
    if (a == 0xF2) {
      apu->ram[a] = v;
      apu->dsp_addr = v;
      return;
    }
    if (apu_io_write(apu, a, v)) s->cycles |= kCyclesMark;
    return;
  }
  s->apu->ram[a] = v;
}
// Instruction bytes. kDirect: the caller has seen that the instruction's
// three bytes from PC are plain RAM (neither the I/O page nor the boot
// ROM), so they are taken from RAM as they are.
template <bool kDirect>
SPC_INLINE uint8_t fetch(Spc *s) {
  if constexpr (kDirect) return s->apu->ram[s->pc++];
  return rd(s, s->pc++);
}
template <bool kDirect>
SPC_INLINE uint16_t fetch16(Spc *s) {
  uint16_t lo = fetch<kDirect>(s);
  return (uint16_t)(lo | (fetch<kDirect>(s) << 8));
}
// True when the three bytes from `pc` are plain RAM above page 0 (code in
// page 0 is rare enough to take the careful path).
SPC_INLINE bool direct_pc(uint16_t pc) { return (uint16_t)(pc - 0x0100) < 0xFEBE; }
SPC_INLINE uint16_t dp(Spc *s, uint8_t off) { return (uint16_t)(s->page | off); }
SPC_INLINE void nz(Spc *s, uint8_t v) { s->nz = v; }
// A word result: its high byte gives N, and the low byte is kept non-zero
// when the word is.
SPC_INLINE void nz16(Spc *s, uint16_t v) { s->nz = (uint16_t)((v >> 8) | ((v & 0xFF) != 0)); }
SPC_INLINE void push(Spc *s, uint8_t v) {
  s->apu->ram[0x100 | s->sp] = v;  // the stack page holds no registers
  s->sp--;
}
SPC_INLINE uint8_t pop(Spc *s) {
  s->sp++;
  return s->apu->ram[0x100 | s->sp];
}
SPC_INLINE uint16_t rd16dp(Spc *s, uint8_t off) {
  uint16_t lo = rd_dp(s, dp(s, off));
  return (uint16_t)(lo | (rd_dp(s, dp(s, (uint8_t)(off + 1))) << 8));
}

// Effective addresses; each fetches its operand bytes.
template <bool kD> SPC_INLINE uint16_t a_dp(Spc *s) { return dp(s, fetch<kD>(s)); }
template <bool kD> SPC_INLINE uint16_t a_dpx(Spc *s) { return dp(s, (uint8_t)(fetch<kD>(s) + s->x)); }
template <bool kD> SPC_INLINE uint16_t a_dpy(Spc *s) { return dp(s, (uint8_t)(fetch<kD>(s) + s->y)); }
template <bool kD> SPC_INLINE uint16_t a_abs(Spc *s) { return fetch16<kD>(s); }
template <bool kD> SPC_INLINE uint16_t a_absx(Spc *s) { return (uint16_t)(fetch16<kD>(s) + s->x); }
template <bool kD> SPC_INLINE uint16_t a_absy(Spc *s) { return (uint16_t)(fetch16<kD>(s) + s->y); }
template <bool kD> SPC_INLINE uint16_t a_idx(Spc *s) { return dp(s, s->x); }
template <bool kD> SPC_INLINE uint16_t a_idy(Spc *s) { return dp(s, s->y); }
template <bool kD> SPC_INLINE uint16_t a_dpxind(Spc *s) { return rd16dp(s, (uint8_t)(fetch<kD>(s) + s->x)); }
template <bool kD> SPC_INLINE uint16_t a_dpindy(Spc *s) { return (uint16_t)(rd16dp(s, fetch<kD>(s)) + s->y); }

// ALU.
SPC_INLINE uint8_t op_or(Spc *s, uint8_t a, uint8_t b) { uint8_t r = a | b; nz(s, r); return r; }
SPC_INLINE uint8_t op_and(Spc *s, uint8_t a, uint8_t b) { uint8_t r = a & b; nz(s, r); return r; }
SPC_INLINE uint8_t op_eor(Spc *s, uint8_t a, uint8_t b) { uint8_t r = a ^ b; nz(s, r); return r; }
SPC_INLINE uint8_t op_cmp(Spc *s, uint8_t a, uint8_t b) {
  int r = a - b;
  s->c = r >= 0;
  nz(s, (uint8_t)r);
  return a;
}
SPC_INLINE uint8_t op_adc(Spc *s, uint8_t a, uint8_t b) {
  int r = a + b + s->c;
  s->c = r > 0xFF;
  s->h = ((a ^ b ^ r) & 0x10) != 0;
  s->v = ((~(a ^ b) & (a ^ r)) & 0x80) != 0;
  nz(s, (uint8_t)r);
  return (uint8_t)r;
}
SPC_INLINE uint8_t op_sbc(Spc *s, uint8_t a, uint8_t b) { return op_adc(s, a, (uint8_t)~b); }
SPC_INLINE uint8_t op_asl(Spc *s, uint8_t v) { s->c = v >> 7; v <<= 1; nz(s, v); return v; }
SPC_INLINE uint8_t op_lsr(Spc *s, uint8_t v) { s->c = v & 1; v >>= 1; nz(s, v); return v; }
SPC_INLINE uint8_t op_rol(Spc *s, uint8_t v) {
  uint8_t c = s->c;
  s->c = v >> 7;
  v = (uint8_t)((v << 1) | c);
  nz(s, v);
  return v;
}
SPC_INLINE uint8_t op_ror(Spc *s, uint8_t v) {
  uint8_t c = s->c;
  s->c = v & 1;
  v = (uint8_t)((v >> 1) | (c << 7));
  nz(s, v);
  return v;
}
SPC_INLINE uint8_t op_inc(Spc *s, uint8_t v) { v++; nz(s, v); return v; }
SPC_INLINE uint8_t op_dec(Spc *s, uint8_t v) { v--; nz(s, v); return v; }

template <bool kD>
SPC_INLINE void branch(Spc *s, bool cond) {
  int8_t rel = (int8_t)fetch<kD>(s);
  if (cond) {
    s->pc = (uint16_t)(s->pc + rel);
    s->cycles += 2;
  }
}

SPC_INLINE uint16_t ya(Spc *s) { return (uint16_t)((s->y << 8) | s->a); }
SPC_INLINE void set_ya(Spc *s, uint16_t v) {
  s->a = (uint8_t)v;
  s->y = (uint8_t)(v >> 8);
}

// The flags as one byte and back (also spc_get_psw / spc_set_psw).
SPC_INLINE uint8_t get_psw(const Spc *s) {
  return (uint8_t)((spc_flag_n(s) << 7) | (s->v << 6) | ((s->page >> 8) << 5) | (s->b << 4) | (s->h << 3) |
                   (s->i << 2) | (spc_flag_z(s) << 1) | s->c);
}
SPC_INLINE void set_psw(Spc *s, uint8_t v) {
  s->nz = spc_nz_of((v >> 7) & 1, (v >> 1) & 1);
  s->v = (v >> 6) & 1;
  s->page = (uint16_t)(v & 0x20) << 3;
  s->b = (v >> 4) & 1;
  s->h = (v >> 3) & 1;
  s->i = (v >> 2) & 1;
  s->c = v & 1;
}

template <bool kD = false>
SPC_SWITCH_INLINE void run_opcode(Spc *s, uint8_t op) {
  uint16_t addr;
  uint8_t t, u;
  switch (op) {
    // ---- column 0: branches and flag operations
    case 0x00: break;  // NOP
    case 0x10: branch<kD>(s, !spc_flag_n(s)); break;
    case 0x30: branch<kD>(s, spc_flag_n(s)); break;
    case 0x50: branch<kD>(s, !s->v); break;
    case 0x70: branch<kD>(s, s->v); break;
    case 0x90: branch<kD>(s, !s->c); break;
    case 0xB0: branch<kD>(s, s->c); break;
    case 0xD0: branch<kD>(s, !spc_flag_z(s)); break;
    case 0xF0: branch<kD>(s, spc_flag_z(s)); break;
    case 0x20: s->page = 0; break;
    case 0x40: s->page = 0x100; break;
    case 0x60: s->c = 0; break;
    case 0x80: s->c = 1; break;
    case 0xA0: s->i = 1; break;
    case 0xC0: s->i = 0; break;
    case 0xE0: s->v = 0; s->h = 0; break;

    // ---- column 1: TCALL n
    case 0x01: case 0x11: case 0x21: case 0x31: case 0x41: case 0x51: case 0x61: case 0x71:
    case 0x81: case 0x91: case 0xA1: case 0xB1: case 0xC1: case 0xD1: case 0xE1: case 0xF1: {
      uint16_t v = (uint16_t)(0xFFDE - 2 * (op >> 4));
      push(s, (uint8_t)(s->pc >> 8));
      push(s, (uint8_t)s->pc);
      uint16_t lo = rd(s, v);
      s->pc = (uint16_t)(lo | (rd(s, (uint16_t)(v + 1)) << 8));
      break;
    }

    // ---- column 2: SET1 / CLR1 dp.bit
    case 0x02: case 0x22: case 0x42: case 0x62: case 0x82: case 0xA2: case 0xC2: case 0xE2:
      addr = a_dp<kD>(s);
      wr(s, addr, (uint8_t)(rd(s, addr) | (1u << (op >> 5))));
      break;
    case 0x12: case 0x32: case 0x52: case 0x72: case 0x92: case 0xB2: case 0xD2: case 0xF2:
      addr = a_dp<kD>(s);
      wr(s, addr, (uint8_t)(rd(s, addr) & ~(1u << (op >> 5))));
      break;

    // ---- column 3: BBS / BBC dp.bit, rel
    case 0x03: case 0x23: case 0x43: case 0x63: case 0x83: case 0xA3: case 0xC3: case 0xE3:
      t = rd_dp(s, a_dp<kD>(s));
      branch<kD>(s, (t >> (op >> 5)) & 1);
      break;
    case 0x13: case 0x33: case 0x53: case 0x73: case 0x93: case 0xB3: case 0xD3: case 0xF3:
      t = rd_dp(s, a_dp<kD>(s));
      branch<kD>(s, !((t >> (op >> 5)) & 1));
      break;

    // ---- columns 4-8: A-register ALU group
#define ALU_A(base, fn)                                                   \
  case base + 0x04: s->a = fn(s, s->a, rd_dp(s, a_dp<kD>(s))); break;            \
  case base + 0x14: s->a = fn(s, s->a, rd_dp(s, a_dpx<kD>(s))); break;           \
  case base + 0x05: s->a = fn(s, s->a, rd(s, a_abs<kD>(s))); break;           \
  case base + 0x15: s->a = fn(s, s->a, rd(s, a_absx<kD>(s))); break;          \
  case base + 0x06: s->a = fn(s, s->a, rd_dp(s, a_idx<kD>(s))); break;           \
  case base + 0x16: s->a = fn(s, s->a, rd(s, a_absy<kD>(s))); break;          \
  case base + 0x07: s->a = fn(s, s->a, rd(s, a_dpxind<kD>(s))); break;        \
  case base + 0x17: s->a = fn(s, s->a, rd(s, a_dpindy<kD>(s))); break;        \
  case base + 0x08: s->a = fn(s, s->a, fetch<kD>(s)); break;
    ALU_A(0x00, op_or)
    ALU_A(0x20, op_and)
    ALU_A(0x40, op_eor)
    ALU_A(0x60, op_cmp)
    ALU_A(0x80, op_adc)
    ALU_A(0xA0, op_sbc)
#undef ALU_A

    // memory-to-memory ALU: dp,#imm ; dp,dp ; (X),(Y)
#define ALU_M(base, fn, store)                                            \
  case base + 0x18:                                                       \
    t = fetch<kD>(s);                                                         \
    addr = a_dp<kD>(s);                                                       \
    u = fn(s, rd(s, addr), t);                                            \
    if (store) wr(s, addr, u);                                            \
    break;                                                                \
  case base + 0x09:                                                       \
    t = rd_dp(s, a_dp<kD>(s));                                                   \
    addr = a_dp<kD>(s);                                                       \
    u = fn(s, rd(s, addr), t);                                            \
    if (store) wr(s, addr, u);                                            \
    break;                                                                \
  case base + 0x19:                                                       \
    t = rd_dp(s, a_idy<kD>(s));                                                  \
    addr = a_idx<kD>(s);                                                      \
    u = fn(s, rd(s, addr), t);                                            \
    if (store) wr(s, addr, u);                                            \
    break;
    ALU_M(0x00, op_or, true)
    ALU_M(0x20, op_and, true)
    ALU_M(0x40, op_eor, true)
    ALU_M(0x60, op_cmp, false)
    ALU_M(0x80, op_adc, true)
    ALU_M(0xA0, op_sbc, true)
#undef ALU_M

    // ---- stores of A (read the target first)
    case 0xC4: addr = a_dp<kD>(s); rd(s, addr); wr(s, addr, s->a); break;
    case 0xD4: addr = a_dpx<kD>(s); rd(s, addr); wr(s, addr, s->a); break;
    case 0xC5: addr = a_abs<kD>(s); rd(s, addr); wr(s, addr, s->a); break;
    case 0xD5: addr = a_absx<kD>(s); rd(s, addr); wr(s, addr, s->a); break;
    case 0xC6: addr = a_idx<kD>(s); rd(s, addr); wr(s, addr, s->a); break;
    case 0xD6: addr = a_absy<kD>(s); rd(s, addr); wr(s, addr, s->a); break;
    case 0xC7: addr = a_dpxind<kD>(s); rd(s, addr); wr(s, addr, s->a); break;
    case 0xD7: addr = a_dpindy<kD>(s); rd(s, addr); wr(s, addr, s->a); break;
    // ---- loads of A
    case 0xE4: s->a = rd_dp(s, a_dp<kD>(s)); nz(s, s->a); break;
    case 0xF4: s->a = rd_dp(s, a_dpx<kD>(s)); nz(s, s->a); break;
    case 0xE5: s->a = rd(s, a_abs<kD>(s)); nz(s, s->a); break;
    case 0xF5: s->a = rd(s, a_absx<kD>(s)); nz(s, s->a); break;
    case 0xE6: s->a = rd_dp(s, a_idx<kD>(s)); nz(s, s->a); break;
    case 0xF6: s->a = rd(s, a_absy<kD>(s)); nz(s, s->a); break;
    case 0xE7: s->a = rd(s, a_dpxind<kD>(s)); nz(s, s->a); break;
    case 0xF7: s->a = rd(s, a_dpindy<kD>(s)); nz(s, s->a); break;
    case 0xE8: s->a = fetch<kD>(s); nz(s, s->a); break;

    // ---- X and Y compares, loads and stores
    case 0xC8: op_cmp(s, s->x, fetch<kD>(s)); break;
    case 0x1E: op_cmp(s, s->x, rd(s, a_abs<kD>(s))); break;
    case 0x3E: op_cmp(s, s->x, rd_dp(s, a_dp<kD>(s))); break;
    case 0xAD: op_cmp(s, s->y, fetch<kD>(s)); break;
    case 0x5E: op_cmp(s, s->y, rd(s, a_abs<kD>(s))); break;
    case 0x7E: op_cmp(s, s->y, rd_dp(s, a_dp<kD>(s))); break;
    case 0xD8: addr = a_dp<kD>(s); rd(s, addr); wr(s, addr, s->x); break;
    case 0xD9: addr = a_dpy<kD>(s); rd(s, addr); wr(s, addr, s->x); break;
    case 0xC9: addr = a_abs<kD>(s); rd(s, addr); wr(s, addr, s->x); break;
    case 0xCB: addr = a_dp<kD>(s); rd(s, addr); wr(s, addr, s->y); break;
    case 0xDB: addr = a_dpx<kD>(s); rd(s, addr); wr(s, addr, s->y); break;
    case 0xCC: addr = a_abs<kD>(s); rd(s, addr); wr(s, addr, s->y); break;
    case 0xF8: s->x = rd_dp(s, a_dp<kD>(s)); nz(s, s->x); break;
    case 0xF9: s->x = rd_dp(s, a_dpy<kD>(s)); nz(s, s->x); break;
    case 0xE9: s->x = rd(s, a_abs<kD>(s)); nz(s, s->x); break;
    case 0xCD: s->x = fetch<kD>(s); nz(s, s->x); break;
    case 0xEB: s->y = rd_dp(s, a_dp<kD>(s)); nz(s, s->y); break;
    case 0xFB: s->y = rd_dp(s, a_dpx<kD>(s)); nz(s, s->y); break;
    case 0xEC: s->y = rd(s, a_abs<kD>(s)); nz(s, s->y); break;
    case 0x8D: s->y = fetch<kD>(s); nz(s, s->y); break;

    // ---- column A: bit operations on a 13-bit address, word operations
#define MEMBIT()                                                          \
  uint16_t w = fetch16<kD>(s);                                                \
  addr = w & 0x1FFF;                                                      \
  uint8_t bit = (uint8_t)(w >> 13);
    case 0x0A: { MEMBIT(); s->c |= (rd(s, addr) >> bit) & 1; break; }
    case 0x2A: { MEMBIT(); s->c |= !((rd(s, addr) >> bit) & 1); break; }
    case 0x4A: { MEMBIT(); s->c &= (rd(s, addr) >> bit) & 1; break; }
    case 0x6A: { MEMBIT(); s->c &= !((rd(s, addr) >> bit) & 1); break; }
    case 0x8A: { MEMBIT(); s->c ^= (rd(s, addr) >> bit) & 1; break; }
    case 0xAA: { MEMBIT(); s->c = (rd(s, addr) >> bit) & 1; break; }
    case 0xCA: {
      MEMBIT();
      t = rd(s, addr);
      t = s->c ? (uint8_t)(t | (1u << bit)) : (uint8_t)(t & ~(1u << bit));
      wr(s, addr, t);
      break;
    }
    case 0xEA: { MEMBIT(); wr(s, addr, (uint8_t)(rd(s, addr) ^ (1u << bit))); break; }
#undef MEMBIT
    case 0x1A: case 0x3A: {  // DECW / INCW dp
      uint8_t off = fetch<kD>(s);
      uint16_t v = rd16dp(s, off);
      v = (uint16_t)(op == 0x3A ? v + 1 : v - 1);
      wr(s, dp(s, off), (uint8_t)v);
      wr(s, dp(s, (uint8_t)(off + 1)), (uint8_t)(v >> 8));
      nz16(s, v);
      break;
    }
    case 0x5A: {  // CMPW YA,dp
      uint16_t w = rd16dp(s, fetch<kD>(s));
      int r = ya(s) - w;
      s->c = r >= 0;
      nz16(s, (uint16_t)r);
      break;
    }
    case 0x7A: {  // ADDW YA,dp
      uint16_t w = rd16dp(s, fetch<kD>(s));
      uint16_t a = ya(s);
      int r = a + w;
      s->c = r > 0xFFFF;
      s->h = ((a ^ w ^ r) & 0x1000) != 0;
      s->v = ((~(a ^ w) & (a ^ r)) & 0x8000) != 0;
      set_ya(s, (uint16_t)r);
      nz16(s, (uint16_t)r);
      break;
    }
    case 0x9A: {  // SUBW YA,dp
      uint16_t w = rd16dp(s, fetch<kD>(s));
      uint16_t a = ya(s);
      int r = a - w;
      s->c = r >= 0;
      s->h = ((a ^ w ^ r) & 0x1000) == 0;
      s->v = (((a ^ w) & (a ^ r)) & 0x8000) != 0;
      set_ya(s, (uint16_t)r);
      nz16(s, (uint16_t)r);
      break;
    }
    case 0xBA: {  // MOVW YA,dp
      uint16_t w = rd16dp(s, fetch<kD>(s));
      set_ya(s, w);
      nz16(s, w);
      break;
    }
    case 0xDA: {  // MOVW dp,YA
      uint8_t off = fetch<kD>(s);
      rd_dp(s, dp(s, off));
      wr(s, dp(s, off), s->a);
      wr(s, dp(s, (uint8_t)(off + 1)), s->y);
      break;
    }
    case 0xFA: {  // MOV dp,dp (no read of the target)
      t = rd_dp(s, a_dp<kD>(s));
      wr(s, a_dp<kD>(s), t);
      break;
    }

    // ---- column B and C: shifts, INC/DEC
#define RMW(opc, mode, fn) \
  case opc: addr = mode<kD>(s); wr(s, addr, fn(s, rd(s, addr))); break;
    RMW(0x0B, a_dp, op_asl) RMW(0x1B, a_dpx, op_asl) RMW(0x0C, a_abs, op_asl)
    RMW(0x2B, a_dp, op_rol) RMW(0x3B, a_dpx, op_rol) RMW(0x2C, a_abs, op_rol)
    RMW(0x4B, a_dp, op_lsr) RMW(0x5B, a_dpx, op_lsr) RMW(0x4C, a_abs, op_lsr)
    RMW(0x6B, a_dp, op_ror) RMW(0x7B, a_dpx, op_ror) RMW(0x6C, a_abs, op_ror)
    RMW(0x8B, a_dp, op_dec) RMW(0x9B, a_dpx, op_dec) RMW(0x8C, a_abs, op_dec)
    RMW(0xAB, a_dp, op_inc) RMW(0xBB, a_dpx, op_inc) RMW(0xAC, a_abs, op_inc)
#undef RMW
    case 0x1C: s->a = op_asl(s, s->a); break;
    case 0x3C: s->a = op_rol(s, s->a); break;
    case 0x5C: s->a = op_lsr(s, s->a); break;
    case 0x7C: s->a = op_ror(s, s->a); break;
    case 0x9C: s->a = op_dec(s, s->a); break;
    case 0xBC: s->a = op_inc(s, s->a); break;
    case 0xDC: s->y = op_dec(s, s->y); break;
    case 0xFC: s->y = op_inc(s, s->y); break;
    case 0x1D: s->x = op_dec(s, s->x); break;
    case 0x3D: s->x = op_inc(s, s->x); break;

    // ---- column D: stack and transfers
    case 0x0D: push(s, get_psw(s)); break;
    case 0x2D: push(s, s->a); break;
    case 0x4D: push(s, s->x); break;
    case 0x6D: push(s, s->y); break;
    case 0x8E: set_psw(s, pop(s)); break;
    case 0xAE: s->a = pop(s); break;
    case 0xCE: s->x = pop(s); break;
    case 0xEE: s->y = pop(s); break;
    case 0x5D: s->x = s->a; nz(s, s->x); break;
    case 0x7D: s->a = s->x; nz(s, s->a); break;
    case 0x9D: s->x = s->sp; nz(s, s->x); break;
    case 0xBD: s->sp = s->x; break;
    case 0xDD: s->a = s->y; nz(s, s->a); break;
    case 0xFD: s->y = s->a; nz(s, s->y); break;
    case 0xED: s->c ^= 1; break;

    // ---- column E
    case 0x0E: case 0x4E: {  // TSET1 / TCLR1 abs
      addr = a_abs<kD>(s);
      t = rd(s, addr);
      nz(s, (uint8_t)(s->a - t));
      wr(s, addr, op == 0x0E ? (uint8_t)(t | s->a) : (uint8_t)(t & ~s->a));
      break;
    }
    case 0x2E: t = rd_dp(s, a_dp<kD>(s)); branch<kD>(s, s->a != t); break;   // CBNE dp,rel
    case 0xDE: t = rd_dp(s, a_dpx<kD>(s)); branch<kD>(s, s->a != t); break;  // CBNE dp+X,rel
    case 0x6E: {  // DBNZ dp,rel
      addr = a_dp<kD>(s);
      t = (uint8_t)(rd(s, addr) - 1);
      wr(s, addr, t);
      branch<kD>(s, t != 0);
      break;
    }
    case 0xFE: s->y--; branch<kD>(s, s->y != 0); break;  // DBNZ Y,rel
    case 0x9E: {  // DIV YA,X: the console's result for every input
      uint32_t v = ya(s);
      uint32_t x = s->x;
      s->h = (s->y & 0x0F) >= (x & 0x0F);
      s->v = s->y >= x;
      if (s->y < (x << 1)) {
        s->a = (uint8_t)(v / x);
        s->y = (uint8_t)(v % x);
      } else {
        s->a = (uint8_t)(255 - (v - (x << 9)) / (256 - x));
        s->y = (uint8_t)(x + (v - (x << 9)) % (256 - x));
      }
      nz(s, s->a);
      break;
    }
    case 0xBE: {  // DAS
      if (s->a > 0x99 || !s->c) {
        s->a -= 0x60;
        s->c = 0;
      }
      if ((s->a & 0x0F) > 9 || !s->h) s->a -= 6;
      nz(s, s->a);
      break;
    }
    case 0xDF: {  // DAA
      if (s->a > 0x99 || s->c) {
        s->a += 0x60;
        s->c = 1;
      }
      if ((s->a & 0x0F) > 9 || s->h) s->a += 6;
      nz(s, s->a);
      break;
    }

    // ---- column F: control flow and the rest
    case 0x0F: {  // BRK
      push(s, (uint8_t)(s->pc >> 8));
      push(s, (uint8_t)s->pc);
      push(s, get_psw(s));
      s->i = 0;
      s->b = 1;
      uint16_t lo = rd(s, 0xFFDE);
      s->pc = (uint16_t)(lo | (rd(s, 0xFFDF) << 8));
      break;
    }
    case 0x1F: {  // JMP [abs+X]
      addr = a_absx<kD>(s);
      uint16_t lo = rd(s, addr);
      s->pc = (uint16_t)(lo | (rd(s, (uint16_t)(addr + 1)) << 8));
      break;
    }
    case 0x2F: {  // BRA
      int8_t rel = (int8_t)fetch<kD>(s);
      s->pc = (uint16_t)(s->pc + rel);
      break;
    }
    case 0x3F:  // CALL abs
      addr = a_abs<kD>(s);
      push(s, (uint8_t)(s->pc >> 8));
      push(s, (uint8_t)s->pc);
      s->pc = addr;
      break;
    case 0x4F:  // PCALL
      t = fetch<kD>(s);
      push(s, (uint8_t)(s->pc >> 8));
      push(s, (uint8_t)s->pc);
      s->pc = (uint16_t)(0xFF00 | t);
      break;
    case 0x5F: s->pc = a_abs<kD>(s); break;  // JMP abs
    case 0x6F: {                         // RET
      uint16_t lo = pop(s);
      s->pc = (uint16_t)(lo | (pop(s) << 8));
      break;
    }
    case 0x7F: {  // RETI
      set_psw(s, pop(s));
      uint16_t lo = pop(s);
      s->pc = (uint16_t)(lo | (pop(s) << 8));
      break;
    }
    case 0x8F:  // MOV dp,#imm
      t = fetch<kD>(s);
      addr = a_dp<kD>(s);
      rd(s, addr);
      wr(s, addr, t);
      break;
    case 0x9F: s->a = (uint8_t)((s->a >> 4) | (s->a << 4)); nz(s, s->a); break;  // XCN
    case 0xAF: wr(s, a_idx<kD>(s), s->a); s->x++; break;                               // MOV (X)+,A
    case 0xBF: s->a = rd_dp(s, a_idx<kD>(s)); s->x++; nz(s, s->a); break;                 // MOV A,(X)+
    case 0xCF: {                                                                   // MUL YA
      uint16_t r = (uint16_t)(s->y * s->a);
      set_ya(s, r);
      nz(s, s->y);
      break;
    }
    case 0xEF:
    case 0xFF:
      s->stopped = 1;
      s->cycles |= kCyclesMark;
      break;
  }
}


// One instruction: what spc_step does, but with the cycles' mark left in
// (see wr). Without kTrace the trace is known to be off (spc_trace_on 0)
// and is not looked at. kRunning: the caller has seen that the processor
// is not stopped. kDirect: see fetch.
template <bool kTrace = true, bool kRunning = false, bool kDirect = false>
SPC_SWITCH_INLINE uint32_t step(Spc *s) {
  if (!kRunning && s->stopped) return 1;
  uint16_t pc = s->pc;
  uint8_t op = fetch<kDirect>(s);
  if (kTrace && spc_trace_on != 0) spc_trace_note(pc, op);
  s->cycles = kCycles[op];
  run_opcode<kDirect>(s, op);
  if (kTrace && s->stopped && spc_trace_on > 0) spc_trace_halt(pc, op);
  return s->cycles;
}

}  // namespace spc_body

#undef SPC_INLINE
