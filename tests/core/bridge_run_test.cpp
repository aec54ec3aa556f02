// Byte programs run through the interpreter bridge on a real machine with a
// small LoROM image built in the test: clock charges, exits, the call
// dispatch into generated bodies with returns and yields, the step cap, the
// bus callbacks, the deadline check and the rollback chunk.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/aot.h"
#include "core/bridge.h"
#include "core/bridge_internal.h"
#include "core/bus.h"
#include "core/cart.h"
#include "core/coproc_roles.h"
#include "core/cpu_state.h"
#include "core/interp_cpu.h"
#include "core/module_registry.h"
#include "core/runtime.h"
#include "core/snes.h"
#include "support/test_support.h"

namespace {

// ---- generated bodies of the test module ----
int g_body_calls;
uint8_t g_body_kind;
bool g_body_deadline_seen;
int g_yield_once;  // bodies at $9000: 1 = yield without a deadline once

// $00:9000: pops the return address like RTS and sets A; yields at the
// deadline (or once on request) at its own entry.
uint32_t body_9000(CpuState *cpu) {
  g_body_calls++;
  g_body_kind = cpu->entry_kind;
  g_body_deadline_seen = deadline_check(cpu);
  if (g_body_deadline_seen) return trap_yield(cpu, 0x009000);
  if (g_yield_once) {
    g_yield_once = 0;
    return trap_yield(cpu, 0x009000);
  }
  cpu->A = 0x1234;
  cpu->S = (uint16_t)(cpu->S + (cpu->entry_kind == 3 ? 3 : 2));
  return 0;
}
// $00:A000: consumes two inline bytes after the call (return adjust 2).
uint32_t body_a000(CpuState *cpu) {
  g_body_calls++;
  g_body_kind = cpu->entry_kind;
  cpu->X = 0x00AB;
  cpu->S = (uint16_t)(cpu->S + (cpu->entry_kind == 3 ? 3 : 2));
  return 0;
}

// $00:B000: returns past its caller's frame (drops two more bytes) with
// result 2.
uint32_t body_b000(CpuState *cpu) {
  g_body_calls++;
  cpu->S = (uint16_t)(cpu->S + 4);
  return 2;
}

// What the machine showed a generated body at its entry: the clocks, the
// beam, the refresh count and two bytes the caller stored just before.
struct BodyView {
  uint64_t master, bus_clock, beam_clock, refresh_acc, refresh_ref;
  uint16_t hpos, vpos;
  uint8_t in_vblank, byte10, byte11;
  bool operator==(const BodyView &) const = default;
};
std::vector<BodyView> g_body_views;

// What `cpu` and the machine show now.
BodyView view_of(const CpuState &cpu) {
  BodyView v{};
  v.master = cpu.master_cycles;
  v.bus_clock = cpu.bus_clock;
  dram_refresh_get(&v.refresh_acc, &v.refresh_ref);
  if (g_snes) {
    v.beam_clock = g_snes->clock;
    v.hpos = g_snes->hpos;
    v.vpos = g_snes->vpos;
    v.in_vblank = g_snes->in_vblank;
  }
  v.byte10 = g_ram[0x10];
  v.byte11 = g_ram[0x11];
  return v;
}

// $00:C000: records what it sees and pops the return address like RTS.
uint32_t body_c000(CpuState *cpu) {
  g_body_views.push_back(view_of(*cpu));
  cpu->S = (uint16_t)(cpu->S + (cpu->entry_kind == 3 ? 3 : 2));
  return 0;
}

const AotEntry kEntries[] = {
    {0x009000, {body_9000, body_9000, body_9000, body_9000}, 0},
    {0x00A000, {body_a000, body_a000, body_a000, body_a000}, 2},
    {0x00B000, {body_b000, body_b000, body_b000, body_b000}, 0},
    {0x00C000, {body_c000, body_c000, body_c000, body_c000}, 0},
};
ProgramModule g_module = {"bridge_test", "", kEntries, 4, nullptr, 0, 0, {0}, "", ""};

// A stand-in coprocessor for the DSP-1 role that records when it was run.
struct FakeChip {
  std::vector<uint64_t> runs;
  std::vector<uint64_t> reads_at;  // the time it had reached at each register read
  uint64_t now = 0;
  // The main CPU's registers as CpuState showed them at the last register read.
  uint16_t seen_a = 0, seen_x = 0, seen_s = 0;
  uint8_t seen_p = 0;
};
FakeChip g_chip;
void *chip_create(Cart *) { return &g_chip; }
void chip_destroy(void *) {}
void chip_reset(void *) {}
void chip_run_until(void *, uint64_t t) {
  g_chip.runs.push_back(t);
  if (t > g_chip.now) g_chip.now = t;
}
void chip_set_bus(void *, uint32_t) {}
bool chip_irq(void *) { return false; }
void chip_serialize(void *, StateStream *) {}
uint8_t chip_read(void *, uint8_t, uint16_t) {
  g_chip.reads_at.push_back(g_chip.now);
  g_chip.seen_a = g_cpu.A;
  g_chip.seen_x = g_cpu.X;
  g_chip.seen_s = g_cpu.S;
  g_chip.seen_p = g_cpu.P;
  return 0x5A;
}
void chip_write(void *, uint8_t, uint16_t, uint8_t) {}
uint8_t chip_ram_read(void *, uint32_t) { return 0; }
void chip_ram_write(void *, uint32_t, uint8_t) {}
uint8_t chip_rom_read(void *, uint8_t, uint16_t, uint32_t) { return 0; }
bool chip_busy(void *) { return false; }
uint8_t chip_vector_read(void *, uint16_t) { return 0; }
uint8_t *chip_ram_pointer(void *, uint8_t, uint16_t) { return nullptr; }
int64_t chip_map_rom(void *, uint8_t, uint16_t) { return -1; }
bool chip_stream_read(void *, uint8_t, uint16_t, uint8_t *) { return false; }
void chip_dma_write(void *, uint16_t, uint8_t) {}
const CoprocRoles kFakeRoles = {"fake", chip_create, chip_destroy, chip_reset, chip_run_until, chip_set_bus,
                                chip_irq, chip_serialize, chip_read, chip_write, chip_ram_read, chip_ram_write,
                                chip_rom_read, chip_busy, chip_vector_read, chip_ram_pointer, chip_map_rom,
                                chip_stream_read, chip_dma_write, nullptr, nullptr, coproc_none_rom_pointer, nullptr};

void set_env(const char *name, const char *value) {
  if (value)
    setenv(name, value, 1);
  else
    unsetenv(name);
}

class Bridge : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!program_module_find("bridge_test")) {
      ASSERT_TRUE(program_module_register(&g_module));
    }
    runtime_reset_for_tests();
    bus_reset_for_tests();
    cpu_state_init(&g_cpu, g_ram);
    memset(g_ram, 0, kWramSize);
    rom_.assign(0x8000, 0xEA);  // NOPs
    s_ = snes_create(g_ram);
    ASSERT_NE(s_, nullptr);
    g_snes = s_;
    aot_set_module(&g_module);
    for (const char *n : {"QUILLMOOR_INTERP_STEP_CAP", "QUILLMOOR_LLE_BOUNCE", "QUILLMOOR_LLE_APU_FLUSH_THRESH"})
      unsetenv(n);
    interp_bridge_reset_for_tests();
    g_body_calls = 0;
    g_body_kind = 0;
    g_yield_once = 0;
    // Native mode, 8-bit registers, interrupts enabled.
    g_cpu.e = 0;
    g_cpu.i = 0;
    g_cpu.S = 0x1FFF;
    g_cpu.master_cycles = 100000;
  }
  void TearDown() override {
    aot_set_module(program_module_find("main"));
    cart_free(&s_->cart);
    snes_destroy(s_);
    g_snes = nullptr;
    fastrom_enabled = false;
    interp_bridge_reset_for_tests();
  }
  // Code bytes at a LoROM address $00:8000-$FFFF (seen at $80:xxxx too).
  void code(uint16_t at, std::initializer_list<uint8_t> bytes) {
    for (uint8_t b : bytes) rom_[(at++) & 0x7FFF] = b;
  }
  void load(CartType type = kCartLoRom) {
    ASSERT_TRUE(cart_load(&s_->cart, type, rom_.data(), (int32_t)rom_.size(), 0));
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
  // Pushes a native interrupt frame for the interrupted PC and P.
  void push_frame(uint32_t pc24, uint8_t p) {
    auto wr = [](void *, uint32_t a, uint8_t v) { g_ram[a & 0x1FFF] = v; };
    interp_push_interrupt_frame(nullptr, wr, &g_cpu.S, false, (uint8_t)(pc24 >> 16), (uint16_t)pc24, p,
                                InterpVector::Irq);
    g_cpu.i = 1;
    g_cpu.d = 0;
    g_cpu.PB = 0;
  }
  std::vector<uint8_t> rom_;
  Snes *s_ = nullptr;
};

