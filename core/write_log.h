// Diagnostic logs of guest memory writes, switched on by environment
// variables (both are off unless asked for):
//
// - the address write log records every write into a range of work-RAM
//   addresses, and can end the process (status 42) when a chosen byte
//   receives a chosen value, so the post-mortem shows who wrote it;
// - the per-call write log records the writes made during the first few
//   calls of generated bodies whose names begin with a prefix.
//
//   QUILLMOOR_WLOG_ADDR       "lo:hi:path" (hexadecimal bounds, inclusive)
//   QUILLMOOR_WLOG_ADDR_CAP   line cap (decimal, 0x.. or 0..), default 2,000,000
//   QUILLMOOR_WLOG_STATE      present: append registers and direct-page values
//   QUILLMOOR_WLOG_ADDR_HALT  "index:min" (hexadecimal g_ram index and value)
//   QUILLMOOR_WLOG            path of the per-call log
//   QUILLMOOR_WLOG_MAXCALLS   calls to log, default 3
//   QUILLMOOR_WLOG_FUNC_PREFIX body-name prefix (read by the name stack)
#pragma once
#include <cstdint>
#include <cstdio>

// ---- address write log ----
// Reads the four address-log switches. The CPU bus calls it on its first
// write; calling it again re-reads them (tests use that).
void wlog_addr_init();
// True once the switches were read and the log file is open.
bool wlog_addr_is_open();
// One line for a write of `width` (1 or 2) bytes, then the halt test.
// `tag` may be null.
void wlog_addr_write(uint8_t bank, uint16_t addr, uint16_t value, int width, const char *tag);
// The machine's WRAM write watch (DMA, the WRAM data port): a 17-bit g_ram
// index, forwarded as bank $7E/$7F with width 1.
void wlog_addr_watch(uint32_t index, uint8_t value, const char *tag);

// What the halt runs before it exits: the interpreter's recent-history dump,
// called with (512, stderr). The bridge installs it at process start.
typedef void (*WlogFatalDumpFn)(int n, FILE *out);
void wlog_set_fatal_dump(WlogFatalDumpFn fn);

// ---- per-call write log ----
void wlog_init();
bool wlog_may_start();
void wlog_begin_call(const char *name);
// True while a call's log is active (the bus then passes every write).
bool wlog_call_active();
void wlog_call_write(uint8_t bank, uint16_t addr, uint16_t value, int width);
void wlog_end_call();

// Test support: closes both logs and forgets every switch, so the next use
// reads the environment again.
void wlog_reset_for_tests();
