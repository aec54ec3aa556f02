// DMA channels, general DMA and HDMA. See core/dma.h for the line semantics
// of the HDMA functions.
#include "core/dma.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "chips/ppu.h"
#include "core/fast_path_counts.h"
#include "core/machine_switches.h"
#include "base/state_stream.h"

// The machine side (core/dma_machine.cpp): the machine's buses and the few
// facts about the machine DMA looks at.
uint8_t dma_machine_read(Snes *machine, uint32_t addr24);
void dma_machine_write(Snes *machine, uint32_t addr24, uint8_t value);
uint8_t dma_machine_read_bbus(Snes *machine, uint8_t reg);
// The 256-byte page holding addr24 where snes_read gives its bytes straight
// from memory with nothing else done (work RAM, ROM, the cartridge's plain
// RAM), its first byte at the page's start; null for anything else.
const uint8_t *dma_machine_plain_page(Snes *machine, uint32_t addr24);
void dma_machine_write_bbus(Snes *machine, uint8_t reg, uint8_t value);
int dma_machine_cart_type(Snes *machine);
bool dma_machine_vram_addr(Snes *machine, uint16_t *out);
void dma_machine_vram_run(Snes *machine, const uint8_t *values, const uint8_t *high, uint32_t count);
void dma_machine_vram_pairs(Snes *machine, const uint8_t *values, uint32_t count, bool first_high);
// Runs into the colour ($2122) or sprite table ($2104) data port, and into
// the work-RAM port ($2180) with byte i read from src + i * step just
// before it is written.
void dma_machine_port_run(Snes *machine, uint8_t reg, const uint8_t *values, uint32_t count);
void dma_machine_wram_port_run(Snes *machine, const uint8_t *src, int step, uint32_t count);

const uint8_t kDmaUnitBytes[8] = {1, 2, 2, 4, 4, 4, 2, 4};
const uint8_t kDmaPatternOffset[8][4] = {
    {0, 0, 0, 0}, {0, 1, 0, 1}, {0, 0, 0, 0}, {0, 0, 1, 1},
    {0, 1, 2, 3}, {0, 1, 0, 1}, {0, 0, 0, 0}, {0, 0, 1, 1},
};

