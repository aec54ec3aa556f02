// The launcher pages' file pickers against a stand-in dialog program put
// first on PATH: the exact argument lists, hostile texts kept as plain
// arguments, answers, cancels, refusals, the pattern check with its warning,
// the hand-over to the launcher's own browser and the start-folder rule.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "files_support.h"
#include "launcher_pages/settings/launcher_picker.h"
#include "launcher_pages/settings/launcher_state.h"
#include "support/test_support.h"

namespace {

using lptest::exists;
using lptest::slurp;
using lptest::spit;

using lptest::EnvKeep;

// The stand-in records its arguments, each closed by "\036\n", each call by
// "\035\n"; a warning box just returns; a dialog prints $ANSWER and exits
// with $STATUS.
const char kStub[] =
    "#!/bin/sh\n"
    "for a in \"$@\"; do printf '%s\\036\\n' \"$a\"; done >> \"$ARGS_OUT\"\n"
    "printf '\\035\\n' >> \"$ARGS_OUT\"\n"
    "for a in \"$@\"; do case \"$a\" in --warning|--sorry=*) exit 0;; esac; done\n"
    "printf '%s' \"$ANSWER\"\n"
    "exit ${STATUS:-0}\n";

class Picker : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = qmtest::make_temp_dir("picker");
    bin_ = root_ + "/bin";
    work_ = root_ + "/work";
    ASSERT_EQ(mkdir(bin_.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(work_.c_str(), 0755), 0);
    args_ = root_ + "/args";
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    // Saved before the chdir below, because TearDown needs it to leave the temporary directory
    // again.
    old_cwd_ = cwd;
    ASSERT_EQ(chdir(work_.c_str()), 0);
    setenv("PATH", bin_.c_str(), 1);
    // DISPLAY is the one sign of a desktop left once the two unsetenv calls below have run. A test
    // can therefore take the desktop away by unsetting this single variable.
    setenv("DISPLAY", ":57", 1);
    unsetenv("WAYLAND_DISPLAY");
    unsetenv("SDL_VIDEODRIVER");
    setenv("ARGS_OUT", args_.c_str(), 1);
    answer("");
    status(0);
    // The failure flag and the browser are globals that outlive a test, so they are reset here and
    // again in TearDown. A browser left installed would swallow requests whose callback the next
    // test expects to hear.
    picker_native_failed = false;
    picker_set_browser(nullptr);
  }
  void TearDown() override {
    picker_set_browser(nullptr);
    picker_native_failed = false;
    ASSERT_EQ(chdir(old_cwd_.c_str()), 0);
  }

  void tool(const char *name) {
    std::string path = bin_ + "/" + name;
    spit(path, kStub);
    ASSERT_EQ(chmod(path.c_str(), 0755), 0);
  }
  void answer(const std::string &text) { setenv("ANSWER", text.c_str(), 1); }
  void status(int code) { setenv("STATUS", std::to_string(code).c_str(), 1); }
  // The calls recorded so far, each a list of arguments (the program's own
  // path left out), and forgets them.
  std::vector<std::vector<std::string>> calls() {
    // Starts with one open list. Arguments go into the last list, and each call mark closes it by
    // opening another. A single call with a and b reads as "a\036\nb\036\n\035\n" and gives {a, b}
    // and {}, and the empty one is dropped at the end.
    std::vector<std::vector<std::string>> out(1);
    if (exists(args_)) {
      std::string all = slurp(args_);
      size_t pos = 0;
      while (pos < all.size()) {
        if (all.compare(pos, 2, "\035\n") == 0) {
          out.emplace_back();
          pos += 2;
          continue;
        }
        // Only the two-byte terminator ends an argument, so spaces, quotes and plain newlines
        // inside it survive, and an empty argument is kept as an empty string.
        size_t end = all.find("\036\n", pos);
        if (end == std::string::npos) break;
        out.back().push_back(all.substr(pos, end - pos));
        pos = end + 2;
      }
      unlink(args_.c_str());
    }
    // Removes the list opened after the last call mark. With no record file it removes the initial
    // list, so the result is empty rather than one call without arguments.
    out.pop_back();
    return out;
  }

