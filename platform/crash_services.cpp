/*
 * Gathers the facts of a crash on Linux: registers, memory, modules, threads, system details and
 * names for code addresses. Installing the handlers comes first, because it fills the state the
 * rest shares: the probe pipe, the executable's path and the CPU count. Loader records and program
 * headers are copied through that pipe, so a bad pointer ends a walk instead of faulting again.
 * Naming an address starts with symbol tables and falls back to a module name with an offset.
 */
#include "platform/crash_services.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <dlfcn.h>
#include <elf.h>
#include <execinfo.h>
#include <fcntl.h>
#include <link.h>
#include <sys/auxv.h>
#include <sys/syscall.h>
#include <sys/sysinfo.h>
#include <sys/utsname.h>
#include <ucontext.h>
#include <unistd.h>
#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif


namespace {

const int kSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
// The handler runs on this stack, so a fault caused by an exhausted thread stack still leaves it
// room to work.
alignas(16) char g_alt_stack[256 * 1024];
char g_exe_path[1024];
unsigned long g_cpus = 1;
int g_probe_pipe[2] = {-1, -1};

// A null src gives an empty string, and a cap of 5 cuts "SIGSEGV" to "SIGS".
void copy_cut(char *dst, size_t cap, const char *src) {
  if (!cap) return;
  size_t i = 0;
  for (; src && src[i] && i + 1 < cap; i++) dst[i] = src[i];
  dst[i] = 0;
}

// Digits are gathered lowest first, then reversed: 0x1a3 is held as "3a1" and written "1a3". Zero
// gives "0".
size_t put_hex(char *dst, size_t cap, uint64_t v) {
  char tmp[17];
  int n = 0;
  do {
    tmp[n++] = "0123456789abcdef"[v & 15];
    v >>= 4;
  } while (v && n < 16);
  size_t i = 0;
  while (n > 0 && i + 1 < cap) dst[i++] = tmp[--n];
  if (cap) dst[i] = 0;
  return i;
}

}  // namespace

void platform_install_fatal_handlers(PlatformFaultHandler handler) {
  // A second call keeps the existing pipe. Non-blocking ends turn a full or empty pipe into an
  // error, not a hang.
  if (g_probe_pipe[0] < 0 && pipe2(g_probe_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
    g_probe_pipe[0] = g_probe_pipe[1] = -1;
  ssize_t n = readlink("/proc/self/exe", g_exe_path, sizeof g_exe_path - 1);
  g_exe_path[n > 0 ? n : 0] = 0;
  long c = sysconf(_SC_NPROCESSORS_ONLN);
  g_cpus = c > 0 ? (unsigned long)c : 1;
  void *warm[4];
  backtrace(warm, 4);  // loads the unwinder now, not inside the handler

  stack_t ss{};
  ss.ss_sp = g_alt_stack;
  ss.ss_size = sizeof g_alt_stack;
  sigaltstack(&ss, nullptr);
  struct sigaction sa{};
  sa.sa_sigaction = handler;
  sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&sa.sa_mask);
  // Holds back the other fatal signals on the same thread while the handler runs, so an abort
  // cannot interrupt a report.
  for (int s : kSignals) sigaddset(&sa.sa_mask, s);
  for (int s : kSignals) sigaction(s, &sa, nullptr);
}

// Copies by writing the source into the pipe and reading it back: 10000 bytes go as 4096, 4096 and
// 1808. It returns false until the handlers are installed. A failure partway leaves the earlier
// pieces in dst, so use dst only on true.
bool platform_safe_read(const void *addr, void *dst, size_t n) {
  if (!addr) return false;
  if (g_probe_pipe[1] < 0) return false;
  // The kernel reports an unreadable source as EFAULT instead of faulting.
  char *out = static_cast<char *>(dst);
  const char *src = static_cast<const char *>(addr);
  while (n > 0) {
    size_t chunk = n > 4096 ? 4096 : n;
    ssize_t w = write(g_probe_pipe[1], src, chunk);
    if (w <= 0) return false;
    ssize_t r = read(g_probe_pipe[0], out, size_t(w));
    if (r != w) return false;
    src += w;
    out += w;
    n -= size_t(w);
  }
  return true;
}

const char *platform_signal_name(int sig) {
  switch (sig) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGILL: return "SIGILL";
    case SIGFPE: return "SIGFPE";
    case SIGABRT: return "SIGABRT";
    default: return "SIG?";
  }
}

