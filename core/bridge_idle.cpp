// The bridge's idle detectors: the title's wait loop run inline, the vblank
// fast-forward at HVBJOY polls, the state ring with the quiescent detector
// and the stable-poll fast-forward, and the backward-loop and joypad-wait
// detectors of flag-wait runs.
#include <cstddef>
#include <cstdlib>

#include "core/bridge.h"
#include "core/bridge_internal.h"
#include "core/cart.h"
#include "core/cpu_state.h"
#include "core/runtime.h"
#include "core/snes.h"

namespace {

// Title wait loop: LDA $D9 / BEQ -4 at $C0:84B2; the answer to whether the
// bytes are there is found once.
constexpr uint32_t kWaitLda = 0xC084B2;
constexpr uint32_t kWaitBeq = 0xC084B4;
constexpr uint32_t kWaitOut = 0xC084B6;  // the instruction after the BEQ
int g_wait_loop_known;                    // 0 open, 1 yes, 2 no

bool g_quiescent_fired;
uint64_t g_quiescent_count;

// A listed PC only makes a poll a candidate: bridge_vblank_fast_forward compares all 24 bits and
// then checks the instruction bytes there, so other code at these addresses steps as usual.
constexpr uint32_t kVffPcs[] = {
    0xC8F40F, 0xC8F414, 0xC8F425, 0xC8F42A, 0xCC0538, 0xCC053D, 0xCC054E, 0xCC0553, 0xC2DB39, 0xC2DB3E, 0xCA6D13,
    0xCA6D18, 0xC618D1, 0xC618D6, 0xC20B51, 0xC20B57, 0xC20B82, 0xC20B87, 0xC0849E, 0xC084A1, 0xC084A3, 0xC084A6,
};

// Moves both CPU clocks, then brings the machine and the cartridge up to the new time, so the wait
// loop's next look at irq_flag follows a catch-up to the clock it has just reached.
inline void charge(CpuState *cpu, Snes *s, uint32_t cpu_cycles, uint32_t master) {
  cpu->cpu_cycles += cpu_cycles;
  cpu->master_cycles += master;
  snes_catch_up(s, cpu->master_cycles);
  cart_catch_up(&s->cart, cpu->master_cycles);
  cpu->bus_clock = cpu->master_cycles;
}

inline void set_pc(InterpCpu &c, uint32_t pc24) {
  c.pb = (uint8_t)(pc24 >> 16);
  c.pc = (uint16_t)pc24;
}

// Ends the run with the core's own PC as the resume PC, so a later run takes up the wait at
// whichever of its two instructions was due. Every caller must have set the PC first.
DetectorOutcome wait_loop_exit(BridgeRun &r, uint8_t reason, int *result) {
  interp_resume_set(bridge_pc24(r.core), reason, r.core.s);
  bridge_finish(r, true);
  *result = 1;
  return DetectorOutcome::Exit;
}

// The mask drops the top bit of the bank, so an address and its mirror 128 banks up count as one:
// $808000 matches a listed $008000.
inline bool on_poll_list(uint32_t pc24) {
  for (int i = 0; i < g_poll_count; i++)
    if ((g_poll_pcs[i] & 0x7FFFFF) == (pc24 & 0x7FFFFF)) return true;
  return false;
}

// Byte read of the poll gate: through the core's read8, without counting
// into the other-reads count.
inline uint8_t gate_read(InterpCpu &c, uint32_t a) {
  // The backward-loop detector compares this count between two visits, so a byte looked at by the
  // gate itself would make an otherwise unchanged round look different.
  const uint64_t keep = other_read_count;
  const uint8_t v = c.read8(c.context, a & 0xFFFFFF);
  other_read_count = keep;
  return v;
}

// Wraps within the bank in both directions: $C0FFFF plus 1 gives $C00000, and $C00003 minus 8
// gives $C0FFFB.
inline uint32_t pc_add(uint32_t pc24, int32_t n) {
  return (pc24 & 0xFF0000) | ((uint32_t)((int32_t)(pc24 & 0xFFFF) + n) & 0xFFFF);
}

// Makes further rounds of a proven loop without the core. The steps from matched_step up to the
// current one are one period, so their recorded costs are charged over and over until the deadline
// or the step cap, and the registers are then taken from the slot of the step where it stopped.
DetectorOutcome stable_poll_fast_forward(BridgeRun &r, int32_t matched_step, int period, int *result) {
  // The replay moves the master clock and the refresh account itself, and an open quiet window
  // would still hold both the beam and the refresh reference at its last settle.
  bridge_window_close();
  InterpCpu &c = r.core;
  CpuState *cpu = r.cpu;
  Snes *s = g_snes;
  const bool apu_gets = bridge_apu_takes_cycles();
  const uint64_t threshold = lle_apu_flush_threshold();
  const int32_t cap = bridge_switches().step_cap;
  int replayed = 0;
  bool by_deadline = false, by_cap = false;
  for (;;) {
    if (bridge_deadline != 0 && cpu->master_cycles >= bridge_deadline) {
      by_deadline = true;
      break;
    }
    // The sum is widened to 64 bits so that a large cap cannot make it overflow.
    if ((int64_t)r.j + replayed >= cap) {
      by_cap = true;
      break;
    }
    // With matched_step 100 and period 3, the eighth replayed step (replayed 7) costs what step
    // 101 did. The cycle ring holds 64 entries, the state slots 128, hence the different masks
    // here and below.
    const CycleEntry &ce = r.cycles[(matched_step + replayed % period) & (kRingSize - 1)];
    interp_step_total++;
    cpu->cpu_cycles += ce.cpu;
    cpu->master_cycles += ce.master;
    dram_refresh_account();
    cpu->open_bus = ce.open_bus;
    if (apu_gets) {
      apu_pending_master += ce.master;
      if (apu_pending_master >= threshold) {
        // A hand-over may look at the beam, so the bus clock and the machine are brought to the
        // present first.
        cpu->bus_clock = cpu->master_cycles;
        snes_catch_up(s, cpu->master_cycles);
        interp_apu_catch_up(cpu);
      }
    }
    replayed++;
  }
  // Slots hold the registers as they stood before their step ran, so the step after the last one
  // replayed gives the state to resume from, PC included.
  const StateSlot &e = r.slots[(matched_step + replayed % period) & (kStateSlots - 1)];
  const uint32_t e_pc = bridge_slot_pc24(e);
  memcpy(reg_block(c), e.regs, kRegBlockSize);
  // Covers the time since the last hand-over in the loop, or all of it when none was made.
  cpu->bus_clock = cpu->master_cycles;
  snes_catch_up(s, cpu->master_cycles);
  cart_catch_up(&s->cart, cpu->master_cycles);
  if (by_cap) {
    r.j += replayed;
    *result = bridge_step_cap_exit(r, e_pc, 0);
    return DetectorOutcome::Exit;
  }
  (void)by_deadline;
  // The loop has just two ways out, so without the cap it was the deadline that ended it.
  interp_resume_set(e_pc, kResumeDeadline, c.s);
  bridge_finish(r, true);
  *result = 1;
  return DetectorOutcome::Exit;
}

}  // namespace

