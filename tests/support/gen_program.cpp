#include "support/gen_program.h"

#include <cstdio>
#include <cstring>

namespace qmtest {
namespace {

// ---- the input ----------------------------------------------------------------

// The bytes read in order; past the end every byte is 0 and every chance
// is "no", so that a short input makes a short, quiet program.
class Input {
 public:
  Input(const uint8_t *data, size_t size) : data_(data), size_(size) {}
  uint8_t u8() { return at_ < size_ ? data_[at_++] : 0; }
  uint16_t u16() {
    const uint16_t lo = u8();
    return (uint16_t)(lo | u8() << 8);
  }
  // 0 .. k - 1.
  int pick(int k) { return k <= 1 ? 0 : (int)(u16() % (unsigned)k); }
  int range(int lo, int hi) { return lo + pick(hi - lo + 1); }
  bool chance(int percent) { return u8() % 100 >= 100 - percent; }
  bool done() const { return at_ >= size_; }

 private:
  const uint8_t *data_;
  size_t size_;
  size_t at_ = 0;
};

// ---- the assembler ------------------------------------------------------------

// Machine code for a place of the address space: `base` is the 24-bit
// address its first byte runs at.
class Asm {
 public:
  explicit Asm(uint32_t base) : base_(base) {}
  uint32_t here() const { return base_ + (uint32_t)code.size(); }
  uint16_t here16() const { return (uint16_t)here(); }
  void op(uint8_t o) { code.push_back(o); }
  void op8(uint8_t o, uint8_t v) {
    op(o);
    op(v);
  }
  void op16(uint8_t o, uint16_t v) {
    op(o);
    op((uint8_t)v);
    op((uint8_t)(v >> 8));
  }
  void op24(uint8_t o, uint32_t v) {
    op16(o, (uint16_t)v);
    op((uint8_t)(v >> 16));
  }
  // A branch back to `target` (the same bank, within reach).
  void branch(uint8_t o, uint32_t target) { op8(o, (uint8_t)(int8_t)((int32_t)(uint16_t)target - (here16() + 2))); }
  // A forward branch, landed later.
  size_t branch_ahead(uint8_t o) {
    op8(o, 0);
    return code.size() - 1;
  }
  void land(size_t at) { code[at] = (uint8_t)(code.size() - (at + 1)); }

  // The usual forms, with an 8-bit accumulator and 16-bit index registers.
  void lda_imm(uint8_t v) { op8(0xA9, v); }
  void lda(uint16_t a) { op16(0xAD, a); }
  void lda_long(uint32_t a) { op24(0xAF, a); }
  void sta(uint16_t a) { op16(0x8D, a); }
  void sta_long(uint32_t a) { op24(0x8F, a); }
  void stz(uint16_t a) { op16(0x9C, a); }
  void ldx_imm(uint16_t v) { op16(0xA2, v); }
  void stx(uint16_t a) { op16(0x8E, a); }
  void rep(uint8_t v) { op8(0xC2, v); }
  void sep(uint8_t v) { op8(0xE2, v); }
  void put(uint16_t reg, uint8_t v) {
    lda_imm(v);
    sta(reg);
  }
  void put16(uint16_t reg, uint16_t v) {
    ldx_imm(v);
    stx(reg);
  }

  std::vector<uint8_t> code;

