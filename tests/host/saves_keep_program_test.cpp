// No state load, second copy of the program or Autosave costs the player a
// battery save or a slot, through the real program: loads one after another
// keep the battery RAM from before the first, a second instance writes no
// slot and no Autosave, Autosave keeps a slot it refused and never replaces
// a battery save with other RAM, a full disk and a read-only save folder are
// said on screen (and a load whose copy cannot be written does not happen),
// and --resume-state keeps a slot file and its thumbnail.
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "support/nonregular_files.h"
#include "support/program_run.h"
#include "support/state_seal.h"
#include "support/test_support.h"

namespace {

using qmtest::RunResult;
using qmtest::put_text;
using qmtest::read_file;
using qmtest::run_program;
using qmtest::text_of;
using qmtest::wait_until;
using Bytes = std::vector<uint8_t>;

const char *const kCounter = "sram_counter";  // counts frames in bytes 0-1 of its battery RAM

// The frame counter sram_counter keeps in its battery RAM.
int counter_of(const Bytes &sram) { return sram.size() >= 2 ? sram[0] | (sram[1] << 8) : -1; }

// The battery RAM past the counter: what the game never changes.
Bytes past_counter(const Bytes &sram) { return sram.size() > 2 ? Bytes(sram.begin() + 2, sram.end()) : Bytes(); }

RunResult run_script(const std::string &dir, const std::string &script, const std::string &rom,
                     const std::vector<std::string> &extra = {}) {
  std::vector<std::string> args = {"--no-launcher", "--script", qmtest::write_script(dir, script)};
  args.insert(args.end(), extra.begin(), extra.end());
  args.push_back(rom);
  return run_program(dir, args);
}

void set_autosave(const std::string &dir, bool on) {
  put_text(dir + "/config.ini", std::string("[General]\nAutosave = ") + (on ? "1" : "0") + "\n");
}

// Every file of the save folder but the lock, with its bytes.
std::vector<std::pair<std::string, Bytes>> save_folder(const std::string &dir) {
  std::vector<std::pair<std::string, Bytes>> out;
  for (const std::string &n : qmtest::list_folder(dir + "/saves"))
    if (n != ".lock") out.push_back({n, read_file(dir + "/saves/" + n)});
  return out;
}

// Sets the file's modification time `seconds` from now.
void touch(const std::string &path, int seconds) {
  struct timeval now;
  gettimeofday(&now, nullptr);
  struct timeval t[2] = {{now.tv_sec + seconds, 0}, {now.tv_sec + seconds, 0}};
  utimes(path.c_str(), t);
}

// A save folder of the program with battery RAM, slot 0 from an Autosave
// run of 120 frames, Autosave off again.
struct Played {
  std::string dir, rom, srm, slot0;
};

Played played(const char *tag) {
  Played p;
  p.dir = qmtest::make_temp_dir(tag);
  p.rom = qmtest::fixture_rom(kCounter);
  p.srm = p.dir + "/saves/save.srm";
  p.slot0 = p.dir + "/saves/save0.sav";
  RunResult r = run_script(p.dir, "wait 10\nquit\n", p.rom);
  EXPECT_EQ(r.status, 0) << r.out;
  set_autosave(p.dir, true);
  r = run_script(p.dir, "wait 120\nquit\n", p.rom);
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_FALSE(read_file(p.slot0).empty()) << r.out;
  set_autosave(p.dir, false);
  return p;
}

// Writes a marker into bytes 2..9 of the battery save (an in-game save the
// player made after the states): the RAM it gives back.
Bytes mark_battery_save(const std::string &srm) {
  Bytes sram = read_file(srm);
  EXPECT_EQ(sram.size(), 2048u);
  if (sram.size() < 10) return sram;
  const uint8_t marker[8] = {'M', 'A', 'R', 'K', 0xC3, 0x3C, 0x99, 0x66};
  std::memcpy(sram.data() + 2, marker, sizeof marker);
  qmtest::write_file(srm, sram.data(), sram.size());
  return sram;
}

bool holds_marker(const Bytes &file, const Bytes &marked) {
  return file.size() == marked.size() && past_counter(file) == past_counter(marked);
}

}  // namespace

