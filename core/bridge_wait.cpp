// The interpreter bridge's wait skip, which the step loop of a plain slice
// runs (core/bridge.cpp).
//
// A plain slice that comes back to the start of a short loop with the same
// registers, having written nothing, has seen one iteration of a loop whose
// course follows from the bytes it reads alone. Its steps are kept (WaitRec)
// and the iterations that follow are replayed without the core: each
// replayed step makes the step's own moves (the state ring, the edges, the
// counts and the volatile-read cache, the bus latch and open bus, the clock,
// the refresh, the machine's and the coprocessor's catch-up, the APU and the
// step counter) as the step ran them, as long as the I/O registers it
// reads give the byte they gave (their values follow from the clock and the
// machine's flags, which the catch-up keeps current). Anything else ends the replay before the step,
// and the loop goes on stepping: a read that would give another byte, an
// interrupt request (the machine's or a coprocessor's) or the deadline at
// the top of a step (the loop's own checks then act), or an exit of the
// state ring or the step cap, taken as the loop takes it. Plain memory
// keeps its bytes meanwhile: only the CPU and DMA write work RAM (an HDMA
// channel on the work-RAM port stops the skip), and nothing writes ROM.
//
// The recorder takes the iteration step by step as the loop runs it
// (wait_record_begin, wait_record_before and wait_record_after); the replay
// (wait_replay) then makes the iterations that follow, whole stretches of
// them at once where it can (wait_batch, wait_beam_batch).
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "chips/ppu.h"
#include "core/apu_clock.h"
#include "core/bridge.h"
#include "core/bridge_internal.h"
#include "core/bridge_opcodes.h"
#include "core/bus.h"
#include "core/cart.h"
#include "core/cpu_state.h"
#include "core/fast_path_counts.h"
#include "core/input_ports.h"
#include "core/interp_cpu.h"
#include "core/snes.h"

using namespace bridge_opcodes;

uint64_t g_wait_replayed;
WaitNoteLog g_wait_note_log;

namespace {

// The steps replayed per loop start, for the first few starts (the tests
// look at which loops the skip takes).
constexpr int kWaitHeads = 16;
uint32_t g_wait_head_pc[kWaitHeads];
uint64_t g_wait_head_steps[kWaitHeads];
uint64_t g_wait_head_batched[kWaitHeads];  // of them, made in batches
// (Batched steps are noted before the replay's own note of the same steps:
// the slot is taken here when it is the loop's first.)
void wait_head_batched_note(uint32_t head, uint64_t steps) {
  for (int i = 0; i < kWaitHeads; i++) {
    if ((g_wait_head_steps[i] != 0 || g_wait_head_batched[i] != 0) && g_wait_head_pc[i] != head) continue;
    g_wait_head_pc[i] = head;
    g_wait_head_batched[i] += steps;
    return;
  }
}

// What the step at PC24 reads when the wait recorder may take it: the
// memory operand (none: -1) of the loads, tests and compares with an 8-bit
// operand, immediates, the accumulator and index moves without memory, the
// branches and JMP to an absolute address. False for anything else.
bool wait_decode(const InterpCpu &c, const uint8_t *code, int32_t *operand) {
  const uint8_t op = code[0];
  *operand = -1;
  auto abs_addr = [&] { return (int32_t)((uint32_t)c.db << 16 | (uint32_t)(code[1] | code[2] << 8)); };
  auto long_addr = [&] { return (int32_t)(code[1] | code[2] << 8 | (uint32_t)code[3] << 16); };
  auto dp_addr = [&]() -> int32_t {
    if (c.flag_e && (c.d & 0xFF)) return -2;  // the emulation-mode page wrap: not taken
    return (int32_t)(uint16_t)(c.d + code[1]);
  };
  switch (op) {
    // accumulator width
    case 0xAD: case 0x2C: case 0xCD: case 0x2D: case 0x0D: case 0x4D:
      if (!c.flag_m) return false;
      *operand = abs_addr();
      return true;
    case 0xAF: case 0xCF: case 0x2F: case 0x0F: case 0x4F:
      if (!c.flag_m) return false;
      *operand = long_addr();
      return true;
    case 0xA5: case 0x24: case 0xC5: case 0x25: case 0x05: case 0x45:
      if (!c.flag_m) return false;
      *operand = dp_addr();
      return *operand >= 0;
    // index width
    case 0xAE: case 0xAC: case 0xEC: case 0xCC:
      if (!c.flag_x) return false;
      *operand = abs_addr();
      return true;
    case 0xA6: case 0xA4: case 0xE4: case 0xC4:
      if (!c.flag_x) return false;
      *operand = dp_addr();
      return *operand >= 0;
    // no memory operand
    case 0xA9: case 0xA2: case 0xA0: case 0x89: case 0xC9: case 0xE0: case 0xC0: case 0x29: case 0x09: case 0x49:
    case 0xEA: case 0x18: case 0x38: case 0xAA: case 0xA8: case 0x8A: case 0x98:
    case 0x10: case 0x30: case 0x50: case 0x70: case 0x90: case 0xB0: case 0xD0: case 0xF0: case 0x80: case 0x82:
    case 0x4C:
      return true;
    default:
      return false;
  }
}

// The byte an I/O register of the wait skip gives now, read as the step
// read it (`seen`: the byte it gave, whose open-bus bits $4210 keeps), or
// -1 for a register the skip does not take. Reading $4210-$4212 again
// changes nothing while it gives the same byte: $4210 and $4211 clear flags
// that are clear when they read as clear. The automatic-read registers
// ($4218-$421F) change nothing when read; they give the live pads of ports
// 1 and 2 without a multitap, and with one the words the last automatic
// read took, which change only in the catch-up that makes the next one (at
// the start of line 225), so the byte at a step's top is the step's. The beam registers have effects
// of their own, which a replayed step makes with the register's own read
// (wait_beam_read): $2137 gives 0 and latches the beam and clears both
// flip-flops, $213C and $213D give the latched counter's low byte or its
// bit 8 by their flip-flop and flip it.
inline bool wait_beam_reg(uint16_t o) { return o == 0x2137 || (o & 0xFFFE) == 0x213C; }
int wait_io_peek(const Snes *s, uint16_t o, uint8_t seen) {
  switch (o) {
    case 0x2137:
      return 0;
    case 0x213C:
      return s->ppu.ophct_flip ? (s->ppu.h_latch >> 8) & 1 : s->ppu.h_latch & 0xFF;
    case 0x213D:
      return s->ppu.opvct_flip ? (s->ppu.v_latch >> 8) & 1 : s->ppu.v_latch & 0xFF;
    case 0x4210:
      return ((s->nmi_flag || s->in_nmi) ? 0x82 : 0x02) | (seen & 0x70);
    case 0x4211:
      return s->irq_flag ? 0x80 : 0x00;
    case 0x4212:
      return ((s->in_vblank || s->vpos >= kVblankLine) ? 0x80 : 0) | (s->hpos >= 1024 ? 0x40 : 0) |
             (s->autojoy_busy ? 0x01 : 0);
    case 0x4218: case 0x4219: case 0x421A: case 0x421B: case 0x421C: case 0x421D: case 0x421E: case 0x421F:
      return input_read_auto(s, o);
    default:
      return -1;
  }
}

// A record given up. `cold`: the loop at its start is not one the skip can
// take (it writes, or runs an instruction or a read the skip does not
// know), and the next few records there are not begun.
constexpr uint8_t kWaitColdRecords = 32;
inline void wait_give_up(WaitRec &w, bool cold) {
  w.phase = kWaitIdle;
  if (cold) {
    w.cold_head = w.head;
    w.cold_left = kWaitColdRecords;
  }
}

}  // namespace

void wait_head_note(uint32_t head, uint64_t steps) {
  g_fast_path_counts.wait_replayed += steps;
  if (steps == 0) return;
  for (int i = 0; i < kWaitHeads; i++) {
    if ((g_wait_head_steps[i] != 0 || g_wait_head_batched[i] != 0) && g_wait_head_pc[i] != head) continue;
    g_wait_head_pc[i] = head;
    g_wait_head_steps[i] += steps;
    return;
  }
}

// The recorder, before a step of a plain slice (the step's fetch comes
// next): begins or ends the record of an iteration. Gives true when the
// iteration is complete and the step begins the next one.
__attribute__((noinline)) bool wait_record_before(BridgeRun &r, uint32_t pc24) {
  WaitRec &w = r.wait;
  InterpCpu &c = r.core;
  if (w.phase == kWaitReady) {
    if (pc24 == w.head && bridge_same_block(w.st[0].regs, reg_block(c))) return true;
    w.phase = kWaitIdle;
    return false;
  }
  if (w.n > 0 && pc24 == w.head) {
    if (bridge_same_block(w.st[0].regs, reg_block(c)) && interp_write_count == w.writes) {
      w.phase = kWaitReady;
      w.sum_master = 0;
      w.sum_cpu = w.sum_other = w.sum_volatile = w.sum_io = 0;
      w.reads_hvbjoy = false;
      w.reads_beam = false;
      int edges = 0;
      for (int k = 0; k < w.n; k++) {
        const WaitStep &st = w.st[k];
        w.sum_master += st.delta;
        w.sum_cpu += st.cc;
        w.sum_other += st.other_reads;
        w.sum_volatile += st.volatile_reads;
        w.sum_io += st.io_reads;
        w.reads_hvbjoy |= st.io_reads && st.io_addr == 0x4212;
        w.reads_beam |= st.io_reads && wait_beam_reg(st.io_addr);
        if (st.pc != w.st[k == 0 ? w.n - 1 : k - 1].expected) edges += k == 0 ? 1 : 2;
      }
      w.one_edge = edges == 1;
      // The notes: stable when no two of them meet in one cache entry with
      // another address or byte.
      w.notes_stable = true;
      w.hvbjoy_offset = 0;
      uint32_t note_a[kWaitSteps * kWaitNotes];
      uint8_t note_v[kWaitSteps * kWaitNotes];
      int notes = 0;
      uint32_t offset = 0;
      for (int k = 0; k < w.n; k++) {
        const WaitStep &st = w.st[k];
        if (st.io_reads && st.io_addr == 0x4212) w.hvbjoy_offset = offset;
        offset += st.delta;
        for (int q = 0; q < st.note_count; q++) {
          const uint32_t a = st.note_addr[q];
          const uint8_t v = st.note_value[q];
          for (int o = 0; o < notes; o++)
            if (bridge_cache_slot(note_a[o]) == bridge_cache_slot(a) && (note_a[o] != a || note_v[o] != v))
              w.notes_stable = false;
          note_a[notes] = a;
          note_v[notes] = v;
          notes++;
        }
      }
      return true;
    }
    wait_give_up(w, interp_write_count != w.writes);
    return false;
  }
  if (w.n >= kWaitSteps) {
    wait_give_up(w, true);
    return false;
  }
  const BridgePage &pg = g_bridge_pages[pc24 >> 12];
  Snes *s = g_snes;
  int32_t operand = -1;
  const bool code_volatile = pg.kind == kPageVolatile;
  if ((pg.kind != kPagePlain && !code_volatile) || (pc24 & 0xFFF) > 0xFFC || !s ||
      (pc24 == 0xC084B2 || pc24 == 0xC084B4) || !wait_decode(c, pg.base + (pc24 & 0xFFF), &operand) ||
      !interp_step_is_plain(&c)) {
    wait_give_up(w, true);
    return false;
  }
  WaitStep &st = w.st[w.n];
  memcpy(st.regs, reg_block(c), kRegBlockSize);
  st.pc = pc24;
  st.note_count = 0;
  st.io_reads = 0;
  st.io_addr = 0;
  st.flag_read = 0;
  if (operand >= 0) {
    const uint32_t a = (uint32_t)operand;
    const BridgePage &op_pg = g_bridge_pages[a >> 12];
    if (op_pg.kind == kPagePlain) {
    } else if (op_pg.kind == kPageVolatile) {
      st.note_count = 1;
    } else if (((a >> 16) & 0x40) == 0 && wait_io_peek(s, (uint16_t)a, 0) >= 0) {
      st.io_reads = 1;
      st.io_addr = (uint16_t)a;
      // (the byte it is to give: the beam registers' reads change what
      // they give next)
      st.io_value = (uint8_t)wait_io_peek(s, (uint16_t)a, 0);
      if ((uint16_t)a == 0x4212 || wait_beam_reg((uint16_t)a)) st.note_count = 1;
    } else if (wait_flag_operand(s, a)) {
      st.flag_read = 1;  // a coprocessor's memory (core/bridge_wait_flag.cpp)
    } else {
      wait_give_up(w, true);
      return false;
    }
  }
  // (st.note_count: the volatile reads the operand makes; a step fetched
  // from the volatile mirror makes more, which are taken as they come)
  st.code_volatile = code_volatile;
  g_wait_note_log.count = 0;
  g_wait_note_log.on = true;
  w.pre_other = other_read_count;
  w.pre_volatile = volatile_read_count;
  w.pre_touch = io_touch_count;
  w.pre_apu_touch = apu_touch_count;
  return false;
}

