// The bare machine the bridge's tests run single accesses and steps on, and
// the bridge's counts and bus accounting as such a test begins them.
#pragma once
#include <cstdint>

#include "core/apu_clock.h"
#include "core/bridge.h"
#include "core/bridge_internal.h"
#include "core/bus.h"
#include "core/cart.h"
#include "core/cpu_state.h"
#include "core/runtime.h"
#include "core/snes.h"

namespace qmtest {

// A machine on the work RAM (g_snes) with the runtime, bus and bridge reset;
// `fill`, when given, sets the work RAM's bytes first.
inline Snes *bridge_machine_begin(void (*fill)(uint8_t *ram) = nullptr) {
  runtime_reset_for_tests();
  bus_reset_for_tests();
  interp_bridge_reset_for_tests();
  cpu_state_init(&g_cpu, g_ram);
  if (fill) fill(g_ram);
  Snes *s = snes_create(g_ram);
  g_snes = s;
  return s;
}

inline void bridge_machine_end(Snes *s) {
  bridge_interp_depth = 0;
  bus_counting = 0;
  cart_free(&s->cart);
  snes_destroy(s);
  g_snes = nullptr;
  interp_bridge_reset_for_tests();
}

// The counts cleared and accounting on at the given bus time and transfers,
// inside a run.
inline void bridge_counts_begin(uint64_t master, uint32_t transfers) {
  interp_write_count = volatile_read_count = volatile_read_count_unlisted = 0;
  volatile_change_count = other_read_count = io_touch_count = 0;
  bus_master_cycles = master;
  bus_transfer_count = transfers;
  bus_counting = 1;
  bridge_interp_depth = 1;
}

}  // namespace qmtest
