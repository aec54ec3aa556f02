// Generated title code: the IRQ entry at $00:800F (JML $80:8013) and the
// return from interrupt at $80:8013 (RTI), four M/X variants each, and their
// registration as the module "main".
#include "base/digest.h"
#include "core/aot.h"
#include "core/bus.h"
#include "core/cpu_state.h"
#include "core/module_registry.h"
#include "title/title.h"

// Deadline check and yield of the interpreter bridge. Bodies reached outside
// a scheduled slice never yield, so without the bridge there is no deadline.
bool deadline_check(CpuState *cpu) __attribute__((weak));
uint32_t trap_yield(CpuState *cpu, uint32_t resume_pc) __attribute__((weak));

namespace {

constexpr uint32_t kYieldCode = 0x40000000u;

inline bool deadline_due(CpuState *cpu) { return deadline_check && deadline_check(cpu); }

inline uint32_t yield_at(CpuState *cpu, uint16_t own_addr) {
  uint32_t pc = ((uint32_t)cpu->PB << 16) | own_addr;
  return trap_yield ? trap_yield(cpu, pc) : kYieldCode;
}

// One instruction's time: CPU cycles, and master cycles at 6 per cycle in
// FastROM banks ($80 and above with FastROM on), else 8.
inline void charge(CpuState *cpu, uint32_t cycles) {
  cpu->cpu_cycles += cycles;
  cpu->bus_clock = cpu->master_cycles;
  cpu->master_cycles += (uint64_t)cycles * ((fastrom_enabled && cpu->PB >= 0x80) ? 6 : 8);
}

// Common prologue. Gives false after yielding (status in *status); else the
// stack pointer and entry kind the body starts from.
inline bool prologue(CpuState *cpu, const char *name, uint16_t own_addr, uint16_t *s_out,
                     uint8_t *k_out, uint32_t *status) {
  last_func = name;
  callstack_enter(name);
  if (deadline_due(cpu)) {
    callstack_abandon();
    *status = yield_at(cpu, own_addr);
    return false;
  }
  uint16_t s = cpu->S;
  uint8_t k = cpu->entry_kind;
  uint16_t ctx_s;
  uint8_t ctx_k;
  if (callstack_take_return_context(&ctx_s, &ctx_k)) {
    s = ctx_s;
    k = ctx_k;
    cpu->entry_kind = k;
  }
  // The return address bytes above S; the values are not used, but the
  // reads leave their mark on the open bus.
  if (k == 2 || k == 3) {
    cpu_read8(cpu, 0, (uint16_t)(s + 1));
    cpu_read8(cpu, 0, (uint16_t)(s + 2));
    if (k == 3) cpu_read8(cpu, 0, (uint16_t)(s + 3));
  }
  WatchdogCheck();
  if (deadline_due(cpu)) {
    callstack_abandon();
    *status = yield_at(cpu, own_addr);
    return false;
  }
  *s_out = s;
  *k_out = k;
  return true;
}

// $80:8013: RTI.
uint32_t rti_8013(CpuState *cpu, const char *name) {
  uint16_t s;
  uint8_t k;
  uint32_t status;
  if (!prologue(cpu, name, 0x8013, &s, &k, &status)) return status;
  charge(cpu, 7);
  cpu->S = (uint16_t)(cpu->S + 1);
  cpu->P = cpu_read8(cpu, 0, cpu->S);
  cpu_unpack_p(cpu);
  cpu->S = (uint16_t)(cpu->S + (cpu->e ? 2 : 3));  // the return address is dropped
  callstack_leave();
  return 0;
}

// $00:800F: JML $80:8013.
uint32_t irq_800f(CpuState *cpu, const char *name, AotBody next) {
  uint16_t s;
  uint8_t k;
  uint32_t status;
  if (!prologue(cpu, name, 0x800F, &s, &k, &status)) return status;
  charge(cpu, 4);
  cpu->entry_kind = k;
  cpu->PB = 0x80;
  callstack_set_return_context(s, k);
  status = next(cpu);
  callstack_leave();
  return status;
}

}  // namespace

uint32_t bank_80_8013_M0X0(CpuState *cpu) { return rti_8013(cpu, "bank_80_8013_M0X0"); }
uint32_t bank_80_8013_M0X1(CpuState *cpu) { return rti_8013(cpu, "bank_80_8013_M0X1"); }
uint32_t bank_80_8013_M1X0(CpuState *cpu) { return rti_8013(cpu, "bank_80_8013_M1X0"); }
uint32_t bank_80_8013_M1X1(CpuState *cpu) { return rti_8013(cpu, "bank_80_8013_M1X1"); }

uint32_t I_IRQ_M0X0(CpuState *cpu) { return irq_800f(cpu, "I_IRQ_M0X0", bank_80_8013_M0X0); }
uint32_t I_IRQ_M0X1(CpuState *cpu) { return irq_800f(cpu, "I_IRQ_M0X1", bank_80_8013_M0X1); }
uint32_t I_IRQ_M1X0(CpuState *cpu) { return irq_800f(cpu, "I_IRQ_M1X0", bank_80_8013_M1X0); }
uint32_t I_IRQ_M1X1(CpuState *cpu) { return irq_800f(cpu, "I_IRQ_M1X1", bank_80_8013_M1X1); }

namespace {

const AotEntry kEntries[] = {
    {0x00800F, {I_IRQ_M0X0, I_IRQ_M0X1, I_IRQ_M1X0, I_IRQ_M1X1}, 0},
    {0x808013, {bank_80_8013_M0X0, bank_80_8013_M0X1, bank_80_8013_M1X0, bank_80_8013_M1X1}, 0},
};

// No code was generated from work RAM: only the end marker, which no 24-bit
// address matches.
const RamGuard kGuards[] = {
    {0xFFFFFFFFu, 0, 0},
};

// Texts the tree digests are taken over: the program (addresses and
// instructions) and the generated tree (the bodies by name).
const char kProgramListing[] = "main\n00800F JML $808013\n808013 RTI\n";
const char kTreeListing[] =
    "main\nI_IRQ_M0X0 I_IRQ_M0X1 I_IRQ_M1X0 I_IRQ_M1X1\n"
    "bank_80_8013_M0X0 bank_80_8013_M0X1 bank_80_8013_M1X0 bank_80_8013_M1X1\n";
char g_program_digest[65];
char g_generation_digest[65];

// The source ROM's digest is not recorded (all zero), so the module is
// dispatched whatever ROM is loaded.
ProgramModule g_main_module = {
    "main",
    "",
    kEntries,
    (int32_t)(sizeof kEntries / sizeof kEntries[0]),
    kGuards,
    (int32_t)(sizeof kGuards / sizeof kGuards[0]),
    2097152,
    {0},
    g_program_digest,
    g_generation_digest,
};

void sha256_text(const char *text, size_t size, char out[65]) {
  uint8_t d[32];
  digest_sha256(text, size, d);
  digest_hex(d, 32, out);
}

}  // namespace

void program_module_main() {
  sha256_text(kProgramListing, sizeof kProgramListing - 1, g_program_digest);
  sha256_text(kTreeListing, sizeof kTreeListing - 1, g_generation_digest);
  program_module_register(&g_main_module);
}
