// The test's side of the frame records: a failure naming the first frame
// that differs (kept apart from frame_record.cpp, which the fuzz targets
// build without GoogleTest).
#include <gtest/gtest.h>

#include "support/frame_record.h"

namespace qmtest {

void expect_same_frames(const std::vector<FrameRecord> &a, const std::vector<FrameRecord> &b, int counters) {
  EXPECT_EQ(a.size(), b.size());
  // The machine moves on every frame, and so must its state's digest, or
  // the comparison compares nothing.
  if (a.size() > 1) {
    EXPECT_NE(a.front().state_crc, a.back().state_crc) << "the state's digest does not follow the machine";
  }
  const std::string what = frame_difference(a, b, counters);
  // (Runs of unequal lengths fail above; a frame that differs is named too.)
  if (!what.empty() && (a.size() == b.size() || what.rfind("frame ", 0) == 0)) ADD_FAILURE() << what;
}

}  // namespace qmtest
