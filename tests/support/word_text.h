// Text-like bytes for the DEFLATE decoder's tests and benchmark: words of a
// small vocabulary (the shorter ones oftener), so every kind of match occurs.
// The same `n` and `seed` give the same bytes.
#pragma once
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace qmtest {

inline std::vector<uint8_t> word_text(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<std::string> words;
  for (int i = 0; i < 2000; i++) {
    std::string w;
    const int len = 1 + (int)(rng() % 10);
    for (int k = 0; k < len; k++) w += (char)('a' + rng() % 26);
    words.push_back(w);
  }
  std::vector<uint8_t> v;
  v.reserve(n + 16);
  while (v.size() < n) {
    const std::string &w = words[std::min(rng() % 2000, rng() % 2000)];
    v.insert(v.end(), w.begin(), w.end());
    v.push_back(rng() % 13 == 0 ? '\n' : ' ');
  }
  v.resize(n);
  return v;
}

}  // namespace qmtest
