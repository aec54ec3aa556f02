// The interpreter bridge's exits and the checks around them: the common
// finish (write-back and catch-up), the step-cap exit with its report, the
// step loop's rare checks (PC hooks, the low-execution trace, the poll gate,
// the flag wait, the stop list) with the flag-wait run and nested hand-off
// checks, and the diagnostic traps and prints of the step loop.
#include <cstdio>
#include <cstdlib>

#include "core/aot.h"
#include "core/bridge.h"
#include "core/bridge_internal.h"
#include "core/bus.h"
#include "core/cart.h"
#include "core/cpu_state.h"
#include "core/interp_cpu.h"
#include "core/runtime.h"
#include "core/snes.h"

namespace {

// Process-wide counters of the diagnostics.
int g_cap_lines;
// Tells whether g_last_cap_pc holds a real address; without it, a first cap at PC $000000 would
// equal the zero-initialised value and print no [diag] line.
bool g_have_last_cap;
uint32_t g_last_cap_pc;
// These counters limit prints, not behaviour: once one reaches its limit (3000 for c2watch, 64 for
// the yield lines, 8 for COP and low execution), the run goes on silently.
int g_c2_lines;
int g_yield_diag_lines;
int g_cop_lines;
int g_low_exec_lines;

// PC hook slots nothing installs.
struct PcHook {
  // Compared with bit 23 masked off, so one slot covers an address and its mirror in the upper
  // banks: $808000 and $008000 both reduce to $008000.
  uint32_t pc;
  void (*handler)(CpuState *cpu, uint32_t pc24);
};
PcHook *g_pc_hooks;
int g_pc_hook_count;
// Cleared before each handler call and tested after it; nonzero moves the core to
// g_hook_redirect_pc.
int g_hook_redirect;
uint32_t g_hook_redirect_pc;

int step_cap_complete(BridgeRun &r, uint32_t pc24, uint8_t opcode);

}  // namespace

// g_last_cap_pc can keep its old value, because it is not looked at while g_have_last_cap is
// false.
void bridge_exits_reset_for_tests() {
  g_cap_lines = 0;
  g_have_last_cap = false;
  g_c2_lines = g_yield_diag_lines = g_cop_lines = 0;
  g_low_exec_lines = 0;
}

bool bridge_pc_hooks_installed() { return g_pc_hook_count > 0; }

// The rare checks of a step, in their order.
DetectorOutcome bridge_rare_checks(BridgeRun &r, const RunEnv &e, uint32_t pc24, int *result) {
  InterpCpu &c = r.core;
  CpuState *cpu = r.cpu;
  const BridgeRunParams *p = r.p;
  if (g_pc_hook_count > 0) {
    for (int i = 0; i < g_pc_hook_count; i++) {
      if ((g_pc_hooks[i].pc & 0x7FFFFF) != (pc24 & 0x7FFFFF)) continue;
      // The handler gets the CpuState, not the core, so the core's registers must be written out
      // before the call and loaded again after it, or one side's changes would be lost.
      bridge_write_back(c, cpu);
      g_hook_redirect = 0;
      g_pc_hooks[i].handler(cpu, pc24);
      bridge_load_from_state(c, cpu);
      g_bridge_live.regs = nullptr;  // CpuState and the core agree again
      // A redirect skips the remaining slots and all the checks below, since pc24 no longer names
      // the next instruction. Without one, the later slots and checks go on with the same pc24.
      if (g_hook_redirect) {
        c.pb = (uint8_t)(g_hook_redirect_pc >> 16);
        c.pc = (uint16_t)g_hook_redirect_pc;
        return DetectorOutcome::Restart;
      }
    }
  }
  // Compares the 16-bit offsets and ignores the banks: a step from $C08123 to $7E0200 reports, as
  // $8123 is in the upper half and $0200 is not. The trace switch is required because the ring
  // printed below is filled only while it is on.
  if (e.diag && e.w->trace && r.total > 0 && (r.prev_pc & 0xFFFF) >= 0x8000 && (pc24 & 0xFFFF) < 0x8000 &&
      g_low_exec_lines < 8) {
    g_low_exec_lines++;
    fprintf(stderr, "[interp_low_exec] from=$%06X/%02X to=$%06X m=%u x=%u db=$%02X sp=$%04X a=$%04X prior:", r.prev_pc,
            r.prev_op, pc24, c.flag_m, c.flag_x, c.db, c.s, c.a);
    bridge_print_prior(r, 64);
  }
  // The order matters: an exit by the gate leaves the flag wait and the stop list untested, and an
  // exit by the flag wait leaves the stop list untested.
  if (e.gate && bridge_poll_gate(r, pc24, result) == DetectorOutcome::Exit) return DetectorOutcome::Exit;
  if (e.wait_checks && bridge_flag_wait_check(r, pc24, result) == DetectorOutcome::Exit) return DetectorOutcome::Exit;
  if (p->stop_count > 0) {
    bool stop = false;
    for (int i = 0; i < p->stop_count; i++)
      if ((p->stop_list[i] & 0x7FFFFF) == (pc24 & 0x7FFFFF)) stop = true;
    if (stop) {
      // Must come before aot_call, which works from the CpuState and so needs the core's registers
      // written back. When no compiled entry exists, the run still ends with result 1, and the
      // code at pc24 is left to the caller.
      bridge_finish(r, true);
      if (aot_entry_available(cpu, pc24)) aot_call(cpu, pc24, 0);
      *result = 1;
      return DetectorOutcome::Exit;
    }
  }
  return DetectorOutcome::Continue;
}

