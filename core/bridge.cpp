// The interpreter bridge's run loop: entry bookkeeping, the per-step
// sequence (clock charge, catch-up, detectors, diagnostics) and the call
// dispatch into generated bodies with returns and yields. The wait skip the
// loop of a plain slice runs is in core/bridge_wait.cpp; the exits, the rare
// checks and the diagnostics in core/bridge_exits.cpp; the idle detectors in
// core/bridge_idle.cpp; the opcode tables in core/bridge_opcodes.h and the
// run names in core/bridge_names.cpp.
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
#include "core/snes.h"
#include "core/write_log.h"

using namespace bridge_opcodes;

// ---- state kept across runs ----
uint32_t bridge_resume_pc;
int32_t bridge_wai_flag;
uint64_t bridge_deadline;
int32_t bridge_sched_depth;
int32_t bridge_bounce_owner_depth;
uint16_t bridge_entry_s;
uint8_t bridge_entry_s_valid;
uint8_t bridge_entry_scheduled;
BridgeYield bridge_yield;
int32_t deadline_fired;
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
void bridge_wait_reset_for_tests();

namespace {

// Hook slots nothing installs.
void (*g_step_hook)(uint32_t pc24, int m, int x);
void (*g_precall_hook)(uint32_t target, int m, int x);
const uint32_t *g_always_interpret;
int g_always_interpret_count;

// Process-wide counters of the diagnostics.
int g_nlr_lines;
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

}  // namespace

