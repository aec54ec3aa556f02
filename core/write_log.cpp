// Address and per-call write logs (see write_log.h).
#include "core/write_log.h"

#include <cstdlib>
#include <cstring>

#include "core/cpu_state.h"
#include "core/machine_services.h"
#include "core/machine_switches.h"

// Address of the instruction the interpreter is stepping (0 outside a step).
// Owned by the interpreter bridge; read here only when it is linked in.
extern uint32_t interp_current_pc __attribute__((weak));

namespace {

// Unread is kept apart from Off so that the settings are fetched on first use, and a log found to
// be off is not looked up again on each write.
enum class Switch : uint8_t { Unread, Off, On };

// A weak symbol without a definition has a null address, so the address is tested before the value
// is read.
uint32_t guest_pc() { return &interp_current_pc ? interp_current_pc : 0; }

// g_ram index of a CPU address, or -1.
long ram_index(uint8_t bank, uint16_t addr) {
  if (bank == 0x7E) return addr;
  if (bank == 0x7F) return 0x10000L + addr;
  // Banks with bit 6 clear ($00-$3F and $80-$BF) show the first 8 KB of work RAM, so $80:0100
  // gives 0x100, the same index as $7E:0100.
  if ((bank & 0x40) == 0 && addr < 0x2000) return addr;
  return -1;
}

// ---- address log ----
Switch g_addr_state = Switch::Unread;
FILE *g_addr_file = nullptr;
uint16_t g_addr_lo = 1, g_addr_hi = 0;  // match nothing until read
uint64_t g_addr_cap = 2000000;
uint64_t g_addr_lines = 0;
bool g_addr_state_flag = false;
bool g_halt_set = false;
long g_halt_index = 0;
uint8_t g_halt_min = 0;
WlogFatalDumpFn g_fatal_dump = nullptr;

// ---- per-call log ----
Switch g_call_open = Switch::Unread;
FILE *g_call_file = nullptr;
int g_call_max = 3;
int g_calls_logged = 0;
// Begun pairs a start with its end, active lets writes through, and header records that the call
// has written something.
bool g_call_active = false, g_call_begun = false, g_call_header = false;
char g_call_name[80];
// Registers at entry, held because the header line is not printed until the call's first write.
uint16_t g_entry_a, g_entry_x, g_entry_y;
uint8_t g_entry_m, g_entry_xf, g_entry_db, g_entry_pb;

// Direct-page values for the state fields. These come from work RAM only:
// a read through the live bus could have side effects (I/O registers), so
// a direct page outside low RAM reads as 0.
uint8_t dp8(uint16_t d, uint16_t off) {
  // The sum wraps at 16 bits as direct-page addressing does within bank 0: D=FFF0 with offset 34
  // reads 0024.
  uint16_t a = (uint16_t)(d + off);
  return a < 0x2000 ? g_ram[a] : 0;
}
uint16_t dp16(uint16_t d, uint16_t off) {
  return (uint16_t)(dp8(d, off) | (dp8(d, (uint16_t)(off + 1)) << 8));
}

// Formats the value as 2 x width hexadecimal digits (only the low byte for
// width 1).
int put_value(char *out, size_t n, uint16_t value, int width) {
  unsigned v = width == 1 ? (value & 0xFFu) : value;
  return snprintf(out, n, "%0*X", 2 * width, v);
}

void open_unbuffered(FILE **slot, const char *path) {
  FILE *f = fopen(path, "w");
  // Without buffering, lines already written are in the file even if the process dies abruptly.
  if (f) setvbuf(f, nullptr, _IONBF, 0);
  *slot = f;
}

[[noreturn]] void halt_exit(uint8_t byte) {
  fprintf(stderr,
          "[wlog_addr] HALT: write of %02X to g_ram[%04lX] at frame=%d func=%s IPC=%06X -- "
          "exiting for post-mortem\n",
          byte, g_halt_index, (int)frame_counter, last_func ? last_func : "?", guest_pc());
  if (g_fatal_dump) g_fatal_dump(512, stderr);
  // Battery saves survive a diagnostic stop.
  machine_store_battery_ram();
  // A null argument flushes every open output stream, including the per-call log, which is
  // buffered.
  fflush(nullptr);
  std::exit(42);
}

}  // namespace

