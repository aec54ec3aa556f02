// Fixture ROM that strobes $4016 by hand and reads the pad 16 times into
// work RAM, run on the interpreter against the machine through the CPU bus.
#include <vector>

#include "core/bus.h"
#include "core/cpu_state.h"
#include "core/input_ports.h"
#include "core/interp_cpu.h"
#include "core/snes.h"
#include "support/test_support.h"

namespace {

uint8_t rd(void *, uint32_t a) {
  return cpu_read8(&g_cpu, static_cast<uint8_t>(a >> 16), static_cast<uint16_t>(a));
}
void wr(void *, uint32_t a, uint8_t v) {
  cpu_write8(&g_cpu, static_cast<uint8_t>(a >> 16), static_cast<uint16_t>(a), v);
}

TEST(InputRom, StrobeAndSixteenReadsGetThePadWord) {
  const std::vector<uint8_t> rom = qmtest::read_file(qmtest::fixture_rom("input_strobe"));
  ASSERT_FALSE(rom.empty()) << "fixture ROM input_strobe.sfc missing";
  cpu_state_init(&g_cpu, g_ram);
  Snes *s = snes_create(g_ram);
  ASSERT_NE(s, nullptr);
  g_snes = s;
  ASSERT_TRUE(snes_load(s, rom.data(), static_cast<int32_t>(rom.size())));
  snes_reset(s, true);
  // The pad word as the frame driver hands it in: B, Start, Up, A, R.
  const uint16_t pad = 0x001 | 0x008 | 0x010 | 0x100 | 0x800;
  s->pad1 = pad;
  input_set_pad(0, pad);
  InterpCpu *cpu = interp_create(nullptr, rd, wr);
  interp_reset(cpu);
  for (int i = 0; i < 100000 && !cpu->stopped; ++i) interp_step(cpu);
  EXPECT_TRUE(cpu->stopped);
  EXPECT_EQ(g_ram[0x10] | (g_ram[0x11] << 8), 0xBEEF);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(g_ram[0x100 + i], (pad >> i) & 1) << "read " << i;
  EXPECT_EQ(g_ram[0x20] | (g_ram[0x21] << 8), pad);
  EXPECT_EQ(g_ram[0x110] & 1, 1) << "the 17th read of a plain pad gives 1";
  EXPECT_EQ(s->joy_strobe, 0);
  interp_destroy(cpu);
  snes_destroy(s);
  g_snes = nullptr;
}

}  // namespace