  EnvKeep keep_path_{"PATH"}, keep_display_{"DISPLAY"}, keep_wayland_{"WAYLAND_DISPLAY"},
      keep_driver_{"SDL_VIDEODRIVER"}, keep_args_{"ARGS_OUT"}, keep_answer_{"ANSWER"}, keep_status_{"STATUS"},
      keep_home_{"HOME"}, keep_app_{"DOVETAIL_APPIMAGE_PATH"};
  std::string root_, bin_, work_, args_, old_cwd_;
};

using Args = std::vector<std::string>;
// Tests pass this with counts from 0 to 3 to use just the first entries: a count of 1 stands for
// "*.mcd" alone, and 0 means no filter despite the non-null pointer.
const char *const kCard[] = {"*.mcd", "*.mcr", "*.mc"};

// One picker call and the argument list it must produce. Patterns, count and description matter to
// the open and save kinds, while folder is read only for the folder kind.
struct DialogCase {
  const char *tool;
  int kind;
  const char *title;
  const char *const *patterns;
  int count;
  const char *description;
  const char *folder;  // folder dialog preset
  Args expected;
};

TEST_F(Picker, ArgumentListsAreExact) {
  // Three of these cannot go into a filter and must be left out: the empty one, the one with a
  // space, which separates patterns, and the one with "|", which zenity uses between name and
  // patterns. Only "*.ok" remains. The same row's description "a|b" becomes "a/b" for that reason.
  const char *const odd[] = {"", "*.a b", "*.x|y", "*.ok"};
  // The rows also fix the fallbacks. A null title becomes a default for its kind, an empty
  // description gives way to the patterns themselves, and no usable patterns means no filter
  // argument. A start folder gets a closing slash for zenity, so "/music" becomes "/music/", but
  // reaches kdialog unchanged, or as "." when there is none.
  const DialogCase cases[] = {
      {"zenity", kPickerOpenFile, "Select memory card image", kCard, 3, "PS1 memory card (.mcd .mcr .mc)", nullptr,
       {"--file-selection", "--title=Select memory card image",
        "--file-filter=PS1 memory card (.mcd .mcr .mc) | *.mcd *.mcr *.mc"}},
      {"zenity", kPickerOpenFile, nullptr, nullptr, 0, "", nullptr, {"--file-selection", "--title=Select file"}},
      {"zenity", kPickerOpenFile, "T", kCard, 0, "ignored", nullptr, {"--file-selection", "--title=T"}},
      {"zenity", kPickerOpenFile, "T", kCard, 1, "", nullptr, {"--file-selection", "--title=T", "--file-filter=*.mcd | *.mcd"}},
      {"zenity", kPickerOpenFile, "T", odd, 4, "a|b", nullptr,
       {"--file-selection", "--title=T", "--file-filter=a/b | *.ok"}},
      {"zenity", kPickerSaveFile, "Create new memory card", kCard, 1, "PS1 memory card (.mcd)", nullptr,
       {"--file-selection", "--save", "--confirm-overwrite", "--title=Create new memory card",
        "--file-filter=PS1 memory card (.mcd) | *.mcd"}},
      {"zenity", kPickerSaveFile, nullptr, nullptr, 0, nullptr, nullptr,
       {"--file-selection", "--save", "--confirm-overwrite", "--title=Save file"}},
      {"zenity", kPickerFolder, "Select MSU-1 music folder", nullptr, 0, nullptr, "/music",
       {"--file-selection", "--directory", "--title=Select MSU-1 music folder", "--filename=/music/"}},
      {"zenity", kPickerFolder, nullptr, nullptr, 0, nullptr, nullptr,
       {"--file-selection", "--directory", "--title=Select folder"}},
      {"kdialog", kPickerOpenFile, "Select memory card image", kCard, 3, "PS1 memory card (.mcd .mcr .mc)", nullptr,
       {"--title=Select memory card image", "--getopenfilename", "--", ".",
        "PS1 memory card (.mcd .mcr .mc) (*.mcd *.mcr *.mc)"}},
      {"kdialog", kPickerOpenFile, nullptr, kCard, 2, "", nullptr,
       {"--title=Select file", "--getopenfilename", "--", ".", "*.mcd *.mcr"}},
      {"kdialog", kPickerOpenFile, "T", nullptr, 0, "", nullptr, {"--title=T", "--getopenfilename", "--", "."}},
      {"kdialog", kPickerSaveFile, nullptr, kCard, 1, "PS1 memory card (.mcd)", nullptr,
       {"--title=Save file", "--getsavefilename", "--", ".", "PS1 memory card (.mcd) (*.mcd)"}},
      {"kdialog", kPickerFolder, "Select HD pack folder (contains hires.txt)", nullptr, 0, nullptr, "/packs",
       {"--title=Select HD pack folder (contains hires.txt)", "--getexistingdirectory", "--", "/packs"}},
      {"kdialog", kPickerFolder, nullptr, nullptr, 0, nullptr, nullptr,
       {"--title=Select folder", "--getexistingdirectory", "--", "."}},
  };
  for (const DialogCase &c : cases) {
    SCOPED_TRACE(std::string(c.tool) + " kind " + std::to_string(c.kind) + " " + (c.title ? c.title : "(null)"));
    // Both names are removed before one is installed, so the picker can find only the program this
    // row is about. On the first row there is nothing to remove and the failure is ignored.
    unlink((bin_ + "/zenity").c_str());
    unlink((bin_ + "/kdialog").c_str());
    tool(c.tool);
    status(1);  // cancelled
    char out[kPickerResultSize] = "stale";
    int r = c.kind == kPickerOpenFile   ? picker_open_file(c.title, c.patterns, c.count, c.description, out, sizeof out)
            : c.kind == kPickerSaveFile ? picker_save_file(c.title, c.patterns, c.count, c.description, out, sizeof out)
                                        : picker_choose_folder(c.title, c.folder, out, sizeof out);
    EXPECT_EQ(r, 0);
    EXPECT_STREQ(out, "");
    auto got = calls();
    // Exactly one program start per row. Since calls() also clears the record, a row never sees
    // the arguments of the one before it.
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], c.expected);
  }
}

