// The machine record: chips, work-RAM port, the CPU's internal registers at
// $4200-$421F, the machine clock with the beam position, the machine bus and
// the save-state body of the whole machine.
#pragma once
#include <cstddef>
#include <cstdint>

#include "chips/apu/apu.h"
#include "chips/ppu.h"
#include "core/cart.h"
#include "core/cpu_state.h"
#include "core/dma.h"

struct StateStream;

constexpr uint32_t kLineMaster = 1364;
constexpr uint32_t kFrameLines = 262;
constexpr uint32_t kFrameMaster = kLineMaster * kFrameLines;  // 357,368
constexpr uint32_t kVblankLine = 225;
constexpr int kStateVersion = 13;
// The APU credit is kept in whole units of 1 / (7 x 357,368) APU cycle, so
// that a master cycle (17,088 APU cycles per 357,368) and a port touch
// (2/7 of the touch cycles) add whole units, and a credit handed over in
// pieces adds up to what it does in one. States before version 13 held it as
// a double count of cycles.
constexpr int kStateVersionCreditUnits = 13;
constexpr uint64_t kApuCreditUnitsPerCycle = 7ull * kFrameMaster;  // 2,501,576
constexpr uint64_t kApuCreditUnitsPerMaster = 7ull * 17088;        // 119,616
constexpr uint64_t kApuCreditCutCycles = 10000;                    // at most this many per take
constexpr uint64_t kApuCreditCutUnits = kApuCreditCutCycles * kApuCreditUnitsPerCycle;
// Additions saturate here, far above the cut, so that no sum wraps.
constexpr uint64_t kApuCreditUnitsLimit = 1ull << 62;
constexpr size_t kSnesTimingBlockSize = 96;
constexpr size_t kSnesTimingBlockSizeOld = 40;

struct Snes {
  SnesCpuBlock cpu_block;
  Apu apu;
  Ppu ppu;
  Dma dma;
  Cart cart;
  uint16_t pad1, pad2;
  uint8_t joy_strobe;
  uint8_t joy_count1, joy_count2;
  uint16_t joy_latch1, joy_latch2;
  // The frame's picture pass runs without drawing (snes_render_frame_only).
  uint8_t skip_render;
  uint32_t wram_port;  // 17 bits
  uint8_t *ram;
  uint8_t nmi_flag;
  uint64_t clock;
  // ---- timing block (96 bytes, saved as one piece from hpos) ----
  uint16_t hpos;  // 0
  uint16_t vpos;  // 2
  uint8_t reserved_t4[4];
  uint64_t apu_credit_units;  // 8: units of 1 / kApuCreditUnitsPerCycle APU cycle
  uint8_t irq_h_enable, irq_v_enable, nmi_enable;  // 16
  uint8_t reserved_t19;
  uint16_t htime, vtime;  // 20
  uint8_t in_nmi;  // 24
  uint8_t irq_flag;
  uint8_t reserved_t26[2];
  int32_t irq_matches;      // 28
  int32_t irq_idle_frames;  // 32
  uint16_t irq_idle_vtime;  // 36
  uint8_t irq_matched;      // 38
  uint8_t reserved_t39;
  int32_t irq_missed;        // 40
  uint32_t irq_missed_key;   // 44
  uint16_t irq_missed_line;  // 48
  uint16_t irq_missed_late;
  int32_t vtime_behind;  // 52
  uint16_t vtime_behind_value, vtime_behind_line;
  uint8_t reserved_t60[4];
  uint64_t reserved_t64[2];
  uint8_t in_vblank;  // 80
  uint8_t hdma_off;
  uint8_t autojoy_enable;
  uint8_t reserved_t83;
  uint16_t autojoy_busy;  // 84
  uint8_t wrio_bit7;      // 86
  uint8_t wrmpya;
  uint16_t rdmpy;  // 88
  uint16_t wrdiv;
  uint16_t rddiv;
  uint8_t reserved_t94[2];
};
static_assert(offsetof(Snes, reserved_t94) + 2 - offsetof(Snes, hpos) == kSnesTimingBlockSize,
              "timing block is 96 bytes");
static_assert(offsetof(Snes, apu_credit_units) - offsetof(Snes, hpos) == 8);
static_assert(offsetof(Snes, irq_matches) - offsetof(Snes, hpos) == 28);
static_assert(offsetof(Snes, vtime_behind) - offsetof(Snes, hpos) == 52);
static_assert(offsetof(Snes, in_vblank) - offsetof(Snes, hpos) == 80);
static_assert(offsetof(Snes, rdmpy) - offsetof(Snes, hpos) == 88);

// The one machine (SnesInit stores it).
extern Snes *g_snes;
// Last value written to $420C (copied by the PPU's vertical-blank snapshot).
extern uint8_t hdmaen_last;

