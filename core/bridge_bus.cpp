// The bridge's bus callbacks and counters, the APU catch-up, the deadline
// check and yield of generated bodies, the rollback chunk "SRBI" and the
// diagnostic rings with their dumps.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "core/apu_clock.h"
#include "core/bridge.h"
#include "core/bridge_internal.h"
#include "core/bus.h"
#include "core/cart.h"
#include "core/cpu_state.h"
#include "core/interp_cpu.h"
#include "core/report_text.h"
#include "core/runtime.h"
#include "core/snes.h"
#include "core/write_log.h"
#include "chips/apu/audio_lock.h"
#include "chips/ppu.h"

// ---- counters ----
uint64_t interp_write_count;
uint64_t volatile_read_count;
uint64_t volatile_read_count_unlisted;
uint64_t volatile_change_count;
uint64_t other_read_count;
uint64_t bus_master_cycles;
uint32_t bus_transfer_count;
int32_t bus_counting;
uint64_t apu_pending_master;
int32_t poll_flag;
VolatileCacheEntry volatile_read_cache[kVolatileCacheSize];

RecentStep g_bridge_recent[kRecentRingSize];
uint64_t g_bridge_recent_count;
uint32_t g_poll_pcs[8];
int g_poll_count;

BridgePage g_bridge_pages[kBridgePages];

namespace {

// ---- diagnostics rings ----
ResumeEvent g_resume[kResumeRingSize];
uint64_t g_resume_count;

// ---- forced-interpretation list ----
bool g_targets_loaded;
uint32_t *g_targets;
size_t g_target_count;

// ---- one-shot counters of the diagnostics ----
int g_apu_read_lines;
uint16_t g_apu_last_read = 0xFFFF;
int g_apu_write_lines;
int g_deadline_suppressed_lines;
int g_deadline_fired_lines;

inline bool system_bank(uint8_t b) { return (b & 0x40) == 0; }

inline Snes *machine() { return g_snes; }

// Whether a read in ROM space is served from ROM (not counted as "other").
bool is_rom_read(uint8_t bank, uint16_t off) {
  Snes *s = machine();
  if (!s || !s->cart.rom) return false;
  if (s->cart.type == kCartSdd1 && bank >= 0xC0) return false;
  return cart_rom_pointer(&s->cart, bank, off) != nullptr;
}

// Coprocessor register windows of the cartridge: the chip is brought up to
// the time the access starts (within the instruction) before the CPU
// touches it.
inline void coproc_catch_up_for(CpuState *cpu, uint8_t bank, uint16_t off) {
  Snes *s = machine();
  if (!s || !s->cart.coproc || !system_bank(bank)) return;
  bool window = false;
  switch (s->cart.type) {
    case kCartSuperFx: window = off >= 0x3000 && off < 0x3300; break;
    case kCartCx4: window = off >= 0x6000 && off < 0x8000; break;
    case kCartDsp1:
    case kCartDsp1HiRom: window = (bank & 0x7F) <= 0x1F && off >= 0x6000 && off < 0x8000; break;
    case kCartSdd1: window = off >= 0x4800 && off <= 0x4807; break;
    case kCartSa1: window = (off >= 0x2200 && off < 0x2400) || (off >= 0x3000 && off < 0x3800); break;
    default: break;
  }
  if (window) cart_catch_up(&s->cart, cpu->master_cycles + bus_master_cycles);
}


inline bool apu_port(uint8_t bank, uint16_t off) { return off >= 0x2140 && off < 0x2180 && system_bank(bank); }

uint32_t parse_hex(const char *s, bool *ok) {
  char *end = nullptr;
  unsigned long v = strtoul(s, &end, 16);
  *ok = end != s;
  return (uint32_t)v;
}

}  // namespace

// ---- volatile addresses ----

bool interp_volatile_address(uint32_t a) {
  uint8_t b = (uint8_t)(a >> 16);
  uint16_t o = (uint16_t)a;
  if (system_bank(b)) {
    return o < 0x2000 || (o >= 0x2134 && o < 0x2180) || (o >= 0x3000 && o < 0x3300) || o == 0x4016 ||
           o == 0x4017 || o == 0x4212;
  }
  Snes *s = machine();
  return s && s->cart.type == kCartSdd1;
}

// ---- bus callbacks ----

// RDNMI, TIMEUP and HVBJOY ($4210-$4212 of a system bank) and the latched
// beam counters ($213C, $213D), the registers wait loops poll, read
// straight from the machine with the effects of the general path (the I/O
// touch, the "other" and volatile counts, the volatile-read cache for the
// volatile ones): no coprocessor answers or is caught up there, and the bus
// would take them to snes_read_reg and ppu_read. Their reads look neither at
// the CPU's registers nor at the refresh count, and they clear only flags
// that the short moves of the quiet window leave alone and that no window
// depends on being set (the window ends before a line's end, where NMI's
// flag is raised, and closes at every interrupt request) or flip the
// counters' own flip-flops (the counters are those the last latch took).
// So the registers stay for the lazy synchronisation of a later access, and
// an open window is not even settled: its settle adds up, so a later one
// leaves what one here and one later would. HVBJOY reads the beam at the
// clock, which inside the window is worked out from the lagging beam
// (snes_hvbjoy_in_window), the beam and the refresh reference having been
// settled together. Outside the interpreter HVBJOY moves the beam itself,
// so there the step is synchronised and the window closed.
uint8_t bridge_timing_reg_read(Snes *s, uint32_t a, uint8_t open_bus) {
  const uint16_t o = (uint16_t)a;
  const bool moves_beam = o == 0x4212 && !in_interpreter;
  if (moves_beam) bridge_sync_live();
  other_read_count++;
  io_touch_count += 256;
  if (o == 0x4210) return snes_rdnmi_take(s, open_bus);
  if (o == 0x4211) return snes_timeup_take(s);
  volatile_read_count++;
  if (!poll_flag) volatile_read_count_unlisted++;
  uint8_t v;
  if (o != 0x4212) {
    v = ppu_read(&s->ppu, (uint8_t)o);
  } else if (moves_beam || g_bridge_window.end == 0) {
    v = snes_read_reg(s, o);
  } else if (g_bridge_window.s == s && s->clock == g_dram_refresh_ref) {
    v = snes_hvbjoy_in_window(s, g_cpu.master_cycles);
  } else {
    bridge_window_settle_slow();
    v = snes_read_reg(s, o);
  }
  bridge_cache_note(a, v);
  return v;
}

