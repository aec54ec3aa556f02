// Crash handling and the post-mortem report "last_run_report.json".
//
// The report is written at every exit; after a crash or a fatal error a
// time-stamped copy "crash_report_<UTC>.json" stays beside it. Everything a
// crash path does is async-signal-safe: the report is formatted into fixed
// buffers and written with write(2), without locks or allocation.
#pragma once
#include <cstddef>
#include <cstdint>

// What the report shows of the guest. The probe runs inside a signal handler:
// it may only copy values out of memory.
struct CrashGuestInfo {
  uint16_t A, X, Y, S, D;
  uint8_t DB, PB, P, m, x, e;
  int32_t frame;              // guest frames completed
  uint64_t main_cycles;       // the bus's I/O touch count
  const uint8_t *wram;        // 128 KiB work RAM, or null
  int32_t stack_top;          // generated-code call-stack depth
  const char *last_func;      // innermost running generated body, or null
  const char *const *stack;   // call-stack names, outermost first (may hold nulls)
  int32_t stack_count;        // entries readable in `stack` (at most 64 are shown)
};
using CrashGuestProbe = void (*)(CrashGuestInfo *out);
void crash_set_guest_probe(CrashGuestProbe probe);
// Prints the generated-code call stack to standard error (async-signal-safe).
void crash_set_callstack_dumper(void (*dump)());

// Extra report sections written by other parts of the program. A writer
// appends whole lines, each section ending with ",\n".
struct CrashWriter;
void crash_writer_text(CrashWriter *w, const char *text);
enum CrashSectionSlot {
  kCrashSectionsCore = 0,   // "stack_balance", "unresolved_abandons", "dispatch_log"
  kCrashSectionsShare = 1,  // "execution_share"
};
void crash_set_section_writer(CrashSectionSlot slot, void (*write)(CrashWriter *w));

// Installs the fatal-signal handlers (on an alternate stack) and the exit
// report. Called once at start-up.
void crash_install();
void crash_on_signal(int sig);  // the abort signal's path
void crash_at_exit();
void crash_print_cpu_state();
void crash_test_tick();
// Writes the report; reason "signal" counts as a crash. `info`/`ucontext`
// describe a fault (null for none).
void post_mortem(const char *reason, const void *info, const void *ucontext);
// While held, no report is written: nothing lands in the current folder
// before the working folder is settled.
void crash_hold_report(bool hold);

// Report file names (relative to the working folder).
constexpr const char *kCrashReportPath = "last_run_report.json";
