/*
 * Turns a fatal signal, a post_mortem() call or the normal end of the process into a JSON report
 * at kCrashReportPath. A signal enters fault_handler(), which prints a summary to stderr and then
 * calls post_mortem_impl(); that takes g_report_owner, has write_report() stream the sections
 * through a CrashWriter, and commits the file. Signals and recorded fatal errors also leave a
 * dated copy. Guest state comes in through hooks set with the crash_set functions, so a fault
 * before they are set is reported with zeros and fallback names.
 */
#include "host/crash.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <SDL.h>

#include "base/output_file.h"
#include "host/host_log.h"
#include "host/host_switches.h"
#include "platform/crash_services.h"

namespace {

CrashGuestProbe g_probe = nullptr;
void (*g_callstack_dump)() = nullptr;
// Indexed by CrashSectionSlot. A null entry simply leaves its sections out of the report.
void (*g_section_writers[2])(CrashWriter *) = {nullptr, nullptr};

// Thread id of the thread writing a report, 0 when none is. It also guards the static OutputFile
// and CrashWriter objects below.
std::atomic<long> g_report_owner{0};

// ---- async-signal-safe formatting -------------------------------------

size_t cstr_len(const char *s) {
  size_t n = 0;
  while (s && s[n]) n++;
  return n;
}

// Built on the stack without allocating, so a signal handler can use it. Text that doesn't fit is
// dropped silently, and one byte is kept for the terminator. buf isn't terminated before the first
// append, so go by len.
struct Fmt {  // small fixed text
  char buf[1024];
  size_t len = 0;
  Fmt &s(const char *t) {
    for (size_t i = 0; t && t[i] && len + 1 < sizeof buf; i++) buf[len++] = t[i];
    buf[len] = 0;
    return *this;
  }
  // Digits come out lowest first into tmp, are padded with zeros, then copied in reverse: v = 7
  // with min_digits = 2 gives "7", "70", and finally "07". The 23-digit cap is enough for base 10,
  // where 64 bits need at most 20.
  Fmt &u(uint64_t v, int min_digits = 1, int base = 10, bool upper = true) {
    char tmp[24];
    int n = 0;
    const char *dig = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    do {
      tmp[n++] = dig[v % unsigned(base)];
      v /= unsigned(base);
    } while (v && n < 23);
    while (n < min_digits && n < 23) tmp[n++] = '0';
    while (n > 0 && len + 1 < sizeof buf) buf[len++] = tmp[--n];
    buf[len] = 0;
    return *this;
  }
  Fmt &i(int64_t v) {
    if (v < 0) {
      s("-");
      // Negated as unsigned, because negating the smallest int64_t as a signed value would
      // overflow.
      return u(uint64_t(0) - uint64_t(v));
    }
    return u(uint64_t(v));
  }
  Fmt &x(uint64_t v, int digits) { return u(v, digits, 16, true); }
};

// Carries on after short writes and interrupted calls. Other errors end it quietly, as there is no
// return value to report them with.
void write_all(int fd, const char *p, size_t n) {
  while (n > 0) {
    ssize_t w = write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return;
    p += w;
    n -= size_t(w);
  }
}

void err(const Fmt &f) { write_all(2, f.buf, f.len); }

// UTC civil time from seconds since 1970 (gmtime_r may lock).
struct Civil {
  int y, mo, d, h, mi, s;
};
// False when the clock can't be read or stands before 1970; c is then left unset.
bool utc_now(Civil *c) {
  struct timespec ts;
  if (clock_gettime(CLOCK_REALTIME, &ts) != 0 || ts.tv_sec < 0) return false;
  int64_t t = ts.tv_sec;
  int64_t days = t / 86400, rem = t % 86400;
  c->h = int(rem / 3600);
  c->mi = int(rem / 60 % 60);
  c->s = int(rem % 60);
  // Counts days from 1 March of year 0, so that a leap day falls at the end of a year; 719468 is
  // the distance to 1970-01-01 and 146097 the days in 400 years. Day 0 gives era 4 and doe 135080.
  int64_t z = days + 719468, era = z / 146097, doe = z - era * 146097;
  int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  // mp is the month counted from March. Day 0 continues with yoe 369, doy 306 and mp 10, which the
  // lines below turn into day 1, month 1.
  int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100), mp = (5 * doy + 2) / 153;
  c->d = int(doy - (153 * mp + 2) / 5 + 1);
  c->mo = int(mp < 10 ? mp + 3 : mp - 9);
  // January and February close the March-based year, so they belong to the next calendar year: 369
  // + 1600 + 1 = 1970.
  c->y = int(yoe + era * 400 + (c->mo <= 2));
  return true;
}

}  // namespace

