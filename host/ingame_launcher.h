// The in-game launcher: the launcher window over the frozen game, then the
// new settings applied to the running game, or a restart of the program for
// a setting a running game cannot take.
#pragma once
#include <cstdint>

struct HostConfig;

struct RestartRequest {
  uint8_t requested;
  uint8_t with_resume_state;
  uint8_t reopen_launcher;
  char rom_path[1024];
  char resume_state_path[1024];
};

void ingame_launcher_run(bool *running, const char **reason);
void launcher_settings_apply_live(const HostConfig *before);
RestartRequest *restart_request();