bool hdma_touches_wram_port(const Snes *s) {
  // A transfer unit can write up to four registers in a row, so a base of $7D may still reach
  // $2180 ($7D + 3). The channel's mode is not looked at, which makes the answer err towards yes.
  for (const DmaChannel &ch : s->dma.channels)
    if (ch.hdma_enabled && !ch.terminated && ch.bbus_addr >= 0x7D && ch.bbus_addr <= 0x83) return true;
  return false;
}

DetectorOutcome bridge_title_wait_loop(BridgeRun &r, int *result) {
  InterpCpu &c = r.core;
  Snes *s = g_snes;
  if (!s || c.flag_i || bus_counting || !c.flag_m || c.flag_e || c.d != 0 || c.pb != 0xC0) return DetectorOutcome::Continue;
  if (c.pc != 0x84B2 && c.pc != 0x84B4) return DetectorOutcome::Continue;
  if (!s->irq_v_enable || s->vtime != 216) return DetectorOutcome::Continue;
  if (g_wait_loop_known == 0) {
    const uint8_t b0 = c.read8(c.context, kWaitLda), b1 = c.read8(c.context, kWaitLda + 1);
    const uint8_t b2 = c.read8(c.context, kWaitLda + 2), b3 = c.read8(c.context, kWaitLda + 3);
    // The branch byte $FC is -4, counted from the instruction after it: $84B6 - 4 = $84B2, the
    // LDA. The answer stays until bridge_idle_reset_for_tests.
    g_wait_loop_known = (b0 == 0xA5 && b1 == 0xD9 && b2 == 0xF0 && b3 == 0xFC) ? 1 : 2;
  }
  if (g_wait_loop_known != 1) return DetectorOutcome::Continue;
  CpuState *cpu = r.cpu;
  for (;;) {
    // The interrupt is tested before the deadline, so it gives the reason when both hold.
    if (!c.flag_i && s->irq_flag) return wait_loop_exit(r, kResumeD9Irq, result);
    if (bridge_deadline != 0 && cpu->master_cycles >= bridge_deadline) return wait_loop_exit(r, kResumeD9Deadline, result);
    // True on the first pass at most: a run may begin between the two instructions, with Z left by
    // an earlier LDA, while later passes come back here at the LDA.
    if (bridge_pc24(c) == kWaitBeq) {
      if (c.flag_z) {
        set_pc(c, kWaitLda);
        charge(cpu, s, 3, 18);
      } else {
        set_pc(c, kWaitOut);
        charge(cpu, s, 2, 12);
        return DetectorOutcome::Restart;
      }
    }
    // LDA $D9
    charge(cpu, s, 3, 18);
    const uint8_t v = cpu->ram[0x00D9];
    // An 8-bit load leaves the high byte of A as it was.
    c.a = (uint16_t)((c.a & 0xFF00) | v);
    c.flag_z = v == 0;
    c.flag_n = v >> 7;
    set_pc(c, kWaitBeq);
    // Tested again between the instructions, with the PC already at the BEQ; this is one of the
    // exits that make a later run begin there.
    if (!c.flag_i && s->irq_flag) return wait_loop_exit(r, kResumeD9Irq, result);
    if (bridge_deadline != 0 && cpu->master_cycles >= bridge_deadline) return wait_loop_exit(r, kResumeD9Deadline, result);
    if (c.flag_z) {
      set_pc(c, kWaitLda);
      charge(cpu, s, 3, 18);
    } else {
      set_pc(c, kWaitOut);
      charge(cpu, s, 2, 12);
      return DetectorOutcome::Restart;
    }
  }
}

