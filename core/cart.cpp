/*
 * Maps a cartridge's ROM, SRAM and coprocessor into the CPU's address space for each board type,
 * and owns those buffers. cart_load copies the ROM, allocates SRAM and creates the chip from a
 * table of roles; cart_read and cart_write then decode bank and address per type. On the boards
 * that call catch_up(), the chip first runs up to the clock behind clock_source, so an access
 * meets it at the right moment. Offsets are masked with size - 1, which mirrors memory properly
 * when the size is a power of two. Saved states, chip clock stamps and a raw CPU register block
 * are handled at the end.
 */
#include "core/cart.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/snes.h"
#include "base/state_stream.h"

// ---- coprocessor roles and their stand-ins ---------------------------------

void coproc_none_run_until(void *, uint64_t) {}
// The coproc_none functions have external linkage, unlike the standin ones below, so a real chip's
// table can use them for roles it lacks.
void coproc_none_set_bus_address(void *, uint32_t) {}
bool coproc_none_irq(void *) { return false; }
uint8_t coproc_none_ram_read(void *, uint32_t) { return 0; }
void coproc_none_ram_write(void *, uint32_t, uint8_t) {}
uint8_t coproc_none_rom_read(void *, uint8_t, uint16_t, uint32_t) { return 0; }
bool coproc_none_busy(void *) { return false; }
uint8_t coproc_none_vector_read(void *, uint16_t) { return 0; }
uint8_t *coproc_none_ram_pointer(void *, uint8_t, uint16_t) { return nullptr; }
// -1 means no ROM here: cart_rom_pointer_general then falls back to LoROM for an S-DD1 bank below
// C0, and returns null for the SA-1.
int64_t coproc_none_map_rom(void *, uint8_t, uint16_t) { return -1; }
// False leaves the output byte unset, so cart_read must not use it and goes on to map_rom.
bool coproc_none_stream_read(void *, uint8_t, uint16_t, uint8_t *) { return false; }
void coproc_none_dma_register_write(void *, uint16_t, uint8_t) {}
const uint8_t *coproc_none_rom_pointer(void *, uint32_t) { return nullptr; }