// Writes the core back first, then brings the console and cartridge up to the CPU's master clock.
// Without a console those two are skipped, while the APU catch-up still follows its argument.
void bridge_finish(BridgeRun &r, bool apu_catch_up) {
  bridge_window_close();
  interp_write_back(&r.core, r.cpu);
  if (Snes *s = g_snes) {
    snes_catch_up(s, r.cpu->master_cycles);
    cart_catch_up(&s->cart, r.cpu->master_cycles);
  }
  if (apu_catch_up) interp_apu_catch_up(r.cpu);
}

// Reports from the live core, then leaves the resume point, write-back and return value to
// step_cap_complete. The report limit affects the lines alone; the exit is completed every time.
int bridge_step_cap_exit(BridgeRun &r, uint32_t pc24, uint8_t opcode) {
  bridge_window_close();
  InterpCpu &c = r.core;
  CpuState *cpu = r.cpu;
  const BridgeSwitches &w = bridge_switches();
  if (g_cap_lines < 32) {
    g_cap_lines++;
    // An unscheduled run has no flag address to show, so 0 stands in for it.
    const uint16_t fa = r.scheduled ? r.p->flag_address : 0;
    uint8_t flag = 0;
    // Reads the RAM array directly, so the report adds no bus transfer or time. The printed $00
    // can also mean that the flag was not read: mode 0, an address from $2000 up, or no RAM.
    if (r.p->mode != 0 && fa < 0x2000) flag = cpu->ram ? cpu->ram[fa] : 0;
    fprintf(stderr,
            "[interp_cap] entry=$%06X last=$%06X op=$%02X m=%u x=%u db=$%02X sp=$%04X a=$%04X flag=$%02X\n",
            r.p->entry_pc, pc24, opcode, c.flag_m, c.flag_x, c.db, c.s, c.a, flag);
    fprintf(stderr, "[interp_cap] head:");
    for (int i = 0; i < r.path_len; i++) fprintf(stderr, " $%06X/%02X", r.path[i].pc, r.path[i].opcode);
    fprintf(stderr, "\n[interp_cap] edges:");
    for (int i = 7; i >= 0; i--) {
      BridgeEdge e;
      if (interp_edge_recent((uint32_t)i, &e))
        fprintf(stderr, " $%06X>$%06X(%s x%u)", e.from, e.to, interp_edge_kind_name(e.kind), e.count);
    }
    fprintf(stderr, "\n");
  }
  if (w.trace) {
    interp_trace_bail(r.p->entry_pc, r.path, r.path_len, r.trace, r.trace_count, r.total);
    interp_dump_edges(64, stderr);
    interp_dump_resume(32, stderr);
  }
  return step_cap_complete(r, pc24, opcode);
}