namespace {

// DMA at block speed: the machine's switch as the transfer under way found
// it (dma_run_general looks at it once per transfer).
bool g_block_speed = true;

constexpr int kCartLoRom = 1;
constexpr int kCartDsp1 = 5;
constexpr int kCartSdd1 = 8;

DmaBus g_bus;
bool g_bus_set = false;
DmaSdd1Hooks g_sdd1;
bool g_sdd1_set = false;

// Debug print budgets, per kind and per process.
int g_dbg_alo = 0, g_dbg_ahi = 0, g_dbg_bank = 0;
int g_dbg_sdd1_arm = 0, g_dbg_ch = 0, g_dbg_sdd1 = 0, g_dbg_cgram = 0;
bool g_not_rom_noted = false;

// The A bus of a transfer does not reach the B-bus registers ($2100-$21FF)
// nor the CPU's and DMA's own registers ($4200-$421F, $4300-$437F) in the
// banks that map them: a read there gives 0 and a write goes nowhere.
inline bool a_bus_reaches(uint32_t addr) {
  if (addr & 0x400000) return true;
  const uint32_t o = addr & 0xFFFF;
  return !((o >= 0x2100 && o <= 0x21FF) || (o >= 0x4200 && o <= 0x421F) || (o >= 0x4300 && o <= 0x437F));
}

inline uint8_t bus_read(Dma *dma, uint32_t addr) {
  if (!a_bus_reaches(addr)) return 0;
  if (g_bus_set) return g_bus.read(g_bus.ctx, addr & 0xFFFFFF);
  return dma->snes ? dma_machine_read(dma->snes, addr & 0xFFFFFF) : 0;
}
inline void bus_write(Dma *dma, uint32_t addr, uint8_t v) {
  if (!a_bus_reaches(addr)) return;
  if (g_bus_set) {
    g_bus.write(g_bus.ctx, addr & 0xFFFFFF, v);
  } else if (dma->snes) {
    dma_machine_write(dma->snes, addr & 0xFFFFFF, v);
  }
}
inline uint8_t bbus_read(Dma *dma, uint8_t r) {
  if (g_bus_set) return g_bus.read_bbus(g_bus.ctx, r);
  return dma->snes ? dma_machine_read_bbus(dma->snes, r) : 0;
}
inline void bbus_write(Dma *dma, uint8_t r, uint8_t v) {
  if (g_bus_set) {
    g_bus.write_bbus(g_bus.ctx, r, v);
  } else if (dma->snes) {
    dma_machine_write_bbus(dma->snes, r, v);
  }
}

int cart_type(Dma *dma) { return dma->snes ? dma_machine_cart_type(dma->snes) : 0; }

bool sdd1_present(Dma *dma) {
  return g_sdd1_set && dma->snes && g_sdd1.present && g_sdd1.present(dma->snes);
}

void reset_channel(DmaChannel &c) {
  std::memset(&c, 0, sizeof c);
  c.bbus_addr = 0xFF;
  c.a_addr = 0xFFFF;
  c.a_bank = 0xFF;
  c.size = 0xFFFF;
  c.ind_bank = 0xFF;
  c.table_addr = 0xFFFF;
  c.line_counter = 0xFF;
  c.spare_reg = 0xFF;
  c.mode = 7;
  c.fixed = c.decrement = c.bit5 = c.indirect = c.from_bbus = 1;
}

inline void set_lo(uint16_t &f, uint8_t v) { f = static_cast<uint16_t>((f & 0xFF00) | v); }
inline void set_hi(uint16_t &f, uint8_t v) { f = static_cast<uint16_t>((f & 0x00FF) | (v << 8)); }

// Writes the unit of an HDMA channel that is due now to the B bus.
void hdma_write_unit(Dma *dma, DmaChannel &c) {
  const int n = kDmaUnitBytes[c.mode & 7];
  const uint8_t saved = ppu_write_source;
  for (int k = 0; k < n; ++k) {
    uint8_t v;
    if (c.indirect) {
      v = bus_read(dma, (uint32_t(c.ind_bank) << 16) | c.size);
      c.size = static_cast<uint16_t>(c.size + 1);
    } else {
      v = bus_read(dma, (uint32_t(c.a_bank) << 16) | c.table_addr);
      c.table_addr = static_cast<uint16_t>(c.table_addr + 1);
    }
    ppu_write_source = 2;
    bbus_write(dma, static_cast<uint8_t>(c.bbus_addr + kDmaPatternOffset[c.mode & 7][k]), v);
    ppu_write_source = saved;
  }
}

void hdma_channel_init(Dma *dma, int n) {
  DmaChannel &c = dma->channels[n];
  dma->hdma_init_mask = static_cast<uint8_t>(dma->hdma_init_mask & ~(1u << n));
  c.table_addr = c.a_addr;
  hdma_fetch_entry(dma, n);
  c.unit_pos = 0;
}

}  // namespace

void dma_set_bus(const DmaBus *bus) {
  if (bus) {
    g_bus = *bus;
    g_bus_set = true;
  } else {
    g_bus = DmaBus{};
    g_bus_set = false;
  }
}

void dma_set_sdd1_hooks(const DmaSdd1Hooks *hooks) {
  if (hooks) {
    g_sdd1 = *hooks;
    g_sdd1_set = true;
  } else {
    g_sdd1 = DmaSdd1Hooks{};
    g_sdd1_set = false;
  }
}

bool dma_debug_enabled() { return machine_switches().dma_debug; }

Dma *dma_create(Snes *machine) {
  Dma *dma = static_cast<Dma *>(std::calloc(1, sizeof(Dma)));
  if (dma) dma->snes = machine;
  return dma;
}

void dma_init(Dma *dma, Snes *machine) {
  if (!dma) return;
  std::memset(dma, 0, sizeof *dma);
  dma->snes = machine;
}

void dma_reset(Dma *dma) {
  if (!dma) return;
  dma->hdma_init_mask = 0;
  dma->pace = 0;
  dma->active = 0;
  for (DmaChannel &c : dma->channels) reset_channel(c);
}

uint8_t dma_read_reg(const Dma *dma, uint16_t addr) {
  const DmaChannel &c = dma->channels[(addr >> 4) & 7];
  switch (addr & 0xF) {
    case 0:
      return static_cast<uint8_t>((c.from_bbus << 7) | (c.indirect << 6) | (c.bit5 << 5) |
                                  (c.decrement << 4) | (c.fixed << 3) | (c.mode & 7));
    case 1: return c.bbus_addr;
    case 2: return static_cast<uint8_t>(c.a_addr);
    case 3: return static_cast<uint8_t>(c.a_addr >> 8);
    case 4: return c.a_bank;
    case 5: return static_cast<uint8_t>(c.size);
    case 6: return static_cast<uint8_t>(c.size >> 8);
    case 7: return c.ind_bank;
    case 8: return static_cast<uint8_t>(c.table_addr);
    case 9: return static_cast<uint8_t>(c.table_addr >> 8);
    case 10: return c.line_counter;
    case 11:
    case 15: return c.spare_reg;
    default: return 0;
  }
}

