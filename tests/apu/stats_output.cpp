// Audio statistics: the counters, the drop-run rule and the once-a-second
// lines selected by QUILLMOOR_AUDIO_STATS.
#include <cstdlib>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "chips/apu/apu_journal.h"
#include "chips/apu/audio_stats.h"
#include "core/machine_switches.h"
#include "support/test_support.h"

namespace {

uint64_t g_now = 0;
uint64_t fake_clock() { return g_now; }

const char *kHeader =
    "# ms produced consumed dropped dropped_audible drop_runs underflows consume_calls "
    "occupancy hiwater prod_cpu prod_audio missing_frames priming\n";

std::vector<std::string> lines_of(const std::string &text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

class Stats : public ::testing::Test {
 protected:
  void SetUp() override {
    audio_stats_set_output(nullptr);
    audio_stats_reset_for_test();
    apu_journal_reset_for_test();
    g_now = 10000;
    audio_stats_set_clock(fake_clock);
  }
  void TearDown() override {
    audio_stats_set_output(nullptr);
    audio_stats_reset_for_test();
    audio_stats_set_clock(nullptr);
  }
  // 32 frames per emulated millisecond.
  void emulate_ms(int ms, uint32_t occupancy = 100) {
    for (int i = 0; i < ms; i++) {
      for (int f = 0; f < 32; f++) audio_stats_sample(0, 0, false, occupancy);
      g_now++;
    }
  }
};

TEST_F(Stats, FileGetsHeaderOnceAndALinePerSecond) {
  std::string dir = qmtest::make_temp_dir("audio_stats");
  std::string path = dir + "/stats.txt";
  qmtest::write_file(path, "previous run\n", 13);  // opened for appending
  audio_stats_set_output(path.c_str());

  apu_journal_set_producer(1);
  emulate_ms(3500);
  audio_stats_underflow(5, 7);
  audio_stats_priming(0);
  audio_journal_consume(10, 90);
  g_now += 60000;  // no frames: no lines, however long
  auto text = qmtest::read_file(path);
  auto lines = lines_of(std::string(text.begin(), text.end()));
  ASSERT_EQ(lines.size(), 1u + 1u + 4u);  // old content, header, 4 lines (0, 1, 2, 3 s)
  EXPECT_EQ(lines[0], "previous run");
  EXPECT_EQ(lines[1] + "\n", kHeader);
  // The first frame writes a line at once.
  EXPECT_EQ(lines[2], "10000 1 0 0 0 0 0 0 100 100 1 0 0 0");
  EXPECT_EQ(lines[3], "11000 32001 0 0 0 0 0 0 100 100 32001 0 0 0");
  EXPECT_EQ(lines[5], "13000 96001 0 0 0 0 0 0 100 100 96001 0 0 0");

  emulate_ms(1, 7);
  text = qmtest::read_file(path);
  lines = lines_of(std::string(text.begin(), text.end()));
  ASSERT_EQ(lines.size(), 7u);
  EXPECT_EQ(lines[6], "73500 112001 10 0 0 0 1 1 7 100 112001 0 7 1");
  apu_journal_set_producer(0);
}

TEST_F(Stats, OneMeansStandardError) {
  audio_stats_set_output("1");
  ::testing::internal::CaptureStderr();
  emulate_ms(2000);
  std::string err = ::testing::internal::GetCapturedStderr();
  auto lines = lines_of(err);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0] + "\n", kHeader);
  EXPECT_EQ(lines[1].rfind("10000 1 ", 0), 0u);
  EXPECT_EQ(lines[2].rfind("11000 32001 ", 0), 0u);
}

TEST_F(Stats, OffWhenUnsetZeroEmptyOrUnopenable) {
  const char *values[] = {nullptr, "0", "", "/nonexistent-folder-quillmoor/x/stats.txt"};
  for (const char *v : values) {
    SetUp();
    audio_stats_set_output(v);
    ::testing::internal::CaptureStderr();
    emulate_ms(2500);
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "") << (v ? v : "(unset)");
    EXPECT_EQ(audio_stats().produced, 80000u);
  }
  // The machine reads the switch once: setting it later changes nothing.
  unsetenv("QUILLMOOR_AUDIO_STATS");
  machine_switches_load();
  setenv("QUILLMOOR_AUDIO_STATS", "1", 1);
  audio_stats_set_output(machine_switches().audio_stats.c_str());
  ::testing::internal::CaptureStderr();
  emulate_ms(2500);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  unsetenv("QUILLMOOR_AUDIO_STATS");
  machine_switches_load();
}

