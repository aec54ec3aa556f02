// The BIOS choice of consoles that need one: the status the host's verifier
// reports, choosing and clearing a file, and the pending rebuild switch.
#pragma once
#include "launcher_pages/settings/launcher_state.h"

void launcher_refresh_bios_status(LauncherState *s);
void launcher_select_bios(LauncherState *s, const char *path);
void launcher_set_bios_path(LauncherState *s, const char *path);
bool launcher_system_page_visible(const LauncherState *s);
bool launcher_bios_warning_visible(const LauncherState *s);
void launcher_request_fmv_optimize(LauncherState *s);
