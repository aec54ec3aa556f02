// S-DSP known answers: BRR decoding, envelopes, key-on timing and ENDX,
// noise, echo and FIR, Gaussian mix, the output ring and the save block.
#include <cstddef>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "chips/apu/dsp.h"
#include "base/state_stream.h"
#include "support/test_support.h"

namespace {

struct H {
  std::vector<uint8_t> ram = std::vector<uint8_t>(65536);
  std::unique_ptr<Dsp> d;
  bool reference = false;  // frames through dsp_cycle_reference
  H() {
    d.reset(new Dsp(dsp_create(ram.data())));
    dsp_reset(d.get());
  }
  void w(uint8_t r, uint8_t v) { dsp_write(d.get(), r, v); }
  void frame(int n = 1) {
    for (int k = 0; k < n; k++) {
      if (reference) dsp_cycle_reference(d.get());
      else dsp_cycle(d.get());
    }
  }
  // The voice records and registers as they stand (see dsp_sync_voices).
  DspVoice &v(int i) {
    dsp_sync_voices(d.get());
    return d->voice[i];
  }
  uint8_t *regs() {
    dsp_sync_voices(d.get());
    return d->regs;
  }
  // The last frame stored in the ring.
  void last(int16_t *l, int16_t *r) { dsp_ring_peek(d.get(), dsp_ring_occupancy(d.get()) - 1, l, r); }
  // One BRR block of 16 equal nibbles (or a list) at addr.
  void brr(uint16_t addr, uint8_t header, const std::vector<int> &nibs) {
    ram[addr] = header;
    for (int k = 0; k < 8; k++) {
      int hi = nibs[(2 * k) % nibs.size()] & 15, lo = nibs[(2 * k + 1) % nibs.size()] & 15;
      ram[addr + 1 + k] = (uint8_t)((hi << 4) | lo);
    }
  }
  // Directory at $0100, sample 0 from `start` looping to `loop`.
  void dir(uint16_t start, uint16_t loop) {
    w(0x5D, 0x01);
    ram[0x100] = (uint8_t)start;
    ram[0x101] = (uint8_t)(start >> 8);
    ram[0x102] = (uint8_t)loop;
    ram[0x103] = (uint8_t)(loop >> 8);
  }
  // Runs frames until the lowest voice's pending key-on has been taken
  // (the key-on's own sample).
  void keyon(uint8_t mask) {
    w(0x4C, mask);
    for (int k = 0; k < 4 && d->voice[__builtin_ctz(mask)].kon_pending; k++) frame();
  }
  // keyon, then the five samples of the key-on delay: the next frame is the
  // first whose envelope steps.
  void keyon_held(uint8_t mask) {
    keyon(mask);
    frame(5);
  }
};

// The voice loop that takes one voice at a time (the quiet-phase cache is
// its own) for the length of a scope, where the eight-lane loop would stand
// in for it.
struct NarrowVoices {
  NarrowVoices() { dsp_set_voice_loop(DspVoiceLoop::Narrow); }
  ~NarrowVoices() { dsp_set_voice_loop(DspVoiceLoop::ByCost); }
};

TEST(Dsp, ResetRegistersAndKeyOnPhase) {
  H h;
  EXPECT_EQ(dsp_read(h.d.get(), 0x6C), 0xE0);  // FLG: soft reset, mute, echo off
  EXPECT_EQ(dsp_read(h.d.get(), 0x7C), 0xFF);
  h.w(0x7C, 0x12);
  EXPECT_EQ(dsp_read(h.d.get(), 0x7C), 0x00);  // any ENDX write clears it
  h.w(0x4C, 0x01);
  EXPECT_EQ(dsp_read(h.d.get(), 0x4C), 0x00);  // KON reads 0
  EXPECT_EQ(dsp_read(h.d.get(), 0xCC), 0x00);  // register number taken mod $80
  // Key-on is acted on at the second frame at the earliest.
  h.regs()[0x7C] = 0xFF;
  h.frame();
  EXPECT_EQ(h.v(0).kon_pending, 1);
  h.frame();
  EXPECT_EQ(h.v(0).kon_pending, 0);
  EXPECT_EQ(dsp_read(h.d.get(), 0x7C), 0xFE);  // key-on cleared voice 0's end flag
}

TEST(Dsp, SilentUntilSoftResetAndMuteCleared) {
  H h;
  h.dir(0x200, 0x200);
  h.brr(0x200, 0xC3, {7});
  h.w(0x00, 0x7F);
  h.w(0x0C, 0x7F);
  h.w(0x1C, 0x7F);
  h.w(0x03, 0x10);
  h.w(0x05, 0x00);  // GAIN mode
  h.w(0x07, 0x7F);  // direct GAIN
  h.keyon(1);
  h.frame(40);
  int16_t l, r;
  h.last(&l, &r);
  EXPECT_EQ(l, 0);
  EXPECT_EQ(h.v(0).state, 4);  // soft reset holds the voice released
  h.w(0x6C, 0x40);             // soft reset off, still muted
  h.keyon(1);
  h.frame(40);
  h.last(&l, &r);
  EXPECT_EQ(l, 0);
  EXPECT_NE(h.v(0).output, 0);
  h.w(0x6C, 0x20);
  h.frame();
  h.last(&l, &r);
  EXPECT_NE(l, 0);
}

struct BrrCase {
  uint8_t header;
  std::vector<int> nibs;
  std::vector<int> want;  // first decoded samples
};

TEST(Dsp, BrrFiltersAndShifts) {
  const BrrCase cases[] = {
      {0xC0, {1, -1, 7, -8}, {2048, -2048, 14336, -16384}},    // filter 0, shift 12
      {0x00, {1, -1, 7, -8}, {0, -1, 3, -4}},                  // shift 0
      {0x80, {1, -1, 7, -8}, {128, -128, 896, -1024}},         // shift 8
      {0xD0, {7, -1, 0, -8}, {0, -2048, 0, -2048}},            // shift 13
      {0xE0, {7, -1, 0, -8}, {0, -2048, 0, -2048}},            // shift 14
      {0xF0, {1, -1, 0, -8}, {0, -2048, 0, -2048}},            // shift 15
      {0xC4, {1}, {2048, 3968, 5768}},                         // filter 1
      {0xC8, {1}, {2048, 5952, 11474}},                        // filter 2
      {0xCC, {1}, {2048, 5728, 10676}},                        // filter 3
      {0xC4, {7}, {14336, -4992, 9656}},  // 27776 wraps to 15 bits
  };
  for (const BrrCase &c : cases) {
    H h;
    h.w(0x6C, 0x20);
    h.dir(0x200, 0x200);
    h.brr(0x200, c.header, c.nibs);
    h.w(0x03, 0x3F);  // fastest pitch
    h.keyon(1);
    for (int k = 0; k < 8 && h.v(0).brr_addr == 0x200; k++) h.frame();
    ASSERT_EQ(h.v(0).brr_addr, 0x209);
    for (size_t k = 0; k < c.want.size(); k++)
      EXPECT_EQ(h.v(0).buf[3 + k], c.want[k]) << "header " << std::hex << (int)c.header << " sample " << k;
  }
  // Clamped before the wrap: filter 2 over a history of (16383, -16384)
  // gives 60926, clamped to 32767, wrapped to -1 (not -4610).
  H h;
  h.w(0x6C, 0x20);
  h.dir(0x200, 0x200);
  h.brr(0x200, 0xC8, {7});
  h.w(0x03, 0x3F);
  h.v(0).p1 = 16383;  // a key-on keeps the filter history
  h.v(0).p2 = -16384;
  h.keyon(1);
  EXPECT_EQ(h.v(0).brr_addr, 0x209);
  EXPECT_EQ(h.v(0).buf[3], -1);
}

TEST(Dsp, BrrEveryShift) {
  // Nibbles 1 and -1 (filter 0) for shifts 0 to 15.
  const int one[16] = {0, 1, 2, 4, 8, 16, 32, 64, 128, 256, 512, 1024, 2048, 0, 0, 0};
  const int minus[16] = {-1, -1, -2, -4, -8, -16, -32, -64, -128, -256, -512, -1024, -2048,
                         -2048, -2048, -2048};
  for (int shift = 0; shift < 16; shift++) {
    H h;
    h.w(0x6C, 0x20);
    h.dir(0x200, 0x200);
    h.brr(0x200, (uint8_t)(shift << 4), {1, -1});
    h.w(0x03, 0x3F);
    h.keyon(1);
    for (int k = 0; k < 8 && h.v(0).brr_addr == 0x200; k++) h.frame();
    EXPECT_EQ(h.v(0).buf[3], one[shift]) << "shift " << shift;
    EXPECT_EQ(h.v(0).buf[4], minus[shift]) << "shift " << shift;
  }
}

TEST(Dsp, EndBlocksStopOrLoopAndSetEndx) {
  for (uint8_t flags : {1, 3}) {
    H h;
    h.w(0x6C, 0x20);
    h.dir(0x200, 0x209);
    h.brr(0x200, (uint8_t)(0xC0 | flags), {1});
    h.brr(0x209, 0xC0, {2});
    h.w(0x03, 0x3F);
    h.w(0x05, 0x00);
    h.w(0x07, 0x7F);  // direct GAIN 2032
    h.keyon(1);
    h.w(0x7C, 0);
    ASSERT_EQ(h.v(0).brr_addr, 0x209);  // first block decoded at key-on
    ASSERT_EQ(h.v(0).header_flags, flags);
    EXPECT_EQ(h.regs()[0x7C] & 1, 0);
    for (int k = 0; k < 16 && h.v(0).brr_addr == 0x209; k++) h.frame();  // the next decode
    EXPECT_EQ(h.regs()[0x7C] & 1, 1) << "flags " << (int)flags;
    if (flags == 1) {
      EXPECT_EQ(h.v(0).state, 4);
      EXPECT_EQ(h.v(0).envelope, 0);
    } else {
      EXPECT_EQ(h.v(0).brr_addr, 0x212);  // decoded the loop block
      EXPECT_EQ(h.v(0).buf[3], 4096);
      EXPECT_EQ(h.v(0).envelope, 2032);
    }
  }
}

TEST(Dsp, AdsrEnvelope) {
  H h;
  h.w(0x6C, 0x20);
  h.dir(0x200, 0x200);
  h.brr(0x200, 0xC3, {1});
  h.w(0x05, 0xFF);  // ADSR, attack $F, decay 7
  h.w(0x06, 0xDF);  // sustain level 6, sustain rate $1F
  h.keyon_held(1);
  EXPECT_EQ(h.v(0).envelope, 0);
  h.frame();
  EXPECT_EQ(h.v(0).envelope, 1024);  // attack $F: +1024 per step
  EXPECT_EQ(h.v(0).state, 0);
  h.frame();
  EXPECT_EQ(h.v(0).envelope, 2047);  // clamped; decay from here
  EXPECT_EQ(h.v(0).state, 1);
  int guard = 0;
  while (h.v(0).state == 1 && guard++ < 200) h.frame();
  ASSERT_EQ(h.v(0).state, 2);
  // At the first value of level 6 (below 1792), stored or not (decay 7
  // stores every second value).
  EXPECT_LT(h.v(0).envelope, 1792 + 8);
  for (int k = 0; k < 5; k++) {  // sustain rate $1F: one exponential step per sample
    int e = h.v(0).envelope;
    h.frame();
    EXPECT_EQ(h.v(0).envelope, e - ((e - 1) >> 8) - 1);
  }
  // Key-off: release, -8 per sample down to 0.
  h.w(0x5C, 0x01);
  h.frame(2);
  ASSERT_EQ(h.v(0).state, 4);
  int e = h.v(0).envelope;
  h.frame();
  EXPECT_EQ(h.v(0).envelope, e - 8);
  h.frame(300);
  EXPECT_EQ(h.v(0).envelope, 0);
  EXPECT_EQ(h.regs()[0x08], 0);  // ENVX
}

TEST(Dsp, AttackRateStepsOncePerPeriod) {
  H h;
  h.w(0x6C, 0x20);
  h.dir(0x200, 0x200);
  h.brr(0x200, 0xC3, {1});
  h.w(0x05, 0x8E);  // attack $E: period 3, +32
  h.keyon_held(1);
  int prev = h.v(0).envelope, steps = 0;
  for (int k = 0; k < 21; k++) {
    h.frame();
    int diff = h.v(0).envelope - prev;
    EXPECT_TRUE(diff == 0 || diff == 32);
    steps += diff == 32;
    prev = h.v(0).envelope;
  }
  EXPECT_EQ(steps, 7);
}

TEST(Dsp, GainModes) {
  H h;
  h.w(0x6C, 0x20);
  h.dir(0x200, 0x200);
  h.brr(0x200, 0xC3, {1});
  h.w(0x05, 0x00);  // GAIN mode
  h.keyon_held(1);
  h.w(0x07, 0x7F);  // direct: 127 x 16
  h.frame();
  EXPECT_EQ(h.v(0).envelope, 2032);
  h.w(0x07, 0x9F);  // linear decrease, rate $1F
  h.frame();
  EXPECT_EQ(h.v(0).envelope, 2000);
  h.frame();
  EXPECT_EQ(h.v(0).envelope, 1968);
  h.w(0x07, 0xBF);  // exponential decrease
  h.frame();
  EXPECT_EQ(h.v(0).envelope, 1968 - 7 - 1);
  h.frame();
  EXPECT_EQ(h.v(0).envelope, 1960 - 7 - 1);
  h.w(0x07, 0x00);  // direct 0
  h.frame();
  EXPECT_EQ(h.v(0).envelope, 0);
  h.w(0x07, 0xDF);  // linear increase
  h.frame();
  EXPECT_EQ(h.v(0).envelope, 32);
  h.frame(70);
  EXPECT_EQ(h.v(0).envelope, 2047);
  h.w(0x07, 0x5E);  // direct 94 x 16 = 1504
  h.frame();
  EXPECT_EQ(h.v(0).envelope, 1504);
  h.w(0x07, 0xFF);  // bent increase: +32 below 1536, then +8
  const int want[] = {1536, 1544, 1552};
  for (int e : want) {
    h.frame();
    EXPECT_EQ(h.v(0).envelope, e);
  }
  h.w(0x07, 0x80);  // GAIN rate 0: never steps
  h.frame(10);
  EXPECT_EQ(h.v(0).envelope, 1552);
  // Exponential decrease leaves 0 at 0.
  h.w(0x07, 0x00);
  h.frame();
  h.w(0x07, 0xBF);
  h.frame(3);
  EXPECT_EQ(h.v(0).envelope, 0);
}

// A block of distinct samples for the key-on tests: 2048, 4096, ... 14336,
// then -2048 ... (nibbles 1-7, -1 to -8, shift 12, filter 0, no end).
void distinct_block(H &h) {
  h.dir(0x200, 0x200);
  h.brr(0x200, 0xC0, {1, 2, 3, 4, 5, 6, 7, -1, -2, -3, -4, -5, -6, -7, -8, 1});
  h.brr(0x209, 0xC3, {1});
}

// Unmuted, echo writes off, on the given path, with distinct_block as every
// voice's source 0.
void voice_0_ready(H &h, bool reference) {
  h.reference = reference;
  h.w(0x6C, 0x20);
  distinct_block(h);
}

// The interpolated sample of a window of four block samples at index 0:
// the published table's weights there are 370, 1305, 374 and 0.
int window_at_index_0(int s0, int s1, int s2) { return (((s0 * 370) >> 10) + ((s1 * 1305) >> 10) + ((s2 * 374) >> 10)) >> 1; }

struct KeyOnCase {
  const char *name;
  uint8_t pitch_hi;  // PITCH(H); PITCH(L) is 0
  uint8_t adsr1, gain;
  int env6, state6;  // the first sample after the delay
  int env7, state7;  // the one after it
};

// A key-on decodes the source's first block at once and puts the
// interpolation window on its first four samples (index 0); then the voice
// is held for five samples (envelope 0, no step, the counter still). The
// sixth sample after the key-on is the first whose envelope steps and the
// first that sounds, from the key-on position; the pitch moves the voice
// from the seventh. A voice without pitch plays one steady value. Both
// sample paths.
TEST(Dsp, KeyOnHoldsFiveSamplesThenSoundsFromTheBlocksFirstSamples) {
  const KeyOnCase cases[] = {
      {"direct gain, pitch 0", 0x00, 0x00, 0x7F, 2032, 0, 2032, 0},
      {"direct gain, pitch $1000", 0x10, 0x00, 0x7F, 2032, 0, 2032, 0},
      {"attack $F, pitch $1000: one sample to 1024, the next to the top and decay", 0x10, 0x8F, 0x00, 1024, 0,
       2047, 1},
      {"attack $F, pitch 0", 0x00, 0x8F, 0x00, 1024, 0, 2047, 1},
  };
  const int w0 = window_at_index_0(2048, 4096, 6144);   // samples 0-3
  const int w1 = window_at_index_0(4096, 6144, 8192);   // samples 1-4
  ASSERT_EQ(w0, 4102);
  for (const KeyOnCase &c : cases) {
    for (bool reference : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (reference ? ", plain path" : ", fast path"));
      H h;
      voice_0_ready(h, reference);
      h.w(0x00, 0x7F);
      h.w(0x0C, 0x7F);
      h.w(0x03, c.pitch_hi);
      h.w(0x05, c.adsr1);
      h.w(0x07, c.gain);
      h.v(0).counter = 0x9ABC;  // left by an earlier note
      h.keyon(1);
      // The key-on's sample.
      EXPECT_EQ(h.v(0).brr_addr, 0x209) << "the first block decoded at key-on";
      EXPECT_EQ(h.v(0).buf[3], 2048);
      EXPECT_EQ(h.v(0).buf[6], 8192);
      EXPECT_EQ(h.v(0).counter, 0x3000);
      EXPECT_EQ(h.v(0).envelope, 0);
      EXPECT_EQ(h.v(0).output, 0);
      for (int k = 1; k <= 5; k++) {
        h.frame();
        EXPECT_EQ(h.v(0).envelope, 0) << "sample " << k;
        EXPECT_EQ(h.v(0).state, 0) << "sample " << k;
        EXPECT_EQ(h.v(0).output, 0) << "sample " << k;
        EXPECT_EQ(h.regs()[0x08], 0) << "sample " << k;
        EXPECT_EQ(h.v(0).counter, 0x3000) << "sample " << k;
      }
      int16_t l, r;
      h.last(&l, &r);
      EXPECT_EQ(l, 0);
      h.frame();
      EXPECT_EQ(h.v(0).envelope, c.env6);
      EXPECT_EQ(h.v(0).state, c.state6);
      EXPECT_EQ(h.regs()[0x08], c.env6 >> 4);
      EXPECT_EQ(h.v(0).counter, 0x3000) << "the first sound is at the key-on position";
      EXPECT_EQ(h.v(0).output, (w0 * c.env6) >> 11);
      h.last(&l, &r);
      EXPECT_NE(l, 0);
      h.frame();
      EXPECT_EQ(h.v(0).envelope, c.env7);
      EXPECT_EQ(h.v(0).state, c.state7);
      EXPECT_EQ(h.v(0).counter, 0x3000 + (c.pitch_hi << 8));
      EXPECT_EQ(h.v(0).output, ((c.pitch_hi ? w1 : w0) * c.env7) >> 11);
      if (c.pitch_hi == 0) {
        h.frame(3000);  // still the same value, several blocks' time later
        EXPECT_EQ(h.v(0).counter, 0x3000);
        EXPECT_EQ(h.v(0).brr_addr, 0x209);
        EXPECT_EQ(h.v(0).output, (w0 * h.v(0).envelope) >> 11);
      }
    }
  }
}

