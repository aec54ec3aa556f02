/*
 * Turns environment variables into two global records, so later readers test plain fields instead
 * of parsing text. Each load function first puts its whole record back to zero and empty values,
 * then fills it field by field through a few small parsers that differ in how they treat an empty
 * value or a leading "0". Both set loaded last, which is what stops the inline accessors in the
 * header from loading again. The three file settings bypass the records and ask the environment at
 * each call.
 */
#include "core/machine_switches.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/environment.h"

MachineSwitches g_machine_switches;
BridgeSwitches g_bridge_sw;

namespace {

// Keeps absent and empty apart: an empty variable gives set true with empty text. The text is
// copied, so later changes to the environment do not reach it.
MachineSwitchText text_of(const char *name) {
  MachineSwitchText t;
  const char *v = std::getenv(name);
  t.set = v != nullptr;
  if (v) t.text = v;
  return t;
}

// The text when set and not empty, else "".
std::string path_of(const char *name) {
  const char *v = environment_text(name);
  return v ? v : "";
}

// Only the first character counts, so "01" is off just like "0", while "no" is on.
bool set_nonzero(const char *name) {
  const char *e = std::getenv(name);
  return e && *e && e[0] != '0';
}

// Even an empty value or "0" counts as present; only unsetting the variable turns such a switch
// off.
bool present(const char *name) { return std::getenv(name) != nullptr; }

// Unset, empty or "0...": on.
bool feature_on(const char *name) {
  const char *e = std::getenv(name);
  return !e || !*e || e[0] == '0';
}

// Parses two hex numbers joined by a dash: "4200-420D" gives lo 0x4200 and hi 0x420D. On failure
// neither output is written, so the callers' fields keep the zeros of the fresh record. The order
// of the bounds is not checked.
bool range_of(const char *name, uint32_t *lo, uint32_t *hi) {
  const char *e = std::getenv(name);
  if (!e) return false;
  unsigned long a = 0, b = 0;
  if (std::sscanf(e, "%lx-%lx", &a, &b) != 2) return false;
  *lo = (uint32_t)a;
  *hi = (uint32_t)b;
  return true;
}

}  // namespace

void machine_switches_load() {
  MachineSwitches &w = g_machine_switches;
  w = MachineSwitches{};
  w.dma_debug = present("QUILLMOOR_DMA_DEBUG");
  w.sdd1_debug = present("QUILLMOOR_SDD1_DEBUG");
  const char *mmc = std::getenv("QUILLMOOR_MMC_MAP");
  w.mmc_map = mmc && mmc[0] != '0';
  w.spc_trace = present("QUILLMOOR_SPC_TRACE");
  const char *dsp1 = std::getenv("QUILLMOOR_DSP1_TIMING_TRACE");
  w.dsp1_timing_trace = dsp1 && dsp1[0] == '1';
  w.layer_mask = 0xFF;
  const char *mask = std::getenv("QUILLMOOR_LAYER_MASK");
  // Base 0 takes decimal, 0x hex or leading-zero octal: "0x11" keeps bits 0 and 4. Text that is no
  // number gives 0, which clears every bit.
  if (mask && *mask) w.layer_mask = static_cast<uint8_t>(std::strtol(mask, nullptr, 0) & 0xFF);
  const char *stats = std::getenv("QUILLMOOR_AUDIO_STATS");
  w.audio_stats = stats ? stats : "";
  const char *shadow = std::getenv("QUILLMOOR_AUDIO_SHADOW");
  // Compares the whole text, unlike set_nonzero: an empty value or "00" turns this on.
  w.audio_shadow = shadow && std::strcmp(shadow, "0") != 0;

  w.reg_trace = set_nonzero("QUILLMOOR_REG_TRACE");
  w.wlog_addr = text_of("QUILLMOOR_WLOG_ADDR");
  w.wlog_addr_cap = text_of("QUILLMOOR_WLOG_ADDR_CAP");
  w.wlog_state = present("QUILLMOOR_WLOG_STATE");
  w.wlog_addr_halt = text_of("QUILLMOOR_WLOG_ADDR_HALT");
  w.wlog = text_of("QUILLMOOR_WLOG");
  w.wlog_maxcalls = text_of("QUILLMOOR_WLOG_MAXCALLS");
  const char *prefix = std::getenv("QUILLMOOR_WLOG_FUNC_PREFIX");
  w.wlog_func_prefix = prefix && *prefix ? prefix : "vram_payload_handler_M";
  w.stack_cap_abort = present("QUILLMOOR_STACK_CAP_ABORT");

  w.wram_trace_file = path_of("QUILLMOOR_WRAM_TRACE_FILE");
  w.apuram_trace_file = path_of("QUILLMOOR_APURAM_TRACE_FILE");
  w.dspreg_trace_file = path_of("QUILLMOOR_DSPREG_TRACE_FILE");
  w.dspout_file = path_of("QUILLMOOR_DSPOUT");
  w.fps = present("QUILLMOOR_FPS");
  w.offrails_stderr = set_nonzero("QUILLMOOR_OFFRAILS_STDERR");

  w.apu_touch_factor = 1.0;
  const char *touch = std::getenv("QUILLMOOR_APU_TOUCH_CYCLES");
  if (touch && *touch) {
    double v = std::atof(touch);
    // A value of 512 gives the factor 2.0. atof returns 0 for text that is no number, so the
    // default of 1.0 stays.
    if (v > 0) w.apu_touch_factor = v / 256.0;
  }
  const char *owed = std::getenv("QUILLMOOR_APU_OWED");
  w.apu_owed = !(owed && *owed == '0');
  w.dma_block = feature_on("QUILLMOOR_NO_DMA_BLOCK");
  w.multitap = text_of("SNES_MULTITAP");
  w.gsu_batch = feature_on("QUILLMOOR_NO_GSU_BATCH");
  w.loaded = true;
}