namespace {

// The same with the bus counts, the latched address and the open bus.
__attribute__((noinline)) uint8_t read8_timing_reg(CpuState *cpu, Snes *s, uint32_t a) {
  if (bus_counting) {
    bus_transfer_count++;
    bus_master_cycles += 6;  // cpu_access_cycles of $4200-$5FFF
  }
  const uint8_t v = bridge_timing_reg_read(s, a, cpu->open_bus);
  s->cart.last_bus_address = a;
  cpu->open_bus = v;
  return v;
}

// A CPU read of an APU port: the catch-up, then the read (the APU section).
uint8_t apu_port_read8(CpuState *cpu, uint8_t bank, uint16_t offset);
uint16_t apu_port_read16(CpuState *cpu, uint8_t bank, uint16_t offset);

// Everything but plain work RAM and plain ROM: counted, caught up, and
// passed to the bus.

__attribute__((noinline)) uint8_t read8_general(CpuState *cpu, uint32_t a) {
  const uint8_t b = (uint8_t)(a >> 16);
  const uint16_t o = (uint16_t)a;
  bridge_sync_live();
  if (system_bank(b) && o >= 0x2000 && o < 0x8000) coproc_catch_up_for(cpu, b, o);
  if (bus_counting) {
    bus_transfer_count++;
    bus_master_cycles += (uint64_t)cpu_access_cycles(a);
  }
  if (!system_bank(b) || o >= 0x8000) {
    // ROM space: "other" unless ROM answers; volatile only on an S-DD1.
    if (!is_rom_read(b, o)) other_read_count++;
    if (!system_bank(b) && interp_volatile_address(a)) {
      volatile_read_count++;
      if (!poll_flag) volatile_read_count_unlisted++;
      const uint8_t v = cpu_read8(cpu, b, o);
      bridge_cache_note(a, v);
      return v;
    }
    return cpu_read8(cpu, b, o);
  }
  if (o < 0x2000) {
    volatile_read_count++;
    if (!poll_flag) volatile_read_count_unlisted++;
    const uint8_t v = cpu_read8(cpu, b, o);
    bridge_cache_note(a, v);
    return v;
  }
  other_read_count++;
  const bool vol = interp_volatile_address(a);
  if (vol) {
    volatile_read_count++;
    if (!poll_flag) volatile_read_count_unlisted++;
  }
  const uint8_t v = apu_port(b, o) ? apu_port_read8(cpu, b, o) : cpu_read8(cpu, b, o);
  if (vol) bridge_cache_note(a, v);
  return v;
}

// The direct paths of general pages below make exactly the effects
// read8_general makes for their bytes, in its order: the lazy
// synchronisation, the coprocessor's catch-up, the bus counts (the page's
// cost: each of these pages costs the same at every byte), the "other" and
// volatile counts, then the bus's latched address, I/O touch, the byte,
// the open bus and the volatile-read cache.

// A direct read's bus counts at its page's cost and its "other" count.
inline void direct_read_counts(const BridgePage &pg) {
  if (bus_counting) {
    bus_transfer_count++;
    bus_master_cycles += pg.cost[fastrom_enabled];
  }
  other_read_count++;
}

// A direct read's volatile counts.
inline void direct_volatile_counts() {
  volatile_read_count++;
  if (!poll_flag) volatile_read_count_unlisted++;
}

// The SuperFX's ROM and RAM (its ROM halves and $6000-$7FFF of the system
// banks, the other banks but work RAM): never ROM to the counts, never
// volatile, no catch-up.
__attribute__((noinline)) uint8_t read8_gsu_memory(CpuState *cpu, Snes *s, const BridgePage &pg, uint32_t a) {
  bridge_sync_live();
  direct_read_counts(pg);
  s->cart.last_bus_address = a;
  const uint8_t v = cart_read_superfx(&s->cart, (uint8_t)(a >> 16), (uint16_t)a);
  cpu->open_bus = v;
  return v;
}

// The SuperFX's registers ($3000-$32FF of a system bank): caught up to the
// access's time, then by the I/O dispatch to the machine's clock, volatile.
__attribute__((noinline)) uint8_t read8_gsu_reg(CpuState *cpu, Snes *s, const BridgePage &pg, uint32_t a) {
  bridge_sync_live();
  Cart &c = s->cart;
  cart_catch_up(&c, cpu->master_cycles + bus_master_cycles);
  direct_read_counts(pg);
  direct_volatile_counts();
  c.last_bus_address = a;
  io_touch_count += 256;
  cart_catch_up(&c, c.clock_source ? *c.clock_source : g_cpu.master_cycles);
  const uint8_t v = cart_read_superfx(&c, 0x00, (uint16_t)a);
  cpu->open_bus = v;
  bridge_cache_note(a, v);
  return v;
}

// The PPU's read ports $2134-$213F of a system bank but the latched beam
// counters (a timing register's path): volatile, no coprocessor window; the
// beam latch ($2137) brings the machine up to the CPU's clock first.
__attribute__((noinline)) uint8_t read8_ppu_port(CpuState *cpu, Snes *s, const BridgePage &pg, uint32_t a) {
  bridge_sync_live();
  direct_read_counts(pg);
  direct_volatile_counts();
  s->cart.last_bus_address = a;
  io_touch_count += 256;
  const uint16_t o = (uint16_t)a;
  if (o == 0x2137) snes_catch_up(s, g_cpu.master_cycles);
  const uint8_t v = ppu_read(&s->ppu, (uint8_t)o);
  cpu->open_bus = v;
  bridge_cache_note(a, v);
  return v;
}

}  // namespace

