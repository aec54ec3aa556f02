// What the fast line renderer and the sprite fetch keep decoded from video
// memory: the mode-7 plane as one byte per pixel (1024 x 1024), every 4-bit
// sprite tile row as eight pixel bytes, and the 2- and 4-bit layer tile rows
// the same way by VRAM word address. All follow VRAM: each keeps a
// copy of the words it was made from, and is brought up to date from the
// words that differ from that copy, looked for when the PPU's VRAM change
// count moved, when another PPU asks, and once in every frame (the frame-start
// step) and whenever asked outside a line of a picture pass, so a memory
// changed behind the ports (a state load, a test) is seen by the next frame
// at the latest.
#pragma once
#include <cstdint>

#include "chips/ppu.h"

// Process-wide switches of the render caches and wide (AVX2) kernels, all on
// by default; kPpuCacheWide holds only where the CPU has AVX2. With a switch
// off the renderer takes its plain path for that part, which draws the same.
enum : uint32_t {
  kPpuCacheMode7Plane = 1u << 0,  // mode 7 from the decoded plane
  kPpuCacheObjRows = 1u << 1,     // sprite slivers from the decoded tile rows
  kPpuCacheObjLists = 1u << 2,    // sprite table rebuilt by the OAM change count
  kPpuCacheWide = 1u << 3,        // AVX2 kernels (mode-7 gathers, colour lookups, sprite motion tracking)
  kPpuCacheColourCount = 1u << 4, // colour tables compare CGRAM only when its change count moved
  kPpuCacheBgRows = 1u << 5,      // 2- and 4-bit layers from the decoded tile rows (with the wide kernels)
  kPpuCacheObjLanes = 1u << 6,    // sprite rows of 1 or 2 slivers by one 32-entry merge (with the wide kernels)
  kPpuCacheObjPatch = 1u << 7,    // sprite table: only the entries whose OAM changed planned again
  kPpuCacheComposeLean = 1u << 8, // lines of kept colours and fixed-colour math straight to the wide lookups
  kPpuCacheBgLines = 1u << 9,     // 2- and 4-bit 8 x 8 layers from their rows kept as line entries across lines and frames
  kPpuCacheAll = 0x3FFu,
};
void ppu_set_cache_switches(uint32_t switches);
inline uint32_t ppu_cache_switches();
// Whether the wide kernels run: kPpuCacheWide is set and the CPU has AVX2.
inline bool ppu_cache_wide();

// What the caches did since the last reset (for tests and diagnostics).
struct PpuCacheCounts {
  uint64_t plane_runs;      // mode-7 runs drawn from the plane
  uint64_t plane_wide;      // ... of them with the gathers
  uint64_t plane_builds;    // whole-plane decodes
  uint64_t plane_blocks;    // 8 x 8 blocks decoded again after a change
  uint64_t row_slivers;     // sprites listed on lines drawn from the decoded rows
  uint64_t row_wide;        // sprite lines drawn from them with the wide kernel
  uint64_t row_lanes;       // sprite rows drawn by one 32-entry merge
  uint64_t row_updates;     // decoded sprite rows made again after a change
  uint64_t vram_scans;      // comparisons of VRAM with a cache's copy
  uint64_t obj_builds;      // sprite table builds
  uint64_t obj_patches;     // sprite table updates by the changed entries only
  uint64_t compose_wide;    // colour spans looked up with the gathers
  uint64_t compose_lean;    // lines composed straight from the wide lookups
  uint64_t cgram_skips;     // lines whose colour tables took CGRAM as unchanged by its count
  uint64_t bg_groups;       // 8-pixel groups of 2- and 4-bit layers drawn from the decoded rows
  uint64_t bg_updates;      // words whose decoded layer rows were made again after a change
  uint64_t line_rows;       // layer spans drawn from kept line entries
  uint64_t line_groups;     // 8-pixel groups of kept line entries made (again)
  uint64_t track_wide;      // frames of sprite motion tracked eight sprites at a time
};
const PpuCacheCounts &ppu_cache_counts();
void ppu_reset_cache_counts();
inline PpuCacheCounts &ppu_cache_counts_mut();