namespace {

uint8_t g_standin_chip;  // every stand-in chip is this one byte

void *standin_create(Cart *) { return &g_standin_chip; }
void standin_destroy(void *) {}
void standin_reset(void *) {}
void standin_serialize(void *, StateStream *) {}
uint8_t standin_read(void *, uint8_t, uint16_t) { return 0; }
void standin_write(void *, uint8_t, uint16_t, uint8_t) {}

// The initialisers are positional and must follow the field order of CoprocRoles. Null marks an
// optional hook that callers test before use, as they do clock_only, clock_stamp and
// set_clock_stamp; the other roles are called without a test and need a function.
constexpr CoprocRoles standin(const char *name) {
  return CoprocRoles{name,
                     standin_create,
                     standin_destroy,
                     standin_reset,
                     coproc_none_run_until,
                     coproc_none_set_bus_address,
                     coproc_none_irq,
                     standin_serialize,
                     standin_read,
                     standin_write,
                     coproc_none_ram_read,
                     coproc_none_ram_write,
                     coproc_none_rom_read,
                     coproc_none_busy,
                     coproc_none_vector_read,
                     coproc_none_ram_pointer,
                     coproc_none_map_rom,
                     coproc_none_stream_read,
                     coproc_none_dma_register_write,
                     nullptr,
                     nullptr,
                     coproc_none_rom_pointer,
                     nullptr};
}

const CoprocRoles kStandinGsu = standin("superfx (stand-in)");
const CoprocRoles kStandinCx4 = standin("cx4 (stand-in)");
const CoprocRoles kStandinDsp1 = standin("dsp1 (stand-in)");
const CoprocRoles kStandinSa1 = standin("sa1 (stand-in)");
const CoprocRoles kStandinSdd1 = standin("sdd1 (stand-in)");

const CoprocRoles *g_roles[9] = {nullptr,     nullptr,       nullptr,       &kStandinGsu, &kStandinCx4,
                                 &kStandinDsp1, &kStandinDsp1, &kStandinSa1, &kStandinSdd1};

// Banks 00-3F and 80-BF, where the lower half holds work RAM, I/O and cartridge windows instead of
// plain ROM.
inline bool system_bank(uint8_t bank) { return (bank & 0x40) == 0; }
// Each bank supplies 32K, and the mask drops bank bit 7 so that 80-FF mirror 00-7F. For example
// 81:8123 gives 0x408000 & 0x3FFFFF = 0x008000, plus 0x0123, so 0x008123.
inline uint32_t lorom_offset(uint8_t bank, uint16_t addr) {
  return (((uint32_t)bank << 15) & 0x3FFFFF) | (addr & 0x7FFF);
}
// Each bank supplies 64K and only the low six bank bits count: C1:2345 and 41:2345 both give
// 0x012345.
inline uint32_t hirom_offset(uint8_t bank, uint16_t addr) {
  return (((uint32_t)bank << 16) & 0x3FFFFF) | addr;
}
// The first range stops at 7D because 7E and 7F are the console's work RAM; their mirrors FE and
// FF do belong to the cartridge.
inline bool lorom_sram_bank(uint8_t bank) {
  return (bank >= 0x70 && bank <= 0x7D) || bank >= 0xF0;
}
inline bool dsp1_reg_window(uint8_t bank, uint16_t addr) {
  uint8_t b = bank & 0x7F;
  return b <= 0x1F && addr >= 0x6000 && addr < 0x8000;
}
inline bool dsp1_sram_window(uint8_t bank, uint16_t addr) {
  uint8_t b = bank & 0x7F;
  return b >= 0x20 && b <= 0x3F && addr >= 0x6000 && addr < 0x8000;
}

// LoROM rule: -1 for none.
int64_t lorom_map(const Cart *c, uint8_t bank, uint16_t addr) {
  if (addr >= 0x8000) return lorom_offset(bank, addr);
  // Below 8000 these banks belong to SRAM when the cart has any. Without it they repeat the bank's
  // ROM half, since lorom_offset ignores address bit 15.
  if (lorom_sram_bank(bank)) return c->sram ? -1 : (int64_t)lorom_offset(bank, addr);
  if (bank & 0x40) return lorom_offset(bank, addr);
  return -1;
}
int64_t hirom_map(uint8_t bank, uint16_t addr) {
  if (system_bank(bank) && addr < 0x8000) return -1;
  return hirom_offset(bank, addr);
}

// A cart with no clock source, such as one initialised without a machine, never advances its chip
// here.
inline void catch_up(Cart *c) {
  if (c->clock_source) cart_catch_up(c, *c->clock_source);
}

inline uint8_t rom_byte(Cart *c, uint8_t bank, uint16_t addr) {
  uint8_t *p = cart_rom_pointer(c, bank, addr);
  return p ? *p : 0;
}

}  // namespace

const CoprocRoles *coproc_roles(CartType type) { return type < 9 ? g_roles[type] : nullptr; }
// Keeps the pointer, not a copy, so the table must outlive its use. A cart already loaded holds
// its own roles pointer and changes only at the next cart_load. Null and types without a chip are
// ignored.
void coproc_set_roles(CartType type, const CoprocRoles *roles) {
  if (type >= kCartSuperFx && type <= kCartSdd1 && roles) g_roles[type] = roles;
}
bool cart_type_has_coproc(CartType type) { return type >= kCartSuperFx && type <= kCartSdd1; }
bool coproc_is_built(CartType type) {
  if (!cart_type_has_coproc(type)) return true;
  const CoprocRoles *r = coproc_roles(type);
  return r && r->create && r->create != standin_create;
}

const char *cart_type_name(int type) {
  static const char *const names[] = {"unknown", "lorom", "hirom",      "superfx", "cx4",
                                      "dsp1",    "dsp1_hirom", "sa1", "sdd1"};
  return (type >= 0 && type <= 8) ? names[type] : "unknown";
}

// ---- record ----------------------------------------------------------------

