// Hand-overs that leave APU cycles owed (run in one go before anything can
// look at the APU) change when the APU runs, not what it does: every fixture
// run with owed cycles and with them turned off ends with the same machine
// state (all memories, the APU, the timing block with its credit), the same
// S-DSP output, the same APU journal (events with their beam positions and
// producer counts) and the same audio statistics, also across a save-state
// split. The fixtures: the CPU-heavy loop that never touches a port, the
// game-like fixture with music, and one that runs 100 frames without a port
// access and then loads a sound program and talks to it.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "chips/apu/apu_journal.h"
#include "chips/apu/audio_stats.h"
#include "core/apu_clock.h"
#include "core/apu_clock_internal.h"
#include "core/bridge.h"
#include "core/snes.h"
#include "snapshots/state_file.h"
#include "core/machine_switches.h"
#include "support/headless.h"
#include "support/test_support.h"

namespace {

struct Outcome {
  std::vector<uint8_t> state;
  std::vector<uint32_t> samples;       // every S-DSP frame, left and right
  std::vector<ApuJournalEvent> journal;
  AudioStats stats{};
  uint64_t apu_cycles = 0;
  uint64_t owed_runs = 0;
};

uint64_t fixed_tick() { return 5000; }

// The whole state as a state file holds it: the CPU, every memory, the APU
// with its clock record, the timing block with the APU credit.
std::vector<uint8_t> save_state() {
  std::vector<uint8_t> out(snes_state_save_mem(nullptr, 0));
  out.resize(snes_state_save_mem(out.data(), out.size()));
  EXPECT_FALSE(out.empty());
  return out;
}

void drain_ring(Outcome &o) {
  Dsp &d = g_snes->apu.dsp;
  while (d.ring_read != d.ring_write) {
    uint32_t v;
    std::memcpy(&v, d.ring[d.ring_read & (DSP_RING_FRAMES - 1)], 4);
    o.samples.push_back(v);
    d.ring_read++;
  }
}

// Boots `rom` and runs `frames` frames; with `split` it runs the first half,
// saves the state, boots again, loads it and runs the second half. The
// journal, the statistics and the run counter start from nothing at the
// boot the outcome's frames run on.
Outcome run(const char *rom, int frames, bool owed, bool split) {
  Outcome out;
  apu_owed_set_enabled_for_tests(owed ? 1 : 0);
  apu_clock_reset_for_tests();
  apu_clock_set_tick_source(fixed_tick);
  audio_stats_set_clock(fixed_tick);
  auto boot = [&]() {
    audio_stats_reset_for_test();
    apu_journal_reset_for_test();
    std::string error;
    EXPECT_TRUE(qmtest::headless_boot_file(qmtest::fixture_rom(rom), {}, &error)) << error;
    apu_owed_runs = 0;
    return g_snes != nullptr;
  };
  if (!boot()) return out;
  int first = 0;
  if (split) {
    Outcome ignored;
    for (int f = 0; f < frames / 2; f++) {
      qmtest::headless_run(1);
      drain_ring(ignored);
    }
    const std::vector<uint8_t> saved = save_state();
    if (!boot()) return out;
    EXPECT_TRUE(snes_state_load_mem(saved.data(), saved.size()));
    first = frames / 2;
  }
  for (int f = first; f < frames; f++) {
    qmtest::headless_run(1);
    drain_ring(out);
  }
  out.state = save_state();
  out.apu_cycles = g_snes->apu.total_cycles;
  uint64_t oldest = 0, newest = 0;
  apu_journal_copy(0, 0, nullptr, &oldest, &newest);
  out.journal.resize((size_t)(newest - oldest));
  out.journal.resize(apu_journal_copy(oldest, (uint32_t)out.journal.size(), out.journal.data(), nullptr, nullptr));
  out.stats = audio_stats();
  out.owed_runs = apu_owed_runs;
  apu_clock_set_tick_source(nullptr);
  audio_stats_set_clock(nullptr);
  apu_owed_set_enabled_for_tests(-1);
  return out;
}

void expect_same(const Outcome &a, const Outcome &b) {
  size_t first = 0, n = 0;
  for (size_t i = 0; i < a.state.size() && i < b.state.size(); i++)
    if (a.state[i] != b.state[i] && n++ == 0) first = i;
  EXPECT_EQ(a.state.size(), b.state.size());
  EXPECT_TRUE(a.state == b.state) << "machine state differs in " << n << " bytes, first at " << first;
  EXPECT_EQ(a.apu_cycles, b.apu_cycles);
  EXPECT_EQ(a.samples.size(), b.samples.size());
  EXPECT_TRUE(a.samples == b.samples) << "the S-DSP output differs";
  ASSERT_EQ(a.journal.size(), b.journal.size());
  for (size_t i = 0; i < a.journal.size(); i++) {
    if (std::memcmp(&a.journal[i], &b.journal[i], sizeof(ApuJournalEvent)) != 0) {
      const ApuJournalEvent &x = a.journal[i], &y = b.journal[i];
      ADD_FAILURE() << "journal event " << i << " differs: kind " << (int)x.kind << "/" << (int)y.kind << " line "
                    << x.scanline << "/" << y.scanline << " h " << x.hclock << "/" << y.hclock << " frame " << x.frame
                    << "/" << y.frame << " dsp " << x.dsp_frames << "/" << y.dsp_frames;
      break;
    }
  }
  EXPECT_EQ(std::memcmp(&a.stats, &b.stats, sizeof(AudioStats)), 0) << "the audio statistics differ";
}

struct Case {
  const char *rom;
  int frames;
  bool talks;  // the journal fills
};

TEST(ApuOwed, OwedCyclesLeaveMachineSoundAndJournalAlone) {
  qmtest::EnvKeep keep("QUILLMOOR_APU_OWED");
  unsetenv("QUILLMOOR_APU_OWED");
  machine_switches_load();
  const Case cases[] = {{"sched_native", 120, false}, {"game_mode7", 150, true}, {"apu_late", 200, true}};
  for (const Case &c : cases) {
    Outcome unbroken;
    for (bool split : {false, true}) {
      SCOPED_TRACE(std::string(c.rom) + (split ? " split by a save state" : ""));
      const Outcome off = run(c.rom, c.frames, false, split);
      const Outcome on = run(c.rom, c.frames, true, split);
      if (!split) {
        unbroken = on;
      } else {
        // The split run ends where the unbroken one does, with its sound.
        EXPECT_TRUE(on.state == unbroken.state) << "the split run ends elsewhere";
        EXPECT_TRUE(on.samples.size() <= unbroken.samples.size() &&
                    std::equal(on.samples.begin(), on.samples.end(),
                               unbroken.samples.end() - (std::ptrdiff_t)on.samples.size()))
            << "the split run's second half sounds different";
      }
      EXPECT_EQ(off.owed_runs, 0u);
      if (std::string(c.rom) != "game_mode7") {
        EXPECT_GT(on.owed_runs, 0u) << "the fixture's hand-overs owe cycles";
      }
      EXPECT_GT(on.samples.size(), 500u * (unsigned)(c.frames / 2)) << "the APU runs";
      if (c.talks) {
        EXPECT_GT(on.journal.size(), split ? 0u : 20u);
      }
      expect_same(off, on);
    }
  }
  // The late talker journals port traffic both while cycles are owed (the
  // boot ROM's handshake values) and after the CPU starts talking.
  const Outcome late = run("apu_late", 200, true, false);
  bool cpu_write = false, spc_write = false;
  for (const ApuJournalEvent &e : late.journal) {
    cpu_write |= e.kind == APU_EV_CPU_WR;
    spc_write |= e.kind == APU_EV_SPC_WR;
  }
  EXPECT_TRUE(cpu_write && spc_write);
}

TEST(ApuOwed, SwitchTurnsItOff) {
  {
    qmtest::EnvKeep keep("QUILLMOOR_APU_OWED");
    setenv("QUILLMOOR_APU_OWED", "0", 1);
    machine_switches_load();
    apu_owed_set_enabled_for_tests(-1);
    EXPECT_FALSE(apu_owed_enabled());
    apu_owed_set_enabled_for_tests(1);
    EXPECT_TRUE(apu_owed_enabled());
    apu_owed_set_enabled_for_tests(-1);
  }
  machine_switches_load();  // the record as the environment stands again
}

}  // namespace
