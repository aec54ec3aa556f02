// Batched APU runs in the shapes the CPU side hands them: a few cycles per
// call (the interpreter's catch-up after almost every instruction), with
// queued port writes falling due inside and between the calls, and a stopped
// SPC700 whose idle cycles are batched whole. Every form must leave exactly
// the state of the same number of single cycles.
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "chips/apu/apu.h"
#include "chips/apu/apu_journal.h"
#include "chips/apu/audio_stats.h"
#include "base/state_stream.h"
#include "support/test_support.h"
#include "apu/apu_test_helpers.h"

namespace {

using apu_test::ApuPtr;
using apu_test::load;
using apu_test::make_apu;
using apu_test::save_block;

std::vector<int16_t> ring(const Apu *apu) {
  std::vector<int16_t> out;
  for (uint32_t k = 0; k < apu->dsp.ring_write && k < DSP_RING_FRAMES; k++) {
    out.push_back(apu->dsp.ring[k][0]);
    out.push_back(apu->dsp.ring[k][1]);
  }
  return out;
}

void expect_same(Apu *one, Apu *two) {
  EXPECT_EQ(save_block(one), save_block(two));
  EXPECT_EQ(one->total_cycles, two->total_cycles);
  EXPECT_EQ(one->cycle_counter, two->cycle_counter);
  EXPECT_EQ(one->cycles_left, two->cycles_left);
  EXPECT_EQ(one->q_read, two->q_read);
  EXPECT_EQ(one->dsp.ring_write, two->dsp.ring_write);
  EXPECT_EQ(ring(one), ring(two));
}

// A sound driver in miniature: it keys on a voice, then loops reading the
// input port into a RAM log at $0500 + X (so the cycle on which each queued
// write lands shows in RAM), echoes it back, rewrites a pitch register and
// reads timer 2, so that instruction ends, timer ticks, samples and queued
// writes all interleave.
const std::vector<uint8_t> kDriver = {
    0x8F, 0x4C, 0xF2,  // MOV $F2,#$4C
    0x8F, 0x01, 0xF3,  // MOV $F3,#$01 (KON voice 0)
    0xE4, 0xF4,        // $0206: MOV A,$F4
    0xD5, 0x00, 0x05,  // MOV $0500+X,A
    0x3D,              // INC X
    0xC4, 0xF4,        // MOV $F4,A
    0x8F, 0x02, 0xF2,  // MOV $F2,#$02
    0xC4, 0xF3,        // MOV $F3,A
    0xE4, 0xFF,        // MOV A,$FF
    0xC4, 0xF5,        // MOV $F5,A
    0x5F, 0x06, 0x02,  // JMP $0206
};

void setup_driver(Apu *a) {
  load(a, kDriver);
  // Voice 0 loops a short BRR block from $0400 (directory at $0300).
  a->ram[0x300] = 0x00; a->ram[0x301] = 0x04; a->ram[0x302] = 0x00; a->ram[0x303] = 0x04;
  a->ram[0x400] = 0xB3;  // range 11, filter 0, loop + end
  for (int k = 1; k < 9; k++) a->ram[0x400 + k] = (uint8_t)(0x17 * k);
  Dsp *d = &a->dsp;
  dsp_write(d, 0x00, 0x50); dsp_write(d, 0x01, 0x50);
  dsp_write(d, 0x02, 0x00); dsp_write(d, 0x03, 0x10);
  dsp_write(d, 0x04, 0x00);
  dsp_write(d, 0x05, 0x00); dsp_write(d, 0x07, 0x7F);  // direct gain, full
  dsp_write(d, 0x0C, 0x7F); dsp_write(d, 0x1C, 0x7F);
  dsp_write(d, 0x5D, 0x03);
  dsp_write(d, 0x6C, 0x20);  // echo writes off, unmuted
  apu_spc_write(a, 0xFA, 5);
  apu_spc_write(a, 0xFC, 3);
  apu_spc_write(a, 0xF1, 0x05);  // timers 0 and 2
}

TEST(ApuBatch, FewCyclesPerCallEqualSingleCycles) {
  // Calls of 0 to 4 cycles, as the interpreter's catch-up makes them, with
  // writes queued between the calls at times just ahead of the APU, at its
  // current cycle and already behind it.
  ApuPtr one = make_apu(), two = make_apu();
  setup_driver(one.get());
  setup_driver(two.get());
  std::mt19937 rng(11);
  uint64_t guest = 0;
  uint32_t total = 0;
  for (int call = 0; call < 40000; call++) {
    const uint32_t n = rng() % 5;
    apu_step_cycles(two.get(), n);
    for (uint32_t k = 0; k < n; k++) apu_cycle(one.get());
    total += n;
    guest += n;
    if (rng() % 9 == 0) {
      const uint64_t t = guest + rng() % 6 - (rng() % 4 == 0 ? 3 : 0);
      const uint8_t port = (uint8_t)(rng() & 3), value = (uint8_t)rng();
      EXPECT_TRUE(apu_queue_port_write(one.get(), port, value, t));
      EXPECT_TRUE(apu_queue_port_write(two.get(), port, value, t));
    }
  }
  ASSERT_GT(total, 70000u);
  expect_same(one.get(), two.get());
  EXPECT_GT(two->dsp.ring_write, 2000u);
  bool loud = false;
  for (int16_t v : ring(two.get())) loud = loud || v != 0;
  EXPECT_TRUE(loud) << "the voice sounds, so the samples compared carry data";
}

TEST(ApuBatch, RunUntilInSmallStepsEqualsSingleCycles) {
  // The frame-clock path: runs to a guest time a few cycles further each
  // time, with writes queued at the current guest time.
  ApuPtr one = make_apu(), two = make_apu();
  setup_driver(one.get());
  setup_driver(two.get());
  ASSERT_TRUE(apu_queue_port_write(two.get(), 0, 0x01, 0));
  ASSERT_TRUE(apu_queue_port_write(one.get(), 0, 0x01, 0));
  std::mt19937 rng(5);
  uint64_t guest = 0;
  for (int call = 0; call < 20000; call++) {
    guest += rng() % 4;
    ASSERT_TRUE(apu_run_until(two.get(), guest, 17088));
    while (one->total_cycles < two->total_cycles) apu_cycle(one.get());
    if (rng() % 7 == 0) {
      const uint8_t port = (uint8_t)(rng() & 3), value = (uint8_t)rng();
      ASSERT_TRUE(apu_queue_port_write(two.get(), port, value, guest));
      // The single-cycle side gets the same entry with the same stamp.
      ApuPortWrite &w = one->queue[one->q_write % APU_QUEUE_SIZE];
      w = two->queue[(two->q_write - 1) % APU_QUEUE_SIZE];
      one->q_write++;
    }
  }
  EXPECT_GT(two->total_cycles, 25000u);
  // The anchors exist only on the guest-time side: compare the machine.
  EXPECT_EQ(save_block(one.get()), save_block(two.get()));
  EXPECT_EQ(one->total_cycles, two->total_cycles);
  EXPECT_EQ(one->q_read, two->q_read);
  EXPECT_EQ(ring(one.get()), ring(two.get()));
}

TEST(ApuBatch, StoppedProcessorIdlesInWholeBatches) {
  // A few instructions, then SLEEP: from there on every cycle is idle, and
  // timers, samples and queued writes go on exactly as with single cycles.
  const std::vector<uint8_t> prog = {
      0x8F, 0x07, 0xF1,  // MOV $F1,#$07 (all timers on)
      0xE8, 0x2A,        // MOV A,#$2A
      0xC4, 0xF6,        // MOV $F6,A
      0xEF,              // SLEEP
      0x00, 0x00,
  };
  for (int variant = 0; variant < 4; variant++) {
    const bool stop = variant & 1, small_calls = variant & 2;
    std::vector<uint8_t> p = prog;
    if (stop) p[7] = 0xFF;  // STOP
    SCOPED_TRACE(variant);
    ApuPtr one = make_apu(), two = make_apu();
    for (Apu *a : {one.get(), two.get()}) {
      load(a, p);
      apu_spc_write(a, 0xFA, 2);
      apu_spc_write(a, 0xFB, 0);
      apu_spc_write(a, 0xFC, 9);
      for (int k = 0; k < 20; k++) apu_queue_port_write(a, (uint8_t)(k & 3), (uint8_t)(k + 1), 50 + 311 * k);
    }
    std::mt19937 rng(3 + variant);
    uint32_t total = 0;
    while (total < 30000) {
      // Calls of a few cycles split the last instructions, the SLEEP or STOP
      // among them, at every possible point.
      uint32_t n = small_calls || rng() % 3 == 0 ? rng() % 4 : rng() % 900;
      apu_step_cycles(two.get(), n);
      for (uint32_t k = 0; k < n; k++) apu_cycle(one.get());
      total += n;
      ASSERT_EQ(one->cycles_left, two->cycles_left) << "after " << total << " cycles";
      ASSERT_EQ(std::memcmp(one->timers, two->timers, sizeof one->timers), 0) << "after " << total << " cycles";
    }
    ASSERT_TRUE(two->spc.stopped);
    EXPECT_EQ(two->spc.pc, 0x208) << "PC stays after the opcode";
    EXPECT_EQ(two->out_ports[2], 0x2A);
    EXPECT_EQ(two->cycles_left, 0);
    EXPECT_EQ(two->q_read, 20u);
    expect_same(one.get(), two.get());
  }
}

TEST(ApuBatch, TimerTicksInLongBatchesEqualSingleCycles) {
  // An SPC700 asleep, or in the boot ROM's wait for the CPU (whose passes
  // run as one, the timers brought up only at its end), run in calls of
  // many cycles, through many ticks and many meetings of a counter with its
  // target: the counters, outputs and prescalers end as after single
  // cycles, for every target and wherever the counter stands against it.
  struct Case {
    const char *name;
    uint8_t enabled;  // $F1 bits 0-2
    uint8_t target[3], counter[3], output[3];
  };
  const Case cases[] = {
      {"target 0 wraps at 256", 0x07, {0, 0, 0}, {0, 7, 200}, {0, 3, 14}},
      {"counter past the target", 0x07, {4, 9, 2}, {250, 10, 3}, {0, 15, 15}},
      {"counter on the target", 0x07, {6, 1, 5}, {6, 1, 5}, {0, 0, 0}},
      {"targets 1 and 255", 0x07, {1, 255, 1}, {0, 254, 0}, {15, 1, 7}},
      {"one timer off", 0x05, {3, 3, 3}, {1, 1, 1}, {2, 2, 2}},
      {"all off", 0x00, {3, 3, 3}, {1, 1, 1}, {2, 2, 2}},
  };
  const uint32_t batches[] = {70000, 4095, 4096, 4097, 33000, 1, 129, 300000};
  for (int boot_rom = 0; boot_rom < 2; boot_rom++)
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    SCOPED_TRACE(boot_rom ? "boot ROM" : "asleep");
    ApuPtr one = make_apu(), two = make_apu();
    for (Apu *a : {one.get(), two.get()}) {
      if (!boot_rom) load(a, {0xEF});  // SLEEP
      apu_spc_write(a, 0xF1, (uint8_t)(c.enabled | (boot_rom ? 0x80 : 0)));
      for (int k = 0; k < 3; k++) {
        apu_spc_write(a, (uint16_t)(0xFA + k), c.target[k]);
        a->timers[k].counter = c.counter[k];
        a->timers[k].output = c.output[k];
        a->timers[k].countdown = (uint8_t)(5 * k);
      }
    }
    uint32_t total = 0;
    for (uint32_t n : batches) {
      apu_step_cycles(two.get(), n);
      for (uint32_t k = 0; k < n; k++) apu_cycle(one.get());
      total += n;
      ASSERT_EQ(std::memcmp(one->timers, two->timers, sizeof one->timers), 0) << "after " << total << " cycles";
    }
    if (boot_rom)
      EXPECT_GE(two->spc.pc, 0xFFC0) << "the boot ROM is still waiting";
    else
      EXPECT_TRUE(two->spc.stopped);
    expect_same(one.get(), two.get());
  }
}

