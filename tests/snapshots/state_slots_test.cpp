// Slot files, the slot command, thumbnails and the state-file publish: file
// names by the title's prefix or id, ".thumb" layout and downscale, failed
// and interrupted saves that leave the previous slot file whole.
#include <fcntl.h>
#include <sched.h>
#include <sys/file.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/cpu_state.h"
#include "core/frame.h"
#include "core/snes.h"
#include "host/commands.h"
#include "host/config.h"
#include "snapshots/saves_sram.h"
#include "snapshots/state_file.h"
#include "snapshots/state_slots.h"
#include "support/state_seal.h"
#include "support/headless.h"
#include "support/test_support.h"
#include "title/title.h"

namespace {

// Runs a test in a fresh working folder with a booted machine.
struct SlotFolder {
  // The folder that was current before the test. The destructor returns to it, because the tests
  // and the slot code use paths relative to the working folder.
  std::string dir, old;
  explicit SlotFolder(const char *tag) {
    char cwd[1024];
    old = getcwd(cwd, sizeof cwd) ? cwd : ".";
    dir = qmtest::make_temp_dir(tag);
    // The change of folder comes before the boot and the first save, so that "saves/" is made
    // inside the temporary folder.
    EXPECT_EQ(chdir(dir.c_str()), 0);
    std::string error;
    EXPECT_TRUE(qmtest::headless_boot_file(qmtest::fixture_rom("sram_counter"), {}, &error)) << error;
    qmtest::headless_run(3);
    // Thumbnails are kept in global state. Without the reset here and in the destructor, a picture
    // from one test could be found by the next.
    state_menu_reset_thumbs_for_tests();
  }
  ~SlotFolder() {
    // The hook is cleared here as well as in the test that sets it, because a failed ASSERT leaves
    // that test before its own clean-up.
    saves_set_fault_hook(nullptr);
    state_menu_reset_thumbs_for_tests();
    if (chdir(old.c_str()) != 0) std::perror("chdir");
  }
};

std::vector<uint8_t> bytes_of(const char *path) { return qmtest::read_file(path); }

// Tells only whether the name exists, so an empty file counts as present here, while
// state_slot_exists() treats it as missing.
bool present(const char *path) {
  struct stat st;
  return stat(path, &st) == 0;
}

uint32_t le32(const uint8_t *p) { return p[0] | (p[1] << 8) | (p[2] << 16) | ((uint32_t)p[3] << 24); }

}  // namespace

TEST(StateSlots, FileNamesByPrefixIdOrNeither) {
  const GameInfo *saved = g_game_info;
  GameInfo info = *qmtest::headless_game_info();
  // The prefix is used before the id when both are given, as in the first rows. Slot 12 is spelled
  // "quick" instead of by number, and slot 13 has a number again.
  const struct {
    const char *prefix, *id;
    int slot;
    const char *want;
  } cases[] = {
      {"save", "x", 0, "saves/save0.sav"},       {"save", "x", 11, "saves/save11.sav"},
      {"save", "x", 12, "saves/savequick.sav"},  {"save", "x", 13, "saves/save13.sav"},
      {"", "tides", 3, "saves/tides_save3.sav"}, {nullptr, "tides", 12, "saves/tides_quick.sav"},
      {nullptr, nullptr, 4, "saves/save4.sav"},  {"", "", 12, "saves/quick.sav"},
  };
  for (const auto &c : cases) {
    info.save_file_prefix = c.prefix;
    info.id = c.id;
    g_game_info = &info;
    char out[128];
    snes_state_slot_path(c.slot, out, sizeof out);
    EXPECT_STREQ(out, c.want);
  }
  char small[10];
  info.save_file_prefix = "save";
  // Ten bytes hold nine characters and the closing zero, which is exactly "saves/sav".
  snes_state_slot_path(5, small, sizeof small);
  EXPECT_STREQ(small, "saves/sav") << "names are cut to the buffer";
  // info is a local variable, so the global pointer must be put back before it goes out of scope.
  g_game_info = saved;
}

