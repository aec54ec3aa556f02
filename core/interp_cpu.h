// The 65816 interpreter core: one instruction per step on a self-contained
// register record that reaches memory only through its owner's callbacks.
//
// Owners: the interpreter bridge (one core per run, placed in its own storage
// with all four callbacks) and the SA-1 (a second core for its whole life).
// The core knows nothing of the console: memory map, access costs, open bus
// and the master clock belong to the owner.
#pragma once
#include "base/sanitized.h"
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

struct StateStream;

// Callback types. Every address is 24-bit: bank in bits 16-23, offset in
// bits 0-15; addresses the core forms in bank 0 are passed with bank 0.
using InterpRead8Fn = uint8_t (*)(void *context, uint32_t address);
using InterpWrite8Fn = void (*)(void *context, uint32_t address, uint8_t value);
// Optional 16-bit accesses: return true when served, false to make the core
// fall back to byte accesses (read: low then high; plain store: low then
// high; read-modify-write, flagged by `rmw`: high then low).
using InterpRead16Fn = bool (*)(void *context, uint32_t address_lo, uint32_t address_hi,
                                uint16_t *value);
using InterpWrite16Fn = bool (*)(void *context, uint32_t address_lo, uint32_t address_hi,
                                 uint16_t value, bool rmw);

struct InterpCpu {
  void *context;  // handed unchanged to every callback
  InterpRead8Fn read8;
  InterpWrite8Fn write8;
  InterpRead16Fn read16;    // may be null
  InterpWrite16Fn write16;  // may be null
  uint16_t a;  // C: B in the high byte, A in the low byte
  uint16_t x;
  uint16_t y;
  uint16_t s;
  uint16_t pc;
  uint16_t d;
  uint8_t pb;
  uint8_t db;
  // One byte per flag, 0 or 1.
  uint8_t flag_c, flag_z, flag_v, flag_n, flag_i, flag_d, flag_x, flag_m, flag_e;
  uint8_t irq_pending;  // set by the owner; cleared when the IRQ is taken
  uint8_t nmi_pending;  // set by the owner; cleared when the NMI is taken
  uint8_t waiting;      // WAI ran; waits for an interrupt request
  uint8_t stopped;      // STP ran; only interp_reset clears it
  uint8_t brk_report;   // print a note when BRK runs
  uint8_t cycles;       // CPU cycles of the last step
  // When 1, PEA $C2AE first sets Y to 0 (a behaviour one title depends on).
  // Off unless the owner turns it on; not part of the save block.
  uint8_t pea_c2ae_clears_y;
};

// A new core with every register and flag 0, no 16-bit callbacks and the BRK
// note on; null when memory runs out. Call interp_reset before stepping.
InterpCpu *interp_create(void *context, InterpRead8Fn read8, InterpWrite8Fn write8);
void interp_destroy(InterpCpu *cpu);

// Power-on state: emulation mode, S = $0100, PC from $00FFFC/$00FFFD (two
// read8 calls). Clears requests, WAI, STP and cycles; keeps brk_report.
void interp_reset(InterpCpu *cpu);

// Runs one step (an instruction, an interrupt entry or an idle step) and
// gives its CPU cycles, at least 1.
int interp_step(InterpCpu *cpu);

// The instruction part of interp_step for an owner that has fetched the
// opcode at pb:pc itself, with that read's bus effects: only when the core
// is neither stopped nor waiting and no request is pending.
int interp_step_fetched(InterpCpu *cpu, uint8_t opcode);
static_assert(offsetof(InterpCpu, nmi_pending) == offsetof(InterpCpu, irq_pending) + 1 &&
              offsetof(InterpCpu, waiting) == offsetof(InterpCpu, irq_pending) + 2 &&
              offsetof(InterpCpu, stopped) == offsetof(InterpCpu, irq_pending) + 3);
inline bool interp_step_is_plain(const InterpCpu *cpu) {
  // irq_pending, nmi_pending, waiting and stopped are adjacent: one test
  // for the usual case of all four clear.
  uint32_t four;
  memcpy(&four, &cpu->irq_pending, 4);
  if (four == 0) return true;
  return !cpu->stopped && !cpu->waiting && !cpu->nmi_pending && !(cpu->irq_pending && !cpu->flag_i);
}

// Interrupt entry (NMI when is_irq is false). Called by interp_step.
void interp_interrupt(InterpCpu *cpu, bool is_irq);

// Carries out one opcode already fetched by the step; adds to cpu->cycles.
void interp_execute(InterpCpu *cpu, uint8_t opcode);

// Saves or loads the 28-byte register block in one transfer.
constexpr unsigned kInterpSaveBlockSize = 28;
void interp_serialize(InterpCpu *cpu, StateStream *stream);

