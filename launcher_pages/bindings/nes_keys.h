// The NES key file "keybinds.ini": keys of four players, the light-gun
// switches and the 3D-camera keys, in the file the NES runtime reads.
#pragma once
#include <cstdint>

constexpr int kNesPlayers = 4;
constexpr int kNesButtons = 8;
constexpr int kNesCameraKeys = 12;
extern const char *const kNesButtonNames[kNesButtons];
extern const char *const kNesCameraNames[kNesCameraKeys];

int32_t nes_keys_get(const char *path, int player, int button);
int32_t nes_camera_key_get(const char *path, int action);
void nes_keys_reset_player(const char *path, int player);
void nes_camera_keys_reset(const char *path);
void nes_zapper_set(const char *path, bool mouse, bool crosshair);
// The light-gun switches (loading on first use).
bool nes_zapper_mouse(const char *path);
bool nes_zapper_crosshair(const char *path);
void nes_keys_load(const char *path);
void nes_keys_read(const char *path);
void nes_keys_write(const char *path);
// Forgets the loaded table (tests).
void nes_keys_forget();
