// The interpreter bridge's run loop: entry bookkeeping, the per-step
// sequence (clock charge, catch-up, detectors, diagnostics) and the call
// dispatch into generated bodies with returns and yields. The exits and the
// rare checks are in core/bridge_exits.cpp, the opcode tables in
// core/bridge_opcodes.h and the run names in core/bridge_names.cpp.
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "chips/apu/apu_journal.h"
#include "chips/ppu.h"
#include "core/aot.h"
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
#include "core/machine_services.h"
#include "core/runtime.h"
#include "core/sched.h"
#include "core/snes.h"

using namespace bridge_opcodes;

// ---- state kept across runs ----
uint32_t bridge_resume_pc;
int32_t bridge_wai_flag;
uint64_t bridge_deadline;
int32_t bridge_sched_depth;
int bridge_interp_depth;
int32_t bridge_bounce_owner_depth;
uint16_t bridge_entry_s;
uint8_t bridge_entry_s_valid;
uint8_t bridge_entry_scheduled;
BridgeYield bridge_yield;
int32_t deadline_fired;
int in_interpreter;
uint32_t interp_current_pc;
uint64_t interp_step_total;
uint64_t interp_aot_calls;
BridgeLiveSync g_bridge_live;
BridgeWindow g_bridge_window;

void bridge_window_settle_slow() {
  const uint64_t m = g_cpu.master_cycles;
  // Only the window's steps move the clock while it is open, and the window
  // opens with the refresh reference at the clock.
  if (m == g_dram_refresh_ref) return;  // no step since the last settle
  g_dram_refresh_acc += m - g_dram_refresh_ref;
  g_dram_refresh_ref = m;
  snes_catch_up_in_window(g_bridge_window.s, m);
}

void bridge_sync_live_slow() {
  bridge_window_close();  // the step reaches outside plain memory
  InterpCpu k;
  memcpy(reg_block(k), g_bridge_live.regs, kRegBlockSize);
  bridge_write_back(k, g_bridge_live.cpu);
  g_bridge_live.regs = nullptr;  // current until the next step begins
}

// Flag-wait parameters of the innermost flag-wait run (wait PC 0: none).
int32_t bridge_wait_pc;
uint16_t bridge_wait_flag;
uint8_t bridge_wait_value;

void bridge_bus_reset_for_tests();
void bridge_idle_reset_for_tests();
void bridge_exits_reset_for_tests();
void bridge_names_reset_for_tests();

namespace {

// Hook slots nothing installs.
struct PcHook {
  uint32_t pc;
  void (*handler)(CpuState *cpu, uint32_t pc24);
};
PcHook *g_pc_hooks;
int g_pc_hook_count;
int g_hook_redirect;
uint32_t g_hook_redirect_pc;
void (*g_step_hook)(uint32_t pc24, int m, int x);
void (*g_precall_hook)(uint32_t target, int m, int x);
const uint32_t *g_always_interpret;
int g_always_interpret_count;

// Process-wide counters of the diagnostics.
int g_nlr_lines;
int g_low_exec_lines;
bool g_single_target_loaded;
bool g_single_target_set;
uint32_t g_single_target;
uint64_t g_coverage_steps;
bool g_coverage_have_ref;
time_t g_coverage_ref;
time_t g_coverage_last;

// Registers of the core into CpuState.
inline void sync_to_state(const InterpCpu &c, CpuState *cpu) { bridge_write_back(c, cpu); }

// Makes a run's step-start block the one lazy synchronisation reads, and
// puts the previous one back when the run ends by any path.
struct LiveScope {
  BridgeLiveSync saved;
  LiveScope(const uint8_t *regs, CpuState *cpu) : saved(g_bridge_live) { g_bridge_live = {regs, cpu}; }
  ~LiveScope() { g_bridge_live = saved; }
};

inline void load_from_state(InterpCpu &c, const CpuState *cpu) {
  c.a = cpu->A;
  c.x = cpu->X;
  c.y = cpu->Y;
  c.s = cpu->S;
  c.d = cpu->D;
  c.db = cpu->DB;
  c.pb = cpu->PB;
  c.flag_c = cpu->c;
  c.flag_z = cpu->z;
  c.flag_v = cpu->v;
  c.flag_n = cpu->n;
  c.flag_i = cpu->i;
  c.flag_d = cpu->d;
  c.flag_x = cpu->x;
  c.flag_m = cpu->m;
  c.flag_e = cpu->e;
}

bool ibr_watched(const BridgeSwitches &w, uint32_t entry_pc) {
  if (!w.ibr_watch) return false;
  if (entry_pc < w.ibr_lo || entry_pc > w.ibr_hi) return false;
  return !w.ibr_frame_set || frame_counter == w.ibr_frame;
}

// Coverage discovery of a call (kind 3) or an indirect jump (kind 4).
void coverage_discovery(const CpuState *cpu, uint32_t site, uint32_t target, int kind) {
  const MachineServices &services = g_machine_services;
  if (!machine_coverage_enabled() || !services.coverage_interpreted_discovery) return;
  services.coverage_interpreted_discovery(site, target, cpu->e * 4 + cpu->m * 2 + cpu->x, kind);
}

void coverage_step(uint32_t pc24, int mode, int emulation, uint32_t c) {
  const MachineServices &services = g_machine_services;
  if (services.coverage_cpu_cost) services.coverage_cpu_cost(pc24, mode, emulation, c);
  if ((++g_coverage_steps & 16383) != 0) return;
  time_t now = time(nullptr);
  if (!g_coverage_have_ref) {
    g_coverage_have_ref = true;
    g_coverage_ref = now;
    g_coverage_last = now;
    return;
  }
  if (now != g_coverage_last && services.coverage_flush_journal) services.coverage_flush_journal();
  g_coverage_last = now;
  if (now - g_coverage_ref >= 5) {
    if (services.coverage_checkpoint) services.coverage_checkpoint(title_id());
    g_coverage_ref = now;
  }
}

}  // namespace

// ---- small interfaces ----

int interp_instruction_length(uint8_t op, int flag_m, int flag_x) { return length_of(op, flag_m, flag_x); }

int32_t interp_step_cap() { return bridge_switches().step_cap; }

void interp_write_back(const InterpCpu *core, CpuState *cpu) { bridge_write_back(*core, cpu); }

void interp_set_deadline(uint64_t t) { bridge_deadline = t; }
uint32_t interp_resume_pc() { return bridge_resume_pc; }
int interp_take_wai() {
  int v = bridge_wai_flag;
  bridge_wai_flag = 0;
  return v;
}

int interp_run_scheduled(CpuState *cpu, uint32_t pc24) {
  BridgeRunParams p;
  p.entry_pc = pc24 & 0xFFFFFF;
  p.entry_s = cpu->S;
  p.mode = kBridgeModeScheduled;
  return interp_bridge_enter(cpu, &p);
}

int interp_run_interrupt(CpuState *cpu, uint32_t handler_pc24) {
  BridgeRunParams p;
  p.entry_pc = handler_pc24 & 0xFFFFFF;
  p.entry_s = cpu->S;
  p.mode = kBridgeModeInterrupt;
  p.stop_at_rti = true;
  return interp_bridge_enter(cpu, &p);
}

void interp_bridge_reset_after_jump() {
  bridge_sched_depth = 0;
  bridge_interp_depth = 0;
  bridge_apu_owes = false;
  bridge_bounce_owner_depth = 0;
  bridge_entry_s = 0;
  bridge_entry_s_valid = 0;
  bridge_entry_scheduled = 0;
  bridge_yield = BridgeYield{};
  deadline_fired = 0;
  in_interpreter = 0;
  interp_current_pc = 0;
  g_bridge_live = BridgeLiveSync{};
  g_bridge_window = BridgeWindow{};
  bus_counting = 0;
  poll_flag = 0;
  bridge_wait_pc = 0;
  bridge_wait_flag = 0;
  bridge_wait_value = 0;
}

