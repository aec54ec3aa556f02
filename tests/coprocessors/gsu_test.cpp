// SuperFX unit cases: small programs assembled by hand into a bare chip's
// ROM, run through the register window as the SNES starts them.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "coprocessors/gsu.h"
#include "coprocessors/gsu_internal.h"
#include "base/state_stream.h"

namespace {

struct Chip {
  std::vector<uint8_t> rom = std::vector<uint8_t>(0x10000, 0x01);
  std::vector<uint8_t> ram = std::vector<uint8_t>(0x10000, 0);
  Gsu *g = nullptr;
  uint64_t now = 0;
  Chip() { g = gsu_create(rom.data(), (uint32_t)rom.size(), ram.data(), (uint32_t)ram.size()); }
  ~Chip() { gsu_destroy(g); }
  void load(std::initializer_list<uint8_t> code, uint16_t at = 0) {
    uint16_t a = at;
    for (uint8_t b : code) rom[a++] = b;
  }
  void go(uint16_t pc = 0) {
    gsu_write(g, 0x3034, 0x00);
    gsu_write(g, 0x301E, (uint8_t)pc);
    gsu_write(g, 0x301F, (uint8_t)(pc >> 8));
  }
  // Runs until the chip stops (or the limit passes); true when it stopped.
  bool run(uint64_t limit = 1000000) {
    for (uint64_t t = 0; t < limit && (g->sfr & kGsuSfrG); t += 100) {
      now += 100;
      gsu_run_until(g, now);
    }
    return !(g->sfr & kGsuSfrG);
  }
};

TEST(Gsu, CreateAndResetState) {
  Chip c;
  EXPECT_EQ(c.g->vcr, 4);
  EXPECT_EQ(c.g->pipeline, 0x01);
  EXPECT_EQ(c.g->primary.offset, 0xFFFF);
  EXPECT_EQ(c.g->secondary.offset, 0xFFFF);
  EXPECT_EQ(c.g->pc24, kGsuPcNone);
  EXPECT_EQ(gsu_read(c.g, 0x303B), 4);
  c.g->r[3] = 9;
  c.g->sfr = 0xFFFF;
  c.g->steps = c.g->batched_steps = 5;
  c.g->batch_off = 1;
  gsu_reset(c.g);
  EXPECT_EQ(c.g->r[3], 0);
  EXPECT_EQ(c.g->sfr, 0);
  EXPECT_EQ(c.g->steps, 0u);
  EXPECT_EQ(c.g->batched_steps, 0u);
  EXPECT_EQ(c.g->batch_off, 1) << "the machine's switch outlives a reset";
  EXPECT_EQ(c.g->rom_mask, 0xFFFFu);
}

TEST(Gsu, StopRaisesIrqAndTheStatusHighByteReadsClearIt) {
  Chip c;
  c.load({0x00, 0x01});  // STOP
  c.go();
  ASSERT_TRUE(c.run());
  EXPECT_EQ(c.g->irq_pending, 1);
  EXPECT_EQ(c.g->pc24, kGsuPcNone);
  EXPECT_EQ(gsu_read(c.g, 0x3031) & 0x80, 0x80);
  EXPECT_EQ(c.g->irq_pending, 0);
  EXPECT_EQ(gsu_read(c.g, 0x3031) & 0x80, 0);
  // With the IRQ masked in CFGR no IRQ is raised.
  gsu_write(c.g, 0x3037, 0x80);
  c.go();
  ASSERT_TRUE(c.run());
  EXPECT_EQ(c.g->irq_pending, 0);
  EXPECT_EQ(gsu_read(c.g, 0x3031) & 0x80, 0);
}

TEST(Gsu, ClearingGoThroughTheStatusRegisterStopsTheChipAndEmptiesTheCache) {
  Chip c;
  c.load({0x05, 0xFE, 0x01});  // BRA to itself, for ever
  c.go();
  c.now += 2000;
  gsu_run_until(c.g, c.now);
  ASSERT_TRUE(c.g->sfr & kGsuSfrG);
  c.g->cbr = 0x0010;
  c.g->cache_valid[0] = 1;
  // A write that keeps G changes nothing else.
  gsu_write(c.g, 0x3030, (uint8_t)c.g->sfr);
  EXPECT_EQ(c.g->cbr, 0x0010);
  EXPECT_EQ(c.g->cache_valid[0], 1);
  gsu_write(c.g, 0x3030, 0x00);
  EXPECT_FALSE(c.g->sfr & kGsuSfrG);
  EXPECT_EQ(c.g->cbr, 0);
  for (int i = 0; i < 32; i++) EXPECT_EQ(c.g->cache_valid[i], 0);
  EXPECT_EQ(gsu_read(c.g, 0x303E), 0);
}

TEST(Gsu, BranchesTakeTheDisplacementAfterItAndRunTheDelaySlot) {
  Chip c;
  // 0: BRA +2 (to 4); 2: INC R0 (delay slot); 3: INC R1 (skipped); 4: INC R2;
  // 5: IBT R3,#3; 7: DEC R3; 8: BNE -3 (to 7); 10: NOP; 11: STOP.
  c.load({0x05, 0x02, 0xD0, 0xD1, 0xD2, 0xA3, 0x03, 0xE3, 0x08, 0xFD, 0x01, 0x00, 0x01});
  c.go();
  ASSERT_TRUE(c.run());
  EXPECT_EQ(c.g->r[0], 1);
  EXPECT_EQ(c.g->r[1], 0);
  EXPECT_EQ(c.g->r[2], 1);
  EXPECT_EQ(c.g->r[3], 0);
}

TEST(Gsu, BranchNotTakenConsumesItsDisplacementAndKeepsTheAltPrefix) {
  Chip c;
  c.g->r[1] = 5;
  // ALT2; BEQ (Z clear: not taken) $7F; ADD #1 under ALT2 (ADD R1 without).
  c.load({0x3E, 0x09, 0x7F, 0x51, 0x00, 0x01});
  c.go();
  ASSERT_TRUE(c.run());
  EXPECT_EQ(c.g->r[0], 1);
}

struct FlagCase {
  const char *name;
  std::vector<uint8_t> code;
  uint16_t r0;
  uint16_t flags;  // Z, CY, S, OV as in SFR
};

TEST(Gsu, ArithmeticAndShiftEdgeCases) {
  const uint16_t Z = kGsuSfrZ, CY = kGsuSfrCy, S = kGsuSfrS, OV = kGsuSfrOv;
  const FlagCase cases[] = {
      {"DIV2 of $FFFF", {0xF0, 0xFF, 0xFF, 0x3D, 0x96}, 0x0000, Z | CY},
      {"ASR of $FFFF", {0xF0, 0xFF, 0xFF, 0x96}, 0xFFFF, S | CY},
      {"DIV2 of $FFFE", {0xF0, 0xFE, 0xFF, 0x3D, 0x96}, 0xFFFF, S},
      {"MERGE $4000/$0000", {0xF7, 0x00, 0x40, 0xF8, 0x00, 0x00, 0x70}, 0x4000, OV | CY | Z},
      {"MERGE $0000/$0000", {0xF7, 0x00, 0x00, 0xF8, 0x00, 0x00, 0x70}, 0x0000, 0},
      {"MERGE $8000/$8000", {0xF7, 0x00, 0x80, 0xF8, 0x00, 0x80, 0x70}, 0x8080, OV | CY | Z | S},
      {"ADD overflow", {0xF0, 0xFF, 0x7F, 0x3E, 0x51}, 0x8000, S | OV},
      {"ADD carry out", {0xF0, 0xFF, 0xFF, 0x3E, 0x51}, 0x0000, Z | CY},
      {"SUB borrow", {0xF0, 0x00, 0x00, 0x3E, 0x61}, 0xFFFF, S},
      {"SUB no borrow", {0xF0, 0x05, 0x00, 0x3E, 0x61}, 0x0004, CY},
      {"SUB overflow", {0xF0, 0x00, 0x80, 0x3E, 0x61}, 0x7FFF, CY | OV},
      {"LSR", {0xF0, 0x01, 0x80, 0x03}, 0x4000, CY},
      {"ROR with carry clear", {0xF0, 0x01, 0x00, 0x97}, 0x0000, Z | CY},
      {"LOB sign from bit 7", {0xF0, 0x80, 0x12, 0x9E}, 0x0080, S},
      {"HIB sign from bit 7", {0xF0, 0x12, 0x80, 0xC0}, 0x0080, S},
      {"SEX", {0xF0, 0x80, 0x12, 0x95}, 0xFF80, S},
      {"MULT signed", {0xF0, 0xFE, 0x00, 0x3E, 0x83}, 0xFFFA, S},
      {"UMULT", {0xF0, 0xFE, 0x00, 0x3F, 0x83}, 0x02FA, 0},
  };
  for (const FlagCase &fc : cases) {
    SCOPED_TRACE(fc.name);
    Chip c;
    std::vector<uint8_t> code = fc.code;
    code.push_back(0x00);
    code.push_back(0x01);
    for (size_t i = 0; i < code.size(); i++) c.rom[i] = code[i];
    c.go();
    ASSERT_TRUE(c.run());
    EXPECT_EQ(c.g->r[0], fc.r0);
    EXPECT_EQ(c.g->sfr & (Z | CY | S | OV), fc.flags);
  }
}

TEST(Gsu, PlotTransparencyAndThePixelCaches) {
  Chip c;
  // 4-colour mode, screen base 0. COLOR $10: low nibble 0, nothing drawn.
  c.load({0xF0, 0x10, 0x00, 0x4E, 0x4C, 0x00, 0x01});
  c.go();
  ASSERT_TRUE(c.run());
  EXPECT_EQ(c.g->r[1], 1);
  EXPECT_EQ(c.g->primary.mask, 0);
  // With POR bit 0 the same colour is drawn (as colour 0).
  Chip d;
  d.load({0xF0, 0x01, 0x00, 0x3D, 0x4E, 0xF0, 0x10, 0x00, 0x4E, 0x4C, 0x00, 0x01});
  d.go();
  ASSERT_TRUE(d.run());
  EXPECT_EQ(d.g->r[1], 1);
  EXPECT_EQ(d.g->primary.mask, 0x80);
}

TEST(Gsu, EighthPlotMovesTheRowToTheSecondaryAndRpixFlushesIt) {
  Chip c;
  // COLOR 1; eight PLOTs along row 0; STOP.
  c.load({0xF0, 0x01, 0x00, 0x4E, 0x4C, 0x4C, 0x4C, 0x4C, 0x4C, 0x4C, 0x4C, 0x4C, 0x00, 0x01});
  c.go();
  ASSERT_TRUE(c.run());
  EXPECT_EQ(c.g->r[1], 8);
  EXPECT_EQ(c.g->primary.mask, 0);
  EXPECT_EQ(c.g->secondary.mask, 0xFF);
  EXPECT_EQ(c.ram[0], 0x00) << "the row stays in the cache";
  // RPIX at (0,0): flushes both caches, then reads colour 1 back.
  c.load({0xF1, 0x00, 0x00, 0x3D, 0x4C, 0x00, 0x01}, 0x100);
  c.go(0x100);
  ASSERT_TRUE(c.run());
  EXPECT_EQ(c.ram[0], 0xFF);
  EXPECT_EQ(c.ram[1], 0x00);
  EXPECT_EQ(c.g->secondary.mask, 0);
  EXPECT_EQ(c.g->r[0], 1);
}

TEST(Gsu, PlotAddressesForHeightsAndObjMode) {
  Chip c;
  c.g->scbr = 2;
  c.g->scmr = 0x01;  // 16 colours, 128 rows
  EXPECT_EQ(gsu_plot_address(c.g, 8, 9), 0x700000u + 2048 + (1 + 16) * 32 + 2);
  c.g->scmr = 0x01 | 0x04;  // 160 rows
  EXPECT_EQ(gsu_plot_address(c.g, 8, 0), 0x700000u + 2048 + 20 * 32);
  c.g->scmr = 0x03 | 0x20;  // 256 colours, 192 rows
  EXPECT_EQ(gsu_plot_address(c.g, 8, 0), 0x700000u + 2048 + 24 * 64);
  c.g->scmr = 0x00;
  c.g->por = 0x10;  // OBJ mode
  EXPECT_EQ(gsu_plot_address(c.g, 0x88, 0x80), 0x700000u + 2048 + (0x200 + 0x100 + 1) * 16);
}

TEST(Gsu, RomAndRamBuffersMakeTheirReadersWait) {
  Chip c;
  c.rom[0x4567] = 0x5A;
  // IWT R14,#$4567; GETB; STOP.
  c.load({0xFE, 0x67, 0x45, 0xEF, 0x00, 0x01});
  c.go();
  ASSERT_TRUE(c.run());
  EXPECT_EQ(c.g->r[0], 0x5A);
  EXPECT_FALSE(c.g->sfr & kGsuSfrR);
  // A store followed by a load of the same byte reads the stored value.
  Chip d;
  // IWT R1,#$0200; IBT R0,#$33; STB (R1); LDB (R1) into R2 via TO; STOP.
  d.load({0xF1, 0x00, 0x02, 0xA0, 0x33, 0x3D, 0x31, 0x12, 0x3D, 0x41, 0x00, 0x01});
  d.go();
  ASSERT_TRUE(d.run());
  EXPECT_EQ(d.g->r[2], 0x33);
  EXPECT_EQ(d.ram[0x200], 0x33);
  // From the SNES side: writing R14 starts a load that the clock completes.
  Chip e;
  e.rom[0x0042] = 0x77;
  gsu_write(e.g, 0x301C, 0x42);
  gsu_write(e.g, 0x301D, 0x00);
  EXPECT_TRUE(e.g->sfr & kGsuSfrR);
  EXPECT_EQ(e.g->rom_countdown, 6u);
  gsu_run_until(e.g, 12);
  EXPECT_FALSE(e.g->sfr & kGsuSfrR);
  EXPECT_EQ(e.g->rom_byte, 0x77);
}

TEST(Gsu, SnesSideRamAndRomWhileRunning) {
  Chip c;
  c.ram[5] = 0x44;
  c.rom[0x1234] = 0x99;
  EXPECT_EQ(gsu_ram_read(c.g, 5, 0xEE), 0x44);
  EXPECT_EQ(gsu_rom_read(c.g, 0x1234), 0x99);
  c.load({0x05, 0xFE, 0x01});
  c.go();
  c.g->scmr = 0x18;  // RON and RAN
  EXPECT_EQ(gsu_ram_read(c.g, 5, 0xEE), 0xEE);
  EXPECT_EQ(gsu_rom_read(c.g, 0x123A), 0x08);
  EXPECT_EQ(gsu_rom_read(c.g, 0x1235), 0x01);
  gsu_ram_write(c.g, 6, 0x12);
  EXPECT_EQ(c.ram[6], 0x12);
}

TEST(Gsu, ClockTargetsBelowTheStampRunNothing) {
  Chip c;
  gsu_run_until(c.g, 1000);
  EXPECT_EQ(c.g->stamp, 1000u);
  EXPECT_LT(c.g->budget, 6);
  c.g->budget = 4;
  gsu_run_until(c.g, 500);
  EXPECT_EQ(c.g->stamp, 1000u) << "an earlier target never winds the clock back";
  EXPECT_EQ(c.g->budget, 4);
  gsu_run_until(c.g, 1000);
  EXPECT_EQ(c.g->budget, 4) << "the span up to 1000 is not granted twice";
  // Reset re-bases the stamp to the clock the chip follows.
  uint64_t clock = 123456789;
  c.g->clock_source = &clock;
  gsu_reset(c.g);
  EXPECT_EQ(c.g->stamp, clock);
  EXPECT_EQ(c.g->budget, 0);
  gsu_run_until(c.g, clock + 60);
  EXPECT_EQ(c.g->budget, 0) << "only the 60 cycles since the reset were granted";
}

// The clock of a stopped chip against idle steps taken one at a time (6
// master cycles each, at most kGsuStepGuard of them per clock target), with
// and without a ROM or RAM buffer still counting down.
TEST(Gsu, StoppedChipSpendsTheSameAsItsIdleStepsOneByOne) {
  struct Case {
    int64_t budget;
    uint64_t span;
    uint32_t rom_countdown, ram_countdown;
  } const cases[] = {
      {0, 0, 0, 0},     {0, 5, 0, 0},      {0, 6, 0, 0},       {5, 1, 0, 0},        {3, 1000, 0, 0},
      {-40, 30, 0, 0},  {-40, 50, 0, 0},   {0, 357368, 0, 0},  {2, 6 * (uint64_t)kGsuStepGuard + 17, 0, 0},
      {0, 100, 6, 0},   {0, 100, 0, 5},    {1, 4, 6, 0},       {0, 3, 0, 5},        {0, 1000, 5, 6},
      {0, 6 * (uint64_t)kGsuStepGuard + 1000, 6, 0},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(testing::Message() << "budget " << k.budget << " span " << k.span << " buffers "
                                    << k.rom_countdown << "/" << k.ram_countdown);
    Chip fast, slow;
    for (Chip *c : {&fast, &slow}) {
      c->rom[0x4321] = 0x6B;
      c->g->stamp = 1000;
      c->g->budget = k.budget;
      c->g->r[14] = 0x4321;
      c->g->rom_countdown = k.rom_countdown;
      if (k.rom_countdown) c->g->sfr |= kGsuSfrR;
      c->g->ram_countdown = k.ram_countdown;
      c->g->ram_buf_addr = 0x0123;
      c->g->ram_buf_byte = 0x9C;
    }
    gsu_run_until(fast.g, 1000 + k.span);
    slow.g->stamp = 1000 + k.span;
    slow.g->budget += (int64_t)k.span;
    for (uint32_t n = 0; n < kGsuStepGuard && slow.g->budget >= 6; n++) gsu_step(slow.g);
    EXPECT_EQ(fast.g->stamp, slow.g->stamp);
    EXPECT_EQ(fast.g->budget, slow.g->budget);
    EXPECT_EQ(fast.g->rom_countdown, slow.g->rom_countdown);
    EXPECT_EQ(fast.g->ram_countdown, slow.g->ram_countdown);
    EXPECT_EQ(fast.g->rom_byte, slow.g->rom_byte);
    EXPECT_EQ(fast.g->sfr, slow.g->sfr);
    EXPECT_EQ(fast.ram[0x0123], slow.ram[0x0123]);
  }
}

// A pixel row written out with both buffers empty spends the clock and
// leaves RAM as the byte-by-byte path does with a RAM store still waiting
// (elsewhere in RAM) for the whole write.
TEST(Gsu, PlotRowWriteOutWithEmptyBuffersMatchesTheCountingPath) {
  struct Case {
    uint8_t scmr, por, clsr, mask;
    uint8_t x, y;
  } const cases[] = {
      {0x00, 0x00, 0, 0xFF, 0, 0},    {0x00, 0x00, 1, 0x81, 8, 9},      {0x01, 0x00, 0, 0xFF, 24, 17},
      {0x01, 0x00, 1, 0x3C, 200, 100}, {0x01 | 0x04, 0x00, 0, 0x01, 8, 0}, {0x03 | 0x20, 0x00, 1, 0xFF, 248, 191},
      {0x03, 0x00, 0, 0x5A, 64, 7},   {0x01, 0x10, 0, 0xF0, 0x48, 0x30}, {0x03 | 0x24, 0x00, 1, 0x7F, 16, 64},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(testing::Message() << "scmr " << (int)k.scmr << " por " << (int)k.por << " clsr " << (int)k.clsr
                                    << " mask " << (int)k.mask << " at " << (int)k.x << "," << (int)k.y);
    Chip fast, slow;
    for (Chip *c : {&fast, &slow}) {
      for (size_t i = 0; i < c->ram.size(); i++) c->ram[i] = (uint8_t)(i * 7 + (i >> 8));
      c->g->scmr = k.scmr;
      c->g->por = k.por;
      c->g->clsr = k.clsr;
      c->g->scbr = 1;
      c->g->budget = 500;
      c->g->primary.offset = (uint16_t)(((uint32_t)k.y << 5) | (k.x >> 3));
      c->g->primary.mask = k.mask;
      for (int i = 0; i < 8; i++) c->g->primary.pixels[i] = (uint8_t)(0x35 * (i + 1));
    }
    slow.g->ram_countdown = 100000;
    slow.g->ram_buf_addr = 0xFFFE;
    slow.g->ram_buf_byte = 0x11;
    gsu_plot_flush(fast.g, &fast.g->primary);
    gsu_plot_flush(slow.g, &slow.g->primary);
    EXPECT_EQ(fast.g->budget, slow.g->budget);
    EXPECT_EQ(500 - fast.g->budget, (int64_t)(100000 - slow.g->ram_countdown));
    EXPECT_EQ(fast.g->primary.mask, 0);
    EXPECT_EQ(slow.g->primary.mask, 0);
    EXPECT_TRUE(fast.ram == slow.ram);
    EXPECT_NE(fast.g->budget, 500) << "the write-out costs time";
  }
}

// A routine taken over at a PC: the chip goes on where the callback says,
// whether it is run by the clock (by the batched loop or the plain step) or
// one step at a time, and without hooks the program runs as written.
int g_hook_calls;
uint16_t divert_to_0x10(Gsu *, void *) {
  g_hook_calls++;
  return 0x0010;
}

TEST(Gsu, PcHooksDivertTheProgramUnderTheClockAndStepByStep) {
  static const GsuPcHook kHook = {0x000003, divert_to_0x10, nullptr};
  struct Case {
    bool hooked, by_clock, batch_off;
    uint16_t r1, r2;
  } const cases[] = {
      {true, true, false, 5, 0},  {true, true, true, 5, 0},  {true, false, false, 5, 0},
      {false, true, false, 0, 7}, {false, true, true, 0, 7}, {false, false, false, 0, 7},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(testing::Message() << (k.hooked ? "hooked" : "plain") << (k.by_clock ? " by the clock" : " by steps")
                                    << (k.batch_off ? " on the plain step" : ""));
    Chip c;
    // IBT R0,#1; IBT R2,#7; STOP. At $10: IBT R1,#5; STOP.
    c.load({0xA0, 0x01, 0xA2, 0x07, 0x00, 0x01});
    c.load({0xA1, 0x05, 0x00, 0x01}, 0x10);
    if (k.hooked) {
      c.g->hooks = &kHook;
      c.g->hook_count = 1;
    }
    c.g->batch_off = k.batch_off ? 1 : 0;
    g_hook_calls = 0;
    c.go();
    if (k.by_clock) {
      ASSERT_TRUE(c.run());
    } else {
      for (int i = 0; i < 100 && (c.g->sfr & kGsuSfrG); i++) gsu_step(c.g);
      ASSERT_FALSE(c.g->sfr & kGsuSfrG);
    }
    EXPECT_EQ(c.g->r[0], 1);
    EXPECT_EQ(c.g->r[1], k.r1);
    EXPECT_EQ(c.g->r[2], k.r2);
    EXPECT_EQ(g_hook_calls, k.hooked ? 1 : 0);
    // Only a run without hooks on the batched loop is counted as batched.
    EXPECT_EQ(c.g->batched_steps, (k.by_clock && !k.hooked && !k.batch_off) ? c.g->steps : 0u);
  }
}

TEST(Gsu, GoEventsRecordStartStopAndKeepTheLast4096) {
  EXPECT_EQ(gsu_copy_go_events(nullptr, 10), 0);
  GsuGoEvent one[1];
  EXPECT_EQ(gsu_copy_go_events(one, -3), 0);
  Chip c;
  c.load({0x01, 0x01, 0x00, 0x01});
  c.now = 1000;
  gsu_run_until(c.g, c.now);
  const uint32_t before = gsu_go_event_count();
  c.go();
  ASSERT_TRUE(c.run());
  ASSERT_EQ(gsu_go_event_count(), before + 1);
  ASSERT_EQ(gsu_copy_go_events(one, 1), 1);
  EXPECT_EQ(one[0].start_master, 1000u);
  EXPECT_GT(one[0].stop_master, 1000u);
  EXPECT_LE(one[0].stop_master, c.now);
  EXPECT_EQ(one[0].pc24, 0u);
  std::vector<GsuGoEvent> all(5000);
  const uint32_t count = gsu_go_event_count();
  EXPECT_EQ(gsu_copy_go_events(all.data(), 5000), (int)std::min<uint32_t>(count, 4096));
  for (int i = 0x1000; i < 0x3000; i++) c.rom[i] = 0x00;  // STOP everywhere
  for (int i = 0; i < 4100; i++) {
    c.go((uint16_t)(0x1000 + i));
    ASSERT_TRUE(c.run());
  }
  ASSERT_EQ(gsu_copy_go_events(all.data(), 5000), 4096);
  EXPECT_EQ(all[4095].pc24, 0x1000u + 4099u);
  EXPECT_EQ(all[0].pc24, 0x1000u + 4099u - 4095u);
  for (int i = 1; i < 4096; i++) ASSERT_LE(all[i - 1].start_master, all[i].start_master);
}

TEST(Gsu, SaveBlockRoundTripsAtItsSize) {
  Chip c;
  c.load({0xF3, 0x34, 0x12, 0x05, 0xFE, 0x01});
  c.go();
  c.now += 3000;
  gsu_run_until(c.g, c.now);
  c.g->colr = 0x5C;
  c.g->primary.offset = 0x123;
  c.g->primary.pixels[3] = 7;
  StateStream measure = state_stream_mem_writer(nullptr, 0);
  gsu_serialize(c.g, &measure);
  EXPECT_EQ(measure.position, kGsuStateSize);
  std::vector<uint8_t> block(kGsuStateSize);
  StateStream w = state_stream_mem_writer(block.data(), block.size());
  gsu_serialize(c.g, &w);
  ASSERT_EQ(w.position, kGsuStateSize);
  Chip d;
  StateStream r = state_stream_mem_reader(block.data(), block.size());
  gsu_serialize(d.g, &r);
  ASSERT_FALSE(r.failed);
  EXPECT_EQ(r.position, kGsuStateSize);
  EXPECT_EQ(d.g->r[3], 0x1234);
  EXPECT_EQ(d.g->colr, 0x5C);
  EXPECT_EQ(d.g->primary.offset, 0x123);
  EXPECT_EQ(d.g->primary.pixels[3], 7);
  EXPECT_EQ(d.g->stamp, c.g->stamp);
  EXPECT_EQ(memcmp(d.g->cache, c.g->cache, 512), 0);
  EXPECT_EQ(d.g->pc24, (uint32_t)(uint16_t)(d.g->r[15] - 1));
  std::vector<uint8_t> again(kGsuStateSize);
  StateStream w2 = state_stream_mem_writer(again.data(), again.size());
  gsu_serialize(d.g, &w2);
  EXPECT_EQ(again, block);
  // A load re-bases the stamp to the clock the chip follows.
  uint64_t clock = 99;
  d.g->clock_source = &clock;
  StateStream r2 = state_stream_mem_reader(block.data(), block.size());
  gsu_serialize(d.g, &r2);
  EXPECT_EQ(d.g->stamp, 99u);
}


// ---- the batched loop against the plain step ----
//
// The same programs run on two chips, one by the batched loop
// (gsu_run_steps) and one by the plain step written out on its own
// (gsu_run_steps_reference), cut into runs of odd budgets and step limits:
// after every run both must hold the same save block, RAM (the screen lives
// in it), step count and PC. The programs: rows of PLOTs in every colour
// depth, height, OBJ mode and plot option; plots while both buffers count;
// random bytes; and generated programs that run every opcode under every
// ALT prefix, behind FROM, TO and WITH, with jumps and loops to known
// places, code from ROM banks $00, $01 and $40, from game-pak RAM and from
// the code cache.

std::vector<uint8_t> save_block(Gsu *g) {
  std::vector<uint8_t> block(kGsuStateSize);
  StateStream w = state_stream_mem_writer(block.data(), block.size());
  gsu_serialize(g, &w);
  return block;
}

// The field of the save block at byte `at`.
std::string save_field(size_t at) {
  static const struct {
    size_t from;
    const char *name;
  } kFields[] = {{64, "SFR"},          {66, "PBR"},           {67, "ROMBR"},
                 {68, "RAMBR"},        {70, "CBR"},           {72, "SCBR"},
                 {73, "SCMR"},         {74, "COLR"},          {75, "POR"},
                 {76, "BRAMR"},        {78, "CFGR"},          {79, "CLSR"},
                 {80, "pipeline"},     {82, "RAM address"},   {84, "SREG"},
                 {85, "DREG"},         {88, "ROM buffer"},    {96, "RAM buffer"},
                 {103, "code cache"},  {615, "cache lines"},  {648, "primary pixel cache"},
                 {660, "secondary pixel cache"},              {672, "clock stamp"},
                 {680, "budget"},      {688, "IRQ"}};
  if (at < 64) return "R" + std::to_string(at / 4) + (at % 4 == 2 ? " modified" : "");
  std::string name = "?";
  for (const auto &f : kFields)
    if (at >= f.from) name = f.name;
  return name;
}

// "" when the two chips and their RAM agree, else what differs first.
std::string chip_difference(Gsu *a, Gsu *b, const std::vector<uint8_t> &ram_a, const std::vector<uint8_t> &ram_b) {
  const std::vector<uint8_t> x = save_block(a), y = save_block(b);
  if (x == y && ram_a == ram_b && a->steps == b->steps && a->pc24 == b->pc24) return "";
  for (size_t i = 0; i < x.size(); i++)
    if (x[i] != y[i])
      return "save block byte " + std::to_string(i) + " (" + save_field(i) + "): batched " + std::to_string(x[i]) +
             ", plain " + std::to_string(y[i]);
  for (size_t i = 0; i < ram_a.size(); i++)
    if (ram_a[i] != ram_b[i])
      return "RAM byte " + std::to_string(i) + ": batched " + std::to_string(ram_a[i]) + ", plain " +
             std::to_string(ram_b[i]);
  if (a->steps != b->steps) return "step count";
  if (a->pc24 != b->pc24) return "current PC";
  return "";
}

struct Xorshift {
  uint32_t r;
  explicit Xorshift(uint32_t seed) : r(seed * 2654435761u + 1) {}
  uint32_t next() {
    r ^= r << 13;
    r ^= r >> 17;
    r ^= r << 5;
    return r;
  }
  uint32_t below(uint32_t n) { return next() % n; }
};

// One program and the chip it starts on.
struct Program {
  std::string name;
  std::vector<uint8_t> rom = std::vector<uint8_t>(0x10000, 0x01);
  std::vector<uint8_t> ram;  // empty: no game-pak RAM
  uint8_t scmr = 0, scbr = 0, clsr = 0, cfgr = 0;
  bool set_registers = false;
  uint16_t registers[15] = {};
  uint16_t flags = 0;  // Z, CY, S, OV at the start
  uint32_t seed = 0;
  int max_runs = 3000;
  bool ends_by_stop = true;
  bool plot_loop = false;  // the batched loop runs a tenth of it or more as PLOT loops
};

void start(Gsu *g, const Program &p) {
  g->scmr = p.scmr;
  g->scbr = p.scbr;
  g->clsr = p.clsr;
  g->cfgr = p.cfgr;
  if (p.set_registers)
    for (int i = 0; i < 15; i++) g->r[i] = p.registers[i];
  g->sfr |= p.flags;
  gsu_write(g, 0x301E, 0x00);
  gsu_write(g, 0x301F, 0x00);
  // The pixel caches as a state load can leave them: a part-filled row
  // with stray pixels outside its mask.
  Xorshift r(p.seed ^ 0x2545F491u);
  g->primary.offset = (uint16_t)(r.next() & 0x1FFF);
  g->primary.mask = (uint8_t)(r.next() | 1);
  for (int i = 0; i < 8; i++) g->primary.pixels[i] = (uint8_t)(0x9D * (i + 1) + p.seed);
}

// Runs `p` both ways; `steps` gets the steps run.
void compare_runs(const Program &p, uint64_t *steps) {
  SCOPED_TRACE(testing::Message() << p.name << " " << p.seed);
  std::vector<uint8_t> ram_fast = p.ram, ram_plain = p.ram;
  const uint32_t ram_size = (uint32_t)p.ram.size();
  Gsu *fast = gsu_create(p.rom.data(), (uint32_t)p.rom.size(), ram_size ? ram_fast.data() : nullptr, ram_size);
  Gsu *plain = gsu_create(p.rom.data(), (uint32_t)p.rom.size(), ram_size ? ram_plain.data() : nullptr, ram_size);
  start(fast, p);
  start(plain, p);
  Xorshift r(p.seed ^ 0x9E3779B9u);
  for (int run = 0; run < p.max_runs && (fast->sfr & kGsuSfrG); run++) {
    const int64_t add = 6 + r.below(400);
    const uint32_t max = 1 + r.below(96);
    fast->budget += add;
    plain->budget += add;
    const uint32_t a = gsu_run_steps(fast, max);
    const uint32_t b = gsu_run_steps_reference(plain, max);
    ASSERT_EQ(a, b) << "run " << run;
    const std::string diff = chip_difference(fast, plain, ram_fast, ram_plain);
    ASSERT_EQ(diff, "") << "run " << run << ", after step " << plain->steps;
    ASSERT_EQ(fast->sfr & kGsuSfrG, plain->sfr & kGsuSfrG);
  }
  if (p.ends_by_stop) {
    EXPECT_FALSE(fast->sfr & kGsuSfrG) << "the program ends by STOP";
  }
  EXPECT_EQ(fast->batched_steps, fast->steps) << "every step of the batched side was batched";
  EXPECT_EQ(plain->batched_steps, 0u) << "the plain side took the batched loop";
  EXPECT_EQ(plain->plot_loop_steps, 0u);
  if (p.plot_loop) {
    EXPECT_GE(fast->plot_loop_steps * 10, fast->steps) << "the PLOT loops ran " << fast->plot_loop_steps << " of "
                                                        << fast->steps << " steps";
  }
  EXPECT_GT(fast->steps, 20u);
  *steps = fast->steps;
  gsu_destroy(fast);
  gsu_destroy(plain);
}

// Band: CMODE R0=por, rows of PLOTs by LOOP in a colour that steps through
// 0 (transparent) as the rows go. Each row's loop is PLOT, LOOP, NOP, or
// with `in_delay_slot` LOOP back onto itself with the PLOT in its delay slot.
std::vector<uint8_t> band(uint8_t por, uint8_t colour, uint8_t x, uint8_t y, uint8_t rows, uint16_t count,
                          bool in_delay_slot = false) {
  const uint16_t inner = 0x15;
  std::vector<uint8_t> code = {0xF0, por, 0x00, 0x3D, 0x4E, 0xF0, colour, 0x00, 0x4E, 0xA2, y, 0xA3, rows,
                               0xA1, x, 0xFC, (uint8_t)count, (uint8_t)(count >> 8), 0xFD, (uint8_t)inner,
                               (uint8_t)(inner >> 8), 0x4C, 0x3C, 0x01, 0xD2, 0xD0, 0x4E, 0xE3, 0x08,
                               (uint8_t)(0x0D - 0x1E), 0x01, 0x00, 0x01};
  if (in_delay_slot) std::swap(code[inner], code[inner + 1]);
  return code;
}

// The one-byte instructions that are safe under any prefix state whose Rd
// is not R15: each ends the prefixes.
uint8_t any_consumer(Xorshift &r) {
  static const uint8_t kSingles[] = {0x01, 0x03, 0x04, 0x4C, 0x4D, 0x4E, 0x4F, 0x70, 0x95, 0x96, 0x97, 0x9E, 0xC0};
  static const uint8_t kRanges[][2] = {{0x50, 0x5F}, {0x60, 0x6F}, {0x71, 0x7F}, {0x80, 0x8F},
                                       {0xC1, 0xCF}, {0xD0, 0xDE}, {0xE0, 0xEE}};
  const uint32_t pick = r.below(sizeof kSingles + 7);
  if (pick < sizeof kSingles) return kSingles[pick];
  const auto &range = kRanges[pick - sizeof kSingles];
  return (uint8_t)(range[0] + r.below(range[1] - range[0] + 1));
}

// Writes a program of groups, each starting and ending with the prefixes
// clear, so that a jump to any group's start runs it as written. A group
// runs one opcode under one ALT state, with FROM, TO or WITH before it
// (the destination never R15 unless the group sets where it goes).
class ProgramWriter {
 public:
  explicit ProgramWriter(uint32_t seed) : r_(seed) {}

