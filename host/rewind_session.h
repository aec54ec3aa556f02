// The rewind filmstrip's modal loop: while it is open the guest is frozen,
// the pad and the keyboard scrub through the rewind ring (Left older, Right
// newer, with a hold repeat), A or Enter commits and B or Escape cancels.
// Main thread only; the ring itself is the snapshot subsystem's.
#pragma once
#include <cstdint>

// The pad side of one pump: the previous word, the direction held last
// (-1 Left, +1 Right, 0 none), its press time and the time of the last step.
struct FilmstripPad {
  uint32_t previous;
  int held_dir;
  uint32_t press_time;
  uint32_t last_step;
};

enum FilmstripAction : int {
  kFilmstripNone = 0,
  kFilmstripOlder,
  kFilmstripNewer,
  kFilmstripCommit,
  kFilmstripCancel,
};

void filmstrip_pad_reset(FilmstripPad *pad, uint32_t word);
// One pump's pad reading (bit 0 B, 6 Left, 7 Right, 8 A): the rising edges
// step, commit or cancel; Left or Right held alone repeats a step once at
// least 350 ms have passed since the press and 90 ms since the last step.
// Up to two actions (an edge and a repeat never both step).
FilmstripAction filmstrip_pad_step(FilmstripPad *pad, uint32_t word, uint32_t now_ms);

// Runs an action on the rewind ring.
void filmstrip_apply(FilmstripAction action);

void rewind_filmstrip_session(bool *running);
void rewind_filmstrip_on_key(int key);