 private:
  uint32_t base_;
};

// ---- the layout -----------------------------------------------------------------

// Bank $00 of the image (the LoROM half at $8000-$FFFF).
constexpr uint16_t kBoot = 0x8000;
constexpr uint16_t kNmiRom = 0x8800, kIrqRom = 0x8C00;
constexpr uint16_t kMainRom = 0x9000;  // up to $9FFF
constexpr uint16_t kCoprocCode = 0xA000;  // the SA-1's or the SuperFX's program, up to $AFFF
constexpr uint16_t kHdmaRom = 0xB000;  // eight tables of 512 bytes
constexpr uint16_t kDataRom = 0xC000;  // input bytes to $FEFF
constexpr size_t kImageSize = 0x10000;  // two banks; the second is data

// Work RAM.
constexpr uint16_t kVarNmi = 0x40, kVarIrq = 0x41, kVarCoIrq = 0x42, kVarFlag = 0x43, kVarTmp = 0x44,
                   kVarPad = 0x46;
constexpr uint16_t kNmiRam = 0x0200, kIrqRam = 0x0300;  // handlers copied into the low 8 KiB
// Where the interrupt vectors lead while the SuperFX holds the ROM (its
// fixed vector bytes): a long jump to each handler in work RAM.
constexpr uint16_t kGsuNmiStub = 0x0108;
constexpr uint16_t kStubsRom = 0x8FF0;
// The SuperFX's program in its own RAM (while the CPU keeps the ROM).
constexpr uint32_t kGsuRamCode = 0x70F000;
constexpr uint16_t kMainLow = 0x0400;                    // the program in the low mirror, up to $13FF
constexpr uint32_t kMainWram = 0x7EC000;                 // the program in work RAM, up to $7E:CFFF
constexpr uint32_t kHdmaWram = 0x7ED000;                 // the tables copied to work RAM
// What DMA, the work-RAM port and block moves may write: $7E:2000-$BFFF
// and all of $7F.
constexpr uint32_t kSafeLo = 0x2000, kSafeHi = 0xC000;

// I-RAM of the SA-1 (the same addresses on both sides).
constexpr uint16_t kIramCount = 0x3000, kIramIrqs = 0x3001, kIramFromCpu = 0x3010, kIramProduct = 0x3020;

constexpr uint8_t kUnitBytes[8] = {1, 2, 2, 4, 4, 4, 2, 4};
constexpr uint8_t kPatternReach[8] = {0, 1, 0, 1, 3, 1, 0, 1};  // the highest B offset of each mode

struct Ctx {
  GenBoard board;
  GenPlace place;
  bool cpu_irqs;       // the CPU takes IRQs (CLI)
  uint8_t hdma_mask;   // channels HDMA runs on
  uint8_t nmitimen;    // $4200 as set at boot
  uint8_t scmr;        // the SuperFX's SCMR as set at boot
  uint8_t scmr_flips;  // the SCMR bits the program may flip (RAN, and RON while the CPU runs from RAM)
  uint16_t gsu_entry;  // where the SuperFX's program starts
  std::string blocks;  // the names of the blocks, for the summary
};

// ---- the blocks --------------------------------------------------------------------

// A transfer's A-bus end: somewhere to read, or (`writes`) somewhere that
// may be written, at most `*size` bytes on; the size is cut to fit.
uint32_t dma_a_address(Input &in, const Ctx &c, bool writes, uint8_t step, uint32_t *size) {
  const int kind = in.pick(10);
  const bool down = step == 0x10, fixed = step == 0x08;
  auto in_safe = [&](uint8_t bank) {
    const uint32_t span = fixed ? 1 : *size;
    const uint32_t room = bank == 0x7F ? 0x10000 : kSafeHi - kSafeLo;
    if (span > room) *size = room;
    const uint32_t len = fixed ? 1 : *size;
    const uint32_t lo = bank == 0x7F ? 0 : kSafeLo;
    uint32_t a = lo + (uint32_t)in.pick((int)(room - len + 1));
    if (down) a += len - 1;
    return (uint32_t)bank << 16 | a;
  };
  // Elsewhere a write stays in its bank and above the low 8 KiB (which the
  // system banks map to work RAM), below the SA-1's stack in I-RAM and
  // below the SuperFX's program in its RAM.
  auto no_wrap = [&](uint32_t a24) {
    const uint32_t lo = a24 & 0xFFFF;
    uint32_t top = 0x10000;
    if ((a24 >> 16) == 0 && lo >= 0x3000 && lo < 0x3800) top = 0x3700;
    if ((a24 >> 16) == 0x70) top = kGsuRamCode & 0xFFFF;
    const uint32_t room = fixed ? *size : down ? (lo >= 0x2000 ? lo - 0x2000 + 1 : 1) : (lo < top ? top - lo : 1);
    if (*size > room) *size = room;
    return a24;
  };
  if (writes) {
    switch (kind) {
      case 0:
        if (c.board == GenBoard::kSa1) return no_wrap(0x003100 + (uint32_t)in.pick(0x500));  // I-RAM
        if (c.board == GenBoard::kSuperFx) return no_wrap(0x700000 + (uint32_t)in.pick(kGsuRamCode & 0xFFFF));
        return no_wrap(0x018000 | in.u16());  // ROM: dropped
      case 1:
        if (c.board == GenBoard::kSa1) return 0x400000 + in.u16();  // BW-RAM
        if (c.board == GenBoard::kSuperFx) return no_wrap(0x006000 + (uint32_t)in.pick(0x2000));
        return no_wrap(0x004300 + (uint32_t)in.pick(0x80));  // the DMA registers: dropped
      case 2:
        return no_wrap(0x002100 + in.u8());  // the PPU's registers: dropped
      case 3:
      case 4:
        return in_safe(0x7F);
      default:
        return in_safe(0x7E);
    }
  }
  switch (kind) {
    case 0:  // across the end of bank $7E
      return 0x7E0000 | (uint16_t)(0x10000 - 1 - (uint32_t)in.pick((int)(*size < 0x100 ? *size : 0x100)));
    case 1:
    {
      const uint32_t bank = in.chance(50) ? 0x008000u : 0x808000u;  // ROM, slow or fast banks
      return bank | in.u16();
    }
    case 2:
      return 0x018000 | in.u16();
    case 3:
      if (c.board == GenBoard::kSa1) return in.chance(50) ? 0x003000u + in.pick(0x800) : 0x400000u + in.u16();
      if (c.board == GenBoard::kSuperFx) return in.chance(50) ? 0x700000u + in.u16() : 0x006000u + in.pick(0x2000);
      return 0x7E0000 | in.u16();
    case 4: {
      static const uint16_t kRegs[] = {0x2137, 0x213C, 0x213D, 0x2180, 0x4210, 0x4212, 0x4218, 0x4300, 0x2140};
      return kRegs[in.pick(9)];
    }
    case 5:
      return 0x7F0000 | in.u16();
    default:
      return 0x7E0000 | in.u16();
  }
}

// A general DMA on one channel: mode, direction, step, size, both ends and
// what the B-bus port needs set first.
void emit_dma(Asm &a, Input &in, const Ctx &c, std::string *what) {
  static const uint8_t kPorts[] = {0x18, 0x18, 0x19, 0x22, 0x22, 0x04, 0x80, 0x80, 0x80, 0x40,
                                   0x41, 0x34, 0x37, 0x38, 0x39, 0x3B, 0x3F, 0x00, 0x0D, 0x32};
  const int ch = in.pick(8);
  uint8_t mode = (uint8_t)in.pick(8);
  const bool to_a = in.chance(30);
  static const uint8_t kSteps[] = {0x00, 0x00, 0x00, 0x08, 0x10};
  const uint8_t step = kSteps[in.pick(5)];
  uint8_t port = kPorts[in.pick((int)sizeof kPorts)];
  if (in.chance(10)) port = (uint8_t)in.pick(0x40);
  // Nothing may set the work-RAM port's address on the way.
  if (port + kPatternReach[mode] >= 0x81 && port <= 0x83) mode = 0;
  uint32_t size;
  switch (in.pick(10)) {
    case 0: case 1: case 2: size = (uint32_t)in.range(1, 8); break;
    case 3: case 4: case 5: size = (uint32_t)in.range(9, 256); break;
    case 6: case 7: size = (uint32_t)in.range(257, 2048); break;
    case 8: size = (uint32_t)in.range(2049, 16384); break;
    default: size = in.chance(20) ? 0x10000 : (uint32_t)in.range(1, 64); break;
  }
  uint32_t addr = dma_a_address(in, c, to_a, step, &size);
  if (port == 0x80) {
    // The port's address: near the A-bus end when that is work RAM (a
    // transfer onto its own source), else in the writable part.
    uint32_t wm;
    if (!to_a && (addr >> 16) == 0x7E && (addr & 0xFFFF) >= kSafeLo && (addr & 0xFFFF) < kSafeHi && in.chance(70)) {
      wm = (addr & 0xFFFF) - 4 + (uint32_t)in.pick(9);
    } else {
      wm = 0x10000 + (uint32_t)in.pick(0x10000);  // bank $7F
    }
    if (!to_a) {
      // The port writes: its span stays writable.
      const uint32_t lo = (wm >> 16) == 0 ? kSafeLo : 0x10000, hi = (wm >> 16) == 0 ? kSafeHi : 0x20000;
      if (wm < lo) wm = lo;
      if (wm >= hi) wm = hi - 1;
      if (wm + size > hi) size = hi - wm;
    }
    a.put16(0x2181, (uint16_t)wm);
    a.put(0x2183, (uint8_t)((wm >> 16) & 1));
  } else if (port == 0x18 || port == 0x19) {
    a.put(0x2115, in.chance(70) ? 0x80 : 0x00);
    a.put16(0x2116, in.u16() & 0x7FFF);
  } else if (port == 0x22) {
    a.put(0x2121, in.u8());
  } else if (port == 0x04) {
    a.put16(0x2102, in.u16() & 0x1FF);
  }
  const uint16_t base = (uint16_t)(0x4300 + ch * 0x10);
  a.put(base, (uint8_t)((to_a ? 0x80 : 0) | step | mode));
  a.put((uint16_t)(base + 1), port);
  a.put16((uint16_t)(base + 2), (uint16_t)addr);
  a.put((uint16_t)(base + 4), (uint8_t)(addr >> 16));
  a.put16((uint16_t)(base + 5), (uint16_t)size);
  a.put(0x420B, (uint8_t)(1 << ch));
  if (what) *what += " dma" + std::to_string(ch) + (to_a ? "<" : ">") + std::to_string(port);
}

// A random PPU register write of the ones that change the picture.
void emit_ppu_write(Asm &a, Input &in) {
  static const uint8_t kRegs[] = {0x00, 0x05, 0x07, 0x0D, 0x0E, 0x21, 0x22, 0x22, 0x26, 0x2C, 0x2D, 0x31, 0x32, 0x33};
  const uint8_t reg = kRegs[in.pick((int)sizeof kRegs)];
  uint8_t v = in.u8();
  if (reg == 0x00 && in.chance(80)) v &= 0x0F;  // mostly not blanked
  a.put((uint16_t)(0x2100 | reg), v);
  if (reg == 0x0D || reg == 0x0E || reg == 0x22) a.put((uint16_t)(0x2100 | reg), in.u8());
}

// NMITIMEN's timer IRQ bits: none, V, H or both, the H ones (which keep
// the beam waits stepping) less often.
uint8_t timer_irq_bits(Input &in) {
  static const uint8_t kBits[8] = {0x00, 0x00, 0x00, 0x20, 0x20, 0x20, 0x10, 0x30};
  return kBits[in.pick(8)];
}

// New timer positions, and now and then another NMITIMEN.
void emit_timer_change(Asm &a, Input &in, const Ctx &c) {
  a.put16(0x4207, (uint16_t)in.pick(340));
  a.put16(0x4209, (uint16_t)in.pick(262));
  if (in.chance(30)) a.put(0x4200, (uint8_t)((c.nmitimen & 0x81) | timer_irq_bits(in)));
}

// One block of the main program (8-bit A, 16-bit index in and out).
void emit_main_block(Asm &a, Input &in, Ctx &c, bool last) {
  const uint32_t top = a.here();
  // The kinds by weight: the waits the fast paths take first.
  static const uint8_t kWeights[17] = {2, 1, 2, 3, 2, 2, 1, 1, 2, 1, 1, 1, 1, 1, 2, 1, 1};
  int total = 0;
  for (int k = 0; k < 17; k++) total += k == 16 && !last ? 0 : kWeights[k];
  int roll = in.pick(total), kind = 0;
  while (roll >= kWeights[kind]) roll -= kWeights[kind++];
  switch (kind) {
    case 0: {  // RDNMI
      c.blocks += " rdnmi";
      const int v = in.pick(3);
      if (v == 2) a.rep(0x20);  // 16 bits: $4211's TIMEUP is bit 15
      const uint32_t l = a.here();
      a.op16(v == 1 ? 0x2C : 0xAD, 0x4210);
      a.branch(0x10, l);
      if (v == 2) a.sep(0x20);
      break;
    }
    case 1: {  // TIMEUP
      c.blocks += " timeup";
      a.op16(in.chance(50) ? 0x2C : 0xAD, 0x4211);
      a.branch(0x10, top);
      break;
    }
    case 2: {  // HVBJOY
      c.blocks += " hvbjoy";
      const int v = in.pick(6);
      if (v == 5) {
        a.rep(0x20);  // $4211 and $4212: VBLANK is bit 15 (and TIMEUP goes)
        const uint32_t l = a.here();
        a.lda(0x4211);
        a.branch(0x10, l);
        a.sep(0x20);
      } else if (v == 4) {
        a.lda(0x4212);
        a.op(0x4A);  // LSR: the pad read's busy bit into carry
        a.branch(0xB0, top);
      } else {
        static const uint8_t kBranch[4] = {0x10, 0x30, 0x50, 0x70};
        a.op16(v >= 2 ? 0x2C : 0xAD, 0x4212);
        a.branch(kBranch[v], top);
      }
      break;
    }
    case 3: {  // the beam by the latched counters
      c.blocks += " beam";
      // (With the CPU's IRQs shut out for the wait, as games wait on the
      // beam, and so the wait skip may batch it beside a coprocessor.)
      const bool shut = c.cpu_irqs && in.chance(50);
      if (shut) a.op(0x78);  // SEI
      [&, top = a.here()] {  // (the loop's top after the SEI)
        const int v = in.pick(6);
        const uint8_t line = (uint8_t)in.pick(v == 2 ? 170 : 240);
        if (v == 3) {
          a.rep(0x20);
          const uint32_t l = a.here();
          a.lda(0x2137);
          a.lda(0x213C);  // both counters' low bytes: OPHCT, then OPVCT
          const bool h = in.chance(30);
          a.op16(0x29, h ? 0x00FF : 0xFF00);
          a.op16(0xC9, h ? line : (uint16_t)(line << 8));
          a.branch(0x90, l);
          a.sep(0x20);
          return;
        }
        a.lda(0x2137);
        a.lda(v == 2 ? 0x213C : 0x213D);
        if (v == 4) {
          a.lda(0x213D);  // the high byte: line 256 on
          a.op8(0x29, 0x01);
          a.branch(0xF0, top);
          return;
        }
        a.op8(0xC9, line);
        static const uint8_t kBranch[3] = {0xD0, 0x90, 0xB0};
        a.branch(v == 5 ? 0xB0 : kBranch[in.pick(3)], top);
        if (v == 5) a.branch(0x80, top);  // for good, as a game waiting on a coprocessor might
      }();
      if (shut) a.op(0x58);  // CLI
      break;
    }
    case 4: {  // a flag an interrupt handler sets
      c.blocks += " flag";
      const int v = in.pick(5);
      if (v == 0) {
        a.op8(0x64, kVarFlag);
        const uint32_t l = a.here();
        a.op8(0xA5, kVarFlag);
        a.branch(0xF0, l);
      } else if (v == 1) {
        a.op8(0xA5, kVarFlag);
        a.op8(0xC9, (uint8_t)in.range(1, 3));
        a.branch(0x90, top);
        a.op8(0x64, kVarFlag);
      } else {
        const bool wide = v == 4;
        if (wide) a.rep(0x20);
        const uint8_t var = v == 3 ? kVarCoIrq : kVarNmi;
        a.op8(0xA5, var);
        const uint32_t l = a.here();
        a.op8(0xC5, var);
        a.branch(0xF0, l);
        if (wide) a.sep(0x20);
      }
      break;
    }
    case 5: {  // counted loops
      c.blocks += " count";
      const int v = in.pick(5);
      if (v == 0) {
        a.ldx_imm((uint16_t)in.range(1, 3000));
        const uint32_t l = a.here();
        a.op(0xCA);
        a.branch(0xD0, l);
      } else if (v == 1) {
        a.op16(0xA0, (uint16_t)in.range(1, 2000));
        const uint32_t l = a.here();
        a.op(0xEA);
        a.op(0x88);
        a.branch(0xD0, l);
      } else if (v == 2) {
        a.lda_imm((uint8_t)in.range(1, 255));
        a.op8(0x85, kVarTmp);
        const uint32_t l = a.here();
        a.op8(0xC6, kVarTmp);
        a.branch(0xD0, l);
      } else if (v == 3) {  // a copy within the writable part
        const uint16_t n = (uint16_t)in.range(1, 0x400);
        const uint32_t from = 0x7E0000 | (uint32_t)in.range(0, 0xFFFF - n);
        const uint32_t to = 0x7E0000 | (uint32_t)in.range(kSafeLo, kSafeHi - n);
        a.ldx_imm(0);
        const uint32_t l = a.here();
        a.op24(0xBF, from);
        a.op24(0x9F, to);
        a.op(0xE8);
        a.op16(0xE0, n);
        a.branch(0xD0, l);
      } else {
        a.op16(0xA0, (uint16_t)in.range(1, 40));
        const uint32_t outer = a.here();
        a.ldx_imm((uint16_t)in.range(1, 200));
        const uint32_t inner = a.here();
        a.op(0xCA);
        a.branch(0xD0, inner);
        a.op(0x88);
        a.branch(0xD0, outer);
      }
      break;
    }
    case 6: {  // the pads
      c.blocks += " pad";
      const int v = in.pick(4);
      if (v == 0) {
        a.lda(0x4212);
        a.op(0x4A);
        a.branch(0xB0, top);
        a.rep(0x20);
        a.lda(0x4218);
        a.op8(0x85, kVarPad);
        a.sep(0x20);
      } else if (v == 1) {
        a.put(0x4016, 1);
        a.stz(0x4016);
        a.op16(0xA0, 16);
        const uint32_t l = a.here();
        a.lda(0x4016);
        a.op(0x4A);
        a.op8(0x26, kVarPad);
        a.op(0x88);
        a.branch(0xD0, l);
      } else if (v == 2) {
        a.lda(0x4219);
        a.op8(0x29, (uint8_t)(1u << in.pick(8)));
        a.branch(0xF0, top);
      } else {
        a.rep(0x20);
        a.lda(0x4016);
        a.op8(0x85, kVarPad);
        a.sep(0x20);
      }
      break;
    }
    case 7:
      c.blocks += " wai";
      a.op(0xCB);
      break;
    case 8:
      c.blocks += " ";
      emit_dma(a, in, c, &c.blocks);
      break;
    case 9:
      c.blocks += " ppu";
      for (int n = in.range(1, 3); n > 0; n--) emit_ppu_write(a, in);
      break;
    case 10:
      c.blocks += " timer";
      emit_timer_change(a, in, c);
      break;
    case 11:
      c.blocks += " hdma";
      a.put(0x420C, in.chance(50) ? c.hdma_mask : in.u8());
      break;
    case 12: {  // the multiplier and divider, read early
      c.blocks += " math";
      if (in.chance(50)) {
        a.put(0x4202, in.u8());
        a.put(0x4203, in.u8());
      } else {
        a.put16(0x4204, in.u16());
        a.put(0x4206, in.u8());
      }
      for (int n = in.pick(9); n > 0; n--) a.op(0xEA);
      if (in.chance(50)) a.rep(0x20);
      a.lda(in.chance(50) ? 0x4216 : 0x4214);
      a.sep(0x20);
      a.op8(0x85, kVarTmp);
      break;
    }
    case 13: {  // the sound unit's ports
      c.blocks += " apu";
      const uint16_t port = (uint16_t)(0x2140 + in.pick(4));
      const int v = in.pick(4);
      if (v == 0) {
        a.lda(0x2140);
        a.op8(0xC9, 0xAA);
        a.branch(0xD0, top);
      } else if (v == 1) {
        a.put(port, in.u8());
      } else if (v == 2) {
        a.lda(port);
        a.op16(0xCD, port);
        a.branch(0xD0, top);
      } else {
        a.rep(0x20);
        a.lda(port);
        a.sep(0x20);
      }
      break;
    }
    case 14: {  // the coprocessor
      const int v = in.pick(6);
      if (c.board == GenBoard::kSa1) {
        c.blocks += " sa1";
        if (v == 0) {
          a.lda(kIramCount);
          const uint32_t l = a.here();
          a.op16(0xCD, kIramCount);
          a.branch(0xF0, l);
        } else if (v == 1) {
          const uint8_t irq = in.chance(50) ? 0x80 : 0x00;
          a.put(0x2200, (uint8_t)(irq | in.pick(16)));
        } else if (v == 2) {
          const uint32_t l = a.here();
          a.lda(0x2300);
          a.branch(0x10, l);
        } else if (v == 3) {
          a.op16(0xEE, kIramFromCpu);
        } else if (v == 4) {
          if (in.chance(50))
            a.lda_long(0x400000u | in.u16());
          else
            a.lda((uint16_t)(0x6000 + in.pick(0x2000)));
        } else {
          const uint16_t at = (uint16_t)(0x6000 + in.pick(0x2000));
          a.lda(at);
          const uint32_t l = a.here();
          a.op16(0xCD, at);
          a.branch(0xF0, l);
        }
      } else if (c.board == GenBoard::kSuperFx) {
        c.blocks += " gsu";
        if (v == 0) {
          a.lda(0x3030);
          a.op8(0x29, 0x20);
          a.branch(0xD0, top);
        } else if (v == 1) {
          a.put(0x301E, (uint8_t)c.gsu_entry);
          a.put(0x301F, (uint8_t)(c.gsu_entry >> 8));
        } else if (v == 2) {
          if (in.chance(50))
            a.lda_long(0x700000u | in.u16());
          else
            a.sta_long(0x700000u | (in.u16() & 0x7FFF));
        } else if (v == 3) {
          a.put(0x303A, (uint8_t)(c.scmr ^ (in.chance(50) ? 0x08 : c.scmr_flips)));
        } else if (v == 4) {
          a.lda(0x3031);
        } else {
          const uint32_t at = 0x700000u | (in.u16() & 0x7FFE);
          a.lda_long(at);
          const uint32_t l = a.here();
          a.op24(0xCF, at);
          a.branch(0xF0, l);
        }
      } else {
        c.blocks += " sram";
        a.lda_long(0x700000u | (in.u16() & 0x7FFF));
      }
      break;
    }
    case 15: {  // a block move within the writable part
      c.blocks += " mvn";
      const uint16_t n = (uint16_t)in.range(1, 0x400);
      a.rep(0x30);
      a.op16(0xA9, (uint16_t)(n - 1));
      a.ldx_imm((uint16_t)in.range(kSafeLo, kSafeHi - n));
      a.op16(0xA0, (uint16_t)in.range(kSafeLo, kSafeHi - n));
      a.op(0x54);
      a.op(0x7E);
      a.op(0x7E);
      a.sep(0x20);
      a.lda_imm(0);
      a.op(0x48);
      a.op(0xAB);  // PLB: the data bank is $00 again
      break;
    }
    default:  // a loop that reads nothing, for good: the interrupts do the rest
      c.blocks += " spin";
      if (in.chance(50)) {
        a.branch(0x80, top);
      } else {
        a.op(0xEA);
        a.branch(0x80, top);
      }
      break;
  }
}

// The interrupt handlers: registers kept, the flag and the counters.
void emit_handler(Asm &a, Input &in, Ctx &c, bool nmi) {
  a.rep(0x30);
  a.op(0x48);
  a.op(0xDA);
  a.op(0x5A);
  a.sep(0x20);
  if (nmi) {
    if (in.chance(80)) a.lda(0x4210);
    a.op8(0xE6, kVarNmi);
  } else {
    if (in.chance(92)) a.lda(0x4211);
    a.op8(0xE6, kVarIrq);
    if (c.board == GenBoard::kSa1) {
      a.lda(0x2300);
      const size_t skip = a.branch_ahead(0x10);
      a.put(0x2202, 0x80);
      a.op8(0xE6, kVarCoIrq);
      a.land(skip);
    } else if (c.board == GenBoard::kSuperFx) {
      a.lda(0x3031);
      const size_t skip = a.branch_ahead(0x10);
      a.op8(0xE6, kVarCoIrq);
      if (in.chance(50)) {
        a.put(0x301E, (uint8_t)c.gsu_entry);
        a.put(0x301F, (uint8_t)(c.gsu_entry >> 8));
      }
      a.land(skip);
    }
  }
  if (in.chance(60)) a.op8(0xE6, kVarFlag);
  for (int n = in.pick(3); n > 0; n--) {
    switch (in.pick(5)) {
      case 0: emit_ppu_write(a, in); break;
      case 1: a.put(0x420C, in.chance(70) ? c.hdma_mask : in.u8()); break;
      case 2: emit_timer_change(a, in, c); break;
      case 3: emit_dma(a, in, c, nullptr); break;
      default:
        a.put16(0x2181, (uint16_t)(0x4000 + in.pick(0x4000)));
        a.stz(0x2183);
        break;
    }
  }
  a.rep(0x30);
  a.op(0x7A);
  a.op(0xFA);
  a.op(0x68);
  a.op(0x40);
}

// The SA-1's program: a loop of blocks of its own, and its handlers.
void emit_sa1(Asm &a, Input &in, uint16_t *reset, uint16_t *nmi, uint16_t *irq, std::string *what) {
  *reset = a.here16();
  a.op(0x78);
  a.op(0x18);
  a.op(0xFB);
  a.rep(0x10);
  a.sep(0x20);
  a.ldx_imm(0x37FF);
  a.op(0x9A);
  a.put(0x222A, 0xFF);  // CIWP: all of I-RAM
  a.put(0x2227, 0x80);  // CBWE
  uint8_t cie = 0;
  if (in.chance(60)) cie |= 0x80;  // the CPU's IRQ
  if (in.chance(30)) {             // the timer
    cie |= 0x40;
    a.put(0x2210, (uint8_t)in.pick(4));
    a.put16(0x2212, (uint16_t)in.pick(340));
    a.put16(0x2214, (uint16_t)in.pick(262));
  }
  a.put(0x220A, cie);
  if (in.chance(60)) a.op(0x58);  // CLI
  *what += " sa1[";
  const uint32_t loop = a.here();
  for (int n = in.range(1, 6); n > 0; n--) {
    const uint32_t top = a.here();
    switch (in.pick(12)) {
      case 0: {
        *what += " count";
        a.ldx_imm((uint16_t)in.range(1, 3000));
        const uint32_t l = a.here();
        a.op(0xCA);
        a.branch(0xD0, l);
        break;
      }
      case 1:
        *what += " inc";
        a.op16(0xEE, kIramCount);
        break;
      case 2:
        *what += " bwram";
        if (in.chance(50)) {
          const uint16_t at = (uint16_t)(0x6000 + in.pick(0x2000));
          a.put(at, in.u8());
        } else {
          const uint16_t n16 = (uint16_t)in.range(1, 0x200);
          a.ldx_imm(0);
          const uint32_t l = a.here();
          a.op24(0x9F, 0x400000u | in.u16());
          a.op(0xE8);
          a.op16(0xE0, n16);
          a.branch(0xD0, l);
        }
        break;
      case 3:
        *what += " math";
        a.put(0x2250, (uint8_t)in.pick(3));
        a.put(0x2251, in.u8());
        a.put(0x2252, in.u8());
        a.put(0x2253, in.u8());
        a.put(0x2254, in.u8());
        a.lda(0x2306);
        a.sta(kIramProduct);
        break;
      case 4:
        *what += " irq";
        a.put(0x2209, 0x80);
        break;
      case 5:
        *what += " message";
        a.lda(0x2301);
        a.op8(0x29, 0x0F);
        a.branch(0xF0, top);
        break;
      case 6:
        *what += " wai";
        a.op(0xCB);
        break;
      case 7: {
        *what += " wait";
        a.lda(kIramFromCpu);
        const uint32_t l = a.here();
        a.op16(0xCD, kIramFromCpu);
        a.branch(0xF0, l);
        break;
      }
      case 8: {
        *what += " rom";
        a.ldx_imm((uint16_t)in.range(1, 500));
        const uint32_t l = a.here();
        a.op16(0xBD, (uint16_t)(kDataRom + in.pick(0x1000)));
        a.op(0xCA);
        a.branch(0xD0, l);
        break;
      }
      case 9:
        *what += " timer";
        a.put16(0x2212, (uint16_t)in.pick(340));
        a.put16(0x2214, (uint16_t)in.pick(262));
        break;
      case 10:
        *what += " beam";
        a.lda(0x2302);
        a.lda(0x2304);
        a.op8(0xC9, (uint8_t)in.pick(224));
        a.branch(0xD0, top);
        break;
      default:
        *what += " spin";
        a.op(0xEA);
        a.branch(0x80, top);
        break;
    }
  }
  *what += " ]";
  a.op16(0x4C, (uint16_t)loop);
  for (uint16_t *vec : {nmi, irq}) {
    *vec = a.here16();
    a.rep(0x20);
    a.op(0x48);
    a.sep(0x20);
    a.put(0x220B, 0xF0);
    a.op16(0xEE, kIramIrqs);
    a.rep(0x20);
    a.op(0x68);
    a.op(0x40);
  }
}

// The SuperFX's program: plotting and storing in a counted loop, then a
// stop, a loop for good or the input's own bytes.
void emit_gsu(Asm &a, Input &in, std::string *what) {
  *what += " gsu[";
  if (in.chance(50)) a.op(0x02);  // CACHE
  a.op8(0xA1, in.u8());           // IBT R1: x
  a.op8(0xA2, in.u8());           // IBT R2: y
  a.op16(0xF0, in.u8());          // IWT R0: the colour
  a.op(0x4E);                     // COLOR
  a.op16(0xF3, in.u16() & 0x7FFE);  // IWT R3: a RAM address
  a.op16(0xFE, (uint16_t)(kDataRom + in.pick(0x1000)));  // IWT R14: a ROM address
  a.op16(0xFC, (uint16_t)in.range(1, 4000));              // IWT R12: the count
  a.op16(0xFD, (uint16_t)(a.here16() + 3));               // IWT R13: the loop
  for (int n = in.range(1, 4); n > 0; n--) {
    switch (in.pick(6)) {
      case 0: a.op(0x4C); *what += " plot"; break;          // PLOT
      case 1: a.op(0xD2); *what += " inc"; break;           // INC R2
      case 2: a.op(0xD3); a.op(0x33); *what += " stw"; break;  // INC R3; STW (R3)
      case 3: a.op(0xEF); a.op(0xDE); *what += " getb"; break;  // GETB; INC R14
      case 4: a.op(0x43); *what += " ldw"; break;           // LDW (R3)
      default: a.op(0x51); *what += " add"; break;          // ADD R1
    }
  }
  a.op(0x3C);  // LOOP
  a.op(0x01);
  switch (in.pick(4)) {
    case 0:
      *what += " forever";
      a.op8(0x05, (uint8_t)-2);  // BRA to itself
      a.op(0x01);
      break;
    case 1:
      *what += " random";
      for (int n = in.range(1, 48); n > 0; n--) a.op(in.u8());
      a.op(0x00);
      a.op(0x01);
      break;
    default:
      *what += " stop";
      a.op(0x00);
      a.op(0x01);
      break;
  }
  *what += " ]";
}

// An HDMA table of about a frame's lines (direct, or indirect into ROM or
// work RAM), at most 512 bytes.
std::vector<uint8_t> hdma_table(Input &in, uint8_t mode, bool indirect) {
  std::vector<uint8_t> t;
  int lines = 0;
  const int units = kUnitBytes[mode];
  while (lines < 240 && t.size() < 400) {
    const bool repeat = in.chance(30);
    int count = in.range(1, repeat ? 16 : 80);
    t.push_back((uint8_t)((repeat ? 0x80 : 0) | count));
    lines += count;
    if (indirect) {
      const uint16_t at = in.chance(70) ? (uint16_t)(kDataRom + in.pick(0x3000)) : (uint16_t)(kSafeLo + in.pick(0x2000));
      t.push_back((uint8_t)at);
      t.push_back((uint8_t)(at >> 8));
    } else {
      for (int n = (repeat ? count : 1) * units; n > 0 && t.size() < 510; n--) t.push_back(in.u8());
    }
  }
  t.push_back(0);
  return t;
}

void put16_at(std::vector<uint8_t> &r, size_t at, uint16_t v) {
  r[at] = (uint8_t)v;
  r[at + 1] = (uint8_t)(v >> 8);
}

// Copies `n` bytes of bank $00 at `from` to `to` (24-bit) by MVN; the data
// bank is $00 again after it (8-bit A, 16-bit index after).
void emit_copy(Asm &a, uint16_t from, uint32_t to, uint16_t n) {
  a.rep(0x30);
  a.op16(0xA9, (uint16_t)(n - 1));
  a.ldx_imm(from);
  a.op16(0xA0, (uint16_t)to);
  a.op(0x54);
  a.op((uint8_t)(to >> 16));
  a.op(0x00);
  a.sep(0x20);
  a.lda_imm(0);
  a.op(0x48);
  a.op(0xAB);
}

}  // namespace

GenProgram gen_program(const uint8_t *data, size_t size) {
  Input in(data, size);
  GenProgram p;
  Ctx c{};
  static const GenBoard kBoards[] = {GenBoard::kLoRom, GenBoard::kSa1, GenBoard::kSuperFx};
  c.board = p.board = kBoards[in.pick(3)];
  c.place = p.place = (GenPlace)in.pick(4);
  p.frames = in.range(6, 15);
  p.coverage = in.chance(25);
  for (int f = 0; f < p.frames; f++) {
    int32_t pad = 0;
    if (in.chance(40)) {
      pad = in.u16();
      pad |= in.u8() << 16;
    }
    p.pads.push_back(pad);
  }

  std::vector<uint8_t> rom(kImageSize, 0);
  auto at = [](uint16_t addr) { return (size_t)(addr & 0x7FFF); };  // bank $00 in the image

  // The interrupt setup.
  // (Each byte is read in a statement of its own: the program must not
  // depend on the compiler's order of evaluation.)
  c.nmitimen = in.chance(75) ? 0x80 : 0;
  c.nmitimen |= timer_irq_bits(in);
  c.nmitimen |= in.chance(60) ? 0x01 : 0;
  c.cpu_irqs = in.chance(60);
  // While the SuperFX runs with the ROM its own, the CPU reads its fixed
  // vector bytes there: a program in ROM keeps the ROM (the SuperFX then
  // runs from its RAM), one in work RAM lets it go, and its interrupts
  // lead to the handlers in work RAM.
  const bool ram_code = c.place == GenPlace::kWorkRam || c.place == GenPlace::kLowMirror;
  const bool gsu_from_ram = c.board == GenBoard::kSuperFx && !ram_code;
  c.scmr = (uint8_t)((gsu_from_ram ? 0x08 : 0x18) | in.pick(4));
  c.scmr |= (uint8_t)(in.pick(2) << 2);
  c.scmr |= (uint8_t)(in.pick(2) << 5);
  if (in.chance(20)) c.scmr &= (uint8_t)~(in.chance(50) ? 0x08 : 0x10);
  c.scmr_flips = gsu_from_ram ? 0x08 : 0x18;
  std::string what;

  // The coprocessor's program.
  Asm co(gsu_from_ram ? kGsuRamCode : kCoprocCode);
  uint16_t sa1_reset = 0, sa1_nmi = 0, sa1_irq = 0;
  if (c.board == GenBoard::kSa1) {
    emit_sa1(co, in, &sa1_reset, &sa1_nmi, &sa1_irq, &what);
  } else if (c.board == GenBoard::kSuperFx) {
    c.gsu_entry = co.here16();
    emit_gsu(co, in, &what);
    if (gsu_from_ram) what += " in its RAM";
  }

  // HDMA channels and their tables.
  struct Hdma {
    uint8_t ctrl, port;
    bool in_wram;
  } hdma[8]{};
  const int channels = in.chance(60) ? in.range(1, 4) : 0;
  for (int i = 0; i < channels; i++) {
    const int ch = in.pick(8);
    static const uint8_t kPorts[] = {0x00, 0x05, 0x0D, 0x0E, 0x21, 0x22, 0x22, 0x26,
                                     0x2C, 0x31, 0x32, 0x1B, 0x40, 0x80, 0x18, 0x04};
    uint8_t mode = (uint8_t)in.pick(8);
    const uint8_t port = kPorts[in.pick((int)sizeof kPorts)];
    if (port + kPatternReach[mode] >= 0x81 && port <= 0x83) mode = 0;
    const bool indirect = in.chance(30);
    hdma[ch] = {(uint8_t)((indirect ? 0x40 : 0) | mode), port, in.chance(30)};
    const std::vector<uint8_t> t = hdma_table(in, mode, indirect);
    memcpy(&rom[at(kHdmaRom) + ch * 0x200], t.data(), t.size());
    c.hdma_mask |= (uint8_t)(1 << ch);
  }
  if (c.hdma_mask) what += " hdma=" + std::to_string(c.hdma_mask);

  // The handlers, in ROM or copied into the low 8 KiB.
  const bool handlers_in_ram = in.chance(30) || (c.board == GenBoard::kSuperFx && !gsu_from_ram);
  Asm nmi(handlers_in_ram ? kNmiRam : kNmiRom), irq(handlers_in_ram ? kIrqRam : kIrqRom);
  emit_handler(nmi, in, c, true);
  emit_handler(irq, in, c, false);

  // The main program.
  uint32_t main_base = kMainRom;
  if (c.place == GenPlace::kFastRom) main_base = 0x800000 | kMainRom;
  if (c.place == GenPlace::kWorkRam) main_base = kMainWram;
  if (c.place == GenPlace::kLowMirror) main_base = kMainLow;
  Asm m(main_base);
  if (c.board == GenBoard::kSuperFx) {
    // The SuperFX starts here: from ROM, the CPU would read the chip's
    // vector bytes from the next fetch on.
    m.put(0x301E, (uint8_t)c.gsu_entry);
    m.put(0x301F, (uint8_t)(c.gsu_entry >> 8));
  }
  const uint32_t main_loop = m.here();
  const int blocks = in.range(2, 12);
  for (int b = 0; b < blocks; b++) emit_main_block(m, in, c, b == blocks - 1);
  m.op16(0x4C, (uint16_t)main_loop);

  // The boot: registers, picture, HDMA, timers, the coprocessor, the copies,
  // then the main program.
  Asm boot(kBoot);
  boot.op(0x78);
  boot.op(0x18);
  boot.op(0xFB);
  boot.rep(0x10);
  boot.sep(0x20);
  boot.ldx_imm(0x1FFF);
  boot.op(0x9A);
  boot.ldx_imm(0x00FF);  // the variables
  const uint32_t clear = boot.here();
  boot.op8(0x74, 0x00);  // STZ $00,X
  boot.op(0xCA);
  boot.branch(0x10, clear);
  boot.put(0x2100, 0x80);
  boot.put(0x2105, (uint8_t)in.pick(8));
  boot.put(0x2107, 0x04);  // BG1's map at word $0400
  boot.stz(0x210B);
  boot.put(0x212C, (uint8_t)(0x01 | (in.chance(50) ? 0x10 : 0)));
  // VRAM, CGRAM and OAM from the data bank.
  boot.put(0x2115, 0x80);
  boot.put16(0x2116, 0);
  boot.put(0x4300, 0x01);
  boot.put(0x4301, 0x18);
  boot.put16(0x4302, 0x8000);
  boot.put(0x4304, 0x01);
  boot.put16(0x4305, 0x4000);
  boot.put(0x420B, 0x01);
  boot.stz(0x2121);
  boot.put(0x4300, 0x00);
  boot.put(0x4301, 0x22);
  boot.put16(0x4305, 0x200);
  boot.put(0x420B, 0x01);
  boot.put16(0x2102, 0);
  boot.put(0x4301, 0x04);
  boot.put16(0x4305, 0x220);
  boot.put(0x420B, 0x01);
  boot.put16(0x2181, 0x4000);
  boot.stz(0x2183);
  for (int ch = 0; ch < 8; ch++) {
    if (!(c.hdma_mask & (1 << ch))) continue;
    const uint16_t base = (uint16_t)(0x4300 + ch * 0x10);
    const uint16_t table = (uint16_t)(kHdmaRom + ch * 0x200);
    if (hdma[ch].in_wram) emit_copy(boot, table, kHdmaWram + (uint32_t)ch * 0x200, 0x200);
    boot.put(base, hdma[ch].ctrl);
    boot.put((uint16_t)(base + 1), hdma[ch].port);
    boot.put16((uint16_t)(base + 2), hdma[ch].in_wram ? (uint16_t)(kHdmaWram + ch * 0x200) : table);
    boot.put((uint16_t)(base + 4), hdma[ch].in_wram ? 0x7E : 0x00);
    boot.put((uint16_t)(base + 7), in.chance(70) ? 0x00 : 0x7E);
  }
  if (c.hdma_mask) boot.put(0x420C, c.hdma_mask);
  boot.put16(0x4207, (uint16_t)in.pick(340));
  boot.put16(0x4209, (uint16_t)in.pick(262));
  if (c.board == GenBoard::kSa1) {
    boot.put16(0x2203, sa1_reset);
    boot.put16(0x2205, sa1_nmi);
    boot.put16(0x2207, sa1_irq);
    boot.put(0x2226, 0x80);  // SBWE
    boot.put(0x2229, 0xFF);  // SIWP
    boot.put(0x2201, in.chance(70) ? 0x80 : 0x00);  // the SA-1's IRQ to the CPU
    boot.put(0x2200, (uint8_t)(in.chance(20) ? 0x80 : 0x00));  // release it
    what = " sa1" + what;
  } else if (c.board == GenBoard::kSuperFx) {
    if (gsu_from_ram) emit_copy(boot, kCoprocCode, kGsuRamCode, (uint16_t)co.code.size());
    boot.put(0x3039, (uint8_t)in.pick(2));                           // CLSR
    boot.put(0x3037, (uint8_t)((in.chance(50) ? 0x80 : 0) | 0x20));  // CFGR: the IRQ masked or not
    boot.put(0x303A, c.scmr);
    boot.put(0x3038, (uint8_t)in.pick(8));  // SCBR: the screen below the program in RAM
    boot.put(0x3034, gsu_from_ram ? (uint8_t)(kGsuRamCode >> 16) : 0x00);  // PBR
    what = " superfx" + what;
  }
  if (handlers_in_ram) {
    emit_copy(boot, kNmiRom, kNmiRam, (uint16_t)nmi.code.size());
    emit_copy(boot, kIrqRom, kIrqRam, (uint16_t)irq.code.size());
    if (c.board == GenBoard::kSuperFx) emit_copy(boot, kStubsRom, kGsuNmiStub, 8);
  }
  if (c.place == GenPlace::kWorkRam || c.place == GenPlace::kLowMirror)
    emit_copy(boot, kMainRom, c.place == GenPlace::kWorkRam ? kMainWram : 0x7E0000u | kMainLow,
              (uint16_t)m.code.size());
  if (c.place == GenPlace::kFastRom) boot.put(0x420D, 0x01);
  boot.put(0x2100, (uint8_t)(0x08 | in.pick(8)));
  boot.put(0x4200, c.nmitimen);
  if (c.cpu_irqs) boot.op(0x58);
  boot.op24(0x5C, main_base);

  // Into the image: the code, the handlers, the data, the header.
  // (Each piece has its room; none outgrows it.)
  auto place = [&](uint16_t addr, const Asm &code, size_t room) {
    if (!code.code.empty()) memcpy(&rom[at(addr)], code.code.data(), code.code.size() < room ? code.code.size() : room);
  };
  place(kBoot, boot, 0x800);
  place(kNmiRom, nmi, 0x100);
  place(kIrqRom, irq, 0x100);
  place(kMainRom, m, 0x1000);
  place(kCoprocCode, co, 0x1000);
  static const uint8_t kStubs[8] = {0x5C, (uint8_t)kNmiRam, (uint8_t)(kNmiRam >> 8), 0x00,
                                    0x5C, (uint8_t)kIrqRam, (uint8_t)(kIrqRam >> 8), 0x00};
  memcpy(&rom[at(kStubsRom)], kStubs, sizeof kStubs);
  for (size_t i = at(kDataRom); i < 0x7F00; i++) rom[i] = in.u8();
  for (size_t i = 0x8000; i < 0xFFC0; i++) rom[i] = (uint8_t)(in.u8() ^ (i * 0x9D));
  const char title[] = "QUILLMOOR GENERATED  ";
  memcpy(&rom[0x7FC0], title, 21);
  rom[0x7FD5] = c.board == GenBoard::kSa1 ? 0x23 : 0x20;
  rom[0x7FD6] = c.board == GenBoard::kSa1 ? 0x35 : c.board == GenBoard::kSuperFx ? 0x13 : 0x00;
  rom[0x7FD7] = 0x06;  // 64 KiB
  rom[0x7FD8] = c.board == GenBoard::kSa1 ? 0x03 : c.board == GenBoard::kSuperFx ? 0x06 : 0x00;
  rom[0x7FD9] = 0x01;
  put16_at(rom, 0x7FEA, handlers_in_ram ? kNmiRam : kNmiRom);
  put16_at(rom, 0x7FEE, handlers_in_ram ? kIrqRam : kIrqRom);
  put16_at(rom, 0x7FFA, handlers_in_ram ? kNmiRam : kNmiRom);
  put16_at(rom, 0x7FFC, kBoot);
  put16_at(rom, 0x7FFE, handlers_in_ram ? kIrqRam : kIrqRom);
  put16_at(rom, 0x7FDC, 0xFFFF);
  put16_at(rom, 0x7FDE, 0x0000);
  uint16_t sum = 0;
  for (uint8_t b : rom) sum = (uint16_t)(sum + b);
  put16_at(rom, 0x7FDC, (uint16_t)~sum);
  put16_at(rom, 0x7FDE, sum);
  p.rom = std::move(rom);

  static const char *const kPlaces[] = {"ROM", "FastROM", "work RAM", "low mirror"};
  char head[160];
  std::snprintf(head, sizeof head, "%s, code in %s, NMITIMEN %02X%s, %d frames%s:", 
                c.board == GenBoard::kSa1 ? "SA-1" : c.board == GenBoard::kSuperFx ? "SuperFX" : "LoROM",
                kPlaces[(int)c.place], c.nmitimen, c.cpu_irqs ? " CLI" : "", p.frames,
                p.coverage ? ", coverage on" : "");
  p.summary = head + what + " |" + c.blocks;
  return p;
}

std::vector<uint8_t> gen_seed_bytes(uint64_t seed, size_t n) {
  std::vector<uint8_t> out(n);
  uint64_t x = seed;
  for (size_t i = 0; i < n; i++) {
    // splitmix64
    x += 0x9E3779B97F4A7C15ull;
    uint64_t z = x;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    out[i] = (uint8_t)(z ^ (z >> 31));
  }
  return out;
}

std::vector<uint8_t> gen_input_bytes(const uint8_t *data, size_t size) {
  std::vector<uint8_t> out(data, data + size);
  if (size >= 1024) return out;
  uint64_t h = 0xCBF29CE484222325ull;  // FNV-1a of the input and its length
  for (size_t i = 0; i < size; i++) h = (h ^ data[i]) * 0x100000001B3ull;
  h = (h ^ size) * 0x100000001B3ull;
  const std::vector<uint8_t> tail = gen_seed_bytes(h, 1024 - size);
  out.insert(out.end(), tail.begin(), tail.end());
  return out;
}

}  // namespace qmtest
