// Machine states whose timing does not hold together, loaded under a busy
// guest loop: the beam outside the frame, a machine clock far from the CPU
// clock. The loaded timing is brought into range and the next frame runs
// one frame of master cycles, in about a frame's time. And the watchdog
// ends an interpreted frame that runs past its time.
#include <cstring>
#include <vector>

#include "core/cpu_state.h"
#include "core/frame.h"
#include "core/runtime.h"
#include "core/sched.h"
#include "core/snes.h"
#include "base/state_stream.h"
#include "support/headless.h"
#include "support/test_support.h"

namespace {

struct SavedState {
  std::vector<uint8_t> bytes;
  size_t timing_at = 0;  // stream offset of the timing block
  size_t sched_at = 0;   // ... and of the scheduler's guest record
};

struct Probe {
  StateStream s;
  SavedState *saved;
};

void probe_transfer(StateStream *st, void *block, size_t length) {
  Probe *p = reinterpret_cast<Probe *>(st);
  if (block == &g_snes->hpos) p->saved->timing_at = st->position;
  state_stream_mem_transfer(st, block, length);
}

SavedState save_now() {
  SavedState v;
  snes_state_version_set(0);
  StateStream measure = state_stream_mem_writer(nullptr, 0);
  snes_serialize(g_snes, &measure);
  v.sched_at = measure.position;
  sched_serialize(&measure);
  v.bytes.assign(measure.position, 0);
  Probe p{state_stream_mem_writer(v.bytes.data(), v.bytes.size()), &v};
  p.s.transfer = probe_transfer;
  snes_serialize(g_snes, &p.s);
  sched_serialize(&p.s);
  EXPECT_FALSE(p.s.failed);
  return v;
}

void load(const std::vector<uint8_t> &bytes) {
  StateStream r = state_stream_mem_reader(bytes.data(), bytes.size());
  snes_serialize(g_snes, &r);
  g_snes->clock = g_cpu.master_cycles;
  ASSERT_FALSE(r.failed);
  ASSERT_TRUE(sched_serialize(&r));
}

template <typename T>
void poke(std::vector<uint8_t> &bytes, size_t at, T value) {
  memcpy(&bytes[at], &value, sizeof value);
}

class StateTiming : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(qmtest::headless_boot_file(qmtest::fixture_rom("sched_native"), {}, &error)) << error;
    qmtest::headless_run(3);
  }
  void TearDown() override { runtime_set_watchdog_clock(nullptr); }
};

