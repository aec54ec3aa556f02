// Widescreen world tile cache: capture, VRAM mirror, lookup and clear.
#include <cstring>
#include <vector>

#include "chips/ppu.h"
#include "chips/ws_world.h"
#include "support/test_support.h"

namespace {

constexpr uint16_t kLive = 0xFFFF;

bool cell_valid(int layer, int col, int row) {
  const WsWorldLayer *l = ws_world_layer(layer);
  if (!l || !l->valid) return false;
  size_t i = size_t(row) * kWsWorldCols + size_t(col);
  return (l->valid[i >> 3] >> (i & 7)) & 1;
}
uint16_t cell(int layer, int col, int row) { return ws_world_layer(layer)->world[size_t(row) * kWsWorldCols + col]; }

class WsWorld : public ::testing::Test {
 protected:
  void SetUp() override {
    p = ppu_create();
    ppu_reset(p);
    ws_world_clear();
    ws_world_update(p);  // drop any active state left by another test
    p->regs.bgmode = 0x01;
    p->regs.bgsc[0] = 0x10;  // tilemap at $1000, 32 columns
    p->regs.bgsc[1] = 0x21;  // tilemap at $2000, 64 columns
    for (int i = 0; i < 2048; i++) {
      p->vram[0x1000 + i] = uint16_t(0x1000 + i);
      p->vram[0x2000 + i] = uint16_t(0x2000 + i);
    }
  }
  void TearDown() override {
    ws_world_clear();
    ppu_destroy(p);
  }
  void frame(int layer, uint32_t ox, uint32_t oy, int hs, int vs) {
    ws_world_configure_layer(layer, ox, oy);
    ws_world_set_scroll(layer, hs, vs);
    ws_world_set_layer_enabled(layer, 1);
    ws_world_update(p);
  }
  Ppu *p = nullptr;
};

// Runs first, while the maps of layer 1 do not exist yet.
TEST_F(WsWorld, FailedAllocationLeavesLayerUnconfigured) {
  if (ws_world_layer(1)->world) GTEST_SKIP() << "maps already allocated in this process";
  ws_world_fail_next_allocations(2);
  ws_world_configure_layer(1, 100, 0);
  EXPECT_EQ(ws_world_layer(1)->configured, 0);
  EXPECT_EQ(ws_world_layer(1)->world, nullptr);
  ws_world_update(p);
  EXPECT_FALSE(ws_world_layer_usable(1));
  EXPECT_EQ(ws_world_lookup_tile(1, -8, 0, 0, 0, kLive), kLive);
  ws_world_fail_next_allocations(0);
  ws_world_configure_layer(1, 100, 0);
  EXPECT_EQ(ws_world_layer(1)->configured, 1);
  EXPECT_NE(ws_world_layer(1)->world, nullptr);
}

TEST_F(WsWorld, CapturedColumnsAndRows) {
  frame(0, 800, 160, 800, 160);  // 8 x 8 tiles: world column 100, row 20
  EXPECT_TRUE(ws_world_layer_usable(0));
  for (int i = 0; i < 32; i++) EXPECT_TRUE(cell_valid(0, 100 + i, 20)) << i;
  EXPECT_FALSE(cell_valid(0, 132, 20));
  EXPECT_FALSE(cell_valid(0, 99, 20));
  EXPECT_TRUE(cell_valid(0, 100, 20 + 28));
  EXPECT_FALSE(cell_valid(0, 100, 20 + 29));
  // Tilemap column (800 >> 3) & 31 = 4, row (160 >> 3) & 31 = 20.
  EXPECT_EQ(cell(0, 100, 20), 0x1000 + 20 * 32 + 4);
  EXPECT_EQ(cell(0, 100 + 30, 20), 0x1000 + 20 * 32 + ((4 + 30) & 31));

  ws_world_clear();
  p->regs.bgmode = 0x11;  // 16 x 16 tiles on BG1
  frame(0, 1600, 0, 1600, 0);
  for (int i = 0; i < 16; i++) EXPECT_TRUE(cell_valid(0, 100 + i, 0)) << i;
  EXPECT_FALSE(cell_valid(0, 116, 0));
  EXPECT_TRUE(cell_valid(0, 100, 15));
  EXPECT_FALSE(cell_valid(0, 100, 16));
  ws_world_clear();
  frame(0, 1608, 0, 1608, 0);  // not a multiple of 16: one more column
  EXPECT_TRUE(cell_valid(0, 116, 0));
  EXPECT_FALSE(cell_valid(0, 117, 0));
}

TEST_F(WsWorld, WideTilemapCaptureUsesSecondScreen) {
  frame(1, 8 * 60, 0, 8 * 60, 0);  // tilemap columns 60..63 then 0..27
  EXPECT_EQ(cell(1, 60, 0), 0x2000 + 1024 + 28);
  EXPECT_EQ(cell(1, 64, 0), 0x2000 + 0);
}

TEST_F(WsWorld, LookupOnlyForTilesReachingTheMargins) {
  frame(0, 800, 0, 800, 0);
  // Inside the picture: always the live entry.
  EXPECT_EQ(ws_world_lookup_tile(0, 0, 0, 800, 0, kLive), kLive);
  EXPECT_EQ(ws_world_lookup_tile(0, 248, 0, 800, 0, kLive), kLive);
  // Straddling column 256: from the cache (world column (800 + 250) >> 3 = 131).
  EXPECT_EQ(ws_world_lookup_tile(0, 250, 0, 800, 0, kLive), cell(0, 131, 0));
  // Never seen: the live entry.
  EXPECT_EQ(ws_world_lookup_tile(0, -8, 0, 800, 0, kLive), kLive);
  EXPECT_EQ(ws_world_lookup_tile(0, 300, 0, 800, 0, kLive), kLive);
  // Other layers and inactive frames use the live entry.
  EXPECT_EQ(ws_world_lookup_tile(2, -8, 0, 0, 0, kLive), kLive);
  ws_world_update(p);  // no configure this frame: inactive
  EXPECT_FALSE(ws_world_layer_usable(0));
  EXPECT_EQ(ws_world_lookup_tile(0, 250, 0, 800, 0, kLive), kLive);
}

TEST_F(WsWorld, EntriesAccumulateAsTheCameraMoves) {
  frame(0, 800, 0, 800, 0);
  uint16_t seen = cell(0, 100, 0);
  frame(0, 1000, 0, 1000, 0);  // moved right: column 100 now left of the screen
  EXPECT_EQ(ws_world_layer(0)->direction, 1);
  EXPECT_EQ(ws_world_lookup_tile(0, 800 - 1000, 0, 1000, 0, kLive), seen);
  ws_world_clear();
  EXPECT_EQ(ws_world_lookup_tile(0, 800 - 1000, 0, 1000, 0, kLive), kLive);
  EXPECT_EQ(ws_world_layer(0)->world[100], seen);  // contents stay, but no cell is valid
  frame(0, 1000, 0, 1000, 0);
  EXPECT_EQ(ws_world_lookup_tile(0, 800 - 1000, 0, 1000, 0, kLive), kLive);
}

TEST_F(WsWorld, VramWritesMirrorIntoTheMap) {
  frame(0, 800, 0, 800, 0);
  // Outside the 1,024-word tilemap: no change.
  std::vector<uint8_t> before(ws_world_layer(0)->valid, ws_world_layer(0)->valid + kWsWorldCols * kWsWorldRows / 8);
  ws_world_note_vram_write(0x1000 + 1024, 0xABCD);
  ws_world_note_vram_write(0x0FFF, 0xABCD);
  EXPECT_EQ(std::memcmp(before.data(), ws_world_layer(0)->valid, before.size()), 0);
  // Tilemap column 6 is 2 columns after the first visible one (4): world column 102.
  ws_world_note_vram_write(0x1000 + 3 * 32 + 6, 0x1234);
  EXPECT_EQ(cell(0, 102, 3), 0x1234);
  // Through the PPU's data port.
  ppu_write(p, 0x15, 0x80);
  ppu_write(p, 0x16, 0x07);
  ppu_write(p, 0x17, 0x10);
  ppu_write(p, 0x18, 0x55);
  ppu_write(p, 0x19, 0x66);
  EXPECT_EQ(cell(0, 103, 0), 0x6655);
}

TEST_F(WsWorld, CameraMovingLeftPlacesFarColumnsOnTheLeft) {
  frame(0, 800, 0, 800, 0);
  frame(0, 792, 0, 792, 0);  // moved left by one tile
  EXPECT_EQ(ws_world_layer(0)->direction, -1);
  // First visible tilemap column: 792 >> 3 = 99, & 31 = 3. A write 26 columns
  // after it (column 29) lands 32 world columns further left.
  ws_world_note_vram_write(0x1000 + 29, 0x4321);
  EXPECT_EQ(cell(0, 99 + 26 - 32, 0), 0x4321);
  // 23 columns after: in front, no shift.
  ws_world_note_vram_write(0x1000 + 26, 0x4322);
  EXPECT_EQ(cell(0, 99 + 23, 0), 0x4322);
  // Near world column 0 the column does not go below 0.
  frame(0, 16, 0, 16, 0);
  frame(0, 8, 0, 8, 0);
  ws_world_note_vram_write(0x1000 + 1 + 30, 0x7777);
  EXPECT_EQ(cell(0, 0, 0), 0x7777);
}

TEST_F(WsWorld, FastRendererTakesMarginTilesFromTheCache) {
  // Mode 1 BG1: live map all tile 1 (red); the world cell left of the
  // screen holds tile 2 (green).
  ppu_write(p, 0x00, 0x0F);
  ppu_write(p, 0x05, 0x01);
  ppu_write(p, 0x07, 0x10);
  ppu_write(p, 0x2C, 0x01);
  for (int i = 0; i < 1024; i++) p->vram[0x1000 + i] = 0x0001;
  for (int r = 0; r < 8; r++) {
    p->vram[16 + r] = 0x00FF;  // tile 1: value 1
    p->vram[32 + r] = 0xFF00;  // tile 2: value 2
  }
  p->cgram[1] = 31;
  p->cgram[2] = 31 << 5;
  p->vram[0x1000] = 0x0002;  // tilemap column 0: tile 2
  frame(0, 0, 0, 0, 0);      // captured as world column 0
  ASSERT_EQ(cell(0, 0, 0), 0x0002);
  // The camera moves right by 8; the game rewrites column 0 (unseen here).
  p->vram[0x1000] = 0x0001;
  ppu_write(p, 0x0D, 0x08);
  ppu_write(p, 0x0D, 0x00);
  frame(0, 8, 0, 8, 0);
  std::vector<uint32_t> fb(800 * 4, 0);
  ppu_set_ws_symmetric(p, 16);
  ppu_set_output(p, fb.data(), 800 * 4, kPpuRenderFast);
  ppu_run_line(p, 0);
  ppu_run_line(p, 1);
  uint32_t green = 0x00FF00, red = 0xFF0000;
  EXPECT_EQ(fb[16 - 8], green);
  EXPECT_EQ(fb[16 + 0], red);
  EXPECT_EQ(fb[16 - 9], red);  // world column -1: never seen, live entry
}

}  // namespace