TEST_F(Stats, DroppedFramesFormRuns) {
  // Three dropped frames in a row are one run; two of them are audible.
  audio_stats_sample(256, -256, true, 8192);
  audio_stats_sample(257, 0, true, 8192);
  audio_stats_sample(0, -300, true, 8192);
  EXPECT_EQ(audio_stats().dropped, 3u);
  EXPECT_EQ(audio_stats().dropped_audible, 2u);
  EXPECT_EQ(audio_stats().drop_runs, 1u);
  EXPECT_EQ(audio_stats().hiwater, 8192u);

  // A stored frame, a ring consume or a DSP register write ends the run.
  struct Breaker {
    const char *what;
    void (*fn)();
  } breakers[] = {
      {"stored frame", [] { audio_stats_sample(0, 0, false, 8191); }},
      {"ring consume", [] { audio_journal_consume(1, 8191); }},
      {"dsp write", [] { apu_journal_dsp_write(0x4C, 1); }},
  };
  uint64_t runs = 1;
  for (const Breaker &b : breakers) {
    b.fn();
    audio_stats_sample(0, 0, true, 8192);
    EXPECT_EQ(audio_stats().drop_runs, ++runs) << b.what;
  }

  // Port events do not end a run, but more than 16,384 events since it began
  // start a new one.
  for (int i = 0; i < 16384; i++) apu_journal_cpu_write(0, 1);
  audio_stats_sample(0, 0, true, 8192);
  EXPECT_EQ(audio_stats().drop_runs, runs);
  apu_journal_cpu_write(0, 1);
  audio_stats_sample(0, 0, true, 8192);
  EXPECT_EQ(audio_stats().drop_runs, runs + 1);
}

TEST_F(Stats, ProducerKindSplitsTheProducedCount) {
  apu_journal_set_producer(1);
  audio_stats_sample(0, 0, false, 1);
  audio_stats_sample(0, 0, false, 2);
  apu_journal_set_producer(0);
  audio_stats_sample(0, 0, false, 3);
  apu_journal_set_producer(2);
  audio_stats_sample(0, 0, false, 1);
  apu_journal_set_producer(0);
  EXPECT_EQ(audio_stats().produced, 4u);
  EXPECT_EQ(audio_stats().prod_cpu, 2u);
  EXPECT_EQ(audio_stats().prod_audio, 1u);
  EXPECT_EQ(audio_stats().occupancy, 1u);
  EXPECT_EQ(audio_stats().hiwater, 3u);
}

// Frames kept while no lines are printed are counted inline and handed over
// later; every total must come out as if each frame went through the full
// rule, whatever comes between: drop runs, ring consumes, events, a change
// of producer kind, a read of the totals.
TEST_F(Stats, InlineCountOfKeptFramesMatchesTheFullRule) {
  enum Op { Kept, Dropped, Consume, Event, Producer, Read };
  struct Step {
    Op op;
    uint32_t arg;
  };
  const Step script[] = {
      {Producer, 1}, {Kept, 5},    {Kept, 9},    {Kept, 7},     {Dropped, 20}, {Dropped, 20},
      {Kept, 3},     {Dropped, 20}, {Producer, 2}, {Kept, 12},   {Kept, 4},       {Read, 0},
      {Kept, 40},    {Kept, 2},    {Consume, 30}, {Dropped, 20}, {Event, 0},    {Dropped, 20},
      {Producer, 0}, {Kept, 6},    {Kept, 1},    {Dropped, 20}, {Kept, 50},     {Producer, 1},
      {Kept, 11},
  };
  auto run = [&](bool inline_count) {
    audio_stats_reset_for_test();
    apu_journal_reset_for_test();
    audio_stats_set_output("0");
    audio_stats_sample(0, 0, false, 1);  // finds the output off
    for (const Step &st : script) {
      switch (st.op) {
        case Kept:
          if (inline_count && audio_stats_quiet) audio_stats_sample_kept(st.arg);
          else audio_stats_sample(300, 0, false, st.arg);
          break;
        case Dropped: audio_stats_sample(300, -300, true, st.arg); break;
        case Consume: audio_journal_consume(st.arg, 1); break;
        case Event: apu_journal_dsp_write(0x4C, 1); break;
        case Producer: apu_journal_set_producer((int)st.arg); break;
        case Read: (void)audio_stats().produced; break;
      }
    }
    apu_journal_set_producer(0);
    AudioStats out = audio_stats();
    uint64_t inline_frames = audio_stats_inline_frames();
    audio_stats_set_output(nullptr);
    return std::make_pair(out, inline_frames);
  };
  auto [full, full_inline] = run(false);
  auto [fast, fast_inline] = run(true);
  EXPECT_EQ(full_inline, 0u);
  EXPECT_EQ(fast_inline, 12u);  // every kept frame of the script
  struct Field {
    const char *name;
    uint64_t AudioStats::*field;
  } fields[] = {
      {"produced", &AudioStats::produced},     {"consumed", &AudioStats::consumed},
      {"dropped", &AudioStats::dropped},       {"dropped_audible", &AudioStats::dropped_audible},
      {"drop_runs", &AudioStats::drop_runs},   {"prod_cpu", &AudioStats::prod_cpu},
      {"prod_audio", &AudioStats::prod_audio}, {"consume_calls", &AudioStats::consume_calls},
  };
  for (const Field &f : fields) EXPECT_EQ(fast.*f.field, full.*f.field) << f.name;
  EXPECT_EQ(fast.occupancy, full.occupancy);
  EXPECT_EQ(fast.hiwater, full.hiwater);
  EXPECT_EQ(full.produced, 19u);  // with the first frame and six dropped
  EXPECT_EQ(full.hiwater, 50u);  // a kept frame's fill
}

}  // namespace
