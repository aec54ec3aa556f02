// Breadcrumbs, the environment lookup of the host's switches, the report
// identity and the fatal-error path.
#pragma once
#include <cstdint>

constexpr int kBreadcrumbCount = 160;
constexpr int kBreadcrumbLen = 192;

struct Breadcrumb {
  uint32_t t_ms;
  char msg[kBreadcrumbLen];
};

// Formats into 192 characters, keeps it in the ring of the last 160 and prints
// "[host +S.mmms] msg" to standard error.
int host_log(const char *format, ...) __attribute__((format(printf, 1, 2)));

// "QUILLMOOR_<name>" when set and non-empty, else "<prefix>_<name>" with the
// title's environment prefix (when one was set), else null.
const char *host_getenv(const char *name);
void host_set_env_prefix(const char *prefix);  // the title's prefix, or null
// Numeric switch with automatic base (0x.., 0..): the fall-back when unset or
// not a number.
long host_getenv_long(const char *name, long fallback);

void host_report(const char *game, const char *version);
void host_set_window_title(const char *title);  // titles the fatal message box

void host_set_fatal(const char *message);
int host_fatal_recorded();
[[noreturn]] void host_fatal(const char *message);

// Read access for the post-mortem report (no lock: the report may run from a
// signal handler and tolerates a torn entry).
uint32_t host_breadcrumb_write_idx();
const Breadcrumb *host_breadcrumb_ring();
const char *host_fatal_text();
const char *host_report_game();
const char *host_report_version();
// Test hook: forget every breadcrumb and the fatal state.
void host_log_reset_for_tests();
