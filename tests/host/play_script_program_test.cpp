// scripts/play.sh, the part of scripts/run.sh after the build: the program
// runs from the per-user data folder, so the player's battery save, slots
// and settings outlive the build folder; what a build folder held before is
// carried over once and never over what the data folder has.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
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

// Runs scripts/play.sh with `program` and the arguments in `cwd`, headless.
// `env` entries NAME=value are set, bare NAME entries removed (HOME and
// XDG_DATA_HOME are the test's to give).
Played play(const std::string &cwd, const std::string &program, const std::vector<std::string> &args,
            const std::vector<std::string> &env) {
  const std::string log = cwd + "/play.log";
  const std::string script = std::string(QM_SOURCE_DIR) + "/scripts/play.sh";
  pid_t pid = fork();
  if (pid == 0) {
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
    std::vector<char *> argv = {strdup("sh"), strdup(script.c_str()), strdup(program.c_str())};
    for (const std::string &a : args) argv.push_back(strdup(a.c_str()));
    argv.push_back(nullptr);
    execv("/bin/sh", argv.data());
    _exit(127);
  }
  Played r;
  r.status = qmtest::finish_program(pid, 240);
  r.out = text_of(log);
  return r;
}

// The frame counter sram_counter keeps in the first two bytes of its battery RAM.
int counter_of(const Bytes &sram) { return sram.size() >= 2 ? sram[0] | (sram[1] << 8) : -1; }

bool exists(const std::string &path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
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
    if (kind == kLink) EXPECT_EQ(text_of(root + "/elsewhere"), "not the program");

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
    if (kind == kLink) EXPECT_EQ(text_of(root + "/elsewhere"), "not the program");

    // The note in the build folder: anything there counts as the note, and
    // the folder is not carried over.
    bin = make_build(root + "/c", {{"saves/save6.sav", "a slot"}});
    make(bin + "/.quillmoor-carried-over");
    r = play(root, bin + "/quillmoor", {"--no-launcher", rom}, env);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_FALSE(exists(data + "/saves/save6.sav"));
    if (kind == kLink) EXPECT_EQ(text_of(root + "/elsewhere"), "not the program");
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

}  // namespace
