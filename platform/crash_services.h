// Process services the crash handler needs, in forms that are safe inside a
// signal handler after a fault: nothing here allocates or takes a lock.
#pragma once
#include <csignal>
#include <cstddef>
#include <cstdint>

using PlatformFaultHandler = void (*)(int sig, siginfo_t *info, void *ucontext);

// Runs the handler for SIGSEGV, SIGBUS, SIGILL, SIGFPE and SIGABRT on an
// alternate signal stack of the calling thread. Also warms up the pieces
// (unwinder, executable path, processor count) the handler reads later.
void platform_install_fatal_handlers(PlatformFaultHandler handler);

// Copies n bytes from addr into dst; false (and no fault) when any of them
// cannot be read.
bool platform_safe_read(const void *addr, void *dst, size_t n);

const char *platform_signal_name(int sig);  // "SIGSEGV", ... or "SIG?"

struct PlatformOsInfo {
  unsigned long major, minor, build;
  unsigned arch;  // 9 x86-64, 12 ARM64, 0 x86, 0xFFFF other
  unsigned long cpus;
  char cpu_brand[64];
  unsigned long long ram_total_mb, ram_avail_mb;
};
void platform_os_info(PlatformOsInfo *out);

// Loaded modules from the loader's own list, walked without its lock.
using PlatformModuleFn = void (*)(void *ctx, uint64_t base, uint64_t size, const char *path);
int platform_for_each_module(PlatformModuleFn fn, void *ctx, int max_modules);
// Threads of this process (from /proc/self/task); false when the list cannot
// be read.
using PlatformThreadFn = void (*)(void *ctx, long tid, const char *name);
bool platform_for_each_thread(PlatformThreadFn fn, void *ctx);
long platform_thread_id();

// Return addresses of the calling thread, innermost first.
int platform_backtrace(void **frames, int max_frames);
// Names a code address: the symbol through the loader when not in a signal
// handler, else "<module>+0x<offset>" from the lock-free module walk.
// Returns false when nothing is known about the address.
bool platform_symbolize(uint64_t pc, bool in_signal, char *name, size_t name_size, char *file,
                        size_t file_size);
// Program counter, stack and frame pointer of a signal context (zero when unknown).
void platform_context_registers(const void *ucontext, uint64_t *pc, uint64_t *sp, uint64_t *fp);
// For SIGSEGV: "read", "write" or "execute" from the fault's error code.
const char *platform_fault_access(const void *ucontext);
