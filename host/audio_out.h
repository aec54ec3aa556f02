// Audio output: one SDL playback device fed by audio_callback, which hands out
// blocks of one guest frame of signed 16-bit stereo made by the audio producer
// from the S-DSP output ring; the host volume; and the audio-pacing wait that
// keeps the emulation from running far ahead of playback.
#pragma once
#include <cstdint>

// Ring fill above which the callback starts playing real data.
constexpr uint32_t kAudioPrimeFrames = 2135;
// Ring fill above which the pacing wait holds the emulation back.
constexpr uint32_t kAudioPacingFrames = 4096;
constexpr uint32_t kAudioPacingTimeoutMs = 250;

// Opens the default playback device (signed 16-bit, 2 channels, `freq` Hz,
// `samples` per device buffer) and starts it. Gives the device rate, or 0 when
// audio is disabled or no device could be opened: the program then runs
// without sound.
int audio_out_open(int enable, int freq, int samples);
// Pauses and closes the device and frees the block.
void audio_out_close();
uint32_t audio_out_device();  // 0 without audio
void audio_out_pause(bool paused);

// Block set-up for a device rate (done by audio_out_open): channels 2, frames
// per block (rate x 534 + 16020) / 32040, block zeroed and used up.
void audio_out_configure(int rate);
int audio_out_frames_per_block();
bool audio_out_primed();

// SDL's callback (audio thread).
void audio_callback(void *userdata, uint8_t *stream, int len);
// Drops the rest of the current block and what the producer holds, back to
// the waiting (priming) state.
void audio_flush();
// The deferred callback of the outermost audio-lock release on the emulation
// thread.
void audio_pacing_wait();

// Volume: clamps HostConfig.volume to 0..100 and sets the mix scale.
void audio_apply_volume();
// Volume += 5 x direction, clamped; marks the configuration changed and shows
// the volume bar.
void audio_volume_step(int direction);
int audio_volume_scale();  // 0..128

// What the callback and the wait read. The default reads the machine's S-DSP
// ring, the audio producer and SDL's clock; tests put a fake ring and clock in.
struct AudioOutSource {
  bool (*machine_present)();
  uint32_t (*ring_occupancy)();      // caller holds the audio mutex
  uint32_t (*ring_read_position)();  // caller holds the audio mutex
  void (*produce)(int16_t *buffer, int frames, int channels);
  void (*underflow)(uint32_t occupancy, uint32_t frames_missing);
  uint64_t (*now_ms)();
  void (*sleep_ms)(uint32_t ms);
};
// Null restores the default; a null field uses the default's.
void audio_out_set_source(const AudioOutSource *source);
