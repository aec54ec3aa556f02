#include "host/lower_hooks.h"

#include "core/audio_lock.h"
#include "host/host_log.h"
#include "platform/process_barrier.h"
#include "snapshots/snapshot_services.h"

void host_install_lower_hooks() {
  audio_lock_set_process_barrier(platform_process_barrier_register, platform_process_barrier);
  snapshots_set_log_hook(host_log);
}
