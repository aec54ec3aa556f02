// The machine's diagnostics switches: read from the environment here and
// nowhere else in the core, and kept in one record of two parts.
//
// MachineSwitches is read at the first look (the machine's creation looks)
// and again by machine_switches_load(), which a test calls after it changes
// the environment. The machine hands the chips theirs (the SPC700 trace, the
// PPU's layer mask, the sound unit's statistics and shadow mixer); the DMA,
// the cartridge chips, the register trace, the write logs, the frame traces,
// the sound clock and the controller ports read the record.
//
// BridgeSwitches is the interpreter bridge's part: read at its first look
// and again after the interpreter's test reset (interp_bridge_reset_for_tests)
// or bridge_load_switches(). Tests may set its fields by hand between runs.
//
// Each switch unset means what it always meant: off, or every layer shown,
// or the default number named at its field.
//
// Three settings are not kept but read at each look, since they name files
// that change between boots (the mod commit points QUILLMOOR_MSU1 at a
// package's pack): the machine hands them to the chips when it binds a title
// or loads a cartridge. The chips read no environment themselves.
#pragma once
#include <cstdint>
#include <string>

// One variable's text as it was read: `set` false when it was absent. The
// reader that takes it parses it as it always has.
struct MachineSwitchText {
  bool set = false;
  std::string text;
  const char *get() const { return set ? text.c_str() : nullptr; }
};

struct MachineSwitches {
  bool dma_debug;      // QUILLMOOR_DMA_DEBUG set (any value): DMA register and transfer notes
  bool sdd1_debug;     // QUILLMOOR_SDD1_DEBUG set (any value): the S-DD1's register and stream notes
  bool mmc_map;        // QUILLMOOR_MMC_MAP set and not starting with '0': the S-DD1 bank-map notes
  bool spc_trace;      // QUILLMOOR_SPC_TRACE set (any value): the SPC700 keeps a trace shown at a halt
  bool dsp1_timing_trace;  // QUILLMOOR_DSP1_TIMING_TRACE starting with '1': the DSP-1's command stages
  uint8_t layer_mask;  // QUILLMOOR_LAYER_MASK, a number (bit n shows layer n); 0xFF when unset or empty
  std::string audio_stats;  // QUILLMOOR_AUDIO_STATS as set ("" when unset): the sound unit reads the value
  bool audio_shadow;   // QUILLMOOR_AUDIO_SHADOW set and not "0": the S-DSP gets its shadow mixer
  // QUILLMOOR_REG_TRACE set, not empty and not starting with '0': the $4200
  // and $420B writes on standard error.
  bool reg_trace;
  // The write logs (core/write_log.cpp parses each text).
  MachineSwitchText wlog_addr;       // QUILLMOOR_WLOG_ADDR "lo:hi:path": the address log
  MachineSwitchText wlog_addr_cap;   // QUILLMOOR_WLOG_ADDR_CAP: its line limit
  bool wlog_state;                   // QUILLMOOR_WLOG_STATE set (any value): registers on each line
  MachineSwitchText wlog_addr_halt;  // QUILLMOOR_WLOG_ADDR_HALT "index:min": the stop
  MachineSwitchText wlog;            // QUILLMOOR_WLOG: the per-call log's file
  MachineSwitchText wlog_maxcalls;   // QUILLMOOR_WLOG_MAXCALLS: calls it takes
  // QUILLMOOR_WLOG_FUNC_PREFIX: the names that begin a logged call;
  // "vram_payload_handler_M" when unset or empty.
  std::string wlog_func_prefix;
  bool stack_cap_abort;  // QUILLMOOR_STACK_CAP_ABORT set (any value): a full name stack aborts
  // The frame traces: each file's path, "" (off) when unset or empty.
  std::string wram_trace_file;    // QUILLMOOR_WRAM_TRACE_FILE
  std::string apuram_trace_file;  // QUILLMOOR_APURAM_TRACE_FILE
  std::string dspreg_trace_file;  // QUILLMOOR_DSPREG_TRACE_FILE
  std::string dspout_file;        // QUILLMOOR_DSPOUT: the S-DSP's samples
  bool fps;                       // QUILLMOOR_FPS set (any value): frames a second on standard error
  // QUILLMOOR_OFFRAILS_STDERR set, not empty and not starting with '0': the
  // first read outside the cartridge's ROM noted on standard error.
  bool offrails_stderr;
  // QUILLMOOR_APU_TOUCH_CYCLES: sound-port touch cost in 1/256 units, kept as
  // the factor (value / 256); 1 when unset, empty or not above 0.
  double apu_touch_factor;
  bool apu_owed;  // QUILLMOOR_APU_OWED starting with '0' turns the owed sound cycles off
  // DMA at block speed (QUILLMOOR_NO_DMA_BLOCK): a channel's whole part goes
  // to a data port as runs, its source read as blocks; on unless the
  // variable is set, not empty and does not begin with "0". Off, every
  // channel moves byte by byte.
  bool dma_block;
  MachineSwitchText multitap;  // SNES_MULTITAP as set (the controller ports parse it)
  // The SuperFX's batched loop (QUILLMOOR_NO_GSU_BATCH): on unless the
  // variable is set, not empty and does not begin with "0"; off, the chip
  // runs every instruction by its plain step. Read when the cartridge is made.
  bool gsu_batch;
  bool loaded;
};

