// The test's side of the headless boot: the boot's notes kept off the
// test's output (kept apart from headless.cpp, which the fuzz targets build
// without GoogleTest).
#include <gtest/gtest.h>

#include "core/bridge.h"
#include "support/headless.h"

namespace qmtest {

bool headless_boot_file_quietly(const std::string &path, std::string *error) {
  interp_bridge_reset_for_tests();
  testing::internal::CaptureStderr();
  testing::internal::CaptureStdout();
  const bool ok = headless_boot_file(path, {}, error);
  testing::internal::GetCapturedStdout();
  testing::internal::GetCapturedStderr();
  return ok;
}

}  // namespace qmtest
