// SuperFX record, clock, fetch, register window and save block. The
// instruction set and the plot unit are in gsu_ops.cpp.
#include "coprocessors/gsu.h"

#include <cstdlib>
#include <cstring>

#include "coprocessors/gsu_internal.h"
#include "base/state_stream.h"

namespace {

// The process-wide GO ring: one count that only grows and one owner.
GsuGoEvent g_go_ring[kGsuGoRing];
// The newest entry sits at (count - 1) masked by the ring size, so kGsuGoRing must be a power of
// two.
uint32_t g_go_count = 0;
// The chip that started last. gsu_go_event_stop checks it so that another chip's stop does not
// close this one's entry.
const Gsu *g_go_owner = nullptr;

// Wraps offsets for power-of-two sizes: 0x10000 gives 0xFFFF. A size of 0 gives mask 0, and the
// memory accessors test the size before using it.
uint32_t size_mask(uint32_t size) { return size ? size - 1 : 0; }

void rebase(Gsu *g) {
  g->stamp = g->clock_source ? *g->clock_source : 0;
}

// Sets the running flag and opens a ring entry. A stop_master of 0 marks the entry as still open
// until gsu_go_event_stop fills it in.
void go(Gsu *g) {
  g->sfr |= kGsuSfrG;
  GsuGoEvent &e = g_go_ring[g_go_count & (kGsuGoRing - 1)];
  e.start_master = g->stamp;
  e.stop_master = 0;
  e.pc24 = ((uint32_t)g->pbr << 16) | g->r[15];
  e.reserved = 0;
  g_go_count++;
  g_go_owner = g;
}

// Marks the ROM buffer busy and starts its countdown; the byte itself is not fetched here.
void start_rom_buffer(Gsu *g) {
  g->sfr |= kGsuSfrR;
  g->rom_countdown = gsu_speed(g);
}

// These helpers fix little-endian order byte by byte, so the save block does not depend on the
// host's byte order.
inline void put16(uint8_t *p, uint16_t v) {
  p[0] = (uint8_t)v;
  p[1] = (uint8_t)(v >> 8);
}
inline uint16_t get16(const uint8_t *p) { return (uint16_t)(p[0] | (p[1] << 8)); }
inline void put32(uint8_t *p, uint32_t v) {
  for (int i = 0; i < 4; i++) p[i] = (uint8_t)(v >> (8 * i));
}
inline uint32_t get32(const uint8_t *p) {
  return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}
inline void put64(uint8_t *p, uint64_t v) {
  for (int i = 0; i < 8; i++) p[i] = (uint8_t)(v >> (8 * i));
}
inline uint64_t get64(const uint8_t *p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; i--) v = (v << 8) | p[i];
  return v;
}

// Takes 12 bytes: offset, mask, eight pixels and a zero pad. That is why the two caches sit at 648
// and 660 and the stamp follows at 672.
void put_pixel_cache(uint8_t *p, const GsuPixelCache &c) {
  put16(p, c.offset);
  p[2] = c.mask;
  memcpy(p + 3, c.pixels, 8);
  p[11] = 0;
}
void get_pixel_cache(const uint8_t *p, GsuPixelCache *c) {
  c->offset = get16(p);
  c->mask = p[2];
  memcpy(c->pixels, p + 3, 8);
}

