/*
 * Feeds an SDL playback device from a buffer that holds one block at a time. SDL asks for whatever
 * byte count it likes, so audio_callback hands out the block piecemeal and refills it when it is
 * used up, with produced sound once the ring has filled far enough and with silence before that.
 * The callback, set-up and close change the block and its position under the audio mutex, while
 * the volume travels in an atomic. On the emulation side, the outermost audio-lock release runs
 * audio_pacing_wait, which sleeps while the ring is too full. All access to the ring and clock
 * goes through g_src.
 */
#include "host/audio_out.h"

#include <SDL.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "chips/apu/audio_producer.h"
#include "chips/apu/audio_stats.h"
#include "chips/apu/dsp.h"
#include "core/apu_clock.h"
#include "core/snes.h"
#include "chips/apu/audio_lock.h"
#include "host/config.h"
#include "host/host_log.h"
#include "snapshots/osd.h"

namespace {

bool default_machine_present() { return g_snes != nullptr; }
// Without a machine the ring reads as empty, so a callback that is not yet primed stays on
// silence.
uint32_t default_occupancy() { return g_snes ? dsp_ring_occupancy(&g_snes->apu.dsp) : 0; }
uint32_t default_read_position() { return g_snes ? g_snes->apu.dsp.ring_read : 0; }
uint64_t default_now_ms() { return SDL_GetTicks64(); }
void default_sleep_ms(uint32_t ms) { SDL_Delay(ms); }

// The entries are matched to AudioOutSource's fields by position. Occupancy and read position have
// the same signature, so swapping them would still compile.
const AudioOutSource kDefaultSource = {
    default_machine_present, default_occupancy, default_read_position, audio_produce,
    audio_stats_underflow,   default_now_ms,    default_sleep_ms,
};
AudioOutSource g_src = kDefaultSource;

SDL_AudioDeviceID g_device;
int g_channels;
int g_frames_per_block;
int16_t *g_block;
int g_block_bytes;
int g_block_pos;  // bytes of the block already handed out
bool g_primed;
std::atomic<int> g_first_call{0};
std::atomic<int> g_volume_scale{128};

int clamp_volume(int v) { return v < 0 ? 0 : v > 100 ? 100 : v; }
// Maps percent to 0..128, rounding to nearest: 100 gives 12850 / 100 = 128, 50 gives 64 and 1
// gives 1.
void set_scale(int volume) { g_volume_scale.store((volume * 128 + 50) / 100); }

}  // namespace

void audio_out_set_source(const AudioOutSource *s) {
  // Starting from the defaults each time keeps a field set by an earlier call from surviving when
  // it is null in this one.
  g_src = kDefaultSource;
  if (!s) return;
  if (s->machine_present) g_src.machine_present = s->machine_present;
  if (s->ring_occupancy) g_src.ring_occupancy = s->ring_occupancy;
  if (s->ring_read_position) g_src.ring_read_position = s->ring_read_position;
  if (s->produce) g_src.produce = s->produce;
  if (s->underflow) g_src.underflow = s->underflow;
  if (s->now_ms) g_src.now_ms = s->now_ms;
  if (s->sleep_ms) g_src.sleep_ms = s->sleep_ms;
}

void audio_out_configure(int rate) {
  // The callback may be reading the block on the audio thread, so the block is swapped and its
  // size and position reset in one locked section.
  audio_mutex_lock();
  free(g_block);
  g_channels = 2;
  // 534 / 32040 is 1/60 and 16020 is half the divisor, so this is rate / 60 rounded to nearest:
  // 48000 gives 800, 44100 gives 735 and 22050 gives 368.
  g_frames_per_block = (int)(((int64_t)rate * 534 + 16020) / 32040);
  if (g_frames_per_block < 1) g_frames_per_block = 1;
  g_block_bytes = g_frames_per_block * g_channels * (int)sizeof(int16_t);
  g_block = (int16_t *)calloc((size_t)g_frames_per_block * g_channels, sizeof(int16_t));
  if (!g_block) g_block_bytes = 0;
  g_block_pos = g_block_bytes;  // the first request fills a new block
  g_primed = false;
  audio_mutex_unlock();
}

int audio_out_frames_per_block() { return g_frames_per_block; }
bool audio_out_primed() { return g_primed; }
uint32_t audio_out_device() { return g_device; }

void audio_callback(void *, uint8_t *stream, int len) {
  if (len < 1 || !stream) return;
  int expected = 0;
  if (g_first_call.compare_exchange_strong(expected, 1)) host_log("first audio callback (len=%d)", len);
  audio_mutex_lock();
  // With a size of 0 the loop below would never advance, so a missing block is answered with
  // silence here.
  if (!g_block || g_block_bytes <= 0) {
    memset(stream, 0, (size_t)len);
    audio_mutex_unlock();
    return;
  }
  const int scale = g_volume_scale.load(std::memory_order_relaxed);
  int filled = 0;
  // With 3200-byte blocks, a 4096-byte request that starts on a used-up block takes all of one and
  // 896 bytes of the next; g_block_pos stays at 896 for the following call.
  while (filled < len) {
    if (g_block_pos >= g_block_bytes) {
      const uint32_t occupancy = g_src.ring_occupancy();
      // Priming latches: an occupancy of 2135 still gives silence and 2136 starts playback, after
      // which the producer is called however low the ring falls, until g_primed is cleared.
      if (g_primed || occupancy > kAudioPrimeFrames) {
        g_primed = true;
        g_src.produce(g_block, g_frames_per_block, g_channels);
      } else {
        memset(g_block, 0, (size_t)g_block_bytes);
        g_src.underflow(occupancy, (uint32_t)g_frames_per_block);
      }
      g_block_pos = 0;
    }
    int n = g_block_bytes - g_block_pos;
    if (n > len - filled) n = len - filled;
    const uint8_t *from = (const uint8_t *)g_block + g_block_pos;
    if (scale >= SDL_MIX_MAXVOLUME) {
      memcpy(stream + filled, from, (size_t)n);
    } else {
      // SDL_MixAudioFormat adds to what the destination holds, so the range must be zeroed first.
      memset(stream + filled, 0, (size_t)n);
      SDL_MixAudioFormat(stream + filled, from, AUDIO_S16LSB, (Uint32)n, scale);
    }
    filled += n;
    g_block_pos += n;
  }
  audio_mutex_unlock();
}

