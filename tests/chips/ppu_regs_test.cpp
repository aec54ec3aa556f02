// Register ports, memories, reset and the save block of the PPU.
#include <cstring>
#include <memory>
#include <vector>

#include "chips/ppu.h"
#include "base/state_stream.h"
#include "support/test_support.h"

namespace {

// Ties ppu_destroy to the unique_ptr, so a Ppu obtained from ppu_create is released when the test
// scope ends, including when an ASSERT returns early.
struct PpuDeleter {
  void operator()(Ppu *p) const { ppu_destroy(p); }
};
using PpuPtr = std::unique_ptr<Ppu, PpuDeleter>;

// Resets straight after creation, so tests start with address 0, a step of 1 and cleared memories.
// Expectations such as a zero high byte in VRAM rely on that.
PpuPtr make_ppu() {
  PpuPtr p(ppu_create());
  ppu_reset(p.get());
  return p;
}

// Both arguments are cut to eight bits, so callers can pass a register number or a shifted 16-bit
// half as a plain int.
void w(Ppu *p, int reg, int v) { ppu_write(p, static_cast<uint8_t>(reg & 0xFF), static_cast<uint8_t>(v)); }
uint8_t r(Ppu *p, int reg) { return ppu_read(p, static_cast<uint8_t>(reg & 0xFF)); }

// Separates what a reset clears from what it keeps. Registers and VRAM go to zero, while the
// output pointer, pitch and render flags survive. The pal value of 7 comes back as 1, so it is
// kept only as a yes/no flag. The four-entry pixel array is just an address to compare; nothing
// may be rendered into it.
TEST(PpuRegs, CreateAndResetKeepOutputAndFlags) {
  PpuPtr p(ppu_create());
  ASSERT_TRUE(p);
  EXPECT_EQ(p->track_enable, 1);
  EXPECT_EQ(p->track_frame, -1);
  uint32_t pixels[4];
  ppu_set_output(p.get(), pixels, 1024, kPpuRenderFast | kPpuRenderNoSpriteLimits);
  p->pal = 7;
  w(p.get(), 0x00, 0x0F);
  p->vram[5] = 0x1234;
  ppu_reset(p.get());
  EXPECT_EQ(p->out_pixels, pixels);
  EXPECT_EQ(p->out_pitch, 1024u);
  EXPECT_EQ(p->render_flags, kPpuRenderFast | kPpuRenderNoSpriteLimits);
  EXPECT_EQ(p->pal, 1);
  EXPECT_EQ(p->regs.inidisp, 0);
  EXPECT_EQ(p->vram[5], 0);
  EXPECT_EQ(p->vram_step, 1);
  EXPECT_EQ(p->track_enable, 1);
  EXPECT_EQ(p->track_frame, -1);
}

// With VMAIN bit 7 set, the address moves only after the high-byte port is used, so a
// low-then-high pair lands in one word. The change counter goes up per byte written, hence 2 for a
// single word.
TEST(PpuRegs, VmainIncrementOnHighByte) {
  auto p = make_ppu();
  w(p.get(), 0x15, 0x80);
  w(p.get(), 0x16, 0x00);
  w(p.get(), 0x17, 0x10);
  w(p.get(), 0x18, 0x34);
  EXPECT_EQ(p->vram_addr, 0x1000);
  w(p.get(), 0x19, 0x12);
  EXPECT_EQ(p->vram_addr, 0x1001);
  EXPECT_EQ(p->vram[0x1000], 0x1234);
  EXPECT_EQ(p->vram_changes, 2u);

  // A marker in the following word: if the read latch were filled from the stepped address, 0xBEEF
  // would show up in place of 0x1234.
  p->vram[0x1001] = 0xBEEF;
  w(p.get(), 0x16, 0x00);  // VMADD = $1000, latch = VRAM[$1000]
  EXPECT_EQ(r(p.get(), 0x39), 0x34);
  EXPECT_EQ(p->vram_addr, 0x1000);
  EXPECT_EQ(r(p.get(), 0x3A), 0x12);
  EXPECT_EQ(p->vram_addr, 0x1001);
}

// Setting the address fills the read latch at once. The low read then steps the address to 0x2001,
// but refills the latch from 0x2000 before the step, so the high read still gives 0xAB and not
// 0x12.
TEST(PpuRegs, VramReadPrefetchAtAddressWrite) {
  auto p = make_ppu();
  p->vram[0x2000] = 0xABCD;
  p->vram[0x2001] = 0x1234;
  w(p.get(), 0x15, 0x00);
  w(p.get(), 0x16, 0x00);
  w(p.get(), 0x17, 0x20);
  EXPECT_EQ(r(p.get(), 0x39), 0xCD);  // the word at the new address, not the next one
  EXPECT_EQ(p->vram_addr, 0x2001);
  EXPECT_EQ(r(p.get(), 0x3A), 0xAB);
}

// VMAIN bits 2-3 rotate the low 8, 9 or 10 address bits left by three. In mode 0x04, 0x0001
// becomes 0x0008, and 0x0020 (bit 5) wraps round to 0x0001. Higher address bits are zero in these
// cases.
TEST(PpuRegs, VramRemapModes) {
  struct Case { int vmain; uint16_t addr; uint16_t expect; } cases[] = {
      {0x00, 0x0001, 0x0001},
      {0x04, 0x0001, 0x0008},
      {0x04, 0x0020, 0x0001},
      {0x08, 0x0040, 0x0001},
      {0x0C, 0x0080, 0x0001},
      {0x0C, 0x0001, 0x0008},
  };
  for (const auto &c : cases) {
    auto p = make_ppu();
    w(p.get(), 0x15, c.vmain);
    w(p.get(), 0x16, c.addr & 0xFF);
    w(p.get(), 0x17, c.addr >> 8);
    // Must be checked before the data write below, since that write steps the address and would
    // change the remapped result.
    EXPECT_EQ(ppu_vram_remap(p.get()), c.expect) << "VMAIN " << c.vmain << " addr " << c.addr;
    w(p.get(), 0x18, 0x5A);
    EXPECT_EQ(p->vram[c.expect], 0x005A);
  }
}

// The address starts at 0, so after one low-byte write it equals the step itself. Modes 2 and 3
// both step by 128.
TEST(PpuRegs, VramStepSizes) {
  int steps[4] = {1, 32, 128, 128};
  for (int m = 0; m < 4; m++) {
    auto p = make_ppu();
    w(p.get(), 0x15, m);
    w(p.get(), 0x18, 1);
    EXPECT_EQ(p->vram_addr, steps[m]);
    w(p.get(), 0x19, 1);  // no step on the high byte with VMAIN bit 7 clear
    EXPECT_EQ(p->vram_addr, steps[m]);
  }
}

// A full transfer is 512 low-table bytes followed by 32 high-table bytes. Low-table bytes are
// paired, low byte first: word 3 takes bytes 6 and 7 and becomes 0x0706. High-table bytes are
// stored singly.
TEST(PpuRegs, OamFullTransferAndWrap) {
  auto p = make_ppu();
  w(p.get(), 0x02, 0);
  w(p.get(), 0x03, 0);
  for (int i = 0; i < 544; i++) w(p.get(), 0x04, i & 0xFF);
  for (int k = 0; k < 256; k++)
    ASSERT_EQ(p->oam_low[k], ((2 * k + 1) & 0xFF) << 8 | ((2 * k) & 0xFF)) << k;
  for (int k = 0; k < 32; k++) ASSERT_EQ(p->oam_high_table[k], (512 + k) & 0xFF);
  // The address counts words, so 32 high-table bytes leave it at 16 with the high-table flag still
  // set. The next byte wraps to the start of the high table instead of returning to the low one.
  EXPECT_EQ(p->oam_high, 1);
  EXPECT_EQ(p->oam_addr, 16);
  EXPECT_EQ(p->oam_flip, 0);
  w(p.get(), 0x04, 0xEE);
  EXPECT_EQ(p->oam_high_table[0], 0xEE);
  // The counter rises once per stored low-table word and once per high-table byte, plus one for
  // the wrapped write.
  EXPECT_EQ(p->oam_changes, 256u + 32u + 1u);
}

// The address is in words: 3 selects oam_low[3], whose low byte is read first, and the address
// moves to 4 only after the second read.
TEST(PpuRegs, OamReadFollowsWriteAddressing) {
  auto p = make_ppu();
  p->oam_low[3] = 0xA1B2;
  p->oam_high_table[0] = 0x77;
  w(p.get(), 0x02, 3);
  w(p.get(), 0x03, 0);
  EXPECT_EQ(r(p.get(), 0x38), 0xB2);
  EXPECT_EQ(r(p.get(), 0x38), 0xA1);
  EXPECT_EQ(p->oam_addr, 4);
  w(p.get(), 0x02, 0);
  w(p.get(), 0x03, 1);  // high table
  EXPECT_EQ(p->oam_high, 1);
  EXPECT_EQ(r(p.get(), 0x38), 0x77);
  w(p.get(), 0x03, 0x80);  // priority rotation bit kept in oamadd
  EXPECT_EQ(p->regs.oamadd, 0x8000);
  EXPECT_EQ(p->oam_high, 0);
}

// The first byte is only buffered, which is why the entry is still 0 after one write. The second
// byte stores the word and advances the address.
TEST(PpuRegs, CgramWordAndReadBack) {
  auto p = make_ppu();
  w(p.get(), 0x21, 5);
  w(p.get(), 0x22, 0xFF);
  EXPECT_EQ(p->cgram[5], 0);
  w(p.get(), 0x22, 0xFF);
  EXPECT_EQ(p->cgram[5], 0xFFFF);  // bit 15 stored as written
  EXPECT_EQ(p->cgram_addr, 6);
  w(p.get(), 0x21, 5);
  EXPECT_EQ(r(p.get(), 0x3B), 0xFF);
  EXPECT_EQ(r(p.get(), 0x3B), 0x7F);  // bit 15 cleared on read
  EXPECT_EQ(p->cgram_addr, 6);
  w(p.get(), 0x21, 0xFF);
  w(p.get(), 0x22, 1);
  w(p.get(), 0x22, 2);
  EXPECT_EQ(p->cgram[255], 0x0201);
  EXPECT_EQ(p->cgram_addr, 0);  // wraps at 256
}

// The horizontal scroll and Mode 7 values come from the same two writes but go through separate
// latches. Scroll results are cut to 10 bits.
TEST(PpuRegs, ScrollLatchPairAndMode7Scroll) {
  auto p = make_ppu();
  w(p.get(), 0x0D, 0xFF);
  w(p.get(), 0x0D, 0x03);
  EXPECT_EQ(p->regs.hscroll[0], 0x3FF);
  EXPECT_EQ(uint16_t(p->regs.m7matrix[6]), 0x03FF);
  // A single write already takes effect, using the byte left by the previous port: 0x0500 with
  // 0x03 gives 0x503, cut to 0x103.
  w(p.get(), 0x0F, 0x05);
  EXPECT_EQ(p->regs.hscroll[1], ((0x05 << 8) | (0x03 & 0xF8) | (0x03 & 7)) & 0x3FF);
  // Vertical scroll uses the shared scroll latch only.
  w(p.get(), 0x12, 0x34);
  w(p.get(), 0x12, 0x01);
  EXPECT_EQ(p->regs.vscroll[2], 0x134);
  // One pair feeds two registers of different width: 0x1F22 is kept whole in the 13-bit Mode 7
  // value, but becomes 0x322 in the 10-bit scroll.
  w(p.get(), 0x0E, 0x22);
  w(p.get(), 0x0E, 0x1F);
  EXPECT_EQ(p->regs.vscroll[0], 0x322);
  EXPECT_EQ(uint16_t(p->regs.m7matrix[7]), 0x1F22);
}

// The product is signed 16-bit A times the signed high byte of B, read back as 24 bits, low byte
// first. For 0x0100 and 0xFF00 that is 256 * -1 = -256, read as 00, FF, FF.
TEST(PpuRegs, Mode7MatrixAndProduct) {
  struct Case { uint16_t a; uint16_t b; int32_t product; } cases[] = {
      {0x0100, 0xFF00, -256}, {0x7FFF, 0x7F00, 0x7FFF * 0x7F}, {0x8000, 0x8000, -32768 * -128}, {0x0003, 0x0500, 15}};
  for (const auto &c : cases) {
    auto p = make_ppu();
    w(p.get(), 0x1B, c.a & 0xFF);
    w(p.get(), 0x1B, c.a >> 8);
    w(p.get(), 0x1C, c.b & 0xFF);
    w(p.get(), 0x1C, c.b >> 8);
    uint32_t pr = uint32_t(c.product);
    EXPECT_EQ(r(p.get(), 0x34), pr & 0xFF);
    EXPECT_EQ(r(p.get(), 0x35), (pr >> 8) & 0xFF);
    EXPECT_EQ(r(p.get(), 0x36), (pr >> 16) & 0xFF);
  }
  auto p = make_ppu();
  w(p.get(), 0x1F, 0xFF);
  w(p.get(), 0x1F, 0xFF);
  EXPECT_EQ(uint16_t(p->regs.m7matrix[4]), 0x1FFF);  // 13 bits kept without sign extension
}

// Bits 5, 6 and 7 select red, green and blue, and the low five bits are the level for the selected
// ones. Writing 0x40 to 0x7FFF zeroes green only, giving 0x7C1F; 0x1F selects nothing and leaves
// the colour alone.
TEST(PpuRegs, ColdataComponents) {
  struct Case { uint16_t before; uint8_t value; uint16_t after; } cases[] = {
      {0x0000, 0xE0 | 31, 0x7FFF},
      {0x0000, 0x3F, 0x001F},
      {0x7FFF, 0x40, 0x7C1F},
      {0x7FFF, 0x80 | 3, 0x0FFF},
      {0x1234, 0x1F, 0x1234},
  };
  for (const auto &c : cases) {
    auto p = make_ppu();
    p->regs.fixed_color = c.before;
    w(p.get(), 0x32, c.value);
    EXPECT_EQ(p->regs.fixed_color, c.after) << int(c.value);
  }
}

TEST(PpuRegs, CounterLatchAndStatus) {
  auto p = make_ppu();
  // The horizontal position is divided by 4 when latched: 1300 becomes 325, or 0x145, which needs
  // two reads to come out as 0x45 and then 1.
  uint16_t vpos = 0x123, hpos = 1300;
  uint8_t cart_pal = 0;
  ppu_attach_machine(p.get(), &vpos, &hpos, nullptr, nullptr, &cart_pal);
  EXPECT_EQ(r(p.get(), 0x37), 0);
  EXPECT_EQ(r(p.get(), 0x3C), 325 & 0xFF);
  EXPECT_EQ(r(p.get(), 0x3C), 1);
  EXPECT_EQ(r(p.get(), 0x3D), 0x23);
  EXPECT_EQ(r(p.get(), 0x3F), 0x40 | 3);  // latched flag, then cleared
  EXPECT_EQ(r(p.get(), 0x3F), 3);
  // A STAT78 read restarts the OPHCT sequence.
  EXPECT_EQ(r(p.get(), 0x3C), 325 & 0xFF);
  EXPECT_EQ(r(p.get(), 0x3F), 3);
  EXPECT_EQ(r(p.get(), 0x3C), 325 & 0xFF);
  EXPECT_EQ(r(p.get(), 0x3D), 0x23);
  EXPECT_EQ(r(p.get(), 0x3D), 1);
  // The flag is read through the attached pointer at the time of the status read, so changing the
  // local variable is enough to set bit 4.
  cart_pal = 1;
  EXPECT_EQ(r(p.get(), 0x3F), 0x13);
  cart_pal = 0;
  // With the cartridge flag back at 0, bit 4 now comes from the PPU's own pal setting. The
  // interlace field adds bit 7: 0x80 + 0x10 + 3 = 0x93.
  ppu_set_pal(p.get(), 1);
  p->interlace_field = 1;
  EXPECT_EQ(r(p.get(), 0x3F), 0x93);
  p->time_over = 1;
  EXPECT_EQ(r(p.get(), 0x3E), 0x81);
  p->range_over = 1;
  EXPECT_EQ(r(p.get(), 0x3E), 0xC1);
  ppu_attach_machine(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
}

// Writes from 0x34 upward must leave the register block byte for byte unchanged, and reads of
// these write-only or unmapped ports return 0.
TEST(PpuRegs, WriteOnlyAndUnusedRegisters) {
  auto p = make_ppu();
  PpuRegs before = p->regs;
  for (int reg = 0x34; reg <= 0xFF; reg++) w(p.get(), reg, 0xFF);
  EXPECT_EQ(std::memcmp(&before, &p->regs, sizeof before), 0);
  for (int reg : {0x00, 0x01, 0x05, 0x2C, 0x33, 0x40, 0x80}) EXPECT_EQ(r(p.get(), reg), 0) << reg;
}

// Margins are clamped to the current limit and the level to 0..16, so the limit has to be set
// first. The symmetric call replaces the limit of 64 with its own request, capped at 272. Setting
// a limit afterwards clears both margins.
TEST(PpuRegs, MarginClamps) {
  auto p = make_ppu();
  ppu_set_ws_limit(p.get(), 64);
  ppu_set_ws_margins(p.get(), 300, -5, 40);
  EXPECT_EQ(p->margin_left, 64);
  EXPECT_EQ(p->margin_right, 0);
  EXPECT_EQ(p->ws_level, 16);
  ppu_set_ws_margins(p.get(), 10, 20, -1);
  EXPECT_EQ(p->margin_left, 10);
  EXPECT_EQ(p->margin_right, 20);
  EXPECT_EQ(p->ws_level, 0);
  ppu_set_ws_symmetric(p.get(), 500);
  EXPECT_EQ(p->margin_max, 272);
  EXPECT_EQ(p->margin_left, 272);
  EXPECT_EQ(p->margin_right, 272);
  ppu_set_ws_limit(p.get(), 1000);
  EXPECT_EQ(p->margin_max, 272);
  EXPECT_EQ(p->margin_left, 0);
  EXPECT_EQ(p->margin_right, 0);
}

// The value 0x05 sets interlace (bit 0) and overscan (bit 2). The vblank reload copies the OAM
// address back from the register and clears the byte flip, undoing the 7 and 1 planted here.
TEST(PpuRegs, FrameStartLatches) {
  auto p = make_ppu();
  w(p.get(), 0x33, 0x05);
  w(p.get(), 0x02, 0x20);
  w(p.get(), 0x03, 0x01);
  p->oam_addr = 7;
  p->oam_flip = 1;
  ppu_latch_overscan(p.get());
  ppu_vblank_reload(p.get());
  EXPECT_EQ(p->overscan_latch, 1);
  EXPECT_EQ(p->interlace_latch, 1);
  EXPECT_EQ(p->oam_addr, 0x20);
  EXPECT_EQ(p->oam_high, 1);
  EXPECT_EQ(p->oam_flip, 0);
  // In forced blank the OAM address is left alone.
  w(p.get(), 0x00, 0x80);
  p->oam_addr = 9;
  // The interlace latch is still refreshed during forced blank; only the OAM reload is skipped.
  w(p.get(), 0x33, 0x00);
  ppu_vblank_reload(p.get());
  EXPECT_EQ(p->oam_addr, 9);
  EXPECT_EQ(p->interlace_latch, 0);
}

std::vector<uint8_t> save_block(Ppu *p) {
  // The 16 spare bytes let a block that has grown slightly be written in full, so it shows up as a
  // wrong position.
  std::vector<uint8_t> buf(kPpuStateBlockSize + 16, 0xCC);
  StateStream s = state_stream_mem_writer(buf.data(), buf.size());
  ppu_serialize(p, &s);
  EXPECT_FALSE(s.failed);
  EXPECT_EQ(s.position, kPpuStateBlockSize);
  buf.resize(s.position);
  return buf;
}

// Pins the byte layout: an 8-byte header, 64 bytes of registers at 8, CGRAM at 72, OAM at 584 and
// 1096, and VRAM at 1128. The length field leaves out the header, so 66664 - 8 = 66656. Moving a
// field breaks these offsets and existing saves.
TEST(PpuRegs, SaveBlockLayoutAndRoundTrip) {
  auto p = make_ppu();
  for (int i = 0; i < 32768; i++) p->vram[i] = uint16_t(i * 7 + 1);
  for (int i = 0; i < 256; i++) p->cgram[i] = uint16_t(i * 3);
  for (int i = 0; i < 256; i++) p->oam_low[i] = uint16_t(i ^ 0x5555);
  for (int i = 0; i < 32; i++) p->oam_high_table[i] = uint8_t(i + 100);
  w(p.get(), 0x00, 0x0F);
  w(p.get(), 0x0D, 0x12);
  w(p.get(), 0x0D, 0x01);
  w(p.get(), 0x2C, 0x13);
  w(p.get(), 0x32, 0xFF);
  auto block = save_block(p.get());
  ASSERT_EQ(block.size(), 66664u);
  EXPECT_EQ(std::memcmp(block.data(), "PPU0", 4), 0);
  uint32_t len;
  std::memcpy(&len, block.data() + 4, 4);
  EXPECT_EQ(len, 66656u);
  EXPECT_EQ(block[8 + 0], 0x0F);
  EXPECT_EQ(block[8 + 14], 0x12);
  EXPECT_EQ(block[8 + 15], 0x01);
  EXPECT_EQ(block[8 + 58], 0x13);
  EXPECT_EQ(block[72 + 2], 3);         // CGRAM[1] low byte
  EXPECT_EQ(block[584], 0x55);         // OAM low word 0
  EXPECT_EQ(block[1096], 100);         // OAM high byte 0
  EXPECT_EQ(block[1128 + 2], 8);       // VRAM word 1 low byte

  auto q = make_ppu();
  // Values a fresh PPU would not hold, so a load that overwrote or cleared them would be noticed.
  q->vram_addr = 0x4321;
  q->cgram_flip = 1;
  q->scroll_latch = 0x99;
  q->margin_left = 12;
  uint32_t vc = q->vram_changes, oc = q->oam_changes;
  StateStream in = state_stream_mem_reader(block.data(), block.size());
  ppu_serialize(q.get(), &in);
  EXPECT_FALSE(in.failed);
  EXPECT_EQ(std::memcmp(&p->regs, &q->regs, sizeof p->regs), 0);
  EXPECT_EQ(std::memcmp(p->vram, q->vram, sizeof p->vram), 0);
  EXPECT_EQ(std::memcmp(p->cgram, q->cgram, sizeof p->cgram), 0);
  EXPECT_EQ(std::memcmp(p->oam_low, q->oam_low, sizeof p->oam_low), 0);
  EXPECT_EQ(std::memcmp(p->oam_high_table, q->oam_high_table, sizeof p->oam_high_table), 0);
  // Port latches and margins keep their values from before the load.
  EXPECT_EQ(q->vram_addr, 0x4321);
  EXPECT_EQ(q->cgram_flip, 1);
  EXPECT_EQ(q->scroll_latch, 0x99);
  EXPECT_EQ(q->margin_left, 12);
  // A load that alters a memory bumps its counter once, however many words differ, and the two OAM
  // tables share one bump.
  EXPECT_EQ(q->vram_changes, vc + 1);
  EXPECT_EQ(q->oam_changes, oc + 1);
  // Loading the same memories again changes no counter.
  StateStream again = state_stream_mem_reader(block.data(), block.size());
  ppu_serialize(q.get(), &again);
  EXPECT_EQ(q->vram_changes, vc + 1);
  EXPECT_EQ(q->oam_changes, oc + 1);
}

TEST(PpuRegs, SpriteTrackingSnapshotRoundTrip) {
  auto p = make_ppu();
  p->oam_addr = 0x42;
  p->oam_high = 1;
  p->oam_flip = 1;
  p->oam_buffer = 0x99;
  p->track_frame = 77;
  for (int k = 0; k < 128; k++) {
    p->track_prev_x[k] = int16_t(k - 64);
    // Odd entries also set bit 24, so a signature cut to fewer bits in the snapshot would fail the
    // comparison.
    p->track_sig[k] = 0x01000000u * (k & 1) + k;
    p->track_countdown[k] = uint8_t(k % 5);
  }
  p->track_seen[3] = 0xA5;
  PpuSpriteTrackSnapshot snap;
  std::memset(&snap, 0, sizeof snap);
  ppu_save_sprite_tracking(p.get(), &snap);
  // A fixed size catches any change of the snapshot's layout.
  EXPECT_EQ(sizeof snap, 920u);
  auto q = make_ppu();
  ppu_restore_sprite_tracking(q.get(), &snap);
  EXPECT_EQ(q->oam_addr, 0x42);
  EXPECT_EQ(q->oam_high, 1);
  EXPECT_EQ(q->oam_flip, 1);
  EXPECT_EQ(q->oam_buffer, 0x99);
  EXPECT_EQ(q->track_frame, 77);
  EXPECT_EQ(std::memcmp(q->track_prev_x, p->track_prev_x, sizeof q->track_prev_x), 0);
  EXPECT_EQ(std::memcmp(q->track_sig, p->track_sig, sizeof q->track_sig), 0);
  EXPECT_EQ(q->track_seen[3], 0xA5);
  EXPECT_EQ(std::memcmp(q->track_countdown, p->track_countdown, sizeof q->track_countdown), 0);
  ppu_reset_sprite_tracking(q.get());
  EXPECT_EQ(q->track_frame, -1);
  EXPECT_EQ(q->track_seen[3], 0);
  // Entry 4 held 4 % 5 = 4 before the reset, so a zero here shows that it was cleared.
  EXPECT_EQ(q->track_countdown[4], 0);
  // Missing records are ignored.
  ppu_save_sprite_tracking(nullptr, &snap);
  ppu_restore_sprite_tracking(nullptr, &snap);
  ppu_reset_sprite_tracking(nullptr);
}

}  // namespace
