// The sound module: audio RAM, boot ROM overlay, I/O registers and timers,
// the CPU ports with their time-stamped write queue, and the cycle loop that
// drives the SPC700 and the S-DSP.
#include "chips/apu/apu.h"

#include <cstring>
#include <new>

#include "chips/apu/spc_ops_body.h"
#include "base/state_stream.h"

// The SPC700 boot ROM ($FFC0-$FFFF); its last two bytes are the reset vector.
const uint8_t apu_ipl_rom[64] = {
    0xCD, 0xEF, 0xBD, 0xE8, 0x00, 0xC6, 0x1D, 0xD0, 0xFC, 0x8F, 0xAA, 0xF4, 0x8F, 0xBB, 0xF5, 0x78,
    0xCC, 0xF4, 0xD0, 0xFB, 0x2F, 0x19, 0xEB, 0xF4, 0xD0, 0xFC, 0x7E, 0xF4, 0xD0, 0x0B, 0xE4, 0xF5,
    0xCB, 0xF4, 0xD7, 0x00, 0xFC, 0xD0, 0xF3, 0xAB, 0x01, 0x10, 0xEF, 0x7E, 0xF4, 0x10, 0xEB, 0xBA,
    0xF6, 0xDA, 0x00, 0xBA, 0xF4, 0xC4, 0xF4, 0xDD, 0x5D, 0xD0, 0xDB, 0x1F, 0x00, 0x00, 0xC0, 0xFF,
};

namespace {

constexpr uint32_t kTimerPeriod[3] = {128, 128, 16};

inline void timer_tick(ApuTimer &t) {
  if (!t.enabled) return;
  t.counter++;
  if (t.counter == t.target) {
    t.counter = 0;
    t.output = (uint8_t)((t.output + 1) & 0x0F);
  }
}

// One cycle of a timer's prescaler.
inline void timer_cycle(ApuTimer &t, uint32_t period) {
  if (t.countdown == 0) {
    t.countdown = (uint8_t)period;
    timer_tick(t);
  }
  t.countdown--;
}

// `n` ticks at once, leaving the same state as `n` calls of timer_tick.
inline void timer_ticks(ApuTimer &t, uint32_t n) {
  if (!t.enabled) return;
  // The counter meets the target after `first` ticks (256 when it is on it
  // now: it has to wrap round), and every `every` ticks after that, from 0.
  const uint32_t first = (uint8_t)(t.target - t.counter) == 0 ? 256u : (uint8_t)(t.target - t.counter);
  if (n < first) {
    t.counter = (uint8_t)(t.counter + n);
    return;
  }
  const uint32_t every = t.target == 0 ? 256u : t.target;
  uint32_t after = n - first, outputs = 1;
  if (after >= every) {
    outputs += after / every;
    after %= every;
  }
  t.counter = (uint8_t)after;
  t.output = (uint8_t)((t.output + outputs) & 0x0F);
}

// `len` cycles at once, leaving the same state as `len` single cycles.
inline void timer_advance(ApuTimer &t, uint32_t period, uint32_t len) {
  if (len <= t.countdown) {
    t.countdown = (uint8_t)(t.countdown - len);
    return;
  }
  const uint32_t rem = len - t.countdown - 1;  // cycles after the first tick's cycle
  timer_ticks(t, 1 + rem / period);
  t.countdown = (uint8_t)(period - 1 - rem % period);
}

inline uint32_t least_countdown(const ApuTimer *t) {
  uint32_t least = t[0].countdown < t[1].countdown ? t[0].countdown : t[1].countdown;
  return t[2].countdown < least ? t[2].countdown : least;
}

// The three timers after `len` cycles: their ticks included, or only their
// prescalers for cycles that reach no tick of any of them.
inline void timers_advance(ApuTimer *t, uint32_t len) {
  timer_advance(t[0], kTimerPeriod[0], len);
  timer_advance(t[1], kTimerPeriod[1], len);
  timer_advance(t[2], kTimerPeriod[2], len);
}
inline void timers_count_down(ApuTimer *t, uint32_t len) {
  t[0].countdown = (uint8_t)(t[0].countdown - len);
  t[1].countdown = (uint8_t)(t[1].countdown - len);
  t[2].countdown = (uint8_t)(t[2].countdown - len);
}

// No running timer: no tick ever falls due.
constexpr uint32_t kNoTick = 0x40000000;

// The cycles from the timers' present state that reach no tick of a running
// timer (a stopped one's prescaler moves on, but nothing looks at it).
inline uint32_t least_running_countdown(const ApuTimer *t) {
  const uint32_t c0 = t[0].enabled ? t[0].countdown : kNoTick;
  const uint32_t c1 = t[1].enabled ? t[1].countdown : kNoTick;
  const uint32_t c2 = t[2].enabled ? t[2].countdown : kNoTick;
  const uint32_t least = c0 < c1 ? c0 : c1;
  return c2 < least ? c2 : least;
}

inline const ApuPortWrite &oldest(const Apu *apu) { return apu->queue[apu->q_read % APU_QUEUE_SIZE]; }

inline void put_le32(uint8_t *p, uint32_t v) {
  p[0] = (uint8_t)v;
  p[1] = (uint8_t)(v >> 8);
  p[2] = (uint8_t)(v >> 16);
  p[3] = (uint8_t)(v >> 24);
}
inline uint32_t get_le32(const uint8_t *p) {
  return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}

}  // namespace

