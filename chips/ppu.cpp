// PPU record, register ports, reset, frame-start latches, output and margin
// setters and the save-state block.
#include "chips/ppu.h"

#include <bit>
#include <cstdlib>
#include <cstring>

#include "chips/ppu_internal.h"
#include "chips/ws_world.h"
#include "base/state_stream.h"

// Emulates the picture chip's CPU side. ppu_write records a write, then apply_write decodes it
// into plain registers or sends it through an address counter and a first/second-byte flip into
// video, sprite or palette memory; ppu_read goes the other way and moves the same counters. The
// port run functions do the memory work of many data-port writes in one call. Each path that
// stores to a memory bumps its change counter, so a new path must do so too. Positions and frame
// count come from the machine through pointers set by ppu_attach_machine.
uint8_t ppu_write_source = 0;
uint8_t ppu_layer_mask = 0xFF;
Ppu *g_ppu = nullptr;

namespace {

// Pointers into the machine's own variables, followed at each call so that the value is the
// current one; the variables must stay in place while linked. A null pointer reads as 0 through
// the accessors below.
struct MachineLink {
  const uint16_t *vpos = nullptr;
  const uint16_t *hpos = nullptr;
  const uint32_t *frame_counter = nullptr;
  const uint8_t *hdmaen_last = nullptr;
  const uint8_t *cart_pal = nullptr;
};
MachineLink g_link;
// Optional, null when nobody watches. It is called after the store, with the word index and the
// whole word.
PpuVramWatchFn g_vram_watch = nullptr;

// The address keeps all 16 bits and wraps at 0x10000; the users mask it to 15 bits when they index
// the memory, so 0x8000 names the same word as 0.
inline void vram_advance(Ppu *p) { p->vram_addr = static_cast<uint16_t>(p->vram_addr + p->vram_step); }

// Replaces one half of the addressed word and leaves the other. The index is taken before the
// address moves, and the cache and the watch get the merged word, not the byte.
void vram_data_write(Ppu *p, bool high, uint8_t value) {
  uint16_t idx = ppu_vram_remap(p) & 0x7FFF;
  uint16_t w = p->vram[idx];
  w = high ? static_cast<uint16_t>((w & 0x00FF) | (value << 8)) : static_cast<uint16_t>((w & 0xFF00) | value);
  p->vram[idx] = w;
  p->vram_changes++;
  ws_world_note_vram_write(idx, w);
  if (g_vram_watch) g_vram_watch(idx, w);
  // Only one of the two halves moves the address. With vram_inc_high set, a low byte at 0x1000
  // leaves it there and the high byte then moves it by vram_step, so both land in one word.
  if (high == (p->vram_inc_high != 0)) vram_advance(p);
}

// The low table takes whole words: a first byte only waits in oam_buffer, and the memory and its
// change count move with the second. The high table stores each byte at once.
void oam_data_write(Ppu *p, uint8_t value) {
  if (p->oam_high) {
    // Only four address bits count here, so the 32 bytes repeat: address 0x13 with the flip set
    // gives 3 * 2 + 1 = byte 7.
    p->oam_high_table[(p->oam_addr & 15) * 2 + p->oam_flip] = value;
    p->oam_changes++;
    if (p->oam_flip) {
      p->oam_addr++;
      if (p->oam_addr == 0) p->oam_high = 0;
    }
    p->oam_flip ^= 1;
  } else if (!p->oam_flip) {
    p->oam_buffer = value;
    p->oam_flip = 1;
  } else {
    p->oam_low[p->oam_addr] = static_cast<uint16_t>((value << 8) | p->oam_buffer);
    p->oam_changes++;
    p->oam_addr++;
    // The 8-bit address has wrapped after 256 words, and the access goes on in the high table; the
    // high table's wrap leads back here.
    if (p->oam_addr == 0) p->oam_high = 1;
    p->oam_flip = 0;
  }
}

// A colour reaches the palette only with its second byte. The capture is called before the store,
// while the old entry is still in place. The 8-bit address wraps from 255 to 0.
void cgram_data_write(Ppu *p, uint8_t value) {
  if (!p->cgram_flip) {
    p->cgram_buffer = value;
    p->cgram_flip = 1;
  } else {
    const uint16_t colour = static_cast<uint16_t>((value << 8) | p->cgram_buffer);
    ppu_replay_capture_cgram(p, p->cgram_addr, colour);
    p->cgram[p->cgram_addr] = colour;
    p->cgram_changes++;
    p->cgram_addr++;
    p->cgram_flip = 0;
  }
}

// Steps exactly as oam_data_write does and shares its address and flip, so a read also moves the
// place of the next write. It leaves oam_buffer alone.
uint8_t oam_data_read(Ppu *p) {
  uint8_t r;
  if (p->oam_high) {
    r = p->oam_high_table[(p->oam_addr & 15) * 2 + p->oam_flip];
    if (p->oam_flip) {
      p->oam_addr++;
      if (p->oam_addr == 0) p->oam_high = 0;
    }
    p->oam_flip ^= 1;
  } else if (!p->oam_flip) {
    r = static_cast<uint8_t>(p->oam_low[p->oam_addr]);
    p->oam_flip = 1;
  } else {
    r = static_cast<uint8_t>(p->oam_low[p->oam_addr] >> 8);
    p->oam_addr++;
    if (p->oam_addr == 0) p->oam_high = 1;
    p->oam_flip = 0;
  }
  return r;
}

// Joins the new byte with the earlier ones: bits 3-7 come from scroll_latch, bits 0-2 from
// hofs_latch. Writing 0x34 then 0x01 gives 0x100 | 0x30 | 4 = 0x134. Both latches are shared by
// all layers, and a vertical write changes only scroll_latch, which is why two are kept.
void write_hscroll(Ppu *p, int n, uint8_t value) {
  p->regs.hscroll[n] = static_cast<uint16_t>(((value << 8) | (p->scroll_latch & 0xF8) | (p->hofs_latch & 7)) & 0x3FF);
  p->scroll_latch = value;
  p->hofs_latch = value;
}

// Takes the whole low byte from scroll_latch and must leave hofs_latch as it is, since the next
// horizontal write still needs it.
void write_vscroll(Ppu *p, int n, uint8_t value) {
  p->regs.vscroll[n] = static_cast<uint16_t>(((value << 8) | p->scroll_latch) & 0x3FF);
  p->scroll_latch = value;
}

void apply_write(Ppu *p, uint8_t reg, uint8_t value) {
  PpuRegs &r = p->regs;
  switch (reg) {
    case 0x00: r.inidisp = value; break;
    case 0x01: r.obsel = value; break;
    // A write to either half reloads the full address from oamadd, not just its own bits, and
    // clears the flip, so a waiting first byte is dropped. oamadd itself stays as written, for
    // ppu_vblank_reload.
    case 0x02:
      r.oamadd = static_cast<uint16_t>((r.oamadd & 0xFF00) | value);
      p->oam_addr = value;
      p->oam_high = (r.oamadd >> 8) & 1;
      p->oam_flip = 0;
      break;
    case 0x03:
      r.oamadd = static_cast<uint16_t>((r.oamadd & 0x00FF) | (value << 8));
      p->oam_high = value & 1;
      p->oam_addr = static_cast<uint8_t>(r.oamadd);
      p->oam_flip = 0;
      break;
    case 0x04: oam_data_write(p, value); break;
    case 0x05: r.bgmode = value; break;
    case 0x06:
      r.mosaic = value;
      // Done on each write, even when the mosaic value stays the same.
      p->mosaic_restart_line = 0;
      break;
    case 0x07: case 0x08: case 0x09: case 0x0A: r.bgsc[reg - 0x07] = value; break;
    case 0x0B: r.bg_tile_adr = static_cast<uint16_t>((r.bg_tile_adr & 0xFF00) | value); break;
    case 0x0C: r.bg_tile_adr = static_cast<uint16_t>((r.bg_tile_adr & 0x00FF) | (value << 8)); break;
    // One port feeds two registers, each with its own latch, and both must move on each write. The
    // mode 7 value is held as 13 raw bits: 0xFF then 0x1F gives 0x1FFF, a positive 8191 in the
    // int16_t, so a user has to extend the sign from bit 12.
    case 0x0D:
      r.m7matrix[6] = static_cast<int16_t>(((value << 8) | p->m7_latch) & 0x1FFF);
      p->m7_latch = value;
      write_hscroll(p, 0, value);
      break;
    case 0x0E:
      r.m7matrix[7] = static_cast<int16_t>(((value << 8) | p->m7_latch) & 0x1FFF);
      p->m7_latch = value;
      write_vscroll(p, 0, value);
      break;
    case 0x0F: write_hscroll(p, 1, value); break;
    case 0x10: write_vscroll(p, 1, value); break;
    case 0x11: write_hscroll(p, 2, value); break;
    case 0x12: write_vscroll(p, 2, value); break;
    case 0x13: write_hscroll(p, 3, value); break;
    case 0x14: write_vscroll(p, 3, value); break;
    // Bits 0-1 pick the step, 2-3 the remap, bit 7 the half that moves the address. 0x81 gives
    // step 32, no remap, and a move after the high byte.
    case 0x15: {
      static const uint8_t steps[4] = {1, 32, 128, 128};
      p->vram_step = steps[value & 3];
      p->vram_inc_high = (value >> 7) & 1;
      p->vram_remap_mode = (value >> 2) & 3;
      break;
    }
    case 0x16:
    case 0x17:
      if (reg == 0x16)
        p->vram_addr = static_cast<uint16_t>((p->vram_addr & 0xFF00) | value);
      else
        p->vram_addr = static_cast<uint16_t>((p->vram_addr & 0x00FF) | (value << 8));
      // Setting either half of the address fills the read latch at once, since the read ports hand
      // out the latch and not the memory itself.
      p->vram_read_latch = p->vram[ppu_vram_remap(p) & 0x7FFF];
      break;
    case 0x18: vram_data_write(p, false, value); break;
    case 0x19: vram_data_write(p, true, value); break;
    case 0x1A: r.m7sel = value; break;
    // The byte written before, to any port that uses m7_latch, becomes the low half: 0x00 then
    // 0x01 gives 0x0100. These four keep all 16 bits, the two centre values below only 13.
    case 0x1B: case 0x1C: case 0x1D: case 0x1E:
      r.m7matrix[reg - 0x1B] = static_cast<int16_t>((value << 8) | p->m7_latch);
      p->m7_latch = value;
      break;
    case 0x1F: case 0x20:
      r.m7matrix[reg - 0x1B] = static_cast<int16_t>(((value << 8) | p->m7_latch) & 0x1FFF);
      p->m7_latch = value;
      break;
    case 0x21:
      // Clearing the flip drops a waiting first byte, so the next data byte counts as a low one.
      p->cgram_addr = value;
      p->cgram_flip = 0;
      break;
    case 0x22: cgram_data_write(p, value); break;
    // Three registers share one 24-bit value; each write clears and sets only its own byte.
    case 0x23: r.windowsel = (r.windowsel & ~0x0000FFu) | value; break;
    case 0x24: r.windowsel = (r.windowsel & ~0x00FF00u) | (uint32_t(value) << 8); break;
    case 0x25: r.windowsel = (r.windowsel & ~0xFF0000u) | (uint32_t(value) << 16); break;
    case 0x26: case 0x27: case 0x28: case 0x29: r.window[reg - 0x26] = value; break;
    case 0x2A: r.wbgobjlog = static_cast<uint16_t>((r.wbgobjlog & 0xFF00) | value); break;
    case 0x2B: r.wbgobjlog = static_cast<uint16_t>((r.wbgobjlog & 0x00FF) | (value << 8)); break;
    case 0x2C: r.tm = value; break;
    case 0x2D: r.ts = value; break;
    case 0x2E: r.tmw = value; break;
    case 0x2F: r.tsw = value; break;
    case 0x30: r.cgwsel = value; break;
    case 0x31: r.cgadsub = value; break;
    // One 5-bit intensity goes to each channel whose bit is set: bit 7 blue, 6 green, 5 red. 0xE0
    // clears all three, while 0x3F sets red to 31 and keeps the others.
    case 0x32: {
      uint16_t c = value & 0x1F;
      uint16_t f = r.fixed_color;
      if (value & 0x80) f = static_cast<uint16_t>((f & ~(0x1F << 10)) | (c << 10));
      if (value & 0x40) f = static_cast<uint16_t>((f & ~(0x1F << 5)) | (c << 5));
      if (value & 0x20) f = static_cast<uint16_t>((f & ~0x1F) | c);
      r.fixed_color = f;
      break;
    }
    case 0x33: r.setini = value; break;
    default: break;  // $2134 and up: read-only or unused
  }
}

}  // namespace