// The recorder after the step (its time and the step counter are done).
__attribute__((noinline)) void wait_record_after(BridgeRun &r, uint8_t op, uint64_t delta, uint32_t cc,
                                                 uint32_t expected) {
  WaitRec &w = r.wait;
  WaitStep &st = w.st[w.n];
  const uint64_t other = other_read_count - w.pre_other, vol = volatile_read_count - w.pre_volatile;
  const bool io = st.io_reads != 0;
  g_wait_note_log.on = false;
  const WaitNoteLog &log = g_wait_note_log;
  // The counts must be the ones the decoded read makes (and the fetches
  // from the volatile mirror, each noted).
  if (interp_write_count != w.writes || other != (uint64_t)(st.io_reads | st.flag_read) || log.count > kWaitNotes ||
      vol != log.count || (st.code_volatile ? vol <= st.note_count : vol != st.note_count) ||
      io_touch_count - w.pre_touch != (io ? 256u : 0u) || apu_touch_count != w.pre_apu_touch || delta > 0xFFFF ||
      cc > 255 || bus_transfer_count > 255) {
    wait_give_up(w, true);
    return;
  }
  st.note_count = log.count;
  memcpy(st.note_addr, log.addr, sizeof st.note_addr);
  memcpy(st.note_value, log.value, sizeof st.note_value);
  st.op = op;
  st.other_reads = (uint8_t)other;
  st.volatile_reads = (uint8_t)vol;
  st.delta = (uint32_t)delta;
  st.cc = (uint8_t)cc;
  st.transfers = (uint8_t)bus_transfer_count;
  st.bus_master = (uint32_t)bus_master_cycles;
  st.open_bus = g_cpu.open_bus;
  st.last_bus = g_snes->cart.last_bus_address;
  st.expected = expected;
  if (io) {
    // The operand read is the step's last access: the open bus is its byte.
    const bool beam = wait_beam_reg(st.io_addr);
    if (beam && g_cpu.open_bus != st.io_value) {
      w.phase = kWaitIdle;
      return;
    }
    st.io_value = g_cpu.open_bus;
    if (!beam && wait_io_peek(g_snes, st.io_addr, st.io_value) != st.io_value) {
      w.phase = kWaitIdle;
      return;
    }
  }
  w.n++;
}

namespace {

// The restart of the step counter at the end of a replayed step: after a
// write or a volatile change the owed APU cycles are handed over (when at
// least the restart's minimum is pending) and the steps count from 0 again.
__attribute__((always_inline)) inline void wait_restart_step_counter(BridgeRun &r, const RunEnv &e, WaitLocals &L,
                                                                     CpuState *cpu, uint64_t pending) {
  const uint64_t counts = interp_write_count + volatile_change_count;
  const bool moved = counts != r.count_snap;
  r.count_snap = counts;
  if (moved && pending >= e.restart_min) loop_apu_catch_up_inline(cpu, e);
  if (moved) L.j = 0;
  L.total++;
}

// The end of a step replayed from the record: the APU's time (`take`), the
// restart of the step counter, the step counters and the previous step, and
// the watchdog every 4,096 steps.
__attribute__((always_inline)) inline void wait_step_end(BridgeRun &r, const RunEnv &e, WaitLocals &L, CpuState *cpu,
                                                         const WaitStep &st, uint64_t take) {
  const uint64_t pending = apu_pending_master + take;
  apu_pending_master = pending;
  wait_restart_step_counter(r, e, L, cpu, pending);
  L.j++;
  L.prev_pc = st.pc;
  L.prev_op = st.op;
  L.expected_pc = st.expected;
  if (__builtin_expect((L.total & 0xFFF) == 0, 0)) {
    r.j = L.j;
    r.total = L.total;
    bridge_watchdog_look(r);
  }
}


// The state ring over whole iterations of a loop without volatile reads,
// from the top of step j0 (the loop's first step, recorded in the ring) on:
// every step of the epoch left in the ring is either a step of the loop in
// its place (so its state is the one of the step P, 2P, ... after it) or
// matches none of the loop's states. A step's scan then meets, in the order
// of the ring slots (step mod 64), the steps of its own place in the loop;
// the first one's quiet count + 1 is the step's, and from 2 on the slice
// ends there. The slots of the steps followed are filled as the steps would
// have filled them. Gives the whole iterations (at most `n`) whose steps'
// tops come before the first that would end the slice; 0 when the ring
// holds a step of the loop out of its place.
struct WaitRingView {
  // Per ring slot: whether the step it holds is the loop's, in its place;
  // known for the steps up to `known` (every step after it the replay made).
  bool in_place[kStateSlots];
  int32_t known = INT32_MIN;
  // From s0 on every step of the ring is the loop's in its place; `mixed`:
  // one before it is too (else none before it can match).
  int32_t s0 = 0;
  bool mixed = false;
};

// d mod P for the distances within the ring, for every loop length P.
struct WaitModTable {
  uint8_t v[kWaitSteps + 1][kRingSize + 1];
};
constexpr WaitModTable make_wait_mod() {
  WaitModTable t{};
  for (int P = 1; P <= kWaitSteps; P++)
    for (int d = 0; d <= kRingSize; d++) t.v[P][d] = (uint8_t)(d % P);
  return t;
}
constexpr WaitModTable kWaitMod = make_wait_mod();

// The view of the ring's window at the top of step j0: which steps are the
// loop's, in their place (the steps the replay made since the last look
// are). False when the ring holds a step of the loop out of its place.
bool wait_ring_view_at(BridgeRun &r, WaitRingView &v, int32_t j0) {
  const WaitRec &w = r.wait;
  const int32_t P = w.n;
  const int32_t epoch = r.epoch_start;
  bool *const in_place = v.in_place;
  int32_t from = j0 - kRingSize;
  if (from < epoch) from = epoch;
  if (from < 0) from = 0;
  if (v.known != INT32_MIN) {
    for (int32_t t = from > v.known + 1 ? from : v.known + 1; t <= j0; t++) in_place[t & (kStateSlots - 1)] = true;
  } else {
    for (int32_t t = from; t <= j0; t++) {
      const StateSlot &e = r.slots[t & (kStateSlots - 1)];
      const int32_t back = kWaitMod.v[P][j0 - t];  // (t - j0) mod P is P - back, or 0
      const int32_t q = back == 0 ? 0 : P - back;
      bool mine = bridge_same_block(e.regs, w.st[q].regs);
      if (!mine)
        for (int32_t k = 0; k < P; k++)
          if (bridge_same_block(e.regs, w.st[k].regs)) return false;
      in_place[t & (kStateSlots - 1)] = mine;
    }
    v.s0 = j0;
    while (v.s0 > from && in_place[(v.s0 - 1) & (kStateSlots - 1)]) v.s0--;
    v.mixed = false;
    for (int32_t t = from; t < v.s0; t++) v.mixed |= in_place[t & (kStateSlots - 1)];
  }
  return true;
}

// The lowest step the window's scans may meet: from it the steps after j0
// follow from the steps up to j0 (see wait_ring_follow_steps).
inline int32_t wait_ring_floor(const BridgeRun &r, const WaitRingView &v) {
  return v.mixed ? r.epoch_start : (r.epoch_start > v.s0 ? r.epoch_start : v.s0);
}

// The steps of wait_ring_follow after j0, the view being up to date there.
uint64_t wait_ring_follow_steps(BridgeRun &r, WaitRingView &v, int32_t j0, uint64_t n) {
  const WaitRec &w = r.wait;
  const int32_t P = w.n;
  bool *const in_place = v.in_place;
  const uint8_t *const mod = kWaitMod.v[P];
  const int32_t floor_lo = wait_ring_floor(r, v);
  // Step t at place q with its first candidate `found` (-1: none): false
  // when its scan would end the slice, else its slot as the step fills it.
  const auto follow = [&](int32_t t, int32_t q, int32_t found) {
    const int32_t quiet = found >= 0 ? r.slots[found & (kStateSlots - 1)].quiet + 1 : 0;
    if (quiet >= 2) return false;
    StateSlot &slot = r.slots[t & (kStateSlots - 1)];
    bridge_copy_block(slot.regs, w.st[q].regs);
    slot.quiet = quiet;
    slot.repeat = 0;
    in_place[t & (kStateSlots - 1)] = true;
    return true;
  };
  int32_t q = 0;  // t's place in the loop
  const int64_t last = (int64_t)j0 + (int64_t)n * P;  // the top after n iterations
  for (int64_t t = j0 + 1; t < last; t++) {
    const int32_t tt = (int32_t)t;
    if (++q == P) q = 0;
    // The steps before floor_lo cannot match (unless mixed, where the
    // exclusions are looked at below).
    const int32_t lo = floor_lo > tt - kRingSize ? floor_lo : tt - kRingSize;
    // A stretch in which the window begins at floor_lo: the first multiple
    // of 64 at or after it (b) stays, and each step's first candidate in
    // slot order is the oldest of its place from b when it comes before the
    // step (c2), else the oldest of its place from floor_lo when that comes
    // before b (c1): one of 2P fixed steps, when those may match.
    if (lo == floor_lo) {
      const int32_t b = (lo + 63) & ~63;
      int64_t stop = (int64_t)floor_lo + kRingSize + 1;
      if (last < stop) stop = last;
      bool fixed = true;
      for (int32_t k = 0; k < P && fixed; k++) {
        const int32_t c1 = lo + k == 0 ? P : lo + k, c2 = b + k == 0 ? P : b + k;
        fixed = (c1 >= b || c1 > j0 || in_place[c1 & (kStateSlots - 1)]) &&
                (c2 > j0 || in_place[c2 & (kStateSlots - 1)]);
      }
      if (fixed) {
        // The oldest steps of u's place from lo and from b, lo + d1 and
        // b + d2 with d1 = (u - lo) mod P and d2 = (u - b) mod P kept along:
        // at u = lo (or below b) they are u itself (or above it), which no
        // candidate can be.
        int32_t d1 = mod[tt - lo], d2 = (int32_t)((((int64_t)tt - b) % P + P) % P);
        for (int64_t u = t;; u++) {
          const int32_t uu = (int32_t)u;
          int32_t c1 = lo + d1, c2 = b + d2;
          if (c1 == 0) c1 = P;
          if (c2 == 0) c2 = P;
          const int32_t found = c2 < uu ? c2 : (c1 < uu && c1 < b ? c1 : -1);
          if (!follow(uu, q, found)) {
            v.known = uu - 1;
            return (uint64_t)((u - j0) / P);
          }
          if (u + 1 >= stop) {
            t = u;
            break;
          }
          if (++q == P) q = 0;
          if (++d1 == P) d1 = 0;
          if (++d2 == P) d2 = 0;
        }
        continue;
      }
    }
    // The first step of t's place in slot order: the candidates are
    // t - P, t - 2P, ... down to lo; slot order is step mod 64.
    int32_t found = -1;
    const int32_t b = (lo + 63) & ~63;
    // (Step 0 never matches: the next of its place stands in.)
    int32_t c1 = lo < tt ? lo + mod[tt - lo] : tt, c2 = b < tt ? b + mod[tt - b] : tt;
    if (c1 == 0) c1 = P;
    if (c2 == 0) c2 = P;
    int32_t best = -1, best_key = 64;
    if (c1 < tt && c1 < b) {
      best = c1;
      best_key = c1 - b + 64;
    }
    if (c2 < tt && c2 - b < best_key) best = c2;
    // The simple answer holds when that step may match (one that may not
    // could only come after it in slot order).
    const bool plain = best > 0 && (best > j0 || in_place[best & (kStateSlots - 1)]);
    if (best >= 0 && !plain) {
      // An excluded step: the scan's own order.
      best = -1;
      const int32_t oldest = tt - kRingSize;
      for (int32_t slot = 0; slot < kRingSize && best < 0; slot++) {
        const int32_t st = oldest + ((slot - oldest) & (kRingSize - 1));
        if (st < lo || st == 0 || ((tt - st) % P) != 0) continue;
        if (st <= j0 && !in_place[st & (kStateSlots - 1)]) continue;
        best = st;
      }
    }
    found = best;
    if (!follow(tt, q, found)) {
      v.known = tt - 1;
      return (uint64_t)((t - j0) / P);
    }
  }
  v.known = (int32_t)(last - 1);
  return n;
}

// The follow is a function of the loop's length, the epoch's first step,
// j0, the floor and the window's steps from the floor (or 63 before j0) up
// to j0: whether each is in its place, and its quiet count. A slice that
// ends in a quiet wait meets the same ones every time, so the outcomes of
// recent follows are kept: the quiet counts of the steps they filled, and
// whether the step after them ends the slice.
constexpr int kFollowMemos = 4;
constexpr int kFollowMemoSteps = kStateSlots - 1;  // filled steps that do not share a slot
struct WaitFollowMemo {
  bool valid;
  bool ends;  // the step after the `len` filled ones ends the slice
  int32_t P, epoch, j0, floor_lo, lo;
  int32_t len;
  bool in_place[kRingSize];     // steps lo .. j0
  int32_t quiet[kRingSize];     // their quiet counts
  int32_t filled[kFollowMemoSteps];  // the quiet counts of steps j0 + 1 .. j0 + len
};
WaitFollowMemo g_follow_memo[kFollowMemos];
int g_follow_memo_next;

// The slots of steps j0 + 1 .. end - 1 as a follow fills them, their quiet
// counts from `filled`: place by place, the block stored as the step loop
// stores it (the same two moves, which later loads of it then meet whole).
__attribute__((noinline)) void wait_follow_fill(StateSlot *slots, bool *in_place, const WaitStep *st, int32_t P,
                                                int32_t j0, int32_t end, const int32_t *filled) {
  for (int32_t q = 0; q < P; q++) {
    for (int32_t t = j0 + (q == 0 ? P : q); t < end; t += P) {
      StateSlot &slot = slots[t & (kStateSlots - 1)];
      bridge_copy_block(slot.regs, st[q].regs);
      slot.quiet = filled[t - j0 - 1];
      slot.repeat = 0;
      in_place[t & (kStateSlots - 1)] = true;
    }
  }
}

uint64_t wait_ring_follow(BridgeRun &r, WaitRingView &v, int32_t j0, uint64_t n) {
  if (!wait_ring_view_at(r, v, j0)) return 0;
  const WaitRec &w = r.wait;
  const int32_t P = w.n;
  const int32_t floor_lo = wait_ring_floor(r, v);
  const int32_t lo = floor_lo > j0 + 1 - kRingSize ? floor_lo : j0 + 1 - kRingSize;
  const int32_t width = j0 + 1 - lo;  // at most 64
  const int64_t last = (int64_t)j0 + (int64_t)n * P;
  const auto same = [&](const WaitFollowMemo &m) {
    if (!m.valid || m.P != P || m.j0 != j0 || m.epoch != r.epoch_start || m.floor_lo != floor_lo || m.lo != lo)
      return false;
    for (int32_t k = 0; k < width; k++) {
      const int32_t t = (lo + k) & (kStateSlots - 1);
      if (m.in_place[k] != v.in_place[t] || m.quiet[k] != r.slots[t].quiet) return false;
    }
    return true;
  };
  for (WaitFollowMemo &m : g_follow_memo) {
    if (width <= 0 || !same(m)) continue;
    // Known far enough: the step that ends the slice, or every step to last.
    const int64_t end = m.ends && j0 + m.len + 1 < last ? j0 + m.len + 1 : last;
    if (end - 1 - j0 > m.len) continue;
    wait_follow_fill(r.slots, v.in_place, w.st, P, j0, (int32_t)end, m.filled);
    v.known = (int32_t)(end - 1);
    return end == last ? n : (uint64_t)((end - j0) / P);
  }
  // Not met lately: the key before the steps change the window's slots.
  WaitFollowMemo key;
  key.valid = width > 0;
  key.P = P;
  key.epoch = r.epoch_start;
  key.j0 = j0;
  key.floor_lo = floor_lo;
  key.lo = lo;
  for (int32_t k = 0; k < width; k++) {
    const int32_t t = (lo + k) & (kStateSlots - 1);
    key.in_place[k] = v.in_place[t];
    key.quiet[k] = r.slots[t].quiet;
  }
  const uint64_t got = wait_ring_follow_steps(r, v, j0, n);
  key.ends = got < n;
  key.len = v.known - j0;
  if (key.valid && key.len >= 0 && key.len <= kFollowMemoSteps) {
    for (int32_t k = 0; k < key.len; k++) key.filled[k] = r.slots[(j0 + 1 + k) & (kStateSlots - 1)].quiet;
    WaitFollowMemo &m = g_follow_memo[g_follow_memo_next];
    g_follow_memo_next = (g_follow_memo_next + 1) % kFollowMemos;
    memcpy(&m, &key, offsetof(WaitFollowMemo, filled) + sizeof(int32_t) * (size_t)key.len);
  }
  return got;
}

}  // namespace