Apu *apu_create() {
  Apu *apu = new (std::nothrow) Apu;
  if (apu) apu_init(apu);
  return apu;
}

void apu_destroy(Apu *apu) { delete apu; }

void apu_init(Apu *apu) {
  std::memset(static_cast<void *>(apu), 0, sizeof(Apu));
  apu->spc = spc_create(apu);
  apu->dsp = dsp_create(apu->ram);
}

void apu_reset(Apu *apu) {
  apu->ipl_readable = 1;
  std::memset(apu->ram, 0, sizeof apu->ram);
  spc_reset(&apu->spc);
  dsp_reset(&apu->dsp);
  apu->dsp_addr = 0;
  apu->cycle_counter = 0;
  std::memset(apu->in_ports, 0, sizeof apu->in_ports);
  std::memset(apu->aux, 0, sizeof apu->aux);
  std::memset(apu->out_ports, 0, sizeof apu->out_ports);
  std::memset(apu->timers, 0, sizeof apu->timers);
  apu->cycles_left = 7;  // first instruction on the eighth cycle
  apu->q_read = apu->q_write = 0;
  apu->total_cycles = 0;
  apu->anchor_guest = apu->anchor_apu = 0;
  apu->last_guest = apu->last_stamp = 0;
  apu->anchor_valid = 0;
}

uint8_t apu_spc_read(Apu *apu, uint16_t addr) {
  if (addr >= 0xFFC0) return apu->ipl_readable ? apu_ipl_rom[addr - 0xFFC0] : apu->ram[addr];
  if ((addr & 0xFFF0) != 0x00F0) return apu->ram[addr];
  switch (addr) {
    case 0xF2: return apu->dsp_addr;
    case 0xF3: return dsp_read(&apu->dsp, apu->dsp_addr & 0x7F);
    case 0xF4: case 0xF5: case 0xF6: case 0xF7: {
      uint8_t port = (uint8_t)(addr - 0xF4);
      uint8_t v = apu->in_ports[port];
      apu_journal_spc_read(port, v);
      return v;
    }
    case 0xF8: case 0xF9: return apu->aux[addr - 0xF8];
    case 0xFD: case 0xFE: case 0xFF: {
      ApuTimer &t = apu->timers[addr - 0xFD];
      uint8_t v = t.output;
      t.output = 0;
      return v;
    }
    default: return 0;  // $F0, $F1, $FA-$FC
  }
}

void apu_spc_write(Apu *apu, uint16_t addr, uint8_t value) {
  if ((addr & 0xFFF0) != 0x00F0) {
    apu->ram[addr] = value;
    return;
  }
  apu_io_write(apu, addr, value);
}

