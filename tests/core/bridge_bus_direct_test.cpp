// The slow read serves the SuperFX's ROM, RAM and registers and the PPU's
// read ports directly, and the volatile mirror of work RAM from its page.
// Each case reads one byte twice from the same machine: by the read
// callback's slow path and by the general path, and every effect must
// agree: the byte, the bus time, the counts the detectors read, the I/O
// touch count, the open bus, the latched address, the volatile-read cache
// and, on a SuperFX board, how far the chip was caught up and what it did.
#include <cstring>
#include <vector>

#include "chips/ppu.h"
#include "coprocessors/gsu.h"
#include "core/apu_clock.h"
#include "core/bridge.h"
#include "core/bridge_internal.h"
#include "core/bus.h"
#include "core/cart.h"
#include "core/cpu_state.h"
#include "core/runtime.h"
#include "core/snes.h"
#include "support/bridge_machine.h"
#include "support/test_support.h"

namespace {

// The SuperFX's state before the read: stopped, running with the ROM and
// RAM given to it (the CPU then reads stand-in bytes), or running with
// both left to the CPU.
enum class Chip { None, Stopped, RunningHolding, RunningFree };

struct Case {
  const char *name;
  Chip chip;
  uint32_t a;
  bool poll = false;
  bool fastrom = false;
  bool machine_ahead = false;  // the machine's clock past the CPU's
};

struct Effects {
  uint8_t v, open_bus;
  uint64_t master, vreads, unlisted, changes, others, touches;
  uint32_t transfers, latched;
  std::vector<uint8_t> cache;
  uint16_t r15 = 0, sfr = 0;
  uint64_t stamp = 0;
  uint64_t clock;
  uint8_t counters[4];  // the latched beam counters as read afterwards
};

class BridgeBusDirect : public ::testing::Test {
 protected:
  void SetUp() override {
    s_ = qmtest::bridge_machine_begin();
    ASSERT_NE(s_, nullptr);
  }
  void TearDown() override {
    poll_flag = 0;
    fastrom_enabled = false;
    qmtest::bridge_machine_end(s_);
  }

  // A fresh machine for the case, its bytes distinct by address.
  void prepare(const Case &k) {
    cart_free(&s_->cart);
    snes_destroy(s_);
    s_ = snes_create(g_ram);
    ASSERT_NE(s_, nullptr);
    g_snes = s_;
    for (uint32_t i = 0; i < kWramSize; i++) g_ram[i] = (uint8_t)(i * 37 + (i >> 9));
    std::vector<uint8_t> rom(0x40000);
    for (uint32_t i = 0; i < rom.size(); i++) rom[i] = (uint8_t)(i * 13 + (i >> 8) * 5 + 1);
    if (k.chip == Chip::None) {
      ASSERT_TRUE(cart_load(&s_->cart, kCartLoRom, rom.data(), (int32_t)rom.size(), 0));
    } else {
      ASSERT_TRUE(cart_load(&s_->cart, kCartSuperFx, rom.data(), (int32_t)rom.size(), 0x10000));
      for (int32_t i = 0; i < s_->cart.sram_size; i++) s_->cart.sram[i] = (uint8_t)(i * 11 + (i >> 8) + 3);
      Gsu *g = (Gsu *)s_->cart.coproc;
      ASSERT_NE(g, nullptr);
      for (int i = 0; i < 16; i++) g->r[i] = (uint16_t)(0x1111 * i + 0x0123);
      g->r[15] = 0x8000;
      g->pbr = 0x00;
      g->sfr = 0x0000;
      g->scmr = 0x00;
      if (k.chip == Chip::RunningHolding || k.chip == Chip::RunningFree) g->sfr |= kGsuSfrG;
      if (k.chip == Chip::RunningHolding) g->scmr |= 0x18;
    }
    fastrom_enabled = k.fastrom;
    bridge_pages_check(&g_cpu);
    memset(volatile_read_cache, 0, sizeof volatile_read_cache);
    // A cache already holding the byte of some of the addresses read (as
    // the general path would read it now), so that repeats are seen too.
    for (uint32_t a : {0x000010u, 0x3F1FFFu, 0x002137u}) {
      VolatileCacheEntry &e = volatile_read_cache[(a ^ (a >> 8) ^ (a >> 16)) & 63];
      e.address = a;
      e.value = a < 0x2000 || (a & 0xFFFF) < 0x2000 ? g_ram[a & 0x1FFF] : 0;
      e.valid = 1;
    }
    qmtest::bridge_counts_begin(3, 1);
    poll_flag = k.poll ? 1 : 0;
    // The CPU's clock ahead of the machine's, so that the catch-ups to
    // either show.
    g_cpu.master_cycles = 4000;
    s_->clock = k.machine_ahead ? 4600 : 3600;
    g_cpu.open_bus = 0x5C;
    s_->cart.last_bus_address = 0;
  }