// Plain work RAM, its bank-0 mirror and plain ROM are served here with
// exactly the effects of cpu_read8 (latched address, open bus); everything
// else goes through the general path to the bus. Which 4 KiB pages are
// plain is learnt page by page and forgotten when the machine, its work RAM
// or its cartridge image changes.
namespace {

// What a general page holds that the slow read serves directly, with the
// effects of read8_general (learnt with the page's kind).
enum GeneralPage : uint8_t {
  kGeneralOther = 0,
  kGeneralGsuMemory,  // the SuperFX's ROM or RAM as the CPU reaches them
  kGeneralGsuRegs,    // $3000-$3FFF of a system bank on a SuperFX board
  kGeneralPpuPorts,   // $2000-$2FFF of a system bank
};
uint8_t g_general_page[kBridgePages];

const void *g_page_key_snes;
const void *g_page_key_ram;
const void *g_page_key_rom;
uint8_t g_page_key_type;

__attribute__((noinline)) void pages_rekey(Snes *s, CpuState *cpu) {
  for (BridgePage &pg : g_bridge_pages) pg.kind = kPageUnknown;
  g_page_key_snes = s;
  g_page_key_ram = cpu->ram;
  g_page_key_rom = s ? s->cart.rom : nullptr;
  g_page_key_type = s ? (uint8_t)s->cart.type : 0;
}

__attribute__((noinline)) uint8_t page_learn(Snes *s, CpuState *cpu, uint32_t page) {
  const uint8_t b = (uint8_t)(page >> 4);
  const uint16_t o = (uint16_t)(page << 12);
  uint8_t kind = kPageGeneral;
  const uint8_t *base = nullptr;
  bool ram = false;
  if (s && cpu->ram) {
    if ((b & 0xFE) == 0x7E) {
      kind = kPagePlain;
      base = cpu->ram + (((uint32_t)(b & 1) << 16) | o);
      ram = true;
    } else if (system_bank(b) && o < 0x2000) {
      kind = kPageVolatile;
      base = cpu->ram + o;
      ram = true;
    } else if (s->cart.rom && (s->cart.type == kCartLoRom || s->cart.type == kCartHiRom) &&
               (!system_bank(b) || o >= 0x8000)) {
      const uint8_t *first = cart_rom_pointer(&s->cart, b, o);
      const uint8_t *last = cart_rom_pointer(&s->cart, b, (uint16_t)(o + 0xFFF));
      if (first && last == first + 0xFFF) {
        kind = kPagePlain;
        base = first;
      }
    } else if (s->cart.rom && s->cart.type == kCartSa1 && s->cart.coproc &&
               ((system_bank(b) && o >= 0x8000 && !((b & 0x7F) == 0 && o == 0xF000)) || b >= 0xC0)) {
      // SA-1 ROM through its mapper, but for the page of the vectors it can
      // override; the chip flushes the table when it switches a block.
      const uint8_t *first = cart_rom_pointer(&s->cart, b, o);
      const uint8_t *last = cart_rom_pointer(&s->cart, b, (uint16_t)(o + 0xFFF));
      if (first && last == first + 0xFFF) {
        kind = kPagePlain;
        base = first;
      }
    }
  }
  uint8_t general = kGeneralOther;
  if (kind == kPageGeneral && s && cpu->ram) {
    if (s->cart.type == kCartSuperFx &&
        (system_bank(b) ? o >= 0x6000 : (b & 0xFE) != 0x7E))
      general = kGeneralGsuMemory;
    else if (s->cart.type == kCartSuperFx && system_bank(b) && o == 0x3000)
      general = kGeneralGsuRegs;
    else if (system_bank(b) && o == 0x2000)
      general = kGeneralPpuPorts;
  }
  g_general_page[page] = general;
  BridgePage &pg = g_bridge_pages[page];
  const bool fast = fastrom_enabled;
  fastrom_enabled = false;
  pg.cost[0] = (uint8_t)cpu_access_cycles((uint32_t)page << 12);
  fastrom_enabled = true;
  pg.cost[1] = (uint8_t)cpu_access_cycles((uint32_t)page << 12);
  fastrom_enabled = fast;
  pg.base = const_cast<uint8_t *>(base);
  pg.ram = ram ? 1 : 0;
  pg.kind = kind;
  return kind;
}

}  // namespace

void bridge_pages_invalidate() {
  for (BridgePage &pg : g_bridge_pages) pg.kind = kPageUnknown;
}

// Checked at the start of every bridge run and at every access made outside one.
void bridge_pages_check(CpuState *cpu) {
  Snes *s = g_snes;
  if (s != g_page_key_snes || cpu->ram != g_page_key_ram ||
      (s && (s->cart.rom != g_page_key_rom || s->cart.type != g_page_key_type)))
    pages_rekey(s, cpu);
}