uint16_t ppu_machine_vpos() { return g_link.vpos ? *g_link.vpos : 0; }
uint16_t ppu_machine_hpos() { return g_link.hpos ? *g_link.hpos : 0; }
uint32_t ppu_machine_frame_counter() { return g_link.frame_counter ? *g_link.frame_counter : 0; }
uint8_t ppu_machine_hdmaen_last() { return g_link.hdmaen_last ? *g_link.hdmaen_last : 0; }
uint8_t ppu_machine_cart_pal() { return g_link.cart_pal ? *g_link.cart_pal : 0; }

void ppu_set_vram_watch(PpuVramWatchFn fn) { g_vram_watch = fn; }

// Keeps the pointers without reading through them, and makes this the PPU that g_ppu names. Any of
// them may be null.
void ppu_attach_machine(Ppu *ppu, const uint16_t *vpos, const uint16_t *hpos,
                        const uint32_t *frame_counter, const uint8_t *hdmaen_last,
                        const uint8_t *cart_pal) {
  g_ppu = ppu;
  g_link.vpos = vpos;
  g_link.hpos = hpos;
  g_link.frame_counter = frame_counter;
  g_link.hdmaen_last = hdmaen_last;
  g_link.cart_pal = cart_pal;
}

// Leaves vram_step at 0, with which the video memory address would not move; ppu_reset or a write
// to register 0x15 gives it a real step.
void ppu_init(Ppu *ppu) {
  std::memset(ppu, 0, sizeof(Ppu));
  ppu->track_enable = 1;
  ppu->track_frame = -1;
}

