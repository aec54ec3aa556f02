// Interpreter core: reset, step, interrupts, WAI/STP, save block, address
// forming and wraps, stack rules in both modes, decimal arithmetic, cycle
// additions and the order of bus accesses.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/interp_cpu.h"
#include "base/state_stream.h"

namespace {

struct Event {
  char kind;  // 'r' read8, 'w' write8, 'R' read16, 'W' write16
  uint32_t address;
  uint32_t address_hi;
  uint16_t value;
  bool rmw;
  bool operator==(const Event &o) const {
    return kind == o.kind && address == o.address && value == o.value &&
           (kind == 'r' || kind == 'w' || address_hi == o.address_hi) && rmw == o.rmw;
  }
};

std::string describe(const std::vector<Event> &log) {
  std::string out;
  char buf[64];
  for (auto &e : log) {
    if (e.kind == 'r' || e.kind == 'w')
      std::snprintf(buf, sizeof buf, "%c %06X=%02X; ", e.kind, e.address, e.value);
    else
      std::snprintf(buf, sizeof buf, "%c %06X/%06X=%04X%s; ", e.kind, e.address, e.address_hi,
                    e.value, e.rmw ? " rmw" : "");
    out += buf;
  }
  return out;
}

struct Bus {
  std::vector<uint8_t> mem = std::vector<uint8_t>(1u << 24, 0);
  std::vector<Event> log;
  bool serve16 = false;  // the 16-bit callbacks accept the access
  int read16_offers = 0;

  static uint8_t read8(void *ctx, uint32_t a) {
    auto *b = (Bus *)ctx;
    uint8_t v = b->mem[a];
    b->log.push_back({'r', a, 0, v, false});
    return v;
  }
  static void write8(void *ctx, uint32_t a, uint8_t v) {
    auto *b = (Bus *)ctx;
    b->mem[a] = v;
    b->log.push_back({'w', a, 0, v, false});
  }
  static bool read16(void *ctx, uint32_t lo, uint32_t hi, uint16_t *v) {
    auto *b = (Bus *)ctx;
    b->read16_offers++;
    if (!b->serve16) return false;
    *v = (uint16_t)(b->mem[lo] | (b->mem[hi] << 8));
    b->log.push_back({'R', lo, hi, *v, false});
    return true;
  }
  static bool write16(void *ctx, uint32_t lo, uint32_t hi, uint16_t v, bool rmw) {
    auto *b = (Bus *)ctx;
    if (!b->serve16) return false;
    b->mem[lo] = (uint8_t)v;
    b->mem[hi] = (uint8_t)(v >> 8);
    b->log.push_back({'W', lo, hi, v, rmw});
    return true;
  }
};

class InterpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bus = std::make_unique<Bus>();
    cpu = interp_create(bus.get(), Bus::read8, Bus::write8);
    ASSERT_NE(cpu, nullptr);
    cpu->brk_report = 0;
  }
  void TearDown() override { interp_destroy(cpu); }

  void load(uint32_t at, std::initializer_list<uint8_t> bytes) {
    for (uint8_t b : bytes) bus->mem[at++ & 0xFFFFFF] = b;
  }
  void poke16(uint32_t at, uint16_t v) {
    bus->mem[at] = (uint8_t)v;
    bus->mem[(at + 1) & 0xFFFFFF] = (uint8_t)(v >> 8);
  }
  // Native mode with the given widths, code at pb:pc.
  void native(int m, int x, uint8_t pb = 0x00, uint16_t pc = 0x8000) {
    cpu->flag_e = 0;
    cpu->flag_m = (uint8_t)m;
    cpu->flag_x = (uint8_t)x;
    cpu->pb = pb;
    cpu->pc = pc;
    cpu->s = 0x1FF0;
  }
  void emulation(uint16_t pc = 0x8000) {
    cpu->flag_e = 1;
    cpu->flag_m = cpu->flag_x = 1;
    cpu->pb = 0;
    cpu->pc = pc;
    cpu->s = 0x01F0;
  }
  void with16(bool serve) {
    cpu->read16 = Bus::read16;
    cpu->write16 = Bus::write16;
    bus->serve16 = serve;
  }
  int step() {
    bus->log.clear();
    return interp_step(cpu);
  }

  std::unique_ptr<Bus> bus;
  InterpCpu *cpu = nullptr;
};

// ---------------------------------------------------------------- life cycle

TEST_F(InterpTest, CreateThenResetFromVectorWithTwoByteReads) {
  EXPECT_EQ(cpu->flag_e, 0);
  EXPECT_EQ(cpu->pc, 0);
  EXPECT_EQ(cpu->s, 0);
  EXPECT_EQ(cpu->read16, nullptr);
  EXPECT_EQ(cpu->write16, nullptr);
  EXPECT_EQ(cpu->pea_c2ae_clears_y, 0);
  InterpCpu *fresh = interp_create(nullptr, Bus::read8, Bus::write8);
  EXPECT_EQ(fresh->brk_report, 1);
  interp_destroy(fresh);

  poke16(0x00FFFC, 0x8123);
  with16(true);
  cpu->a = cpu->x = cpu->y = cpu->d = 0x1234;
  cpu->pb = cpu->db = 0x7E;
  cpu->flag_c = cpu->flag_z = cpu->flag_v = cpu->flag_n = cpu->flag_d = 1;
  cpu->irq_pending = cpu->nmi_pending = cpu->waiting = cpu->stopped = 1;
  cpu->brk_report = 0;
  bus->log.clear();
  interp_reset(cpu);
  EXPECT_EQ(cpu->pc, 0x8123);
  EXPECT_EQ(cpu->s, 0x0100);
  EXPECT_EQ(cpu->a | cpu->x | cpu->y | cpu->d | cpu->pb | cpu->db, 0);
  EXPECT_EQ(cpu->flag_e + cpu->flag_m + cpu->flag_x + cpu->flag_i, 4);
  EXPECT_EQ(cpu->flag_c + cpu->flag_z + cpu->flag_v + cpu->flag_n + cpu->flag_d, 0);
  EXPECT_EQ(cpu->irq_pending + cpu->nmi_pending + cpu->waiting + cpu->stopped + cpu->cycles, 0);
  EXPECT_EQ(cpu->brk_report, 0);  // kept
  std::vector<Event> want = {{'r', 0xFFFC, 0, 0x23, false}, {'r', 0xFFFD, 0, 0x81, false}};
  EXPECT_EQ(bus->log, want) << describe(bus->log);
  EXPECT_EQ(bus->read16_offers, 0);
}

TEST_F(InterpTest, SaveBlockIsTwentyEightBytesAndRoundTrips) {
  cpu->a = 0x1122; cpu->x = 0x3344; cpu->y = 0x5566; cpu->s = 0x7788; cpu->pc = 0x99AA;
  cpu->d = 0xBBCC; cpu->pb = 0xDD; cpu->db = 0xEE;
  cpu->flag_c = 1; cpu->flag_v = 1; cpu->flag_i = 1; cpu->flag_x = 1; cpu->flag_e = 0;
  cpu->irq_pending = 1; cpu->waiting = 1; cpu->brk_report = 1;
  uint8_t buf[64];
  StateStream w = state_stream_mem_writer(buf, sizeof buf);
  interp_serialize(cpu, &w);
  ASSERT_EQ(w.position, 28u);
  ASSERT_EQ(w.failed, 0);
  const uint8_t head[14] = {0x22, 0x11, 0x44, 0x33, 0x66, 0x55, 0x88, 0x77,
                            0xAA, 0x99, 0xCC, 0xBB, 0xDD, 0xEE};
  EXPECT_EQ(std::memcmp(buf, head, sizeof head), 0);
  // c z v n i d x m e irq nmi wait stop brk
  const uint8_t tail[14] = {1, 0, 1, 0, 1, 0, 1, 0, 0, 1, 0, 1, 0, 1};
  EXPECT_EQ(std::memcmp(buf + 14, tail, sizeof tail), 0);

  InterpCpu *other = interp_create(nullptr, Bus::read8, Bus::write8);
  other->cycles = 9;
  StateStream r = state_stream_mem_reader(buf, 28);
  interp_serialize(other, &r);
  EXPECT_EQ(r.position, 28u);
  EXPECT_EQ(std::memcmp(&other->a, &cpu->a, offsetof(InterpCpu, cycles) - offsetof(InterpCpu, a)),
            0);
  EXPECT_EQ(other->cycles, 9);  // not part of the block

  // A short stream fails and leaves the core untouched.
  InterpCpu before = *other;
  StateStream shortr = state_stream_mem_reader(buf, 10);
  interp_serialize(other, &shortr);
  EXPECT_NE(shortr.failed, 0);
  EXPECT_EQ(other->a, before.a);
  EXPECT_EQ(other->pb, before.pb);
  interp_destroy(other);
}

