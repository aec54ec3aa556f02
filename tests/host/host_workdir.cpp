// Working folder, rom.cfg, ROM discovery and the ROM choice, run through a
// helper program copied into temporary folders (these depend on where the
// executable itself lies).
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "base/digest.h"
#include "host/config.h"
#include "host/rom_choose.h"
#include "host/workdir.h"
#include "support/test_support.h"

namespace {

using qmtest::put_text;
using qmtest::text_of;

// Runs a helper program in child processes and compares its exit status, output and files with the
// expected text, then checks path functions inside this process. The Workdir cases copy the helper
// into a fresh temporary folder, lay out files around it and start it with a chosen working folder
// and environment; its first argument after the program name selects the action. Files left by one
// run are input to the next, so the order of steps within a case matters. The ExePaths cases move
// this process's own working folder, which their fixture puts back.
void mkdirs(const std::string &path) {
  std::string cur;
  // Runs one step past the end so that the last component is made too: "/t/a" makes "/t", then
  // "/t/a". A leading slash makes nothing, as cur is still empty. Results of mkdir are ignored
  // because the upper folders normally exist.
  for (size_t i = 0; i <= path.size(); i++) {
    if (i == path.size() || path[i] == '/') {
      if (!cur.empty()) mkdir(cur.c_str(), 0755);
    }
    if (i < path.size()) cur += path[i];
  }
}
bool exists(const std::string &p) { return access(p.c_str(), F_OK) == 0; }

struct Proc {
  // Holds the exit code, or 128 plus the signal number if the child was killed: an abort, signal 6
  // on Linux, reads as 134.
  int status = -1;
  std::string out, err;
};

// Runs `exe` with `args` in `cwd` with exactly the environment `env`.
Proc run(const std::string &exe, const std::vector<std::string> &args, const std::string &cwd,
        const std::map<std::string, std::string> &env = {}) {
  // Output goes to files in a new folder for each run, so the child can write any amount while the
  // parent only waits; a pipe nobody drains could fill and block both.
  std::string tmp = qmtest::make_temp_dir("host_workdir_io");
  std::string out_path = tmp + "/out", err_path = tmp + "/err";
  pid_t pid = fork();
  if (pid == 0) {
    // The child leaves by _exit so that it does not run the test program's exit handlers or flush
    // its copied buffers. 97 means the working folder could not be entered, 98 below that the
    // program could not be started.
    if (chdir(cwd.c_str()) != 0) _exit(97);
    int o = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int e = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(o, 1);
    dup2(e, 2);
    clearenv();
    // Keeps programs installed on the machine out of reach unless the case passes its own PATH,
    // which the loop below puts over this one. The helper itself needs no search, since execv gets
    // its path.
    setenv("PATH", "/nonexistent", 1);
    for (const auto &kv : env) setenv(kv.first.c_str(), kv.second.c_str(), 1);
    std::vector<char *> argv;
    // args[0] is only the name the program sees and may differ from the file started, as in the
    // keybinds case. The named copy keeps the pointer in argv valid until execv.
    std::string arg0 = args.empty() ? exe : args[0];
    argv.push_back(const_cast<char *>(arg0.c_str()));
    for (size_t i = 1; i < args.size(); i++) argv.push_back(const_cast<char *>(args[i].c_str()));
    argv.push_back(nullptr);
    execv(exe.c_str(), argv.data());
    _exit(98);
  }
  Proc r;
  int st = 0;
  waitpid(pid, &st, 0);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  r.out = text_of(out_path);
  r.err = text_of(err_path);
  return r;
}

std::string helper_source() { return std::string(QM_BIN_DIR) + "/host_workdir_helper"; }

class Workdir : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(exists(helper_source())) << "helper not built (the build makes it): " << helper_source();
    root_ = qmtest::make_temp_dir("host_workdir");
  }
  // A copy of the helper program in `dir`.
  std::string install(const std::string &dir) {
    mkdirs(dir);
    std::string dst = dir + "/quillmoor";
    EXPECT_TRUE(qmtest::install_program("host_workdir_helper", dst));
    return dst;
  }
  std::string root_;
};

