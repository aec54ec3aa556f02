// SA-1: life cycle, save block, the run loop with interrupts and timer, the
// register block and both CPUs' memory maps. DMA, character conversion and
// the bitmap view are in sa1_dma.cpp.
#include "coprocessors/sa1.h"

#include <cstdlib>
#include <cstring>

#include "core/machine_services.h"
#include "base/state_stream.h"

namespace {

constexpr uint8_t kSrcMain = kSa1SrcMain, kSrcTimer = kSa1SrcTimer, kSrcDma = kSa1SrcDma;
// A loaded clock this far ahead of the console's is another session's:
// longer than any one SA-1 step (a DMA of 65,536 bytes at 2 cycles each).
constexpr uint64_t kSa1MaxLead = 2 * (2 * 65536 + 64);

inline bool system_bank(uint8_t bank) { return (bank & 0x40) == 0; }
inline bool is_iram(uint16_t off) { return off < 0x0800 || (off >= 0x3000 && off < 0x3800); }

inline uint64_t now_of(const Sa1 *sa) { return sa->clock_source ? *sa->clock_source : 0; }

inline uint8_t rom_byte(const Sa1 *sa, uint64_t x) {
  const uint32_t n = sa->rom_size;
  if ((n & (n - 1)) == 0) return sa->rom[x & (n - 1)];
  return sa->rom[x % n];
}

// A source raised anew is delivered once more; one already pending merges.
inline void raise_source(Sa1 *sa, uint8_t *flag, uint8_t bit) {
  sa->loop_sealed = 0;
  if (*flag) return;
  *flag = 1;
  sa->irq_delivered &= (uint8_t)~bit;
}

// Bus conflict: the console's CPU was last on the cartridge ROM.
inline bool snes_on_rom(const Sa1 *sa) {
  const uint8_t b = (uint8_t)(sa->snes_bus_address >> 16);
  const uint16_t o = (uint16_t)sa->snes_bus_address;
  return (system_bank(b) && o >= 0x8000) || b >= 0xC0;
}

inline uint32_t vda_window(Sa1 *sa) {
  const uint32_t v = sa->regs.vda;
  return (uint32_t)sa1_peek(sa, v & 0xFFFFFF) | ((uint32_t)sa1_peek(sa, (v + 1) & 0xFFFFFF) << 8) |
         ((uint32_t)sa1_peek(sa, (v + 2) & 0xFFFFFF) << 16);
}

inline void vbd_advance(Sa1 *sa) {
  Sa1Regs &r = sa->regs;
  const uint32_t sum = (uint32_t)r.vbd_offset + r.vbd_bits;
  r.vda = (r.vda + (sum >> 3)) & 0xFFFFFF;
  r.vbd_offset = (uint8_t)(sum & 7);
}

inline void set_byte(uint16_t *word, int which, uint8_t v) {
  *word = which ? (uint16_t)((*word & 0x00FF) | (v << 8)) : (uint16_t)((*word & 0xFF00) | v);
}

uint8_t register_read(Sa1 *sa, uint16_t addr) {
  Sa1Regs &r = sa->regs;
  if (sa1_status_register(addr)) return sa1_status_read(r, addr);
  switch (addr) {
    case 0x2302:
      r.hcr = (uint16_t)(sa->h_counter / 4);
      r.vcr = sa->v_counter;
      return (uint8_t)r.hcr;
    case 0x230C: return (uint8_t)(vda_window(sa) >> r.vbd_offset);
    case 0x230D: return sa1_vbd_read(sa, true);
    default: return 0xFF;
  }
}

uint8_t main_bwram_read(Sa1 *sa, uint32_t addr) {
  return sa->conv1_active ? sa1_char_conversion_read(sa, addr) : sa1_bwram_read(sa, addr);
}

void timer_step(Sa1 *sa) {
  const Sa1Regs &r = sa->regs;
  uint32_t h = sa->h_counter + 1;
  uint16_t v = sa->v_counter;
  if (r.tmc_linear) {
    if (h > 2047) {
      h = 0;
      v = (uint16_t)((v + 1) % 512);
    }
  } else if (h > 1363) {
    h = 0;
    v = (uint16_t)(v + 1);
    if (v > 261) v = 0;
  }
  sa->h_counter = h;
  sa->v_counter = v;
  bool hit = false;
  if (r.tmc_h)
    hit = h == (uint32_t)r.hcnt * 4 && (!r.tmc_v || v == r.vcnt);
  else if (r.tmc_v)
    hit = h == 0 && v == r.vcnt;
  if (hit) raise_source(sa, &sa->regs.cfr_timer, kSrcTimer);
}

// Rebuilds the per-bank ROM pointers from the block registers: banks $00-$3F
// and $80-$BF from offset $8000 (32 KiB), banks $C0-$FF from offset 0 (64 KiB),
// each contiguous in a power-of-two image at least that large.
void rebuild_rom_banks(Sa1 *sa) {
  memset(sa->rom_bank, 0, sizeof(sa->rom_bank));
  const uint32_t n = sa->rom_size;
  if (!sa->rom || n < 0x8000 || (n & (n - 1))) return;
  for (unsigned b = 0; b < 256; b++) {
    if ((b >= 0x40 && b < 0x80) || (b >= 0xC0 && n < 0x10000)) continue;
    const int64_t x = sa1_rom_offset(sa, (uint8_t)b, b >= 0xC0 ? 0x0000 : 0x8000);
    sa->rom_bank[b] = sa->rom + ((uint64_t)x & (n - 1));
  }
}

// The read table's entry for a BW-RAM page from byte `a` (2 KiB aligned):
// the battery RAM must hold whole pages.
uintptr_t bwram_page(const Sa1 *sa, uint32_t a) {
  if (!sa->bwram || sa->bwram_size % 0x800) return 0;
  const uintptr_t p = (uintptr_t)(sa->bwram + a % sa->bwram_size);
  return p & 3 ? 0 : p | 2;
}

// The read table's entry for the page of bank b at offset o (2 KiB
// aligned), as sa1_cpu_read serves it outside an interrupt's vector reads.
uintptr_t read_page_entry(const Sa1 *sa, unsigned b, uint32_t o) {
  if (system_bank((uint8_t)b)) {
    if (o == 0x0000 || o == 0x3000) {
      const uintptr_t p = (uintptr_t)sa->iram;
      return p & 3 ? 0 : p;
    }
    if (o >= 0x6000 && o < 0x8000)
      return sa->regs.bmap_bitmap ? 0 : bwram_page(sa, (uint32_t)sa->regs.bmap * 0x2000 + (o & 0x1FFF));
    // The last page of banks $00 and $80 holds the vectors.
    if (o < 0x8000 || !sa->rom_bank[b] || ((b & 0x7F) == 0 && o == 0xF800)) return 0;
    const uintptr_t p = (uintptr_t)(sa->rom_bank[b] + (o & 0x7FFF));
    return p & 3 ? 0 : p | 1;
  }
  if (b >= 0x40 && b <= 0x5F) return bwram_page(sa, ((uint32_t)(b - 0x40) << 16) | o);
  if (b >= 0xC0 && sa->rom_bank[b]) {
    const uintptr_t p = (uintptr_t)(sa->rom_bank[b] + o);
    return p & 3 ? 0 : p | 1;
  }
  return 0;
}

// The BW-RAM window of the system banks ($6000-$7FFF) follows BMAP.
void rebuild_bwram_window(Sa1 *sa) {
  for (unsigned b = 0; b < 256; b++) {
    if (!system_bank((uint8_t)b)) continue;
    for (uint32_t o = 0x6000; o < 0x8000; o += 0x800) sa->read_page[b * 32 + (o >> 11)] = read_page_entry(sa, b, o);
  }
}

void rebuild_read_pages(Sa1 *sa) {
  for (unsigned b = 0; b < 256; b++)
    for (uint32_t p = 0; p < 32; p++) sa->read_page[b * 32 + p] = read_page_entry(sa, b, p << 11);
}

void mapping_changed(Sa1 *sa) {
  rebuild_rom_banks(sa);
  rebuild_read_pages(sa);
  if (sa->map_changed) sa->map_changed();
}

// A loaded register block may hold anything: every field back to its width,
// so no shift or table index goes out of range.
void clamp_loaded(Sa1 *sa) {
  Sa1Regs &r = sa->regs;
  uint8_t *flags[] = {&r.ccnt_irq,     &r.ccnt_wait,       &r.ccnt_reset,      &r.ccnt_nmi,       &r.sie_irq,
                      &r.sie_char_irq, &r.scnt_irq,        &r.scnt_irq_select, &r.scnt_nmi_select, &r.cie_irq,
                      &r.cie_timer,    &r.cie_dma,         &r.cie_nmi,         &r.tmc_linear,     &r.tmc_v,
                      &r.tmc_h,        &r.bmap_bitmap,     &r.sbwe,            &r.cbwe,           &r.dcnt_enable,
                      &r.dcnt_priority, &r.dcnt_char,      &r.dcnt_type1,      &r.dcnt_dest_bwram, &r.cdma_end,
                      &r.bbf,          &r.mcnt_sum,        &r.mcnt_div,        &r.of,             &r.vbd_auto,
                      &r.sfr_irq,      &r.sfr_char_irq,    &r.cfr_irq,         &r.cfr_timer,      &r.cfr_dma,
                      &r.cfr_nmi,      &r.block_on[0],    &r.block_on[1],     &r.block_on[2],    &r.block_on[3]};
  for (uint8_t *f : flags) *f &= 1;
  r.ccnt_message &= 15;
  r.scnt_message &= 15;
  for (uint8_t &b : r.block) b &= 7;
  r.bmaps &= 0x1F;
  r.bmap &= 0x7F;
  r.bwpa &= 15;
  r.dcnt_source &= 3;
  if (r.cdma_width > 5) r.cdma_width = 5;
  if (r.cdma_depth > 2) r.cdma_depth = 2;
  r.sda &= 0xFFFFFF;
  r.dda &= 0xFFFFFF;
  r.vda &= 0xFFFFFF;
  r.mr &= 0xFFFFFFFFFFull;
  if (r.vbd_bits == 0 || r.vbd_bits > 16) r.vbd_bits = 16;
  r.vbd_offset &= 7;
  r.reserved7 = r.reserved29 = r.reserved59 = r.reserved89 = 0;
  memset(r.reserved94, 0, sizeof(r.reserved94));
  memset(r.reserved122, 0, sizeof(r.reserved122));
  sa->conv2_row &= 15;
  sa->conv1_active &= 1;
  if (sa->interrupt_kind > 2) sa->interrupt_kind = 0;
  sa->snes_bus_address &= 0xFFFFFF;
}

// Steps k >= 1 after position p (period n) until it first lands on t.
inline uint64_t steps_to(uint64_t p, uint64_t t, uint64_t n) { return (t + n - p - 1) % n + 1; }

}  // namespace

