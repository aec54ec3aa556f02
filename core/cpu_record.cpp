// The main CPU's record and the clock accounting under the machine: the
// live register record, work RAM, the frame number, the name call stack's
// slots and the DRAM refresh accounting (declared in core/cpu_state.h).
#include <cstring>

#include "core/cpu_state.h"

CpuState g_cpu;
alignas(64) uint8_t g_ram[kWramSize];

uint32_t frame_counter;
const char *recomp_stack[kRecompStackMax];
int recomp_stack_depth;
const char *last_func = "(none)";
int callstack_log_depth = -1;

uint64_t g_dram_refresh_acc;
uint64_t g_dram_refresh_ref;

void cpu_state_init(CpuState *cpu, uint8_t *ram) {
  memset(cpu, 0, sizeof(*cpu));
  cpu->S = 0x01FF;
  cpu->P = 0x34;
  cpu->m = cpu->x = cpu->e = cpu->i = 1;
  cpu->ram = ram;
}

void dram_refresh_account_slow() { dram_refresh_step(); }
void dram_refresh_sync() { g_dram_refresh_ref = g_cpu.master_cycles; }
void dram_refresh_get(uint64_t *accumulator, uint64_t *reference) {
  if (accumulator) *accumulator = g_dram_refresh_acc;
  if (reference) *reference = g_dram_refresh_ref;
}
void dram_refresh_set(uint64_t accumulator, uint64_t reference) {
  g_dram_refresh_acc = accumulator;
  g_dram_refresh_ref = reference;
}
