// A zero-filled launcher state on the heap, as a host would start one.
#pragma once
#include <cstdlib>
#include <memory>

#include "launcher_pages/settings/launcher_state.h"

namespace lptest {

struct StateFree {
  void operator()(LauncherState *s) const { free(s); }
};
using StatePtr = std::unique_ptr<LauncherState, StateFree>;

inline StatePtr zero_state() { return StatePtr(static_cast<LauncherState *>(calloc(1, sizeof(LauncherState)))); }

}  // namespace lptest
