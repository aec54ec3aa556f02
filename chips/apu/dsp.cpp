// S-DSP: one stereo frame per call, every voice stepped once, then the dry
// mix, master volume, echo and the output ring.
#include "chips/apu/dsp.h"

#include <cstddef>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define DSP_WIDE_VOICES 1
#endif

#include "base/state_stream.h"
#include "chips/apu/audio_stats.h"

// Counter-rate periods in samples (0 = never).
const uint16_t dsp_rate_table[32] = {0,   2048, 1536, 1280, 1024, 768, 640, 512, 384, 320, 256,
                                     192, 160,  128,  96,   80,   64,  48,  40,  32,  24,  20,
                                     16,  12,   10,   8,    6,    5,   4,   3,   2,   1};

// Gaussian interpolation table.
constexpr int16_t dsp_gauss_table[512] = {
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 2,
    2, 2, 3, 3, 3, 3, 3, 4, 4, 4, 4, 4, 5, 5, 5, 5,
    6, 6, 6, 6, 7, 7, 7, 8, 8, 8, 9, 9, 9, 10, 10, 10,
    11, 11, 11, 12, 12, 13, 13, 14, 14, 15, 15, 15, 16, 16, 17, 17,
    18, 19, 19, 20, 20, 21, 21, 22, 23, 23, 24, 24, 25, 26, 27, 27,
    28, 29, 29, 30, 31, 32, 32, 33, 34, 35, 36, 36, 37, 38, 39, 40,
    41, 42, 43, 44, 45, 46, 47, 48, 49, 50, 51, 52, 53, 54, 55, 56,
    58, 59, 60, 61, 62, 64, 65, 66, 67, 69, 70, 71, 73, 74, 76, 77,
    78, 80, 81, 83, 84, 86, 87, 89, 90, 92, 94, 95, 97, 99, 100, 102,
    104, 106, 107, 109, 111, 113, 115, 117, 118, 120, 122, 124, 126, 128, 130, 132,
    134, 137, 139, 141, 143, 145, 147, 150, 152, 154, 156, 159, 161, 163, 166, 168,
    171, 173, 175, 178, 180, 183, 186, 188, 191, 193, 196, 199, 201, 204, 207, 210,
    212, 215, 218, 221, 224, 227, 230, 233, 236, 239, 242, 245, 248, 251, 254, 257,
    260, 263, 267, 270, 273, 276, 280, 283, 286, 290, 293, 297, 300, 304, 307, 311,
    314, 318, 321, 325, 328, 332, 336, 339, 343, 347, 351, 354, 358, 362, 366, 370,
    374, 378, 381, 385, 389, 393, 397, 401, 405, 410, 414, 418, 422, 426, 430, 434,
    439, 443, 447, 451, 456, 460, 464, 469, 473, 477, 482, 486, 491, 495, 499, 504,
    508, 513, 517, 522, 527, 531, 536, 540, 545, 550, 554, 559, 563, 568, 573, 577,
    582, 587, 592, 596, 601, 606, 611, 615, 620, 625, 630, 635, 640, 644, 649, 654,
    659, 664, 669, 674, 678, 683, 688, 693, 698, 703, 708, 713, 718, 723, 728, 732,
    737, 742, 747, 752, 757, 762, 767, 772, 777, 782, 787, 792, 797, 802, 806, 811,
    816, 821, 826, 831, 836, 841, 846, 851, 855, 860, 865, 870, 875, 880, 884, 889,
    894, 899, 904, 908, 913, 918, 923, 927, 932, 937, 941, 946, 951, 955, 960, 965,
    969, 974, 978, 983, 988, 992, 997, 1001, 1005, 1010, 1014, 1019, 1023, 1027, 1032, 1036,
    1040, 1045, 1049, 1053, 1057, 1061, 1066, 1070, 1074, 1078, 1082, 1086, 1090, 1094, 1098, 1102,
    1106, 1109, 1113, 1117, 1121, 1125, 1128, 1132, 1136, 1139, 1143, 1146, 1150, 1153, 1157, 1160,
    1164, 1167, 1170, 1174, 1177, 1180, 1183, 1186, 1190, 1193, 1196, 1199, 1202, 1205, 1207, 1210,
    1213, 1216, 1219, 1221, 1224, 1227, 1229, 1232, 1234, 1237, 1239, 1241, 1244, 1246, 1248, 1251,
    1253, 1255, 1257, 1259, 1261, 1263, 1265, 1267, 1269, 1270, 1272, 1274, 1275, 1277, 1279, 1280,
    1282, 1283, 1284, 1286, 1287, 1288, 1290, 1291, 1292, 1293, 1294, 1295, 1296, 1297, 1297, 1298,
    1299, 1300, 1300, 1301, 1302, 1302, 1303, 1303, 1303, 1304, 1304, 1304, 1304, 1304, 1305, 1305,
};

namespace {

enum { kAttack = 0, kDecay = 1, kSustain = 2, kRelease = 4 };

inline int clamp16(int v) { return v < -32768 ? -32768 : (v > 32767 ? 32767 : v); }

// clamp16 with one test on the common in-range side.
inline int clamp16_rare(int v) {
  if (__builtin_expect((uint32_t)(v + 32768) > 0xFFFF, 0)) v = v < 0 ? -32768 : 32767;
  return v;
}

// The cache of decoded BRR blocks may be used (see Dsp::brr_cache).
bool g_brr_cache = true;

inline uint16_t ram16(const uint8_t *ram, uint16_t a) {
  return (uint16_t)(ram[a] | (ram[(uint16_t)(a + 1)] << 8));
}

void decode_brr(Dsp *d, int v) {
  DspVoice &vc = d->voice[v];
  vc.buf[0] = vc.buf[16];
  vc.buf[1] = vc.buf[17];
  vc.buf[2] = vc.buf[18];
  if (vc.header_flags & 1) {
    vc.brr_addr = ram16(d->ram, (uint16_t)(d->dir_base + vc.srcn * 4 + 2));
    if (vc.header_flags == 1) {
      vc.state = kRelease;
      vc.envelope = 0;
    }
    d->regs[0x7C] |= (uint8_t)(1u << v);
  }
  const uint8_t *ram = d->ram;
  uint8_t header = ram[vc.brr_addr];
  vc.brr_addr++;
  int shift = header >> 4;
  int filter = (header >> 2) & 3;
  vc.header_flags = header & 3;
  int p1 = vc.p1, p2 = vc.p2;
  for (int k = 0; k < 16; k += 2) {
    uint8_t byte = ram[vc.brr_addr];
    vc.brr_addr++;
    for (int h = 0; h < 2; h++) {
      int nib = h == 0 ? (byte >> 4) : (byte & 0x0F);
      nib = (nib ^ 8) - 8;  // sign-extend 4 bits
      int s;
      if (shift <= 12)
        s = (nib << shift) >> 1;
      else
        s = nib < 0 ? -2048 : 0;
      switch (filter) {
        case 1: s += p1 + ((-p1) >> 4); break;
        case 2: s += 2 * p1 + ((-3 * p1) >> 5) - p2 + (p2 >> 4); break;
        case 3: s += 2 * p1 + ((-13 * p1) >> 6) - p2 + ((3 * p2) >> 4); break;
        default: break;
      }
      s = clamp16(s);
      s = (int16_t)(s * 2) >> 1;
      vc.buf[3 + k + h] = (int16_t)s;
      p2 = p1;
      p1 = s;
    }
  }
  vc.p1 = (int16_t)p1;
  vc.p2 = (int16_t)p2;
}

// One block's 16 samples for a shift of 12 or less, the filter fixed, byte
// by byte (the high nibble first; each sign-extended by an arithmetic
// shift). Unfiltered samples stay within 15 bits, so only filtered ones are
// clamped and wrapped.
#if defined(__SSE2__)
// The block's sixteen unfiltered samples, (nibble shl shift) shr 1 for a
// shift of 12 or less, the high nibble of each byte first: each nibble
// sign-extended from the top of a 16-bit lane and shifted down again.
inline void brr_unfiltered(int16_t *base, const uint8_t *src, int shift) {
  const __m128i bytes = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(src));
  const __m128i low4 = _mm_set1_epi8(0x0F);
  const __m128i hi = _mm_and_si128(_mm_srli_epi16(bytes, 4), low4), lo = _mm_and_si128(bytes, low4);
  const __m128i nibs = _mm_unpacklo_epi8(hi, lo);
  const __m128i down = _mm_cvtsi32_si128(13 - shift);
  const __m128i a = _mm_sra_epi16(_mm_slli_epi16(_mm_unpacklo_epi8(nibs, _mm_setzero_si128()), 12), down);
  const __m128i b = _mm_sra_epi16(_mm_slli_epi16(_mm_unpackhi_epi8(nibs, _mm_setzero_si128()), 12), down);
  _mm_storeu_si128(reinterpret_cast<__m128i *>(base), a);
  _mm_storeu_si128(reinterpret_cast<__m128i *>(base + 8), b);
}
#else
inline void brr_unfiltered(int16_t *base, const uint8_t *src, int shift) {
  for (int b = 0; b < 8; b++) {
    base[2 * b] = (int16_t)((((int)(int8_t)src[b] >> 4) << shift) >> 1);
    base[2 * b + 1] = (int16_t)((((int)(int8_t)(uint8_t)(src[b] << 4) >> 4) << shift) >> 1);
  }
}
#endif

// The filter's prediction from the two samples before.
template <int filter>
inline int brr_prediction(int p1, int p2) {
  if constexpr (filter == 1) return p1 + ((-p1) >> 4);
  if constexpr (filter == 2) return 2 * p1 + ((-3 * p1) >> 5) - p2 + (p2 >> 4);
  if constexpr (filter == 3) return 2 * p1 + ((-13 * p1) >> 6) - p2 + ((3 * p2) >> 4);
  return 0;
}

// One block's 16 samples for a shift of 12 or less, the filter fixed.
// Unfiltered samples stay within 15 bits, so only filtered ones are clamped
// and wrapped.
template <int filter>
inline void brr_block(int16_t *out, const uint8_t *src, int shift, int &p1_io, int &p2_io) {
  if constexpr (filter == 0) {
    brr_unfiltered(out, src, shift);
    p1_io = out[15];
    p2_io = out[14];
    return;
  }
  alignas(16) int16_t base[16];
  brr_unfiltered(base, src, shift);
  // The unfiltered samples read back one by one from memory (one load each
  // rather than an extract and a sign extension from the register).
  asm volatile("" : : "m"(base) : "memory");
  // First without the clamp and the wrap, noting whether any sample left 15
  // bits (then s + 16384 has a bit above 14 set, and so has the OR of all);
  // within 15 bits they change nothing, and a block that did leave them is
  // taken again from the start with them.
  int p1 = p1_io, p2 = p2_io;
  uint32_t spill = 0;
#pragma GCC unroll 16
  for (int k = 0; k < 16; k++) {
    int s = base[k] + brr_prediction<filter>(p1, p2);
    spill |= (uint32_t)(s + 16384);
    out[k] = (int16_t)s;
    p2 = p1;
    p1 = s;
  }
  if (__builtin_expect(spill > 0x7FFF, 0)) {
    p1 = p1_io;
    p2 = p2_io;
    for (int k = 0; k < 16; k++) {
      int s = clamp16(base[k] + brr_prediction<filter>(p1, p2));
      s = (int16_t)(s * 2) >> 1;
      out[k] = (int16_t)s;
      p2 = p1;
      p1 = s;
    }
    dsp_brr_spilled_blocks++;
  }
  p1_io = p1;
  p2_io = p2;
}

// A filtered block decoded afresh, out of line: the cache answers most, and
// the set-up around it stays light.
// The block's last two samples come back from out[15] and out[14].
__attribute__((noinline)) void brr_filtered_block(int16_t *out, const uint8_t *src, int shift, int filter, int p1,
                                                  int p2) {
  switch (filter) {
    case 1: brr_block<1>(out, src, shift, p1, p2); break;
    case 2: brr_block<2>(out, src, shift, p1, p2); break;
    default: brr_block<3>(out, src, shift, p1, p2); break;
  }
}

