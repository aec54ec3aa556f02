// The frame scheduler's CPU pass and picture pass.
#include "core/sched.h"

#include <cstring>

#include "chips/ppu.h"
#include "core/bridge.h"
#include "core/bus.h"
#include "core/cart.h"
#include "core/cpu_state.h"
#include "core/dma.h"
#include "core/interp_cpu.h"
#include "core/snes.h"
#include "base/state_stream.h"

uint32_t sched_resume_pc = 0;
bool sched_has_run = false;
bool sched_wai = false;
uint64_t sched_frame_deadline = 0;

namespace {

constexpr int kSliceIterations = 1024;
constexpr int kEventSteps = 1200;

SchedStats g_stats;
SchedPictureHooks g_picture = {ppu_run_line, ppu_replay_line};

uint16_t read_vector(Snes *s, uint32_t address) {
  uint16_t lo = snes_read(s, address);
  uint16_t hi = snes_read(s, address + 1);
  return (uint16_t)(lo | (hi << 8));
}

// The return frame goes onto the guest stack through the CPU bus.
void push_write(void *context, uint32_t address, uint8_t value) {
  cpu_write8(static_cast<CpuState *>(context), (uint8_t)(address >> 16), (uint16_t)address, value);
}

// The bridge keeps its own copy of the resume address; handing it ours before
// a run means whatever it holds afterwards is the right place to go on, also
// when the run recorded nothing and also for $00:0000.
void bridge_take_resume(uint32_t pc) { interp_set_resume_pc(pc & 0xFFFFFF); }
void bridge_give_resume() { sched_resume_pc = interp_resume_pc() & 0xFFFFFF; }

void run_slice(uint64_t deadline) {
  g_stats.slices++;
  interp_set_deadline(deadline);
  bridge_take_resume(sched_resume_pc);
  interp_run_scheduled(&g_cpu, sched_resume_pc);
  interp_set_deadline(0);
  bridge_give_resume();
  if (interp_take_wai()) sched_wai = true;
}

// Start of a frame whose guest restarts at the reset vector: power-on boot,
// console reset, or the reset-resume hook.
void start_at_reset(Snes *s) {
  uint16_t pc = 0;
  if (!snes_take_reset_vector(&pc)) pc = snes_reset_guest_cpu(s, &g_cpu);
  sched_resume_pc = pc;
  sched_has_run = true;
  sched_wai = false;
}

uint64_t within_a_frame(uint64_t clock, uint64_t reference) {
  const uint64_t gap = clock > reference ? clock - reference : reference - clock;
  return gap > kFrameMaster ? reference : clock;
}

uint64_t behind_or_within_a_frame(uint64_t clock, uint64_t reference) {
  return clock <= reference ? clock : within_a_frame(clock, reference);
}

// The rest of an iteration of the CPU pass's loop after its slice, when the
// slice left the clock short of the deadline and no interrupt is to be
// taken: idle time skipped (when the CPU's clock is not past the machine's)
// and both clocks caught up.
// (kQuiet: between quiet slices in a row, whose beam may take the move
// without the full catch-up.)
template <bool kQuiet>
__attribute__((always_inline)) inline void idle_step(Snes *s, uint64_t deadline) {
  CpuState *cpu = &g_cpu;
  if (cpu->master_cycles <= s->clock) {
    uint32_t t = snes_cycles_to_irq(s);
    uint64_t step = (t == 0 || t >= kLineMaster) ? kLineMaster : (uint64_t)t + 1;
    uint64_t next = cpu->master_cycles + step;
    if (next > deadline) next = deadline;
    cpu->master_cycles = next;
    dram_refresh_sync();
    g_stats.idle_steps++;
  }
  if (!kQuiet || !interp_quiet_beam_move(cpu->master_cycles)) snes_catch_up(s, cpu->master_cycles);
  cart_catch_up(&s->cart, cpu->master_cycles);
}

// Whole iterations of the CPU pass's loop (at most `left`) whose slices are
// quiet slices made in a row (interp_quiet_slices_begin): each slice ends
// short of the deadline with no interrupt request up, so that the iteration
// goes on with its idle step, and the next one begins with no WAI and no
// request. Gives the iterations made.
__attribute__((noinline)) int quiet_iterations(Snes *s, uint64_t deadline, int left) {
  CpuState *cpu = &g_cpu;
  if (!interp_quiet_slices_begin(cpu, sched_resume_pc, deadline)) return 0;
  int made = 0;
  while (made < left && cpu->master_cycles < deadline && interp_quiet_slice()) {
    made++;
    idle_step<true>(s, deadline);
  }
  interp_quiet_slices_end();
  g_stats.slices += (uint64_t)made;
  return made;
}

void frame_setup(Snes *s) {
  snes_set_hdma_enabled(s, false);
  snes_set_irq_check(true);
  ppu_replay_arm(&s->ppu);
}

}  // namespace

