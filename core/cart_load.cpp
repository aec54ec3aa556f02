// ROM loading: copier header by the file's size, internal-header scoring at
// the LoROM and HiROM places, cartridge type, mirroring and SRAM sizing.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/cart.h"
#include "core/snes.h"
#include "core/machine_services.h"

namespace {

// Turns a raw ROM file into an installed cartridge. The loader strips any copier header, scores
// the internal header at two places, and takes the map mode, board type and RAM size from the
// winner. It then mirrors the image to a power of two in a temporary buffer and hands that to
// cart_load. Each rejection after the null-machine check goes through one helper that empties the
// machine's cartridge, so a failed load also drops the cartridge that was there before.
inline uint16_t le16(const uint8_t *p) { return (uint16_t)(p[0] | (p[1] << 8)); }

// 1,024 << (exponent and 31) without overflow.
inline uint64_t size_from_exp(uint8_t e) { return 1024ull << (e & 31); }

bool title_begins(const RomHeader &h, const char *prefix) {
  return strncmp(h.title, prefix, strlen(prefix)) == 0;
}

}  // namespace

// Fills the record and rates how plausible a header at pos is. The score only has meaning relative
// to another candidate's: the best possible is 47, and -50 marks a place that could not be read.
void snes_score_header(const uint8_t *data, int32_t size, int32_t pos, RomHeader *h) {
  memset(h, 0, sizeof(*h));
  h->position = pos;
  h->score = -50;
  // The fields reach from p - 16 (maker code) to p + 61 (high byte of the reset vector), so both
  // ends must lie inside the image.
  if (!data || pos < 16 || (int64_t)pos + 62 > size) return;
  const uint8_t *p = data + pos;
  for (int k = 0; k < 21; k++) {
    uint8_t c = p[k];
    h->title[k] = (c >= 0x20 && c <= 0x7E) ? (char)c : '.';
  }
  h->title[21] = 0;
  h->map_mode = p[21];
  h->cart_type = p[22];
  h->rom_exp = p[23];
  h->ram_exp = p[24];
  h->region = p[25];
  h->maker = p[26];
  h->version = p[27];
  h->complement = le16(p + 28);
  h->checksum = le16(p + 30);
  h->reset_vector = le16(p + 60);
  h->kind = h->maker == 0x33 ? 3 : (p[20] == 0 ? 2 : 1);
  if (h->kind == 3) {
    memcpy(h->maker_code, p - 16, 2);
    memcpy(h->game_code, p - 14, 4);
    h->exp_flash_exp = p[-4];
    h->exp_ram_exp = p[-3];
    h->special_version = p[-2];
  }
  // Kind 1 headers report sub-type 0, so a stray byte before the title cannot select a coprocessor
  // later.
  h->subtype = (h->kind == 2 || h->kind == 3) ? p[-1] : 0;
  h->pal = ((h->region >= 2 && h->region <= 12) || h->region == 17) ? 1 : 0;

  const int S = h->map_mode >> 4, M = h->map_mode & 15;
  const int C = h->cart_type >> 4, L = h->cart_type & 15;
  int score = 0;
  score += (M == 0 || M == 1 || M == 2 || M == 3 || M == 5) ? 5 : -2;
  score += (C >= 6 && C <= 13) ? -2 : 5;
  score += (L == 7 || L == 8 || L >= 11) ? -2 : 5;
  score += h->region <= 20 ? 5 : -2;
  // Added in 32 bits, so a carry cannot wrap into a false match: $1234 + $EDCB gives $FFFF and
  // earns the 8 points.
  score += ((uint32_t)h->checksum + h->complement == 0xFFFF) ? 8 : -6;
  score += h->reset_vector >= 0x8000 ? 8 : -20;
  const bool fast = S == 2 || S == 3;
  // File offset of the reset code, assuming this candidate's map is right. Vector $8123 gives
  // $0123 for the header at $7FC0 and $8123 for the one at $FFC0, so each candidate is judged by a
  // different byte.
  int64_t t = (int64_t)pos - 0x7FC0 + (h->reset_vector & 0x7FFF);
  if (t < 0 || t >= size) {
    score += fast ? -15 : -24;
  } else {
    uint8_t op = data[t];
    if (op == 0x78 || op == 0x18)
      score += fast ? 11 : 2;
    else
      score += fast ? 5 : -4;
    if (op == 0x4C || op == 0x5C || op == 0x9C) score += 3;
    if (op == 0x00 || op == 0xFF || op == 0xDB) score -= 6;
  }
  h->score = (int16_t)score;
}