void pack(const Gsu *g, uint8_t *b) {
  // Zeroing the gaps makes equal chip states pack to equal bytes, which the comparison in
  // gsu_serialize depends on.
  memset(b, 0, kGsuStateSize);
  for (int i = 0; i < 16; i++) {
    // A register fills a 4-byte slot: low byte, high byte, its r_mod mark and a zero.
    put16(b + i * 4, g->r[i]);
    b[i * 4 + 2] = g->r_mod[i];
  }
  put16(b + 64, g->sfr);
  b[66] = g->pbr;
  b[67] = g->rombr;
  b[68] = g->rambr;
  put16(b + 70, g->cbr);
  b[72] = g->scbr;
  b[73] = g->scmr;
  b[74] = g->colr;
  b[75] = g->por;
  b[76] = g->bramr;
  b[77] = g->vcr;
  b[78] = g->cfgr;
  b[79] = g->clsr;
  b[80] = g->pipeline;
  put16(b + 82, g->ram_addr);
  b[84] = g->sreg;
  b[85] = g->dreg;
  put32(b + 88, g->rom_countdown);
  b[92] = g->rom_byte;
  put32(b + 96, g->ram_countdown);
  put16(b + 100, g->ram_buf_addr);
  b[102] = g->ram_buf_byte;
  memcpy(b + 103, g->cache, 512);
  memcpy(b + 615, g->cache_valid, 32);
  put_pixel_cache(b + 648, g->primary);
  put_pixel_cache(b + 660, g->secondary);
  put64(b + 672, g->stamp);
  put64(b + 680, (uint64_t)g->budget);
  b[688] = g->irq_pending;
}

// Reads the layout written by pack and trims fields to their valid bits, since the block may not
// come from this program. Offsets here and in pack must change together.
void unpack(Gsu *g, const uint8_t *b) {
  for (int i = 0; i < 16; i++) {
    g->r[i] = get16(b + i * 4);
    g->r_mod[i] = b[i * 4 + 2];
  }
  g->sfr = get16(b + 64);
  g->pbr = b[66] & 0x7F;
  g->rombr = b[67] & 0x7F;
  g->rambr = b[68] & 1;
  g->cbr = get16(b + 70) & 0xFFF0;
  g->scbr = b[72];
  g->scmr = b[73] & 0x3F;
  g->colr = b[74];
  g->por = b[75] & 0x1F;
  g->bramr = b[76] & 1;
  g->vcr = b[77];
  g->cfgr = b[78] & 0xA0;
  g->clsr = b[79] & 1;
  g->pipeline = b[80];
  g->ram_addr = get16(b + 82);
  // sreg and dreg select one of 16 registers, so the mask keeps them inside r.
  g->sreg = b[84] & 15;
  g->dreg = b[85] & 15;
  g->rom_countdown = get32(b + 88);
  g->rom_byte = b[92];
  g->ram_countdown = get32(b + 96);
  g->ram_buf_addr = get16(b + 100);
  g->ram_buf_byte = b[102];
  memcpy(g->cache, b + 103, 512);
  for (int i = 0; i < 32; i++) g->cache_valid[i] = b[615 + i] ? 1 : 0;
  get_pixel_cache(b + 648, &g->primary);
  get_pixel_cache(b + 660, &g->secondary);
  g->stamp = get64(b + 672);
  g->budget = (int64_t)get64(b + 680);
  // A budget is a few instructions' worth; a block from elsewhere cannot
  // hand the clock an amount that overflows it.
  constexpr int64_t kBudgetLimit = (int64_t)1 << 40;
  if (g->budget > kBudgetLimit) g->budget = kBudgetLimit;
  if (g->budget < -kBudgetLimit) g->budget = -kBudgetLimit;
  g->irq_pending = b[688] ? 1 : 0;
}

// Wipes the whole record except the memory pointers, sizes, hooks, clock and the two switches,
// which are copied out and put back. A new field that must survive a reset needs the same
// treatment.
void clear_state(Gsu *g) {
  const uint8_t *rom = g->rom;
  uint8_t *ram = g->ram;
  const uint32_t rom_size = g->rom_size, ram_size = g->ram_size;
  const GsuPcHook *hooks = g->hooks;
  const uint32_t hook_count = g->hook_count;
  const uint64_t *clock = g->clock_source;
  const uint8_t batch_off = g->batch_off, plot_loop_off = g->plot_loop_off;
  memset(g, 0, sizeof(*g));
  g->rom = rom;
  g->rom_size = rom_size;
  g->rom_mask = size_mask(rom_size);
  g->ram = ram;
  g->ram_size = ram_size;
  g->ram_mask = size_mask(ram_size);
  g->hooks = hooks;
  g->hook_count = hook_count;
  g->clock_source = clock;
  g->batch_off = batch_off;
  g->plot_loop_off = plot_loop_off;
  g->vcr = 4;
  g->primary.offset = g->secondary.offset = 0xFFFF;
  g->pipeline = 0x01;
  g->pc24 = kGsuPcNone;
}

}  // namespace