bool apu_io_write(Apu *apu, uint16_t addr, uint8_t value) {
  apu->ram[addr] = value;
  // The S-DSP's data and address registers first: most writes go there.
  if (addr == 0xF3) {
    if (apu->dsp_addr < 0x80) dsp_write(&apu->dsp, apu->dsp_addr, value);
    return false;
  }
  if (addr == 0xF2) {
    apu->dsp_addr = value;
    return false;
  }
  bool look = false;
  switch (addr) {
    case 0xF1: {
      uint8_t turned_on = 0;
      for (int k = 0; k < 3; k++)
        if (((value >> k) & 1) && !apu->timers[k].enabled) turned_on = 1;
      if (turned_on && apu->in_run) {
        // A run brings the timers up only where a tick of a running one
        // falls due: a timer turned on now must not count the cycles it
        // spent off. All are brought up to the instruction's start, which
        // the run takes as its new mark.
        const uint32_t len = apu->step_counter - apu->timer_mark;
        if (len != 0) timers_advance(apu->timers, len);
        apu->timer_mark = apu->step_counter;
        look = true;
      }
      for (int k = 0; k < 3; k++) {
        uint8_t on = (value >> k) & 1;
        if (on && !apu->timers[k].enabled) {
          apu->timers[k].counter = 0;
          apu->timers[k].output = 0;
        }
        apu->timers[k].enabled = on;
      }
      if (value & 0x10) apu->in_ports[0] = apu->in_ports[1] = 0;
      if (value & 0x20) apu->in_ports[2] = apu->in_ports[3] = 0;
      apu->ipl_readable = value >> 7;
      break;
    }
    case 0xF4: case 0xF5: case 0xF6: case 0xF7: {
      uint8_t port = (uint8_t)(addr - 0xF4);
      apu_journal_spc_write(port, value);
      apu->out_ports[port] = value;
      break;
    }
    case 0xF8: case 0xF9: apu->aux[addr - 0xF8] = value; break;
    case 0xFA: case 0xFB: case 0xFC: apu->timers[addr - 0xFA].target = value; break;
    default: break;  // $F0, $FD-$FF: RAM only
  }
  return look;
}

