// The SA-1 on its own: registers, maps, timer, interrupts, DMA, character
// conversion, bitmap view, bit reader and the save block.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "coprocessors/sa1.h"
#include "base/state_stream.h"

namespace {

constexpr uint16_t kEntry = 0x8000;    // ROM offset 0
constexpr uint16_t kHandler = 0x9000;  // ROM offset $1000

struct Chip {
  std::vector<uint8_t> rom, bwram;
  Sa1 *sa = nullptr;
  explicit Chip(uint32_t rom_size = 0x10000, uint32_t bw_size = 0x40000) : rom(rom_size, 0xEA), bwram(bw_size, 0) {
    sa = sa1_create(rom.data(), rom_size, bw_size ? bwram.data() : nullptr, bw_size);
  }
  ~Chip() { sa1_destroy(sa); }
  // Code at $00:8000 + at.
  void code(uint16_t at, std::initializer_list<uint8_t> bytes) {
    size_t k = at;
    for (uint8_t b : bytes) rom[k++] = b;
  }
  // Releases the SA-1 at $8000 with I-RAM writable.
  void release() {
    sa1_snes_register_write(sa, 0x2203, kEntry & 0xFF);
    sa1_snes_register_write(sa, 0x2204, kEntry >> 8);
    sa1_snes_register_write(sa, 0x2200, 0x00);
    sa1_register_write(sa, 0x222A, 0xFF);
  }
  void run(uint64_t master) { sa1_run_until(sa, sa->clock + master); }
  void sa1w(uint16_t addr, uint8_t v) { sa1_register_write(sa, addr, v); }
  uint8_t sa1r(uint32_t addr) { return sa1_cpu_read(sa, addr); }
};

uint64_t mr(Chip &c) {
  uint64_t v = 0;
  for (int k = 4; k >= 0; k--) v = (v << 8) | c.sa1r(0x2306 + k);
  return v;
}

void arith(Chip &c, uint8_t mcnt, uint16_t ma, uint16_t mb) {
  c.sa1w(0x2251, (uint8_t)ma);
  c.sa1w(0x2252, (uint8_t)(ma >> 8));
  c.sa1w(0x2253, (uint8_t)mb);
  c.sa1w(0x2254, (uint8_t)(mb >> 8));
  (void)mcnt;
}

}  // namespace

TEST(Sa1, ResetHoldsTheCoreUntilReleasedThenStartsAtCrv) {
  Chip c;
  c.code(0, {0xEE, 0x00, 0x30, 0x80, 0xFB});  // loop: INC $3000; BRA loop
  EXPECT_EQ(sa1_read(c.sa, 0x00, 0x2300, 0x00) & 0xF0, 0);
  c.run(10000);
  EXPECT_EQ(c.sa->steps, 0u);
  EXPECT_EQ(c.sa->clock, 10000u);
  c.release();
  EXPECT_EQ(c.sa->core->pc, kEntry);
  EXPECT_EQ(c.sa->core->pb, 0);
  c.run(2000);
  EXPECT_GT(c.sa->steps, 50u);
  EXPECT_GT(c.sa->iram[0], 0);
  // CCNT bit 6 halts it; its clock still advances.
  sa1_snes_register_write(c.sa, 0x2200, 0x40);
  const uint64_t steps = c.sa->steps;
  const uint8_t count = c.sa->iram[0];
  c.run(2000);
  EXPECT_EQ(c.sa->steps, steps);
  EXPECT_EQ(c.sa->iram[0], count);
  sa1_snes_register_write(c.sa, 0x2200, 0x00);
  c.run(2000);
  EXPECT_GT(c.sa->steps, steps);
}

// The console's clock keeps running across a reset: after ten minutes of
// play the first catch-up after a reset runs only the time that passed.
TEST(Sa1, ResetLateInASessionRebasesTheClock) {
  Chip c;
  uint64_t console = 0;
  sa1_set_clock_source(c.sa, &console);
  c.code(0, {0x80, 0xFE});
  c.release();
  sa1_run_until(c.sa, 1000);
  console = 21477272ull * 600;
  sa1_reset(c.sa);
  EXPECT_EQ(c.sa->clock, console);
  c.release();
  sa1_run_until(c.sa, console + 10);
  EXPECT_LE(c.sa->steps, 4u);
  EXPECT_LE(c.sa->clock, console + 64);
}

