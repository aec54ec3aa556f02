// The machine record: beam, NMI and timer IRQ, automatic joypad read,
// multiply and divide, general DMA cost, the machine bus and the save-state
// body with its sizes, offsets and older versions.
#include <cstring>
#include <string>
#include <vector>

#include "core/apu_clock.h"
#include "core/bus.h"
#include "core/input_ports.h"
#include "core/runtime.h"
#include "core/snes.h"
#include "base/state_stream.h"
#include "support/test_support.h"

namespace {

// Drives one emulated machine through its registers, bus and time-stepping calls, then compares
// its fields with worked values. The fixture builds a fresh machine over the shared g_ram for each
// test and publishes it as g_snes, which some calls use in place of an argument. Timing tests
// place the beam by hand, advance by master cycles and look at the flags raised on the way.
// Save-state tests serialize the machine to bytes, splice older layouts out of those bytes and
// load them back. The cycle hook, IRQ check, state version and interpreter flag live outside the
// machine, so setup puts them back each time.
class SnesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    cpu_state_init(&g_cpu, g_ram);
    snes = snes_create(g_ram);
    ASSERT_NE(snes, nullptr);
    g_snes = snes;
    snes_reset(snes, true);
    snes_set_cycle_hook(nullptr);
    snes_set_irq_check(true);
    // The layout tests below read the APU credit as a double at a fixed offset, which holds for
    // version 10, so the version is pinned here rather than left at the current one.
    snes_state_version_set(10);
    in_interpreter = 0;
  }
  void TearDown() override {
    snes_set_cycle_hook(nullptr);
    snes_state_version_set(10);
    snes_destroy(snes);
  }
  void at(int line, int dot) {
    snes->vpos = (uint16_t)line;
    snes->hpos = (uint16_t)dot;
    snes->in_vblank = line >= 225;
  }
  Snes *snes = nullptr;
};

// The results agree with the operands: 0xFF * 0xFF is 0xFE01. htime and vtime start at 0x1FF,
// beyond the last dot and line, so they match nothing until written.
TEST_F(SnesTest, ResetValues) {
  EXPECT_EQ(snes->htime, 0x1FF);
  EXPECT_EQ(snes->vtime, 0x1FF);
  EXPECT_EQ(snes->wrmpya, 0xFF);
  EXPECT_EQ(snes->rdmpy, 0xFE01);
  EXPECT_EQ(snes->wrdiv, 0xFFFF);
  EXPECT_EQ(snes->rddiv, 0x0101);
  EXPECT_EQ(snes->cpu_block.bytes[7], 0x01);
  EXPECT_EQ(snes->cpu_block.bytes[18], 1);
  EXPECT_EQ(snes->cpu_block.bytes[22], 1);
}

TEST_F(SnesTest, NmiFlagAtEndOfLine224) {
  at(224, 1300);
  EXPECT_EQ(snes_advance(snes, 100), 100u);
  EXPECT_EQ(snes->nmi_flag, 1);
  EXPECT_EQ(snes->vpos, 225);
  EXPECT_EQ(snes->hpos, 36);
  EXPECT_EQ(snes->in_vblank, 1);
  EXPECT_EQ(snes_read_reg(snes, 0x4210), 0x82);
  EXPECT_EQ(snes_read_reg(snes, 0x4210), 0x02) << "the read clears the flag";
  // The flag also falls at the frame wrap.
  at(261, 1360);
  snes->nmi_flag = 1;
  snes_advance(snes, 10);
  EXPECT_EQ(snes->nmi_flag, 0);
  EXPECT_EQ(snes->vpos, 0);
  EXPECT_EQ(snes->in_vblank, 0);
}

TEST_F(SnesTest, HIrqAloneStopsJustAfterTheDot) {
  // Timer dots are four master cycles wide, so htime 10 matches at position 40. The advance stops
  // one cycle later, at 41, and returns the cycles really moved, not the 1364 asked for.
  snes->htime = 10;
  snes_write_reg(snes, 0x4200, 0x10);
  at(5, 0);
  EXPECT_EQ(snes_advance(snes, 1364), 41u);
  EXPECT_EQ(snes->hpos, 41);
  EXPECT_EQ(snes->irq_flag, 1);
  EXPECT_EQ(snes->irq_matches, 1);
  // Zero is the answer while an IRQ is pending. Once $4211 has been read, the next match is one
  // line on from 40, which is 1363 cycles away from 41; the unsigned subtraction wraps and the
  // addition brings it back.
  EXPECT_EQ(snes_cycles_to_irq(snes), 0u);
  EXPECT_EQ(snes_read_reg(snes, 0x4211), 0x80);
  EXPECT_EQ(snes->irq_flag, 0);
  EXPECT_EQ(snes_read_reg(snes, 0x4211), 0x00);
  EXPECT_EQ(snes_cycles_to_irq(snes), 40u - 41 + 1364);
  // Catch-up stops at the match too.
  snes->clock = 1000;
  snes_catch_up(snes, 1000 + 5000);
  EXPECT_EQ(snes->clock, 1000u + 1364);
  EXPECT_EQ(snes->irq_flag, 1);
  EXPECT_EQ(snes->hpos, 41);
  EXPECT_EQ(snes->vpos, 6);
}

