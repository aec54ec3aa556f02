// SuperFX (GSU): the graphics RISC processor of SuperFX cartridges. It runs
// its program out of the cartridge ROM or the game-pak RAM (the cartridge
// SRAM), plots pixels into bitplane characters in that RAM and raises an IRQ
// when it stops. Timed in master cycles: a memory access or cache-line byte
// costs 5 master cycles with CLSR 1 and 6 with CLSR 0.
#pragma once
#include <cstddef>
#include <cstdint>

struct StateStream;

// SFR bits.
constexpr uint16_t kGsuSfrZ = 1 << 1;
constexpr uint16_t kGsuSfrCy = 1 << 2;
constexpr uint16_t kGsuSfrS = 1 << 3;
constexpr uint16_t kGsuSfrOv = 1 << 4;
constexpr uint16_t kGsuSfrG = 1 << 5;
constexpr uint16_t kGsuSfrR = 1 << 6;
constexpr uint16_t kGsuSfrAlt1 = 1 << 8;
constexpr uint16_t kGsuSfrAlt2 = 1 << 9;
constexpr uint16_t kGsuSfrB = 1 << 12;
constexpr uint16_t kGsuSfrIrq = 1 << 15;

constexpr uint32_t kGsuPcNone = 0xFFFFFFFFu;
constexpr size_t kGsuStateSize = 696;
constexpr uint32_t kGsuGoRing = 4096;
// Steps one gsu_run_until call runs at most.
constexpr uint32_t kGsuStepGuard = 2000000;

struct GsuPixelCache {
  uint16_t offset;  // row offset (Y * 32 + X / 8), 0xFFFF for none
  uint8_t mask;     // bit i set when pixel i holds a colour
  uint8_t pixels[8];  // pixel i is the one at X & 7 == 7 - i
};

struct Gsu;
// A routine taken over at a PC: returns the address to continue at.
struct GsuPcHook {
  uint32_t pc24;
  uint16_t (*callback)(Gsu *gsu, void *context);
  void *context;
};

struct Gsu {
  // ROM view (not owned).
  const uint8_t *rom;
  uint32_t rom_size, rom_mask;
  // RAM view: the cartridge SRAM (not owned).
  uint8_t *ram;
  uint32_t ram_size, ram_mask;
  uint16_t r[16];
  uint8_t r_mod[16];
  uint16_t sfr;
  uint8_t pbr, rombr, rambr;
  uint16_t cbr;
  uint8_t scbr, scmr, colr, por, bramr, vcr, cfgr, clsr;
  uint8_t pipeline;
  uint16_t ram_addr;  // address of the last RAM load or store (SBK)
  uint8_t sreg, dreg;
  uint32_t rom_countdown;
  uint8_t rom_byte;
  uint32_t ram_countdown;
  uint16_t ram_buf_addr;
  uint8_t ram_buf_byte;
  uint8_t cache[512];
  uint8_t cache_valid[32];
  GsuPixelCache primary, secondary;
  uint64_t stamp;  // master time granted so far
  int64_t budget;  // master cycles still to spend
  uint8_t irq_pending;
  uint32_t pc24;  // PBR:R15 of the instruction running, kGsuPcNone when stopped
  // PC hooks (none are installed by the program).
  const GsuPcHook *hooks;
  uint32_t hook_count;
  uint8_t hook_taken;
  // The master clock the chip is re-based to at reset and state load (null
  // in bare use: the stamp then starts at 0).
  const uint64_t *clock_source;
  // Instructions run since the last reset (not saved).
  uint64_t steps;
  // Of them, those the batched loop ran (counted once a run; not saved).
  uint64_t batched_steps;
  // Every run takes the plain step instead of the batched loop (the
  // machine's switch; kept by reset, not saved).
  uint8_t batch_off;
  // The batched loop runs PLOT loops step by step like any other code
  // (test seam; kept by reset, not saved).
  uint8_t plot_loop_off;
  // Of the batched steps, those run as a PLOT loop (not saved).
  uint64_t plot_loop_steps;
};

// One GO of the process-wide ring.
struct GsuGoEvent {
  uint64_t start_master;
  uint64_t stop_master;  // 0 while running
  uint32_t pc24;
  uint32_t reserved;
};
static_assert(sizeof(GsuGoEvent) == 24, "a GO event is 24 bytes");

Gsu *gsu_create(const uint8_t *rom, uint32_t rom_size, uint8_t *ram, uint32_t ram_size);
void gsu_reset(Gsu *gsu);
void gsu_destroy(Gsu *gsu);
void gsu_run_until(Gsu *gsu, uint64_t master_time);
// One instruction (or 6 idle master cycles while stopped).
void gsu_step(Gsu *gsu);
// The same, written out on its own from the chip's rules with no shortcut:
// the plain step the batched loop is checked against, and the one the chip
// runs on with `batch_off`.
void gsu_step_reference(Gsu *gsu);
// Register window $3000-$32FF (taken modulo $400).
uint8_t gsu_read(Gsu *gsu, uint16_t addr);
void gsu_write(Gsu *gsu, uint16_t addr, uint8_t value);
// The SNES side of the game-pak RAM and ROM.
uint8_t gsu_ram_read(Gsu *gsu, uint32_t offset, uint8_t fallback);
void gsu_ram_write(Gsu *gsu, uint32_t offset, uint8_t value);
// Where the CPU's read of RAM offset `offset` finds its byte: null while the
// chip runs with the RAM given to it (the CPU's reads then get the
// fallback) or when there is no RAM. The bytes of a 256-byte page lie in a
// row from the page's first.
const uint8_t *gsu_cpu_ram_pointer(const Gsu *gsu, uint32_t offset);
uint8_t gsu_rom_read(Gsu *gsu, uint32_t offset);
// Where the CPU's read of ROM offset `offset` finds its byte: null while the
// chip runs with the ROM given to it (the CPU's reads then get the vector
// bytes) or when there is no ROM. The bytes of a 256-byte page lie in a row
// from the page's first when the ROM's size is a multiple of 256.
const uint8_t *gsu_cpu_rom_pointer(const Gsu *gsu, uint32_t offset);
void gsu_serialize(Gsu *gsu, StateStream *s);
// The last min(n, recorded, 4,096) GO events, oldest first.
int gsu_copy_go_events(GsuGoEvent *out, int n);
// Total GO events recorded by the process (only grows).
uint32_t gsu_go_event_count();

// Inner pieces shared by the chip's files.
void gsu_tick(Gsu *gsu, uint32_t n);
uint8_t gsu_bus_read(const Gsu *gsu, uint32_t addr24);
void gsu_plot(Gsu *gsu);
uint16_t gsu_rpix(Gsu *gsu);
void gsu_plot_flush(Gsu *gsu, GsuPixelCache *cache);
uint32_t gsu_plot_address(const Gsu *gsu, uint8_t x, uint8_t y);
void gsu_cache_invalidate(Gsu *gsu);
void gsu_go_event_stop(Gsu *gsu);
// Registers the SuperFX roles with the cartridge.
void gsu_register_roles();