TEST_F(InterpTest, SetBrkReportAndPeaQuirkAcceptNull) {
  interp_set_brk_report(nullptr, 1);
  interp_set_pea_quirk(nullptr, 1);
  interp_set_brk_report(cpu, 1);
  EXPECT_EQ(cpu->brk_report, 1);
  interp_set_pea_quirk(cpu, 1);
  EXPECT_EQ(cpu->pea_c2ae_clears_y, 1);
}

TEST(InterpClock, NanosecondsMoveForward) {
  uint64_t t0 = clock_ns();
  uint64_t t1 = clock_ns();
  EXPECT_GT(t0, 0u);
  EXPECT_GE(t1, t0);
}

// ---------------------------------------------------------------- interrupts

TEST_F(InterpTest, NativeInterruptEntryPushesFourBytesAndCountsEight) {
  native(0, 1, 0x12, 0x3456);
  cpu->flag_d = 1;
  cpu->flag_c = 1;
  poke16(0xFFEA, 0x9000);
  poke16(0xFFEE, 0xA000);
  uint64_t insns = interp_total_instructions(), cyc = interp_total_cycles();
  cpu->nmi_pending = 1;
  EXPECT_EQ(step(), 8);
  EXPECT_EQ(cpu->cycles, 8);
  EXPECT_EQ(cpu->pc, 0x9000);
  EXPECT_EQ(cpu->pb, 0);
  EXPECT_EQ(cpu->flag_i, 1);
  EXPECT_EQ(cpu->flag_d, 0);
  EXPECT_EQ(cpu->s, 0x1FEC);
  std::vector<Event> want = {{'w', 0x1FF0, 0, 0x12, false}, {'w', 0x1FEF, 0, 0x34, false},
                             {'w', 0x1FEE, 0, 0x56, false}, {'w', 0x1FED, 0, 0x19, false},
                             {'r', 0xFFEA, 0, 0x00, false}, {'r', 0xFFEB, 0, 0x90, false}};
  EXPECT_EQ(bus->log, want) << describe(bus->log);
  EXPECT_EQ(interp_total_instructions(), insns);
  EXPECT_EQ(interp_total_cycles(), cyc);

  // The IRQ vector, read through read16 when offered.
  native(1, 1);
  cpu->flag_i = 0;
  cpu->irq_pending = 1;
  with16(true);
  EXPECT_EQ(step(), 8);
  EXPECT_EQ(cpu->pc, 0xA000);
  EXPECT_EQ(cpu->irq_pending, 0);
  EXPECT_EQ(bus->log.back(), (Event{'R', 0xFFEE, 0xFFEF, 0xA000, false}));
}

TEST_F(InterpTest, EmulationInterruptEntryPushesThreeBytesAndUsesEmulationVectors) {
  emulation(0x3456);
  cpu->flag_c = 1;
  poke16(0xFFFA, 0x9000);
  poke16(0xFFFE, 0xA000);
  cpu->nmi_pending = 1;
  EXPECT_EQ(step(), 7);
  EXPECT_EQ(cpu->pc, 0x9000);
  EXPECT_EQ(cpu->s, 0x01ED);
  // P with bit 5 set and bit 4 (break) clear.
  std::vector<Event> want = {{'w', 0x01F0, 0, 0x34, false}, {'w', 0x01EF, 0, 0x56, false},
                             {'w', 0x01EE, 0, 0x21, false}, {'r', 0xFFFA, 0, 0x00, false},
                             {'r', 0xFFFB, 0, 0x90, false}};
  EXPECT_EQ(bus->log, want) << describe(bus->log);

  emulation(0x1234);
  cpu->s = 0x0101;  // the frame wraps within page $01
  cpu->flag_i = 0;
  cpu->irq_pending = 1;
  EXPECT_EQ(step(), 7);
  EXPECT_EQ(cpu->pc, 0xA000);
  EXPECT_EQ(cpu->s, 0x01FE);
  EXPECT_EQ(bus->log[2].address, 0x01FFu);
}

TEST_F(InterpTest, NmiBeforeIrqAndIrqWaitsForIClear) {
  native(1, 1, 0x00, 0x8000);
  poke16(0xFFEA, 0x9000);
  poke16(0xFFEE, 0xA000);
  load(0x9000, {0x40});  // RTI
  load(0x8000, {0xEA, 0xEA});
  cpu->flag_i = 0;
  cpu->nmi_pending = 1;
  cpu->irq_pending = 1;
  EXPECT_EQ(step(), 8);
  EXPECT_EQ(cpu->pc, 0x9000);
  EXPECT_EQ(cpu->irq_pending, 1);
  EXPECT_EQ(cpu->flag_i, 1);
  EXPECT_EQ(step(), 7);  // RTI restores I = 0
  EXPECT_EQ(cpu->pc, 0x8000);
  EXPECT_EQ(cpu->flag_i, 0);
  EXPECT_EQ(step(), 8);  // now the IRQ
  EXPECT_EQ(cpu->pc, 0xA000);
  EXPECT_EQ(cpu->irq_pending, 0);
}

TEST_F(InterpTest, IrqWithISetStaysPendingAndInstructionsRun) {
  native(1, 1);
  load(0x8000, {0xEA, 0x58, 0xEA});  // NOP, CLI, NOP
  poke16(0xFFEE, 0xA000);
  cpu->flag_i = 1;
  cpu->irq_pending = 1;
  EXPECT_EQ(step(), 2);
  EXPECT_EQ(cpu->pc, 0x8001);
  EXPECT_EQ(step(), 2);  // CLI
  EXPECT_EQ(cpu->irq_pending, 1);
  EXPECT_EQ(step(), 8);
  EXPECT_EQ(cpu->pc, 0xA000);
}

TEST_F(InterpTest, WaiIdlesUntilARequestAndEndsOnMaskedIrq) {
  native(1, 1);
  load(0x8000, {0xCB, 0xE8});  // WAI, INX
  cpu->flag_i = 1;
  EXPECT_EQ(step(), 3);
  EXPECT_EQ(cpu->waiting, 1);
  uint64_t insns = interp_total_instructions();
  EXPECT_EQ(step(), 1);
  EXPECT_TRUE(bus->log.empty());
  EXPECT_EQ(step(), 1);
  EXPECT_EQ(interp_total_instructions(), insns);
  cpu->irq_pending = 1;  // masked: the wait ends and the next instruction runs
  EXPECT_EQ(step(), 2);
  EXPECT_EQ(cpu->waiting, 0);
  EXPECT_EQ(cpu->x, 1);
  EXPECT_EQ(cpu->irq_pending, 1);
  EXPECT_EQ(interp_total_instructions(), insns + 1);
}

TEST_F(InterpTest, StpStopsUntilReset) {
  native(1, 1);
  load(0x8000, {0xDB});
  poke16(0xFFFC, 0x8000);
  EXPECT_EQ(step(), 3);
  EXPECT_EQ(cpu->stopped, 1);
  cpu->nmi_pending = 1;
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(step(), 1);
    EXPECT_TRUE(bus->log.empty());
  }
  EXPECT_EQ(cpu->nmi_pending, 1);
  interp_reset(cpu);
  EXPECT_EQ(cpu->stopped, 0);
  EXPECT_EQ(step(), 3);  // the STP at the reset vector again
}

