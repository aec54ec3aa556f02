// Capture of register writes in the CPU pass, their replay line by line in
// the picture pass, and the register write log.
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "chips/ppu.h"
#include "support/test_support.h"

namespace {

struct PpuDeleter {
  void operator()(Ppu *p) const { ppu_destroy(p); }
};

// A minimal stand-in for the machine: the beam line, the frame counter and
// the last HDMAEN value, with the PPU attached as the machine's own.
class ReplayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ppu.reset(ppu_create());
    ppu_reset(ppu.get());
    ppu_attach_machine(ppu.get(), &vpos, &hpos, &frame_counter, &hdmaen_last, nullptr);
    ppu_replay_disable();
    ppu_write_source = 0;
  }
  void TearDown() override { ppu_attach_machine(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr); }

  // A CPU pass runs from line 225 round to the end of line 224. `writes` is
  // called with each line in that order; at the end of line 224 the machine
  // takes the snapshot.
  void cpu_pass(const std::function<void(int line)> &writes) {
    ppu_replay_arm(ppu.get());
    for (int i = 0; i < 262; i++) {
      vpos = uint16_t((225 + i) % 262);
      if (writes) writes(vpos);
    }
    ppu_replay_snapshot();
    vpos = 225;
    frame_counter++;
  }
  void w(int reg, int v) { ppu_write(ppu.get(), uint8_t(reg), uint8_t(v)); }
  void hdmaen(int v) {
    hdmaen_last = uint8_t(v);
    ppu_wlog_append(0x420C, uint8_t(v));
    ppu_replay_capture(0x420C, vpos, uint8_t(v));
  }

  // The picture pass in the order the frame code follows; `on_line` sees
  // the PPU as it stands when line n is drawn.
  void picture_pass(const std::function<void(int line)> &on_line) {
    hdma_taken.clear();
    ppu_replay_begin(ppu.get());
    ppu_run_line(ppu.get(), 0);
    for (int n = 1; n <= 224; n++) {
      ppu_replay_line(ppu.get(), n - 1);
      uint8_t v;
      if (ppu_replay_take_hdmaen(&v)) hdma_taken.push_back({n, v});
      if (on_line) on_line(n);
      ppu_run_line(ppu.get(), n);
    }
    ppu_replay_end(ppu.get());
  }

  std::unique_ptr<Ppu, PpuDeleter> ppu;
  uint16_t vpos = 225, hpos = 0;
  uint32_t frame_counter = 0;
  uint8_t hdmaen_last = 0;
  std::vector<std::pair<int, int>> hdma_taken;
};

TEST_F(ReplayTest, ScrollWriteShowsFromTheNextLine) {
  cpu_pass([&](int line) {
    if (line == 230) { w(0x0D, 0x11); w(0x0D, 0x00); }  // vertical blank before the picture
    if (line == 100) { w(0x0D, 0x22); w(0x0D, 0x00); }
  });
  std::vector<int> seen(225, -1);
  picture_pass([&](int n) { seen[n] = ppu->regs.hscroll[0]; });
  EXPECT_EQ(seen[1], 0x11);
  EXPECT_EQ(seen[100], 0x11);
  EXPECT_EQ(seen[101], 0x22);
  EXPECT_EQ(seen[224], 0x22);
}

TEST_F(ReplayTest, PictureStartsFromTheVblankSnapshot) {
  cpu_pass([&](int line) { if (line == 50) w(0x2C, 0x01); });
  picture_pass(nullptr);
  // Second frame: the picture starts from the registers of the snapshot
  // taken at the end of line 224, not from the power-on values.
  cpu_pass([&](int line) { if (line == 10) w(0x2C, 0x1F); });
  std::vector<int> tm(225, -1);
  picture_pass([&](int n) { tm[n] = ppu->regs.tm; });
  EXPECT_EQ(tm[1], 0x01);
  EXPECT_EQ(tm[11], 0x1F);
}

