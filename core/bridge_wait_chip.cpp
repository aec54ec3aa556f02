// The wait skip's move over a beam-line wait across lines (the replay of
// core/bridge_wait.cpp stays within one latched line, since its record
// holds the byte the counter gave).
//
// The loop `LDA $2137 / LDA $213D / CMP #imm / BNE` latches the beam at the
// top of its first step and goes round until the latched line's low byte is
// the immediate. Which iteration falls through follows from the clock alone:
// the first whose latch comes at or after the start of a line with that low
// byte. Every iteration before it runs the recorded steps with their time
// and refresh, and differs from the recorded one only in the byte the
// counter gives (so in A, N, Z and C, and in the note of that read in the
// volatile-read cache). Those iterations are made in one move, as long as
// the steps one by one would do nothing the move leaves out:
// - the beam's catch-ups take only plain moves: along lines, over dot 1,024
//   when no HDMA channel runs there, over line ends into lines without a
//   timer IRQ, the vertical blank's start or the frame's end; no timer IRQ
//   on a dot, no joypad read counting down;
// - the IRQ line cannot rise to be seen (I set, or no source that could
//   raise it), and every step begins before the deadline;
// - the coprocessor, if any, only moves its clock when run (a stopped
//   SuperFX with empty buffers), so one run at the end stands for all;
// - the APU's hand-overs owe their cycles (no port anchor, nothing queued),
//   so that each is only a credit and a journal position, which the move
//   makes at the step that makes it, with the beam's position there (the
//   credit and the record kept in locals meanwhile, the tail every
//   hand-over leaves made once); the step cap is not reached.
// What the steps would have left is then made directly: the clock and the
// refresh, the counts, the edge into the first step, the step counter's
// restarts and the hand-overs that come with them (from the changes each
// step makes in the cache: a line's first iteration makes the same changes
// on every line, and so do its later ones, which start with the cache as
// the one before left it), the last iteration's latch
// and read at its own clock, the bus and open bus of the last step, and the
// registers as the last read and the last step leave them. Inside a line,
// between refreshes, the iterations after its first go in runs: all alike,
// their hand-overs at the same steps of each with the same cycles. The loop then
// goes on at the top of the first step of the iteration after the move,
// which records the loop again on its new line.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "chips/ppu.h"
#include "core/apu_clock.h"
#include "core/apu_owed.h"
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

bool g_beam_cross_runs_on = true;

