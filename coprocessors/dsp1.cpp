// DSP-1 interpreter: one firmware instruction per DSP cycle, the DR/SR ports,
// the clock and the save block.
#include "coprocessors/dsp1.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/machine_switches.h"
#include "base/state_stream.h"

namespace {

// Interprets DSP-1 firmware and keeps it level with the console's master clock. dsp1_run_until
// turns elapsed master cycles into DSP cycles and spends them in dsp1_step, which fetches a word,
// hands it to exec_op, exec_jp or a direct load, and then refreshes the product in m and n. The
// host and the firmware meet in dr: firmware accesses raise rqm, and completed host transfers
// clear it. Port accesses do not run the chip, so it must be brought up to date before them for
// the host to see current values.
inline uint16_t bit(uint16_t v, int n) { return (uint16_t)((v >> n) & 1); }

// Commands whose inputs the timing trace lists once they are all in.
int traced_input_count(uint8_t command) {
  switch (command) {
    case 0x00: case 0x20: case 0x04: case 0x10: return 2;
    case 0x02: return 7;
    case 0x06: case 0x08: case 0x0C: case 0x28: return 3;
    case 0x0A: return 1;
    case 0x18: return 4;
    case 0x80: return 0;
    // A negative count suppresses the compute line in trace_rqm_rise, unlike 0, which stands for a
    // command without inputs.
    default: return -1;
  }
}

void set_status_register(Dsp1 *d, uint16_t value) {
  // Bits 12 (DRS) and 15 (RQM) keep the register as composed.
  const uint16_t now = dsp1_status_register(&d->flags);
  // The first mask admits bits 0, 1, 7 to 11, 13 and 14 of the new value. Bit 12 is composed as
  // drs && !drc, so a write made while drc is set also stores drs as 0.
  const uint16_t w = (uint16_t)((value & 0x6F83) | (now & 0x9000));
  Dsp1Flags &f = d->flags;
  f.p0 = (uint8_t)bit(w, 0);
  f.p1 = (uint8_t)bit(w, 1);
  f.ei = (uint8_t)bit(w, 7);
  f.sic = (uint8_t)bit(w, 8);
  f.soc = (uint8_t)bit(w, 9);
  f.drc = (uint8_t)bit(w, 10);
  f.dma = (uint8_t)bit(w, 11);
  f.drs = (uint8_t)bit(w, 12);
  f.usf0 = (uint8_t)bit(w, 13);
  f.usf1 = (uint8_t)bit(w, 14);
  f.rqm = (uint8_t)bit(w, 15);
}

uint16_t read_source(Dsp1 *d, unsigned src) {
  switch (src) {
    case 0: return d->trb;
    case 1: return d->a;
    case 2: return d->b;
    case 3: return d->tr;
    case 4: return d->dp;
    case 5: return d->rp;
    case 6: return d->data_rom[d->rp & 0x3FF];
    // Yields 0x8000 when s1 is 0 and 0x7FFF when it is 1, the two signed limits. After 0x7FFF + 1
    // in accumulator a, the result's sign leaves s1 = 1, so this source supplies the saturated
    // value 0x7FFF.
    case 7: return (uint16_t)(0x8000 - d->flag_a.s1);
    // Reading dr through source 8 raises rqm to ask the host for the next transfer; source 9 reads
    // the same register without that request.
    case 8: d->flags.rqm = 1; return d->dr;
    case 9: return d->dr;
    case 10: return dsp1_status_register(&d->flags);
    case 11: case 12: return d->si;
    case 13: return (uint16_t)d->k;
    case 14: return (uint16_t)d->l;
    default: return d->data_ram[d->dp & 0xFF];
  }
}

void write_destination(Dsp1 *d, unsigned dst, uint16_t v) {
  switch (dst) {
    case 0: break;
    case 1: d->a = v; break;
    case 2: d->b = v; break;
    case 3: d->tr = v; break;
    case 4: d->dp = v & 0xFF; break;
    case 5: d->rp = v & 0x3FF; break;
    case 6: d->dr = v; d->flags.rqm = 1; break;
    case 7: set_status_register(d, v); break;
    case 8: case 9: d->so = v; break;
    case 10: d->k = (int16_t)v; break;
    // Loads both multiplier inputs in one instruction: k from the bus and l from the data ROM word
    // at rp. The product is ready for the next instruction.
    case 11: d->k = (int16_t)v; d->l = (int16_t)d->data_rom[d->rp & 0x3FF]; break;
    // The mirror case takes k from data RAM with address bit 6 forced on, so dp = 0x05 reads word
    // 0x45.
    case 12: d->l = (int16_t)v; d->k = (int16_t)d->data_ram[(d->dp | 0x40) & 0xFF]; break;
    case 13: d->l = (int16_t)v; break;
    case 14: d->trb = v; break;
    default: d->data_ram[d->dp & 0xFF] = v; break;
  }
}

// Applies one operation to accumulator a or b and rebuilds that accumulator's flags. The operand p
// comes from data RAM, the bus, m or n, and the carry input comes from the other accumulator.
void alu(Dsp1 *d, unsigned op, unsigned psel, bool use_b, uint16_t bus) {
  uint16_t p;
  switch (psel) {
    case 0: p = d->data_ram[d->dp & 0xFF]; break;
    case 1: p = bus; break;
    case 2: p = (uint16_t)d->m; break;
    default: p = (uint16_t)d->n; break;
  }
  uint16_t &q_reg = use_b ? d->b : d->a;
  Dsp1AluFlags &f = use_b ? d->flag_b : d->flag_a;
  // Taking the carry from the opposite accumulator lets a and b form a 32-bit value: add the low
  // halves in one, then the high halves in the other with op 7.
  const uint16_t carry_other = (use_b ? d->flag_a : d->flag_b).c;
  const uint16_t q = q_reg;
  uint16_t r = 0;
  switch (op) {
    case 1: r = q | p; break;
    case 2: r = q & p; break;
    case 3: r = q ^ p; break;
    case 4: r = (uint16_t)(q - p); break;
    case 5: r = (uint16_t)(q + p); break;
    case 6: r = (uint16_t)(q - p - carry_other); break;
    case 7: r = (uint16_t)(q + p + carry_other); break;
    // Setting p to 1 here and in the increment lets the shared overflow and carry formulas below
    // serve both cases.
    case 8: p = 1; r = (uint16_t)(q - 1); break;
    case 9: p = 1; r = (uint16_t)(q + 1); break;
    case 10: r = (uint16_t)~q; break;
    case 11: r = (uint16_t)((q >> 1) | (q & 0x8000)); break;
    case 12: r = (uint16_t)((q << 1) | carry_other); break;
    case 13: r = (uint16_t)((q << 2) | 3); break;
    case 14: r = (uint16_t)((q << 4) | 15); break;
    default: r = (uint16_t)((q >> 8) | (q << 8)); break;
  }
  q_reg = r;
  const uint8_t old_ov1 = f.ov1;
  f.s0 = (uint8_t)bit(r, 15);
  f.z = r == 0;
  // s1 freezes once ov1 is set, so it remembers the sign of the result that first overflowed.
  if (!old_ov1) f.s1 = f.s0;
  if (op >= 4 && op <= 9) {
    const bool add = op == 5 || op == 7 || op == 9;
    // An addition overflows when the result's sign differs from both operands; a subtraction does
    // when the operands' signs differ and the result's sign differs from q.
    const uint16_t ov = add ? (uint16_t)((q ^ r) & (p ^ r)) : (uint16_t)((q ^ r) & (q ^ p));
    f.ov0 = (uint8_t)bit(ov, 15);
    // Bit 15 of q ^ p ^ r is the carry into the top bit; combining it with ov0 gives the carry or
    // borrow out. For 0xFFFF + 1 the bit is 1 and ov0 is 0, so c = 1.
    f.c = (uint8_t)(bit((uint16_t)(q ^ p ^ r), 15) ^ f.ov0);
    // A second overflow in the opposite direction cancels the first: the new s0 differs from the
    // frozen s1 and ov1 drops to 0. One in the same direction keeps it set.
    if (f.ov0 && old_ov1)
      f.ov1 = f.s0 == f.s1;
    else
      f.ov1 = (uint8_t)(f.ov0 | old_ov1);
  } else if (op == 11) {
    f.c = (uint8_t)(q & 1);
    f.ov0 = f.ov1 = 0;
  } else if (op == 12) {
    f.c = (uint8_t)bit(q, 15);
    f.ov0 = f.ov1 = 0;
  } else {
    f.c = f.ov0 = f.ov1 = 0;
  }
}

void exec_op(Dsp1 *d, uint32_t w) {
  const unsigned psel = (w >> 20) & 3, op = (w >> 16) & 15, dpl = (w >> 13) & 3, dphm = (w >> 9) & 15;
  const unsigned src = (w >> 4) & 15, dst = w & 15;
  // The bus is sampled before the ALU runs, so a move from an accumulator carries its old value.
  // The destination is written after the ALU, so a move into that accumulator replaces the result
  // while the new flags stay.
  const uint16_t bus = read_source(d, src);
  if (op) alu(d, op, psel, (w >> 15) & 1, bus);
  write_destination(d, dst, bus);
  // An explicit load of dp wins over the pointer update. Otherwise the low nibble steps with wrap
  // and the high nibble is XORed: dp = 0x3F with dpl = 1 and dphm = 1 goes to 0x30, then 0x20.
  if (dst != 4) {
    uint16_t dp = d->dp;
    switch (dpl) {
      case 1: dp = (uint16_t)((dp & 0xF0) | ((dp + 1) & 0x0F)); break;
      case 2: dp = (uint16_t)((dp & 0xF0) | ((dp - 1) & 0x0F)); break;
      case 3: dp &= 0xF0; break;
      default: break;
    }
    d->dp = (uint16_t)((dp ^ (dphm << 4)) & 0xFF);
  }
  // The decrement wraps from 0 to 0x3FF and gives way when this instruction loaded rp itself.
  if (dst != 5 && ((w >> 8) & 1)) d->rp = (uint16_t)((d->rp - 1) & 0x3FF);
}

bool jump_condition(const Dsp1 *d, unsigned code) {
  switch (code) {
    case 0x080: return !d->flag_a.c;
    case 0x082: return d->flag_a.c;
    case 0x084: return !d->flag_b.c;
    case 0x086: return d->flag_b.c;
    case 0x088: return !d->flag_a.z;
    case 0x08A: return d->flag_a.z;
    case 0x08C: return !d->flag_b.z;
    case 0x08E: return d->flag_b.z;
    case 0x090: return !d->flag_a.ov0;
    case 0x092: return d->flag_a.ov0;
    case 0x094: return !d->flag_b.ov0;
    case 0x096: return d->flag_b.ov0;
    case 0x098: return !d->flag_a.ov1;
    case 0x09A: return d->flag_a.ov1;
    case 0x09C: return !d->flag_b.ov1;
    case 0x09E: return d->flag_b.ov1;
    case 0x0A0: return !d->flag_a.s0;
    case 0x0A2: return d->flag_a.s0;
    case 0x0A4: return !d->flag_b.s0;
    case 0x0A6: return d->flag_b.s0;
    case 0x0A8: return !d->flag_a.s1;
    case 0x0AA: return d->flag_a.s1;
    case 0x0AC: return !d->flag_b.s1;
    case 0x0AE: return d->flag_b.s1;
    case 0x0B0: return (d->dp & 0x0F) == 0;
    case 0x0B1: return (d->dp & 0x0F) != 0;
    case 0x0B2: return (d->dp & 0x0F) == 0x0F;
    case 0x0B3: return (d->dp & 0x0F) != 0x0F;
    case 0x0B4: return !d->flags.siack;
    case 0x0B6: return d->flags.siack;
    case 0x0B8: return !d->flags.soack;
    case 0x0BA: return d->flags.soack;
    case 0x0BC: return !d->flags.rqm;
    case 0x0BE: return d->flags.rqm;
    case 0x100: case 0x101: return true;
    // An unlisted code counts as not taken, so execution goes on with the next word.
    default: return false;
  }
}

void exec_jp(Dsp1 *d, uint32_t w) {
  const unsigned code = (w >> 13) & 0x1FF;
  const uint16_t target = (uint16_t)((w >> 2) & 0x7FF);
  if (code == 0x000) {
    d->pc = d->so & 0x7FF;
  } else if (code == 0x140 || code == 0x141) {
    // dsp1_step has already advanced pc, so the pushed value is the return address. The index
    // wraps at 16, and a seventeenth nested call overwrites the oldest entry.
    d->stack[d->sp & 15] = d->pc;
    d->sp = (uint16_t)((d->sp + 1) & 15);
    d->pc = target;
  } else if (jump_condition(d, code)) {
    d->pc = target;
  }
}

void trace_rqm_rise(Dsp1 *d) {
  if (!dsp1_timing_trace_enabled()) return;
  Dsp1TimingTrace &t = d->trace;
  const unsigned long long cycles = (unsigned long long)(d->instruction_count - t.stamp);
  fprintf(stderr, "[dsp1-timing] command=%02x stage=%u dsp_cycles=%llu\n", t.command, (unsigned)t.stage, cycles);
  const int inputs = traced_input_count(t.command);
  // The command write brings stage to 1 and a completed input word adds 1, so a command with two
  // inputs has them all at stage 3.
  if (inputs >= 0 && t.stage == inputs + 1) {
    fprintf(stderr, "[dsp1-compute] command=%02x input=", t.command);
    for (int i = 0; i < t.input_count && i < 7; i++) fprintf(stderr, "%s%04x", i ? "," : "", t.inputs[i]);
    fprintf(stderr, " dsp_cycles=%llu\n", cycles);
  }
}

bool g_sync_guard_noted = false;

}  // namespace

