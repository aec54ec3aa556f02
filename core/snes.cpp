/*
 * Models the console around the CPU: it decodes bus addresses to work RAM, chips, registers and
 * cartridge, and moves a beam position that raises the timed events. Register writes only set
 * state in the Snes record; the clock functions compare that state with hpos and vpos and raise
 * the vertical-blank and timer IRQ flags, start the joypad read and run HDMA. The short path in
 * snes_advance and the full path in advance_beam must agree on what counts as an event. A DMA
 * start moves the clock from inside a register write. Saving and loading pass the chips in a fixed
 * order, with the state version selecting the layout.
 */
#include "core/snes.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "chips/apu/apu_journal.h"
#include "chips/apu/audio_producer.h"
#include "chips/apu/audio_stats.h"
#include "chips/apu/dsp_shadow.h"
#include "core/apu_clock.h"
#include "core/bus.h"
#include "core/input_ports.h"
#include "core/machine_switches.h"
#include "chips/apu/audio_lock.h"
#include "base/state_stream.h"

Snes *g_snes;
uint8_t hdmaen_last;
int in_interpreter;
int bridge_interp_depth;
uint32_t interp_current_pc;
bool fastrom_enabled;
uint8_t hdma_enable_latch;

namespace {

// Selects the layout snes_serialize reads or writes, so it must hold the record's version before a
// load starts.
int g_state_version = kStateVersion;
// The cartridge's serialization reads the state version through the machine.
struct CartStateVersion {
  CartStateVersion() { cart_set_state_version_source(snes_state_version_get); }
} g_cart_state_version;
// Gates only the matching of timer IRQs as the beam moves; the enable bits and snes_cycles_to_irq
// do not look at it.
bool g_irq_check = true;
SnesCycleHook g_cycle_hook;
SnesWriteWatch g_write_watch;
int g_trace_4200_count;
int g_trace_dma_count;
// A flag of its own because any 16-bit value, 0 included, can be a reset vector.
bool g_reset_vector_pending;
uint16_t g_reset_vector;

// Master cycles the joypad busy bit stays set, counted down in advance_beam; also the upper bound
// put on a loaded countdown.
constexpr uint32_t kAutojoyBusy = 4224;

// Moves the beam by up to n master cycles. `full` adds the timer IRQ
// matching and the clock-driven HDMA points; without it this is the beam
// movement that a $4212 poll from generated code sees.
uint32_t advance_beam(Snes *s, uint32_t n, bool full) {
  // Counts the cycles really moved. The result is below n when a timer IRQ matches on the way, and
  // the caller decides whether to go on with the rest.
  uint32_t moved = 0;
  const bool irq_on = full && g_irq_check;
  while (n > 0) {
    // Each step ends at the next place where something can happen: the line end, or position 1,024
    // on drawn lines. Landing there exactly is what lets the HDMA test below compare with ==.
    uint32_t e = kLineMaster - s->hpos;
    if (s->vpos < kVblankLine && s->hpos < 1024) e = 1024u - s->hpos;
    if (e > n) e = n;
    // A step moves at least one cycle away from position 0, so the read starts once per frame. The
    // input is sampled here, at the start of the busy time, not at its end.
    if (s->autojoy_enable && s->vpos == kVblankLine && s->hpos == 0) {
      s->autojoy_busy = kAutojoyBusy;
      input_auto_read(s);
    }
    if (s->autojoy_busy) s->autojoy_busy = s->autojoy_busy > e ? (uint16_t)(s->autojoy_busy - e) : 0;
    if (irq_on && (s->irq_h_enable || s->irq_v_enable)) {
      bool line_match = s->irq_v_enable ? (s->vpos == s->vtime) : true;
      // htime counts dots of 4 master cycles. With only the V-IRQ enabled the match point is the
      // start of the line; an htime of 341 or more gives 1,364 or more and never matches.
      uint32_t dot = s->irq_h_enable ? (uint32_t)s->htime * 4u : 0u;
      if (line_match && dot < kLineMaster) {
        if (dot >= s->hpos && dot < (uint32_t)s->hpos + e) {
          // Stops one cycle past the match, so the same point is not met again on this line. With
          // hpos 390, htime 100 (position 400) and n 50, the result is 0 + 400 - 390 + 1 = 11 and
          // hpos becomes 401; the other 39 cycles are left to the caller.
          uint32_t got = moved + dot - s->hpos + 1;
          s->irq_matches++;
          s->irq_flag = 1;
          s->irq_matched = 1;
          s->hpos = (uint16_t)(dot + 1 > 1361 ? 1361 : dot + 1);
          s->in_vblank = s->vpos >= kVblankLine;
          return got;
        }
        if (dot < s->hpos) {
          uint32_t key = ((uint32_t)s->vpos << 16) | dot;
          if (!s->irq_matched && key != s->irq_missed_key) {
            s->irq_missed++;
            s->irq_missed_key = key;
            s->irq_missed_line = s->vpos;
            s->irq_missed_late = (uint16_t)(s->hpos - dot);
          }
        }
      }
    }
    s->hpos = (uint16_t)(s->hpos + e);
    moved += e;
    n -= e;
    if (full && !s->hdma_off && s->vpos < kVblankLine && s->hpos == 1024) hdma_run_line(&s->dma);
    if (s->hpos >= kLineMaster) {
      s->hpos = 0;
      if (s->vpos == kVblankLine - 1) {
        s->nmi_flag = 1;
        ppu_replay_snapshot();
      }
      s->vpos++;
      if (s->vpos >= kFrameLines) {
        s->vpos = 0;
        // A flag nobody read during vertical blank is dropped at the frame wrap.
        s->nmi_flag = 0;
        if (full && !s->hdma_off) hdma_init_frame(&s->dma);
        // Counts frames in which a timer IRQ was enabled at the wrap but did not match, then
        // re-arms the per-frame mark.
        if ((s->irq_h_enable || s->irq_v_enable) && !s->irq_matched) {
          s->irq_idle_frames++;
          s->irq_idle_vtime = s->vtime;
        }
        s->irq_matched = 0;
      }
    }
  }
  s->in_vblank = s->vpos >= kVblankLine;
  return moved;
}

// Walks the whole of n even when timer IRQs match on the way, because a short result only shortens
// that piece. snes_catch_up differs: it stops there.
void advance_long(Snes *s, uint64_t n) {
  while (n > 0) {
    uint32_t piece = n > 0xFFFFFFFFull ? 0xFFFFFFFFu : (uint32_t)n;
    uint32_t got = snes_advance(s, piece);
    s->clock += got;
    n -= got;
    if (got == 0) break;
  }
}

void general_dma(Snes *s, uint8_t v) {
  if (v && reg_trace_enabled() && g_trace_dma_count < 30) {
    g_trace_dma_count++;
    for (int ch = 0; ch < 8; ch++) {
      if (!(v & (1 << ch))) continue;
      const DmaChannel &c = s->dma.channels[ch];
      fprintf(stderr, "[DMA_TRIG] ch%d bAdr=$%02X src=%02X:%04X size=$%04X\n", ch, c.bbus_addr, c.a_bank,
              c.a_addr, c.size);
    }
  }
  // HDMA points met on the way end the parts of the channels they serve.
  DmaGeneralPlan plan;
  // The plan depends on the beam position before the transfer, so it is made before the clock
  // moves. The time passes next, running any HDMA due on the way, and the bytes move last
  // according to the plan.
  uint64_t cost = dma_general_plan(&s->dma, v, s->vpos, s->hpos, &plan);
  if (g_cycle_hook) {
    // An installed hook takes over charging the cost; the beam is then not moved here.
    g_cycle_hook(s, cost);
  } else {
    advance_long(s, cost);
  }
  dma_run_general(&s->dma, v, &plan);
}

// Callers store the byte first, so the hook finds the new value in work RAM. The offset is the
// 17-bit work-RAM offset, not a bus address.
inline void watch(uint32_t off, uint8_t v, const char *tag) {
  if (g_write_watch) g_write_watch(off, v, tag);
}

}  // namespace

