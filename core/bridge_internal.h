// Pieces shared by the bridge's own source files: the environment switches,
// the per-run record, the step loop's environment and catch-up, and the
// entry points of the idle detectors, the exits and rare checks and the wait
// skip.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "chips/apu/apu_journal.h"
#include "core/apu_clock.h"
#include "core/apu_owed.h"
#include "core/bridge.h"
#include "core/cpu_state.h"
#include "core/interp_cpu.h"
#include "core/machine_switches.h"
#include "core/bus.h"
#include "core/snes.h"

struct CpuState;

// ---- the bridge's state, runs, resume events, bus callbacks and diagnostics ----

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

extern VolatileCacheEntry volatile_read_cache[kVolatileCacheSize];
// ---- APU catch-up --------------------------------------------------------------

void interp_apu_catch_up(CpuState *cpu);
uint64_t lle_apu_flush_threshold();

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
void interp_dump_edges(int n, FILE *out);
void interp_dump_resume(int n, FILE *out);
struct BridgeTraceEntry {
  uint32_t pc;
  uint8_t opcode;
};
void interp_trace_bail(uint32_t entry_pc, const BridgeTraceEntry *path, int path_len,
                       const BridgeTraceEntry *ring, uint64_t ring_count, long total_steps);
void interp_register_recent_dump();


// The environment switches (BridgeSwitches, bridge_switches()) are the
// bridge's part of the machine's switch record, core/machine_switches.h.

// ---- per-run record (lives on the run's own stack frame) ----

constexpr int kRingSize = 64;

// The core's registers and flags as one block (a, x, y, s, pc, d, pb, db and
// the nine flag bytes), copied and compared whole by the state ring.
constexpr size_t kRegBlockOffset = offsetof(InterpCpu, a);
constexpr size_t kRegBlockSize = offsetof(InterpCpu, flag_e) + 1 - kRegBlockOffset;
static_assert(kRegBlockSize == 23, "the register block is contiguous");
inline const uint8_t *reg_block(const InterpCpu &c) { return reinterpret_cast<const uint8_t *>(&c) + kRegBlockOffset; }
inline uint8_t *reg_block(InterpCpu &c) { return reinterpret_cast<uint8_t *>(&c) + kRegBlockOffset; }
// Whether two register blocks are the same: two overlapping 16- and 8-byte
// compares.
inline bool bridge_same_block(const uint8_t *a, const uint8_t *b) {
  static_assert(kRegBlockSize > 16 && kRegBlockSize <= 24);
  uint64_t a0, a1, at, b0, b1, bt;
  memcpy(&a0, a, 8);
  memcpy(&a1, a + 8, 8);
  memcpy(&at, a + kRegBlockSize - 8, 8);
  memcpy(&b0, b, 8);
  memcpy(&b1, b + 8, 8);
  memcpy(&bt, b + kRegBlockSize - 8, 8);
  return ((a0 ^ b0) | (a1 ^ b1) | (at ^ bt)) == 0;
}

// One step of the state ring: the step-start register block (which is also
// the block lazy synchronisation reads while the step runs) and the quiet
// and repeat counts the step's scan found. The slot of step j is j mod 128;
// the step's PC24 is the block's pb:pc (bridge_slot_pc24), and every slot the
// scan reads holds the step its index says (see bridge_state_ring). With a
// poll-address list the counts of StatePollCounts are kept as well.
struct StateSlot {
  uint8_t regs[kRegBlockSize + 1];
  int32_t quiet;
  int32_t repeat;
};
static_assert(sizeof(StateSlot) == 32);
inline uint32_t bridge_slot_pc24(const StateSlot &e) {
  uint16_t pc;
  memcpy(&pc, e.regs + (offsetof(InterpCpu, pc) - kRegBlockOffset), 2);
  return (uint32_t)e.regs[offsetof(InterpCpu, pb) - kRegBlockOffset] << 16 | pc;
}
struct StatePollCounts {
  uint64_t writes;
  uint64_t volatile_reads;
  uint64_t unlisted_reads;
  uint64_t other_reads;
};
// The ring proper holds the last 64 steps; slots are kept by j mod 128 so
// that the step being recorded never overwrites one of those 64.
constexpr int kStateSlots = 128;

struct CycleEntry {
  uint32_t master;
  uint8_t cpu;
  uint8_t open_bus;
};

struct LoopSlot {
  uint32_t pc;
  uint16_t a, x, y, s, d;
  uint8_t db;
  uint16_t flags;
  uint64_t writes;
  uint64_t other_reads;
  int32_t step;
};