namespace {

constexpr size_t kRegA = offsetof(InterpCpu, a) - kRegBlockOffset;  // A's low byte (little-endian)
constexpr size_t kRegPc = offsetof(InterpCpu, pc) - kRegBlockOffset;
constexpr size_t kFlagC = offsetof(InterpCpu, flag_c) - kRegBlockOffset;
constexpr size_t kFlagZ = offsetof(InterpCpu, flag_z) - kRegBlockOffset;
constexpr size_t kFlagN = offsetof(InterpCpu, flag_n) - kRegBlockOffset;
constexpr size_t kFlagI = offsetof(InterpCpu, flag_i) - kRegBlockOffset;
constexpr size_t kFlagM = offsetof(InterpCpu, flag_m) - kRegBlockOffset;

// The registers after `CMP #imm` with A's low byte v (8-bit A).
inline void regs_after_cmp(uint8_t *regs, uint8_t v, uint8_t imm) {
  regs[kRegA] = v;
  regs[kFlagC] = v >= imm;
  regs[kFlagZ] = v == imm;
  regs[kFlagN] = (uint8_t)(v - imm) >> 7;
}
// The registers after `LDA` of v (8-bit A).
inline void regs_after_load(uint8_t *regs, uint8_t v) {
  regs[kRegA] = v;
  regs[kFlagZ] = v == 0;
  regs[kFlagN] = v >> 7;
}
// Two register blocks alike but for the PC.
bool same_but_pc(const uint8_t *a, const uint8_t *b) {
  for (size_t i = 0; i < kRegBlockSize; i++)
    if ((i < kRegPc || i >= kRegPc + 2) && a[i] != b[i]) return false;
  return true;
}

// A recorded beam-line wait of the form above: its immediate and the index
// of the counter's note among the second step's notes.
struct BeamLineWait {
  uint8_t imm;
  int counter_note;
};
bool beam_line_wait(const WaitRec &w, BeamLineWait *out) {
  if (w.n != 4 || !w.one_edge) return false;
  const WaitStep *st = w.st;
  const uint32_t head = st[0].pc;
  if (st[0].op != 0xAD || st[1].op != 0xAD || st[2].op != 0xC9 || st[3].op != 0xD0) return false;
  if (st[1].pc != head + 3 || st[2].pc != head + 6 || st[3].pc != head + 8) return false;
  if (!st[0].io_reads || st[0].io_addr != 0x2137 || !st[1].io_reads || st[1].io_addr != 0x213D || st[2].io_reads ||
      st[3].io_reads)
    return false;
  if (st[0].regs[kFlagM] != 1) return false;
  // The immediate, from the code (which nothing writes while the loop runs).
  const uint32_t imm_at = st[2].pc + 1;
  const BridgePage &pg = g_bridge_pages[(imm_at >> 12) & 0xFFF];
  if ((pg.kind != kPagePlain && pg.kind != kPageVolatile) || !pg.base) return false;
  const uint8_t imm = pg.base[imm_at & 0xFFF];
  // The registers of the record follow the loop's own arithmetic.
  const uint8_t before = st[0].regs[kRegA], v = st[1].io_value;
  uint8_t t[kRegBlockSize + 1];
  memcpy(t, st[0].regs, kRegBlockSize);
  regs_after_cmp(t, before, imm);
  if (!same_but_pc(t, st[0].regs)) return false;
  regs_after_load(t, st[0].io_value);
  if (!same_but_pc(t, st[1].regs)) return false;
  regs_after_load(t, v);
  if (!same_but_pc(t, st[2].regs)) return false;
  regs_after_cmp(t, v, imm);
  if (!same_but_pc(t, st[3].regs) || v == imm) return false;
  // The counter's read among the step's notes: exactly one.
  int note = -1;
  for (int k = 0; k < st[1].note_count; k++) {
    if ((st[1].note_addr[k] & 0x40FFFF) != 0x213D) continue;
    if (note >= 0 || st[1].note_value[k] != v) return false;
    note = k;
  }
  if (note < 0) return false;
  out->imm = imm;
  out->counter_note = note;
  return true;
}

}  // namespace

