// S-DD1 record: registers, memory controller and LoROM fold, DMA
// interception, CPU streams and the save block. The decompressor is in
// sdd1_decomp.cpp.
#include "coprocessors/sdd1.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/machine_switches.h"
#include "base/state_stream.h"

namespace {

// Throttled trace counters, process-wide.
int g_trace_write = 0, g_trace_ch_write = 0, g_trace_decomp = 0, g_trace_cpu_read = 0, g_trace_cpu_decomp = 0;
// sdd1_mmc_read works on a const chip, so its count of printed lines, which stops at 50, is kept
// outside the record.
int g_trace_mmc_read = 0;

bool mmc_map_enabled() { return machine_switches().mmc_map; }

// Allocates on first use and always at the largest transfer size, so a later, longer transfer can
// reuse the buffer. The memory comes uninitialised; callers clear the part they need. False means
// the allocation failed.
bool ensure_buffer(uint8_t **buffer) {
  if (!*buffer) *buffer = (uint8_t *)malloc(kSdd1MaxTransfer);
  return *buffer != nullptr;
}

void print_first16(const uint8_t *b, uint32_t n) {
  for (uint32_t i = 0; i < n && i < 16; i++) std::fprintf(stderr, "%02X ", b[i]);
  std::fputc('\n', stderr);
}

// Keeps the buffer, address and size. A length of zero is what makes sdd1_cpu_read decode the
// stream again from its start.
void empty_stream(Sdd1CpuStream &st) {
  st.length = st.position = 0;
  st.active = 0;
}

}  // namespace

bool sdd1_debug_enabled() { return machine_switches().sdd1_debug; }

// The ROM is borrowed and not freed by sdd1_destroy; the RAM arguments are ignored. The map
// entries are all zero here and take their 0 to 3 order only in sdd1_reset.
Sdd1 *sdd1_create(const uint8_t *rom, uint32_t rom_size, uint8_t *, uint32_t) {
  Sdd1 *s = (Sdd1 *)calloc(1, sizeof(Sdd1));
  if (!s) return nullptr;
  s->rom = rom;
  s->rom_size = rom ? rom_size : 0;
  return s;
}

static void release_buffers(Sdd1 *s) {
  for (int i = 0; i < 8; i++) {
    free(s->channels[i].buffer);
    free(s->streams[i].buffer);
    s->channels[i].buffer = nullptr;
    s->streams[i].buffer = nullptr;
  }
}

void sdd1_reset(Sdd1 *s) {
  if (!s) return;
  // Must come before the memset calls below, which would wipe the buffer pointers and leak the
  // memory.
  release_buffers(s);
  s->r4800 = s->r4801 = 0;
  for (int i = 0; i < 4; i++) s->map[i] = (uint8_t)i;
  memset(s->channels, 0, sizeof s->channels);
  memset(s->streams, 0, sizeof s->streams);
}

void sdd1_destroy(Sdd1 *s) {
  if (!s) return;
  release_buffers(s);
  free(s);
}

// ---- registers ---------------------------------------------------------------

uint8_t sdd1_read(const Sdd1 *s, uint16_t addr) {
  // Only the low four address bits select a register, and the upper eight of those sixteen places
  // read as zero.
  if (!s || (addr & 8)) return 0;
  switch (addr & 15) {
    case 0: return s->r4800;
    case 1: return s->r4801;
    case 4: case 5: case 6: case 7: return s->map[(addr & 15) - 4];
    default: return 0;
  }
}

void sdd1_write(Sdd1 *s, uint16_t addr, uint8_t v) {
  if (!s || (addr & 8)) return;
  const unsigned reg = addr & 15;
  if (reg <= 1 && sdd1_debug_enabled() && g_trace_write < 30) {
    g_trace_write++;
    std::fprintf(stderr, "[SDD1_WRITE] $480%d=$%02X (raw=$%04X)\n", (int)reg, v, addr);
  }
  switch (reg) {
    case 0:
      s->r4800 = v;
      break;
    case 1:
      s->r4801 = v;
      for (int ch = 0; ch < 8; ch++) {
        Sdd1CpuStream &st = s->streams[ch];
        // A channel needs its bit in both registers, but streams are updated only on a write to
        // r4801. Rewriting it with the bit still set keeps the read position; dropping the bit
        // discards what was decoded.
        if ((s->r4800 & s->r4801) & (1u << ch))
          st.active = 1;
        else if (st.active)
          empty_stream(st);
      }
      break;
    case 4: case 5: case 6: case 7:
      // The low four bits choose a 1 MB block of ROM and bit 7 is the fold flag tested in
      // sdd1_lorom_offset; the rest are not kept.
      s->map[reg - 4] = v & 0x8F;
      break;
    default:
      break;
  }
}

