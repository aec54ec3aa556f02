// The wait skip's move over a loop that waits for a flag a coprocessor sets
// in its own memory: `LDA $6000 / BEQ` (or any recorded two-step loop whose
// first step reads the SA-1's BW-RAM and whose second branches back).
//
// What the steps one by one do, and what the move keeps of it:
// - The read of BW-RAM goes to the cartridge, which first runs the SA-1 up
//   to the bus clock of the step's top (where the step before left it: a
//   run goes on while its clock is below the time, so it stands at or past
//   every time it was run to), with the bus address latched for the read,
//   and then hands the byte over with its effects on the chip (its open
//   bus). The byte is the one the SA-1's instructions begun before the
//   step's top left there.
// - After each step the SA-1 runs to the step's end with the step's last
//   bus address. That address decides whether the SA-1's own ROM accesses
//   wait a cycle for the CPU (a bus conflict): the read's step leaves the
//   BW-RAM address (no conflict), the branch leaves its ROM fetch (a
//   conflict when the loop runs from ROM). Each SA-1 instruction thus takes
//   the conflict of the catch-up it begins in, and one run over many steps
//   would give every instruction the last step's: not the same. The move
//   therefore runs the SA-1 step by step as the steps do (the same times,
//   the same bus addresses, the chip's side of each read as the step makes
//   it), and leaves out everything else the steps make one by one. (The
//   read's own catch-up would run nothing: the SA-1 already stands there.)
// - Nothing the main CPU's loop does reaches the SA-1 otherwise: it writes
//   nothing, its ROM fetches only set the bus address, and BW-RAM waits are
//   the SA-1's own.
// The rest is made as wait_batch (core/bridge_wait.cpp) makes it: the beam
// takes plain moves only (one catch-up of the machine at the end), every
// step begins before the deadline, the APU's time stays short of a
// hand-over and the steps short of the step cap, the state ring's scans are
// followed (the move stops before the step whose scan ends the slice), the
// counts, the edge into the first step, the bus, the open bus and CpuState
// as the steps leave them. The move ends before the step whose read would
// give another byte (the flag set), and at the top of the step after a
// catch-up that raised the SA-1's interrupt to the CPU (with I clear); the
// loop takes it from there.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/bridge.h"
#include "core/bridge_internal.h"
#include "core/bridge_opcodes.h"
#include "core/bus.h"
#include "core/cart.h"
#include "core/cpu_state.h"
#include "core/fast_path_counts.h"
#include "core/interp_cpu.h"
#include "core/snes.h"

using namespace bridge_opcodes;

bool g_wait_flag_move_on = true;

bool wait_flag_operand(const Snes *s, uint32_t a) {
  if (!s || s->cart.type != kCartSa1 || !s->cart.coproc || !s->cart.sram || !s->cart.roles) return false;
  const uint8_t b = (uint8_t)(a >> 16);
  const uint16_t o = (uint16_t)a;
  return ((b & 0x40) == 0 && o >= 0x6000 && o < 0x8000) || (b >= 0x40 && b <= 0x4F);
}

namespace {

// The operand address of a recorded flag read (its operand is one of the
// forms wait_decode takes, read from the code, which nothing writes).
bool flag_operand_of(const WaitStep &st, uint32_t *addr, uint8_t *last_byte) {
  const BridgePage &pg = g_bridge_pages[(st.pc >> 12) & 0xFFF];
  if ((pg.kind != kPagePlain && pg.kind != kPageVolatile) || !pg.base || (st.pc & 0xFFF) > 0xFFC) return false;
  const uint8_t *code = pg.base + (st.pc & 0xFFF);
  const uint8_t db = st.regs[offsetof(InterpCpu, db) - kRegBlockOffset];
  uint16_t d;
  memcpy(&d, st.regs + (offsetof(InterpCpu, d) - kRegBlockOffset), 2);
  switch (code[0]) {
    case 0xAD: case 0x2C: case 0xCD: case 0x2D: case 0x0D: case 0x4D:
    case 0xAE: case 0xAC: case 0xEC: case 0xCC:
      *addr = (uint32_t)db << 16 | (uint32_t)(code[1] | code[2] << 8);
      *last_byte = code[2];
      return true;
    case 0xAF: case 0xCF: case 0x2F: case 0x0F: case 0x4F:
      *addr = (uint32_t)(code[1] | code[2] << 8 | (uint32_t)code[3] << 16);
      *last_byte = code[3];
      return true;
    case 0xA5: case 0x24: case 0xC5: case 0x25: case 0x05: case 0x45:
    case 0xA6: case 0xA4: case 0xE4: case 0xC4:
      *addr = (uint16_t)(d + code[1]);
      *last_byte = code[1];
      return true;
    default:
      return false;
  }
}

// The read of a flag step at the top of its step (bus clock there), with
// the effects the step's read makes outside the bridge's counts: the
// register synchronisation, the latched address, the cartridge's catch-up
// and the chip's side of the read. `last_byte`: the open bus before it.
// `caught_up`: the SA-1 stands at or past the bus clock already, so that the
// cartridge's catch-up would only hand it the latched address, which the
// catch-up after the step hands it again before it runs (the chip's side of
// the read is then made alone).
inline uint8_t flag_read_at(Snes *s, uint32_t addr, uint8_t last_byte, bool caught_up = false) {
  CpuState *cpu = &g_cpu;
  bridge_sync_live();
  const uint8_t open_bus = cpu->open_bus;
  cpu->open_bus = last_byte;
  s->cart.last_bus_address = addr;
  const uint8_t v = caught_up ? s->cart.roles->read(s->cart.coproc, (uint8_t)(addr >> 16), (uint16_t)addr)
                              : cart_read(&s->cart, (uint8_t)(addr >> 16), (uint16_t)addr);
  cpu->open_bus = open_bus;
  return v;
}

}  // namespace