Ppu *ppu_create() {
  // No constructor runs: the memory is raw until ppu_init clears it, so Ppu has to stay a plain
  // record, and a default member value would have no effect. The caller owns the result and gives
  // it back to ppu_destroy.
  Ppu *p = static_cast<Ppu *>(std::malloc(sizeof(Ppu)));
  if (!p) return nullptr;
  ppu_init(p);
  return p;
}

void ppu_destroy(Ppu *ppu) {
  // Keeps g_ppu from pointing at freed memory. A null argument does no harm, as free ignores it.
  if (g_ppu == ppu) g_ppu = nullptr;
  std::free(ppu);
}

// Only the output target, the render flags and the PAL setting survive. The memories, the change
// counters and the widescreen margins with their limit go to 0, so margins have to be set again
// afterwards.
void ppu_reset(Ppu *ppu) {
  if (!ppu) return;
  uint32_t *pixels = ppu->out_pixels;
  uint32_t pitch = ppu->out_pitch;
  uint32_t flags = ppu->render_flags;
  uint8_t pal = ppu->pal ? 1 : 0;
  std::memset(ppu, 0, sizeof(Ppu));
  ppu->out_pixels = pixels;
  ppu->out_pitch = pitch;
  ppu->render_flags = flags;
  ppu->pal = pal;
  ppu->vram_step = 1;
  ppu->track_enable = 1;
  ppu->track_frame = -1;
}

