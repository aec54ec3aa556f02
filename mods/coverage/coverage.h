// Coverage capture: where the interpreter had to run guest code because no
// generated body served a call or jump target (discoveries), the work-RAM
// routines it found there, and how many instructions and cycles it spent per
// guest address. New discoveries go to a JSON-lines journal; a complete
// checkpoint document is written every few seconds and at the end of a run.
// Main thread only.
#pragma once
#include <cstdint>
#include <cstdio>

// One discovery: a call or jump site and its target in one mode.
struct CoverageSite {
  uint32_t site_pc;
  uint32_t target_pc;
  uint8_t mode;  // bit 0 X, bit 1 M, bit 2 emulation
  uint8_t kind;  // 0 indirect_dispatch, 1 indirect_goto, 2 bank_miss, 3 call_gap, 4 goto_gap
  uint64_t completed_hits;
  uint64_t interpreted_hits;  // observed hits
  uint64_t yielded_hits;
  uint64_t pending_hits;
  uint64_t sequence;  // of the last observation
  uint32_t flags;     // bit 3: journalled
  char fallback_reason[48];
  uint64_t bail_hits;
  int32_t first_frame;
  int32_t last_frame;
};

// One routine executed from work RAM.
struct CoverageRamRoutine {
  uint32_t entry_pc;
  uint32_t first_caller;
  uint8_t mode;
  uint8_t nondeterministic;
  uint16_t length;  // 0: no end found (reported as 512)
  uint32_t hash;
  uint64_t hits;
  int32_t first_frame;
  uint8_t bytes[512];
};

// One cell of the cost table.
struct CoverageCost {
  uint32_t pc;
  uint8_t mode;  // bit 1 M, bit 0 X
  uint8_t emulation;
  uint8_t used;
  uint8_t processor;  // 0 main CPU, 1 SA-1
  uint64_t instructions;
  uint64_t cycles;
};

constexpr uint32_t COVERAGE_SITE_LIMIT = 65536;
constexpr uint32_t COVERAGE_INDEX_SLOTS = 131072;
constexpr uint32_t COVERAGE_COST_SLOTS = 131072;
constexpr uint32_t COVERAGE_RAM_ROUTINE_LIMIT = 64;
constexpr int COVERAGE_CHECKPOINT_SECONDS = 4;

typedef const char *(*CoverageReasonFn)(uint32_t pc24, int mode);
typedef void (*CoverageDisableHook)();

// Switching; every call settles the switch again at once.
void coverage_configure(int expose_package, int config_value, int cli_value);
void coverage_set_title_default(int flag);
void coverage_set_mod_enabled(int flag);
// Whether capture runs (settled on first use); the one check the interpreter
// makes while capture is off.
bool coverage_enabled();
bool coverage_capture_enabled();
bool coverage_package_exposed();
// "default", "mod", "config", "environment", "journal environment" or "launch".
const char *coverage_source_label();
bool coverage_failed();
bool coverage_has_identity();

// Set-up by the machine start: its work RAM (128 KiB), frame counter and
// title id, then the rest in this order.
void coverage_bind_machine(const uint8_t *wram, const uint32_t *frame_counter, const char *(*title_fn)());
void coverage_set_reason_callback(CoverageReasonFn fn);
void coverage_set_disable_hook(CoverageDisableHook fn);
void coverage_reset();
void coverage_begin_capture(const char *rom_sha256, const char *module_id, const char *program_digest,
                            const char *mapper);
void coverage_set_generation_digest(const char *text);

// Feeds.
void coverage_frame_tick();
void coverage_record_cpu_cost(uint32_t pc24, int mode, int emulation, uint32_t cycles);
void coverage_record_cost(int processor, uint32_t pc24, int mode, int emulation, uint32_t cycles);
uint64_t coverage_next_sequence();
int coverage_record_site(uint32_t site_pc, uint32_t target_pc, int mode, int kind, int observe);
CoverageSite *coverage_site_at(int index);
void coverage_record_ram_routine(uint32_t entry_pc, uint32_t caller_pc, int mode);
void coverage_journal_site(const CoverageSite *site);
const char *coverage_fallback_reason(uint32_t target_pc, int mode);

// Files.
const char *coverage_manifest_path(const char *title);
FILE *coverage_open_journal(const char *title);
const char *coverage_journal_path();
void coverage_flush_journal();
void coverage_close_journal();
void coverage_checkpoint(const char *title_id);
void coverage_write_checkpoint(const char *path, const char *title);
void coverage_write_header(FILE *file, const char *title, bool discovery);
void coverage_write_discoveries(FILE *file, const char *indent);
void coverage_write_site(FILE *file, const CoverageSite *site);
void coverage_write_costs(FILE *file);

// The cost table while capture runs and the table exists, else null; kept
// by this module so that the interpreter's per-instruction feed can take
// its common case without a call.
extern CoverageCost *g_coverage_live_costs;

// The cost table slot a cell's probe starts at.
inline uint32_t coverage_cost_home_slot(uint32_t processor, uint32_t pc24, uint8_t m, uint8_t e) {
  return (processor * 97u + (uint32_t)m * 17u + e - pc24 * 34383u) & (COVERAGE_COST_SLOTS - 1);
}

// coverage_record_cpu_cost with the common case inline: the cell of the main
// CPU's instruction already sits in its home slot, where the table's own
// probe would find it first. Everything else goes to the full feed.
inline void coverage_record_cpu_cost_fast(uint32_t pc24, int mode, int emulation, uint32_t cycles) {
  if (CoverageCost *table = g_coverage_live_costs) {
    const uint32_t pc = pc24 & 0xFFFFFF;
    const uint8_t m = (uint8_t)(mode & 3), e = emulation ? 1 : 0;
    CoverageCost &c = table[coverage_cost_home_slot(0, pc, m, e)];
    if (c.used && c.pc == pc && c.mode == m && c.emulation == e && c.processor == 0) {
      c.instructions++;
      c.cycles += cycles;
      return;
    }
  }
  coverage_record_cpu_cost(pc24, mode, emulation, cycles);
}

// The interpreter's feeds, as the machine calls them through its services:
// a discovery of a call (kind 3) or an indirect jump (kind 4) to interpreted
// code, seen once more (the site's row, the RAM routine and the journal),
// and the cost of one main-CPU instruction.
void coverage_interpreted_discovery(uint32_t site_pc24, uint32_t target_pc24, int mode, int kind);
void coverage_cpu_cost(uint32_t pc24, int mode, int emulation, uint32_t cycles);

// Counters and tables as they stand, for inspection.
struct CoverageCounters {
  uint32_t distinct_sites;
  uint64_t overflowed_tuples;
  uint64_t journal_write_failures;
  uint32_t ram_routines;
  uint64_t ram_routines_overflow;
  uint64_t dropped_cost_samples;
};
CoverageCounters coverage_counters();
const CoverageRamRoutine *coverage_ram_routine_at(int index);
const CoverageCost *coverage_cost_table();
// Forgets every switch, capture and table (test support).
void coverage_reset_for_tests();