TEST(StateSlots, SlotCommandSavesAndLoads) {
  SlotFolder f("qm_slots_cmd");
  g_ram[0x100] = 0x42;
  testing::internal::CaptureStdout();
  // Command 1 saves and command 2 loads. The message counts slots from one, so slot 3 is announced
  // as 04 while its file is named save3.
  snes_state_slot_command(1, 3);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("*** Saving Slot 04: saves/save3.sav\n"), std::string::npos) << out;
  ASSERT_TRUE(state_slot_exists(3));
  EXPECT_FALSE(present("saves/save3.sav.tmp"));
  // No frame has run since the slot was written, so a state made in memory now must match the file
  // byte for byte.
  std::vector<uint8_t> mem(snes_state_save_mem(nullptr, 0));
  snes_state_save_mem(mem.data(), mem.size());
  EXPECT_EQ(bytes_of("saves/save3.sav"), mem) << "the file is the state in memory";

  qmtest::headless_run(5);
  // Clears the marker, so that finding 0x42 again proves it came from the file.
  g_ram[0x100] = 0;
  const uint64_t n = snes_state_change_count();
  testing::internal::CaptureStdout();
  snes_state_slot_command(2, 3);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("*** Loading Slot 04: saves/save3.sav\n"), std::string::npos);
  EXPECT_EQ(snes_state_change_count(), n + 1);
  EXPECT_EQ(g_ram[0x100], 0x42);

  // A missing slot ends silently; an empty one counts as missing.
  snes_state_slot_command(2, 7);
  // The count is still the one from the load of slot 3, so the missing slot changed nothing.
  EXPECT_EQ(snes_state_change_count(), n + 1);
  qmtest::write_file("saves/save8.sav", "", 0);
  EXPECT_FALSE(state_slot_exists(8));
  snes_state_slot_command(2, 8);
  EXPECT_EQ(snes_state_change_count(), n + 1);
  snes_state_slot_command(1, 12);
  EXPECT_TRUE(present("saves/savequick.sav"));
}

namespace {

std::vector<std::string> g_logged;
// Stands in for a printf-style log hook and keeps each call as one entry. Lines longer than 255
// characters are cut, while the returned length is that of the whole line.
int keep_line(const char *format, ...) {
  char line[256];
  va_list ap;
  va_start(ap, format);
  const int n = std::vsnprintf(line, sizeof line, format, ap);
  va_end(ap);
  g_logged.push_back(line);
  return n;
}

}  // namespace

// The slot command's log lines go to the log hook, one a call; without one
// (and after a null one) to standard error.
TEST(StateSlots, LogLinesGoToTheLogHook) {
  SlotFolder f("qm_slots_log");
  testing::internal::CaptureStderr();
  // Slot 7 has no file, yet the line appears: the attempt is logged whether or not there is
  // something to load.
  snes_state_slot_run(2, 7, false);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("[snapshots] savestate load: saves/save7.sav\n"),
            std::string::npos);

  g_logged.clear();
  snapshots_set_log_hook(keep_line);
  // The 11 bytes make the slot count as present, so the load goes on to the state check and is
  // refused there, which gives the second log line.
  qmtest::write_file("saves/save9.sav", "not a state", 11);
  testing::internal::CaptureStderr();
  EXPECT_EQ(snes_state_slot_run(2, 9, false), kSlotRefused);
  const std::string err = testing::internal::GetCapturedStderr();
  snapshots_set_log_hook(nullptr);
  ASSERT_EQ(g_logged.size(), 2u);
  // The hook gets the bare text. The "[snapshots]" tag and the line end belong to the standard
  // error output only.
  EXPECT_EQ(g_logged[0], "savestate load: saves/save9.sav");
  EXPECT_EQ(g_logged[1].rfind("savestate load refused: ", 0), 0u) << g_logged[1];
  EXPECT_EQ(err.find("[snapshots]"), std::string::npos) << err;

  testing::internal::CaptureStderr();
  snes_state_slot_run(2, 7, false);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("[snapshots] savestate load: saves/save7.sav\n"),
            std::string::npos);
  EXPECT_EQ(g_logged.size(), 2u);
}

