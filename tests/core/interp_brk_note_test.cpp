// The BRK note: its text, the per-core switch and the process-wide limit of
// 8 notes. Its own binary, so that no other test spends the shared count.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/interp_cpu.h"

namespace {

std::vector<uint8_t> g_mem(1u << 24, 0);
uint8_t rd(void *, uint32_t a) { return g_mem[a]; }
void wr(void *, uint32_t a, uint8_t v) { g_mem[a] = v; }

int count_notes(const std::string &s) {
  int n = 0;
  for (size_t p = s.find("[brk]"); p != std::string::npos; p = s.find("[brk]", p + 1)) ++n;
  return n;
}

TEST(InterpBrkNote, TextSwitchAndLimit) {
  InterpCpu *cpu = interp_create(nullptr, rd, wr);
  ASSERT_NE(cpu, nullptr);
  g_mem[0x00FFE6] = 0x00;
  g_mem[0x00FFE7] = 0x90;
  g_mem[0x129000] = 0x00;  // BRK (native)

  auto run_brk = [&](int report) {
    cpu->flag_e = 0;
    cpu->flag_m = 0;
    cpu->flag_x = 1;
    cpu->pb = 0x12;
    cpu->pc = 0x9000;
    cpu->s = 0x1FF0;
    cpu->brk_report = (uint8_t)report;
    return interp_step(cpu);
  };

  // Switched off: no note, and the shared count is not spent.
  testing::internal::CaptureStderr();
  EXPECT_EQ(run_brk(0), 8);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(cpu->pc, 0x9000);  // vectored to $00:9000
  EXPECT_EQ(cpu->pb, 0);

  testing::internal::CaptureStderr();
  run_brk(1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[brk] architectural BRK at $12:9000 (m=0 x=1 e=0 sp=$1FF0) -- vectoring; a guest "
            "that reaches BRK is off the rails\n");

  testing::internal::CaptureStderr();
  for (int i = 0; i < 10; ++i) run_brk(1);
  EXPECT_EQ(count_notes(testing::internal::GetCapturedStderr()), 7);
  interp_destroy(cpu);
}

}  // namespace