uint16_t dsp1_status_register(const Dsp1Flags *f) {
  return (uint16_t)((f->rqm << 15) | (f->usf1 << 14) | (f->usf0 << 13) | ((f->drs && !f->drc) << 12) |
                    (f->dma << 11) | (f->drc << 10) | (f->soc << 9) | (f->sic << 8) | (f->ei << 7) |
                    (f->p1 << 1) | f->p0);
}

bool dsp1_timing_trace_enabled() { return machine_switches().dsp1_timing_trace; }

void dsp1_timing_trace_stage(Dsp1 *d) {
  d->trace.stage++;
  d->trace.stamp = d->instruction_count;
}

// The record starts zeroed, which leaves the firmware marked absent and no clock source attached.
// Returns null when allocation fails; the caller releases the chip with dsp1_destroy.
Dsp1 *dsp1_create() {
  Dsp1 *d = (Dsp1 *)calloc(1, sizeof(Dsp1));
  return d;
}

void dsp1_destroy(Dsp1 *d) { free(d); }

// Clears registers, flags and the clock debt but leaves the ROMs, data RAM and firmware_loaded as
// they are, so a loaded chip can run again at once.
void dsp1_reset(Dsp1 *d) {
  if (!d) return;
  memset(d->stack, 0, sizeof(d->stack));
  d->pc = d->rp = d->dp = d->sp = d->si = d->so = 0;
  d->k = d->l = d->m = d->n = 0;
  d->a = d->b = d->tr = d->trb = d->dr = 0;
  memset(&d->flags, 0, sizeof(d->flags));
  memset(&d->flag_a, 0, sizeof(d->flag_a));
  memset(&d->flag_b, 0, sizeof(d->flag_b));
  d->pending_cycles = 0;
  d->clock_remainder = 0;
  // The console's master clock keeps running across a reset: start counting
  // from where it stands so the first catch-up owes nothing from before.
  d->clock_stamp = d->clock_source ? *d->clock_source : 0;
}

