// The interpreter core's instructions, written against four bus primitives
// the including file defines first, in the same namespace, for its `C`
// (InterpCpu):
//   uint8_t rd8(C &c, uint32_t a);    void wr8(C &c, uint32_t a, uint8_t v);
//   uint16_t rd16(C &c, uint32_t lo, uint32_t hi);
//   void wr16(C &c, uint32_t lo, uint32_t hi, uint16_t v, bool rmw);
// core/interp_ops.cpp includes it with the InterpCpu callbacks; the
// interpreter bridge includes it with its own bus called directly. Included
// inside a namespace, or inside a class whose members the primitives use,
// once per file; it includes nothing itself.
//
// An including file may also supply, defining the switch named:
//   INTERP_OWN_FETCH: uint8_t fetch8(C &c); uint16_t fetch16(C &c);
//     uint32_t fetch24(C &c), with the effects of the byte reads below;
//   INTERP_OWN_STACK16: void push16(C &c, uint16_t v); uint16_t pull16(C &c),
//     with the effects of the two push8 (high byte first) or pull8 below;
//   INTERP_OWN_INTERRUPT_FRAME: uint32_t push_interrupt_frame(C &c, bool
//     emulation, InterpVector kind), for the frame BRK and COP push with
//     interp_push_interrupt_frame.
//
// Address forming, wrap and timing rules, briefly:
// - absolute, indexed and long addresses wrap at 24 bits; the high byte of a
//   16-bit operand is at the next 24-bit address;
// - direct-page, stack-relative and bank-0 pointer addresses wrap within
//   bank 0 (the direct page never wraps within a 256-byte page);
// - in emulation mode the stack stays in page $01 at all times;
// - cycles are the base table plus additions for 16-bit operands, a direct
//   page not aligned to 256, indexed reads that cross a page (or use 16-bit
//   indexes), 16-bit register pushes and pulls, taken branches and the
//   native-mode forms of BRK, COP, RTI and interrupt entry.

// The helpers below are `inline`, or what the including file defines as
// INTERP_INLINE (to have them all inlined into its step).
#ifndef INTERP_INLINE
#define INTERP_INLINE inline
#endif

// Instruction bytes that form an address, displacement or bank: always read8.
#ifndef INTERP_OWN_FETCH
INTERP_INLINE uint8_t fetch8(C &c) {
  uint8_t v = rd8(c, ((uint32_t)c.pb << 16) | c.pc);
  c.pc = (uint16_t)(c.pc + 1);
  return v;
}
INTERP_INLINE uint16_t fetch16(C &c) {
  uint16_t lo = fetch8(c);
  uint16_t hi = fetch8(c);
  return (uint16_t)(lo | (hi << 8));
}
INTERP_INLINE uint32_t fetch24(C &c) {
  uint32_t lo = fetch8(c);
  uint32_t mid = fetch8(c);
  uint32_t bank = fetch8(c);
  return lo | (mid << 8) | (bank << 16);
}
#endif

// ---- stack ----

INTERP_INLINE void push8(C &c, uint8_t v) {
  wr8(c, c.s, v);
  c.s = (uint16_t)(c.s - 1);
  if (c.flag_e) c.s = (uint16_t)(0x0100 | (c.s & 0xFF));
}
INTERP_INLINE uint8_t pull8(C &c) {
  c.s = (uint16_t)(c.s + 1);
  if (c.flag_e) c.s = (uint16_t)(0x0100 | (c.s & 0xFF));
  return rd8(c, c.s);
}
#ifndef INTERP_OWN_STACK16
INTERP_INLINE void push16(C &c, uint16_t v) {
  push8(c, (uint8_t)(v >> 8));
  push8(c, (uint8_t)v);
}
INTERP_INLINE uint16_t pull16(C &c) {
  uint16_t lo = pull8(c);
  uint16_t hi = pull8(c);
  return (uint16_t)(lo | (hi << 8));
}
#endif

// ---- effective addresses ----

struct Ea {
  uint32_t lo;  // address of the low (or only) byte
  uint32_t hi;  // address of the high byte of a 16-bit operand
};

INTERP_INLINE Ea ea24(uint32_t a) {
  a &= 0xFFFFFF;
  return {a, (a + 1) & 0xFFFFFF};
}
INTERP_INLINE Ea ea_bank0(uint32_t a) {
  a &= 0xFFFF;
  return {a, (a + 1) & 0xFFFF};
}

INTERP_INLINE void dp_penalty(C &c) {
  if (c.d & 0xFF) c.cycles++;
}

