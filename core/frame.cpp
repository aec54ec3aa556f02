// Boot and frame driver.
#include "core/frame.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "chips/apu/apu_journal.h"
#include "chips/apu/audio_producer.h"
#include "chips/apu/audio_stats.h"
#include "chips/apu/msu1.h"
#include "chips/ppu.h"
#include "core/aot.h"
#include "core/apu_clock.h"
#include "core/bridge.h"
#include "core/bus.h"
#include "core/cart.h"
#include "core/cpu_state.h"
#include "base/digest.h"
#include "core/dma.h"
#include "core/input_ports.h"
#include "core/machine_switches.h"
#include "core/module_registry.h"
#include "core/runtime.h"
#include "core/sched.h"
#include "core/snes.h"
#include "core/write_log.h"
#include "chips/apu/audio_lock.h"
#include "core/game_info.h"
#include "core/machine_services.h"

const GameInfo *g_game_info = nullptr;
SnesCpuBlock *g_snes_cpu_block = nullptr;
Dma *g_snes_dma = nullptr;
Ppu *g_snes_ppu = nullptr;
uint8_t *g_rom = nullptr;
uint8_t *g_sram = nullptr;
int32_t g_sram_size = 0;
SnesPostFrameHook post_frame_hook = nullptr;

namespace {

uint64_t g_watchdog_jumps = 0;

// The table is indexed by the numeric value of CartType, so its order must follow the enum. The
// unsigned cast lets one comparison catch negative values as well as those above 8.
const char *mapper_name(CartType type) {
  static const char *const kNames[9] = {"unknown", "lorom", "hirom", "superfx", "cx4",
                                        "dsp1",    "dsp1_hirom", "sa1", "sdd1"};
  unsigned t = (unsigned)type;
  return t < 9 ? kNames[t] : "unknown";
}

// ---- change traces and the output dump ----

struct ChangeTrace {
  std::string MachineSwitches::*path;  // the file's path in the switch record ("" off)
  // Set at the first trace_frame call, so a later change of the switch has no effect.
  bool checked;
  bool on;
  FILE *file;
  bool first_written;
  // Counts the frames this trace has taken, from 1; it is separate from frame_counter.
  uint32_t frame;
  uint8_t *shadow;
  uint32_t size;
};

// The size of the shadow is also the size of the trace: only the first 8 KiB of work RAM are
// compared.
uint8_t g_wram_shadow[8192];
uint8_t g_aram_shadow[65536];
uint8_t g_dspreg_shadow[128];

ChangeTrace g_wram_trace = {&MachineSwitches::wram_trace_file, false, false, nullptr,
                            false, 0, g_wram_shadow, sizeof(g_wram_shadow)};
ChangeTrace g_aram_trace = {&MachineSwitches::apuram_trace_file, false, false, nullptr,
                            false, 0, g_aram_shadow, sizeof(g_aram_shadow)};
ChangeTrace g_dspreg_trace = {&MachineSwitches::dspreg_trace_file, false, false, nullptr,
                              false, 0, g_dspreg_shadow, sizeof(g_dspreg_shadow)};

void trace_line(FILE *f, uint32_t frame, uint32_t adr, uint8_t old, uint8_t val) {
  fprintf(f, "{\"f\":%u,\"adr\":\"0x%05x\",\"old\":\"0x%02x\",\"val\":\"0x%02x\"}\n", frame, adr,
          old, val);
}

// Writes one line for each byte that differs from the shadow, then updates the shadow, so a byte
// changed and changed back between two calls leaves no line. Null data skips the call without
// advancing the trace's frame number.
void trace_frame(ChangeTrace *t, const uint8_t *data) {
  if (!t->checked) {
    t->checked = true;
    t->on = !(machine_switches().*t->path).empty();
  }
  if (!t->on || !data) return;
  if (!t->file) {
    // Append mode keeps what an earlier run wrote; the new run's frame numbers start at 1 again.
    t->file = fopen((machine_switches().*t->path).c_str(), "a");
    if (!t->file) {
      // Turning the trace off here stops a failed open from being tried again on each frame.
      t->on = false;
      return;
    }
  }
  t->frame++;
  if (!t->first_written) {
    // The first frame writes every byte with an old value of 0, which gives a reader the full
    // starting contents to apply later changes to. For audio RAM that is 65536 lines.
    for (uint32_t i = 0; i < t->size; i++) trace_line(t->file, t->frame, i, 0, data[i]);
    memcpy(t->shadow, data, t->size);
    t->first_written = true;
  } else {
    for (uint32_t i = 0; i < t->size; i++) {
      if (t->shadow[i] == data[i]) continue;
      trace_line(t->file, t->frame, i, t->shadow[i], data[i]);
      t->shadow[i] = data[i];
    }
  }
  if (t->frame % 30 == 0) fflush(t->file);
}

struct OutputDump {
  bool checked;
  bool on;
  FILE *file;
  bool started;
  // Ring index of the next sample pair to write, always below DSP_RING_FRAMES.
  uint32_t position;
} g_dspout;

void dump_output(Snes *s) {
  if (!g_dspout.checked) {
    g_dspout.checked = true;
    g_dspout.on = !machine_switches().dspout_file.empty();
  }
  if (!g_dspout.on || !s) return;
  if (!g_dspout.file) {
    g_dspout.file = fopen(machine_switches().dspout_file.c_str(), "wb");
    if (!g_dspout.file) {
      g_dspout.on = false;
      return;
    }
  }
  const Dsp &dsp = s->apu.dsp;
  const uint32_t end = dsp.ring_write % DSP_RING_FRAMES;
  // The first call only notes where the ring stands, so the dump starts with sound made after it
  // and not with old ring contents.
  if (!g_dspout.started) {
    g_dspout.started = true;
    g_dspout.position = end;
    return;
  }
  uint8_t out[4];
  // The index wraps at the end of the ring: from DSP_RING_FRAMES - 2 to an end of 1 it writes the
  // last two entries and then entry 0.
  for (uint32_t p = g_dspout.position; p != end; p = (p + 1) % DSP_RING_FRAMES) {
    const uint16_t l = (uint16_t)dsp.ring[p][0], r = (uint16_t)dsp.ring[p][1];
    // Splitting the samples by hand makes the file 16-bit little-endian stereo, left first,
    // whatever the byte order of the host.
    out[0] = (uint8_t)l;
    out[1] = (uint8_t)(l >> 8);
    out[2] = (uint8_t)r;
    out[3] = (uint8_t)(r >> 8);
    fwrite(out, 1, 4, g_dspout.file);
  }
  g_dspout.position = end;
}

void run_traces(Snes *s) {
  trace_frame(&g_wram_trace, g_ram);
  if (s) {
    trace_frame(&g_aram_trace, s->apu.ram);
    trace_frame(&g_dspreg_trace, s->apu.dsp.regs);
  }
  dump_output(s);
}

// ---- frames-per-second meter ----

struct FpsMeter {
  bool checked;
  bool on;
  int count;
  bool have_second;
  time_t second;
} g_fps;

// Prints when the wall-clock second changes, not after a measured interval. The first line
// therefore covers only what was left of the second in which the meter started, and a pause of
// several seconds still gives one line with the plain frame count.
void fps_tick() {
  if (!g_fps.checked) {
    g_fps.checked = true;
    g_fps.on = machine_switches().fps;
  }
  if (!g_fps.on) return;
  g_fps.count++;
  time_t now = time(nullptr);
  if (!g_fps.have_second) {
    g_fps.have_second = true;
    g_fps.second = now;
    return;
  }
  if (now != g_fps.second) {
    fprintf(stderr, "[fps] %d fps (frame=%d)\n", g_fps.count, (int)frame_counter);
    g_fps.count = 0;
    g_fps.second = now;
  }
}

// ---- the CPU pass under the watchdog ----

// Kept apart from snes_run_frame so that no local of the caller lives across
// the long jump.
void run_frame_hook_guarded() {
  watchdog_arm();
  // Read before setjmp and not changed afterwards, so its value is still defined when the long
  // jump comes back here.
  const int lock_depth = audio_lock_depth();
  if (setjmp(g_frame_jump) == 0) {
    // The jump buffer is usable only while this function is active, so the flag is set after
    // setjmp has filled it and cleared before the return.
    g_frame_jump_set = 1;
    if (g_game_info && g_game_info->run_frame) g_game_info->run_frame();
  } else {
    g_watchdog_jumps++;
    sched_after_watchdog_jump();  // reads the bridge's step address first
    runtime_after_watchdog_jump();
    // Audio-lock levels taken by the abandoned code are given back.
    while (audio_lock_depth() > lock_depth) audio_unlock();
  }
  // Runs on both paths, before the flag is cleared and before the frame-boundary synchronisation
  // computes its target.
  apu_owed_settle();  // also what an abandoned run still owed
  g_frame_jump_set = 0;
}

// Runs the APU up to the frame's target while holding the audio lock. The journal's producer is 1
// only for the length of that run, and a timeout is reported but does not stop the frame.
void frame_boundary_apu_sync() {
  audio_lock();
  apu_journal_set_producer(1);
  uint64_t target;
  if (apu_guest_clock_continuous_flag) {
    const uint64_t m = g_cpu.master_cycles;
    // Converts the master cycles this frame used into APU cycles: a pass of one and a half
    // kFrameMaster gives one and a half times kApuCyclesPerFrame. Multiplying first keeps the
    // fraction, and the comparison keeps the unsigned subtraction from wrapping.
    const uint64_t g =
        m > frame_start_master ? (uint64_t)kApuCyclesPerFrame * (m - frame_start_master) / kFrameMaster
                               : 0;
    // A short CPU pass still grants a whole frame of APU time; a long one grants what it really
    // used.
    const uint64_t grant = g > kApuCyclesPerFrame ? g : kApuCyclesPerFrame;
    target = apu_target_at_frame_start + grant;
    // The next snes_run_frame takes this end as its start, so consecutive frames join without a
    // gap or an overlap.
    apu_target_at_frame_end = target;
    apu_cycles_granted = grant;
  } else {
    // Relies on frame_counter having been advanced already: with the counter at 1, the target is
    // the end of the first frame.
    target = (uint64_t)frame_counter * kApuCyclesPerFrame;
  }
  const bool ok = apu_run_to(target);
  audio_stats_add_sync_cycles(true, apu_run_to_last_cycles());
  apu_journal_set_producer(0);
  if (!ok) fprintf(stderr, "[apu] frame-boundary guest-clock sync timed out\n");
  audio_unlock();
  machine_mod_frame_tick();
}

const MachineServices &svc() { return g_machine_services; }

// Keeps the pair consistent: without SRAM the size is 0 even if the cartridge record names one.
void take_sram_shortcuts(Snes *s) {
  g_sram = s->cart.sram;
  g_sram_size = s->cart.sram ? s->cart.sram_size : 0;
}

}  // namespace

