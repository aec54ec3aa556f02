// The DSP-1 behind the cartridge's coprocessor roles, for both DSP-1 boards.
#include "coprocessors/dsp1.h"
#include "core/cart.h"
#include "core/coproc_roles.h"

namespace {

void *role_create(Cart *cart) {
  Dsp1 *d = dsp1_create();
  if (!d) return nullptr;
  d->clock_source = cart ? cart->clock_source : nullptr;
  dsp1_load_firmware(d, nullptr);
  dsp1_reset(d);
  return d;
}
void role_destroy(void *chip) { dsp1_destroy((Dsp1 *)chip); }
void role_reset(void *chip) { dsp1_reset((Dsp1 *)chip); }
void role_run_until(void *chip, uint64_t time) { dsp1_run_until((Dsp1 *)chip, time); }
void role_set_bus_address(void *, uint32_t) {}
bool role_irq(void *) { return false; }
void role_serialize(void *chip, StateStream *s) { dsp1_serialize((Dsp1 *)chip, s); }
// Address bit 12 selects: $6000-$6FFF DR, $7000-$7FFF SR.
uint8_t role_read(void *chip, uint8_t, uint16_t addr) { return dsp1_read((Dsp1 *)chip, (addr >> 12) & 1); }
void role_write(void *chip, uint8_t, uint16_t addr, uint8_t value) {
  dsp1_write((Dsp1 *)chip, (addr >> 12) & 1, value);
}
uint8_t role_ram_read(void *, uint32_t) { return 0; }
void role_ram_write(void *, uint32_t, uint8_t) {}
uint8_t role_rom_read(void *, uint8_t, uint16_t, uint32_t) { return 0; }
bool role_busy(void *) { return false; }
uint8_t role_vector_read(void *, uint16_t) { return 0; }
uint8_t *role_ram_pointer(void *, uint8_t, uint16_t) { return nullptr; }
int64_t role_map_rom(void *, uint8_t, uint16_t) { return -1; }
bool role_stream_read(void *, uint8_t, uint16_t, uint8_t *) { return false; }
void role_dma_register_write(void *, uint16_t, uint8_t) {}
uint64_t role_clock_stamp(void *chip) { return ((Dsp1 *)chip)->clock_stamp; }
void role_set_clock_stamp(void *chip, uint64_t time) { ((Dsp1 *)chip)->clock_stamp = time; }

const CoprocRoles kDsp1Roles = {"dsp1",          role_create,      role_destroy,       role_reset,
                                role_run_until,  role_set_bus_address, role_irq,       role_serialize,
                                role_read,       role_write,       role_ram_read,      role_ram_write,
                                role_rom_read,   role_busy,        role_vector_read,   role_ram_pointer,
                                role_map_rom,    role_stream_read, role_dma_register_write,
    role_clock_stamp, role_set_clock_stamp};

const bool g_registered = [] {
  coproc_set_roles(kCartDsp1, &kDsp1Roles);
  coproc_set_roles(kCartDsp1HiRom, &kDsp1Roles);
  return true;
}();

}  // namespace
