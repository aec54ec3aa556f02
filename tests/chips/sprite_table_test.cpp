// Sprite evaluation against a plain per-line walk over all 128 OAM entries
// (the way the hardware rule reads): the same sliver line, the same range and
// time over flags and the same result, on one PPU whose OAM, size select,
// object interlace, priority rotation, margins and limits keep changing
// between lines, so a line table left stale by any of them shows.
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "chips/ppu.h"
#include "chips/ppu_vram_cache.h"
#include "support/test_support.h"

namespace {

struct Reference {
  std::vector<uint16_t> line;
  uint8_t range_over = 0, time_over = 0;
  int drawn = 0;
};

int ref_x(const Ppu &p, int k) {
  int x = (p.oam_low[2 * k] & 0xFF) | (((p.oam_high_table[k >> 2] >> ((k & 3) * 2)) & 1) << 8);
  if (x >= 256 + p.margin_right) x -= 512;
  return x;
}

void ref_dims(const Ppu &p, int k, int *w, int *h) {
  const bool large = (p.oam_high_table[k >> 2] >> ((k & 3) * 2 + 1)) & 1;
  ppu_sprite_dims(p.regs.obsel >> 5, large, w, h);
}

// Pixel i (0 = left, value 0-15) of the 4bpp tile row at `addr`.
int ref_pixel(const Ppu &p, int addr, int i) {
  const uint16_t w0 = p.vram[addr & 0x7FFF], w1 = p.vram[(addr + 8) & 0x7FFF];
  const int b = 7 - i;
  return ((w0 >> b) & 1) | (((w0 >> (8 + b)) & 1) << 1) | (((w1 >> b) & 1) << 2) | (((w1 >> (8 + b)) & 1) << 3);
}

void ref_evaluate(const Ppu &p, int y, Reference *out) {
  const bool no_limits = (p.render_flags & kPpuRenderNoSpriteLimits) != 0;
  const int left = p.margin_left, right = p.margin_right;
  const int first = (p.regs.oamadd & 0x8000) ? (p.regs.oamadd & 0xFF) / 2 : 0;
  const bool interlace = (p.regs.setini & 2) != 0;
  std::vector<int> list;
  for (int i = 0; i < 128; i++) {
    const int k = (first + i) & 127;
    int w, h;
    ref_dims(p, k, &w, &h);
    if (interlace) h /= 2;
    const int sy = p.oam_low[2 * k] >> 8;
    if (((y - sy) & 255) >= h) continue;
    if (ref_x(p, k) + w <= -left) continue;
    if (list.size() == 32 && !no_limits) {
      out->range_over = 1;
      break;
    }
    list.push_back(k);
  }
  const int name_base = (p.regs.obsel & 7) * 8192;
  const int name_second = name_base + (((p.regs.obsel >> 3) & 3) + 1) * 4096;
  int slivers = 0;
  for (int li = int(list.size()) - 1; li >= 0; li--) {
    const int k = list[li];
    int w, h;
    ref_dims(p, k, &w, &h);
    const int sx = ref_x(p, k);
    const uint16_t attr = p.oam_low[2 * k + 1];
    int r = (y - (p.oam_low[2 * k] >> 8)) & 255;
    if (interlace) r = p.interlace_field == 0 ? r * 2 + 1 : r * 2;
    if (attr & 0x8000) r = h - 1 - r;
    const bool hflip = (attr & 0x4000) != 0;
    const int tileno = attr & 0xFF;
    const int base = (attr & 0x100) ? name_second : name_base;
    const int pal = (attr >> 9) & 7;
    const int tag = ((((attr >> 12) & 3) * 4 + 2) << 12) | ((pal < 4 ? 6 : 4) << 8) | (128 + 16 * pal);
    for (int c = 0; c < w; c += 8) {
      const int col = sx + c;
      if (!(col > -left - 8 && col < 256 + right)) continue;
      if (++slivers > 34 && !no_limits) {
        out->time_over = 1;
        return;
      }
      out->drawn = 1;
      const int src = hflip ? w - 1 - c : c;
      const int tile = ((tileno + 16 * (r >> 3)) & 0xF0) | ((tileno + (src >> 3)) & 15);
      const int addr = base + 16 * tile + (r & 7);
      for (int i = 0; i < 8; i++) {
        const int v = ref_pixel(p, addr, hflip ? 7 - i : i);
        const int idx = col + i + kPpuLineOrigin;
        if (!v || idx < 0 || idx >= kPpuLineEntries) continue;
        out->line[idx] = uint16_t(tag + v);
      }
    }
  }
}

struct PpuDeleter {
  void operator()(Ppu *p) const { ppu_destroy(p); }
};

// Every way of drawing the line: with the table patched entry by entry and
// rows by one merge, each of those off, and without the decoded rows.
struct SwitchCase {
  const char *name;
  uint32_t switches;
  bool patches, lanes;  // the counts that must have moved
};
const SwitchCase kSwitchCases[] = {
    {"all", kPpuCacheAll, true, true},
    {"no patches", kPpuCacheAll & ~kPpuCacheObjPatch, false, true},
    {"no lanes", kPpuCacheAll & ~kPpuCacheObjLanes, true, false},
    {"no decoded rows", kPpuCacheAll & ~kPpuCacheObjRows, true, false},
};

void run_walk(const SwitchCase &sc);

TEST(SpriteTable, MatchesThePlainWalkWhileOamAndSettingsChange) {
  for (const SwitchCase &sc : kSwitchCases) {
    SCOPED_TRACE(sc.name);
    ppu_set_cache_switches(sc.switches);
    ppu_reset_cache_counts();
    run_walk(sc);
    const PpuCacheCounts n = ppu_cache_counts();
    ppu_set_cache_switches(kPpuCacheAll);
    EXPECT_GT(n.obj_builds, 0u);
    if (sc.patches) {
      EXPECT_GT(n.obj_patches, 0u);
    } else {
      EXPECT_EQ(n.obj_patches, 0u);
    }
    if (!ppu_cache_wide()) continue;
    if (sc.lanes) {
      EXPECT_GT(n.row_lanes, 0u);
    } else {
      EXPECT_EQ(n.row_lanes, 0u);
    }
    if (HasFatalFailure()) return;
  }
}

void run_walk(const SwitchCase &) {
  std::unique_ptr<Ppu, PpuDeleter> owner(ppu_create());
  Ppu *p = owner.get();
  ppu_reset(p);
  std::mt19937 rng(4242);
  for (auto &w : p->vram) w = uint16_t(rng());
  for (int i = 0; i < 32768; i += 5) p->vram[i] = 0;
  // Sprites bunched on the upper lines (so the 32 and 34 limits are reached)
  // and spread over the rest, the x high bit and sizes at random.
  for (int k = 0; k < 128; k++) {
    const int y = k < 48 ? int(rng() % 24) : int(rng() % 256);
    p->oam_low[2 * k] = uint16_t((rng() & 0xFF) | (y << 8));
    p->oam_low[2 * k + 1] = uint16_t(rng());
  }
  for (auto &h : p->oam_high_table) h = uint8_t(rng());
  const uint16_t margins[] = {0, 8, 64, 200, 272};
  int range_seen = 0, time_seen = 0, drawn_seen = 0;
  for (int step = 0; step < 6000; step++) {
    switch (rng() % 10) {
      case 0: p->oam_low[rng() % 256] = uint16_t(rng()); break;
      case 1: p->oam_high_table[rng() % 32] = uint8_t(rng()); break;
      case 2: ppu_write(p, 0x01, uint8_t(rng())); break;               // OBSEL
      case 3: ppu_write(p, 0x33, uint8_t(rng() & 2)); break;           // object interlace
      case 4:                                                          // priority rotation
        ppu_write(p, 0x02, uint8_t(rng()));
        ppu_write(p, 0x03, uint8_t(rng() & 0x81));
        break;
      case 5:
        p->margin_left = margins[rng() % 5];
        p->margin_right = margins[rng() % 5];
        break;
      case 6: p->interlace_field ^= 1; break;
      case 7: p->render_flags ^= kPpuRenderNoSpriteLimits; break;
      default: break;
    }
    const int y = int(rng() % 256);
    Reference want;
    want.line.assign(kPpuLineEntries, 0x0500);
    for (auto &e : p->obj_line) e = 0x0500;
    p->range_over = p->time_over = 0;
    ref_evaluate(*p, y, &want);
    const int drawn = ppu_evaluate_sprites(p, y);
    ASSERT_EQ(drawn, want.drawn) << "step " << step << " line " << y;
    ASSERT_EQ(p->range_over, want.range_over) << "step " << step << " line " << y;
    ASSERT_EQ(p->time_over, want.time_over) << "step " << step << " line " << y;
    ASSERT_EQ(std::memcmp(p->obj_line, want.line.data(), sizeof p->obj_line), 0) << "step " << step << " line " << y;
    range_seen += want.range_over;
    time_seen += want.time_over;
    drawn_seen += want.drawn;
  }
  // The walk reached every outcome.
  EXPECT_GT(range_seen, 0);
  EXPECT_GT(time_seen, 0);
  EXPECT_GT(drawn_seen, 0);
}

// The frame's motion tracking eight sprites at a time against the plain
// loop: two copies of one PPU tracked frame after frame, one each way, while
// sprites stand, move by a few pixels or by many, change their tile, size or
// line, cross the right margin's wrap, and the margins change.
TEST(SpriteTracking, WideStepMatchesThePlainLoop) {
  std::mt19937 rng(77);
  std::unique_ptr<Ppu, void (*)(Ppu *)> wide(ppu_create(), ppu_destroy), plain(ppu_create(), ppu_destroy);
  ppu_reset(wide.get());
  for (auto &w : wide->oam_low) w = uint16_t(rng());
  for (auto &b : wide->oam_high_table) b = uint8_t(rng());
  std::memcpy(plain.get(), wide.get(), sizeof(Ppu));
  const uint16_t margins[] = {0, 8, 32, 64, 272};
  ppu_reset_cache_counts();
  int moving = 0, counting_down = 0;
  for (int frame = 0; frame < 300; frame++) {
    for (int k = 0; k < 128; k++) {
      const uint32_t r = uint32_t(rng());
      uint16_t &xy = wide->oam_low[2 * k];
      switch (r % 8) {
        case 0: xy = uint16_t((xy & 0xFF00) | ((xy + (r >> 8) % 32) & 0xFF)); break;  // a few pixels
        case 1: xy = uint16_t((xy & 0xFF00) | ((xy + 32 + (r >> 8) % 200) & 0xFF)); break;  // many
        case 2: wide->oam_high_table[k >> 2] ^= uint8_t(1 << ((k & 3) * 2)); break;    // X bit 8
        case 3:
          if ((r >> 8) % 8 == 0) wide->oam_low[2 * k + 1] = uint16_t(r >> 12);  // tile and attributes
          break;
        case 4:
          if ((r >> 8) % 8 == 0) xy = uint16_t(xy + 0x100);  // its line
          break;
        case 5:
          if ((r >> 8) % 16 == 0) wide->oam_high_table[k >> 2] ^= uint8_t(2 << ((k & 3) * 2));  // size
          break;
        default: break;  // standing
      }
    }
    if (frame % 37 == 0) wide->margin_right = margins[rng() % 5];
    std::memcpy(plain->oam_low, wide->oam_low, sizeof wide->oam_low);
    std::memcpy(plain->oam_high_table, wide->oam_high_table, sizeof wide->oam_high_table);
    plain->margin_right = wide->margin_right;
    for (int line : {0, 1, 100, 224}) {
      ppu_set_cache_switches(kPpuCacheAll);
      ppu_track_sprite_motion(wide.get(), line);
      ppu_set_cache_switches(kPpuCacheAll & ~kPpuCacheWide);
      ppu_track_sprite_motion(plain.get(), line);
    }
    ppu_set_cache_switches(kPpuCacheAll);
    ASSERT_EQ(std::memcmp(wide->track_prev_x, plain->track_prev_x, sizeof wide->track_prev_x), 0) << frame;
    ASSERT_EQ(std::memcmp(wide->track_sig, plain->track_sig, sizeof wide->track_sig), 0) << frame;
    ASSERT_EQ(std::memcmp(wide->track_seen, plain->track_seen, sizeof wide->track_seen), 0) << frame;
    ASSERT_EQ(std::memcmp(wide->track_countdown, plain->track_countdown, sizeof wide->track_countdown), 0) << frame;
    ASSERT_EQ(wide->track_frame, plain->track_frame) << frame;
    for (uint8_t c : plain->track_countdown) {
      moving += c == 4;
      counting_down += c > 0 && c < 4;
    }
  }
  EXPECT_GT(moving, 0);
  EXPECT_GT(counting_down, 0);
  if (__builtin_cpu_supports("avx2")) {
    EXPECT_EQ(ppu_cache_counts().track_wide, 300u);
  }
}

}  // namespace