// Immediate: width 1 or 2 bytes; the high byte stays in the program bank.
INTERP_INLINE Ea m_imm(C &c, bool wide) {
  uint32_t bank = (uint32_t)c.pb << 16;
  Ea e{bank | c.pc, bank | (uint16_t)(c.pc + 1)};
  c.pc = (uint16_t)(c.pc + (wide ? 2 : 1));
  return e;
}
INTERP_INLINE Ea m_abs(C &c) { return ea24(((uint32_t)c.db << 16) | fetch16(c)); }
INTERP_INLINE Ea m_abs_idx(C &c, uint16_t idx, bool read) {
  uint32_t op = fetch16(c);
  if (read && (!c.flag_x || ((op >> 8) != ((op + idx) >> 8)))) c.cycles++;
  return ea24(((uint32_t)c.db << 16) + op + idx);
}
INTERP_INLINE Ea m_long(C &c) { return ea24(fetch24(c)); }
INTERP_INLINE Ea m_long_x(C &c) { return ea24(fetch24(c) + c.x); }
INTERP_INLINE Ea m_dp(C &c) {
  uint8_t op = fetch8(c);
  dp_penalty(c);
  return ea_bank0((uint32_t)c.d + op);
}
INTERP_INLINE Ea m_dp_idx(C &c, uint16_t idx) {
  uint8_t op = fetch8(c);
  dp_penalty(c);
  return ea_bank0((uint32_t)c.d + op + idx);
}
INTERP_INLINE uint16_t dp_pointer(C &c, uint32_t at) {
  at &= 0xFFFF;
  return rd16(c, at, (at + 1) & 0xFFFF);
}
INTERP_INLINE Ea m_dp_ind(C &c) {
  uint8_t op = fetch8(c);
  dp_penalty(c);
  return ea24(((uint32_t)c.db << 16) | dp_pointer(c, (uint32_t)c.d + op));
}
INTERP_INLINE Ea m_dp_x_ind(C &c) {
  uint8_t op = fetch8(c);
  dp_penalty(c);
  return ea24(((uint32_t)c.db << 16) | dp_pointer(c, (uint32_t)c.d + op + c.x));
}
INTERP_INLINE Ea m_dp_ind_y(C &c, bool read) {
  uint8_t op = fetch8(c);
  dp_penalty(c);
  uint32_t ptr = dp_pointer(c, (uint32_t)c.d + op);
  if (read && (!c.flag_x || ((ptr >> 8) != ((ptr + c.y) >> 8)))) c.cycles++;
  return ea24(((uint32_t)c.db << 16) + ptr + c.y);
}
INTERP_INLINE uint32_t dp_long_pointer(C &c, uint8_t op) {
  uint32_t at = ((uint32_t)c.d + op) & 0xFFFF;
  uint32_t low = rd16(c, at, (at + 1) & 0xFFFF);
  uint32_t bank = rd8(c, (at + 2) & 0xFFFF);
  return low | (bank << 16);
}
INTERP_INLINE Ea m_dp_long(C &c) {
  uint8_t op = fetch8(c);
  dp_penalty(c);
  return ea24(dp_long_pointer(c, op));
}
INTERP_INLINE Ea m_dp_long_y(C &c) {
  uint8_t op = fetch8(c);
  dp_penalty(c);
  return ea24(dp_long_pointer(c, op) + c.y);
}
INTERP_INLINE Ea m_sr(C &c) {
  uint8_t op = fetch8(c);
  return ea_bank0((uint32_t)c.s + op);
}
INTERP_INLINE Ea m_sr_ind_y(C &c) {
  uint8_t op = fetch8(c);
  uint32_t ptr = dp_pointer(c, (uint32_t)c.s + op);
  return ea24(((uint32_t)c.db << 16) + ptr + c.y);
}

// ---- flags ----

INTERP_INLINE void nz8(C &c, uint8_t v) {
  c.flag_n = v >> 7;
  c.flag_z = v == 0;
}
INTERP_INLINE void nz16(C &c, uint16_t v) {
  c.flag_n = v >> 15;
  c.flag_z = v == 0;
}

// ---- accumulator and memory operations ----

enum class Alu { Ora, And, Eor, Adc, Sbc, Cmp, Bit, BitImm, Lda };