// Everything the inline path of the read callback does not serve: accesses
// made outside a run, pages not learnt yet and the general path.
uint8_t bridge_read8_slow(CpuState *cpu, uint32_t a) {
  Snes *s = machine();
  if (!bridge_interp_depth) bridge_pages_check(cpu);
  const uint32_t page = a >> 12;
  uint8_t kind = g_bridge_pages[page].kind;
  if (kind == kPageUnknown) kind = page_learn(s, cpu, page);
  if (kind == kPageGeneral) {
    if (s && bridge_timing_reg(a))
      return read8_timing_reg(cpu, s, a);
    switch (g_general_page[page]) {
      case kGeneralGsuMemory:
        return read8_gsu_memory(cpu, s, g_bridge_pages[page], a);
      case kGeneralGsuRegs:
        if ((uint16_t)a < 0x3300) return read8_gsu_reg(cpu, s, g_bridge_pages[page], a);
        break;
      case kGeneralPpuPorts:
        if ((uint16_t)((uint16_t)a - 0x2134) < 12) return read8_ppu_port(cpu, s, g_bridge_pages[page], a);
        break;
      default:
        break;
    }
    return read8_general(cpu, a);
  }
  return bridge_plain_read(cpu, g_bridge_pages[page], a, bus_counting != 0);
}

uint8_t bridge_read8_general_for_tests(CpuState *cpu, uint32_t a) { return read8_general(cpu, a & 0xFFFFFF); }

uint8_t interp_bus_read8(void *context, uint32_t a) { return bridge_read8((CpuState *)context, a); }

bool interp_bus_read16(void *context, uint32_t a, uint32_t h, uint16_t *value) {
  CpuState *cpu = (CpuState *)context;
  a &= 0xFFFFFF;
  h &= 0xFFFFFF;
  if (!bridge_io_window16(a, h)) return false;
  uint8_t b = (uint8_t)(a >> 16);
  uint16_t o = (uint16_t)a;
  bridge_sync_live();
  coproc_catch_up_for(cpu, b, o);
  if (bus_counting) {
    bus_transfer_count += 2;
    bus_master_cycles += (uint64_t)cpu_access_cycles(a) + (uint64_t)cpu_access_cycles(h);
  }
  other_read_count++;
  const bool vol_a = interp_volatile_address(a), vol_h = interp_volatile_address(h);
  if (vol_a || vol_h) volatile_read_count++;
  const uint16_t v = o >= 0x2140 && o < 0x2180 ? apu_port_read16(cpu, b, o) : cpu_read16(cpu, b, o);
  *value = v;
  const BridgeSwitches &w = bridge_switches();
  if (w.apu_port_diag && o == 0x2140 && v != g_apu_last_read && g_apu_read_lines < 256) {
    g_apu_read_lines++;
    fprintf(stderr, "[apu_port] read $2140=%04X pc-master=%llu pending=%llu\n", v,
            (unsigned long long)cpu->master_cycles, (unsigned long long)apu_pending_master);
    g_apu_last_read = v;
  }
  if (vol_a || vol_h) {
    bridge_cache_note(a, (uint8_t)v);
    bridge_cache_note(h, (uint8_t)(v >> 8));
  }
  return true;
}

// After a CPU write to an APU port: let the APU run up to the write under the
// audio lock.
static void sync_after_apu_port_write() {
  if (!machine()) return;
  audio_lock();
  apu_sync_for_port();
  audio_unlock();
}

void interp_bus_write8(void *context, uint32_t a, uint8_t value) {
  CpuState *cpu = (CpuState *)context;
  a &= 0xFFFFFF;
  uint8_t b = (uint8_t)(a >> 16);
  uint16_t o = (uint16_t)a;
  // Work RAM has no observer that reads the registers; anything else may.
  if (!((b & 0xFE) == 0x7E || (system_bank(b) && o < 0x2000))) bridge_sync_live();
  const BridgeSwitches &w = bridge_switches();
  const bool regdiag = w.regwrite_diag && o >= 0x2100 && o <= 0x43FF;
  if (regdiag) fprintf(stderr, "[regwrite] -> $%04X = %02X\n", o, value);
  if (system_bank(b) && o >= 0x2000 && o < 0x8000) coproc_catch_up_for(cpu, b, o);
  if (bus_counting) {
    bus_transfer_count++;
    bus_master_cycles += (uint64_t)cpu_access_cycles(a);
  }
  interp_write_count++;
  if (apu_port(b, o)) {
    if (w.apu_port_diag && g_apu_write_lines < 131072) {
      g_apu_write_lines++;
      fprintf(stderr, "[apu_port] write $%04X=%02X master=%llu\n", o, value,
              (unsigned long long)cpu->master_cycles);
    }
    interp_apu_catch_up(cpu);
    cpu_write8(cpu, b, o, value);
    sync_after_apu_port_write();
  } else {
    cpu_write8(cpu, b, o, value);
  }
  if (regdiag) fprintf(stderr, "[regwrite]    $%04X done\n", o);
}

bool interp_bus_write16(void *context, uint32_t a, uint32_t h, uint16_t value, bool rmw) {
  CpuState *cpu = (CpuState *)context;
  a &= 0xFFFFFF;
  h &= 0xFFFFFF;
  if (rmw || !bridge_io_window16(a, h)) return false;
  uint8_t b = (uint8_t)(a >> 16);
  uint16_t o = (uint16_t)a;
  bridge_sync_live();
  coproc_catch_up_for(cpu, b, o);
  if (bus_counting) {
    bus_transfer_count += 2;
    bus_master_cycles += (uint64_t)cpu_access_cycles(a) + (uint64_t)cpu_access_cycles(h);
  }
  interp_write_count++;
  if (o >= 0x2140 && o < 0x2180) {
    const BridgeSwitches &w = bridge_switches();
    if (w.apu_port_diag && g_apu_write_lines < 131072) {
      g_apu_write_lines++;
      fprintf(stderr, "[apu_port] writew $%04X=%04X master=%llu\n", o, value,
              (unsigned long long)cpu->master_cycles);
    }
    interp_apu_catch_up(cpu);
    cpu_write16(cpu, b, o, value);
    sync_after_apu_port_write();
  } else {
    cpu_write16(cpu, b, o, value);
  }
  return true;
}

