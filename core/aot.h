// Dispatch of generated bodies: for a guest call target, decides whether a
// generated body may run in place of the interpreter and calls it.
//
// - Lookup by 24-bit address and by the current M/X mode ((m << 1) | x).
// - A retry at the FastROM/SlowROM mirror (bank xor $80) when the cartridge
//   maps both addresses to the same ROM byte.
// - For code in work RAM, the RAM guard: the live bytes are hashed (32-bit
//   FNV-1a) and a body whose source bytes changed is refused.
//
// The dispatch reads the tables of one module: the one chosen with
// aot_set_module, by default the registered module "main".
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>

struct CpuState;
struct ProgramModule;

// A generated body: runs on the CPU state and gives 0 for a normal return or
// the bridge's yield code.
typedef uint32_t (*AotBody)(CpuState *cpu);

struct AotEntry {
  uint32_t address;       // 24-bit guest entry address
  AotBody bodies[4];      // by (M << 1) | X: M0X0, M0X1, M1X0, M1X1; null: none
  uint8_t return_adjust;  // inline argument bytes after the call that the body consumes
};

struct RamGuard {
  uint32_t address;  // 24-bit
  uint32_t length;   // bytes
  uint32_t hash;     // FNV-1a of the bytes the body was generated from
};

// ---- 32-bit FNV-1a ----
constexpr uint32_t kFnv1aBasis = 2166136261u;  // $811C9DC5
constexpr uint32_t kFnv1aPrime = 16777619u;
inline uint32_t fnv1a32_step(uint32_t h, uint8_t byte) { return (h ^ byte) * kFnv1aPrime; }
uint32_t fnv1a32(const void *data, size_t size);

// ---- lookups ----
const AotEntry *aot_find_entry(uint32_t addr24);
AotBody aot_variant_for(CpuState *cpu, uint32_t addr24);
bool aot_entry_available(CpuState *cpu, uint32_t addr24);
// Runs the body for the address (entry kind 3 for JSL, 2 for other calls,
// 0 outside a call); the body's status, or 0 when there is none.
uint32_t aot_call(CpuState *cpu, uint32_t addr24, uint8_t entry_kind);
uint8_t aot_return_adjust(uint32_t addr24);

// ---- RAM guard ----
const RamGuard *ram_guard_find(uint32_t addr24);
bool ram_guard_refuses(CpuState *cpu, uint32_t addr24);
// Counts one refusal at the site and gives the new count. 32 sites are
// kept; further sites share the first site's counter.
uint64_t ram_guard_site_hits(uint32_t addr24);

// Why a call at the address in the mode is (or is not) compiled:
// "missing_entry", "missing_exact_variant", "ram_guard_missing",
// "ram_guard_mismatch" or "compiled_entry_available_check_policy".
const char *aot_dispatch_reason(uint32_t addr24, int mode);

// ---- mirror tests ----
bool rom_mirror_same(uint32_t addr24);
bool hirom_mirror_same(uint32_t addr24);

// The post-mortem member "dispatch_log"; the sink form is safe in a crash
// handler (core/report_text.h).
struct ReportSink;
void aot_write_dispatch_log(const ReportSink &sink);
void aot_report_dispatch_log(FILE *out);

// ---- module selection ----
// Points the dispatch at a module's tables (null: no generated code at all;
// everything is interpreted). Until called, the registered module "main"
// is used.
void aot_set_module(const ProgramModule *module);
// Tells the dispatch which ROM is loaded (the image without a copier header,
// before mirroring: its size and SHA-256). A module that records a different
// source ROM is not dispatched (logged once); a module without a record is.
void aot_bind_rom(int32_t rom_size, const uint8_t sha256[32]);
// True while the chosen module's bodies are withheld because it was
// generated from another ROM.
bool aot_module_blocked();