TEST_F(SnesTest, VIrqAloneAndTheMissedMatch) {
  snes->vtime = 100;
  snes_write_reg(snes, 0x4200, 0x20);
  // With only the vertical enable the match is at the start of the line: 1364 - 1000 = 364 cycles
  // away, and the advance again stops one cycle past it.
  at(99, 1000);
  EXPECT_EQ(snes_cycles_to_irq(snes), 364u);
  EXPECT_EQ(snes_advance(snes, 2000), 365u);
  EXPECT_EQ(snes->vpos, 100);
  EXPECT_EQ(snes->hpos, 1);
  EXPECT_EQ(snes->irq_flag, 1);
  snes_read_reg(snes, 0x4211);

  // Next frame: the beam enters line 100 through a $4212 poll, which does not
  // match; the following advance counts a missed match and raises nothing.
  snes->irq_matched = 0;
  // One poll moves the beam 64 cycles: 1340 + 64 - 1364 = 40. The match point at dot 0 is
  // therefore passed by 40 cycles, the value irq_missed_late must show.
  at(99, 1340);
  snes_read_reg(snes, 0x4212);
  EXPECT_EQ(snes->vpos, 100);
  EXPECT_EQ(snes->hpos, 40);
  EXPECT_EQ(snes->irq_flag, 0);
  int32_t missed = snes->irq_missed;
  snes_advance(snes, 100);
  EXPECT_EQ(snes->irq_flag, 0);
  EXPECT_EQ(snes->irq_missed, missed + 1);
  EXPECT_EQ(snes->irq_missed_line, 100);
  EXPECT_EQ(snes->irq_missed_late, 40);
  snes_advance(snes, 100);
  EXPECT_EQ(snes->irq_missed, missed + 1) << "the same point is counted once";
}

TEST_F(SnesTest, PointsThatNeverMatch) {
  struct Case {
    uint8_t enables;
    uint16_t htime, vtime;
  } cases[] = {{0x10, 341, 0x1FF}, {0x20, 0, 262}, {0x30, 341, 10}, {0x20, 0, 300}};
  for (const Case &c : cases) {
    snes->htime = c.htime;
    snes->vtime = c.vtime;
    snes_write_reg(snes, 0x4200, c.enables);
    at(0, 0);
    uint32_t moved = 0;
    // An advance that met a match would return early, so a sum of exactly three frames proves that
    // none was cut short.
    for (int k = 0; k < 3; k++) moved += snes_advance(snes, kFrameMaster);
    EXPECT_EQ(moved, 3 * kFrameMaster) << c.htime << " " << c.vtime;
    EXPECT_EQ(snes->irq_flag, 0);
    EXPECT_EQ(snes_cycles_to_irq(snes), 0u);
  }
  // Matching switched off for every machine.
  snes->htime = 10;
  snes_write_reg(snes, 0x4200, 0x10);
  snes_set_irq_check(false);
  at(0, 0);
  EXPECT_EQ(snes_advance(snes, 1364), 1364u);
  EXPECT_EQ(snes->irq_flag, 0);
  snes_set_irq_check(true);
}

TEST_F(SnesTest, BothEnablesAndCyclesToIrqTable) {
  snes->htime = 100;  // dot 400
  snes->vtime = 50;
  snes_write_reg(snes, 0x4200, 0x30);
  struct Case {
    int line, dot;
    uint32_t want;
  } cases[] = {
      {50, 0, 400}, {49, 400, 1364}, {50, 400, 262u * 1364}, {60, 0, (50 - 60 + 262) * 1364u + 400},
  };
  for (const Case &c : cases) {
    at(c.line, c.dot);
    EXPECT_EQ(snes_cycles_to_irq(snes), c.want) << c.line << ":" << c.dot;
  }
  at(50, 0);
  EXPECT_EQ(snes_advance(snes, 2000), 401u);
  EXPECT_EQ(snes->irq_flag, 1);

  snes->irq_flag = 0;
  snes_write_reg(snes, 0x4200, 0x00);
  // Without an enable the answer is 0, the same as for a pending IRQ or an unreachable point, so a
  // caller cannot tell these apart by the number alone.
  EXPECT_EQ(snes_cycles_to_irq(snes), 0u);
  EXPECT_EQ(snes_cycles_to_irq(nullptr), 0u);
  at(10, 100);
  EXPECT_EQ(snes_cycles_to_line(snes, 12), 2u * 1364 - 100);
  EXPECT_EQ(snes_cycles_to_line(snes, 5), (5u - 10 + 262) * 1364 - 100);
  at(12, 0);
  // Zero means the beam is already at the start of that line; a line number outside the frame
  // gives zero too.
  EXPECT_EQ(snes_cycles_to_line(snes, 12), 0u);
  EXPECT_EQ(snes_cycles_to_line(snes, 262), 0u);
}