// The expected text is read from the source tree, so a change to the generated defaults needs the
// same change in this golden file.
std::string default_text() {
  return text_of(std::string(QM_SOURCE_DIR) + "/tests/host/golden/config_default.ini");
}

TEST_F(Workdir, WritableExeFolderIsAnchored) {
  std::string exe = install(root_ + "/app");
  mkdirs(root_ + "/elsewhere");
  // Starts in another folder to show that the executable's folder, when writable, wins over the
  // current one.
  Proc r = run(exe, {exe, "settle"}, root_ + "/elsewhere");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "[Launcher] Config/saves anchored to '" + root_ + "/app/'.\n");
  EXPECT_EQ(r.out, "[config.ini] Generated config.ini in the anchored directory\nCWD=" + root_ + "/app\n");
  EXPECT_EQ(text_of(root_ + "/app/config.ini"), default_text());
  // Testing whether the folder is writable must leave no file behind.
  EXPECT_FALSE(exists(root_ + "/app/.quillmoor_write_probe"));
  // A second run keeps the existing file.
  put_text(root_ + "/app/config.ini", "[Sound]\n");
  r = run(exe, {exe, "settle"}, root_ + "/elsewhere");
  // No "Generated" line this time: an existing config.ini is neither announced nor overwritten.
  EXPECT_EQ(r.out, "CWD=" + root_ + "/app\n");
  EXPECT_EQ(text_of(root_ + "/app/config.ini"), "[Sound]\n");
}

// Makes `dir` read-only through a read-only bind mount of itself.
class ReadOnlyMount {
 public:
  // Two calls are needed because Linux ignores the read-only flag when a bind mount is first made;
  // the remount applies it. A mount also stops root, whom permission bits would not. Without the
  // right to mount, ok() stays false and why() tells the reason.
  explicit ReadOnlyMount(const std::string &dir) : dir_(dir) {
    if (mount(dir.c_str(), dir.c_str(), nullptr, MS_BIND, nullptr) != 0) {
      why_ = std::string("bind mount failed: ") + strerror(errno);
      return;
    }
    // Set before the remount, so the destructor detaches the mount even when a later step fails.
    mounted_ = true;
    if (mount(nullptr, dir.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) != 0) {
      why_ = std::string("read-only remount failed: ") + strerror(errno);
      return;
    }
    // Tries a real write instead of relying on the mount results alone. If the file can be made,
    // it is removed and the folder counts as unusable for the test.
    std::string probe = dir + "/probe";
    int fd = open(probe.c_str(), O_WRONLY | O_CREAT, 0644);
    if (fd >= 0) {
      close(fd);
      unlink(probe.c_str());
      why_ = "the folder stayed writable";
      return;
    }
    ok_ = true;
  }
  ~ReadOnlyMount() {
    // Detaches the folder at once even if something still uses it, where a plain unmount would
    // fail as busy.
    if (mounted_) umount2(dir_.c_str(), MNT_DETACH);
  }
  bool ok() const { return ok_; }
  const std::string &why() const { return why_; }

 private:
  std::string dir_, why_;
  bool mounted_ = false, ok_ = false;
};

