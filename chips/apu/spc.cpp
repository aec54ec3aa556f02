// SPC700 interpreter: one whole instruction per spc_step.
#include "chips/apu/spc.h"

#include <cstdio>
#include <cstdlib>

#include "chips/apu/apu.h"
#include "chips/apu/spc_ops_body.h"
#include "base/state_stream.h"

using namespace spc_body;

uint8_t spc_get_psw(const Spc *s) { return get_psw(s); }

void spc_set_psw(Spc *s, uint8_t v) { set_psw(s, v); }

Spc spc_create(Apu *apu) {
  Spc s{};
  s.apu = apu;
  // Both flags start clear, set through the helper because nz holds N and Z in a combined form.
  s.nz = spc_nz_of(0, 0);
  return s;
}

void spc_reset(Spc *spc) {
  // The wipe would lose the link to the APU, which is needed right after to read the start
  // address, low byte first, from 0xFFFE.
  Apu *apu = spc->apu;
  *spc = Spc{};
  spc->apu = apu;
  spc->nz = spc_nz_of(0, 0);
  spc->pc = (uint16_t)(apu_spc_read(apu, 0xFFFE) | (apu_spc_read(apu, 0xFFFF) << 8));
}

namespace {

// Instruction trace (QUILLMOOR_SPC_TRACE).
struct TraceEntry {
  uint16_t pc;
  uint8_t op;
};
TraceEntry g_trace[65536];
// Sixteen bits wide to match the 65,536 entries, so it wraps onto the oldest one without a bounds
// check.
uint16_t g_trace_pos;
uint32_t g_trace_count;

}  // namespace

int spc_trace_on = 0;

void spc_set_trace(bool on) { spc_trace_on = on ? 1 : 0; }

void spc_trace_note(uint16_t pc, uint8_t op) {
  if (!spc_trace_on) return;
  g_trace[g_trace_pos++] = TraceEntry{pc, op};
  if (g_trace_count < 65536) g_trace_count++;
}

void spc_trace_halt(uint16_t pc, uint8_t op) {
  std::fprintf(stderr, "[spc] HALT at pc=%04x opcode=%02x (%s) after %u traced insns\n", pc, op,
               op == 0xEF ? "SLEEP" : "STOP", g_trace_count);
  // Finds the oldest entry modulo 65,536: with a full ring and position 10, it is entry 10.
  uint16_t start = (uint16_t)(g_trace_pos - g_trace_count);
  for (uint32_t k = 0; k < g_trace_count; k++) {
    const TraceEntry &e = g_trace[(uint16_t)(start + k)];
    std::fprintf(stderr, "[spc] %04x: %02x\n", e.pc, e.op);
  }
  g_trace_count = 0;
}

uint32_t spc_step(Spc *s) {
  const uint32_t cycles = step(s);
  // The mark bit is stripped from both the stored count and the result; spc_step_marked leaves it
  // in both.
  s->cycles &= (uint8_t)~kCyclesMark;
  return cycles & ~(uint32_t)kCyclesMark;
}

uint32_t spc_step_marked(Spc *s) { return step(s); }

void spc_run_opcode(Spc *s, uint8_t op) {
  run_opcode(s, op);
  s->cycles &= (uint8_t)~kCyclesMark;
}

void spc_serialize(Spc *s, StateStream *st) {
  uint8_t b[SPC_STATE_SIZE] = {s->a,  s->x,  s->y,  s->sp, (uint8_t)s->pc, (uint8_t)(s->pc >> 8),
                               s->c,  spc_flag_z(s), s->v, spc_flag_n(s), s->i, s->h,
                               (uint8_t)(s->page >> 8), s->b, s->stopped};
  st->transfer(st, b, sizeof b);
  // The same array serves saving and loading. Registers change only after a successful read, and
  // flags are masked to one bit so odd bytes cannot upset them.
  if (!st->writing && !st->failed) {
    s->a = b[0];
    s->x = b[1];
    s->y = b[2];
    s->sp = b[3];
    s->pc = (uint16_t)(b[4] | (b[5] << 8));
    s->c = b[6] & 1;
    s->nz = spc_nz_of(b[9] & 1, b[7] & 1);
    s->v = b[8] & 1;
    s->i = b[10] & 1;
    s->h = b[11] & 1;
    s->page = (uint16_t)((b[12] & 1) << 8);
    s->b = b[13] & 1;
    s->stopped = b[14] ? 1 : 0;
  }
}
