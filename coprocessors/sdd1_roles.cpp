// The S-DD1 as the cartridge and the DMA unit see it: its roles and its DMA
// hooks, registered when the program starts.
#include "core/cart.h"
#include "core/coproc_roles.h"
#include "core/dma.h"
#include "core/snes.h"
#include "coprocessors/sdd1.h"

namespace {

Sdd1 *chip(void *p) { return (Sdd1 *)p; }

void *role_create(Cart *cart) {
  // A missing image or save RAM goes in with size 0, whatever size the cartridge records, so
  // pointer and size agree.
  return sdd1_create(cart->rom, cart->rom ? (uint32_t)cart->rom_size : 0, cart->sram,
                     cart->sram ? (uint32_t)cart->sram_size : 0);
}
void role_destroy(void *p) { sdd1_destroy(chip(p)); }
void role_reset(void *p) { sdd1_reset(chip(p)); }
void role_serialize(void *p, StateStream *s) { sdd1_serialize(chip(p), s); }
uint8_t role_read(void *p, uint8_t, uint16_t addr) { return sdd1_read(chip(p), addr); }
void role_write(void *p, uint8_t, uint16_t addr, uint8_t v) { sdd1_write(chip(p), addr, v); }
uint8_t role_rom_read(void *p, uint8_t bank, uint16_t addr, uint32_t) {
  return sdd1_rom_read(chip(p), ((uint32_t)bank << 16) | addr);
}
int64_t role_map_rom(void *p, uint8_t bank, uint16_t addr) {
  // Banks from $C0 up go through the memory controller's windows, the lower ones through the LoROM
  // rule. Bank $C1 with address $8000 asks for $C18000.
  if (bank >= 0xC0) return sdd1_mmc_offset(chip(p), ((uint32_t)bank << 16) | addr);
  return sdd1_lorom_offset(chip(p), bank, addr);
}
bool role_stream_read(void *p, uint8_t bank, uint16_t addr, uint8_t *out) {
  return sdd1_cpu_read(chip(p), ((uint32_t)bank << 16) | addr, out);
}
void role_dma_register_write(void *p, uint16_t addr, uint8_t v) { sdd1_dma_register_write(chip(p), addr, v); }

// C++ wants designated initialisers in the order of the struct's members, so a new role has to go
// in at its place there.
const CoprocRoles kSdd1Roles = {
    .name = "sdd1",
    .create = role_create,
    .destroy = role_destroy,
    .reset = role_reset,
    .run_until = coproc_none_run_until,
    .set_bus_address = coproc_none_set_bus_address,
    .irq_pending = coproc_none_irq,
    .serialize = role_serialize,
    .read = role_read,
    .write = role_write,
    .ram_read = coproc_none_ram_read,
    .ram_write = coproc_none_ram_write,
    .rom_read = role_rom_read,
    .busy = coproc_none_busy,
    .vector_read = coproc_none_vector_read,
    .ram_pointer = coproc_none_ram_pointer,
    .map_rom = role_map_rom,
    .stream_read = role_stream_read,
    .dma_register_write = role_dma_register_write,
    .clock_stamp = nullptr,  // the S-DD1 keeps no clock
    .set_clock_stamp = nullptr,
    .rom_pointer = coproc_none_rom_pointer,
    .clock_only = nullptr,
};

// The machine's S-DD1, when its cartridge carries this chip.
Sdd1 *machine_chip(Snes *s) {
  // cart.coproc is cast without a check in chip(), so both the cartridge type and the role table
  // must match before it is taken for an Sdd1.
  if (!s || s->cart.type != kCartSdd1 || s->cart.roles != &kSdd1Roles) return nullptr;
  return chip(s->cart.coproc);
}

bool hook_present(Snes *s) { return machine_chip(s) != nullptr; }
// hook_present answers whether there is a chip; the hooks from here on pass the result of
// machine_chip straight on, null included. A size of 0 goes through as 0, not as 65,536.
void hook_arm(Snes *s, int ch, uint32_t addr24, uint16_t size) { sdd1_dma_arm(machine_chip(s), ch, addr24, size); }
bool hook_armed(Snes *s, int ch) { return sdd1_dma_armed(machine_chip(s), ch); }
uint8_t hook_read(Snes *s, int ch) { return sdd1_dma_read(machine_chip(s), ch); }
uint8_t hook_reg(Snes *s, uint16_t addr) { return sdd1_read(machine_chip(s), addr); }

const DmaSdd1Hooks kHooks = {hook_present, hook_arm, hook_armed, hook_read, hook_reg};

struct Registrar {
  // Runs during static initialisation. The two tables are defined above it in the same file, so
  // they are ready by then, and they last as long as the program, so their addresses stay valid.
  Registrar() { sdd1_register_roles(); }
} g_registrar;

}  // namespace

void sdd1_register_roles() {
  coproc_set_roles(kCartSdd1, &kSdd1Roles);
  dma_set_sdd1_hooks(&kHooks);
}