// The frame-start step: every cache compares its copy with VRAM on its next use.
void ppu_cache_frame_start();
// ppu_run_line tells which PPU's line it draws (null after it): only there
// do the change counts stand for the memories. Asked for anything outside a
// line, the caches compare their copies every time.
void ppu_cache_line(const Ppu *ppu);
// The number of the frame the caches of `ppu` go by (never 0): the frame
// started last inside a line of `ppu`, a new one on every call outside.
inline uint32_t ppu_cache_frame(const Ppu *ppu);

// The plane of `ppu` up to date: 1024 rows of 1024 pixel bytes, then tile 0's
// 64 pixel bytes (8 rows of 8) at kPpuPlaneTile0; reads of 4 bytes at any
// pixel stay inside the block.
constexpr uint32_t kPpuPlaneTile0 = 1024u * 1024u;
const uint8_t *ppu_mode7_plane(const Ppu *ppu);

// The decoded sprite rows of `ppu` up to date for the name tables at word
// addresses base and second (4096 words each): row r of tile T (T = word
// address / 16, 0-2047) is entry (T / 16) * 128 + r * 16 + T % 16, eight
// pixel bytes with the left pixel lowest (0 = see-through), unflipped; the
// four entries after the last are 0, so 32 bytes read at any entry stay inside.
const uint64_t *ppu_sprite_rows(const Ppu *ppu, int base, int second);
// How many times those rows have been looked at afresh (for whatever PPU).
inline uint32_t ppu_sprite_rows_syncs();

// The decoded 2- and 4-bit tile rows of `ppu` up to date for the layer
// whose characters start at word address charbase (1024 tiles of bpp 2 or
// 4): entry a (a VRAM word address) of the 2-bit rows is the row whose
// planes are word a, of the 4-bit rows (a with bit 3 clear) the row of words
// a and a + 8; eight pixel bytes with the left pixel lowest, unflipped.
const uint64_t *ppu_bg_rows(const Ppu *ppu, int bpp, int charbase);

// The layer rows' copy of VRAM in step with `ppu` in the 4096-word regions
// of `regions` (bit k: words k * 4096 ..): every word of the copy that
// differs from VRAM is taken from it and told to the watch, which also
// hears of every word the copy takes while ppu_bg_rows brings it up to date.
// What the watch was told is what the copy holds: something made from the
// copy's words stays good as long as the watch hears of none of them.
using PpuBgWordWatch = void (*)(int word, uint16_t value);
void ppu_bg_rows_watch(PpuBgWordWatch watch);
void ppu_bg_rows_sync(const Ppu *ppu, uint32_t regions);
// How many times a region of that copy has been brought up to date (for
// whatever PPU): while it stands, the regions are as the last look left them.
inline uint32_t ppu_bg_rows_syncs();

// The asks above made on every line, inline: the switches, the counts and
// the frame live here.
namespace ppu_cache_state {
extern uint32_t switches;
extern int wide;  // whether the wide kernels run, worked out on first use (-1 before)
extern PpuCacheCounts counts;
extern uint32_t frame;  // frames started (ppu_cache_frame_start)
extern const Ppu *line_ppu;
extern uint32_t bg_syncs;
extern uint32_t obj_syncs;
bool work_out_wide();
}  // namespace ppu_cache_state

inline uint32_t ppu_bg_rows_syncs() { return ppu_cache_state::bg_syncs; }
inline uint32_t ppu_sprite_rows_syncs() { return ppu_cache_state::obj_syncs; }

inline uint32_t ppu_cache_switches() { return ppu_cache_state::switches; }
inline bool ppu_cache_wide() {
  const int w = ppu_cache_state::wide;
  return w < 0 ? ppu_cache_state::work_out_wide() : w != 0;
}
inline PpuCacheCounts &ppu_cache_counts_mut() { return ppu_cache_state::counts; }
inline uint32_t ppu_cache_frame(const Ppu *ppu) {
  if (ppu != ppu_cache_state::line_ppu && !++ppu_cache_state::frame) ppu_cache_state::frame = 1;
  return ppu_cache_state::frame;
}