// A wait loop the step loop has seen go round once (core/bridge_wait.cpp): the
// steps of one iteration as they ran, so that further iterations whose
// reads give the same bytes are replayed without the core.
constexpr int kWaitSteps = 16;
constexpr int kWaitNotes = 8;  // the notes a recorded step may make (fetches from the volatile mirror, its read)
struct WaitStep {
  uint8_t regs[kRegBlockSize + 1];  // the register block at the top of the step
  uint32_t pc;                      // PC24
  uint32_t expected;                // the expected next PC after the step
  uint32_t last_bus;                // the cartridge's latched address after the step
  uint32_t delta;                   // master cycles charged
  uint32_t bus_master;              // bus master cycles of the step
  uint8_t op, cc, open_bus, transfers;
  uint8_t other_reads, volatile_reads, io_reads;  // counts of the step's reads
  uint8_t note_count;                              // volatile reads noted in the cache, in order
  uint32_t note_addr[kWaitNotes];
  uint8_t note_value[kWaitNotes];
  uint16_t io_addr;  // the I/O register read ($4210-$4212, $2137, $213C, $213D), io_reads 1
  uint8_t io_value;
  bool code_volatile;  // fetched from the volatile mirror of work RAM
  uint8_t flag_read;   // its operand is a coprocessor's memory, read last (the byte: open_bus)
};
// What a recorded step leaves on the bus when a move ends after it: the
// cartridge's latched address, the open bus, its transfers.
inline void wait_bus_as_left(Snes *s, CpuState *cpu, const WaitStep &st) {
  s->cart.last_bus_address = st.last_bus;
  cpu->open_bus = st.open_bus;
  bus_transfer_count = st.transfers;
  bus_master_cycles = st.bus_master;
}
struct WaitRec {
  uint8_t phase;  // kWaitIdle, kWaitRecording, kWaitReady
  uint8_t n;      // steps recorded
  uint32_t head;  // PC24 of the loop's first step
  uint64_t writes;  // the write count when the recording began
  uint32_t cold_head;  // a loop start where records are not begun for a while
  uint8_t cold_left;   // records not begun there before the next is
  // The counts before the step being recorded.
  uint64_t pre_other, pre_volatile, pre_touch, pre_apu_touch;
  // The iteration's sums, once it is complete: master cycles, CPU cycles,
  // other, volatile and I/O reads; whether it reads HVBJOY; whether its only
  // edge is the one into its first step (batches need both kinds of read
  // counts and that edge).
  uint64_t sum_master;
  uint32_t sum_cpu, sum_other, sum_volatile, sum_io;
  bool reads_hvbjoy;
  bool reads_beam;  // it latches or reads the beam counters ($2137, $213C, $213D)
  bool one_edge;
  // Whether a second iteration's notes change nothing in the volatile-read
  // cache after a first one's (no two notes of the iteration meet in one
  // entry with another address or byte), and the master cycles from the
  // iteration's top to the top of its last step that reads HVBJOY.
  bool notes_stable;
  uint32_t hvbjoy_offset;
  WaitStep st[kWaitSteps];
};
enum : uint8_t { kWaitIdle = 0, kWaitRecording = 1, kWaitReady = 2 };

constexpr int kTraceRingSize = 256;
constexpr int kEntryPathSize = 8;

struct BridgeRun {
  InterpCpu core;
  CpuState *cpu;
  const BridgeRunParams *p;
  bool scheduled;
  // The step counters; the loop keeps them in locals and puts them here
  // before anything that reads them from the record.
  int32_t j;
  long total;
  uint32_t expected_pc;
  uint32_t prev_pc;
  uint8_t prev_op;
  CycleEntry cycles[kRingSize];  // not kept by a plain run (see the step loop)
  StateSlot slots[kStateSlots];
  StatePollCounts poll_counts[kStateSlots];  // with a poll-address list only
  uint64_t ring_counts;  // the epoch's counts (bridge_state_counts); kStateNoEpoch: the next step starts one
  int32_t epoch_start;  // j of the first step of the current epoch
  uint64_t epoch_seen;  // buckets (PC hashes) of the epoch's steps
  int ring_result;  // the run's result when the state ring ends it
  LoopSlot loops[4];
  uint32_t loop_rr;
  BridgeTraceEntry path[kEntryPathSize];
  int path_len;
  BridgeTraceEntry trace[kTraceRingSize];
  uint64_t trace_count;
  uint64_t count_snap;  // interpreter writes + volatile changes at the last restart of j
  WaitRec wait;  // plain slices with the wait skip on
  // The loop's other course: the last record of the loop whose I/O read
  // gave another byte than the record now taken (HVBJOY's h-blank bit goes
  // up and down along every line), which the replay takes over from the
  // step where the bytes part.
  WaitRec wait_alt;
};