// Both recorders run before the write is applied, so the capture sees the PPU as it was before it.
void ppu_write(Ppu *ppu, uint8_t reg, uint8_t value) {
  ppu_wlog_note_write(reg, value);
  ppu_replay_capture_write(ppu, reg, value);
  apply_write(ppu, reg, value);
}

namespace {

// Rotates the low 8, 9 or 10 address bits left by 3 and keeps those above. In mode 1 address
// 0x0021 becomes 0x08 | 1 = 0x0009. Mode 0 returns the address as it is.
template <int kRemap>
inline uint16_t remap_address(uint16_t a) {
  if constexpr (kRemap == 1) return static_cast<uint16_t>((a & 0xFF00) | ((a << 3) & 0x00F8) | ((a >> 5) & 7));
  if constexpr (kRemap == 2) return static_cast<uint16_t>((a & 0xFE00) | ((a << 3) & 0x01F8) | ((a >> 6) & 7));
  if constexpr (kRemap == 3) return static_cast<uint16_t>((a & 0xFC00) | ((a << 3) & 0x03F8) | ((a >> 7) & 7));
  return a;
}

// The same for a mode known only at run time.
inline uint16_t remap_address_in(uint8_t mode, uint16_t a) {
  switch (mode & 3) {
    case 1: return remap_address<1>(a);
    case 2: return remap_address<2>(a);
    case 3: return remap_address<3>(a);
    default: return a;
  }
}

// The memory side of a data-port run; gives the lowest, the highest and the
// last word written.
template <int kRemap>
void vram_run(Ppu *p, const uint8_t *values, const uint8_t *high, uint32_t n, uint16_t *lo, uint16_t *hi,
              uint16_t *end) {
  uint16_t addr = p->vram_addr;
  const uint16_t step = p->vram_step;
  const uint8_t inc_high = p->vram_inc_high ? 1 : 0;
  // Starts as an inverted range so that the first write sets both ends. With n at 0 it would stay
  // inverted, so the caller must rule that out.
  uint16_t first = 0x7FFF, last = 0, idx = 0;
  for (uint32_t i = 0; i < n; i++) {
    idx = remap_address<kRemap>(addr) & 0x7FFF;
    const uint8_t h = high[i] ? 1 : 0;
    uint16_t w = p->vram[idx];
    w = h ? static_cast<uint16_t>((w & 0x00FF) | (values[i] << 8)) : static_cast<uint16_t>((w & 0xFF00) | values[i]);
    p->vram[idx] = w;
    if (idx < first) first = idx;
    if (idx > last) last = idx;
    if (h == inc_high) addr = static_cast<uint16_t>(addr + step);
  }
  // The address was stepped in a local; storing it here lets the next run or single write carry on
  // from the right word.
  p->vram_addr = addr;
  *lo = first;
  *hi = last;
  *end = idx;
}

}  // namespace

// Takes n bytes, each with a flag in high that picks its half, and does what vram_data_write would
// do for each, but with the remap chosen once and the watch called once.
void ppu_vram_port_run(Ppu *p, const uint8_t *values, const uint8_t *high, uint32_t n) {
  if (!p || n == 0) return;
  // vram_run moves p->vram_addr, and the second pass below must walk the same addresses from the
  // beginning.
  const uint16_t start = p->vram_addr;
  uint16_t first, last, end;
  switch (p->vram_remap_mode & 3) {
    case 1: vram_run<1>(p, values, high, n, &first, &last, &end); break;
    case 2: vram_run<2>(p, values, high, n, &first, &last, &end); break;
    case 3: vram_run<3>(p, values, high, n, &first, &last, &end); break;
    default: vram_run<0>(p, values, high, n, &first, &last, &end); break;
  }
  // Counted per byte, as the single write path does.
  p->vram_changes += n;
  if (ws_world_vram_range_watched(first, last)) {
    // The world cache, write by write in the run's order. Every write to a
    // word reaches the same cell, so the last write to a cell is also the
    // last to its word: the words' final values leave the cells as the
    // byte-by-byte path does.
    uint16_t addr = start;
    const uint8_t inc_high = p->vram_inc_high ? 1 : 0;
    for (uint32_t i = 0; i < n; i++) {
      const uint16_t idx = remap_address_in(p->vram_remap_mode, addr) & 0x7FFF;
      ws_world_note_vram_write(idx, p->vram[idx]);
      if ((high[i] ? 1 : 0) == inc_high) addr = static_cast<uint16_t>(addr + p->vram_step);
    }
  }
  // The watch only marks itself changed: once for the run.
  if (g_vram_watch) g_vram_watch(end, p->vram[end]);
}

