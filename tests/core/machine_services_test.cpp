// The services record the machine calls outside itself: each call reaches
// the installed service with its arguments, a missing entry (and a missing
// record) gives the "no service" answer, and the PPU's VRAM watch follows the
// record.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "chips/apu/apu_journal.h"
#include "chips/ppu.h"
#include "core/apu_clock.h"
#include "core/bus.h"
#include "core/frame.h"
#include "core/machine_services.h"
#include "core/runtime.h"
#include "core/machine_switches.h"
#include "core/snes.h"
#include "core/write_log.h"
#include "host/lower_hooks.h"
#include "support/headless.h"
#include "support/test_support.h"

namespace {

struct Seen {
  int runahead_asks = 0, state_changes = 0, stores = 0, ticks = 0;
  std::vector<uint32_t> filtered;  // address << 8 | value
  std::vector<uint32_t> vram;      // word address << 16 | word
  bool take_writes = false;
};
Seen g_seen;

const MachineServices kFakes = {
    [] { return ++g_seen.runahead_asks, true; },
    [] { g_seen.state_changes++; },
    [] { return ++g_seen.stores, 1; },
    [](uint32_t address, uint32_t value) {
      g_seen.filtered.push_back(address << 8 | value);
      return g_seen.take_writes ? 1 : 0;
    },
    [] { return 8192u; },
    [] { g_seen.ticks++; },
    [](uint16_t word_address, uint16_t value) { g_seen.vram.push_back((uint32_t)word_address << 16 | value); },
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr,
};

uint64_t journal_newest() {
  uint64_t oldest = 0, newest = 0;
  apu_journal_copy(0, 0, nullptr, &oldest, &newest);
  return newest;
}

class MachineServicesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_seen = Seen{};
    cpu_state_init(&g_cpu, g_ram);
    snes = snes_create(g_ram);
    ASSERT_NE(snes, nullptr);
    g_snes = snes;
    snes_reset(snes, true);
    snes_take_reset_vector(nullptr);
  }
  void TearDown() override {
    g_snes = nullptr;
    snes_destroy(snes);
    host_install_machine_services();  // as every test program starts
  }
  // A word written through the VRAM data port ($2116-$2119).
  void vram_word(uint16_t address, uint16_t word) {
    ppu_write(&snes->ppu, 0x15, 0x80);  // step after the high byte
    ppu_write(&snes->ppu, 0x16, (uint8_t)address);
    ppu_write(&snes->ppu, 0x17, (uint8_t)(address >> 8));
    ppu_write(&snes->ppu, 0x18, (uint8_t)word);
    ppu_write(&snes->ppu, 0x19, (uint8_t)(word >> 8));
  }
  Snes *snes = nullptr;
};

TEST_F(MachineServicesTest, EachCallReachesItsService) {
  machine_set_services(&kFakes);
  EXPECT_FALSE(machine_coverage_enabled());  // an entry left null: no coverage

  // The APU-write filter sees the CPU's port writes; one it takes never
  // reaches the APU (the journal notes each one that does). A port write
  // outside a frame credits the sound unit with the time since, which asks
  // whether run-ahead runs.
  const uint64_t before = journal_newest();
  apu_cpu_port_write(0x2141, 0x5A);
  const uint64_t after = journal_newest();
  EXPECT_GT(after, before);
  EXPECT_GT(g_seen.runahead_asks, 0) << "the sound unit's credit did not ask about run-ahead";
  g_seen.take_writes = true;
  apu_cpu_port_write(0x2142, 0xA5);
  EXPECT_EQ(journal_newest(), after);
  EXPECT_EQ(g_seen.filtered, (std::vector<uint32_t>{0x21415A, 0x2142A5}));

  // A console reset is a state change.
  snes_console_reset(1);
  EXPECT_EQ(g_seen.state_changes, 1);

  vram_word(0x1234, 0xBEEF);
  ASSERT_FALSE(g_seen.vram.empty());
  EXPECT_EQ(g_seen.vram.back(), 0x1234BEEFu);
}

// The services a boot and the frames ask, from where the machine asks
// them: the cartridge's load asks for the synthetic battery RAM (and makes
// it), every frame ends with the mod runtime's tick, every run of the
// interpreter asks whether coverage is captured.
TEST(MachineServicesAtWork, ABootAndItsFramesAskTheirServices) {
  static int coverage_asks, sram_asks;
  coverage_asks = sram_asks = 0;
  g_seen = Seen{};
  MachineServices fakes = kFakes;
  fakes.synthetic_sram_size = [] { return ++sram_asks, 8192u; };
  fakes.coverage_enabled = [] { return ++coverage_asks, false; };
  machine_set_services(&fakes);
  std::string error;
  ASSERT_TRUE(qmtest::headless_boot_file(qmtest::fixture_rom("hello_lorom"), {}, &error)) << error;
  EXPECT_GT(sram_asks, 0);
  EXPECT_EQ(g_snes->cart.sram_size, 8192) << "the synthetic battery RAM was not made";
  const int ticks = g_seen.ticks;
  qmtest::headless_run(3);
  EXPECT_EQ(g_seen.ticks - ticks, 3) << "a frame did not tick the mod runtime";
  EXPECT_GT(coverage_asks, 0) << "the interpreter never asked whether coverage is captured";
  host_install_machine_services();
}

// The write log's stop (a watched byte reaching its value) stores the
// battery RAM before the process ends.
TEST(MachineServicesAtWork, TheWriteLogsStopStoresTheBatteryRam) {
  EXPECT_EXIT(
      {
        setenv("QUILLMOOR_WLOG_ADDR", "0010:0010:/dev/null", 1);
        setenv("QUILLMOOR_WLOG_ADDR_HALT", "10:40", 1);
        machine_switches_load();
        MachineServices fakes = kFakes;
        fakes.store_battery_ram = [] {
          std::fputs("battery RAM stored\n", stderr);
          return 1;
        };
        machine_set_services(&fakes);
        wlog_addr_init();
        wlog_addr_write(0x7E, 0x0010, 0x3F, 1, nullptr);  // below the value: no stop
        std::fputs("still running\n", stderr);
        wlog_addr_write(0x7E, 0x0010, 0x41, 1, nullptr);
      },
      ::testing::ExitedWithCode(42), "still running\n(.|\n)*battery RAM stored");
}

TEST_F(MachineServicesTest, NoRecordMeansNoService) {
  for (const MachineServices *none : {static_cast<const MachineServices *>(nullptr), &kFakes}) {
    machine_set_services(none);
    if (none) machine_set_services(nullptr);  // a record, then none again
    EXPECT_FALSE(machine_runahead_active());
    EXPECT_EQ(machine_synthetic_sram_size(), 0u);
    EXPECT_FALSE(machine_filter_apu_write(0x2140, 1));
    EXPECT_FALSE(machine_coverage_enabled());
    machine_state_changed();
    machine_store_battery_ram();
    machine_mod_frame_tick();
    runtime_exit_hook();  // the coverage checkpoint: nothing to call
    const uint64_t before = journal_newest();
    apu_cpu_port_write(0x2140, 0x11);
    EXPECT_GT(journal_newest(), before);  // every write goes through
    snes_console_reset(1);
    vram_word(0x0100, 0x1111);
  }
  EXPECT_EQ(g_seen.runahead_asks + g_seen.state_changes + g_seen.stores + g_seen.ticks, 0);
  EXPECT_TRUE(g_seen.filtered.empty());
  EXPECT_TRUE(g_seen.vram.empty());
}

}  // namespace