namespace {

// Applies every queued write due at APU time `now`.
inline void drain_due(Apu *apu, uint64_t now) {
  while (apu->q_write != apu->q_read && oldest(apu).cycle <= now) {
    const ApuPortWrite &w = oldest(apu);
    apu->in_ports[w.port & 3] = w.value;
    apu_journal_port_applied(w.port & 3, w.value);
    apu->q_read++;
  }
}

// True when the echo unit's writes from now on can reach the eight bytes
// from `pc`: the frames left in the buffer's current pass (a pass that began
// takes its length then), then whole passes of the length EDL gives.
inline bool echo_reaches(const Dsp &d, uint16_t pc) {
  uint32_t frames = d.echo_length;
  if (d.echo_pos != 0) {
    // A countdown of 0 in the middle of a pass (only a loaded state holds
    // one) wraps round: the writes go everywhere.
    const uint32_t current = d.echo_pos + (d.echo_countdown == 0 ? 0x10000u : d.echo_countdown);
    if (current > frames) frames = current;
  }
  const uint32_t reach = frames * 4;
  const uint16_t from_echo = (uint16_t)(pc - d.echo_base);
  return reach >= 0x10000 || from_echo < reach || from_echo > 0xFFF8;
}

// The opcodes a wait loop (below) can begin with: a BRA, an instruction
// ahead of the read, or the read itself.
struct WaitFirst {
  bool can[256];
};
constexpr WaitFirst kWaitFirst = [] {
  WaitFirst t{};
  constexpr uint8_t kOps[] = {0x2F, 0x06, 0x26, 0x46, 0xE6, 0x04, 0x24, 0x44, 0x08, 0x28, 0x48,
                              0xE8, 0x7D, 0xDD, 0xE4, 0xF8, 0xEB, 0x64, 0x3E, 0x7E, 0x78};
  for (uint8_t op : kOps) t.can[op] = true;
  return t;
}();

// A wait loop at the SPC700's PC (or a BRA to itself): a read of a timer output or a CPU port
// ($FD-$FF, $F4-$F7 on direct page 0) and a branch back to the read, taken
// for the value read now:
//   MOV A/X/Y,dp ; BEQ/BNE back
//   CMP A/X/Y,dp ; BEQ/BNE back
//   CMP dp,#imm  ; BEQ/BNE back
// where a MOV A,dp may follow an instruction whose effects it replaces.
// A port holds its value until the next queued write is applied, a timer
// output reads 0 until its next tick of the output; the loop writes nothing
// (a read of a port notes it in the journal, which the first read does for
// them all). So every pass up to then leaves the state the first one
// leaves. Returns the cycles of the passes that end by `room` cycles from
// now (0: none, or no such loop), with the processor set as after them; the
// caller spends them as one instruction. `counter` and `mark` are the run's
// cycle counter and the point the timers are brought up to.
inline __attribute__((always_inline)) uint32_t wait_loop_cycles(Apu *apu, Spc *s, uint32_t counter, uint32_t mark, uint32_t room) {
  // A few passes run as instructions for about what working them out costs
  // (the interpreter's catch-up hands over a few cycles at a time).
  if (room < 16) return 0;
  const uint16_t pc = s->pc;
  const uint8_t *code;
  if (pc >= 0xFFC0) {
    if (!apu->ipl_readable || pc > 0xFFF8) return 0;
    code = apu_ipl_rom + (pc - 0xFFC0);
  } else {
    if (pc < 0x0100 || pc > 0xFFB8) return 0;  // eight bytes of plain RAM
    code = apu->ram + pc;
  }
  if (!kWaitFirst.can[code[0]]) return 0;
  // Nor in reach of the echo buffer's writes, which would change the loop
  // under the passes: the rest of the buffer's current pass and the whole of
  // the passes after it (no register changes meanwhile). Looked at once the
  // bytes make a loop, which most instructions' do not.
  auto echo_overwrites = [&]() __attribute__((always_inline)) {
    return pc < 0xFFC0 && apu->dsp.echo_write && echo_reaches(apu->dsp, pc);
  };
  if (code[0] == 0x2F && code[1] == 0xFE) {
    if (echo_overwrites()) return 0;
    // BRA to itself: every pass leaves the state the first one left.
    const uint32_t spent = room / 4 * 4;
    s->cycles = 4;
    apu->step_counter = counter + spent - 4;
    return spent;
  }
  if (s->page) return 0;
  // An instruction ahead of a MOV A,dp read whose only effects (A, N and Z)
  // the read replaces, reading plain memory if any: OR / AND / EOR / MOV A
  // with (X), dp or #imm, MOV A,X or A,Y.
  uint32_t lead = 0, lead_cycles = 0;
  switch (code[0]) {
    case 0x06: case 0x26: case 0x46: case 0xE6:
      if (s->x >= 0xF0) return 0;
      lead = 1;
      break;
    case 0x04: case 0x24: case 0x44:
      if (code[1] >= 0xF0) return 0;
      lead = 2;
      break;
    case 0x08: case 0x28: case 0x48: case 0xE8: lead = 2; break;
    case 0x7D: case 0xDD: lead = 1; break;
    default: break;
  }
  if (lead) {
    if (code[lead] != 0xE4) return 0;
    lead_cycles = spc_body::kCycles[code[0]];
    code += lead;
  }
  const uint8_t op = code[0];
  uint32_t len = 2;  // bytes of the read
  uint8_t dp_off = code[1];
  switch (op) {
    case 0xE4: case 0xF8: case 0xEB:  // MOV A / X / Y,dp
    case 0x64: case 0x3E: case 0x7E:  // CMP A / X / Y,dp
      break;
    case 0x78:  // CMP dp,#imm
      len = 3;
      dp_off = code[2];
      break;
    default: return 0;
  }
  const uint8_t branch = code[len];
  if ((branch != 0xF0 && branch != 0xD0) || code[len + 1] != (uint8_t)(-(int)(lead + len + 2))) return 0;
  if (echo_overwrites()) return 0;
  const uint32_t pass = lead_cycles + spc_body::kCycles[op] + 4u;  // the branch taken
  uint32_t passes = room / pass;
  if (passes == 0) return 0;
  uint8_t value;
  int port = -1;
  if (dp_off >= 0xFD) {
    const ApuTimer &t = apu->timers[dp_off - 0xFD];
    if (t.output != 0) return 0;
    if (t.enabled) {
      // The output moves on the tick that takes the counter to the
      // target (256 ticks when they are equal). The prescaler's countdown
      // now is its stored value less the cycles since `mark` (no tick in
      // between); its next tick shows on the cycle after the countdown.
      // A pass reads `lead_cycles` into it.
      const uint32_t ticks = (uint8_t)(t.target - t.counter) == 0 ? 256u : (uint8_t)(t.target - t.counter);
      const uint32_t countdown = t.countdown - (counter - mark);
      const uint32_t shows = countdown + 1 + (ticks - 1) * kTimerPeriod[dp_off - 0xFD];
      if (shows <= lead_cycles) return 0;
      const uint32_t before = (shows - lead_cycles + pass - 1) / pass;  // passes that read 0
      if (before < passes) passes = before;
    }
    value = 0;
  } else if (dp_off >= 0xF4 && dp_off <= 0xF7) {
    port = dp_off - 0xF4;
    value = apu->in_ports[port];
  } else {
    return 0;
  }
  // The flags the read sets, and whether the branch goes back.
  uint8_t a, b;
  switch (op) {
    case 0x64: a = s->a; b = value; break;
    case 0x3E: a = s->x; b = value; break;
    case 0x7E: a = s->y; b = value; break;
    case 0x78: a = value; b = code[1]; break;
    default: a = value; b = 0; break;  // a load: N and Z of the value
  }
  const uint8_t z = a == b;
  if ((branch == 0xF0) != (z != 0)) return 0;
  if (port >= 0) {
    apu->step_counter = counter + lead_cycles;
    apu_journal_spc_read((uint8_t)port, value);
  }
  switch (op) {
    case 0xE4: s->a = value; break;
    case 0xF8: s->x = value; break;
    case 0xEB: s->y = value; break;
    default: s->c = a >= b; break;
  }
  s->nz = (uint8_t)(a - b);
  s->cycles = 4;
  const uint32_t spent = passes * pass;
  apu->step_counter = counter + spent - 4;  // where the last branch began
  return spent;
}

}  // namespace