// ADC and SBC on 8 or 16 bits; SBC adds the ones' complement of the operand.
template <bool Wide, bool Subtract>
INTERP_INLINE uint32_t adc_sbc(C &c, uint32_t a, uint32_t operand) {
  constexpr uint32_t mask = Wide ? 0xFFFF : 0xFF;
  constexpr uint32_t sign = Wide ? 0x8000 : 0x80;
  constexpr int digits = Wide ? 4 : 2;
  uint32_t b = Subtract ? (~operand & mask) : operand;
  uint32_t r;
  if (!c.flag_d) {
    r = a + b + c.flag_c;
  } else {
    uint32_t carry = c.flag_c;
    r = 0;
    for (int i = 0; i < digits - 1; ++i) {
      uint32_t sum = ((a >> (4 * i)) & 0xF) + ((b >> (4 * i)) & 0xF) + carry;
      uint32_t digit;
      if (!Subtract) {
        if (sum >= 10) {
          digit = (sum + 6) & 0xF;
          carry = 1;
        } else {
          digit = sum;
          carry = 0;
        }
      } else {
        if (sum >= 16) {
          digit = sum & 0xF;
          carry = 1;
        } else {
          digit = (sum - 6) & 0xF;
          carry = 0;
        }
      }
      r |= digit << (4 * i);
    }
    constexpr int top = 4 * (digits - 1);
    r += (((a >> top) & 0xF) + ((b >> top) & 0xF) + carry) << top;
  }
  c.flag_v = ((~(a ^ b)) & (b ^ r) & sign) != 0;
  int32_t result = (int32_t)r;
  if (c.flag_d) {
    if (!Subtract) {
      if (result >= (Wide ? 0xA000 : 0xA0)) result += Wide ? 0x6000 : 0x60;
    } else {
      if (result <= (int32_t)mask) result -= Wide ? 0x6000 : 0x60;
    }
  }
  c.flag_c = result > (int32_t)mask;
  return (uint32_t)result & mask;
}

template <Alu Op>
INTERP_INLINE void alu8(C &c, uint8_t v) {
  uint8_t a = (uint8_t)c.a;
  uint8_t r = a;
  switch (Op) {
    case Alu::Ora: r = a | v; break;
    case Alu::And: r = a & v; break;
    case Alu::Eor: r = a ^ v; break;
    case Alu::Adc: r = (uint8_t)adc_sbc<false, false>(c, a, v); break;
    case Alu::Sbc: r = (uint8_t)adc_sbc<false, true>(c, a, v); break;
    case Alu::Lda: r = v; break;
    case Alu::Cmp: {
      c.flag_c = a >= v;
      nz8(c, (uint8_t)(a - v));
      return;
    }
    case Alu::Bit:
      c.flag_n = v >> 7;
      c.flag_v = (v >> 6) & 1;
      c.flag_z = (a & v) == 0;
      return;
    case Alu::BitImm: c.flag_z = (a & v) == 0; return;
  }
  c.a = (uint16_t)((c.a & 0xFF00) | r);
  nz8(c, r);
}

template <Alu Op>
INTERP_INLINE void alu16(C &c, uint16_t v) {
  uint16_t a = c.a;
  uint16_t r = a;
  switch (Op) {
    case Alu::Ora: r = a | v; break;
    case Alu::And: r = a & v; break;
    case Alu::Eor: r = a ^ v; break;
    case Alu::Adc: r = (uint16_t)adc_sbc<true, false>(c, a, v); break;
    case Alu::Sbc: r = (uint16_t)adc_sbc<true, true>(c, a, v); break;
    case Alu::Lda: r = v; break;
    case Alu::Cmp: {
      c.flag_c = a >= v;
      nz16(c, (uint16_t)(a - v));
      return;
    }
    case Alu::Bit:
      c.flag_n = v >> 15;
      c.flag_v = (v >> 14) & 1;
      c.flag_z = (a & v) == 0;
      return;
    case Alu::BitImm: c.flag_z = (a & v) == 0; return;
  }
  c.a = r;
  nz16(c, r);
}

// Reads an accumulator-width operand and applies the operation.
template <Alu Op>
INTERP_INLINE void acc_read(C &c, Ea e) {
  if (c.flag_m) {
    alu8<Op>(c, rd8(c, e.lo));
  } else {
    c.cycles++;
    alu16<Op>(c, rd16(c, e.lo, e.hi));
  }
}

template <Alu Op>
INTERP_INLINE void acc_imm(C &c) {
  acc_read<Op>(c, m_imm(c, !c.flag_m));
}

INTERP_INLINE void store_acc_width(C &c, Ea e, uint16_t v) {
  if (c.flag_m) {
    wr8(c, e.lo, (uint8_t)v);
  } else {
    c.cycles++;
    wr16(c, e.lo, e.hi, v, false);
  }
}

INTERP_INLINE void store_index_width(C &c, Ea e, uint16_t v) {
  if (c.flag_x) {
    wr8(c, e.lo, (uint8_t)v);
  } else {
    c.cycles++;
    wr16(c, e.lo, e.hi, v, false);
  }
}

// Index loads and compares.
INTERP_INLINE uint16_t index_read(C &c, Ea e) {
  if (c.flag_x) return rd8(c, e.lo);
  c.cycles++;
  return rd16(c, e.lo, e.hi);
}
INTERP_INLINE void load_index(C &c, uint16_t &reg, uint16_t v) {
  reg = v;
  if (c.flag_x) nz8(c, (uint8_t)v);
  else nz16(c, v);
}
INTERP_INLINE void compare_index(C &c, uint16_t reg, uint16_t v) {
  if (c.flag_x) {
    uint8_t r8 = (uint8_t)reg, v8 = (uint8_t)v;
    c.flag_c = r8 >= v8;
    nz8(c, (uint8_t)(r8 - v8));
  } else {
    c.flag_c = reg >= v;
    nz16(c, (uint16_t)(reg - v));
  }
}