TEST(Sa1, ArithmeticUnit) {
  Chip c;
  struct Case {
    uint8_t mcnt;
    int16_t ma;
    uint16_t mb;
    uint64_t mr;
  } cases[] = {
      {0, -3, 5, 0xFFFFFFF1ull},
      {0, 0x7FFF, 0x7FFF, 0x3FFF0001ull},
      {0, -32768, 0x8000, 0x40000000ull},
      {1, -7, 2, 0x0001FFFCull},
      {1, 100, 7, (2ull << 16) | 14},
      {1, -1, 0xFFFF, (0xFFFEull << 16) | 0xFFFF},
      {1, 5, 0, 0},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(testing::Message() << "mcnt " << (int)k.mcnt << " ma " << k.ma << " mb " << k.mb);
    c.sa1w(0x2250, k.mcnt);
    arith(c, k.mcnt, (uint16_t)k.ma, k.mb);
    EXPECT_EQ(mr(c), k.mr);
    EXPECT_EQ(c.sa->regs.mb, 0);
    if (k.mcnt == 1) {
      EXPECT_EQ(c.sa->regs.ma, 0);
    } else {
      EXPECT_EQ(c.sa->regs.ma, (uint16_t)k.ma);
    }
  }
  // Cumulative sum: bit 1 of MCNT clears MR; past 40 bits OF is set and the
  // low 40 bits are kept.
  c.sa1w(0x2250, 0x02);
  EXPECT_EQ(mr(c), 0u);
  uint64_t expect = 0;
  for (int k = 0; k < 1025; k++) {
    arith(c, 2, 0x8000, 0x8001);
    expect += 1073709056ull;
  }
  EXPECT_EQ(mr(c), expect & 0xFFFFFFFFFFull);
  EXPECT_EQ(c.sa1r(0x230B), 0x80);
  c.sa1w(0x2250, 0x02);
  arith(c, 2, 3, 4);
  EXPECT_EQ(mr(c), 12u);
  EXPECT_EQ(c.sa1r(0x230B), 0x00);
}

TEST(Sa1, BwramWriteProtection) {
  struct Case {
    uint8_t bwpa, sbwe, cbwe;
    uint32_t addr;
    bool written;
  } cases[] = {
      {15, 0, 0, 0x00000, false}, {15, 0, 0, 0x3FFFF, false}, {15, 0, 0, 0x40000, false},
      {0, 0, 0, 0x000FF, false},  {0, 0, 0, 0x00100, true},   {0, 0, 0, 0x40050, false},
      {0, 0, 0, 0x40100, true},   {3, 0, 0, 0x007FF, false},  {3, 0, 0, 0x00800, true},
      {15, 1, 0, 0x00000, true},  {15, 0, 1, 0x12345, true},
  };
  for (const Case &k : cases) {
    for (int side = 0; side < 2; side++) {
      SCOPED_TRACE(testing::Message() << "bwpa " << (int)k.bwpa << " addr " << k.addr << " side " << side);
      Chip c(0x10000, 0x20000);
      sa1_snes_register_write(c.sa, 0x2228, k.bwpa);
      sa1_snes_register_write(c.sa, 0x2226, k.sbwe ? 0x80 : 0);
      c.sa1w(0x2227, k.cbwe ? 0x80 : 0);
      const uint8_t bank = (uint8_t)(0x40 + (k.addr >> 16));
      if (side == 0)
        sa1_write(c.sa, bank, (uint16_t)k.addr, 0x77);
      else
        sa1_cpu_write(c.sa, ((uint32_t)bank << 16) | (uint16_t)k.addr, 0x77);
      EXPECT_EQ(c.bwram[k.addr % 0x20000] == 0x77, k.written);
    }
  }
}

TEST(Sa1, BwramWindowsOfBothSides) {
  Chip c(0x10000, 0x20000);
  sa1_snes_register_write(c.sa, 0x2226, 0x80);
  sa1_snes_register_write(c.sa, 0x2224, 0x03);  // CPU window at $6000
  c.sa1w(0x2225, 0x05);                         // SA-1 window at $A000
  sa1_write(c.sa, 0x00, 0x6010, 0x11);
  EXPECT_EQ(c.bwram[0x6010], 0x11);
  EXPECT_EQ(sa1_read(c.sa, 0x40, 0x6010, 0), 0x11);
  EXPECT_EQ(*sa1_memory_pointer(c.sa, 0x80, 0x6010), 0x11);
  sa1_cpu_write(c.sa, 0x007001, 0x22);
  EXPECT_EQ(c.bwram[0xB001], 0x22);
  EXPECT_EQ(c.sa->wait_cycles, 1u) << "BW-RAM costs the SA-1 one wait cycle";
  EXPECT_EQ(c.sa1r(0x41B001 - 0x10000), 0x22);
  // Without BW-RAM reads give the open-bus byte and writes are dropped.
  Chip none(0x10000, 0);
  EXPECT_EQ(sa1_read(none.sa, 0x40, 0x0000, 0x5C), 0x5C);
  sa1_write(none.sa, 0x40, 0x0000, 1);
  EXPECT_EQ(sa1_memory_pointer(none.sa, 0x40, 0x0000), nullptr);
}

TEST(Sa1, IramWriteEnablesPerPage) {
  Chip c;
  sa1_write(c.sa, 0x00, 0x3100, 0x12);
  EXPECT_EQ(c.sa->iram[0x100], 0) << "SIWP starts at 0";
  sa1_snes_register_write(c.sa, 0x2229, 0x02);
  sa1_write(c.sa, 0x00, 0x3100, 0x12);
  sa1_write(c.sa, 0x80, 0x3200, 0x34);
  EXPECT_EQ(c.sa->iram[0x100], 0x12);
  EXPECT_EQ(c.sa->iram[0x200], 0);
  c.sa1w(0x222A, 0x04);
  sa1_cpu_write(c.sa, 0x000200, 0x56);
  sa1_cpu_write(c.sa, 0x003300, 0x78);
  EXPECT_EQ(c.sa->iram[0x200], 0x56);
  EXPECT_EQ(c.sa->iram[0x300], 0);
  EXPECT_EQ(c.sa1r(0x003200), 0x56);
  EXPECT_EQ(sa1_read(c.sa, 0x00, 0x3200, 0), 0x56);
}

