// Special files where the program writes: a FIFO, a folder and a link to a
// file outside the program's folder that is not there, at the name of each
// file the real program writes (and at the temporary names it writes them
// through), in a folder after one normal run. Each run ends within seconds
// of its 120 frames or of a SIGTERM, with a message naming the file; nothing
// outside the program's folder is written or linked; the battery save holds
// the run's last battery RAM wherever it could be written. A battery save, a
// slot file and config.ini that are links the player made stay links, and
// the files they point to get the new data. A second cartridge never takes
// over the first one's save through an identity file it cannot read.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "support/nonregular_files.h"
#include "support/program_run.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using qmtest::put_text;
using qmtest::read_file;
using qmtest::text_of;
using Bytes = std::vector<uint8_t>;

const char *const kCounter = "sram_counter";  // counts frames in bytes 0-1 of its battery RAM
constexpr int kFrames = 120;

int counter_of(const Bytes &sram) { return sram.size() == 2048 ? sram[0] | (sram[1] << 8) : -1; }

// Autosave on (the slot and its thumbnail at exit); the old deadzone makes
// every start rewrite config.ini.
const char *const kConfig = "[General]\nAutosave = 1\n\n[GamepadMap]\nGamepadDeadzone = 10000\n";

// The files of a folder after one run, relative to it (the program itself
// and the run's own log left out).
std::vector<std::string> files_of(const std::string &dir) {
  std::vector<std::string> out;
  for (const auto &e : fs::recursive_directory_iterator(dir)) {
    const std::string rel = fs::relative(e.path(), dir).string();
    if (e.is_regular_file() && rel != "quillmoor" && rel.find(".log") == std::string::npos) out.push_back(rel);
  }
  return out;
}

struct Outcome {
  int status;
  std::string out;
};

// The program in `dir`; a run that does not end within the limit is killed
// and fails.
Outcome run_limited(const std::string &dir, const std::vector<std::string> &env, bool terminate) {
  const std::string log = dir + "/run.log", presents = dir + "/presents.csv";
  std::vector<std::string> all = env;
  if (terminate) all.push_back("QUILLMOOR_PRESENT_LOG=" + presents);
  else all.push_back("QUILLMOOR_RUN_FRAMES=" + std::to_string(kFrames));
  const pid_t pid = qmtest::spawn_program(dir, dir, {"--no-launcher", qmtest::fixture_rom(kCounter)}, all, log);
  if (terminate) {
    // A few frames shown, then the quit signal: the run ends with its writes.
    qmtest::wait_until([&] { return text_of(presents).size() > 200; }, 60);
    kill(pid, SIGTERM);
  }
  const int status = qmtest::finish_program(pid, 60);
  return {status, text_of(log)};
}

// A folder after one normal run with Autosave on: every file the program
// writes is there.
const std::string &played() {
  static std::string dir;
  if (!dir.empty()) return dir;
  dir = qmtest::make_temp_dir("written_played");
  put_text(dir + "/config.ini", kConfig);
  const Outcome run = run_limited(dir, {}, false);
  EXPECT_EQ(run.status, 0) << run.out;
  return dir;
}

// A fresh folder with the played folder's files.
std::string copy_of_played(const char *tag) {
  const std::string &from = played();
  const std::string dir = qmtest::make_temp_dir(tag);
  for (const std::string &rel : files_of(from)) {
    fs::create_directories(fs::path(dir) / fs::path(rel).parent_path());
    fs::copy_file(fs::path(from) / rel, fs::path(dir) / rel, fs::copy_options::overwrite_existing);
  }
  put_text(dir + "/config.ini", kConfig);
  return dir;
}

struct Written {
  const char *name;       // relative to the program's folder
  const char *before;     // a file taken away first so that the run writes this one ("" none)
  bool battery_writable;  // the battery save can still be written somewhere
};