TEST(ApuBatch, TimerProgramsAndIdleLoopsEqualSingleCycles) {
  // Programs whose instructions touch the timers while they run (switched
  // on and off, targets rewritten, outputs read and cleared), the boot ROM
  // waiting for the CPU, and a sound unit never reset (the SPC700 runs the
  // zeroed RAM as NOPs, through the I/O page, the S-DSP's voices stopped in
  // their attack with no rate), each run in calls of every size, from
  // single cycles inside one instruction up to many samples at once.
  const std::vector<uint8_t> timers = {
      0x8F, 0x07, 0xF1,  // $0200: MOV $F1,#$07 (all three on)
      0x8F, 0x03, 0xFA,  // MOV $FA,#$03
      0xE4, 0xFD,        // MOV A,$FD
      0xC4, 0xF4,        // MOV $F4,A
      0xE4, 0xFF,        // MOV A,$FF
      0xC4, 0xF5,        // MOV $F5,A
      0x8F, 0x02, 0xF1,  // MOV $F1,#$02 (only timer 1)
      0xAB, 0x10,        // INC $10
      0xE4, 0x10,        // MOV A,$10
      0xC4, 0xFB,        // MOV $FB,A (timer 1's target follows $10)
      0xE4, 0xFE,        // MOV A,$FE
      0xC4, 0xF6,        // MOV $F6,A
      0x8F, 0x05, 0xF1,  // MOV $F1,#$05
      0xEB, 0xFE,        // MOV Y,$FE
      0x5F, 0x00, 0x02,  // JMP $0200
  };
  struct Case {
    const char *name;
    int form;  // 0: timer program, 1: boot ROM, 2: never reset
    uint32_t max_call;
  };
  const Case cases[] = {
      {"timers, calls of 0-4 cycles", 0, 5},      {"timers, calls up to 700", 0, 700},
      {"boot ROM, calls of 0-4 cycles", 1, 5},    {"boot ROM, calls up to 700", 1, 700},
      {"never reset, calls of 0-4 cycles", 2, 5}, {"never reset, calls up to 5000", 2, 5000},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ApuPtr one(apu_create(), apu_destroy), two(apu_create(), apu_destroy);
    for (Apu *a : {one.get(), two.get()}) {
      if (c.form != 2) apu_reset(a);
      if (c.form == 0) load(a, timers);
    }
    std::mt19937 rng(17 + c.form);
    uint32_t total = 0;
    while (total < 150000) {
      const uint32_t n = rng() % c.max_call;
      apu_step_cycles(two.get(), n);
      for (uint32_t k = 0; k < n; k++) apu_cycle(one.get());
      total += n;
      ASSERT_EQ(std::memcmp(one->timers, two->timers, sizeof one->timers), 0) << "after " << total << " cycles";
      ASSERT_EQ(one->cycles_left, two->cycles_left) << "after " << total << " cycles";
    }
    expect_same(one.get(), two.get());
    if (c.form == 0) {
      EXPECT_NE(two->ram[0x10], 0) << "the program ran";
    }
    if (c.form == 1) {
      EXPECT_GE(two->spc.pc, 0xFFC0) << "the boot ROM is still waiting";
    }
  }
}

