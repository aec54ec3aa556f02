// Dispatch of generated bodies by address and M/X mode, the RAM guard and the
// mirror tests (see aot.h).
#include "core/aot.h"

#include <cstring>

#include "base/digest.h"
#include "core/bus.h"
#include "core/cart.h"
#include "core/cpu_state.h"
#include "core/module_registry.h"
#include "core/report_text.h"
#include "core/snes.h"

namespace {

// ---- the module whose tables the dispatch reads ----
const ProgramModule *g_module = nullptr;
// Tells a null g_module that was asked for, meaning no generated code, from one that has merely
// not been looked up yet.
bool g_module_explicit = false;  // aot_set_module was called
bool g_blocked = false;          // the module came from another ROM
bool g_rom_bound = false;
int32_t g_rom_size = 0;
uint8_t g_rom_sha256[32];
const ProgramModule *g_mismatch_logged[kProgramModuleMax];
uint32_t g_mismatch_logged_count = 0;

// Works the block out afresh from the module and the bound ROM. It stays off when either is
// missing or the module has no ROM record, since there is then nothing to compare.
void update_block() {
  g_blocked = false;
  const ProgramModule *m = g_module;
  if (!m || !g_rom_bound || !program_module_has_rom_record(m)) return;
  if (m->rom_size == g_rom_size && memcmp(m->rom_sha256, g_rom_sha256, 32) == 0) return;
  g_blocked = true;
  for (uint32_t i = 0; i < g_mismatch_logged_count; i++) {
    if (g_mismatch_logged[i] == m) return;
  }
  // Remembered so that later calls for the same module stay quiet. Once the list is full, a
  // further module is reported again at each call.
  if (g_mismatch_logged_count < kProgramModuleMax) g_mismatch_logged[g_mismatch_logged_count++] = m;
  char want[65], have[65];
  digest_hex(m->rom_sha256, 32, want);
  digest_hex(g_rom_sha256, 32, have);
  fprintf(stderr,
          "[program-module] module '%s' was generated from another ROM (%d bytes, SHA-256 %s) "
          "than the one loaded (%d bytes, SHA-256 %s); its generated code is not used, the "
          "interpreter runs everything\n",
          m->id, (int)m->rom_size, want, (int)g_rom_size, have);
}

inline const ProgramModule *tables() {
  // While no module named main is registered the lookup repeats at each call, so one registered
  // later is still picked up. The block is worked out as soon as it is found.
  if (!g_module && !g_module_explicit) {
    g_module = program_module_find("main");
    if (g_module) update_block();
  }
  return g_blocked ? nullptr : g_module;
}

inline int mode_of(const CpuState *cpu) { return ((cpu->m & 1) << 1) | (cpu->x & 1); }

inline bool is_power_of_two(uint64_t n) { return n && !(n & (n - 1)); }

// ---- RAM guard site counters ----
constexpr int kGuardSites = 32;
struct GuardSite {
  uint32_t address;
  uint64_t hits;
};
GuardSite g_sites[kGuardSites];
int g_site_count = 0;

// True when the machine's cartridge maps the bank and the bank xor $80 at
// the address to the same ROM byte (false without a machine).
bool same_rom_byte(uint8_t bank, uint16_t addr) {
  if (!g_snes) return false;
  Cart *cart = &g_snes->cart;
  const uint8_t *a = cart_rom_pointer(cart, bank, addr);
  const uint8_t *b = cart_rom_pointer(cart, (uint8_t)(bank ^ 0x80), addr);
  // Compares addresses, not contents, so two different ROM bytes of equal value do not count as a
  // mirror.
  return a && a == b;
}

// Hash of the guarded bytes read straight from g_ram (banks $7E/$7F only).
uint32_t hash_wram(uint32_t addr24, uint32_t length) {
  uint32_t base = ((addr24 >> 16) & 1) ? 0x10000u : 0u;
  uint32_t h = kFnv1aBasis;
  for (uint32_t i = 0; i < length; i++) {
    // The offset wraps inside the 64 KiB bank, as it does in ram_guard_refuses: the byte after
    // $7EFFFF is $7E0000.
    h = fnv1a32_step(h, g_ram[base + ((addr24 + i) & 0xFFFF)]);
  }
  return h;
}

}  // namespace

uint32_t fnv1a32(const void *data, size_t size) {
  const uint8_t *p = static_cast<const uint8_t *>(data);
  uint32_t h = kFnv1aBasis;
  for (size_t i = 0; i < size; i++) h = fnv1a32_step(h, p[i]);
  return h;
}