TEST_F(Picker, HostileTextsStayPlainArguments) {
  const char *hostile = "\"; touch x #";
  // The second pattern contains a space, so it is dropped from the filter and the expected lists
  // below show "*.mcd" alone.
  const char *const patterns[] = {"*.mcd", "$(touch y)"};
  for (const char *name : {"zenity", "kdialog"}) {
    SCOPED_TRACE(name);
    // Only zenity has to go: the first pass installs it, and the second must find kdialog by
    // itself.
    unlink((bin_ + "/zenity").c_str());
    tool(name);
    answer(work_ + "/card `touch z`.mcd\n");
    char out[kPickerResultSize];
    // A description that begins with "--" must not be read as an option. For zenity it sits inside
    // the --file-filter= argument, and for kdialog it comes after the "--" that ends the options.
    // The folder text below is handled in the same two ways.
    EXPECT_EQ(picker_open_file(hostile, patterns, 2, "--textbox=/etc/passwd; touch w", out, sizeof out), 1);
    EXPECT_EQ(std::string(out), work_ + "/card `touch z`.mcd");
    EXPECT_EQ(picker_choose_folder(hostile, "--help; touch v", out, sizeof out), 1);
    auto got = calls();
    ASSERT_EQ(got.size(), 2u);
    if (std::string(name) == "zenity") {
      EXPECT_EQ(got[0], (Args{"--file-selection", "--title=\"; touch x #",
                              "--file-filter=--textbox=/etc/passwd; touch w | *.mcd"}));
      EXPECT_EQ(got[1], (Args{"--file-selection", "--directory", "--title=\"; touch x #",
                              "--filename=--help; touch v/"}));
    } else {
      EXPECT_EQ(got[0], (Args{"--title=\"; touch x #", "--getopenfilename", "--", ".",
                              "--textbox=/etc/passwd; touch w (*.mcd)"}));
      EXPECT_EQ(got[1], (Args{"--title=\"; touch x #", "--getexistingdirectory", "--", "--help; touch v"}));
    }
    for (const char *f : {"x", "y", "z", "w", "v"}) {
      EXPECT_FALSE(exists(work_ + "/" + f)) << f;
      EXPECT_FALSE(exists(root_ + "/" + f)) << f;
    }
  }
}

