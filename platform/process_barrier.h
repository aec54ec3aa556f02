// The kernel's process-wide memory barrier (Linux membarrier, private
// expedited form): one call makes every running thread of this process pass
// a full memory barrier, so those threads need no fence of their own.
#pragma once

// Registers the process for the barrier; false where the system has none.
// Runs before the first platform_process_barrier.
bool platform_process_barrier_register();
// The barrier itself; false when it could not be made (not registered, or no
// such call here).
bool platform_process_barrier();
