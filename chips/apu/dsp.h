// The S-DSP: eight BRR voices with Gaussian interpolation, ADSR/GAIN
// envelopes, pitch modulation, noise, echo with an 8-tap FIR, and the output
// ring of stereo frames that the audio side drains. One dsp_cycle makes one
// 32 kHz stereo frame.
//
// Every function here runs with the audio lock held by the caller
// (chips/apu/audio_lock.h); the Dsp has no lock of its own.
#pragma once
#include <cstdint>

struct StateStream;
struct DspShadow;  // the optional shadow mixer (audio producer side)

constexpr uint32_t DSP_RING_FRAMES = 8192;
constexpr uint32_t DSP_STATE_SIZE = 33664;
// A keyed-on voice waits 5 samples with its envelope at 0, then sounds from
// the position it was keyed on at for one sample before its pitch moves it.
constexpr uint8_t DSP_KEY_ON_HOLD = 6;

struct DspVoice {
  uint16_t pitch;          // 14 bits used
  uint16_t counter;        // pitch counter: bits 12-15 position, 4-11 interpolation index
  uint8_t pmon;            // pitch-modulation flag
  int16_t buf[19];         // 3 carried over + 16 of the current block
  uint8_t srcn;
  uint16_t brr_addr;       // next byte to read
  uint8_t header_flags;    // bit 0 end, bit 1 loop
  int16_t p1, p2;          // filter history: last, second-to-last
  uint8_t noise;
  uint16_t attack_period, decay_period, sustain_period, gain_period;
  uint16_t rate_counter;
  uint8_t state;           // 0 attack, 1 decay, 2 sustain, 4 release
  uint16_t sustain_boundary;
  uint8_t gain_mode_flag;  // 1 when ADSR1 bit 7 is clear
  uint8_t gain_mode;       // 0-3
  uint8_t direct_gain_flag;// 1 when GAIN bit 7 is clear
  uint16_t direct_gain;
  uint16_t envelope;       // 0-2047
  uint8_t kon_pending;
  // Key-on delay: the samples to come in which the pitch counter stands
  // still (DSP_KEY_ON_HOLD at key-on). The envelope stays 0 and does not
  // step in all but the last, so the voice's first sound plays the key-on
  // position.
  uint8_t kon_delay;
  uint8_t koff;
  int16_t output;
  int8_t vol_l, vol_r;
  uint8_t echo;
};

// The eight voices side by side, one lane each, for the sample loop that
// steps them together (dsp_cycle on a processor with AVX2). A cache of the
// voice records, never saved.
//
// While `live`, the first block (what every sample moves) holds the
// voices' values and the records' copies of those fields, and ENVX and OUTX
// in the registers, are stale: dsp_sync_voices brings them up to date and
// ends the live spell, after which the next sample takes the records up
// again. Everything else (the sample buffers, BRR addresses, filter
// history, key-on pending, ENDX) stays in the records, which the loop reads
// and writes in place.
//
// The second block is worked out from the records' register-given fields
// when the lanes are taken up; dsp_write keeps it in step while they are
// live.
struct DspLanes {
  uint16_t counter[8];
  uint16_t envelope[8];
  uint16_t rate_counter[8];
  uint16_t state[8];
  uint16_t kon_delay[8];
  int16_t output[8];