uint32_t sched_nmi_vector_address(bool emulation) {
  return interp_vector_address(InterpVector::Nmi, emulation);
}
uint32_t sched_irq_vector_address(bool emulation) {
  return interp_vector_address(InterpVector::Irq, emulation);
}

bool irq_line_pending() {
  Snes *s = g_snes;
  if (!s) return false;
  if (s->irq_flag) return true;
  return cart_irq_pending(&s->cart);
}

void cpu_enter_interrupt(uint16_t handler_pc, uint64_t deadline) {
  CpuState *cpu = &g_cpu;
  cpu->P = cpu_pack_p(cpu);
  uint16_t s = cpu->S;
  interp_push_interrupt_frame(cpu, push_write, &s, cpu->e != 0, (uint8_t)(sched_resume_pc >> 16),
                              (uint16_t)sched_resume_pc, cpu->P, InterpVector::Irq);
  cpu->S = s;
  cpu->i = 1;
  cpu->d = 0;
  cpu->PB = 0;
  cpu->P = cpu_pack_p(cpu);
  interp_set_deadline(deadline);
  bridge_take_resume(sched_resume_pc);
  interp_run_interrupt(cpu, handler_pc);
  interp_set_deadline(0);
  bridge_give_resume();
  // A handler that waits waits as any code does; one the deadline or an
  // interrupt request stopped goes on in the next slice from the resume
  // address, its frame still on the stack.
  if (interp_take_wai()) sched_wai = true;
}

void lle_reset_resume() {
  sched_has_run = false;
  sched_wai = false;
}

void lle_run_frame() {
  Snes *s = g_snes;
  if (!s) return;
  CpuState *cpu = &g_cpu;
  g_stats.frames++;
  wait_chain_forget();

  // The machine's clock follows the CPU's. A gap of more than a frame
  // between them (clocks taken from a state that does not agree with
  // itself) is closed at once rather than walked.
  const uint64_t now = cpu->master_cycles;
  s->clock = within_a_frame(s->clock, now);
  uint64_t line = snes_cycles_to_line(s, (int)kVblankLine);
  if (line == 0 || line > kFrameMaster) line = kFrameMaster;
  uint64_t deadline = s->clock + line;
  // Whatever the clocks say, the CPU is never given more than one frame.
  if (deadline > now && deadline - now > kFrameMaster) deadline = now + kFrameMaster;
  sched_frame_deadline = deadline;

  uint16_t pending_pc = 0;
  const bool reset_pending = sched_has_run && snes_take_reset_vector(&pending_pc);
  if (!sched_has_run || reset_pending) {
    if (reset_pending) {
      sched_resume_pc = pending_pc;
      sched_has_run = true;
      sched_wai = false;
    } else {
      start_at_reset(s);
    }
    frame_setup(s);  // no NMI on a frame that starts at the reset vector
  } else {
    ppu_latch_overscan(&s->ppu);
    ppu_vblank_reload(&s->ppu);
    frame_setup(s);
    if (s->nmi_enable) {
      s->in_nmi = 1;
      sched_wai = false;
      g_stats.nmis++;
      cpu_enter_interrupt(read_vector(s, sched_nmi_vector_address(cpu->e != 0)), deadline);
      s->in_nmi = 0;
    }
  }

  for (int it = 0; cpu->master_cycles < deadline && it < kSliceIterations; it++) {
    if (sched_wai && irq_line_pending()) sched_wai = false;
    if (!sched_wai && (cpu->i || !irq_line_pending())) {
      if (sched_resume_pc == interp_quiet_slices_pc()) {
        if (const int made = quiet_iterations(s, deadline, kSliceIterations - it)) {
          it += made - 1;
          continue;
        }
      }
      run_slice(deadline);
    }
    if (cpu->master_cycles >= deadline) break;
    if (!cpu->i && irq_line_pending()) {
      sched_wai = false;
      g_stats.irqs++;
      cpu_enter_interrupt(read_vector(s, sched_irq_vector_address(cpu->e != 0)), deadline);
      continue;
    }
    idle_step<false>(s, deadline);
  }

  if (cpu->master_cycles < deadline) {
    g_stats.bound_reached++;
    cpu->master_cycles = deadline;
    dram_refresh_sync();
    snes_catch_up(s, cpu->master_cycles);
    cart_catch_up(&s->cart, cpu->master_cycles);
  }

  for (int n = 0; n < kEventSteps && s->clock < deadline; n++) {
    uint64_t left = deadline - s->clock;
    if (left > 0xFFFFFFFFull) left = 0xFFFFFFFFull;
    uint64_t before = s->clock;
    snes_advance_events(s, (uint32_t)left);
    if (s->clock == before) break;
  }
  cart_catch_up(&s->cart, cpu->master_cycles);
}

