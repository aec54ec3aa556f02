// Resampler state, fades, the output rate, the de-click ramp and the voice
// mixer. The ring-facing half (audio_produce, audio_resample_dsp) lives in
// audio_producer_dsp.cpp.
#include "chips/apu/audio_producer.h"

#include <cstring>

#include "chips/apu/audio_producer_core.h"
#include "chips/apu/audio_lock.h"

namespace {

AudioResampler g_resampler;

struct Declick {
  int steps;
  int16_t start_left, start_right;
};
Declick g_declick;

// ---- voice mixer ----
constexpr int kVoiceSlots = 64;
constexpr int kVoices = 8;

struct VoiceSlot {
  const int16_t *data;  // frames x channels samples
  uint32_t frames;
  uint32_t rate;
  uint8_t channels;  // 1 or 2
};

struct Voice {
  int slot;       // 0: idle, else slot number 1-64
  uint64_t pos;   // 32.32 fixed point, in frames of the slot
  int volume;     // percent
  int rate;       // 1/1024 units; 0 means 1024
  bool loop;
  uint32_t loop_start, loop_end;  // frames
};

VoiceSlot g_slots[kVoiceSlots];
Voice g_voices[kVoices];
uint32_t g_voice_generation;

int16_t clamp16(int32_t v) { return (int16_t)(v < -32768 ? -32768 : v > 32767 ? 32767 : v); }

}  // namespace

AudioResampler &audio_resampler_state() { return g_resampler; }

namespace audio_detail {

// Scales the last output frame by a level that falls by 1/64 per frame: from 6400 with 64 steps
// left, the first frame is 6300 and the 64th is 0, followed by silence. The step count lives in
// the resampler, so a fade longer than one buffer goes on in the next call.
void fade_out(AudioResampler &r, int16_t *buffer, int frames) {
  for (int i = 0; i < frames; i++) {
    int k = 0;
    if (r.fade_out_left > 0) {
      k = r.fade_out_left - 1;
      r.fade_out_left--;
    }
    buffer[2 * i] = (int16_t)(r.last_left * k / AUDIO_FADE_FRAMES);
    buffer[2 * i + 1] = (int16_t)(r.last_right * k / AUDIO_FADE_FRAMES);
  }
  // The held levels may be cleared only once the fade is over, since a continued fade still scales
  // them.
  if (r.fade_out_left == 0) {
    r.last_left = 0;
    r.last_right = 0;
  }
}

}  // namespace audio_detail

void audio_fade_out(int16_t *buffer, int frames) { audio_detail::fade_out(g_resampler, buffer, frames); }

void audio_set_output_rate(double rate) {
  // Written as a negated range test so that NaN is refused too. The rate is a divisor in the
  // resampling step.
  if (!(rate >= AUDIO_MIN_RATE && rate <= AUDIO_MAX_RATE)) return;
  audio_lock();
  g_resampler.output_rate = rate;
  audio_unlock();
}

double audio_resampler_output_rate() { return g_resampler.output_rate; }

// The last output levels are left alone on purpose: the pending fade-out starts from them, so the
// sound dies away instead of stopping with a click. The output rate is kept as well.
void audio_resampler_reset() {
  audio_lock();
  AudioResampler &r = g_resampler;
  r.position = 0.0;
  r.average = -1.0;
  r.priming = true;
  r.fade_in = true;
  r.fade_in_steps = 0;
  r.fade_out_left = AUDIO_FADE_FRAMES;
  audio_unlock();
}

void audio_declick_reset() {
  audio_lock();
  g_declick = Declick{};
  audio_unlock();
}

// The de-click ramp: blends the first frames from the start levels into the
// produced sound. Nothing arms it (its steps stay 0).
void audio_detail::declick_apply(int16_t *buffer, int frames) {
  Declick &d = g_declick;
  for (int i = 0; i < frames && d.steps > 0; i++, d.steps--) {
    int n = d.steps;
    // The weights n - 1 and 129 - n add up to 128. At 128 steps the start level counts 127 parts
    // and the new sound 1; at the last step only the new sound is left.
    buffer[2 * i] = (int16_t)((d.start_left * (n - 1) + buffer[2 * i] * (129 - n)) / 128);
    buffer[2 * i + 1] = (int16_t)((d.start_right * (n - 1) + buffer[2 * i + 1] * (129 - n)) / 128);
  }
}

void audio_voice_mix(int16_t *buffer, int frames, int rate, int channels) {
  if (rate < 8000 || rate > 192000 || channels < 1 || channels > 2 || frames <= 0) return;
  for (Voice &v : g_voices) {
    if (v.slot < 1 || v.slot > kVoiceSlots) continue;
    const VoiceSlot &s = g_slots[v.slot - 1];
    if (!s.data || s.frames == 0 || s.channels < 1 || s.channels > 2) {
      v.slot = 0;
      continue;
    }
    // Slot frames per output frame in 32.32 fixed point: a 24000 Hz slot played at 48000 Hz
    // advances by 0.5, and a voice rate of 2048 doubles that to 1.0.
    uint64_t base_step = ((uint64_t)s.rate << 32) / (uint64_t)rate;
    uint64_t step = base_step * (uint64_t)(v.rate ? v.rate : 1024) / 1024;
    for (int i = 0; i < frames && v.slot; i++) {
      uint32_t idx = (uint32_t)(v.pos >> 32);
      // The last frame has no successor and is interpolated with itself.
      uint32_t next = idx + 1 < s.frames ? idx + 1 : s.frames - 1;
      double t = (double)(uint32_t)v.pos / 4294967296.0;
      for (int ch = 0; ch < channels; ch++) {
        // A mono slot feeds each output channel; a stereo slot on a mono output gives its left
        // channel only.
        int sc = s.channels == 2 ? ch : 0;
        double a = s.data[idx * s.channels + sc], b = s.data[next * s.channels + sc];
        int32_t sample = (int32_t)(a + (b - a) * t) * v.volume / 100;
        int16_t &out = buffer[i * channels + ch];
        out = clamp16(out + sample);
      }
      v.pos += step;
      idx = (uint32_t)(v.pos >> 32);
      uint32_t end = v.loop ? v.loop_end : s.frames;
      if (idx >= end || idx >= s.frames) {
        if (!v.loop || v.loop_end <= v.loop_start) {
          v.slot = 0;
        } else {
          // Subtracting the loop length keeps the fraction and the overshoot: with a loop from 100
          // to 200, position 200.5 becomes 100.5. When one step is longer than the loop, a single
          // subtraction may not be enough, and the voice restarts at the loop start.
          v.pos -= (uint64_t)(v.loop_end - v.loop_start) << 32;
          idx = (uint32_t)(v.pos >> 32);
          if (idx < v.loop_start || idx >= v.loop_end || idx >= s.frames)
            v.pos = (uint64_t)v.loop_start << 32;
        }
      }
    }
  }
}

void audio_voice_reset() {
  audio_lock();
  for (Voice &v : g_voices) v = Voice{};
  g_voice_generation++;
  audio_unlock();
}