// The range, cap and line count keep their values unless a setting replaces them, so a second call
// goes on counting from the first. wlog_reset_for_tests restores them.
void wlog_addr_init() {
  if (g_addr_file) {
    fclose(g_addr_file);
    g_addr_file = nullptr;
  }
  g_addr_state = Switch::Off;
  g_halt_set = false;
  const MachineSwitches &sw = machine_switches();
  const char *setting = sw.wlog_addr.get();
  if (setting && *setting) {
    unsigned lo = 0, hi = 0;
    char path[512] = {0};
    // The last conversion takes the rest of the line, so the path may itself contain colons or
    // spaces. "100:1FF:out.log" gives the bounds 0x100 and 0x1FF; if any of the three parts is
    // missing, the log stays off.
    if (sscanf(setting, "%x:%x:%511[^\n]", &lo, &hi, path) == 3 && path[0]) {
      g_addr_lo = (uint16_t)lo;
      g_addr_hi = (uint16_t)hi;
      open_unbuffered(&g_addr_file, path);
      if (g_addr_file) g_addr_state = Switch::On;
    }
  }
  const char *cap = sw.wlog_addr_cap.get();
  if (cap && *cap) g_addr_cap = strtoull(cap, nullptr, 0);
  g_addr_state_flag = sw.wlog_state;
  const char *halt = sw.wlog_addr_halt.get();
  unsigned long hidx = 0;
  unsigned hmin = 0;
  // "1F00:80" halts on a write of 0x80 or more to g_ram[0x1F00]; the second number is a minimum,
  // not an exact match.
  if (halt && sscanf(halt, "%lx:%x", &hidx, &hmin) == 2) {
    g_halt_set = true;
    g_halt_index = (long)hidx;
    g_halt_min = (uint8_t)hmin;
  }
}

bool wlog_addr_is_open() { return g_addr_state == Switch::On; }

void wlog_set_fatal_dump(WlogFatalDumpFn fn) { g_fatal_dump = fn; }

void wlog_addr_write(uint8_t bank, uint16_t addr, uint16_t value, int width, const char *tag) {
  // The bounds are compared with the 16-bit address alone, so a range matches in whichever bank is
  // written. These early returns also skip the halt test, so the halt index is watched only inside
  // the logged range and while lines remain under the cap.
  if (!g_addr_file || addr < g_addr_lo || addr > g_addr_hi) return;
  if (++g_addr_lines > g_addr_cap) return;

  char line[640];
  int n = snprintf(line, sizeof line, "f%-6d %02X:%04X=", (int)frame_counter, bank, addr);
  n += put_value(line + n, sizeof line - n, value, width);
  n += snprintf(line + n, sizeof line - n, " w%d %s%s%s", width, last_func ? last_func : "?",
                tag ? " via=" : "", tag ? tag : "");
  if (g_addr_state_flag) {
    const CpuState &c = g_cpu;
    uint16_t d = c.D;
    n += snprintf(line + n, sizeof line - n,
                  " A=%04X X=%04X Y=%04X S=%04X D=%04X DB=%02X M=%u Xf=%u IPC=%06X p34=%02X%04X "
                  "p38=%04X p3C=%04X p3E=%04X p42=%02X p46=%02X p4A=%02X p4E=%02X p52=%02X "
                  "p53=%02X p54=%04X p56=%02X p57=%02X",
                  c.A, c.X, c.Y, c.S, c.D, c.DB, (unsigned)c.m, (unsigned)c.x, guest_pc(),
                  dp8(d, 0x36), dp16(d, 0x34), dp16(d, 0x38), dp16(d, 0x3C), dp16(d, 0x3E),
                  dp8(d, 0x42), dp8(d, 0x46), dp8(d, 0x4A), dp8(d, 0x4E), dp8(d, 0x52),
                  dp8(d, 0x53), dp16(d, 0x54), dp8(d, 0x56), dp8(d, 0x57));
  }
  if (n > (int)sizeof line - 2) n = (int)sizeof line - 2;
  line[n++] = '\n';
  fwrite(line, 1, (size_t)n, g_addr_file);

  // The line is already in the file at this point, so the write that causes a halt is the last one
  // logged.
  if (!g_halt_set) return;
  long idx = ram_index(bank, addr);
  if (idx < 0) return;
  uint8_t byte;
  if (idx == g_halt_index) {
    byte = (uint8_t)value;
  } else if (width == 2 && idx + 1 == g_halt_index) {
    byte = (uint8_t)(value >> 8);
  } else {
    return;
  }
  if (byte >= g_halt_min) halt_exit(byte);
}