// ---- entry ----

int interp_bridge_enter(CpuState *cpu, const BridgeRunParams *p) {
  const int saved_in = in_interpreter;
  in_interpreter = 1;
  const int32_t mode = p->mode;
  const int32_t saved_wait_pc = bridge_wait_pc;
  const uint16_t saved_wait_flag = bridge_wait_flag;
  const uint8_t saved_wait_value = bridge_wait_value;
  if (mode != 0) {
    bridge_sched_depth++;
    if (mode != kBridgeModeScheduled) {
      bridge_wait_pc = mode;
      bridge_wait_flag = p->flag_address;
      bridge_wait_value = p->wanted_value;
    }
  }
  const uint16_t saved_s = bridge_entry_s;
  const uint8_t saved_s_valid = bridge_entry_s_valid, saved_sched = bridge_entry_scheduled;
  bridge_interp_depth++;
  bridge_entry_scheduled = mode != 0;
  bridge_entry_s = p->entry_s;
  bridge_entry_s_valid = 1;
  const char *name = interp_intern_name(p->entry_pc);
  const char *saved_last = last_func;
  last_func = name;
  callstack_enter_interp(name);

  const bool saved_owes = bridge_apu_owes;
  const int result = interp_bridge_run(cpu, p);
  apu_owed_settle();
  bridge_apu_owes = saved_owes;

  interp_current_pc = 0;
  callstack_leave();
  bridge_interp_depth--;
  last_func = saved_last;
  bridge_wait_pc = saved_wait_pc;
  bridge_wait_flag = saved_wait_flag;
  bridge_wait_value = saved_wait_value;
  bridge_entry_s = saved_s;
  bridge_entry_s_valid = saved_s_valid;
  bridge_entry_scheduled = saved_sched;
  if (mode != 0) {
    bridge_sched_depth--;
    if (bridge_yield.pending) {
      const uint32_t ypc = bridge_yield.pc;
      bridge_yield = BridgeYield{};
      deadline_fired = 0;
      fprintf(stderr, "[interp_bridge] stale LLE yield unwind cleared at scheduler exit (pc=$%06X)\n", ypc);
    }
  }
  in_interpreter = saved_in;
  return result;
}

// The frame watchdog for interpreted code: when the frame's time is up the
// CPU record gets the registers as they stand after the last instruction and
// the watchdog's long jump resumes the guest at the next one.
// ---- the run loop ----

__attribute__((noinline, cold)) void bridge_watchdog_look(BridgeRun &r) {
  if (r.cpu != &g_cpu || !watchdog_expired()) return;
  bridge_window_close();
  sync_to_state(r.core, r.cpu);
  g_bridge_live.regs = nullptr;
  interp_current_pc = bridge_pc24(r.core);
  watchdog_fire_now();
}