// Buffers report text for a descriptor it doesn't own or close. What is still in buf reaches the
// file only through a last flush().
struct CrashWriter {
  int fd;
  char buf[8192];
  size_t len;
  void flush() {
    write_all(fd, buf, len);
    len = 0;
  }
  void put(const char *p, size_t n) {
    while (n > 0) {
      // Flushes only when the buffer is full and more text is waiting, so a piece larger than buf
      // goes out over several rounds.
      if (len == sizeof buf) flush();
      size_t room = sizeof buf - len, k = n < room ? n : room;
      memcpy(buf + len, p, k);
      len += k;
      p += k;
      n -= k;
    }
  }
  void t(const char *s) { put(s, cstr_len(s)); }
  void f(const Fmt &fm) { put(fm.buf, fm.len); }
  void u(uint64_t v) { f(Fmt().u(v)); }
  void i(int64_t v) { f(Fmt().i(v)); }
  // JSON escaping; stops when fewer than 6 characters of room are left.
  void esc(const char *s, size_t limit) {
    // Counts characters written, not read: a quote uses two of the limit and a control byte six.
    size_t used = 0;
    for (; s && *s; s++) {
      // Six is the length of the longest escape, so an escape is never cut in half and used can't
      // pass limit, which would wrap the subtraction. With a limit of 128, plain text stops after
      // 123 characters.
      if (limit - used < 6) break;
      unsigned char c = static_cast<unsigned char>(*s);
      char tmp[8];
      size_t n = 0;
      if (c == '\\' || c == '"') {
        tmp[n++] = '\\';
        tmp[n++] = char(c);
      } else if (c == '\n') {
        tmp[n++] = '\\';
        tmp[n++] = 'n';
      } else if (c == '\r') {
        tmp[n++] = '\\';
        tmp[n++] = 'r';
      } else if (c == '\t') {
        tmp[n++] = '\\';
        tmp[n++] = 't';
      } else if (c < 32) {
        const char *hx = "0123456789abcdef";
        tmp[n++] = '\\';
        tmp[n++] = 'u';
        tmp[n++] = '0';
        tmp[n++] = '0';
        tmp[n++] = hx[c >> 4];
        tmp[n++] = hx[c & 15];
      } else {
        tmp[n++] = char(c);
      }
      put(tmp, n);
      used += n;
    }
  }
};

// Lets section writers append to the report without knowing CrashWriter's layout. The text goes in
// as it is, so the caller does any JSON escaping.
void crash_writer_text(CrashWriter *w, const char *text) { w->t(text); }

void crash_set_guest_probe(CrashGuestProbe probe) { g_probe = probe; }
void crash_set_callstack_dumper(void (*dump)()) { g_callstack_dump = dump; }
// A slot other than these two is ignored, which keeps the index inside the array. Passing null
// removes a writer.
void crash_set_section_writer(CrashSectionSlot slot, void (*write)(CrashWriter *w)) {
  if (slot == kCrashSectionsCore || slot == kCrashSectionsShare) g_section_writers[slot] = write;
}

