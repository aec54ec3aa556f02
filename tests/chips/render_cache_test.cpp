// The render caches (the decoded mode-7 plane, the decoded sprite tile rows,
// the sprite table kept by the OAM change count) and the wide kernels
// (mode-7 gathers, colour lookups by gathers) against the plain paths they
// replace and against the per-pixel renderer: pictures of the fixture ROMs
// drawn every way must be the same, each way must have taken its path, and
// the caches must follow every change of the memories they were made from
// (port writes and DMA between lines, writes behind the ports, state loads).

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/state_stream.h"
#include "chips/ppu.h"
#include "chips/ppu_vram_cache.h"
#include "core/snes.h"
#include "snapshots/state_file.h"
#include "support/headless.h"
#include "support/test_support.h"

namespace {

bool host_has_avx2() { return __builtin_cpu_supports("avx2"); }

// The ways a picture is drawn.
struct Way {
  const char *name;
  uint32_t flags;     // render flags
  uint32_t switches;  // cache switches
};
const Way kWays[] = {
    {"per-pixel, plain", 0, 0},
    {"per-pixel, caches", 0, kPpuCacheAll},
    {"fast, plain", kPpuRenderFast, 0},
    {"fast, caches without the wide kernels", kPpuRenderFast, kPpuCacheAll & ~kPpuCacheWide},
    {"fast, caches and wide kernels", kPpuRenderFast, kPpuCacheAll},
    {"fast, wide kernels, sprite rows merged by sliver, the sprite table rebuilt whole, lines composed by span",
     kPpuRenderFast, kPpuCacheAll & ~(kPpuCacheObjLanes | kPpuCacheObjPatch | kPpuCacheComposeLean)},
    {"fast, caches and wide kernels, layers drawn straight from VRAM", kPpuRenderFast,
     kPpuCacheAll & ~kPpuCacheBgLines},
};
constexpr int kWayCount = sizeof kWays / sizeof kWays[0];

struct Drawn {
  std::vector<uint32_t> pixels;
  PpuCacheCounts counts;
};

Drawn draw_way(const Way &w) {
  ppu_set_cache_switches(w.switches);
  qmtest::headless_set_render_flags(w.flags);
  ppu_reset_cache_counts();
  const uint32_t *px = qmtest::headless_render();
  Drawn d{std::vector<uint32_t>(px, px + qmtest::kHeadlessWidth * qmtest::kHeadlessHeight), ppu_cache_counts()};
  ppu_set_cache_switches(kPpuCacheAll);
  qmtest::headless_set_render_flags(0);
  return d;
}

// "" when the same, else where they first differ.
std::string first_difference(const std::vector<uint32_t> &a, const std::vector<uint32_t> &b) {
  for (size_t i = 0; i < a.size(); i++)
    if (a[i] != b[i]) {
      char text[96];
      std::snprintf(text, sizeof text, "line %zu column %zu: %06x against %06x", i / qmtest::kHeadlessWidth + 1,
                    i % qmtest::kHeadlessWidth, a[i], b[i]);
      return text;
    }
  return "";
}

struct FixtureCase {
  const char *rom;
  int warm, frames, every;
  bool plane, rows, compose;  // paths the case must take
  bool lean = true;           // ... and lines composed straight from the wide lookups
  bool kept = false;          // ... and layers drawn from their kept rows
};

// What every way of one run took, summed over the compared frames.
struct Taken {
  PpuCacheCounts way[kWayCount] = {};
};

void add(PpuCacheCounts &to, const PpuCacheCounts &c) {
  to.plane_runs += c.plane_runs;
  to.plane_wide += c.plane_wide;
  to.row_slivers += c.row_slivers;
  to.row_wide += c.row_wide;
  to.compose_wide += c.compose_wide;
  to.obj_builds += c.obj_builds;
  to.obj_patches += c.obj_patches;
  to.row_lanes += c.row_lanes;
  to.compose_lean += c.compose_lean;
  to.cgram_skips += c.cgram_skips;
  to.bg_groups += c.bg_groups;
  to.line_rows += c.line_rows;
  to.line_groups += c.line_groups;
}

TEST(RenderCaches, FastPassDrawsFromItsCaches) {
  const FixtureCase kCases[] = {
      {"game_sprites", 100, 40, 5, false, true, true, true, true},
      {"idle_rdnmi", 30, 30, 5, false, true, true, true, true},
      {"game_mode7", 20, 40, 5, true, true, true},
      {"mode7_sprites", 20, 40, 5, true, true, true},  {"sprite_sizes", 0, 100, 5, false, true, true},
      {"title_hires", 100, 40, 5, false, false, true}, {"raster_cgram", 0, 40, 5, false, false, true},
      {"sched_hdma", 0, 30, 5, false, false, true, false},    {"hdma_priority", 0, 30, 5, false, false, true},
      {"color_clip_half", 0, 30, 5, false, false, true, false}, {"color_math_half", 0, 30, 5, false, false, false},
  };
  const bool avx2 = host_has_avx2();
  for (const FixtureCase &c : kCases) {
    std::string error;
    ASSERT_TRUE(qmtest::headless_boot_file(qmtest::fixture_rom(c.rom), {}, &error)) << c.rom << ": " << error;
    if (c.warm) qmtest::headless_run(c.warm);
    Taken taken;
    bool varied = false;
    for (int f = c.every; f <= c.frames; f += c.every) {
      qmtest::headless_run(c.every);
      Drawn d[kWayCount];
      for (int k = 0; k < kWayCount; k++) {
        d[k] = draw_way(kWays[k]);
        add(taken.way[k], d[k].counts);
      }
      for (size_t i = 1; i < d[0].pixels.size() && !varied; i++) varied = d[0].pixels[i] != d[0].pixels[0];
      for (int k = 1; k < kWayCount; k++) {
        const std::string diff = first_difference(d[0].pixels, d[k].pixels);
        ASSERT_EQ(diff, "") << c.rom << ", frame " << f << ": " << kWays[0].name << " against " << kWays[k].name;
      }
    }
    EXPECT_TRUE(varied) << c.rom << " draws nothing to compare";
    // The plain ways take no cache; the others take theirs where the
    // picture has their material.
    for (int k : {0, 2}) {
      EXPECT_EQ(taken.way[k].plane_runs + taken.way[k].row_slivers + taken.way[k].compose_wide, 0u)
          << c.rom << ", " << kWays[k].name;
    }
    EXPECT_EQ(taken.way[3].row_wide, 0u) << c.rom;
    // The layer rows serve the wide kernel only.
    for (int k : {0, 1, 2, 3}) EXPECT_EQ(taken.way[k].bg_groups, 0u) << c.rom << ", " << kWays[k].name;
    if (avx2 && std::string(c.rom) == "game_sprites") {
      EXPECT_GT(taken.way[4].bg_groups, 0u) << c.rom;
    }
    if (c.rows) {
      EXPECT_GT(taken.way[1].row_slivers, 0u) << c.rom;
      EXPECT_GT(taken.way[3].row_slivers, 0u) << c.rom;
      EXPECT_GT(taken.way[4].row_slivers, 0u) << c.rom;
      if (avx2) {
        EXPECT_GT(taken.way[4].row_wide, 0u) << c.rom;
        EXPECT_GT(taken.way[4].row_lanes, 0u) << c.rom;
      }
      EXPECT_EQ(taken.way[5].row_lanes + taken.way[5].obj_patches, 0u) << c.rom;
    }
    for (int k : {0, 2, 3}) EXPECT_EQ(taken.way[k].row_lanes, 0u) << c.rom << ", " << kWays[k].name;
    if (c.plane) {  // NOLINT
      EXPECT_GT(taken.way[3].plane_runs, 0u) << c.rom;
      EXPECT_EQ(taken.way[3].plane_wide, 0u) << c.rom;
      EXPECT_GT(taken.way[4].plane_runs, 0u) << c.rom;
      if (avx2) {
        EXPECT_GT(taken.way[4].plane_wide, 0u) << c.rom;
      }
    }
    EXPECT_EQ(taken.way[5].compose_lean, 0u) << c.rom;
    for (int k : {0, 1, 2, 3}) EXPECT_EQ(taken.way[k].compose_lean, 0u) << c.rom << ", " << kWays[k].name;
    if (avx2 && c.compose && c.lean) {
      EXPECT_GT(taken.way[4].compose_lean, 0u) << c.rom;
    }
    // Kept layer rows: only where switched on, and taken by the fixtures
    // whose layers hold still between changes.
    for (int k : {0, 1, 2, 6}) EXPECT_EQ(taken.way[k].line_rows, 0u) << c.rom << ", " << kWays[k].name;
    if (c.kept) {
      for (int k : {3, 4, 5}) EXPECT_GT(taken.way[k].line_rows, 0u) << c.rom << ", " << kWays[k].name;
    }
    EXPECT_EQ(taken.way[2].cgram_skips, 0u) << c.rom;
    EXPECT_GT(taken.way[3].cgram_skips, 0u) << c.rom;
    EXPECT_EQ(taken.way[3].compose_wide, 0u) << c.rom;
    if (c.compose && avx2) {
      EXPECT_GT(taken.way[4].compose_wide, 0u) << c.rom;
    }
  }
}

// ---------------------------------------------------------------------------
// One PPU drawn with the caches, a copy of it with none and its sprite table
// made afresh on every line; both get the same writes between lines and must
// draw every frame alike.

constexpr int kPitch = 256 + 2 * 32;

struct PpuDeleter {
  void operator()(Ppu *p) const { ppu_destroy(p); }
};
using PpuPtr = std::unique_ptr<Ppu, PpuDeleter>;

struct Pair {
  PpuPtr cached{ppu_create()}, plain{ppu_create()};
  std::vector<uint32_t> fb_cached = std::vector<uint32_t>(size_t(kPitch) * 224),
                        fb_plain = std::vector<uint32_t>(size_t(kPitch) * 224);
  uint32_t seed = 0x1234567;

