// General DMA to the VRAM data port reading a plain source page as a block
// against reading every byte on the bus (dma_set_block_reads(false)): the
// same video memory, channel registers and machine state, for single
// transfers from every kind of source (work RAM and its mirror, ROM, the
// cartridge's RAM, the SuperFX's RAM while the CPU holds it and while the
// chip does, registers and unmapped bytes, runs across their edges) and
// over whole runs of fixtures and public ROMs, compared frame by frame in
// the memories, the chips' records, the CPU and the picture.

#include <cstring>
#include <string>
#include <vector>

#include "chips/ppu.h"
#include "core/dma.h"
#include "core/snes.h"
#include "core/bridge.h"
#include "core/cpu_state.h"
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

struct Source {
  const char *label;
  uint8_t dmap;  // mode 1; +$08 fixed, +$10 decrementing
  uint16_t a_addr;
  uint8_t a_bank;
  uint32_t size;
};

// Runs each transfer from the same machine state with block reads on and
// off; the video memory, the port address and the channels must match, and
// the transfer must have moved `size` words' worth of bytes.
void compare_sources(const Source *cases, size_t count) {
  Snes *s = g_snes;
  const Ppu ppu_before = s->ppu;
  const Dma dma_before = s->dma;
  for (size_t k = 0; k < count; k++) {
    const Source &c = cases[k];
    uint64_t vram[2];
    uint16_t addr[2];
    DmaChannel ch[2][8];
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
      if (on) {
        dma_run_general(&s->dma, 0x04, &plan);
      } else {
        BlockReadsOff off;
        dma_run_general(&s->dma, 0x04, &plan);
      }
      vram[on] = fnv(s->ppu.vram, sizeof s->ppu.vram);
      addr[on] = s->ppu.vram_addr;
      std::memcpy(ch[on], s->dma.channels, sizeof ch[on]);
    }
    EXPECT_EQ(vram[0], vram[1]) << c.label;
    EXPECT_EQ(addr[0], addr[1]) << c.label;
    EXPECT_EQ(std::memcmp(ch[0], ch[1], sizeof ch[0]), 0) << c.label;
    EXPECT_EQ(uint16_t(addr[1] - 0x1000), uint16_t(c.size / 2)) << c.label;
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
      {"work RAM, bank $7E", 0x01, 0x0000, 0x7E, 4096},
      {"work RAM, bank $7F from mid-page", 0x01, 0x1234, 0x7F, 3001},
      {"work RAM wrapping at the bank's end", 0x01, 0xFF80, 0x7F, 512},
      {"low mirror running into the registers", 0x01, 0x1F00, 0x00, 1024},
      {"low mirror in a high system bank", 0x01, 0x0100, 0x80, 2048},
      {"registers $2100-$21FF read 0", 0x01, 0x2100, 0x00, 512},
      {"CPU and DMA registers", 0x01, 0x4200, 0x00, 768},
      {"unmapped $6000 of a system bank", 0x01, 0x6000, 0x00, 1024},
      {"ROM", 0x01, 0x8000, 0x00, 8192},
      {"ROM of a high bank wrapping into the low half", 0x01, 0xFF00, 0x80, 1024},
      {"ROM at $40:0000", 0x01, 0x0000, 0x40, 2048},
      {"cartridge RAM at $70:0000", 0x01, 0x0000, 0x70, 2048},
      {"cartridge RAM mirrored past its size", 0x01, 0x7F00, 0x70, 1024},
      {"fixed source in work RAM", 0x09, 0x0345, 0x7E, 1000},
      {"fixed source in the registers", 0x09, 0x2137, 0x00, 64},
      {"decrementing in work RAM across pages", 0x11, 0x0480, 0x7E, 1500},
      {"decrementing across the bank's start", 0x11, 0x0100, 0x7F, 1000},
      {"decrementing from ROM into the registers' banks' low half", 0x11, 0x8040, 0x00, 256},
      {"size register 0: 65,536 bytes", 0x01, 0x0000, 0x7E, 0x10000},
  };
  compare_sources(kCases, sizeof kCases / sizeof kCases[0]);
}

