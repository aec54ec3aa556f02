// The bridge's read and write counts and the bus accounting as a test of one
// access or step begins them: the counts cleared, accounting on at the given
// bus time and transfers, inside a run.
#pragma once
#include <cstdint>

#include "core/apu_clock.h"
#include "core/bridge.h"
#include "core/bus.h"

namespace qmtest {

inline void bridge_counts_begin(uint64_t master, uint32_t transfers) {
  interp_write_count = volatile_read_count = volatile_read_count_unlisted = 0;
  volatile_change_count = other_read_count = io_touch_count = 0;
  bus_master_cycles = master;
  bus_transfer_count = transfers;
  bus_counting = 1;
  bridge_interp_depth = 1;
}

}  // namespace qmtest
