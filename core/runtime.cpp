/*
 * Keeps the stack of entered function names, the frame watchdog and small services around the CPU
 * state. Enter and leave calls move a shared depth that the dumps and the watchdog's banner read.
 * Arming starts the timing and clears the stack; later checks compare the elapsed time with the
 * limit and, past it, print the banner and jump to the frame driver if it has set its jump point.
 * The report writers build JSON fragments for a sink, and the stdio versions wrap them.
 */
#include "core/runtime.h"

#include <cstdlib>
#include <cstring>
#include <ctime>

#include "core/snes.h"
#include "core/write_log.h"
#include "core/machine_services.h"
#include "core/machine_switches.h"
#include "core/report_text.h"

jmp_buf g_frame_jump;
volatile int g_frame_jump_set;

namespace {

// A single slot, not a queue: a second set overwrites the first, and a take empties it.
struct ReturnContext {
  uint16_t s;
  uint8_t kind;
  bool pending;
};
ReturnContext g_return_ctx;

uint64_t g_watchdog_start;
// Calls since WatchdogCheck last looked at the clock; the total below runs for the whole arming
// and is only printed.
int32_t g_watchdog_calls;
uint64_t g_watchdog_total_calls;
bool g_watchdog_armed;
RuntimeClockFn g_clock_fn;

const char *g_title_id;
RuntimeAfterJumpFn g_after_jump_hook;


// Dormant unresolved-abandon table: nothing records into it.
struct AbandonSite {
  uint32_t site;
  uint64_t hits;
  int32_t first_frame, last_frame;
  uint8_t last_hrv;
};
AbandonSite g_abandon_sites[256];
int g_abandon_count;
uint64_t g_abandon_total_hits, g_abandon_overflow;

uint64_t real_clock_ms() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (uint64_t)ts.tv_sec * 1000u + (uint64_t)ts.tv_nsec / 1000000u;
}

void push(const char *name) {
  int d = recomp_stack_depth;
  if (d < kRecompStackMax) {
    recomp_stack[d] = name;
    recomp_stack_depth = d + 1;
    // One logged call at a time: while it is open the stored depth is not negative, so nested
    // names that match the prefix start nothing.
    if (callstack_log_depth < 0 && wlog_may_start()) {
      const std::string &prefix = machine_switches().wlog_func_prefix;
      if (name && strncmp(name, prefix.c_str(), prefix.size()) == 0) {
        callstack_log_depth = d;
        wlog_begin_call(name);
      }
    }
  } else if (machine_switches().stack_cap_abort) {
    fprintf(stderr, "\n[recomp-stack-cap] next=%s depth=%d\n", name ? name : "(null)", d);
    callstack_dump();
    fflush(stderr);
    abort();
  }
  last_func = name;
}

void pop() {
  int d = recomp_stack_depth;
  if (d <= 0) {
    last_func = "(none)";
    return;
  }
  // The logged call's index was stored before the depth rose, so a call stored as 3 ends when
  // depth 4 is popped. With no call logged, the stored -1 would need depth 0, which has already
  // returned above.
  if (d == callstack_log_depth + 1) {
    wlog_end_call();
    callstack_log_depth = -1;
  }
  recomp_stack_depth = d - 1;
  last_func = recomp_stack_depth > 0 ? recomp_stack[recomp_stack_depth - 1] : "(none)";
}

}  // namespace

void callstack_enter(const char *name) { push(name); }
void callstack_enter_interp(const char *name) { push(name); }
void callstack_leave() { pop(); }
void callstack_abandon() { pop(); }

void callstack_dump() {
  int d = recomp_stack_depth;
  if (d < 0) d = 0;
  if (d > kRecompStackMax) d = kRecompStackMax;
  fprintf(stderr, "Recomp call stack (%d deep):\n", d);
  for (int k = 0; k < d; k++) {
    const char *n = recomp_stack[d - 1 - k];
    fprintf(stderr, "  [%d] %s\n", k, n ? n : "(null)");
  }
}

void callstack_set_return_context(uint16_t s, uint8_t entry_kind) {
  g_return_ctx.s = s;
  g_return_ctx.kind = entry_kind;
  g_return_ctx.pending = true;
}

bool callstack_take_return_context(uint16_t *s, uint8_t *entry_kind) {
  if (!g_return_ctx.pending) return false;
  if (s) *s = g_return_ctx.s;
  if (entry_kind) *entry_kind = g_return_ctx.kind;
  g_return_ctx.pending = false;
  return true;
}

void runtime_set_watchdog_clock(RuntimeClockFn fn) { g_clock_fn = fn; }
uint64_t runtime_clock_ms() { return g_clock_fn ? g_clock_fn() : real_clock_ms(); }
bool watchdog_armed() { return g_watchdog_armed; }

// Belongs at the start of a frame's work, with no entered function still to leave: the depth drops
// to 0, and a return context not yet taken is lost.
void watchdog_arm() {
  g_watchdog_start = runtime_clock_ms();
  g_watchdog_calls = 0;
  g_watchdog_total_calls = 0;
  recomp_stack_depth = 0;
  g_return_ctx.pending = false;
  g_watchdog_armed = true;
}

