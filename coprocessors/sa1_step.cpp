// The SA-1 core's plain step with its bus served inline: the same
// instructions as core/interp_ops.cpp, compiled here against the SA-1's
// memory map so that ROM, I-RAM and BW-RAM are read through the page table
// (one lookup a byte) and I-RAM written in place; everything else goes to
// sa1_cpu_read and sa1_cpu_write, as the core's callbacks would.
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

// Register reads without effects whose bytes come from the register block
// alone: a loop may poll them.
inline bool pure_register(uint16_t o) { return o == 0x2301 || (o >= 0x2303 && o <= 0x230B); }

// Everything but the page table's memory. While a loop is learnt, only the
// pure registers may be read this way.
__attribute__((noinline)) uint8_t read_general(Sa1 *sa, uint32_t a) {
  const uint16_t o = (uint16_t)a;
  const bool reg = !(a & 0x400000) && o >= 0x2200 && o < 0x2400;
  if (reg ? !pure_register(o) : sa->loop.state == 1) sa->loop_impure = 1;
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

class Sa1Step {
 public:
  explicit Sa1Step(Sa1 *sa) : sa_(sa) {}

 private:
  Sa1 *const sa_;

  SA1_STEP_INLINE uint8_t rd8(C &, uint32_t a) {
    const uintptr_t e = sa_->read_page[(a >> 11) & 0x1FFF];
    if (__builtin_expect(e != 0, 1)) {
      sa_->wait_cycles += (uint32_t)(((e & sa_->bus_conflict) | (e >> 1)) & 1);
      const uint8_t *at = (const uint8_t *)(e & ~(uintptr_t)3) + (a & 0x7FF);
      if (__builtin_expect(sa_->loop.state == 1, 0)) note_read(sa_, at, e & 1);
      const uint8_t v = *at;
      sa_->open_bus = v;
      return v;
    }
    return read_general(sa_, a);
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
    sa1_cpu_write(sa, a, v);
  }
  // The core has no 16-bit callbacks: byte accesses, low byte first, a
  // read-modify-write's store high byte first.
  SA1_STEP_INLINE uint16_t rd16(C &c, uint32_t lo, uint32_t hi) {
    const uint8_t l = rd8(c, lo);
    const uint8_t h = rd8(c, hi);
    return (uint16_t)(l | (h << 8));
  }
  SA1_STEP_INLINE void wr16(C &c, uint32_t lo, uint32_t hi, uint16_t v, bool rmw) {
    if (rmw) {
      wr8(c, hi, (uint8_t)(v >> 8));
      wr8(c, lo, (uint8_t)v);
    } else {
      wr8(c, lo, (uint8_t)v);
      wr8(c, hi, (uint8_t)(v >> 8));
    }
  }

 public:
  SA1_STEP_INLINE uint8_t fetch_opcode(C &c, uint32_t at) { return rd8(c, at); }

#define INTERP_INLINE SA1_STEP_INLINE
#if defined(QM_SANITIZED)
#define INTERP_EXECUTE_HEAD __attribute__((noinline)) void execute(C &c, unsigned op)
#else
#define INTERP_EXECUTE_HEAD template <unsigned op> SA1_STEP_INLINE void execute(C &c)
#endif
#include "core/interp_ops_body.h"
#undef INTERP_EXECUTE_HEAD
#undef INTERP_INLINE
};

using Sa1OpStep = int (*)(Sa1Step &step, C &c, uint32_t pc24);

// One opcode's step as run_fetched makes it: the opcode's address noted,
// PC past it, the base cycles, the instruction, the totals.
template <unsigned Op>
int sa1_op(Sa1Step &step, C &c, uint32_t pc24) {
  return interp_run_op<Op>(step, c, pc24);
}

// BRK's note has one budget for every core: the shared step takes it.
template <>
int sa1_op<0x00>(Sa1Step &, C &c, uint32_t) {
  return interp_step_fetched(&c, 0x00);
}

template <size_t... I>
constexpr std::array<Sa1OpStep, 256> sa1_op_table(std::index_sequence<I...>) {
  return {&sa1_op<I>...};
}
constexpr std::array<Sa1OpStep, 256> kSa1Ops = sa1_op_table(std::make_index_sequence<256>{});

}  // namespace

int sa1_direct_step(Sa1 *sa) {
  C &c = *sa->core;
  Sa1Step step(sa);
  c.cycles = 0;
  const uint32_t at = ((uint32_t)c.pb << 16) | c.pc;
  const uint8_t op = step.fetch_opcode(c, at);
  return kSa1Ops[op](step, c, at);
}