  // Opcode `op` under ALT state `alt` (0 none, 1 ALT1, 2 ALT2, 3 ALT3).
  void group(uint32_t alt, uint8_t op) {
    groups_.push_back(code_.size());
    const uint32_t n = op & 15;
    if (op >= 0x05 && op <= 0x0F) {  // branches: a displacement to a later group
      registers();
      prefix(alt);
      b(op);
      short_target();
      b(0);
      b(r_.below(2) ? 0x01 : any_consumer(r_));  // the delay slot, under the prefixes
    } else if (op >= 0x10 && op <= 0x1F) {  // TO Rn, or MOVE Rn = Rs after WITH
      if (op != 0x1F && r_.below(2)) {
        prefix(alt);
        b((uint8_t)(0x20 + r_.below(16)));
        b(op);
      } else {
        if (r_.below(2)) b((uint8_t)(0xB0 + r_.below(16)));
        prefix(alt);
        b(op);
        b(op == 0x1F ? 0x01 : any_consumer(r_));
      }
    } else if (op >= 0x20 && op <= 0x2F) {  // WITH Rn
      prefix(alt);
      b(op);
      b(op == 0x2F ? 0x01 : any_consumer(r_));
    } else if (op == 0x3C) {  // LOOP: the group's own LOOP a few times
      iwt(12, (uint16_t)(1 + r_.below(4)));
      iwt(13, (uint16_t)(code_.size() + 3));
      registers();
      prefix(alt);
      b(op);
      b(0x01);
    } else if (op >= 0x3D && op <= 0x3F) {  // ALT1, ALT2, ALT3 on top of the state
      registers();
      prefix(alt);
      b(op);
      b(any_consumer(r_));
    } else if (op >= 0x98 && op <= 0x9D) {  // JMP Rn, LJMP Rn
      if (alt == 0 || alt == 2) {
        b((uint8_t)(0xF0 + n));
        wide_target();
        registers();
        prefix(alt);
        b(op);
        b(0x01);
      } else {
        uint8_t m = (uint8_t)r_.below(15);
        while (m == n || m == 11) m = (uint8_t)r_.below(15);
        static const uint16_t kBanks[] = {0x00, 0x01, 0x40, 0x71};
        uint16_t bank = kBanks[r_.below(4)];
        if (bank == 0x71 && n == 11) bank = 0x40;
        iwt(n, bank);
        if (bank == 0x71) {
          // To the RAM routine, which comes back to the group in R11.
          b(0xFB);
          wide_target();
          iwt(m, 0xFF00);
        } else {
          b((uint8_t)(0xF0 + m));
          wide_target();
        }
        b((uint8_t)(0xB0 + m));
        prefix(alt);
        b(op);
        b(0x01);
      }
    } else if (op >= 0xA0 && op <= 0xAF) {
      if (n == 15 && alt == 0) {
        // IBT R15,#$80 runs the routine at $FF80, back by R11 from LINK #4.
        b(0x94);
        b(op);
        b(0x80);
        b(0x01);
        b(0x01);
      } else if (n == 15 && alt != 2) {
        // LMS R15 of a word SMS just stored: a jump to a later group.
        const uint8_t k = (uint8_t)r_.below(15);
        const uint8_t at = (uint8_t)r_.next();
        b((uint8_t)(0xF0 + k));
        wide_target();
        b(0x3E);
        b((uint8_t)(0xA0 + k));
        b(at);
        prefix(alt);
        b(op);
        b(at);
        b(0x01);
      } else {
        registers();
        prefix(alt);
        b(op);
        b((uint8_t)r_.next());
      }
    } else if (op >= 0xB0 && op <= 0xBF) {  // FROM Rn, or MOVES Rd = Rn after WITH
      if (r_.below(2)) {
        prefix(alt);
        b((uint8_t)(0x20 + r_.below(15)));
        b(op);
      } else {
        if (r_.below(2)) b((uint8_t)(0x10 + r_.below(15)));
        prefix(alt);
        b(op);
        b(any_consumer(r_));
      }
    } else if (op >= 0xF0) {
      if (n == 15 && alt == 0) {  // IWT R15: a jump to a later group
        b(op);
        wide_target();
        b(0x01);
      } else if (n == 15 && alt != 2) {  // LM R15 of a word SM just stored
        const uint8_t k = (uint8_t)r_.below(15);
        const uint16_t at = (uint16_t)r_.next();
        b((uint8_t)(0xF0 + k));
        wide_target();
        b(0x3E);
        b((uint8_t)(0xF0 + k));
        b((uint8_t)at);
        b((uint8_t)(at >> 8));
        prefix(alt);
        b(op);
        b((uint8_t)at);
        b((uint8_t)(at >> 8));
        b(0x01);
      } else {
        registers();
        prefix(alt);
        b(op);
        b((uint8_t)r_.next());
        b((uint8_t)r_.next());
      }
    } else {  // every other instruction writes at most Rd, R4 or R11 and ends the prefixes
      if ((op == 0xDF || op == 0xEF) && r_.below(2)) iwt(14, (uint16_t)r_.next());  // the ROM buffer loading
      registers();
      prefix(alt);
      b(op);
    }
  }