// ---- record ------------------------------------------------------------------

Gsu *gsu_create(const uint8_t *rom, uint32_t rom_size, uint8_t *ram, uint32_t ram_size) {
  Gsu *g = (Gsu *)calloc(1, sizeof(Gsu));
  if (!g) return nullptr;
  g->rom = rom;
  // A missing buffer gets size 0, so later code can test the size alone before using the pointer.
  g->rom_size = rom ? rom_size : 0;
  g->ram = ram;
  g->ram_size = ram ? ram_size : 0;
  clear_state(g);
  return g;
}

void gsu_reset(Gsu *g) {
  if (!g) return;
  clear_state(g);
  // Comes after clear_state, which has just zeroed the stamp.
  rebase(g);
}

void gsu_destroy(Gsu *g) {
  if (!g) return;
  // Forgetting the owner keeps a later chip allocated at the same address from being taken for
  // this one.
  if (g_go_owner == g) g_go_owner = nullptr;
  free(g);
}

// ---- clock -------------------------------------------------------------------

void gsu_tick(Gsu *g, uint32_t n) { gsu_tick_inline(g, n); }

uint8_t gsu_bus_read(const Gsu *g, uint32_t a) { return gsu_bus_read_inline(g, a); }

void gsu_cache_invalidate(Gsu *g) { memset(g->cache_valid, 0, sizeof g->cache_valid); }

namespace {

// The steps the budget holds, the chip running or not.
__attribute__((noinline)) void run_budget(Gsu *g) {
  uint32_t steps = 0;
  // A step needs at least 6 cycles of budget, and the guard bounds how many steps one call can
  // take. The running flag is tested again on each pass, so a chip that stops midway spends the
  // rest idling.
  while (g->budget >= 6 && steps < kGsuStepGuard) {
    if (!(g->sfr & kGsuSfrG)) {
      // Idle: every step ticks 6; run them all at once.
      uint64_t k = (uint64_t)(g->budget - 6) / 6 + 1;
      if (k > kGsuStepGuard - steps) k = kGsuStepGuard - steps;
      gsu_tick(g, (uint32_t)(6 * k));
      steps += (uint32_t)k;
      continue;
    }
    // With the batched loop switched off every instruction takes the plain
    // step.
    const uint32_t left = kGsuStepGuard - steps;
    steps += g->batch_off ? gsu_run_steps_reference(g, left) : gsu_run_steps(g, left);
  }
}

}  // namespace

void gsu_run_until(Gsu *g, uint64_t t) {
  if (!g) return;
  // An earlier target has been run already and never winds the clock back,
  // which would grant the same span twice (reset and state load re-base it).
  const uint64_t s = g->stamp;
  if (t < s) return;
  g->stamp = t;
  // Cycles left from the previous call carry over, so splitting a span into several calls loses
  // nothing.
  const int64_t budget = g->budget + (int64_t)(t - s);
  g->budget = budget;
  if (__builtin_expect(!(g->sfr & kGsuSfrG) && !gsu_buffers_busy(g), 1)) {
    // Stopped with both buffers empty: the idle steps only spend the
    // budget, 6 master cycles each.
    if (budget >= 6) {
      // Counts the steps that fit: a budget of 100 gives k = 16, spends 96 and keeps 4. The budget
      // is reduced directly because no buffer countdown has to advance.
      uint64_t k = (uint64_t)(budget - 6) / 6 + 1;
      if (k > kGsuStepGuard) k = kGsuStepGuard;
      g->budget = budget - (int64_t)(uint32_t)(6 * k);
    }
    return;
  }
  run_budget(g);
}

// ---- GO events ---------------------------------------------------------------

