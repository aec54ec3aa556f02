// What the desktop host needs of the launcher. Until the launcher window
// exists, launcher_standins.cpp reports that no window could be created.
#pragma once
#include <cstdint>

struct LauncherSettings {
  int32_t netplay_match;  // non-zero for a netplay match; never set here
};

// Progress of a long rebuild step: fraction 0..1 and a status text, or -1
// with a log line.
typedef void (*RebuildProgress)(void *user, float fraction, const char *text);

struct LauncherSetup {
  void (*on_complete)(int);  // left empty by this launcher

  // Rebuild block, filled at start-up by rebuild_setup_for_title.
  int force_setup;
  const char *rebuild_action_label;
  const char *rebuild_action_tooltip;
  int generate_available;
  const char *generate_step_label;
  const char *generate_progress_text;
  const char *generate_done_text;
  int (*generate_hook)(const char *rom_path, char *result, int result_size, char *error, int error_size,
                       RebuildProgress progress, void *user);
  int (*schedule_hook)(const char *unused, char *result, int result_size, char *error, int error_size,
                       RebuildProgress progress, void *user);
  int schedule_available;
  int schedule_flag;
  const char *schedule_progress_text;
  const char *schedule_exit_text;
  int setup_required;
  int generate_flag;
  int (*toolchain_ready_hook)();
  int (*toolchain_install_hook)(int mode, const char *zip_path, char *error, int error_size, RebuildProgress progress,
                                void *user);
  int toolchain_hooks_available;
  int (*toolchain_update_hook)(char *local_version, int local_size, char *remote_version, int remote_size);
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
// The pending relaunch target; 0 when none is pending.
int launcher_pending_relaunch_path(char *buf, int size);
void ingame_launcher_run(bool *running, int *exit_reason);
RestartRequest *restart_request();