TEST(StateSlots, TheSlotKeysSaveAndLoadTheirSlots) {
  SlotFolder f("qm_slots_keys");
  config_reset_for_tests();
  host_commands_reset();
  g_ram[0x300] = 0x11;
  host_command(kCmdSave + 4, true);
  host_command(kCmdSave + 4, false);
  host_command(kCmdSave + 12, true);
  EXPECT_TRUE(state_slot_exists(4));
  EXPECT_TRUE(present("saves/savequick.sav"));
  // RAM changes between the saves, so slot 4 holds 0x11 and slot 13 holds 0x22. The 0x33 set later
  // is in neither, which lets each load be told apart.
  g_ram[0x300] = 0x22;
  host_command(kCmdSave + 13, true);
  EXPECT_TRUE(present("saves/save13.sav"));
  g_ram[0x300] = 0x33;
  const uint64_t n = snes_state_change_count();
  host_command(kCmdLoad + 4, true);
  EXPECT_EQ(g_ram[0x300], 0x11);
  host_command(kCmdLoad + 13, true);
  EXPECT_EQ(g_ram[0x300], 0x22);
  EXPECT_EQ(snes_state_change_count(), n + 2);
  host_commands_reset();
}

TEST(StateSlots, ThumbnailDownscaleAndFiles) {
  SlotFolder f("qm_slots_thumb");
  // A 256 x 224 frame: column c of the thumbnail is source column 2c, row r
  // source row 2r, alpha always set.
  std::vector<uint32_t> frame(256 * 224);
  // Each pixel holds its own position, row in the second byte and column in the lowest. Thumbnail
  // pixel (5, 3) must therefore read 0xFF00060A, from source column 10 and row 6.
  for (int y = 0; y < 224; y++)
    for (int x = 0; x < 256; x++) frame[y * 256 + x] = (uint32_t)(y << 8 | x);
  state_menu_capture_frame(frame.data(), 256, 224);
  // The pointer is kept for the rest of the test. It leads to the pending picture, so what it
  // shows changes with later captures.
  const uint32_t *t = state_menu_thumb(kPendingThumbnail);
  ASSERT_NE(t, nullptr);
  for (int r : {0, 1, 55, 111})
    for (int c : {0, 1, 64, 127}) EXPECT_EQ(t[r * 128 + c], 0xFF000000u | (uint32_t)(2 * r) << 8 | (uint32_t)(2 * c));

  ASSERT_TRUE(state_menu_save_slot(2));
  std::vector<uint8_t> th = bytes_of("saves/save2.sav.thumb");
  // A head of 12 bytes (tag, width, height) and four bytes for each of 128 * 112 pixels, 57356 in
  // all.
  ASSERT_EQ(th.size(), 12u + 4u * 128 * 112);
  EXPECT_EQ(std::memcmp(th.data(), "STHB", 4), 0);
  EXPECT_EQ(le32(&th[4]), 128u);
  EXPECT_EQ(le32(&th[8]), 112u);
  EXPECT_EQ(le32(&th[12 + 4 * (3 * 128 + 5)]), 0xFF000000u | 6u << 8 | 10u);
  EXPECT_TRUE(state_menu_thumbs_loaded());
  EXPECT_TRUE(state_menu_take_redraw());
  ASSERT_NE(state_menu_thumb(2), nullptr);
  EXPECT_EQ(std::memcmp(state_menu_thumb(2), t, 4 * 128 * 112), 0);

  // The pending picture is the last frame captured while the browser is
  // closed, also when it is first wanted frames later.
  std::vector<uint32_t> later(256 * 224, 0x00ABCDEFu);
  state_menu_capture_frame(later.data(), 256, 224);
  std::vector<uint32_t> last(256 * 224, 0x00135790u);
  // Nothing asks for the picture between the two captures, so the save that follows must use this
  // later one.
  state_menu_capture_frame(last.data(), 256, 224);
  ASSERT_TRUE(state_menu_save_slot(3));
  ASSERT_NE(state_menu_thumb(3), nullptr);
  EXPECT_EQ(state_menu_thumb(3)[0], 0xFF135790u);
  EXPECT_EQ(state_menu_thumb(kPendingThumbnail)[128 * 112 - 1], 0xFF135790u);
  state_menu_capture_frame(frame.data(), 256, 224);
  // Checks that the pending picture is still at the same address after the new capture, as t is
  // used again below.
  ASSERT_EQ(state_menu_thumb(kPendingThumbnail), t);

  // Slots above the quick slot get no thumbnail file.
  ASSERT_TRUE(state_menu_save_slot(13));
  EXPECT_TRUE(present("saves/save13.sav"));
  EXPECT_FALSE(present("saves/save13.sav.thumb"));

  // The provider's picture is taken up to 262,144 pixels.
  static int provider_w, provider_h;
  auto provider = [](uint32_t *px, int cap, int *w, int *h) {
    // The product is taken in 64 bits so that large sizes cannot overflow. A picture above the cap
    // is not drawn, but its size is still reported with a true result, so the caller has to
    // compare the size itself.
    if ((int64_t)provider_w * provider_h <= cap)
      for (int k = 0; k < provider_w * provider_h; k++) px[k] = 0x123456;
    *w = provider_w;
    *h = provider_h;
    return true;
  };
  state_menu_set_thumb_provider(provider);
  // 513 * 512 is 262656 pixels, just over the limit; the 512 * 512 used next is exactly 262144.
  provider_w = 513, provider_h = 512;
  ASSERT_TRUE(state_menu_save_slot(4));
  EXPECT_EQ(state_menu_thumb(4)[0], t[0]) << "an oversized picture is ignored for the pending one";
  provider_w = 512, provider_h = 512;
  ASSERT_TRUE(state_menu_save_slot(5));
  EXPECT_EQ(state_menu_thumb(5)[0], 0xFF123456u);

  // Damaged files only make their slot's thumbnail invalid.
  th.resize(th.size() - 1);
  qmtest::write_file("saves/save4.sav.thumb", th.data(), th.size());
  std::vector<uint8_t> bad = bytes_of("saves/save5.sav.thumb");
  // Changes the stored width from 128 to 64, while the file keeps its full length.
  bad[4] = 64;
  qmtest::write_file("saves/save5.sav.thumb", bad.data(), bad.size());
  state_menu_load_thumbs();
  EXPECT_EQ(state_menu_thumb(4), nullptr);
  EXPECT_EQ(state_menu_thumb(5), nullptr);
  // Slot 2 was left alone and must still have its picture after the reload. Slot 0 was never saved
  // and has none.
  EXPECT_NE(state_menu_thumb(2), nullptr);
  EXPECT_EQ(state_menu_thumb(0), nullptr);
}