// ---- read-modify-write ----

enum class Rmw { Asl, Lsr, Rol, Ror, Inc, Dec, Tsb, Trb };

template <Rmw Op>
INTERP_INLINE uint8_t rmw8(C &c, uint8_t v) {
  switch (Op) {
    case Rmw::Asl: c.flag_c = v >> 7; v = (uint8_t)(v << 1); break;
    case Rmw::Lsr: c.flag_c = v & 1; v = (uint8_t)(v >> 1); break;
    case Rmw::Rol: {
      uint8_t in = c.flag_c;
      c.flag_c = v >> 7;
      v = (uint8_t)((v << 1) | in);
      break;
    }
    case Rmw::Ror: {
      uint8_t in = c.flag_c;
      c.flag_c = v & 1;
      v = (uint8_t)((v >> 1) | (in << 7));
      break;
    }
    case Rmw::Inc: v = (uint8_t)(v + 1); break;
    case Rmw::Dec: v = (uint8_t)(v - 1); break;
    case Rmw::Tsb:
      c.flag_z = ((uint8_t)c.a & v) == 0;
      return (uint8_t)(v | (uint8_t)c.a);
    case Rmw::Trb:
      c.flag_z = ((uint8_t)c.a & v) == 0;
      return (uint8_t)(v & ~(uint8_t)c.a);
  }
  nz8(c, v);
  return v;
}

template <Rmw Op>
INTERP_INLINE uint16_t rmw16(C &c, uint16_t v) {
  switch (Op) {
    case Rmw::Asl: c.flag_c = v >> 15; v = (uint16_t)(v << 1); break;
    case Rmw::Lsr: c.flag_c = v & 1; v = (uint16_t)(v >> 1); break;
    case Rmw::Rol: {
      uint16_t in = c.flag_c;
      c.flag_c = v >> 15;
      v = (uint16_t)((v << 1) | in);
      break;
    }
    case Rmw::Ror: {
      uint16_t in = c.flag_c;
      c.flag_c = v & 1;
      v = (uint16_t)((v >> 1) | (in << 15));
      break;
    }
    case Rmw::Inc: v = (uint16_t)(v + 1); break;
    case Rmw::Dec: v = (uint16_t)(v - 1); break;
    case Rmw::Tsb:
      c.flag_z = (c.a & v) == 0;
      return (uint16_t)(v | c.a);
    case Rmw::Trb:
      c.flag_z = (c.a & v) == 0;
      return (uint16_t)(v & ~c.a);
  }
  nz16(c, v);
  return v;
}

template <Rmw Op>
INTERP_INLINE void rmw_mem(C &c, Ea e) {
  if (c.flag_m) {
    wr8(c, e.lo, rmw8<Op>(c, rd8(c, e.lo)));
  } else {
    c.cycles += 2;
    uint16_t v = rmw16<Op>(c, rd16(c, e.lo, e.hi));
    wr16(c, e.lo, e.hi, v, true);
  }
}

template <Rmw Op>
INTERP_INLINE void rmw_acc(C &c) {
  if (c.flag_m) {
    c.a = (uint16_t)((c.a & 0xFF00) | rmw8<Op>(c, (uint8_t)c.a));
  } else {
    c.a = rmw16<Op>(c, c.a);
  }
}

// ---- registers ----

INTERP_INLINE void index_inc(C &c, uint16_t &reg, int delta) {
  if (c.flag_x) {
    reg = (uint8_t)(reg + delta);
    nz8(c, (uint8_t)reg);
  } else {
    reg = (uint16_t)(reg + delta);
    nz16(c, reg);
  }
}

// Transfer into an index register (TAX, TAY, TSX, TXY, TYX).
INTERP_INLINE void to_index(C &c, uint16_t &dst, uint16_t v) {
  if (c.flag_x) {
    dst = (uint8_t)v;
    nz8(c, (uint8_t)v);
  } else {
    dst = v;
    nz16(c, v);
  }
}

// Transfer into the accumulator (TXA, TYA).
INTERP_INLINE void to_acc(C &c, uint16_t v) {
  if (c.flag_m) {
    c.a = (uint16_t)((c.a & 0xFF00) | (v & 0xFF));
    nz8(c, (uint8_t)v);
  } else {
    c.a = v;
    nz16(c, v);
  }
}

INTERP_INLINE void set_s(C &c, uint16_t v) { c.s = c.flag_e ? (uint16_t)(0x0100 | (v & 0xFF)) : v; }