TEST_F(Workdir, ReadOnlyExeFolderSearchesUpward) {
  // The copy has to be made before the mount, which would refuse it.
  std::string exe = install(root_ + "/ro");
  ReadOnlyMount ro(root_ + "/ro");
  if (!ro.ok()) GTEST_SKIP() << "cannot make a read-only folder: " << ro.why();
  const std::string declined = "[Launcher] Executable directory '" + root_ +
                               "/ro/' is not writable; config and saves stay in the current "
                               "directory.\n";
  // config.ini two levels up: found and entered.
  mkdirs(root_ + "/a/b/c/d");
  put_text(root_ + "/a/config.ini", "[Sound]\n");
  // From a/b/c the search passes c and b and finds the file in a, two levels up, the farthest it
  // goes.
  Proc r = run(exe, {exe, "settle"}, root_ + "/a/b/c");
  EXPECT_EQ(r.err, declined);
  EXPECT_EQ(r.out, "Found config.ini in " + root_ + "/a\nCWD=" + root_ + "/a\n");
  // In the current folder itself: nothing printed, nothing moves.
  r = run(exe, {exe, "settle"}, root_ + "/a");
  EXPECT_EQ(r.out, "CWD=" + root_ + "/a\n");
  // Three levels up is too far: a new one is generated where we are.
  r = run(exe, {exe, "settle"}, root_ + "/a/b/c/d");
  EXPECT_EQ(r.out, "[config.ini] Generated config.ini in the anchored directory\nCWD=" + root_ +
                       "/a/b/c/d\n");
  EXPECT_EQ(text_of(root_ + "/a/b/c/d/config.ini"), default_text());
  // Parent only.
  put_text(root_ + "/a/b/c/config.ini", "");
  // The run before generated this file. Left in place, it would be found in the current folder and
  // the parent never tried.
  unlink((root_ + "/a/b/c/d/config.ini").c_str());
  r = run(exe, {exe, "settle"}, root_ + "/a/b/c/d");
  EXPECT_EQ(r.out, "Found config.ini in " + root_ + "/a/b/c\nCWD=" + root_ + "/a/b/c\n");
}

TEST_F(Workdir, NowhereWritableWarns) {
  std::string exe = install(root_ + "/ro");
  mkdirs(root_ + "/cwd");
  ReadOnlyMount ro1(root_ + "/ro");
  ReadOnlyMount ro2(root_ + "/cwd");
  if (!ro1.ok() || !ro2.ok()) GTEST_SKIP() << "cannot make a read-only folder: " << ro1.why() << ro2.why();
  Proc r = run(exe, {exe, "settle"}, root_ + "/cwd");
  // Searched for, not compared whole, because the system's error text follows the colon. The path
  // named is beside the executable, not in the working folder, and the text goes to a .tmp file
  // first.
  EXPECT_NE(r.err.find("Warning: could not write default config.ini to " + root_ + "/ro/config.ini (" + root_ +
                       "/ro/config.ini.tmp: "),
            std::string::npos)
      << r.err;
  // A failed write is only a warning: the program goes on and stays in the folder it was started
  // in.
  EXPECT_EQ(r.out, "CWD=" + root_ + "/cwd\n");
}

TEST_F(Workdir, RomCfgWithCrlfAndEmptyLine) {
  std::string exe = install(root_ + "/app");
  const std::string game = root_ + "/tides.sfc";
  put_text(game, std::string(0x8000, 'r'));
  put_text(root_ + "/app/rom.cfg", game + "\r\nignored\n");
  Proc r = run(exe, {exe, "choose", "-"}, root_);
  // Only the first line counts, and its "\r" is dropped with the line end; kept, it would be part
  // of the file name.
  EXPECT_EQ(r.out, "[Launcher] ROM: " + game + "\nRESULT=1 PATH=" + game + "\n");
  // The choice leaves rom.cfg alone: the program records a ROM only once it loaded.
  EXPECT_EQ(text_of(root_ + "/app/rom.cfg"), game + "\r\nignored\n");
  // An empty first line is no cached ROM; with no picker the choice ends.
  put_text(root_ + "/app/rom.cfg", "\n" + game + "\n");
  r = run(exe, {exe, "choose", "-"}, root_);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "RESULT=0 PATH=\n");
  EXPECT_NE(r.err.find("[Launcher] No ROM selected - exiting.\n"), std::string::npos) << r.err;
  // An empty path is refused, not written as an empty first line.
  r = run(exe, {exe, "romcfg-write", ""}, root_);
  EXPECT_EQ(r.out, "RESULT=0\n");
  // Garbage and a very long line never break the reader: the line is cut to
  // the buffer and, naming no readable file, refused (then no picker).
  put_text(root_ + "/app/rom.cfg", "/" + std::string(5000, 'x') + "\n\x01\xff");
  r = run(exe, {exe, "choose", "-"}, root_);
  EXPECT_EQ(r.status, 1);
  // The slash and 1022 x's make 1023 characters, which with the ending zero fill a 1024-byte
  // buffer.
  EXPECT_NE(r.err.find("[Launcher] ROM unreadable: '/" + std::string(1022, 'x') + "'\n"), std::string::npos);
  // The length is given because the text holds a zero byte; without it the string would end after
  // two bytes.
  put_text(root_ + "/app/rom.cfg", std::string("\x01\x02\0\xfe", 4));
  r = run(exe, {exe, "choose", "-"}, root_);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "RESULT=0 PATH=\n");
}

