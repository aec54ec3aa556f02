// SA-1: the cartridge's second 65816 (one cycle per 2 master cycles) with its
// 2 KiB I-RAM, the battery RAM as BW-RAM, the switchable ROM mapper, the
// $2200-$23FF register block shared with the console's CPU, interrupts both
// ways, the H/V timer, DMA with character conversion, the arithmetic unit,
// the variable-length bit reader and the packed-pixel view of BW-RAM.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/interp_cpu.h"

struct StateStream;
struct CoprocRoles;

// The state behind $2200-$23FF, saved as one 128-byte block. Flags hold 0 or
// 1; bytes marked reserved stay 0.
struct Sa1Regs {
  uint8_t ccnt_irq;      // 0: IRQ to the SA-1 requested
  uint8_t ccnt_wait;     // 1: SA-1 halted
  uint8_t ccnt_reset;    // 2: SA-1 held in reset
  uint8_t ccnt_nmi;      // 3: NMI to the SA-1 requested
  uint8_t ccnt_message;  // 4: message to the SA-1
  uint8_t sie_irq;       // 5: SA-1 IRQ to the CPU enabled
  uint8_t sie_char_irq;  // 6: character-conversion IRQ to the CPU enabled
  uint8_t reserved7;
  uint16_t crv;  // 8: SA-1 reset vector
  uint16_t cnv;  // 10: SA-1 NMI vector
  uint16_t civ;  // 12: SA-1 IRQ vector
  uint8_t scnt_irq;         // 14: IRQ to the CPU requested
  uint8_t scnt_irq_select;  // 15: CPU IRQ vector from SIV
  uint8_t scnt_nmi_select;  // 16: CPU NMI vector from SNV
  uint8_t scnt_message;     // 17: message to the CPU
  uint8_t cie_irq, cie_timer, cie_dma, cie_nmi;  // 18-21
  uint16_t snv;  // 22
  uint16_t siv;  // 24
  uint8_t tmc_linear, tmc_v, tmc_h;  // 26-28
  uint8_t reserved29;
  uint16_t hcnt;  // 30
  uint16_t vcnt;  // 32
  uint8_t block_on[4];  // 34: CXB-FXB bit 7
  uint8_t block[4];     // 38: CXB-FXB bits 0-2
  uint8_t bmaps;        // 42
  uint8_t bmap_bitmap;  // 43
  uint8_t bmap;         // 44
  uint8_t sbwe, cbwe, bwpa, siwp, ciwp;  // 45-49
  uint8_t dcnt_enable, dcnt_priority, dcnt_char, dcnt_type1, dcnt_dest_bwram, dcnt_source;  // 50-55
  uint8_t cdma_end, cdma_width, cdma_depth;  // 56-58
  uint8_t reserved59;
  uint32_t sda;  // 60
  uint32_t dda;  // 64
  uint16_t dtc;  // 68
  uint8_t bbf;   // 70
  uint8_t brf[16];  // 71
  uint8_t mcnt_sum, mcnt_div;  // 87, 88
  uint8_t reserved89;
  uint16_t ma;  // 90, signed
  uint16_t mb;  // 92
  uint8_t reserved94[2];
  uint64_t mr;  // 96, 40 bits used
  uint8_t of;   // 104
  uint8_t vbd_auto, vbd_bits, vbd_offset;  // 105-107
  uint32_t vda;  // 108
  uint8_t sfr_irq, sfr_char_irq;                   // 112, 113
  uint8_t cfr_irq, cfr_timer, cfr_dma, cfr_nmi;  // 114-117
  uint16_t hcr;  // 118
  uint16_t vcr;  // 120
  uint8_t reserved122[6];
};
static_assert(sizeof(Sa1Regs) == 128, "the register block is a save-state format");
static_assert(offsetof(Sa1Regs, crv) == 8 && offsetof(Sa1Regs, snv) == 22 && offsetof(Sa1Regs, hcnt) == 30 &&
              offsetof(Sa1Regs, block_on) == 34 && offsetof(Sa1Regs, bmaps) == 42 &&
              offsetof(Sa1Regs, dcnt_enable) == 50 && offsetof(Sa1Regs, cdma_end) == 56 &&
              offsetof(Sa1Regs, sda) == 60 && offsetof(Sa1Regs, dtc) == 68 && offsetof(Sa1Regs, brf) == 71 &&
              offsetof(Sa1Regs, mcnt_sum) == 87 && offsetof(Sa1Regs, ma) == 90 && offsetof(Sa1Regs, mr) == 96 &&
              offsetof(Sa1Regs, of) == 104 && offsetof(Sa1Regs, vda) == 108 &&
              offsetof(Sa1Regs, sfr_irq) == 112 && offsetof(Sa1Regs, hcr) == 118 &&
              offsetof(Sa1Regs, vcr) == 120,
              "register block layout");