void cart_init(Cart *cart, Snes *machine) {
  memset(cart, 0, sizeof(*cart));
  cart->machine = machine;
  if (machine) cart->clock_source = &machine->clock;
}

Cart *cart_create(Snes *machine) {
  Cart *c = (Cart *)calloc(1, sizeof(Cart));
  if (c) cart_init(c, machine);
  return c;
}

// Runs before the ROM and SRAM are freed, because the chip was created from the Cart and may still
// refer to them. Clearing both pointers makes a second call harmless.
static void destroy_coproc(Cart *c) {
  if (c->coproc && c->roles && c->roles->destroy) c->roles->destroy(c->coproc);
  c->coproc = nullptr;
  c->roles = nullptr;
}

// Releases what the record holds but not the record itself, and leaves it empty so that cart_load
// can fill it again.
void cart_free(Cart *cart) {
  destroy_coproc(cart);
  free(cart->rom);
  free(cart->sram);
  cart->rom = cart->sram = nullptr;
  cart->rom_size = cart->rom_data_size = cart->sram_size = 0;
}

void cart_set_clock_source(Cart *cart, const uint64_t *clock) { cart->clock_source = clock; }

// Finds the first occurrence of pat and exchanges the byte pairs at its offsets 10-11 and 12-13,
// in place. Returns the ROM offset of the changed bytes, or -1 if nothing matched. A patched spot
// no longer matches pat, so a second run leaves it alone.
int32_t cart_patch_sound_handshake(uint8_t *rom, int32_t size) {
  static const uint8_t pat[15] = {0x2F, 0x1E, 0xEB, 0xF4, 0xD0, 0xFC, 0x7E, 0xF4,
                                  0xD0, 0x10, 0xCB, 0xF4, 0xE4, 0xF5, 0xD6};
  static const uint8_t repl[4] = {0xE4, 0xF5, 0xCB, 0xF4};
  if (!rom || size < 15) return -1;
  // The last position where all 15 bytes still fit. It is itself a valid start, hence the + 1 in
  // the memchr length; a 15-byte ROM gets exactly one try.
  const uint8_t *end = rom + size - 15;
  for (const uint8_t *p = rom; p <= end;) {
    p = (const uint8_t *)memchr(p, pat[0], (size_t)(end - p) + 1);
    if (!p) break;
    if (memcmp(p, pat, 15) == 0) {
      int32_t off = (int32_t)(p - rom) + 10;
      memcpy(rom + off, repl, 4);
      fprintf(stderr, "[Korvath APU] Patched sound driver upload handshake at ROM 0x%06X\n", off);
      return off;
    }
    p++;
  }
  return -1;
}

// Replaces whatever the cart held and copies the ROM, so the caller keeps its own buffer. False
// means memory ran out and the cart is left empty with type unknown. An absent ROM, or a chip that
// could not be created, still returns true.
bool cart_load(Cart *cart, CartType type, const uint8_t *rom, int32_t rom_size, int32_t sram_size) {
  destroy_coproc(cart);
  free(cart->rom);
  free(cart->sram);
  cart->rom = cart->sram = nullptr;
  cart->rom_size = cart->rom_data_size = cart->sram_size = 0;
  cart->type = type;
  if (rom_size > 0 && rom) {
    cart->rom = (uint8_t *)malloc((size_t)rom_size);
    if (!cart->rom) {
      fprintf(stderr, "Failed to load rom: out of memory for %d bytes\n", rom_size);
      cart->type = kCartUnknown;
      return false;
    }
    memcpy(cart->rom, rom, (size_t)rom_size);
    cart->rom_size = cart->rom_data_size = rom_size;
  }
  if (sram_size >= 1) {
    cart->sram = (uint8_t *)calloc(1, (size_t)sram_size);
    if (!cart->sram) {
      fprintf(stderr, "Failed to load rom: out of memory for %d bytes of SRAM\n", sram_size);
      free(cart->rom);
      cart->rom = nullptr;
      cart->rom_size = cart->rom_data_size = 0;
      cart->type = kCartUnknown;
      return false;
    }
    cart->sram_size = sram_size;
  }
  // Works on the cart's copy, before the chip is created, so the chip starts from the patched ROM.
  // With no ROM the pointer is null and the call returns -1.
  cart_patch_sound_handshake(cart->rom, cart->rom_size);
  if (cart_type_has_coproc(type)) {
    const CoprocRoles *r = coproc_roles(type);
    if (r && r->create) {
      // Set before create, so the chip's constructor can already see its roles in the cart; taken
      // back if create fails, so roles and coproc are both set or both null.
      cart->roles = r;
      cart->coproc = r->create(cart);
      if (!cart->coproc) cart->roles = nullptr;
    }
  }
  return true;
}

