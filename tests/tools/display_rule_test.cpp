// The window tests' display rule: a window test whose X server cannot start
// is skipped on a developer's machine, and fails, naming the reason, where the
// run asks for displays (QM_REQUIRE_DISPLAY=1, as scripts/test.sh sets it).
// A real window test binary runs with its X server pointed at a program that
// is no server.
#include <sys/wait.h>

#include <cstdlib>
#include <string>

#include "support/test_support.h"

namespace {

TEST(DisplayRule, AWindowTestWithoutItsServerFailsOnlyWhereDisplaysAreRequired) {
  const std::string bin = std::string(QM_BIN_DIR) + "/../tests/launcher_pages_pages_xvfb_test";
  ASSERT_FALSE(qmtest::read_file(bin).empty()) << bin << " is not built";
  const std::string dir = qmtest::make_temp_dir("display_rule");
  struct Case {
    const char *require;
    int status;
    const char *says;
  } cases[] = {
      {"1", 1, "No display for this window test (QM_REQUIRE_DISPLAY=1)\nXvfb did not start (/bin/false)"},
      {"0", 0, "Skipped: no display for this window test\nXvfb did not start (/bin/false)"},
      {"", 0, "Skipped: no display for this window test\nXvfb did not start (/bin/false)"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string("QM_REQUIRE_DISPLAY=") + c.require);
    const std::string out = dir + "/out" + c.require + ".txt";
    const std::string cmd = "cd '" + dir + "' && QM_TEST_XVFB=/bin/false QM_REQUIRE_DISPLAY=" + c.require + " '" +
                            bin + "' --gtest_filter='PagesXvfb.*' >'" + out + "' 2>&1";
    const int rc = std::system(cmd.c_str());
    ASSERT_TRUE(WIFEXITED(rc));
    const std::string text = qmtest::text_of(out);
    EXPECT_EQ(WEXITSTATUS(rc), c.status) << text;
    EXPECT_NE(text.find(c.says), std::string::npos) << text;
  }
}

}  // namespace
