// Battery RAM: load, atomic store with .bak, the settle-time write after the
// game changed its SRAM, and the write on focus loss. The publish under
// injected failures, the cartridge a save belongs to, the folder lock and
// the upper bound on the write delay.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/frame.h"
#include "snapshots/osd.h"
#include "snapshots/saves_sram.h"
#include "support/nonregular_files.h"
#include "support/test_support.h"

namespace {

class SramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = qmtest::make_temp_dir("sram");
    ASSERT_EQ(getcwd(old_cwd_, sizeof old_cwd_), old_cwd_);
    ASSERT_EQ(chdir(dir_.c_str()), 0);
    saves_sram_reset_for_tests();
    osd_reset();  // no notice of an earlier case waits in front of this one's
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
  EXPECT_EQ(err,
            "Error reading saves/save.srm\n"
            "[saves] saves/save.srm holds 10 bytes but this cartridge has 2048 bytes of battery RAM; it is left as it "
            "is and battery saves are off for this run\n"
            "[osd] Battery save off: saves/save.srm holds 10 bytes, not this game's 2048\n");
  EXPECT_EQ(sram_[9], 0x77);
  EXPECT_EQ(sram_[10], 0);
  // Written back it would be padded: it stays as it was.
  sram_[0] = 1;
  EXPECT_EQ(saves_store_sram(), 1);
  EXPECT_EQ(file(), disk);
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
  EXPECT_EQ(err, "Unable to write saves/save.srm (saves/save.srm.tmp: a folder, not a regular file)\n"
                 "[saves] could not write the battery save saves/save.srm (saves/save.srm.tmp: a folder, not a "
                 "regular file); the game's progress since the last battery save is only in memory\n"
                 "[osd] Battery save failed: a folder, not a regular file\n");
  EXPECT_TRUE(std::filesystem::is_directory("saves/save.srm.tmp"));  // not the program's: left alone
  EXPECT_EQ(file()[0], 1);
  EXPECT_EQ(qmtest::read_file("saves/save.srm.bak")[0], 2);
}

}  // namespace