const char *machine_msu1_setting() { return std::getenv("QUILLMOOR_MSU1"); }
const char *machine_dsp1_firmware_setting() { return std::getenv("QUILLMOOR_DSP1_ROM"); }
const char *machine_cx4_data_rom_setting() { return std::getenv("QUILLMOOR_CX4_ROM"); }

void bridge_load_switches() {
  BridgeSwitches &w = g_bridge_sw;
  // Fields set by hand are lost here too, so set them after a load.
  w = BridgeSwitches{};
  const char *cap = std::getenv("QUILLMOOR_INTERP_STEP_CAP");
  if (!cap) {
    w.step_cap = 2000000;
  } else {
    long v = std::strtol(cap, nullptr, 10);
    // Text that is empty or no number parses as 0 and ends up as 1000, not as the default for an
    // unset variable.
    if (v < 1000) v = 1000;
    if (v > 0x7FFFFFFF) v = 0x7FFFFFFF;
    w.step_cap = (int32_t)v;
  }
  w.d9_on = feature_on("QUILLMOOR_NO_D9FF");
  w.vblank_ff_on = feature_on("QUILLMOOR_NO_VBLANK_FF");
  w.pollgate_on = feature_on("QUILLMOOR_NO_POLLGATE");
  w.vff_log = set_nonzero("QUILLMOOR_VFF_LOG");
  const char *b = std::getenv("QUILLMOOR_LLE_BOUNCE");
  w.bounce_off = b && *b && b[0] == '0';
  w.trace = present("QUILLMOOR_INTERP_TRACE");
  w.dtrace = present("QUILLMOOR_INTERP_DTRACE");
  const char *pt = std::getenv("QUILLMOOR_INTERP_PCTRACE");
  if (pt) {
    long v = std::strtol(pt, nullptr, 10);
    w.pctrace = v > 0 ? v : 0;
  }
  w.xce_trace = present("QUILLMOOR_XCE_TRACE");
  w.c2watch = present("QUILLMOOR_C2WATCH");
  w.trap_badpb = present("QUILLMOOR_TRAP_BADPB");
  w.cyc_watch = range_of("QUILLMOOR_CYC_WATCH", &w.cyc_lo, &w.cyc_hi);
  w.ibr_watch = range_of("QUILLMOOR_IBRWATCH", &w.ibr_lo, &w.ibr_hi);
  const char *f = std::getenv("QUILLMOOR_IBRWATCH_FRAME");
  if (f && *f) {
    w.ibr_frame_set = true;
    // The separate flag lets frame 0 be told apart from no frame given.
    w.ibr_frame = (uint32_t)std::strtoul(f, nullptr, 10);
  }
  w.apu_port_diag = present("QUILLMOOR_APU_PORT_DIAG");
  w.regwrite_diag = present("QUILLMOOR_REGWRITE_DIAG");
  w.deadline_diag = present("QUILLMOOR_DEADLINE_DIAG");
  w.trap_yield_set = range_of("QUILLMOOR_TRAP_YIELD", &w.trap_yield_lo, &w.trap_yield_hi);
  w.noapu = present("QUILLMOOR_INTERP_NOAPU");
  w.yield_diag = present("QUILLMOOR_YIELD_DIAG");
  w.wlog_state = present("QUILLMOOR_WLOG_STATE");
  w.yield_stack_diag = present("QUILLMOOR_YIELD_STACK_DIAG");
  // Reads trap_badpb, so it must come after that field is filled.
  w.recent_ring = w.trap_badpb || present("QUILLMOOR_WLOG_ADDR_HALT");
  w.wait_skip = feature_on("QUILLMOOR_NO_WAIT_SKIP");
  w.beam_batch = feature_on("QUILLMOOR_NO_BEAM_BATCH");
  w.plain_loop = feature_on("QUILLMOOR_NO_PLAIN_LOOP");
  const char *flush = std::getenv("QUILLMOOR_LLE_APU_FLUSH_THRESH");
  w.flush_threshold_set = flush && *flush;
  if (!w.flush_threshold_set) {
    w.flush_threshold = 1024;
  } else {
    long long v = std::strtoll(flush, nullptr, 0);
    // The sign is tested before the cast, since -1 would otherwise become a huge unsigned
    // threshold.
    w.flush_threshold = v < 0 ? 0 : (uint64_t)v;
  }
  const char *target = std::getenv("QUILLMOOR_LLE_INTERP_TARGET");
  if (target && *target) {
    w.interp_target_set = true;
    // Keeps the low 24 bits, a bank byte and a 16-bit address: "1808000" becomes 0x808000.
    w.interp_target = (uint32_t)std::strtoul(target, nullptr, 16) & 0xFFFFFF;
  }
  w.interp_target_file = path_of("QUILLMOOR_LLE_INTERP_TARGET_FILE");
  w.loaded = true;
}