// ---- life cycle -----------------------------------------------------------------

Sa1 *sa1_create(uint8_t *rom, uint32_t rom_size, uint8_t *bwram, uint32_t bwram_size) {
  Sa1 *sa = (Sa1 *)calloc(1, sizeof(Sa1));
  if (!sa) return nullptr;
  sa->core = interp_create(sa, sa1_cpu_read, sa1_cpu_write);
  if (!sa->core) {
    free(sa);
    return nullptr;
  }
  sa->rom = rom_size ? rom : nullptr;
  sa->rom_size = rom ? rom_size : 0;
  sa->bwram = bwram_size ? bwram : nullptr;
  sa->bwram_size = bwram ? bwram_size : 0;
  sa1_reset(sa);
  return sa;
}

void sa1_destroy(Sa1 *sa) {
  if (!sa) return;
  interp_destroy(sa->core);
  free(sa);
}

void sa1_set_clock_source(Sa1 *sa, const uint64_t *clock) {
  if (sa) sa->clock_source = clock;
}

void sa1_reset(Sa1 *sa) {
  if (!sa) return;
  memset(&sa->regs, 0, sizeof(sa->regs));
  memset(sa->iram, 0, sizeof(sa->iram));
  sa->interrupt_kind = 0;
  sa->wait_cycles = 0;
  sa->snes_bus_address = 0;
  sa->open_bus = 0xFF;
  interp_reset(sa->core);
  interp_set_brk_report(sa->core, 0);
  interp_set_pea_quirk(sa->core, 0);
  Sa1Regs &r = sa->regs;
  r.ccnt_reset = 1;
  // The console's clock keeps running across a reset: the SA-1 starts from
  // it, so its first catch-up never runs through time that did not pass.
  sa->clock = now_of(sa);
  sa->steps = 0;
  sa->h_counter = 0;
  sa->v_counter = 0;
  sa->conv2_row = 0;
  sa->conv1_active = 0;
  sa->wait_cycles = 0;
  sa->snes_bus_address = 0;
  sa->bus_conflict = 0;
  sa->interrupt_kind = 0;
  for (int k = 0; k < 4; k++) r.block[k] = (uint8_t)k;
  r.bwpa = 15;
  r.vbd_bits = 16;
  sa->open_bus = 0xFF;
  sa->irq_delivered = 0;
  sa->nmi_delivered = 0;
  sa->tick_limit = 0;
  sa->loop.state = 0;
  sa->loop_sealed = 0;
  mapping_changed(sa);
}