// ---- mapping -----------------------------------------------------------------

uint8_t *cart_rom_pointer_general(Cart *c, uint8_t bank, uint16_t addr) {
  // The SuperFX's ROM is reached through its chip only (cart_read).
  if (c->type == kCartSuperFx) return nullptr;
  if (!c->rom || c->rom_size <= 0 || bank == 0x7E || bank == 0x7F) return nullptr;
  int64_t off = -1;
  switch (c->type) {
    case kCartLoRom:
      off = lorom_map(c, bank, addr);
      break;
    case kCartHiRom:
      off = hirom_map(bank, addr);
      break;
    case kCartCx4:
      if (addr >= 0x8000 || (bank & 0x40)) off = lorom_offset(bank, addr);
      break;
    case kCartDsp1:
    case kCartDsp1HiRom:
      if (dsp1_reg_window(bank, addr)) return nullptr;
      if (c->sram && dsp1_sram_window(bank, addr)) return nullptr;
      off = c->type == kCartDsp1 ? lorom_map(c, bank, addr) : hirom_map(bank, addr);
      break;
    case kCartSa1:
      // The chip decides which ROM block appears in a bank, so the answer can change while the
      // program runs and should not be kept by callers.
      if (c->coproc && c->roles) off = c->roles->map_rom(c->coproc, bank, addr);
      break;
    case kCartSdd1:
      if (system_bank(bank) && addr >= 0x4800 && addr <= 0x4807) return nullptr;
      if (bank >= 0xC0) {
        if (c->coproc && c->roles) off = c->roles->map_rom(c->coproc, bank, addr);
      } else {
        if (c->coproc && c->roles) off = c->roles->map_rom(c->coproc, bank, addr);
        // Below bank C0 the chip gets first say and plain LoROM fills in; from C0 up there is no
        // fallback.
        if (off < 0) off = lorom_map(c, bank, addr);
      }
      break;
    default:
      return nullptr;
  }
  if (off < 0) return nullptr;
  // Mirrors a smaller ROM: with 1 MB, offset 0x208123 & 0x0FFFFF becomes 0x008123. The result
  // stays inside the buffer for any positive size.
  return c->rom + ((uint64_t)off & (uint64_t)(c->rom_size - 1));
}

uint8_t cart_read_lorom(Cart *c, uint8_t bank, uint16_t addr) {
  if (lorom_sram_bank(bank) && addr < 0x8000 && c->sram) {
    // The low four bank bits pick a 32K block, then the size mask mirrors it. 71:0010 gives
    // 0x8010, which in 8K of SRAM becomes 0x0010. cart_write_lorom_sram must use the same formula.
    uint32_t off = ((((uint32_t)bank & 0x0F) << 15) | addr) & (uint32_t)(c->sram_size - 1);
    return c->sram[off];
  }
  return rom_byte(c, bank, addr);
}

void cart_write_lorom_sram(Cart *c, uint8_t bank, uint16_t addr, uint8_t value) {
  if (lorom_sram_bank(bank) && addr < 0x8000 && c->sram) {
    uint32_t off = ((((uint32_t)bank & 0x0F) << 15) | addr) & (uint32_t)(c->sram_size - 1);
    c->sram[off] = value;
  }
}

