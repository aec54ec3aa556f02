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

inline uint16_t rd16(C &c, uint32_t lo, uint32_t hi) {
  uint16_t v;
  if (bridge_io_window16(lo & 0xFFFFFF, hi & 0xFFFFFF) && interp_bus_read16(c.context, lo, hi, &v)) return v;
  const uint8_t l = rd8(c, lo);
  const uint8_t h = rd8(c, hi);
  return (uint16_t)(l | (h << 8));
}

inline void wr16(C &c, uint32_t lo, uint32_t hi, uint16_t v, bool rmw) {
  if (!rmw && bridge_io_window16(lo & 0xFFFFFF, hi & 0xFFFFFF) && interp_bus_write16(c.context, lo, hi, v, rmw))
    return;
  if (rmw) {
    wr8(c, hi, (uint8_t)(v >> 8));
    wr8(c, lo, (uint8_t)v);
  } else {
    wr8(c, lo, (uint8_t)v);
    wr8(c, hi, (uint8_t)(v >> 8));
  }
}

#include "core/interp_ops_body.h"

}  // namespace

int interp_bridge_step_fetched(InterpCpu *cpu, uint8_t opcode) { return run_fetched(*cpu, opcode); }