// Registers and flags of the core into CpuState with P packed (the PC is not copied).
inline void bridge_write_back(const InterpCpu &c, CpuState *cpu);

// Lazy step synchronisation. Each step keeps the register block as it stood
// at the start of the step; CpuState is filled from it only when something
// outside plain memory could look (I/O and coprocessor accesses, the write
// paths that reach a register window) and by every exit and call, so every
// reader sees what a copy at the start of each step would have shown.
// `regs` null: CpuState is current (no run, a generated body is running, or
// this step has already filled it).
struct BridgeLiveSync {
  const uint8_t *regs;  // the step-start register block of the innermost run
  CpuState *cpu;
};
extern BridgeLiveSync g_bridge_live;
void bridge_sync_live_slow();
inline void bridge_sync_live() {
  if (g_bridge_live.regs) bridge_sync_live_slow();
}

// The quiet window of a plain run (see quiet_window_end in core/bridge.cpp).
// Inside it a step moves only the CPU's clocks; the DRAM refresh count and
// the machine's beam are brought up to the clock, exactly as the short moves
// of each step would have left them (every move adds to the refresh count
// and to hpos, sets in_vblank from the unchanged line and the beam's clock),
// by bridge_window_settle before anything outside plain memory can look at
// them: the lazy synchronisation of a step's first access outside plain
// memory closes the window, and the loop settles or closes it before every
// call out (APU catch-up, detectors, calls, exits, the watchdog). Reads of
// the timing registers ($4210-$4212, $213C, $213D) inside a run neither
// synchronise nor settle: they look at nothing a settle moves but HVBJOY's
// beam bits, which are worked out from the beam and the clock.
// While the window is open its end is not 0, and the refresh reference and
// the beam are those of the last settle.
struct BridgeWindow {
  Snes *s;       // the machine whose beam lags while the window is open
  uint64_t end;  // the window's end (see quiet_window_end); 0: closed
};
extern BridgeWindow g_bridge_window;
void bridge_window_settle_slow();
inline void bridge_window_settle() {
  if (g_bridge_window.end != 0) bridge_window_settle_slow();
}
inline void bridge_window_close() {
  if (g_bridge_window.end != 0) {
    bridge_window_settle_slow();
    g_bridge_window.end = 0;
  }
}

// The recent-steps ring (owned by the diagnostics; the step loop records
// into it only while one that dumps it is on, BridgeSwitches::recent_ring).
extern RecentStep g_bridge_recent[kRecentRingSize];
extern uint64_t g_bridge_recent_count;
// Records the entry of count n (the ring's count, g_bridge_recent_count, which
// becomes n + 1). The step loop keeps the count in a register between its
// steps, so that the entry's address does not wait for the count's load.
inline void bridge_recent_record_at(uint64_t n, uint32_t pc24, uint32_t frame, uint16_t s, uint8_t opcode) {
  static_assert(sizeof(RecentStep) == 12 && offsetof(RecentStep, frame) == 4 && offsetof(RecentStep, s) == 8 &&
                offsetof(RecentStep, opcode) == 10 && offsetof(RecentStep, zero) == 11);
  g_bridge_recent_count = n + 1;
  RecentStep &r = g_bridge_recent[n & (kRecentRingSize - 1)];
  r.pc = pc24;
  r.frame = frame;
  r.s = s;
  const uint16_t opcode_zero = opcode;  // the opcode and the zero byte (little-endian)
  memcpy(&r.opcode, &opcode_zero, 2);
}
inline void bridge_recent_record(uint32_t pc24, uint32_t frame, uint16_t s, uint8_t opcode) {
  bridge_recent_record_at(g_bridge_recent_count, pc24, frame, s, opcode);
}

inline uint16_t bridge_pack_flags(const InterpCpu &c) {
  return (uint16_t)(interp_pack_p(&c) | (c.flag_e << 8));
}
inline void bridge_unpack_flags(InterpCpu &c, uint16_t f) {
  c.flag_n = (f >> 7) & 1;
  c.flag_v = (f >> 6) & 1;
  c.flag_m = (f >> 5) & 1;
  c.flag_x = (f >> 4) & 1;
  c.flag_d = (f >> 3) & 1;
  c.flag_i = (f >> 2) & 1;
  c.flag_z = (f >> 1) & 1;
  c.flag_c = f & 1;
  c.flag_e = (f >> 8) & 1;
}
inline uint32_t bridge_pc24(const InterpCpu &c) { return ((uint32_t)c.pb << 16) | c.pc; }