// The end (exclusive) of the stretch of clock from the machine's clock on
// over which a catch-up only makes plain moves of the beam: along lines,
// over dot 1,024 when no HDMA channel runs there, and over line ends into
// lines without a timer IRQ, NMI, joypad read or frame start (the full
// catch-up over such a stretch leaves the beam as the steps' catch-ups one
// by one leave it). 0 when there is none. Looks at most a few lines ahead.
uint64_t wait_plain_beam_end(const Snes *s, bool hdma) {
  if (s->irq_h_enable || s->autojoy_busy || (s->irq_v_enable && s->vpos == s->vtime) ||
      (s->autojoy_enable && s->vpos == kVblankLine && s->hpos == 0))
    return 0;
  uint32_t v = s->vpos, h = s->hpos;
  uint64_t dist = 0;
  for (int lines = 0; lines < 4; lines++) {
    if (hdma && v < kVblankLine && h < 1024) return s->clock + dist + (1024 - h);
    dist += kLineMaster - h;
    if (v == kVblankLine - 1 || v + 1 >= kFrameLines || (s->irq_v_enable && v + 1u == s->vtime)) break;
    v++;
    h = 0;
  }
  return s->clock + dist;
}

namespace {

// The end (exclusive) of the stretch of clock from the machine's clock on
// over which a catch-up, while the automatic joypad read is busy, only moves
// the beam along a line of the vertical blank and counts the busy time down
// by as much: short of the line's end and of the end of the busy time (so
// its bit in HVBJOY reads 1 all along), with no timer IRQ on the line and
// the read not about to start. The full catch-up over such a stretch leaves
// the beam and the count as the steps' catch-ups one by one leave them.
// 0 when there is none.
uint64_t wait_busy_beam_end(const Snes *s) {
  if (!s->autojoy_busy || s->vpos < kVblankLine || s->hpos >= kLineMaster || s->irq_h_enable ||
      (s->irq_v_enable && s->vpos == s->vtime) || (s->autojoy_enable && s->vpos == kVblankLine && s->hpos == 0))
    return 0;
  const uint64_t line_end = s->clock + (kLineMaster - s->hpos);
  const uint64_t busy_end = s->clock + s->autojoy_busy;
  return busy_end < line_end ? busy_end : line_end;
}

// The clock after whole iterations of the recorded loop from m0 (its first
// step's top), step by step as the steps charge it, with the refresh: the
// most iterations (at most n) in which every step ends before `limit` (with
// its refresh) and every step begins before the deadline (none: 0). Gives
// them, the clock after them and the refresh count there.
struct WaitTime {
  uint64_t n, now, acc;
};
// With `read_end` (not ~0) the loop's reads of HVBJOY must also come at
// tops before it: the last of them is hvbjoy_offset cycles into its
// iteration, the refresh aside.
WaitTime wait_batch_time(const WaitRec &w, uint64_t m0, uint64_t acc0, uint64_t n, uint64_t limit,
                         uint64_t deadline, uint64_t read_end = ~0ull) {
  const uint64_t M = w.sum_master;
  uint64_t m = m0, acc = acc0, done = 0;
  while (done < n && m < limit) {
    // Whole iterations inside the refresh count's stretch, below the limit
    // and ending by the deadline.
    uint64_t k = acc < kDramRefreshPeriod ? (kDramRefreshPeriod - 1 - acc) / M : 0;
    const uint64_t by_limit = (limit - 1 - m) / M;
    if (by_limit < k) k = by_limit;
    if (deadline != 0) {
      const uint64_t by_deadline = deadline > m ? (deadline - m) / M : 0;
      if (by_deadline < k) k = by_deadline;
    }
    if (read_end != ~0ull) {
      const uint64_t first_read = m + w.hvbjoy_offset;
      const uint64_t by_reads = read_end > first_read ? (read_end - 1 - first_read) / M + 1 : 0;
      if (by_reads < k) k = by_reads;
    }
    if (n - done < k) k = n - done;
    m += k * M;
    acc += k * M;
    done += k;
    if (done == n) break;
    // The next iteration step by step (the refresh falls in it, or a limit).
    uint64_t mm = m, aa = acc;
    bool whole = true;
    for (int p = 0; p < w.n && whole; p++) {
      if ((deadline != 0 && mm >= deadline) ||
          (read_end != ~0ull && w.st[p].io_reads && w.st[p].io_addr == 0x4212 && mm >= read_end)) {
        whole = false;
        break;
      }
      const uint64_t d = w.st[p].delta;
      mm += d;
      aa += d;
      if (aa >= kDramRefreshPeriod) {
        aa %= kDramRefreshPeriod;
        mm += kDramRefreshCycles;
      }
      whole = mm < limit;
    }
    if (!whole) break;
    m = mm;
    acc = aa;
    done++;
  }
  return {done, m, acc};
}

// The most whole iterations (~0: any) after which every step stays short
// of the APU's hand-over (`take` master cycles handed to it an iteration)
// and of the step cap; 0 when not even one does.
uint64_t wait_iteration_room(const WaitRec &w, const RunEnv &e, const WaitLocals &L, uint64_t take) {
  uint64_t n = ~0ull;
  if (take != 0) {
    if (apu_pending_master + 1 > e.threshold) return 0;
    const uint64_t apu_room = (e.threshold - 1 - apu_pending_master) / take;
    if (apu_room < n) n = apu_room;
  }
  if ((uint64_t)L.j + 1 >= (uint64_t)e.cap) return 0;
  const uint64_t cap_room = ((uint64_t)e.cap - 1 - (uint64_t)L.j) / (uint64_t)w.n;
  return cap_room < n ? cap_room : n;
}

// The counts of `n` whole iterations moved over at once, their steps and
// the APU's time; the watchdog looked at when they pass a multiple of 4,096
// steps. (The previous step, the expected PC, the bus and the open bus are
// the iteration's last step's, as they were.)
void wait_add_iterations(BridgeRun &r, WaitLocals &L, uint64_t n, uint64_t take) {
  const WaitRec &w = r.wait;
  const uint64_t steps = n * w.n;
  interp_step_total += steps;
  g_wait_replayed += steps;
  g_cpu.cpu_cycles += n * w.sum_cpu;
  apu_pending_master += n * take;
  other_read_count += n * w.sum_other;
  volatile_read_count += n * w.sum_volatile;
  volatile_read_count_unlisted += n * w.sum_volatile;
  io_touch_count += n * 256ull * w.sum_io;
  const long total0 = L.total;
  L.total += (long)steps;
  L.j += (int32_t)steps;
  if ((total0 >> 12) != (L.total >> 12)) {
    r.j = L.j;
    r.total = L.total;
    bridge_watchdog_look(r);
  }
}

// Whole iterations of the recorded loop in one move, from the top of its
// first step (done) to the top of the first step again, when nothing can
// differ from the steps one by one: the loop reads a volatile address in
// every iteration (so the state ring's epochs end in every iteration and no
// scan can match: the epoch after the move starts anew) or its scans are
// followed, its only edge is the one into its first step, and every step
// ends inside the stretch where the beam takes plain moves (no timer IRQ,
// no line event; the refresh falls where it falls), begins before the
// deadline, and stays short of the APU's hand-over and of the step cap.
// A loop that reads HVBJOY reads it at tops before its bits next change
// (dot 1,024 or the line's end): past them the beam moves on plainly, and
// the iteration whose read would give the other byte is left to the replay,
// which takes the loop's other course there.
// `settled`: the iteration before was this course's, whole, and changed
// nothing in the volatile-read cache, so its notes change nothing; else,
// for a loop whose notes are stable (a second iteration's change nothing
// after a first one's) and whose step before is this course's last, the
// first iteration is made step by step as far as its time, the beam, the
// APU's time, its notes and the restarts of the step counter go (with the
// APU's hand-over where a restart makes one), the rest in one move.
// False when no whole iteration fits.
template <bool kCov>
bool wait_batch(BridgeRun &r, const RunEnv &e, WaitLocals &L, WaitRingView &view, bool settled) {
  const WaitRec &w = r.wait;
  // (A beam register's read moves a latch or a flip-flop: not batched.)
  if (kCov || !w.one_edge || L.total < kEntryPathSize || w.reads_beam) return false;
  if (!settled && (!w.notes_stable || w.sum_volatile == 0)) return false;
  CpuState *const cpu = &g_cpu;
  Snes *const s = e.s;
  // (A coprocessor catches up at every step: its moves are not batched.)
  if (s->cart.coproc) return false;
  const uint64_t m0 = cpu->master_cycles;
  if (m0 == 0 || g_dram_refresh_ref != m0 || s->clock != m0 || g_dram_refresh_acc >= kDramRefreshPeriod) return false;
  const uint64_t M = w.sum_master;
  // (One refresh at most per step and per iteration.)
  if (M == 0 || M >= kDramRefreshPeriod - kDramRefreshCycles) return false;
  const WaitStep &last = w.st[w.n - 1];
  const WaitStep &first = w.st[0];
  // (The step before is this course's last, whose edge into the first step
  // the move counts.)
  if (!settled && (L.prev_pc != last.pc || L.prev_op != last.op || L.expected_pc != last.expected)) return false;
  const uint64_t window = snes_step_window_end(s);
  bool hdma = false;
  if (!s->hdma_off)
    for (const DmaChannel &ch : s->dma.channels) hdma |= ch.hdma_enabled != 0;
  uint64_t limit = wait_plain_beam_end(s, hdma);
  // (While the automatic joypad read is busy, the stretch of the line in
  // which it stays busy; the full catch-up then moves the beam.)
  if (limit == 0) limit = wait_busy_beam_end(s);
  // HVBJOY's bits stay up to dot 1,024 or the line's end, whichever comes
  // first (the stretch ends with the busy time, the vertical blank's
  // lines and the frame).
  uint64_t read_end = ~0ull;
  if (w.reads_hvbjoy) {
    if (s->in_vblank != (s->vpos >= kVblankLine)) return false;
    read_end = m0 + (s->hpos < 1024 ? 1024u - s->hpos : kLineMaster - s->hpos);
  }
  if (limit <= m0) return false;
  if (bridge_deadline != 0 && bridge_deadline <= m0) return false;
  // Every read gives its byte now, and so at every step of the move.
  for (int k = 0; k < w.n; k++)
    if (w.st[k].io_reads && wait_io_peek(s, w.st[k].io_addr, w.st[k].io_value) != w.st[k].io_value) return false;
  const uint64_t take = M & e.take_mask;
  uint64_t n = wait_iteration_room(w, e, L, take);
  if (n == 0) return false;
  const uint64_t P = w.n;
  WaitTime t = wait_batch_time(w, m0, g_dram_refresh_acc, n, limit, bridge_deadline, read_end);
  n = t.n;
  if (n == 0) return false;
  // Without a volatile read the epoch goes on, and the quiescent detector's
  // scans must be followed: the iterations stop before the step whose scan
  // ends the slice (the loop then takes that exit itself).
  if (w.sum_volatile == 0) {
    n = wait_ring_follow(r, view, L.j, n);
    if (n == 0) return false;
    if (n != t.n) t = wait_batch_time(w, m0, g_dram_refresh_acc, n, limit, bridge_deadline, read_end);
  }
  // The edge into the first step, on its record among the last few.
  const uint8_t kind = edge_kind_for(last.op);
  if (!bridge_edge_hint_hit(last.pc & 0xFFFFFF, first.pc & 0xFFFFFF, kind)) return false;
  BridgeEdge &edge = g_bridge_edges[g_bridge_edge_hint[bridge_edge_hint_slot(last.pc & 0xFFFFFF, first.pc & 0xFFFFFF, kind)] %
                                    kEdgeRingSize];
  edge.count += (uint32_t)(n - 1);
  wait_head_batched_note(w.head, n * P);
  g_fast_path_counts.wait_batched += n * P;
  if (!settled) {
    // The first iteration step by step as far as its notes reach: each
    // step's time with the refresh, the beam's move, the APU's time, its
    // notes and the restart of the step counter after a change in the
    // cache, with the APU's hand-over there when the restart makes one (no
    // hand-over of the APU's own comes in the move: see
    // wait_iteration_room). The step counter then counts from the step after
    // the last restart; the iteration's APU time is in the move's below.
    int32_t restart = -1;
    for (int k = 0; k < w.n; k++) {
      const WaitStep &st = w.st[k];
      for (int q = 0; q < st.note_count; q++) bridge_cache_note(st.note_addr[q], st.note_value[q]);
      const uint64_t at = dram_refresh_account_at(cpu->master_cycles + st.delta);
      cpu->master_cycles = at;
      cpu->bus_clock = at;
      snes_catch_up_step(s, at);
      apu_pending_master += st.delta & e.take_mask;
      const uint64_t counts = interp_write_count + volatile_change_count;
      if (counts != r.count_snap) {
        r.count_snap = counts;
        if (apu_pending_master >= e.restart_min) loop_apu_catch_up_inline(cpu, e);
        restart = k;
      }
    }
    apu_pending_master -= take;
    if (restart >= 0) L.j = -restart;
    g_fast_path_counts.wait_course_batched += n * P;
  }
  const uint64_t now = t.now;
  g_dram_refresh_acc = t.acc;
  g_dram_refresh_ref = now;
  cpu->master_cycles = now;
  cpu->bus_clock = now;
  if (now < window)
    snes_catch_up_in_window(s, now);
  else
    snes_catch_up(s, now);
  L.refreshed_at = now;
  wait_add_iterations(r, L, n, take);
  // What the last step leaves: the bus, the open bus, its transfers, and
  // CpuState as the iteration's last read synchronised it.
  wait_bus_as_left(s, cpu, last);
  interp_current_pc = last.pc;
  L.prev_pc = last.pc;
  L.prev_op = last.op;
  L.expected_pc = last.expected;
  if (!settled)
    for (int k = w.n - 1; k >= 0; k--)
      if (w.st[k].io_reads) {
        InterpCpu c;
        memcpy(reg_block(c), w.st[k].regs, kRegBlockSize);
        bridge_write_back(c, cpu);
        break;
      }
  return true;
}

// Whether the beam's move by `dm` master cycles from where it stands takes
// only the plain steps a catch-up makes between events: along the line, over
// dot 1,024 when no HDMA channel runs there, over a line's end into a line
// without a timer IRQ, NMI, joypad read or frame start. (The timer IRQ on a
// dot and a joypad read counting down the caller leaves out.)
inline bool wait_beam_move_plain(const Snes *s, uint64_t dm, bool hdma) {
  const uint32_t h = s->hpos, v = s->vpos;
  if (dm >= kLineMaster - 1024 || (s->irq_v_enable && v == s->vtime) ||
      (s->autojoy_enable && v == kVblankLine && h == 0))
    return false;
  const uint32_t to = h + (uint32_t)dm;
  if (hdma && v < kVblankLine && h < 1024 && to >= 1024) return false;
  if (to >= kLineMaster && (v == kVblankLine - 1 || v + 1 >= kFrameLines || (s->irq_v_enable && v + 1u == s->vtime)))
    return false;
  return true;
}

// Whether a settled replay of a beam loop may take the short ways (see
// wait_beam_jump and wait_beam_lean): the iteration latches
// the counters at its first step and nowhere else, and its other register
// reads are of OPVCT ($213D), so every iteration leaves the PPU as the last
// one's latch and reads leave it, and all of them read the same bytes while
// the beam stays on one line; no coprocessor catches up step by step; one
// refresh at most per iteration; every step's move of the beam, with a
// refresh, short enough for a plain move.
__attribute__((noinline)) bool wait_beam_jump_fits(const WaitRec &w) {
  if (!w.st[0].io_reads || w.st[0].io_addr != 0x2137) return false;
  for (int k = 1; k < w.n; k++)
    if (w.st[k].io_reads && w.st[k].io_addr != 0x213D) return false;
  const uint64_t M = w.sum_master;
  if (M == 0 || M >= kDramRefreshPeriod - kDramRefreshCycles) return false;
  for (int k = 0; k < w.n; k++)
    if (w.st[k].delta + kDramRefreshCycles >= kLineMaster - 1024) return false;
  return true;
}

// Whole iterations of a settled beam loop (wait_beam_jump_fits; the replay
// at the top of the first step, at least two whole iterations made in the
// pass, the iteration's notes changing nothing in the cache) moved over at
// once, as many as end inside the beam's stretch along the line (short of
// dot 1,024 in the visible lines, else of the line's end: the latched line
// stays, and every step's move is the plain one), begin before the deadline
// and stay short of the APU's hand-over and the step cap. The last of them
// makes its latch and reads at its own clock; the rest adds up. Gives the
// iterations moved over (0: none); `*retry` is the clock before which no
// further move can be made.
__attribute__((noinline)) uint64_t wait_beam_jump(BridgeRun &r, const RunEnv &e, WaitLocals &L, BridgeEdge &edge,
                                                  uint64_t *retry) {
  const WaitRec &w = r.wait;
  CpuState *const cpu = &g_cpu;
  Snes *const s = e.s;
  const uint64_t m0 = cpu->master_cycles;
  *retry = ~0ull;
  if (g_dram_refresh_ref != m0 || s->clock != m0 || g_dram_refresh_acc >= kDramRefreshPeriod) return 0;
  if ((s->irq_v_enable && s->vpos == s->vtime) || (s->autojoy_enable && s->vpos == kVblankLine)) return 0;
  // The reads give the recorded bytes while the counters latch the line the
  // last iteration latched (its reads gave them).
  if (s->ppu.v_latch != s->vpos) return 0;
  const uint32_t limit_h = (s->vpos < kVblankLine && s->hpos < 1024) ? 1024u : kLineMaster;
  if (s->hpos >= limit_h) return 0;
  const uint64_t limit = m0 + (limit_h - s->hpos);
  *retry = limit;
  if (bridge_deadline != 0 && bridge_deadline <= m0) return 0;
  const uint64_t take = w.sum_master & e.take_mask;
  uint64_t n = wait_iteration_room(w, e, L, take);
  if (n == 0) return 0;
  const WaitTime t = wait_batch_time(w, m0, g_dram_refresh_acc, n, limit, bridge_deadline);
  n = t.n;
  if (n < 2) return 0;
  // The last iteration's latch, at the top of its first step, and its reads.
  const WaitTime t1 = wait_batch_time(w, m0, g_dram_refresh_acc, n - 1, limit, bridge_deadline);
  s->hpos = (uint16_t)(s->hpos + (t1.now - s->clock));
  s->clock = t1.now;
  for (int k = 0; k < w.n; k++)
    if (w.st[k].io_reads) ppu_read(&s->ppu, (uint8_t)w.st[k].io_addr);
  const uint64_t now = t.now;
  s->hpos = (uint16_t)(s->hpos + (now - s->clock));
  s->in_vblank = s->vpos >= kVblankLine;
  s->clock = now;
  g_dram_refresh_acc = t.acc;
  g_dram_refresh_ref = now;
  cpu->master_cycles = now;
  cpu->bus_clock = now;
  edge.count += (uint32_t)n;
  edge.last_frame = frame_counter;
  wait_add_iterations(r, L, n, take);
  return n;
}

// The settled replay of a beam loop whose notes change the volatile-read
// cache in every iteration (so that the step counter restarts, with the
// APU's hand-over, where they do), from the top of the iteration's first
// step: the steps one by one with their time, refresh, plain move of the
// beam along the line, counts and restarts, but with their reads' bytes
// known while the latched line stays (wait_beam_jump_fits) and their effects
// on the PPU made once at the end, as the last latch and the reads after it
// leave them. Stops at the top of the first step that could differ: one that
// would end past the beam's stretch, reach the deadline, the APU's hand-over
// or the step cap.
struct WaitLean {
  uint64_t steps;
  int p;           // the step it stopped at
  int iterations;  // whole ones made
  int last_io;     // the last step made that read a register (-1: none)
};
__attribute__((noinline)) WaitLean wait_beam_lean(BridgeRun &r, const RunEnv &e, WaitLocals &L, BridgeEdge &edge,
                                                  const uint8_t *note_changes) {
  const WaitRec &w = r.wait;
  CpuState *const cpu = &g_cpu;
  Snes *const s = e.s;
  WaitLean out{0, 0, 0, -1};
  const uint64_t m0 = cpu->master_cycles;
  if (g_dram_refresh_ref != m0 || s->clock != m0) return out;
  if ((s->irq_v_enable && s->vpos == s->vtime) || (s->autojoy_enable && s->vpos == kVblankLine)) return out;
  if (s->ppu.v_latch != s->vpos) return out;
  const uint32_t limit_h = (s->vpos < kVblankLine && s->hpos < 1024) ? 1024u : kLineMaster;
  if (s->hpos >= limit_h) return out;
  const uint64_t limit = m0 + (limit_h - s->hpos);
  uint16_t latch_h = 0;
  int reads_after = 0;
  int p = 0;
  for (;;) {
    const WaitStep &st = w.st[p];
    const uint64_t m = cpu->master_cycles;
    if (bridge_deadline != 0 && m >= bridge_deadline) break;
    if ((int64_t)L.j + 1 >= (int64_t)e.cap) break;
    const uint64_t take = st.delta & e.take_mask;
    if (apu_pending_master + take >= e.threshold) break;
    if (m + st.delta + kDramRefreshCycles >= limit) break;
    if (p == 0) {
      edge.count++;
      latch_h = s->hpos;
      reads_after = 0;
    } else if (st.io_reads) {
      reads_after++;
    }
    if (st.io_reads) {
      io_touch_count += 256;
      out.last_io = p;
    }
    other_read_count += st.other_reads;
    volatile_read_count += st.volatile_reads;
    volatile_read_count_unlisted += st.volatile_reads;
    volatile_change_count += note_changes[p];
    interp_step_total++;
    g_wait_replayed++;
    out.steps++;
    cpu->cpu_cycles += st.cc;
    const uint64_t now = dram_refresh_account_at(m + st.delta);
    cpu->master_cycles = now;
    cpu->bus_clock = now;
    s->hpos = (uint16_t)(s->hpos + (now - s->clock));
    s->clock = now;
    wait_step_end(r, e, L, cpu, st, take);
    p = p + 1 == w.n ? 0 : p + 1;
    if (p == 0) out.iterations++;
  }
  if (out.steps != 0) {
    // The last latch, at the beam of its step's top, and the reads after it.
    const uint16_t h = s->hpos;
    s->hpos = latch_h;
    ppu_read(&s->ppu, 0x37);
    s->hpos = h;
    for (int k = 0; k < reads_after; k++) ppu_read(&s->ppu, 0x3D);
    edge.last_frame = frame_counter;
  }
  out.p = p;
  return out;
}

// The replay of a loop on the latched beam counter ($2137, $213C, $213D) in
// one lean pass, from the top of its first step (done), step by step with
// each step's own moves of the clock, the refresh, the beam, the
// coprocessor, the APU's time, the latch and flip-flops (by the registers'
// own reads) and the volatile-read cache, as long as every read gives the
// byte it gave, and the rest added up: the counts, the edge into the first
// step, the steps. What it leaves out of a replayed step: the state ring,
// whose epochs end at every volatile read the loop makes each iteration
// (no scan can match within less than an iteration of distinct PCs, as for
// wait_batch), and the lazy synchronisation, whose last write of CpuState
// is made once at the end. It stops at the top of the first step that
// would differ: a read that gives another byte, a beam move over an event,
// the APU's hand-over, the deadline, the step cap; the replay goes on from
// there (`*p`). False when no step was made.
template <bool kCov>
bool wait_beam_batch(BridgeRun &r, const RunEnv &e, WaitLocals &L, int *p_at) {
  WaitRec &w = r.wait;
  if (kCov || !e.w->beam_batch || !w.one_edge || L.total < kEntryPathSize || w.sum_volatile == 0 || *p_at != 0)
    return false;
  CpuState *const cpu = &g_cpu;
  Snes *const s = e.s;
  const int n = w.n;
  const bool masked = w.st[0].regs[offsetof(InterpCpu, flag_i) - kRegBlockOffset] != 0;
  // (A coprocessor's interrupt request is seen only at a step's top: with
  // the CPU's IRQ open the loop steps.)
  if ((!masked && (s->irq_flag || s->cart.coproc)) || s->irq_h_enable || s->autojoy_busy) return false;
  const uint64_t m0 = cpu->master_cycles;
  if (g_dram_refresh_ref == 0 || g_dram_refresh_ref != m0 || s->clock != m0) return false;
  for (int k = 0; k < n; k++)
    if (w.st[k].io_reads && !wait_beam_reg(w.st[k].io_addr) && w.st[k].io_addr != 0x4212) return false;
  bool hdma = false;
  if (!s->hdma_off)
    for (const DmaChannel &ch : s->dma.channels) hdma |= ch.hdma_enabled != 0;
  // The edge into the first step, on its record among the last few.
  const WaitStep &last = w.st[n - 1];
  const uint32_t edge_from = last.pc & 0xFFFFFF, edge_to = w.st[0].pc & 0xFFFFFF;
  const uint8_t kind = edge_kind_for(last.op);
  const uint64_t hint = g_bridge_edge_hint[bridge_edge_hint_slot(edge_from, edge_to, kind)];
  if (hint >= g_bridge_edge_count || g_bridge_edge_count - hint > 8) return false;
  BridgeEdge &edge = g_bridge_edges[hint % kEdgeRingSize];
  if (edge.to != edge_to || edge.from != edge_from || edge.kind != kind) return false;
  int p = 0;
  uint64_t steps = 0;
  int synced = -1;  // the last step whose read synchronised CpuState
  // The volatile-read cache: a whole iteration's notes leave every entry
  // they reach as the iteration's last note to it puts it, whatever it
  // held, and nothing else touches the cache meanwhile. From the second
  // iteration on each iteration thus begins with the same entries and each
  // step changes as many as it did there (note_changes): from the third on
  // the notes are left out and the changes counted.
  int iterations = 0;  // made whole in this pass
  uint8_t note_changes[kWaitSteps];
  // A coprocessor that only moves its clock when run is run once, at the
  // end: the same as a run at every step.
  const bool chip_clock_only = s->cart.coproc && cart_catch_up_clock_only(&s->cart);
  // Whole iterations moved over at once, once the pass has settled (from
  // the top of the third iteration on), when the iteration's notes change
  // nothing in the cache; else the lean pass.
  // (The next try comes with the whole iteration `jump_try`; -1: none.)
  int jump_try = !s->cart.coproc || chip_clock_only ? 2 : -1;
  bool lean = false;  // the iteration's notes change the cache: the lean pass, not the move
  for (;;) {
    const WaitStep &st = w.st[p];
    const uint64_t m = cpu->master_cycles;
    if (steps != 0 && ((bridge_deadline != 0 && m >= bridge_deadline) || (!masked && s->irq_flag))) break;
    if ((int64_t)L.j + 1 >= (int64_t)e.cap) break;
    if (st.io_reads && wait_io_peek(s, st.io_addr, st.io_value) != st.io_value) break;
    const uint64_t take = st.delta & e.take_mask;
    if (apu_pending_master + take >= e.threshold) break;
    // The step's time with the refresh (put back if the beam's move is not
    // a plain one).
    const uint64_t acc0 = g_dram_refresh_acc, ref0 = g_dram_refresh_ref;
    const uint64_t now = dram_refresh_account_at(m + st.delta);
    if (!wait_beam_move_plain(s, now - m, hdma)) {
      g_dram_refresh_acc = acc0;
      g_dram_refresh_ref = ref0;
      cpu->master_cycles = m;
      break;
    }
    // The step.
    if (p == 0) {
      edge.count++;
      edge.last_frame = frame_counter;
    }
    if (st.io_reads) {
      synced = p;
      io_touch_count += 256;
      if (wait_beam_reg(st.io_addr)) {
        if (st.io_addr == 0x2137) snes_catch_up(s, m);
        ppu_read(&s->ppu, (uint8_t)st.io_addr);
      }
    }
    other_read_count += st.other_reads;
    volatile_read_count += st.volatile_reads;
    volatile_read_count_unlisted += st.volatile_reads;
    if (iterations >= 2) {
      volatile_change_count += note_changes[p];
    } else {
      const uint64_t changes0 = volatile_change_count;
      for (int k = 0; k < st.note_count; k++) bridge_cache_note(st.note_addr[k], st.note_value[k]);
      note_changes[p] = (uint8_t)(volatile_change_count - changes0);
    }
    interp_step_total++;
    g_wait_replayed++;
    steps++;
    cpu->cpu_cycles += st.cc;
    cpu->master_cycles = now;
    cpu->bus_clock = now;
    // The beam's catch-up: no timer IRQ, joypad read or event is due in the
    // move (see above), so along the line it only moves the dot.
    {
      const uint32_t h = s->hpos;
      const uint64_t dm = now - s->clock;
      const uint32_t limit = (s->vpos < kVblankLine && h < 1024) ? 1024u : kLineMaster;
      if (now > s->clock && h + dm < limit) {
        s->hpos = (uint16_t)(h + dm);
        s->in_vblank = s->vpos >= kVblankLine;
        s->clock = now;
      } else {
        snes_catch_up_step(s, now);
      }
    }
    // (The SA-1's catch-up asks whether the step left the CPU on the ROM
    // bus: the step's last access, as the replay step by step sets it.)
    if (s->cart.coproc && !chip_clock_only) {
      s->cart.last_bus_address = st.last_bus;
      cart_catch_up(&s->cart, now);
    }
    wait_step_end(r, e, L, cpu, st, take);
    p = p + 1 == n ? 0 : p + 1;
    if (p == 0 && __builtin_expect(++iterations == jump_try, 0)) {
      jump_try = -1;
      if (iterations == 2) {
        lean = false;
        for (int k = 0; k < n; k++) lean |= note_changes[k] != 0;
      }
      if (iterations > 2 || wait_beam_jump_fits(w)) {
        if (lean) {
          const WaitLean done = wait_beam_lean(r, e, L, edge, note_changes);
          steps += done.steps;
          iterations += done.iterations;
          p = done.p;
          if (done.last_io >= 0) synced = done.last_io;
          // Again after the next whole iteration (past the stretch's end).
          if (done.steps != 0) jump_try = iterations + (p == 0 ? 1 : 2);
        } else {
          uint64_t retry;
          const uint64_t k = wait_beam_jump(r, e, L, edge, &retry);
          steps += k * (uint64_t)n;
          iterations += (int)k;
          // Again once the clock passes the end of the stretch.
          if (retry != ~0ull && w.sum_master != 0)
            jump_try = iterations + (int)((retry - cpu->master_cycles) / w.sum_master) + 1;
        }
      }
    }
  }
  if (steps == 0) return false;
  // Stopped inside an iteration whose notes were left out: the entries as
  // its steps so far leave them (their changes are counted).
  if (iterations >= 2 && p != 0) {
    const uint64_t changes = volatile_change_count;
    for (int q = 0; q < p; q++)
      for (int k = 0; k < w.st[q].note_count; k++) bridge_cache_note(w.st[q].note_addr[k], w.st[q].note_value[k]);
    volatile_change_count = changes;
  }
  wait_head_batched_note(w.head, steps);
  g_fast_path_counts.beam_batched += steps;
  // What the last step made stays: the bus, the open bus, the counts of
  // its transfers; CpuState as the last read synchronised it.
  const WaitStep &done = w.st[p == 0 ? n - 1 : p - 1];
  wait_bus_as_left(s, cpu, done);
  interp_current_pc = done.pc;
  if (chip_clock_only) cart_catch_up(&s->cart, cpu->master_cycles);
  if (synced >= 0) {
    InterpCpu k;
    memcpy(reg_block(k), w.st[synced].regs, kRegBlockSize);
    bridge_write_back(k, cpu);
  }
  g_bridge_live.regs = nullptr;
  memcpy(reg_block(r.core), w.st[p].regs, kRegBlockSize);
  g_bridge_window.s = s;
  L.refreshed_at = cpu->master_cycles;
  L.pc24 = w.st[p].pc;
  *p_at = p;
  return true;
}

// At step p of the replay, whose I/O read gives another byte than the
// record's: the loop's other course is taken when its steps up to p are the
// record's, its read at p gives the byte it gave and nothing was written
// since it was made (its plain reads give their bytes); the records change
// places. Else the record is kept as the other course (the loop steps on and
// records the course it takes now). Only loops that read HVBJOY keep one.
// True when the other course was taken.
bool wait_take_other_course(BridgeRun &r, int p) {
  WaitRec &w = r.wait, &a = r.wait_alt;
  // (Only HVBJOY's bits come back along the line: the other reads' bytes
  // move on, and their loops keep no other course.)
  if (!w.reads_hvbjoy) return false;
  const WaitStep &st = w.st[p];
  bool fits = a.phase == kWaitReady && a.head == w.head && a.writes == w.writes &&
              a.writes == interp_write_count && a.n > p && a.st[p].io_reads && a.st[p].io_addr == st.io_addr &&
              wait_io_peek(g_snes, st.io_addr, a.st[p].io_value) == a.st[p].io_value;
  for (int k = 0; k <= p && fits; k++) fits = a.st[k].pc == w.st[k].pc && bridge_same_block(a.st[k].regs, w.st[k].regs);
  if (!fits) {
    if (w.writes == interp_write_count) {
      const uint32_t cold_head = a.cold_head;
      const uint8_t cold_left = a.cold_left;
      memcpy(&a, &w, offsetof(WaitRec, st) + sizeof(WaitStep) * (size_t)w.n);
      a.cold_head = cold_head;
      a.cold_left = cold_left;
    }
    return false;
  }
  // (The loop-start cooling belongs to the loop, not to a course.)
  const uint32_t cold_head = w.cold_head;
  const uint8_t cold_left = w.cold_left;
  static WaitRec tmp;
  const size_t wn = offsetof(WaitRec, st) + sizeof(WaitStep) * (size_t)w.n;
  const size_t an = offsetof(WaitRec, st) + sizeof(WaitStep) * (size_t)a.n;
  memcpy(&tmp, &w, wn);
  memcpy(&w, &a, an);
  memcpy(&a, &tmp, wn);
  w.cold_head = cold_head;
  w.cold_left = cold_left;
  g_fast_path_counts.wait_other_course++;
  return true;
}

}  // namespace

