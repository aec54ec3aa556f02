// The desktop main through the real program (run from a temporary copy of
// the executable, since it writes its files beside itself), and its helpers.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/cart_image.h"
#include "host/cli.h"
#include "host/desktop_main.h"
#include "host/host_switches.h"
#include "host/video.h"
#include "support/json_value.h"
#include "support/program_run.h"
#include "support/test_support.h"
#include "title/title.h"

namespace {

using qmtest::RunResult;
using qmtest::run_program;
using qmtest::write_script;

// The breadcrumbs appear in this order.
void expect_in_order(const std::string &out, const std::vector<std::string> &lines) {
  // The search position only moves forward: each line is looked for after the end of the one
  // matched before it. Other output may stand between two lines, and a text listed twice would
  // need two occurrences.
  size_t at = 0;
  for (const std::string &l : lines) {
    size_t p = out.find(l, at);
    // A miss returns from this helper alone, not from the calling test, whose later checks still
    // run. The whole output is printed because the line may be there, only earlier than expected.
    ASSERT_NE(p, std::string::npos) << "missing or out of order: " << l << "\n" << out;
    at = p + l.size();
  }
}

TEST(MainProgram, HeadlessRunOfSixtyFramesExitsZeroWithTheBreadcrumbsInOrder) {
  std::string dir = qmtest::make_temp_dir("main_run");
  RunResult r = run_program(dir, {"--no-launcher", qmtest::fixture_rom("hello_lorom")}, {"QUILLMOOR_RUN_FRAMES=60"});
  EXPECT_EQ(r.status, 0) << r.out;
  // Most entries are only the beginnings of lines, cut off before the part that changes from run
  // to run, such as a path. Without Turbo every simulated frame is also presented, so both totals
  // are 60.
  expect_in_order(r.out, {"host_report: Tides of Morrow", "config dir anchored: ", "config parsed: output=",
                          "rom resolved: ", "SDL init ok: video=dummy audio=dummy", "rom loaded: 32768 bytes",
                          "SnesInit: ok", "window created: ", "renderer initialized: ", "audio device opened: ",
                          "entering main loop", "first frame simulated", "exit: RUN_FRAMES reached after 60 frames",
                          "video totals: simulations=60 presentations=60", "frame service: implementation=HLE"});
  // The files of a run land beside the executable.
  EXPECT_FALSE(qmtest::read_file(dir + "/config.ini").empty());
  EXPECT_FALSE(qmtest::read_file(dir + "/last_run_report.json").empty());
  // The report holds the machine's sections in their place, with the run's
  // figures.
  qmtest::JsonValue report;
  // The checks below follow pointers into the parsed report, so a report that does not parse has
  // to end the test here.
  ASSERT_TRUE(qmtest::parse_json(qmtest::text_of(dir + "/last_run_report.json"), &report));
  const std::vector<std::string> keys = report.keys();
  const std::vector<std::string> sections = {"recomp_stack",        "stack_balance", "stack_balance_disabled",
                                             "unresolved_abandons", "dispatch_log",  "ppu_frames",
                                             "wram_probes",         "dma_events",    "execution_share",
                                             "trace_recent"};
  // The ten sections must stand directly behind one another, starting wherever the first is found;
  // keys before and after them are free. If the first is absent, find gives the end and the
  // distance is 0, so the size check stops the test before a range past the end is built.
  auto at = std::find(keys.begin(), keys.end(), sections[0]);
  ASSERT_GE(keys.end() - at, long(sections.size()));
  ASSERT_EQ(std::vector<std::string>(at, at + long(sections.size())), sections);
  const qmtest::JsonValue *share = report.get("execution_share");
  // The keys are compared as an ordered list, so a field added, dropped or moved in this section
  // needs a change here too.
  ASSERT_EQ(share->keys(), (std::vector<std::string>{"frame", "interp_insns", "interp_cycles", "cpu_cycles",
                                                     "master_cycles", "interp_cycle_pct", "aot_cycle_pct"}));
  // Both places must give the same frame, compared as the number is written in the file, not by
  // its value.
  EXPECT_EQ(share->get("frame")->text, report.get("status")->get("frame")->text);
  // The counts are only required to be non-zero, which leaves their exact figures open; the two
  // percentages below are fixed to four decimals.
  EXPECT_NE(share->get("interp_insns")->text, "0");
  EXPECT_NE(share->get("cpu_cycles")->text, "0");
  EXPECT_NE(share->get("master_cycles")->text, "0");
  // Every instruction of this ROM runs on the interpreter.
  EXPECT_EQ(share->get("interp_cycle_pct")->text, "100.0000");
  EXPECT_EQ(share->get("aot_cycle_pct")->text, "0.0000");
}

TEST(MainProgram, NoSoundDeviceRunsWithoutSound) {
  std::string dir = qmtest::make_temp_dir("main_nosound");
  // SDL has no audio driver of this name, so opening the sound fails while the video goes on. The
  // run must still reach its ten frames and end with 0.
  RunResult r = run_program(dir, {"--no-launcher", qmtest::fixture_rom("hello_lorom")},
                            {"QUILLMOOR_RUN_FRAMES=10", "SDL_AUDIODRIVER=no_such_driver"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("running without sound"), std::string::npos) << r.out;
  // No pad attached: a plain note, without advice for another system.
  EXPECT_NE(r.out.find("[Gamepad] No joysticks detected.\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("On Windows"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("exit: RUN_FRAMES reached after 10 frames"), std::string::npos) << r.out;
}

// --help is the program's normal output: usage on standard output, status 0;
// usage after a command-line error stays on standard error.
TEST(MainProgram, HelpGoesToStandardOutput) {
  std::string dir = qmtest::make_temp_dir("main_help");
  run_program(dir, {"--help"});  // puts the program copy in place
  // The RunResult of run_program holds both streams in one text, which cannot show where a message
  // went. This runs the copy through the shell with one file for each stream and hands the two
  // texts back separately.
  auto run_split = [&](const std::string &args, std::string *out, std::string *err) {
    std::string cmd = "cd '" + dir + "' && SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy ./quillmoor " + args +
                      " >stdout.txt 2>stderr.txt";
    int rc = std::system(cmd.c_str());
    std::vector<uint8_t> o = qmtest::read_file(dir + "/stdout.txt"), e = qmtest::read_file(dir + "/stderr.txt");
    out->assign(o.begin(), o.end());
    err->assign(e.begin(), e.end());
    // The result of system is a wait status and has to be decoded first. A shell that did not exit
    // normally gives -1, which matches none of the expected codes.
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  };
  std::string out, err;
  EXPECT_EQ(run_split("--help", &out, &err), 0);
  EXPECT_NE(out.find("usage: "), std::string::npos) << out;
  EXPECT_NE(out.find("  --help, -h            this message.\n"), std::string::npos) << out;
  EXPECT_EQ(err.find("usage: "), std::string::npos) << err;
  EXPECT_EQ(run_split("--bogus", &out, &err), 2);
  EXPECT_NE(err.find("unknown option: --bogus\n\nusage: "), std::string::npos) << err;
  // The usage must be absent from the other stream as well; finding it on standard error alone
  // would not rule out that it was printed twice.
  EXPECT_EQ(out.find("usage: "), std::string::npos) << out;
}

TEST(MainProgram, ExitCodesOfTheCommandLineAndTheRomChoice) {
  std::string dir = qmtest::make_temp_dir("main_codes");
  RunResult help = run_program(dir, {"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("usage: "), std::string::npos);
  RunResult bad = run_program(dir, {"--bogus"});
  EXPECT_EQ(bad.status, 2);
  EXPECT_NE(bad.out.find("unknown option: --bogus\n"), std::string::npos) << bad.out;
  // Each of the two options is accepted alone; together they contradict each other and count as a
  // command-line error, hence 2 again.
  RunResult both = run_program(dir, {"--launcher", "--no-launcher"});
  EXPECT_EQ(both.status, 2);
  // No ROM anywhere and no picker (no display): the usage and the reminder.
  RunResult none = run_program(dir, {"--no-launcher"});
  // The command line itself is valid here, so the status is 1, the code for a start-up that cannot
  // go on, and not the 2 of a usage error.
  EXPECT_EQ(none.status, 1) << none.out;
  EXPECT_NE(none.out.find("\nYou must legally own a copy of Tides of Morrow.\n"), std::string::npos) << none.out;
}

TEST(MainProgram, ScriptsEndTheRunWithTheirStatus) {
  std::string dir = qmtest::make_temp_dir("main_script");
  std::string rom = qmtest::fixture_rom("hello_lorom");
  // RUN_FRAMES is not set in these runs, so the script has to end them itself. Ten waited frames
  // put the quit at f=10, and the exit line gives the same count.
  RunResult quit = run_program(dir, {"--script", write_script(dir, "wait 10\nquit\n"), rom});
  EXPECT_EQ(quit.status, 0) << quit.out;
  EXPECT_NE(quit.out.find("script f=10 quit\n"), std::string::npos) << quit.out;
  EXPECT_NE(quit.out.find("exit: script quit after 10 frames"), std::string::npos) << quit.out;

  // The numbers are the address, printed as 00100, the value waited for and the limit in frames.
  // The value does not turn up within 3 frames, so the run ends with 3 and the quit on the next
  // line is not reached.
  RunResult timeout = run_program(dir, {"--script", write_script(dir, "until 100 == 5 3\nquit\n"), rom});
  EXPECT_EQ(timeout.status, 3) << timeout.out;
  EXPECT_NE(timeout.out.find("until 00100 timed out after 3 frames"), std::string::npos) << timeout.out;
  EXPECT_NE(timeout.out.find("exit: script until timed out"), std::string::npos);

  // This line ends the run with 3 and an exit message of its own, unlike the bad frame count
  // below, which ends with 1 before the main loop is entered.
  RunResult malformed = run_program(dir, {"--script", write_script(dir, "turbo sometimes\n"), rom});
  EXPECT_EQ(malformed.status, 3) << malformed.out;
  EXPECT_NE(malformed.out.find("script: line 1: expected 'turbo on' or 'turbo off': turbo sometimes\n"),
            std::string::npos)
      << malformed.out;
  EXPECT_NE(malformed.out.find("exit: script line 1 malformed"), std::string::npos) << malformed.out;

  // A bad line stops the start-up like a missing script.
  RunResult bad = run_program(dir, {"--script", write_script(dir, "wait 5\npress a -1\nquit\n"), rom});
  EXPECT_EQ(bad.status, 1) << bad.out;
  EXPECT_NE(bad.out.find("script: line 2: bad frame count '-1'"), std::string::npos) << bad.out;
  // Status 1 alone could come from a later failure; the absent main loop line shows that the
  // script is checked before any frame runs.
  EXPECT_EQ(bad.out.find("entering main loop"), std::string::npos) << bad.out;

  // So does a folder given as the script.
  RunResult folder = run_program(dir, {"--script", dir, rom});
  EXPECT_EQ(folder.status, 1) << folder.out;
  EXPECT_NE(folder.out.find("script: cannot open '" + dir + "': a folder, not a regular file\n"), std::string::npos)
      << folder.out;

  // A script that cannot be opened stops the start-up.
  RunResult missing = run_program(dir, {"--script", dir + "/nope.txt", rom});
  EXPECT_EQ(missing.status, 1) << missing.out;
  EXPECT_NE(missing.out.find("script: cannot open '" + dir + "/nope.txt'\n"), std::string::npos) << missing.out;
  EXPECT_EQ(missing.out.find("entering main loop"), std::string::npos);
}

TEST(MainProgram, NoBatteryRamMeansNoSaveFile) {
  // hello_lorom has no SRAM: nothing is written, and the run still ends well.
  std::string dir = qmtest::make_temp_dir("main_sram");
  RunResult r = run_program(dir, {"--no-launcher", qmtest::fixture_rom("hello_lorom")}, {"QUILLMOOR_RUN_FRAMES=2"});
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(qmtest::read_file(dir + "/saves/save.srm").empty());
}

// ---- in-process helpers -------------------------------------------------------

TEST(DesktopMain, BadDescriptorIsRefusedWithTwo) {
  // Each copy of the real descriptor lacks just one required pointer, so a refusal can come from
  // nothing but that field. The third case is no descriptor at all.
  TitleDescriptor no_info = g_title_descriptor;
  no_info.game_info = nullptr;
  TitleDescriptor no_name = g_title_descriptor;
  no_name.display_name = nullptr;
  char arg0[] = "quillmoor";
  char *argv[] = {arg0, nullptr};
  const TitleDescriptor *cases[] = {&no_info, &no_name, nullptr};
  for (const TitleDescriptor *d : cases) {
    ::testing::internal::CaptureStderr();
    int rc = quillmoor_desktop_main(d, 1, argv);
    // The capture is closed before the checks, since Google Test allows only one stderr capture at
    // a time and the next round opens another. Comparing the full text also shows that nothing
    // else was printed before the refusal.
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(rc, 2);
    EXPECT_EQ(err, "quillmoor_desktop_main: descriptor needs display_name and game_info\n");
  }
}

// The zeroed descriptor has neither title, so both are built from the display name, each with its
// own ending. The three escaped bytes are a dash in UTF-8; the space after them also ends the last
// hex escape, which would otherwise take in further hex digits.
TEST(DesktopMain, TitlesFallBackToTheDisplayName) {
  TitleDescriptor d{};
  d.display_name = "Game";
  char w[128], l[160];
  host_build_titles(&d, w, sizeof w, l, sizeof l);
  EXPECT_STREQ(w, "Game (Recompiled)");
  EXPECT_STREQ(l, "Game \xE2\x80\x94 Launcher");
  // Titles that are given are used as they stand, with no ending added. The same buffers are
  // filled again, so the earlier texts must be fully replaced.
  d.window_title = "Win";
  d.launcher_title = "Lau";
  host_build_titles(&d, w, sizeof w, l, sizeof l);
  EXPECT_STREQ(w, "Win");
  EXPECT_STREQ(l, "Lau");
}

TEST(DesktopMain, SettledValues) {
  // Zero stands for the default scale of 2, and values that are too large come down to 10. The
  // window sizes further below follow from this: a base of 320x240 gives 640x480 for 0 and
  // 3200x2400 for 25.
  EXPECT_EQ(host_effective_scale(0), 2);
  EXPECT_EQ(host_effective_scale(25), 10);
  EXPECT_EQ(host_effective_scale(3), 3);
  struct {
    uint16_t freq;
    uint8_t ch;
    uint16_t samples;
    uint16_t want_freq;
    uint8_t want_ch;
    uint16_t want_samples;
  } cases[] = {{8000, 2, 1000, 44100, 2, 2048}, {48000, 1, 1024, 48000, 1, 1024}, {11025, 3, 0, 11025, 2, 2048},
               {48001, 0, 4096, 44100, 2, 4096}};
  // The three values are settled independently. A rate outside 11025 to 48000 becomes 44100, so
  // 8000 and 48001 both do, while the two limits themselves stay. Channel counts 0 and 3 become 2,
  // and 1 is kept. Sample counts 1000 and 0 become 2048, while the powers of two 1024 and 4096
  // stay.
  for (auto &c : cases) {
    uint16_t f = c.freq, s = c.samples;
    uint8_t ch = c.ch;
    // The settings are changed in place, so the loop passes copies and the table keeps its inputs.
    host_settle_audio_settings(&f, &ch, &s);
    EXPECT_EQ(f, c.want_freq);
    EXPECT_EQ(ch, c.want_ch);
    EXPECT_EQ(s, c.want_samples);
  }
  // One frame is a sixtieth of a second, and these three rates divide evenly: 32040 / 60 = 534.
  // For 11025 the quotient is 183.75, and the start-up log checked further below shows 184.
  EXPECT_EQ(host_samples_per_frame(32040), 534);
  EXPECT_EQ(host_samples_per_frame(48000), 800);
  EXPECT_EQ(host_samples_per_frame(44100), 735);
}

TEST(DesktopMain, LauncherSuppression) {
  // Both variables influence the decision and may be set in the environment the tests run in, so
  // they are cleared before the first check, which expects no suppression.
  unsetenv("SDL_VIDEODRIVER");
  unsetenv("QUILLMOOR_NO_LAUNCHER");
  // QUILLMOOR_NO_LAUNCHER is read when the switches are loaded, so each change to it needs a new
  // load before it counts. SDL_VIDEODRIVER takes effect without one, as the checks below show.
  host_switches_load();
  CliOptions cli{};
  EXPECT_FALSE(host_launcher_suppressed(&cli));
  cli.launcher = 1;
  cli.paused = 1;  // --paused wins over --launcher
  EXPECT_TRUE(host_launcher_suppressed(&cli));
  // The options are reset between checks, so that each reason for suppression is shown to be
  // enough by itself.
  cli = CliOptions{};
  cli.script = "s.txt";
  EXPECT_TRUE(host_launcher_suppressed(&cli));
  cli = CliOptions{};
  cli.framedump = "dir";
  EXPECT_TRUE(host_launcher_suppressed(&cli));
  cli = CliOptions{};
  setenv("SDL_VIDEODRIVER", "dummy", 1);
  EXPECT_TRUE(host_launcher_suppressed(&cli));
  setenv("SDL_VIDEODRIVER", "x11", 1);
  EXPECT_FALSE(host_launcher_suppressed(&cli));
  // An empty value counts as not set. The driver is still x11 here, so it cannot be what decides
  // the result.
  setenv("QUILLMOOR_NO_LAUNCHER", "", 1);
  host_switches_load();
  EXPECT_FALSE(host_launcher_suppressed(&cli));
  setenv("QUILLMOOR_NO_LAUNCHER", "1", 1);
  host_switches_load();
  EXPECT_TRUE(host_launcher_suppressed(&cli));
  unsetenv("SDL_VIDEODRIVER");
  unsetenv("QUILLMOOR_NO_LAUNCHER");
  // The loaded switches outlive this test within the process; without this last load later tests
  // would still see the launcher suppressed.
  host_switches_load();
}

TEST(DesktopMain, RelaunchRefusesAnOverlongCommandLine) {
  // The long argument alone goes beyond the length that relaunch accepts, and the refusal is the
  // result 0. A null among the counted arguments is refused in the same way.
  std::string big(8200, 'x');
  const char *args[] = {"--rom", big.c_str()};
  EXPECT_EQ(relaunch(2, args), 0);
  const char *with_null[] = {"--rom", nullptr};
  EXPECT_EQ(relaunch(2, with_null), 0);
}

}  // namespace

namespace {

// The game's change to its battery RAM reaches save.srm a few seconds later,
// so a run that is killed keeps it.
TEST(MainProgram, BatteryRamSurvivesAKillAfterTheSettleTime) {
  std::string dir = qmtest::make_temp_dir("main_sram_kill");
  std::string exe = dir + "/quillmoor";
  ASSERT_TRUE(qmtest::install_program("quillmoor", exe));
  std::string rom = qmtest::fixture_rom("main_sram");
  // The process is started by hand and not through run_program, because the test needs its pid to
  // kill it in the middle of the run.
  pid_t pid = fork();
  if (pid == 0) {
    // After the fork the child leaves only through exec or _exit. A plain return or exit would
    // carry on with the test program's own checks and clean-up in a second process.
    if (chdir(dir.c_str()) != 0) _exit(127);
    std::FILE *f = std::freopen((dir + "/run.log").c_str(), "w", stdout);
    if (!f) _exit(127);
    // Standard error joins standard output in run.log, so the messages of the run stay together in
    // the temporary folder.
    dup2(fileno(stdout), 2);
    unsetenv("DISPLAY");
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    // The argument list is variadic, so the closing null needs the cast to be passed as a pointer.
    // The line after it runs only if the program could not be started; the parent then finds no
    // save and fails at the size check.
    execl(exe.c_str(), exe.c_str(), "--no-launcher", rom.c_str(), (char *)nullptr);
    _exit(127);
  }
  // The write comes the settle time after the change; a loaded machine can
  // take far longer to start the program and run it there.
  std::vector<uint8_t> srm;
  // This waits for at most 900 steps of 0.1 s, about 90 seconds, and stops at the first read that
  // returns bytes. The save therefore has to appear whole: a part of it seen here would fail the
  // size check below.
  for (int i = 0; i < 900 && srm.empty(); i++) {
    usleep(100000);
    srm = qmtest::read_file(dir + "/saves/save.srm");
  }
  // The bytes were read before the signal, so they cannot come from a save made on the way out.
  // SIGKILL cannot be caught, so the program has no chance to write anything more.
  kill(pid, SIGKILL);
  int st = 0;
  // Waiting collects the ended child, which would otherwise stay behind as a zombie while the
  // other tests run.
  waitpid(pid, &st, 0);
  ASSERT_EQ(srm.size(), 2048u) << "save.srm was not written while the game ran";
  EXPECT_EQ(srm[0], 0xA5);
  EXPECT_EQ(srm[1], 0x5A);
}

}  // namespace

namespace {

// The launcher decision, with a video driver that is not "dummy" (the
// launcher of this build reports that no window opened, and start-up goes on).
TEST(MainProgram, LauncherDecision) {
  const std::string rom = qmtest::fixture_rom("hello_lorom");
  const std::string opened = "launcher: opening GUI";
  // Each case gives the arguments, the files lying in the folder and the expected decision. An
  // empty string among the arguments is a placeholder for a script path, and a null want_line
  // means that only the launcher decision is checked.
  struct Case {
    const char *name;
    std::vector<std::string> args;
    const char *config;   // config.ini text, or null for the default
    int rom_cfg;          // 0 none, 1 the fixture, 2 a missing file
    bool discovered;      // the title's ROM file lies beside the executable
    bool want_launcher;
    const char *want_line;
  } cases[] = {
      {"--launcher with a ROM", {"--launcher", rom}, nullptr, 0, false, true, "launcher: action=2 rom=(none)"},
      {"a ROM on the command line", {rom}, nullptr, 0, false, false, nullptr},
      {"--script with --launcher", {"--script", "", "--launcher", rom}, nullptr, 0, false, false, nullptr},
      {"--framedump with --launcher", {"--framedump", "fd", "--launcher", rom}, nullptr, 0, false, false, nullptr},
      {"--no-launcher", {"--no-launcher", rom}, nullptr, 0, false, false, nullptr},
      {"discovered ROM", {}, nullptr, 0, true, true, nullptr},
      {"SkipLauncher with a cached ROM", {}, "[General]\nSkipLauncher = 1\n", 1, false, false,
       "launcher skipped (SkipLauncher=1, cached rom)"},
      {"SkipLauncher with a stale rom.cfg", {}, "[General]\nSkipLauncher = 1\n", 2, true, true, nullptr},
  };
  // The cases are not const because the placeholder in their arguments is replaced below. Each has
  // a folder of its own, so a config.ini or rom.cfg left by one run cannot steer the next.
  for (Case &c : cases) {
    std::string dir = qmtest::make_temp_dir("main_launcher");
    if (c.config) qmtest::write_file(dir + "/config.ini", c.config, std::strlen(c.config));
    if (c.rom_cfg) {
      // Case 2 names a file that is never created. SkipLauncher then has no usable cached ROM, and
      // the launcher opens even though a ROM lies beside the executable.
      std::string line = (c.rom_cfg == 1 ? rom : dir + "/gone.sfc") + "\n";
      qmtest::write_file(dir + "/rom.cfg", line.data(), line.size());
    }
    if (c.discovered) {
      auto bytes = qmtest::read_file(rom);
      qmtest::write_file(dir + "/Tides of Morrow (ESP).sfc", bytes.data(), bytes.size());
    }
    // The script can be written only now, since its folder did not exist when the table was built.
    for (std::string &a : c.args)
      if (a.empty()) a = write_script(dir, "wait 2\nquit\n");
    // The dummy driver would suppress the launcher in every case. The offscreen one does not, and
    // it needs no display either, so the remaining conditions decide.
    RunResult r = run_program(dir, c.args, {"SDL_VIDEODRIVER=offscreen", "QUILLMOOR_RUN_FRAMES=2"});
    EXPECT_EQ(r.status, 0) << c.name << "\n" << r.out;
    // The two sides are compared as truth values, so a launcher that opens unasked fails just like
    // one that stays away.
    EXPECT_EQ(r.out.find(opened) != std::string::npos, c.want_launcher) << c.name << "\n" << r.out;
    if (c.want_line) {
      EXPECT_NE(r.out.find(c.want_line), std::string::npos) << c.name << "\n" << r.out;
    }
  }
}

// A remembered ROM that is larger than any cartridge image is not read into
// memory (the verification is skipped on this path): start-up fails with a
// clear message, and rom.cfg keeps the path.
TEST(MainProgram, CachedRomLargerThanAnyCartridgeIsNotRead) {
  std::string dir = qmtest::make_temp_dir("main_huge_rom");
  const std::string config = "[General]\nSkipLauncher = 1\n";
  qmtest::write_file(dir + "/config.ini", config.data(), config.size());
  const std::string huge = dir + "/huge.sfc";
  // truncate works only on an existing file, so an empty one is made first. It is then stretched
  // to one byte above the limit, the smallest size that must be refused.
  ASSERT_TRUE(qmtest::write_file(huge, "", 0));
  ASSERT_EQ(truncate(huge.c_str(), off_t(kCartMaxRomFile) + 1), 0);  // sparse: nothing is written
  const std::string line = huge + "\n";
  qmtest::write_file(dir + "/rom.cfg", line.data(), line.size());
  // No ROM is given as an argument, so the path has to come from rom.cfg. The skipped-launcher
  // line checked below confirms that the run took that way.
  RunResult r = run_program(dir, {}, {"SDL_VIDEODRIVER=offscreen", "QUILLMOOR_RUN_FRAMES=2"});
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.out.find("launcher skipped (SkipLauncher=1, cached rom)"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Error: unable to load rom (the file is larger than any cartridge ROM): "), std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find("rom loaded:"), std::string::npos) << r.out;
  const std::vector<uint8_t> kept = qmtest::read_file(dir + "/rom.cfg");
  // The file must match byte for byte, with its line end: the failed load neither clears nor
  // rewrites the remembered path.
  EXPECT_EQ(std::string(kept.begin(), kept.end()), line);
}

// No display and no driver asked for: SDL falls back to one that shows
// nothing, and the game would run unseen. It says so and ends with 1; a
// driver the user names (automation) still runs.
TEST(MainProgram, NoDisplayEndsWithOneUnlessTheDriverWasAskedFor) {
  const std::string rom = qmtest::fixture_rom("hello_lorom");
  // In env, a bare SDL_VIDEODRIVER without "=" leaves the variable unset for the run. The last
  // case does not mention it and so gets the dummy driver that run_program sets by default, which
  // counts as asked for.
  struct Case {
    const char *name;
    std::vector<std::string> args, env;
    int status;
    bool message;
  } cases[] = {
      {"no driver set", {"--no-launcher", rom}, {"SDL_VIDEODRIVER", "QUILLMOOR_RUN_FRAMES=2"}, 1, true},
      {"no driver set, launcher asked for", {"--launcher", rom}, {"SDL_VIDEODRIVER", "QUILLMOOR_RUN_FRAMES=2"}, 1,
       true},
      {"offscreen asked for", {"--no-launcher", rom}, {"SDL_VIDEODRIVER=offscreen", "QUILLMOOR_RUN_FRAMES=2"}, 0,
       false},
      {"dummy asked for", {"--no-launcher", rom}, {"QUILLMOOR_RUN_FRAMES=2"}, 0, false},
  };
  for (const Case &c : cases) {
    std::string dir = qmtest::make_temp_dir("main_no_display");
    RunResult r = run_program(dir, c.args, c.env);
    EXPECT_EQ(r.status, c.status) << c.name << "\n" << r.out;
    EXPECT_EQ(r.out.find("no display available") != std::string::npos, c.message) << c.name << "\n" << r.out;
    // Nothing ran.
    if (c.message) {
      EXPECT_EQ(r.out.find("entering main loop"), std::string::npos) << c.name << "\n" << r.out;
    }
  }
  // The name check behind this decision, tried directly: a missing driver name counts as showing
  // nothing, like the two drivers without a screen.
  EXPECT_TRUE(host_video_driver_shows_nothing("offscreen"));
  EXPECT_TRUE(host_video_driver_shows_nothing("dummy"));
  EXPECT_TRUE(host_video_driver_shows_nothing(nullptr));
  EXPECT_FALSE(host_video_driver_shows_nothing("x11"));
  EXPECT_FALSE(host_video_driver_shows_nothing("wayland"));
}

// A window the screen cannot hold shrinks to the usable area, keeping its
// aspect: a whole scale drops to the largest scale that fits.
TEST(DesktopMain, WindowFitsTheUsableArea) {
  // With a base size the result is the base times the largest whole scale that fits both ways: for
  // 1278x992 that is 3 across (1278 / 320 = 3.99) and 4 down (992 / 240 = 4.13), so 3 and 960x720.
  // Without a base both sides shrink by one factor, 4000x1000 becoming 2000x500. If even scale 1
  // is too large, the size shrinks by a fraction and the scale stays 1.
  struct Case {
    int w, h, avail_w, avail_h, base_w, base_h, scale;
    bool changed;
    int want_w, want_h, want_scale;
  } cases[] = {
      {640, 480, 1278, 992, 320, 240, 2, false, 640, 480, 2},       // fits
      {3200, 2400, 1278, 992, 320, 240, 10, true, 960, 720, 3},   // scale 10 on a 1280x1024 screen
      {1920, 1440, 1920, 1080, 320, 240, 6, true, 1280, 960, 4},
      {1278, 992, 1278, 992, 0, 0, 1, false, 1278, 992, 1},          // exactly fits
      {4000, 1000, 2000, 2000, 0, 0, 1, true, 2000, 500, 1},         // explicit size: aspect kept
      {320, 240, 200, 150, 320, 240, 1, true, 200, 150, 1},          // not even scale 1: shrunk
  };
  for (const Case &c : cases) {
    int w = c.w, h = c.h, scale = c.scale;
    // Size and scale are passed in and changed in place, while the result tells whether anything
    // changed. A window that fits, even exactly, keeps all three values.
    EXPECT_EQ(video_fit_window_size(&w, &h, c.avail_w, c.avail_h, c.base_w, c.base_h, &scale), c.changed) << c.w;
    EXPECT_EQ(w, c.want_w) << c.w << "x" << c.h;
    EXPECT_EQ(h, c.want_h) << c.w << "x" << c.h;
    EXPECT_EQ(scale, c.want_scale) << c.w << "x" << c.h;
    EXPECT_LE(w, c.avail_w);
    EXPECT_LE(h, c.avail_h);
  }
}

}  // namespace

namespace {

// Window and audio settings as the start-up settles them.
TEST(MainProgram, SettledWindowAndAudioSettings) {
  const std::string rom = qmtest::fixture_rom("hello_lorom");
  // An explicit size counts only if both sides are set: 800x0 falls back to the scale, while
  // 800x600 wins over WindowScale = 4. The rate 8000 ends up as 11025 here, not the 44100 of the
  // helper test above, because reading config.ini has already moved it to the nearest limit.
  struct Case {
    const char *config;
    const char *want;
  } cases[] = {
      {"[Graphics]\nWindowSize = 800x0\nWindowScale = 0\n", "window created: 640x480 "},
      {"[Graphics]\nWindowSize = 800x600\nWindowScale = 4\n", "window created: 800x600 "},
      {"[Graphics]\nWindowScale = 25\n", "window created: 3200x2400 "},
      // Out of range in the file: a warning naming the line, then the nearest
      // valid rate and the default sample count.
      {"[Sound]\nAudioFreq = 8000\nAudioSamples = 1000\n", "audio device opened: freq=11025 (want 11025) ch=2 "
                                                            "samples=2048 frames_per_block=184"},
      {"[Sound]\nAudioFreq = 8000\nAudioSamples = 1000\n",
       "config.ini:2: AudioFreq = 8000 is out of range (11025 to 48000); using 11025\n"
       "config.ini:3: AudioSamples = 1000 is out of range (a power of two from 64 to 32768); using 2048\n"},
      {"[Sound]\nAudioFreq = 44100\n", "audio device opened: freq=44100 (want 44100) ch=2 "
                                        "samples=2048 frames_per_block=735"},
  };
  for (const Case &c : cases) {
    std::string dir = qmtest::make_temp_dir("main_settle");
    qmtest::write_file(dir + "/config.ini", c.config, std::strlen(c.config));
    // One frame is enough, since all the expected lines are written during start-up.
    RunResult r = run_program(dir, {"--no-launcher", rom}, {"QUILLMOOR_RUN_FRAMES=1"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find(c.want), std::string::npos) << c.config << "\n" << r.out;
  }
}

}  // namespace

namespace {

// Counts occurrences that do not overlap, since the search goes on behind each match: "aa" is
// found twice in "aaaa". The part must not be empty, as the search would then stay at the same
// position and never end.
size_t count_of(const std::string &text, const std::string &part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) n++;
  return n;
}

// The small messages of start-up and play, each said once and saying what
// happened: in the arguments "ROM" is the fixture ROM, "OTHER" a second one
// and "SCRIPT" the case's script file.
TEST(MainProgram, SmallMessagesSayWhatHappenedOnce) {
  struct Case {
    const char *name;
    std::vector<std::pair<std::string, std::string>> files;  // path in the folder, text
    std::vector<std::string> args, env;
    int status;
    std::vector<std::string> once;  // each appears exactly once
  };
  const std::vector<std::string> plain = {"--no-launcher", "ROM"};
  const std::vector<Case> cases = {
      {"a save that cannot be recovered",
       {{"saves/save.srm.tmp", std::string(100, 'x')}},
       plain,
       {},
       0,
       {"[saves] saves/save.srm is missing and neither saves/save.srm.tmp nor saves/save.srm.bak holds a whole "
        "save of 2048 bytes"}},
      {"a setting with a value it cannot take",
       {{"config.ini", "[General]\nRunAhead = banana\n"}},
       plain,
       {},
       0,
       {"config.ini:2: Can't parse 'RunAhead = banana'\n"}},
      {"a line without a key",
       {{"config.ini", "[General]\n=== =\n"}},
       plain,
       {},
       0,
       {"config.ini:2: Can't parse '=== =': there is no key before the '='\n"}},
      {"config.local.ini changes only what it names",
       {{"config.ini", "[Sound]\nAudioFreq = 44100\n"}, {"config.local.ini", "[Sound]\nVolume = 50\n"}},
       plain,
       {},
       0,
       {"audio device opened: freq=44100 (want 44100)"}},
      {"an empty script", {{"script.txt", ""}}, {"--no-launcher", "--script", "SCRIPT", "ROM"}, {}, 0,
       {"script: '", "/script.txt' holds no commands; the run goes on without a script\n"}},
      {"a script of waits alone", {{"script.txt", "wait 5\nwait 3\n"}}, {"--no-launcher", "--script", "SCRIPT", "ROM"},
       {}, 0, {"script: '", "/script.txt' holds only waits, with no command after them; the run goes on without a script\n"}},
      {"Autosave with no slot 0 yet", {{"config.ini", "[General]\nAutosave = 1\n"}}, plain, {}, 0,
       {"*** Loading Slot 01: saves/save0.sav\n", "*** Slot 01 is empty: nothing to load\n"}},
      {"a second ROM path", {}, {"--no-launcher", "ROM", "OTHER"}, {}, 0,
       {"note: only one ROM runs; the further ROM path OTHER is ignored\n"}},
      {"rewind switched off", {}, plain, {"QUILLMOOR_REWIND=0"}, 0,
       {"[snes_rewind] rewind is off (QUILLMOOR_REWIND=0)\n"}},
      {"a [Rewind] section this title does not read",
       {{"config.ini", "[Rewind]\nEnabled = 1\nDepth = 30\n"}},
       plain,
       {},
       0,
       {"config: the [Rewind] section is not read: this title takes its rewind settings from QUILLMOOR_REWIND, "
        "QUILLMOOR_REWIND_DEPTH and QUILLMOOR_REWIND_INTERVAL only"}},
      // The script's slot argument is the file's number; every message names
      // the slot as the screen does.
      {"a script's loadstate of an empty slot",
       {{"script.txt", "wait 2\nloadstate 3\nwait 5\nquit\n"}},
       {"--no-launcher", "--script", "SCRIPT", "ROM"},
       {},
       1,
       {"*** Loading Slot 04: saves/save3.sav\n", "*** Slot 04 is empty: nothing to load\n", "[osd] Slot 04 empty\n",
        "script f=2 loadstate 3 (Slot 04): the state was not loaded"}},
  };
  // The main ROM is the one with battery RAM, which the case of the lost save needs: its message
  // names a whole save of 2048 bytes. hello_lorom has none and serves only as the ignored second
  // path.
  const std::string rom = qmtest::fixture_rom("main_sram"), other = qmtest::fixture_rom("hello_lorom");
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dir = qmtest::make_temp_dir("main_messages");
    // The folder has to be there before the case's files are written, as one of them lies in
    // saves/.
    mkdir((dir + "/saves").c_str(), 0755);
    for (const auto &[path, text] : c.files) qmtest::put_text(dir + "/" + path, text);
    // A placeholder is replaced only when it is the whole argument, so options and other texts
    // pass through unchanged.
    auto place = [&](std::string s) {
      for (const auto &[word, value] : {std::pair<std::string, std::string>{"ROM", rom}, {"OTHER", other},
                                        {"SCRIPT", dir + "/script.txt"}})
        if (s == word) return value;
      return s;
    };
    std::vector<std::string> args;
    for (const std::string &a : c.args) args.push_back(place(a));
    std::vector<std::string> env = c.env;
    // This ends the runs that have no quit of their own. The loadstate case fails at frame 2, well
    // before the limit, and so ends with status 1.
    env.push_back("QUILLMOOR_RUN_FRAMES=10");
    RunResult r = run_program(dir, args, env);
    EXPECT_EQ(r.status, c.status) << r.out;
    // The expected text is taken by value because the placeholder for the second ROM may be
    // replaced inside it; 5 is the length of "OTHER". Texts that contain the script's path start
    // at its file name, since the folder differs on each run.
    for (std::string want : c.once) {
      const size_t at = want.find("OTHER");
      if (at != std::string::npos) want.replace(at, 5, other);
      // Counting catches a message that is repeated as well as one that is missing; a plain search
      // would accept the repeated one.
      EXPECT_EQ(count_of(r.out, want), 1u) << want << "\n" << r.out;
    }
  }
}

}  // namespace