void wlog_addr_watch(uint32_t index, uint8_t value, const char *tag) {
  // wlog_addr_write does not read the switches itself, so a watch that fires before any other use
  // has to do it here.
  if (g_addr_state == Switch::Unread) wlog_addr_init();
  if (g_addr_state != Switch::On) return;
  // The cast drops bit 16, which the bank already expresses: index 0x10010 becomes $7F:0010.
  wlog_addr_write(index > 0xFFFF ? 0x7F : 0x7E, (uint16_t)index, value, 1, tag);
}

void wlog_init() {
  if (g_call_open != Switch::Unread) return;
  // Set before the file is tried, so a missing path or a failed open is final and not retried on
  // each call.
  g_call_open = Switch::Off;
  const MachineSwitches &sw = machine_switches();
  const char *path = sw.wlog.get();
  if (path && *path) {
    g_call_file = fopen(path, "w");
    if (g_call_file) g_call_open = Switch::On;
  }
  const char *max = sw.wlog_maxcalls.get();
  // atoi gives 0 for text without a number, and a limit of 0 or less logs no calls.
  if (max && *max) g_call_max = atoi(max);
}

bool wlog_may_start() {
  if (g_call_open == Switch::Unread) wlog_init();
  return g_call_open == Switch::On && g_calls_logged < g_call_max;
}

// Only captures state; nothing is printed until wlog_call_write sees a write. The name is copied
// because it is needed at that later point.
void wlog_begin_call(const char *name) {
  if (!wlog_may_start()) {
    g_call_active = false;
    return;
  }
  g_entry_a = g_cpu.A;
  g_entry_x = g_cpu.X;
  g_entry_y = g_cpu.Y;
  g_entry_m = g_cpu.m;
  g_entry_xf = g_cpu.x;
  g_entry_db = g_cpu.DB;
  g_entry_pb = g_cpu.PB;
  snprintf(g_call_name, sizeof g_call_name, "%s", name ? name : "");
  g_call_begun = true;
  g_call_active = true;
  g_call_header = false;
}

bool wlog_call_active() { return g_call_active; }

void wlog_call_write(uint8_t bank, uint16_t addr, uint16_t value, int width) {
  if (!g_call_active || !g_call_file) return;
  // The first write of a call prints its header, so calls that write nothing leave no trace in the
  // log.
  if (!g_call_header) {
    fprintf(g_call_file, "# CALL %d %s A=%04X X=%04X Y=%04X M=%d Xf=%d DB=%02X PB=%02X\n",
            g_calls_logged, g_call_name, g_entry_a, g_entry_x, g_entry_y, g_entry_m, g_entry_xf,
            g_entry_db, g_entry_pb);
    g_call_header = true;
  }
  char v[8];
  put_value(v, sizeof v, value, width);
  fprintf(g_call_file, "%02X:%04X=%s w%d\n", bank, addr, v, width);
}

void wlog_end_call() {
  // Makes an end without a logged start do nothing.
  if (!g_call_begun) return;
  g_call_begun = false;
  g_call_active = false;
  if (g_call_header && g_call_file) {
    fprintf(g_call_file, "# EXIT %d A=%04X X=%04X Y=%04X M=%d Xf=%d DB=%02X\n", g_calls_logged,
            g_cpu.A, g_cpu.X, g_cpu.Y, g_cpu.m, g_cpu.x, g_cpu.DB);
    // Only calls that wrote something use up the limit. The number rises after the exit line, so
    // both lines of a call carry the same one.
    g_calls_logged++;
    fflush(g_call_file);
  }
  g_call_header = false;
}

// The values here have to match the initializers at the top of the file. The fatal-dump hook is
// left installed.
void wlog_reset_for_tests() {
  if (g_addr_file) fclose(g_addr_file);
  if (g_call_file) fclose(g_call_file);
  g_addr_file = g_call_file = nullptr;
  g_addr_state = Switch::Unread;
  g_addr_lo = 1;
  g_addr_hi = 0;
  g_addr_cap = 2000000;
  g_addr_lines = 0;
  g_addr_state_flag = false;
  g_halt_set = false;
  g_halt_index = 0;
  g_halt_min = 0;
  g_call_open = Switch::Unread;
  g_call_max = 3;
  g_calls_logged = 0;
  g_call_active = g_call_begun = g_call_header = false;
  g_call_name[0] = 0;
}
