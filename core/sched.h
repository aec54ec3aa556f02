// The frame scheduler: the CPU pass of a guest frame (the main CPU on the
// interpreter bridge for one frame of master cycles, NMI at the frame start,
// IRQs between slices, WAI and idle skipping) and the picture pass (the PPU's
// line replay and HDMA without CPU work).
#pragma once
#include <cstddef>
#include <cstdint>

struct InterpCpu;
struct Ppu;
struct StateStream;

// ---- scheduler state ----------------------------------------------------------

// Where the main CPU continues at the next slice (24-bit: bank in bits
// 16-23). Only meaningful once `sched_has_run` is set: $00:0000 is a valid
// resume point, so "not run yet" is a flag of its own.
extern uint32_t sched_resume_pc;
extern bool sched_has_run;
// The CPU is halted by WAI and waits for an IRQ line.
extern bool sched_wai;
// Master-clock deadline of the frame in progress (or of the last frame).
extern uint64_t sched_frame_deadline;

// ---- the two passes -------------------------------------------------------------

// CPU pass of one frame.
void lle_run_frame();
// Picture pass of one frame into the PPU's output.
void snes_render_frame_only();

// Stacks the return state (the resume address and P) for an interrupt, runs
// the handler at `handler_pc` (bank 0) to its RTI, or until it leaves the
// frame otherwise, waits (WAI), reaches `deadline` or meets an interrupt
// request it has unmasked, and updates the resume address and the WAI flag.
// Native mode stacks 4 bytes, emulation mode 3.
void cpu_enter_interrupt(uint16_t handler_pc, uint64_t deadline);
// The machine's timer IRQ or a cartridge coprocessor's IRQ line.
bool irq_line_pending();
// The next frame starts over at the reset vector, with the CPU at its
// power-on registers and flags.
void lle_reset_resume();

// Vector addresses the scheduler reads its handlers from: native mode NMI
// $FFEA, IRQ $FFEE; emulation mode NMI $FFFA, IRQ $FFFE.
uint32_t sched_nmi_vector_address(bool emulation);
uint32_t sched_irq_vector_address(bool emulation);

// ---- the main CPU's interpreter cores ------------------------------------------
// A setup applied to every interpreter core built for the main CPU (the
// title's interpreter quirks), never to other cores such as the SA-1's. The
// title's run-frame hook installs its own; null for none. The bridge keeps
// it (interp_set_core_setup) and applies it to each core it builds.
typedef void (*MainInterpSetupFn)(InterpCpu *cpu);
void sched_set_main_interp_setup(MainInterpSetupFn fn);
MainInterpSetupFn sched_main_interp_setup();
// Applies the installed setup to a main-CPU core; does nothing without one.
void sched_configure_main_interp(InterpCpu *cpu);

// ---- guest capture for save states ----------------------------------------------
// Everything needed to put the main CPU back where it was: the CPU record's
// registers, flags and clocks, the scheduler's resume address, its "has run"
// and WAI flags, the deadlines with the machine clock they count from, the
// refresh accounting that charges the CPU clock, and the guest frame number
// (`frame_counter`; records written before it was kept have `has_frame`
// clear and leave the frame number as it is). The layout is fixed (it goes
// into files).
struct SchedGuestState {
  uint32_t magic;    // kSchedGuestMagic
  uint16_t version;  // kSchedGuestVersion
  uint16_t size;     // sizeof(SchedGuestState)
  uint16_t a, x, y, s, d;
  uint8_t db, pb;
  uint8_t p;
  uint8_t flag_m, flag_x, flag_e, flag_n, flag_v, flag_z, flag_c, flag_i, flag_d;
  uint8_t entry_kind;
  uint8_t open_bus;
  uint8_t has_run;
  uint8_t wai;
  uint8_t has_frame;
  uint8_t reserved[5];
  uint32_t resume_pc;
  uint32_t frame;
  uint64_t cpu_cycles;
  uint64_t master_cycles;
  uint64_t bus_clock;
  uint64_t frame_deadline;
  uint64_t bridge_deadline;
  uint64_t refresh_accumulator;  // DRAM refresh accounting of the CPU clock
  uint64_t refresh_reference;
  uint64_t machine_clock;  // the machine's clock, which the next deadline counts from
};
static_assert(sizeof(SchedGuestState) == 112, "SchedGuestState is a file format");
static_assert(offsetof(SchedGuestState, has_frame) == 34);
static_assert(offsetof(SchedGuestState, resume_pc) == 40);
static_assert(offsetof(SchedGuestState, frame) == 44);
static_assert(offsetof(SchedGuestState, cpu_cycles) == 48);
constexpr uint32_t kSchedGuestMagic = 0x44484353u;  // "SCHD"
constexpr uint16_t kSchedGuestVersion = 1;

void sched_capture(SchedGuestState *out);
// False (and nothing changed) for a record with another magic, version or size.
bool sched_restore(const SchedGuestState *in);
// The record through a state stream (saving or loading); false when a load
// read a record that does not fit (the stream's failed flag is left as is).
bool sched_serialize(StateStream *s);

// ---- test seams ------------------------------------------------------------------
// The picture pass's PPU line step and line replay; null entries (or a null
// record) restore the PPU's own.
struct SchedPictureHooks {
  void (*run_line)(Ppu *ppu, int line);
  void (*replay_line)(Ppu *ppu, int32_t line);
};
void sched_set_picture_hooks(const SchedPictureHooks *hooks);

// Counters of the scheduler (tests and diagnostics).
struct SchedStats {
  uint64_t frames;         // CPU passes run
  uint64_t nmis;           // NMIs delivered
  uint64_t irqs;           // IRQs delivered
  uint64_t slices;         // bridge slices run
  uint64_t idle_steps;     // idle skips that moved the clock
  uint64_t bound_reached;  // frames that hit the iteration bound
};
const SchedStats &sched_stats();
// Back to "not run yet" with the counters zeroed.
void sched_reset_for_tests();

// After the watchdog's long jump left the CPU pass: clears the bridge
// deadline and the NMI-in-progress mark and, when the jump came from an
// interpreted instruction, resumes there (the CPU record holds the registers
// from before that instruction).
void sched_after_watchdog_jump();
