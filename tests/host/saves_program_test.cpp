// Battery saves and the program's own files through the real program: bad
// ROM files never touch an existing save or rom.cfg, RAM that changes every
// frame survives a kill, quit signals run the exit writes, a second instance
// in the same folder saves nothing, and a read-only program folder keeps
// rom.cfg and keybinds.ini in the working folder.
#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/cart.h"
#include "core/coproc_roles.h"
#include "support/program_run.h"
#include "support/test_support.h"

namespace {

using qmtest::RunResult;
using qmtest::run_program;
using qmtest::crc_name;
using qmtest::put_text;
using qmtest::text_of;
using qmtest::wait_until;

std::vector<std::string> names_in(const std::string &dir) {
  std::vector<std::string> out;
  if (DIR *d = opendir(dir.c_str())) {
    while (dirent *e = readdir(d))
      if (std::strcmp(e->d_name, ".") && std::strcmp(e->d_name, "..")) out.push_back(e->d_name);
    closedir(d);
  }
  return out;
}

bool has_crash_copy(const std::string &dir) {
  for (const std::string &n : names_in(dir))
    if (n.rfind("crash_report_", 0) == 0) return true;
  return false;
}

// Rows of a present log (QUILLMOOR_PRESENT_LOG) below its header: frames the
// program has run and shown.
size_t frames_presented(const std::string &path) {
  const std::string t = text_of(path);
  const size_t rows = (size_t)std::count(t.begin(), t.end(), '\n');
  return rows > 0 ? rows - 1 : 0;
}

pid_t spawn(const std::string &exe_dir, const std::string &cwd, const std::vector<std::string> &args,
            const std::vector<std::string> &env, const std::string &log, int uid = -1) {
  return qmtest::spawn_program(exe_dir, cwd, args, env, log, uid);
}

// Waits for the process to end; its exit status, or 128 + signal.
int finish(pid_t pid, double seconds = 60) { return qmtest::finish_program(pid, seconds); }

// ---- bad ROM files ------------------------------------------------------------------

TEST(SavesProgram, BadRomFilesNeverTouchTheSaveOrRomCfg) {
  std::vector<uint8_t> save(8192), bak(8192);
  for (size_t i = 0; i < save.size(); i++) {
    save[i] = uint8_t(i * 7 + 1);
    bak[i] = uint8_t(i * 3 + 2);
  }
  const std::string title_id = "CAFEF00D\n";  // the title's cartridge wrote the save
  const std::string cached = "/previous/rom.sfc\n";
  std::mt19937 rng(21);
  std::vector<uint8_t> random_rom(256 * 1024);
  for (auto &b : random_rom) b = uint8_t(rng());
  const std::string other = qmtest::fixture_rom("main_sram");
  const std::vector<uint8_t> other_bytes = qmtest::read_file(other);

  struct Case {
    const char *name;
    std::function<std::string(const std::string &dir)> make;  // gives the path to run
    int want_status;
    std::vector<std::string> want_lines;
    bool started;  // the ROM ran: rom.cfg records it
  };
  // A cartridge whose coprocessor this build has only as a stand-in.
  struct CoprocFixture {
    const char *rom;
    CartType type;
    const char *chip;
  };
  static const CoprocFixture kCoprocFixtures[] = {
      {"coproc_superfx", kCartSuperFx, "SuperFX"}, {"coproc_sa1", kCartSa1, "SA-1"}, {"coproc_dsp1", kCartDsp1, "DSP-1"}};
  const CoprocFixture *unbuilt = nullptr;
  for (const CoprocFixture &f : kCoprocFixtures)
    if (!unbuilt && !coproc_is_built(f.type)) unbuilt = &f;
  std::vector<Case> cases = {
      {"empty file",
       [](const std::string &d) {
         put_text(d + "/empty.sfc", "");
         return d + "/empty.sfc";
       },
       1, {"[Launcher] ROM unreadable: '", "[Launcher] This file is empty.\n"}, false},
      {"100 bytes",
       [](const std::string &d) {
         put_text(d + "/small.sfc", std::string(100, 'q'));
         return d + "/small.sfc";
       },
       1, {"Failed to load rom: rom too small (100 bytes)", "Error: unable to load rom: "}, false},
      {"a folder",
       [](const std::string &d) {
         mkdir((d + "/folder.sfc").c_str(), 0755);
         return d + "/folder.sfc";
       },
       1, {"[Launcher] This is a folder, not a ROM file."}, false},
      {"larger than any cartridge",
       [](const std::string &d) {
         put_text(d + "/huge.sfc", "");
         if (truncate((d + "/huge.sfc").c_str(), off_t(kCartMaxRomFile) + 1) != 0) return std::string();
         return d + "/huge.sfc";  // sparse: nothing of it is written
       },
       1, {"[Launcher] ROM unreadable: '", "This file is larger than any cartridge ROM (16 MiB) and was not read."},
       false},
      {"a missing file", [](const std::string &d) { return d + "/missing.sfc"; }, 1,
       {"[Launcher] There is no file at this path."}, false},
      {"a zip archive",
       [](const std::string &d) {
         std::string zip = std::string("PK\x03\x04", 4) + std::string(60, '\0');
         put_text(d + "/game.zip", zip);
         return d + "/game.zip";
       },
       1, {"[Launcher] Archive, not a ROM: '", "This is a ZIP archive, not a ROM."}, false},
      {"random data",
       [&](const std::string &d) {
         qmtest::write_file(d + "/random.sfc", random_rom.data(), random_rom.size());
         return d + "/random.sfc";
       },
       0, {"rom loaded: 262144 bytes"}, true},
      {"a different valid ROM", [&](const std::string &) { return other; }, 0,
       {"[saves] saves/save.srm belongs to another cartridge (CRC-32 CAFEF00D); this one (" + crc_name(other_bytes) +
        ") keeps its battery RAM in saves/" + crc_name(other_bytes) + ".srm"},
       true},
  };
  if (unbuilt) {
    const std::string rom = unbuilt->rom;
    cases.push_back({"a coprocessor cartridge", [rom](const std::string &) { return qmtest::fixture_rom(rom); }, 1,
                     {std::string("Error: this cartridge needs the ") + unbuilt->chip +
                      " coprocessor, which this program does not include: "},
                     false});
  }
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::string dir = qmtest::make_temp_dir("saves_badrom");
    mkdir((dir + "/saves").c_str(), 0755);
    qmtest::write_file(dir + "/saves/save.srm", save.data(), save.size());
    qmtest::write_file(dir + "/saves/save.srm.bak", bak.data(), bak.size());
    put_text(dir + "/saves/save.srm.id", title_id);
    put_text(dir + "/rom.cfg", cached);
    std::string rom = c.make(dir);
    RunResult r = run_program(dir, {"--no-launcher", rom}, {"QUILLMOOR_RUN_FRAMES=5"});
    EXPECT_EQ(r.status, c.want_status) << r.out;
    for (const std::string &l : c.want_lines) EXPECT_NE(r.out.find(l), std::string::npos) << l << "\n" << r.out;
    EXPECT_EQ(qmtest::read_file(dir + "/saves/save.srm"), save);
    EXPECT_EQ(qmtest::read_file(dir + "/saves/save.srm.bak"), bak);
    EXPECT_EQ(text_of(dir + "/saves/save.srm.id"), title_id);
    if (c.started)
      EXPECT_NE(text_of(dir + "/rom.cfg"), cached);
    else
      EXPECT_EQ(text_of(dir + "/rom.cfg"), cached) << "a failed start is not remembered";
    // A start-up failure is no crash: the exit report only.
    EXPECT_FALSE(text_of(dir + "/last_run_report.json").empty());
    EXPECT_FALSE(has_crash_copy(dir)) << r.out;
  }
  // The different ROM kept its own RAM in its own file.
  std::string dir = qmtest::make_temp_dir("saves_other");
  mkdir((dir + "/saves").c_str(), 0755);
  qmtest::write_file(dir + "/saves/save.srm", save.data(), save.size());
  put_text(dir + "/saves/save.srm.id", title_id);
  RunResult r = run_program(dir, {"--no-launcher", other}, {"QUILLMOOR_RUN_FRAMES=5"});
  EXPECT_EQ(r.status, 0) << r.out;
  auto own = qmtest::read_file(dir + "/saves/" + crc_name(other_bytes) + ".srm");
  ASSERT_EQ(own.size(), 2048u);
  EXPECT_EQ(own[0], 0xA5);
  EXPECT_EQ(qmtest::read_file(dir + "/saves/save.srm"), save);
}