void dma_write_reg(Dma *dma, uint16_t addr, uint8_t v) {
  const int ch = (addr >> 4) & 7;
  const int r = addr & 0xF;
  DmaChannel &c = dma->channels[ch];
  switch (r) {
    case 0:
      c.mode = v & 7;
      c.fixed = (v >> 3) & 1;
      c.decrement = (v >> 4) & 1;
      c.bit5 = (v >> 5) & 1;
      c.indirect = (v >> 6) & 1;
      c.from_bbus = (v >> 7) & 1;
      break;
    case 1: c.bbus_addr = v; break;
    case 2:
      set_lo(c.a_addr, v);
      if (dma_debug_enabled() && g_dbg_alo < 40) {
        ++g_dbg_alo;
        std::fprintf(stderr, "[DMA_CFG] ch%d $43%01X(aAdr_lo)=$%02X -> aAdr=$%04X\n", ch, r, v,
                     c.a_addr);
      }
      break;
    case 3:
      set_hi(c.a_addr, v);
      if (dma_debug_enabled() && g_dbg_ahi < 40) {
        ++g_dbg_ahi;
        std::fprintf(stderr, "[DMA_CFG] ch%d $43%01X(aAdr_hi)=$%02X -> aAdr=$%04X\n", ch, r, v,
                     c.a_addr);
      }
      break;
    case 4: {
      const uint8_t was = c.a_bank;
      c.a_bank = v;
      if (dma_debug_enabled() && g_dbg_bank < 40) {
        ++g_dbg_bank;
        std::fprintf(stderr, "[DMA_CFG] ch%d $43%01X(bank)=$%02X (was $%02X) src=$%02X:%04X\n", ch,
                     r, v, was, v, c.a_addr);
      }
      break;
    }
    case 5: set_lo(c.size, v); break;
    case 6: set_hi(c.size, v); break;
    case 7: c.ind_bank = v; break;
    case 8: set_lo(c.table_addr, v); break;
    case 9: set_hi(c.table_addr, v); break;
    case 10: c.line_counter = v; break;
    case 11:
    case 15: c.spare_reg = v; break;
    default: break;  // 12-14 are not registers
  }
}

uint64_t dma_general_cost(const Dma *dma, uint8_t enable) {
  uint64_t cost = 12;
  for (int n = 0; n < 8; ++n) {
    if (!(enable & (1u << n))) continue;
    const uint32_t size = dma->channels[n].size ? dma->channels[n].size : 0x10000u;
    cost += 8 + 8ull * size;
  }
  return cost;
}

namespace {

// Beam figures the HDMA points are placed by: a line of 1,364 master cycles,
// a frame of 262 lines, line HDMA at dot 1,024 of lines 0-224 and the
// frame-start initialisation at line 0, dot 0.
constexpr uint32_t kLineCycles = 1364;
constexpr uint32_t kFrameCycles = 262 * kLineCycles;
constexpr uint32_t kHdmaDot = 1024;
constexpr int kHdmaLines = 225;

// Lines 0 .. n - 1 of a frame on which the channel's table, read from its
// start, still has HDMA work: the line whose step fetches the ending zero
// byte is the last.
int hdma_work_lines(Dma *dma, const DmaChannel &c) {
  const uint32_t bank = uint32_t(c.a_bank) << 16;
  uint16_t addr = c.a_addr;
  const int unit = kDmaUnitBytes[c.mode & 7];
  int lines = 0;
  while (lines < kHdmaLines) {
    const uint8_t b = bus_read(dma, bank | addr);
    addr = static_cast<uint16_t>(addr + 1);
    if (!b) break;
    const int len = (b & 0x7F) ? (b & 0x7F) : 128;
    const int data = c.indirect ? 2 : unit * ((b & 0x80) ? len : 1);
    addr = static_cast<uint16_t>(addr + data);
    lines += len;
  }
  return lines < kHdmaLines ? lines : kHdmaLines;
}

// Master cycles from the beam at frame cycle `f` to the channel's next HDMA
// work point (always after `f`): a line of its table, or else the next
// frame start.
uint32_t hdma_next_point(uint32_t f, int work_lines) {
  const uint32_t line = f < kHdmaDot ? 0 : (f - kHdmaDot) / kLineCycles + 1;
  if (int(line) < work_lines) return line * kLineCycles + kHdmaDot - f;
  return kFrameCycles - f;
}

}  // namespace

