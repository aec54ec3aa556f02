#include "chips/apu/dsp.h"

const uint16_t dsp_rate_table[32] = {0};
const int16_t dsp_gauss_table[512] = {0};

Dsp dsp_create(uint8_t *ram) {
  Dsp d{};
  d.ram = ram;
  return d;
}
void dsp_reset(Dsp *) {}
uint8_t dsp_read(Dsp *dsp, uint8_t reg) { return dsp->regs[reg & 0x7F]; }
void dsp_write(Dsp *dsp, uint8_t reg, uint8_t value) { dsp->regs[reg & 0x7F] = value; }
void dsp_cycle(Dsp *) {}
uint32_t dsp_ring_occupancy(const Dsp *dsp) { return dsp->ring_write - dsp->ring_read; }
void dsp_ring_peek(const Dsp *, uint32_t, int16_t *l, int16_t *r) { *l = *r = 0; }
void dsp_ring_consume(Dsp *, uint32_t) {}
uint32_t dsp_ring_write_index(const Dsp *dsp) { return dsp ? dsp->ring_write : 0; }
void dsp_ring_set_write_index(Dsp *, uint32_t) {}
void dsp_ring_save(const Dsp *, DspRingSnapshot *) {}
void dsp_ring_restore(Dsp *, const DspRingSnapshot *) {}
void dsp_serialize(Dsp *, StateStream *) {}
void dsp_mirror_mix(Dsp *, int16_t *, int16_t *) {}