TEST_F(SnesTest, Writing4200WithoutIrqEnablesClearsPendingIrq) {
  snes->irq_flag = 1;
  snes_write_reg(snes, 0x4200, 0x10);
  EXPECT_EQ(snes->irq_flag, 1);
  // 0x81 has bits 4 and 5 clear, and that drops the pending IRQ; 0x10 above kept one of them set
  // and left it alone.
  snes_write_reg(snes, 0x4200, 0x81);
  EXPECT_EQ(snes->irq_flag, 0);
  EXPECT_EQ(snes->nmi_enable, 1);
  EXPECT_EQ(snes->autojoy_enable, 1);
  snes->autojoy_busy = 100;
  // Turning the automatic read off also ends one in progress.
  snes_write_reg(snes, 0x4200, 0x00);
  EXPECT_EQ(snes->autojoy_busy, 0);
}

TEST_F(SnesTest, MultiplyAndDivideAtOnce) {
  snes_write_reg(snes, 0x4202, 3);
  snes_write_reg(snes, 0x4203, 5);
  // The product can be read straight after the write to $4203, with no cycles advanced between.
  EXPECT_EQ(snes_read_reg(snes, 0x4216), 15);
  EXPECT_EQ(snes_read_reg(snes, 0x4217), 0);
  snes_write_reg(snes, 0x4202, 0xFF);
  snes_write_reg(snes, 0x4203, 0xFF);
  EXPECT_EQ(snes->rdmpy, 0xFE01);
  struct Case {
    uint16_t dividend;
    uint8_t divisor;
    uint16_t quotient, remainder;
  } cases[] = {{0x1234, 0, 0xFFFF, 0x1234}, {1000, 7, 142, 6}, {0xFFFF, 1, 0xFFFF, 0}, {5, 200, 0, 5}};
  for (const Case &c : cases) {
    snes_write_reg(snes, 0x4204, c.dividend & 0xFF);
    snes_write_reg(snes, 0x4205, c.dividend >> 8);
    snes_write_reg(snes, 0x4206, c.divisor);
    EXPECT_EQ(snes_read_reg(snes, 0x4214) | (snes_read_reg(snes, 0x4215) << 8), c.quotient) << c.dividend;
    // $4216 and $4217 serve both units: the remainder replaces the product 0xFE01 left by the
    // multiply above.
    EXPECT_EQ(snes_read_reg(snes, 0x4216) | (snes_read_reg(snes, 0x4217) << 8), c.remainder) << c.dividend;
  }
}

TEST_F(SnesTest, TimerRegistersAndVtimeBehind) {
  snes_write_reg(snes, 0x4207, 0x34);
  // Only bit 0 of the high byte counts, so 0x03 over 0x34 gives 0x134.
  snes_write_reg(snes, 0x4208, 0x03);
  EXPECT_EQ(snes->htime, 0x134);
  // vtime is 0x1FF after reset. Its high bit has to go first, or the later write of 50 would give
  // 0x132, a line ahead of the beam instead of behind it.
  snes_write_reg(snes, 0x420A, 0x00);
  snes_write_reg(snes, 0x4200, 0x20);
  at(120, 0);
  snes_write_reg(snes, 0x4209, 50);
  EXPECT_EQ(snes->vtime, 50);
  EXPECT_EQ(snes->vtime_behind, 1);
  EXPECT_EQ(snes->vtime_behind_value, 50);
  EXPECT_EQ(snes->vtime_behind_line, 120);
  snes_write_reg(snes, 0x4209, 200);
  EXPECT_EQ(snes->vtime_behind, 1);
}

TEST_F(SnesTest, PollingHvbjoyFromGeneratedCodeMovesTheBeam) {
  at(224, 1200);
  snes->clock = 777;
  in_interpreter = 0;
  uint8_t r1 = snes_read_reg(snes, 0x4212);
  EXPECT_EQ(snes->hpos, 1264);
  uint8_t r2 = snes_read_reg(snes, 0x4212);
  EXPECT_EQ(snes->hpos, 1328);
  uint8_t r3 = snes_read_reg(snes, 0x4212);
  EXPECT_EQ(r1 & 0xC0, 0x40);
  EXPECT_EQ(r2 & 0xC0, 0x40);
  EXPECT_EQ(r3 & 0xC0, 0x80);
  EXPECT_EQ(snes->vpos, 225);
  EXPECT_EQ(snes->hpos, 28);
  EXPECT_EQ(snes->nmi_flag, 1);
  EXPECT_EQ(snes->clock, 777u);
  // From the interpreter the beam does not move.
  in_interpreter = 1;
  snes_read_reg(snes, 0x4212);
  EXPECT_EQ(snes->hpos, 28);
  in_interpreter = 0;
}

