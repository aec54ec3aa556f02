// Fixture ROM that DMAs a known pattern to VRAM and a palette to CGRAM, run on
// the interpreter against the machine through the CPU bus.
#include <vector>

#include "core/bus.h"
#include "core/cpu_state.h"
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

// Boots the fixture and interprets until STP (or a step budget runs out).
struct RomRun {
  Snes *s = nullptr;
  InterpCpu *cpu = nullptr;
  explicit RomRun(const char *name) {
    rom = qmtest::read_file(qmtest::fixture_rom(name));
    if (rom.empty()) return;
    cpu_state_init(&g_cpu, g_ram);
    s = snes_create(g_ram);
    g_snes = s;
    if (!snes_load(s, rom.data(), static_cast<int32_t>(rom.size()))) return;
    snes_reset(s, true);
    cpu = interp_create(nullptr, rd, wr);
    interp_reset(cpu);
  }
  bool run(int budget = 200000) {
    if (!cpu) return false;
    for (int i = 0; i < budget && !cpu->stopped; ++i) interp_step(cpu);
    return cpu->stopped != 0;
  }
  ~RomRun() {
    if (cpu) interp_destroy(cpu);
    if (s) snes_destroy(s);
    g_snes = nullptr;
  }
  std::vector<uint8_t> rom;
};

TEST(DmaRom, PatternReachesVramAndCgram) {
  RomRun r("dma_vram");
  ASSERT_FALSE(r.rom.empty()) << "fixture ROM dma_vram.sfc missing";
  ASSERT_NE(r.cpu, nullptr);
  ASSERT_TRUE(r.run());
  ASSERT_EQ(g_ram[0x10] | (g_ram[0x11] << 8), 0xBEEF);
  const Ppu &p = r.s->ppu;
  for (int i = 0; i < 32; ++i)
    EXPECT_EQ(p.vram[0x1000 + i], (2 * i) | ((2 * i + 1) << 8)) << "VRAM word " << i;
  EXPECT_EQ(p.vram[0x1000 + 32], 0) << "nothing past the 64 bytes";
  for (int i = 0; i < 16; ++i) EXPECT_EQ(p.cgram[0x10 + i], 0x7C00 - i) << "colour " << i;
  EXPECT_EQ(p.cgram[0x0F], 0);
  // The fixed-source fill: 16 words of $5A5A.
  for (int i = 0; i < 16; ++i) EXPECT_EQ(p.vram[0x2000 + i], 0x5A5A) << "fill word " << i;
  EXPECT_EQ(p.vram[0x2010], 0);
  // Registers after the transfers: channel 0 advanced by 64, size 0.
  EXPECT_EQ(r.s->dma.channels[0].size, 0);
  EXPECT_EQ(r.s->dma.channels[2].a_addr, 0x0040) << "fixed source did not move";
  EXPECT_EQ(r.s->dma.active, 0);
}

}  // namespace
