// Battery RAM: load, atomic store with .bak, the settle-time write after the
// game changed its SRAM, and the write on focus loss. The publish under
// injected failures, the cartridge a save belongs to, the folder lock and
// the upper bound on the write delay.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/frame.h"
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
            "is and battery saves are off for this run\n");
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
  } cases[] = {
      {"no save yet", nullptr, 0, "saves/save.srm", false},
      {"a save without an owner and of the right size is adopted", nullptr, 2048, "saves/save.srm", false},
      {"the cartridge's own save", "1234ABCD\n", 2048, "saves/save.srm", false},
      {"another cartridge's save", "89ABCDEF\n", 2048, "saves/1234ABCD.srm", true},
      {"a save without an owner of another size", nullptr, 8192, "saves/1234ABCD.srm", true},
      {"a save without an owner when this is not the title's dump", nullptr, 2048, "saves/1234ABCD.srm", true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    saves_sram_reset_for_tests();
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