// BRK and COP frames and their RTI in both modes.
TEST_F(InterpTest, BrkCopRtiFramesInBothModes) {
  poke16(0xFFE6, 0x9000);  // native BRK
  poke16(0xFFE4, 0x9100);  // native COP
  poke16(0xFFFE, 0x9200);  // emulation BRK/IRQ
  poke16(0xFFF4, 0x9300);  // emulation COP
  load(0x9000, {0x40});
  load(0x9100, {0x40});
  load(0x9200, {0x40});
  load(0x9300, {0x40});
  load(0x128000, {0x00, 0x55, 0x02, 0x66});

  // Native: 4 bytes, 8 cycles, RTI 7 restores pb.
  native(0, 1, 0x12, 0x8000);
  cpu->flag_d = 1;
  EXPECT_EQ(step(), 8);
  EXPECT_EQ(cpu->pc, 0x9000);
  EXPECT_EQ(cpu->pb, 0);
  EXPECT_EQ(cpu->s, 0x1FEC);
  EXPECT_EQ(bus->mem[0x1FF0], 0x12);
  EXPECT_EQ(bus->mem[0x1FEF], 0x80);
  EXPECT_EQ(bus->mem[0x1FEE], 0x02);  // past the signature byte
  EXPECT_EQ(bus->mem[0x1FED], 0x18);  // m=0 x=1 d=1
  EXPECT_EQ(cpu->flag_d, 0);
  EXPECT_EQ(step(), 7);
  EXPECT_EQ(cpu->pb, 0x12);
  EXPECT_EQ(cpu->pc, 0x8002);
  EXPECT_EQ(cpu->s, 0x1FF0);
  EXPECT_EQ(cpu->flag_d, 1);
  EXPECT_EQ(step(), 8);  // COP
  EXPECT_EQ(cpu->pc, 0x9100);
  EXPECT_EQ(step(), 7);
  EXPECT_EQ(cpu->pc, 0x8004);
  EXPECT_EQ(cpu->pb, 0x12);

  // Emulation: 3 bytes, BRK 7 with bit 4 set, COP 7 from $FFF4 with bit 4
  // clear, RTI 6 pulling 3 bytes; the stack comes back exactly.
  load(0x8000, {0x00, 0x55, 0x02, 0x66});
  emulation(0x8000);
  cpu->flag_i = 1;
  cpu->flag_d = 0;
  EXPECT_EQ(step(), 7);
  EXPECT_EQ(cpu->pc, 0x9200);
  EXPECT_EQ(cpu->s, 0x01ED);
  EXPECT_EQ(bus->mem[0x01F0], 0x80);
  EXPECT_EQ(bus->mem[0x01EF], 0x02);
  EXPECT_EQ(bus->mem[0x01EE], 0x34);  // bits 5 and 4 set, i clear before entry
  EXPECT_EQ(step(), 6);
  EXPECT_EQ(cpu->pc, 0x8002);
  EXPECT_EQ(cpu->pb, 0);
  EXPECT_EQ(cpu->s, 0x01F0);
  EXPECT_EQ(cpu->flag_e, 1);
  EXPECT_EQ(step(), 7);  // COP
  EXPECT_EQ(cpu->pc, 0x9300);
  EXPECT_EQ(bus->mem[0x01EE] & 0x30, 0x20);
  EXPECT_EQ(step(), 6);
  EXPECT_EQ(cpu->pc, 0x8004);
  EXPECT_EQ(cpu->s, 0x01F0);
}

TEST_F(InterpTest, SharedFrameFunctionMatchesTheCore) {
  uint16_t s = 0x1FF0;
  uint32_t vec = interp_push_interrupt_frame(bus.get(), Bus::write8, &s, false, 0x7E, 0xABCD,
                                             0x30, InterpVector::Irq);
  EXPECT_EQ(vec, 0xFFEEu);
  EXPECT_EQ(s, 0x1FEC);
  EXPECT_EQ(bus->log.size(), 4u);
  EXPECT_EQ(bus->mem[0x1FED], 0x30);
  bus->log.clear();
  s = 0x0100;
  vec = interp_push_interrupt_frame(bus.get(), Bus::write8, &s, true, 0x7E, 0xABCD, 0x34,
                                    InterpVector::Nmi);
  EXPECT_EQ(vec, 0xFFFAu);
  EXPECT_EQ(s, 0x01FD);
  std::vector<Event> want = {{'w', 0x0100, 0, 0xAB, false}, {'w', 0x01FF, 0, 0xCD, false},
                             {'w', 0x01FE, 0, 0x24, false}};
  EXPECT_EQ(bus->log, want) << describe(bus->log);
  EXPECT_EQ(interp_vector_address(InterpVector::Cop, true), 0xFFF4u);
  EXPECT_EQ(interp_vector_address(InterpVector::Brk, true), 0xFFFEu);
  EXPECT_EQ(interp_vector_address(InterpVector::Cop, false), 0xFFE4u);
  EXPECT_EQ(interp_vector_address(InterpVector::Brk, false), 0xFFE6u);
}

// ---------------------------------------------------------------- counters

TEST_F(InterpTest, CountersAndLastOpcodeAddress) {
  native(1, 1, 0x05, 0x1234);
  load(0x051234, {0xA9, 0x01, 0xEA});
  uint64_t insns = interp_total_instructions(), cyc = interp_total_cycles();
  step();
  EXPECT_EQ(interp_last_opcode_address, 0x051234u);
  step();
  EXPECT_EQ(interp_last_opcode_address, 0x051236u);
  EXPECT_EQ(interp_total_instructions(), insns + 2);
  EXPECT_EQ(interp_total_cycles(), cyc + 4);
}

// ---------------------------------------------------------------- addressing and cycles

struct AddrCase {
  const char *name;
  int m, x;
  uint16_t d, xreg, yreg, s;
  uint8_t db;
  uint32_t code_at;  // pb:pc
  std::vector<uint8_t> code;
  uint32_t ptr_at;  // where a pointer goes, 0 for none
  std::vector<uint8_t> ptr;
  uint32_t data_lo, data_hi;  // expected data addresses (hi unused when m is 1)
  int cycles;
};

class AddressingTest : public InterpTest, public ::testing::WithParamInterface<AddrCase> {};

// Each case loads A from the expected address (or stores to it) and checks
// the data landed where the rule says, with the right cycle count.
TEST_P(AddressingTest, LoadsFromTheRightAddress) {
  const AddrCase &k = GetParam();
  native(k.m, k.x, (uint8_t)(k.code_at >> 16), (uint16_t)k.code_at);
  cpu->d = k.d;
  cpu->x = k.xreg;
  cpu->y = k.yreg;
  cpu->s = k.s;
  cpu->db = k.db;
  for (size_t i = 0; i < k.code.size(); ++i)
    bus->mem[(k.code_at & 0xFF0000) | ((k.code_at + i) & 0xFFFF)] = k.code[i];
  // Pointers in bank 0 wrap there, as the core reads them.
  for (size_t i = 0; i < k.ptr.size(); ++i)
    bus->mem[(k.ptr_at & 0xFF0000) | ((k.ptr_at + i) & 0xFFFF)] = k.ptr[i];
  const bool store = k.code[0] == 0x8D || k.code[0] == 0x9D || k.code[0] == 0x99 ||
                     k.code[0] == 0x91;
  cpu->a = 0xBEEF;
  if (!store) {
    bus->mem[k.data_lo] = 0x5A;
    if (!k.m) bus->mem[k.data_hi] = 0xA5;
  }
  EXPECT_EQ(step(), k.cycles) << k.name;
  if (store) {
    EXPECT_EQ(bus->mem[k.data_lo], 0xEF) << k.name;
    if (!k.m) {
      EXPECT_EQ(bus->mem[k.data_hi], 0xBE) << k.name;
    }
  } else {
    EXPECT_EQ(cpu->a & 0xFF, 0x5A) << k.name << " " << describe(bus->log);
    if (!k.m) EXPECT_EQ(cpu->a >> 8, 0xA5) << k.name << " " << describe(bus->log);
    else EXPECT_EQ(cpu->a >> 8, 0xBE) << k.name;
  }
}

