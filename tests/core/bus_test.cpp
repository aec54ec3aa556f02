// The CPU bus on CpuState: decode, costs, open bus, WRAM/SRAM rules, the
// I/O tables, the 16-bit $2118 and $2140 paths and the off-rails note.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "chips/apu/apu_journal.h"
#include "core/apu_clock.h"
#include "core/bus.h"
#include "core/interp_cpu.h"
#include "core/snes.h"
#include "core/machine_switches.h"
#include "support/test_support.h"

namespace {

// Each test starts with a new machine over the global g_ram and g_cpu, with a LoROM cart loaded
// and reset. The bus calls take only g_cpu and an address, so the machine is reached through the
// global g_snes, which points at the same object as the snes member. Tests prime g_cpu.open_bus or
// g_ram, make a bus call, then look at the machine's own fields.
class BusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    cpu_state_init(&g_cpu, g_ram);
    snes = snes_create(g_ram);
    ASSERT_NE(snes, nullptr);
    g_snes = snes;
    bus_reset_for_tests();
    apu_clock_reset_for_tests();
    load("cart_lorom");
  }
  void TearDown() override { snes_destroy(snes); }
  // May be called again inside a test to swap the cart on the same machine. The load's stderr
  // output is captured and dropped.
  void load(const char *name) {
    rom = qmtest::read_file(qmtest::fixture_rom(name));
    ASSERT_FALSE(rom.empty());
    testing::internal::CaptureStderr();
    ASSERT_TRUE(snes_load(snes, rom.data(), (int32_t)rom.size()));
    testing::internal::GetCapturedStderr();
    snes_reset(snes, true);
    snes_take_reset_vector(nullptr);
  }
  // Owned by the fixture: made in SetUp and freed in TearDown through this pointer, so a test may
  // clear g_snes without losing the machine.
  Snes *snes = nullptr;
  // File image of the cart loaded last; expectations index it to name the ROM byte a bus address
  // should give.
  std::vector<uint8_t> rom;
};

TEST_F(BusTest, WorkRamDecodeAndWraps) {
  for (int k = 0; k < 4; k++) g_ram[k] = (uint8_t)(0xA0 + k);
  g_ram[0xFFFF] = 0x11;
  g_ram[0x1FFFF] = 0x22;
  g_ram[0x10000] = 0x33;
  g_ram[0x1FFF] = 0x44;
  // The low byte 0x11 is from $7E:FFFF and the high byte 0xA0 from $7E:0000, not from $7F:0000,
  // which holds 0x33. The high byte is fetched last, so it stays on the open bus.
  EXPECT_EQ(cpu_read16(&g_cpu, 0x7E, 0xFFFF), 0xA011);
  EXPECT_EQ(g_cpu.open_bus, 0xA0);
  EXPECT_EQ(cpu_read16(&g_cpu, 0x7F, 0xFFFF), 0x3322);
  EXPECT_EQ(cpu_read8(&g_cpu, 0x80, 0x0001), 0xA1) << "low RAM mirror in bank $80";
  EXPECT_EQ(cpu_read8(&g_cpu, 0x3F, 0x1FFF), 0x44);
  // $00:1FFF: the high byte is register $2000 (open bus here: the low byte).
  uint64_t touches = io_touch_count;
  EXPECT_EQ(cpu_read16(&g_cpu, 0x00, 0x1FFF), 0x4444);
  // One access adds 256, and only the $2000 half of this word is I/O.
  EXPECT_EQ(io_touch_count, touches + 256);

  cpu_write16(&g_cpu, 0x7E, 0xFFFF, 0xBEEF);
  EXPECT_EQ(g_ram[0xFFFF], 0xEF);
  EXPECT_EQ(g_ram[0x0000], 0xBE) << "wraps within bank $7E";
  EXPECT_EQ(g_cpu.open_bus, 0xBE);
  cpu_write16(&g_cpu, 0x00, 0x1FFF, 0x5566);
  EXPECT_EQ(g_ram[0x1FFF], 0x66);
  EXPECT_EQ(g_ram[0x2000], 0x00) << "the high byte went to the I/O area, not RAM";
  cpu_write16(&g_cpu, 0x7F, 0x1000, 0x7788);
  EXPECT_EQ(g_ram[0x11000], 0x88);
  EXPECT_EQ(g_ram[0x11001], 0x77);

  // The expected index is an offset into the 128 KiB of g_ram, with bank $7F starting at 0x10000,
  // or -1 where the address is not work RAM.
  struct Case {
    uint8_t bank;
    uint16_t addr;
    int32_t index;
  } cases[] = {{0x7E, 0x1234, 0x1234}, {0x7F, 0x0000, 0x10000}, {0x00, 0x1FFF, 0x1FFF}, {0xBF, 0x0000, 0},
               {0x00, 0x2000, -1},     {0x40, 0x0000, -1},      {0xC0, 0x1000, -1}};
  for (const Case &c : cases) EXPECT_EQ(wram_index(c.bank, c.addr), c.index);
}