void sa1_serialize(Sa1 *sa, StateStream *s, bool old_form) {
  if (!sa || !s) return;
  interp_serialize(sa->core, s);
  s->transfer(s, &sa->regs, sizeof(sa->regs));
  s->transfer(s, sa->iram, sizeof(sa->iram));
  state_xfer(s, sa->clock);
  state_xfer(s, sa->steps);
  state_xfer(s, sa->h_counter);
  state_xfer(s, sa->v_counter);
  state_xfer(s, sa->conv2_row);
  state_xfer(s, sa->conv1_active);
  state_xfer(s, sa->open_bus);
  state_xfer(s, sa->interrupt_kind);
  state_xfer(s, sa->wait_cycles);
  state_xfer(s, sa->snes_bus_address);
  // A source stays raised until the SA-1 clears it, often long after its
  // handler began: the core must not be handed it again after a load.
  uint8_t delivered = (uint8_t)((sa->irq_delivered & 7) | (sa->nmi_delivered ? 8 : 0));
  if (!old_form) state_xfer(s, delivered);
  // The timer's stretch is worked out again from what the stream left, and
  // after a load (or a failed one) a loop is learnt anew.
  sa->tick_limit = 0;
  if (!s->writing) {
    sa->loop.state = 0;
    sa->loop_sealed = 0;
  }
  // The loader's dry run reads nothing: the live chip stays as it is.
  if (s->writing || s->failed || !state_stream_moves_data(s)) return;
  // A clock from this session's timeline (at most one step ahead) is kept;
  // one from another point in time is re-based to the console's clock.
  const uint64_t now = now_of(sa);
  if (sa->clock < now || sa->clock - now > kSa1MaxLead) sa->clock = now;
  clamp_loaded(sa);
  sa->bus_conflict = snes_on_rom(sa) ? 1 : 0;
  mapping_changed(sa);
  // An older block does not tell: raised sources are handed to the core once
  // more; the handler clears them.
  if (old_form) delivered = 0;
  sa->irq_delivered = delivered & 7;
  sa->nmi_delivered = (delivered >> 3) & 1;
}

void sa1_set_cpu_bus_address(Sa1 *sa, uint32_t addr24) {
  if (!sa) return;
  sa->snes_bus_address = addr24 & 0xFFFFFF;
  sa->bus_conflict = snes_on_rom(sa) ? 1 : 0;
}

bool sa1_irq_pending(const Sa1 *sa) {
  if (!sa) return false;
  const Sa1Regs &r = sa->regs;
  return (r.sie_irq && r.sfr_irq) || (r.sie_char_irq && r.sfr_char_irq);
}

// ---- running ----------------------------------------------------------------------

