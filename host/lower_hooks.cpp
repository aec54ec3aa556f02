#include "host/lower_hooks.h"

#include "chips/apu/audio_lock.h"
#include "core/machine_services.h"
#include "host/config.h"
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

}  // namespace

void host_install_machine_services() { machine_set_services(&kMachineServices); }

void host_install_lower_hooks() {
  host_install_machine_services();
  audio_lock_set_process_barrier(platform_process_barrier_register, platform_process_barrier);
  snapshots_set_log_hook(host_log);
  title_set_display_settings(&g_config.display_aspect, &g_config.ignore_aspect_ratio);
  mod_set_rom_explainer(romcheck_explain_mod_rom);
}
