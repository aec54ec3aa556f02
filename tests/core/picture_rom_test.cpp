// Pictures of fixture ROMs run headless through the whole machine and drawn
// with both line renderers, against values worked out here from the
// console's rules: rectangular sprite sizes, HDMA taking a channel from a
// general DMA, and DMA sources the A bus cannot reach.
#include <cstdint>
#include <string>
#include <vector>

#include "chips/ppu.h"
#include "core/snes.h"
#include "snapshots/state_file.h"
#include "support/fixture_run.h"
#include "support/headless.h"
#include "support/test_support.h"

namespace {

using qmtest::boot_fixture;
using qmtest::rgb_of;
using qmtest::wram16;

// Runs frames until the fixture's case byte ($30) is `k` and it has been
// shown for two frames ($12), as the fixtures that change case count them.
void run_to_case(int k) {
  qmtest::run_frames_until([k] { return g_ram[0x30] == k && g_ram[0x12] >= 2; }, 100);
  ASSERT_EQ(g_ram[0x30], k);
}

// ---- Sprite sizes ------------------------------------------------------------

struct FixtureSprite {
  int x, tile;
  bool large, vflip;
};
const FixtureSprite kSprites[4] = {{0, 0x00, true, false}, {64, 0x00, false, false}, {128, 0xE0, true, false},
                                   {192, 0x00, true, true}};

// Colour of sprite colour i (1-8) in the fixture's palette.
uint16_t sprite_colour(int i) { return (uint16_t)((3 * i) | ((31 - 3 * i) << 5) | ((2 * i) << 10)); }

// Expected picture pixel: tile t is solid in colour (t / 16) % 8 + 1; the row
// of 16 tiles steps down by cell row and wraps within the 256-tile table.
uint32_t sprite_pixel(int obsel, int line, int x) {
  const int y = line - 1;
  for (const FixtureSprite &s : kSprites) {
    const int w = s.large ? 32 : 16;
    const int h = obsel == 0xC0 ? (s.large ? 64 : 32) : 32;
    if (x < s.x || x >= s.x + w || y >= h) continue;
    const int r = s.vflip ? h - 1 - y : y;
    const int group = ((s.tile >> 4) + r / 8) & 15;
    return rgb_of(sprite_colour(group % 8 + 1));
  }
  return 0;
}

TEST(SpriteSizesRom, RectangularSizesSixAndSevenInBothRenderers) {
  boot_fixture("sprite_sizes");
  const int obsel_of[2] = {0xC0, 0xE0};
  for (int k = 0; k < 2; k++) {
    SCOPED_TRACE("OBSEL " + std::to_string(obsel_of[k]));
    run_to_case(k);
    ASSERT_EQ(g_snes->ppu.regs.obsel, obsel_of[k]);
    ASSERT_NO_FATAL_FAILURE(
        qmtest::expect_picture([&](int n, int x) { return sprite_pixel(obsel_of[k], n, x); }, {1, 8, true}));
  }
}

// ---- HDMA before general DMA ----------------------------------------------------

TEST(HdmaPriorityRom, HdmaChannelLeftOutOfAGeneralDmaAcrossTheFrameStart) {
  boot_fixture("hdma_priority");
  qmtest::run_frames_until([] { return wram16(0x10) >= 4; }, 40);
  ASSERT_GE(wram16(0x10), 4) << "the fixture's IRQ did not run";
  const DmaChannel &ch1 = g_snes->dma.channels[1];
  // Channel 1's turn had not come when the frame started: it moved nothing
  // (no $2100 write from the general DMA), its table start and count stand.
  EXPECT_EQ(ch1.a_addr, wram16(0x20)) << "$4312/$4313";
  EXPECT_EQ(ch1.size, 0xFFFF) << "$4315/$4316";
  EXPECT_EQ(ch1.dma_enabled, 0);
  EXPECT_EQ(g_snes->dma.channels[0].size, 0) << "channel 0 ran in full";
  // Only channel 0 was charged: 12 + 8 + 8 x 8,192 master cycles (48 lines
  // and a few dots) from shortly after line 250 ends on line 36 or 37.
  const int v_after = wram16(0x22);
  EXPECT_GE(v_after, 36);
  EXPECT_LE(v_after, 38);
  // The picture: the table from its first byte, lines 1-19 in forced blank,
  // the backdrop at full brightness from line 20.
  const uint32_t backdrop = rgb_of((uint16_t)(31 | (16 << 5) | (8 << 10)));
  ASSERT_NO_FATAL_FAILURE(
      qmtest::expect_picture([&](int n, int) { return n < 20 ? 0u : backdrop; }, {5, 6, true}));
}

// A run split by a save state ends as the unbroken run does: the general
// DMA's plan depends on nothing the state leaves out.
TEST(HdmaPriorityRom, RunSplitByASaveStateEndsTheSame) {
  boot_fixture("hdma_priority");
  auto state = [] {
    std::vector<uint8_t> v(snes_state_save_mem(nullptr, 0));
    v.resize(snes_state_save_mem(v.data(), v.size()));
    return v;
  };
  qmtest::headless_run(3, 0, true);
  const std::vector<uint8_t> mid = state();
  qmtest::headless_run(5, 0, true);
  const std::vector<uint8_t> unbroken = state();
  ASSERT_TRUE(snes_state_load_mem(mid.data(), mid.size()));
  qmtest::headless_run(5, 0, true);
  const std::vector<uint8_t> split = state();
  EXPECT_GE(wram16(0x10), 7);
  EXPECT_TRUE(split == unbroken) << "the split run's state differs";
}

// ---- The A bus of DMA -----------------------------------------------------------

TEST(DmaABusRom, RegistersOnTheABusReadAsZeroAndTakeNoWrites) {
  boot_fixture("dma_abus");
  qmtest::run_frames_until([] { return wram16(0x10) == 0xBEEF; }, 20);
  ASSERT_EQ(wram16(0x10), 0xBEEF) << "the fixture did not finish";
  // Reads of $2100-$21FF, $4200-$421F and $4300-$437F gave 0 and touched
  // nothing: the VRAM address did not move by the $2139/$213A reads, the
  // work-RAM port was not read through $2180, the NMI flag stayed up.
  struct Range {
    uint32_t at, n;
    const char *what;
  } ranges[] = {{0x1000, 0x100, "$2100-$21FF"}, {0x1100, 0x20, "$4200-$421F"}, {0x1120, 0x80, "$4300-$437F"}};
  for (const Range &r : ranges)
    for (uint32_t i = 0; i < r.n; i++) ASSERT_EQ(g_ram[r.at + i], 0) << r.what << " byte " << i;
  EXPECT_EQ(g_ram[0x11A0], 0xAA) << "nothing past the three transfers";
  EXPECT_TRUE(g_ram[0x20] & 0x80) << "the NMI flag was cleared by a DMA read of $4210";
  // The B-to-A writes onto $2116-$2119 and $4200 went nowhere.
  const Ppu &p = g_snes->ppu;
  EXPECT_EQ(p.vram_addr, 0x1234);
  EXPECT_EQ(p.vram[0x1234], 0xBEEF);
  EXPECT_EQ(g_snes->nmi_enable, 0);
  EXPECT_EQ(g_snes->irq_h_enable | g_snes->irq_v_enable | g_snes->autojoy_enable, 0);
  // The B side still moved: the port read five bytes from $1200.
  EXPECT_EQ(g_snes->wram_port, 0x1205u);
}

}  // namespace
