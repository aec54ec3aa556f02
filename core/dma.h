// The eight DMA channels ($4300-$437F), general DMA started by $420B and
// HDMA enabled by $420C.
//
// General DMA: the machine plans a $420B write (dma_general_plan, which
// finds the channels HDMA takes away, below), charges the plan's cost to its
// clock first, then runs it (dma_run_general: dma_start(v, 0) and dma_run(),
// which gives what dma_step() until it gives false would), so the transfer
// is complete when the write returns.
//
// HDMA line semantics (what the picture pass must rely on):
//   * hdma_init_frame() is the start-of-frame initialisation: every enabled
//     channel reloads its table pointer from a_addr and fetches its first
//     entry. Nothing is written to the B bus.
//   * hdma_run_line() is the HDMA of one line boundary: for each enabled
//     channel it writes the unit that is due (if any) and then counts one line
//     off the current entry, fetching the next entry when the count runs out.
//     Its writes take effect on the NEXT line that is drawn.
//   * The order that gives console timing (an entry of N lines covers exactly
//     N drawn lines, the first entry included) is:
//         hdma_init_frame();
//         for line = 1 .. 224 { hdma_run_line(); draw line; }
//     i.e. one hdma_run_line() before every drawn line, the first one
//     included. The machine's own clock-driven HDMA follows the same order
//     (init at the frame wrap, hdma_run_line at dot 1,024 of lines 0-224).
//   * hdma_run_line_transfer() writes the units due now without moving any
//     channel state. Calling it after hdma_init_frame() and then
//     hdma_run_line() only AFTER each drawn line makes the first entry cover
//     N + 1 lines; use the order above instead.
//   * A channel enabled by $420C while HDMA runs (its bit in hdma_init_mask)
//     initialises at its next hdma_run_line() and transfers nothing there.
//
// Every B-bus write made here is tagged through ppu_write_source: 1 while a
// general DMA byte moves, 2 for each HDMA byte, and the previous value
// afterwards.
#pragma once
#include <cstddef>
#include <cstdint>

struct Snes;
struct StateStream;

// One channel; saved byte for byte, so the layout is a format.
struct DmaChannel {
  uint8_t bbus_addr;     // 0   $43x1
  uint8_t reserved1;     // 1
  uint16_t a_addr;       // 2   $43x2/$43x3, HDMA table start
  uint8_t a_bank;        // 4   $43x4, HDMA table bank
  uint8_t reserved5;     // 5
  uint16_t size;         // 6   $43x5/$43x6, indirect HDMA address
  uint8_t ind_bank;      // 8   $43x7
  uint8_t reserved9;     // 9
  uint16_t table_addr;   // 10  $43x8/$43x9
  uint8_t line_counter;  // 12  $43xA
  uint8_t spare_reg;     // 13  $43xB / $43xF
  uint8_t dma_enabled;   // 14
  uint8_t hdma_enabled;  // 15
  uint8_t mode;          // 16  $43x0 bits 0-2
  uint8_t fixed;         // 17  bit 3
  uint8_t decrement;     // 18  bit 4
  uint8_t indirect;      // 19  bit 6
  uint8_t from_bbus;     // 20  bit 7
  uint8_t bit5;          // 21  bit 5
  uint8_t do_transfer;   // 22
  uint8_t terminated;    // 23
  uint8_t unit_pos;      // 24
  uint8_t reserved25;    // 25
};
static_assert(sizeof(DmaChannel) == 26, "DmaChannel is a save-state format");
static_assert(offsetof(DmaChannel, table_addr) == 10);
static_assert(offsetof(DmaChannel, unit_pos) == 24);

struct Dma {
  Snes *snes;              // the machine that owns it (none in bare tests)
  uint8_t hdma_init_mask;  // bit n: channel n initialises at its next line step
  uint8_t reserved0;
  DmaChannel channels[8];
  uint8_t reserved1[2];
  uint32_t pace;           // pacing counter of a running general DMA
  uint8_t active;          // a general DMA is running
};

// Size of the save-state block (current form) and of the older form.
constexpr size_t kDmaStateSize = 222;
constexpr size_t kDmaStateSizeOld = 216;

// Bytes per unit and B-address offsets of the eight transfer patterns.
extern const uint8_t kDmaUnitBytes[8];
extern const uint8_t kDmaPatternOffset[8][4];

// ---- The buses DMA moves bytes over ---------------------------------------
// By default the A bus is the machine bus (snes_read/snes_write) and the B bus
// the machine's B bus (snes_read_bbus/snes_write_bbus) of Dma::snes. A test
// can put its own buses in place; `ctx` is handed back to every call.
// Whichever bus is in place, the A side never reaches $2100-$21FF,
// $4200-$421F or $4300-$437F of banks $00-$3F and $80-$BF: such a read gives
// 0 without calling the bus, and such a write is dropped.
struct DmaBus {
  uint8_t (*read)(void *ctx, uint32_t addr24);
  void (*write)(void *ctx, uint32_t addr24, uint8_t value);
  uint8_t (*read_bbus)(void *ctx, uint8_t reg);
  void (*write_bbus)(void *ctx, uint8_t reg, uint8_t value);
  void *ctx;
};
// Installs `bus` for every Dma of the process (copied); none restores the
// machine's buses.
void dma_set_bus(const DmaBus *bus);