TEST(StateSlots, AFailedSaveLeavesThePreviousFileWhole) {
  SlotFolder f("qm_slots_fail");
  snes_state_slot_command(1, 0);
  const std::vector<uint8_t> old = bytes_of("saves/save0.sav");
  ASSERT_FALSE(old.empty());
  // Makes the next state differ from the stored one. Otherwise an overwritten file would look the
  // same as a kept one.
  g_ram[0x10] ^= 0xFF;

  // The temporary name cannot be opened (a folder holds it).
  ASSERT_EQ(mkdir("saves/save0.sav.tmp", 0755), 0);
  testing::internal::CaptureStdout();
  EXPECT_FALSE(snes_state_save_file("saves/save0.sav"));
  EXPECT_NE(testing::internal::GetCapturedStdout().find("Failed fopen for save: saves/save0.sav\n"), std::string::npos);
  EXPECT_EQ(bytes_of("saves/save0.sav"), old);
  // The folder has to go again, or the saves below would all stop at opening the temporary file
  // and never reach the steps being tested.
  rmdir("saves/save0.sav.tmp");

  // A failing write, sync or rename, and a process killed at each step.
  static const char *fail_step;
  static int how;
  // The hook is asked before each step by name: 0 lets it go on, 1 makes it fail, and 2 ends the
  // save there as a killed process would.
  saves_set_fault_hook([](const char *step) { return std::strcmp(step, fail_step) == 0 ? how : 0; });
  for (const char *step : {"write", "sync", "rename"}) {
    for (int h : {1, 2}) {
      SCOPED_TRACE(std::string(step) + (h == 1 ? " fails" : " is never reached"));
      fail_step = step;
      how = h;
      testing::internal::CaptureStdout();
      EXPECT_FALSE(snes_state_save_file("saves/save0.sav"));
      const std::string out = testing::internal::GetCapturedStdout();
      // Only a failure that the program lives through can report itself and remove its temporary
      // file. After a simulated kill nothing is asked about that file; the slot file must be whole
      // in both cases.
      if (h == 1) {
        EXPECT_NE(out.find("Save write error: saves/save0.sav\n"), std::string::npos) << out;
        EXPECT_FALSE(present("saves/save0.sav.tmp"));
      }
      EXPECT_EQ(bytes_of("saves/save0.sav"), old);
    }
  }
  saves_set_fault_hook(nullptr);
  // The steps above may leave a temporary file behind, and a normal save must still get through.
  EXPECT_TRUE(snes_state_save_file("saves/save0.sav"));
  EXPECT_NE(bytes_of("saves/save0.sav"), old);
}