TEST(DmaBlockReads, SuperFxRamSourcesFollowWhoHoldsTheRam) {
  std::string error;
  ASSERT_TRUE(qmtest::headless_boot_file(qmtest::fixture_rom("gsu_busy"), {}, &error)) << error;
  qmtest::headless_run(2);
  Snes *s = g_snes;
  ASSERT_NE(s->cart.sram, nullptr);
  for (int i = 0; i < s->cart.sram_size; i++) s->cart.sram[i] = static_cast<uint8_t>(i * 31 + 11);
  const Source kCases[] = {
      {"chip RAM at $70:0000", 0x01, 0x0000, 0x70, 8192},
      {"chip RAM at $71:8000", 0x01, 0x8000, 0x71, 4096},
      {"chip RAM mirror at $F0:FF00 wrapping", 0x01, 0xFF00, 0xF0, 1024},
      {"chip RAM window at $00:6000 into ROM", 0x01, 0x7C00, 0x00, 2048},
      {"chip registers at $3000", 0x01, 0x3000, 0x00, 1024},
      {"decrementing in chip RAM", 0x11, 0x1080, 0x70, 600},
  };
  // The fixture's program never stops; first with the RAM left to the CPU
  // (its screen mode register keeps it), then with the RAM given to the
  // chip, where the CPU's reads get 0.
  ASSERT_NE(snes_read(s, 0x703000), 0);
  compare_sources(kCases, sizeof kCases / sizeof kCases[0]);
  snes_write(s, 0x303A, 0x09);
  ASSERT_EQ(snes_read(s, 0x703001), 0) << "the chip holds its RAM";
  compare_sources(kCases, sizeof kCases / sizeof kCases[0]);
  snes_write(s, 0x303A, 0x01);
}

// Per frame the machine's memories (work RAM, video memory, colours, sprite
// table, cartridge RAM), the PPU's and DMA's records, the CPU's registers
// and the step count; every fifth frame the picture.
std::vector<uint64_t> whole_run(const std::string &path, int frames, std::string *error) {
  std::vector<uint64_t> trail;
  if (!qmtest::headless_boot_file(path, {}, error)) return trail;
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

void compare_whole_runs(const std::vector<std::string> &roms, int frames) {
  for (const std::string &path : roms) {
    std::string error;
    std::vector<uint64_t> bytewise;
    {
      BlockReadsOff off;
      bytewise = whole_run(path, frames, &error);
    }
    ASSERT_FALSE(bytewise.empty()) << path << ": " << error;
    const std::vector<uint64_t> blocks = whole_run(path, frames, &error);
    ASSERT_EQ(blocks.size(), bytewise.size()) << path;
    for (size_t i = 0; i < blocks.size(); i++) {
      if (blocks[i] == bytewise[i]) continue;
      ADD_FAILURE() << path << ": differs from the byte-by-byte path at record " << i;
      break;
    }
  }
}

TEST(DmaBlockReads, FixtureRunsMatchByteByByte) {
  std::vector<std::string> roms;
  for (const char *name : {"beam_gsu", "vram_stream", "game_sprites", "idle_rdnmi", "dma_vram", "hello_hirom"})
    roms.push_back(qmtest::fixture_rom(name));
  compare_whole_runs(roms, 30);
}

TEST(DmaBlockReads, PublicSuperFxAndPpuRunsMatchByteByByte) {
  QM_REQUIRE_SHARED(shared);
  std::vector<std::string> roms;
  for (const char *dir : {"CHIP/GSU", "PPU"}) qmtest::collect_roms(shared + "/testdata/roms/" + dir, &roms);
  ASSERT_GE(roms.size(), 20u) << "public ROMs in " << shared;
  compare_whole_runs(roms, 30);
}

}  // namespace