TEST(ApuBatch, TimerReadsAtEveryPhaseEqualSingleCycles) {
  // A loop that logs timer 2's output (one count per 16 cycles) at $0300 +
  // X, padded with NOPs so that its reads fall on every phase of the
  // 32-cycle sample period: a read that begins right on a sample boundary
  // must find the ticks since the last instruction counted. From reset the
  // prescalers tick on sample boundaries, where that read cannot see them;
  // a state can hold them at any phase, as here. Calls are long, so that
  // many instructions run inside one.
  const std::vector<uint8_t> loop = {
      0x8F, 0x01, 0xFC,  // $0200: MOV $FC,#$01
      0x8F, 0x04, 0xF1,  // MOV $F1,#$04 (timer 2 on)
      0xE4, 0xFF,        // $0206: MOV A,$FF
      0xD5, 0x00, 0x03,  // MOV $0300+X,A
      0x3D,              // INC X
  };
  for (int pad = 0; pad < 4; pad++) {
    SCOPED_TRACE(pad);
    std::vector<uint8_t> p = loop;
    p.insert(p.end(), (size_t)pad, 0x00);                              // NOPs
    p.insert(p.end(), {0x2F, (uint8_t)(-(int)(p.size() - 6 + 2))});  // BRA $0206
    ApuPtr one = make_apu(), two = make_apu();
    for (Apu *a : {one.get(), two.get()}) {
      load(a, p);
      for (int k = 0; k < 3; k++) a->timers[k].countdown = (uint8_t)(3 + 5 * k + pad);
    }
    std::mt19937 rng(41 + pad);
    uint32_t total = 0;
    while (total < 60000) {
      const uint32_t n = 33 + rng() % 3000;
      apu_step_cycles(two.get(), n);
      for (uint32_t k = 0; k < n; k++) apu_cycle(one.get());
      total += n;
      ASSERT_EQ(std::memcmp(one->ram + 0x300, two->ram + 0x300, 256), 0) << "after " << total << " cycles";
    }
    EXPECT_NE(two->ram[0x300], 0) << "the timer moved on between reads";
    expect_same(one.get(), two.get());
  }
}

