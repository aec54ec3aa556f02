// The bridge's idle detectors on the fixture ROM bridge_idle_hirom, whose
// code sits at the title's addresses: the title wait loop with its charges
// and conditions, the quiescent detector, the vblank fast-forward and a
// small scheduler loop that runs the fixture from reset through an IRQ.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/aot.h"
#include "core/bridge.h"
#include "core/bridge_internal.h"
#include "core/bus.h"
#include "core/cart.h"
#include "core/cpu_state.h"
#include "core/interp_cpu.h"
#include "core/module_registry.h"
#include "core/runtime.h"
#include "core/snes.h"
#include "support/test_support.h"

namespace {

constexpr uint32_t kWait = 0xC084B2;

class BridgeIdle : public ::testing::Test {
 protected:
  void SetUp() override {
    rom_ = qmtest::read_file(qmtest::fixture_rom("bridge_idle_hirom"));
    ASSERT_FALSE(rom_.empty()) << "fixture ROM bridge_idle_hirom.sfc missing";
    for (const char *n : {"QUILLMOOR_NO_D9FF", "QUILLMOOR_VFF_LOG", "QUILLMOOR_NO_VBLANK_FF"}) unsetenv(n);
    runtime_reset_for_tests();
    bus_reset_for_tests();
    cpu_state_init(&g_cpu, g_ram);
    memset(g_ram, 0, kWramSize);
    s_ = snes_create(g_ram);
    ASSERT_NE(s_, nullptr);
    g_snes = s_;
    ASSERT_TRUE(cart_load(&s_->cart, kCartHiRom, rom_.data(), (int32_t)rom_.size(), 0));
    aot_set_module(nullptr);
    interp_bridge_reset_for_tests();
    frame_counter = 0;
    // The wait loop's conditions, all met: native mode, 8-bit A, D = 0,
    // I clear, V-IRQ on at line 216.
    g_cpu.e = 0;
    g_cpu.m = g_cpu.x = 1;
    g_cpu.i = 0;
    g_cpu.D = 0;
    g_cpu.S = 0x1FFF;
    g_cpu.master_cycles = 5000;
    s_->clock = 5000;
    s_->irq_v_enable = 1;
    s_->vtime = 216;
  }
  void TearDown() override {
    aot_set_module(program_module_find("main"));
    cart_free(&s_->cart);
    snes_destroy(s_);
    g_snes = nullptr;
    frame_counter = 0;
    interp_bridge_reset_for_tests();
  }
  int slice(uint32_t pc, uint64_t budget) {
    interp_set_deadline(budget ? g_cpu.master_cycles + budget : 0);
    int r = interp_run_scheduled(&g_cpu, pc);
    interp_set_deadline(0);
    return r;
  }
  ResumeEvent last_event() {
    ResumeEvent e{};
    EXPECT_TRUE(interp_resume_event_recent(0, &e));
    return e;
  }
  std::vector<uint8_t> rom_;
  Snes *s_ = nullptr;
};

TEST_F(BridgeIdle, WaitLoopRunsInlineToTheDeadline) {
  const uint64_t m0 = g_cpu.master_cycles, c0 = g_cpu.cpu_cycles;
  EXPECT_EQ(slice(kWait, 1000), 1);
  // Each LDA and each taken BEQ is 18 master cycles (3 CPU cycles); 56 of
  // them first reach 1,000, the last a BEQ, so the loop stops at the LDA.
  EXPECT_EQ(g_cpu.master_cycles - m0, 56u * 18);
  EXPECT_EQ(g_cpu.cpu_cycles - c0, 56u * 3);
  EXPECT_EQ(interp_step_total, 0u) << "no instruction went through the interpreter";
  EXPECT_EQ(apu_pending_master, 0u);
  EXPECT_EQ(last_event().reason, kResumeD9Deadline);
  EXPECT_EQ(interp_resume_pc(), kWait);
  // A deadline that falls after an LDA stops at the BEQ.
  const uint64_t m1 = g_cpu.master_cycles;
  EXPECT_EQ(slice(kWait, 18 * 3), 1);
  EXPECT_EQ(g_cpu.master_cycles - m1, 18u * 3);
  EXPECT_EQ(interp_resume_pc(), kWait + 2);
  EXPECT_EQ(g_cpu.z, 1);
}

TEST_F(BridgeIdle, WaitLoopEndsAtAnIrqAndWhenTheFlagIsSet) {
  s_->irq_flag = 1;
  const uint64_t m0 = g_cpu.master_cycles;
  EXPECT_EQ(slice(kWait, 100000), 1);
  EXPECT_EQ(last_event().reason, kResumeD9Irq);
  EXPECT_EQ(interp_resume_pc(), kWait);
  EXPECT_EQ(g_cpu.master_cycles, m0) << "the IRQ test comes before the first LDA";
  s_->irq_flag = 0;
  // The flag set: LDA (18) and the BEQ not taken (12), then the bridge goes
  // on at $84B6 and stops there at the deadline.
  g_ram[0xD9] = 0x81;
  const uint64_t m1 = g_cpu.master_cycles;
  EXPECT_EQ(slice(kWait, 30), 1);
  EXPECT_EQ(g_cpu.master_cycles - m1, 30u);
  EXPECT_EQ(interp_step_total, 0u);
  EXPECT_EQ(last_event().reason, kResumeDeadline);
  EXPECT_EQ(interp_resume_pc(), 0xC084B6u);
  EXPECT_EQ(g_cpu.A & 0xFF, 0x81);
  EXPECT_EQ(g_cpu.n, 1);
  EXPECT_EQ(g_cpu.z, 0);
}

TEST_F(BridgeIdle, EachConditionBlocksTheWaitLoop) {
  struct Case {
    const char *what;
    void (*apply)(Snes *s);
  } cases[] = {
      {"VTIME not 216", [](Snes *s) { s->vtime = 215; }},
      {"V-IRQ off", [](Snes *s) { s->irq_v_enable = 0; }},
      {"D not 0", [](Snes *) { g_cpu.D = 0x0100; }},
      {"16-bit accumulator", [](Snes *) { g_cpu.m = 0; }},
      {"I set", [](Snes *) { g_cpu.i = 1; }},
      {"emulation mode", [](Snes *) {
         g_cpu.e = 1;
         g_cpu.S = 0x01FF;
       }},
      {"switched off", [](Snes *) { setenv("QUILLMOOR_NO_D9FF", "1", 1); }},
  };
  for (const Case &k : cases) {
    TearDown();
    SetUp();
    k.apply(s_);
    interp_bridge_reset_for_tests();
    EXPECT_EQ(slice(kWait, 2000), 1) << k.what;
    EXPECT_GT(interp_step_total, 10u) << k.what << ": the loop was interpreted";
    EXPECT_EQ(last_event().reason, kResumeDeadline) << k.what;
    unsetenv("QUILLMOOR_NO_D9FF");
  }
  TearDown();
  SetUp();
  setenv("QUILLMOOR_NO_D9FF", "0", 1);
  interp_bridge_reset_for_tests();
  EXPECT_EQ(slice(kWait, 2000), 1);
  EXPECT_EQ(interp_step_total, 0u) << "\"0\" keeps the wait loop on";
  EXPECT_EQ(last_event().reason, kResumeD9Deadline);
  unsetenv("QUILLMOOR_NO_D9FF");
}

TEST_F(BridgeIdle, QuiescentPollEndsTheSlice) {
  // LDA $7E1000 / BEQ: period 2 from step 0; the entry of step 64 is the
  // first with one quiet match and is met again at step 66.
  EXPECT_EQ(slice(0xC08400, 0), 1);
  EXPECT_EQ(last_event().reason, kResumeQuiescent);
  EXPECT_EQ(interp_resume_pc(), 0xC08400u);
  EXPECT_EQ(interp_step_total, 66u);
  // NOP, then a loop of three first seen at step 1: the slice ends at step 67.
  const uint64_t before = interp_step_total;
  EXPECT_EQ(slice(0xC08420, 0), 1);
  EXPECT_EQ(last_event().reason, kResumeQuiescent);
  EXPECT_EQ(interp_resume_pc(), 0xC08421u);
  EXPECT_EQ(interp_step_total - before, 67u);
}

TEST_F(BridgeIdle, VolatilePollIsNotQuiescent) {
  // The wait loop interpreted (V-IRQ off) reads $00D9, a volatile address:
  // never quiescent, so the slice runs to its deadline.
  s_->irq_v_enable = 0;
  EXPECT_EQ(slice(kWait, 50000), 1);
  EXPECT_EQ(last_event().reason, kResumeDeadline);
  EXPECT_GT(interp_step_total, 1000u);
}

TEST_F(BridgeIdle, VblankFastForwardAtTheTitlesPolls) {
  // Line 100 of frame 20, no V-IRQ, no deadline: the BPL form skips to the
  // first 42-cycle loop boundary that reaches line 225. Entered at the poll
  // itself, or through a slide of NOPs before it (every step of a slice
  // without a deadline is tested).
  struct Case {
    const char *what;
    uint32_t entry;
  } cases[] = {{"at the poll", 0xC0849E}, {"through a NOP slide", 0xC08480}};
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    setenv("QUILLMOOR_VFF_LOG", "1", 1);
    interp_bridge_reset_for_tests();
    frame_counter = 20;
    s_->irq_v_enable = 0;
    const uint64_t m = 20ull * kFrameMaster + 100ull * kLineMaster;
    g_cpu.master_cycles = m;
    s_->clock = m;
    s_->vpos = 100;
    s_->hpos = 0;
    g_ram[0xD9] = 1;  // the wait loop falls through to the quiet poll
    g_ram[0x20] = 0;
    testing::internal::CaptureStderr();
    EXPECT_EQ(slice(k.entry, 0), 1);
    std::string log = testing::internal::GetCapturedStderr();
    if (k.entry == 0xC0849E) {
      EXPECT_NE(log.find("[VFF] fire f=20 pc=C0849E m=" + std::to_string(m)), std::string::npos) << log;
      EXPECT_NE(log.find("target=" + std::to_string(m + 170520) + " skip=170520"), std::string::npos) << log;
      EXPECT_GE(g_cpu.master_cycles, m + 170520);
    } else {
      EXPECT_NE(log.find("[VFF] fire f=20 pc=C0849E"), std::string::npos) << log;
      EXPECT_GE(g_cpu.master_cycles, 20ull * kFrameMaster + 225ull * kLineMaster);
    }
    EXPECT_EQ(last_event().reason, kResumeQuiescent);
    EXPECT_EQ(g_ram[0x20], 0x5A) << "the program went on past the polls";
    unsetenv("QUILLMOOR_VFF_LOG");
  }
}