namespace {

// One step the general way: an interrupt's entry, a waiting or stopped
// core's idle step, the PC hooks, the coverage record.
using RecordCostFn = decltype(g_machine_services.coverage_record_cost);

void step_general(Sa1 *sa, bool coverage, RecordCostFn record_cost) {
  InterpCpu *core = sa->core;
  if (core->nmi_pending)
    sa->interrupt_kind = 1;
  else if (core->irq_pending && !core->flag_i)
    sa->interrupt_kind = 2;
  sa->wait_cycles = 0;
  if (sa->pc_hook && !core->stopped && sa->interrupt_kind == 0 && !(core->waiting && !core->irq_pending)) {
    const uint32_t pc = ((uint32_t)core->pb << 16) | core->pc;
    for (uint32_t k = 0; k < sa->pc_hook_count; k++) {
      if (sa->pc_hook_list[k] != pc) continue;
      Sa1PcHookRecord rec{pc, sa->clock, sa->iram, kSa1IramSize, sa->bwram, sa->bwram_size, core->x,
                          sa->pc_hook_count};
      sa->pc_hook(sa->pc_hook_context, &rec);
      break;
    }
  }
  const uint32_t step_pc = ((uint32_t)core->pb << 16) | core->pc;
  const int step_mode = core->flag_m * 2 + core->flag_x, step_e = core->flag_e;
  int c = interp_step(core);
  if (c < 1) c = 1;
  if (coverage && record_cost) record_cost(1, step_pc, step_mode, step_e, (uint32_t)c);
  const uint64_t m = 2 * ((uint64_t)c + sa->wait_cycles);
  sa->clock += m;
  sa1_tick_counters(sa, m);
  sa->steps++;
  sa->interrupt_kind = 0;
}

inline uint32_t raised_sources(const Sa1Regs &r) { return sa1_raised_sources(r); }
inline void deliver_interrupts(Sa1 *sa) { sa1_deliver_interrupts(sa); }
inline uint8_t enabled_irq_sources(const Sa1Regs &r) { return sa1_enabled_irq_sources(r); }

// Halted, held in reset or waiting for an interrupt nothing on this side
// can raise: the rest of the catch-up at once. False when a step is due.
__attribute__((always_inline)) inline bool run_idle(Sa1 *sa, uint64_t time) {
  InterpCpu *core = sa->core;
  Sa1Regs &r = sa->regs;
  if (r.ccnt_reset || r.ccnt_wait) {
    // Halted or held in reset: the clock and timer run in 2-cycle steps.
    const uint64_t span = ((time - sa->clock + 1) >> 1) << 1;
    sa->clock += span;
    sa1_tick_counters(sa, span);
    return true;
  }
  sa->interrupt_kind = 0;
  if (raised_sources(r)) deliver_interrupts(sa);
  if (core->waiting && !core->irq_pending && !core->nmi_pending &&
      (!r.cie_timer || r.cfr_timer || (!r.tmc_h && !r.tmc_v))) {
    // Waiting for an interrupt that nothing on this side can raise: every
    // idle step is 2 master cycles; the CPU's register writes end the span.
    const uint64_t n = (time - sa->clock + 1) >> 1;
    sa->clock += 2 * n;
    sa->steps += n;
    sa1_tick_counters(sa, 2 * n);
    return true;
  }
  return false;
}

inline void tick(Sa1 *sa, uint64_t n) { sa1_tick(sa, n); }

// ---- loops that change nothing ----
//
// A loop is learnt when a step goes back at most kLoopReach bytes in its
// bank: from that head, each step's result is noted until the core is back
// at the head. When the round wrote nothing, read only memory and pure
// registers, took no interrupt and left the core, the register block and
// the open bus as it found them, every later round from the head is the
// same one so long as the block, the bytes it read and the core are as
// learnt (the console's CPU stands while the SA-1 is caught up; its bus
// address only changes the cycle a ROM read waits). The learnt steps are
// then laid down by their results instead of run, across catch-ups, each
// checked in full before use. No interrupt source may be raised meanwhile:
// none stands, and the timer cannot raise its own.
constexpr uint16_t kLoopReach = kSa1LoopReach;
constexpr uint64_t kLoopRetrySteps = 256;

inline bool timer_quiet(const Sa1Regs &r) { return !(r.tmc_h || r.tmc_v) || r.cfr_timer; }

void loop_begin(Sa1 *sa) {
  Sa1Loop &l = sa->loop;
  sa->loop_sealed = 0;
  l.state = 1;
  l.head_pb = sa->core->pb;
  l.head_pc = sa->core->pc;
  l.steps = 0;
  l.reads = 0;
  l.step_rom_reads = 0;
  memcpy(l.head_core, &sa->core->a, kSa1CoreBytes);
  l.head_open_bus = sa->open_bus;
  l.irq_delivered = sa->irq_delivered;
  l.nmi_delivered = sa->nmi_delivered;
  l.regs = sa->regs;
  sa->loop_impure = 0;
}

void loop_fail(Sa1 *sa) {
  sa->loop_sealed = 0;
  sa->loop.state = 0;
  sa->loop.retry_at = sa->steps + kLoopRetrySteps;
}

// The step just run while learning, its result noted; the round closed
// when the core is back at the head.
void loop_note_step(Sa1 *sa, uint16_t pc0) {
  Sa1Loop &l = sa->loop;
  InterpCpu *core = sa->core;
  if (sa->loop_impure || l.steps >= kSa1LoopSteps || core->cycles == 0) {
    loop_fail(sa);
    return;
  }
  Sa1LoopStep &st = l.step[l.steps++];
  memcpy(st.after, &core->a, kSa1CoreBytes);
  st.open_bus = sa->open_bus;
  st.core_cycles = core->cycles;
  st.rom_reads = l.step_rom_reads;
  st.pc_before = pc0;
  st.other_waits = sa->wait_cycles - (uint32_t)l.step_rom_reads * sa->bus_conflict;
  st.opcode_address = interp_last_opcode_address;
  l.step_rom_reads = 0;
  if (core->pc != l.head_pc || core->pb != l.head_pb) return;
  if (memcmp(st.after, l.head_core, kSa1CoreBytes) != 0 || st.open_bus != l.head_open_bus ||
      memcmp(&l.regs, &sa->regs, sizeof(Sa1Regs)) != 0 || sa->irq_delivered != l.irq_delivered ||
      sa->nmi_delivered != l.nmi_delivered || raised_sources(l.regs) || !timer_quiet(l.regs)) {
    loop_fail(sa);
    return;
  }
  l.state = 2;
  l.pos = 0;
  l.master_to[0][0] = l.master_to[1][0] = 0;
  l.core_to[0] = 0;
  for (unsigned k = 0; k < 2u * l.steps; k++) {
    const Sa1LoopStep &s = l.step[k % l.steps];
    for (uint32_t conflict = 0; conflict < 2; conflict++)
      l.master_to[conflict][k + 1] =
          l.master_to[conflict][k] + 2 * (s.core_cycles + s.other_waits + (uint32_t)s.rom_reads * conflict);
    l.core_to[k + 1] = l.core_to[k] + s.core_cycles;
  }
}

// The core's registers against a learnt copy, in four loads.
inline bool same_core(const uint8_t *learnt, const InterpCpu *core) {
  static_assert(kSa1CoreBytes == 28, "the core's registers and requests take 28 bytes");
  uint64_t a[3], b[3];
  uint32_t a4, b4;
  memcpy(a, learnt, 24);
  memcpy(&a4, learnt + 24, 4);
  memcpy(b, &core->a, 24);
  memcpy(&b4, (const uint8_t *)&core->a + 24, 4);
  return ((a[0] ^ b[0]) | (a[1] ^ b[1]) | (a[2] ^ b[2]) | (a4 ^ b4)) == 0;
}

// The bytes the loop read (not its ROM) as learnt: another part of the
// machine may have written them.
inline bool loop_reads_hold(const Sa1Loop &l) {
  for (unsigned k = 0; k < l.reads; k++)
    if (*l.read_at[k] != l.read_value[k]) return false;
  return true;
}

// Whether the learnt loop goes on from step j: the core as the step before
// left it, the block and every byte read as learnt.
bool loop_holds(const Sa1 *sa, unsigned j) {
  const Sa1Loop &l = sa->loop;
  const Sa1LoopStep &before = l.step[j ? j - 1 : l.steps - 1];
  if (!same_core(before.after, sa->core) || before.open_bus != sa->open_bus) return false;
  if (memcmp(&l.regs, &sa->regs, sizeof(Sa1Regs)) != 0 || sa->irq_delivered != l.irq_delivered ||
      sa->nmi_delivered != l.nmi_delivered)
    return false;
  return loop_reads_hold(l);
}

// The learnt step due at the core's PC, or -1.
inline int loop_step_at(const Sa1 *sa) {
  const Sa1Loop &l = sa->loop;
  if (sa->core->pb != l.head_pb) return -1;
  const uint16_t pc = sa->core->pc;
  if (l.step[l.pos].pc_before == pc) return l.pos;
  for (unsigned j = 0; j < l.steps; j++)
    if (l.step[j].pc_before == pc) return (int)j;
  return -1;
}

// The core, the open bus and the counts as the learnt steps from j up to
// step k - 1 (counted on from j, up to two rounds ahead) leave them, with
// `rounds` whole rounds more; the timer only moves (nothing can raise it).
__attribute__((always_inline)) inline void loop_lay_down(Sa1 *sa, unsigned j, unsigned k, uint64_t rounds) {
  Sa1Loop &l = sa->loop;
  const uint32_t conflict = sa->bus_conflict;
  const uint32_t *to = l.master_to[conflict];
  const unsigned n = l.steps;
  const uint64_t advance = rounds * to[n] + to[k] - to[j];
  const uint64_t steps = rounds * n + k - j;
  sa->clock += advance;
  tick(sa, advance);
  const unsigned last = k - 1 >= n ? k - 1 - n : k - 1;
  const Sa1LoopStep &st = l.step[last];
  memcpy(&sa->core->a, st.after, kSa1CoreBytes);
  sa->core->cycles = st.core_cycles;
  sa->open_bus = st.open_bus;
  sa->wait_cycles = st.other_waits + (uint32_t)st.rom_reads * conflict;
  sa->interrupt_kind = 0;
  interp_last_opcode_address = st.opcode_address;
  sa->steps += steps;
  g_interp_total_instructions += steps;
  g_interp_total_cycles += rounds * l.core_to[n] + l.core_to[k] - l.core_to[j];
  l.pos = (uint8_t)(last + 1 == n ? 0 : last + 1);
  sa->loop_sealed = 1;
  g_sa1_fast_counts.idle_skips++;
  g_sa1_fast_counts.idle_rounds += rounds;
  g_sa1_fast_counts.idle_steps += steps;
}

// Lays the learnt steps down from step j up to `time` (after the clock):
// the fewest steps from j that reach it, whole rounds at once.
__attribute__((noinline)) void loop_replay(Sa1 *sa, unsigned j, uint64_t time) {
  const Sa1Loop &l = sa->loop;
  const uint32_t *to = l.master_to[sa->bus_conflict];
  const unsigned n = l.steps;
  // The target measured from the round's head: whole rounds, then the
  // first step k (counted on from j) whose end reaches it.
  const uint64_t target = to[j] + (time - sa->clock);
  uint64_t rounds = 0, rest = target;
  if (target > to[j + n]) {
    rounds = (target - to[j] - 1) / to[n];
    rest = target - rounds * to[n];
  }
  unsigned k = j + 1;
  while (to[k] < rest) k++;
  loop_lay_down(sa, j, k, rounds);
}

// A catch-up that begins inside the learnt loop, the SA-1 free to run with
// no source raised and untouched since the loop was laid down last: laid
// down at once, here when it ends within a round from the step due. False
// when it is not so (then the run loop goes on).
inline bool replay_sealed(Sa1 *sa, uint64_t time) {
  if (sa->pc_hook || machine_coverage_enabled() || !loop_reads_hold(sa->loop)) return false;
  const Sa1Loop &l = sa->loop;
  const unsigned j = l.pos;
  const uint32_t *to = l.master_to[sa->bus_conflict];
  const uint64_t target = to[j] + (time - sa->clock);
  if (__builtin_expect(target > to[j + l.steps], 0)) {
    loop_replay(sa, j, time);
    return true;
  }
  unsigned k = j + 1;
  while (to[k] < target) k++;
  loop_lay_down(sa, j, k, 0);
  return true;
}

// The same from any learnt step, the core and the block checked in full.
__attribute__((noinline)) bool replay_at_entry(Sa1 *sa, uint64_t time) {
  const Sa1Regs &r = sa->regs;
  if (sa->pc_hook || machine_coverage_enabled()) return false;
  if (r.ccnt_reset || r.ccnt_wait || raised_sources(r)) return false;
  const int j = loop_step_at(sa);
  if (j < 0 || !loop_holds(sa, (unsigned)j)) return false;
  sa->interrupt_kind = 0;
  loop_replay(sa, (unsigned)j, time);
  return true;
}

void run_reference(Sa1 *sa, uint64_t time) {
  const bool coverage = machine_coverage_enabled();
  auto record_cost = g_machine_services.coverage_record_cost;
  while (sa->clock < time) {
    if (run_idle(sa, time)) return;
    step_general(sa, coverage, record_cost);
  }
}

// The catch-up past the sealed loop's replay.
__attribute__((noinline)) void run_steps(Sa1 *sa, uint64_t time) {
  if (!g_sa1_fast_paths.direct) {
    run_reference(sa, time);
    return;
  }
  if (g_sa1_fast_paths.idle_skip && !sa->loop_sealed && sa->loop.state == 2 && replay_at_entry(sa, time)) return;
  InterpCpu *core = sa->core;
  const bool coverage = machine_coverage_enabled();
  auto record_cost = g_machine_services.coverage_record_cost;
  // Coverage records and PC hooks are made by the general step.
  const bool general = sa->pc_hook || (coverage && record_cost);
  const bool idle_skip = g_sa1_fast_paths.idle_skip && !general;
  while (sa->clock < time) {
    if (run_idle(sa, time)) return;
    if (general || !interp_step_is_plain(core)) {
      sa->loop_sealed = 0;
      step_general(sa, coverage, record_cost);
      if (sa->loop.state == 1) loop_fail(sa);
      continue;
    }
    Sa1Loop &l = sa->loop;
    if (l.state != 1) {
      // Steps run inline until the catch-up ends or one goes back to where
      // a loop may begin.
      if (!sa1_direct_run(sa, time, idle_skip)) continue;
      if (l.state == 2 && core->pc == l.head_pc && core->pb == l.head_pb && loop_holds(sa, 0)) {
        if (sa->clock < time && !run_idle(sa, time) && interp_step_is_plain(core)) loop_replay(sa, 0, time);
      } else if (sa->steps >= l.retry_at) {
        loop_begin(sa);
      }
      continue;
    }
    // A loop being learnt: each step noted (while the loop skip is on).
    const uint16_t pc0 = core->pc;
    sa->wait_cycles = 0;
    sa->loop_sealed = 0;
    int c = sa1_direct_step(sa);
    if (c < 1) c = 1;
    const uint64_t m = 2 * ((uint64_t)c + sa->wait_cycles);
    sa->clock += m;
    tick(sa, m);
    sa->steps++;
    g_sa1_fast_counts.direct_steps++;
    if (!idle_skip) continue;
    loop_note_step(sa, pc0);
    if (l.state == 2 && sa->clock < time && !run_idle(sa, time)) loop_replay(sa, 0, time);
  }
}

}  // namespace