// decode_brr's result with the filter chosen once per block; a block whose
// shift is above 12 or whose bytes run past $FFFF goes the plain way.
__attribute__((noinline)) void decode_brr_fast(Dsp *d, int v) {
  DspVoice &vc = d->voice[v];
  const uint8_t *ram = d->ram;
  const bool ended = vc.header_flags & 1;
  const uint16_t addr = ended ? ram16(ram, (uint16_t)(d->dir_base + vc.srcn * 4 + 2)) : vc.brr_addr;
  const uint8_t header = ram[addr];
  const int shift = header >> 4;
  if (shift > 12 || addr > 0xFFF7) {
    decode_brr(d, v);
    return;
  }
  vc.buf[0] = vc.buf[16];
  vc.buf[1] = vc.buf[17];
  vc.buf[2] = vc.buf[18];
  if (ended) {
    if (vc.header_flags == 1) {
      vc.state = kRelease;
      vc.envelope = 0;
    }
    d->regs[0x7C] |= (uint8_t)(1u << v);
  }
  vc.header_flags = header & 3;
  vc.brr_addr = (uint16_t)(addr + 9);
  int p1 = vc.p1, p2 = vc.p2;
  const uint8_t *src = ram + addr + 1;
  const int filter = (header >> 2) & 3;
  if (filter == 0) {
    brr_block<0>(vc.buf + 3, src, shift, p1, p2);
  } else {
    // A filtered block's samples follow from its bytes and the two samples
    // before it alone: a block decoded before from the same is taken as it
    // came out.
    uint64_t data;
    std::memcpy(&data, src, 8);
    const uint64_t key = (uint64_t)(uint16_t)p1 | (uint64_t)(uint16_t)p2 << 16 | (uint64_t)(header & 0xFC) << 32 |
                         1ull << 40;
    const uint32_t hash = ((uint32_t)addr * 0x9E3779B1u) ^ ((uint32_t)key * 0x85EBCA77u);
    DspBrrBlock &e = d->brr_cache[hash >> 24];
    if (g_brr_cache && e.data == data && e.key == key) {
      std::memcpy(vc.buf + 3, e.out, sizeof e.out);
      p1 = e.out[15];
      p2 = e.out[14];
      dsp_brr_cached_blocks++;
    } else {
      brr_filtered_block(vc.buf + 3, src, shift, filter, p1, p2);
      p1 = vc.buf[3 + 15];
      p2 = vc.buf[3 + 14];
      std::memcpy(e.out, vc.buf + 3, sizeof e.out);
      e.data = data;
      e.key = key;
    }
  }
  vc.p1 = (int16_t)p1;
  vc.p2 = (int16_t)p2;
}

// The rate period of the envelope's current mode (0: it does not move).
inline uint16_t envelope_period(const DspVoice &vc) {
  if (vc.gain_mode_flag) return vc.gain_period;
  if (vc.state == kAttack) return vc.attack_period;
  if (vc.state == kDecay) return vc.decay_period;
  return vc.sustain_period;
}

// The envelope's value this sample for a voice not in release nor held by
// its key-on delay, worked out from the envelope `env` every sample whether
// or not the rate counter lets it be stored. It moves `state` on: from decay
// to sustain when the value's top three bits equal the sustain level (GAIN's
// top three bits in GAIN mode, ADSR2's otherwise), and from attack to decay
// when the value leaves 0..2047, in either mode. Returns the value clipped to
// 0..2047.
inline int envelope_value(const DspVoice &vc, int env, uint8_t &state) {
  int value, level;
  if (vc.gain_mode_flag) {
    if (vc.direct_gain_flag) {
      value = vc.direct_gain;
      level = vc.direct_gain >> 9;  // GAIN bits 5-6 of a direct value, bit 7 clear
    } else {
      switch (vc.gain_mode) {
        case 0: value = env - 32; break;
        case 1: value = env - ((env - 1) >> 8) - 1; break;
        case 2: value = env + 32; break;
        default: value = env + (env < 1536 ? 32 : 8); break;
      }
      level = 4 | vc.gain_mode;
    }
  } else {
    if (state == kAttack) value = env + (vc.attack_period == 1 ? 1024 : 32);
    else value = env - ((env - 1) >> 8) - 1;
    level = (vc.sustain_boundary >> 8) - 1;
  }
  if (state == kDecay && (value >> 8) == level) state = kSustain;
  if ((uint32_t)value > 2047) {
    value = value < 0 ? 0 : 2047;
    if (state == kAttack) state = kDecay;
  }
  return value;
}

// One sample of the envelope, key-on delay and release included: the rate
// counter decides only whether the value is stored.
inline void envelope_sample(DspVoice &vc) {
  if (vc.kon_delay != 0) {
    vc.envelope = 0;
  } else if (vc.state == kRelease) {
    vc.envelope = (uint16_t)(vc.envelope > 8 ? vc.envelope - 8 : 0);
  } else {
    const uint16_t period = envelope_period(vc);  // of the state before this sample
    const bool direct = vc.gain_mode_flag && vc.direct_gain_flag;
    uint8_t state = vc.state;
    const int value = envelope_value(vc, vc.envelope, state);
    vc.state = state;
    if (direct) {
      vc.envelope = (uint16_t)value;
    } else if (period > 0) {
      vc.rate_counter++;
      if (vc.rate_counter >= period) {
        vc.rate_counter = 0;
        vc.envelope = (uint16_t)value;
      }
    }
  }
}

// A key-on taken: the voice restarts at its source's start address in attack
// with envelope 0, its first block decoded at once and the interpolation
// window on that block's first four samples, held for the key-on delay.
template <bool fast>
inline void voice_key_on(Dsp *d, DspVoice &vc, int v) {
  vc.kon_pending = 0;
  vc.header_flags = 0;
  vc.brr_addr = ram16(d->ram, (uint16_t)(d->dir_base + vc.srcn * 4));
  std::memset(vc.buf, 0, sizeof vc.buf);
  d->regs[0x7C] &= (uint8_t)~(1u << v);  // key-on clears the end flag
  if (fast) decode_brr_fast(d, v);
  else decode_brr(d, v);
  vc.counter = 0x3000;  // buffer position 3: the block's first sample, index 0
  vc.kon_delay = DSP_KEY_ON_HOLD;
}

inline void voice_step_plain(Dsp *d, int v) {
  DspVoice &vc = d->voice[v];
  if (vc.kon_delay != 0) {
    vc.kon_delay--;  // the counter stands still while a key-on holds the voice
  } else {
    // Pitch, with modulation from the previous voice.
    uint32_t pitch = vc.pitch;
    if (v > 0 && vc.pmon) {
      int m = ((int)pitch * ((d->voice[v - 1].output >> 4) + 1024)) >> 10;
      pitch = (uint16_t)m;
      if (pitch > 0x3FFF) pitch = 0x3FFF;
    }
    uint32_t next = vc.counter + pitch;
    if (next > 0xFFFF) decode_brr(d, v);
    vc.counter = (uint16_t)next;
  }

  // Sample.
  int sample;
  if (vc.noise) {
    sample = d->noise;
  } else {
    const int16_t *s = vc.buf + (vc.counter >> 12);
    int i = (vc.counter >> 4) & 0xFF;
    const int16_t *g = dsp_gauss_table;
    int sum = ((s[0] * g[255 - i]) >> 10) + ((s[1] * g[511 - i]) >> 10) + ((s[2] * g[256 + i]) >> 10);
    sum = (int16_t)sum;
    sum += (s[3] * g[i]) >> 10;
    sample = clamp16(sum) >> 1;
  }

  // Key events.
  if (d->key_phase) {
    if (vc.koff) {
      vc.state = kRelease;
    } else if (vc.kon_pending) {
      voice_key_on<false>(d, vc, v);
      vc.envelope = 0;
      vc.state = kAttack;
    }
  }
  if (d->soft_reset) {
    vc.state = kRelease;
    vc.envelope = 0;
  }

  envelope_sample(vc);

  // Output.
  d->regs[(v << 4) | 8] = (uint8_t)(vc.envelope >> 4);
  vc.output = (int16_t)((sample * (int)vc.envelope) >> 11);
  d->regs[(v << 4) | 9] = (uint8_t)(vc.output >> 7);
}

// True when voice_step would leave the voice as it is with its outputs 0:
// no pitch (so no position change and no block decoded), envelope 0, no
// key-on waiting or holding it, and an envelope that stays 0 in a state
// that stays as it is this sample (released, or a direct gain of 0, or a
// rate of "never" with no key-off or soft reset to release it, and a value
// worked out from 0 that moves the state nowhere: a linear decrease from 0
// takes an attack to decay at any rate).
// `releasing`: the soft reset is on; `key_phase`: this sample acts on key
// events.
inline bool voice_frozen(const DspVoice &vc, bool releasing, bool key_phase) {
  if ((vc.pitch | vc.envelope) != 0 || vc.kon_pending || vc.kon_delay) return false;
  if (vc.state == kRelease) return true;
  if (releasing || (key_phase && vc.koff)) return false;
  if (vc.gain_mode_flag && vc.direct_gain_flag) {
    if (vc.direct_gain != 0) return false;
  } else if (envelope_period(vc) != 0) {
    return false;
  }
  uint8_t state = vc.state;
  envelope_value(vc, 0, state);
  return state == vc.state;
}

// The Gaussian weights of one interpolation index side by side, in the
// order of the four samples they weigh (oldest first).
struct GaussRow {
  int16_t w[4];
};
struct GaussRows {
  GaussRow row[256];
};
constexpr GaussRows make_gauss_rows() {
  GaussRows t{};
  for (int i = 0; i < 256; i++) {
    t.row[i].w[0] = dsp_gauss_table[255 - i];
    t.row[i].w[1] = dsp_gauss_table[511 - i];
    t.row[i].w[2] = dsp_gauss_table[256 + i];
    t.row[i].w[3] = dsp_gauss_table[i];
  }
  return t;
}
constexpr GaussRows kGaussRows = make_gauss_rows();

// The voice's interpolated (or noise) sample at its current position.
inline int voice_sample(const Dsp *d, const DspVoice &vc) {
  if (vc.noise) return d->noise;
  const int16_t *s = vc.buf + (vc.counter >> 12);
  const int16_t *g = kGaussRows.row[(vc.counter >> 4) & 0xFF].w;
  int sum = ((s[0] * g[0]) >> 10) + ((s[1] * g[1]) >> 10) + ((s[2] * g[2]) >> 10);
  sum = (int16_t)sum;
  sum += (s[3] * g[3]) >> 10;
  return clamp16_rare(sum) >> 1;
}

// voice_step_plain's result by a shorter road: the envelope and state are
// worked out in locals and stored once, and the sample is interpolated only
// when the envelope leaves the voice audible (an envelope of 0 makes the
// output 0 whatever the sample; a key-on leaves it 0 for this sample).
// `prev_output` is the voice below's output of this sample. Returns the
// voice's output.
template <bool key_phase>
inline int voice_step_fast(Dsp *d, DspVoice &vc, int v, int prev_output, bool releasing) {
  if (__builtin_expect(vc.kon_delay != 0, 0)) {
    vc.kon_delay--;  // the counter stands still while a key-on holds the voice
  } else {
    uint32_t pitch = vc.pitch;
    if (v > 0 && vc.pmon) {
      pitch = (uint16_t)(((int)pitch * ((prev_output >> 4) + 1024)) >> 10);
      if (pitch > 0x3FFF) pitch = 0x3FFF;
    }
    const uint32_t next = vc.counter + pitch;
    if (next > 0xFFFF) decode_brr_fast(d, v);  // may end the voice: state and envelope read after it
    vc.counter = (uint16_t)next;
  }

  uint8_t state = vc.state;
  int env = vc.envelope;
  if constexpr (key_phase) {
    if (vc.koff) {
      state = kRelease;
    } else if (vc.kon_pending) {
      voice_key_on<true>(d, vc, v);
      env = 0;
      state = kAttack;
    }
  }
  if (releasing) {
    state = kRelease;
    env = 0;
  }

  if (__builtin_expect(vc.kon_delay != 0, 0)) {
    env = 0;
  } else if (state == kRelease) {
    env = env > 8 ? env - 8 : 0;
  } else {
    if (vc.gain_mode_flag && vc.direct_gain_flag) {
      env = envelope_value(vc, env, state);
    } else {
      const uint16_t period = vc.gain_mode_flag ? vc.gain_period
                              : state == kAttack ? vc.attack_period
                              : state == kDecay  ? vc.decay_period
                                                 : vc.sustain_period;
      bool store = false;
      if (period > 0) {
        uint16_t count = (uint16_t)(vc.rate_counter + 1);
        if (count >= period) {
          count = 0;
          store = true;
        }
        vc.rate_counter = count;
      }
      // Only an attack or a decay moves on by a value that is not stored.
      if (store || state < kSustain) {
        const int value = envelope_value(vc, env, state);
        if (store) env = value;
      }
    }
  }
  vc.state = state;
  vc.envelope = (uint16_t)env;

  int out = 0;
  if (env != 0) out = (int16_t)((voice_sample(d, vc) * env) >> 11);
  vc.output = (int16_t)out;
  uint8_t *regs = d->regs + (v << 4);
  regs[8] = (uint8_t)(env >> 4);
  regs[9] = (uint8_t)(out >> 7);
  return out;
}

