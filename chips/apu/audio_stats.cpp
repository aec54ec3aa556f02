/*
 * Counts what goes into and out of the audio ring and, when a setting asks for it, prints the
 * totals about once a second to stderr or a file. Kept frames can gather in a small pending
 * record, which is folded into the totals before a sample is counted or the totals are read; other
 * samples are counted one by one. Consecutive drops are grouped into runs, which a kept frame, a
 * consume or an S-DSP register write ends. Output is chosen lazily, at a sample that is due to
 * print.
 */
#include "chips/apu/audio_stats.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

namespace {

constexpr uint64_t kDropRunEventSpan = 16384;
constexpr uint64_t kLineIntervalMs = 1000;

enum class Output { Unknown, Off, Stderr, File };

struct StatsModule {
  AudioStats s;
  bool in_drop_run;
  uint64_t drop_run_marker;  // event count when the current run began
  uint64_t events;           // events counted for the drop-run rule
  bool line_printed;         // a line (or the first check) has happened
  uint64_t last_line_ms;
  Output output;
  FILE *file;
  bool header_written;
};

StatsModule g_stats;
AudioStatsClockFn g_clock;
std::string g_setting;  // the QUILLMOOR_AUDIO_STATS value the machine handed over

// The monotonic clock does not jump when the system time is set, so the line interval holds.
uint64_t system_ms() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (uint64_t)ts.tv_sec * 1000u + (uint64_t)ts.tv_nsec / 1000000u;
}

// Any setting other than empty, "0" or "1" is taken as a path and opened for appending. If that
// fails, output stays off until the setting changes.
void choose_output() {
  const char *v = g_setting.c_str();
  if (!*v || std::strcmp(v, "0") == 0) {
    g_stats.output = Output::Off;
  } else if (std::strcmp(v, "1") == 0) {
    g_stats.output = Output::Stderr;
  } else {
    g_stats.file = std::fopen(v, "a");
    g_stats.output = g_stats.file ? Output::File : Output::Off;
  }
  audio_stats_quiet = g_stats.output == Output::Off;
}

void print_line(uint64_t now) {
  FILE *f = g_stats.output == Output::File ? g_stats.file : stderr;
  const AudioStats &s = g_stats.s;
  if (!g_stats.header_written) {
    std::fputs(
        "# ms produced consumed dropped dropped_audible drop_runs underflows consume_calls "
        "occupancy hiwater prod_cpu prod_audio missing_frames priming\n",
        f);
    g_stats.header_written = true;
  }
  std::fprintf(f, "%llu %llu %llu %llu %llu %llu %llu %llu %u %u %llu %llu %llu %llu\n",
               (unsigned long long)now, (unsigned long long)s.produced,
               (unsigned long long)s.consumed, (unsigned long long)s.dropped,
               (unsigned long long)s.dropped_audible, (unsigned long long)s.drop_runs,
               (unsigned long long)s.underflows, (unsigned long long)s.consume_calls,
               (unsigned)s.occupancy, (unsigned)s.hiwater, (unsigned long long)s.prod_cpu,
               (unsigned long long)s.prod_audio, (unsigned long long)s.missing_frames,
               (unsigned long long)s.priming);
  // Flushed per line so that a reader can follow the file while the program runs.
  std::fflush(f);
}

}  // namespace

int audio_stats_producer_kind;
AudioStatsPending audio_stats_pending;
bool audio_stats_quiet;

namespace {
uint64_t g_inline_frames;  // frames the inline count handed over since start
}

// The pending frames are all credited to the producer kind in force now, so fold before changing
// the kind. The top occupancy is carried separately because the fill may have peaked and fallen
// again between folds.
void audio_stats_fold() {
  AudioStatsPending &p = audio_stats_pending;
  if (!p.kept) return;
  AudioStats &s = g_stats.s;
  g_stats.in_drop_run = false;
  s.produced += p.kept;
  if (audio_stats_producer_kind == 1) s.prod_cpu += p.kept;
  else if (audio_stats_producer_kind == 2) s.prod_audio += p.kept;
  s.occupancy = p.occupancy;
  if (p.top_occupancy > s.hiwater) s.hiwater = p.top_occupancy;
  g_inline_frames += p.kept;
  p = AudioStatsPending{};
}

// Covers only frames that came through the pending record, not those passed to audio_stats_sample.
uint64_t audio_stats_inline_frames() {
  audio_stats_fold();
  return g_inline_frames;
}

