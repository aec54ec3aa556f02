// DMA registers, general DMA and HDMA against a small fake pair of buses.
#include <cstring>
#include <memory>
#include <vector>

#include "chips/ppu.h"
#include "core/dma.h"
#include "base/state_stream.h"
#include "support/test_support.h"

namespace {

struct BWrite {
  uint8_t reg;
  uint8_t value;
  uint8_t source;  // ppu_write_source at the time of the write
};

// 16 MiB A bus, a B bus whose reads give (reg ^ $5A) and whose writes are
// logged, plus a log of A-bus writes.
struct FakeBus {
  std::vector<uint8_t> a = std::vector<uint8_t>(1u << 24, 0);
  std::vector<BWrite> bwrites;
  std::vector<uint32_t> a_reads;
  std::vector<std::pair<uint32_t, uint8_t>> a_writes;
  uint8_t b_regs[256] = {};  // last value written to each B register
  bool log_reads = false;

  static uint8_t read(void *ctx, uint32_t addr) {
    auto *f = static_cast<FakeBus *>(ctx);
    if (f->log_reads) f->a_reads.push_back(addr);
    return f->a[addr & 0xFFFFFF];
  }
  static void write(void *ctx, uint32_t addr, uint8_t v) {
    auto *f = static_cast<FakeBus *>(ctx);
    f->a[addr & 0xFFFFFF] = v;
    f->a_writes.emplace_back(addr, v);
  }
  static uint8_t read_bbus(void *, uint8_t reg) { return static_cast<uint8_t>(reg ^ 0x5A); }
  static void write_bbus(void *ctx, uint8_t reg, uint8_t v) {
    auto *f = static_cast<FakeBus *>(ctx);
    f->bwrites.push_back({reg, v, ppu_write_source});
    f->b_regs[reg] = v;
  }
};

class DmaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bus_ = std::make_unique<FakeBus>();
    DmaBus b{FakeBus::read, FakeBus::write, FakeBus::read_bbus, FakeBus::write_bbus, bus_.get()};
    dma_set_bus(&b);
    dma_init(&dma_, nullptr);
    dma_reset(&dma_);
    ppu_write_source = 0;
  }
  void TearDown() override { dma_set_bus(nullptr); }

  // Programs channel ch through its registers as guest code would.
  void setup_channel(int ch, uint8_t ctrl, uint8_t bbus, uint32_t a24, uint16_t size) {
    const uint16_t base = static_cast<uint16_t>(0x4300 + ch * 0x10);
    dma_write_reg(&dma_, base + 0, ctrl);
    dma_write_reg(&dma_, base + 1, bbus);
    dma_write_reg(&dma_, base + 2, a24 & 0xFF);
    dma_write_reg(&dma_, base + 3, (a24 >> 8) & 0xFF);
    dma_write_reg(&dma_, base + 4, (a24 >> 16) & 0xFF);
    dma_write_reg(&dma_, base + 5, size & 0xFF);
    dma_write_reg(&dma_, base + 6, size >> 8);
  }
  // $420B as the machine runs it: start, then step until nothing is left.
  int run_general(uint8_t enable) {
    dma_start(&dma_, enable, 0);
    int steps = 0;
    while (dma_step(&dma_)) ++steps;
    return steps;
  }

  Dma dma_;
  std::unique_ptr<FakeBus> bus_;
};

TEST_F(DmaTest, PowerOnRegistersReadFF) {
  for (int ch = 0; ch < 8; ++ch) {
    for (int r = 0; r < 16; ++r) {
      const uint8_t expect = (r >= 12 && r <= 14) ? 0x00 : 0xFF;
      EXPECT_EQ(dma_read_reg(&dma_, static_cast<uint16_t>(0x4300 + ch * 16 + r)), expect)
          << "ch " << ch << " r " << r;
    }
    EXPECT_EQ(dma_.channels[ch].dma_enabled, 0);
    EXPECT_EQ(dma_.channels[ch].hdma_enabled, 0);
  }
  EXPECT_EQ(dma_.pace, 0u);
  EXPECT_EQ(dma_.active, 0);
}

