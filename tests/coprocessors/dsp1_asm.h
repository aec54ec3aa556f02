// Hand assembly of DSP-1 instruction words and firmware images for the tests.
#pragma once
#include <cstdint>
#include <vector>

namespace dsp1asm {

// OP (or RT with rt set): P-select, ALU operation, accumulator (0 A, 1 B),
// DP low-nibble action, DP high-nibble XOR mask, RP decrement, source,
// destination.
inline uint32_t op(unsigned src, unsigned dst, unsigned alu = 0, unsigned psel = 0, unsigned acc = 0,
                   unsigned dpl = 0, unsigned dphm = 0, unsigned rpdec = 0, bool rt = false) {
  return (rt ? 1u << 22 : 0u) | psel << 20 | alu << 16 | acc << 15 | dpl << 13 | dphm << 9 | rpdec << 8 |
         src << 4 | dst;
}
inline uint32_t jp(unsigned code, unsigned target) { return 2u << 22 | code << 13 | target << 2; }
inline uint32_t ld(unsigned imm, unsigned dst) { return 3u << 22 | (imm & 0xFFFF) << 6 | dst; }

// An 8,192-byte image of the program and data words, little-endian
// or big-endian ("reversed").
inline std::vector<uint8_t> image(const std::vector<uint32_t> &program, const std::vector<uint16_t> &data,
                                  bool big_endian) {
  std::vector<uint8_t> img(8192, 0);
  for (size_t i = 0; i < program.size() && i < 2048; i++) {
    uint32_t w = program[i];
    uint8_t *p = img.data() + i * 3;
    if (big_endian) {
      p[0] = (uint8_t)(w >> 16), p[1] = (uint8_t)(w >> 8), p[2] = (uint8_t)w;
    } else {
      p[0] = (uint8_t)w, p[1] = (uint8_t)(w >> 8), p[2] = (uint8_t)(w >> 16);
    }
  }
  for (size_t i = 0; i < data.size() && i < 1024; i++) {
    uint8_t *p = img.data() + 6144 + i * 2;
    if (big_endian) {
      p[0] = (uint8_t)(data[i] >> 8), p[1] = (uint8_t)data[i];
    } else {
      p[0] = (uint8_t)data[i], p[1] = (uint8_t)(data[i] >> 8);
    }
  }
  return img;
}

// The port fixture's firmware: wait for two input words K and L, answer
// K x L >> 15, then that plus data ROM word 5, and start again.
inline std::vector<uint32_t> port_program() {
  return {
      ld(0, 1),                 // 0: A = 0
      op(8, 0),                 // 1: read DR, request the first input (RQM)
      jp(0x0BE, 2),             // 2: wait while RQM is set
      op(8, 10),                // 3: K = DR, request the second input
      jp(0x0BE, 4),             // 4: wait
      op(9, 13),                // 5: L = DR (M and N follow)
      op(0, 0, 5, 2),           // 6: A = A + M
      op(1, 6),                 // 7: DR = A, RQM
      jp(0x0BE, 8),             // 8: wait until the host has read it
      ld(5, 5),                 // 9: RP = 5
      op(6, 15, 5, 1),          // 10: A = A + data ROM[RP]; data RAM[DP] = it
      op(1, 6),                 // 11: DR = A, RQM
      jp(0x0BE, 12),            // 12: wait
      jp(0x100, 0),             // 13: again
  };
}
inline std::vector<uint16_t> port_data() {
  std::vector<uint16_t> d(6, 0);
  d[5] = 0x0123;
  return d;
}

}  // namespace dsp1asm