  uint16_t pitch[8];
  // The rate period for states 0 (attack), 1 (decay) and any other (GAIN
  // mode: the GAIN period in all three).
  uint16_t period[3][8];
  int16_t env_add[8];       // the step added outside the exponential decrease
  int16_t level[8];         // the value's top three bits that end a decay
  uint16_t direct_value[8]; // a direct GAIN's value
  uint16_t is_direct[8];    // masks, 0 or $FFFF: direct GAIN,
  uint16_t is_exp_gain[8];  // GAIN's exponential decrease,
  uint16_t is_adsr[8];      // ADSR mode,
  uint16_t is_bent[8];      // GAIN's bent increase,
  uint16_t is_noise[8];     // the noise generator's value as sample
  int32_t vol_l[8], vol_r[8];
  int32_t is_echo[8];       // 0 or -1
  uint8_t pmon_mask;        // voices 1-7 with pitch modulation
  uint8_t kon_mask;         // key-on pending
  uint8_t koff_mask;
  uint8_t live;
  // How many voices the latest sample stepped or would have (not frozen),
  // in lanes or one by one, and how many make the lanes the cheaper loop:
  // what chooses the loop of the next sample.
  uint8_t busy;
  uint8_t need;
  uint8_t busy_lanes;  // the lanes' own mask of the moving voices
  // Set by a sample that moved no state and left none to move at the next
  // (from the value worked out of each envelope as it stands), with no
  // key-on hold: until an event or a register write moves them, the
  // released envelopes fall by `env_fall` (8 there, 0 elsewhere) each sample
  // and only a rate counter that runs out can change the rest, in the lanes
  // `env_counts` (all ones where the counter moves) with the periods
  // `env_period`. Cleared by any change to the envelope's fields.
  uint8_t env_steady;
  uint16_t env_counts[8];
  uint16_t env_period[8];
  uint16_t env_fall[8];
};

// One decoded BRR block of a filter other than 0, as the block's bytes and
// the two samples before it (`key`: the filter history and the header's
// shift and filter bits) give it: the same inputs always decode to the same
// sixteen samples.
struct DspBrrBlock {
  int16_t out[16];
  uint64_t data;  // the eight sample bytes
  uint64_t key;   // p1, p2 (16 bits each), the header (bits 2-7) at bit 32, bit 40 set when filled
};
static_assert(sizeof(DspBrrBlock) == 48, "DspBrrBlock layout");
constexpr uint32_t DSP_BRR_CACHE_BLOCKS = 256;

// The voice-mask mirror: room for it exists, nothing creates one.
struct DspMirror {
  uint8_t mask;
  uint8_t enabled;
};

struct Dsp {
  uint8_t *ram;              // the Apu's audio RAM (not owned)
  uint8_t output_suppressed; // frames computed but neither stored nor counted
  DspShadow *shadow;
  DspMirror *mirror;

  uint8_t regs[128];
  DspVoice voice[8];
  uint16_t dir_base;
  uint8_t key_phase;
  uint8_t mute;
  uint8_t soft_reset;
  int8_t mvol_l, mvol_r;
  int16_t noise;
  uint16_t noise_period;
  uint16_t noise_counter;
  uint8_t echo_write;
  int8_t evol_l, evol_r, efb;
  uint16_t echo_base;
  uint16_t echo_length;
  uint16_t echo_countdown;
  uint16_t echo_pos;
  uint8_t fir_index;
  int8_t fir[8];
  int16_t fir_hist[2][8];
  // Bit 8p+v set: the latest sample in key phase p found voice v frozen,
  // and nothing has changed the voice since, so the next sample in that
  // phase finds the same (its output and ENVX/OUTX are 0 already). A voice
  // that steps clears its bit of the other phase. A cache of the state
  // above, never saved: every register write, reset and load clears it.
  uint16_t quiet_phases;
  DspLanes lanes;
  // The volumes and filter taps above as the AVX2 mix takes them, kept in
  // step by every write, reset and load: [left master, right master, 128,
  // 128], [left echo, right echo, feedback, feedback], and the eight taps
  // twice over.
  alignas(16) int32_t mix_gain[4];
  int32_t echo_gain[4];
  int16_t fir_taps[16];

  int16_t ring[DSP_RING_FRAMES][2];
  uint32_t ring_write, ring_read;
  // Filtered blocks decoded lately, looked up by where they start and the
  // filter history they start from, and taken only when the bytes and the
  // history match. A cache, never saved.
  DspBrrBlock brr_cache[DSP_BRR_CACHE_BLOCKS];
};

// Copy of the ring around a state load: 32,776 bytes.
struct DspRingSnapshot {
  int16_t frames[DSP_RING_FRAMES][2];
  uint32_t write_index;
  uint32_t read_index;
};
static_assert(sizeof(DspRingSnapshot) == 32776, "DspRingSnapshot layout");