const AddrCase kAddrCases[] = {
    // name, m, x, d, X, Y, S, db, code, pointer, data, cycles
    {"imm 8", 1, 1, 0, 0, 0, 0x1FF0, 0, 0x8000, {0xA9, 0x5A}, 0, {}, 0x8001, 0, 2},
    {"imm 16", 0, 1, 0, 0, 0, 0x1FF0, 0, 0x8000, {0xA9, 0x5A, 0xA5}, 0, {}, 0x8001, 0x8002, 3},
    {"imm 16 high byte stays in bank", 0, 1, 0, 0, 0, 0x1FF0, 0, 0x12FFFE, {0xA9}, 0, {},
     0x12FFFF, 0x120000, 3},
    {"dp d=$01FF", 1, 1, 0x01FF, 0, 0, 0x1FF0, 0x7E, 0x8000, {0xA5, 0x01}, 0, {}, 0x000200, 0,
     4},
    {"dp d=$FFFF wraps in bank 0", 1, 1, 0xFFFF, 0, 0, 0x1FF0, 0x7E, 0x8000, {0xA5, 0x01}, 0,
     {}, 0x000000, 0, 4},
    {"dp 16 at $FFFF", 0, 1, 0xFF00, 0, 0, 0x1FF0, 0x7E, 0x8000, {0xA5, 0xFF}, 0, {}, 0x00FFFF,
     0x000000, 4},
    {"dp,X no page wrap in dp", 1, 1, 0x0000, 0x10, 0, 0x1FF0, 0, 0x8000, {0xB5, 0xF8}, 0, {},
     0x000108, 0, 4},
    {"abs", 1, 1, 0, 0, 0, 0x1FF0, 0x7E, 0x8000, {0xAD, 0x34, 0x12}, 0, {}, 0x7E1234, 0, 4},
    {"abs 16 at $7E:FFFF", 0, 1, 0, 0, 0, 0x1FF0, 0x7E, 0x8000, {0xAD, 0xFF, 0xFF}, 0, {},
     0x7EFFFF, 0x7F0000, 5},
    {"abs,X page cross", 1, 1, 0, 1, 0, 0x1FF0, 0, 0x8000, {0xBD, 0xFF, 0x80}, 0, {}, 0x008100,
     0, 5},
    {"abs,X same page", 1, 1, 0, 1, 0, 0x1FF0, 0, 0x8000, {0xBD, 0x00, 0x20}, 0, {}, 0x002001,
     0, 4},
    {"abs,X 16-bit index", 1, 0, 0, 1, 0, 0x1FF0, 0, 0x8000, {0xBD, 0x00, 0x20}, 0, {}, 0x002001,
     0, 5},
    {"abs,Y crosses bank", 1, 0, 0, 0, 0x0002, 0x1FF0, 0x7E, 0x8000, {0xB9, 0xFF, 0xFF}, 0, {},
     0x7F0001, 0, 5},
    {"STA abs,X no cross cycle", 1, 1, 0, 1, 0, 0x1FF0, 0, 0x8000, {0x9D, 0xFF, 0x80}, 0, {},
     0x008100, 0, 5},
    {"STA abs,Y 16 wraps 24 bits", 0, 0, 0, 0, 0x0001, 0x1FF0, 0xFF, 0x8000, {0x99, 0xFF, 0xFF},
     0, {}, 0x000000, 0x000001, 6},
    {"long", 1, 1, 0, 0, 0, 0x1FF0, 0, 0x8000, {0xAF, 0x56, 0x34, 0x12}, 0, {}, 0x123456, 0, 5},
    {"long,X wraps 24 bits", 1, 0, 0, 0x0002, 0, 0x1FF0, 0, 0x8000, {0xBF, 0xFF, 0xFF, 0xFF}, 0,
     {}, 0x000001, 0, 5},
    {"(dp)", 1, 1, 0x0100, 0, 0, 0x1FF0, 0x7E, 0x8000, {0xB2, 0x10}, 0x000110, {0x34, 0x12},
     0x7E1234, 0, 5},
    {"(dp) pointer wraps in bank 0", 1, 1, 0xFF00, 0, 0, 0x1FF0, 0x7E, 0x8000, {0xB2, 0xFF},
     0x00FFFF, {0x34}, 0x7E0034, 0, 5},
    {"(dp,X)", 1, 1, 0, 4, 0, 0x1FF0, 0x7E, 0x8000, {0xA1, 0x10}, 0x000014, {0x00, 0x20},
     0x7E2000, 0, 6},
    {"(dp),Y page cross", 1, 1, 0, 0, 0x10, 0x1FF0, 0x7E, 0x8000, {0xB1, 0x10}, 0x000010,
     {0xF8, 0x20}, 0x7E2108, 0, 6},
    {"(dp),Y same page", 1, 1, 0, 0, 0x01, 0x1FF0, 0x7E, 0x8000, {0xB1, 0x10}, 0x000010,
     {0xF8, 0x20}, 0x7E20F9, 0, 5},
    {"STA (dp),Y no cross cycle", 1, 1, 0, 0, 0x10, 0x1FF0, 0x7E, 0x8000, {0x91, 0x10},
     0x000010, {0xF8, 0x20}, 0x7E2108, 0, 6},
    {"(dp),Y 16 across bank", 0, 1, 0, 0, 0x01, 0x1FF0, 0x7E, 0x8000, {0xB1, 0x10}, 0x000010,
     {0xFE, 0xFF}, 0x7EFFFF, 0x7F0000, 6},
    {"[dp]", 1, 1, 0, 0, 0, 0x1FF0, 0, 0x8000, {0xA7, 0x20}, 0x000020, {0x00, 0x80, 0x7F},
     0x7F8000, 0, 6},
    {"[dp] bank byte wraps in bank 0", 1, 1, 0xFF00, 0, 0, 0x1FF0, 0, 0x8000, {0xA7, 0xFE},
     0x00FFFE, {0x00, 0x80, 0x01}, 0x018000, 0, 6},
    {"[dp],Y", 1, 0, 0, 0, 0x0100, 0x1FF0, 0, 0x8000, {0xB7, 0x20}, 0x000020, {0x80, 0xFF, 0x7E},
     0x7F0080, 0, 6},
    {"sr", 1, 1, 0, 0, 0, 0x1FF0, 0, 0x8000, {0xA3, 0x05}, 0, {}, 0x001FF5, 0, 4},
    {"sr wraps in bank 0", 0, 1, 0, 0, 0, 0xFFF0, 0, 0x8000, {0xA3, 0x0F}, 0, {}, 0x00FFFF,
     0x000000, 5},
    {"(sr),Y", 1, 1, 0, 0, 0x02, 0x1FF0, 0x7E, 0x8000, {0xB3, 0x03}, 0x001FF3, {0xFF, 0xFF},
     0x7F0001, 0, 7},
};

INSTANTIATE_TEST_SUITE_P(Modes, AddressingTest, ::testing::ValuesIn(kAddrCases));

// Every memory opcode reaches its data through the mode its encoding names:
// with one register set-up, the last bus access of each is at the address
// the mode forms.
TEST_F(InterpTest, EveryMemoryOpcodeUsesItsMode) {
  struct ModeAddr {
    uint8_t low;  // opcode offset within an ORA-style group
    uint32_t address;
  };
  const ModeAddr alu_modes[] = {
      {0x01, 0x7E5000}, {0x03, 0x002000}, {0x05, 0x000210}, {0x07, 0x054000},
      {0x09, 0x008001}, {0x0D, 0x7E2010}, {0x0F, 0x032010}, {0x11, 0x7E4008},
      {0x12, 0x7E4000}, {0x13, 0x7E6008}, {0x15, 0x000214}, {0x17, 0x054008},
      {0x19, 0x7E2018}, {0x1D, 0x7E2014}, {0x1F, 0x032014},
  };
  struct OpAddr {
    uint8_t op;
    uint32_t address;
    char kind;
  };
  std::vector<OpAddr> cases;
  for (uint8_t group : {0x00, 0x20, 0x40, 0x60, 0x80, 0xA0, 0xC0, 0xE0})
    for (const ModeAddr &m : alu_modes) {
      if (group == 0x80 && m.low == 0x09) continue;  // $89 is BIT #
      cases.push_back({(uint8_t)(group + m.low), m.address, group == 0x80 ? 'w' : 'r'});
    }
  for (uint8_t group : {0x00, 0x20, 0x40, 0x60, 0xC0, 0xE0}) {
    cases.push_back({(uint8_t)(group + 0x06), 0x000210, 'w'});
    cases.push_back({(uint8_t)(group + 0x0E), 0x7E2010, 'w'});
    cases.push_back({(uint8_t)(group + 0x16), 0x000214, 'w'});
    cases.push_back({(uint8_t)(group + 0x1E), 0x7E2014, 'w'});
  }
  const OpAddr others[] = {
      {0x04, 0x000210, 'w'}, {0x0C, 0x7E2010, 'w'}, {0x14, 0x000210, 'w'}, {0x1C, 0x7E2010, 'w'},
      {0x24, 0x000210, 'r'}, {0x2C, 0x7E2010, 'r'}, {0x34, 0x000214, 'r'}, {0x3C, 0x7E2014, 'r'},
      {0x89, 0x008001, 'r'}, {0x64, 0x000210, 'w'}, {0x74, 0x000214, 'w'}, {0x9C, 0x7E2010, 'w'},
      {0x9E, 0x7E2014, 'w'}, {0xA2, 0x008001, 'r'}, {0xA6, 0x000210, 'r'}, {0xB6, 0x000218, 'r'},
      {0xAE, 0x7E2010, 'r'}, {0xBE, 0x7E2018, 'r'}, {0xA0, 0x008001, 'r'}, {0xA4, 0x000210, 'r'},
      {0xB4, 0x000214, 'r'}, {0xAC, 0x7E2010, 'r'}, {0xBC, 0x7E2014, 'r'}, {0x86, 0x000210, 'w'},
      {0x96, 0x000218, 'w'}, {0x8E, 0x7E2010, 'w'}, {0x84, 0x000210, 'w'}, {0x94, 0x000214, 'w'},
      {0x8C, 0x7E2010, 'w'}, {0xE0, 0x008001, 'r'}, {0xE4, 0x000210, 'r'}, {0xEC, 0x7E2010, 'r'},
      {0xC0, 0x008001, 'r'}, {0xC4, 0x000210, 'r'}, {0xCC, 0x7E2010, 'r'},
  };
  cases.insert(cases.end(), std::begin(others), std::end(others));
  ASSERT_EQ(cases.size(), 119u + 24u + 35u);
  for (const OpAddr &k : cases) {
    native(1, 1);
    cpu->d = 0x0200;
    cpu->x = 0x04;
    cpu->y = 0x08;
    cpu->db = 0x7E;
    load(0x8000, {k.op, 0x10, 0x20, 0x03});
    load(0x000210, {0x00, 0x40, 0x05});
    load(0x000214, {0x00, 0x50});
    load(0x002000, {0x00, 0x60});
    step();
    ASSERT_FALSE(bus->log.empty());
    const Event &last = bus->log.back();
    EXPECT_EQ(last.address, k.address) << "opcode " << std::hex << (int)k.op;
    EXPECT_EQ(last.kind, k.kind) << "opcode " << std::hex << (int)k.op;
  }
}