namespace {

// The word of a byte pair: the first byte is its low half when the address
// steps after the high byte, its high half when it steps after the low.
template <bool kIncHigh>
inline uint16_t pair_word(const uint8_t *v) {
  // Bytes 0x34, 0x12 give 0x1234 when the high byte steps the address and 0x3412 when the low byte
  // does.
  return kIncHigh ? static_cast<uint16_t>(v[0] | (v[1] << 8)) : static_cast<uint16_t>(v[1] | (v[0] << 8));
}

// m words of byte pairs into consecutive words.
template <bool kIncHigh>
void pair_words(uint16_t *dst, const uint8_t *v, uint32_t m) {
  constexpr bool kLittle = std::endian::native == std::endian::little;
  if constexpr (kIncHigh && kLittle) {
    // On a little-endian host the bytes already lie in memory order, so a plain copy builds the
    // words.
    std::memcpy(dst, v, size_t(m) * 2);
  } else {
    uint32_t k = 0;
    if constexpr (kLittle) {
      // Four words at a time, each with its two bytes swapped.
      constexpr uint64_t kLow = 0x00FF00FF00FF00FFull;
      for (; k + 4 <= m; k += 4) {
        uint64_t x;
        // Copied through memcpy because the source bytes need not be aligned for a 64-bit read.
        std::memcpy(&x, v + 2 * k, 8);
        x = ((x & kLow) << 8) | ((x >> 8) & kLow);
        std::memcpy(dst + k, &x, 8);
      }
    }
    // Takes the up to three words left over, or all of them on a big-endian host.
    for (; k < m; k++) dst[k] = pair_word<kIncHigh>(v + 2 * k);
  }
}

// words words of byte pairs from addr on by step; gives the address after.
template <bool kIncHigh>
uint16_t pair_words_strided(uint16_t *vram, const uint8_t *v, uint32_t words, uint16_t addr, uint16_t step) {
  // The words are not neighbours here, so each index is masked on its own; the returned address
  // keeps bit 15.
  for (uint32_t k = 0; k < words; k++) {
    vram[addr & 0x7FFF] = pair_word<kIncHigh>(v + 2 * k);
    addr = static_cast<uint16_t>(addr + step);
  }
  return addr;
}

}  // namespace

// Takes n bytes that alternate between the halves, starting with the high one if first_high. The
// run is split into a lone first byte, whole words and a lone last byte. With first_high equal to
// inc_high and n = 6 that is 1 + 2 * 2 + 1 bytes and three address moves.
void ppu_vram_port_pairs(Ppu *p, const uint8_t *values, uint32_t n, bool first_high) {
  if (!p || n == 0) return;
  if (p->vram_remap_mode & 3) {
    // A remapped address moves word by word through the remap: the general
    // run, a piece at a time.
    uint8_t high[256];
    for (uint32_t i = 0; i < n;) {
      const uint32_t m = n - i < 256 ? n - i : 256;
      // The parity counts from the start of the whole run, so the halves keep alternating across
      // pieces; each piece goes on from the address the last one stored.
      for (uint32_t k = 0; k < m; k++) high[k] = static_cast<uint8_t>((first_high + i + k) & 1);
      ppu_vram_port_run(p, values + i, high, m);
      i += m;
    }
    return;
  }
  const uint16_t start = p->vram_addr;
  const uint16_t step = p->vram_step;
  const bool inc_high = p->vram_inc_high != 0;
  uint16_t addr = start;
  uint16_t end = start & 0x7FFF;
  uint32_t i = 0;
  // The byte that moves the address (the high one when it steps after the
  // high byte) ends each word; a run may start with it and end without it.
  if (first_high == inc_high) {
    // This byte's partner is not in the run, so the other half of the word must be kept, and the
    // address moves on before the pairs begin.
    uint16_t &w = p->vram[end];
    w = first_high ? static_cast<uint16_t>((w & 0x00FF) | (values[0] << 8))
                   : static_cast<uint16_t>((w & 0xFF00) | values[0]);
    addr = static_cast<uint16_t>(addr + step);
    i = 1;
  }
  uint32_t words = (n - i) / 2;
  const uint32_t moves = (i ? 1 : 0) + words;
  const uint8_t *v = values + i;
  // The last whole word's index, for the watch at the end; a lone last byte replaces it below.
  if (words) end = static_cast<uint16_t>((addr + (words - 1) * uint32_t(step)) & 0x7FFF);
  while (words) {
    const uint16_t at = addr & 0x7FFF;
    if (step == 1) {
      // Up to the end of video memory, where the word index wraps.
      uint32_t m = 0x8000u - at;
      // With 5 words at 0x7FFE the first pass copies 2 and the second copies 3 from index 0. One
      // single copy would run past the array.
      if (m > words) m = words;
      if (inc_high) {
        pair_words<true>(p->vram + at, v, m);
      } else {
        pair_words<false>(p->vram + at, v, m);
      }
      addr = static_cast<uint16_t>(addr + m);
      v += 2 * size_t(m);
      words -= m;
    } else {
      addr = inc_high ? pair_words_strided<true>(p->vram, v, words, addr, step)
                      : pair_words_strided<false>(p->vram, v, words, addr, step);
      words = 0;
    }
  }
  if ((n - i) & 1) {
    // The last byte goes into its half of the word the address stands at.
    end = addr & 0x7FFF;
    // This byte does not move the address, so vram_addr stays on the word and a later write can
    // fill the other half.
    uint16_t &w = p->vram[end];
    w = inc_high ? static_cast<uint16_t>((w & 0xFF00) | values[n - 1])
                 : static_cast<uint16_t>((w & 0x00FF) | (values[n - 1] << 8));
  }
  p->vram_addr = addr;
  p->vram_changes += n;
  // The words written lie between the start and the last address the run
  // stood at, unless it went past the end of video memory: a wider range
  // only costs a look at the cache's maps, as the cache ignores words
  // outside them.
  const uint32_t reach = uint32_t(start & 0x7FFF) + moves * uint32_t(step);
  const uint16_t first = reach <= 0x7FFF ? start & 0x7FFF : 0;
  const uint16_t last = reach <= 0x7FFF ? static_cast<uint16_t>(reach) : 0x7FFF;
  if (ws_world_vram_range_watched(first, last)) {
    // Walks the run again from its start, stepping on the same bytes as the store did, and reports
    // each word with its final value.
    uint16_t a = start;
    for (uint32_t k = 0; k < n; k++) {
      const uint16_t idx = a & 0x7FFF;
      ws_world_note_vram_write(idx, p->vram[idx]);
      if (((first_high + k) & 1) == (inc_high ? 1u : 0u)) a = static_cast<uint16_t>(a + step);
    }
  }
  if (g_vram_watch) g_vram_watch(end, p->vram[end]);
}

