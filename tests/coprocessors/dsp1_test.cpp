// DSP-1: the clock with its carried remainder, the ALU and its flags, the
// four instruction formats with their tables, the DR/SR ports and the save
// block, on a chip driven directly.
#include <cstring>
#include <string>
#include <vector>

#include "coprocessors/dsp1.h"
#include "coprocessors/dsp1_asm.h"
#include "base/state_stream.h"
#include "support/test_support.h"

using namespace dsp1asm;

namespace {

struct Chip {
  Dsp1 *d = dsp1_create();
  ~Chip() { dsp1_destroy(d); }
  // Installs a program (and data words) as firmware, little-endian.
  void load(const std::vector<uint32_t> &program, const std::vector<uint16_t> &data = {}) {
    std::vector<uint8_t> img = image(program, data, false);
    dsp1_convert_firmware(d, img.data());
  }
  // Runs one instruction word placed at PC.
  void exec(uint32_t w) {
    d->program_rom[d->pc] = w;
    dsp1_step(d);
  }
};

TEST(Dsp1Clock, RemainderIsCarriedBetweenCalls) {
  Chip c;
  c.load({jp(0x100, 0)});
  dsp1_run_until(c.d, 8);
  EXPECT_EQ(c.d->instruction_count, 2u) << "8 master cycles owe two instructions";
  EXPECT_EQ(c.d->clock_remainder, 17845456u);
  EXPECT_EQ(c.d->pending_cycles, 0);
  dsp1_run_until(c.d, 9);
  EXPECT_EQ(c.d->instruction_count, 3u) << "one more cycle brings the remainder to 25,445,456";
  EXPECT_EQ(c.d->clock_remainder, 3968184u);
  // One guest second is 7,600,000 instructions.
  Chip s;
  s.load({jp(0x100, 0)});
  dsp1_run_until(s.d, 21477272);
  EXPECT_EQ(s.d->instruction_count, 7600000u);
  EXPECT_EQ(s.d->clock_remainder, 0u);
}

TEST(Dsp1Clock, TargetAtOrBelowTheStampRunsNothingAndKeepsTheStamp) {
  Chip c;
  c.load({jp(0x100, 0)});
  dsp1_run_until(c.d, 1000);
  const uint64_t n = c.d->instruction_count;
  const uint32_t rem = c.d->clock_remainder;
  dsp1_run_until(c.d, 1000);
  dsp1_run_until(c.d, 400);
  EXPECT_EQ(c.d->instruction_count, n);
  EXPECT_EQ(c.d->clock_stamp, 1000u) << "an earlier target never winds the clock back";
  EXPECT_EQ(c.d->clock_remainder, rem);
  dsp1_run_until(c.d, 1000);
  EXPECT_EQ(c.d->instruction_count, n) << "the span up to 1000 is not granted twice";
  dsp1_run_until(c.d, 1008);
  EXPECT_GT(c.d->instruction_count, n) << "counting resumes from the stamp";
}

TEST(Dsp1Clock, ResetAndStateLoadRebaseToTheMasterClock) {
  uint64_t master = 0;
  Chip c;
  c.d->clock_source = &master;
  c.load({jp(0x100, 0)});
  master = 21477272ull * 600;  // ten minutes of play
  dsp1_reset(c.d);
  EXPECT_EQ(c.d->clock_stamp, master);
  dsp1_run_until(c.d, master + 8);
  EXPECT_EQ(c.d->instruction_count, 2u) << "no time before the reset is run";
  uint8_t buf[kDsp1StateSize];
  StateStream w = state_stream_mem_writer(buf, sizeof buf);
  dsp1_serialize(c.d, &w);
  master += 21477272ull * 60;
  StateStream r = state_stream_mem_reader(buf, sizeof buf);
  dsp1_serialize(c.d, &r);
  EXPECT_EQ(c.d->clock_stamp, master);
}

TEST(Dsp1Clock, WithoutFirmwareNothingRunsAndTheMessageComesOnce) {
  Chip c;
  testing::internal::CaptureStderr();
  dsp1_run_until(c.d, 1000);
  dsp1_run_until(c.d, 5000);
  std::string log = testing::internal::GetCapturedStderr();
  const std::string msg =
      "[dsp1] firmware missing; DSP-1 will not execute. Set QUILLMOOR_DSP1_ROM or place dsp1b.rom/dsp1.rom "
      "nearby.\n";
  EXPECT_EQ(log, msg);
  EXPECT_EQ(c.d->instruction_count, 0u);
  EXPECT_EQ(c.d->pending_cycles, 0) << "owed cycles are discarded";
  EXPECT_EQ(c.d->firmware_missing_count, 2u);
  EXPECT_EQ(dsp1_read(c.d, 1), 0) << "SR still answers";
}

// ---- ALU ----

struct AluCase {
  const char *name;
  unsigned alu;
  uint16_t q, p;
  uint8_t carry_other;  // C of the other accumulator
  Dsp1AluFlags before;
  uint16_t r;
  Dsp1AluFlags after;  // ov0, ov1, z, c, s0, s1
};

TEST(Dsp1Alu, ResultsAndFlags) {
  const AluCase cases[] = {
      {"OR", 1, 0x1200, 0x0034, 0, {1, 1, 0, 1, 0, 0}, 0x1234, {0, 0, 0, 0, 0, 0}},
      {"AND", 2, 0xFF00, 0x0FF0, 0, {}, 0x0F00, {0, 0, 0, 0, 0, 0}},
      {"XOR to zero", 3, 0xABCD, 0xABCD, 0, {}, 0x0000, {0, 0, 1, 0, 0, 0}},
      {"SUB borrow", 4, 0x0000, 0x0001, 0, {}, 0xFFFF, {0, 0, 0, 1, 1, 1}},
      {"SUB overflow", 4, 0x8000, 0x0001, 0, {}, 0x7FFF, {1, 1, 0, 0, 0, 0}},
      {"ADD overflow", 5, 0x7FFF, 0x0001, 0, {}, 0x8000, {1, 1, 0, 0, 1, 1}},
      {"ADD carry", 5, 0xFFFF, 0x0001, 0, {}, 0x0000, {0, 0, 1, 1, 0, 0}},
      {"ADD second overflow cancels", 5, 0x8000, 0x8000, 0, {1, 1, 0, 0, 1, 1}, 0x0000, {1, 0, 1, 1, 0, 1}},
      {"SBB with carry", 6, 0x0005, 0x0002, 1, {}, 0x0002, {0, 0, 0, 0, 0, 0}},
      {"ADC with carry", 7, 0x0001, 0x0001, 1, {}, 0x0003, {0, 0, 0, 0, 0, 0}},
      {"ADC without carry", 7, 0x0001, 0x0001, 0, {}, 0x0002, {0, 0, 0, 0, 0, 0}},
      {"DEC", 8, 0x0000, 0x5555, 0, {}, 0xFFFF, {0, 0, 0, 1, 1, 1}},
      {"INC", 9, 0xFFFF, 0x5555, 0, {}, 0x0000, {0, 0, 1, 1, 0, 0}},
      {"NOT", 10, 0x00FF, 0, 0, {}, 0xFF00, {0, 0, 0, 0, 1, 1}},
      {"SHR1 keeps bit 15", 11, 0x8001, 0, 0, {1, 0, 0, 0, 0, 0}, 0xC000, {0, 0, 0, 1, 1, 1}},
      {"SHL1 feeds the other carry", 12, 0x8001, 0, 1, {}, 0x0003, {0, 0, 0, 1, 0, 0}},
      {"SHL1 without it", 12, 0x4001, 0, 0, {}, 0x8002, {0, 0, 0, 0, 1, 1}},
      {"SHL2", 13, 0x0001, 0, 0, {}, 0x0007, {0, 0, 0, 0, 0, 0}},
      {"SHL4", 14, 0x0001, 0, 0, {}, 0x001F, {0, 0, 0, 0, 0, 0}},
      {"XCHG", 15, 0x1234, 0, 0, {}, 0x3412, {0, 0, 0, 0, 0, 0}},
      {"S1 held while OV1 is set", 1, 0x0000, 0x8000, 0, {0, 1, 0, 0, 0, 0}, 0x8000, {0, 0, 0, 0, 1, 0}},
  };
  for (const AluCase &t : cases) {
    for (unsigned acc = 0; acc < 2; acc++) {
      SCOPED_TRACE(std::string(t.name) + (acc ? " on B" : " on A"));
      Chip c;
      (acc ? c.d->b : c.d->a) = t.q;
      (acc ? c.d->flag_b : c.d->flag_a) = t.before;
      (acc ? c.d->flag_a : c.d->flag_b).c = t.carry_other;
      c.d->tr = t.p;
      c.exec(op(3, 0, t.alu, 1, acc));  // P = the bus value (TR)
      EXPECT_EQ(acc ? c.d->b : c.d->a, t.r);
      const Dsp1AluFlags &f = acc ? c.d->flag_b : c.d->flag_a;
      EXPECT_EQ(f.ov0, t.after.ov0);
      EXPECT_EQ(f.ov1, t.after.ov1);
      EXPECT_EQ(f.z, t.after.z);
      EXPECT_EQ(f.c, t.after.c);
      EXPECT_EQ(f.s0, t.after.s0);
      EXPECT_EQ(f.s1, t.after.s1);
      EXPECT_EQ((acc ? c.d->flag_a : c.d->flag_b).c, t.carry_other) << "the other accumulator is untouched";
    }
  }
}

TEST(Dsp1Alu, PSelectAndProducts) {
  Chip c;
  c.d->dp = 0x12;
  c.d->data_ram[0x12] = 0x0100;
  c.exec(op(0, 0, 5, 0));  // A += data RAM[DP]
  EXPECT_EQ(c.d->a, 0x0100);
  c.exec(ld(0x4000, 10));  // K = 0.5
  c.exec(ld(0xA000, 13));  // L = -0.75
  EXPECT_EQ((uint16_t)c.d->m, 0xD000) << "K x L >> 15 after every instruction";
  EXPECT_EQ((uint16_t)c.d->n, 0x0000);
  c.exec(op(0, 0, 5, 2));  // A += M
  EXPECT_EQ(c.d->a, 0xD100);
  c.exec(ld(0x0003, 10));
  c.exec(ld(0x4001, 13));
  EXPECT_EQ((uint16_t)c.d->m, 0x0001);
  EXPECT_EQ((uint16_t)c.d->n, 0x8006) << "the low half shifted left once";
  c.d->b = 0;
  c.exec(op(0, 0, 5, 3, 1));  // B += N
  EXPECT_EQ(c.d->b, 0x8006);
}

// ---- sources, destinations and the OP side effects ----

TEST(Dsp1Op, SourcesReachTheBus) {
  Chip c;
  c.d->data_rom[0x155] = 0xBEEF;
  c.d->rp = 0x155;
  c.exec(op(6, 3));  // TR = data ROM[RP]
  EXPECT_EQ(c.d->tr, 0xBEEF);
  c.d->flag_a.s1 = 1;
  c.exec(op(7, 3));
  EXPECT_EQ(c.d->tr, 0x7FFF) << "$8000 minus S1 of A";
  c.d->dr = 0x1234;
  c.exec(op(9, 3));
  EXPECT_EQ(c.d->flags.rqm, 0) << "source 9 leaves RQM";
  c.exec(op(8, 2));
  EXPECT_EQ(c.d->b, 0x1234);
  EXPECT_EQ(c.d->flags.rqm, 1) << "source 8 requests the next transfer";
  c.d->si = 0x5A5A;
  c.exec(op(11, 14));
  EXPECT_EQ(c.d->trb, 0x5A5A);
  c.exec(op(0, 1));
  EXPECT_EQ(c.d->a, 0x5A5A) << "TRB to A";
}

TEST(Dsp1Op, DestinationsWithTheirSideEffects) {
  Chip c;
  c.d->data_rom[0x010] = 0x1111;
  c.d->rp = 0x010;
  c.exec(ld(0x2222, 11));  // K = value, L = data ROM[RP]
  EXPECT_EQ((uint16_t)c.d->k, 0x2222);
  EXPECT_EQ((uint16_t)c.d->l, 0x1111);
  c.d->dp = 0x05;
  c.d->data_ram[0x45] = 0x3333;
  c.exec(ld(0x4444, 12));  // L = value, K = data RAM[DP | $40]
  EXPECT_EQ((uint16_t)c.d->l, 0x4444);
  EXPECT_EQ((uint16_t)c.d->k, 0x3333);
  c.exec(ld(0x1FF, 4));
  EXPECT_EQ(c.d->dp, 0xFF) << "DP keeps 8 bits";
  c.exec(ld(0xFFFF, 5));
  EXPECT_EQ(c.d->rp, 0x3FF) << "RP keeps 10 bits";
  c.exec(ld(0x7777, 15));
  EXPECT_EQ(c.d->data_ram[0xFF], 0x7777);
  c.exec(ld(0x8888, 8));
  EXPECT_EQ(c.d->so, 0x8888);
  c.exec(ld(0x9999, 6));
  EXPECT_EQ(c.d->dr, 0x9999);
  EXPECT_EQ(c.d->flags.rqm, 1);
}

TEST(Dsp1Op, StatusRegisterWriteKeepsRqmAndDrs) {
  Chip c;
  c.exec(ld(0xFFFF, 7));
  EXPECT_EQ(dsp1_status_register(&c.d->flags), 0x6F83) << "everything but DRS and RQM from the value";
  EXPECT_EQ(c.d->flags.rqm, 0);
  // DRS keeps the register as composed: hidden (0) while DRC was set.
  c.d->flags = {};
  c.d->flags.drc = 1;
  c.d->flags.drs = 1;
  c.exec(ld(0x0000, 7));
  EXPECT_EQ(c.d->flags.drs, 0);
  EXPECT_EQ(c.d->flags.drc, 0);
  c.d->flags = {};
  c.d->flags.rqm = 1;
  c.d->flags.drs = 1;
  c.exec(ld(0x0000, 7));
  EXPECT_EQ(c.d->flags.rqm, 1);
  EXPECT_EQ(c.d->flags.drs, 1);
  c.exec(op(10, 1));
  EXPECT_EQ(c.d->a, 0x9000) << "SR as a source";
}

TEST(Dsp1Op, DpAndRpActions) {
  Chip c;
  c.d->dp = 0x3F;
  c.exec(op(0, 0, 0, 0, 0, 1, 1));  // low nibble + 1 (wraps in the nibble), high XOR 1
  EXPECT_EQ(c.d->dp, 0x20);
  c.exec(op(0, 0, 0, 0, 0, 2, 0));
  EXPECT_EQ(c.d->dp, 0x2F);
  c.exec(op(0, 0, 0, 0, 0, 3, 0xF));
  EXPECT_EQ(c.d->dp, 0xD0);
  // With DP as the destination the action is left out.
  c.d->trb = 0x0042;
  c.exec(op(0, 4, 0, 0, 0, 1, 0xF));
  EXPECT_EQ(c.d->dp, 0x42);
  c.d->rp = 0;
  c.exec(op(0, 0, 0, 0, 0, 0, 0, 1));
  EXPECT_EQ(c.d->rp, 0x3FF) << "RP decrement wraps";
  // With RP as the destination the decrement bit is ignored.
  c.d->trb = 0x0100;
  c.exec(op(0, 5, 0, 0, 0, 0, 0, 1));
  EXPECT_EQ(c.d->rp, 0x100);
  // A destination A overwrites the ALU result.
  c.d->a = 1;
  c.d->trb = 0x0050;
  c.exec(op(0, 1, 9));
  EXPECT_EQ(c.d->a, 0x0050);
}

// ---- JP, RT and the stack ----

TEST(Dsp1Jump, ConditionTable) {
  struct Cond {
    unsigned code;
    void (*set)(Dsp1 *);
  };
  const Cond conds[] = {
      {0x080, [](Dsp1 *d) { d->flag_a.c = 1; }},   {0x084, [](Dsp1 *d) { d->flag_b.c = 1; }},
      {0x088, [](Dsp1 *d) { d->flag_a.z = 1; }},   {0x08C, [](Dsp1 *d) { d->flag_b.z = 1; }},
      {0x090, [](Dsp1 *d) { d->flag_a.ov0 = 1; }}, {0x094, [](Dsp1 *d) { d->flag_b.ov0 = 1; }},
      {0x098, [](Dsp1 *d) { d->flag_a.ov1 = 1; }}, {0x09C, [](Dsp1 *d) { d->flag_b.ov1 = 1; }},
      {0x0A0, [](Dsp1 *d) { d->flag_a.s0 = 1; }},  {0x0A4, [](Dsp1 *d) { d->flag_b.s0 = 1; }},
      {0x0A8, [](Dsp1 *d) { d->flag_a.s1 = 1; }},  {0x0AC, [](Dsp1 *d) { d->flag_b.s1 = 1; }},
      {0x0B4, [](Dsp1 *d) { d->flags.siack = 1; }}, {0x0B8, [](Dsp1 *d) { d->flags.soack = 1; }},
      {0x0BC, [](Dsp1 *d) { d->flags.rqm = 1; }},
  };
  for (const Cond &k : conds) {
    for (int set = 0; set < 2; set++) {
      for (int want = 0; want < 2; want++) {
        SCOPED_TRACE(testing::Message() << "code " << std::hex << k.code + 2 * want << " flag " << set);
        Chip c;
        if (set) k.set(c.d);
        c.d->pc = 0x100;
        c.exec(jp(k.code + 2 * want, 0x555));
        EXPECT_EQ(c.d->pc, set == want ? 0x555 : 0x101);
      }
    }
  }
  // The DP nibble tests, "always", the jump through SO, and an unknown code.
  struct Plain {
    unsigned code;
    uint16_t dp;
    bool taken;
  };
  const Plain plain[] = {{0x0B0, 0x30, true},  {0x0B0, 0x31, false}, {0x0B1, 0x31, true}, {0x0B2, 0x4F, true},
                         {0x0B2, 0x4E, false}, {0x0B3, 0x4E, true},  {0x100, 0, true},    {0x101, 0, true},
                         {0x0C0, 0, false},    {0x1FF, 0, false}};
  for (const Plain &p : plain) {
    SCOPED_TRACE(testing::Message() << "code " << std::hex << p.code);
    Chip c;
    c.d->dp = p.dp;
    c.d->pc = 0x100;
    c.exec(jp(p.code, 0x555));
    EXPECT_EQ(c.d->pc, p.taken ? 0x555 : 0x101);
  }
  Chip c;
  c.d->so = 0xF123;
  c.exec(jp(0x000, 0x555));
  EXPECT_EQ(c.d->pc, 0x123) << "code 0 jumps to SO";
}

TEST(Dsp1Jump, CallAtTheTopOfTheStackWrapsAndReturnPops) {
  Chip c;
  c.d->sp = 15;
  c.d->pc = 0x200;
  c.exec(jp(0x140, 0x300));
  EXPECT_EQ(c.d->stack[15], 0x201);
  EXPECT_EQ(c.d->sp, 0);
  EXPECT_EQ(c.d->pc, 0x300);
  // RT: the OP runs, then the pop (SP wraps back to 15).
  c.d->trb = 0x0777;
  c.exec(op(0, 1, 0, 0, 0, 0, 0, 0, true));
  EXPECT_EQ(c.d->a, 0x0777);
  EXPECT_EQ(c.d->sp, 15);
  EXPECT_EQ(c.d->pc, 0x201);
  c.d->pc = 0x7FF;
  c.exec(ld(0, 0));
  EXPECT_EQ(c.d->pc, 0) << "PC wraps at 11 bits";
}

// ---- the ports ----

TEST(Dsp1Ports, StatusAndSixteenBitTransfers) {
  Chip c;
  dsp1_reset(c.d);
  EXPECT_EQ(dsp1_read(c.d, 1), 0x00) << "SR after reset";
  c.d->flags.drs = 1;
  c.d->flags.drc = 1;
  EXPECT_EQ(dsp1_read(c.d, 1) & 0x10, 0) << "DRS reads 0 while DRC is set";
  c.d->flags.drc = 0;
  EXPECT_EQ(dsp1_read(c.d, 1), 0x10);
  // 16-bit read: low byte (DRS set, RQM kept), then high byte.
  c.d->flags = {};
  c.d->flags.rqm = 1;
  c.d->dr = 0xA55A;
  EXPECT_EQ(dsp1_read(c.d, 0), 0x5A);
  EXPECT_EQ(c.d->flags.drs, 1);
  EXPECT_EQ(c.d->flags.rqm, 1);
  EXPECT_EQ(dsp1_read(c.d, 0), 0xA5);
  EXPECT_EQ(c.d->flags.drs, 0);
  EXPECT_EQ(c.d->flags.rqm, 0);
  // 16-bit write, low byte first; a write never checks RQM.
  dsp1_write(c.d, 0, 0x34);
  EXPECT_EQ(c.d->flags.drs, 1);
  dsp1_write(c.d, 0, 0x12);
  EXPECT_EQ(c.d->dr, 0x1234);
  EXPECT_EQ(c.d->flags.drs, 0);
  // 8-bit mode.
  c.d->flags.drc = 1;
  c.d->flags.rqm = 1;
  dsp1_write(c.d, 0, 0x77);
  EXPECT_EQ(c.d->dr, 0x1277);
  EXPECT_EQ(c.d->flags.rqm, 0);
  c.d->flags.rqm = 1;
  EXPECT_EQ(dsp1_read(c.d, 0), 0x77);
  EXPECT_EQ(c.d->flags.rqm, 0);
  // SR is read-only from the host.
  dsp1_write(c.d, 1, 0xFF);
  EXPECT_EQ(c.d->dr, 0x1277);
  EXPECT_EQ(dsp1_read(c.d, 1), 0x04);
}

TEST(Dsp1Ports, MissingChipAnswersZero) {
  EXPECT_EQ(dsp1_read(nullptr, 0), 0);
  dsp1_write(nullptr, 0, 1);
  dsp1_run_until(nullptr, 100);
  dsp1_reset(nullptr);
  EXPECT_EQ(dsp1_load_firmware(nullptr, nullptr, nullptr), 0);
}

// ---- save block ----

TEST(Dsp1State, BlockRoundTripsAtItsExactSize) {
  Chip c;
  c.load(port_program(), port_data());
  dsp1_run_until(c.d, 5000);
  for (int i = 0; i < 256; i++) c.d->data_ram[i] = (uint16_t)(i * 257);
  c.d->stack[3] = 0x123;
  c.d->sp = 4;
  c.d->k = -5;
  c.d->flags.usf1 = 1;
  c.d->flag_b.s1 = 1;
  c.d->pending_cycles = -3;
  StateStream m = state_stream_mem_writer(nullptr, 0);
  dsp1_serialize(c.d, &m);
  EXPECT_EQ(m.position, kDsp1StateSize);
  std::vector<uint8_t> a(kDsp1StateSize), b(kDsp1StateSize);
  StateStream w = state_stream_mem_writer(a.data(), a.size());
  dsp1_serialize(c.d, &w);
  ASSERT_FALSE(w.failed);
  EXPECT_EQ(a[0x41], 0x20) << "data RAM first";
  EXPECT_EQ(a[512 + 6], 0x23) << "the call stack at 512";
  EXPECT_EQ(a[544 + 6], 4) << "SP among the registers at 544";
  EXPECT_EQ(a[574 + 9], 1) << "USF1 among the status flags at 574";
  EXPECT_EQ(a[594 + 5], 1) << "S1 of B at 599";
  EXPECT_EQ((int8_t)a[600], -3) << "pending cycles at 600";
  for (size_t i = 612; i < kDsp1StateSize; i++) EXPECT_EQ(a[i], 0) << "high-level state at " << i;
  Chip d;
  d.load({jp(0x100, 0)});
  StateStream r = state_stream_mem_reader(a.data(), a.size());
  dsp1_serialize(d.d, &r);
  EXPECT_EQ(r.position, kDsp1StateSize);
  EXPECT_EQ(d.d->program_rom[0], jp(0x100, 0)) << "a load keeps the running chip's firmware";
  StateStream w2 = state_stream_mem_writer(b.data(), b.size());
  dsp1_serialize(d.d, &w2);
  EXPECT_EQ(a, b);
  // A foreign block with out-of-range registers is held in range.
  std::vector<uint8_t> bad(kDsp1StateSize, 0xFF);
  StateStream r2 = state_stream_mem_reader(bad.data(), bad.size());
  dsp1_serialize(d.d, &r2);
  EXPECT_EQ(d.d->pc, 0x7FF);
  EXPECT_EQ(d.d->dp, 0xFF);
  EXPECT_EQ(d.d->rp, 0x3FF);
  EXPECT_EQ(d.d->sp, 15);
  EXPECT_LT(d.d->clock_remainder, kDsp1MasterClock);
  dsp1_run_until(d.d, d.d->clock_stamp + 1000);
}

}  // namespace