namespace {

CrashGuestInfo read_guest() {
  CrashGuestInfo g;
  // Without a probe the guest stays all zeros and null pointers, which the report code has to
  // accept: wram, stack and last_func are each checked before use.
  memset(&g, 0, sizeof g);
  if (g_probe) g_probe(&g);
  return g;
}

const char *last_func_or(const CrashGuestInfo &g, const char *fallback) {
  return (g.last_func && g.last_func[0]) ? g.last_func : fallback;
}

// At second 0 the iso form is 1970-01-01T00:00:00Z and the other, used in file names,
// 19700101_000000. If the clock fails, iso adds nothing and the report has an empty timestamp.
void time_text(Fmt *f, bool iso) {
  Civil c;
  if (!utc_now(&c)) {
    if (!iso) f->s("unknown");
    return;
  }
  if (iso) {
    f->u(uint64_t(c.y), 4).s("-").u(uint64_t(c.mo), 2).s("-").u(uint64_t(c.d), 2).s("T");
    f->u(uint64_t(c.h), 2).s(":").u(uint64_t(c.mi), 2).s(":").u(uint64_t(c.s), 2).s("Z");
  } else {
    f->u(uint64_t(c.y), 4).u(uint64_t(c.mo), 2).u(uint64_t(c.d), 2).s("_");
    f->u(uint64_t(c.h), 2).u(uint64_t(c.mi), 2).u(uint64_t(c.s), 2);
  }
}

struct ModuleCtx {
  CrashWriter *w;
  int n;
};
void module_entry(void *ctx, uint64_t base, uint64_t size, const char *path) {
  ModuleCtx *m = static_cast<ModuleCtx *>(ctx);
  // n counts the entries written so far, so the comma goes before every entry but the first.
  m->w->t(m->n ? ",\n    {\"base\": " : "\n    {\"base\": ");
  m->w->u(base);
  m->w->t(", \"size\": ");
  m->w->u(size);
  m->w->t(", \"path\": \"");
  char p[512];
  size_t i = 0;
  for (; path[i] && i < sizeof p - 1; i++) p[i] = path[i];
  p[i] = 0;
  m->w->esc(p, 1024);
  m->w->t("\"}");
  m->n++;
}

// The signal being handled (0 outside the handler), for a report made
// without its signal information.
volatile sig_atomic_t g_crash_signal = 0;

// A signal another process (or this one, through kill, raise or abort)
// sent, as opposed to a fault the kernel raised: the address fields then
// hold the sender.
bool signal_was_sent(const siginfo_t *info) { return info->si_code <= 0; }

// Writes at most 24 frames and stops early at a null address. in_signal is handed on to
// platform_symbolize(), so it must tell truthfully whether a handler is running.
void write_frames(CrashWriter *w, void *const *frames, int n, bool in_signal) {
  for (int i = 0; i < n && i < 24; i++) {
    uint64_t pc = uint64_t(reinterpret_cast<uintptr_t>(frames[i]));
    if (pc == 0) break;
    char name[256], file[512];
    platform_symbolize(pc, in_signal, name, sizeof name, file, sizeof file);
    if (i) w->t(",");
    w->t("{\"i\":");
    w->i(i);
    w->t(",\"pc\":");
    w->u(pc);
    w->t(",\"name\":\"");
    w->esc(name, 512);
    w->t("\",\"file\":\"");
    w->esc(file, 1024);
    w->t("\",\"line\":0}");
  }
}

struct ThreadCtx {
  CrashWriter *w;
  int n;
  long self;
  const void *ucontext;
  bool in_signal;
};
// Only the reporting thread gets registers and frames; other threads are listed with zeros and an
// empty frames array.
void thread_entry(void *ctx, long tid, const char *name) {
  ThreadCtx *t = static_cast<ThreadCtx *>(ctx);
  CrashWriter *w = t->w;
  uint64_t pc = 0, sp = 0, fp = 0;
  bool self = tid == t->self;
  if (self && t->ucontext) {
    platform_context_registers(t->ucontext, &pc, &sp, &fp);
  } else if (self) {
    // Without a signal context the position is approximated from this function's own frame: its
    // return address as pc, and the frame address for both fp and sp.
    pc = uint64_t(reinterpret_cast<uintptr_t>(__builtin_return_address(0)));
    fp = uint64_t(reinterpret_cast<uintptr_t>(__builtin_frame_address(0)));
    sp = fp;
  }
  w->t(t->n ? ",\n    {\"tid\":" : "    {\"tid\":");
  w->u(uint64_t(tid));
  w->t(",\"name\":\"");
  w->esc(name, 256);
  w->t("\",\"rip\":");
  w->u(pc);
  w->t(",\"rsp\":");
  w->u(sp);
  w->t(",\"rbp\":");
  w->u(fp);
  w->t(",\"frames\":[");
  if (self) {
    void *frames[48];
    int n = platform_backtrace(frames, 48);
    write_frames(w, frames, n, t->in_signal);
  }
  w->t("]}");
  t->n++;
}

// label is written unescaped. With wram set, off + count must lie within it, as nothing here
// checks that; with null wram the line holds zeros. last drops the trailing comma.
void write_wram_line(CrashWriter *w, const char *label, const uint8_t *wram, uint32_t off,
                     int count, bool last) {
  w->t("    \"");
  w->t(label);
  w->t("\": [");
  for (int i = 0; i < count; i++) {
    if (i) w->t(",");
    w->u(wram ? wram[off + uint32_t(i)] : 0);
  }
  w->t(last ? "]\n" : "],\n");
}

// The JSON is written by hand in a fixed order: a section ends with its own comma, and "threads"
// comes last without one. info may be null, in which case the signal number comes from
// g_crash_signal.
void write_report(CrashWriter *w, const char *reason, const siginfo_t *info,
                  const void *ucontext, bool in_signal) {
  CrashGuestInfo g = read_guest();
  char reason_cut[128];
  size_t i = 0;
  const char *r = reason ? reason : "unknown";
  for (; r[i] && i < 127; i++) reason_cut[i] = r[i];
  reason_cut[i] = 0;

  w->t("{\n  \"reason\": \"");
  w->esc(reason_cut, 256);
  w->t("\",\n  \"timestamp\": \"");
  Fmt ts;
  time_text(&ts, true);
  w->f(ts);
  w->t("\",\n");

  w->t("  \"build\": {\"game\": \"");
  w->esc(host_report_game(), 128);
  w->t("\", \"version\": \"");
  w->esc(host_report_version(), 128);
  w->t("\", \"pe_timestamp\": 0},\n");

  PlatformOsInfo os;
  platform_os_info(&os);
  w->t("  \"os\": {\"platform\": \"linux\", \"version\": \"");
  w->f(Fmt().u(os.major).s(".").u(os.minor).s(".").u(os.build));
  w->t("\", \"arch\": ");
  w->u(os.arch);
  w->t(", \"cpus\": ");
  w->u(os.cpus);
  w->t(", \"cpu_brand\": \"");
  w->esc(os.cpu_brand, 127);
  w->t("\", \"ram_total_mb\": ");
  w->u(os.ram_total_mb);
  w->t(", \"ram_avail_mb\": ");
  w->u(os.ram_avail_mb);
  w->t("},\n");

  SDL_version linked;
  SDL_GetVersion(&linked);
  // SDL returns null for a driver whose subsystem isn't initialized, hence the "(none)" fallbacks.
  const char *vd = SDL_GetCurrentVideoDriver();
  const char *ad = SDL_GetCurrentAudioDriver();
  w->t("  \"sdl\": {\"compiled\": \"");
  w->f(Fmt().u(SDL_MAJOR_VERSION).s(".").u(SDL_MINOR_VERSION).s(".").u(SDL_PATCHLEVEL));
  w->t("\", \"linked\": \"");
  w->f(Fmt().u(linked.major).s(".").u(linked.minor).s(".").u(linked.patch));
  w->t("\", \"video_driver\": \"");
  w->esc(vd ? vd : "(none)", 63);
  w->t("\", \"audio_driver\": \"");
  w->esc(ad ? ad : "(none)", 63);
  w->t("\"},\n");

  w->t("  \"modules\": [");
  ModuleCtx mc{w, 0};
  platform_for_each_module(module_entry, &mc, 256);
  w->t(mc.n ? "\n  ],\n" : "],\n");

  uint32_t widx = host_breadcrumb_write_idx();
  const Breadcrumb *ring = host_breadcrumb_ring();
  w->t("  \"breadcrumbs\": {\"write_idx\": ");
  w->u(widx);
  w->t(", \"events\": [");
  // widx keeps counting past the ring's size. Below it, entries 0 to widx - 1 are used; at
  // kBreadcrumbCount + 3 the loop starts at index 3, the oldest entry left, and wraps round to
  // index 2.
  uint32_t count = widx < kBreadcrumbCount ? widx : kBreadcrumbCount;
  for (uint32_t k = 0; k < count; k++) {
    const Breadcrumb &e = ring[(widx - count + k) % kBreadcrumbCount];
    char msg[kBreadcrumbLen];
    memcpy(msg, e.msg, sizeof msg);
    // Ends the copy even if the entry itself has no terminator, so esc() can't run past it.
    msg[kBreadcrumbLen - 1] = 0;
    w->t(k ? ",\n    {\"t_ms\": " : "\n    {\"t_ms\": ");
    w->u(e.t_ms);
    w->t(", \"msg\": \"");
    w->esc(msg, 383);
    w->t("\"}");
  }
  w->t("\n  ]},\n");
  if (host_fatal_recorded()) {
    w->t("  \"fatal\": \"");
    w->esc(host_fatal_text(), 1023);
    w->t("\",\n");
  }

  const int signo = info ? info->si_signo : g_crash_signal;
  // Both conditions are needed: a report made for another reason gets "seh": null even if a signal
  // number is known.
  if (signo > 0 && reason && strcmp(reason, "signal") == 0) {
    uint64_t pc, sp, fp;
    platform_context_registers(ucontext, &pc, &sp, &fp);
    w->t("  \"seh\": {\n    \"code\": ");
    w->u(uint64_t(signo));
    w->t(",\n    \"address\": ");
    w->u(pc);
    w->t(",\n    \"last_recomp_func\": \"");
    w->esc(last_func_or(g, "(unknown)"), 256);
    w->t("\",\n    \"signal\": \"");
    w->t(platform_signal_name(signo));
    w->t("\"");
    if (info && signal_was_sent(info)) {
      // kill() and friends: the fields name the sender, no memory access.
      w->t(",\n    \"sent_by_pid\": ");
      w->i(int64_t(info->si_pid));
      w->t(",\n    \"sent_by_uid\": ");
      w->i(int64_t(info->si_uid));
    } else if (info && (signo == SIGSEGV || signo == SIGBUS)) {
      // Only for these two signals is si_addr the memory address that was accessed; for others,
      // such as SIGILL, it points at the instruction.
      w->t(",\n    \"access\": \"");
      w->t(platform_fault_access(ucontext));
      w->t("\",\n    \"fault_addr\": ");
      w->u(uint64_t(reinterpret_cast<uintptr_t>(info->si_addr)));
    }
    w->t("\n  },\n");
  } else {
    w->t("  \"seh\": null,\n");
  }

  w->t("  \"status\": {\n    \"frame\": ");
  w->i(g.frame);
  w->t(",\n    \"main_cycles\": ");
  w->u(g.main_cycles);
  w->t(",\n    \"trace_write_idx\": 0,\n    \"dbpb_write_idx\": 0\n  },\n");

  w->t("  \"cpu\": {\n    \"A\": ");
  w->u(g.A);
  w->t(", \"X\": ");
  w->u(g.X);
  w->t(", \"Y\": ");
  w->u(g.Y);
  w->t(", \"S\": ");
  w->u(g.S);
  w->t(", \"D\": ");
  w->u(g.D);
  w->t(",\n    \"DB\": ");
  w->u(g.DB);
  w->t(", \"PB\": ");
  w->u(g.PB);
  w->t(", \"P\": ");
  w->u(g.P);
  w->t(",\n    \"m_flag\": ");
  w->u(g.m);
  w->t(", \"x_flag\": ");
  w->u(g.x);
  w->t(", \"emulation\": ");
  w->u(g.e);
  w->t("\n  },\n");

  w->t("  \"wram\": {\n");
  write_wram_line(w, "GameMode_0100", g.wram, 0x0100, 16, false);
  write_wram_line(w, "DP_0080", g.wram, 0x0080, 32, false);
  write_wram_line(w, "DP_low_0000", g.wram, 0x0000, 32, false);
  write_wram_line(w, "sprite_type_009E", g.wram, 0x009E, 12, false);
  write_wram_line(w, "sprite_status_14C8", g.wram, 0x14C8, 12, false);
  write_wram_line(w, "player_state_1925", g.wram, 0x1925, 32, false);
  // Work RAM starts at SNES address $7E0000, so $7F8000 lies at offset 0x18000. This is the
  // furthest read, and the probe's wram must reach at least 0x18004 bytes.
  write_wram_line(w, "init_sig_7F8000", g.wram, 0x18000, 4, true);
  w->t("  },\n");

  w->t("  \"recomp_stack\": {\n    \"top\": ");
  w->i(g.stack_top);
  w->t(",\n    \"last_func\": \"");
  w->esc(last_func_or(g, "(none)"), 256);
  w->t("\",\n    \"frames\": [");
  // Clamped to 0..64, then written from the highest index down: a count of 3 gives entries 2, 1,
  // 0, and a count of 100 gives 63 down to 0.
  int n = g.stack_count < 0 ? 0 : (g.stack_count > 64 ? 64 : g.stack_count);
  for (int k = 0; k < n; k++) {
    const char *name = g.stack ? g.stack[n - 1 - k] : nullptr;
    if (k) w->t(",");
    w->t("\"");
    w->esc(name ? name : "?", 256);
    w->t("\"");
  }
  w->t("]\n  },\n");

  // A section writer must emit whole "key": value members, with a comma after the last, because
  // fixed members follow directly.
  if (g_section_writers[kCrashSectionsCore]) g_section_writers[kCrashSectionsCore](w);
  w->t("  \"ppu_frames\": {\"disabled\":true,\"snaps\":[]},\n");
  w->t("  \"wram_probes\": {\"disabled\":true},\n");
  w->t("  \"dma_events\": {\"disabled\":true,\"events\":[]},\n");
  if (g_section_writers[kCrashSectionsShare]) g_section_writers[kCrashSectionsShare](w);
  w->t("  \"trace_recent\": {\"disabled\": true},\n");
  w->t("  \"dbpb_recent\": {\"disabled\": true},\n");
  w->t("  \"scoped_tripwire\": {\"disabled\": true},\n");
  w->t("  \"px_tripwire\": {\"disabled\": true},\n");

  w->t("  \"threads\": [\n");
  ThreadCtx tc{w, 0, platform_thread_id(), ucontext, in_signal};
  bool ok = platform_for_each_thread(thread_entry, &tc);
  if (ok) {
    w->t("\n  ]\n");
  } else {
    // The head already opened the array: close it empty and say why.
    w->t("  ],\n  \"threads_error\": \"snapshot_failed\"\n");
  }
  w->t("}\n");
}

// Copies the report just committed, so it must run after the commit and while g_report_owner is
// still held. The name is left in copy_path for the caller's message; it has one-second
// resolution.
bool preserve_copy(Fmt *copy_path) {
  copy_path->s("./crash_report_");
  time_text(copy_path, false);
  copy_path->s(".json");
  int in = open(kCrashReportPath, O_RDONLY | O_CLOEXEC);
  if (in < 0) return false;
  static OutputFile out;  // static: the alternate stack is small
  if (!output_file_begin(out, copy_path->buf)) {
    close(in);
    return false;
  }
  char block[4096];
  bool ok = true;
  for (;;) {
    ssize_t r = read(in, block, sizeof block);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) ok = false;
    if (r <= 0) break;
    // The write stands first in the && so that it is still made after an earlier failure; ok stays
    // false once it has become false.
    ok = output_file_write(out, block, size_t(r)) && ok;
  }
  close(in);
  if (!ok) {
    // Drops the partial output, so a failed copy isn't committed under the dated name.
    output_file_abort(out);
    return false;
  }
  return output_file_commit(out);
}