// A key-on that comes while the voice is held by an earlier one starts the
// hold again; a key-off during the hold releases the voice, which stays
// silent; a soft reset during it likewise.
TEST(Dsp, KeyOnDelayAgainstKeyOnKeyOffAndSoftReset) {
  for (bool reference : {false, true}) {
    SCOPED_TRACE(reference ? "plain path" : "fast path");
    H h;
    voice_0_ready(h, reference);
    h.w(0x03, 0x10);
    h.w(0x07, 0x7F);
    h.keyon(1);
    h.frame(3);
    h.keyon(1);  // two samples later at most
    EXPECT_EQ(h.v(0).kon_delay, DSP_KEY_ON_HOLD);
    h.frame(5);
    EXPECT_EQ(h.v(0).envelope, 0);
    h.frame();
    EXPECT_EQ(h.v(0).envelope, 2032);
    h.keyon(1);
    h.w(0x5C, 0x01);  // key-off during the hold
    h.frame(12);
    EXPECT_EQ(h.v(0).state, 4);
    EXPECT_EQ(h.v(0).envelope, 0);
    h.w(0x5C, 0x00);
    h.keyon(1);
    h.frame(2);
    h.w(0x6C, 0xA0);  // soft reset during the hold
    h.frame(12);
    EXPECT_EQ(h.v(0).state, 4);
    EXPECT_EQ(h.v(0).envelope, 0);
    EXPECT_EQ(h.v(0).kon_delay, 0);
  }
}

struct EnvelopeCase {
  const char *name;
  uint8_t adsr1, adsr2, gain;
  int state, env;            // before the sample (0 attack, 1 decay, 2 sustain)
  int want_env, want_state;  // after it
};