void echo_step_plain(Dsp *d, int *left, int *right, int fb_l, int fb_r) {
  uint8_t *ram = d->ram;
  // A pass of the buffer takes its length (EDL) at its first frame.
  if (d->echo_pos == 0) d->echo_countdown = d->echo_length;
  uint16_t a = (uint16_t)(d->echo_base + d->echo_pos * 4);
  int16_t in_l = (int16_t)ram16(ram, a);
  int16_t in_r = (int16_t)ram16(ram, (uint16_t)(a + 2));
  int idx = d->fir_index;
  d->fir_hist[0][idx] = (int16_t)(in_l >> 1);
  d->fir_hist[1][idx] = (int16_t)(in_r >> 1);
  if (!d->echo_write && d->evol_l == 0 && d->evol_r == 0) {
    // The filter's output reaches neither the mix nor the buffer.
    d->echo_pos++;
    d->fir_index = (uint8_t)((idx + 1) & 7);
    if (--d->echo_countdown == 0) d->echo_pos = 0;
    return;
  }
  int fir_out[2];
  for (int ch = 0; ch < 2; ch++) {
    const int16_t *h = d->fir_hist[ch];
    int sum = 0;
    for (int k = 0; k < 7; k++) sum += (d->fir[k] * h[(idx + 1 + k) & 7]) >> 6;
    sum = (int16_t)sum;
    sum += (int16_t)((d->fir[7] * h[idx]) >> 6);
    fir_out[ch] = clamp16(sum) & ~1;
  }
  *left = clamp16(*left + ((fir_out[0] * d->evol_l) >> 7));
  *right = clamp16(*right + ((fir_out[1] * d->evol_r) >> 7));
  fb_l = clamp16(fb_l + ((fir_out[0] * d->efb) >> 7)) & ~1;
  fb_r = clamp16(fb_r + ((fir_out[1] * d->efb) >> 7)) & ~1;
  if (d->echo_write) {
    ram[a] = (uint8_t)fb_l;
    ram[(uint16_t)(a + 1)] = (uint8_t)(fb_l >> 8);
    ram[(uint16_t)(a + 2)] = (uint8_t)fb_r;
    ram[(uint16_t)(a + 3)] = (uint8_t)(fb_r >> 8);
  }
  d->echo_pos++;
  d->fir_index = (uint8_t)((idx + 1) & 7);
  if (--d->echo_countdown == 0) d->echo_pos = 0;
}

// A left and right sum in the making.
struct StereoSum {
  int left, right;
};

// The echo filter's output mixed into `mix` and, with echo writes on, the
// feedback written to the buffer's frame at `a` (echo_step_plain's second
// half).
#if defined(__SSE2__)
// The filter's sums of both channels, eight taps side by side: the history
// twice over, so that the eight inputs from the oldest (idx + 1) to the
// newest (idx) lie in a row; each product (exact in 32 bits) shifted on its
// own, the oldest seven summed and truncated to 16 bits, the newest's
// truncated product added.
inline void fir_sums_sse2(const Dsp *d, int idx, int *out0, int *out1) {
  int64_t taps;
  std::memcpy(&taps, d->fir, 8);
  const __m128i c8 = _mm_cvtsi64_si128(taps);
  const __m128i c = _mm_srai_epi16(_mm_unpacklo_epi8(c8, c8), 8);
  const __m128i seven = _mm_set_epi32(0, -1, -1, -1);
  int out[2];
  for (int ch = 0; ch < 2; ch++) {
    int16_t twice[16];
    std::memcpy(twice, d->fir_hist[ch], 16);
    std::memcpy(twice + 8, d->fir_hist[ch], 16);
    const __m128i h = _mm_loadu_si128(reinterpret_cast<const __m128i *>(twice + idx + 1));
    const __m128i lo = _mm_mullo_epi16(h, c), hi = _mm_mulhi_epi16(h, c);
    const __m128i p0 = _mm_srai_epi32(_mm_unpacklo_epi16(lo, hi), 6);  // taps 0-3
    const __m128i p1 = _mm_srai_epi32(_mm_unpackhi_epi16(lo, hi), 6);  // taps 4-7
    const int newest = _mm_cvtsi128_si32(_mm_shuffle_epi32(p1, 0xFF));
    __m128i sum = _mm_add_epi32(p0, _mm_and_si128(p1, seven));
    sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, 0x4E));
    sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, 0xB1));
    out[ch] = (int16_t)_mm_cvtsi128_si32(sum) + (int16_t)newest;
  }
  *out0 = out[0];
  *out1 = out[1];
}
#endif

__attribute__((noinline)) StereoSum echo_filter(Dsp *d, int idx, uint16_t a, StereoSum mix, int fb_l, int fb_r) {
  uint8_t *ram = d->ram;
  int sum0, sum1;
#if defined(__SSE2__)
  fir_sums_sse2(d, idx, &sum0, &sum1);
#else
  // Both channels tap by tap, oldest input first, the newest (at idx) last.
  const int16_t *h0 = d->fir_hist[0], *h1 = d->fir_hist[1];
  sum0 = 0;
  sum1 = 0;
#pragma GCC unroll 7
  for (int k = 0; k < 7; k++) {
    const int j = (idx + 1 + k) & 7;
    const int c = d->fir[k];
    sum0 += (c * h0[j]) >> 6;
    sum1 += (c * h1[j]) >> 6;
  }
  const int c7 = d->fir[7];
  sum0 = (int16_t)sum0 + (int16_t)((c7 * h0[idx]) >> 6);
  sum1 = (int16_t)sum1 + (int16_t)((c7 * h1[idx]) >> 6);
#endif
  const int fir_out[2] = {clamp16_rare(sum0) & ~1, clamp16_rare(sum1) & ~1};
  mix.left = clamp16_rare(mix.left + ((fir_out[0] * d->evol_l) >> 7));
  mix.right = clamp16_rare(mix.right + ((fir_out[1] * d->evol_r) >> 7));
  if (d->echo_write) {
    fb_l = clamp16_rare(fb_l + ((fir_out[0] * d->efb) >> 7)) & ~1;
    fb_r = clamp16_rare(fb_r + ((fir_out[1] * d->efb) >> 7)) & ~1;
    ram[a] = (uint8_t)fb_l;
    ram[(uint16_t)(a + 1)] = (uint8_t)(fb_l >> 8);
    ram[(uint16_t)(a + 2)] = (uint8_t)fb_r;
    ram[(uint16_t)(a + 3)] = (uint8_t)(fb_r >> 8);
  }
  return mix;
}

DspVoiceLoop g_voice_loop = DspVoiceLoop::ByCost;

#if defined(DSP_WIDE_VOICES)
const bool g_has_avx2 = [] {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") != 0;
}();
#else
constexpr bool g_has_avx2 = false;
#endif
// The eight-lane loop may run: AVX2, and not switched off.
bool g_wide_ok = g_has_avx2;

// echo_step_plain's first half: the position and the filter's history move
// on, the buffer's frame read in place. Returns true when the filter's
// output reaches the mix or the buffer (the filter then runs on the frame at
// `*a`, the newest input at `*idx`).
inline bool echo_advance(Dsp *d, int *idx_out, uint16_t *a_out) {
  const uint8_t *ram = d->ram;
  const uint32_t pos = d->echo_pos;
  uint16_t countdown = pos == 0 ? d->echo_length : d->echo_countdown;
  const uint16_t a = (uint16_t)(d->echo_base + pos * 4);
  const int idx = d->fir_index;
  countdown--;
  d->echo_countdown = countdown;
  d->echo_pos = countdown == 0 ? 0 : (uint16_t)(pos + 1);
  d->fir_index = (uint8_t)((idx + 1) & 7);
  // A page for base and frames of 4 bytes keep a frame below $10000; only a
  // loaded state can hold a base that runs one past the top.
  const bool inside = a <= 0xFFFC;
  const uint8_t *f = ram + a;
  const int16_t in_l = inside ? (int16_t)(f[0] | (f[1] << 8)) : (int16_t)ram16(ram, a);
  const int16_t in_r = inside ? (int16_t)(f[2] | (f[3] << 8)) : (int16_t)ram16(ram, (uint16_t)(a + 2));
  d->fir_hist[0][idx] = (int16_t)(in_l >> 1);
  d->fir_hist[1][idx] = (int16_t)(in_r >> 1);
  *idx_out = idx;
  *a_out = a;
  return d->echo_write || d->evol_l != 0 || d->evol_r != 0;
}

#if defined(DSP_WIDE_VOICES)
#define DSP_WIDE [[gnu::target("avx2")]]
#define DSP_WIDE_INLINE [[gnu::target("avx2"), gnu::always_inline]] inline

// The byte shuffles that put the history's eight inputs of each channel in
// a row from the oldest (after the newest at `idx`) to the newest.
struct FirRotations {
  uint8_t b[8][32];
};
constexpr FirRotations make_fir_rotations() {
  FirRotations t{};
  for (int idx = 0; idx < 8; idx++)
    for (int k = 0; k < 8; k++) {
      const int e = (idx + 1 + k) & 7;
      for (int half = 0; half < 2; half++) {
        t.b[idx][16 * half + 2 * k] = (uint8_t)(2 * e);
        t.b[idx][16 * half + 2 * k + 1] = (uint8_t)(2 * e + 1);
      }
    }
  return t;
}
constexpr FirRotations kFirRotations = make_fir_rotations();

// echo_filter's second half with both channels' taps in one register:
// `base` holds [left mix, right mix, left feedback, right feedback] (32-bit
// lanes, each within 16 bits); returns the mix's frame (left in the low
// half) and, with echo writes on, writes the feedback's. Each product
// shifted down by 6 is needed only modulo 2^16 (the seven older ones are
// summed and truncated to 16 bits, the newest is truncated on its own), so
// the 16 bits from bit 6 of each 32-bit product are put together from its
// low and high halves; the seven older are summed by horizontal adds in
// 16-bit lanes, and the newest added with saturation, which is the clamp.
DSP_WIDE_INLINE uint32_t echo_mix_wide(Dsp *d, int idx, uint16_t a, __m128i base) {
  const __m256i hist = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(d->fir_hist));
  const __m256i h = _mm256_shuffle_epi8(hist, _mm256_loadu_si256(reinterpret_cast<const __m256i *>(kFirRotations.b[idx])));
  const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(d->fir_taps));
  const __m256i q = _mm256_or_si256(_mm256_srli_epi16(_mm256_mullo_epi16(h, c), 6),
                                    _mm256_slli_epi16(_mm256_mulhi_epi16(h, c), 10));
  __m256i older = _mm256_blend_epi16(q, _mm256_setzero_si256(), 0x80);
  older = _mm256_hadd_epi16(older, older);
  older = _mm256_hadd_epi16(older, older);
  older = _mm256_hadd_epi16(older, older);
  // Word 0 of each channel's half: the filter's output, low bit cleared.
  const __m256i fir = _mm256_and_si256(_mm256_adds_epi16(older, _mm256_srli_si256(q, 14)), _mm256_set1_epi16(-2));
  const __m128i lr = _mm_unpacklo_epi16(_mm256_castsi256_si128(fir), _mm256_extracti128_si256(fir, 1));
  const __m128i fir32 = _mm_shuffle_epi32(_mm_cvtepi16_epi32(lr), 0x44);  // [left, right, left, right]
  // The mix and the feedback, the clamps as the saturation of a pack.
  const __m128i gain = _mm_loadu_si128(reinterpret_cast<const __m128i *>(d->echo_gain));
  const __m128i outs =
      _mm_packs_epi32(_mm_add_epi32(base, _mm_srai_epi32(_mm_mullo_epi32(fir32, gain), 7)), _mm_setzero_si128());
  const uint64_t four = (uint64_t)_mm_cvtsi128_si64(outs);  // mix left, right, feedback left, right
  if (d->echo_write) {
    const uint32_t frame = (uint32_t)(four >> 32) & 0xFFFEFFFEu;
    uint8_t *ram = d->ram;
    if (__builtin_expect(a <= 0xFFFC, 1)) {
      std::memcpy(ram + a, &frame, 4);
    } else {
      ram[a] = (uint8_t)frame;
      ram[(uint16_t)(a + 1)] = (uint8_t)(frame >> 8);
      ram[(uint16_t)(a + 2)] = (uint8_t)(frame >> 16);
      ram[(uint16_t)(a + 3)] = (uint8_t)(frame >> 24);
    }
  }
  dsp_wide_echo_filters++;
  return (uint32_t)four;
}