TEST_F(ReplayTest, EndLeavesThePpuAsAtTheEndOfTheCpuPass) {
  PpuRegs live_regs{};
  uint8_t latches[3];
  cpu_pass([&](int line) {
    if (line == 223) w(0x2C, 0x03);
    if (line == 224) { w(0x0F, 0x44); w(0x32, 0x3F); w(0x05, 0x01); w(0x1B, 0x7F); }  // one byte of each pair
  });
  // Writes after the snapshot, in the vertical blank that begins the next pass.
  vpos = 226;
  w(0x2D, 0x02);
  w(0x10, 0x66);
  live_regs = ppu->regs;
  latches[0] = ppu->scroll_latch;
  latches[1] = ppu->hofs_latch;
  latches[2] = ppu->m7_latch;

  std::vector<int> tm(225, -1);
  picture_pass([&](int n) { tm[n] = ppu->regs.tm; });
  EXPECT_EQ(tm[223], 0);
  EXPECT_EQ(tm[224], 0x03);  // written on line 223
  EXPECT_EQ(std::memcmp(&live_regs, &ppu->regs, sizeof live_regs), 0);
  EXPECT_EQ(ppu->scroll_latch, latches[0]);
  EXPECT_EQ(ppu->hofs_latch, latches[1]);
  EXPECT_EQ(ppu->m7_latch, latches[2]);

  // The half-written pairs do not leak: the next picture shows, line by
  // line, what the live PPU had, and ends equal to it again.
  int live_line6 = -1;
  cpu_pass([&](int line) {
    if (line == 5) { w(0x0F, 0x01); live_line6 = ppu->regs.hscroll[1]; }
  });
  PpuRegs live2 = ppu->regs;
  std::vector<int> h(225, -1);
  picture_pass([&](int n) { h[n] = ppu->regs.hscroll[1]; });
  EXPECT_EQ(h[1], live_regs.hscroll[1]);
  EXPECT_EQ(h[6], live_line6);
  EXPECT_EQ(live_line6, ((0x01 << 8) | (0x66 & 0xF8) | (0x44 & 7)) & 0x3FF);
  EXPECT_EQ(std::memcmp(&live2, &ppu->regs, sizeof live2), 0);
}

TEST_F(ReplayTest, DataPortsAreNotCaptured) {
  cpu_pass([&](int line) {
    if (line == 100) {
      w(0x15, 0x80); w(0x16, 0); w(0x17, 0); w(0x18, 0x34); w(0x19, 0x12);
      w(0x21, 0); w(0x22, 0xFF); w(0x22, 0x7F);
      w(0x02, 0); w(0x04, 1);
    }
  });
  EXPECT_EQ(ppu_replay_captured_count(), 0u);  // nothing after the snapshot
  uint16_t vaddr = ppu->vram_addr;
  picture_pass(nullptr);
  EXPECT_EQ(ppu->vram[0], 0x1234);
  EXPECT_EQ(ppu->cgram[0], 0x7FFF);
  EXPECT_EQ(ppu->vram_addr, vaddr);  // not moved by the replay
}

// Colours written in mid-frame reach the lines drawn after the line they
// were written on; after the pass CGRAM is as the CPU pass left it.
TEST_F(ReplayTest, CgramWritesReplayedWithTheirLine) {
  auto colour = [&](int index, int c) { w(0x21, index); w(0x22, c & 0xFF); w(0x22, c >> 8); };
  cpu_pass([&](int line) {
    if (line == 230) colour(5, 0x1111);  // vertical blank: from line 1
    if (line == 100) colour(5, 0x2222);
    if (line == 150) { colour(5, 0x3333); colour(6, 0x0444); }
    if (line == 224) colour(5, 0x5555);  // after the last drawn line
  });
  std::vector<int> c5(225, -1), c6(225, -1);
  picture_pass([&](int n) { c5[n] = ppu->cgram[5]; c6[n] = ppu->cgram[6]; });
  EXPECT_EQ(c5[1], 0x1111);
  EXPECT_EQ(c5[100], 0x1111);
  EXPECT_EQ(c5[101], 0x2222);
  EXPECT_EQ(c5[150], 0x2222);
  EXPECT_EQ(c5[151], 0x3333);
  EXPECT_EQ(c5[224], 0x3333);
  EXPECT_EQ(c6[150], 0);
  EXPECT_EQ(c6[151], 0x0444);
  EXPECT_EQ(ppu->cgram[5], 0x5555);
  EXPECT_EQ(ppu->cgram[6], 0x0444);
  EXPECT_EQ(ppu_replay_cgram_count(), 0u);  // nothing after the snapshot

  // The next frame starts from the CGRAM of the snapshot, and a second
  // picture pass of the same frame draws the same lines.
  cpu_pass([&](int line) {
    if (line == 10) colour(5, 0x0666);
  });
  for (int pass = 0; pass < 2; pass++) {
    picture_pass([&](int n) { c5[n] = ppu->cgram[5]; });
    EXPECT_EQ(c5[1], 0x5555);
    EXPECT_EQ(c5[10], 0x5555);
    EXPECT_EQ(c5[11], 0x0666);
    EXPECT_EQ(ppu->cgram[5], 0x0666);
  }
}

