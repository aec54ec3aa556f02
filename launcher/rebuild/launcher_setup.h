// What the host tells the launcher about one run (LauncherSetup), with the
// rebuild block the rebuild pipeline fills, and the progress callback of a
// long rebuild step. The rebuild owns this record's header so that it needs
// nothing of the launcher above it; launcher/launcher.h brings it in.
#pragma once
#include <cstddef>
#include <cstdint>

#include "launcher_pages/settings/launcher_types.h"  // KnownDump, LauncherDescribeRomFn

struct ProviderOps;

// Longest path the launcher keeps (the system's path limit).
constexpr int kLauncherPathMax = 4096;

// Progress of a long rebuild step: fraction 0..1 and a status text, or -1
// with a log line.
typedef void (*RebuildProgress)(void *user, float fraction, const char *text);

struct LauncherSetup {
  const char *title;
  const char *region_text;
  uint32_t expected_crc32;
  int32_t expected_valid;
  const uint8_t *expected_sha256;
  int32_t expected_sha256_count;
  const char *const *expected_sha1;
  int32_t expected_sha1_count;
  // Console block.
  const char *console_caption;
  const char *console_id;
  const char *media_noun;
  uint32_t console_caps;
  int32_t players;
  const char *save_path;
  const char *config_path;
  const char *poster_path;
  const char *const *aspect_labels;
  int32_t aspect_label_count;
  const char *aspect_label;
  const char *aspect_description;
  int32_t shows_shader;
  const char *const *renderer_list;
  int32_t renderer_count;
  const ProviderOps *provider;
  int32_t rewind_capable;
  int32_t in_game;
  int32_t in_game_launcher;
  const KnownDump *known_dumps;
  int32_t known_dump_count;
  const char *rom_hint;
  LauncherDescribeRomFn describe_rom;
  void *describe_rom_context;
  void (*on_launcher_closed)(int);  // nothing in this program sets it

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