TEST(Sa1, VectorOverrides) {
  Chip c;
  c.rom[0x7FEA] = 0xAA;
  c.rom[0x7FEE] = 0xBB;
  // CPU side: SNV and SIV replace the ROM's native NMI and IRQ vectors.
  c.sa1w(0x220C, 0x34);
  c.sa1w(0x220D, 0x12);
  c.sa1w(0x220E, 0x78);
  c.sa1w(0x220F, 0x56);
  EXPECT_EQ(sa1_read(c.sa, 0x00, 0xFFEA, 0), 0xAA);
  EXPECT_NE(sa1_memory_pointer(c.sa, 0x00, 0xFFEA), nullptr);
  c.sa1w(0x2209, 0x10);
  EXPECT_EQ(sa1_read(c.sa, 0x00, 0xFFEA, 0), 0x34);
  EXPECT_EQ(sa1_read(c.sa, 0x80, 0xFFEB, 0), 0x12);
  EXPECT_EQ(sa1_read(c.sa, 0x00, 0xFFEE, 0), 0xBB);
  EXPECT_EQ(sa1_memory_pointer(c.sa, 0x00, 0xFFEA), nullptr);
  c.sa1w(0x2209, 0x40);
  EXPECT_EQ(sa1_read(c.sa, 0x00, 0xFFEA, 0), 0xAA);
  EXPECT_EQ(sa1_read(c.sa, 0x00, 0xFFEE, 0), 0x78);
  EXPECT_EQ(sa1_read(c.sa, 0x80, 0xFFEF, 0), 0x56);
  EXPECT_EQ(sa1_read(c.sa, 0x00, 0x2300, 0) & 0x50, 0x40);
  // SA-1 side (the CPU's overrides off): CNV and CIV during a step that
  // takes an interrupt.
  c.sa1w(0x2209, 0x00);
  sa1_snes_register_write(c.sa, 0x2205, 0x11);
  sa1_snes_register_write(c.sa, 0x2206, 0x22);
  sa1_snes_register_write(c.sa, 0x2207, 0x33);
  sa1_snes_register_write(c.sa, 0x2208, 0x44);
  EXPECT_EQ(c.sa1r(0x00FFEE), 0xBB);
  c.sa->interrupt_kind = 2;
  EXPECT_EQ(c.sa1r(0x00FFEE), 0x33);
  EXPECT_EQ(c.sa1r(0x00FFFF), 0x44);
  EXPECT_EQ(c.sa1r(0x80FFEE), 0xBB) << "only bank 0";
  c.sa->interrupt_kind = 1;
  EXPECT_EQ(c.sa1r(0x00FFEA), 0x11);
  EXPECT_EQ(c.sa1r(0x00FFFB), 0x22);
}

TEST(Sa1, RomBlockMapping) {
  Chip c(0x800000, 0);
  struct Case {
    uint8_t cxb, fxb;
    uint8_t bank;
    uint16_t addr;
    int64_t offset;
  } cases[] = {
      {0x00, 0x03, 0x00, 0x8000, 0x000000}, {0x00, 0x03, 0x1F, 0xFFFF, 0x0FFFFF},
      {0x00, 0x03, 0x20, 0x8000, 0x100000}, {0x00, 0x03, 0x80, 0x8000, 0x200000},
      {0x00, 0x03, 0xA0, 0x8123, 0x300123}, {0x00, 0x03, 0xC0, 0x0000, 0x000000},
      {0x00, 0x03, 0xD1, 0x2345, 0x112345}, {0x00, 0x03, 0xF0, 0x1234, 0x301234},
      {0x84, 0x03, 0x00, 0x8000, 0x400000}, {0x84, 0x03, 0x01, 0x8000, 0x408000},
      {0x04, 0x03, 0x00, 0x8000, 0x000000}, {0x04, 0x03, 0xC0, 0x0000, 0x400000},
      {0x00, 0x87, 0xA0, 0x8000, 0x700000}, {0x00, 0x07, 0xFF, 0xFFFF, 0x7FFFFF},
      {0x00, 0x03, 0x40, 0x0000, -1},       {0x00, 0x03, 0x00, 0x7FFF, -1},
      {0x00, 0x03, 0x70, 0x8000, -1},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << "bank " << (int)k.bank << " addr " << k.addr);
    sa1_snes_register_write(c.sa, 0x2220, k.cxb);
    sa1_snes_register_write(c.sa, 0x2223, k.fxb);
    EXPECT_EQ(sa1_rom_offset(c.sa, k.bank, k.addr), k.offset);
    if (k.offset >= 0) {
      c.rom[(size_t)k.offset] = 0x5D;
      EXPECT_EQ(sa1_rom_read(c.sa, k.bank, k.addr, 0), 0x5D);
      EXPECT_EQ(sa1_memory_pointer(c.sa, k.bank, k.addr), &c.rom[(size_t)k.offset]);
      c.rom[(size_t)k.offset] = 0xEA;
    } else {
      EXPECT_EQ(sa1_rom_read(c.sa, k.bank, k.addr, 0x3C), 0x3C);
    }
  }
}