void interp_set_brk_report(InterpCpu *cpu, int on);
// Turns the PEA $C2AE quirk on or off for this core.
void interp_set_pea_quirk(InterpCpu *cpu, int on);

// P packed from the flag bytes, bit 7 to bit 0: n v m x d i z c.
inline uint8_t interp_pack_p(const InterpCpu *cpu) {
  return (uint8_t)((cpu->flag_n << 7) | (cpu->flag_v << 6) | (cpu->flag_m << 5) |
                   (cpu->flag_x << 4) | (cpu->flag_d << 3) | (cpu->flag_i << 2) |
                   (cpu->flag_z << 1) | cpu->flag_c);
}

// The flag bytes flag_c..flag_m read as one little-endian word, and P
// spread over them: byte i of interp_p_flag_bytes[p] is the flag byte at
// flag_c + i for P = p (bit order c z i d x m v n against byte order
// c z v n i d x m).
static_assert(offsetof(InterpCpu, flag_z) == offsetof(InterpCpu, flag_c) + 1 &&
              offsetof(InterpCpu, flag_v) == offsetof(InterpCpu, flag_c) + 2 &&
              offsetof(InterpCpu, flag_n) == offsetof(InterpCpu, flag_c) + 3 &&
              offsetof(InterpCpu, flag_i) == offsetof(InterpCpu, flag_c) + 4 &&
              offsetof(InterpCpu, flag_d) == offsetof(InterpCpu, flag_c) + 5 &&
              offsetof(InterpCpu, flag_x) == offsetof(InterpCpu, flag_c) + 6 &&
              offsetof(InterpCpu, flag_m) == offsetof(InterpCpu, flag_c) + 7);
static_assert(std::endian::native == std::endian::little);
struct InterpPFlagBytes {
  uint64_t word[256];
};
constexpr InterpPFlagBytes interp_make_p_flag_bytes() {
  InterpPFlagBytes t{};
  constexpr int bit_of_byte[8] = {0, 1, 6, 7, 2, 3, 4, 5};
  for (int p = 0; p < 256; ++p) {
    uint64_t w = 0;
    for (int i = 0; i < 8; ++i) w |= (uint64_t)((p >> bit_of_byte[i]) & 1) << (8 * i);
    t.word[p] = w;
  }
  return t;
}
inline constexpr InterpPFlagBytes interp_p_flag_bytes = interp_make_p_flag_bytes();
constexpr uint64_t kInterpFlagByteOnes = 0x0101010101010101ull;
constexpr uint64_t kInterpFlagByteMX = 0x0101ull << 48;  // flag_x and flag_m
constexpr uint64_t kInterpFlagByteX = 0x01ull << 48;

// Stores the flag bytes flag_c..flag_m from `flags` (each 0 or 1), then
// forces the emulation-mode rules (m and x 1, stack page $01) and clears
// the index high bytes when x is 1.
inline void interp_store_flags(InterpCpu *cpu, uint64_t flags) {
  if (cpu->flag_e) {
    flags |= kInterpFlagByteMX;
    cpu->s = (uint16_t)(0x0100 | (cpu->s & 0xFF));
  }
  memcpy(&cpu->flag_c, &flags, 8);
  if (flags & kInterpFlagByteX) {
    cpu->x &= 0xFF;
    cpu->y &= 0xFF;
  }
}

// Sets the nine flags from P, then forces the emulation-mode rules (m and x
// 1, stack page $01) and clears the index high bytes when x is 1.
inline void interp_apply_p(InterpCpu *cpu, uint8_t p) {
  interp_store_flags(cpu, interp_p_flag_bytes.word[p]);
}

// interp_apply_p(cpu, P & ~bits) (REP) and interp_apply_p(cpu, P | bits)
// (SEP) for the packed P: worked on the flag bytes directly while each is
// 0 or 1 (as the core keeps them), by packing otherwise.
inline void interp_clear_p_bits(InterpCpu *cpu, uint8_t bits) {
  uint64_t flags;
  memcpy(&flags, &cpu->flag_c, 8);
  if (__builtin_expect((flags & ~kInterpFlagByteOnes) == 0, 1)) {
    interp_store_flags(cpu, flags & ~interp_p_flag_bytes.word[bits]);
  } else {
    interp_apply_p(cpu, (uint8_t)(interp_pack_p(cpu) & ~bits));
  }
}
inline void interp_set_p_bits(InterpCpu *cpu, uint8_t bits) {
  uint64_t flags;
  memcpy(&flags, &cpu->flag_c, 8);
  if (__builtin_expect((flags & ~kInterpFlagByteOnes) == 0, 1)) {
    interp_store_flags(cpu, flags | interp_p_flag_bytes.word[bits]);
  } else {
    interp_apply_p(cpu, (uint8_t)(interp_pack_p(cpu) | bits));
  }
}