  uint32_t next() {
    seed ^= seed << 13;
    seed ^= seed >> 17;
    seed ^= seed << 5;
    return seed;
  }
  // The PPUs writes go to: bit 0 the cached one, bit 1 the plain one.
  int only = 3;
  std::vector<Ppu *> targets() {
    std::vector<Ppu *> t;
    if (only & 1) t.push_back(cached.get());
    if (only & 2) t.push_back(plain.get());
    return t;
  }
  void write(int reg, int value) {
    for (Ppu *p : targets()) ppu_write(p, uint8_t(reg), uint8_t(value));
  }
  // Draws line n of one of them (0 cached, 1 plain).
  void draw(int which, int n, uint32_t flags) {
    Ppu *p = which ? plain.get() : cached.get();
    ppu_set_output(p, (which ? fb_plain : fb_cached).data(), kPitch * 4, flags);
    ppu_set_cache_switches(which ? 0u : uint32_t(kPpuCacheAll));
    if (which) p->obj_table_valid = 0;  // its sprite table made afresh for every line
    ppu_run_line(p, n);
    ppu_set_cache_switches(kPpuCacheAll);
  }
  // "" when the two pictures are alike.
  std::string compare() const {
    for (size_t i = 0; i < fb_cached.size(); i++)
      if (fb_cached[i] != fb_plain[i]) {
        char text[80];
        std::snprintf(text, sizeof text, "line %zu column %d: %06x against %06x", i / kPitch + 1,
                      int(i % kPitch) - 32, fb_cached[i], fb_plain[i]);
        return text;
      }
    return "";
  }
};

// Mode 7 (EXTBG off) filled with noise, 128 sprites of 16 and 32 pixels over
// the screen, a random palette, colour math on the sprites.
void set_up_scene(Pair &s, bool mode7) {
  Ppu *a = s.cached.get();
  ppu_reset(a);
  for (int i = 0; i < 32768; i++) a->vram[i] = uint16_t(s.next());
  for (int i = 0; i < 256; i++) a->cgram[i] = uint16_t(s.next() & 0x7FFF);
  for (int k = 0; k < 128; k++) {
    const uint32_t r = s.next();
    a->oam_low[2 * k] = uint16_t((r & 0xFF) | (((r >> 8) % 200) << 8));
    a->oam_low[2 * k + 1] = uint16_t(r >> 16);
  }
  for (int i = 0; i < 32; i++) a->oam_high_table[i] = uint8_t(s.next());
  ppu_set_ws_symmetric(a, 32);
  std::memcpy(s.plain.get(), a, sizeof(Ppu));
  s.write(0x00, 0x0F);
  s.write(0x01, 0x63);  // 16/32 sprites, names at $6000
  s.write(0x05, mode7 ? 0x07 : 0x01);
  s.write(0x2C, 0x17);
  s.write(0x31, 0x10);
  s.write(0x32, 0x2A);
  s.write(0x1A, 0xC0);
  const int matrix[4] = {0x00E0, 0x0050, -0x0050, 0x00E0};
  for (int i = 0; i < 4; i++) {
    s.write(0x1B + i, matrix[i] & 0xFF);
    s.write(0x1B + i, (matrix[i] >> 8) & 0xFF);
  }
}

// What happens to the memories before line n (n = 1..224) of the case.
enum Change { kPorts, kRuns, kBehind, kStateLoad, kSizes };

void change_memories(Pair &s, Change kind, int n, const std::vector<uint8_t> &state) {
  switch (kind) {
    case kPorts:
      // A few words of the plane, its tiles and the sprite tiles, a sprite
      // and a colour, through the data ports.
      for (int i = 0; i < 3; i++) {
        const uint32_t r = s.next();
        const int word = (i == 2) ? 0x6000 + int(r & 0x1FFF) : int(r & 0x3FFF);
        s.write(0x15, 0x80);
        s.write(0x16, word & 0xFF);
        s.write(0x17, word >> 8);
        s.write(0x18, int(r >> 16) & 0xFF);
        s.write(0x19, int(r >> 24));
      }
      s.write(0x02, int(s.next() & 0xFF));
      s.write(0x03, 0);
      s.write(0x04, int(s.next() & 0xFF));
      s.write(0x04, int(s.next() & 0x7F));
      s.write(0x21, int(s.next() & 0xFF));
      s.write(0x22, int(s.next() & 0xFF));
      s.write(0x22, int(s.next() & 0x7F));
      return;
    case kRuns: {
      // Runs as DMA makes them, every eighth line.
      if (n % 8) return;
      uint8_t values[256], high[256];
      for (int i = 0; i < 256; i++) {
        values[i] = uint8_t(s.next());
        high[i] = uint8_t(i & 1);
      }
      const int word = (n & 16) ? 0x6000 + n * 16 : n * 37;
      for (Ppu *p : s.targets()) {
        ppu_write(p, 0x15, 0x80);
        ppu_write(p, 0x16, uint8_t(word & 0xFF));
        ppu_write(p, 0x17, uint8_t(word >> 8));
        ppu_vram_port_run(p, values, high, 256);
        ppu_write(p, 0x16, uint8_t(word & 0xFF));
        ppu_write(p, 0x17, uint8_t(word >> 8));
        ppu_vram_port_pairs(p, values, 128, false);
        ppu_write(p, 0x02, uint8_t(n));
        ppu_write(p, 0x03, 0);
        ppu_oam_port_run(p, values, 64);
        ppu_write(p, 0x21, uint8_t(n));
        ppu_cgram_port_run(p, values + 64, 32);
      }
      return;
    }
    case kBehind:
      // Between frames only (the frame-start step looks again).
      return;
    case kSizes:
      // The sprite sizes, name tables and object interlace, with the sprite
      // table as it is.
      // Every eighth line the name tables change, every sixteenth the sizes
      // too.
      if (n % 8) return;
      s.write(0x01, ((n / 16) % 8) << 5 | ((n / 8) % 4) << 3 | ((n & 8) ? 2 : 3));
      if (n % 16 == 0) s.write(0x33, (n & 32) ? 0x02 : 0x00);
      return;
    case kStateLoad:
      if (n != 100) return;
      for (Ppu *p : s.targets()) {
        StateStream in = state_stream_mem_reader(state.data(), state.size());
        ppu_serialize(p, &in);
        ASSERT_FALSE(in.failed);
      }
      return;
  }
}

// Two 4-bit layers with their characters in different parts of VRAM, the
// words of the second's changed behind the ports between frames: each
// layer's decoded rows must follow its own part.
TEST(RenderCaches, EachLayersDecodedRowsFollowTheirOwnCharacters) {
  Pair s;
  Ppu *a = s.cached.get();
  ppu_reset(a);
  for (int i = 0; i < 32768; i++) a->vram[i] = uint16_t(s.next());
  for (int i = 0; i < 256; i++) a->cgram[i] = uint16_t(s.next() & 0x7FFF);
  ppu_set_ws_symmetric(a, 32);
  std::memcpy(s.plain.get(), a, sizeof(Ppu));
  const uint8_t regs[][2] = {{0x00, 0x0F}, {0x05, 0x01}, {0x07, 0x70}, {0x08, 0x78}, {0x0B, 0x40}, {0x2C, 0x03}};
  for (const auto &r : regs) s.write(r[0], r[1]);
  ppu_reset_cache_counts();
  for (int frame = 0; frame < 3; frame++) {
    for (int which = 0; which < 2; which++) {
      s.only = 1 << which;
      for (int n = 0; n <= 224; n++) s.draw(which, n, kPpuRenderFast);
    }
    s.only = 3;
    ASSERT_EQ(s.compare(), "") << "frame " << frame;
    // BG2's characters, as a debugger changes them.
    for (int i = 0x4000; i < 0x7000; i += 3) {
      const uint16_t w = uint16_t(s.next());
      for (Ppu *p : s.targets()) p->vram[i] = w;
    }
  }
  if (host_has_avx2()) {
    EXPECT_GT(ppu_cache_counts().bg_groups, 0u);
  }
}

// Layers drawn from their kept rows against layers drawn straight from
// VRAM: every map size, 2- and 4-bit layers, scrolls that change every
// frame and on every line (rows wrapping round the map's end), margins, and
// map words changed through the ports between lines and behind them
// between frames (a kept group dropped by its map word), characters
// changed now and then (every row dropped), layer registers changed in
// mid-frame (rows kept per setting).
TEST(RenderCaches, KeptLayerRowsFollowTheirMapsAndCharacters) {
  struct Case {
    const char *name;
    uint8_t bg1sc, bg2sc, bg3sc;
  } kCases[] = {{"32 x 32 maps", 0x00, 0x08, 0x10},
                {"64 x 32, 32 x 64 and 64 x 64 maps", 0x01, 0x0A, 0x13},
                {"64 x 64 maps at the end of VRAM", 0x7F, 0x73, 0xFD}};
  for (const Case &c : kCases)
    for (int margin : {0, 24}) {
      Pair s;
      Ppu *a = s.cached.get();
      ppu_reset(a);
      // Maps of tile numbers 0-63 with every flip and palette, see-through
      // tiles among them, and noise for the characters.
      for (int i = 0; i < 32768; i++) a->vram[i] = uint16_t(s.next());
      for (int i = 0; i < 256; i++) a->cgram[i] = uint16_t(s.next() & 0x7FFF);
      for (int i = 0x2000; i < 0x2100; i++) a->vram[i] = 0;  // tiles 0-3 of BG1 and BG2 see-through
      ppu_set_ws_symmetric(a, uint16_t(margin));
      std::memcpy(s.plain.get(), a, sizeof(Ppu));
      const uint8_t regs[][2] = {{0x00, 0x0F}, {0x05, 0x09}, {0x07, c.bg1sc}, {0x08, c.bg2sc},
                                 {0x09, c.bg3sc}, {0x0B, 0x22}, {0x0C, 0x06}, {0x2C, 0x07},
                                 {0x2D, 0x04}, {0x30, 0x02}, {0x31, 0x42}};
      for (const auto &r : regs) s.write(r[0], r[1]);
      const auto map_word = [&](uint8_t sc) { return ((sc & 0xFC) << 8) + int(s.next() & 0x0FFF); };
      const auto poke = [&](int word, uint16_t value) {
        s.write(0x15, 0x80);
        s.write(0x16, word & 0xFF);
        s.write(0x17, (word >> 8) & 0x7F);
        s.write(0x18, value & 0xFF);
        s.write(0x19, value >> 8);
      };
      ppu_reset_cache_counts();
      for (int frame = 0; frame < 12; frame++) {
        const uint32_t seed = s.seed;
        for (int which = 0; which < 2; which++) {
          s.seed = seed;
          s.only = 1 << which;
          for (int layer = 0; layer < 3; layer++) {
            const int h = int(s.next() & 1023), v = int(s.next() & 1023);
            s.write(0x0D + 2 * layer, h & 0xFF), s.write(0x0D + 2 * layer, h >> 8);
            s.write(0x0E + 2 * layer, v & 0xFF), s.write(0x0E + 2 * layer, v >> 8);
          }
          s.draw(which, 0, kPpuRenderFast);
          for (int n = 1; n <= 224; n++) {
            if (n % 16 == 0) {
              // A wave on BG1's scroll, a map word of each layer, and in
              // one frame of four BG3's priority (its ordering values).
              const int h = int(s.next() & 1023);
              s.write(0x0D, h & 0xFF), s.write(0x0D, h >> 8);
              poke(map_word(c.bg1sc), uint16_t(s.next()));
              poke(map_word(c.bg2sc), uint16_t(s.next()));
              poke(map_word(c.bg3sc), uint16_t(s.next()));
              if (frame % 4 == 3) s.write(0x05, (n & 16) ? 0x01 : 0x09);
            }
            s.draw(which, n, kPpuRenderFast);
          }
          for (Ppu *p : s.targets()) {
            // Map words behind the ports, and in every fifth frame a
            // character word.
            for (int i = 0; i < 8; i++) p->vram[map_word(i & 1 ? c.bg2sc : c.bg1sc) & 0x7FFF] = uint16_t(s.next());
            if (frame % 5 == 4) p->vram[0x2000 + int(s.next() & 0x3FFF)] ^= 0x0101;
          }
        }
        s.only = 3;
        ASSERT_EQ(s.compare(), "") << c.name << ", margin " << margin << ", frame " << frame;
      }
      const PpuCacheCounts &n = ppu_cache_counts();
      EXPECT_GT(n.line_rows, 224u * 3u * 4u) << c.name;
      EXPECT_GT(n.line_groups, 0u) << c.name;
    }
}

TEST(RenderCaches, CachesFollowWritesAndStateLoads) {
  const struct {
    const char *name;
    Change kind;
  } kCases[] = {{"port writes between lines", kPorts},
                {"DMA runs between lines", kRuns},
                {"writes behind the ports between frames", kBehind},
                {"a state load in mid-frame", kStateLoad},
                {"sprite sizes changed between lines", kSizes}};
  const uint32_t kNoLimits = kPpuRenderNoSpriteLimits;
  for (bool mode7 : {true, false})
    for (uint32_t flags : {uint32_t(kPpuRenderFast), 0u, kPpuRenderFast | kNoLimits, kNoLimits})
      for (const auto &c : kCases) {
        Pair s;
        set_up_scene(s, mode7);
        // The state to load: the same scene with other memories.
        std::vector<uint8_t> state(kPpuStateBlockSize);
        {
          PpuPtr other(ppu_create());
          std::memcpy(other.get(), s.cached.get(), sizeof(Ppu));
          for (int i = 0; i < 32768; i++) other->vram[i] = uint16_t(s.next());
          for (int i = 0; i < 256; i++) other->oam_low[i] = uint16_t(s.next() & 0xBFFF);
          StateStream out = state_stream_mem_writer(state.data(), state.size());
          ppu_serialize(other.get(), &out);
          ASSERT_FALSE(out.failed);
        }
        ppu_reset_cache_counts();
        // Each frame is drawn by one PPU and then by the other, each with
        // the same writes at the same points (from the same seed).
        for (int frame = 0; frame < 3; frame++) {
          const uint32_t seed = s.seed;
          for (int which = 0; which < 2; which++) {
            s.seed = seed;
            s.only = 1 << which;
            s.draw(which, 0, flags);
            for (int n = 1; n <= 224; n++) {
              change_memories(s, c.kind, n, state);
              s.draw(which, n, flags);
            }
            if (c.kind == kBehind) {
              // Memories changed directly, as a test or a debugger does.
              for (Ppu *p : s.targets()) {
                for (int i = 0; i < 16384; i += 7) p->vram[i] = uint16_t(p->vram[i] * 3 + frame);
                for (int i = 0x6000; i < 0x8000; i += 5) p->vram[i] = uint16_t(p->vram[i] ^ 0x0F0F);
                for (int i = 0; i < 256; i += 3) p->oam_low[i] = uint16_t(p->oam_low[i] + 0x0101);
                for (int i = 0; i < 256; i += 5) p->cgram[i] = uint16_t(p->cgram[i] ^ 0x1234);
              }
            }
            // The sprites move between frames.
            for (int k = 0; k < 128; k++) s.write(0x02, 0), s.write(0x03, 0);
            for (int k = 0; k < 128; k++) {
              s.write(0x04, int(s.next() & 0xFF));
              s.write(0x04, int(s.next() % 200));
              s.write(0x04, int(s.next() & 0xFF));
              s.write(0x04, int(s.next() & 0xFF));
            }
          }
          s.only = 3;
          ASSERT_EQ(s.compare(), "") << c.name << (mode7 ? ", mode 7" : ", mode 1")
                                     << ((flags & kPpuRenderFast) ? ", fast" : ", per-pixel")
                                     << ((flags & kNoLimits) ? ", no sprite limits" : "") << ", frame " << frame;
        }
        const PpuCacheCounts &n = ppu_cache_counts();
        const bool fast = (flags & kPpuRenderFast) != 0;
        EXPECT_GT(n.row_slivers, 0u) << c.name;
        if (host_has_avx2()) {
          EXPECT_GT(n.row_wide, 0u) << c.name;
        }
        if (!mode7 && fast && host_has_avx2()) {
          // The layers' rows are drawn by the wide kernel and made again
          // after every kind of change.
          EXPECT_GT(n.bg_groups, 0u) << c.name;
          EXPECT_GT(n.bg_updates, 0u) << c.name;
        }
        if (mode7 && fast) {
          EXPECT_GT(n.plane_runs, 0u) << c.name;
          EXPECT_GT(n.plane_blocks, 0u) << c.name;
        }
        if (fast && c.kind != kPorts) {  // (a colour is written before every line there)
          EXPECT_GT(n.cgram_skips, 0u) << c.name;
        }
        if (c.kind == kSizes) {
          EXPECT_GE(n.obj_builds, 3u * 14u) << c.name;
        }
        EXPECT_GT(n.row_updates, 0u) << c.name;
      }
}

// A run split by a state load and by the same frames run again draws the
// same pictures with the caches as without them, from the first picture
// after the load on.
TEST(RenderCaches, CachesFollowMachineStateLoads) {
  for (const char *rom : {"mode7_sprites", "game_sprites"}) {
    std::string error;
    ASSERT_TRUE(qmtest::headless_boot_file(qmtest::fixture_rom(rom), {}, &error)) << rom << ": " << error;
    qmtest::headless_run(20, 0, true);
    std::vector<uint8_t> state(8u << 20);
    const size_t size = snes_state_save_mem(state.data(), state.size());
    ASSERT_GT(size, 0u);
    state.resize(size);
    std::vector<std::vector<uint32_t>> plain;
    for (int f = 0; f < 6; f++) {
      qmtest::headless_run(1);
      plain.push_back(draw_way(kWays[2]).pixels);
    }
    // Garbage through the ports, drawn with the caches, then the load.
    Ppu *p = &g_snes->ppu;
    ppu_write(p, 0x15, 0x80);
    ppu_write(p, 0x16, 0);
    ppu_write(p, 0x17, 0);
    for (int i = 0; i < 65536; i++) ppu_write(p, uint8_t(0x18 + (i & 1)), uint8_t(i * 13 + 5));
    draw_way(kWays[4]);
    ASSERT_TRUE(snes_state_load_mem(state.data(), state.size())) << snes_state_refusal();
    for (int f = 0; f < 6; f++) {
      qmtest::headless_run(1);
      ASSERT_EQ(first_difference(plain[size_t(f)], draw_way(kWays[4]).pixels), "") << rom << ", frame " << f;
      ASSERT_EQ(first_difference(plain[size_t(f)], draw_way(kWays[3]).pixels), "") << rom << ", frame " << f;
    }
  }
}

}  // namespace