void gsu_go_event_stop(Gsu *g) {
  if (g_go_owner != g || g_go_count == 0) return;
  GsuGoEvent &e = g_go_ring[(g_go_count - 1) & (kGsuGoRing - 1)];
  // The first stop is the one recorded; a repeated stop leaves the entry unchanged.
  if (e.stop_master == 0) {
    const int64_t left = g->budget > 0 ? g->budget : 0;
    // The stamp already stands at the target time, so unspent budget is subtracted to find the
    // moment of the stop: stamp 1000 with 40 left gives 960.
    e.stop_master = g->stamp - (uint64_t)left;
  }
}

// Copies the newest entries, oldest first, and returns how many. With 5 events recorded and n = 3,
// and a ring that still holds them, it returns events 2, 3 and 4, counting from 0.
int gsu_copy_go_events(GsuGoEvent *out, int n) {
  if (n <= 0 || !out) return 0;
  uint32_t k = (uint32_t)n;
  if (k > g_go_count) k = g_go_count;
  if (k > kGsuGoRing) k = kGsuGoRing;
  for (uint32_t i = 0; i < k; i++) {
    const GsuGoEvent &e = g_go_ring[(g_go_count - k + i) & (kGsuGoRing - 1)];
    out[i].start_master = e.start_master;
    out[i].stop_master = e.stop_master;
    out[i].pc24 = e.pc24;
  }
  return (int)k;
}

uint32_t gsu_go_event_count() { return g_go_count; }

// ---- SNES side -----------------------------------------------------------------

uint8_t gsu_read(Gsu *g, uint16_t addr) {
  if (!g) return 0;
  // The register window repeats every 0x400 bytes.
  const uint16_t a = addr & 0x3FF;
  if (a < 0x20) return (uint8_t)(g->r[a >> 1] >> ((a & 1) * 8));
  // The cache window is relative to cbr: with cbr = 0x10, address 0x100 reads cache byte 0x10.
  if (a >= 0x100 && a < 0x300) return g->cache[(a - 0x100 + g->cbr) & 0x1FF];
  switch (a) {
    case 0x30:
      return (uint8_t)g->sfr;
    case 0x31: {
      const uint8_t v = (uint8_t)(g->sfr >> 8);
      // Reading the high status byte acknowledges the interrupt. The value was taken beforehand,
      // so the reader still sees the flag.
      g->sfr &= (uint16_t)~kGsuSfrIrq;
      g->irq_pending = 0;
      return v;
    }
    case 0x34:
      return g->pbr;
    case 0x36:
      return g->rombr;
    case 0x3B:
      return g->vcr;
    case 0x3C:
      return g->rambr;
    case 0x3E:
      return (uint8_t)g->cbr;
    case 0x3F:
      return (uint8_t)(g->cbr >> 8);
    default:
      return 0;
  }
}

void gsu_write(Gsu *g, uint16_t addr, uint8_t v) {
  if (!g) return;
  const uint16_t a = addr & 0x3FF;
  if (a < 0x20) {
    const int n = a >> 1;
    if (a & 1)
      g->r[n] = (uint16_t)((g->r[n] & 0x00FF) | (v << 8));
    else
      g->r[n] = (uint16_t)((g->r[n] & 0xFF00) | v);
    g->r_mod[n] = 1;
    // Either byte of r14 restarts the ROM buffer.
    if (n == 14) start_rom_buffer(g);
    // The high byte of r15 starts the chip, so the low byte has to be written before it.
    if (a == 0x1F) go(g);
    return;
  }
  if (a >= 0x100 && a < 0x300) {
    const uint32_t i = (a - 0x100 + g->cbr) & 0x1FF;
    g->cache[i] = v;
    // A 16-byte line becomes valid when its last byte is written, so the other 15 must already be
    // in place.
    if ((i & 15) == 15) g->cache_valid[i >> 4] = 1;
    return;
  }
  switch (a) {
    case 0x30: {
      const bool was_running = (g->sfr & kGsuSfrG) != 0;
      g->sfr = (uint16_t)((g->sfr & 0xFF00) | v);
      // Stopping a running chip from the CPU side also resets the cache base and drops the cached
      // lines; a write that leaves the running flag set does not.
      if (was_running && !(g->sfr & kGsuSfrG)) {
        g->cbr = 0;
        gsu_cache_invalidate(g);
      }
      break;
    }
    case 0x31:
      g->sfr = (uint16_t)((g->sfr & 0x00FF) | (v << 8));
      break;
    case 0x33:
      g->bramr = v & 1;
      break;
    case 0x34:
      g->pbr = v & 0x7F;
      // Validity is tracked per line without the bank, so lines from the old program bank must be
      // dropped.
      gsu_cache_invalidate(g);
      break;
    case 0x37:
      g->cfgr = v & 0xA0;
      break;
    case 0x38:
      g->scbr = v;
      break;
    case 0x39:
      g->clsr = v & 1;
      break;
    case 0x3A:
      g->scmr = v & 0x3F;
      break;
    default:
      break;
  }
}

