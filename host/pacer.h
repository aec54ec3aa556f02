// The frame pacer: clock arithmetic of the main loop. Guest frames are due at
// the simulation rate; presentation either follows each guest frame or, when
// the title asks for its own present rate, runs at that rate in between with
// a blend factor. All times are seconds of the host clock.
#pragma once
#include <cstdint>

constexpr double kDefaultSimulationRate = 60.098811862;
constexpr double kDefaultPresentRate = 60.0;
// Lateness is caught up: a frame that ends after its next deadline leaves
// the deadline where it is, so the frames after it run sooner until the
// guest is back on time (a sleep that wakes a few milliseconds late on a
// busy desktop costs nothing in the long run, and the sound stays fed).
// Only a frame that ends more than this many frame periods after its next
// deadline, a real hitch, re-bases the deadline to now (unless the title
// says it is idle); pauses, loads and window moves resync the pacer anyway.
constexpr double kPacerCatchUpFrames = 4.0;

struct FramePacer {
  double deadline;
  double next_present;
  double sim_rate;
  double present_rate;
  uint64_t frames;
  uint64_t presents;
  uint64_t skipped_presents;
};

void pacer_reset(FramePacer *p, double now, double sim_rate, double present_rate);
bool pacer_deadline_due(const FramePacer *p, double now);
bool pacer_present_due(const FramePacer *p, double now);
double pacer_next_wake(const FramePacer *p);
double pacer_advance_deadline(FramePacer *p, double now, bool idle, double speed_ratio);
double pacer_advance_present(FramePacer *p, double now);
double pacer_blend_alpha(const FramePacer *p, double now);

// The sleep step of the wait: milliseconds to sleep for a wake time `left`
// seconds away (0 means spin: read the clock again).
uint32_t pacer_sleep_ms(double left);
// Sleeps until `wake` on the given clock (null: the host clock and SDL_Delay).
struct PacerClock {
  double (*now)();
  void (*sleep_ms)(uint32_t ms);
};
double pacer_wait_until(double wake, const PacerClock *clock);