TEST(SavesProgram, HelpWritesNothing) {
  std::string dir = qmtest::make_temp_dir("saves_help");
  RunResult r = run_program(dir, {"--help"});
  EXPECT_EQ(r.status, 0);
  for (const std::string &n : names_in(dir)) EXPECT_TRUE(n == "quillmoor" || n == "run.log") << n;
  RunResult bad = run_program(dir, {"--bogus"});
  EXPECT_EQ(bad.status, 2);
  for (const std::string &n : names_in(dir)) EXPECT_TRUE(n == "quillmoor" || n == "run.log") << n;
}

// ---- RAM that changes every frame ------------------------------------------------------

// Battery RAM the game changes every frame never settles, so it is written
// at least every 10 seconds of play: two writes in a row are 10 s apart and
// at most 10 s of frames apart (the frame counter in the RAM tells), and a
// kill right after the second leaves it whole on disk.
TEST(SavesProgram, RamChangingEveryFrameIsOnDiskFromTheLastTenSecondsAfterAKill) {
  std::string dir = qmtest::make_temp_dir("saves_counter");
  std::string log = dir + "/run.log";
  const std::string srm = dir + "/saves/save.srm";
  pid_t pid = spawn(dir, dir, {"--no-launcher", qmtest::fixture_rom("sram_counter")}, {}, log);
  struct Write {
    long long mtime_ns = -1;
    int counter = -1;
  };
  auto current = [&] {
    Write w;
    struct stat st;
    if (stat(srm.c_str(), &st) != 0 || st.st_size != 2048) return w;
    const auto bytes = qmtest::read_file(srm);
    if (bytes.size() != 2048) return w;
    w.mtime_ns = (long long)st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec;
    w.counter = bytes[0] | (bytes[1] << 8);
    return w;
  };
  Write first, second;
  ASSERT_TRUE(wait_until([&] { return (first = current()).counter >= 0; }, 120))
      << "RAM that never settles was never written\n" << text_of(log);
  ASSERT_TRUE(wait_until([&] { return (second = current()).mtime_ns != first.mtime_ns && second.counter >= 0; }, 120))
      << "written once, never again\n" << text_of(log);
  kill(pid, SIGKILL);
  EXPECT_EQ(finish(pid), 128 + SIGKILL);
  const Write left = current();
  ASSERT_GE(left.counter, second.counter) << "the last write is not on disk whole";
  EXPECT_GT(second.counter, first.counter);
  // Not more often than every 10 s...
  EXPECT_GE(second.mtime_ns - first.mtime_ns, 9500000000LL);
  // ...and no more than 10 s of frames later: 601 at the frame rate, and
  // the few a late frame is caught up by.
  EXPECT_LE(second.counter - first.counter, 610) << "frames between two writes";
}