DSP_WIDE_INLINE StereoSum echo_filter_wide(Dsp *d, int idx, uint16_t a, StereoSum mix, int fb_l, int fb_r) {
  const uint32_t frame = echo_mix_wide(d, idx, a, _mm_setr_epi32(mix.left, mix.right, fb_l, fb_r));
  return StereoSum{(int16_t)frame, (int16_t)(frame >> 16)};
}

// The same out of line, for the loop voice by voice.
[[gnu::target("avx2"), gnu::noinline]] StereoSum echo_filter_wide_call(Dsp *d, int idx, uint16_t a, StereoSum mix,
                                                                      int fb_l, int fb_r) {
  return echo_filter_wide(d, idx, a, mix, fb_l, fb_r);
}
#endif

// echo_step_plain's result: the filter runs only when its output reaches
// the mix or the buffer.
inline StereoSum echo_step_fast(Dsp *d, StereoSum mix, int fb_l, int fb_r) {
  int idx;
  uint16_t a;
  if (!echo_advance(d, &idx, &a)) return mix;
#if defined(DSP_WIDE_VOICES)
  // The wide filter where the eight-lane loop may run, the SSE2 one otherwise.
  if (g_wide_ok) return echo_filter_wide_call(d, idx, a, mix, fb_l, fb_r);
#endif
  return echo_filter(d, idx, a, mix, fb_l, fb_r);
}

inline void put16(uint8_t *p, uint16_t v) {
  p[0] = (uint8_t)v;
  p[1] = (uint8_t)(v >> 8);
}
inline uint16_t get16(const uint8_t *p) { return (uint16_t)(p[0] | (p[1] << 8)); }
inline void put32(uint8_t *p, uint32_t v) {
  put16(p, (uint16_t)v);
  put16(p + 2, (uint16_t)(v >> 16));
}
inline uint32_t get32(const uint8_t *p) { return get16(p) | ((uint32_t)get16(p + 2) << 16); }

// ---- The eight voices side by side (DspLanes).

// The moving voices that make the lanes the cheaper loop. The lanes step
// all eight voices in one pass (one more for each voice in the longest
// chain of pitch modulation, each cheap while the envelopes are steady),
// the loop voice by voice only those that move: two moving voices pay for
// the lanes, one more for each pass beyond the second, and the lanes stay
// while one fewer moves, so that the loop does not change every sample
// (each change costs a sync or a take-up). Both loops give the same result;
// this only picks the cheaper.
void lanes_update_need(Dsp *d) {
  uint32_t chain = d->regs[0x2D] & 0xFE, passes = 1;
  while (chain) {
    chain &= chain << 1;
    passes++;
  }
  d->lanes.need = (uint8_t)((passes < 2 ? 2 : passes) - (d->lanes.live ? 1 : 0));
}

// The envelope's fields of lane v as voice v's register-given fields set
// them.
void lanes_envelope_config(Dsp *d, int v) {
  DspLanes &L = d->lanes;
  const DspVoice &vc = d->voice[v];
  const bool gain = vc.gain_mode_flag != 0;
  const bool direct = gain && vc.direct_gain_flag;
  if (gain) {
    L.period[0][v] = L.period[1][v] = L.period[2][v] = vc.gain_period;
    static constexpr int16_t kGainAdd[4] = {-32, 0, 32, 32};
    L.env_add[v] = kGainAdd[vc.gain_mode & 3];
    L.level[v] = (int16_t)(direct ? vc.direct_gain >> 9 : 4 | vc.gain_mode);
  } else {
    L.period[0][v] = vc.attack_period;
    L.period[1][v] = vc.decay_period;
    L.period[2][v] = vc.sustain_period;
    L.env_add[v] = (int16_t)(vc.attack_period == 1 ? 1024 : 32);
    L.level[v] = (int16_t)((vc.sustain_boundary >> 8) - 1);
  }
  L.direct_value[v] = vc.direct_gain;
  L.is_direct[v] = direct ? 0xFFFF : 0;
  L.is_exp_gain[v] = gain && !direct && vc.gain_mode == 1 ? 0xFFFF : 0;
  L.is_adsr[v] = gain ? 0 : 0xFFFF;
  L.is_bent[v] = gain && !direct && vc.gain_mode == 3 ? 0xFFFF : 0;
  L.env_steady = 0;
}

// The lanes taken up from the voice records: the working fields and all
// the register-given ones.
__attribute__((noinline)) void lanes_take_up(Dsp *d) {
  DspLanes &L = d->lanes;
  L.pmon_mask = L.kon_mask = L.koff_mask = 0;
  for (int v = 0; v < 8; v++) {
    const DspVoice &vc = d->voice[v];
    L.counter[v] = vc.counter;
    L.envelope[v] = vc.envelope;
    L.rate_counter[v] = vc.rate_counter;
    L.state[v] = vc.state;
    L.kon_delay[v] = vc.kon_delay;
    L.output[v] = vc.output;
    L.pitch[v] = vc.pitch;
    L.vol_l[v] = vc.vol_l;
    L.vol_r[v] = vc.vol_r;
    L.is_echo[v] = vc.echo ? -1 : 0;
    L.is_noise[v] = vc.noise ? 0xFFFF : 0;
    if (v > 0 && vc.pmon) L.pmon_mask |= (uint8_t)(1u << v);
    if (vc.kon_pending) L.kon_mask |= (uint8_t)(1u << v);
    if (vc.koff) L.koff_mask |= (uint8_t)(1u << v);
    lanes_envelope_config(d, v);
  }
  d->quiet_phases = 0;  // the voice loop that keeps it does not run meanwhile
  L.live = 1;
  lanes_update_need(d);
}

// A register write that changes what the lanes were given (the records
// have it already).
void lanes_note_write(Dsp *d, uint8_t reg, uint8_t value) {
  DspLanes &L = d->lanes;
  const int v = reg >> 4;
  const DspVoice &vc = d->voice[v];
  switch (reg & 0x0F) {
    case 0x0: L.vol_l[v] = vc.vol_l; break;
    case 0x1: L.vol_r[v] = vc.vol_r; break;
    case 0x2: case 0x3: L.pitch[v] = vc.pitch; break;
    case 0x5: case 0x6: case 0x7: lanes_envelope_config(d, v); break;
    case 0xC:
      if (v == 4) L.kon_mask |= value;
      else if (v == 5) L.koff_mask = value;
      break;
    case 0xD:
      if (v == 2) {
        L.pmon_mask = (uint8_t)(value & 0xFE);
      } else if (v == 3) {
        for (int k = 0; k < 8; k++) L.is_noise[k] = (value >> k) & 1 ? 0xFFFF : 0;
      } else if (v == 4) {
        for (int k = 0; k < 8; k++) L.is_echo[k] = (value >> k) & 1 ? -1 : 0;
      }
      break;
    default: break;
  }
}


// The volumes and taps as the AVX2 mix takes them (Dsp::mix_gain).
void gains_update(Dsp *d) {
  d->mix_gain[0] = d->mvol_l;
  d->mix_gain[1] = d->mvol_r;
  d->mix_gain[2] = d->mix_gain[3] = 128;
  d->echo_gain[0] = d->evol_l;
  d->echo_gain[1] = d->evol_r;
  d->echo_gain[2] = d->echo_gain[3] = d->efb;
  for (int k = 0; k < 8; k++) d->fir_taps[k] = d->fir_taps[8 + k] = d->fir[k];
}

// The set bits of each byte.
struct BitCounts {
  uint8_t n[256];
};
constexpr BitCounts make_bit_counts() {
  BitCounts t{};
  for (int i = 0; i < 256; i++) t.n[i] = (uint8_t)((i & 1) + t.n[i >> 1]);
  return t;
}
constexpr BitCounts kBitCounts = make_bit_counts();

}  // namespace

uint64_t dsp_wide_samples;
uint64_t dsp_wide_echo_filters;
uint64_t dsp_wide_plain_mixes;
uint64_t dsp_brr_spilled_blocks;
uint64_t dsp_wide_steady_envelopes;
uint64_t dsp_brr_cached_blocks;
uint64_t dsp_wide_tails;
uint64_t dsp_wide_steady_passes;

void dsp_set_brr_cache(bool on) { g_brr_cache = on; }

void dsp_set_voice_loop(DspVoiceLoop loop) {
  g_voice_loop = loop;
  g_wide_ok = g_has_avx2 && loop != DspVoiceLoop::Narrow;
}

bool dsp_wide_voices() { return g_wide_ok; }

void dsp_sync_voices(Dsp *d) {
  DspLanes &L = d->lanes;
  if (!L.live) return;
  for (int v = 0; v < 8; v++) {
    DspVoice &vc = d->voice[v];
    vc.counter = L.counter[v];
    vc.envelope = L.envelope[v];
    vc.rate_counter = L.rate_counter[v];
    vc.state = (uint8_t)L.state[v];
    vc.kon_delay = (uint8_t)L.kon_delay[v];
    vc.output = L.output[v];
    d->regs[(v << 4) | 8] = (uint8_t)(L.envelope[v] >> 4);
    d->regs[(v << 4) | 9] = (uint8_t)(L.output[v] >> 7);
  }
  d->quiet_phases = 0;
  L.live = 0;
  lanes_update_need(d);
}

Dsp dsp_create(uint8_t *ram) {
  Dsp d{};
  d.ram = ram;
  d.shadow = dsp_shadow_create();
  return d;
}

void dsp_reset(Dsp *d) {
  d->output_suppressed = 0;
  std::memset(d->regs, 0, sizeof d->regs);
  d->regs[0x7C] = 0xFF;
  d->regs[0x6C] = 0xE0;  // FLG as the console shows it after reset
  std::memset(d->voice, 0, sizeof d->voice);
  d->quiet_phases = 0;
  d->lanes.live = 0;
  d->lanes.busy = 0;
  // The envelope fields as the cleared ADSR1, ADSR2 and GAIN bytes give
  // them: ADSR1 bit 7 clear selects GAIN, and GAIN bit 7 clear a direct
  // value (0). A program that writes only GAIN then plays at that level.
  for (DspVoice &vc : d->voice) {
    vc.attack_period = dsp_rate_table[1];
    vc.decay_period = dsp_rate_table[16];
    vc.gain_mode_flag = 1;
    vc.sustain_period = dsp_rate_table[0];
    vc.sustain_boundary = 256;
    vc.direct_gain_flag = 1;
  }
  d->dir_base = 0;
  d->key_phase = 0;
  d->mute = 1;
  d->soft_reset = 1;
  d->mvol_l = d->mvol_r = 0;
  d->noise = -16384;
  d->noise_period = 0;
  d->noise_counter = 0;
  d->echo_write = 0;
  d->evol_l = d->evol_r = d->efb = 0;
  d->echo_base = 0;
  d->echo_length = 1;
  d->echo_countdown = 1;
  d->echo_pos = 0;
  d->fir_index = 0;
  std::memset(d->fir, 0, sizeof d->fir);
  std::memset(d->fir_hist, 0, sizeof d->fir_hist);
  std::memset(d->ring, 0, sizeof d->ring);
  d->ring_write = d->ring_read = 0;
  lanes_update_need(d);
  gains_update(d);
  if (d->mirror) {
    d->mirror->mask = (uint8_t)~d->mirror->mask;
  }
}