TEST_F(BusTest, LoRomOpenBusAndSram) {
  g_cpu.open_bus = 0x5A;
  EXPECT_EQ(cpu_read8(&g_cpu, 0x00, 0x6000), 0x5A);
  EXPECT_EQ(g_cpu.open_bus, 0x5A);
  EXPECT_EQ(cpu_read16(&g_cpu, 0x80, 0x7000), 0x5A5A);

  cpu_write8(&g_cpu, 0x70, 0x0000, 0x12);
  EXPECT_EQ(snes->cart.sram[0], 0x12);
  cpu_write8(&g_cpu, 0x7D, 0x7FFF, 0x34);
  // Bank $7D is the 14th from $70, so the linear offset is 13 * 32768 + 0x7FFF; masked to 8 KiB of
  // SRAM it becomes 0x1FFF.
  EXPECT_EQ(snes->cart.sram[((13 * 32768) + 0x7FFF) & 8191], 0x34);
  EXPECT_EQ(cpu_read8(&g_cpu, 0xF0, 0x0000), 0x12);
  // A word at the end of the SRAM window takes its high byte from ROM.
  snes->cart.sram[0x1FFF] = 0x9C;
  // $70:7FFF masks to SRAM offset 0x1FFF, while the next byte, $70:8000, is already ROM, so one
  // word read has to use two sources.
  EXPECT_EQ(cpu_read16(&g_cpu, 0x70, 0x7FFF), (uint16_t)(0x9C | (rom[0] << 8)));
  cpu_write16(&g_cpu, 0x70, 0x0010, 0xCAFE);
  EXPECT_EQ(snes->cart.sram[0x10], 0xFE);
  EXPECT_EQ(snes->cart.sram[0x11], 0xCA);
  // ROM reads and ignored ROM writes.
  EXPECT_EQ(cpu_read8(&g_cpu, 0x00, 0x8000), rom[0]);
  // The complement differs from the ROM byte in every bit, so a write that got through would show
  // in the next read.
  cpu_write8(&g_cpu, 0x00, 0x8000, (uint8_t)~rom[0]);
  EXPECT_EQ(cpu_read8(&g_cpu, 0x80, 0x8000), rom[0]);
  EXPECT_EQ(cpu_read16(&g_cpu, 0x00, 0xFFFC), (uint16_t)(rom[0x7FFC] | (rom[0x7FFD] << 8)));
  // After a word read the recorded address is that of the low byte.
  EXPECT_EQ(snes->cart.last_bus_address, 0x00FFFCu);
}

TEST_F(BusTest, HiRomSramMapsAndWraps) {
  load("cart_map_hirom");
  cpu_write8(&g_cpu, 0x20, 0x6000, 0x77);
  EXPECT_EQ(snes->cart.sram[0], 0x77);
  EXPECT_EQ(cpu_read8(&g_cpu, 0x21, 0x6000), 0x77) << "8 KiB: $21:6000 wraps to offset 0";
  EXPECT_EQ(cpu_read8(&g_cpu, 0xA0, 0x6000), 0x77);
  EXPECT_EQ(sram_offset(0x20, 0x6000), 0);
  EXPECT_EQ(sram_offset(0x21, 0x6000), 0);
  EXPECT_EQ(cpu_read8(&g_cpu, 0xC0, 0x0000), 0xC0);
  EXPECT_EQ(cpu_read8(&g_cpu, 0x40, 0x0001), 0xDE);
}