uint8_t gsu_ram_read(Gsu *g, uint32_t offset, uint8_t fallback) {
  if (!g || !g->ram_size) return fallback;
  // While the chip runs with this scmr bit set it holds the RAM, and the CPU gets the caller's
  // fallback value.
  if ((g->sfr & kGsuSfrG) && (g->scmr & 0x08)) return fallback;
  return g->ram[offset & g->ram_mask];
}

const uint8_t *gsu_cpu_ram_pointer(const Gsu *g, uint32_t offset) {
  if (!g || !g->ram_size) return nullptr;
  // Null sends the caller back to gsu_ram_read. The condition can change with sfr or scmr, so a
  // pointer obtained earlier does not reflect it.
  if ((g->sfr & kGsuSfrG) && (g->scmr & 0x08)) return nullptr;
  return g->ram + (offset & g->ram_mask);
}

void gsu_ram_write(Gsu *g, uint32_t offset, uint8_t v) {
  if (!g || !g->ram_size) return;
  g->ram[offset & g->ram_mask] = v;
}

uint8_t gsu_rom_read(Gsu *g, uint32_t offset) {
  static const uint8_t kVectors[16] = {0x00, 0x01, 0x00, 0x01, 0x04, 0x01, 0x00, 0x01,
                                       0x00, 0x01, 0x08, 0x01, 0x00, 0x01, 0x0C, 0x01};
  if (!g || !g->rom_size) return 0;
  // While the chip holds the ROM, the CPU reads a fixed 16-byte pattern by the low four offset
  // bits: 0xA and 0xB give 0x08 and 0x01, the vector 0x0108.
  if ((g->sfr & kGsuSfrG) && (g->scmr & 0x10)) return kVectors[offset & 15];
  return g->rom[offset & g->rom_mask];
}

const uint8_t *gsu_cpu_rom_pointer(const Gsu *g, uint32_t offset) {
  if (!g || !g->rom_size) return nullptr;
  if ((g->sfr & kGsuSfrG) && (g->scmr & 0x10)) return nullptr;
  return g->rom + (offset & g->rom_mask);
}

// ---- save block ----------------------------------------------------------------

void gsu_serialize(Gsu *g, StateStream *s) {
  uint8_t block[kGsuStateSize];
  pack(g, block);
  if (s->writing) {
    s->transfer(s, block, sizeof block);
    return;
  }
  uint8_t before[kGsuStateSize];
  // The current state is kept for comparison. A block that matches it skips unpack and leaves pc24
  // and hook_taken as they are.
  memcpy(before, block, sizeof block);
  s->transfer(s, block, sizeof block);
  // A failed read or a dry run returns before the live chip is touched.
  if (s->failed || !state_stream_moves_data(s)) return;
  if (memcmp(before, block, sizeof block) != 0) {
    unpack(g, block);
    // pc24 is not saved, so it is rebuilt from the bank and r15 - 1: pbr 0x01 with r15 = 0x8001
    // gives 0x018000. The 16-bit cast makes r15 = 0 wrap to 0xFFFF within the bank.
    g->pc24 = (g->sfr & kGsuSfrG) ? (((uint32_t)g->pbr << 16) | (uint16_t)(g->r[15] - 1)) : kGsuPcNone;
    g->hook_taken = 0;
  }
  // The saved stamp belongs to another timeline: the chip resumes from the
  // master clock as it stands.
  if (g->clock_source) g->stamp = *g->clock_source;
}
