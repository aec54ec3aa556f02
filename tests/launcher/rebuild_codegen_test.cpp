// Rebuild setup, the code generator run with its progress lines and log, the
// deferred script and the relaunch.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "launcher/rebuild/rebuild.h"
#include "launcher/rebuild_fixture.h"
#include "support/test_support.h"

using namespace rebuildfix;

namespace {

// Runs the rebuild pipeline against a small project in a temporary folder, from setup through code
// generation to the helper script that builds and starts the program. Tests set environment
// variables first and then call rebuild_setup, which fills the LauncherSetup hooks and the shared
// state behind rebuild_state(); codegen_generate and rebuild_schedule depend on that state.
// Progress arrives through a callback that stores each report as a Call, and the rest is checked
// in the log, the script and the files left on disk. The fixture resets the shared state around
// each test.
struct Call {
  float fraction;
  std::string text;
  bool has_text;
};

// Progress callback whose user pointer is the vector to append to. Null text is stored as an empty
// string with has_text false, so a report without text can be told from one with empty text.
void record(void *user, float fraction, const char *text) {
  static_cast<std::vector<Call> *>(user)->push_back({fraction, text ? text : "", text != nullptr});
}

// The target and program names equal the CMake target that write_project is given in SetUp, so the
// built program is expected at build/fixture_game.
RebuildProfile fixture_profile() {
  RebuildProfile p{};
  p.rebuild_title = "Fixture Game";
  p.build_target = "fixture_game";
  p.exe_base = "fixture_game";
  p.cfg_roots = 1;
  return p;
}

struct CodegenTest : ::testing::Test {
  fs::path root, project;
  RebuildProfile profile = fixture_profile();
  LauncherSetup setup{};