// ---- APU ----

uint64_t lle_apu_flush_threshold() { return bridge_switches().flush_threshold; }

// While the APU follows the guest clock (a frame is running, continuous
// mode, the port anchor set), a catch-up runs it to the time the CPU's clock
// gives, so how interpreted time is split between catch-ups does not change
// what it does; a run then hands it time in large batches, and the port
// accesses, exits and generated calls still bring it up to date first.
// Otherwise, or with the threshold set in the environment, the flush
// threshold holds.
bool bridge_apu_large_batches() {
  if (bridge_switches().flush_threshold_set) return false;
  Snes *s = machine();
  return s && apu_frame_clock_started() && apu_guest_clock_continuous() && s->apu.anchor_valid;
}

bool bridge_apu_takes_cycles() {
  Snes *s = machine();
  const bool sa1 = s && s->cart.type == kCartSa1;
  return !(!apu_guest_clock_continuous() && apu_frame_clock_started() && sa1);
}

void interp_apu_catch_up(CpuState *cpu) {
  bridge_switches();  // loads them on a first call outside a run
  bridge_apu_catch_up(cpu);
}

bool bridge_apu_owes;

namespace {

// The hand-over with the audio lock held by the caller (at its outermost
// level, so that a long run still lets the audio thread in between its
// slices).
void hand_over_held(CpuState *cpu, Snes *s) {
  apu_owed_settle();
  if (apu_frame_clock_started() && s &&
      (s->cart.type == kCartSa1 || (apu_guest_clock_continuous() && s->apu.anchor_valid))) {
    apu_reference_master = cpu->master_cycles;
  } else {
    if (s) snes_apu_credit_add(s, snes_apu_credit_of_master(apu_pending_master));
    apu_reference_master = cpu->master_cycles;
    if (s) snes_apu_catch_up(s);
    if (s && !apu_frame_clock_started() && bridge_interp_depth > 0) {
      // Before the first frame and inside a run, the port sync grants no
      // outside-frame credit and its catch-up finds less than a cycle owed
      // (the one above left only the fraction): it would change nothing.
      apu_pending_master = 0;
      return;
    }
  }
  apu_sync_for_port();
  apu_pending_master = 0;
}

// The owed hand-over (bridge_apu_hand_over_owes).
inline void hand_over_owed(CpuState *cpu, Snes *s) {
  apu_owe_hand_over(s, apu_pending_master);
  apu_reference_master = cpu->master_cycles;
  apu_pending_master = 0;
}

}  // namespace

void bridge_apu_hand_over(CpuState *cpu) {
  Snes *s = machine();
  // No port anchor and nothing queued: the credit below is owed rather than
  // run (the port sync after it would do nothing).
  if (bridge_apu_hand_over_owes(s)) {
    hand_over_owed(cpu, s);
    return;
  }
  audio_lock();
  hand_over_held(cpu, s);
  audio_unlock();
}

namespace {

// interp_apu_catch_up with the audio lock held by the caller.
inline void catch_up_held(CpuState *cpu) {
  if (bridge_switches().noapu) {
    apu_pending_master = 0;
    return;
  }
  if (apu_pending_master == 0) return;
  Snes *s = machine();
  if (bridge_apu_hand_over_owes(s))
    hand_over_owed(cpu, s);
  else
    hand_over_held(cpu, s);
}

// The port reads take one outermost audio-lock level for the catch-up and
// for the port's own sync and read, which then nest in it: the same steps
// as the catch-up and the read one after the other.
template <typename T, T (*Read)(CpuState *, uint8_t, uint16_t)>
T apu_port_read(CpuState *cpu, uint8_t bank, uint16_t offset) {
  audio_lock();
  catch_up_held(cpu);
  const T v = Read(cpu, bank, offset);
  audio_unlock();
  return v;
}

uint8_t apu_port_read8(CpuState *cpu, uint8_t bank, uint16_t offset) {
  return apu_port_read<uint8_t, cpu_read8>(cpu, bank, offset);
}

uint16_t apu_port_read16(CpuState *cpu, uint8_t bank, uint16_t offset) {
  return apu_port_read<uint16_t, cpu_read16>(cpu, bank, offset);
}

}  // namespace

// ---- deadline and yield ----

bool deadline_check(CpuState *cpu) {
  if (!cpu) return false;
  const BridgeSwitches &w = bridge_switches();
  const bool reached = bridge_deadline != 0 && cpu->master_cycles >= bridge_deadline;
  if (w.deadline_diag && reached && (bridge_sched_depth < 1 || bridge_bounce_owner_depth < 1) &&
      g_deadline_suppressed_lines < 8) {
    g_deadline_suppressed_lines++;
    fprintf(stderr,
            "[deadline_diag] past deadline but suppressed: sched_depth=%d bounce_owner_depth=%d "
            "master=%llu deadline=%llu\n",
            bridge_sched_depth, bridge_bounce_owner_depth, (unsigned long long)cpu->master_cycles,
            (unsigned long long)bridge_deadline);
  }
  if (!(bridge_sched_depth > 0 && bridge_bounce_owner_depth > 0 && reached)) return false;
  deadline_fired = 1;
  if (w.deadline_diag && g_deadline_fired_lines < 4) {
    g_deadline_fired_lines++;
    fprintf(stderr,
            "[deadline_diag] FIRED master=%llu deadline=%llu sched=%d bounce=%d S=%04X X=%04X Y=%04X "
            "DB=%02X D=%04X PB=%02X m=%u x=%u\n",
            (unsigned long long)cpu->master_cycles, (unsigned long long)bridge_deadline, bridge_sched_depth,
            bridge_bounce_owner_depth, cpu->S, cpu->X, cpu->Y, cpu->DB, cpu->D, cpu->PB, cpu->m, cpu->x);
  }
  return true;
}