TEST_F(SnesTest, AutomaticJoypadRead) {
  // The pad word is mirrored over 16 bits for the registers: bit 0 becomes bit 15, bit 11 becomes
  // bit 4, and for pad 2 bit 4 becomes bit 11.
  snes->pad1 = 0x0801;  // B and R
  snes->pad2 = 0x0010;  // Up
  snes_write_reg(snes, 0x4200, 0x01);
  at(224, 1360);
  snes_advance(snes, 10);  // enters line 225, dot 6 after the read started at dot 0
  EXPECT_EQ(snes->autojoy_busy, 4224 - 6);
  EXPECT_EQ(snes_read_reg(snes, 0x4212) & 0x01, 0x01);
  // Reversed bit order: B in bit 7 of $4219, R in bit 4 of $4218.
  EXPECT_EQ(snes_read_reg(snes, 0x4219), 0x80);
  EXPECT_EQ(snes_read_reg(snes, 0x4218), 0x10);
  EXPECT_EQ(snes_read_reg(snes, 0x421B), 0x08);
  // Fewer than 4224 cycles are left, so this runs the read out, and the count must stop at 0
  // rather than wrap.
  snes_advance(snes, 4224);
  EXPECT_EQ(snes->autojoy_busy, 0);
  EXPECT_EQ(snes_read_reg(snes, 0x4212) & 0x01, 0x00);
  // Off: no read at line 225.
  snes_write_reg(snes, 0x4200, 0x00);
  at(224, 1360);
  snes_advance(snes, 10);
  EXPECT_EQ(snes->autojoy_busy, 0);
}

TEST_F(SnesTest, GeneralDmaOfSizeZeroMovesSixtyFourKiBAndIsChargedFirst) {
  // Channel 0: A bus $7E:0000 -> B bus $2180 (work-RAM port at $7F:0000).
  for (int k = 0; k < 0x10000; k++) g_ram[k] = (uint8_t)(k ^ (k >> 8));
  snes_write(snes, 0x004300, 0x00);
  snes_write(snes, 0x004301, 0x80);
  snes_write(snes, 0x004302, 0x00);
  snes_write(snes, 0x004303, 0x00);
  snes_write(snes, 0x004304, 0x7E);
  snes_write(snes, 0x004305, 0x00);
  snes_write(snes, 0x004306, 0x00);
  // Points the work-RAM port at 0x10000, the second 64 KiB bank. The fill pattern mixes in the
  // high byte of the address, so a copy shifted by whole pages would not compare equal.
  snes_write_bbus(snes, 0x81, 0x00);
  snes_write_bbus(snes, 0x82, 0x00);
  snes_write_bbus(snes, 0x83, 0x01);
  snes_set_cycle_hook(cpu_add_master_cycles);
  // Both clocks start level because the hook moves the CPU clock and the machine together; the
  // equality check after the transfer relies on it.
  g_cpu.master_cycles = 5000;
  snes->clock = 5000;
  at(0, 0);
  snes_write(snes, 0x00420B, 0x01);
  // A size of 0 stands for 65536 bytes at 8 cycles each, 524288, on top of 12 + 8 fixed cycles.
  EXPECT_EQ(g_cpu.master_cycles, 5000u + 12 + 8 + 524288);
  EXPECT_EQ(snes->clock, g_cpu.master_cycles);
  EXPECT_EQ(snes->wram_port, 0u) << "65,536 bytes through the port";
  EXPECT_EQ(0, memcmp(g_ram + 0x10000, g_ram, 0x10000));
  // Without a hook the machine itself is advanced by the cost.
  snes_set_cycle_hook(nullptr);
  snes_write(snes, 0x004305, 0x10);
  snes_write(snes, 0x004306, 0x00);
  uint64_t before = snes->clock;
  snes_write(snes, 0x00420B, 0x01);
  EXPECT_EQ(snes->clock, before + 12 + 8 + 8 * 16);
}

TEST_F(SnesTest, MachineBusDecode) {
  snes_write(snes, 0x7E1234, 0xAA);
  EXPECT_EQ(g_ram[0x1234], 0xAA);
  snes_write(snes, 0x7F0001, 0xBB);
  EXPECT_EQ(g_ram[0x10001], 0xBB);
  // The first 8 KiB of work RAM shows through in bank $80 and in bank $3F alike.
  snes_write(snes, 0x801FFF, 0xCC);
  EXPECT_EQ(g_ram[0x1FFF], 0xCC);
  EXPECT_EQ(snes_read(snes, 0x3F1FFF), 0xCC);
  // WRAM port: $2181-$2183 and $2180 with wrap at $20000.
  snes_write(snes, 0x002181, 0xFF);
  snes_write(snes, 0x002182, 0xFF);
  snes_write(snes, 0x002183, 0x01);
  EXPECT_EQ(snes->wram_port, 0x1FFFFu);
  snes_write(snes, 0x002180, 0x5A);
  EXPECT_EQ(g_ram[0x1FFFF], 0x5A);
  EXPECT_EQ(snes->wram_port, 0u);
  // A read moves the port on as a write does, from 0 to 1.
  EXPECT_EQ(snes_read(snes, 0x002180), g_ram[0]);
  EXPECT_EQ(snes->wram_port, 1u);
  EXPECT_EQ(snes_read_bbus(snes, 0x90), 0);
  // DMA registers round trip.
  snes_write(snes, 0x004315, 0x77);
  EXPECT_EQ(snes_read(snes, 0x004315), 0x77);
}