TEST_F(Workdir, NoRomNoCacheNoPicker) {
  std::string exe = install(root_ + "/app");
  // No ROM argument, no rom.cfg, and an environment with neither a picker in PATH nor a display,
  // so every source is used up and the digest is never compared.
  Proc r = run(exe, {exe, "choose", std::string(64, 'a')}, root_);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "RESULT=0 PATH=\n");
  EXPECT_EQ(r.err,
            "[Launcher] No file picker available (zenity or kdialog with a desktop session).\n"
            "[Launcher] No ROM selected - exiting.\n");
}

std::string sha_of_file(const std::string &path) {
  std::vector<uint8_t> d = qmtest::read_file(path);
  uint8_t s[32];
  digest_sha256(d.data(), d.size(), s);
  // 32 digest bytes make 64 hex digits, plus the ending zero.
  char hex[65];
  digest_hex(s, 32, hex);
  return hex;
}

TEST_F(Workdir, NamedRomDiffersWarnsAndRuns) {
  std::string exe = install(root_ + "/app");
  put_text(root_ + "/wrong.sfc", std::string(0x8000, '\0'));
  std::string expected(64, 'b');
  // The ROM is named relative to the working folder, yet the messages and the result carry the
  // absolute path.
  Proc r = run(exe, {exe, "choose", expected, "wrong.sfc"}, root_);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "[Launcher] ROM: " + root_ + "/wrong.sfc\nRESULT=1 PATH=" + root_ + "/wrong.sfc\n");
  EXPECT_EQ(r.err, "[Launcher] ROM not recognized: '" + root_ + "/wrong.sfc'\n[Launcher] This file does "
                   "not match any known dump (its SHA-256 is " + sha_of_file(root_ + "/wrong.sfc") +
                   "). It may be another revision or region, a hack, a translation or a bad dump. "
                   "Tides of Morrow needs the original ROM (SHA-256 " + expected + ").\n"
                   "[Launcher] Warning: continuing anyway with an unverified ROM\n");
  EXPECT_EQ(text_of(root_ + "/app/rom.cfg"), "");  // recorded only once it loaded
  // The same file cached in rom.cfg is refused (no argument), then no picker.
  put_text(root_ + "/app/rom.cfg", root_ + "/wrong.sfc\n");
  r = run(exe, {exe, "choose", expected}, root_);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("[Launcher] ROM not recognized: '" + root_ + "/wrong.sfc'\n"), std::string::npos);
  // Only a ROM named on the command line may go on after a mismatch. A cached one must not, so the
  // warning may not appear here.
  EXPECT_EQ(r.err.find("continuing anyway"), std::string::npos);
  // The right one is accepted silently.
  r = run(exe, {exe, "choose", sha_of_file(root_ + "/wrong.sfc"), root_ + "/wrong.sfc"}, root_);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
}