TEST(StateSlots, AKillDuringASlotSaveLeavesThePreviousFileWhole) {
  SlotFolder f("qm_slots_kill");
  snes_state_slot_command(1, 1);
  // Later saves change only memory contents, not the layout, so each whole slot file has this same
  // size.
  const size_t size = bytes_of("saves/save1.sav").size();
  ASSERT_GT(size, 0u);
  std::mt19937 rng(9);
  for (int round = 0; round < 4; round++) {
    SCOPED_TRACE("round " + std::to_string(round));
    pid_t pid = fork();
    if (pid == 0) {
      int null = open("/dev/null", O_WRONLY);
      dup2(null, 1);
      dup2(null, 2);
      // The child saves without end and never returns into the test code; only the signal below
      // stops it.
      for (;;) {
        g_ram[0x20]++;
        snes_state_slot_command(1, 1);
      }
    }
    ASSERT_GT(pid, 0);
    // Let it get well into its saves (a few changed the file), then kill it
    // in the middle of one (a file being written: its temporary file, or the
    // slot file itself not whole) or, in every other round, just after one.
    auto mark = [](const struct stat &st) {
      // A replaced file gets another inode. The modification time is compared too, since a file
      // system may use a freed inode number again.
      return std::make_pair(st.st_ino, st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec);
    };
    struct stat st0;
    ASSERT_EQ(stat("saves/save1.sav", &st0), 0);
    const int saves = 2 + (int)(rng() % 3);
    const bool mid_write = round % 2 == 0;
    int replaced = 0;
    auto last = mark(st0);
    bool ready = false;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!ready && std::chrono::steady_clock::now() < until) {
      struct stat st, tmp;
      const bool there = stat("saves/save1.sav", &st) == 0;
      if (there && mark(st) != last) {
        last = mark(st);
        replaced++;
      }
      // The order of the terms matters: the size is read only if the stat call succeeded, as st is
      // not filled in otherwise.
      const bool writing = stat("saves/save1.sav.tmp", &tmp) == 0 || !there || (size_t)st.st_size != size;
      ready = replaced >= saves && (!mid_write || writing);
      if (!ready) sched_yield();
    }
    // The kill and the wait come before any ASSERT, so a timeout cannot leave a child behind that
    // keeps writing into the folder. Once waitpid returns, no more changes to the files can come
    // from it.
    kill(pid, SIGKILL);
    int st = 0;
    waitpid(pid, &st, 0);
    ASSERT_TRUE(ready) << "the child made " << replaced << " saves";
    EXPECT_TRUE(WIFSIGNALED(st));
    EXPECT_EQ(bytes_of("saves/save1.sav").size(), size);
    EXPECT_TRUE(snes_state_load_file("saves/save1.sav")) << "the slot file is a whole state";
  }
}