uint32_t g_watch_off;
uint8_t g_watch_val;
std::string g_watch_tag;
// The watch is a bare function pointer without a context argument, so the last call is kept in
// globals. The tag is copied into a string, which makes the later checks compare text, not
// pointers.
void watch_fn(uint32_t off, uint8_t v, const char *tag) {
  g_watch_off = off;
  g_watch_val = v;
  g_watch_tag = tag;
}

TEST_F(SnesTest, WriteWatchTags) {
  snes_set_write_watch(watch_fn);
  struct Case {
    uint32_t addr;
    uint32_t off;
    const char *tag;
  } cases[] = {{0x7F0010, 0x10010, "snes_write"}, {0x000123, 0x123, "snes_write_mirror"}};
  for (const Case &c : cases) {
    snes_write(snes, c.addr, 0x42);
    EXPECT_EQ(g_watch_off, c.off);
    EXPECT_EQ(g_watch_tag, c.tag);
  }
  snes->wram_port = 0x345;
  snes_write_bbus(snes, 0x80, 0x43);
  EXPECT_EQ(g_watch_off, 0x345u);
  EXPECT_EQ(g_watch_tag, "wmdata");
  // The watch is not part of the fixture's reset, so it has to be taken off here or it would stay
  // in force for later tests.
  snes_set_write_watch(nullptr);
}

TEST_F(SnesTest, ResetVectorRestart) {
  // The live CPU restarts at the reset vector with power-on registers.
  std::vector<uint8_t> rom = qmtest::read_file(qmtest::fixture_rom("cart_lorom"));
  testing::internal::CaptureStderr();
  ASSERT_TRUE(snes_load(snes, rom.data(), (int32_t)rom.size()));
  testing::internal::GetCapturedStderr();
  // Puts the CPU far from its power-on state, so that every register checked below must really
  // have been reset, while the cycle count must survive.
  g_cpu.e = 0;
  g_cpu.m = 0;
  g_cpu.S = 0x1234;
  g_cpu.PB = 0x12;
  g_cpu.master_cycles = 99999;
  snes_reset(snes, true);
  uint16_t pc = 0;
  ASSERT_TRUE(snes_take_reset_vector(&pc));
  // In a LoROM image the reset vector at $00:FFFC sits at file offset 0x7FFC, low byte first.
  EXPECT_EQ(pc, rom[0x7FFC] | (rom[0x7FFD] << 8));
  EXPECT_EQ(pc, 0x8000);
  EXPECT_FALSE(snes_take_reset_vector(&pc)) << "taken once";
  EXPECT_EQ(g_cpu.e, 1);
  EXPECT_EQ(g_cpu.m, 1);
  EXPECT_EQ(g_cpu.S, 0x01FF);
  EXPECT_EQ(g_cpu.PB, 0);
  EXPECT_EQ(g_cpu.P, 0x34);
  EXPECT_EQ(g_cpu.master_cycles, 99999u) << "the clocks run on";
}

// ---- save state -------------------------------------------------------------------

std::vector<uint8_t> save(Snes *s) {
  // A writer without a buffer only counts, so the first pass finds the size and the second fills a
  // buffer of exactly that size. Both passes must therefore write the same number of bytes.
  StateStream m = state_stream_mem_writer(nullptr, 0);
  snes_serialize(s, &m);
  std::vector<uint8_t> buf(m.position);
  StateStream w = state_stream_mem_writer(buf.data(), buf.size());
  snes_serialize(s, &w);
  EXPECT_FALSE(w.failed);
  EXPECT_EQ(w.position, buf.size());
  return buf;
}

// Fills the timing fields as one run of memory starting at hpos, so they must stay contiguous. The
// step of 5 gives each byte its own value, which exposes swapped or shifted fields. The credit is
// set after the fill, to 1234.5 cycles, a value a double holds exactly.
void fill_timing(Snes *s) {
  uint8_t *base = (uint8_t *)&s->hpos;
  for (size_t k = 0; k < kSnesTimingBlockSize; k++) base[k] = (uint8_t)(0x11 + k * 5);
  s->apu_credit_units = 1234 * kApuCreditUnitsPerCycle + kApuCreditUnitsPerCycle / 2;
  // The fields a load brings into range hold values in range.
  s->hpos = 1297;
  s->vpos = 247;
  s->htime = 0x175;
  s->vtime = 0x0F3;
  s->autojoy_busy = 0x0210;
}

