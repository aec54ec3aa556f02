// Small file helpers for the launcher-page file format tests.
#pragma once
#include <cstdlib>
#include <string>

#include "support/test_support.h"

namespace lptest {

// The string is built from the byte range, so a zero byte in the file does not end it early.
inline std::string slurp(const std::string &path) {
  auto bytes = qmtest::read_file(path);
  return std::string(bytes.begin(), bytes.end());
}

// A failed ASSERT_TRUE returns only from this helper, so the calling test records the failure and
// carries on.
inline void spit(const std::string &path, const std::string &text) {
  ASSERT_TRUE(qmtest::write_file(path, text.data(), text.size())) << path;
}

inline bool exists(const std::string &path) {
  FILE *f = fopen(path.c_str(), "rb");
  if (f) fclose(f);
  return f != nullptr;
}

using qmtest::EnvKeep;

}  // namespace lptest