  // A run of PLOTs from a random point in a random colour and plot option,
  // down a row and on to the next ones, with an RPIX now and then.
  void plots() {
    groups_.push_back(code_.size());
    iwt(1, (uint16_t)r_.next());
    iwt(2, (uint16_t)r_.next());
    if (r_.below(2)) {
      iwt(0, (uint16_t)r_.below(32));
      b(0x3D);
      b(0x4E);  // CMODE
    }
    iwt(0, (uint16_t)r_.next());
    b(0x4E);  // COLOR
    const uint32_t count = 1 + r_.below(24);
    for (uint32_t i = 0; i < count; i++) {
      switch (r_.below(12)) {
        case 0: b(0xD2); break;  // INC R2
        case 1: b(0xE1); break;  // DEC R1
        case 2: b(0xD0); b(0x4E); break;  // INC R0, COLOR
        case 3: b(0x3D); b(0x4C); break;  // RPIX into R0
        case 4: b(0x33); b(0x4C); break;  // STW (R3), PLOT behind it
        default: b(0x4C); break;
      }
    }
  }

  // The last group: STOP under ALT state `alt`.
  std::vector<uint8_t> finish(uint32_t alt) {
    groups_.push_back(code_.size());
    prefix(alt);
    b(0x00);
    b(0x01);
    for (const Target &t : targets_) {
      size_t g = t.group < groups_.size() ? t.group : groups_.size() - 1;
      if (t.wide) {
        code_[t.at] = (uint8_t)groups_[g];
        code_[t.at + 1] = (uint8_t)(groups_[g] >> 8);
        continue;
      }
      while ((long)groups_[g] - (long)(t.at + 1) > 127) g--;
      code_[t.at] = (uint8_t)(int8_t)((long)groups_[g] - (long)(t.at + 1));
    }
    return code_;
  }