void bridge_coverage_step(uint32_t pc24, int mode, int emulation, uint32_t c) {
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


// ---- small interfaces ----

int interp_instruction_length(uint8_t op, int flag_m, int flag_x) { return length_of(op, flag_m, flag_x); }

int32_t interp_step_cap() { return bridge_switches().step_cap; }

void interp_write_back(const InterpCpu *core, CpuState *cpu) { bridge_write_back(*core, cpu); }

void interp_set_deadline(uint64_t t) { bridge_deadline = t; }
uint32_t interp_resume_pc() { return bridge_resume_pc; }
void interp_set_resume_pc(uint32_t pc24) { bridge_resume_pc = pc24; }
uint64_t interp_deadline() { return bridge_deadline; }
int interp_take_wai() {
  int v = bridge_wai_flag;
  bridge_wai_flag = 0;
  return v;
}

namespace {

// Any of the per-step traces of a run.
inline bool bridge_traces_on(const BridgeSwitches &w) {
  return w.trace || w.pctrace || w.xce_trace || w.c2watch || w.trap_badpb || w.cyc_watch || w.dtrace;
}

}  // namespace

bool interp_quiet_slices_begin(CpuState *cpu, uint32_t pc24, uint64_t deadline) {
  // A scheduled slice from the scheduler itself that runs on the plain step
  // loop with the wait skip on (see interp_bridge_run), watched by nothing,
  // whose entry into the call stack starts no write log.
  const BridgeSwitches &w = bridge_switches();
  if (cpu != &g_cpu || deadline == 0 || !w.plain_loop || !w.wait_skip || bridge_traces_on(w) || w.ibr_watch ||
      w.wlog_state || w.recent_ring || g_poll_count != 0 || g_step_hook ||
      bridge_pc_hooks_installed() || machine_coverage_enabled() || bridge_interp_depth != 0 ||
      bridge_sched_depth != 0 || bridge_yield.pending || in_interpreter || callstack_log_depth >= 0 ||
      wlog_may_start())
    return false;
  return wait_chain_lines_begin(cpu, pc24, deadline);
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

namespace {

// The runtime's landing after a watchdog jump resets the runs it abandoned.
struct RegisterAfterJump {
  RegisterAfterJump() { runtime_set_after_jump_hook(interp_bridge_reset_after_jump); }
} g_register_after_jump;

InterpCoreSetupFn g_core_setup;

}  // namespace

void interp_set_core_setup(InterpCoreSetupFn fn) { g_core_setup = fn; }
InterpCoreSetupFn interp_core_setup() { return g_core_setup; }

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

// A run's record and its environment side by side, so that the loop
// reaches both from one register.
struct RunFrame {
  BridgeRun r;
  RunEnv e;
};

enum class StepOutcome { Continue, Exit };

}  // namespace

// The APU catch-up of the loop, the general way (bridge_apu_catch_up hands
// nothing over with the APU switched off or nothing pending): a hand-over may
// look at the beam, so the quiet window is settled first.
__attribute__((noinline)) void loop_apu_hand_over(CpuState *cpu) {
  if (!g_bridge_sw.noapu && apu_pending_master != 0) bridge_window_settle();
  bridge_apu_catch_up(cpu);
}

// The same, called: for the loop's rarer catch-ups.
__attribute__((noinline)) void loop_apu_catch_up(CpuState *cpu, const RunEnv &e) { loop_apu_catch_up_inline(cpu, e); }

namespace {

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
  bridge_load_from_state(c, cpu);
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
    bridge_load_from_state(c, cpu);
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
    // Synchronisation: the step-start block lazy synchronisation reads
    StateSlot &slot = r.slots[j & (kStateSlots - 1)];
    bridge_copy_block(slot.regs, &c.a);
    g_bridge_live.regs = slot.regs;
    // Inside the quiet window the clock has not moved since the last step
    // charged its time (every move outside a step closes the window), so
    // the refresh has nothing to add, the bus clock is the clock already,
    // and neither an interrupt request nor the deadline can hold.
    if (cpu->master_cycles >= quiet_end) {
      // The DRAM refresh
      if (cpu->master_cycles != refreshed_at) dram_refresh_account();
      // Interrupt request and deadline (slices and interrupt runs)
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
      // The vblank fast-forward: a plain run tests it here, where every
      // step without a deadline comes, before the title wait loop, which
      // sits at other PCs
      if (kPlain && kSched && __builtin_expect(bridge_deadline == 0, 0) && e.w->vblank_ff_on && s && !c.flag_i) {
        bridge_window_close();
        bridge_vblank_fast_forward(r, pc24);
        quiet_end = 0;
      }
      if (kPlain) cpu->bus_clock = cpu->master_cycles;
    }
    if constexpr (kSched) {
      // The idle detectors (the title wait loop sits at $C0:84B2-$84B5)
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
    // The rare checks: hooks, low-execution trace, poll gate, flag wait, stop list
    if (!kPlain && e.rare) {
      int result = 1;
      put_back();
      DetectorOutcome o = bridge_rare_checks(r, e, pc24, &result);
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
    // The fetch (accounting off) and the step rings. Plain pages are peeked:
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
    // Edges
    if (__builtin_expect(pc24 != expected_pc, 0) && total > 0)
      bridge_edge_record(prev_pc, pc24, edge_kind_for(prev_op), op, c.s);
    // Diagnostics and the opcode's class
    if (!kPlain && e.diag) bridge_trace_before(r, *e.w, pc24, op);
    const uint8_t cls = kOpClass.v[op];
    const uint16_t d_before = c.d, s_before = c.s;
    const uint8_t mx_before = (uint8_t)(c.flag_x + 2 * c.flag_m), e_before = c.flag_e;
    // The instruction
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
    // Coverage
    if (coverage) bridge_coverage_step(pc24, mx_before, e_before, cc);
    // Time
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
    // APU
    uint64_t pending = apu_pending_master + (delta & e.take_mask);
    apu_pending_master = pending;
    if (pending >= e.threshold) {
      loop_apu_catch_up(cpu, e);
      pending = apu_pending_master;
    }
    // The cycle ring. Only the stable-poll fast-forward reads it, and only
    // with a poll-address list, which a plain run does not have (nothing
    // fills the list while a run goes on).
    if constexpr (!kPlain) {
      // One store: master (bits 0-31), CPU cycles (32-39), open bus (40-47).
      static_assert(sizeof(CycleEntry) == 8 && offsetof(CycleEntry, cpu) == 4 && offsetof(CycleEntry, open_bus) == 5);
      const uint64_t packed = (uint32_t)delta | (uint64_t)(uint8_t)cc << 32 | (uint64_t)cpu->open_bus << 40;
      memcpy(&r.cycles[j & (kRingSize - 1)], &packed, 8);
    }
    // Restart of the step counter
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
    // The expected next PC. An instruction the core ran that only moves on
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
      // WAI (only WAI itself, a flow class, or the core's own step,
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
      // The classes this run acts on (RTI with stop at RTI,
      // indirect jumps with coverage, calls, returns in a return run); all
      // of them are flow classes.
      const bool acts = __builtin_expect((cls & e.post_classes) != 0, 0);
      // RTI stop: the interrupted code goes on where the RTI took it,
      // the address it pulled (which the handler may have rewritten).
      if (acts && (cls & kOpRti)) {
        bridge_resume_pc = bridge_pc24(c);
        bridge_finish(r, true);
        return 1;
      }
      if (!kPlain && j == 0 && p->reset_pc_out) *p->reset_pc_out = bridge_pc24(c);
      if (acts) {
        // Indirect jumps
        if (cls & kOpIndirect) {
          sync_to_state(c, cpu);
          const uint32_t target = bridge_pc24(c);
          if (!aot_entry_available(cpu, target)) coverage_discovery(cpu, pc24, target, 4);
        }
        // Calls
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
        // Return stop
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
    // Step cap
    j++;
    if (__builtin_expect(j >= e.cap, 0)) {
      put_back();
      return bridge_step_cap_exit(r, pc24, op);
    }
    // The frame watchdog, every 4,096 steps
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
  bridge_load_from_state(c, cpu);
  c.pc = (uint16_t)p->entry_pc;
  c.pb = (uint8_t)(p->entry_pc >> 16);
  c.brk_report = 1;
  if (g_core_setup) g_core_setup(&c);  // the title's interpreter quirks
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
  e.diag = bridge_traces_on(w);
  e.coverage = machine_coverage_enabled();
  // Rare checks that no ordinary slice or interrupt run needs; the
  // depths and the flag-wait PC they test do not change during this run.
  e.wait_checks =
      flag_wait || (mode == 0 && bridge_sched_depth > 0 && bridge_wait_pc != 0 && bridge_interp_depth > 1);
  e.gate = w.pollgate_on && e.wait_checks;
  e.rare = bridge_pc_hooks_installed() || (e.diag && w.trace) || e.gate || e.wait_checks || p->stop_count > 0;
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
  r.wait_alt.phase = kWaitIdle;
  // What bridge_apu_hand_over_owes asks that holds for the whole run: only
  // a run's end or a bounce changes the switch, and a bounce puts it back.
  e.owes = bridge_apu_owes && !w.noapu && e.s &&
           (apu_frame_clock_started() ? e.s->cart.type != kCartSa1 : bridge_interp_depth > 0);
  if (r.scheduled) {
    if (!plain) return step_loop<true, false, false>(f);
    if (e.coverage) return step_loop<true, true, true>(f);
    if (!e.wait_skip) return step_loop<true, true, false>(f);
    int result = 0;
    if (wait_chain_try(r, e, &result)) return result >= 0 ? result : step_loop<true, true, false>(f);
    WaitChainStart start;
    wait_chain_start(start, r);
    result = step_loop<true, true, false>(f);
    wait_chain_learn(r, e, start, result);
    return result;
  }
  if (!plain) return step_loop<false, false, false>(f);
  return e.coverage ? step_loop<false, true, true>(f) : step_loop<false, true, false>(f);
}

// ---- test support ----

void interp_bridge_reset_for_tests() {
  interp_bridge_reset_after_jump();
  bridge_resume_pc = 0;
  bridge_wai_flag = 0;
  bridge_deadline = 0;
  interp_step_total = 0;
  interp_aot_calls = 0;
  bridge_wait_reset_for_tests();
  bridge_names_reset_for_tests();
  g_nlr_lines = 0;
  g_single_target_loaded = g_single_target_set = false;
  g_coverage_steps = 0;
  g_coverage_have_ref = false;
  bridge_bus_reset_for_tests();
  bridge_idle_reset_for_tests();
  bridge_exits_reset_for_tests();
}