// Doubles in 64 bits so the shift cannot overflow. A length that is already a power of two comes
// back unchanged; 0x280000 gives 0x400000.
int32_t cart_mirror_size(int32_t len) {
  int64_t n = 32768;
  while (n < len) n <<= 1;
  return (int32_t)n;
}

void cart_mirror_image(uint8_t *buf, int32_t len, int32_t new_size) {
  int64_t cur = len;
  // Works from the lowest set bit of the length up, repeating the last b bytes each time. For
  // 0x280000 bytes into 0x400000, the last 0x80000 are doubled to reach 0x300000, then the last
  // 0x100000 to reach 0x400000.
  for (int64_t b = 1; cur < new_size && b < new_size; b <<= 1) {
    if (cur & b) {
      if (cur + b > new_size) break;
      memcpy(buf + cur, buf + cur - b, (size_t)b);
      cur += b;
    }
  }
  // An image shorter than a bit pattern can fill (only below 32 KiB, which
  // the loader refuses) is padded by repeating from the start.
  while (cur < new_size) {
    int64_t chunk = cur < new_size - cur ? cur : new_size - cur;
    // With a length of 0 there is nothing to repeat, and without this exit the loop would never
    // end.
    if (chunk <= 0) break;
    memcpy(buf + cur, buf, (size_t)chunk);
    cur += chunk;
  }
}

static bool refuse(Snes *snes) {
  // A refused image leaves no cartridge installed.
  cart_free(&snes->cart);
  snes->cart.type = kCartUnknown;
  return false;
}