// One sample of the envelope from set values at the edges of its range and
// of the sustain levels: the value is worked out every sample, the rate
// counter (here fresh: a rate of 0 never lets it through, $1F always, the
// slowest attack and decay 7 not on this sample) decides only whether it is
// stored, clipped to 0..2047. A value outside 0..2047 takes an attack to
// decay in GAIN mode as in ADSR mode; a decay goes to sustain when the
// value's top three bits equal the sustain level, GAIN's top three bits in
// GAIN mode and ADSR2's otherwise. Both sample paths.
TEST(Dsp, EnvelopeValueEverySampleMovesTheState) {
  enum { A = 0, D = 1, S = 2 };
  const EnvelopeCase cases[] = {
      // Linear decrease.
      {"linear decrease, rate 0, from 32: value 0 stays in range", 0x00, 0x00, 0x80, A, 32, 32, A},
      {"linear decrease, rate 0, from 16: below 0, decay", 0x00, 0x00, 0x80, A, 16, 16, D},
      {"linear decrease, rate 0, from 0: decay", 0x00, 0x00, 0x80, A, 0, 0, D},
      {"linear decrease every sample from 32", 0x00, 0x00, 0x9F, A, 32, 0, A},
      {"linear decrease every sample from 16: clipped to 0, decay", 0x00, 0x00, 0x9F, A, 16, 0, D},
      {"linear decrease below 0 in decay: level -1, no sustain", 0x00, 0x00, 0x9F, D, 16, 0, D},
      // Exponential decrease.
      {"exponential decrease every sample from 2047: attack", 0x00, 0x00, 0xBF, A, 2047, 2039, A},
      {"exponential decrease, rate 0, in decay: 1530 is GAIN $A0's level 5", 0x00, 0x00, 0xA0, D, 1536, 1536, S},
      {"exponential decrease in decay: 1275 is level 4, not 5", 0x00, 0x00, 0xBF, D, 1280, 1275, D},
      {"exponential decrease in decay: 1284 is level 5", 0x00, 0x00, 0xBF, D, 1290, 1284, S},
      {"GAIN's level in GAIN mode, not ADSR2's (6)", 0x00, 0xC0, 0xBF, D, 1700, 1693, D},
      // Linear increase.
      {"linear increase, rate 0, from 2016: 2048, decay", 0x00, 0x00, 0xC0, A, 2016, 2016, D},
      {"linear increase, rate 0, from 2015: 2047 stays in range", 0x00, 0x00, 0xC0, A, 2015, 2015, A},
      {"linear increase every sample from 2016: clipped, decay", 0x00, 0x00, 0xDF, A, 2016, 2047, D},
      {"linear increase every sample from 2015", 0x00, 0x00, 0xDF, A, 2015, 2047, A},
      {"linear increase in decay: GAIN $DF's level 6, ADSR2's 5", 0x00, 0xA0, 0xDF, D, 1700, 1732, S},
      // Bent increase.
      {"bent increase ending at 2039 stays in attack", 0x00, 0x00, 0xFF, A, 2031, 2039, A},
      {"bent increase to 2047 stays in attack", 0x00, 0x00, 0xFF, A, 2039, 2047, A},
      {"bent increase, rate 0, from 2040: 2048, decay", 0x00, 0x00, 0xE0, A, 2040, 2040, D},
      {"bent increase below 1536: +32", 0x00, 0x00, 0xFF, A, 1535, 1567, A},
      {"bent increase from 1536: +8", 0x00, 0x00, 0xFF, A, 1536, 1544, A},
      {"bent increase in decay: 1798 is level 7", 0x00, 0x00, 0xFF, D, 1790, 1798, S},
      // Direct GAIN: stored every sample.
      {"direct 2016 stays in attack", 0x00, 0x00, 0x7E, A, 0, 2016, A},
      {"direct $05 in decay: 80 is level 0, GAIN's", 0x00, 0x00, 0x05, D, 500, 80, S},
      {"direct $10 in decay: 256 is level 1, GAIN's 0", 0x00, 0x00, 0x10, D, 500, 256, D},
      {"direct 0 in decay: sustain", 0x00, 0x00, 0x00, D, 0, 0, S},
      // ADSR.
      {"attack $0 from 2016: 2048, decay before the counter stores it", 0x80, 0x00, 0x00, A, 2016, 2016, D},
      {"attack $0 from 2015: 2047 stays in range", 0x80, 0x00, 0x00, A, 2015, 2015, A},
      {"attack $F from 1024: clipped, decay", 0x8F, 0x00, 0x00, A, 1024, 2047, D},
      {"attack $F from 1023: 2047, attack", 0x8F, 0x00, 0x00, A, 1023, 2047, A},
      {"decay 7 to ADSR2's level 6 at 1785, not stored", 0xFF, 0xC0, 0x00, D, 1793, 1793, S},
      {"decay 7: 1792 is level 7, not 6", 0xFF, 0xC0, 0x00, D, 1800, 1800, D},
      {"decay at level 7 from the top", 0xF0, 0xE0, 0x00, D, 2047, 2047, S},
      {"decay below the level never reaches it", 0xFF, 0xE0, 0x00, D, 1000, 1000, D},
      {"ADSR's level in ADSR mode, not GAIN's (7)", 0xFF, 0xC0, 0xFF, D, 2047, 2047, D},
      {"sustain stays sustain", 0xFF, 0x1F, 0x00, S, 1000, 996, S},
  };
  for (const EnvelopeCase &c : cases) {
    for (bool reference : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (reference ? ", plain path" : ", fast path"));
      H h;
      voice_0_ready(h, reference);
      h.w(0x03, 0x04);
      h.w(0x05, 0x00);
      h.w(0x07, 0x7F);
      h.keyon_held(1);
      h.frame(3);
      ASSERT_EQ(h.v(0).envelope, 2032);
      h.w(0x05, c.adsr1);
      h.w(0x06, c.adsr2);
      h.w(0x07, c.gain);
      h.v(0).state = (uint8_t)c.state;
      h.v(0).envelope = (uint16_t)c.env;
      h.v(0).rate_counter = 0;
      h.frame();
      EXPECT_EQ(h.v(0).envelope, c.want_env);
      EXPECT_EQ(h.v(0).state, c.want_state);
      EXPECT_EQ(h.regs()[0x08], c.want_env >> 4);
    }
  }
}

// Sequences of GAIN writes through the registers alone. From direct 2032 an
// exponential decrease every sample keeps the attack, and a bent increase
// after it stays in attack until its value passes 2047. A direct 32 written
// before a key-on has not been stored when a linear decrease at rate 0 comes
// during the hold: the first sample after it works out -32, and the voice
// decays. Direct 2016, then a linear increase at rate 0: decay.
TEST(Dsp, GainSequencesLeaveTheAttackWhenTheValueLeavesTheRange) {
  for (bool reference : {false, true}) {
    SCOPED_TRACE(reference ? "plain path" : "fast path");
    {
      H h;
      voice_0_ready(h, reference);
      h.w(0x03, 0x10);
      h.w(0x07, 0x7F);
      h.keyon_held(1);
      h.frame();
      ASSERT_EQ(h.v(0).envelope, 2032);
      h.w(0x07, 0xBF);
      for (int k = 0; k < 40; k++) {
        h.frame();
        ASSERT_EQ(h.v(0).state, 0) << "exponential sample " << k;
      }
      int e = h.v(0).envelope;
      ASSERT_GE(e, 1536);
      h.w(0x07, 0xFF);
      int steps = 0;
      while (e + 8 <= 2047) {
        h.frame();
        e += 8;
        steps++;
        ASSERT_EQ(h.v(0).envelope, e);
        ASSERT_EQ(h.v(0).state, 0) << "bent increase to " << e;
      }
      EXPECT_GT(steps, 20);
      h.frame();
      EXPECT_EQ(h.v(0).envelope, 2047);
      EXPECT_EQ(h.v(0).state, 1) << "the value " << e + 8 << " passed 2047";
    }
    {
      H h;
      voice_0_ready(h, reference);
      h.w(0x07, 0x02);  // direct 32
      h.keyon(1);
      h.w(0x07, 0x80);  // linear decrease, rate 0
      h.frame(5);
      EXPECT_EQ(h.v(0).state, 0);
      h.frame();
      EXPECT_EQ(h.v(0).state, 1);
      EXPECT_EQ(h.v(0).envelope, 0);
    }
    {
      H h;
      voice_0_ready(h, reference);
      h.w(0x07, 0x7E);  // direct 2016
      h.keyon_held(1);
      h.frame();
      ASSERT_EQ(h.v(0).envelope, 2016);
      EXPECT_EQ(h.v(0).state, 0);
      h.w(0x07, 0xC0);  // linear increase, rate 0
      h.frame();
      EXPECT_EQ(h.v(0).state, 1);
      EXPECT_EQ(h.v(0).envelope, 2016);
    }
  }
}

// A silent voice without pitch at a GAIN rate of 0 is not frozen while its
// value still moves its state: a linear decrease from 0 takes its attack to
// decay after the key-on delay, and a direct 0 then takes the decay to
// sustain; from there nothing moves it and the quiet-phase cache may skip it.
TEST(Dsp, SilentVoiceWithoutPitchStillChangesStateAtRateZero) {
  NarrowVoices narrow;
  H h;
  voice_0_ready(h, false);
  h.w(0x07, 0x80);  // linear decrease, rate 0; no pitch
  h.keyon_held(1);
  EXPECT_EQ(h.v(0).state, 0);
  h.frame();
  EXPECT_EQ(h.v(0).state, 1);
  EXPECT_EQ(h.v(0).envelope, 0);
  h.frame(4);
  EXPECT_EQ(h.d->quiet_phases & 0x0101, 0x0101) << "frozen in decay in both key phases";
  h.w(0x07, 0x00);  // direct 0: its level 0 meets the value 0
  h.frame();
  EXPECT_EQ(h.v(0).state, 2);
  h.w(0x07, 0xC0);  // linear increase, rate 0: 32 is level 0, in range
  h.frame(4);
  EXPECT_EQ(h.v(0).state, 2);
  EXPECT_EQ(h.v(0).envelope, 0);
  EXPECT_EQ(h.d->quiet_phases & 0x0101, 0x0101);
}

TEST(Dsp, NoiseSequence) {
  H h;
  h.w(0x6C, 0x3F);  // noise every sample (soft reset and mute off)
  h.w(0x6C, 0x1F);
  const int want[] = {0x2000, 0x1000, 0x0800, 0x0400, 0x0200, 0x0100, 0x0080, 0x0040,
                      0x0020, 0x0010, 0x0008, 0x0004, 0x0002, 0x4001, 0x6000, 0x3000};
  EXPECT_EQ(h.d->noise, -16384);
  for (int v : want) {
    h.frame();
    int s = v >= 0x4000 ? v - 0x8000 : v;  // 15-bit value, sign-extended
    EXPECT_EQ(h.d->noise, s);
  }
  // Rate $1D (period 3): one step every third sample.
  int16_t n = h.d->noise;
  h.w(0x6C, 0x1D);
  h.frame(2);
  EXPECT_EQ(h.d->noise, n);
  h.frame();
  EXPECT_NE(h.d->noise, n);
}