extern MachineSwitches g_machine_switches;
// Reads every switch of MachineSwitches again (the first look does it; tests
// after they change the environment).
void machine_switches_load();

inline const MachineSwitches &machine_switches() {
  if (!g_machine_switches.loaded) machine_switches_load();
  return g_machine_switches;
}

// QUILLMOOR_MSU1, QUILLMOOR_DSP1_ROM and QUILLMOOR_CX4_ROM as they stand now
// (null when unset).
const char *machine_msu1_setting();
const char *machine_dsp1_firmware_setting();
const char *machine_cx4_data_rom_setting();

// The interpreter bridge's part of the record.
struct BridgeSwitches {
  bool loaded;
  int32_t step_cap;     // QUILLMOOR_INTERP_STEP_CAP: 2000000 when unset, kept in 1000..0x7FFFFFFF
  bool d9_on;           // title wait loop (QUILLMOOR_NO_D9FF)
  bool vblank_ff_on;    // QUILLMOOR_NO_VBLANK_FF
  bool pollgate_on;     // QUILLMOOR_NO_POLLGATE
  bool vff_log;
  bool bounce_off;      // QUILLMOOR_LLE_BOUNCE begins with "0"
  bool trace;           // QUILLMOOR_INTERP_TRACE
  bool dtrace;
  long pctrace;         // 0 off
  bool xce_trace;
  bool c2watch;
  bool trap_badpb;
  bool cyc_watch;
  uint32_t cyc_lo, cyc_hi;
  bool ibr_watch;
  uint32_t ibr_lo, ibr_hi;
  bool ibr_frame_set;
  uint32_t ibr_frame;
  bool apu_port_diag;
  bool regwrite_diag;
  bool deadline_diag;
  bool trap_yield_set;
  uint32_t trap_yield_lo, trap_yield_hi;
  bool noapu;
  bool yield_diag;
  bool wlog_state;         // QUILLMOOR_WLOG_STATE set: the write log wants registers at each step
  bool yield_stack_diag;   // QUILLMOOR_YIELD_STACK_DIAG
  // The recent-step ring is kept: a diagnostic that dumps it is on (the
  // bad-program-bank trap, the write log's halt).
  bool recent_ring;
  // The fast paths, each on unless its variable is set, not empty and does
  // not begin with "0" (tests may set them by hand between runs):
  // the exact skip of time-bound wait loops (QUILLMOOR_NO_WAIT_SKIP);
  bool wait_skip;
  // the skip's batch of a loop on the latched beam counter
  // (QUILLMOOR_NO_BEAM_BATCH; off, the skip replays such a loop step by
  // step);
  bool beam_batch;
  // the plain step loop of ordinary runs (QUILLMOOR_NO_PLAIN_LOOP; off,
  // every run takes the general step loop, and the wait skip, which lives
  // in the plain loop, is off too).
  bool plain_loop;
  // QUILLMOOR_LLE_APU_FLUSH_THRESH, a number (any base, below 0 is 0): the
  // APU flush threshold; 1024 and not `flush_threshold_set` when unset or empty.
  bool flush_threshold_set;
  uint64_t flush_threshold;
  // QUILLMOOR_LLE_INTERP_TARGET, a hex address (when set and not empty): the
  // one call target always interpreted.
  bool interp_target_set;
  uint32_t interp_target;
  // QUILLMOOR_LLE_INTERP_TARGET_FILE: a file of hex call targets always
  // interpreted ("" when unset or empty).
  std::string interp_target_file;
};

extern BridgeSwitches g_bridge_sw;
// Reads the bridge's switches again.
void bridge_load_switches();
inline const BridgeSwitches &bridge_switches() {
  if (!g_bridge_sw.loaded) bridge_load_switches();
  return g_bridge_sw;
}