TEST(Sa1, BusConflictWaitOnRom) {
  Chip c;
  sa1_set_cpu_bus_address(c.sa, 0x7E0000);
  c.sa1r(0x008000);
  EXPECT_EQ(c.sa->wait_cycles, 0u);
  sa1_set_cpu_bus_address(c.sa, 0x00C000);
  c.sa1r(0x008000);
  EXPECT_EQ(c.sa->wait_cycles, 1u);
  c.sa1r(0x003000);  // I-RAM: no conflict
  EXPECT_EQ(c.sa->wait_cycles, 1u);
  sa1_set_cpu_bus_address(c.sa, 0xC01234);
  sa1_cpu_write(c.sa, 0x00FFFF, 0);
  EXPECT_EQ(c.sa->wait_cycles, 2u);
}

TEST(Sa1, TimerHMatchOncePerLine) {
  Chip c;
  c.sa1w(0x2212, 10);
  c.sa1w(0x2210, 0x01);
  sa1_tick_counters(c.sa, 39);
  EXPECT_EQ(c.sa->regs.cfr_timer, 0);
  sa1_tick_counters(c.sa, 1);
  EXPECT_EQ(c.sa->regs.cfr_timer, 1);
  EXPECT_EQ(c.sa->h_counter, 40u);
  int raises = 0;
  for (int k = 0; k < 1364 * 5; k++) {
    c.sa1w(0x220B, 0x40);
    sa1_tick_counters(c.sa, 1);
    raises += c.sa->regs.cfr_timer;
  }
  EXPECT_EQ(raises, 5);
  // H and V together: once a frame, at line VCNT.
  c.sa1w(0x2211, 0);
  c.sa1w(0x2214, 3);
  c.sa1w(0x2210, 0x03);
  c.sa1w(0x220B, 0x40);
  sa1_tick_counters(c.sa, 3 * 1364 + 39);
  EXPECT_EQ(c.sa->regs.cfr_timer, 0);
  sa1_tick_counters(c.sa, 1);
  EXPECT_EQ(c.sa->regs.cfr_timer, 1);
  c.sa1w(0x220B, 0x40);
  sa1_tick_counters(c.sa, 1364 * 262 - 1);
  EXPECT_EQ(c.sa->regs.cfr_timer, 0);
  sa1_tick_counters(c.sa, 1);
  EXPECT_EQ(c.sa->regs.cfr_timer, 1);
  // $2302 latches H / 4 and V.
  EXPECT_EQ(c.sa1r(0x2302), 10);
  EXPECT_EQ(c.sa1r(0x2304), 3);
}

// The timer advanced in one computation agrees with the timer advanced one
// master cycle at a time, from any position and in both modes.
TEST(Sa1, TimerArithmeticMatchesTheStepwiseTimer) {
  Chip a, b;
  std::mt19937 rng(1234);
  for (int trial = 0; trial < 400; trial++) {
    Sa1Regs r{};
    r.tmc_linear = rng() & 1;
    r.tmc_h = rng() & 1;
    r.tmc_v = rng() & 1;
    r.hcnt = (uint16_t)(rng() % 560);
    r.vcnt = (uint16_t)(rng() % 600);
    a.sa->regs = r;
    b.sa->regs = r;
    const uint32_t h = rng() % 2100;
    const uint16_t v = (uint16_t)(rng() % 530);
    a.sa->h_counter = b.sa->h_counter = h;
    a.sa->v_counter = b.sa->v_counter = v;
    const uint64_t n = (trial % 4 == 0) ? rng() % 1200000 : rng() % 3000;
    SCOPED_TRACE(testing::Message() << "trial " << trial << " h " << h << " v " << v << " n " << n);
    sa1_tick_counters(a.sa, n);
    sa1_tick_counters_stepwise(b.sa, n);
    ASSERT_EQ(a.sa->h_counter, b.sa->h_counter);
    ASSERT_EQ(a.sa->v_counter, b.sa->v_counter);
    ASSERT_EQ(a.sa->regs.cfr_timer, b.sa->regs.cfr_timer);
  }
}

// A chip waiting with interrupts on, whose IRQ (from the CPU) and NMI
// handlers each count in an I-RAM byte ($3000, $3001) and return with their
// source left raised.
static void start_counting_handlers(Chip &c) {
  c.code(0, {0x58, 0x80, 0xFE});             // CLI; BRA *
  c.code(0x1000, {0xEE, 0x00, 0x30, 0x40});  // INC $3000; RTI (source left raised)
  c.code(0x1100, {0xEE, 0x01, 0x30, 0x40});  // INC $3001; RTI
  sa1_snes_register_write(c.sa, 0x2207, kHandler & 0xFF);
  sa1_snes_register_write(c.sa, 0x2208, kHandler >> 8);
  sa1_snes_register_write(c.sa, 0x2205, 0x00);
  sa1_snes_register_write(c.sa, 0x2206, 0x91);
  c.release();
  c.sa1w(0x220A, 0x90);  // IRQ from the CPU and NMI enabled
  c.run(200);
}

