// Rebuild pipeline: the portable toolchain pack, the code generator run on
// the user's ROM, and the rebuild that a shell script finishes after the
// program has ended. Everything runs on the launcher's thread and blocks
// while child processes run.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "launcher/rebuild/launcher_setup.h"

constexpr size_t REBUILD_PACK_PATH_CAP = 1400;  // pack and cache paths
constexpr size_t REBUILD_TOOL_PATH_CAP = 512;
constexpr size_t REBUILD_DIR_CAP = 1100;
constexpr int REBUILD_ERROR_LINES = 6;

// The pack's name and the archive it travels in on this platform.
#define TOOLCHAIN_PACK_NAME "cmake-clang-v1"
#define TOOLCHAIN_ASSET_NAME "cmake-clang-v1-linux-x64.zip"
// Written inside a pack installed from verified bytes: "<sha256> <version>".
#define TOOLCHAIN_MARKER_NAME ".varnel-pack-verified"
#define REBUILD_HELPER_NAME "recomp_deferred_rebuild.sh"
#define REBUILD_LOG_NAME "quillmoor_rebuild.log"

// One released pack the program trusts: its version and the SHA-256 of its
// archive (64 lower-case hexadecimal characters).
struct ToolchainKnownPack {
  const char *version;
  const char *sha256;
};

// Where packs come from and what a download may take. The process-wide
// record starts with the built-in values.
struct ToolchainSettings {
  const char *asset_url;     // https address of the latest pack archive
  const char *metadata_url;  // https address of the latest release's metadata
  const ToolchainKnownPack *known_packs;
  size_t known_pack_count;
  int pack_connect_seconds;
  int pack_max_seconds;
  int stall_seconds;  // a transfer slower than 1 byte/s for this long ends
  int pack_retries;
  uint64_t pack_max_bytes;
  int metadata_connect_seconds;
  int metadata_max_seconds;
  uint64_t metadata_max_bytes;
};
ToolchainSettings *toolchain_settings();
void toolchain_settings_reset();

struct RebuildProfile {
  const char *rebuild_title;
  const char *project_root_var;
  const char *build_dir_var;
  const char *force_setup_var;
  const char *cli_script;
  const char *root_marker;
  const char *cfg_dir;
  const char *out_dir;
  const char *funcs_h;
  const char *generated_marker;
  const char *build_dir_name;
  const char *build_target;
  const char *exe_base;
  const char *expected_crc32_text;
  const char *expected_sha256_text;
  int cfg_roots;
  const char *rebuild_tooltip;
  const char *manual_tooltip;
};

struct RebuildState {
  const RebuildProfile *rebuild_profile;
  int project_available;
  int rebuild_scheduled;
  char pack_dir[REBUILD_DIR_CAP];
  char cmake_path[REBUILD_TOOL_PATH_CAP];
  char python_path[REBUILD_TOOL_PATH_CAP];
  char exe_folder[REBUILD_DIR_CAP];
  char project_root[1024];
  char cli_script_path[REBUILD_DIR_CAP];
  char build_dir[REBUILD_DIR_CAP];
  char built_exe_path[REBUILD_DIR_CAP];
  char helper_path[REBUILD_DIR_CAP];
  char rebuild_title[128];
  char cfg_dir[256];
  char out_dir[256];
  char funcs_h[256];
  char build_target[256];
  int has_funcs_h;
  int cfg_roots;
  FILE *log_file;
  char log_path[REBUILD_PACK_PATH_CAP];
  char error_lines[REBUILD_ERROR_LINES][200];
  int error_line_count;
  char hint[240];
};
RebuildState *rebuild_state();
// Empties the state (closing the log when open).
void rebuild_state_reset();

// ---- toolchain pack ----
int toolchain_path_join(char *out, size_t capacity, const char *folder, const char *relative);
int toolchain_cache_dirs(char (*list)[REBUILD_PACK_PATH_CAP], int max_count);
int toolchain_writable_cache(char *buf, size_t capacity);
int toolchain_dir_has_cmake(const char *folder);
int toolchain_bin_exists(const char *folder, const char *tool, char *buf, size_t capacity);
// 1 when the pack folder carries the marker of a verified install whose
// digest and version are those of a known pack.
int toolchain_pack_is_verified(const char *pack_folder);
int toolchain_probe_dir(const char *folder, char *buf, size_t capacity);
int toolchain_find_pack(char *buf, size_t capacity);
void toolchain_activate();
int toolchain_resolve_tools(char *error, size_t capacity);
int toolchain_is_ready();
int toolchain_install(int mode, const char *zip_path, char *error, int capacity, RebuildProgress progress,
                      void *user);
int toolchain_check_update(char *local_version, int local_capacity, char *remote_version, int remote_capacity);
int toolchain_download(const char *address, const char *destination, char *error, size_t capacity);
// Reads the archive, verifies it against the known packs and installs it as
// `destination` (a child of the cache), replacing the pack there.
int toolchain_unpack(const char *zip_path, const char *destination, char *error, size_t capacity);
// The known pack whose digest the bytes have; null when none.
const ToolchainKnownPack *toolchain_known_pack_for(const uint8_t *bytes, size_t size);
const ToolchainKnownPack *toolchain_known_pack_version(const char *version);
// 1 when `remote` names a newer version than `local`.
int toolchain_version_newer(const char *local, const char *remote);
void env_path_prepend(const char *folder);
void make_dirs(const char *path);
int json_find_string(const char *json, const char *key, char *buf, size_t capacity);

// ---- child processes ----
// argv[0] is a path or a name looked up on PATH. Standard input from
// /dev/null, standard output discarded, standard error shared. Returns 1
// when the process ran; `exit_code` gets its status (1 when unknown).
int run_hidden_command(const char *const argv[], int *exit_code);

// ---- setup and code generator ----
void rebuild_setup_for_title(LauncherSetup *setup, const char *title);
void rebuild_setup(LauncherSetup *setup, const RebuildProfile *profile);
int codegen_find_project_root(char *buf, size_t capacity);
int codegen_is_project_root(const char *folder);
int codegen_generate(const char *rom_path, char *result, int result_capacity, char *error, int error_capacity,
                     RebuildProgress progress, void *user);
int codegen_run(const char *rom_path, RebuildProgress progress, void *user, char *error, size_t capacity);
void codegen_on_output_line(const char *line, RebuildProgress progress, void *user);
void codegen_log_line(const char *line);
void codegen_format_failure(char *buf, size_t capacity, const char *step, int exit_code);

// ---- deferred rebuild and relaunch ----
int rebuild_schedule(const char *unused, char *result, int result_capacity, char *error, int error_capacity,
                     RebuildProgress progress, void *user);
int rebuild_write_helper(char *error, size_t capacity);
// The pending relaunch target, truncated to the buffer: 1 when one is
// pending, else 0 (also for an absent buffer or a size of 0).
int launcher_pending_relaunch_path(char *buf, int size);
// Records the program the rebuild relaunch starts; null or empty clears it.
// Nothing in this program records one.
void launcher_set_pending_relaunch_path(const char *path);
// The rebuild relaunch: writes rom.cfg, then starts the program again with
// the launcher.
void rebuild_relaunch(const char *rom_path);

// Small helpers shared by the pipeline's files: a regular file, a folder,
// and a copy that fits the record whole (else an empty text and false).
bool rebuild_is_file(const char *path);
bool rebuild_is_dir(const char *path);
bool rebuild_copy_text(char *out, size_t capacity, const char *text);