TEST_F(StateTiming, BrokenTimingLoadsInRangeAndTheNextFrameIsOneFrame) {
  struct Case {
    const char *what;
    size_t field;  // offset in the timing block, or ~0 for the guest record's machine clock
    uint64_t value;
    int width;
  };
  const uint64_t far = 1ull << 40;
  const Case cases[] = {
      {"vpos 0x200", 2, 0x200, 2},
      {"vpos 0xFFFF", 2, 0xFFFF, 2},
      {"hpos 0x1000", 0, 0x1000, 2},
      {"hpos 1364", 0, 1364, 2},
      {"machine clock far ahead", ~size_t(0), far, 8},
      {"machine clock far behind", ~size_t(0), 0, 8},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    SavedState saved = save_now();
    std::vector<uint8_t> edited = saved.bytes;
    if (c.field == ~size_t(0)) {
      uint64_t master;
      memcpy(&master, &edited[saved.sched_at + offsetof(SchedGuestState, master_cycles)], 8);
      if (c.value == 0) {
        // Behind by far more than a frame: the CPU clock itself is moved on.
        poke<uint64_t>(edited, saved.sched_at + offsetof(SchedGuestState, master_cycles), master + far);
        poke<uint64_t>(edited, saved.sched_at + offsetof(SchedGuestState, bus_clock), master + far);
        poke<uint64_t>(edited, saved.sched_at + offsetof(SchedGuestState, machine_clock), master);
      } else {
        poke<uint64_t>(edited, saved.sched_at + offsetof(SchedGuestState, machine_clock), master + far);
      }
    } else {
      poke<uint16_t>(edited, saved.timing_at + c.field, (uint16_t)c.value);
    }
    load(edited);
    EXPECT_LT(g_snes->hpos, kLineMaster);
    EXPECT_LT(g_snes->vpos, kFrameLines);
    const uint64_t before = g_cpu.master_cycles;
    qmtest::headless_run(1, 0, true);
    const uint64_t ran = g_cpu.master_cycles - before;
    // One frame, plus the instruction that crosses it (unbounded, such a
    // frame ran on for half a minute); at least most of one (a frame cut to
    // a sliver leaves the machine to catch up a far clock on its own). A
    // broken line position shortens the first frame by at most its lines.
    EXPECT_LE(ran, 2ull * kFrameMaster);
    EXPECT_GE(ran, kFrameMaster / 2);
    const uint64_t gap = g_snes->clock > g_cpu.master_cycles ? g_snes->clock - g_cpu.master_cycles
                                                             : g_cpu.master_cycles - g_snes->clock;
    EXPECT_LE(gap, (uint64_t)kFrameMaster);
    // The guest keeps going, frame after frame.
    const uint16_t counter = (uint16_t)(g_ram[0x20] | g_ram[0x21] << 8);
    qmtest::headless_run(2, 0, true);
    EXPECT_NE((uint16_t)(g_ram[0x20] | g_ram[0x21] << 8), counter);
    load(saved.bytes);  // back to the state the next case edits
  }
}

TEST_F(StateTiming, LoadedTimerRegistersAndCountsAreBounded) {
  SavedState saved = save_now();
  std::vector<uint8_t> edited = saved.bytes;
  poke<uint16_t>(edited, saved.timing_at + 20, 0xFFFF);  // htime
  poke<uint16_t>(edited, saved.timing_at + 22, 0xFFFF);  // vtime
  poke<uint64_t>(edited, saved.timing_at + 8, ~0ull);  // the APU credit, in units
  poke<uint16_t>(edited, saved.timing_at + 84, 0xFFFF);  // autojoy_busy
  load(edited);
  EXPECT_LE(g_snes->htime, 0x1FF);
  EXPECT_LE(g_snes->vtime, 0x1FF);
  EXPECT_LE(g_snes->apu_credit_units, kApuCreditCutUnits);
  EXPECT_LE(g_snes->autojoy_busy, 4224);
  qmtest::headless_run(1, 0, true);
}

uint64_t g_fake_ms = 0;
uint64_t fake_clock() {
  const uint64_t now = g_fake_ms;
  g_fake_ms += 6000;  // every reading is six seconds on
  return now;
}

TEST_F(StateTiming, WatchdogEndsAnInterpretedFrameThatRunsPastItsTime) {
  ASSERT_GT(frame_counter, 0u);  // the watchdog sleeps through the first frame
  const uint64_t jumps = snes_watchdog_jumps();
  const uint16_t counter = (uint16_t)(g_ram[0x20] | g_ram[0x21] << 8);
  runtime_set_watchdog_clock(fake_clock);
  testing::internal::CaptureStderr();
  qmtest::headless_run(1);
  const std::string err = testing::internal::GetCapturedStderr();
  runtime_set_watchdog_clock(nullptr);
  EXPECT_EQ(snes_watchdog_jumps(), jumps + 1);
  EXPECT_NE(err.find("=== WATCHDOG: Frame"), std::string::npos) << err;
  // The guest resumes where the jump left it and runs on.
  qmtest::headless_run(2);
  EXPECT_EQ(snes_watchdog_jumps(), jumps + 1);
  EXPECT_NE((uint16_t)(g_ram[0x20] | g_ram[0x21] << 8), counter);
  EXPECT_EQ(g_ram[0x1C], 0);  // no stray vector taken
}

}  // namespace
