// Frame scheduler: whole guest frames of fixture ROMs through the real boot
// and frame driver and the interpreter bridge.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "core/bridge.h"
#include "core/bridge_internal.h"
#include "core/cart.h"
#include "core/coproc_roles.h"
#include "core/cpu_state.h"
#include "base/digest.h"
#include "core/frame.h"
#include "core/sched.h"
#include "core/snes.h"
#include "base/state_stream.h"
#include "support/fixture_run.h"
#include "support/headless.h"
#include "support/test_support.h"
#include "core/interp_cpu.h"
#include "title/title.h"

namespace {

using qmtest::wram16;

// Each test starts from a fresh boot of its fixture ROM, so guest counters in WRAM and the
// scheduler's statistics can be compared with absolute numbers.
void boot(const char *name) { qmtest::boot_fixture(name); }

TEST(SchedFrame, FirstFrameStartsAtResetVectorWithoutNmi) {
  boot("sched_native");
  ASSERT_FALSE(sched_has_run);
  snes_run_frame(0);
  EXPECT_TRUE(sched_has_run);
  EXPECT_EQ(g_ram[0x18], 0x5A) << "the reset code ran before any NMI";
  EXPECT_EQ(wram16(0x12), 0) << "no NMI on the first frame, although the guest enabled it";
  EXPECT_EQ(sched_stats().nmis, 0u);
  ASSERT_NE(g_sram, nullptr);
  EXPECT_EQ(g_sram[0], 1) << "one boot";
  EXPECT_EQ(g_sram[2], 1) << "entered in emulation mode";
  EXPECT_EQ(g_sram[4], 0x34) << "power-on P as PHP pushes it";
  // Frame 1 ran above without an NMI, so the guest's count trails the frame number by one: 1 after
  // frame 2, 11 after frame 12. The scheduler's own count is compared with that same 11 below.
  for (int n = 2; n <= 12; n++) {
    snes_run_frame(0);
    EXPECT_EQ(wram16(0x12), n - 1) << "NMI count after " << n << " frames";
  }
  EXPECT_EQ(sched_stats().nmis, 11u);
  EXPECT_EQ(sched_stats().bound_reached, 0u);
}

TEST(SchedFrame, NativeInterruptFrameIsFourBytesThroughNativeVector) {
  boot("sched_native");
  qmtest::headless_run(4);
  EXPECT_EQ(wram16(0x14), 0x1FFB) << "S $1FFF less bank, PC high, PC low and P";
  EXPECT_EQ(g_ram[0x16], 0x04) << "stacked P of the busy loop (m = x = 0, i = 1)";
  EXPECT_EQ(g_ram[0x17], 0x00) << "stacked program bank";
  EXPECT_EQ(g_ram[0x1C], 0) << "no emulation-mode vector taken";
  EXPECT_GT(wram16(0x20), 1000) << "the busy loop ran between the NMIs";
}

// The guest stores just the low byte of S, which is enough in emulation mode because the stack
// stays in page 1. $FF less three pushed bytes gives $FC, where a native frame of four would give
// $FB.
TEST(SchedFrame, EmulationFramesAreThreeBytesThroughEmulationVectors) {
  boot("sched_emu");
  qmtest::headless_run(10);
  EXPECT_EQ(g_ram[0x12], 9) << "NMIs through $FFFA";
  // The V-IRQ has a lower bound while the NMI has an exact count, because frame 1 is known to take
  // no NMI but may already take an IRQ.
  EXPECT_GE(g_ram[0x18], 9) << "V-IRQs through $FFFE";
  EXPECT_EQ(g_ram[0x14], 0xFC) << "NMI frame: PC high, PC low, P";
  EXPECT_EQ(g_ram[0x16], 0xFC) << "IRQ frame: PC high, PC low, P";
  // Mask $30 keeps bits 4 and 5 of the stacked P. In emulation mode bit 4 is the break flag, which
  // a hardware interrupt pushes as 0 and BRK as 1, so this also rules out a BRK that went through
  // the same vector.
  EXPECT_EQ(g_ram[0x15] & 0x30, 0x20) << "stacked P: bit 5 set, break bit clear";
  EXPECT_EQ(g_ram[0x17] & 0x30, 0x20);
  EXPECT_EQ(g_ram[0x1C], 0) << "no native vector taken";
  EXPECT_EQ(g_cpu.e, 1);
}

TEST(SchedFrame, IrqHeldOffBySeiIsTakenRightAfterCli) {
  boot("sched_irq");
  qmtest::headless_run(3);
  // Frames 2 and 3 passed line 100 with I set: the line is pending, no IRQ.
  EXPECT_TRUE(irq_line_pending());
  EXPECT_EQ(g_ram[0x40], 0);
  EXPECT_EQ(sched_stats().irqs, 0u);
  qmtest::headless_run(7);
  EXPECT_EQ(g_ram[0x42], 0) << "no IRQ while I was set";
  EXPECT_EQ(g_ram[0x46], 1) << "the pending IRQ is taken before the code behind CLI goes on";
  EXPECT_GE(g_ram[0x40], 7) << "and once per frame from then on";
  // The guest counts in its handler and the scheduler counts on its side; equal numbers mean no
  // IRQ was counted without reaching the handler, and none reached it uncounted. The guest's
  // counter is one byte, which ten frames do not overflow.
  EXPECT_EQ(sched_stats().irqs, g_ram[0x40]);
}

TEST(SchedFrame, WaiWithoutSourceEndsEveryFrameAtTheDeadline) {
  boot("sched_wai_idle");
  for (int n = 0; n < 6; n++) {
    snes_run_frame(0);
    // Exact equality, where tests with running code allow an overrun of up to 200 cycles: a CPU
    // halted in WAI has no instruction to finish, so time can stop right on the deadline. The
    // machine's clock must have been brought to the same point.
    EXPECT_EQ(g_cpu.master_cycles, sched_frame_deadline) << "frame " << n;
    EXPECT_EQ(g_snes->clock, sched_frame_deadline) << "frame " << n;
  }
  EXPECT_EQ(g_ram[0x31], 0x77);
  EXPECT_EQ(g_ram[0x30], 0) << "nothing ends the wait";
  EXPECT_TRUE(sched_wai);
  EXPECT_GT(sched_stats().idle_steps, 0u);
}

TEST(SchedFrame, TimerIrqWakesWaiWithAndWithoutItsHandler) {
  boot("sched_wai_irq");
  qmtest::headless_run(12);
  EXPECT_EQ(g_ram[0x30], 4) << "wake-ups with I clear";
  EXPECT_EQ(g_ram[0x40], 4) << "each through the IRQ handler";
  EXPECT_GE(g_ram[0x32], 6) << "with I set WAI still ends at the IRQ line";
  EXPECT_EQ(g_ram[0x40], 4) << "but no handler runs";
}

// A coprocessor's IRQ line ends WAI like the machine's own.
bool g_fake_irq = false;
// Stands in for a chip's IRQ output; the test raises and lowers it through the global and the
// context pointer is ignored.
bool fake_irq_pending(void *) { return g_fake_irq; }
// The fake chip has no clock of its own, so catching it up to a time takes no work.
void fake_run_until(void *, uint64_t) {}

TEST(SchedFrame, CoprocessorIrqLineEndsWai) {
  boot("sched_wai_idle");
  qmtest::headless_run(2);
  ASSERT_EQ(g_ram[0x30], 0);
  // A copy of the Cx4 table, so that replacing two entries leaves the shared table alone; the
  // remaining entries stay those of the Cx4.
  CoprocRoles roles = *coproc_roles(kCartCx4);
  roles.irq_pending = fake_irq_pending;
  roles.run_until = fake_run_until;
  // Gives the cart an address to hold as its chip. Both fakes ignore the pointer, so the type does
  // not matter.
  static int chip;
  Cart &c = g_snes->cart;
  const CartType type = c.type;
  c.type = kCartCx4;
  // The cart now points at a local of this test. From here to the restore there are EXPECTs and no
  // ASSERT, because a failing ASSERT would return early and leave the cart with a dangling
  // pointer.
  c.roles = &roles;
  c.coproc = &chip;
  g_fake_irq = false;
  // The baseline: with the fake line low nothing else holds the IRQ line up, so the change to true
  // below can come from the coprocessor alone.
  EXPECT_FALSE(irq_line_pending());
  g_fake_irq = true;
  EXPECT_TRUE(irq_line_pending());
  snes_run_frame(0);
  g_fake_irq = false;
  EXPECT_GE(g_ram[0x30], 1) << "the code behind WAI ran (I is set: no handler)";
  // Takes the fake chip off the cart before the local table goes out of scope.
  c.type = type;
  c.roles = nullptr;
  c.coproc = nullptr;
}

// The query must answer false without a machine instead of following the null pointer. EXPECT does
// not return on failure, so the global is put back either way.
TEST(SchedFrame, IrqLinePendingWithoutMachine) {
  Snes *keep = g_snes;
  g_snes = nullptr;
  EXPECT_FALSE(irq_line_pending());
  g_snes = keep;
}

// Whether the resume events recorded since the count was `since` (the last
// 64 at most) hold one of `reason`.
bool resume_reason_since(uint64_t since, uint8_t reason) {
  // Events are looked up by age, so the first n indices are those recorded since the mark: with a
  // mark of 100 and a count of 103, indices 0 to 2 are searched. Beyond 64 new events the older
  // ones go unseen, so false means "not among the last 64".
  const uint64_t n = interp_resume_event_count() - since;
  ResumeEvent e{};
  for (uint32_t i = 0; i < n && i < 64 && interp_resume_event_recent(i, &e); i++)
    if (e.reason == reason) return true;
  return false;
}

// An NMI handler that drops its frame and returns with RTL to an earlier
// caller is back in the program: the later frames take their NMI at the
// frame start and the V-IRQ at its line, and every frame ends at its
// deadline, with no step cap reached and no BRK run.
TEST(SchedFrame, NmiHandlerLeavingByRtlHandsTheRestOfTheFrameBack) {
  boot("sched_nmi_rtl");
  // The interpreter reports a reached step cap and an executed BRK on stderr, so the output of the
  // whole run is captured and searched for those tags at the end.
  testing::internal::CaptureStderr();
  uint16_t irqs = 0;
  for (int n = 1; n <= 12; n++) {
    const uint64_t events = interp_resume_event_count();
    snes_run_frame(0);
    SCOPED_TRACE("frame " + std::to_string(n));
    EXPECT_EQ(wram16(0x12), n - 1) << "one NMI a frame from the second on";
    EXPECT_EQ(wram16(0x14), n - 1) << "each handler returned to the main loop";
    // The count is compared with the previous frame's value plus one, so a missed or doubled IRQ
    // shows up in the frame where it happened. Frame 1 must already take one, unlike the NMI.
    EXPECT_EQ(wram16(0x16), irqs + 1) << "one V-IRQ a frame";
    irqs = wram16(0x16);
    EXPECT_EQ(wram16(0x18), 0x1FFF) << "the main loop's stack is balanced";
    EXPECT_GE(g_cpu.master_cycles, sched_frame_deadline);
    EXPECT_LT(g_cpu.master_cycles - sched_frame_deadline, 200u) << "the frame ended at its deadline";
    // Frame 1 takes no NMI, so there is no handler yet that could leave without RTI.
    if (n > 1) {
      EXPECT_TRUE(resume_reason_since(events, kResumeHandlerLeft));
    }
  }
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(g_ram[0x1C], 0) << "no BRK, COP or emulation vector taken";
  EXPECT_EQ(log.find("[interp_cap]"), std::string::npos) << log;
  EXPECT_EQ(log.find("[brk]"), std::string::npos) << log;
  EXPECT_EQ(sched_stats().nmis, 11u);
  EXPECT_EQ(sched_stats().bound_reached, 0u);
  EXPECT_EQ(g_snes->in_nmi, 0);
}

// A handler that calls subroutines and pulls a byte of its frame and pushes
// it back still runs as one interrupt run to its RTI.
TEST(SchedFrame, NmiHandlerWithCallsAndPullsWithinItsFrameEndsAtRti) {
  boot("sched_nmi_jsl");
  testing::internal::CaptureStderr();
  uint16_t busy = 0;
  for (int n = 1; n <= 12; n++) {
    const uint64_t events = interp_resume_event_count();
    snes_run_frame(0);
    SCOPED_TRACE("frame " + std::to_string(n));
    EXPECT_EQ(wram16(0x12), n - 1);
    EXPECT_EQ(g_ram[0x17], n - 1) << "the long call ran once per NMI";
    // Asks for a change and not for a larger value, since a 16-bit busy counter may wrap between
    // two frames.
    EXPECT_NE(wram16(0x20), busy) << "the main code ran between the NMIs";
    busy = wram16(0x20);
    EXPECT_EQ(g_cpu.S, 0x1FFF) << "RTI took the frame off";
    // The counterpart of the RTL case: calls and balanced pulls inside the handler move S about,
    // but must not be taken for the handler leaving.
    EXPECT_FALSE(resume_reason_since(events, kResumeHandlerLeft));
    // The difference is unsigned, so a frame that stopped before its deadline would wrap to a huge
    // number and fail here too.
    EXPECT_LT(g_cpu.master_cycles - sched_frame_deadline, 200u);
  }
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(wram16(0x14), 0x1FF9) << "S inside the short call: frame of 4, return address of 2";
  // Mask $34 keeps m, x and I. The other flags depend on which instruction of the main code the
  // NMI happened to interrupt.
  EXPECT_EQ(g_ram[0x16] & 0x34, 0x04) << "stacked P of the main code (m = x = 0, i = 1)";
  EXPECT_EQ(g_ram[0x1C], 0);
  EXPECT_EQ(log.find("[interp_cap]"), std::string::npos) << log;
  EXPECT_EQ(log.find("[brk]"), std::string::npos) << log;
  EXPECT_EQ(sched_stats().nmis, 11u);
}

// Inside a handler the CPU is the CPU it is outside one. A handler that
// ends in STZ $4200 / WAI / BRA waits there for good: every frame ends at
// its deadline with the handler's frame still on the stack, no interrupt
// comes, and HDMA draws every frame's picture.
TEST(SchedFrame, IrqHandlerThatWaitsForGoodHoldsEveryFrameToItsDeadline) {
  boot("sched_irq_wai_forever");
  testing::internal::CaptureStderr();
  uint16_t main_passes = 0;
  for (int n = 1; n <= 12; n++) {
    qmtest::headless_run(1, 0, true);
    SCOPED_TRACE("frame " + std::to_string(n));
    EXPECT_EQ(wram16(0x16), 1) << "one IRQ, whose handler never returns";
    EXPECT_EQ(wram16(0x12), 0) << "the handler turned NMI off before the first one";
    EXPECT_EQ(wram16(0x18), 0x1FFB) << "S in the handler: the main loop's less the frame";
    EXPECT_EQ(g_cpu.S, 0x1FFB) << "the handler's frame stays";
    EXPECT_TRUE(sched_wai);
    EXPECT_GE(g_cpu.master_cycles, sched_frame_deadline);
    EXPECT_LT(g_cpu.master_cycles - sched_frame_deadline, 200u) << "the frame ended at its deadline";
    EXPECT_GT(wram16(0x14), 0) << "the main loop ran before line 60";
    if (n > 1) {
      // The main loop's count is fixed by what it did in frame 1 before the IRQ. A change in a
      // later frame would mean the scheduler resumed the main code while the handler was still
      // waiting.
      EXPECT_EQ(wram16(0x14), main_passes) << "and never again";
    }
    main_passes = wram16(0x14);
    // The HDMA table's bands: 1-40 bright, 41-100 dark, 101-160 bright, 161-224 dark.
    const uint32_t *px = qmtest::headless_pixels();
    int wrong_lines = 0;
    for (int line = 1; line <= 224; line++) {
      const bool bright = line <= 40 || (line > 100 && line <= 160);
      for (int x = 0; x < 256; x++) {
        const uint32_t p = px[(line - 1) * 256 + x] & 0xFFFFFF;
        // The mask above drops the top byte of the pixel. A bright pixel passes when each colour
        // channel is at least $F0, so $F8F8F8 counts as white, while a dark one must be exactly 0.
        if (bright ? (p & 0xF0F0F0) != 0xF0F0F0 : p != 0) {
          // One bad pixel is enough to condemn the line; leaving the loop here makes the total a
          // number of lines, not of pixels.
          wrong_lines++;
          break;
        }
      }
    }
    EXPECT_EQ(wrong_lines, 0);
  }
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(g_ram[0x1C], 0) << "no BRK, COP or emulation vector taken";
  EXPECT_EQ(log.find("[interp_cap]"), std::string::npos) << log;
  EXPECT_EQ(log.find("[brk]"), std::string::npos) << log;
  EXPECT_EQ(sched_stats().nmis, 0u);
  EXPECT_EQ(sched_stats().irqs, 1u);
  EXPECT_EQ(sched_stats().bound_reached, 0u);
}

// A handler that waits with NMI on is woken by the next NMI, which nests
// inside it; that NMI's RTI returns behind the WAI, and the handler goes on
// to its own RTI: one NMI and one pass behind the WAI a frame.
TEST(SchedFrame, IrqHandlerWaitingForTheNextNmiGoesOnBehindItsWai) {
  boot("sched_irq_wai_nmi");
  testing::internal::CaptureStderr();
  uint16_t main_passes = 0;
  bool waited = false;
  for (int n = 1; n <= 12; n++) {
    const uint64_t events = interp_resume_event_count();
    snes_run_frame(0);
    SCOPED_TRACE("frame " + std::to_string(n));
    EXPECT_EQ(wram16(0x12), n - 1) << "one NMI a frame from the second on";
    EXPECT_EQ(wram16(0x16), n) << "one IRQ a frame";
    EXPECT_EQ(wram16(0x18), n - 1) << "the NMIs before this frame's wait";
    // The wait begun in frame n is ended by the NMI that opens frame n + 1, so finished waits
    // trail the IRQs by one: after frame 3 there have been three IRQs and two finished waits.
    EXPECT_EQ(wram16(0x22), n - 1) << "each wait ended and the code behind it ran";
    if (n > 1) {
      EXPECT_EQ(wram16(0x1A), 1) << "one NMI came during the wait";
      // $1FFF less $1FF3 is 12 bytes: two native interrupt frames of 4 and two 16-bit pushes.
      EXPECT_EQ(wram16(0x14), 0x1FF3) << "the NMI nested in the handler: two frames and two pushes";
      EXPECT_NE(wram16(0x20), main_passes) << "the main loop ran after the handler's RTI";
    }
    main_passes = wram16(0x20);
    EXPECT_EQ(wram16(0x24), 0x1FFF) << "the main loop's stack is balanced";
    // $1FFF less $1FF9 is 6 bytes: the IRQ's frame of 4 and one 16-bit push. A leftover NMI frame
    // would make this value sink by 4 more each frame.
    EXPECT_EQ(g_cpu.S, 0x1FF9) << "the frame ends with the handler waiting: its frame and one push";
    EXPECT_TRUE(sched_wai);
    // Gathered over the whole run: at least one frame must have recorded a stop for WAI, but no
    // particular frame has to.
    waited = waited || resume_reason_since(events, kResumeWai);
    EXPECT_LT(g_cpu.master_cycles - sched_frame_deadline, 200u);
  }
  EXPECT_TRUE(waited);
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(g_ram[0x1C], 0);
  EXPECT_EQ(log.find("[interp_cap]"), std::string::npos) << log;
  EXPECT_EQ(log.find("[brk]"), std::string::npos) << log;
  EXPECT_EQ(sched_stats().nmis, 11u);
  EXPECT_EQ(sched_stats().bound_reached, 0u);
}

// A handler that runs longer than a frame does not hold the frames: each
// frame ends at its deadline, the next NMI nests inside the handler (the
// frame counter it keeps goes on every frame), and once the handler has
// cleared I the V-IRQ is taken inside it too, once a frame.
TEST(SchedFrame, NmiHandlerRunningPastTheFrameLetsTheNextNmiAndIrqsNest) {
  boot("sched_nmi_long");
  testing::internal::CaptureStderr();
  uint16_t irqs = 0, inside = 0;
  bool deadline_in_handler = false, irq_in_handler = false;
  // Twice the frames of the other tests, because one pass of this handler outlasts a frame and at
  // least ten passes have to finish.
  for (int n = 1; n <= 24; n++) {
    const uint64_t events = interp_resume_event_count();
    // Read before the frame runs, so the check below applies once three passes were complete at
    // the start of the frame. Read afterwards, it would also cover a frame in which the third pass
    // had just ended.
    const uint16_t long_passes = wram16(0x14);
    snes_run_frame(0);
    SCOPED_TRACE("frame " + std::to_string(n));
    EXPECT_EQ(wram16(0x12), n - 1) << "one NMI a frame from the second on";
    EXPECT_GE(g_cpu.master_cycles, sched_frame_deadline);
    EXPECT_LT(g_cpu.master_cycles - sched_frame_deadline, 200u) << "the frame ended at its deadline";
    EXPECT_EQ(wram16(0x28), 0x1FFF) << "the main loop's stack is balanced";
    // The guest's record of S means something only after an NMI has nested, so it is checked from
    // then on. $1FFF less $1FEF is 16 bytes: two frames of 4 and four 16-bit pushes.
    if (wram16(0x18) > 0) {
      EXPECT_EQ(wram16(0x1A), 0x1FEF) << "S in the nested NMI: two frames, four pushes";
    }
    if (wram16(0x22) > 0) {
      EXPECT_EQ(wram16(0x24), 0x1FEF) << "S in the IRQ inside the long pass";
    }
    if (long_passes >= 3) {
      EXPECT_EQ(wram16(0x20), irqs + 1) << "once I is clear in the handler, one IRQ a frame";
      EXPECT_EQ(wram16(0x22), inside + 1) << "taken inside the long pass";
    }
    // Updated in every frame, including those before the IRQ checks begin, so that the first
    // checked frame is compared with its direct predecessor.
    irqs = wram16(0x20);
    inside = wram16(0x22);
    for (uint32_t i = 0; i < 64 && i < interp_resume_event_count() - events; i++) {
      ResumeEvent e{};
      // Only events with a depth of 0 count here; others, and indices that hold no event, are
      // passed over. Without this filter a deadline stop recorded at another depth would satisfy
      // the check as well.
      if (!interp_resume_event_recent(i, &e) || e.sched_depth != 0) continue;  // the interrupt runs'
      deadline_in_handler |= e.reason == kResumeDeadline;
      irq_in_handler |= e.reason == kResumeIrqPending;
    }
  }
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_GE(wram16(0x14), 10) << "the long passes finished";
  EXPECT_GE(wram16(0x18), 10) << "NMIs nested in them";
  EXPECT_GT(wram16(0x22), 0);
  EXPECT_GT(wram16(0x26), 0) << "the main loop ran between the long passes";
  EXPECT_TRUE(deadline_in_handler) << "an interrupt run stopped at the deadline";
  EXPECT_TRUE(irq_in_handler) << "an interrupt run stopped for the IRQ it unmasked";
  EXPECT_EQ(g_ram[0x1C], 0);
  EXPECT_EQ(log.find("[interp_cap]"), std::string::npos) << log;
  EXPECT_EQ(log.find("[brk]"), std::string::npos) << log;
  // 24 frames less the first, which takes none. NMIs that nest in a running handler are counted
  // like the others.
  EXPECT_EQ(sched_stats().nmis, 23u);
  EXPECT_EQ(sched_stats().bound_reached, 0u);
}

TEST(SchedFrame, DeadlinesAreOneFrameApart) {
  boot("sched_native");
  snes_run_frame(0);
  EXPECT_EQ(sched_frame_deadline, 225ull * 1364) << "from line 0 to line 225";
  uint64_t previous = sched_frame_deadline;
  for (int n = 0; n < 8; n++) {
    snes_run_frame(0);
    // 357368 is 262 lines of 1364 cycles, one full frame, so the second deadline is 306900 +
    // 357368 = 664268. Deadlines are spaced from each other and not from where the CPU stopped, so
    // an overrun does not add up over the frames.
    EXPECT_EQ(sched_frame_deadline - previous, 357368u) << "frame " << n + 2;
    EXPECT_GE(g_cpu.master_cycles, sched_frame_deadline);
    EXPECT_LT(g_cpu.master_cycles - sched_frame_deadline, 200u) << "at most one instruction late";
    EXPECT_GE(g_snes->clock, sched_frame_deadline);
    // An overrun below 200 cycles is far less than the 1364 of a line, so the beam is still on the
    // line where the deadline lies.
    EXPECT_EQ(g_snes->vpos, 225);
    previous = sched_frame_deadline;
  }
}

TEST(SchedFrame, ResetResumeRestartsAtTheResetVectorWithPowerOnFlags) {
  boot("sched_native");
  qmtest::headless_run(3);
  ASSERT_EQ(g_sram[0], 1);
  // A precondition for the check on emulation mode below: the guest must have gone native before
  // the reset, or finding e = 1 at its entry would prove nothing.
  ASSERT_EQ(g_cpu.e, 0);
  lle_reset_resume();
  EXPECT_FALSE(sched_has_run);
  // Read after the reset, so the comparison below covers the restart frame alone.
  const uint16_t nmis = wram16(0x12);
  snes_run_frame(0);
  EXPECT_EQ(g_sram[0], 2) << "the reset code ran again";
  EXPECT_EQ(g_sram[2], 1) << "in emulation mode";
  EXPECT_EQ(g_sram[4], 0x34);
  EXPECT_EQ(wram16(0x12), nmis) << "no NMI on the restart frame";
}

// ---- the picture pass ----

std::vector<std::pair<char, int>> g_calls;
// Both recorders write to one list, so the order between drawing a line (L) and replaying a line's
// writes (R) is kept, which two separate lists would lose.
void record_run_line(Ppu *, int line) { g_calls.push_back({'L', line}); }
void record_replay(Ppu *, int32_t line) { g_calls.push_back({'R', line}); }

TEST(SchedPicture, LineZeroOnceThenLinesOneTo224AfterTheirReplay) {
  boot("sched_native");
  qmtest::headless_run(2);
  SchedPictureHooks hooks = {record_run_line, record_replay};
  sched_set_picture_hooks(&hooks);
  g_calls.clear();
  snes_render_frame_only();
  // The recorders come off before the size check, whose failure would leave the test at once with
  // the hooks still installed.
  sched_set_picture_hooks(nullptr);
  ASSERT_EQ(g_calls.size(), 1u + 2u * 224u);
  EXPECT_EQ(g_calls[0], std::make_pair('L', 0));
  for (int line = 1; line <= 224; line++) {
    EXPECT_EQ(g_calls[2 * line - 1], std::make_pair('R', line - 1)) << "line " << line;
    EXPECT_EQ(g_calls[2 * line], std::make_pair('L', line)) << "line " << line;
  }
  // The pass does no CPU work.
  const uint64_t m = g_cpu.master_cycles;
  snes_render_frame_only();
  EXPECT_EQ(g_cpu.master_cycles, m);
}

// ---- capture and restore ----

struct Moment {
  std::vector<uint8_t> machine;
  SchedGuestState guest;
  SrbiChunk bridge;
  uint32_t frame;
};

// Serializes twice: a writer without a buffer just advances its position and so measures the size,
// then a second one fills a buffer of exactly that size. A failing ASSERT in here returns from
// this helper and not from the calling test.
void save_machine(Moment *m, bool with_guest) {
  StateStream measure = state_stream_mem_writer(nullptr, 0);
  snes_serialize(g_snes, &measure);
  m->machine.assign(measure.position, 0);
  StateStream w = state_stream_mem_writer(m->machine.data(), m->machine.size());
  snes_serialize(g_snes, &w);
  ASSERT_FALSE(w.failed);
  if (with_guest) sched_capture(&m->guest);
  srbi_save(&m->bridge);
  m->frame = frame_counter;
}

// The same serialize function runs in the other direction because the stream is a reader. The live
// guest record is left untouched when the guest part is not asked for.
void load_machine(const Moment &m, bool with_guest) {
  StateStream r = state_stream_mem_reader(m.machine.data(), m.machine.size());
  snes_serialize(g_snes, &r);
  ASSERT_FALSE(r.failed);
  if (with_guest) {
    ASSERT_TRUE(sched_restore(&m.guest));
  }
  srbi_load(&m.bridge);
  frame_counter = m.frame;
}

// Gives one number per frame, so a comparison shows the frame where two runs part. Besides WRAM it
// mixes in A, S and the low 32 bits of the cycle count, so a run with equal memory but different
// timing differs as well.
std::vector<uint32_t> run_and_digest(int frames) {
  std::vector<uint32_t> out;
  for (int n = 0; n < frames; n++) {
    snes_run_frame(0);
    uint32_t h = digest_crc32(g_ram, kWramSize);
    h ^= digest_crc32(&g_cpu.A, 2) * 3u ^ (uint32_t)g_cpu.master_cycles ^ g_cpu.S;
    out.push_back(h);
  }
  return out;
}

TEST(SchedCapture, RestoreGivesTheSameFramesAgain) {
  boot("sched_native");
  qmtest::headless_run(5);
  Moment m;
  save_machine(&m, true);
  const std::vector<uint32_t> first = run_and_digest(6);
  load_machine(m, true);
  EXPECT_EQ(run_and_digest(6), first);
  // Through a state stream as a save file carries it.
  load_machine(m, true);
  uint8_t buf[sizeof(SchedGuestState)];
  StateStream w = state_stream_mem_writer(buf, sizeof buf);
  ASSERT_TRUE(sched_serialize(&w));
  // Moves the live guest away from the captured moment. The machine is then loaded without its
  // guest part, so the CPU record and resume address can come from the stream buffer alone.
  qmtest::headless_run(3);
  load_machine(m, false);
  StateStream r = state_stream_mem_reader(buf, sizeof buf);
  ASSERT_TRUE(sched_serialize(&r));
  EXPECT_EQ(run_and_digest(6), first);
}

TEST(SchedCapture, MachineAloneDoesNotPutTheGuestBack) {
  // Why the CPU record and the resume address need their own capture: the
  // machine state alone goes on at the current address over another
  // moment's memory.
  boot("sched_native");
  qmtest::headless_run(5);
  Moment m;
  save_machine(&m, false);
  const std::vector<uint32_t> first = run_and_digest(6);
  // Memory goes back to frame 5 while the CPU record stays where frame 11 left it.
  load_machine(m, false);
  EXPECT_NE(run_and_digest(6), first);
}

TEST(SchedCapture, ResumeAtAddressZeroIsKept) {
  boot("sched_native");
  qmtest::headless_run(2);
  SchedGuestState st;
  // Starting from a real capture gives the record a valid magic, version and size, so the changed
  // address is all that sets it apart.
  sched_capture(&st);
  st.resume_pc = 0x000000;
  ASSERT_TRUE(sched_restore(&st));
  EXPECT_TRUE(sched_has_run) << "$00:0000 is a resume point, not 'not run yet'";
  EXPECT_EQ(sched_resume_pc, 0u);
}

TEST(SchedCapture, ForeignRecordIsRefused) {
  boot("sched_native");
  qmtest::headless_run(2);
  SchedGuestState st;
  sched_capture(&st);
  const uint32_t pc = sched_resume_pc;
  SchedGuestState bad = st;
  bad.magic ^= 1;
  // The address is changed too, so a restore that returned false but had already copied the record
  // would show in the comparison at the end.
  bad.resume_pc = pc ^ 0x10;
  EXPECT_FALSE(sched_restore(&bad));
  bad = st;
  bad.version++;
  EXPECT_FALSE(sched_restore(&bad));
  bad = st;
  bad.size--;
  EXPECT_FALSE(sched_restore(&bad));
  EXPECT_EQ(sched_resume_pc, pc);
  // Eight bytes end before a whole record is read. The read must fail and leave the resume address
  // as it was.
  uint8_t short_buf[8] = {};
  StateStream r = state_stream_mem_reader(short_buf, sizeof short_buf);
  EXPECT_FALSE(sched_serialize(&r));
  EXPECT_EQ(sched_resume_pc, pc);
}

}  // namespace