struct Sa1PcHookRecord {
  uint32_t pc;
  uint64_t clock;
  uint8_t *iram;
  uint32_t iram_size;
  uint8_t *bwram;
  uint32_t bwram_size;
  uint16_t x;
  uint32_t count;
};
using Sa1PcHookFn = void (*)(void *context, const Sa1PcHookRecord *record);

constexpr uint32_t kSa1IramSize = 2048;
// The save block: 2,238 bytes up to state version 10, then one byte more
// (which raised interrupt sources the core was already handed).
constexpr size_t kSa1SaveBlockSizeOld = 2238;
constexpr size_t kSa1SaveBlockSize = kSa1SaveBlockSizeOld + 1;

// A loop of the SA-1 core that reads only memory and registers without
// effects and writes nothing, learnt from one round: each step's result
// (the core's registers after it, the open bus, its cycles without and its
// ROM reads with the bus-conflict cycle), the register block and the bytes
// it read. While the block, the bytes and the core's registers are as
// learnt, every round repeats the learnt one. Not saved; checked in full
// before each use.
constexpr unsigned kSa1LoopSteps = 16;
constexpr unsigned kSa1LoopReads = 48;
constexpr size_t kSa1CoreBytes = offsetof(InterpCpu, cycles) - offsetof(InterpCpu, a);
struct Sa1LoopStep {
  uint8_t after[kSa1CoreBytes];  // InterpCpu from `a` up to `cycles`
  uint8_t open_bus;
  uint8_t core_cycles;  // the core's count (InterpCpu::cycles), at least 1
  uint8_t rom_reads;    // reads that wait while the CPU is on the ROM bus
  uint16_t pc_before;
  uint32_t other_waits;  // BW-RAM waits
  uint32_t opcode_address;
};
struct Sa1Loop {
  uint8_t state;  // 0 none, 1 being learnt, 2 learnt
  // Once learnt: the master cycles of the first k steps from the head,
  // without (0) and with (1) the CPU on the ROM bus, and their core cycles,
  // for k up to two rounds' steps (a round's period and core cycles at k =
  // steps).
  uint32_t master_to[2][2 * kSa1LoopSteps + 1];
  uint32_t core_to[2 * kSa1LoopSteps + 1];
  uint8_t head_pb;
  uint16_t head_pc;
  uint8_t steps, reads, pos;  // pos: the step due next (while learnt)
  uint8_t step_rom_reads;     // the ROM reads of the step being learnt
  uint8_t head_core[kSa1CoreBytes];
  uint8_t head_open_bus, irq_delivered, nmi_delivered;
  uint64_t retry_at;  // no new loop is learnt before this many steps
  Sa1Regs regs;
  Sa1LoopStep step[kSa1LoopSteps];
  const uint8_t *read_at[kSa1LoopReads];
  uint8_t read_value[kSa1LoopReads];
};