// The flip lives in the PPU, so a run of odd length leaves its last byte waiting and the next run
// completes the colour. The same holds for the low sprite table below.
void ppu_cgram_port_run(Ppu *p, const uint8_t *values, uint32_t n) {
  if (!p) return;
  for (uint32_t i = 0; i < n; i++) cgram_data_write(p, values[i]);
}

void ppu_oam_port_run(Ppu *p, const uint8_t *values, uint32_t n) {
  if (!p) return;
  for (uint32_t i = 0; i < n; i++) oam_data_write(p, values[i]);
}

// Bit 15 of the result is kept; whoever indexes vram with it masks it with 0x7FFF.
uint16_t ppu_vram_remap(const Ppu *ppu) { return remap_address_in(ppu->vram_remap_mode, ppu->vram_addr); }

uint8_t ppu_read(Ppu *p, uint8_t reg) {
  switch (reg) {
    case 0x34: case 0x35: case 0x36: {
      // Multiplies the signed 16-bit first matrix value by the signed high byte of the second, and
      // the three registers give the product's bytes from the lowest up. 0x0100 and 0x0200 give
      // 256 * 2 = 0x000200, read as 0x00, 0x02, 0x00. The cast to unsigned gives a negative
      // product its two's complement bytes.
      int32_t prod = int32_t(p->regs.m7matrix[0]) * (int32_t(p->regs.m7matrix[1]) >> 8);
      return static_cast<uint8_t>(uint32_t(prod) >> ((reg - 0x34) * 8));
    }
    case 0x37:
      // Four machine counts make one dot. Both counters are caught together, and the flips are
      // cleared so that the next read of each gives its low byte.
      p->h_latch = static_cast<uint16_t>(ppu_machine_hpos() / 4);
      p->v_latch = ppu_machine_vpos();
      p->ophct_flip = 0;
      p->opvct_flip = 0;
      p->counters_latched = 1;
      return 0;
    case 0x38: return oam_data_read(p);
    case 0x39:
    case 0x3A: {
      bool high = reg == 0x3A;
      uint8_t r = high ? static_cast<uint8_t>(p->vram_read_latch >> 8) : static_cast<uint8_t>(p->vram_read_latch);
      if (high == (p->vram_inc_high != 0)) {
        // The latch is refilled before the address moves, so reads lag by one: after setting
        // address A, successive stepping reads return the words at A, A, A + 1.
        p->vram_read_latch = p->vram[ppu_vram_remap(p) & 0x7FFF];
        vram_advance(p);
      }
      return r;
    }
    case 0x3B: {
      uint16_t c = p->cgram[p->cgram_addr];
      if (!p->cgram_flip) {
        p->cgram_flip = 1;
        return static_cast<uint8_t>(c);
      }
      p->cgram_addr++;
      p->cgram_flip = 0;
      // The write path stores all 16 bits, but bit 15 is masked off here. Reads share the flip and
      // address with palette writes.
      return static_cast<uint8_t>((c >> 8) & 0x7F);
    }
    case 0x3C: {
      // The first read gives the low 8 bits, the second only bit 8, and the flip alternates
      // between them.
      uint8_t r = p->ophct_flip ? static_cast<uint8_t>((p->h_latch >> 8) & 1) : static_cast<uint8_t>(p->h_latch);
      p->ophct_flip ^= 1;
      return r;
    }
    case 0x3D: {
      uint8_t r = p->opvct_flip ? static_cast<uint8_t>((p->v_latch >> 8) & 1) : static_cast<uint8_t>(p->v_latch);
      p->opvct_flip ^= 1;
      return r;
    }
    case 0x3E: return static_cast<uint8_t>((p->time_over << 7) | (p->range_over << 6) | 1);
    case 0x3F: {
      uint8_t r = static_cast<uint8_t>((p->interlace_field << 7) | (p->counters_latched << 6) |
                                       ((p->pal || ppu_machine_cart_pal()) ? 0x10 : 0) | 3);
      // Cleared only after the result is built, so the read still reports counters_latched as it
      // stood. It also puts both counter reads back to their low byte.
      p->ophct_flip = 0;
      p->opvct_flip = 0;
      p->counters_latched = 0;
      return r;
    }
    default: return 0;
  }
}

