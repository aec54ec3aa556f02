// The DMA debug switch (QUILLMOOR_DMA_DEBUG, read once): register and
// transfer traces with their per-kind budgets.
#include <cstdlib>
#include <memory>
#include <string>

#include "core/dma.h"
#include "core/snes.h"
#include "support/test_support.h"

namespace {

// Set before anything reads the switch.
const int g_env = (setenv("QUILLMOOR_DMA_DEBUG", "", 1), 0);

// Each A-bus read returns the low byte of its own address, so a traced value can be predicted from
// its source: $7E:0010 reads as $10.
uint8_t rd(void *, uint32_t a) { return static_cast<uint8_t>(a); }
void wr(void *, uint32_t, uint8_t) {}
uint8_t rdb(void *, uint8_t) { return 0; }
void wrb(void *, uint8_t, uint8_t) {}

int count(const std::string &s, const std::string &what) {
  int n = 0;
  // Searching resumes one character past each hit, so the loop always moves on and ends at npos.
  for (size_t p = s.find(what); p != std::string::npos; p = s.find(what, p + 1)) ++n;
  return n;
}

TEST(DmaDebug, SwitchIsOnWithAnyValue) {
  (void)g_env;
  EXPECT_TRUE(dma_debug_enabled());
}

TEST(DmaDebug, BankWritePrintsPreviousBankAndBudgetsHold) {
  DmaBus bus{rd, wr, rdb, wrb, nullptr};
  dma_set_bus(&bus);
  Dma dma;
  dma_init(&dma, nullptr);
  dma_reset(&dma);
  testing::internal::CaptureStderr();
  // After dma_reset the address and bank registers hold $FF, so writing only the low byte gives
  // $FF34; the high byte then completes $1234.
  dma_write_reg(&dma, 0x4332, 0x34);
  dma_write_reg(&dma, 0x4333, 0x12);
  dma_write_reg(&dma, 0x4334, 0x7E);
  dma_write_reg(&dma, 0x4334, 0x7F);
  std::string out = testing::internal::GetCapturedStderr();
  EXPECT_NE(out.find("[DMA_CFG] ch3 $432(aAdr_lo)=$34 -> aAdr=$FF34\n"), std::string::npos) << out;
  EXPECT_NE(out.find("[DMA_CFG] ch3 $433(aAdr_hi)=$12 -> aAdr=$1234\n"), std::string::npos) << out;
  EXPECT_NE(out.find("[DMA_CFG] ch3 $434(bank)=$7E (was $FF) src=$7E:1234\n"), std::string::npos)
      << out;
  EXPECT_NE(out.find("[DMA_CFG] ch3 $434(bank)=$7F (was $7E) src=$7F:1234\n"), std::string::npos)
      << out;
  // 40 lines per kind: 2 bank lines so far, 50 more writes print 38.
  testing::internal::CaptureStderr();
  // These writes go to channel 0 while the earlier two went to channel 3, so the count of 38 also
  // shows that the channels share one budget.
  for (int i = 0; i < 50; ++i) dma_write_reg(&dma, 0x4304, static_cast<uint8_t>(i));
  out = testing::internal::GetCapturedStderr();
  EXPECT_EQ(count(out, "(bank)"), 38);
  // Other registers print nothing.
  testing::internal::CaptureStderr();
  dma_write_reg(&dma, 0x4305, 1);
  dma_write_reg(&dma, 0x4300, 1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

  // Transfers to CGRAM: the first 30 bytes are traced.
  dma_write_reg(&dma, 0x4300, 0x00);
  dma_write_reg(&dma, 0x4301, 0x22);
  dma_write_reg(&dma, 0x4302, 0x10);
  dma_write_reg(&dma, 0x4303, 0x00);
  dma_write_reg(&dma, 0x4304, 0x7E);
  // 40 bytes is more than the trace budget of 30, so the transfer has to outlast its trace.
  dma_write_reg(&dma, 0x4305, 40);
  dma_write_reg(&dma, 0x4306, 0);
  // Capture starts only after the setup writes, since the address registers print lines of their
  // own.
  testing::internal::CaptureStderr();
  dma_start(&dma, 0x01, 0);
  while (dma_step(&dma)) {
  }
  out = testing::internal::GetCapturedStderr();
  EXPECT_EQ(count(out, "[DMA_CGRAM]"), 30);
  EXPECT_NE(out.find("[DMA_CGRAM] ch0 bAdr=$22 val=$10 src=7E:0010 fullAddr=7E0010\n"),
            std::string::npos)
      << out;
  dma_set_bus(nullptr);
}

TEST(DmaDebug, ChannelTraceShowsVramAddress) {
  Snes *s = snes_create(nullptr);
  ASSERT_NE(s, nullptr);
  snes_reset(s, false);
  s->ppu.vram_addr = 0x1234;
  // Installed after the machine is created and reset, so these stubs are the bus in force when the
  // transfer runs.
  DmaBus bus{rd, wr, rdb, wrb, nullptr};
  dma_set_bus(&bus);
  Dma &d = s->dma;
  dma_write_reg(&d, 0x4350, 0x01);
  dma_write_reg(&d, 0x4351, 0x18);
  // Only control, B address and size are written; the source stays at its reset value, hence
  // FF:FFFF in the expected line.
  dma_write_reg(&d, 0x4355, 2);
  dma_write_reg(&d, 0x4356, 0);
  testing::internal::CaptureStderr();
  // Bit 5 of the mask selects channel 5.
  dma_start(&d, 0x20, 0);
  while (dma_step(&d)) {
  }
  const std::string out = testing::internal::GetCapturedStderr();
  EXPECT_NE(out.find("[DMA_CH5] mode=1 bAdr=$18 src=FF:FFFF size=$0002 vmadd=$1234 fixed=0 dec=0 "
                     "fromB=0\n"),
            std::string::npos)
      << out;
  dma_set_bus(nullptr);
  snes_destroy(s);
}

}  // namespace
