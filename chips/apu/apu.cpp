#include "chips/apu/apu.h"

#include <cstring>
#include <new>

const uint8_t apu_ipl_rom[64] = {0};

Apu *apu_create() {
  Apu *apu = new (std::nothrow) Apu;
  if (apu) apu_init(apu);
  return apu;
}
void apu_destroy(Apu *apu) { delete apu; }
void apu_init(Apu *apu) {
  std::memset(static_cast<void *>(apu), 0, sizeof(Apu));
  apu->spc = spc_create(apu);
  apu->dsp = dsp_create(apu->ram);
}
void apu_reset(Apu *apu) { spc_reset(&apu->spc); }
uint8_t apu_spc_read(Apu *apu, uint16_t addr) { return apu->ram[addr]; }
void apu_spc_write(Apu *apu, uint16_t addr, uint8_t value) { apu->ram[addr] = value; }
void apu_cycle(Apu *apu) { apu->total_cycles++; }
void apu_run_cycles(Apu *apu, uint32_t n) { apu_step_cycles(apu, n); }
void apu_step_cycles(Apu *apu, uint32_t n) { apu->total_cycles += n; }
bool apu_run_until(Apu *, uint64_t, uint32_t) { return true; }
bool apu_queue_port_write(Apu *apu, uint8_t port, uint8_t value, uint64_t) {
  apu->in_ports[port & 3] = value;
  return true;
}
void apu_set_port(Apu *apu, uint8_t port, uint8_t value) { apu->in_ports[port & 3] = value; }
void apu_drain_port_queue(Apu *) {}
void apu_rebase(Apu *, uint64_t) {}
void apu_save_port_queue(const Apu *, ApuPortQueueSnapshot *) {}
void apu_restore_port_queue(Apu *, const ApuPortQueueSnapshot *) {}
void apu_serialize(Apu *, StateStream *) {}