// A raised source is delivered once per raise, even while it stays raised.
TEST(Sa1, InterruptDeliveredOncePerRaise) {
  Chip c;
  start_counting_handlers(c);
  sa1_snes_register_write(c.sa, 0x2200, 0x80);
  c.run(20000);
  EXPECT_EQ(c.sa->iram[0], 1);
  EXPECT_EQ(c.sa->regs.cfr_irq, 1);
  // Cleared and raised again: delivered again.
  c.sa1w(0x220B, 0x80);
  sa1_snes_register_write(c.sa, 0x2200, 0x80);
  c.run(20000);
  EXPECT_EQ(c.sa->iram[0], 2);
  // The NMI likewise.
  sa1_snes_register_write(c.sa, 0x2200, 0x10);
  c.run(20000);
  EXPECT_EQ(c.sa->iram[1], 1);
  c.sa1w(0x220B, 0x10);
  sa1_snes_register_write(c.sa, 0x2200, 0x10);
  c.run(20000);
  EXPECT_EQ(c.sa->iram[1], 2);
}

// A source the handler leaves raised is not handed to the core again after
// a save block is loaded: the chip split by the block goes on as the
// unbroken one (one handler run), for the IRQ from the CPU and the NMI.
TEST(Sa1, SplitByTheSaveBlockAfterAHandlerGoesOnAsTheUnbrokenRun) {
  const struct {
    const char *name;
    uint8_t raise;  // $2200 bits
    int counter;    // I-RAM byte the handler counts in
  } cases[] = {{"IRQ from the CPU", 0x80, 0}, {"NMI", 0x10, 1}};
  for (const auto &k : cases) {
    SCOPED_TRACE(k.name);
    Chip c;
    start_counting_handlers(c);
    sa1_snes_register_write(c.sa, 0x2200, k.raise);
    c.run(20000);
    ASSERT_EQ(c.sa->iram[k.counter], 1);
    std::vector<uint8_t> saved(kSa1SaveBlockSize);
    StateStream w = state_stream_mem_writer(saved.data(), saved.size());
    sa1_serialize(c.sa, &w);
    ASSERT_FALSE(w.failed);
    Chip d;
    d.rom = c.rom;
    StateStream r = state_stream_mem_reader(saved.data(), saved.size());
    sa1_serialize(d.sa, &r);
    ASSERT_FALSE(r.failed);
    c.run(20000);
    d.run(20000);
    EXPECT_EQ(d.sa->iram[k.counter], 1) << "the handler ran again after the load";
    std::vector<uint8_t> a(kSa1SaveBlockSize), b(kSa1SaveBlockSize);
    StateStream wa = state_stream_mem_writer(a.data(), a.size()), wb = state_stream_mem_writer(b.data(), b.size());
    sa1_serialize(c.sa, &wa);
    sa1_serialize(d.sa, &wb);
    EXPECT_TRUE(a == b) << "the two chips' blocks differ";
    // A block of version 10 and older does not tell: the source is handed
    // over once more.
    Chip e;
    e.rom = c.rom;
    StateStream old = state_stream_mem_reader(saved.data(), kSa1SaveBlockSizeOld);
    sa1_serialize(e.sa, &old, true);
    ASSERT_FALSE(old.failed);
    EXPECT_EQ(old.position, kSa1SaveBlockSizeOld);
    e.run(20000);
    EXPECT_EQ(e.sa->iram[k.counter], 2);
  }
}

// Clearing the source withdraws a request the core has not taken yet.
TEST(Sa1, ClearingTheSourceWithdrawsTheRequest) {
  Chip c;
  c.code(0, {0x78, 0x80, 0xFE});             // SEI; BRA *
  c.code(0x1000, {0xEE, 0x00, 0x30, 0x40});  // INC $3000; RTI
  sa1_snes_register_write(c.sa, 0x2207, kHandler & 0xFF);
  sa1_snes_register_write(c.sa, 0x2208, kHandler >> 8);
  c.release();
  c.sa1w(0x220A, 0xC0);
  c.run(200);
  sa1_snes_register_write(c.sa, 0x2200, 0x80);
  c.run(200);
  EXPECT_EQ(c.sa->core->irq_pending, 1);
  c.sa1w(0x220B, 0x80);
  EXPECT_EQ(c.sa->core->irq_pending, 0);
  c.sa->core->flag_i = 0;
  c.run(5000);
  EXPECT_EQ(c.sa->iram[0], 0);
  // Another source still raised keeps the request.
  sa1_snes_register_write(c.sa, 0x2200, 0x80);
  c.sa->regs.cfr_timer = 1;
  c.sa->core->flag_i = 1;
  c.run(200);
  c.sa1w(0x220B, 0x80);
  EXPECT_EQ(c.sa->core->irq_pending, 1);
}