// ---------------------------------------------------------------- cycle additions

struct CycleCase {
  const char *name;
  int e, m, x;
  uint16_t d;
  std::vector<uint8_t> code;
  uint8_t flag_z;  // for branch cases
  int cycles;
};

class CycleTest : public InterpTest, public ::testing::WithParamInterface<CycleCase> {};

TEST_P(CycleTest, Counts) {
  const CycleCase &k = GetParam();
  if (k.e) emulation(0x80F0);
  else native(k.m, k.x, 0, 0x80F0);
  cpu->d = k.d;
  cpu->flag_z = k.flag_z;
  for (size_t i = 0; i < k.code.size(); ++i) bus->mem[0x80F0 + i] = k.code[i];
  EXPECT_EQ(step(), k.cycles) << k.name;
}

const CycleCase kCycleCases[] = {
    {"ASL dp 8", 0, 1, 1, 0, {0x06, 0x10}, 0, 5},
    {"ASL dp 16 adds 2", 0, 0, 1, 0, {0x06, 0x10}, 0, 7},
    {"INC abs,X 16 no cross add", 0, 0, 1, 0, {0xFE, 0xFF, 0x80}, 0, 9},
    {"TSB dp 16, d unaligned", 0, 0, 1, 0x0001, {0x04, 0x10}, 0, 8},
    {"STZ abs 16", 0, 0, 1, 0, {0x9C, 0x00, 0x20}, 0, 5},
    {"BIT # 16", 0, 0, 1, 0, {0x89, 0x00, 0x00}, 0, 3},
    {"CPX # 16", 0, 1, 0, 0, {0xE0, 0x00, 0x00}, 0, 3},
    {"LDY dp 16 d unaligned", 0, 1, 0, 0x0080, {0xA4, 0x00}, 0, 5},
    {"PHA 16", 0, 0, 1, 0, {0x48}, 0, 4},
    {"PLA 16", 0, 0, 1, 0, {0x68}, 0, 5},
    {"PHX 16", 0, 1, 0, 0, {0xDA}, 0, 4},
    {"PLY 8", 0, 1, 1, 0, {0x7A}, 0, 4},
    {"PHD", 0, 1, 1, 0, {0x0B}, 0, 4},
    {"PEI d unaligned", 0, 1, 1, 0x0001, {0xD4, 0x10}, 0, 7},
    {"BEQ taken to other page", 0, 1, 1, 0, {0xF0, 0x7F}, 1, 3},
    {"BEQ not taken", 0, 1, 1, 0, {0xF0, 0x7F}, 0, 2},
    {"BNE taken across page, emulation", 1, 1, 1, 0, {0xD0, 0x20}, 0, 3},
    {"BRA across page", 0, 1, 1, 0, {0x80, 0x20}, 0, 3},
    {"BRL", 0, 1, 1, 0, {0x82, 0x00, 0x10}, 0, 4},
    {"JSL", 0, 1, 1, 0, {0x22, 0x00, 0x90, 0x00}, 0, 8},
    {"WDM", 0, 1, 1, 0, {0x42, 0x00}, 0, 2},
    {"XBA", 0, 1, 1, 0, {0xEB}, 0, 3},
    {"MVN per byte", 0, 1, 1, 0, {0x54, 0x01, 0x02}, 0, 7},
    {"LDA [dp],Y 16, d unaligned", 0, 0, 1, 0x0010, {0xB7, 0x00}, 0, 8},
};

INSTANTIATE_TEST_SUITE_P(Additions, CycleTest, ::testing::ValuesIn(kCycleCases));

// ---------------------------------------------------------------- bus order

TEST_F(InterpTest, SixteenBitStoreAndReadModifyWriteOrder) {
  native(0, 1);
  load(0x8000, {0x8D, 0x00, 0x20, 0x0E, 0x00, 0x30});  // STA $2000 ; ASL $3000
  cpu->db = 0x7E;
  cpu->a = 0x1234;
  bus->mem[0x7E3000] = 0x01;
  bus->mem[0x7E3001] = 0x80;
  EXPECT_EQ(step(), 5);
  std::vector<Event> st = {{'r', 0x8000, 0, 0x8D, false}, {'r', 0x8001, 0, 0x00, false},
                           {'r', 0x8002, 0, 0x20, false}, {'w', 0x7E2000, 0, 0x34, false},
                           {'w', 0x7E2001, 0, 0x12, false}};
  EXPECT_EQ(bus->log, st) << describe(bus->log);
  EXPECT_EQ(step(), 8);
  std::vector<Event> rmw = {{'r', 0x8003, 0, 0x0E, false}, {'r', 0x8004, 0, 0x00, false},
                            {'r', 0x8005, 0, 0x30, false}, {'r', 0x7E3000, 0, 0x01, false},
                            {'r', 0x7E3001, 0, 0x80, false}, {'w', 0x7E3001, 0, 0x00, false},
                            {'w', 0x7E3000, 0, 0x02, false}};
  EXPECT_EQ(bus->log, rmw) << describe(bus->log);
  EXPECT_EQ(cpu->flag_c, 1);

  // Declining 16-bit callbacks give the same byte order.
  with16(false);
  cpu->pc = 0x8000;
  step();
  EXPECT_EQ(bus->log, st) << describe(bus->log);
  step();
  EXPECT_EQ(bus->log.size(), 7u);
  EXPECT_EQ(bus->log[5].address, 0x7E3001u);

  // Accepting callbacks get one call each, flagged for read-modify-write.
  bus->serve16 = true;
  cpu->pc = 0x8000;
  step();
  EXPECT_EQ(bus->log.back(), (Event{'W', 0x7E2000, 0x7E2001, 0x1234, false}));
  step();
  ASSERT_EQ(bus->log.size(), 5u) << describe(bus->log);
  EXPECT_EQ(bus->log[3], (Event{'R', 0x7E3000, 0x7E3001, 0x0004, false}));
  EXPECT_EQ(bus->log[4], (Event{'W', 0x7E3000, 0x7E3001, 0x0008, true}));
}

TEST_F(InterpTest, Read16OfferedForOperandsPointersAndVectorsOnly) {
  with16(true);
  native(0, 1);
  cpu->db = 0x7E;
  // LDA #$1234 ; LDA ($10) ; JMP ($2000) at $8005
  load(0x8000, {0xA9, 0x34, 0x12, 0xB2, 0x10, 0x6C, 0x00, 0x20});
  poke16(0x000010, 0x4000);
  poke16(0x7E4000, 0xCAFE);
  poke16(0x002000, 0x9000);
  step();
  EXPECT_EQ(cpu->a, 0x1234);
  std::vector<Event> imm = {{'r', 0x8000, 0, 0xA9, false}, {'R', 0x8001, 0x8002, 0x1234, false}};
  EXPECT_EQ(bus->log, imm) << describe(bus->log);
  step();
  EXPECT_EQ(cpu->a, 0xCAFE);
  std::vector<Event> ind = {{'r', 0x8003, 0, 0xB2, false}, {'r', 0x8004, 0, 0x10, false},
                            {'R', 0x0010, 0x0011, 0x4000, false},
                            {'R', 0x7E4000, 0x7E4001, 0xCAFE, false}};
  EXPECT_EQ(bus->log, ind) << describe(bus->log);
  step();
  EXPECT_EQ(cpu->pc, 0x9000);
  std::vector<Event> jmp = {{'r', 0x8005, 0, 0x6C, false}, {'r', 0x8006, 0, 0x00, false},
                            {'r', 0x8007, 0, 0x20, false}, {'R', 0x2000, 0x2001, 0x9000, false}};
  EXPECT_EQ(bus->log, jmp) << describe(bus->log);
  // 16-bit pulls and pushes stay byte-wise.
  load(0x9000, {0x48, 0x68});
  step();
  step();
  for (auto &e : bus->log) EXPECT_TRUE(e.kind == 'r' || e.kind == 'w') << describe(bus->log);
}

// ---------------------------------------------------------------- jumps

TEST_F(InterpTest, JumpPointerWraps) {
  // JMP ($FFFF): high byte from $00:0000.
  native(1, 1, 0x12, 0x8000);
  load(0x128000, {0x6C, 0xFF, 0xFF});
  bus->mem[0x00FFFF] = 0x34;
  bus->mem[0x000000] = 0x56;
  step();
  EXPECT_EQ(cpu->pc, 0x5634);
  EXPECT_EQ(cpu->pb, 0x12);
  // JMP ($FFFE,X) with X=1 reads in the program bank, wrapping within it.
  native(1, 1, 0x12, 0x8000);
  load(0x128000, {0x7C, 0xFE, 0xFF});
  cpu->x = 1;
  bus->mem[0x12FFFF] = 0x78;
  bus->mem[0x120000] = 0x9A;
  step();
  EXPECT_EQ(cpu->pc, 0x9A78);
  // JML [$FFFE]: bank byte at $00:0000.
  native(1, 1, 0x12, 0x8000);
  load(0x128000, {0xDC, 0xFE, 0xFF});
  poke16(0x00FFFE, 0x4321);
  bus->mem[0x000000] = 0x7F;
  step();
  EXPECT_EQ(cpu->pc, 0x4321);
  EXPECT_EQ(cpu->pb, 0x7F);
  // JMP long, branch wrap within the bank.
  native(1, 1, 0x12, 0xFFFE);
  load(0x12FFFE, {0x80, 0x02});
  step();
  EXPECT_EQ(cpu->pc, 0x0002);
  EXPECT_EQ(cpu->pb, 0x12);
}