// Skips whole rounds of an HVBJOY poll by moving the clock to a target a multiple of the loop's
// period ahead. The registers and the PC stay, so the core makes the next poll itself at the new
// time.
void bridge_vblank_fast_forward(BridgeRun &r, uint32_t pc24) {
  bool listed = false;
  for (uint32_t a : kVffPcs) listed |= a == pc24;
  if (!listed) return;
  InterpCpu &c = r.core;
  CpuState *cpu = r.cpu;
  Snes *s = g_snes;
  const BridgeSwitches &w = bridge_switches();
  const uint64_t m = cpu->master_cycles;
  const uint64_t intra = m % kFrameMaster;
  if (w.vff_log)
    fprintf(stderr, "[VFF] entry f=%d pc=%06X m=%llu intra=%llu v=%u h=%u beamML=%llu apu_pend=%llu\n",
            (int)frame_counter, pc24, (unsigned long long)m, (unsigned long long)intra, s->vpos, s->hpos,
            (unsigned long long)s->clock, (unsigned long long)apu_pending_master);
  if (!(frame_counter > 10 && !s->irq_h_enable)) return;
  const uint8_t b0 = c.read8(c.context, pc24), b1 = c.read8(c.context, pc_add(pc24, 1)),
                b2 = c.read8(c.context, pc_add(pc24, 2));
  uint32_t branch_at;
  int64_t period;
  if (b0 == 0xAD && b1 == 0x12 && b2 == 0x42) {
    branch_at = pc_add(pc24, 3);
    // Seven CPU cycles, four for the absolute LDA and three for the taken branch, at 6 master
    // cycles each. The long form below takes one cycle more, hence 48, and its branch lies one
    // byte further on.
    period = 42;
  } else if (b0 == 0xAF && b1 == 0x12 && b2 == 0x42) {
    branch_at = pc_add(pc24, 4);
    period = 48;
  } else {
    return;
  }
  const uint8_t br = c.read8(c.context, branch_at);
  const int64_t v = s->vpos;
  const int64_t vt = s->vtime;
  const int64_t in = (int64_t)intra;
  uint64_t target = 0;
  if (br == 0x10) {
    // BPL goes round while the vblank bit is clear, so the wait must be in the visible lines.
    if (v < 1 || v > 224) return;
    if (s->irq_v_enable && v < vt && vt <= 224) {
      // Stops at the last poll strictly before the interrupt's line: with 100 cycles left and a
      // period of 42, 99 - 99 % 42 moves the clock by 84. With no room for a round, target stays 0
      // and nothing is skipped.
      const int64_t rem = vt * (int64_t)kLineMaster - in;
      if (rem > 0 && rem - 1 >= period) target = m + (uint64_t)((rem - 1) - ((rem - 1) % period));
    } else {
      const int64_t rem = 306900 - in;
      if (rem < period) return;
      // Rounded up, so that the next poll is at or past the goal: 100 cycles left at a period of
      // 42 make three rounds, 126 cycles.
      target = m + (uint64_t)(period * ((rem + period - 1) / period));
    }
  } else if (br == 0x30) {
    // BMI goes round while the vblank bit is set, so this wait is for the end of vblank.
    if (v < 225 || v > 261) return;
    // A vertical interrupt still due before the frame ends rules the skip out altogether.
    if (s->irq_v_enable && v <= vt && vt <= 261) return;
    const int64_t rem = (int64_t)kFrameMaster - in;
    if (rem < period) return;
    // Rounded down to stay within the frame: 1000 cycles left at a period of 48 move the clock by
    // 960, and the core runs the last rounds.
    target = m + (uint64_t)(rem - rem % period);
  } else {
    return;
  }
  // Also keeps the unsigned subtraction below from wrapping.
  if (target <= m) return;
  const uint64_t skip = target - m;
  if (w.vff_log)
    fprintf(stderr, "[VFF] fire f=%d pc=%06X m=%llu v=%u h=%u d=%llu target=%llu skip=%llu\n", (int)frame_counter,
            pc24, (unsigned long long)m, s->vpos, s->hpos, (unsigned long long)bridge_deadline,
            (unsigned long long)target, (unsigned long long)skip);
  uint64_t left = apu_pending_master + skip;
  for (int k = 0; k < 64 && left > 0; k++) {
    // The APU gets the time in pieces, what was already pending included: 400000 cycles go as
    // 188220, 188220 and 23560. Whatever 64 pieces do not cover is put back as pending.
    const uint64_t chunk = left < 188220 ? left : 188220;
    apu_pending_master = chunk;
    left -= chunk;
    interp_apu_catch_up(cpu);
  }
  apu_pending_master += left;
  cpu->master_cycles = target;
  snes_catch_up(s, target);
}

