// The interpreter core as the bridge runs it: the same instructions as
// core/interp_ops.cpp, with the bridge's bus served inline instead of
// through the InterpCpu's function pointers, which hold the bridge's
// general callbacks.
//
// The instructions are compiled as members of one step's bus (BridgeStep),
// a local of the step. Plain-memory accesses (work RAM, its volatile low
// mirror, plain ROM) make their effects on the globals as they go:
// transfers, bus time, writes, volatile reads, the latched address and the
// open bus, each a single add or store. (Adding them up in the step and
// paying them at its end and before every general path kept more values
// live across the step than the adds cost.)
#include <array>
#include <cstdio>
#include <utility>

#include "core/bridge.h"
#include "core/bridge_internal.h"
#include "base/sanitized.h"
#include "core/interp_cpu.h"

namespace {

using C = InterpCpu;

// A sanitizer build keeps one called copy of the instruction switch
// (base/sanitized.h): 256 fully inlined copies with the checks take minutes
// to compile there.
#if defined(QM_SANITIZED)
#define QM_STEP_INLINE inline
#else
#define QM_STEP_INLINE inline __attribute__((always_inline))
#endif

// HVBJOY read inside the quiet window, as bridge_timing_reg_read reads it
// there: the byte at the clock, the "other" and volatile counts, the I/O
// touch and the volatile-read cache note. Out of line, so that the
// instructions that inline the step's reads keep their registers.
__attribute__((noinline)) uint8_t hvbjoy_read_in_window(Snes *s, uint32_t a) {
  other_read_count++;
  io_touch_count += 256;
  volatile_read_count++;
  if (!poll_flag) volatile_read_count_unlisted++;
  const uint8_t v = snes_hvbjoy_in_window(s, g_cpu.master_cycles);
  bridge_cache_note(a, v);
  return v;
}

class BridgeStep {
 public:
  explicit BridgeStep(CpuState *cpu) : cpu_(cpu) {}

  // (The switches the plain accesses depend on, fastrom_enabled and
  // bridge_write_quiet(), are read where they are used, so whatever a
  // general path changes is seen.)

 private:
  CpuState *const cpu_;

  // ---- plain memory ----

  // A byte of the volatile mirror (the effects of cpu_read8 plus the counts
  // and the cache note).
  QM_STEP_INLINE uint8_t volatile_read(const BridgePage &pg, uint32_t a) {
    const uint8_t v = plain_read_fixed(pg, a);
    volatile_read_count++;
    if (!poll_flag) volatile_read_count_unlisted++;
    bridge_cache_note(a, v);
    return v;
  }
  // A byte of a plain page other than the volatile mirror.
  QM_STEP_INLINE uint8_t plain_read_fixed(const BridgePage &pg, uint32_t a) {
    bus_transfer_count++;
    bus_master_cycles += pg.cost[fastrom_enabled];
    g_snes->cart.last_bus_address = a;
    const uint8_t v = pg.base[a & 0xFFF];
    cpu_->open_bus = v;
    return v;
  }
  // Two bytes of one page of the volatile mirror, read low then high.
  QM_STEP_INLINE uint16_t volatile_read2(const BridgePage &pg, uint32_t lo, uint32_t hi) {
    const uint16_t v = plain_read2_fixed(pg, lo, hi);
    volatile_read_count += 2;
    if (!poll_flag) volatile_read_count_unlisted += 2;
    bridge_cache_note(lo, (uint8_t)v);
    bridge_cache_note(hi, (uint8_t)(v >> 8));
    return v;
  }
  // Two bytes of one plain page other than the volatile mirror.
  QM_STEP_INLINE uint16_t plain_read2_fixed(const BridgePage &pg, uint32_t lo, uint32_t hi) {
    bus_transfer_count += 2;
    bus_master_cycles += 2u * pg.cost[fastrom_enabled];
    g_snes->cart.last_bus_address = hi;
    const uint8_t l = pg.base[lo & 0xFFF], h = pg.base[hi & 0xFFF];
    cpu_->open_bus = h;
    return (uint16_t)(l | (h << 8));
  }
  QM_STEP_INLINE void ram_write(const BridgePage &pg, uint32_t a, uint8_t v) {
    bus_transfer_count++;
    bus_master_cycles += pg.cost[fastrom_enabled];
    interp_write_count++;
    cpu_->open_bus = v;
    g_snes->cart.last_bus_address = a;
    pg.base[a & 0xFFF] = v;
  }

  // ---- the core's bus primitives ----

