// Battery RAM: load, atomic store with .bak, the settle-time write after the
// game changed its SRAM, and the write on focus loss.
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/frame.h"
#include "snapshots/snapshot_services.h"
#include "support/test_support.h"

namespace {

class SramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = qmtest::make_temp_dir("sram");
    ASSERT_EQ(getcwd(old_cwd_, sizeof old_cwd_), old_cwd_);
    ASSERT_EQ(chdir(dir_.c_str()), 0);
    saves_sram_reset_for_tests();
    sram_.assign(2048, 0);
    saved_sram_ = g_sram;
    saved_size_ = g_sram_size;
    g_sram = sram_.data();
    g_sram_size = (int32_t)sram_.size();
  }
  void TearDown() override {
    g_sram = saved_sram_;
    g_sram_size = saved_size_;
    saves_sram_reset_for_tests();
    ASSERT_EQ(chdir(old_cwd_), 0);
  }
  std::vector<uint8_t> file() { return qmtest::read_file(dir_ + "/saves/save.srm"); }
  std::string dir_;
  char old_cwd_[1024];
  std::vector<uint8_t> sram_;
  uint8_t *saved_sram_ = nullptr;
  int32_t saved_size_ = 0;
};

TEST_F(SramTest, LoadThenStoreKeepsBackup) {
  saves_make_dirs();
  std::vector<uint8_t> disk(2048, 0x5A);
  qmtest::write_file("saves/save.srm", disk.data(), disk.size());
  saves_load_sram();
  EXPECT_EQ(sram_[100], 0x5A);
  sram_[0] = 1;
  EXPECT_EQ(saves_store_sram(), 1);
  EXPECT_EQ(file()[0], 1);
  EXPECT_EQ(qmtest::read_file("saves/save.srm.bak")[0], 0x5A);
  EXPECT_TRUE(qmtest::read_file("saves/save.srm.tmp").empty());
}

TEST_F(SramTest, ShortFileReportsAndKeepsWhatWasRead) {
  saves_make_dirs();
  std::vector<uint8_t> disk(10, 0x77);
  qmtest::write_file("saves/save.srm", disk.data(), disk.size());
  ::testing::internal::CaptureStderr();
  saves_load_sram();
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "Error reading saves/save.srm\n");
  EXPECT_EQ(sram_[9], 0x77);
  EXPECT_EQ(sram_[10], 0);
}

TEST_F(SramTest, WrittenAFewSecondsAfterTheLastChange) {
  saves_load_sram();  // no file: SRAM stays, baseline taken
  saves_sram_tick(1000);
  EXPECT_TRUE(file().empty());
  sram_[5] = 9;
  saves_sram_tick(2000);
  EXPECT_TRUE(saves_sram_pending());
  sram_[6] = 9;  // another change restarts the wait
  saves_sram_tick(4000);
  saves_sram_tick(4000 + kSramSettleMs - 1);
  EXPECT_TRUE(file().empty());
  saves_sram_tick(4000 + kSramSettleMs);
  auto f = file();
  ASSERT_EQ(f.size(), 2048u);
  EXPECT_EQ(f[5], 9);
  EXPECT_EQ(f[6], 9);
  EXPECT_FALSE(saves_sram_pending());
  uint32_t writes = saves_sram_write_count();
  saves_sram_tick(100000);  // nothing changed: no more writes
  EXPECT_EQ(saves_sram_write_count(), writes);
}

TEST_F(SramTest, FocusLossWritesAPendingChangeAtOnce) {
  saves_load_sram();
  saves_sram_flush();  // nothing changed: no file
  EXPECT_TRUE(file().empty());
  sram_[1] = 0x42;
  saves_sram_flush();  // changed since the last tick: written now
  ASSERT_EQ(file().size(), 2048u);
  EXPECT_EQ(file()[1], 0x42);
}

TEST_F(SramTest, FailedTmpWriteLeavesTheOldFiles) {
  saves_make_dirs();
  std::vector<uint8_t> a(2048, 1), b(2048, 2);
  qmtest::write_file("saves/save.srm", a.data(), a.size());
  qmtest::write_file("saves/save.srm.bak", b.data(), b.size());
  // A folder where the .tmp file should go makes its open fail.
  ASSERT_EQ(mkdir("saves/save.srm.tmp", 0777), 0);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(saves_store_sram(), 0);
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "Unable to write saves/save.srm.tmp\n");
  EXPECT_EQ(file()[0], 1);
  EXPECT_EQ(qmtest::read_file("saves/save.srm.bak")[0], 2);
}

}  // namespace
