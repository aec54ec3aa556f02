// The bridge's own build of the interpreter core serves work RAM and plain
// ROM inline (one page lookup for both bytes of a 16-bit access, the
// opcode fetch done by the step). Each case runs one instruction twice from
// the same state: through the bus callbacks' general paths and through the
// bridge's core, and every effect must agree: registers, memory, bus time,
// the counts the detectors read, the open bus, the latched address and the
// volatile-read cache.
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "core/apu_clock.h"
#include "core/bridge.h"
#include "core/bridge_internal.h"
#include "core/bus.h"
#include "core/cart.h"
#include "core/cpu_state.h"
#include "core/interp_cpu.h"
#include "core/runtime.h"
#include "core/snes.h"
#include "support/bridge_machine.h"
#include "support/test_support.h"

namespace {

// Fits bridge_read8_slow to the callback signature of InterpCpu. The context is the CpuState that
// general_core stores, and the address is cut to the 24 bits of the bus before the call.
uint8_t slow_read8(void *context, uint32_t a) { return bridge_read8_slow((CpuState *)context, a & 0xFFFFFF); }

// A core on the machine's CPU with the bridge's general callbacks (reads
// always by the slow path).
InterpCpu general_core() {
  // Value-initialised, so each register and flag that a caller leaves unset starts the same in the
  // runs being compared.
  InterpCpu c{};
  c.context = &g_cpu;
  c.read8 = slow_read8;
  c.write8 = interp_bus_write8;
  c.read16 = interp_bus_read16;
  c.write16 = interp_bus_write16;
  return c;
}

// What one run leaves behind, copied out by value, because the second run overwrites the same
// globals, work RAM and cache.
struct Effects {
  InterpCpu core;
  uint64_t master, writes, vreads, unlisted, changes, others;
  uint32_t transfers, latched;
  uint8_t open_bus;
  std::vector<uint8_t> ram;
  std::vector<uint8_t> cache;
};

// One instruction and the state it starts from. The trailing members have defaults, so a row names
// them only up to the last one it needs.
struct Case {
  const char *name;
  std::vector<uint8_t> code;  // at pc24: ROM in bank $00 from $8000, or work RAM in bank $7E
  bool m8, x8;                // register widths
  uint16_t x;
  // Picks the pages a push or pull touches. A 16-bit push from $1000 writes its high byte at $1000
  // and its low byte at $0FFF, on either side of a 4 KB page edge.
  uint16_t s;
  uint32_t pc24 = 0x008000;
  // Bytes of work RAM set from `ram_at` on (pointers of the indirect modes).
  uint16_t ram_at = 0;
  // With {0x00, 0x21} at $10, LDA ($10),Y finds the pointer $2100 and, as run sets Y to 3, reads
  // $2103.
  std::vector<uint8_t> ram_bytes = {};
  bool poll = false;  // the step is one of a listed poll (poll_flag)
  // Starts the core in emulation mode, where RTS keeps its pulls in page $01: from S = $01FF it
  // takes its two bytes at $0100 and $0101.
  bool emulation = false;
};

class BridgeCore : public ::testing::Test {
 protected:
  void SetUp() override {
    s_ = qmtest::bridge_machine_begin([](uint8_t *ram) {
      // Neighbouring bytes differ by 37, and the shift moves the pattern by one each 512 bytes:
      // $0000 holds 0, $0001 holds 37 and $0200 holds 1. A read that is one byte or one such block
      // off therefore gives another value.
      for (uint32_t i = 0; i < kWramSize; i++) ram[i] = (uint8_t)(i * 37 + (i >> 9));
    });
    ASSERT_NE(s_, nullptr);
  }
  void TearDown() override { qmtest::bridge_machine_end(s_); }