// The cart's save RAM is part of the stream ahead of the timing block, so the offset depends on
// the machine and cannot be a constant.
size_t timing_offset(const Snes *s) {
  return 24 + APU_STATE_SIZE + kDmaStateSize + kPpuStateBlockSize + (size_t)s->cart.sram_size;
}

TEST_F(SnesTest, SaveLoadRoundTripIsByteIdenticalWithTheDocumentedLayout) {
  fill_timing(snes);
  for (size_t k = 0; k < kWramSize; k++) g_ram[k] = (uint8_t)(k * 13);
  snes->wram_port = 0x1ABCD;
  snes->joy_strobe = 1;
  snes->joy_count1 = 3;
  snes->joy_count2 = 4;
  snes->joy_latch1 = 0x0ABC;
  snes->joy_latch2 = 0x0123;
  snes->nmi_flag = 1;
  snes->cpu_block.bytes[0] = 0x42;
  std::vector<uint8_t> a = save(snes);
  const size_t t = timing_offset(snes);
  ASSERT_EQ(a.size(), t + 96 + kWramSize + 4 + 7 + sizeof(InputPorts) + 1);
  EXPECT_EQ(a[0], 0x42);
  // Bytes 8 to 15 are left out of the raw comparisons because the credit is held in units in
  // memory but as a double in this version.
  EXPECT_EQ(0, memcmp(&a[t], &snes->hpos, 8));
  EXPECT_EQ(0, memcmp(&a[t + 16], &snes->irq_h_enable, 80));
  double credit;  // these tests walk version 10, which holds the credit as a double
  memcpy(&credit, &a[t + 8], 8);
  EXPECT_EQ(credit, 1234.5);
  EXPECT_EQ(a[t + 0] | (a[t + 1] << 8), snes->hpos);
  EXPECT_EQ(a[t + 25], snes->irq_flag);
  EXPECT_EQ(a[t + 80], snes->in_vblank);
  EXPECT_EQ(a[t + 88] | (a[t + 89] << 8), snes->rdmpy);
  EXPECT_EQ(a[t + 92] | (a[t + 93] << 8), snes->rddiv);
  const size_t after_ram = t + 96 + kWramSize;
  EXPECT_EQ(a[after_ram] | (a[after_ram + 1] << 8) | (a[after_ram + 2] << 16), 0x1ABCD);
  EXPECT_EQ(a[after_ram + 4], 1);
  EXPECT_EQ(a[after_ram + 7] | (a[after_ram + 8] << 8), 0x0ABC);
  EXPECT_EQ(a.back(), 1) << "nmi_flag last";

  // Scramble, reload into the same machine, save again.
  uint8_t saved_timing[96];
  memcpy(saved_timing, &snes->hpos, 96);
  memset(&snes->hpos, 0, 96);
  memset(g_ram, 0, kWramSize);
  snes->wram_port = 0;
  snes->joy_latch1 = 0;
  snes->nmi_flag = 0;
  StateStream r = state_stream_mem_reader(a.data(), a.size());
  snes_serialize(snes, &r);
  EXPECT_FALSE(r.failed);
  EXPECT_EQ(r.position, a.size());
  EXPECT_EQ(0, memcmp(saved_timing, &snes->hpos, 96)) << "every field of the timing block";
  EXPECT_EQ(snes->nmi_flag, 1);
  std::vector<uint8_t> b = save(snes);
  EXPECT_TRUE(a == b);
}