// A copy, so a later write to setini has no effect on the latch until the next call.
void ppu_latch_overscan(Ppu *ppu) { ppu->overscan_latch = (ppu->regs.setini & 4) ? 1 : 0; }

void ppu_vblank_reload(Ppu *ppu) {
  // With the screen forced blank the sprite address keeps its place, so a transfer under way is
  // not disturbed. The interlace latch is taken in either case.
  if (!(ppu->regs.inidisp & 0x80)) {
    ppu->oam_addr = static_cast<uint8_t>(ppu->regs.oamadd);
    ppu->oam_high = (ppu->regs.oamadd >> 8) & 1;
    ppu->oam_flip = 0;
  }
  ppu->interlace_latch = ppu->regs.setini & 1;
}

// The pixel buffer stays the caller's: ppu_reset keeps the pointer and ppu_destroy does not free
// it.
void ppu_set_output(Ppu *ppu, uint32_t *pixels, int32_t pitch_bytes, uint32_t render_flags) {
  ppu->out_pixels = pixels;
  ppu->out_pitch = static_cast<uint32_t>(pitch_bytes);
  ppu->render_flags = render_flags;
}

// Clamps to margin_max, so the limit has to be set first: with a limit of 64, 80 becomes 64 and -5
// becomes 0. While the limit is 0, both margins stay closed.
void ppu_set_ws_margins(Ppu *ppu, int32_t left, int32_t right, int32_t level) {
  auto clamp = [](int32_t v, int32_t hi) { return v < 0 ? 0 : (v > hi ? hi : v); };
  ppu->margin_left = static_cast<uint16_t>(clamp(left, ppu->margin_max));
  ppu->margin_right = static_cast<uint16_t>(clamp(right, ppu->margin_max));
  ppu->ws_level = static_cast<uint8_t>(clamp(level, 16));
}

void ppu_set_ws_symmetric(Ppu *ppu, uint16_t margin) {
  uint16_t m = margin > int(kPpuMaxMargin) ? uint16_t(kPpuMaxMargin) : margin;
  ppu->margin_max = ppu->margin_left = ppu->margin_right = m;
  ppu_clear_ws_zones(ppu);
}

// Unlike the symmetric setter this only raises or lowers the limit and closes both margins;
// ppu_set_ws_margins opens them afterwards.
void ppu_set_ws_limit(Ppu *ppu, uint16_t max_margin) {
  ppu->margin_max = max_margin > int(kPpuMaxMargin) ? uint16_t(kPpuMaxMargin) : max_margin;
  ppu->margin_left = ppu->margin_right = 0;
  ppu_clear_ws_zones(ppu);
}

void ppu_set_pal(Ppu *ppu, uint8_t flag) {
  if (ppu) ppu->pal = flag;
}

// The widescreen zone settings are never filled in this system; there is
// nothing to clear.
void ppu_clear_ws_zones(Ppu *) {}

