// The SA-1 core's plain step with its bus served inline: the same
// instructions as core/interp_ops.cpp, compiled here against the SA-1's
// memory map so that ROM, I-RAM and BW-RAM are read through the page table
// (one lookup a byte, or one for the bytes of an operand in one page), I-RAM
// written in place and, with the `io` path on, writable BW-RAM and the
// arithmetic unit's registers written and the status registers read without
// the register dispatch; everything else goes to sa1_cpu_read and
// sa1_cpu_write, as the core's callbacks would. Two forms: one that notes
// what a loop being learnt reads, one for every other step.
#include <array>
#include <cstdio>
#include <utility>

#include "base/sanitized.h"
#include "coprocessors/sa1.h"
#include "core/interp_cpu.h"

Sa1FastPaths g_sa1_fast_paths;
Sa1FastCounts g_sa1_fast_counts;

namespace {

using C = InterpCpu;

#if defined(QM_SANITIZED)
#define SA1_STEP_INLINE inline
#else
#define SA1_STEP_INLINE inline __attribute__((always_inline))
#endif

// Everything but the page table's memory. While a loop is learnt, only the
// status registers may be read this way.
template <bool kLearn>
__attribute__((noinline)) uint8_t read_general(Sa1 *sa, uint32_t a) {
  const uint16_t o = (uint16_t)a;
  const bool reg = !(a & 0x400000) && o >= 0x2200 && o < 0x2400;
  if (reg && sa1_status_register(o)) {
    if (g_sa1_fast_paths.io) {
      // What sa1_cpu_read does for them.
      sa->loop_sealed = 0;
      const uint8_t v = sa1_status_read(sa->regs, o);
      sa->open_bus = v;
      g_sa1_fast_counts.io_accesses++;
      return v;
    }
  } else if (kLearn && (reg || sa->loop.state == 1)) {
    sa->loop_impure = 1;
  }
  return sa1_cpu_read(sa, a);
}

// A byte of the page table's memory read while a loop is learnt: ROM reads
// are counted (their wait depends on the CPU's bus), the others kept to be
// checked before each use (the cartridge's ROM image is written once, at
// load, and the block registers decide which bytes a ROM page shows).
__attribute__((noinline)) void note_read(Sa1 *sa, const uint8_t *at, bool rom) {
  Sa1Loop &l = sa->loop;
  if (rom) {
    l.step_rom_reads++;
    return;
  }
  if (l.reads >= kSa1LoopReads) {
    sa->loop_impure = 1;
    return;
  }
  l.read_at[l.reads] = at;
  l.read_value[l.reads] = *at;
  l.reads++;
}

// The wait of one byte of a page: ROM while the CPU is on the ROM bus,
// BW-RAM always, I-RAM never.
SA1_STEP_INLINE uint32_t page_wait(const Sa1 *sa, uintptr_t e) {
  return (uint32_t)(((e & sa->bus_conflict) | (e >> 1)) & 1);
}
SA1_STEP_INLINE const uint8_t *page_bytes(uintptr_t e, uint32_t a) {
  return (const uint8_t *)(e & ~(uintptr_t)3) + (a & 0x7FF);
}

template <bool kLearn>
class Sa1Step {
 public:
  explicit Sa1Step(Sa1 *sa) : sa_(sa) {}

 private:
  Sa1 *const sa_;

