// The snapshot layer's switch record: read once, unset told apart from empty.
#include <cstdlib>
#include <string>

#include "snapshots/snapshot_switches.h"
#include "support/test_support.h"

namespace {

TEST(SnapshotSwitches, ReadOnceAndUnsetIsNotEmpty) {
  qmtest::EnvKeep runahead("QUILLMOOR_RUNAHEAD"), rewind("QUILLMOOR_REWIND"), bmp("QUILLMOOR_FRAME_BMP_DIR");
  unsetenv("QUILLMOOR_RUNAHEAD");
  setenv("QUILLMOOR_REWIND", "", 1);
  setenv("QUILLMOOR_FRAME_BMP_DIR", "/pictures", 1);
  snapshot_switches_load();
  const SnapshotSwitches &w = snapshot_switches();
  EXPECT_EQ(w.runahead.get(), nullptr);
  ASSERT_NE(w.rewind.get(), nullptr);
  EXPECT_STREQ(w.rewind.get(), "");
  EXPECT_STREQ(w.frame_bmp_dir.get(), "/pictures");
  // A later change is not seen until the record is read again.
  setenv("QUILLMOOR_RUNAHEAD", "2", 1);
  EXPECT_EQ(snapshot_switches().runahead.get(), nullptr);
  snapshot_switches_load();
  EXPECT_STREQ(snapshot_switches().runahead.get(), "2");
  // A value beyond the record's room is cut, never overrun.
  const std::string long_value(5000, 'x');
  setenv("QUILLMOOR_FRAME_BMP_DIR", long_value.c_str(), 1);
  snapshot_switches_load();
  EXPECT_EQ(std::string(snapshot_switches().frame_bmp_dir.get()), long_value.substr(0, 4095));
  unsetenv("QUILLMOOR_RUNAHEAD");
  unsetenv("QUILLMOOR_REWIND");
  unsetenv("QUILLMOOR_FRAME_BMP_DIR");
  snapshot_switches_load();
}

}  // namespace
