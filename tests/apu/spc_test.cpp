// SPC700 behaviour beyond the per-instruction vectors: reset, branch timing,
// DIV rules, store-reads-first, SLEEP and the 15-byte save block.
#include <cstring>
#include <memory>
#include <vector>

#include "chips/apu/apu.h"
#include "base/state_stream.h"
#include "support/test_support.h"

namespace {

struct Fixture {
  std::unique_ptr<Apu, void (*)(Apu *)> apu{apu_create(), apu_destroy};
  Spc *s() { return &apu->spc; }
  // Loads a program at $0200 with the boot ROM overlay off.
  void load(std::vector<uint8_t> prog) {
    apu_reset(apu.get());
    apu->ipl_readable = 0;
    std::memcpy(apu->ram + 0x200, prog.data(), prog.size());
    apu->spc.pc = 0x200;
  }
};

TEST(Spc, ResetStartsInBootRom) {
  Fixture f;
  apu_reset(f.apu.get());
  EXPECT_EQ(f.s()->pc, 0xFFC0);
  EXPECT_EQ(f.s()->a | f.s()->x | f.s()->y | f.s()->sp, 0);
  EXPECT_EQ(spc_get_psw(f.s()), 0);
  EXPECT_EQ(spc_step(f.s()), 2u);  // MOV X,#$EF
  EXPECT_EQ(f.s()->x, 0xEF);
  EXPECT_EQ(f.s()->pc, 0xFFC2);
}

TEST(Spc, BranchTiming) {
  struct Case {
    std::vector<uint8_t> prog;
    uint8_t psw;
    uint8_t dp0;
    uint32_t cycles;
    uint16_t pc;
  } cases[] = {
      {{0xD0, 0x10}, 0x00, 0, 4, 0x0212},        // BNE taken
      {{0xD0, 0x10}, 0x02, 0, 2, 0x0202},        // BNE not taken (Z set)
      {{0x2F, 0xFE}, 0x00, 0, 4, 0x0200},        // BRA always 4
      {{0x03, 0x00, 0x05}, 0x00, 0x01, 7, 0x0208},  // BBS $00.0 taken
      {{0x03, 0x00, 0x05}, 0x00, 0x00, 5, 0x0203},  // BBS not taken
      {{0xFE, 0x02}, 0x00, 0, 6, 0x0204},        // DBNZ Y taken (Y 0 -> FF)
      {{0x6E, 0x00, 0x02}, 0x00, 0x01, 5, 0x0203},  // DBNZ dp reaching 0
  };
  for (const Case &c : cases) {
    Fixture f;
    f.load(c.prog);
    spc_set_psw(f.s(), c.psw);
    f.apu->ram[0] = c.dp0;
    EXPECT_EQ(spc_step(f.s()), c.cycles) << "opcode " << (int)c.prog[0];
    EXPECT_EQ(f.s()->pc, c.pc) << "opcode " << (int)c.prog[0];
  }
}

TEST(Spc, DivRules) {
  struct Case {
    uint8_t a, x, y, psw;
    uint8_t qa, qy, qpsw;
  } cases[] = {
      {0x34, 0x00, 0x00, 0x00, 0xFF, 0x34, 0xC8},   // by 0: A=$FF, Y=old A; N, V, H
      {0x10, 0x04, 0x00, 0x00, 0x04, 0x00, 0x00},   // 16 / 4: no flags (4 > 0, so no H)
      {0x07, 0x03, 0x01, 0x00, 0x57, 0x02, 0x00},   // 263 / 3 = 87 r 2
      // Quotients of 256 or more (Y >= 2X) give the console's result, as
      // the public per-instruction vectors record it.
      {174, 82, 209, 96, 188, 118, 224},
      {112, 2, 173, 132, 85, 198, 76},
      {28, 17, 98, 149, 187, 177, 221},
  };
  for (const Case &c : cases) {
    Fixture f;
    f.load({0x9E});
    f.s()->a = c.a;
    f.s()->x = c.x;
    f.s()->y = c.y;
    spc_set_psw(f.s(), c.psw);
    EXPECT_EQ(spc_step(f.s()), 12u);
    EXPECT_EQ(f.s()->a, c.qa) << (int)c.a << "," << (int)c.x << "," << (int)c.y;
    EXPECT_EQ(f.s()->y, c.qy) << (int)c.a << "," << (int)c.x << "," << (int)c.y;
    EXPECT_EQ(spc_get_psw(f.s()), c.qpsw);
  }
}

TEST(Spc, StoreReadsTargetFirst) {
  // MOV $FD,A: the discarded read clears timer 0's output; the write only
  // reaches RAM.
  Fixture f;
  f.load({0xC4, 0xFD, 0xAF});
  f.apu->timers[0].output = 5;
  f.s()->a = 0x77;
  spc_step(f.s());
  EXPECT_EQ(f.apu->timers[0].output, 0);
  EXPECT_EQ(f.apu->ram[0xFD], 0x77);
  // MOV (X)+,A does not read its target.
  f.apu->timers[0].output = 5;
  f.s()->x = 0xFD;
  spc_step(f.s());
  EXPECT_EQ(f.apu->timers[0].output, 5);
  EXPECT_EQ(f.s()->x, 0xFE);
}

TEST(Spc, SleepHaltsForGood) {
  Fixture f;
  f.load({0xEF, 0x00});
  EXPECT_EQ(spc_step(f.s()), 3u);
  EXPECT_EQ(f.s()->pc, 0x201);
  EXPECT_EQ(f.s()->stopped, 1);
  for (int k = 0; k < 5; k++) {
    EXPECT_EQ(spc_step(f.s()), 1u);
    EXPECT_EQ(f.s()->pc, 0x201);
  }
  f.load({0xFF});
  EXPECT_EQ(spc_step(f.s()), 3u);
  EXPECT_EQ(spc_step(f.s()), 1u);
}

TEST(Spc, SaveBlockRoundTrip) {
  Fixture f;
  f.load({0xEF});
  f.s()->a = 1;
  f.s()->x = 2;
  f.s()->y = 3;
  f.s()->sp = 4;
  spc_set_psw(f.s(), 0xA5);
  spc_step(f.s());  // stopped, PC $0201
  uint8_t buf[32] = {};
  StateStream w = state_stream_mem_writer(buf, sizeof buf);
  spc_serialize(f.s(), &w);
  ASSERT_EQ(w.position, 15u);
  const uint8_t want[15] = {1, 2, 3, 4, 0x01, 0x02, 1, 0, 0, 1, 1, 0, 1, 0, 1};
  EXPECT_EQ(0, std::memcmp(buf, want, 15));

  Fixture g;
  g.load({0x00});
  StateStream r = state_stream_mem_reader(buf, 15);
  spc_serialize(g.s(), &r);
  EXPECT_EQ(g.s()->stopped, 1);
  EXPECT_EQ(g.s()->pc, 0x201);
  EXPECT_EQ(spc_get_psw(g.s()), 0xA5);
  EXPECT_EQ(spc_step(g.s()), 1u);
  EXPECT_EQ(g.s()->pc, 0x201);
}

TEST(Spc, CallsPushHighByteFirstAndTcallVectors) {
  Fixture f;
  f.load({0x3F, 0x00, 0x03});  // CALL $0300
  f.s()->sp = 0xEF;
  spc_step(f.s());
  EXPECT_EQ(f.s()->pc, 0x300);
  EXPECT_EQ(f.apu->ram[0x1EF], 0x02);  // high byte of $0203 first
  EXPECT_EQ(f.apu->ram[0x1EE], 0x03);
  // TCALL 1 jumps through $FFDC.
  f.load({0x11});
  f.apu->ram[0xFFDC] = 0x34;
  f.apu->ram[0xFFDD] = 0x12;
  EXPECT_EQ(spc_step(f.s()), 8u);
  EXPECT_EQ(f.s()->pc, 0x1234);
}

}  // namespace