// ---- the main CPU's interpreter setup ----

namespace {

// The cores in this test are created and configured but never run, so the bus callbacks exist just
// to satisfy the constructor.
uint8_t no_read(void *, uint32_t) { return 0; }
void no_write(void *, uint32_t, uint8_t) {}

TEST(SchedMainInterp, TitleFramesInstallThePeaQuirkForMainCoresOnly) {
  sched_reset_for_tests();
  InterpCpu *core = interp_create(nullptr, no_read, no_write);
  ASSERT_NE(core, nullptr);
  sched_configure_main_interp(core);
  EXPECT_EQ(core->pea_c2ae_clears_y, 0) << "no setup: a plain PEA";
  Snes *keep = g_snes;
  g_snes = nullptr;  // the title's run-frame hook then has no frame to run
  g_title_game_info.run_frame();
  g_snes = keep;
  EXPECT_EQ(sched_main_interp_setup(), &title_configure_main_interp);
  // The setup reaches a core through this call, so the core created earlier is configured again
  // now that a setup is installed.
  sched_configure_main_interp(core);
  EXPECT_EQ(core->pea_c2ae_clears_y, 1);
  InterpCpu *other = interp_create(nullptr, no_read, no_write);
  EXPECT_EQ(other->pea_c2ae_clears_y, 0) << "cores not built for the main CPU keep a plain PEA";
  interp_destroy(other);
  interp_destroy(core);
  // The setup is global, so it is removed here; otherwise tests run later in the same process
  // would inherit the title's quirk.
  sched_set_main_interp_setup(nullptr);
}

}  // namespace