void sdd1_dma_register_write(Sdd1 *s, uint16_t addr, uint8_t v) {
  if (!s || addr < 0x4300 || addr > 0x437F) return;
  // Bits 4-6 give the channel and the low four bits its register: 0x4325 is register 5 of channel
  // 2.
  const int ch = (addr >> 4) & 7;
  Sdd1CpuStream &st = s->streams[ch];
  const unsigned reg = addr & 15;
  // Registers 2 to 4 hold the source address and 5 and 6 the size. They are noted whether or not
  // the channel is enabled, so the enable bits may be written afterwards.
  if (reg < 2 || reg > 6) return;
  if (sdd1_debug_enabled() && g_trace_ch_write < 30) {
    g_trace_ch_write++;
    std::fprintf(stderr, "[SDD1_CH_WRITE] ch%d $%04X=$%02X\n", ch, addr, v);
  }
  switch (reg) {
    case 2: st.address = (st.address & 0xFFFF00u) | v; break;
    case 3: st.address = (st.address & 0xFF00FFu) | ((uint32_t)v << 8); break;
    case 4: st.address = (st.address & 0x00FFFFu) | ((uint32_t)v << 16); break;
    case 5: st.size = (uint16_t)((st.size & 0xFF00) | v); break;
    default: st.size = (uint16_t)((st.size & 0x00FF) | (v << 8)); break;
  }
}

// ---- memory controller ---------------------------------------------------------

uint32_t sdd1_mmc_translate(const Sdd1 *s, uint32_t a) {
  // Address bits 20-21 pick one of four 1 MB windows. With map[1] at 5, 0xD12345 falls in window 1
  // and becomes 0x512345.
  const uint8_t m = s->map[(a >> 20) & 3];
  return (uint32_t)(m & 0x0F) * 0x100000u + (a & 0xFFFFF);
}

// Returns -1 when there is no ROM or the translated offset lies past its end; offsets are not
// wrapped into a smaller ROM.
int64_t sdd1_mmc_offset(const Sdd1 *s, uint32_t a) {
  if (!s || !s->rom || !s->rom_size) return -1;
  const uint32_t off = sdd1_mmc_translate(s, a);
  if (mmc_map_enabled()) {
    const uint32_t page = a & 0xFFF000u;
    if (page == 0xC20000u || page == 0xC2D000u || page == 0xCA6000u)
      std::fprintf(stderr, "[MMC_MAP] addr24=%06X off=%06X p4=%02X p5=%02X p6=%02X p7=%02X\n", a & 0xFFFFFFu, off,
                   s->map[0], s->map[1], s->map[2], s->map[3]);
  }
  return off < s->rom_size ? (int64_t)off : -1;
}

int64_t sdd1_lorom_offset(const Sdd1 *s, uint8_t bank, uint16_t addr) {
  if (!s || !s->rom || !s->rom_size || addr < 0x8000 || (bank & 0x40)) return -1;
  uint32_t page = bank & 0x7F;
  // The fold drops bit 5 of the bank, so these banks show the same ROM as the 32 below them. Bank
  // 0xA5 at 0x8000 gives offset 0x128000 normally and 0x28000 with bit 7 of map[3] set.
  if ((bank >= 0x20 && bank <= 0x3F && (s->map[1] & 0x80)) || (bank >= 0xA0 && bank <= 0xBF && (s->map[3] & 0x80)))
    page = bank & 0x1F;
  const uint32_t off = page * 0x8000u + (addr & 0x7FFF);
  return off < s->rom_size ? (int64_t)off : -1;
}