TEST_F(Picker, AnswersCancelsFailuresAndLongPaths) {
  tool("zenity");
  char out[kPickerResultSize];
  // The exit status is weighed before the text: 1 is a cancel and 255 a failure even when a path
  // was printed. With status 0, an empty answer still counts as a cancel, and a line end of either
  // style is stripped from the path.
  struct Case {
    std::string answer;
    int status;
    int result;
    std::string path;
  } cases[] = {
      {"/roms/a.mcd\n", 0, 1, "/roms/a.mcd"},
      {"/roms/a.mcd", 0, 1, "/roms/a.mcd"},
      {"/roms/a b.mcd\r\n", 0, 1, "/roms/a b.mcd"},
      {"", 0, 0, ""},
      {"/roms/a.mcd\n", 1, 0, ""},
      {"/roms/a.mcd\n", 255, -1, ""},  // the program could not show its dialog
      {"/" + std::string(kPickerResultSize - 2, 'p'), 0, 1, "/" + std::string(kPickerResultSize - 2, 'p')},
      {"/" + std::string(kPickerResultSize - 1, 'p'), 0, 0, ""},  // refused, never cut
      {"/" + std::string(9000, 'p') + "\n", 0, 0, ""},
  };
  for (const Case &c : cases) {
    // Cut to 40 characters so that the rows with thousands of letters do not flood a failure
    // message.
    SCOPED_TRACE(c.answer.substr(0, 40) + " status " + std::to_string(c.status));
    answer(c.answer);
    status(c.status);
    strcpy(out, "stale");
    // The size limit counts the closing NUL. A slash and kPickerResultSize - 2 letters make
    // kPickerResultSize - 1 characters, which just fits. One more letter leaves no room for the
    // NUL, so the call returns 0 with an empty buffer.
    EXPECT_EQ(picker_save_file(nullptr, nullptr, 0, nullptr, out, sizeof out), c.result);
    EXPECT_EQ(std::string(out), c.path);
  }
  // A null buffer or a size of zero leaves nowhere to put a path, so it is reported as -1, the
  // failure value, and not as a cancel.
  EXPECT_EQ(picker_open_file(nullptr, nullptr, 0, nullptr, nullptr, 10), -1);
  EXPECT_EQ(picker_open_file(nullptr, nullptr, 0, nullptr, out, 0), -1);
  EXPECT_EQ(picker_save_file(nullptr, nullptr, 0, nullptr, nullptr, 10), -1);
  EXPECT_EQ(picker_choose_folder(nullptr, nullptr, out, 0), -1);
  calls();
}

TEST_F(Picker, NoDialogProgramOrNoDesktopGivesMinusOne) {
  char out[kPickerResultSize] = "stale";
  // bin/ is still empty here, so no program can be found. The buffer is emptied on this path too,
  // so a caller that ignores the result does not go on with an old path.
  EXPECT_EQ(picker_open_file("T", kCard, 3, "d", out, sizeof out), -1);
  EXPECT_STREQ(out, "");
  EXPECT_EQ(picker_save_file("T", kCard, 3, "d", out, sizeof out), -1);
  EXPECT_EQ(picker_choose_folder("T", "/", out, sizeof out), -1);
  tool("zenity");
  unsetenv("DISPLAY");
  EXPECT_EQ(picker_open_file("T", kCard, 3, "d", out, sizeof out), -1);
  setenv("DISPLAY", ":57", 1);
  // DISPLAY is back and zenity is installed, so the dummy video driver is the only thing left that
  // can make the next call fail.
  setenv("SDL_VIDEODRIVER", "dummy", 1);
  EXPECT_EQ(picker_open_file("T", kCard, 3, "d", out, sizeof out), -1);
  EXPECT_TRUE(calls().empty());
  // Still 1 although the calls above just returned -1 under the same dummy driver, so this value
  // does not tell whether a dialog can be shown right now.
  EXPECT_EQ(picker_native_available(), 1);
}