uint64_t dma_general_plan(Dma *dma, uint8_t v, int vpos, int hpos, DmaGeneralPlan *plan) {
  std::memset(plan, 0, sizeof *plan);
  uint32_t f = uint32_t(vpos) * kLineCycles + uint32_t(hpos);
  if (f >= kFrameCycles) f %= kFrameCycles;
  uint64_t t = 12;
  for (int n = 0; n < 8; ++n) {
    if (!(v & (1u << n))) continue;
    const DmaChannel &c = dma->channels[n];
    const uint32_t size = c.size ? c.size : 0x10000u;
    const uint64_t full = 8 + 8ull * size;
    if (c.hdma_enabled) {
      const uint64_t d = hdma_next_point(f, hdma_work_lines(dma, c));
      if (d <= t) {
        // HDMA takes the channel before its turn: nothing moves, no time.
        plan->cut |= static_cast<uint8_t>(1u << n);
        continue;
      }
      if (d < t + full) {
        // Bytes whose 8 cycles began before the HDMA point stay moved.
        const uint64_t k = d - t <= 8 ? 0 : (d - t - 8 + 7) / 8;
        if (k < size) {
          plan->cut |= static_cast<uint8_t>(1u << n);
          plan->moved[n] = static_cast<uint32_t>(k);
          t += 8 + 8 * k;
          continue;
        }
      }
    }
    t += full;
  }
  plan->cost = t;
  return t;
}

void dma_run_general(Dma *dma, uint8_t v, const DmaGeneralPlan *plan) {
  dma_start(dma, v, 0);
  // A channel HDMA takes moves only its planned bytes: it runs with that
  // count and is then given back the count it had left.
  uint16_t left[8] = {};
  for (int n = 0; n < 8; ++n) {
    if (!(plan->cut & v & (1u << n))) continue;
    DmaChannel &c = dma->channels[n];
    const uint32_t k = plan->moved[n];
    left[n] = static_cast<uint16_t>(c.size - k);
    if (k == 0) {
      c.dma_enabled = 0;
    } else {
      c.size = static_cast<uint16_t>(k);
    }
  }
  for (const DmaChannel &c : dma->channels)
    if (c.dma_enabled) g_fast_path_counts.dma_bytes += c.size ? c.size : 0x10000u;
  g_block_speed = machine_switches().dma_block;
  dma_run(dma);
  for (int n = 0; n < 8; ++n) {
    if (!(plan->cut & v & (1u << n))) continue;
    dma->channels[n].size = left[n];
    dma->channels[n].unit_pos = 0;
  }
}