namespace {

// The render-only passes after a state load (a paused picture, a thumbnail,
// run-ahead) draw the same picture every time, the first one included, with
// either renderer.
TEST(RenderCaches, RenderPassesAfterALoadAgree) {
  for (const char *rom : {"raster_cgram", "game_mode7", "mode7_sprites", "sched_hdma"}) {
    for (uint32_t flags : {0u, uint32_t(kPpuRenderFast)}) {
      std::string error;
      ASSERT_TRUE(qmtest::headless_boot_file(qmtest::fixture_rom(rom), {}, &error)) << rom << ": " << error;
      qmtest::headless_set_render_flags(flags);
      qmtest::headless_run(30, 0, true);
      std::vector<uint8_t> state(8u << 20);
      state.resize(snes_state_save_mem(state.data(), state.size()));
      qmtest::headless_run(10, 0, true);
      ASSERT_TRUE(snes_state_load_mem(state.data(), state.size())) << snes_state_refusal();
      std::vector<uint32_t> r[3];
      for (auto &v : r) {
        const uint32_t *px = qmtest::headless_render();
        v.assign(px, px + 256 * 224);
      }
      qmtest::headless_set_render_flags(0);
      EXPECT_EQ(first_difference(r[0], r[1]), "") << rom << (flags ? ", fast" : ", per-pixel") << ": first and second";
      EXPECT_EQ(first_difference(r[1], r[2]), "") << rom << (flags ? ", fast" : ", per-pixel") << ": second and third";
    }
  }
}

}  // namespace