TEST_F(Workdir, PickerThroughZenityOrKdialog) {
  std::string exe = install(root_ + "/app");
  put_text(root_ + "/picked.sfc", "rom");
  for (const char *tool : {"zenity", "kdialog"}) {
    std::string bin = root_ + "/bin_" + tool;
    mkdirs(bin);
    // The fake tool records its argument list, one per line, and answers.
    put_text(bin + "/" + tool, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$ARGS_OUT\"\n"
                          "echo \"$ANSWER\"\n");
    chmod((bin + "/" + tool).c_str(), 0755);
    std::string args_out = root_ + "/args_" + tool;
    // The fake's folder comes first, so it is found before an installed tool of the same name.
    // DISPLAY stands for the desktop session a picker needs; the last two variables are read by
    // the fake script itself.
    std::map<std::string, std::string> env = {{"PATH", bin + ":/bin:/usr/bin"},
                                              {"DISPLAY", ":99"},
                                              {"ARGS_OUT", args_out},
                                              {"ANSWER", root_ + "/picked.sfc"}};
    // A path cached here would be used before the picker is asked.
    unlink((root_ + "/app/rom.cfg").c_str());
    Proc r = run(exe, {exe, "choose", "-"}, root_, env);
    EXPECT_EQ(r.out, "[Launcher] ROM: " + root_ + "/picked.sfc\nRESULT=1 PATH=" + root_ + "/picked.sfc\n")
        << tool << r.err;
    std::string args = text_of(args_out);
    // One argument per line shows that titles and filters with blanks arrive whole. zenity gets
    // one option for each filter; kdialog gets a start folder and all filters in one argument,
    // parted by '|'.
    if (std::string(tool) == "zenity")
      EXPECT_EQ(args, "--file-selection\n--title\nSelect SNES ROM\n"
                      "--file-filter=SNES ROMs (*.sfc;*.smc) | *.sfc *.smc\n"
                      "--file-filter=All Files (*.*) | *\n");
    else
      EXPECT_EQ(args, "--title\nSelect SNES ROM\n--getopenfilename\n.\n"
                      "SNES ROMs (*.sfc *.smc)|All Files (*)\n");
    // A path with shell characters reaches the program as one argument and
    // is never interpreted.
    env["ANSWER"] = root_ + "/$(touch pwned); `x`.sfc";
    unlink((root_ + "/app/rom.cfg").c_str());
    // The file must exist under this odd name, or the choice would be refused as unreadable.
    put_text(env["ANSWER"], "rom");
    r = run(exe, {exe, "choose", "-"}, root_, env);
    EXPECT_EQ(r.status, 0);
    // Had a shell run the name, touch would have made this file here, since root_ is the working
    // folder.
    EXPECT_FALSE(exists(root_ + "/pwned"));
    // Cancelled (empty answer, exit 1): no ROM.
    put_text(bin + "/" + tool, "#!/bin/sh\nexit 1\n");
    unlink((root_ + "/app/rom.cfg").c_str());
    r = run(exe, {exe, "choose", "-"}, root_, env);
    EXPECT_EQ(r.status, 1) << tool;
    // The line about no picker being available must be missing: a cancelled dialog is told apart
    // from having no tool.
    EXPECT_EQ(r.err, "[Launcher] No ROM selected - exiting.\n");
    unlink((bin + "/" + tool).c_str());
  }
}