void snes_render_frame_only() {
  Snes *s = g_snes;
  if (!s) return;
  Ppu *ppu = &s->ppu;
  Dma *dma = &s->dma;
  // A frame whose drawing is skipped (run-ahead's frames before the shown
  // one, Turbo's unshown frames) still has its picture pass, without the
  // drawing: the replay, HDMA and the lines' steps leave the registers, the
  // palette, the sprite flags and the channels as a drawn frame does, and
  // the next drawn frame reads them.
  const uint32_t render_flags = ppu->render_flags;
  if (s->skip_render) ppu->render_flags = render_flags | kPpuRenderNoDraw;
  snes_set_hdma_enabled(s, false);
  ppu_replay_begin(ppu);
  g_picture.run_line(ppu, 0);
  // One HDMA line step before every drawn line, the first included, so that
  // an entry of N lines covers exactly N drawn lines.
  hdma_init_frame(dma);
  for (int line = 1; line <= 224; line++) {
    g_picture.replay_line(ppu, line - 1);
    uint8_t hdmaen = 0;
    if (ppu_replay_take_hdmaen(&hdmaen)) dma_start(dma, hdmaen, 1);
    hdma_run_line(dma);
    g_picture.run_line(ppu, line);
  }
  ppu_replay_end(ppu);
  ppu->render_flags = render_flags;
}

// ---- guest capture ---------------------------------------------------------------

void sched_capture(SchedGuestState *out) {
  memset(out, 0, sizeof(*out));
  const CpuState &c = g_cpu;
  out->magic = kSchedGuestMagic;
  out->version = kSchedGuestVersion;
  out->size = sizeof(SchedGuestState);
  out->a = c.A;
  out->x = c.X;
  out->y = c.Y;
  out->s = c.S;
  out->d = c.D;
  out->db = c.DB;
  out->pb = c.PB;
  out->p = cpu_pack_p(&c);
  out->flag_m = c.m;
  out->flag_x = c.x;
  out->flag_e = c.e;
  out->flag_n = c.n;
  out->flag_v = c.v;
  out->flag_z = c.z;
  out->flag_c = c.c;
  out->flag_i = c.i;
  out->flag_d = c.d;
  out->entry_kind = c.entry_kind;
  out->open_bus = c.open_bus;
  out->has_run = sched_has_run ? 1 : 0;
  out->wai = sched_wai ? 1 : 0;
  out->resume_pc = sched_resume_pc & 0xFFFFFF;
  out->has_frame = 1;
  out->frame = frame_counter;
  out->cpu_cycles = c.cpu_cycles;
  out->master_cycles = c.master_cycles;
  out->bus_clock = c.bus_clock;
  out->frame_deadline = sched_frame_deadline;
  out->bridge_deadline = interp_deadline();
  dram_refresh_get(&out->refresh_accumulator, &out->refresh_reference);
  out->machine_clock = g_snes ? g_snes->clock : c.master_cycles;
}