// Reads past the ROM give zero. The chip pointer must not be null here; sdd1_rom_read makes that
// check first.
uint8_t sdd1_mmc_read(const Sdd1 *s, uint32_t a) {
  const uint32_t off = sdd1_mmc_translate(s, a);
  const bool inside = s->rom && off < s->rom_size;
  const uint8_t v = inside ? s->rom[off] : 0;
  if (sdd1_debug_enabled() && g_trace_mmc_read < 50) {
    g_trace_mmc_read++;
    std::fprintf(stderr,
                 "[SDD1_MMC_READ] addr24=%06X -> linear_off=%06X rom_size=%u byte=%02X (r4804=%02X r4805=%02X "
                 "r4806=%02X r4807=%02X)\n",
                 a & 0xFFFFFFu, off, s->rom_size, inside ? v : 0xFF, s->map[0], s->map[1], s->map[2], s->map[3]);
  }
  return v;
}

uint8_t sdd1_rom_read(const Sdd1 *s, uint32_t a) { return s ? sdd1_mmc_read(s, a) : 0; }

// ---- DMA interception ------------------------------------------------------------

void sdd1_dma_arm(Sdd1 *s, int ch, uint32_t addr24, uint32_t size) {
  // Arming only records the transfer; decoding waits for the first sdd1_dma_read. A channel not
  // enabled in both registers is left as it was.
  if (!s || ch < 0 || ch > 7 || !((s->r4800 & s->r4801) & (1u << ch)) || !s->rom) return;
  Sdd1Channel &c = s->channels[ch];
  c.armed = 1;
  // source keeps the starting address, while input is moved on by the decompressor.
  c.source = c.input = addr24 & 0xFFFFFF;
  c.remaining = size ? size : kSdd1MaxTransfer;
  c.ready = 0;
  c.length = c.position = 0;
}

bool sdd1_dma_armed(const Sdd1 *s, int ch) {
  return s && ch >= 0 && ch < 8 && s->channels[ch].armed && s->channels[ch].remaining > 0;
}

// Clearing the r4801 bit makes each enable good for one transfer: the program must set it again
// before the channel can be armed. The bit in r4800 stays.
static void disarm(Sdd1 *s, int ch) {
  s->channels[ch].armed = 0;
  s->r4801 &= (uint8_t)~(1u << ch);
}

uint8_t sdd1_dma_read(Sdd1 *s, int ch) {
  if (!sdd1_dma_armed(s, ch)) return 0;
  Sdd1Channel &c = s->channels[ch];
  if (!c.ready) {
    // Nothing has been consumed yet and both arming and loading cap remaining, so this single
    // decode covers the whole transfer.
    const uint32_t len = c.remaining < kSdd1MaxTransfer ? c.remaining : kSdd1MaxTransfer;
    if (!ensure_buffer(&c.buffer)) {
      // Giving up the channel makes later reads return zero at once instead of trying the
      // allocation again.
      disarm(s, ch);
      return 0;
    }
    // The buffer may hold an earlier transfer; clearing it makes any byte the decompressor leaves
    // unwritten read as zero.
    memset(c.buffer, 0, len);
    c.input = sdd1_decompress(s, c.input, len, c.buffer);
    c.length = len;
    c.position = 0;
    c.ready = 1;
    if (sdd1_debug_enabled() && g_trace_decomp < 10) {
      g_trace_decomp++;
      std::fprintf(stderr, "[SDD1_DECOMP] ch%d src=%06X size=%u decomp=%u first16: ", ch, c.source, c.remaining, len);
      print_first16(c.buffer, len);
    }
  }
  const uint8_t v = c.position < c.length ? c.buffer[c.position++] : 0;
  if (--c.remaining == 0) disarm(s, ch);
  return v;
}

// ---- CPU streams ---------------------------------------------------------------