struct Sa1 {
  uint8_t *rom;  // not owned
  uint32_t rom_size;
  uint8_t *bwram;  // not owned; null for none
  uint32_t bwram_size;
  uint8_t iram[kSa1IramSize];
  InterpCpu *core;  // owned
  Sa1Regs regs;
  uint64_t clock;  // master-clock time reached
  uint64_t steps;
  uint32_t h_counter;  // master cycles within the line
  uint16_t v_counter;
  uint8_t conv2_row;
  uint8_t conv1_active;
  uint8_t open_bus;
  uint8_t interrupt_kind;  // 0 none, 1 NMI, 2 IRQ: what the current step takes
  uint32_t wait_cycles;
  uint32_t snes_bus_address;
  Sa1PcHookFn pc_hook;
  void *pc_hook_context;
  const uint32_t *pc_hook_list;
  uint32_t pc_hook_count;
  // Not saved: the console's master clock (the SA-1's clock is re-based to
  // it at reset and after a load) and who caches the ROM mapping. Saved
  // last: which raised interrupt sources were already handed to the core
  // (bits 0 main CPU, 1 timer, 2 DMA; NMI apart).
  const uint64_t *clock_source;
  void (*map_changed)();  // told when the ROM mapping changes; may be null
  // The SA-1's ROM fetches: per bank, the ROM byte at $8000 ($0000 for banks
  // $C0-$FF)
  // (null where the slow path decides), and whether the CPU's last bus
  // address is in ROM (a bus conflict).
  const uint8_t *rom_bank[256];
  uint8_t bus_conflict;
  uint8_t irq_delivered;
  uint8_t nmi_delivered;
  // Not saved, rebuilt from the state: set by every write of the SA-1 core
  // and by its reads with effects (the H/V latch, the bit reader's
  // advance), so that a loop that changes nothing can be told.
  uint8_t loop_impure;
  // The timer's next stop: while the H counter stays in [tick_floor,
  // tick_limit), no match and no line end can come (0 when it must be
  // worked out again).
  uint32_t tick_floor, tick_limit;
  // The SA-1 core's plain reads, one entry per 2 KiB of the 24-bit space:
  // the memory behind the page, or 0 where sa1_cpu_read decides. Bit 0
  // tags ROM (a cycle more while the CPU is on the ROM bus), bit 1 BW-RAM
  // (a cycle more always); I-RAM has no tag.
  uintptr_t read_page[8192];
  Sa1Loop loop;
  // Set when a learnt loop's steps were laid down last and nothing on
  // either side has touched the chip since (every entry that changes the
  // core, the register block, the open bus or memory clears it): the core
  // and the block are then as learnt and only the bytes read are checked.
  uint8_t loop_sealed;
};

// The SA-1's fast paths, each on unless turned off (tests turn them off to
// compare): its core's instructions run with the bus served inline
// (`direct`), and a loop that polls memory nothing changes while the
// console's CPU stands, advanced by whole rounds to the end of the
// catch-up (`idle_skip`, on top of `direct`); on top of `direct` too, the
// arithmetic unit's registers, the status reads without effects and
// writable BW-RAM served by the inline bus itself (`io`).
struct Sa1FastPaths {
  bool direct = true;
  bool idle_skip = true;
  bool io = true;
};
extern Sa1FastPaths g_sa1_fast_paths;
inline void sa1_set_fast_paths(bool direct, bool idle_skip, bool io = true) {
  g_sa1_fast_paths.direct = direct;
  g_sa1_fast_paths.idle_skip = idle_skip;
  g_sa1_fast_paths.io = io;
}
// What the fast paths took, process-wide: steps run directly, loops
// skipped, their rounds and their steps, and the accesses the inline bus
// served in place of the register and BW-RAM dispatch.
struct Sa1FastCounts {
  uint64_t direct_steps;
  uint64_t idle_skips;
  uint64_t idle_rounds;
  uint64_t idle_steps;
  uint64_t io_accesses;
};
extern Sa1FastCounts g_sa1_fast_counts;
inline void sa1_fast_counts_reset() { g_sa1_fast_counts = {}; }

Sa1 *sa1_create(uint8_t *rom, uint32_t rom_size, uint8_t *bwram, uint32_t bwram_size);
void sa1_destroy(Sa1 *sa);
void sa1_reset(Sa1 *sa);
// The save block; `old_form` walks the 2,238 bytes of version 10 and older,
// whose load hands every raised source to the core once more.
void sa1_serialize(Sa1 *sa, StateStream *s, bool old_form = false);
// Where the console's master clock lives (may be null: then 0 is "now").
void sa1_set_clock_source(Sa1 *sa, const uint64_t *clock);
void sa1_set_cpu_bus_address(Sa1 *sa, uint32_t addr24);
void sa1_run_until(Sa1 *sa, uint64_t time);
bool sa1_irq_pending(const Sa1 *sa);

