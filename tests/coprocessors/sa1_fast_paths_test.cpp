// The SA-1's fast paths (the core's bus served inline, polling loops
// advanced by whole rounds, the arithmetic unit, the status reads and
// writable BW-RAM served by the inline bus) change nothing but the time they
// take: small
// programs on the chip alone, each run in uneven catch-ups with the
// console's side acting between them, end every catch-up with the same
// save block, BW-RAM and instruction totals whichever paths are on; the
// loop skip must take the loops it can and leave the others alone, and the
// inline registers must serve the programs that use them.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "base/state_stream.h"
#include "coprocessors/sa1.h"

namespace {

constexpr uint16_t kEntry = 0x8000;    // ROM offset 0
constexpr uint16_t kHandler = 0x9000;  // ROM offset $1000

struct Chip {
  std::vector<uint8_t> rom, bwram;
  Sa1 *sa = nullptr;
  Chip() : rom(0x10000, 0xEA), bwram(0x40000, 0) { sa = sa1_create(rom.data(), 0x10000, bwram.data(), 0x40000); }
  ~Chip() { sa1_destroy(sa); }
  Chip(const Chip &) = delete;
  Chip &operator=(const Chip &) = delete;
  void code(uint16_t at, std::initializer_list<uint8_t> bytes) {
    size_t k = at;
    for (uint8_t b : bytes) rom[k++] = b;
  }
  void release(uint16_t entry = kEntry) {
    sa1_snes_register_write(sa, 0x2203, entry & 0xFF);
    sa1_snes_register_write(sa, 0x2204, entry >> 8);
    sa1_snes_register_write(sa, 0x2207, kHandler & 0xFF);
    sa1_snes_register_write(sa, 0x2208, kHandler >> 8);
    sa1_snes_register_write(sa, 0x2200, 0x00);
    sa1_register_write(sa, 0x222A, 0xFF);
    sa1_register_write(sa, 0x2227, 0x80);
  }
};

// What one catch-up left: the save block, BW-RAM's digest and the totals
// the core counted in it.
struct After {
  std::vector<uint8_t> block;
  uint64_t bwram_digest, instructions, cycles;
  bool operator==(const After &o) const {
    return block == o.block && bwram_digest == o.bwram_digest && instructions == o.instructions &&
           cycles == o.cycles;
  }
};

After take(Chip &c, uint64_t instructions, uint64_t cycles) {
  After a;
  a.block.resize(kSa1SaveBlockSize);
  StateStream w = state_stream_mem_writer(a.block.data(), a.block.size());
  sa1_serialize(c.sa, &w);
  uint64_t h = 0xCBF29CE484222325ull;
  for (uint8_t b : c.bwram) h = (h ^ b) * 0x100000001B3ull;
  a.bwram_digest = h;
  a.instructions = g_interp_total_instructions - instructions;
  a.cycles = g_interp_total_cycles - cycles;
  return a;
}

// A program: its setup (code, registers, release) and what the console's
// side does before catch-up number k (its bus address, messages, writes).
struct Program {
  const char *name;
  std::function<void(Chip &)> setup;
  std::function<void(Chip &, int)> between;
  bool skips;  // the loop skip must take some of its rounds
  bool io = false;  // the inline bus must serve some of its register or BW-RAM accesses
};

// Catch-up lengths in master cycles: short and long, odd and even.
uint64_t span_of(int k) {
  static const uint64_t spans[] = {7, 1364, 40000, 3, 12345, 90001, 2, 501, 65536, 20000};
  return spans[k % 10];
}
constexpr int kCatchUps = 60;

std::vector<After> run(const Program &p, bool direct, bool idle_skip, bool io, Sa1FastCounts *counts) {
  sa1_set_fast_paths(direct, idle_skip, io);
  sa1_fast_counts_reset();
  std::vector<After> out;
  Chip c;
  p.setup(c);
  for (int k = 0; k < kCatchUps; k++) {
    if (p.between) p.between(c, k);
    const uint64_t i0 = g_interp_total_instructions, c0 = g_interp_total_cycles;
    sa1_run_until(c.sa, c.sa->clock + span_of(k));
    out.push_back(take(c, i0, c0));
  }
  *counts = g_sa1_fast_counts;
  sa1_set_fast_paths(true, true);
  return out;
}

// The message loop of the cartridge fixtures: LDA $2301 / AND #$0F /
// CMP $3000 / BEQ, the message taken into $3000.
void message_loop(Chip &c, uint16_t at) {
  c.code(at, {0xAD, 0x01, 0x23, 0x29, 0x0F, 0xCD, 0x00, 0x30, 0xF0, 0xF6,  // poll
              0x8D, 0x00, 0x30, 0x80, 0xF1});                              // take it
}

// The console's side: its bus on ROM or off it by turns, a new message now
// and then.
void messages(Chip &c, int k) {
  sa1_set_cpu_bus_address(c.sa, (k & 1) ? 0x00C000 : 0x7E0100);
  if (k % 7 == 3) sa1_snes_register_write(c.sa, 0x2200, (uint8_t)(k & 15));
}

const Program kPrograms[] = {
    {"message poll from ROM", [](Chip &c) { message_loop(c, 0); c.release(); }, messages, true},
    {"message poll from I-RAM",
     [](Chip &c) {
       c.code(0, {0x4C, 0x00, 0x31});  // JMP $3100
       c.release();
       const uint8_t loop[] = {0xAD, 0x01, 0x23, 0x29, 0x0F, 0xCD, 0x00, 0x30, 0xF0, 0xF6, 0x8D, 0x00, 0x30, 0x80, 0xF1};
       memcpy(&c.sa->iram[0x100], loop, sizeof loop);
     },
     messages, true},
    {"BW-RAM flag poll, the console writing it",
     [](Chip &c) {
       c.code(0, {0xAD, 0x00, 0x60, 0xF0, 0xFB,   // LDA $6000 / BEQ
                  0x9C, 0x00, 0x60, 0x80, 0xF6});  // STZ $6000 / BRA
       c.release();
       sa1_snes_register_write(c.sa, 0x2226, 0x80);
     },
     [](Chip &c, int k) {
       sa1_set_cpu_bus_address(c.sa, (k & 2) ? 0x00C000 : 0x7E0100);
       if (k % 5 == 4) sa1_write(c.sa, 0x00, 0x6000, (uint8_t)k);
     },
     true},
    {"bitmap view poll by long address",
     [](Chip &c) {
       c.code(0, {0xAF, 0x10, 0x00, 0x60, 0xF0, 0xFA, 0x80, 0xF8});  // LDA $600010 / BEQ / BRA
       c.release();
     },
     [](Chip &c, int k) {
       if (k % 9 == 8) sa1_write(c.sa, 0x00, 0x6008, (uint8_t)(k & 3));
     },
     false},  // the bitmap view is read the general way
    {"timer match raising its source, no interrupt",
     [](Chip &c) {
       message_loop(c, 0);
       c.release();
       sa1_register_write(c.sa, 0x2212, 100);
       sa1_register_write(c.sa, 0x2210, 0x01);  // H match
     },
     messages, false},  // a raised source stands
    {"timer IRQs taken and cleared while polling",
     [](Chip &c) {
       c.code(0, {0x18, 0xFB, 0xA9, 0x40, 0x8D, 0x0A, 0x22, 0x58});  // CLC XCE / CIE timer / CLI
       message_loop(c, 8);
       c.code(0x1000, {0x48, 0xA9, 0x40, 0x8D, 0x0B, 0x22, 0xEE, 0x10, 0x30, 0x68, 0x40});  // clear, count, RTI
       c.release();
       sa1_register_write(c.sa, 0x2212, 0x20);
       sa1_register_write(c.sa, 0x2214, 0x05);
       sa1_register_write(c.sa, 0x2210, 0x03);  // H and V match
     },
     messages, false},
    {"counting loop writing I-RAM",
     [](Chip &c) {
       c.code(0, {0xEE, 0x00, 0x30, 0x80, 0xFB});  // INC $3000 / BRA
       c.release();
     },
     messages, false},
    {"H/V latch poll",
     [](Chip &c) {
       c.code(0, {0xAD, 0x02, 0x23, 0x80, 0xFB});  // LDA $2302 / BRA
       c.release();
     },
     messages, false},
    {"WAI woken by the console's IRQ",
     [](Chip &c) {
       c.code(0, {0x18, 0xFB, 0xA9, 0x80, 0x8D, 0x0A, 0x22, 0x58, 0xCB, 0x80, 0xFD});  // CIE main / CLI / WAI / BRA
       c.code(0x1000, {0xA9, 0x80, 0x8D, 0x0B, 0x22, 0xEE, 0x11, 0x30, 0x40});
       c.release();
     },
     [](Chip &c, int k) {
       if (k % 4 == 1) sa1_snes_register_write(c.sa, 0x2200, 0x80);
     },
     false},
    {"arithmetic unit into BW-RAM, its write protection turned on and off",
     [](Chip &c) {
       c.code(0, {0x18, 0xFB, 0xC2, 0x30,                 // CLC XCE / REP #$30
                  0xA2, 0x00, 0x00,                       // LDX #0
                  0x8A, 0x8D, 0x51, 0x22,                 // 07: TXA / STA $2251 (MA)
                  0xA9, 0x23, 0x81, 0x8D, 0x53, 0x22,     // LDA #$8123 / STA $2253 (MB: multiply)
                  0xAD, 0x06, 0x23, 0x9D, 0x00, 0x61,     // LDA $2306 / STA $6100,X
                  0xAD, 0x08, 0x23,                       // LDA $2308 (the product's top, the next byte)
                  0x9F, 0xFF, 0x07, 0x40,                 // STA $4007FF,X (pairs across pages)
                  0xEE, 0x00, 0x60, 0x1E, 0xFF, 0x67,     // INC $6000 / ASL $67FF,X
                  0xE2, 0x20, 0xA9, 0x02, 0x8D, 0x50, 0x22,  // SEP #$20 / MCNT: sum
                  0x8E, 0x51, 0x22, 0xA9, 0x85, 0x8D, 0x53, 0x22,  // STX $2251 / LDA #$85 / STA $2253
                  0x9C, 0x54, 0x22,                       // STZ $2254 (accumulate)
                  0xAD, 0x0B, 0x23, 0x8D, 0x02, 0x60,     // LDA $230B / STA $6002 (overflow)
                  0xA9, 0x01, 0x8D, 0x50, 0x22,           // MCNT: divide
                  0x8E, 0x51, 0x22, 0xA9, 0x07, 0x8D, 0x53, 0x22, 0x9C, 0x54, 0x22,  // X / 7
                  0xAD, 0x06, 0x23, 0x8D, 0x04, 0x60,     // LDA $2306 / STA $6004
                  0xAD, 0x09, 0x23, 0x8D, 0x05, 0x60,     // LDA $2309 / STA $6005
                  0x9C, 0x50, 0x22, 0xC2, 0x20,           // MCNT: multiply / REP #$20
                  0xE8, 0xE8, 0xE0, 0x00, 0x01,           // INX INX / CPX #$0100
                  0xF0, 0x03, 0x4C, 0x07, 0x80,           // BEQ +3 / JMP $8007
                  0x4C, 0x04, 0x80});                     // JMP $8004
       c.release();
     },
     [](Chip &c, int k) {
       sa1_set_cpu_bus_address(c.sa, (k & 1) ? 0x00C000 : 0x7E0100);
       sa1_register_write(c.sa, 0x2227, (k & 4) ? 0x00 : 0x80);  // CBWE
       sa1_snes_register_write(c.sa, 0x2226, (k % 3 == 1) ? 0x80 : 0x00);  // SBWE
     },
     false, true},
};

TEST(Sa1FastPaths, EveryCatchUpEndsAsTheReferenceStepLeavesIt) {
  for (const Program &p : kPrograms) {
    SCOPED_TRACE(p.name);
    Sa1FastCounts ref_counts{}, direct_counts{}, full_counts{}, plain_io_counts{};
    const std::vector<After> ref = run(p, false, false, false, &ref_counts);
    const std::vector<After> direct = run(p, true, false, true, &direct_counts);
    const std::vector<After> full = run(p, true, true, true, &full_counts);
    const std::vector<After> plain_io = run(p, true, true, false, &plain_io_counts);
    EXPECT_EQ(ref_counts.direct_steps + ref_counts.idle_skips + ref_counts.io_accesses, 0u) << "a fast path ran while off";
    EXPECT_GT(direct_counts.direct_steps, 0u);
    EXPECT_EQ(direct_counts.idle_skips, 0u) << "the loop skip ran while off";
    EXPECT_EQ(plain_io_counts.io_accesses, 0u) << "the inline registers ran while off";
    if (p.io) {
      EXPECT_GT(direct_counts.io_accesses, 0u) << "the inline registers never served the program";
      EXPECT_GT(full_counts.io_accesses, 0u);
    }
    for (int k = 0; k < kCatchUps; k++) {
      if (!(direct[k] == ref[k])) {
        ADD_FAILURE() << "the inline bus differs after catch-up " << k;
        break;
      }
    }
    for (int k = 0; k < kCatchUps; k++) {
      if (!(full[k] == ref[k])) {
        ADD_FAILURE() << "the loop skip differs after catch-up " << k;
        break;
      }
    }
    for (int k = 0; k < kCatchUps; k++) {
      if (!(plain_io[k] == ref[k])) {
        ADD_FAILURE() << "the loop skip without the inline registers differs after catch-up " << k;
        break;
      }
    }
    if (p.skips) {
      EXPECT_GT(full_counts.idle_skips, 0u) << "the loop skip never took the loop";
      EXPECT_GT(full_counts.idle_steps, full_counts.direct_steps) << "the loop skip took too little";
    } else {
      EXPECT_EQ(full_counts.idle_skips, 0u) << "the loop skip took a loop it must leave";
    }
  }
}

// The timer's stretch is worked out again when the counters are moved by
// hand: a match passed, the counter put back before it, the match is met
// once more.
TEST(Sa1FastPaths, TimerMatchAfterTheCountersAreMovedBack) {
  Chip c;
  c.code(0, {0x80, 0xFE});  // BRA *
  c.release();
  sa1_register_write(c.sa, 0x2212, 200);
  sa1_register_write(c.sa, 0x2210, 0x01);
  sa1_run_until(c.sa, c.sa->clock + 1000);
  ASSERT_EQ(c.sa->regs.cfr_timer, 1);
  sa1_register_write(c.sa, 0x220B, 0x40);
  ASSERT_EQ(c.sa->regs.cfr_timer, 0);
  c.sa->h_counter = 10;
  sa1_run_until(c.sa, c.sa->clock + 1000);
  EXPECT_EQ(c.sa->regs.cfr_timer, 1);
}

}  // namespace
