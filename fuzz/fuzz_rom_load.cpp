// ROM load over arbitrary images (header scoring, type detection, copier
// header, mirroring, SRAM sizing, coprocessor set-up), then reads of every
// bank at both halves of the address space and writes to the cartridge's
// write paths. An image (the file after a copier header, when its size is
// 512 past a multiple of 1,024) below 32 KiB or above 16 MiB is refused with
// a message; a loaded one holds the image at the start of a power-of-two
// ROM no more than twice its size (but for the 4 bytes of a sound driver's
// handshake, when the loader says it patched them there), and zeroed SRAM
// of at most 256 KiB.
// fuzz-seeds: roms
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/cart.h"
#include "core/cpu_state.h"
#include "core/snes.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzz::quiet_stdio();
  if (size > (size_t)kCartMaxRom + 1024) return -1;
  Snes *s = snes_create(g_ram);
  if (!s) return 0;
  bool loaded;
  size_t patched = SIZE_MAX;  // where the loader patched 4 bytes
  {
    fuzz::CapturedStderr said;
    loaded = snes_load(s, data, (int32_t)size);
    const std::string text = said.text();
    if (!loaded && text.find("Failed to load rom") == std::string::npos) __builtin_trap();
    const char kPatched[] = "handshake at ROM 0x";
    const size_t at = text.find(kPatched);
    if (at != std::string::npos) patched = std::strtoul(text.c_str() + at + sizeof kPatched - 1, nullptr, 16);
  }
  const size_t header = size % 1024 == 512 ? 512 : 0;
  const size_t image = size - header;
  if (loaded && (image < 32768 || image > (size_t)kCartMaxRom)) __builtin_trap();
  if (loaded) {
    const Cart &c = s->cart;
    const size_t rom_size = (size_t)c.rom_size;
    if (!c.rom || (rom_size & (rom_size - 1)) != 0 || rom_size < image || (rom_size >= 65536 && rom_size / 2 >= image) ||
        c.rom_data_size != (int32_t)image)
      __builtin_trap();
    for (size_t i = 0; i < image; i++)
      if (c.rom[i] != data[header + i] && (i < patched || i >= patched + 4)) __builtin_trap();
    if (c.sram_size < 0 || (uint32_t)c.sram_size > kCartMaxSram || (c.sram_size && !c.sram)) __builtin_trap();
    for (int32_t i = 0; i < c.sram_size; i++)
      if (c.sram[i]) __builtin_trap();
  }
  if (loaded) {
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