// The scan of the epoch's window (see bridge_state_ring), in the order of
// the ring slots j mod 64.
DetectorOutcome bridge_state_scan(BridgeRun &r, uint32_t pc24, int32_t j) {
  InterpCpu &c = r.core;
  r.j = j;  // the fast-forward reads it
  StateSlot &n = r.slots[j & (kStateSlots - 1)];
  const int32_t oldest = j - kRingSize;  // the ring holds steps oldest .. j - 1
  const int32_t lo = r.epoch_start > oldest ? r.epoch_start : oldest;
  const bool poll = g_poll_count > 0;
  const uint64_t writes = interp_write_count;
  const uint64_t unlisted = volatile_read_count_unlisted;
  constexpr size_t kFlagI = offsetof(InterpCpu, flag_i) - kRegBlockOffset;
  bool first = true;
  // The window's steps lo .. j - 1 in the order of their slots: from the
  // step in slot 0 (s0) up, then those before it.
  const int32_t s0 = oldest + ((0 - oldest) & (kRingSize - 1));
  // With j 70 and an epoch from step 10, the walk takes steps 64 to 69 (slots 0 to 5), then 10 to
  // 63. When the epoch began after s0, it simply runs from lo up.
  const int32_t from = s0 > lo ? s0 : lo;
  for (int32_t k = 0, count = j - lo; k < count; k++) {
    int32_t step = from + k;
    if (step >= j) step -= count;
    // The slot holds this step (see bridge_state_ring), no more than 64 back.
    const StateSlot &e = r.slots[step & (kStateSlots - 1)];
    if (step == 0) continue;
    // The epoch's seen bits are only a hash of the PC, so the full comparison decides.
    if (bridge_slot_pc24(e) != pc24 || !bridge_same_block(e.regs, reg_block(c))) continue;
    // With a poll-address list the volatile counts are not part of the
    // epoch; without one every entry of the window shares this step's counts.
    const StatePollCounts &ec = r.poll_counts[step & (kStateSlots - 1)];
    if (poll && (ec.writes != writes || ec.unlisted_reads != unlisted)) continue;
    if (first) {
      first = false;
      if (poll && ec.other_reads == other_read_count) {
        // The count is handed on from match to match: a state's second visit gets 1, its third 2,
        // and only then may the rounds be replayed.
        const int32_t repeat = e.repeat + 1;
        n.repeat = repeat;
        const int period = j - step;
        Snes *s = g_snes;
        // The replay looks at neither memory nor interrupts, so nothing may change what the loop
        // reads or break into it: no interrupt that could be taken, none of these coprocessors, no
        // HDMA into the work-RAM port.
        if (repeat >= 2 && bridge_deadline != 0 && period >= 1 && period <= 32 && s &&
            (c.flag_i || (!s->irq_h_enable && !s->irq_v_enable)) && s->cart.type != kCartSuperFx &&
            s->cart.type != kCartCx4 && s->cart.type != kCartSa1 && !hdma_touches_wram_port(s)) {
          bool polls = false, quiet_irq = true;
          for (int k = 0; k < period; k++) {
            const StateSlot &pe = r.slots[(step + k) & (kStateSlots - 1)];
            polls |= on_poll_list(bridge_slot_pc24(pe));
            quiet_irq &= pe.regs[kFlagI] != 0;
          }
          if (!s->irq_h_enable && !s->irq_v_enable) quiet_irq = true;
          if (polls && quiet_irq) return stable_poll_fast_forward(r, step, period, &r.ring_result);
        }
      }
    }
    if (!poll || ec.volatile_reads == volatile_read_count) {
      const int32_t quiet = e.quiet + 1;
      n.quiet = quiet;
      // The first repeat is only noted in the step's slot; the next visit finds it there, reaches
      // 2 and ends the run.
      if (quiet < 2) break;
      g_quiescent_fired = true;
      g_quiescent_count++;
      interp_resume_set(pc24, kResumeQuiescent, c.s);
      bridge_finish(r, true);
      // The scan has no result parameter, so the run's result travels in the record.
      r.ring_result = 1;
      return DetectorOutcome::Exit;
    }
  }
  return DetectorOutcome::Continue;
}

