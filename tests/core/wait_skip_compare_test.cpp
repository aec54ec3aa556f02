// The wait skip changes nothing but the time it takes: every fixture ROM,
// every public ROM and the split-run cartridges run frame by frame with the
// skip off and on in one binary, and every frame's whole state, picture and
// sound and the bridge's counters must be the same; with coverage capture on,
// so must every record the interpreter feeds it. Each comparison shows that
// the skip took its work: nothing with it off, and with it on the share of
// the steps each fixture's kind gives (every fixture must boot). Small
// fixtures of wait loops (in ROM and in work RAM, on RDNMI, TIMEUP, HVBJOY
// and its busy bit, the automatic-read registers, the latched beam counter
// and a flag byte) must be replayed by the skip, in batches where its
// batches take them.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "chips/apu/apu_journal.h"
#include "chips/apu/dsp.h"
#include "core/apu_clock.h"
#include "core/bridge.h"
#include "core/bridge_internal.h"
#include "core/cpu_state.h"
#include "base/digest.h"
#include "core/fast_path_counts.h"
#include "core/frame.h"
#include "core/input_ports.h"
#include "core/snes.h"
#include "coprocessors/sa1.h"
#include "snapshots/state_file.h"
#include "support/frame_record.h"
#include "support/headless.h"
#include "support/test_support.h"