TEST_F(Bridge, NopChargesSlowRomAndFastRomBanks) {
  load();
  struct Case {
    uint32_t pc;
    bool fast;
    uint64_t master;
  } cases[] = {{0x008000, false, 14}, {0x808000, false, 14}, {0x808000, true, 12}, {0x008000, true, 14}};
  for (const Case &k : cases) {
    fastrom_enabled = k.fast;
    const uint64_t m0 = g_cpu.master_cycles, c0 = g_cpu.cpu_cycles, steps0 = interp_step_total;
    // A deadline of one master cycle: the NOP runs, the next step exits.
    EXPECT_EQ(slice(k.pc, 1), 1);
    EXPECT_EQ(g_cpu.master_cycles - m0, k.master) << std::hex << k.pc << " fast=" << k.fast;
    EXPECT_EQ(g_cpu.cpu_cycles - c0, 2u);
    EXPECT_EQ(interp_step_total - steps0, 1u);
    EXPECT_EQ(interp_resume_pc(), k.pc + 1);
    EXPECT_EQ(last_event().reason, kResumeDeadline);
  }
}

TEST_F(Bridge, DeadlineIsTestedBeforeTheFirstStepButIrqIsNot) {
  load();
  // Deadline already reached: nothing runs.
  interp_set_deadline(g_cpu.master_cycles);
  EXPECT_EQ(interp_run_scheduled(&g_cpu, 0x008000), 1);
  interp_set_deadline(0);
  EXPECT_EQ(interp_step_total, 0u);
  EXPECT_EQ(interp_resume_pc(), 0x008000u);
  // IRQ line asserted: the first instruction still runs, the slice stops before the second.
  s_->irq_flag = 1;
  EXPECT_EQ(slice(0x008000, 1000), 1);
  EXPECT_EQ(interp_step_total, 1u);
  EXPECT_EQ(interp_resume_pc(), 0x008001u);
  EXPECT_EQ(last_event().reason, kResumeIrqPending);
  // With I set the IRQ does not stop the slice.
  g_cpu.i = 1;
  EXPECT_EQ(slice(0x008000, 14 * 5), 1);
  EXPECT_EQ(last_event().reason, kResumeDeadline);
  EXPECT_EQ(interp_resume_pc(), 0x008005u);
}

TEST_F(Bridge, JsrAndJslIntoBodiesContinueBehindTheCall) {
  code(0x8000, {0x20, 0x00, 0x90});              // JSR $9000 (body)
  code(0x8003, {0x22, 0x00, 0xA0, 0x00});        // JSL $00A000 (body, return adjust 2)
  code(0x8007, {0x11, 0x22});                    // inline bytes the body consumes
  code(0x8009, {0xCB});                          // WAI
  load();
  EXPECT_EQ(slice(0x008000, 0), 1);
  EXPECT_EQ(g_body_calls, 2);
  EXPECT_EQ(g_body_kind, 3) << "JSL enters with kind 3";
  EXPECT_EQ(g_cpu.A & 0xFFFF, 0x1234);
  EXPECT_EQ(g_cpu.X, 0x00AB);
  EXPECT_EQ(g_cpu.S, 0x1FFF) << "both bodies popped their return addresses";
  EXPECT_EQ(interp_resume_pc(), 0x00800Au) << "WAI after $8009";
  EXPECT_EQ(interp_aot_calls, 2u);
  EXPECT_EQ(interp_take_wai(), 1);
  EXPECT_EQ(interp_take_wai(), 0);
  // Only the JSR, the JSL and the WAI were interpreted.
  EXPECT_EQ(interp_step_total, 3u);
}

TEST_F(Bridge, YieldingBodyPastTheDeadlineResumesAtTheYieldAddress) {
  code(0x8000, {0x20, 0x00, 0x90});  // JSR $9000
  code(0x8003, {0xCB});              // WAI
  code(0x9000, {0xA9, 0x77, 0x60});  // the routine's own code: LDA #$77 ; RTS
  load();
  // The JSR itself passes the deadline; the body sees it and yields.
  EXPECT_EQ(slice(0x008000, 1), 1);
  EXPECT_TRUE(g_body_deadline_seen);
  EXPECT_EQ(interp_resume_pc(), 0x009000u);
  EXPECT_EQ(last_event().reason, kResumeDeadlineUnwind);
  EXPECT_EQ(bridge_yield.pending, 0);
  EXPECT_EQ(g_cpu.S, 0x1FFD) << "the JSR's return address stays for the routine";
  // The next slice interprets the routine from its entry and returns behind the call.
  EXPECT_EQ(slice(interp_resume_pc(), 0), 1);
  EXPECT_EQ(g_cpu.A & 0xFF, 0x77);
  EXPECT_EQ(g_cpu.S, 0x1FFF);
  EXPECT_EQ(interp_resume_pc(), 0x008004u);
  EXPECT_EQ(last_event().reason, kResumeWai);
}