void dma_start(Dma *dma, uint8_t v, int hdma) {
  if (hdma) {
    for (int n = 0; n < 8; ++n) {
      DmaChannel &c = dma->channels[n];
      const uint8_t bit = static_cast<uint8_t>(1u << n);
      if (!(v & bit)) {
        dma->hdma_init_mask = static_cast<uint8_t>(dma->hdma_init_mask & ~bit);
      } else if (!c.hdma_enabled) {
        dma->hdma_init_mask = static_cast<uint8_t>(dma->hdma_init_mask | bit);
      }
      c.hdma_enabled = (v & bit) ? 1 : 0;
    }
    return;
  }

  const int type = cart_type(dma);
  const bool dbg = dma_debug_enabled();

  // 1. A source in the system area of a high bank is not ROM on these maps.
  if (!g_not_rom_noted && (type == kCartLoRom || type == kCartDsp1)) {
    for (int n = 0; n < 8; ++n) {
      const DmaChannel &c = dma->channels[n];
      if (!(v & (1u << n)) || c.from_bbus || c.a_bank < 0x80 || c.a_addr >= 0x8000) continue;
      g_not_rom_noted = true;
      std::fprintf(stderr,
                   "[dma] channel %d armed from $%02X:%04X, which is not ROM on this cartridge "
                   "(%u bytes to $21%02X)\n",
                   n, c.a_bank, c.a_addr, static_cast<unsigned>(c.size), c.bbus_addr);
      break;
    }
  }

  // 2. Arm the channels.
  for (int n = 0; n < 8; ++n) dma->channels[n].dma_enabled = (v >> n) & 1;
  dma->active = v ? 1 : 0;
  if (v) dma->pace += 16;

  // 3. S-DD1 decompression takes over the channels it arms.
  if (type == kCartSdd1) {
    if (dbg && g_dbg_sdd1_arm < 20 && g_sdd1_set && g_sdd1.reg && dma->snes) {
      for (int n = 0; n < 8; ++n) {
        if (!(v & (1u << n))) continue;
        const DmaChannel &c = dma->channels[n];
        ++g_dbg_sdd1_arm;
        std::fprintf(stderr,
                     "[DMA_SDD1_ARM] ch%d mode=%d bAdr=$%02X src=%02X:%04X size=$%04X "
                     "r4800=$%02X r4801=$%02X\n",
                     n, c.mode, c.bbus_addr, c.a_bank, c.a_addr, c.size,
                     g_sdd1.reg(dma->snes, 0x4800), g_sdd1.reg(dma->snes, 0x4801));
      }
    }
    if (sdd1_present(dma) && g_sdd1.arm) {
      for (int n = 0; n < 8; ++n) {
        const DmaChannel &c = dma->channels[n];
        if (!(v & (1u << n)) || c.from_bbus || c.a_bank < 0xC0) continue;
        g_sdd1.arm(dma->snes, n, (uint32_t(c.a_bank) << 16) | c.a_addr, c.size);
      }
    }
  }

  // 4. Transfers into VRAM and CGRAM, for the debug trace.
  uint16_t vmadd = 0;
  if (v && dbg && dma->snes && dma_machine_vram_addr(dma->snes, &vmadd)) {
    for (int n = 0; n < 8 && g_dbg_ch < 50; ++n) {
      const DmaChannel &c = dma->channels[n];
      if (!(v & (1u << n))) continue;
      if (c.bbus_addr != 0x18 && c.bbus_addr != 0x19 && c.bbus_addr != 0x21 &&
          c.bbus_addr != 0x22)
        continue;
      ++g_dbg_ch;
      std::fprintf(stderr,
                   "[DMA_CH%d] mode=%d bAdr=$%02X src=%02X:%04X size=$%04X vmadd=$%04X fixed=%d "
                   "dec=%d fromB=%d\n",
                   n, c.mode, c.bbus_addr, c.a_bank, c.a_addr, c.size, vmadd, c.fixed,
                   c.decrement, c.from_bbus);
    }
  }
}

bool dma_step(Dma *dma) {
  if (!dma->active) return false;
  if (dma->pace) {
    dma->pace = dma->pace >= 2 ? dma->pace - 2 : 0;
    return true;
  }
  int n = 0;
  while (n < 8 && !dma->channels[n].dma_enabled) ++n;
  if (n == 8) {
    dma->active = 0;
    return true;
  }
  DmaChannel &c = dma->channels[n];
  const uint8_t b = static_cast<uint8_t>(c.bbus_addr + kDmaPatternOffset[c.mode & 7][c.unit_pos & 3]);
  c.unit_pos = static_cast<uint8_t>((c.unit_pos + 1) & 3);
  const uint8_t saved = ppu_write_source;
  ppu_write_source = 1;
  dma_transfer_unit(dma, c.a_addr, c.a_bank, b, c.from_bbus != 0, n);
  ppu_write_source = saved;
  dma->pace += 6;
  if (!c.fixed) c.a_addr = static_cast<uint16_t>(c.decrement ? c.a_addr - 1 : c.a_addr + 1);
  c.size = static_cast<uint16_t>(c.size - 1);
  if (c.size == 0) {
    c.unit_pos = 0;
    c.dma_enabled = 0;
    dma->pace += 8;
  }
  return true;
}