uint32_t trap_yield(CpuState *cpu, uint32_t resume_pc) {
  const uint32_t r = resume_pc & 0xFFFFFF;
  const BridgeSwitches &w = bridge_switches();
  if (w.trap_yield_set && r >= w.trap_yield_lo && r <= w.trap_yield_hi) {
    fprintf(stderr, "[trap-yield] f%d resume=$%06X S=$%04X func=%s deadline=%d depth=%d\n", (int)frame_counter,
            r, cpu ? cpu->S : 0, last_func ? last_func : "?", deadline_fired, bridge_bounce_owner_depth);
    fflush(stderr);
  }
  callstack_take_return_context(nullptr, nullptr);
  interp_resume_append(bridge_yield.pending ? bridge_yield.pc : 0, r, kResumeYieldPrimitive, kResumeUnwindArm,
                       cpu ? cpu->S : 0);
  bridge_yield.owner_depth = bridge_bounce_owner_depth;
  bridge_yield.fired_at_yield = deadline_fired ? 1 : 0;
  bridge_yield.pending = 1;
  bridge_yield.pc = r;
  deadline_fired = 0;
  return kTrapYieldCode;
}

void bridge_volatile_cache_clear() { memset(volatile_read_cache, 0, sizeof volatile_read_cache); }

// ---- SRBI ----

void srbi_save(SrbiChunk *c) {
  if (!c) return;
  memset(c, 0, sizeof *c);
  c->magic = kSrbiMagic;
  c->apu_pending_master = apu_pending_master;
  c->interp_write_count = interp_write_count;
  c->volatile_read_count = volatile_read_count;
  c->volatile_change_count = volatile_change_count;
  c->bus_master_cycles = bus_master_cycles;
  c->bus_transfer_count = bus_transfer_count;
  c->bus_counting = (uint32_t)bus_counting;
  c->resume_pc = bridge_resume_pc;
  c->wai_flag = (uint32_t)bridge_wai_flag;
  c->deadline = bridge_deadline;
  for (int i = 0; i < kVolatileCacheSize; i++) {
    c->cache[i].address = volatile_read_cache[i].address;
    c->cache[i].value = volatile_read_cache[i].value;
    c->cache[i].valid = volatile_read_cache[i].valid;
  }
}

void srbi_load(const SrbiChunk *c) {
  if (!c || c->magic != kSrbiMagic) return;
  apu_pending_master = c->apu_pending_master;
  interp_write_count = c->interp_write_count;
  volatile_read_count = c->volatile_read_count;
  volatile_change_count = c->volatile_change_count;
  bus_master_cycles = c->bus_master_cycles;
  bus_transfer_count = c->bus_transfer_count;
  bus_counting = (int32_t)c->bus_counting;
  for (int i = 0; i < kVolatileCacheSize; i++) {
    volatile_read_cache[i].address = c->cache[i].address;
    volatile_read_cache[i].value = c->cache[i].value;
    volatile_read_cache[i].valid = c->cache[i].valid;
    volatile_read_cache[i].zero[0] = volatile_read_cache[i].zero[1] = 0;
  }
  if (c->resume_pc != bridge_resume_pc)
    interp_resume_append(bridge_resume_pc, c->resume_pc, kResumeRollback, kResumeRestore, 0);
  bridge_resume_pc = c->resume_pc;
  bridge_wai_flag = (int32_t)c->wai_flag;
  bridge_deadline = c->deadline;
}

// ---- resume events ----

namespace {
const char *const kReasonNames[] = {
    "irq_pending", "deadline",   "d9_irq",          "d9_deadline",   "quiescent", "stable_poll",
    "joypad_wait", "nested_handoff", "yield_flag",  "wai",           "deadline_unwind",
    "yield_unwind", "yield_primitive", "step_cap",  "external",      "rollback",
    "handler_left",
};
const char *const kKindNames[] = {"set", "unwind_arm", "unwind_consume", "restore"};
const char *const kEdgeNames[] = {"?", "branch", "jump", "call", "return", "vector", "external", "aot_call", "entry"};
}  // namespace

const char *interp_resume_reason_name(int reason) {
  return reason >= 0 && reason < (int)(sizeof kReasonNames / sizeof *kReasonNames) ? kReasonNames[reason] : "?";
}
const char *interp_resume_kind_name(int kind) { return kind >= 0 && kind < 4 ? kKindNames[kind] : "?"; }
const char *interp_edge_kind_name(int kind) { return kind >= 1 && kind <= 8 ? kEdgeNames[kind] : "?"; }

void interp_resume_append(uint32_t old_pc, uint32_t new_pc, uint8_t reason, uint8_t kind, uint16_t s) {
  ResumeEvent &e = g_resume[g_resume_count % kResumeRingSize];
  e.old_pc = old_pc & 0xFFFFFF;
  e.new_pc = new_pc & 0xFFFFFF;
  e.frame = frame_counter;
  e.s = s;
  e.reason = reason;
  e.kind = kind;
  e.interp_depth = (uint8_t)bridge_interp_depth;
  e.sched_depth = (uint8_t)bridge_sched_depth;
  g_resume_count++;
}