TEST(Sa1, MessagesAndIrqToTheCpu) {
  Chip c;
  EXPECT_FALSE(sa1_irq_pending(c.sa));
  c.sa1w(0x2209, 0x85);
  EXPECT_EQ(sa1_read(c.sa, 0x00, 0x2300, 0), 0x85);
  EXPECT_FALSE(sa1_irq_pending(c.sa)) << "SIE bit 7 still clear";
  sa1_snes_register_write(c.sa, 0x2201, 0x80);
  EXPECT_TRUE(sa1_irq_pending(c.sa));
  sa1_snes_register_write(c.sa, 0x2202, 0x80);
  EXPECT_FALSE(sa1_irq_pending(c.sa));
  sa1_snes_register_write(c.sa, 0x2200, 0x2B);
  EXPECT_EQ(c.sa1r(0x2301) & 0x0F, 0x0B);
  EXPECT_EQ(c.sa1r(0x2380), 0xFF);
  EXPECT_EQ(sa1_read(c.sa, 0x00, 0x2301, 0x42), 0x42);
}

TEST(Sa1, NormalDmaOfACountOfZeroMoves65536Bytes) {
  Chip c(0x10000, 0x20000);
  for (int k = 0; k < 0x800; k++) c.sa->iram[k] = (uint8_t)(k * 7 + 1);
  c.sa1w(0x2227, 0x80);
  c.sa1w(0x2230, 0x86);  // DMA on, I-RAM to BW-RAM
  c.sa1w(0x2232, 0x00);
  c.sa1w(0x2233, 0x00);
  c.sa1w(0x2234, 0x00);
  c.sa1w(0x2238, 0);
  c.sa1w(0x2239, 0);
  c.sa1w(0x2235, 0x00);
  c.sa1w(0x2236, 0x00);
  EXPECT_EQ(c.sa->regs.cfr_dma, 0) << "BW-RAM as destination starts on the third byte";
  c.sa1w(0x2237, 0x00);
  for (uint32_t k = 0; k < 0x10000; k += 0x7FF) ASSERT_EQ(c.bwram[k], (uint8_t)((k & 0x7FF) * 7 + 1)) << k;
  EXPECT_EQ(c.bwram[0xFFFF], (uint8_t)(0x7FF * 7 + 1));
  EXPECT_EQ(c.bwram[0x10000], 0);
  EXPECT_EQ(c.sa->regs.dda, 0x10000u);
  EXPECT_EQ(c.sa->regs.sda, 0x10000u);
  EXPECT_EQ(c.sa->regs.dtc, 0);
  EXPECT_EQ(c.sa->regs.cfr_dma, 1);
  EXPECT_EQ(c.sa->wait_cycles, 2u * 65536);
  // ROM to I-RAM: one cycle a byte, starts on the second DDA byte.
  c.sa->wait_cycles = 0;
  for (int k = 0; k < 4; k++) c.rom[0x20 + k] = (uint8_t)(0xA0 + k);
  c.sa1w(0x2230, 0x80);
  c.sa1w(0x2232, 0x20);
  c.sa1w(0x2233, 0x80);
  c.sa1w(0x2234, 0x00);
  c.sa1w(0x2238, 4);
  c.sa1w(0x2235, 0x10);
  c.sa1w(0x2236, 0x01);
  EXPECT_EQ(c.sa->iram[0x110], 0xA0);
  EXPECT_EQ(c.sa->iram[0x113], 0xA3);
  EXPECT_EQ(c.sa->wait_cycles, 4u);
}

namespace {

// Character conversion 1 of one tile at depth d from a bitmap already in
// BW-RAM at 0; gives the converted bytes as the CPU's DMA reads them.
std::vector<uint8_t> convert1(Chip &c, uint8_t depth, uint8_t width, uint32_t tile_index) {
  c.sa1w(0x2230, 0xB0);  // DMA on, character conversion type 1
  c.sa1w(0x2231, (uint8_t)(depth | (width << 2)));
  c.sa1w(0x2232, 0);
  c.sa1w(0x2233, 0);
  c.sa1w(0x2234, 0);
  c.sa1w(0x2235, 0x00);
  c.sa1w(0x2236, 0x02);  // I-RAM $0200
  EXPECT_EQ(c.sa->conv1_active, 1);
  EXPECT_EQ(c.sa->regs.sfr_char_irq, 1);
  const uint32_t tile = 1u << (6 - depth);
  std::vector<uint8_t> out;
  for (uint32_t k = 0; k < tile; k++) out.push_back(sa1_read(c.sa, 0x40, (uint16_t)(tile_index * tile + k), 0));
  sa1_snes_register_write(c.sa, 0x2231, 0x80);
  EXPECT_EQ(c.sa->conv1_active, 0);
  return out;
}

}  // namespace