uint8_t dsp1_read(Dsp1 *d, int select) {
  if (!d) return 0;
  if (select & 1) return (uint8_t)(dsp1_status_register(&d->flags) >> 8);
  Dsp1Flags &f = d->flags;
  // With drc set, one byte completes the transfer. Otherwise drs tracks which half is due: dr =
  // 0x1234 is read as 0x34, then 0x12, and rqm drops after the second byte.
  if (f.drc) {
    f.rqm = 0;
    return (uint8_t)d->dr;
  }
  if (!f.drs) {
    f.drs = 1;
    return (uint8_t)d->dr;
  }
  f.rqm = 0;
  f.drs = 0;
  if (dsp1_timing_trace_enabled()) dsp1_timing_trace_stage(d);
  return (uint8_t)(d->dr >> 8);
}

void dsp1_write(Dsp1 *d, int select, uint8_t value) {
  if (!d || (select & 1)) return;
  Dsp1Flags &f = d->flags;
  const bool trace = dsp1_timing_trace_enabled();
  if (f.drc) {
    // In 8-bit mode, a byte written while rqm is set is taken as a new command by the trace,
    // restarting its stage and input counts.
    if (f.rqm) {
      d->trace.command = value;
      d->trace.stage = 0;
      d->trace.input_count = 0;
    }
    d->dr = (uint16_t)((d->dr & 0xFF00) | value);
    f.rqm = 0;
    if (trace) dsp1_timing_trace_stage(d);
    return;
  }
  if (!f.drs) {
    d->dr = (uint16_t)((d->dr & 0xFF00) | value);
    f.drs = 1;
    return;
  }
  d->dr = (uint16_t)((d->dr & 0x00FF) | (value << 8));
  f.rqm = 0;
  f.drs = 0;
  if (trace) {
    dsp1_timing_trace_stage(d);
    if (d->trace.input_count < 7) d->trace.inputs[d->trace.input_count++] = d->dr;
  }
}