static inline bool hirom_sram_window(uint8_t bank, uint16_t addr) {
  return system_bank(bank) && addr >= 0x6000 && addr < 0x8000;
}
// Each bank shows 8K, selected by the low six bank bits. 21:6010 gives 0x42010, which is 0x2010 in
// 32K of SRAM and 0x0010 in 8K. Needs a cart with SRAM, as the mask comes from its size.
static inline uint32_t hirom_sram_offset(const Cart *c, uint8_t bank, uint16_t addr) {
  return ((((uint32_t)bank << 13) & 0x7FFFF) | (addr & 0x1FFF)) & (uint32_t)(c->sram_size - 1);
}

uint8_t cart_read_hirom(Cart *c, uint8_t bank, uint16_t addr) {
  if (hirom_sram_window(bank, addr) && c->sram) return c->sram[hirom_sram_offset(c, bank, addr)];
  return rom_byte(c, bank, addr);
}

void cart_write_hirom_sram(Cart *c, uint8_t bank, uint16_t addr, uint8_t value) {
  if (hirom_sram_window(bank, addr) && c->sram) c->sram[hirom_sram_offset(c, bank, addr)] = value;
}

// The SuperFX board, its ROM halves of the system banks first (the CPU's
// code and data are read there most).
uint8_t cart_read_superfx(Cart *c, uint8_t bank, uint16_t addr) {
  void *chip = c->coproc;
  if (!chip) return 0;
  const CoprocRoles *r = c->roles;
  if (system_bank(bank)) {
    // The chip gets both the CPU address and the linear ROM offset. cart_plain_page computes the
    // same offsets and must change along with these.
    if (addr >= 0x8000) return r->rom_read(chip, bank, addr, lorom_offset(bank, addr));
    if (addr >= 0x3000 && addr < 0x3300) return r->read(chip, bank, addr);
    if (addr >= 0x6000) return r->ram_read(chip, addr & 0x1FFF);
    return 0;
  }
  // Matches banks 70, 71, F0 and F1, two 64K halves of the chip's RAM. It has to come before the
  // ROM line, which would otherwise claim these banks.
  if ((bank & 0x7E) == 0x70) return r->ram_read(chip, (((uint32_t)bank & 1) << 16) | addr);
  // Banks 40 up hold linear 64K blocks: 41:2345 and C1:2345 both give 0x012345.
  return r->rom_read(chip, bank, addr, ((((uint32_t)bank & 0x7F) - 0x40) << 16) | addr);
}

uint8_t cart_read(Cart *c, uint8_t bank, uint16_t addr) {
  // Leaves before the catch_up calls below: SuperFX accesses go to the chip without being brought
  // up to the clock here, and cart_write does likewise.
  if (c->type == kCartSuperFx) return cart_read_superfx(c, bank, addr);
  void *chip = c->coproc;
  const CoprocRoles *r = c->roles;
  switch (c->type) {
    case kCartLoRom:
      return cart_read_lorom(c, bank, addr);
    case kCartHiRom:
      return cart_read_hirom(c, bank, addr);
    case kCartCx4:
      catch_up(c);
      if (chip && system_bank(bank) && addr >= 0x6000 && addr < 0x8000) return r->read(chip, bank, addr);
      // While the chip is busy it answers for the top 64 bytes of banks 00 and 80, where the CPU
      // fetches its vectors. Other ROM addresses still go through the LoROM path.
      if (chip && (bank == 0x00 || bank == 0x80) && addr >= 0xFFC0 && r->busy(chip))
        return r->vector_read(chip, addr);
      return cart_read_lorom(c, bank, addr);
    case kCartDsp1:
    case kCartDsp1HiRom:
      catch_up(c);
      if (dsp1_reg_window(bank, addr)) return chip ? r->read(chip, bank, addr) : 0;
      // The bank plays no part in the offset, so each bank of the window shows the same 8K.
      if (c->sram && dsp1_sram_window(bank, addr))
        return c->sram[(addr & 0x1FFF) & (uint32_t)(c->sram_size - 1)];
      return c->type == kCartDsp1 ? cart_read_lorom(c, bank, addr) : cart_read_hirom(c, bank, addr);
    case kCartSa1:
      catch_up(c);
      // Without a chip this board reads FF, where the others read 0.
      return chip ? r->read(chip, bank, addr) : 0xFF;
    case kCartSdd1:
      catch_up(c);
      if (system_bank(bank) && addr >= 0x4800 && addr <= 0x4807) return chip ? r->read(chip, bank, addr) : 0;
      if (bank >= 0xC0) {
        uint8_t v;
        // A stream in progress takes priority over the mapped ROM; v is valid only when
        // stream_read returns true.
        if (chip && addr >= 0x8000 && r->stream_read(chip, bank, addr, &v)) return v;
        if (chip) {
          int64_t off = r->map_rom(chip, bank, addr);
          return r->rom_read(chip, bank, addr, off < 0 ? 0 : (uint32_t)off);
        }
        return 0;
      }
      return cart_read_lorom(c, bank, addr);
    default:
      return 0;
  }
}

