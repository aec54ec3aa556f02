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
  gsu_reset(c.g);
  EXPECT_EQ(c.g->r[3], 0);
  EXPECT_EQ(c.g->sfr, 0);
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
// whether it is run by the clock or one step at a time, and without hooks
// the program runs as written.
int g_hook_calls;
uint16_t divert_to_0x10(Gsu *, void *) {
  g_hook_calls++;
  return 0x0010;
}

TEST(Gsu, PcHooksDivertTheProgramUnderTheClockAndStepByStep) {
  static const GsuPcHook kHook = {0x000003, divert_to_0x10, nullptr};
  struct Case {
    bool hooked, by_clock;
    uint16_t r1, r2;
  } const cases[] = {
      {true, true, 5, 0}, {true, false, 5, 0}, {false, true, 0, 7}, {false, false, 0, 7},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(testing::Message() << (k.hooked ? "hooked" : "plain") << (k.by_clock ? " by the clock" : " by steps"));
    Chip c;
    // IBT R0,#1; IBT R2,#7; STOP. At $10: IBT R1,#5; STOP.
    c.load({0xA0, 0x01, 0xA2, 0x07, 0x00, 0x01});
    c.load({0xA1, 0x05, 0x00, 0x01}, 0x10);
    if (k.hooked) {
      c.g->hooks = &kHook;
      c.g->hook_count = 1;
    }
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

// The batched run against the plain step, each step with its hook check and
// count: the same programs (plotting in every mode and layout, random ones)
// on two chips, cut into runs of odd budgets and step limits, must leave the
// same save block, RAM, step count and PC after every run.
std::vector<uint8_t> save_block(Gsu *g) {
  std::vector<uint8_t> block(kGsuStateSize);
  StateStream w = state_stream_mem_writer(block.data(), block.size());
  gsu_serialize(g, &w);
  return block;
}

TEST(Gsu, FastRunMatchesThePlainStepByteForByte) {
  // Band: CMODE R0=por, rows of PLOTs by LOOP in a colour that steps
  // through 0 (transparent) as the rows go.
  auto band = [](uint8_t por, uint8_t colour, uint8_t x, uint8_t y, uint8_t rows, uint16_t count) {
    const uint16_t inner = 0x15;
    return std::vector<uint8_t>{0xF0, por, 0x00, 0x3D, 0x4E, 0xF0, colour, 0x00, 0x4E, 0xA2, y, 0xA3, rows,
                                0xA1, x, 0xFC, (uint8_t)count, (uint8_t)(count >> 8), 0xFD, (uint8_t)inner,
                                (uint8_t)(inner >> 8), 0x4C, 0x3C, 0x01, 0xD2, 0xD0, 0x4E, 0xE3, 0x08,
                                (uint8_t)(0x0D - 0x1E), 0x01, 0x00, 0x01};
  };
  // Plots while RAM stores and ROM reads keep the buffers busy, then RPIX.
  const std::vector<uint8_t> busy = {
      0xF0, 0x03, 0x00, 0x4E, 0xF5, 0x00, 0x80, 0xFC, 0x40, 0x00, 0xFD, 0x0D, 0x00,
      // loop at $0D: PLOT, STW (R5), INC R5 x2, IWT R14,#R5-ish, GETB, COLOR, LOOP, NOP
      0x4C, 0x35, 0xD5, 0xD5, 0x4C, 0xFE, 0x34, 0x12, 0x4C, 0xEF, 0x4E, 0x3C, 0x01,
      0xA1, 0x03, 0x3D, 0x4C, 0x00, 0x01};
  struct Case {
    const char *name;
    std::vector<uint8_t> program;  // empty: random bytes from the seed
    uint8_t scmr, scbr, clsr, cfgr;
    uint32_t ram_size, seed;
  };
  std::vector<Case> cases = {
      {"band 4bpp", band(0x00, 0x0E, 0, 8, 6, 256), 0x01, 0x00, 1, 0xA0, 0x20000, 1},
      {"band 2bpp dither", band(0x02, 0x31, 3, 1, 5, 77), 0x00, 0x02, 0, 0x00, 0x20000, 2},
      {"band 8bpp high nibble", band(0x06, 0xF0, 250, 0, 4, 40), 0x03 | 0x20, 0x05, 1, 0x80, 0x20000, 3},
      {"band 8bpp freeze high", band(0x09, 0x10, 8, 100, 4, 30), 0x03 | 0x24, 0x00, 0, 0x20, 0x20000, 4},
      {"band obj mode", band(0x11, 0x05, 120, 120, 9, 24), 0x01 | 0x04, 0x10, 1, 0xA0, 0x20000, 5},
      {"band across the end of bank $71", band(0x00, 0x07, 0, 0, 8, 256), 0x03, 0x7F, 1, 0xA0, 0x20000, 6},
      {"band past the RAM banks", band(0x01, 0x02, 0, 64, 3, 256), 0x01, 0xFF, 0, 0xA0, 0x20000, 7},
      {"band in a small RAM", band(0x00, 0x0B, 16, 30, 6, 100), 0x01 | 0x20, 0x03, 1, 0xA0, 0x2000, 8},
      {"band without RAM", band(0x00, 0x0B, 0, 0, 2, 64), 0x01, 0x00, 1, 0xA0, 0, 9},
      {"busy buffers 4bpp", busy, 0x01, 0x00, 1, 0xA0, 0x20000, 10},
      {"busy buffers 8bpp slow clock", busy, 0x03, 0x01, 0, 0x00, 0x20000, 11},
  };
  // Random code soon closes a small loop: many short programs in every
  // screen mode, clock and multiplier setting instead of a few long ones.
  static const uint8_t kModes[] = {0x00, 0x01, 0x02, 0x03, 0x21, 0x24, 0x03 | 0x24, 0x05};
  static const uint8_t kConfigs[] = {0x00, 0x20, 0x80, 0xA0};
  for (uint32_t i = 0; i < 48; i++)
    cases.push_back({"random", {}, kModes[i % 8], (uint8_t)(i * 37), (uint8_t)(i & 1), kConfigs[(i >> 1) % 4],
                     (i % 6 == 5) ? 0x4000u : 0x20000u, 100 + i});
  for (const Case &k : cases) {
    SCOPED_TRACE(testing::Message() << k.name << " " << k.seed);
    uint32_t r = k.seed * 2654435761u + 1;
    auto next = [&r]() {
      r ^= r << 13;
      r ^= r >> 17;
      r ^= r << 5;
      return r;
    };
    std::vector<uint8_t> rom(0x10000, 0x01), ram_init(k.ram_size ? k.ram_size : 1);
    if (k.program.empty())
      for (size_t i = 0; i < 0x800; i++) {
        // No STOP in ROM: the random program runs until the runs are done
        // (a jump into RAM or outside the buses still finds one).
        do rom[i] = (uint8_t)next();
        while (rom[i] == 0x00);
      }
    else
      std::copy(k.program.begin(), k.program.end(), rom.begin());
    for (size_t i = 0; i < ram_init.size(); i++) ram_init[i] = (uint8_t)next();
    std::vector<uint8_t> ram_fast = ram_init, ram_plain = ram_init;
    Gsu *fast = gsu_create(rom.data(), (uint32_t)rom.size(), k.ram_size ? ram_fast.data() : nullptr, k.ram_size);
    Gsu *plain = gsu_create(rom.data(), (uint32_t)rom.size(), k.ram_size ? ram_plain.data() : nullptr, k.ram_size);
    for (Gsu *g : {fast, plain}) {
      g->scmr = k.scmr;
      g->scbr = k.scbr;
      g->clsr = k.clsr;
      g->cfgr = k.cfgr;
      gsu_write(g, 0x301E, 0x00);
      gsu_write(g, 0x301F, 0x00);
    }
    // Pixel caches as a state load can leave them: a part-filled row with
    // stray pixels outside its mask.
    const uint16_t offset = (uint16_t)(next() & 0x1FFF);
    const uint8_t mask = (uint8_t)(next() | 1);
    for (Gsu *g : {fast, plain}) {
      g->primary.offset = offset;
      g->primary.mask = mask;
      for (int i = 0; i < 8; i++) g->primary.pixels[i] = (uint8_t)(0x9D * (i + 1) + k.seed);
    }
    int runs = 0;
    for (; runs < (k.program.empty() ? 400 : 3000) && (fast->sfr & kGsuSfrG); runs++) {
      const int64_t add = 6 + next() % 400;
      const uint32_t max = 1 + next() % 96;
      fast->budget += add;
      plain->budget += add;
      const uint32_t a = gsu_run_steps(fast, max);
      const uint32_t b = gsu_run_steps_reference(plain, max);
      ASSERT_EQ(a, b) << "run " << runs;
      ASSERT_EQ(save_block(fast), save_block(plain)) << "run " << runs;
      ASSERT_TRUE(ram_fast == ram_plain) << "run " << runs;
      ASSERT_EQ(fast->steps, plain->steps);
      ASSERT_EQ(fast->pc24, plain->pc24);
      ASSERT_EQ(fast->sfr & kGsuSfrG, plain->sfr & kGsuSfrG);
    }
    if (!k.program.empty()) {
      EXPECT_FALSE(fast->sfr & kGsuSfrG) << "the program ends by STOP";
    }
    EXPECT_GT(fast->steps, 20u);
    gsu_destroy(fast);
    gsu_destroy(plain);
  }
}

}  // namespace
