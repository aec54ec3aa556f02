// How much work each of the machine's fast paths took, for the tests that
// compare a fast path with the plain path it stands for: a count that stays
// 0 while the path is switched off and takes most of the work while it is
// on shows that the comparison compared the two. Each is counted once per
// run, replay, batch or transfer, never per step or byte; none is part of
// the saved state. The counts only grow until fast_path_counts_reset().
#pragma once
#include <cstdint>

struct FastPathCounts {
  // The wait skip: the steps it replayed instead of stepping them, its
  // batches' among them.
  uint64_t wait_replayed;
  // Of them, moved over in whole iterations of a quiet loop (the skip's own
  // batch).
  uint64_t wait_batched;
  // Of them, made by slices made again whole (a quiet slice the same as one
  // before it, up to its quiescent exit), and the times such a slice's last
  // step did not end it (never).
  uint64_t wait_moved;
  uint64_t wait_moved_missed;
  // Of those, made by the scheduler in a row, each after its idle step,
  // without entering the run loop (quiet slices in a row).
  uint64_t wait_lines;
  // Of the batched steps, those of batches whose first iteration made its
  // notes in the volatile-read cache itself (a course the cache had not
  // settled on, as after HVBJOY's h-blank bit changed).
  uint64_t wait_course_batched;
  // The times a replay took the loop's other course at a read that gave
  // another byte (one move each).
  uint64_t wait_other_course;
  // Of them, made by the move over a wait for a flag in a coprocessor's
  // memory (core/bridge_wait_flag.cpp).
  uint64_t wait_flag_moved;
  // Of them, made by the beam-latch batch.
  uint64_t beam_batched;
  // Of those, moved over across lines by the beam-line wait's move (the
  // iterations before the one that falls through).
  uint64_t beam_crossed;
  // Of those, made in runs of whole iterations inside a line at once.
  uint64_t beam_crossed_whole;
  // The bridge's runs on the plain step loop and on the general one, and
  // the steps they made (those of a run inside a run count in the
  // outermost one's).
  uint64_t plain_runs, general_runs;
  uint64_t plain_steps, general_steps;
  // General DMA: the bytes its transfers moved; of them, those moved to a
  // data port as runs (DMA at block speed), and of those, the bytes read
  // from a plain page as a block.
  uint64_t dma_bytes;
  uint64_t dma_run_bytes;
  uint64_t dma_block_bytes;
};

extern FastPathCounts g_fast_path_counts;

inline const FastPathCounts &fast_path_counts() { return g_fast_path_counts; }
// Every count back to 0.
void fast_path_counts_reset();