namespace {

// p when the page's last byte lies 255 bytes on from its first (q).
const uint8_t *page_in_a_row(const uint8_t *p, const uint8_t *q) { return p && q == p + 255 ? p : nullptr; }

// Looking up both ends of the page rejects one that is unmapped or that wraps inside a very small
// ROM, where the last byte is not 255 after the first.
const uint8_t *rom_page(Cart *c, uint8_t bank, uint16_t page) {
  return page_in_a_row(cart_rom_pointer(c, bank, page), cart_rom_pointer(c, bank, (uint16_t)(page | 0xFF)));
}

}  // namespace

// Returns the 256 bytes of a page for direct reading, or null when reads must go through
// cart_read. Boards whose reads call catch_up() take the default branch, since a direct read would
// bypass it. The pointer is for reads only.
const uint8_t *cart_plain_page(Cart *c, uint8_t bank, uint16_t page) {
  page &= 0xFF00;
  switch (c->type) {
    case kCartLoRom:
      if (lorom_sram_bank(bank) && page < 0x8000 && c->sram) {
        // With a multiple of 256 the mask keeps the page start aligned, leaving 255 bytes after
        // it: page 7F00 in 8K lands at 0x1F00 and ends at 0x1FFF. Other sizes could run past the
        // buffer, so they take the slow path.
        if (c->sram_size < 256 || (c->sram_size & 0xFF)) return nullptr;
        return c->sram + (((((uint32_t)bank & 0x0F) << 15) | page) & (uint32_t)(c->sram_size - 1));
      }
      return rom_page(c, bank, page);
    case kCartHiRom:
      if (hirom_sram_window(bank, page) && c->sram) {
        if (c->sram_size < 256 || (c->sram_size & 0xFF)) return nullptr;
        return c->sram + hirom_sram_offset(c, bank, page);
      }
      return rom_page(c, bank, page);
    case kCartSuperFx: {
      void *chip = c->coproc;
      if (!chip) return nullptr;
      if (system_bank(bank) && page >= 0x3000 && page < 0x3300) return nullptr;
      // The same two RAM windows as cart_read_superfx, tested before ROM because banks 70 and 71
      // also have bit 0x40 set.
      const bool ram = (bank & 0x7E) == 0x70 || (system_bank(bank) && page >= 0x6000 && page < 0x8000);
      if (ram)
        return page_in_a_row(c->roles->ram_pointer(chip, bank, page),
                             c->roles->ram_pointer(chip, bank, (uint16_t)(page | 0xFF)));
      // ROM at the offsets cart_read hands the chip.
      uint32_t offset;
      if (bank & 0x40)
        offset = ((((uint32_t)bank & 0x7F) - 0x40) << 16) | page;
      else if (page >= 0x8000)
        offset = lorom_offset(bank, page);
      else
        return nullptr;
      return page_in_a_row(c->roles->rom_pointer(chip, offset), c->roles->rom_pointer(chip, offset | 0xFF));
    }
    default:
      return nullptr;
  }
}

