// General DMA reading a plain source page as a block, and going to the
// colour, sprite table and work-RAM ports as runs, against the byte path
// (dma_set_block_reads(false)): the same video memory, channel registers
// and machine state, for single transfers to every port from every kind of
// source (work RAM and its mirror, ROM, the cartridge's RAM, the SuperFX's
// RAM and ROM while the CPU holds them and while the chip does, registers
// and unmapped bytes, runs across their edges, the work-RAM port over its
// own source) and over whole runs of fixtures and public ROMs, compared
// frame by frame in the memories, the chips' records, the CPU and the
// picture.

#include <cstring>
#include <string>
#include <vector>

#include "chips/ppu.h"
#include "core/dma.h"
#include "core/fast_path_counts.h"
#include "core/machine_switches.h"
#include "core/snes.h"
#include "core/bridge.h"
#include "core/cpu_state.h"
#include "core/write_log.h"
#include "snapshots/state_file.h"
#include "support/headless.h"
#include "support/test_support.h"

namespace {

uint64_t fnv(const void *data, size_t n, uint64_t h = 1469598103934665603ull) {
  const uint8_t *b = static_cast<const uint8_t *>(data);
  for (size_t i = 0; i < n; i++) h = (h ^ b[i]) * 1099511628211ull;
  return h;
}

struct BlockReadsOff {
  BlockReadsOff() { dma_set_block_reads(false); }
  ~BlockReadsOff() { dma_set_block_reads(true); }
};

// The machine's switch of DMA at block speed off (QUILLMOOR_NO_DMA_BLOCK):
// neither runs nor block reads, every byte on its own.
struct DmaBlockSwitchedOff {
  const bool was = machine_switches().dma_block;
  DmaBlockSwitchedOff() { g_machine_switches.dma_block = false; }
  ~DmaBlockSwitchedOff() { g_machine_switches.dma_block = was; }
};

struct Source {
  const char *label;
  uint8_t dmap;  // mode 1; +$08 fixed, +$10 decrementing
  uint16_t a_addr;
  uint8_t a_bank;
  uint32_t size;
  // The bytes the block path reads from plain pages as blocks (the rest it
  // reads on the bus), and the same while the SuperFX holds its memory.
  uint32_t block;
  uint32_t chip_block = 0;
};

// Runs each transfer from the same machine state with block reads on and
// off; the video memory, the port address and the channels must match, and
// the transfer must have moved `size` words' worth of bytes, as runs to the
// port both ways, the source read as blocks as the case says (`chip_holds`:
// the SuperFX holds its memory) with block reads on and never with them off.
void compare_sources(const Source *cases, size_t count, bool chip_holds = false) {
  Snes *s = g_snes;
  const Ppu ppu_before = s->ppu;
  const Dma dma_before = s->dma;
  for (size_t k = 0; k < count; k++) {
    const Source &c = cases[k];
    uint64_t vram[2];
    uint16_t addr[2];
    DmaChannel ch[2][8];
    FastPathCounts counts[2];
    for (int on = 0; on < 2; on++) {
      s->ppu = ppu_before;
      s->dma = dma_before;
      // A pattern in video memory that no source reproduces, so every byte
      // the transfer writes shows.
      for (int i = 0; i < 0x8000; i++) s->ppu.vram[i] = static_cast<uint16_t>(0xA5C3 ^ (i * 40503u));
      snes_write(s, 0x2115, 0x80);
      snes_write(s, 0x2116, 0x00);
      snes_write(s, 0x2117, 0x10);
      snes_write(s, 0x4320, c.dmap);
      snes_write(s, 0x4321, 0x18);
      snes_write(s, 0x4322, static_cast<uint8_t>(c.a_addr));
      snes_write(s, 0x4323, static_cast<uint8_t>(c.a_addr >> 8));
      snes_write(s, 0x4324, c.a_bank);
      snes_write(s, 0x4325, static_cast<uint8_t>(c.size));
      snes_write(s, 0x4326, static_cast<uint8_t>(c.size >> 8));
      const DmaGeneralPlan plan = {};
      fast_path_counts_reset();
      if (on) {
        dma_run_general(&s->dma, 0x04, &plan);
      } else {
        BlockReadsOff off;
        dma_run_general(&s->dma, 0x04, &plan);
      }
      counts[on] = fast_path_counts();
      vram[on] = fnv(s->ppu.vram, sizeof s->ppu.vram);
      addr[on] = s->ppu.vram_addr;
      std::memcpy(ch[on], s->dma.channels, sizeof ch[on]);
    }
    EXPECT_EQ(vram[0], vram[1]) << c.label;
    EXPECT_EQ(addr[0], addr[1]) << c.label;
    EXPECT_EQ(std::memcmp(ch[0], ch[1], sizeof ch[0]), 0) << c.label;
    EXPECT_EQ(uint16_t(addr[1] - 0x1000), uint16_t(c.size / 2)) << c.label;
    for (int on = 0; on < 2; on++) {
      EXPECT_EQ(counts[on].dma_bytes, c.size) << c.label;
      EXPECT_EQ(counts[on].dma_run_bytes, c.size) << c.label << ": not moved as runs";
    }
    EXPECT_EQ(counts[0].dma_block_bytes, 0u) << c.label << ": read as blocks with block reads off";
    EXPECT_EQ(counts[1].dma_block_bytes, chip_holds ? c.chip_block : c.block) << c.label << ": the bytes read as blocks";
  }
  s->ppu = ppu_before;
  s->dma = dma_before;
}

TEST(DmaBlockReads, PlainBoardSourcesMatchByteByByte) {
  std::string error;
  ASSERT_TRUE(qmtest::headless_boot_file(qmtest::fixture_rom("sram_counter"), {}, &error)) << error;
  qmtest::headless_run(2);
  Snes *s = g_snes;
  for (int i = 0; i < 0x20000; i++) s->ram[i] = static_cast<uint8_t>(i * 13 + (i >> 8) * 7 + 3);
  ASSERT_NE(s->cart.sram, nullptr);
  for (int i = 0; i < s->cart.sram_size; i++) s->cart.sram[i] = static_cast<uint8_t>(i * 29 + 5);
  const Source kCases[] = {
      {"work RAM, bank $7E", 0x01, 0x0000, 0x7E, 4096, 4096},
      {"work RAM, bank $7F from mid-page", 0x01, 0x1234, 0x7F, 3001, 3001},
      {"work RAM wrapping at the bank's end", 0x01, 0xFF80, 0x7F, 512, 512},
      {"low mirror running into the registers", 0x01, 0x1F00, 0x00, 1024, 256},
      {"low mirror in a high system bank", 0x01, 0x0100, 0x80, 2048, 2048},
      {"registers $2100-$21FF read 0", 0x01, 0x2100, 0x00, 512, 0},
      {"CPU and DMA registers", 0x01, 0x4200, 0x00, 768, 0},
      {"unmapped $6000 of a system bank", 0x01, 0x6000, 0x00, 1024, 0},
      {"ROM", 0x01, 0x8000, 0x00, 8192, 8192},
      {"ROM of a high bank wrapping into the low half", 0x01, 0xFF00, 0x80, 1024, 1024},
      {"ROM at $40:0000", 0x01, 0x0000, 0x40, 2048, 2048},
      {"cartridge RAM at $70:0000", 0x01, 0x0000, 0x70, 2048, 2048},
      {"cartridge RAM mirrored past its size", 0x01, 0x7F00, 0x70, 1024, 1024},
      {"fixed source in work RAM", 0x09, 0x0345, 0x7E, 1000, 1000},
      {"fixed source in the registers", 0x09, 0x2137, 0x00, 64, 0},
      {"decrementing in work RAM across pages", 0x11, 0x0480, 0x7E, 1500, 1500},
      {"decrementing across the bank's start", 0x11, 0x0100, 0x7F, 1000, 1000},
      {"decrementing from ROM into the registers' banks' low half", 0x11, 0x8040, 0x00, 256, 65},
      {"size register 0: 65,536 bytes", 0x01, 0x0000, 0x7E, 0x10000, 65536},
  };
  compare_sources(kCases, sizeof kCases / sizeof kCases[0]);
}

// Boots the SuperFX fixture two frames in and fills the chip's RAM with a
// pattern every byte of which tells its offset apart from its neighbours'.
void boot_superfx_with_ram_pattern() {
  std::string error;
  ASSERT_TRUE(qmtest::headless_boot_file(qmtest::fixture_rom("gsu_busy"), {}, &error)) << error;
  qmtest::headless_run(2);
  Snes *s = g_snes;
  ASSERT_NE(s->cart.sram, nullptr);
  for (int i = 0; i < s->cart.sram_size; i++) s->cart.sram[i] = static_cast<uint8_t>(i * 31 + 11);
}

TEST(DmaBlockReads, SuperFxRamSourcesFollowWhoHoldsTheRam) {
  boot_superfx_with_ram_pattern();
  if (HasFatalFailure()) return;
  Snes *s = g_snes;
  const Source kCases[] = {
      {"chip RAM at $70:0000", 0x01, 0x0000, 0x70, 8192, 8192, 0},
      {"chip RAM at $71:8000", 0x01, 0x8000, 0x71, 4096, 4096, 0},
      {"chip RAM mirror at $F0:FF00 wrapping", 0x01, 0xFF00, 0xF0, 1024, 1024, 0},
      {"chip RAM window at $00:6000 into ROM", 0x01, 0x7C00, 0x00, 2048, 2048, 1024},
      {"chip registers at $3000", 0x01, 0x3000, 0x00, 1024, 0, 0},
      {"decrementing in chip RAM", 0x11, 0x1080, 0x70, 600, 600, 0},
  };
  // The fixture's program never stops; first with the RAM left to the CPU
  // (its screen mode register keeps it), then with the RAM given to the
  // chip, where the CPU's reads get 0.
  ASSERT_NE(snes_read(s, 0x703000), 0);
  compare_sources(kCases, sizeof kCases / sizeof kCases[0]);
  snes_write(s, 0x303A, 0x09);
  ASSERT_EQ(snes_read(s, 0x703001), 0) << "the chip holds its RAM";
  compare_sources(kCases, sizeof kCases / sizeof kCases[0], true);
  snes_write(s, 0x303A, 0x01);
}

// ---- Every port and source against the byte path, in the whole machine ----

std::vector<uint8_t> whole_state() {
  std::vector<uint8_t> bytes(snes_state_save_mem(nullptr, 0));
  bytes.resize(snes_state_save_mem(bytes.data(), bytes.size()));
  return bytes;
}

// Every work-RAM write the machine reports, in order.
uint64_t g_watch_digest = 0;
uint32_t g_watch_count = 0;
void record_watch(uint32_t offset, uint8_t value, const char *tag) {
  const uint64_t rec[2] = {(uint64_t(offset) << 8) | value, std::strlen(tag)};
  g_watch_digest = fnv(rec, sizeof rec, g_watch_digest ^ g_watch_count);
  g_watch_count++;
}

struct RegWrite {
  uint32_t addr;  // 0: none
  uint8_t value;
};

struct PortCase {
  const char *label;
  uint8_t dmap;    // $43x0: pattern, +$08 fixed, +$10 decrementing
  uint8_t port;    // $43x1
  uint32_t src;    // bank:address
  uint32_t size;   // 1 - 65,536
  RegWrite prep[4];  // written before the transfer (port addresses, latches, the chip)
  uint32_t moved;  // nonzero: HDMA ends the channel's part after this many bytes
  // The bytes the block path reads from plain pages as blocks (the rest it
  // reads on the bus), or kByteByByte: the channel moves byte by byte.
  int32_t block;
};
constexpr int32_t kByteByByte = -1;

struct Outcome {
  std::vector<uint8_t> state;
  uint64_t watch_digest;
  uint32_t watch_count, oam_changes, vram_changes, replay_colours, wlog;
  FastPathCounts counts;
};

Outcome run_case(const std::vector<uint8_t> &start, const PortCase &c) {
  Snes *s = g_snes;
  EXPECT_TRUE(snes_state_load_mem(start.data(), start.size())) << c.label;
  for (const RegWrite &w : c.prep)
    if (w.addr) snes_write(s, w.addr, w.value);
  snes_write(s, 0x4330, c.dmap);
  snes_write(s, 0x4331, c.port);
  snes_write(s, 0x4332, static_cast<uint8_t>(c.src));
  snes_write(s, 0x4333, static_cast<uint8_t>(c.src >> 8));
  snes_write(s, 0x4334, static_cast<uint8_t>(c.src >> 16));
  snes_write(s, 0x4335, static_cast<uint8_t>(c.size));
  snes_write(s, 0x4336, static_cast<uint8_t>(c.size >> 8));
  DmaGeneralPlan plan = {};
  if (c.moved) {
    plan.cut = 0x08;
    plan.moved[3] = c.moved;
  }
  const uint32_t colours = ppu_replay_cgram_count(), wlog = ppu_wlog_total();
  const uint32_t oam = s->ppu.oam_changes, vram = s->ppu.vram_changes;
  g_watch_digest = 0;
  g_watch_count = 0;
  snes_set_write_watch(record_watch);
  fast_path_counts_reset();
  dma_run_general(&s->dma, 0x08, &plan);
  const FastPathCounts counts = fast_path_counts();
  snes_set_write_watch(wlog_addr_watch);
  return Outcome{whole_state(), g_watch_digest, g_watch_count, s->ppu.oam_changes - oam,
                 s->ppu.vram_changes - vram, ppu_replay_cgram_count() - colours, ppu_wlog_total() - wlog, counts};
}

// Each case from the same machine state with block reads on and off: the
// whole saved state after the transfer, the work-RAM writes reported, the
// change counts, the colours captured for the replay and the write log
// must match. With block reads on the channel's bytes go to the port as
// runs (unless the case moves byte by byte), the source read as blocks as
// the case says; with them off, only the VRAM port takes runs, its source
// read on the bus. With the machine's switch of DMA at block speed off, the
// same again, every byte on its own.
void compare_ports(const PortCase *cases, size_t count) {
  const std::vector<uint8_t> start = whole_state();
  for (size_t k = 0; k < count; k++) {
    const PortCase &c = cases[k];
    Outcome bytewise;
    Outcome switched_off;
    {
      BlockReadsOff off;
      bytewise = run_case(start, c);
    }
    {
      DmaBlockSwitchedOff off;
      switched_off = run_case(start, c);
    }
    const Outcome blocks = run_case(start, c);
    EXPECT_NE(bytewise.state, start) << c.label << ": the transfer changed nothing";
    for (const Outcome *o : {&blocks, static_cast<const Outcome *>(&switched_off)}) {
      EXPECT_TRUE(o->state == bytewise.state) << c.label << ": " << qmtest::byte_differences(o->state, bytewise.state);
      EXPECT_EQ(o->watch_count, bytewise.watch_count) << c.label;
      EXPECT_EQ(o->watch_digest, bytewise.watch_digest) << c.label;
      EXPECT_EQ(o->oam_changes, bytewise.oam_changes) << c.label;
      EXPECT_EQ(o->vram_changes, bytewise.vram_changes) << c.label;
      EXPECT_EQ(o->replay_colours, bytewise.replay_colours) << c.label;
      EXPECT_EQ(o->wlog, bytewise.wlog) << c.label;
    }
    EXPECT_EQ(switched_off.counts.dma_bytes, blocks.counts.dma_bytes) << c.label;
    EXPECT_EQ(switched_off.counts.dma_run_bytes, 0u) << c.label << ": runs with DMA at block speed switched off";
    const uint32_t moved = c.moved ? c.moved : c.size;
    const bool runs = c.block != kByteByByte;
    EXPECT_EQ(blocks.counts.dma_bytes, moved) << c.label;
    EXPECT_EQ(bytewise.counts.dma_bytes, moved) << c.label;
    EXPECT_EQ(blocks.counts.dma_run_bytes, runs ? moved : 0) << c.label << ": the bytes moved as runs";
    EXPECT_EQ(blocks.counts.dma_block_bytes, runs ? uint32_t(c.block) : 0) << c.label << ": the bytes read as blocks";
    EXPECT_EQ(bytewise.counts.dma_run_bytes, runs && c.port == 0x18 ? moved : 0) << c.label;
    EXPECT_EQ(bytewise.counts.dma_block_bytes, 0u) << c.label << ": read as blocks with block reads off";
  }
  EXPECT_TRUE(snes_state_load_mem(start.data(), start.size()));
}

// VRAM from $1000, word steps.
#define VRAM_AT {0x2115, 0x80}, {0x2116, 0x00}, {0x2117, 0x10}
#define CGRAM_AT(a) {0x2121, a}
#define OAM_AT(lo, hi) {0x2102, lo}, {0x2103, hi}
#define WRAM_AT(a) {0x2181, (a) & 0xFF}, {0x2182, ((a) >> 8) & 0xFF}, {0x2183, ((a) >> 16) & 1}

TEST(DmaBlockReads, EveryPortAndPlainBoardSourceMatchesTheBytePath) {
  std::string error;
  ASSERT_TRUE(qmtest::headless_boot_file(qmtest::fixture_rom("sram_counter"), {}, &error)) << error;
  qmtest::headless_run(2);
  Snes *s = g_snes;
  for (int i = 0; i < 0x20000; i++) s->ram[i] = static_cast<uint8_t>(i * 13 + (i >> 8) * 7 + 3);
  ASSERT_NE(s->cart.sram, nullptr);
  for (int i = 0; i < s->cart.sram_size; i++) s->cart.sram[i] = static_cast<uint8_t>(i * 29 + 5);
  const PortCase kCases[] = {
      {"VRAM from work RAM mid-page, odd", 0x01, 0x18, 0x7E1234, 3001, {VRAM_AT}, 0, 3001},
      {"VRAM from ROM wrapping the bank", 0x01, 0x18, 0x80FF80, 515, {VRAM_AT}, 0, 515},
      {"VRAM cut by HDMA", 0x01, 0x18, 0x008000, 4000, {VRAM_AT}, 777, 777},
      {"CGRAM from work RAM", 0x00, 0x22, 0x7E0000, 512, {CGRAM_AT(0)}, 0, 512},
      {"CGRAM from ROM, odd, wrapping colour 255", 0x00, 0x22, 0x008123, 301, {CGRAM_AT(0xF0)}, 0, 301},
      {"CGRAM with its low byte latched first", 0x00, 0x22, 0x700010, 77, {CGRAM_AT(5), {0x2122, 0x11}}, 0, 77},
      {"CGRAM fixed source", 0x08, 0x22, 0x7E0345, 100, {CGRAM_AT(0x20)}, 0, 100},
      {"CGRAM decrementing across the bank's start", 0x10, 0x22, 0x7F0080, 401, {CGRAM_AT(0)}, 0, 401},
      {"CGRAM pattern 2", 0x02, 0x22, 0x7E0F00, 600, {CGRAM_AT(1)}, 0, 600},
      {"CGRAM from the registers and what follows", 0x00, 0x22, 0x0020F0, 700, {CGRAM_AT(0)}, 0, 0},
      {"CGRAM from the low mirror into the registers", 0x00, 0x22, 0x001F81, 255, {CGRAM_AT(9)}, 0, 127},
      {"CGRAM 65,536 bytes", 0x00, 0x22, 0x7E0000, 0x10000, {CGRAM_AT(0)}, 0, 65536},
      {"CGRAM cut by HDMA after an odd count", 0x00, 0x22, 0x7E0101, 512, {CGRAM_AT(0)}, 33, 33},
      {"OAM from work RAM, the whole table", 0x00, 0x04, 0x7E2000, 544, {OAM_AT(0, 0)}, 0, 544},
      {"OAM from near the end into the high table and round", 0x00, 0x04, 0x7E0010, 100, {OAM_AT(0xF0, 0)}, 0, 100},
      {"OAM starting in the high table, odd", 0x00, 0x04, 0x00A0F7, 71, {OAM_AT(0x0A, 0x01)}, 0, 71},
      {"OAM with its low byte latched, decrementing ROM", 0x10, 0x04, 0x00800F, 33, {OAM_AT(3, 0), {0x2104, 0x55}}, 0, 16},
      {"OAM fixed from cartridge RAM", 0x08, 0x04, 0x707F00, 90, {OAM_AT(0, 0)}, 0, 90},
      {"OAM 65,536 bytes from ROM wrapping into the bank's low half", 0x00, 0x04, 0x008000, 0x10000, {OAM_AT(0, 0)}, 0, 40960},
      {"work-RAM port from ROM", 0x00, 0x80, 0x008000, 4096, {WRAM_AT(0x02000)}, 0, 4096},
      {"work-RAM port wrapping its 17 bits, from cartridge RAM", 0x00, 0x80, 0x700000, 333, {WRAM_AT(0x1FFF0)}, 0, 333},
      {"work-RAM port writing ahead of its source", 0x00, 0x80, 0x7E0100, 1000, {WRAM_AT(0x00180)}, 0, 1000},
      {"work-RAM port writing behind its source", 0x00, 0x80, 0x7E0180, 1000, {WRAM_AT(0x00100)}, 0, 1000},
      {"work-RAM port one byte ahead of a low-mirror source", 0x00, 0x80, 0x000100, 513, {WRAM_AT(0x00101)}, 0, 513},
      {"work-RAM port over a decrementing source", 0x10, 0x80, 0x7F0040, 300, {WRAM_AT(0x1FFC0)}, 0, 300},
      {"work-RAM port over its own fixed source", 0x08, 0x80, 0x7E0345, 200, {WRAM_AT(0x00345)}, 0, 200},
      {"work-RAM port from the registers", 0x00, 0x80, 0x001F80, 1200, {WRAM_AT(0x10000)}, 0, 128},
      {"work-RAM port 65,536 bytes one ahead of its source", 0x00, 0x80, 0x7E0000, 0x10000, {WRAM_AT(0x00001)}, 0, 65536},
      {"work-RAM port cut by HDMA", 0x00, 0x80, 0x7E0000, 900, {WRAM_AT(0x00010)}, 301, 301},
      {"two sprite table registers go byte by byte", 0x01, 0x04, 0x7E0400, 64, {OAM_AT(0, 0)}, 0, kByteByByte},
      {"an APU port goes byte by byte", 0x00, 0x40, 0x7E0400, 9, {}, 0, kByteByByte},
  };
  compare_ports(kCases, sizeof kCases / sizeof kCases[0]);
}

TEST(DmaBlockReads, EveryPortFromTheSuperFxFollowsWhoHoldsItsMemory) {
  boot_superfx_with_ram_pattern();
  if (HasFatalFailure()) return;
  // The fixture's program never stops: the screen mode register ($303A)
  // gives the chip its RAM (bit 3) and its ROM (bit 4) or leaves them to
  // the CPU, whose reads then get 0 and the vector bytes.
  constexpr RegWrite kCpuHolds = {0x303A, 0x01}, kChipRam = {0x303A, 0x09}, kChipRom = {0x303A, 0x11};
  const PortCase kCases[] = {
      {"ROM to CGRAM", 0x00, 0x22, 0x008000, 512, {kCpuHolds, CGRAM_AT(0)}, 0, 512},
      {"ROM to CGRAM, the chip holding it", 0x00, 0x22, 0x008000, 512, {kChipRom, CGRAM_AT(0)}, 0, 0},
      {"ROM of a high bank to the work-RAM port", 0x00, 0x80, 0x40FF10, 4097, {kCpuHolds, WRAM_AT(0x10000)}, 0, 4097},
      {"ROM to the work-RAM port, the chip holding it", 0x00, 0x80, 0x40FF10, 300, {kChipRom, WRAM_AT(0x10000)}, 0, 0},
      {"ROM mirror at $C0 to VRAM wrapping", 0x01, 0x18, 0xC0FF00, 1025, {kCpuHolds, VRAM_AT}, 0, 1025},
      {"ROM to VRAM, the chip holding it", 0x01, 0x18, 0x018000, 1024, {kChipRom, VRAM_AT}, 0, 0},
      {"ROM beyond the RAM banks ($72) to OAM", 0x00, 0x04, 0x720080, 256, {kCpuHolds, OAM_AT(0, 0)}, 0, 256},
      {"ROM decrementing into the bank's low half", 0x10, 0x22, 0x008010, 64, {kCpuHolds, CGRAM_AT(0)}, 0, 64},
      {"RAM to the work-RAM port", 0x00, 0x80, 0x700000, 8192, {kCpuHolds, WRAM_AT(0x00000)}, 0, 8192},
      {"RAM to the work-RAM port, the chip holding it", 0x00, 0x80, 0x700000, 999, {kChipRam, WRAM_AT(0x00000)}, 0, 0},
      {"RAM window at $6000 to OAM", 0x00, 0x04, 0x007F00, 544, {kCpuHolds, OAM_AT(0, 0)}, 0, 544},
      {"RAM window to OAM, the chip holding it", 0x00, 0x04, 0x007F00, 544, {kChipRam, OAM_AT(0, 0)}, 0, 288},
      {"chip registers to CGRAM", 0x00, 0x22, 0x003000, 0x300, {kCpuHolds, CGRAM_AT(0)}, 0, 0},
  };
  compare_ports(kCases, sizeof kCases / sizeof kCases[0]);
}

#undef VRAM_AT
#undef CGRAM_AT
#undef OAM_AT
#undef WRAM_AT

// Per frame the machine's memories (work RAM, video memory, colours, sprite
// table, cartridge RAM), the PPU's and DMA's records, the CPU's registers
// and the step count; every fifth frame the picture.
std::vector<uint64_t> whole_run(const std::string &path, int frames, std::string *error) {
  std::vector<uint64_t> trail;
  if (!qmtest::headless_boot_file(path, {}, error)) return trail;
  fast_path_counts_reset();
  const uint64_t steps_at_boot = interp_step_total;
  qmtest::headless_set_render_flags(kPpuRenderFast);
  for (int f = 1; f <= frames; f++) {
    qmtest::headless_run(1);
    const Snes *s = g_snes;
    const Ppu &p = s->ppu;
    uint64_t h = fnv(s->ram, sizeof s->ram);
    h = fnv(p.vram, sizeof p.vram, h);
    h = fnv(p.cgram, sizeof p.cgram, h);
    h = fnv(p.oam_low, sizeof p.oam_low, h);
    h = fnv(p.oam_high_table, sizeof p.oam_high_table, h);
    h = fnv(&p.regs, sizeof p.regs, h);
    h = fnv(&p.vram_addr, sizeof p.vram_addr, h);
    h = fnv(&p.vram_changes, sizeof p.vram_changes, h);
    h = fnv(s->dma.channels, sizeof s->dma.channels, h);
    if (s->cart.sram) h = fnv(s->cart.sram, size_t(s->cart.sram_size), h);
    const uint16_t cpu[] = {g_cpu.A, g_cpu.X, g_cpu.Y, g_cpu.S, g_cpu.D, g_cpu.PB, g_cpu.DB, g_cpu.P};
    h = fnv(cpu, sizeof cpu, h);
    const uint64_t steps = interp_step_total - steps_at_boot;
    h = fnv(&steps, sizeof steps, h);
    trail.push_back(h);
    if (f % 5 == 0) trail.push_back(fnv(qmtest::headless_render(), 256 * 224 * 4));
  }
  qmtest::headless_set_render_flags(0);
  return trail;
}

// A ROM of the whole-run comparisons and the share of its general DMA's
// bytes (per cent) the block path must read as blocks.
struct WholeRun {
  std::string path;
  int block_share;
};

// Each ROM run with block reads off and on: the same trail, no byte read as
// a block with them off, and with them on the ROM's share at least.
void compare_whole_runs(const std::vector<WholeRun> &roms, int frames) {
  for (const WholeRun &rom : roms) {
    const std::string &path = rom.path;
    std::string error;
    std::vector<uint64_t> bytewise;
    {
      BlockReadsOff off;
      bytewise = whole_run(path, frames, &error);
    }
    ASSERT_FALSE(bytewise.empty()) << path << ": " << error;
    const FastPathCounts off = fast_path_counts();
    const std::vector<uint64_t> blocks = whole_run(path, frames, &error);
    const FastPathCounts on = fast_path_counts();
    ASSERT_EQ(blocks.size(), bytewise.size()) << path;
    for (size_t i = 0; i < blocks.size(); i++) {
      if (blocks[i] == bytewise[i]) continue;
      ADD_FAILURE() << path << ": differs from the byte-by-byte path at record " << i;
      break;
    }
    EXPECT_EQ(off.dma_block_bytes, 0u) << path << ": read as blocks with block reads off";
    EXPECT_EQ(on.dma_bytes, off.dma_bytes) << path;
    EXPECT_GE(on.dma_block_bytes * 100, on.dma_bytes * rom.block_share)
        << path << ": " << on.dma_block_bytes << " of " << on.dma_bytes << " bytes read as blocks";
  }
}

TEST(DmaBlockReads, FixtureRunsMatchByteByByte) {
  std::vector<WholeRun> roms;
  for (const auto &[name, share] : std::vector<std::pair<const char *, int>>{
           {"beam_gsu", 90},
           {"vram_stream", 90},
           {"game_sprites", 0},  // no general DMA in these frames
           {"idle_rdnmi", 0},    // the same
           {"dma_vram", 90},
           {"hello_hirom", 0},     // no DMA at all
           {"coproc_superfx", 0},  // the same
           {"dma_abus", 0},        // its sources are registers and open bus
           {"sprite_sizes", 90},
           {"raster_cgram", 75}})  // partly from the registers
    roms.push_back({qmtest::fixture_rom(name), share});
  compare_whole_runs(roms, 30);
}

TEST(DmaBlockReads, PublicSuperFxAndPpuRunsMatchByteByByte) {
  QM_REQUIRE_SHARED(shared);
  std::vector<std::string> paths;
  for (const char *dir : {"CHIP/GSU", "PPU"}) qmtest::collect_roms(shared + "/testdata/roms/" + dir, &paths);
  ASSERT_GE(paths.size(), 20u) << "public ROMs in " << shared;
  // Each loads its pictures from ROM by DMA.
  std::vector<WholeRun> roms;
  for (const std::string &p : paths) roms.push_back({p, 90});
  compare_whole_runs(roms, 30);
}

}  // namespace