INTERP_INLINE void branch(C &c, bool taken) {
  int8_t disp = (int8_t)fetch8(c);
  if (taken) {
    c.pc = (uint16_t)(c.pc + disp);
    c.cycles++;
  }
}

INTERP_INLINE void push_acc_width(C &c, uint16_t v, bool eight) {
  if (eight) {
    push8(c, (uint8_t)v);
  } else {
    c.cycles++;
    push16(c, v);
  }
}

// BRK and COP: signature byte already fetched.
INTERP_INLINE void software_interrupt(C &c, InterpVector kind) {
  bool emu = c.flag_e != 0;
#ifdef INTERP_OWN_INTERRUPT_FRAME
  uint32_t vec = push_interrupt_frame(c, emu, kind);
#else
  uint32_t vec = interp_push_interrupt_frame(c.context, c.write8, &c.s, emu, c.pb, c.pc,
                                             interp_pack_p(&c), kind);
#endif
  if (!emu) c.cycles++;
  c.flag_i = 1;
  c.flag_d = 0;
  c.pb = 0;
  c.pc = rd16(c, vec, vec + 1);
}

static inline int g_brk_notes = 0;

static void brk_note(C &c) {
  if (!c.brk_report || g_brk_notes >= 8) return;
  ++g_brk_notes;
  std::fprintf(stderr,
               "[brk] architectural BRK at $%02X:%04X (m=%d x=%d e=%d sp=$%04X) -- vectoring; a "
               "guest that reaches BRK is off the rails\n",
               c.pb, (uint16_t)(c.pc - 1), c.flag_m, c.flag_x, c.flag_e, c.s);
}

INTERP_INLINE void block_move(C &c, int step) {
  uint8_t dst_bank = fetch8(c);
  uint8_t src_bank = fetch8(c);
  c.db = dst_bank;
  uint8_t v = rd8(c, ((uint32_t)src_bank << 16) | c.x);
  wr8(c, ((uint32_t)dst_bank << 16) | c.y, v);
  c.x = (uint16_t)(c.x + step);
  c.y = (uint16_t)(c.y + step);
  if (c.flag_x) {
    c.x &= 0xFF;
    c.y &= 0xFF;
  }
  uint16_t before = c.a;
  c.a = (uint16_t)(c.a - 1);
  if (before != 0) c.pc = (uint16_t)(c.pc - 3);
}