// The journal's position source for the wait-loop runs: the cycle counter
// where the SPC700 began its latest instruction.
const Apu *g_watched;
void watched_position(int16_t *line, int16_t *h) {
  *line = (int16_t)(g_watched->step_counter & 0x7FFF);
  *h = (int16_t)((g_watched->step_counter >> 15) & 0x7FFF);
}

struct JournalEntry {
  uint64_t dsp_frames;
  uint16_t line, h;
  uint8_t kind, port, value;
  bool operator==(const JournalEntry &o) const {
    return dsp_frames == o.dsp_frames && line == o.line && h == o.h && kind == o.kind && port == o.port &&
           value == o.value;
  }
};

std::vector<JournalEntry> journal_entries() {
  uint64_t oldest = 0, newest = 0;
  apu_journal_copy(0, 0, nullptr, &oldest, &newest);
  std::vector<ApuJournalEvent> ev(newest - oldest);
  ev.resize(apu_journal_copy(oldest, (uint32_t)ev.size(), ev.data(), nullptr, nullptr));
  std::vector<JournalEntry> out;
  for (const ApuJournalEvent &e : ev) out.push_back({e.dsp_frames, e.scanline, e.hclock, e.kind, e.port, e.value});
  return out;
}

TEST(ApuBatch, WaitLoopsEqualSingleCycles) {
  // Programs that wait in two-instruction loops on a timer output or a CPU
  // port (the forms a batched run passes over whole), with queued writes
  // landing while they wait. Each runs three ways: single cycles (the
  // reference for the state), calls of 1-6 cycles (too short for a pass of
  // any loop: the reference for the journal, whose position is the cycle
  // where the latest instruction began) and calls of a few cycles up to
  // many samples. All must end alike, and the two batched runs must journal
  // the same port events at the same positions.
  const std::vector<uint8_t> timer_waits = {
      0x8F, 0x30, 0xFA,        // $0200: MOV $FA,#$30
      0x8F, 0x20, 0xFB,        // MOV $FB,#$20
      0x8F, 0x00, 0xFC,        // MOV $FC,#$00 (256 ticks)
      0x8F, 0x07, 0xF1,        // MOV $F1,#$07
      0xE4, 0xFD, 0xF0, 0xFC,  // $020C: MOV A,$FD ; BEQ
      0xC4, 0xF4,              // MOV $F4,A
      0xEB, 0xFE, 0xF0, 0xFC,  // MOV Y,$FE ; BEQ
      0xCB, 0xF5,              // MOV $F5,Y
      0xF8, 0xFF, 0xF0, 0xFC,  // MOV X,$FF ; BEQ
      0xD8, 0xF6,              // MOV $F6,X
      0xAB, 0x10,              // INC $10
      0xE4, 0x10,              // MOV A,$10
      0xC4, 0xFA,              // MOV $FA,A (timer 0's target moves on)
      0x5F, 0x0C, 0x02,        // JMP $020C
  };
  const std::vector<uint8_t> port_waits = {
      0xE4, 0xF4, 0xF0, 0xFC,        // $0200: MOV A,$F4 ; BEQ (wait for nonzero)
      0xC4, 0xF4,                    // MOV $F4,A
      0x64, 0xF5, 0xD0, 0xFC,        // CMP A,$F5 ; BNE (wait for port 1 = A)
      0xCD, 0x33,                    // MOV X,#$33
      0x3E, 0xF6, 0xF0, 0xFC,        // CMP X,$F6 ; BEQ (wait while port 2 = $33)
      0x8D, 0x44,                    // MOV Y,#$44
      0x7E, 0xF7, 0xD0, 0xFC,        // CMP Y,$F7 ; BNE (wait for port 3 = $44)
      0x78, 0x55, 0xF4, 0xD0, 0xFB,  // CMP $F4,#$55 ; BNE
      0x78, 0x66, 0xF5, 0xF0, 0xFB,  // CMP $F5,#$66 ; BEQ
      0xEB, 0xF6, 0xD0, 0xFC,        // MOV Y,$F6 ; BNE (wait for 0)
      0xF8, 0xF7, 0xF0, 0xFC,        // MOV X,$F7 ; BEQ
      0xC4, 0xF7,                    // MOV $F7,A
      0x5F, 0x00, 0x02,              // JMP $0200
  };
  // Loops of three: an instruction whose effects the read replaces ahead
  // of it (OR A,(X) with X on plain RAM, then on the I/O page; MOV A,X; AND
  // A,dp; EOR A,#imm).
  const std::vector<uint8_t> led_waits = {
      0x8F, 0x10, 0xFA,              // $0200: MOV $FA,#$10
      0x8F, 0x08, 0xFB,              // MOV $FB,#$08
      0x8F, 0x03, 0xF1,              // MOV $F1,#$03
      0xCD, 0x05,                    // $0209: MOV X,#$05
      0x06, 0xE4, 0xFD, 0xF0, 0xFB,  // OR A,(X) ; MOV A,$FD ; BEQ
      0xCD, 0xF4,                    // MOV X,#$F4
      0x06, 0xE4, 0xFD, 0xF0, 0xFB,  // OR A,(X) ; MOV A,$FD ; BEQ
      0x7D, 0xE4, 0xFE, 0xF0, 0xFB,  // MOV A,X ; MOV A,$FE ; BEQ
      0x24, 0x10, 0xE4, 0xFD, 0xF0, 0xFA,  // AND A,$10 ; MOV A,$FD ; BEQ
      0x48, 0x77, 0xE4, 0xF4, 0xF0, 0xFA,  // EOR A,#$77 ; MOV A,$F4 ; BEQ
      0xAB, 0x10,                    // INC $10
      0x5F, 0x09, 0x02,              // JMP $0209
  };
  const std::vector<uint8_t> disabled_timer = {
      0x8F, 0x00, 0xF1,        // MOV $F1,#$00
      0xE4, 0xFD, 0xF0, 0xFC,  // MOV A,$FD ; BEQ: for ever
  };
  // Direct page 1: the loop reads $01F4, plain RAM (7), not the port (9).
  const std::vector<uint8_t> page_one = {
      0x40,                    // SETP
      0xE4, 0xF4, 0xD0, 0xFC,  // MOV A,$F4 ; BNE: for ever
  };
  // The loop at $0FFC is the last frame of the echo buffer ($0800-$0FFF),
  // which echo writes of silence turn into four NOPs on the 512th sample,
  // long before the timer ticks: from then on the program counts in $20.
  const std::vector<uint8_t> in_echo = {
      0x8F, 0xFA, 0xFA,        // MOV $FA,#$FA
      0x8F, 0x01, 0xF1,        // MOV $F1,#$01
      0x5F, 0xFC, 0x0F,        // JMP $0FFC
  };
  struct Case {
    const char *name;
    const std::vector<uint8_t> *prog;  // null: the boot ROM
    std::vector<uint8_t> values;       // what the CPU writes to the ports
    bool echo;
    // The least count of waits the batched runs below pass over as one
    // (about one a call and more, as every loop is found after a pass);
    // -1: any count.
    int waits;
  };
  const Case cases[] = {
      {"timer waits", &timer_waits, {}, false, 100},
      {"port waits", &port_waits, {0, 0x33, 0x44, 0x55, 0x66, 0x01, 0x80}, false, 100},
      {"waits with an instruction ahead of the read", &led_waits, {0, 0x12}, false, 100},
      {"a disabled timer", &disabled_timer, {3}, false, 100},
      {"direct page 1", &page_one, {9}, false, 0},
      {"a loop the echo buffer overwrites", &in_echo, {}, true, -1},
      {"the boot ROM", nullptr, {0xCC, 0x00, 0x01, 0x02, 0xAA}, false, 50},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    auto setup = [&](Apu *a) {
      apu_reset(a);
      if (c.prog) load(a, *c.prog);
      a->ram[0x01F4] = 7;
      a->in_ports[0] = 9;
      if (c.echo) {
        const uint8_t loop[] = {0xE4, 0xFD, 0xF0, 0xFC,  // $0FFC: MOV A,$FD ; BEQ
                                0x3A, 0x20,              // INCW $20
                                0x5F, 0xFC, 0x0F};       // JMP $0FFC
        std::memcpy(a->ram + 0xFFC, loop, sizeof loop);
        Dsp *d = &a->dsp;
        dsp_write(d, 0x6D, 0x08);  // ESA $0800
        dsp_write(d, 0x7D, 0x01);
        dsp_write(d, 0x6C, 0x00);  // echo writes on (of 0: no voice plays, the FIR is 0)
      }
    };
    // Queued writes at fixed points of the run.
    std::mt19937 rng(29);
    struct Write {
      uint32_t at;
      uint8_t port, value, ahead;
    };
    std::vector<Write> writes;
    for (uint32_t at = 500; at < 120000 && !c.values.empty(); at += 300 + rng() % 4000)
      writes.push_back({at, (uint8_t)(rng() & 3), c.values[rng() % c.values.size()], (uint8_t)(rng() % 40)});
    const uint32_t kTotal = 130000;
    // Runs `a` to kTotal cycles in calls of 1 to `max_call` cycles, with
    // `beside` (when given) run alongside in single cycles and compared
    // with it after every call.
    auto run = [&](Apu *a, uint32_t max_call, Apu *beside) {
      std::mt19937 sizes(7);
      uint32_t total = 0;
      size_t next = 0;
      while (total < kTotal) {
        while (next < writes.size() && writes[next].at == total) {
          const Write &w = writes[next++];
          apu_queue_port_write(a, w.port, w.value, total + w.ahead);
          if (beside) apu_queue_port_write(beside, w.port, w.value, total + w.ahead);
        }
        uint32_t n = 1 + sizes() % max_call;
        const uint32_t limit = next < writes.size() ? writes[next].at : kTotal;
        if (n > limit - total) n = limit - total;
        apu_step_cycles(a, n);
        total += n;
        if (beside) {
          for (uint32_t k = 0; k < n; k++) apu_cycle(beside);
          ASSERT_EQ(save_block(a), save_block(beside)) << "after " << total << " cycles";
          ASSERT_EQ(a->cycles_left, beside->cycles_left) << "after " << total << " cycles";
        }
      }
    };
    ApuPtr one(apu_create(), apu_destroy), small(apu_create(), apu_destroy), big(apu_create(), apu_destroy);
    std::vector<JournalEntry> journals[2];
    int r = 0;
    for (Apu *a : {small.get(), big.get()}) {
      setup(a);
      apu_journal_reset_for_test();
      audio_stats_reset_for_test();
      g_watched = a;
      apu_journal_set_position_source(watched_position);
      run(a, a == small.get() ? 6 : 3000, nullptr);
      apu_journal_set_position_source(nullptr);
      journals[r++] = journal_entries();
    }
    EXPECT_TRUE(journals[0] == journals[1]) << journals[0].size() << " and " << journals[1].size() << " events";
    expect_same(small.get(), big.get());
    // The same calls again beside single cycles.
    setup(big.get());
    setup(one.get());
    const uint64_t waits0 = apu_wait_spans;
    run(big.get(), 3000, one.get());
    if (HasFatalFailure()) return;
    const uint64_t waits = apu_wait_spans - waits0;
    if (c.waits == 0) {
      EXPECT_EQ(waits, 0u) << "a wait passed over where none can be";
    } else if (c.waits > 0) {
      EXPECT_GE(waits, (uint64_t)c.waits) << "the runs missed waits";
    }
    expect_same(one.get(), big.get());
    if (c.prog == &led_waits) {
      EXPECT_GT(big->ram[0x10], 3) << "the timers moved the program on";
    }
    if (c.prog == &timer_waits) {
      EXPECT_GT(big->ram[0x10], 3) << "the timers moved the program on";
    }
    if (c.prog == &port_waits) {
      EXPECT_GT(journals[0].size(), 20u) << "the ports moved the program on";
    }
    if (c.echo) {
      EXPECT_EQ(big->ram[0xFFC], 0x00) << "the echo wrote over the loop";
      EXPECT_GT(big->ram[0x21], 0x10) << "the program counted from then on";
    }
  }
}