// ---- interrupt frames (shared with the frame scheduler) ----

enum class InterpVector : uint8_t { Cop, Brk, Nmi, Irq };

// Bank-0 address of the low byte of a vector:
//   native:    COP $FFE4, BRK $FFE6, NMI $FFEA, IRQ $FFEE
//   emulation: COP $FFF4, BRK $FFFE, NMI $FFFA, IRQ $FFFE
uint32_t interp_vector_address(InterpVector kind, bool emulation);

// Pushes the frame the console stacks on an interrupt, BRK or COP and gives
// the vector address to read the handler from (low byte; high byte at +1).
// Native mode: bank, PC high, PC low, P (4 bytes).
// Emulation mode: PC high, PC low, P (3 bytes), P with bit 4 set for BRK
// only and bit 5 set; the stack stays in page $01.
// Each byte is written at bank 0, address *s, then *s is decremented.
// The caller then sets I, clears D and sets the program bank to 0.
uint32_t interp_push_interrupt_frame(void *context, InterpWrite8Fn write8, uint16_t *s,
                                     bool emulation, uint8_t pb, uint16_t pc, uint8_t p,
                                     InterpVector kind);

// ---- process-wide values, shared by every core ----

extern uint64_t g_interp_total_instructions;  // instructions executed
extern uint64_t g_interp_total_cycles;        // their cycles
// 24-bit address of the opcode most recently fetched by any core.
extern uint32_t interp_last_opcode_address;

inline uint64_t interp_total_instructions() { return g_interp_total_instructions; }
inline uint64_t interp_total_cycles() { return g_interp_total_cycles; }

// Base cycle count per opcode (8-bit registers, before additions).
// clang-format off
inline constexpr uint8_t interp_base_cycles[256] = {
  7, 6, 7, 4, 5, 3, 5, 6, 3, 2, 2, 4, 6, 4, 6, 5,  // 0x
  2, 5, 5, 7, 5, 4, 6, 6, 2, 4, 2, 2, 6, 4, 7, 5,  // 1x
  6, 6, 8, 4, 3, 3, 5, 6, 4, 2, 2, 5, 4, 4, 6, 5,  // 2x
  2, 5, 5, 7, 4, 4, 6, 6, 2, 4, 2, 2, 4, 4, 7, 5,  // 3x
  6, 6, 2, 4, 7, 3, 5, 6, 3, 2, 2, 3, 3, 4, 6, 5,  // 4x
  2, 5, 5, 7, 7, 4, 6, 6, 2, 4, 3, 2, 4, 4, 7, 5,  // 5x
  6, 6, 6, 4, 3, 3, 5, 6, 4, 2, 2, 6, 5, 4, 6, 5,  // 6x
  2, 5, 5, 7, 4, 4, 6, 6, 2, 4, 4, 2, 6, 4, 7, 5,  // 7x
  3, 6, 4, 4, 3, 3, 3, 6, 2, 2, 2, 3, 4, 4, 4, 5,  // 8x
  2, 6, 5, 7, 4, 4, 4, 6, 2, 5, 2, 2, 4, 5, 5, 5,  // 9x
  2, 6, 2, 4, 3, 3, 3, 6, 2, 2, 2, 4, 4, 4, 4, 5,  // Ax
  2, 5, 5, 7, 4, 4, 4, 6, 2, 4, 2, 2, 4, 4, 4, 5,  // Bx
  2, 6, 3, 4, 3, 3, 5, 6, 2, 2, 2, 3, 4, 4, 6, 5,  // Cx
  2, 5, 5, 7, 6, 4, 6, 6, 2, 4, 3, 3, 6, 4, 7, 5,  // Dx
  2, 6, 3, 4, 3, 3, 5, 6, 2, 2, 2, 3, 4, 4, 6, 5,  // Ex
  2, 5, 5, 7, 5, 4, 6, 6, 2, 4, 4, 2, 8, 4, 7, 5,  // Fx
};
// clang-format on

// One opcode's step on a core whose instruction set is a step class built on
// the shared instructions: the opcode's address noted, PC past it, the base
// cycles, the instruction with its opcode fixed (so that its switch folds to
// its one case), the totals.
template <unsigned Op, class Step>
[[gnu::always_inline]] inline int interp_run_op(Step &step, InterpCpu &c, uint32_t pc24) {
  interp_last_opcode_address = pc24;
  c.pc = (uint16_t)(pc24 + 1);
  c.cycles = interp_base_cycles[Op];
#if defined(QM_SANITIZED)
  step.execute(c, Op);
#else
  step.template execute<Op>(c);
#endif
  g_interp_total_instructions++;
  g_interp_total_cycles += c.cycles;
  return c.cycles;
}


// Nanoseconds from the high-resolution counter; 0 when no counter exists.
uint64_t clock_ns();