TEST_F(Picker, FilterCheckTable) {
  tool("zenity");
  const char *const disc[] = {"*.cue", "*.bin"};
  const char *const any[] = {"*"};
  const char *const any2[] = {"", "*.*"};
  const char *const gz[] = {"*.gz"};
  const char *const targz[] = {"*.tar.gz"};
  // None of these is a usable pattern, and none matches game.cue. A list made up only of such
  // entries rejects the file, unlike a count of zero or a null list, which accepts anything.
  const char *const odd[] = {"", "cue", "*.", "*cue", nullptr};
  // Only the last extension of the file name counts, and letter case does not. That is why "*.gz"
  // accepts archive.tar.gz while "*.tar.gz" rejects it, and why the dot in the folder games.cue
  // does not help a file called Game. Both "*" and "*.*" accept names without an extension.
  struct Case {
    const char *const *patterns;
    int count;
    const char *path;
    int result;
  } cases[] = {
      {disc, 2, "/games/Game.CUE", 0},
      {disc, 2, "/games/Game.bin", 0},
      {disc, 2, "/games/Game.iso", 1},
      {disc, 2, "/games/Game", 1},
      {disc, 2, "/games.cue/Game", 1},
      {disc, 2, "C:\\games.x\\Game.Cue", 0},
      {disc, 2, "/games/Game.cue.bak", 1},
      {disc, 2, "/games/.cue", 0},
      {any, 1, "/games/README", 0},
      {any2, 2, "/games/README", 0},
      {gz, 1, "/a/archive.tar.gz", 0},
      {targz, 1, "/a/archive.tar.gz", 1},
      {odd, 5, "/a/game.cue", 1},
      {disc, 0, "/games/Game.iso", 0},
      {nullptr, 2, "/games/Game.iso", 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.path);
    // The check empties the path in place when it rejects it, so each row works on a writable copy
    // and keeps the original for comparison.
    char path[256];
    strcpy(path, c.path);
    EXPECT_EQ(picker_filter_check("Select disc", c.patterns, c.count, path), c.result);
    auto got = calls();
    // A rejection costs exactly one warning box, and an accepted path starts no program and stays
    // untouched.
    if (c.result) {
      EXPECT_STREQ(path, "");
      ASSERT_EQ(got.size(), 1u);
      EXPECT_EQ(got[0], (Args{"--warning", "--title=Select disc", std::string("--text=") + kPickerRejectText,
                              "--no-markup"}));
    } else {
      EXPECT_STREQ(path, c.path);
      EXPECT_TRUE(got.empty());
    }
  }
  char path[32] = "x.iso";
  EXPECT_EQ(picker_filter_check(nullptr, disc, 2, path), 1);
  auto got = calls();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0][1], "--title=Select file");
}

TEST_F(Picker, RejectedChoiceIsACancelForTheCallback) {
  tool("kdialog");
  answer("/games/Game.iso\n");
  std::vector<std::string> seen;
  int calls_seen = 0;
  // Captures locals by reference, which works because each request has run its dialog and its
  // callback by the time it returns.
  auto done = [&](const char *path) {
    ++calls_seen;
    seen.push_back(path ? path : "(null)");
  };
  picker_open_file_request(nullptr, "Select disc", {"*.cue", "*.bin"}, "Discs", done);
  answer("/games/Game.CUE\n");
  picker_open_file_request(nullptr, "Select disc", {"*.cue", "*.bin"}, "Discs", done);
  EXPECT_EQ(calls_seen, 2);
  EXPECT_EQ(seen, (std::vector<std::string>{"(null)", "/games/Game.CUE"}));
  auto got = calls();
  // The rejected request makes two calls, the dialog and its warning box, and the accepted one
  // makes a single call, so the warning is the middle entry.
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[1], (Args{"--title=Select disc", std::string("--sorry=") + kPickerRejectText}));
  // A wrong choice is the user's doing, so it must not be marked as a failure of the desktop
  // dialog.
  EXPECT_FALSE(picker_native_failed);
}