void dsp1_step(Dsp1 *d) {
  const uint8_t rqm_before = d->flags.rqm;
  const uint32_t w = d->program_rom[d->pc & 0x7FF];
  // Advancing pc before execution lets a jump simply overwrite it and a call push it unchanged.
  d->pc = (uint16_t)((d->pc + 1) & 0x7FF);
  switch ((w >> 22) & 3) {
    case 0:
      exec_op(d, w);
      break;
    case 1:
      exec_op(d, w);
      // A return runs its operation first and then pops the address that exec_jp pushed.
      d->sp = (uint16_t)((d->sp - 1) & 15);
      d->pc = d->stack[d->sp] & 0x7FF;
      break;
    case 2:
      exec_jp(d, w);
      break;
    default:
      write_destination(d, w & 15, (uint16_t)((w >> 6) & 0xFFFF));
      break;
  }
  // Recomputed after each instruction, jumps included, so m and n match the k and l it leaves
  // behind. m holds the product shifted right by 15: k = l = 0x4000 gives 0x2000, or 0.5 * 0.5 =
  // 0.25 in signed fractions.
  const int32_t product = (int32_t)d->k * (int32_t)d->l;
  d->m = (int16_t)(uint16_t)(product >> 15);
  // The left shift is done unsigned because doubling (-32768) * (-32768) does not fit a signed
  // 32-bit value.
  d->n = (int16_t)(uint16_t)((uint32_t)product << 1);
  d->instruction_count++;
  if (__builtin_expect(!rqm_before && d->flags.rqm, 0)) trace_rqm_rise(d);
}

