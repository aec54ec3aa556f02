// The settings bridge between the launcher and the host: what the launcher
// may edit is copied out of HostConfig (with the title descriptor and the
// host's catalogue) before a launcher run and copied back, then written to
// config.ini, afterwards; and the services the launcher window asks of the
// host.
#pragma once
#include <cstddef>
#include <cstdint>

#include "launcher/launcher.h"

// Fills both records from HostConfig, the title descriptor and the host's
// catalogue.
void launcher_settings_load(LauncherSettings *settings, LauncherSetup *setup, const char *config_path, int in_game);
// Writes the settings back into HostConfig, then config.ini, and reloads the
// key and pad maps.
void launcher_settings_apply(const LauncherSettings *settings, const char *config_path);
int launcher_catalog_row_is_title(const KnownDump *row);
int launcher_describe_rom_cb(void *context, const uint8_t *image, size_t size, char *out, int out_size);
// Hands the launcher window the host's services: the quit signal, which
// closes the window as a quit, and the box log file QUILLMOOR_LAUNCHER_BOXES
// names. Called before each launcher run.
void host_install_launcher_services();