PickerRequest g_handed;
LauncherState *g_handed_state = nullptr;
int g_handed_count = 0;
// A plain function has no captures, so it leaves what it received in the globals above. It does
// not call on_done. Patterns and callback are moved out, so the callback can still be used after
// the request object is gone.
void fake_browser(LauncherState *state, PickerRequest *request) {
  ++g_handed_count;
  g_handed_state = state;
  g_handed.kind = request->kind;
  g_handed.title = request->title;
  g_handed.patterns = std::move(request->patterns);
  g_handed.filter_description = request->filter_description;
  g_handed.default_path = request->default_path;
  g_handed.on_done = std::move(request->on_done);
}

TEST_F(Picker, RunServesEachKindAndHandsFailuresToTheOwnBrowser) {
  tool("zenity");
  static LauncherState state{};
  std::vector<std::string> seen;
  auto done = [&](const char *path) { seen.push_back(path ? path : "(null)"); };

  answer("/new/card.mcd\n");
  picker_save_file_request(&state, "Create new memory card", {"*.mcd"}, "PS1 memory card (.mcd)", done);
  answer("/music\n");
  picker_choose_folder_request(&state, "Select MSU-1 music folder", done);
  // Built by hand because this case needs a start folder, which picker_choose_folder_request is
  // not given here. The title is left alone and comes out as the default "Select folder".
  PickerRequest folder = picker_request_create(kPickerFolder);
  folder.default_path = "/start";
  folder.on_done = done;
  status(1);
  picker_run(&state, &folder);
  EXPECT_EQ(seen, (std::vector<std::string>{"/new/card.mcd", "/music", "(null)"}));
  auto got = calls();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[2], (Args{"--file-selection", "--directory", "--title=Select folder", "--filename=/start/"}));
  EXPECT_FALSE(picker_native_failed);

  // The dialog cannot run: without a browser the callback hears a cancel.
  seen.clear();
  // Back to success, so that the missing program is the only cause of the failure that follows.
  status(0);
  unlink((bin_ + "/zenity").c_str());
  picker_open_file_request(&state, "Select BIOS file", {"*.bin"}, "BIOS", done);
  EXPECT_TRUE(picker_native_failed);
  EXPECT_EQ(seen, (std::vector<std::string>{"(null)"}));

  // With the own browser installed it takes the request over.
  seen.clear();
  // Cleared by hand, as the failure above set it and the check below has to see it set anew.
  picker_native_failed = false;
  g_handed_count = 0;
  picker_set_browser(fake_browser);
  EXPECT_EQ(picker_browser(), &fake_browser);
  picker_open_file_request(&state, "Select BIOS file", {"*.bin", "*.rom"}, "BIOS", done);
  EXPECT_TRUE(picker_native_failed);
  // The callback now belongs to the browser. Had the picker also reported a cancel, the caller
  // would hear two answers to one request.
  EXPECT_TRUE(seen.empty());
  ASSERT_EQ(g_handed_count, 1);
  EXPECT_EQ(g_handed_state, &state);
  EXPECT_EQ(g_handed.kind, kPickerOpenFile);
  EXPECT_EQ(g_handed.title, "Select BIOS file");
  EXPECT_EQ(g_handed.patterns, (std::vector<std::string>{"*.bin", "*.rom"}));
  EXPECT_EQ(g_handed.filter_description, "BIOS");
  ASSERT_TRUE(bool(g_handed.on_done));
  g_handed.on_done("/bios/scph.bin");
  EXPECT_EQ(seen, (std::vector<std::string>{"/bios/scph.bin"}));
  // The next request tries the desktop dialog again.
  tool("zenity");
  // The failure flag is still set from the request before, yet the dialog is used and the
  // browser's count stays at 1.
  answer("/bios/other.bin\n");
  picker_open_file_request(&state, "Select BIOS file", {"*.bin"}, "BIOS", done);
  EXPECT_EQ(g_handed_count, 1);
  EXPECT_EQ(seen.back(), "/bios/other.bin");
  // The stored callback refers to the local seen, which ends with this test, so it must not stay
  // behind in a global.
  g_handed = PickerRequest{};
}

