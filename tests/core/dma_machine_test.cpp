// DMA inside the machine: the $420B cost is charged before any byte moves,
// the transfer is complete when the write returns, and the one-time note for
// a source that is not ROM on a LoROM cartridge.
#include <string>
#include <vector>

#include "core/cpu_state.h"
#include "core/dma.h"
#include "core/snes.h"
#include "support/test_support.h"

namespace {

struct HookSeen {
  int calls = 0;
  uint64_t cycles = 0;
  uint16_t vram0 = 0xFFFF;
  uint8_t active = 0xFF;
} g_seen;

void record_cost(Snes *s, uint64_t cycles) {
  g_seen.calls++;
  g_seen.cycles += cycles;
  g_seen.vram0 = s->ppu.vram[0];
  g_seen.active = s->dma.active;
}

class DmaMachineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    cpu_state_init(&g_cpu, g_ram);
    s_ = snes_create(g_ram);
    ASSERT_NE(s_, nullptr);
    snes_reset(s_, true);
  }
  void TearDown() override {
    snes_set_cycle_hook(nullptr);
    snes_destroy(s_);
  }
  void reg(uint32_t addr, uint8_t v) { snes_write(s_, addr, v); }
  Snes *s_ = nullptr;
};

TEST_F(DmaMachineTest, CostChargedBeforeTheBytesMoveAndDoneOnReturn) {
  for (uint32_t i = 0; i < 0x10000; ++i) g_ram[0x10000 + i] = static_cast<uint8_t>(i * 3 + 1);
  g_seen = HookSeen{};
  snes_set_cycle_hook(record_cost);
  reg(0x002115, 0x80);
  reg(0x002116, 0x00);
  reg(0x002117, 0x00);
  reg(0x004300, 0x01);  // mode 1
  reg(0x004301, 0x18);
  reg(0x004302, 0x00);
  reg(0x004303, 0x00);
  reg(0x004304, 0x7F);
  reg(0x004305, 0x00);  // size 0: 65,536 bytes
  reg(0x004306, 0x00);
  reg(0x00420B, 0x01);
  EXPECT_EQ(g_seen.calls, 1);
  EXPECT_EQ(g_seen.cycles, 12u + 8u + 524288u);
  EXPECT_EQ(g_seen.vram0, 0) << "no byte had moved when the cost was charged";
  EXPECT_EQ(g_seen.active, 0) << "the transfer had not started yet";
  // Done inside the write: all 32,768 words are in VRAM.
  EXPECT_EQ(s_->ppu.vram[0], 0x0401);
  EXPECT_EQ(s_->ppu.vram[0x7FFF], ((0xFFFF * 3 + 1) & 0xFF) << 8 | ((0xFFFE * 3 + 1) & 0xFF));
  EXPECT_EQ(s_->dma.active, 0);
  EXPECT_EQ(s_->dma.pace, 0u);
  EXPECT_EQ(s_->dma.channels[0].dma_enabled, 0);
  EXPECT_EQ(s_->dma.channels[0].a_addr, 0x0000);
}

TEST_F(DmaMachineTest, WramToWramThroughTheBBusPortAndBack) {
  // A to B into $2180 (work-RAM port at $7F:8000), then B to A out of it.
  for (int i = 0; i < 8; ++i) g_ram[0x0200 + i] = static_cast<uint8_t>(0xA0 + i);
  reg(0x002181, 0x00);
  reg(0x002182, 0x80);
  reg(0x002183, 0x01);
  reg(0x004310, 0x00);
  reg(0x004311, 0x80);
  reg(0x004312, 0x00);
  reg(0x004313, 0x02);
  reg(0x004314, 0x7E);
  reg(0x004315, 8);
  reg(0x004316, 0);
  reg(0x00420B, 0x02);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(g_ram[0x18000 + i], 0xA0 + i) << i;
  reg(0x002181, 0x00);
  reg(0x002182, 0x80);
  reg(0x002183, 0x01);
  reg(0x004310, 0x80);  // B to A
  reg(0x004312, 0x00);
  reg(0x004313, 0x03);
  reg(0x004315, 8);
  reg(0x00420B, 0x02);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(g_ram[0x0300 + i], 0xA0 + i) << i;
}

TEST_F(DmaMachineTest, NotRomNoteOnceOnLoRom) {
  const std::vector<uint8_t> rom = qmtest::read_file(qmtest::fixture_rom("dma_vram"));
  ASSERT_FALSE(rom.empty());
  ASSERT_TRUE(snes_load(s_, rom.data(), static_cast<int32_t>(rom.size())));
  ASSERT_EQ(s_->cart.type, kCartLoRom);
  g_ram[0x1000] = 0x42;
  reg(0x002181, 0x00);
  reg(0x002182, 0x40);
  reg(0x002183, 0x00);
  reg(0x004330, 0x00);
  reg(0x004331, 0x80);
  reg(0x004332, 0x00);
  reg(0x004333, 0x10);
  reg(0x004334, 0x80);  // $80:1000 is the work-RAM mirror, not ROM
  reg(0x004335, 4);
  reg(0x004336, 0);
  testing::internal::CaptureStderr();
  reg(0x00420B, 0x08);
  std::string out = testing::internal::GetCapturedStderr();
  EXPECT_NE(out.find("[dma] channel 3 armed from $80:1000, which is not ROM on this cartridge "
                     "(4 bytes to $2180)\n"),
            std::string::npos)
      << out;
  EXPECT_EQ(g_ram[0x4000], 0x42) << "the transfer goes ahead";
  reg(0x004335, 4);
  testing::internal::CaptureStderr();
  reg(0x00420B, 0x08);
  out = testing::internal::GetCapturedStderr();
  EXPECT_EQ(out.find("[dma] channel"), std::string::npos) << "noted once per process";
}

}  // namespace