uint8_t dsp_read(Dsp *d, uint8_t reg) {
  reg &= 0x7F;
  if (reg == 0x4C) return 0;
  if (d->lanes.live && (reg & 0x0E) == 0x08) {
    // ENVX and OUTX of the lanes' latest sample.
    const int v = reg >> 4;
    return (reg & 1) ? (uint8_t)(d->lanes.output[v] >> 7) : (uint8_t)(d->lanes.envelope[v] >> 4);
  }
  return d->regs[reg];
}

void dsp_write(Dsp *d, uint8_t reg, uint8_t value) {
  apu_journal_dsp_write(reg, value);
  d->quiet_phases = 0;
  reg &= 0x7F;
  // ENVX or OUTX written: the byte stands until the next sample.
  if ((reg & 0x0E) == 0x08) dsp_sync_voices(d);
  int v = reg >> 4;
  DspVoice &vc = d->voice[v];
  switch (reg & 0x0F) {
    case 0x0: vc.vol_l = (int8_t)value; break;
    case 0x1: vc.vol_r = (int8_t)value; break;
    case 0x2: vc.pitch = (uint16_t)((vc.pitch & 0x3F00) | value); break;
    case 0x3: vc.pitch = (uint16_t)(((vc.pitch & 0xFF) | (value << 8)) & 0x3FFF); break;
    case 0x4: vc.srcn = value; break;
    case 0x5:
      vc.attack_period = dsp_rate_table[2 * (value & 0x0F) + 1];
      vc.decay_period = dsp_rate_table[2 * ((value >> 4) & 7) + 16];
      vc.gain_mode_flag = !(value & 0x80);
      break;
    case 0x6:
      vc.sustain_period = dsp_rate_table[value & 0x1F];
      vc.sustain_boundary = (uint16_t)(((value >> 5) + 1) * 256);
      break;
    case 0x7:
      vc.direct_gain_flag = !(value & 0x80);
      if (value & 0x80) {
        vc.gain_mode = (value >> 5) & 3;
        vc.gain_period = dsp_rate_table[value & 0x1F];
      } else {
        vc.direct_gain = (uint16_t)((value & 0x7F) * 16);
      }
      break;
    case 0xC:
      switch (v) {
        case 0: d->mvol_l = (int8_t)value; break;
        case 1: d->mvol_r = (int8_t)value; break;
        case 2: d->evol_l = (int8_t)value; break;
        case 3: d->evol_r = (int8_t)value; break;
        case 4:
          for (int k = 0; k < 8; k++)
            if (value & (1u << k)) d->voice[k].kon_pending = 1;
          break;
        case 5:
          for (int k = 0; k < 8; k++) d->voice[k].koff = (value >> k) & 1;
          break;
        case 6:
          d->soft_reset = value >> 7;
          d->mute = (value >> 6) & 1;
          d->echo_write = !(value & 0x20);
          d->noise_period = dsp_rate_table[value & 0x1F];
          break;
        case 7: value = 0; break;  // ENDX: cleared by any write
      }
      break;
    case 0xD:
      switch (v) {
        case 0: d->efb = (int8_t)value; break;
        case 2: for (int k = 0; k < 8; k++) d->voice[k].pmon = (value >> k) & 1; break;
        case 3: for (int k = 0; k < 8; k++) d->voice[k].noise = (value >> k) & 1; break;
        case 4: for (int k = 0; k < 8; k++) d->voice[k].echo = (value >> k) & 1; break;
        case 5: d->dir_base = (uint16_t)(value << 8); break;
        case 6: d->echo_base = (uint16_t)(value << 8); break;
        case 7: d->echo_length = (uint16_t)((value & 0x0F) ? (value & 0x0F) * 512 : 1); break;
        default: break;
      }
      break;
    case 0xF: d->fir[v] = (int8_t)value; break;
    default: break;
  }
  d->regs[reg] = value;
  if ((reg & 0x0F) == 0x0F || reg == 0x0C || reg == 0x1C || reg == 0x2C || reg == 0x3C || reg == 0x0D)
    gains_update(d);
  if (reg == 0x2D) lanes_update_need(d);
  if (d->lanes.live) lanes_note_write(d, reg, value);
}