TEST(Dsp, GaussianMixClampAndPitchModulation) {
  H h;
  h.w(0x6C, 0x20);
  h.dir(0x200, 0x200);
  h.brr(0x200, 0xC3, {7});  // looping block of 14336
  for (int v = 0; v < 2; v++) {
    uint8_t b = (uint8_t)(v << 4);
    h.w(b | 0, 0x7F);
    h.w(b | 3, 0x10);  // pitch $1000: one sample per frame, index 0
    h.w(b | 5, 0x00);
    h.w(b | 7, 0x7F);  // direct GAIN 2032
  }
  h.w(0x0C, 0x7F);
  h.keyon(3);
  h.frame(40);
  // 14336 through the table at index 0: (5180 + 18270 + 5236 + 0) >> 1.
  EXPECT_EQ(h.v(0).output, (14343 * 2032) >> 11);
  EXPECT_EQ(h.regs()[0x09], (uint8_t)(h.v(0).output >> 7));  // OUTX
  EXPECT_EQ(h.regs()[0x08], 2032 >> 4);                       // ENVX
  int16_t l, r;
  h.last(&l, &r);
  EXPECT_EQ(l, (32767 * 127) >> 7);  // two voices of 28,239 clamp at 32,767
  EXPECT_EQ(r, 0);
  // Voice 1 modulated by voice 0's output.
  h.w(0x2D, 0x02);
  uint16_t c = h.v(1).counter;
  h.frame();
  int want = (0x1000 * ((h.v(0).output >> 4) + 1024)) >> 10;
  EXPECT_EQ((uint16_t)(h.v(1).counter - c), want);
}

// After reset the cleared ADSR1 selects GAIN: a voice whose program writes
// only a direct GAIN plays at that level, also after a key-off released by
// KOF = 0 and while pitch-modulated by a voice that is not playing.
TEST(Dsp, DirectGainAfterResetWithoutAdsrWrite) {
  H h;
  EXPECT_EQ(h.v(1).gain_mode_flag, 1);
  EXPECT_EQ(h.v(1).direct_gain_flag, 1);
  EXPECT_EQ(h.v(1).attack_period, dsp_rate_table[1]);
  EXPECT_EQ(h.v(1).sustain_boundary, 256);
  h.w(0x6C, 0x20);
  h.dir(0x200, 0x200);
  h.brr(0x200, 0xC3, {7});
  h.w(0x14, 0x00);
  h.w(0x10, 0x7F);
  h.w(0x13, 0x10);   // pitch $1000
  h.w(0x17, 0x7F);   // direct GAIN 2032; ADSR1 never written
  h.w(0x2D, 0x02);   // modulated by voice 0, which never plays
  h.w(0x0C, 0x7F);
  h.w(0x5C, 0x02);
  h.frame(2);
  h.w(0x5C, 0x00);
  h.keyon(2);
  EXPECT_EQ(h.v(1).state, 0);  // attack, not released
  h.frame(40);
  EXPECT_EQ(h.v(1).envelope, 2032);
  EXPECT_EQ(h.v(0).output, 0);
  uint16_t c = h.v(1).counter;
  h.frame();
  EXPECT_EQ((uint16_t)(h.v(1).counter - c), 0x1000);  // unmodulated by a silent voice
  EXPECT_EQ(h.v(1).output, (14343 * 2032) >> 11);
  int16_t l, r;
  h.last(&l, &r);
  EXPECT_NE(l, 0);
}

// A voice without pitch or envelope holds still only while nothing can move
// its envelope; each way out takes effect on the sample it would without the
// hold: a key-off on the key phase, a soft reset, a rate or a direct gain
// written later, and a Dsp never reset (every voice in its attack with no
// rate at all).
TEST(Dsp, VoiceWithoutPitchOrEnvelopeHoldsUntilSomethingMovesIt) {
  {
    SCOPED_TRACE("never reset, then key-off");
    std::vector<uint8_t> ram(65536);
    std::unique_ptr<Dsp> d(new Dsp(dsp_create(ram.data())));
    for (int k = 0; k < 50; k++) dsp_cycle(d.get());
    dsp_sync_voices(d.get());
    for (int v = 0; v < 8; v++) {
      EXPECT_EQ(d->voice[v].state, 0);
      EXPECT_EQ(d->voice[v].envelope, 0);
      EXPECT_EQ(d->regs[(v << 4) | 8], 0);
    }
    dsp_write(d.get(), 0x5C, 0x01);
    dsp_cycle(d.get());
    dsp_cycle(d.get());
    dsp_sync_voices(d.get());
    EXPECT_EQ(d->voice[0].state, 4) << "released on the key phase";
    EXPECT_EQ(d->voice[1].state, 0);
  }
  // Voice 0 keyed on with pitch 0 in GAIN mode: envelope 0 in its attack.
  auto held = [](H &h, uint8_t gain) {
    h.w(0x6C, 0x20);
    h.dir(0x200, 0x200);
    h.brr(0x200, 0xC3, {7});
    h.w(0x00, 0x7F);
    h.w(0x05, 0x00);  // ADSR1 bit 7 clear: GAIN
    h.w(0x07, gain);
    h.w(0x0C, 0x7F);
    h.keyon(1);
    h.frame(40);
    EXPECT_EQ(h.v(0).state, 0);
    EXPECT_EQ(h.v(0).envelope, 0);
  };
  {
    SCOPED_TRACE("increase at rate 0, then rate 31");
    H h;
    held(h, 0xC0);
    h.w(0x07, 0xDF);
    h.frame(4);
    EXPECT_EQ(h.v(0).envelope, 128);
  }
  {
    SCOPED_TRACE("direct gain 0, then $40");
    H h;
    held(h, 0x00);
    h.w(0x07, 0x40);
    h.frame();
    EXPECT_EQ(h.v(0).envelope, 1024);
    EXPECT_EQ(dsp_read(h.d.get(), 0x08), 64);
  }
  {
    SCOPED_TRACE("soft reset");
    H h;
    held(h, 0xC0);
    h.w(0x6C, 0xA0);
    h.frame();
    EXPECT_EQ(h.v(0).state, 4);
  }
}

// One sample on two S-DSPs, the second with its quiet-phase cache cleared
// first (so it runs the full voice loop): true when they agree on every
// register, voice and output frame after it (`l`, `r`: the first's frame).
bool sample_alike(H &cached, H &full, int16_t *l, int16_t *r) {
  full.d->quiet_phases = 0;
  cached.frame();
  full.frame();
  dsp_sync_voices(cached.d.get());
  dsp_sync_voices(full.d.get());
  EXPECT_EQ(std::memcmp(cached.d->regs, full.d->regs, sizeof cached.d->regs), 0);
  EXPECT_EQ(std::memcmp(cached.d->voice, full.d->voice, sizeof cached.d->voice), 0);
  int16_t fl, fr;
  cached.last(l, r);
  full.last(&fl, &fr);
  EXPECT_EQ(*l, fl);
  EXPECT_EQ(*r, fr);
  return std::memcmp(cached.d->regs, full.d->regs, sizeof cached.d->regs) == 0 &&
         std::memcmp(cached.d->voice, full.d->voice, sizeof cached.d->voice) == 0 && *l == fl && *r == fr;
}

// Samples that skip the voices while every one is frozen (the quiet-phase
// cache) leave what the full voice loop leaves: the same script runs on a
// second S-DSP whose cache is cleared before every sample, and the two
// agree on every register, voice and output frame after each sample. The
// script goes through frozen voices, a key-off that moves a voice only in
// one key phase, soft reset, a keyed voice that plays and releases to
// silence, direct gain written to a voice without pitch, and a state load.
TEST(Dsp, QuietSamplesMatchTheFullVoiceLoop) {
  NarrowVoices narrow;
  H cached, full;
  for (H *h : {&cached, &full}) {
    h->dir(0x200, 0x200);
    h->brr(0x200, 0xC3, {7, -3, 5, 1});
    h->w(0x00, 0x60);
    h->w(0x01, 0x50);
    h->w(0x0C, 0x7F);
    h->w(0x1C, 0x7F);
    h->w(0x4D, 0x01);  // voice 0 feeds the echo
    h->w(0x2C, 0x40);
    h->w(0x3C, 0x40);
  }
  int sample = 0;
  auto run = [&](int n) {
    for (int k = 0; k < n; k++, sample++) {
      SCOPED_TRACE(sample);
      int16_t l, r;
      ASSERT_TRUE(sample_alike(cached, full, &l, &r));
    }
  };
  auto both = [&](uint8_t r, uint8_t v) {
    cached.w(r, v);
    full.w(r, v);
  };
  run(20);  // soft reset and mute from reset
  both(0x6C, 0x20);
  run(20);
  EXPECT_NE(cached.d->quiet_phases, 0) << "frozen voices make quiet samples";
  both(0x5C, 0x02);  // key-off of voice 1: acted on in one key phase
  run(20);
  both(0x5C, 0x00);
  both(0x02, 0x00);
  both(0x03, 0x10);  // voice 0's pitch
  both(0x05, 0x8F);
  both(0x06, 0xE0);
  both(0x4C, 0x01);
  run(400);
  both(0x5C, 0x01);  // released to silence, frozen again
  run(1200);
  both(0x5C, 0x00);
  both(0x27, 0x40);  // direct gain for voice 2 without pitch
  run(20);
  both(0x27, 0x00);
  run(300);
  both(0x6C, 0xA0);  // soft reset
  run(40);
  // A state load: the loaded machine runs on as the saved one did.
  std::vector<uint8_t> saved(DSP_STATE_SIZE);
  StateStream w = state_stream_mem_writer(saved.data(), saved.size());
  dsp_serialize(full.d.get(), &w);
  ASSERT_FALSE(w.failed);
  both(0x6C, 0x20);
  run(10);
  for (H *h : {&cached, &full}) {
    StateStream r = state_stream_mem_reader(saved.data(), saved.size());
    dsp_serialize(h->d.get(), &r);
    ASSERT_FALSE(r.failed);
  }
  run(40);
}

// A script of register writes for the S-DSP, each followed by so many
// samples.
struct DspScriptStep {
  uint8_t reg, value;
  int samples;  // run after the write
};
struct DspScript {
  const char *name;
  std::vector<DspScriptStep> steps;
};