// Colours HDMA writes while the picture is drawn stay after the pass unless
// the CPU wrote the same colour later in the frame; with more colours than
// the capture holds, or CGRAM replaced between frames, CGRAM ends as the CPU
// pass left it with HDMA's over it.
TEST_F(ReplayTest, CgramAfterThePassWithHdmaAndOverflow) {
  auto colour = [&](int index, int c) { w(0x21, index); w(0x22, c & 0xFF); w(0x22, c >> 8); };
  auto hdma_colour = [&](int index, int c) {
    ppu_write_source = 2;
    colour(index, c);
    ppu_write_source = 0;
  };
  cpu_pass([&](int line) {
    if (line == 100) colour(7, 0x0777);
  });
  std::vector<int> c7(225, -1);
  picture_pass([&](int n) {
    if (n == 50) { hdma_colour(7, 0x1234); hdma_colour(8, 0x0888); }
    c7[n] = ppu->cgram[7];
  });
  EXPECT_EQ(c7[49], 0);
  EXPECT_EQ(c7[50], 0x1234);
  EXPECT_EQ(c7[101], 0x0777);
  EXPECT_EQ(ppu->cgram[7], 0x0777);  // the CPU's write came after HDMA's
  EXPECT_EQ(ppu->cgram[8], 0x0888);

  cpu_pass([&](int line) {
    if (line == 10)
      for (int k = 0; k <= kPpuReplayCgramCapacity; k++) colour(k & 0x3F, k & 0x7FFF);
    if (line == 20) colour(9, 0x0999);
  });
  EXPECT_EQ(ppu_replay_cgram_count(), 0u);
  const uint16_t last = kPpuReplayCgramCapacity & 0x7FFF;
  picture_pass([&](int n) {
    if (n == 5) hdma_colour(0x50, 0x1555);
  });
  EXPECT_EQ(ppu->cgram[kPpuReplayCgramCapacity & 0x3F], last);
  EXPECT_EQ(ppu->cgram[9], 0x0999);
  EXPECT_EQ(ppu->cgram[0x50], 0x1555);

  // CGRAM replaced between two frames (a state load) stays replaced.
  ppu->cgram[0x60] = 0x0ABC;
  cpu_pass(nullptr);
  picture_pass(nullptr);
  EXPECT_EQ(ppu->cgram[0x60], 0x0ABC);
}

TEST_F(ReplayTest, OamLatchesRestoredAfterThePass) {
  cpu_pass([&](int line) {
    if (line == 10) { w(0x02, 0x40); w(0x03, 0x00); }
    if (line == 200) { for (int i = 0; i < 3; i++) w(0x04, i); }
  });
  uint8_t addr = ppu->oam_addr, high = ppu->oam_high, flip = ppu->oam_flip, buf = ppu->oam_buffer;
  ASSERT_EQ(addr, 0x41);
  ASSERT_EQ(flip, 1);
  // Move the latches away, as the next pass would, then draw.
  std::vector<int> oam(225, -1);
  picture_pass([&](int n) { oam[n] = ppu->oam_addr; });
  EXPECT_EQ(oam[11], 0x40);  // OAMADD moves the internal address during the replay
  EXPECT_EQ(ppu->oam_addr, addr);
  EXPECT_EQ(ppu->oam_high, high);
  EXPECT_EQ(ppu->oam_flip, flip);
  EXPECT_EQ(ppu->oam_buffer, buf);
}

TEST_F(ReplayTest, CaptureOverflowCountsOnly) {
  ppu_replay_arm(ppu.get());
  vpos = 10;
  for (int i = 0; i < 4096; i++) w(0x2C, i & 0x1F);
  EXPECT_EQ(ppu_replay_captured_count(), 4096u);
  EXPECT_EQ(ppu_replay_overflow_count(), 0u);
  w(0x2C, 0x1F);
  EXPECT_EQ(ppu_replay_captured_count(), 4096u);
  EXPECT_EQ(ppu_replay_overflow_count(), 1u);
  EXPECT_EQ(ppu->regs.tm, 0x1F);  // still applied to the live PPU
}