TEST(Sa1, CharacterConversion1) {
  {  // 2 bpp, one character wide: pixels 0 1 2 3 3 2 1 0 on the first row
    Chip c(0x10000, 0x20000);
    c.bwram[0] = 0xE4;
    c.bwram[1] = 0x1B;
    std::vector<uint8_t> t = convert1(c, 2, 0, 0);
    ASSERT_EQ(t.size(), 16u);
    EXPECT_EQ(t[0], 0x5A);
    EXPECT_EQ(t[1], 0x3C);
    for (int k = 2; k < 16; k++) EXPECT_EQ(t[k], 0) << k;
  }
  {  // 2 bpp, two characters wide: the second tile starts 2 bytes in
    Chip c(0x10000, 0x20000);
    c.bwram[2] = 0xE4;
    c.bwram[3] = 0x1B;
    c.bwram[4 * 7 + 2] = 0xFF;  // its last row
    std::vector<uint8_t> t = convert1(c, 2, 1, 1);
    EXPECT_EQ(t[0], 0x5A);
    EXPECT_EQ(t[1], 0x3C);
    EXPECT_EQ(t[14], 0xF0);
    EXPECT_EQ(t[15], 0xF0);
  }
  {  // 4 bpp: pixels 1 2 4 8 15 0 0 0
    Chip c(0x10000, 0x20000);
    const uint8_t row[4] = {0x21, 0x84, 0x0F, 0x00};
    memcpy(&c.bwram[4], row, 4);  // second row (W = 4)
    std::vector<uint8_t> t = convert1(c, 1, 0, 0);
    ASSERT_EQ(t.size(), 32u);
    EXPECT_EQ(t[2], 0x88);
    EXPECT_EQ(t[3], 0x48);
    EXPECT_EQ(t[18], 0x28);
    EXPECT_EQ(t[19], 0x18);
    EXPECT_EQ(t[0] | t[1] | t[16] | t[17], 0);
  }
  {  // 8 bpp: pixel p is 1 << p
    Chip c(0x10000, 0x20000);
    for (int p = 0; p < 8; p++) c.bwram[p] = (uint8_t)(1 << p);
    std::vector<uint8_t> t = convert1(c, 0, 0, 0);
    ASSERT_EQ(t.size(), 64u);
    for (int k = 0; k < 8; k++) EXPECT_EQ(t[(k >> 1) * 16 + (k & 1)], 0x80 >> k) << k;
  }
}

TEST(Sa1, CharacterConversion2) {
  struct Case {
    uint8_t depth;
    uint32_t row8_offset;  // where row 8 starts: the second tile
  } cases[] = {{2, 16}, {1, 32}, {0, 64}};
  for (const Case &k : cases) {
    SCOPED_TRACE(testing::Message() << "depth " << (int)k.depth);
    Chip c;
    c.sa1w(0x2230, 0xA0);  // DMA on, character conversion type 2
    c.sa1w(0x2231, k.depth);
    c.sa1w(0x2235, 0x13);  // aligned down to the tile pair
    c.sa1w(0x2236, 0x01);
    const unsigned planes = 2u << (2 - k.depth);
    const uint32_t base = 0x100;
    // Row 0 from BRF 0-7: pixel p is 1 << p (masked to the depth).
    for (int p = 0; p < 8; p++) c.sa1w((uint16_t)(0x2240 + p), (uint8_t)(1 << p));
    for (unsigned pl = 0; pl < planes; pl++)
      EXPECT_EQ(c.sa->iram[base + (pl & 1) + (pl & 6) * 8], 0x80 >> pl) << "plane " << pl;
    // Row 1 from BRF 8-15, then rows 2-7 and row 8 into the second tile.
    for (int r = 1; r < 9; r++) {
      const uint16_t first = (r & 1) ? 0x2248 : 0x2240;
      for (int p = 0; p < 8; p++) c.sa1w((uint16_t)(first + p), (uint8_t)(p < r ? 1 : 0));
    }
    EXPECT_EQ(c.sa->iram[base + 2], 0x80);  // row 1: pixel 0 only
    EXPECT_EQ(c.sa->iram[base + 14], 0xFE);  // row 7
    EXPECT_EQ(c.sa->iram[base + k.row8_offset], 0xFF);  // row 8
    EXPECT_EQ(c.sa->conv2_row, 9);
    c.sa1w(0x2230, 0x00);
    EXPECT_EQ(c.sa->conv2_row, 0);
  }
}

TEST(Sa1, BitmapView) {
  Chip c(0x10000, 0x20000);
  c.sa1w(0x2227, 0x80);
  // 4 bits per pixel: pixel 3 is the high nibble of byte 1.
  sa1_cpu_write(c.sa, 0x600003, 0xA);
  sa1_cpu_write(c.sa, 0x600002, 0x5);
  EXPECT_EQ(c.bwram[1], 0xA5);
  EXPECT_EQ(c.sa1r(0x600003), 0xA);
  // 2 bits per pixel: pixel 6 is bits 4-5 of byte 1.
  c.sa1w(0x223F, 0x80);
  sa1_cpu_write(c.sa, 0x600006, 0x3);
  EXPECT_EQ(c.bwram[1], 0xB5);
  EXPECT_EQ(c.sa1r(0x600006), 3);
  EXPECT_EQ(c.sa1r(0x600007), 2);
  // Through the $6000 window with BMAP bit 7.
  c.sa1w(0x2225, 0x81);  // pixel block $2000
  sa1_cpu_write(c.sa, 0x006001, 0x1);
  EXPECT_EQ(c.bwram[0x800], 0x04);
  // Write protection is tested on the byte address.
  c.sa1w(0x2227, 0x00);
  sa1_snes_register_write(c.sa, 0x2228, 0x00);
  sa1_cpu_write(c.sa, 0x600000, 0x3);
  EXPECT_EQ(c.bwram[0] & 3, 0);
  sa1_cpu_write(c.sa, 0x600400, 0x3);
  EXPECT_EQ(c.bwram[0x100] & 3, 3);
  // Without BW-RAM: the open-bus byte's bits.
  Chip none(0x10000, 0);
  none.sa->open_bus = 0xC0;
  EXPECT_EQ(sa1_bitmap_read(none.sa, 1), 0xC);
}

