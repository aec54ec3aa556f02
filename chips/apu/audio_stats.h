// Running audio statistics: counters of the S-DSP output ring's traffic since
// start, printed once a second when the machine's QUILLMOOR_AUDIO_STATS
// setting asks for it ("1": standard error; any other value but "0": a file
// opened for appending; unset, empty or "0": no lines).
//
// Everything here runs on the emulation thread with the audio lock held
// (inside the sound unit and the bus), except audio_stats_underflow, which the
// audio side calls from inside its own locked section.
#pragma once
#include <cstdint>

struct AudioStats {
  uint64_t produced;
  uint64_t consumed;
  uint64_t dropped;
  uint64_t dropped_audible;
  uint64_t drop_runs;
  uint64_t underflows;
  uint64_t consume_calls;
  uint32_t occupancy;  // ring fill after the last frame
  uint32_t hiwater;    // highest such fill
  uint64_t prod_cpu;
  uint64_t prod_audio;
  uint64_t missing_frames;
  uint64_t priming;
  // Totals of the APU synchronisation (kept, never printed).
  uint64_t sync_cycles_boundary;
  uint64_t sync_cycles_inside;
  uint64_t wall_credit_cycles;
  uint64_t wall_credit_skipped_cycles;
};

// A frame made by the S-DSP: dropped when the ring was full.
void audio_stats_sample(int16_t left, int16_t right, bool dropped, uint32_t occupancy);

// Frames kept in the ring while no lines are printed are only counted here,
// inline, and handed to the totals (audio_stats_fold) before anything reads
// or changes what they depend on: the totals, the producer kind, the output,
// a frame that needs the full rule. The totals come out the same.
struct AudioStatsPending {
  uint64_t kept;           // frames counted here since the last fold
  uint32_t occupancy;      // the ring fill after the last of them
  uint32_t top_occupancy;  // the highest fill among them
};
extern AudioStatsPending audio_stats_pending;
// The output was found off: no line is ever due, frames kept may be counted
// inline.
extern bool audio_stats_quiet;
void audio_stats_fold();
// audio_stats_sample for a frame kept in the ring (audio_stats_quiet set).
inline void audio_stats_sample_kept(uint32_t occupancy) {
  AudioStatsPending &p = audio_stats_pending;
  p.kept++;
  p.occupancy = occupancy;
  if (occupancy > p.top_occupancy) p.top_occupancy = occupancy;
}
// Frames the inline count has taken since start (tests).
uint64_t audio_stats_inline_frames();
// The ring's reader took `taken` frames, `left` remain.
void audio_journal_consume(uint32_t taken, uint32_t left);
// One call of the resampler spent priming.
void audio_stats_priming(uint32_t occupancy);
// Output that had to be filled without ring data.
void audio_stats_underflow(uint32_t occupancy, uint32_t frames_missing);
void audio_stats_add_sync_cycles(bool at_frame_boundary, uint64_t cycles);
void audio_stats_wall_credit(bool ring_moving, uint64_t cycles);
// The system's millisecond tick (monotonic).
uint64_t audio_stats_now_ms();

// The journal's producer kind: 0 none, 1 the CPU side runs the APU, 2 the
// audio side. Set around every run of the APU, so the setter is inline.
extern int audio_stats_producer_kind;
inline void apu_journal_set_producer(int kind) {
  if (audio_stats_pending.kept) audio_stats_fold();
  audio_stats_producer_kind = kind;
}
inline int apu_journal_producer() { return audio_stats_producer_kind; }

// One event for the drop-run rule: every journalled port event, S-DSP
// register write, ring consume and new drop run counts.
void audio_stats_note_event();
// Ends the current run of dropped frames.
void audio_stats_end_drop_run();

// The QUILLMOOR_AUDIO_STATS value (null: unset), handed over by the machine
// when it is made; looked at on the first line due. A changed value closes
// an open statistics file and is looked at afresh.
void audio_stats_set_output(const char *setting);

// Read access (tests, diagnostics).
const AudioStats &audio_stats();

// Test seams: a fake millisecond clock (null restores the real one), and a
// return to the state at start-up (counters zeroed, the handed setting looked
// at again, an open statistics file closed).
typedef uint64_t (*AudioStatsClockFn)();
void audio_stats_set_clock(AudioStatsClockFn fn);
void audio_stats_reset_for_test();