namespace {

bool g_vram_runs = true;
bool g_block_reads = true;

// The data ports a channel's whole part can go to as runs.
enum RunPort : uint8_t { kRunNone, kRunVram, kRunCgram, kRunOam, kRunWram };

// Where channel c's whole part goes as runs (none with DMA at block speed
// switched off): a transfer from the A bus of
// the machine (no test bus, no S-DD1, no debug trace) whose every B address
// is $2118 or $2119 (the VRAM data port), or, with block reads on, is one
// and the same of $2122 (colours), $2104 (the sprite table) and $2180 (the
// work-RAM port).
RunPort run_port(Dma *dma, const DmaChannel &c) {
  if (g_bus_set || !dma->snes || c.from_bbus) return kRunNone;
  const uint8_t *offsets = kDmaPatternOffset[c.mode & 7];
  const uint8_t first = static_cast<uint8_t>(c.bbus_addr + offsets[0]);
  bool vram = true, one = true;
  for (int k = 0; k < 4; ++k) {
    const uint8_t b = static_cast<uint8_t>(c.bbus_addr + offsets[k]);
    if (b != 0x18 && b != 0x19) vram = false;
    if (b != first) one = false;
  }
  RunPort port = kRunNone;
  if (vram) {
    if (g_vram_runs) port = kRunVram;
  } else if (g_block_reads && one) {
    port = first == 0x22 ? kRunCgram : first == 0x04 ? kRunOam : first == 0x80 ? kRunWram : kRunNone;
  }
  if (port == kRunNone || cart_type(dma) == kCartSdd1 || dma_debug_enabled() || !g_block_speed) return kRunNone;
  return port;
}

// The channel's next n source bytes into values, its A address moved past
// them. A source on a plain page is read as a block up to the page's end in
// the direction of travel; anything else (registers, open bus, a
// coprocessor's memory while it holds it) byte by byte on the bus.
void read_source(Dma *dma, DmaChannel &c, uint8_t *values, uint32_t n) {
  const uint32_t bank = uint32_t(c.a_bank) << 16;
  const int step = c.fixed ? 0 : (c.decrement ? -1 : 1);
  for (uint32_t i = 0; i < n;) {
    const uint8_t *page = g_block_reads ? dma_machine_plain_page(dma->snes, bank | c.a_addr) : nullptr;
    if (!page) {
      values[i++] = bus_read(dma, bank | c.a_addr);
      c.a_addr = static_cast<uint16_t>(c.a_addr + step);
      continue;
    }
    const uint32_t at = c.a_addr & 0xFF;
    uint32_t m = step > 0 ? 256 - at : (step < 0 ? at + 1 : n - i);
    if (m > n - i) m = n - i;
    if (step > 0) {
      std::memcpy(values + i, page + at, m);
    } else if (step < 0) {
      for (uint32_t k = 0; k < m; ++k) values[i + k] = page[at - k];
    } else {
      std::memset(values + i, page[at], m);
    }
    g_fast_path_counts.dma_block_bytes += m;
    i += m;
    c.a_addr = static_cast<uint16_t>(c.a_addr + step * int(m));
  }
}

// Channel c's part into the work-RAM port. The port may write over its own
// source, so every byte is read just before it is written, as stepping
// reads it: a plain page straight from memory, anything else on the bus.
void wram_port_transfer(Dma *dma, DmaChannel &c) {
  uint32_t left = c.size ? c.size : 0x10000u;
  const uint32_t bank = uint32_t(c.a_bank) << 16;
  const int step = c.fixed ? 0 : (c.decrement ? -1 : 1);
  while (left) {
    const uint8_t *page = dma_machine_plain_page(dma->snes, bank | c.a_addr);
    const uint32_t at = c.a_addr & 0xFF;
    if (!page) {
      const uint8_t v = bus_read(dma, bank | c.a_addr);
      dma_machine_wram_port_run(dma->snes, &v, 0, 1);
      c.a_addr = static_cast<uint16_t>(c.a_addr + step);
      --left;
      continue;
    }
    uint32_t m = step > 0 ? 256 - at : (step < 0 ? at + 1 : left);
    if (m > left) m = left;
    dma_machine_wram_port_run(dma->snes, page + at, step, m);
    g_fast_path_counts.dma_block_bytes += m;
    c.a_addr = static_cast<uint16_t>(c.a_addr + step * int(m));
    left -= m;
  }
}

// Channel c's part into the VRAM data port by the pattern $2118, $2119 (the
// unit position's low bit says which comes first). A source on a plain page
// read forwards goes from the page straight to the port, up to the page's
// end; anything else is read into a buffer first.
void vram_pairs_transfer(Dma *dma, DmaChannel &c) {
  constexpr uint32_t kRun = 512;
  uint8_t values[kRun];
  uint32_t left = c.size ? c.size : 0x10000u;
  const uint32_t bank = uint32_t(c.a_bank) << 16;
  const bool forward = !c.fixed && !c.decrement;
  while (left) {
    const uint8_t *page =
        g_block_reads && forward ? dma_machine_plain_page(dma->snes, bank | c.a_addr) : nullptr;
    uint32_t m;
    if (page) {
      const uint32_t at = c.a_addr & 0xFF;
      m = 256 - at < left ? 256 - at : left;
      dma_machine_vram_pairs(dma->snes, page + at, m, (c.unit_pos & 1) != 0);
      g_fast_path_counts.dma_block_bytes += m;
      c.a_addr = static_cast<uint16_t>(c.a_addr + m);
    } else {
      m = left < kRun ? left : kRun;
      read_source(dma, c, values, m);
      dma_machine_vram_pairs(dma->snes, values, m, (c.unit_pos & 1) != 0);
    }
    c.unit_pos = static_cast<uint8_t>((c.unit_pos + m) & 3);
    left -= m;
  }
}

// Channel c's part as runs of up to kRun bytes: each run is read from the A
// bus in order, then written to its data port in one call. Nothing the
// reads reach depends on video memory, the colours or the sprite table, so
// the order between a run's reads and its writes changes nothing.
void port_run_transfer(Dma *dma, DmaChannel &c, RunPort port) {
  g_fast_path_counts.dma_run_bytes += c.size ? c.size : 0x10000u;
  if (port == kRunWram) {
    wram_port_transfer(dma, c);
  } else if (port == kRunVram && c.bbus_addr == 0x18 && ((c.mode & 7) == 1 || (c.mode & 7) == 5)) {
    vram_pairs_transfer(dma, c);
  } else {
    constexpr uint32_t kRun = 512;
    uint8_t values[kRun], high[kRun];
    uint32_t left = c.size ? c.size : 0x10000u;
    const uint8_t *offsets = kDmaPatternOffset[c.mode & 7];
    while (left) {
      const uint32_t n = left < kRun ? left : kRun;
      if (port == kRunVram) {
        for (uint32_t i = 0; i < n; ++i) {
          high[i] = static_cast<uint8_t>((c.bbus_addr + offsets[c.unit_pos & 3]) & 1);
          c.unit_pos = static_cast<uint8_t>((c.unit_pos + 1) & 3);
        }
      }
      read_source(dma, c, values, n);
      if (port == kRunVram) {
        dma_machine_vram_run(dma->snes, values, high, n);
      } else {
        dma_machine_port_run(dma->snes, port == kRunCgram ? 0x22 : 0x04, values, n);
      }
      left -= n;
    }
  }
  c.size = 0;
  c.unit_pos = 0;
  c.dma_enabled = 0;
}

}  // namespace