 private:
  struct Target {
    size_t at;     // where the address or displacement goes
    bool wide;     // a 16-bit address, else an 8-bit displacement
    size_t group;  // the group it leads to
  };
  void b(uint8_t v) { code_.push_back(v); }
  void iwt(uint32_t n, uint16_t v) {
    b((uint8_t)(0xF0 + n));
    b((uint8_t)v);
    b((uint8_t)(v >> 8));
  }
  void prefix(uint32_t alt) {
    static const uint8_t kAlt[4] = {0, 0x3D, 0x3E, 0x3F};
    if (alt) b(kAlt[alt]);
  }
  // FROM, TO or WITH (or both of the first two) ahead of the ALT prefix;
  // the destination is never R15.
  void registers() {
    switch (r_.below(5)) {
      case 1: b((uint8_t)(0xB0 + r_.below(16))); break;
      case 2: b((uint8_t)(0x10 + r_.below(15))); break;
      case 3: b((uint8_t)(0x20 + r_.below(15))); break;
      case 4:
        b((uint8_t)(0xB0 + r_.below(16)));
        b((uint8_t)(0x10 + r_.below(15)));
        break;
      default: break;
    }
  }
  // The 16-bit address of a group one to four ahead, set at the end.
  void wide_target() {
    targets_.push_back({code_.size(), true, groups_.size() + r_.below(4)});
    b(0);
    b(0);
  }
  void short_target() { targets_.push_back({code_.size(), false, groups_.size() + r_.below(3)}); }

