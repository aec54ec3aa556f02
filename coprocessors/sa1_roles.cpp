// The roles through which the cartridge drives the SA-1: the cartridge's
// ROM and battery RAM handed over at creation, its clock as the SA-1's
// master clock, and the CPU's open-bus byte for its reads.
#include "coprocessors/sa1.h"
#include "core/bridge.h"
#include "core/cart.h"
#include "core/coproc_roles.h"
#include "core/cpu_state.h"
#include "core/snes.h"

namespace {

// A missing ROM or RAM image is passed on with size zero, whatever size the cartridge states. The
// returned chip is released through role_destroy; null means that creation failed.
void *role_create(Cart *cart) {
  Sa1 *sa = sa1_create(cart->rom, cart->rom ? (uint32_t)cart->rom_size : 0, cart->sram,
                       cart->sram ? (uint32_t)cart->sram_size : 0);
  if (!sa) return nullptr;
  sa1_set_clock_source(sa, cart->clock_source);
  sa->map_changed = bridge_pages_invalidate;
  // sa1_direct_run advances this clock towards a target time, so a chip created while the source
  // is already running starts level with it. Without a source it starts at zero.
  sa->clock = cart->clock_source ? *cart->clock_source : 0;
  return sa;
}
void role_destroy(void *chip) { sa1_destroy((Sa1 *)chip); }
void role_reset(void *chip) { sa1_reset((Sa1 *)chip); }
void role_run_until(void *chip, uint64_t time) { sa1_run_until((Sa1 *)chip, time); }
void role_set_bus_address(void *chip, uint32_t addr24) { sa1_set_cpu_bus_address((Sa1 *)chip, addr24); }
bool role_irq_pending(void *chip) { return sa1_irq_pending((Sa1 *)chip); }
// The last argument is true for state versions below 11 and false from 11 on, so the version must
// be set before this is called.
void role_serialize(void *chip, StateStream *s) { sa1_serialize((Sa1 *)chip, s, snes_state_version_get() < 11); }
// The fallback byte is the one last on the CPU's bus; the chip's own accesses keep a separate
// open_bus in Sa1.
uint8_t role_read(void *chip, uint8_t bank, uint16_t addr) { return sa1_read((Sa1 *)chip, bank, addr, g_cpu.open_bus); }
void role_write(void *chip, uint8_t bank, uint16_t addr, uint8_t v) { sa1_write((Sa1 *)chip, bank, addr, v); }
// Unlike the other reads here, this one falls back on the chip's own open-bus byte when there is
// no BW-RAM.
uint8_t role_ram_read(void *chip, uint32_t offset) { return sa1_bwram_read((Sa1 *)chip, offset); }
// Goes through the same write protection as the chip's own stores, so a write to a guarded offset
// is dropped.
void role_ram_write(void *chip, uint32_t offset, uint8_t v) { sa1_bwram_write((Sa1 *)chip, offset, v); }
// The unnamed last parameter is there only to match the role's signature; bank and address alone
// select the byte.
uint8_t role_rom_read(void *chip, uint8_t bank, uint16_t addr, uint32_t) {
  return sa1_rom_read((Sa1 *)chip, bank, addr, g_cpu.open_bus);
}
// Vectors are fetched as ordinary ROM reads from bank 0.
uint8_t role_vector_read(void *chip, uint16_t addr) { return sa1_rom_read((Sa1 *)chip, 0x00, addr, g_cpu.open_bus); }
uint8_t *role_ram_pointer(void *chip, uint8_t bank, uint16_t addr) {
  return sa1_memory_pointer((Sa1 *)chip, bank, addr);
}
int64_t role_map_rom(void *chip, uint8_t bank, uint16_t addr) { return sa1_rom_offset((Sa1 *)chip, bank, addr); }
uint64_t role_clock_stamp(void *chip) { return ((Sa1 *)chip)->clock; }
// Moves the time stamp only: no instructions are run for the span skipped or repeated.
void role_set_clock_stamp(void *chip, uint64_t time) { ((Sa1 *)chip)->clock = time; }

}  // namespace

const CoprocRoles sa1_coproc_roles = {
    .name = "sa1",
    .create = role_create,
    .destroy = role_destroy,
    .reset = role_reset,
    .run_until = role_run_until,
    .set_bus_address = role_set_bus_address,
    .irq_pending = role_irq_pending,
    .serialize = role_serialize,
    .read = role_read,
    .write = role_write,
    .ram_read = role_ram_read,
    .ram_write = role_ram_write,
    .rom_read = role_rom_read,
    .busy = coproc_none_busy,
    .vector_read = role_vector_read,
    .ram_pointer = role_ram_pointer,
    .map_rom = role_map_rom,
    .stream_read = coproc_none_stream_read,
    .dma_register_write = coproc_none_dma_register_write,
    .clock_stamp = role_clock_stamp,
    .set_clock_stamp = role_set_clock_stamp,
    .rom_pointer = coproc_none_rom_pointer,
    .clock_only = nullptr,
};

namespace {

// Registered from a static initialiser: the library's objects are linked
// whole, so this runs in every program that has the chip.
const bool g_registered = [] {
  // The table is passed by address and has static storage, so it stays valid after registration.
  // The returned true merely gives the constant an initial value.
  coproc_set_roles(kCartSa1, &sa1_coproc_roles);
  return true;
}();

}  // namespace