TEST(Sa1, VariableLengthBitReader) {
  Chip c;
  const uint8_t data[4] = {0x12, 0x34, 0x56, 0x78};
  memcpy(&c.rom[0x100], data, 4);
  c.sa1w(0x2258, 0x04);  // fixed mode, 4 bits (the write itself moves on)
  c.sa1w(0x2259, 0x00);
  c.sa1w(0x225A, 0x81);
  c.sa1w(0x225B, 0x00);  // VDA $008100, offset 0
  EXPECT_EQ(c.sa1r(0x230C), 0x12);
  EXPECT_EQ(c.sa1r(0x230D), 0x34);
  EXPECT_EQ(c.sa1r(0x230D), 0x34) << "fixed mode: reads do not move on";
  c.sa1w(0x2258, 0x04);
  EXPECT_EQ(c.sa1r(0x230C), 0x41);
  EXPECT_EQ(c.sa1r(0x230D), 0x63);
  // Auto mode, 12 bits: each $230D read moves on.
  c.sa1w(0x2258, 0x8C);
  EXPECT_EQ(c.sa1r(0x230D), 0x63);
  EXPECT_EQ(c.sa->regs.vda, 0x008102u);
  EXPECT_EQ(c.sa->regs.vbd_offset, 0);
  EXPECT_EQ(c.sa1r(0x230C), 0x56);
  EXPECT_EQ(c.sa1r(0x230C), 0x56) << "$230C never moves on";
  // 0 means 16 bits.
  c.sa1w(0x2258, 0x80);
  c.sa1r(0x230D);
  EXPECT_EQ(c.sa->regs.vda, 0x008104u);
  // Reads I-RAM and BW-RAM through the CPU's map as well.
  c.sa->iram[0x10] = 0x9A;
  c.sa1w(0x2259, 0x10);
  c.sa1w(0x225A, 0x30);
  c.sa1w(0x225B, 0x00);
  EXPECT_EQ(c.sa1r(0x230C), 0x9A);
}

TEST(Sa1, SaveBlockRoundTripsAtItsExactSize) {
  Chip c;
  c.code(0, {0xEE, 0x00, 0x30, 0x80, 0xFB});
  c.release();
  c.sa1w(0x2250, 0x00);
  arith(c, 0, 1234, 567);
  c.sa1w(0x2212, 0x55);
  c.sa1w(0x2210, 0x01);
  c.run(12345);
  StateStream measure = state_stream_mem_writer(nullptr, 0);
  sa1_serialize(c.sa, &measure);
  ASSERT_EQ(measure.position, kSa1SaveBlockSize);
  std::vector<uint8_t> a(kSa1SaveBlockSize), b(kSa1SaveBlockSize);
  StateStream w = state_stream_mem_writer(a.data(), a.size());
  sa1_serialize(c.sa, &w);
  ASSERT_FALSE(w.failed);
  EXPECT_EQ(w.position, kSa1SaveBlockSize);
  // Register block right after the 28-byte core: MR at its offset 96.
  uint32_t product;
  memcpy(&product, &a[28 + 96], 4);
  EXPECT_EQ(product, 1234u * 567u);
  EXPECT_EQ(a[28 + 128 + 0], c.sa->iram[0]);

  Chip d;
  d.rom = c.rom;
  StateStream r = state_stream_mem_reader(a.data(), a.size());
  sa1_serialize(d.sa, &r);
  ASSERT_FALSE(r.failed);
  EXPECT_EQ(r.position, kSa1SaveBlockSize);
  StateStream w2 = state_stream_mem_writer(b.data(), b.size());
  sa1_serialize(d.sa, &w2);
  EXPECT_EQ(a, b);
  EXPECT_EQ(d.sa->clock, c.sa->clock);
  // Both continue alike.
  c.run(5000);
  d.run(5000);
  EXPECT_EQ(c.sa->steps, d.sa->steps);
  EXPECT_EQ(c.sa->iram[0], d.sa->iram[0]);
  EXPECT_EQ(c.sa->h_counter, d.sa->h_counter);

  // Loaded into a console whose clock is elsewhere: re-based to it.
  Chip e;
  uint64_t console = 21477272ull * 600;
  sa1_set_clock_source(e.sa, &console);
  StateStream r2 = state_stream_mem_reader(a.data(), a.size());
  sa1_serialize(e.sa, &r2);
  EXPECT_EQ(e.sa->clock, console);
  // A short read leaves the stream failed.
  Chip f;
  StateStream r3 = state_stream_mem_reader(a.data(), 100);
  sa1_serialize(f.sa, &r3);
  EXPECT_TRUE(r3.failed);
}