// An including file whose step is the only caller may define
// INTERP_EXECUTE_INLINE to have the dispatch inlined into it, or
// INTERP_EXECUTE_HEAD to declare the dispatch itself (with `op` and `c` in
// scope, e.g. `template <unsigned op> void execute(C &c)` for one step per
// opcode; run_fetched below is then left out).
#ifndef INTERP_EXECUTE_INLINE
#define INTERP_EXECUTE_INLINE inline
#endif
#ifndef INTERP_EXECUTE_HEAD
#define INTERP_EXECUTE_HEAD INTERP_EXECUTE_INLINE void execute(C &c, uint8_t op)
#define INTERP_EXECUTE_PLAIN
#endif
INTERP_EXECUTE_HEAD {
  switch (op) {
    // ---- ORA / AND / EOR / ADC / LDA / CMP / SBC ----
#define QM_ALU_GROUP(base, OP)                                       \
  case base + 0x01: acc_read<OP>(c, m_dp_x_ind(c)); break;           \
  case base + 0x03: acc_read<OP>(c, m_sr(c)); break;                 \
  case base + 0x05: acc_read<OP>(c, m_dp(c)); break;                 \
  case base + 0x07: acc_read<OP>(c, m_dp_long(c)); break;            \
  case base + 0x09: acc_imm<OP>(c); break;                           \
  case base + 0x0D: acc_read<OP>(c, m_abs(c)); break;                \
  case base + 0x0F: acc_read<OP>(c, m_long(c)); break;               \
  case base + 0x11: acc_read<OP>(c, m_dp_ind_y(c, true)); break;     \
  case base + 0x12: acc_read<OP>(c, m_dp_ind(c)); break;             \
  case base + 0x13: acc_read<OP>(c, m_sr_ind_y(c)); break;           \
  case base + 0x15: acc_read<OP>(c, m_dp_idx(c, c.x)); break;        \
  case base + 0x17: acc_read<OP>(c, m_dp_long_y(c)); break;          \
  case base + 0x19: acc_read<OP>(c, m_abs_idx(c, c.y, true)); break; \
  case base + 0x1D: acc_read<OP>(c, m_abs_idx(c, c.x, true)); break; \
  case base + 0x1F: acc_read<OP>(c, m_long_x(c)); break;
    QM_ALU_GROUP(0x00, Alu::Ora)
    QM_ALU_GROUP(0x20, Alu::And)
    QM_ALU_GROUP(0x40, Alu::Eor)
    QM_ALU_GROUP(0x60, Alu::Adc)
    QM_ALU_GROUP(0xA0, Alu::Lda)
    QM_ALU_GROUP(0xC0, Alu::Cmp)
    QM_ALU_GROUP(0xE0, Alu::Sbc)
#undef QM_ALU_GROUP

    // ---- STA ----
    case 0x81: store_acc_width(c, m_dp_x_ind(c), c.a); break;
    case 0x83: store_acc_width(c, m_sr(c), c.a); break;
    case 0x85: store_acc_width(c, m_dp(c), c.a); break;
    case 0x87: store_acc_width(c, m_dp_long(c), c.a); break;
    case 0x8D: store_acc_width(c, m_abs(c), c.a); break;
    case 0x8F: store_acc_width(c, m_long(c), c.a); break;
    case 0x91: store_acc_width(c, m_dp_ind_y(c, false), c.a); break;
    case 0x92: store_acc_width(c, m_dp_ind(c), c.a); break;
    case 0x93: store_acc_width(c, m_sr_ind_y(c), c.a); break;
    case 0x95: store_acc_width(c, m_dp_idx(c, c.x), c.a); break;
    case 0x97: store_acc_width(c, m_dp_long_y(c), c.a); break;
    case 0x99: store_acc_width(c, m_abs_idx(c, c.y, false), c.a); break;
    case 0x9D: store_acc_width(c, m_abs_idx(c, c.x, false), c.a); break;
    case 0x9F: store_acc_width(c, m_long_x(c), c.a); break;

    // ---- STZ ----
    case 0x64: store_acc_width(c, m_dp(c), 0); break;
    case 0x74: store_acc_width(c, m_dp_idx(c, c.x), 0); break;
    case 0x9C: store_acc_width(c, m_abs(c), 0); break;
    case 0x9E: store_acc_width(c, m_abs_idx(c, c.x, false), 0); break;

    // ---- BIT ----
    case 0x24: acc_read<Alu::Bit>(c, m_dp(c)); break;
    case 0x2C: acc_read<Alu::Bit>(c, m_abs(c)); break;
    case 0x34: acc_read<Alu::Bit>(c, m_dp_idx(c, c.x)); break;
    case 0x3C: acc_read<Alu::Bit>(c, m_abs_idx(c, c.x, true)); break;
    case 0x89: acc_imm<Alu::BitImm>(c); break;

    // ---- shifts, rotates, INC, DEC, TSB, TRB ----
#define QM_RMW_GROUP(base, OP)                                         \
  case base + 0x06: rmw_mem<OP>(c, m_dp(c)); break;                    \
  case base + 0x0E: rmw_mem<OP>(c, m_abs(c)); break;                   \
  case base + 0x16: rmw_mem<OP>(c, m_dp_idx(c, c.x)); break;           \
  case base + 0x1E: rmw_mem<OP>(c, m_abs_idx(c, c.x, false)); break;
    QM_RMW_GROUP(0x00, Rmw::Asl)
    QM_RMW_GROUP(0x20, Rmw::Rol)
    QM_RMW_GROUP(0x40, Rmw::Lsr)
    QM_RMW_GROUP(0x60, Rmw::Ror)
    QM_RMW_GROUP(0xC0, Rmw::Dec)
    QM_RMW_GROUP(0xE0, Rmw::Inc)
#undef QM_RMW_GROUP
    case 0x0A: rmw_acc<Rmw::Asl>(c); break;
    case 0x2A: rmw_acc<Rmw::Rol>(c); break;
    case 0x4A: rmw_acc<Rmw::Lsr>(c); break;
    case 0x6A: rmw_acc<Rmw::Ror>(c); break;
    case 0x1A: rmw_acc<Rmw::Inc>(c); break;
    case 0x3A: rmw_acc<Rmw::Dec>(c); break;
    case 0x04: rmw_mem<Rmw::Tsb>(c, m_dp(c)); break;
    case 0x0C: rmw_mem<Rmw::Tsb>(c, m_abs(c)); break;
    case 0x14: rmw_mem<Rmw::Trb>(c, m_dp(c)); break;
    case 0x1C: rmw_mem<Rmw::Trb>(c, m_abs(c)); break;

    // ---- index loads, stores, compares ----
    case 0xA2: load_index(c, c.x, index_read(c, m_imm(c, !c.flag_x))); break;
    case 0xA6: load_index(c, c.x, index_read(c, m_dp(c))); break;
    case 0xB6: load_index(c, c.x, index_read(c, m_dp_idx(c, c.y))); break;
    case 0xAE: load_index(c, c.x, index_read(c, m_abs(c))); break;
    case 0xBE: load_index(c, c.x, index_read(c, m_abs_idx(c, c.y, true))); break;
    case 0xA0: load_index(c, c.y, index_read(c, m_imm(c, !c.flag_x))); break;
    case 0xA4: load_index(c, c.y, index_read(c, m_dp(c))); break;
    case 0xB4: load_index(c, c.y, index_read(c, m_dp_idx(c, c.x))); break;
    case 0xAC: load_index(c, c.y, index_read(c, m_abs(c))); break;
    case 0xBC: load_index(c, c.y, index_read(c, m_abs_idx(c, c.x, true))); break;
    case 0x86: store_index_width(c, m_dp(c), c.x); break;
    case 0x96: store_index_width(c, m_dp_idx(c, c.y), c.x); break;
    case 0x8E: store_index_width(c, m_abs(c), c.x); break;
    case 0x84: store_index_width(c, m_dp(c), c.y); break;
    case 0x94: store_index_width(c, m_dp_idx(c, c.x), c.y); break;
    case 0x8C: store_index_width(c, m_abs(c), c.y); break;
    case 0xE0: compare_index(c, c.x, index_read(c, m_imm(c, !c.flag_x))); break;
    case 0xE4: compare_index(c, c.x, index_read(c, m_dp(c))); break;
    case 0xEC: compare_index(c, c.x, index_read(c, m_abs(c))); break;
    case 0xC0: compare_index(c, c.y, index_read(c, m_imm(c, !c.flag_x))); break;
    case 0xC4: compare_index(c, c.y, index_read(c, m_dp(c))); break;
    case 0xCC: compare_index(c, c.y, index_read(c, m_abs(c))); break;

    // ---- increments and decrements of index registers ----
    case 0xE8: index_inc(c, c.x, 1); break;
    case 0xC8: index_inc(c, c.y, 1); break;
    case 0xCA: index_inc(c, c.x, -1); break;
    case 0x88: index_inc(c, c.y, -1); break;

    // ---- transfers ----
    case 0xAA: to_index(c, c.x, c.a); break;
    case 0xA8: to_index(c, c.y, c.a); break;
    case 0xBA: to_index(c, c.x, c.s); break;
    case 0x9B: to_index(c, c.y, c.x); break;
    case 0xBB: to_index(c, c.x, c.y); break;
    case 0x8A: to_acc(c, c.x); break;
    case 0x98: to_acc(c, c.y); break;
    case 0x9A: set_s(c, c.x); break;
    case 0x1B: set_s(c, c.a); break;
    case 0x5B: c.d = c.a; nz16(c, c.d); break;
    case 0x7B: c.a = c.d; nz16(c, c.a); break;
    case 0x3B: c.a = c.s; nz16(c, c.a); break;
    case 0xEB:
      c.a = (uint16_t)((c.a >> 8) | (c.a << 8));
      nz8(c, (uint8_t)c.a);
      break;

    // ---- status ----
    case 0x18: c.flag_c = 0; break;
    case 0x38: c.flag_c = 1; break;
    case 0x58: c.flag_i = 0; break;
    case 0x78: c.flag_i = 1; break;
    case 0xB8: c.flag_v = 0; break;
    case 0xD8: c.flag_d = 0; break;
    case 0xF8: c.flag_d = 1; break;
    case 0xC2: {
      interp_clear_p_bits(&c, fetch8(c));
      break;
    }
    case 0xE2: {
      interp_set_p_bits(&c, fetch8(c));
      break;
    }
    case 0xFB: {
      uint8_t t = c.flag_c;
      c.flag_c = c.flag_e;
      c.flag_e = t;
      interp_clear_p_bits(&c, 0);  // P packed and applied again
      break;
    }

    // ---- stack ----
    case 0x48: push_acc_width(c, c.a, c.flag_m); break;
    case 0xDA: push_acc_width(c, c.x, c.flag_x); break;
    case 0x5A: push_acc_width(c, c.y, c.flag_x); break;
    case 0x68:
      if (c.flag_m) {
        c.a = (uint16_t)((c.a & 0xFF00) | pull8(c));
        nz8(c, (uint8_t)c.a);
      } else {
        c.cycles++;
        c.a = pull16(c);
        nz16(c, c.a);
      }
      break;
    case 0xFA:
    case 0x7A: {
      uint16_t &reg = op == 0xFA ? c.x : c.y;
      if (c.flag_x) {
        reg = pull8(c);
        nz8(c, (uint8_t)reg);
      } else {
        c.cycles++;
        reg = pull16(c);
        nz16(c, reg);
      }
      break;
    }
    case 0x08: push8(c, interp_pack_p(&c)); break;
    case 0x28: interp_apply_p(&c, pull8(c)); break;
    case 0x8B: push8(c, c.db); break;
    case 0xAB: c.db = pull8(c); nz8(c, c.db); break;
    case 0x4B: push8(c, c.pb); break;
    case 0x0B: push16(c, c.d); break;
    case 0x2B: c.d = pull16(c); nz16(c, c.d); break;
    case 0xF4: {  // PEA
      Ea e = m_imm(c, true);
      uint16_t v = rd16(c, e.lo, e.hi);
      if (c.pea_c2ae_clears_y && v == 0xC2AE) c.y = 0;
      push16(c, v);
      break;
    }
    case 0xD4: {  // PEI
      uint8_t o = fetch8(c);
      dp_penalty(c);
      push16(c, dp_pointer(c, (uint32_t)c.d + o));
      break;
    }
    case 0x62: {  // PER
      uint16_t disp = fetch16(c);
      push16(c, (uint16_t)(c.pc + disp));
      break;
    }

    // ---- branches ----
    case 0x10: branch(c, !c.flag_n); break;
    case 0x30: branch(c, c.flag_n); break;
    case 0x50: branch(c, !c.flag_v); break;
    case 0x70: branch(c, c.flag_v); break;
    case 0x90: branch(c, !c.flag_c); break;
    case 0xB0: branch(c, c.flag_c); break;
    case 0xD0: branch(c, !c.flag_z); break;
    case 0xF0: branch(c, c.flag_z); break;
    case 0x80: {
      int8_t disp = (int8_t)fetch8(c);
      c.pc = (uint16_t)(c.pc + disp);
      break;
    }
    case 0x82: {
      uint16_t disp = fetch16(c);
      c.pc = (uint16_t)(c.pc + disp);
      break;
    }

    // ---- jumps, calls, returns ----
    case 0x4C: c.pc = fetch16(c); break;
    case 0x5C: {
      uint32_t t = fetch24(c);
      c.pc = (uint16_t)t;
      c.pb = (uint8_t)(t >> 16);
      break;
    }
    case 0x6C: {
      uint16_t at = fetch16(c);
      c.pc = rd16(c, at, (uint16_t)(at + 1));
      break;
    }
    case 0x7C:
    case 0xFC: {
      uint16_t at = (uint16_t)(fetch16(c) + c.x);
      uint32_t bank = (uint32_t)c.pb << 16;
      uint16_t target = rd16(c, bank | at, bank | (uint16_t)(at + 1));
      if (op == 0xFC) push16(c, (uint16_t)(c.pc - 1));
      c.pc = target;
      break;
    }
    case 0xDC: {
      uint16_t at = fetch16(c);
      uint16_t target = rd16(c, at, (uint16_t)(at + 1));
      c.pb = rd8(c, (uint16_t)(at + 2));
      c.pc = target;
      break;
    }
    case 0x20: {
      uint16_t target = fetch16(c);
      push16(c, (uint16_t)(c.pc - 1));
      c.pc = target;
      break;
    }
    case 0x22: {
      uint32_t t = fetch24(c);
      push8(c, c.pb);
      push16(c, (uint16_t)(c.pc - 1));
      c.pb = (uint8_t)(t >> 16);
      c.pc = (uint16_t)t;
      break;
    }
    case 0x60: c.pc = (uint16_t)(pull16(c) + 1); break;
    case 0x6B:
      c.pc = (uint16_t)(pull16(c) + 1);
      c.pb = pull8(c);
      break;
    case 0x40:
      interp_apply_p(&c, pull8(c));
      c.pc = pull16(c);
      if (!c.flag_e) {
        c.cycles++;
        c.pb = pull8(c);
      }
      break;

    // ---- interrupts and the rest ----
    case 0x00:
      brk_note(c);  // pc is one past the opcode here
      fetch8(c);
      software_interrupt(c, InterpVector::Brk);
      break;
    case 0x02:
      fetch8(c);
      software_interrupt(c, InterpVector::Cop);
      break;
    case 0x42: fetch8(c); break;  // WDM
    case 0xEA: break;             // NOP
    case 0xCB: c.waiting = 1; break;
    case 0xDB: c.stopped = 1; break;
    case 0x54: block_move(c, 1); break;   // MVN
    case 0x44: block_move(c, -1); break;  // MVP
  }
}


#ifdef INTERP_EXECUTE_PLAIN
#undef INTERP_EXECUTE_PLAIN
// The instruction at pb:pc whose opcode byte has been read: PC past it,
// base cycles, the instruction, the totals. Gives the step's cycles.
inline int run_fetched(C &c, uint8_t op) {
  interp_last_opcode_address = ((uint32_t)c.pb << 16) | c.pc;
  c.pc = (uint16_t)(c.pc + 1);
  c.cycles = interp_base_cycles[op];
  execute(c, op);
  g_interp_total_instructions++;
  g_interp_total_cycles += c.cycles;
  return c.cycles;
}
#endif
