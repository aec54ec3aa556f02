// The interpreter bridge: runs main-CPU guest code that has no generated body
// on a per-run 65816 interpreter core, charges its time to the master clock,
// lets the machine, the cartridge coprocessor and the APU catch up, hands
// subroutine calls to generated bodies and ends each run at a fixed set of
// exits. The frame scheduler drives it through the entry points at the top
// of this header; nothing else enters it.
//
// This header holds what callers outside the bridge use: the scheduler's
// interface, the counters and chunks others read, the deadline check of
// generated bodies and the test seams (marked). The bridge's own state,
// runs, resume events, bus callbacks and diagnostics are in
// core/bridge_internal.h.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>

struct CpuState;
struct InterpCpu;

// ---- the scheduler's interface ----------------------------------------------------

// Master-clock deadline of the next slice; 0 removes it.
void interp_set_deadline(uint64_t master_time);
uint64_t interp_deadline();
// One scheduled slice from the 24-bit PC (mode -2). Result as interp_bridge_run.
int interp_run_scheduled(CpuState *cpu, uint32_t pc24);
// Runs an interrupt handler (the return frame is already pushed) until its
// RTI, or until it has left that frame by another return or a pull (the
// resume address is then where it went on). Like a slice it also ends at WAI,
// at the deadline and at an interrupt request once it has cleared I, and at
// the step cap, its frame kept: the next slice goes on inside the handler.
int interp_run_interrupt(CpuState *cpu, uint32_t handler_pc24);
// Address the next scheduled slice resumes at, and its setting (the
// scheduler's own resume, a state restore).
uint32_t interp_resume_pc();
void interp_set_resume_pc(uint32_t pc24);
// Whether the last run ended at WAI; reading clears it.
int interp_take_wai();
// Resets the run depths and in-run flags after a watchdog jump abandoned the
// runs in progress (the runtime's landing after the jump calls it, through
// the hook of core/runtime.h the bridge installs).
void interp_bridge_reset_after_jump();
// The setup applied to the core of every run (the title's interpreter
// quirks; sched_set_main_interp_setup installs it); null for none.
typedef void (*InterpCoreSetupFn)(InterpCpu *cpu);
void interp_set_core_setup(InterpCoreSetupFn fn);
InterpCoreSetupFn interp_core_setup();
// The read callback's page table forgets what it learnt: the cartridge's ROM
// mapping has just changed (a coprocessor's bank switch).
void bridge_pages_invalidate();

// Quiet slices in a row: where a scheduled slice that waits in a quiet loop
// up to its quiescent exit ends where it began, the same slice follows the
// scheduler's idle step, as long as nothing but the clock moves. The
// scheduler makes such slices one after another without entering the run
// loop: begin (a slice from PC24 with the given deadline is one; false:
// none, nothing done), then each slice (true: one made, whole, as
// interp_run_scheduled would have made it, short of the deadline and with
// no interrupt request up; false: none made, and the next slice is run the
// usual way), and the end, which counts what the slices made (before
// anything else runs the bridge). interp_quiet_slices_pc is the PC from
// which the last slice suggests one: no other PC is worth a begin.
bool interp_quiet_slices_begin(CpuState *cpu, uint32_t pc24, uint64_t deadline);
bool interp_quiet_slice();
// Between two such slices: the machine's beam moved to `target` (the clock
// after the scheduler's idle step) the way its full catch-up would move it,
// where that only moves the dot and the line; false (nothing done) where the
// full catch-up must make the move.
bool interp_quiet_beam_move(uint64_t target);
void interp_quiet_slices_end();
extern uint32_t g_wait_chain_lines_pc;
inline uint32_t interp_quiet_slices_pc() { return g_wait_chain_lines_pc; }

// ---- counters and the step cap --------------------------------------------------

// Steps interpreted so far (a process-wide count).
extern uint64_t interp_step_total;
// The step cap in force (QUILLMOOR_INTERP_STEP_CAP, read once per process).
int32_t interp_step_cap();

// ---- the volatile-read cache ----------------------------------------------------

struct VolatileCacheEntry {
  uint32_t address;
  uint8_t value;
  uint8_t valid;
  uint8_t zero[2];
};
static_assert(sizeof(VolatileCacheEntry) == 8);
constexpr int kVolatileCacheSize = 64;
// Empties the volatile-read cache. Its changes restart the step counter and
// time the APU hand-overs, and it is kept in no state: every frame starts
// with it empty, so that a frame runs the same after a boot, a load or the
// frames before it.
void bridge_volatile_cache_clear();
// Forgets the quiet slices the wait skip keeps to make again (at every
// frame's start: what memory holds may have changed by a state load).
void wait_chain_forget();

// ---- deadline and yield of generated bodies ------------------------------------

bool deadline_check(CpuState *cpu);
constexpr uint32_t kTrapYieldCode = 0x40000000u;
uint32_t trap_yield(CpuState *cpu, uint32_t resume_pc);

// ---- rollback chunk "SRBI" ------------------------------------------------------

constexpr uint32_t kSrbiMagic = 0x49425253u;  // "SRBI"
struct SrbiChunk {
  uint32_t magic;
  uint32_t zero0;
  uint64_t apu_pending_master;
  uint64_t interp_write_count;
  uint64_t volatile_read_count;
  uint64_t volatile_change_count;
  uint64_t bus_master_cycles;
  uint32_t bus_transfer_count;
  uint32_t bus_counting;
  uint32_t resume_pc;
  uint32_t wai_flag;
  uint64_t deadline;
  VolatileCacheEntry cache[kVolatileCacheSize];
};
static_assert(sizeof(SrbiChunk) == 584, "the SRBI chunk is a snapshot format");
static_assert(offsetof(SrbiChunk, apu_pending_master) == 8);
static_assert(offsetof(SrbiChunk, bus_transfer_count) == 48);
static_assert(offsetof(SrbiChunk, resume_pc) == 56);
static_assert(offsetof(SrbiChunk, deadline) == 64);
static_assert(offsetof(SrbiChunk, cache) == 72);

void srbi_save(SrbiChunk *chunk);
void srbi_load(const SrbiChunk *chunk);

// ---- post-mortem report ----------------------------------------------------------

// The post-mortem section "execution_share"; the sink form is safe in a
// crash handler (core/report_text.h).
struct ReportSink;
void write_execution_share(const ReportSink &sink);
void report_execution_share(FILE *out);

// ---- test seams ----------------------------------------------------------------
// Not part of the scheduler's interface: the tests' and benchmarks' resets
// and counts.

// Clears the bridge's process-wide state (depths, yield, counters, rings,
// resume PC, deadline) and re-reads the environment switches on the next run.
void interp_bridge_reset_for_tests();
// Quiescent exits of slices so far (a process-wide count).
uint64_t interp_quiescent_count();
// Steps the wait skip replayed without the core so far (a process-wide count).
uint64_t interp_wait_replayed_steps();
// Of them, those of the loop starting at PC24 `head` (the first few loops
// the skip took since interp_bridge_reset_for_tests).
uint64_t interp_wait_replayed_steps_at(uint32_t head);
// Of those, the steps made in batches (whole stretches of a loop in one
// pass rather than replayed step by step).
uint64_t interp_wait_batched_steps_at(uint32_t head);