const AotEntry *aot_find_entry(uint32_t addr24) {
  const ProgramModule *m = tables();
  if (!m || !m->entries) return nullptr;
  // The binary search needs the entries sorted by ascending address, and addr24 without bits above
  // the 24, as the match is exact. An empty table gives hi = -1 and so null.
  int32_t lo = 0, hi = m->entry_count - 1;
  while (lo <= hi) {
    int32_t mid = lo + (hi - lo) / 2;
    uint32_t a = m->entries[mid].address;
    if (a == addr24) return &m->entries[mid];
    if (a < addr24) lo = mid + 1;
    else hi = mid - 1;
  }
  return nullptr;
}

const RamGuard *ram_guard_find(uint32_t addr24) {
  const ProgramModule *m = tables();
  if (!m || !m->guards) return nullptr;
  int32_t lo = 0, hi = m->guard_count - 1;
  while (lo <= hi) {
    int32_t mid = lo + (hi - lo) / 2;
    uint32_t a = m->guards[mid].address;
    if (a == addr24) return &m->guards[mid];
    if (a < addr24) lo = mid + 1;
    else hi = mid - 1;
  }
  return nullptr;
}

uint64_t ram_guard_site_hits(uint32_t addr24) {
  for (int i = 0; i < g_site_count; i++) {
    if (g_sites[i].address == addr24) return ++g_sites[i].hits;
  }
  if (g_site_count < kGuardSites) {
    g_sites[g_site_count] = {addr24, 1};
    g_site_count++;
    return 1;
  }
  return ++g_sites[0].hits;
}

// Refusing has a side effect: the site's count goes up, even when aot_entry_available merely asks.
// Addresses outside banks $7E and $7F pass without a lookup.
bool ram_guard_refuses(CpuState *cpu, uint32_t addr24) {
  uint8_t bank = (uint8_t)(addr24 >> 16);
  if (bank != 0x7E && bank != 0x7F) return false;
  const RamGuard *g = ram_guard_find(addr24);
  if (g) {
    uint32_t h = kFnv1aBasis;
    for (uint32_t i = 0; i < g->length; i++) {
      h = fnv1a32_step(h, cpu_read8(cpu, bank, (uint16_t)(addr24 + i)));
    }
    if (h == g->hash) return false;
    uint64_t n = ram_guard_site_hits(addr24);
    if (is_power_of_two(n)) {
      fprintf(stderr,
              "[ram-guard] $%06X live WRAM bytes no longer match the recompiled snapshot "
              "(expected FNV %08X, got %08X); running interpreter floor [x%llu]\n",
              addr24, g->hash, h, (unsigned long long)n);
      fflush(stderr);
    }
    return true;
  }
  // Without a guard record the body cannot be checked against the live bytes, so it is refused.
  uint64_t n = ram_guard_site_hits(addr24);
  if (is_power_of_two(n)) {
    fprintf(stderr,
            "[ram-guard] $%06X has an AOT body but no guard record; refusing to bounce, running "
            "interpreter floor [x%llu]\n",
            addr24, (unsigned long long)n);
    fflush(stderr);
  }
  return true;
}

AotBody aot_variant_for(CpuState *cpu, uint32_t addr24) {
  const AotEntry *e = aot_find_entry(addr24);
  if (!e) return nullptr;
  AotBody body = e->bodies[mode_of(cpu)];
  // The body is tested first so that a missing mode variant is not counted as a guard refusal.
  if (!body || ram_guard_refuses(cpu, addr24)) return nullptr;
  return body;
}

bool aot_entry_available(CpuState *cpu, uint32_t addr24) {
  addr24 &= 0xFFFFFF;
  const AotEntry *e = aot_find_entry(addr24);
  if (e && e->bodies[mode_of(cpu)] && !ram_guard_refuses(cpu, addr24)) return true;
  // The mirror's row is looked up first: most call targets have none, and
  // the lookup is cheaper than the mirror test (which has no side effects).
  if (!aot_find_entry(addr24 ^ 0x800000)) return false;
  return rom_mirror_same(addr24) && aot_variant_for(cpu, addr24 ^ 0x800000) != nullptr;
}

