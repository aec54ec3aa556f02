// The S-DSP shadow mixer: an optional floating-point re-mix of the eight
// voices (cubic interpolation, no intermediate clamping) that replaces the
// hardware's dry mix only after a window of agreement with it, and falls back
// to the hardware mix, with a line on standard error, when agreement is lost.
// Exists only when QUILLMOOR_AUDIO_SHADOW is set (and not "0"): the machine
// hands that over through dsp_shadow_set_wanted before it makes the S-DSP.
//
// Runs inside dsp_cycle on the emulation thread under the audio lock.
#pragma once
#include <cstdint>

struct Dsp;

constexpr int DSP_SHADOW_WINDOW = 1024;  // points per window
constexpr int DSP_SHADOW_DECIMATION = 64;  // frames per point

struct DspShadow {
  float level[4];  // smoothed |x|: hardware left, right, shadow left, right
  float hw[DSP_SHADOW_WINDOW][2];
  float sh[DSP_SHADOW_WINDOW][2];
  uint32_t fill;
  uint32_t decimation;
  uint32_t bad_windows;
  float gain;  // 0.25-4
  uint8_t calibrated;
  float cal_samples[3];
  uint32_t cal_count;  // at most 6 taken
  uint8_t active;      // the shadow mix replaces the hardware mix
  uint32_t required_good;
  uint32_t consecutive_good;
  uint32_t fallbacks;
  char pending[160];
  uint8_t armed;
};

// Whether S-DSPs made from now on get a shadow mixer (off until set).
void dsp_shadow_set_wanted(bool wanted);
// A new shadow mixer, or null when the switch is off or memory is short.
// Prints the ARMED line to standard error.
DspShadow *dsp_shadow_create();
void dsp_shadow_destroy(DspShadow *shadow);
void dsp_shadow_clear(DspShadow *shadow);
// The dry frame after master volume in, possibly the shadow frame out.
void dsp_shadow_process(DspShadow *shadow, Dsp *dsp, int16_t left, int16_t right,
                        int16_t *out_left, int16_t *out_right);
void dsp_shadow_remix(DspShadow *shadow, const Dsp *dsp, float *out_left, float *out_right);
// 0 no verdict, 1 good window, 2 bad window.
int dsp_shadow_judge(DspShadow *shadow, float hw_left, float hw_right, float sh_left,
                     float sh_right);
// True when this frame completed and measured a window.
bool dsp_shadow_measure(DspShadow *shadow, float hw_left, float hw_right, float sh_left,
                        float sh_right, float *out_correlation, float *out_level_ratio);
