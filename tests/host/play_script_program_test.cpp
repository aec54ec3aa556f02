// scripts/play.sh, the part of scripts/run.sh after the build: the program
// runs from the per-user data folder, so the player's battery save, slots
// and settings outlive the build folder; what a build folder held before is
// carried over once and never over what the data folder has, its saves as
// one set. A data folder that cannot take the game's files or run it starts
// nothing, and says what to do.
#include <fcntl.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utime.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "support/program_run.h"
#include "support/test_support.h"

namespace fs = std::filesystem;

namespace {

using qmtest::put_text;
using qmtest::read_file;
using qmtest::text_of;
using Bytes = std::vector<uint8_t>;

struct Played {
  int status = -1;
  std::string out;
};

// Runs `argv` (a path, then its arguments) in `cwd`, headless, as user `uid`
// (and its group) when that is 0 or more; standard output and error go to
// `log`. `env` entries NAME=value are set, bare NAME entries removed (HOME
// and XDG_DATA_HOME are the test's to give).
Played run_as(int uid, const std::string &cwd, const std::vector<std::string> &command,
              const std::vector<std::string> &env, const std::string &log) {
  pid_t pid = fork();
  if (pid == 0) {
    if (uid >= 0 && (setgroups(0, nullptr) != 0 || setgid((gid_t)uid) != 0 || setuid((uid_t)uid) != 0)) _exit(126);
    if (chdir(cwd.c_str()) != 0) _exit(127);
    if (!std::freopen(log.c_str(), "w", stdout)) _exit(127);
    dup2(fileno(stdout), 2);
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    unsetenv("HOME");
    unsetenv("XDG_DATA_HOME");
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    for (const std::string &e : env) {
      if (e.find('=') == std::string::npos)
        unsetenv(e.c_str());
      else
        putenv(strdup(e.c_str()));
    }
    std::vector<char *> argv;
    for (const std::string &a : command) argv.push_back(strdup(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  Played r;
  r.status = qmtest::finish_program(pid, 240);
  r.out = text_of(log);
  return r;
}

// Runs scripts/play.sh with `program` and the arguments in `cwd`, headless;
// its output goes to `log` (cwd/play.log when empty).
Played play(const std::string &cwd, const std::string &program, const std::vector<std::string> &args,
            const std::vector<std::string> &env, int uid = -1, std::string log = "") {
  if (log.empty()) log = cwd + "/play.log";
  std::vector<std::string> command = {"/bin/sh", std::string(QM_SOURCE_DIR) + "/scripts/play.sh", program};
  command.insert(command.end(), args.begin(), args.end());
  return run_as(uid, cwd, command, env, log);
}

// The frame counter sram_counter keeps in the first two bytes of its battery RAM.
int counter_of(const Bytes &sram) { return sram.size() >= 2 ? sram[0] | (sram[1] << 8) : -1; }

bool exists(const std::string &path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// The entries of `dir` whose names begin with `prefix`.
std::vector<std::string> starting_with(const std::string &dir, const std::string &prefix) {
  std::vector<std::string> out;
  for (const std::string &n : qmtest::list_folder(dir))
    if (n.rfind(prefix, 0) == 0) out.push_back(dir + "/" + n);
  return out;
}

// A fresh build folder: the program, and the player's files of `files`
// (name, text) beside it, as runs from the build folder left them.
std::string make_build(const std::string &root, const std::vector<std::pair<std::string, std::string>> &files) {
  const std::string bin = root + "/build/bin";
  fs::create_directories(bin + "/saves");
  EXPECT_TRUE(qmtest::install_program("quillmoor", bin + "/quillmoor"));
  for (const auto &[name, text] : files) put_text(bin + "/" + name, text);
  return bin;
}

TEST(PlayScript, ARebuildKeepsTheBatterySaveAndTheSlots) {
  const std::string root = fs::canonical(qmtest::make_temp_dir("play_script")).string();
  const std::string clone = root + "/clone", data = root + "/data/quillmoor";
  fs::create_directories(clone);
  fs::create_directories(root + "/home");
  // The ROM is named by a path relative to where the script is started.
  const Bytes rom = read_file(qmtest::fixture_rom("sram_counter"));
  ASSERT_FALSE(rom.empty());
  ASSERT_TRUE(qmtest::write_file(clone + "/game.sfc", rom.data(), rom.size()));
  const std::vector<std::string> env = {"XDG_DATA_HOME=" + root + "/data", "HOME=" + root + "/home",
                                        "QUILLMOOR_RUN_FRAMES=40"};
  const std::string own_config = "[General]\nAutosave = 1\n# the player's own line\n";
  const std::string old_slot = "slot 4 from a run in the build folder";
  std::string bin = make_build(clone, {{"config.ini", own_config}, {"saves/save3.sav", old_slot}});

  Played first = play(clone, bin + "/quillmoor", {"--no-launcher", "game.sfc"}, env);
  ASSERT_EQ(first.status, 0) << first.out;
  EXPECT_NE(first.out.find("[Launcher] Config/saves anchored to '" + data + "/'"), std::string::npos) << first.out;
  const int after_first = counter_of(read_file(data + "/saves/save.srm"));
  EXPECT_GE(after_first, 30) << first.out;
  EXPECT_FALSE(read_file(data + "/saves/save0.sav").empty()) << first.out;  // Autosave's slot
  EXPECT_EQ(text_of(data + "/saves/save3.sav"), old_slot);
  EXPECT_EQ(text_of(data + "/config.ini"), own_config);
  // The program wrote nothing beside the build's copy of itself.
  EXPECT_FALSE(exists(bin + "/saves/save.srm"));
  EXPECT_FALSE(exists(bin + "/saves/save0.sav"));
  EXPECT_FALSE(exists(bin + "/last_run_report.json"));

  // rm -rf build, and a build whose folder holds other files of the same
  // names: the data folder keeps its own.
  fs::remove_all(clone + "/build");
  bin = make_build(clone, {{"config.ini", "[General]\nAutosave = 0\n"}, {"saves/save3.sav", "another slot"},
                           {"saves/save.srm", std::string(2048, '\0')}});
  Played second = play(clone, bin + "/quillmoor", {"--no-launcher", "game.sfc"}, env);
  ASSERT_EQ(second.status, 0) << second.out;
  EXPECT_NE(second.out.find("*** Loading Slot 01: saves/save0.sav"), std::string::npos) << second.out;
  // The game went on from the first run's frames.
  EXPECT_GE(counter_of(read_file(data + "/saves/save.srm")), after_first + 30) << second.out;
  EXPECT_EQ(text_of(data + "/saves/save3.sav"), old_slot);
  EXPECT_EQ(text_of(data + "/config.ini"), own_config);
}

// The folder the program runs from, for each way the environment names it.
TEST(PlayScript, TheDataFolderFollowsTheDesktopsRule) {
  struct Case {
    const char *what;
    std::vector<std::string> env;  // {root} stands for the test's folder
    const char *folder;
  } cases[] = {
      {"XDG_DATA_HOME", {"XDG_DATA_HOME={root}/xdg", "HOME={root}/home"}, "/xdg/quillmoor"},
      {"HOME alone", {"HOME={root}/home"}, "/home/.local/share/quillmoor"},
      {"a relative XDG_DATA_HOME is not taken", {"XDG_DATA_HOME=xdg", "HOME={root}/home"},
       "/home/.local/share/quillmoor"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const std::string root = fs::canonical(qmtest::make_temp_dir("play_script_where")).string();
    std::vector<std::string> env = {"QUILLMOOR_RUN_FRAMES=2"};
    for (std::string e : c.env) {
      const size_t at = e.find("{root}");
      if (at != std::string::npos) e.replace(at, 6, root);
      env.push_back(e);
    }
    const std::string bin = make_build(root, {});
    Played r = play(root, bin + "/quillmoor", {"--no-launcher", qmtest::fixture_rom("hello_lorom")}, env);
    EXPECT_EQ(r.status, 0) << r.out;
    const std::string folder = root + c.folder;
    EXPECT_EQ(read_file(folder + "/quillmoor"), read_file(bin + "/quillmoor"));
    EXPECT_FALSE(text_of(folder + "/config.ini").empty()) << r.out;
  }
  // Neither gives a folder: nothing runs.
  const std::string root = fs::canonical(qmtest::make_temp_dir("play_script_where")).string();
  const std::string bin = make_build(root, {});
  Played none = play(root, bin + "/quillmoor", {"--help"}, {"XDG_DATA_HOME=rel"});
  EXPECT_EQ(none.status, 1) << none.out;
  EXPECT_NE(none.out.find("play.sh: no data folder"), std::string::npos) << none.out;
}

// The script's own writes (the program's copy, a carried file, the note in
// the build folder) meet a FIFO, a folder and a link at their names: none
// blocks, none writes through a link.
TEST(PlayScript, SpecialFilesAtItsNames) {
  enum Kind { kFifo, kFolder, kLink };
  for (Kind kind : {kFifo, kFolder, kLink}) {
    const char *names[] = {"FIFO", "folder", "link"};
    SCOPED_TRACE(names[kind]);
    const std::string root = fs::canonical(qmtest::make_temp_dir("play_script_special")).string();
    const std::string data = root + "/data/quillmoor";
    fs::create_directories(data + "/saves");
    // What the link rows point at; only a link leads there, so only they
    // check that it was not written through.
    put_text(root + "/elsewhere", "not the program");
    auto make = [&](const std::string &path) {
      if (kind == kFifo) {
        ASSERT_EQ(mkfifo(path.c_str(), 0644), 0) << path;
      } else if (kind == kFolder) {
        fs::create_directories(path);
      } else {
        ASSERT_EQ(symlink((root + "/elsewhere").c_str(), path.c_str()), 0) << path;
      }
    };
    const std::vector<std::string> env = {"XDG_DATA_HOME=" + root + "/data", "QUILLMOOR_RUN_FRAMES=2"};
    const std::string rom = qmtest::fixture_rom("hello_lorom");

    // The program's name in the data folder.
    std::string bin = make_build(root + "/a", {});
    make(data + "/quillmoor");
    Played r = play(root, bin + "/quillmoor", {"--no-launcher", rom}, env);
    if (kind == kFolder) {
      EXPECT_EQ(r.status, 1) << r.out;
      EXPECT_NE(r.out.find("play.sh: " + data + "/quillmoor is a folder, where the program goes"),
                std::string::npos)
          << r.out;
      fs::remove_all(data + "/quillmoor");
    } else {
      EXPECT_EQ(r.status, 0) << r.out;
      EXPECT_EQ(read_file(data + "/quillmoor"), read_file(bin + "/quillmoor"));
    }
    if (kind == kLink) {
      EXPECT_EQ(text_of(root + "/elsewhere"), "not the program");
    }

    // A carried file's name in the data folder: what stands there stays.
    bin = make_build(root + "/b", {{"saves/save5.sav", "a slot"}});
    fs::remove(data + "/saves/save5.sav");
    make(data + "/saves/save5.sav");
    r = play(root, bin + "/quillmoor", {"--no-launcher", rom}, env);
    EXPECT_EQ(r.status, 0) << r.out;
    struct stat st;
    ASSERT_EQ(lstat((data + "/saves/save5.sav").c_str(), &st), 0);
    EXPECT_EQ(S_ISFIFO(st.st_mode), kind == kFifo);
    EXPECT_EQ(S_ISDIR(st.st_mode), kind == kFolder);
    EXPECT_EQ(S_ISLNK(st.st_mode), kind == kLink);
    if (kind == kLink) {
      EXPECT_EQ(text_of(root + "/elsewhere"), "not the program");
    }

    // The note in the build folder: anything there counts as the note, and
    // the folder is not carried over.
    bin = make_build(root + "/c", {{"saves/save6.sav", "a slot"}});
    make(bin + "/.quillmoor-carried-over");
    r = play(root, bin + "/quillmoor", {"--no-launcher", rom}, env);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_FALSE(exists(data + "/saves/save6.sav"));
    if (kind == kLink) {
      EXPECT_EQ(text_of(root + "/elsewhere"), "not the program");
    }

    // The save folder's name in the data folder (a folder there holding a
    // FIFO): what stands there stays, and the build folder's set is kept
    // apart whole.
    for (const std::string &kept : starting_with(data, "saves-from-build-")) fs::remove_all(kept);
    bin = make_build(root + "/d", {{"saves/save7.sav", "a slot of the build's"}});
    fs::remove_all(data + "/saves");
    if (kind == kFolder) {
      fs::create_directories(data + "/saves");
      make(data + "/saves/save.srm");
    } else {
      make(data + "/saves");
    }
    r = play(root, bin + "/quillmoor", {"--no-launcher", rom}, env);
    EXPECT_EQ(r.status, 0) << r.out;
    ASSERT_EQ(lstat((data + "/saves").c_str(), &st), 0);
    EXPECT_EQ(S_ISFIFO(st.st_mode), kind == kFifo);
    EXPECT_EQ(S_ISDIR(st.st_mode), kind == kFolder);
    EXPECT_EQ(S_ISLNK(st.st_mode), kind == kLink);
    const auto kept = starting_with(data, "saves-from-build-");
    ASSERT_EQ(kept.size(), 1u) << r.out;
    EXPECT_EQ(text_of(kept[0] + "/save7.sav"), "a slot of the build's");
    if (kind == kLink) {
      EXPECT_EQ(text_of(root + "/elsewhere"), "not the program");
    }
    fs::remove_all(data + "/saves");
  }
}

// A ROM put beside the program and the cached path to it come along: the
// path then names the copy.
TEST(PlayScript, ARomBesideTheProgramComesAlongWithItsCachedPath) {
  const std::string root = fs::canonical(qmtest::make_temp_dir("play_script_rom")).string();
  const Bytes rom = read_file(qmtest::fixture_rom("hello_lorom"));
  const std::string bin = make_build(root, {});
  ASSERT_TRUE(qmtest::write_file(bin + "/mygame.sfc", rom.data(), rom.size()));
  put_text(bin + "/rom.cfg", bin + "/mygame.sfc\n");
  const std::string data = root + "/data/quillmoor";
  Played r = play(root, bin + "/quillmoor", {"--no-launcher"},
                  {"XDG_DATA_HOME=" + root + "/data", "QUILLMOOR_RUN_FRAMES=2"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(read_file(data + "/mygame.sfc"), rom);
  EXPECT_EQ(text_of(data + "/rom.cfg"), data + "/mygame.sfc\n");
  EXPECT_NE(r.out.find(data + "/mygame.sfc"), std::string::npos) << r.out;
}

// ---- the player's data folder where it can fail -------------------------------

// Every entry under `dir`, links not followed: its path below `dir` and what
// it is ("file:" and the bytes, "link:" and the target, "folder", "other").
// Entries under `skip` (a path below `dir`) are left out.
std::map<std::string, std::string> tree(const std::string &dir, const std::string &skip = "") {
  std::map<std::string, std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    const std::string rel = fs::relative(it->path(), dir).string();
    if (!skip.empty() && (rel == skip || rel.rfind(skip + "/", 0) == 0)) {
      if (it->is_directory()) it.disable_recursion_pending();
      continue;
    }
    const fs::file_status st = it->symlink_status();
    if (fs::is_symlink(st)) {
      out[rel] = "link:" + fs::read_symlink(it->path()).string();
    } else if (fs::is_regular_file(st)) {
      const Bytes b = read_file(it->path().string());
      out[rel] = "file:" + std::string(b.begin(), b.end());
    } else {
      out[rel] = fs::is_directory(st) ? "folder" : "other";
    }
  }
  return out;
}

std::string names_of(const std::map<std::string, std::string> &t) {
  std::string s;
  for (const auto &e : t) s += e.first + (e.second.rfind("file:", 0) == 0 ? "" : " (" + e.second.substr(0, 40) + ")") + "\n";
  return s;
}

// The text of the first message the display drew ("[osd] drawn 1/n: ...").
std::string first_drawn(const std::string &out) {
  const size_t at = out.find("[osd] drawn 1/");
  if (at == std::string::npos) return "";
  const size_t colon = out.find(": ", at);
  return out.substr(colon + 2, out.find('\n', colon) - colon - 2);
}

// A player's account as a new player has it: a home, a clone of the
// project with a build folder holding the program, and the game's ROM in the
// clone's root. As root a folder's mode does not stop writes, so there the
// account is an ordinary user's (the test's folders are given to it).
struct Account {
  std::string root, home, clone, bin, data, logs;
  int uid = -1;
  Bytes program;
  int runs = 0;

  explicit Account(const std::string &tag) {
    root = fs::canonical(qmtest::make_temp_dir(tag)).string();
    uid = geteuid() == 0 ? 65534 : -1;
    home = root + "/home";
    clone = root + "/clone";
    bin = clone + "/build/bin";
    logs = root + "/logs";
    data = home + "/.local/share/quillmoor";
    for (const std::string &d : {home, bin, logs}) fs::create_directories(d);
    // The program's bytes, copied (a link to the built file would give it
    // to the account).
    const std::string scratch = qmtest::make_temp_dir("play_program") + "/quillmoor";
    EXPECT_TRUE(qmtest::install_program("quillmoor", scratch));
    program = read_file(scratch);
    put_program(bin + "/quillmoor", program);
    const Bytes rom = read_file(qmtest::fixture_rom("sram_counter"));
    EXPECT_FALSE(rom.empty());
    qmtest::write_file(clone + "/rom.sfc", rom.data(), rom.size());
    own(root);
  }
  static void put_program(const std::string &path, const Bytes &bytes) {
    fs::remove(path);
    EXPECT_TRUE(qmtest::write_file(path, bytes.data(), bytes.size()));
    chmod(path.c_str(), 0755);
  }
  // Gives everything under `path` to the account.
  void own(const std::string &path) const {
    chmod(root.c_str(), 0755);
    if (uid < 0) return;
    EXPECT_EQ(lchown(path.c_str(), uid, uid), 0) << path;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(path, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
      EXPECT_EQ(lchown(it->path().c_str(), uid, uid), 0) << it->path();
  }
  std::vector<std::string> env(const std::vector<std::string> &more) const {
    std::vector<std::string> e = {"HOME=" + home, "QUILLMOOR_RUN_FRAMES=40"};
    e.insert(e.end(), more.begin(), more.end());
    return e;
  }
  // The README's play command, from the clone's root.
  Played play(const std::vector<std::string> &more_env = {}) {
    return ::play(clone, bin + "/quillmoor", {"--no-launcher", "rom.sfc"}, env(more_env), uid,
                  logs + "/" + std::to_string(++runs) + ".log");
  }
  // The data folder's copy started by hand, from the clone's root.
  Played start_copy() {
    return run_as(uid, clone, {data + "/quillmoor", "--no-launcher", "rom.sfc"}, env({}),
                  logs + "/" + std::to_string(++runs) + ".log");
  }
  // What the work tree holds, the build folder's own note aside.
  std::map<std::string, std::string> work_tree() const {
    auto t = tree(clone);
    t.erase("build/bin/.quillmoor-carried-over");
    return t;
  }
};

// A ROM a newcomer copied into the clone's root, where the command is
// typed, is found though the program runs from the data folder.
TEST(PlayScript, ARomInTheFolderTheCommandIsTypedInIsFound) {
  Account a("play_found");
  Played r = ::play(a.clone, a.bin + "/quillmoor", {"--no-launcher"}, a.env({}), a.uid, a.logs + "/found.log");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("[Launcher] ROM: " + a.clone + "/rom.sfc\n"), std::string::npos) << r.out;
  EXPECT_GE(counter_of(read_file(a.data + "/saves/save.srm")), 30) << r.out;
}

// A data folder that cannot be written, in each way a player meets one:
// play.sh starts nothing, says which folder and what to do, and neither the
// saves there nor the work tree change. The program started from that folder
// by hand stays with the saves there, reads them, and says on screen and in
// the log that it cannot keep what it would write.
TEST(PlayScript, ADataFolderThatCannotBeWrittenStartsNothingAndSaysWhatToDo) {
  Account a("play_ro");
  Played first = a.play();
  ASSERT_EQ(first.status, 0) << first.out;
  const int played = counter_of(read_file(a.data + "/saves/save.srm"));
  ASSERT_GE(played, 30) << first.out;
  const auto work = a.work_tree();
  const auto saves = tree(a.data);

  struct Way {
    const char *what;
    std::function<bool()> make;  // false: cannot be made here
    std::function<void()> undo;
    const char *why;
  };
  const bool root = geteuid() == 0;
  const Way ways[] = {
      {"chmod a-w", [&] { return chmod(a.data.c_str(), 0555) == 0 && (root || access(a.data.c_str(), W_OK) != 0); },
       [&] { chmod(a.data.c_str(), 0755); }, "Permission denied"},
      {"a folder of another user's",
       [&] { return a.uid >= 0 && lchown(a.data.c_str(), 0, 0) == 0; }, [&] { a.own(a.data); },
       "Permission denied"},
      {"a read-only mount",
       [&] {
         return root && mount(a.data.c_str(), a.data.c_str(), nullptr, MS_BIND, nullptr) == 0 &&
                mount(nullptr, a.data.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) == 0;
       },
       [&] { umount2(a.data.c_str(), MNT_DETACH); }, "Read-only file system"},
  };
  int tried = 0;
  for (const Way &w : ways) {
    SCOPED_TRACE(w.what);
    if (!w.make()) {
      w.undo();
      continue;
    }
    tried++;
    Played r = a.play();
    w.undo();
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find("play.sh: the data folder " + a.data + " cannot be written (" + w.why + ")"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("XDG_DATA_HOME=$HOME/games"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("[host"), std::string::npos) << "the program started\n" << r.out;
    EXPECT_TRUE(tree(a.data) == saves) << "the data folder changed";
    EXPECT_TRUE(a.work_tree() == work) << "the work tree now holds:\n" << names_of(a.work_tree());
  }
  if (tried == 0) GTEST_SKIP() << "no folder can be made read-only here";

  // The data folder's copy started by hand: its folder read-only, its save
  // folder writable; then both read-only.
  ASSERT_EQ(chmod(a.data.c_str(), 0555), 0);
  Played by_hand = a.start_copy();
  EXPECT_EQ(by_hand.status, 0) << by_hand.out;
  EXPECT_NE(by_hand.out.find("[Launcher] Executable directory '" + a.data +
                             "/' is not writable (Permission denied); its config and saves are used as they are"),
            std::string::npos)
      << by_hand.out;
  EXPECT_NE(by_hand.out.find("[osd] Game folder is read-only: settings will not be saved"), std::string::npos)
      << by_hand.out;
  const int continued = counter_of(read_file(a.data + "/saves/save.srm"));
  EXPECT_GE(continued, played + 30) << "the game did not go on from the save there\n" << by_hand.out;
  EXPECT_TRUE(a.work_tree() == work) << "the work tree now holds:\n" << names_of(a.work_tree());

  ASSERT_EQ(chmod((a.data + "/saves").c_str(), 0555), 0);
  const auto locked = tree(a.data);
  by_hand = a.start_copy();
  chmod((a.data + "/saves").c_str(), 0755);
  chmod(a.data.c_str(), 0755);
  EXPECT_EQ(by_hand.status, 0) << by_hand.out;
  EXPECT_NE(by_hand.out.find("[osd] Save folder is read-only: nothing will be saved"), std::string::npos)
      << by_hand.out;
  EXPECT_EQ(by_hand.out.find("Config/saves anchored to"), std::string::npos) << by_hand.out;
  EXPECT_TRUE(tree(a.data) == locked) << "the read-only data folder changed";
  EXPECT_TRUE(a.work_tree() == work) << "the work tree now holds:\n" << names_of(a.work_tree());
}

// A build folder and a data folder that both hold saves, of different
// generations: nothing is mixed. The game plays on from the data folder's
// set, the build folder's is kept whole, byte for byte and with its times,
// in a dated folder of the data folder; every kept file is named, and the
// first on-screen message says where.
TEST(PlayScript, SavesInBothFoldersAreNotMixed) {
  Account a("play_both");
  Played first = a.play();
  ASSERT_EQ(first.status, 0) << first.out;
  const Bytes ours = read_file(a.data + "/saves/save.srm");
  const int played = counter_of(ours);
  ASSERT_GE(played, 30);
  // A build folder that holds a newer set of its own (the note gone, as in
  // a build folder made before the data folder was used).
  fs::remove(a.bin + "/.quillmoor-carried-over");
  fs::create_directories(a.bin + "/saves");
  Bytes theirs = ours;
  theirs[0] = 0xF4, theirs[1] = 0x01;  // 500 frames
  Bytes older = ours;
  older[0] = 0xF0, older[1] = 0x01;
  qmtest::write_file(a.bin + "/saves/save.srm", theirs.data(), theirs.size());
  qmtest::write_file(a.bin + "/saves/save.srm.bak", older.data(), older.size());
  put_text(a.bin + "/saves/save.srm.id", text_of(a.data + "/saves/save.srm.id"));
  put_text(a.bin + "/saves/save0.sav", "the build folder's Autosave slot");
  put_text(a.bin + "/saves/save0.png", "its thumbnail");
  fs::create_directories(a.bin + "/saves/old");
  put_text(a.bin + "/saves/old/save2.sav", "a slot in a folder of the player's");
  const time_t later = time(nullptr) + 3600;
  for (const char *n : {"save.srm", "save.srm.bak", "save0.sav", "save0.png"}) {
    struct utimbuf t = {later, later};
    utime((a.bin + "/saves/" + n).c_str(), &t);
  }
  a.own(a.bin);
  const auto build_saves = tree(a.bin + "/saves");
  const auto work = a.work_tree();

  Played r = a.play();
  ASSERT_EQ(r.status, 0) << r.out;
  const auto kept = starting_with(a.data, "saves-from-build-");
  ASSERT_EQ(kept.size(), 1u) << r.out;
  // Kept whole and as it was.
  EXPECT_TRUE(tree(kept[0]) == build_saves) << names_of(tree(kept[0]));
  struct stat st;
  ASSERT_EQ(stat((kept[0] + "/save.srm").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtime, later);
  for (const char *n : {"save.srm", "save.srm.bak", "save.srm.id", "save0.sav", "save0.png", "old/save2.sav"})
    EXPECT_NE(r.out.find("play.sh: kept " + kept[0] + "/" + n + "\n"), std::string::npos) << n << "\n" << r.out;
  EXPECT_NE(r.out.find("play.sh: the data folder and the build folder both hold saves, and they are not mixed: the "
                       "game plays from " + a.data + "/saves as it is, and the build folder's saves (its battery "
                       "save is the newer one) are kept whole in " + kept[0]),
            std::string::npos)
      << r.out;
  const std::string notice = "Saves of the build folder kept apart in " + kept[0].substr(a.data.size() + 1) +
                             "; playing from saves/";
  EXPECT_NE(r.out.find("[osd] " + notice + "\n"), std::string::npos) << r.out;
  EXPECT_NE(first_drawn(r.out).find("Saves of the build folder kept"), std::string::npos) << r.out;
  // Nothing of the build folder's set went into the data folder's.
  const int now = counter_of(read_file(a.data + "/saves/save.srm"));
  EXPECT_GE(now, played + 30) << r.out;
  EXPECT_LT(now, 500) << "the game went on from the build folder's battery save";
  for (const char *n : {"save0.sav", "save0.png", "old"}) EXPECT_FALSE(exists(a.data + "/saves/" + n)) << n;
  EXPECT_NE(read_file(a.data + "/saves/save.srm.bak"), older);
  // The build folder's set and the work tree are as they were.
  EXPECT_TRUE(tree(a.bin + "/saves") == build_saves);
  EXPECT_TRUE(a.work_tree() == work) << "the work tree now holds:\n" << names_of(a.work_tree());

  // The next start keeps nothing again; a build folder holding what the
  // data folder has keeps nothing and names what it left.
  r = a.play();
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(starting_with(a.data, "saves-from-build-").size(), 1u) << r.out;
  EXPECT_EQ(r.out.find("[osd] Saves of the build folder"), std::string::npos) << r.out;
  fs::remove(a.bin + "/.quillmoor-carried-over");
  fs::remove_all(a.bin + "/saves");
  fs::copy(a.data + "/saves", a.bin + "/saves", fs::copy_options::recursive);
  fs::remove(a.bin + "/saves/.lock");
  a.own(a.bin);
  r = a.play();
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(starting_with(a.data, "saves-from-build-").size(), 1u) << r.out;
  EXPECT_NE(r.out.find("play.sh: not carried over (the data folder has the same): " + a.bin + "/saves/save.srm\n"),
            std::string::npos)
      << r.out;
}

// A data folder with no saves yet, whose save folder a running game holds:
// the build folder's saves are not moved in under it, and nothing starts.
TEST(PlayScript, SavesAreNotCarriedUnderARunningGame) {
  Account a("play_running");
  fs::create_directories(a.data + "/saves");
  put_text(a.data + "/saves/.lock", "");
  fs::create_directories(a.bin + "/saves");
  put_text(a.bin + "/saves/save.srm", "the build folder's battery save");
  a.own(a.root);
  const int fd = open((a.data + "/saves/.lock").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
  Played r = a.play();
  close(fd);
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.out.find("play.sh: the game is running from " + a.data + " (it holds " + a.data +
                       "/saves/.lock): " + a.bin + "/saves is not carried over now"),
            std::string::npos)
      << r.out;
  EXPECT_TRUE(exists(a.data + "/saves/.lock"));
  EXPECT_FALSE(exists(a.data + "/saves/save.srm"));
  EXPECT_EQ(text_of(a.bin + "/saves/save.srm"), "the build folder's battery save");
  // Once the game is gone, they come over.
  r = a.play();
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("play.sh: carried over " + a.data + "/saves/save.srm\n"), std::string::npos) << r.out;
}

// A link in the build folder (a battery save, the save folder, config.ini
// kept in a synced folder) is carried as the link: the data folder's points
// where it pointed, a relative one too, and the game reads and writes the
// synced file through it.
TEST(PlayScript, ALinkIsCarriedAsTheLink) {
  Account a("play_links");
  Played first = a.play();
  ASSERT_EQ(first.status, 0) << first.out;
  Bytes battery = read_file(a.data + "/saves/save.srm");
  ASSERT_FALSE(battery.empty());
  const std::string sync = a.root + "/sync";
  struct Case {
    const char *what;
    const char *name;    // below the build folder
    const char *target;  // what the link says
    const char *synced;  // the synced file the game goes on from, below the sync folder
  } cases[] = {
      {"a battery save, by a relative link", "saves/save.srm", "../../../../sync/save.srm", "save.srm"},
      {"the save folder", "saves", "{sync}/folder", "folder/save.srm"},
      {"config.ini", "config.ini", "{sync}/config.ini", nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(a.data);
    fs::remove_all(sync);
    fs::remove_all(a.bin + "/saves");
    fs::remove(a.bin + "/.quillmoor-carried-over");
    fs::create_directories(sync + "/folder");
    fs::create_directories(a.bin + "/saves");
    battery[0] = 200, battery[1] = 0;
    qmtest::write_file(sync + "/save.srm", battery.data(), battery.size());
    qmtest::write_file(sync + "/folder/save.srm", battery.data(), battery.size());
    const std::string config = "[General]\nAutosave = 0\n# the synced one\n";
    put_text(sync + "/config.ini", config);
    std::string target = c.target;
    if (target.rfind("{sync}", 0) == 0) target = sync + target.substr(6);
    const std::string at = a.bin + "/" + c.name;
    fs::remove_all(at);
    ASSERT_EQ(symlink(target.c_str(), at.c_str()), 0);
    a.own(a.root);
    const auto work = a.work_tree();

    Played r = a.play();
    EXPECT_EQ(r.status, 0) << r.out;
    const std::string carried = a.data + "/" + c.name;
    ASSERT_TRUE(fs::is_symlink(carried)) << r.out;
    const std::string points = fs::read_symlink(carried).string();
    EXPECT_EQ(points.front(), '/') << points;
    EXPECT_EQ(fs::canonical(carried), fs::canonical(at));
    EXPECT_NE(r.out.find("play.sh: carried over " + carried + " (a link to "), std::string::npos) << r.out;
    if (c.synced) {
      EXPECT_GE(counter_of(read_file(sync + "/" + c.synced)), 230) << "the game did not go on from the synced save\n"
                                                                   << r.out;
      EXPECT_TRUE(fs::is_symlink(carried));
    } else {
      EXPECT_EQ(text_of(sync + "/config.ini"), config);
    }
    EXPECT_TRUE(fs::is_symlink(at));
    EXPECT_TRUE(a.work_tree() == work) << "the work tree now holds:\n" << names_of(a.work_tree());
  }
}

// A data folder on a file system that runs no programs (mounted noexec) is
// said, with what to do, before anything is copied or carried.
TEST(PlayScript, ANoexecDataFolderIsSaidBeforeAnythingIsCarried) {
  if (geteuid() != 0) GTEST_SKIP() << "a noexec file system of its own needs root";
  Account a("play_noexec");
  const std::string disk = a.root + "/disk";
  fs::create_directories(disk);
  if (mount("tmpfs", disk.c_str(), "tmpfs", MS_NOEXEC, "size=64m") != 0) GTEST_SKIP() << "cannot mount a tmpfs here";
  struct Unmount {
    std::string at;
    ~Unmount() { umount2(at.c_str(), MNT_DETACH); }
  } unmount{disk};
  fs::create_directories(a.bin + "/saves");
  put_text(a.bin + "/saves/save.srm", "the build folder's battery save");
  put_text(a.bin + "/config.ini", "[General]\nAutosave = 1\n");
  a.own(a.root);
  const auto work = a.work_tree();
  Played r = a.play({"XDG_DATA_HOME=" + disk});
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.out.find("play.sh: the data folder " + disk +
                       "/quillmoor is on a file system that does not let programs run (mounted noexec)"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("XDG_DATA_HOME=$HOME/games"), std::string::npos) << r.out;
  EXPECT_TRUE(tree(disk + "/quillmoor").empty()) << "something was carried:\n" << names_of(tree(disk + "/quillmoor"));
  EXPECT_TRUE(a.work_tree() == work);
}

// A disk too full for the new build's copy: the copy already in the data
// folder runs, with a warning that it is not this build; the saves are
// kept. Without an old copy nothing runs, and the message names the file.
TEST(PlayScript, ANearlyFullDiskRunsTheOldCopyWithAWarning) {
  if (geteuid() != 0) GTEST_SKIP() << "a small file system of its own needs root";
  Account a("play_full");
  const std::string disk = a.root + "/disk";
  fs::create_directories(disk);
  // Room for one copy of the program and the saves, not for two copies.
  const std::string size = "size=" + std::to_string(a.program.size() + a.program.size() / 2);
  if (mount("tmpfs", disk.c_str(), "tmpfs", 0, size.c_str()) != 0) GTEST_SKIP() << "cannot mount a tmpfs here";
  struct Unmount {
    std::string at;
    ~Unmount() { umount2(at.c_str(), MNT_DETACH); }
  } unmount{disk};
  a.own(disk);
  const std::string data = disk + "/quillmoor";
  Played first = a.play({"XDG_DATA_HOME=" + disk});
  ASSERT_EQ(first.status, 0) << first.out;
  const int played = counter_of(read_file(data + "/saves/save.srm"));
  ASSERT_GE(played, 30) << first.out;

  // A changed build.
  Bytes changed = a.program;
  changed.insert(changed.end(), 4096, 0x5A);
  Account::put_program(a.bin + "/quillmoor", changed);
  a.own(a.bin);
  Played r = a.play({"XDG_DATA_HOME=" + disk});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("play.sh: warning: the new build " + a.bin + "/quillmoor could not be copied to " + data +
                       "/quillmoor (No space left on device)"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("starting the copy already there, which is NOT this build"), std::string::npos) << r.out;
  EXPECT_TRUE(read_file(data + "/quillmoor") == a.program);
  EXPECT_GE(counter_of(read_file(data + "/saves/save.srm")), played + 30) << r.out;
  EXPECT_TRUE(starting_with(data, "quillmoor.").empty()) << "a temporary copy was left";

  // No copy there yet, and no room for one.
  const std::string other = disk + "/other";
  fs::create_directories(other);
  a.own(other);
  r = a.play({"XDG_DATA_HOME=" + other});
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.out.find("play.sh: the program could not be copied to " + other +
                       "/quillmoor/quillmoor (No space left on device); nothing was started"),
            std::string::npos)
      << r.out;
}

}  // namespace