DetectorOutcome bridge_poll_gate(BridgeRun &r, uint32_t pc24, int *result) {
  InterpCpu &c = r.core;
  const uint16_t flags = bridge_pack_flags(c);
  // Backward loop.
  if (r.total > 0 && (r.prev_pc >> 16) == (pc24 >> 16) && (r.prev_pc & 0xFFFF) > (pc24 & 0xFFFF) &&
      (r.prev_pc & 0xFFFF) - (pc24 & 0xFFFF) <= 64) {
    LoopSlot snap{};
    snap.pc = pc24;
    snap.a = c.a;
    snap.x = c.x;
    snap.y = c.y;
    snap.s = c.s;
    snap.d = c.d;
    snap.db = c.db;
    snap.flags = flags;
    snap.writes = interp_write_count;
    snap.other_reads = other_read_count;
    snap.step = r.j;
    int found = -1;
    for (int i = 0; i < 4; i++)
      if (r.loops[i].pc == pc24 && r.loops[i].step != 0) found = i;
    if (found < 0) {
      // Four loops are remembered in turn; a fifth replaces the oldest entry.
      r.loops[r.loop_rr & 3] = snap;
      r.loop_rr++;
    } else {
      const LoopSlot &l = r.loops[found];
      // Equal registers, flags and counts mean that the round wrote nothing and made no counted
      // other read, so going round again would change nothing by itself.
      if ((int64_t)r.j - l.step <= 256 && l.a == snap.a && l.x == snap.x && l.y == snap.y && l.s == snap.s &&
          l.d == snap.d && l.db == snap.db && l.flags == snap.flags && l.writes == snap.writes &&
          l.other_reads == snap.other_reads) {
        *result = interp_record_resume(r.cpu, &c, pc24, r.p->mode, kResumeStablePoll);
        return DetectorOutcome::Exit;
      }
      // A round that differed becomes the one the next is compared with.
      r.loops[found] = snap;
    }
  }
  // Joypad wait: LDA $4218 / BNE +5 / LDA $4219 / BEQ back.
  if (gate_read(c, pc24) == 0xF0 && c.flag_z) {
    // The gate acts at the closing BEQ, with Z set so that it will branch, and looks back over the
    // eight bytes before it.
    static const uint8_t kShape[8] = {0xAD, 0x18, 0x42, 0xD0, 0x05, 0xAD, 0x19, 0x42};
    bool match = true;
    for (int i = 0; i < 8 && match; i++) match = gate_read(c, pc_add(pc24, i - 8)) == kShape[i];
    if (match) {
      // Only a backward branch is a wait. The target counts from the byte after the BEQ: a
      // displacement of -10 gives the BEQ's address less 8, the first LDA.
      const int8_t disp = (int8_t)gate_read(c, pc_add(pc24, 1));
      if (disp < 0) {
        *result = interp_record_resume(r.cpu, &c, pc_add(pc24, 2 + disp), r.p->mode, kResumeJoypadWait);
        return DetectorOutcome::Exit;
      }
    }
  }
  return DetectorOutcome::Continue;
}

uint64_t interp_quiescent_count() { return g_quiescent_count; }

void bridge_quiescent_exits_add(uint64_t n) {
  if (n == 0) return;
  g_quiescent_fired = true;
  g_quiescent_count += n;
}

void bridge_idle_reset_for_tests() {
  // Makes the next title-loop check read the bytes afresh, as another cartridge image may be
  // loaded by then.
  g_wait_loop_known = 0;
  g_quiescent_fired = false;
  g_quiescent_count = 0;
}
