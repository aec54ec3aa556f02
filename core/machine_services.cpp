#include "core/machine_services.h"

#include "chips/ppu.h"

MachineServices g_machine_services;

void machine_set_services(const MachineServices *services) {
  g_machine_services = services ? *services : MachineServices{};
  // The PPU takes its VRAM watch directly: it calls nothing of the machine.
  ppu_set_vram_watch(g_machine_services.vram_write);
}

const MachineServices &machine_services() { return g_machine_services; }
