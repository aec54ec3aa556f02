// Entry points of coverage capture used by the core and the host. Capture is
// off until the coverage subsystem exists (coverage_standins.cpp).
#pragma once
#include <cstdint>

struct CoverageSite {
  uint32_t site_pc;
  uint32_t target_pc;
  uint8_t mode;
  uint8_t kind;
  uint8_t flags;  // bit 3: journalled
  uint64_t interpreted_hits;
  uint64_t sequence;
  uint32_t first_frame;
  uint32_t last_frame;
};

typedef const char *(*CoverageReasonFn)(uint32_t pc24, int mode);
typedef void (*CoverageDisableHook)();

void coverage_configure(int expose_package, int config_value, int cli_value);
void coverage_set_title_default(int flag);
bool coverage_enabled();
// The user's switch from the engine-owned coverage package of the mod
// runtime, and what the capture switch and the package's visibility settle to.
void coverage_set_mod_enabled(int flag);
bool coverage_capture_enabled();
bool coverage_package_exposed();
void coverage_set_reason_callback(CoverageReasonFn fn);
void coverage_set_disable_hook(CoverageDisableHook fn);
void coverage_reset();
void coverage_begin_capture(const char *rom_sha256, const char *module_id, const char *program_digest,
                            const char *mapper);
void coverage_set_generation_digest(const char *text);
void coverage_frame_tick();
void coverage_checkpoint(const char *title_id);
void coverage_flush_journal();
void coverage_record_cpu_cost(uint32_t pc24, int mode, int emulation, uint32_t cycles);
void coverage_record_cost(int processor, uint32_t pc24, int mode, int emulation, uint32_t cycles);
uint64_t coverage_next_sequence();
int coverage_record_site(uint32_t site_pc, uint32_t target_pc, int mode, int kind, int observe);
CoverageSite *coverage_site_at(int index);
void coverage_record_ram_routine(uint32_t entry_pc, uint32_t caller_pc, int mode);
void coverage_journal_site(const CoverageSite *site);