bool sched_restore(const SchedGuestState *in) {
  if (!in || in->magic != kSchedGuestMagic || in->version != kSchedGuestVersion ||
      in->size != sizeof(SchedGuestState))
    return false;
  CpuState &c = g_cpu;
  c.A = in->a;
  c.X = in->x;
  c.Y = in->y;
  c.S = in->s;
  c.D = in->d;
  c.DB = in->db;
  c.PB = in->pb;
  c.m = in->flag_m & 1;
  c.x = in->flag_x & 1;
  c.e = in->flag_e & 1;
  c.n = in->flag_n & 1;
  c.v = in->flag_v & 1;
  c.z = in->flag_z & 1;
  c.c = in->flag_c & 1;
  c.i = in->flag_i & 1;
  c.d = in->flag_d & 1;
  c.P = cpu_pack_p(&c);
  c.entry_kind = in->entry_kind;
  c.open_bus = in->open_bus;
  c.cpu_cycles = in->cpu_cycles;
  c.master_cycles = in->master_cycles;
  c.bus_clock = in->bus_clock;
  sched_has_run = in->has_run != 0;
  sched_wai = in->wai != 0;
  sched_resume_pc = in->resume_pc & 0xFFFFFF;
  // The frame number goes on from the state's moment (the logs, the dumps and
  // the script count by it).
  if (in->has_frame) frame_counter = in->frame;
  sched_frame_deadline = in->frame_deadline;
  interp_set_deadline(in->bridge_deadline);
  dram_refresh_set(in->refresh_accumulator, in->refresh_reference);
  // The machine clock and the bus clock count from the CPU clock; a value
  // more than a frame ahead of it is not a moment this machine was in. Both
  // may stand far behind it: the bus clock is the start of the last
  // instruction and stands while the CPU waits (WAI, idle steps), and the
  // machine clock lags after a long DMA at the boot until the next frame
  // closes the gap. Those are kept as saved.
  if (g_snes) g_snes->clock = behind_or_within_a_frame(in->machine_clock, in->master_cycles);
  c.bus_clock = behind_or_within_a_frame(in->bus_clock, in->master_cycles);
  // The state replaces the moment a console reset may have left pending.
  snes_take_reset_vector(nullptr);
  return true;
}

bool sched_serialize(StateStream *s) {
  SchedGuestState st;
  if (s->writing) sched_capture(&st);
  s->transfer(s, &st, sizeof(st));
  if (s->writing) return !s->failed;
  if (s->failed) return false;
  return sched_restore(&st);
}

// ---- main-CPU interpreter setup --------------------------------------------------

void sched_set_main_interp_setup(MainInterpSetupFn fn) { interp_set_core_setup(fn); }
MainInterpSetupFn sched_main_interp_setup() { return interp_core_setup(); }
void sched_configure_main_interp(InterpCpu *cpu) {
  const MainInterpSetupFn setup = interp_core_setup();
  if (cpu && setup) setup(cpu);
}

// ---- seams -----------------------------------------------------------------------

void sched_set_picture_hooks(const SchedPictureHooks *hooks) {
  g_picture.run_line = hooks && hooks->run_line ? hooks->run_line : ppu_run_line;
  g_picture.replay_line = hooks && hooks->replay_line ? hooks->replay_line : ppu_replay_line;
}

const SchedStats &sched_stats() { return g_stats; }

void sched_reset_for_tests() {
  sched_resume_pc = 0;
  sched_has_run = false;
  sched_wai = false;
  sched_frame_deadline = 0;
  g_stats = SchedStats{};
  interp_set_core_setup(nullptr);
  sched_set_picture_hooks(nullptr);
}

void sched_after_watchdog_jump() {
  interp_set_deadline(0);
  if (g_snes) g_snes->in_nmi = 0;
  if (interp_current_pc != 0) {
    sched_resume_pc = interp_current_pc & 0xFFFFFF;
    interp_current_pc = 0;
  }
}
