// The Genesis runtime's "settings.ini": keys and gamepad bindings of four
// players in the sections [input.p1] to [input.p4].
#pragma once
#include <cstdint>

constexpr int kGenesisPlayers = 4;
constexpr int kGenesisActions = 12;
extern const char *const kGenesisActionNames[kGenesisActions];

struct GenesisPadBind {
  int32_t kind;  // 0 none, 1 button, 2 axis
  int32_t number;
  int32_t direction;  // +1 or -1 for an axis
};

int32_t genesis_key_get(const char *path, int player, int action);
void genesis_pad_get(const char *path, int player, int action, int32_t *kind, int32_t *number, int32_t *direction);
void genesis_reset_player(const char *path, int player);
int genesis_action_index(const char *name);
void genesis_player_defaults(int player);
void genesis_settings_read(const char *path);
void genesis_settings_write_player(const char *path, int player);
char *genesis_trim(char *text);
// Forgets the loaded table (tests).
void genesis_settings_forget();
