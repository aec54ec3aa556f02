// S-DD1 decompressor: the codeword reader over the memory controller, the
// run-count decoder, eight bit generators, probability estimation over 32
// contexts with the evolution table, the context model for the four
// bitplane types, and the output stage. Built twice: plain, and with the
// per-bit trace lines of the debug switch.
#include <cstdio>

#include "coprocessors/sdd1.h"

namespace {

// Each context starts in state 0, which leads to 25 either way. Rows 25 to 32 raise the code
// number by one at each step, from 0 to 7, and an LPS there drops into rows 1 to 22. No row leads
// back to 0.
const Sdd1Evolution kEvolution[33] = {
    {0, 25, 25}, {0, 2, 1},   {0, 3, 1},   {0, 4, 2},   {0, 5, 3},   {1, 6, 4},   {1, 7, 5},
    {1, 8, 6},   {1, 9, 7},   {2, 10, 8},  {2, 11, 9},  {2, 12, 10}, {2, 13, 11}, {3, 14, 12},
    {3, 15, 13}, {3, 16, 14}, {3, 17, 15}, {4, 18, 16}, {4, 19, 17}, {5, 20, 18}, {5, 21, 19},
    {6, 22, 20}, {6, 23, 21}, {7, 24, 22}, {7, 24, 23}, {0, 26, 1},  {1, 27, 2},  {2, 28, 4},
    {3, 29, 8},  {4, 30, 12}, {5, 31, 16}, {6, 32, 18}, {7, 24, 22},
};

struct RunTable {
  uint8_t v[256];
  RunTable() {
    v[0] = v[1] = 0;
    for (int k = 1; k < 8; k++) {
      for (int j = 0; j < (1 << k); j++) {
        int rev = 0;
        for (int b = 0; b < k; b++)
          if (j & (1 << b)) rev |= 1 << (k - 1 - b);
        // With k = 2 and j = 1 the reversal of 01 is 10, so entry 5 becomes 3 - 2 = 1. The last
        // round, k = 7, ends at entry 255 and fills the table.
        v[(1 << k) + j] = (uint8_t)(((1 << k) - 1) - rev);
      }
    }
  }
};
const RunTable kRunTable;

// mps_count and lps belong to the eight bit generators, one for each code number; ctx_state and
// ctx_mps belong to the 32 contexts. Contexts whose states share a code number draw on the same
// generator, so one may start a run and another end it.
struct Decoder {
  const Sdd1 *chip;
  uint32_t input;
  uint32_t bit_position;
  uint8_t mps_count[8];
  uint8_t lps[8];
  uint8_t ctx_state[32];
  uint8_t ctx_mps[32];
  uint32_t type, mode, bitplane;
  uint16_t history[8];
  // Wraps after 65,536 bits, which does no harm because context_bit looks at its low seven bits at
  // most.
  uint16_t bit_number;
};

template <bool Trace>
inline uint8_t byte_at(const Sdd1 *s, uint32_t a) {
  // The trace of memory-controller reads belongs to the debug build.
  if (Trace) return sdd1_mmc_read(s, a & 0xFFFFFF);
  const uint32_t off = sdd1_mmc_translate(s, a & 0xFFFFFF);
  return s->rom && off < s->rom_size ? s->rom[off] : 0;
}

template <bool Trace>
inline uint8_t read_codeword(const Sdd1 *s, uint32_t *input, uint32_t *bp, uint32_t n) {
  const uint8_t b0 = byte_at<Trace>(s, *input);
  uint8_t c = (uint8_t)(b0 << *bp);
  ++*bp;
  if (Trace)
    std::fprintf(stderr, "[SDD1_GCR_DEBUG] byte_ptr=%u byte0=%02X bit_count=%u code_len=%u codeword_partial=%02X\n",
                 *input, b0, *bp, n, c);
  if (c & 0x80) {
    const uint8_t b1 = byte_at<Trace>(s, *input + 1);
    // *bp has already moved on by one, so the shift is 8 minus the old position: from position 3
    // the first byte gives the top five bits and b1 >> 5 the low three.
    c |= (uint8_t)(b1 >> (9 - *bp));
    *bp += n;
    if (Trace)
      std::fprintf(stderr, "[SDD1_GCR] byte0=%02X byte1=%02X bit_count=%u code_len=%u codeword=%02X ESCAPE\n", b0,
                   b1, *bp, n, c);
  } else if (Trace) {
    std::fprintf(stderr, "[SDD1_GCR] byte0=%02X bit_count=%u code_len=%u codeword=%02X\n", b0, *bp, n, c);
  }
  // The position is at most 7 + 1 + 7 = 15 here, so moving on by a single byte is enough.
  if (*bp >= 8) {
    ++*input;
    *bp &= 7;
  }
  return c;
}

template <bool Trace>
inline void decode_run(Decoder &d, uint32_t n) {
  const uint8_t c = read_codeword<Trace>(d.chip, &d.input, &d.bit_position, n);
  if (c & 0x80) {
    d.lps[n] = 1;
    // The shift keeps the leading 1 and the n bits after it and drops stream bits of the next
    // codeword. For n = 2 and c = $A0 the index is 5: one MPS, then an LPS.
    d.mps_count[n] = kRunTable.v[c >> (7 - n)];
    if (Trace)
      std::fprintf(stderr, "[SDD1_GRC] code_num=%u codeword=%02X -> LPSind=1 MPScount=%u (table_idx=%u)\n", n, c,
                   d.mps_count[n], (unsigned)(c >> (7 - n)));
  } else {
    d.lps[n] = 0;
    d.mps_count[n] = (uint8_t)(1u << n);
    if (Trace)
      std::fprintf(stderr, "[SDD1_GRC] code_num=%u codeword=%02X -> LPSind=0 MPScount=%u\n", n, c, d.mps_count[n]);
  }
}

template <bool Trace>
inline uint32_t generate_bit(Decoder &d, uint32_t n, bool *end_of_run) {
  const bool refill = d.mps_count[n] == 0 && d.lps[n] == 0;
  if (Trace)
    std::fprintf(stderr, "[SDD1_BG_PRE] code_num=%u MPScount(BEFORE)=%u LPSind(BEFORE)=%u will_call_getRunCount=%u\n",
                 n, d.mps_count[n], d.lps[n], refill ? 1u : 0u);
  if (refill) {
    decode_run<Trace>(d, n);
    if (Trace)
      std::fprintf(stderr, "[SDD1_BG_MID] code_num=%u MPScount(AFTER)=%u LPSind(AFTER)=%u\n", n, d.mps_count[n],
                   d.lps[n]);
  }
  uint32_t bit;
  // The MPS of a run are given out before the LPS that closes it. A refilled run is never empty,
  // so the else branch has an LPS pending.
  if (d.mps_count[n]) {
    bit = 0;
    d.mps_count[n]--;
  } else {
    bit = 1;
    d.lps[n] = 0;
  }
  *end_of_run = d.mps_count[n] == 0 && d.lps[n] == 0;
  if (Trace) {
    std::fprintf(stderr, "[SDD1_BG_POST] code_num=%u MPScount=%u LPSind=%u -> bit=%u\n", n, d.mps_count[n], d.lps[n],
                 bit);
    std::fprintf(stderr, "[SDD1_BG] code_num=%u MPScount=%u LPSind=%u -> bit=%u endOfRun=%u\n", n, d.mps_count[n],
                 d.lps[n], bit, *end_of_run ? 1u : 0u);
  }
  return bit;
}

template <bool Trace>
inline uint32_t estimate(Decoder &d, uint32_t ctx) {
  const uint32_t s = d.ctx_state[ctx];
  const uint32_t code = kEvolution[s].code;
  const uint32_t mps = d.ctx_mps[ctx];
  bool eor;
  const uint32_t bit = generate_bit<Trace>(d, code, &eor);
  // The context moves on when a run is used up, not after each bit. An LPS ends its run, so a bit
  // of 1 comes with eor set.
  if (eor) {
    if (bit) {
      if (s <= 1) d.ctx_mps[ctx] ^= 1;
      d.ctx_state[ctx] = kEvolution[s].lps_next;
    } else {
      d.ctx_state[ctx] = kEvolution[s].mps_next;
    }
  }
  if (Trace)
    std::fprintf(stderr, "[SDD1_PEM] context=%u currStatus=%u code_num=%u currentMPS=%u bit=%u endOfRun=%u\n", ctx, s,
                 code, mps, bit, eor ? 1u : 0u);
  return bit ^ mps;
}

template <bool Trace>
inline uint32_t context_bit(Decoder &d) {
  switch (d.type) {
    case 0:
      d.bitplane ^= 1;
      break;
    case 1:
      d.bitplane ^= 1;
      // The start value 7 makes the first call land on plane 0: 7 ^ 1 = 6, and 6 + 2 wraps to 0.
      // From then on the pair of planes changes every 128 bits, or 16 output bytes.
      if ((d.bit_number & 0x7F) == 0) d.bitplane = (d.bitplane + 2) & 7;
      break;
    case 2:
      d.bitplane ^= 1;
      if ((d.bit_number & 0x7F) == 0) d.bitplane ^= 2;
      break;
    default:
      d.bitplane = d.bit_number & 7;
      break;
  }
  const uint32_t h = d.history[d.bitplane];
  // History bit 0 is the plane's latest bit, and bits 6 to 8 are those 7 to 9 back. With h = $181
  // in mode 0 on an odd plane this gives 16 | 12 | 1 = context 29.
  uint32_t ctx = (d.bitplane & 1) << 4;
  switch (d.mode) {
    case 0: ctx |= ((h & 0x1C0) >> 5) | (h & 1); break;
    case 1: ctx |= ((h & 0x180) >> 5) | (h & 1); break;
    case 2: ctx |= ((h & 0xC0) >> 5) | (h & 1); break;
    default: ctx |= ((h & 0x180) >> 5) | (h & 3); break;
  }
  const uint32_t bit = estimate<Trace>(d, ctx);
  d.history[d.bitplane] = (uint16_t)((h << 1) | bit);
  if (Trace)
    std::fprintf(stderr, "[SDD1_CM] bitplane_type=%02X contextBitsInfo=%02X bit_number=%u currBitplane=%u "
                 "currContext=%u -> bit=%u\n",
                 d.type << 6, d.mode << 4, d.bit_number, d.bitplane, ctx, bit);
  d.bit_number++;
  return bit;
}

template <bool Trace>
uint32_t decompress(const Sdd1 *s, uint32_t input, uint32_t count, uint8_t *out) {
  Decoder d{};
  d.chip = s;
  d.input = input & 0xFFFFFF;
  const uint8_t header = byte_at<Trace>(s, d.input);
  d.type = header >> 6;
  d.mode = (header >> 4) & 3;
  // The header takes the upper four bits of the first byte, so the codewords start in its lower
  // half.
  d.bit_position = 4;
  static const uint8_t kFirstPlane[4] = {1, 7, 3, 0};
  d.bitplane = kFirstPlane[d.type];
  const uint32_t n = count ? count : kSdd1MaxTransfer;
  uint32_t i = 0;
  if (d.type == 3) {
    for (; i < n; i++) {
      uint8_t b = 0;
      for (int k = 0; k < 8; k++) b |= (uint8_t)(context_bit<Trace>(d) << k);
      out[i] = b;
    }
  } else {
    while (i < n) {
      uint8_t b1 = 0, b2 = 0;
      for (int mask = 0x80; mask; mask >>= 1) {
        if (context_bit<Trace>(d)) b1 |= (uint8_t)mask;
        if (context_bit<Trace>(d)) b2 |= (uint8_t)mask;
      }
      out[i++] = b1;
      // For an odd count the last second-plane byte is decoded but not stored, so nothing is
      // written past n bytes.
      if (i < n) out[i++] = b2;
    }
  }
  return d.input;
}

}  // namespace

uint8_t sdd1_run_count(uint8_t index) { return kRunTable.v[index]; }

const Sdd1Evolution &sdd1_evolution(int state) { return kEvolution[state < 0 || state > 32 ? 0 : state]; }

uint8_t sdd1_read_codeword(const Sdd1 *s, uint32_t *input, uint32_t *bit_position, uint32_t n) {
  return read_codeword<false>(s, input, bit_position, n & 7);
}

uint32_t sdd1_decompress(const Sdd1 *s, uint32_t input, uint32_t count, uint8_t *out) {
  // On a null argument nothing is written and the address comes back unchanged. Otherwise out
  // needs room for 65,536 bytes when count is 0.
  if (!s || !out) return input;
  return sdd1_debug_enabled() ? decompress<true>(s, input, count, out) : decompress<false>(s, input, count, out);
}
