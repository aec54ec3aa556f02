// The SA-1 fixture ROMs through the whole machine, headless.
#include <cstring>
#include <vector>

#include "core/cpu_state.h"
#include "core/snes.h"
#include "coprocessors/sa1.h"
#include "base/state_stream.h"
#include "support/headless.h"
#include "support/test_support.h"

namespace {

// Runs frames until work RAM $0010 holds a code, at most `limit` frames.
uint8_t run_to_result(int limit) {
  for (int f = 0; f < limit && g_ram[0x10] == 0; f++) qmtest::headless_run(1);
  return g_ram[0x10];
}

std::vector<uint8_t> save_machine() {
  StateStream measure = state_stream_mem_writer(nullptr, 0);
  snes_serialize(g_snes, &measure);
  std::vector<uint8_t> buf(measure.position);
  StateStream w = state_stream_mem_writer(buf.data(), buf.size());
  snes_serialize(g_snes, &w);
  EXPECT_FALSE(w.failed);
  return buf;
}

void load_machine(const std::vector<uint8_t> &buf) {
  StateStream r = state_stream_mem_reader(buf.data(), buf.size());
  snes_serialize(g_snes, &r);
  EXPECT_FALSE(r.failed);
}

}  // namespace

TEST(Sa1Rom, FixturePassesEveryCheck) {
  std::string error;
  ASSERT_TRUE(qmtest::headless_boot_file(qmtest::fixture_rom("sa1_check"), {}, &error)) << error;
  ASSERT_EQ(g_snes->cart.type, kCartSa1);
  ASSERT_NE(g_snes->cart.coproc, nullptr);
  EXPECT_STREQ(g_snes->cart.roles->name, "sa1");
  const uint8_t code = run_to_result(600);
  EXPECT_EQ(code, 0x01) << "first failing check: " << (code & 0x7F);
  Sa1 *sa = (Sa1 *)g_snes->cart.coproc;
  EXPECT_GT(sa->steps, 1000u);
  // The SA-1 never runs ahead of the console by more than one instruction.
  EXPECT_LE(sa->clock, g_cpu.master_cycles + 64);
}

struct Snapshot {
  std::vector<uint8_t> wram, iram, bwram;
  uint64_t steps;
  uint16_t pc;
};

Snapshot snapshot() {
  Sa1 *sa = (Sa1 *)g_snes->cart.coproc;
  Snapshot s;
  s.wram.assign(g_ram, g_ram + kWramSize);
  s.iram.assign(sa->iram, sa->iram + kSa1IramSize);
  s.bwram.assign(sa->bwram, sa->bwram + sa->bwram_size);
  s.steps = sa->steps;
  s.pc = sa->core->pc;
  return s;
}

// A state loaded where it was saved (the console's clock put back with the
// CPU, as a rollback does) continues exactly as the first run did.
TEST(Sa1Rom, SavedMachineContinuesIdentically) {
  std::string error;
  ASSERT_TRUE(qmtest::headless_boot_file(qmtest::fixture_rom("sa1_busy"), {}, &error)) << error;
  qmtest::headless_run(20);
  const std::vector<uint8_t> state = save_machine();
  const CpuState cpu = g_cpu;
  const uint64_t machine_clock = g_snes->clock;
  const uint64_t refresh_acc = g_dram_refresh_acc, refresh_ref = g_dram_refresh_ref;
  qmtest::headless_run(30);
  const Snapshot a = snapshot();
  g_cpu = cpu;
  g_snes->clock = machine_clock;
  g_dram_refresh_acc = refresh_acc;
  g_dram_refresh_ref = refresh_ref;
  load_machine(state);
  qmtest::headless_run(30);
  const Snapshot b = snapshot();
  EXPECT_GT(a.steps, 10000u);
  EXPECT_EQ(a.steps, b.steps);
  EXPECT_EQ(a.pc, b.pc);
  EXPECT_TRUE(a.iram == b.iram);
  EXPECT_TRUE(a.bwram == b.bwram);
  EXPECT_TRUE(a.wram == b.wram);
}

// A state loaded later in the session is re-based to the console's clock:
// the SA-1 does not race through the time between, and keeps running.
TEST(Sa1Rom, StateLoadedLaterRebasesTheClock) {
  std::string error;
  ASSERT_TRUE(qmtest::headless_boot_file(qmtest::fixture_rom("sa1_busy"), {}, &error)) << error;
  qmtest::headless_run(10);
  const std::vector<uint8_t> state = save_machine();
  qmtest::headless_run(100);
  load_machine(state);
  Sa1 *sa = (Sa1 *)g_snes->cart.coproc;
  EXPECT_GE(sa->clock + 64, g_snes->clock);
  EXPECT_LE(sa->clock, g_snes->clock + 64);
  const uint16_t before = (uint16_t)(sa->iram[0x10] | sa->iram[0x11] << 8);
  qmtest::headless_run(1);
  const uint16_t after = (uint16_t)(sa->iram[0x10] | sa->iram[0x11] << 8);
  EXPECT_NE(before, after);
  // One frame of SA-1 time, not the hundred frames between save and load.
  EXPECT_LT((uint16_t)(after - before), 20000);
}

// A block switch by the CPU is seen by its very next ROM read, even of a
// page it has read before (the bridge keeps ROM pages in its page table).
TEST(Sa1Rom, BlockSwitchReachesTheCpuAtOnce) {
  std::vector<uint8_t> rom(0x200000, 0xEA);
  const uint8_t boot[] = {0x78, 0x18, 0xFB, 0x5C, 0x10, 0x80, 0x20};  // SEI CLC XCE JML $208010
  memcpy(&rom[0], boot, sizeof boot);
  const uint8_t body[] = {0xAF, 0x00, 0x90, 0x00, 0x8F, 0x00, 0x01, 0x7E,   // LDA $009000; STA $7E0100
                          0xA9, 0x81, 0x8F, 0x20, 0x22, 0x00,               // LDA #$81; STA $002220
                          0xAF, 0x00, 0x90, 0x00, 0x8F, 0x01, 0x01, 0x7E,   // LDA $009000; STA $7E0101
                          0x80, 0xFE};                                      // BRA *
  memcpy(&rom[0x100010], body, sizeof body);
  rom[0x1000] = 0x11;    // block 0 at $00:9000
  rom[0x101000] = 0x22;  // block 1 at $00:9000
  const char title[] = "QUILLMOOR SA1 BLOCKS ";
  memcpy(&rom[0x7FC0], title, 21);
  rom[0x7FD5] = 0x23;
  rom[0x7FD6] = 0x35;
  rom[0x7FD7] = 0x0B;
  rom[0x7FD8] = 0x03;
  rom[0x7FD9] = 0x01;
  rom[0x7FDA] = 0x00;
  rom[0x7FDB] = 0x00;
  rom[0x7FFC] = 0x00;
  rom[0x7FFD] = 0x80;
  qmtest::fix_lorom_checksum(rom);
  std::string error;
  ASSERT_TRUE(qmtest::headless_boot(rom, {}, &error)) << error;
  ASSERT_EQ(g_snes->cart.type, kCartSa1);
  g_ram[0x100] = g_ram[0x101] = 0;
  qmtest::headless_run(2);
  EXPECT_EQ(g_ram[0x100], 0x11);
  EXPECT_EQ(g_ram[0x101], 0x22);
}