// A zeroed Dsp over `ram` (with a shadow mixer when its switch is on).
Dsp dsp_create(uint8_t *ram);
void dsp_reset(Dsp *dsp);
uint8_t dsp_read(Dsp *dsp, uint8_t reg);
void dsp_write(Dsp *dsp, uint8_t reg, uint8_t value);
void dsp_cycle(Dsp *dsp);
// The same sample with every voice stepped in full and nothing skipped or
// cached: what dsp_cycle's shortcuts are checked against.
void dsp_cycle_reference(Dsp *dsp);
// Brings the voice records, ENVX and OUTX up to date from the eight-lane
// loop's working copy (see DspLanes); the next sample takes the records up
// again, so a caller may change them in between. Anything that reads or
// changes `voice` or those registers directly calls it first.
void dsp_sync_voices(Dsp *dsp);
// The eight-lane loop, where the processor has AVX2: by default taken for
// the samples it makes cheaper than the loop voice by voice (enough voices
// moving), or always, or never (for the comparisons of each loop).
enum class DspVoiceLoop : uint8_t { ByCost, Wide, Narrow };
void dsp_set_voice_loop(DspVoiceLoop loop);
// True when the eight-lane loop can run at all (AVX2, not switched off).
bool dsp_wide_voices();
// The samples the eight-lane loop has made since start.
extern uint64_t dsp_wide_samples;
// The echo filters run with both channels in one AVX2 register (by the
// eight-lane loop, or by the loop voice by voice where the lanes may run).
extern uint64_t dsp_wide_echo_filters;
// The eight-lane samples whose mixes could clamp nowhere (taken as plain
// totals).
extern uint64_t dsp_wide_plain_mixes;
// The filtered BRR blocks whose samples left 15 bits (decoded a second time
// with the clamp and the wrap).
extern uint64_t dsp_brr_spilled_blocks;
// The eight-lane samples made by the pass for steady envelopes, which moves
// only the counters, the released envelopes and the outputs (taken before
// the full pass).
extern uint64_t dsp_wide_steady_passes;
// The samples whose master volume, echo and output frame were worked out
// in one AVX2 register (by either voice loop).
extern uint64_t dsp_wide_tails;
// The filtered BRR blocks taken from the cache of decoded blocks.
extern uint64_t dsp_brr_cached_blocks;
// The cache of decoded blocks on (the default) or off, for the comparisons.
void dsp_set_brr_cache(bool on);
// The eight-lane samples whose envelopes were steady (see DspLanes) and
// left as they stood.
extern uint64_t dsp_wide_steady_envelopes;
uint32_t dsp_ring_occupancy(const Dsp *dsp);
void dsp_ring_peek(const Dsp *dsp, uint32_t n, int16_t *left, int16_t *right);
void dsp_ring_consume(Dsp *dsp, uint32_t n);
uint32_t dsp_ring_write_index(const Dsp *dsp);
void dsp_ring_set_write_index(Dsp *dsp, uint32_t index);
void dsp_ring_save(const Dsp *dsp, DspRingSnapshot *snap);
void dsp_ring_restore(Dsp *dsp, const DspRingSnapshot *snap);
void dsp_serialize(Dsp *dsp, StateStream *s);
void dsp_mirror_mix(Dsp *dsp, int16_t *left, int16_t *right);

// The published S-DSP tables.
extern const uint16_t dsp_rate_table[32];
extern const int16_t dsp_gauss_table[512];

// Provided by the audio producer / journal and the shadow mixer.
void apu_journal_port_applied(uint8_t port, uint8_t value);
void apu_journal_spc_read(uint8_t port, uint8_t value);
void apu_journal_spc_write(uint8_t port, uint8_t value);
void apu_journal_dsp_write(uint8_t reg, uint8_t value);
void audio_stats_sample(int16_t left, int16_t right, bool dropped, uint32_t occupancy);
void audio_journal_consume(uint32_t taken, uint32_t left);
DspShadow *dsp_shadow_create();
void dsp_shadow_process(DspShadow *shadow, Dsp *dsp, int16_t left, int16_t right,
                        int16_t *out_left, int16_t *out_right);