// Writes that land on ROM are dropped, except on the SA-1, whose chip receives every write and
// decides for itself.
void cart_write(Cart *c, uint8_t bank, uint16_t addr, uint8_t value) {
  void *chip = c->coproc;
  const CoprocRoles *r = c->roles;
  switch (c->type) {
    case kCartLoRom:
      cart_write_lorom_sram(c, bank, addr, value);
      return;
    case kCartHiRom:
      cart_write_hirom_sram(c, bank, addr, value);
      return;
    case kCartSuperFx:
      if (!chip) return;
      if (system_bank(bank) && addr >= 0x3000 && addr < 0x3300) {
        r->write(chip, bank, addr, value);
      } else if (bank == 0x70 || bank == 0x71 || bank == 0xF0 || bank == 0xF1) {
        r->ram_write(chip, (((uint32_t)bank & 1) << 16) | addr, value);
      } else if (system_bank(bank) && addr >= 0x6000 && addr < 0x8000) {
        r->ram_write(chip, addr & 0x1FFF, value);
      }
      return;
    case kCartCx4:
      // The chip must run up to now with its old contents before the write changes them; the same
      // holds for the other catch_up calls here.
      catch_up(c);
      if (system_bank(bank) && addr >= 0x6000 && addr < 0x8000) {
        if (chip) r->write(chip, bank, addr, value);
      } else {
        cart_write_lorom_sram(c, bank, addr, value);
      }
      return;
    case kCartDsp1:
    case kCartDsp1HiRom:
      catch_up(c);
      if (dsp1_reg_window(bank, addr)) {
        if (chip) r->write(chip, bank, addr, value);
      } else if (c->sram && dsp1_sram_window(bank, addr)) {
        c->sram[(addr & 0x1FFF) & (uint32_t)(c->sram_size - 1)] = value;
      } else if (c->type == kCartDsp1) {
        cart_write_lorom_sram(c, bank, addr, value);
      } else {
        cart_write_hirom_sram(c, bank, addr, value);
      }
      return;
    case kCartSa1:
      catch_up(c);
      if (chip) r->write(chip, bank, addr, value);
      return;
    case kCartSdd1:
      catch_up(c);
      if (system_bank(bank) && addr >= 0x4800 && addr <= 0x4807) {
        if (chip) r->write(chip, bank, addr, value);
      } else {
        cart_write_lorom_sram(c, bank, addr, value);
      }
      return;
    default:
      return;
  }
}

// Resets the chip only; SRAM keeps its contents, as battery-backed memory should.
void cart_reset(Cart *c) {
  if (c->coproc && c->roles) c->roles->reset(c->coproc);
}

namespace {

// Kept out of line so that the frequent SuperFX and SA-1 paths stay small. The S-DD1 is not run by
// the clock at all.
__attribute__((noinline)) void catch_up_other_chip(Cart *c, uint64_t time) {
  switch (c->type) {
    case kCartSdd1:
      break;
    default:
      c->roles->run_until(c->coproc, time);
      break;
  }
}

}  // namespace

void cart_catch_up_chip(Cart *c, uint64_t time) {
  const CoprocRoles *r = c->roles;
  if (!c->coproc || !r) return;
  // The SuperFX is caught up the most often, and only by its clock.
  if (__builtin_expect(c->type == kCartSuperFx, 1)) {
    r->run_until(c->coproc, time);
    return;
  }
  // The SA-1 next, told first where the CPU's bus stands (its ROM reads
  // wait while the CPU is on the ROM).
  if (c->type == kCartSa1) {
    r->set_bus_address(c->coproc, c->last_bus_address);
    r->run_until(c->coproc, time);
    return;
  }
  catch_up_other_chip(c, time);
}

// Passes on the chip's own answer; a chip without the hook, or no chip, gives false.
bool cart_catch_up_clock_only(const Cart *c) {
  return c->coproc && c->roles && c->roles->clock_only && c->roles->clock_only(c->coproc);
}

// Asks the chip as it stands, without catching it up first, so the answer is only as recent as the
// last catch-up. The DSP-1 and S-DD1 boards never raise an interrupt here.
bool cart_irq_pending(Cart *c) {
  if (!c->coproc || !c->roles) return false;
  switch (c->type) {
    case kCartSuperFx:
    case kCartCx4:
    case kCartSa1:
      return c->roles->irq_pending(c->coproc);
    default:
      return false;
  }
}