// Bits 4-5 and 6-7 are opposite directions. Up + Down + A is 0x130 and becomes 0x100; a single
// direction passes unchanged.
uint16_t snes_clean_pad(uint16_t pad) {
  pad &= 0xFFF;
  if ((pad & 0x30) == 0x30) pad &= (uint16_t)~0x30;  // Up + Down
  if ((pad & 0xC0) == 0xC0) pad &= (uint16_t)~0xC0;  // Left + Right
  return pad;
}

// Each half is cleaned on its own: 0x0C1030 holds 0x030 for port 1 and 0x0C1 for port 2, and gives
// 0x001000.
uint32_t snes_clean_pad_word(uint32_t pad_word) {
  return (uint32_t)snes_clean_pad((uint16_t)(pad_word & 0xFFF)) |
         ((uint32_t)snes_clean_pad((uint16_t)((pad_word >> 12) & 0xFFF)) << 12);
}

void title_bind(const GameInfo *info) {
  g_game_info = info;
  runtime_set_title_id(info ? info->id : nullptr);
  if (svc().coverage_set_title_default) svc().coverage_set_title_default(info && info->coverage_flag != 0 ? 1 : 0);
  msu1_init(machine_msu1_setting());
}

Snes *SnesInit(const uint8_t *rom, int32_t size) {
  // One machine per process in the program; a new boot (tests) replaces the
  // previous one.
  if (g_snes) {
    snes_destroy(g_snes);
    g_snes = nullptr;
  }
  // The machine, the CPU state and the traces all work on the same g_ram block.
  Snes *s = snes_create(g_ram);
  if (!s) return nullptr;
  g_snes = s;
  snes_set_cycle_hook(cpu_add_master_cycles);
  snes_set_write_watch(wlog_addr_watch);
  cpu_state_init(&g_cpu, g_ram);
  fastrom_enabled = false;  // a fresh machine's bus starts on slow ROM, ROM or not
  cart_set_clock_source(&s->cart, &g_cpu.bus_clock);
  g_snes_cpu_block = &s->cpu_block;
  g_snes_dma = &s->dma;
  g_snes_ppu = &s->ppu;
  g_rom = nullptr;
  apu_journal_set_position_source(snes_beam_position);

  if (size != 0) {
    // A non-zero size with a null ROM is refused like a failed load. The shortcuts are cleared
    // along with g_snes, because they point into the machine just destroyed.
    if (!rom || !snes_load(s, rom, size)) {
      snes_destroy(s);
      g_snes = nullptr;
      g_snes_cpu_block = nullptr;
      g_snes_dma = nullptr;
      g_snes_ppu = nullptr;
      g_sram = nullptr;
      g_sram_size = 0;
      return nullptr;
    }
    g_rom = s->cart.rom;
    const MachineServices &cov = svc();
    if (cov.coverage_bind_machine) cov.coverage_bind_machine(g_ram, &frame_counter, title_id);
    if (cov.coverage_set_reason_callback) cov.coverage_set_reason_callback(aot_dispatch_reason);
    if (cov.coverage_set_disable_hook) cov.coverage_set_disable_hook(runtime_exit_hook);
    static bool exit_hook_registered = false;
    // SnesInit can run several times in one process, while atexit would add the hook again on each
    // call.
    if (!exit_hook_registered) {
      exit_hook_registered = true;
      atexit(runtime_exit_hook);
    }
    if (cov.coverage_reset) cov.coverage_reset();
    uint8_t sha[32];
    digest_sha256(s->cart.rom, (uint64_t)s->cart.rom_data_size, sha);
    // 32 digest bytes make 64 hex digits, plus one place for the terminator.
    char sha_text[65];
    digest_hex(sha, 32, sha_text);
    aot_bind_rom(s->cart.rom_data_size, sha);
    // The default module wins, then the one named "main". With neither, no module is set and the
    // coverage capture gets "main" with an empty digest.
    const ProgramModule *module = program_module_default();
    if (!module) module = program_module_find("main");
    if (module) aot_set_module(module);
    if (cov.coverage_begin_capture)
      cov.coverage_begin_capture(sha_text, module ? module->id : "main",
                                 module && module->program_digest ? module->program_digest : "",
                                 mapper_name(s->cart.type));
    if (cov.coverage_set_generation_digest)
      cov.coverage_set_generation_digest(module && module->generation_digest ? module->generation_digest : "");
    if (g_game_info && g_game_info->init) g_game_info->init();
    snes_reset(s, true);
    timing_reset();
    // Taken after timing_reset, so the machine's clock and the CPU's cycle count start from the
    // same value.
    s->clock = g_cpu.master_cycles;
    snes_reset_cpu_block(&s->cpu_block);
  } else {
    // Replaces any SRAM the new cartridge record holds. If the allocation fails the size becomes
    // 0, and the boot goes on without SRAM.
    free(s->cart.sram);
    s->cart.sram = (uint8_t *)calloc(2048, 1);
    s->cart.sram_size = s->cart.sram ? 2048 : 0;
    if (g_game_info && g_game_info->init) g_game_info->init();
    ppu_reset(&s->ppu);
    dma_reset(&s->dma);
  }
  // Must follow both branches, since each can change the cartridge's SRAM pointer.
  take_sram_shortcuts(s);
  return s;
}