// ---- quit signals -------------------------------------------------------------

TEST(SavesProgram, QuitSignalsEndTheRunWithItsExitWrites) {
  struct Case {
    int sig;
    const char *reason;
  } cases[] = {{SIGHUP, "exit: SIGHUP after "}, {SIGINT, "exit: SIGINT after "}, {SIGTERM, "exit: SIGTERM after "},
               {SIGQUIT, "exit: SIGQUIT after "}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.reason);
    std::string dir = qmtest::make_temp_dir("saves_signal");
    std::string log = dir + "/run.log";
    const std::string presents = dir + "/presents.csv";
    pid_t pid = spawn(dir, dir, {"--no-launcher", qmtest::fixture_rom("sram_counter")},
                      {"QUILLMOOR_PRESENT_LOG=" + presents}, log);
    // The counter moves once guest frames have run: a few presented frames.
    ASSERT_TRUE(wait_until([&] { return frames_presented(presents) >= 5; }, 60)) << text_of(log);
    kill(pid, c.sig);
    EXPECT_EQ(finish(pid), 0) << text_of(log);
    EXPECT_NE(text_of(log).find(c.reason), std::string::npos) << text_of(log);
    auto bytes = qmtest::read_file(dir + "/saves/save.srm");
    ASSERT_EQ(bytes.size(), 2048u) << text_of(log);
    EXPECT_GT(bytes[0] | (bytes[1] << 8), 0);
    EXPECT_FALSE(has_crash_copy(dir));
  }
}

// ---- two instances ---------------------------------------------------------------