void sa1_run_until(Sa1 *sa, uint64_t time) {
  if (!sa || sa->clock >= time) return;
  // The usual catch-up of a polling SA-1: on from where the last one left
  // it.
  if (sa->loop_sealed && g_sa1_fast_paths.direct && g_sa1_fast_paths.idle_skip && replay_sealed(sa, time)) return;
  run_steps(sa, time);
}

// ---- timer --------------------------------------------------------------------------

void sa1_tick_counters_stepwise(Sa1 *sa, uint64_t n) {
  for (uint64_t k = 0; k < n; k++) timer_step(sa);
  sa->tick_limit = 0;
}

namespace {

void tick_counters(Sa1 *sa, uint64_t n);

// The stretch of the H counter from where it stands that the run loop may
// add to: up to the match position ahead in the line, else the line's end.
void set_tick_limit(Sa1 *sa) {
  const Sa1Regs &r = sa->regs;
  const uint32_t hmax = r.tmc_linear ? 2048 : 1364;
  const uint32_t vmax = r.tmc_linear ? 512 : 262;
  const uint32_t h = sa->h_counter;
  sa->tick_floor = h;
  if (h >= hmax || sa->v_counter >= vmax) {
    sa->tick_limit = 0;
    return;
  }
  uint32_t limit = hmax;
  if (r.tmc_h) {
    const uint32_t h0 = (uint32_t)r.hcnt * 4;
    if (h0 > h && h0 < limit) limit = h0;
  }
  sa->tick_limit = limit;
}

}  // namespace

void sa1_tick_counters(Sa1 *sa, uint64_t n) {
  tick_counters(sa, n);
  set_tick_limit(sa);
}

namespace {

void tick_counters(Sa1 *sa, uint64_t n) {
  const Sa1Regs &r = sa->regs;
  const uint32_t hmax = r.tmc_linear ? 2048 : 1364;
  const uint32_t vmax = r.tmc_linear ? 512 : 262;
  const uint32_t h = sa->h_counter;
  if (h < hmax && n < hmax - h && sa->v_counter < vmax) {
    // Within the line (the usual step): only an H match can be met, at
    // H = HCNT x 4 in (h, h + n].
    const uint32_t h_end = h + (uint32_t)n;
    sa->h_counter = h_end;
    if (r.tmc_h) {
      const uint32_t h0 = (uint32_t)r.hcnt * 4;
      if (h0 > h && h0 <= h_end && (!r.tmc_v || sa->v_counter == r.vcnt))
        raise_source(sa, &sa->regs.cfr_timer, kSrcTimer);
    }
    return;
  }
  // Positions off the counters' range (after a mode change or a load) are
  // left one cycle at a time; at most a line.
  while (n && (sa->h_counter >= hmax || sa->v_counter >= vmax)) {
    timer_step(sa);
    n--;
  }
  if (!n) return;
  const uint64_t period = (uint64_t)hmax * vmax;
  const uint64_t p = (uint64_t)sa->v_counter * hmax + sa->h_counter;
  const uint64_t h0 = (uint64_t)r.hcnt * 4;
  bool hit = false;
  if (r.tmc_h && !r.tmc_v) {
    if (h0 < hmax) hit = steps_to(sa->h_counter, h0, hmax) <= n;
  } else if (r.tmc_h) {
    if (h0 < hmax && r.vcnt < vmax) hit = steps_to(p, (uint64_t)r.vcnt * hmax + h0, period) <= n;
  } else if (r.tmc_v) {
    if (r.vcnt < vmax) hit = steps_to(p, (uint64_t)r.vcnt * hmax, period) <= n;
  }
  const uint64_t q = (p + n % period) % period;
  sa->h_counter = (uint32_t)(q % hmax);
  sa->v_counter = (uint16_t)(q / hmax);
  if (hit) raise_source(sa, &sa->regs.cfr_timer, kSrcTimer);
}

}  // namespace