// Runs the chip up to master time t. The running flag turns a nested call into a no-op while steps
// are being executed.
void dsp1_run_until(Dsp1 *d, uint64_t t) {
  if (!d || d->running) return;
  // An earlier target has been run already and never winds the clock back
  // (reset and state load re-base it).
  const uint64_t s = d->clock_stamp;
  if (t <= s) return;
  d->clock_stamp = t;
  // The span times the ratio fits 64 bits for any span below about 77 years
  // of guest time; a larger jump (a clock that was never re-based) is cut.
  uint64_t span = t - s;
  const uint64_t max_span = (UINT64_MAX - kDsp1MasterClock) / kDsp1Clock;
  if (span > max_span) span = max_span;
  // The carried remainder keeps rounding from building up. A span of 3 gives 22,800,000, which is
  // 1 DSP cycle with 1,322,728 left over for the next call.
  const uint64_t x = span * kDsp1Clock + d->clock_remainder;
  d->pending_cycles += (int64_t)(x / kDsp1MasterClock);
  d->clock_remainder = (uint32_t)(x % kDsp1MasterClock);
  if (d->pending_cycles < 1) return;
  d->running = 1;
  int64_t bound = d->pending_cycles + 4096;
  if (!d->firmware_loaded) {
    if (d->firmware_missing_count++ == 0)
      fprintf(stderr,
              "[dsp1] firmware missing; DSP-1 will not execute. Set QUILLMOOR_DSP1_ROM or place "
              "dsp1b.rom/dsp1.rom nearby.\n");
    // The owed cycles are dropped, so firmware installed later does not start with a backlog.
    d->pending_cycles = 0;
    d->running = 0;
    return;
  }
  while (bound > 0) {
    dsp1_step(d);
    bound--;
    if (--d->pending_cycles < 1) break;
  }
  if (bound == 0 && d->pending_cycles >= 1) {
    if (!g_sync_guard_noted) {
      g_sync_guard_noted = true;
      fprintf(stderr, "[dsp1] sync guard tripped; DSP is not converging\n");
    }
    d->pending_cycles = 0;
  }
  d->running = 0;
}