TEST_F(Bridge, YieldWithoutDeadlineIsConsumedByItsOwnerRun) {
  code(0x8000, {0x20, 0x00, 0x90});  // JSR $9000
  code(0x8003, {0xCB});              // WAI
  code(0x9000, {0xA9, 0x77, 0x60});
  load();
  g_yield_once = 1;
  EXPECT_EQ(slice(0x008000, 0), 1);
  EXPECT_EQ(g_cpu.A & 0xFF, 0x77) << "interpreted on from the yield PC";
  EXPECT_EQ(interp_resume_pc(), 0x008004u);
  bool consumed = false;
  for (uint32_t i = 0; i < 4; i++) {
    ResumeEvent e;
    if (interp_resume_event_recent(i, &e) && e.reason == kResumeYieldUnwind) {
      consumed = true;
      EXPECT_EQ(e.kind, kResumeUnwindConsume);
      EXPECT_EQ(e.old_pc, 0x008000u);
      EXPECT_EQ(e.new_pc, 0x009000u);
    }
  }
  EXPECT_TRUE(consumed);
}

// A generated body called from an interrupt run never yields at the
// deadline; the run itself stops there once the body has returned, its
// frame kept for the next slice.
TEST_F(Bridge, DeadlineCheckIsFalseInInterruptRuns) {
  code(0x8100, {0x20, 0x00, 0x90, 0x40});  // handler: JSR $9000 ; RTI
  load();
  push_frame(0x008000, 0x00);
  interp_set_deadline(g_cpu.master_cycles + 1);  // passed by the JSR
  EXPECT_EQ(interp_run_interrupt(&g_cpu, 0x008100), 1);
  interp_set_deadline(0);
  EXPECT_EQ(g_body_calls, 1);
  EXPECT_FALSE(g_body_deadline_seen);
  EXPECT_EQ(last_event().reason, kResumeDeadline);
  EXPECT_EQ(interp_resume_pc(), 0x008103u) << "the RTI is left for the next slice";
  EXPECT_EQ(g_cpu.S, 0x1FFB);
  EXPECT_EQ(g_cpu.PB, 0);
}

TEST_F(Bridge, BounceSwitchOffInterpretsCalleesOnlyInSlices) {
  set_env("QUILLMOOR_LLE_BOUNCE", "0");
  interp_bridge_reset_for_tests();
  code(0x8000, {0x20, 0x00, 0x90, 0xCB});  // JSR $9000 ; WAI
  code(0x9000, {0xA9, 0x77, 0x60});
  code(0x8100, {0x20, 0x00, 0x90, 0x40});  // handler: JSR $9000 ; RTI
  load();
  EXPECT_EQ(slice(0x008000, 0), 1);
  EXPECT_EQ(g_body_calls, 0);
  EXPECT_EQ(g_cpu.A & 0xFF, 0x77);
  push_frame(0x008000, 0x00);
  EXPECT_EQ(interp_run_interrupt(&g_cpu, 0x008100), 1);
  EXPECT_EQ(g_body_calls, 1);
  EXPECT_EQ(g_cpu.A & 0xFFFF, 0x1234);
  unsetenv("QUILLMOOR_LLE_BOUNCE");
}

// An interrupt handler is ordinary code: its run ends where a slice would
// (WAI, the deadline, an interrupt request once the handler has cleared I)
// with the handler's registers and its frame on the stack, and the next
// slice goes on inside it; with I set a pending request does not stop it.
TEST_F(Bridge, InterruptRunEndsWhereASliceWouldKeepingItsFrame) {
  struct Case {
    const char *what;
    std::vector<uint8_t> handler;  // at $00:8100
    uint64_t budget;               // master cycles from the entry to the deadline (0: reached)
    bool irq;                      // the machine's IRQ line is up
    int reason;                    // of the exit; -1: the RTI, no event
    uint32_t resume;
    uint64_t steps;
  };
  constexpr uint64_t kNone = ~0ull;
  const Case cases[] = {
      {"WAI", {0xCB, 0xA9, 0x42, 0x40}, kNone, false, kResumeWai, 0x008101, 1},  // WAI ; LDA #$42 ; RTI
      {"the deadline", {0xEA, 0xEA, 0xEA, 0xEA, 0xEA, 0x40}, 14 * 3, false, kResumeDeadline, 0x008103, 3},
      {"the deadline before the first step", {0xEA, 0x40}, 0, false, kResumeDeadline, 0x008100, 0},
      {"an IRQ after CLI", {0x58, 0xEA, 0xEA, 0x40}, kNone, true, kResumeIrqPending, 0x008101, 1},  // CLI ; NOP ; NOP ; RTI
      {"an IRQ with I set", {0xEA, 0xEA, 0x40}, kNone, true, -1, 0x008050, 3},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    rom_.assign(0x8000, 0xEA);
    for (size_t i = 0; i < k.handler.size(); i++) rom_[(0x8100 + i) & 0x7FFF] = k.handler[i];
    cart_free(&s_->cart);
    load();
    interp_bridge_reset_for_tests();
    g_cpu.S = 0x1FFF;
    g_cpu.i = 0;
    g_cpu.m = g_cpu.x = 1;
    g_cpu.P = cpu_pack_p(&g_cpu);
    push_frame(0x008050, g_cpu.P);
    interp_resume_set(0x008050, kResumeDeadline, g_cpu.S);
    s_->irq_flag = k.irq ? 1 : 0;
    const uint64_t events = interp_resume_event_count();
    interp_set_deadline(k.budget == kNone ? 0 : g_cpu.master_cycles + k.budget);
    EXPECT_EQ(interp_run_interrupt(&g_cpu, 0x008100), 1);
    interp_set_deadline(0);
    s_->irq_flag = 0;
    EXPECT_EQ(interp_step_total, k.steps);
    EXPECT_EQ(interp_resume_pc(), k.resume);
    if (k.reason < 0) {
      EXPECT_EQ(interp_resume_event_count(), events) << "RTI records no resume event";
      EXPECT_EQ(g_cpu.S, 0x1FFF);
      EXPECT_EQ(g_cpu.i, 0) << "the interrupted code's I flag";
    } else {
      EXPECT_EQ(last_event().reason, k.reason);
      EXPECT_EQ(g_cpu.S, 0x1FFB) << "the frame stays for the handler";
      EXPECT_EQ(g_cpu.i, k.irq ? 0 : 1) << "the handler's I flag";
    }
    EXPECT_EQ(interp_take_wai(), k.reason == kResumeWai ? 1 : 0);
  }
}