TEST_F(DmaTest, RegistersReadBackAndUnusedOnesReadZero) {
  // Every register of channel 5 takes a distinct value.
  for (int r = 0; r < 16; ++r) dma_write_reg(&dma_, static_cast<uint16_t>(0x4350 + r), 0x10 + r);
  dma_write_reg(&dma_, 0x4350, 0xA5);
  EXPECT_EQ(dma_read_reg(&dma_, 0x4350), 0xA5);
  const DmaChannel &c = dma_.channels[5];
  EXPECT_EQ(c.mode, 5);
  EXPECT_EQ(c.fixed, 0);
  EXPECT_EQ(c.decrement, 0);
  EXPECT_EQ(c.bit5, 1);
  EXPECT_EQ(c.indirect, 0);
  EXPECT_EQ(c.from_bbus, 1);
  EXPECT_EQ(c.a_addr, 0x1312);
  EXPECT_EQ(c.size, 0x1615);
  EXPECT_EQ(c.table_addr, 0x1918);
  for (int r = 1; r <= 10; ++r)
    EXPECT_EQ(dma_read_reg(&dma_, static_cast<uint16_t>(0x4350 + r)), 0x10 + r) << r;
  // $43xB and $43xF are one byte; the last write ($43xF) wins.
  EXPECT_EQ(dma_read_reg(&dma_, 0x435B), 0x1F);
  EXPECT_EQ(dma_read_reg(&dma_, 0x435F), 0x1F);
  for (int r = 12; r <= 14; ++r) EXPECT_EQ(dma_read_reg(&dma_, static_cast<uint16_t>(0x4350 + r)), 0);
  // Other channels untouched; the channel is taken from address bits 4-6.
  EXPECT_EQ(dma_read_reg(&dma_, 0x4340), 0xFF);
  EXPECT_EQ(dma_read_reg(&dma_, 0x43D1), 0x11);  // $43D1 is channel 5 again
}

TEST_F(DmaTest, Channel2Mode1ToVramPort) {
  bus_->a[0x7E1000] = 0x11;
  bus_->a[0x7E1001] = 0x22;
  bus_->a[0x7E1002] = 0x33;
  setup_channel(2, 0x01, 0x18, 0x7E1000, 3);
  run_general(0x04);
  ASSERT_EQ(bus_->bwrites.size(), 3u);
  const uint8_t regs[3] = {0x18, 0x19, 0x18};
  const uint8_t vals[3] = {0x11, 0x22, 0x33};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(bus_->bwrites[i].reg, regs[i]);
    EXPECT_EQ(bus_->bwrites[i].value, vals[i]);
    EXPECT_EQ(bus_->bwrites[i].source, 1) << "DMA writes are tagged 1";
  }
  const DmaChannel &c = dma_.channels[2];
  EXPECT_EQ(c.a_addr, 0x1003);
  EXPECT_EQ(c.size, 0);
  EXPECT_EQ(c.dma_enabled, 0);
  EXPECT_EQ(c.unit_pos, 0);
  EXPECT_EQ(dma_.pace, 0u);
  EXPECT_EQ(dma_.active, 0);
  EXPECT_EQ(ppu_write_source, 0) << "the tag is put back after the transfer";
  EXPECT_FALSE(dma_step(&dma_));
}

TEST_F(DmaTest, TransferPatternsByMode) {
  // Nine bytes per mode show the pattern wrapping after four positions.
  const uint8_t expect[8][9] = {
      {0, 0, 0, 0, 0, 0, 0, 0, 0}, {0, 1, 0, 1, 0, 1, 0, 1, 0}, {0, 0, 0, 0, 0, 0, 0, 0, 0},
      {0, 0, 1, 1, 0, 0, 1, 1, 0}, {0, 1, 2, 3, 0, 1, 2, 3, 0}, {0, 1, 0, 1, 0, 1, 0, 1, 0},
      {0, 0, 0, 0, 0, 0, 0, 0, 0}, {0, 0, 1, 1, 0, 0, 1, 1, 0},
  };
  for (int mode = 0; mode < 8; ++mode) {
    bus_->bwrites.clear();
    setup_channel(0, static_cast<uint8_t>(mode), 0x20, 0x7E2000, 9);
    run_general(0x01);
    ASSERT_EQ(bus_->bwrites.size(), 9u) << "mode " << mode;
    for (int i = 0; i < 9; ++i)
      EXPECT_EQ(bus_->bwrites[i].reg, 0x20 + expect[mode][i]) << "mode " << mode << " byte " << i;
  }
}