TEST_F(InterpTest, CallsAndReturns) {
  native(1, 1, 0x12, 0x8000);
  // JSR $9000 ; at $9000: JSL $345678 ; at $34:5678: RTL ; then RTS
  load(0x128000, {0x20, 0x00, 0x90});
  load(0x129000, {0x22, 0x78, 0x56, 0x34, 0x60});
  load(0x345678, {0x6B});
  EXPECT_EQ(step(), 6);
  EXPECT_EQ(cpu->pc, 0x9000);
  EXPECT_EQ(bus->mem[0x1FF0], 0x80);
  EXPECT_EQ(bus->mem[0x1FEF], 0x02);
  EXPECT_EQ(step(), 8);
  EXPECT_EQ(cpu->pb, 0x34);
  EXPECT_EQ(cpu->pc, 0x5678);
  EXPECT_EQ(bus->mem[0x1FEE], 0x12);
  EXPECT_EQ(bus->mem[0x1FED], 0x90);
  EXPECT_EQ(bus->mem[0x1FEC], 0x03);
  EXPECT_EQ(step(), 6);
  EXPECT_EQ(cpu->pb, 0x12);
  EXPECT_EQ(cpu->pc, 0x9004);
  EXPECT_EQ(step(), 6);
  EXPECT_EQ(cpu->pc, 0x8003);
  EXPECT_EQ(cpu->s, 0x1FF0);
  // JSR (abs,X) reads its target before pushing.
  native(1, 1, 0x12, 0x8000);
  load(0x128000, {0xFC, 0x00, 0x40});
  cpu->x = 2;
  poke16(0x124002, 0xA000);
  step();
  EXPECT_EQ(cpu->pc, 0xA000);
  ASSERT_EQ(bus->log.size(), 7u);
  EXPECT_EQ(bus->log[3].kind, 'r');
  EXPECT_EQ(bus->log[5].kind, 'w');
  EXPECT_EQ(bus->mem[0x1FF0], 0x80);
  EXPECT_EQ(bus->mem[0x1FEF], 0x02);
}

// ---------------------------------------------------------------- stack

TEST_F(InterpTest, EmulationStackStaysInPageOne) {
  emulation(0x8000);
  load(0x8000, {0x48, 0x68});  // PHA, PLA
  cpu->s = 0x0100;
  cpu->a = 0x77;
  step();
  EXPECT_EQ(bus->log.back(), (Event{'w', 0x0100, 0, 0x77, false}));
  EXPECT_EQ(cpu->s, 0x01FF);
  step();
  EXPECT_EQ(bus->log.back(), (Event{'r', 0x0100, 0, 0x77, false}));
  EXPECT_EQ(cpu->s, 0x0100);

  // TXS and TCS keep page $01 at once; the next push lands in page $01.
  emulation(0x8000);
  load(0x8000, {0x9A, 0x08, 0x1B});
  cpu->x = 0x0042;
  step();
  EXPECT_EQ(cpu->s, 0x0142);
  step();
  EXPECT_EQ(bus->log.back().address, 0x0142u);
  EXPECT_EQ(cpu->s, 0x0141);
  cpu->a = 0x3399;
  step();
  EXPECT_EQ(cpu->s, 0x0199);

  // The 16-bit pushes wrap within page $01 byte by byte.
  emulation(0x8000);
  load(0x8000, {0xF4, 0x34, 0x12, 0x22, 0x00, 0x90, 0x00});  // PEA $1234 ; JSL $009000
  cpu->s = 0x0100;
  step();
  EXPECT_EQ(bus->mem[0x0100], 0x12);
  EXPECT_EQ(bus->mem[0x01FF], 0x34);
  EXPECT_EQ(cpu->s, 0x01FE);
  cpu->s = 0x0101;
  step();
  EXPECT_EQ(bus->mem[0x0101], 0x00);  // pb
  EXPECT_EQ(bus->mem[0x0100], 0x80);
  EXPECT_EQ(bus->mem[0x01FF], 0x06);
  EXPECT_EQ(cpu->s, 0x01FE);
}

TEST_F(InterpTest, NativeStackAndTransfers) {
  native(1, 1);
  // TCS, TSC, TSX (8-bit), TXS, TCD, TDC
  load(0x8000, {0x1B, 0x3B, 0xBA, 0x9A, 0x5B, 0x7B});
  cpu->a = 0x8234;
  cpu->flag_z = 1;
  cpu->flag_n = 0;
  step();
  EXPECT_EQ(cpu->s, 0x8234);
  EXPECT_EQ(cpu->flag_z, 1);  // TCS changes no flags
  EXPECT_EQ(cpu->flag_n, 0);
  cpu->a = 0;
  step();
  EXPECT_EQ(cpu->a, 0x8234);
  EXPECT_EQ(cpu->flag_n, 1);  // TSC: 16-bit N
  step();
  EXPECT_EQ(cpu->x, 0x34);
  EXPECT_EQ(cpu->flag_n, 0);
  step();
  EXPECT_EQ(cpu->s, 0x0034);
  cpu->a = 0x0000;
  step();
  EXPECT_EQ(cpu->d, 0);
  EXPECT_EQ(cpu->flag_z, 1);
  cpu->d = 0x8000;
  step();
  EXPECT_EQ(cpu->a, 0x8000);
  EXPECT_EQ(cpu->flag_n, 1);
}

TEST_F(InterpTest, PushesPullsAndPushEffective) {
  native(0, 0);
  // PHX PLY(16) PHB PLB PHD PLD PEI ($10) PER +$0010
  load(0x8000, {0xDA, 0x7A, 0x8B, 0xAB, 0x0B, 0x2B, 0xD4, 0x10, 0x62, 0x10, 0x00});
  cpu->x = 0xABCD;
  step();
  step();
  EXPECT_EQ(cpu->y, 0xABCD);
  EXPECT_EQ(cpu->flag_n, 1);
  cpu->db = 0x00;
  step();
  step();
  EXPECT_EQ(cpu->db, 0);
  EXPECT_EQ(cpu->flag_z, 1);
  cpu->d = 0x0000;
  step();
  step();
  EXPECT_EQ(cpu->flag_z, 1);
  poke16(0x0010, 0x5566);
  step();
  EXPECT_EQ(bus->mem[0x1FF0], 0x55);
  EXPECT_EQ(bus->mem[0x1FEF], 0x66);
  step();
  EXPECT_EQ(bus->mem[0x1FEE], 0x80);  // $800B + $10 = $801B
  EXPECT_EQ(bus->mem[0x1FED], 0x1B);
  EXPECT_EQ(cpu->s, 0x1FEC);
}

TEST_F(InterpTest, PeaQuirkIsPerInstanceAndOffByDefault) {
  for (int on = 0; on < 2; ++on) {
    native(1, 0);
    interp_set_pea_quirk(cpu, on);
    load(0x8000, {0xF4, 0xAE, 0xC2, 0xF4, 0xAF, 0xC2});
    cpu->y = 0x1234;
    step();
    EXPECT_EQ(cpu->y, on ? 0 : 0x1234) << on;
    EXPECT_EQ(bus->mem[0x1FF0], 0xC2);
    EXPECT_EQ(bus->mem[0x1FEF], 0xAE);
    cpu->y = 0x1234;
    step();
    EXPECT_EQ(cpu->y, 0x1234) << on;
  }
}

// ---------------------------------------------------------------- status rules