uint64_t audio_stats_now_ms() { return g_clock ? g_clock() : system_ms(); }

void audio_stats_note_event() { g_stats.events++; }

void audio_stats_end_drop_run() { g_stats.in_drop_run = false; }

void audio_stats_sample(int16_t left, int16_t right, bool dropped, uint32_t occupancy) {
  // Earlier kept frames must be counted first: they end a drop run that this sample would
  // otherwise continue.
  audio_stats_fold();
  AudioStats &s = g_stats.s;
  if (dropped) {
    // A long run is split once more than 16384 events have passed since its marker. A run that
    // starts at event count 100 sets the marker to 101 and still covers a drop at 16485; a drop at
    // 16486 starts a new one.
    if (!g_stats.in_drop_run || g_stats.events - g_stats.drop_run_marker > kDropRunEventSpan) {
      g_stats.events++;  // a new run counts as an event itself
      g_stats.in_drop_run = true;
      g_stats.drop_run_marker = g_stats.events;
      s.drop_runs++;
    }
    s.dropped++;
    // Audible means that either channel lies outside -256 to 256; the limits themselves do not
    // count.
    if (left < -256 || left > 256 || right < -256 || right > 256) s.dropped_audible++;
  } else {
    g_stats.in_drop_run = false;
  }
  // Dropped frames count as produced too, so produced minus dropped gives the frames kept.
  s.produced++;
  if (audio_stats_producer_kind == 1) s.prod_cpu++;
  else if (audio_stats_producer_kind == 2) s.prod_audio++;
  s.occupancy = occupancy;
  if (occupancy > s.hiwater) s.hiwater = occupancy;

  if (g_stats.output == Output::Off) return;
  uint64_t now = audio_stats_now_ms();
  // The first sample passes at once; after that at least 1000 ms must go by, which also delays the
  // choice of a newly set output.
  if (g_stats.line_printed && now - g_stats.last_line_ms < kLineIntervalMs) return;
  g_stats.line_printed = true;
  g_stats.last_line_ms = now;
  if (g_stats.output == Output::Unknown) {
    choose_output();
    if (g_stats.output == Output::Off) return;
  }
  print_line(now);
}

void audio_journal_consume(uint32_t taken, uint32_t left) {
  (void)left;
  g_stats.s.consumed += taken;
  g_stats.s.consume_calls++;
  g_stats.events++;
  g_stats.in_drop_run = false;
}

void audio_stats_priming(uint32_t occupancy) {
  (void)occupancy;
  g_stats.s.priming++;
}

void audio_stats_underflow(uint32_t occupancy, uint32_t frames_missing) {
  (void)occupancy;
  g_stats.s.underflows++;
  g_stats.s.missing_frames += frames_missing;
}

void audio_stats_add_sync_cycles(bool at_frame_boundary, uint64_t cycles) {
  if (at_frame_boundary) g_stats.s.sync_cycles_boundary += cycles;
  else g_stats.s.sync_cycles_inside += cycles;
}

void audio_stats_wall_credit(bool ring_moving, uint64_t cycles) {
  if (ring_moving) g_stats.s.wall_credit_skipped_cycles += cycles;
  else g_stats.s.wall_credit_cycles += cycles;
}


// The reference is to the live totals, which go on changing; copy the struct for a snapshot.
const AudioStats &audio_stats() {
  audio_stats_fold();
  return g_stats.s;
}

void audio_stats_set_clock(AudioStatsClockFn fn) { g_clock = fn; }

void audio_stats_set_output(const char *setting) {
  const char *v = setting ? setting : "";
  // An unchanged setting returns early, so an open file is not closed and reopened.
  if (g_setting == v) return;
  audio_stats_fold();
  audio_stats_quiet = false;
  g_setting = v;
  if (g_stats.file) std::fclose(g_stats.file);
  g_stats.file = nullptr;
  g_stats.output = Output::Unknown;
}

// The setting and the clock survive, and the output returns to unknown, so the next sample chooses
// it again from the same setting.
void audio_stats_reset_for_test() {
  if (g_stats.file) std::fclose(g_stats.file);
  g_stats = StatsModule{};
  audio_stats_producer_kind = 0;
  audio_stats_pending = AudioStatsPending{};
  audio_stats_quiet = false;
  g_inline_frames = 0;
}