namespace {

// The main mix after the master volume: the shadow and mirror mixes.
inline void sample_shadow_and_mirror(Dsp *d, int &left, int &right) {
  if (d->shadow) {
    int16_t ol, orr;
    dsp_shadow_process(d->shadow, d, (int16_t)left, (int16_t)right, &ol, &orr);
    left = ol;
    right = orr;
  }
  if (d->mirror) {
    int16_t ml = (int16_t)left, mr = (int16_t)right;
    dsp_mirror_mix(d, &ml, &mr);
    left = ml;
    right = mr;
  }
}

// The sample's end after the echo: mute, the noise, the output ring and the
// key phase.
inline void sample_end_frame(Dsp *d, uint32_t frame) {
  if (d->mute) frame = 0;

  if (d->noise_period) {
    if (++d->noise_counter >= d->noise_period) {
      d->noise_counter = 0;
      int n = d->noise;
      int nv = (((n ^ (n >> 1)) & 1) << 14) | ((n >> 1) & 0x3FFF);
      d->noise = (int16_t)((int16_t)(nv << 1) >> 1);
    }
  }

  if (!d->output_suppressed) {
    uint32_t occ = d->ring_write - d->ring_read;
    bool dropped = occ >= DSP_RING_FRAMES;
    if (!dropped) {
      std::memcpy(d->ring[d->ring_write & (DSP_RING_FRAMES - 1)], &frame, 4);  // left, right
      d->ring_write++;
    }
    if (!dropped && audio_stats_quiet) audio_stats_sample_kept(d->ring_write - d->ring_read);
    else audio_stats_sample((int16_t)frame, (int16_t)(frame >> 16), dropped, d->ring_write - d->ring_read);
  }
  d->key_phase ^= 1;
}
inline void sample_end(Dsp *d, int left, int right) {
  sample_end_frame(d, (uint16_t)left | (uint32_t)(uint16_t)right << 16);
}

#if defined(DSP_WIDE_VOICES)
// The sample's end from its dry and echo mixes, in one AVX2 register.
[[gnu::target("avx2"), gnu::noinline]] void sample_tail_wide_call(Dsp *d, int left, int right, int echo_l,
                                                                 int echo_r);
#endif


// dsp_cycle for one key phase.
template <bool key_phase>
__attribute__((noinline)) void sample_fast(Dsp *d) {
  int left = 0, right = 0, echo_l = 0, echo_r = 0;
  const bool releasing = d->soft_reset;  // no voice changes it
  const uint32_t phase_shift = key_phase ? 8u : 0u;
  const uint32_t known = (d->quiet_phases >> phase_shift) & 0xFF;
  if (known != 0xFF) {
    // Only the voices not known frozen in this phase are looked at, in
    // order (a voice's pitch modulation reads the one below); a known one
    // still has its outputs at 0 and adds nothing to the mix.
    uint32_t frozen = known;
    uint32_t todo = ~known & 0xFF;
    do {
      const int v = __builtin_ctz(todo);
      todo &= todo - 1;
      DspVoice &vc = d->voice[v];
      if (voice_frozen(vc, releasing, key_phase)) {
        // A silent voice without pitch whose envelope cannot move this
        // sample: its position, samples and envelope stay where they are;
        // only its outputs read 0.
        d->regs[(v << 4) | 8] = 0;
        d->regs[(v << 4) | 9] = 0;
        vc.output = 0;
        frozen |= 1u << v;
        continue;
      }
      const int out = voice_step_fast<key_phase>(d, vc, v, v > 0 ? d->voice[v - 1].output : 0, releasing);
      if (out == 0) continue;  // adds 0 to sums already in range
      const int l = (out * vc.vol_l) >> 6;
      const int r = (out * vc.vol_r) >> 6;
      left = clamp16_rare(left + l);
      right = clamp16_rare(right + r);
      if (vc.echo) {
        echo_l = clamp16_rare(echo_l + l);
        echo_r = clamp16_rare(echo_r + r);
      }
    } while (todo);
    // A voice that stepped may have changed what the other phase finds.
    const uint32_t stepped = ~frozen & 0xFF;
    const uint32_t other = ((d->quiet_phases >> (8u - phase_shift)) & 0xFF) & ~stepped;
    d->quiet_phases = (uint16_t)((frozen << phase_shift) | (other << (8u - phase_shift)));
    d->lanes.busy = kBitCounts.n[stepped];
  } else {
    d->lanes.busy = 0;
  }
#if defined(DSP_WIDE_VOICES)
  if (g_wide_ok && !d->shadow && !d->mirror) {
    sample_tail_wide_call(d, left, right, echo_l, echo_r);
    return;
  }
#endif
  left = clamp16_rare((left * d->mvol_l) >> 7);
  right = clamp16_rare((right * d->mvol_r) >> 7);
  sample_shadow_and_mirror(d, left, right);
  const StereoSum mixed = echo_step_fast(d, StereoSum{left, right}, echo_l, echo_r);
  left = mixed.left;
  right = mixed.right;
  sample_end(d, left, right);
}


#if defined(DSP_WIDE_VOICES)
// ---- The eight-lane sample (AVX2): every voice step of voice_step_fast
// done for the eight voices at once in 16-bit lanes, the interpolation's
// taps gathered and weighed in 32-bit ones, and the mix summed by prefix.
// What only some voices do now and then (a block decoded, a key-on) runs
// voice by voice on the records.

DSP_WIDE_INLINE __m128i lanes_load(const void *p) { return _mm_loadu_si128(static_cast<const __m128i *>(p)); }
DSP_WIDE_INLINE void lanes_store(void *p, __m128i x) { _mm_storeu_si128(static_cast<__m128i *>(p), x); }

// Lane v all ones where bit v of `bits` is set.
DSP_WIDE_INLINE __m128i lanes_of(uint32_t bits) {
  const __m128i bit = _mm_setr_epi16(1, 2, 4, 8, 16, 32, 64, 128);
  return _mm_cmpeq_epi16(_mm_and_si128(_mm_set1_epi16((short)bits), bit), bit);
}
// Bit v set where lane v is all ones.
DSP_WIDE_INLINE uint32_t bits_of(__m128i mask) {
  return (uint32_t)_mm_movemask_epi8(_mm_packs_epi16(mask, _mm_setzero_si128()));
}

// Inclusive prefix sums of eight 32-bit lanes.
DSP_WIDE_INLINE __m256i prefix8(__m256i x) {
  x = _mm256_add_epi32(x, _mm256_slli_si256(x, 4));
  x = _mm256_add_epi32(x, _mm256_slli_si256(x, 8));
  const __m256i low_total = _mm256_shuffle_epi32(_mm256_permute2x128_si256(x, x, 0x08), 0xFF);
  return _mm256_add_epi32(x, low_total);
}
DSP_WIDE_INLINE int lane7(__m256i x) { return _mm_extract_epi32(_mm256_extracti128_si256(x, 1), 3); }

// The sample's end from its dry and echo mixes [left, right, echo left,
// echo right] (32-bit lanes, each within 16 bits): the master volume (the
// echo mixes times 128 shr 7 stay as they are) clamped by a pack, the echo,
// then mute, the noise, the output ring and the key phase.
DSP_WIDE_INLINE void sample_tail_wide(Dsp *d, __m128i mixes) {
  const __m128i gain = _mm_load_si128(reinterpret_cast<const __m128i *>(d->mix_gain));
  const __m128i mixed = _mm_packs_epi32(_mm_srai_epi32(_mm_mullo_epi32(mixes, gain), 7), _mm_setzero_si128());
  uint32_t frame = (uint32_t)_mm_cvtsi128_si32(mixed);
  int idx;
  uint16_t a;
  if (echo_advance(d, &idx, &a)) frame = echo_mix_wide(d, idx, a, _mm_cvtepi16_epi32(mixed));
  dsp_wide_tails++;
  sample_end_frame(d, frame);
}

// The lanes' outputs this sample: the Gaussian interpolation over the four
// samples from each counter's position `C` (or the noise generator's value)
// times the envelope `E`.
DSP_WIDE_INLINE __m128i lanes_outputs(const Dsp *d, __m128i C, __m128i E) {
  const DspLanes &L = d->lanes;
  // Sample: Gaussian interpolation over the four samples from the
  // counter's position, or the noise generator's value.
  const __m256i c32 = _mm256_cvtepu16_epi32(C);
  const __m256i voice_offset = _mm256_setr_epi32(0, (int)sizeof(DspVoice), 2 * (int)sizeof(DspVoice),
                                                 3 * (int)sizeof(DspVoice), 4 * (int)sizeof(DspVoice),
                                                 5 * (int)sizeof(DspVoice), 6 * (int)sizeof(DspVoice),
                                                 7 * (int)sizeof(DspVoice));
  const __m256i at = _mm256_add_epi32(voice_offset, _mm256_and_si256(_mm256_srli_epi32(c32, 11), _mm256_set1_epi32(0x1E)));
  const __m256i row = _mm256_and_si256(_mm256_srli_epi32(c32, 1), _mm256_set1_epi32(0x7F8));
  const char *buf = reinterpret_cast<const char *>(d->voice[0].buf);
  const char *weights = reinterpret_cast<const char *>(kGaussRows.row[0].w);
  const __m256i s01 = _mm256_i32gather_epi32(reinterpret_cast<const int *>(buf), at, 1);
  const __m256i s23 = _mm256_i32gather_epi32(reinterpret_cast<const int *>(buf + 4), at, 1);
  const __m256i w01 = _mm256_i32gather_epi32(reinterpret_cast<const int *>(weights), row, 1);
  const __m256i w23 = _mm256_i32gather_epi32(reinterpret_cast<const int *>(weights + 4), row, 1);
  const __m256i low = _mm256_set1_epi32(0xFFFF);
  const __m256i p0 = _mm256_srai_epi32(_mm256_madd_epi16(s01, _mm256_and_si256(w01, low)), 10);
  const __m256i p1 = _mm256_srai_epi32(_mm256_madd_epi16(s01, _mm256_andnot_si256(low, w01)), 10);
  const __m256i p2 = _mm256_srai_epi32(_mm256_madd_epi16(s23, _mm256_and_si256(w23, low)), 10);
  const __m256i p3 = _mm256_srai_epi32(_mm256_madd_epi16(s23, _mm256_andnot_si256(low, w23)), 10);
  __m256i sum = _mm256_add_epi32(_mm256_add_epi32(p0, p1), p2);
  sum = _mm256_add_epi32(_mm256_srai_epi32(_mm256_slli_epi32(sum, 16), 16), p3);
  const __m256i packed = _mm256_permute4x64_epi64(_mm256_packs_epi32(sum, sum), 0x08);  // clamped to 16 bits
  __m128i sample = _mm_srai_epi16(_mm256_castsi256_si128(packed), 1);
  sample = _mm_blendv_epi8(sample, _mm_set1_epi16(d->noise), lanes_load(L.is_noise));

  // Output: the sample times the envelope.
  const __m256i out32 = _mm256_srai_epi32(
      _mm256_mullo_epi32(_mm256_cvtepi16_epi32(sample), _mm256_cvtepu16_epi32(E)), 11);
  return _mm256_castsi256_si128(_mm256_permute4x64_epi64(_mm256_packs_epi32(out32, out32), 0x08));
}

// The eight voices of a sample that moves no envelope nor state but the
// released envelopes' fall (see DspLanes::env_steady): no rate counter runs
// out, no key event or soft reset acts, and no voice ends its sample; the
// released envelopes fall, the counters move, the blocks
// they reach are decoded and the outputs worked out, in as many passes as
// the longest run of voices whose pitch follows the voice below (each pass
// after the first takes the outputs of the one before). Returns false,
// having changed nothing, when the sample may move something (the full
// passes then run).
template <bool kChain>
DSP_WIDE_INLINE bool wide_voices_steady(Dsp *d) {
  DspLanes &L = d->lanes;
  const __m128i R0 = lanes_load(L.rate_counter), counts = lanes_load(L.env_counts);
  const __m128i r1 = _mm_add_epi16(R0, _mm_set1_epi16(1));
  const __m128i tick = _mm_and_si128(counts, _mm_cmpeq_epi16(_mm_max_epu16(r1, lanes_load(L.env_period)), r1));
  if (!_mm_testz_si128(tick, tick) || d->soft_reset) return false;
  if (d->key_phase && (L.kon_mask | L.koff_mask)) {
    // A key-off leaves a released voice as it is; a key-on restarts one.
    if (L.kon_mask & ~L.koff_mask) return false;
    if (L.koff_mask & ~bits_of(_mm_cmpeq_epi16(lanes_load(L.state), _mm_set1_epi16(kRelease)))) return false;
  }
  const uint32_t pmon = kChain ? L.pmon_mask : 0;
  const __m128i C0 = lanes_load(L.counter), pitch = lanes_load(L.pitch);
  // No key-on holds a voice (steady), so every counter moves. A block that
  // ends its voice would move the envelope: such a sample is left to the
  // full passes, before anything changes (a modulated pitch may be any up
  // to $3FFF).
  const __m128i reach = pmon ? _mm_blendv_epi8(pitch, _mm_set1_epi16(0x3FFF), lanes_of(pmon)) : pitch;
  const uint32_t may_wrap = ~bits_of(_mm_cmpeq_epi16(_mm_add_epi16(C0, reach), _mm_adds_epu16(C0, reach))) & 0xFF;
  for (uint32_t b = may_wrap; b; b &= b - 1)
    if (d->voice[__builtin_ctz(b)].header_flags == 1) return false;
  const __m128i E = _mm_subs_epu16(lanes_load(L.envelope), lanes_load(L.env_fall));
  __m128i C, out, used = pitch;
  if (!pmon) {
    C = _mm_add_epi16(C0, pitch);
    for (uint32_t b = may_wrap; b; b &= b - 1) decode_brr_fast(d, __builtin_ctz(b));
    out = lanes_outputs(d, C, E);
  } else {
    C = C0;
    out = lanes_load(L.output);
    uint32_t done = 0;
    while (done != 0xFF) {
      const uint32_t ready = ~done & 0xFF & ~(pmon & ~(done << 1));
      __m128i p = pitch;
      if (pmon & ready) {
        // Pitch modulated by the output of the voice below (this sample's).
        const __m128i factor = _mm_add_epi16(_mm_srai_epi16(_mm_slli_si128(out, 2), 4), _mm_set1_epi16(1024));
        const __m128i lo = _mm_mullo_epi16(pitch, factor), hi = _mm_mulhi_epu16(pitch, factor);
        const __m128i mod = _mm_min_epu16(_mm_or_si128(_mm_slli_epi16(hi, 6), _mm_srli_epi16(lo, 10)),
                                          _mm_set1_epi16(0x3FFF));
        p = _mm_blendv_epi8(pitch, mod, lanes_of(pmon));
      }
      const __m128i next = _mm_add_epi16(C0, p);
      const uint32_t decode = ~bits_of(_mm_cmpeq_epi16(next, _mm_adds_epu16(C0, p))) & ready;
      for (uint32_t b = decode; b; b &= b - 1) decode_brr_fast(d, __builtin_ctz(b));
      const __m128i commit = lanes_of(ready);
      C = _mm_blendv_epi8(C, next, commit);
      out = _mm_blendv_epi8(out, lanes_outputs(d, next, E), commit);
      used = _mm_blendv_epi8(used, p, commit);
      done |= ready;
    }
  }
  const __m128i idle = _mm_cmpeq_epi16(_mm_or_si128(E, used), _mm_setzero_si128());
  L.busy_lanes = (uint8_t)((~bits_of(idle) & 0xFF) | L.kon_mask);
  lanes_store(L.counter, C);
  lanes_store(L.rate_counter, _mm_sub_epi16(R0, counts));
  lanes_store(L.envelope, E);
  lanes_store(L.output, out);
  dsp_wide_steady_envelopes++;
  dsp_wide_steady_passes++;
  return true;
}


// The envelope's value this sample from envelope `E` in the states given by
// the masks (see envelope_value), before its clip to 0..2047, and the lanes
// whose state it moves: from decay to sustain, and from attack to decay.
DSP_WIDE_INLINE void lanes_envelope_value(const DspLanes &L, __m128i E, __m128i is_attack, __m128i is_decay,
                                          __m128i *value_out, __m128i *to_sustain, __m128i *to_decay) {
  const __m128i e_minus_1 = _mm_sub_epi16(E, _mm_set1_epi16(1));
  const __m128i exp_down = _mm_sub_epi16(e_minus_1, _mm_srai_epi16(e_minus_1, 8));
  const __m128i bent_slow = _mm_and_si128(lanes_load(L.is_bent), _mm_cmpgt_epi16(E, _mm_set1_epi16(1535)));
  const __m128i add = _mm_blendv_epi8(lanes_load(L.env_add), _mm_set1_epi16(8), bent_slow);
  const __m128i use_exp = _mm_or_si128(lanes_load(L.is_exp_gain), _mm_andnot_si128(is_attack, lanes_load(L.is_adsr)));
  __m128i value = _mm_blendv_epi8(_mm_add_epi16(E, add), exp_down, use_exp);
  value = _mm_blendv_epi8(value, lanes_load(L.direct_value), lanes_load(L.is_direct));
  *to_sustain = _mm_and_si128(is_decay, _mm_cmpeq_epi16(_mm_srai_epi16(value, 8), lanes_load(L.level)));
  const __m128i outside = _mm_or_si128(_mm_cmpgt_epi16(value, _mm_set1_epi16(2047)),
                                       _mm_cmpgt_epi16(_mm_setzero_si128(), value));
  *to_decay = _mm_and_si128(is_attack, outside);
  *value_out = value;
}

// One pass over the voices in `mask` (all eight unless some take their
// pitch from the voice below, which must have stepped first), their results
// stored for those lanes only.
template <bool kAll>
DSP_WIDE_INLINE void wide_voices(Dsp *d, uint32_t mask) {
  DspLanes &L = d->lanes;
  const __m128i commit = kAll ? _mm_set1_epi16(-1) : lanes_of(mask);
  const __m128i zero = _mm_setzero_si128();
  const __m128i K0 = lanes_load(L.kon_delay), C0 = lanes_load(L.counter);
  const __m128i E0 = lanes_load(L.envelope), S0 = lanes_load(L.state), R0 = lanes_load(L.rate_counter);

  // Pitch, modulated by the output of the voice below (this sample's).
  __m128i pitch = lanes_load(L.pitch);
  if (L.pmon_mask & mask) {
    const __m128i below = _mm_slli_si128(lanes_load(L.output), 2);
    const __m128i factor = _mm_add_epi16(_mm_srai_epi16(below, 4), _mm_set1_epi16(1024));
    const __m128i lo = _mm_mullo_epi16(pitch, factor), hi = _mm_mulhi_epu16(pitch, factor);
    __m128i mod = _mm_or_si128(_mm_slli_epi16(hi, 6), _mm_srli_epi16(lo, 10));
    mod = _mm_min_epu16(mod, _mm_set1_epi16(0x3FFF));
    pitch = _mm_blendv_epi8(pitch, mod, lanes_of(L.pmon_mask));
  }
  // Counter: a key-on's hold keeps it still and counts down.
  const __m128i held = _mm_xor_si128(_mm_cmpeq_epi16(K0, zero), _mm_set1_epi16(-1));
  __m128i K = _mm_add_epi16(K0, held);
  const __m128i next = _mm_add_epi16(C0, pitch);
  const __m128i wrapped = _mm_andnot_si128(_mm_or_si128(_mm_cmpeq_epi16(next, _mm_adds_epu16(C0, pitch)), held),
                                           _mm_set1_epi16(-1));
  __m128i C = _mm_blendv_epi8(next, C0, held);
  __m128i E = E0, S = S0;
  bool moved = false;  // an event changed an envelope or a state
  // Blocks decoded by the voices whose counter wrapped; a finished block
  // without a loop ends the voice.
  uint32_t decode = bits_of(wrapped) & mask;
  if (decode) {
    uint32_t ended = 0;
    do {
      const int v = __builtin_ctz(decode);
      decode &= decode - 1;
      if (d->voice[v].header_flags == 1) ended |= 1u << v;
      decode_brr_fast(d, v);
    } while (decode);
    if (ended) {
      const __m128i e = lanes_of(ended);
      S = _mm_blendv_epi8(S, _mm_set1_epi16(kRelease), e);
      E = _mm_andnot_si128(e, E);
      moved = true;
    }
  }
  // Key events.
  if (d->key_phase) {
    const uint32_t off = L.koff_mask & mask;
    const uint32_t on = L.kon_mask & ~L.koff_mask & mask;
    if (off) {
      const __m128i released = _mm_blendv_epi8(S, _mm_set1_epi16(kRelease), lanes_of(off));
      moved = moved || bits_of(_mm_cmpeq_epi16(released, S)) != 0xFF;
      S = released;
    }
    if (on) {
      moved = true;
      for (uint32_t b = on; b;) {
        const int v = __builtin_ctz(b);
        b &= b - 1;
        voice_key_on<true>(d, d->voice[v], v);
      }
      L.kon_mask = (uint8_t)(L.kon_mask & ~on);
      const __m128i k = lanes_of(on);
      C = _mm_blendv_epi8(C, _mm_set1_epi16(0x3000), k);
      K = _mm_blendv_epi8(K, _mm_set1_epi16(DSP_KEY_ON_HOLD), k);
      E = _mm_andnot_si128(k, E);
      S = _mm_andnot_si128(k, S);  // attack
    }
  }
  if (d->soft_reset) {
    const __m128i released = _mm_set1_epi16(kRelease);
    moved = moved || bits_of(_mm_and_si128(_mm_cmpeq_epi16(S, released), _mm_cmpeq_epi16(E, zero))) != 0xFF;
    S = released;
    E = zero;
  }

  // Envelope: the value worked out every sample, stored when the rate
  // counter runs out (every sample for a direct GAIN), the state moved on
  // by the value either way.
  //
  // A steady envelope (see DspLanes) whose rate counter runs out in no lane
  // this sample stays as it is; its counter moves on.
  __m128i E_new, S_new, R;
  bool steady = false;
  if (kAll && L.env_steady && !moved) {
    const __m128i counts = lanes_load(L.env_counts), period = lanes_load(L.env_period);
    const __m128i r1 = _mm_add_epi16(R0, _mm_set1_epi16(1));
    const __m128i tick = _mm_and_si128(counts, _mm_cmpeq_epi16(_mm_max_epu16(r1, period), r1));
    if (_mm_testz_si128(tick, tick)) {
      R = _mm_sub_epi16(R0, counts);
      E_new = _mm_subs_epu16(E, lanes_load(L.env_fall));
      S_new = S;
      steady = true;
      dsp_wide_steady_envelopes++;
    }
  }
  if (!steady) {
  const __m128i is_attack = _mm_cmpeq_epi16(S, zero);
  const __m128i is_decay = _mm_cmpeq_epi16(S, _mm_set1_epi16(kDecay));
  const __m128i is_release = _mm_cmpeq_epi16(S, _mm_set1_epi16(kRelease));
  const __m128i is_held = _mm_xor_si128(_mm_cmpeq_epi16(K, zero), _mm_set1_epi16(-1));
  const __m128i is_direct = lanes_load(L.is_direct);
  __m128i value, to_sustain, to_decay;
  lanes_envelope_value(L, E, is_attack, is_decay, &value, &to_sustain, &to_decay);
  value = _mm_min_epi16(_mm_max_epi16(value, zero), _mm_set1_epi16(2047));
  S_new = _mm_blendv_epi8(S, _mm_set1_epi16(kSustain), to_sustain);
  S_new = _mm_blendv_epi8(S_new, _mm_set1_epi16(kDecay), to_decay);
  const __m128i period = _mm_blendv_epi8(_mm_blendv_epi8(lanes_load(L.period[2]), lanes_load(L.period[1]), is_decay),
                                         lanes_load(L.period[0]), is_attack);
  const __m128i has_period = _mm_xor_si128(_mm_cmpeq_epi16(period, zero), _mm_set1_epi16(-1));
  const __m128i r1 = _mm_add_epi16(R0, _mm_set1_epi16(1));
  const __m128i tick = _mm_and_si128(has_period, _mm_cmpeq_epi16(_mm_max_epu16(r1, period), r1));
  // The rate counter moves with a period, outside release, a hold and a
  // direct GAIN.
  const __m128i keep = _mm_or_si128(is_release, is_held);
  const __m128i counts = _mm_andnot_si128(_mm_or_si128(keep, is_direct), has_period);
  R = _mm_blendv_epi8(R0, _mm_andnot_si128(tick, r1), counts);
  E_new = _mm_blendv_epi8(E, value, _mm_or_si128(is_direct, tick));
  E_new = _mm_blendv_epi8(E_new, _mm_subs_epu16(E, _mm_set1_epi16(8)), is_release);
  E_new = _mm_andnot_si128(is_held, E_new);
  S_new = _mm_blendv_epi8(S_new, S, keep);
  const __m128i fall = _mm_and_si128(is_release, _mm_set1_epi16(8));
  if (kAll) {
    // Steady when no state moved and none would next sample from the value
    // worked out of the envelope as it now stands (outside release), with no
    // hold: until a tick, the envelopes then stay (or fall, released) and
    // the states with them.
    __m128i next_value, next_sustain, next_decay;
    lanes_envelope_value(L, E_new, _mm_cmpeq_epi16(S_new, zero), _mm_cmpeq_epi16(S_new, _mm_set1_epi16(kDecay)),
                         &next_value, &next_sustain, &next_decay);
    const __m128i moves = _mm_or_si128(next_sustain, next_decay);
    L.env_steady = bits_of(_mm_andnot_si128(moves, _mm_and_si128(_mm_cmpeq_epi16(S_new, S),
                                                                 _mm_cmpeq_epi16(K, zero)))) == 0xFF;
    lanes_store(L.env_counts, counts);
    lanes_store(L.env_period, period);
    lanes_store(L.env_fall, fall);
  } else {
    // Each lane's are those of the pass that steps it (see sample_wide).
    lanes_store(L.env_counts, _mm_blendv_epi8(lanes_load(L.env_counts), counts, commit));
    lanes_store(L.env_period, _mm_blendv_epi8(lanes_load(L.env_period), period, commit));
    lanes_store(L.env_fall, _mm_blendv_epi8(lanes_load(L.env_fall), fall, commit));
  }
  }

  const __m128i out = lanes_outputs(d, C, E_new);

  // The voices a sample voice by voice would step (see lanes_want_wide).
  const __m128i idle = _mm_cmpeq_epi16(_mm_or_si128(_mm_or_si128(E_new, pitch), K), zero);
  L.busy_lanes = (uint8_t)((L.busy_lanes & ~mask) | (~bits_of(idle) & mask) | L.kon_mask);
  if (kAll) {
    lanes_store(L.counter, C);
    lanes_store(L.kon_delay, K);
    lanes_store(L.envelope, E_new);
    lanes_store(L.state, S_new);
    lanes_store(L.rate_counter, R);
    lanes_store(L.output, out);
  } else {
    lanes_store(L.counter, _mm_blendv_epi8(C0, C, commit));
    lanes_store(L.kon_delay, _mm_blendv_epi8(K0, K, commit));
    lanes_store(L.envelope, _mm_blendv_epi8(E0, E_new, commit));
    lanes_store(L.state, _mm_blendv_epi8(S0, S_new, commit));
    lanes_store(L.rate_counter, _mm_blendv_epi8(R0, R, commit));
    lanes_store(L.output, _mm_blendv_epi8(lanes_load(L.output), out, commit));
  }
}

// The dry and echo mixes where some partial sum may leave 16 bits: while
// none does, the prefix sums' last lanes; otherwise voice by voice with
// every clamp.
[[gnu::target("avx2"), gnu::noinline]] void mix_wide_clamped(const DspLanes &L, __m256i l, __m256i r, __m256i echo,
                                                             int *left_out, int *right_out, int *echo_l_out,
                                                             int *echo_r_out) {
  const __m256i pl = prefix8(l), pr = prefix8(r);
  const __m256i pel = prefix8(_mm256_and_si256(l, echo)), per = prefix8(_mm256_and_si256(r, echo));
  const __m256i bias = _mm256_set1_epi32(32768);
  const __m256i spread = _mm256_or_si256(_mm256_or_si256(_mm256_add_epi32(pl, bias), _mm256_add_epi32(pr, bias)),
                                         _mm256_or_si256(_mm256_add_epi32(pel, bias), _mm256_add_epi32(per, bias)));
  int left, right, echo_l, echo_r;
  if (_mm256_testz_si256(spread, _mm256_set1_epi32((int)0xFFFF0000u))) {
    left = lane7(pl);
    right = lane7(pr);
    echo_l = lane7(pel);
    echo_r = lane7(per);
  } else {
    alignas(32) int32_t ls[8], rs[8];
    _mm256_store_si256(reinterpret_cast<__m256i *>(ls), l);
    _mm256_store_si256(reinterpret_cast<__m256i *>(rs), r);
    left = right = echo_l = echo_r = 0;
    for (int v = 0; v < 8; v++) {
      left = clamp16(left + ls[v]);
      right = clamp16(right + rs[v]);
      if (L.is_echo[v]) {
        echo_l = clamp16(echo_l + ls[v]);
        echo_r = clamp16(echo_r + rs[v]);
      }
    }
  }
  *left_out = left;
  *right_out = right;
  *echo_l_out = echo_l;
  *echo_r_out = echo_r;
}

// One sample in the lanes (taken up already); `kChain`: some voice's pitch
// follows the voice below.
template <bool kChain>
[[gnu::target("avx2"), gnu::noinline]] void sample_wide(Dsp *d) {
  DspLanes &L = d->lanes;
  if (L.env_steady && wide_voices_steady<kChain>(d)) {
  } else if (!kChain) {
    wide_voices<true>(d, 0xFF);
  } else {
    // Voices whose pitch follows the voice below step after it, in as many
    // passes as the longest run of such voices. Steady when the envelopes
    // and states come out as they went in, with no key-on hold.
    const __m128i E0 = lanes_load(L.envelope), S0 = lanes_load(L.state);
    uint32_t done = 0;
    while (done != 0xFF) {
      const uint32_t ready = ~done & 0xFF & ~(L.pmon_mask & ~(done << 1));
      wide_voices<false>(d, ready);
      done |= ready;
    }
    const __m128i fall = _mm_and_si128(_mm_cmpeq_epi16(S0, _mm_set1_epi16(kRelease)), _mm_set1_epi16(8));
    const __m128i same = _mm_and_si128(_mm_cmpeq_epi16(lanes_load(L.envelope), _mm_subs_epu16(E0, fall)),
                                       _mm_cmpeq_epi16(lanes_load(L.state), S0));
    L.env_steady = bits_of(_mm_and_si128(same, _mm_cmpeq_epi16(lanes_load(L.kon_delay), _mm_setzero_si128()))) == 0xFF;
  }
  L.busy = kBitCounts.n[L.busy_lanes];

  // The dry and echo mixes: each voice's output times its volumes, summed
  // in voice order with a clamp after every voice. While the magnitudes of
  // one side's terms add up to no more than 32,767, no partial sum of that
  // side (dry or echo) leaves 16 bits and the clamps do nothing: the sums are
  // the plain totals. Otherwise, while no partial sum leaves 16 bits, they
  // are the prefix sums' last lanes.
  const __m256i out = _mm256_cvtepi16_epi32(lanes_load(L.output));
  const __m256i l = _mm256_srai_epi32(_mm256_mullo_epi32(out, _mm256_loadu_si256(reinterpret_cast<const __m256i *>(L.vol_l))), 6);
  const __m256i r = _mm256_srai_epi32(_mm256_mullo_epi32(out, _mm256_loadu_si256(reinterpret_cast<const __m256i *>(L.vol_r))), 6);
  const __m256i echo = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(L.is_echo));
  const __m256i el = _mm256_and_si256(l, echo), er = _mm256_and_si256(r, echo);
  // Per 128-bit half: [L, R, EL, ER] of its four voices, and [|L|, |R|, ...].
  const __m256i sums = _mm256_hadd_epi32(_mm256_hadd_epi32(l, r), _mm256_hadd_epi32(el, er));
  const __m256i mags = _mm256_hadd_epi32(_mm256_abs_epi32(l), _mm256_abs_epi32(r));
  const __m128i total = _mm_add_epi32(_mm256_castsi256_si128(sums), _mm256_extracti128_si256(sums, 1));
  const __m256i mag2 = _mm256_hadd_epi32(mags, mags);
  const __m128i mag = _mm_add_epi32(_mm256_castsi256_si128(mag2), _mm256_extracti128_si256(mag2, 1));
  __m128i mixes = total;  // [left, right, echo left, echo right]
  if (__builtin_expect(_mm_testz_si128(mag, _mm_set1_epi32((int)0xFFFF8000u)), 1)) {
    dsp_wide_plain_mixes++;
  } else {
    int left, right, echo_l, echo_r;
    mix_wide_clamped(L, l, r, echo, &left, &right, &echo_l, &echo_r);
    mixes = _mm_setr_epi32(left, right, echo_l, echo_r);
  }
  dsp_wide_samples++;
  sample_tail_wide(d, mixes);
}

