// The main of every test binary. A test process that starts in the build
// folder (where CTest runs the cases) works in a scratch folder of its own,
// removed at exit: whatever a test writes relative to its working folder
// (saves/, config files, locks) stays out of the build folder and away from
// the cases running beside it. A process started elsewhere (a test's own
// copy of a binary, started in a folder of that test) stays where it is.
// A death test's child, which gtest starts again in the build folder, works
// in its parent's scratch folder (QM_CASE_DIR): the parent removes it, and a
// child that dies leaves nothing behind.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "host/lower_hooks.h"
#include "support/test_support.h"

namespace {

bool in_build_folder() {
  std::error_code ec;
  const auto here = std::filesystem::current_path(ec);
  if (ec) return false;
  const auto build = std::filesystem::weakly_canonical(std::filesystem::path(QM_BIN_DIR) / "..", ec);
  if (ec) return false;
  return std::filesystem::equivalent(here, build, ec) ||
         std::filesystem::equivalent(here, build / "tests", ec);
}

// Whether this process is a death test's child (gtest's flag, read before
// InitGoogleTest takes it out of the arguments).
bool death_test_child(int argc, char **argv) {
  for (int i = 1; i < argc; i++)
    if (std::strncmp(argv[i], "--gtest_internal_run_death_test", 31) == 0) return true;
  return false;
}

}  // namespace

int main(int argc, char **argv) {
  const bool child = death_test_child(argc, argv);
  testing::InitGoogleTest(&argc, argv);
  // The machine calls its services as the program does.
  host_install_machine_services();
  if (in_build_folder()) {
    std::error_code ec;
    const char *parents = child ? std::getenv("QM_CASE_DIR") : nullptr;
    const std::string scratch = parents && *parents && std::filesystem::is_directory(parents, ec)
                                    ? std::string(parents)
                                    : qmtest::make_temp_dir("case");
    setenv("QM_CASE_DIR", scratch.c_str(), 1);
    if (chdir(scratch.c_str()) != 0) {
      std::perror(scratch.c_str());
      return 2;
    }
  }
  return RUN_ALL_TESTS();
}