const Written kWritten[] = {
    {"rom.cfg", "", true},
    {"rom.cfg.tmp", "", true},
    {"config.ini.tmp", "", true},
    {"keybinds.ini.tmp", "keybinds.ini", true},
    {"last_run_report.json", "", true},
    {"last_run_report.json.tmp", "", true},
    {"saves/save.srm.tmp", "", false},
    {"saves/save.srm.bak", "", true},
    {"saves/save.srm.bak.tmp", "", true},
    {"saves/save.srm.id", "", true},
    {"saves/save.srm.id.tmp", "saves/save.srm.id", true},
    {"saves/save0.sav.tmp", "", true},
    {"saves/save0.sav.thumb", "", true},
    {"saves/save0.sav.thumb.tmp", "", true},
    {"saves/.lock", "", false},
};

// Every link in the folder: only the one the test put there.
std::vector<std::string> links_in(const std::string &dir) {
  std::vector<std::string> out;
  for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); ++it)
    if (it->is_symlink()) out.push_back(fs::relative(it->path(), dir).string());
  return out;
}

void run_table(const char *kind, bool terminate) {
  const qmtest::SpecialFile *special = nullptr;
  for (const qmtest::SpecialFile &s : qmtest::kSpecialFiles)
    if (std::strcmp(s.kind, kind) == 0) special = &s;
  ASSERT_NE(special, nullptr);
  const bool dangling = std::strcmp(kind, "dangling link") == 0;
  ASSERT_FALSE(played().empty());
  const int played_counter = counter_of(read_file(played() + "/saves/save.srm"));
  ASSERT_GT(played_counter, 0);
  for (const Written &w : kWritten) {
    SCOPED_TRACE(std::string(w.name) + " as a " + kind + (terminate ? ", ended by SIGTERM" : ""));
    const std::string dir = copy_of_played("written");
    // Only a link points outside the program's folder: the link rows make
    // a folder there for it to point into and ask that nothing was written
    // in it; a FIFO or a folder at the name has no outside to write to.
    const std::string outside = dangling ? qmtest::make_temp_dir("written_outside") : std::string();
    if (w.before[0]) fs::remove(dir + "/" + w.before);
    const std::string path = dir + "/" + w.name;
    fs::remove(path);
    if (dangling) {
      ASSERT_EQ(symlink((outside + "/target").c_str(), path.c_str()), 0);
    } else {
      qmtest::make_special_file(*special, path);
    }
    // A link at a temporary name or at the backup's is only a name: it is
    // taken away, never followed, and the log says so.
    const std::string name = w.name;
    const bool taken = dangling && (name.size() > 4 && (name.compare(name.size() - 4, 4, ".tmp") == 0 ||
                                                        name.compare(name.size() - 4, 4, ".bak") == 0));
    const Outcome run = run_limited(dir, {}, terminate);
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_NE(run.out.find(terminate ? "exit: SIGTERM after " : "exit: RUN_FRAMES reached after 120 frames"),
              std::string::npos)
        << run.out;
    // Its message names the file.
    EXPECT_NE(run.out.find(std::string(w.name) + ": "), std::string::npos) << run.out;
    // Nothing outside; the one link is the test's own, still where it was.
    if (dangling) {
      EXPECT_TRUE(qmtest::list_folder(outside).empty()) << "written outside the program's folder";
    }
    EXPECT_EQ(links_in(dir), dangling && !taken ? std::vector<std::string>{w.name} : std::vector<std::string>{});
    struct stat st;
    const bool backup = name.compare(name.size() - 4, 4, ".bak") == 0;
    EXPECT_EQ(lstat(path.c_str(), &st) == 0, !taken || backup) << "what is not the program's was taken away";
    // The battery save: the file named in the log, with the run's RAM.
    std::string battery = "saves/save.srm";
    const std::string keeps = "keeps its battery RAM in ";
    const size_t own = run.out.find(keeps);
    if (own != std::string::npos) battery = run.out.substr(own + keeps.size(), 18);  // saves/<CRC-32>.srm
    const int counter = counter_of(read_file(dir + "/" + battery));
    const bool writable = w.battery_writable || taken;
    if (writable && own != std::string::npos) {
      // A file of this cartridge's own, from a fresh battery RAM.
      EXPECT_GT(counter, terminate ? 0 : kFrames / 2) << battery << "\n" << run.out;
    } else if (writable) {
      EXPECT_GT(counter, terminate ? played_counter : played_counter + kFrames / 2) << battery << "\n" << run.out;
    } else {
      EXPECT_EQ(counter, played_counter) << battery;  // as it was
    }
    if (!taken && (name == "saves/save.srm.id" || name == "saves/save.srm.id.tmp")) {
      // Another cartridge's, perhaps: left byte for byte.
      EXPECT_EQ(read_file(dir + "/saves/save.srm"), read_file(played() + "/saves/save.srm"));
    }
  }
}