TEST_F(BusTest, AccessCostsWithAndWithoutFastRom) {
  // Costs in master cycles with $420D bit 0 clear and set. Only $8000-$FFFF of banks $80-$BF and
  // banks $C0-$FF drop from 8 to 6; $80:7FFF stays at 8.
  struct Case {
    uint32_t addr;
    int slow, fast;
  } cases[] = {
      {0x7E0000, 8, 8}, {0x400000, 8, 8}, {0x001000, 8, 8},  {0x002100, 6, 6}, {0x004016, 12, 12},
      {0x0041FF, 12, 12}, {0x004200, 6, 6}, {0x005FFF, 6, 6}, {0x006000, 8, 8}, {0x008000, 8, 8},
      {0x3FFFFF, 8, 8}, {0x808000, 8, 6}, {0xBFFFFF, 8, 6},   {0x80FFFF, 8, 6}, {0xC00000, 8, 6},
      {0xFFFFFF, 8, 6}, {0x807FFF, 8, 8},
  };
  for (const Case &c : cases) EXPECT_EQ(cpu_access_cycles(c.addr), c.slow) << std::hex << c.addr;
  cpu_write8(&g_cpu, 0x00, 0x420D, 0x01);
  EXPECT_TRUE(fastrom_enabled);
  for (const Case &c : cases) EXPECT_EQ(cpu_access_cycles(c.addr), c.fast) << std::hex << c.addr;
  // 0xFE sets every bit except bit 0, which shows that bit 0 alone selects the speed.
  cpu_write8(&g_cpu, 0x00, 0x420D, 0xFE);
  EXPECT_FALSE(fastrom_enabled);
  EXPECT_EQ(cpu_access_cycles(0x808000), 8);
}

TEST_F(BusTest, SixteenBitWriteToApuPortsIsHighByteFirst) {
  apu_journal_reset_for_test();
  cpu_write16(&g_cpu, 0x00, 0x2140, 0xBBAA);
  ApuJournalEvent all[8];
  // The journal may hold other kinds of event, so the copy is filtered before the order of the two
  // port writes is checked.
  uint32_t got = apu_journal_copy(0, 8, all, nullptr, nullptr);
  std::vector<ApuJournalEvent> ev;
  for (uint32_t k = 0; k < got; k++)
    if (all[k].kind == 4) ev.push_back(all[k]);  // CPU port writes
  ASSERT_EQ(ev.size(), 2u);
  EXPECT_EQ(ev[0].port, 1);
  EXPECT_EQ(ev[0].value, 0xBB);
  EXPECT_EQ(ev[1].port, 0);
  EXPECT_EQ(ev[1].value, 0xAA);
  // Outside a frame the ports are set at once.
  EXPECT_EQ(snes->apu.in_ports[0], 0xAA);
  EXPECT_EQ(snes->apu.in_ports[1], 0xBB);
  // Other 16-bit register writes go low byte first.
  cpu_write16(&g_cpu, 0x00, 0x4202, 0x0703);
  // 0x03 goes to $4202 first, then 0x07 to $4203, which starts the multiply: 3 * 7 = 21. With the
  // high byte first, the multiply would start before the new $4202 value was in place.
  EXPECT_EQ(snes->rdmpy, 21);
}

TEST_F(BusTest, TouchCounters) {
  uint64_t io = io_touch_count, apu = apu_touch_count;
  cpu_read8(&g_cpu, 0x00, 0x2140);
  cpu_read16(&g_cpu, 0x00, 0x2142);
  cpu_write8(&g_cpu, 0x00, 0x2100, 0x80);
  cpu_read16(&g_cpu, 0x80, 0x4214);
  // Counted per call, not per byte: two of the four accesses are words, yet each adds 256 once.
  EXPECT_EQ(io_touch_count, io + 4 * 256);
  EXPECT_EQ(apu_touch_count, apu + 2 * 256);
  // The APU output ports as a word.
  snes->apu.out_ports[2] = 0x12;
  snes->apu.out_ports[3] = 0x34;
  EXPECT_EQ(cpu_read16(&g_cpu, 0x00, 0x2142), 0x3412);
  EXPECT_EQ(g_cpu.open_bus, 0x34);
}