// Outcome of a detector: keep stepping, go to the top of the step again
// (the clock or the PC moved), or the run ends with `result`.
enum class DetectorOutcome { Continue, Restart, Exit };

// The title wait loop at $C0:84B2 (scheduled slices).
DetectorOutcome bridge_title_wait_loop(BridgeRun &r, int *result);
// The vblank fast-forward at the title's HVBJOY polls (scheduled slices).
void bridge_vblank_fast_forward(BridgeRun &r, uint32_t pc24);
// Backward-loop and joypad-wait detectors (flag-wait and nested runs).
DetectorOutcome bridge_poll_gate(BridgeRun &r, uint32_t pc24, int *result);

// Whether an HDMA channel that is still running writes the work-RAM port
// ($2180-$2183), so that plain work RAM may change without a CPU write.
bool hdma_touches_wram_port(const Snes *s);

// The poll-address list of the stable-poll detector (nothing fills it).
extern uint32_t g_poll_pcs[8];
extern int g_poll_count;

// The state ring: quiescent detector and stable-poll fast-forward.
//
// Entries recorded under another write count can never match again (nor,
// without a poll-address list, under another volatile-read count), so the
// counts form an epoch, and only the epoch's own steps can match: the steps
// from its first one (j = epoch_start) to the previous one, at most the last
// 64. A full match has the current step's PC, so a step whose PC hash was
// not seen in the epoch has nothing to scan; the scan meets the window's
// entries in the order of their ring slot (j mod 64).
//
// Each step is recorded in its slot at once; a reset of j (a write or a
// changed volatile read) always comes with a new epoch, so the window's
// steps are consecutive, and since j counts up from 0 after every reset,
// the slot j mod 128 of each step j of the window holds that step: the scan
// takes a slot's step from its index and its PC from its register block.
// With a poll-address list (which nothing fills) the volatile reads are
// not part of the epoch, and a reset of j by a changed volatile read (or by
// the restart after calls, which nothing asks for) starts a new epoch all
// the same.
DetectorOutcome bridge_state_scan(BridgeRun &r, uint32_t pc24, int32_t j);
inline uint64_t bridge_state_bucket_bit(uint32_t pc24) { return 1ull << ((pc24 * 0x9E3779B1u) >> 26); }
// The counts of an epoch as one value: the write count plus, without a
// poll-address list, the volatile-read count. Both only grow during a run,
// so the sum moves when either does.
inline uint64_t bridge_state_counts(bool poll) { return interp_write_count + (poll ? 0 : volatile_read_count); }
constexpr uint64_t kStateNoEpoch = ~0ull;  // beyond any sum of the counts
// kNoPoll: the run started without a poll-address list (which nothing fills
// while it runs).
// `j`: the step counter; `n`: the step's own slot, r.slots[j mod 128].
template <bool kNoPoll = false>
__attribute__((always_inline)) inline DetectorOutcome bridge_state_ring(BridgeRun &r, uint32_t pc24, int32_t j,
                                                                        StateSlot &n) {
  const bool poll = !kNoPoll && g_poll_count > 0;
  const uint64_t counts = bridge_state_counts(poll);
  const uint64_t bit = bridge_state_bucket_bit(pc24);
  n.quiet = 0;
  n.repeat = 0;
  if (counts != r.ring_counts) {
    r.ring_counts = counts;
    r.epoch_start = j;
    r.epoch_seen = bit;
  } else {
    if ((r.epoch_seen & bit) && bridge_state_scan(r, pc24, j) == DetectorOutcome::Exit) return DetectorOutcome::Exit;
    r.epoch_seen |= bit;
  }
  if (poll) {
    StatePollCounts &pc = r.poll_counts[j & (kStateSlots - 1)];
    pc.writes = interp_write_count;
    pc.volatile_reads = volatile_read_count;
    pc.unlisted_reads = volatile_read_count_unlisted;
    pc.other_reads = other_read_count;
  }
  return DetectorOutcome::Continue;
}