[[gnu::target("avx2"), gnu::noinline]] void sample_tail_wide_call(Dsp *d, int left, int right, int echo_l,
                                                                 int echo_r) {
  sample_tail_wide(d, _mm_setr_epi32(left, right, echo_l, echo_r));
}
#endif

}  // namespace

void dsp_cycle(Dsp *d) {
#if defined(DSP_WIDE_VOICES)
  if (g_wide_ok && !d->shadow && !d->mirror) {
    if (d->lanes.busy >= d->lanes.need || g_voice_loop == DspVoiceLoop::Wide) {
      if (!d->lanes.live) lanes_take_up(d);
      if (d->lanes.pmon_mask) sample_wide<true>(d);
      else sample_wide<false>(d);
      return;
    }
  }
#endif
  if (d->lanes.live) dsp_sync_voices(d);
  if (d->key_phase) sample_fast<true>(d);
  else sample_fast<false>(d);
}

// Every voice stepped the plain way and nothing skipped: the path
// dsp_cycle must match sample for sample.
void dsp_cycle_reference(Dsp *d) {
  dsp_sync_voices(d);
  int left = 0, right = 0, echo_l = 0, echo_r = 0;
  for (int v = 0; v < 8; v++) {
    DspVoice &vc = d->voice[v];
    voice_step_plain(d, v);
    int l = (vc.output * vc.vol_l) >> 6;
    int r = (vc.output * vc.vol_r) >> 6;
    left = clamp16(left + l);
    right = clamp16(right + r);
    if (vc.echo) {
      echo_l = clamp16(echo_l + l);
      echo_r = clamp16(echo_r + r);
    }
  }
  d->quiet_phases = 0;  // it knows nothing of what this sample found
  left = clamp16((left * d->mvol_l) >> 7);
  right = clamp16((right * d->mvol_r) >> 7);
  sample_shadow_and_mirror(d, left, right);
  echo_step_plain(d, &left, &right, echo_l, echo_r);
  sample_end(d, left, right);
}