TEST_F(Bridge, WaiEndsSlicesAndInterruptRunsAlike) {
  code(0x8000, {0xCB, 0xCB});              // WAI ; WAI
  code(0x8100, {0xCB, 0xA9, 0x42, 0x40});  // handler: WAI ; LDA #$42 ; RTI
  load();
  EXPECT_EQ(slice(0x008000, 0), 1);
  EXPECT_EQ(interp_resume_pc(), 0x008001u);
  EXPECT_EQ(last_event().reason, kResumeWai);
  EXPECT_EQ(interp_take_wai(), 1);
  push_frame(0x008001, 0x00);
  EXPECT_EQ(interp_run_interrupt(&g_cpu, 0x008100), 1);
  EXPECT_EQ(last_event().reason, kResumeWai);
  EXPECT_EQ(interp_resume_pc(), 0x008101u) << "the handler waits behind its WAI";
  EXPECT_EQ(interp_take_wai(), 1);
  EXPECT_EQ(g_cpu.S, 0x1FFB);
  // Woken, it goes on in a slice; its RTI there is an ordinary instruction.
  EXPECT_EQ(slice(interp_resume_pc(), 0), 1);
  EXPECT_EQ(g_cpu.A & 0xFF, 0x42);
  EXPECT_EQ(g_cpu.S, 0x1FFF);
  EXPECT_EQ(last_event().reason, kResumeWai);
  EXPECT_EQ(interp_resume_pc(), 0x008002u) << "the RTI went on behind the interrupted WAI, at the next one";
}

TEST_F(Bridge, StepCapFromItsSwitch) {
  struct Case {
    const char *value;
    int32_t cap;
  } cases[] = {{nullptr, 2000000}, {"10", 1000}, {"5000", 5000}};
  for (const Case &k : cases) {
    set_env("QUILLMOOR_INTERP_STEP_CAP", k.value);
    interp_bridge_reset_for_tests();
    EXPECT_EQ(interp_step_cap(), k.cap) << (k.value ? k.value : "unset");
  }
  set_env("QUILLMOOR_INTERP_STEP_CAP", "10");
  interp_bridge_reset_for_tests();
  // REP #$10 ; loop: INX ; BRA loop (16-bit X: never quiet, never writes)
  code(0x8000, {0xC2, 0x10, 0xE8, 0x80, 0xFD});
  load();
  testing::internal::CaptureStderr();
  EXPECT_EQ(slice(0x008000, 0), 0);
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(interp_step_total, 1000u);
  EXPECT_EQ(last_event().reason, kResumeStepCap);
  EXPECT_EQ(interp_resume_pc(), 0x008003u) << "after the 1,000th step (an INX)";
  EXPECT_NE(log.find("[interp_cap] entry=$008000"), std::string::npos) << log;
  EXPECT_NE(log.find("[diag] PC=$"), std::string::npos) << log;
  unsetenv("QUILLMOOR_INTERP_STEP_CAP");
}

TEST_F(Bridge, WritesRestartTheStepCounterInSlicesOnly) {
  set_env("QUILLMOOR_INTERP_STEP_CAP", "10");
  interp_bridge_reset_for_tests();
  // REP #$10 ; loop: INX ; STX $10 ; BRA loop
  code(0x8000, {0xC2, 0x10, 0xE8, 0x86, 0x10, 0x80, 0xFB});
  code(0x8100, {0xC2, 0x10, 0xE8, 0x86, 0x10, 0x80, 0xFB});
  load();
  // A slice that keeps writing only ends at its deadline.
  EXPECT_EQ(slice(0x008000, 200000), 1);
  EXPECT_GT(interp_step_total, 3000u);
  EXPECT_EQ(last_event().reason, kResumeDeadline);
  // An interrupt run counts every step.
  push_frame(0x008000, 0x30);
  const uint64_t before = interp_step_total;
  testing::internal::CaptureStderr();
  EXPECT_EQ(interp_run_interrupt(&g_cpu, 0x008100), 0);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(interp_step_total - before, 1000u);
  unsetenv("QUILLMOOR_INTERP_STEP_CAP");
}

// Between steps that touch nothing but plain memory the beam is moved
// without the machine's full catch-up; a register write must end that, so an
// H-IRQ it enables still stops the slice at the first step after its dot.
TEST_F(Bridge, BeamMovesStepByStepAndARegisterWriteBringsTheFullCatchUpBack) {
  struct Case {
    const char *what;
    bool enable_hirq;  // LDA #$10 ; STA $4200 first
  } cases[] = {{"NOPs only", false}, {"H-IRQ enabled by a write", true}};
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    rom_.assign(0x8000, 0xEA);
    if (k.enable_hirq) code(0x8000, {0xA9, 0x10, 0x8D, 0x00, 0x42});
    cart_free(&s_->cart);
    load();
    s_->irq_h_enable = 0;
    s_->irq_flag = 0;
    s_->htime = 150;  // dot 600
    s_->vpos = 10;
    s_->hpos = 0;
    s_->clock = g_cpu.master_cycles;
    dram_refresh_set(0, g_cpu.master_cycles);  // no refresh due before dot 1,024
    const uint64_t m0 = g_cpu.master_cycles;
    EXPECT_EQ(slice(0x008000, 900), 1);
    EXPECT_EQ(s_->clock, g_cpu.master_cycles);
    EXPECT_EQ(s_->vpos, 10);
    if (k.enable_hirq) {
      EXPECT_EQ(last_event().reason, kResumeIrqPending);
      EXPECT_EQ(s_->irq_flag, 1);
      EXPECT_GT(s_->hpos, 600);
      EXPECT_LE(s_->hpos, 600 + 14);  // within one NOP of the dot
    } else {
      EXPECT_EQ(last_event().reason, kResumeDeadline);
      EXPECT_EQ(s_->hpos, g_cpu.master_cycles - m0);
      EXPECT_GE(s_->hpos, 900);
    }
  }
}

