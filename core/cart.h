// The cartridge: ROM and SRAM with their mapping, ROM loading (header
// scoring, type detection, copier header, mirroring, SRAM sizing) and the
// one coprocessor, driven through its roles.
#pragma once
#include <cstddef>
#include <cstdint>

#include "base/cart_image.h"
#include "core/cart_type.h"
#include "core/coproc_roles.h"

struct Snes;
struct StateStream;

struct Cart {
  Snes *machine;
  CartType type;
  uint8_t *rom;       // mirrored image, owned
  int32_t rom_size;   // power of two, at least 32,768
  int32_t rom_data_size;  // as loaded: copier header removed, before mirroring
  uint8_t *sram;      // owned, zero-filled at load; null for none
  int32_t sram_size;
  const uint64_t *clock_source;
  uint32_t last_bus_address;
  // At most one coprocessor, with the roles that drive it.
  void *coproc;
  const CoprocRoles *roles;
  uint8_t pal;
};

// 24-byte CPU register image kept for the save-state format.
struct SnesCpuBlock {
  uint8_t bytes[24];
};
static_assert(sizeof(SnesCpuBlock) == 24, "the CPU block is a save-state format");

// One internal-header candidate.
struct RomHeader {
  int32_t position;
  int16_t score;
  char title[22];  // 21 characters, bytes outside $20-$7E as '.'
  uint8_t map_mode, cart_type, rom_exp, ram_exp, region, maker, version;
  uint16_t complement, checksum, reset_vector;
  uint8_t kind;  // 3 extended (maker $33), 2 when the title's last byte is 0, else 1
  uint8_t subtype, exp_flash_exp, exp_ram_exp, special_version;
  char maker_code[3];
  char game_code[5];
  uint8_t pal;
};

// Largest cartridge RAM (header value 8); larger header values are capped.
constexpr uint32_t kCartMaxSram = 256 * 1024;
// The largest ROM image and the copier-header rule: base/cart_image.h.

bool snes_load(Snes *snes, const uint8_t *data, int32_t size);
void snes_score_header(const uint8_t *data, int32_t size, int32_t position, RomHeader *out);
// Mirrors `len` bytes at the front of `buf` (capacity at least the result)
// up to the next power of two from 32,768; gives the new size.
int32_t cart_mirror_size(int32_t len);
void cart_mirror_image(uint8_t *buf, int32_t len, int32_t new_size);

// Cart lifecycle: cart_init sets up a record held by value.
void cart_init(Cart *cart, Snes *machine);
Cart *cart_create(Snes *machine);
void cart_free(Cart *cart);  // releases ROM, SRAM and coprocessor
bool cart_load(Cart *cart, CartType type, const uint8_t *rom, int32_t rom_size, int32_t sram_size);
void cart_set_clock_source(Cart *cart, const uint64_t *clock);
inline void cart_latch_address(Cart *cart, uint8_t bank, uint16_t addr) {
  cart->last_bus_address = ((uint32_t)bank << 16) | addr;
}
// A pointer to the ROM byte at bank:addr, or null when the address maps to
// no ROM byte. The two plain boards' ROM halves are answered inline.
uint8_t *cart_rom_pointer_general(Cart *cart, uint8_t bank, uint16_t addr);
inline uint8_t *cart_rom_pointer(Cart *cart, uint8_t bank, uint16_t addr) {
  if (cart->rom && (bank & 0xFE) != 0x7E) {
    const uint32_t mask = (uint32_t)cart->rom_size - 1;
    if (cart->type == kCartLoRom && addr >= 0x8000)
      return cart->rom + (((((uint32_t)bank << 15) & 0x3FFFFF) | (addr & 0x7FFF)) & mask);
    if (cart->type == kCartHiRom && (addr >= 0x8000 || (bank & 0x40)))
      return cart->rom + (((((uint32_t)bank << 16) & 0x3FFFFF) | addr) & mask);
  }
  return cart_rom_pointer_general(cart, bank, addr);
}
uint8_t cart_read(Cart *cart, uint8_t bank, uint16_t addr);
// cart_read of a SuperFX board (its type checked by the caller).
uint8_t cart_read_superfx(Cart *cart, uint8_t bank, uint16_t addr);
// The 256 bytes of the page at bank:page (page a multiple of 256) in a row,
// where cart_read would give each of them straight from memory and do
// nothing else: ROM and SRAM of the plain boards, the SuperFX's RAM and ROM
// while the CPU holds them. Null for everything else (registers, unmapped bytes,
// the boards whose reads catch their chip up, memory smaller than a page).
const uint8_t *cart_plain_page(Cart *cart, uint8_t bank, uint16_t page);
void cart_write(Cart *cart, uint8_t bank, uint16_t addr, uint8_t value);
uint8_t cart_read_lorom(Cart *cart, uint8_t bank, uint16_t addr);
void cart_write_lorom_sram(Cart *cart, uint8_t bank, uint16_t addr, uint8_t value);
uint8_t cart_read_hirom(Cart *cart, uint8_t bank, uint16_t addr);
void cart_write_hirom_sram(Cart *cart, uint8_t bank, uint16_t addr, uint8_t value);
void cart_reset(Cart *cart);
// Runs the coprocessor present up to the master-clock time (nothing without one).
void cart_catch_up_chip(Cart *cart, uint64_t time);
inline void cart_catch_up(Cart *cart, uint64_t time) {
  if (cart->coproc) cart_catch_up_chip(cart, time);
}
// Whether catching the coprocessor up now only moves its clock (see
// CoprocRoles::clock_only): false without one.
bool cart_catch_up_clock_only(const Cart *cart);
bool cart_irq_pending(Cart *cart);
void cart_serialize(Cart *cart, StateStream *s);
// Where cart_serialize reads the state version of the stream (the machine
// installs snes_state_version_get); without one, the current version.
typedef int (*CartStateVersionFn)();
void cart_set_state_version_source(CartStateVersionFn fn);
// The clocked coprocessor's stamp (false without one).
bool cart_clock_stamp(const Cart *cart, uint64_t *out);
// After a state load, once the machine clock is back: the chip goes on from
// `saved` (its stamp when the state was written) when that lies within a
// frame of the clock source (or of the machine clock, when that is later),
// else from that clock itself.
void cart_clock_rebase(Cart *cart, const uint64_t *saved);
// Offset of the sound-driver handshake patch applied by cart_load, or -1.
int32_t cart_patch_sound_handshake(uint8_t *rom, int32_t size);

void snes_cpu_block_create(SnesCpuBlock *block);
void snes_cpu_block_reset(SnesCpuBlock *block);
void snes_reset_cpu_block(SnesCpuBlock *block);
void snes_cpu_block_transfer(SnesCpuBlock *block, StateStream *s);