  QM_STEP_INLINE uint8_t rd8(C &, uint32_t a) {
    a &= 0xFFFFFF;
    const BridgePage &pg = g_bridge_pages[a >> 12];
    if (__builtin_expect(pg.kind == kPagePlain, 1)) return plain_read_fixed(pg, a);
    if (__builtin_expect(pg.kind == kPageVolatile, 1)) return volatile_read(pg, a);
    if (pg.kind == kPageGeneral && bridge_timing_reg(a)) return timing_read(a);
    return bridge_read8_slow(cpu_, a);
  }
  // RDNMI, TIMEUP, HVBJOY or a latched counter (bridge_timing_reg_read),
  // its transfer, bus time (6, as for $4200-$5FFF), latched
  // address and open bus made like a plain access's; RDNMI, the flag
  // wait's register, is read here, and HVBJOY inside the quiet window
  // without the rest of the dispatch. HVBJOY outside the interpreter, which
  // moves the beam, takes the general path.
  QM_STEP_INLINE uint8_t timing_read(uint32_t a) {
    Snes *const s = g_snes;
    const uint16_t o = (uint16_t)a;
    if (!s || bridge_interp_depth == 0 || (o == 0x4212 && !in_interpreter)) {
      return bridge_read8_slow(cpu_, a);
    }
    const uint8_t open = cpu_->open_bus;
    uint8_t v;
    if (o == 0x4210) {
      other_read_count++;
      io_touch_count += 256;
      v = snes_rdnmi_take(s, open);
    } else if (o == 0x4212 && g_bridge_window.end != 0 && g_bridge_window.s == s &&
               s->clock == g_dram_refresh_ref) {
      v = hvbjoy_read_in_window(s, a);
    } else {
      v = bridge_timing_reg_read(s, a, open);
    }
    bus_transfer_count++;
    bus_master_cycles += 6;
    g_snes->cart.last_bus_address = a;
    cpu_->open_bus = v;
    return v;
  }

  QM_STEP_INLINE void wr8(C &, uint32_t a, uint8_t v) {
    a &= 0xFFFFFF;
    const BridgePage &pg = g_bridge_pages[a >> 12];
    if (__builtin_expect(pg.ram && bridge_write_quiet(), 1)) return ram_write(pg, a, v);
    interp_bus_write8(cpu_, a, v);
  }

  // Both bytes of a 16-bit access in one plain page: the two byte accesses
  // with one page lookup.
  QM_STEP_INLINE uint16_t rd16(C &c, uint32_t lo, uint32_t hi) {
    lo &= 0xFFFFFF;
    hi &= 0xFFFFFF;
    const BridgePage &pg = g_bridge_pages[lo >> 12];
    if ((lo >> 12) == (hi >> 12)) {
      if (__builtin_expect(pg.kind == kPagePlain, 1)) return plain_read2_fixed(pg, lo, hi);
      if (__builtin_expect(pg.kind == kPageVolatile, 1)) return volatile_read2(pg, lo, hi);
    }
    if (bridge_io_window16(lo, hi)) {
      uint16_t v;
      if (interp_bus_read16(cpu_, lo, hi, &v)) return v;
    }
    const uint8_t l = rd8(c, lo);
    const uint8_t h = rd8(c, hi);
    return (uint16_t)(l | (h << 8));
  }

  // A read-modify-write writes the high byte first.
  QM_STEP_INLINE void wr16(C &c, uint32_t lo, uint32_t hi, uint16_t v, bool rmw) {
    lo &= 0xFFFFFF;
    hi &= 0xFFFFFF;
    const BridgePage &pg = g_bridge_pages[lo >> 12];
    if ((lo >> 12) == (hi >> 12) && pg.ram && bridge_write_quiet()) {
      // The counts of two, the last byte's address and open bus.
      bus_transfer_count += 2;
      bus_master_cycles += 2u * pg.cost[fastrom_enabled];
      interp_write_count += 2;
      pg.base[lo & 0xFFF] = (uint8_t)v;
      pg.base[hi & 0xFFF] = (uint8_t)(v >> 8);
      cpu_->open_bus = rmw ? (uint8_t)v : (uint8_t)(v >> 8);
      g_snes->cart.last_bus_address = rmw ? lo : hi;
      return;
    }
    if (!rmw && bridge_io_window16(lo, hi)) {
      if (interp_bus_write16(cpu_, lo, hi, v, rmw)) return;
    }
    if (rmw) {
      wr8(c, hi, (uint8_t)(v >> 8));
      wr8(c, lo, (uint8_t)v);
    } else {
      wr8(c, lo, (uint8_t)v);
      wr8(c, hi, (uint8_t)(v >> 8));
    }
  }

