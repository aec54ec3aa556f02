// The open-file dialog for a ROM, through zenity or kdialog.
#pragma once
#include <cstddef>

enum PlatformPickResult { kPickChosen = 1, kPickCancelled = 0, kPickUnavailable = -1 };
// Asks for an existing ".sfc"/".smc" file (or any file); the chosen path goes
// into buf. kPickUnavailable when no desktop session or neither tool exists.
int platform_pick_rom(const char *title, char *buf, size_t size);