// interp_apu_catch_up with its two early outs inline; the switches must be
// loaded (every run loads them at its start).
void bridge_apu_hand_over(CpuState *cpu);  // the catch-up proper: something pending, APU on
// Whether the hand-overs of the current run may leave APU cycles owed
// (core/apu_clock.h): set for a run whose loop calls nothing outside the
// machine that could look at the APU, cleared around bounces into generated
// code; the run's end runs what is owed.
extern bool bridge_apu_owes;
// Whether a hand-over now leaves its cycles owed rather than run: the run
// may owe them, the APU has no port anchor and nothing queued (the port
// sync after the credit would do nothing), and the clock rule holds (in a
// frame, not on an SA-1 cartridge; before the first frame, inside a run).
inline bool bridge_apu_hand_over_owes(const Snes *s) {
  return bridge_apu_owes && s && !s->apu.anchor_valid && s->apu.q_write == s->apu.q_read &&
         (apu_frame_clock_started_flag ? s->cart.type != kCartSa1 : bridge_interp_depth > 0);
}
inline void bridge_apu_catch_up(CpuState *cpu) {
  if (g_bridge_sw.noapu) {
    apu_pending_master = 0;
    return;
  }
  if (apu_pending_master != 0) bridge_apu_hand_over(cpu);
}

// PC24 advanced by n within its bank.
inline uint32_t bridge_pc_add(uint32_t pc24, uint32_t n) { return (pc24 & 0xFF0000) | ((pc24 + n) & 0xFFFF); }

// Flag-wait parameters of the innermost flag-wait run (wait PC 0: none).
extern int32_t bridge_wait_pc;
extern uint16_t bridge_wait_flag;
extern uint8_t bridge_wait_value;

// The step loop's rare checks and diagnostics (core/bridge_exits.cpp): the
// flag-wait run and nested hand-off checks, a program bank outside code
// (trap), the watch prints.
DetectorOutcome bridge_flag_wait_check(BridgeRun &r, uint32_t pc24, int *result);
inline bool bridge_bad_program_bank(uint8_t pb) { return (pb >= 0x40 && pb <= 0x7D) || pb >= 0xC0; }
[[noreturn]] void bridge_trap_bad_program_bank(BridgeRun &r, uint32_t pc24, uint8_t opcode);
void bridge_print_c2watch(BridgeRun &r, uint32_t pc24);
void bridge_print_prior(const BridgeRun &r, int n);
// The per-step traces at the fetch, before and after the instruction (any
// trace switch on).
void bridge_trace_fetch(BridgeRun &r, const BridgeSwitches &w, uint32_t pc24, uint8_t op);
void bridge_trace_before(BridgeRun &r, const BridgeSwitches &w, uint32_t pc24, uint8_t op);
void bridge_trace_after(BridgeRun &r, const BridgeSwitches &w, uint32_t pc24, uint8_t op, int cycles, uint64_t delta,
                        uint16_t d_before, uint16_t s_before);

// Exits shared with the detectors: write-back, machine/cartridge/APU catch-up.
void bridge_finish(BridgeRun &r, bool apu_catch_up);
// The step-cap exit (prints the cap lines); gives 0.
int bridge_step_cap_exit(BridgeRun &r, uint32_t pc24, uint8_t opcode);

// The bridge's shared APU accounting rule: whether interpreted time is
// handed to the APU (not when guest-clock mode is off while a frame runs on
// an SA-1 cartridge).
bool bridge_apu_takes_cycles();
// Whether this run may hand the APU its time in large batches (below).
bool bridge_apu_large_batches();
constexpr uint64_t kBridgeApuLargeBatch = 65536;  // master cycles

// The read callback's page table, one entry per 4 KiB of the 24-bit space:
// what the page is, where its bytes are when it is plain memory, and the
// bus time of an access (SlowROM, FastROM). Learnt page by page.
enum BridgePageKind : uint8_t { kPageUnknown = 0, kPageGeneral = 1, kPagePlain = 2, kPageVolatile = 3 };
struct BridgePage {
  uint8_t *base;  // written through only when `ram` is set
  uint8_t kind;
  uint8_t cost[2];
  uint8_t ram;  // 1: the bytes are work RAM
};
static_assert(sizeof(BridgePage) == 16);
constexpr int kBridgePages = 4096;  // 24-bit address >> 12
extern BridgePage g_bridge_pages[kBridgePages];