TEST_F(InterpTest, StatusRulesInBothModes) {
  // REP/SEP in emulation mode keep m and x at 1.
  emulation(0x8000);
  load(0x8000, {0xC2, 0xFF, 0xE2, 0x00});
  step();
  EXPECT_EQ(cpu->flag_m, 1);
  EXPECT_EQ(cpu->flag_x, 1);
  EXPECT_EQ(cpu->flag_c + cpu->flag_z + cpu->flag_n + cpu->flag_v + cpu->flag_i + cpu->flag_d, 0);

  // SEP #$10 in native mode clears the index high bytes; PLP too.
  native(0, 0);
  load(0x8000, {0xE2, 0x10, 0xC2, 0x10, 0x28});
  cpu->x = 0x1234;
  cpu->y = 0xABCD;
  step();
  EXPECT_EQ(cpu->x, 0x34);
  EXPECT_EQ(cpu->y, 0xCD);
  step();
  cpu->x = 0x1234;
  bus->mem[0x1FF1] = 0x10;
  step();
  EXPECT_EQ(cpu->x, 0x34);
  EXPECT_EQ(cpu->flag_m, 0);

  // XCE into emulation: m, x forced, stack page $01, index high bytes 0.
  native(0, 0);
  load(0x8000, {0xFB, 0xFB});
  cpu->flag_c = 1;
  cpu->s = 0x1F42;
  cpu->x = 0x1234;
  step();
  EXPECT_EQ(cpu->flag_e, 1);
  EXPECT_EQ(cpu->flag_c, 0);
  EXPECT_EQ(cpu->flag_m, 1);
  EXPECT_EQ(cpu->flag_x, 1);
  EXPECT_EQ(cpu->s, 0x0142);
  EXPECT_EQ(cpu->x, 0x34);
  // ...and out again: m and x stay 1.
  step();
  EXPECT_EQ(cpu->flag_e, 0);
  EXPECT_EQ(cpu->flag_c, 1);
  EXPECT_EQ(cpu->flag_m, 1);
  EXPECT_EQ(cpu->flag_x, 1);

  // PHP packs n v m x d i z c.
  native(0, 1);
  load(0x8000, {0x08});
  cpu->flag_n = 1; cpu->flag_v = 0; cpu->flag_d = 1; cpu->flag_i = 0; cpu->flag_z = 1;
  cpu->flag_c = 0;
  step();
  EXPECT_EQ(bus->mem[0x1FF0], 0x9A);
}

// Every instruction that writes P (REP, SEP, PLP, RTI, XCE) from every
// P, in both modes, against the flags worked out bit by bit: the nine
// flags, m and x forced in emulation mode with the stack in page $01, the
// index high bytes cleared when x ends 1, cycles and PC. Also from flag
// bytes other than 0 and 1, as a loaded state may hold them, which the
// packed P decides.
TEST_F(InterpTest, StatusWritesFromEveryPInBothModes) {
  struct Op {
    const char *name;
    uint8_t opcode;
    int cycles_native, cycles_emulation;
    int length;  // bytes: opcode and operand
  };
  const Op ops[] = {
      {"REP", 0xC2, 3, 3, 2}, {"SEP", 0xE2, 3, 3, 2}, {"PLP", 0x28, 4, 4, 1},
      {"RTI", 0x40, 7, 6, 1}, {"XCE", 0xFB, 2, 2, 1},
  };
  auto flags_of = [](const InterpCpu &c) {
    return std::vector<int>{c.flag_n, c.flag_v, c.flag_m, c.flag_x, c.flag_d,
                            c.flag_i, c.flag_z, c.flag_c, c.flag_e};
  };
  // The operands and pulled bytes: every value for the few starting P that
  // matter most, a spread of them for the rest.
  auto operands_for = [](int p0) {
    std::vector<int> v;
    for (int b = 0; b < 256; b += (p0 % 17 == 0) ? 1 : 23) v.push_back(b);
    v.push_back(0xFF);
    return v;
  };
  for (const Op &op : ops) {
    SCOPED_TRACE(op.name);
    for (int e = 0; e <= 1; ++e) {
      // 0-255: flag bytes 0/1 from P; 256-263: one flag byte is 2 or 3.
      for (int p0 = 0; p0 < 264; ++p0) {
        for (int v : operands_for(p0)) {
          const uint8_t pin = (uint8_t)p0;
          uint8_t in[8] = {(uint8_t)(pin >> 7 & 1), (uint8_t)(pin >> 6 & 1), (uint8_t)(pin >> 5 & 1),
                           (uint8_t)(pin >> 4 & 1), (uint8_t)(pin >> 3 & 1), (uint8_t)(pin >> 2 & 1),
                           (uint8_t)(pin >> 1 & 1), (uint8_t)(pin & 1)};  // n v m x d i z c
          if (p0 >= 256) in[p0 - 256] = (uint8_t)(2 + (p0 & 1));
          cpu->flag_n = in[0], cpu->flag_v = in[1], cpu->flag_m = in[2], cpu->flag_x = in[3];
          cpu->flag_d = in[4], cpu->flag_i = in[5], cpu->flag_z = in[6], cpu->flag_c = in[7];
          cpu->flag_e = (uint8_t)e;
          cpu->pb = 0;
          cpu->pc = 0x8000;
          cpu->s = e ? 0x01F0 : 0x1FF0;
          cpu->x = 0x1234;
          cpu->y = 0xABCD;
          if (e) cpu->x = 0x0034, cpu->y = 0x00CD;
          cpu->a = 0x5AA5;
          load(0x8000, {op.opcode, (uint8_t)v});
          // RTI's frame: P, PC low, PC high (and the bank in native mode).
          const uint16_t sp = cpu->s;
          load(sp + 1u, {(uint8_t)v, 0x34, 0x92, 0x05});

          // The model: P packed bit by bit (a byte's bit 0 at the flag's
          // place, carries of 2 and 3 into the next bit, as the packing's
          // shifts make them), the result and the mode rules.
          uint8_t c_in = in[7], e_after = (uint8_t)e;
          if (op.opcode == 0xFB) std::swap(c_in, e_after);
          const int packed = in[0] << 7 | in[1] << 6 | in[2] << 5 | in[3] << 4 | in[4] << 3 |
                             in[5] << 2 | in[6] << 1 | c_in;
          uint8_t pout = (uint8_t)packed;
          if (op.opcode == 0xC2) pout = (uint8_t)(pout & ~v);
          if (op.opcode == 0xE2) pout = (uint8_t)(pout | v);
          if (op.opcode == 0x28 || op.opcode == 0x40) pout = (uint8_t)v;
          std::vector<int> want = {pout >> 7 & 1, pout >> 6 & 1, pout >> 5 & 1, pout >> 4 & 1,
                                   pout >> 3 & 1, pout >> 2 & 1, pout >> 1 & 1, pout & 1, e_after};
          uint16_t want_s = sp;
          if (op.opcode == 0x28) want_s = (uint16_t)(sp + 1);
          if (op.opcode == 0x40) want_s = (uint16_t)(sp + (e ? 3 : 4));
          if (e_after) {
            want[2] = want[3] = 1;
            want_s = (uint16_t)(0x0100 | (want_s & 0xFF));
          }
          uint16_t want_x = cpu->x, want_y = cpu->y;
          if (want[3]) want_x &= 0xFF, want_y &= 0xFF;
          const uint16_t want_pc = op.opcode == 0x40 ? 0x9234 : (uint16_t)(0x8000 + op.length);
          const uint8_t want_pb = (op.opcode == 0x40 && !e) ? 0x05 : 0x00;

          const int cycles = step();
          SCOPED_TRACE("e=" + std::to_string(e) + " p0=" + std::to_string(p0) +
                       " v=" + std::to_string(v));
          ASSERT_EQ(flags_of(*cpu), want);
          ASSERT_EQ(cpu->s, want_s);
          ASSERT_EQ(cpu->x, want_x);
          ASSERT_EQ(cpu->y, want_y);
          ASSERT_EQ(cpu->a, 0x5AA5);
          ASSERT_EQ(cpu->pc, want_pc);
          ASSERT_EQ(cpu->pb, want_pb);
          ASSERT_EQ(cycles, e ? op.cycles_emulation : op.cycles_native);
        }
      }
    }
  }
}

TEST_F(InterpTest, EightBitOperationsKeepTheHighByte) {
  native(1, 1);
  // LDA #$80 ; TXA ; XBA ; INC A ; ASL A ; PLA
  load(0x8000, {0xA9, 0x80, 0x8A, 0xEB, 0x1A, 0x0A, 0x68});
  cpu->a = 0x1234;
  cpu->x = 0x0056;
  step();
  EXPECT_EQ(cpu->a, 0x1280);
  EXPECT_EQ(cpu->flag_n, 1);
  step();
  EXPECT_EQ(cpu->a, 0x1256);
  step();
  EXPECT_EQ(cpu->a, 0x5612);
  EXPECT_EQ(cpu->flag_n, 0);
  EXPECT_EQ(cpu->flag_z, 0);
  step();
  EXPECT_EQ(cpu->a, 0x5613);
  step();
  EXPECT_EQ(cpu->a, 0x5626);
  bus->mem[0x1FF1] = 0x00;
  step();
  EXPECT_EQ(cpu->a, 0x5600);
  EXPECT_EQ(cpu->flag_z, 1);
}