// The replay of the recorded iteration from its first step, whose top the
// loop has done. AtFetch: the loop goes on with the fetch of the step at
// L.pc24 (its top done); AtTop: with the top of that step; Exit: the run
// ends with L.result.
template <bool kCov>
__attribute__((noinline)) WaitOutcome wait_replay(BridgeRun &r, const RunEnv &e, WaitLocals &L) {
  WaitRec &w = r.wait;
  InterpCpu &c = r.core;
  CpuState *const cpu = &g_cpu;
  Snes *const s = e.s;
  int n = w.n;
  bool flag_reads = wait_flag_reads(w);  // reads of a coprocessor's memory (core/bridge_wait_flag.cpp)
  if (s != g_snes || hdma_touches_wram_port(s) ||
      (bridge_deadline == 0 && e.w->vblank_ff_on))
    return WaitOutcome::AtFetch;
  bridge_window_close();
  if (!kCov && w.reads_beam) {
    if (const uint64_t crossed = wait_beam_cross(r, e, L)) {
      wait_head_batched_note(w.head, crossed);
      g_fast_path_counts.beam_batched += crossed;
      return WaitOutcome::AtTop;
    }
  }
  int p = 0;
  // Whole iterations may go in one move once one has been replayed step by
  // step without a change in the volatile-read cache (its entries then stay
  // as they are): see wait_batch.
  bool settled = false;
  bool mixed = false;  // the iteration so far took both courses: not a settled one
  WaitRingView view;
  uint64_t changes_at = volatile_change_count;
  long total_at = L.total;
  // The top of a replayed step at `pc24` with the registers recorded for
  // step `k`: a raised IRQ line or the deadline hands the step back to the
  // loop (AtTop), and the state ring may end the run (Exit). False: go on.
  const auto step_top = [&](int k, uint32_t pc24, WaitOutcome &outcome) {
    StateSlot &slot = r.slots[L.j & (kStateSlots - 1)];
    bridge_copy_block(slot.regs, w.st[k].regs);
    g_bridge_live.regs = slot.regs;
    if ((L.j != 0 && !c.flag_i && (s->irq_flag || (s->cart.coproc && cart_irq_pending(&s->cart)))) ||
        (bridge_deadline != 0 && cpu->master_cycles >= bridge_deadline)) {
      outcome = WaitOutcome::AtTop;
      return true;
    }
    cpu->bus_clock = cpu->master_cycles;
    r.j = L.j;
    if (bridge_state_ring<true>(r, pc24, L.j, slot) == DetectorOutcome::Exit) {
      L.result = r.ring_result;
      outcome = WaitOutcome::Exit;
      return true;
    }
    return false;
  };
  bool batched = false;  // the loop's first step again, after a batch of whole iterations
  // The flag wait's move from the top of the loop's first step.
  const auto flag_move = [&](int *at) {
    struct Follow { BridgeRun *r; WaitRingView *v; int32_t j0; } follow{&r, &view, L.j};
    const WaitFollowFn follow_fn = [](void *f, uint64_t k) {
      return wait_ring_follow(*((Follow *)f)->r, *((Follow *)f)->v, ((Follow *)f)->j0, k);
    };
    return w.st[0].flag_read && wait_flag_move(r, e, L, follow_fn, &follow, at);
  };
  for (;;) {
    if (p == 0) {
      settled = batched || (!mixed && L.total != total_at && volatile_change_count == changes_at);
      batched = false;
      mixed = false;
      changes_at = volatile_change_count;
      total_at = L.total;
      // A read of the first step that gives another byte: the loop's other
      // course from its top, whole (the iteration is that course's alone).
      if (!w.reads_beam && w.st[0].io_reads && wait_io_peek(s, w.st[0].io_addr, w.st[0].io_value) != w.st[0].io_value) {
        if (!wait_take_other_course(r, 0)) {
          L.pc24 = w.st[0].pc;
          return WaitOutcome::AtFetch;
        }
        n = w.n;
        flag_reads = wait_flag_reads(w);
        view = WaitRingView{};
        settled = false;
      }
      // (The lean pass of a beam loop makes every note in the cache as the
      // step would: it needs no settled iteration.)
      int at = 0;
      if (w.reads_beam ? wait_beam_batch<kCov>(r, e, L, &at)
                       : ((!kCov && flag_reads && flag_move(&at)) || wait_batch<kCov>(r, e, L, view, settled))) {
        // The top of the step after the batch (the loop's first again after
        // whole iterations).
        p = at;
        WaitOutcome outcome;
        if (step_top(p, L.pc24, outcome)) return outcome;
        total_at = L.total;
        if (!w.reads_beam) {
          batched = true;
          continue;
        }
      }
    }
    // A read of a coprocessor's memory is made here with its effects (the
    // stepping makes it again, alike, when it gives another byte).
    if (flag_reads && w.st[p].flag_read && !wait_flag_read(w.st[p])) {
      L.pc24 = w.st[p].pc;
      return WaitOutcome::AtFetch;
    }
    // The step's I/O read must give the byte it gave; else the loop's other
    // course may, from this step on (its steps up to here the same).
    if (w.st[p].io_reads && wait_io_peek(s, w.st[p].io_addr, w.st[p].io_value) != w.st[p].io_value) {
      if (!wait_take_other_course(r, p)) {
        L.pc24 = w.st[p].pc;
        return WaitOutcome::AtFetch;
      }
      n = w.n;
      flag_reads = wait_flag_reads(w);
      view = WaitRingView{};
      mixed = true;
    }
    const WaitStep &st = w.st[p];
    const uint32_t pc24 = st.pc;
    const uint8_t op = st.op;
    // The entry path and the edge
    if (__builtin_expect(L.total < kEntryPathSize, 0)) r.path[r.path_len++] = {pc24, op};
    if (pc24 != L.expected_pc && L.total > 0) {
      uint16_t sreg;
      memcpy(&sreg, st.regs + (offsetof(InterpCpu, s) - kRegBlockOffset), 2);
      bridge_edge_record(L.prev_pc, pc24, edge_kind_for(L.prev_op), op, sreg);
    }
    // The step's accesses
    interp_current_pc = pc24;
    if (st.io_reads) {
      bridge_sync_live();
      io_touch_count += 256;
      // The beam registers' own effects, at the clock of the step's top as
      // the read sees it: $2137 latches the beam caught up to it.
      if (wait_beam_reg(st.io_addr)) {
        if (st.io_addr == 0x2137) snes_catch_up(s, cpu->master_cycles);
        ppu_read(&s->ppu, (uint8_t)st.io_addr);
      }
    }
    other_read_count += st.other_reads;
    volatile_read_count += st.volatile_reads;
    volatile_read_count_unlisted += st.volatile_reads;
    for (int k = 0; k < st.note_count; k++) bridge_cache_note(st.note_addr[k], st.note_value[k]);
    wait_bus_as_left(s, cpu, st);
    const int next = p + 1 == n ? 0 : p + 1;
    bridge_copy_block(reg_block(c), w.st[next].regs);
    // Coverage
    if constexpr (kCov) {
      const uint8_t mx = (uint8_t)(st.regs[offsetof(InterpCpu, flag_x) - kRegBlockOffset] +
                                   2 * st.regs[offsetof(InterpCpu, flag_m) - kRegBlockOffset]);
      bridge_coverage_step(pc24, mx, st.regs[offsetof(InterpCpu, flag_e) - kRegBlockOffset], st.cc);
    }
    // Time, the full way
    interp_step_total++;
    g_wait_replayed++;
    cpu->cpu_cycles += st.cc;
    uint64_t now = dram_refresh_account_at(cpu->master_cycles + st.delta);
    cpu->master_cycles = now;
    cpu->bus_clock = now;
    snes_catch_up_step(s, now);
    if (s->cart.coproc) cart_catch_up(&s->cart, now);
    g_bridge_window.s = s;
    L.refreshed_at = now;
    // APU
    uint64_t pending = apu_pending_master + (st.delta & e.take_mask);
    apu_pending_master = pending;
    if (pending >= e.threshold) {
      loop_apu_catch_up(cpu, e);
      pending = apu_pending_master;
    }
    // Restart of the step counter
    wait_restart_step_counter(r, e, L, cpu, pending);
    L.prev_pc = pc24;
    L.prev_op = op;
    L.expected_pc = st.expected;
    // Step cap and watchdog
    L.j++;
    const uint32_t next_pc = w.st[next].pc;
    if (__builtin_expect(L.j >= e.cap, 0)) {
      r.j = L.j;
      r.total = L.total;
      r.expected_pc = L.expected_pc;
      r.prev_pc = L.prev_pc;
      r.prev_op = L.prev_op;
      L.result = bridge_step_cap_exit(r, pc24, op);
      return WaitOutcome::Exit;
    }
    if (__builtin_expect((L.total & 0xFFF) == 0, 0)) {
      r.j = L.j;
      r.total = L.total;
      bridge_watchdog_look(r);
    }
    // The top of the next step (the quiet window stays closed).
    p = next;
    L.pc24 = next_pc;
    WaitOutcome outcome;
    if (step_top(p, next_pc, outcome)) return outcome;
  }
}
template WaitOutcome wait_replay<false>(BridgeRun &r, const RunEnv &e, WaitLocals &L);
template WaitOutcome wait_replay<true>(BridgeRun &r, const RunEnv &e, WaitLocals &L);

