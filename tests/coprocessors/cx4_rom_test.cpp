// The Cx4 program fixture ROM through the whole machine, headless: the main
// CPU starts hand-encoded programs from the cartridge ROM and keeps what
// they leave in the registers and the data RAM.
#include <string>
#include <vector>

#include "coprocessors/cx4.h"
#include "core/cart.h"
#include "core/cpu_state.h"
#include "core/snes.h"
#include "support/headless.h"
#include "support/test_support.h"

namespace {

// Joins three bytes of work RAM, lowest address first: $45 $23 $81 at $103 to $105 reads as
// $812345.
uint32_t wram24(uint32_t a) { return (uint32_t)(g_ram[a] | g_ram[a + 1] << 8 | g_ram[a + 2] << 16); }

class Cx4Rom : public testing::Test {
 protected:
  // Boots the ROM afresh for each test. A failed ASSERT here makes the test framework skip the
  // test body, so the bodies may use chip_ and the result bytes unchecked.
  void SetUp() override {
    testing::internal::CaptureStderr();
    std::string error;
    const bool ok = qmtest::headless_boot_file(qmtest::fixture_rom("cx4_programs"), {}, &error);
    // The capture ends before the first ASSERT, so a failed boot cannot leave stderr redirected.
    log_ = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(ok) << error;
    ASSERT_EQ(g_snes->cart.type, kCartCx4) << log_;
    // The cast holds only because the cartridge type was checked just above.
    chip_ = (Cx4 *)g_snes->cart.coproc;
    ASSERT_NE(chip_, nullptr);
    // Stops as soon as the ROM stores its end marker $A5 at $1FF, after at most 60 steps. Without
    // the marker the results could still be half written.
    for (int f = 0; f < 60 && g_ram[0x1FF] != 0xA5; f++) qmtest::headless_run(1);
    ASSERT_EQ(g_ram[0x1FF], 0xA5) << "the ROM did not finish";
  }
  std::string log_;
  // Borrowed from the cartridge, so the fixture does not free it.
  Cx4 *chip_ = nullptr;
};

TEST_F(Cx4Rom, DataRomIsBuiltAtCreation) {
  EXPECT_NE(log_.find("[cx4] data ROM synthesized from closed forms (no cx4.rom present to cross-check against; "
                      "none is required)\n"),
            std::string::npos)
      << log_;
  EXPECT_EQ(chip_->data_rom_ready, 1u);
}

TEST_F(Cx4Rom, Shifts) {
  EXPECT_EQ(wram24(0x100), 0xFFFFFFu) << "ASR 24 gives the sign";
  EXPECT_EQ(wram24(0x103), 0x812345u) << "ASR 25 counts as 0";
  EXPECT_EQ(wram24(0x106), 0x812345u) << "LSR 31 counts as 0";
  EXPECT_EQ(wram24(0x109), 0x458123u) << "ROR 8 within 24 bits";
  EXPECT_EQ(wram24(0x10C), 0x000000u) << "SHL 24";
  EXPECT_EQ(wram24(0x10F), 0x123450u) << "SHL 4";
  EXPECT_EQ(wram24(0x112), 0x812345u) << "ASR by a register holding 28";
}

TEST_F(Cx4Rom, Multiply) {
  // -2 x $300 is -$600, in 48 bits $FFFFFFFFFA00, hence $FFFFFF above and $FFFA00 below.
  EXPECT_EQ(wram24(0x120), 0xFFFFFFu) << "-2 x $300: high half";
  EXPECT_EQ(wram24(0x123), 0xFFFA00u) << "low half";
  EXPECT_EQ(wram24(0x126), 0xFFFFE0u) << "-2 x unsigned $10";
  EXPECT_EQ(wram24(0x129), 0x090000u) << "$300 x $300";
}

TEST_F(Cx4Rom, DataRamReadsAndWrites) {
  EXPECT_EQ(wram24(0x130), 0x332211u) << "three RDRAM bytes from DPR + k";
  // The bytes come back in the reverse order of the read above, which left $11 $22 $33 from $130
  // up, so each write must have reached its own address.
  EXPECT_EQ(g_ram[0x133], 0x33);
  EXPECT_EQ(g_ram[0x134], 0x22);
  EXPECT_EQ(g_ram[0x135], 0x11) << "WRRAM to DPR + k";
  EXPECT_EQ(g_ram[0x136], 0x11) << "WRRAM to A = $C05 lands on $805";
}

TEST_F(Cx4Rom, NineCallsOnTheEightEntryStack) {
  EXPECT_EQ(wram24(0x140), 8u) << "eight returns came back";
  EXPECT_EQ(wram24(0x143), 0u) << "the first return address was dropped";
  // Bit $40 of the status is set while a program runs, so 0 here means halted.
  EXPECT_EQ(g_ram[0x146] & 0x40, 0) << "the empty-stack return halted at bank 0, PC 0";
}

TEST_F(Cx4Rom, PageAdvanceAndLock) {
  EXPECT_EQ(g_ram[0x150], 0x44) << "the locked run ran its page";
  EXPECT_EQ(g_ram[0x151], 0x00) << "but halted at the locked second page";
  EXPECT_EQ(g_ram[0x153] & 0x40, 0);
  EXPECT_EQ(g_ram[0x152], 0x55) << "unlocked, the program went on in P's page";
}

TEST_F(Cx4Rom, DmaLockReleasedByItsRegister) {
  EXPECT_EQ(g_ram[0x160] & 0xC0, 0xC0) << "ROM to ROM: locked, busy";
  EXPECT_EQ(g_ram[0x161] & 0xC0, 0) << "released by $7F53, the new transfer completed";
  EXPECT_EQ(g_ram[0x162], 0x00);
  EXPECT_EQ(g_ram[0x163], 0xFC);
  EXPECT_EQ(g_ram[0x164], 0x60);
  EXPECT_EQ(g_ram[0x165], 0x60);
}

TEST_F(Cx4Rom, StatusAndIrqDisable) {
  EXPECT_EQ(g_ram[0x17F], 0x00) << "status after reset";
  EXPECT_EQ(g_ram[0x170], 0x40) << "after a start: running, I clear";
  EXPECT_EQ(g_ram[0x171], 0x00) << "HALT with the IRQ disabled raises nothing";
  EXPECT_EQ(g_ram[0x172], 0x02) << "HALT with it enabled sets I";
  EXPECT_EQ(g_ram[0x173], 0x00) << "$7F51 bit 0 clears it";
  EXPECT_FALSE(cx4_irq_pending(chip_));
  EXPECT_FALSE(cart_irq_pending(&g_snes->cart));
}

}  // namespace

namespace {

TEST_F(Cx4Rom, VectorsComeFromTheChipWhileItIsBusy) {
  Cart &cart = g_snes->cart;
  // Read while the chip is idle, before the writes below make it supply the vectors. Inverting the
  // byte ensures that the two sources can be told apart.
  const uint8_t rom_byte = cart_read(&cart, 0x00, 0xFFEA);
  cx4_write(chip_, 0x7F6A, (uint8_t)(rom_byte ^ 0xFF));
  cx4_write(chip_, 0x7F48, 0);  // a cache load while halted: busy
  ASSERT_TRUE(cx4_busy(chip_));
  EXPECT_EQ(cart_read(&cart, 0x80, 0xFFEA), (uint8_t)(rom_byte ^ 0xFF)) << "the NMI vector from $7F6A";
  // The target is an absolute time: the current master clock plus a hundredth of a second, about
  // 214,772 master cycles, in which the cache load must end.
  cx4_run_until(chip_, *cart.clock_source + 21477272ull / 100);
  ASSERT_FALSE(cx4_busy(chip_));
  EXPECT_EQ(cart_read(&cart, 0x00, 0xFFEA), rom_byte) << "the ROM's own once idle";
}

}  // namespace
