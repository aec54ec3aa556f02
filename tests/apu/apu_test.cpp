// The APU unit: reset timing, the I/O page, timers, the port queue and its
// guest-time anchor, batched versus single-cycle runs, the save block and
// an upload through the boot ROM's handshake.
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "chips/apu/apu.h"
#include "base/state_stream.h"
#include "support/test_support.h"
#include "apu/apu_test_helpers.h"

namespace {

using apu_test::ApuPtr;
using apu_test::load;
using apu_test::make_apu;
using apu_test::save_block;

TEST(Apu, FirstSampleOnCycleZeroFirstInstructionOnCycleSeven) {
  ApuPtr apu = make_apu();
  apu_cycle(apu.get());
  EXPECT_EQ(dsp_ring_occupancy(&apu->dsp), 1u);  // sample made on cycle 0
  for (int k = 1; k < 7; k++) apu_cycle(apu.get());
  EXPECT_EQ(apu->spc.pc, 0xFFC0);  // nothing ran on cycles 0-6
  apu_cycle(apu.get());            // cycle 7
  EXPECT_EQ(apu->spc.pc, 0xFFC2);
  EXPECT_EQ(apu->spc.x, 0xEF);
  EXPECT_EQ(apu->total_cycles, 8u);
}

TEST(Apu, BootRomOverlay) {
  ApuPtr apu = make_apu();
  Apu *a = apu.get();
  apu_spc_write(a, 0xFFC0, 0x12);
  EXPECT_EQ(a->ram[0xFFC0], 0x12);
  EXPECT_EQ(apu_spc_read(a, 0xFFC0), 0xCD);  // still the ROM
  EXPECT_EQ(apu_spc_read(a, 0xFFFE), 0xC0);
  apu_spc_write(a, 0xF1, 0x00);
  EXPECT_EQ(apu_spc_read(a, 0xFFC0), 0x12);
  apu_spc_write(a, 0xF1, 0x80);
  EXPECT_EQ(apu_spc_read(a, 0xFFC0), 0xCD);
}

TEST(Apu, IoPageReadsAndRam) {
  ApuPtr apu = make_apu();
  Apu *a = apu.get();
  for (uint16_t r : {0xF0, 0xF1, 0xFA, 0xFB, 0xFC}) {
    apu_spc_write(a, r, 0x5A);
    EXPECT_EQ(apu_spc_read(a, r), 0) << std::hex << r;
    EXPECT_EQ(a->ram[r], 0x5A) << std::hex << r;
  }
  apu_spc_write(a, 0xF8, 0x11);
  apu_spc_write(a, 0xF9, 0x22);
  EXPECT_EQ(apu_spc_read(a, 0xF8), 0x11);
  EXPECT_EQ(apu_spc_read(a, 0xF9), 0x22);
  // Output ports go to the CPU side; input ports come from it.
  apu_spc_write(a, 0xF5, 0x99);
  EXPECT_EQ(apu_read_port(a, 1), 0x99);
  apu_set_port(a, 2, 0x44);
  EXPECT_EQ(apu_spc_read(a, 0xF6), 0x44);
  // $F1 bits 4 and 5 clear the input ports in pairs.
  apu_set_port(a, 0, 1);
  apu_set_port(a, 1, 2);
  apu_set_port(a, 3, 4);
  apu_spc_write(a, 0xF1, 0x10);
  EXPECT_EQ(a->in_ports[0] | a->in_ports[1], 0);
  EXPECT_EQ(a->in_ports[2], 0x44);
  apu_spc_write(a, 0xF1, 0x20);
  EXPECT_EQ(a->in_ports[2] | a->in_ports[3], 0);
  // $F2/$F3 reach the S-DSP; latch values of $80+ read the low register.
  apu_spc_write(a, 0xF2, 0x04);
  apu_spc_write(a, 0xF3, 0x33);
  EXPECT_EQ(a->dsp.regs[0x04], 0x33);
  apu_spc_write(a, 0xF2, 0x84);
  EXPECT_EQ(apu_spc_read(a, 0xF2), 0x84);
  EXPECT_EQ(apu_spc_read(a, 0xF3), 0x33);
  apu_spc_write(a, 0xF3, 0x77);  // ignored
  EXPECT_EQ(a->dsp.regs[0x04], 0x33);
}

// The instructions' own way to the S-DSP's registers (the SPC700 reaches
// $F2/$F3 without the bus functions): a latch of $80+ reads the low
// register and drops writes, which RAM still takes; a read-modify-write of
// $F2 moves the latch. Both the single-cycle and the batched run.
TEST(Apu, DspRegistersThroughInstructions) {
  const std::vector<uint8_t> prog = {
      0x8F, 0x04, 0xF2,  // MOV $F2,#$04
      0x8F, 0x33, 0xF3,  // MOV $F3,#$33
      0x8F, 0x84, 0xF2,  // MOV $F2,#$84
      0xE4, 0xF2,        // MOV A,$F2
      0xC4, 0x10,        // MOV $10,A
      0x8F, 0x77, 0xF3,  // MOV $F3,#$77 (dropped)
      0xE4, 0xF3,        // MOV A,$F3
      0xC4, 0x11,        // MOV $11,A
      0xAB, 0xF2,        // INC $F2
      0xE5, 0xF2, 0x00,  // MOV A,!$00F2
      0xC4, 0x12,        // MOV $12,A
      0xEF,              // SLEEP
  };
  for (bool batched : {false, true}) {
    SCOPED_TRACE(batched ? "batched" : "single cycles");
    ApuPtr apu = make_apu();
    Apu *a = apu.get();
    load(a, prog);
    if (batched) {
      apu_step_cycles(a, 400);
    } else {
      for (int k = 0; k < 400; k++) apu_cycle(a);
    }
    ASSERT_TRUE(a->spc.stopped);
    EXPECT_EQ(a->dsp.regs[0x04], 0x33);
    EXPECT_EQ(a->ram[0x10], 0x84);
    EXPECT_EQ(a->ram[0x11], 0x33);
    EXPECT_EQ(a->ram[0x12], 0x85);
    EXPECT_EQ(a->dsp_addr, 0x85);
    EXPECT_EQ(a->ram[0xF3], 0x77);
  }
}

TEST(Apu, TimerCountsAndReadClears) {
  ApuPtr apu = make_apu();
  Apu *a = apu.get();
  load(a, {0x2F, 0xFE});  // BRA self
  apu_spc_write(a, 0xFA, 2);     // timer 0: every 2 ticks of 128 cycles
  apu_spc_write(a, 0xF1, 0x01);
  apu_step_cycles(a, 256 * 3);   // 6 ticks (the first at the next cycle)
  EXPECT_EQ(apu_spc_read(a, 0xFD), 3);
  EXPECT_EQ(apu_spc_read(a, 0xFD), 0);
  // The 4-bit output wraps from 15 to 0.
  apu_step_cycles(a, 256 * 16);
  EXPECT_EQ(apu_spc_read(a, 0xFD), 0);
  apu_step_cycles(a, 256 * 17);
  EXPECT_EQ(apu_spc_read(a, 0xFD), 1);
}

TEST(Apu, TimerTargetZeroMeans256Ticks) {
  ApuPtr apu = make_apu();
  Apu *a = apu.get();
  load(a, {0x2F, 0xFE});
  apu_spc_write(a, 0xFC, 0);     // timer 2, 16-cycle ticks
  apu_spc_write(a, 0xF1, 0x04);
  apu_step_cycles(a, 16 * 255);  // ticks on cycles 0, 16, ... 4064: 255 of them
  EXPECT_EQ(a->timers[2].output, 0);
  apu_step_cycles(a, 1);
  EXPECT_EQ(a->timers[2].output, 1);
  EXPECT_EQ(a->timers[2].counter, 0);
}

TEST(Apu, EnablingAnEnabledTimerKeepsItsCount) {
  ApuPtr apu = make_apu();
  Apu *a = apu.get();
  load(a, {0x2F, 0xFE});
  apu_spc_write(a, 0xFB, 3);
  apu_spc_write(a, 0xF1, 0x02);
  apu_step_cycles(a, 128 * 7 + 1);  // 8 ticks: output 2, counter 2
  EXPECT_EQ(a->timers[1].output, 2);
  EXPECT_EQ(a->timers[1].counter, 2);
  apu_spc_write(a, 0xF1, 0x02);
  EXPECT_EQ(a->timers[1].output, 2);
  EXPECT_EQ(a->timers[1].counter, 2);
  // Off and on again clears counter and output, not the prescaler.
  uint8_t countdown = a->timers[1].countdown;
  apu_spc_write(a, 0xF1, 0x00);
  apu_spc_write(a, 0xF1, 0x02);
  EXPECT_EQ(a->timers[1].output, 0);
  EXPECT_EQ(a->timers[1].counter, 0);
  EXPECT_EQ(a->timers[1].countdown, countdown);
}

TEST(Apu, QueueRefusesThe1025thWrite) {
  ApuPtr apu = make_apu();
  for (int k = 0; k < 1024; k++) EXPECT_TRUE(apu_queue_port_write(apu.get(), 0, (uint8_t)k, 100));
  EXPECT_FALSE(apu_queue_port_write(apu.get(), 0, 0, 100));
  EXPECT_EQ(apu_queue_pending(apu.get()), 1024u);
  apu_cycle(apu.get());  // all stamped at the current cycle: applied
  EXPECT_EQ(apu_queue_pending(apu.get()), 0u);
  EXPECT_EQ(apu->in_ports[0], 0xFF);
}

TEST(Apu, QueueStampsFollowGuestTime) {
  ApuPtr apu = make_apu();
  Apu *a = apu.get();
  load(a, {0x2F, 0xFE});
  apu_step_cycles(a, 1000);
  // First write anchors guest time 5,000 at APU cycle 1,000.
  ASSERT_TRUE(apu_queue_port_write(a, 1, 0x11, 5000));
  EXPECT_EQ(a->queue[0].cycle, 1000u);
  EXPECT_TRUE(apu_run_until(a, 5050, 100000));
  EXPECT_EQ(a->total_cycles, 1050u);
  EXPECT_EQ(a->in_ports[1], 0x11);
  ASSERT_TRUE(apu_queue_port_write(a, 1, 0x22, 5100));
  EXPECT_EQ(a->queue[1].cycle, 1100u);
  // The run reaches the write's cycle and applies it (one more cycle).
  EXPECT_TRUE(apu_run_until(a, 5100, 100000));
  EXPECT_EQ(a->in_ports[1], 0x22);
  EXPECT_EQ(a->total_cycles, 1101u);
  // A target below the last stamp is raised to it, so every queued write
  // is reached.
  ASSERT_TRUE(apu_queue_port_write(a, 1, 0x33, 5300));
  EXPECT_TRUE(apu_run_until(a, 5150, 100000));
  EXPECT_EQ(a->in_ports[1], 0x33);
  EXPECT_EQ(a->total_cycles, 1301u);

  // A write that maps before the APU's current cycle takes effect on the
  // next cycle; later writes keep their order.
  apu_step_cycles(a, 500);  // APU now ahead of guest time
  uint64_t now = a->total_cycles;
  ASSERT_TRUE(apu_queue_port_write(a, 2, 0x01, 5200));
  ASSERT_TRUE(apu_queue_port_write(a, 2, 0x02, 5201));
  EXPECT_EQ(a->queue[3].cycle, now);
  EXPECT_EQ(a->queue[4].cycle, now + 1);
  apu_cycle(a);
  EXPECT_EQ(a->in_ports[2], 0x01);
  apu_cycle(a);
  EXPECT_EQ(a->in_ports[2], 0x02);

  // Guest time going backwards re-anchors; stamps never decrease.
  ASSERT_TRUE(apu_queue_port_write(a, 3, 0x05, 10));
  EXPECT_EQ(a->anchor_guest, 10u);
  EXPECT_EQ(a->queue[5].cycle, a->total_cycles);
}

TEST(Apu, RunUntilWithoutAnchorOrBeforeItRunsNothing) {
  ApuPtr apu = make_apu();
  Apu *a = apu.get();
  EXPECT_TRUE(apu_run_until(a, 1000000, 17088));
  EXPECT_EQ(a->total_cycles, 0u);
  apu_step_cycles(a, 10);
  ASSERT_TRUE(apu_queue_port_write(a, 0, 1, 500));
  EXPECT_TRUE(apu_run_until(a, 499, 17088));
  EXPECT_EQ(a->total_cycles, 10u);
  // Budget: false when it runs out, with the APU where the budget left it.
  EXPECT_FALSE(apu_run_until(a, 500 + 50000, 17088));
  EXPECT_EQ(a->total_cycles, 10u + 17088u);
  EXPECT_EQ(a->in_ports[0], 1);
}

TEST(Apu, StateLoadRebasesTheGuestClock) {
  ApuPtr apu = make_apu();
  Apu *a = apu.get();
  load(a, {0x2F, 0xFE});
  ASSERT_TRUE(apu_queue_port_write(a, 0, 1, 1000));
  apu_run_until(a, 2000, 17088);
  std::vector<uint8_t> block = save_block(a);
  uint64_t before = a->total_cycles;
  StateStream r = state_stream_mem_reader(block.data(), block.size());
  apu_serialize(a, &r);
  ASSERT_FALSE(r.failed);
  // The loaded state's guest clock is unrelated to the old mapping: a run
  // to a far guest time covers nothing until the clock is mapped again.
  EXPECT_TRUE(apu_run_until(a, 900000, 17088));
  EXPECT_EQ(a->total_cycles, before);
  apu_rebase(a, 900000);
  EXPECT_TRUE(apu_run_until(a, 900100, 17088));
  EXPECT_EQ(a->total_cycles, before + 100);
}

// Runs the same work twice, once cycle by cycle and once in batches of
// varying size, and compares the whole state.
TEST(Apu, BatchedRunEqualsSingleCycles) {
  // A program that polls all three timers, bounces port values and writes
  // S-DSP registers, so the instruction, timer, sample and queue boundaries
  // all fall at different places.
  const std::vector<uint8_t> prog = {
      0xE4, 0xFD,        // MOV A,$FD
      0xC4, 0xF4,        // MOV $F4,A
      0xE4, 0xFE,        // MOV A,$FE
      0xC4, 0xF5,        // MOV $F5,A
      0xE4, 0xFF,        // MOV A,$FF
      0x8F, 0x0C, 0xF2,  // MOV $F2,#$0C
      0xC4, 0xF3,        // MOV $F3,A
      0xE4, 0xF6,        // MOV A,$F6
      0xC4, 0xF7,        // MOV $F7,A
      0x9E,              // DIV (12 cycles)
      0x5F, 0x00, 0x02,  // JMP $0200
  };
  ApuPtr one = make_apu(), two = make_apu();
  for (Apu *a : {one.get(), two.get()}) {
    load(a, prog);
    apu_spc_write(a, 0xFA, 3);
    apu_spc_write(a, 0xFB, 0);
    apu_spc_write(a, 0xFC, 7);
    apu_spc_write(a, 0xF1, 0x07);
    for (int k = 0; k < 40; k++) apu_queue_port_write(a, (uint8_t)(k & 3), (uint8_t)(k * 7), 1000 + 97 * k);
  }
  std::mt19937 rng(7);
  uint32_t total = 0;
  while (total < 20000) {
    uint32_t n = rng() % 70 + 1;
    apu_step_cycles(two.get(), n);
    total += n;
  }
  for (uint32_t k = 0; k < total; k++) apu_cycle(one.get());
  EXPECT_EQ(save_block(one.get()), save_block(two.get()));
  EXPECT_EQ(one->total_cycles, two->total_cycles);
  EXPECT_EQ(one->q_read, two->q_read);
  EXPECT_EQ(one->dsp.ring_write, two->dsp.ring_write);
}

TEST(Apu, SaveBlockLayoutAndRoundTrip) {
  ApuPtr apu = make_apu();
  Apu *a = apu.get();
  load(a, {0x2F, 0xFE});
  apu_spc_write(a, 0xFA, 9);
  apu_spc_write(a, 0xF1, 0x01);
  apu_spc_write(a, 0xF2, 0x2C);
  apu_set_port(a, 3, 0x42);
  apu_step_cycles(a, 12345);
  std::vector<uint8_t> b = save_block(a);
  ASSERT_EQ(b.size(), 99255u);
  const uint8_t *r = b.data() + 65536;
  EXPECT_EQ(r[0], 0);     // boot ROM off
  EXPECT_EQ(r[1], 0x2C);  // DSP latch
  EXPECT_EQ(r[2] | r[3], 0);
  uint32_t cc = r[4] | (r[5] << 8) | (r[6] << 16) | ((uint32_t)r[7] << 24);
  EXPECT_EQ(cc, 12345u);
  EXPECT_EQ(r[11], 0x42);
  EXPECT_EQ(r[18 + 2], 9);  // timer 0 target
  EXPECT_EQ(r[18 + 4], 1);  // timer 0 enabled
  for (int k = 34; k < 40; k++) EXPECT_EQ(r[k], 0) << k;

  ApuPtr other = make_apu();
  StateStream rd = state_stream_mem_reader(b.data(), b.size());
  apu_serialize(other.get(), &rd);
  ASSERT_FALSE(rd.failed);
  EXPECT_EQ(rd.position, 99255u);
  EXPECT_EQ(save_block(other.get()), b);
  // Both continue identically (cycle phase and timers included).
  apu_step_cycles(a, 5000);
  apu_step_cycles(other.get(), 5000);
  EXPECT_EQ(save_block(other.get()), save_block(a));
}

TEST(Apu, PortQueueSnapshotRoundTrip) {
  ApuPtr apu = make_apu();
  Apu *a = apu.get();
  apu_step_cycles(a, 77);
  apu_queue_port_write(a, 1, 0xAB, 4000);
  apu_queue_port_write(a, 2, 0xCD, 4050);
  ApuPortQueueSnapshot snap;
  std::memset(&snap, 0, sizeof snap);
  apu_save_port_queue(a, &snap);
  EXPECT_EQ(snap.write_index, 2u);
  EXPECT_EQ(snap.total_cycles, 77u);
  EXPECT_EQ(snap.entries[1].cycle, 127u);
  EXPECT_EQ(snap.entries[1].port, 2);
  EXPECT_EQ(snap.entries[1].value, 0xCD);
  const uint8_t *raw = reinterpret_cast<const uint8_t *>(&snap);
  EXPECT_EQ(raw[16432], 1);  // anchor valid
  EXPECT_EQ(raw[16384], 0);  // read index
  EXPECT_EQ(raw[16388], 2);  // write index
  apu_run_until(a, 5000, 17088);
  EXPECT_EQ(apu_queue_pending(a), 0u);
  apu_restore_port_queue(a, &snap);
  EXPECT_EQ(apu_queue_pending(a), 2u);
  EXPECT_EQ(a->total_cycles, 77u);
  apu_save_port_queue(a, nullptr);
  apu_restore_port_queue(nullptr, &snap);
}

// Drives the boot ROM's upload protocol from the CPU side of the ports, as a
// game does, then reads the uploaded program's result back from the ports.
TEST(Apu, UploadThroughBootRomHandshake) {
  ApuPtr apu = make_apu();
  Apu *a = apu.get();
  uint64_t t = 0;
  auto run = [&](uint64_t dt) {
    t += dt;
    ASSERT_TRUE(apu_run_until(a, t, 1u << 20));
  };
  auto cpu_write = [&](uint8_t port, uint8_t v) {
    t += 12;
    ASSERT_TRUE(apu_queue_port_write(a, port, v, t));
  };
  auto wait_port0 = [&](uint8_t v) {
    for (int k = 0; k < 2000 && apu_read_port(a, 0) != v; k++) run(16);
    ASSERT_EQ(apu_read_port(a, 0), v);
  };
  // The boot ROM's ready signature appears after its RAM clear.
  ASSERT_TRUE(apu_queue_port_write(a, 3, 0, t));  // first write anchors the clock
  for (int k = 0; k < 2000 && !(apu_read_port(a, 0) == 0xAA && apu_read_port(a, 1) == 0xBB); k++)
    run(64);
  ASSERT_EQ(apu_read_port(a, 0), 0xAA);
  ASSERT_EQ(apu_read_port(a, 1), 0xBB);

  const std::vector<uint8_t> prog = {
      0x8F, 0x42, 0xF6,  // MOV $F6,#$42
      0xE4, 0xF6,        // MOV A,$F6   (input port 2)
      0xBC,              // INC A
      0xC4, 0xF7,        // MOV $F7,A   (output port 3)
      0x2F, 0xF9,        // BRA $0203
  };
  cpu_write(1, 1);  // transfer follows
  cpu_write(2, 0x00);
  cpu_write(3, 0x03);  // to $0300
  cpu_write(0, 0xCC);
  wait_port0(0xCC);
  for (size_t i = 0; i < prog.size(); i++) {
    cpu_write(1, prog[i]);
    cpu_write(0, (uint8_t)i);
    wait_port0((uint8_t)i);
  }
  // Start at $0300.
  uint8_t end = (uint8_t)(prog.size() + 1);
  cpu_write(1, 0);
  cpu_write(2, 0x00);
  cpu_write(3, 0x03);
  cpu_write(0, end);
  wait_port0(end);
  EXPECT_EQ(0, std::memcmp(a->ram + 0x300, prog.data(), prog.size()));
  cpu_write(2, 0x10);
  run(400);
  EXPECT_EQ(apu_read_port(a, 2), 0x42);
  EXPECT_EQ(apu_read_port(a, 3), 0x11);
  EXPECT_GE(a->spc.pc, 0x300);
  EXPECT_LT(a->spc.pc, 0x30A);
}

}  // namespace