namespace {

double watchdog_elapsed_seconds() {
  return (double)(runtime_clock_ms() - g_watchdog_start) / 1000.0;
}

// The banner, then the long jump back to the frame driver.
void watchdog_fire(double elapsed) {
  fprintf(stderr,
          "\n=== WATCHDOG: Frame %d exceeded %.1fs ===\nGame mode: %d | WatchdogCheck calls: %d\n"
          "Call stack (most recent first):\n",
          (int)frame_counter, elapsed, (int)g_ram[0x100], (int)g_watchdog_total_calls);
  int d = recomp_stack_depth;
  if (d > kRecompStackMax) d = kRecompStackMax;
  if (d <= 0) {
    fprintf(stderr, "  (empty — last was %s)\n", last_func ? last_func : "(null)");
  } else {
    for (int k = 0; k < d; k++) {
      const char *n = recomp_stack[d - 1 - k];
      fprintf(stderr, "  [%d] %s\n", k, n ? n : "(null)");
    }
  }
  fprintf(stderr, "\n");
  runtime_stack_balance_audit(0);
  fflush(stderr);
  // Disarmed before the jump, so one arming gives at most one banner.
  g_watchdog_armed = false;
  // A jump point serves for one jump, so its flag is cleared first. When none is set, the function
  // returns and the caller carries on.
  if (g_frame_jump_set) {
    g_frame_jump_set = 0;
    longjmp(g_frame_jump, 1);
  }
}

}  // namespace

void WatchdogCheck() {
  // Comes before the guard, so the refresh also advances on calls made in frame 0 or with the
  // watchdog unarmed.
  dram_refresh_step();
  if (frame_counter == 0 || !g_watchdog_armed) return;
  g_watchdog_total_calls++;
  // The clock is read on every 10000th call only, which keeps the usual check down to counting; an
  // overrun can therefore go unnoticed for up to 9999 further calls.
  if (++g_watchdog_calls < 10000) return;
  g_watchdog_calls = 0;
  const double elapsed = watchdog_elapsed_seconds();
  if (!(elapsed > kWatchdogLimitSeconds)) return;
  watchdog_fire(elapsed);
}

bool watchdog_expired() {
  if (frame_counter == 0 || !g_watchdog_armed) return false;
  return watchdog_elapsed_seconds() > kWatchdogLimitSeconds;
}

// Tests neither the limit nor the call count; that decision is the caller's.
void watchdog_fire_now() {
  if (frame_counter == 0 || !g_watchdog_armed) return;
  watchdog_fire(watchdog_elapsed_seconds());
}

void runtime_after_watchdog_jump() {
  // The abandoned bodies' names stay on the stack until the next arming;
  // only the bridge's own run bookkeeping needs restoring.
  callstack_log_depth = -1;
  if (g_after_jump_hook) g_after_jump_hook();
}

void runtime_set_after_jump_hook(RuntimeAfterJumpFn fn) { g_after_jump_hook = fn; }

// The CPU's clock moves first, because the machine is caught up to its new value. With a null
// machine only the CPU's clock advances.
void cpu_add_master_cycles(Snes *machine, uint64_t n) {
  g_cpu.master_cycles += n;
  if (machine) snes_catch_up(machine, g_cpu.master_cycles);
}

void runtime_set_title_id(const char *id) { g_title_id = id; }
const char *title_id() { return g_title_id ? g_title_id : "unknown"; }

void runtime_exit_hook() {
  if (g_machine_services.coverage_checkpoint) g_machine_services.coverage_checkpoint(title_id());
}

void snes_beam_position(int16_t *scanline, int16_t *hpos) {
  Snes *s = g_snes;
  if (scanline) *scanline = s ? (int16_t)s->vpos : 0;
  if (hpos) *hpos = s ? (int16_t)s->hpos : 0;
}

void runtime_write_unresolved_abandons(const ReportSink &sink) {
  ReportLine head;
  head.s("  \"unresolved_abandons\": {\n    \"total_hits\": ").u(g_abandon_total_hits);
  head.s(",\n    \"distinct_sites\": ").i(g_abandon_count);
  head.s(",\n    \"overflowed_hits\": ").u(g_abandon_overflow);
  head.s(",\n    \"sites\": [").emit(sink);
  for (int k = 0; k < g_abandon_count; k++) {
    const AbandonSite &s = g_abandon_sites[k];
    ReportLine line;
    // The comma goes ahead of each entry but the first, so the list never ends in one. Site 0x8123
    // prints as 0x008123.
    line.s(k ? ",\n      {\"site\": \"0x" : "\n      {\"site\": \"0x").hex(s.site, 6);
    line.s("\", \"hits\": ").u(s.hits).s(", \"first_frame\": ").i(s.first_frame);
    line.s(", \"last_frame\": ").i(s.last_frame).s(", \"last_hrv\": ").u(s.last_hrv).s("}").emit(sink);
  }
  sink.put(sink.ctx, g_abandon_count ? "\n    ]\n  },\n" : "]\n  },\n");
}

void runtime_write_stack_balance(const ReportSink &sink) {
  sink.put(sink.ctx, "  \"stack_balance\": [],\n  \"stack_balance_disabled\": true,\n");
}

void runtime_report_unresolved_abandons(FILE *out) {
  if (out) runtime_write_unresolved_abandons(report_sink_file(out));
}

void runtime_report_stack_balance(FILE *out) {
  if (out) runtime_write_stack_balance(report_sink_file(out));
}

void runtime_stack_balance_audit(int) {
  fprintf(stderr, "=== stack-balance auditor: disabled ===\n");
  fflush(stderr);
}

// An installed clock, title id or after-jump hook survives this, so a test that sets one must
// restore it itself.
void runtime_reset_for_tests() {
  recomp_stack_depth = 0;
  last_func = "(none)";
  callstack_log_depth = -1;
  g_return_ctx = {};
  g_dram_refresh_acc = g_dram_refresh_ref = 0;
  g_watchdog_armed = false;
  g_watchdog_calls = 0;
  g_watchdog_total_calls = 0;
  g_frame_jump_set = 0;
  frame_counter = 0;
}
