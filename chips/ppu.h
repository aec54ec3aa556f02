// Picture processing unit: registers, video memories, per-frame register
// capture and line replay, write log, and the two line renderers.
#pragma once
#include <cstddef>
#include <cstdint>

struct StateStream;

// ---------------------------------------------------------------------------
// Register block (64 bytes, same layout as the save state).
struct PpuRegs {
  uint8_t inidisp;        // 0  $2100
  uint8_t obsel;          // 1  $2101
  uint16_t oamadd;        // 2  $2102/$2103 (bit 15 = priority rotation)
  uint8_t bgmode;         // 4  $2105
  uint8_t mosaic;         // 5  $2106
  uint8_t bgsc[4];        // 6  $2107-$210A
  uint16_t bg_tile_adr;   // 10 $210B/$210C
  uint8_t m7sel;          // 12 $211A
  uint8_t setini;         // 13 $2133
  uint16_t hscroll[4];    // 14
  uint16_t vscroll[4];    // 22
  int16_t m7matrix[8];    // 30 A, B, C, D, X, Y, mode-7 H scroll, V scroll
  uint16_t fixed_color;   // 46 $2132
  uint32_t windowsel;     // 48 $2123/$2124/$2125
  uint8_t window[4];      // 52 $2126-$2129
  uint16_t wbgobjlog;     // 56 $212A/$212B
  uint8_t tm;             // 58
  uint8_t ts;             // 59
  uint8_t tmw;            // 60
  uint8_t tsw;            // 61
  uint8_t cgadsub;        // 62
  uint8_t cgwsel;         // 63
};
static_assert(sizeof(PpuRegs) == 64, "PPU register block is 64 bytes");

enum : int {
  kPpuLineEntries = 800,  // columns -272 .. 527
  kPpuLineOrigin = 272,   // entry index of screen column 0
  kPpuMaxMargin = 272,
};

// Render flags (ppu_set_output).
enum : uint32_t {
  kPpuRenderFast = 1u << 0,         // draw with the fast line renderer (else the per-pixel one)
  kPpuRenderNoSpriteLimits = 1u << 3,
  // The picture pass of a frame whose drawing is skipped: every line steps
  // as when drawn (sprite evaluation with its range and time flags, the
  // mode-7 line origin, the frame-start step) but nothing is drawn.
  kPpuRenderNoDraw = 1u << 4,
};

// What drawing a sprite's row needs that holds as long as the sprite line
// table does (the entry's OAM words, the size select and the margins).
struct PpuObjPlan {
  int16_t at;        // line entry of the first sliver drawn
  int16_t tcol;      // tile number + tile column of that sliver
  uint16_t tag;      // line entry base (priority class, layer, palette)
  uint8_t slivers;   // slivers inside the picture's reach (0: none)
  uint8_t h;         // height in pixels
  uint8_t sy;        // top line
  uint8_t tile;      // tile number (attribute bits 0-7)
  uint8_t flags;     // kPpuObjPlan* bits
  // The kind (kPpuObjKindOne or Two, flipped or not) when the row is
  // drawn by one 32-entry merge: its slivers lie side by side in the decoded
  // row and 32 line entries from `at` stay inside the line; else 0.
  uint8_t lane;
  // For the wide sprite kernel: the row's slivers in memory order start at
  // column `first` of the decoded 16-tile row; `kind` says how they are
  // drawn when none is cut by the time budget (kPpuObjKind*).
  uint8_t first;
  uint8_t kind;
  // Where the row's first sliver in memory order starts in the decoded
  // sprite rows on the sprite's top row (row r: 16 r further on), with the
  // 16 vadd of the vertical flip added (so row r's slivers start at
  // row0 + 16 (r ^ vmask)); kinds other than kPpuObjKindEach never wrap
  // their table row.
  int32_t row0;
  // Row r of the sprite on a line is (r ^ vmask) + vadd: r itself, or
  // h - 1 - r when vertically flipped (vmask -1, vadd h).
  int8_t vmask;
  uint8_t vadd;
};
enum : uint8_t {
  kPpuObjKindEach = 0,    // sliver by sliver (a row hanging over a line end, or wrapping its tile row)
  kPpuObjKindOne = 1,     // 1 sliver
  kPpuObjKindTwo = 2,     // 2 slivers side by side
  kPpuObjKindFour = 3,    // 4
  kPpuObjKindEight = 4,   // 8
  kPpuObjKindFlip = 8,    // added: horizontally flipped
};
enum : uint8_t {
  kPpuObjPlanHFlip = 1,
  kPpuObjPlanVFlip = 2,
  kPpuObjPlanSecond = 4,  // tiles from the second name table
  kPpuObjPlanListed = 8,  // the entry's bit is on its lines (it reaches the picture)
};