  // The environment is cleared before each test, which also drops project and build variables set
  // by the test before it. HOME points below root, so anything looked up there stays inside the
  // folder that TearDown deletes.
  void SetUp() override {
    root = qmtest::make_temp_dir("rebuild_cg");
    ASSERT_FALSE(root.empty());
    project = root / "project";
    isolate_environment(root / "home");
    write_project(project, "fixture_game");
  }
  void TearDown() override {
    rebuild_state_reset();
    // With an error code passed in, a failed removal is ignored instead of throwing out of
    // TearDown.
    std::error_code ec;
    fs::remove_all(root, ec);
  }
  // The fixture's generator script reads these bytes to choose its outcome, so the content decides
  // between success and failure and the name does not matter.
  fs::path rom(const std::string &name, const std::string &bytes) {
    write_text(root / name, bytes);
    return root / name;
  }
};

TEST_F(CodegenTest, ProjectRootOnlyFromTheVariableOrTheBuildTree) {
  // A project in the working folder and above it is never picked up.
  fs::path cwd = fs::current_path();
  // Two levels below the project, so a search through parent folders would reach its marker files.
  fs::create_directories(project / "deep/er");
  fs::current_path(project / "deep/er");
  rebuild_setup(&setup, &profile);
  EXPECT_EQ(rebuild_state()->project_available, 0);
  EXPECT_EQ(setup.generate_hook, nullptr);
  fs::current_path(project);
  rebuild_setup(&setup, &profile);
  EXPECT_EQ(rebuild_state()->project_available, 0);
  // The working folder belongs to the whole process, and this one is deleted in TearDown, so the
  // old one is restored first.
  fs::current_path(cwd);
  // A variable naming a folder without the marker files is refused too.
  setenv("QUILLMOOR_PROJECT_ROOT", (project / "deep").c_str(), 1);
  rebuild_setup(&setup, &profile);
  EXPECT_EQ(rebuild_state()->project_available, 0);

  setenv("QUILLMOOR_PROJECT_ROOT", project.c_str(), 1);
  // Starts from an empty setup so that the hooks and labels checked below can only come from this
  // call.
  setup = LauncherSetup{};
  rebuild_setup(&setup, &profile);
  const RebuildState *st = rebuild_state();
  ASSERT_EQ(st->project_available, 1);
  EXPECT_EQ(std::string(st->project_root), project.string());
  // With no QUILLMOOR_BUILD_DIR set, the build folder is "build" below the project.
  EXPECT_EQ(std::string(st->build_dir), (project / "build").string());
  EXPECT_EQ(std::string(st->built_exe_path), (project / "build/fixture_game").string());
  EXPECT_STREQ(setup.rebuild_action_label, "Generate & rebuild\xE2\x80\xA6");
  EXPECT_EQ(setup.schedule_hook, rebuild_schedule);
  EXPECT_EQ(setup.generate_hook, codegen_generate);
  EXPECT_EQ(setup.toolchain_install_hook, toolchain_install);
  EXPECT_EQ(setup.schedule_available, 1);
  // No generated dispatch file yet: setup is forced.
  EXPECT_EQ(setup.force_setup, 1);
  EXPECT_EQ(setup.setup_required, 1);

  // Stands in for an earlier generation: once this file exists, setup is no longer forced.
  write_text(project / "src/gen/dispatch_v2.c", "int generated_value(void) { return 0; }\n");
  setup = LauncherSetup{};
  rebuild_setup(&setup, &profile);
  EXPECT_EQ(setup.force_setup, 0);
  setenv("QUILLMOOR_FORCE_SETUP", "0", 1);
  rebuild_setup(&setup, &profile);
  EXPECT_EQ(setup.force_setup, 0);
  // The variable forces setup although the generated file is present, while "0" above counts as
  // not forcing.
  setenv("QUILLMOOR_FORCE_SETUP", "yes", 1);
  rebuild_setup(&setup, &profile);
  EXPECT_EQ(setup.force_setup, 1);

  // A build folder too long for the program's path: generate only.
  setenv("QUILLMOOR_BUILD_DIR", ("/" + std::string(1098, 'b')).c_str(), 1);
  setup = LauncherSetup{};
  rebuild_setup(&setup, &profile);
  EXPECT_STREQ(setup.rebuild_action_label, "Generate sources\xE2\x80\xA6");
  EXPECT_STREQ(setup.generate_done_text, "Sources generated. Rebuild manually, then relaunch.");
  // The folder has 1,099 characters and adding "/fixture_game" makes 1,112. No shortened path is
  // kept: build_dir is left empty and scheduling is not offered.
  EXPECT_EQ(setup.schedule_hook, nullptr);
  EXPECT_EQ(rebuild_state()->build_dir[0], 0);
}

TEST_F(CodegenTest, OutputLinesBecomeProgressAndLog) {
  FILE *log = std::tmpfile();
  ASSERT_NE(log, nullptr);
  // Log lines go to whatever stream the shared state holds, so a temporary file can be read back
  // here without running a generator.
  rebuild_state()->log_file = log;
  std::vector<Call> calls;
  codegen_on_output_line("{\"event\":\"phase\",\"phase\":\"scan\",\"pct\":0.5}", record, &calls);
  // The space after the colon keeps the phase name from being read, so this report carries its
  // fraction but null text. Numbers are less strict: the generator script writes "pct": 0.5 with a
  // space and the value still arrives.
  codegen_on_output_line("{\"event\":\"phase\",\"phase\": \"scan\",\"pct\":0.5}", record, &calls);
  // A message takes the place of the phase name as text, and a missing pct is reported as -1.
  codegen_on_output_line("{\"event\":\"phase\",\"phase\":\"scan\",\"message\":\"Scanning\"}", record, &calls);
  codegen_on_output_line("{\"event\":\"error\",\"message\":\"bad bank\"}", record, &calls);
  // Neither an empty message nor an unknown event reaches the callback, which is why only four
  // calls are counted.
  codegen_on_output_line("{\"event\":\"log\",\"message\":\"\"}", record, &calls);
  codegen_on_output_line("{\"event\":\"other\",\"message\":\"x\"}", record, &calls);
  // Without a callback the message of a log event does not reach the log file either, whereas the
  // plain line after it does.
  codegen_on_output_line("{\"event\":\"log\",\"message\":\"dropped\"}", nullptr, nullptr);
  codegen_on_output_line("a plain line", nullptr, nullptr);
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_FLOAT_EQ(calls[0].fraction, 0.5f);
  EXPECT_EQ(calls[0].text, "scan");
  EXPECT_FLOAT_EQ(calls[1].fraction, 0.5f);
  EXPECT_FALSE(calls[1].has_text);
  EXPECT_FLOAT_EQ(calls[2].fraction, -1.0f);
  EXPECT_EQ(calls[2].text, "Scanning");
  EXPECT_FLOAT_EQ(calls[3].fraction, -1.0f);
  EXPECT_EQ(calls[3].text, "bad bank");
  // A stream that was written to must be flushed or repositioned before it is read.
  std::fflush(log);
  std::rewind(log);
  char text[256] = "";
  size_t n = std::fread(text, 1, sizeof text - 1, log);
  text[n] = 0;
  EXPECT_STREQ(text, "bad bank\na plain line\n");
  EXPECT_EQ(rebuild_state()->error_line_count, 0) << "\"bad bank\" is not error-like";
}

TEST_F(CodegenTest, ErrorLinesAndFailureText) {
  RebuildState *st = rebuild_state();
  // Seven errors go in and six are kept, so "problem 0" drops out and "problem 1" becomes the
  // oldest.
  for (int i = 0; i < 7; i++) codegen_log_line(("error: problem " + std::to_string(i)).c_str());
  codegen_log_line("all fine");
  codegen_log_line("ninja: still dirty after 100 tries");
  // Still six: "all fine" is not taken as an error, and the ninja line sets the hint, checked
  // below, without joining the stored lines.
  ASSERT_EQ(st->error_line_count, 6);
  EXPECT_STREQ(st->error_lines[0], "error: problem 1");
  EXPECT_STREQ(st->error_lines[5], "error: problem 6");
  std::snprintf(st->log_path, sizeof st->log_path, "/tmp/x/quillmoor_rebuild.log");
  char buf[1024];
  codegen_format_failure(buf, sizeof buf, "quillmoor generate", 2);
  // Only the two newest error lines are quoted, newest first, between the hint and the log path.
  EXPECT_EQ(std::string(buf),
            "quillmoor generate failed (exit 2).\n" + std::string(st->hint) +
                "\nerror: problem 6\nerror: problem 5\nLog: /tmp/x/quillmoor_rebuild.log");
  EXPECT_NE(std::string(st->hint).find("find . -exec touch {} +"), std::string::npos);
  char small[40];
  // The first line takes 35 characters and fits into 40 bytes; the rest is cut, and the result
  // must still be terminated to be read as a string.
  codegen_format_failure(small, sizeof small, "quillmoor generate", 2);
  EXPECT_EQ(std::string(small).rfind("quillmoor generate failed (exit 2).", 0), 0u);
}

TEST_F(CodegenTest, GeneratorRunOutcomes) {
  setenv("QUILLMOOR_PROJECT_ROOT", project.c_str(), 1);
  rebuild_setup(&setup, &profile);
  ASSERT_EQ(rebuild_state()->project_available, 1);
  char result[256], error[1024];

  // An empty path is refused before any generator starts, so it leaves no header in the log
  // counted at the end.
  EXPECT_EQ(codegen_generate("", result, sizeof result, error, sizeof error, nullptr, nullptr), 0);
  EXPECT_STREQ(error, "No ROM selected.");

  std::vector<Call> calls;
  fs::path good = rom("game.sfc", std::string(1234, 'r'));
  ASSERT_EQ(codegen_generate(good.c_str(), result, sizeof result, error, sizeof error, record, &calls), 1) << error;
  EXPECT_EQ(std::string(result), good.string());
  EXPECT_TRUE(fs::exists(project / "src/gen/dispatch_v2.c"));
  const std::string args = read_text(project / "generator_args.txt");
  // The script wrote one argument per line into its working folder. Finding the file in the
  // project shows that the generator runs there, which is what makes relative paths such as
  // src/gen work.
  EXPECT_EQ(args, "generate\n--project-root\n" + project.string() + "\n--rom\n" + good.string() +
                      "\n--cfg-dir\nrecomp\n--out-dir\nsrc/gen\n--funcs-h\nrecomp/funcs.h\n--cfg-roots\n--json-progress");
  ASSERT_GE(calls.size(), 5u);
  EXPECT_EQ(calls.front().text, "Starting quillmoor generate\xE2\x80\xA6");
  EXPECT_FLOAT_EQ(calls[1].fraction, 0.25f);
  EXPECT_EQ(calls[1].text, "Scanning banks");
  EXPECT_FLOAT_EQ(calls[2].fraction, 0.5f);
  EXPECT_FALSE(calls[2].has_text);
  // The script ends this line with a carriage return and a newline, and neither may remain in the
  // text.
  EXPECT_EQ(calls[3].text, "wrote 3 functions");
  EXPECT_EQ(calls.back().text, "Generate complete");
  const std::string log = read_text(project / "build" / REBUILD_LOG_NAME);
  // The log holds log messages and plain output under a header; phase reports and unknown events
  // are left out.
  EXPECT_EQ(log, "\n==== quillmoor generate ====\nwrote 3 functions\nplain output line\n");

  fs::path wrong = rom("wrong.sfc", "WRONG dump");
  // The script leaves with exit code 3 here, which gets its own message instead of the general
  // "failed (exit N)" text.
  EXPECT_EQ(codegen_generate(wrong.c_str(), result, sizeof result, error, sizeof error, nullptr, nullptr), 0);
  EXPECT_STREQ(error, "ROM verification failed (wrong dump).");

  fs::path failing = rom("fail.sfc", "FAIL");
  EXPECT_EQ(codegen_generate(failing.c_str(), result, sizeof result, error, sizeof error, nullptr, nullptr), 0);
  const RebuildState *st = rebuild_state();
  // "fatal: last words" has no newline at its end, yet it counts as the newest error line, ahead
  // of "problem 6". The hint comes from the ninja line printed between them.
  EXPECT_EQ(std::string(error), "quillmoor generate failed (exit 2).\n" + std::string(st->hint) +
                                    "\nfatal: last words\nerror: problem 6\nLog: " + std::string(st->log_path));
  // The long line reached the log cut to 1,023 characters.
  const std::string log2 = read_text(project / "build" / REBUILD_LOG_NAME);
  EXPECT_NE(log2.find("\n" + std::string(1023, 'x') + "\n"), std::string::npos);
  EXPECT_EQ(log2.find(std::string(1024, 'x')), std::string::npos);
  // Each header has eight equals signs and the generator prints none, so 24 also proves that later
  // runs append to the log instead of replacing it.
  EXPECT_EQ(std::count(log2.begin(), log2.end(), '='), 3 * 8);  // one header per generation
}

TEST_F(CodegenTest, ScriptQuotesEveryValueAndSkipsConfigureWithACache) {
  // Folders whose names a shell would otherwise expand.
  const fs::path build = root / "b%d 'q' $(touch pwned) `x` %PATH%";
  setenv("QUILLMOOR_PROJECT_ROOT", project.c_str(), 1);
  setenv("QUILLMOOR_BUILD_DIR", build.c_str(), 1);
  fs::path bin = root / "bin";
  // This cmake notes its arguments and, for --build, writes a small fixture_game script into the
  // folder given as its second argument. That script notes its own arguments in started.txt, which
  // shows how the program was launched.
  write_text(bin / "cmake",
             "#!/bin/sh\nprintf '%s\\n' \"$*\" >> \"" + (root / "cmake_calls.txt").string() +
                 "\"\necho \"built $*\"\nif [ \"$1\" = --build ]; then printf '#!/bin/sh\\necho \"$@\" > \"" +
                 (root / "started.txt").string() + "\"\\n' > \"$2/fixture_game\"; chmod +x \"$2/fixture_game\"; fi\n",
             true);
  // Does nothing; a compiler only has to be found.
  write_text(bin / "cc", "#!/bin/sh\n", true);
  setenv("CMAKE", (bin / "cmake").c_str(), 1);
  // Looked up before PATH is narrowed on the next line, so a python3 installed elsewhere is still
  // found.
  setenv("PYTHON", find_program("python3").c_str(), 1);
  setenv("PATH", (bin.string() + ":/usr/bin:/bin").c_str(), 1);
  fs::create_directories(build);
  write_text(build / "CMakeCache.txt", "# configured\n");

  // Scheduling runs in a child that has ended before the script starts. The state it sets is lost
  // with it, so it is checked inside the child: 10 means scheduling failed, 11 that the state or
  // the returned script path was wrong.
  int code = in_child([&] {
    rebuild_setup(&setup, &profile);
    char result[REBUILD_DIR_CAP], error[512];
    if (!rebuild_schedule("ignored", result, sizeof result, error, sizeof error, nullptr, nullptr)) {
      std::fprintf(stderr, "schedule: %s\n", error);
      return 10;
    }
    return rebuild_state()->rebuild_scheduled && std::string(result) == (build / REBUILD_HELPER_NAME).string() ? 0
                                                                                                              : 11;
  });
  ASSERT_EQ(code, 0);
  const fs::path script = build / REBUILD_HELPER_NAME;
  const std::string text = read_text(script);
  // Inside single quotes the shell expands nothing, so only the quote itself needs care: each one
  // becomes '\'' (close, escaped quote, reopen), and 'q' turns into '\''q'\''.
  EXPECT_NE(text.find("BUILD_DIR='" + root.string() + "/b%d '\\''q'\\'' $(touch pwned) `x` %PATH%'\n"),
            std::string::npos)
      << text;
  EXPECT_EQ(fs::status(script).permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
  ASSERT_EQ(run({"/bin/sh", script.string()}, (root / "script_out.txt").c_str()), 0)
      << read_text(root / "script_out.txt");
  // Only the build ran: the cache was there.
  EXPECT_EQ(read_text(root / "cmake_calls.txt"), "--build " + build.string() + " --parallel --target fixture_game\n");
  EXPECT_NE(read_text(build / REBUILD_LOG_NAME).find("built --build"), std::string::npos);
  // Had the folder name been expanded, touch would have left this file in the folder where the
  // script was running.
  EXPECT_FALSE(fs::exists(fs::current_path() / "pwned"));
  EXPECT_FALSE(fs::exists(project / "pwned"));
  // The program was started in the background with --launcher.
  for (int i = 0; i < 600 && !fs::exists(root / "started.txt"); i++) usleep(100000);
  // The launch may finish after the script returns, so the loop above allows 600 waits of 0.1
  // seconds, one minute in all.
  EXPECT_EQ(read_text(root / "started.txt"), "--launcher\n");
}

TEST_F(CodegenTest, FailedBuildStopsTheScript) {
  setenv("QUILLMOOR_PROJECT_ROOT", project.c_str(), 1);
  fs::path bin = root / "bin";
  // Fails every call with 4 and prints its first argument, which later tells the configure step
  // from the build step.
  write_text(bin / "cmake", "#!/bin/sh\necho \"error: $1\"\nexit 4\n", true);
  write_text(bin / "cc", "#!/bin/sh\n", true);
  setenv("CMAKE", (bin / "cmake").c_str(), 1);
  setenv("PYTHON", find_program("python3").c_str(), 1);
  setenv("PATH", (bin.string() + ":/usr/bin:/bin").c_str(), 1);
  // Scheduling succeeds although cmake is bound to fail, because it writes the script and does not
  // run it.
  ASSERT_EQ(in_child([&] {
              rebuild_setup(&setup, &profile);
              char result[REBUILD_DIR_CAP], error[512];
              return rebuild_schedule(nullptr, result, sizeof result, error, sizeof error, nullptr, nullptr) ? 0 : 1;
            }),
            0);
  const fs::path script = project / "build" / REBUILD_HELPER_NAME;
  const fs::path out = root / "out.txt";
  // The script ends with its own status 1, not with cmake's 4.
  EXPECT_EQ(run({"/bin/sh", script.string()}, out.c_str()), 1);
  EXPECT_NE(read_text(out).find("Configure failed. Fix the errors above, then retry."), std::string::npos);
  // With a cache the build itself fails, and the pipe does not hide it.
  write_text(project / "build/CMakeCache.txt", "");
  // The same script is run again without rescheduling, so it looks for the cache when it runs, not
  // when it is written.
  EXPECT_EQ(run({"/bin/sh", script.string()}, out.c_str()), 1);
  EXPECT_NE(read_text(out).find("Build failed. Fix the errors above, then rebuild manually."), std::string::npos);
  // The first argument was --build, so the configure step was skipped this time.
  EXPECT_NE(read_text(project / "build" / REBUILD_LOG_NAME).find("error: --build"), std::string::npos);
}

TEST_F(CodegenTest, ScheduleWithoutToolsAndNoDownloadWritesNoScript) {
  setenv("QUILLMOOR_PROJECT_ROOT", project.c_str(), 1);
  // The folder does not exist, so no tool can be found on PATH, and SetUp has already cleared
  // CMAKE, PYTHON, CC and CXX.
  setenv("PATH", (root / "nothing").c_str(), 1);
  setenv("VARNEL_TOOLCHAIN_CACHE", (root / "cache").c_str(), 1);
  toolchain_settings()->asset_url = "https://127.0.0.1:1/" TOOLCHAIN_ASSET_NAME;
  toolchain_settings()->pack_retries = 0;
  rebuild_setup(&setup, &profile);
  ASSERT_EQ(rebuild_state()->project_available, 1);
  char result[64] = "", error[512] = "";
  std::vector<Call> calls;
  EXPECT_EQ(rebuild_schedule(nullptr, result, sizeof result, error, sizeof error, record, &calls), 0);
  // curl itself is not on this PATH: it cannot start.
  EXPECT_STREQ(error,
               "Toolchain download failed (curl exit 1). Check your network, or pick a cmake-clang-v1 zip you "
               "downloaded.");
  // A failed fetch must leave nothing half done: no scheduled flag and no script that could be run
  // later.
  EXPECT_EQ(rebuild_state()->rebuild_scheduled, 0);
  EXPECT_FALSE(fs::exists(project / "build" / REBUILD_HELPER_NAME));
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.front().text, "Toolchain missing \xE2\x80\x94 fetching\xE2\x80\xA6");

  // Both functions look at this flag on each call, so clearing it after a good setup is enough to
  // stop them. The missing x.sfc is not what gets reported.
  rebuild_state()->project_available = 0;
  EXPECT_EQ(rebuild_schedule(nullptr, result, sizeof result, error, sizeof error, nullptr, nullptr), 0);
  EXPECT_STREQ(error, "Project tree is not available.");
  EXPECT_EQ(codegen_generate("x.sfc", result, sizeof result, error, sizeof error, nullptr, nullptr), 0);
  EXPECT_STREQ(error, "Local codegen tools are not available.");
}

TEST_F(CodegenTest, RelaunchWithoutPendingTargetLeavesRomCfg) {
  fs::path cwd = fs::current_path();
  // A rom.cfg written by relative path would land in root, where the check below looks for it.
  fs::current_path(root);
  // EXPECT_EXIT runs the call in a separate process, so its exit does not end the test run, and
  // matches the text against standard error. Files it wrote would still be visible here.
  EXPECT_EXIT(rebuild_relaunch("game.sfc"), ::testing::ExitedWithCode(1), "relaunch requested but no path");
  EXPECT_FALSE(fs::exists(root / "rom.cfg"));
  fs::current_path(cwd);
}

}  // namespace