void audio_flush() {
  audio_lock();
  g_primed = false;
  g_block_pos = g_block_bytes;
  // SDL2 keeps no queue past the device buffer: what is held back is the
  // producer's, so it returns to priming as well.
  if (g_device) audio_resampler_reset();
  audio_unlock();  // runs the deferred callback as any outermost release does
}

void audio_pacing_wait() {
  AudioThreadRecord *r = audio_thread_record();
  if (!r->guest_running || !g_src.machine_present()) return;
  const uint64_t start = g_src.now_ms();
  // The lock is held only for the two reads, so the callback can drain the ring during the sleep.
  // After a timeout, later calls return at once while the read position stands still, so stalled
  // playback costs one 250 ms wait and not one per release.
  for (;;) {
    audio_lock();
    const uint32_t occupancy = g_src.ring_occupancy();
    const uint32_t read_pos = g_src.ring_read_position();
    audio_unlock();  // a nested deferred call is suppressed while this one runs
    if (occupancy <= kAudioPacingFrames) {
      r->pacing_timed_out = 0;
      return;
    }
    // Playback does not drain the ring: no wait until it moves again.
    if (r->pacing_timed_out && read_pos == r->dsp_counter_at_timeout) return;
    r->pacing_timed_out = 0;
    if (g_src.now_ms() - start >= kAudioPacingTimeoutMs) {
      r->pacing_timed_out = 1;
      r->dsp_counter_at_timeout = read_pos;
      return;
    }
    g_src.sleep_ms(1);
  }
}

void audio_apply_volume() {
  g_config.volume = clamp_volume(g_config.volume);
  set_scale(g_config.volume);
}

void audio_volume_step(int direction) {
  // Clamping after the step lets uneven values reach the ends: 98 goes up to 100 and 3 goes down
  // to 0.
  g_config.volume = clamp_volume(g_config.volume + 5 * direction);
  g_config.dirty = 1;
  set_scale(g_config.volume);
  osd_show_volume(g_config.volume);
}

int audio_volume_scale() { return g_volume_scale.load(); }

int audio_out_open(int enable, int freq, int samples) {
  if (!enable) {
    host_log("audio disabled in config");
    return 0;
  }
  const int outputs = SDL_GetNumAudioDevices(0);
  host_log("audio outputs: %d device(s)", outputs < 0 ? 0 : outputs);
  for (int i = 0; i < outputs && i < 8; i++) {
    const char *name = SDL_GetAudioDeviceName(i, 0);
    host_log("audio output[%d]: %s", i, name ? name : "(null)");
  }
  SDL_AudioSpec want;
  SDL_AudioSpec have;
  SDL_zero(want);
  SDL_zero(have);
  want.freq = freq;
  want.format = AUDIO_S16LSB;
  want.channels = 2;
  want.samples = (Uint16)samples;
  want.callback = audio_callback;
  // Only rate and buffer size may differ from the request. SDL converts format and channels
  // itself, so the callback can always write 16-bit stereo.
  SDL_AudioDeviceID dev = SDL_OpenAudioDevice(
      nullptr, 0, &want, &have, SDL_AUDIO_ALLOW_FREQUENCY_CHANGE | SDL_AUDIO_ALLOW_SAMPLES_CHANGE);
  if (dev == 0) {
    host_log("audio device open FAILED: %s", SDL_GetError());
    printf("Failed to open audio device: %s\n", SDL_GetError());
    fflush(stdout);
    return 0;  // no sound device: the program goes on without sound
  }
  // SDL opens the device paused, so the block and the producer's rate are set from the actual
  // device rate before the unpause lets the callback run.
  audio_out_configure(have.freq);
  audio_set_deferred_callback(audio_pacing_wait);
  audio_set_output_rate(have.freq);
  g_device = dev;
  host_log("audio device opened: freq=%d (want %d) ch=%d samples=%d frames_per_block=%d", have.freq,
           freq, g_channels, have.samples, g_frames_per_block);
  SDL_PauseAudioDevice(dev, 0);
  return have.freq;
}

void audio_out_pause(bool paused) {
  if (g_device) SDL_PauseAudioDevice(g_device, paused ? 1 : 0);
}

void audio_out_close() {
  if (g_device) {
    SDL_PauseAudioDevice(g_device, 1);
    // Closing waits for a running callback to finish, and that callback takes the audio mutex, so
    // the mutex must not be held yet.
    SDL_CloseAudioDevice(g_device);
    g_device = 0;
  }
  audio_mutex_lock();
  free(g_block);
  g_block = nullptr;
  g_block_bytes = 0;
  g_block_pos = 0;
  g_primed = false;
  audio_mutex_unlock();
}
