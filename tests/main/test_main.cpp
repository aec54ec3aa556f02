// The main of every test binary. A test process that starts in the build
// folder (where CTest runs the cases) works in a scratch folder of its own,
// removed at exit: whatever a test writes relative to its working folder
// (saves/, config files, locks) stays out of the build folder and away from
// the cases running beside it. A process started elsewhere (a test's own
// copy of a binary, started in a folder of that test) stays where it is.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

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

}  // namespace

int main(int argc, char **argv) {
  testing::InitGoogleTest(&argc, argv);
  if (in_build_folder()) {
    const std::string scratch = qmtest::make_temp_dir("case");
    if (chdir(scratch.c_str()) != 0) {
      std::perror(scratch.c_str());
      return 2;
    }
  }
  return RUN_ALL_TESTS();
}