TEST_F(SnesTest, OlderVersionsLoadAsDocumented) {
  fill_timing(snes);
  snes->nmi_flag = 1;
  snes->joy_latch1 = 0x0777;
  const uint64_t credit = snes->apu_credit_units;
  std::vector<uint8_t> v10 = save(snes);  // the credit as the double of the older versions
  const size_t t = timing_offset(snes);
  {
    double old;
    memcpy(&old, &v10[t + 8], 8);
    EXPECT_EQ(old, 1234.5);
    EXPECT_EQ(snes->apu_credit_units, credit) << "the write leaves the machine's credit alone";
  }

  // Version 9: same layout without the trailing nmi_flag.
  {
    std::vector<uint8_t> v9(v10.begin(), v10.end() - 1);
    // Raised before the load, so a 0 afterwards shows that the loader clears a field its version
    // lacks instead of leaving the old value.
    snes->nmi_flag = 1;
    snes_state_version_set(9);
    StateStream r = state_stream_mem_reader(v9.data(), v9.size());
    snes_serialize(snes, &r);
    EXPECT_FALSE(r.failed);
    EXPECT_EQ(r.position, v9.size());
    EXPECT_EQ(snes->nmi_flag, 0);
  }
  // Version 5: no timing block, no pad fields, no port block.
  {
    // Cuts the 96 timing bytes out and ends after the work RAM and the 4-byte port address. hpos
    // must then keep its 999, whereas the pad latch is cleared.
    std::vector<uint8_t> v5(v10.begin(), v10.begin() + t);
    v5.insert(v5.end(), v10.begin() + t + 96, v10.begin() + t + 96 + kWramSize + 4);
    snes->hpos = 999;
    snes->joy_latch1 = 0x0555;
    snes_state_version_set(5);
    StateStream r = state_stream_mem_reader(v5.data(), v5.size());
    snes_serialize(snes, &r);
    EXPECT_FALSE(r.failed);
    EXPECT_EQ(r.position, v5.size());
    EXPECT_EQ(snes->hpos, 999) << "no timing block in version 5";
    EXPECT_EQ(snes->joy_latch1, 0);
    EXPECT_EQ(snes->nmi_flag, 0);
  }
  // Version 7 with the older 216-byte DMA block and the 40-byte timing block.
  {
    const size_t dma_at = 24 + APU_STATE_SIZE;
    std::vector<uint8_t> v7(v10.begin(), v10.begin() + dma_at);
    std::vector<uint8_t> dma_old(216, 0);
    // The first 208 bytes are common to both DMA layouts. In the older one pace follows at 208 and
    // the active byte at 212; the 5 stored there must load as 1.
    memcpy(dma_old.data(), &v10[dma_at], 208);
    const uint32_t pace = 0x01020304;
    memcpy(&dma_old[208], &pace, 4);
    dma_old[212] = 5;
    v7.insert(v7.end(), dma_old.begin(), dma_old.end());
    v7.insert(v7.end(), v10.begin() + dma_at + 222, v10.begin() + t);  // PPU and cart blocks
    // Checks the splice: the PPU block has to start right after the 216 DMA bytes, or everything
    // behind it would be read from the wrong place.
    ASSERT_EQ(0, memcmp(&v7[dma_at + 216], "PPU0", 4));
    uint8_t old_timing[40];
    // The first 26 bytes, up to irq_flag, are laid out alike in both blocks; the rest is packed
    // differently and is set by hand, low byte first.
    memcpy(old_timing, &v10[t], 26);
    old_timing[26] = 1;  // in_vblank
    old_timing[27] = 1;  // autojoy_enable
    old_timing[28] = 0x10;
    old_timing[29] = 0x02;  // autojoy_busy $0210
    old_timing[30] = old_timing[31] = 0xEE;
    old_timing[32] = 0x34;
    old_timing[33] = 0x12;  // rdmpy
    old_timing[34] = 0x78;
    old_timing[35] = 0x56;  // wrdiv
    old_timing[36] = 0xBC;
    old_timing[37] = 0x9A;  // rddiv
    old_timing[38] = old_timing[39] = 0;
    v7.insert(v7.end(), old_timing, old_timing + 40);
    v7.insert(v7.end(), v10.begin() + t + 96, v10.begin() + t + 96 + kWramSize + 4 + 7);
    // These fields are absent from version 7 and get nonzero values first, so the zeros expected
    // below can only come from the load.
    snes->hdma_off = 1;
    snes->wrmpya = 0x99;
    snes->irq_matches = 1000;
    snes->dma.hdma_init_mask = 0xFF;
    snes_state_version_set(7);
    StateStream r = state_stream_mem_reader(v7.data(), v7.size());
    snes_serialize(snes, &r);
    EXPECT_FALSE(r.failed);
    EXPECT_EQ(r.position, v7.size());
    EXPECT_EQ(snes->dma.pace, pace);
    EXPECT_EQ(snes->dma.active, 1);
    EXPECT_EQ(snes->dma.hdma_init_mask, 0);
    EXPECT_EQ(0, memcmp(&snes->hpos, &v10[t], 8));
    EXPECT_EQ(snes->apu_credit_units, credit) << "the double credit comes back as the units it was";
    EXPECT_EQ(0, memcmp(&snes->irq_h_enable, &v10[t + 16], 10));
    EXPECT_EQ(snes->in_vblank, 1);
    EXPECT_EQ(snes->autojoy_enable, 1);
    EXPECT_EQ(snes->autojoy_busy, 0x0210);
    EXPECT_EQ(snes->rdmpy, 0x1234);
    EXPECT_EQ(snes->wrdiv, 0x5678);
    EXPECT_EQ(snes->rddiv, 0x9ABC);
    EXPECT_EQ(snes->hdma_off, 0);
    EXPECT_EQ(snes->wrmpya, 0);
    EXPECT_EQ(snes->irq_matches, 0);
    EXPECT_EQ(snes->joy_latch1, 0x0777);
    EXPECT_EQ(snes->nmi_flag, 0);
  }
  // Setting 0 selects the current version.
  snes_state_version_set(0);
  EXPECT_EQ(snes_state_version_get(), kStateVersion);
}