// Prepares the pads and clocks, runs the CPU pass under the watchdog, then does the end-of-frame
// work. The return value does not tell whether a frame ran.
bool snes_run_frame(int32_t pad_word) {
  if (g_game_info && g_game_info->input_filter) {
    // The filter may rewrite the pad word, so cleaning comes after it. When it refuses, the call
    // ends before the clocks, the counter or the other hooks are touched.
    if (!g_game_info->input_filter(&pad_word)) return false;
  }
  const uint32_t pads = snes_clean_pad_word((uint32_t)pad_word);
  input_multitap_switch_once();
  Snes *s = g_snes;
  const uint16_t pad1 = (uint16_t)(pads & 0xFFF), pad2 = (uint16_t)(pads >> 12);
  if (s) {
    // The pads go to the machine as well as to the seats: ports without any multitap read the
    // machine's words, the others read the seats.
    s->pad1 = pad1;
    s->pad2 = pad2;
  }
  input_set_pad(0, pad1);
  input_set_pad(1, pad2);

  frame_start_master = g_cpu.master_cycles;
  frame_origin_master = g_cpu.master_cycles;
  apu_target_at_frame_start = apu_target_at_frame_end;
  apu_frame_clock_started_flag = true;
  bridge_volatile_cache_clear();

  run_frame_hook_guarded();

  // A speculative frame is rolled back afterwards: it leaves no dump, trace,
  // coverage mark or meter tick behind.
  if (!speculative_frame) {
    // The hook and the traces come before the increment, so the hook sees the number of the frame
    // just run.
    if (post_frame_hook) post_frame_hook(frame_counter, g_ram);
    run_traces(s);
  }
  // Advances for speculative frames too, and before the APU synchronisation, which may derive its
  // target from it.
  frame_counter++;
  if (!speculative_frame) {
    if (svc().coverage_frame_tick) svc().coverage_frame_tick();
    frame_boundary_apu_sync();
    fps_tick();
  }
  if (g_game_info && g_game_info->post_frame) g_game_info->post_frame();
  return false;
}