// While nonzero, post_mortem_impl() returns at once, for signals too; fault_handler() still prints
// its summary.
volatile sig_atomic_t g_report_held = 0;

void post_mortem_impl(const char *reason, const siginfo_t *info, const void *ucontext,
                      bool in_signal) {
  if (g_report_held) return;
  long self = platform_thread_id();
  long expected = 0;
  // One report at a time. Another thread retries every millisecond until the owner stores 0.
  while (!g_report_owner.compare_exchange_weak(expected, self)) {
    if (expected == self) return;  // a fault inside the report itself
    // A failed exchange puts the current owner's id into expected. Left there, the next try would
    // match that id and take the report away from its owner.
    expected = 0;
    struct timespec ts{0, 1000000};
    nanosleep(&ts, nullptr);
  }
  bool crash = reason && strcmp(reason, "signal") == 0;
  // Restored on both ways out below, as the calls made for the report change errno.
  int saved_errno = errno;
  // A fresh file renamed over the last report once whole: never written
  // through a link or into a FIFO at the name.
  static OutputFile out;  // static: the alternate stack is small
  bool written = output_file_begin(out, kCrashReportPath);
  if (written) {
    // Static to keep its 8 KB buffer off the small alternate stack. It is reused, so fd and len
    // are set anew for each report.
    static CrashWriter writer;
    writer.fd = out.fd;
    writer.len = 0;
    write_report(&writer, reason, info, ucontext, in_signal);
    // Must come before the commit, or the tail of the report would still be in the buffer.
    writer.flush();
    written = output_file_commit(out);
  }
  if (!written) {
    // The message already names kCrashReportPath, so when that is the path that failed, only the
    // reason is added.
    const bool same = strcmp(output_file_failed_path(), kCrashReportPath) == 0;
    err(Fmt().s("[post_mortem] cannot write ").s(kCrashReportPath).s(": ").s(
        same ? output_file_reason() : output_file_error()).s("\n"));
    g_report_owner.store(0);
    errno = saved_errno;
    return;
  }
  // An ordinary exit gets no dated copy; its report stays at the fixed path until the next one
  // replaces it.
  if (crash || host_fatal_recorded()) {
    Fmt copy;
    if (preserve_copy(&copy)) err(Fmt().s("[post_mortem] crash report preserved: ").s(copy.buf).s("\n"));
  }
  g_report_owner.store(0);
  errno = saved_errno;
}

