// One record per frame of a headless run, for tests that run a ROM twice in
// one binary (a switch off and on) and ask that nothing but the time
// differs: the whole saved state, the picture, the sound made in the frame
// and the bridge's counters; with coverage capture on, what it was fed.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "core/machine_services.h"

namespace qmtest {

constexpr int kFrameCounters = 10;
// interp_step_total, the write, volatile-read, volatile-change, other-read
// and I/O-touch counts, the CPU and master cycles, the edge records and the
// quiescent exits.
extern const char *const kFrameCounterNames[kFrameCounters];

struct FrameRecord {
  uint32_t state_crc, picture_crc, sound_crc, state_size;
  // The picture the fast renderer draws of the same frame (0 unless asked).
  uint32_t fast_picture_crc;
  uint64_t counters[kFrameCounters];  // counted from the start of the run
  // What coverage capture was fed since a CoverageFeedScope began: a digest
  // of every record and how many there were (0 and 0 without one).
  uint64_t feed_digest, feed_records;
};

// Coverage capture on while it lives: the machine's services as they were,
// with capture on and the interpreter's feed (each main-CPU instruction's
// cost, each discovery) taken into the digest the frame records carry, the
// journal and the checkpoints off.
class CoverageFeedScope {
 public:
  CoverageFeedScope();
  ~CoverageFeedScope();
  CoverageFeedScope(const CoverageFeedScope &) = delete;
  CoverageFeedScope &operator=(const CoverageFeedScope &) = delete;

 private:
  MachineServices before_;
};

// Appends the samples in the sound unit's output ring to `out` (left, right,
// left, ...) and takes them out of the ring.
void take_sound(std::vector<int16_t> *out);

// The CRC-32 of the samples the sound unit made since the last call (0 for
// none); takes them out of its ring.
uint32_t take_sound_crc();

// How record_frames runs the frames: the pad word of each (frame f takes
// pads[f], the last one when there are fewer, 0 when none), and whether
// each frame's picture is drawn by the fast renderer too.
struct FrameRecordPlan {
  std::vector<int32_t> pads;
  bool both_renderers = false;
  // Called before each frame with its number (from 0), to set what the
  // frame's pad words do not (the multitaps' seats).
  void (*before_frame)(int frame) = nullptr;
};

// Runs `frames` frames of the booted machine, one record each; the counters
// count from this call, the sound from the last take_sound_crc().
void record_frames(int frames, std::vector<FrameRecord> *out, const FrameRecordPlan &plan = {});

// The first frame of `a` and `b` that differs and what differs in it
// ("frame 3 differs: state picture"), the counters compared being the first
// `counters`; empty when they agree. `frame`, when given, gets the frame's
// number (from 1; 0 when they agree).
std::string frame_difference(const std::vector<FrameRecord> &a, const std::vector<FrameRecord> &b, int counters,
                             int *frame = nullptr);

// Fails the test at the first frame of `a` and `b` that differs, naming
// what differs; the counters compared are the first `counters`.
void expect_same_frames(const std::vector<FrameRecord> &a, const std::vector<FrameRecord> &b, int counters);

// A digest of the bridge's edge ring and resume ring, every record in them
// (the counts and frames of the edges, the events' PCs, frames and depths).
uint64_t bridge_rings_digest();

}  // namespace qmtest