void apu_drain_port_queue(Apu *apu) { drain_due(apu, apu->total_cycles); }

namespace {
bool g_plain_path;
}  // namespace

uint64_t apu_batched_samples;
uint64_t apu_careful_steps;
uint64_t apu_direct_spans;
uint64_t apu_wait_spans;

void apu_set_plain_path(bool on) { g_plain_path = on; }
bool apu_plain_path() { return g_plain_path; }

void apu_cycle(Apu *apu) {
  apu_drain_port_queue(apu);
  if (apu->cycles_left == 0) apu->cycles_left = (uint8_t)spc_step(&apu->spc);
  apu->cycles_left--;
  if ((apu->cycle_counter & 31) == 0) {
    if (g_plain_path)
      dsp_cycle_reference(&apu->dsp);
    else
      dsp_cycle(&apu->dsp);
  }
  for (int k = 0; k < 3; k++) timer_cycle(apu->timers[k], kTimerPeriod[k]);
  apu->total_cycles++;
  apu->cycle_counter++;
}

namespace {

// apu_step_cycles, with or without queued writes to watch for (none can
// arrive during a run: only the CPU side queues them), and with or without
// the instruction trace (only its first instruction can turn it on or off).
template <bool kQueue, bool kTrace, bool kLocal>
__attribute__((noinline)) void step_cycles(Apu *apu, uint32_t n) {
  // The counters live in locals for the run and are stored at its end:
  // nothing the SPC700 or the S-DSP does reads them; the APU time is the
  // start time plus the cycles the cycle counter has moved. The timers'
  // prescalers are not visible to the SPC700 either, only the ticks of the
  // running timers are: the timers hold their state at the counter value
  // apu->timer_mark, and are brought up to date only where an instruction
  // begins past the cycles from the mark that reach no tick of a running
  // one (`quiet`), where an instruction turns one on, and at the end.
  //
  // With kLocal (longer runs) the SPC700's registers live in a local copy
  // for the run too, stored back at its end: nothing outside the
  // instructions reads them meanwhile, and a copy whose address no call sees
  // can stay in registers, where the processor inside the Apu is reloaded
  // after every store to sound RAM (a byte store may alias it). Taking the
  // copy apart and putting it back costs more than a few cycles' run saves.
  ApuTimer *const t = apu->timers;
  Spc regs;
  if constexpr (kLocal) regs = apu->spc;
  Spc *const spc = kLocal ? &regs : &apu->spc;
  uint32_t left = apu->cycles_left;
  const uint32_t counter0 = apu->cycle_counter;
  const uint64_t total0 = apu->total_cycles;
  const uint32_t end = counter0 + n;  // the counter wraps, and so does this
  uint32_t counter = counter0;
  apu->timer_mark = counter0;
  apu->in_run = 1;
  // A short run takes the stretch that reaches no tick of any timer, running
  // or not (cheaper to work out, and it spares the look at the end).
  auto least_quiet = [&]() __attribute__((always_inline)) {
    return kLocal ? least_running_countdown(t) : least_countdown(t);
  };
  uint32_t quiet = least_quiet();
  uint32_t samples = 0, direct_spans = 0;
  // Where the instruction begun latest began.
  [[maybe_unused]] uint16_t last_pc = spc->pc;
  auto settle = [&]() __attribute__((always_inline)) {
    const uint32_t len = counter - apu->timer_mark;
    if (len > quiet) {
      timers_advance(t, len);
      apu->timer_mark = counter;
      quiet = least_quiet();
    }
  };
  // An instruction outside plain RAM (or any while tracing): the careful
  // fetch, out of line.
  auto careful_step = [&](Spc *r) __attribute__((always_inline)) -> uint32_t {
    apu_careful_steps++;
    if constexpr (kLocal) {
      apu->spc = *r;
      const uint32_t c = spc_step_marked(&apu->spc);
      *r = apu->spc;
      return c;
    } else {
      return spc_step_marked(r);
    }
  };
  // The next instruction, or the passes of a wait loop as one (never while
  // tracing, and never past the run's end or the next queued write). Its
  // cycles may carry the mark (see unmark).
  auto begin_instruction = [&](Spc *r) __attribute__((always_inline)) -> uint32_t {
    if constexpr (!kTrace) {
      // A wait loop is looked for only after a 4-cycle instruction that
      // began at most five bytes after the next one: a taken branch back over
      // one pass of a loop (every pass of the loops below ends in one, 4
      // cycles), a branch to itself, or the passes spent as one before.
      const uint16_t from = last_pc;
      last_pc = r->pc;
      if (r->cycles == 4 && (uint16_t)(from - r->pc) <= 5) {
        uint32_t room = end - counter;
        if constexpr (kQueue) {
          if (apu->q_write != apu->q_read) {
            const uint64_t due = oldest(apu).cycle - (total0 + (counter - counter0));
            if (due < room) room = (uint32_t)due;
          }
        }
        if (const uint32_t spent = wait_loop_cycles(apu, r, counter, apu->timer_mark, room)) {
          apu_wait_spans++;
          return spent;
        }
      }
    }
    apu->step_counter = counter;
    if (!kTrace && spc_body::direct_pc(r->pc)) return spc_body::step<false, true, true>(r);
    return careful_step(r);
  };
  // The instruction just begun carries the mark in its cycles: it turned a
  // timer on (which brought the timers up to its start, the new mark) or it
  // stopped the processor.
  auto unmark = [&](Spc *r) __attribute__((always_inline)) {
    r->cycles = (uint8_t)(r->cycles & ~spc_body::kCyclesMark);
    left -= spc_body::kCyclesMark;
    quiet = least_quiet();
  };
  do {
    if constexpr (kQueue) {
      if (apu->q_write != apu->q_read) drain_due(apu, total0 + (counter - counter0));
    }
    // A stopped SPC700 spends one cycle per step doing nothing, which leaves
    // cycles left at 0 after every cycle: its cycles are batched whole.
    if (left == 0 && !spc->stopped) {
      left = begin_instruction(spc);
      if (spc->cycles & spc_body::kCyclesMark) unmark(spc);
    }
    const uint32_t phase = counter & 31;
    if (phase == 0) {
      dsp_cycle(&apu->dsp);
      samples++;
      // Whole sample periods inside one instruction (the passes of a wait
      // loop spent as one): only the S-DSP moves, and the timers wait for
      // the next instruction or the end.
      if (!kQueue || apu->q_write == apu->q_read) {
        while (left > 32 && end - counter > 32) {
          counter += 32;
          left -= 32;
          dsp_cycle(&apu->dsp);
          samples++;
        }
      }
    }
    // The span up to the next sample, the next queued write or the end of
    // the run.
    uint32_t span = 32 - phase;
    if (end - counter < span) span = end - counter;
    if constexpr (kQueue) {
      if (apu->q_write != apu->q_read) {
        const uint64_t due = oldest(apu).cycle - (total0 + (counter - counter0));  // >= 1 after the drain
        if (due < span) span = (uint32_t)due;
      }
    }
    const uint32_t stop = counter + span;
    // Instructions that end inside the span follow each other directly:
    // nothing else falls due before the span ends, and none of them looks
    // at the timers while they begin inside the quiet stretch.
    if (!kLocal && !spc->stopped) {
      // A short run: a few instructions, each looked at on its own.
      while (left < stop - counter) {
        counter += left;
        settle();
        left = begin_instruction(spc);
        if (spc->cycles & spc_body::kCyclesMark) {
          unmark(spc);
          if (spc->stopped) break;
        }
      }
    } else if (!spc->stopped) {
      const uint32_t from = counter;
      for (;;) {
        uint32_t lim = stop - counter;
        const uint32_t since = counter - apu->timer_mark;
        const uint32_t calm = since > quiet ? 0 : quiet - since + 1;
        if (calm < lim) lim = calm;
        while (left < lim) {
          counter += left;
          lim -= left;
          left = begin_instruction(spc);
        }
        if (spc->cycles & spc_body::kCyclesMark) {
          unmark(spc);
          if (spc->stopped) break;
          continue;
        }
        if (left >= stop - counter) break;
        // The next instruction begins past the quiet stretch.
        counter += left;
        settle();
        left = begin_instruction(spc);
      }
      direct_spans += counter != from;
    }
    if (spc->stopped) {
      // Halted, or the last instruction (SLEEP or STOP) still running.
      left = left < stop - counter ? 0 : left - (stop - counter);
    } else {
      left -= stop - counter;
    }
    counter = stop;
    // The timers are brought up before an instruction begins (here, for
    // one at the top of the next round; the loop above settles before the
    // ones it begins); in the middle of one nothing looks at them.
    if (left == 0) settle();
  } while (counter != end);
  if (counter != apu->timer_mark) {
    const uint32_t len = counter - apu->timer_mark;
    if (len > (kLocal ? least_countdown(t) : quiet))
      timers_advance(t, len);
    else
      timers_count_down(t, len);
  }
  apu->in_run = 0;
  if constexpr (kLocal) apu->spc = regs;
  apu_batched_samples += samples;
  apu_direct_spans += direct_spans;
  apu->cycles_left = (uint8_t)left;
  apu->cycle_counter = counter;
  apu->total_cycles = total0 + n;
}

}  // namespace