namespace {

TEST(SchedPicture, HdmaEntryOfNLinesCoversNDrawnLines) {
  boot("sched_hdma");
  qmtest::headless_run(3);
  const uint32_t *px = qmtest::headless_render();
  auto row_is = [&](int row, bool white) {
    for (int x = 0; x < 256; x++) {
      const uint32_t p = px[row * 256 + x] & 0xFFFFFF;
      if (white ? (p & 0xF0F0F0) != 0xF0F0F0 : p != 0) return false;
    }
    return true;
  };
  for (int line = 1; line <= 224; line++) {
    const bool white = line <= 10 || line > 30;
    EXPECT_TRUE(row_is(line - 1, white))
        << "line " << line << " should be " << (white ? "white" : "black") << std::hex
        << ", pixel $" << (px[(line - 1) * 256] & 0xFFFFFF);
  }
  // The picture of a frame can be made again from the recorded writes.
  std::vector<uint32_t> first(px, px + 256 * 224);
  // Renders again without running the guest. The first picture was copied beforehand, so the
  // comparison holds even if both renders use the same pixel buffer.
  qmtest::headless_render();
  EXPECT_TRUE(std::equal(first.begin(), first.end(), qmtest::headless_pixels()));
}

}  // namespace

namespace {

TEST(SchedFrame, MachineResetFromAnyPathRestartsTheGuestEvenInWai) {
  boot("sched_wai_idle");
  qmtest::headless_run(3);
  ASSERT_TRUE(sched_wai);
  ASSERT_EQ(g_ram[0x31], 0x77);
  // Resets the machine directly and not through the resume reset used elsewhere, so the scheduler
  // has to drop its halted state and old resume address on this path as well.
  snes_reset(g_snes, true);  // e.g. a title hook resetting the machine itself
  // The marker has to be gone first; otherwise finding $77 after the next frame would not show
  // that the reset code ran again.
  EXPECT_EQ(g_ram[0x31], 0);
  EXPECT_EQ(g_cpu.e, 1);
  const uint64_t nmis = sched_stats().nmis;
  snes_run_frame(0);
  EXPECT_EQ(g_ram[0x31], 0x77) << "the reset code ran again";
  EXPECT_EQ(sched_resume_pc & 0xFF0000, 0u);
  EXPECT_EQ(sched_stats().nmis, nmis);
  EXPECT_TRUE(sched_wai) << "and halted in its WAI again";
}

}  // namespace