void dsp_mirror_mix(Dsp *d, int16_t *left, int16_t *right) {
  DspMirror *m = d->mirror;
  if (!m || m->mask == 0xFF || !m->enabled) return;
  int l = 0, r = 0;
  for (int v = 0; v < 8; v++) {
    if (!(m->mask & (1u << v))) continue;
    const DspVoice &vc = d->voice[v];
    l = clamp16(l + ((vc.output * vc.vol_l) >> 6));
    r = clamp16(r + ((vc.output * vc.vol_r) >> 6));
  }
  *left = (int16_t)clamp16((l * d->mvol_l) >> 7);
  *right = (int16_t)clamp16((r * d->mvol_r) >> 7);
}

uint32_t dsp_ring_occupancy(const Dsp *d) { return d->ring_write - d->ring_read; }

void dsp_ring_peek(const Dsp *d, uint32_t n, int16_t *left, int16_t *right) {
  const int16_t *f = d->ring[(d->ring_read + n) & (DSP_RING_FRAMES - 1)];
  *left = f[0];
  *right = f[1];
}

void dsp_ring_consume(Dsp *d, uint32_t n) {
  uint32_t occ = d->ring_write - d->ring_read;
  uint32_t k = n < occ ? n : occ;
  d->ring_read += k;
  if (k) audio_journal_consume(k, occ - k);
}

uint32_t dsp_ring_write_index(const Dsp *d) { return d ? d->ring_write : 0; }

void dsp_ring_set_write_index(Dsp *d, uint32_t index) {
  if (!d) return;
  d->ring_write = (int32_t)(index - d->ring_read) < 0 ? d->ring_read : index;
}

void dsp_ring_save(const Dsp *d, DspRingSnapshot *snap) {
  if (!d || !snap) return;
  std::memcpy(snap->frames, d->ring, sizeof snap->frames);
  snap->write_index = d->ring_write;
  snap->read_index = d->ring_read;
}

void dsp_ring_restore(Dsp *d, const DspRingSnapshot *snap) {
  if (!d || !snap) return;
  std::memcpy(d->ring, snap->frames, sizeof d->ring);
  d->ring_write = snap->write_index;
  d->ring_read = snap->read_index;
}

void dsp_serialize(Dsp *d, StateStream *s) {
  uint8_t b[DSP_STATE_SIZE];
  constexpr size_t kRing = 884;
  if (s->writing) {
    dsp_sync_voices(d);
    std::memset(b, 0, kRing);
    std::memcpy(b, d->regs, 128);
    for (int v = 0; v < 8; v++) {
      const DspVoice &vc = d->voice[v];
      uint8_t *p = b + 128 + 86 * v;
      put16(p + 0, vc.pitch);
      put16(p + 2, vc.counter);
      p[4] = vc.pmon;
      for (int k = 0; k < 19; k++) put16(p + 6 + 2 * k, (uint16_t)vc.buf[k]);
      p[44] = vc.srcn;
      put16(p + 46, vc.brr_addr);
      p[48] = vc.header_flags;
      put16(p + 50, (uint16_t)vc.p1);
      put16(p + 52, (uint16_t)vc.p2);
      p[54] = vc.noise;
      put16(p + 56, vc.attack_period);
      put16(p + 58, vc.decay_period);
      put16(p + 60, vc.sustain_period);
      put16(p + 62, vc.gain_period);
      put16(p + 64, vc.rate_counter);
      p[66] = vc.state;
      p[67] = vc.kon_delay;  // 0 in blocks written before the key-on delay
      put16(p + 68, vc.sustain_boundary);
      p[70] = vc.gain_mode_flag;
      p[71] = vc.gain_mode;
      p[72] = vc.direct_gain_flag;
      put16(p + 74, vc.direct_gain);
      put16(p + 76, vc.envelope);
      p[78] = vc.kon_pending;
      p[79] = vc.koff;
      put16(p + 80, (uint16_t)vc.output);
      p[82] = (uint8_t)vc.vol_l;
      p[83] = (uint8_t)vc.vol_r;
      p[84] = vc.echo;
    }
    uint8_t *g = b + 816;
    put16(g + 0, d->dir_base);
    g[2] = d->key_phase;
    g[3] = d->mute;
    g[4] = d->soft_reset;
    g[5] = (uint8_t)d->mvol_l;
    g[6] = (uint8_t)d->mvol_r;
    put16(g + 8, (uint16_t)d->noise);
    put16(g + 10, d->noise_period);
    put16(g + 12, d->noise_counter);
    g[14] = d->echo_write;
    g[15] = (uint8_t)d->evol_l;
    g[16] = (uint8_t)d->evol_r;
    g[17] = (uint8_t)d->efb;
    put16(g + 18, d->echo_base);
    put16(g + 20, d->echo_length);
    put16(g + 22, d->echo_countdown);
    put16(g + 24, d->echo_pos);
    g[26] = d->fir_index;
    for (int k = 0; k < 8; k++) g[27 + k] = (uint8_t)d->fir[k];
    for (int k = 0; k < 8; k++) {
      put16(b + 852 + 2 * k, (uint16_t)d->fir_hist[0][k]);
      put16(b + 868 + 2 * k, (uint16_t)d->fir_hist[1][k]);
    }
    for (uint32_t f = 0; f < DSP_RING_FRAMES; f++) {
      put16(b + kRing + 4 * f, (uint16_t)d->ring[f][0]);
      put16(b + kRing + 4 * f + 2, (uint16_t)d->ring[f][1]);
    }
    put32(b + 33652, d->ring_write);
    put32(b + 33656, d->ring_read);
    put32(b + 33660, 0);
  }
  s->transfer(s, b, sizeof b);
  if (s->writing || s->failed) return;

  d->quiet_phases = 0;
  d->lanes.live = 0;  // the records hold the loaded voices
  std::memcpy(d->regs, b, 128);
  for (int v = 0; v < 8; v++) {
    DspVoice &vc = d->voice[v];
    const uint8_t *p = b + 128 + 86 * v;
    vc.pitch = get16(p + 0) & 0x3FFF;
    vc.counter = get16(p + 2);
    vc.pmon = p[4] & 1;
    for (int k = 0; k < 19; k++) vc.buf[k] = (int16_t)get16(p + 6 + 2 * k);
    vc.srcn = p[44];
    vc.brr_addr = get16(p + 46);
    vc.header_flags = p[48] & 3;
    vc.p1 = (int16_t)get16(p + 50);
    vc.p2 = (int16_t)get16(p + 52);
    vc.noise = p[54] & 1;
    vc.attack_period = get16(p + 56);
    vc.decay_period = get16(p + 58);
    vc.sustain_period = get16(p + 60);
    vc.gain_period = get16(p + 62);
    vc.rate_counter = get16(p + 64);
    vc.state = p[66];
    vc.kon_delay = p[67] > DSP_KEY_ON_HOLD ? DSP_KEY_ON_HOLD : p[67];
    vc.sustain_boundary = get16(p + 68);
    vc.gain_mode_flag = p[70] & 1;
    vc.gain_mode = p[71] & 3;
    vc.direct_gain_flag = p[72] & 1;
    vc.direct_gain = get16(p + 74) & 0x7FF;
    vc.envelope = get16(p + 76) & 0x7FF;
    vc.kon_pending = p[78] & 1;
    vc.koff = p[79] & 1;
    vc.output = (int16_t)get16(p + 80);
    vc.vol_l = (int8_t)p[82];
    vc.vol_r = (int8_t)p[83];
    vc.echo = p[84] & 1;
  }
  const uint8_t *g = b + 816;
  d->dir_base = get16(g + 0);
  d->key_phase = g[2] & 1;
  d->mute = g[3] & 1;
  d->soft_reset = g[4] & 1;
  d->mvol_l = (int8_t)g[5];
  d->mvol_r = (int8_t)g[6];
  d->noise = (int16_t)get16(g + 8);
  d->noise_period = get16(g + 10);
  d->noise_counter = get16(g + 12);
  d->echo_write = g[14] & 1;
  d->evol_l = (int8_t)g[15];
  d->evol_r = (int8_t)g[16];
  d->efb = (int8_t)g[17];
  d->echo_base = get16(g + 18);
  d->echo_length = get16(g + 20);
  d->echo_countdown = get16(g + 22);
  d->echo_pos = get16(g + 24);
  d->fir_index = g[26] & 7;
  for (int k = 0; k < 8; k++) d->fir[k] = (int8_t)g[27 + k];
  for (int k = 0; k < 8; k++) {
    d->fir_hist[0][k] = (int16_t)get16(b + 852 + 2 * k);
    d->fir_hist[1][k] = (int16_t)get16(b + 868 + 2 * k);
  }
  for (uint32_t f = 0; f < DSP_RING_FRAMES; f++) {
    d->ring[f][0] = (int16_t)get16(b + kRing + 4 * f);
    d->ring[f][1] = (int16_t)get16(b + kRing + 4 * f + 2);
  }
  d->ring_write = get32(b + 33652);
  d->ring_read = get32(b + 33656);
  // More than a ring's worth waiting cannot be: the ring is taken as empty.
  if (d->ring_write - d->ring_read > DSP_RING_FRAMES) d->ring_read = d->ring_write;
  lanes_update_need(d);
  gains_update(d);
}