TEST_F(BridgeIdle, VblankFastForwardHonoursTheVIrqLine) {
  setenv("QUILLMOOR_VFF_LOG", "1", 1);
  interp_bridge_reset_for_tests();
  // A BMI poll at line 240 with the V-IRQ at line 250 is left alone.
  frame_counter = 20;
  s_->vtime = 250;
  const uint64_t m = 20ull * kFrameMaster + 240ull * kLineMaster;
  g_cpu.master_cycles = m;
  s_->clock = m;
  s_->vpos = 240;
  s_->in_vblank = 1;
  g_ram[0xD9] = 1;
  testing::internal::CaptureStderr();
  slice(0xC084A3, 0);
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("[VFF] entry f=20 pc=C084A3"), std::string::npos) << log;
  EXPECT_EQ(log.find("[VFF] fire"), std::string::npos) << log;
  // Too early in the run (frame 10 or less): nothing happens either.
  frame_counter = 5;
  s_->irq_v_enable = 0;
  testing::internal::CaptureStderr();
  slice(0xC0849E, 0);
  log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(log.find("[VFF] fire"), std::string::npos) << log;
  unsetenv("QUILLMOOR_VFF_LOG");
}

// A small frame loop like the scheduler's: slices to a deadline, IRQs
// between them. The fixture boots, polls for vblank, waits in the title
// loop for the IRQ handler's flag, writes its marker and goes quiet.
TEST_F(BridgeIdle, FixtureRunsFromResetThroughTheIrq) {
  s_->irq_v_enable = 0;
  s_->vtime = 0;
  g_cpu.e = 1;
  g_cpu.i = 1;
  g_cpu.S = 0x01FF;
  uint32_t pc = 0x008000;
  int irqs = 0;
  bool saw_d9_irq = false, quiet = false;
  for (int iter = 0; iter < 400 && !quiet; iter++) {
    interp_set_deadline(g_cpu.master_cycles + 20000);
    interp_run_scheduled(&g_cpu, pc);
    interp_set_deadline(0);
    if (interp_resume_pc()) pc = interp_resume_pc();
    interp_take_wai();
    const ResumeEvent e = last_event();
    saw_d9_irq |= e.reason == kResumeD9Irq;
    quiet = e.reason == kResumeQuiescent;
    if (s_->irq_flag && !g_cpu.i) {
      auto wr = [](void *, uint32_t a, uint8_t v) { g_ram[a & 0x1FFF] = v; };
      const uint32_t vec = interp_push_interrupt_frame(nullptr, wr, &g_cpu.S, g_cpu.e, (uint8_t)(pc >> 16),
                                                       (uint16_t)pc, cpu_pack_p(&g_cpu), InterpVector::Irq);
      g_cpu.i = 1;
      g_cpu.d = 0;
      g_cpu.PB = 0;
      const uint16_t handler = cpu_read16(&g_cpu, 0, (uint16_t)vec);
      EXPECT_EQ(interp_run_interrupt(&g_cpu, handler), 1);
      irqs++;
    }
  }
  EXPECT_TRUE(quiet);
  EXPECT_GE(irqs, 1);
  EXPECT_TRUE(saw_d9_irq) << "the title wait loop ended by the IRQ";
  EXPECT_EQ(g_ram[0x20], 0x5A);
  EXPECT_EQ(pc, 0xC08400u);
  EXPECT_EQ(g_cpu.S, 0x1FFF);
}

}  // namespace