namespace {
CartStateVersionFn g_state_version_source;
// Version of the state being transferred; without a source installed it is the current
// kStateVersion.
int state_version() { return g_state_version_source ? g_state_version_source() : kStateVersion; }
}  // namespace

void cart_set_state_version_source(CartStateVersionFn fn) { g_state_version_source = fn; }

// The order of transfers is the state format: SRAM, then for the SA-1 its bus address, then the
// chip. Sizes are not stored, so a state fits only a cart of the same type and SRAM size.
void cart_serialize(Cart *c, StateStream *s) {
  if (c->sram && c->sram_size > 0) s->transfer(s, c->sram, (size_t)c->sram_size);
  if (!c->coproc || !c->roles) return;
  switch (c->type) {
    case kCartSuperFx:
      // States before version 9 carry no SuperFX data, and reading it from them would throw off
      // everything after it.
      if (state_version() >= 9) c->roles->serialize(c->coproc, s);
      break;
    case kCartCx4:
    case kCartDsp1:
    case kCartDsp1HiRom:
    case kCartSdd1:
      c->roles->serialize(c->coproc, s);
      break;
    case kCartSa1:
      state_xfer(s, c->last_bus_address);
      c->roles->serialize(c->coproc, s);
      break;
    default:
      break;
  }
}

// On false the output is left untouched, so the caller must test the result.
bool cart_clock_stamp(const Cart *c, uint64_t *out) {
  if (!c->coproc || !c->roles || !c->roles->clock_stamp) return false;
  *out = c->roles->clock_stamp(c->coproc);
  return true;
}

// Sets the chip's clock stamp to the saved one if it lies within kFrameMaster of now, ahead or
// behind, and otherwise to now. A saved stamp exactly kFrameMaster back is kept; one cycle further
// back is replaced. Null for saved means now.
void cart_clock_rebase(Cart *c, const uint64_t *saved) {
  if (!c->coproc || !c->roles || !c->roles->set_clock_stamp || !c->clock_source) return;
  // The bus clock stands while the CPU waits, and the chip is caught up to
  // the machine clock meanwhile: the later of the two is the moment.
  uint64_t now = *c->clock_source;
  if (c->machine && c->machine->clock > now) now = c->machine->clock;
  uint64_t t = now;
  if (saved) {
    // Subtracts the smaller from the larger, as the values are unsigned and a stamp ahead of now
    // would wrap to a huge gap.
    const uint64_t gap = *saved > now ? *saved - now : now - *saved;
    if (gap <= kFrameMaster) t = *saved;
  }
  c->roles->set_clock_stamp(c->coproc, t);
}

// ---- CPU block -----------------------------------------------------------------

void snes_cpu_block_create(SnesCpuBlock *b) { memset(b, 0, sizeof(*b)); }

// Clears bytes 0 to 22 and then sets the non-zero defaults; byte 23 survives the reset.
void snes_cpu_block_reset(SnesCpuBlock *b) {
  uint8_t keep = b->bytes[23];
  memset(b->bytes, 0, 23);
  b->bytes[6] = 0x00;
  b->bytes[7] = 0x01;
  b->bytes[18] = 1;
  b->bytes[20] = b->bytes[21] = b->bytes[22] = 1;
  b->bytes[23] = keep;
}

// A partial reset: bytes it does not name keep their values. It is not interchangeable with
// snes_cpu_block_reset, which leaves byte 6 at 0 and bytes 20 to 22 at 1, where this one leaves FF
// and 0.
void snes_reset_cpu_block(SnesCpuBlock *b) {
  b->bytes[6] = 0xFF;
  b->bytes[7] = 0x01;
  b->bytes[10] = b->bytes[11] = 0;
  b->bytes[18] = 1;
  for (int k = 19; k <= 22; k++) b->bytes[k] = 0;
}

// Transfers the array raw, so its length and the meaning of each position are part of the state
// format.
void snes_cpu_block_transfer(SnesCpuBlock *b, StateStream *s) { s->transfer(s, b->bytes, sizeof(b->bytes)); }