// The console CPU's side.
uint8_t sa1_read(Sa1 *sa, uint8_t bank, uint16_t offset, uint8_t open_bus);
void sa1_write(Sa1 *sa, uint8_t bank, uint16_t offset, uint8_t value);
uint8_t *sa1_memory_pointer(Sa1 *sa, uint8_t bank, uint16_t offset);
// The ROM offset of bank:offset through the mapper, -1 for none (and for the
// vector bytes while an override is on).
int64_t sa1_rom_offset(const Sa1 *sa, uint8_t bank, uint16_t offset);

// The SA-1 core's bus.
uint8_t sa1_cpu_read(void *context, uint32_t addr24);
void sa1_cpu_write(void *context, uint32_t addr24, uint8_t value);
// One plain step of the SA-1 core (not stopped, not waiting, no request to
// take) with its bus served inline: what interp_step gives, with the same
// effects.
int sa1_direct_step(Sa1 *sa);
// Plain steps of the SA-1 core, the bus served inline, from a step that is
// due (the clock before `time`, the core plain, the chip neither halted nor
// in reset, no loop being learnt) until the clock reaches `time` or the
// core is no longer plain. With `loops`, it stops after a step back to a
// possible loop head too (a learnt loop's head, or any once a new loop may
// be learnt) and gives true, for the run loop to look at it.
bool sa1_direct_run(Sa1 *sa, uint64_t time, bool loops);

void sa1_snes_register_write(Sa1 *sa, uint16_t addr, uint8_t value);
void sa1_register_write(Sa1 *sa, uint16_t addr, uint8_t value);
void sa1_dma_register_write(Sa1 *sa, uint16_t addr, uint8_t value);
uint8_t sa1_rom_read(Sa1 *sa, uint8_t bank, uint16_t offset, uint8_t open_bus);
uint8_t sa1_bitmap_read(Sa1 *sa, uint32_t pixel);
void sa1_bitmap_write(Sa1 *sa, uint32_t pixel, uint8_t value);
uint8_t sa1_char_conversion_read(Sa1 *sa, uint32_t bwram_addr);
void sa1_char_conversion2_row(Sa1 *sa);
void sa1_normal_dma(Sa1 *sa);
void sa1_tick_counters(Sa1 *sa, uint64_t master_cycles);
// The same timer advanced one master cycle at a time (the reference form).
void sa1_tick_counters_stepwise(Sa1 *sa, uint64_t master_cycles);
uint8_t sa1_vbd_read(Sa1 *sa, bool advance);
uint8_t sa1_peek(Sa1 *sa, uint32_t addr24);

// BW-RAM helpers shared by both sides.
uint8_t sa1_bwram_read(Sa1 *sa, uint32_t addr);
void sa1_bwram_write(Sa1 *sa, uint32_t addr, uint8_t value);
bool sa1_bwram_protected(const Sa1 *sa, uint32_t addr);

// The roles through which the cartridge drives the SA-1.
extern const CoprocRoles sa1_coproc_roles;

// ---- pieces of the run loop shared with the inline step ----

// A step back by at most this many bytes in its bank may close a loop.
constexpr uint16_t kSa1LoopReach = 64;

// Interrupt sources of the SA-1's IRQ line, as bits of irq_delivered.
constexpr uint8_t kSa1SrcMain = 1, kSa1SrcTimer = 2, kSa1SrcDma = 4;

// The four raised sources of the SA-1's interrupts (CFR) as one word.
static_assert(offsetof(Sa1Regs, cfr_nmi) == offsetof(Sa1Regs, cfr_irq) + 3, "the raised sources in a row");
inline uint32_t sa1_raised_sources(const Sa1Regs &r) {
  uint32_t w;
  memcpy(&w, &r.cfr_irq, 4);
  return w;
}

inline uint8_t sa1_enabled_irq_sources(const Sa1Regs &r) {
  return (uint8_t)((r.cfr_irq && r.cie_irq ? kSa1SrcMain : 0) | (r.cfr_timer && r.cie_timer ? kSa1SrcTimer : 0) |
                   (r.cfr_dma && r.cie_dma ? kSa1SrcDma : 0));
}