void print_crash_head(int sig, const CrashGuestInfo &g) {
  err(Fmt().s("\n*** CRASH (signal ").i(sig).s(") in recomp func: ").s(last_func_or(g, "(unknown)")).s(
      " ***\n"));
}

// Doesn't return to the interrupted code: both branches end in _exit(). That skips atexit
// handlers, so crash_at_exit() can't replace the crash report with an "atexit" one.
void fault_handler(int sig, siginfo_t *info, void *ucontext) {
  // Stored first, since write_report() needs it when info is null, as it is from
  // crash_on_signal().
  g_crash_signal = sig;
  CrashGuestInfo g = read_guest();
  print_crash_head(sig, g);
  // An abort is a deliberate call, so the address lines further down are left out.
  if (sig == SIGABRT) {
    crash_print_cpu_state();
    if (g_callstack_dump) g_callstack_dump();
    post_mortem_impl("signal", info, ucontext, true);
    _exit(128 + sig);
  }
  uint64_t pc, sp, fp;
  platform_context_registers(ucontext, &pc, &sp, &fp);
  err(Fmt().s("    ").s(platform_signal_name(sig)).s(" at 0x").x(pc, 1).s("\n"));
  if (info && signal_was_sent(info))
    err(Fmt().s("    sent by process ").i(int64_t(info->si_pid)).s(" (uid ").i(int64_t(info->si_uid)).s(
        "), not a fault of this process\n"));
  else if (sig == SIGSEGV || sig == SIGBUS)
    err(Fmt().s("    access violation: ").s(platform_fault_access(ucontext)).s(" at 0x").x(
        uint64_t(reinterpret_cast<uintptr_t>(info ? info->si_addr : nullptr)), 1).s("\n"));
  crash_print_cpu_state();
  if (g_callstack_dump) g_callstack_dump();
  post_mortem_impl("signal", info, ucontext, true);
  // The shell's convention for death by signal: SIGSEGV, 11 on Linux, gives 139.
  _exit(128 + sig);
}

}  // namespace