TEST(ApuBatch, WaitLoopsNearTheEchoBufferEqualSingleCycles) {
  // A timer wait loop and then a branch to itself, placed beside or inside
  // the echo buffer, whose writes (zeros here: nothing sounds) replace the
  // code they reach. Loops the writes cannot reach pass whole; the others
  // run instruction by instruction. Either way the state is that of single
  // cycles. The buffer's length changes in the middle of a pass in one case,
  // which the passes after the current one take.
  struct Case {
    const char *name;
    uint8_t esa, edl, edl_later;
    uint16_t loop;  // where the loop sits
  };
  const Case cases[] = {
      {"after a one-block buffer", 0x10, 1, 1, 0x1800},
      {"inside the buffer", 0x10, 1, 1, 0x1400},
      {"below the buffer's start", 0x10, 1, 1, 0x0FFC},
      {"beyond the current pass, within the next", 0x10, 1, 2, 0x1A00},
      {"past a buffer that wraps round", 0xF8, 2, 2, 0x0900},
      {"in a buffer that wraps round", 0xF8, 2, 2, 0x0700},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> boot = {
        0x8F, 0x02, 0xFA,                                             // MOV $FA,#2
        0x8F, 0x01, 0xF1,                                             // MOV $F1,#$01
        0x5F, (uint8_t)c.loop, (uint8_t)(c.loop >> 8),                // JMP loop
    };
    const uint8_t loop[] = {
        0xE4, 0xFD, 0xF0, 0xFC,  // MOV A,$FD ; BEQ -4
        0xAB, 0x30,              // INC $30
        0x2F, 0xFE,              // BRA *
    };
    ApuPtr one = make_apu(), two = make_apu();
    for (Apu *a : {one.get(), two.get()}) {
      load(a, boot);
      std::memcpy(a->ram + c.loop, loop, sizeof loop);
      Dsp *d = &a->dsp;
      dsp_write(d, 0x6D, c.esa);
      dsp_write(d, 0x7D, c.edl);
      dsp_write(d, 0x6C, 0x00);  // echo writes on
    }
    for (int call = 0; call < 120; call++) {
      if (call == 20) {
        dsp_write(&one->dsp, 0x7D, c.edl_later);
        dsp_write(&two->dsp, 0x7D, c.edl_later);
      }
      apu_step_cycles(two.get(), 1000);
      for (int k = 0; k < 1000; k++) apu_cycle(one.get());
    }
    expect_same(one.get(), two.get());
  }
}

}  // namespace

