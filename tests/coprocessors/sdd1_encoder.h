// A test-only S-DD1 compressor built from the decoder's model: the same
// context model and probability estimation run over the known bits; each
// bit generator's bits are cut into runs (k MPS bits and an LPS with
// k < 2^n, or 2^n MPS bits), and each run's codeword is placed in the bit
// stream where the decoder reads it: when that generator runs dry.
#pragma once
#include <cstdint>
#include <vector>

#include "coprocessors/sdd1.h"

namespace sdd1test {

class Encoder {
 public:
  Encoder(int type, int mode) : type_(type), mode_(mode) {
    static const uint8_t kFirstPlane[4] = {1, 7, 3, 0};
    plane_ = kFirstPlane[type];
    for (int &r : open_) r = -1;
  }

  std::vector<uint8_t> encode(const std::vector<uint8_t> &data) {
    std::vector<uint8_t> d = data;
    if (type_ != 3 && (d.size() & 1)) d.push_back(0);  // the decoder reads whole pairs
    if (type_ == 3) {
      for (uint8_t b : d)
        for (int k = 0; k < 8; k++) bit((b >> k) & 1);
    } else {
      for (size_t i = 0; i < d.size(); i += 2)
        for (int mask = 0x80; mask; mask >>= 1) {
          bit((d[i] & mask) != 0);
          bit((d[i + 1] & mask) != 0);
        }
    }
    std::vector<int> bits;
    for (const Run &r : runs_) {
      if (!r.lps) {
        bits.push_back(0);
        continue;
      }
      bits.push_back(1);
      const int n = r.n, k = r.zeros;
      const int j = reverse((1 << n) - 1 - k, n);
      for (int b = n - 1; b >= 0; b--) bits.push_back((j >> b) & 1);
    }
    std::vector<uint8_t> out(1 + (bits.size() + 4 + 7) / 8 + 4, 0);
    out[0] = (uint8_t)((type_ << 6) | (mode_ << 4));
    for (size_t i = 0; i < bits.size(); i++) {
      const size_t pos = i + 4;  // the stream starts at bit 4 of the header
      if (bits[i]) out[pos / 8] |= (uint8_t)(0x80 >> (pos % 8));
    }
    return out;
  }

 private:
  struct Run {
    int n;
    int zeros = 0;
    bool lps = false;
  };

  static int reverse(int v, int k) {
    int r = 0;
    for (int b = 0; b < k; b++)
      if (v & (1 << b)) r |= 1 << (k - 1 - b);
    return r;
  }

  void bit(int value) {
    switch (type_) {
      case 0: plane_ ^= 1; break;
      case 1:
        plane_ ^= 1;
        if ((bit_number_ & 0x7F) == 0) plane_ = (plane_ + 2) & 7;
        break;
      case 2:
        plane_ ^= 1;
        if ((bit_number_ & 0x7F) == 0) plane_ ^= 2;
        break;
      default: plane_ = bit_number_ & 7; break;
    }
    const uint32_t h = history_[plane_];
    uint32_t ctx = (plane_ & 1) << 4;
    switch (mode_) {
      case 0: ctx |= ((h & 0x1C0) >> 5) | (h & 1); break;
      case 1: ctx |= ((h & 0x180) >> 5) | (h & 1); break;
      case 2: ctx |= ((h & 0xC0) >> 5) | (h & 1); break;
      default: ctx |= ((h & 0x180) >> 5) | (h & 3); break;
    }
    const int s = state_[ctx];
    const int n = sdd1_evolution(s).code;
    const int g = value ^ mps_[ctx];
    if (open_[n] < 0) {
      open_[n] = (int)runs_.size();
      runs_.push_back(Run{n});
    }
    Run &r = runs_[(size_t)open_[n]];
    bool eor = false;
    if (g) {
      r.lps = true;
      eor = true;
    } else if (++r.zeros == (1 << n)) {
      eor = true;
    }
    if (eor) {
      open_[n] = -1;
      if (g) {
        if (s <= 1) mps_[ctx] ^= 1;
        state_[ctx] = sdd1_evolution(s).lps_next;
      } else {
        state_[ctx] = sdd1_evolution(s).mps_next;
      }
    }
    history_[plane_] = (uint16_t)((h << 1) | (uint32_t)value);
    bit_number_++;
  }

  int type_, mode_;
  int plane_;
  uint16_t history_[8] = {};
  uint16_t bit_number_ = 0;
  uint8_t state_[32] = {};
  uint8_t mps_[32] = {};
  int open_[8];
  std::vector<Run> runs_;
};

inline std::vector<uint8_t> encode(const std::vector<uint8_t> &data, int type, int mode) {
  return Encoder(type, mode).encode(data);
}

}  // namespace sdd1test
