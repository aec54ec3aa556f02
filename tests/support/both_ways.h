// One program run frame by frame with every fast path of the machine off
// and with all of them on, in one process: whatever the paths do, the
// whole saved state, both renderers' pictures, the samples, the bridge's
// counters and (with coverage capture on) what capture is fed must be the
// same in every frame. On a difference the paths are tried one at a time
// against all off, to name the one at fault.
//
// The fast paths are one table (fast_paths()); a new switch is a new row.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "support/frame_record.h"
#include "support/gen_program.h"

namespace qmtest {

struct FastPath {
  const char *name;
  void (*set)(bool on);
  uint32_t needs;  // the paths it runs inside of (its tries alone have them on too)
};

// Every fast path the comparisons switch, in a fixed order; bit i of a
// path mask is path i.
const std::vector<FastPath> &fast_paths();
uint32_t all_fast_paths();
// Sets every path: on where its bit is set.
void set_fast_paths(uint32_t mask);
// The names of the paths in the mask, joined by ", " ("none" for none).
std::string fast_path_names(uint32_t mask);

// The work each fast path took in one run (FastPathCounts, and the
// SuperFX's batched steps): all 0 with every path off.
struct FastPathWork {
  uint64_t wait_replayed = 0, beam_batched = 0, plain_steps = 0;
  uint64_t dma_run_bytes = 0, dma_block_bytes = 0;
  uint64_t gsu_batched = 0;
  bool any() const {
    return wait_replayed || beam_batched || plain_steps || dma_run_bytes || dma_block_bytes || gsu_batched;
  }
};

struct BothWays {
  bool booted = false;     // false: the machine refused the image (nothing compared)
  bool same = true;
  int frame = 0;           // the first frame that differs (from 1), 0 when the same
  std::string difference;  // what differs there, down to the state's part, and by which path
  uint32_t culprits = 0;   // the paths that differ from all off on their own
  FastPathWork work_off, work_on;  // the paths' work with all off and all on
};

// Runs `p` with the paths in `mask` on (the others off): one record per
// frame (of `frames`, or of the program's own count when 0), with
// `last_state` the state saved after the last and with `work` what the
// paths did. False when the machine
// refused the image.
bool run_program(const GenProgram &p, uint32_t mask, std::vector<FrameRecord> *out,
                 std::vector<uint8_t> *last_state = nullptr, int frames = 0, FastPathWork *work = nullptr);

// All off against all on, and on a difference one path at a time.
BothWays run_both_ways(const GenProgram &p);

// Where two saved states of the same machine differ, by the state's parts
// (the CPU's registers, the sound unit, DMA, the PPU, the cartridge and its
// coprocessor, the timing block, work RAM by address, the rest): the
// first few parts that differ, each with its first differing byte. The
// machine the states were saved from must be the one booted now.
std::string state_difference(const std::vector<uint8_t> &a, const std::vector<uint8_t> &b);

}  // namespace qmtest
