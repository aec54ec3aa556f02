// The interpreter bridge: runs main-CPU guest code that has no generated body
// on a per-run 65816 interpreter core, charges its time to the master clock,
// lets the machine, the cartridge coprocessor and the APU catch up, hands
// subroutine calls to generated bodies and ends each run at a fixed set of
// exits. The frame scheduler drives it through the five entry points at the
// top of this header; nothing else enters it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>

struct CpuState;
struct InterpCpu;

// ---- the scheduler's interface ----------------------------------------------------

// Master-clock deadline of the next slice; 0 removes it.
void interp_set_deadline(uint64_t master_time);
// One scheduled slice from the 24-bit PC (mode -2). Result as interp_bridge_run.
int interp_run_scheduled(CpuState *cpu, uint32_t pc24);
// Runs an interrupt handler (the return frame is already pushed) until its
// RTI, or until it has left that frame by another return or a pull (the
// resume address is then where it went on). Like a slice it also ends at WAI,
// at the deadline and at an interrupt request once it has cleared I, and at
// the step cap, its frame kept: the next slice goes on inside the handler.
int interp_run_interrupt(CpuState *cpu, uint32_t handler_pc24);
// Address the next scheduled slice resumes at.
uint32_t interp_resume_pc();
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

// ---- runs ----------------------------------------------------------------------

struct BridgeRunParams {
  uint32_t entry_pc = 0;             // 24-bit
  uint16_t entry_s = 0;
  uint32_t *reset_pc_out = nullptr;  // the PC whenever the step counter is 0 after a step
  uint32_t *return_pc_out = nullptr; // the return address at a return stop
  int32_t mode = 0;                  // 0 interrupt/return run, -2 slice, else flag-wait PC
  uint16_t flag_address = 0;         // flag-wait runs: bank-0 offset of the flag byte
  uint8_t wanted_value = 0;
  bool restart_after_calls = false;
  const uint32_t *stop_list = nullptr;
  int stop_count = 0;
  bool stop_at_rti = false;
};

constexpr int32_t kBridgeModeInterrupt = 0;
constexpr int32_t kBridgeModeScheduled = -2;

int interp_bridge_enter(CpuState *cpu, const BridgeRunParams *params);
// 1 for an ordinary exit; 0 for the step cap and a non-local return inside a
// slice; for interrupt runs a non-local return gives 1 or the body's result + 2.
int interp_bridge_run(CpuState *cpu, const BridgeRunParams *params);
// Registers and flags of the core into CpuState, P packed; the PC is not copied.
void interp_write_back(const InterpCpu *core, CpuState *cpu);
// Standard 65816 instruction length for the opcode and the current m and x.
int interp_instruction_length(uint8_t opcode, int flag_m, int flag_x);
// The step cap in force (QUILLMOOR_INTERP_STEP_CAP, read once per process).
int32_t interp_step_cap();

// ---- bridge state kept across runs ---------------------------------------------

extern uint32_t bridge_resume_pc;
extern int32_t bridge_wai_flag;
extern uint64_t bridge_deadline;
extern int32_t bridge_sched_depth;
extern int32_t bridge_bounce_owner_depth;
extern uint16_t bridge_entry_s;
extern uint8_t bridge_entry_s_valid;
extern uint8_t bridge_entry_scheduled;

struct BridgeYield {
  uint8_t pending;
  uint8_t fired_at_yield;
  uint32_t pc;  // 24-bit
  int32_t owner_depth;
};
extern BridgeYield bridge_yield;
extern int32_t deadline_fired;
// (The run status the bridge keeps, in_interpreter, bridge_interp_depth and
// interp_current_pc, is the machine's: core/snes.h.)
extern uint64_t interp_step_total;
extern uint64_t interp_aot_calls;

// Name of an entry PC, interned once ("interp@$%06X"); 4,096 slots.
const char *interp_intern_name(uint32_t pc24);

// ---- resume events ------------------------------------------------------------

enum BridgeResumeReason : uint8_t {
  kResumeIrqPending = 0,
  kResumeDeadline = 1,
  kResumeD9Irq = 2,
  kResumeD9Deadline = 3,
  kResumeQuiescent = 4,
  kResumeStablePoll = 5,
  kResumeJoypadWait = 6,
  kResumeNestedHandoff = 7,
  kResumeYieldFlag = 8,
  kResumeWai = 9,
  kResumeDeadlineUnwind = 10,
  kResumeYieldUnwind = 11,
  kResumeYieldPrimitive = 12,
  kResumeStepCap = 13,
  kResumeExternal = 14,
  kResumeRollback = 15,
  kResumeHandlerLeft = 16,
};
enum BridgeResumeKind : uint8_t { kResumeSet = 0, kResumeUnwindArm = 1, kResumeUnwindConsume = 2, kResumeRestore = 3 };

struct ResumeEvent {
  uint32_t old_pc;
  uint32_t new_pc;
  uint32_t frame;
  uint16_t s;
  uint8_t reason;
  uint8_t kind;
  uint8_t interp_depth;
  uint8_t sched_depth;
};