TEST_F(BusTest, VramWordPath) {
  cpu_write8(&g_cpu, 0x00, 0x2115, 0x00);  // step 1, after the low byte
  cpu_write8(&g_cpu, 0x00, 0x2116, 0x10);
  cpu_write8(&g_cpu, 0x00, 0x2117, 0x00);
  uint32_t changes = snes->ppu.vram_changes;
  cpu_write16(&g_cpu, 0x00, 0x2118, 0x1234);
  EXPECT_EQ(snes->ppu.vram[0x0010], 0x1234);
  EXPECT_EQ(snes->ppu.vram_addr, 0x0011);
  // A word write counts as one change, not one for each byte.
  EXPECT_EQ(snes->ppu.vram_changes, changes + 1);
  cpu_write8(&g_cpu, 0x00, 0x2115, 0x80);  // step 1, after the high byte
  cpu_write16(&g_cpu, 0x00, 0x2118, 0xABCD);
  EXPECT_EQ(snes->ppu.vram[0x0011], 0xABCD);
  EXPECT_EQ(snes->ppu.vram_addr, 0x0012);
  cpu_write8(&g_cpu, 0x00, 0x2115, 0x01);  // step 32
  cpu_write8(&g_cpu, 0x00, 0x2116, 0xFF);
  cpu_write8(&g_cpu, 0x00, 0x2117, 0xFF);
  cpu_write16(&g_cpu, 0x00, 0x2118, 0x0F0F);
  EXPECT_EQ(snes->ppu.vram[0x7FFF], 0x0F0F) << "VMADD and $7FFF";
  // The store uses 0xFFFF & 0x7FFF = 0x7FFF, but the address register keeps 16 bits: 0xFFFF + 32
  // wraps to 0x001F.
  EXPECT_EQ(snes->ppu.vram_addr, (uint16_t)(0xFFFF + 32));
}

TEST_F(BusTest, IoTableRoutes) {
  // $4016 reaches the controller latch.
  cpu_write8(&g_cpu, 0x00, 0x4016, 0x01);
  EXPECT_EQ(snes->joy_strobe, 1);
  cpu_write8(&g_cpu, 0x00, 0x4016, 0x00);
  EXPECT_EQ(snes->joy_strobe, 0);
  // $420C sets the HDMA latch and the process-wide copy.
  cpu_write8(&g_cpu, 0x00, 0x420C, 0x05);
  EXPECT_EQ(hdma_enable_latch, 0x05);
  EXPECT_EQ(hdmaen_last, 0x05);
  // DMA registers, WRAM port, CPU registers.
  cpu_write8(&g_cpu, 0x00, 0x4372, 0x9A);
  EXPECT_EQ(cpu_read8(&g_cpu, 0x00, 0x4372), 0x9A);
  // $2181-$2183 build the WRAM port address low byte first, here 0x010020, and the write to $2180
  // lands there.
  cpu_write8(&g_cpu, 0x00, 0x2181, 0x20);
  cpu_write8(&g_cpu, 0x00, 0x2182, 0x00);
  cpu_write8(&g_cpu, 0x00, 0x2183, 0x01);
  cpu_write8(&g_cpu, 0x00, 0x2180, 0x66);
  EXPECT_EQ(g_ram[0x10020], 0x66);
  // $4210 drives bits 7 and 0-3; bits 4-6 are the open-bus byte.
  snes->nmi_flag = 1;
  g_cpu.open_bus = 0x00;
  // 0x80 from the NMI flag plus 2 in the low bits, with nothing from the open bus.
  EXPECT_EQ(cpu_read8(&g_cpu, 0x00, 0x4210), 0x82);
  g_cpu.open_bus = 0x42;  // e.g. the high byte of the operand of BIT $4210
  // Bit 7 is now clear because the read before it cleared the flag; bit 6 comes from the open bus.
  // That is why nmi_flag is set again before the last read, which gives 0x80 + 0x70 + 0x02 = 0xF2.
  EXPECT_EQ(cpu_read8(&g_cpu, 0x00, 0x4210), 0x42);
  g_cpu.open_bus = 0xFF;
  snes->nmi_flag = 1;
  EXPECT_EQ(cpu_read8(&g_cpu, 0x00, 0x4210), 0xF2);
  // Unmapped I/O reads give open bus.
  g_cpu.open_bus = 0x3C;
  EXPECT_EQ(cpu_read8(&g_cpu, 0x00, 0x2000), 0x3C);
  g_cpu.open_bus = 0x3D;
  EXPECT_EQ(cpu_read8(&g_cpu, 0x00, 0x5000), 0x3D);
  // An I/O write first catches the machine up.
  g_cpu.master_cycles = snes->clock + 1364;
  uint16_t line = snes->vpos;
  cpu_write8(&g_cpu, 0x00, 0x4202, 1);
  EXPECT_EQ(snes->clock, g_cpu.master_cycles);
  EXPECT_EQ(snes->vpos, line + 1);
}