  SA1_STEP_INLINE uint8_t rd8(C &, uint32_t a) {
    const uintptr_t e = sa_->read_page[(a >> 11) & 0x1FFF];
    if (__builtin_expect(e != 0, 1)) {
      sa_->wait_cycles += page_wait(sa_, e);
      const uint8_t *at = page_bytes(e, a);
      if (kLearn && __builtin_expect(sa_->loop.state == 1, 0)) note_read(sa_, at, e & 1);
      const uint8_t v = *at;
      sa_->open_bus = v;
      return v;
    }
    return read_general<kLearn>(sa_, a);
  }
  // Two bytes at a and a + 1 of one page (the caller knows they are):
  // the effects of the two byte reads.
  SA1_STEP_INLINE bool rd_pair(uint32_t a, uint16_t *out) {
    const uintptr_t e = sa_->read_page[(a >> 11) & 0x1FFF];
    if (__builtin_expect(e == 0, 0)) return false;
    sa_->wait_cycles += 2 * page_wait(sa_, e);
    const uint8_t *at = page_bytes(e, a);
    sa_->open_bus = at[1];
    *out = (uint16_t)(at[0] | (at[1] << 8));
    return true;
  }
  // A write the inline bus serves besides I-RAM: writable BW-RAM through the
  // page table, the arithmetic unit's registers. False for the rest.
  SA1_STEP_INLINE bool io_write(uint32_t a, uint8_t v) {
    Sa1 *sa = sa_;
    if (!g_sa1_fast_paths.io) return false;
    const uintptr_t e = sa->read_page[(a >> 11) & 0x1FFF];
    if ((e & 3) == 2) {
      // What sa1_cpu_write and sa1_bwram_write do with an unprotected byte.
      if (!(sa->regs.sbwe | sa->regs.cbwe)) return false;
      sa->open_bus = v;
      sa->loop_impure = 1;
      sa->loop_sealed = 0;
      sa->wait_cycles++;
      *(uint8_t *)page_bytes(e, a) = v;
      g_sa1_fast_counts.io_accesses++;
      return true;
    }
    const uint16_t o = (uint16_t)a;
    if ((a & 0x400000) || (uint16_t)(o - 0x2250) > 4) return false;
    sa->open_bus = v;
    sa->loop_impure = 1;
    sa->loop_sealed = 0;
    sa1_math_write(sa->regs, o, v);
    g_sa1_fast_counts.io_accesses++;
    return true;
  }
  // Two bytes written at a and a + 1 (low byte first, or high first for a
  // read-modify-write) that the inline bus serves as one: writable BW-RAM
  // of one page, MA or MB as a whole (not for a read-modify-write, whose
  // high byte of MB would start the operation first). False for the rest.
  SA1_STEP_INLINE bool io_write_pair(uint32_t a, uint16_t v, bool rmw) {
    Sa1 *sa = sa_;
    if (!g_sa1_fast_paths.io) return false;
    const uint16_t o = (uint16_t)a;
    const uintptr_t e = sa->read_page[(a >> 11) & 0x1FFF];
    if ((e & 3) == 2) {
      if ((a & 0x7FF) == 0x7FF || !(sa->regs.sbwe | sa->regs.cbwe)) return false;
      sa->open_bus = rmw ? (uint8_t)v : (uint8_t)(v >> 8);
      sa->loop_impure = 1;
      sa->loop_sealed = 0;
      sa->wait_cycles += 2;
      uint8_t *at = (uint8_t *)page_bytes(e, a);
      at[0] = (uint8_t)v;
      at[1] = (uint8_t)(v >> 8);
      g_sa1_fast_counts.io_accesses += 2;
      return true;
    }
    if ((a & 0x400000) || rmw || (o != 0x2251 && o != 0x2253)) return false;
    sa->open_bus = (uint8_t)(v >> 8);
    sa->loop_impure = 1;
    sa->loop_sealed = 0;
    Sa1Regs &r = sa->regs;
    if (o == 0x2251) {
      r.ma = v;
    } else {
      r.mb = v;
      sa1_arithmetic(r);
    }
    g_sa1_fast_counts.io_accesses += 2;
    return true;
  }
  // Two status registers at a and a + 1 of a system bank, read as one.
  SA1_STEP_INLINE bool io_read_pair(uint32_t a, uint16_t *out) {
    Sa1 *sa = sa_;
    const uint16_t o = (uint16_t)a;
    if ((a & 0x400000) || (uint16_t)(o - 0x2303) > 0x230A - 0x2303 || !g_sa1_fast_paths.io) return false;
    sa->loop_sealed = 0;
    const uint8_t hi = sa1_status_read(sa->regs, (uint16_t)(o + 1));
    sa->open_bus = hi;
    *out = (uint16_t)(sa1_status_read(sa->regs, o) | (hi << 8));
    g_sa1_fast_counts.io_accesses += 2;
    return true;
  }
  SA1_STEP_INLINE void wr8(C &, uint32_t a, uint8_t v) {
    Sa1 *sa = sa_;
    const uint16_t o = (uint16_t)a;
    if (!(a & 0x400000) && (o < 0x0800 || (o >= 0x3000 && o < 0x3800))) {
      sa->loop_impure = 1;
      sa->open_bus = v;
      if (sa->regs.ciwp & (1u << ((o >> 8) & 7))) sa->iram[o & 0x7FF] = v;
      return;
    }
    if (io_write(a, v)) return;
    sa1_cpu_write(sa, a, v);
  }
  // The core has no 16-bit callbacks: byte accesses, low byte first, a
  // read-modify-write's store high byte first; two bytes of one page read
  // with one lookup outside learning.
  SA1_STEP_INLINE uint16_t rd16(C &c, uint32_t lo, uint32_t hi) {
    uint16_t v;
    if (!kLearn && hi == lo + 1 && (lo & 0x7FF) != 0x7FF && (rd_pair(lo, &v) || io_read_pair(lo, &v))) return v;
    const uint8_t l = rd8(c, lo);
    const uint8_t h = rd8(c, hi);
    return (uint16_t)(l | (h << 8));
  }
  SA1_STEP_INLINE void wr16(C &c, uint32_t lo, uint32_t hi, uint16_t v, bool rmw) {
    const uint16_t o = (uint16_t)lo;
    const bool iram = !(lo & 0x400000) && (o < 0x0800 || (o >= 0x3000 && o < 0x3800));
    if (!iram && hi == lo + 1 && io_write_pair(lo, v, rmw)) return;
    if (rmw) {
      wr8(c, hi, (uint8_t)(v >> 8));
      wr8(c, lo, (uint8_t)v);
    } else {
      wr8(c, lo, (uint8_t)v);
      wr8(c, hi, (uint8_t)(v >> 8));
    }
  }

