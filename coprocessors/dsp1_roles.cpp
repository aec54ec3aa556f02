// The DSP-1 behind the cartridge's coprocessor roles, for both DSP-1 boards.
#include "coprocessors/dsp1.h"
#include "core/cart.h"
#include "core/coproc_roles.h"
#include "core/machine_switches.h"

namespace {

// Adapts the DSP-1 to the generic coprocessor table shared by both board types. role_create
// allocates the chip, attaches the cartridge clock, searches for firmware and resets; the other
// functions cast the untyped pointer and forward. Port accesses pass through the address decoder,
// which picks data or status, and a static initializer registers the table.
void *role_create(Cart *cart) {
  Dsp1 *d = dsp1_create();
  if (!d) return nullptr;
  // Has to precede the firmware load, because loading resets the chip and the reset takes its
  // starting time from this clock.
  d->clock_source = cart ? cart->clock_source : nullptr;
  // The result is not needed: without firmware the chip still exists, and dsp1_run_until discards
  // its cycles.
  dsp1_load_firmware(d, machine_dsp1_firmware_setting(), nullptr);
  dsp1_reset(d);
  return d;
}
void role_destroy(void *chip) { dsp1_destroy((Dsp1 *)chip); }
void role_reset(void *chip) { dsp1_reset((Dsp1 *)chip); }
void role_run_until(void *chip, uint64_t time) { dsp1_run_until((Dsp1 *)chip, time); }
void role_serialize(void *chip, StateStream *s) { dsp1_serialize((Dsp1 *)chip, s); }
// Address bit 12 selects: $6000-$6FFF DR, $7000-$7FFF SR.
uint8_t role_read(void *chip, uint8_t, uint16_t addr) { return dsp1_read((Dsp1 *)chip, (addr >> 12) & 1); }
void role_write(void *chip, uint8_t, uint16_t addr, uint8_t value) {
  // An address of 0x6000 selects 0 and reaches dr; 0x7000 selects 1, which dsp1_write ignores.
  dsp1_write((Dsp1 *)chip, (addr >> 12) & 1, value);
}
uint64_t role_clock_stamp(void *chip) { return ((Dsp1 *)chip)->clock_stamp; }
void role_set_clock_stamp(void *chip, uint64_t time) { ((Dsp1 *)chip)->clock_stamp = time; }

const CoprocRoles kDsp1Roles = {
    .name = "dsp1",
    .create = role_create,
    .destroy = role_destroy,
    .reset = role_reset,
    .run_until = role_run_until,
    .set_bus_address = coproc_none_set_bus_address,
    .irq_pending = coproc_none_irq,
    .serialize = role_serialize,
    .read = role_read,
    .write = role_write,
    .ram_read = coproc_none_ram_read,
    .ram_write = coproc_none_ram_write,
    .rom_read = coproc_none_rom_read,
    .busy = coproc_none_busy,
    .vector_read = coproc_none_vector_read,
    .ram_pointer = coproc_none_ram_pointer,
    .map_rom = coproc_none_map_rom,
    .stream_read = coproc_none_stream_read,
    .dma_register_write = coproc_none_dma_register_write,
    .clock_stamp = role_clock_stamp,
    .set_clock_stamp = role_set_clock_stamp,
    .rom_pointer = coproc_none_rom_pointer,
    .clock_only = nullptr,
};

// One table serves both cartridge types because the port decoding here looks at address bit 12
// alone.
const bool g_registered = [] {
  coproc_set_roles(kCartDsp1, &kDsp1Roles);
  coproc_set_roles(kCartDsp1HiRom, &kDsp1Roles);
  return true;
}();

}  // namespace