// A plain run lets the refresh count and the beam wait inside its quiet
// window; a run with the registers written back before every step (not
// plain) moves them step by step. Both must leave, and show to register
// reads, generated bodies and at every kind of exit, exactly the same
// machine. Without the APU no hand-over settles the window between steps.
TEST_F(Bridge, QuietWindowShowsTheMachineAsTheStepByStepMoves) {
  struct Case {
    const char *what;
    std::vector<uint8_t> program;  // at $00:8000
    uint8_t reason;                // of the slices' last resume event
    bool bodies;                   // the program calls the recording body
  };
  const Case cases[] = {
      {"register reads and a body call in a loop",
       {0xEA, 0xEA, 0xEA, 0xEA, 0xEA, 0xEA, 0xEA, 0xEA, 0xEA, 0xEA, 0xEA, 0xEA,  // NOPs
        0xAD, 0x37, 0x21,  // LDA $2137 (latches the H counter from the beam)
        0xAD, 0x3C, 0x21,  // LDA $213C
        0x85, 0x10,        // STA $10
        0xAD, 0x12, 0x42,  // LDA $4212 (vblank and hblank from the beam)
        0x85, 0x11,        // STA $11
        0x20, 0x00, 0xC0,  // JSR $C000 (the body records the machine)
        0xEA, 0xEA, 0xEA, 0xEA, 0xEA, 0xEA, 0xEA, 0xEA, 0xEA, 0xEA,  // NOPs
        0xEA, 0xEA, 0xEA, 0xEA, 0xEA, 0xEA, 0xEA, 0xEA, 0xEA, 0xEA,
        0x4C, 0x00, 0x80},  // JMP $8000
       kResumeDeadline, true},
      {"a quiet loop ends the slice as quiescent inside the window",
       {0xEA, 0xEA, 0xEA, 0xEA, 0x80, 0xFA},  // NOP x4 ; BRA $8000
       kResumeQuiescent, false},
      {"WAI ends the slice inside the window", {0xEA, 0xEA, 0xEA, 0xEA, 0xEA, 0xCB, 0x80, 0xF8},  // NOPs ; WAI ; BRA
       kResumeWai, false},
  };
  set_env("QUILLMOOR_INTERP_NOAPU", "1");
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    rom_.assign(0x8000, 0xEA);
    for (size_t i = 0; i < k.program.size(); i++) rom_[i] = k.program[i];
    cart_free(&s_->cart);
    load();
    struct Run {
      std::vector<BodyView> views;       // at every body entry
      std::vector<BodyView> slice_ends;  // after every slice
      uint64_t cpu_cycles = 0;
      uint8_t reason = 0xFF;
    };
    const auto run = [&](bool step_by_step) {
      set_env("QUILLMOOR_WLOG_STATE", step_by_step ? "1" : nullptr);
      interp_bridge_reset_for_tests();
      memset(g_ram, 0, kWramSize);
      cpu_state_init(&g_cpu, g_ram);
      g_cpu.e = 0;
      g_cpu.i = 1;
      g_cpu.m = g_cpu.x = 1;
      g_cpu.S = 0x1FFF;
      g_cpu.master_cycles = 100000;
      s_->irq_h_enable = s_->irq_v_enable = 0;
      s_->irq_flag = 0;
      s_->vpos = 200;  // on into vertical blank
      s_->hpos = 0;
      s_->in_vblank = 0;
      s_->clock = g_cpu.master_cycles;
      dram_refresh_set(0, g_cpu.master_cycles);
      g_body_views.clear();
      Run out;
      uint32_t pc = 0x008000;
      for (int i = 0; i < 60; i++) {
        EXPECT_EQ(slice(pc, 8 * 1364), 1);
        pc = interp_resume_pc();
        if (pc == 0) pc = 0x008000;
        out.reason = last_event().reason;
        out.slice_ends.push_back(view_of(g_cpu));
      }
      out.views = g_body_views;
      out.cpu_cycles = g_cpu.cpu_cycles;
      set_env("QUILLMOOR_WLOG_STATE", nullptr);
      return out;
    };
    const Run windowed = run(false), stepped = run(true);
    EXPECT_EQ(windowed.reason, k.reason);
    EXPECT_EQ(stepped.reason, k.reason);
    EXPECT_TRUE(windowed.slice_ends == stepped.slice_ends);
    EXPECT_EQ(windowed.cpu_cycles, stepped.cpu_cycles);
    for (const BodyView &v : windowed.slice_ends) EXPECT_EQ(v.beam_clock, v.master);
    EXPECT_EQ(windowed.views.size(), stepped.views.size());
    EXPECT_TRUE(windowed.views == stepped.views);
    if (!k.bodies) continue;
    // A body sees the beam and the refresh count at the clock; the
    // counters read back from the beam move, and vertical blank came.
    ASSERT_GT(windowed.views.size(), 200u);
    bool hblank_seen = false, vblank_seen = false, left_vblank = false;
    for (const BodyView &v : windowed.views) {
      EXPECT_EQ(v.beam_clock, v.master);
      EXPECT_EQ(v.refresh_ref, v.master);
      hblank_seen |= (v.byte11 & 0x40) != 0;
      vblank_seen |= (v.byte11 & 0x80) != 0;
      left_vblank |= vblank_seen && !(v.byte11 & 0x80);
    }
    EXPECT_TRUE(hblank_seen);
    EXPECT_TRUE(vblank_seen);
    EXPECT_TRUE(left_vblank);
    EXPECT_NE(windowed.views.front().byte10, windowed.views[1].byte10);
  }
  set_env("QUILLMOOR_INTERP_NOAPU", nullptr);
}

// A handler at the step cap still holds its frame: nothing is unwound, and
// the next slice goes on inside the handler with its registers.
TEST_F(Bridge, InterruptHandlerAtTheCapKeepsItsFrame) {
  set_env("QUILLMOOR_INTERP_STEP_CAP", "10");
  interp_bridge_reset_for_tests();
  // handler: REP #$30 ; LDA #$5555 ; TCD ; loop: INX ; PHA ; PLA ; BRA loop
  code(0x8100, {0xC2, 0x30, 0xA9, 0x55, 0x55, 0x5B, 0xE8, 0x48, 0x68, 0x80, 0xFB});
  load();
  g_cpu.A = 0x1111;
  g_cpu.X = 0x22;
  g_cpu.D = 0x0000;
  g_cpu.m = g_cpu.x = 1;
  g_cpu.P = cpu_pack_p(&g_cpu);
  interp_resume_set(0x008050, kResumeDeadline, g_cpu.S);
  push_frame(0x008050, g_cpu.P);
  testing::internal::CaptureStderr();
  EXPECT_EQ(interp_run_interrupt(&g_cpu, 0x008100), 0);
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("[interp_cap] entry=$008100"), std::string::npos) << log;
  EXPECT_EQ(log.find("unwound"), std::string::npos) << log;
  EXPECT_EQ(last_event().reason, kResumeStepCap);
  const uint32_t resume = interp_resume_pc();
  EXPECT_GE(resume, 0x008106u);
  EXPECT_LE(resume, 0x008109u) << "inside the handler's loop";
  EXPECT_EQ(g_cpu.S, 0x1FFB) << "the interrupt frame stays";
  EXPECT_EQ(g_cpu.D, 0x5555) << "the handler's registers";
  EXPECT_EQ(g_cpu.m, 0);
  EXPECT_EQ(g_cpu.i, 1);
  unsetenv("QUILLMOOR_INTERP_STEP_CAP");
}