void dma_set_vram_runs(bool on) { g_vram_runs = on; }
void dma_set_block_reads(bool on) { g_block_reads = on; }

void dma_run(Dma *dma) {
  if (!dma->active) return;
  // The same bytes in the same order as stepping; the pacing steps between
  // bytes do nothing else, so they are skipped here.
  const uint8_t saved = ppu_write_source;
  ppu_write_source = 1;
  for (;;) {
    int n = 0;
    while (n < 8 && !dma->channels[n].dma_enabled) ++n;
    if (n == 8) break;
    DmaChannel &c = dma->channels[n];
    if (const RunPort port = run_port(dma, c)) {
      port_run_transfer(dma, c, port);
      continue;
    }
    const uint8_t b =
        static_cast<uint8_t>(c.bbus_addr + kDmaPatternOffset[c.mode & 7][c.unit_pos & 3]);
    c.unit_pos = static_cast<uint8_t>((c.unit_pos + 1) & 3);
    dma_transfer_unit(dma, c.a_addr, c.a_bank, b, c.from_bbus != 0, n);
    if (!c.fixed) c.a_addr = static_cast<uint16_t>(c.decrement ? c.a_addr - 1 : c.a_addr + 1);
    c.size = static_cast<uint16_t>(c.size - 1);
    if (c.size == 0) {
      c.unit_pos = 0;
      c.dma_enabled = 0;
    }
  }
  ppu_write_source = saved;
  dma->pace = 0;
  dma->active = 0;
}

void dma_transfer_unit(Dma *dma, uint16_t a_addr, uint8_t a_bank, uint8_t b_addr, bool b_to_a,
                       int channel) {
  const uint32_t a = (uint32_t(a_bank) << 16) | a_addr;
  if (b_to_a) {
    bus_write(dma, a, bbus_read(dma, b_addr));
    return;
  }
  const bool dbg = dma_debug_enabled();
  if (g_sdd1_set && dma->snes && g_sdd1.armed && g_sdd1.read && cart_type(dma) == kCartSdd1 &&
      sdd1_present(dma) && g_sdd1.armed(dma->snes, channel)) {
    const uint8_t v = g_sdd1.read(dma->snes, channel);
    if (dbg && g_dbg_sdd1 < 30) {
      ++g_dbg_sdd1;
      std::fprintf(stderr, "[SDD1_DMA] ch%d bAdr=$%02X val=$%02X\n", channel, b_addr, v);
    }
    bbus_write(dma, b_addr, v);
    return;
  }
  const uint8_t v = bus_read(dma, a);
  if (dbg && (b_addr == 0x21 || b_addr == 0x22) && g_dbg_cgram < 30) {
    ++g_dbg_cgram;
    std::fprintf(stderr, "[DMA_CGRAM] ch%d bAdr=$%02X val=$%02X src=%02X:%04X fullAddr=%06X\n",
                 channel, b_addr, v, a_bank, a_addr, a);
  }
  bbus_write(dma, b_addr, v);
}