struct Ppu {
  // 1. Register block.
  PpuRegs regs;

  // 2. Port latches.
  uint16_t vram_addr;
  uint8_t vram_inc_high;
  uint8_t vram_remap_mode;
  uint8_t vram_step;
  uint16_t vram_read_latch;
  uint8_t cgram_addr;
  uint8_t cgram_flip;
  uint8_t cgram_buffer;
  uint8_t oam_addr;
  uint8_t oam_high;
  uint8_t oam_flip;
  uint8_t oam_buffer;
  uint8_t time_over;
  uint8_t range_over;
  uint8_t scroll_latch;
  uint8_t hofs_latch;
  uint8_t mosaic_restart_line;
  uint8_t m7_latch;
  int32_t m7_start_x;
  int32_t m7_start_y;

  // 3. Frame and status latches.
  uint8_t interlace_field;
  uint8_t pal;
  uint8_t overscan_latch;
  uint8_t interlace_latch;
  uint16_t h_latch;
  uint16_t v_latch;
  uint8_t ophct_flip;
  uint8_t opvct_flip;
  uint8_t counters_latched;

  // 4. Widescreen margins. The zone settings are never set in this system
  // (nothing fills them), so only the margins and the level are kept.
  uint16_t margin_left;
  uint16_t margin_right;
  uint16_t margin_max;
  uint8_t ws_level;

  // 5. Sprite-tracking state.
  uint8_t track_enable;
  int16_t track_frame;
  int16_t track_prev_x[128];
  uint32_t track_sig[128];
  uint8_t track_seen[16];
  uint8_t track_countdown[128];

  // 6. Render caches.
  uint8_t mosaic_built;      // mosaic size + 1 the table was built for (0 = none)
  uint8_t bright_built;      // brightness the tables were built for
  uint8_t line_has_sprites;
  // margin_max + 1 the sprite line was last filled with the backdrop for, and
  // nothing drawn on it since; 0: to be filled before the next line.
  uint16_t obj_line_filled;

  // 7. Render flags.
  uint32_t render_flags;

  // 8. Line buffers (index = column + 272).
  uint16_t main_line[kPpuLineEntries];
  uint16_t sub_line[kPpuLineEntries];
  uint16_t obj_line[kPpuLineEntries];

  // 11. Output.
  uint32_t out_pitch;
  uint32_t *out_pixels;

  // 13. Lookup tables.
  uint8_t bright_table[63];
  uint8_t half_table[64];
  uint8_t mosaic_table[256];

  // 14. Change counters.
  uint32_t vram_changes;
  uint32_t oam_changes;
  uint32_t cgram_changes;  // every colour written (ports, replay, state loads)

  // 15-17. Memories.
  uint16_t cgram[256];
  uint16_t oam_low[256];
  uint8_t oam_high_table[32];
  uint16_t vram[32768];

  // 18. Sprite line table: the OAM, size select, name bases and margins it
  // was built from, each entry's position and size, and for every line the entries
  // that cover it and reach the picture. Rebuilt when any of them differs;
  // the OAM is compared once a frame and when its change count moved.
  uint8_t obj_table_valid;
  uint32_t obj_table_changes;   // oam_changes when last found current
  uint32_t obj_table_frame;     // render cache frame when last found current
  uint8_t obj_table_size;       // OBSEL size (bits 5-7)
  uint8_t obj_table_names;      // OBSEL name bases (bits 0-4)
  uint8_t obj_table_interlace;  // SETINI object interlace
  uint16_t obj_table_left;
  uint16_t obj_table_right;
  uint16_t obj_table_oam_low[256];
  uint8_t obj_table_oam_high[32];
  PpuObjPlan obj_table_plan[128];
  uint64_t obj_table_lines[256][2];
};

