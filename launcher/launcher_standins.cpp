/*
 * Answers the launcher's calls without opening a window or reading any configuration.
 */
#include "launcher/launcher.h"

#include <cstring>

static RestartRequest g_restart;

void launcher_settings_load(LauncherSettings *settings, const LauncherSetup *, const char *, int) {
  if (settings) std::memset(settings, 0, sizeof *settings);
}
int launcher_run(const char *, LauncherSettings *, LauncherSetup *, const char *, const char *, char *rom_out,
                 int rom_out_size) {
  // Ends the string at once, so the caller's old bytes aren't read as a path.
  if (rom_out && rom_out_size > 0) rom_out[0] = 0;
  return kLauncherNoWindow;
}
void launcher_settings_apply(const LauncherSettings *, const char *) {}
int launcher_pending_relaunch_path(char *, int) { return 0; }
void ingame_launcher_run(bool *, int *) {}
// Every caller shares this one object, so changes persist between calls.
RestartRequest *restart_request() { return &g_restart; }
