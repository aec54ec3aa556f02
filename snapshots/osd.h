// The on-screen display: a toast message with a deadline, the status line
// (FPS meter and TURBO), and the volume bar, each drawn into its own ARGB
// picture that the host composites over the game picture. One per process,
// main thread only. The operations the host calls come first, then the
// record and the test seams.
#pragma once
#include <cstdint>

void osd_fps_tick();
void osd_set_fps_visible(int flag);
void osd_toggle_fps();
void osd_set_turbo(int flag);
void osd_show_volume(int volume);
// The widest OSD picture (in its own pixels) the host can show inside the
// game picture; longer messages wrap onto more lines. 0 or less: no limit.
void osd_set_room(int width);
int osd_image(const uint32_t **pixels, int *w, int *h);
int osd_volume_image(const uint32_t **pixels, int *w, int *h);
void osd_mark_presented();

// The longest message kept: room for a refusal or failure with its whole
// reason (it wraps onto further lines when drawn).
constexpr int kOsdTextMax = 191;
constexpr int FPS_RING = 64;
constexpr int kOsdImageMaxWidth = 1032;
// A message wraps onto as many lines as the picture's width asks for, up to
// this many lines for the status line and the toast together.
constexpr int kOsdMaxLines = 12;
constexpr int kOsdLineStep = 18;  // pixels from one line to the next
constexpr int kOsdImageMaxHeight = 6 + kOsdLineStep * kOsdMaxLines;
constexpr int kVolumeImageWidth = 60;
constexpr int kVolumeImageHeight = 160;
constexpr int kToastDefaultMs = 2000;
constexpr int kVolumeShowMs = 1500;
constexpr int kOsdNoticeMax = 4;

struct OsdState {
  char toast[kOsdTextMax + 1];
  bool toast_active;
  uint64_t toast_deadline;
  char status[kOsdTextMax + 1];
  bool status_visible;
  bool fps_visible;
  float fps_ring[FPS_RING];
  int fps_index;
  bool fps_ring_full;
  float fps_average;
  uint64_t last_counter;
  bool turbo;
  uint32_t image[kOsdImageMaxWidth * kOsdImageMaxHeight];
  int image_w, image_h;
  bool dirty;
  int room;           // widest picture the host can show (0: no limit)
  bool toast_logged;  // the toast's drawn lines went to the message log
  // Notices: [0] is shown (toast_is_notice) or waits behind a toast, the
  // others follow in order.
  char notice[kOsdNoticeMax][kOsdTextMax + 1];
  int notice_ms[kOsdNoticeMax];
  int notice_count;
  bool toast_is_notice;
  int volume;
  bool volume_shown;
  uint64_t volume_deadline;
  uint32_t volume_image[kVolumeImageWidth * kVolumeImageHeight];
  bool volume_dirty;
  bool volume_drawn;
};

extern OsdState g_osd;

// Back to the start-up state (nothing shown, meter off).
void osd_reset();
// Shows the text (and writes it to standard error as "[osd] text", the
// display's message log; once drawn, each line of it as drawn follows as
// "[osd] drawn 1/2: text").
void osd_toast(const char *text, int milliseconds);
// A message the player must not miss (what a run goes without, said at
// start): shown as a toast is, but a toast that comes while it is up does
// not take it away: the toast is shown, then the notice comes back for the
// time it had left. A notice that comes while another is up or waiting
// follows it (up to kOsdNoticeMax wait; more are only logged).
void osd_notice(const char *text, int milliseconds);
// "Slot 05 empty" for slot index 4: slots are named as the browser's cards
// number them.
void osd_toast_slot_empty(int n);
void osd_toast_slot_loaded(int n);
void osd_toast_slot_saved(int n);
void osd_update_status_line();
// The rate the status line shows (rounded).
int osd_shown_fps();

// Clocks: millisecond ticks and a performance counter with its frequency.
// Tests install their own; null restores the steady clock.
using OsdClockFn = uint64_t (*)();
void osd_set_clocks(OsdClockFn ms, OsdClockFn counter, uint64_t frequency);
uint64_t osd_now_ms();