  // Executes exactly one instruction from the given RAM and cache and returns its effects.
  // `bridge_core` picks only the step function: interp_bridge_step_fetched, which is handed an
  // opcode already fetched, or interp_step, which fetches its own.
  Effects run(const Case &k, bool bridge_core, const std::vector<uint8_t> &ram0,
              const std::vector<uint8_t> &cache0) {
    // The previous run has changed both, so each run starts by putting the case's snapshots back.
    memcpy(g_ram, ram0.data(), kWramSize);
    memcpy(volatile_read_cache, cache0.data(), cache0.size());
    InterpCpu c = general_core();
    c.flag_m = k.m8;
    c.flag_x = k.x8;
    c.flag_e = k.emulation;
    // With the carry set, XCE from native mode enters emulation.
    c.flag_c = 1;
    c.x = k.x;
    // Y is the same in every case. The long pointer $7FFFFC plus 3 gives $7FFFFF, the last byte of
    // work RAM, so a 16-bit read there takes its second byte from bank $80.
    c.y = 3;
    // The two halves differ, so a 16-bit store or push that swaps its bytes shows up in the
    // compared RAM.
    c.a = 0x5AA5;
    c.s = k.s;
    c.d = 0;
    // Absolute operands land in bank $00, where $0100 is the mirror of work RAM and $2122 is a PPU
    // port.
    c.db = 0;
    c.pb = (uint8_t)(k.pc24 >> 16);
    c.pc = (uint16_t)k.pc24;
    qmtest::bridge_counts_begin(0, 0);
    poll_flag = k.poll ? 1 : 0;
    if (bridge_core) {
      // The step's own fetch of a byte of a plain page, as the run loop
      // makes it.
      const uint8_t op = k.code[0];
      // The fetch imitated below takes its cost from the page table and holds only for a plain
      // page, so a case must put its opcode in plain ROM or work RAM.
      EXPECT_EQ(g_bridge_pages[k.pc24 >> 12].kind, kPagePlain);
      // Assigned, not added, so this must follow bridge_counts_begin. Without this transfer, its
      // cost, the latched address and the open bus, the bridge run would lack the opcode fetch
      // that interp_step makes through read8.
      bus_transfer_count = 1;
      bus_master_cycles = g_bridge_pages[k.pc24 >> 12].cost[fastrom_enabled];
      s_->cart.last_bus_address = k.pc24;
      g_cpu.open_bus = op;
      // The PC still points at the opcode here. The last argument is that same 24-bit address,
      // equal to k.pc24.
      interp_bridge_step_fetched(&c, op, ((uint32_t)c.pb << 16) | c.pc);
    } else {
      interp_step(&c);
    }
    // Counting stops before anything is copied out, and the depth and the poll flag go back to 0
    // so that one run's settings do not reach the next.
    bus_counting = 0;
    bridge_interp_depth = 0;
    poll_flag = 0;
    Effects e;
    e.core = c;
    e.master = bus_master_cycles;
    e.transfers = bus_transfer_count;
    e.writes = interp_write_count;
    e.vreads = volatile_read_count;
    e.unlisted = volatile_read_count_unlisted;
    e.changes = volatile_change_count;
    e.others = other_read_count;
    e.latched = s_->cart.last_bus_address;
    e.open_bus = g_cpu.open_bus;
    // All of work RAM is kept, not just the target address, so a stray write anywhere in it makes
    // the comparison fail.
    e.ram.assign(g_ram, g_ram + kWramSize);
    e.cache.assign((const uint8_t *)volatile_read_cache,
                   (const uint8_t *)volatile_read_cache + sizeof volatile_read_cache);
    return e;
  }

