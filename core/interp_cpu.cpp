// Interpreter core: the record's life cycle, save block, interrupt frames,
// process-wide counters and the nanosecond clock. The step and the
// instruction set are in interp_ops.cpp.
#include "core/interp_cpu.h"

#include <time.h>

#include <cstdlib>
#include <cstring>

#include "base/state_stream.h"

// Creates the register record, brings it to its power-on state, packs it into a fixed-size save
// block and stacks the frames for interrupts, BRK and COP. interp_reset fetches PC through read8,
// so the owner's memory must be readable by then. interp_push_interrupt_frame works on loose
// values, not on a record, and gets its result from interp_vector_address. The three globals
// change as instructions run and are shared by every core; neither a reset nor a load touches
// them.
uint64_t g_interp_total_instructions = 0;
uint64_t g_interp_total_cycles = 0;
uint32_t interp_last_opcode_address = 0;


InterpCpu *interp_create(void *context, InterpRead8Fn read8, InterpWrite8Fn write8) {
  // Zero fill leaves read16 and write16 null, which rd16 and wr16 test before calling, and the PEA
  // quirk off.
  InterpCpu *cpu = (InterpCpu *)std::calloc(1, sizeof(InterpCpu));
  if (!cpu) return nullptr;
  cpu->context = context;
  cpu->read8 = read8;
  cpu->write8 = write8;
  cpu->brk_report = 1;
  return cpu;
}

void interp_destroy(InterpCpu *cpu) { std::free(cpu); }

void interp_reset(InterpCpu *cpu) {
  cpu->a = 0;
  cpu->x = 0;
  cpu->y = 0;
  cpu->d = 0;
  cpu->pb = 0;
  cpu->db = 0;
  cpu->s = 0x0100;
  uint8_t lo = cpu->read8(cpu->context, 0x00FFFC);
  uint8_t hi = cpu->read8(cpu->context, 0x00FFFD);
  cpu->pc = (uint16_t)(lo | (hi << 8));
  cpu->flag_i = 1;
  // The flags are set directly, without interp_store_flags, so the emulation rules must be kept by
  // hand: m and x 1, S in page $01, index high bytes 0.
  cpu->flag_x = 1;
  cpu->flag_m = 1;
  cpu->flag_e = 1;
  cpu->flag_c = 0;
  cpu->flag_z = 0;
  cpu->flag_v = 0;
  cpu->flag_n = 0;
  cpu->flag_d = 0;
  cpu->irq_pending = 0;
  cpu->nmi_pending = 0;
  cpu->waiting = 0;
  cpu->stopped = 0;
  cpu->cycles = 0;
}

void interp_set_brk_report(InterpCpu *cpu, int on) {
  if (cpu) cpu->brk_report = on ? 1 : 0;
}

void interp_set_pea_quirk(InterpCpu *cpu, int on) {
  if (cpu) cpu->pea_c2ae_clears_y = on ? 1 : 0;
}

void interp_serialize(InterpCpu *cpu, StateStream *stream) {
  uint8_t block[kInterpSaveBlockSize];
  const uint16_t words[6] = {cpu->a, cpu->x, cpu->y, cpu->s, cpu->pc, cpu->d};
  for (int i = 0; i < 6; ++i) {
    block[i * 2] = (uint8_t)(words[i] & 0xFF);
    block[i * 2 + 1] = (uint8_t)(words[i] >> 8);
  }
  // This order is the save layout and serves both directions, so moving an entry changes the
  // meaning of existing blocks; 6 words and 16 bytes fill the 28.
  uint8_t *bytes[16] = {&cpu->pb,          &cpu->db,          &cpu->flag_c,  &cpu->flag_z,
                        &cpu->flag_v,      &cpu->flag_n,      &cpu->flag_i,  &cpu->flag_d,
                        &cpu->flag_x,      &cpu->flag_m,      &cpu->flag_e,  &cpu->irq_pending,
                        &cpu->nmi_pending, &cpu->waiting,     &cpu->stopped, &cpu->brk_report};
  for (int i = 0; i < 16; ++i) block[12 + i] = *bytes[i];
  stream->transfer(stream, block, sizeof block);
  // A failed read leaves the core as it was instead of half-loaded.
  if (stream->writing || stream->failed) return;
  uint16_t *dst[6] = {&cpu->a, &cpu->x, &cpu->y, &cpu->s, &cpu->pc, &cpu->d};
  for (int i = 0; i < 6; ++i) *dst[i] = (uint16_t)(block[i * 2] | (block[i * 2 + 1] << 8));
  for (int i = 0; i < 16; ++i) *bytes[i] = block[12 + i];
}

uint32_t interp_vector_address(InterpVector kind, bool emulation) {
  switch (kind) {
    case InterpVector::Cop: return emulation ? 0xFFF4 : 0xFFE4;
    // Shares $FFFE with the emulation IRQ, so a handler there must test bit 4 of the stacked P.
    case InterpVector::Brk: return emulation ? 0xFFFE : 0xFFE6;
    case InterpVector::Nmi: return emulation ? 0xFFFA : 0xFFEA;
    case InterpVector::Irq: return emulation ? 0xFFFE : 0xFFEE;
  }
  return 0xFFFE;
}

uint32_t interp_push_interrupt_frame(void *context, InterpWrite8Fn write8, uint16_t *s,
                                     bool emulation, uint8_t pb, uint16_t pc, uint8_t p,
                                     InterpVector kind) {
  uint16_t sp = *s;
  auto push = [&](uint8_t v) {
    write8(context, sp, v);
    sp = (uint16_t)(sp - 1);
    // Wraps inside page $01: a push at $0100 gives $00FF, which becomes $01FF.
    if (emulation) sp = (uint16_t)(0x0100 | (sp & 0xFF));
  };
  if (emulation) {
    // Bit 4 tells BRK from a hardware interrupt or COP; bit 5 always reads 1.
    p = (uint8_t)((p | 0x20) & ~0x10);
    if (kind == InterpVector::Brk) p |= 0x10;
  } else {
    push(pb);
  }
  // High byte first, so the low byte lies at the lower address and pull16 gets it first.
  push((uint8_t)(pc >> 8));
  push((uint8_t)(pc & 0xFF));
  push(p);
  *s = sp;
  return interp_vector_address(kind, emulation);
}

uint64_t clock_ns() {
  // The monotonic clock counts nanoseconds: a frequency of 1e9 ticks/s.
  static double ns_per_tick = -1.0;
  // Negative means not probed yet; 0.0 records a failed probe, so later calls return 0 without
  // trying again.
  if (ns_per_tick < 0) {
    struct timespec res;
    if (clock_getres(CLOCK_MONOTONIC, &res) != 0) {
      ns_per_tick = 0.0;
    } else {
      const double frequency = 1e9;
      ns_per_tick = frequency > 0 ? 1e9 / frequency : 0.0;
    }
  }
  if (ns_per_tick == 0.0) return 0;
  struct timespec ts;
  if (clock_gettime(CLOCK_MONOTONIC, &ts) != 0) return 0;
  double ticks = (double)ts.tv_sec * 1e9 + (double)ts.tv_nsec;
  return (uint64_t)(ticks * ns_per_tick);
}