// Samples that skip each voice known frozen in their key phase leave what
// the full voice loop leaves, in scripts where some voices play while others
// are frozen: a voice keyed on after a long silence, echo on with every
// voice off, key-on and key-off written in the same sample, a voice whose
// pitch modulation source falls silent, a noise voice released to silence,
// and ENVX/OUTX written on a frozen voice. As above, the second S-DSP's
// cache is cleared before every sample; both must agree after each one.
TEST(Dsp, FrozenVoicesSkippedOneByOneMatchTheFullVoiceLoop) {
  NarrowVoices narrow;
  const DspScript scripts[] = {
      {"a voice keyed on after a long silence",
       {{0x6C, 0x20, 0}, {0x13, 0x08, 0}, {0x15, 0x8F, 0}, {0x16, 0xE0, 0}, {0x4C, 0x02, 2500},
        {0x33, 0x10, 0}, {0x35, 0x8F, 0}, {0x36, 0xE4, 0}, {0x4C, 0x08, 600}, {0x5C, 0x0A, 1500},
        {0x5C, 0x00, 0}, {0x4C, 0x08, 300}}},
      {"echo on with every voice off",
       {{0x6C, 0x00, 0}, {0x6D, 0x40, 0}, {0x7D, 0x01, 0}, {0x0D, 0x50, 0}, {0x7F, 0x7F, 0},
        {0x0F, 0x20, 0}, {0x2C, 0x7F, 0}, {0x3C, 0x60, 1200}, {0x4D, 0x10, 0}, {0x43, 0x0C, 0},
        {0x45, 0x8F, 0}, {0x46, 0xE8, 0}, {0x4C, 0x10, 900}, {0x5C, 0x10, 1500}}},
      {"key-on and key-off in the same sample",
       {{0x6C, 0x20, 0}, {0x03, 0x10, 0}, {0x05, 0x8F, 0}, {0x06, 0xE0, 0}, {0x53, 0x09, 0},
        {0x55, 0x8F, 0}, {0x56, 0xE0, 5}, {0x4C, 0x21, 0}, {0x5C, 0x21, 1}, {0x5C, 0x00, 1},
        {0x4C, 0x21, 1}, {0x5C, 0x20, 300}, {0x4C, 0x01, 0}, {0x5C, 0x01, 2}, {0x5C, 0x00, 2000}}},
      {"pitch modulation from a voice that falls silent",
       {{0x6C, 0x20, 0}, {0x03, 0x10, 0}, {0x05, 0x8F, 0}, {0x06, 0xE0, 0}, {0x13, 0x04, 0},
        {0x15, 0x8F, 0}, {0x16, 0xE0, 0}, {0x2D, 0x02, 0}, {0x4C, 0x03, 400}, {0x5C, 0x01, 2000},
        {0x5C, 0x00, 200}}},
      {"a noise voice released to silence, ENVX and OUTX written while frozen",
       {{0x6C, 0x1A, 0}, {0x3D, 0x40, 0}, {0x63, 0x02, 0}, {0x65, 0x8F, 0}, {0x66, 0xE0, 0},
        {0x4C, 0x40, 500}, {0x5C, 0x40, 1800}, {0x68, 0x55, 1}, {0x69, 0x66, 1}, {0x5C, 0x00, 10},
        {0x60, 0x20, 0}, {0x67, 0x00, 0}, {0x65, 0x00, 40}}},
  };
  for (const DspScript &script : scripts) {
    SCOPED_TRACE(script.name);
    H cached, full;
    for (H *h : {&cached, &full}) {
      h->dir(0x200, 0x200);
      h->brr(0x200, 0xC3, {7, -3, 5, 1, -8, 2});
      for (int v = 0; v < 8; v++) {
        h->w((uint8_t)(v << 4), 0x50);
        h->w((uint8_t)((v << 4) | 1), 0x40);
      }
      h->w(0x0C, 0x7F);
      h->w(0x1C, 0x7F);
    }
    int sample = 0;
    bool some_quiet = false, loud = false;
    auto run = [&](int n) {
      for (int k = 0; k < n; k++, sample++) {
        SCOPED_TRACE(sample);
        int16_t cl, cr;
        ASSERT_TRUE(sample_alike(cached, full, &cl, &cr));
        some_quiet = some_quiet || cached.d->quiet_phases != 0;
        loud = loud || cl != 0 || cr != 0;
        dsp_ring_consume(cached.d.get(), 1);
        dsp_ring_consume(full.d.get(), 1);
      }
    };
    for (const DspScriptStep &st : script.steps) {
      cached.w(st.reg, st.value);
      full.w(st.reg, st.value);
      run(st.samples);
      if (HasFatalFailure()) return;
    }
    EXPECT_TRUE(some_quiet) << "some voices were skipped";
    EXPECT_TRUE(loud) << "some voice sounded";
    EXPECT_EQ(std::memcmp(cached.ram.data(), full.ram.data(), cached.ram.size()), 0) << "the echo buffer";
  }
}

// What one sample leaves on an S-DSP that the state block does not show
// whole (the block is compared at the end of each script): registers,
// voices, the newest output frame and the echo and noise state. With
// `keep_live` the fast S-DSP's eight-lane loop stays live (what it carries
// from sample to sample is tested too): a copy of it is brought up to date
// and compared; otherwise the S-DSP itself, so that the next sample takes
// the lanes up again.
bool dsp_matches(H &fast, H &ref, std::string *why, bool keep_live = true) {
  static Dsp copy;
  const Dsp *fa = fast.d.get();
  if (keep_live) {
    std::memcpy(static_cast<void *>(&copy), fa, offsetof(Dsp, ring));
    dsp_sync_voices(&copy);
  } else {
    dsp_sync_voices(fast.d.get());
  }
  dsp_sync_voices(ref.d.get());
  const Dsp &a = keep_live ? copy : *fa, &b = *ref.d;
  if (std::memcmp(a.regs, b.regs, sizeof a.regs) != 0) *why = "registers";
  else if (std::memcmp(a.voice, b.voice, sizeof a.voice) != 0) *why = "voices";
  else if (fa->ring_write != b.ring_write) *why = "ring index";
  else if (std::memcmp(fa->ring[(fa->ring_write - 1) & (DSP_RING_FRAMES - 1)],
                       b.ring[(b.ring_write - 1) & (DSP_RING_FRAMES - 1)], 4) != 0)
    *why = "output frame";
  else if (a.noise != b.noise || a.noise_counter != b.noise_counter) *why = "noise";
  else if (a.echo_pos != b.echo_pos || a.echo_countdown != b.echo_countdown || a.fir_index != b.fir_index ||
           std::memcmp(a.fir_hist, b.fir_hist, sizeof a.fir_hist) != 0)
    *why = "echo position or FIR history";
  else if (a.key_phase != b.key_phase) *why = "key phase";
  else return true;
  return false;
}

// One sample of both S-DSPs, compared, then taken from both rings; the
// failure says why they differ.
::testing::AssertionResult sample_both(H &fast, H &ref, int sample) {
  dsp_cycle(fast.d.get());
  dsp_cycle_reference(ref.d.get());
  std::string why;
  const bool same = dsp_matches(fast, ref, &why);
  dsp_ring_consume(fast.d.get(), 1);
  dsp_ring_consume(ref.d.get(), 1);
  if (same) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << why << " differ after sample " << sample;
}

std::vector<uint8_t> saved_block(Dsp *d) {
  std::vector<uint8_t> b(DSP_STATE_SIZE);
  StateStream w = state_stream_mem_writer(b.data(), b.size());
  dsp_serialize(d, &w);
  return b;
}

