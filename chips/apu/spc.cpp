#include "chips/apu/spc.h"
#include "chips/apu/apu.h"

Spc spc_create(Apu *apu) {
  Spc s{};
  s.apu = apu;
  return s;
}
void spc_reset(Spc *spc) {
  Apu *apu = spc->apu;
  *spc = Spc{};
  spc->apu = apu;
  spc->pc = (uint16_t)(apu_spc_read(apu, 0xFFFE) | (apu_spc_read(apu, 0xFFFF) << 8));
}
uint32_t spc_step(Spc *) { return 2; }
void spc_run_opcode(Spc *, uint8_t) {}
void spc_serialize(Spc *, StateStream *) {}
uint8_t spc_get_psw(const Spc *) { return 0; }
void spc_set_psw(Spc *, uint8_t) {}
uint8_t spc_cycle_count(uint8_t) { return 2; }