bool wait_flag_read(const WaitStep &st) {
  Snes *s = g_snes;
  uint32_t addr;
  uint8_t last_byte;
  if (!flag_operand_of(st, &addr, &last_byte) || !wait_flag_operand(s, addr)) return false;
  return flag_read_at(s, addr, last_byte) == st.open_bus;
}

bool wait_flag_reads(const WaitRec &w) {
  for (int k = 0; k < w.n; k++)
    if (w.st[k].flag_read) return true;
  return false;
}

bool wait_flag_move(BridgeRun &r, const RunEnv &e, WaitLocals &L, WaitFollowFn follow, void *ctx, int *at) {
  const WaitRec &w = r.wait;
  CpuState *const cpu = &g_cpu;
  Snes *const s = e.s;
  if (!g_wait_flag_move_on || w.n != 2 || !w.one_edge || w.reads_beam || w.sum_volatile != 0 || w.sum_io != 0 ||
      L.total < kEntryPathSize || !s || s->cart.type != kCartSa1 || !s->cart.coproc)
    return false;
  const WaitStep &rd = w.st[0], &br = w.st[1];
  if (!rd.flag_read || br.flag_read || rd.note_count || br.note_count || rd.code_volatile || br.code_volatile)
    return false;
  // The branch goes back to the read; the read falls through to the branch.
  if (br.expected == rd.pc || rd.expected != br.pc) return false;
  switch (br.op) {
    case 0x10: case 0x30: case 0x50: case 0x70: case 0x90: case 0xB0: case 0xD0: case 0xF0: break;
    default: return false;
  }
  uint32_t addr;
  uint8_t last_byte;
  if (!flag_operand_of(rd, &addr, &last_byte) || !wait_flag_operand(s, addr)) return false;
  // (The step before is the branch.)
  if (L.prev_pc != br.pc || L.prev_op != br.op || L.expected_pc != br.expected) return false;
  const uint64_t m0 = cpu->master_cycles;
  if (m0 == 0 || g_dram_refresh_ref != m0 || s->clock != m0 || g_dram_refresh_acc >= kDramRefreshPeriod) return false;
  const uint64_t M = w.sum_master;
  if (M == 0 || M >= kDramRefreshPeriod - kDramRefreshCycles) return false;
  // The SA-1 stands at or past the read's time.
  if (!s->cart.roles->clock_stamp || s->cart.roles->clock_stamp(s->cart.coproc) < m0) return false;
  // With I clear an interrupt request ends the move at a step's top.
  const bool irq_seen = !rd.regs[offsetof(InterpCpu, flag_i) - kRegBlockOffset];
  if (irq_seen && (s->irq_flag || cart_irq_pending(&s->cart))) return false;
  const uint64_t window = snes_step_window_end(s);
  bool hdma = false;
  if (!s->hdma_off)
    for (const DmaChannel &ch : s->dma.channels) hdma |= ch.hdma_enabled != 0;
  const uint64_t limit = wait_plain_beam_end(s, hdma);
  if (limit <= m0) return false;
  const uint64_t deadline = bridge_deadline;
  if (deadline != 0 && deadline <= m0) return false;
  // Room: the APU's time, the step cap and the state ring.
  const uint64_t take = M & e.take_mask;
  uint64_t n = ~0ull;
  if (take != 0) {
    if (apu_pending_master + take >= e.threshold) return false;
    n = (e.threshold - 1 - apu_pending_master) / take;
  }
  if ((uint64_t)L.j + 2 >= (uint64_t)e.cap) return false;
  const uint64_t cap_room = ((uint64_t)e.cap - 1 - (uint64_t)L.j) / 2;
  if (cap_room < n) n = cap_room;
  // (Far enough for the stretch of plain beam moves.)
  const uint64_t by_limit = (limit - m0) / M + 1;
  if (by_limit < n) n = by_limit;
  // The edge into the read's step, on its record among the last few.
  const uint8_t kind = edge_kind_for(br.op);
  const uint32_t from = br.pc & 0xFFFFFF, to = rd.pc & 0xFFFFFF;
  {
    const uint64_t hint = g_bridge_edge_hint[bridge_edge_hint_slot(from, to, kind)];
    if (hint >= g_bridge_edge_count || g_bridge_edge_count - hint > 8) return false;
    const BridgeEdge &ed = g_bridge_edges[hint % kEdgeRingSize];
    if (ed.to != to || ed.from != from || ed.kind != kind) return false;
  }
  n = follow(ctx, n);
  if (n == 0) return false;
  // Step by step as far as the SA-1 goes: k whole iterations, then perhaps
  // the read's step of the next one (half).
  Cart &c = s->cart;
  uint64_t m = m0;
  uint64_t k = 0;
  bool half = false;
  const auto stop_at_top = [&](uint64_t t) {
    return (deadline != 0 && t >= deadline) || (irq_seen && cart_irq_pending(&c));
  };
  while (k < n) {
    // The read's step: begins at m (its top checked), ends by the limit.
    uint64_t acc = g_dram_refresh_acc;
    uint64_t m1 = m + rd.delta;
    acc += rd.delta;
    if (acc >= kDramRefreshPeriod) m1 += kDramRefreshCycles, acc %= kDramRefreshPeriod;
    if (m1 >= limit) break;
    cpu->bus_clock = m;
    if (flag_read_at(s, addr, last_byte, true) != rd.open_bus) break;
    m = dram_refresh_account_at(m + rd.delta);
    cpu->master_cycles = m;
    cpu->bus_clock = m;
    c.last_bus_address = rd.last_bus;
    cart_catch_up(&c, m);
    if (stop_at_top(m)) {
      half = true;
      break;
    }
    // The branch's step.
    acc = g_dram_refresh_acc;
    uint64_t m2 = m + br.delta;
    acc += br.delta;
    if (acc >= kDramRefreshPeriod) m2 += kDramRefreshCycles, acc %= kDramRefreshPeriod;
    if (m2 >= limit) {
      half = true;
      break;
    }
    m = dram_refresh_account_at(m + br.delta);
    cpu->master_cycles = m;
    cpu->bus_clock = m;
    c.last_bus_address = br.last_bus;
    cart_catch_up(&c, m);
    k++;
    if (stop_at_top(m)) break;
  }
  if (k == 0 && !half) {
    // Nothing made (the read gave another byte, or the limit): as found.
    c.last_bus_address = br.last_bus;
    cpu->bus_clock = m0;
    return false;
  }
  // The machine, once, to where the steps end.
  if (m < window)
    snes_catch_up_in_window(s, m);
  else
    snes_catch_up(s, m);
  L.refreshed_at = m;
  // The edges into the read's steps made.
  const uint64_t reads = k + (half ? 1 : 0);
  bridge_edge_hint_hit(from, to, kind);
  g_bridge_edges[g_bridge_edge_hint[bridge_edge_hint_slot(from, to, kind)] % kEdgeRingSize].count +=
      (uint32_t)(reads - 1);
  // The counts of the steps made.
  const uint64_t steps = 2 * k + (half ? 1 : 0);
  interp_step_total += steps;
  g_wait_replayed += steps;
  cpu->cpu_cycles += k * w.sum_cpu + (half ? rd.cc : 0);
  apu_pending_master += k * take + (half ? (rd.delta & e.take_mask) : 0);
  other_read_count += k * w.sum_other + (half ? rd.other_reads : 0);
  const long total0 = L.total;
  L.total += (long)steps;
  L.j += (int32_t)steps;
  const WaitStep &last = half ? rd : br;
  wait_bus_as_left(s, cpu, last);
  interp_current_pc = last.pc;
  L.prev_pc = last.pc;
  L.prev_op = last.op;
  L.expected_pc = last.expected;
  L.pc24 = half ? br.pc : rd.pc;
  if (half) bridge_copy_block(reg_block(r.core), br.regs);
  g_bridge_window.s = s;
  *at = half ? 1 : 0;
  g_fast_path_counts.wait_flag_moved += steps;
  if ((total0 >> 12) != (L.total >> 12)) {
    r.j = L.j;
    r.total = L.total;
    bridge_watchdog_look(r);
  }
  return true;
}