// Hands newly raised, enabled sources to the core, once per raise.
inline void sa1_deliver_interrupts(Sa1 *sa) {
  Sa1Regs &r = sa->regs;
  const uint8_t want = sa1_enabled_irq_sources(r);
  if (want & ~sa->irq_delivered) {
    sa->core->irq_pending = 1;
    sa->irq_delivered |= want;
  }
  if (r.cfr_nmi && r.cie_nmi && !sa->nmi_delivered) {
    sa->core->nmi_pending = 1;
    sa->nmi_delivered = 1;
  }
}

// The timer moved by n master cycles: within its stretch with no match and
// no line end by adding, else by sa1_tick_counters.
inline void sa1_tick(Sa1 *sa, uint64_t n) {
  const uint32_t h = sa->h_counter;
  const uint64_t h_end = h + n;
  if (__builtin_expect(h >= sa->tick_floor && h_end < sa->tick_limit, 1)) {
    sa->h_counter = (uint32_t)h_end;
    return;
  }
  sa1_tick_counters(sa, n);
}

// The arithmetic unit: MA and MB as they stand, by MCNT's mode.
inline void sa1_arithmetic(Sa1Regs &r) {
  const int64_t product = (int64_t)(int16_t)r.ma * (int64_t)(int16_t)r.mb;
  if (r.mcnt_sum) {
    const uint64_t sum = r.mr + (uint64_t)product;
    r.of = (sum >> 40) != 0 ? 1 : 0;
    r.mr = sum & 0xFFFFFFFFFFull;
    r.mb = 0;
  } else if (r.mcnt_div) {
    const int32_t a = (int16_t)r.ma;
    const int32_t b = r.mb;
    if (b == 0) {
      r.mr = 0;
    } else {
      int32_t rem = a % b;
      if (rem < 0) rem += b;
      const int32_t q = (a - rem) / b;
      r.mr = (uint64_t)(uint32_t)rem * 65536u + ((uint32_t)q & 0xFFFF);
    }
    r.ma = 0;
    r.mb = 0;
  } else {
    r.mr = (uint64_t)(uint32_t)(int32_t)product;
    r.mb = 0;
  }
}

// A write of the arithmetic unit's registers, $2250-$2254 (MCNT, MA, MB; the
// high byte of MB starts the operation).
inline void sa1_math_write(Sa1Regs &r, uint16_t addr, uint8_t v) {
  switch (addr) {
    case 0x2250:
      r.mcnt_sum = (v >> 1) & 1;
      r.mcnt_div = v & 1;
      if (v & 2) r.mr = 0;
      break;
    case 0x2251: r.ma = (uint16_t)((r.ma & 0xFF00) | v); break;
    case 0x2252: r.ma = (uint16_t)((r.ma & 0x00FF) | (v << 8)); break;
    case 0x2253: r.mb = (uint16_t)((r.mb & 0xFF00) | v); break;
    default:
      r.mb = (uint16_t)((r.mb & 0x00FF) | (v << 8));
      sa1_arithmetic(r);
      break;
  }
}

// The SA-1's status reads without effects, from the register block alone:
// $2301 (CFR) and $2303-$230B (the latched H/V counters, the arithmetic
// result, its overflow).
inline bool sa1_status_register(uint16_t o) { return o == 0x2301 || (o >= 0x2303 && o <= 0x230B); }
inline uint8_t sa1_status_read(const Sa1Regs &r, uint16_t o) {
  switch (o) {
    case 0x2301:
      return (uint8_t)((r.cfr_irq << 7) | (r.cfr_timer << 6) | (r.cfr_dma << 5) | (r.cfr_nmi << 4) |
                       (r.ccnt_message & 15));
    case 0x2303: return (uint8_t)(r.hcr >> 8);
    case 0x2304: return (uint8_t)r.vcr;
    case 0x2305: return (uint8_t)(r.vcr >> 8);
    case 0x230B: return (uint8_t)(r.of << 7);
    default: return (uint8_t)(r.mr >> (8 * (o - 0x2306)));
  }
}