bool sdd1_cpu_read(Sdd1 *s, uint32_t a, uint8_t *out) {
  if (!s) return false;
  a &= 0xFFFFFF;
  const uint8_t en = s->r4800 & s->r4801;
  if (sdd1_debug_enabled() && g_trace_cpu_read < 20) {
    g_trace_cpu_read++;
    std::fprintf(stderr, "[SDD1_CPU_READ] addr=%06X en=$%02X r4800=$%02X r4801=$%02X\n", a, en, s->r4800, s->r4801);
  }
  for (int ch = 0; ch < 8; ch++) {
    Sdd1CpuStream &st = s->streams[ch];
    // The stream is read by repeated accesses to its one starting address, with the position
    // advancing inside the buffer. If several enabled channels share an address, the
    // lowest-numbered one answers.
    if (!(en & (1u << ch)) || st.address != a) continue;
    if (st.length == 0) {
      const uint32_t len = st.size ? st.size : kSdd1MaxTransfer;
      // False tells the caller that no stream supplied the byte, and out is left untouched.
      if (!ensure_buffer(&st.buffer)) return false;
      memset(st.buffer, 0, len);
      sdd1_decompress(s, a, len, st.buffer);
      st.length = len;
      st.position = 0;
      if (sdd1_debug_enabled() && g_trace_cpu_decomp < 10) {
        g_trace_cpu_decomp++;
        std::fprintf(stderr, "[SDD1_CPU_DECOMP] ch%d addr=%06X size=%u first16: ", ch, a, len);
        print_first16(st.buffer, len);
      }
    }
    *out = st.buffer[st.position++];
    // The last byte has already been handed out, so the stream can be emptied and its enable bit
    // cleared, which ends the stream until r4801 is written again.
    if (st.position >= st.length) {
      empty_stream(st);
      s->r4801 &= (uint8_t)~(1u << ch);
    }
    return true;
  }
  return false;
}

// ---- save block ----------------------------------------------------------------

void sdd1_serialize(Sdd1 *s, StateStream *st) {
  uint8_t b[kSdd1StateSize];
  memset(b, 0, sizeof b);
  b[0] = s->r4800;
  b[1] = s->r4801;
  memcpy(b + 2, s->map, 4);
  for (int i = 0; i < 8; i++) {
    // Each channel takes 14 bytes after the six register bytes, so channel 2 starts at byte 34:
    // the armed flag, three 32-bit values with the low byte first, then the ready flag.
    uint8_t *p = b + 6 + 14 * i;
    const Sdd1Channel &c = s->channels[i];
    p[0] = c.armed;
    for (int k = 0; k < 4; k++) {
      p[1 + k] = (uint8_t)(c.source >> (8 * k));
      p[5 + k] = (uint8_t)(c.input >> (8 * k));
      p[9 + k] = (uint8_t)(c.remaining >> (8 * k));
    }
    p[13] = c.ready;
  }
  st->transfer(st, b, sizeof b);
  // Past this point b holds loaded data; saving, a failed transfer or a stream that moves no data
  // leaves the chip unchanged.
  if (st->writing || st->failed || !state_stream_moves_data(st)) return;
  s->r4800 = b[0];
  s->r4801 = b[1];
  // The same mask as in sdd1_write, so a loaded map cannot hold bits that a register write would
  // have dropped.
  for (int i = 0; i < 4; i++) s->map[i] = b[2 + i] & 0x8F;
  for (int i = 0; i < 8; i++) {
    const uint8_t *p = b + 6 + 14 * i;
    Sdd1Channel &c = s->channels[i];
    c.armed = p[0] ? 1 : 0;
    c.source = c.input = c.remaining = 0;
    // Runs from the high byte down, since each step shifts the earlier bytes up by eight.
    for (int k = 3; k >= 0; k--) {
      c.source = (c.source << 8) | p[1 + k];
      c.input = (c.input << 8) | p[5 + k];
      c.remaining = (c.remaining << 8) | p[9 + k];
    }
    c.source &= 0xFFFFFF;
    c.input &= 0xFFFFFF;
    // Keeps the limit that sdd1_dma_read depends on: a single buffer must hold the rest of the
    // transfer.
    if (c.remaining > kSdd1MaxTransfer) c.remaining = kSdd1MaxTransfer;
    c.ready = p[13] ? 1 : 0;
    c.length = c.position = 0;
    // The output of a transfer under way was not saved, and its input has
    // moved past the data decoded: such a channel is dropped (its bytes read
    // as plain ROM); the next DMA arms it afresh.
    if (c.armed && c.ready) disarm(s, i);
  }
  // CPU streams start over from their first byte.
  for (int i = 0; i < 8; i++) {
    Sdd1CpuStream &sm = s->streams[i];
    sm.length = sm.position = 0;
    // Worked out after the channel loop because disarm may have cleared bits of r4801 there.
    sm.active = ((s->r4800 & s->r4801) >> i) & 1;
  }
}