// An interrupt handler that returns or pulls past the frame its entry pushed
// is back in the code it interrupted, or in a caller of that code: the run
// ends there and the next slice resumes at the core's PC. A handler whose
// pulls and calls stay within the frame still runs to its RTI.
TEST_F(Bridge, InterruptRunEndsWhenTheHandlerLeavesItsFrame) {
  code(0x8200, {0x60});  // a subroutine: RTS
  struct Case {
    const char *what;
    bool emulation;
    uint16_t s;         // S of the interrupted code, before the caller's return address
    bool long_return;   // that address is a JSL's (3 bytes), else a JSR's (2)
    std::vector<uint8_t> handler;
    bool left;          // the run ends where the handler left its frame
    uint32_t resume;    // then: the resume address
    uint16_t s_after;
    uint32_t rti_resume = 0x008050;  // else: where the RTI goes on
  } cases[] = {
      {"native: 4 pulls drop the frame, RTL to the caller", false, 0x1FFF, true,
       {0x68, 0x68, 0x68, 0x68, 0x6B}, true, 0x008004, 0x1FFF},
      {"native: a fifth pull reaches past the frame", false, 0x1FFF, true,
       {0x68, 0x68, 0x68, 0x68, 0x68, 0x80, 0xFE}, true, 0x008105, 0x1FFD},
      {"emulation: 3 pulls drop the frame, RTS to the caller", true, 0x01FF, false,
       {0x68, 0x68, 0x68, 0x60}, true, 0x008004, 0x01FF},
      {"emulation: the caller's address wraps around page $01", true, 0x0101, false,
       {0x68, 0x68, 0x68, 0x60}, true, 0x008004, 0x0101},
      // The pushes put back the last byte pulled (the bank, 0) four times, so
      // the RTI goes on at $00:0000.
      {"native: pulls up to the frame's top and back, RTI", false, 0x1FFF, true,
       {0x68, 0x68, 0x68, 0x68, 0x48, 0x48, 0x48, 0x48, 0x40}, false, 0, 0x1FFC, 0x000000},
      {"native: a JSR and its RTS inside the handler, RTI", false, 0x1FFF, true,
       {0x20, 0x00, 0x82, 0x40}, false, 0, 0x1FFC},
      {"emulation: a pull and a push within the frame, RTI", true, 0x01FF, false,
       {0x68, 0x48, 0x40}, false, 0, 0x01FD},
      // LDA #$60 / STA $02,S: the stacked return address's low byte.
      {"native: the handler rewrites its return address, RTI", false, 0x1FFF, true,
       {0xA9, 0x60, 0x83, 0x02, 0x40}, false, 0, 0x1FFC, 0x008060},
      {"emulation: the handler rewrites its return address, RTI", true, 0x01FF, false,
       {0xA9, 0x60, 0x83, 0x02, 0x40}, false, 0, 0x01FD, 0x008060},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    for (size_t i = 0; i < k.handler.size(); i++) rom_[(0x8100 + i) & 0x7FFF] = k.handler[i];
    cart_free(&s_->cart);
    load();
    g_cpu.e = k.emulation ? 1 : 0;
    g_cpu.m = g_cpu.x = 1;
    g_cpu.S = k.s;
    // The caller's return address, pointing at the byte before $00:8004.
    auto push = [&](uint8_t v) {
      g_ram[g_cpu.S] = v;
      g_cpu.S = k.emulation ? (uint16_t)(0x0100 | ((g_cpu.S - 1) & 0xFF)) : (uint16_t)(g_cpu.S - 1);
    };
    if (k.long_return) push(0x00);
    push(0x80);
    push(0x03);
    auto wr = [](void *, uint32_t a, uint8_t v) { g_ram[a & 0x1FFF] = v; };
    g_cpu.P = cpu_pack_p(&g_cpu);
    interp_push_interrupt_frame(nullptr, wr, &g_cpu.S, k.emulation, 0x00, 0x8050, g_cpu.P, InterpVector::Irq);
    g_cpu.i = 1;
    g_cpu.d = 0;
    g_cpu.PB = 0;
    interp_resume_set(0x008050, kResumeDeadline, g_cpu.S);
    const uint64_t events = interp_resume_event_count();
    EXPECT_EQ(interp_run_interrupt(&g_cpu, 0x008100), 1);
    EXPECT_EQ(g_cpu.S, k.s_after);
    if (k.left) {
      EXPECT_EQ(interp_resume_event_count(), events + 1);
      EXPECT_EQ(last_event().reason, kResumeHandlerLeft);
      EXPECT_STREQ(interp_resume_reason_name(kResumeHandlerLeft), "handler_left");
      EXPECT_EQ(interp_resume_pc(), k.resume);
      EXPECT_EQ(g_cpu.i, 1) << "no RTI: the handler's flags stay";
    } else {
      EXPECT_EQ(interp_resume_event_count(), events) << "RTI records no resume event";
      EXPECT_EQ(interp_resume_pc(), k.rti_resume);
    }
  }
}

TEST(BridgeLength, ImmediateAndBlockMoveForms) {
  struct Case {
    uint8_t op;
    int m, x, length;
  } cases[] = {
      {0xA9, 1, 1, 2}, {0xA9, 0, 1, 3}, {0x89, 0, 0, 3}, {0x09, 0, 1, 3}, {0xE9, 1, 0, 2},
      {0xA2, 1, 1, 2}, {0xA2, 1, 0, 3}, {0xA0, 0, 0, 3}, {0xC0, 1, 0, 3}, {0xE0, 0, 1, 2},
      {0xA2, 0, 1, 2}, {0x22, 0, 0, 4}, {0x54, 1, 1, 3}, {0x44, 0, 0, 3}, {0x20, 1, 1, 3},
      {0xFC, 1, 1, 3}, {0xC2, 0, 0, 2}, {0xF4, 1, 1, 3}, {0x62, 1, 1, 3}, {0x82, 1, 1, 3},
      {0x5C, 1, 1, 4}, {0xEA, 0, 0, 1}, {0x00, 1, 1, 2}, {0x42, 1, 1, 2}, {0xAF, 1, 1, 4},
  };
  for (const Case &k : cases)
    EXPECT_EQ(interp_instruction_length(k.op, k.m, k.x), k.length)
        << std::hex << (int)k.op << " m=" << k.m << " x=" << k.x;
}