TEST_F(DmaTest, SizeZeroMovesWholeBankFixedAndDecrement) {
  struct Case {
    uint8_t ctrl;
    uint16_t start;
    uint16_t end_addr;
    const char *what;
  } cases[] = {
      {0x00, 0x8000, 0x8000, "increment wraps the 16-bit address back to the start"},
      {0x08, 0x1234, 0x1234, "fixed keeps the address"},
      {0x10, 0x0000, 0x0000, "decrement wraps $0000 to $FFFF"},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    bus_->bwrites.clear();
    bus_->a_reads.clear();
    bus_->log_reads = true;
    setup_channel(1, k.ctrl, 0x80, 0x7F0000u | k.start, 0);
    run_general(0x02);
    bus_->log_reads = false;
    EXPECT_EQ(bus_->bwrites.size(), 65536u);
    ASSERT_EQ(bus_->a_reads.size(), 65536u);
    EXPECT_EQ(dma_.channels[1].a_addr, k.end_addr);
    EXPECT_EQ(dma_.channels[1].a_bank, 0x7F);
    EXPECT_EQ(dma_.channels[1].size, 0);
    for (uint32_t r : bus_->a_reads) ASSERT_EQ(r >> 16, 0x7Fu) << "the bank never changes";
    if (k.ctrl == 0x10) {
      EXPECT_EQ(bus_->a_reads[0], 0x7F0000u);
      EXPECT_EQ(bus_->a_reads[1], 0x7FFFFFu);
      EXPECT_EQ(bus_->a_reads[2], 0x7FFFFEu);
    } else if (k.ctrl == 0x08) {
      EXPECT_EQ(bus_->a_reads.back(), 0x7F1234u);
    }
  }
}

TEST_F(DmaTest, BusToMemoryAndChannelOrder) {
  // Channel 6 reads the B bus into $7E:3000; channel 1 (lower, so first)
  // sends two bytes to $2122.
  bus_->a[0x001000] = 0xAB;
  bus_->a[0x001001] = 0xCD;
  setup_channel(6, 0x80, 0x34, 0x7E3000, 2);
  setup_channel(1, 0x02, 0x22, 0x001000, 2);
  run_general(0x42);
  ASSERT_EQ(bus_->bwrites.size(), 2u);
  EXPECT_EQ(bus_->bwrites[0].reg, 0x22);
  EXPECT_EQ(bus_->bwrites[1].value, 0xCD);
  ASSERT_EQ(bus_->a_writes.size(), 2u);
  EXPECT_EQ(bus_->a_writes[0].first, 0x7E3000u);
  EXPECT_EQ(bus_->a_writes[0].second, 0x34 ^ 0x5A);
  EXPECT_EQ(bus_->a_writes[1].first, 0x7E3001u);
}

// The A side reaches neither the B-bus registers nor the CPU's and DMA's own
// registers in the banks that map them: reads give 0 without touching the
// bus, writes are dropped. Their neighbours and the same offsets in banks
// with bit 6 set are ordinary memory.
TEST_F(DmaTest, ABusSideSkipsTheRegisterRanges) {
  const struct {
    uint32_t a;
    bool reached;
  } cases[] = {{0x0020FF, true},  {0x002100, false}, {0x002118, false}, {0x0021FF, false}, {0x002200, true},
               {0x0041FF, true},  {0x004200, false}, {0x004210, false}, {0x00421F, false}, {0x004220, true},
               {0x0042FF, true},  {0x004300, false}, {0x00437F, false}, {0x004380, true},  {0x3F2140, false},
               {0x802180, false}, {0xBF4300, false}, {0x402100, true},  {0x7E2100, true},  {0xC04200, true}};
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.a);
    bus_->a[c.a] = 0x77;
    bus_->log_reads = true;
    bus_->a_reads.clear();
    bus_->bwrites.clear();
    setup_channel(0, 0x00, 0x22, c.a, 1);  // A to B
    run_general(0x01);
    ASSERT_EQ(bus_->bwrites.size(), 1u);
    EXPECT_EQ(bus_->bwrites[0].value, c.reached ? 0x77 : 0x00);
    EXPECT_EQ(bus_->a_reads.size(), c.reached ? 1u : 0u);
    bus_->a_writes.clear();
    setup_channel(0, 0x80, 0x34, c.a, 1);  // B to A
    run_general(0x01);
    EXPECT_EQ(bus_->a_writes.size(), c.reached ? 1u : 0u);
    bus_->log_reads = false;
  }
  // An HDMA table on the registers reads as 0: the channel ends at once.
  setup_channel(1, 0x00, 0x00, 0x004300, 0);
  dma_start(&dma_, 0x02, 1);
  hdma_init_frame(&dma_);
  EXPECT_EQ(dma_.channels[1].terminated, 1);
}