void apu_step_cycles(Apu *apu, uint32_t n) {
  if (n == 0) return;
  if (__builtin_expect(g_plain_path, 0)) {
    while (n--) apu_cycle(apu);
    return;
  }
  const uint32_t phase = apu->cycle_counter & 31;
  if (n <= apu->cycles_left && phase != 0 && phase + n <= 32 && apu->q_write == apu->q_read) {
    // A few cycles inside one instruction and one sample period, with no
    // write queued: only the counters and the timers' prescalers move.
    ApuTimer *const t = apu->timers;
    if (n <= least_countdown(t)) {
      timers_count_down(t, n);
    } else {
      timers_advance(t, n);
    }
    apu->cycles_left = (uint8_t)(apu->cycles_left - n);
    apu->cycle_counter += n;
    apu->total_cycles += n;
    return;
  }
  constexpr uint32_t kLocalRun = 32;  // one sample period
  if (spc_trace_on != 0)
    step_cycles<true, true, false>(apu, n);
  else if (apu->q_write != apu->q_read)
    n >= kLocalRun ? step_cycles<true, false, true>(apu, n) : step_cycles<true, false, false>(apu, n);
  else
    n >= kLocalRun ? step_cycles<false, false, true>(apu, n) : step_cycles<false, false, false>(apu, n);
}

