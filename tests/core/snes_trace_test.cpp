// The register trace (QUILLMOOR_REG_TRACE, kept in the machine's switch record): the $4200
// and $420B lines and their limits. Its own binary so the switch is read here.
#include <cstdlib>
#include <string>

#include "core/snes.h"
#include "core/machine_switches.h"
#include "support/test_support.h"

namespace {

// Turns the register trace on through the environment, then checks the exact text and the number
// of lines that register writes put on stderr. The variable must be set before the switches are
// loaded, and the switches loaded before any write. Line limits count over the whole test, so each
// later count depends on the writes made before it.
TEST(SnesTrace, RegisterTraceLinesAndLimits) {
  setenv("QUILLMOOR_REG_TRACE", "yes", 1);
  machine_switches_load();
  cpu_state_init(&g_cpu, g_ram);
  Snes *s = snes_create(g_ram);
  ASSERT_NE(s, nullptr);
  g_snes = s;
  snes_reset(s, true);
  ASSERT_TRUE(reg_trace_enabled());

  testing::internal::CaptureStderr();
  snes_write_reg(s, 0x4200, 0xB1);
  std::string out = testing::internal::GetCapturedStderr();
  EXPECT_EQ(out, "[CPU_W] $4200=$B1 (NMI=1 IRQ_h=1 IRQ_v=1 AJR=1)\n");
  testing::internal::CaptureStderr();
  for (int k = 0; k < 30; k++) snes_write_reg(s, 0x4200, 0x00);
  out = testing::internal::GetCapturedStderr();
  size_t lines = 0;
  for (char c : out) lines += c == '\n';
  // The 0xB1 write above used up one of the 20, leaving 19 for these 30.
  EXPECT_EQ(lines, 19u) << "the first 20 writes only";

  // Channel 2: $7E:1234 -> $2180, 3 bytes; channel 5: size 0.
  snes_write(s, 0x004321, 0x80);
  snes_write(s, 0x004322, 0x34);
  snes_write(s, 0x004323, 0x12);
  snes_write(s, 0x004324, 0x7E);
  snes_write(s, 0x004325, 0x03);
  snes_write(s, 0x004326, 0x00);
  snes_write(s, 0x004320, 0x00);
  snes_write(s, 0x004351, 0x80);
  snes_write(s, 0x004352, 0x00);
  snes_write(s, 0x004353, 0x00);
  snes_write(s, 0x004354, 0x7E);
  snes_write(s, 0x004355, 0x00);
  snes_write(s, 0x004356, 0x00);
  testing::internal::CaptureStderr();
  // 0x24 starts channels 2 and 5. This gives two lines but uses one of the 30 counted values,
  // hence 29 below.
  snes_write_reg(s, 0x420B, 0x24);
  out = testing::internal::GetCapturedStderr();
  EXPECT_EQ(out,
            "[DMA_TRIG] ch2 bAdr=$80 src=7E:1234 size=$0003\n"
            "[DMA_TRIG] ch5 bAdr=$80 src=7E:0000 size=$0000\n");
  testing::internal::CaptureStderr();
  snes_write_reg(s, 0x420B, 0x00);  // zero values are not traced or counted
  for (int k = 0; k < 40; k++) {
    // The size is set again each round, since 0 would mean 64 KiB.
    snes_write(s, 0x004325, 0x01);
    snes_write(s, 0x004326, 0x00);
    snes_write_reg(s, 0x420B, 0x04);
  }
  out = testing::internal::GetCapturedStderr();
  lines = 0;
  for (char c : out) lines += c == '\n';
  EXPECT_EQ(lines, 29u) << "the first 30 non-zero values only";
  snes_destroy(s);
  unsetenv("QUILLMOOR_REG_TRACE");
  machine_switches_load();
}

}  // namespace