bool snes_load(Snes *snes, const uint8_t *data, int32_t size) {
  // Returns directly because refuse() dereferences the machine.
  if (!snes) return false;
  if (!data || size < 32768) {
    fprintf(stderr, "Failed to load rom: rom too small (%d bytes)\n", size < 0 ? 0 : (data ? size : 0));
    return refuse(snes);
  }
  // The 512 bytes of slack leave room for a copier header; the exact limit is applied to the
  // stripped length below.
  if (size > kCartMaxRom + 512) {
    fprintf(stderr, "Failed to load rom: rom too large (%d bytes, at most %d)\n", size, kCartMaxRom + 512);
    return refuse(snes);
  }
  // The file's size alone says whether a copier header stands in front of
  // the image, by the rule the ROM identity, the mods and the patch readers
  // share; the internal header is then looked for in the image only, at the
  // LoROM and the HiROM place.
  const int32_t header = (int32_t)cart_copier_header_size((size_t)size);
  const uint8_t *img = data + header;
  const int32_t len = size - header;
  if (len < 32768) {
    fprintf(stderr, "Failed to load rom: rom too small (%d bytes)\n", len);
    return refuse(snes);
  }
  if (len > kCartMaxRom) {
    fprintf(stderr, "Failed to load rom: rom too large (%d bytes, at most %d)\n", size, kCartMaxRom + header);
    return refuse(snes);
  }
  RomHeader lo, hi;
  snes_score_header(img, len, 0x7FC0, &lo);
  // A shorter image cannot hold the HiROM header, so that candidate gets the unreadable score and
  // can never win.
  if (len >= 0x10000) {
    snes_score_header(img, len, 0xFFC0, &hi);
  } else {
    memset(&hi, 0, sizeof(hi));
    hi.position = 0xFFC0;
    hi.score = -50;
  }
  // Ties keep LoROM, and a negative LoROM score counts as 0 against HiROM.
  const bool hirom = hi.score > (lo.score < 0 ? 0 : lo.score);
  const RomHeader &h = hirom ? hi : lo;

  const int S = h.map_mode >> 4, M = h.map_mode & 15;
  const int C = h.cart_type >> 4, L = h.cart_type & 15;
  // The winning place gives the plain map; the coprocessor checks below replace it where the
  // header names a chip.
  CartType type = hirom ? kCartHiRom : kCartLoRom;
  if (C == 1) {
    type = kCartSuperFx;
  } else if (C == 3) {
    type = kCartSa1;
  } else if (C == 15 && h.subtype == 0x10) {
    type = kCartCx4;
  } else if (C == 0 && (L == 3 || L == 5)) {
    if (S == 2 && M == 0 && L == 3) {
      // The title must match all 21 characters, including the five padding spaces.
      type = kCartDsp1;
    } else if (strcmp(h.title, "SUPER MARIO KART     ") == 0 && S == 3 && M == 1 && L == 5) {
      type = kCartDsp1HiRom;
    } else {
      fprintf(stderr, "Failed to load rom: unsupported NEC DSP board (map=%x, cartridge type=%02x)\n", h.map_mode,
              h.cart_type);
      return refuse(snes);
    }
  } else if (C == 15) {
    fprintf(stderr,
            "Warning! Unmodelled custom coprocessor ($FFBF sub-type %02x) — its register window is unbacked; "
            "expect off-rails reads.\n",
            h.subtype);
  }
  // Comes last so that a title match overrides whichever type was chosen above. A board refused in
  // the DSP branch never gets here.
  if ((C == 4 && (L == 3 || L == 5) && h.maker == 0x33) || title_begins(h, "STAR OCEAN") ||
      title_begins(h, "STREET FIGHTER ALPHA2") || title_begins(h, "STREET FIGHTER ZERO2"))
    type = kCartSdd1;
  fprintf(stderr, "[snes_load] name=%s coproc=%d chips=%d maker=%02x -> cartType=%d\n", h.title, C, L, h.maker,
          (int)type);

  // SRAM size. The header's RAM byte is an unbounded shift; no cartridge has
  // more than 256 KiB (value 8), so larger values are capped.
  uint32_t ram_size;
  // Only the low five bits count, as in size_from_exp, so $20 is treated as 0 and not as too
  // large.
  if ((h.ram_exp & 31) > 8) {
    fprintf(stderr, "[snes_load] header RAM size value %u is beyond the largest cartridge RAM; using 256 KiB\n",
            (unsigned)h.ram_exp);
    ram_size = kCartMaxSram;
  } else {
    // Value 3 gives 8,192 bytes. Value 0 gives 1,024 and not 0, which is why the tests below use
    // "> 1024" to mean that a size was stated.
    ram_size = (uint32_t)size_from_exp(h.ram_exp);
  }
  const uint32_t synthetic = machine_synthetic_sram_size();
  uint32_t sram = 0;
  switch (type) {
    case kCartSuperFx: {
      uint64_t exp_ram = size_from_exp(h.exp_ram_exp);
      // Accepts expansion values 1 to 8 (2 KiB to 256 KiB) from an extended header, then falls
      // back to the ordinary RAM size, then to 64 KiB.
      if (h.kind == 3 && exp_ram >= 1025 && exp_ram <= 262144)
        sram = (uint32_t)exp_ram;
      else if (ram_size > 1024)
        sram = ram_size;
      else
        sram = 65536;
      break;
    }
    case kCartCx4:
      sram = synthetic;
      break;
    case kCartDsp1:
    case kCartDsp1HiRom:
    case kCartSa1:
    case kCartSdd1:
      sram = ram_size > 1024 ? ram_size : synthetic;
      break;
    default:
      // With a low type digit of 0 the header's RAM size is ignored. Otherwise a RAM value of 0
      // yields 1,024 bytes here, unlike on the coprocessor boards above.
      sram = L == 0 ? synthetic : (ram_size ? ram_size : synthetic);
      break;
  }

  const int32_t n = cart_mirror_size(len);
  uint8_t *mirrored = (uint8_t *)malloc((size_t)n);
  if (!mirrored) {
    fprintf(stderr, "Failed to load rom: out of memory for %d bytes\n", n);
    return refuse(snes);
  }
  memcpy(mirrored, img, (size_t)len);
  cart_mirror_image(mirrored, len, n);
  bool ok = cart_load(&snes->cart, type, mirrored, n, (int32_t)sram);
  // Freed whether or not the load succeeded, so the cartridge must not keep a pointer into this
  // buffer.
  free(mirrored);
  if (!ok) return refuse(snes);
  // cart_load receives only the mirrored size, so the original length and the region flag are
  // filled in here once it has succeeded.
  snes->cart.rom_data_size = len;
  snes->cart.pal = h.pal;
  ppu_set_pal(&snes->ppu, h.pal);
  return true;
}