// ---- test support ----

uint64_t interp_wait_replayed_steps() { return g_wait_replayed; }
uint64_t interp_wait_replayed_steps_at(uint32_t head) {
  for (int i = 0; i < kWaitHeads; i++)
    if (g_wait_head_steps[i] != 0 && g_wait_head_pc[i] == (head & 0xFFFFFF)) return g_wait_head_steps[i];
  return 0;
}
uint64_t interp_wait_batched_steps_at(uint32_t head) {
  for (int i = 0; i < kWaitHeads; i++)
    if (g_wait_head_batched[i] != 0 && g_wait_head_pc[i] == (head & 0xFFFFFF)) return g_wait_head_batched[i];
  return 0;
}

void bridge_wait_reset_for_tests() {
  wait_chain_forget();
  g_wait_note_log.on = false;
  memset(g_wait_head_pc, 0, sizeof g_wait_head_pc);
  memset(g_wait_head_steps, 0, sizeof g_wait_head_steps);
  memset(g_wait_head_batched, 0, sizeof g_wait_head_batched);
}

// ---- a quiet slice again ----
//
// A slice that waits in a quiet loop (no writes, no volatile reads, I/O
// reads only of RDNMI and TIMEUP) ends at the quiescent exit after a number
// of steps that follows from its first state alone: the state ring starts
// empty at every run and sees the same states in the same order. The next
// slice from the same state, the idle step of the scheduler in between,
// takes the same steps again, as long as the loop's reads give the same
// bytes (nothing was written, no interrupt request, the NMI flag down as it
// was when the slice was learnt, the beam short of the next vertical
// blank's start) and the time it takes stays short of the deadline and of
// the APU's hand-over. Such a slice is made again here without the core or
// the recorder: each step's moves as the replay makes them (the clock and
// refresh, the beam's catch-up, the edges, the counts), then the state ring
// as the learnt slice left it at the top of its last step, whose own scan
// then takes the quiescent exit as stepping takes it.

