// Runtime pieces around CpuState that the frame driver, the bridge and the
// tests need beyond the generated-code entry points of cpu_state.h.
#pragma once
#include <csetjmp>
#include <cstdint>

#include "core/cpu_state.h"

// The frame driver's return point for the watchdog. The driver arms the
// watchdog, then:
//   if (setjmp(g_frame_jump) == 0) { g_frame_jump_set = 1; run_frame_hook(); }
//   else runtime_after_watchdog_jump();
//   g_frame_jump_set = 0;
// Code between the setjmp and the watchdog check must not keep objects with
// destructors on its frames; the jump skips them.
extern jmp_buf g_frame_jump;
extern volatile int g_frame_jump_set;

// Restores the bookkeeping the long jump skipped (the bridge's depth counters
// and flags). Called by the frame driver right after the jump lands.
void runtime_after_watchdog_jump();

// What runtime_after_watchdog_jump resets above the runtime: the interpreter
// bridge installs its reset of the run depths and in-run flags
// (interp_bridge_reset_after_jump); null for nothing.
typedef void (*RuntimeAfterJumpFn)();
void runtime_set_after_jump_hook(RuntimeAfterJumpFn fn);

// Host clock of the watchdog, in milliseconds from a monotonic source.
// Tests install a fake; null restores the real clock.
typedef uint64_t (*RuntimeClockFn)();
void runtime_set_watchdog_clock(RuntimeClockFn fn);
uint64_t runtime_clock_ms();
bool watchdog_armed();
// The interpreter's look at the watchdog (it enters no generated body, so
// WatchdogCheck's count never runs for it): true when the armed watchdog's
// time is up in a frame after the first.
bool watchdog_expired();
// The watchdog's banner and long jump, now (nothing when it is not armed or
// in the first frame). The caller leaves the CPU record current first.
void watchdog_fire_now();
constexpr double kWatchdogLimitSeconds = 5.0;

// The bound title's identifier (title_bind stores it; null means none).
void runtime_set_title_id(const char *id);

// Test support: empties the name stack, return context, refresh and watchdog
// state (not part of the generated-code interface).
void runtime_reset_for_tests();
