// The audio producer: turns the S-DSP output ring (about 32 kHz, filled in
// bursts by the emulation) into signed 16-bit stereo at the device rate for the
// host's audio callback. It keeps the ring near a fill of 2,136 frames (four
// guest frames) with a slowly adjusted ratio, primes before it starts, hides
// underflows behind 64-frame fades, and then adds the MSU-1 track.
//
// audio_produce runs on the audio thread and holds the audio lock for the
// whole call; everything else that touches the resampler takes the lock too
// or runs under it.
#pragma once
#include <cstdint>

struct Dsp;

constexpr uint32_t AUDIO_TARGET_FILL = 2136;  // 4 x 534 frames
constexpr double AUDIO_NOMINAL_RATE = 32040.0;
constexpr double AUDIO_MIN_RATE = 8000.0;
constexpr double AUDIO_MAX_RATE = 192000.0;
constexpr int AUDIO_FADE_FRAMES = 64;

struct AudioResampler {
  double output_rate = AUDIO_NOMINAL_RATE;  // Hz
  double position = 0.0;   // fraction of an input frame already passed
  double average = -1.0;   // smoothed ring fill; negative: unset
  bool priming = true;
  bool fade_in = false;
  int fade_in_steps = 0;   // 0-64
  int fade_out_left = 0;   // 0-64
  int16_t last_left = 0, last_right = 0;  // last output frame
};

// Fills `frames` interleaved stereo frames (the voice mixer alone honours a
// channel count other than 2) from the machine's S-DSP ring, adds the MSU-1
// track and the voice mixer, then runs the de-click ramp. Silence without a
// machine.
void audio_produce(int16_t *buffer, int frames, int channels);

// The S-DSP audio_produce drains: the machine's, as the source the machine
// hands over when it is made answers it (null: no machine, silence).
using AudioDspSourceFn = Dsp *(*)();
void audio_producer_set_dsp_source(AudioDspSourceFn fn);

// The device rate; ignored outside 8,000-192,000 Hz.
void audio_set_output_rate(double rate);
double audio_resampler_output_rate();

// The resampler over the S-DSP ring (called by audio_produce, under the lock).
void audio_resample_dsp(Dsp *dsp, int16_t *buffer, int frames);
// Frames from the last output frame fading to silence.
void audio_fade_out(int16_t *buffer, int frames);

// Back to priming (console reset, and a state load that drops buffered audio):
// position 0, average unset, priming, fade-in armed at step 0, a full fade-out
// pending. Takes the audio lock.
void audio_resampler_reset();
// The de-click ramp's steps and start levels to 0 (console reset). Takes the
// audio lock.
void audio_declick_reset();

// The voice mixer for host-side PCM samples: eight voices over 64 sample
// slots. Nothing fills a slot in this program, so it adds nothing.
void audio_voice_mix(int16_t *buffer, int frames, int rate, int channels);
// Stops all voices and advances the mixer's generation. Takes the audio lock.
void audio_voice_reset();

// The resampler's state (callers hold the audio lock).
AudioResampler &audio_resampler_state();