void platform_os_info(PlatformOsInfo *out) {
  memset(out, 0, sizeof *out);
  struct utsname u;
  if (uname(&u) == 0) {
    unsigned long parts[3] = {0, 0, 0};
    const char *p = u.release;
    // Stops at the first text that is not a dotted number: "6.8.0-41-generic" gives 6, 8, 0.
    for (int i = 0; i < 3 && *p; i++) {
      while (*p >= '0' && *p <= '9') parts[i] = parts[i] * 10 + unsigned(*p++ - '0');
      if (*p != '.') break;
      p++;
    }
    out->major = parts[0];
    out->minor = parts[1];
    out->build = parts[2];
  }
#if defined(__x86_64__)
  out->arch = 9;
#elif defined(__aarch64__)
  out->arch = 12;
#elif defined(__i386__)
  out->arch = 0;
#else
  out->arch = 0xFFFF;
#endif
  out->cpus = g_cpus;
#if defined(__x86_64__) || defined(__i386__)
  unsigned a, b, c, d;
  // The brand text spans three leaves of 16 bytes, 48 in all, so the CPU must report support up to
  // the last, 0x80000004.
  if (__get_cpuid(0x80000000u, &a, &b, &c, &d) && a >= 0x80000004u) {
    unsigned regs[12];
    for (unsigned i = 0; i < 3; i++)
      __get_cpuid(0x80000002u + i, &regs[i * 4], &regs[i * 4 + 1], &regs[i * 4 + 2],
                  &regs[i * 4 + 3]);
    char brand[49];
    memcpy(brand, regs, 48);
    brand[48] = 0;
    const char *s = brand;
    while (*s == ' ') s++;
    copy_cut(out->cpu_brand, sizeof out->cpu_brand, s);
  }
#endif
  struct sysinfo si;
  if (sysinfo(&si) == 0) {
    unsigned long long unit = si.mem_unit ? si.mem_unit : 1;
    out->ram_total_mb = (unsigned long long)si.totalram * unit / (1024 * 1024);
    out->ram_avail_mb = ((unsigned long long)si.freeram + si.bufferram) * unit / (1024 * 1024);
  }
}

namespace {

// Extent of the loaded segments of one module, from its program headers.
bool module_extent(const struct link_map *lm, uint64_t *lo, uint64_t *hi) {
  uint64_t base = uint64_t(lm->l_addr);
  const ElfW(Phdr) *phdr = nullptr;
  int phnum = 0;
  if (lm->l_name == nullptr || lm->l_name[0] == 0) {
    // The executable itself: the kernel told us where its headers are.
    phdr = reinterpret_cast<const ElfW(Phdr) *>(getauxval(AT_PHDR));
    phnum = int(getauxval(AT_PHNUM));
  } else {
    ElfW(Ehdr) eh;
    // A library's load bias is taken as the address of its ELF header, so the magic is checked
    // before e_phoff is used.
    if (!platform_safe_read(reinterpret_cast<const void *>(base), &eh, sizeof eh)) return false;
    if (memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0) return false;
    phdr = reinterpret_cast<const ElfW(Phdr) *>(base + eh.e_phoff);
    phnum = eh.e_phnum;
  }
  if (!phdr || phnum <= 0 || phnum > 64) return false;
  ElfW(Phdr) ph[64];
  if (!platform_safe_read(phdr, ph, sizeof(ElfW(Phdr)) * size_t(phnum))) return false;
  uint64_t l = ~0ull, h = 0;
  for (int i = 0; i < phnum; i++) {
    if (ph[i].p_type != PT_LOAD) continue;
    if (ph[i].p_vaddr < l) l = ph[i].p_vaddr;
    if (ph[i].p_vaddr + ph[i].p_memsz > h) h = ph[i].p_vaddr + ph[i].p_memsz;
  }
  // With no loadable segment h is still 0 and the module is refused. Segments at 0 (size 0x1000)
  // and 0x2000 (size 0x500) give base to base + 0x2500.
  if (h <= l) return false;
  *lo = base + l;
  *hi = base + h;
  return true;
}

}  // namespace