namespace {

std::vector<uint8_t> filled(size_t n, uint8_t v) { return std::vector<uint8_t>(n, v); }

// The fault hook: counts the steps of a publish and acts on one of them.
int g_step = 0;
int g_fault_at = -1;
int g_fault_mode = 0;
std::vector<std::string> g_steps;
int counting_fault(const char *step) {
  g_steps.push_back(step);
  return g_step++ == g_fault_at ? g_fault_mode : 0;
}

constexpr uint32_t kCrc = 0x1234ABCD;

TEST_F(SramTest, APublishStoppedOrFailingAtAnyStepLeavesAWholeSaveForTheNextStart) {
  // How many steps a publish over an existing save takes.
  saves_make_dirs();
  auto old_save = filled(2048, 0x11), new_save = filled(2048, 0x22);
  qmtest::write_file("saves/save.srm", old_save.data(), old_save.size());
  g_fault_at = -1;
  g_steps.clear();
  g_step = 0;
  saves_set_fault_hook(counting_fault);
  std::memcpy(sram_.data(), new_save.data(), 2048);
  ASSERT_EQ(saves_store_sram(), 1);
  const int steps = (int)g_steps.size();
  ASSERT_GE(steps, 4);

  for (int mode : {1, 2}) {  // 1: the step fails, 2: the process is killed before it
    for (int at = 0; at < steps; at++) {
      SCOPED_TRACE("mode " + std::to_string(mode) + " step " + g_steps[at]);
      saves_sram_reset_for_tests();
      for (const char *f : {"saves/save.srm", "saves/save.srm.bak", "saves/save.srm.tmp", "saves/save.srm.id"})
        std::remove(f);
      qmtest::write_file("saves/save.srm", old_save.data(), old_save.size());
      saves_set_cartridge(kCrc);
      ::testing::internal::CaptureStderr();
      saves_load_sram();  // adopts the save
      g_fault_at = at;
      g_fault_mode = mode;
      g_step = 0;
      g_steps.clear();
      saves_set_fault_hook(counting_fault);
      std::memcpy(sram_.data(), new_save.data(), 2048);
      int stored = saves_store_sram();
      saves_set_fault_hook(nullptr);
      // The next start.
      saves_sram_reset_for_tests();
      std::fill(sram_.begin(), sram_.end(), 0xEE);
      saves_set_cartridge(kCrc);
      saves_load_sram();
      ::testing::internal::GetCapturedStderr();
      EXPECT_TRUE(sram_ == old_save || sram_ == new_save) << "RAM started from a broken save";
      EXPECT_EQ(file().size(), 2048u);
      if (mode == 1 && stored == 0) {
        EXPECT_EQ(sram_, old_save);
      }
      if (mode == 1 && at < steps - 1 && g_steps[at] != "sync-folder") {
        EXPECT_EQ(stored, 0);
      }
    }
  }
}

TEST_F(SramTest, AMissingSaveIsRecoveredFromTheNewestWholeTmpOrBak) {
  struct Case {
    const char *name;
    int tmp_size;  // -1 none
    int bak_size;
    bool tmp_newer;
    uint8_t want;  // 0: none recovered
  } cases[] = {
      {"both whole, tmp newer", 2048, 2048, true, 0x77},
      {"both whole, bak newer", 2048, 2048, false, 0x66},
      {"tmp cut short", 100, 2048, true, 0x66},
      {"only bak", -1, 2048, false, 0x66},
      {"only tmp", 2048, -1, true, 0x77},
      {"neither whole", 100, 4096, true, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    saves_sram_reset_for_tests();
    saves_make_dirs();
    for (const char *f : {"saves/save.srm", "saves/save.srm.bak", "saves/save.srm.tmp", "saves/save.srm.id"})
      std::remove(f);
    auto tmp = filled(c.tmp_size < 0 ? 0 : c.tmp_size, 0x77), bak = filled(c.bak_size < 0 ? 0 : c.bak_size, 0x66);
    const char *first = c.tmp_newer ? "saves/save.srm.bak" : "saves/save.srm.tmp";
    const char *second = c.tmp_newer ? "saves/save.srm.tmp" : "saves/save.srm.bak";
    auto write_named = [&](const char *name) {
      const bool is_tmp = std::strcmp(name, "saves/save.srm.tmp") == 0;
      int size = is_tmp ? c.tmp_size : c.bak_size;
      if (size >= 0) qmtest::write_file(name, is_tmp ? tmp.data() : bak.data(), (size_t)size);
    };
    write_named(first);
    write_named(second);
    // Make the order of the times certain.
    struct timespec times[2] = {{1000, 0}, {1000, 0}};
    utimensat(AT_FDCWD, first, times, 0);
    std::fill(sram_.begin(), sram_.end(), 0);
    ::testing::internal::CaptureStderr();
    saves_load_sram();
    std::string err = ::testing::internal::GetCapturedStderr();
    if (c.want) {
      EXPECT_EQ(sram_, filled(2048, c.want));
      EXPECT_EQ(file(), filled(2048, c.want));
      EXPECT_NE(err.find("[saves] saves/save.srm was missing; recovered it from saves/save.srm."), std::string::npos)
          << err;
      if (c.bak_size == 2048) {  // kept
        EXPECT_EQ(qmtest::read_file("saves/save.srm.bak").size(), 2048u);
      }
    } else {
      EXPECT_EQ(sram_, filled(2048, 0));
      EXPECT_TRUE(file().empty());
      EXPECT_NE(err.find("neither saves/save.srm.tmp nor saves/save.srm.bak holds a whole save"), std::string::npos)
          << err;
      EXPECT_EQ(qmtest::read_file("saves/save.srm.bak").size(), 4096u);  // left as it was
    }
  }
}

TEST_F(SramTest, ASaveBelongsToTheCartridgeThatWroteIt) {
  struct Case {
    const char *name;
    const char *id;      // the recorded owner of save.srm, or null
    size_t save_size;    // of save.srm, 0 for none
    const char *want_path;
    bool save_untouched;
    const char *notice;  // what the screen says at start ("" nothing)
  } cases[] = {
      {"no save yet", nullptr, 0, "saves/save.srm", false, ""},
      {"a save without an owner and of the right size is adopted", nullptr, 2048, "saves/save.srm", false, ""},
      {"the cartridge's own save", "1234ABCD\n", 2048, "saves/save.srm", false, ""},
      {"another cartridge's save", "89ABCDEF\n", 2048, "saves/1234ABCD.srm", true,
       "Battery save kept apart: saves/save.srm belongs to another cartridge; this game uses saves/1234ABCD.srm"},
      {"a save without an owner of another size", nullptr, 8192, "saves/1234ABCD.srm", true,
       "Battery save kept apart: saves/save.srm holds 8192 bytes, not this game's 2048; this game uses "
       "saves/1234ABCD.srm"},
      {"a save without an owner when this is not the title's dump", nullptr, 2048, "saves/1234ABCD.srm", true,
       "Battery save kept apart: saves/save.srm may be another cartridge's; this game uses saves/1234ABCD.srm"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    saves_sram_reset_for_tests();
    osd_reset();
    saves_make_dirs();
    for (const char *f : {"saves/save.srm", "saves/save.srm.bak", "saves/save.srm.id", "saves/1234ABCD.srm",
                          "saves/1234ABCD.srm.bak"})
      std::remove(f);
    auto save = filled(c.save_size, 0x5A);
    if (c.save_size) qmtest::write_file("saves/save.srm", save.data(), save.size());
    if (c.save_size) qmtest::write_file("saves/save.srm.bak", save.data(), save.size());
    if (c.id) qmtest::write_file("saves/save.srm.id", c.id, std::strlen(c.id));
    std::fill(sram_.begin(), sram_.end(), 0);
    saves_set_cartridge(kCrc, std::strstr(c.name, "not the title's dump") == nullptr);
    ::testing::internal::CaptureStderr();
    saves_load_sram();
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_STREQ(saves_sram_path(), c.want_path);
    if (c.notice[0])
      EXPECT_NE(err.find(std::string("[osd] ") + c.notice + "\n"), std::string::npos) << err;
    else
      EXPECT_EQ(err.find("[osd]"), std::string::npos) << err;
    EXPECT_EQ(sram_[0], c.save_untouched || !c.save_size ? 0 : 0x5A);
    sram_[0] = 0x99;
    EXPECT_EQ(saves_store_sram(), 1);
    EXPECT_EQ(qmtest::read_file(c.want_path)[0], 0x99);
    EXPECT_EQ(qmtest::read_file(c.want_path).size(), 2048u);
    if (c.save_untouched) {
      EXPECT_EQ(qmtest::read_file("saves/save.srm"), save);
      EXPECT_EQ(qmtest::read_file("saves/save.srm.bak"), save);
      EXPECT_FALSE(err.empty());  // always said
    } else {
      auto id = qmtest::read_file("saves/save.srm.id");
      EXPECT_EQ(std::string(id.begin(), id.end()), "1234ABCD\n");
    }
  }
}

// Something that is not a file where the battery save or its owner's
// record is, or no folder at all where the saves go: the game runs without
// the player's battery save, and says so on screen at start (a notice a
// later message does not take away); the log says what is there, nothing
// that is not; what is there is left as it is and nothing is written into it.
TEST_F(SramTest, ARunWithoutThePlayersBatterySaveSaysSoAtStart) {
  const struct Case {
    const char *name;
    const char *special;  // a kind of qmtest::kSpecialFiles, or "plain file"
    const char *at;
    bool recorded;        // save.srm.id names this cartridge
    bool crc;             // the host gave the cartridge's CRC-32
    const char *notice;
    const char *log;      // a line of the log
  } cases[] = {
      {"a FIFO at the save", "FIFO", "saves/save.srm", true, true, "Battery save off: saves/save.srm is a FIFO",
       "[saves] saves/save.srm is a FIFO, not a regular file; it is left as it is and battery saves are off for "
       "this run"},
      {"a folder at the save", "folder", "saves/save.srm", true, true,
       "Battery save off: saves/save.srm is a folder", "battery saves are off for this run"},
      {"a folder at a save without an owner", "folder", "saves/save.srm", false, true,
       "Battery save kept apart: saves/save.srm is a folder; this game uses saves/1234ABCD.srm",
       "[saves] saves/save.srm is a folder, not a regular file; it is left as it is and this cartridge keeps its "
       "battery RAM in saves/1234ABCD.srm"},
      {"a FIFO at the save, no cartridge CRC-32", "FIFO", "saves/save.srm", false, false,
       "Battery save off: saves/save.srm is a FIFO", "battery saves are off for this run"},
      {"a FIFO at the owner's record", "FIFO", "saves/save.srm.id", false, true,
       "Battery save kept apart: saves/save.srm belongs to an unknown cartridge; this game uses saves/1234ABCD.srm",
       "[saves] the cartridge of saves/save.srm cannot be told (saves/save.srm.id: a FIFO, not a regular file)"},
      {"a folder at the owner's record", "folder", "saves/save.srm.id", false, true,
       "Battery save kept apart: saves/save.srm belongs to an unknown cartridge; this game uses saves/1234ABCD.srm",
       "cannot be told (saves/save.srm.id: a folder, not a regular file)"},
      {"a FIFO for the save folder", "FIFO", "saves", false, true, "Nothing will be saved: saves is a FIFO, not a folder",
       "[saves] the save folder \"saves\" is a FIFO, not a folder; it is left as it is, and battery saves and save "
       "states of this run will not be kept"},
      {"a plain file for the save folder", "plain file", "saves", false, true,
       "Nothing will be saved: saves is a plain file, not a folder", "is a plain file, not a folder"},
      {"a link to nothing for the save folder", "dangling link", "saves", false, true,
       "Nothing will be saved: saves is a link to nothing, not a folder", "is a link to nothing, not a folder"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    saves_sram_reset_for_tests();
    osd_reset();
    std::filesystem::remove_all("saves");
    const bool folder = std::strcmp(c.at, "saves") != 0;
    auto disk = filled(2048, 0x66);
    if (folder) {
      saves_make_dirs();
      qmtest::write_file("saves/save.srm", disk.data(), disk.size());
      if (c.recorded) qmtest::write_file("saves/save.srm.id", "1234ABCD\n", 9);
    }
    if (std::strcmp(c.special, "plain file") == 0) {
      qmtest::write_file(c.at, "not a folder\n", 13);
    } else {
      for (const qmtest::SpecialFile &special : qmtest::kSpecialFiles)
        if (std::strcmp(special.kind, c.special) == 0) qmtest::make_special_file(special, c.at);
    }
    if (c.crc) saves_set_cartridge(kCrc);
    std::fill(sram_.begin(), sram_.end(), 0x01);
    ::testing::internal::CaptureStderr();
    saves_load_sram();
    sram_[0] = 0x77;
    const int stored = saves_store_sram();
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find(std::string("[osd] ") + c.notice + "\n"), std::string::npos) << err;
    EXPECT_NE(err.find(c.log), std::string::npos) << err;
    // The notice outlives a later message (an Autosave's, say), and comes
    // back once that message's time is up.
    osd_toast("Slot 01 loaded", 1);
    const uint64_t until = osd_now_ms() + 60000;
    while (std::strcmp(g_osd.toast, c.notice) != 0 && osd_now_ms() < until) osd_image(nullptr, nullptr, nullptr);
    ASSERT_STREQ(g_osd.toast, c.notice);
    EXPECT_EQ(stored, 1);
    if (!folder) {
      // No folder: nothing looked for in it, nothing written.
      EXPECT_EQ(err.find("save.srm.id"), std::string::npos) << err;
      EXPECT_EQ(err.find("Battery save failed"), std::string::npos) << err;
      EXPECT_FALSE(std::filesystem::is_directory("saves"));
    } else {
      struct stat st;
      EXPECT_EQ(lstat(c.at, &st), 0);
      EXPECT_FALSE(S_ISREG(st.st_mode)) << "left as it is";
      if (std::strcmp(c.at, "saves/save.srm") != 0) { EXPECT_EQ(file(), disk) << "another cartridge's, perhaps"; }
    }
    EXPECT_EQ(sram_[1], 0x01) << "started from the cartridge's own RAM";
  }
  std::filesystem::remove_all("saves");
}

TEST_F(SramTest, AnotherInstanceHoldingTheFolderTurnsSavingOff) {
  saves_make_dirs();
  auto disk = filled(2048, 0x31);
  qmtest::write_file("saves/save.srm", disk.data(), disk.size());
  int other = open("saves/.lock", O_RDWR | O_CREAT, 0644);
  ASSERT_GE(other, 0);
  ASSERT_EQ(flock(other, LOCK_EX | LOCK_NB), 0);
  ::testing::internal::CaptureStderr();
  saves_load_sram();
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("another instance of the program is using the folder \"saves\"; battery saves are off"),
            std::string::npos)
      << err;
  EXPECT_FALSE(saves_sram_enabled());
  EXPECT_EQ(sram_[0], 0x31);  // it still plays from the save
  sram_[0] = 7;
  EXPECT_EQ(saves_store_sram(), 1);
  saves_sram_flush();
  EXPECT_EQ(file(), disk);
  close(other);
  // With the folder free the next instance saves.
  saves_sram_reset_for_tests();
  saves_load_sram();
  EXPECT_TRUE(saves_sram_enabled());
  sram_[0] = 8;
  EXPECT_EQ(saves_store_sram(), 1);
  EXPECT_EQ(file()[0], 8);
}

TEST_F(SramTest, RamThatKeepsChangingIsWrittenAtLeastEveryTenSeconds) {
  saves_load_sram();
  uint64_t now = 1000;
  uint64_t last_write = now;
  uint32_t writes = saves_sram_write_count();
  for (int frame = 0; frame < 60 * 35; frame++, now += 16) {
    sram_[frame % 2048]++;
    saves_sram_tick(now);
    if (saves_sram_write_count() != writes) {
      writes = saves_sram_write_count();
      EXPECT_LE(now - last_write, kSramMaxDelayMs + 16);
      last_write = now;
    }
  }
  EXPECT_GE(writes, 3u);
  EXPECT_LE(now - last_write, kSramMaxDelayMs + 16);
}

// A failing battery write says so on screen once for as long as it keeps
// failing the same way, and again after a write went through; the log has
// every failure.
int g_fail_writes = 0;
int failing_write(const char *step) { return g_fail_writes > 0 && std::strcmp(step, "write") == 0 ? 1 : 0; }

size_t count_in(const std::string &text, const std::string &what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
  return n;
}

TEST_F(SramTest, AFailedWriteIsShownOnceUntilAWriteGoesThrough) {
  saves_make_dirs();
  saves_load_sram();
  saves_set_fault_hook(failing_write);
  const std::string shown = "[osd] Battery save failed: Input/output error\n";
  const std::string logged = "[saves] could not write the battery save saves/save.srm (Input/output error)";
  const struct Step {
    bool fail;
    size_t want_shown;
  } steps[] = {{true, 1}, {true, 0}, {true, 0}, {false, 0}, {true, 1}, {true, 0}};
  int k = 0;
  for (const Step &st : steps) {
    SCOPED_TRACE(k++);
    g_fail_writes = st.fail ? 1 : 0;
    sram_[0] = (uint8_t)k;
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(saves_store_sram(), st.fail ? 0 : 1);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(count_in(err, shown), st.want_shown) << err;
    EXPECT_EQ(count_in(err, logged), st.fail ? 1u : 0u) << err;
  }
  saves_set_fault_hook(nullptr);
  g_fail_writes = 0;
}

// Loads one after another keep the battery RAM from before the first: the
// first load of a run copies it, a later one copies RAM the game made since
// to a name of its own and none that a load put in; the first loads of
// earlier runs move on to ".1" to ".3".
TEST_F(SramTest, CopiesBeforeLoadsKeepTheRamFromBeforeTheFirstLoad) {
  saves_make_dirs();
  auto copy = [](const std::string &name) { return qmtest::read_file("saves/save.srm." + name); };
  auto keep = [](int *err = nullptr) {
    ::testing::internal::CaptureStderr();
    const bool ok = saves_keep_before_load(err);
    const std::string log = ::testing::internal::GetCapturedStderr();
    return std::make_pair(ok, log);
  };
  for (int run = 0; run < 6; run++) {
    SCOPED_TRACE(run);
    saves_sram_reset_for_tests();
    saves_load_sram();
    std::memset(sram_.data(), 0x10 + run, sram_.size());  // the player's own
    const std::vector<uint8_t> mine = sram_;
    ASSERT_TRUE(keep().first);
    std::memset(sram_.data(), 0xE0, sram_.size());  // the first load's RAM
    saves_note_state_loaded();
    ASSERT_TRUE(keep().first);  // replaces only what a load put in
    EXPECT_TRUE(copy("before-last-load").empty() || copy("before-last-load")[1] != 0xE0);
    std::memset(sram_.data(), 0xE1, sram_.size());
    saves_note_state_loaded();
    sram_[0] = uint8_t(0x80 + run);  // the game changed it since
    const std::vector<uint8_t> later = sram_;
    ASSERT_TRUE(keep().first);
    saves_note_state_loaded();
    EXPECT_EQ(copy("before-load"), mine);
    EXPECT_EQ(copy("before-last-load"), later);
    for (int k = 1; k <= 3; k++) {
      const std::vector<uint8_t> older = copy("before-load." + std::to_string(k));
      if (run >= k) {
        ASSERT_EQ(older.size(), 2048u);
        EXPECT_EQ(older[1], 0x10 + run - k);
      } else {
        EXPECT_TRUE(older.empty());
      }
    }
    EXPECT_TRUE(copy("before-load.4").empty()) << "four copies at most";
  }
  // A copy that cannot be written says so: the load must not go on.
  saves_set_fault_hook(failing_write);
  g_fail_writes = 1;
  sram_[0] = 0x50;
  int err = 0;
  const auto failed = keep(&err);
  EXPECT_FALSE(failed.first);
  EXPECT_EQ(err, EIO);
  EXPECT_NE(failed.second.find("the state is not loaded"), std::string::npos) << failed.second;
  saves_set_fault_hook(nullptr);
  g_fail_writes = 0;
}

// Something that is not a file at the temporary name of a copy kept before
// a state load costs the load nothing: the copy goes through a fresh name
// and the thing is left as it is. At the copy's own name it stops the load,
// and the reason names it; the copies of earlier runs are never moved onto
// it nor is it moved on.
TEST_F(SramTest, ASpecialFileAtABeforeLoadCopysNames) {
  for (const char *copy : {"before-load", "before-last-load"}) {
    for (const qmtest::SpecialFile &special : qmtest::kSpecialFiles) {
      for (const bool at_temp : {true, false}) {
        const std::string name = std::string("saves/save.srm.") + copy + (at_temp ? ".tmp" : "");
        SCOPED_TRACE(name + " as a " + special.kind);
        saves_sram_reset_for_tests();
        std::filesystem::remove_all("saves");
        saves_make_dirs();
        auto earlier = filled(2048, 0x21);
        qmtest::write_file("saves/save.srm.before-load", earlier.data(), earlier.size());
        saves_load_sram();
        std::fill(sram_.begin(), sram_.end(), 0x31);
        const bool later = std::strcmp(copy, "before-last-load") == 0;
        if (later) {
          // A first load of this run, then the game changes its RAM.
          ASSERT_TRUE(saves_keep_before_load());
          saves_note_state_loaded();
          sram_[0] = 0x32;
        }
        qmtest::make_special_file(special, name);
        const std::vector<uint8_t> now = sram_;
        const char *why = "";
        int err = 0;
        ::testing::internal::CaptureStderr();
        const bool kept = saves_keep_before_load(&err, &why);
        const std::string log = ::testing::internal::GetCapturedStderr();
        const bool link = std::string(special.kind).find("link") != std::string::npos;
        struct stat st;
        const bool moves_on = link && !later;  // a link is only a name: it moves on with the copies
        if (at_temp || moves_on) {
          EXPECT_TRUE(kept) << log;
          EXPECT_EQ(qmtest::read_file(std::string("saves/save.srm.") + copy), now);
          if (at_temp) {
            EXPECT_EQ(lstat(name.c_str(), &st) == 0, !link) << "left as it is";
            if (!later) { EXPECT_EQ(qmtest::read_file("saves/save.srm.before-load.1"), earlier) << "moved on"; }
          } else {
            EXPECT_EQ(lstat("saves/save.srm.before-load.1", &st), 0);
            EXPECT_TRUE(S_ISLNK(st.st_mode));
          }
        } else {
          const bool dangling = std::strcmp(special.kind, "dangling link") == 0;
          EXPECT_FALSE(kept) << log;
          EXPECT_EQ(std::string(why), name + ": " + special.reason);
          EXPECT_NE(log.find("could not keep the battery RAM from before this state load in " + name + " (" + name +
                             ": " + special.reason + "); the state is not loaded"),
                    std::string::npos)
              << log;
          EXPECT_EQ(lstat(name.c_str(), &st), 0) << "left where it is";
          EXPECT_EQ(err, dangling ? ENOENT : EEXIST);
          if (!later) {
            EXPECT_NE(log.find(name + " is " + (std::strcmp(special.kind, "FIFO") == 0 ? "a FIFO" : "a folder") +
                               ", not a regular file; it is left where it is"),
                      std::string::npos)
                << log;
            EXPECT_NE(lstat("saves/save.srm.before-load.1", &st), 0) << "nothing moved onto it";
          }
        }
        for (const std::string &n : qmtest::list_folder("saves"))
          EXPECT_EQ(n.find(std::to_string(getpid())), std::string::npos) << "a fresh name left: " << n;
      }
    }
  }
  std::filesystem::remove_all("saves");
}

// The battery RAM of write number `g`: the number, then bytes that follow
// from it, so a file mixing two writes or cut short shows.
void put_generation(uint32_t g, uint8_t *p, size_t n) {
  std::memcpy(p, &g, 4);
  for (size_t k = 4; k < n; k++) p[k] = (uint8_t)(g * 31u + k);
}

// The write number a whole file holds; -1 for a file that is not one whole
// write (or is not there).
int64_t generation_of(const std::vector<uint8_t> &bytes) {
  if (bytes.size() != 2048) return -1;
  uint32_t g;
  std::memcpy(&g, bytes.data(), 4);
  for (size_t k = 4; k < bytes.size(); k++)
    if (bytes[k] != (uint8_t)(g * 31u + k)) return -1;
  return g;
}

// Reads the folder's changes so far: true when the backup's name was taken
// away (deleted, or moved off) in them.
bool backup_went(int watch) {
  alignas(struct inotify_event) char events[16384];
  bool went = false;
  for (;;) {
    const ssize_t got = ::read(watch, events, sizeof events);
    if (got <= 0) return went;
    for (ssize_t at = 0; at < got;) {
      const auto *e = reinterpret_cast<const struct inotify_event *>(events + at);
      if (e->mask & IN_Q_OVERFLOW) ADD_FAILURE() << "the folder's changes were not all seen";
      if (e->len && std::strcmp(e->name, "save.srm.bak") == 0 && (e->mask & (IN_DELETE | IN_MOVED_FROM))) went = true;
      at += (ssize_t)(sizeof *e + e->len);
    }
  }
}

// A writer of battery saves in a loop, killed at many moments of its writes:
// the save is always one whole write, and once a backup was written there is
// one at every moment (the folder's changes never take its name away) and
// after every kill, whole and not newer than the save.
TEST_F(SramTest, AWriterKilledAtAnyMomentLeavesAWholeSaveAndAlwaysABackup) {
  saves_make_dirs();
  saves_load_sram();
  put_generation(1, sram_.data(), sram_.size());
  ASSERT_EQ(saves_store_sram(), 1);
  put_generation(2, sram_.data(), sram_.size());
  ASSERT_EQ(saves_store_sram(), 1);
  ASSERT_EQ(generation_of(qmtest::read_file("saves/save.srm.bak")), 1);
  saves_sram_reset_for_tests();  // the folder's lock goes to the writer

  const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(::inotify_add_watch(watch, "saves", IN_DELETE | IN_MOVED_FROM), 0);
  uint32_t next = 3;
  constexpr int kKills = 60;
  int moments_without = 0;
  for (int kill_no = 0; kill_no < kKills; kill_no++) {
    SCOPED_TRACE("kill " + std::to_string(kill_no));
    int reports[2];
    ASSERT_EQ(::pipe2(reports, O_CLOEXEC), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      ::close(reports[0]);
      saves_sram_reset_for_tests();
      saves_load_sram();
      for (uint32_t g = next;; g++) {
        put_generation(g, g_sram, (size_t)g_sram_size);
        if (saves_store_sram() != 1) ::_exit(3);
        if (::write(reports[1], &g, sizeof g) != (ssize_t)sizeof g) ::_exit(4);
      }
    }
    ::close(reports[1]);
    // A few whole writes, then the kill at a moment that moves through the
    // writes from one kill to the next.
    const int writes = 1 + kill_no % 4;
    uint32_t last = 0;
    int seen = 0;
    while (seen < writes) {
      struct pollfd p = {reports[0], POLLIN, 0};
      ASSERT_EQ(::poll(&p, 1, 60000), 1) << "the writer stopped writing";
      ASSERT_EQ(::read(reports[0], &last, sizeof last), (ssize_t)sizeof last);
      seen++;
    }
    struct stat st;
    for (int look = 0; look < (kill_no * 389) % 2000; look++) {
      if (::lstat("saves/save.srm.bak", &st) != 0) moments_without++;
    }
    ::kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(status)) << "the writer ended by itself: " << status;
    uint32_t more;
    while (::read(reports[0], &more, sizeof more) == (ssize_t)sizeof more) last = more;
    ::close(reports[0]);
    if (backup_went(watch)) moments_without++;
    const int64_t save = generation_of(file());
    const int64_t backup = generation_of(qmtest::read_file("saves/save.srm.bak"));
    ASSERT_GE(save, (int64_t)last) << "the save is not one whole write";
    ASSERT_GE(backup, 0) << "no whole backup";
    EXPECT_LE(backup, save);  // the same write when the kill came after the backup, before the new save
    next = (uint32_t)save + 1;
  }
  ::close(watch);
  EXPECT_EQ(moments_without, 0) << "moments without save.srm.bak";
  // The next start takes the last whole write.
  saves_sram_reset_for_tests();
  saves_load_sram();
  EXPECT_EQ(generation_of(sram_), (int64_t)next - 1);
}

// Something that is not the program's lock file at its name: never run
// unguarded; this copy behaves as the second one, with the file named.
TEST_F(SramTest, ALockThatCannotBeTakenTurnsSavingOffNamingIt) {
  for (const qmtest::SpecialFile &special : qmtest::kSpecialFiles) {
    SCOPED_TRACE(special.kind);
    saves_sram_reset_for_tests();
    saves_make_dirs();
    auto disk = filled(2048, 0x31);
    qmtest::write_file("saves/save.srm", disk.data(), disk.size());
    qmtest::make_special_file(special, "saves/.lock");
    ::testing::internal::CaptureStderr();
    saves_load_sram();
    const std::string err = ::testing::internal::GetCapturedStderr();
    const bool link = std::string(special.kind).find("link") != std::string::npos;
    const std::string reason = link ? "a link, not a regular file" : special.reason;
    EXPECT_NE(err.find("[saves] the lock of the save folder cannot be taken (saves/.lock: " + reason +
                       "); battery saves are off for this run, and so are slot saves and Autosave"),
              std::string::npos)
        << err;
    EXPECT_FALSE(saves_sram_enabled());
    EXPECT_FALSE(saves_folder_held());
    sram_[0] = 7;
    EXPECT_EQ(saves_store_sram(), 1);
    EXPECT_EQ(file(), disk);
    struct stat st;
    EXPECT_EQ(lstat("saves/.lock", &st), 0);  // left as it is
    std::filesystem::remove_all("saves/.lock");
  }
}

// A folder where the backup goes costs the save nothing: the new file is
// written, the folder is said once (naming it) and left alone. A folder
// where the identity's temporary file goes: "save.srm" is never written
// without its owner, so this cartridge keeps its RAM in its own file, and
// finds it there at the next start.
TEST_F(SramTest, AFolderAtTheBackupOrTheIdentitysTemporaryName) {
  saves_make_dirs();
  auto disk = filled(2048, 0x44);
  qmtest::write_file("saves/save.srm", disk.data(), disk.size());
  ASSERT_EQ(mkdir("saves/save.srm.bak", 0755), 0);
  saves_load_sram();
  ::testing::internal::CaptureStderr();
  sram_[0] = 1;
  EXPECT_EQ(saves_store_sram(), 1);
  sram_[0] = 2;
  EXPECT_EQ(saves_store_sram(), 1);
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "[saves] no backup of saves/save.srm is kept: saves/save.srm.bak: a folder, not a regular file (it "
                 "is left as it is)\n");
  EXPECT_EQ(file()[0], 2);
  EXPECT_TRUE(std::filesystem::is_directory("saves/save.srm.bak"));

  saves_sram_reset_for_tests();
  std::filesystem::remove_all("saves");
  saves_make_dirs();
  ASSERT_EQ(mkdir("saves/save.srm.id.tmp", 0755), 0);
  saves_set_cartridge(kCrc);
  saves_load_sram();  // no save yet: recorded at the first write
  sram_[0] = 3;
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(saves_store_sram(), 1);
  err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[saves] the cartridge of saves/save.srm cannot be recorded (saves/save.srm.id.tmp: a folder, "
                     "not a regular file); this cartridge keeps its battery RAM in saves/1234ABCD.srm"),
            std::string::npos)
      << err;
  EXPECT_TRUE(file().empty());
  EXPECT_EQ(qmtest::read_file("saves/1234ABCD.srm")[0], 3);
  saves_sram_reset_for_tests();
  std::fill(sram_.begin(), sram_.end(), 0);
  saves_set_cartridge(kCrc);
  saves_load_sram();
  EXPECT_STREQ(saves_sram_path(), "saves/1234ABCD.srm");
  EXPECT_EQ(sram_[0], 3);
}

}  // namespace