// dsp_cycle against the plain path (every voice stepped in full, nothing
// skipped): the same scripts of register writes on two S-DSPs agree after
// every sample, and in audio RAM and the whole state block at the end.
// BRR blocks of every filter and of shifts above 12 decode on the way.
// The scripts play voices through key-on (of a silent voice and of one
// still sounding, with the fastest attack), key-off and release to silence
// with the sample still running, a sample that ends without a loop, GAIN
// modes and a direct gain of 0 on a running voice, silent voices without
// pitch whose state still moves at GAIN rates of 0, noise, pitch modulation
// down a chain, soft reset and mute, and echo with writes and volume on,
// with only the volume, with only the writes, and with neither, and a
// filter of full taps on loud feedback that overflows its sums.
TEST(Dsp, FastSamplesMatchThePlainPath) {
  const DspScript scripts[] = {
      {"key-on, release to silence while running, key-on again with the fastest attack",
       {{0x6C, 0x20, 0}, {0x02, 0x34, 0}, {0x03, 0x12, 0}, {0x05, 0xFA, 0}, {0x06, 0x8C, 0},
        {0x4C, 0x01, 900}, {0x5C, 0x01, 1200}, {0x5C, 0x00, 0}, {0x05, 0x8F, 0}, {0x4C, 0x01, 300},
        {0x4C, 0x01, 3}, {0x5C, 0x01, 2}, {0x5C, 0x00, 0}, {0x4C, 0x01, 400}}},
      {"a sample that ends without a loop",
       {{0x6C, 0x20, 0}, {0x14, 0x01, 0}, {0x13, 0x20, 0}, {0x15, 0x8F, 0}, {0x16, 0xE0, 0},
        {0x4C, 0x02, 600}, {0x4C, 0x02, 300}}},
      {"GAIN modes and a direct gain of 0 on a running voice",
       {{0x6C, 0x20, 0}, {0x23, 0x0C, 0}, {0x25, 0x00, 0}, {0x27, 0x50, 0}, {0x4C, 0x04, 200},
        {0x27, 0x00, 300}, {0x27, 0xDC, 400}, {0x27, 0xFA, 400}, {0x27, 0x9A, 500}, {0x27, 0xB8, 900},
        {0x5C, 0x04, 300}, {0x5C, 0x00, 0}, {0x27, 0x7F, 0}, {0x4C, 0x04, 50}, {0x27, 0xB9, 377},
        {0x5C, 0x04, 300}, {0x5C, 0x00, 0}, {0x4C, 0x04, 50}, {0x27, 0xBB, 517}, {0x5C, 0x04, 300},
        {0x5C, 0x00, 0}, {0x4C, 0x04, 50},
        {0x27, 0x00, 50}, {0x25, 0x8F, 0}, {0x26, 0x1F, 900}}},
      {"noise with a changing rate, released to silence",
       {{0x6C, 0x3D, 0}, {0x3D, 0x18, 0}, {0x33, 0x08, 0}, {0x35, 0x8F, 0}, {0x36, 0xE0, 0},
        {0x43, 0x10, 0}, {0x45, 0xCF, 0}, {0x46, 0xF0, 0}, {0x4C, 0x18, 500}, {0x6C, 0x25, 300},
        {0x3D, 0x10, 200}, {0x5C, 0x18, 1400}, {0x6C, 0x3F, 100}}},
      {"pitch modulation down a chain whose source falls silent",
       {{0x6C, 0x20, 0}, {0x03, 0x10, 0}, {0x05, 0x8F, 0}, {0x06, 0xE0, 0}, {0x13, 0x06, 0},
        {0x15, 0x8F, 0}, {0x16, 0xE0, 0}, {0x23, 0x21, 0}, {0x25, 0x8F, 0}, {0x26, 0xE0, 0},
        {0x2D, 0x07, 0}, {0x4C, 0x07, 600}, {0x5C, 0x01, 1500}, {0x5C, 0x00, 0}, {0x4C, 0x01, 400}}},
      {"echo with writes and volume, volume only, writes only, neither",
       {{0x6C, 0x00, 0}, {0x6D, 0xF0, 0}, {0x7D, 0x02, 0}, {0x0D, 0x50, 0}, {0x0F, 0x40, 0},
        {0x1F, 0xF0, 0}, {0x7F, 0x30, 0}, {0x2C, 0x50, 0}, {0x3C, 0xB0, 0}, {0x4D, 0x03, 0},
        {0x03, 0x0C, 0}, {0x05, 0x8F, 0}, {0x06, 0xE0, 0}, {0x13, 0x14, 0}, {0x15, 0x8F, 0},
        {0x16, 0xE0, 0}, {0x4C, 0x03, 1500}, {0x0D, 0x7F, 0}, {0x0F, 0x7F, 0}, {0x1F, 0x7F, 0},
        {0x2F, 0x7F, 0}, {0x3F, 0x7F, 0}, {0x4F, 0x7F, 0}, {0x5F, 0x7F, 0}, {0x6F, 0x7F, 0},
        {0x7F, 0x7F, 1500}, {0x0D, 0x50, 0}, {0x0F, 0x40, 0}, {0x1F, 0xF0, 0}, {0x2F, 0x00, 0},
        {0x3F, 0x00, 0}, {0x4F, 0x00, 0}, {0x5F, 0x00, 0}, {0x6F, 0x00, 0}, {0x7F, 0x30, 0},
        {0x6C, 0x20, 1200}, {0x2C, 0x00, 0}, {0x3C, 0x00, 0},
        {0x6C, 0x00, 1200}, {0x6C, 0x20, 1200}, {0x5C, 0x03, 1500}, {0x2C, 0x7F, 0}, {0x6C, 0x00, 800}}},
      {"silent voices without pitch at GAIN rates of 0, one sounding without pitch",
       {{0x6C, 0x20, 0}, {0x65, 0x00, 0}, {0x67, 0x80, 0}, {0x55, 0x8F, 0}, {0x56, 0xE0, 0},
        {0x4C, 0x60, 30}, {0x67, 0x00, 30}, {0x67, 0xC0, 30}, {0x67, 0xA0, 30}, {0x67, 0x02, 30},
        {0x67, 0x80, 30}, {0x67, 0x9F, 30}, {0x67, 0xC0, 0}, {0x4C, 0x40, 30}, {0x67, 0x05, 0},
        {0x4C, 0x40, 30}, {0x5C, 0x60, 300}}},
      {"soft reset and mute while voices sound",
       {{0x6C, 0x20, 0}, {0x43, 0x0A, 0}, {0x45, 0x8F, 0}, {0x46, 0xE0, 0}, {0x53, 0x07, 0},
        {0x55, 0x8E, 0}, {0x56, 0xEF, 0}, {0x4C, 0x30, 400}, {0x6C, 0x60, 100}, {0x6C, 0x20, 50},
        {0x6C, 0xA0, 60}, {0x6C, 0x20, 0}, {0x4C, 0x30, 300}}},
  };
  for (const bool wide : {true, false}) {
  SCOPED_TRACE(wide ? "eight-lane voice loop" : "voice by voice");
  dsp_set_voice_loop(wide ? DspVoiceLoop::Wide : DspVoiceLoop::Narrow);
  const uint64_t wide0 = dsp_wide_samples, echo0 = dsp_wide_echo_filters, steady0 = dsp_wide_steady_envelopes;
  const uint64_t tails0 = dsp_wide_tails, passes0 = dsp_wide_steady_passes;
  for (const DspScript &script : scripts) {
    SCOPED_TRACE(script.name);
    H fast, ref;
    for (H *h : {&fast, &ref}) {
      // Sample 0: filters 0, 1, 3 and 1, shifts 9 to 14, looping to its
      // second block; sample 1: one block of filter 2 that ends it.
      h->dir(0x200, 0x209);
      h->brr(0x200, 0xB0, {7, -3, 5, 1, -8, 2, 6, -6});
      h->brr(0x209, 0xE4, {-2, 4, -7, 3});
      h->brr(0x212, 0xCC, {5, 7, -8, 7, 6, -1});
      h->brr(0x21B, 0x97, {3, -5, 7, -1});  // end and loop
      h->brr(0x224, 0xA9, {3, -5, 7, -1});
      h->ram[0x104] = 0x24;
      h->ram[0x105] = 0x02;
      h->ram[0x106] = 0x24;
      h->ram[0x107] = 0x02;
      for (int v = 0; v < 8; v++) {
        h->w((uint8_t)(v << 4), (uint8_t)(0x30 + 8 * v));
        h->w((uint8_t)((v << 4) | 1), (uint8_t)(0x60 - 8 * v));
      }
      h->w(0x0C, 0x7F);
      h->w(0x1C, 0x70);
    }
    int sample = 0;
    bool loud = false;
    for (const DspScriptStep &st : script.steps) {
      fast.w(st.reg, st.value);
      ref.w(st.reg, st.value);
      for (int k = 0; k < st.samples; k++, sample++) {
        dsp_cycle(fast.d.get());
        dsp_cycle_reference(ref.d.get());
        std::string why;
        ASSERT_TRUE(dsp_matches(fast, ref, &why)) << why << " differ after sample " << sample;
        int16_t l, r;
        fast.last(&l, &r);
        loud = loud || l != 0 || r != 0;
        dsp_ring_consume(fast.d.get(), 1);
        dsp_ring_consume(ref.d.get(), 1);
      }
    }
    EXPECT_TRUE(loud) << "some voice sounded";
    EXPECT_EQ(std::memcmp(fast.ram.data(), ref.ram.data(), fast.ram.size()), 0) << "audio RAM";
    EXPECT_EQ(saved_block(fast.d.get()), saved_block(ref.d.get())) << "state block";
  }
  // Where the processor has the lanes, the wide run made its samples there,
  // its echo filters with both channels in one register, and ended its
  // samples in one register.
  if (dsp_wide_voices()) {
    EXPECT_GT(dsp_wide_tails - tails0, 10000u);
    EXPECT_GT(dsp_wide_samples - wide0, 10000u);
    EXPECT_GT(dsp_wide_echo_filters - echo0, 5000u);
    EXPECT_GT(dsp_wide_steady_envelopes - steady0, 5000u) << "samples left steady envelopes as they stood";
    EXPECT_GT(dsp_wide_steady_passes - passes0, 5000u) << "samples made by the pass for steady envelopes";
  } else {
    EXPECT_EQ(dsp_wide_samples, wide0);
    EXPECT_EQ(dsp_wide_echo_filters, echo0);
  }
  }
  dsp_set_voice_loop(DspVoiceLoop::ByCost);
}

// A voice whose pitch follows a loud voice below, keyed on again and again
// on a one-block sample that ends without a loop, in direct GAIN: most of
// its samples are steady, and now and then the block ends on a sample whose
// pitch only the modulation carries past the block. Through the lanes and
// the loop chosen by cost, against the plain path after every sample.
TEST(Dsp, PitchModulatedVoiceEndsItsSampleInSteadySamples) {
  for (const DspVoiceLoop loop : {DspVoiceLoop::Wide, DspVoiceLoop::ByCost}) {
    SCOPED_TRACE(loop == DspVoiceLoop::Wide ? "lanes" : "by cost");
    dsp_set_voice_loop(loop);
    const uint64_t passes0 = dsp_wide_steady_passes;
    H fast, ref;
    for (H *h : {&fast, &ref}) {
      h->dir(0x200, 0x200);
      h->brr(0x200, 0xC3, {7, 7, 6, 5, 3, 1, -1, -3, -5, -6, -7, -7, -6, -5, -3, 1});  // loud, loops to itself
      h->brr(0x224, 0xA9, {3, -5, 7, -1});                                           // ends without a loop
      h->ram[0x104] = 0x24;
      h->ram[0x105] = 0x02;
      h->w(0x6C, 0x20);
      h->w(0x0C, 0x7F);
      h->w(0x1C, 0x7F);
      h->w(0x00, 0x10);
      h->w(0x10, 0x7F);
      h->w(0x11, 0x7F);
      h->w(0x03, 0x04);  // the modulator, slow
      h->w(0x07, 0x7F);  // direct GAIN
      h->w(0x14, 0x01);
      h->w(0x12, 0xE3);
      h->w(0x13, 0x0F);
      h->w(0x17, 0x7F);
      h->w(0x2D, 0x02);  // voice 1 follows voice 0
      h->w(0x4C, 0x01);
    }
    for (int sample = 0; sample < 6000; sample++) {
      if (sample % 97 == 20) {
        fast.w(0x4C, 0x02);
        ref.w(0x4C, 0x02);
      }
      ASSERT_TRUE(sample_both(fast, ref, sample));
    }
    if (dsp_wide_voices()) {
      EXPECT_GT(dsp_wide_steady_passes - passes0, 2000u);
    }
  }
  dsp_set_voice_loop(DspVoiceLoop::ByCost);
}

// A filtered block that comes round again from the same filter history is
// taken from the cache of decoded blocks, but only while its bytes are the
// same: a sample played in a loop (a filter-0 block, then a filtered one
// that loops back) whose second block is rewritten now and then, its
// sample bytes and its header's filter and shift, with the cache on and
// off, in both voice loops, against the plain path after every sample.
TEST(Dsp, CachedBrrBlocksFollowRewrittenBytes) {
  for (const bool cache : {true, false}) {
    for (const DspVoiceLoop loop : {DspVoiceLoop::Wide, DspVoiceLoop::Narrow}) {
      SCOPED_TRACE(std::string(cache ? "cache on" : "cache off") + (loop == DspVoiceLoop::Wide ? ", lanes" : ", voice by voice"));
      dsp_set_brr_cache(cache);
      dsp_set_voice_loop(loop);
      const uint64_t cached0 = dsp_brr_cached_blocks;
      H fast, ref;
      for (H *h : {&fast, &ref}) {
        h->dir(0x200, 0x200);
        h->brr(0x200, 0xB0, {7, -3, 5, 1, -8, 2, 6, -6});  // shift 11, filter 0
        h->brr(0x209, 0xA7, {-2, 4, -7, 3, 1});          // shift 10, filter 1, end and loop
        h->w(0x6C, 0x20);
        h->w(0x00, 0x7F);
        h->w(0x01, 0x60);
        h->w(0x0C, 0x7F);
        h->w(0x1C, 0x7F);
        h->w(0x03, 0x20);  // a block every 8 samples
        h->w(0x05, 0x8F);
        h->w(0x06, 0xE0);
        h->w(0x4C, 0x01);
      }
      static const uint8_t headers[] = {0xA7, 0xAB, 0x9F, 0xC7, 0x5B};
      uint32_t rng = 77;
      for (int sample = 0; sample < 4000; sample++) {
        if (sample % 250 == 120) {
          // Either a sample byte or (every fourth time) the header alone.
          rng = rng * 1103515245u + 12345u;
          const int at = sample % 1000 == 620 ? 0x209 : 0x20A + (int)((rng >> 8) % 8);
          const uint8_t byte = at == 0x209 ? headers[(rng >> 24) % 5] : (uint8_t)(rng >> 16);
          for (H *h : {&fast, &ref}) h->ram[at] = byte;
        }
        ASSERT_TRUE(sample_both(fast, ref, sample));
      }
      if (cache) {
        EXPECT_GT(dsp_brr_cached_blocks - cached0, 150u);
      } else {
        EXPECT_EQ(dsp_brr_cached_blocks, cached0);
      }
    }
  }
  dsp_set_brr_cache(true);
  dsp_set_voice_loop(DspVoiceLoop::ByCost);
}