bool g_wait_chain_on = true;

namespace {

struct WaitChainMemo {
  bool valid;
  const Snes *snes;                 // the machine it ran on
  uint8_t regs[kRegBlockSize + 1];  // the first step's register block
  uint64_t writes, aot;             // the counts it holds under
  uint32_t head;                    // the loop's start (the per-loop counts)
  int32_t P, q0, N;                 // the loop's length, the first step's place, the steps
  // The steps' sums: master cycles, CPU cycles, other reads, I/O reads;
  // whether the loop's only edge is the one into its first step, and how
  // often the steps take it.
  uint64_t sum_master, sum_cpu, sum_other, sum_io;
  bool one_edge;
  uint32_t edges;
  bool short_steps;  // every step takes less than the refresh period
  int32_t epoch_start;
  uint64_t epoch_seen;
  WaitStep st[kWaitSteps];
  // The ring at the top of step N: the slots of steps slots_from .. N - 1,
  // the epoch's within the last 64 (no scan reads another).
  int32_t slots_from;
  StateSlot slots[kStateSlots];
};
constexpr int kChainMemos = 4;
WaitChainMemo g_chain_memo[kChainMemos];
int g_chain_memo_next;

// The first step whose slot a scan at the top of step n or later can read:
// the epoch's first, no more than 64 back.
inline int32_t chain_slots_from(int32_t epoch_start, int32_t n) {
  int32_t from = n - kRingSize;
  if (from < epoch_start) from = epoch_start;
  return from < 0 ? 0 : from;
}
// The slots of steps from .. n - 1 (at most 64) from one ring into another.
inline void chain_copy_slots(StateSlot *to, const StateSlot *from_ring, int32_t from, int32_t n) {
  const int32_t a = from & (kStateSlots - 1);
  const int32_t count = n - from;
  if (count <= 0) return;
  const int32_t first = a + count <= kStateSlots ? count : kStateSlots - a;
  memcpy(to + a, from_ring + a, sizeof(StateSlot) * (size_t)first);
  if (first < count) memcpy(to, from_ring, sizeof(StateSlot) * (size_t)(count - first));
}

// The refresh of dram_refresh_step on a clock m with the count (acc, ref).
__attribute__((always_inline)) inline void chain_refresh(uint64_t &m, uint64_t &acc, uint64_t &ref) {
  if (ref != 0 && m >= ref) {
    acc += m - ref;
    const uint64_t lines = acc / kDramRefreshPeriod;
    if (lines > kDramRefreshMaxLines) {
      acc = 0;
    } else if (lines >= 1) {
      acc %= kDramRefreshPeriod;
      m += kDramRefreshCycles * lines;
    }
  }
  ref = m;
}
// The clock at the top of step n of the loop from place q0, from clock m
// with the refresh count (acc, ref), the first top's refresh included, as
// the steps one by one leave it and the count with it.
struct ChainTime {
  uint64_t m, acc, ref;
};
ChainTime chain_time(const WaitStep *st, int32_t P, int32_t q0, int32_t n, uint64_t m, uint64_t acc, uint64_t ref) {
  chain_refresh(m, acc, ref);
  int32_t q = q0;
  for (int32_t k = 0; k < n; k++) {
    const uint64_t d = st[q].delta;
    m += d;
    chain_refresh(m, acc, ref);
    if (++q == P) q = 0;
  }
  return {m, acc, ref};
}
// The same for steps of `sum` master cycles in all, each less than a
// line's refresh period: from the first top on the count takes each step's
// cycles and gives a line's stall whenever it passes a multiple of the
// period, so the steps add up.
inline ChainTime chain_time_sum(uint64_t sum, int32_t n, uint64_t m, uint64_t acc, uint64_t ref) {
  chain_refresh(m, acc, ref);
  if (n == 0) return {m, acc, ref};
  if (ref == 0 || acc >= kDramRefreshPeriod) return {~0ull, 0, 0};
  const uint64_t a = acc + sum;
  m += sum + kDramRefreshCycles * (a / kDramRefreshPeriod);
  return {m, a % kDramRefreshPeriod, m};
}

// Whether the machine leaves the loop's reads alone and raises no
// interrupt request while the beam moves from where it stands to `end`:
// no timer IRQ, no coprocessor, no automatic read, the NMI flag down, and
// short of the next vertical blank's start (where the flag goes up and the
// automatic read begins; the frame's end only lowers the flag).
bool chain_machine_quiet(const Snes *s, uint64_t end) {
  if (!s || s != g_snes || s->cart.coproc || s->irq_flag || s->irq_h_enable || s->irq_v_enable || s->autojoy_busy ||
      s->nmi_flag || s->in_nmi || s->clock > g_cpu.master_cycles || hdma_touches_wram_port(s))
    return false;
  uint64_t to_vblank = snes_cycles_to_line(s, (int)kVblankLine);
  if (to_vblank == 0) to_vblank = kFrameMaster;  // (just past the start: a frame away)
  return end - s->clock < to_vblank;
}

}  // namespace

