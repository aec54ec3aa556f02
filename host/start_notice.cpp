/*
 * Keeps start-up messages in a fixed array and hands them to the on-screen display in order, one
 * per call while no toast is active.
 */
#include "host/start_notice.h"

#include <cstdio>

#include "snapshots/osd.h"

namespace {

char g_notices[kStartNoticeMax][kOsdTextMax + 1];
int g_count = 0;
int g_next = 0;

}  // namespace

void start_notice_add(const char *text) {
  if (!text || !*text || g_count == kStartNoticeMax) return;
  std::snprintf(g_notices[g_count++], sizeof g_notices[0], "%s", text);
}

void start_notice_show() {
  if (g_next == g_count || g_osd.toast_active) return;
  osd_toast(g_notices[g_next++], kStartNoticeMs);
}