void interp_resume_set(uint32_t new_pc, uint8_t reason, uint16_t s) {
  interp_resume_append(bridge_resume_pc, new_pc, reason, kResumeSet, s);
  bridge_resume_pc = new_pc & 0xFFFFFF;
}

uint64_t interp_resume_event_count() { return g_resume_count; }

bool interp_resume_event_recent(uint32_t i, ResumeEvent *out) {
  if (i >= g_resume_count || i >= kResumeRingSize) return false;
  *out = g_resume[(g_resume_count - 1 - i) % kResumeRingSize];
  return true;
}

int interp_record_resume(CpuState *cpu, InterpCpu *core, uint32_t new_pc, int32_t mode, uint8_t reason) {
  new_pc &= 0xFFFFFF;
  if (mode != 0) {
    interp_resume_set(new_pc, reason, core->s);
  } else {
    interp_resume_append(bridge_yield.pending ? bridge_yield.pc : 0, new_pc, reason, kResumeUnwindArm, core->s);
    bridge_yield.pending = 1;
    bridge_yield.pc = new_pc;
    bridge_yield.owner_depth = bridge_interp_depth - 1;
    bridge_yield.fired_at_yield = 0;
  }
  interp_write_back(core, cpu);
  interp_apu_catch_up(cpu);
  return 1;
}

// ---- edges and recent steps ----

BridgeEdge g_bridge_edges[kEdgeRingSize];
uint64_t g_bridge_edge_count;
uint64_t g_bridge_edge_hint[64];

void interp_edge_record(uint32_t from, uint32_t to, uint8_t kind, uint8_t opcode, uint16_t s) {
  from &= 0xFFFFFF;
  to &= 0xFFFFFF;
  if (bridge_edge_hint_hit(from, to, kind)) return;
  const uint32_t h = bridge_edge_hint_slot(from, to, kind);
  uint64_t n = g_bridge_edge_count < 8 ? g_bridge_edge_count : 8;
  for (uint64_t i = 0; i < n; i++) {
    const uint64_t at = g_bridge_edge_count - 1 - i;
    BridgeEdge &e = g_bridge_edges[at % kEdgeRingSize];
    if (e.to == to && e.from == from && e.kind == kind) {
      e.count++;
      e.last_frame = frame_counter;
      g_bridge_edge_hint[h] = at;
      return;
    }
  }
  g_bridge_edge_hint[h] = g_bridge_edge_count;
  BridgeEdge &e = g_bridge_edges[g_bridge_edge_count % kEdgeRingSize];
  e.from = from;
  e.to = to;
  e.first_frame = e.last_frame = frame_counter;
  e.count = 1;
  e.s = s;
  e.kind = kind;
  e.opcode = opcode;
  g_bridge_edge_count++;
}

uint64_t interp_edge_count() { return g_bridge_edge_count; }

bool interp_edge_recent(uint32_t i, BridgeEdge *out) {
  if (i >= g_bridge_edge_count || i >= kEdgeRingSize) return false;
  *out = g_bridge_edges[(g_bridge_edge_count - 1 - i) % kEdgeRingSize];
  return true;
}

void interp_recent_record(uint32_t pc24, uint16_t s, uint8_t opcode) {
  bridge_recent_record(pc24, frame_counter, s, opcode);
}

uint64_t interp_recent_count() { return g_bridge_recent_count; }

// ---- dumps ----

namespace {
int clamp_n(int n, uint64_t made, uint32_t ring) {
  uint64_t v = (n < 1 || (uint64_t)n > made) ? made : (uint64_t)n;
  if (v > ring) v = ring;
  return (int)v;
}
}  // namespace

void interp_dump_edges(int n, FILE *out) {
  if (!out) out = stderr;
  int k = clamp_n(n, g_bridge_edge_count, kEdgeRingSize);
  fprintf(out, "[interp_edges] last %d control transfers (of %llu recorded):\n", k,
          (unsigned long long)g_bridge_edge_count);
  for (int i = k - 1; i >= 0; i--) {
    const BridgeEdge &e = g_bridge_edges[(g_bridge_edge_count - 1 - (uint64_t)i) % kEdgeRingSize];
    fprintf(out, "  f%-6d..%-6d %-8s $%06X -> $%06X op=%02X sp=%04X x%u\n", (int)e.first_frame, (int)e.last_frame,
            interp_edge_kind_name(e.kind), e.from, e.to, e.opcode, e.s, e.count);
  }
}

void interp_dump_resume(int n, FILE *out) {
  if (!out) out = stderr;
  int k = clamp_n(n, g_resume_count, kResumeRingSize);
  fprintf(out, "[interp_resume] last %d resume-PC writes (of %llu total):\n", k, (unsigned long long)g_resume_count);
  for (int i = k - 1; i >= 0; i--) {
    const ResumeEvent &e = g_resume[(g_resume_count - 1 - (uint64_t)i) % kResumeRingSize];
    fprintf(out, "  f%-6d %-15s %-14s $%06X -> $%06X sp=%04X depth=%d sched=%d\n", (int)e.frame,
            interp_resume_reason_name(e.reason), interp_resume_kind_name(e.kind), e.old_pc, e.new_pc, e.s,
            e.interp_depth, e.sched_depth);
  }
}

void interp_dump_recent(int n, FILE *out) {
  if (!out) out = stderr;
  int k = clamp_n(n, g_bridge_recent_count, kRecentRingSize);
  fprintf(out, "[interp_recent] last %d interp steps (of %llu total):\n", k, (unsigned long long)g_bridge_recent_count);
  for (int i = k - 1; i >= 0; i--) {
    const RecentStep &r = g_bridge_recent[(g_bridge_recent_count - 1 - (uint64_t)i) % kRecentRingSize];
    fprintf(out, "  f%-6d $%06X op=%02X sp=%04X\n", (int)r.frame, r.pc, r.opcode, r.s);
  }
  int e = n / 4;
  if (e < 1) e = n;
  interp_dump_edges(e, out);
  interp_dump_resume(64, out);
}