TEST(StateSlots, StateFilesBySizeAndWrappedFiles) {
  SlotFolder f("qm_slots_files");
  // No save has run yet to create the folder, and write_file needs it.
  mkdir("saves", 0755);
  const uint64_t n = snes_state_change_count();
  qmtest::write_file("saves/empty.sav", "", 0);
  EXPECT_FALSE(snes_state_load_file("saves/empty.sav"));
  EXPECT_FALSE(snes_state_load_file("saves/missing.sav"));
  ASSERT_TRUE(snes_state_save_file("saves/a.sav"));
  const std::vector<uint8_t> written = bytes_of("saves/a.sav");
  std::vector<uint8_t> a = qmtest::state_unsealed(written);
  a.resize(kStateMaxSize - qmtest::kStateSeal);
  qmtest::state_seal(a, written);
  qmtest::write_file("saves/big.sav", a.data(), a.size());
  EXPECT_TRUE(snes_state_load_file("saves/big.sav")) << "16 MiB is the largest state read";
  a.push_back(0);
  qmtest::write_file("saves/big.sav", a.data(), a.size());
  EXPECT_FALSE(snes_state_load_file("saves/big.sav"));
  // Of all the attempts so far only the file of exactly 16 MiB loaded; the empty, the missing and
  // the oversized file left the count alone.
  EXPECT_EQ(snes_state_change_count(), n + 1);

  // A title with an identity writes wrapped files and reads only those.
  static const char *id = "quillmoor-test";
  const GameInfo *saved = g_game_info;
  GameInfo info = *qmtest::headless_game_info();
  info.state_identity = [] { return id; };
  g_game_info = &info;
  ASSERT_TRUE(snes_state_save_file("saves/w.sav"));
  const std::vector<uint8_t> w = bytes_of("saves/w.sav");
  EXPECT_EQ(std::memcmp(w.data(), "RSGUARD\x01", 8), 0);
  EXPECT_EQ(w.size(), bytes_of("saves/a.sav").size() + 52);
  EXPECT_TRUE(snes_state_load_file("saves/w.sav"));
  EXPECT_FALSE(snes_state_load_file("saves/a.sav"));
  g_game_info = saved;
  EXPECT_FALSE(snes_state_load_file("saves/w.sav"));
  EXPECT_TRUE(snes_state_load_file("saves/a.sav"));
}

// An instance that does not hold the save folder (another copy of the
// program runs in it) writes no slot file, by a slot key, the browser or
// Autosave, and says why; once the folder is free it saves again.
TEST(StateSlots, AnInstanceWithoutTheSaveFolderWritesNoSlot) {
  SlotFolder folder("slots_second");
  saves_sram_reset_for_tests();
  saves_make_dirs();
  // A flock belongs to the open file and not to the process, so this second descriptor keeps the
  // program out just as another running copy would. LOCK_NB below makes a lock already held fail
  // the test instead of hanging it.
  const int other = open("saves/.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(other, 0);
  ASSERT_EQ(flock(other, LOCK_EX | LOCK_NB), 0);
  ::testing::internal::CaptureStderr();
  saves_load_sram();
  EXPECT_FALSE(saves_folder_held());
  // A slot save reports failure, while Autosave under the same conditions reports a refusal;
  // callers can tell the two apart.
  EXPECT_EQ(snes_state_slot_run(1, 1, true), kSlotFailed);
  EXPECT_FALSE(state_menu_save_slot(2));
  EXPECT_EQ(snes_state_autosave_store(), kSlotRefused);
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(qmtest::list_folder("saves").empty()) << "nothing but the lock";
  EXPECT_NE(err.find("[osd] Battery and state saves off: another copy is running\n"), std::string::npos) << err;
  EXPECT_NE(err.find("[osd] Slot 02 failed: another running copy holds the save folder\n"), std::string::npos)
      << err;
  EXPECT_NE(err.find("Autosave: saves/save0.sav not written (another copy of the program holds the save folder)"),
            std::string::npos)
      << err;
  // Closing the descriptor releases the lock. The reset and the new saves_load_sram() then make
  // the program try for the folder again.
  close(other);
  saves_sram_reset_for_tests();
  ::testing::internal::CaptureStderr();
  saves_load_sram();
  EXPECT_TRUE(saves_folder_held());
  EXPECT_EQ(snes_state_slot_run(1, 1, true), kSlotSaved);
  EXPECT_EQ(snes_state_autosave_store(), kSlotSaved);
  ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(present("saves/save1.sav"));
  EXPECT_TRUE(present("saves/save0.sav"));
  saves_sram_reset_for_tests();
}