namespace {

// Completes the step-cap exit after its lines: resume, write-back, [diag].
int step_cap_complete(BridgeRun &r, uint32_t pc24, uint8_t opcode) {
  InterpCpu &c = r.core;
  // An interrupt handler at the cap still holds its frame: it goes on from
  // the capped PC in the next slice, as any other code does.
  if (!r.p->stop_at_rti || r.p->mode == 0) interp_resume_set(bridge_pc24(c), kResumeStepCap, c.s);
  bridge_finish(r, true);
  // Suppresses immediate repeats, not every earlier address: caps at $808100, $808100, $808200,
  // $808100 print for the first, third and fourth.
  if (!g_have_last_cap || g_last_cap_pc != pc24) {
    g_have_last_cap = true;
    g_last_cap_pc = pc24;
    const InterpCpu &k = r.core;
    fprintf(stderr, "[diag] PC=$%06X op=$%02X m=%u x=%u db=$%02X a=$%04X x16=$%04X y16=$%04X sp=$%04X\n", pc24,
            opcode, k.flag_m, k.flag_x, k.db, k.a, k.x, k.y, k.s);
    // $CD is CMP absolute: its operand is the two bytes after the opcode, low byte first, and is
    // looked up in the data bank. The uint16_t casts wrap the operand address inside the program
    // bank. One byte of memory is shown even when m=0 makes the compare 16 bits wide.
    if (opcode == 0xCD) {
      const uint8_t lo = cpu_read8(r.cpu, (uint8_t)(pc24 >> 16), (uint16_t)(pc24 + 1));
      const uint8_t hi = cpu_read8(r.cpu, (uint8_t)(pc24 >> 16), (uint16_t)(pc24 + 2));
      const uint16_t operand = (uint16_t)(lo | (hi << 8));
      const uint8_t mem = cpu_read8(r.cpu, k.db, operand);
      fprintf(stderr, "  -> CMP $%04X mem=$%02X\n", operand, mem);
    }
  }
  return 0;
}

}  // namespace

// Ends the process with status 43 after dumping the history; nothing is written back, so the
// values printed come from the core itself.
[[noreturn]] void bridge_trap_bad_program_bank(BridgeRun &r, uint32_t pc24, uint8_t opcode) {
  fprintf(stderr,
          "[trap-badpb] interp entered PB=$%02X at pc=$%06X op=$%02X frame=%d sp=$%04X \xE2\x80\x94 corrupted "
          "control transfer\n",
          r.core.pb, pc24, opcode, (int)frame_counter, r.core.s);
  // The ring is filled only with the trace switch on, so a null pointer is passed when it has no
  // entries to offer.
  const bool trace = bridge_switches().trace;
  interp_trace_bail(r.p->entry_pc, r.path, r.path_len, trace ? r.trace : nullptr, r.trace_count, r.total);
  interp_dump_edges(64, stderr);
  interp_dump_resume(32, stderr);
  interp_dump_recent(512, stderr);
  fflush(stderr);
  exit(43);
}

void bridge_print_c2watch(BridgeRun &r, uint32_t pc24) {
  if (g_c2_lines >= 3000) return;
  g_c2_lines++;
  CpuState *cpu = r.cpu;
  const InterpCpu &c = r.core;
  uint8_t b[4];
  for (int i = 0; i < 4; i++) {
    const uint32_t a = bridge_pc_add(pc24, (uint32_t)i);
    b[i] = cpu_read8(cpu, (uint8_t)(a >> 16), (uint16_t)a);
  }
  // $FF is printed for all four on a cartridge that is not S-DD1, where $4804-$4807 are not read
  // at all.
  uint8_t regs[4] = {0xFF, 0xFF, 0xFF, 0xFF};
  if (g_snes && g_snes->cart.type == kCartSdd1)
    for (int i = 0; i < 4; i++) regs[i] = cpu_read8(cpu, 0, (uint16_t)(0x4804 + i));
  fprintf(stderr,
          "[c2w] f=%d pc=$%06X m=%u x=%u e=%u db=$%02X sp=$%04X a=$%04X b=%02X %02X %02X %02X r4804=%02X "
          "r4805=%02X r4806=%02X r4807=%02X\n",
          (int)frame_counter, pc24, c.flag_m, c.flag_x, c.flag_e, c.db, c.s, c.a, b[0], b[1], b[2], b[3], regs[0],
          regs[1], regs[2], regs[3]);
}

