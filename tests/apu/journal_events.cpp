// The APU journal: folding of repeated port traffic, the event fields and the
// copy window over the ring of 65,536 events.
#include <cstring>
#include <vector>

#include "chips/apu/apu_journal.h"
#include "chips/apu/audio_stats.h"
#include "core/cpu_state.h"
#include "support/test_support.h"

namespace {

// Each test records traffic through the journal's calls and reads it back with apu_journal_copy,
// which numbers events from the last reset and reports the bounds as oldest and one past the last,
// newest. The growth of newest therefore tells how many events a call appended. Reading everything
// takes two calls: one with no buffer to learn the bounds, then one that copies into a vector of
// that size. The journal and the audio statistics are global, so the fixture resets both before
// each test; without that, counts and event numbers would carry over.
std::vector<ApuJournalEvent> all_events() {
  uint64_t oldest = 0, newest = 0;
  apu_journal_copy(0, 0, nullptr, &oldest, &newest);
  std::vector<ApuJournalEvent> v(newest - oldest);
  uint32_t n = apu_journal_copy(oldest, (uint32_t)v.size(), v.data(), nullptr, nullptr);
  v.resize(n);
  return v;
}

class Journal : public ::testing::Test {
 protected:
  void SetUp() override {
    apu_journal_reset_for_test();
    audio_stats_reset_for_test();
  }
};

TEST_F(Journal, FoldsRepeatedPortTraffic) {
  // Each step: the call, then how many events it must have appended.
  struct Step {
    void (*fn)(uint8_t, uint8_t);
    uint8_t port, value;
    int appended;
    const char *what;
  } steps[] = {
      {apu_journal_cpu_write, 0, 0xAA, 1, "every CPU write is journalled"},
      {apu_journal_cpu_write, 0, 0xAA, 1, "even a repeated one"},
      {apu_journal_port_applied, 0, 0xAA, 1, "every applied value"},
      {apu_journal_spc_read, 0, 0xAA, 1, "read after a write"},
      {apu_journal_spc_read, 0, 0xAA, 0, "unchanged re-read"},
      {apu_journal_port_applied, 0, 0xAA, 1, "same value written again"},
      {apu_journal_spc_read, 0, 0xAA, 1, "read after that write"},
      {apu_journal_spc_read, 1, 0x00, 0, "port 1 read of its initial value"},
      {apu_journal_spc_read, 1, 0x05, 1, "port 1 changed without a write"},
      {apu_journal_spc_write, 2, 0x33, 1, "SPC700 writes a new value"},
      {apu_journal_spc_write, 2, 0x33, 0, "and the same one again"},
      {apu_journal_cpu_read, 2, 0x33, 1, "CPU reads the changed port"},
      {apu_journal_cpu_read, 2, 0x33, 0, "and reads it unchanged"},
      {apu_journal_spc_write, 2, 0x33, 0, "same value rewritten"},
      {apu_journal_cpu_read, 2, 0x33, 1, "read after the rewrite"},
      {apu_journal_cpu_read, 3, 0x00, 0, "port 3 unchanged at 0"},
      {apu_journal_cpu_read, 3, 0x01, 1, "port 3 different value"},
  };
  // Zero is right only because SetUp has just reset the journal, so newest starts at 0.
  uint64_t before = 0;
  for (const Step &s : steps) {
    s.fn(s.port, s.value);
    uint64_t newest = 0;
    apu_journal_copy(0, 0, nullptr, nullptr, &newest);
    EXPECT_EQ(newest - before, (uint64_t)s.appended) << s.what;
    before = newest;
  }
  auto ev = all_events();
  // The sum of the appended column. The indexes below count only rows that append, so ev[6] is the
  // port 1 read of 0x05, the ninth row.
  ASSERT_EQ(ev.size(), 11u);
  EXPECT_STREQ(apu_journal_kind_name(ev[0].kind), "cpu_wr");
  EXPECT_STREQ(apu_journal_kind_name(ev[2].kind), "cpu_ap");
  EXPECT_STREQ(apu_journal_kind_name(ev[3].kind), "spc_rd");
  EXPECT_STREQ(apu_journal_kind_name(ev[7].kind), "spc_wr");
  EXPECT_STREQ(apu_journal_kind_name(ev[8].kind), "cpu_rd");
  EXPECT_EQ(ev[6].port, 1);
  EXPECT_EQ(ev[6].value, 0x05);
}

TEST_F(Journal, EventCarriesFrameBeamAndProducedCount) {
  // Static, because a lambda without captures, as a plain function pointer needs, can still use
  // static locals.
  static int16_t line = 0, hpos = 0;
  apu_journal_cpu_write(1, 0x10);  // no position source: 0, 0
  apu_journal_set_position_source([](int16_t *l, int16_t *h) {
    *l = line;
    *h = hpos;
  });
  line = 225;
  hpos = 1363;
  // The journal gets the address, so the value assigned on the next line is the one the later
  // event carries.
  apu_journal_set_frame_source(&frame_counter);
  frame_counter = 4321;
  // Seven samples between the two events: the first must keep 0 and the second show 7, so the
  // count is stamped when the event is recorded.
  for (int i = 0; i < 7; i++) audio_stats_sample(0, 0, false, (uint32_t)i);
  apu_journal_spc_write(3, 0x99);
  auto ev = all_events();
  ASSERT_EQ(ev.size(), 2u);
  EXPECT_EQ(ev[0].scanline, 0);
  EXPECT_EQ(ev[0].hclock, 0);
  EXPECT_EQ(ev[0].dsp_frames, 0u);
  EXPECT_EQ(ev[1].dsp_frames, 7u);
  EXPECT_EQ(ev[1].frame, 4321u);
  EXPECT_EQ(ev[1].scanline, 225);
  EXPECT_EQ(ev[1].hclock, 1363);
  EXPECT_EQ(ev[1].kind, APU_EV_SPC_WR);
  EXPECT_EQ(ev[1].port, 3);
  EXPECT_EQ(ev[1].value, 0x99);
  // The 24-byte layout as the state dump writes it.
  const uint8_t *raw = reinterpret_cast<const uint8_t *>(&ev[1]);
  // These offsets pin the layout byte by byte; adding or moving a field in the event changes them.
  // The tail from 19 to 23 must be zero.
  EXPECT_EQ(raw[16], 6);
  EXPECT_EQ(raw[17], 3);
  EXPECT_EQ(raw[18], 0x99);
  for (int i = 19; i < 24; i++) EXPECT_EQ(raw[i], 0) << i;
  uint16_t sl;
  std::memcpy(&sl, raw + 12, 2);
  EXPECT_EQ(sl, 225);
  // The counter is a global shared with other tests.
  frame_counter = 0;
}

TEST_F(Journal, CopyWindowFollowsTheRing) {
  // 70,000 events overrun the ring by 4,464, which becomes the oldest number. CPU writes are used
  // because none of them is folded. The value is the event number times 3 modulo 256, so it shows
  // which event was copied: number 4,464 holds 80.
  const uint64_t total = 70000;
  for (uint64_t i = 0; i < total; i++) apu_journal_cpu_write((uint8_t)i, (uint8_t)(i * 3));
  uint64_t oldest = 1, newest = 1;
  std::vector<ApuJournalEvent> buf(100);

  // A start older than the oldest kept event starts at the oldest.
  uint32_t n = apu_journal_copy(0, 100, buf.data(), &oldest, &newest);
  EXPECT_EQ(newest, total);
  EXPECT_EQ(oldest, total - 65536);
  ASSERT_EQ(n, 100u);
  EXPECT_EQ(buf[0].value, (uint8_t)(oldest * 3));
  EXPECT_EQ(buf[99].value, (uint8_t)((oldest + 99) * 3));

  // The last field is the number of the first event expected. Starting at 69,990 leaves 10 events
  // although 100 are asked for; starting at 4,463, one before the oldest, is moved up to 4,464.
  struct Case {
    uint64_t start;
    uint32_t max;
    uint32_t expect;
    uint64_t first;
  } cases[] = {
      {total - 10, 100, 10, total - 10},  // stops at the newest
      {total, 100, 0, 0},                 // at the newest: nothing
      {total + 5, 100, 0, 0},             // past it: nothing
      {oldest + 1, 3, 3, oldest + 1},     // the maximum holds
      {oldest - 1, 1, 1, oldest},
  };
  for (const Case &c : cases) {
    n = apu_journal_copy(c.start, c.max, buf.data(), nullptr, nullptr);
    EXPECT_EQ(n, c.expect) << c.start;
    // With nothing copied, the buffer still holds the previous case's events, so there is no first
    // value to check.
    if (n) {
      EXPECT_EQ(buf[0].value, (uint8_t)(c.first * 3)) << c.start;
    }
  }

  // Fewer than 65,536 events: the oldest is 0.
  apu_journal_reset_for_test();
  apu_journal_cpu_write(0, 1);
  n = apu_journal_copy(0, 100, buf.data(), &oldest, &newest);
  EXPECT_EQ(n, 1u);
  EXPECT_EQ(oldest, 0u);
  EXPECT_EQ(newest, 1u);
}

TEST_F(Journal, NoDmaJournal) {
  // Starts non-zero so that the check proves the call stores 0. The last call shows that a null
  // buffer and a null count are accepted.
  uint32_t count = 99;
  uint8_t buf[16];
  EXPECT_EQ(dma_journal_copy(5, buf, sizeof buf, &count), 0);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(dma_journal_copy(5, nullptr, 0, nullptr), 0);
}

}  // namespace
