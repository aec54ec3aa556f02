// The live 65816 register record of the main CPU and the small runtime that
// every generated body calls on entry and exit (name call stack, return
// contexts, DRAM refresh accounting, frame watchdog, report sections). The
// record, work RAM, the frame number, the call stack's slots and the refresh
// accounting are defined in core/cpu_record.cpp, under the machine; the
// rest in core/runtime.cpp.
#pragma once
#include <cstdint>
#include <cstdio>

struct Snes;

struct CpuState {
  uint16_t A;  // all 16 bits, whatever m says
  uint16_t X;
  uint16_t Y;
  uint16_t S;
  uint16_t D;
  uint8_t DB;
  uint8_t PB;
  uint8_t entry_kind;  // 2: entered by JSR, 3: by JSL, 0 otherwise
  uint8_t P;           // packed n v m x d i z c (bit 7 .. bit 0)
  uint8_t m, x, e, n, v, z, c, i, d;  // authoritative flag bytes, 0 or 1
  uint8_t open_bus;
  uint8_t *ram;  // g_ram
  uint64_t cpu_cycles;
  uint64_t master_cycles;  // guest master clock (21,477,272 Hz)
  uint64_t bus_clock;      // master clock at the start of the current instruction
};

// The one instance used by generated code, the bus and the bridge.
extern CpuState g_cpu;
// 128 KiB of work RAM (banks $7E/$7F; $0000-$1FFF mirrored in system banks).
constexpr uint32_t kWramSize = 0x20000;
extern uint8_t g_ram[kWramSize];

void cpu_state_init(CpuState *cpu, uint8_t *ram);

// Flag bytes from P. With x set the high bytes of X and Y are cleared.
inline void cpu_unpack_p(CpuState *cpu) {
  uint8_t p = cpu->P;
  cpu->n = (p >> 7) & 1;
  cpu->v = (p >> 6) & 1;
  cpu->m = (p >> 5) & 1;
  cpu->x = (p >> 4) & 1;
  cpu->d = (p >> 3) & 1;
  cpu->i = (p >> 2) & 1;
  cpu->z = (p >> 1) & 1;
  cpu->c = p & 1;
  if (cpu->x) {
    cpu->X &= 0xFF;
    cpu->Y &= 0xFF;
  }
}

// P from the flag bytes.
inline uint8_t cpu_pack_p(const CpuState *cpu) {
  return (uint8_t)((cpu->n << 7) | (cpu->v << 6) | (cpu->m << 5) | (cpu->x << 4) | (cpu->d << 3) |
                   (cpu->i << 2) | (cpu->z << 1) | cpu->c);
}

// ---- runtime globals ----
constexpr int kRecompStackMax = 64;
extern uint32_t frame_counter;
extern const char *recomp_stack[kRecompStackMax];
extern int recomp_stack_depth;
extern const char *last_func;
extern int callstack_log_depth;  // depth at which the per-call write log began, -1 when none

// ---- name call stack ----
void callstack_enter(const char *name);
void callstack_enter_interp(const char *name);
void callstack_leave();
void callstack_abandon();
void callstack_dump();

// ---- return contexts ----
void callstack_set_return_context(uint16_t s, uint8_t entry_kind);
bool callstack_take_return_context(uint16_t *s, uint8_t *entry_kind);

// ---- watchdog and DRAM refresh ----
void WatchdogCheck();
void watchdog_arm();
// DRAM refresh: 40 master cycles per 1,364 elapsed. The common case, less
// than a line's worth gathered, is handled inline.
constexpr uint64_t kDramRefreshPeriod = 1364;
constexpr uint64_t kDramRefreshCycles = 40;  // the CPU's stall per refresh
extern uint64_t g_dram_refresh_acc;
extern uint64_t g_dram_refresh_ref;
// The refresh of the time since the reference, the whole way: at most
// kDramRefreshMaxLines lines' stall is added (more drops the count).
constexpr uint64_t kDramRefreshMaxLines = 4096;
inline void dram_refresh_step() {
  uint64_t m = g_cpu.master_cycles;
  uint64_t r = g_dram_refresh_ref;
  if (r != 0 && m >= r) {
    g_dram_refresh_acc += m - r;
    uint64_t lines = g_dram_refresh_acc / kDramRefreshPeriod;
    if (lines > kDramRefreshMaxLines) {
      g_dram_refresh_acc = 0;
    } else if (lines >= 1) {
      g_dram_refresh_acc %= kDramRefreshPeriod;
      m += kDramRefreshCycles * lines;
      g_cpu.master_cycles = m;
    }
  }
  g_dram_refresh_ref = m;
}
void dram_refresh_account_slow();  // dram_refresh_step, called
// For a clock value m about to be stored in g_cpu.master_cycles: gives the
// value with the refresh added (and stores it when it differs).
inline uint64_t dram_refresh_account_at(uint64_t m) {
  const uint64_t r = g_dram_refresh_ref;
  if (r != 0 && m >= r && g_dram_refresh_acc + (m - r) < kDramRefreshPeriod) {
    g_dram_refresh_acc += m - r;
    g_dram_refresh_ref = m;
    return m;
  }
  g_cpu.master_cycles = m;
  dram_refresh_account_slow();
  return g_cpu.master_cycles;
}
inline void dram_refresh_account() { dram_refresh_account_at(g_cpu.master_cycles); }
// The clock values m >= g_dram_refresh_ref for which dram_refresh_account_at
// takes its inline path end here (exclusive); 0 when it never does. Moving
// the reference along within it leaves the end where it is.
inline uint64_t dram_refresh_window_end() {
  const uint64_t r = g_dram_refresh_ref;
  if (r == 0 || g_dram_refresh_acc >= kDramRefreshPeriod) return 0;
  return r + (kDramRefreshPeriod - g_dram_refresh_acc);
}
void dram_refresh_sync();
void dram_refresh_get(uint64_t *accumulator, uint64_t *reference);
void dram_refresh_set(uint64_t accumulator, uint64_t reference);

// ---- hooks given to other subsystems ----
void cpu_add_master_cycles(Snes *machine, uint64_t n);  // the machine's DMA cycle hook
const char *title_id();
void runtime_exit_hook();
void snes_beam_position(int16_t *scanline, int16_t *hpos);

// ---- post-mortem report sections ----
// The members "unresolved_abandons" and "stack_balance" (with
// "stack_balance_disabled"), each ending with a comma; the sink forms are
// safe in a crash handler (core/report_text.h).
struct ReportSink;
void runtime_write_unresolved_abandons(const ReportSink &sink);
void runtime_write_stack_balance(const ReportSink &sink);
void runtime_report_unresolved_abandons(FILE *out);
void runtime_report_stack_balance(FILE *out);
void runtime_stack_balance_audit(int ignored);