void dsp1_serialize(Dsp1 *d, StateStream *s) {
  if (!d) return;
  static_assert(offsetof(Dsp1, dr) + 2 - offsetof(Dsp1, pc) == 30, "the register block is 30 bytes");
  s->transfer(s, d->data_ram, sizeof(d->data_ram));
  s->transfer(s, d->stack, sizeof(d->stack));
  // Moves the fifteen 16-bit registers from pc through dr as one run. Inserting or reordering
  // fields there changes the save format.
  s->transfer(s, &d->pc, 30);
  s->transfer(s, &d->flags, sizeof(d->flags));
  s->transfer(s, &d->flag_a, sizeof(d->flag_a));
  s->transfer(s, &d->flag_b, sizeof(d->flag_b));
  state_xfer(s, d->pending_cycles);
  state_xfer(s, d->clock_remainder);
  // The high-level mode is off: its state is saved as zeros and loads as zeros.
  memset(d->hle_state, 0, sizeof(d->hle_state));
  s->transfer(s, d->hle_state, sizeof(d->hle_state));
  // The loader's dry run reads nothing: the live chip stays as it is.
  if (!s->writing && state_stream_moves_data(s)) {
    memset(d->hle_state, 0, sizeof(d->hle_state));
    // Keep what a foreign block holds inside the chip's ranges.
    d->pc &= 0x7FF;
    d->rp &= 0x3FF;
    d->dp &= 0xFF;
    d->sp &= 15;
    uint8_t *fl = &d->flags.p0;
    // Flags are shifted into the status word and used in arithmetic, so a byte such as 2 would
    // spill into a neighbouring bit unless reduced to 0 or 1.
    for (size_t i = 0; i < 13; i++) fl[i] = fl[i] ? 1 : 0;
    d->flags.reserved = 0;
    uint8_t *fa = &d->flag_a.ov0, *fb = &d->flag_b.ov0;
    for (size_t i = 0; i < 6; i++) {
      fa[i] = fa[i] ? 1 : 0;
      fb[i] = fb[i] ? 1 : 0;
    }
    // dsp1_run_until relies on the remainder being below the divisor when it bounds its 64-bit
    // product.
    d->clock_remainder %= kDsp1MasterClock;
    // Limits a loaded backlog to one second of DSP cycles in either direction.
    if (d->pending_cycles > (int64_t)kDsp1Clock) d->pending_cycles = kDsp1Clock;
    if (d->pending_cycles < -(int64_t)kDsp1Clock) d->pending_cycles = -(int64_t)kDsp1Clock;
    // The master clock is not part of the state: count from where it stands.
    d->clock_stamp = d->clock_source ? *d->clock_source : d->clock_stamp;
  }
}