// ---------------------------------------------------------------------------
// Process-wide values.

// Source of the register write in progress: 0 CPU, 1 DMA, 2 HDMA, 3 replay.
extern uint8_t ppu_write_source;
// Layer mask (bit n enables the layer of TM/TS bit n); all layers at start,
// set by the machine from its switches when it is made.
extern uint8_t ppu_layer_mask;
// The machine's own PPU (the one inside Snes); null until attached.
extern Ppu *g_ppu;

// The machine values the PPU reads: the beam position (line 0-261, master
// cycles into the line), the guest frame counter, the last HDMAEN value and
// the cartridge's PAL flag. The machine attaches its PPU and these fields
// once, when it is built; any pointer may be null (read as 0). Attaching a
// null PPU detaches.
void ppu_attach_machine(Ppu *ppu, const uint16_t *vpos, const uint16_t *hpos,
                        const uint32_t *frame_counter, const uint8_t *hdmaen_last,
                        const uint8_t *cart_pal);

// Told of every VRAM data-port write (word address, new word) after it is
// made; null: nobody is told. One for all PPUs, set by the machine's owner.
using PpuVramWatchFn = void (*)(uint16_t word_address, uint16_t value);
void ppu_set_vram_watch(PpuVramWatchFn fn);

// ---------------------------------------------------------------------------
// Record, ports, state.

Ppu *ppu_create();           // zeroed record (heap), null when memory runs out
void ppu_destroy(Ppu *ppu);
void ppu_init(Ppu *ppu);     // the same set-up for a record held by value
void ppu_reset(Ppu *ppu);
void ppu_write(Ppu *ppu, uint8_t reg, uint8_t value);
uint8_t ppu_read(Ppu *ppu, uint8_t reg);
uint16_t ppu_vram_remap(const Ppu *ppu);
// A run of `count` bytes into the VRAM data port, as that many ppu_write
// calls to $2118 (high[i] == 0) or $2119 (high[i] != 0) would make them:
// the same memory, address, change count, widescreen world cells and VRAM
// watch, with the per-write bookkeeping done once for the run. The data
// port adds nothing to the write log or the replay capture.
void ppu_vram_port_run(Ppu *ppu, const uint8_t *values, const uint8_t *high, uint32_t count);
// The same for a run whose bytes go to $2118 and $2119 by turns, the first
// to $2119 when first_high (high[i] == ((first_high + i) & 1) above). Without
// an address remap the words are written whole, two bytes at a time.
void ppu_vram_port_pairs(Ppu *ppu, const uint8_t *values, uint32_t count, bool first_high);
// Runs of `count` bytes into the colour data port ($2122) and the sprite
// table data port ($2104), as that many ppu_write calls to the port would
// make them: the same memory, address, low-byte latch and flip-flop (and
// for the sprite table its high-table switch and change count), with every
// colour handed to the replay capture as it is written. Neither port adds
// to the write log.
void ppu_cgram_port_run(Ppu *ppu, const uint8_t *values, uint32_t count);
void ppu_oam_port_run(Ppu *ppu, const uint8_t *values, uint32_t count);
void ppu_latch_overscan(Ppu *ppu);
void ppu_vblank_reload(Ppu *ppu);
void ppu_set_output(Ppu *ppu, uint32_t *pixels, int32_t pitch_bytes, uint32_t render_flags);
void ppu_set_ws_margins(Ppu *ppu, int32_t left, int32_t right, int32_t level);
void ppu_set_ws_symmetric(Ppu *ppu, uint16_t margin);
void ppu_set_ws_limit(Ppu *ppu, uint16_t max_margin);
void ppu_set_pal(Ppu *ppu, uint8_t flag);
void ppu_clear_ws_zones(Ppu *ppu);
void ppu_serialize(Ppu *ppu, StateStream *s);
// The port and status latches (VRAM address and increment, the CGRAM and OAM
// ports, the scroll and mode-7 write latches, the counter latches), a block
// of their own at the end of the body from state version 12 on.
constexpr size_t kPpuLatchBlockSize = 40;
void ppu_serialize_latches(Ppu *ppu, StateStream *s);

constexpr size_t kPpuStateBlockSize = 66664;

// ---------------------------------------------------------------------------
// Capture, replay, write log, sprite-tracking snapshot.

