// The Cx4 behind the cartridge's coprocessor roles.
#include "coprocessors/cx4.h"
#include "core/cart.h"
#include "core/coproc_roles.h"
#include "core/machine_switches.h"

namespace {

// Adapts the Cx4 to the generic coprocessor table, so the cartridge code can drive it through
// untyped chip pointers. role_create builds the chip from the cartridge's ROM and SRAM, attaches
// the clock, loads the data ROM and resets, in that order; the remaining functions cast the
// pointer back and forward the call. A static initializer registers the table under the Cx4
// cartridge type.
void *role_create(Cart *cart) {
  // A null cart becomes null buffers with zero sizes, and a size that is not positive is passed as
  // 0.
  Cx4 *x = cx4_create(cart ? cart->rom : nullptr, cart && cart->rom_size > 0 ? (uint32_t)cart->rom_size : 0,
                      cart ? cart->sram : nullptr, cart && cart->sram_size > 0 ? (uint32_t)cart->sram_size : 0);
  if (!x) return nullptr;
  x->clock_source = cart ? cart->clock_source : nullptr;
  // The null path leaves out the search beside a game file; the setting and the working folder are
  // still tried.
  cx4_load_firmware(x, machine_cx4_data_rom_setting(), nullptr);
  cx4_reset(x);
  return x;
}
void role_destroy(void *chip) { cx4_destroy((Cx4 *)chip); }
void role_reset(void *chip) { cx4_reset((Cx4 *)chip); }
void role_run_until(void *chip, uint64_t time) { cx4_run_until((Cx4 *)chip, time); }
bool role_irq(void *chip) { return cx4_irq_pending((Cx4 *)chip); }
void role_serialize(void *chip, StateStream *s) { cx4_serialize((Cx4 *)chip, s); }
uint8_t role_read(void *chip, uint8_t, uint16_t addr) { return cx4_read((Cx4 *)chip, addr); }
void role_write(void *chip, uint8_t, uint16_t addr, uint8_t value) { cx4_write((Cx4 *)chip, addr, value); }
bool role_busy(void *chip) { return cx4_busy((Cx4 *)chip); }
uint8_t role_vector_read(void *chip, uint16_t addr) { return cx4_vector_read((Cx4 *)chip, addr); }
uint8_t *role_ram_pointer(void *chip, uint8_t, uint16_t addr) { return cx4_ram_pointer((Cx4 *)chip, addr); }
uint64_t role_clock_stamp(void *chip) { return ((Cx4 *)chip)->clock_stamp; }
// Moves the stamp without running the chip, so the time skipped this way is not emulated here.
void role_set_clock_stamp(void *chip, uint64_t time) { ((Cx4 *)chip)->clock_stamp = time; }

const CoprocRoles kCx4Roles = {
    .name = "cx4",
    .create = role_create,
    .destroy = role_destroy,
    .reset = role_reset,
    .run_until = role_run_until,
    .set_bus_address = coproc_none_set_bus_address,
    .irq_pending = role_irq,
    .serialize = role_serialize,
    .read = role_read,
    .write = role_write,
    .ram_read = coproc_none_ram_read,
    .ram_write = coproc_none_ram_write,
    .rom_read = coproc_none_rom_read,
    .busy = role_busy,
    .vector_read = role_vector_read,
    .ram_pointer = role_ram_pointer,
    .map_rom = coproc_none_map_rom,
    .stream_read = coproc_none_stream_read,
    .dma_register_write = coproc_none_dma_register_write,
    .clock_stamp = role_clock_stamp,
    .set_clock_stamp = role_set_clock_stamp,
    .rom_pointer = coproc_none_rom_pointer,
    .clock_only = nullptr,
};

// The lambda returns a value so that registration can run as the initializer of a constant, with
// no explicit call needed.
const bool g_registered = [] {
  coproc_set_roles(kCartCx4, &kCx4Roles);
  return true;
}();

}  // namespace