TEST(ApuBatch, TimersTurnedOnInsideLongRunsEqualSingleCycles) {
  // A long run brings the timers up only where a tick of a running one
  // falls due; the prescalers of the stopped ones move on unseen. A timer
  // turned on in the middle of such a stretch must start from where its
  // prescaler stands then, without the ticks of the cycles it spent off.
  // The program turns timer 2 (a tick every 16 cycles) and timer 0 (every
  // 128) on and off in turn after waits of changing length (Y counts down
  // from a value that moves on each round), logging what it reads from
  // each. Every instruction runs from plain RAM, through the direct fetch.
  const std::vector<uint8_t> prog = {
      0x8F, 0x01, 0xFC,        // $0200: MOV $FC,#1 (timer 2: an output per tick)
      0x8F, 0x01, 0xFA,        // MOV $FA,#1
      0x8F, 0x00, 0xF1,        // $0206: MOV $F1,#0 (all off)
      0xAB, 0x20,              // INC $20
      0xEB, 0x20,              // MOV Y,$20
      0xFE, 0xFE,              // DBNZ Y,* (a wait of 4 cycles per count)
      0x8F, 0x04, 0xF1,        // MOV $F1,#$04 (timer 2 on)
      0xE4, 0xFF,              // MOV A,$FF
      0xD5, 0x00, 0x03,        // MOV $0300+X,A
      0x3D,                    // INC X
      0xE4, 0xFF, 0xF0, 0xFC,  // MOV A,$FF ; BEQ (wait for its next tick)
      0xD5, 0x00, 0x03,        // MOV $0300+X,A
      0x3D,                    // INC X
      0x8F, 0x01, 0xF1,        // MOV $F1,#$01 (timer 0 on, 2 off)
      0xEB, 0x20,              // MOV Y,$20
      0xFE, 0xFE,              // DBNZ Y,*
      0xE4, 0xFD, 0xF0, 0xFC,  // MOV A,$FD ; BEQ
      0xD5, 0x00, 0x03,        // MOV $0300+X,A
      0x3D,                    // INC X
      0x5F, 0x06, 0x02,        // JMP $0206
  };
  for (uint32_t max_call : {7u, 300u, 5000u}) {
    SCOPED_TRACE(max_call);
    ApuPtr one = make_apu(), two = make_apu();
    load(one.get(), prog);
    load(two.get(), prog);
    const uint64_t careful0 = apu_careful_steps, direct0 = apu_direct_spans;
    std::mt19937 rng(41);
    uint32_t total = 0;
    while (total < 400000) {
      const uint32_t n = 1 + rng() % max_call;
      apu_step_cycles(two.get(), n);
      for (uint32_t k = 0; k < n; k++) apu_cycle(one.get());
      total += n;
      ASSERT_EQ(std::memcmp(one->timers, two->timers, sizeof one->timers), 0) << "after " << total << " cycles";
      ASSERT_EQ(std::memcmp(one->ram + 0x300, two->ram + 0x300, 256), 0) << "after " << total << " cycles";
    }
    expect_same(one.get(), two.get());
    EXPECT_GT(two->ram[0x20], 200) << "the program went round many times";
    EXPECT_EQ(apu_careful_steps - careful0, 0u) << "an instruction took the careful fetch";
    if (max_call > 32) {
      EXPECT_GT(apu_direct_spans - direct0, 5000u) << "the runs chained no instructions";
    }
  }
}