namespace {

// The register block into a slot: two overlapping 16- and 8-byte moves,
// both loads first.
inline void bridge_copy_block(uint8_t *to, const void *from) {
  static_assert(kRegBlockSize > 16 && kRegBlockSize <= 24);
  const uint8_t *src = static_cast<const uint8_t *>(from);
  uint8_t head[16];
  uint64_t tail;
  memcpy(head, src, 16);
  memcpy(&tail, src + kRegBlockSize - 8, 8);
  memcpy(to, head, 16);
  memcpy(to + kRegBlockSize - 8, &tail, 8);
}

// What a run fixes at its start and every step reads.
struct RunEnv {
  const BridgeSwitches *w;
  Snes *s;
  uint64_t threshold;
  uint64_t flush;      // the flush threshold (lle_apu_flush_threshold)
  int32_t cap;
  int32_t mode;
  bool watched;
  bool wlog_state;
  bool recent;  // the recent-step ring is kept (never in a plain run)
  bool diag;  // any of the per-step traces
  bool coverage;
  bool gate;
  bool wait_checks;
  bool rare;  // hooks, the low-execution trace, poll gate, flag wait, stop list
  // The APU time pending from which a restart of the step counter hands it
  // over: 0 without large batches (every restart does), else the threshold.
  uint64_t restart_min;
  uint64_t take_mask;  // all ones when interpreted time goes to the APU (bridge_apu_takes_cycles), else 0
  // Hand-overs may owe their cycles (bridge_apu_hand_over_owes) as far as
  // the run's fixed conditions go; the APU's anchor and queue are looked at
  // each time.
  bool owes;
  ApuJournalPositionFn journal_position;  // the journal's position source
  bool beam_positions;                     // it is the beam's (snes_beam_position)
  uint8_t post_classes;  // the opcode classes the step acts on after the instruction
  // An interrupt run ends once the handler has left the frame its entry
  // pushed: S, less leave_from and masked to the stack's width (a page in
  // emulation mode), below leave_span; a span of 0 never holds.
  uint16_t leave_from;
  uint16_t leave_mask;
  uint16_t leave_span;
  // An interrupt run: its handler is ordinary code of the CPU, which takes
  // the deadline, an interrupt request (once it has cleared I) and WAI as a
  // slice does; the scheduler goes on from where it stopped.
  bool interrupt_run;
  bool wait_skip;        // the wait skip (a plain slice)
};

// A run's record and its environment side by side, so that the loop
// reaches both from one register.
struct RunFrame {
  BridgeRun r;
  RunEnv e;
};

enum class StepOutcome { Continue, Exit };

// The APU catch-up of the loop, the general way (bridge_apu_catch_up hands
// nothing over with the APU switched off or nothing pending): a hand-over may
// look at the beam, so the quiet window is settled first.
__attribute__((noinline)) void loop_apu_hand_over(CpuState *cpu) {
  if (!g_bridge_sw.noapu && apu_pending_master != 0) bridge_window_settle();
  bridge_apu_catch_up(cpu);
}

// The APU catch-up of the loop. A hand-over that owes its cycles is made
// here, the way bridge_apu_hand_over makes it. Its journal position, the
// beam's, is read off the quiet window without settling it: within the
// window the beam's line stays and its dot moves with the clock.
__attribute__((always_inline)) inline void loop_apu_catch_up_inline(CpuState *cpu, const RunEnv &e) {
  if (!e.owes) {
    if (g_bridge_sw.noapu) {
      apu_pending_master = 0;
      return;
    }
    loop_apu_hand_over(cpu);
    return;
  }
  Snes *const s = e.s;
  const uint64_t pending = apu_pending_master;
  if (pending == 0 || s->apu.anchor_valid || s->apu.q_write != s->apu.q_read) {
    loop_apu_hand_over(cpu);
    return;
  }
  apu_owe_hand_over_with(s, pending, [cpu, s, &e](int16_t *line, int16_t *h) {
    if (e.beam_positions && g_bridge_window.end != 0 && g_bridge_window.s == s) {
      *line = (int16_t)s->vpos;
      *h = (int16_t)(uint16_t)(s->hpos + (cpu->master_cycles - s->clock));
      return;
    }
    if (e.journal_position == nullptr) return;
    bridge_window_settle();
    e.journal_position(line, h);
  });
  apu_reference_master = cpu->master_cycles;
  apu_pending_master = 0;
}

// The same, called: for the loop's rarer catch-ups.
__attribute__((noinline)) void loop_apu_catch_up(CpuState *cpu, const RunEnv &e) { loop_apu_catch_up_inline(cpu, e); }

// The quiet window of the step loop: the clock values (exclusive end) up to
// which a step's time charge only moves the clock, the refresh count and the
// beam (the inline paths of dram_refresh_account_at and snes_catch_up_step),
// the deadline is not reached and no interrupt request is up; 0 when there is
// none. It is worked out after a step charged its time the full way and
// holds until a step reaches outside plain memory (the lazy synchronisation
// then ran) or the loop moves the clock or hands a call to a generated body.
// In a plain run the moves of the refresh count and the beam wait for
// bridge_window_settle (core/bridge_internal.h).
template <bool kSched>
__attribute__((noinline)) uint64_t quiet_window_end(const CpuState *cpu, const Snes *s) {
  if (cpu != &g_cpu || !s || s->cart.coproc || s->irq_flag) return 0;
  const uint64_t m = cpu->master_cycles;
  if (g_dram_refresh_ref != m || s->clock > m) return 0;
  uint64_t end = dram_refresh_window_end();
  const uint64_t beam = snes_step_window_end(s);
  if (beam < end) end = beam;
  if (bridge_deadline != 0 && bridge_deadline < end) end = bridge_deadline;
  // Without a deadline the vblank fast-forward is tested at every step,
  // outside the window (in a plain run).
  if (kSched && bridge_deadline == 0 && g_bridge_sw.vblank_ff_on) return 0;
  return end;
}

// The call dispatch behind a JSR, JSL or JSR (abs,X) the core has executed.
__attribute__((noinline)) StepOutcome call_dispatch(BridgeRun &r, const RunEnv &e, uint32_t pc24, uint8_t op,
                                                    int *result) {
  InterpCpu &c = r.core;
  CpuState *cpu = r.cpu;
  const BridgeRunParams *p = r.p;
  const BridgeSwitches &w = *e.w;
  const int32_t mode = e.mode;
  const int call_length = op == 0x22 ? 4 : 3;
  sync_to_state(c, cpu);
  const uint32_t target = bridge_pc24(c);
  bool interpret = false, forced = false;
  if (mode != 0 && w.bounce_off) interpret = forced = true;
  if (!interpret) {
    if (!g_single_target_loaded) {
      g_single_target_loaded = true;
      if (w.interp_target_set) {
        g_single_target_set = true;
        g_single_target = w.interp_target;
      }
      lle_interp_targets_load();
    }
    if ((g_single_target_set && (target & 0x7FFFFF) == (g_single_target & 0x7FFFFF)) ||
        lle_interp_target_listed(target))
      interpret = forced = true;
    for (int i = 0; !interpret && i < g_always_interpret_count; i++)
      if ((g_always_interpret[i] & 0x7FFFFF) == (target & 0x7FFFFF)) interpret = forced = true;
  }
  if (!interpret && !aot_entry_available(cpu, target)) interpret = true;
  if (interpret) {
    if (!(forced && aot_entry_available(cpu, target))) coverage_discovery(cpu, pc24, target, 3);
    if (e.watched)
      fprintf(stderr, "[ibr] call op=$%02X pc=$%06X -> $%06X (interp into target) sp=$%04X\n", op, pc24, target, c.s);
    return StepOutcome::Continue;
  }
  // Bounce into the generated body.
  if (apu_pending_master >= e.flush) interp_apu_catch_up(cpu);
  interp_aot_calls++;
  const int32_t saved_owner = bridge_bounce_owner_depth;
  bridge_bounce_owner_depth = bridge_interp_depth;
  const int saved_in = in_interpreter;
  in_interpreter = 0;
  deadline_fired = 0;
  interp_edge_record(pc24, target, kEdgeAotCall, op, c.s);
  interp_current_pc = 0;
  apu_owed_settle();
  const bool saved_owes = bridge_apu_owes;
  bridge_apu_owes = false;
  if (g_precall_hook) g_precall_hook(target, c.flag_m, c.flag_x);
  const uint16_t sp_pre = c.s;
  g_bridge_live.regs = nullptr;  // the body owns CpuState
  const uint32_t res = aot_call(cpu, target, op == 0x22 ? 3 : 2);
  bridge_apu_owes = saved_owes;
  g_bridge_live = {nullptr, cpu};  // CpuState is current: the core reloads from it
  bridge_bounce_owner_depth = saved_owner;
  in_interpreter = saved_in;
  load_from_state(c, cpu);
  const uint32_t adjust = aot_return_adjust(target);
  const uint32_t resume = (pc24 + (uint32_t)call_length + adjust) & 0xFFFFFF;
  if (e.watched)
    fprintf(stderr, "[ibr] call op=$%02X pc=$%06X -> $%06X sp_pre=$%04X aot_ret=%d sp_post=$%04X\n", op, pc24, target,
            sp_pre, (int)res, c.s);
  const bool above = (int16_t)(uint16_t)(c.s - p->entry_s) > 0;
  if (res != 0 && bridge_yield.pending) {
    if (bridge_yield.fired_at_yield) {
      const uint32_t ypc = bridge_yield.pc;
      if (mode != 0) {
        bridge_yield = BridgeYield{};
        interp_resume_set(ypc, kResumeDeadlineUnwind, c.s);
      }
      cpu->S = c.s;
      bridge_finish(r, true);
      *result = 1;
      return StepOutcome::Exit;
    }
    if (bridge_interp_depth != bridge_yield.owner_depth) {
      interp_write_back(&c, cpu);
      *result = 1;
      return StepOutcome::Exit;
    }
    const uint32_t ypc = bridge_yield.pc;
    interp_resume_append(pc24, ypc, kResumeYieldUnwind, kResumeUnwindConsume, c.s);
    bridge_yield = BridgeYield{};
    load_from_state(c, cpu);
    c.pb = (uint8_t)(ypc >> 16);
    c.pc = (uint16_t)ypc;
    r.expected_pc = ypc;
    interp_edge_record(pc24, ypc, kEdgeExternal, op, c.s);
    if (e.watched)
      fprintf(stderr, "[ibr] yield-unwind -> $%06X sp=$%04X yield_pc=$%06X sched=%d depth=%d\n", ypc, c.s, ypc,
              bridge_sched_depth, bridge_interp_depth);
    if (w.yield_stack_diag && frame_counter > 5389)
      fprintf(stderr, "[yield_stack] frame=%d bounce=$%06X sp_pre=$%04X sp_unwind=$%04X resume=$%06X\n",
              (int)frame_counter, target, sp_pre, c.s, ypc);
    return StepOutcome::Continue;
  }
  if (res == 0 || (res == 1 && (!above || mode != 0))) {
    c.pb = (uint8_t)(resume >> 16);
    c.pc = (uint16_t)resume;
    r.expected_pc = resume;
    if (p->restart_after_calls) {
      r.j = -1;
      r.ring_counts = kStateNoEpoch;  // the restart starts an epoch of the state ring
    }
    return StepOutcome::Continue;
  }
  // The body returned past this run's own frame.
  if (mode != 0) {
    if (g_nlr_lines < 8) {
      g_nlr_lines++;
      fprintf(stderr,
              "[interp_bridge] yield-mode NLR exit (non-unwind) _air=%d target=$%06X frame=%d site=$%06X "
              "sp_pre=$%04X sp=$%04X s_enter=$%04X - contained bail\n",
              (int)res, target, (int)frame_counter, pc24, sp_pre, c.s, p->entry_s);
    }
    bridge_finish(r, true);
    *result = 0;
    return StepOutcome::Exit;
  }
  interp_write_back(&c, cpu);
  *result = bridge_interp_depth < 2 ? 1 : (int)(res + 2);
  return StepOutcome::Exit;
}

// Step 6 of the loop: the PC hooks, the low-execution trace, the poll gate,
// the flag wait and the stop list. Restart: the PC moved; the step begins again.
__attribute__((noinline)) DetectorOutcome rare_checks(BridgeRun &r, const RunEnv &e, uint32_t pc24, int *result) {
  InterpCpu &c = r.core;
  CpuState *cpu = r.cpu;
  const BridgeRunParams *p = r.p;
  if (g_pc_hook_count > 0) {
    for (int i = 0; i < g_pc_hook_count; i++) {
      if ((g_pc_hooks[i].pc & 0x7FFFFF) != (pc24 & 0x7FFFFF)) continue;
      sync_to_state(c, cpu);
      g_hook_redirect = 0;
      g_pc_hooks[i].handler(cpu, pc24);
      load_from_state(c, cpu);
      g_bridge_live.regs = nullptr;  // CpuState and the core agree again
      if (g_hook_redirect) {
        c.pb = (uint8_t)(g_hook_redirect_pc >> 16);
        c.pc = (uint16_t)g_hook_redirect_pc;
        return DetectorOutcome::Restart;
      }
    }
  }
  if (e.diag && e.w->trace && r.total > 0 && (r.prev_pc & 0xFFFF) >= 0x8000 && (pc24 & 0xFFFF) < 0x8000 &&
      g_low_exec_lines < 8) {
    g_low_exec_lines++;
    fprintf(stderr, "[interp_low_exec] from=$%06X/%02X to=$%06X m=%u x=%u db=$%02X sp=$%04X a=$%04X prior:", r.prev_pc,
            r.prev_op, pc24, c.flag_m, c.flag_x, c.db, c.s, c.a);
    bridge_print_prior(r, 64);
  }
  if (e.gate && bridge_poll_gate(r, pc24, result) == DetectorOutcome::Exit) return DetectorOutcome::Exit;
  if (e.wait_checks && bridge_flag_wait_check(r, pc24, result) == DetectorOutcome::Exit) return DetectorOutcome::Exit;
  if (p->stop_count > 0) {
    bool stop = false;
    for (int i = 0; i < p->stop_count; i++)
      if ((p->stop_list[i] & 0x7FFFFF) == (pc24 & 0x7FFFFF)) stop = true;
    if (stop) {
      bridge_finish(r, true);
      if (aot_entry_available(cpu, pc24)) aot_call(cpu, pc24, 0);
      *result = 1;
      return DetectorOutcome::Exit;
    }
  }
  return DetectorOutcome::Continue;
}

// ---- the wait skip ----
uint64_t g_wait_replayed;
}  // namespace
WaitNoteLog g_wait_note_log;
namespace {
// The steps replayed per loop start, for the first few starts (the tests
// look at which loops the skip takes).
constexpr int kWaitHeads = 16;
uint32_t g_wait_head_pc[kWaitHeads];
uint64_t g_wait_head_steps[kWaitHeads];
uint64_t g_wait_head_batched[kWaitHeads];  // of them, made in batches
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
//
// A plain slice that comes back to the start of a short loop with the same
// registers, having written nothing, has seen one iteration of a loop whose
// course follows from the bytes it reads alone. Its steps are kept (WaitRec)
// and the iterations that follow are replayed without the core: each
// replayed step makes the step's own moves (the state ring, the edges, the
// counts and the volatile-read cache, the bus latch and open bus, the clock,
// the refresh, the machine's and the coprocessor's catch-up, the APU and the
// step counter) as the step ran them, as long as the I/O registers it reads give the byte they
// gave (their values follow from the clock and the machine's flags, which
// the catch-up keeps current). Anything else ends the replay before the step,
// and the loop goes on stepping: a read that would give another byte, an
// interrupt request (the machine's or a coprocessor's) or the deadline at
// the top of a step (the loop's own checks then act), or an exit of the
// state ring or the step cap, taken as the loop takes it. Plain memory
// keeps its bytes meanwhile: only the CPU and DMA write work RAM (an HDMA
// channel on the work-RAM port stops the skip), and nothing writes ROM.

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
// that are clear when they read as clear. The beam registers have effects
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
  if (interp_write_count != w.writes || other != (io ? 1u : 0u) || log.count > kWaitNotes ||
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

// Begins a record at the loop start `head` (a backward branch was taken to it).
inline void wait_record_begin(BridgeRun &r, uint32_t head) {
  WaitRec &w = r.wait;
  if (w.phase == kWaitReady && w.head == head) return;
  if (head == w.cold_head && w.cold_left > 0) {
    w.cold_left--;
    return;
  }
  w.phase = kWaitRecording;
  w.n = 0;
  w.head = head;
  w.writes = interp_write_count;
}

enum class WaitOutcome { AtFetch, AtTop, Exit };

struct WaitLocals {
  int32_t j;
  long total;
  uint32_t expected_pc, prev_pc;
  uint8_t prev_op;
  uint64_t refreshed_at;
  uint32_t pc24;  // the PC of the step the replay stops at
  int result;
};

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

// The clock after whole iterations of the recorded loop from m0 (its first
// step's top), step by step as the steps charge it, with the refresh: the
// most iterations (at most n) in which every step ends before `limit` (with
// its refresh) and every step begins before the deadline (none: 0). Gives
// them, the clock after them and the refresh count there.
struct WaitTime {
  uint64_t n, now, acc;
};
WaitTime wait_batch_time(const WaitRec &w, uint64_t m0, uint64_t acc0, uint64_t n, uint64_t limit,
                         uint64_t deadline) {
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
    if (n - done < k) k = n - done;
    m += k * M;
    acc += k * M;
    done += k;
    if (done == n) break;
    // The next iteration step by step (the refresh falls in it, or a limit).
    uint64_t mm = m, aa = acc;
    bool whole = true;
    for (int p = 0; p < w.n && whole; p++) {
      if (deadline != 0 && mm >= deadline) {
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
// no line event, HVBJOY's bits steady; the refresh falls where it falls),
// begins before the deadline, and stays short of the APU's hand-over and of
// the step cap. False when no whole iteration fits.
template <bool kCov>
bool wait_batch(BridgeRun &r, const RunEnv &e, WaitLocals &L, WaitRingView &view) {
  const WaitRec &w = r.wait;
  // (A beam register's read moves a latch or a flip-flop: not batched.)
  if (kCov || !w.one_edge || L.total < kEntryPathSize || w.reads_beam) return false;
  CpuState *const cpu = &g_cpu;
  Snes *const s = e.s;
  // (A coprocessor catches up at every step: its moves are not batched.)
  if (s->cart.coproc) return false;
  const uint64_t m0 = cpu->master_cycles;
  if (m0 == 0 || g_dram_refresh_ref != m0 || s->clock != m0 || g_dram_refresh_acc >= kDramRefreshPeriod) return false;
  const uint64_t M = w.sum_master;
  // (One refresh at most per step and per iteration.)
  if (M == 0 || M >= kDramRefreshPeriod - kDramRefreshCycles) return false;
  // The steps' ends stay inside the beam's plain stretch; a loop that reads
  // HVBJOY, short of dot 1,024 and of the line end.
  const uint64_t window = snes_step_window_end(s);
  uint64_t limit;
  if (w.reads_hvbjoy) {
    limit = window;
    if (s->hpos < 1024 && limit > m0 + (1024u - s->hpos)) limit = m0 + (1024u - s->hpos);
  } else {
    bool hdma = false;
    if (!s->hdma_off)
      for (const DmaChannel &ch : s->dma.channels) hdma |= ch.hdma_enabled != 0;
    limit = wait_plain_beam_end(s, hdma);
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
  WaitTime t = wait_batch_time(w, m0, g_dram_refresh_acc, n, limit, bridge_deadline);
  n = t.n;
  if (n == 0) return false;
  // Without a volatile read the epoch goes on, and the quiescent detector's
  // scans must be followed: the iterations stop before the step whose scan
  // ends the slice (the loop then takes that exit itself).
  if (w.sum_volatile == 0) {
    n = wait_ring_follow(r, view, L.j, n);
    if (n == 0) return false;
    if (n != t.n) t = wait_batch_time(w, m0, g_dram_refresh_acc, n, limit, bridge_deadline);
  }
  // The edge into the first step, on its record among the last few.
  const WaitStep &last = w.st[P - 1];
  const WaitStep &first = w.st[0];
  const uint8_t kind = edge_kind_for(last.op);
  if (!bridge_edge_hint_hit(last.pc & 0xFFFFFF, first.pc & 0xFFFFFF, kind)) return false;
  BridgeEdge &edge = g_bridge_edges[g_bridge_edge_hint[bridge_edge_hint_slot(last.pc & 0xFFFFFF, first.pc & 0xFFFFFF, kind)] %
                                    kEdgeRingSize];
  edge.count += (uint32_t)(n - 1);
  wait_head_batched_note(w.head, n * P);
  g_fast_path_counts.wait_batched += n * P;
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
  s->cart.last_bus_address = done.last_bus;
  cpu->open_bus = done.open_bus;
  bus_transfer_count = done.transfers;
  bus_master_cycles = done.bus_master;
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
  const int n = w.n;
  if (s != g_snes || hdma_touches_wram_port(s) ||
      (bridge_deadline == 0 && e.w->vblank_ff_on))
    return WaitOutcome::AtFetch;
  bridge_window_close();
  int p = 0;
  // Whole iterations may go in one move once one has been replayed step by
  // step without a change in the volatile-read cache (its entries then stay
  // as they are): see wait_batch.
  bool settled = false;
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
  for (;;) {
    if (p == 0) {
      settled = L.total != total_at && volatile_change_count == changes_at;
      changes_at = volatile_change_count;
      total_at = L.total;
      // (The lean pass of a beam loop makes every note in the cache as the
      // step would: it needs no settled iteration.)
      int at = 0;
      if (w.reads_beam ? wait_beam_batch<kCov>(r, e, L, &at) : settled && wait_batch<kCov>(r, e, L, view)) {
        // The top of the step after the batch (the loop's first again after
        // whole iterations).
        p = at;
        WaitOutcome outcome;
        if (step_top(p, L.pc24, outcome)) return outcome;
        total_at = L.total;
      }
    }
    const WaitStep &st = w.st[p];
    // The step's I/O read must give the byte it gave.
    if (st.io_reads && wait_io_peek(s, st.io_addr, st.io_value) != st.io_value) {
      L.pc24 = st.pc;
      return WaitOutcome::AtFetch;
    }
    const uint32_t pc24 = st.pc;
    const uint8_t op = st.op;
    // 7-8. the entry path and the edge
    if (__builtin_expect(L.total < kEntryPathSize, 0)) r.path[r.path_len++] = {pc24, op};
    if (pc24 != L.expected_pc && L.total > 0) {
      uint16_t sreg;
      memcpy(&sreg, st.regs + (offsetof(InterpCpu, s) - kRegBlockOffset), 2);
      bridge_edge_record(L.prev_pc, pc24, edge_kind_for(L.prev_op), op, sreg);
    }
    // 12-13. the step's accesses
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
    s->cart.last_bus_address = st.last_bus;
    cpu->open_bus = st.open_bus;
    bus_transfer_count = st.transfers;
    bus_master_cycles = st.bus_master;
    const int next = p + 1 == n ? 0 : p + 1;
    bridge_copy_block(reg_block(c), w.st[next].regs);
    // 14. coverage
    if constexpr (kCov) {
      const uint8_t mx = (uint8_t)(st.regs[offsetof(InterpCpu, flag_x) - kRegBlockOffset] +
                                   2 * st.regs[offsetof(InterpCpu, flag_m) - kRegBlockOffset]);
      coverage_step(pc24, mx, st.regs[offsetof(InterpCpu, flag_e) - kRegBlockOffset], st.cc);
    }
    // 15. time, the full way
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
    // 16. APU
    uint64_t pending = apu_pending_master + (st.delta & e.take_mask);
    apu_pending_master = pending;
    if (pending >= e.threshold) {
      loop_apu_catch_up(cpu, e);
      pending = apu_pending_master;
    }
    // 18. restart of the step counter
    wait_restart_step_counter(r, e, L, cpu, pending);
    L.prev_pc = pc24;
    L.prev_op = op;
    L.expected_pc = st.expected;
    // 25-26. step cap and watchdog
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

// The volatile-read effects of the core's own fetch of an opcode from the
// volatile mirror of work RAM (the rest are a plain fetch's).
__attribute__((noinline)) void bridge_fetch_volatile_again(uint32_t pc24, uint8_t op) {
  volatile_read_count++;
  if (!poll_flag) volatile_read_count_unlisted++;
  bridge_cache_note(pc24, op);
}

// The step's fetch of an opcode from a page that is not plain ROM or work
// RAM, through the read callback; `again`: with the volatile-read effects of
// the core's own fetch of it from the volatile mirror as well.
__attribute__((noinline)) uint8_t bridge_fetch_general(InterpCpu &c, uint32_t pc24, bool again) {
  const uint8_t op = c.read8(c.context, pc24);
  if (again) bridge_fetch_volatile_again(pc24, op);
  return op;
}

// The step loop's attributes: only g++ takes a per-function optimize setting
// (no vectorising of its straight-line code); clang builds it as it is.
#if defined(__clang__)
#define QM_STEP_LOOP_ATTRS __attribute__((noinline))
#else
#define QM_STEP_LOOP_ATTRS __attribute__((noinline, optimize("no-tree-slp-vectorize")))
#endif

// The step loop. kSched: a scheduled slice. kPlain: none of the traces,
// hooks, rare checks or the poll-address list are on for this run, so their
// tests drop out of the loop; kCov then says whether coverage capture is on
// (outside the plain loop the run's switch is tested).
//
// The run's step counters (j, the total, the expected next PC and the
// previous instruction) are kept in locals while the loop runs and put back
// into the run record before anything that reads them there; the globals
// (interp_step_total, the rings' counts) are kept current at every step.
//
// A plain run steps the main CPU (g_cpu).
template <bool kSched, bool kPlain, bool kCov>
QM_STEP_LOOP_ATTRS int step_loop(RunFrame &f) {
  BridgeRun &r = f.r;
  const RunEnv &e = f.e;
  const bool coverage = kPlain ? kCov : e.coverage;
  InterpCpu &c = r.core;
  CpuState *const cpu = kPlain ? &g_cpu : r.cpu;
  const BridgeRunParams *const p = r.p;
  Snes *const s = e.s;
  int32_t j = r.j;
  long total = r.total;
  uint32_t expected_pc = r.expected_pc;
  uint32_t prev_pc = r.prev_pc;
  uint8_t prev_op = r.prev_op;
  const auto put_back = [&] {
    r.j = j;
    r.total = total;
    r.expected_pc = expected_pc;
    r.prev_pc = prev_pc;
    r.prev_op = prev_op;
  };
  uint64_t refreshed_at = ~0ull;
  // The quiet window's end (see quiet_window_end). A plain run keeps it in
  // g_bridge_window, where the first access outside plain memory closes it.
  uint64_t local_quiet_end = 0;
  uint64_t &quiet_end = kPlain ? g_bridge_window.end : local_quiet_end;
  uint32_t next_pc = bridge_pc24(c);  // set again wherever the core's PC moves between steps
  // The recent-step ring's count; only runs record, so it is read again
  // after anything that may run a nested one (calls out, hooks).
  uint64_t recent_n = g_bridge_recent_count;
  for (;;) {
    const uint32_t pc24 = next_pc;
    // 2. synchronisation: the step-start block lazy synchronisation reads
    StateSlot &slot = r.slots[j & (kStateSlots - 1)];
    bridge_copy_block(slot.regs, &c.a);
    g_bridge_live.regs = slot.regs;
    // Inside the quiet window the clock has not moved since the last step
    // charged its time (every move outside a step closes the window), so
    // the refresh has nothing to add, the bus clock is the clock already,
    // and neither an interrupt request nor the deadline can hold.
    if (cpu->master_cycles >= quiet_end) {
      // 1. refresh
      if (cpu->master_cycles != refreshed_at) dram_refresh_account();
      // 3. interrupt request and deadline (slices and interrupt runs)
      if (kSched || e.interrupt_run) {
        if (__builtin_expect(j != 0 && !c.flag_i && s && (s->irq_flag || (s->cart.coproc && cart_irq_pending(&s->cart))),
                             0)) {
          interp_resume_set(pc24, kResumeIrqPending, c.s);
          bridge_finish(r, true);
          return 1;
        }
        if (__builtin_expect(bridge_deadline != 0 && cpu->master_cycles >= bridge_deadline, 0)) {
          interp_resume_set(pc24, kResumeDeadline, c.s);
          bridge_finish(r, true);
          return 1;
        }
      }
      // 5. (the vblank fast-forward; a plain run tests it here, where every
      // step without a deadline comes, before the title wait loop, which
      // sits at other PCs)
      if (kPlain && kSched && __builtin_expect(bridge_deadline == 0, 0) && e.w->vblank_ff_on && s && !c.flag_i) {
        bridge_window_close();
        bridge_vblank_fast_forward(r, pc24);
        quiet_end = 0;
      }
      if (kPlain) cpu->bus_clock = cpu->master_cycles;
    }
    if constexpr (kSched) {
      // 4-5. idle detectors (the title wait loop sits at $C0:84B2-$84B5)
      if (__builtin_expect(c.pb == 0xC0 && (c.pc == 0x84B2 || c.pc == 0x84B4), 0) && e.w->d9_on) {
        int result = 1;
        bridge_window_close();
        DetectorOutcome o = bridge_title_wait_loop(r, &result);
        if (o == DetectorOutcome::Exit) return result;
        quiet_end = 0;  // it may have moved the clock
        if (o == DetectorOutcome::Restart) {
          next_pc = bridge_pc24(c);
          continue;
        }
      }
      if (!kPlain && __builtin_expect(bridge_deadline == 0, 0) && e.w->vblank_ff_on && s && !c.flag_i) {
        bridge_vblank_fast_forward(r, pc24);
        quiet_end = 0;
      }
      if (!kPlain) put_back();  // the fast-forward's step-cap exit may trace
      if (bridge_state_ring<kPlain>(r, pc24, j, slot) == DetectorOutcome::Exit) return r.ring_result;
    }
    // 6. hooks, low-execution trace, poll gate, flag wait, stop list
    if (!kPlain && e.rare) {
      int result = 1;
      put_back();
      DetectorOutcome o = rare_checks(r, e, pc24, &result);
      recent_n = g_bridge_recent_count;
      if (o == DetectorOutcome::Exit) return result;
      quiet_end = 0;
      if (o == DetectorOutcome::Restart) {
        next_pc = bridge_pc24(c);
        continue;
      }
    }
    // The wait skip: the recorder, and the replay of a recorded iteration.
    if constexpr (kPlain && kSched) {
      if (__builtin_expect(r.wait.phase != kWaitIdle, 0) && wait_record_before(r, pc24)) {
        WaitLocals L{j, total, expected_pc, prev_pc, prev_op, refreshed_at, pc24, 1};
        const uint64_t replayed0 = g_wait_replayed;
        const WaitOutcome o = wait_replay<kCov>(r, e, L);
        wait_head_note(r.wait.head, g_wait_replayed - replayed0);
        if (o == WaitOutcome::Exit) return L.result;
        if (L.total != total) {
          j = L.j;
          total = L.total;
          expected_pc = L.expected_pc;
          prev_pc = L.prev_pc;
          prev_op = L.prev_op;
          refreshed_at = L.refreshed_at;
          recent_n = g_bridge_recent_count;
          next_pc = L.pc24;
          continue;
        }
      }
    }
    // 7. fetch (accounting off) and the step rings. Plain pages are peeked:
    // the read callback would only latch the address and set the open bus,
    // which the step's own fetch does again with the same byte.
    const BridgePage &fpg = g_bridge_pages[pc24 >> 12];
    const uint8_t fetch_kind = fpg.kind;
    const bool peeked = fetch_kind == kPagePlain;
    const uint8_t fetch_cost = fpg.cost[fastrom_enabled];
    // (A plain run makes the volatile-read effects of the core's own fetch
    // from the volatile mirror, when the bridge core makes the step, with this
    // one: nothing between the two looks at them.)
    const uint32_t op =
        peeked ? fpg.base[pc24 & 0xFFF]
               : bridge_fetch_general(c, pc24, kPlain && fetch_kind == kPageVolatile && interp_step_is_plain(&c));
    // (Every restart of the step comes before the fetch, so the path holds
    // one entry per step of the run's total.)
    if (__builtin_expect(total < kEntryPathSize, 0)) r.path[r.path_len++] = {pc24, (uint8_t)op};
    if (!kPlain && e.diag) {
      put_back();
      bridge_trace_fetch(r, *e.w, pc24, op);
    }
    if (!kPlain && e.recent) bridge_recent_record_at(recent_n++, pc24, frame_counter, c.s, op);
    // 8. edges
    if (__builtin_expect(pc24 != expected_pc, 0) && total > 0)
      bridge_edge_record(prev_pc, pc24, edge_kind_for(prev_op), op, c.s);
    // 9-11. length, diagnostics, call and return flags
    if (!kPlain && e.diag) bridge_trace_before(r, *e.w, pc24, op);
    const uint8_t cls = kOpClass.v[op];
    const uint16_t d_before = c.d, s_before = c.s;
    const uint8_t mx_before = (uint8_t)(c.flag_x + 2 * c.flag_m), e_before = c.flag_e;
    // 12-13. the instruction
    bus_counting = 1;
    if (!kPlain) {  // a step hook's accesses count into the step
      bus_master_cycles = 0;
      bus_transfer_count = 0;
    }
    if (!kPlain && g_poll_count > 0) {
      poll_flag = 0;
      for (int i = 0; i < g_poll_count; i++)
        if ((g_poll_pcs[i] & 0x7FFFFF) == (pc24 & 0x7FFFFF)) poll_flag = 1;
    }
    interp_current_pc = pc24;
    if (!kPlain && e.wlog_state) sync_to_state(c, cpu);
    // (In a plain run the bus clock is the clock here: see the top.)
    if (!kPlain) cpu->bus_clock = cpu->master_cycles;
    if (!kPlain && g_step_hook) {
      g_step_hook(pc24, c.flag_m, c.flag_x);
      recent_n = g_bridge_recent_count;
      quiet_end = 0;  // the hook may have touched the machine
    }
    int cycles;
    uint32_t cc;  // the cycles charged: at least one
    // The class with kOpFlow added when the core did not run the
    // instruction alone (see the expected next PC below).
    uint8_t step_cls;
    // (A fetch from the volatile mirror of work RAM is a read with the read
    // callback's effects, which may learn the page: its kind is the one taken
    // before it.)
    if (__builtin_expect(fetch_kind >= kPagePlain && interp_step_is_plain(&c), 1)) {
      // The core's own fetch of the byte peeked above, with the read
      // callback's effects (from the volatile mirror a volatile read again,
      // as the fetch above was).
      if (!kPlain && fetch_kind == kPageVolatile) bridge_fetch_volatile_again(pc24, (uint8_t)op);
      if (kPlain) {
        bus_transfer_count = 1;
        bus_master_cycles = fetch_cost;
      } else {
        bus_transfer_count++;
        bus_master_cycles += fetch_cost;
      }
      s->cart.last_bus_address = pc24;
      cpu->open_bus = op;
      step_cls = cls;
      cycles = interp_bridge_step_fetched(&c, op, pc24);
      cc = (uint32_t)cycles;  // (a step of the bridge core takes its opcode's base cycles, two or more)
    } else {
      if (kPlain) {
        bus_master_cycles = 0;
        bus_transfer_count = 0;
      }
      step_cls = cls | kOpFlow;
      cycles = interp_step(&c);
      cc = cycles < 1 ? 1u : (uint32_t)cycles;
    }
    bus_counting = 0;
    if (!kPlain) poll_flag = 0;
    // 14. coverage
    if (coverage) coverage_step(pc24, mx_before, e_before, cc);
    // 15. time
    interp_step_total++;
    cpu->cpu_cycles += cc;
    const uint32_t transfers = bus_transfer_count;
    // (The internal cycles without a branch: the count of transfers varies.)
    const int64_t internal = (int64_t)cc - (int64_t)transfers;
    const uint64_t delta = bus_master_cycles + 6ull * (uint64_t)(internal > 0 ? internal : 0);
    uint64_t now = cpu->master_cycles + delta;
    if (__builtin_expect(now < quiet_end && (kPlain || g_bridge_live.regs != nullptr), 1)) {
      // Inside the quiet window, with nothing outside plain memory touched:
      // the inline refresh and the short beam move (in a plain run they
      // wait for the window's settle).
      if (!kPlain) {
        g_dram_refresh_acc += now - g_dram_refresh_ref;
        g_dram_refresh_ref = now;
      }
      cpu->master_cycles = now;
      cpu->bus_clock = now;
      if (!kPlain) snes_catch_up_in_window(s, now);
    } else {
      bridge_window_close();
      if (cpu == &g_cpu) {
        now = dram_refresh_account_at(now);
        cpu->master_cycles = now;
      } else {
        cpu->master_cycles = now;
        dram_refresh_account();
        now = cpu->master_cycles;
      }
      cpu->bus_clock = now;
      if (s) {
        snes_catch_up_step(s, now);
        if (s->cart.coproc) cart_catch_up(&s->cart, now);
      }
      if (kPlain) g_bridge_window.s = s;
      quiet_end = quiet_window_end<kSched>(cpu, s);
    }
    refreshed_at = now;
    if (!kPlain && e.diag) {
      put_back();
      bridge_trace_after(r, *e.w, pc24, op, cycles, delta, d_before, s_before);
    }
    // 16. APU
    uint64_t pending = apu_pending_master + (delta & e.take_mask);
    apu_pending_master = pending;
    if (pending >= e.threshold) {
      loop_apu_catch_up(cpu, e);
      pending = apu_pending_master;
    }
    // 17. cycle ring. Only the stable-poll fast-forward reads it, and only
    // with a poll-address list, which a plain run does not have (nothing
    // fills the list while a run goes on).
    if constexpr (!kPlain) {
      // One store: master (bits 0-31), CPU cycles (32-39), open bus (40-47).
      static_assert(sizeof(CycleEntry) == 8 && offsetof(CycleEntry, cpu) == 4 && offsetof(CycleEntry, open_bus) == 5);
      const uint64_t packed = (uint32_t)delta | (uint64_t)(uint8_t)cc << 32 | (uint64_t)cpu->open_bus << 40;
      memcpy(&r.cycles[j & (kRingSize - 1)], &packed, 8);
    }
    // 18. restart of the step counter
    if constexpr (kSched) {
      // Both counts only grow during a run: their sum moves when either does.
      const uint64_t counts = interp_write_count + volatile_change_count;
      if constexpr (kPlain) {
        // Without a branch on the counts, which move with the guest's
        // writes: only the rare hand-over to the APU is one.
        const bool moved = counts != r.count_snap;
        r.count_snap = counts;
        if (__builtin_expect(moved & (pending >= e.restart_min), 0))
          loop_apu_catch_up_inline(cpu, e);
        j = moved ? 0 : j;
      } else if (__builtin_expect(counts != r.count_snap, 0)) {
        r.count_snap = counts;
        if (g_poll_count > 0) r.ring_counts = kStateNoEpoch;  // the reset starts an epoch
        if (pending >= e.restart_min) loop_apu_catch_up(cpu, e);
        j = 0;
      }
    }
    total++;
    // 21. expected next PC. An instruction the core ran that only moves on
    // leaves its PC at PC24 + its length; the rest (or an interrupt entry in
    // its place) take the length from the table. No instruction whose length
    // depends on m or x changes them, so the flags after the step give the
    // same length.
    prev_pc = pc24;
    prev_op = op;
    if (__builtin_expect(!(step_cls & kOpFlow), 1)) {
      next_pc = bridge_pc24(c);
      expected_pc = next_pc;
      if (!kPlain && j == 0 && p->reset_pc_out) *p->reset_pc_out = next_pc;
    } else {
      // 19. WAI (only WAI itself, a flow class, or the core's own step,
      // always taken as one, leaves the core waiting): the run ends and the
      // scheduler lets the CPU wait, inside an interrupt handler too
      if (__builtin_expect(c.waiting, 0)) {
        c.waiting = 0;
        bridge_wai_flag = 1;
        interp_resume_set(bridge_pc24(c), kResumeWai, c.s);
        bridge_finish(r, true);
        return 1;
      }
      expected_pc = bridge_pc_add(pc24, (uint32_t)length_of(op, c.flag_m, c.flag_x));
      // 20, 22-24: the classes this run acts on (RTI with stop at RTI,
      // indirect jumps with coverage, calls, returns in a return run); all
      // of them are flow classes.
      const bool acts = __builtin_expect((cls & e.post_classes) != 0, 0);
      // 20. RTI stop: the interrupted code goes on where the RTI took it,
      // the address it pulled (which the handler may have rewritten).
      if (acts && (cls & kOpRti)) {
        bridge_resume_pc = bridge_pc24(c);
        bridge_finish(r, true);
        return 1;
      }
      if (!kPlain && j == 0 && p->reset_pc_out) *p->reset_pc_out = bridge_pc24(c);
      if (acts) {
        // 22. indirect jumps
        if (cls & kOpIndirect) {
          sync_to_state(c, cpu);
          const uint32_t target = bridge_pc24(c);
          if (!aot_entry_available(cpu, target)) coverage_discovery(cpu, pc24, target, 4);
        }
        // 23. calls
        if (cls & kOpCall) {
          int result = 1;
          bridge_window_close();
          quiet_end = 0;
          put_back();
          if (call_dispatch(r, e, pc24, op, &result) == StepOutcome::Exit) return result;
          recent_n = g_bridge_recent_count;
          j = r.j;
          expected_pc = r.expected_pc;
        }
        // 24. return stop
        if ((cls & kOpReturn) && c.s > p->entry_s) {
          if (p->return_pc_out) *p->return_pc_out = bridge_pc24(c);
          if (e.watched)
            fprintf(stderr, "[ibr] ret  op=$%02X pc=$%06X sp=$%04X (s_enter=$%04X exit=%d)\n", op, pc24, c.s,
                    p->entry_s, 1);
          bridge_finish(r, true);
          return 1;
        }
      }
      next_pc = bridge_pc24(c);
    }
    // The handler of an interrupt run has returned or pulled past its frame:
    // it is back in the interrupted program (or an earlier caller of it),
    // whose next slice goes on from here.
    if constexpr (!kSched) {
      if (__builtin_expect((uint16_t)((c.s - e.leave_from) & e.leave_mask) < e.leave_span, 0)) {
        interp_resume_set(bridge_pc24(c), kResumeHandlerLeft, c.s);
        bridge_finish(r, true);
        return 1;
      }
    }
    // The wait recorder after the step; a short backward branch or jump (or
    // one to itself) taken begins a record.
    if constexpr (kPlain && kSched) {
      if (__builtin_expect(r.wait.phase == kWaitRecording, 0)) wait_record_after(r, (uint8_t)op, delta, cc, expected_pc);
      if (__builtin_expect((step_cls & kOpFlow) && e.wait_skip, 0) && next_pc <= pc24 && (next_pc >> 16) == (pc24 >> 16) &&
          pc24 - next_pc <= 48 && (edge_kind_for((uint8_t)op) == kEdgeBranch || op == 0x4C) &&
          !(r.wait.phase != kWaitIdle && r.wait.head == next_pc))
        wait_record_begin(r, next_pc);
    }
    // 25. step cap
    j++;
    if (__builtin_expect(j >= e.cap, 0)) {
      put_back();
      return bridge_step_cap_exit(r, pc24, op);
    }
    // 26. the frame watchdog, every 4,096 steps
    if (__builtin_expect((total & 0xFFF) == 0, 0)) bridge_watchdog_look(r);
  }
}

// A run counted on the loop it takes, with the steps it made (a run inside
// a run: in the outermost one's).
struct FastPathRunCount {
  const bool plain;
  const uint64_t steps0 = interp_step_total;
  explicit FastPathRunCount(bool on_plain) : plain(on_plain) {
    (plain ? g_fast_path_counts.plain_runs : g_fast_path_counts.general_runs)++;
  }
  ~FastPathRunCount() {
    if (bridge_interp_depth <= 1)
      (plain ? g_fast_path_counts.plain_steps : g_fast_path_counts.general_steps) += interp_step_total - steps0;
  }
};

}  // namespace

int interp_bridge_run(CpuState *cpu, const BridgeRunParams *p) {
  RunFrame f;
  BridgeRun &r = f.r;
  InterpCpu &c = r.core;
  memset(&c, 0, sizeof c);
  c.context = cpu;
  c.read8 = interp_bus_read8;
  c.write8 = interp_bus_write8;
  c.read16 = interp_bus_read16;
  c.write16 = interp_bus_write16;
  load_from_state(c, cpu);
  c.pc = (uint16_t)p->entry_pc;
  c.pb = (uint8_t)(p->entry_pc >> 16);
  c.brk_report = 1;
  sched_configure_main_interp(&c);  // the title's interpreter quirks
  r.cpu = cpu;
  r.p = p;
  RunEnv &e = f.e;
  const int32_t mode = p->mode;
  e.mode = mode;
  r.scheduled = mode == kBridgeModeScheduled;
  const bool flag_wait = mode != 0 && mode != kBridgeModeScheduled;
  const BridgeSwitches &w = bridge_switches();
  e.w = &w;
  e.watched = ibr_watched(w, p->entry_pc);
  e.wlog_state = w.wlog_state;
  e.recent = w.recent_ring;
  e.diag = w.trace || w.pctrace || w.xce_trace || w.c2watch || w.trap_badpb || w.cyc_watch || w.dtrace;
  e.coverage = machine_coverage_enabled();
  // Checks of step 6 that no ordinary slice or interrupt run needs; the
  // depths and the flag-wait PC they test do not change during this run.
  e.wait_checks =
      flag_wait || (mode == 0 && bridge_sched_depth > 0 && bridge_wait_pc != 0 && bridge_interp_depth > 1);
  e.gate = w.pollgate_on && e.wait_checks;
  e.rare = g_pc_hook_count > 0 || (e.diag && w.trace) || e.gate || e.wait_checks || p->stop_count > 0;
  if (e.watched)
    fprintf(stderr, "[ibr] ENTER frame=%d pc=$%06X s_exit=$%04X cpu->S=$%04X\n", (int)frame_counter, p->entry_pc,
            p->entry_s, cpu->S);

  bridge_window_close();  // a run starts with the refresh count and the beam at the clock
  interp_edge_record(0, p->entry_pc, kEdgeEntry, 0, c.s);
  bridge_pages_check(cpu);

  r.epoch_start = 0;
  r.epoch_seen = 0;
  r.ring_counts = bridge_state_counts(g_poll_count > 0);
  memset(r.loops, 0, sizeof r.loops);
  r.loop_rr = 0;
  r.path_len = 0;
  r.trace_count = 0;
  r.total = 0;
  r.prev_pc = 0;
  r.prev_op = 0;
  e.cap = w.step_cap;
  r.count_snap = interp_write_count + volatile_change_count;
  r.j = 0;
  r.expected_pc = p->entry_pc;
  e.s = g_snes;
  // The APU may wait for a whole batch.
  const bool large_batches = bridge_apu_large_batches();
  e.flush = lle_apu_flush_threshold();
  e.threshold = large_batches ? kBridgeApuLargeBatch : e.flush;
  e.restart_min = large_batches ? e.threshold : 0;
  e.take_mask = bridge_apu_takes_cycles() ? ~0ull : 0;
  e.journal_position = apu_journal_position_source();
  e.beam_positions = e.journal_position == snes_beam_position;
  e.post_classes = kOpCall | (p->stop_at_rti ? kOpRti : 0) | (e.coverage ? kOpIndirect : 0) |
                   (mode == 0 && !p->stop_at_rti ? kOpReturn : 0);
  // The interrupt frame: P, the return address and (native mode) its bank
  // just above the entry S.
  const bool interrupt_run = mode == 0 && p->stop_at_rti;
  e.leave_from = (uint16_t)(p->entry_s + (c.flag_e ? 3 : 4) + 1);
  e.leave_mask = c.flag_e ? 0x00FF : 0xFFFF;
  e.leave_span = interrupt_run ? (c.flag_e ? 0x0080 : 0x8000) : 0;
  e.interrupt_run = interrupt_run;
  // CpuState is current here; from the first step on it is filled lazily.
  memcpy(r.slots[0].regs, reg_block(c), kRegBlockSize);
  LiveScope live(r.slots[0].regs, cpu);
  const bool plain = w.plain_loop && cpu == &g_cpu && !e.diag && !e.rare && !e.wlog_state && !e.recent && g_poll_count == 0 &&
                     !g_step_hook && !p->reset_pc_out;
  const FastPathRunCount counted(plain);
  bridge_apu_owes = plain && apu_owed_enabled();
  e.wait_skip = plain && r.scheduled && w.wait_skip;
  r.wait.phase = kWaitIdle;
  r.wait.n = 0;
  r.wait.head = 0;
  r.wait.cold_head = ~0u;
  r.wait.cold_left = 0;
  // What bridge_apu_hand_over_owes asks that holds for the whole run: only
  // a run's end or a bounce changes the switch, and a bounce puts it back.
  e.owes = bridge_apu_owes && !w.noapu && e.s &&
           (apu_frame_clock_started() ? e.s->cart.type != kCartSa1 : bridge_interp_depth > 0);
  if (r.scheduled) {
    if (!plain) return step_loop<true, false, false>(f);
    return e.coverage ? step_loop<true, true, true>(f) : step_loop<true, true, false>(f);
  }
  if (!plain) return step_loop<false, false, false>(f);
  return e.coverage ? step_loop<false, true, true>(f) : step_loop<false, true, false>(f);
}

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

void interp_bridge_reset_for_tests() {
  interp_bridge_reset_after_jump();
  bridge_resume_pc = 0;
  bridge_wai_flag = 0;
  bridge_deadline = 0;
  interp_step_total = 0;
  interp_aot_calls = 0;
  g_wait_note_log.on = false;
  memset(g_wait_head_pc, 0, sizeof g_wait_head_pc);
  memset(g_wait_head_steps, 0, sizeof g_wait_head_steps);
  memset(g_wait_head_batched, 0, sizeof g_wait_head_batched);
  bridge_names_reset_for_tests();
  g_nlr_lines = g_low_exec_lines = 0;
  g_single_target_loaded = g_single_target_set = false;
  g_coverage_steps = 0;
  g_coverage_have_ref = false;
  bridge_bus_reset_for_tests();
  bridge_idle_reset_for_tests();
  bridge_exits_reset_for_tests();
}