TEST_F(BusTest, OffRailsNoteIsPrintedOnce) {
  setenv("QUILLMOOR_OFFRAILS_STDERR", "1", 1);
  // The environment is read at this call, so each change to the variable needs another load before
  // the bus sees it.
  machine_switches_load();
  // $FE:0000 with SRAM present: neither CPU SRAM nor ROM.
  testing::internal::CaptureStderr();
  g_cpu.PB = 0x12;
  g_cpu.DB = 0x34;
  g_cpu.S = 0x1FF0;
  last_func = "some_body";
  EXPECT_EQ(cpu_read8(&g_cpu, 0xFE, 0x0000), rom[0]);
  // Also off the rails, but it adds no second line to the captured output; both reads fall back to
  // the first ROM byte.
  EXPECT_EQ(cpu_read8(&g_cpu, 0xFF, 0x1234), rom[0]);
  std::string out = testing::internal::GetCapturedStderr();
  EXPECT_EQ(out, "[off-rails-romptr] addr=$FE0000 PB=$12 DB=$34 S=$1FF0 func=some_body interp=$000000\n");
  unsetenv("QUILLMOOR_OFFRAILS_STDERR");
  machine_switches_load();
  last_func = "(none)";
  // Unset switch: silent.
  bus_reset_for_tests();
  // The note was already printed in this test, so the bus state is reset before silence is
  // checked.
  testing::internal::CaptureStderr();
  rom_pointer(0xFE0000);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST_F(BusTest, NoMachineStillReadsWorkRam) {
  g_snes = nullptr;
  g_ram[0x42] = 0x99;
  EXPECT_EQ(cpu_read8(&g_cpu, 0x00, 0x0042), 0x99);
  g_cpu.open_bus = 0x11;
  EXPECT_EQ(cpu_read8(&g_cpu, 0x00, 0x2140), 0x11);
  // Without a machine rom_pointer still returns a readable pointer, to a zero byte, rather than
  // null.
  EXPECT_EQ(*rom_pointer(0x008000), 0);
  cpu_write8(&g_cpu, 0x00, 0x2100, 0x0F);
  g_snes = snes;
}

}  // namespace

namespace {

// The ROM fast paths must agree with the general decode everywhere.
TEST_F(BusTest, RomFastPathsAgreeWithTheGeneralDecode) {
  for (const char *name : {"cart_lorom", "cart_map_hirom"}) {
    load(name);
    // The multiplier is odd, so any 256 neighbouring bytes all differ and a read from the wrong
    // RAM address is likely to show.
    for (int k = 0; k < 0x20000; k++) g_ram[k] = (uint8_t)(k * 31 + 7);
    for (int bank = 0; bank < 256; bank += 1) {
      if (bank == 0x7E || bank == 0x7F) continue;
      for (uint32_t addr : {0x0000u, 0x1234u, 0x5FFFu, 0x6000u, 0x7FFEu, 0x7FFFu, 0x8000u, 0xABCDu, 0xFFFEu,
                            0xFFFFu}) {
        // Bit 6 clear means banks $00-$3F and $80-$BF, where ROM is only checked from $8000 up.
        const bool system = (bank & 0x40) == 0;
        if (system && addr < 0x8000) continue;  // WRAM, I/O, SRAM, open bus
        if (sram_offset((uint8_t)bank, (uint16_t)addr) >= 0) continue;
        if (!cart_rom_pointer(&snes->cart, (uint8_t)bank, (uint16_t)addr)) continue;  // off the rails
        const uint8_t *p = rom_pointer(((uint32_t)bank << 16) | addr);
        EXPECT_EQ(cpu_read8(&g_cpu, (uint8_t)bank, (uint16_t)addr), *p) << name << " " << bank << ":" << addr;
        // The cast wraps within the bank: after $00:FFFF comes $00:0000, so the expected high byte
        // there is work RAM, g_ram[0] = 7.
        const uint16_t next = (uint16_t)(addr + 1);
        const uint8_t hi = cpu_read8(&g_cpu, (uint8_t)bank, next);
        EXPECT_EQ(cpu_read16(&g_cpu, (uint8_t)bank, (uint16_t)addr), (uint16_t)(*p | (hi << 8)))
            << name << " " << bank << ":" << addr;
      }
    }
  }
}

}  // namespace