uint32_t g_wait_chain_lines_pc = ~0u;

namespace {

// The slice kept in `m` ends where it began and hands the APU its time
// only at its exit (as the slices of the run `e` take it): quiet slices in
// a row may follow it from its first PC (wait_chain_lines_begin asks the
// rest).
inline void chain_suggest_lines(const WaitChainMemo &m, const RunEnv &e) {
  if (m.N % m.P == 0 && (m.sum_master & e.take_mask) < e.threshold) g_wait_chain_lines_pc = m.st[m.q0].pc & 0xFFFFFF;
}

}  // namespace

void wait_chain_forget() {
  for (WaitChainMemo &m : g_chain_memo) m.valid = false;
  g_wait_chain_lines_pc = ~0u;
}

void wait_chain_start(WaitChainStart &st, const BridgeRun &r) {
  memcpy(st.regs, reg_block(r.core), kRegBlockSize);
  st.m0 = g_cpu.master_cycles;
  st.acc0 = g_dram_refresh_acc;
  st.ref0 = g_dram_refresh_ref;
  st.steps0 = interp_step_total;
  st.cycles0 = g_cpu.cpu_cycles;
  st.other0 = other_read_count;
  st.touch0 = io_touch_count;
  st.writes0 = interp_write_count;
  st.vol0 = volatile_read_count;
  st.aot0 = interp_aot_calls;
  st.quiet0 = interp_quiescent_count();
  st.flags_down = g_snes && !g_snes->nmi_flag && !g_snes->in_nmi && !g_snes->irq_flag;
}

void wait_chain_learn(const BridgeRun &r, const RunEnv &e, const WaitChainStart &st, int result) {
  const WaitRec &w = r.wait;
  if (result != 1 || w.phase != kWaitReady || w.n == 0 || interp_quiescent_count() != st.quiet0 + 1 ||
      interp_write_count != st.writes0 || volatile_read_count != st.vol0 || interp_aot_calls != st.aot0 ||
      !e.s || e.s->cart.coproc || !st.flags_down)
    return;
  const uint64_t n = interp_step_total - st.steps0;
  if (n == 0 || n >= 4096) return;
  // (A slice made again runs as the one it was learnt from: one kept that
  // starts alike and took as many steps is that one.)
  for (const WaitChainMemo &m : g_chain_memo)
    if (m.valid && m.snes == e.s && m.writes == st.writes0 && m.aot == st.aot0 && m.N == (int32_t)n &&
        bridge_same_block(m.regs, st.regs)) {
      chain_suggest_lines(m, e);
      return;
    }
  const int32_t P = w.n;
  for (int k = 0; k < P; k++) {
    const WaitStep &s = w.st[k];
    if (s.note_count != 0 || s.volatile_reads != 0 || s.code_volatile ||
        (s.io_reads && s.io_addr != 0x4210 && s.io_addr != 0x4211))
      return;
  }
  int32_t q0 = -1;
  for (int k = 0; k < P && q0 < 0; k++)
    if (bridge_same_block(w.st[k].regs, st.regs)) q0 = k;
  if (q0 < 0) return;
  const int32_t qn = (int32_t)((q0 + n) % (uint64_t)P);
  if (!bridge_same_block(w.st[qn].regs, reg_block(r.core))) return;
  // What the steps leave must be what the slice left.
  uint64_t sum_master = 0, sum_cpu = 0, sum_other = 0, sum_io = 0;
  uint32_t edges = 0;
  bool one_edge = true, short_steps = true;
  for (int32_t k = 0, q = q0; k < (int32_t)n; k++) {
    const WaitStep &s = w.st[q];
    sum_master += s.delta;
    short_steps &= s.delta < kDramRefreshPeriod;
    sum_cpu += s.cc;
    sum_other += s.other_reads;
    sum_io += s.io_reads;
    const int32_t pq = q == 0 ? P - 1 : q - 1;
    if (k > 0 && s.pc != w.st[pq].expected) {
      edges++;
      one_edge &= q == 0;
    }
    if (++q == P) q = 0;
  }
  const ChainTime t = chain_time(w.st, P, q0, (int32_t)n, st.m0, st.acc0, st.ref0);
  if (t.m != g_cpu.master_cycles || t.acc != g_dram_refresh_acc || sum_cpu != g_cpu.cpu_cycles - st.cycles0 ||
      sum_other != other_read_count - st.other0 || sum_io * 256 != io_touch_count - st.touch0)
    return;
  WaitChainMemo &m = g_chain_memo[g_chain_memo_next];
  g_chain_memo_next = (g_chain_memo_next + 1) % kChainMemos;
  m.valid = true;
  m.snes = e.s;
  memcpy(m.regs, st.regs, kRegBlockSize);
  m.writes = st.writes0;
  m.aot = st.aot0;
  m.head = w.head;
  m.P = P;
  m.q0 = q0;
  m.N = (int32_t)n;
  m.sum_master = sum_master;
  m.sum_cpu = sum_cpu;
  m.sum_other = sum_other;
  m.sum_io = sum_io;
  m.one_edge = one_edge;
  m.edges = edges;
  m.short_steps = short_steps;
  m.epoch_start = r.epoch_start;
  m.epoch_seen = r.epoch_seen;
  memcpy(m.st, w.st, sizeof(WaitStep) * (size_t)P);
  m.slots_from = chain_slots_from(r.epoch_start, m.N);
  chain_copy_slots(m.slots, r.slots, m.slots_from, m.N);
  chain_suggest_lines(m, e);
}

bool wait_chain_try(BridgeRun &r, const RunEnv &e, int *result) {
  if (!g_wait_chain_on || bridge_deadline == 0) return false;
  InterpCpu &c = r.core;
  WaitChainMemo *hit = nullptr;
  for (WaitChainMemo &m : g_chain_memo)
    if (m.valid && m.snes == e.s && m.writes == interp_write_count && m.aot == interp_aot_calls &&
        bridge_same_block(m.regs, reg_block(c))) {
      hit = &m;
      break;
    }
  if (!hit) return false;
  const WaitChainMemo &m = *hit;
  CpuState *const cpu = &g_cpu;
  Snes *const s = e.s;
  const uint64_t take = m.sum_master & e.take_mask;
  const ChainTime t = m.short_steps
                          ? chain_time_sum(m.sum_master, m.N, cpu->master_cycles, g_dram_refresh_acc, g_dram_refresh_ref)
                          : chain_time(m.st, m.P, m.q0, m.N, cpu->master_cycles, g_dram_refresh_acc, g_dram_refresh_ref);
  if (t.m >= bridge_deadline || !chain_machine_quiet(s, t.m)) return false;
  // The first step's top, then the steps: their time at once, and the
  // beam's catch-up in one move where it only makes plain moves (see
  // wait_plain_beam_end) and the APU is not handed its time on the way;
  // else step by step, with the APU's hand-overs where the steps make them.
  const bool apu_on_the_way = apu_pending_master + take >= e.threshold;
  bool hdma = false;
  if (!s->hdma_off)
    for (const DmaChannel &ch : s->dma.channels) hdma |= ch.hdma_enabled != 0;
  const bool one_move = !apu_on_the_way && t.m < wait_plain_beam_end(s, hdma);
  if (one_move) {
    g_dram_refresh_acc = t.acc;
    g_dram_refresh_ref = t.ref;
    cpu->master_cycles = t.m;
    snes_catch_up(s, t.m);
    apu_pending_master += take;
  } else {
    dram_refresh_account();
    for (int32_t k = 0, q = m.q0; k < m.N; k++) {
      const uint64_t d = m.st[q].delta;
      const uint64_t now = dram_refresh_account_at(cpu->master_cycles + d);
      cpu->master_cycles = now;
      cpu->bus_clock = now;
      snes_catch_up_step(s, now);
      const uint64_t pending = apu_pending_master + (d & e.take_mask);
      apu_pending_master = pending;
      if (pending >= e.threshold) loop_apu_catch_up(cpu, e);
      if (++q == m.P) q = 0;
    }
  }
  interp_step_total += (uint64_t)m.N;
  cpu->cpu_cycles += m.sum_cpu;
  // The edges, in their order.
  if (m.one_edge && m.edges != 0) {
    const WaitStep &from = m.st[m.P - 1], &to = m.st[0];
    uint16_t sreg;
    memcpy(&sreg, to.regs + (offsetof(InterpCpu, s) - kRegBlockOffset), 2);
    const uint8_t kind = edge_kind_for(from.op);
    bridge_edge_record(from.pc, to.pc, kind, to.op, sreg);
    // (The record is then the newest: the rest count on it.)
    uint32_t left = m.edges - 1;
    if (left != 0 && bridge_edge_hint_hit(from.pc & 0xFFFFFF, to.pc & 0xFFFFFF, kind)) {
      left--;
      BridgeEdge &edge =
          g_bridge_edges[g_bridge_edge_hint[bridge_edge_hint_slot(from.pc & 0xFFFFFF, to.pc & 0xFFFFFF, kind)] %
                         kEdgeRingSize];
      edge.count += left;
      left = 0;
    }
    for (; left != 0; left--) bridge_edge_record(from.pc, to.pc, kind, to.op, sreg);
  } else if (m.edges != 0) {
    for (int32_t k = 1, q = m.q0 + 1 == m.P ? 0 : m.q0 + 1; k < m.N; k++) {
      const WaitStep &st = m.st[q];
      const WaitStep &pr = m.st[q == 0 ? m.P - 1 : q - 1];
      if (st.pc != pr.expected) {
        uint16_t sreg;
        memcpy(&sreg, st.regs + (offsetof(InterpCpu, s) - kRegBlockOffset), 2);
        bridge_edge_record(pr.pc, st.pc, edge_kind_for(pr.op), st.op, sreg);
      }
      if (++q == m.P) q = 0;
    }
  }
  const int32_t q = (int32_t)((m.q0 + m.N) % m.P);
  // What the last step left.
  const WaitStep &last = m.st[q == 0 ? m.P - 1 : q - 1];
  other_read_count += m.sum_other;
  io_touch_count += 256 * m.sum_io;
  wait_bus_as_left(s, cpu, last);
  interp_current_pc = last.pc;
  g_wait_replayed += (uint64_t)m.N;
  g_fast_path_counts.wait_moved += (uint64_t)m.N;
  wait_head_note(m.head, (uint64_t)m.N);
  // The top of step N: the state ring as the learnt slice had it there.
  chain_copy_slots(r.slots, m.slots, m.slots_from, m.N);
  r.epoch_start = m.epoch_start;
  r.epoch_seen = m.epoch_seen;
  r.ring_counts = bridge_state_counts(false);
  r.j = m.N;
  r.total = m.N;
  r.prev_pc = last.pc;
  r.prev_op = last.op;
  r.expected_pc = last.expected;
  memcpy(reg_block(c), m.st[q].regs, kRegBlockSize);
  StateSlot &slot = r.slots[m.N & (kStateSlots - 1)];
  bridge_copy_block(slot.regs, reg_block(c));
  g_bridge_live.regs = slot.regs;
  cpu->bus_clock = cpu->master_cycles;
  if (bridge_state_ring<true>(r, m.st[q].pc, m.N, slot) == DetectorOutcome::Exit) {
    *result = r.ring_result;
    chain_suggest_lines(m, e);
    return true;
  }
  // (Not met: the loop goes on from this top.)
  g_fast_path_counts.wait_moved_missed++;
  *result = -1;
  return true;
}