  Effects read(const Case &k, bool slow) {
    prepare(k);
    Effects e;
    e.v = slow ? bridge_read8_slow(&g_cpu, k.a) : bridge_read8_general_for_tests(&g_cpu, k.a);
    bus_counting = 0;
    bridge_interp_depth = 0;
    e.open_bus = g_cpu.open_bus;
    e.master = bus_master_cycles;
    e.transfers = bus_transfer_count;
    e.vreads = volatile_read_count;
    e.unlisted = volatile_read_count_unlisted;
    e.changes = volatile_change_count;
    e.others = other_read_count;
    e.touches = io_touch_count;
    e.latched = s_->cart.last_bus_address;
    e.clock = s_->clock;
    for (int i = 0; i < 4; i++) e.counters[i] = ppu_read(&s_->ppu, (uint8_t)(0x3C + i / 2));
    e.cache.assign((const uint8_t *)volatile_read_cache,
                   (const uint8_t *)volatile_read_cache + sizeof volatile_read_cache);
    if (k.chip != Chip::None) {
      const Gsu *g = (const Gsu *)s_->cart.coproc;
      e.r15 = g->r[15];
      e.sfr = g->sfr;
      e.stamp = g->stamp;
    }
    return e;
  }

  Snes *s_ = nullptr;
};

TEST_F(BridgeBusDirect, SlowReadsMatchTheGeneralPath) {
  const Case cases[] = {
      // The volatile mirror of work RAM at its bank mirrors and page edges.
      {"mirror $00:0000", Chip::None, 0x000000},
      {"mirror $00:0010 (cached)", Chip::None, 0x000010},
      {"mirror $00:0FFF", Chip::None, 0x000FFF},
      {"mirror $00:1000", Chip::None, 0x001000},
      {"mirror $3F:1FFF (cached)", Chip::None, 0x3F1FFF},
      {"mirror $80:0123", Chip::None, 0x800123},
      {"mirror $BF:1FFF, a listed poll", Chip::None, 0xBF1FFF, true},
      {"mirror $12:0800 on a SuperFX board", Chip::Stopped, 0x120800},
      {"mirror $80:1FFF while the SuperFX runs", Chip::RunningHolding, 0x801FFF},
      // The PPU's read ports and their neighbours.
      {"$2134", Chip::None, 0x002134},
      {"$2137 the beam latch (cached)", Chip::None, 0x002137},
      {"$80:2137", Chip::None, 0x802137},
      {"$2138", Chip::None, 0x002138},
      {"$213C the latched counter", Chip::None, 0x00213C},
      {"$3F:213E", Chip::None, 0x3F213E},
      {"$BF:213F, a listed poll", Chip::None, 0xBF213F, true},
      {"$2133 (write-only: open bus)", Chip::None, 0x002133},
      {"$2100 (write-only: open bus)", Chip::None, 0x002100},
      {"$2140 (an APU port)", Chip::None, 0x002140},
      {"$2000 (nothing there)", Chip::None, 0x002000},
      {"$2FFF (nothing there)", Chip::None, 0x002FFF},
      {"$2137 on a SuperFX board", Chip::RunningFree, 0x002137},
      {"$40:2137 (ROM bank, not a port)", Chip::None, 0x402137},
      // Open bus and I/O of the other pages.
      {"$4000 (open bus)", Chip::None, 0x004000},
      {"$5FFF (open bus)", Chip::None, 0x005FFF},
      {"$3030 of a plain board (open bus)", Chip::None, 0x003030},
      {"$6000 of a plain board", Chip::None, 0x006000},
      // The SuperFX's registers.
      {"SFR low $3030, stopped", Chip::Stopped, 0x003030},
      {"SFR low $3030, running", Chip::RunningFree, 0x003030},
      {"SFR high $3031 (takes the IRQ flag)", Chip::RunningFree, 0x003031},
      {"R0 $3000 at the page's start", Chip::RunningHolding, 0x003000},
      {"R15 $301F, running", Chip::RunningHolding, 0x80301F},
      {"cache $3100", Chip::Stopped, 0x003100},
      {"cache $32FF at the window's end", Chip::RunningFree, 0x3F32FF},
      {"$3300 past the window (open bus)", Chip::RunningFree, 0x003300},
      {"$3FFF at the page's end", Chip::Stopped, 0xBF3FFF},
      {"SFR low $3030, a listed poll", Chip::RunningFree, 0x003030, true},
      {"SFR low $3030, the machine ahead", Chip::RunningFree, 0x003030, false, false, true},
      {"R15 $301E, the machine ahead", Chip::RunningHolding, 0x00301E, false, false, true},
      // The SuperFX's ROM.
      {"ROM $00:8000", Chip::Stopped, 0x008000},
      {"ROM $00:FFFF", Chip::Stopped, 0x00FFFF},
      {"ROM $3F:8FFF", Chip::Stopped, 0x3F8FFF},
      {"ROM $80:9000, FastROM", Chip::Stopped, 0x809000, false, true},
      {"ROM $00:FFEA while the chip holds it", Chip::RunningHolding, 0x00FFEA},
      {"ROM $00:8001 while the chip runs from RAM", Chip::RunningFree, 0x008001},
      {"ROM $40:0000", Chip::Stopped, 0x400000},
      {"ROM $5F:FFFF", Chip::Stopped, 0x5FFFFF},
      {"ROM $60:1234", Chip::Stopped, 0x601234},
      {"ROM $C0:0FFF, FastROM", Chip::Stopped, 0xC00FFF, false, true},
      {"ROM $C1:2000 while the chip holds it", Chip::RunningHolding, 0xC12000},
      {"ROM $7D:FFFF", Chip::Stopped, 0x7DFFFF},
      // The SuperFX's RAM.
      {"RAM $70:0000", Chip::Stopped, 0x700000},
      {"RAM $71:FFFF", Chip::Stopped, 0x71FFFF},
      {"RAM $F0:1000", Chip::RunningFree, 0xF01000},
      {"RAM $70:0100 while the chip holds it", Chip::RunningHolding, 0x700100},
      {"RAM $00:6000", Chip::Stopped, 0x006000},
      {"RAM $3F:7FFF", Chip::Stopped, 0x3F7FFF},
      {"RAM $80:6FFF while the chip holds it", Chip::RunningHolding, 0x806FFF},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    const Effects ref = read(k, false);
    const Effects got = read(k, true);
    EXPECT_EQ(ref.v, got.v);
    EXPECT_EQ(ref.open_bus, got.open_bus);
    EXPECT_EQ(ref.master, got.master);
    EXPECT_EQ(ref.transfers, got.transfers);
    EXPECT_EQ(ref.vreads, got.vreads);
    EXPECT_EQ(ref.unlisted, got.unlisted);
    EXPECT_EQ(ref.changes, got.changes);
    EXPECT_EQ(ref.others, got.others);
    EXPECT_EQ(ref.touches, got.touches);
    EXPECT_EQ(ref.latched, got.latched);
    EXPECT_TRUE(ref.cache == got.cache);
    EXPECT_EQ(ref.r15, got.r15);
    EXPECT_EQ(ref.sfr, got.sfr);
    EXPECT_EQ(ref.stamp, got.stamp);
    EXPECT_EQ(ref.clock, got.clock);
    EXPECT_EQ(memcmp(ref.counters, got.counters, sizeof ref.counters), 0);
  }
}

}  // namespace
