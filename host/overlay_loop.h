// The SDL side of the modal overlays: the presenter that puts the open
// overlay over the last game frame at twice its size (with its one-shot PPM
// dumps), the event pump that runs while the guest is frozen, and the
// virtual-pad self-test's per-pump steps. Main thread only. The overlays'
// own operations are the snapshot subsystem's (state_browser.h, rewind.h).
#pragma once
#include <cstdint>

// The virtual-pad self-test's mode while its chords are held: 0 none, 1 the
// state browser, 2 the rewind filmstrip.
enum : int { kSelftestNone = 0, kSelftestBrowser = 1, kSelftestRewind = 2 };
void overlay_selftest_set_mode(int mode);

// The output size of an overlay present over a last frame of w by h (twice
// it; 512 by 448 before the first frame).
void overlay_output_size(int last_w, int last_h, int *out_w, int *out_h);

// Composes one overlay picture into `out` (out_w by out_h, pitch in bytes):
// the last frame scaled up (black without one), the browser fitted over the
// whole output or the filmstrip stretched along the bottom edge. The host's
// OSD is not part of it.
void overlay_compose(uint32_t *out, int pitch_bytes, int out_w, int out_h, const uint32_t *frame, int frame_w,
                     int frame_h, const uint32_t *browser, int browser_w, int browser_h,
                     const uint32_t *filmstrip, int strip_w, int strip_h);

// Forgets which overlay kinds were dumped (tests).
void overlay_present_reset_for_tests();

typedef void (*OverlayKeyFn)(int key, int repeat);
void overlay_pump_events(bool *running, OverlayKeyFn on_key);
void overlay_present();
void overlay_selftest_pad_pump(int pump_count);
void overlay_selftest_pad_release();