bool apu_run_until(Apu *apu, uint64_t target_guest, uint32_t budget) {
  uint64_t target;
  if (!apu_run_target(apu, target_guest, &target)) return true;
  for (;;) {
    bool due = apu->q_write != apu->q_read && oldest(apu).cycle <= target;
    if (apu->total_cycles >= target && !due) return true;
    if (budget == 0) return false;
    uint32_t step = 1;
    if (apu->total_cycles < target) {
      uint64_t left = target - apu->total_cycles;
      step = left < budget ? (uint32_t)left : budget;
    }
    apu_step_cycles(apu, step);
    budget -= step;
  }
}

bool apu_queue_port_write(Apu *apu, uint8_t port, uint8_t value, uint64_t t) {
  if (apu->q_write - apu->q_read >= APU_QUEUE_SIZE) return false;
  if (!apu->anchor_valid || t < apu->last_guest || t < apu->anchor_guest) {
    apu->anchor_apu = apu->total_cycles;
    apu->anchor_guest = t;
    apu->anchor_valid = 1;
  }
  uint64_t stamp = apu->anchor_apu + (t - apu->anchor_guest);
  if (stamp < apu->total_cycles) {
    apu->anchor_guest = t;
    apu->anchor_apu = apu->total_cycles;
    stamp = apu->total_cycles;
  }
  if (stamp < apu->last_stamp) stamp = apu->last_stamp;
  ApuPortWrite &w = apu->queue[apu->q_write % APU_QUEUE_SIZE];
  w = ApuPortWrite{};
  w.cycle = stamp;
  w.port = port & 3;
  w.value = value;
  apu->q_write++;
  apu->last_stamp = stamp;
  apu->last_guest = t;
  return true;
}