const char *interp_resume_reason_name(int reason);
const char *interp_resume_kind_name(int kind);
// Appends an event of kind "set" (old PC = the current resume PC) and sets it.
void interp_resume_set(uint32_t new_pc, uint8_t reason, uint16_t s);
// Appends an event without touching the resume PC.
void interp_resume_append(uint32_t old_pc, uint32_t new_pc, uint8_t reason, uint8_t kind, uint16_t s);
constexpr uint32_t kResumeRingSize = 1024;
uint64_t interp_resume_event_count();
// The i-th most recent event (0 = newest); false when there is none.
bool interp_resume_event_recent(uint32_t i, ResumeEvent *out);
// The exit of the flag-wait detectors: a mode other than 0 sets the resume PC,
// mode 0 arms a yield for the run below; then write-back and APU catch-up.
int interp_record_resume(CpuState *cpu, InterpCpu *core, uint32_t new_pc, int32_t mode, uint8_t reason);

// ---- bus callbacks (context: the CpuState) -----------------------------------------

uint8_t interp_bus_read8(void *cpu, uint32_t address);
bool interp_bus_read16(void *cpu, uint32_t address_lo, uint32_t address_hi, uint16_t *value);
void interp_bus_write8(void *cpu, uint32_t address, uint8_t value);
bool interp_bus_write16(void *cpu, uint32_t address_lo, uint32_t address_hi, uint16_t value, bool rmw);
bool interp_volatile_address(uint32_t address);

extern uint64_t interp_write_count;
extern uint64_t volatile_read_count;
extern uint64_t volatile_read_count_unlisted;
extern uint64_t volatile_change_count;
extern uint64_t other_read_count;
extern uint64_t bus_master_cycles;
extern uint32_t bus_transfer_count;
extern int32_t bus_counting;
extern uint64_t apu_pending_master;
extern int32_t poll_flag;

struct VolatileCacheEntry {
  uint32_t address;
  uint8_t value;
  uint8_t valid;
  uint8_t zero[2];
};
static_assert(sizeof(VolatileCacheEntry) == 8);
constexpr int kVolatileCacheSize = 64;
extern VolatileCacheEntry volatile_read_cache[kVolatileCacheSize];
// Empties the volatile-read cache. Its changes restart the step counter and
// time the APU hand-overs, and it is kept in no state: every frame starts
// with it empty, so that a frame runs the same after a boot, a load or the
// frames before it.
void bridge_volatile_cache_clear();

// ---- APU catch-up, deadline and yield ---------------------------------------------

void interp_apu_catch_up(CpuState *cpu);
uint64_t lle_apu_flush_threshold();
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

// ---- diagnostics ------------------------------------------------------------------

enum BridgeEdgeKind : uint8_t {
  kEdgeBranch = 1,
  kEdgeJump = 2,
  kEdgeCall = 3,
  kEdgeReturn = 4,
  kEdgeVector = 5,
  kEdgeExternal = 6,
  kEdgeAotCall = 7,
  kEdgeEntry = 8,
};
struct BridgeEdge {
  uint32_t from;
  uint32_t to;
  uint32_t first_frame;
  uint32_t last_frame;
  uint32_t count;
  uint16_t s;
  uint8_t kind;
  uint8_t opcode;
};
const char *interp_edge_kind_name(int kind);
void interp_edge_record(uint32_t from, uint32_t to, uint8_t kind, uint8_t opcode, uint16_t s);
uint64_t interp_edge_count();
bool interp_edge_recent(uint32_t i, BridgeEdge *out);

struct RecentStep {
  uint32_t pc;
  uint32_t frame;
  uint16_t s;
  uint8_t opcode;
  uint8_t zero;
};
constexpr uint32_t kRecentRingSize = 8192;
void interp_recent_record(uint32_t pc24, uint16_t s, uint8_t opcode);
uint64_t interp_recent_count();

void lle_interp_targets_load();
int interp_target_compare(uint32_t a, uint32_t b);
// Whether the forced-interpretation list holds the PC (24 bits).
bool lle_interp_target_listed(uint32_t pc24);

void interp_dump_recent(int n, FILE *out);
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
void interp_dump_edges(int n, FILE *out);
void interp_dump_resume(int n, FILE *out);
struct BridgeTraceEntry {
  uint32_t pc;
  uint8_t opcode;
};
void interp_trace_bail(uint32_t entry_pc, const BridgeTraceEntry *path, int path_len,
                       const BridgeTraceEntry *ring, uint64_t ring_count, long total_steps);
// The post-mortem section "execution_share"; the sink form is safe in a
// crash handler (core/report_text.h).
struct ReportSink;
void write_execution_share(const ReportSink &sink);
void report_execution_share(FILE *out);
void interp_register_recent_dump();

// Test support: clears the bridge's process-wide state (depths, yield,
// counters, rings, resume PC, deadline) and re-reads the environment switches
// on the next run. Not part of the scheduler's interface.
void interp_bridge_reset_for_tests();