// ---- registers ----------------------------------------------------------------------

void sa1_snes_register_write(Sa1 *sa, uint16_t addr, uint8_t v) {
  Sa1Regs &r = sa->regs;
  // A loop being learnt reads the block unnoted: it must not change meanwhile.
  sa->loop_impure = 1;
  sa->loop_sealed = 0;
  switch (addr) {
    case 0x2200: {
      if (r.ccnt_reset && !(v & 0x20)) {
        InterpCpu *core = sa->core;
        interp_reset(core);
        core->pc = r.crv;
        core->pb = 0;
        core->db = 0;
        core->stopped = 0;
        core->waiting = 0;
        r.ciwp = 0;
        sa->irq_delivered = 0;
        sa->nmi_delivered = 0;
      }
      r.ccnt_reset = (v >> 5) & 1;
      r.ccnt_message = v & 15;
      r.ccnt_nmi = (v >> 4) & 1;
      r.ccnt_wait = (v >> 6) & 1;
      r.ccnt_irq = (v >> 7) & 1;
      if (v & 0x80) raise_source(sa, &r.cfr_irq, kSrcMain);
      if ((v & 0x10) && !r.cfr_nmi) {
        r.cfr_nmi = 1;
        sa->nmi_delivered = 0;
      }
      break;
    }
    case 0x2201:
      r.sie_irq = (v >> 7) & 1;
      r.sie_char_irq = (v >> 5) & 1;
      break;
    case 0x2202:
      if (v & 0x20) r.sfr_char_irq = 0;
      if (v & 0x80) r.sfr_irq = 0;
      break;
    case 0x2203: case 0x2204: set_byte(&r.crv, addr - 0x2203, v); break;
    case 0x2205: case 0x2206: set_byte(&r.cnv, addr - 0x2205, v); break;
    case 0x2207: case 0x2208: set_byte(&r.civ, addr - 0x2207, v); break;
    case 0x2220: case 0x2221: case 0x2222: case 0x2223: {
      const uint8_t on = (v >> 7) & 1, block = v & 7;
      if (on != r.block_on[addr - 0x2220] || block != r.block[addr - 0x2220]) {
        r.block_on[addr - 0x2220] = on;
        r.block[addr - 0x2220] = block;
        mapping_changed(sa);
      }
      break;
    }
    case 0x2224: r.bmaps = v & 0x1F; break;
    case 0x2226: r.sbwe = (v >> 7) & 1; break;
    case 0x2228: r.bwpa = v & 15; break;
    case 0x2229: r.siwp = v; break;
    default:
      if (addr >= 0x2231 && addr <= 0x2237) sa1_dma_register_write(sa, addr, v);
      break;
  }
}

void sa1_register_write(Sa1 *sa, uint16_t addr, uint8_t v) {
  Sa1Regs &r = sa->regs;
  sa->loop_sealed = 0;
  switch (addr) {
    case 0x2209:
      r.scnt_message = v & 15;
      r.scnt_nmi_select = (v >> 4) & 1;
      r.scnt_irq_select = (v >> 6) & 1;
      r.scnt_irq = (v >> 7) & 1;
      if (v & 0x80) r.sfr_irq = 1;
      break;
    case 0x220A:
      r.cie_irq = (v >> 7) & 1;
      r.cie_timer = (v >> 6) & 1;
      r.cie_dma = (v >> 5) & 1;
      r.cie_nmi = (v >> 4) & 1;
      break;
    case 0x220B: {
      if (v & 0x10) {
        r.cfr_nmi = 0;
        sa->nmi_delivered = 0;
        sa->core->nmi_pending = 0;
      }
      uint8_t cleared = 0;
      if (v & 0x20) { r.cfr_dma = 0; cleared |= kSrcDma; }
      if (v & 0x40) { r.cfr_timer = 0; cleared |= kSrcTimer; }
      if (v & 0x80) { r.cfr_irq = 0; cleared |= kSrcMain; }
      if (cleared) {
        sa->irq_delivered &= (uint8_t)~cleared;
        // The request goes with its source unless another one still stands.
        if (!enabled_irq_sources(r)) sa->core->irq_pending = 0;
      }
      break;
    }
    case 0x220C: case 0x220D: set_byte(&r.snv, addr - 0x220C, v); break;
    case 0x220E: case 0x220F: set_byte(&r.siv, addr - 0x220E, v); break;
    case 0x2210:
      r.tmc_h = v & 1;
      r.tmc_v = (v >> 1) & 1;
      r.tmc_linear = (v >> 7) & 1;
      sa->tick_limit = 0;
      break;
    case 0x2211:
      sa->h_counter = 0;
      sa->v_counter = 0;
      sa->tick_limit = 0;
      break;
    case 0x2212: case 0x2213: set_byte(&r.hcnt, addr - 0x2212, v); sa->tick_limit = 0; break;
    case 0x2214: case 0x2215: set_byte(&r.vcnt, addr - 0x2214, v); sa->tick_limit = 0; break;
    case 0x2225:
      r.bmap_bitmap = (v >> 7) & 1;
      r.bmap = v & 0x7F;
      rebuild_bwram_window(sa);
      break;
    case 0x2227: r.cbwe = (v >> 7) & 1; break;
    case 0x222A: r.ciwp = v; break;
    case 0x2230:
      r.dcnt_enable = (v >> 7) & 1;
      r.dcnt_priority = (v >> 6) & 1;
      r.dcnt_char = (v >> 5) & 1;
      r.dcnt_type1 = (v >> 4) & 1;
      r.dcnt_dest_bwram = (v >> 2) & 1;
      r.dcnt_source = v & 3;
      if (!(v & 0x80)) sa->conv2_row = 0;
      break;
    case 0x2238: case 0x2239: set_byte(&r.dtc, addr - 0x2238, v); break;
    case 0x223F: r.bbf = (v >> 7) & 1; break;
    case 0x2250: case 0x2251: case 0x2252: case 0x2253: case 0x2254: sa1_math_write(r, addr, v); break;
    case 0x2258:
      r.vbd_bits = (v & 15) ? (uint8_t)(v & 15) : 16;
      r.vbd_auto = (v >> 7) & 1;
      if (!(v & 0x80)) vbd_advance(sa);
      break;
    case 0x2259: r.vda = (r.vda & 0xFFFF00) | v; break;
    case 0x225A: r.vda = (r.vda & 0xFF00FF) | ((uint32_t)v << 8); break;
    case 0x225B:
      r.vda = (r.vda & 0x00FFFF) | ((uint32_t)v << 16);
      r.vbd_offset = 0;
      break;
    default:
      if (addr >= 0x2231 && addr <= 0x2237) {
        sa1_dma_register_write(sa, addr, v);
      } else if (addr >= 0x2240 && addr <= 0x224F) {
        r.brf[addr - 0x2240] = v;
        if ((addr == 0x2247 || addr == 0x224F) && r.dcnt_enable && r.dcnt_char && !r.dcnt_type1)
          sa1_char_conversion2_row(sa);
      }
      break;
  }
}