// Generated scripts for all eight voices at once, against the plain path
// after every sample, through each voice loop (the eight lanes for every
// sample, the loop chosen by cost, voice by voice): random sources of every
// shift and filter, looping and ending; register writes between samples at
// either key phase of pitch, volumes (to -128, so that the mix clamps),
// ADSR and GAIN of every mode, key-on and key-off of any voices, pitch
// modulation chains, noise, echo voices, ENDX, ENVX and OUTX, FLG with soft
// reset, mute and noise rates, and echo with feedback and a filter; the
// state block saved and taken back halfway.
TEST(Dsp, GeneratedVoiceScriptsMatchThePlainPath) {
  const DspVoiceLoop loops[] = {DspVoiceLoop::Wide, DspVoiceLoop::ByCost, DspVoiceLoop::Narrow};
  for (const DspVoiceLoop loop : loops) {
    dsp_set_voice_loop(loop);
    const uint64_t wide0 = dsp_wide_samples, echo0 = dsp_wide_echo_filters, plain0 = dsp_wide_plain_mixes;
    const uint64_t spilled0 = dsp_brr_spilled_blocks, steady0 = dsp_wide_steady_envelopes;
    const uint64_t cached0 = dsp_brr_cached_blocks, tails0 = dsp_wide_tails, passes0 = dsp_wide_steady_passes;
    for (uint32_t seed = 1; seed <= 8; seed++) {
      SCOPED_TRACE("loop " + std::to_string((int)loop) + ", seed " + std::to_string(seed));
      uint32_t rng = seed * 2654435761u;
      auto next = [&rng](uint32_t n) {
        rng = rng * 1103515245u + 12345u;
        return (rng >> 8) % n;
      };
      H fast, ref;
      // Four sources at $0400 of three blocks each; source 3 ends, the rest
      // loop to their second block.
      std::vector<uint8_t> ram(65536);
      for (int src = 0; src < 4; src++) {
        const uint16_t start = (uint16_t)(0x400 + 27 * src);
        ram[0x300 + 4 * src] = (uint8_t)start;
        ram[0x301 + 4 * src] = (uint8_t)(start >> 8);
        ram[0x302 + 4 * src] = (uint8_t)(start + 9);
        ram[0x303 + 4 * src] = (uint8_t)((start + 9) >> 8);
        for (int blk = 0; blk < 3; blk++) {
          uint8_t *b = ram.data() + start + 9 * blk;
          const uint8_t flags = blk < 2 ? 0 : (src == 3 ? 1 : 3);
          b[0] = (uint8_t)((next(16) << 4) | (next(4) << 2) | flags);
          for (int k = 1; k < 9; k++) b[k] = (uint8_t)next(256);
        }
      }
      for (H *h : {&fast, &ref}) {
        std::memcpy(h->ram.data(), ram.data(), ram.size());
        h->w(0x5D, 0x03);
        h->w(0x6D, 0x80);
        h->w(0x7D, 0x02);
        h->w(0x0C, 0x7F);
        h->w(0x1C, 0x90);
      }
      auto both = [&](uint8_t reg, uint8_t value) {
        fast.w(reg, value);
        ref.w(reg, value);
      };
      for (int k = 0; k < 8; k++) both((uint8_t)((k << 4) | 0x0F), (uint8_t)next(256));
      both(0x6C, 0x00);
      int sample = 0;
      bool loud = false;
      for (int step = 0; step < 700; step++) {
        const int v = (int)next(8);
        const uint8_t x = (uint8_t)(v << 4);
        switch (next(16)) {
          case 0: both((uint8_t)(x | next(2)), (uint8_t)next(256)); break;  // volume
          case 1: both((uint8_t)(x | 2), (uint8_t)next(256)); break;        // pitch
          case 2: both((uint8_t)(x | 3), (uint8_t)next(0x40)); break;
          case 3: both((uint8_t)(x | 4), (uint8_t)next(4)); break;          // source
          case 4: both((uint8_t)(x | 5), (uint8_t)next(256)); break;        // ADSR1
          case 5: both((uint8_t)(x | 6), (uint8_t)next(256)); break;        // ADSR2
          case 6: both((uint8_t)(x | 7), (uint8_t)next(256)); break;        // GAIN
          case 7: case 8: both(0x4C, (uint8_t)next(256)); break;            // KON
          case 9: both(0x5C, next(3) ? 0 : (uint8_t)next(256)); break;      // KOFF
          case 10: both(0x2D, next(2) ? 0 : (uint8_t)next(256)); break;     // PMON
          case 11: both(0x3D, next(3) ? 0 : (uint8_t)next(256)); break;     // NON
          case 12: both(0x4D, (uint8_t)next(256)); break;                   // EON
          case 13: both(0x7C, 0); break;                                    // ENDX
          case 14: both((uint8_t)(x | 8 | next(2)), (uint8_t)next(256)); break;  // ENVX, OUTX
          default: {
            static const uint8_t flg[] = {0x00, 0x00, 0x00, 0x1C, 0x20, 0x5F, 0x80, 0x3A};
            both(0x6C, flg[next(8)]);
            if (next(2)) both(0x0D, (uint8_t)next(256));
            break;
          }
        }
        const int samples = (int)(next(4) == 0 ? next(200) : next(12));
        for (int k = 0; k < samples; k++, sample++) {
          dsp_cycle(fast.d.get());
          dsp_cycle_reference(ref.d.get());
          const uint8_t envx = dsp_read(fast.d.get(), x | 8), outx = dsp_read(fast.d.get(), x | 9);
          std::string why;
          // Odd seeds take the lanes up again every sample, even ones keep
          // them live.
          ASSERT_TRUE(dsp_matches(fast, ref, &why, seed % 2 == 0)) << why << " differ after sample " << sample;
          ASSERT_EQ(envx, ref.d->regs[x | 8]) << "ENVX read before the records were brought up, sample " << sample;
          ASSERT_EQ(outx, ref.d->regs[x | 9]) << "OUTX read before the records were brought up, sample " << sample;
          int16_t l, r;
          fast.last(&l, &r);
          loud = loud || l != 0 || r != 0;
          dsp_ring_consume(fast.d.get(), 1);
          dsp_ring_consume(ref.d.get(), 1);
        }
        if (step == 350) {
          // The state block taken back: the lanes start again from it.
          std::vector<uint8_t> b = saved_block(fast.d.get());
          StateStream r = state_stream_mem_reader(b.data(), b.size());
          dsp_serialize(fast.d.get(), &r);
          ASSERT_FALSE(r.failed);
        }
      }
      EXPECT_TRUE(loud) << "some voice sounded";
      EXPECT_GT(sample, 5000);
      EXPECT_EQ(std::memcmp(fast.ram.data(), ref.ram.data(), fast.ram.size()), 0) << "audio RAM";
      EXPECT_EQ(saved_block(fast.d.get()), saved_block(ref.d.get())) << "state block";
    }
    if (loop == DspVoiceLoop::Wide && dsp_wide_voices()) {
      // The lanes made the samples, the filters ran in one register, and
      // mixes were taken both as plain totals and with their clamps.
      EXPECT_GT(dsp_wide_samples - wide0, 40000u);
      EXPECT_GT(dsp_wide_echo_filters - echo0, 20000u);
      EXPECT_GT(dsp_wide_plain_mixes - plain0, 20000u);
      EXPECT_GT(dsp_wide_samples - wide0 - (dsp_wide_plain_mixes - plain0), 100u);
      EXPECT_GT(dsp_wide_steady_envelopes - steady0, 5000u);
      EXPECT_GT(dsp_wide_steady_passes - passes0, 5000u) << "samples made by the pass for steady envelopes";
    }
    if (loop == DspVoiceLoop::ByCost && dsp_wide_voices()) {
      // Both loops ran, and the samples of each ended in one register.
      EXPECT_GT(dsp_wide_samples - wide0, 1000u);
      EXPECT_GT(dsp_wide_tails - tails0 - (dsp_wide_samples - wide0), 1000u);
    }
    // Some filtered blocks left 15 bits and were decoded again with the clamp.
    EXPECT_GT(dsp_brr_spilled_blocks - spilled0, 50u);
    // Filtered blocks came again from the same bytes and history and were
    // taken from the cache.
    EXPECT_GT(dsp_brr_cached_blocks - cached0, 1000u) << dsp_brr_cached_blocks - cached0;
    if (loop == DspVoiceLoop::Narrow) {
      EXPECT_EQ(dsp_wide_samples, wide0);
      EXPECT_EQ(dsp_wide_echo_filters, echo0);
    }
  }
  dsp_set_voice_loop(DspVoiceLoop::ByCost);
}

// EDL 15 from ESA $88 fills audio RAM up to $FFFF, then starts again at
// $8800.
TEST(Dsp, EchoBufferUpToTheTopOfRam) {
  H h;
  h.w(0x6C, 0x00);
  h.w(0x6D, 0x88);
  h.w(0x7D, 0x0F);
  h.w(0x0D, 0x40);  // feedback
  h.w(0x7F, 0x7F);  // FIR7: the newest input
  h.frame();        // position 0: the pass takes EDL at its first frame
  ASSERT_EQ(h.d->echo_countdown, 15 * 512 - 1);
  ASSERT_EQ(h.d->echo_pos, 1);
  for (int k = 0; k < 15 * 512 - 2; k++) h.frame();
  EXPECT_EQ(h.d->echo_pos, 15 * 512 - 1);  // the last frame: $FFFC-$FFFF
  h.ram[0xFFFC] = 0x00;
  h.ram[0xFFFD] = 0x40;  // left input 16384 read back through FIR7
  h.frame();
  EXPECT_EQ(h.d->echo_pos, 0);
  // Feedback 16384 / 2 x 127 / 64 x 64 / 128, written back at the top.
  const int fir = ((16384 >> 1) * 127 >> 6) & ~1;
  const int fb = ((fir * 0x40) >> 7) & ~1;
  EXPECT_EQ((int16_t)(h.ram[0xFFFC] | h.ram[0xFFFD] << 8), fb);
  EXPECT_EQ(h.ram[0x0000], 0);  // nothing wrapped past the top
}

TEST(Dsp, EchoWithEdlZero) {
  H h;
  h.w(0x6C, 0x00);  // run, unmuted, echo writes on
  h.w(0x6D, 0x40);  // ESA $4000
  h.w(0x7D, 0x00);  // EDL 0: one frame
  h.w(0x7F, 0x40);  // FIR 7 (newest) = 64
  h.w(0x2C, 0x7F);
  h.w(0x3C, 0x40);
  h.w(0x0D, 0x40);  // feedback 64
  h.ram[0x4000] = 0xE8; h.ram[0x4001] = 0x03;  // 1000
  h.ram[0x4002] = 0xD0; h.ram[0x4003] = 0x07;  // 2000
  h.frame();
  int16_t l, r;
  h.last(&l, &r);
  EXPECT_EQ(l, (500 * 127) >> 7);
  EXPECT_EQ(r, (1000 * 64) >> 7);
  EXPECT_EQ(h.ram[0x4000] | (h.ram[0x4001] << 8), 250);  // feedback written back
  EXPECT_EQ(h.ram[0x4002] | (h.ram[0x4003] << 8), 500);
  EXPECT_EQ(h.d->echo_pos, 0);
  h.frame();
  EXPECT_EQ(h.d->echo_pos, 0);
}