TEST(SavesProgram, ASecondInstanceInTheSameFolderSavesNothing) {
  std::string dir = qmtest::make_temp_dir("saves_two");
  const std::string rom = qmtest::fixture_rom("sram_counter");
  std::string log_a = dir + "/a.log", log_b = dir + "/b.log";
  const std::string presents_a = dir + "/presents_a.csv";
  pid_t a = spawn(dir, dir, {"--no-launcher", rom}, {"QUILLMOOR_PRESENT_LOG=" + presents_a}, log_a);
  ASSERT_TRUE(wait_until([&] { return frames_presented(presents_a) >= 5; }, 60)) << text_of(log_a);
  // The second one starts paused: its RAM stays as it loaded it, so its exit
  // write would put stale data over the first one's.
  pid_t b = spawn(dir, dir, {"--no-launcher", "--paused", rom}, {}, log_b);
  ASSERT_TRUE(wait_until([&] { return text_of(log_b).find("entering main loop") != std::string::npos; }, 60))
      << text_of(log_b);
  EXPECT_NE(text_of(log_b).find("[saves] another instance of the program is using the folder \"saves\"; battery saves "
                                "are off for this run"),
            std::string::npos)
      << text_of(log_b);
  kill(a, SIGTERM);
  EXPECT_EQ(finish(a), 0) << text_of(log_a);
  auto first = qmtest::read_file(dir + "/saves/save.srm");
  ASSERT_EQ(first.size(), 2048u);
  EXPECT_GT(first[0] | (first[1] << 8), 0);
  kill(b, SIGTERM);
  EXPECT_EQ(finish(b), 0) << text_of(log_b);
  EXPECT_EQ(qmtest::read_file(dir + "/saves/save.srm"), first) << "the second instance wrote over the first one's save";
}

// ---- a read-only program folder ------------------------------------------------------

TEST(SavesProgram, AReadOnlyProgramFolderKeepsRomCfgAndKeybindsInTheWorkingFolder) {
  std::string root = qmtest::make_temp_dir("saves_ro");
  chmod(root.c_str(), 0755);
  std::string app = root + "/app", work = root + "/work";
  mkdir(app.c_str(), 0755);
  mkdir(work.c_str(), 0777);
  chmod(work.c_str(), 0777);
  // As root a folder's mode does not stop writes: run as an ordinary user.
  const int uid = geteuid() == 0 ? 65534 : -1;
  auto rom_bytes = qmtest::read_file(qmtest::fixture_rom("hello_lorom"));
  std::string rom = work + "/game.sfc";
  qmtest::write_file(rom, rom_bytes.data(), rom_bytes.size());
  chmod(rom.c_str(), 0644);
  EXPECT_EQ(finish(spawn(app, work, {"--help"}, {}, root + "/install.log")), 0);  // installs the copy
  if (uid < 0) chmod(app.c_str(), 0555);
  if (access(app.c_str(), W_OK) == 0 && uid < 0) GTEST_SKIP() << "cannot make a read-only folder here";

  std::string log = work + "/run1.log";
  int status = finish(spawn(app, work, {"--no-launcher", rom}, {"QUILLMOOR_RUN_FRAMES=2"}, log, uid));
  if (status == 126) GTEST_SKIP() << "cannot run as an ordinary user";
  EXPECT_EQ(status, 0) << text_of(log);
  EXPECT_EQ(text_of(work + "/rom.cfg"), rom + "\n");
  EXPECT_FALSE(text_of(work + "/keybinds.ini").empty()) << text_of(log);
  EXPECT_FALSE(text_of(work + "/config.ini").empty());
  EXPECT_TRUE(text_of(app + "/rom.cfg").empty());
  EXPECT_TRUE(text_of(app + "/keybinds.ini").empty());

  // The next start reads both from there: the cached ROM and a changed key.
  std::string keys = text_of(work + "/keybinds.ini");
  put_text(work + "/keybinds.ini", "[player1]\na = Q\n");
  chmod((work + "/keybinds.ini").c_str(), 0666);
  log = work + "/run2.log";
  status = finish(spawn(app, work, {"--no-launcher"}, {"QUILLMOOR_RUN_FRAMES=2"}, log, uid));
  EXPECT_EQ(status, 0) << text_of(log);
  EXPECT_NE(text_of(log).find("[Launcher] ROM: " + rom + "\n"), std::string::npos) << text_of(log);
  EXPECT_NE(text_of(log).find("[Keybinds] Loaded keybinds.ini\n"), std::string::npos) << text_of(log);
  if (uid < 0) chmod(app.c_str(), 0755);
}

}  // namespace