// ---- Record ----------------------------------------------------------------
// A zeroed Dma on the heap with its machine; none when memory runs out.
Dma *dma_create(Snes *machine);
// The same in place, for a Dma embedded in its machine: zeroes it and sets
// its machine.
void dma_init(Dma *dma, Snes *machine);
// Power-on values: every register field reads $FF, nothing enabled.
void dma_reset(Dma *dma);

// ---- Registers -------------------------------------------------------------
// $43cr: channel c = address bits 4-6, register r = bits 0-3.
uint8_t dma_read_reg(const Dma *dma, uint16_t addr);
void dma_write_reg(Dma *dma, uint16_t addr, uint8_t value);

// ---- General DMA -----------------------------------------------------------
// $420B (hdma 0) or $420C (hdma 1) with the enable byte.
void dma_start(Dma *dma, uint8_t enable, int hdma);
// One step of the running general DMA; false when nothing is left.
bool dma_step(Dma *dma);
// Runs the started general DMA to its end: the same bytes, in the same order
// and with the same final state as calling dma_step until it gives false
// (pace and active end at 0), in one tight loop.
void dma_run(Dma *dma);
// Whether dma_run hands a channel whose bytes all go to the VRAM data port
// ($2118/$2119) to the PPU as runs (ppu_vram_port_run) rather than byte by
// byte; on by default. The two give the same memory, registers, write log,
// replay capture and widescreen world cache; the switch is for the tests
// that show it.
void dma_set_vram_runs(bool on);
// Whether those runs read a source on a plain page (work RAM, ROM, the
// cartridge's plain RAM, the SuperFX's RAM and ROM while the CPU holds
// them) as a block rather than byte by byte on the bus, and whether a
// channel whose bytes all go to one of the colour ($2122), sprite table
// ($2104) and work-RAM ($2180) ports goes there as runs read the same way;
// on by default. Off, those channels move byte by byte as stepping does.
// The same memory, registers, latches and captures either way; the switch
// is for the tests that show it.
void dma_set_block_reads(bool on);
// A general DMA (dma_run_general) makes neither runs nor block reads while
// the machine's switch of DMA at block speed (MachineSwitches::dma_block,
// looked at once per transfer) is off. The bytes each way takes are
// counted in FastPathCounts (core/fast_path_counts.h).
// Moves one byte between A (bank:addr) and B ($2100 + b_addr).
void dma_transfer_unit(Dma *dma, uint16_t a_addr, uint8_t a_bank,
                       uint8_t b_addr, bool b_to_a, int channel);
// Master cycles a $420B write of `enable` costs with the current channel
// sizes: 12 + sum over enabled channels of 8 + 8 * size (size 0 = 65,536).
uint64_t dma_general_cost(const Dma *dma, uint8_t enable);

// HDMA has priority over general DMA: when HDMA work is due for a channel
// (the frame-start initialisation, or a line of its table that has not
// ended) while a general DMA that includes it is in progress, the channel's
// part of the general DMA ends there. Bytes already moved stay moved and its
// A address and count keep their values at that point; a channel whose turn
// has not come moves nothing and costs nothing. A transfer that meets no
// HDMA point runs in full.
struct DmaGeneralPlan {
  uint64_t cost;      // master cycles of the whole $420B write
  uint8_t cut;        // channels whose part HDMA ends
  uint32_t moved[8];  // bytes each of those moves first
};
// Plans a $420B write of `enable` started with the beam at line `vpos`, dot
// `hpos`, by the channel sizes, HDMA enables and HDMA tables as they stand,
// and gives its cost (dma_general_cost when nothing is cut).
uint64_t dma_general_plan(Dma *dma, uint8_t enable, int vpos, int hpos, DmaGeneralPlan *plan);
// Starts the general DMA and runs it to its end as planned.
void dma_run_general(Dma *dma, uint8_t enable, const DmaGeneralPlan *plan);

// ---- HDMA (see the line semantics above) ----------------------------------
void hdma_init_frame(Dma *dma);
void hdma_run_line_transfer(Dma *dma);
void hdma_run_line(Dma *dma);
void hdma_fetch_entry(Dma *dma, int channel);

uint8_t dma_get_hdma_init_mask(const Dma *dma);
void dma_set_hdma_init_mask(Dma *dma, uint8_t mask);

// ---- Save state ------------------------------------------------------------
// 222 bytes; on a peeking load stream also accepts the older 216-byte form
// (recognised by the PPU block header right behind it).
void dma_serialize(Dma *dma, StateStream *s);

// True when QUILLMOOR_DMA_DEBUG is set (any value); read once.
bool dma_debug_enabled();

// ---- Cartridge chip seam ---------------------------------------------------
// The S-DD1 decompressor takes over A-bus reads of the channels it arms. Its
// owner installs these; with none installed nothing is ever armed.
struct DmaSdd1Hooks {
  bool (*present)(Snes *machine);
  void (*arm)(Snes *machine, int channel, uint32_t addr24, uint16_t size);
  bool (*armed)(Snes *machine, int channel);
  uint8_t (*read)(Snes *machine, int channel);
  uint8_t (*reg)(Snes *machine, uint16_t addr);  // $4800 / $4801 values
};
void dma_set_sdd1_hooks(const DmaSdd1Hooks *hooks);
