// The frame pacer (see pacer.h).
#include "host/pacer.h"

#include <SDL.h>

#include <cmath>

#include "host/text.h"

// Both schedules start at now, so a guest frame and a present are due at once. A rate that is
// zero, negative or not finite falls back to its default, which keeps the later divisions by the
// rates valid.
void pacer_reset(FramePacer *p, double now, double sim_rate, double present_rate) {
  p->deadline = now;
  p->next_present = now;
  p->sim_rate = (std::isfinite(sim_rate) && sim_rate > 0) ? sim_rate : kDefaultSimulationRate;
  p->present_rate = (std::isfinite(present_rate) && present_rate > 0) ? present_rate : kDefaultPresentRate;
  p->frames = 0;
  p->presents = 0;
  p->skipped_presents = 0;
}

bool pacer_deadline_due(const FramePacer *p, double now) { return now >= p->deadline; }
bool pacer_present_due(const FramePacer *p, double now) { return now >= p->next_present; }
double pacer_next_wake(const FramePacer *p) {
  return p->deadline < p->next_present ? p->deadline : p->next_present;
}

double pacer_advance_deadline(FramePacer *p, double now, bool idle, double speed_ratio) {
  const double frame = 1.0 / p->sim_rate;
  double next = p->deadline + speed_ratio * frame;
  // At 50 frames per second and speed ratio 1, a next deadline of 20 ms stands until now passes
  // 100 ms; at 101 ms it becomes 121 ms.
  if (!idle && now > next + kPacerCatchUpFrames * frame) next = now + frame;
  p->frames += 1;
  p->deadline = next;
  return next;
}

double pacer_advance_present(FramePacer *p, double now) {
  const double period = 1.0 / p->present_rate;
  double late = now - p->next_present;
  if (late < 0) late = 0;
  // Whole periods missed are skipped, keeping the phase: 45 ms late at 20 ms periods skips 2 and
  // moves next_present 60 ms, 15 ms past now.
  uint64_t missed = (uint64_t)std::floor(late / period);
  p->skipped_presents += missed;
  p->presents += 1;
  p->next_present += (double)(missed + 1) * period;
  return p->next_present;
}

double pacer_blend_alpha(const FramePacer *p, double now) {
  // Rises from 0 one frame period before the deadline to 1 at it.
  double a = 1.0 - (p->deadline - now) * p->sim_rate;
  if (a < 0) a = 0;
  if (a > 1) a = 1;
  return a;
}

uint32_t pacer_sleep_ms(double left) {
  double ms = left * 1000.0;
  // Wakes at least half a millisecond early: 10 ms left sleeps 9, and the rest is spun.
  if (ms > 1.5) return (uint32_t)(ms - 0.5);
  return 0;
}

namespace {
void sdl_sleep(uint32_t ms) { SDL_Delay(ms); }
}  // namespace

double pacer_wait_until(double wake, const PacerClock *clock) {
  // Each missing clock function falls back separately.
  double (*now_fn)() = clock && clock->now ? clock->now : host_seconds;
  void (*sleep_fn)(uint32_t) = clock && clock->sleep_ms ? clock->sleep_ms : sdl_sleep;
  double now = now_fn();
  while (now < wake) {
    sleep_fn(pacer_sleep_ms(wake - now));
    now = now_fn();
  }
  return now;
}