TEST(WrittenFilesProgram, AFifoAtEveryWrittenName) { run_table("FIFO", false); }
TEST(WrittenFilesProgram, AFifoAtEveryWrittenNameThenSigterm) { run_table("FIFO", true); }
TEST(WrittenFilesProgram, AFolderAtEveryWrittenName) { run_table("folder", false); }
TEST(WrittenFilesProgram, ADanglingLinkAtEveryWrittenName) { run_table("dangling link", false); }

}  // namespace

namespace {

// Saves kept elsewhere through links the player made: the links stay, the
// files they point to get this run's data (a backup beside the battery
// save's), and no temporary file is left on either side.
TEST(WrittenFilesProgram, LinkedSaveSlotAndConfigAreWrittenThroughToTheirFiles) {
  const std::string dir = copy_of_played("written_links");
  const std::string synced = qmtest::make_temp_dir("written_synced");
  const int played_counter = counter_of(read_file(dir + "/saves/save.srm"));
  ASSERT_GT(played_counter, 0);
  const Bytes slot_before = read_file(dir + "/saves/save0.sav");
  ASSERT_FALSE(slot_before.empty());
  const struct {
    const char *name, *target;
  } links[] = {{"saves/save.srm", "game.srm"}, {"saves/save0.sav", "slots/first.sav"}, {"config.ini", "settings.ini"}};
  fs::create_directories(synced + "/slots");
  for (const auto &l : links) {
    fs::rename(dir + "/" + l.name, synced + "/" + l.target);
    ASSERT_EQ(symlink((synced + "/" + l.target).c_str(), (dir + "/" + l.name).c_str()), 0);
  }
  const Outcome run = run_limited(dir, {}, false);
  EXPECT_EQ(run.status, 0) << run.out;
  for (const auto &l : links) {
    SCOPED_TRACE(l.name);
    struct stat st;
    ASSERT_EQ(lstat((dir + "/" + l.name).c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link was replaced";
    EXPECT_EQ(fs::read_symlink(dir + "/" + l.name).string(), synced + "/" + l.target);
  }
  EXPECT_GT(counter_of(read_file(synced + "/game.srm")), played_counter + kFrames / 2) << run.out;
  EXPECT_EQ(counter_of(read_file(synced + "/game.srm.bak")), played_counter);
  const Bytes slot_after = read_file(synced + "/slots/first.sav");
  EXPECT_FALSE(slot_after.empty());
  EXPECT_NE(slot_after, slot_before) << "the Autosave slot was not written through its link";
  // The old deadzone was rewritten in the linked config.
  EXPECT_NE(text_of(synced + "/settings.ini").find("GamepadDeadzone = 3277"), std::string::npos)
      << text_of(synced + "/settings.ini");
  for (const std::string &folder : {dir, dir + "/saves", synced, synced + "/slots"})
    for (const std::string &n : qmtest::list_folder(folder))
      EXPECT_EQ(n.find(".tmp"), std::string::npos) << folder << "/" << n;
}

// Another cartridge in a folder whose identity file cannot be read: the
// first cartridge's save stays byte for byte (its backup too), and the other
// one keeps its battery RAM in a file of its own.
TEST(WrittenFilesProgram, AnIdentityFileThatCannotBeReadKeepsTheFirstCartridgesSave) {
  Bytes other_rom = read_file(qmtest::fixture_rom(kCounter));
  ASSERT_GE(other_rom.size(), 0x8000u);
  other_rom[0x6000] ^= 0x5A;  // in the unused fill: another CRC-32, the same game and battery RAM
  for (const qmtest::SpecialFile &special : qmtest::kSpecialFiles) {
    SCOPED_TRACE(special.kind);
    const std::string dir = copy_of_played("written_other");
    const std::string rom = dir + "/other.sfc";
    ASSERT_TRUE(qmtest::write_file(rom, other_rom.data(), other_rom.size()));
    const Bytes first = read_file(dir + "/saves/save.srm");
    ASSERT_EQ(first.size(), 2048u);
    qmtest::make_special_file(special, dir + "/saves/save.srm.id");
    for (int round = 0; round < 2; round++) {  // the write at exit, and the next start's
      const std::string log = dir + "/run.log";
      const pid_t pid = qmtest::spawn_program(dir, dir, {"--no-launcher", rom},
                                              {"QUILLMOOR_RUN_FRAMES=" + std::to_string(kFrames)}, log);
      EXPECT_EQ(qmtest::finish_program(pid, 60), 0) << text_of(log);
      const std::string out = text_of(log);
      EXPECT_NE(out.find("[saves] the cartridge of saves/save.srm cannot be told (saves/save.srm.id: "),
                std::string::npos)
          << out;
      EXPECT_EQ(read_file(dir + "/saves/save.srm"), first) << out;
      EXPECT_TRUE(read_file(dir + "/saves/save.srm.bak").empty()) << out;
      EXPECT_EQ(read_file(dir + "/saves/" + qmtest::crc_name(other_rom) + ".srm").size(), 2048u) << out;
    }
  }
}

}  // namespace

namespace {

// A save folder that cannot be made because the folder it goes in is
// read-only: the log, the start-up message and the battery failure give that
// reason, not the missing folder's.
TEST(WrittenFilesProgram, ASaveFolderInAReadOnlyFolderIsSaidAsReadOnly) {
  const std::string root = qmtest::make_temp_dir("written_ro");
  chmod(root.c_str(), 0755);
  const std::string app = root + "/app";
  mkdir(app.c_str(), 0755);
  // As root a folder's mode does not stop writes: run as an ordinary user.
  const int uid = geteuid() == 0 ? 65534 : -1;
  const Bytes rom_bytes = read_file(qmtest::fixture_rom(kCounter));
  const std::string rom = app + "/game.sfc";
  ASSERT_TRUE(qmtest::write_file(rom, rom_bytes.data(), rom_bytes.size()));
  chmod(rom.c_str(), 0644);
  EXPECT_EQ(qmtest::finish_program(qmtest::spawn_program(app, app, {"--help"}, {}, root + "/install.log"), 60), 0);
  chmod(app.c_str(), 0555);
  if (uid < 0 && access(app.c_str(), W_OK) == 0) GTEST_SKIP() << "cannot make a read-only folder here";
  const std::string logs = root + "/logs", log = logs + "/run.log";  // the ordinary user writes its log there
  mkdir(logs.c_str(), 0777);
  chmod(logs.c_str(), 0777);
  const int status = qmtest::finish_program(
      qmtest::spawn_program(app, app, {"--no-launcher", rom}, {"QUILLMOOR_RUN_FRAMES=30"}, log, uid), 60);
  chmod(app.c_str(), 0755);
  if (status == 126) GTEST_SKIP() << "cannot run as an ordinary user";
  const std::string out = text_of(log);
  EXPECT_EQ(status, 0) << out;
  for (const char *said : {"[saves] the save folder \"saves\" cannot be written (Permission denied)",
                           "[osd] Save folder is read-only: nothing will be saved",
                           "[saves] could not write the battery save saves/save.srm (Permission denied)",
                           "[osd] Battery save failed: the save folder is read-only"})
    EXPECT_NE(out.find(said), std::string::npos) << said << "\n" << out;
  EXPECT_EQ(out.find("No such file or directory"), std::string::npos) << out;
  EXPECT_FALSE(fs::exists(app + "/saves"));
}

}  // namespace