TEST_F(SnesTest, TruncatedStateSetsTheErrorFlag) {
  std::vector<uint8_t> a = save(snes);
  a.resize(a.size() / 2);
  StateStream r = state_stream_mem_reader(a.data(), a.size());
  snes_serialize(snes, &r);
  EXPECT_TRUE(r.failed);
}

TEST_F(SnesTest, ApuCreditCatchUpIsCapped) {
  constexpr uint64_t U = kApuCreditUnitsPerCycle;
  // A backlog above the cap runs 10000 cycles and the remainder is thrown away, fraction included.
  // Below the cap the fraction stays: 10.5 cycles of credit leave half a cycle.
  snes->apu_credit_units = 25000 * U + U / 3;
  uint64_t before = snes->apu.total_cycles;
  snes_apu_catch_up(snes);
  EXPECT_EQ(snes->apu.total_cycles - before, 10000u);
  EXPECT_EQ(snes->apu_credit_units, 0u);
  snes->apu_credit_units = 10 * U + U / 2;
  snes_apu_catch_up(snes);
  EXPECT_EQ(snes->apu_credit_units, U / 2);
}

TEST_F(SnesTest, BeamPositionAndCycleHook) {
  at(100, 500);
  int16_t line, h;
  snes_beam_position(&line, &h);
  EXPECT_EQ(line, 100);
  EXPECT_EQ(h, 500);
  g_cpu.master_cycles = 0;
  snes->clock = 0;
  at(0, 0);
  cpu_add_master_cycles(snes, 1364 * 3);
  EXPECT_EQ(g_cpu.master_cycles, 1364u * 3);
  EXPECT_EQ(snes->vpos, 3);
  // Catch-up never moves the beam back.
  snes_catch_up(snes, 10);
  EXPECT_EQ(snes->clock, 10u);
  EXPECT_EQ(snes->vpos, 3);
}

}  // namespace

namespace {

// Small steps (the common case of per-instruction catch-up) end where large
// steps end, with the same events, IRQ matches and missed points.
TEST_F(SnesTest, SmallStepsMatchLargeSteps) {
  Snes *other = snes_create(g_ram);
  ASSERT_NE(other, nullptr);
  struct Config {
    uint8_t enable;
    uint16_t htime, vtime;
  } configs[] = {{0x00, 0, 0}, {0x01, 0, 0}, {0x10, 100, 0}, {0x20, 0, 150}, {0x30, 300, 20}, {0x21, 0, 230}};
  for (const Config &c : configs) {
    for (Snes *m : {snes, other}) {
      snes_reset(m, false);
      m->htime = c.htime;
      m->vtime = c.vtime;
      snes_write_reg(m, 0x4200, c.enable);
      m->vpos = 200;
      m->hpos = 17;
    }
    const uint32_t total = 2 * kFrameMaster + 12345;
    uint32_t done = 0;
    int big_stops = 0;
    // An advance returns early at each match, so it is repeated until the total is reached. The
    // flag is cleared by hand each time in place of a $4211 read.
    while (done < total) {
      done += snes_advance(snes, total - done);
      big_stops++;
      snes->irq_flag = 0;
    }
    done = 0;
    uint32_t seed = 12345;
    int nmi_rises = 0;
    uint8_t last_nmi = other->nmi_flag;
    while (done < total) {
      seed = seed * 1103515245u + 12345u;
      // The fixed seed makes the steps repeatable, from 1 to 24 cycles each. The last step is
      // trimmed so that both machines cover exactly the same total.
      uint32_t n = 1 + (seed >> 16) % 24;
      if (n > total - done) n = total - done;
      done += snes_advance(other, n);
      other->irq_flag = 0;
      if (other->nmi_flag && !last_nmi) nmi_rises++;
      last_nmi = other->nmi_flag;
    }
    const int cfg = c.enable;
    EXPECT_EQ(other->vpos, snes->vpos) << cfg;
    EXPECT_EQ(other->hpos, snes->hpos) << cfg;
    EXPECT_EQ(other->nmi_flag, snes->nmi_flag) << cfg;
    EXPECT_EQ(other->in_vblank, snes->in_vblank) << cfg;
    EXPECT_EQ(other->autojoy_busy, snes->autojoy_busy) << cfg;
    EXPECT_EQ(other->irq_matches, snes->irq_matches) << cfg;
    EXPECT_EQ(other->irq_missed, snes->irq_missed) << cfg;
    EXPECT_EQ(other->irq_idle_frames, snes->irq_idle_frames) << cfg;
    EXPECT_EQ(nmi_rises, 2) << cfg;
    if (c.enable & 0x30) {
      EXPECT_GT(snes->irq_matches, 1) << cfg;
    }
    EXPECT_GE(big_stops, 1);
  }
  snes_destroy(other);
  // Leaves the global pointer on the fixture's machine, not on the one just destroyed.
  g_snes = snes;
}

}  // namespace