// Empty and null entries are skipped without ending the list, so "*.chd" after them is still found
// and the order is kept.
TEST_F(Picker, PatternsFromAHostList) {
  const char *const list[] = {"*.cue", "", nullptr, "*.chd"};
  EXPECT_EQ(picker_patterns(list, 4), (std::vector<std::string>{"*.cue", "*.chd"}));
  EXPECT_TRUE(picker_patterns(nullptr, 3).empty());
  EXPECT_TRUE(picker_patterns(list, 0).empty());
}

TEST_F(Picker, StartFolderRule) {
  std::string file = root_ + "/given.bin", dir = root_ + "/given_dir", link = root_ + "/link.bin";
  std::string rom = root_ + "/game.sfc", app_dir = root_ + "/app";
  // The image files themselves are never created. What differs is the folder: app/ exists and is
  // used, while nowhere/ does not, so that row falls through to HOME.
  const std::string app_image = app_dir + "/Game.AppImage", lost_image = root_ + "/nowhere/Game.AppImage";
  spit(file, "x");
  spit(rom, "x");
  ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
  ASSERT_EQ(mkdir(app_dir.c_str(), 0755), 0);
  ASSERT_EQ(symlink(file.c_str(), link.c_str()), 0);
  static LauncherState with_rom{}, no_rom{}, missing_rom{};
  snprintf(with_rom.rom_path, sizeof with_rom.rom_path, "%s", rom.c_str());
  snprintf(missing_rom.rom_path, sizeof missing_rom.rom_path, "%s/gone.sfc", root_.c_str());
  // The rows walk down the order of choice: a given file or folder, the ROM path, the folder of
  // the app image, HOME, and last the current directory. A given symbolic link is passed over even
  // though its target exists, and a ROM that is gone is skipped. An empty variable counts the same
  // as an unset one.
  struct Case {
    const char *given;
    const LauncherState *state;
    const char *app;  // DOVETAIL_APPIMAGE_PATH, null unset
    const char *home;
    std::string expected;
  } cases[] = {
      {file.c_str(), &with_rom, nullptr, "/h", file},
      {dir.c_str(), &with_rom, nullptr, "/h", dir},
      {link.c_str(), &with_rom, nullptr, "/h", rom},
      {"/no/such", &with_rom, nullptr, "/h", rom},
      {nullptr, &with_rom, nullptr, "/h", rom},
      {"", &missing_rom, app_image.c_str(), "/h", app_dir},
      {nullptr, nullptr, app_image.c_str(), "/h", app_dir},
      {nullptr, &no_rom, lost_image.c_str(), "/h", "/h"},
      {nullptr, &no_rom, "", "/h", "/h"},
      {nullptr, &no_rom, nullptr, "", work_},
      {nullptr, &no_rom, nullptr, nullptr, work_},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.given ? c.given : "(null)") + " app " + (c.app ? c.app : "(unset)"));
    // Each row sets or clears both variables, since a value left by the row before would change
    // which fallback is reached.
    if (c.app)
      setenv("DOVETAIL_APPIMAGE_PATH", c.app, 1);
    else
      unsetenv("DOVETAIL_APPIMAGE_PATH");
    if (c.home)
      setenv("HOME", c.home, 1);
    else
      unsetenv("HOME");
    EXPECT_EQ(picker_start_folder(c.state, c.given), c.expected);
  }
}

}  // namespace