namespace {

// The interpreter passes a 24-bit address: the bank is in bits 16-23, and the cast to 16 bits
// drops it from the offset.
uint8_t interp_rd(void *, uint32_t a) { return cpu_read8(&g_cpu, (uint8_t)(a >> 16), (uint16_t)a); }
void interp_wr(void *, uint32_t a, uint8_t v) { cpu_write8(&g_cpu, (uint8_t)(a >> 16), (uint16_t)a, v); }
// Takes the pair only if hi follows lo within one bank, since cpu_read16 wraps there. $7E:FFFF
// with $7E:0000 is taken; $00:FFFF with $01:0000 is refused with false and *v left alone.
bool interp_rd16(void *, uint32_t lo, uint32_t hi, uint16_t *v) {
  if ((hi & 0xFFFF) != ((lo + 1) & 0xFFFF) || (hi >> 16) != (lo >> 16)) return false;
  *v = cpu_read16(&g_cpu, (uint8_t)(lo >> 16), (uint16_t)lo);
  return true;
}
// Refuses read-modify-write as well: the 65816 writes those words back high byte first, while
// cpu_write16 sends most registers the low byte first.
bool interp_wr16(void *, uint32_t lo, uint32_t hi, uint16_t v, bool rmw) {
  if (rmw || (hi & 0xFFFF) != ((lo + 1) & 0xFFFF) || (hi >> 16) != (lo >> 16)) return false;
  cpu_write16(&g_cpu, (uint8_t)(lo >> 16), (uint16_t)lo, v);
  return true;
}

// A fixture ROM run on the interpreter against the machine through this bus.
TEST_F(BusTest, FixtureRomDrivesRegistersThroughTheBus) {
  load("bus_regs");
  // The same program runs first with byte callbacks only, then with the word callbacks added, and
  // must leave the same results.
  for (bool words : {false, true}) {
    // Clears the first run's results, so the RAM checks of the second run cannot pass on old
    // values.
    memset(g_ram, 0, kWramSize);
    InterpCpu *cpu = interp_create(nullptr, interp_rd, interp_wr);
    ASSERT_NE(cpu, nullptr);
    if (words) {
      cpu->read16 = interp_rd16;
      cpu->write16 = interp_wr16;
    }
    interp_reset(cpu);
    // The step limit turns a program that never stops into a failed check instead of a hang.
    for (int k = 0; k < 10000 && !cpu->stopped; k++) interp_step(cpu);
    EXPECT_TRUE(cpu->stopped);
    EXPECT_EQ(g_ram[0x28], 1) << "reached the end";
    EXPECT_EQ(g_ram[0x20] | (g_ram[0x21] << 8), 15);
    EXPECT_EQ(g_ram[0x22] | (g_ram[0x23] << 8), 142);
    EXPECT_EQ(g_ram[0x24] | (g_ram[0x25] << 8), 6);
    EXPECT_EQ(g_ram[0x11000], 0xAB);
    EXPECT_EQ(g_ram[0x11001], 0xCD);
    EXPECT_EQ(g_ram[0x26], 0xAB);
    EXPECT_EQ(snes->cart.sram[0], 0x5A);
    EXPECT_EQ(g_ram[0x27], 0x5A);
    EXPECT_EQ(snes->ppu.vram[0x40], 0xBEEF) << (words ? "word path" : "byte path");
    EXPECT_EQ(snes->ppu.vram_addr, 0x41);
    interp_destroy(cpu);
  }
}

}  // namespace
