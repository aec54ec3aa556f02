// The bridge's opcode tables: instruction lengths (with the m and x forms
// of the immediates), the classes the step loop acts on after an
// instruction, and the kind of control transfer each opcode makes for the
// edge ring.
#pragma once
#include <cstdint>

#include "core/bridge.h"

namespace bridge_opcodes {

// ---- instruction lengths (one-byte immediates) ----
constexpr uint8_t kLength[256] = {
    // 0  1  2  3  4  5  6  7  8  9  A  B  C  D  E  F
    2, 2, 2, 2, 2, 2, 2, 2, 1, 2, 1, 1, 3, 3, 3, 4,  // 0
    2, 2, 2, 2, 2, 2, 2, 2, 1, 3, 1, 1, 3, 3, 3, 4,  // 1
    3, 2, 4, 2, 2, 2, 2, 2, 1, 2, 1, 1, 3, 3, 3, 4,  // 2
    2, 2, 2, 2, 2, 2, 2, 2, 1, 3, 1, 1, 3, 3, 3, 4,  // 3
    1, 2, 2, 2, 3, 2, 2, 2, 1, 2, 1, 1, 3, 3, 3, 4,  // 4
    2, 2, 2, 2, 3, 2, 2, 2, 1, 3, 1, 1, 4, 3, 3, 4,  // 5
    1, 2, 3, 2, 2, 2, 2, 2, 1, 2, 1, 1, 3, 3, 3, 4,  // 6
    2, 2, 2, 2, 2, 2, 2, 2, 1, 3, 1, 1, 3, 3, 3, 4,  // 7
    2, 2, 3, 2, 2, 2, 2, 2, 1, 2, 1, 1, 3, 3, 3, 4,  // 8
    2, 2, 2, 2, 2, 2, 2, 2, 1, 3, 1, 1, 3, 3, 3, 4,  // 9
    2, 2, 2, 2, 2, 2, 2, 2, 1, 2, 1, 1, 3, 3, 3, 4,  // A
    2, 2, 2, 2, 2, 2, 2, 2, 1, 3, 1, 1, 3, 3, 3, 4,  // B
    2, 2, 2, 2, 2, 2, 2, 2, 1, 2, 1, 1, 3, 3, 3, 4,  // C
    2, 2, 2, 2, 2, 2, 2, 2, 1, 3, 1, 1, 3, 3, 3, 4,  // D
    2, 2, 2, 2, 2, 2, 2, 2, 1, 2, 1, 1, 3, 3, 3, 4,  // E
    2, 2, 2, 2, 3, 2, 2, 2, 1, 3, 1, 1, 3, 3, 3, 4,  // F
};

// Opcode classes the step tests after the instruction.
// kOpFlow: the PC after the instruction may be other than PC24 + its length
// (branches, jumps, calls, returns, BRK, COP and the block moves), or the
// step loop looks at the core after it (WAI).
enum : uint8_t { kOpCall = 1, kOpReturn = 2, kOpIndirect = 4, kOpRti = 8, kOpFlow = 16 };
constexpr auto kOpClass = [] {
  struct T {
    uint8_t v[256];
  } t{};
  t.v[0x20] = t.v[0x22] = t.v[0xFC] = kOpCall;
  t.v[0x60] = t.v[0x6B] = kOpReturn;
  t.v[0x6C] = t.v[0x7C] = t.v[0xDC] = kOpIndirect;
  t.v[0x40] = kOpRti;
  constexpr uint8_t flow[] = {0x00, 0x02, 0x10, 0x20, 0x22, 0x30, 0x40, 0x44, 0x4C, 0x50, 0x54, 0x5C, 0x60,
                              0x6B, 0x6C, 0x70, 0x7C, 0x80, 0x82, 0x90, 0xB0, 0xCB, 0xD0, 0xDC, 0xF0, 0xFC};
  for (uint8_t op : flow) t.v[op] |= kOpFlow;
  return t;
}();
static_assert([] {
  for (uint8_t v : kOpClass.v)
    if ((v & (kOpCall | kOpReturn | kOpIndirect | kOpRti)) && !(v & kOpFlow)) return false;
  return true;
}(), "the classes acted on after the step are flow classes");

constexpr uint8_t edge_kind_rule(uint8_t op) {
  switch (op) {
    case 0x00: case 0x02: return kEdgeVector;
    case 0x10: case 0x30: case 0x50: case 0x70: case 0x80: case 0x82:
    case 0x90: case 0xB0: case 0xD0: case 0xF0: return kEdgeBranch;
    case 0x20: case 0x22: case 0xFC: return kEdgeCall;
    case 0x40: case 0x60: case 0x6B: return kEdgeReturn;
    case 0x4C: case 0x5C: case 0x6C: case 0x7C: case 0xDC: return kEdgeJump;
    default: return kEdgeExternal;
  }
}
constexpr auto kEdgeKind = [] {
  struct T {
    uint8_t v[256];
  } t{};
  for (int i = 0; i < 256; i++) t.v[i] = edge_kind_rule((uint8_t)i);
  return t;
}();
inline uint8_t edge_kind_for(uint8_t op) { return kEdgeKind.v[op]; }


constexpr int length_rule(uint8_t op, int flag_m, int flag_x) {
  int n = kLength[op];
  if (!flag_m && (op & 0x1F) == 0x09) n++;
  if (!flag_x && (op == 0xA0 || op == 0xA2 || op == 0xC0 || op == 0xE0)) n++;
  return n;
}
// The lengths by opcode, m (bit 8) and x (bit 9).
constexpr auto kLengthMx = [] {
  struct T {
    uint8_t v[1024];
  } t{};
  for (int i = 0; i < 1024; i++) t.v[i] = (uint8_t)length_rule((uint8_t)i, (i >> 8) & 1, (i >> 9) & 1);
  return t;
}();
inline int length_of(uint8_t op, int flag_m, int flag_x) {
  return kLengthMx.v[op | ((flag_m & 1) << 8) | ((flag_x & 1) << 9)];
}

}  // namespace bridge_opcodes