TEST_F(Workdir, DiscoveryOrder) {
  std::string exe = install(root_ + "/w/app");
  // Seen from here "../" is w/x and "../../" is w, with the executable in w/app. Each step adds a
  // file that should outrank those already there, and the older ones stay, so every new answer
  // proves one more precedence.
  std::string cwd = root_ + "/w/x/y";
  mkdirs(cwd);
  auto discover = [&](const char *name) {
    Proc r = run(exe, {exe, "autodiscover", name}, cwd);
    return r.out;
  };
  EXPECT_EQ(discover("Game (E).sfc"), "NONE\n");
  put_text(root_ + "/w/rom.smc", "r");  // ../../rom.smc is not a fall-back
  EXPECT_EQ(discover("Game (E).sfc"), "NONE\n");
  put_text(root_ + "/w/x/rom.smc", "r");
  EXPECT_EQ(discover("Game (E).sfc"), "FOUND=" + root_ + "/w/x/rom.smc\n");
  put_text(cwd + "/rom.sfc", "r");
  EXPECT_EQ(discover("Game (E).sfc"), "FOUND=" + cwd + "/rom.sfc\n");
  mkdirs(root_ + "/w/roms para recompilar");
  put_text(root_ + "/w/roms para recompilar/Game (E).SMC", "r");
  // Asked for ".sfc", it also accepts the name with ".SMC", and that match beats rom.sfc in the
  // current folder: the generic names come only after the given one.
  EXPECT_EQ(discover("Game (E).sfc"), "FOUND=" + root_ + "/w/roms para recompilar/Game (E).SMC\n");
  put_text(root_ + "/w/Game (E).SMC", "r");  // "../../" comes before the folder prefixes
  EXPECT_EQ(discover("Game (E).sfc"), "FOUND=" + root_ + "/w/Game (E).SMC\n");
  put_text(root_ + "/w/app/Game (E).smc", "r");  // the executable's folder first for a name
  EXPECT_EQ(discover("Game (E).sfc"), "FOUND=" + root_ + "/w/app/Game (E).smc\n");
  put_text(cwd + "/Game (E).sfc", "r");  // an earlier name wins over an earlier place
  // The exact name is tried in all places before the next extension, so this beats the ".smc"
  // beside the executable.
  EXPECT_EQ(discover("Game (E).sfc"), "FOUND=" + cwd + "/Game (E).sfc\n");
  // A name without an extension is tried only as it is.
  put_text(cwd + "/Plain.sfc", "r");
  // Both fall-back files must go, or they would answer for "Plain" as well. w/rom.smc can stay, as
  // it is out of reach.
  unlink((cwd + "/rom.sfc").c_str());
  unlink((root_ + "/w/x/rom.smc").c_str());
  EXPECT_EQ(discover("Plain"), "NONE\n");
  put_text(root_ + "/w/x/Plain", "r");
  EXPECT_EQ(discover("Plain"), "FOUND=" + root_ + "/w/x/Plain\n");
}

TEST_F(Workdir, KeybindsBesideTheExecutable) {
  std::string exe = install(root_ + "/app");
  // Started as "./quillmoor", then the working folder changes: the file is
  // still found beside the executable.
  Proc r = run(exe, {"./quillmoor", "keybinds"}, root_ + "/app");
  EXPECT_EQ(r.out, "[Keybinds] Wrote " + root_ + "/app/keybinds.ini\nPATH=" + root_ + "/app/keybinds.ini\n");
  EXPECT_TRUE(exists(root_ + "/app/keybinds.ini"));
  EXPECT_FALSE(exists("/keybinds.ini"));
  // Reads back the file the first run wrote, so it reports "Loaded" where the first said "Wrote".
  r = run(exe, {"./quillmoor", "keybinds"}, root_ + "/app");
  EXPECT_EQ(r.out, "[Keybinds] Loaded " + root_ + "/app/keybinds.ini\nPATH=" + root_ + "/app/keybinds.ini\n");
}

// In-process: the executable-path functions and the settled ROM path.
class ExePaths : public testing::Test {
 protected:
  void SetUp() override {
    char b[4096];
    ASSERT_NE(getcwd(b, sizeof b), nullptr);
    old_ = b;
  }
  // The working folder belongs to the whole process. This runs even after a failed ASSERT in the
  // case, so later cases start where they expect.
  void TearDown() override { ASSERT_EQ(chdir(old_.c_str()), 0); }
  std::string old_;
};