TEST_F(ReplayTest, HdmaenHandedOverOnceBeforeTheNextLine) {
  cpu_pass([&](int line) { if (line == 50) hdmaen(0x03); });
  picture_pass(nullptr);
  ASSERT_EQ(hdma_taken.size(), 1u);
  EXPECT_EQ(hdma_taken[0].first, 51);
  EXPECT_EQ(hdma_taken[0].second, 0x03);
  uint8_t v = 0;
  EXPECT_EQ(ppu_replay_take_hdmaen(&v), 0);
}

TEST_F(ReplayTest, UnarmedAndReplayWritesAreIgnored) {
  // Not armed: nothing captured, replay calls do nothing.
  vpos = 100;
  w(0x2C, 0x05);
  EXPECT_EQ(ppu_replay_captured_count(), 0u);
  ppu_replay_begin(ppu.get());
  ppu_replay_line(ppu.get(), 10);
  ppu_replay_end(ppu.get());
  EXPECT_EQ(ppu->regs.tm, 0x05);
  // Armed: a write tagged as a replay, or to another PPU, is not captured.
  ppu_replay_arm(ppu.get());
  ppu_write_source = 3;
  w(0x2C, 0x01);
  ppu_write_source = 0;
  std::unique_ptr<Ppu, PpuDeleter> other(ppu_create());
  ppu_write(other.get(), 0x2C, 0x02);
  EXPECT_EQ(ppu_replay_captured_count(), 0u);
  w(0x2C, 0x03);
  EXPECT_EQ(ppu_replay_captured_count(), 1u);
}

TEST_F(ReplayTest, AfterResetTheNextArmStartsAgain) {
  cpu_pass([&](int line) { if (line == 20) w(0x2C, 0x04); });
  picture_pass(nullptr);
  ppu_replay_disable();
  ppu_reset(ppu.get());
  // First pass after the reset: the render replays the buffer armed at its
  // start (no snapshot has been taken since).
  ppu_replay_arm(ppu.get());
  vpos = 40;
  w(0x2C, 0x08);
  std::vector<int> tm(225, -1);
  picture_pass([&](int n) { tm[n] = ppu->regs.tm; });
  EXPECT_EQ(tm[1], 0x00);
  EXPECT_EQ(tm[41], 0x08);
  EXPECT_EQ(ppu->regs.tm, 0x08);
}

TEST_F(ReplayTest, WriteLogCopyKeepsOrder) {
  frame_counter = 1000;  // clear of the frames the other tests logged
  uint32_t before = ppu_wlog_total();
  cpu_pass([&](int line) { if (line == 30) w(0x2C, 0x01); });  // frame 0, before any picture
  picture_pass(nullptr);                                       // frame 1
  cpu_pass([&](int line) {
    if (line == 240) w(0x2D, 0x02);
    if (line == 60) { w(0x2C, 0x03); hdmaen(0x80); w(0x18, 0x00); }  // $2118 not logged
  });
  picture_pass(nullptr);  // frame 1002
  EXPECT_EQ(ppu_wlog_total() - before, 7u);

  std::vector<PpuWriteLogEntry> out(64);
  int lost = -1;
  int n = ppu_wlog_copy_frame(1002, out.data(), int(out.size()), &lost);
  EXPECT_EQ(lost, 0);
  ASSERT_EQ(n, 5);
  // The previous CPU pass, stamped line -1, in the order written...
  EXPECT_EQ(out[0].address, 0x212D); EXPECT_EQ(out[0].line, -1); EXPECT_EQ(out[0].frame, 1002u); EXPECT_EQ(out[0].source, 0);
  EXPECT_EQ(out[1].address, 0x212C); EXPECT_EQ(out[1].value, 0x03); EXPECT_EQ(out[1].line, -1);
  EXPECT_EQ(out[2].address, 0x420C); EXPECT_EQ(out[2].line, -1);
  // ...then the writes replayed while the picture was drawn.
  EXPECT_EQ(out[3].address, 0x212D); EXPECT_EQ(out[3].source, 3); EXPECT_EQ(out[3].line, 1);
  EXPECT_EQ(out[4].address, 0x212C); EXPECT_EQ(out[4].source, 3); EXPECT_EQ(out[4].line, 61);
  // The maximum count holds.
  EXPECT_EQ(ppu_wlog_copy_frame(1002, out.data(), 2, nullptr), 2);
  EXPECT_EQ(ppu_wlog_copy_frame(1002, out.data(), 0, nullptr), 0);
}

}  // namespace