TEST_F(DmaTest, RunGivesTheSameResultAsStepping) {
  for (uint32_t i = 0; i < 0x400; ++i) bus_->a[0x7E0000 + i] = static_cast<uint8_t>(i * 5);
  auto program = [&] {
    setup_channel(0, 0x03, 0x18, 0x7E0000, 7);
    setup_channel(2, 0x14, 0x22, 0x7E0200, 5);   // decrement, mode 4
    setup_channel(5, 0x89, 0x80, 0x7E0300, 3);   // B to A, fixed, mode 1
    setup_channel(7, 0x00, 0x04, 0x7E0100, 0);   // not enabled below
  };
  program();
  run_general(0x25);
  const std::vector<BWrite> stepped = bus_->bwrites;
  const auto stepped_a = bus_->a_writes;
  Dma after_step = dma_;
  ppu_write_source = 0;
  bus_->bwrites.clear();
  bus_->a_writes.clear();
  dma_reset(&dma_);
  program();
  dma_start(&dma_, 0x25, 0);
  dma_run(&dma_);
  ASSERT_EQ(bus_->bwrites.size(), stepped.size());
  for (size_t i = 0; i < stepped.size(); ++i) {
    EXPECT_EQ(bus_->bwrites[i].reg, stepped[i].reg) << i;
    EXPECT_EQ(bus_->bwrites[i].value, stepped[i].value) << i;
    EXPECT_EQ(bus_->bwrites[i].source, 1) << i;
  }
  EXPECT_EQ(bus_->a_writes, stepped_a);
  EXPECT_EQ(std::memcmp(dma_.channels, after_step.channels, sizeof dma_.channels), 0);
  EXPECT_EQ(dma_.pace, 0u);
  EXPECT_EQ(dma_.active, 0);
  EXPECT_EQ(ppu_write_source, 0);
  EXPECT_FALSE(dma_step(&dma_));
}

TEST_F(DmaTest, CostOfGeneralDma) {
  setup_channel(0, 0, 0x18, 0x7E0000, 0);
  setup_channel(3, 0, 0x18, 0x7E0000, 10);
  EXPECT_EQ(dma_general_cost(&dma_, 0x01), 12u + 8u + 524288u);
  EXPECT_EQ(dma_general_cost(&dma_, 0x08), 12u + 8u + 80u);
  EXPECT_EQ(dma_general_cost(&dma_, 0x09), 12u + 8u + 524288u + 8u + 80u);
  EXPECT_EQ(dma_general_cost(&dma_, 0x00), 12u);
}

TEST_F(DmaTest, StartWithZeroDoesNothing) {
  dma_start(&dma_, 0, 0);
  EXPECT_EQ(dma_.active, 0);
  EXPECT_EQ(dma_.pace, 0u);
  EXPECT_FALSE(dma_step(&dma_));
  EXPECT_TRUE(bus_->bwrites.empty());
}

// ---- HDMA ------------------------------------------------------------------

class HdmaTest : public DmaTest {
 protected:
  // Direct or indirect HDMA channel reading its table from bank $7E.
  void setup_hdma(int ch, uint8_t ctrl, uint8_t bbus, uint16_t table, uint8_t ind_bank = 0x7E) {
    const uint16_t base = static_cast<uint16_t>(0x4300 + ch * 0x10);
    dma_write_reg(&dma_, base + 0, ctrl);
    dma_write_reg(&dma_, base + 1, bbus);
    dma_write_reg(&dma_, base + 2, table & 0xFF);
    dma_write_reg(&dma_, base + 3, table >> 8);
    dma_write_reg(&dma_, base + 4, 0x7E);
    dma_write_reg(&dma_, base + 7, ind_bank);
  }
  void put(uint32_t addr, std::initializer_list<uint8_t> bytes) {
    for (uint8_t b : bytes) bus_->a[addr++] = b;
  }
  // Drives a frame the way the header says: init, then one line step before
  // each drawn line. Gives the value register `reg` holds when each line is
  // drawn, and how many B writes each step made.
  std::vector<int> frame(int lines, uint8_t reg, std::vector<int> *writes = nullptr) {
    std::vector<int> seen;
    hdma_init_frame(&dma_);
    for (int line = 1; line <= lines; ++line) {
      const size_t before = bus_->bwrites.size();
      hdma_run_line(&dma_);
      if (writes) writes->push_back(static_cast<int>(bus_->bwrites.size() - before));
      seen.push_back(bus_->b_regs[reg]);
    }
    return seen;
  }
};