typedef void (*SnesCycleHook)(Snes *machine, uint64_t master_cycles);
typedef void (*SnesWriteWatch)(uint32_t wram_offset, uint8_t value, const char *tag);

Snes *snes_create(uint8_t *wram);
void snes_destroy(Snes *snes);  // for tests; the program never frees its machine
void snes_reset(Snes *snes, bool clear_ram);
uint8_t snes_read(Snes *snes, uint32_t addr24);
void snes_write(Snes *snes, uint32_t addr24, uint8_t value);
uint8_t snes_read_bbus(Snes *snes, uint8_t reg);
void snes_write_bbus(Snes *snes, uint8_t reg, uint8_t value);
// `count` bytes into the work-RAM port ($2180), as that many
// snes_write_bbus calls would make them: byte i is read from src + i * step
// just before it is written, so a source in work RAM that the port writes
// over is read as the byte-by-byte path reads it.
void snes_wram_port_run(Snes *snes, const uint8_t *src, int step, uint32_t count);
uint8_t snes_read_reg(Snes *snes, uint16_t addr);
void snes_write_reg(Snes *snes, uint16_t addr, uint8_t value);
uint32_t snes_advance(Snes *snes, uint32_t n);
void snes_advance_events(Snes *snes, uint32_t n);
void snes_catch_up(Snes *snes, uint64_t target);
// snes_catch_up for the short moves of one interpreted step: when no timer
// IRQ is enabled, no joypad read is counting down or due to start, and the
// beam stays short of dot 1,024 (drawn lines) and of the line end, the beam
// is moved here without a call; anything due takes the full catch-up.
inline void snes_catch_up_step(Snes *snes, uint64_t target) {
  const uint64_t at = snes->clock;
  // A V-IRQ alone cannot fire inside a line other than its own.
  const bool irq_quiet =
      !snes->irq_h_enable && (!snes->irq_v_enable || snes->vpos != snes->vtime);
  if (target > at && irq_quiet && !snes->autojoy_busy) {
    const uint64_t n = target - at;
    const uint32_t h = snes->hpos;
    const uint32_t limit = (snes->vpos < kVblankLine && h < 1024) ? 1024u : kLineMaster;
    if (h + n < limit && !(snes->autojoy_enable && snes->vpos == kVblankLine && h == 0)) {
      snes->hpos = (uint16_t)(h + n);
      snes->in_vblank = snes->vpos >= kVblankLine;
      snes->clock = target;
      return;
    }
  }
  if (target != at) snes_catch_up(snes, target);
}
// The end (exclusive) of the stretch of clock from `at` = snes->clock on in
// which every snes_catch_up_step takes its short move, 0 when none: within
// it a catch-up to t only sets hpos to hpos + (t - clock), in_vblank and
// the clock. It holds while nothing else touches the machine (register
// accesses, DMA, the full catch-up).
inline uint64_t snes_step_window_end(const Snes *snes) {
  if (snes->irq_h_enable || (snes->irq_v_enable && snes->vpos == snes->vtime) || snes->autojoy_busy) return 0;
  const uint32_t h = snes->hpos;
  if (snes->autojoy_enable && snes->vpos == kVblankLine && h == 0) return 0;
  const uint32_t limit = (snes->vpos < kVblankLine && h < 1024) ? 1024u : kLineMaster;
  if (h >= limit) return 0;
  return snes->clock + (limit - h);
}
// The short move of snes_catch_up_step, for a target inside the window above.
inline void snes_catch_up_in_window(Snes *snes, uint64_t target) {
  snes->hpos = (uint16_t)(snes->hpos + (target - snes->clock));
  snes->in_vblank = snes->vpos >= kVblankLine;
  snes->clock = target;
}
// HVBJOY ($4212) as snes_read_reg gives it inside the interpreter (where it
// does not move the beam) once the beam has had its short move to `at`
// (snes_catch_up_in_window), without making the move: for a beam inside the
// window of snes_step_window_end, which a catch-up opened (so in_vblank
// stands for vpos >= 225, and vpos and autojoy_busy stay put up to the
// window's end).
inline __attribute__((always_inline)) uint8_t snes_hvbjoy_in_window(const Snes *snes, uint64_t at) {
  const uint16_t h = (uint16_t)(snes->hpos + (at - snes->clock));
  return (uint8_t)((snes->vpos >= kVblankLine ? 0x80 : 0) | (h >= 1024 ? 0x40 : 0) | (snes->autojoy_busy ? 0x01 : 0));
}
// RDNMI ($4210) read: the flag in bit 7 and the version in bits 0-3, taken
// (`open_bus`: the byte the bus holds, which shows in bits 4-6).
inline __attribute__((always_inline)) uint8_t snes_rdnmi_take(Snes *snes, uint8_t open_bus) {
  const uint8_t v = (uint8_t)(((snes->nmi_flag | snes->in_nmi) != 0 ? 0x82 : 0x02) | (open_bus & 0x70));
  snes->nmi_flag = 0;
  snes->in_nmi = 0;
  return v;
}
// TIMEUP ($4211) read: the IRQ flag in bit 7, taken.
inline __attribute__((always_inline)) uint8_t snes_timeup_take(Snes *snes) {
  const uint8_t v = snes->irq_flag ? 0x80 : 0x00;
  snes->irq_flag = 0;
  return v;
}
uint32_t snes_cycles_to_irq(const Snes *snes);
uint32_t snes_cycles_to_line(const Snes *snes, int line);
void snes_apu_catch_up(Snes *snes);
// Adds to the machine's APU credit (saturating far above the cut).
inline void snes_apu_credit_add(Snes *s, uint64_t units) {
  const uint64_t room = kApuCreditUnitsLimit - s->apu_credit_units;  // the credit never exceeds the limit
  s->apu_credit_units += units < room ? units : room;
}
// The credit of `master` master cycles handed over, in units.
inline uint64_t snes_apu_credit_of_master(uint64_t master) {
  constexpr uint64_t kMost = kApuCreditUnitsLimit / kApuCreditUnitsPerMaster;
  return (master < kMost ? master : kMost) * kApuCreditUnitsPerMaster;
}
// The credit as a count of cycles (diagnostics and tests).
inline double snes_apu_credit_cycles(const Snes *s) {
  return (double)s->apu_credit_units / (double)kApuCreditUnitsPerCycle;
}
// A credit of `cycles` (a double count, as states before version 13 held it)
// in units: to the nearest unit, 0 for a negative or NaN count, at most the
// cut.
uint64_t snes_apu_credit_units_of_cycles(double cycles);
// The whole APU cycles the machine's credit owes, cut to 10,000, taken from
// it (the fraction stays); 0 when less than one cycle is owed.
inline uint32_t snes_apu_take_credit(Snes *s);
// The credit of `master` master cycles added and the whole cycles taken, as
// snes_apu_credit_add and snes_apu_take_credit one after the other (the
// credit never exceeds the limit, so the sum cannot wrap before the cut).
inline uint32_t snes_apu_credit_hand_over(Snes *s, uint64_t master) {
  uint64_t credit = s->apu_credit_units + snes_apu_credit_of_master(master);
  if (credit > kApuCreditCutUnits) credit = kApuCreditCutUnits;
  const uint32_t k = (uint32_t)(credit / kApuCreditUnitsPerCycle);
  s->apu_credit_units = credit - (uint64_t)k * kApuCreditUnitsPerCycle;
  return k;
}
inline uint32_t snes_apu_take_credit(Snes *s) {
  uint64_t credit = s->apu_credit_units;
  if (credit > kApuCreditCutUnits) credit = kApuCreditCutUnits;
  const uint32_t k = (uint32_t)(credit / kApuCreditUnitsPerCycle);  // 0 to 10,000
  s->apu_credit_units = credit - (uint64_t)k * kApuCreditUnitsPerCycle;
  return k;
}
void snes_set_hdma_enabled(Snes *snes, bool flag);
void snes_set_irq_check(bool flag);
void snes_set_cycle_hook(SnesCycleHook hook);
void snes_set_write_watch(SnesWriteWatch watch);
void snes_serialize(Snes *snes, StateStream *s);
int snes_state_version_get();
void snes_state_version_set(int version);
bool reg_trace_enabled();

// Puts the guest CPU at its power-on state for a console reset: registers and
// flags as at power-on (clocks and the work-RAM pointer kept) and the program
// counter's target, the reset vector read from $00:FFFC, returned. Whatever
// resets the console (boot, the reset command, a title hook) restarts the
// guest at that address.
uint16_t snes_reset_guest_cpu(Snes *snes, CpuState *cpu);
// snes_reset of the one machine (g_snes) leaves the reset vector pending;
// the frame scheduler takes it (once) to restart the guest there.
bool snes_take_reset_vector(uint16_t *pc);

// The machine's run status, which the interpreter bridge above it keeps: 1
// while a bridge run executes guest code, the bridge's run depth and the
// guest address it is executing.
extern int in_interpreter;
extern int bridge_interp_depth;
extern uint32_t interp_current_pc;
// The bus flags the CPU's own registers latch (the bus keeps them): FastROM,
// bit 0 of the last $420D write, and the last $420C value.
extern bool fastrom_enabled;
extern uint8_t hdma_enable_latch;