  // Two stack bytes (a return address, a 16-bit register): the two byte
  // pushes or pulls, with one page lookup when both bytes are in one page
  // of work RAM.
  QM_STEP_INLINE void push16(C &c, uint16_t v) {
    const uint16_t s0 = c.s;
    uint16_t s1 = (uint16_t)(s0 - 1), s2 = (uint16_t)(s0 - 2);
    if (c.flag_e) {
      s1 = (uint16_t)(0x0100 | (s1 & 0xFF));
      s2 = (uint16_t)(0x0100 | (s2 & 0xFF));
    }
    const BridgePage &pg = g_bridge_pages[s0 >> 12];
    if (__builtin_expect((s0 >> 12) == (s1 >> 12) && pg.ram && bridge_write_quiet(), 1)) {
      bus_transfer_count += 2;
      bus_master_cycles += 2u * pg.cost[fastrom_enabled];
      interp_write_count += 2;
      pg.base[s0 & 0xFFF] = (uint8_t)(v >> 8);
      pg.base[s1 & 0xFFF] = (uint8_t)v;
      cpu_->open_bus = (uint8_t)v;
      g_snes->cart.last_bus_address = s1;
      c.s = s2;
      return;
    }
    push8(c, (uint8_t)(v >> 8));
    push8(c, (uint8_t)v);
  }
  QM_STEP_INLINE uint16_t pull16(C &c) {
    uint16_t s1 = (uint16_t)(c.s + 1), s2 = (uint16_t)(c.s + 2);
    if (c.flag_e) {
      s1 = (uint16_t)(0x0100 | (s1 & 0xFF));
      s2 = (uint16_t)(0x0100 | (s2 & 0xFF));
    }
    const BridgePage &pg = g_bridge_pages[s1 >> 12];
    if (__builtin_expect((s1 >> 12) == (s2 >> 12), 1)) {
      if (__builtin_expect(pg.kind == kPageVolatile, 1)) {
        c.s = s2;
        return volatile_read2(pg, s1, s2);
      }
      if (pg.kind == kPagePlain) {
        c.s = s2;
        return plain_read2_fixed(pg, s1, s2);
      }
    }
    const uint16_t lo = pull8(c);
    const uint16_t hi = pull8(c);
    return (uint16_t)(lo | (hi << 8));
  }

  // Operand bytes: byte reads at pb:pc on; the bytes of one plain ROM or
  // work-RAM page (no bank wrap inside a page) with one lookup (code in the
  // volatile mirror takes the byte reads).
  QM_STEP_INLINE uint8_t fetch8(C &c) {
    const uint32_t at = ((uint32_t)c.pb << 16) | c.pc;
    const BridgePage &pg = g_bridge_pages[at >> 12];
    const uint8_t v = __builtin_expect(pg.kind == kPagePlain, 1) ? plain_read_fixed(pg, at) : rd8(c, at);
    c.pc = (uint16_t)(c.pc + 1);
    return v;
  }
  QM_STEP_INLINE uint16_t fetch16(C &c) {
    const uint32_t at = ((uint32_t)c.pb << 16) | c.pc;
    const BridgePage &pg = g_bridge_pages[at >> 12];
    if (__builtin_expect((at & 0xFFF) != 0xFFF && pg.kind == kPagePlain, 1)) {
      c.pc = (uint16_t)(c.pc + 2);
      return plain_read2_fixed(pg, at, at + 1);
    }
    const uint16_t lo = fetch8(c);
    const uint16_t hi = fetch8(c);
    return (uint16_t)(lo | (hi << 8));
  }
  QM_STEP_INLINE uint32_t fetch24(C &c) {
    const uint32_t at = ((uint32_t)c.pb << 16) | c.pc;
    const BridgePage &pg = g_bridge_pages[at >> 12];
    if (__builtin_expect((at & 0xFFF) < 0xFFE && pg.kind == kPagePlain, 1)) {
      c.pc = (uint16_t)(c.pc + 3);
      bus_transfer_count += 3;
      bus_master_cycles += 3u * pg.cost[fastrom_enabled];
      g_snes->cart.last_bus_address = at + 2;
      const uint8_t *b = pg.base + (at & 0xFFF);
      cpu_->open_bus = b[2];
      return b[0] | (uint32_t)b[1] << 8 | (uint32_t)b[2] << 16;
    }
    const uint32_t lo = fetch8(c);
    const uint32_t mid = fetch8(c);
    const uint32_t bank = fetch8(c);
    return lo | (mid << 8) | (bank << 16);
  }

 public:
#define INTERP_OWN_FETCH
#define INTERP_OWN_STACK16
#define INTERP_INLINE QM_STEP_INLINE
#if defined(QM_SANITIZED)
#define INTERP_EXECUTE_HEAD __attribute__((noinline)) void execute(C &c, unsigned op)
#else
#define INTERP_EXECUTE_HEAD template <unsigned op> QM_STEP_INLINE void execute(C &c)
#endif
#include "core/interp_ops_body.h"
#undef INTERP_EXECUTE_HEAD
#undef INTERP_INLINE
#undef INTERP_OWN_FETCH
#undef INTERP_OWN_STACK16
};

// One opcode's step: run_fetched with the opcode's address known, the
// opcode fixed (so that the instruction's switch folds to its one case) and
// everything inlined.
template <unsigned Op>
int bridge_op(InterpCpu *cpu, uint32_t pc24) {
  BridgeStep step((CpuState *)cpu->context);
  return interp_run_op<Op>(step, *cpu, pc24);
}

template <size_t... I>
constexpr std::array<BridgeOpStep, 256> bridge_op_table(std::index_sequence<I...>) {
  return {&bridge_op<I>...};
}

}  // namespace

const std::array<BridgeOpStep, 256> g_bridge_op_steps = bridge_op_table(std::make_index_sequence<256>{});