void sa1_dma_register_write(Sa1 *sa, uint16_t addr, uint8_t v) {
  Sa1Regs &r = sa->regs;
  switch (addr) {
    case 0x2231: {
      const uint8_t depth = v & 3, width = (v >> 2) & 7;
      r.cdma_depth = depth == 3 ? 2 : depth;
      r.cdma_width = width > 5 ? 5 : width;
      r.cdma_end = (v >> 7) & 1;
      if (v & 0x80) sa->conv1_active = 0;
      break;
    }
    case 0x2232: r.sda = (r.sda & 0xFFFF00) | v; break;
    case 0x2233: r.sda = (r.sda & 0xFF00FF) | ((uint32_t)v << 8); break;
    case 0x2234: r.sda = (r.sda & 0x00FFFF) | ((uint32_t)v << 16); break;
    case 0x2235: r.dda = (r.dda & 0xFFFF00) | v; break;
    case 0x2236:
      r.dda = (r.dda & 0xFF00FF) | ((uint32_t)v << 8);
      if (r.dcnt_enable) {
        if (!r.dcnt_char && !r.dcnt_dest_bwram) {
          sa1_normal_dma(sa);
        } else if (r.dcnt_char && r.dcnt_type1) {
          sa->conv1_active = 1;
          r.sfr_char_irq = 1;
        }
      }
      break;
    case 0x2237:
      r.dda = (r.dda & 0x00FFFF) | ((uint32_t)v << 16);
      if (r.dcnt_enable && !r.dcnt_char && r.dcnt_dest_bwram) sa1_normal_dma(sa);
      break;
    default:
      break;
  }
}

// ---- memory maps ---------------------------------------------------------------------

int64_t sa1_rom_offset(const Sa1 *sa, uint8_t bank, uint16_t o) {
  const Sa1Regs &r = sa->regs;
  if ((bank == 0x00 || bank == 0x80) && o >= 0xFFEA) {
    if ((o == 0xFFEA || o == 0xFFEB) && r.scnt_nmi_select) return -1;
    if ((o == 0xFFEE || o == 0xFFEF) && r.scnt_irq_select) return -1;
  }
  if (!sa->rom) return -1;
  if (system_bank(bank)) {
    if (o < 0x8000) return -1;
    const unsigned region = ((bank & 0x80) >> 6) | ((bank & 0x20) >> 5);
    const uint32_t x = region * 0x100000u + (bank & 0x1Fu) * 0x8000u + (o & 0x7FFFu);
    if (!r.block_on[region]) return x;
    return (((uint32_t)r.block[region] * 0x100000u) & 0x7FFFFF) + (x & 0xFFFFF);
  }
  if (bank >= 0xC0) {
    const unsigned region = (bank >> 4) & 3;
    return (((uint32_t)r.block[region] * 0x100000u) & 0x7FFFFF) + ((((uint32_t)bank << 16) | o) & 0xFFFFF);
  }
  return -1;
}

uint8_t sa1_rom_read(Sa1 *sa, uint8_t bank, uint16_t o, uint8_t open_bus) {
  const Sa1Regs &r = sa->regs;
  if ((bank == 0x00 || bank == 0x80) && o >= 0xFFEA) {
    if ((o == 0xFFEA || o == 0xFFEB) && r.scnt_nmi_select) return (uint8_t)(r.snv >> (8 * (o & 1)));
    if ((o == 0xFFEE || o == 0xFFEF) && r.scnt_irq_select) return (uint8_t)(r.siv >> (8 * (o & 1)));
  }
  const int64_t x = sa1_rom_offset(sa, bank, o);
  return x < 0 ? open_bus : rom_byte(sa, (uint64_t)x);
}

uint8_t sa1_read(Sa1 *sa, uint8_t bank, uint16_t o, uint8_t v) {
  if (!sa) return v;
  sa->loop_sealed = 0;
  sa->open_bus = v;
  uint8_t out;
  if (system_bank(bank) && o >= 0x2200 && o < 0x2400) {
    const Sa1Regs &r = sa->regs;
    out = o == 0x2300 ? (uint8_t)((r.sfr_irq << 7) | (r.scnt_irq_select << 6) | (r.sfr_char_irq << 5) |
                                  (r.scnt_nmi_select << 4) | (r.scnt_message & 15))
                      : v;
  } else if (system_bank(bank) && o >= 0x3000 && o < 0x3800) {
    out = sa->iram[o & 0x7FF];
  } else if (system_bank(bank) && o >= 0x6000 && o < 0x8000) {
    out = main_bwram_read(sa, (uint32_t)sa->regs.bmaps * 0x2000 + (o & 0x1FFF));
  } else if (bank >= 0x40 && bank <= 0x4F) {
    out = main_bwram_read(sa, ((uint32_t)(bank & 0xF) << 16) | o);
  } else {
    out = sa1_rom_read(sa, bank, o, v);
  }
  sa->open_bus = out;
  return out;
}

void sa1_write(Sa1 *sa, uint8_t bank, uint16_t o, uint8_t v) {
  if (!sa) return;
  sa->loop_sealed = 0;
  if (system_bank(bank)) {
    if (o >= 0x2200 && o < 0x2400) {
      sa1_snes_register_write(sa, o, v);
    } else if (o >= 0x3000 && o < 0x3800) {
      if (sa->regs.siwp & (1u << ((o >> 8) & 7))) sa->iram[o & 0x7FF] = v;
    } else if (o >= 0x6000 && o < 0x8000) {
      sa1_bwram_write(sa, (uint32_t)sa->regs.bmaps * 0x2000 + (o & 0x1FFF), v);
    }
  } else if (bank >= 0x40 && bank <= 0x4F) {
    sa1_bwram_write(sa, ((uint32_t)(bank & 0xF) << 16) | o, v);
  }
}

uint8_t *sa1_memory_pointer(Sa1 *sa, uint8_t bank, uint16_t o) {
  if (!sa) return nullptr;
  sa->loop_sealed = 0;
  uint32_t bw = 0xFFFFFFFFu;
  if (system_bank(bank)) {
    if (o >= 0x3000 && o < 0x3800) return &sa->iram[o & 0x7FF];
    if (o >= 0x6000 && o < 0x8000) bw = (uint32_t)sa->regs.bmaps * 0x2000 + (o & 0x1FFF);
  } else if (bank >= 0x40 && bank <= 0x4F) {
    bw = ((uint32_t)(bank & 0xF) << 16) | o;
  }
  if (bw != 0xFFFFFFFFu) {
    if (!sa->bwram || sa->conv1_active) return nullptr;
    return &sa->bwram[bw % sa->bwram_size];
  }
  const int64_t x = sa1_rom_offset(sa, bank, o);
  if (x < 0) return nullptr;
  const uint32_t n = sa->rom_size;
  return &sa->rom[(n & (n - 1)) == 0 ? (uint64_t)x & (n - 1) : (uint64_t)x % n];
}