TEST_F(HdmaTest, EntryOfNLinesCoversExactlyNLines) {
  // 3 lines of $11, 2 lines of $22, 1 line of $33, end.
  put(0x7E8000, {0x03, 0x11, 0x02, 0x22, 0x01, 0x33, 0x00});
  setup_hdma(0, 0x00, 0x0D, 0x8000);
  dma_start(&dma_, 0x01, 1);
  const std::vector<int> seen = frame(8, 0x0D);
  const std::vector<int> expect = {0x11, 0x11, 0x11, 0x22, 0x22, 0x33, 0x33, 0x33};
  EXPECT_EQ(seen, expect);
  // Each entry wrote exactly once (non-repeat), then the table ended.
  ASSERT_EQ(bus_->bwrites.size(), 3u);
  EXPECT_EQ(dma_.channels[0].terminated, 1);
  for (const BWrite &w : bus_->bwrites) EXPECT_EQ(w.source, 2) << "HDMA writes are tagged 2";
  EXPECT_EQ(ppu_write_source, 0);
}

TEST_F(HdmaTest, RepeatOnceThenWaitAndEnd) {
  // $83: repeat, three lines, one byte per line. $03: one byte, then wait
  // two lines. $00 ends the channel for the frame.
  put(0x7E8000, {0x83, 0xA1, 0xA2, 0xA3, 0x03, 0xB1, 0x00, 0xEE});
  setup_hdma(3, 0x00, 0x26, 0x8000);
  dma_start(&dma_, 0x08, 1);
  std::vector<int> writes;
  frame(9, 0x26, &writes);
  const std::vector<int> expect_writes = {1, 1, 1, 1, 0, 0, 0, 0, 0};
  EXPECT_EQ(writes, expect_writes);
  ASSERT_EQ(bus_->bwrites.size(), 4u);
  EXPECT_EQ(bus_->bwrites[0].value, 0xA1);
  EXPECT_EQ(bus_->bwrites[2].value, 0xA3);
  EXPECT_EQ(bus_->bwrites[3].value, 0xB1);
  EXPECT_EQ(dma_.channels[3].terminated, 1);
  EXPECT_EQ(dma_.channels[3].table_addr, 0x8007) << "the end byte was read, nothing after it";
  // The next frame starts from the table start again.
  bus_->bwrites.clear();
  hdma_init_frame(&dma_);
  EXPECT_EQ(dma_.channels[3].terminated, 0);
  hdma_run_line(&dma_);
  ASSERT_EQ(bus_->bwrites.size(), 1u);
  EXPECT_EQ(bus_->bwrites[0].value, 0xA1);
}

TEST_F(HdmaTest, MultiByteUnitsAndDirectionIgnored) {
  // Mode 4 (four registers) with the direction bit set: HDMA still writes
  // from the table to the B bus.
  put(0x7E9000, {0x01, 1, 2, 3, 4, 0x00});
  setup_hdma(7, 0x84, 0x40, 0x9000);
  dma_start(&dma_, 0x80, 1);
  frame(2, 0x40);
  ASSERT_EQ(bus_->bwrites.size(), 4u);
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(bus_->bwrites[k].reg, 0x40 + k);
    EXPECT_EQ(bus_->bwrites[k].value, k + 1);
  }
  EXPECT_TRUE(bus_->a_writes.empty());
}