TEST(Dsp, EdlChangeWaitsForTheEndOfThePass) {
  H h;
  h.w(0x7D, 0x02);  // 1,024 frames, taken by the pass that starts next
  h.frame();
  EXPECT_EQ(h.d->echo_pos, 1);
  h.frame(99);
  EXPECT_EQ(h.d->echo_pos, 100);
  h.w(0x7D, 0x01);  // 512, only from the next pass
  h.frame(923);
  EXPECT_EQ(h.d->echo_pos, 1023);
  h.frame();
  EXPECT_EQ(h.d->echo_pos, 0);
  h.frame(511);
  EXPECT_EQ(h.d->echo_pos, 511);
  h.frame();
  EXPECT_EQ(h.d->echo_pos, 0);
}

// A new echo length is taken by the first frame of a pass, the one at
// position 0. With EDL 0 every frame is one, so after EDL 0 and then EDL 1
// the next write still goes to ESA+0..3 and the one after it to ESA+4..7.
TEST(Dsp, NewEchoLengthIsTakenAtTheStartOfAPass) {
  H h;
  h.w(0x6C, 0x00);  // run, unmuted, echo writes on; no voices, FIR and EFB 0: zeros are written
  h.w(0x6D, 0x40);  // ESA $4000
  h.w(0x7D, 0x00);  // EDL 0: a 4-byte buffer
  for (int a = 0x4000; a < 0x4008; a++) h.ram[a] = 0x77;
  h.frame(3);
  ASSERT_EQ(h.d->echo_pos, 0);
  for (int a = 0x4000; a < 0x4004; a++) ASSERT_EQ(h.ram[a], 0) << "the one frame of EDL 0 is written";
  ASSERT_EQ(h.ram[0x4004], 0x77);
  h.w(0x7D, 0x01);  // EDL 1: 512 frames
  h.frame();        // position 0 takes the new length and writes ESA+0..3
  EXPECT_EQ(h.d->echo_pos, 1);
  EXPECT_EQ(h.d->echo_countdown, 511);
  EXPECT_EQ(h.ram[0x4004], 0x77);
  h.ram[0x4003] = 0x5A;  // restored: the next write must not come here again
  h.frame();
  EXPECT_EQ(h.ram[0x4003], 0x5A);
  EXPECT_EQ(h.ram[0x4004], 0) << "the second frame of the 512-frame pass";
  EXPECT_EQ(h.ram[0x4007], 0);
  EXPECT_EQ(h.ram[0x4008], 0);
  EXPECT_EQ(h.d->echo_pos, 2);
  // And back to EDL 0: the running pass ends first, its last frame at
  // ESA+2044..2047, then every frame is at ESA+0..3 again.
  h.w(0x7D, 0x00);
  h.ram[0x47FF] = 0x77;
  h.ram[0x4800] = 0x77;
  h.frame(510);
  EXPECT_EQ(h.d->echo_pos, 0);
  EXPECT_EQ(h.ram[0x47FF], 0);
  EXPECT_EQ(h.ram[0x4800], 0x77) << "nothing past the 512 frames";
  h.ram[0x4004] = 0x77;
  h.frame(2);
  EXPECT_EQ(h.d->echo_pos, 0);
  EXPECT_EQ(h.ram[0x4004], 0x77);
}

TEST(Dsp, FirLowBitAndTruncation) {
  {  // FIR output loses its lowest bit, and so does the written feedback.
    H h;
    h.w(0x6C, 0x00);
    h.w(0x6D, 0x40);
    h.w(0x7F, 0x40);
    h.w(0x2C, 0x7F);
    h.w(0x0D, 0x7F);
    h.ram[0x4000] = 6;
    h.frame();
    int16_t l, r;
    h.last(&l, &r);
    EXPECT_EQ(l, (2 * 127) >> 7);  // FIR 3 -> 2
    EXPECT_EQ(h.ram[0x4000], 0);   // (2 * 127) >> 7 = 1 -> 0
  }
  {  // The first seven taps are summed and truncated to 16 bits.
    H h;
    h.w(0x6C, 0x20);  // echo writes off: the buffer keeps its value
    h.w(0x6D, 0x40);
    h.w(0x0F, 0x7F);
    h.w(0x1F, 0x7F);
    h.w(0x2C, 0x7F);
    h.ram[0x4000] = 0xFF;
    h.ram[0x4001] = 0x7F;  // 32767 -> history 16383
    h.frame(8);
    int16_t l, r;
    h.last(&l, &r);
    // 2 x ((127 x 16383) >> 6) = 65020 -> -516 as 16 bits.
    EXPECT_EQ(l, (-516 * 127) >> 7);
  }
}

TEST(Dsp, RingDropConsumeAndWriteIndex) {
  H h;
  Dsp *d = h.d.get();
  h.frame(8192);
  EXPECT_EQ(dsp_ring_occupancy(d), 8192u);
  h.frame();  // dropped
  EXPECT_EQ(dsp_ring_write_index(d), 8192u);
  dsp_ring_consume(d, 100);
  EXPECT_EQ(dsp_ring_occupancy(d), 8092u);
  dsp_ring_consume(d, 100000);  // at most what waits
  EXPECT_EQ(dsp_ring_occupancy(d), 0u);
  EXPECT_EQ(d->ring_read, 8192u);
  dsp_ring_set_write_index(d, 8000);  // before the read index
  EXPECT_EQ(dsp_ring_write_index(d), 8192u);
  dsp_ring_set_write_index(d, 8200);
  EXPECT_EQ(dsp_ring_occupancy(d), 8u);
  EXPECT_EQ(dsp_ring_write_index(nullptr), 0u);
  // Suppressed output is computed but not stored.
  d->output_suppressed = 1;
  h.frame(5);
  EXPECT_EQ(dsp_ring_write_index(d), 8200u);
  // Peek wraps round the ring; save and restore carry the frames.
  d->ring[(8192 + 3) & 8191][0] = 1234;
  int16_t l, r;
  dsp_ring_peek(d, 3, &l, &r);
  EXPECT_EQ(l, 1234);
  std::unique_ptr<DspRingSnapshot> snap(new DspRingSnapshot);
  dsp_ring_save(d, snap.get());
  dsp_ring_consume(d, 8);
  d->ring[3][0] = 0;
  dsp_ring_restore(d, snap.get());
  EXPECT_EQ(dsp_ring_occupancy(d), 8u);
  dsp_ring_peek(d, 3, &l, &r);
  EXPECT_EQ(l, 1234);
  dsp_ring_save(d, nullptr);
  dsp_ring_restore(nullptr, snap.get());
}

TEST(Dsp, SaveBlockLayoutAndRoundTrip) {
  H h;
  h.w(0x6C, 0x00);
  h.dir(0x200, 0x200);
  h.brr(0x200, 0xC7, {3, -2, 5});
  h.w(0x13, 0x12);
  h.w(0x17, 0x7F);
  h.w(0x6D, 0x40);
  h.w(0x7D, 0x01);
  h.w(0x3F, 0x22);
  h.w(0x4D, 0x02);
  h.keyon(2);
  h.frame(100);
  std::vector<uint8_t> b(DSP_STATE_SIZE + 8);
  StateStream w = state_stream_mem_writer(b.data(), b.size());
  dsp_serialize(h.d.get(), &w);
  ASSERT_EQ(w.position, 33664u);
  b.resize(w.position);
  for (int v = 0; v < 8; v++)
    for (int off : {5, 45, 49, 55, 67, 73, 85}) EXPECT_EQ(b[128 + 86 * v + off], 0);  // 67: no key-on held
  EXPECT_EQ(b[823] | b[851] | b[33660] | b[33661] | b[33662] | b[33663], 0);
  EXPECT_EQ(b[128 + 86 + 1], 0x12);  // voice 1 pitch high byte
  EXPECT_EQ(b[834 + 1], 0x40);       // echo base
  EXPECT_EQ(b[836] | (b[837] << 8), 512);
  EXPECT_EQ(b[843 + 3], 0x22);       // FIR 3
  EXPECT_EQ(b[33652] | (b[33653] << 8), 100 + 2);

  H g;
  g.ram = h.ram;
  StateStream r = state_stream_mem_reader(b.data(), b.size());
  dsp_serialize(g.d.get(), &r);
  ASSERT_FALSE(r.failed);
  h.frame(300);
  g.frame(300);
  int16_t l1, r1, l2, r2;
  h.last(&l1, &r1);
  g.last(&l2, &r2);
  EXPECT_EQ(l1, l2);
  EXPECT_EQ(r1, r2);
  EXPECT_EQ(g.ram, h.ram);
  dsp_sync_voices(g.d.get());
  dsp_sync_voices(h.d.get());
  EXPECT_EQ(0, std::memcmp(&g.d->voice, &h.d->voice, sizeof h.d->voice));
}

// A block saved while a key-on holds a voice keeps the samples left at
// voice offset 67, and the loaded S-DSP goes on as the saved one; a block of
// before the key-on delay has 0 there and plays on without a hold; a value
// above a key-on's own is taken as one.
TEST(Dsp, SaveBlockCarriesTheKeyOnDelay) {
  H h;
  voice_0_ready(h, false);
  h.w(0x23, 0x10);
  h.w(0x27, 0x7F);
  h.keyon(4);
  h.frame(2);
  ASSERT_EQ(h.v(2).kon_delay, DSP_KEY_ON_HOLD - 2);
  std::vector<uint8_t> b = saved_block(h.d.get());
  EXPECT_EQ(b[128 + 86 * 2 + 67], DSP_KEY_ON_HOLD - 2);
  auto load = [&](const std::vector<uint8_t> &block) {
    std::unique_ptr<H> g(new H);
    g->ram = h.ram;
    StateStream r = state_stream_mem_reader(block.data(), block.size());
    dsp_serialize(g->d.get(), &r);
    EXPECT_FALSE(r.failed);
    return g;
  };
  {
    std::unique_ptr<H> g = load(b);
    H &same = h;
    for (int k = 0; k < 40; k++) {
      same.frame();
      g->frame();
      dsp_sync_voices(g->d.get());
      dsp_sync_voices(same.d.get());
      ASSERT_EQ(std::memcmp(g->d->voice, same.d->voice, sizeof same.d->voice), 0) << "sample " << k;
    }
    EXPECT_EQ(g->v(2).envelope, 2032);
  }
  {
    std::vector<uint8_t> old = b;
    old[128 + 86 * 2 + 67] = 0;
    std::unique_ptr<H> g = load(old);
    EXPECT_EQ(g->v(2).kon_delay, 0);
    g->frame();
    EXPECT_EQ(g->v(2).counter, 0x4000) << "no hold: the pitch moves the voice at once";
    EXPECT_EQ(g->v(2).envelope, 2032);
  }
  {
    std::vector<uint8_t> bad = b;
    bad[128 + 86 * 2 + 67] = 0xFF;
    std::unique_ptr<H> g = load(bad);
    EXPECT_EQ(g->v(2).kon_delay, DSP_KEY_ON_HOLD);
  }
}

}  // namespace