  Xorshift r_;
  std::vector<uint8_t> code_;
  std::vector<size_t> groups_;
  std::vector<Target> targets_;
};

// The routines the generated programs reach: at $FF80 of every ROM bank
// they run from, JMP R11; at $71:FF00 (above every screen) a jump out of
// the code cache to $71:FE00, which stores a word and comes back by LJMP to
// bank 0 at R11.
void place_routines(Program *p) {
  for (size_t at : {0x7F80u, 0xFF80u}) {
    p->rom[at] = 0x9B;
    p->rom[at + 1] = 0x01;
  }
  const uint8_t far[] = {0xF9, 0x00, 0xFE, 0x99, 0x01};
  const uint8_t back[] = {0x35, 0xFA, 0x00, 0x00, 0xBB, 0x3D, 0x9A, 0x01};
  std::copy(std::begin(far), std::end(far), p->ram.begin() + 0x1FF00);
  std::copy(std::begin(back), std::end(back), p->ram.begin() + 0x1FE00);
}

// Every opcode under every ALT state, four times over in random orders,
// dealt out to `count` programs in every screen mode, clock and multiplier
// setting.
std::vector<Program> generated_programs(int count) {
  std::vector<std::pair<uint32_t, uint8_t>> all;
  Xorshift shuffle(77);
  for (int round = 0; round < 4; round++) {
    std::vector<std::pair<uint32_t, uint8_t>> one;
    for (uint32_t alt = 0; alt < 4; alt++)
      for (uint32_t op = 1; op < 256; op++) one.push_back({alt, (uint8_t)op});
    for (size_t i = one.size() - 1; i > 0; i--) std::swap(one[i], one[shuffle.below((uint32_t)i + 1)]);
    all.insert(all.end(), one.begin(), one.end());
  }
  static const uint8_t kModes[] = {0x00, 0x01, 0x02, 0x03, 0x21, 0x24, 0x03 | 0x24, 0x05};
  static const uint8_t kConfigs[] = {0x00, 0x20, 0x80, 0xA0};
  std::vector<Program> programs;
  const size_t per = (all.size() + count - 1) / count;
  for (int i = 0; i < count; i++) {
    Program p;
    p.name = "generated";
    p.seed = 1000 + i;
    Xorshift r(p.seed);
    for (auto &byte : p.rom) byte = (uint8_t)r.next();
    p.ram.resize(0x20000);
    for (auto &byte : p.ram) byte = (uint8_t)r.next();
    place_routines(&p);
    ProgramWriter w(p.seed);
    for (size_t k = i * per; k < std::min(all.size(), (i + 1) * per); k++) {
      if (r.below(4) == 0) w.plots();
      w.group(all[k].first, all[k].second);
    }
    const std::vector<uint8_t> code = w.finish((uint32_t)i % 4);
    EXPECT_LT(code.size(), 0x7F80u);
    // Bank $00 and $40 read the program at its address, bank $01 the copy.
    std::copy(code.begin(), code.end(), p.rom.begin());
    std::copy(code.begin(), code.end(), p.rom.begin() + 0x8000);
    p.scmr = kModes[i % 8];
    p.scbr = (uint8_t)r.below(0x40);
    p.clsr = (uint8_t)(i & 1);
    p.cfgr = kConfigs[(i >> 1) % 4];
    p.set_registers = true;
    for (uint16_t &reg : p.registers) reg = (uint16_t)r.next();
    p.flags = (uint16_t)(r.next() & (kGsuSfrZ | kGsuSfrCy | kGsuSfrS | kGsuSfrOv));
    p.max_runs = 100000;
    programs.push_back(p);
  }
  return programs;
}

// What a program's instructions were run under, step by step on the plain
// step: each (ALT state, opcode), and the steps from game-pak RAM and from
// ROM banks $01 and $40, the buffer reads that waited and the plots and
// stores made while the RAM buffer counted.
struct Coverage {
  bool ran[4][256] = {};
  uint64_t from_ram = 0, from_bank_1 = 0, from_bank_40 = 0, rom_waits = 0, plots_busy = 0, stores_busy = 0;
};

void cover(const Program &p, Coverage *c) {
  std::vector<uint8_t> ram = p.ram;
  Gsu *g = gsu_create(p.rom.data(), (uint32_t)p.rom.size(), ram.data(), (uint32_t)ram.size());
  start(g, p);
  g->budget = (int64_t)1 << 40;
  for (int i = 0; i < 2000000 && (g->sfr & kGsuSfrG); i++) {
    const uint32_t alt = (g->sfr >> 8) & 3;
    const uint8_t op = g->pipeline;
    c->ran[alt][op] = true;
    if (g->pbr >= 0x70) c->from_ram++;
    if (g->pbr == 0x01) c->from_bank_1++;
    if (g->pbr == 0x40) c->from_bank_40++;
    if ((op == 0xEF || op == 0xDF) && g->rom_countdown) c->rom_waits++;
    if (g->ram_countdown && op == 0x4C) c->plots_busy++;
    if (g->ram_countdown && ((op >= 0x30 && op <= 0x3B) || op == 0x90)) c->stores_busy++;
    gsu_step_reference(g);
  }
  EXPECT_FALSE(g->sfr & kGsuSfrG) << p.name << " " << p.seed << " never stopped";
  gsu_destroy(g);
}

TEST(Gsu, FastRunMatchesThePlainStepByteForByte) {
  // Plots while RAM stores and ROM reads keep the buffers busy, then RPIX.
  const std::vector<uint8_t> busy = {
      0xF0, 0x03, 0x00, 0x4E, 0xF5, 0x00, 0x80, 0xFC, 0x40, 0x00, 0xFD, 0x0D, 0x00,
      // loop at $0D: PLOT, STW (R5), INC R5 x2, IWT R14,#R5-ish, GETB, COLOR, LOOP, NOP
      0x4C, 0x35, 0xD5, 0xD5, 0x4C, 0xFE, 0x34, 0x12, 0x4C, 0xEF, 0x4E, 0x3C, 0x01,
      0xA1, 0x03, 0x3D, 0x4C, 0x00, 0x01};
  struct Fixed {
    const char *name;
    std::vector<uint8_t> code;  // empty: random bytes from the seed
    uint8_t scmr, scbr, clsr, cfgr;
    uint32_t ram_size, seed;
  };
  std::vector<Fixed> fixed = {
      {"band 4bpp", band(0x00, 0x0E, 0, 8, 6, 256), 0x01, 0x00, 1, 0xA0, 0x20000, 1},
      {"band 2bpp dither", band(0x02, 0x31, 3, 1, 5, 77), 0x00, 0x02, 0, 0x00, 0x20000, 2},
      {"band 8bpp high nibble", band(0x06, 0xF0, 250, 0, 4, 40), 0x03 | 0x20, 0x05, 1, 0x80, 0x20000, 3},
      {"band 8bpp freeze high", band(0x09, 0x10, 8, 100, 4, 30), 0x03 | 0x24, 0x00, 0, 0x20, 0x20000, 4},
      {"band obj mode", band(0x11, 0x05, 120, 120, 9, 24), 0x01 | 0x04, 0x10, 1, 0xA0, 0x20000, 5},
      {"band across the end of bank $71", band(0x00, 0x07, 0, 0, 8, 256), 0x03, 0x7F, 1, 0xA0, 0x20000, 6},
      {"band past the RAM banks", band(0x01, 0x02, 0, 64, 3, 256), 0x01, 0xFF, 0, 0xA0, 0x20000, 7},
      {"band in a small RAM", band(0x00, 0x0B, 16, 30, 6, 100), 0x01 | 0x20, 0x03, 1, 0xA0, 0x2000, 8},
      {"band without RAM", band(0x00, 0x0B, 0, 0, 2, 64), 0x01, 0x00, 1, 0xA0, 0, 9},
      {"band 4bpp, PLOT in the delay slot", band(0x00, 0x0E, 0, 8, 6, 256, true), 0x01, 0x00, 1, 0xA0, 0x20000, 12},
      {"band 2bpp dither slow clock, PLOT in the delay slot", band(0x02, 0x31, 3, 1, 5, 77, true), 0x00, 0x02, 0,
       0x00, 0x20000, 13},
      {"band 8bpp, a loop of one", band(0x00, 0x0F, 7, 3, 4, 1), 0x03, 0x01, 1, 0xA0, 0x20000, 14},
      {"band 4bpp, a loop of one, PLOT in the delay slot", band(0x00, 0x0F, 7, 3, 4, 1, true), 0x01, 0x01, 0, 0xA0,
       0x20000, 15},
      {"band 4bpp, a loop from 0 (65,536 times round)", band(0x00, 0x09, 0, 0, 1, 0, true), 0x01, 0x00, 1, 0xA0,
       0x20000, 16},
      {"busy buffers 4bpp", busy, 0x01, 0x00, 1, 0xA0, 0x20000, 10},
      {"busy buffers 8bpp slow clock", busy, 0x03, 0x01, 0, 0x00, 0x20000, 11},
  };
  // Random code soon closes a small loop: many short programs in every
  // screen mode, clock and multiplier setting instead of a few long ones.
  static const uint8_t kModes[] = {0x00, 0x01, 0x02, 0x03, 0x21, 0x24, 0x03 | 0x24, 0x05};
  static const uint8_t kConfigs[] = {0x00, 0x20, 0x80, 0xA0};
  for (uint32_t i = 0; i < 48; i++)
    fixed.push_back({"random", {}, kModes[i % 8], (uint8_t)(i * 37), (uint8_t)(i & 1), kConfigs[(i >> 1) % 4],
                     (i % 6 == 5) ? 0x4000u : 0x20000u, 100 + i});
  std::vector<Program> programs;
  for (const Fixed &k : fixed) {
    Program p;
    p.name = k.name;
    p.seed = k.seed;
    Xorshift r(k.seed);
    if (k.code.empty()) {
      // No STOP in ROM: the random program runs until the runs are done
      // (a jump into RAM or outside the buses still finds one).
      for (size_t i = 0; i < 0x800; i++) {
        do p.rom[i] = (uint8_t)r.next();
        while (p.rom[i] == 0x00);
      }
      p.max_runs = 400;
      p.ends_by_stop = false;
    } else {
      std::copy(k.code.begin(), k.code.end(), p.rom.begin());
    }
    p.ram.resize(k.ram_size);
    for (auto &byte : p.ram) byte = (uint8_t)r.next();
    p.scmr = k.scmr;
    p.scbr = k.scbr;
    p.clsr = k.clsr;
    p.cfgr = k.cfgr;
    if (p.name.find("from 0") != std::string::npos) p.max_runs = 30000;
    p.plot_loop = p.name.rfind("band", 0) == 0 && p.name.find("loop of one") == std::string::npos;
    programs.push_back(p);
  }
  const std::vector<Program> generated = generated_programs(48);
  programs.insert(programs.end(), generated.begin(), generated.end());
  uint64_t total = 0;
  for (const Program &p : programs) {
    uint64_t steps = 0;
    compare_runs(p, &steps);
    if (testing::Test::HasFatalFailure()) return;
    total += steps;
  }

  // The generated programs reach what they were made to.
  Coverage c;
  for (const Program &p : generated) cover(p, &c);
  std::string missing;
  for (uint32_t alt = 0; alt < 4; alt++)
    for (uint32_t op = 0; op < 256; op++)
      if (!c.ran[alt][op]) missing += " " + std::to_string(alt) + ":" + std::to_string(op);
  EXPECT_EQ(missing, "") << "(ALT state:opcode) never run";
  EXPECT_GT(c.from_ram, 0u);
  EXPECT_GT(c.from_bank_1, 0u);
  EXPECT_GT(c.from_bank_40, 0u);
  EXPECT_GT(c.rom_waits, 0u);
  EXPECT_GT(c.plots_busy, 0u);
  EXPECT_GT(c.stores_busy, 0u);
  std::printf("%llu steps compared; from RAM %llu, bank $01 %llu, bank $40 %llu; ROM waits %llu; plots %llu and "
              "stores %llu behind a store\n",
              (unsigned long long)total, (unsigned long long)c.from_ram, (unsigned long long)c.from_bank_1, (unsigned long long)c.from_bank_40,
              (unsigned long long)c.rom_waits, (unsigned long long)c.plots_busy, (unsigned long long)c.stores_busy);
}

}  // namespace
