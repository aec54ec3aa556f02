// The interpreter core as the bridge runs it: the same instructions as
// core/interp_ops.cpp, with the bridge's bus callbacks called directly (and
// the read callback's plain-memory path inlined) instead of through the
// InterpCpu's function pointers, which hold those same callbacks.
#include <cstdio>

#include "core/bridge.h"
#include "core/bridge_internal.h"
#include "core/interp_cpu.h"

namespace {

using C = InterpCpu;

inline uint8_t rd8(C &c, uint32_t a) { return bridge_read8_t<true>((CpuState *)c.context, a); }
inline void wr8(C &c, uint32_t a, uint8_t v) { bridge_write8_t<true>((CpuState *)c.context, a, v); }

// Both bytes of a 16-bit access in one plain page: the two byte accesses
// the core would make, with one page lookup (and, but for the volatile
// reads, their effects added up at once).
inline uint16_t rd16(C &c, uint32_t lo, uint32_t hi) {
  CpuState *cpu = (CpuState *)c.context;
  lo &= 0xFFFFFF;
  hi &= 0xFFFFFF;
  const BridgePage &pg = g_bridge_pages[lo >> 12];
  if ((lo >> 12) == (hi >> 12) && pg.kind == kPagePlain) {
    // Both reads at once: the counts of two, the second byte's address and
    // open bus.
    bus_transfer_count += 2;
    bus_master_cycles += 2u * pg.cost[fastrom_enabled];
    g_snes->cart.last_bus_address = hi;
    const uint8_t l = pg.base[lo & 0xFFF], h = pg.base[hi & 0xFFF];
    cpu->open_bus = h;
    return (uint16_t)(l | (h << 8));
  }
  if ((lo >> 12) == (hi >> 12) && pg.kind == kPageVolatile) {
    // The same for the volatile low mirror, whose bytes meet the volatile
    // cache one after the other.
    bus_transfer_count += 2;
    bus_master_cycles += 2u * pg.cost[fastrom_enabled];
    g_snes->cart.last_bus_address = hi;
    const uint8_t l = pg.base[lo & 0xFFF], h = pg.base[hi & 0xFFF];
    cpu->open_bus = h;
    volatile_read_count += 2;
    if (!poll_flag) volatile_read_count_unlisted += 2;
    bridge_cache_note(lo, l);
    bridge_cache_note(hi, h);
    return (uint16_t)(l | (h << 8));
  }
  uint16_t v;
  if (bridge_io_window16(lo, hi) && interp_bus_read16(c.context, lo, hi, &v)) return v;
  const uint8_t l = rd8(c, lo);
  const uint8_t h = rd8(c, hi);
  return (uint16_t)(l | (h << 8));
}

// A read-modify-write writes the high byte first.
inline void wr16(C &c, uint32_t lo, uint32_t hi, uint16_t v, bool rmw) {
  CpuState *cpu = (CpuState *)c.context;
  lo &= 0xFFFFFF;
  hi &= 0xFFFFFF;
  const BridgePage &pg = g_bridge_pages[lo >> 12];
  if ((lo >> 12) == (hi >> 12) && pg.ram && bridge_write_quiet()) {
    // Both writes at once: the counts of two, the last byte's address and
    // open bus (a read-modify-write writes the high byte first).
    bus_transfer_count += 2;
    bus_master_cycles += 2u * pg.cost[fastrom_enabled];
    interp_write_count += 2;
    pg.base[lo & 0xFFF] = (uint8_t)v;
    pg.base[hi & 0xFFF] = (uint8_t)(v >> 8);
    cpu->open_bus = rmw ? (uint8_t)v : (uint8_t)(v >> 8);
    g_snes->cart.last_bus_address = rmw ? lo : hi;
    return;
  }
  if (!rmw && bridge_io_window16(lo, hi) && interp_bus_write16(c.context, lo, hi, v, rmw)) return;
  if (rmw) {
    wr8(c, hi, (uint8_t)(v >> 8));
    wr8(c, lo, (uint8_t)v);
  } else {
    wr8(c, lo, (uint8_t)v);
    wr8(c, hi, (uint8_t)(v >> 8));
  }
}

#define INTERP_EXECUTE_INLINE inline __attribute__((always_inline))
#include "core/interp_ops_body.h"
#undef INTERP_EXECUTE_INLINE

}  // namespace

// run_fetched with the opcode's address known.
int interp_bridge_step_fetched(InterpCpu *cpu, uint8_t opcode, uint32_t pc24) {
  C &c = *cpu;
  interp_last_opcode_address = pc24;
  c.pc = (uint16_t)(pc24 + 1);
  c.cycles = interp_base_cycles[opcode];
  execute(c, opcode);
  g_interp_total_instructions++;
  g_interp_total_cycles += c.cycles;
  return c.cycles;
}