// Two loads in one run (also with no frame between them, where the second
// replaces only RAM the first put in), then a run on: the in-game save made
// before both loads is still in the save folder, byte for byte, and the
// slots are as they were.
TEST(SavesKeepProgram, LoadsOneAfterAnotherKeepTheBatterySaveFromBeforeTheFirst) {
  const struct Case {
    const char *name;
    const char *script;
  } cases[] = {
      {"two loads, frames between them", "wait 30\nloadstate 0\nwait 60\nloadstate 1\nwait 60\nquit\n"},
      {"five loads, a frame between them",
       "wait 30\nloadstate 0\nloadstate 2\nloadstate 0\nloadstate 2\nloadstate 1\nwait 5\nquit\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Played p = played("saves_keep_loads");
    const Bytes slot0 = read_file(p.slot0);
    qmtest::write_file(p.dir + "/saves/save1.sav", slot0.data(), slot0.size());
    // Slot 2: a later moment, with other battery RAM.
    set_autosave(p.dir, true);
    RunResult r = run_script(p.dir, "wait 40\nquit\n", p.rom);
    ASSERT_EQ(r.status, 0) << r.out;
    const Bytes slot2 = read_file(p.slot0);
    ASSERT_FALSE(slot2 == slot0);
    qmtest::write_file(p.dir + "/saves/save2.sav", slot2.data(), slot2.size());
    qmtest::write_file(p.slot0, slot0.data(), slot0.size());
    set_autosave(p.dir, false);
    const Bytes unmarked = read_file(p.srm);  // the RAM the states carry, but the counter
    const Bytes marked = mark_battery_save(p.srm);

    r = run_script(p.dir, c.script, p.rom);
    ASSERT_EQ(r.status, 0) << r.out;
    r = run_script(p.dir, "wait 60\nquit\n", p.rom);
    ASSERT_EQ(r.status, 0) << r.out;

    const Bytes kept = read_file(p.srm + ".before-load");
    EXPECT_TRUE(holds_marker(kept, marked)) << "the in-game save from before the loads is gone";
    EXPECT_GE(counter_of(kept), counter_of(marked) + 25) << "the RAM as it was just before the first load";
    // The later loads replaced RAM the game made after a load: kept apart.
    const Bytes later = read_file(p.srm + ".before-last-load");
    EXPECT_EQ(later.size(), 2048u);
    EXPECT_FALSE(holds_marker(later, marked));
    EXPECT_TRUE(read_file(p.srm + ".before-load.1").empty()) << "one run of loads, one first copy";
    // The newest battery save is the loaded state's RAM, gone on by a run.
    const Bytes now = read_file(p.srm);
    ASSERT_EQ(now.size(), 2048u);
    EXPECT_TRUE(past_counter(now) == past_counter(unmarked));
    EXPECT_GT(counter_of(now), counter_of(read_file(p.srm + ".before-last-load")));
    EXPECT_TRUE(read_file(p.slot0) == slot0) << "slot 0 changed";
    EXPECT_TRUE(read_file(p.dir + "/saves/save1.sav") == slot0) << "slot 1 changed";
    EXPECT_TRUE(read_file(p.dir + "/saves/save2.sav") == slot2) << "slot 2 changed";
  }
}

// A second copy of the program in the folder (with Autosave on) writes no
// slot and no Autosave; the first one's exit Autosave then agrees with its
// battery save. A slot 0 with other battery RAM than the battery save is
// never loaded by Autosave, however new the file: the newest battery save
// goes on.
TEST(SavesKeepProgram, ASecondCopyWritesNoSlotAndAutosaveNeverRollsTheBatterySaveBack) {
  Played p = played("saves_keep_two");
  const Bytes old_slot = read_file(p.slot0);
  set_autosave(p.dir, true);
  const std::string log_a = p.dir + "/a.log", presents = p.dir + "/presents.csv";
  pid_t a = qmtest::spawn_program(p.dir, p.dir, {"--no-launcher", p.rom}, {"QUILLMOOR_PRESENT_LOG=" + presents}, log_a);
  ASSERT_TRUE(wait_until([&] { return text_of(log_a).find("entering main loop") != std::string::npos; }, 90))
      << text_of(log_a);
  const auto before_b = save_folder(p.dir);
  // The second copy, with Autosave on, a slot key's save and a loaded state.
  RunResult b = run_script(p.dir, "wait 20\nloadstate 0\nwait 20\nquit\n", p.rom);
  EXPECT_EQ(b.status, 0) << b.out;
  EXPECT_NE(b.out.find("[osd] Battery and state saves off: another copy is running"), std::string::npos) << b.out;
  EXPECT_NE(b.out.find("[saves] Autosave: saves/save0.sav not written (another copy of the program holds the save "
                       "folder)"),
            std::string::npos)
      << b.out;
  EXPECT_EQ(b.out.find("*** Saving Slot"), std::string::npos) << b.out;
  // The first one may have written its battery save meanwhile; no slot changed.
  const auto after_b = save_folder(p.dir);
  for (const auto &f : after_b) {
    if (f.first.find(".sav") == std::string::npos) continue;
    bool same = false;
    for (const auto &g : before_b) same = same || (g.first == f.first && g.second == f.second);
    EXPECT_TRUE(same) << f.first << " was written by the second copy";
  }
  EXPECT_TRUE(read_file(p.slot0) == old_slot);
  kill(a, SIGTERM);
  ASSERT_EQ(qmtest::finish_program(a, 120), 0) << text_of(log_a);
  const Bytes newest = read_file(p.srm);
  ASSERT_EQ(newest.size(), 2048u);
  EXPECT_FALSE(read_file(p.slot0) == old_slot) << "the first copy's exit Autosave";

  // Whatever wrote it: an older slot 0 with a newer file time than the
  // battery save is left alone at the next start.
  qmtest::write_file(p.slot0, old_slot.data(), old_slot.size());
  touch(p.slot0, 30);
  RunResult r = run_script(p.dir, "wait 10\nquit\n", p.rom);
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("holds other battery RAM than the battery save saves/save.srm and was not written with it; it "
                       "is not loaded, and Autosave will not write over it in this run"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("[osd] Autosave skipped: slot 01 has other battery RAM"), std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find("*** Loading Slot 01"), std::string::npos) << r.out;
  const Bytes after = read_file(p.srm);
  EXPECT_GE(counter_of(after), counter_of(newest) + 5) << "the run went on from the newest battery save";
  EXPECT_TRUE(past_counter(after) == past_counter(newest));
  EXPECT_TRUE(read_file(p.srm + ".bak") == newest) << "the newest battery save before this run, byte for byte";
  EXPECT_TRUE(read_file(p.srm + ".before-load").empty()) << "nothing was loaded";
  // Which of the two is newer cannot be told: the slot stays too.
  EXPECT_NE(r.out.find("[osd] Autosave not written: slot 01 is kept"), std::string::npos) << r.out;
  EXPECT_TRUE(read_file(p.slot0) == old_slot) << "Autosave wrote over the slot it left alone";
  // Loaded by hand it settles: the battery save it replaces is kept, and
  // Autosave writes slot 0 again at exit.
  const Bytes before_load = read_file(p.srm);
  r = run_script(p.dir, "wait 2\nloadstate 0\nwait 5\nquit\n", p.rom);
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("*** Saving Slot 01: saves/save0.sav"), std::string::npos) << r.out;
  EXPECT_FALSE(read_file(p.slot0) == old_slot);
  const Bytes copy = read_file(p.srm + ".before-load");
  EXPECT_TRUE(past_counter(copy) == past_counter(before_load));
  EXPECT_GE(counter_of(copy), counter_of(before_load));
}