TEST_F(Bridge, BusCallbacksRefuseWideAccessOutsideTheIoWindow) {
  load();
  uint16_t v = 0;
  EXPECT_FALSE(interp_bus_read16(&g_cpu, 0x001FFF, 0x002000, &v));
  EXPECT_FALSE(interp_bus_read16(&g_cpu, 0x005FFF, 0x006000, &v));
  EXPECT_FALSE(interp_bus_read16(&g_cpu, 0x7E2100, 0x7E2101, &v));
  EXPECT_FALSE(interp_bus_read16(&g_cpu, 0x002100, 0x002102, &v)) << "not consecutive";
  EXPECT_TRUE(interp_bus_read16(&g_cpu, 0x004214, 0x004215, &v));
  EXPECT_FALSE(interp_bus_write16(&g_cpu, 0x002116, 0x002117, 0x1234, true)) << "read-modify-write";
  EXPECT_TRUE(interp_bus_write16(&g_cpu, 0x002116, 0x002117, 0x1234, false));
  EXPECT_FALSE(interp_bus_write16(&g_cpu, 0x7E0000, 0x7E0001, 0x1234, false));
}

TEST_F(Bridge, RepeatedVolatileReadCountsOneChange) {
  load();
  const uint64_t reads = volatile_read_count, changes = volatile_change_count;
  const uint8_t a = interp_bus_read8(&g_cpu, 0x004212);
  const uint8_t b = interp_bus_read8(&g_cpu, 0x004212);
  ASSERT_EQ(a, b);
  EXPECT_EQ(volatile_read_count - reads, 2u);
  EXPECT_EQ(volatile_change_count - changes, 1u);
  // Work RAM of bank $7E is neither volatile nor "other"; its bank-0 mirror is volatile.
  const uint64_t other = other_read_count;
  interp_bus_read8(&g_cpu, 0x7E0100);
  EXPECT_EQ(volatile_read_count - reads, 2u);
  interp_bus_read8(&g_cpu, 0x000100);
  EXPECT_EQ(volatile_read_count - reads, 3u);
  interp_bus_read8(&g_cpu, 0x008000);  // ROM
  EXPECT_EQ(other_read_count, other);
  interp_bus_read8(&g_cpu, 0x004300);  // I/O
  EXPECT_EQ(other_read_count, other + 1);
  EXPECT_TRUE(interp_volatile_address(0x804212));
  EXPECT_TRUE(interp_volatile_address(0x002140));
  EXPECT_FALSE(interp_volatile_address(0x002133));
  EXPECT_FALSE(interp_volatile_address(0xC04212)) << "not an S-DD1 cartridge";
}

TEST_F(Bridge, FlushThresholdSwitch) {
  struct Case {
    const char *value;
    uint64_t threshold;
  } cases[] = {{nullptr, 1024}, {"", 1024}, {"-5", 0}, {"0x100", 256}, {"4096", 4096}};
  for (const Case &k : cases) {
    set_env("QUILLMOOR_LLE_APU_FLUSH_THRESH", k.value);
    interp_bridge_reset_for_tests();
    EXPECT_EQ(lle_apu_flush_threshold(), k.threshold) << (k.value ? k.value : "unset");
  }
  // Threshold 0: the APU is caught up after every step.
  set_env("QUILLMOOR_LLE_APU_FLUSH_THRESH", "-5");
  interp_bridge_reset_for_tests();
  load();
  EXPECT_EQ(slice(0x008000, 14 * 3), 1);
  EXPECT_EQ(apu_pending_master, 0u);
  unsetenv("QUILLMOOR_LLE_APU_FLUSH_THRESH");
}

TEST_F(Bridge, SrbiChunkLayoutAndRoundTrip) {
  load();
  interp_resume_set(0x00ABCD, kResumeDeadline, 0);
  interp_set_deadline(0x1122334455667788ull);
  interp_bus_read8(&g_cpu, 0x004212);
  interp_bus_write8(&g_cpu, 0x7E0000, 1);
  apu_pending_master = 777;
  SrbiChunk c;
  memset(&c, 0xEE, sizeof c);
  srbi_save(&c);
  const uint8_t *raw = reinterpret_cast<const uint8_t *>(&c);
  EXPECT_EQ(sizeof c, 584u);
  EXPECT_EQ(memcmp(raw, "SRBI", 4), 0);
  EXPECT_EQ(raw[4] | raw[5] | raw[6] | raw[7], 0);
  uint64_t pending;
  memcpy(&pending, raw + 8, 8);
  EXPECT_EQ(pending, 777u);
  uint32_t resume;
  memcpy(&resume, raw + 56, 4);
  EXPECT_EQ(resume, 0x00ABCDu);
  uint64_t deadline;
  memcpy(&deadline, raw + 64, 8);
  EXPECT_EQ(deadline, 0x1122334455667788ull);
  // The cache entry of $4212: slot (a ^ a>>8 ^ a>>16) & 63.
  const uint32_t a = 0x004212, slot = (a ^ (a >> 8) ^ (a >> 16)) & 63;
  uint32_t cached;
  memcpy(&cached, raw + 72 + 8 * slot, 4);
  EXPECT_EQ(cached, a);
  EXPECT_EQ(raw[72 + 8 * slot + 5], 1);
  EXPECT_EQ(raw[72 + 8 * slot + 6] | raw[72 + 8 * slot + 7], 0);
  // Loading the same chunk changes nothing and records nothing.
  const uint64_t events = interp_resume_event_count();
  const uint64_t writes = interp_write_count;
  srbi_load(&c);
  EXPECT_EQ(interp_resume_event_count(), events);
  EXPECT_EQ(interp_write_count, writes);
  SrbiChunk again;
  srbi_save(&again);
  EXPECT_EQ(memcmp(&again, &c, sizeof c), 0);
  // Another resume PC: one "rollback" event of kind "restore".
  interp_resume_set(0x001234, kResumeDeadline, 0);
  interp_bus_write8(&g_cpu, 0x7E0000, 2);
  apu_pending_master = 5;
  const uint64_t events2 = interp_resume_event_count();
  srbi_load(&c);
  EXPECT_EQ(interp_resume_event_count(), events2 + 1);
  ResumeEvent e = last_event();
  EXPECT_EQ(e.reason, kResumeRollback);
  EXPECT_EQ(e.kind, kResumeRestore);
  EXPECT_EQ(e.old_pc, 0x001234u);
  EXPECT_EQ(e.new_pc, 0x00ABCDu);
  EXPECT_EQ(interp_resume_pc(), 0x00ABCDu);
  EXPECT_EQ(interp_write_count, writes);
  EXPECT_EQ(apu_pending_master, 777u);
  // A wrong magic is ignored.
  c.magic = 0;
  interp_resume_set(0x000001, kResumeDeadline, 0);
  srbi_load(&c);
  EXPECT_EQ(interp_resume_pc(), 0x000001u);
  srbi_load(nullptr);
  interp_set_deadline(0);
  apu_pending_master = 0;
}