TEST_F(HdmaTest, IndirectTableReadsFromIndirectBank) {
  // Entries: 2 lines repeat -> $7F:4000, 1 line -> $7F:5000, end.
  put(0x7EA000, {0x82, 0x00, 0x40, 0x01, 0x00, 0x50, 0x00});
  put(0x7F4000, {0x10, 0x20, 0x30, 0x40});
  put(0x7F5000, {0x55, 0x66});
  setup_hdma(1, 0x41, 0x21, 0xA000, 0x7F);  // indirect, mode 1
  dma_start(&dma_, 0x02, 1);
  hdma_init_frame(&dma_);
  EXPECT_EQ(dma_.channels[1].table_addr, 0xA003) << "an indirect entry takes 3 bytes";
  EXPECT_EQ(dma_.channels[1].size, 0x4000);
  hdma_run_line(&dma_);
  hdma_run_line(&dma_);
  EXPECT_EQ(dma_.channels[1].table_addr, 0xA006);
  EXPECT_EQ(dma_.channels[1].size, 0x5000);
  hdma_run_line(&dma_);
  ASSERT_EQ(bus_->bwrites.size(), 6u);
  const uint8_t vals[6] = {0x10, 0x20, 0x30, 0x40, 0x55, 0x66};
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(bus_->bwrites[i].value, vals[i]) << i;
    EXPECT_EQ(bus_->bwrites[i].reg, 0x21 + (i & 1)) << i;
  }
  EXPECT_EQ(dma_.channels[1].terminated, 1);
  EXPECT_EQ(dma_.channels[1].table_addr, 0xA007) << "the end byte has no address";
}

TEST_F(HdmaTest, EnablingMidFrameInitialisesAtNextStepWithoutTransfer) {
  put(0x7E8000, {0x02, 0x77, 0x00});
  setup_hdma(0, 0x00, 0x0D, 0x8000);
  dma_.channels[0].table_addr = 0x1234;
  dma_start(&dma_, 0x01, 1);
  EXPECT_EQ(dma_.hdma_init_mask, 0x01);
  hdma_run_line(&dma_);
  EXPECT_EQ(dma_.hdma_init_mask, 0x00);
  EXPECT_TRUE(bus_->bwrites.empty()) << "the initialising step transfers nothing";
  EXPECT_EQ(dma_.channels[0].table_addr, 0x8001);
  EXPECT_EQ(dma_.channels[0].line_counter, 0x02);
  // Enabling again while enabled changes nothing: no re-initialisation.
  dma_start(&dma_, 0x01, 1);
  EXPECT_EQ(dma_.hdma_init_mask, 0x00);
  hdma_run_line(&dma_);
  ASSERT_EQ(bus_->bwrites.size(), 1u);
  EXPECT_EQ(bus_->bwrites[0].value, 0x77);
  // Switching off clears a pending initialisation and stops the channel.
  dma_start(&dma_, 0x00, 1);
  dma_set_hdma_init_mask(&dma_, 0x01);
  dma_start(&dma_, 0x00, 1);
  EXPECT_EQ(dma_get_hdma_init_mask(&dma_), 0x00);
  EXPECT_EQ(dma_.channels[0].hdma_enabled, 0);
  hdma_run_line(&dma_);
  EXPECT_EQ(bus_->bwrites.size(), 1u);
  EXPECT_EQ(dma_get_hdma_init_mask(nullptr), 0);
  dma_set_hdma_init_mask(nullptr, 0xFF);  // no record: nothing happens
}

TEST_F(HdmaTest, TransferWithoutAdvanceKeepsChannelState) {
  put(0x7E8000, {0x82, 0x01, 0x02, 0x03, 0x00});
  setup_hdma(2, 0x00, 0x0F, 0x8000);
  dma_start(&dma_, 0x04, 1);
  hdma_init_frame(&dma_);
  DmaChannel before;
  std::memcpy(&before, &dma_.channels[2], sizeof before);
  hdma_run_line_transfer(&dma_);
  hdma_run_line_transfer(&dma_);
  EXPECT_EQ(std::memcmp(&before, &dma_.channels[2], sizeof before), 0);
  ASSERT_EQ(bus_->bwrites.size(), 2u);
  EXPECT_EQ(bus_->bwrites[0].value, 0x01);
  EXPECT_EQ(bus_->bwrites[1].value, 0x01);
  EXPECT_EQ(bus_->bwrites[1].source, 2);
}

// ---- Save block --------------------------------------------------------------

