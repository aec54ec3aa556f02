// Interpreter core: the step, interrupt entry and all 256 opcodes, on the
// InterpCpu's bus callbacks (the instructions are in core/interp_ops_body.h).
#include <cstdio>

#include "core/interp_cpu.h"

namespace {

using C = InterpCpu;

// ---- bus ----

inline uint8_t rd8(C &c, uint32_t a) { return c.read8(c.context, a); }
inline void wr8(C &c, uint32_t a, uint8_t v) { c.write8(c.context, a, v); }

// The caller gives both addresses because wrapping differs: a bank-0 pointer at $FFFF has its high
// byte at $0000.
inline uint16_t rd16(C &c, uint32_t lo, uint32_t hi) {
  if (c.read16) {
    uint16_t v;
    if (c.read16(c.context, lo, hi, &v)) return v;
  }
  uint8_t l = rd8(c, lo);
  uint8_t h = rd8(c, hi);
  return (uint16_t)(l | (h << 8));
}

inline void wr16(C &c, uint32_t lo, uint32_t hi, uint16_t v, bool rmw) {
  if (c.write16 && c.write16(c.context, lo, hi, v, rmw)) return;
  if (rmw) {
    wr8(c, hi, (uint8_t)(v >> 8));
    wr8(c, lo, (uint8_t)v);
  } else {
    wr8(c, lo, (uint8_t)v);
    wr8(c, hi, (uint8_t)(v >> 8));
  }
}

#include "core/interp_ops_body.h"

}  // namespace

void interp_execute(InterpCpu *cpu, uint8_t opcode) { execute(*cpu, opcode); }

void interp_interrupt(InterpCpu *cpu, bool is_irq) {
  C &c = *cpu;
  bool emu = c.flag_e != 0;
  uint32_t vec = interp_push_interrupt_frame(c.context, c.write8, &c.s, emu, c.pb, c.pc,
                                             interp_pack_p(&c),
                                             is_irq ? InterpVector::Irq : InterpVector::Nmi);
  // Native mode stacks the bank as a fourth byte: 7 + 1 = 8 cycles.
  if (!emu) c.cycles++;
  c.flag_i = 1;
  c.flag_d = 0;
  c.pb = 0;
  c.pc = rd16(c, vec, vec + 1);
}

int interp_step(InterpCpu *cpu) {
  C &c = *cpu;
  c.cycles = 0;
  // Idle steps return 1 but leave cycles at 0 and the totals unchanged.
  if (c.stopped) return 1;
  if (c.waiting) {
    if (!c.nmi_pending && !c.irq_pending) return 1;
    c.waiting = 0;
  }
  if (c.nmi_pending) {
    c.nmi_pending = 0;
    c.cycles = 7;
    interp_interrupt(cpu, false);
    return c.cycles;
  }
  if (c.irq_pending && !c.flag_i) {
    c.irq_pending = 0;
    c.cycles = 7;
    interp_interrupt(cpu, true);
    return c.cycles;
  }
  uint32_t at = ((uint32_t)c.pb << 16) | c.pc;
  uint8_t op = rd8(c, at);
  return interp_step_fetched(cpu, op);
}

int interp_step_fetched(InterpCpu *cpu, uint8_t op) { return run_fetched(*cpu, op); }