struct PpuWriteLogEntry {
  uint32_t frame;
  int16_t line;
  uint16_t address;
  uint8_t value;
  uint8_t source;
  uint8_t reserved[2];
};
static_assert(sizeof(PpuWriteLogEntry) == 12, "write log entry is 12 bytes");

struct PpuSpriteTrackSnapshot {
  uint8_t oam_addr;
  uint8_t oam_high;
  uint8_t oam_flip;
  uint8_t oam_buffer;
  int16_t frame_marker;
  int16_t prev_x[128];
  uint8_t reserved[2];
  uint32_t signature[128];
  uint8_t seen[16];
  uint8_t countdown[128];
};
static_assert(sizeof(PpuSpriteTrackSnapshot) == 920, "sprite-tracking snapshot is 920 bytes");

enum : int {
  kPpuReplayCapacity = 4096,
  // CGRAM colours captured per frame (every colour of a whole line's worth
  // of DMA on every line fits).
  kPpuReplayCgramCapacity = 32768,
  kPpuWriteLogSize = 131072,
};

void ppu_replay_capture(uint16_t address, uint16_t scanline, uint8_t value);
void ppu_replay_arm(Ppu *ppu);
void ppu_replay_snapshot();
// After a state load: the frame being captured starts over from the PPU as
// loaded (its registers and CGRAM, no writes yet), so that the next picture
// pass draws from the loaded state rather than from the one it replaced.
void ppu_replay_rebase(Ppu *ppu);
void ppu_replay_begin(Ppu *ppu);
void ppu_replay_line(Ppu *ppu, int32_t scanline);
int ppu_replay_take_hdmaen(uint8_t *out);
void ppu_replay_end(Ppu *ppu);
void ppu_replay_disable();
// Counts of the buffer currently capturing (for diagnostics and tests).
uint32_t ppu_replay_captured_count();
uint32_t ppu_replay_overflow_count();
uint32_t ppu_replay_cgram_count();

void ppu_wlog_append(uint16_t address, uint8_t value);
int ppu_wlog_copy_frame(uint32_t frame, PpuWriteLogEntry *out, int32_t max_count, int *maybe_lost);
uint32_t ppu_wlog_total();
// Empties the write log (for tests that compare two runs' logs).
void ppu_wlog_clear();

void ppu_save_sprite_tracking(const Ppu *ppu, PpuSpriteTrackSnapshot *snap);
void ppu_restore_sprite_tracking(Ppu *ppu, const PpuSpriteTrackSnapshot *snap);
void ppu_reset_sprite_tracking(Ppu *ppu);

// ---------------------------------------------------------------------------
// Rendering.

// Line 0: frame-start step (nothing drawn); lines 1-224 draw into the output.
void ppu_run_line(Ppu *ppu, int line);
void ppu_render_line_fast(Ppu *ppu, int line);
void ppu_render_line_pixels(Ppu *ppu, int line);

// Window spans of one layer on a line.
struct PpuSpanList {
  int16_t bound[9];   // span i covers columns bound[i] .. bound[i + 1] - 1
  uint8_t count;      // number of spans
  uint8_t mask;       // bit i: span i is inside the window
};
int ppu_window_state(const Ppu *ppu, int layer, int x);
void ppu_window_spans(const Ppu *ppu, int layer, int line, int left, int right, PpuSpanList *out);

void ppu_render_bg_by_mode(Ppu *ppu, int line, int screen);
int ppu_pixel_layer(Ppu *ppu, int x, int y, int screen, int *r, int *g, int *b);
int ppu_bg_pixel(const Ppu *ppu, int x, int y, int layer, int priority);

// The sprites of line y onto the sprite line; returns whether a sliver was
// drawn (0: the sprite line is as it was).
int ppu_evaluate_sprites(Ppu *ppu, int y);
// Width and height in pixels of a sprite of OBSEL size `obsel_size` (0-7, OBSEL
// bits 5-7) with the size select bit `large`. Sizes 6 and 7 have rectangular
// small (and for 6 large) sprites; everything that draws sprites takes both
// numbers from here.
void ppu_sprite_dims(int obsel_size, bool large, int *width, int *height);
void ppu_track_sprite_motion(Ppu *ppu, int line);