void apu_set_port(Apu *apu, uint8_t port, uint8_t value) {
  apu->in_ports[port & 3] = value;
  apu_journal_port_applied(port & 3, value);
}

void apu_rebase(Apu *apu, uint64_t guest_time) {
  apu->anchor_guest = guest_time;
  apu->anchor_apu = apu->total_cycles;
  apu->last_guest = guest_time;
  if (apu->last_stamp < apu->total_cycles) apu->last_stamp = apu->total_cycles;
  apu->anchor_valid = 1;
}

void apu_save_port_queue(const Apu *apu, ApuPortQueueSnapshot *snap) {
  if (!apu || !snap) return;
  std::memcpy(snap->entries, apu->queue, sizeof snap->entries);
  snap->read_index = apu->q_read;
  snap->write_index = apu->q_write;
  snap->total_cycles = apu->total_cycles;
  snap->anchor_guest = apu->anchor_guest;
  snap->anchor_apu = apu->anchor_apu;
  snap->last_guest = apu->last_guest;
  snap->last_stamp = apu->last_stamp;
  snap->anchor_valid = apu->anchor_valid;
}

void apu_restore_port_queue(Apu *apu, const ApuPortQueueSnapshot *snap) {
  if (!apu || !snap) return;
  std::memcpy(apu->queue, snap->entries, sizeof apu->queue);
  apu->q_read = snap->read_index;
  apu->q_write = snap->write_index;
  apu->total_cycles = snap->total_cycles;
  apu->anchor_guest = snap->anchor_guest;
  apu->anchor_apu = snap->anchor_apu;
  apu->last_guest = snap->last_guest;
  apu->last_stamp = snap->last_stamp;
  apu->anchor_valid = snap->anchor_valid;
}

void apu_serialize(Apu *apu, StateStream *s) {
  uint8_t b[APU_BLOCK_SIZE];
  if (s->writing) {
    std::memcpy(b, apu->ram, 65536);
    uint8_t *r = b + 65536;
    std::memset(r, 0, APU_BLOCK_SIZE - 65536);
    r[0] = apu->ipl_readable;
    r[1] = apu->dsp_addr;
    put_le32(r + 4, apu->cycle_counter);
    std::memcpy(r + 8, apu->in_ports, 4);
    std::memcpy(r + 12, apu->aux, 2);
    std::memcpy(r + 14, apu->out_ports, 4);
    for (int k = 0; k < 3; k++) {
      const ApuTimer &t = apu->timers[k];
      uint8_t *p = r + 18 + 5 * k;
      p[0] = t.countdown;
      p[1] = t.counter;
      p[2] = t.target;
      p[3] = t.output;
      p[4] = t.enabled;
    }
    r[33] = apu->cycles_left;
  }
  s->transfer(s, b, sizeof b);
  if (!s->writing && !s->failed) {
    std::memcpy(apu->ram, b, 65536);
    const uint8_t *r = b + 65536;
    apu->ipl_readable = r[0] & 1;
    apu->dsp_addr = r[1];
    apu->cycle_counter = get_le32(r + 4);
    std::memcpy(apu->in_ports, r + 8, 4);
    std::memcpy(apu->aux, r + 12, 2);
    std::memcpy(apu->out_ports, r + 14, 4);
    for (int k = 0; k < 3; k++) {
      ApuTimer &t = apu->timers[k];
      const uint8_t *p = r + 18 + 5 * k;
      t.countdown = p[0];
      t.counter = p[1];
      t.target = p[2];
      t.output = p[3] & 0x0F;
      t.enabled = p[4] & 1;
    }
    apu->cycles_left = r[33];
    // The guest clock of the loaded state has no relation to the old anchor:
    // the next queued write (or apu_rebase) maps guest time afresh, so a run
    // never covers time that did not pass.
    apu->anchor_valid = 0;
  }
  dsp_serialize(&apu->dsp, s);
  spc_serialize(&apu->spc, s);
}
