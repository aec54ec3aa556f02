// ROM load over arbitrary images (header scoring, type detection, copier
// header, mirroring, SRAM sizing, coprocessor set-up), then reads of every
// bank at both halves of the address space and writes to the cartridge's
// write paths.
// fuzz-seeds: roms
#include <cstddef>
#include <cstdint>

#include "core/cart.h"
#include "core/cpu_state.h"
#include "core/snes.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzz::quiet_stdio();
  if (size > (size_t)kCartMaxRom + 1024) return -1;
  Snes *s = snes_create(g_ram);
  if (!s) return 0;
  if (snes_load(s, data, (int32_t)size)) {
    static const uint16_t kAddrs[] = {0x0000, 0x1FFF, 0x2100, 0x3000, 0x4218, 0x6000,
                                      0x7FFF, 0x8000, 0xB123, 0xFFC0, 0xFFFF};
    uint32_t sum = 0;
    for (int bank = 0; bank < 256; bank++) {
      for (uint16_t a : kAddrs) {
        if ((bank & 0xFE) == 0x7E) continue;
        sum += cart_read(&s->cart, (uint8_t)bank, a);
        if (uint8_t *p = cart_rom_pointer(&s->cart, (uint8_t)bank, a)) sum += *p;
      }
      // SRAM windows of both layouts take the byte back.
      cart_write(&s->cart, (uint8_t)bank, 0x6000, (uint8_t)bank);
      cart_write(&s->cart, (uint8_t)bank, 0x0000, (uint8_t)bank);
      sum += cart_read(&s->cart, (uint8_t)bank, 0x6000);
    }
    cart_catch_up(&s->cart, 100000);
    cart_irq_pending(&s->cart);
    volatile uint32_t sink = sum;
    (void)sink;
  }
  snes_destroy(s);
  return 0;
}
