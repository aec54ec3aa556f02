/*
 * Copies the environment switches into g_host_switches in one pass, so later readers use the
 * record instead of the environment. Two tables pair each field with its variable name: one goes
 * through host_getenv, the other straight to getenv. A new switch needs a field in the record and
 * a row in the table whose lookup it wants.
 */
#include "host/host_switches.h"

#include <cstdio>
#include <cstdlib>

#include "host/host_log.h"

HostSwitches g_host_switches;

namespace {

// Absent and empty both leave empty text, so only `set` tells them apart.
void keep(HostSwitchValue *v, const char *text) {
  v->set = text != nullptr;
  std::snprintf(v->text, sizeof v->text, "%s", text ? text : "");
}

}  // namespace

// An empty text that is set also gives the fallback, since strtol finds no digits.
long HostSwitchValue::number(long fallback) const {
  if (!set) return fallback;
  char *end = nullptr;
  long n = std::strtol(text, &end, 0);
  if (end == text) return fallback;
  return n;
}

void host_switches_load() {
  HostSwitches &w = g_host_switches;
  const struct {
    HostSwitchValue *value;
    const char *name;
  } prefixed[] = {
      {&w.screenshot, "SCREENSHOT"},
      {&w.screenshot_frame, "SCREENSHOT_FRAME"},
      {&w.screenshot_dir, "SCREENSHOT_DIR"},
      {&w.present_log, "PRESENT_LOG"},
      {&w.screenshot_from, "SCREENSHOT_FROM"},
      {&w.screenshot_to, "SCREENSHOT_TO"},
      {&w.run_frames, "RUN_FRAMES"},
      {&w.state_trace, "STATE_TRACE"},
      {&w.state_trace_start_frame, "STATE_TRACE_START_FRAME"},
      {&w.frame_timing, "FRAME_TIMING"},
      {&w.host_profile, "HOST_PROFILE"},
      {&w.host_profile_start_frame, "HOST_PROFILE_START_FRAME"},
      {&w.osd_fps, "OSD_FPS"},
      {&w.keymap_dump, "KEYMAP_DUMP"},
      {&w.overlay_dump, "OVERLAY_DUMP"},
      {&w.rewind_dump, "REWIND_DUMP"},
      {&w.overlay_selftest, "OVERLAY_SELFTEST"},
      {&w.overlay_selftest_saveonly, "OVERLAY_SELFTEST_SAVEONLY"},
      {&w.overlay_selftest_saveload, "OVERLAY_SELFTEST_SAVELOAD"},
      {&w.overlay_selftest_pad, "OVERLAY_SELFTEST_PAD"},
      {&w.overlay_selftest_loadat, "OVERLAY_SELFTEST_LOADAT"},
      {&w.volume_demo, "VOLUME_DEMO"},
      {&w.ingame_launcher_selftest, "INGAME_LAUNCHER_SELFTEST"},
      {&w.ingame_launcher_selftest_restart, "INGAME_LAUNCHER_SELFTEST_RESTART"},
      {&w.launcher_boxes, "LAUNCHER_BOXES"},
  };
  // Each value is copied at once, so a later setenv cannot change it. host_getenv returns null for
  // empty variables, so setting one to "" under both prefixes and loading again unsets its switch.
  for (const auto &p : prefixed) keep(p.value, host_getenv(p.name));
  const struct {
    HostSwitchValue *value;
    const char *name;
  } plain[] = {
      {&w.debug_port, "QUILLMOOR_DEBUG_PORT"},
      {&w.no_launcher, "QUILLMOOR_NO_LAUNCHER"},
      {&w.dump_dir, "QUILLMOOR_DUMP_DIR"},
      {&w.crash_test, "QUILLMOOR_CRASH_TEST"},
      {&w.start_notice, "QUILLMOOR_START_NOTICE"},
  };
  // Here an empty variable still counts as set.
  for (const auto &p : plain) keep(p.value, std::getenv(p.name));
  w.loaded = true;
}