uint8_t sa1_peek(Sa1 *sa, uint32_t addr24) {
  const uint8_t bank = (uint8_t)(addr24 >> 16);
  const uint16_t o = (uint16_t)addr24;
  uint32_t bw = 0xFFFFFFFFu;
  if (system_bank(bank)) {
    if (is_iram(o)) return sa->iram[o & 0x7FF];
    if (o >= 0x6000 && o < 0x8000) bw = (uint32_t)sa->regs.bmaps * 0x2000 + (o & 0x1FFF);
  } else if (bank >= 0x40 && bank <= 0x4F) {
    bw = ((uint32_t)(bank & 0xF) << 16) | o;
  }
  if (bw != 0xFFFFFFFFu) return sa->bwram ? sa->bwram[bw % sa->bwram_size] : sa->open_bus;
  if (!sa->rom || (system_bank(bank) && o < 0x8000) || (!system_bank(bank) && bank < 0xC0)) return 0xFF;
  // The mapper without the vector overrides.
  const Sa1Regs &r = sa->regs;
  if (system_bank(bank)) {
    const unsigned region = ((bank & 0x80) >> 6) | ((bank & 0x20) >> 5);
    const uint32_t x = region * 0x100000u + (bank & 0x1Fu) * 0x8000u + (o & 0x7FFFu);
    if (!r.block_on[region]) return rom_byte(sa, x);
    return rom_byte(sa, (((uint32_t)r.block[region] * 0x100000u) & 0x7FFFFF) + (x & 0xFFFFF));
  }
  const unsigned region = (bank >> 4) & 3;
  return rom_byte(sa, (((uint32_t)r.block[region] * 0x100000u) & 0x7FFFFF) + ((((uint32_t)bank << 16) | o) & 0xFFFFF));
}

uint8_t sa1_vbd_read(Sa1 *sa, bool advance) {
  const uint8_t out = (uint8_t)((vda_window(sa) >> sa->regs.vbd_offset) >> 8);
  if (advance && sa->regs.vbd_auto) vbd_advance(sa);
  return out;
}

// ---- the SA-1 core's bus ------------------------------------------------------------

uint8_t sa1_cpu_read(void *context, uint32_t addr24) {
  Sa1 *sa = (Sa1 *)context;
  sa->loop_sealed = 0;
  const uint8_t bank = (uint8_t)(addr24 >> 16);
  const uint16_t o = (uint16_t)addr24;
  uint8_t out;
  const uint8_t *page = sa->rom_bank[bank];
  if (page && (o >= 0x8000 || bank >= 0xC0) && (o < 0xFFE0 || (bank & 0x7F))) {
    // The usual fetch: ROM away from the vector bytes of banks $00 and $80.
    out = page[bank >= 0xC0 ? o : o & 0x7FFF];
    sa->wait_cycles += sa->bus_conflict;
  } else if (o >= 0x8000 && system_bank(bank) && sa->rom && (o < 0xFFEA || (bank & 0x7F))) {
    // ROM of the system banks away from the vector bytes: the usual fetch.
    const Sa1Regs &r = sa->regs;
    const unsigned region = ((bank & 0x80) >> 6) | ((bank & 0x20) >> 5);
    uint32_t x = region * 0x100000u + (bank & 0x1Fu) * 0x8000u + (o & 0x7FFFu);
    if (r.block_on[region]) x = (((uint32_t)r.block[region] * 0x100000u) & 0x7FFFFF) + (x & 0xFFFFF);
    out = rom_byte(sa, x);
    if (snes_on_rom(sa)) sa->wait_cycles++;
  } else if (sa->interrupt_kind && bank == 0 && o >= 0xFFEA &&
      (o == 0xFFEA || o == 0xFFEB || o == 0xFFEE || o == 0xFFEF || o == 0xFFFA || o == 0xFFFB ||
       o == 0xFFFE || o == 0xFFFF)) {
    const uint16_t vec = sa->interrupt_kind == 1 ? sa->regs.cnv : sa->regs.civ;
    out = (uint8_t)(vec >> (8 * (o & 1)));
  } else if (system_bank(bank) && is_iram(o)) {
    out = sa->iram[o & 0x7FF];
  } else if (system_bank(bank) && o >= 0x2200 && o < 0x2400) {
    out = register_read(sa, o);
  } else if (system_bank(bank) && o >= 0x6000 && o < 0x8000) {
    sa->wait_cycles++;
    const uint32_t a = (uint32_t)sa->regs.bmap * 0x2000 + (o & 0x1FFF);
    out = sa->regs.bmap_bitmap ? sa1_bitmap_read(sa, a) : sa1_bwram_read(sa, a);
  } else if (bank >= 0x40 && bank <= 0x5F) {
    sa->wait_cycles++;
    out = sa1_bwram_read(sa, ((uint32_t)(bank - 0x40) << 16) | o);
  } else if (bank >= 0x60 && bank <= 0x6F) {
    sa->wait_cycles++;
    out = sa1_bitmap_read(sa, ((uint32_t)(bank - 0x60) << 16) | o);
  } else {
    out = sa1_rom_read(sa, bank, o, sa->open_bus);
    if (snes_on_rom(sa)) sa->wait_cycles++;
  }
  sa->open_bus = out;
  return out;
}

void sa1_cpu_write(void *context, uint32_t addr24, uint8_t v) {
  Sa1 *sa = (Sa1 *)context;
  const uint8_t bank = (uint8_t)(addr24 >> 16);
  const uint16_t o = (uint16_t)addr24;
  sa->open_bus = v;
  sa->loop_impure = 1;
  sa->loop_sealed = 0;
  if (system_bank(bank)) {
    if (is_iram(o)) {
      if (sa->regs.ciwp & (1u << ((o >> 8) & 7))) sa->iram[o & 0x7FF] = v;
    } else if (o >= 0x2200 && o < 0x2400) {
      sa1_register_write(sa, o, v);
    } else if (o >= 0x6000 && o < 0x8000) {
      sa->wait_cycles++;
      const uint32_t a = (uint32_t)sa->regs.bmap * 0x2000 + (o & 0x1FFF);
      if (sa->regs.bmap_bitmap)
        sa1_bitmap_write(sa, a, v);
      else
        sa1_bwram_write(sa, a, v);
    } else if (o >= 0x8000 && snes_on_rom(sa)) {
      sa->wait_cycles++;
    }
  } else if (bank >= 0x40 && bank <= 0x5F) {
    sa->wait_cycles++;
    sa1_bwram_write(sa, ((uint32_t)(bank - 0x40) << 16) | o, v);
  } else if (bank >= 0x60 && bank <= 0x6F) {
    sa->wait_cycles++;
    sa1_bitmap_write(sa, ((uint32_t)(bank - 0x60) << 16) | o, v);
  } else if (bank >= 0xC0 && snes_on_rom(sa)) {
    sa->wait_cycles++;
  }
}