uint32_t aot_call(CpuState *cpu, uint32_t addr24, uint8_t entry_kind) {
  addr24 &= 0xFFFFFF;
  const AotEntry *e = aot_find_entry(addr24);
  if (e) {
    AotBody body = e->bodies[mode_of(cpu)];
    if (body && !ram_guard_refuses(cpu, addr24)) {
      // Set just before the body runs, so a call that finds no body leaves entry_kind alone.
      cpu->entry_kind = entry_kind;
      return body(cpu);
    }
  }
  if (aot_find_entry(addr24 ^ 0x800000) && rom_mirror_same(addr24)) {
    AotBody body = aot_variant_for(cpu, addr24 ^ 0x800000);
    if (body) {
      cpu->entry_kind = entry_kind;
      return body(cpu);
    }
  }
  // The same value as a normal return, so the result alone does not show that nothing ran;
  // aot_entry_available tells the two apart beforehand.
  return 0;
}

uint8_t aot_return_adjust(uint32_t addr24) {
  addr24 &= 0xFFFFFF;
  const AotEntry *e = aot_find_entry(addr24);
  if (e) return e->return_adjust;
  uint8_t bank = (uint8_t)(addr24 >> 16);
  uint16_t addr = (uint16_t)addr24;
  // These are the tests of rom_mirror_same without its yes for a machine that has no ROM, so the
  // mirror's row is used only when both addresses are shown to reach the same byte.
  bool mirror = ((bank & 0x40) || addr < 0x8000) ? hirom_mirror_same(addr24)
                                                 : same_rom_byte(bank, addr);
  if (!mirror) return 0;
  e = aot_find_entry(addr24 ^ 0x800000);
  return e ? e->return_adjust : 0;
}

const char *aot_dispatch_reason(uint32_t addr24, int mode) {
  addr24 &= 0xFFFFFF;
  const AotEntry *e = aot_find_entry(addr24);
  if (!e && rom_mirror_same(addr24)) e = aot_find_entry(addr24 ^ 0x800000);
  if (!e) return "missing_entry";
  if (!e->bodies[mode & 3]) return "missing_exact_variant";
  if (addr24 < 0x7E0000 || addr24 > 0x7FFFFF) return "compiled_entry_available_check_policy";
  const RamGuard *g = ram_guard_find(addr24);
  if (!g) return "ram_guard_missing";
  // Hashes g_ram directly and counts no refusal, so asking for the reason leaves the site counters
  // as they were.
  return hash_wram(addr24, g->length) == g->hash ? "compiled_entry_available_check_policy"
                                                 : "ram_guard_mismatch";
}

bool rom_mirror_same(uint32_t addr24) {
  uint8_t bank = (uint8_t)(addr24 >> 16);
  uint16_t addr = (uint16_t)addr24;
  // Banks with bit 6 set and the lower halves of banks are left to the HiROM test. What remains
  // are pairs such as $008000 and $808000.
  if ((bank & 0x40) || addr < 0x8000) return hirom_mirror_same(addr24);
  if (!g_snes || !g_snes->cart.rom || g_snes->cart.rom_size <= 0) return true;
  return same_rom_byte(bank, addr);
}

bool hirom_mirror_same(uint32_t addr24) {
  addr24 &= 0xFFFFFF;
  if (!g_snes || g_snes->cart.type != kCartHiRom) return false;
  // The ranges stop at $7D and $FD because banks $7E and $7F are work RAM, not ROM. Lower halves
  // of banks $00-$3F fall outside both ranges and give false.
  bool in_range = (addr24 >= 0x400000 && addr24 <= 0x7DFFFF) ||
                  (addr24 >= 0xC00000 && addr24 <= 0xFDFFFF);
  return in_range && same_rom_byte((uint8_t)(addr24 >> 16), (uint16_t)addr24);
}

void aot_write_dispatch_log(const ReportSink &sink) {
  // Fixed text, as no events are kept. It ends in a comma, so another member has to follow it in
  // the report.
  sink.put(sink.ctx, "  \"dispatch_log\": {\"disabled\":true,\"total\":0,\"shown\":0,\"events\":[]},\n");
}

void aot_report_dispatch_log(FILE *out) {
  if (out) aot_write_dispatch_log(report_sink_file(out));
}

void aot_set_module(const ProgramModule *module) {
  g_module = module;
  g_module_explicit = true;
  update_block();
}

void aot_bind_rom(int32_t rom_size, const uint8_t sha256[32]) {
  g_rom_bound = sha256 != nullptr;
  g_rom_size = rom_size;
  if (sha256) memcpy(g_rom_sha256, sha256, 32);
  // The lookup makes sure the default module is known before it is judged; update_block then also
  // covers one found earlier, under another ROM. A null hash unbinds the ROM and lifts the block.
  tables();
  update_block();
}

bool aot_module_blocked() {
  tables();
  return g_blocked;
}