void interp_trace_bail(uint32_t entry_pc, const BridgeTraceEntry *path, int path_len, const BridgeTraceEntry *ring,
                       uint64_t ring_count, long total_steps) {
  fprintf(stderr, "[interp_trace] BAIL entry=$%06X total_steps=%ld\n", entry_pc, total_steps);
  fprintf(stderr, "[interp_trace] entry path:\n");
  for (int i = 0; i < path_len; i++) fprintf(stderr, "    [%d] $%06X op=$%02X\n", i, path[i].pc, path[i].opcode);
  if (ring) {
    long k = ring_count < 48 ? (long)ring_count : 48;
    fprintf(stderr, "[interp_trace] last %ld steps (the spin):\n", k);
    for (long i = k - 1; i >= 0; i--) {
      const BridgeTraceEntry &t = ring[(ring_count - 1 - (uint64_t)i) % kTraceRingSize];
      fprintf(stderr, "    $%06X op=$%02X\n", t.pc, t.opcode);
    }
  }
}

void write_execution_share(const ReportSink &sink) {
  const uint64_t i = interp_total_instructions(), c = interp_total_cycles();
  const uint64_t cc = g_cpu.cpu_cycles;
  double pct = 0, aot = 0;
  if (cc != 0) {
    pct = 100.0 * (double)c / (double)cc;
    if (pct > 100) pct = 100;
    aot = 100 - pct;
  }
  ReportLine line;
  line.s("  \"execution_share\": {\"frame\": ").i((int32_t)frame_counter);
  line.s(", \"interp_insns\": ").u(i).s(", \"interp_cycles\": ").u(c);
  line.s(", \"cpu_cycles\": ").u(cc).s(", \"master_cycles\": ").u(g_cpu.master_cycles);
  line.s(", \"interp_cycle_pct\": ").fixed4(pct).s(", \"aot_cycle_pct\": ").fixed4(aot).s("},\n");
  line.emit(sink);
}

void report_execution_share(FILE *out) {
  if (out) write_execution_share(report_sink_file(out));
}

namespace {
void recent_dump_for_wlog(int n, FILE *out) { interp_dump_recent(n, out); }
struct RegisterRecentDump {
  RegisterRecentDump() { interp_register_recent_dump(); }
} g_register_recent_dump;
}  // namespace

void interp_register_recent_dump() { wlog_set_fatal_dump(recent_dump_for_wlog); }

// ---- forced-interpretation list ----

int interp_target_compare(uint32_t a, uint32_t b) { return a < b ? -1 : (a > b ? 1 : 0); }

void lle_interp_targets_load() {
  if (g_targets_loaded) return;
  g_targets_loaded = true;
  const std::string &file = bridge_switches().interp_target_file;
  if (file.empty()) return;
  const char *path = file.c_str();
  FILE *f = fopen(path, "r");
  if (!f) return;
  size_t cap = 256, n = 0;
  uint32_t *list = (uint32_t *)malloc(cap * sizeof(uint32_t));
  char piece[64];
  bool at_line_start = true;
  while (list && fgets(piece, sizeof piece, f)) {
    const bool starts = at_line_start;
    const size_t len = strlen(piece);
    at_line_start = len > 0 && piece[len - 1] == '\n';
    (void)starts;
    bool ok = false;
    uint32_t v = parse_hex(piece, &ok);
    if (!ok || !((piece[0] >= '0' && piece[0] <= '9') || (piece[0] >= 'a' && piece[0] <= 'f') ||
                 (piece[0] >= 'A' && piece[0] <= 'F')))
      continue;
    if (n == cap) {
      uint32_t *grown = (uint32_t *)realloc(list, cap * 2 * sizeof(uint32_t));
      if (!grown) break;
      list = grown;
      cap *= 2;
    }
    list[n++] = v & 0xFFFFFF;
  }
  fclose(f);
  if (!list || n == 0) {
    free(list);
    return;
  }
  std::sort(list, list + n, [](uint32_t a, uint32_t b) { return interp_target_compare(a, b) < 0; });
  g_targets = list;
  g_target_count = n;
}

bool lle_interp_target_listed(uint32_t pc24) {
  if (!g_targets) return false;
  pc24 &= 0xFFFFFF;
  size_t lo = 0, hi = g_target_count;
  while (lo < hi) {
    size_t mid = (lo + hi) / 2;
    int c = interp_target_compare(g_targets[mid], pc24);
    if (c == 0) return true;
    if (c < 0)
      lo = mid + 1;
    else
      hi = mid;
  }
  return false;
}

// ---- test support (counters and rings of this file) ----

void bridge_bus_reset_for_tests() {
  interp_write_count = volatile_read_count = volatile_read_count_unlisted = 0;
  volatile_change_count = other_read_count = bus_master_cycles = 0;
  bus_transfer_count = 0;
  bus_counting = 0;
  apu_pending_master = 0;
  poll_flag = 0;
  memset(volatile_read_cache, 0, sizeof volatile_read_cache);
  g_bridge_recent_count = g_bridge_edge_count = g_resume_count = 0;
  g_apu_read_lines = g_apu_write_lines = 0;
  g_apu_last_read = 0xFFFF;
  g_deadline_suppressed_lines = g_deadline_fired_lines = 0;
  g_bridge_sw.loaded = false;
  free(g_targets);
  g_targets = nullptr;
  g_target_count = 0;
  g_targets_loaded = false;
  g_poll_count = 0;
}