// A slot 0 that this run refused (another cartridge's, one from before the
// checked trailer) is not written over by Autosave at exit.
TEST(SavesKeepProgram, AutosaveKeepsASlotItRefused) {
  const std::string rom = qmtest::fixture_rom(kCounter), other = qmtest::fixture_rom("main_sram");
  std::string src = qmtest::make_temp_dir("saves_keep_src");
  set_autosave(src, true);
  RunResult r = run_script(src, "wait 20\nquit\n", other);
  ASSERT_EQ(r.status, 0) << r.out;
  const Bytes foreign = read_file(src + "/saves/save0.sav");
  ASSERT_FALSE(foreign.empty());
  src = qmtest::make_temp_dir("saves_keep_src");
  set_autosave(src, true);
  r = run_script(src, "wait 20\nquit\n", rom);
  ASSERT_EQ(r.status, 0) << r.out;
  const Bytes own = read_file(src + "/saves/save0.sav");
  ASSERT_FALSE(own.empty());
  const struct Case {
    const char *name;
    Bytes slot;
    std::string reason;
  } cases[] = {
      {"another cartridge's state", foreign, "from another cartridge"},
      {"written before states were checked", qmtest::state_unsealed(own), "damaged, or saved by an older version"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::string dir = qmtest::make_temp_dir("saves_keep_refused");
    mkdir((dir + "/saves").c_str(), 0755);
    qmtest::write_file(dir + "/saves/save0.sav", c.slot.data(), c.slot.size());
    set_autosave(dir, true);
    r = run_script(dir, "wait 20\nquit\n", rom);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("[osd] Slot 01 refused: " + c.reason), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("[saves] Autosave: saves/save0.sav not written; this run refused to load it, so it is kept"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find("*** Saving Slot 01: saves/save0.sav"), std::string::npos) << r.out;
    EXPECT_TRUE(read_file(dir + "/saves/save0.sav") == c.slot) << "the refused slot was written over";
    EXPECT_TRUE(read_file(dir + "/saves/save0.sav.thumb").empty());
    const Bytes battery = read_file(dir + "/saves/save.srm");
    EXPECT_EQ(battery.size(), 2048u);
    EXPECT_GE(counter_of(battery), 15) << "the run started afresh and its battery save is on disk";
  }
}

// The same slot put there while the game runs and loaded from the state
// browser: refused there, and kept at exit as the slot command keeps it.
TEST(SavesKeepProgram, AutosaveKeepsASlotTheBrowserRefused) {
  const std::string rom = qmtest::fixture_rom(kCounter), other = qmtest::fixture_rom("main_sram");
  const std::string src = qmtest::make_temp_dir("saves_keep_src");
  set_autosave(src, true);
  RunResult r = run_script(src, "wait 20\nquit\n", other);
  ASSERT_EQ(r.status, 0) << r.out;
  const Bytes foreign = read_file(src + "/saves/save0.sav");
  ASSERT_FALSE(foreign.empty());
  // The browser's load comes at a set frame: a run whose load came before
  // the file was there (a slow machine) goes again with a later one.
  bool tried = false;
  for (int load_at = 120; load_at <= 1920 && !tried; load_at *= 4) {
    const std::string dir = qmtest::make_temp_dir("saves_keep_browser");
    set_autosave(dir, true);
    const std::string log = dir + "/run.log";
    pid_t pid = qmtest::spawn_program(
        dir, dir, {"--no-launcher", rom}, {"QUILLMOOR_OVERLAY_SELFTEST_LOADAT=" + std::to_string(load_at),
                                           "QUILLMOOR_RUN_FRAMES=" + std::to_string(load_at + 30)},
        log);
    ASSERT_TRUE(wait_until([&] { return text_of(log).find("entering main loop") != std::string::npos; }, 90))
        << text_of(log);
    // Autosave found no slot 0 at start.
    EXPECT_NE(text_of(log).find("*** Loading Slot 01: saves/save0.sav"), std::string::npos) << text_of(log);
    const std::string slot0 = dir + "/saves/save0.sav";
    ASSERT_TRUE(qmtest::write_file(slot0 + ".part", foreign.data(), foreign.size()));
    ASSERT_EQ(std::rename((slot0 + ".part").c_str(), slot0.c_str()), 0);
    ASSERT_EQ(qmtest::finish_program(pid, 240), 0) << text_of(log);
    const std::string out = text_of(log);
    ASSERT_NE(out.find("[overlay_selftest] load issued"), std::string::npos) << out;
    if (out.find("[osd] Slot 01 empty") != std::string::npos) continue;
    tried = true;
    EXPECT_NE(out.find("[osd] Slot 01 refused: from another cartridge"), std::string::npos) << out;
    EXPECT_NE(out.find("[saves] Autosave: saves/save0.sav not written; this run refused to load it, so it is kept"),
              std::string::npos)
        << out;
    EXPECT_EQ(out.find("*** Saving Slot 01: saves/save0.sav"), std::string::npos) << out;
    EXPECT_TRUE(read_file(slot0) == foreign) << "the refused slot was written over";
    EXPECT_TRUE(read_file(slot0 + ".thumb").empty());
  }
  EXPECT_TRUE(tried) << "the browser's load came before the slot file every time";
}

namespace {

// A file system of its own for the save folder (a small tmpfs), so that a
// full disk and a read-only folder are real; needs root. Unmounted when it
// goes.
struct SaveMount {
  std::string at;
  bool mounted = false;
  explicit SaveMount(const std::string &dir, const char *options) : at(dir + "/saves") {
    mkdir(at.c_str(), 0755);
    mounted = geteuid() == 0 && mount("tmpfs", at.c_str(), "tmpfs", 0, options) == 0;
  }
  bool read_only() { return mount("tmpfs", at.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, nullptr) == 0; }
  ~SaveMount() {
    if (mounted) umount2(at.c_str(), MNT_DETACH);
  }
};

// Fills the file system at `folder` to its last byte.
void fill(const std::string &folder) {
  FILE *f = std::fopen((folder + "/filler").c_str(), "wb");
  if (!f) return;
  static const char block[4096] = {};
  while (std::fwrite(block, 1, sizeof block, f) == sizeof block) {
  }
  std::fclose(f);
  f = std::fopen((folder + "/filler2").c_str(), "wb");  // the last part-block
  if (f) {
    while (std::fwrite(block, 1, 1, f) == 1 && std::fflush(f) == 0) {
    }
    std::fclose(f);
  }
}

// Copies the played folder's saves into `to`.
void copy_saves(const Played &p, const std::string &to) {
  for (const std::string &n : qmtest::list_folder(p.dir + "/saves")) {
    if (n == ".lock") continue;
    const Bytes b = read_file(p.dir + "/saves/" + n);
    qmtest::write_file(to + "/" + n, b.data(), b.size());
  }
}

}  // namespace

// A full disk: the battery write at exit says so on screen, and a state load
// that would replace battery RAM it cannot keep a copy of is refused with
// its reason; every file stays byte for byte.
TEST(SavesKeepProgram, AFullDiskIsSaidOnScreenAndRefusesALoadItCannotKeepACopyFor) {
  if (geteuid() != 0) GTEST_SKIP() << "a file system of its own for the save folder needs root";
  Played p = played("saves_keep_full_src");
  const std::string dir = qmtest::make_temp_dir("saves_keep_full");
  put_text(dir + "/config.ini", text_of(p.dir + "/config.ini"));
  SaveMount m(dir, "size=2m");
  if (!m.mounted) GTEST_SKIP() << "cannot mount a tmpfs here";
  copy_saves(p, m.at);
  const Bytes slot0 = read_file(m.at + "/save0.sav");
  ASSERT_FALSE(slot0.empty());
  // A first run made its files (its lock too); then the disk fills.
  RunResult r = run_script(dir, "wait 2\nquit\n", p.rom);
  ASSERT_EQ(r.status, 0) << r.out;
  fill(m.at);
  const auto before = save_folder(dir);
  const Bytes battery = read_file(m.at + "/save.srm");

  r = run_script(dir, "wait 20\nloadstate 0\nwait 5\nquit\n", p.rom);
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.out.find("[osd] Slot 01 failed: cannot keep the battery RAM it replaces: No space left on device\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("Slot 01 (saves/save0.sav) not loaded (failed): cannot keep the battery RAM it replaces: No space left on "
                       "device"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("could not keep the battery RAM from before this state load in saves/save.srm.before-load (No "
                       "space left on device); the state is not loaded"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("[osd] Battery save failed: the disk is full"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("[saves] could not write the battery save saves/save.srm (No space left on device)"),
            std::string::npos)
      << r.out;
  EXPECT_TRUE(read_file(m.at + "/save.srm") == battery);
  EXPECT_TRUE(read_file(m.at + "/save0.sav") == slot0);
  EXPECT_TRUE(save_folder(dir) == before) << "a file of the save folder changed";
}

// A save folder that cannot be written is said at start, in the log and on
// screen, and the battery write at exit says why; nothing in it changes.
TEST(SavesKeepProgram, AReadOnlySaveFolderIsSaidAtStartAndOnScreen) {
  Played p = played("saves_keep_ro_src");
  const std::string dir = qmtest::make_temp_dir("saves_keep_ro");
  put_text(dir + "/config.ini", text_of(p.dir + "/config.ini"));
  SaveMount m(dir, "size=1m");
  copy_saves(p, m.at);
  const auto before = save_folder(dir);
  if (m.mounted) {
    ASSERT_TRUE(m.read_only()) << "cannot make the save folder's file system read-only";
  } else {
    if (geteuid() == 0) GTEST_SKIP() << "as root a folder's mode does not stop writes, and no tmpfs can be mounted";
    chmod(m.at.c_str(), 0555);
  }
  RunResult r = run_script(dir, "wait 20\nquit\n", p.rom);
  if (!m.mounted) chmod(m.at.c_str(), 0755);
  EXPECT_EQ(r.status, 0) << r.out;
  const std::string why = m.mounted ? "Read-only file system" : "Permission denied";
  EXPECT_NE(r.out.find("[saves] the save folder \"saves\" cannot be written (" + why +
                       "); battery saves and save states of this run will not be kept"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("[osd] Save folder is read-only: nothing will be saved"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("[osd] Battery save failed: the save folder is read-only"), std::string::npos) << r.out;
  EXPECT_TRUE(save_folder(dir) == before) << "a file of the save folder changed";
}

// --resume-state on a slot file loads it and keeps it with its thumbnail;
// the in-game launcher's own resume file goes once it loaded.
TEST(SavesKeepProgram, ResumeStateKeepsASlotFileAndItsThumbnail) {
  Played p = played("saves_keep_resume");
  const Bytes state = read_file(p.slot0);
  Bytes thumb(12 + 4 * 128 * 112, 0x5C);
  const uint8_t head[12] = {'S', 'T', 'H', 'B', 128, 0, 0, 0, 112, 0, 0, 0};
  std::memcpy(thumb.data(), head, sizeof head);
  const struct Case {
    const char *name;
    const char *file;
    bool kept;
  } cases[] = {{"a slot", "save3.sav", true}, {"the launcher's resume file", "resume.sav", false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = p.dir + "/saves/" + c.file;
    qmtest::write_file(path, state.data(), state.size());
    if (c.kept) qmtest::write_file(path + ".thumb", thumb.data(), thumb.size());
    RunResult r = run_script(p.dir, "wait 5\nquit\n", p.rom, {"--resume-state", path});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("resume state loaded: " + path), std::string::npos) << r.out;
    struct stat st;
    if (c.kept) {
      EXPECT_NE(r.out.find("resume state kept: " + path + " is a file of the save folder"), std::string::npos)
          << r.out;
      EXPECT_TRUE(read_file(path) == state) << "the slot changed";
      EXPECT_TRUE(read_file(path + ".thumb") == thumb) << "the slot's thumbnail changed";
    } else {
      EXPECT_NE(stat(path.c_str(), &st), 0) << "the launcher's resume file is deleted after its load";
    }
    EXPECT_TRUE(read_file(p.slot0) == state) << "slot 0 changed";
  }
}

namespace {

// A fresh folder with the played folder's config.ini and saves.
std::string copy_of(const Played &p, const char *tag) {
  const std::string dir = qmtest::make_temp_dir(tag);
  put_text(dir + "/config.ini", text_of(p.dir + "/config.ini"));
  mkdir((dir + "/saves").c_str(), 0755);
  copy_saves(p, dir + "/saves");
  return dir;
}

void make_kind(const char *kind, const std::string &path) {
  for (const qmtest::SpecialFile &s : qmtest::kSpecialFiles)
    if (std::strcmp(s.kind, kind) == 0) qmtest::make_special_file(s, path);
}

}  // namespace

// A FIFO, a folder or a link at a temporary name of the copies kept before
// a state load never stops the load: the copy goes through a fresh name
// (said in the log, naming what was passed by), holds the RAM it replaced,
// and what was there stays. At the copy's own name the load does not
// happen, and the message on screen names the file.
TEST(SavesKeepProgram, ASpecialFileAtABeforeLoadCopysNameNamesItAndOnlyThereStopsTheLoad) {
  Played p = played("saves_keep_copy_src");
  const Bytes marked = mark_battery_save(p.srm);
  const char *const script = "wait 30\nloadstate 0\nwait 30\nloadstate 0\nwait 5\nquit\n";
  for (const char *name : {"save.srm.before-load.tmp", "save.srm.before-last-load.tmp", "save.srm.before-load"}) {
    for (const char *kind : {"FIFO", "folder", "dangling link"}) {
      const bool at_temp = std::strstr(name, ".tmp") != nullptr;
      if (!at_temp && std::strcmp(kind, "dangling link") == 0) continue;  // a name only: moved on with the copies
      SCOPED_TRACE(std::string(name) + " as a " + kind);
      const std::string dir = copy_of(p, "saves_keep_copy");
      const std::string outside = qmtest::make_temp_dir("saves_keep_copy_outside");
      const std::string path = dir + "/saves/" + name;
      if (std::strcmp(kind, "dangling link") == 0)
        ASSERT_EQ(symlink((outside + "/target").c_str(), path.c_str()), 0);
      else
        make_kind(kind, path);
      RunResult r = run_script(dir, script, p.rom);
      ASSERT_EQ(r.status, at_temp ? 0 : 1) << r.out;
      const std::string shown = std::string("saves/") + name;
      struct stat st;
      if (at_temp) {
        EXPECT_EQ(r.out.find("failed"), std::string::npos) << r.out;
        EXPECT_TRUE(holds_marker(read_file(dir + "/saves/save.srm.before-load"), marked))
            << "the in-game save from before the loads is gone";
        EXPECT_EQ(read_file(dir + "/saves/save.srm.before-last-load").size(), 2048u);
        if (std::strcmp(kind, "dangling link") == 0) {
          EXPECT_NE(r.out.find("[files] " + shown + ": a link, taken away unfollowed before the write"),
                    std::string::npos)
              << r.out;
          EXPECT_TRUE(qmtest::list_folder(outside).empty()) << "written through the link";
        } else {
          EXPECT_NE(r.out.find("[files] " + shown + ": a " + kind + ", not a regular file, left as it is; written "
                               "through "),
                    std::string::npos)
              << r.out;
          EXPECT_EQ(lstat(path.c_str(), &st), 0) << "what was there stays";
        }
        for (const std::string &n : qmtest::list_folder(dir + "/saves"))
          EXPECT_TRUE(n.find(".tmp") == std::string::npos || n == name) << "left behind: " << n;
      } else {
        const std::string why = shown + ": a " + kind + ", not a regular file";
        EXPECT_NE(r.out.find("[osd] Slot 01 failed: cannot keep the battery RAM it replaces: " + why), std::string::npos)
            << r.out;
        EXPECT_EQ(r.out.find("File exists"), std::string::npos) << r.out;
        EXPECT_EQ(lstat(path.c_str(), &st), 0) << "what was there stays";
        EXPECT_TRUE(holds_marker(read_file(dir + "/saves/save.srm"), marked)) << "the state was loaded";
      }
    }
  }
}

// The game running without the player's battery save says so on screen at
// start, and the log says what is there: a FIFO or a folder at the battery
// save, an owner's record that cannot be read, no folder where the saves go.
// Each run ends as asked, and what was there is left as it is.
TEST(SavesKeepProgram, ARunWithoutThePlayersBatterySaveSaysSoOnScreenAtStart) {
  Played p = played("saves_keep_off_src");
  const std::string own = "saves/" + qmtest::crc_name(read_file(p.rom)) + ".srm";
  const Bytes battery = read_file(p.srm);
  const struct Case {
    const char *at;
    const char *kind;  // a special file's kind, or "plain file"
    std::string shown;
  } cases[] = {
      {"saves/save.srm", "FIFO", "Battery save off: saves/save.srm is a FIFO"},
      {"saves/save.srm", "folder", "Battery save off: saves/save.srm is a folder"},
      {"saves/save.srm.id", "FIFO",
       "Battery save kept apart: saves/save.srm belongs to an unknown cartridge; this game uses " + own},
      {"saves", "FIFO", "Nothing will be saved: saves is a FIFO, not a folder"},
      {"saves", "plain file", "Nothing will be saved: saves is a plain file, not a folder"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.at) + " as a " + c.kind);
    const std::string dir = copy_of(p, "saves_keep_off");
    const std::string path = dir + "/" + c.at;
    if (std::strcmp(c.at, "saves") == 0) std::filesystem::remove_all(path);
    if (std::strcmp(c.kind, "plain file") == 0)
      put_text(path, "not a folder\n");
    else
      make_kind(c.kind, path);
    RunResult r = run_script(dir, "wait 60\nquit\n", p.rom);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("[osd] " + c.shown + "\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("[osd] drawn 1/"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("Battery save failed"), std::string::npos) << r.out;
    struct stat st;
    ASSERT_EQ(lstat(path.c_str(), &st), 0);
    EXPECT_FALSE(S_ISREG(st.st_mode) && std::strcmp(c.kind, "plain file") != 0) << "left as it is";
    if (std::strcmp(c.at, "saves") == 0) {
      EXPECT_EQ(r.out.find("save.srm.id"), std::string::npos) << "a line about a file that is not there";
      if (std::strcmp(c.kind, "plain file") == 0) { EXPECT_EQ(text_of(path), "not a folder\n"); }
    } else if (std::strcmp(c.at, "saves/save.srm.id") == 0) {
      EXPECT_TRUE(read_file(dir + "/saves/save.srm") == battery) << "another cartridge's, perhaps";
      EXPECT_EQ(read_file(dir + "/" + own).size(), 2048u);
    }
  }
}