void hdma_fetch_entry(Dma *dma, int channel) {
  DmaChannel &c = dma->channels[channel & 7];
  const uint32_t bank = uint32_t(c.a_bank) << 16;
  const uint8_t b = bus_read(dma, bank | c.table_addr);
  c.table_addr = static_cast<uint16_t>(c.table_addr + 1);
  c.line_counter = b;
  c.terminated = b == 0 ? 1 : 0;
  if (c.indirect && b != 0) {
    const uint8_t lo = bus_read(dma, bank | c.table_addr);
    c.table_addr = static_cast<uint16_t>(c.table_addr + 1);
    const uint8_t hi = bus_read(dma, bank | c.table_addr);
    c.table_addr = static_cast<uint16_t>(c.table_addr + 1);
    c.size = static_cast<uint16_t>(lo | (hi << 8));
  }
  c.do_transfer = c.terminated ? 0 : 1;
}

void hdma_init_frame(Dma *dma) {
  for (int n = 0; n < 8; ++n) {
    if (dma->channels[n].hdma_enabled) hdma_channel_init(dma, n);
  }
}

void hdma_run_line(Dma *dma) {
  for (int n = 0; n < 8; ++n) {
    DmaChannel &c = dma->channels[n];
    if (!c.hdma_enabled) continue;
    if (dma->hdma_init_mask & (1u << n)) {
      hdma_channel_init(dma, n);
      continue;
    }
    if (c.terminated) continue;
    if (c.do_transfer) hdma_write_unit(dma, c);
    c.line_counter = static_cast<uint8_t>(c.line_counter - 1);
    c.do_transfer = (c.line_counter >> 7) & 1;
    if ((c.line_counter & 0x7F) == 0) hdma_fetch_entry(dma, n);
  }
}

void hdma_run_line_transfer(Dma *dma) {
  for (int n = 0; n < 8; ++n) {
    DmaChannel &c = dma->channels[n];
    if (!c.hdma_enabled || c.terminated || !c.do_transfer) continue;
    const DmaChannel saved = c;
    hdma_write_unit(dma, c);
    c = saved;
  }
}

uint8_t dma_get_hdma_init_mask(const Dma *dma) { return dma ? dma->hdma_init_mask : 0; }

void dma_set_hdma_init_mask(Dma *dma, uint8_t mask) {
  if (dma) dma->hdma_init_mask = mask;
}

void dma_serialize(Dma *dma, StateStream *s) {
  if (!dma || !s) return;
  uint8_t block[kDmaStateSize] = {};
  static_assert(sizeof(dma->channels) == 208);

  if (s->writing) {
    std::memcpy(block, dma->channels, 208);
    for (int i = 0; i < 4; ++i) block[210 + i] = static_cast<uint8_t>(dma->pace >> (8 * i));
    block[214] = dma->active;
    s->transfer(s, block, kDmaStateSize);
    return;
  }

  // A loading stream that can look ahead may hold the older, shorter block:
  // it is followed directly by the PPU block ("PPU0", then its size).
  bool old_form = false;
  uint8_t ahead[8];
  if (s->peek && s->peek(s, kDmaStateSizeOld, ahead, sizeof ahead)) {
    const uint32_t sz = uint32_t(ahead[4]) | (uint32_t(ahead[5]) << 8) |
                        (uint32_t(ahead[6]) << 16) | (uint32_t(ahead[7]) << 24);
    old_form = std::memcmp(ahead, "PPU0", 4) == 0 && sz == 66656;
  }
  const size_t len = old_form ? kDmaStateSizeOld : kDmaStateSize;
  s->transfer(s, block, len);
  if (s->failed) return;
  std::memcpy(dma->channels, block, 208);
  const int p = old_form ? 208 : 210;
  dma->pace = uint32_t(block[p]) | (uint32_t(block[p + 1]) << 8) |
              (uint32_t(block[p + 2]) << 16) | (uint32_t(block[p + 3]) << 24);
  if (old_form) {
    dma->active = block[212] ? 1 : 0;
    dma->hdma_init_mask = 0;
  } else {
    dma->active = block[214];
  }
}
