// The desktop main: start-up (descriptor check, titles and rates, crash
// handlers, command line, working folder, configuration, ROM catalogue, mods,
// the launcher decision, the settled ROM, SDL, the video output, boot, window,
// audio, saves, script and dumps), the main loop (main_loop.h) and shut-down
// in reverse order. It is the only place where the host's long-lived objects
// are created and released.
#pragma once
#include <cstdint>

#include <SDL.h>

#include "host/cli.h"

struct TitleDescriptor;
struct RomCatalogRow;

// Process-wide host state set up by the desktop main.
struct HostMain {
  const TitleDescriptor *descriptor;
  char window_title[128];
  char launcher_title[160];
  double sim_rate;
  int frame_width, frame_height;
  const char *program_path;
  const char *config_path;  // null: config.ini in the working folder
  CliOptions cli;
  RomCatalogRow *catalog;
  int catalog_count;
  char own_row_name[160];
  bool mods_available;
  char mods_state_path[1100];
  bool digests_ok;
  uint8_t expected_sha256[32];
  uint32_t expected_crc32;
  char rom_path[1024];
  int ws_margin;
  bool ws_active;
  uint8_t window_scale;
  uint32_t window_flags;
  SDL_Window *window;
  int audio_rate;  // 0 when audio is off
  void *spc_player;
  uint8_t *rom_image;
  bool pacer_resync;  // raised by host_console_reset and a window move
  bool script_timed_out;
  bool script_failed;  // a script command could not be carried out: exit status 1
};
extern HostMain g_host;

constexpr const char *kDefaultRomHint =
    "Headered (.smc) and headerless (.sfc) copies of the right dump both work; renaming a file "
    "does not change which dump it is.";

// Exit codes.
enum : int {
  kExitOk = 0,
  kExitFailure = 1,
  kExitUsage = 2,
  kExitScriptTimeout = 3,
};

int quillmoor_desktop_main(const TitleDescriptor *descriptor, int argc, char **argv);

// The host's console reset (Reset command, script "reset").
void host_console_reset();
// The descriptor's target-rate hook for a display rate, at least 0; 0 without
// a hook.
double title_target_rate(double display_hz);
// Run-ahead's frame-capture callback; the context points at the frame counter.
void host_frame_callback(void *context, int shown);
// Starts a new instance of this executable with the arguments; 1 when the
// process was created.
int relaunch(int argc, const char *const *argv);

// Titles from the descriptor ("%s (Recompiled)", "%s — Launcher" fallbacks).
void host_build_titles(const TitleDescriptor *d, char *window_title, int window_size,
                       char *launcher_title, int launcher_size);
// WindowScale 0 -> 2, above 10 -> 10.
uint8_t host_effective_scale(uint8_t window_scale);
// Audio settings settled as the start-up does (rate, channels, samples).
void host_settle_audio_settings(uint16_t *freq, uint8_t *channels, uint16_t *samples);
// Samples per guest frame at an output rate.
int host_samples_per_frame(int rate);
// Whether the launcher window is suppressed by the command line or the
// environment (before the --launcher / SkipLauncher rules).
bool host_launcher_suppressed(const CliOptions *cli);
// True for the video drivers that show nothing on any screen (and for none).
bool host_video_driver_shows_nothing(const char *driver);
// True when SDL_VIDEODRIVER names a driver (the user chose it).
bool host_video_driver_requested();
