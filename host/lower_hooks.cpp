/*
 * Hands callbacks, a function table and setting addresses to the lower layers, which reach the
 * host through them afterwards. The machine gets its services as one table, the crash handler gets
 * section writers that send their text through a sink, and the other layers get single functions
 * or pointers. Only pointers are stored here, so the install functions must run before a layer
 * needs its hook.
 */
#include "host/lower_hooks.h"

#include "chips/apu/audio_lock.h"
#include "core/aot.h"
#include "core/bridge.h"
#include "core/cpu_state.h"
#include "core/machine_services.h"
#include "core/report_text.h"
#include "host/config.h"
#include "host/crash.h"
#include "host/host_log.h"
#include "host/romcheck.h"
#include "mods/coverage/coverage.h"
#include "mods/mod_runtime.h"
#include "mods/plan_resolver.h"
#include "platform/process_barrier.h"
#include "snapshots/runahead.h"
#include "snapshots/saves_sram.h"
#include "snapshots/state_file.h"
#include "snapshots/state_slots.h"
#include "title/title.h"

namespace {

// The entries are matched to the members of MachineServices by position, so a new or moved member
// there needs the same change here; two entries of one signature could be swapped without a
// compile error. The table has static storage because its address is what gets installed.
const MachineServices kMachineServices = {
    runahead_active,
    snes_state_change_bump,
    saves_store_sram,
    snes_mod_runtime_filter_apu_write_c,
    snes_mod_runtime_synthetic_sram_size_c,
    snes_mod_runtime_frame_tick_c,
    vram_watch_note_write,
    coverage_set_title_default,
    coverage_bind_machine,
    coverage_set_reason_callback,
    coverage_set_disable_hook,
    coverage_reset,
    coverage_begin_capture,
    coverage_set_generation_digest,
    coverage_frame_tick,
    coverage_checkpoint,
    coverage_enabled,
    coverage_record_cost,
    coverage_interpreted_discovery,
    coverage_cpu_cost,
    coverage_flush_journal,
};

// The machine's sections of the post-mortem report, written through the
// crash writer (also from the crash handler).
void crash_put(void *ctx, const char *text) { crash_writer_text(static_cast<CrashWriter *>(ctx), text); }

// The writer travels as the sink's context pointer, which crash_put casts back to CrashWriter.
void write_machine_sections(CrashWriter *w) {
  const ReportSink sink{crash_put, w};
  runtime_write_stack_balance(sink);
  runtime_write_unresolved_abandons(sink);
  aot_write_dispatch_log(sink);
}

void write_share_section(CrashWriter *w) { write_execution_share(ReportSink{crash_put, w}); }

}  // namespace

void host_install_report_sections() {
  crash_set_section_writer(kCrashSectionsCore, write_machine_sections);
  crash_set_section_writer(kCrashSectionsShare, write_share_section);
}

void host_install_machine_services() { machine_set_services(&kMachineServices); }

// The title receives the addresses of the two g_config fields, not their values, so a later
// launcher edit shows through them without installing again.
void host_install_lower_hooks() {
  host_install_machine_services();
  audio_lock_set_process_barrier(platform_process_barrier_register, platform_process_barrier);
  snapshots_set_log_hook(host_log);
  title_set_display_settings(&g_config.display_aspect, &g_config.ignore_aspect_ratio);
  mod_set_rom_explainer(romcheck_explain_mod_rom);
}