TEST_F(Bridge, WatchdogResetClearsDepthsAndFlags) {
  bridge_sched_depth = 3;
  bridge_interp_depth = 4;
  bridge_bounce_owner_depth = 2;
  in_interpreter = 1;
  bridge_yield.pending = 1;
  deadline_fired = 1;
  bus_counting = 1;
  interp_current_pc = 0x123456;
  interp_bridge_reset_after_jump();
  EXPECT_EQ(bridge_sched_depth, 0);
  EXPECT_EQ(bridge_interp_depth, 0);
  EXPECT_EQ(bridge_bounce_owner_depth, 0);
  EXPECT_EQ(in_interpreter, 0);
  EXPECT_EQ(bridge_yield.pending, 0);
  EXPECT_EQ(deadline_fired, 0);
  EXPECT_EQ(bus_counting, 0);
  EXPECT_EQ(interp_current_pc, 0u);
  // The runtime's landing function reaches it too.
  bridge_interp_depth = 2;
  runtime_after_watchdog_jump();
  EXPECT_EQ(bridge_interp_depth, 0);
}

TEST_F(Bridge, EntryBookkeepingAndNames) {
  code(0x8000, {0xCB});
  load();
  EXPECT_EQ(slice(0x008000, 0), 1);
  EXPECT_EQ(bridge_interp_depth, 0);
  EXPECT_EQ(bridge_sched_depth, 0);
  EXPECT_EQ(in_interpreter, 0);
  EXPECT_STREQ(interp_intern_name(0x008000), "interp@$008000");
  EXPECT_EQ(interp_intern_name(0x008000), interp_intern_name(0x008000)) << "interned once";
  BridgeEdge e;
  ASSERT_TRUE(interp_edge_recent(0, &e));
  EXPECT_EQ(e.kind, kEdgeEntry);
  EXPECT_EQ(e.to, 0x008000u);
  // The table holds 4,096 names; then runs are named "(table full)".
  for (uint32_t p = 1; p < 4096; p++) interp_intern_name(0x100000 + p);
  EXPECT_STREQ(interp_intern_name(0x200000), "interp@(table full)");
}

TEST_F(Bridge, BodyReturningPastTheRunsFrame) {
  code(0x8000, {0x20, 0x00, 0xB0, 0xCB});  // JSR $B000 ; WAI
  code(0x8100, {0x20, 0x00, 0xB0, 0x40});  // handler: JSR $B000 ; RTI
  load();
  testing::internal::CaptureStderr();
  EXPECT_EQ(slice(0x008000, 0), 0) << "a contained bail inside a slice";
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("yield-mode NLR exit (non-unwind) _air=2 target=$00B000"), std::string::npos) << log;
  EXPECT_EQ(g_cpu.S, 0x2001);
  // An interrupt run at depth 1 gives 1.
  g_cpu.S = 0x1FFF;
  push_frame(0x008000, 0x00);
  EXPECT_EQ(interp_run_interrupt(&g_cpu, 0x008100), 1);
  EXPECT_EQ(g_body_calls, 2);
}

TEST_F(Bridge, CoprocessorCatchesUpAroundEveryStepAndBeforeItsRegisters) {
  const CoprocRoles *saved = coproc_roles(kCartDsp1);
  coproc_set_roles(kCartDsp1, &kFakeRoles);
  g_chip = FakeChip{};
  code(0x8000, {0xAD, 0x00, 0x60, 0xCB});  // LDA $6000 (DSP-1 register) ; WAI
  load(kCartDsp1);
  ASSERT_NE(s_->cart.coproc, nullptr);
  const uint64_t m0 = g_cpu.master_cycles;
  EXPECT_EQ(slice(0x008000, 0), 1);
  EXPECT_EQ(g_cpu.A & 0xFF, 0x5A);
  // The register read saw the chip run to the start of the access: three
  // SlowROM fetches (24 master cycles) into the instruction.
  ASSERT_EQ(g_chip.reads_at.size(), 1u);
  EXPECT_EQ(g_chip.reads_at[0], m0 + 24);
  // After the LDA (4 accesses of 8) and after the WAI, and at the exit.
  bool after_lda = false;
  for (uint64_t t : g_chip.runs) after_lda |= t == m0 + 32;
  EXPECT_TRUE(after_lda);
  EXPECT_EQ(g_chip.runs.back(), g_cpu.master_cycles);
  cart_free(&s_->cart);
  coproc_set_roles(kCartDsp1, saved);
}

// CpuState is brought up to date lazily: a register window's reader sees the
// registers as they stood at the start of the accessing instruction, after
// steps that touched only the core (immediates, flags, the stack in RAM).
TEST_F(Bridge, RegisterWindowReaderSeesTheRegistersOfTheStepStart) {
  const CoprocRoles *saved = coproc_roles(kCartDsp1);
  coproc_set_roles(kCartDsp1, &kFakeRoles);
  g_chip = FakeChip{};
  code(0x8000, {0xA9, 0x42,        // LDA #$42
                0xA2, 0x07,        // LDX #$07
                0xA9, 0x00,        // LDA #$00 (Z set)
                0x08, 0x28,        // PHP ; PLP (the stack in work RAM)
                0x38,              // SEC
                0x48,              // PHA
                0xAD, 0x00, 0x60,  // LDA $6000 (DSP-1 register)
                0xAD, 0x00, 0x60,  // LDA $6000 again: A is now $5A, Z clear
                0xCB});            // WAI
  load(kCartDsp1);
  g_cpu.m = g_cpu.x = 1;
  g_cpu.A = 0x1100;
  g_cpu.X = 0;
  EXPECT_EQ(slice(0x008000, 0), 1);
  ASSERT_EQ(g_chip.reads_at.size(), 2u);
  // Second read: A from the first read, flags from its load, S below the PHA.
  EXPECT_EQ(g_chip.seen_a, 0x115A);
  EXPECT_EQ(g_chip.seen_x, 0x0007);
  EXPECT_EQ(g_chip.seen_s, 0x1FFE);
  EXPECT_EQ(g_chip.seen_p, 0x31);  // m x c
  EXPECT_EQ(g_cpu.A, 0x115A);
  EXPECT_EQ(g_cpu.P, 0x31);
  cart_free(&s_->cart);
  coproc_set_roles(kCartDsp1, saved);
}

TEST_F(Bridge, BadProgramBankTrapEndsTheProcess) {
  load();
  EXPECT_EXIT(
      {
        setenv("QUILLMOOR_TRAP_BADPB", "1", 1);
        interp_bridge_reset_for_tests();
        slice(0x408000, 0);
      },
      testing::ExitedWithCode(43), "\\[trap-badpb\\] interp entered PB=\\$40 at pc=\\$408000");
}

}  // namespace
