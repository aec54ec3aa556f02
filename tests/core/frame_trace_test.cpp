// The WRAM change trace of the frame driver (QUILLMOOR_WRAM_TRACE_FILE).
// (Its own binary: the switch is read once per process.)
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "core/cpu_state.h"
#include "core/frame.h"
#include "core/machine_switches.h"
#include "support/headless.h"
#include "support/test_support.h"

namespace {
std::vector<std::string> lines_of(const std::string &path) {
  std::vector<std::string> out;
  std::ifstream in(path);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}
}  // namespace

TEST(FrameTrace, FirstFrameWritesEveryByteThenOnlyChanges) {
  const std::string dir = qmtest::make_temp_dir("frame_trace");
  const std::string path = dir + "/wram.jsonl";
  setenv("QUILLMOOR_WRAM_TRACE_FILE", path.c_str(), 1);
  machine_switches_load();
  std::string error;
  // The guest halts in WAI after its first instructions and writes nothing.
  ASSERT_TRUE(qmtest::headless_boot_file(qmtest::fixture_rom("sched_wai_idle"), {}, &error)) << error;
  qmtest::headless_run(30);  // the file is flushed every 30 trace frames
  std::vector<std::string> lines = lines_of(path);
  ASSERT_EQ(lines.size(), 8192u) << "frames 2 to 30 changed nothing";
  EXPECT_EQ(lines[0], "{\"f\":1,\"adr\":\"0x00000\",\"old\":\"0x00\",\"val\":\"0x00\"}");
  EXPECT_EQ(lines[0x31], "{\"f\":1,\"adr\":\"0x00031\",\"old\":\"0x00\",\"val\":\"0x77\"}");
  EXPECT_EQ(lines[8191], "{\"f\":1,\"adr\":\"0x01fff\",\"old\":\"0x00\",\"val\":\"0x00\"}");
  g_ram[0x1234] = 0x5C;
  g_ram[0x2000] = 0x11;  // beyond the traced 8 KiB
  qmtest::headless_run(30);
  lines = lines_of(path);
  ASSERT_EQ(lines.size(), 8193u);
  EXPECT_EQ(lines[8192], "{\"f\":31,\"adr\":\"0x01234\",\"old\":\"0x00\",\"val\":\"0x5c\"}");
  unsetenv("QUILLMOOR_WRAM_TRACE_FILE");
  machine_switches_load();
}