// A volatile read's byte against the volatile-read cache: a byte other than
// the one cached for the address counts as a change.
// While the wait recorder takes a step, the notes it makes, in order
// (`count` past kWaitNotes: too many).
struct WaitNoteLog {
  bool on;
  uint8_t count;
  uint32_t addr[kWaitNotes];
  uint8_t value[kWaitNotes];
};
extern WaitNoteLog g_wait_note_log;
// The volatile-read cache's entry of an address.
inline uint32_t bridge_cache_slot(uint32_t a) { return (a ^ (a >> 8) ^ (a >> 16)) & 63; }
inline void bridge_cache_note(uint32_t a, uint8_t v) {
  if (__builtin_expect(g_wait_note_log.on, 0)) {
    WaitNoteLog &l = g_wait_note_log;
    if (l.count < kWaitNotes) {
      l.addr[l.count] = a;
      l.value[l.count] = v;
    }
    if (l.count <= kWaitNotes) l.count++;
  }
  VolatileCacheEntry &e = volatile_read_cache[bridge_cache_slot(a)];
  if (!(e.valid && e.address == a && e.value == v)) {
    volatile_change_count++;
    e.address = a;
    e.value = v;
    e.valid = 1;
  }
}

// The 16-bit accesses the bus callbacks serve: I/O offsets $2000-$5FFF of
// the system banks, the high byte right after the low one.
inline bool bridge_io_window16(uint32_t a, uint32_t h) {
  if (h != a + 1) return false;
  const uint8_t b = (uint8_t)(a >> 16);
  const uint16_t o = (uint16_t)a;
  return o >= 0x2000 && (uint32_t)o + 1 < 0x6000 && (b & 0x40) == 0;
}

// A read of a plain page (work RAM, its volatile low mirror, plain ROM) with
// exactly the effects of cpu_read8 (latched address, open bus) plus the
// counts; `count`: bus accounting is on.
inline uint8_t bridge_plain_read(CpuState *cpu, const BridgePage &pg, uint32_t a, bool count) {
  if (count) {
    bus_transfer_count++;
    bus_master_cycles += pg.cost[fastrom_enabled];
  }
  g_snes->cart.last_bus_address = a;
  const uint8_t v = pg.base[a & 0xFFF];
  cpu->open_bus = v;
  if (pg.kind == kPageVolatile) {
    volatile_read_count++;
    if (!poll_flag) volatile_read_count_unlisted++;
    bridge_cache_note(a, v);
  }
  return v;
}

// A read of RDNMI, TIMEUP, HVBJOY ($4210-$4212) or the latched beam
// counters OPHCT and OPVCT ($213C, $213D) of a system bank at `a` inside a
// run: the byte and every effect of the general path but the bus counts
// (6 master cycles for each of them), the latched address and the open bus,
// which the caller makes (`open_bus`: the open-bus byte before the read).
uint8_t bridge_timing_reg_read(Snes *s, uint32_t a, uint8_t open_bus);
inline bool bridge_timing_reg(uint32_t a) {
  const uint16_t o = (uint16_t)a;
  return ((uint16_t)(o - 0x4210) <= 2 || (o & 0xFFFE) == 0x213C) && (a & 0x400000) == 0;
}

// The read callback. Plain pages are served inline inside a run; the rest
// (accesses outside a run, pages not learnt yet, the general path) takes
// the slow path. (The bridge's own core, core/bridge_core.cpp, serves its
// accesses in the same way, with their effects added up per step.)
uint8_t bridge_read8_slow(CpuState *cpu, uint32_t a);
// Test support: the general path of the slow read, for any address.
uint8_t bridge_read8_general_for_tests(CpuState *cpu, uint32_t a);
inline uint8_t bridge_read8(CpuState *cpu, uint32_t a) {
  a &= 0xFFFFFF;
  const BridgePage &pg = g_bridge_pages[a >> 12];
  if (__builtin_expect(pg.kind >= kPagePlain && bridge_interp_depth != 0, 1))
    return bridge_plain_read(cpu, pg, a, bus_counting);
  return bridge_read8_slow(cpu, a);
}

// Whether a work-RAM write may be made with exactly the effects of the full
// write callback without calling it: no write log and no register-write
// trace runs.
inline bool bridge_write_quiet() {
  return callstack_log_depth < 0 && g_addr_log_checked && !g_addr_log_open && !g_bridge_sw.regwrite_diag;
}

