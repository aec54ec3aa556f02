/*
 * Keeps the latest log messages in a fixed ring while printing them to standard error, and holds
 * the program's identity and fatal message beside them for a later report. host_fatal records its
 * message through host_set_fatal, which logs it too, then shows it and ends the process.
 * Environment lookups try the fixed prefix first, then the one stored by host_set_env_prefix.
 */
#include "host/host_log.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include <SDL.h>

#include "platform/process.h"

namespace {

std::mutex g_crumb_lock;
Breadcrumb g_ring[kBreadcrumbCount];
// Counts the messages written, not a slot: message 165 (from 0) goes to slot 5 of 160.
std::atomic<uint32_t> g_write_idx{0};
bool g_have_base = false;
uint64_t g_base_ms = 0;

int g_fatal_flag = 0;
char g_fatal_text[512];

char g_game[64] = "unknown";
char g_version[64] = "dev";
char g_env_prefix[64];
bool g_have_env_prefix = false;
char g_window_title[128];

uint64_t now_ms() {
  uint64_t freq = SDL_GetPerformanceFrequency() / 1000;
  // Keeps the division below from dividing by zero on a counter slower than 1000 ticks a second.
  if (freq == 0) freq = 1;
  return SDL_GetPerformanceCounter() / freq;
}

void copy_text(char *dst, size_t cap, const char *src) {
  snprintf(dst, cap, "%s", src ? src : "");
}

}  // namespace

// Returns vsnprintf's result, the full length before cutting, so it can exceed the 191 characters
// kept.
int host_log(const char *format, ...) {
  char msg[kBreadcrumbLen];
  va_list ap;
  va_start(ap, format);
  int n = vsnprintf(msg, sizeof msg, format, ap);
  va_end(ap);
  if (n < 0) msg[0] = 0;
  uint32_t t;
  {
    std::lock_guard<std::mutex> lock(g_crumb_lock);
    uint64_t ms = now_ms();
    // The first message sets the time base and so prints as +0.000s.
    if (!g_have_base) {
      g_have_base = true;
      g_base_ms = ms;
    }
    t = uint32_t(ms - g_base_ms);
    uint32_t idx = g_write_idx.load(std::memory_order_relaxed);
    Breadcrumb &e = g_ring[idx % kBreadcrumbCount];
    e.t_ms = t;
    memcpy(e.msg, msg, sizeof msg);
    // Published only after the entry is filled; the release pairs with the acquire in
    // host_breadcrumb_write_idx, so a reader that sees the new index also sees the entry.
    g_write_idx.store(idx + 1, std::memory_order_release);
  }
  fprintf(stderr, "[host +%u.%03us] %s\n", t / 1000, t % 1000, msg);
  fflush(stdout);
  fflush(stderr);
  return n;
}

void host_set_env_prefix(const char *prefix) {
  g_have_env_prefix = prefix && *prefix;
  copy_text(g_env_prefix, sizeof g_env_prefix, g_have_env_prefix ? prefix : "");
}

// An empty variable counts as unset and lets the next name be tried. The pointer leads into the
// environment, so copy the text if the variable may be changed later.
const char *host_getenv(const char *name) {
  char key[96];
  snprintf(key, sizeof key, "QUILLMOOR_%s", name);
  const char *v = getenv(key);
  if (v && *v) return v;
  if (g_have_env_prefix) {
    snprintf(key, sizeof key, "%s_%s", g_env_prefix, name);
    v = getenv(key);
    if (v && *v) return v;
  }
  return nullptr;
}

long host_getenv_long(const char *name, long fallback) {
  const char *v = host_getenv(name);
  if (!v) return fallback;
  char *end = nullptr;
  long n = strtol(v, &end, 0);
  // Only text without a leading number falls back: "12abc" gives 12, "0x10" gives 16 and "010"
  // gives 8.
  if (end == v) return fallback;
  return n;
}

void host_report(const char *game, const char *version) {
  if (game) copy_text(g_game, sizeof g_game, game);
  if (version) copy_text(g_version, sizeof g_version, version);
  host_log("host_report: %s %s", g_game, g_version);
}

void host_set_window_title(const char *title) {
  copy_text(g_window_title, sizeof g_window_title, title);
}

void host_set_fatal(const char *message) {
  {
    // This block ends before host_log is called, because host_log takes the same non-recursive
    // mutex and would deadlock.
    std::lock_guard<std::mutex> lock(g_crumb_lock);
    copy_text(g_fatal_text, sizeof g_fatal_text, message ? message : "(null)");
    g_fatal_flag = 1;
  }
  host_log("FATAL: %s", message ? message : "(null)");
}

int host_fatal_recorded() { return g_fatal_flag; }

void host_fatal(const char *message) {
  host_set_fatal(message);
  if (platform_display_available())
    SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, g_window_title, message ? message : "(null)",
                             nullptr);
  fprintf(stderr, "Error: %s\n", message ? message : "(null)");
  exit(1);
}

uint32_t host_breadcrumb_write_idx() { return g_write_idx.load(std::memory_order_acquire); }
const Breadcrumb *host_breadcrumb_ring() { return g_ring; }
const char *host_fatal_text() { return g_fatal_text; }
const char *host_report_game() { return g_game; }
const char *host_report_version() { return g_version; }

// The report identity, environment prefix and window title are kept.
void host_log_reset_for_tests() {
  std::lock_guard<std::mutex> lock(g_crumb_lock);
  memset(g_ring, 0, sizeof g_ring);
  g_write_idx.store(0);
  g_have_base = false;
  g_fatal_flag = 0;
  g_fatal_text[0] = 0;
}