// ---- quiet slices in a row ----
//
// A kept quiet slice whose quiescent exit comes back to its first step's
// state (its steps a whole number of the loop's iterations) is followed,
// after the scheduler's idle step of a line, by the same slice again, as
// long as the machine stays quiet: the loop reads the same bytes, and the
// slice takes the same steps to the same exit. The scheduler then makes
// the slices one after another here, without the run loop: each slice's
// moves of the clock, the refresh, the beam and the APU (whose hand-over
// at the exit runs as the run's exit runs it) as wait_chain_try makes them
// in one move, and the rest, which nothing between the slices looks at,
// added up at the end for all of them: the steps and their counts, the
// edges (the run's entry and the loop's, in the order of the first slice),
// the quiescent exits and their resume events, the last step's bus, the
// registers written back.
//
// The machine stays quiet (chain_machine_quiet) over every slice that ends
// short of the horizon, the next start of line 225, and the beam takes only
// the plain moves a slice made again in one move takes (wait_plain_beam_end)
// as far as the frame's end (no timer IRQ is enabled, no HDMA channel runs
// and no coprocessor is in, so that only the line events of line 225 and of
// the frame's end, and the automatic read at line 225, would break them),
// for a slice of at most three lines (within the few lines the plain
// stretch looks ahead). A slice over the frame's end, which a slice made
// again makes step by step, makes the same moves: the full catch-up there
// only lowers the NMI flag (down all along) and forgets the frame's timer
// IRQ match. (With the machine's HDMA on, though no channel runs, the
// slices stop at the frame's end, and the beam takes the full catch-up.)

bool g_wait_chain_lines_on = true;

namespace {

struct WaitChainLines {
  const WaitChainMemo *m;
  Snes *s;
  uint64_t deadline;
  uint64_t horizon;
  uint32_t pc;       // the slices' first (and resume) PC
  uint64_t made;     // slices made
  bool owed;         // the exit's hand-over may owe the APU its cycles (bridge_apu_owes of a plain run)
  // The APU's time as a plain slice takes it (see interp_bridge_run): the
  // slice's cycles handed over, and the threshold from which a hand-over
  // would come before the exit, by whether the APU has a port anchor (the
  // rest of what decides it stays through the frame).
  uint64_t take;
  uint64_t threshold_anchored, threshold_loose;
  bool beam_plain;  // the beam's moves short of the horizon take only plain steps (chain_beam_move)
};
WaitChainLines g_lines;

// The beam's move to `target` (at or after its clock) where it takes only
// the plain steps of the full catch-up: no HDMA, no timer IRQ enabled, no
// automatic read counting down, and short of the horizon (no line event on
// the way: see above). Along the lines the full catch-up then only moves
// the dot and the line.
// (Over the frame's end it also lowers the NMI flag and forgets the frame's
// timer IRQ match, as the full catch-up does there without a timer IRQ
// enabled and without HDMA.)
inline void chain_beam_move(Snes *s, uint64_t target) {
  const uint64_t dots = (uint64_t)s->hpos + (target - s->clock);
  uint32_t v = s->vpos + (uint32_t)(dots / kLineMaster);
  if (v >= kFrameLines) {
    v -= kFrameLines;
    s->nmi_flag = 0;
    s->irq_matched = 0;
  }
  s->vpos = (uint16_t)v;
  s->hpos = (uint16_t)(dots % kLineMaster);
  s->in_vblank = s->vpos >= kVblankLine;
  s->clock = target;
}

constexpr uint64_t kChainLinesMostMaster = 3 * kLineMaster;

// The record of an edge among the last few (as interp_edge_record looks
// for it), null when none.
BridgeEdge *chain_edge_recent(uint32_t from, uint32_t to, uint8_t kind) {
  from &= 0xFFFFFF;
  to &= 0xFFFFFF;
  const uint64_t n = g_bridge_edge_count < 8 ? g_bridge_edge_count : 8;
  for (uint64_t i = 0; i < n; i++) {
    BridgeEdge &e = g_bridge_edges[(g_bridge_edge_count - 1 - i) % kEdgeRingSize];
    if (e.to == to && e.from == from && e.kind == kind) return &e;
  }
  return nullptr;
}

// `more` further records of an edge that is among the last few.
void chain_edge_more(uint32_t from, uint32_t to, uint8_t kind, uint8_t opcode, uint16_t s, uint64_t more) {
  if (more == 0) return;
  if (BridgeEdge *e = chain_edge_recent(from, to, kind)) {
    e->count += (uint32_t)more;
    e->last_frame = frame_counter;
    return;
  }
  for (; more != 0; more--) bridge_edge_record(from, to, kind, opcode, s);
}

}  // namespace

bool wait_chain_lines_begin(CpuState *cpu, uint32_t pc24, uint64_t deadline) {
  if (!g_wait_chain_on || !g_wait_chain_lines_on) return false;
  Snes *const s = g_snes;
  if (!s || s->cart.coproc || s->irq_h_enable || s->irq_v_enable || s->clock != cpu->master_cycles ||
      s->vpos >= kFrameLines || hdma_touches_wram_port(s))
    return false;
  if (!s->hdma_off)
    for (const DmaChannel &ch : s->dma.channels)
      if (ch.hdma_enabled) return false;
  InterpCpu c;
  memset(&c, 0, sizeof c);
  bridge_load_from_state(c, cpu);
  c.pc = (uint16_t)pc24;
  c.pb = (uint8_t)(pc24 >> 16);
  const WaitChainMemo *hit = nullptr;
  for (const WaitChainMemo &m : g_chain_memo)
    if (m.valid && m.snes == s && m.writes == interp_write_count && m.aot == interp_aot_calls &&
        bridge_same_block(m.regs, reg_block(c))) {
      hit = &m;
      break;
    }
  if (!hit || hit->N % hit->P != 0 || !hit->short_steps || (!hit->one_edge && hit->edges != 0) ||
      hit->sum_master + kDramRefreshCycles * (hit->sum_master / kDramRefreshPeriod + 1) > kChainLinesMostMaster)
    return false;
  // (From a line of the vertical blank the horizon is the next frame's
  // line 225: the slices go on over the frame's end, where the beam's
  // plain move lowers the flag, which is down all along.)
  const bool plain = s->hdma_off != 0;
  const uint32_t lines =
      (s->vpos < kVblankLine ? kVblankLine : plain ? kFrameLines + kVblankLine : kFrameLines) - s->vpos;
  g_lines.m = hit;
  g_lines.s = s;
  g_lines.deadline = deadline;
  g_lines.horizon = s->clock + (uint64_t)lines * kLineMaster - s->hpos;
  g_lines.pc = pc24 & 0xFFFFFF;
  g_lines.made = 0;
  g_lines.owed = apu_owed_enabled();
  g_lines.take = bridge_apu_takes_cycles() ? hit->sum_master : 0;
  g_lines.threshold_loose = lle_apu_flush_threshold();
  const bool large = !bridge_switches().flush_threshold_set && apu_frame_clock_started() && apu_guest_clock_continuous();
  g_lines.threshold_anchored = large ? kBridgeApuLargeBatch : g_lines.threshold_loose;
  g_lines.beam_plain = plain;
  bridge_pages_check(cpu);
  // Each slice as the scheduler's slice sets it up (its deadline, its resume
  // PC); every slice leaves both so.
  interp_set_deadline(deadline);
  interp_set_resume_pc(g_lines.pc);
  return true;
}

bool interp_quiet_slice() {
  WaitChainLines &L = g_lines;
  const WaitChainMemo &m = *L.m;
  Snes *const s = L.s;
  CpuState *const cpu = &g_cpu;
  // (The machine's interrupt enables, HDMA and coprocessor, the memo's
  // counts and the registers stay as the begin found them: only the clock
  // moves between the slices.)
  if (!m.valid || s->irq_flag || s->nmi_flag || s->in_nmi || s->autojoy_busy || s->clock != cpu->master_cycles ||
      (s->autojoy_enable && s->vpos == kVblankLine && s->hpos == 0))
    return false;
  const uint64_t m0 = cpu->master_cycles;
  const ChainTime t = chain_time_sum(m.sum_master, m.N, m0, g_dram_refresh_acc, g_dram_refresh_ref);
  if (t.m >= L.deadline || t.m >= L.horizon || t.m - m0 > kChainLinesMostMaster) return false;
  const uint64_t threshold = s->apu.anchor_valid ? L.threshold_anchored : L.threshold_loose;
  if (apu_pending_master + L.take >= threshold) return false;
  // The steps in one move, up to the top of the last, whose scan exits.
  g_dram_refresh_acc = t.acc;
  g_dram_refresh_ref = t.ref;
  cpu->master_cycles = t.m;
  if (L.beam_plain)
    chain_beam_move(s, t.m);
  else
    snes_catch_up(s, t.m);
  apu_pending_master += L.take;
  cpu->bus_clock = t.m;
  // The exit's hand-over to the APU inside the run, and the run's end,
  // which runs what it owes.
  const int saved_in = in_interpreter;
  const bool saved_owes = bridge_apu_owes;
  in_interpreter = 1;
  bridge_interp_depth++;
  bridge_sched_depth++;
  bridge_apu_owes = L.owed;
  interp_apu_catch_up(cpu);
  apu_owed_settle();
  bridge_apu_owes = saved_owes;
  bridge_sched_depth--;
  bridge_interp_depth--;
  in_interpreter = saved_in;
  L.made++;
  return true;
}

bool interp_quiet_beam_move(uint64_t target) {
  const WaitChainLines &L = g_lines;
  Snes *const s = L.s;
  if (!L.beam_plain || target >= L.horizon || target < s->clock || s->autojoy_busy) return false;
  chain_beam_move(s, target);
  return true;
}

void interp_quiet_slices_end() {
  WaitChainLines &L = g_lines;
  interp_set_deadline(0);
  const uint64_t k = L.made;
  L.made = 0;
  if (k == 0) return;
  const WaitChainMemo &m = *L.m;
  CpuState *const cpu = &g_cpu;
  Snes *const s = L.s;
  const uint64_t steps = k * (uint64_t)m.N;
  // The steps and their counts.
  interp_step_total += steps;
  cpu->cpu_cycles += k * m.sum_cpu;
  other_read_count += k * m.sum_other;
  io_touch_count += 256 * k * m.sum_io;
  g_wait_replayed += steps;
  g_fast_path_counts.wait_moved += steps;
  g_fast_path_counts.wait_lines += steps;
  g_fast_path_counts.plain_runs += k;
  g_fast_path_counts.plain_steps += steps;
  wait_head_note(m.head, steps);
  // The edges: the first slice's records in their order (the run's entry,
  // then the loop's), after which both are among the last few.
  const WaitStep &first = m.st[m.q0];
  const auto s_of = [](const WaitStep &st) {
    uint16_t v;
    memcpy(&v, st.regs + (offsetof(InterpCpu, s) - kRegBlockOffset), 2);
    return v;
  };
  const uint16_t sreg = s_of(first);
  interp_edge_record(0, L.pc, kEdgeEntry, 0, sreg);
  const WaitStep &from = m.st[m.P - 1], &to = m.st[0];
  const uint8_t kind = edge_kind_for(from.op);
  if (m.edges != 0) bridge_edge_record(from.pc, to.pc, kind, to.op, s_of(to));
  chain_edge_more(from.pc, to.pc, kind, to.op, s_of(to), (uint64_t)m.edges * k - (m.edges != 0 ? 1 : 0));
  chain_edge_more(0, L.pc, kEdgeEntry, 0, sreg, k - 1);
  // The exits: each slice's quiescent exit at the top of its last step,
  // which is its first step's state again.
  bridge_quiescent_exits_add(k);
  bridge_interp_depth++;
  bridge_sched_depth++;
  for (uint64_t i = 0; i < k; i++) interp_resume_set(first.pc, kResumeQuiescent, sreg);
  bridge_sched_depth--;
  bridge_interp_depth--;
  // The last step made: the one before the first (whole loops from q0).
  const WaitStep &last = m.st[m.q0 == 0 ? m.P - 1 : m.q0 - 1];
  wait_bus_as_left(s, cpu, last);
  InterpCpu c;
  memcpy(reg_block(c), first.regs, kRegBlockSize);
  bridge_write_back(c, cpu);
  interp_current_pc = 0;
  // The run's entry into the call stack and its leaving (its name stays in
  // the slot above the scheduler's depth).
  const char *const saved_last = last_func;
  const char *const name = interp_intern_name(L.pc);
  last_func = name;
  callstack_enter_interp(name);
  callstack_leave();
  last_func = saved_last;
}