void ppu_serialize_latches(Ppu *p, StateStream *s) {
  // Filled byte by byte in a fixed little-endian layout, so the block does not depend on the host
  // or on the order of fields in Ppu. Bytes without a field, such as byte 5, stay 0.
  uint8_t b[kPpuLatchBlockSize] = {};
  auto put16 = [&](int at, uint16_t v) {
    b[at] = (uint8_t)v;
    b[at + 1] = (uint8_t)(v >> 8);
  };
  auto put32 = [&](int at, int32_t v) {
    for (int k = 0; k < 4; k++) b[at + k] = (uint8_t)((uint32_t)v >> (8 * k));
  };
  put16(0, p->vram_addr);
  b[2] = p->vram_inc_high;
  b[3] = p->vram_remap_mode;
  b[4] = p->vram_step;
  put16(6, p->vram_read_latch);
  // These sixteen land at bytes 8 to 23, and the load below picks them out by number, so the order
  // must not change on one side alone.
  const uint8_t bytes[] = {p->cgram_addr,     p->cgram_flip,    p->cgram_buffer,         p->oam_addr,
                           p->oam_high,       p->oam_flip,      p->oam_buffer,           p->time_over,
                           p->range_over,     p->scroll_latch,  p->hofs_latch,           p->mosaic_restart_line,
                           p->m7_latch,       p->interlace_field, p->overscan_latch,     p->interlace_latch};
  std::memcpy(b + 8, bytes, sizeof bytes);
  put32(24, p->m7_start_x);
  put32(28, p->m7_start_y);
  put16(32, p->h_latch);
  put16(34, p->v_latch);
  b[36] = p->ophct_flip;
  b[37] = p->opvct_flip;
  b[38] = p->counters_latched;
  s->transfer(s, b, sizeof b);
  // The fields are written back only on a load that really delivered data; after a save, a failure
  // or a pass that moves nothing, the PPU stays as it was.
  if (s->writing || s->failed || !state_stream_moves_data(s)) return;
  auto get16 = [&](int at) { return (uint16_t)(b[at] | b[at + 1] << 8); };
  auto get32 = [&](int at) {
    uint32_t v = 0;
    for (int k = 3; k >= 0; k--) v = (v << 8) | b[at + k];
    return (int32_t)v;
  };
  p->vram_addr = get16(0);
  p->vram_inc_high = b[2] & 1;
  p->vram_remap_mode = b[3] & 3;
  // Loaded values are forced into the range the registers could have produced: a step other than
  // 32 or 128 becomes 1, flags become 0 or 1, and the counters keep 9 bits.
  p->vram_step = (b[4] == 32 || b[4] == 128) ? b[4] : 1;
  p->vram_read_latch = get16(6);
  p->cgram_addr = b[8];
  p->cgram_flip = b[9] & 1;
  p->cgram_buffer = b[10];
  p->oam_addr = b[11];
  p->oam_high = b[12] & 1;
  p->oam_flip = b[13] & 1;
  p->oam_buffer = b[14];
  p->time_over = b[15] ? 1 : 0;
  p->range_over = b[16] ? 1 : 0;
  p->scroll_latch = b[17];
  p->hofs_latch = b[18];
  p->mosaic_restart_line = b[19];
  p->m7_latch = b[20];
  p->interlace_field = b[21] & 1;
  p->overscan_latch = b[22] ? 1 : 0;
  p->interlace_latch = b[23] ? 1 : 0;
  p->m7_start_x = get32(24);
  p->m7_start_y = get32(28);
  p->h_latch = get16(32) & 0x1FF;
  p->v_latch = get16(34) & 0x1FF;
  p->ophct_flip = b[36] & 1;
  p->opvct_flip = b[37] & 1;
  p->counters_latched = b[38] ? 1 : 0;
}

// Saves or loads the registers and the three memories as raw host bytes, so a change to the layout
// of PpuRegs changes the saved form. The address counters and flips are not in here but in
// ppu_serialize_latches.
void ppu_serialize(Ppu *ppu, StateStream *s) {
  // Copies kept aside to see whether a load changed the memories.
  static uint16_t vram_before[32768];
  static uint16_t oam_low_before[256];
  static uint8_t oam_high_before[32];
  // The copies are static, which keeps over 64 KB off the stack but means two calls must not
  // overlap.
  std::memcpy(vram_before, ppu->vram, sizeof vram_before);
  std::memcpy(oam_low_before, ppu->oam_low, sizeof oam_low_before);
  std::memcpy(oam_high_before, ppu->oam_high_table, sizeof oam_high_before);

  uint8_t tag[4] = {'P', 'P', 'U', '0'};
  // The length leaves out the 8 bytes of tag and length themselves.
  uint32_t length = static_cast<uint32_t>(kPpuStateBlockSize - 8);
  s->transfer(s, tag, 4);
  s->transfer(s, &length, 4);
  s->transfer(s, &ppu->regs, sizeof ppu->regs);
  s->transfer(s, ppu->cgram, sizeof ppu->cgram);
  s->transfer(s, ppu->oam_low, sizeof ppu->oam_low);
  s->transfer(s, ppu->oam_high_table, sizeof ppu->oam_high_table);
  s->transfer(s, ppu->vram, sizeof ppu->vram);

  // A save leaves the memory equal to its copy, so only a load that really changed something
  // counts.
  if (std::memcmp(vram_before, ppu->vram, sizeof vram_before) != 0) ppu->vram_changes++;
  // The palette has no copy to compare with, so each load counts as a change.
  if (!s->writing) ppu->cgram_changes++;
  if (std::memcmp(oam_low_before, ppu->oam_low, sizeof oam_low_before) != 0 ||
      std::memcmp(oam_high_before, ppu->oam_high_table, sizeof oam_high_before) != 0)
    ppu->oam_changes++;
}
