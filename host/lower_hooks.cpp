#include "host/lower_hooks.h"

#include "core/audio_lock.h"
#include "platform/process_barrier.h"

void host_install_lower_hooks() {
  audio_lock_set_process_barrier(platform_process_barrier_register, platform_process_barrier);
}
