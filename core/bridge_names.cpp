// The names of interpreter runs, "interp@$%06X" by entry PC, interned once
// per PC in a table of 4,096 slots (for the logs and the call stack).
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "core/bridge.h"

namespace {

constexpr int kNameSlots = 4096;
struct NameSlot {
  uint8_t used;
  uint32_t pc;
  char text[20];
};
NameSlot g_names[kNameSlots];
const char kTableFull[] = "interp@(table full)";

}  // namespace

const char *interp_intern_name(uint32_t p) {
  p &= 0xFFFFFF;
  for (uint32_t i = 0; i < (uint32_t)kNameSlots; i++) {
    NameSlot &s = g_names[(i - 1615u * p) & (kNameSlots - 1)];
    if (!s.used) {
      s.used = 1;
      s.pc = p;
      snprintf(s.text, sizeof s.text, "interp@$%06X", p);
      return s.text;
    }
    if (s.pc == p) return s.text;
  }
  return kTableFull;
}

void bridge_names_reset_for_tests() { memset(g_names, 0, sizeof g_names); }