TEST_F(InterpTest, BitImmediateOnlyChangesZ) {
  native(1, 1);
  load(0x8000, {0x89, 0xC0, 0x24, 0x10});
  cpu->a = 0x01;
  cpu->flag_n = 0;
  cpu->flag_v = 1;
  step();
  EXPECT_EQ(cpu->flag_z, 1);
  EXPECT_EQ(cpu->flag_n, 0);
  EXPECT_EQ(cpu->flag_v, 1);
  bus->mem[0x10] = 0x81;
  step();
  EXPECT_EQ(cpu->flag_z, 0);
  EXPECT_EQ(cpu->flag_n, 1);
  EXPECT_EQ(cpu->flag_v, 0);
}

TEST_F(InterpTest, TsbTrbCompareAndShifts) {
  native(1, 1);
  // TSB $10 ; TRB $11 ; CMP #$40 ; ROR A ; CPY #$05 ; DEX
  load(0x8000, {0x04, 0x10, 0x14, 0x11, 0xC9, 0x40, 0x6A, 0xC0, 0x05, 0xCA});
  cpu->a = 0x0F;
  bus->mem[0x10] = 0xF0;
  bus->mem[0x11] = 0xFF;
  step();
  EXPECT_EQ(bus->mem[0x10], 0xFF);
  EXPECT_EQ(cpu->flag_z, 1);
  step();
  EXPECT_EQ(bus->mem[0x11], 0xF0);
  EXPECT_EQ(cpu->flag_z, 0);
  step();
  EXPECT_EQ(cpu->flag_c, 0);
  EXPECT_EQ(cpu->flag_n, 1);
  cpu->flag_c = 1;
  step();
  EXPECT_EQ(cpu->a & 0xFF, 0x87);
  EXPECT_EQ(cpu->flag_c, 1);
  cpu->y = 5;
  step();
  EXPECT_EQ(cpu->flag_z, 1);
  EXPECT_EQ(cpu->flag_c, 1);
  cpu->x = 0;
  step();
  EXPECT_EQ(cpu->x, 0xFF);
  EXPECT_EQ(cpu->flag_n, 1);
}

// ---------------------------------------------------------------- decimal

struct DecimalCase {
  bool sbc;
  bool wide;
  uint16_t a, operand;
  uint8_t carry_in;
  uint16_t result;
  uint8_t carry_out;
};

TEST_F(InterpTest, DecimalArithmetic) {
  const DecimalCase cases[] = {
      {false, false, 0x99, 0x01, 0, 0x00, 1},
      {false, false, 0x45, 0x38, 1, 0x84, 0},
      {false, false, 0x09, 0x01, 0, 0x10, 0},
      {false, true, 0x9999, 0x0001, 0, 0x0000, 1},
      {false, true, 0x1234, 0x8765, 1, 0x0000, 1},
      {false, true, 0x0999, 0x0001, 0, 0x1000, 0},
      {true, false, 0x00, 0x01, 1, 0x99, 0},
      {true, false, 0x50, 0x25, 1, 0x25, 1},
      {true, false, 0x10, 0x01, 0, 0x08, 1},
      {true, true, 0x0000, 0x0001, 1, 0x9999, 0},
      {true, true, 0x1000, 0x0001, 1, 0x0999, 1},
  };
  for (const DecimalCase &k : cases) {
    native(k.wide ? 0 : 1, 1);
    cpu->flag_d = 1;
    cpu->flag_c = k.carry_in;
    cpu->a = k.a;
    if (k.wide) load(0x8000, {(uint8_t)(k.sbc ? 0xE9 : 0x69), (uint8_t)k.operand,
                              (uint8_t)(k.operand >> 8)});
    else load(0x8000, {(uint8_t)(k.sbc ? 0xE9 : 0x69), (uint8_t)k.operand});
    step();
    uint16_t got = k.wide ? cpu->a : (cpu->a & 0xFF);
    EXPECT_EQ(got, k.result) << (k.sbc ? "SBC " : "ADC ") << std::hex << k.a << " " << k.operand;
    EXPECT_EQ(cpu->flag_c, k.carry_out) << std::hex << k.a << " " << k.operand;
    EXPECT_EQ(cpu->flag_z, got == 0);
  }
  // Binary mode: plain sums with the signed-overflow rule.
  native(1, 1);
  cpu->flag_d = 0;
  load(0x8000, {0x69, 0x50, 0xE9, 0x01});
  cpu->a = 0x50;
  cpu->flag_c = 0;
  step();
  EXPECT_EQ(cpu->a & 0xFF, 0xA0);
  EXPECT_EQ(cpu->flag_v, 1);
  EXPECT_EQ(cpu->flag_c, 0);
  cpu->flag_c = 1;
  step();
  EXPECT_EQ(cpu->a & 0xFF, 0x9F);
  EXPECT_EQ(cpu->flag_v, 0);
  EXPECT_EQ(cpu->flag_c, 1);
}

// ---------------------------------------------------------------- block moves

TEST_F(InterpTest, BlockMovesOneByteAStep) {
  native(1, 0);
  load(0x8000, {0x54, 0x7F, 0x7E});  // MVN $7E -> $7F (dest $7F, source $7E)
  cpu->a = 2;
  cpu->x = 0x1000;
  cpu->y = 0x2000;
  load(0x7E1000, {0x11, 0x22, 0x33});
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(step(), 7);
    EXPECT_EQ(cpu->pc, i < 2 ? 0x8000 : 0x8003);
    // Source read before destination write.
    ASSERT_EQ(bus->log.size(), 5u);
    EXPECT_EQ(bus->log[3].kind, 'r');
    EXPECT_EQ(bus->log[4].kind, 'w');
  }
  EXPECT_EQ(cpu->a, 0xFFFF);
  EXPECT_EQ(cpu->db, 0x7F);
  EXPECT_EQ(cpu->x, 0x1003);
  EXPECT_EQ(cpu->y, 0x2003);
  EXPECT_EQ(bus->mem[0x7F2000], 0x11);
  EXPECT_EQ(bus->mem[0x7F2002], 0x33);

  // MVP with 8-bit indexes counts down and wraps within 8 bits.
  native(1, 1);
  load(0x8000, {0x44, 0x01, 0x02});
  cpu->a = 1;
  cpu->x = 0x00;
  cpu->y = 0x01;
  bus->mem[0x020000] = 0xAA;
  bus->mem[0x0200FF] = 0xBB;
  step();
  EXPECT_EQ(cpu->x, 0xFF);
  EXPECT_EQ(cpu->y, 0x00);
  step();
  EXPECT_EQ(bus->mem[0x010001], 0xAA);
  EXPECT_EQ(bus->mem[0x010000], 0xBB);
  EXPECT_EQ(cpu->pc, 0x8003);
  EXPECT_EQ(cpu->a, 0xFFFF);
}

// ---------------------------------------------------------------- every opcode

// Every opcode that does not jump advances PC by its length (m=1, x=1,
// native) and the table gives each one a count.
TEST_F(InterpTest, EveryOpcodeHasItsLength) {
  // 0 marks opcodes that change PC some other way.
  // clang-format off
  const int8_t length[256] = {
    0,2,0,2,2,2,2,2,1,2,1,1,3,3,3,4, 2,2,2,2,2,2,2,2,1,3,1,1,3,3,3,4,
    0,2,0,2,2,2,2,2,1,2,1,1,3,3,3,4, 2,2,2,2,2,2,2,2,1,3,1,1,3,3,3,4,
    0,2,2,2,0,2,2,2,1,2,1,1,0,3,3,4, 2,2,2,2,0,2,2,2,1,3,1,1,0,3,3,4,
    0,2,3,2,2,2,2,2,1,2,1,0,0,3,3,4, 2,2,2,2,2,2,2,2,1,3,1,1,0,3,3,4,
    0,2,0,2,2,2,2,2,1,2,1,1,3,3,3,4, 2,2,2,2,2,2,2,2,1,3,1,1,3,3,3,4,
    2,2,2,2,2,2,2,2,1,2,1,1,3,3,3,4, 2,2,2,2,2,2,2,2,1,3,1,1,3,3,3,4,
    2,2,2,2,2,2,2,2,1,2,1,1,3,3,3,4, 2,2,2,2,2,2,2,2,1,3,1,1,0,3,3,4,
    2,2,2,2,2,2,2,2,1,2,1,1,3,3,3,4, 2,2,2,2,3,2,2,2,1,3,1,1,0,3,3,4,
  };
  // clang-format on
  for (int op = 0; op < 256; ++op) {
    EXPECT_GE(interp_base_cycles[op], 2) << std::hex << op;
    if (!length[op] || (op & 0x1F) == 0x10) continue;  // branches change PC
    native(1, 1, 0x00, 0x8000);
    bus->mem[0x8000] = (uint8_t)op;
    bus->mem[0x8001] = 0x00;
    bus->mem[0x8002] = 0x00;
    bus->mem[0x8003] = 0x00;
    cpu->a = 0x0005;
    cpu->waiting = cpu->stopped = 0;
    step();
    EXPECT_EQ(cpu->pc, 0x8000 + length[op]) << "opcode " << std::hex << op;
  }
}

}  // namespace