// The edge ring (owned by the diagnostics) and where the record of an edge
// was last seen, by a hash of the edge. A record is appended only when none
// of the last 8 matches, so the last 8 hold at most one record of an edge: a
// hinted record that is among them and matches is the one the look-back of
// interp_edge_record would find. The common case of a hit is taken inline.
constexpr uint32_t kEdgeRingSize = 16384;
extern BridgeEdge g_bridge_edges[kEdgeRingSize];
extern uint64_t g_bridge_edge_count;
extern uint64_t g_bridge_edge_hint[64];
inline uint32_t bridge_edge_hint_slot(uint32_t from, uint32_t to, uint8_t kind) {
  return (from * 0x9E3779B1u ^ to * 0x85EBCA77u ^ kind) >> 26;
}
// Counts the edge on its hinted record when that is among the last 8 and
// matches (PCs taken as 24 bits); false otherwise.
inline bool bridge_edge_hint_hit(uint32_t from, uint32_t to, uint8_t kind) {
  const uint64_t hint = g_bridge_edge_hint[bridge_edge_hint_slot(from, to, kind)];
  if (hint >= g_bridge_edge_count || g_bridge_edge_count - hint > 8) return false;
  BridgeEdge &e = g_bridge_edges[hint % kEdgeRingSize];
  if (e.to != to || e.from != from || e.kind != kind) return false;
  e.count++;
  e.last_frame = frame_counter;
  return true;
}
inline void bridge_edge_record(uint32_t from, uint32_t to, uint8_t kind, uint8_t opcode, uint16_t s) {
  if (!bridge_edge_hint_hit(from & 0xFFFFFF, to & 0xFFFFFF, kind)) interp_edge_record(from, to, kind, opcode, s);
}

// interp_step_fetched for a core whose callbacks are the bridge's four, with
// the opcode's address (pb:pc) given: the step of the opcode from the bridge
// core's table (core/bridge_core.cpp).
using BridgeOpStep = int (*)(InterpCpu *cpu, uint32_t pc24);
extern const std::array<BridgeOpStep, 256> g_bridge_op_steps;
inline int interp_bridge_step_fetched(InterpCpu *cpu, uint8_t opcode, uint32_t pc24) {
  return g_bridge_op_steps[opcode](cpu, pc24);
}

// Re-learns the plain-memory pages of the read callback when the machine,
// its work RAM or its cartridge image changed.
void bridge_pages_check(CpuState *cpu);

inline void bridge_write_back(const InterpCpu &c, CpuState *cpu) {
  cpu->A = c.a;
  cpu->X = c.x;
  cpu->Y = c.y;
  cpu->S = c.s;
  cpu->D = c.d;
  cpu->DB = c.db;
  cpu->PB = c.pb;
  cpu->c = c.flag_c;
  cpu->z = c.flag_z;
  cpu->v = c.flag_v;
  cpu->n = c.flag_n;
  cpu->i = c.flag_i;
  cpu->d = c.flag_d;
  cpu->x = c.flag_x;
  cpu->m = c.flag_m;
  cpu->e = c.flag_e;
  cpu->P = interp_pack_p(&c);
}

// ---- the step loop's pieces shared with the wait skip and the rare checks ----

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