TEST_F(ExePaths, ExecutableFunctions) {
  char buf[1024];
  exe_dir(buf, sizeof buf);
  std::string dir = buf;
  ASSERT_FALSE(dir.empty());
  EXPECT_EQ(dir.back(), '/');
  EXPECT_EQ(dir.front(), '/');
  ASSERT_EQ(exe_path(buf, sizeof buf), 1);
  // The folder already ends in '/', so names are joined to it without a separator.
  EXPECT_EQ(std::string(buf), dir + "host_host_workdir");
  // A buffer too small gives 0, so callers must check the result before using the text.
  EXPECT_EQ(exe_path(buf, 5), 0);
  ASSERT_EQ(exe_base_name(buf, sizeof buf), 1);
  EXPECT_STREQ(buf, "host_host_workdir");
  EXPECT_EQ(exe_base_name(buf, 4), 0);
  ASSERT_EQ(exe_relative_path("rom.cfg", buf, sizeof buf), 1);
  EXPECT_EQ(std::string(buf), dir + "rom.cfg");
  // Eight bytes would hold "rom.cfg" and its zero, so 0 shows that the bare name is not given in
  // place of the full path.
  EXPECT_EQ(exe_relative_path("rom.cfg", buf, 8), 0);
  char small[4];
  exe_dir(small, sizeof small);
  // This one has no result to check: when the folder does not fit, it gives the current folder,
  // still ending in '/'.
  EXPECT_STREQ(small, "./");
}

TEST_F(ExePaths, MakeAbsolute) {
  std::string root = qmtest::make_temp_dir("host_abs");
  ASSERT_EQ(chdir(root.c_str()), 0);
  char buf[1024];
  // The work is done on the text alone: "x" does not exist in the new folder, yet "./x/../b.sfc"
  // becomes root + "/b.sfc". Doubled slashes, "." and a trailing slash drop out, and ".." at the
  // top stays at "/".
  struct Case {
    const char *in;
    std::string want;
  } cases[] = {{"a.sfc", root + "/a.sfc"},       {"./x/../b.sfc", root + "/b.sfc"},
               {"/p//q/./r", "/p/q/r"},          {"/..", "/"},
               {"sub/", root + "/sub"}};
  for (const Case &c : cases) {
    ASSERT_EQ(path_make_absolute(c.in, buf, sizeof buf), 1) << c.in;
    EXPECT_EQ(std::string(buf), c.want) << c.in;
  }
  EXPECT_EQ(path_make_absolute("", buf, sizeof buf), 0);
  EXPECT_EQ(path_make_absolute(nullptr, buf, sizeof buf), 0);
  EXPECT_EQ(path_make_absolute("a.sfc", buf, 4), 0);
}

TEST_F(ExePaths, ResolveSettledRom) {
  std::string root = qmtest::make_temp_dir("host_resolve");
  mkdirs(root + "/x/y");
  mkdirs(root + "/x/roms para recompilar");
  // Each file below lies in one place only, so these checks show which places are reached from
  // x/y, not which wins: the folder itself, its parent, then the ROM folder beside it.
  ASSERT_EQ(chdir((root + "/x/y").c_str()), 0);
  char out[1024];
  put_text(root + "/x/y/here.sfc", "r");
  rom_resolve_path("here.sfc", out, sizeof out);
  EXPECT_EQ(std::string(out), root + "/x/y/here.sfc");
  put_text(root + "/x/up.sfc", "r");
  rom_resolve_path("up.sfc", out, sizeof out);
  EXPECT_EQ(std::string(out), root + "/x/up.sfc");
  put_text(root + "/x/roms para recompilar/far.sfc", "r");
  rom_resolve_path("far.sfc", out, sizeof out);
  EXPECT_EQ(std::string(out), root + "/x/roms para recompilar/far.sfc");
  rom_resolve_path("missing.sfc", out, sizeof out);
  // A name found nowhere comes back unchanged, so the caller still has to check that the file can
  // be opened.
  EXPECT_STREQ(out, "missing.sfc");
  rom_resolve_path("", out, sizeof out);
  EXPECT_STREQ(out, "");
}

}  // namespace
