#include "host/lower_hooks.h"

#include "core/audio_lock.h"
#include "host/config.h"
#include "host/host_log.h"
#include "host/romcheck.h"
#include "mods/plan_resolver.h"
#include "platform/process_barrier.h"
#include "snapshots/snapshot_services.h"
#include "title/title.h"

void host_install_lower_hooks() {
  audio_lock_set_process_barrier(platform_process_barrier_register, platform_process_barrier);
  snapshots_set_log_hook(host_log);
  title_set_display_settings(&g_config.display_aspect, &g_config.ignore_aspect_ratio);
  mod_set_rom_explainer(romcheck_explain_mod_rom);
}
