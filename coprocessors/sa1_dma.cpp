// SA-1: BW-RAM with its write protection, the packed-pixel bitmap view,
// normal DMA and the two character conversions.
#include "coprocessors/sa1.h"

// Setting either sbwe or cbwe lifts the protection. Otherwise the first 256 << bwpa bytes are
// guarded: bwpa 3 covers offsets 0 to 0x7FF. Masking with 0x3FFFF repeats the guarded range in
// every 256 KB of address space.
bool sa1_bwram_protected(const Sa1 *sa, uint32_t addr) {
  const Sa1Regs &r = sa->regs;
  return !r.sbwe && !r.cbwe && (addr & 0x3FFFF) < (256u << r.bwpa);
}

// Addresses past the end wrap round, so a RAM smaller than the address range appears repeatedly.
uint8_t sa1_bwram_read(Sa1 *sa, uint32_t addr) {
  if (!sa->bwram) return sa->open_bus;
  return sa->bwram[addr % sa->bwram_size];
}

void sa1_bwram_write(Sa1 *sa, uint32_t addr, uint8_t value) {
  if (!sa->bwram || sa1_bwram_protected(sa, addr)) return;
  sa->bwram[addr % sa->bwram_size] = value;
}

// The address counts pixels, not bytes, with the lowest bits of a byte holding its first pixel.
// Pixel 5 is bits 2-3 of byte 1 with two-bit pixels, or the high nibble of byte 2 with four-bit
// ones.
uint8_t sa1_bitmap_read(Sa1 *sa, uint32_t a) {
  const bool two = sa->regs.bbf != 0;
  const uint32_t byte = two ? a >> 2 : a >> 1;
  const unsigned shift = two ? 2 * (a & 3) : 4 * (a & 1);
  const uint8_t mask = two ? 3 : 15;
  const uint8_t v = sa->bwram ? sa->bwram[byte % sa->bwram_size] : sa->open_bus;
  return (uint8_t)((v >> shift) & mask);
}

void sa1_bitmap_write(Sa1 *sa, uint32_t a, uint8_t value) {
  if (!sa->bwram) return;
  const bool two = sa->regs.bbf != 0;
  const uint32_t byte = two ? a >> 2 : a >> 1;
  // The protected size is in bytes, so the check takes the byte address and not the pixel number.
  if (sa1_bwram_protected(sa, byte)) return;
  const unsigned shift = two ? 2 * (a & 3) : 4 * (a & 1);
  const uint8_t mask = (uint8_t)((two ? 3 : 15) << shift);
  uint8_t &b = sa->bwram[byte % sa->bwram_size];
  // Only this pixel's bits change; surplus high bits of value are masked off so they cannot spill
  // into its neighbours.
  b = (uint8_t)((b & ~mask) | ((value << shift) & mask));
}

void sa1_normal_dma(Sa1 *sa) {
  Sa1Regs &r = sa->regs;
  // A count of zero stands for the full 65536 bytes.
  const uint32_t n = r.dtc ? r.dtc : 65536u;
  // Only ROM to I-RAM costs one wait cycle a byte; a transfer that touches BW-RAM on either side
  // costs two.
  const uint32_t cost = (r.dcnt_source == 0 && !r.dcnt_dest_bwram) ? 1 : 2;
  for (uint32_t k = 0; k < n; k++) {
    const uint32_t src = r.sda & 0xFFFFFF;
    r.sda = (r.sda + 1) & 0xFFFFFF;
    uint8_t b;
    switch (r.dcnt_source) {
      case 0: b = sa1_rom_read(sa, (uint8_t)(src >> 16), (uint16_t)src, sa->open_bus); break;
      case 1: b = sa1_bwram_read(sa, src); break;
      case 2: b = sa->iram[src & 0x7FF]; break;
      default: b = sa->open_bus; break;
    }
    if (r.dcnt_dest_bwram)
      sa1_bwram_write(sa, r.dda, b);
    else
      sa->iram[r.dda & 0x7FF] = b;
    sa->wait_cycles += cost;
    r.dda = (r.dda + 1) & 0xFFFFFF;
  }
  r.dtc = 0;
  if (!r.cfr_dma) {
    r.cfr_dma = 1;
    sa->irq_delivered &= (uint8_t)~4;  // a new raise of the DMA source
  }
}

// Reading the first byte of a tile converts the whole tile into I-RAM, and the other reads fetch
// from there, so a tile must be read from its start. Depth 0, 1 and 2 give 8, 4 and 2 bits a pixel
// and tiles of 64, 32 and 16 bytes.
uint8_t sa1_char_conversion_read(Sa1 *sa, uint32_t a) {
  const Sa1Regs &r = sa->regs;
  const unsigned d = r.cdma_depth;
  const unsigned bpp = 8u >> d;
  const uint32_t tile_mask = (1u << (6 - d)) - 1;
  if ((a & tile_mask) == 0) {
    const uint32_t row_bytes = 2u << (2 - d);             // L: one row of 8 pixels
    const uint32_t line = (8u << r.cdma_width) >> d;      // W: one line of the bitmap
    uint32_t rel = a - r.sda;
    if (sa->bwram_size) rel %= sa->bwram_size;
    const uint32_t t = rel >> (6 - d);
    // With depth 1, width 5 and rel 0x460, t is 35: column 3 of row 1, so the tile's pixels start
    // 3 * 4 + 8 * 128 = 1036 bytes after sda.
    const uint32_t column = t & ((1u << r.cdma_width) - 1);
    const uint32_t row = t >> r.cdma_width;
    uint32_t g = r.sda + column * row_bytes + row * 8 * line;
    for (unsigned i = 0; i < 8; i++, g += line) {
      uint64_t pixels = 0;
      for (uint32_t j = 0; j < row_bytes; j++) pixels |= (uint64_t)sa1_bwram_read(sa, g + j) << (8 * j);
      for (unsigned k = 0; k < bpp; k++) {
        uint8_t plane = 0;
        for (unsigned p = 0; p < 8; p++) plane |= (uint8_t)(((pixels >> (p * bpp + k)) & 1) << (7 - p));
        sa->iram[(r.dda + (k >> 1) * 16 + i * 2 + (k & 1)) & 0x7FF] = plane;
      }
    }
  }
  return sa->iram[(r.dda + (a & tile_mask)) & 0x7FF];
}

// Converts one row of eight pixels, one per byte of brf, with even rows taken from its first half
// and odd rows from its second. Rows 0-7 fill one tile and 8-15 the next, after which the counter
// wraps to the first tile again.
void sa1_char_conversion2_row(Sa1 *sa) {
  const Sa1Regs &r = sa->regs;
  const unsigned d = r.cdma_depth;
  const unsigned planes = 2u << (2 - d);
  const unsigned row = sa->conv2_row;
  const uint8_t *px = &r.brf[(row & 1) * 8];
  // Clearing the low 7 - d bits of dda aligns the target to a pair of tiles, 128 bytes at depth 0.
  const uint32_t base = (r.dda & (0xFFFFFFFFu << (7 - d))) + (row & 8) * planes + (row & 7) * 2;
  for (unsigned k = 0; k < planes; k++) {
    uint8_t plane = 0;
    for (unsigned p = 0; p < 8; p++) plane |= (uint8_t)(((px[p] >> k) & 1) << (7 - p));
    sa->iram[(base + (k & 1) + (k & 6) * 8) & 0x7FF] = plane;
  }
  sa->conv2_row = (uint8_t)((row + 1) & 15);
}