uint64_t wait_beam_cross(BridgeRun &r, const RunEnv &e, WaitLocals &L) {
  WaitRec &w = r.wait;
  CpuState *const cpu = &g_cpu;
  Snes *const s = e.s;
  if (!e.w->beam_batch || !w.reads_beam || L.total < kEntryPathSize || !s || s != g_snes) return 0;
  const WaitStep *const st = w.st;
  // The IRQ line, the timer IRQ, the joypad read, the coprocessor.
  const bool masked = st[0].regs[kFlagI] != 0;
  if (s->irq_h_enable || s->autojoy_busy || (s->irq_v_enable && s->vpos == s->vtime)) return 0;
  if (!masked && s->irq_flag) return 0;
  if (s->cart.coproc && (!cart_catch_up_clock_only(&s->cart) || (!masked && cart_irq_pending(&s->cart)))) return 0;
  BeamLineWait loop;
  if (!beam_line_wait(w, &loop)) return 0;
  // The clock at the top of the first step, every catch-up made.
  const uint64_t m0 = cpu->master_cycles;
  if (m0 == 0 || g_dram_refresh_ref != m0 || s->clock != m0 || g_dram_refresh_acc >= kDramRefreshPeriod) return 0;
  if (bridge_deadline != 0 && bridge_deadline <= m0) return 0;
  for (int k = 0; k < w.n; k++)
    if (st[k].delta + kDramRefreshCycles >= kLineMaster) return 0;
  const uint32_t v0 = s->vpos, h0 = s->hpos;
  if (h0 >= kLineMaster || v0 >= kFrameLines || (s->autojoy_enable && v0 == kVblankLine && h0 == 0)) return 0;
  if (v0 < kVblankLine && !s->hdma_off)
    for (const DmaChannel &ch : s->dma.channels)
      if (ch.hdma_enabled) return 0;
  // The stretch of plain beam moves: up to the vertical blank's start (or
  // the frame's end) and the line of a V-IRQ.
  uint32_t end_line = v0 < kVblankLine ? kVblankLine : kFrameLines;
  if (s->irq_v_enable && s->vtime > v0 && s->vtime < end_line) end_line = s->vtime;
  const uint64_t stretch_end = m0 + (uint64_t)(end_line - v0) * kLineMaster - h0;
  // The APU's hand-overs: made here as the steps make them, owed (no port
  // anchor, nothing queued: the cycles are owed, not run). And the step cap.
  const uint64_t take = w.sum_master & e.take_mask;
  if ((take != 0 || apu_pending_master != 0) && (!e.owes || s->apu.anchor_valid || s->apu.q_write != s->apu.q_read))
    return 0;
  if (e.owes && e.beam_positions == false && e.journal_position != nullptr) return 0;
  if ((int64_t)L.j + 2 >= (int64_t)e.cap) return 0;
  const uint64_t room = ((uint64_t)e.cap - 2 - (uint64_t)L.j) / (uint64_t)w.n;
  // The edge into the first step, on its record among the last few.
  const uint32_t edge_from = st[3].pc & 0xFFFFFF, edge_to = st[0].pc & 0xFFFFFF;
  const uint8_t kind = edge_kind_for(st[3].op);
  const uint64_t hint = g_bridge_edge_hint[bridge_edge_hint_slot(edge_from, edge_to, kind)];
  if (hint >= g_bridge_edge_count || g_bridge_edge_count - hint > 8) return 0;
  BridgeEdge &edge = g_bridge_edges[hint % kEdgeRingSize];
  if (edge.to != edge_to || edge.from != edge_from || edge.kind != kind) return 0;

  // Worth it only when the move reaches the next line or the iteration that
  // falls through (within one line the replay's own passes do as well): the
  // iteration after the line's end must fit before the stretch's end and
  // the deadline (each step at most one refresh).
  const uint64_t top_limit = bridge_deadline != 0 ? bridge_deadline : ~0ull;
  const uint64_t line_end0 = m0 + (kLineMaster - h0);
  {
    const uint64_t reach = line_end0 + 2 * (w.sum_master + 4 * kDramRefreshCycles);
    if (reach >= stretch_end || reach >= top_limit || room < 2 * kLineMaster / w.sum_master + 2) return 0;
  }
  // The iterations, by the clock: each one's latch line, its steps' tops
  // before the deadline and its end inside the stretch; their notes in the
  // cache, the APU's time and the step counter's restarts.
  //
  // The notes. An iteration's notes differ from one iteration to the next
  // only in the counter's byte, and no other note has the counter's
  // address; so once one iteration has been made, the entries the notes
  // touch hold what the last iteration's notes put there, and the next
  // iteration's changes depend only on whether it reads the byte the last
  // one read: the changes of a line's first iteration (after a line with
  // an iteration of the move: a new byte, since lines go by one to four at
  // a time) and of its later ones (the same byte) are the same on every
  // line. The notes are made in the first two iterations of every line until
  // both kinds have been seen; from then on only their changes are counted
  // (the lean notes), and the entries are put as the last iteration leaves
  // them once at the end.
  uint64_t m = m0, acc = g_dram_refresh_acc, last_top = m0;
  uint64_t k = 0;
  uint8_t v_prev = st[0].regs[kRegA], v_last = v_prev;  // the bytes the last two iterations read
  int32_t j = L.j;
  uint32_t notes_line = ~0u;
  int in_line = 0;
  uint8_t changes[4] = {0, 0, 0, 0}, steady[4] = {0, 0, 0, 0}, first[4] = {0, 0, 0, 0};
  uint32_t steady_sum = 0, first_sum = 0;
  bool seen_steady = false, seen_first = false, lean = false;
  uint32_t delta[4], take_q[4], offset[4];
  uint64_t take_sum = 0;
  for (int q = 0; q < 4; q++) {
    delta[q] = st[q].delta;
    take_q[q] = (uint32_t)(st[q].delta & e.take_mask);
    offset[q] = (q ? offset[q - 1] : 0) + delta[q];
    take_sum += take_q[q];
  }
  const uint64_t span = w.sum_master;  // an iteration without a refresh (offset[3])
  const bool runs_on = g_beam_cross_runs_on;
  uint64_t run_steps = 0;
  bool after_run = false;
  const uint64_t threshold = e.threshold, restart_min = e.restart_min;
  uint64_t pending = apu_pending_master;
  // An owed hand-over at the end of a step (`at`), the beam there as the
  // step's catch-up leaves it.
  // (`line` and `line_end` are the line of the iteration's top and its
  // end; a step's end is at most one line on.)
  uint32_t line = v0;
  uint64_t line_end = line_end0;
  // The hand-overs one after another in locals (nothing in the move looks
  // at the APU): the clock of the last one for the APU's reference.
  ApuOwedRun owed(s);
  uint64_t handed_at = 0;
  const bool positions = e.beam_positions;
  const auto hand_over = [&](uint64_t at) __attribute__((always_inline)) {
    if (pending == 0) return;
    int16_t pl = 0, ph = 0;
    if (positions) {
      const bool next = at >= line_end;
      pl = (int16_t)(line + next);
      ph = (int16_t)(next ? at - line_end : at + kLineMaster - line_end);
    }
    owed.hand_over(pending, pl, ph, [&] { cpu->master_cycles = at; });
    handed_at = at;
    pending = 0;
  };
  while (k < room) {
    while (m >= line_end) {
      line++;
      line_end += kLineMaster;
    }
    const uint8_t v = (uint8_t)line;
    if (v == loop.imm) break;  // the iteration that falls through
    if (line != notes_line) {
      notes_line = line;
      in_line = 0;
    }
    // Iterations that make the later ones' changes, inside the line and
    // before the next refresh, in one go: one whole iteration from the APU
    // time pending now works out its hand-overs (the steps at which they
    // come and what each hands over) and what it leaves pending. When it
    // leaves what it found, every iteration of the run makes the same
    // hand-overs; when it makes none and restarts nothing, the iterations
    // make none until the threshold.
    // (After a run the next iteration is one it could not take: the refresh's,
    // the line's last or one past a limit.)
    if (runs_on && !after_run && in_line >= (lean ? 1 : 2)) {
      uint64_t p = pending;
      uint32_t hand_at[4];
      uint64_t hand_amount[4];
      int hands = 0;
      int32_t jj = j;
      bool restarts = false;
      for (int q = 0; q < 4; q++) {
        p += take_q[q];
        const bool restart = steady[q] != 0;
        if ((p >= threshold || (restart && p >= restart_min)) && p != 0) {
          hand_at[hands] = offset[q];
          hand_amount[hands++] = p;
          p = 0;
        }
        if (restart) {
          jj = 0;
          restarts = true;
        }
        jj++;
      }
      uint64_t n = 0;
      const bool repeats = p == pending;
      if (repeats || (hands == 0 && !restarts)) {
        // Every step's end inside the line, no refresh, the last iteration's
        // last top before the deadline, its end inside the stretch; the
        // step cap; the threshold (without hand-overs).
        n = (line_end - 1 - m) / span;
        const uint64_t by_refresh = (kDramRefreshPeriod - 1 - acc) / span;
        if (by_refresh < n) n = by_refresh;
        const uint64_t by_stretch = (stretch_end - 1 - m) / span;
        if (by_stretch < n) n = by_stretch;
        if (room - k < n) n = room - k;
        if (m + offset[2] >= top_limit) {
          n = 0;
        } else if ((top_limit - 1 - m - offset[2]) / span + 1 < n) {
          n = (top_limit - 1 - m - offset[2]) / span + 1;
        }
        if (!repeats) {
          const uint64_t by_threshold = (threshold - 1 - pending) / take_sum;  // (take_sum > 0: p moved)
          if (by_threshold < n) n = by_threshold;
        }
      }
      if (n > 0) {
        if (hands != 0) {
          // (Each hand-over's credit as whole cycles and a part.)
          uint32_t whole[4];
          uint64_t part[4];
          bool split = true;
          for (int h = 0; h < hands; h++) {
            const uint64_t credit = snes_apu_credit_of_master(hand_amount[h]);
            whole[h] = (uint32_t)(credit / kApuCreditUnitsPerCycle);
            part[h] = credit - (uint64_t)whole[h] * kApuCreditUnitsPerCycle;
            split = split && owed.splits(whole[h]);
          }
          const int16_t pl = (int16_t)(positions ? line : 0);
          const uint64_t ph_base = positions ? kLineMaster - line_end : 0;
          uint64_t top = m;
          if (split) {
            for (uint64_t i = 0; i < n; i++, top += span)
              for (int h = 0; h < hands; h++) {
                const uint64_t at = top + hand_at[h];
                owed.hand_over_split(whole[h], part[h], pl, (int16_t)(positions ? at + ph_base : 0),
                                     [&] { cpu->master_cycles = at; });
              }
          } else {
            for (uint64_t i = 0; i < n; i++, top += span)
              for (int h = 0; h < hands; h++) {
                const uint64_t at = top + hand_at[h];
                owed.hand_over(hand_amount[h], pl, (int16_t)(positions ? at + ph_base : 0),
                               [&] { cpu->master_cycles = at; });
              }
          }
          handed_at = top - span + hand_at[hands - 1];
        }
        if (!repeats) pending += n * take_sum;
        volatile_change_count += n * steady_sum;
        j = restarts ? jj : j + (int32_t)(4 * n);
        v_prev = n >= 2 ? v : v_last;
        v_last = v;
        last_top = m + (n - 1) * span;
        m += n * span;
        acc += n * span;
        k += n;
        in_line += 2;
        run_steps += n * 4;
        after_run = true;
        continue;
      }
    }
    after_run = false;
    uint64_t mm = m, aa = acc;
    uint64_t ends[4];  // the steps' ends
    for (int q = 0; q < 4; q++) {
      mm += delta[q];
      aa += delta[q];
      if (aa >= kDramRefreshPeriod) {
        aa -= kDramRefreshPeriod;
        mm += kDramRefreshCycles;
      }
      ends[q] = mm;
    }
    // (The steps' tops grow: the last one's before the deadline holds them all.)
    if (ends[2] >= top_limit || mm >= stretch_end) break;
    // The iteration is made.
    if (lean) {
      const bool line_first = in_line == 0;
      memcpy(changes, line_first ? first : steady, sizeof changes);
      volatile_change_count += line_first ? first_sum : steady_sum;
    } else if (in_line < 2) {
      for (int q = 0; q < 4; q++) {
        const uint64_t c0 = volatile_change_count;
        for (int n = 0; n < st[q].note_count; n++)
          bridge_cache_note(st[q].note_addr[n], q == 1 && n == loop.counter_note ? v : st[q].note_value[n]);
        changes[q] = (uint8_t)(volatile_change_count - c0);
      }
      const uint32_t sum = (uint32_t)changes[0] + changes[1] + changes[2] + changes[3];
      if (in_line == 1) {
        memcpy(steady, changes, sizeof steady);
        steady_sum = sum;
        seen_steady = true;
      } else if (k != 0) {
        memcpy(first, changes, sizeof first);
        first_sum = sum;
        seen_first = true;
      }
      lean = runs_on && seen_first && seen_steady;
    } else {
      volatile_change_count += steady_sum;
      memcpy(changes, steady, sizeof changes);
    }
    in_line++;
    for (int q = 0; q < 4; q++) {
      // The APU's time: handed over at the threshold, and at a restart of
      // the step counter from the restart's minimum on (one hand-over at
      // most: after one nothing is pending).
      pending += take_q[q];
      const bool restart = changes[q] != 0;
      if (pending >= threshold || (restart && pending >= restart_min)) hand_over(ends[q]);
      if (restart) j = 0;
      j++;
    }
    v_prev = v_last;
    v_last = v;
    last_top = m;
    m = mm;
    acc = aa;
    k++;
  }
  // The entries the lean notes stand for, as the last iteration's notes
  // leave them (their changes are counted).
  if (lean)
    for (int q = 0; q < 4; q++)
      for (int n = 0; n < st[q].note_count; n++) {
        const uint32_t a = st[q].note_addr[n];
        VolatileCacheEntry &ce = volatile_read_cache[bridge_cache_slot(a)];
        ce.address = a;
        ce.value = q == 1 && n == loop.counter_note ? v_last : st[q].note_value[n];
        ce.valid = 1;
      }
  g_fast_path_counts.beam_crossed_whole += run_steps;
  apu_pending_master = pending;
  owed.finish();
  if (owed.any) {
    cpu->master_cycles = handed_at;  // as the last hand-over left it
    apu_reference_master = handed_at;
  }
  if (k == 0) return 0;
  const uint64_t steps = k * (uint64_t)w.n;
  // The machine: plain moves to the last latch, the latch and the read
  // after it, plain moves to the end.
  snes_catch_up(s, last_top);
  ppu_read(&s->ppu, 0x37);
  ppu_read(&s->ppu, 0x3D);
  snes_catch_up(s, m);
  // The clock and the refresh.
  g_dram_refresh_acc = acc;
  g_dram_refresh_ref = m;
  cpu->master_cycles = m;
  cpu->bus_clock = m;
  // The counts.
  interp_step_total += steps;
  g_wait_replayed += steps;
  cpu->cpu_cycles += k * w.sum_cpu;
  other_read_count += k * w.sum_other;
  volatile_read_count += k * w.sum_volatile;
  volatile_read_count_unlisted += k * w.sum_volatile;
  io_touch_count += k * 256ull * w.sum_io;
  edge.count += (uint32_t)k;
  edge.last_frame = frame_counter;
  g_fast_path_counts.beam_crossed += steps;
  // What the last step left: the bus, the open bus, its transfers.
  const WaitStep &done = st[3];
  wait_bus_as_left(s, cpu, done);
  interp_current_pc = done.pc;
  if (s->cart.coproc) cart_catch_up(&s->cart, m);
  // CpuState as the last read synchronised it (the top of the last
  // iteration's second step), the core at the top of the next iteration.
  {
    InterpCpu synced;
    uint8_t *const regs = reg_block(synced);
    memcpy(regs, st[1].regs, kRegBlockSize);
    regs_after_cmp(regs, v_prev, loop.imm);
    regs_after_load(regs, st[0].io_value);
    bridge_write_back(synced, cpu);
  }
  g_bridge_live.regs = nullptr;
  memcpy(reg_block(r.core), st[0].regs, kRegBlockSize);
  regs_after_cmp(reg_block(r.core), v_last, loop.imm);
  g_bridge_window.s = s;
  // The step counters.
  r.count_snap = interp_write_count + volatile_change_count;
  const long total0 = L.total;
  L.total += (long)steps;
  L.j = j;
  L.prev_pc = done.pc;
  L.prev_op = done.op;
  L.expected_pc = done.expected;
  L.refreshed_at = m;
  L.pc24 = st[0].pc;
  if ((total0 >> 12) != (L.total >> 12)) {
    r.j = L.j;
    r.total = L.total;
    bridge_watchdog_look(r);
  }
  // The loop is recorded again on its new line.
  w.phase = kWaitIdle;
  return steps;
}
