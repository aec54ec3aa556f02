// The open-file dialog for a ROM, through zenity or kdialog.
#pragma once
#include <cstddef>

enum PlatformPickResult { kPickChosen = 1, kPickCancelled = 0, kPickUnavailable = -1 };
// Asks for an existing ".sfc"/".smc" file (or any file); the chosen path goes
// into buf. kPickUnavailable when no desktop session or neither tool exists.
int platform_pick_rom(const char *title, char *buf, size_t size);
// The same with the captions of the two filters, each ending in its patterns
// as the dialog shows them: "... (*.sfc;*.smc)" and "... (*.*)". The tools
// get the patterns in their own forms.
int platform_pick_rom_captioned(const char *title, const char *rom_caption, const char *all_caption, char *buf,
                                size_t size);