// The per-step traces before and after the instruction (any switch on).
void bridge_trace_fetch(BridgeRun &r, const BridgeSwitches &w, uint32_t pc24, uint8_t op) {
  InterpCpu &c = r.core;
  if (w.trace) {
    // trace_count is never wrapped; only the index is. The newest entry is therefore at
    // (trace_count - 1) % kTraceRingSize, as bridge_print_prior expects.
    r.trace[r.trace_count % kTraceRingSize] = {pc24, op};
    r.trace_count++;
    // Opcode $02 is COP. It has already been stored in the ring, so it appears as the last of the
    // up to 16 entries printed.
    if (op == 0x02 && g_cop_lines < 8) {
      g_cop_lines++;
      fprintf(stderr, "[interp_cop] pc=$%06X m=%u x=%u db=$%02X sp=$%04X a=$%04X prior:", pc24, c.flag_m, c.flag_x,
              c.db, c.s, c.a);
      bridge_print_prior(r, 16);
    }
  }
}

void bridge_trace_before(BridgeRun &r, const BridgeSwitches &w, uint32_t pc24, uint8_t op) {
  InterpCpu &c = r.core;
  if (w.c2watch && pc24 >= 0xC2FD40 && pc24 <= 0xC30000) bridge_print_c2watch(r, pc24);
  // The trap does not return, so the two prints below are not reached for a bad bank.
  if (w.trap_badpb && bridge_bad_program_bank(c.pb)) bridge_trap_bad_program_bank(r, pc24, op);
  // XCE swaps carry and E, so before it runs the carry already holds the new E, printed on the
  // right of the arrow.
  if (w.xce_trace && op == 0xFB)
    fprintf(stderr, "[xce] f=%d pc=$%06X e=%d->%d sp=$%04X\n", (int)frame_counter, pc24, c.flag_e, c.flag_c, c.s);
  if (w.pctrace && r.total < 4) fprintf(stderr, "[pctrace] step=%ld pre-runOpcode pc=%06X\n", r.total, pc24);
}

void bridge_trace_after(BridgeRun &r, const BridgeSwitches &w, uint32_t pc24, uint8_t op, int cycles, uint64_t delta,
                        uint16_t d_before, uint16_t s_before) {
  InterpCpu &c = r.core;
  if (w.pctrace) {
    if (r.total < 4) fprintf(stderr, "[pctrace] step=%ld post-runOpcode cyc=%d pc=%02X:%04X\n", r.total, cycles, c.pb, c.pc);
    // The switch's value is also the interval: 1000 prints steps 0, 1000, 2000 and so on. The
    // enclosing test keeps a zero out of the modulo.
    if (r.total % w.pctrace == 0) fprintf(stderr, "[pctrace] step=%ld pc=%06X op=%02X\n", r.total, pc24, op);
  }
  const uint32_t cc = cycles < 1 ? 1u : (uint32_t)cycles;
  // Internal cycles are those without a bus transfer: 5 cycles with 4 transfers give 1. The
  // comparison guards the unsigned subtraction, which would wrap if the transfers outnumbered the
  // cycles.
  if (w.cyc_watch && pc24 >= w.cyc_lo && pc24 <= w.cyc_hi)
    fprintf(stderr, "[cyc] f=%d pc=$%06X op=$%02X cyc=%d bus_xfers=%u bus_master=%llu internal=%u master_delta=%llu\n",
            (int)frame_counter, pc24, op, cycles, bus_transfer_count, (unsigned long long)bus_master_cycles,
            cc > bus_transfer_count ? cc - bus_transfer_count : 0u, (unsigned long long)delta);
  if (w.dtrace && c.d != d_before)
    fprintf(stderr, "[interp_d] f=%d pc=$%06X op=$%02X D=$%04X->$%04X S=$%04X->$%04X\n", (int)frame_counter, pc24, op,
            d_before, c.d, s_before, c.s);
}

void bridge_print_prior(const BridgeRun &r, int n) {
  // Prints oldest first, with i as the distance back from the newest entry: with 3 stored and
  // n=16, k is 3 and i runs 2, 1, 0, giving ring slots 0, 1, 2. n must not exceed kTraceRingSize,
  // or entries would repeat.
  uint64_t k = r.trace_count < (uint64_t)n ? r.trace_count : (uint64_t)n;
  for (uint64_t i = k; i-- > 0;) {
    const BridgeTraceEntry &t = r.trace[(r.trace_count - 1 - i) % kTraceRingSize];
    fprintf(stderr, " $%06X/%02X", t.pc, t.opcode);
  }
  fprintf(stderr, "\n");
}

