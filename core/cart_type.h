// The cartridge kinds the machine tells apart by the ROM's header (the plain
// LoROM and HiROM maps and each coprocessor board), with their names.
#pragma once
#include <cstdint>

enum CartType : uint8_t {
  kCartUnknown = 0,
  kCartLoRom = 1,
  kCartHiRom = 2,
  kCartSuperFx = 3,
  kCartCx4 = 4,
  kCartDsp1 = 5,
  kCartDsp1HiRom = 6,
  kCartSa1 = 7,
  kCartSdd1 = 8,
};

// "unknown", "lorom", "hirom", "superfx", "cx4", "dsp1", "dsp1_hirom", "sa1",
// "sdd1"; "unknown" beyond.
const char *cart_type_name(int type);
