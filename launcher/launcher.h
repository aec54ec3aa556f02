// What the desktop host needs of the launcher. Until the launcher window
// exists, launcher_standins.cpp reports that no window could be created.
#pragma once
#include <cstdint>

struct LauncherSettings {
  int32_t netplay_match;  // non-zero for a netplay match; never set here
};

struct LauncherSetup {
  void (*on_complete)(int);  // left empty by this launcher
};

enum LauncherAction { kLauncherPlay = 0, kLauncherQuit = 1, kLauncherNoWindow = 2, kLauncherRebuild = 3 };

struct RestartRequest {
  uint8_t requested;
  uint8_t has_resume_state;
  uint8_t reopen_launcher;
  char rom_path[1024];
  char resume_state_path[1024];
};

void launcher_settings_load(LauncherSettings *settings, const LauncherSetup *setup, const char *config_path,
                            int in_game);
int launcher_run(const char *window_title, LauncherSettings *settings, LauncherSetup *setup,
                 const char *base_folder, const char *rom_hint, char *rom_out, int rom_out_size);
void launcher_settings_apply(const LauncherSettings *settings, const char *config_path);
void rebuild_relaunch(const char *rom_path);
void ingame_launcher_run(bool *running, int *exit_reason);
RestartRequest *restart_request();