// Resets the machine in place, keeping the loaded ROM and the bound title. Without a machine, the
// timing, audio and title resets still happen.
void snes_console_reset(uint32_t flags) {
  machine_state_changed();
  // Frame counter, the APU frame clock and its counters, the voices and the
  // refresh state.
  timing_reset();
  Snes *s = g_snes;
  if (s) {
    // The guest restarts at the reset vector with power-on registers: the
    // machine reset leaves the vector for the scheduler's next frame.
    snes_reset(s, true);
    s->clock = g_cpu.master_cycles;
    snes_reset_cpu_block(&s->cpu_block);
    ppu_reset(&s->ppu);
    // SRAM is cleared where it lies, not allocated again, so g_sram stays valid.
    if (!(flags & 1) && s->cart.sram && s->cart.sram_size > 0)
      memset(s->cart.sram, 0, (size_t)s->cart.sram_size);
  }
  audio_lock();
  audio_resampler_reset();
  audio_declick_reset();
  audio_unlock();
  if (g_game_info && g_game_info->reset) g_game_info->reset();
}

// Seats 0 and 1 are also copied to the machine, but the next snes_run_frame overwrites both from
// its pad word. Seats 2-7 keep their value until set again.
void snes_set_pad(int seat, uint16_t pad) {
  if (seat < 0 || seat > 7) return;
  const uint16_t v = snes_clean_pad(pad);
  input_set_pad(seat, v);
  if (g_snes) {
    if (seat == 0) g_snes->pad1 = v;
    if (seat == 1) g_snes->pad2 = v;
  }
}

int snes_seat_count() { return input_seat_count(); }

// The DSP's flag is changed under the audio lock; without a machine only the global flag is kept.
void snes_set_speculative(bool flag) {
  speculative_frame = flag;
  if (g_snes) {
    audio_lock();
    g_snes->apu.dsp.output_suppressed = flag ? 1 : 0;
    audio_unlock();
  }
}

uint64_t snes_watchdog_jumps() { return g_watchdog_jumps; }
