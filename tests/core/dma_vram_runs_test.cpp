// General DMA into the VRAM data port in runs (ppu_vram_port_run) against the
// byte-by-byte path (dma_set_vram_runs(false)): the same video memory, port
// registers, change count, widescreen world cache, VRAM watch, write log and
// replay capture, both for single transfers of every shape and over whole
// runs of the public SuperFX and PPU ROMs and the fixtures.

#include <cstring>
#include <string>
#include <vector>

#include "chips/ppu.h"
#include "chips/ppu_internal.h"
#include "chips/ws_world.h"
#include "core/dma.h"
#include "core/snes.h"
#include "mods/vram_watch.h"
#include "support/headless.h"
#include "support/test_support.h"

namespace {

// Each byte is folded in by an xor and then a multiply, so order matters. Passing an earlier
// result as h chains several buffers into one number. With n 0 the loop does not run and h comes
// back unchanged, which makes a null pointer fine and the seed the digest of nothing.
uint64_t fnv(const void *data, size_t n, uint64_t h = 1469598103934665603ull) {
  const uint8_t *b = static_cast<const uint8_t *>(data);
  for (size_t i = 0; i < n; i++) h = (h ^ b[i]) * 1099511628211ull;
  return h;
}

// The widescreen world cache of both layers, as one number: the cells
// marked valid with their entries, and the stale marks.
uint64_t world_digest() {
  uint64_t h = fnv(nullptr, 0);
  for (int n = 0; n < 2; n++) {
    const WsWorldLayer *l = ws_world_layer(n);
    // A layer without a world adds nothing, so when both lack one the result is the bare seed. The
    // shape test relies on that to tell an idle cache from a filled one.
    if (!l || !l->world) continue;
    const size_t cells = size_t(kWsWorldCols) * kWsWorldRows;
    // The valid and stale marks are bitmaps with one bit per cell, hence cells / 8 bytes. Cell 10
    // is bit 2 of byte 1.
    h = fnv(l->valid, cells / 8, h);
    h = fnv(l->stale, cells / 8, h);
    // An entry counts only if its valid bit is set, so leftovers in unmarked cells cannot make two
    // runs differ. The index goes in above the low 16 bits, so the same entry in another cell
    // gives another digest.
    for (size_t i = 0; i < cells; i++)
      if ((l->valid[i >> 3] >> (i & 7)) & 1) h = (h ^ (uint64_t(i) << 16 | l->world[i])) * 1099511628211ull;
  }
  return h;
}

// Everything a data-port write can reach.
struct Outcome {
  uint64_t vram = 0, world = 0, wlog = 0;
  uint16_t vram_addr = 0;
  uint32_t vram_changes = 0, wlog_total = 0, replay = 0, replay_cgram = 0;
  bool watch_dirty = false;
  DmaChannel channels[8];
  // Used for single transfers, where a full comparison is affordable; whole runs reduce each
  // Outcome to one number with digest() instead. A field added here must also go into outcome()
  // and digest(), or differences in it go unseen.
  bool operator==(const Outcome &o) const {
    return vram == o.vram && world == o.world && wlog == o.wlog && vram_addr == o.vram_addr &&
           vram_changes == o.vram_changes && wlog_total == o.wlog_total && replay == o.replay &&
           replay_cgram == o.replay_cgram && watch_dirty == o.watch_dirty &&
           std::memcmp(channels, o.channels, sizeof channels) == 0;
  }
};

// Reads the live machine and the global logs, so call it right after the transfer or frame in
// question. With world false that field stays 0, and the caller takes world_digest() itself.
Outcome outcome(bool world) {
  Outcome o;
  const Ppu &p = g_snes->ppu;
  o.vram = fnv(p.vram, sizeof p.vram);
  o.world = world ? world_digest() : 0;
  // The buffer is reused by later calls, but only the first n entries are hashed, so older
  // contents do not count. Writes beyond its 4096 entries still show up through wlog_total.
  static PpuWriteLogEntry entries[4096];
  const int n = ppu_wlog_copy_frame(ppu_machine_frame_counter(), entries, 4096, nullptr);
  o.wlog = fnv(entries, size_t(n) * sizeof entries[0]);
  o.vram_addr = p.vram_addr;
  o.vram_changes = p.vram_changes;
  o.wlog_total = ppu_wlog_total();
  o.replay = ppu_replay_captured_count();
  o.replay_cgram = ppu_replay_cgram_count();
  o.watch_dirty = vram_watch_settings().dirty;
  std::memcpy(o.channels, g_snes->dma.channels, sizeof o.channels);
  return o;
}

uint64_t digest(const Outcome &o) {
  // Every field is widened to 64 bits before hashing, so the array has no padding bytes that could
  // vary between runs.
  const uint64_t words[] = {o.vram, o.world, o.wlog, o.vram_addr, o.vram_changes, o.wlog_total,
                            o.replay, o.replay_cgram, o.watch_dirty};
  return fnv(o.channels, sizeof o.channels, fnv(words, sizeof words));
}

// Scope guard for the byte-by-byte path. The destructor turns runs on rather than restoring an
// earlier setting, so guards must not be nested: the inner one would end the outer one's effect.
struct RunsOff {
  RunsOff() { dma_set_vram_runs(false); }
  ~RunsOff() { dma_set_vram_runs(true); }
};

// One general DMA of each shape, from the same machine state with and
// without runs.
TEST(DmaVramRuns, EveryTransferShapeMatchesByteByByte) {
  std::string error;
  ASSERT_TRUE(qmtest::headless_boot_file(qmtest::fixture_rom("hello_lorom"), {}, &error)) << error;
  qmtest::headless_run(2);
  Snes *s = g_snes;
  // Work RAM at $7F:0000 holds the source bytes.
  for (int i = 0; i < 0x10000; i++) s->ram[0x10000 + i] = static_cast<uint8_t>(i * 7 + (i >> 8) * 13 + 1);
  struct Case {
    const char *label;
    uint8_t dmap, bbad, vmain;
    uint16_t vmadd, a_addr;
    uint8_t a_bank;
    uint32_t size;  // 0x10000 = a size register of 0
    bool world;     // the world cache watches BG1's map, inside the target
    // Being last with a default, it can be left out of a row, which then starts at the first place
    // of the pattern.
    uint8_t unit_pos = 0;  // the channel's place in its pattern at the start
  };
  // The last two rows must stay last, because the port_only check below finds them by position;
  // new data-port rows go above them. Addresses count words and sizes count bytes: 1024 bytes from
  // $7F80 are 512 words, which pass $7FFF after the first 128. Likewise 4096 bytes from $0400 end
  // at $0BFF, one word short of the map at $0C00.
  const Case kCases[] = {
      {"mode 1, step after high", 0x01, 0x18, 0x80, 0x1000, 0x0000, 0x7F, 4096, false},
      {"mode 1, step after low", 0x01, 0x18, 0x00, 0x2000, 0x0100, 0x7F, 999, false},
      {"mode 0 low bytes only", 0x00, 0x18, 0x00, 0x0400, 0x0010, 0x7F, 777, false},
      {"mode 0 high bytes only", 0x00, 0x19, 0x80, 0x7F00, 0x0010, 0x7F, 600, false},
      {"mode 2 one register twice", 0x02, 0x18, 0x80, 0x3000, 0x0020, 0x7F, 301, false},
      {"mode 3 low, low, high, high", 0x03, 0x18, 0x80, 0x3100, 0x0020, 0x7F, 402, false},
      {"mode 5", 0x05, 0x18, 0x80, 0x3200, 0x0020, 0x7F, 403, false},
      {"mode 6", 0x06, 0x19, 0x80, 0x3300, 0x0020, 0x7F, 204, false},
      {"mode 7", 0x07, 0x18, 0x00, 0x3400, 0x0020, 0x7F, 405, false},
      {"step 32", 0x01, 0x18, 0x81, 0x0000, 0x0000, 0x7F, 2048, false},
      {"step 128", 0x01, 0x18, 0x82, 0x0005, 0x0000, 0x7F, 2048, false},
      {"remap 1", 0x01, 0x18, 0x84, 0x1000, 0x0000, 0x7F, 2048, false},
      {"remap 2", 0x01, 0x18, 0x88, 0x2000, 0x0000, 0x7F, 2048, false},
      {"remap 3", 0x01, 0x18, 0x8C, 0x3000, 0x0000, 0x7F, 2048, false},
      {"fixed source", 0x09, 0x18, 0x80, 0x4000, 0x1234, 0x7F, 1000, false},
      {"decrementing source across the bank's start", 0x11, 0x18, 0x80, 0x4000, 0x0100, 0x7F, 1000, false},
      {"source wrapping at the bank's end", 0x01, 0x18, 0x80, 0x5000, 0xFF00, 0x7F, 1024, false},
      {"source in the B-bus registers reads 0", 0x01, 0x18, 0x80, 0x5000, 0x2100, 0x00, 512, false},
      {"ROM source", 0x01, 0x18, 0x80, 0x6000, 0x8000, 0x00, 8192, false},
      {"address wraps past $7FFF", 0x01, 0x18, 0x80, 0x7F80, 0x0000, 0x7F, 1024, false},
      {"size register 0: 65,536 bytes", 0x01, 0x18, 0x80, 0x0000, 0x0000, 0x7F, 0x10000, false},
      {"odd size ends on a low byte", 0x01, 0x18, 0x80, 0x0800, 0x0000, 0x7F, 1023, false},
      {"the world cache watches the map", 0x01, 0x18, 0x80, 0x0C00, 0x0000, 0x7F, 4096, true},
      {"the world cache sees a strided map write", 0x01, 0x18, 0x81, 0x0C03, 0x0000, 0x7F, 512, true},
      {"the world cache sees a remapped map write", 0x01, 0x18, 0x84, 0x0C00, 0x0000, 0x7F, 4096, true},
      {"the world cache's map outside the target", 0x01, 0x18, 0x80, 0x4000, 0x0000, 0x7F, 4096, true},
      {"mode 1, step after low, odd size", 0x01, 0x18, 0x00, 0x2000, 0x0100, 0x7F, 1001, false},
      {"mode 5, step after low", 0x05, 0x18, 0x00, 0x3200, 0x0021, 0x7F, 402, false},
      {"one byte", 0x01, 0x18, 0x80, 0x1234, 0x00FF, 0x7F, 1, false},
      {"one byte, step after low", 0x01, 0x18, 0x00, 0x1234, 0x00FF, 0x7F, 1, false},
      {"three bytes across a source page", 0x01, 0x18, 0x80, 0x1234, 0x00FF, 0x7F, 3, false},
      {"starts on the high byte", 0x01, 0x18, 0x80, 0x1500, 0x0000, 0x7F, 1000, false, 1},
      {"starts on the high byte, odd size", 0x01, 0x18, 0x80, 0x1500, 0x0003, 0x7F, 777, false, 3},
      {"starts on the high byte, step after low", 0x01, 0x18, 0x00, 0x1500, 0x0000, 0x7F, 1001, false, 1},
      {"starts on the high byte, step 32, step after low", 0x01, 0x18, 0x01, 0x1501, 0x0000, 0x7F, 600, false, 1},
      {"step 32, step after low, odd size", 0x01, 0x18, 0x01, 0x0007, 0x0000, 0x7F, 2047, false},
      {"step 128, step after low", 0x01, 0x18, 0x02, 0x0003, 0x0000, 0x7F, 2048, false},
      {"step 32 wrapping past $7FFF", 0x01, 0x18, 0x81, 0x7E10, 0x0000, 0x7F, 2048, false},
      {"step 128 wrapping past $FFFF", 0x01, 0x18, 0x82, 0xFF05, 0x0000, 0x7F, 4095, false},
      {"address wraps past $7FFF, step after low", 0x01, 0x18, 0x00, 0x7F80, 0x0000, 0x7F, 1025, false},
      {"address wraps past $FFFF", 0x01, 0x18, 0x80, 0xFFC0, 0x0000, 0x7F, 1024, false},
      {"address from $8000 up, starting on the high byte", 0x01, 0x18, 0x80, 0xFFC1, 0x0000, 0x7F, 1023, false, 1},
      {"remap 1 starting on the high byte", 0x01, 0x18, 0x84, 0x1000, 0x0000, 0x7F, 1001, false, 1},
      {"remap 2, step after low", 0x05, 0x18, 0x08, 0x2000, 0x0000, 0x7F, 2048, false},
      {"fixed source, step after low", 0x09, 0x18, 0x00, 0x4000, 0x1234, 0x7F, 999, false},
      {"decrementing source, starting on the high byte", 0x11, 0x18, 0x80, 0x4000, 0x0100, 0x7F, 1000, false, 1},
      {"the world cache sees a write wrapped past $7FFF", 0x01, 0x18, 0x82, 0x7C00, 0x0000, 0x7F, 4096, true},
      {"the world cache sees a run that starts on the high byte", 0x01, 0x18, 0x00, 0x0BFF, 0x0000, 0x7F, 3001, true, 1},
      {"the world cache's map just past the target", 0x01, 0x18, 0x80, 0x0400, 0x0000, 0x7F, 4096, true},
      {"mode 1 from $2119 reaches $211A too", 0x01, 0x19, 0x80, 0x0000, 0x0000, 0x7F, 64, false},
      {"mode 4 reaches other registers too", 0x04, 0x16, 0x80, 0x0000, 0x0000, 0x7F, 64, false},
  };
  // Copies by value, put back before each transfer and after the last. Video memory, registers and
  // the change count therefore start out equal for both paths, and no row sees what an earlier one
  // wrote.
  const Ppu ppu_before = s->ppu;
  const Dma dma_before = s->dma;
  for (const Case &c : kCases) {
    Outcome got[2];
    // Pass 0 takes the byte-by-byte path and pass 1 the runs, so got[0] is the reference.
    for (int runs = 0; runs < 2; runs++) {
      s->ppu = ppu_before;
      s->dma = dma_before;
      ws_world_clear();
      ws_world_update(&s->ppu);  // nothing active
      if (c.world) {
        // The upper six bits give the map address in steps of $400 words: $0C >> 2 is 3, and 3 *
        // $400 is $0C00. The low two bits are the map size, here 32 by 32 tiles.
        s->ppu.regs.bgsc[0] = 0x0C;  // BG1's map at $0C00
        s->ppu.regs.bgsc[1] = 0x0D;  // BG2's map at $0D00, wide
        s->ppu.regs.bgsc[1] |= 1;
        ws_world_configure_layer(0, 300, 40);
        ws_world_configure_layer(1, 600, 8);
        // This has to follow the map registers and the layer set-up, so that the cache already
        // follows these maps when the transfer starts.
        ws_world_update(&s->ppu);
      }
      vram_watch_settings().enabled = true;
      // Cleared before the transfer, so that a true value in the outcome comes from this pass and
      // not from an earlier one.
      vram_watch_settings().dirty = false;
      snes_write(s, 0x2115, c.vmain);
      snes_write(s, 0x2116, static_cast<uint8_t>(c.vmadd));
      snes_write(s, 0x2117, static_cast<uint8_t>(c.vmadd >> 8));
      // $432x are the registers of channel 2, matching the mask 0x04 given to dma_run_general and
      // channels[2] below.
      snes_write(s, 0x4320, c.dmap);
      snes_write(s, 0x4321, c.bbad);
      snes_write(s, 0x4322, static_cast<uint8_t>(c.a_addr));
      snes_write(s, 0x4323, static_cast<uint8_t>(c.a_addr >> 8));
      snes_write(s, 0x4324, c.a_bank);
      // A size of 0x10000 loses its top bit in the two casts and writes 0 to both registers, which
      // the hardware takes as 65,536 bytes.
      snes_write(s, 0x4325, static_cast<uint8_t>(c.size));
      snes_write(s, 0x4326, static_cast<uint8_t>(c.size >> 8));
      // Stored straight into the channel, and after dma_before was copied back, since that copy
      // would overwrite it.
      s->dma.channels[2].unit_pos = c.unit_pos;
      // Emptied only after the port set-up above, so wlog_total covers the transfer alone.
      ppu_wlog_clear();
      // This count runs on from pass to pass, so the value before the transfer is subtracted from
      // the outcome; otherwise the second pass would differ merely by coming later.
      const uint32_t replay_before = ppu_replay_captured_count();
      const DmaGeneralPlan plan = {};
      if (runs) {
        dma_run_general(&s->dma, 0x04, &plan);
      } else {
        // The guard lives just for this block, so runs are on again by the time the outcome is
        // taken.
        RunsOff off;
        dma_run_general(&s->dma, 0x04, &plan);
      }
      got[runs] = outcome(true);
      got[runs].replay -= replay_before;
      vram_watch_settings().enabled = false;
    }
    // EXPECT rather than ASSERT lets the remaining rows run and the clean-up after the loop be
    // reached.
    EXPECT_TRUE(got[0] == got[1]) << c.label;
    // The last two cases reach registers besides the data port.
    const bool port_only = &c < kCases + sizeof kCases / sizeof kCases[0] - 2;
    if (port_only) {
      EXPECT_EQ(got[1].wlog_total, 0u) << c.label << ": the data port is not logged";
      // Each byte sent counts as one change, whatever the address step: 999 bytes give 999, and a
      // size register of 0 gives 65,536. Checking the runs pass is enough, as the comparison above
      // covers the other.
      EXPECT_EQ(got[1].vram_changes - ppu_before.vram_changes, c.size) << c.label;
    }
    EXPECT_TRUE(got[1].watch_dirty) << c.label;
    if (c.world) {
      // Without a world in either layer both digests would be the seed and agree without testing
      // anything.
      EXPECT_NE(got[1].world, fnv(nullptr, 0)) << c.label;
    }
  }
  ws_world_clear();
  ws_world_update(&s->ppu);
  s->ppu = ppu_before;
  s->dma = dma_before;
}

// Per frame: the outcome and (every tenth frame) the picture; the world
// cache watches both layers' maps from the first frame on.
std::vector<uint64_t> whole_run(const std::string &path, int frames, std::string *error) {
  // Comes back empty only if the boot fails. Otherwise 40 frames give 45 records: 40 outcomes, 4
  // pictures and the closing world digest.
  std::vector<uint64_t> trail;
  ws_world_clear();
  ppu_wlog_clear();
  if (!qmtest::headless_boot_file(path, {}, error)) return trail;
  qmtest::headless_set_render_flags(kPpuRenderFast);
  for (int f = 1; f <= frames; f++) {
    qmtest::headless_run(1);
    // The arguments change with f, from 514 and 899 in frame 1 to 592 and 860 in frame 40, so the
    // cache is reconfigured all through the run, identically on both paths.
    ws_world_configure_layer(0, 512 + 2 * f, 64);
    ws_world_configure_layer(1, 900 - f, 32);
    ws_world_update(&g_snes->ppu);
    const Outcome o = outcome(false);
    trail.push_back(digest(o));
    if (f % 10 == 0) trail.push_back(fnv(qmtest::headless_render(), 256 * 224 * 4));
  }
  trail.push_back(world_digest());
  qmtest::headless_set_render_flags(0);
  ws_world_clear();
  return trail;
}

void compare_whole_runs(const std::vector<std::string> &roms, int frames) {
  for (const std::string &path : roms) {
    std::string error;
    std::vector<uint64_t> bytewise;
    {
      // The inner block ends the guard before the second whole_run, which must have runs on.
      RunsOff off;
      bytewise = whole_run(path, frames, &error);
    }
    // A failed ASSERT leaves this helper, so the ROMs after it are not compared.
    ASSERT_FALSE(bytewise.empty()) << path << ": " << error;
    const std::vector<uint64_t> runs = whole_run(path, frames, &error);
    // Also catches a second boot that failed, since its trail is empty.
    ASSERT_EQ(runs.size(), bytewise.size()) << path;
    for (size_t i = 0; i < runs.size(); i++) {
      if (runs[i] == bytewise[i]) continue;
      // Records come in groups of eleven, ten frames and then a picture: record 9 is frame 10,
      // record 10 its picture and record 11 is frame 11. Only the first difference is reported,
      // and the next ROM still gets its turn.
      ADD_FAILURE() << path << ": differs from the byte-by-byte path at record " << i;
      break;
    }
  }
}

TEST(DmaVramRuns, FixtureRunsMatchByteByByte) {
  std::vector<std::string> roms;
  for (const char *name : {"vram_stream", "game_sprites", "game_mode7", "mode7_sprites", "dma_vram", "coproc_superfx",
                           "hello_lorom"})
    roms.push_back(qmtest::fixture_rom(name));
  compare_whole_runs(roms, 40);
}

TEST(DmaVramRuns, PublicSuperFxAndPpuRunsMatchByteByByte) {
  QM_REQUIRE_SHARED(shared);
  std::vector<std::string> roms;
  for (const char *dir : {"CHIP/GSU", "PPU"}) qmtest::collect_roms(shared + "/testdata/roms/" + dir, &roms);
  // Without a lower limit, empty directories would let the test pass with nothing compared.
  ASSERT_GE(roms.size(), 20u) << "public ROMs in " << shared;
  compare_whole_runs(roms, 40);
}

}  // namespace
