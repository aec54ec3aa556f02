// The SuperFX as the cartridge sees it: its roles, registered with the
// cartridge when the program starts.
#include "core/cart.h"
#include "core/coproc_roles.h"
#include "core/machine_switches.h"
#include "coprocessors/gsu.h"
#include "coprocessors/gsu_internal.h"

namespace {

Gsu *chip(void *p) { return (Gsu *)p; }

void *role_create(Cart *cart) {
  Gsu *g = gsu_create(cart->rom, cart->rom ? (uint32_t)cart->rom_size : 0, cart->sram,
                      cart->sram ? (uint32_t)cart->sram_size : 0);
  if (g) {
    g->clock_source = cart->clock_source;
    g->batch_off = machine_switches().gsu_batch ? 0 : 1;
  }
  return g;
}
void role_destroy(void *p) { gsu_destroy(chip(p)); }
void role_reset(void *p) { gsu_reset(chip(p)); }
void role_run_until(void *p, uint64_t t) { gsu_run_until(chip(p), t); }
bool role_irq(void *p) { return chip(p)->irq_pending != 0; }
void role_serialize(void *p, StateStream *s) { gsu_serialize(chip(p), s); }
uint8_t role_read(void *p, uint8_t, uint16_t addr) { return gsu_read(chip(p), addr); }
void role_write(void *p, uint8_t, uint16_t addr, uint8_t v) { gsu_write(chip(p), addr, v); }
uint8_t role_ram_read(void *p, uint32_t offset) { return gsu_ram_read(chip(p), offset, 0); }
void role_ram_write(void *p, uint32_t offset, uint8_t v) { gsu_ram_write(chip(p), offset, v); }
uint8_t role_rom_read(void *p, uint8_t, uint16_t, uint32_t offset) { return gsu_rom_read(chip(p), offset); }
// The CPU-side pointer into the chip's RAM at bank:addr ($70-$71 and their
// mirrors $F0-$F1, and the first 8 KiB at $6000-$7FFF of the system banks),
// null where the CPU's read would not reach the RAM now.
uint8_t *role_ram_pointer(void *p, uint8_t bank, uint16_t addr) {
  uint32_t offset;
  if ((bank & 0x7E) == 0x70)
    offset = ((uint32_t)(bank & 1) << 16) | addr;
  else if (!(bank & 0x40) && addr >= 0x6000 && addr < 0x8000)
    offset = addr & 0x1FFF;
  else
    return nullptr;
  return const_cast<uint8_t *>(gsu_cpu_ram_pointer(chip(p), offset));
}
const uint8_t *role_rom_pointer(void *p, uint32_t offset) { return gsu_cpu_rom_pointer(chip(p), offset); }
// Stopped with both buffers empty, a run only spends the clock in idle
// steps (gsu_run_until).
bool role_clock_only(void *p) { return !(chip(p)->sfr & kGsuSfrG) && !gsu_buffers_busy(chip(p)); }
uint64_t role_clock_stamp(void *chip) { return ((Gsu *)chip)->stamp; }
void role_set_clock_stamp(void *chip, uint64_t time) { ((Gsu *)chip)->stamp = time; }

const CoprocRoles kGsuRoles = {
    .name = "superfx",
    .create = role_create,
    .destroy = role_destroy,
    .reset = role_reset,
    .run_until = role_run_until,
    .set_bus_address = coproc_none_set_bus_address,
    .irq_pending = role_irq,
    .serialize = role_serialize,
    .read = role_read,
    .write = role_write,
    .ram_read = role_ram_read,
    .ram_write = role_ram_write,
    .rom_read = role_rom_read,
    .busy = coproc_none_busy,
    .vector_read = coproc_none_vector_read,
    .ram_pointer = role_ram_pointer,
    .map_rom = coproc_none_map_rom,
    .stream_read = coproc_none_stream_read,
    .dma_register_write = coproc_none_dma_register_write,
    .clock_stamp = role_clock_stamp,
    .set_clock_stamp = role_set_clock_stamp,
    .rom_pointer = role_rom_pointer,
    .clock_only = role_clock_only,
};

struct Registrar {
  Registrar() { gsu_register_roles(); }
} g_registrar;

}  // namespace

void gsu_register_roles() { coproc_set_roles(kCartSuperFx, &kGsuRoles); }