  // Operand bytes at pb:pc on (the PC wraps within its bank).
  SA1_STEP_INLINE uint8_t fetch8(C &c) {
    const uint8_t v = rd8(c, ((uint32_t)c.pb << 16) | c.pc);
    c.pc = (uint16_t)(c.pc + 1);
    return v;
  }
  SA1_STEP_INLINE uint16_t fetch16(C &c) {
    const uint32_t at = ((uint32_t)c.pb << 16) | c.pc;
    uint16_t v;
    if (!kLearn && (at & 0x7FF) != 0x7FF && rd_pair(at, &v)) {
      c.pc = (uint16_t)(c.pc + 2);
      return v;
    }
    const uint16_t lo = fetch8(c);
    const uint16_t hi = fetch8(c);
    return (uint16_t)(lo | (hi << 8));
  }
  SA1_STEP_INLINE uint32_t fetch24(C &c) {
    const uint32_t lo = fetch16(c);
    const uint32_t bank = fetch8(c);
    return lo | (bank << 16);
  }

 public:
  SA1_STEP_INLINE uint8_t fetch_opcode(C &c, uint32_t at) { return rd8(c, at); }

#define INTERP_OWN_FETCH
#define INTERP_INLINE SA1_STEP_INLINE
#if defined(QM_SANITIZED)
#define INTERP_EXECUTE_HEAD __attribute__((noinline)) void execute(C &c, unsigned op)
#else
#define INTERP_EXECUTE_HEAD template <unsigned op> SA1_STEP_INLINE void execute(C &c)
#endif
#include "core/interp_ops_body.h"
#undef INTERP_EXECUTE_HEAD
#undef INTERP_INLINE
#undef INTERP_OWN_FETCH
};

template <bool kLearn>
using Sa1OpStep = int (*)(Sa1Step<kLearn> &step, C &c, uint32_t pc24);

// One opcode's step as run_fetched makes it: the opcode's address noted,
// PC past it, the base cycles, the instruction, the totals.
template <bool kLearn, unsigned Op>
int sa1_op(Sa1Step<kLearn> &step, C &c, uint32_t pc24) {
  if constexpr (Op == 0x00) {
    // BRK's note has one budget for every core: the shared step takes it.
    return interp_step_fetched(&c, 0x00);
  } else {
    return interp_run_op<Op>(step, c, pc24);
  }
}

template <bool kLearn, size_t... I>
constexpr std::array<Sa1OpStep<kLearn>, 256> sa1_op_table(std::index_sequence<I...>) {
  return {&sa1_op<kLearn, I>...};
}
template <bool kLearn>
constexpr std::array<Sa1OpStep<kLearn>, 256> kSa1Ops = sa1_op_table<kLearn>(std::make_index_sequence<256>{});

}  // namespace

int sa1_direct_step(Sa1 *sa) {
  C &c = *sa->core;
  Sa1Step<true> step(sa);
  c.cycles = 0;
  const uint32_t at = ((uint32_t)c.pb << 16) | c.pc;
  const uint8_t op = step.fetch_opcode(c, at);
  return kSa1Ops<true>[op](step, c, at);
}

bool sa1_direct_run(Sa1 *sa, uint64_t time, bool loops) {
  C &c = *sa->core;
  Sa1Step<false> step(sa);
  const Sa1Loop &l = sa->loop;
  const uint64_t steps0 = sa->steps;
  uint64_t clock = sa->clock, steps = steps0;
  bool head = false;
  // Nothing in a step seals the loop again, reads the clock or the step
  // count, or takes an interrupt's vector; each opcode's step sets the
  // core's cycle count first.
  sa->loop_sealed = 0;
  for (;;) {
    const uint16_t pc0 = c.pc;
    const uint8_t pb0 = c.pb;
    sa->wait_cycles = 0;
    const uint32_t at = ((uint32_t)pb0 << 16) | pc0;
    const uint8_t op = step.fetch_opcode(c, at);
    int cycles = kSa1Ops<false>[op](step, c, at);
    if (cycles < 1) cycles = 1;
    const uint64_t m = 2 * ((uint64_t)cycles + sa->wait_cycles);
    clock += m;
    sa1_tick(sa, m);
    steps++;
    // A step back by 1 to kSa1LoopReach bytes in the bank.
    if (loops && (uint16_t)(pc0 - c.pc - 1) < kSa1LoopReach && c.pb == pb0 &&
        (steps >= l.retry_at || (l.state == 2 && c.pc == l.head_pc && c.pb == l.head_pb))) {
      head = true;
      break;
    }
    if (clock >= time) break;
    // As the run loop does before a step: raised sources handed over (the
    // chip's halt and reset bits are the console's to change).
    if (__builtin_expect(sa1_raised_sources(sa->regs) != 0, 0)) sa1_deliver_interrupts(sa);
    if (!interp_step_is_plain(&c)) break;
  }
  sa->clock = clock;
  sa->steps = steps;
  g_sa1_fast_counts.direct_steps += steps - steps0;
  return head;
}