namespace {

using qmtest::FrameRecord;

void set_skip(bool on, bool beam_batch = true) {
  bridge_switches();
  g_bridge_sw.wait_skip = on;
  g_bridge_sw.beam_batch = beam_batch;
}


// A digest of the APU journal's events from number `*next` on (every field:
// the beam's position and the S-DSP's frames at each, counted from
// `frames0`); `*next` becomes the number after the newest. Mixed into `h`.
void mix_apu_journal(uint64_t *next, uint64_t frames0, uint64_t *h) {
  static ApuJournalEvent events[4096];
  const auto mix = [h](uint64_t v) { *h = (*h ^ v) * 0x9E3779B97F4A7C15ull; };
  for (;;) {
    uint64_t oldest = 0, newest = 0;
    const uint32_t n = apu_journal_copy(*next, 4096, events, &oldest, &newest);
    if (*next < oldest) {
      mix(oldest - *next);  // (events dropped before they were seen: as many both ways)
      *next = oldest;
    }
    for (uint32_t i = 0; i < n; i++) {
      const ApuJournalEvent &e = events[i];
      mix(e.dsp_frames - frames0);
      mix((uint64_t)e.frame << 32 | (uint32_t)e.scanline << 16 | e.hclock);
      mix((uint64_t)e.kind << 16 | (uint32_t)e.port << 8 | e.value);
    }
    *next += n;
    if (n == 0 || *next >= newest) return;
  }
}

// A run of a ROM: its frames and what the fast paths took in them.
struct Ran {
  std::vector<FrameRecord> frames;
  FastPathCounts counts{};
  std::vector<uint64_t> rings;    // bridge_rings_digest after each frame
  std::vector<uint64_t> journal;  // the APU journal's events of each frame (mix_apu_journal)
};

// The frame hook of a run: the rings' digest and the APU journal's after
// the frame before, then the caller's hook.
Ran *g_ran_out;
uint64_t g_journal_next, g_journal_frames0;
void (*g_caller_before_frame)(int);
void note_rings_and_journal() {
  g_ran_out->rings.push_back(qmtest::bridge_rings_digest());
  uint64_t h = 0xCBF29CE484222325ull;
  mix_apu_journal(&g_journal_next, g_journal_frames0, &h);
  g_ran_out->journal.push_back(h);
}
void rings_before_frame(int frame) {
  if (frame > 0) note_rings_and_journal();
  if (g_caller_before_frame) g_caller_before_frame(frame);
}

// Boots the ROM and runs `frames` frames, the skip and its beam batch as
// given, the pads as `pads` gives them; with `coverage`, capture on from the
// boot's end. False when the ROM does not boot.
bool run(const std::string &path, int frames, bool skip, bool beam_batch, bool coverage, Ran *out,
         const std::vector<int32_t> &pads = {}, void (*before_frame)(int) = nullptr) {
  std::string error;
  // Both runs start with the APU journal, and the bridge's records, as a
  // fresh process has them.
  apu_journal_reset_for_test();
  const bool ok = qmtest::headless_boot_file_quietly(path, &error);
  if (!ok || !g_snes) return false;
  std::optional<qmtest::CoverageFeedScope> capture;
  if (coverage) capture.emplace();
  set_skip(skip, beam_batch);
  qmtest::take_sound_crc();
  fast_path_counts_reset();
  qmtest::FrameRecordPlan plan;
  plan.pads = pads;
  g_ran_out = out;
  {
    uint64_t oldest = 0;
    apu_journal_copy(0, 0, nullptr, &oldest, &g_journal_next);
    g_journal_frames0 = audio_stats().produced;
  }
  g_caller_before_frame = before_frame;
  plan.before_frame = rings_before_frame;
  qmtest::record_frames(frames, &out->frames, plan);
  note_rings_and_journal();
  g_caller_before_frame = nullptr;
  out->counts = fast_path_counts();
  set_skip(true);
  return true;
}

// The bridge's rings and the APU journal the same after every frame.
void expect_same_rings_and_journal(const Ran &a, const Ran &b) {
  EXPECT_EQ(a.rings.size(), b.rings.size());
  for (size_t f = 0; f < a.rings.size() && f < b.rings.size(); f++)
    if (a.rings[f] != b.rings[f]) {
      ADD_FAILURE() << "frame " << f + 1 << ": the bridge's edge or resume rings differ";
      break;
    }
  for (size_t f = 0; f < a.journal.size() && f < b.journal.size(); f++)
    if (a.journal[f] != b.journal[f]) {
      ADD_FAILURE() << "frame " << f + 1 << ": the APU journal's events differ";
      break;
    }
}

// What the comparison of one ROM found: whether it booted (and then
// whether its chip lacked firmware), the steps of the run and what the
// skip took in them.
struct Compared {
  bool booted = false, lacks_firmware = false;
  uint64_t steps = 0;
  FastPathCounts skipped{};
};

// Stepped against skipped, the pads as `pads` gives them. With `coverage`,
// capture is on in both runs and must be fed alike; without `beam_batch`,
// the skip's beam batch is off.
// Stepping takes no fast path of the skip; the skip's batches are parts of
// what it replayed, and none is made with capture on (the skip then
// replays step by step) or with its switch off.
Compared compare(const std::string &path, int frames, bool coverage = false, bool beam_batch = true,
                 const std::vector<int32_t> &pads = {}, void (*before_frame)(int) = nullptr) {
  SCOPED_TRACE(path);
  Compared out;
  Ran stepped, skipped;
  if (!run(path, frames, false, beam_batch, coverage, &stepped, pads, before_frame)) return out;
  out.booted = true;
  out.lacks_firmware = qmtest::headless_chip_lacks_firmware();
  EXPECT_EQ(stepped.counts.wait_replayed, 0u) << "the skip replayed steps while off";
  EXPECT_EQ(stepped.counts.wait_batched + stepped.counts.beam_batched + stepped.counts.wait_moved +
                stepped.counts.wait_lines + stepped.counts.wait_other_course + stepped.counts.wait_course_batched,
            0u)
      << "the skip batched steps while off";
  EXPECT_TRUE(run(path, frames, true, beam_batch, coverage, &skipped, pads, before_frame));
  qmtest::expect_same_frames(stepped.frames, skipped.frames, qmtest::kFrameCounters);
  expect_same_rings_and_journal(stepped, skipped);
  if (coverage && !stepped.frames.empty()) {
    EXPECT_GT(stepped.frames.back().feed_records, 0u) << "coverage capture was never fed";
  }
  const FastPathCounts &k = skipped.counts;
  EXPECT_LE(k.wait_batched + k.beam_batched + k.wait_moved, k.wait_replayed) << "batched steps the skip did not replay";
  EXPECT_LE(k.wait_course_batched, k.wait_batched) << "batches from a new course not counted as batches";
  EXPECT_EQ(k.wait_moved_missed, 0u) << "a slice made again did not end where the one it was learnt from ended";
  if (coverage) {
    EXPECT_EQ(k.wait_batched + k.beam_batched + k.wait_moved + k.wait_lines, 0u)
        << "the skip batched steps with coverage capture on";
  }
  if (!beam_batch) {
    EXPECT_EQ(k.beam_batched, 0u) << "the beam batch ran while off";
  }
  if (!skipped.frames.empty()) out.steps = skipped.frames.back().counters[0];
  out.skipped = k;
  return out;
}

// The fixtures whose programs wait in loops the skip takes: the share of
// their steps (per cent) the skip must replay, and the shares of those its
// quiet-loop batch (with the quiet slices it makes again whole), its beam
// batch and its quiet slices alone must make (with capture on the skip
// batches nothing). Every other fixture computes, or waits by WAI, and the
// skip replays under a tenth of its steps.
// `lines`: the share of them made by quiet slices in a row (the scheduler's
// slices made again one after another without the run loop).
struct WaitingFixture {
  const char *name;
  int replayed, quiet_batched, beam_batched, moved, lines;
  bool courses;  // its replays go on along the loop's other course where a read's byte changes
};
constexpr WaitingFixture kWaitingFixtures[] = {
    {"beam_gsu", 50, 0, 90, 0, 0, false},           // the beam wait from work RAM, the SuperFX in
    {"bridge_idle_hirom", 80, 70, 0, 0, 0, false},  // RDNMI waits from HiROM
    // (These three hand the APU its time inside each slice, with no port
    // anchor: their quiet slices are made again one by one.)
    {"cart_lorom", 80, 70, 0, 50, 0, false},
    {"cart_map_hirom", 80, 70, 0, 50, 0, false},
    {"dma_abus", 80, 70, 0, 50, 0, false},
    // quiet slices, one a line: made again whole, in the blank and over the
    // frame's end too, nearly all of them in a row
    {"idle_rdnmi", 50, 70, 0, 95, 95, false},
    {"input_latency", 50, 0, 0, 0, 0, false},       // short waits, a frame's few steps each
    {"joypad_wait", 90, 50, 0, 0, 0, true},         // HVBJOY's busy bit and vblank, the pad bits ($4218) with HVBJOY
    {"sa1_beam_wait", 70, 0, 70, 0, 0, false},      // the beam wait from ROM, the SA-1 on the ROM bus
    {"sa1_flag_wait", 80, 0, 50, 0, 0, false},      // the beam wait from ROM, the flag wait in BW-RAM
    {"sa1_check", 80, 0, 0, 0, 0, false},           // a coprocessor in: no quiet batches
    {"sched_hdma", 80, 70, 0, 50, 0, false},
    {"wait_loops", 70, 40, 20, 0, 0, false},        // RDNMI, HVBJOY, TIMEUP and the beam
};

// The share of the public ROMs' steps (per cent) the skip must replay:
// most of them wait for the frame in loops it takes.
constexpr uint64_t kPublicReplayedShare = 50;

// Each fixture compared, and what the skip took in it as its kind says.
void compare_fixtures(int frames, bool coverage) {
  const std::vector<std::string> roms = qmtest::fixture_roms();
  ASSERT_FALSE(roms.empty());
  uint64_t replayed = 0;
  for (const std::string &p : roms) {
    SCOPED_TRACE(p);
    const Compared c = compare(p, frames, coverage);
    EXPECT_TRUE(c.booted) << "the fixture does not boot";
    const std::string name = p.substr(p.rfind('/') + 1, p.size() - p.rfind('/') - 5);
    const FastPathCounts &k = c.skipped;
    const WaitingFixture *waits = nullptr;
    for (const WaitingFixture &f : kWaitingFixtures)
      if (name == f.name) waits = &f;
    if (!waits) {
      EXPECT_LT(k.wait_replayed * 10, c.steps + 10) << "the skip took most steps of a fixture not listed as waiting";
    } else {
      EXPECT_GE(k.wait_replayed * 100, c.steps * waits->replayed) << "the skip replayed too few of the steps";
      if (!coverage) {
        EXPECT_GE((k.wait_batched + k.wait_moved) * 100, k.wait_replayed * waits->quiet_batched)
            << "too few quiet-loop batches";
        EXPECT_GE(k.beam_batched * 100, k.wait_replayed * waits->beam_batched) << "too few beam batches";
        EXPECT_GE(k.wait_moved * 100, k.wait_replayed * waits->moved) << "too few quiet slices made again";
        EXPECT_GE(k.wait_lines * 100, k.wait_replayed * waits->lines) << "too few quiet slices made in a row";
        EXPECT_LE(k.wait_lines, k.wait_moved) << "slices in a row not counted as slices made again";
        if (waits->courses) {
          EXPECT_GT(k.wait_other_course, (uint64_t)frames * 100) << "the replays did not take the loops' other courses";
          EXPECT_GE(k.wait_course_batched * 100, k.wait_replayed * 20)
              << "too few batches that begin on a course the cache had not settled on";
        }
      }
      if (!coverage) {
        std::printf("%s: replayed %llu of %llu steps, batched %llu (from a new course %llu), beam %llu, slices again "
                    "%llu (%llu%%), in a row %llu (%llu%%), other courses taken %llu\n",
                    name.c_str(), (unsigned long long)k.wait_replayed, (unsigned long long)c.steps,
                    (unsigned long long)k.wait_batched, (unsigned long long)k.wait_course_batched,
                    (unsigned long long)k.beam_batched, (unsigned long long)k.wait_moved,
                    (unsigned long long)(k.wait_replayed ? k.wait_moved * 100 / k.wait_replayed : 0),
                    (unsigned long long)k.wait_lines,
                    (unsigned long long)(k.wait_replayed ? k.wait_lines * 100 / k.wait_replayed : 0),
                    (unsigned long long)k.wait_other_course);
      }
    }
    replayed += k.wait_replayed;
  }
  std::printf("replayed steps: %llu\n", (unsigned long long)replayed);
}

TEST(WaitSkip, FixtureRomsRunAsStepped) { compare_fixtures(240, false); }

// With coverage capture on, the skip replays its steps one by one with the
// instruction records stepping makes: each fixture feeds capture the same
// records in the same order, frame by frame.
TEST(WaitSkip, FixtureRomsFeedCoverageAsStepped) { compare_fixtures(120, true); }


// The beam-line wait by the latched counter (LDA $2137 / LDA $213D / CMP #imm
// / BNE): the offset of its first byte in `bytes`, or -1.
long beam_wait_offset(const uint8_t *bytes, size_t size) {
  static const uint8_t kLoop[] = {0xAD, 0x37, 0x21, 0xAD, 0x3D, 0x21, 0xC9};
  for (size_t i = 0; i + sizeof kLoop <= size; i++)
    if (memcmp(bytes + i, kLoop, sizeof kLoop) == 0) return (long)i;
  return -1;
}

// The steps the skip replayed in the loop starting at `addr` of bank $00,
// $80 or $7E (the program's bank is the boot's).
uint64_t replayed_at(uint16_t addr) {
  uint64_t n = 0;
  for (uint32_t bank : {0x00u, 0x80u, 0x7Eu}) n += interp_wait_replayed_steps_at(bank << 16 | addr);
  return n;
}
// Of them, those made in batches.
uint64_t batched_at(uint16_t addr) {
  uint64_t n = 0;
  for (uint32_t bank : {0x00u, 0x80u, 0x7Eu}) n += interp_wait_batched_steps_at(bank << 16 | addr);
  return n;
}

// The steps a beam wait took in batches: more than half of its replayed
// steps with the beam batch on, none with it off (the skip then replays it
// step by step).
void expect_beam_batches(bool beam_batch, uint64_t beam, uint64_t batched) {
  EXPECT_GT(beam, 10000u) << "the beam wait was not replayed";
  if (beam_batch) {
    EXPECT_GT(batched, beam / 2) << "the beam wait was replayed step by step, not in batches";
  } else {
    EXPECT_EQ(batched, 0u) << "the beam wait was batched with the beam batch off";
  }
}

// The five waits of the fixture (RDNMI in ROM and in work RAM, HVBJOY both
// ways, TIMEUP, the beam line by the latched counter) go round once a frame
// each: the skip replays them, the beam wait too (with its beam batch and
// without), and the program keeps its pace.
TEST(WaitSkip, WaitLoopsFixtureIsReplayed) {
  const std::string rom = qmtest::fixture_rom("wait_loops");
  const std::vector<uint8_t> image = qmtest::read_file(rom);
  const long at = beam_wait_offset(image.data(), image.size());
  ASSERT_GE(at, 0) << "no beam wait in the fixture";
  for (const bool beam_batch : {true, false}) {
    SCOPED_TRACE(beam_batch ? "beam batch on" : "beam batch off");
    const uint64_t replayed = compare(rom, 120, false, beam_batch).skipped.wait_replayed;
    const uint16_t rounds = (uint16_t)(g_ram[0x20] | g_ram[0x21] << 8);
    const uint64_t beam = replayed_at((uint16_t)(0x8000 | (at & 0x7FFF)));
    const uint64_t batched = batched_at((uint16_t)(0x8000 | (at & 0x7FFF)));
    std::printf("rounds %u, replayed steps %llu, in the beam wait %llu, of them in batches %llu\n", rounds,
                (unsigned long long)replayed, (unsigned long long)beam, (unsigned long long)batched);
    EXPECT_GE(rounds, 25) << "the waits did not go round";
    EXPECT_GT(replayed, 100000u) << "the fixture's waits were not replayed";
    expect_beam_batches(beam_batch, beam, batched);
  }
}

// The SuperFX frame waits for the coprocessor (its status register, which
// the skip leaves to stepping) and then for a beam line by the latched
// counter from work RAM, with the coprocessor in: that wait is replayed.
TEST(WaitSkip, BeamWaitFromWorkRamWithCoprocessorIsReplayed) {
  const std::string rom = qmtest::fixture_rom("beam_gsu");
  for (const bool beam_batch : {true, false}) {
    SCOPED_TRACE(beam_batch ? "beam batch on" : "beam batch off");
    const FastPathCounts k = compare(rom, 120, false, beam_batch).skipped;
    const uint64_t replayed = k.wait_replayed;
    const long at = beam_wait_offset(g_cpu.ram, 0x2000);
    ASSERT_GE(at, 0) << "no beam wait in work RAM";
    const uint64_t beam = replayed_at((uint16_t)at);
    const uint64_t batched = batched_at((uint16_t)at);
    std::printf("replayed steps %llu, in the beam wait %llu, of them in batches %llu, moved across lines %llu\n",
                (unsigned long long)replayed, (unsigned long long)beam, (unsigned long long)batched,
                (unsigned long long)k.beam_crossed);
    expect_beam_batches(beam_batch, beam, batched);
    EXPECT_EQ(beam, replayed) << "steps replayed outside the beam wait";
    // The coprocessor stands stopped through the wait: most of it is moved
    // over across lines up to the iteration that falls through.
    if (beam_batch) {
      EXPECT_GT(k.beam_crossed * 10, beam * 8) << "the beam wait was not moved over across lines";
      EXPECT_GT(k.beam_crossed_whole * 2, k.beam_crossed) << "the iterations inside the lines were not made in runs";
    } else {
      EXPECT_EQ(k.beam_crossed, 0u) << "the move across lines was made with the beam batch off";
    }
  }
}

// The SA-1 board's CPU waits for a beam line by the latched counter from
// ROM while the SA-1 runs from ROM too: the SA-1 catches up at every step of
// the wait, the CPU on the ROM bus or off it as the step left it, and the
// wait is replayed, in batches and step by step, with the SA-1 where
// stepping leaves it.
TEST(WaitSkip, BeamWaitFromRomWithSa1IsReplayed) {
  const std::string rom = qmtest::fixture_rom("sa1_beam_wait");
  const std::vector<uint8_t> image = qmtest::read_file(rom);
  const long at = beam_wait_offset(image.data(), image.size());
  ASSERT_GE(at, 0) << "no beam wait in the fixture";
  for (const bool beam_batch : {true, false}) {
    SCOPED_TRACE(beam_batch ? "beam batch on" : "beam batch off");
    const uint64_t replayed = compare(rom, 30, false, beam_batch).skipped.wait_replayed;
    const uint64_t beam = replayed_at((uint16_t)(0x8000 | (at & 0x7FFF)));
    const uint64_t batched = batched_at((uint16_t)(0x8000 | (at & 0x7FFF)));
    std::printf("replayed steps %llu, in the beam wait %llu, of them in batches %llu\n", (unsigned long long)replayed,
                (unsigned long long)beam, (unsigned long long)batched);
    expect_beam_batches(beam_batch, beam, batched);
    ASSERT_EQ(g_snes->cart.type, kCartSa1);
    EXPECT_GT(static_cast<const Sa1 *>(g_snes->cart.coproc)->steps, 100000u) << "the SA-1 did not run";
  }
}

// The offset of the first byte of `loop` in `image`, or -1.
long code_offset(const std::vector<uint8_t> &image, const std::vector<uint8_t> &loop) {
  for (size_t i = 0; i + loop.size() <= image.size(); i++)
    if (memcmp(image.data() + i, loop.data(), loop.size()) == 0) return (long)i;
  return -1;
}

// The frames of the pad-wait runs in which A is held: 20-22, 40, 41 and
// 60-69 (three presses).
bool a_held_in(int frame) {
  return (frame >= 20 && frame <= 22) || frame == 40 || frame == 41 || (frame >= 60 && frame <= 69);
}

// With a multitap on each port, $4218 gives the pad of seat 2 (port 1's
// select line is low) as the frame's automatic read took it: A there in the
// frames above, and the other seats hold buttons the fixture must not see.
void press_a_on_seat_2(int frame) {
  input_set_pad(2, a_held_in(frame) ? 0x100 : 0);
  for (int seat = 3; seat < 8; seat++) input_set_pad(seat, 0x0F0);
}

// Switches the multitaps on for its scope (off again at its end).
struct MultitapsOn {
  MultitapsOn() {
    input_multitap_set(0, true);
    input_multitap_set(1, true);
  }
  ~MultitapsOn() {
    input_multitap_set(0, false);
    input_multitap_set(1, false);
  }
};

// The "press A" screen waits every frame for the automatic read to end (on
// HVBJOY's busy bit), for the vertical blank to end, and then on the pad
// bits ($4218) and HVBJOY for the rest of the frame. Pressed now and then,
// it counts each press alike stepped and skipped, frame for frame; the three
// waits are replayed, the one on the busy bit and the one on the pad bits in
// batches too. With the multitaps, A is pressed on seat 2 while the pads of
// ports 1 and 2 hold A all along (which the fixture then must not see).
void expect_pad_wait_as_stepped(bool multitaps) {
  SCOPED_TRACE(multitaps ? "multitaps" : "no multitap");
  const std::string rom = qmtest::fixture_rom("joypad_wait");
  const std::vector<uint8_t> image = qmtest::read_file(rom);
  const long busy = code_offset(image, {0xAD, 0x12, 0x42, 0x89, 0x01, 0xD0, 0xF9});  // LDA $4212 / BIT #1 / BNE
  const long display = code_offset(image, {0xAD, 0x12, 0x42, 0x30, 0xFB});           // LDA $4212 / BMI
  // (LDA $4212 / BMI out / LDA $4218 / BPL back to the first)
  const long pad = code_offset(image, {0xAD, 0x18, 0x42, 0x10, 0xF6}) - 5;
  ASSERT_GE(busy, 0) << "no wait on the busy bit in the fixture";
  ASSERT_GE(display, 0) << "no wait for the display in the fixture";
  ASSERT_GE(pad, 0) << "no wait on the pad in the fixture";
  ASSERT_EQ(image[pad], 0xAD) << "no wait on the pad in the fixture";
  std::vector<int32_t> pads(90, 0);
  for (int f = 0; f < 90; f++)
    if (multitaps || a_held_in(f)) pads[f] = 0x100 | 0x100 << 12;
  std::optional<MultitapsOn> taps;
  if (multitaps) taps.emplace();
  const Compared c = compare(rom, 90, false, true, pads, multitaps ? press_a_on_seat_2 : nullptr);
  ASSERT_TRUE(c.booted);
  const uint16_t presses = (uint16_t)(g_ram[0x14] | g_ram[0x15] << 8);
  const uint64_t at_busy = replayed_at((uint16_t)(0x8000 | busy)), at_display = replayed_at((uint16_t)(0x8000 | display));
  const uint64_t at_pad = replayed_at((uint16_t)(0x8000 | pad));
  const uint64_t busy_batched = batched_at((uint16_t)(0x8000 | busy)), pad_batched = batched_at((uint16_t)(0x8000 | pad));
  std::printf("presses %u, steps %llu, replayed %llu: on the busy bit %llu (in batches %llu), for the display %llu, "
              "on the pad %llu (in batches %llu)\n",
              presses, (unsigned long long)c.steps, (unsigned long long)c.skipped.wait_replayed,
              (unsigned long long)at_busy, (unsigned long long)busy_batched, (unsigned long long)at_display,
              (unsigned long long)at_pad, (unsigned long long)pad_batched);
  EXPECT_EQ(presses, 3u) << "the presses were not seen";
  EXPECT_EQ(g_ram[0x19], 1) << "the backdrop did not follow the presses";
  EXPECT_GT(at_busy, 1000u) << "the wait on the busy bit was not replayed";
  EXPECT_GT(busy_batched, at_busy / 2) << "the wait on the busy bit was replayed step by step, not in batches";
  EXPECT_GT(at_display, 10000u) << "the wait for the display was not replayed";
  EXPECT_GT(at_pad * 2, c.steps) << "the wait on the pad bits was not replayed";
  EXPECT_GT(pad_batched * 2, at_pad) << "the wait on the pad bits was replayed step by step, not in batches";
}

TEST(WaitSkip, PadWaitFixtureReactsAsStepped) { expect_pad_wait_as_stepped(false); }
TEST(WaitSkip, PadWaitFixtureWithMultitapsReactsAsStepped) { expect_pad_wait_as_stepped(true); }

// The SA-1 frame hands the chip a job, waits for the flag the chip sets in
// BW-RAM when it is done, then for a beam line by the latched counter from
// ROM, the SA-1 running from ROM all the while: the jobs go round alike
// stepped and skipped, and the beam wait is replayed, in batches and step
// by step.
TEST(WaitSkip, FlagAndBeamWaitsBesideSa1RunAsStepped) {
  const std::string rom = qmtest::fixture_rom("sa1_flag_wait");
  const std::vector<uint8_t> image = qmtest::read_file(rom);
  const long at = beam_wait_offset(image.data(), image.size());
  const long flag = code_offset(image, {0xAD, 0x00, 0x60, 0xF0, 0xFB});  // LDA $6000 / BEQ
  ASSERT_GE(at, 0) << "no beam wait in the fixture";
  ASSERT_GE(flag, 0) << "no flag wait in the fixture";
  for (const bool beam_batch : {true, false}) {
    SCOPED_TRACE(beam_batch ? "beam batch on" : "beam batch off");
    const Compared c = compare(rom, 60, false, beam_batch);
    ASSERT_TRUE(c.booted);
    const uint16_t jobs = (uint16_t)(g_ram[0x14] | g_ram[0x15] << 8);
    const uint64_t beam = replayed_at((uint16_t)(0x8000 | (at & 0x7FFF)));
    const uint64_t batched = batched_at((uint16_t)(0x8000 | (at & 0x7FFF)));
    const uint64_t at_flag = replayed_at((uint16_t)(0x8000 | (flag & 0x7FFF)));
    std::printf("jobs %u, steps %llu, replayed %llu: in the beam wait %llu (in batches %llu), on the flag %llu\n", jobs,
                (unsigned long long)c.steps, (unsigned long long)c.skipped.wait_replayed, (unsigned long long)beam,
                (unsigned long long)batched, (unsigned long long)at_flag);
    EXPECT_GE(jobs, 55u) << "the SA-1's jobs did not go round once a frame";
    expect_beam_batches(beam_batch, beam, batched);
    ASSERT_EQ(g_snes->cart.type, kCartSa1);
  }
}

// What the machine is after a slice of a wait run from work RAM.
struct SliceRecord {
  uint64_t master, steps, changes, quiescent;
  uint32_t state_crc;
  uint16_t h_latch, v_latch;
  uint64_t rings;    // bridge_rings_digest
  uint64_t journal;  // apu_journal_digest
  bool operator==(const SliceRecord &o) const {
    return master == o.master && steps == o.steps && changes == o.changes && quiescent == o.quiescent &&
           state_crc == o.state_crc && h_latch == o.h_latch && v_latch == o.v_latch && rings == o.rings &&
           journal == o.journal;
  }
};

// A digest of the events the APU journal holds from event `start` on, and
// of their count (the count of sound frames they carry taken from the
// first one's: it goes on from one boot to the next).
uint64_t apu_journal_digest(uint64_t start) {
  static std::vector<ApuJournalEvent> events(APU_JOURNAL_ENTRIES);
  uint64_t oldest = 0, newest = 0;
  const uint32_t n = apu_journal_copy(start, APU_JOURNAL_ENTRIES, events.data(), &oldest, &newest);
  for (uint32_t i = n; i-- > 0;) events[i].dsp_frames -= events[0].dsp_frames;
  uint64_t h = 0xCBF29CE484222325ull ^ (newest - start);
  const uint8_t *bytes = reinterpret_cast<const uint8_t *>(events.data());
  for (size_t i = 0; i < (size_t)n * sizeof(ApuJournalEvent); i++) h = (h ^ bytes[i]) * 0x100000001B3ull;
  return h;
}

// Boots the wait_loops fixture, puts `code` at `at` (bank $00 or $7E) and
// runs `slices` slices from it, slice k ending `budget(k)` master cycles
// on, the skip as given: the machine after each slice, and the steps the
// skip made in batches in the loop (whose start, its head, the code's last
// instruction branches back to). Each slice goes on where the last ended,
// or with `from_start`, begins at `at` again.
void run_code_in_slices(const std::vector<uint8_t> &code, uint32_t at, int slices, uint64_t (*budget)(int),
                        bool skip, std::vector<SliceRecord> *out, uint64_t *batched, bool from_start = false,
                        void (*before_slice)(int) = nullptr) {
  SCOPED_TRACE(skip ? "skipped" : "stepped");
  interp_bridge_reset_for_tests();
  // The APU journal folds repeats by what the ports last saw, which a boot
  // does not clear: both runs start from an empty one.
  apu_journal_reset_for_test();
  std::string error;
  testing::internal::CaptureStderr();
  const bool ok = qmtest::headless_boot_file(qmtest::fixture_rom("wait_loops"), {}, &error);
  testing::internal::GetCapturedStderr();
  ASSERT_TRUE(ok && g_snes) << error;
  set_skip(skip);
  memcpy(g_ram + (at & 0xFFFF), code.data(), code.size());
  std::vector<uint8_t> state(snes_state_save_snapshot_mem(nullptr, 0));
  uint64_t journal_start = 0, journal_end = 0;
  apu_journal_copy(0, 0, nullptr, &journal_start, &journal_end);
  journal_start = journal_end;
  uint32_t pc = at;
  const uint64_t q0 = interp_quiescent_count();
  for (int i = 0; i < slices; i++) {
    if (before_slice) before_slice(i);
    interp_set_deadline(g_cpu.master_cycles + budget(i));
    interp_run_scheduled(&g_cpu, pc);
    interp_set_deadline(0);
    pc = from_start ? at : interp_resume_pc();
    state.resize(snes_state_save_snapshot_mem(state.data(), state.size()));
    out->push_back({g_cpu.master_cycles, interp_step_total, volatile_change_count, interp_quiescent_count() - q0,
                    digest_crc32(state.data(), state.size()), g_snes->ppu.h_latch, g_snes->ppu.v_latch,
                    qmtest::bridge_rings_digest(), apu_journal_digest(journal_start)});
  }
  const uint32_t head = (at & 0xFF0000) | (uint16_t)(at + code.size() + (int8_t)code.back());
  *batched = interp_wait_batched_steps_at(head);
  set_skip(true);
}

// The same code stepped and skipped in the same slices: every slice ends
// with the same machine. Gives the steps made in batches by the skip.
uint64_t expect_slices_as_stepped(const std::vector<uint8_t> &code, uint32_t at, int slices, uint64_t (*budget)(int),
                                  std::vector<SliceRecord> *stepped, bool from_start = false,
                                  void (*before_slice)(int) = nullptr) {
  std::vector<SliceRecord> skipped;
  uint64_t none = 0, batched = 0;
  run_code_in_slices(code, at, slices, budget, false, stepped, &none, from_start, before_slice);
  run_code_in_slices(code, at, slices, budget, true, &skipped, &batched, from_start, before_slice);
  EXPECT_EQ(none, 0u) << "batches made with the skip off";
  EXPECT_EQ(stepped->size(), skipped.size());
  for (size_t i = 0; i < stepped->size() && i < skipped.size(); i++) {
    const SliceRecord &a = (*stepped)[i], &b = skipped[i];
    EXPECT_TRUE(a == b) << "after slice " << i << ": clock " << a.master << "/" << b.master << ", steps " << a.steps
                        << "/" << b.steps << ", quiescent exits " << a.quiescent << "/" << b.quiescent
                        << ", OPHCT latch " << a.h_latch << "/" << b.h_latch << ", OPVCT latch " << a.v_latch << "/"
                        << b.v_latch << (a.rings != b.rings ? ", the edge or resume rings differ" : "")
                        << (a.state_crc != b.state_crc ? ", the states differ" : "")
                        << (a.journal != b.journal ? ", the APU journals differ" : "");
    if (!(a == b)) break;
  }
  return batched;
}

// The beam-line wait run in slices whose deadlines fall at every phase of
// its iterations, from work RAM above the low mirror (no notes of its
// fetches: the skip moves whole iterations over at once where the beam stays
// on a line) and from the low mirror at an address whose fetches' notes and
// the registers' notes share entries of the volatile-read cache (every
// iteration changes the cache, the step counter restarts: the lean pass).
// After every slice the machine (the latched counters and flip-flops with
// it), the clock and the counts are as stepping leaves them.
TEST(WaitSkip, BeamWaitInSlicesLeavesTheMachineAsStepped) {
  static const std::vector<uint8_t> kLoop = {0xAD, 0x37, 0x21,   // LDA $2137
                                             0xAD, 0x3D, 0x21,   // LDA $213D
                                             0xC9, 0xFF,         // CMP #$FF
                                             0xD0, 0xF6,         // BNE -10
                                             0x80, 0xF4};        // BRA -12
  for (const uint32_t at : {0x7E2000u, 0x000316u}) {
    SCOPED_TRACE(at);
    std::vector<SliceRecord> stepped;
    const uint64_t batched = expect_slices_as_stepped(
        kLoop, at, 400, [](int i) { return 600 + (uint64_t)(i * 97) % 1900; }, &stepped);
    EXPECT_GT(batched, 10000u) << "the beam wait was not moved over in batches";
  }
}

// Waits for the beam line `line` by the latched counter, for ever.
std::vector<uint8_t> beam_line_loop(uint8_t line) {
  return {0xAD, 0x37, 0x21,  // LDA $2137
          0xAD, 0x3D, 0x21,  // LDA $213D
          0xC9, line,        // CMP #line
          0xD0, 0xF6,        // BNE -10
          0x80, 0xF4};       // BRA -12
}

// The beam-line wait run in long slices (most of them span many lines),
// for lines that fall through in the drawn lines, at the last drawn line,
// in the vertical blank and, for the low byte 0, at line 256 when the wait
// begins in the blank: the move across lines works out the iteration that
// falls through, and every slice ends with the machine, the clock and the
// counts as stepping leaves them. From work RAM above the low mirror and
// from the low mirror (where every iteration changes the volatile-read
// cache).
// The move's runs of whole iterations inside a line (its default) or each
// iteration one by one, for its scope.
struct BeamCrossRuns {
  explicit BeamCrossRuns(bool on) { g_beam_cross_runs_on = on; }
  ~BeamCrossRuns() { g_beam_cross_runs_on = true; }
};

// With its runs the move makes most of the iterations it moves over in
// runs; without them it makes none so.
void expect_beam_cross_runs(bool runs) {
  const FastPathCounts &k = fast_path_counts();
  if (runs) {
    EXPECT_GT(k.beam_crossed_whole * 2, k.beam_crossed) << "the iterations inside the lines were not made in runs";
  } else {
    EXPECT_EQ(k.beam_crossed_whole, 0u) << "runs made with the runs off";
  }
}

TEST(WaitSkip, BeamLineWaitAcrossLinesEndsAsStepped) {
  for (const bool runs : {true, false})
    for (const uint8_t line : {0x30, 0xE0, 0xE1, 0xF0, 0x00}) {
      const std::vector<uint8_t> loop = beam_line_loop(line);
      for (const uint32_t at : {0x7E2000u, 0x000316u}) {
        SCOPED_TRACE(testing::Message() << "line " << (int)line << " at " << at << (runs ? ", runs" : ""));
        BeamCrossRuns scope(runs);
        std::vector<SliceRecord> stepped;
        fast_path_counts_reset();
        expect_slices_as_stepped(
            loop, at, 60, [](int i) { return 1500 + (uint64_t)(i * 7919) % 90000; }, &stepped);
        EXPECT_GT(fast_path_counts().beam_crossed, 10000u) << "the wait was not moved over across lines";
        expect_beam_cross_runs(runs);
      }
    }
}

// The SPC700 writes output port 1 with a new byte every 10 cycles (INC A /
// MOV $F5,A / BRA) from the first slice on; the events journalled.
void spc_counts_on_a_port(int slice) {
  if (slice != 0) return;
  static const uint8_t kProgram[] = {0xBC, 0xC4, 0xF5, 0x2F, 0xFB};
  memcpy(g_snes->apu.ram + 0x0300, kProgram, sizeof kProgram);
  g_snes->apu.spc.pc = 0x0300;
}
// (Since the journal was last emptied.)
uint64_t apu_journal_events() {
  uint64_t oldest = 0, newest = 0;
  apu_journal_copy(0, 0, nullptr, &oldest, &newest);
  return newest;
}

// The beam-line wait across lines while the SPC700 writes a port all the
// while: the move hands the APU its time as the steps would, owed and run
// later, and every write's event in the APU journal carries the beam's
// position of the hand-over whose cycles ran it, as stepping leaves it.
TEST(WaitSkip, BeamLineWaitAcrossLinesJournalsTheApuAsStepped) {
  for (const bool runs : {true, false})
    for (const uint8_t line : {0x30, 0xE1}) {
      const std::vector<uint8_t> loop = beam_line_loop(line);
      for (const uint32_t at : {0x7E2000u, 0x000316u}) {
        SCOPED_TRACE(testing::Message() << "line " << (int)line << " at " << at << (runs ? ", runs" : ""));
        BeamCrossRuns scope(runs);
        std::vector<SliceRecord> stepped;
        fast_path_counts_reset();
        expect_slices_as_stepped(
            loop, at, 30, [](int i) { return 1500 + (uint64_t)(i * 7919) % 90000; }, &stepped, false,
            spc_counts_on_a_port);
        EXPECT_GT(fast_path_counts().beam_crossed, 10000u) << "the wait was not moved over across lines";
        expect_beam_cross_runs(runs);
        EXPECT_GT(apu_journal_events(), 5000u) << "the SPC700's writes were not journalled";
      }
    }
}

// Quiet slices made again (the skip's default) or not, for its scope.
struct QuietSlicesAgain {
  explicit QuietSlicesAgain(bool on) { g_wait_chain_on = on; }
  ~QuietSlicesAgain() { g_wait_chain_on = true; }
};

// Without quiet slices made again the skip batches the quiet waits (at
// least `min_batched` steps); with them it makes most of their slices again
// whole, and every one it makes again ends where the slice it was learnt
// from ended.
// (`each`: every case's slices begin in the loop; else only the cases'
// sum is asked for.)
void expect_quiet_slices_again(bool again, uint64_t batched, uint64_t min_batched, uint64_t moved, bool each = true) {
  if (again) {
    if (each) {
      EXPECT_GT(moved, min_batched) << "no quiet slice was made again";
    }
  } else {
    EXPECT_GT(batched, min_batched) << "the wait was not batched";
    EXPECT_EQ(moved, 0u) << "quiet slices made again while off";
  }
  EXPECT_EQ(fast_path_counts().wait_moved_missed, 0u) << "a slice made again did not end as it did";
}

// Waits on RDNMI from work RAM that read nothing volatile, of two, three
// and four steps, run in slices whose deadlines fall at every phase: the
// quiescent detector's scans are followed through the batches, and every
// slice ends at the same step, with the same machine, as stepping ends it.
TEST(WaitSkip, QuietWaitsInSlicesEndAsStepped) {
  static const std::vector<uint8_t> kLoops[] = {
      {0x2C, 0x10, 0x42, 0x10, 0xFB},              // BIT $4210 / BPL -5
      {0xAD, 0x10, 0x42, 0xEA, 0x10, 0xFA},        // LDA $4210 / NOP / BPL -6
      {0xAD, 0x10, 0x42, 0xEA, 0xEA, 0x10, 0xF9},  // LDA $4210 / NOP / NOP / BPL -7
  };
  for (const bool again : {false, true})
    for (const std::vector<uint8_t> &loop : kLoops) {
      SCOPED_TRACE(testing::Message() << loop.size() << (again ? " bytes, slices made again" : " bytes"));
      QuietSlicesAgain scope(again);
      std::vector<SliceRecord> stepped;
      const uint64_t moved0 = fast_path_counts().wait_moved;
      const uint64_t batched = expect_slices_as_stepped(
          loop, 0x7E2000, 300, [](int i) { return 300 + (uint64_t)(i * 1031) % 24000; }, &stepped);
      const uint64_t moved = fast_path_counts().wait_moved - moved0;
      ASSERT_FALSE(stepped.empty());
      std::printf("%zu bytes%s: batched %llu, in slices made again %llu\n", loop.size(), again ? " (again)" : "",
                  (unsigned long long)batched, (unsigned long long)moved);
      EXPECT_GT(stepped.back().quiescent, 0u) << "the detector never ended a slice";
      expect_quiet_slices_again(again, batched, 1000, moved);
    }
}

// Quiet loops (no reads outside plain memory) of one to seven steps, some
// whose first state differs from the later ones (a carry set before the
// loop is cleared in it) and entered after a few steps, run in slices whose
// deadlines fall at every phase, each slice going on where the last ended
// or beginning at the code's start again: each slice ends with the
// quiescent exit at the step stepping ends it at, with the same machine,
// whatever step of the loop and of the ring's 64 the loop's steps begin at.
TEST(WaitSkip, QuietLoopsOfEveryLengthEndAsStepped) {
  static const std::vector<uint8_t> kLoops[] = {
      {0x80, 0xFE},                                            // BRA -2
      {0xEA, 0x80, 0xFD},                                      // NOP / BRA -3
      {0x38, 0xEA, 0x18, 0xEA, 0x80, 0xFC},                    // SEC / NOP / (CLC / NOP / BRA -4)
      {0x38, 0x18, 0xEA, 0xEA, 0x80, 0xFB},                    // SEC / (CLC / NOP / NOP / BRA -5)
      {0xEA, 0xEA, 0xEA, 0x18, 0xEA, 0xEA, 0xEA, 0x80, 0xFA},  // NOP x3 / (CLC / NOP x3 / BRA -6)
      {0x38, 0x18, 0xEA, 0xEA, 0xEA, 0xEA, 0xEA, 0x80, 0xF8},  // SEC / (CLC / NOP x5 / BRA -8)
  };
  // The same after 7, 12 and 20 steps that are no step of the loop: the
  // epoch's loop steps then begin off the ring's 64.
  std::vector<std::vector<uint8_t>> loops(std::begin(kLoops), std::end(kLoops));
  for (const auto &[lead, body] : std::vector<std::pair<int, std::vector<uint8_t>>>{
           {12, {0x18, 0xEA, 0x80, 0xFC}}, {20, {0xEA, 0x80, 0xFD}}, {7, {0x18, 0xEA, 0xEA, 0xEA, 0x80, 0xFA}}}) {
    std::vector<uint8_t> code(lead, 0xEA);
    code.insert(code.end(), body.begin(), body.end());
    loops.push_back(code);
  }
  // (A slice whose first steps are no steps of the loop is not made again:
  // the cases that begin each slice at the code's start, or before a loop
  // whose first state differs, are stepped into it each time.)
  uint64_t moved_in_all = 0;
  for (const bool again : {false, true})
    for (const std::vector<uint8_t> &loop : loops)
      for (const bool from_start : {false, true}) {
        SCOPED_TRACE(testing::Message() << loop.size() << (from_start ? " bytes, every slice from the start" : " bytes")
                                        << (again ? ", slices made again" : ""));
        QuietSlicesAgain scope(again);
        std::vector<SliceRecord> stepped;
        const uint64_t moved0 = fast_path_counts().wait_moved;
        const uint64_t batched = expect_slices_as_stepped(
            loop, 0x7E2000, 160, [](int i) { return 200 + (uint64_t)(i * 211) % 3100; }, &stepped, from_start);
        const uint64_t moved = fast_path_counts().wait_moved - moved0;
        ASSERT_FALSE(stepped.empty());
        std::printf("%zu bytes%s%s: steps made in batches %llu, in slices made again %llu\n", loop.size(),
                    from_start ? " from the start" : "", again ? " (again)" : "", (unsigned long long)batched,
                    (unsigned long long)moved);
        EXPECT_GT(stepped.back().quiescent, 20u) << "the detector did not end the slices";
        expect_quiet_slices_again(again, batched, 2000, moved, false);
        moved_in_all += moved;
      }
  EXPECT_GT(moved_in_all, 40000u) << "too few quiet slices were made again";
}

// The beam's line at each slice's start and the steps made in slices made
// again up to then (for the counts per slice).
std::vector<uint16_t> g_slice_lines;
std::vector<uint64_t> g_slice_moved;
void note_slice_start(int) {
  g_slice_lines.push_back(g_snes->vpos);
  g_slice_moved.push_back(fast_path_counts().wait_moved);
}
// The same, the NMI flag raised before every 37th slice (as a blank's start
// just before the slice would raise it).
void note_slice_start_flag_up(int slice) {
  note_slice_start(slice);
  if (slice % 37 == 36) g_snes->nmi_flag = 1;
}

// A wait on RDNMI that counts each time the flag is seen and waits again,
// with no NMI taken (the flag stays up from the vertical blank's start
// until the loop reads it, or the frame's end lowers it), run in slices
// short and long over several frames: slices in the drawn lines, in the
// vertical blank's lines, over the frame's end and over the blank's start
// (which a slice made again must not pass) each end with the same machine
// as stepping leaves them, and slices that begin in the blank's lines are
// made again too. A slice that begins with the flag up (raised between
// slices) sees it, as stepping does.
TEST(WaitSkip, QuietSlicesInTheVerticalBlankEndAsStepped) {
  static const std::vector<uint8_t> kCode = {
      0xE2, 0x20,        // SEP #$20
      0x2C, 0x10, 0x42,  // $2002: BIT $4210
      0x10, 0xFB,        // BPL $2002
      0xEE, 0x00, 0x01,  // INC $0100
      0x80, 0xF6,        // BRA $2002
  };
  struct Case {
    uint64_t (*budget)(int);
    void (*before_slice)(int);
  };
  const Case kCases[] = {
      {[](int i) { return 300 + (uint64_t)(i * 7919) % 6000; }, note_slice_start},
      {[](int i) { return 2000 + (uint64_t)(i * 104729) % 60000; }, note_slice_start},
      {[](int i) { return 300 + (uint64_t)(i * 7919) % 6000; }, note_slice_start_flag_up},
  };
  for (const Case &k : kCases) {
    g_slice_lines.clear();
    g_slice_moved.clear();
    std::vector<SliceRecord> stepped;
    expect_slices_as_stepped(kCode, 0x7E2000, 900, k.budget, &stepped, false, k.before_slice);
    // (The second half of the starts is the skipped run's.)
    const size_t half = g_slice_lines.size() / 2;
    uint64_t in_blank = 0, blank_slices = 0;
    for (size_t i = half; i + 1 < g_slice_lines.size(); i++)
      if (g_slice_lines[i] >= kVblankLine) {
        blank_slices++;
        in_blank += g_slice_moved[i + 1] - g_slice_moved[i];
      }
    std::printf("flags seen %u, slices begun in the vertical blank %llu, steps made again there %llu\n", g_ram[0x100],
                (unsigned long long)blank_slices, (unsigned long long)in_blank);
    EXPECT_GE(g_ram[0x100], 3) << "the flag was not seen once a frame";
    if (k.before_slice == note_slice_start_flag_up) {
      EXPECT_GE(g_ram[0x100], 20) << "the raised flags were not seen";
    }
    EXPECT_GT(blank_slices, 20u) << "too few slices began in the vertical blank";
    EXPECT_GT(in_blank, 1000u) << "no slice in the vertical blank was made again";
    EXPECT_EQ(fast_path_counts().wait_moved_missed, 0u) << "a slice made again did not end as it did";
  }
}

// A held on seat 0 (port 1's pad) and seat 2 (port 1's first pad of a
// multitap with its select line low) in every other stretch of 25 slices.
void press_a_in_stretches(int slice) {
  const uint16_t pad = (slice / 25) % 2 ? 0x100 : 0;
  g_snes->pad1 = pad;
  input_set_pad(0, pad);
  input_set_pad(2, pad);
}

// Waits for A to be pressed and released on $4218 (from work RAM, HVBJOY
// read alongside) and then for the automatic read's busy bit to come and go
// on HVBJOY, run in slices whose deadlines fall at every phase while A
// comes and goes between slices, without a multitap ($4218 follows the
// port's pad at once) and with them (it follows at the next automatic read,
// which the waits run over): every slice ends with the same machine as
// stepping leaves it, the presses and the busy waits are counted, and the
// waits on the pad and on the busy bit are made in batches.
TEST(WaitSkip, PadAndBusyBitWaitsInSlicesEndAsStepped) {
  struct Case {
    const char *name;
    std::vector<uint8_t> code;
    uint32_t pad_head, busy_head;  // (pad_head 0: no wait on the pad)
    int slices;
    uint8_t presses, busy_waits;  // at least
  };
  const Case kCases[] = {
      {"pad and busy bit",
       {
           0xE2, 0x20,              // SEP #$20
           0xA9, 0x01,              // LDA #$01
           0x8F, 0x00, 0x42, 0x00,  // STA $004200: the automatic read on, no NMI
           0xAF, 0x12, 0x42, 0x00,  // $2008: LDA $004212
           0xAF, 0x18, 0x42, 0x00,  // LDA $004218
           0x10, 0xF6,              // BPL $2008: until A is held
           0xEE, 0x00, 0x01,        // INC $0100
           0xAF, 0x12, 0x42, 0x00,  // $2015: LDA $004212
           0xAF, 0x18, 0x42, 0x00,  // LDA $004218
           0x30, 0xF6,              // BMI $2015: until A is let go
           0xAF, 0x12, 0x42, 0x00,  // $201F: LDA $004212
           0x29, 0x01,              // AND #$01
           0xF0, 0xF8,              // BEQ $201F: until the automatic read is busy
           0xAF, 0x12, 0x42, 0x00,  // $2027: LDA $004212
           0x29, 0x01,              // AND #$01
           0xD0, 0xF8,              // BNE $2027: until it is done
           0xEE, 0x02, 0x01,        // INC $0102
           0x80, 0xD4,              // BRA $2008
       },
       0x7E2008, 0x7E2027, 500, 8, 8},
      // (The busy bit's end in every frame, at every phase of the loop.)
      {"busy bit every frame",
       {
           0xE2, 0x20,              // SEP #$20
           0xA9, 0x01,              // LDA #$01
           0x8F, 0x00, 0x42, 0x00,  // STA $004200
           0xAF, 0x12, 0x42, 0x00,  // $2008: LDA $004212
           0x29, 0x01,              // AND #$01
           0xF0, 0xF8,              // BEQ $2008: until the automatic read is busy
           0xAF, 0x12, 0x42, 0x00,  // $2010: LDA $004212
           0x29, 0x01,              // AND #$01
           0xD0, 0xF8,              // BNE $2010: until it is done
           0xEE, 0x02, 0x01,        // INC $0102
           0x80, 0xEB,              // BRA $2008
       },
       0, 0x7E2010, 2000, 0, 200},
  };
  for (const Case &k : kCases)
    for (const bool multitaps : {false, true}) {
      SCOPED_TRACE(testing::Message() << k.name << (multitaps ? ", multitaps" : ", no multitap"));
      std::optional<MultitapsOn> taps;
      if (multitaps) taps.emplace();
      std::vector<SliceRecord> stepped;
      expect_slices_as_stepped(
          k.code, 0x7E2000, k.slices, [](int i) { return 20000 + (uint64_t)(i * 7919) % 40000; }, &stepped, false,
          press_a_in_stretches);
      const uint8_t presses = g_ram[0x100], busy_waits = g_ram[0x102];
      const uint64_t pad = k.pad_head ? interp_wait_replayed_steps_at(k.pad_head) : 0;
      const uint64_t pad_batched = k.pad_head ? interp_wait_batched_steps_at(k.pad_head) : 0;
      const uint64_t busy = interp_wait_replayed_steps_at(k.busy_head);
      const uint64_t busy_batched = interp_wait_batched_steps_at(k.busy_head);
      std::printf("%s: presses %u, busy waits %u; replayed on the pad %llu (in batches %llu), on the busy bit %llu "
                  "(in batches %llu)\n",
                  k.name, presses, busy_waits, (unsigned long long)pad, (unsigned long long)pad_batched,
                  (unsigned long long)busy, (unsigned long long)busy_batched);
      EXPECT_GE(presses, k.presses) << "the presses were not seen";
      EXPECT_GE(busy_waits, k.busy_waits) << "the busy waits did not go round";
      if (k.pad_head) {
        EXPECT_GT(pad_batched, 100000u) << "the wait on the pad was not batched";
      }
      EXPECT_GT(busy, 500u) << "the wait on the busy bit was not replayed";
      EXPECT_GT(busy_batched * 2, busy) << "the wait on the busy bit was not batched";
    }
}

// A wait on HVBJOY that keeps the byte of its first read in X for a few
// steps (cleared before the loop goes round) and tests its second: the h-blank bit goes up and down
// between the reads and along the line, so that the loop's courses part at
// either read, and a course whose X differs at the second read must not be
// taken there. Run in slices whose deadlines fall at every phase, every
// slice ends with the same machine as stepping leaves it, and the replays
// take the loop's other courses.
TEST(WaitSkip, HvbjoyWaitOfTwoReadsTakesOnlyCoursesThatAgree) {
  static const std::vector<uint8_t> kCode = {
      0xE2, 0x30,              // SEP #$30
      0xAF, 0x12, 0x42, 0x00,  // $2002: LDA $004212
      0xAA,                    // TAX
      0xAF, 0x12, 0x42, 0x00,  // LDA $004212
      0xEA, 0xEA, 0xEA, 0xEA,  // NOP x4
      0xA2, 0x00,              // LDX #$00
      0x29, 0x80,              // AND #$80
      0xF0, 0xED,              // BEQ $2002: until the vertical blank
      0x80, 0xEB,              // BRA $2002
  };
  // From work RAM above the low mirror, and from the low mirror where the
  // fetch of the first read's operand byte ($0313) and the read's own note
  // share an entry of the volatile-read cache (every iteration changes it
  // twice: no batch may leave the notes out).
  for (const uint32_t at : {0x7E2000u, 0x000311u}) {
    SCOPED_TRACE(at);
    const FastPathCounts k0 = fast_path_counts();
    std::vector<SliceRecord> stepped;
    expect_slices_as_stepped(kCode, at, 400, [](int i) { return 3000 + (uint64_t)(i * 7919) % 30000; }, &stepped);
    const uint64_t courses = fast_path_counts().wait_other_course - k0.wait_other_course;
    const uint64_t course_batched = fast_path_counts().wait_course_batched - k0.wait_course_batched;
    const uint64_t replayed = interp_wait_replayed_steps_at(at + 2);
    std::printf("other courses taken %llu, steps replayed %llu, batched from a new course %llu\n",
                (unsigned long long)courses, (unsigned long long)replayed, (unsigned long long)course_batched);
    EXPECT_GT(courses, 1000u) << "the replays did not take the loop's other courses";
    EXPECT_GT(replayed, 100000u) << "the wait was not replayed";
    if (at == 0x7E2000u) {
      EXPECT_GT(course_batched, 10000u) << "no batch began on a new course";
    }
  }
}

// Every public ROM must boot; one whose chip lacks its firmware (which the
// shared material does not carry) runs without it and is counted, and
// three quarters at least must run whole. The skip must take most of
// their steps.
TEST(WaitSkip, PublicRomsRunAsStepped) {
  const std::string dir = qmtest::shared_dir();
  if (dir.empty()) GTEST_SKIP() << "no shared test material (QUILLMOOR_SHARED_DIR)";
  std::vector<std::string> roms;
  qmtest::collect_roms(dir + "/testdata/roms", &roms);
  if (roms.empty()) GTEST_SKIP() << "no public ROMs under " << dir << "/testdata/roms";
  size_t whole = 0, lacking = 0;
  uint64_t replayed = 0, steps = 0;
  for (const std::string &p : roms) {
    const Compared c = compare(p, 120);
    EXPECT_TRUE(c.booted) << p << ": does not boot";
    if (!c.booted) continue;
    if (c.lacks_firmware) {
      lacking++;
      std::printf("[ counted ] %s: its chip has no firmware\n", p.c_str());
    } else {
      whole++;
    }
    replayed += c.skipped.wait_replayed;
    steps += c.steps;
  }
  std::printf("%zu of %zu public ROMs ran whole, %zu without their chip's firmware; the skip replayed %llu of %llu steps\n",
              whole, roms.size(), lacking, (unsigned long long)replayed, (unsigned long long)steps);
  EXPECT_GE(whole * 4, roms.size() * 3) << "too few public ROMs ran whole";
  EXPECT_GE(replayed * 100, steps * kPublicReplayedShare) << "the skip replayed too few of the public ROMs' steps";
}

// Quiet slices in a row (the default) or not, for its scope.
struct QuietSlicesInARow {
  explicit QuietSlicesInARow(bool on) { g_wait_chain_lines_on = on; }
  ~QuietSlicesInARow() { g_wait_chain_lines_on = true; }
};

// The scheduler's quiet slices in a row against the same slices made again
// one by one through the run loop (the skip on both ways): every frame's
// state, picture, sound, counters, the bridge's rings and the APU journal
// (its events' beam positions) the same. The waits on RDNMI of idle_rdnmi
// go on through the drawn lines, the vertical blank and the frame's end,
// with its sound program running; those of sched_hdma hand the APU its time
// inside each slice and those of sa1_check sit beside a coprocessor: none
// is made in a row there.
TEST(WaitSkip, QuietSlicesInARowRunAsOneByOne) {
  struct Case {
    const char *name;
    void (*before_frame)(int);
    bool in_a_row;  // slices are made in a row
  };
  const Case kCases[] = {{"idle_rdnmi", nullptr, true},
                         {"sched_hdma", nullptr, false},
                         {"sa1_check", nullptr, false}};
  for (const Case &k : kCases) {
    SCOPED_TRACE(k.name);
    const std::string rom = qmtest::fixture_rom(k.name);
    Ran one_by_one, in_a_row;
    {
      QuietSlicesInARow scope(false);
      ASSERT_TRUE(run(rom, 200, true, true, false, &one_by_one, {}, k.before_frame));
    }
    ASSERT_TRUE(run(rom, 200, true, true, false, &in_a_row, {}, k.before_frame));
    qmtest::expect_same_frames(one_by_one.frames, in_a_row.frames, qmtest::kFrameCounters);
    expect_same_rings_and_journal(one_by_one, in_a_row);
    EXPECT_EQ(one_by_one.counts.wait_lines, 0u) << "slices made in a row while off";
    EXPECT_EQ(one_by_one.counts.wait_moved, in_a_row.counts.wait_moved) << "not the same slices made again";
    if (k.in_a_row) {
      EXPECT_GT(one_by_one.counts.wait_moved, 100000u) << "no quiet slices made again";
      EXPECT_GE(in_a_row.counts.wait_lines * 100, in_a_row.counts.wait_moved * 95) << "too few slices made in a row";
    } else {
      EXPECT_EQ(in_a_row.counts.wait_lines, 0u) << "slices made in a row that hand the APU time inside";
    }
  }
}

}  // namespace
