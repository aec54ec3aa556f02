// The host's switch record: each switch looked up as host_getenv does (the
// title's prefix too, empty falling through), the four read under their own
// name kept as set, the numbers read as host_getenv_long reads them, and the
// record unchanged by the environment until it is read again.
#include <cstdlib>
#include <string>

#include "host/host_log.h"
#include "host/host_switches.h"
#include "support/test_support.h"

namespace {

// Changes the environment or the title prefix, reloads the switch record, and compares what the
// record then gives with the expected text or number. Environment, prefix and record are
// process-wide, so the fixture clears the names set here, drops the prefix and loads once more
// after each case.
class HostSwitchesTest : public ::testing::Test {
 protected:
  void TearDown() override {
    for (const char *name : {"QUILLMOOR_SCREENSHOT", "TITLEQ_SCREENSHOT", "QUILLMOOR_SCREENSHOT_FRAME",
                             "QUILLMOOR_NO_LAUNCHER", "TITLEQ_NO_LAUNCHER", "QUILLMOOR_DEBUG_PORT"})
      unsetenv(name);
    host_set_env_prefix(nullptr);
    // Comes last because the record is a snapshot: loaded before the clearing, it would carry this
    // case's values into the next.
    host_switches_load();
  }
};

TEST_F(HostSwitchesTest, LookupThroughTheTitlePrefix) {
  unsetenv("QUILLMOOR_SCREENSHOT");
  setenv("TITLEQ_SCREENSHOT", "title.ppm", 1);
  host_set_env_prefix(nullptr);
  host_switches_load();
  EXPECT_EQ(host_switches().screenshot.get(), nullptr) << "no prefix known yet";
  host_set_env_prefix("TITLEQ");
  host_switches_load();
  EXPECT_STREQ(host_switches().screenshot.get(), "title.ppm");
  setenv("QUILLMOOR_SCREENSHOT", "", 1);
  host_switches_load();
  EXPECT_STREQ(host_switches().screenshot.get(), "title.ppm") << "empty falls through";
  setenv("QUILLMOOR_SCREENSHOT", "own.ppm", 1);
  host_switches_load();
  EXPECT_STREQ(host_switches().screenshot.get(), "own.ppm");
  setenv("TITLEQ_SCREENSHOT", "", 1);
  unsetenv("QUILLMOOR_SCREENSHOT");
  host_switches_load();
  // The prefixed name is the last one tried, and an empty value there counts as unset too: null,
  // not "".
  EXPECT_EQ(host_switches().screenshot.get(), nullptr);
}

TEST_F(HostSwitchesTest, OwnNameOnlyAndKeptAsSet) {
  host_set_env_prefix("TITLEQ");
  setenv("TITLEQ_NO_LAUNCHER", "1", 1);
  unsetenv("QUILLMOOR_NO_LAUNCHER");
  host_switches_load();
  EXPECT_EQ(host_switches().no_launcher.get(), nullptr) << "no prefixed name";
  setenv("QUILLMOOR_NO_LAUNCHER", "", 1);
  setenv("QUILLMOOR_DEBUG_PORT", "", 1);
  host_switches_load();
  EXPECT_STREQ(host_switches().no_launcher.get(), "");
  EXPECT_STREQ(host_switches().debug_port.get(), "") << "set but empty stays set";
}

TEST_F(HostSwitchesTest, NumbersAsTheLookupReadsThem) {
  // The base follows the prefix of the text, so "0x10" is 16 and "010" is octal 8. Text without
  // digits gives the caller's fallback, here -99.
  const struct {
    const char *value;
    long want;
  } cases[] = {{nullptr, -99}, {"42", 42}, {"0x10", 16}, {"010", 8}, {"-3", -3}, {"abc", -99}, {"", -99}};
  for (const auto &c : cases) {
    if (c.value)
      setenv("QUILLMOOR_SCREENSHOT_FRAME", c.value, 1);
    else
      unsetenv("QUILLMOOR_SCREENSHOT_FRAME");
    host_switches_load();
    // Ties the record to the direct lookup; the next check pins the number itself, so both going
    // wrong alike would still show.
    EXPECT_EQ(host_switches().screenshot_frame.number(-99), host_getenv_long("SCREENSHOT_FRAME", -99));
    EXPECT_EQ(host_switches().screenshot_frame.number(-99), c.want) << (c.value ? c.value : "unset");
  }
}

TEST_F(HostSwitchesTest, TheRecordHoldsUntilReadAgain) {
  setenv("QUILLMOOR_SCREENSHOT", "first.ppm", 1);
  host_switches_load();
  const char *kept = host_switches().screenshot.get();
  setenv("QUILLMOOR_SCREENSHOT", "second.ppm", 1);
  EXPECT_STREQ(host_switches().screenshot.get(), "first.ppm");
  host_switches_load();
  EXPECT_STREQ(host_switches().screenshot.get(), "second.ppm");
  // Compares addresses, not text: the old pointer now reads "second.ppm", so a caller needing the
  // earlier value must copy it.
  EXPECT_EQ(kept, host_switches().screenshot.get()) << "pointers into the record stay good";
}

}  // namespace