  Snes *s_ = nullptr;
};

// For each row a new ROM is built and loaded, RAM and cache are snapshotted, and the instruction
// runs first by the general paths and then by the bridge's core from those same snapshots.
TEST_F(BridgeCore, InlineAccessesMatchTheGeneralPaths) {
  // Pages are 4 KB. Code at $8FFE has its opcode there, its first operand byte at $8FFF and the
  // second at $9000, so the operand straddles two pages. The four-byte LDA at $8FFC ends exactly
  // on $8FFF, and the same code at $8FFD spills its last byte over.
  const Case cases[] = {
      {"LDA $1000,X (16-bit, volatile mirror)", {0xBD, 0x00, 0x10}, false, false, 2, 0x1F00},
      {"LDA $0FFF (16-bit across a page)", {0xAD, 0xFF, 0x0F}, false, true, 0, 0x1F00},
      {"LDA $7EFFFF (16-bit across banks)", {0xAF, 0xFF, 0xFF, 0x7E}, false, true, 0, 0x1F00},
      {"LDA $8010 (16-bit ROM)", {0xAD, 0x10, 0x80}, false, true, 0, 0x1F00},
      {"LDA $8010 (8-bit ROM)", {0xAD, 0x10, 0x80}, true, true, 0, 0x1F00},
      {"STA $7E2000 (16-bit)", {0x8F, 0x00, 0x20, 0x7E}, false, true, 0, 0x1F00},
      {"STA $0FFF (16-bit across a page)", {0x8D, 0xFF, 0x0F}, false, true, 0, 0x1F00},
      {"STA $10 (8-bit direct page)", {0x85, 0x10}, true, true, 0, 0x1F00},
      {"INC $0100 (16-bit read-modify-write)", {0xEE, 0x00, 0x01}, false, true, 0, 0x1F00},
      {"ASL $7F0100 (8-bit read-modify-write)", {0x0E, 0x00, 0x01}, true, true, 0, 0x1F00},
      {"PEA $1234 (stack)", {0xF4, 0x34, 0x12}, true, true, 0, 0x1F00},
      {"PHA 16-bit at a page edge", {0x48}, false, true, 0, 0x1000},
      {"PLA 16-bit", {0x68}, false, true, 0, 0x1EFE},
      {"MVN $7F,$7E (one byte)", {0x54, 0x7E, 0x7F}, false, false, 0x0040, 0x1F00},
      {"LDA $2137 (I/O)", {0xAD, 0x37, 0x21}, true, true, 0, 0x1F00},
      {"LDA $4212 twice the volatile", {0xAD, 0x12, 0x42}, false, true, 0, 0x1F00},
      {"STA $2122 (I/O write after the operand)", {0x8D, 0x22, 0x21}, true, true, 0, 0x1F00},
      {"STA $2122 (16-bit I/O write)", {0x8D, 0x22, 0x21}, false, true, 0, 0x1F00},
      {"LDA $7E0100,X (24-bit operand)", {0xBF, 0x00, 0x01, 0x7E}, false, false, 4, 0x1F00},
      {"JML $7E2000", {0x5C, 0x00, 0x20, 0x7E}, true, true, 0, 0x1F00},
      {"JSL $8123 (24-bit operand, stack)", {0x22, 0x23, 0x81, 0x00}, true, true, 0, 0x1F00},
      {"JSR $9000", {0x20, 0x00, 0x90}, true, true, 0, 0x1F00},
      {"BNE taken", {0xD0, 0x10}, true, true, 0, 0x1F00},
      {"REP #$30", {0xC2, 0x30}, true, true, 0, 0x1F00},
      {"BRK (the frame through the write callback)", {0x00, 0x00}, true, true, 0, 0x1F00},
      {"LDA $1234 with its operand across a page", {0xAD, 0x34, 0x12}, false, true, 0, 0x1F00, 0x008FFE},
      {"LDA $7E1234 with its operand across a page", {0xAF, 0x34, 0x12, 0x7E}, false, true, 0, 0x1F00,
       0x008FFD},
      {"LDA $1234 with its operand at a page's end", {0xAD, 0x34, 0x12}, false, true, 0, 0x1F00, 0x008FFC},
      {"LDA $7E1234 with its operand at a page's end", {0xAF, 0x34, 0x12, 0x7E}, false, true, 0, 0x1F00,
       0x008FFC},
      {"LDA $1000,X (code in work RAM)", {0xBD, 0x00, 0x10}, false, false, 2, 0x1F00, 0x7E2000},
      {"JML $008000 (code in work RAM)", {0x5C, 0x00, 0x80, 0x00}, true, true, 0, 0x1F00, 0x7E2FFC},
      {"LDA $1000,X (16-bit, volatile mirror, a listed poll)", {0xBD, 0x00, 0x10}, false, false, 2, 0x1F00,
       0x008000, 0, {}, true},
      {"LDA $10 (8-bit direct page, a listed poll)", {0xA5, 0x10}, true, true, 0, 0x1F00, 0x008000, 0, {}, true},
      {"LDA $2100 (write-only: the operand's open bus)", {0xAD, 0x00, 0x21}, true, true, 0, 0x1F00},
      {"LDA $2100 (16-bit, write-only pair)", {0xAD, 0x00, 0x21}, false, true, 0, 0x1F00},
      {"LDA $1FFF (16-bit, the mirror then I/O)", {0xAD, 0xFF, 0x1F}, false, true, 0, 0x1F00},
      {"STA $1FFF (16-bit, the mirror then I/O)", {0x8D, 0xFF, 0x1F}, false, true, 0, 0x1F00},
      {"INC $1FFF (16-bit read-modify-write, the mirror then I/O)", {0xEE, 0xFF, 0x1F}, false, true, 0, 0x1F00},
      {"PHA 16-bit with the stack at $2000 (I/O then the mirror)", {0x48}, false, true, 0, 0x2000},
      {"JSR $9000 with the stack at $2000", {0x20, 0x00, 0x90}, true, true, 0, 0x2000},
      {"LDA ($10),Y (pointer in the mirror, data in I/O)", {0xB1, 0x10}, true, true, 0, 0x1F00, 0x008000, 0x10,
       {0x00, 0x21}},
      {"LDA ($10),Y 16-bit (pointer and data in the mirror)", {0xB1, 0x10}, false, true, 0, 0x1F00, 0x008000,
       0x10, {0x40, 0x01}},
      {"LDA [$10],Y (long pointer to work RAM's last bytes)", {0xB7, 0x10}, false, true, 0, 0x1F00, 0x008000,
       0x10, {0xFC, 0xFF, 0x7F}},
      {"LDA $1234 with its operand wrapping the bank", {0xAD, 0x34, 0x12}, false, true, 0, 0x1F00, 0x00FFFE},
      {"LDA $7E1234 with its operand wrapping the bank", {0xAF, 0x34, 0x12, 0x7E}, false, true, 0, 0x1F00,
       0x00FFFE},
      {"BNE with its operand wrapping the bank", {0xD0, 0x10}, true, true, 0, 0x1F00, 0x00FFFF},
      {"LDA #$1234 with its operand wrapping the bank", {0xA9, 0x34, 0x12}, false, true, 0, 0x1F00, 0x00FFFE},
      // The stack's 16-bit pushes and pulls, in one page and across pages
      // or page $01's wrap.
      {"RTS", {0x60}, true, true, 0, 0x1EFE},
      {"RTS with the stack across a page", {0x60}, true, true, 0, 0x0FFE},
      {"RTS from the stack's last mirror byte into I/O", {0x60}, true, true, 0, 0x1FFE},
      {"PLX 16-bit across a page", {0xFA}, true, false, 0, 0x0FFE},
      {"PHX 16-bit", {0xDA}, true, false, 0x1234, 0x1F00},
      {"PEI ($10) across a page", {0xD4, 0x10}, true, true, 0, 0x1000},
      {"JSR $9000 with the stack at a page edge", {0x20, 0x00, 0x90}, true, true, 0, 0x1000},
      {"RTI (native)", {0x40}, true, true, 0, 0x1EF0},
      {"RTI (native) across a page", {0x40}, true, true, 0, 0x0FFD},
      {"PLP", {0x28}, false, false, 0x1234, 0x1EF0},
      {"SEP #$30 (16-bit index to 8)", {0xE2, 0x30}, false, false, 0x1234, 0x1F00},
      {"REP #$FF", {0xC2, 0xFF}, true, true, 0, 0x1F00},
      {"XCE (into emulation)", {0xFB}, false, false, 0x1234, 0x1F00},
      {"RTS (emulation, page $01's wrap)", {0x60}, true, true, 0, 0x01FF, 0x008000, 0, {}, false, true},
      {"JSR $9000 (emulation, page $01's wrap)", {0x20, 0x00, 0x90}, true, true, 0, 0x0100, 0x008000, 0, {},
       false, true},
      {"PEA $1234 (emulation, page $01's wrap)", {0xF4, 0x34, 0x12}, true, true, 0, 0x0100, 0x008000, 0, {},
       false, true},
      {"RTI (emulation, page $01's wrap)", {0x40}, true, true, 0, 0x01FE, 0x008000, 0, {}, false, true},
      {"XCE (out of emulation)", {0xFB}, true, true, 0, 0x01F0, 0x008000, 0, {}, false, true},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    // Built anew for each case, so no code of an earlier one remains. The 32 KB fill bank $00 from
    // $8000 to $FFFF, and $EA is NOP.
    std::vector<uint8_t> rom(0x8000, 0xEA);
    const bool in_ram = (k.pc24 >> 16) == 0x7E;
    for (size_t i = 0; i < k.code.size(); i++) {
      // (Code at a bank's end wraps to the bank's start: work RAM's mirror.)
      const uint16_t at = (uint16_t)(k.pc24 + i);
      // The 16-bit address does the wrapping. For three bytes at $FFFE, the first two go to
      // rom[0x7FFE] and rom[0x7FFF], and the third has address $0000 and goes to g_ram[0].
      if (in_ram)
        g_ram[at] = k.code[i];
      else if (at >= 0x8000)
        rom[at & 0x7FFF] = k.code[i];
      else
        g_ram[at] = k.code[i];
    }
    for (size_t i = 0; i < k.ram_bytes.size(); i++) g_ram[k.ram_at + i] = k.ram_bytes[i];
    // Data for the LDA $8010 cases: the 8-bit load gets $42 and the 16-bit one $9942. Both bytes
    // differ from the NOP fill and lie beyond the longest code placed at $8000, which is four
    // bytes.
    rom[0x10] = 0x42;
    rom[0x11] = 0x99;
    ASSERT_TRUE(cart_load(&s_->cart, kCartLoRom, rom.data(), (int32_t)rom.size(), 0));
    // Comes after the load and before the runs, because run reads the kind and cost of the code's
    // page from g_bridge_pages, which has to describe this cart.
    bridge_pages_check(&g_cpu);
    // Taken once the code and pointers are in place. RAM still holds what earlier cases wrote,
    // which does not affect the comparison, since both runs start from this copy.
    const std::vector<uint8_t> ram0(g_ram, g_ram + kWramSize);
    std::vector<uint8_t> cache0(sizeof volatile_read_cache, 0);
    // A cache that already holds some of the bytes read, so that both
    // changes and repeats are counted.
    VolatileCacheEntry seeded[kVolatileCacheSize] = {};
    // $1002 is the first byte LDA $1000,X reads with X = 2, $0100 is the target of INC and ASL,
    // and $1EFF is the first byte pulled with S = $1EFE.
    for (uint32_t a : {0x001002u, 0x000100u, 0x001EFFu}) {
      // The slot is the low six bits of the address folded on itself. $1002 gives $1012 and slot
      // 18, $0100 gives slot 1 and $1EFF gives slot 33, so the three entries do not overwrite each
      // other.
      VolatileCacheEntry &e = seeded[(a ^ (a >> 8) ^ (a >> 16)) & 63];
      e.address = a;
      e.value = ram0[a];
      e.valid = 1;
    }
    memcpy(cache0.data(), seeded, sizeof seeded);
    const Effects ref = run(k, false, ram0, cache0);
    const Effects got = run(k, true, ram0, cache0);
    // The registers are compared as one block of bytes; the cycle count is checked separately on
    // the next line.
    EXPECT_EQ(memcmp(reg_block(ref.core), reg_block(got.core), kRegBlockSize), 0);
    EXPECT_EQ(ref.core.cycles, got.core.cycles);
    EXPECT_EQ(ref.master, got.master);
    EXPECT_EQ(ref.transfers, got.transfers);
    EXPECT_EQ(ref.writes, got.writes);
    EXPECT_EQ(ref.vreads, got.vreads);
    EXPECT_EQ(ref.unlisted, got.unlisted);
    EXPECT_EQ(ref.changes, got.changes);
    EXPECT_EQ(ref.others, got.others);
    EXPECT_EQ(ref.latched, got.latched);
    EXPECT_EQ(ref.open_bus, got.open_bus);
    EXPECT_TRUE(ref.ram == got.ram);
    EXPECT_TRUE(ref.cache == got.cache);
    // Released at the end of each pass, before the next case loads its own ROM into the same cart.
    cart_free(&s_->cart);
  }
}

// The timing registers read inside the quiet window, where the beam and the
// refresh count lag the clock until the window is settled: through the
// bridge's core and through the general callbacks with the window open,
// each read must leave, once the window is settled, what the same read of a
// machine settled before it leaves (the byte, the flags it takes, the beam,
// the refresh count, the counts, the open bus, the volatile-read cache).
struct TimingCase {
  const char *name;
  uint16_t reg;
  // Where the beam stands at the machine's clock, before the lag is made up.
  uint16_t vpos, hpos;
  uint32_t lag;  // the clock's lead on the beam
  uint8_t nmi_flag, in_nmi, irq_flag;
  uint8_t flips;         // OPHCT's flip-flop in bit 0, OPVCT's in bit 1
  bool window = true;    // the window is open over the read
  uint32_t ref_lag = 0;  // the refresh reference's lag behind the beam's clock
};

// State of the machine and the counts after the window is settled. The members that lag inside the
// window are comparable only from that point on.
struct TimingEffects {
  uint16_t a, hpos, vpos;
  uint8_t in_vblank, nmi_flag, in_nmi, irq_flag, flips, open_bus;
  uint64_t clock, refresh_acc, refresh_ref, master, vreads, unlisted, changes, others, touches;
  uint32_t transfers, latched;
  std::vector<uint8_t> cache;
  // Compares every member, so a field added here joins the final check of the test without further
  // code.
  bool operator==(const TimingEffects &) const = default;
};

// kSettledFirst and kCallbacksInWindow both use interp_step and differ only in whether the window
// is closed before the read. kCoreInWindow changes the step function as well.
enum class TimingPath { kSettledFirst, kCoreInWindow, kCallbacksInWindow };

// Each case runs three times from the same rebuilt state. The settled machine gives the reference,
// and the two runs with the window left open must match it once they are settled too.
TEST_F(BridgeCore, TimingRegistersInTheQuietWindowMatchASettledMachine) {
  const TimingCase cases[] = {
      {"HVBJOY a dot before hblank", 0x4212, 100, 1000, 23, 0, 0, 0, 0},
      {"HVBJOY at hblank's first dot", 0x4212, 100, 1000, 24, 0, 0, 0, 0},
      {"HVBJOY in hblank, the beam not lagging", 0x4212, 100, 1024, 0, 0, 0, 0, 0},
      {"HVBJOY at the vblank line's first dot", 0x4212, 225, 0, 0, 1, 0, 0, 0},
      {"HVBJOY on the vblank line, lagging", 0x4212, 225, 10, 400, 1, 0, 0, 0},
      {"HVBJOY at the last dot before vblank", 0x4212, 224, 1300, 63, 0, 0, 0, 0},
      {"HVBJOY with the refresh behind the beam", 0x4212, 100, 1000, 30, 0, 0, 0, 0, true, 40},
      {"HVBJOY with the window closed", 0x4212, 100, 1000, 30, 0, 0, 0, 0, false},
      {"RDNMI the step after the NMI line begins", 0x4210, 225, 8, 30, 1, 0, 0, 0},
      {"RDNMI the step after the NMI line begins, window closed", 0x4210, 225, 8, 30, 1, 0, 0, 0, false},
      {"RDNMI in the NMI handler", 0x4210, 226, 500, 12, 0, 1, 0, 0},
      {"RDNMI with the flag clear", 0x4210, 20, 900, 200, 0, 0, 0, 0},
      {"TIMEUP with the flag up", 0x4211, 40, 100, 50, 0, 0, 1, 0},
      {"TIMEUP with the flag up, window closed", 0x4211, 40, 100, 50, 0, 0, 1, 0, false},
      {"OPHCT low byte", 0x213C, 40, 100, 50, 0, 0, 0, 0},
      {"OPVCT high byte", 0x213D, 40, 100, 50, 0, 0, 0, 2},
  };
  std::vector<uint8_t> rom(0x8000, 0xEA);
  ASSERT_TRUE(cart_load(&s_->cart, kCartLoRom, rom.data(), (int32_t)rom.size(), 0));
  const uint64_t beam_clock = 1000000;
  auto run = [&](const TimingCase &k, TimingPath path) {
    // The cart is loaded once and the instruction patched into its ROM for each run, at the bytes
    // seen from $00:8000. The operand is little-endian: $4212 becomes $12, $42.
    s_->cart.rom[0] = 0xAD;  // LDA abs, 8-bit
    s_->cart.rom[1] = (uint8_t)k.reg;
    s_->cart.rom[2] = (uint8_t)(k.reg >> 8);
    bridge_pages_check(&g_cpu);
    // Emptied for each run; otherwise a later path could find the byte cached by an earlier one
    // and count a repeat instead of a change.
    memset(volatile_read_cache, 0, sizeof volatile_read_cache);
    s_->vpos = k.vpos;
    s_->hpos = k.hpos;
    // Follows from the beam's line before the lag, so a row cannot give a line and a vblank state
    // that disagree.
    s_->in_vblank = k.vpos >= kVblankLine;
    s_->clock = beam_clock;
    s_->nmi_flag = k.nmi_flag;
    s_->in_nmi = k.in_nmi;
    s_->irq_flag = k.irq_flag;
    // Fixed latch values for the two counter rows. With its flip-flop clear, OPHCT gives the low
    // byte, $A5; with its own set, OPVCT gives the high part of $0F3.
    s_->ppu.h_latch = 0x1A5;
    s_->ppu.v_latch = 0x0F3;
    s_->ppu.ophct_flip = k.flips & 1;
    s_->ppu.opvct_flip = (k.flips >> 1) & 1;
    g_dram_refresh_ref = beam_clock - k.ref_lag;
    g_dram_refresh_acc = 10;
    // Both CPU clocks lead the machine's by the lag: for a lag of 24 they stand at 1000024 while
    // s_->clock stays at 1000000.
    g_cpu.master_cycles = g_cpu.bus_clock = beam_clock + k.lag;
    // The bound lies 100 cycles past the CPU's clock, which leaves room for the whole LDA: three
    // ROM fetches of 8 cycles and a register read of 6 make 30. A bound of 0 means no open window.
    g_bridge_window = {s_, k.window ? beam_clock + k.lag + 100 : 0};
    // A closed window leaves no lag: the machine is settled on every path.
    if (path == TimingPath::kSettledFirst || !k.window) bridge_window_close();
    InterpCpu c = general_core();
    // An 8-bit load reads one register only. A 16-bit load from $4210 would go on to $4211 and
    // take the IRQ flag as well.
    c.flag_m = c.flag_x = true;
    c.a = 0x5AA5;
    c.s = 0x1F00;
    c.pc = 0x8000;
    qmtest::bridge_counts_begin(0, 0);
    in_interpreter = 1;
    if (path == TimingPath::kCoreInWindow) {
      // The opcode fetch is accounted for by hand as in BridgeCore::run; 0x008 is the page of
      // $008000.
      bus_transfer_count = 1;
      bus_master_cycles = g_bridge_pages[0x008].cost[fastrom_enabled];
      s_->cart.last_bus_address = 0x008000;
      g_cpu.open_bus = 0xAD;
      interp_bridge_step_fetched(&c, 0xAD, 0x008000);
    } else {
      interp_step(&c);
    }
    in_interpreter = 0;
    bus_counting = 0;
    bridge_interp_depth = 0;
    // Must stand between the step and the copies below. On the in-window paths the beam and the
    // refresh count would otherwise still lag and differ from the reference.
    bridge_window_close();
    TimingEffects e;
    e.a = c.a;
    e.hpos = s_->hpos;
    e.vpos = s_->vpos;
    e.in_vblank = s_->in_vblank;
    e.nmi_flag = s_->nmi_flag;
    e.in_nmi = s_->in_nmi;
    e.irq_flag = s_->irq_flag;
    // Packed in the same bit order as TimingCase::flips, to record which half each counter port
    // would give next.
    e.flips = (uint8_t)(s_->ppu.ophct_flip | s_->ppu.opvct_flip << 1);
    e.open_bus = g_cpu.open_bus;
    e.clock = s_->clock;
    e.refresh_acc = g_dram_refresh_acc;
    e.refresh_ref = g_dram_refresh_ref;
    e.master = bus_master_cycles;
    e.vreads = volatile_read_count;
    e.unlisted = volatile_read_count_unlisted;
    e.changes = volatile_change_count;
    e.others = other_read_count;
    e.touches = io_touch_count;
    e.transfers = bus_transfer_count;
    e.latched = s_->cart.last_bus_address;
    e.cache.assign((const uint8_t *)volatile_read_cache,
                   (const uint8_t *)volatile_read_cache + sizeof volatile_read_cache);
    return e;
  };
  for (const TimingCase &k : cases) {
    SCOPED_TRACE(k.name);
    const TimingEffects ref = run(k, TimingPath::kSettledFirst);
    for (TimingPath path : {TimingPath::kCoreInWindow, TimingPath::kCallbacksInWindow}) {
      SCOPED_TRACE(path == TimingPath::kCoreInWindow ? "bridge core" : "general callbacks");
      const TimingEffects got = run(k, path);
      // These single checks name the field that differs when a path fails. The whole-struct
      // comparison at the end also covers the members not listed, such as vpos, in_vblank, the
      // flip-flops and the cache.
      EXPECT_EQ(ref.a, got.a);
      EXPECT_EQ(ref.nmi_flag, got.nmi_flag);
      EXPECT_EQ(ref.in_nmi, got.in_nmi);
      EXPECT_EQ(ref.irq_flag, got.irq_flag);
      EXPECT_EQ(ref.hpos, got.hpos);
      EXPECT_EQ(ref.clock, got.clock);
      EXPECT_EQ(ref.refresh_acc, got.refresh_acc);
      EXPECT_EQ(ref.vreads, got.vreads);
      EXPECT_EQ(ref.changes, got.changes);
      EXPECT_EQ(ref.open_bus, got.open_bus);
      EXPECT_TRUE(ref == got);
    }
  }
}

}  // namespace
