/*
 * Satisfies calls to the coverage interface without capturing anything: set-up calls and feeds
 * drop their arguments, and the switch queries answer false whatever was configured.
 */
#include "mods/coverage/coverage.h"

// Not touched by coverage_reset, so numbers keep rising across resets.
static uint64_t g_sequence;

void coverage_configure(int, int, int) {}
void coverage_set_title_default(int) {}
bool coverage_enabled() { return false; }
void coverage_set_mod_enabled(int) {}
bool coverage_capture_enabled() { return false; }
bool coverage_package_exposed() { return false; }
void coverage_set_reason_callback(CoverageReasonFn) {}
void coverage_set_disable_hook(CoverageDisableHook) {}
void coverage_reset() {}
void coverage_begin_capture(const char *, const char *, const char *, const char *) {}
void coverage_set_generation_digest(const char *) {}
void coverage_frame_tick() {}
void coverage_checkpoint(const char *) {}
void coverage_flush_journal() {}
void coverage_record_cpu_cost(uint32_t, int, int, uint32_t) {}
void coverage_record_cost(int, uint32_t, int, int, uint32_t) {}
// Increments before returning, so the first call gives 1, not 0.
uint64_t coverage_next_sequence() { return ++g_sequence; }
int coverage_record_site(uint32_t, uint32_t, int, int, int) { return -1; }
// Null for every index, including the -1 from coverage_record_site, so callers must test before
// dereferencing.
CoverageSite *coverage_site_at(int) { return nullptr; }
void coverage_record_ram_routine(uint32_t, uint32_t, int) {}
void coverage_journal_site(const CoverageSite *) {}