// The flag-wait run and nested hand-off checks (no caller starts these).
DetectorOutcome bridge_flag_wait_check(BridgeRun &r, uint32_t pc24, int *result) {
  InterpCpu &c = r.core;
  const int32_t mode = r.p->mode;
  // Any mode other than 0 and kBridgeModeScheduled is itself the address of the wait loop, and the
  // check does nothing until the PC reaches it.
  if (mode != 0 && mode != kBridgeModeScheduled) {
    if ((pc24 & 0x7FFFFF) != ((uint32_t)mode & 0x7FFFFF)) return DetectorOutcome::Continue;
    const uint16_t fa = r.p->flag_address;
    const uint8_t flag = c.read8(c.context, fa);
    const uint8_t code[5] = {c.read8(c.context, pc24), c.read8(c.context, bridge_pc_add(pc24, 1)),
                             c.read8(c.context, bridge_pc_add(pc24, 2)), c.read8(c.context, bridge_pc_add(pc24, 3)),
                             c.read8(c.context, bridge_pc_add(pc24, 4))};
    // Matches LDA absolute of the flag followed by BNE back to it. At $8000 the BNE sits at $8003,
    // the next instruction is at $8005, and $FB (-5) returns to $8000.
    const bool match = code[0] == 0xAD && code[1] == (uint8_t)fa && code[2] == (uint8_t)(fa >> 8) &&
                       code[3] == 0xD0 && code[4] == 0xFB;
    // Prepares the matched LDA to load a single byte through the program's own bank, whatever the
    // data bank and width were on arrival.
    if (flag != r.p->wanted_value && match) {
      c.db = c.pb;
      c.flag_m = 1;
    }
    if (flag == r.p->wanted_value) {
      *result = interp_record_resume(r.cpu, &c, pc24, mode, kResumeYieldFlag);
      return DetectorOutcome::Exit;
    }
    // Gives the run its first steps before giving up on the flag. After that a matched loop ends
    // the run with result 1, while other code at this address carries on.
    if (r.total > 16) {
      if (bridge_switches().yield_diag && g_yield_diag_lines < 64) {
        g_yield_diag_lines++;
        fprintf(stderr, "[yield_diag] pc=$%06X flag=$%02X want=$%02X m=%u x=%u db=$%02X sp=$%04X a=$%04X z=%u\n",
                pc24, flag, r.p->wanted_value, c.flag_m, c.flag_x, c.db, c.s, c.a, c.flag_z);
      }
      if (match) {
        bridge_finish(r, true);
        *result = 1;
        return DetectorOutcome::Exit;
      }
    }
    return DetectorOutcome::Continue;
  }
  // Applies to a plain run nested in another one under the scheduler, when it arrives at the wait
  // address registered in bridge_wait_pc; zero there means no wait.
  if (mode == 0 && bridge_sched_depth > 0 && bridge_wait_pc != 0 && bridge_interp_depth > 1 &&
      (pc24 & 0x7FFFFF) == ((uint32_t)bridge_wait_pc & 0x7FFFFF)) {
    const uint8_t flag = c.read8(c.context, bridge_wait_flag);
    if (flag == bridge_wait_value) {
      // Must precede the assignments below, because it takes the address of a yield already
      // pending, or 0 if there is none, before pc24 replaces it.
      interp_resume_append(bridge_yield.pending ? bridge_yield.pc : 0, pc24, kResumeNestedHandoff, kResumeUnwindArm,
                           c.s);
      bridge_yield.pending = 1;
      bridge_yield.pc = pc24;
      // The yield belongs to the run one level out: a hand-off at depth 3 is owned by depth 2.
      bridge_yield.owner_depth = bridge_interp_depth - 1;
      bridge_yield.fired_at_yield = 0;
      if (bridge_switches().ibr_watch)
        fprintf(stderr, "[ibr] nested yield hand-off -> $%06X sp=$%04X flag=$%02X owner_depth=%d\n", pc24, c.s, flag,
                bridge_yield.owner_depth);
      bridge_finish(r, true);
      *result = 1;
      return DetectorOutcome::Exit;
    }
  }
  return DetectorOutcome::Continue;
}
