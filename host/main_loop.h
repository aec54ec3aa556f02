// The main loop: SDL events become gamepad state and host commands, guest
// frames run when the pacer says they are due (or unpaced under Turbo or
// DisableFrameDelay), the modal overlays run with the guest frozen, frames
// are presented through the video output and the loop sleeps until the next
// deadline. Main thread only.
#pragma once
#include <cstdint>
#include <cstdio>

#include "host/pacer.h"

#include <csignal>

// SIGHUP, SIGINT and SIGTERM end the main loop like a closed window, so the
// exit writes (battery RAM, autosave, config) run. Installed at start-up.
extern volatile sig_atomic_t g_host_quit_signal;
void host_install_quit_signals();

// Profile stages, in report order. The loop feeds guest, raster-capture,
// state-trace, game-hook, event-pump and deadline-wait; the present pipeline
// feeds surface-acquire, compose and upload-present.
enum ProfileStage : int {
  kStageGuest = 0,
  kStageRasterCapture,
  kStageSurfaceAcquire,
  kStageCompose,
  kStageUploadPresent,
  kStageStateTrace,
  kStageGameHook,
  kStageEventPump,
  kStageDeadlineWait,
  kStageCount
};
extern const char *const kProfileStageNames[kStageCount];

struct ProfileStageRecord {
  double total;
  double max;
  uint32_t count;
  uint32_t max_frame;
};

// One row of the FRAME_TIMING file.
struct FrameTimingRow {
  uint32_t frame;
  double present_seconds;
  double guest_periods;
  double stage[9];
};
constexpr int kFrameTimingRows = 36000;

struct MainLoop {
  bool running;
  const char *exit_reason;
  uint32_t frame;          // guest frames simulated
  uint64_t presentations;
  FramePacer pacer;
  double target_rate;
  bool pacing_on;
  bool title_paced;
  double next_rate_check;
  uint64_t state_changes;
  bool last_paused;
  uint32_t held_mask;      // pad bits suppressed until released
  uint16_t key_pads[8];    // keyboard pad words of players 1..8
  bool ran_frame_this_turn;
  // Diagnostics.
  uint32_t run_frames;     // RUN_FRAMES, 0 = unlimited
  FILE *state_trace;
  uint32_t state_trace_start;
  bool profiling;          // HOST_PROFILE or FRAME_TIMING
  bool profile_open;
  uint32_t profile_start_frame;
  double profile_start_time;
  uint32_t profile_first, profile_last;
  uint32_t profile_presentations;
  ProfileStageRecord stages[kStageCount];
  double frame_stage[kStageCount];  // this frame's durations
  FrameTimingRow *timing;
  int timing_count;
  double last_present_time;
  double start_time;
  double start_cpu;
  // Self-tests and demonstrations.
  long selftest_pad_frame;
  long volume_demo_frame;
  long selftest_loadat_frame;
  long selftest_frame;
  long ingame_selftest_frame;
  uint32_t selftest_last_frame;
  bool selftest_saw_browser, selftest_saw_rewind, selftest_failed;
};
extern MainLoop g_loop;

// The main-loop set-up at the end of start-up (frame counter, switches,
// pacer, rewind, OSD).
void main_loop_setup(MainLoop *loop);
// Runs turns until the loop ends; the exit reason stays in the record.
void main_loop_run(MainLoop *loop);
// One turn (tests drive it directly).
void main_loop_turn(MainLoop *loop);
// The input word of a guest frame from the effective player-1/2 word, the
// script's pad and connection bits and the connection state of the two
// ports.
uint32_t main_loop_input_word(uint32_t effective12, uint8_t p2_stick, uint32_t script_pad,
                              uint32_t script_connection, bool p1_connected, bool p2_connected);
// Under Turbo only every 16th frame is rendered and presented.
inline bool main_loop_skip_render(bool turbo, uint32_t frame) { return turbo && (frame % 16) != 0; }
// Writes the profile and timing reports of shut-down and frees the rows.
void main_loop_reports(MainLoop *loop, double end_time, double end_cpu);