bool reg_trace_enabled() { return machine_switches().reg_trace; }

namespace {

// The S-DSP of the live machine, for the audio producer.
Dsp *live_dsp() { return g_snes ? &g_snes->apu.dsp : nullptr; }

}  // namespace

// The record starts zeroed and borrows `wram`, which snes_destroy does not free. Neither g_snes is
// set nor snes_reset called here; both are left to the caller.
Snes *snes_create(uint8_t *wram) {
  Snes *s = (Snes *)calloc(1, sizeof(Snes));
  if (!s) return nullptr;
  s->ram = wram;
  snes_cpu_block_create(&s->cpu_block);
  const MachineSwitches &sw = machine_switches();
  dsp_shadow_set_wanted(sw.audio_shadow);  // before the S-DSP is made
  audio_stats_set_output(sw.audio_stats.c_str());
  apu_init(&s->apu);
  dma_init(&s->dma, s);
  ppu_init(&s->ppu);
  cart_init(&s->cart, s);
  // The PPU is given pointers into this record, so the record must stay at its address until
  // snes_destroy detaches them.
  ppu_attach_machine(&s->ppu, &s->vpos, &s->hpos, &frame_counter, &hdmaen_last, &s->cart.pal);
  // The sound unit is handed what it reads of the machine, the chips their
  // diagnostics switches.
  audio_producer_set_dsp_source(live_dsp);
  apu_journal_set_frame_source(&frame_counter);
  spc_set_trace(sw.spc_trace);
  ppu_layer_mask = sw.layer_mask;
  return s;
}