// Asks the probe again instead of taking a state, so it also works outside a fault. The widths are
// minimums: A = 0x12 prints as 0012.
void crash_print_cpu_state() {
  CrashGuestInfo g = read_guest();
  Fmt f;
  f.s("  CpuState: A=").x(g.A, 4).s(" X=").x(g.X, 4).s(" Y=").x(g.Y, 4).s(" S=").x(g.S, 4);
  f.s(" D=").x(g.D, 4).s(" DB=").x(g.DB, 2).s(" PB=").x(g.PB, 2).s(" P=").x(g.P, 2);
  f.s(" m=").u(g.m).s(" x=").u(g.x).s(" e=").u(g.e).s("\n");
  err(f);
}

void crash_on_signal(int sig) { fault_handler(sig, nullptr, nullptr); }

// A plain switch, not a counter: one call with false releases the hold however many calls set it.
void crash_hold_report(bool hold) { g_report_held = hold ? 1 : 0; }

void crash_at_exit() { post_mortem_impl("atexit", nullptr, nullptr, false); }

// info must be null or point to a siginfo_t. Frames are symbolized as outside a signal handler,
// whatever the reason says.
void post_mortem(const char *reason, const void *info, const void *ucontext) {
  post_mortem_impl(reason, static_cast<const siginfo_t *>(info), ucontext, false);
}

void crash_install() {
  platform_install_fatal_handlers(fault_handler);
  // The handlers are installed again on each call, but atexit() would run crash_at_exit() once per
  // registration, so that is done only the first time.
  static bool registered = false;
  if (!registered) {
    registered = true;
    atexit(crash_at_exit);
  }
}

void crash_test_tick() {
  static int calls = 0;
  const char *mode = host_switches().crash_test.get();
  if (!mode || !*mode) return;
  // Counts only calls made with a mode set and acts on exactly the 120th. The mode "die" goes
  // through host_fatal(), while other modes go straight to the bad write below.
  if (++calls != 120) return;
  host_log("QUILLMOOR_CRASH_TEST firing (mode=%s)", mode);
  if (strcmp(mode, "die") == 0) host_fatal("QUILLMOOR_CRASH_TEST=die drill");
  // A real access violation, so the fault handler and its report run.
  volatile int *volatile target = reinterpret_cast<int *>(uintptr_t(0x10));
  *target = 1;
}