// The core's registers and flags from CpuState (the PC is not copied).
inline void bridge_load_from_state(InterpCpu &c, const CpuState *cpu) {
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

// The frame watchdog's look, every 4,096 steps of a run: when its time is
// up the run's registers are written back and the watchdog fires.
__attribute__((noinline, cold)) void bridge_watchdog_look(BridgeRun &r);
// The coverage capture's cost of a main-CPU step and its periodic flush and
// checkpoint (coverage on).
void bridge_coverage_step(uint32_t pc24, int mode, int emulation, uint32_t cycles);

// The APU catch-up of the loop, the general way (bridge_apu_catch_up hands
// nothing over with the APU switched off or nothing pending): a hand-over may
// look at the beam, so the quiet window is settled first.
__attribute__((noinline)) void loop_apu_hand_over(CpuState *cpu);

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
__attribute__((noinline)) void loop_apu_catch_up(CpuState *cpu, const RunEnv &e);

// The rare checks of a step (core/bridge_exits.cpp): the PC hooks, the
// low-execution trace, the poll gate, the flag wait and the stop list.
// Restart: the PC moved; the step begins again.
__attribute__((noinline)) DetectorOutcome bridge_rare_checks(BridgeRun &r, const RunEnv &e, uint32_t pc24,
                                                             int *result);
// Whether a PC hook is installed (the rare checks then run).
bool bridge_pc_hooks_installed();

// ---- the wait skip (core/bridge_wait.cpp) ----

// The steps replayed so far, process-wide (interp_wait_replayed_steps).
extern uint64_t g_wait_replayed;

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


// The recorder, before a step of a plain slice (the step's fetch comes
// next): begins or ends the record of an iteration. Gives true when the
// iteration is complete and the step begins the next one.
__attribute__((noinline)) bool wait_record_before(BridgeRun &r, uint32_t pc24);
// The recorder after the step (its time and the step counter are done).
__attribute__((noinline)) void wait_record_after(BridgeRun &r, uint8_t op, uint64_t delta, uint32_t cc,
                                                 uint32_t expected);

// How a replay ends, and the step loop's counters it takes and gives back.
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


// The replay of the recorded iteration from its first step, whose top the
// loop has done. AtFetch: the loop goes on with the fetch of the step at
// L.pc24 (its top done); AtTop: with the top of that step; Exit: the run
// ends with L.result.
template <bool kCov>
__attribute__((noinline)) WaitOutcome wait_replay(BridgeRun &r, const RunEnv &e, WaitLocals &L);
// Notes the steps a replay from the loop start `head` made (the fast-path
// count and the per-loop counts the tests read).
void wait_head_note(uint32_t head, uint64_t steps);
// The move over a beam-line wait's iterations across lines
// (core/bridge_wait_chip.cpp), from the top of the recorded iteration's
// first step: the steps it made (the loop then goes on at the top of
// L.pc24, the record given up), 0 when it made none.
uint64_t wait_beam_cross(BridgeRun &r, const RunEnv &e, WaitLocals &L);
// Whether the move makes the iterations inside a line in runs (on unless a
// test turns it off: each iteration is then made one by one).
extern bool g_beam_cross_runs_on;
// A loop's read of a coprocessor's memory that the wait skip takes (the
// SA-1's BW-RAM), the read replayed with its effects (false: it gives
// another byte now), and the move over such a wait's iterations
// (core/bridge_wait_flag.cpp): `follow` gives how many of n iterations the
// state ring lets go; true when it made steps, the loop going on at the top
// of step *at.
bool wait_flag_operand(const Snes *s, uint32_t a);
extern bool g_wait_flag_move_on;  // on unless a test turns it off
uint64_t wait_plain_beam_end(const Snes *s, bool hdma);  // (core/bridge_wait.cpp)
bool wait_flag_read(const WaitStep &st);
bool wait_flag_reads(const WaitRec &w);  // whether any of its steps is such a read
using WaitFollowFn = uint64_t (*)(void *ctx, uint64_t n);
bool wait_flag_move(BridgeRun &r, const RunEnv &e, WaitLocals &L, WaitFollowFn follow, void *ctx, int *at);


// ---- a quiet slice again (core/bridge_wait.cpp) ----

// A slice's start as the learning of a quiet slice needs it.
struct WaitChainStart {
  uint8_t regs[kRegBlockSize + 1];
  uint64_t m0, acc0, ref0;
  uint64_t steps0, cycles0, other0, touch0, writes0, vol0, aot0, quiet0;
  bool flags_down;  // the NMI and IRQ flags were down (RDNMI and TIMEUP read as clear)
};
// Whether quiet slices are made again (on unless a test turns it off).
extern bool g_wait_chain_on;
void wait_chain_start(WaitChainStart &st, const BridgeRun &r);
// After a plain slice with the wait skip on has ended: one that waited in
// a quiet loop up to its quiescent exit is kept.
void wait_chain_learn(const BridgeRun &r, const RunEnv &e, const WaitChainStart &st, int result);
// At the start of a plain slice with the wait skip on: when the slice is
// one kept and runs as it did, it is made here to its quiescent exit (true,
// `*result` the run's result; -1: the step loop goes on from the top of
// the last step).
bool wait_chain_try(BridgeRun &r, const RunEnv &e, int *result);

// ---- quiet slices in a row (core/bridge_wait.cpp) ----
//
// The scheduler's slices one after another that a kept quiet slice makes
// again, each from where the last one ended (its quiescent exit is its
// first step's state again), with only the scheduler's idle step between
// them: interp_quiet_slices_begin (core/bridge.cpp) takes the run's
// conditions of a plain slice, wait_chain_lines_begin the kept slice's.
// (The quiescent exits the slices made count; core/bridge_idle.cpp.)
void bridge_quiescent_exits_add(uint64_t n);
// Whether quiet slices are made in a row (on unless a test turns it off).
extern bool g_wait_chain_lines_on;
bool wait_chain_lines_begin(CpuState *cpu, uint32_t pc24, uint64_t deadline);