// Walks the loader's list on copies, so an unreadable link ends it with the modules found so far.
// Those without a usable extent don't count towards max_modules; the guard ends a looping list.
int platform_for_each_module(PlatformModuleFn fn, void *ctx, int max_modules) {
  int count = 0;
  const struct link_map *lm = _r_debug.r_map;
  for (int guard = 0; lm && guard < 4096 && count < max_modules; guard++) {
    struct link_map copy;
    if (!platform_safe_read(lm, &copy, sizeof copy)) break;
    uint64_t lo, hi;
    if (module_extent(&copy, &lo, &hi)) {
      const char *path = (copy.l_name && copy.l_name[0]) ? copy.l_name : g_exe_path;
      fn(ctx, lo, hi - lo, path);
      count++;
    }
    lm = copy.l_next;
  }
  return count;
}

// Uses raw system calls and a stack buffer, since opendir would allocate memory. The name passed
// to fn lasts only for that call and is empty when the thread's comm cannot be opened.
bool platform_for_each_thread(PlatformThreadFn fn, void *ctx) {
  int fd = open("/proc/self/task", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  alignas(8) char buf[4096];
  for (;;) {
    long n = syscall(SYS_getdents64, fd, buf, sizeof buf);
    if (n <= 0) break;
    for (long off = 0; off < n;) {
      struct Dirent64 {
        uint64_t ino;
        int64_t off;
        unsigned short reclen;
        unsigned char type;
        char name[1];
      };
      const Dirent64 *d = reinterpret_cast<const Dirent64 *>(buf + off);
      // Advance before the name test, or the continue for "." would read the same entry forever.
      off += d->reclen;
      long tid = 0;
      const char *p = d->name;
      if (*p < '0' || *p > '9') continue;
      while (*p >= '0' && *p <= '9') tid = tid * 10 + (*p++ - '0');
      char path[64] = "/proc/self/task/";
      size_t len = strlen(path);
      copy_cut(path + len, sizeof path - len, d->name);
      len = strlen(path);
      copy_cut(path + len, sizeof path - len, "/comm");
      char name[128] = "";
      int cf = open(path, O_RDONLY | O_CLOEXEC);
      if (cf >= 0) {
        ssize_t r = read(cf, name, sizeof name - 1);
        name[r > 0 ? r : 0] = 0;
        close(cf);
        for (char *q = name; *q; q++)
          if (*q == '\n') *q = 0;
      }
      fn(ctx, tid, name);
    }
  }
  close(fd);
  return true;
}

// The kernel's thread id, the same number platform_for_each_thread reads from /proc/self/task, so
// the two can be compared.
long platform_thread_id() { return long(syscall(SYS_gettid)); }

int platform_backtrace(void **frames, int max_frames) { return backtrace(frames, max_frames); }

namespace {
struct FindCtx {
  uint64_t pc;
  uint64_t base;
  const char *path;
};
// Keeps the first match. The path outlives the walk because it points at the loader's string or
// g_exe_path, not the copied record.
void find_module(void *ctx, uint64_t base, uint64_t size, const char *path) {
  FindCtx *f = static_cast<FindCtx *>(ctx);
  if (!f->path && f->pc >= base && f->pc < base + size) {
    f->base = base;
    f->path = path;
  }
}
}  // namespace

namespace {

// The function symbol of the ELF file at path that holds addr (an address
// of the file's own layout), with only open, pread and close, so it serves
// inside a signal handler too. The full symbol table is read when present
// (builds with symbols), else the dynamic one. "name+0xoffset" into out.
bool elf_function_at(const char *path, uint64_t addr, char *out, size_t out_size) {
  if (!path || !path[0] || out_size < 2) return false;
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bool found = false;
  Elf64_Ehdr eh;
  if (pread(fd, &eh, sizeof eh, 0) == ssize_t(sizeof eh) && memcmp(eh.e_ident, ELFMAG, SELFMAG) == 0 &&
      eh.e_ident[EI_CLASS] == ELFCLASS64 && eh.e_shentsize == sizeof(Elf64_Shdr) && eh.e_shnum < 65535) {
    Elf64_Shdr symtab{}, strtab{};
    bool have = false;
    // The first pass checks the sections for a full table; the dynamic one is sought only if none
    // turned up.
    for (int pass = 0; pass < 2 && !have; pass++) {
      const uint32_t want = pass == 0 ? SHT_SYMTAB : SHT_DYNSYM;
      for (unsigned i = 0; i < eh.e_shnum && !have; i++) {
        Elf64_Shdr sh;
        if (pread(fd, &sh, sizeof sh, off_t(eh.e_shoff + uint64_t(i) * sizeof sh)) != ssize_t(sizeof sh)) break;
        if (sh.sh_type != want || sh.sh_entsize != sizeof(Elf64_Sym) || sh.sh_link >= eh.e_shnum) continue;
        if (pread(fd, &strtab, sizeof strtab, off_t(eh.e_shoff + uint64_t(sh.sh_link) * sizeof strtab)) !=
            ssize_t(sizeof strtab))
          break;
        symtab = sh;
        have = true;
      }
    }
    if (have) {
      uint64_t best_value = 0;
      uint32_t best_name = 0;
      bool best = false;
      Elf64_Sym chunk[64];
      const uint64_t count = symtab.sh_size / sizeof(Elf64_Sym);
      for (uint64_t at = 0; at < count;) {
        const uint64_t n = count - at < 64 ? count - at : 64;
        const ssize_t got = pread(fd, chunk, size_t(n * sizeof(Elf64_Sym)),
                                  off_t(symtab.sh_offset + at * sizeof(Elf64_Sym)));
        if (got != ssize_t(n * sizeof(Elf64_Sym))) break;
        for (uint64_t k = 0; k < n; k++) {
          const Elf64_Sym &sym = chunk[k];
          if (ELF64_ST_TYPE(sym.st_info) != STT_FUNC || sym.st_value == 0 || sym.st_value > addr) continue;
          // A symbol of size 0 has no known end, so it matches its exact address alone.
          const bool inside = sym.st_size ? addr < sym.st_value + sym.st_size : addr == sym.st_value;
          // Where functions overlap, the one starting closest below addr wins, whatever the
          // table's order.
          if (inside && (!best || sym.st_value > best_value)) {
            best = true;
            best_value = sym.st_value;
            best_name = sym.st_name;
          }
        }
        at += n;
      }
      if (best && best_name < strtab.sh_size) {
        // The name's length is unknown, so the read may run on into the names after it; strlen
        // stops at the first terminator.
        const ssize_t got = pread(fd, out, out_size - 1, off_t(strtab.sh_offset + best_name));
        if (got > 0) {
          out[got] = 0;
          size_t len = strlen(out);
          if (len > 0) {
            // Needs room for "+0x", one digit and the terminator, else the bare name stays.
            // Address 0x1234 in a function at 0x1200 adds "+0x34".
            if (len + 4 < out_size) {
              out[len++] = '+';
              out[len++] = '0';
              out[len++] = 'x';
              put_hex(out + len, out_size - len, addr - best_value);
            }
            found = true;
          }
        }
      }
    }
  }
  close(fd);
  return found;
}

}  // namespace

// Returns at the first source that answers. When no module holds pc, both texts stay "?" and the
// result is false.
bool platform_symbolize(uint64_t pc, bool in_signal, char *name, size_t name_size, char *file,
                        size_t file_size) {
  copy_cut(name, name_size, "?");
  copy_cut(file, file_size, "?");
  // dladdr may take a loader lock that the interrupted thread already holds, so it is left out
  // inside a signal handler.
  if (!in_signal) {
    Dl_info info;
    if (dladdr(reinterpret_cast<void *>(pc), &info) && info.dli_sname) {
      copy_cut(name, name_size, info.dli_sname);
      if (info.dli_fname) copy_cut(file, file_size, info.dli_fname);
      return true;
    }
  }
  // The module's own symbols, through its load bias.
  {
    const struct link_map *lm = _r_debug.r_map;
    for (int guard = 0; lm && guard < 4096; guard++) {
      struct link_map copy;
      if (!platform_safe_read(lm, &copy, sizeof copy)) break;
      uint64_t lo, hi;
      if (module_extent(&copy, &lo, &hi) && pc >= lo && pc < hi) {
        const char *path = (copy.l_name && copy.l_name[0]) ? copy.l_name : g_exe_path;
        // Symbol values in the file lack the load bias, so it is subtracted: pc 0x7f0000001234
        // with bias 0x7f0000000000 is looked up as 0x1234.
        if (elf_function_at(path, pc - uint64_t(copy.l_addr), name, name_size)) {
          copy_cut(file, file_size, path);
          return true;
        }
        break;
      }
      lm = copy.l_next;
    }
  }
  FindCtx f{pc, 0, nullptr};
  platform_for_each_module(find_module, &f, 512);
  if (!f.path) return false;
  const char *slash = strrchr(f.path, '/');
  copy_cut(name, name_size, slash ? slash + 1 : f.path);
  size_t len = strlen(name);
  if (len + 4 < name_size) {
    name[len++] = '+';
    name[len++] = '0';
    name[len++] = 'x';
    // This offset counts from the module's lowest loaded segment, as in "libfoo.so+0x1234".
    put_hex(name + len, name_size - len, pc - f.base);
  }
  copy_cut(file, file_size, f.path);
  return true;
}

// The outputs stay zero without a context or on other architectures than the two below. On
// AArch64, register 29 is the frame pointer.
void platform_context_registers(const void *ucontext, uint64_t *pc, uint64_t *sp, uint64_t *fp) {
  *pc = *sp = *fp = 0;
  if (!ucontext) return;
  const ucontext_t *uc = static_cast<const ucontext_t *>(ucontext);
#if defined(__x86_64__)
  *pc = uint64_t(uc->uc_mcontext.gregs[REG_RIP]);
  *sp = uint64_t(uc->uc_mcontext.gregs[REG_RSP]);
  *fp = uint64_t(uc->uc_mcontext.gregs[REG_RBP]);
#elif defined(__aarch64__)
  *pc = uint64_t(uc->uc_mcontext.pc);
  *sp = uint64_t(uc->uc_mcontext.sp);
  *fp = uint64_t(uc->uc_mcontext.regs[29]);
#else
  (void)uc;
#endif
}

// Reads the x86-64 page-fault error code, where 16 marks an instruction fetch and 2 a write: 0x14
// gives "execute", 6 "write", 4 "read". Elsewhere, or without a context, the answer is "read".
const char *platform_fault_access(const void *ucontext) {
#if defined(__x86_64__)
  if (ucontext) {
    const ucontext_t *uc = static_cast<const ucontext_t *>(ucontext);
    unsigned long err = (unsigned long)uc->uc_mcontext.gregs[REG_ERR];
    if (err & 16) return "execute";
    return (err & 2) ? "write" : "read";
  }
#else
  (void)ucontext;
#endif
  return "read";
}
