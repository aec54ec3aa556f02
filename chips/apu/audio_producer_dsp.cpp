// The ring-facing half of the audio producer: the resampler over the S-DSP's
// output ring and the whole of audio_produce.
#include "chips/apu/apu.h"
#include "chips/apu/audio_producer.h"
#include "chips/apu/audio_producer_core.h"
#include "chips/apu/msu1.h"
#include "chips/apu/audio_lock.h"

namespace {

// Adapts the S-DSP ring to the three operations the resampling template expects; it holds only the
// pointer.
struct DspRing {
  Dsp *dsp;
  uint32_t occupancy() const { return dsp_ring_occupancy(dsp); }
  void peek(uint32_t n, int16_t *l, int16_t *r) const { dsp_ring_peek(dsp, n, l, r); }
  void consume(uint32_t n) { dsp_ring_consume(dsp, n); }
};

AudioDspSourceFn g_dsp_source;

}  // namespace

void audio_producer_set_dsp_source(AudioDspSourceFn fn) { g_dsp_source = fn; }

void audio_resample_dsp(Dsp *dsp, int16_t *buffer, int frames) {
  if (frames <= 0) return;
  if (!dsp) {
    audio_fade_out(buffer, frames);
    return;
  }
  DspRing ring{dsp};
  audio_detail::resample(audio_resampler_state(), ring, buffer, frames);
}

// The order matters. The resampler overwrites the buffer, while the later stages add to or blend
// what is there. The resampler also notes its last frame before the music track and voices are
// mixed in, so its fades follow the S-DSP sound alone. One lock covers the whole chain.
void audio_produce(int16_t *buffer, int frames, int channels) {
  if (!buffer || frames <= 0) return;
  audio_lock();
  audio_resample_dsp(g_dsp_source ? g_dsp_source() : nullptr, buffer, frames);
  msu1_mix(buffer, frames);
  double rate = audio_resampler_output_rate();
  audio_voice_mix(buffer, frames, (int)(rate + 0.5), channels);
  audio_detail::declick_apply(buffer, frames);
  audio_unlock();
}