// HDMA work on a channel ends that channel's part of a running general DMA.
// The transfer starts at (line, dot); channel 0 (1,000 bytes, or 8 KiB) runs
// first, channel 2 (300 bytes) after it; channel `hdma` is HDMA-enabled with
// a table of one 40-line entry (or one that ends at once).
TEST_F(HdmaTest, GeneralDmaPlanGivesWayToHdma) {
  const struct {
    const char *what;
    int line, dot;
    uint16_t size0;
    uint8_t hdma;        // HDMA-enabled channels
    bool table_ends;     // the table's first byte is 0
    uint32_t moved0, moved2;
  } cases[] = {
      // No HDMA channel among them: both run in full.
      {"no HDMA", 10, 0, 1000, 0x00, false, 1000, 300},
      // Line 10 before dot 1,024: channel 0 ends at the line's HDMA,
      // ceil((1,024 - 12 - 8) / 8) = 126 bytes in.
      {"line HDMA on channel 0", 10, 0, 1000, 0x01, false, 126, 300},
      // Channel 2's turn comes at 12 + 8,008 cycles, after the line's HDMA.
      {"line HDMA before channel 2's turn", 10, 0, 1000, 0x04, false, 1000, 0},
      // Line 50 is past the table's 40 lines: the next point is the frame
      // start, far away.
      {"table ended", 50, 0, 1000, 0x05, false, 1000, 300},
      {"table empty", 10, 0, 1000, 0x05, true, 1000, 300},
      // Wholly inside vertical blank: no HDMA point.
      {"vertical blank", 230, 0, 1000, 0x05, false, 1000, 300},
      // Line 261, dot 1,300: the frame start is 64 cycles ahead.
      {"frame start on channel 0", 261, 1300, 1000, 0x01, false, 6, 300},
      // 8 KiB on channel 0 from line 250 crosses the frame start first.
      {"frame start before channel 2's turn", 250, 0, 8192, 0x04, false, 8192, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    dma_reset(&dma_);
    put(0x7E8000, {static_cast<uint8_t>(c.table_ends ? 0 : 40), 0x0F, 0});
    setup_channel(0, 0x01, 0x18, 0x7E0000, c.size0);
    setup_channel(2, 0x00, 0x22, 0x7E4000, 300);
    for (int n : {0, 2}) {
      if (!(c.hdma & (1 << n))) continue;
      // An HDMA channel's table start is its A address: its general DMA
      // reads from the table, $7E:8000.
      setup_hdma(n, n == 0 ? 0x01 : 0x00, n == 0 ? 0x18 : 0x22, 0x8000);
      dma_write_reg(&dma_, static_cast<uint16_t>(0x4305 + 16 * n), n == 0 ? c.size0 & 0xFF : 300 & 0xFF);
      dma_write_reg(&dma_, static_cast<uint16_t>(0x4306 + 16 * n), n == 0 ? c.size0 >> 8 : 300 >> 8);
    }
    dma_start(&dma_, c.hdma, 1);
    const uint16_t start0 = dma_.channels[0].a_addr, start2 = dma_.channels[2].a_addr;
    DmaGeneralPlan plan;
    const uint64_t cost = dma_general_plan(&dma_, 0x05, c.line, c.dot, &plan);
    uint64_t want = 12 + 8 + 8ull * c.moved0;
    if (c.moved2) want += 8 + 8ull * c.moved2;
    EXPECT_EQ(cost, want);
    EXPECT_EQ(plan.cost, cost);
    if (!c.hdma) {
      EXPECT_EQ(cost, dma_general_cost(&dma_, 0x05));
    }
    bus_->bwrites.clear();
    dma_run_general(&dma_, 0x05, &plan);
    EXPECT_EQ(bus_->bwrites.size(), c.moved0 + c.moved2);
    // Address and count as they stood when the channel was stopped.
    EXPECT_EQ(dma_.channels[0].a_addr, static_cast<uint16_t>(start0 + c.moved0));
    EXPECT_EQ(dma_.channels[0].size, static_cast<uint16_t>(c.size0 - c.moved0));
    EXPECT_EQ(dma_.channels[2].a_addr, static_cast<uint16_t>(start2 + c.moved2));
    EXPECT_EQ(dma_.channels[2].size, static_cast<uint16_t>(300 - c.moved2));
    for (const DmaChannel &ch : dma_.channels) EXPECT_EQ(ch.dma_enabled, 0);
    EXPECT_EQ(dma_.active, 0);
  }
}

TEST_F(DmaTest, SaveBlockIs222BytesWithZeroPadding) {
  setup_channel(4, 0x41, 0x18, 0x7E1234, 0x5678);
  dma_.pace = 0x11223344;
  dma_.active = 1;
  dma_.hdma_init_mask = 0x5A;
  uint8_t buf[300];
  std::memset(buf, 0xCC, sizeof buf);
  StateStream w = state_stream_mem_writer(buf, sizeof buf);
  dma_serialize(&dma_, &w);
  EXPECT_EQ(w.position, 222u);
  EXPECT_EQ(w.failed, 0);
  EXPECT_EQ(std::memcmp(buf, dma_.channels, 208), 0);
  EXPECT_EQ(buf[208], 0);
  EXPECT_EQ(buf[209], 0);
  EXPECT_EQ(buf[210], 0x44);
  EXPECT_EQ(buf[213], 0x11);
  EXPECT_EQ(buf[214], 1);
  for (int i = 215; i < 222; ++i) EXPECT_EQ(buf[i], 0) << i;
  EXPECT_EQ(buf[222], 0xCC);
  // Channel 4 record at offset 4 * 26: bbus, a_addr little-endian, size.
  EXPECT_EQ(buf[104 + 0], 0x18);
  EXPECT_EQ(buf[104 + 2], 0x34);
  EXPECT_EQ(buf[104 + 3], 0x12);
  EXPECT_EQ(buf[104 + 7], 0x56);
  EXPECT_EQ(buf[104 + 19], 1);  // indirect

  Dma back;
  dma_init(&back, nullptr);
  back.hdma_init_mask = 0x33;
  StateStream r = state_stream_mem_reader(buf, 222);
  dma_serialize(&back, &r);
  EXPECT_EQ(r.position, 222u);
  EXPECT_EQ(std::memcmp(back.channels, dma_.channels, 208), 0);
  EXPECT_EQ(back.pace, 0x11223344u);
  EXPECT_EQ(back.active, 1);
  EXPECT_EQ(back.hdma_init_mask, 0x33) << "the init mask is not in the block";
}

TEST_F(DmaTest, OlderBlockFollowedByPpuHeaderLoads) {
  uint8_t buf[216 + 8 + 16] = {};
  for (int i = 0; i < 208; ++i) buf[i] = static_cast<uint8_t>(i * 7);
  buf[208] = 0x78;
  buf[209] = 0x56;
  buf[210] = 0x34;
  buf[211] = 0x12;
  buf[212] = 0x05;  // any non-zero value is active
  std::memcpy(buf + 216, "PPU0", 4);
  const uint32_t ppu_size = 66656;
  std::memcpy(buf + 220, &ppu_size, 4);
  dma_.hdma_init_mask = 0xFF;
  StateStream r = state_stream_mem_reader(buf, sizeof buf);
  dma_serialize(&dma_, &r);
  EXPECT_EQ(r.position, 216u);
  EXPECT_EQ(std::memcmp(dma_.channels, buf, 208), 0);
  EXPECT_EQ(dma_.pace, 0x12345678u);
  EXPECT_EQ(dma_.active, 1);

  // The same bytes with a different PPU block size are a current block.
  const uint32_t other = 66657;
  std::memcpy(buf + 220, &other, 4);
  StateStream r2 = state_stream_mem_reader(buf, sizeof buf);
  dma_serialize(&dma_, &r2);
  EXPECT_EQ(r2.position, 222u);
  EXPECT_EQ(dma_.pace, 0x00051234u) << "pace comes from bytes 210-213";
  EXPECT_EQ(dma_.active, 0) << "active comes from byte 214";
}

TEST_F(DmaTest, ShortStreamFails) {
  uint8_t buf[100] = {};
  const DmaChannel keep = dma_.channels[0];
  StateStream r = state_stream_mem_reader(buf, sizeof buf);
  dma_serialize(&dma_, &r);
  EXPECT_NE(r.failed, 0);
  EXPECT_EQ(std::memcmp(&keep, &dma_.channels[0], sizeof keep), 0);
}

}  // namespace
