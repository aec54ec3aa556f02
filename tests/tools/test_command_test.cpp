// The test command (scripts/test.sh): it always builds with the tests on,
// even in a build folder the run command configured with them off, and a run
// that finds no tests fails; one jobs setting reaches every step. The
// script runs from a copy of the scripts folder whose set-up and build steps
// only record their arguments, with a recording ctest first on the path.
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <string>

#include "support/test_support.h"

namespace {

using qmtest::text_of;

void write_exec(const std::string &path, const std::string &text) {
  ASSERT_TRUE(qmtest::write_file(path, text.data(), text.size())) << path;
  ::chmod(path.c_str(), 0755);
}

struct Tree {
  std::string root, log;
};

Tree make_tree(const std::string &script, int ctest_status) {
  Tree t;
  t.root = qmtest::make_temp_dir("testcmd");
  t.log = t.root + "/log.txt";
  ::mkdir((t.root + "/scripts").c_str(), 0755);
  ::mkdir((t.root + "/stubs").c_str(), 0755);
  std::vector<uint8_t> real = qmtest::read_file(std::string(QM_SOURCE_DIR) + "/scripts/" + script);
  EXPECT_FALSE(real.empty());
  write_exec(t.root + "/scripts/" + script, std::string(real.begin(), real.end()));
  write_exec(t.root + "/scripts/setup.sh", "#!/bin/sh\nexit 0\n");
  write_exec(t.root + "/scripts/build.sh", "#!/bin/sh\nmkdir -p \"$QM_BUILD_DIR\"\necho \"build $QM_BUILD_DIR $* (jobs "
                                           "$CMAKE_BUILD_PARALLEL_LEVEL) target ${QM_BUILD_TARGET:-all}\" >> '" +
                                               t.log + "'\nexit 0\n");
  write_exec(t.root + "/stubs/ctest", "#!/bin/sh\necho \"ctest $(pwd) $* (jobs $QM_JOBS) display $QM_REQUIRE_DISPLAY\" >> '" +
                                          t.log + "'\nexit " + std::to_string(ctest_status) + "\n");
  write_exec(t.root + "/stubs/nproc", "#!/bin/sh\necho 2\n");
  return t;
}

int run_tree(const Tree &t, const std::string &script, const std::string &env = "",
             const std::string &output = "/dev/null") {
  ::mkdir((t.root + "/build").c_str(), 0755);
  // The jobs settings of the run this test is part of stay out of it.
  std::string cmd = "unset QM_JOBS CMAKE_BUILD_PARALLEL_LEVEL QM_REQUIRE_DISPLAY; cd '" + t.root + "' && PATH='" + t.root + "/stubs':\"$PATH\" QM_SANITIZE_PASS=0 " + env +
                    " QM_BUILD_DIR='" + t.root + "/build' sh scripts/" + script + " >'" + output + "' 2>&1";
  int rc = std::system(cmd.c_str());
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

TEST(TestCommand, TestsAreForcedOnAndAnEmptyRunFails) {
  Tree t = make_tree("test.sh", 0);
  EXPECT_EQ(run_tree(t, "test.sh"), 0);
  std::string log = text_of(t.log);
  EXPECT_NE(log.find("build " + t.root + "/build "), std::string::npos) << log;
  EXPECT_NE(log.find("-DQM_BUILD_TESTS=ON"), std::string::npos) << log;
  EXPECT_NE(log.find("ctest " + t.root + "/build --no-tests=error"), std::string::npos) << log;

  // ctest's failure (no tests found among them) is the command's failure.
  Tree failing = make_tree("test.sh", 8);
  EXPECT_NE(run_tree(failing, "test.sh"), 0);
}

// One jobs setting for the build, ctest and the fuzz case's own build (which
// reads QM_JOBS): the cores the run may use, or QM_JOBS; nothing else runs
// with a setting that is no positive number.
TEST(TestCommand, OneJobsSettingForTheBuildCtestAndTheFuzzCase) {
  struct Case {
    const char *env;
    const char *build, *ctest;  // expected in the log; null: the run fails first
  } cases[] = {
      {"", "(jobs 2)", "-j 2 (jobs 2)"},
      {"QM_JOBS=3", "(jobs 3)", "-j 3 (jobs 3)"},
      {"QM_JOBS=0", nullptr, nullptr},
      {"QM_JOBS=00", nullptr, nullptr},
      {"QM_JOBS=lots", nullptr, nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.env);
    Tree t = make_tree("test.sh", 0);
    const int rc = run_tree(t, "test.sh", c.env);
    const std::string log = text_of(t.log);
    if (!c.build) {
      EXPECT_NE(rc, 0);
      EXPECT_EQ(log, "");
      continue;
    }
    EXPECT_EQ(rc, 0) << log;
    EXPECT_NE(log.find(c.build), std::string::npos) << log;
    EXPECT_NE(log.find(c.ctest), std::string::npos) << log;
  }
}

// The sanitizer tree (clang, with the fuzz targets) runs everything from 6
// jobs, else the readers' and the state code's tests with the fuzz targets;
// the run says which, and why; QM_SANITIZE_PASS=0 leaves it out. Window tests
// are told that a display is required.
TEST(TestCommand, TheSanitizerPassSaysWhatItRuns) {
  struct Case {
    const char *env;
    const char *line;
    const char *build, *ctest;  // in the log; null: no sanitizer tree
  } cases[] = {
      {"QM_SANITIZE_PASS=auto",
       "test: sanitizer pass of the readers and the state code, and fuzz targets: only 2 jobs (the whole pass "
       "runs on its own from 6; QM_SANITIZE_PASS=1 forces it)\n",
       "-DQM_BUILD_FUZZ=ON", "-j 2 -L readers (jobs 2) display 1"},
      {"QM_SANITIZE_PASS=auto QM_JOBS=5",
       "test: sanitizer pass of the readers and the state code, and fuzz targets: only 5 jobs (the whole pass "
       "runs on its own from 6; QM_SANITIZE_PASS=1 forces it)\n",
       "target qm_reader_tests", "-j 5 -L readers (jobs 5) display 1"},
      {"QM_SANITIZE_PASS=auto QM_JOBS=6", "test: sanitizer pass (AddressSanitizer + UBSan) and fuzz targets\n",
       "(jobs 6) target all", "--output-on-failure -j 6 (jobs 6) display 1"},
      {"QM_SANITIZE_PASS=1", "test: sanitizer pass (AddressSanitizer + UBSan) and fuzz targets\n",
       "-DCMAKE_CXX_COMPILER=clang++-14", "--output-on-failure -j 2 (jobs 2) display 1"},
      {"QM_SANITIZE_PASS=0", "test: sanitizer pass and fuzz targets skipped: QM_SANITIZE_PASS=0 (1 forces it)\n",
       nullptr, nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.env);
    Tree t = make_tree("test.sh", 0);
    const std::string out = t.root + "/out.txt";
    EXPECT_EQ(run_tree(t, "test.sh", c.env, out), 0) << text_of(out);
    EXPECT_NE(text_of(out).find(c.line), std::string::npos) << text_of(out);
    const std::string log = text_of(t.log);
    const size_t san = log.find("build " + t.root + "/build-sanitize ");
    if (!c.build) {
      EXPECT_EQ(san, std::string::npos) << log;
      continue;
    }
    ASSERT_NE(san, std::string::npos) << log;
    const std::string san_build = log.substr(san, log.find('\n', san) - san);
    EXPECT_NE(san_build.find(c.build), std::string::npos) << san_build;
    const size_t ctest = log.find("ctest " + t.root + "/build-sanitize ");
    ASSERT_NE(ctest, std::string::npos) << log;
    EXPECT_NE(log.find(c.ctest, ctest), std::string::npos) << log.substr(ctest);
  }
}

TEST(TestCommand, AfterTheRunCommandTheTestsComeBack) {
  // The run command switches the tests off in the same build folder ...
  Tree t = make_tree("run.sh", 0);
  ::mkdir((t.root + "/build").c_str(), 0755);
  ::mkdir((t.root + "/build/bin").c_str(), 0755);
  write_exec(t.root + "/build/bin/quillmoor", "#!/bin/sh\nexit 0\n");
  // It starts the program from the data folder (here one of the test's own).
  std::vector<uint8_t> play = qmtest::read_file(std::string(QM_SOURCE_DIR) + "/scripts/play.sh");
  write_exec(t.root + "/scripts/play.sh", std::string(play.begin(), play.end()));
  EXPECT_EQ(run_tree(t, "run.sh", "XDG_DATA_HOME='" + t.root + "/data'"), 0);
  EXPECT_EQ(text_of(t.root + "/data/quillmoor/quillmoor"), "#!/bin/sh\nexit 0\n");
  // ... and the test command, run next there, switches them on again.
  std::vector<uint8_t> real = qmtest::read_file(std::string(QM_SOURCE_DIR) + "/scripts/test.sh");
  write_exec(t.root + "/scripts/test.sh", std::string(real.begin(), real.end()));
  EXPECT_EQ(run_tree(t, "test.sh"), 0);
  std::string log = text_of(t.log);
  size_t off = log.find("-DQM_BUILD_TESTS=OFF");
  size_t on = log.find("-DQM_BUILD_TESTS=ON");
  ASSERT_NE(off, std::string::npos) << log;
  ASSERT_NE(on, std::string::npos) << log;
  EXPECT_LT(off, on) << log;
}

// The real ctest refuses a folder without tests when asked to.
TEST(TestCommand, CtestFailsWithoutTests) {
  std::string dir = qmtest::make_temp_dir("notests");
  std::string cmd = "cd '" + dir + "' && ctest --no-tests=error >/dev/null 2>&1";
  int rc = std::system(cmd.c_str());
  ASSERT_TRUE(WIFEXITED(rc));
  EXPECT_NE(WEXITSTATUS(rc), 0);
}

}  // namespace
