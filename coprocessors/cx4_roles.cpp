// The Cx4 behind the cartridge's coprocessor roles.
#include "coprocessors/cx4.h"
#include "core/cart.h"
#include "core/coproc_roles.h"

namespace {

void *role_create(Cart *cart) {
  Cx4 *x = cx4_create(cart ? cart->rom : nullptr, cart && cart->rom_size > 0 ? (uint32_t)cart->rom_size : 0,
                      cart ? cart->sram : nullptr, cart && cart->sram_size > 0 ? (uint32_t)cart->sram_size : 0);
  if (!x) return nullptr;
  x->clock_source = cart ? cart->clock_source : nullptr;
  cx4_load_firmware(x, nullptr);
  cx4_reset(x);
  return x;
}
void role_destroy(void *chip) { cx4_destroy((Cx4 *)chip); }
void role_reset(void *chip) { cx4_reset((Cx4 *)chip); }
void role_run_until(void *chip, uint64_t time) { cx4_run_until((Cx4 *)chip, time); }
void role_set_bus_address(void *, uint32_t) {}
bool role_irq(void *chip) { return cx4_irq_pending((Cx4 *)chip); }
void role_serialize(void *chip, StateStream *s) { cx4_serialize((Cx4 *)chip, s); }
uint8_t role_read(void *chip, uint8_t, uint16_t addr) { return cx4_read((Cx4 *)chip, addr); }
void role_write(void *chip, uint8_t, uint16_t addr, uint8_t value) { cx4_write((Cx4 *)chip, addr, value); }
uint8_t role_ram_read(void *, uint32_t) { return 0; }
void role_ram_write(void *, uint32_t, uint8_t) {}
uint8_t role_rom_read(void *, uint8_t, uint16_t, uint32_t) { return 0; }
bool role_busy(void *chip) { return cx4_busy((Cx4 *)chip); }
uint8_t role_vector_read(void *chip, uint16_t addr) { return cx4_vector_read((Cx4 *)chip, addr); }
uint8_t *role_ram_pointer(void *chip, uint8_t, uint16_t addr) { return cx4_ram_pointer((Cx4 *)chip, addr); }
int64_t role_map_rom(void *, uint8_t, uint16_t) { return -1; }
bool role_stream_read(void *, uint8_t, uint16_t, uint8_t *) { return false; }
void role_dma_register_write(void *, uint16_t, uint8_t) {}
uint64_t role_clock_stamp(void *chip) { return ((Cx4 *)chip)->clock_stamp; }
void role_set_clock_stamp(void *chip, uint64_t time) { ((Cx4 *)chip)->clock_stamp = time; }

const CoprocRoles kCx4Roles = {"cx4",           role_create,      role_destroy,          role_reset,
                               role_run_until,  role_set_bus_address, role_irq,          role_serialize,
                               role_read,       role_write,       role_ram_read,         role_ram_write,
                               role_rom_read,   role_busy,        role_vector_read,      role_ram_pointer,
                               role_map_rom,    role_stream_read, role_dma_register_write,
    role_clock_stamp, role_set_clock_stamp};

const bool g_registered = [] {
  coproc_set_roles(kCartCx4, &kCx4Roles);
  return true;
}();

}  // namespace
