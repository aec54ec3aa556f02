// The on-screen display (see osd.h).
#include "snapshots/osd.h"

#include <chrono>
#include <cstdio>
#include <cstring>

#include "snapshots/overlay_draw.h"

// Keeps the on-screen display's state and turns it into pictures on demand. The setters store
// text, rates or volume in the shared g_osd record and raise a dirty flag when a picture must
// change. The host then asks osd_image and osd_volume_image for pixels; those calls expire
// finished messages, redraw if a flag is up, and hand out pointers into g_osd itself. Time comes
// through replaceable clock functions, so expiry happens when a picture is requested, not by a
// timer.
OsdState g_osd;

namespace {

uint64_t steady_ms() {
  return (uint64_t)std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}
uint64_t steady_ns() {
  return (uint64_t)std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

OsdClockFn g_ms_clock = steady_ms;
OsdClockFn g_counter = steady_ns;
// Ticks of g_counter per second; it must change together with g_counter or the rates come out
// wrong.
uint64_t g_frequency = 1000000000ull;

// Deadlines are compared as a signed difference, so a wrapped tick count
// still expires them.
bool reached(uint64_t now, uint64_t deadline) { return (int64_t)(now - deadline) >= 0; }

// `dst` must have room for kOsdTextMax + 1 bytes; longer text is cut there and still terminated.
void copy_text(char *dst, const char *src) {
  std::snprintf(dst, kOsdTextMax + 1, "%s", src);
}

// One line of a wrapped message: `len` characters from `text`, and "..."
// after them when the message had to be cut.
struct OsdLine {
  // Points into the wrapped string and is not terminated at `len`, so the line is valid only while
  // that string stays unchanged.
  const char *text;
  int len;
  bool dots;
};

// Breaks `text` into lines of at most `per` characters, at blanks where it
// can (a word longer than a line is split), into at most `max` lines; the
// last line keeps a readable end ("...") when text remains. The count.
int wrap_text(const char *text, int per, OsdLine *out, int max) {
  int n = 0;
  const char *p = text;
  while (*p && n < max) {
    while (*p == ' ') p++;
    // Only blanks were left, so no empty line is added.
    if (!*p) break;
    const int left = (int)std::strlen(p);
    OsdLine &l = out[n++];
    l.text = p;
    l.dots = false;
    if (left <= per) {
      l.len = left;
      while (l.len > 0 && p[l.len - 1] == ' ') l.len--;
      break;
    }
    // This is the last line allowed and text remains beyond it. With `per` 64 it keeps at most 61
    // characters plus the dots.
    if (n == max) {
      // No room for another line: cut, keeping the dots inside the width.
      int len = per > 3 ? per - 3 : 0;
      while (len > 0 && p[len - 1] == ' ') len--;
      l.len = len;
      l.dots = true;
      break;
    }
    // Reading p[per] is within the string because more than `per` characters remain. A blank
    // exactly there allows a full line. With `per` 10, "Slot 05 empty" steps back from 10 to the
    // blank at 7, giving "Slot 05" and "empty".
    int cut = per;
    while (cut > 0 && p[cut] != ' ') cut--;
    if (cut == 0) {
      l.len = per;  // one word wider than the line
      p += per;
    } else {
      l.len = cut;
      while (l.len > 0 && p[l.len - 1] == ' ') l.len--;
      // Steps over the blank the line broke at.
      p += cut + 1;
    }
  }
  return n;
}

// `row` and the left edge of 2 are in units of two pixels, since osd_draw_text2x doubles them: the
// text starts 4 pixels in.
void draw_line(uint32_t *pic, int w, int h, int row, const OsdLine &l) {
  char buf[kOsdTextMax + 4];
  std::snprintf(buf, sizeof buf, "%.*s%s", l.len, l.text, l.dots ? "..." : "");
  osd_draw_text2x(pic, w, h, 2, row, buf, 0xFFFFFFFFu);
}

void osd_render() {
  OsdState &o = g_osd;
  const bool status = o.status_visible;
  const bool toast = o.toast_active;
  // Characters a line can hold: 16 pixels each, 4 of margin either side.
  const int room = o.room > 0 && o.room < kOsdImageMaxWidth ? o.room : kOsdImageMaxWidth;
  // A room of 200 gives (200 - 8) / 16 = 12 characters. The cap of 64 is also where
  // osd_draw_text2x stops, and the floor of 4 leaves one character in front of the dots.
  int per = (room - 8) / 16;
  if (per > 64) per = 64;
  if (per < 4) per = 4;
  OsdLine lines[kOsdMaxLines];
  int n_status = 0, n = 0;
  // The status line comes first but may not take the last entry, so a toast has at least one line.
  if (status) n_status = n = wrap_text(o.status, per, lines, kOsdMaxLines - 1);
  if (toast) n += wrap_text(o.toast, per, lines + n, kOsdMaxLines - n);
  int longer = 0;
  for (int i = 0; i < n; i++) {
    const int len = lines[i].len + (lines[i].dots ? 3 : 0);
    if (len > longer) longer = len;
  }
  // Thirteen characters give 216 pixels. The picture is stored tightly packed at this width, so
  // image_w is also its row length.
  int w = 16 * longer + 8;
  if (w < 1) w = 1;
  if (w > kOsdImageMaxWidth) w = kOsdImageMaxWidth;
  // Twelve lines give 6 + 18 * 12 = 222 rows, exactly kOsdImageMaxHeight; a larger line count
  // needs a larger image array.
  const int h = n ? 6 + kOsdLineStep * n : 8;
  o.image_w = w;
  o.image_h = h;
  overlay_fill_rect(o.image, w, h, 0, 0, w, h, 0xFF202020u);
  for (int i = 0; i < n; i++) draw_line(o.image, w, h, 2 + (kOsdLineStep / 2) * i, lines[i]);
  // An FPS change redraws the same toast many times; the flag keeps its lines from being logged at
  // each redraw.
  if (toast && !o.toast_logged) {
    // The message log, line by line as drawn.
    for (int i = n_status; i < n; i++)
      std::fprintf(stderr, "[osd] drawn %d/%d: %.*s%s\n", i - n_status + 1, n - n_status, lines[i].len,
                   lines[i].text, lines[i].dots ? "..." : "");
    o.toast_logged = true;
  }
  o.dirty = false;
}

void osd_render_volume() {
  OsdState &o = g_osd;
  const int w = kVolumeImageWidth, h = kVolumeImageHeight;
  uint32_t *p = o.volume_image;
  overlay_fill_rect(p, w, h, 0, 0, w, h, 0xC0202020u);
  overlay_fill_rect(p, w, h, 22, 4, 16, 128, 0xFF505050u);
  // The bar is 128 pixels high, from row 4 to 132, and fills upwards in steps of two. Volume 50
  // gives 2 * (3250 / 100) = 64, so the fill starts at row 68, level with the middle tick.
  const int fill = 2 * ((o.volume * 64 + 50) / 100);
  overlay_fill_rect(p, w, h, 22, 132 - fill, 16, fill, 0xFFFFFFFFu);
  const int ticks[3] = {36, 68, 100};
  for (int t : ticks) {
    overlay_fill_rect(p, w, h, 20, t, 2, 2, 0xFFC0C0C0u);
    overlay_fill_rect(p, w, h, 38, t, 2, 2, 0xFFC0C0C0u);
  }
  char text[8];
  const int len = std::snprintf(text, sizeof text, "%d%%", o.volume);
  // Centres the text in a width of 30 double pixels: "50%" starts at 3, or pixel 6. "100%" starts
  // at -1, and the fill clips what falls outside.
  osd_draw_text2x(p, w, h, (30 - 8 * len) / 2, 69, text, 0xFFFFFFFFu);
  o.volume_dirty = false;
  o.volume_drawn = true;
}

}  // namespace

void osd_set_clocks(OsdClockFn ms, OsdClockFn counter, uint64_t frequency) {
  g_ms_clock = ms ? ms : steady_ms;
  g_counter = counter ? counter : steady_ns;
  // The given frequency counts only with a given counter; the steady clock ticks in nanoseconds.
  g_frequency = counter ? frequency : 1000000000ull;
}

uint64_t osd_now_ms() { return g_ms_clock(); }

void osd_reset() {
  // Clears the queue, the FPS samples and the pictures, but not the installed clocks. The dirty
  // flags go up because the zeroed pictures hold nothing drawn.
  std::memset(&g_osd, 0, sizeof g_osd);
  g_osd.dirty = true;
  g_osd.volume_dirty = true;
}

namespace {

// Replaces whatever toast is up. It leaves toast_is_notice alone, so the callers must set that
// flag to match the text.
void show(const char *text, int milliseconds) {
  copy_text(g_osd.toast, text);
  // The display's message log: every message shown, as shown.
  std::fprintf(stderr, "[osd] %s\n", g_osd.toast);
  g_osd.toast_active = true;
  g_osd.toast_logged = false;
  g_osd.toast_deadline = osd_now_ms() + (uint64_t)(milliseconds < 1 ? kToastDefaultMs : milliseconds);
  g_osd.dirty = true;
}

void show_first_notice() {
  OsdState &o = g_osd;
  show(o.notice[0], o.notice_ms[0]);
  o.toast_is_notice = true;
}

// The toast's time is up: a notice gives way to the next one; a toast
// gives way to the notice it interrupted.
void toast_ended() {
  OsdState &o = g_osd;
  o.toast_active = false;
  o.toast[0] = 0;
  o.dirty = true;
  // Only a notice that ran out leaves the queue. After an ordinary toast, entry 0 is still the
  // interrupted notice and is shown again below.
  if (o.toast_is_notice) {
    o.toast_is_notice = false;
    o.notice_count--;
    for (int k = 0; k < o.notice_count; k++) {
      std::memcpy(o.notice[k], o.notice[k + 1], sizeof o.notice[k]);
      o.notice_ms[k] = o.notice_ms[k + 1];
    }
  }
  if (o.notice_count > 0) show_first_notice();
}

}  // namespace

void osd_toast(const char *text, int milliseconds) {
  if (!text || !*text) return;
  OsdState &o = g_osd;
  if (o.toast_is_notice && o.toast_active) {
    // The notice waits behind this toast with the time it had left.
    const int64_t left = (int64_t)(o.toast_deadline - osd_now_ms());
    // A notice of 5000 ms interrupted after 2000 keeps 3000. The minimum is 1 because show() would
    // turn 0 into the default time.
    o.notice_ms[0] = left > 0 ? (int)left : 1;
    // Without this, the end of the new toast would remove the waiting notice from the queue.
    o.toast_is_notice = false;
  }
  show(text, milliseconds);
}

// With no other notice queued it appears immediately, replacing an ordinary toast, which does not
// come back.
void osd_notice(const char *text, int milliseconds) {
  if (!text || !*text) return;
  OsdState &o = g_osd;
  if (o.notice_count == kOsdNoticeMax) {
    std::fprintf(stderr, "[osd] %s\n", text);
    return;
  }
  copy_text(o.notice[o.notice_count], text);
  o.notice_ms[o.notice_count] = milliseconds < 1 ? kToastDefaultMs : milliseconds;
  o.notice_count++;
  // Shown at once unless another notice is up or waiting.
  if (o.notice_count == 1) show_first_notice();
}

void osd_toast_slot_empty(int n) {
  char t[32];
  std::snprintf(t, sizeof t, "Slot %02d empty", n + 1);
  osd_toast(t, kToastDefaultMs);
}
void osd_toast_slot_loaded(int n) {
  char t[32];
  std::snprintf(t, sizeof t, "Slot %02d loaded", n + 1);
  osd_toast(t, kToastDefaultMs);
}
void osd_toast_slot_saved(int n) {
  char t[32];
  std::snprintf(t, sizeof t, "Slot %02d saved", n + 1);
  osd_toast(t, kToastDefaultMs);
}

int osd_shown_fps() {
  const OsdState &o = g_osd;
  // Until the ring is full, the average still counts its empty entries as zero, so it is scaled
  // up. Ten samples of 60 average 9.375, and 9.375 * 64 / 10 gives 60 again.
  double rate = o.fps_ring_full ? o.fps_average : o.fps_index ? (double)o.fps_average * FPS_RING / o.fps_index : 0.0;
  if (rate < 0) rate = 0;
  return (int)(rate + 0.5);
}

void osd_update_status_line() {
  OsdState &o = g_osd;
  char text[kOsdTextMax + 1];
  if (o.fps_visible && o.turbo)
    std::snprintf(text, sizeof text, "%d FPS  TURBO", osd_shown_fps());
  else if (o.fps_visible)
    std::snprintf(text, sizeof text, "%d FPS", osd_shown_fps());
  else if (o.turbo)
    std::snprintf(text, sizeof text, "TURBO");
  else
    text[0] = 0;
  // Called at each measured tick while the meter is visible; an unchanged text must not cost a
  // redraw.
  if (std::strcmp(text, o.status) == 0) return;
  copy_text(o.status, text);
  o.status_visible = text[0] != 0;
  o.dirty = true;
}

void osd_set_turbo(int flag) {
  const bool on = flag != 0;
  if (on == g_osd.turbo) return;
  g_osd.turbo = on;
  osd_update_status_line();
}

void osd_set_fps_visible(int flag) {
  const bool on = flag != 0;
  if (on == g_osd.fps_visible) return;
  g_osd.fps_visible = on;
  // Starts the measurement afresh. A zero last_counter makes the next tick only note the time, so
  // the hidden period does not count as one slow frame.
  if (on) {
    std::memset(g_osd.fps_ring, 0, sizeof g_osd.fps_ring);
    g_osd.fps_index = 0;
    g_osd.fps_ring_full = false;
    g_osd.fps_average = 0;
    g_osd.last_counter = 0;
  }
  osd_update_status_line();
}

void osd_toggle_fps() { osd_set_fps_visible(g_osd.fps_visible ? 0 : 1); }

void osd_fps_tick() {
  OsdState &o = g_osd;
  const uint64_t counter = g_counter();
  // Skips the first tick, a zero frequency and two equal readings, which would divide by zero.
  if (o.last_counter && g_frequency && counter != o.last_counter) {
    const float fps = (float)((double)g_frequency / (double)(counter - o.last_counter));
    // Swaps the oldest sample for the new one in the running average, without summing the ring.
    // The old value must be read before it is overwritten.
    o.fps_average += (fps - o.fps_ring[o.fps_index]) / FPS_RING;
    o.fps_ring[o.fps_index] = fps;
    o.fps_index = (o.fps_index + 1) % FPS_RING;
    if (o.fps_index == 0) o.fps_ring_full = true;
    if (o.fps_visible) osd_update_status_line();
  }
  o.last_counter = counter;
}

void osd_show_volume(int value) {
  if (value < 0) value = 0;
  if (value > 100) value = 100;
  // Compared before the new value is stored. Repeating the same volume only extends the time
  // shown.
  if (value != g_osd.volume) g_osd.volume_dirty = true;
  g_osd.volume = value;
  g_osd.volume_shown = true;
  g_osd.volume_deadline = osd_now_ms() + kVolumeShowMs;
}

void osd_set_room(int width) {
  if (width < 0) width = 0;
  if (width == g_osd.room) return;
  g_osd.room = width;
  g_osd.toast_logged = false;  // drawn anew at the new width
  g_osd.dirty = true;
}

int osd_image(const uint32_t **pixels, int *w, int *h) {
  OsdState &o = g_osd;
  // Must come before the visibility test: ending a toast may bring up a notice, which is then
  // drawn in this same call.
  if (o.toast_active && reached(osd_now_ms(), o.toast_deadline)) toast_ended();
  if (!o.toast_active && !o.status_visible) {
    if (pixels) *pixels = nullptr;
    if (w) *w = 0;
    if (h) *h = 0;
    return 0;
  }
  if (o.dirty) osd_render();
  if (pixels) *pixels = o.image;
  if (w) *w = o.image_w;
  if (h) *h = o.image_h;
  return 1;
}

int osd_volume_image(const uint32_t **pixels, int *w, int *h) {
  OsdState &o = g_osd;
  // Once the deadline has passed, volume_shown is cleared and the bar stays away until
  // osd_show_volume is called again.
  if (o.volume_shown && !reached(osd_now_ms(), o.volume_deadline)) {
    if (o.volume_dirty || !o.volume_drawn) osd_render_volume();
    if (pixels) *pixels = o.volume_image;
    if (w) *w = kVolumeImageWidth;
    if (h) *h = kVolumeImageHeight;
    return 1;
  }
  o.volume_shown = false;
  if (pixels) *pixels = nullptr;
  if (w) *w = 0;
  if (h) *h = 0;
  return 0;
}

void osd_mark_presented() {}