void snes_destroy(Snes *s) {
  if (!s) return;
  if (g_snes == s) {
    // Settled while g_snes still points at the machine; clearing it afterwards makes live_dsp
    // return null before the memory goes.
    apu_owed_settle();
    g_snes = nullptr;
  }
  // Detaches only when the global PPU is this record's own, so freeing another machine leaves that
  // attachment alone.
  if (g_ppu == &s->ppu) ppu_attach_machine(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  cart_free(&s->cart);
  free(s);
}

uint16_t snes_reset_guest_cpu(Snes *s, CpuState *cpu) {
  // The clocks are carried across cpu_state_init, so time does not jump back at a console reset.
  uint64_t cc = cpu->cpu_cycles, mc = cpu->master_cycles, bc = cpu->bus_clock;
  uint8_t *ram = cpu->ram;
  cpu_state_init(cpu, ram);
  cpu->cpu_cycles = cc;
  cpu->master_cycles = mc;
  cpu->bus_clock = bc;
  // $00:FFFC and $00:FFFD fall through to the cartridge, which must be mapped by now; snes_reset
  // resets it first. Bytes $00 and $80 give $8000. Without a machine the result is 0.
  uint16_t lo = s ? snes_read(s, 0x00FFFC) : 0;
  uint16_t hi = s ? snes_read(s, 0x00FFFD) : 0;
  return (uint16_t)(lo | (hi << 8));
}

bool snes_take_reset_vector(uint16_t *pc) {
  // The pending mark is used up even when `pc` is null.
  if (!g_reset_vector_pending) return false;
  g_reset_vector_pending = false;
  if (pc) *pc = g_reset_vector;
  return true;
}

// Does not touch s->clock, the IRQ counters or hdma_off. The cartridge is reset before the CPU
// part at the end, which reads the reset vector through it.
void snes_reset(Snes *s, bool clear_ram) {
  apu_owed_settle();
  cart_reset(&s->cart);
  snes_cpu_block_reset(&s->cpu_block);
  apu_reset(&s->apu);
  dma_reset(&s->dma);
  ppu_reset(&s->ppu);
  ppu_replay_disable();
  if (clear_ram && s->ram) memset(s->ram, 0, kWramSize);
  // 511 lies past the last line and, times 4, past the line end, so neither timer can match until
  // the guest programs it.
  s->htime = s->vtime = 0x1FF;
  s->wram_port = 0;
  s->hpos = s->vpos = 0;
  s->apu_credit_units = 0;
  s->irq_h_enable = s->irq_v_enable = s->nmi_enable = 0;
  s->in_nmi = s->irq_flag = s->nmi_flag = s->in_vblank = 0;
  s->autojoy_enable = 0;
  s->autojoy_busy = 0;
  s->joy_strobe = s->joy_count1 = s->joy_count2 = 0;
  s->joy_latch1 = s->joy_latch2 = 0;
  input_reset();
  s->wrio_bit7 = 0;
  // The values agree with each other: $FF x $FF = $FE01, and $FFFF / $FF = $0101.
  s->wrmpya = 0xFF;
  s->rdmpy = 0xFE01;
  s->wrdiv = 0xFFFF;
  s->rddiv = 0x0101;
  // The live CPU belongs to the one machine: whatever path resets the console,
  // the guest restarts at the reset vector with power-on registers, and its
  // bus with MEMSEL ($420D) at 0, slow ROM.
  if (s == g_snes) {
    fastrom_enabled = false;
    hdmaen_last = hdma_enable_latch = 0;  // HDMAEN ($420C) is 0 after a reset
    g_reset_vector = snes_reset_guest_cpu(s, &g_cpu);
    g_reset_vector_pending = true;
  }
}

// ---- machine bus -------------------------------------------------------------

uint8_t snes_read(Snes *s, uint32_t addr24) {
  uint8_t bank = (uint8_t)(addr24 >> 16);
  uint16_t a = (uint16_t)addr24;
  // Tested before the bit 6 check, which banks $7E and $7F would also pass. Bank bit 0 becomes
  // offset bit 16: $7F:1234 reads ram[0x11234].
  if ((bank & 0xFE) == 0x7E) return s->ram[((uint32_t)(bank & 1) << 16) | a];
  if (bank & 0x40) return cart_read(&s->cart, bank, a);
  // Only banks $00-$3F and $80-$BF get this far; the first 8 KB of each mirrors the start of work
  // RAM.
  if (a < 0x2000) return s->ram[a];
  if ((a & 0xFF00) == 0x2100) return snes_read_bbus(s, (uint8_t)a);
  if (a == 0x4016 || a == 0x4017 || (a >= 0x4200 && a <= 0x421F)) return snes_read_reg(s, a);
  if (a >= 0x4300 && a <= 0x437F) return dma_read_reg(&s->dma, a);
  return cart_read(&s->cart, bank, a);
}

void snes_write(Snes *s, uint32_t addr24, uint8_t v) {
  uint8_t bank = (uint8_t)(addr24 >> 16);
  uint16_t a = (uint16_t)addr24;
  if ((bank & 0xFE) == 0x7E) {
    uint32_t off = ((uint32_t)(bank & 1) << 16) | a;
    s->ram[off] = v;
    watch(off, v, "snes_write");
  } else if (!(bank & 0x40)) {
    if (a < 0x2000) {
      s->ram[a] = v;
      watch(a, v, "snes_write_mirror");
    } else if ((a & 0xFF00) == 0x2100) {
      snes_write_bbus(s, (uint8_t)a, v);
    } else if (a == 0x4016 || (a >= 0x4200 && a <= 0x421F)) {
      snes_write_reg(s, a, v);
    } else if (a >= 0x4300 && a <= 0x437F) {
      dma_write_reg(&s->dma, a, v);
      // The S-DD1 gets a copy of the DMA register writes in addition to the DMA unit.
      if (s->cart.type == kCartSdd1 && s->cart.coproc && s->cart.roles)
        s->cart.roles->dma_register_write(s->cart.coproc, a, v);
    }
  }
  // Reached by every write, including those already taken by work RAM or a register, whereas a
  // read goes to one place.
  cart_write(&s->cart, bank, a, v);
}

uint8_t snes_read_bbus(Snes *s, uint8_t r) {
  if (r < 0x40) return ppu_read(&s->ppu, r);
  if (r < 0x80) {
    // The lock covers the sync, the port read and the journal entry, so they stay together against
    // other holders of the lock. The four ports repeat up to $217F: $2145 is port 1.
    audio_lock();
    apu_sync_for_port();
    uint8_t port = r & 3;
    uint8_t v = apu_port_read_hooks((uint16_t)(0x2140 + port), apu_read_port(&s->apu, port));
    apu_journal_cpu_read(port, v);
    audio_unlock();
    return v;
  }
  if (r == 0x80) {
    uint8_t v = s->ram[s->wram_port & 0x1FFFF];
    // The port address wraps in 17 bits: after $1FFFF comes 0.
    s->wram_port = (s->wram_port + 1) & 0x1FFFF;
    return v;
  }
  return 0;
}

void snes_write_bbus(Snes *s, uint8_t r, uint8_t v) {
  if (r < 0x40) {
    ppu_write(&s->ppu, r, v);
  } else if (r < 0x80) {
    apu_port_write((uint16_t)(0x2100 + r), v);
  } else if (r == 0x80) {
    uint32_t off = s->wram_port & 0x1FFFF;
    s->ram[off] = v;
    watch(off, v, "wmdata");
    s->wram_port = (off + 1) & 0x1FFFF;
  } else if (r == 0x81) {
    // Each address register replaces only its own bits, and $2183 uses just bit 0. Writing $34,
    // $12 and $01 to $2181-$2183 gives $11234.
    s->wram_port = (s->wram_port & 0x1FF00) | v;
  } else if (r == 0x82) {
    s->wram_port = (s->wram_port & 0x100FF) | ((uint32_t)v << 8);
  } else if (r == 0x83) {
    s->wram_port = (s->wram_port & 0x0FFFF) | ((uint32_t)(v & 1) << 16);
  }
}

void snes_wram_port_run(Snes *s, const uint8_t *src, int step, uint32_t n) {
  // The port address is kept locally and stored after the loop, so a write watch that looks at
  // s->wram_port during the run sees the starting value.
  uint32_t port = s->wram_port;
  for (uint32_t i = 0; i < n; i++) {
    // The index is signed, so a negative step walks the source backwards and a step of 0 repeats
    // one byte.
    const uint8_t v = src[ptrdiff_t(i) * step];
    const uint32_t off = port & 0x1FFFF;
    s->ram[off] = v;
    watch(off, v, "wmdata");
    port = (off + 1) & 0x1FFFF;
  }
  s->wram_port = port;
}

// ---- CPU registers -------------------------------------------------------------

uint8_t snes_read_reg(Snes *s, uint16_t a) {
  switch (a) {
    case 0x4016:
      return input_serial_read(s, 0);
    case 0x4017:
      return input_serial_read(s, 1);
    case 0x4210:
      return snes_rdnmi_take(s, 0);  // io_read adds the open-bus bits
    case 0x4211:
      return snes_timeup_take(s);
    case 0x4212:
      // Generated code that polls here must see the beam progress or its loop would not end. The
      // 64 cycles raise no timer IRQ, run no HDMA and are not added to s->clock.
      if (!in_interpreter) advance_beam(s, 64, false);
      return (uint8_t)(((s->in_vblank || s->vpos >= kVblankLine) ? 0x80 : 0) | (s->hpos >= 1024 ? 0x40 : 0) |
                       (s->autojoy_busy ? 0x01 : 0));
    case 0x4213:
      return input_read_rdio();
    case 0x4214:
      return (uint8_t)s->rddiv;
    case 0x4215:
      return (uint8_t)(s->rddiv >> 8);
    case 0x4216:
      // The product and the division remainder share this register, so whichever operation ran
      // last is what is read.
      return (uint8_t)s->rdmpy;
    case 0x4217:
      return (uint8_t)(s->rdmpy >> 8);
    default:
      if (a >= 0x4218 && a <= 0x421F) return input_read_auto(s, a);
      return 0;
  }
}

void snes_write_reg(Snes *s, uint16_t a, uint8_t v) {
  switch (a) {
    case 0x4016:
      input_latch_write(s, v);
      break;
    case 0x4200:
      s->autojoy_enable = v & 1;
      // Turning the automatic read off also ends a countdown in progress, so $4212 stops reporting
      // busy.
      if (!s->autojoy_enable) s->autojoy_busy = 0;
      s->irq_h_enable = (v >> 4) & 1;
      s->irq_v_enable = (v >> 5) & 1;
      s->nmi_enable = (v >> 7) & 1;
      // A pending timer IRQ is dropped only when both timers are off; switching from one to the
      // other keeps it.
      if (!s->irq_h_enable && !s->irq_v_enable) s->irq_flag = 0;
      if (reg_trace_enabled() && g_trace_4200_count < 20) {
        g_trace_4200_count++;
        fprintf(stderr, "[CPU_W] $4200=$%02X (NMI=%d IRQ_h=%d IRQ_v=%d AJR=%d)\n", v, (v >> 7) & 1, (v >> 4) & 1,
                (v >> 5) & 1, v & 1);
      }
      break;
    case 0x4201:
      // A 1-to-0 change of bit 7 acts like a read of $2137, which latches the PPU's beam counters;
      // the value read is not needed. The old bit must be compared before it is replaced.
      if (s->wrio_bit7 && !(v & 0x80)) ppu_read(&s->ppu, 0x37);
      s->wrio_bit7 = (v >> 7) & 1;
      input_set_iobit(s, v);
      break;
    case 0x4202:
      s->wrmpya = v;
      break;
    case 0x4203:
      // The result is ready at once, with no calculation delay. The largest product, 255 x 255 =
      // 65,025, fits 16 bits.
      s->rdmpy = (uint16_t)(s->wrmpya * v);
      break;
    case 0x4204:
      s->wrdiv = (uint16_t)((s->wrdiv & 0xFF00) | v);
      break;
    case 0x4205:
      s->wrdiv = (uint16_t)((s->wrdiv & 0x00FF) | (v << 8));
      break;
    case 0x4206:
      // 1,000 / 7 leaves 142 in rddiv and 6 in rdmpy. A zero divisor gives $FFFF and the dividend
      // itself as the remainder.
      if (v) {
        s->rddiv = (uint16_t)(s->wrdiv / v);
        s->rdmpy = (uint16_t)(s->wrdiv % v);
      } else {
        s->rddiv = 0xFFFF;
        s->rdmpy = s->wrdiv;
      }
      break;
    case 0x4207:
      // Each half keeps the other: $50 here and 1 to $4208 make $150 = 336, which matches at
      // position 1,344.
      s->htime = (uint16_t)((s->htime & 0x100) | v);
      break;
    case 0x4208:
      s->htime = (uint16_t)((s->htime & 0xFF) | ((v & 1) << 8));
      break;
    case 0x4209:
      s->vtime = (uint16_t)((s->vtime & 0x100) | v);
      // Diagnostics only: the new line is already behind the beam in this frame, so the match has
      // to wait for the next one.
      if (s->irq_v_enable && s->vpos < kVblankLine && s->vtime < s->vpos) {
        s->vtime_behind++;
        s->vtime_behind_value = s->vtime;
        s->vtime_behind_line = s->vpos;
      }
      break;
    case 0x420A:
      s->vtime = (uint16_t)((s->vtime & 0xFF) | ((v & 1) << 8));
      break;
    case 0x420B:
      general_dma(s, v);
      break;
    case 0x420C:
      hdmaen_last = v;
      ppu_wlog_append(0x420C, v);
      ppu_replay_capture(0x420C, s->vpos, v);
      dma_start(&s->dma, v, 1);
      break;
    default:
      break;
  }
}

// ---- clock -----------------------------------------------------------------------

uint32_t snes_advance(Snes *s, uint32_t n) {
  // Most calls move the beam a few cycles inside a line with no event due:
  // short of dot 1,024 and of the line end, no joypad countdown or start,
  // and no timer IRQ point reached (or missed) in the step.
  const uint32_t h = s->hpos;
  const uint32_t limit = (s->vpos < kVblankLine && h < 1024) ? 1024u : kLineMaster;
  // The sum is taken in 64 bits because n may be near 2^32. The comparison is strict, since
  // landing on the limit is itself an event.
  if (h + (uint64_t)n < limit && !s->autojoy_busy && !(s->autojoy_enable && s->vpos == kVblankLine && h == 0)) {
    bool quiet = true;
    if (g_irq_check && (s->irq_h_enable || s->irq_v_enable)) {
      const bool line_match = s->irq_v_enable ? s->vpos == s->vtime : true;
      const uint32_t dot = s->irq_h_enable ? (uint32_t)s->htime * 4u : 0u;
      if (line_match && dot < kLineMaster && dot < h + n) {
        // A point ahead of the beam needs the full path to fire. One behind it is quiet only if
        // the IRQ matched in this frame or this very miss is already recorded; otherwise
        // advance_beam has to count it.
        quiet = dot < h && (s->irq_matched || (((uint32_t)s->vpos << 16) | dot) == s->irq_missed_key);
      }
    }
    if (quiet) {
      s->hpos = (uint16_t)(h + n);
      s->in_vblank = s->vpos >= kVblankLine;
      return n;
    }
  }
  return advance_beam(s, n, true);
}

// Makes a single move that may stop early at a timer IRQ; the clock gains only what the beam
// really moved.
void snes_advance_events(Snes *s, uint32_t n) { s->clock += snes_advance(s, n); }

void snes_catch_up(Snes *s, uint64_t target) {
  // A target in the past sets the clock back but leaves the beam where it is.
  if (target < s->clock) {
    s->clock = target;
    return;
  }
  uint64_t diff = target - s->clock;
  while (diff > 0) {
    uint32_t piece = diff > 0xFFFFFFFFull ? 0xFFFFFFFFu : (uint32_t)diff;
    uint32_t got = snes_advance(s, piece);
    s->clock += got;
    diff -= got;
    // A short move means a timer IRQ matched. The clock stays just past that point, so the caller
    // can act on it and catch up again for the rest.
    if (got < piece) break;
  }
}

// 0 has several meanings: no machine, a flag already raised, no timer enabled, or a match point
// outside the line or frame. Callers cannot take it as "due now" alone.
uint32_t snes_cycles_to_irq(const Snes *s) {
  if (!s || s->irq_flag) return 0;
  int64_t hpos = s->hpos;
  if (s->irq_h_enable) {
    int64_t dot = (int64_t)s->htime * 4;
    if (dot >= kLineMaster) return 0;
    // The H-IRQ alone matches on every line, so a point already passed comes round on the next:
    // htime 100 at hpos 500 gives 400 - 500 + 1,364 = 1,264.
    if (!s->irq_v_enable) return (uint32_t)(dot > hpos ? dot - hpos : dot - hpos + kLineMaster);
  }
  if (s->irq_v_enable) {
    int64_t dot = s->irq_h_enable ? (int64_t)s->htime * 4 : 0;
    if (s->vtime >= kFrameLines) return 0;
    int64_t lines;
    if (s->vtime > s->vpos) {
      lines = s->vtime - s->vpos;
    } else if (s->vtime < s->vpos) {
      lines = (int64_t)s->vtime - s->vpos + kFrameLines;
    } else {
      lines = dot > hpos ? 0 : kFrameLines;
    }
    int64_t r = lines * kLineMaster + dot - hpos;
    if (r < 0) r = 0;
    if (r > 0xFFFFFFFFll) r = 0xFFFFFFFFll;
    return (uint32_t)r;
  }
  return 0;
}

uint32_t snes_cycles_to_line(const Snes *s, int line) {
  // A line outside the frame also gives 0, the same answer as a beam already at the line's start.
  if (!s || line < 0 || line >= (int)kFrameLines) return 0;
  if (s->vpos == line && s->hpos == 0) return 0;
  int64_t lines = s->vpos < line ? line - s->vpos : (int64_t)line - s->vpos + kFrameLines;
  // A beam outside the frame (never left so by the clock) counts as one
  // whole frame away rather than wrapping.
  const int64_t r = lines * kLineMaster - s->hpos;
  if (r <= 0 || r > (int64_t)kFrameMaster) return kFrameMaster;
  return (uint32_t)r;
}

void snes_apu_catch_up(Snes *s) {
  // Settled first, before the credit is read. One call runs at most 10,000 cycles, and credit
  // above that cut is dropped, not carried over.
  apu_owed_settle();
  const uint32_t k = snes_apu_take_credit(s);
  if (k == 0) {
    // Less than one whole cycle owed (the usual case right after a run):
    // nothing runs and the journal is left marked as not producing.
    apu_journal_set_producer(0);
    return;
  }
  apu_journal_set_producer(1);
  apu_run_cycles(&s->apu, k);
  apu_journal_set_producer(0);
}

// Stored inverted, so a zeroed record has HDMA on.
void snes_set_hdma_enabled(Snes *s, bool flag) { s->hdma_off = flag ? 0 : 1; }
void snes_set_irq_check(bool flag) { g_irq_check = flag; }
void snes_set_cycle_hook(SnesCycleHook hook) { g_cycle_hook = hook; }
void snes_set_write_watch(SnesWriteWatch w) { g_write_watch = w; }

int snes_state_version_get() { return g_state_version; }
// 0 selects the current version again.
void snes_state_version_set(int version) { g_state_version = version == 0 ? kStateVersion : version; }

// ---- save state ----------------------------------------------------------------

namespace {

// Looks past a DMA block of the old size without loading it: if the PPU block's tag and version
// word stand there, the block ahead has the old form. A stream that cannot peek counts as the
// newer form.
bool old_dma_form_ahead(StateStream *st) {
  if (!st->peek || st->writing) return false;
  uint8_t probe[8];
  if (!st->peek(st, kDmaStateSizeOld, probe, sizeof(probe))) return false;
  uint32_t v = (uint32_t)probe[4] | ((uint32_t)probe[5] << 8) | ((uint32_t)probe[6] << 16) |
               ((uint32_t)probe[7] << 24);
  return memcmp(probe, "PPU0", 4) == 0 && v == 66656;
}

void load_old_dma(Snes *s, StateStream *st) {
  uint8_t block[kDmaStateSizeOld];
  st->transfer(st, block, sizeof(block));
  // The block is read whole before anything is stored, so a failed read leaves the DMA state
  // unchanged.
  if (st->failed) return;
  memcpy(s->dma.channels, block, sizeof(s->dma.channels));
  uint32_t pace;
  memcpy(&pace, block + 208, 4);
  s->dma.pace = pace;
  s->dma.active = block[212] ? 1 : 0;
  s->dma.hdma_init_mask = 0;
}

void load_old_timing(Snes *s, StateStream *st) {
  uint8_t b[kSnesTimingBlockSizeOld];
  st->transfer(st, b, sizeof(b));
  if (st->failed) return;
  uint8_t *base = (uint8_t *)&s->hpos;
  // Everything from irq_h_enable to the end of the record starts cleared.
  size_t from = offsetof(Snes, irq_h_enable) - offsetof(Snes, hpos);
  memset(base + from, 0, kSnesTimingBlockSize - from);
  // The first 26 bytes, hpos to irq_flag, have the same layout in both forms; later fields moved
  // and are copied one by one. The credit in bytes 8-15 is still a double here, which
  // snes_serialize converts afterwards.
  memcpy(base, b, 26);
  s->in_vblank = b[26];
  s->autojoy_enable = b[27];
  memcpy(&s->autojoy_busy, b + 28, 2);
  memcpy(&s->rdmpy, b + 32, 2);
  memcpy(&s->wrdiv, b + 34, 2);
  memcpy(&s->rddiv, b + 36, 2);
  memcpy(s->reserved_t94, b + 38, 2);
}

// What a loaded timing block holds is brought into the ranges the clock
// relies on: the beam inside the frame, the 9-bit timer registers, the
// joypad countdowns and counts, and an APU credit that is a finite count of
// cycles not yet run.
void bring_loaded_timing_into_range(Snes *s) {
  // advance_beam computes 1,364 - hpos unsigned, so a larger hpos would give a huge step. 1,400
  // becomes 36.
  s->hpos = (uint16_t)(s->hpos % kLineMaster);
  s->vpos = (uint16_t)(s->vpos % kFrameLines);
  s->htime &= 0x1FF;
  s->vtime &= 0x1FF;
  if (s->autojoy_busy > kAutojoyBusy) s->autojoy_busy = kAutojoyBusy;
  // Also keeps the credit below the limit, from which snes_apu_credit_add subtracts it unsigned.
  if (s->apu_credit_units > kApuCreditCutUnits) s->apu_credit_units = kApuCreditCutUnits;
  if (s->joy_count1 > 16) s->joy_count1 = 16;
  if (s->joy_count2 > 16) s->joy_count2 = 16;
  s->wram_port &= 0x1FFFF;
}

}  // namespace

namespace {

// The timing block's credit slot as states before version 13 hold it: a
// double count of cycles: turned into units after such a load; a write in
// such a version puts the double in the slot and takes the units back after.
void credit_slot_into_units(Snes *s) {
  // The same 8 bytes are reinterpreted, not converted; running this on a slot that already holds
  // units would destroy the credit.
  double cycles;
  memcpy(&cycles, &s->apu_credit_units, sizeof cycles);
  s->apu_credit_units = snes_apu_credit_units_of_cycles(cycles);
}
uint64_t credit_slot_out_of_units(Snes *s) {
  // The exact units are handed back for the caller to restore, since a trip through a double could
  // round them.
  const uint64_t units = s->apu_credit_units;
  const double cycles = snes_apu_credit_cycles(s);
  memcpy(&s->apu_credit_units, &cycles, sizeof cycles);
  return units;
}

}  // namespace

uint64_t snes_apu_credit_units_of_cycles(double cycles) {
  if (!(cycles > 0.0)) return 0;  // also NaN
  // Cut before rounding, so that a huge or infinite count never reaches llround. Half a cycle
  // gives 1,250,788 units.
  if (cycles >= (double)kApuCreditCutCycles) return kApuCreditCutUnits;
  return (uint64_t)std::llround(cycles * (double)kApuCreditUnitsPerCycle);
}

// The order of the transfers is the file layout, so a new field needs a version test and a defined
// value when an older state is loaded. Below version 6 there is no timing block, and the fields in
// it stay as they were.
void snes_serialize(Snes *s, StateStream *st) {
  apu_owed_settle();
  const int v = g_state_version;
  const bool loading = !st->writing;
  snes_cpu_block_transfer(&s->cpu_block, st);
  apu_serialize(&s->apu, st);
  bool old_form = false;
  if (v <= 7 && old_dma_form_ahead(st)) {
    old_form = true;
    load_old_dma(s, st);
  } else {
    dma_serialize(&s->dma, st);
  }
  ppu_serialize(&s->ppu, st);
  cart_serialize(&s->cart, st);
  if (v >= 6) {
    if (old_form) {
      load_old_timing(s, st);
    } else if (!loading && v < kStateVersionCreditUnits) {
      // Saving in an older version changes the live credit slot for the length of the transfer
      // only; the units go back right after it.
      const uint64_t units = credit_slot_out_of_units(s);
      st->transfer(st, &s->hpos, kSnesTimingBlockSize);
      s->apu_credit_units = units;
    } else {
      st->transfer(st, &s->hpos, kSnesTimingBlockSize);
    }
    if (loading && v < kStateVersionCreditUnits) credit_slot_into_units(s);
  }
  st->transfer(st, s->ram, kWramSize);
  state_xfer(st, s->wram_port);
  if (v >= 7) {
    state_xfer(st, s->joy_strobe);
    state_xfer(st, s->joy_count1);
    state_xfer(st, s->joy_count2);
    state_xfer(st, s->joy_latch1);
    state_xfer(st, s->joy_latch2);
  } else if (loading) {
    // States this old do not hold the serial joypad position, so the load starts it from zero
    // rather than keeping the running machine's.
    s->joy_strobe = s->joy_count1 = s->joy_count2 = 0;
    s->joy_latch1 = s->joy_latch2 = 0;
  }
  if (v >= 8) input_serialize(st);
  if (v >= 10) {
    state_xfer(st, s->nmi_flag);
  } else if (loading) {
    s->nmi_flag = 0;
  }
  // Older states leave the PPU's port latches as they are.
  if (v >= 12) ppu_serialize_latches(&s->ppu, st);
  s->cpu_block.bytes[22] = 0;
  // Done last, because the joypad counts and wram_port are loaded after the timing block.
  if (loading) bring_loaded_timing_into_range(s);
}
